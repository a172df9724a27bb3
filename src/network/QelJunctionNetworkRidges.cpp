// The divides of the channel network: ridge cells where basins of one order
// touch, hilltops as the ridge cells of low slope, and the boundary nodes of
// the basin above every junction's link.
#include "network/QelJunctionNetwork.hpp"

#include <memory>

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"

// ---------------------------------------------------------------------------
// Ridges between basins of one order
// ---------------------------------------------------------------------------

namespace
{
// Whether a labelled cell has a neighbour inside the grid with another label.
bool borders_another_basin(const TNT::Array2D<int>& labels, int row, int col, int nodata)
{
  const int label = labels[row][col];
  for (int d = 0; d < 8; ++d)
  {
    const int r = row + QelD8::RowOffset[d], c = col + QelD8::ColOffset[d];
    if (r < 0 || c < 0 || r >= labels.dim1() || c >= labels.dim2())
      continue;
    if (labels[r][c] != nodata && labels[r][c] != label)
      return true;
  }
  return false;
}
}  // namespace

QelRaster QelJunctionNetwork::ExtractRidges(const QelFlowInfo& FlowInfo) const
{
  const int highest_order = get_maximum_stream_order();
  TNT::Array2D<float> ridges(NRows, NCols, static_cast<float>(NoDataValue));
  for (int order = 1; order <= highest_order; ++order)
  {
    const TNT::Array2D<int> labels = ExtractBasinsOrder(order, FlowInfo).get_RasterData_shared();
    for (int row = 0; row < NRows; ++row)
      for (int col = 0; col < NCols; ++col)
        if (labels[row][col] != NoDataValue && borders_another_basin(labels, row, col, NoDataValue))
          ridges[row][col] = 1.0f;
  }
  return float_raster_of(ridges);
}

QelRaster QelJunctionNetwork::ExtractRidges(const QelFlowInfo& FlowInfo, int& min_order, int& max_order) const
{
  const int highest_order = get_maximum_stream_order();
  if (max_order < min_order)
  {
    min_order = 1;
    qel_warning_stream() << "\tmin_order larger than max_order, min_order set to 1" << std::endl;
  }
  int last_order = max_order;
  if (max_order > highest_order)
  {
    qel_warning_stream() << "\tmax_order exceeds stream orders found in dem, max_order set to " << highest_order
                         << std::endl;
    last_order = highest_order;
  }
  // Later (higher) orders overwrite, so a cell ends with its highest ridge order.
  TNT::Array2D<float> ridges(NRows, NCols, static_cast<float>(NoDataValue));
  for (int order = min_order; order <= last_order; ++order)
  {
    const TNT::Array2D<int> labels = ExtractBasinsOrder(order, FlowInfo).get_RasterData_shared();
    for (int row = 0; row < NRows; ++row)
      for (int col = 0; col < NCols; ++col)
        if (labels[row][col] != NoDataValue && borders_another_basin(labels, row, col, NoDataValue))
          ridges[row][col] = static_cast<float>(order);
  }
  return float_raster_of(ridges);
}

QelRaster QelJunctionNetwork::ExtractHilltops(const QelRaster& Ridges, const QelRaster& Slope, float max_slope) const
{
  // A cell whose slope is unknown is no hilltop: its nodata value would
  // otherwise pass for the gentlest slope of all.
  TNT::Array2D<float> hilltops(NRows, NCols, static_cast<float>(NoDataValue));
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!Slope.is_nodata(row, col) && Slope.get_data_element(row, col) < max_slope)
        hilltops[row][col] = Ridges.get_data_element(row, col);
  return float_raster_of(hilltops);
}

// ---------------------------------------------------------------------------
// Ridge nodes of every junction's basin
// ---------------------------------------------------------------------------
//
// The basin of junction J is the upslope area of the node P_J just above its
// receiver junction on its link. A node u lies in the basins of exactly the
// junctions on one receiver chain: the innermost junction whose P_J is on
// u's flow path, then its receiver, and so on down to the base level. The
// basins grow along the chain, so if u is on the boundary of one of them
// (on the outer ring, or beside a cell outside it) it is on the boundary of
// every smaller one too. The junction that comes first in the stack among
// those whose boundary holds u is therefore the last one along the chain for
// which some neighbour of u lies outside the basin. Walking each node's
// chain only while that holds costs the summed boundary lengths, not the
// summed basin areas.

