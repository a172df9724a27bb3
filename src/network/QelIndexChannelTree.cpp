// Channel trees: building them by links or by main stem and tributaries, the
// raster of channel numbers, profiles with chi continuous across confluences,
// the channel file and its tables, chi over links and the m/n searches.
#include "network/QelIndexChannelTree.hpp"

#include <cmath>
#include <fstream>
#include <limits>

#include "flow/QelChiStep.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The channel file and its converted tables write 10 significant digits,
// the profile table and the search report the stream default of 6.
constexpr int ChannelFileDigits = 10;
constexpr int ReportDigits = 6;

// Widening a float to double is exact, so the digit count alone decides what is lost. Nine
// significant digits are enough to recover a single-precision value, so the ten of the channel
// file lose nothing when it is read back.
std::string real(float value, int digits)
{
  return qel_format_general(static_cast<double>(value), digits);
}
}  // namespace

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

void QelIndexChannelTree::copy_header(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork)
{
  copy_grid_header(FlowInfo);
  // Set after the header copy so that the network's value is the one that stays. It fills the
  // empty cells of the raster of channel numbers and is written into the channel file.
  NoDataValue = ChannelNetwork.get_NoDataValue();
}

// Builds the tree by links, the organization that the chi calculation over links requires. The
// profile and channel-file methods refuse it.
void QelIndexChannelTree::create(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork,
                                 int outlet_junction)
{
  copy_header(FlowInfo, ChannelNetwork);
  OrganizationSwitch = 0;
  create_links(FlowInfo, ChannelNetwork, outlet_junction);
}

// Switch 0 gives one channel per link and does not use FlowDistance; switch 1 gives a main stem
// with its tributaries, with no pruning. The organization is stored because later methods check it
// before they run.
void QelIndexChannelTree::create(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork,
                                 int outlet_junction, int organization_switch, const QelRaster& FlowDistance)
{
  copy_header(FlowInfo, ChannelNetwork);
  OrganizationSwitch = organization_switch;
  if (organization_switch == 0)
    create_links(FlowInfo, ChannelNetwork, outlet_junction);
  else if (organization_switch == 1)
    create_main_stem_and_tributaries(FlowInfo, ChannelNetwork, outlet_junction, FlowDistance, false, 0, 0.0f);
  else
    qel_fatal("LINE 1xx QelIndexChannelTree Invalid ortganization switch!");
}

// As the form above, but tributaries of a main stem must pass the pruning test. With switch 0 the
// pruning arguments have no effect.
void QelIndexChannelTree::create(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork,
                                 int outlet_junction, int organization_switch, const QelRaster& FlowDistance,
                                 int pruning_switch, float pruning_threshold)
{
  copy_header(FlowInfo, ChannelNetwork);
  OrganizationSwitch = organization_switch;
  if (organization_switch == 0)
    create_links(FlowInfo, ChannelNetwork, outlet_junction);
  else if (organization_switch == 1)
    create_main_stem_and_tributaries(FlowInfo, ChannelNetwork, outlet_junction, FlowDistance, true,
                                     pruning_switch, pruning_threshold);
  else
    qel_fatal("LINE 1xx QelIndexChannelTree Invalid ortganization switch!");
}

void QelIndexChannelTree::create_links(const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork,
                                       int outlet_junction)
{
  // The order of this list matters later: channel k is the link of junction k, and
  // calculate_chi_from_channel_tree relies on that pairing and on the outlet coming first.
  UpslopeJunctions = ChannelNetwork.get_upslope_junctions(outlet_junction);
  OutletJunction = outlet_junction;
  OutletNode = ChannelNetwork.get_Node_of_Junction(outlet_junction);
  for (const int junction : UpslopeJunctions)
    IndexChannelVector.push_back(ChannelNetwork.generate_link_index_channel_from_junction(junction, FlowInfo));
}

