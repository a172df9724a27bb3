// Streams by Strahler order: building them from the network's sources order
// by order, their nodes, lengths and drops, the files per order, the masks of
// basins free of edge influence, and the Tokunaga classification.
#include "network/QelStrahlerLinks.hpp"

#include <algorithm>

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The per-order files and the Tokunaga table use the stream default of 6
// significant digits, the table of Tokunaga cells 8.
constexpr int StreamFileDigits = 6;
// Latitudes and longitudes need the extra digits: -120.123456 would be cut to -120.123 with 6
// significant digits, about 100 m on the ground, but keeps -120.12346 with 8.
constexpr int TokunagaCellDigits = 8;
}  // namespace

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

void QelStrahlerLinks::create()
{
  // Nothing is set here, so the stream lists stay empty, and printing lengths, drops or Tokunaga
  // data from such an object ends in a warning.
  qel_warning_stream() << "You need to designate a Junction Network and a Flow info to initialise"
                       << " a QelStrahlerLinks object" << std::endl;
}

void QelStrahlerLinks::create(const QelJunctionNetwork& ChannelNetwork, const QelFlowInfo& FlowInfo)
{
  // The header comes first because it supplies the NRows, NCols and NoDataValue that size and fill
  // the array below.
  copy_grid_header(FlowInfo);
  TokunagaOrderArray = TNT::Array2D<int>(NRows, NCols, NoDataValue);
  SourceJunctionVecVec.clear();
  ReceiverJunctionVecVec.clear();

  // Sources that were rejected when the network was built have no junction.
  std::vector<int> current;
  for (const int junction : ChannelNetwork.get_Junctions_of_Sources(FlowInfo))
    if (junction >= 0 && junction < ChannelNetwork.get_NJunctions())
      current.push_back(junction);

  // `current` holds the junctions where streams of this order may start. The receivers of the
  // streams kept become the candidates for the next order, until none is left. Lengths, drops and
  // Tokunaga indexes are not computed here; they need their own calls afterwards.
  for (int order = 1; !current.empty(); ++order)
  {
    std::vector<int> starts, receivers;
    for (const int junction : current)
    {
      const int receiver = ChannelNetwork.get_Next_StreamOrder_Junction(junction);
      // The flow routing and the network may use different nodata values, so both are tested. A
      // stream without a receiver is left out of both lists, which keeps entry s of one paired
      // with entry s of the other.
      if (receiver == NoDataValue || receiver == ChannelNetwork.get_NoDataValue())
        continue;
      starts.push_back(junction);
      receivers.push_back(receiver);
    }
    // Stopping before the push means that a stored order has at least one stream, and that index k
    // stands for order k + 1 without gaps.
    if (starts.empty())
      break;
    SourceJunctionVecVec.push_back(starts);
    ReceiverJunctionVecVec.push_back(receivers);

    // The next order starts only where streams of this order meet to make
    // it: not at a higher order, nor where a stream of the next order
    // already passes.
    std::vector<int> next = Unique(receivers);
    // Unique has already reduced the streams that meet at one junction to a single candidate. For
    // example, at order 1 the receivers {40, 40, 55} give {40, 55}; if 55 lies on an order 3 river
    // it is dropped, because 3 is not 1 + 1, while 40, of order 2, stays if no order 2 stream
    // enters it from above.
    next.erase(std::remove_if(next.begin(), next.end(),
                              [&](int junction) {
                                return ChannelNetwork.get_StreamOrder_of_Junction(junction) != order + 1 ||
                                       ChannelNetwork.check_stream_order_of_upstream_nodes(junction, FlowInfo) != 0;
                              }),
               next.end());
    current.swap(next);
  }

  std::size_t total = 0;
  for (std::size_t k = 0; k < SourceJunctionVecVec.size(); ++k)
  {
    qel_notice_stream() << "order: " << k + 1 << " nsources: " << SourceJunctionVecVec[k].size()
                        << " and n receivers: " << ReceiverJunctionVecVec[k].size() << std::endl;
    // The total runs over the streams of all orders, not just the order 1 sources: 8, 3 and 1
    // streams give 12.
    total += SourceJunctionVecVec[k].size();
  }
  qel_notice_stream() << "Total sources: " << total << std::endl;
  // The node lists are derived from both junction lists, so this must follow the loop that fills
  // them.
  populate_NodeRowCol_vecvecs(ChannelNetwork, FlowInfo);
}

