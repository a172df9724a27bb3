// The chi data tables: the per-node store written as comma-separated tables
// (chi data maps, segmented channel steepness, keys, chi rasters, segmented
// gradient, receiving channels). Every table goes through the checked,
// atomic writer; latitude and longitude of cell centres carry 9 significant
// digits, per-node values 5, and NaN or infinity is written as NoDataValue.
#include "chi/QelChiTools.hpp"

#include <iostream>

#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"

using qelchi::number;

using qelchi::begin_node_table;

// ===========================================================================
// Chi data maps
// ===========================================================================

QelChiTools::NodeColumns QelChiTools::node_columns()
{
  NodeColumns columns;
  columns.chi = ChiMap.values_at(NodeSequence);
  columns.elevation = ElevationMap.values_at(NodeSequence);
  columns.flow_distance = FlowDistanceMap.values_at(NodeSequence);
  columns.drainage_area = DrainageAreaMap.values_at(NodeSequence);
  columns.source_key = SourceKeysMap.values_at(NodeSequence);
  columns.basin_key = BaselevelKeysMap.values_at(NodeSequence);
  return columns;
}

std::string QelChiTools::NodeColumns::values_text(std::size_t i, int ndv) const
{
  return number(chi[i], 5, ndv) + "," + number(elevation[i], 5, ndv) + "," + number(flow_distance[i], 5, ndv) + "," +
         number(drainage_area[i], 5, ndv);
}

void QelChiTools::write_chi_data_rows(QelFlowInfo& flow, const std::string& file, bool with_node_index,
                                      const int* only_basin_key)
{
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  const std::string header = with_node_index
                                 ? "latitude,longitude,NI,chi,elevation,flow_distance,drainage_area,source_key,basin_key"
                                 : "latitude,longitude,chi,elevation,flow_distance,drainage_area,source_key,basin_key";
  if (begin_node_table(out, header, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
    const NodeColumns columns = node_columns();
    for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    {
      if (only_basin_key && columns.basin_key[i] != *only_basin_key)
        continue;
      const int node = NodeSequence[i];
      out << cells.fields_of_node(flow, node) << ",";
      if (with_node_index)
        out << node << ",";
      out << columns.values_text(i, NoDataValue) << "," << columns.source_key[i]
          << "," << columns.basin_key[i] << "\n";
    }
  }
  output.commit();
}

void QelChiTools::print_chi_data_map_to_csv(QelFlowInfo& flow, std::string file)
{
  write_chi_data_rows(flow, file, false, nullptr);
}

void QelChiTools::print_chi_data_map_to_csv_with_ni(QelFlowInfo& flow, std::string file)
{
  write_chi_data_rows(flow, file, true, nullptr);
}

void QelChiTools::print_chi_data_map_to_csv_for_single_basin(QelFlowInfo& flow, std::string file, int basin_key)
{
  write_chi_data_rows(flow, file, false, &basin_key);
}

void QelChiTools::print_chi_data_map_to_csv_with_junction_information(QelFlowInfo& flow,
                                                                      QelJunctionNetwork& network, std::string file)
{
  // The junction of the link each channel node lies on, and its order.
  std::vector<int> channel_nodes, junctions, orders;
  network.GetChannelNodesAndJunctions(flow, channel_nodes, junctions, orders);
  QelNodeMap<int> junction_of_node, order_of_node;
  junction_of_node.assign(channel_nodes, junctions);
  order_of_node.assign(channel_nodes, orders);

  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out,
                       "latitude,longitude,NI,receiver_NI,chi,elevation,flow_distance,drainage_area,source_key,"
                       "basin_key,stream_order,receiver_junction,upstream_junction",
                       !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
    const int network_ndv = network.get_NoDataValue();
    const NodeColumns columns = node_columns();
    for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    {
      const int node = NodeSequence[i];
      int row = 0, col = 0, receiver = 0;
      flow.retrieve_current_row_and_col(node, row, col);
      flow.retrieve_receiver_information(node, receiver);
      double latitude = 0, longitude = 0;
      cells.of_cell(row, col, latitude, longitude);
      // A node on no link of the network has no order and no receiver
      // junction: the network's nodata value, not junction 0's receiver.
      const int* junction = junction_of_node.find(node);
      const int stream_order = junction ? order_of_node.get(node) : network_ndv;
      const int receiver_junction = junction ? network.get_Receiver_of_Junction(*junction) : network_ndv;
      out << number(latitude, 9, NoDataValue) << "," << number(longitude, 9, NoDataValue) << "," << node << ","
          << receiver << "," << columns.values_text(i, NoDataValue) << ","
          << columns.source_key[i] << "," << columns.basin_key[i] << "," << stream_order << "," << receiver_junction << ","
          << network.find_upstream_junction_from_channel_nodeindex(node, flow) << "\n";
    }
  }
  output.commit();
}