namespace
{
// Per node, the innermost junction whose basin holds it, or -1.
std::vector<int> innermost_basin_junctions(const QelFlowInfo& FlowInfo, const std::vector<int>& stack,
                                           const std::vector<int>& outlets)
{
  const int n_nodes = FlowInfo.get_NDataNodes();
  std::vector<int> owner(static_cast<std::size_t>(n_nodes), -1);
  for (std::size_t i = 0; i < stack.size(); ++i)
    owner[outlets[i]] = stack[i];
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  std::vector<int> innermost(static_cast<std::size_t>(n_nodes), -1);
  for (int p = 0; p < n_nodes; ++p)
  {
    const int node = svector[p];
    const int receiver = receivers[node];
    innermost[node] = owner[node] >= 0 ? owner[node] : (receiver != node ? innermost[receiver] : -1);
  }
  return innermost;
}
}  // namespace

std::map<int, int> QelJunctionNetwork::ExtractAllRidges(const QelFlowInfo& FlowInfo) const
{
  return ExtractAllRidges(FlowInfo, std::string());
}

std::vector<std::pair<int, int>> QelJunctionNetwork::ExtractAllRidgeNodes(const QelFlowInfo& FlowInfo) const
{
  std::vector<std::pair<int, int>> ridges = ridge_nodes_and_junctions(FlowInfo, false);
  for (auto& ridge : ridges)
    ridge.second = JunctionOrders[ridge.second];
  return ridges;
}

std::map<int, int> QelJunctionNetwork::ExtractAllRidges(const QelFlowInfo& FlowInfo, std::string file_name) const
{
  const bool with_file = !file_name.empty();
  // Opened before the work, so that an unwritable name stops the run at once.
  std::unique_ptr<QelOutputFile> file;
  if (with_file)
    file.reset(new QelOutputFile(file_name));
  const std::vector<std::pair<int, int>> ridge_junctions = ridge_nodes_and_junctions(FlowInfo, with_file);
  std::map<int, int> ridge_orders;
  for (const auto& ridge : ridge_junctions)
    ridge_orders.emplace_hint(ridge_orders.end(), ridge.first, JunctionOrders[ridge.second]);

  if (with_file)
  {
    const int digits = 8;
    const std::vector<int>& contributing = FlowInfo.get_NContributingNodes();
    const std::vector<int>& node_row = FlowInfo.get_NodeRow();
    const std::vector<int>& node_col = FlowInfo.get_NodeCol();
    struct Ridge
    {
        int node, row, col, junction;
        double latitude, longitude;
    };
    typedef const Ridge& R;
    const QelTableSchema<Ridge> schema{
        {"latitude", [](std::ostream& out, R r) { out << qel_format_general(r.latitude, digits); }},
        {"longitude", [](std::ostream& out, R r) { out << qel_format_general(r.longitude, digits); }},
        {"row", [](std::ostream& out, R r) { out << r.row; }},
        {"col", [](std::ostream& out, R r) { out << r.col; }},
        {"junction", [](std::ostream& out, R r) { out << r.junction; }},
        {"stream_order", [this](std::ostream& out, R r) { out << JunctionOrders[r.junction]; }},
        {"contributing_pixels", [&](std::ostream& out, R r) { out << contributing[r.node]; }}};
    std::ostream& out = file->stream();
    schema.write_header(out);
    QelCoordinateConverterLLandUTM converter;
    for (const auto& entry : ridge_junctions)
    {
      const int node = entry.first;
      Ridge ridge{node, node_row[node], node_col[node], entry.second, 0, 0};
      get_lat_and_long_locations(ridge.row, ridge.col, ridge.latitude, ridge.longitude, converter);
      schema.write_row(out, ridge);
    }
    file->commit();
  }
  return ridge_orders;
}

