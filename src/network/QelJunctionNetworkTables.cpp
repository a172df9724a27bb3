// The network's files: junction tables, channel-network tables and their
// extended forms, the line GeoJSON, the segment graph and the junction dump.
#include "network/QelJunctionNetwork.hpp"

#include <cmath>
#include <limits>

#include "flow/QelFlowPathValues.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "network/QelJunctionNetworkInternal.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Channel-network tables and the line GeoJSON write 8 significant digits,
// junction tables 9, the segment graph the stream default of 6. Coordinates
// in every table (x, y, latitude, longitude) carry 9, so that a 7-digit
// northing keeps its last digit.
constexpr int NetworkDigits = 8;
constexpr int CoordinateDigits = 9;
constexpr int JunctionDigits = 9;
constexpr int SegmentGraphDigits = 6;

std::string number(double value, int digits)
{
  return qel_format_general(value, digits);
}

float raster_value(const QelRaster& raster, int row, int col)
{
  return raster.get_data_element(row, col);
}

// The latitude and longitude columns of a row that has them.
template <class Row>
QelTableSchema<Row> lat_long_columns()
{
  return {{"latitude", [](std::ostream& out, const Row& r) { out << number(r.latitude, CoordinateDigits); }},
          {"longitude", [](std::ostream& out, const Row& r) { out << number(r.longitude, CoordinateDigits); }}};
}
}  // namespace

// ---------------------------------------------------------------------------
// Flow length along a path
// ---------------------------------------------------------------------------

float QelJunctionNetwork::step_length(int node, const QelFlowInfo& FlowInfo) const
{
  return FlowInfo.get_flow_length_between_nodes(node, FlowInfo.get_Receivers()[node]);
}

std::vector<float> QelJunctionNetwork::flow_lengths_to_channel_end(const std::vector<int>& channel_nodes,
                                                                   const QelFlowInfo& FlowInfo) const
{
  // Node i's length sums the steps of the nodes i ... n-2: its own step
  // counts, the last node's (out of the channel) does not.
  const int n = static_cast<int>(channel_nodes.size());
  std::vector<float> lengths(n, 0.0f);
  for (int i = n - 2; i >= 0; --i)
    lengths[i] = lengths[i + 1] + step_length(channel_nodes[i], FlowInfo);
  return lengths;
}

// ---------------------------------------------------------------------------
// Junction tables
// ---------------------------------------------------------------------------

namespace
{
struct JunctionRow
{
    int junction;
    int node;
    int order;
    int receiver;
    double x, y, latitude, longitude;
};

// The junction table, whose two last headers are spelt differently by its
// two writers.
QelTableSchema<JunctionRow> junction_columns(const char* order_header, const char* receiver_header)
{
  typedef const JunctionRow& R;
  return {{"junction", [](std::ostream& out, R r) { out << r.junction; }},
          {"node", [](std::ostream& out, R r) { out << r.node; }},
          {"x", [](std::ostream& out, R r) { out << number(r.x, JunctionDigits); }},
          {"y", [](std::ostream& out, R r) { out << number(r.y, JunctionDigits); }},
          {"latitude", [](std::ostream& out, R r) { out << number(r.latitude, JunctionDigits); }},
          {"longitude", [](std::ostream& out, R r) { out << number(r.longitude, JunctionDigits); }},
          {order_header, [](std::ostream& out, R r) { out << r.order; }},
          {receiver_header, [](std::ostream& out, R r) { out << r.receiver; }}};
}

JunctionRow junction_row(int junction, int node, int row, int col, int order, int receiver,
                         const QelGridLatLong& geography)
{
  JunctionRow r{junction, node, order, receiver, 0, 0, 0, 0};
  geography.centre(row, col, r.x, r.y);
  geography.cell(row, col, r.latitude, r.longitude);
  return r;
}
}  // namespace

std::string QelJunctionNetwork::print_junctions_to_csv(const QelFlowInfo& FlowInfo, std::string name) const
{
  const QelGridLatLong geography(grid_header());
  const QelTableSchema<JunctionRow> schema = junction_columns(" stream_order", " receiver_junction");
  QelOutputFile file(name);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (int j = 0; j < NJunctions; ++j)
  {
    int row = 0, col = 0;
    FlowInfo.retrieve_current_row_and_col(JunctionNodes[j], row, col);
    schema.write_row(out, junction_row(j, JunctionNodes[j], row, col, JunctionOrders[j], Receivers[j], geography));
  }
  return file.commit();
}