void QelIndexChannelTree::create_main_stem_and_tributaries(const QelFlowInfo& FlowInfo,
                                                           const QelJunctionNetwork& ChannelNetwork,
                                                           int outlet_junction, const QelRaster& FlowDistance,
                                                           bool prune, int pruning_switch, float pruning_threshold)
{
  // The main stem is stored first and so becomes channel 0, the number that each tributary below
  // names as its receiver.
  QelIndexChannel main_stem =
      ChannelNetwork.generate_longest_index_channel_in_basin(outlet_junction, FlowInfo, FlowDistance);
  // Dropped before anything else is derived from the main stem, so that the stored channel, the
  // positions on it and the basin area all refer to the same shortened channel.
  main_stem.truncate_final_node();
  IndexChannelVector.push_back(main_stem);
  // The main stem has no receiver and names itself, joined at its own last node. For 50 nodes
  // after truncation that position is 49. The three vectors get one entry per channel and must
  // stay the same length.
  ReceiverChannel.push_back(0);
  NodeOnReceiverChannel.push_back(main_stem.get_n_nodes_in_channel() - 1);
  // The outlet of a main-stem tree is that of the link tree of the same junction.
  OutletJunction = outlet_junction;
  OutletNode = ChannelNetwork.get_Node_of_Junction(outlet_junction);

  std::vector<int> tributaries, join_positions;
  // The two lists run in parallel: join_positions[i] is the place on the truncated main stem where
  // tributary i enters, counted from the upstream end.
  ChannelNetwork.extract_tributary_junctions_to_main_stem(main_stem, FlowInfo, tributaries, join_positions);

  const std::vector<int>& contributing = FlowInfo.get_NContributingNodes();
  // Contributing area at the last node left on the main stem, used as the denominator for pruning
  // switch 1.
  const float basin_area = area_of_cells(contributing[main_stem.get_EndNode()]);
  for (std::size_t i = 0; i < tributaries.size(); ++i)
  {
    const QelIndexChannel tributary =
        ChannelNetwork.generate_longest_index_channel_in_basin(tributaries[i], FlowInfo, FlowDistance);
    if (prune)
    {
      // Taken one node above the end, since the last node of a tributary is counted as part of its
      // receiver channel; the area there would include what the main stem brings.
      const float area = area_of_cells(tributary.get_contributing_pixels_at_penultimate_node(FlowInfo));
      // Switch 0 compares the area itself, 1 its share of the basin, 2 its share of the main
      // stem's area at the join. An area of 2000 in a basin of 100000 is 0.02 under switch 1;
      // where the main stem drains 10000 at the join it is 0.2 under switch 2. A threshold of 0.1
      // drops the first and keeps the second. Any other switch keeps every tributary.
      bool joins = true;
      // A comparison with a value that is not a number fails, so such a
      // tributary is dropped.
      if (pruning_switch == 0)
        joins = area > pruning_threshold;
      else if (pruning_switch == 1)
        joins = area / basin_area > pruning_threshold;
      else if (pruning_switch == 2)
        joins = area / area_of_cells(main_stem.get_contributing_pixels_at_node(join_positions[i], FlowInfo)) >
                pruning_threshold;
      if (!joins)
        continue;
    }
    // Kept tributaries are numbered in the order they are stored, so pruning closes the gaps:
    // channel numbers are not indexes into the tributaries list.
    IndexChannelVector.push_back(tributary);
    ReceiverChannel.push_back(0);
    NodeOnReceiverChannel.push_back(join_positions[i]);
  }
}

void QelIndexChannelTree::require_main_stem_organization(const std::string& operation,
                                                         const std::string& second_line) const
{
  // Ends the run unless the tree is a main stem with tributaries, because the callers depend on
  // ReceiverChannel and NodeOnReceiverChannel, which a tree of links does not fill.
  if (OrganizationSwitch != 1)
    qel_fatal("QelIndexChannelTree you can't run QelIndexChannelTree::" + operation + "\n" + second_line +
              std::to_string(OrganizationSwitch));
}

// ---------------------------------------------------------------------------
// Raster of channel numbers and profiles
// ---------------------------------------------------------------------------

QelIndexRaster QelIndexChannelTree::TributaryArray_to_QelIndexRaster() const
{
  if (OrganizationSwitch != 1)
    qel_fatal("QelIndexChannelTree you can't run QelIndexChannelTree::create_tributary_array with this channel "
              "organization\norganization_switch: " +
              std::to_string(OrganizationSwitch));
  // Cells that no channel touches keep NoDataValue. Channels are written in order, so where two
  // share a cell the later one decides its value.
  TNT::Array2D<int> grid(NRows, NCols, NoDataValue);
  qel_notice_stream() << "n channels: " << IndexChannelVector.size() << std::endl;
  for (std::size_t i = 0; i < IndexChannelVector.size(); ++i)
  {
    qel_notice_stream() << "channel number: " << i << std::endl;
    const QelIndexChannel& channel = IndexChannelVector[i];
    const int n_nodes = channel.get_n_nodes_in_channel();
    for (int position = 0; position < n_nodes; ++position)
    {
      // The last node of a channel lies on its receiver and gets the receiver's number. A
      // five-node tributary numbered 3 marks four cells with 3 and the last one with 0. The main
      // stem is its own receiver, so all its cells get 0.
      const int value = position < n_nodes - 1 ? static_cast<int>(i) : ReceiverChannel[i];
      grid[channel.get_RowSequence()[position]][channel.get_ColSequence()[position]] = value;
    }
  }
  return QelIndexRaster(grid_header().without_georeferencing(), grid);
}