// ===========================================================================
// Segmented channel steepness
// ===========================================================================

namespace
{
// Which optional columns a segmented table carries: those whose maps hold
// exactly one entry per node.
struct OptionalColumns
{
    bool segmented_elevation = false;
    bool segment_number = false;

    std::string header_suffix() const
    {
      return std::string(segmented_elevation ? ",segmented_elevation" : "") +
             (segment_number ? ",segment_number" : "");
    }
};
}  // namespace

void QelChiTools::write_segmented_rows(QelFlowInfo& flow, const std::string& file, bool knickpoint_form)
{
  OptionalColumns optional{SegmentedElevationMap.size() == NodeSequence.size(),
                           SegmentNumberMap.size() == NodeSequence.size()};
  if (optional.segment_number && !knickpoint_form)
    std::cout << "I added the segment number in the csv file" << std::endl;

  QelOutputFile output(file);
  std::ostream& out = output.stream();
  const std::string header =
      knickpoint_form
          ? "latitude,longitude,chi,elevation,flow_distance,drainage_area,m_chi,b_chi,source_key,basin_key" +
                optional.header_suffix() + ",knickpoints,knickpoint_sign,segment_length"
          : "node,row,col,latitude,longitude,chi,elevation,flow_distance,drainage_area,m_chi,b_chi,source_key,"
            "basin_key" + optional.header_suffix();
  if (begin_node_table(out, header, !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
    const NodeColumns columns = node_columns();
    const std::vector<float> m_chi = MChiMap.values_at(NodeSequence);
    const std::vector<float> b_chi = BChiMap.values_at(NodeSequence);
    const std::vector<float> segmented =
        optional.segmented_elevation ? SegmentedElevationMap.values_at(NodeSequence) : std::vector<float>();
    const std::vector<int> segment =
        optional.segment_number ? SegmentNumberMap.values_at(NodeSequence) : std::vector<int>();
    std::vector<float> magnitude;
    std::vector<int> sign, length;
    if (knickpoint_form)
    {
      magnitude = KnickpointMagnitudeMap.values_at(NodeSequence);
      sign = KnickpointSignMap.values_at(NodeSequence);
      length = SegmentLengthMap.values_at(NodeSequence);
    }
    for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    {
      const int node = NodeSequence[i];
      int row = 0, col = 0;
      flow.retrieve_current_row_and_col(node, row, col);
      double latitude = 0, longitude = 0;
      cells.of_cell(row, col, latitude, longitude);
      if (!knickpoint_form)
        out << node << "," << row << "," << col << ",";
      out << number(latitude, 9, NoDataValue) << "," << number(longitude, 9, NoDataValue) << ","
          << columns.values_text(i, NoDataValue) << ","
          << number(m_chi[i], 5, NoDataValue) << "," << number(b_chi[i], 5, NoDataValue) << "," << columns.source_key[i]
          << "," << columns.basin_key[i];
      if (optional.segmented_elevation)
        out << "," << number(segmented[i], 5, NoDataValue);
      if (optional.segment_number)
        out << "," << segment[i];
      if (knickpoint_form)
        out << "," << number(magnitude[i], 5, NoDataValue) << "," << sign[i] << "," << length[i];
      out << "\n";
    }
  }
  output.commit();
}

void QelChiTools::print_data_maps_to_file_full(QelFlowInfo& flow, std::string file)
{
  write_segmented_rows(flow, file, false);
}

void QelChiTools::visit_segmented_rows(QelFlowInfo& flow, const std::function<void(const SegmentedRow&)>& visit)
{
  using qelchi::read_back;
  const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
  const NodeColumns columns = node_columns();
  const std::vector<float> m_chi = MChiMap.values_at(NodeSequence);
  const std::vector<float> b_chi = BChiMap.values_at(NodeSequence);
  auto value = [this](float v) { return static_cast<float>(read_back(v, 5, NoDataValue)); };
  for (std::size_t i = 0; i < NodeSequence.size(); ++i)
  {
    SegmentedRow row;
    row.node = NodeSequence[i];
    int grid_row = 0, grid_col = 0;
    flow.retrieve_current_row_and_col(row.node, grid_row, grid_col);
    cells.of_cell(grid_row, grid_col, row.latitude, row.longitude);
    row.latitude = read_back(row.latitude, 9, NoDataValue);
    row.longitude = read_back(row.longitude, 9, NoDataValue);
    row.chi = value(columns.chi[i]);
    row.elevation = value(columns.elevation[i]);
    row.flow_distance = value(columns.flow_distance[i]);
    row.drainage_area = value(columns.drainage_area[i]);
    row.m_chi = value(m_chi[i]);
    row.b_chi = value(b_chi[i]);
    row.source_key = columns.source_key[i];
    row.basin_key = columns.basin_key[i];
    visit(row);
  }
}

void QelChiTools::print_data_maps_to_file_full_knickpoints(QelFlowInfo& flow, std::string file)
{
  write_segmented_rows(flow, file, true);
}

void QelChiTools::print_data_maps_to_file_basic(QelFlowInfo& flow, std::string file)
{
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out, "latitude,longitude,m_chi,b_chi", !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
    const std::vector<float> m_chi = MChiMap.values_at(NodeSequence);
    const std::vector<float> b_chi = BChiMap.values_at(NodeSequence);
    for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    {
      out << cells.fields_of_node(flow, NodeSequence[i]) << ","
          << number(m_chi[i], 6, NoDataValue) << "," << number(b_chi[i], 6, NoDataValue) << "\n";
    }
  }
  output.commit();
}