std::string QelJunctionNetwork::print_junctions_to_csv(const QelFlowInfo& FlowInfo, std::vector<int> junctions,
                                                       std::string name) const
{
  if (junctions.empty())
  {
    qel_notice_stream() << "You passed me an empty junction list. Printing all the junctions!" << std::endl;
    for (int j = 0; j < NJunctions; ++j)
      junctions.push_back(j);
  }
  const QelGridLatLong geography(grid_header());
  const QelTableSchema<JunctionRow> schema = junction_columns("stream_order", "receiver_junction");
  QelOutputFile file(name);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (const int j : junctions)
  {
    if (!is_junction(j))
    {
      qel_warning_stream() << "Warning, you have selected a junction that doesn't exist! Skipping junction " << j
                           << std::endl;
      continue;
    }
    int row = 0, col = 0;
    FlowInfo.retrieve_current_row_and_col(JunctionNodes[j], row, col);
    schema.write_row(out, junction_row(j, JunctionNodes[j], row, col, JunctionOrders[j], Receivers[j], geography));
  }
  return file.commit();
}

// ---------------------------------------------------------------------------
// Channel-network tables
// ---------------------------------------------------------------------------

template <typename VisitLink>
void QelJunctionNetwork::for_each_channel_link(const QelFlowInfo& FlowInfo, VisitLink visit_link) const
{
  qel_notice_stream() << "I am getting the channel nodes and junctions." << std::endl;
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  std::vector<int> nodes;
  std::vector<ChannelRow> rows;
  int junction = -1;
  // The nodes of a link are scattered over the grids: each grid is read for
  // the whole link in a loop of its own, so that the reads overlap instead
  // of waiting one after another.
  auto visit_nodes = [&]() {
    if (nodes.empty())
      return;
    rows.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
      const int node = nodes[i];
      rows[i] = ChannelRow{node, junction, 0, FlowInfo.row_of_node(node), FlowInfo.col_of_node(node),
                           receivers[node], Receivers[junction]};
    }
    for (ChannelRow& r : rows)
      r.order = StreamOrderArray[r.row][r.col];
    visit_link(rows.data(), rows.size());
    nodes.clear();
  };
  qelnetwork::walk_links(NJunctions, JunctionNodes, Receivers, FlowInfo, true, [&](int node, int node_junction) {
    if (node_junction != junction)
    {
      visit_nodes();
      junction = node_junction;
    }
    nodes.push_back(node);
  });
  visit_nodes();
  qel_notice_stream() << "Finished getting the nodes and junctions." << std::endl;
}

template <typename Visit>
void QelJunctionNetwork::for_each_channel_row(const QelFlowInfo& FlowInfo, Visit visit) const
{
  for_each_channel_link(FlowInfo, [&](const ChannelRow* rows, std::size_t n_rows) {
    for (std::size_t i = 0; i < n_rows; ++i)
      visit(rows[i]);
  });
}

namespace
{
// A column of the value of `raster` under the row's cell, NetworkDigits.
template <class Row>
typename QelTableSchema<Row, QelBufferedText>::Formatter raster_column(const QelRaster& raster)
{
  return [&raster](QelBufferedText& out, const Row& r) {
    out.general(raster_value(raster, r.channel.row, r.channel.col), NetworkDigits);
  };
}
}  // namespace

QelJunctionNetwork::ChannelTableSchema QelJunctionNetwork::channel_network_columns(const QelRaster* Elevation)
{
  typedef const LocatedChannelRow& R;
  ChannelTableSchema schema{
      {"latitude", [](QelBufferedText& out, R r) { out.general(r.latitude, CoordinateDigits); }},
      {"longitude", [](QelBufferedText& out, R r) { out.general(r.longitude, CoordinateDigits); }},
      {"Junction Index", [](R r) { return junction_cell(r.channel); }},
      {"Stream Order", [](R r) { return order_cell(r.channel); }},
      {"NI", [](R r) { return node_cell(r.channel); }},
      {"receiver_NI", [](R r) { return receiver_node_cell(r.channel); }}};
  if (Elevation != nullptr)
    schema.add("elevation(m)", raster_column<LocatedChannelRow>(*Elevation));
  schema.add_value(ReceiverJunctionHeader, receiver_junction_of<LocatedChannelRow>);
  return schema;
}

std::string QelJunctionNetwork::write_channel_network_table(const QelFlowInfo& FlowInfo,
                                                            const std::string& file_name,
                                                            const ChannelTableSchema& schema) const
{
  const QelGridLatLong geography(grid_header());
  QelOutputFile file(file_name);
  {
    QelBufferedText out(file.stream());
    schema.write_header(out);
    for_each_channel_row(FlowInfo, [&](const ChannelRow& r) {
      LocatedChannelRow located{r, 0, 0};
      geography.cell(r.row, r.col, located.latitude, located.longitude);
      schema.write_row(out, located);
    });
  }
  return file.commit();
}