void QelStrahlerLinks::populate_NodeRowCol_vecvecs(const QelJunctionNetwork& ChannelNetwork,
                                                   const QelFlowInfo& FlowInfo)
{
  // Each pair of junctions becomes a start node and an end node, the end being found by walking
  // down the receivers. The lists are built as locals with the same [order - 1][stream] layout as
  // the junction lists, on which the later methods rely.
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  std::vector<std::vector<int>> source_nodes, source_rows, source_cols, end_nodes, end_rows, end_cols;
  for (std::size_t k = 0; k < SourceJunctionVecVec.size(); ++k)
  {
    std::vector<int> sn, sr, sc, en, er, ec;
    for (std::size_t s = 0; s < SourceJunctionVecVec[k].size(); ++s)
    {
      const int start = ChannelNetwork.get_Node_of_Junction(SourceJunctionVecVec[k][s]);
      const int receiver_node = ChannelNetwork.get_Node_of_Junction(ReceiverJunctionVecVec[k][s]);
      int row = 0, col = 0;
      FlowInfo.retrieve_current_row_and_col(start, row, col);
      sn.push_back(start);
      sr.push_back(row);
      sc.push_back(col);
      // The receiver junction lies downstream of the start, so the walk ends.
      int end = start;
      // The step limit keeps the walk finite even if the receiver node is never met.
      for (long step = 0; step <= FlowInfo.get_NDataNodes(); ++step)
      {
        // Looking one node ahead stops the walk just above the receiver junction. On the path 12,
        // 9, 5, 3 with receiver node 3, `end` moves from 12 to 9 to 5 and stops there. If the
        // start drains straight into the receiver, start and end are the same node. A node that is
        // its own receiver is a base level, where the walk cannot go on.
        if (receivers[end] == receiver_node || receivers[end] == end)
          break;
        end = receivers[end];
      }
      FlowInfo.retrieve_current_row_and_col(end, row, col);
      en.push_back(end);
      er.push_back(row);
      ec.push_back(col);
    }
    source_nodes.push_back(sn);
    source_rows.push_back(sr);
    source_cols.push_back(sc);
    end_nodes.push_back(en);
    end_rows.push_back(er);
    end_cols.push_back(ec);
  }
  // The members are exchanged only after every stream is done, so a repeated call replaces the old
  // lists instead of adding to them.
  SourceNodeVecVec.swap(source_nodes);
  SourceRowVecVec.swap(source_rows);
  SourceColVecVec.swap(source_cols);
  EndNodeVecVec.swap(end_nodes);
  EndRowVecVec.swap(end_rows);
  EndColVecVec.swap(end_cols);
}

void QelStrahlerLinks::calculate_lengths(const QelFlowInfo& FlowInfo)
{
  // This reads the start and end nodes, so the streams must have been built first.
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  std::vector<std::vector<float>> lengths;
  for (std::size_t k = 0; k < SourceNodeVecVec.size(); ++k)
  {
    std::vector<float> of_order;
    for (std::size_t s = 0; s < SourceNodeVecVec[k].size(); ++s)
    {
      // Every step from the start node to the end node's step into the
      // receiver junction.
      int node = SourceNodeVecVec[k][s];
      const int end = EndNodeVecVec[k][s];
      // The start node's own step is counted before the loop, which then adds a step after each
      // move. With steps of 10, 14.1 and 10 from nodes 12, 9 and 5, the length is 34.1, the last
      // 10 being the step from end node 5 into the receiver junction. A stream of one node gets
      // that node's single step.
      float length = FlowInfo.step_length(node);
      for (long n = 0; n <= FlowInfo.get_NDataNodes() && node != end && receivers[node] != node; ++n)
      {
        node = receivers[node];
        length += FlowInfo.step_length(node);
      }
      of_order.push_back(length);
    }
    lengths.push_back(of_order);
  }
  LengthVecVec.swap(lengths);
}

void QelStrahlerLinks::calculate_drops(const QelFlowInfo&, const QelRaster& Elevation)
{
  // The rows and columns stored with the nodes are enough here, so the flow routing is not read;
  // `Elevation` must therefore have the same grid. The drop stops at the end node, whereas the
  // length also counts the step into the receiver junction.
  std::vector<std::vector<float>> drops;
  for (std::size_t k = 0; k < SourceNodeVecVec.size(); ++k)
  {
    std::vector<float> of_order;
    for (std::size_t s = 0; s < SourceNodeVecVec[k].size(); ++s)
      of_order.push_back(Elevation.get_data_element(SourceRowVecVec[k][s], SourceColVecVec[k][s]) -
                         Elevation.get_data_element(EndRowVecVec[k][s], EndColVecVec[k][s]));
    drops.push_back(of_order);
  }
  DropVecVec.swap(drops);
}