// ===========================================================================
// Key tables
// ===========================================================================

void QelChiTools::print_source_keys(QelFlowInfo& flow, std::string file)
{
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << "latitude,longitude,source_node,source_key\n";
  const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
  for (const auto& entry : SourceNodeKeyMap)
  {
    out << cells.fields_of_node(flow, entry.first) << "," << entry.first
        << "," << entry.second << "\n";
  }
  output.commit();
}

void QelChiTools::print_baselevel_keys(QelFlowInfo& flow, QelJunctionNetwork& network, std::string file)
{
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << "latitude,longitude,baselevel_node,baselevel_junction,baselevel_key\n";
  const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
  for (const auto& entry : BaselevelNodeKeyMap)
  {
    out << cells.fields_of_node(flow, entry.first) << "," << entry.first
        << "," << network.get_Junction_of_Node(entry.first, flow) << "," << entry.second << "\n";
  }
  output.commit();
}

// ===========================================================================
// Chi rasters as tables
// ===========================================================================

void QelChiTools::write_chi_raster_rows(const std::string& file, QelRaster& chi, QelIndexRaster* basins,
                                        int chi_digits)
{
  // The store's grid is walked; a smaller raster would be read past its end.
  auto check_covers = [this, &file](int nrows, int ncols) {
    if (nrows < NRows || ncols < NCols)
      qel_fatal("FATAL ERROR: the raster for " + file + " has " + std::to_string(nrows) + " rows and " +
                std::to_string(ncols) + " columns; the chi analysis grid has " + std::to_string(NRows) +
                " rows and " + std::to_string(NCols) + " columns.");
  };
  check_covers(chi.get_NRows(), chi.get_NCols());
  if (basins)
    check_covers(basins->get_NRows(), basins->get_NCols());

  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << (basins ? "latitude,longitude,chi,basin_junction\n" : "latitude,longitude,chi\n");
  const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
  const float chi_nodata = static_cast<float>(chi.get_NoDataValue());
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const float value = chi.get_data_element(row, col);
      if (value == chi_nodata)
        continue;
      double latitude = 0, longitude = 0;
      cells.of_cell(row, col, latitude, longitude);
      out << number(latitude, 9, NoDataValue) << "," << number(longitude, 9, NoDataValue) << ","
          << number(value, chi_digits, NoDataValue);
      if (basins)
        out << "," << basins->get_data_element(row, col);
      out << "\n";
    }
  output.commit();
}