std::string QelJunctionNetwork::PrintChannelNetworkToCSV(const QelFlowInfo& FlowInfo, std::string name) const
{
  return write_channel_network_table(FlowInfo, name + ".csv", channel_network_columns());
}

void QelJunctionNetwork::PrintChannelNetworkToCSV_nolatlon(const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                                           std::string name) const
{
  struct Row
  {
      const ChannelRow& channel;
      double x, y;
  };
  typedef const Row& R;
  const QelTableSchema<Row> schema{
      {"X", [](std::ostream& out, R r) { out << number(r.x, CoordinateDigits); }},
      {"Y", [](std::ostream& out, R r) { out << number(r.y, CoordinateDigits); }},
      {"Junction Index", [](R r) { return junction_cell(r.channel); }},
      {"Stream Order", [](R r) { return order_cell(r.channel); }},
      {"NI", [](R r) { return node_cell(r.channel); }},
      {"elevation",
       [&](std::ostream& out, R r) {
         out << number(raster_value(Elevation, r.channel.row, r.channel.col), NetworkDigits);
       }},
      {"receiver_NI", [](R r) { return receiver_node_cell(r.channel); }},
      {ReceiverJunctionHeader, receiver_junction_of<Row>}};
  const QelGridLatLong geography(grid_header());
  QelOutputFile file(name + ".csv");
  std::ostream& out = file.stream();
  schema.write_header(out);
  for_each_channel_row(FlowInfo, [&](const ChannelRow& r) {
    Row located{r, 0, 0};
    geography.centre(r.row, r.col, located.x, located.y);
    schema.write_row(out, located);
  });
  file.commit();
}

void QelJunctionNetwork::PrintChannelNetworkToCSV_WithElevation(const QelFlowInfo& FlowInfo, std::string name,
                                                                const QelRaster& Elevation) const
{
  write_channel_network_table(FlowInfo, name + ".csv", channel_network_columns(&Elevation));
}

std::string QelJunctionNetwork::PrintChannelNetworkToCSV_WithElevation_WithDonorJunction(const QelFlowInfo& FlowInfo,
                                                                                         std::string name,
                                                                                         const QelRaster& Elevation) const
{
  ChannelTableSchema schema = channel_network_columns(&Elevation);
  schema.add("upstream_JI", [&](QelBufferedText& out, const LocatedChannelRow& r) {
    out.integer(find_upstream_junction_from_channel_nodeindex(r.channel.node, FlowInfo));
  });
  return write_channel_network_table(FlowInfo, name + ".csv", schema);
}

void QelJunctionNetwork::PrintChannelNetworkToCSV_WithSurfaceMetrics(const QelFlowInfo& FlowInfo, std::string name,
                                                                     const QelRaster& Elevation,
                                                                     const QelRaster& Slope, const QelRaster& Relief,
                                                                     const QelRaster& Curvature) const
{
  ChannelTableSchema schema = channel_network_columns(&Elevation);
  schema.add("slope", raster_column<LocatedChannelRow>(Slope));
  schema.add("relief(m)", raster_column<LocatedChannelRow>(Relief));
  schema.add("curvature", raster_column<LocatedChannelRow>(Curvature));
  write_channel_network_table(FlowInfo, name + ".csv", schema);
}

void QelJunctionNetwork::PrintChannelNetworkToCSV_WithValuesThinned(const QelFlowInfo& FlowInfo, std::string name,
                                                                    const QelRaster& Values, int thinning,
                                                                    std::string column_name) const
{
  if (thinning < 1)
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::PrintChannelNetworkToCSV_WithValuesThinned needs a thinning "
              "step of at least 1; you gave " + std::to_string(thinning) + ".");
  const QelGridLatLong geography(grid_header());
  struct Row
  {
      double latitude, longitude;
      float value;
  };
  QelTableSchema<Row> schema = lat_long_columns<Row>();
  schema.add(column_name, [](std::ostream& out, const Row& r) { out << number(r.value, NetworkDigits); });
  QelOutputFile file(name + ".csv");
  std::ostream& out = file.stream();
  schema.write_header(out);
  // Rows 0, thinning, 2 x thinning, ... of the channel rows.
  long long index = 0;
  for_each_channel_row(FlowInfo, [&](const ChannelRow& r) {
    if (index++ % thinning != 0)
      return;
    Row row{0, 0, raster_value(Values, r.row, r.col)};
    geography.cell(r.row, r.col, row.latitude, row.longitude);
    schema.write_row(out, row);
  });
  file.commit();
}

// ---------------------------------------------------------------------------
// Basin statistics of every channel node
// ---------------------------------------------------------------------------

