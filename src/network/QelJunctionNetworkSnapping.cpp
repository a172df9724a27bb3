// User points (map coordinates, latitude/longitude, tables of basin outlets)
// moved onto nodes of the channel network and into junctions.
//
// Every point-to-cell lookup goes through the flow routing's one rule
// (QelFlowInfo::get_node_index_of_coordinate_point), so a point falls in the
// cell that holds it.
#include "network/QelJunctionNetwork.hpp"

#include <algorithm>

#include "toolbox/QelFatal.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
void warn_point_outside(float x, float y)
{
  // Eight significant digits print a 7-digit northing in full; 5123456 would come out as
  // 5.12346e+06 at the stream default of six.
  qel_warning_stream().digits(8) << "WARNING QelJunctionNetwork::snap_point_locations_to_channels." << std::endl
                                 << "This point at location: " << x << " " << y << std::endl
                                 << "does not seem to be in the raster, or is in a NoData region." << std::endl;
}

void warn_no_channel_nearby()
{
  qel_warning_stream() << std::endl
                       << "+++" << std::endl
                       << "WARNING QelJunctionNetwork::snap_point_locations_to_channels." << std::endl
                       << "This node is in the DEM but I have not found a nearby channel." << std::endl
                       << "+++" << std::endl
                       << std::endl;
}

// A point that lies in the raster on a node with a flow direction.
bool is_usable_point(float x, float y, const QelFlowInfo& FlowInfo)
{
  // The raster test comes first, so the node lookup runs only for points within the grid.
  if (!FlowInfo.check_if_point_is_in_raster(x, y))
    return false;
  const int node = FlowInfo.get_node_index_of_coordinate_point(x, y);
  // A point can be inside the grid and still lie on a cell that carries no node.
  if (node == FlowInfo.get_NoDataValue())
    return false;
  return FlowInfo.retrieve_flow_direction_of_cell(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node)) !=
         FlowInfo.get_NoDataValue();
}

// The channel node `lookup` finds for a point, or `ndv`, after a warning,
// when the point is off the flow routing or no channel is found.
template <class Lookup>
int channel_node_of_point(float x, float y, const QelFlowInfo& FlowInfo, int ndv, Lookup lookup)
{
  // `ndv` must be the value `lookup` returns for "none", because the test below compares against
  // it. The lookup runs only for usable points, so each dropped point gets one warning: outside
  // the routing, or no channel found.
  if (!is_usable_point(x, y, FlowInfo))
  {
    warn_point_outside(x, y);
    return ndv;
  }
  const int node = lookup(x, y);
  // The window search can end here. find_nearest_downslope_channel does not for a point on a node,
  // since it falls back to the base-level node instead of returning nodata.
  if (node == ndv)
    warn_no_channel_nearby();
  return node;
}

// A latitude and longitude in the raster's UTM zone; false, with a warning,
// when the raster has none (its zone reads as `ndv`).
bool utm_of_lat_long(double latitude, double longitude, const QelFlowInfo& FlowInfo, int ndv,
                     QelCoordinateConverterLLandUTM& Converter, double& easting, double& northing)
{
  int zone = 0;
  bool is_north = false;
  FlowInfo.get_UTM_information(zone, is_north);
  // Tested before the conversion, which would otherwise be forced into a zone that does not exist.
  if (zone == ndv)
  {
    qel_warning_stream() << "Warning, the raster has no UTM zone; I cannot place a latitude and longitude on it."
                         << std::endl;
    return false;
  }
  // The zone is forced to the raster's own, so a point just across a zone border still gets
  // coordinates on the raster's axes. Northing is passed before easting here, the reverse of this
  // function's parameters; both are doubles, so a swap would compile unnoticed.
  Converter.LLtoUTM_ForceZone(22, latitude, longitude, northing, easting, zone);
  return true;
}

// The callers loop over the length of x and read y with the same index, so a shorter y would be
// read past its end.
void check_same_length(std::size_t a, std::size_t b, const std::string& operation)
{
  if (a != b)
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::" + operation +
              " needs as many y coordinates as x coordinates; the lists do not match.");
}
}  // namespace

// Takes the node under the point and follows the flow path to the first junction below it. A point
// on no node gives NoDataValue and a warning. The point need not be on a channel, and no stream
// order is asked for.
int QelJunctionNetwork::get_receiver_junction_for_specified_coordinates(float x, float y,
                                                                        const QelFlowInfo& FlowInfo) const
{
  const int start = FlowInfo.get_node_index_of_coordinate_point(x, y);
  if (start == NoDataValue)
  {
    qel_warning_stream() << "Warning, the point " << x << " " << y << " is not on a node of the flow routing."
                         << std::endl;
    return NoDataValue;
  }
  // The start node itself is not tested: a point on a junction gives the
  // next junction downstream.
  return first_junction_below(start, FlowInfo);
}

