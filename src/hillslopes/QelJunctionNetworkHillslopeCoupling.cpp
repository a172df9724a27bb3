// The coupling of hillslope nodes to channel nodes along the D-infinity trace
// of the hilltop flow routing: the network's coupling walk with the face-
// crossing tracer as its trace.
#include "network/QelJunctionNetwork.hpp"

#include "hillslopes/QelHillslopeTracer.hpp"

void QelJunctionNetwork::couple_hillslope_nodes_to_channel_nodes(const QelRaster& Elevation,
                                                                 const QelFlowInfo& FlowInfo, const QelRaster& Aspect,
                                                                 const QelIndexRaster& ChannelRaster,
                                                                 int JunctionNumber, std::vector<int>& HillslopeNodes,
                                                                 std::vector<int>& ChannelNodes) const
{
  // One tracer for every node of the basin: its visit counts are reset per
  // trace over the cells that trace touched only.
  QelHillslopeTracer tracer(FlowInfo, Elevation, Aspect, ChannelRaster, QelHillslopeTracer::dinf_channel_rules());
  std::vector<std::vector<float>> coordinates;
  std::vector<float> metrics;
  const HillslopeTrace dinf_trace = [&](int hillslope_node, int& channel_node) {
    bool failed = true;
    FlowInfo.D_Inf_single_trace_to_channel(tracer, Elevation, hillslope_node, coordinates, metrics, channel_node,
                                           failed);
    return !failed && channel_node != NoDataValue;
  };
  couple_hillslope_nodes_to_channel_nodes(Elevation, FlowInfo, ChannelRaster, JunctionNumber, HillslopeNodes,
                                          ChannelNodes, dinf_trace);
}