namespace
{
// The elevation of a node as the basin statistics take it: truncated toward
// zero to a whole number.
float truncated_elevation(const QelRaster& Elevation, int row, int col)
{
  return std::trunc(Elevation.get_data_element(row, col));
}
}  // namespace

void QelJunctionNetwork::calculate_hypsometric_integral(std::string name, const QelFlowInfo& FlowInfo,
                                                        const QelRaster& Elevation) const
{
  // Minimum, maximum, sum and count of the truncated elevations over each
  // node's upslope area, merged over the node stack from its end: one pass
  // instead of one basin scan per channel node. Nodata elevations are ignored.
  const int n_nodes = FlowInfo.get_NDataNodes();
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  const float ndv = static_cast<float>(NoDataValue);
  std::vector<float> minimum(n_nodes, std::numeric_limits<float>::max());
  std::vector<float> maximum(n_nodes, std::numeric_limits<float>::lowest());
  std::vector<double> sum(n_nodes, 0.0);
  std::vector<int> count(n_nodes, 0);
  for (int node = 0; node < n_nodes; ++node)
  {
    const float e = truncated_elevation(Elevation, FlowInfo.row_of_node(node), FlowInfo.col_of_node(node));
    if (e == ndv || std::isnan(e))
      continue;
    minimum[node] = maximum[node] = e;
    sum[node] = e;
    count[node] = 1;
  }
  for (int p = n_nodes - 1; p >= 0; --p)
  {
    const int node = svector[p];
    const int receiver = receivers[node];
    if (receiver == node)
      continue;
    minimum[receiver] = std::min(minimum[receiver], minimum[node]);
    maximum[receiver] = std::max(maximum[receiver], maximum[node]);
    sum[receiver] += sum[node];
    count[receiver] += count[node];
  }

  ChannelTableSchema schema = channel_network_columns();
  schema.add("HI", [&](QelBufferedText& out, const LocatedChannelRow& located) {
    // The node's own elevation stands twice among the values (the outlet
    // and the first of its upslope nodes); the minimum search starts
    // from 10000 and the maximum search from 0.
    const ChannelRow& r = located.channel;
    const float e = truncated_elevation(Elevation, r.row, r.col);
    double total = sum[r.node];
    int n_values = count[r.node];
    if (e != ndv && !std::isnan(e))
    {
      total += e;
      n_values += 1;
    }
    const float low = std::min(10000.0f, minimum[r.node]);
    const float high = std::max(0.0f, maximum[r.node]);
    float hi = ndv;
    if (n_values > 0 && high != low)
    {
      const float mean = static_cast<float>(total / n_values);
      hi = (mean - low) / (high - low);
    }
    out.general(hi, NetworkDigits);
  });
  write_channel_network_table(FlowInfo, name + ".csv", schema);
}