// Converts the position to the raster's UTM zone and hands it to the map-coordinate lookup.
// NoDataValue comes back when the raster has no zone or the point is on no node.
int QelJunctionNetwork::get_junction_of_nearest_channel_from_lat_long(double latitude, double longitude,
                                                                      const QelFlowInfo& FlowInfo,
                                                                      QelCoordinateConverterLLandUTM Converter) const
{
  double northing = 0, easting = 0;
  if (!utm_of_lat_long(latitude, longitude, FlowInfo, NoDataValue, Converter, easting, northing))
    return NoDataValue;
  // The cast to float rounds the position: between 4194304 and 8388608 a float moves in steps of
  // 0.5, so a northing of 5123456.3 becomes 5123456.5. A point that close to a cell edge can fall
  // in the next cell.
  return get_receiver_junction_for_specified_coordinates(static_cast<float>(easting), static_cast<float>(northing),
                                                         FlowInfo);
}

// Accepts the point's own node if its order reaches the threshold. Otherwise it walks down the
// flow path and searches a square window around each node, starting at the receiver. The winner is
// the highest order in the first window that holds a channel, not the closest cell, so the result
// may lie off the flow path.
int QelJunctionNetwork::get_nodeindex_of_nearest_channel_for_specified_coordinates(float x, float y,
                                                                                   int search_radius_nodes,
                                                                                   int threshold_stream_order,
                                                                                   const QelFlowInfo& FlowInfo) const
{
  const int start = FlowInfo.get_node_index_of_coordinate_point(x, y);
  if (start == NoDataValue)
    return NoDataValue;
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  qel_notice_stream() << "Current node: " << start << std::endl
                      << "line 5937" << std::endl
                      << "CurrentNode: " << start << " ReceiverNode: " << receivers[start] << std::endl;
  if (StreamOrderArray[FlowInfo.row_of_node(start)][FlowInfo.col_of_node(start)] >= threshold_stream_order)
    return start;
  // A start that is its own receiver has nothing below it, so the search gives up without looking
  // at a window around it.
  if (receivers[start] == start)
    return NoDataValue;

  // The window search starts one step below the point, at its receiver, and
  // moves down the flow path until a window holds a channel of the order.
  int current = receivers[start];
  // A window wider than the grid holds nothing more, and row + radius stays
  // an int.
  search_radius_nodes = std::min(search_radius_nodes, std::max(NRows, NCols));
  // A path visits each node at most once, so more steps than nodes could only mean receivers that
  // form a loop; the limit makes the walk end even then.
  const long max_steps = FlowInfo.get_NDataNodes();
  for (long step = 0; step <= max_steps; ++step)
  {
    const int row = FlowInfo.row_of_node(current);
    const int col = FlowInfo.col_of_node(current);
    int best_order = NoDataValue;
    int best_row = 0, best_col = 0;
    bool found = false;
    // The window is clipped to the grid: radius 1 at row 0 scans rows 0 and 1. Radius 0 tests only
    // the current cell, and a negative radius leaves the window empty, so nothing is found.
    for (int r = std::max(0, row - search_radius_nodes); r <= std::min(NRows - 1, row + search_radius_nodes); ++r)
      for (int c = std::max(0, col - search_radius_nodes); c <= std::min(NCols - 1, col + search_radius_nodes); ++c)
      {
        const int order = StreamOrderArray[r][c];
        // Nodata is tested apart from the order, so a threshold at or below the nodata value still
        // cannot match a cell off the network.
        if (order == NoDataValue || order < threshold_stream_order)
          continue;
        // The strict comparison keeps the first cell on a tie, in row then column order: orders 2,
        // 3, 3 give the first 3.
        if (!found || order > best_order)
        {
          found = true;
          best_order = order;
          best_row = r;
          best_col = c;
        }
      }
    if (found)
      return FlowInfo.retrieve_node_from_row_and_column(best_row, best_col);
    // Tested after the window, so the surroundings of the base-level node are searched too before
    // the walk ends.
    if (receivers[current] == current)
      return NoDataValue;
    current = receivers[current];
  }
  return NoDataValue;
}

bool QelJunctionNetwork::is_channel_node_of_order(int node, int threshold_order, const QelFlowInfo& FlowInfo) const
{
  const int order = StreamOrderArray[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)];
  return order != NoDataValue && order >= threshold_order;
}

