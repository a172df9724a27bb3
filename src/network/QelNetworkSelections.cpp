/*
 * Cuts a flow path at the channel node nearest a point, and gathers the junctions upslope of given
 * basins.
 */
#include "network/QelNetworkSelections.hpp"

#include <algorithm>

std::vector<int> qel_flow_path_to_nearest_channel_node(const std::vector<int>& flow_path,
                                                       const QelJunctionNetwork& network,
                                                       const QelFlowInfo& flow_info, float x, float y,
                                                       int search_radius_nodes, int threshold_stream_order)
{
  const int end_node = network.get_nodeindex_of_nearest_channel_for_specified_coordinates(
      x, y, search_radius_nodes, threshold_stream_order, flow_info);
  const auto end = std::find(flow_path.begin(), flow_path.end(), end_node);
  // The end of the range is exclusive, so one is added to keep the matched node: path {9, 7, 4}
  // with end node 7 gives {9, 7}. Without a match `end` is already the path's end and must not be
  // advanced.
  return std::vector<int>(flow_path.begin(), end == flow_path.end() ? end : end + 1);
}

std::vector<int> qel_junctions_in_basins(const QelJunctionNetwork& network, const std::vector<int>& basin_junctions)
{
  std::vector<int> junctions;
  for (int basin : basin_junctions)
  {
    const std::vector<int> upslope = network.get_upslope_junctions(basin);
    junctions.insert(junctions.end(), upslope.begin(), upslope.end());
  }
  return junctions;
}