void QelJunctionNetwork::calculate_upstream_elevations_network(std::string name, const QelFlowInfo& FlowInfo,
                                                               const QelRaster& Elevation, float bin_width,
                                                               float lower_limit, float upper_limit) const
{
  if (!(bin_width > 0))
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::calculate_upstream_elevations_network needs a positive bin width.");
  // The float quotient as before, checked in double before it becomes an int:
  // a width far below the range would overflow one.
  const double bins = std::trunc(static_cast<double>((upper_limit - lower_limit) / bin_width)) + 1;
  const double most_bins = static_cast<double>(FlowInfo.get_NRows()) * FlowInfo.get_NCols();
  if (bins > most_bins)
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::calculate_upstream_elevations_network: a bin width of " +
              qel_format_general(bin_width, 9) + " makes more bins than the grid has cells.");
  const int n_bins = static_cast<int>(bins);
  if (n_bins < 1)
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::calculate_upstream_elevations_network needs an upper limit "
              "above the lower limit.");

  const int n_nodes = FlowInfo.get_NDataNodes();
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  auto bin_of = [&](int node, bool& counted) {
    const float e = truncated_elevation(Elevation, FlowInfo.row_of_node(node), FlowInfo.col_of_node(node));
    counted = !std::isnan(e);
    if (!counted)
      return -1;
    const int bin = static_cast<int>((e - lower_limit) / bin_width);
    return bin >= 0 && bin < n_bins ? bin : -1;
  };
  auto is_channel = [&](int node) {
    return StreamOrderArray[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)] != NoDataValue;
  };

  // Every node adds its elevation to the first channel node at or below it;
  // the channel histograms are then summed down the network in one pass
  // over the stack, so each channel node holds the histogram of its basin.
  std::vector<int> channel_slot(n_nodes, -1);
  int n_channel_nodes = 0;
  for (int node = 0; node < n_nodes; ++node)
    if (is_channel(node))
      channel_slot[node] = n_channel_nodes++;
  std::vector<int> first_channel_below(n_nodes, -1);
  for (int p = 0; p < n_nodes; ++p)
  {
    const int node = svector[p];
    if (is_channel(node))
      first_channel_below[node] = node;
    else if (receivers[node] != node)
      first_channel_below[node] = first_channel_below[receivers[node]];
  }
  std::vector<int> histogram(static_cast<std::size_t>(n_channel_nodes) * n_bins, 0);
  std::vector<int> n_values(n_channel_nodes, 0);
  for (int node = 0; node < n_nodes; ++node)
  {
    const int channel_node = first_channel_below[node];
    if (channel_node < 0)
      continue;
    bool counted = false;
    const int bin = bin_of(node, counted);
    const std::size_t slot = channel_slot[channel_node];
    if (counted)
      n_values[slot] += 1;
    if (bin >= 0)
      histogram[slot * n_bins + bin] += 1;
  }
  for (int p = n_nodes - 1; p >= 0; --p)
  {
    const int node = svector[p];
    const int receiver = receivers[node];
    if (!is_channel(node) || receiver == node || !is_channel(receiver))
      continue;
    const std::size_t from = static_cast<std::size_t>(channel_slot[node]) * n_bins;
    const std::size_t to = static_cast<std::size_t>(channel_slot[receiver]) * n_bins;
    for (int b = 0; b < n_bins; ++b)
      histogram[to + b] += histogram[from + b];
    n_values[channel_slot[receiver]] += n_values[channel_slot[node]];
  }

  ChannelTableSchema schema = channel_network_columns();
  // One column per bin, labelled by its midpoint counted from the lower limit.
  int label = static_cast<int>(lower_limit + bin_width * 0.5f);
  for (int b = 0; b < n_bins; ++b)
  {
    if (b > 0)
      label = static_cast<int>(static_cast<float>(label) + bin_width);
    schema.add("midpoint_" + std::to_string(label), [&, b](QelBufferedText& out, const LocatedChannelRow& located) {
      const ChannelRow& r = located.channel;
      const std::size_t slot = channel_slot[r.node];
      // The node's own elevation stands twice among the values, as the outlet
      // and as the first of its upslope nodes.
      bool counted = false;
      const int own_bin = bin_of(r.node, counted);
      const int total = n_values[slot] + (counted ? 1 : 0);
      const int in_bin = histogram[slot * n_bins + b] + (b == own_bin ? 1 : 0);
      const float proportion = total > 0 ? static_cast<float>(in_bin) / static_cast<float>(total)
                                         : static_cast<float>(NoDataValue);
      out.general(proportion, NetworkDigits);
    });
  }
  write_channel_network_table(FlowInfo, name + ".csv", schema);
}

// ---------------------------------------------------------------------------
// Stream orders, line vectors and the segment graph
// ---------------------------------------------------------------------------

void QelJunctionNetwork::StreamOrderArray_to_WGS84CSV(std::string name) const
{
  const QelGridLatLong geography(grid_header());
  struct Row
  {
      double latitude, longitude;
      int order;
  };
  QelTableSchema<Row> schema = lat_long_columns<Row>();
  schema.add("Stream Order", [](std::ostream& out, const Row& r) { out << r.order; });
  QelOutputFile file(name + ".csv");
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (StreamOrderArray[row][col] == NoDataValue)
        continue;
      Row located{0, 0, StreamOrderArray[row][col]};
      geography.cell(row, col, located.latitude, located.longitude);
      schema.write_row(out, located);
    }
  file.commit();
}

namespace
{
// Flow distance from the outlet of every channel node, each node's value its
// receiver's plus its own step, summed from each link's lower end up as
// QelFlowInfo::distance_from_outlet sums it down the stack, so the values are
// the same to the last bit. The links are summed once, in the order of the
// junction stack, which holds every receiver junction before its donors, so
// that the distance below each link is known when the link is summed; the
// values are kept link by link, each from its junction's node down, as the
// channel rows come.
class ChannelDistances
{
  public:
    ChannelDistances(const QelFlowInfo& flow_info, const std::vector<int>& junction_nodes,
                     const std::vector<int>& receiver_junctions, const std::vector<int>& junction_stack)
        : FlowInfo(flow_info), Receivers(flow_info.get_Receivers()), JunctionNodes(junction_nodes),
          ReceiverJunctions(receiver_junctions), Start(junction_nodes.size(), NotSummed),
          Ends(junction_nodes.size(), 0), JunctionDistances(junction_nodes.size(), 0.0f)
    {
      for (const int junction : junction_stack)
        sum_link(junction);
      for (std::size_t junction = 0; junction < Start.size(); ++junction)
        if (Start[junction] == NotSummed)
          sum_link(static_cast<int>(junction));
    }