// For a valid node this gives a node, not nodata: the first one on the flow path of the wanted
// order, or else the base level. With path 7, 5, 2 and threshold 3, node 7 gives 5 if 5 has order
// 3; if neither 5 nor 2 reaches 3, it gives 2. Callers that need a real channel must check the
// result or use get_nodeindex_of_nearest_channel.
int QelJunctionNetwork::find_nearest_downslope_channel(int node, int threshold_stream_order,
                                                       const QelFlowInfo& FlowInfo) const
{
  // Checked first because the node indexes the receivers directly.
  FlowInfo.check_node(node);
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  auto is_channel = [&](int n) {
    const int order = StreamOrderArray[FlowInfo.row_of_node(n)][FlowInfo.col_of_node(n)];
    return order != NoDataValue && order >= threshold_stream_order;
  };
  // A base-level channel node skips this return, but the loop's first step hands back the same
  // node, as it is its own receiver.
  if (is_channel(node) && receivers[node] != node)
    return node;
  // The first channel node of the order below, or the base level that ends
  // the path, channel or not.
  int current = node;
  const long max_steps = FlowInfo.get_NDataNodes();
  for (long step = 0; step <= max_steps; ++step)
  {
    const int receiver = receivers[current];
    if (is_channel(receiver))
      return receiver;
    if (receiver == current)
      return current;
    current = receiver;
  }
  return current;
}

// Turns the base-level fallback of find_nearest_downslope_channel into NoDataValue: with threshold
// 3, a path that ends on a base level of order 2 gives no node.
int QelJunctionNetwork::get_nodeindex_of_nearest_channel(int node, int threshold_order,
                                                         const QelFlowInfo& FlowInfo) const
{
  const int reached = find_nearest_downslope_channel(node, threshold_order, FlowInfo);
  return is_channel_node_of_order(reached, threshold_order, FlowInfo) ? reached : NoDataValue;
}

// NoDataValue here means only that the point is on no node; any other answer may still be a base
// level below the threshold.
int QelJunctionNetwork::find_nearest_downslope_channel(float x, float y, int threshold_stream_order,
                                                       const QelFlowInfo& FlowInfo) const
{
  const int node = FlowInfo.get_node_index_of_coordinate_point(x, y);
  if (node == NoDataValue)
    return NoDataValue;
  return find_nearest_downslope_channel(node, threshold_stream_order, FlowInfo);
}

// Snaps the position to a channel node first, then asks for the junction upstream of that node,
// whereas get_junction_of_nearest_channel_from_lat_long goes to the junction below the point.
int QelJunctionNetwork::get_upstream_junction_from_lat_long(double latitude, double longitude,
                                                            const QelFlowInfo& FlowInfo,
                                                            QelCoordinateConverterLLandUTM Converter) const
{
  double northing = 0, easting = 0;
  if (!utm_of_lat_long(latitude, longitude, FlowInfo, NoDataValue, Converter, easting, northing))
    return NoDataValue;
  // Radius 1 and order 5 are fixed for this lookup.
  const int node = get_nodeindex_of_nearest_channel_for_specified_coordinates(
      static_cast<float>(easting), static_cast<float>(northing), 1, 5, FlowInfo);
  if (node == NoDataValue)
    return NoDataValue;
  return find_upstream_junction_from_channel_nodeindex(node, FlowInfo);
}

// The three output lists run in parallel: entry k of each belongs to input point
// valid_cosmo_points[k]. If point 1 of points 0, 1 and 2 finds no channel, valid_cosmo_points
// holds 0 and 2.
void QelJunctionNetwork::snap_point_locations_to_channels(std::vector<float> x_locs, std::vector<float> y_locs,
                                                          int search_radius_nodes, int threshold_stream_order,
                                                          const QelFlowInfo& FlowInfo,
                                                          std::vector<int>& valid_cosmo_points,
                                                          std::vector<int>& snapped_node_indices,
                                                          std::vector<int>& snapped_junction_indices) const
{
  check_same_length(x_locs.size(), y_locs.size(), "snap_point_locations_to_channels");
  valid_cosmo_points.clear();
  snapped_node_indices.clear();
  snapped_junction_indices.clear();
  for (std::size_t i = 0; i < x_locs.size(); ++i)
  {
    const int node = channel_node_of_point(x_locs[i], y_locs[i], FlowInfo, NoDataValue, [&](float x, float y) {
      return get_nodeindex_of_nearest_channel_for_specified_coordinates(x, y, search_radius_nodes,
                                                                        threshold_stream_order, FlowInfo);
    });
    if (node == NoDataValue)
      continue;
    snapped_node_indices.push_back(node);
    // The junction is stored as returned, without a nodata test, so the three lists keep equal
    // lengths.
    snapped_junction_indices.push_back(find_upstream_junction_from_channel_nodeindex(node, FlowInfo));
    valid_cosmo_points.push_back(static_cast<int>(i));
  }
}

