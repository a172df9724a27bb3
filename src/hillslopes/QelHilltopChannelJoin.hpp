// The hillslope side of the coupling of hillslopes and channels: which ridge
// cells count as hilltops, and the join of the hilltop rows of the routing to
// the segmented-channel rows of the channel cells their flow paths reach.
#ifndef QelHilltopChannelJoin_HPP
#define QelHilltopChannelJoin_HPP

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "hillslopes/QelHilltopRouting.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelTableWriter.hpp"

class QelFlowInfo;

// The thresholds a ridge cell must pass to be a hilltop.
struct QelHilltopThresholds
{
    float MaximumGradient;
    float MaximumCurvature;
    int MaximumContributingPixels;

    // Gentle (slope below MaximumGradient), convex (curvature below
    // MaximumCurvature), with at most MaximumContributingPixels upslope and
    // inside a basin (basin >= 0). A slope or curvature equal to its raster's
    // nodata value is no hilltop: the nodata value would pass both tests and
    // enter every later table as a measurement.
    bool passes(float slope, float curvature, int contributing_pixels, int basin, float slope_nodata,
                float curvature_nodata) const;
    // The tests of `passes` that read no surface metric (contributing pixels
    // and basin): where this is false, `passes` is false whatever the slope
    // and curvature.
    bool may_pass(int contributing_pixels, int basin) const;
};

// One row of the segmented channel-steepness table with the columns the join
// writes, as the table's text gives them.
struct QelChannelJoinRow
{
    int Node, BasinKey, SourceKey;
    float Chi, Elevation, FlowDistance, DrainageArea, MChi, BChi;
};

// The position in a list of channel rows of each node's row: its last row
// when the node occurs on several. Built in O(n log n); each find is a
// binary search.
class QelChannelRowIndex
{
  public:
    explicit QelChannelRowIndex(const std::vector<QelChannelJoinRow>& rows);
    // The position of the row of `node`, or null.
    const std::size_t* find(int node) const;

  private:
    std::vector<std::pair<int, std::size_t>> Positions;
};

// A joined row: a hilltop row and the channel row of the node its path reached.
struct QelHilltopChannelRow
{
    const QelHilltopTextRow& h;
    const QelChannelJoinRow& c;
};

// The columns of the joined table: those of the hilltop table, then the
// channel's. Coordinates with 9 significant digits, measures with 6.
QelTableSchema<QelHilltopChannelRow, QelBufferedText> qel_hilltop_channel_schema();

// Hands `joined` each hilltop, in order, whose channel cell (ChannelRow,
// ChannelCol) is a node of `flow` with a row in `channels`, together with
// that row. Channel cells off the grid or on nodata join nothing. Returns
// the number of hilltops joined.
std::size_t qel_join_hilltops_to_channels(
    const QelFlowInfo& flow, const std::vector<QelHilltopTextRow>& hilltops,
    const std::vector<QelChannelJoinRow>& channels,
    const std::function<void(const QelHilltopChannelRow&)>& joined);

#endif