    // The distance of the row's node; rows come link by link, each from its
    // junction down.
    float of(int node, int junction)
    {
      const std::size_t start = Start[static_cast<std::size_t>(junction)];
      const std::size_t end = Ends[static_cast<std::size_t>(junction)];
      if (junction == Junction && start + Position + 1 < end && Nodes[start + Position + 1] == node)
        ++Position;
      else
      {
        // A new link, or a row out of the usual order: the node is looked
        // up along its link.
        Junction = junction;
        Position = 0;
        while (start + Position < end && Nodes[start + Position] != node)
          ++Position;
        if (start + Position == end)
          Position = 0;
      }
      return Values[start + Position];
    }

  private:
    static constexpr std::size_t NotSummed = static_cast<std::size_t>(-1);

    // The nodes of the link of `junction`, down to (not including) its
    // receiver junction's node, as the channel rows walk it.
    void sum_link(int junction)
    {
      const std::size_t start = Nodes.size();
      Start[static_cast<std::size_t>(junction)] = start;
      Nodes.push_back(JunctionNodes[junction]);
      const bool to_itself = ReceiverJunctions[junction] == junction;
      const int end_node = JunctionNodes[ReceiverJunctions[junction]];
      int current = Nodes.back();
      while (!to_itself && Receivers[current] != current && Receivers[current] != end_node)
      {
        current = Receivers[current];
        Nodes.push_back(current);
      }
      Ends[static_cast<std::size_t>(junction)] = Nodes.size();
      Values.resize(Nodes.size());
      const int last = Nodes.back();
      float below = 0;
      if (to_itself)
        below = path_distance(last);
      else if (Receivers[last] == last)
        below = 0;
      else
        below = JunctionDistances[static_cast<std::size_t>(ReceiverJunctions[junction])] + step(last);
      Values.back() = below;
      for (std::size_t i = Nodes.size() - 1; i-- > start;)
        Values[i] = Values[i + 1] + step(Nodes[i]);
      JunctionDistances[static_cast<std::size_t>(junction)] = Values[start];
    }

    float step(int node) const { return FlowInfo.step_length(node); }

    // The distance of a node from its flow path down to its base level.
    float path_distance(int node) const
    {
      std::vector<int> path(1, node);
      while (Receivers[path.back()] != path.back())
        path.push_back(Receivers[path.back()]);
      float distance = 0;
      for (std::size_t i = path.size() - 1; i-- > 0;)
        distance = distance + step(path[i]);
      return distance;
    }

    const QelFlowInfo& FlowInfo;
    const std::vector<int>& Receivers;
    const std::vector<int>& JunctionNodes;
    const std::vector<int>& ReceiverJunctions;
    // Link j's nodes and their distances are entries Start[j] up to (not
    // including) Ends[j].
    std::vector<std::size_t> Start;
    std::vector<std::size_t> Ends;
    std::vector<int> Nodes;
    std::vector<float> Values;
    // The distance of each junction's node, once its link is summed.
    std::vector<float> JunctionDistances;
    int Junction = -1;
    std::size_t Position = 0;
};

// The latitude and longitude of a cell and their text in the line GeoJSON.
struct LinePoint
{
    int node = -1;
    double latitude = 0;
    double longitude = 0;
    QelJsonNumberText latitude_text;
    QelJsonNumberText longitude_text;

    void locate(const QelGridLatLong& geography, int cell_node, int row, int col)
    {
      node = cell_node;
      geography.cell(row, col, latitude, longitude);
      latitude_text = QelJsonNumberText(latitude, NetworkDigits);
      longitude_text = QelJsonNumberText(longitude, NetworkDigits);
    }
};
}  // namespace

void QelJunctionNetwork::PrintChannelNetworkToLineVector(const QelFlowInfo& FlowInfo, std::string name,
                                                         const QelRaster& Elevation, const QelRaster& DrainageArea,
                                                         const QelRaster& DistanceFromOutlet) const
{
  write_line_vector(
      FlowInfo, name, [&](const ChannelRow& r) { return raster_value(Elevation, r.row, r.col); },
      [&](const ChannelRow& r) { return raster_value(DistanceFromOutlet, r.row, r.col); },
      [&](const ChannelRow& r) { return raster_value(DrainageArea, r.row, r.col); });
}

