/*
 * Pairs hilltops with the channel rows their flow paths lead to, and holds the tests that admit a
 * ridge cell as a hilltop. The join sorts the channel rows once by node, then turns each hilltop's
 * channel cell into a node and looks that node up. A match goes straight to the caller's callback
 * as two references, so no joined list is built here. The table schema prints such a pair, taking
 * its first columns from the hilltop half and the rest from the channel half.
 */
#include "hillslopes/QelHilltopChannelJoin.hpp"

#include <algorithm>

#include "flow/QelFlowInfo.hpp"

bool QelHilltopThresholds::passes(float slope, float curvature, int contributing_pixels, int basin,
                                  float slope_nodata, float curvature_nodata) const
{
  // Nodata is matched by exact equality, so the caller must hand over each raster's own nodata
  // value.
  if (slope == slope_nodata || curvature == curvature_nodata)
    return false;
  // Both surface limits are strict: with MaximumGradient 0.4, a slope of exactly 0.4 fails. A NaN
  // slope or curvature fails too, since its comparison is false.
  return MaximumGradient > slope && MaximumCurvature > curvature && may_pass(contributing_pixels, basin);
}

bool QelHilltopThresholds::may_pass(int contributing_pixels, int basin) const
{
  // The pixel limit is inclusive, unlike the surface limits: with a maximum of 1, a count of 1
  // still passes.
  return contributing_pixels <= MaximumContributingPixels && basin >= 0;
}

QelChannelRowIndex::QelChannelRowIndex(const std::vector<QelChannelJoinRow>& rows)
{
  Positions.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    Positions.emplace_back(rows[i].Node, i);
  // By node and, within a node, by position, so that the last row of a node
  // ends its run.
  std::sort(Positions.begin(), Positions.end());
}

// The pointer refers to an entry of this index, so it must not be used after the index is gone;
// the number it points to is a position in the list the index was built from.
const std::size_t* QelChannelRowIndex::find(int node) const
{
  // Pairing the node with the largest position makes the search land just past the node's run. For
  // rows with nodes 5, 7, 5 the entries are (5,0), (5,2), (7,1); looking up 5 lands on (7,1), and
  // the entry before it gives position 2.
  auto after =
      std::upper_bound(Positions.begin(), Positions.end(), std::make_pair(node, static_cast<std::size_t>(-1)));
  // The entry before may belong to a smaller node: looking up 6 in that example steps back to
  // (5,2), which is rejected.
  if (after == Positions.begin() || (after - 1)->first != node)
    return nullptr;
  return &(after - 1)->second;
}

QelTableSchema<QelHilltopChannelRow, QelBufferedText> qel_hilltop_channel_schema()
{
  typedef const QelHilltopChannelRow& R;
  typedef QelBufferedText T;
  return {{"latitude", [](T& out, R r) { out.general(r.h.Latitude, 9); }},
          {"longitude", [](T& out, R r) { out.general(r.h.Longitude, 9); }},
          {"easting", [](T& out, R r) { out.general(r.h.Easting, 9); }},
          {"northing", [](T& out, R r) { out.general(r.h.Northing, 9); }},
          {"row", [](T& out, R r) { out.integer(r.h.Row); }},
          {"col", [](T& out, R r) { out.integer(r.h.Col); }},
          {"Cht", [](T& out, R r) { out.general(r.h.Cht, 6); }},
          {"S", [](T& out, R r) { out.general(r.h.S, 6); }},
          {"R", [](T& out, R r) { out.general(r.h.R, 6); }},
          {"Lh", [](T& out, R r) { out.general(r.h.Lh, 6); }},
          {"BasinID", [](T& out, R r) { out.integer(r.h.BasinID); }},
          {"channel_row", [](T& out, R r) { out.integer(r.h.ChannelRow); }},
          {"channel_col", [](T& out, R r) { out.integer(r.h.ChannelCol); }},
          {"StreamID", [](T& out, R r) { out.integer(r.h.StreamID); }},
          {"HilltopSlope", [](T& out, R r) { out.general(r.h.HilltopSlope, 6); }},
          {"DivergentCount", [](T& out, R r) { out.integer(r.h.DivergentCount); }},
          {"PlanarCountFlag", [](T& out, R r) { out.integer(r.h.PlanarCountFlag); }},
          {"E_Star", [](T& out, R r) { out.general(r.h.EStar, 6); }},
          {"R_Star", [](T& out, R r) { out.general(r.h.RStar, 6); }},
          {"EucDist", [](T& out, R r) { out.general(r.h.EucDist, 6); }},
          {"chan_node", [](T& out, R r) { out.integer(r.c.Node); }},
          {"chi", [](T& out, R r) { out.general(r.c.Chi, 6); }},
          {"chan_elev", [](T& out, R r) { out.general(r.c.Elevation, 6); }},
          {"flow_distance", [](T& out, R r) { out.general(r.c.FlowDistance, 6); }},
          {"drainage_area", [](T& out, R r) { out.general(r.c.DrainageArea, 6); }},
          {"m_chi", [](T& out, R r) { out.general(r.c.MChi, 6); }},
          {"b_chi", [](T& out, R r) { out.general(r.c.BChi, 6); }},
          {"basin_key", [](T& out, R r) { out.integer(r.c.BasinKey); }},
          {"source_key", [](T& out, R r) { out.integer(r.c.SourceKey); }}};
}

namespace
{
// The node of a channel cell, or -1 off the grid or on a nodata cell.
int channel_node(const QelFlowInfo& flow, int row, int col)
{
  if (row < 0 || col < 0 || row >= flow.get_NRows() || col >= flow.get_NCols())
    return -1;
  return flow.retrieve_node_from_row_and_column(row, col);
}
}  // namespace

std::size_t qel_join_hilltops_to_channels(const QelFlowInfo& flow, const std::vector<QelHilltopTextRow>& hilltops,
                                          const std::vector<QelChannelJoinRow>& channels,
                                          const std::function<void(const QelHilltopChannelRow&)>& joined)
{
  const QelChannelRowIndex index(channels);
  std::size_t linked = 0;
  for (const QelHilltopTextRow& hilltop : hilltops)
  {
    const std::size_t* found = index.find(channel_node(flow, hilltop.ChannelRow, hilltop.ChannelCol));
    if (!found)
      continue;
    ++linked;
    // The pair only refers to the two lists and is itself a temporary, so a callback that keeps
    // rows for later has to copy their values.
    joined(QelHilltopChannelRow{hilltop, channels[*found]});
  }
  return linked;
}
