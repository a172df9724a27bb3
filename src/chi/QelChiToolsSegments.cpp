// Segment numbering of the channel nodes: a new segment where m_chi changes
// or where the segment has grown longer, in flow distance, than a maximum.
#include "chi/QelChiTools.hpp"

#include <cmath>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

// Walks NodeSequence once, comparing each node with the first node of the current segment, not
// with its neighbour. Numbers start at 0 and run on through the whole store. The raster is
// optional: null means that just SegmentNumberMap is filled.
void QelChiTools::number_segments(const QelFlowInfo& flow, float maximum_segment_length, QelIndexRaster* raster,
                                  SegmentLengthMeasure measure)
{
  // Cleared before the empty test, so an empty store leaves no numbers from an earlier run.
  SegmentNumberMap.clear();
  if (NodeSequence.empty())
  {
    qel_warning_stream() << "Cannot calculate segments since you have not calculated channel properties yet."
                         << std::endl;
    return;
  }
  const std::vector<float> m_chi = MChiMap.values_at(NodeSequence);
  const std::vector<float> flow_distance = FlowDistanceMap.values_at(NodeSequence);
  std::vector<int> numbers(NodeSequence.size());
  float reference_m_chi = m_chi[0];
  float reference_distance = flow_distance[0];
  std::size_t reference_position = 0;
  int segment = 0;
  for (std::size_t i = 0; i < NodeSequence.size(); ++i)
  {
    // Any comparison with NaN counts as a change.
    const bool same_m_chi = m_chi[i] == reference_m_chi;
    // The node that reaches the maximum opens the next segment. With a maximum of 100, distances
    // 1000, 960 and 900 put the third node in a new segment, since 100 >= 100. Counted in nodes, a
    // maximum of 3 gives segments of at most three nodes. The absolute value makes the direction
    // of travel irrelevant.
    const bool full = measure == SegmentLengthMeasure::FlowDistance
                          ? std::fabs(flow_distance[i] - reference_distance) >= maximum_segment_length
                          : static_cast<float>(i - reference_position) >= maximum_segment_length;
    if (!same_m_chi || full)
    {
      ++segment;
      reference_m_chi = m_chi[i];
      reference_distance = flow_distance[i];
      reference_position = i;
    }
    numbers[i] = segment;
    if (raster)
    {
      int row = 0, col = 0;
      flow.retrieve_current_row_and_col(NodeSequence[i], row, col);
      raster->set_data_element(row, col, segment);
    }
  }
  assign_by_sequence(SegmentNumberMap, numbers);
}

void QelChiTools::segment_counter(const QelFlowInfo& flow, float maximum_segment_length, SegmentLengthMeasure measure)
{
  number_segments(flow, maximum_segment_length, nullptr, measure);
}

// Fills SegmentNumberMap as well as the returned raster. With an empty store the raster comes back
// without segment numbers.
QelIndexRaster QelChiTools::segment_mapping(const QelFlowInfo& flow, float maximum_segment_length,
                                            SegmentLengthMeasure measure)
{
  // Off-channel cells hold -9999 whatever the grid's nodata value.
  QelIndexRaster raster(grid_header(), -9999);
  number_segments(flow, maximum_segment_length, &raster, measure);
  return raster;
}

void QelChiTools::segment_counter_knickpoint(const QelFlowInfo&, float, float)
{
  qel_fatal("Deprecated function, do not use it anymore. I am keeping it for a time just to check if someone still "
            "need it");
}