// ---------------------------------------------------------------------------
// Files per order
// ---------------------------------------------------------------------------

void QelStrahlerLinks::print_per_order(const std::vector<std::vector<float>>& values, const std::string& path,
                                       const std::string& prefix, const std::string& name) const
{
  for (std::size_t k = 0; k < values.size(); ++k)
  {
    // The order in the name counts from 1, so k = 0 gives "Lengths_Order_1_". `path` is joined as
    // it stands and has to end with its own separator.
    const std::string file_name = path + prefix + itoa(static_cast<int>(k) + 1) + "_" + name + ".txt";
    qel_notice_stream() << "fname is: " << file_name << std::endl;
    QelOutputFile file(file_name);
    for (const float value : values[k])
      file.stream() << qel_format_general(value, StreamFileDigits) << '\n';
    file.commit();
  }
}

void QelStrahlerLinks::print_lengths(std::string path, std::string name) const
{
  // The list is also empty when lengths were calculated for a network in which no stream was kept,
  // so the warning appears then too.
  if (LengthVecVec.empty())
  {
    qel_warning_stream() << "You haven't calculated the lengths yet! Not printing" << std::endl;
    return;
  }
  print_per_order(LengthVecVec, path, "Lengths_Order_", name);
}

void QelStrahlerLinks::print_drops(std::string path, std::string name) const
{
  if (DropVecVec.empty())
  {
    qel_warning_stream() << "You haven't calculated the drops yet! Not printing" << std::endl;
    return;
  }
  print_per_order(DropVecVec, path, "Drops_Order_", name);
}

void QelStrahlerLinks::print_number_of_streams(std::string path, std::string name) const
{
  const std::string file_name = path + "Number_Streams_" + name + ".txt";
  qel_notice_stream() << "fname is: " << file_name << std::endl;
  QelOutputFile file(file_name);
  // The counts come from the junction lists, so this works without lengths or drops; with no
  // streams the file has no lines.
  for (std::size_t k = 0; k < SourceJunctionVecVec.size(); ++k)
    file.stream() << k + 1 << ' ' << SourceJunctionVecVec[k].size() << '\n';
  file.commit();
}

// ---------------------------------------------------------------------------
// Basins free of edge influence
// ---------------------------------------------------------------------------

QelIndexRaster QelStrahlerLinks::get_no_edge_influence_mask(const QelFlowInfo& FlowInfo,
                                                            const QelIndexRaster& EdgeInfluence) const
{
  // The mask uses the nodata value of the influence raster, not that of this object, and the
  // returned header is given the same value so that cells and header agree.
  const int influence_nodata = EdgeInfluence.get_NoDataValue();
  TNT::Array2D<int> mask(NRows, NCols, 0);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (EdgeInfluence.get_data_element(row, col) == influence_nodata)
        mask[row][col] = influence_nodata;

  // Highest orders first: their basins hold the lower ones, which are then
  // already marked and skipped.
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& stack_index = FlowInfo.get_SVectorIndex();
  const std::vector<int>& contributing = FlowInfo.get_NContributingNodes();
  const std::vector<int>& node_row = FlowInfo.get_NodeRow();
  const std::vector<int>& node_col = FlowInfo.get_NodeCol();
  // The counter is a signed int because the loop ends when it falls below 0; an unsigned one would
  // wrap round and never end.
  for (int k = static_cast<int>(EndNodeVecVec.size()) - 1; k >= 0; --k)
    for (std::size_t s = 0; s < EndNodeVecVec[k].size(); ++s)
    {
      const int row = EndRowVecVec[k][s], col = EndColVecVec[k][s];
      // Testing the end cell is enough: edge influence is carried downstream, so an end with value
      // 0 has no influenced cell above it. An end already marked 1 lies in a basin that was filled
      // earlier, and its own basin is part of that one.
      if (EdgeInfluence.get_data_element(row, col) != 0 || mask[row][col] == 1)
        continue;
      const int end = EndNodeVecVec[k][s];
      // In the stack order a node is followed directly by the nodes that drain to it, so a basin
      // is one unbroken run. With a stack index of 20 and 5 contributing nodes, itself included,
      // the basin is positions 20 to 24.
      for (int p = stack_index[end]; p < stack_index[end] + contributing[end]; ++p)
        mask[node_row[svector[p]]][node_col[svector[p]]] = 1;
    }
  return QelIndexRaster(grid_header().with_nodata(influence_nodata), mask);
}