void QelJunctionNetwork::PrintChannelNetworkToLineVector(const QelFlowInfo& FlowInfo, std::string name,
                                                         const QelRaster& Elevation,
                                                         const QelRaster& DistanceFromOutlet) const
{
  write_line_vector(
      FlowInfo, name, [&](const ChannelRow& r) { return raster_value(Elevation, r.row, r.col); },
      [&](const ChannelRow& r) { return raster_value(DistanceFromOutlet, r.row, r.col); },
      [&](const ChannelRow& r) { return FlowInfo.get_DrainageArea_square_m(r.node); });
}

void QelJunctionNetwork::PrintChannelNetworkToLineVector(const QelFlowInfo& FlowInfo, std::string name,
                                                         const QelRaster& Elevation) const
{
  write_line_vector_along_links(FlowInfo, name,
                                [&](const ChannelRow& r) { return raster_value(Elevation, r.row, r.col); });
}

void QelJunctionNetwork::PrintChannelNetworkToLineVector(const QelFlowInfo& FlowInfo, std::string name,
                                                         const QelFlowPathValues& Elevation) const
{
  write_line_vector_along_links(FlowInfo, name, [&](const ChannelRow& r) { return Elevation.at(r.node); });
}

template <class Elevation>
void QelJunctionNetwork::write_line_vector_along_links(const QelFlowInfo& FlowInfo, const std::string& name,
                                                       Elevation elevation) const
{
  ChannelDistances distances(FlowInfo, JunctionNodes, Receivers, SVector);
  write_line_vector(
      FlowInfo, name, elevation, [&](const ChannelRow& r) { return distances.of(r.node, r.junction); },
      [&](const ChannelRow& r) { return FlowInfo.get_DrainageArea_square_m(r.node); });
}

template <class Elevation, class Distance, class Area>
void QelJunctionNetwork::write_line_vector(const QelFlowInfo& FlowInfo, const std::string& name, Elevation elevation,
                                           Distance distance_from_outlet, Area drainage_area) const
{
  const QelGridLatLong geography(grid_header());
  // Lines whose every coordinate is nodata would draw nothing anywhere.
  if (!geography.has_zone())
  {
    qel_warning_stream().naming("print_channels_to_line_vector")
        << "Warning: " << name << ".geojson is not written: the DEM's georeferencing gives no UTM zone, so "
        << "its channel lines would have no coordinates (print_channels_to_line_vector asks for it)." << std::endl;
    return;
  }
  QelGeoJSONWriter writer(name + ".geojson", NetworkDigits);
  // A row's receiver is mostly the next row's node: the two points of a line
  // swap roles, and the receiver's position and text are kept for the next
  // row. The latitude and longitude properties and the line's coordinates
  // are the same numbers in the same digits.
  LinePoint points[2];
  int from_point = 0;
  const QelJsonPropertyName latitude("latitude"), longitude("longitude"), junction("Junction_Index"),
      order("Stream_Order"), receiver_junction(ReceiverJunctionHeader), elevation_name("elevation"),
      distance_name("distance_from_outlet"), area_name("drainage_area");
  // The values of a link's rows, each read for the whole link at once.
  struct Values
  {
      float elevation, distance_from_outlet, drainage_area;
  };
  std::vector<Values> values;
  for_each_channel_link(FlowInfo, [&](const ChannelRow* rows, std::size_t n_rows) {
    values.resize(n_rows);
    for (std::size_t i = 0; i < n_rows; ++i)
      values[i].elevation = elevation(rows[i]);
    for (std::size_t i = 0; i < n_rows; ++i)
      values[i].distance_from_outlet = distance_from_outlet(rows[i]);
    for (std::size_t i = 0; i < n_rows; ++i)
      values[i].drainage_area = drainage_area(rows[i]);
    for (std::size_t i = 0; i < n_rows; ++i)
    {
      const ChannelRow& r = rows[i];
      if (r.node == points[1 - from_point].node)
        from_point = 1 - from_point;
      else
        points[from_point].locate(geography, r.node, r.row, r.col);
      const LinePoint& from = points[from_point];
      LinePoint& to = points[1 - from_point];
      to.locate(geography, r.receiver_node, FlowInfo.row_of_node(r.receiver_node),
                FlowInfo.col_of_node(r.receiver_node));

      writer.begin_feature();
      writer.property(latitude).text(from.latitude_text);
      writer.property(longitude).text(from.longitude_text);
      writer.property(junction).integer(r.junction);
      writer.property(order).integer(r.order);
      writer.property(receiver_junction).integer(r.receiver_junction);
      writer.property(elevation_name).json_number(values[i].elevation, NetworkDigits);
      writer.property(distance_name).json_number(values[i].distance_from_outlet, NetworkDigits);
      writer.property(area_name).json_number(values[i].drainage_area, NetworkDigits);
      // A base-level node's line runs from the node to itself.
      writer.line_geometry(from.longitude_text, from.latitude_text, to.longitude_text, to.latitude_text);
    }
  });
  writer.commit();
}

