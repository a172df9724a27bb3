// Thinning lists of outlet junctions before basins are built: by contributing
// area, outlet elevation, contact with the grid edge or nodata, nesting, or
// down to the largest basin. Every operation returns a new list in the order
// of its input.
#include "network/QelJunctionNetwork.hpp"

#include <algorithm>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Raised where a list with no usable junctions has to stop the run. Some operations accept an
// empty list instead and return an empty one, so check which kind you are editing.
const char* const NoJunctionsMessage = "I am afraid you have no junctions in your junction list. Exiting.";
}  // namespace

// ---------------------------------------------------------------------------
// Edge and nodata tests over whole upslope areas
// ---------------------------------------------------------------------------

bool QelJunctionNetwork::is_edge_or_beside_nodata(int row, int col, const QelFlowInfo& FlowInfo) const
{
  // Grid-edge cells are settled first, so the loop below only runs for interior cells, whose eight
  // neighbours all lie inside the grid. Without this return, row 0 would ask for row -1.
  if (row == 0 || row == NRows - 1 || col == 0 || col == NCols - 1)
    return true;
  for (int k = 0; k < 8; ++k)
    if (FlowInfo.retrieve_flow_direction_of_cell(row + QelD8::RowOffset[k], col + QelD8::ColOffset[k]) ==
        NoDataValue)
      return true;
  return false;
}

std::vector<bool> QelJunctionNetwork::flag_upslope_areas(const QelFlowInfo& FlowInfo,
                                                         const std::vector<bool>& base_test) const
{
  // A node's upslope area holds a flagged node exactly when the node or one
  // of its donors' areas does; the stack lists donors after their receivers.
  std::vector<bool> flagged = base_test;
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  // Walking the stack from its end settles every node before its receiver reads the flag, so one
  // pass carries a flag all the way down. With node 3 draining to 5 and 7 draining to 3, the stack
  // is 5, 3, 7; a flag on 7 reaches 3 and then 5.
  for (int p = FlowInfo.get_NDataNodes() - 1; p >= 0; --p)
  {
    const int node = svector[p];
    // A base-level node is its own receiver and has nothing further down to pass the flag to.
    if (flagged[node] && receivers[node] != node)
      flagged[receivers[node]] = true;
  }
  return flagged;
}

// Tests each data node by itself, then spreads the flags downstream. The entry for a node answers
// for its whole upslope area, which lets Prune_Junctions_Edge look basins up instead of scanning
// each one.
std::vector<bool> QelJunctionNetwork::edge_or_nodata_nodes(const QelFlowInfo& FlowInfo) const
{
  const int n_nodes = FlowInfo.get_NDataNodes();
  std::vector<bool> flagged(n_nodes, false);
  for (int node = 0; node < n_nodes; ++node)
    flagged[node] = is_edge_or_beside_nodata(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node), FlowInfo);
  return flag_upslope_areas(FlowInfo, flagged);
}

// Takes nodata from the elevation raster, where edge_or_nodata_nodes goes by flow directions.
// Topography must cover the same grid as the flow routing, because the node's row and column index
// it directly.
std::vector<bool> QelJunctionNetwork::raster_nodata_nodes(const QelFlowInfo& FlowInfo,
                                                          const QelRaster& Topography) const
{
  const int n_nodes = FlowInfo.get_NDataNodes();
  // The nodata value is brought to float so that the equality test below compares it at the
  // precision of the raster's cells.
  const float nodata = static_cast<float>(Topography.get_NoDataValue());
  std::vector<bool> flagged(n_nodes, false);
  for (int node = 0; node < n_nodes; ++node)
  {
    const int row = FlowInfo.row_of_node(node);
    const int col = FlowInfo.col_of_node(node);
    // When this is already true the two loops never start, which keeps row + dr and col + dc
    // inside the grid. The window includes the cell itself (dr and dc both 0).
    bool touches = row == 0 || row == NRows - 1 || col == 0 || col == NCols - 1;
    for (int dr = -1; dr <= 1 && !touches; ++dr)
      for (int dc = -1; dc <= 1 && !touches; ++dc)
        touches = Topography.get_data_element(row + dr, col + dc) == nodata;
    flagged[node] = touches;
  }
  return flag_upslope_areas(FlowInfo, flagged);
}