QelRaster QelStrahlerLinks::get_no_edge_influence_raster(const QelFlowInfo& FlowInfo,
                                                         const QelRaster& Topography) const
{
  // Cells next to nodata are found first, then the cells that receive flow from them, and the
  // basins left untouched by either form the mask.
  const QelIndexRaster bordered = Topography.find_cells_bordered_by_nodata();
  const QelIndexRaster influenced = FlowInfo.find_cells_influenced_by_nodata(bordered, Topography);
  const QelIndexRaster mask = get_no_edge_influence_mask(FlowInfo, influenced);
  // The 0 is the mask value to be blanked: cells outside the marked basins become nodata, and
  // those marked 1 keep their elevation.
  return Topography.mask_to_nodata_with_mask_raster(mask, 0);
}

// ---------------------------------------------------------------------------
// Tokunaga analysis
// ---------------------------------------------------------------------------

void QelStrahlerLinks::CalculateTokunagaIndexes(const QelJunctionNetwork& ChannelNetwork,
                                                const QelFlowInfo& FlowInfo)
{
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  std::vector<std::vector<int>> indexes;
  for (std::size_t k = 0; k < EndNodeVecVec.size(); ++k)
  {
    // Two passes are made over an order. The first gives each stream the digits of its own and its
    // receiver's order and records the receiver node; the second overwrites the streams that meet,
    // which can be told only once all receiver nodes of the order are known.
    std::vector<int> of_order, receiver_nodes;
    for (std::size_t s = 0; s < EndNodeVecVec[k].size(); ++s)
    {
      // The end node is the last one above the receiver junction, so one more step lands on the
      // junction's node.
      const int receiver_node = receivers[EndNodeVecVec[k][s]];
      const int start_order = ChannelNetwork.get_StreamOrder_of_Node(FlowInfo, SourceNodeVecVec[k][s]);
      const int receiver_order = ChannelNetwork.get_StreamOrder_of_Node(FlowInfo, receiver_node);
      // The two orders' digits one after the other: 1 into 3 is 13.
      of_order.push_back(std::stoi(itoa(start_order) + itoa(receiver_order)));
      receiver_nodes.push_back(receiver_node);
    }
    // Streams that share their receiver node meet to make the next order.
    const std::vector<int> shared = Unique(duplicates(receiver_nodes));
    // Take order 2 (k = 1) with receiver nodes {30, 30, 44} and first indexes {23, 23, 24}. Node
    // 30 is shared, so its two streams change to 11 * 2 = 22 and the result is {22, 22, 24}. The
    // binary search depends on Unique returning its values in ascending order.
    for (std::size_t s = 0; s < of_order.size(); ++s)
      if (std::binary_search(shared.begin(), shared.end(), receiver_nodes[s]))
        of_order[s] = 11 * static_cast<int>(k + 1);
    indexes.push_back(of_order);
  }
  // A repeated call replaces the indexes and repaints the grid.
  TokunagaIndexVecVec.swap(indexes);
  // A fresh array clears cells painted by an earlier call. The painting comes after the swap
  // because it reads the indexes from the member.
  TokunagaOrderArray = TNT::Array2D<int>(NRows, NCols, NoDataValue);
  PopulateTokunagaOrderArray(FlowInfo);
}

void QelStrahlerLinks::PopulateTokunagaOrderArray(const QelFlowInfo& FlowInfo)
{
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  const std::vector<int>& node_row = FlowInfo.get_NodeRow();
  const std::vector<int>& node_col = FlowInfo.get_NodeCol();
  // This method is public and can be called when the index and node lists differ in size, so both
  // sizes bound the loops; with no indexes nothing is painted.
  for (std::size_t k = 0; k < TokunagaIndexVecVec.size() && k < SourceNodeVecVec.size(); ++k)
    for (std::size_t s = 0; s < TokunagaIndexVecVec[k].size() && s < SourceNodeVecVec[k].size(); ++s)
    {
      const int index = TokunagaIndexVecVec[k][s];
      int node = SourceNodeVecVec[k][s];
      const int end = EndNodeVecVec[k][s];
      // The end cell is set ahead of the walk, so it carries the index even if the walk stops
      // early at a base level.
      TokunagaOrderArray[node_row[end]][node_col[end]] = index;
      for (long n = 0; n <= FlowInfo.get_NDataNodes(); ++n)
      {
        // Painting before the test includes the end node, and also covers a stream of one node.
        // The receiver junction's cell lies beyond the end and is not painted by this stream.
        TokunagaOrderArray[node_row[node]][node_col[node]] = index;
        if (node == end || receivers[node] == node)
          break;
        node = receivers[node];
      }
    }
}

