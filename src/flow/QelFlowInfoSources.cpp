// QelFlowInfo: source nodes by thresholds, cleaning of one-pixel channels,
// channel heads from end points, and heads moved down or up the network.
#include "flow/QelFlowInfo.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "toolbox/QelReport.hpp"

namespace
{
// A node is a source when it qualifies and none of its donors other than
// itself does (a base level is in its own donor list). Two passes in node
// order: the first marks the receiver of every qualifying node that drains
// on, the second keeps the qualifying nodes left unmarked. A mark is set
// only where one is due: setting every word in turn would make each node
// wait on the store of the one before.
template <typename Qualifies>
std::vector<int> sources_where(const QelFlowInfo& flow, Qualifies qualifies)
{
  const int n_nodes = flow.get_NDataNodes();
  const int* const receivers = flow.get_Receivers().data();
  std::vector<std::uint64_t> has_qualifying_donor((static_cast<std::size_t>(n_nodes) + 63) / 64, 0);
  std::uint64_t* const marks = has_qualifying_donor.data();
  for (int node = 0; node < n_nodes; ++node)
  {
    const int receiver = receivers[node];
    if (receiver != node && qualifies(node))
      marks[static_cast<std::size_t>(receiver) / 64] |= std::uint64_t(1) << (receiver % 64);
  }
  std::vector<int> sources;
  for (int node = 0; node < n_nodes; ++node)
    if (qualifies(node) && ((marks[static_cast<std::size_t>(node) / 64] >> (node % 64)) & 1u) == 0)
      sources.push_back(node);
  return sources;
}

bool on_outer_ring(int row, int col, int nrows, int ncols)
{
  return row == 0 || col == 0 || row == nrows - 1 || col == ncols - 1;
}

// The uphill search of MoveChannelHeadUp looks at NW, W, SW, S, SE, E, NE, N
// (direction codes 7 down to 0); the earlier one wins on equal heights.
constexpr int UphillOrder[8] = {7, 6, 5, 4, 3, 2, 1, 0};
}  // namespace

std::vector<int> QelFlowInfo::get_sources_index_threshold(const QelIndexRaster& ContributingPixels, int threshold) const
{
  check_same_grid(ContributingPixels);
  return sources_where(*this, [&](int node) {
    return ContributingPixels.get_data_element(row_of_node(node), col_of_node(node)) >= threshold;
  });
}

std::vector<int> QelFlowInfo::get_sources_index_threshold(int threshold) const
{
  return sources_where(*this, [&](int node) { return NContributingNodes[node] >= threshold; });
}

std::vector<int> QelFlowInfo::get_sources_slope_area(QelIndexRaster& ContributingPixels, QelRaster& Slope,
                                                     int threshold) const
{
  check_same_grid(ContributingPixels);
  check_same_grid(Slope);
  const float float_threshold = static_cast<float>(threshold);
  return sources_where(*this, [&](int node) {
    const float slope = Slope.get_data_element(row_of_node(node), col_of_node(node));
    const float area = static_cast<float>(ContributingPixels.get_data_element(row_of_node(node), col_of_node(node)));
    return slope * slope * area >= float_threshold;
  });
}

std::vector<int> QelFlowInfo::RemoveSinglePxChannels(const QelIndexRaster& StreamNetwork,
                                                     const std::vector<int>& Sources) const
{
  check_same_grid(StreamNetwork);
  std::unordered_set<int> single_pixel;
  for (int source : Sources)
  {
    check_node(source);
    const int receiver = Receivers[source];
    if (StreamNetwork.get_data_element(row_of_node(source), col_of_node(source)) !=
        StreamNetwork.get_data_element(row_of_node(receiver), col_of_node(receiver)))
      single_pixel.insert(source);
  }
  std::vector<int> kept;
  kept.reserve(Sources.size());
  for (int source : Sources)
    if (single_pixel.count(source) == 0)
      kept.push_back(source);
  return kept;
}