// Answers for one basin by scanning its nodes and stopping at the first hit. For many junctions
// edge_or_nodata_nodes is the cheaper route, since basins that contain one another would be
// scanned repeatedly here.
bool QelJunctionNetwork::node_tester(const QelFlowInfo& FlowInfo, int junction) const
{
  if (!is_junction(junction))
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::node_tester: junction " + std::to_string(junction) +
              " is not a junction of the network.");
  const int outlet = basin_outlet_node(junction, FlowInfo);
  const std::vector<int>& svector = FlowInfo.get_SVector();
  // An upslope area is one unbroken run of the node stack that begins at its outlet. An outlet at
  // stack position 10 with 4 contributing nodes covers positions 10 to 13.
  const int first = FlowInfo.get_SVectorIndex()[outlet];
  const int end = first + FlowInfo.get_NContributingNodes()[outlet];
  for (int p = first; p < end; ++p)
  {
    const int node = svector[p];
    if (is_edge_or_beside_nodata(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node), FlowInfo))
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Shared pieces
// ---------------------------------------------------------------------------

namespace
{
// The list without entries that are no junction of a network of n junctions,
// each reported.
std::vector<int> junctions_of_network(const std::vector<int>& junctions, int n_junctions)
{
  std::vector<int> valid;
  valid.reserve(junctions.size());
  for (const int junction : junctions)
  {
    // Valid indices run from 0 to n_junctions - 1. Order and duplicates survive, so callers may
    // see the same junction more than once.
    if (junction >= 0 && junction < n_junctions)
      valid.push_back(junction);
    else
      qel_warning_stream() << "Warning, " << junction << " is not a junction of the network; leaving it out."
                           << std::endl;
  }
  return valid;
}

// The listed junctions of the network; fatal when a list that is not empty
// holds none.
std::vector<int> listed_junctions(const std::vector<int>& junctions, int n_junctions)
{
  // An empty input passes through as an empty result; only a list whose entries were all rejected
  // is fatal. Callers therefore still have to handle an empty return.
  std::vector<int> valid = junctions_of_network(junctions, n_junctions);
  if (!junctions.empty() && valid.empty())
    qel_fatal(NoJunctionsMessage);
  return valid;
}

int pixels_at_node(const QelFlowInfo& FlowInfo, const QelIndexRaster& FlowAcc, int node)
{
  // The accumulation raster is read at the node's own cell, so it must share the grid of FlowInfo.
  return FlowAcc.get_data_element(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node));
}

float elevation_at_node(const QelFlowInfo& FlowInfo, const QelRaster& Elevation, int node)
{
  return Elevation.get_data_element(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node));
}
}  // namespace

// The result runs parallel to JunctionList: pixels[i] belongs to JunctionList[i]. The window and
// nesting operations index both lists with the same position and depend on this.
std::vector<int> QelJunctionNetwork::get_contributing_pixels_from_specified_junctions(
    std::vector<int>& JunctionList, const QelFlowInfo& FlowInfo, const QelIndexRaster& FlowAcc) const
{
  if (JunctionList.empty())
    qel_fatal(NoJunctionsMessage);
  std::vector<int> pixels;
  pixels.reserve(JunctionList.size());
  for (const int junction : JunctionList)
  {
    // A bad entry is fatal here rather than left out, because skipping it would shift every later
    // count onto the wrong junction. Callers in this file filter their lists first.
    if (!is_junction(junction))
      qel_fatal("\nFATAL ERROR: " + std::to_string(junction) + " is not a junction of the network.");
    pixels.push_back(pixels_at_node(FlowInfo, FlowAcc, JunctionNodes[junction]));
  }
  return pixels;
}