// Follows the flow path instead of searching a window, which is why the radius is ignored. A path
// without a channel of the order snaps to its base-level node and still counts as valid.
void QelJunctionNetwork::snap_point_locations_to_nearest_channel_node_index(std::vector<float> x_locs,
                                                                            std::vector<float> y_locs, int,
                                                                            int threshold_stream_order,
                                                                            const QelFlowInfo& FlowInfo,
                                                                            std::vector<int>& valid_cosmo_points,
                                                                            std::vector<int>& snapped_node_indices) const
{
  check_same_length(x_locs.size(), y_locs.size(), "snap_point_locations_to_nearest_channel_node_index");
  valid_cosmo_points.clear();
  snapped_node_indices.clear();
  for (std::size_t i = 0; i < x_locs.size(); ++i)
  {
    const int node = channel_node_of_point(x_locs[i], y_locs[i], FlowInfo, NoDataValue, [&](float x, float y) {
      return find_nearest_downslope_channel(x, y, threshold_stream_order, FlowInfo);
    });
    if (node == NoDataValue)
      continue;
    qel_notice_stream() << "Snapping, got the node index!" << std::endl;
    valid_cosmo_points.push_back(static_cast<int>(i));
    snapped_node_indices.push_back(node);
  }
}

// Reads the outlets, converts them to map coordinates, walks each down to a channel and takes the
// junction upstream of it. Points left out leave no gap, so positions in the result need not match
// rows of the table, and outlets on the same link can repeat a junction. The radius is ignored.
std::vector<int> QelJunctionNetwork::snap_point_locations_to_upstream_junctions_from_latlong_csv(
    std::string csv_name, int, int threshold_stream_order, const QelFlowInfo& FlowInfo,
    const QelRasterInfo& RasterInfo) const
{
  // Declared before the reader, so this copy outlives it.
  QelRasterInfo info = RasterInfo;
  const QelSpatialCSVReader outlets(info, csv_name);
  outlets.require_coordinate_columns("basin outlets");
  int zone = 0;
  bool is_north = false;
  // The zone read here only feeds the notice; it is not passed to the conversion below.
  outlets.get_UTM_information(zone, is_north);
  qel_notice_stream() << "The UTM zone is: " << zone << " and it " << (is_north ? "is north." : "is south.")
                      << std::endl;

  std::vector<float> x, y;
  outlets.get_x_and_y_from_latlong(x, y);
  std::vector<int> junctions;
  if (x.empty())
    return junctions;
  for (std::size_t i = 0; i < x.size(); ++i)
    qel_notice_stream() << x[i] << "," << y[i] << std::endl;

  for (std::size_t i = 0; i < x.size(); ++i)
  {
    const int node = channel_node_of_point(x[i], y[i], FlowInfo, NoDataValue, [&](float px, float py) {
      return find_nearest_downslope_channel(px, py, threshold_stream_order, FlowInfo);
    });
    if (node == NoDataValue)
      continue;
    // The walk may have stopped at a base level off the network, so the junction has to be tested
    // before it is stored.
    const int junction = find_upstream_junction_from_channel_nodeindex(node, FlowInfo);
    // A path that reaches its base level off the network has no junction;
    // the outlet list only holds junctions.
    if (junction == NoDataValue)
    {
      qel_warning_stream() << "Warning, the point " << x[i] << " " << y[i]
                           << " drains off the grid without meeting a channel of order " << threshold_stream_order
                           << "; leaving it out." << std::endl;
      continue;
    }
    junctions.push_back(junction);
  }
  return junctions;
}

// Keeps the line's order and drops only repeats in a row: a line crossing channel nodes A, A, B, A
// gives A, B, A.
std::vector<int> QelJunctionNetwork::get_channel_pixels_along_line(std::vector<int> line_rows,
                                                                   std::vector<int> line_cols,
                                                                   int threshold_stream_order,
                                                                   const QelFlowInfo& FlowInfo) const
{
  if (line_rows.size() != line_cols.size())
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::get_channel_pixels_along_line needs as many columns as rows; "
              "the lists do not match.");
  qel_notice_stream() << "Returning the points on the line with a SO >= " << threshold_stream_order << std::endl;
  std::vector<int> channel_nodes;
  // No real node equals the nodata value, so the first node is not mistaken for a repeat.
  int previous = NoDataValue;
  for (std::size_t i = 0; i < line_rows.size(); ++i)
  {
    const int node = FlowInfo.retrieve_node_from_row_and_column(line_rows[i], line_cols[i]);
    if (node == NoDataValue || node == previous)
      continue;
    // Remembered before the order test, so nodes off the channel also separate repeats. Cells
    // without a node do not: A, nodata, A gives A once.
    previous = node;
    if (StreamOrderArray[line_rows[i]][line_cols[i]] >= threshold_stream_order)
      channel_nodes.push_back(node);
  }
  return channel_nodes;
}