std::vector<std::pair<int, int>> QelJunctionNetwork::ridge_nodes_and_junctions(const QelFlowInfo& FlowInfo,
                                                                              bool with_file) const
{
  const std::vector<int> outlets = get_node_list_of_penultimate_node_from_junction_list(SVector, FlowInfo);
  const std::vector<int> junction_nodes = get_node_list_from_junction_list(SVector);
  if (outlets.size() != junction_nodes.size())
    qel_warning_stream()
        << "Warning QelJunctionNetwork::ExtractAllRidges you have different sizes of junction nodes and "
           "penultamite nodes"
        << std::endl;
  else
    for (std::size_t i = 0; i < outlets.size(); ++i)
      if (outlets[i] == junction_nodes[i])
        qel_warning_stream() << "Warning, junction node " << i
                             << " is at the same place as the penultimate node and this will likeley cause an error"
                             << std::endl;

  const std::vector<int>& contributing = FlowInfo.get_NContributingNodes();
  for (int i = static_cast<int>(SVector.size()) - 1; i >= 0; --i)
  {
    if (with_file)
    {
      qel_notice_stream() << "O: " << JunctionOrders[SVector[i]] << std::endl;
    }
    else
    {
      qel_progress_stream() << "\t I have: " << i << " junctions left to do\r";
      qel_notice_stream() << "Number of upslope nodes: " << contributing[outlets[i]] << std::endl;
    }
  }

  const std::vector<int> innermost = innermost_basin_junctions(FlowInfo, SVector, outlets);
  const std::vector<int>& node_row = FlowInfo.get_NodeRow();
  const std::vector<int>& node_col = FlowInfo.get_NodeCol();
  auto has_neighbour_outside = [&](int row, int col, int junction) {
    if (row == 0 || col == 0 || row == NRows - 1 || col == NCols - 1)
      return true;
    for (int d = 0; d < 8; ++d)
    {
      const int r = row + QelD8::RowOffset[d], c = col + QelD8::ColOffset[d];
      if (!FlowInfo.is_node_cell(r, c))
        return true;
      const int neighbour_junction = innermost[FlowInfo.retrieve_node_from_row_and_column(r, c)];
      if (neighbour_junction < 0 || !is_junction_upstream(junction, neighbour_junction))
        return true;
    }
    return false;
  };

  std::vector<std::pair<int, int>> ridge_junctions;
  for (int node = 0; node < FlowInfo.get_NDataNodes(); ++node)
  {
    int junction = innermost[node];
    int ridge_junction = -1;
    while (junction >= 0 && has_neighbour_outside(node_row[node], node_col[node], junction))
    {
      ridge_junction = junction;
      if (Receivers[junction] == junction)
        break;
      junction = Receivers[junction];
    }
    if (ridge_junction >= 0)
      ridge_junctions.emplace_back(node, ridge_junction);
  }
  return ridge_junctions;
}

std::vector<std::pair<int, int>> QelJunctionNetwork::filter_nodes_by_distance_to_channel(
    const std::vector<std::pair<int, int>>& nodes, float distance, const QelFlowInfo& FlowInfo,
    int threshold_order) const
{
  const std::vector<int> nearest = nearest_downslope_channel_nodes(threshold_order, FlowInfo);
  std::vector<std::pair<int, int>> kept;
  for (const auto& entry : nodes)
  {
    const int node = entry.first;
    if (node < 0 || node >= FlowInfo.get_NDataNodes())
    {
      qel_warning_stream() << "Warning, " << node << " is not a node of the flow routing; skipping it." << std::endl;
      continue;
    }
    if (FlowInfo.get_Euclidian_distance(node, nearest[node]) > distance)
      kept.push_back(entry);
  }
  return kept;
}

std::map<int, int> QelJunctionNetwork::filter_nodes_by_distance_to_channel(std::map<int, int> nodes, float distance,
                                                                           const QelFlowInfo& FlowInfo,
                                                                           const QelRaster&,
                                                                           int threshold_order) const
{
  const std::vector<std::pair<int, int>> kept =
      filter_nodes_by_distance_to_channel({nodes.begin(), nodes.end()}, distance, FlowInfo, threshold_order);
  return std::map<int, int>(kept.begin(), kept.end());
}