// Judges a junction by the flags of the junctions that drain into it. donor_influenced is indexed
// by junction number and must cover the whole network, since donors need not be in the list.
std::vector<int> QelJunctionNetwork::junctions_with_clean_donors(const std::vector<int>& junctions,
                                                                 const std::vector<bool>& donor_influenced) const
{
  std::vector<int> kept;
  for (const int junction : junctions)
  {
    // DonorDelta holds offsets into DonorStack, with one more entry than there are junctions.
    // Offsets 4 and 7 give three donors, at DonorStack positions 4, 5 and 6.
    const int n_donors = DonorDelta[junction + 1] - DonorDelta[junction];
    // A junction without donors is kept untested; one whose only donor is
    // itself (a single-link tree) is dropped; otherwise every donor but the
    // junction itself must be clean. The junction's own reach is not tested.
    if (n_donors == 0)
    {
      kept.push_back(junction);
      continue;
    }
    // The count alone decides this case; donor_influenced is not consulted.
    if (n_donors == 1)
      continue;
    bool clean = true;
    for (int d = DonorDelta[junction]; d < DonorDelta[junction + 1] && clean; ++d)
    {
      const int donor = DonorStack[d];
      // A base-level junction appears among its own donors, so it is passed over here. Otherwise
      // its own flag would decide the result, and the outlet reach would be tested after all.
      if (donor != junction && donor_influenced[donor])
        clean = false;
    }
    if (clean)
      kept.push_back(junction);
  }
  return kept;
}

// ---------------------------------------------------------------------------
// Area, elevation and size
// ---------------------------------------------------------------------------

std::vector<int> QelJunctionNetwork::Prune_Junctions_Area(std::vector<int>& BaseLevelJunctions_Initial,
                                                          const QelFlowInfo& FlowInfo, const QelIndexRaster& FlowAcc,
                                                          int Threshold) const
{
  // An empty list, or one with no valid entry, is not fatal here: the loop does nothing and an
  // empty list comes back.
  const std::vector<int> junctions = junctions_of_network(BaseLevelJunctions_Initial, NJunctions);
  qel_notice_stream() << std::endl
                      << std::endl
                      << "I am going to remove any basins smaller than " << Threshold << " pixels." << std::endl
                      << "We are starting with: " << junctions.size() << " juntions." << std::endl;
  std::vector<int> kept;
  for (const int junction : junctions)
  {
    const int pixels = pixels_at_node(FlowInfo, FlowAcc, JunctionNodes[junction]);
    qel_notice_stream() << "The flow accumulation for this baselevel node is: " << pixels << std::endl;
    // The threshold itself is kept. With Threshold 1000, a junction with 1000 pixels stays and one
    // with 999 goes.
    if (pixels >= Threshold)
      kept.push_back(junction);
  }
  qel_notice_stream() << "I have removed the channels smaller than a threshold area." << std::endl
                      << "I now have " << kept.size() << " base level junctions" << std::endl;
  return kept;
}

std::vector<int> QelJunctionNetwork::Prune_Junctions_Elevation_Window(std::vector<int>& BaseLevelJunctions_Initial,
                                                                      const QelFlowInfo& FlowInfo,
                                                                      const QelRaster& Elevation,
                                                                      float lower_threshold,
                                                                      float upper_threshold) const
{
  // Only an empty input is fatal. If every entry is left out as no junction of the network, the
  // result is simply empty.
  if (BaseLevelJunctions_Initial.empty())
    qel_fatal(NoJunctionsMessage);
  std::vector<int> kept;
  for (const int junction : junctions_of_network(BaseLevelJunctions_Initial, NJunctions))
  {
    // The height compared is that of the junction's own cell, not a mean or minimum over its
    // basin.
    const float elevation = elevation_at_node(FlowInfo, Elevation, JunctionNodes[junction]);
    qel_notice_stream() << "Junction: " << junction << " and elevation is: " << elevation;
    // Both bounds are inclusive: a window from 100 to 200 keeps junctions at exactly 100 and
    // exactly 200. If the lower bound is above the upper one, nothing is kept.
    if (elevation >= lower_threshold && elevation <= upper_threshold)
    {
      qel_notice_stream() << " KEEPING this one." << std::endl;
      kept.push_back(junction);
    }
    else
    {
      qel_notice_stream() << " NOT keeping that one. " << std::endl;
    }
  }
  return kept;
}