void QelStrahlerLinks::WriteTokunagaData(std::string path, std::string name) const
{
  // Lengths and indexes come from separate calls but are read with the same [k][s] below, so the
  // number of orders and the number of streams in each order must agree before a row is written.
  bool lengths_match = LengthVecVec.size() == TokunagaIndexVecVec.size();
  for (std::size_t k = 0; lengths_match && k < LengthVecVec.size(); ++k)
    lengths_match = LengthVecVec[k].size() == TokunagaIndexVecVec[k].size();
  if (!lengths_match || TokunagaIndexVecVec.empty())
  {
    qel_warning_stream() << "You haven't calculated the lengths and the Tokunaga indexes yet! Not printing"
                         << std::endl;
    return;
  }
  const std::string file_name = path + "TokunagaData_" + name + ".csv";
  qel_notice_stream() << "fname is: " << file_name << std::endl;
  // A link: order k + 1, its position s among the links of that order.
  typedef std::pair<std::size_t, std::size_t> Link;
  // Each column pairs a heading with the function that prints it, so header and rows share one
  // order. Link(1, 4) is the fifth stream of order 2 and prints 2 in the first column.
  const QelTableSchema<Link> schema{
      {"strahler_order", [](std::ostream& out, const Link& l) { out << l.first + 1; }},
      {"tokunaga_index", [this](std::ostream& out, const Link& l) { out << TokunagaIndexVecVec[l.first][l.second]; }},
      {"length",
       [this](std::ostream& out, const Link& l) {
         out << qel_format_general(LengthVecVec[l.first][l.second], StreamFileDigits);
       }}};
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (std::size_t k = 0; k < TokunagaIndexVecVec.size(); ++k)
    for (std::size_t s = 0; s < TokunagaIndexVecVec[k].size(); ++s)
      schema.write_row(out, Link(k, s));
  file.commit();
}

void QelStrahlerLinks::WriteTokunagaChannelsCSV(const QelJunctionNetwork& ChannelNetwork, std::string name) const
{
  // The Strahler orders are read from the network by the row and column of this object's grid, so
  // the network passed in must have the same grid.
  const TNT::Array2D<int>& stream_orders = ChannelNetwork.get_StreamOrderArray();
  struct Cell
  {
      int row, col;
      double latitude, longitude;
  };
  typedef const Cell& C;
  const QelTableSchema<Cell> schema{
      {"latitude", [](std::ostream& out, C c) { out << qel_format_general(c.latitude, TokunagaCellDigits); }},
      {"longitude", [](std::ostream& out, C c) { out << qel_format_general(c.longitude, TokunagaCellDigits); }},
      {"TokunagaOrder", [this](std::ostream& out, C c) { out << TokunagaOrderArray[c.row][c.col]; }},
      {"StrahlerOrder", [&](std::ostream& out, C c) { out << stream_orders[c.row][c.col]; }}};
  QelOutputFile file(name + ".csv");
  std::ostream& out = file.stream();
  schema.write_header(out);
  const QelCoordinateConverterLLandUTM converter;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      // NoDataValue is the array's initial fill and marks cells that no stream painted. Before the
      // indexes are calculated every cell is skipped and the file holds just its header.
      if (TokunagaOrderArray[row][col] == NoDataValue)
        continue;
      Cell cell{row, col, 0, 0};
      ChannelNetwork.get_lat_and_long_locations(row, col, cell.latitude, cell.longitude, converter);
      schema.write_row(out, cell);
    }
  file.commit();
}

QelIndexRaster QelStrahlerLinks::WriteTokunagaRaster() const
{
  // TNT arrays share their storage when copied by assignment. Without the deep copy, a later
  // direct call of PopulateTokunagaOrderArray, which writes in place, could alter a raster already
  // handed out.
  return QelIndexRaster(grid_header(), TokunagaOrderArray.copy());
}