void QelJunctionNetwork::CreateNetwork(const QelFlowInfo& FlowInfo, int target_length, const QelRaster& Elevation,
                                       const QelRaster&, const QelRaster& DrainageArea, std::string name) const
{
  if (target_length <= 0)
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::CreateNetwork needs a positive target link length; you gave " +
              std::to_string(target_length) + ".");
  qel_notice_stream() << "The target link length is: " << target_length << std::endl;
  const QelGridLatLong geography(grid_header());
  struct Segment
  {
      int node, row, col, receiver_node, junction;
      float link_length;
      double latitude, longitude;
  };
  typedef const Segment& R;
  auto value = [](double v) { return number(v, SegmentGraphDigits); };
  const QelTableSchema<Segment> schema{
      {"this_node_id", [](std::ostream& out, R s) { out << s.node; }},
      {"latitude", [&](std::ostream& out, R s) { out << value(s.latitude); }},
      {"longitude", [&](std::ostream& out, R s) { out << value(s.longitude); }},
      {"elevation", [&](std::ostream& out, R s) { out << value(raster_value(Elevation, s.row, s.col)); }},
      {"drainage_area", [&](std::ostream& out, R s) { out << value(raster_value(DrainageArea, s.row, s.col)); }},
      {"receiver_node_id", [](std::ostream& out, R s) { out << s.receiver_node; }},
      {"segment_id", [](std::ostream& out, R s) { out << s.junction; }},
      {"link_length", [&](std::ostream& out, R s) { out << value(s.link_length); }}};
  QelOutputFile file(name + ".csv");
  std::ostream& out = file.stream();
  schema.write_header(out);

  auto write_segment = [&](int node, int receiver_node, int junction, float link_length) {
    Segment segment{node, FlowInfo.row_of_node(node), FlowInfo.col_of_node(node), receiver_node, junction,
                    link_length, 0, 0};
    geography.cell(segment.row, segment.col, segment.latitude, segment.longitude);
    schema.write_row(out, segment);
  };

  for (int j = 0; j < NJunctions; ++j)
  {
    const int start = JunctionNodes[j];
    const int end = JunctionNodes[Receivers[j]];
    const QelIndexChannel link(start, end, FlowInfo);
    const std::vector<int>& link_nodes = link.get_NodeSequence();
    const int n = static_cast<int>(link_nodes.size());
    const float length = FlowInfo.get_flow_length_between_nodes(start, end);
    const long n_segments = std::lround(length / static_cast<float>(target_length));
    qel_notice_stream() << "Target number of segments: " << n_segments << ", channel length: " << length << std::endl;
    if (n_segments <= 0)
    {
      // One row for the whole link; its length column is filled like every
      // other row's, so the table keeps one field per header name.
      write_segment(start, end, j, length);
      continue;
    }
    const int step = std::max(1, static_cast<int>(n / n_segments));
    const int extra = static_cast<int>(n % n_segments);
    int position = 0;
    int made = 0;
    while (position < n)
    {
      const int node = link_nodes[position];
      int receiver_node = end;
      int advance = step;
      if (position < n - step)
      {
        advance = made < extra ? step + 1 : step;
        receiver_node = link_nodes[std::min(position + advance, n - 1)];
        ++made;
      }
      write_segment(node, receiver_node, j, FlowInfo.get_flow_length_between_nodes(node, receiver_node));
      position += advance;
    }
  }
  file.commit();
}

void QelJunctionNetwork::print_junction_info_vectors(std::string name) const
{
  const std::string file_name = name + "." + "txt";
  qel_notice_stream() << "The filename is " << file_name << std::endl;
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  auto write_line = [&](const std::vector<int>& values) {
    for (const int value : values)
      out << value << ' ';
    out << '\n';
  };
  std::vector<int> numbers(NJunctions);
  for (int j = 0; j < NJunctions; ++j)
    numbers[j] = j;
  write_line(numbers);
  write_line(JunctionNodes);
  write_line(JunctionOrders);
  write_line(Receivers);
  write_line(DonorCounts);
  write_line(DonorDelta);
  write_line(DonorStack);
  write_line(SVector);
  if (static_cast<int>(SVectorIndex.size()) == NJunctions)
  {
    write_line(SVectorIndex);
    write_line(NContributingJunctions);
  }
  qel_notice_stream() << "LINE 746 " << std::endl;
  file.commit();
  qel_notice_stream() << "LINE 749" << std::endl;
}