std::vector<int> QelJunctionNetwork::Prune_Junctions_Threshold_Elevation(
    std::vector<int>& BaseLevelJunctions_Initial, const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
    float threshold, bool keep_junctions_below_threshold) const
{
  if (BaseLevelJunctions_Initial.empty())
    qel_fatal(NoJunctionsMessage);
  std::vector<int> kept;
  for (const int junction : junctions_of_network(BaseLevelJunctions_Initial, NJunctions))
  {
    const float elevation = elevation_at_node(FlowInfo, Elevation, JunctionNodes[junction]);
    qel_notice_stream() << "Junction: " << junction << " and elevation is: " << elevation << std::endl;
    // A junction exactly at the threshold is kept in both modes. With a threshold of 500, heights
    // 450, 500 and 620 give the first two when keeping below, and the last two otherwise.
    const bool keep = keep_junctions_below_threshold ? elevation <= threshold : elevation >= threshold;
    if (keep)
      kept.push_back(junction);
  }
  return kept;
}

std::vector<int> QelJunctionNetwork::Prune_Junctions_Largest(std::vector<int>& BaseLevelJunctions_Initial,
                                                             const QelFlowInfo& FlowInfo,
                                                             const QelIndexRaster& FlowAcc) const
{
  if (BaseLevelJunctions_Initial.empty())
    qel_fatal(NoJunctionsMessage);
  const std::vector<int> junctions = junctions_of_network(BaseLevelJunctions_Initial, NJunctions);
  // This second check is needed because filtering may have emptied the list, and junctions[0] is
  // read next.
  if (junctions.empty())
    qel_fatal(NoJunctionsMessage);
  // The first junction is the fallback answer: if no count is above 0, the loop never replaces it
  // and the result still holds one valid junction.
  int largest = junctions[0];
  int most_pixels = 0;
  for (const int junction : junctions)
  {
    const int pixels = pixels_at_node(FlowInfo, FlowAcc, JunctionNodes[junction]);
    // The strict comparison gives ties to the earlier entry. Counts of 40, 90 and 90 select the
    // second junction.
    if (pixels > most_pixels)
    {
      most_pixels = pixels;
      largest = junction;
    }
  }
  return std::vector<int>{largest};
}

std::vector<int> QelJunctionNetwork::Prune_Junctions_By_Contributing_Pixel_Window(
    std::vector<int>& BaseLevelJunctions_Initial, const QelFlowInfo& FlowInfo, const QelIndexRaster& FlowAcc,
    int lower_limit, int upper_limit) const
{
  std::vector<int> junctions = listed_junctions(BaseLevelJunctions_Initial, NJunctions);
  // Nothing nests in an empty list; the basin selections that end here with
  // no junction report that themselves.
  if (junctions.empty())
    return junctions;
  // The list has to be filtered before this call, which stops on an entry that is no junction of
  // the network.
  const std::vector<int> pixels = get_contributing_pixels_from_specified_junctions(junctions, FlowInfo, FlowAcc);
  std::vector<int> kept;
  // The two extremes feed only the warning at the end and play no part in the selection. They
  // cover all the listed junctions, including those outside the window.
  int smallest = 1000000000;
  int largest = 0;
  for (std::size_t i = 0; i < junctions.size(); ++i)
  {
    smallest = std::min(smallest, pixels[i]);
    largest = std::max(largest, pixels[i]);
    // The window is half open: limits of 100 and 500 keep 100 and 499 but not 500. Windows that
    // share a limit therefore never select the same junction twice.
    if (pixels[i] >= lower_limit && pixels[i] < upper_limit)
      kept.push_back(junctions[i]);
  }
  // Finding nothing is a warning, not an error, so callers must expect an empty list.
  if (kept.empty())
    qel_warning_stream() << "QelJunctionNetwork::Prune_Junctions_By_Contributing_Pixel_Window" << std::endl
                         << "I have failed to find any basins meeting your criteria. " << std::endl
                         << "The maximum basin in this DEM is: " << largest << " and the minimum is: " << smallest
                         << " pixels." << std::endl;
  return kept;
}

// ---------------------------------------------------------------------------
// Edges and nodata
// ---------------------------------------------------------------------------