// Computes the profiles in channel order and starts each tributary from the chi its receiver has
// at the join, which makes chi continuous across the confluence. The returned vector is parallel
// to IndexChannelVector.
std::vector<QelChannel> QelIndexChannelTree::retrieve_QelChannels_from_tree(float m_over_n, float A_0,
                                                                            const QelFlowInfo& FlowInfo,
                                                                            const QelRaster& Elevation) const
{
  require_main_stem_organization("retrieve_QelChannels_from_tree",
                                 "with this channel organization, organization switch: ");
  // Sized in full before the loop: receiver_chi refers into an element of this vector, and growing
  // the vector could move that element away.
  std::vector<QelChannel> profiles(IndexChannelVector.size());
  for (std::size_t i = 0; i < IndexChannelVector.size(); ++i)
  {
    // The main stem starts from zero at its lower end. If the receiver has chi 2.5 at the join,
    // the tributary starts from 2.5.
    float downstream_chi = 0.0f;
    if (i > 0)
    {
      const std::vector<float>& receiver_chi = profiles[ReceiverChannel[i]].get_Chi();
      const int position = NodeOnReceiverChannel[i];
      // A receiver must have a lower number, because only those profiles have been computed by
      // now. The position must also exist in the receiver's chi, or the read below would leave the
      // vector.
      if (ReceiverChannel[i] >= static_cast<int>(i) || position < 0 ||
          position >= static_cast<int>(receiver_chi.size()))
        qel_fatal("\nFATAL ERROR: QelIndexChannelTree: channel " + std::to_string(i) +
                  " joins its receiver channel at a node the receiver does not have.");
      downstream_chi = receiver_chi[position];
    }
    profiles[i].create_QelC(downstream_chi, m_over_n, A_0, IndexChannelVector[i], FlowInfo, Elevation);
  }
  return profiles;
}

// ---------------------------------------------------------------------------
// Channel file and its tables
// ---------------------------------------------------------------------------

void QelIndexChannelTree::write_channel_file(const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                             const QelRaster& FlowDistance, const std::string& file_name,
                                             const QelRaster* Discharge) const
{
  // The receiver columns come from vectors that exist only in a tree with a main stem.
  require_main_stem_organization("retrieve_QelChannels_from_tree",
                                 "with this channel organization, organization switch: ");
  QelOutputFile file(file_name);
  // The chi of these profiles is not written; the m/n and A_0 are arbitrary.
  const std::vector<QelChannel> profiles = retrieve_QelChannels_from_tree(0.5f, 1.0f, FlowInfo, Elevation);
  std::ostream& out = file.stream();
  // Six header values, one per line, in the order in which convert_channel_file reads them back. A
  // change here has to be made there too.
  out << NRows << '\n'
      << NCols << '\n'
      << real(XMinimum, ChannelFileDigits) << '\n'
      << real(YMinimum, ChannelFileDigits) << '\n'
      << real(DataResolution, ChannelFileDigits) << '\n'
      << NoDataValue << '\n';
  // Channel by channel, each from its upstream end down. Receiver and join position are repeated
  // on each line, so a line can be understood without the rest of the channel.
  for (std::size_t u = 0; u < profiles.size(); ++u)
  {
    const QelIndexChannel& channel = IndexChannelVector[u];
    for (int i = 0; i < channel.get_n_nodes_in_channel(); ++i)
    {
      int node = 0, row = 0, col = 0;
      channel.get_node_row_col_in_channel(i, node, row, col);
      // A discharge raster takes the place of the drainage area in the last column; the number and
      // order of columns stay the same.
      const float area = Discharge != nullptr ? Discharge->get_data_element(row, col) : profiles[u].get_DrainageArea()[i];
      // Two blanks between the flow distance and the elevation.
      out << u << ' ' << ReceiverChannel[u] << ' ' << NodeOnReceiverChannel[u] << ' ' << node << ' ' << row << ' '
          << col << ' ' << real(FlowDistance.get_data_element(row, col), ChannelFileDigits) << "  "
          << real(profiles[u].get_Elevation()[i], ChannelFileDigits) << ' ' << real(area, ChannelFileDigits)
          << '\n';
    }
  }
  file.commit();
}

void QelIndexChannelTree::print_QelChannels_for_chi_network_ingestion(const QelFlowInfo& FlowInfo,
                                                                      const QelRaster& Elevation,
                                                                      const QelRaster& FlowDistance,
                                                                      std::string file_name) const
{
  // The null pointer selects the drainage area of the profiles for the last column.
  write_channel_file(FlowInfo, Elevation, FlowDistance, file_name, nullptr);
}

// Writes the same layout with values of the Discharge raster in the last column. Nothing in the
// file tells which of the two the column holds.
void QelIndexChannelTree::print_QelChannels_for_chi_network_ingestion(const QelFlowInfo& FlowInfo,
                                                                      const QelRaster& Elevation,
                                                                      const QelRaster& FlowDistance,
                                                                      std::string file_name,
                                                                      const QelRaster& Discharge) const
{
  write_channel_file(FlowInfo, Elevation, FlowDistance, file_name, &Discharge);
}