std::vector<int> QelFlowInfo::ProcessEndPointsToChannelHeads(const QelIndexRaster& Ends) const
{
  check_same_grid(Ends);
  // Candidates in row-major order; end points off the network's data cells
  // are no nodes and are left out.
  std::vector<int> candidates;
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
      if (Ends.get_data_element(row, col) != NoDataValue && is_node_cell(row, col))
        candidates.push_back(node_of_cell(row, col));

  // Per node: 0 no candidate, 1 flagged candidate, 2 unflagged candidate.
  enum : std::uint8_t
  {
    NotCandidate = 0,
    Flagged = 1,
    Unflagged = 2
  };
  std::vector<std::uint8_t> flag(NDataNodes, NotCandidate);
  for (int node : candidates)
    flag[node] = Flagged;

  const std::size_t n_candidates = candidates.size();
  for (std::size_t k = 0; k < n_candidates; ++k)
  {
    qel_progress_stream() << k << " of " << n_candidates << "\r";
    if (flag[candidates[k]] != Flagged)
      continue;
    // Walk down to the first other end point and unflag it; the walk ends at
    // the grid's outer ring or at a base level (which is not downstream of itself).
    int current = candidates[k];
    while (true)
    {
      const int receiver = Receivers[current];
      if (receiver == current)
        break;
      if (flag[receiver] != NotCandidate)
      {
        flag[receiver] = Unflagged;
        break;
      }
      if (on_outer_ring(row_of_node(receiver), col_of_node(receiver), NRows, NCols))
        break;
      current = receiver;
    }
  }
  qel_progress_stream() << std::endl;

  std::vector<int> heads;
  for (int node : candidates)
    if (flag[node] == Flagged)
      heads.push_back(node);
  return heads;
}

void QelFlowInfo::MoveChannelHeadDown(std::vector<int> Sources, float MoveDist, std::vector<int>& DownslopeSources,
                                      std::vector<int>& FinalHeads) const
{
  for (int head : Sources)
  {
    int moved = head;
    if (MoveDist > 0)
    {
      check_node(head);
      float length = 0;
      int current = head;
      while (true)
      {
        const float step = step_length(current);
        if (step == 0)
          break;  // a base level
        length += step;
        current = Receivers[current];
        if (length >= MoveDist)
          break;
      }
      moved = current;
    }
    DownslopeSources.push_back(moved);
    FinalHeads.push_back(head);
  }
}

void QelFlowInfo::MoveChannelHeadUp(std::vector<int> Sources, float MoveDist, QelRaster DEM,
                                    std::vector<int>& UpslopeSources, std::vector<int>& FinalHeads) const
{
  check_same_grid(DEM);
  const float ndv = static_cast<float>(NoDataValue);
  for (int head : Sources)
  {
    check_node(head);
    int row = row_of_node(head);
    int col = col_of_node(head);
    if (on_outer_ring(row, col, NRows, NCols))
      qel_warning_stream() << "Hit an edge, skipping" << std::endl;
    else if (MoveDist > 0)
    {
      float length = 0;
      while (length < MoveDist)
      {
        // Uphill only over cells of the grid that hold data and a node.
        float highest = DEM.get_data_element(row, col);
        int best = -1;
        for (int k : UphillOrder)
        {
          const int nrow = row + QelD8::RowOffset[k];
          const int ncol = col + QelD8::ColOffset[k];
          if (!is_node_cell(nrow, ncol))
            continue;
          const float elevation = DEM.get_data_element(nrow, ncol);
          if (elevation != ndv && elevation > highest)
          {
            highest = elevation;
            best = k;
          }
        }
        if (best < 0)
        {
          qel_warning_stream() << "Warning, unable to move channel head " << head << " up by user defined distance"
                               << std::endl;
          break;
        }
        row += QelD8::RowOffset[best];
        col += QelD8::ColOffset[best];
        length += QelD8::is_diagonal(best) ? DataResolution * QelD8::DiagonalLength : DataResolution;
      }
    }
    UpslopeSources.push_back(node_of_cell(row, col));
    FinalHeads.push_back(head);
  }
}
