// The D-infinity trace to a channel: one path from a node along the aspect,
// across cell faces, to the first channel cell it enters. The junction
// network couples hillslope nodes to channel nodes with it.
#include "flow/QelFlowInfo.hpp"

#include "hillslopes/QelHillslopeTracer.hpp"

void QelFlowInfo::D_Inf_single_trace_to_channel(QelRaster Elevation, int start_node, QelIndexRaster StreamNetwork,
                                                QelRaster Aspect, std::vector<std::vector<float>>& trace_coordinates,
                                                std::vector<float>& trace_metrics, int& channel_node,
                                                bool& trace_failed) const
{
  check_node(start_node);
  QelHillslopeTracer tracer(*this, Elevation, Aspect, StreamNetwork, QelHillslopeTracer::dinf_channel_rules());
  D_Inf_single_trace_to_channel(tracer, Elevation, start_node, trace_coordinates, trace_metrics, channel_node,
                                trace_failed);
}

void QelFlowInfo::D_Inf_single_trace_to_channel(QelHillslopeTracer& tracer, const QelRaster& Elevation,
                                                int start_node, std::vector<std::vector<float>>& trace_coordinates,
                                                std::vector<float>& trace_metrics, int& channel_node,
                                                bool& trace_failed) const
{
  check_node(start_node);
  check_same_grid(Elevation);
  trace_coordinates.assign(2, std::vector<float>());
  trace_metrics.clear();
  channel_node = NoDataValue;
  const int row = row_of_node(start_node), col = col_of_node(start_node);
  if (Elevation.get_data_element(row, col) == static_cast<float>(NoDataValue))
    return;
  trace_failed = false;

  const QelHillslopeTracer::Path& path = tracer.trace(row, col, true);
  for (std::size_t k = 1; k < path.easting.size(); ++k)
  {
    trace_coordinates[0].push_back(static_cast<float>(path.easting[k]));
    trace_coordinates[1].push_back(static_cast<float>(path.northing[k]));
  }
  if (path.skipped || path.capped)
    trace_failed = true;
  // A start on the outer ring or without an aspect, a path that leaves at
  // the edge and one that ends away from the channel network reach no
  // channel node.
  if (path.outcome != QelHillslopeTracer::Outcome::Channel || !is_node_cell(path.row, path.col))
  {
    trace_failed = true;
    return;
  }
  channel_node = node_of_cell(path.row, path.col);
  const QelHillslopeMeasures m = qel_hillslope_measures(tracer, path, Elevation, 0, DataResolution);
  trace_metrics = {XMinimum + NCols * DataResolution,
                   YMinimum,
                   static_cast<float>(start_node),
                   m.gradient,
                   m.relief,
                   m.length,
                   static_cast<float>(channel_node)};
}