// Reads a channel file line by line and writes a table with headers and cell-centre coordinates.
// Apart from the optional rasters all values come from the file; the channels held by this tree
// are not used.
void QelIndexChannelTree::convert_channel_file(const std::string& channel_file_name, const QelRaster* DrainageArea,
                                               const QelRaster* Discharge) const
{
  const std::string table_name = qel_without_extension(channel_file_name) + "_for_Arc.csv";
  qel_notice_stream() << "the Arc channel filename is: " << table_name << std::endl;
  std::ifstream in(channel_file_name);
  if (!in.is_open())
    qel_fatal("\nFATAL ERROR: the channel file \"" + channel_file_name + "\" doesn't exist");
  // Both rasters have to be given; with only one the table takes the form without rasters.
  const bool with_rasters = DrainageArea != nullptr && Discharge != nullptr;
  // A node of the channel file; the drainage area and discharge come from
  // the rasters when they are given, with units in the headers.
  struct Node
  {
      int id, channel, receiver, node_on_receiver, node, row, col;
      float x, y, flow_distance, elevation, area;
  };
  typedef const Node& R;
  // The order of the entries is the order of the columns. Columns that depend on the rasters are
  // added afterwards and so stand last.
  QelTableSchema<Node> schema{
      {"id", [](std::ostream& out, R n) { out << n.id; }},
      {"x", [](std::ostream& out, R n) { out << real(n.x, ChannelFileDigits); }},
      {"y", [](std::ostream& out, R n) { out << real(n.y, ChannelFileDigits); }},
      {"channel", [](std::ostream& out, R n) { out << n.channel; }},
      {"reciever_channel", [](std::ostream& out, R n) { out << n.receiver; }},
      {"node_on_reciever_channel", [](std::ostream& out, R n) { out << n.node_on_receiver; }},
      {"node", [](std::ostream& out, R n) { out << n.node; }},
      {"row", [](std::ostream& out, R n) { out << n.row; }},
      {"col", [](std::ostream& out, R n) { out << n.col; }},
      {with_rasters ? "flow_distance_m" : "flow_distance",
       [](std::ostream& out, R n) { out << real(n.flow_distance, ChannelFileDigits); }},
      {with_rasters ? "elevation_m" : "elevation",
       [](std::ostream& out, R n) { out << real(n.elevation, ChannelFileDigits); }}};
  // With rasters the area read from the file is not written; both last columns are looked up by
  // row and column instead.
  if (with_rasters)
  {
    schema.add("drainage_area_m2", [DrainageArea](std::ostream& out, R n) {
      out << real(DrainageArea->get_data_element(n.row, n.col), ChannelFileDigits);
    });
    schema.add("discharge_m2_times_precipunits", [Discharge](std::ostream& out, R n) {
      out << real(Discharge->get_data_element(n.row, n.col), ChannelFileDigits);
    });
  }
  else
    schema.add("drainage_area", [](std::ostream& out, R n) { out << real(n.area, ChannelFileDigits); });
  QelOutputFile file(table_name);
  std::ostream& out = file.stream();
  schema.write_header(out);

  int n_rows = 0, n_cols = 0;
  float x_minimum = 0, y_minimum = 0, resolution = 0, nodata = 0;
  // Extraction skips white space, so line breaks and the double blank in the node lines make no
  // difference. The nodata value is read only to move past it to the first node.
  if (!(in >> n_rows >> n_cols >> x_minimum >> y_minimum >> resolution >> nodata))
    qel_fatal("\nFATAL ERROR: the channel file \"" + channel_file_name + "\" has an incomplete header");

  int id = 0;
  int channel = 0, receiver = 0, node_on_receiver = 0, node = 0, row = 0, col = 0;
  float flow_distance = 0, elevation = 0, area = 0;
  // A partial last line fails the read and is not written.
  while (in >> channel >> receiver >> node_on_receiver >> node >> row >> col >> flow_distance >> elevation >> area)
  {
    // Only the raster columns look up cells, so the bounds matter only when rasters are given.
    // Both rasters are tested because their sizes may differ.
    if (with_rasters && (row < 0 || row >= DrainageArea->get_NRows() || col < 0 || col >= DrainageArea->get_NCols() ||
                         row >= Discharge->get_NRows() || col >= Discharge->get_NCols()))
    {
      qel_warning_stream() << "Warning, the channel file's node at row " << row << ", column " << col
                           << " lies outside the rasters; skipping it." << std::endl;
      continue;
    }
    // Cell centre: the corner in single precision, the half cell in double.
    const float x_corner = static_cast<float>(col) * resolution + x_minimum;
    // Rows count from the top while the minimum is at the bottom, so this is the upper edge of the
    // row. With 10 rows, resolution 2 and minimum 0, row 0 has its upper edge at 20 and its centre
    // at 19.
    const float y_corner = static_cast<float>(n_rows - row) * resolution + y_minimum;
    const float x = static_cast<float>(static_cast<double>(x_corner) + 0.5 * static_cast<double>(resolution));
    const float y = static_cast<float>(static_cast<double>(y_corner) - 0.5 * static_cast<double>(resolution));
    // Counted after the bounds test, so a skipped node uses up no number and the ids run from 1
    // without gaps.
    ++id;
    // The values follow the member order of Node; members of equal type could be swapped without
    // any message from the compiler.
    schema.write_row(out, Node{id, channel, receiver, node_on_receiver, node, row, col, x, y, flow_distance,
                               elevation, area});
  }
  file.commit();
}