std::vector<int> QelJunctionNetwork::Prune_Junctions_Edge(std::vector<int>& BaseLevelJunctions_Initial,
                                                          const QelFlowInfo& FlowInfo) const
{
  qel_notice_stream() << std::endl << std::endl << "I am going to remove any basins draining to the edge." << std::endl;
  const std::vector<int> junctions = junctions_of_network(BaseLevelJunctions_Initial, NJunctions);
  // node_tester of every junction at once: is the basin above its outlet
  // touched by the edge or nodata?
  const std::vector<bool> node_influenced = edge_or_nodata_nodes(FlowInfo);
  // Node flags are turned into one flag per junction, read at the basin's outlet node. All
  // junctions are filled in because the donors tested next may be absent from the list.
  std::vector<bool> basin_influenced(NJunctions, false);
  for (int j = 0; j < NJunctions; ++j)
    basin_influenced[j] = node_influenced[basin_outlet_node(j, FlowInfo)];
  const std::vector<int> kept = junctions_with_clean_donors(junctions, basin_influenced);
  qel_notice_stream() << "I have removed the channels that are draining from the edge of the DEM." << std::endl
                      << "I now have " << kept.size() << " base level junctions" << std::endl;
  return kept;
}

std::vector<int> QelJunctionNetwork::Prune_Junctions_Edge_Ignore_Outlet_Reach(
    std::vector<int>& BaseLevelJunctions_Initial, const QelFlowInfo& FlowInfo, const QelRaster& Topography) const
{
  const std::vector<int> junctions = junctions_of_network(BaseLevelJunctions_Initial, NJunctions);
  // Returning here spares the sweep over all data nodes when there is nothing to test.
  if (junctions.empty())
    return junctions;
  const std::vector<bool> node_influenced = raster_nodata_nodes(FlowInfo, Topography);
  std::vector<bool> junction_influenced(NJunctions, false);
  // The flag is read at the junction's own node, where Prune_Junctions_Edge reads it at
  // basin_outlet_node. Together with the donor test this leaves the reach below the donor
  // junctions out of the decision.
  for (int j = 0; j < NJunctions; ++j)
    junction_influenced[j] = node_influenced[JunctionNodes[j]];
  return junctions_with_clean_donors(junctions, junction_influenced);
}

// ---------------------------------------------------------------------------
// Nesting and largest complete basins
// ---------------------------------------------------------------------------

std::vector<int> QelJunctionNetwork::Prune_Junctions_If_Nested(std::vector<int>& BaseLevelJunctions_Initial,
                                                               const QelFlowInfo& FlowInfo,
                                                               const QelIndexRaster& FlowAcc) const
{
  std::vector<int> junctions = listed_junctions(BaseLevelJunctions_Initial, NJunctions);
  // Nothing nests in an empty list; the basin selections that end here with
  // no junction report that themselves.
  if (junctions.empty())
    return junctions;
  const std::vector<int> pixels = get_contributing_pixels_from_specified_junctions(junctions, FlowInfo, FlowAcc);
  const int n = static_cast<int>(junctions.size());

  // Of every pair of list positions, the one with fewer contributing pixels
  // (the earlier one on a tie) is nested when it lies in the other's upslope
  // run. Runs of the junction stack nest like the trees, so a sweep over the
  // positions in stack order, with a stack of the runs that contain the
  // current one, finds every such pair without forming them all.
  auto larger = [&](int a, int b) { return pixels[a] > pixels[b] || (pixels[a] == pixels[b] && a > b); };
  // From here on the work is done on list positions, not junction numbers, so that copies of one
  // junction stay distinct.
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i)
    order[i] = i;
  // Only copies of one junction share a stack index, so sorting puts them side by side, in list
  // order. A junction also comes before everything in its upslope run, so containing runs are
  // opened first.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return SVectorIndex[junctions[a]] < SVectorIndex[junctions[b]]; });

  struct OpenRun
  {
      int end;       // one past the run's last stack position
      int strongest; // the largest list position among the open runs, this one included
  };
  // The innermost open run is at the back. Because runs nest, no run ends later than the one
  // beneath it, so expired runs can be removed from the back alone.
  std::vector<OpenRun> open;
  std::vector<bool> nested(n, false);
  for (int k = 0; k < n;)
  {
    // Copies of one junction share a run; they are one group.
    const int junction = junctions[order[k]];
    const int start = SVectorIndex[junction];
    int group_end = k;
    while (group_end < n && junctions[order[group_end]] == junction)
      ++group_end;
    // Runs that end at or before this start cannot contain the junction. They must go before the
    // nesting test, or a neighbouring basin would count as a containing one.
    while (!open.empty() && open.back().end <= start)
      open.pop_back();

    // Finds the copy that beats the others. Copies have equal counts, so this is the last one in
    // the list.
    int group_strongest = order[k];
    for (int g = k; g < group_end; ++g)
      if (larger(order[g], group_strongest))
        group_strongest = order[g];
    // A position is nested if a stronger copy exists or if the strongest open run beats it. For
    // the list 4, 9, 4 with counts 50, 20, 50 and 9 upslope of 4, position 0 loses to its copy at
    // position 2, and 9 loses to the same position. One entry for junction 4 remains.
    for (int g = k; g < group_end; ++g)
    {
      const int position = order[g];
      bool is_nested = position != group_strongest && larger(group_strongest, position);
      if (!open.empty() && larger(open.back().strongest, position))
        is_nested = true;
      nested[position] = is_nested;
    }
    // Each open run carries the strongest position among itself and the runs around it, so the
    // test above needs only the back of the stack and not a walk through it.
    int strongest = group_strongest;
    if (!open.empty() && larger(open.back().strongest, strongest))
      strongest = open.back().strongest;
    open.push_back({start + NContributingJunctions[junction], strongest});
    // Moves past all copies at once, so every list position is handled in exactly one group.
    k = group_end;
  }

  // Results are gathered by list position, which restores the input order after the sweep in stack
  // order.
  std::vector<int> kept;
  for (int i = 0; i < n; ++i)
    if (!nested[i])
      kept.push_back(junctions[i]);
  return kept;
}