void QelChiTools::chi_map_to_csv(QelFlowInfo& flow, std::string file, float A_0, float m_over_n, float area_threshold)
{
  QelRaster chi = flow.get_upslope_chi_from_all_baselevel_nodes(m_over_n, A_0, area_threshold);
  write_chi_raster_rows(file, chi, nullptr, 9);
}

void QelChiTools::chi_map_to_csv(QelFlowInfo&, std::string file, QelRaster& chi)
{
  write_chi_raster_rows(file, chi, nullptr, 5);
}

void QelChiTools::chi_map_to_csv(QelFlowInfo&, std::string file, QelRaster& chi, QelIndexRaster& basins)
{
  write_chi_raster_rows(file, chi, &basins, 5);
}

// ===========================================================================
// Segmented gradient and receiving channels
// ===========================================================================

void QelChiTools::print_segmented_gradient_to_csv(QelFlowInfo& flow, std::string file)
{
  std::cout << "I am now writing your segmented gradient file:" << std::endl;
  QelOutputFile output(file);
  std::ostream& out = output.stream();
  if (begin_node_table(out,
                       "Y,X,latitude,longitude,elevation,flow_distance,drainage_area,segmented_gradient,source_key,"
                       "basin_key",
                       !NodeSequence.empty()))
  {
    const qelchi::CellLatLong cells(GeoReferencingStrings, NRows, XMinimum, YMinimum, DataResolution, NoDataValue);
    for (const auto& entry : MChiMap)
    {
      const int node = entry.first;
      const qelchi::CellLatLong::Position at = cells.position_of_node(flow, node);
      out << number(at.y, 9, NoDataValue) << "," << number(at.x, 9, NoDataValue) << ","
          << number(at.latitude, 9, NoDataValue) << "," << number(at.longitude, 9, NoDataValue) << "," << number(ElevationMap[node], 5, NoDataValue) << ","
          << number(FlowDistanceMap[node], 5, NoDataValue) << "," << number(DrainageAreaMap[node], 5, NoDataValue)
          << "," << number(entry.second, 5, NoDataValue) << "," << SourceKeysMap[node] << ","
          << BaselevelKeysMap[node] << "\n";
    }
  }
  output.commit();
  std::cout << "I am done, your file is:" << std::endl << file << std::endl;
}

void QelChiTools::print_intersources_mchi_map(std::string file)
{
  // The chi of each channel's last own node, the node just above the one
  // that receives it (the channel's nodes are one run of NodeSequence).
  std::map<int, float> last_chi_of_source;
  for (int node : NodeSequence)
  {
    const int* key = SourceKeysMap.find(node);
    if (key)
      last_chi_of_source[*key] = ChiMap.get(node);
  }

  QelOutputFile output(file);
  std::ostream& out = output.stream();
  out << "source_key,receiving_source_key,m_chi,chi\n";
  for (const auto& entry : ReceivingSourceKeyMap)
  {
    const auto last_chi = last_chi_of_source.find(entry.first);
    const float chi = last_chi == last_chi_of_source.end() ? static_cast<float>(NoDataValue) : last_chi->second;
    out << entry.first << "," << entry.second << "," << number(ReceivingMChiMap[entry.first], 5, NoDataValue) << ","
        << number(chi, 5, NoDataValue) << "\n";
  }
  output.commit();
}