void QelIndexChannelTree::convert_chan_file_for_ArcMap_ingestion(std::string channel_file_name) const
{
  convert_channel_file(channel_file_name, nullptr, nullptr);
}

void QelIndexChannelTree::convert_chan_file_for_ArcMap_ingestion(std::string channel_file_name,
                                                                 const QelRaster& DrainageArea,
                                                                 const QelRaster& Discharge) const
{
  convert_channel_file(channel_file_name, &DrainageArea, &Discharge);
}

// Writes one line per node without a header: channel, node, row, column, flow distance, chi,
// elevation and drainage area. Unlike in the channel file, chi matters here, so m_over_n and A_0
// come from the caller.
void QelIndexChannelTree::print_QelChannels_from_tree(float m_over_n, float A_0, const QelFlowInfo& FlowInfo,
                                                      const QelRaster& Elevation, const QelRaster& FlowDistance,
                                                      std::string file_name) const
{
  require_main_stem_organization("retrieve_QelChannels_from_tree",
                                 "with this channel organization, organization switch: ");
  QelOutputFile file(file_name);
  const std::vector<QelChannel> profiles = retrieve_QelChannels_from_tree(m_over_n, A_0, FlowInfo, Elevation);
  std::ostream& out = file.stream();
  for (std::size_t u = 0; u < profiles.size(); ++u)
  {
    const QelChannel& profile = profiles[u];
    // Chi, elevation and drainage area are read at the same index as the node, upstream end first.
    for (int i = 0; i < profile.get_n_nodes_in_channel(); ++i)
    {
      int node = 0, row = 0, col = 0;
      profile.get_node_row_col_in_channel(i, node, row, col);
      out << u << ' ' << node << ' ' << row << ' ' << col << ' '
          << real(FlowDistance.get_data_element(row, col), ReportDigits) << ' '
          << real(profile.get_Chi()[i], ReportDigits) << ' ' << real(profile.get_Elevation()[i], ReportDigits) << ' '
          << real(profile.get_DrainageArea()[i], ReportDigits) << '\n';
    }
  }
  file.commit();
}

// ---------------------------------------------------------------------------
// Chi over the links
// ---------------------------------------------------------------------------

std::vector<std::vector<float>> QelIndexChannelTree::calculate_chi_from_channel_tree(
    const QelFlowInfo& FlowInfo, const QelJunctionNetwork& ChannelNetwork, float m_over_n, float A_0) const
{
  // The links are needed here: UpslopeJunctions is filled only by create_links, and the lookup of
  // receivers below depends on it.
  if (OrganizationSwitch != 0)
    qel_fatal("QelIndexChannelTree you can't run QelIndexChannelTree::calculate_chi_from_channel_tree with this "
              "channel organization");
  qel_notice_stream() << "the number of channels is: " << IndexChannelVector.size() << std::endl;
  if (IndexChannelVector.empty())
    qel_fatal("LINE 70 QelIndexChannelTree, empty channel network");

  // A step between diagonal neighbours is longer than one along a row or column, so the two
  // lengths are prepared once for the loop over the nodes.
  const float diagonal_step = QelD8::DiagonalLength * DataResolution;
  const float cell_area = this->cell_area();
  const std::vector<int>& contributing = FlowInfo.get_NContributingNodes();
  // Each node's own step to its receiver, with its own drainage area.
  auto fill_upwards = [&](const QelIndexChannel& channel, std::vector<float>& chi) {
    // The last element must be set by the caller; the loop starts one above it and works upstream,
    // because each chi builds on the one below. With 0 at the end and steps of 0.4 and then 0.3
    // going up, the values are 0.7, 0.4 and 0. A link of one node keeps its starting value.
    for (int i = static_cast<int>(chi.size()) - 2; i >= 0; --i)
    {
      int node = 0, row = 0, col = 0;
      channel.get_node_row_col_in_channel(i, node, row, col);
      // Code 2 marks a diagonal step; any other code is taken as one cell width.
      const float dx = FlowInfo.retrieve_flow_length_code_of_cell(row, col) == 2 ? diagonal_step : DataResolution;
      chi[i] = qel_chi_step_own_area(dx, static_cast<float>(contributing[node]) * cell_area, m_over_n, A_0) + chi[i + 1];
    }
  };

  std::vector<std::vector<float>> chi(IndexChannelVector.size());
  // The outlet link is done on its own, since it has no receiver link in the tree. The zero in its
  // last element is the base from which all chi is measured.
  chi[0].assign(static_cast<std::size_t>(IndexChannelVector[0].get_n_nodes_in_channel()), 0.0f);
  fill_upwards(IndexChannelVector[0], chi[0]);
  // Every junction stands after its receiver in the list, so the receiver's
  // link is done first; its position in the list is its offset in the
  // network's junction stack from the outlet.
  const std::vector<int>& stack_index = ChannelNetwork.get_SVectorIndex();
  // Taken from the first junction of the list, the outlet, whose link is number 0.
  const int outlet_position = stack_index[UpslopeJunctions[0]];
  for (std::size_t k = 1; k < IndexChannelVector.size(); ++k)
  {
    const int receiver = ChannelNetwork.get_Receiver_of_Junction(UpslopeJunctions[k]);
    // With the outlet at stack position 40 and the receiver at 42, the receiver's link is number
    // 2. This works as long as the list keeps the order of the stack without gaps.
    const int link = stack_index[receiver] - outlet_position;
    // Below zero the receiver stands before the outlet in the stack; at k or above its link has
    // not been computed yet. Either way there would be no chi to start from.
    if (link < 0 || link >= static_cast<int>(k))
      qel_fatal("Tried QelJunctionNetwork::map_junction_to_upslope_junction_list  junction number is not within "
                "the list of upslope junctions");
    chi[k].assign(static_cast<std::size_t>(IndexChannelVector[k].get_n_nodes_in_channel()), 0.0f);
    // The last node of a link is the first node of its receiver's link, so both must carry the
    // same chi.
    chi[k].back() = chi[link].front();
    qel_notice_stream() << "the downstream chi is " << chi[k].back() << std::endl;
    fill_upwards(IndexChannelVector[k], chi[k]);
  }
  return chi;
}