std::vector<int> QelJunctionNetwork::Prune_To_Largest_Complete_Basins(std::vector<int>& BaseLevelJunctions_Initial,
                                                                      const QelFlowInfo& FlowInfo,
                                                                      const QelRaster& Topography,
                                                                      const QelIndexRaster& FlowAcc) const
{
  // Unlike most of its neighbours, this operation answers an empty list with an empty list.
  if (BaseLevelJunctions_Initial.empty())
    return {};
  // All entries are checked before the sweep because they index best directly at the end.
  for (const int junction : BaseLevelJunctions_Initial)
    require_existing_junction(junction);

  // For every junction, the best complete basin of its upslope run: the most
  // contributing pixels (above 0) among the junctions whose basins nodata
  // does not reach, the first in stack order on ties. Merged over the
  // junction stack from its end, so each list entry is a lookup.
  const std::vector<bool> influenced = raster_nodata_nodes(FlowInfo, Topography);
  // NoDataValue in best means that no complete basin has been found yet. A junction enters as its
  // own first candidate only if its upslope area is free of edge and nodata contact.
  std::vector<int> candidate_pixels(NJunctions, 0);
  std::vector<int> best(NJunctions, NoDataValue);
  for (int j = 0; j < NJunctions; ++j)
  {
    const int pixels = pixels_at_node(FlowInfo, FlowAcc, JunctionNodes[j]);
    if (!influenced[JunctionNodes[j]] && pixels > 0)
    {
      candidate_pixels[j] = pixels;
      best[j] = j;
    }
  }
  auto better = [&](int candidate, int current) {
    // The marker has to be ruled out on both sides before the arrays are read, since it is no
    // junction index.
    if (candidate == NoDataValue)
      return false;
    if (current == NoDataValue)
      return true;
    const int a = candidate_pixels[candidate];
    const int b = candidate_pixels[current];
    return a > b || (a == b && SVectorIndex[candidate] < SVectorIndex[current]);
  };
  // Going backwards, best[junction] already includes everything upslope when it is offered to the
  // receiver. If junction 2 is reached by nodata and its donors 5 and 8 hold complete basins of
  // 300 and 450 pixels, best[2] ends as 8.
  for (int p = NJunctions - 1; p >= 0; --p)
  {
    const int junction = SVector[p];
    const int receiver = Receivers[junction];
    if (receiver != junction && better(best[junction], best[receiver]))
      best[receiver] = best[junction];
  }

  std::vector<int> kept;
  // An entry is replaced by the best junction in its upslope run, which may be a different one,
  // and disappears if there is none. Two entries on the same stream can yield the same junction
  // twice.
  for (const int junction : BaseLevelJunctions_Initial)
    if (best[junction] != NoDataValue)
      kept.push_back(best[junction]);
  return kept;
}

