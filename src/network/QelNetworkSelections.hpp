// What an analysis selects of a junction network: the channel a swath
// follows between two points, and the junctions inside a set of basins.
#ifndef QelNetworkSelections_HPP
#define QelNetworkSelections_HPP

#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"

// The channel from the head of `flow_path` (a flow path, upstream node first)
// down to and including the channel node of `network` nearest (x, y): the
// highest-order channel cell of at least `threshold_stream_order` within
// `search_radius_nodes` of the nodes below the point. The whole path, down
// to base level, when it never meets that node.
std::vector<int> qel_flow_path_to_nearest_channel_node(const std::vector<int>& flow_path,
                                                       const QelJunctionNetwork& network,
                                                       const QelFlowInfo& flow_info, float x, float y,
                                                       int search_radius_nodes, int threshold_stream_order);

// Every junction upslope of each of `basin_junctions` (each listing itself
// first), basin after basin; a junction inside two nested basins is listed
// under each.
std::vector<int> qel_junctions_in_basins(const QelJunctionNetwork& network, const std::vector<int>& basin_junctions);

#endif