// Writes one line of chi and elevation per node, without channel numbers or a header. A junction
// node that ends one link and begins the next therefore appears more than once.
void QelIndexChannelTree::print_chi_vs_elevation_from_channel_tree(const QelRaster& Elevation,
                                                                   const QelFlowInfo& FlowInfo,
                                                                   const QelJunctionNetwork& ChannelNetwork,
                                                                   float m_over_n, float A_0,
                                                                   std::string file_name) const
{
  if (OrganizationSwitch != 0)
    qel_fatal("QelIndexChannelTree you can't run QelIndexChannelTree::print_chi_vs_elevation_from_channel_tree "
              "with this channel organization");
  const std::vector<std::vector<float>> chi = calculate_chi_from_channel_tree(FlowInfo, ChannelNetwork, m_over_n, A_0);
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  for (std::size_t k = 0; k < IndexChannelVector.size(); ++k)
    for (int i = 0; i < IndexChannelVector[k].get_n_nodes_in_channel(); ++i)
    {
      int row = 0, col = 0;
      // Position i in the node list matches chi[k][i], since the chi vectors were sized from the
      // same channels.
      FlowInfo.retrieve_current_row_and_col(IndexChannelVector[k].get_NodeSequence()[i], row, col);
      out << real(chi[k][i], ReportDigits) << ' ' << real(Elevation.get_data_element(row, col), ReportDigits)
          << '\n';
    }
  file.commit();
}

// ---------------------------------------------------------------------------
// m/n searches
// ---------------------------------------------------------------------------

float QelIndexChannelTree::fit_m_over_n_mainstem(std::vector<float>& m_over_n_values,
                                                 std::vector<float>& r_squared_values, float A_0,
                                                 const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                                 float start_movern, float delta_movern, int n_movern) const
{
  std::vector<float> tested, r_squared;
  // Both start at zero and the comparison below is strict, so 0 is returned when no tested value
  // gives a positive R^2 or when n_movern is below 1.
  float best_movern = 0.0f;
  float best_r_squared = 0.0f;
  if (n_movern >= 1 && IndexChannelVector.empty())
    qel_fatal("\nFATAL ERROR: QelIndexChannelTree::fit_m_over_n_mainstem needs a tree with a main stem.");
  std::vector<float> residuals;
  for (int i = 0; i < n_movern; ++i)
  {
    // Computed from the index instead of by repeated addition, so rounding does not build up. A
    // start of 0.1, a step of 0.05 and three values give 0.1, 0.15 and 0.2.
    const float movern = static_cast<float>(i) * delta_movern + start_movern;
    QelChannel main_stem;
    // Only channel 0 is used, with its chi measured from zero at its lower end.
    main_stem.create_QelC(0.0f, movern, A_0, IndexChannelVector[0], FlowInfo, Elevation);
    const std::vector<float> fit = simple_linear_regression(main_stem.get_Chi(), main_stem.get_Elevation(), residuals);
    // A degenerate profile gives no R^2 and cannot win.
    const float this_r_squared = fit.size() >= 3 ? fit[2] : static_cast<float>(NoDataValue);
    // Each tested value is recorded together with its R^2, also one without a usable fit, so the
    // two output vectors stay parallel.
    tested.push_back(movern);
    r_squared.push_back(this_r_squared);
    // On a tie the value tested first is kept.
    if (this_r_squared > best_r_squared)
    {
      best_r_squared = this_r_squared;
      best_movern = movern;
    }
  }
  // The caller's vectors are replaced, not extended; whatever they held before is gone.
  m_over_n_values.swap(tested);
  r_squared_values.swap(r_squared);
  return best_movern;
}

