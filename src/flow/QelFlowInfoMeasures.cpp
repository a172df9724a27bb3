// QelFlowInfo: measures between two nodes (flow length, straight-line
// distance, slope, concavity of the profile between them) and over the area
// upslope of a node (hypsometric integral, elevation histogram).
//
// A ratio whose denominator is zero (no length, no relief) is returned as the
// nodata value rather than as an infinity or not-a-number that would end up
// in a table.
#include "flow/QelFlowInfo.hpp"

#include <cmath>

#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The ratio, or the nodata value where it is not a finite number.
float ratio_or_nodata(float numerator, float denominator, int ndv)
{
  if (denominator == 0)
    return static_cast<float>(ndv);
  const float value = numerator / denominator;
  return std::isfinite(value) ? value : static_cast<float>(ndv);
}
}  // namespace

float QelFlowInfo::get_flow_length_between_nodes(int upslope_node, int downslope_node) const
{
  check_node(upslope_node);
  check_node(downslope_node);
  if (upslope_node == downslope_node)
    return 0;
  if (!is_node_upstream(downslope_node, upslope_node))
  {
    qel_warning_stream() << "FlowInfo 7430: FATAL ERROR: The selected node is not upstream" << std::endl;
    return static_cast<float>(NoDataValue);
  }
  // The downslope node lies on the flow path, so the walk reaches it; every
  // step is counted, the one that arrives at the downslope node included.
  float length = 0;
  for (int node = upslope_node; node != downslope_node; node = Receivers[node])
    length += step_length(node);
  return length;
}

float QelFlowInfo::get_Euclidian_distance(int node_A, int node_B) const
{
  check_node(node_A);
  check_node(node_B);
  const float row_distance = static_cast<float>(NodeRow[node_B] - NodeRow[node_A]) * DataResolution;
  const float col_distance = static_cast<float>(NodeCol[node_B] - NodeCol[node_A]) * DataResolution;
  return std::sqrt(row_distance * row_distance + col_distance * col_distance);
}

float QelFlowInfo::get_slope_between_nodes(int upslope_node, int downslope_node, const QelRaster& Elevation) const
{
  check_node(upslope_node);
  check_node(downslope_node);
  check_same_grid(Elevation);
  if (!is_node_upstream(downslope_node, upslope_node))
  {
    qel_warning_stream() << "Warning! Your downslope node is not downslope of the upslope one. Returning NDV."
                         << std::endl;
    return static_cast<float>(NoDataValue);
  }
  const float drop = Elevation.get_data_element(NodeRow[upslope_node], NodeCol[upslope_node]) -
                     Elevation.get_data_element(NodeRow[downslope_node], NodeCol[downslope_node]);
  return ratio_or_nodata(drop, get_flow_length_between_nodes(upslope_node, downslope_node), NoDataValue);
}

std::vector<float> QelFlowInfo::truncated_upslope_elevations(int node, const QelRaster& Elevation) const
{
  check_node(node);
  check_same_grid(Elevation);
  const int first = SVectorIndex[node];
  std::vector<float> elevations;
  elevations.reserve(NContributingNodes[node]);
  for (int position = first; position < first + NContributingNodes[node]; ++position)
  {
    const int upslope = SVector[position];
    elevations.push_back(std::trunc(Elevation.get_data_element(NodeRow[upslope], NodeCol[upslope])));
  }
  return elevations;
}

float QelFlowInfo::calculate_upstream_HI(int node, const QelRaster& Elevation) const
{
  const std::vector<float> elevations = truncated_upslope_elevations(node, Elevation);
  const float nodata = static_cast<float>(NoDataValue);
  const float mean = get_mean_ignore_ndv(elevations, nodata);
  const float minimum = Get_Minimum(elevations, nodata);
  const float maximum = Get_Maximum(elevations, nodata);
  return ratio_or_nodata(mean - minimum, maximum - minimum, NoDataValue);
}

void QelFlowInfo::calculate_upstream_elevations(int node, const QelRaster& Elevation, float bin_width,
                                                float lower_limit, float upper_limit, std::vector<float>& mid_points,
                                                std::vector<float>& probabilities) const
{
  const std::vector<float> elevations = truncated_upslope_elevations(node, Elevation);
  std::vector<float> bin_mid_points, lower_limits, upper_limits, fractions;
  std::vector<int> counts;
  calculate_histogram_fixed_limits(elevations, bin_width, lower_limit, upper_limit, bin_mid_points, lower_limits,
                                   upper_limits, counts, fractions);
  mid_points.swap(bin_mid_points);
  probabilities.swap(fractions);
}

float QelFlowInfo::calculate_nci(int start_node, int end_node, const QelRaster& Elevation,
                                 const QelRaster& FlowDistance) const
{
  check_node(start_node);
  check_same_grid(Elevation);
  check_same_grid(FlowDistance);
  // The profile from the start node down to the end node, or to the base
  // level when the end node is not on the way.
  std::vector<float> elevations, distances;
  auto collect = [&](int node) {
    elevations.push_back(Elevation.get_data_element(NodeRow[node], NodeCol[node]));
    distances.push_back(FlowDistance.get_data_element(NodeRow[node], NodeCol[node]));
  };
  int node = start_node;
  collect(node);
  while (Receivers[node] != node)
  {
    node = Receivers[node];
    collect(node);
    if (node == end_node)
      break;
  }

  const float top = elevations.front();
  const float bottom = elevations.back();
  const float relief = top - bottom;
  const float length = distances.front() - distances.back();
  const float nodata = static_cast<float>(NoDataValue);
  if (relief == 0 || length == 0)
    return nodata;
  // The straight line through both ends of the profile.
  const float slope = relief / length;
  const float intercept = top - slope * distances.front();
  std::vector<float> deviations;
  deviations.reserve(elevations.size());
  for (std::size_t i = 0; i < elevations.size(); ++i)
    deviations.push_back((elevations[i] - (slope * distances[i] + intercept)) / relief);
  const float index = get_median(deviations, -9999.0f);
  return std::isfinite(index) ? index : nodata;
}