// ---------------------------------------------------------------------------
// All junctions in a contributing-pixel window
// ---------------------------------------------------------------------------

namespace
{
// Every junction of the network within the contributing-pixel window.
std::vector<int> all_junctions_in_window(const QelJunctionNetwork& network, const QelFlowInfo& FlowInfo,
                                         const QelIndexRaster& FlowAcc, int lower_limit, int upper_limit)
{
  // Starts from every junction index, so the window test that follows has no invalid entries to
  // leave out.
  std::vector<int> junctions(network.get_NJunctions());
  for (int j = 0; j < network.get_NJunctions(); ++j)
    junctions[j] = j;
  qel_notice_stream() << "First let me prune within the contributing area window." << std::endl
                      << " I'm starting with " << junctions.size() << " junctions." << std::endl
                      << "The lower limit is: " << lower_limit << " and upper limit " << upper_limit << std::endl;
  std::vector<int> in_window =
      network.Prune_Junctions_By_Contributing_Pixel_Window(junctions, FlowInfo, FlowAcc, lower_limit, upper_limit);
  qel_notice_stream() << "Right, I've pruned those and have " << in_window.size() << " junctions left." << std::endl;
  return in_window;
}

std::vector<int> without_nested(const QelJunctionNetwork& network, std::vector<int>& junctions,
                                const QelFlowInfo& FlowInfo, const QelIndexRaster& FlowAcc)
{
  qel_notice_stream() << "Now I'm pruning out any nested junctions." << std::endl;
  // An empty list is fine here: the nesting step returns it unchanged instead of stopping.
  std::vector<int> kept = network.Prune_Junctions_If_Nested(junctions, FlowInfo, FlowAcc);
  qel_notice_stream() << "Finished with pruning, I have " << kept.size() << " junctions left." << std::endl;
  return kept;
}
}  // namespace

std::vector<int> QelJunctionNetwork::Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
    const QelFlowInfo& FlowInfo, const QelRaster& Topography, const QelIndexRaster& FlowAcc, int lower_limit,
    int upper_limit) const
{
  // Junctions touched by the edge or nodata must go before the nesting step. Suppose 3 has 900
  // pixels and touches nodata, and 7 inside it has 400 and does not: 3 is dropped and 7 survives.
  // In the reverse order 7 would be lost as nested in 3, and then 3 as well.
  std::vector<int> in_window = all_junctions_in_window(*this, FlowInfo, FlowAcc, lower_limit, upper_limit);
  qel_notice_stream() << "Now I am going to see if any are draining to the edge. " << std::endl;
  const std::vector<bool> influenced = raster_nodata_nodes(FlowInfo, Topography);
  std::vector<int> clean;
  // The junction's own upslope area is tested here, not just its donors as in
  // junctions_with_clean_donors.
  for (const int junction : in_window)
    if (!influenced[JunctionNodes[junction]])
      clean.push_back(junction);
  qel_notice_stream() << "I now have " << clean.size() << " Junctions left." << std::endl;
  return without_nested(*this, clean, FlowInfo, FlowAcc);
}

std::vector<int> QelJunctionNetwork::Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_Keep_Edge(
    const QelFlowInfo& FlowInfo, const QelRaster&, const QelIndexRaster& FlowAcc, int lower_limit,
    int upper_limit) const
{
  // No edge or nodata test is made, which is why the topography parameter has no name. A large
  // basin touching the edge can therefore displace the smaller ones nested in it.
  std::vector<int> in_window = all_junctions_in_window(*this, FlowInfo, FlowAcc, lower_limit, upper_limit);
  return without_nested(*this, in_window, FlowInfo, FlowAcc);
}