namespace
{
// One channel's most likely segments at one m/n.
struct SegmentFit
{
    std::vector<float> b, m, r2, dw, chi, elevation, fitted;
    std::vector<int> nodes, lengths;
    float likelihood = 0, aic = 0, aicc = 0;
    int n_segments = 0, n_points = 0;
    bool exists = false;
};

// Packs the many output arguments of the segment search into one record, so that a fit can be
// copied and compared as a whole. The profile is taken by non-const reference and belongs to the
// caller.
SegmentFit fit_segments(QelChannel& profile, int minimum_segment_length, float sigma, int target_nodes)
{
  SegmentFit fit;
  profile.find_most_likeley_segments(minimum_segment_length, sigma, target_nodes, fit.b, fit.m, fit.r2, fit.dw,
                                     fit.chi, fit.elevation, fit.fitted, fit.nodes, fit.lengths, fit.likelihood,
                                     fit.n_segments, fit.n_points, fit.aic, fit.aicc);
  // Tells a stored fit from a default record, which is how search_for_best_fit_m_over_n knows that
  // a channel never got a best fit.
  fit.exists = true;
  return fit;
}

// The natural logarithm of a fit's likelihood, from its residuals: the
// likelihood is the product of exp(-r^2 / (2 sigma^2)) over the retained
// points, which underflows a float long before its logarithm is large.
double log_likelihood(const SegmentFit& fit, float sigma)
{
  double sum = 0;
  // The shorter length limits the sum, so vectors of unequal size are not read past their end. No
  // points give a logarithm of zero, which is a likelihood of one.
  const std::size_t n = std::min(fit.fitted.size(), fit.elevation.size());
  for (std::size_t k = 0; k < n; ++k)
  {
    const double residual = static_cast<double>(fit.fitted[k]) - fit.elevation[k];
    sum += residual * residual;
  }
  // With residuals 1 and 2 and sigma 1 the sum is 5 and the result is -2.5. Sigma is widened
  // first, so its square is formed in double.
  return -sum / (2.0 * static_cast<double>(sigma) * sigma);
}

// Puts the separator before each value, so the list can follow a label directly. A list shorter
// than count simply ends early.
template <typename T>
void write_list(std::ostream& out, const std::vector<T>& values, std::size_t count, const char* separator)
{
  for (std::size_t k = 0; k < count && k < values.size(); ++k)
    out << separator << qel_format_general(static_cast<double>(values[k]), ReportDigits);
}
}  // namespace

// Tests a range of m/n values on the whole tree and picks two kinds of winner: for each channel
// the value with its own lowest AICc, and for the tree the value with the lowest AICc over all
// channels. The tree's value is returned; the file records both. Needs a tree with a main stem,
// since the profiles are computed through retrieve_QelChannels_from_tree.
float QelIndexChannelTree::search_for_best_fit_m_over_n(float A_0, int n_movern, float delta_movern,
                                                        float start_movern, int minimum_segment_length, float sigma,
                                                        int target_nodes, const QelFlowInfo& FlowInfo,
                                                        const QelRaster& Elevation, std::string file_name) const
{
  const std::size_t n_channels = IndexChannelVector.size();
  // The starting value is also a ceiling: a channel whose AICc never falls below 9999 keeps m/n 0
  // and an empty fit.
  std::vector<float> best_aicc(n_channels, 9999.0f);
  std::vector<float> best_movern(n_channels, 0.0f);
  std::vector<SegmentFit> best_fits(n_channels);
  std::vector<float> movern_values;
  std::vector<float> cumulative_aicc;
  const float nodata = static_cast<float>(NoDataValue);

  for (int i = 0; i < n_movern; ++i)
  {
    const float movern = static_cast<float>(i) * delta_movern + start_movern;
    // The profiles are rebuilt for each m/n because chi depends on it, and through the joins the
    // chi of a tributary depends on the main stem as well.
    std::vector<QelChannel> profiles = retrieve_QelChannels_from_tree(movern, A_0, FlowInfo, Elevation);
    int total_segments = 0, total_points = 0;
    double total_log_likelihood = 0;
    for (std::size_t c = 0; c < n_channels; ++c)
    {
      SegmentFit fit = fit_segments(profiles[c], minimum_segment_length, sigma, target_nodes);
      // The tree counts as one model: segments, points and logarithms of likelihood are summed
      // over the channels before the criterion is formed.
      total_segments += fit.n_segments;
      total_points += fit.n_points;
      total_log_likelihood += log_likelihood(fit, sigma);
      // Each channel chooses for itself, so neighbouring channels may end up with different m/n.
      // An AICc that is not a number fails the comparison and is passed over.
      if (best_aicc[c] > fit.aicc)
      {
        best_aicc[c] = fit.aicc;
        best_movern[c] = movern;
        best_fits[c] = fit;
      }
    }
    // 4K - 2 ln L + 2K(K+1)/(N-K-1); without points to spare the correction
    // is undefined and the m/n takes no part in the choice.
    float aicc = 0.0f;
    if (n_channels > 0)
    {
      // Five points fitted with four segments leave 0, which would be a division by zero below;
      // twenty points leave 15.
      const int spare = total_points - total_segments - 1;
      if (spare > 0)
      {
        const float K = static_cast<float>(total_segments);
        const float correction = 2.0f * K * (K + 1.0f) / static_cast<float>(spare);
        aicc = static_cast<float>(4.0 * total_segments - 2.0 * total_log_likelihood) + correction;
      }
      else
      {
        // Marks the value as unusable but still stores it, so that cumulative_aicc keeps one entry
        // for each entry of movern_values.
        aicc = nodata;
      }
    }
    movern_values.push_back(movern);
    cumulative_aicc.push_back(aicc);
  }

  // Stays the answer if no tested value gives a usable sum below 9999, and also if nothing was
  // tested at all.
  float best_cumulative_movern = start_movern;
  float smallest = 9999.0f;
  // Skips marked and non-finite sums. The comparison is strict, so among equal sums the m/n tested
  // first wins.
  for (std::size_t i = 0; i < cumulative_aicc.size(); ++i)
    if (cumulative_aicc[i] != nodata && std::isfinite(cumulative_aicc[i]) && cumulative_aicc[i] < smallest)
    {
      smallest = cumulative_aicc[i];
      best_cumulative_movern = movern_values[i];
    }

  // Fitted again because the loop kept only each channel's own best, which may belong to another
  // m/n than the one chosen for the tree.
  std::vector<QelChannel> profiles = retrieve_QelChannels_from_tree(best_cumulative_movern, A_0, FlowInfo, Elevation);
  std::vector<SegmentFit> cumulative_fits;
  for (std::size_t c = 0; c < n_channels; ++c)
    cumulative_fits.push_back(fit_segments(profiles[c], minimum_segment_length, sigma, target_nodes));

  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << "N_channels: " << n_channels << '\n';
  out << "m_over_n_for_channels ";
  // One value per channel, in channel order, each being that channel's own choice; the two lists
  // after it are in the order of testing.
  write_list(out, best_movern, n_channels, "  ");
  out << '\n' << "m_over_n_values ";
  write_list(out, movern_values, movern_values.size(), " ");
  out << '\n' << "cumulative_AICc: ";
  write_list(out, cumulative_aicc, cumulative_aicc.size(), " ");
  out << '\n';
  qel_notice_stream() << "The_best_fit_cumulative_m_over_n_is: " << best_cumulative_movern << std::endl;
  for (std::size_t c = 0; c < n_channels; ++c)
  {
    const SegmentFit& fit = cumulative_fits[c];
    // The number of lengths sets the size of all five lists, so their entries line up segment by
    // segment.
    const std::size_t n_segments = fit.lengths.size();
    out << "Channel " << c << " segment_length";
    write_list(out, fit.lengths, n_segments, " ");
    out << '\n' << "Channel " << c << " segment_gradient";
    write_list(out, fit.m, n_segments, " ");
    out << '\n' << "Channel " << c << " segment_intercept";
    write_list(out, fit.b, n_segments, " ");
    out << '\n' << "Channel " << c << " segment_DW_stat";
    write_list(out, fit.dw, n_segments, " ");
    out << '\n' << "Channel " << c << " segment_r2";
    write_list(out, fit.r2, n_segments, " ");
    out << '\n';
  }
  // These point lines come from best_fits, each channel at its own m/n, whereas the segment lines
  // above describe the fits at the common m/n. The two blocks therefore need not agree for a
  // channel.
  for (std::size_t j = 0; j < n_channels; ++j)
  {
    const SegmentFit& fit = best_fits[j];
    // Without a best fit the channel has no point lines, so channel numbers may be missing in this
    // part of the file.
    if (!fit.exists)
      continue;
    // The three vectors are read side by side, so the shortest one sets how many points are
    // written.
    const std::size_t n_points = std::min({fit.chi.size(), fit.elevation.size(), fit.fitted.size()});
    for (std::size_t k = 0; k < n_points; ++k)
      out << j << ' ' << real(fit.chi[k], ReportDigits) << ' ' << real(fit.elevation[k], ReportDigits) << ' '
          << real(fit.fitted[k], ReportDigits) << '\n';
  }
  file.commit();
  return best_cumulative_movern;
}
