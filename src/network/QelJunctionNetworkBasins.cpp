// Drainage basins of junctions (outlet junctions of one order, basin rasters,
// hollows, outlets by drainage area, nodata influence) and basins chosen from
// outlet nodes, each cut into one channel per source without overlap.
#include "network/QelJunctionNetwork.hpp"

#include <algorithm>
#include <limits>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

// ---------------------------------------------------------------------------
// Basin rasters
// ---------------------------------------------------------------------------

QelIndexRaster QelJunctionNetwork::paint_basins(const std::vector<BasinRun>& runs, const QelFlowInfo& FlowInfo) const
{
  // A basin is one run of the node stack. Each stack position is painted
  // once: `next_free` skips the positions already painted (with path
  // halving), so nested and overlapping basins cost no more than the cells.
  const int n_nodes = FlowInfo.get_NDataNodes();
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& stack_index = FlowInfo.get_SVectorIndex();
  const std::vector<int>& contributing = FlowInfo.get_NContributingNodes();
  // The extra slot at n_nodes is an end marker that is never painted. When the last position is
  // taken, the search lands on n_nodes, and since no run ends beyond it the painting loop stops.
  std::vector<int> next_free(n_nodes + 1);
  for (int p = 0; p <= n_nodes; ++p)
    next_free[p] = p;
  // Returns the first unpainted position at or after p. With 3, 4 and 5 painted, a search from 3
  // shortens the link 3 -> 4 to 3 -> 5, steps to 5, then to 6, and returns 6, which still points
  // to itself.
  auto find_free = [&](int p) {
    while (next_free[p] != p)
    {
      next_free[p] = next_free[next_free[p]];
      p = next_free[p];
    }
    return p;
  };

  TNT::Array2D<int> basins(NRows, NCols, NoDataValue);
  // The order of the runs is their priority: the first run to reach a cell keeps it, and later
  // runs pass over it. Callers that want another rule for overlaps must order the runs
  // accordingly. Cells outside all runs stay NoDataValue.
  for (const BasinRun& run : runs)
  {
    FlowInfo.check_node(run.first_node);
    // A node's upslope area is contiguous in the stack and begins with the node itself. A first
    // node at position 10 with 4 contributing nodes covers positions 10 to 13, so `end` is 14 and
    // is excluded.
    const int start = stack_index[run.first_node];
    const int end = start + contributing[run.first_node];
    for (int p = find_free(start); p < end; p = find_free(p))
    {
      const int node = svector[p];
      // A blanked first node still uses up its stack position. Its cell therefore stays
      // NoDataValue even if a later run encloses it.
      const bool blank = run.blank_first_node && node == run.first_node;
      basins[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)] = blank ? NoDataValue : run.label;
      next_free[p] = p + 1;
    }
  }
  return raster_of(basins);
}

// Callers run this before they index JunctionNodes with a junction supplied from outside.
// `operation` only completes the name shown in the message.
void QelJunctionNetwork::check_junction_in_list(int junction, const std::string& operation) const
{
  if (!is_junction(junction))
    qel_fatal("QelJunctionNetwork::" + operation + " junction not in list");
}

// Finds junctions where a stream of the wanted order ends in a higher one. For BasinOrder 2, an
// order 2 junction draining to order 3 qualifies, while one draining to another order 2 junction
// does not. Results come in ascending junction number.
std::vector<int> QelJunctionNetwork::ExtractBasinJunctionOrder(int BasinOrder, const QelFlowInfo& FlowInfo) const
{
  std::vector<int> outlets;
  std::vector<bool> influenced;
  for (int j = 0; j < NJunctions; ++j)
  {
    // The lowest junction of its order on the way down; a base-level
    // junction is its own receiver and so never qualifies.
    if (JunctionOrders[j] != BasinOrder || JunctionOrders[Receivers[j]] <= BasinOrder)
      continue;
    // The flags are built when the first candidate turns up, so a network with no junction of this
    // order skips that work. An empty vector means not built yet.
    if (influenced.empty())
      influenced = edge_or_nodata_nodes(FlowInfo);
    // The test is made at the basin's outlet node, not at the junction's own node, because the
    // outlet is where the painted basin begins.
    if (!influenced[basin_outlet_node(j, FlowInfo)])
      outlets.push_back(j);
  }
  return outlets;
}

// Second name for ExtractBasinJunctionOrder, so both give the same junctions in the same order.
std::vector<int> QelJunctionNetwork::extract_basins_order_outlet_junctions(int BasinOrder,
                                                                           const QelFlowInfo& FlowInfo) const
{
  return ExtractBasinJunctionOrder(BasinOrder, FlowInfo);
}

// Applies the same order test as ExtractBasinJunctionOrder but without the edge and nodata filter,
// so its result contains everything the other returns. The flow routing is not needed here and the
// parameter stays unnamed.
std::vector<int> QelJunctionNetwork::ExtractBasinJunctionOrderKeepEdgeBasins(int BasinOrder,
                                                                             const QelFlowInfo&) const
{
  std::vector<int> outlets;
  for (int j = 0; j < NJunctions; ++j)
    if (JunctionOrders[j] == BasinOrder && JunctionOrders[Receivers[j]] > BasinOrder)
      outlets.push_back(j);
  return outlets;
}

QelIndexRaster QelJunctionNetwork::ExtractBasinsOrder(int BasinOrder, const QelFlowInfo& FlowInfo) const
{
  std::vector<BasinRun> runs;
  int label = 0;
  // Labels count 0, 1, 2 and so on in the order the junctions are returned. They are not junction
  // numbers, unlike the labels in the rasters built from junction lists.
  for (const int junction : ExtractBasinJunctionOrder(BasinOrder, FlowInfo))
    runs.push_back({basin_outlet_node(junction, FlowInfo), label++, false});
  return paint_basins(runs, FlowInfo);
}

// Unknown junctions are left out with a warning, so the result can be shorter than BasinJunctions
// and positions in the two lists need not match. The input list is only read.
std::vector<int> QelJunctionNetwork::extract_basins_order_outlet_nodes(std::vector<int>& BasinJunctions,
                                                                       const QelFlowInfo& FlowInfo) const
{
  std::vector<int> outlets;
  for (const int junction : BasinJunctions)
  {
    if (!is_junction(junction))
    {
      qel_warning_stream() << "Warning, " << junction << " is not a junction of the network; leaving it out."
                           << std::endl;
      continue;
    }
    outlets.push_back(basin_outlet_node(junction, FlowInfo));
  }
  return outlets;
}

// The caller picks the label: cells of the basin hold basin_reference_number, not the junction
// number.
QelIndexRaster QelJunctionNetwork::extract_basin_from_junction(int basin_junction, int basin_reference_number,
                                                               const QelFlowInfo& FlowInfo) const
{
  check_junction_in_list(basin_junction, "extract_basin_from_junction");
  return paint_basins({{basin_outlet_node(basin_junction, FlowInfo), basin_reference_number, false}}, FlowInfo);
}

// For nested basins the order of the list decides what remains visible. If 12 lies inside 7, the
// list {7, 12} shows both, but {12, 7} leaves only 7, which is painted first and takes all the
// cells of 12.
QelIndexRaster QelJunctionNetwork::extract_basins_from_junction_vector(std::vector<int> basin_junctions,
                                                                       const QelFlowInfo& FlowInfo) const
{
  for (const int junction : basin_junctions)
    check_junction_in_list(junction, "extract_basin_from_junction");
  // A later basin overwrites an earlier one: painting from the end of the
  // list, the first to reach a cell keeps it.
  std::vector<BasinRun> runs;
  for (auto j = basin_junctions.rbegin(); j != basin_junctions.rend(); ++j)
    runs.push_back({basin_outlet_node(*j, FlowInfo), *j, false});
  return paint_basins(runs, FlowInfo);
}

// The result does not depend on the order of the list, except between basins of equal size. An
// enclosing basin cannot hide a smaller one listed before it, as it can in
// extract_basins_from_junction_vector.
QelIndexRaster QelJunctionNetwork::extract_basins_from_junction_vector_nested(std::vector<int> basin_junctions,
                                                                              const QelFlowInfo& FlowInfo) const
{
  for (const int junction : basin_junctions)
    check_junction_in_list(junction, "extract_basin_from_junction");
  const std::vector<int>& contributing = FlowInfo.get_NContributingNodes();
  // The comparison indexes JunctionNodes, so the junction checks above have to come first. Size is
  // the number of contributing nodes at the junction's own node; the stable sort keeps list order
  // for ties.
  std::stable_sort(basin_junctions.begin(), basin_junctions.end(), [&](int a, int b) {
    return contributing[JunctionNodes[a]] < contributing[JunctionNodes[b]];
  });
  // Smallest first, each taking only cells still free: every basin keeps its
  // own cells and an enclosing basin gets what its nested basins leave.
  std::vector<BasinRun> runs;
  for (const int junction : basin_junctions)
  {
    qel_notice_stream() << "Basin junction: " << junction << std::endl;
    runs.push_back({basin_outlet_node(junction, FlowInfo), junction, false});
  }
  return paint_basins(runs, FlowInfo);
}

// Starts each basin at the junction's own node, where the other junction methods start at the node
// given by basin_outlet_node. Reversing the list again lets a later junction win where basins
// overlap.
QelIndexRaster QelJunctionNetwork::extract_basins_from_junctions_rudimentary(std::vector<int> junctions,
                                                                             const QelFlowInfo& FlowInfo) const
{
  std::vector<BasinRun> runs;
  for (auto j = junctions.rbegin(); j != junctions.rend(); ++j)
    runs.push_back({get_Node_of_Junction(*j), *j, false});
  return paint_basins(runs, FlowInfo);
}

QelIndexRaster QelJunctionNetwork::extract_hollow(int junction, const QelFlowInfo& FlowInfo) const
{
  // Building the vector explicitly selects the list overload, so a single hollow follows the same
  // checks and painting as several.
  return extract_hollow(std::vector<int>{junction}, FlowInfo);
}

QelIndexRaster QelJunctionNetwork::extract_hollow(std::vector<int> junctions, const QelFlowInfo& FlowInfo) const
{
  for (const int junction : junctions)
    check_junction_in_list(junction, "extract_hollow");
  // The area above each channel head, without the head cell itself; later
  // hollows overwrite earlier ones.
  std::vector<BasinRun> runs;
  // The run starts at the junction's own node, which is the cell to be blanked. Starting from
  // basin_outlet_node could blank a different cell.
  for (auto j = junctions.rbegin(); j != junctions.rend(); ++j)
    runs.push_back({JunctionNodes[*j], *j, true});
  return paint_basins(runs, FlowInfo);
}

// ---------------------------------------------------------------------------
// Outlets from nodes and drainage areas
// ---------------------------------------------------------------------------

std::vector<int> QelJunctionNetwork::extract_basin_junctions_from_nodes(std::vector<int> basin_nodes,
                                                                        const QelFlowInfo& FlowInfo) const
{
  // The result keeps one entry per input node, with NoDataValue standing in for a node outside the
  // routing. Callers can therefore pair the two lists by index, which the methods that leave out
  // bad input do not allow.
  std::vector<int> junctions;
  junctions.reserve(basin_nodes.size());
  for (const int node : basin_nodes)
  {
    if (node < 0 || node >= FlowInfo.get_NDataNodes())
    {
      qel_warning_stream() << "Warning, " << node << " is not a node of the flow routing." << std::endl;
      junctions.push_back(NoDataValue);
      continue;
    }
    junctions.push_back(find_upstream_junction_from_channel_nodeindex(node, FlowInfo));
  }
  return junctions;
}

std::vector<int> QelJunctionNetwork::extract_basin_nodes_by_drainage_area(float DrainageAreaThreshold,
                                                                          const QelFlowInfo& FlowInfo) const
{
  auto area = [&](int node) { return FlowInfo.get_DrainageArea_square_m(node); };
  std::vector<int> outlets;
  for (int j = 0; j < NJunctions; ++j)
  {
    const int receiver = Receivers[j];
    const float upstream_area = area(JunctionNodes[j]);
    const float downstream_area = area(JunctionNodes[receiver]);
    // The link must start at or below the threshold and end above it. A base-level junction
    // compares its area with itself, so it cannot meet both conditions.
    if (!(upstream_area <= DrainageAreaThreshold && downstream_area > DrainageAreaThreshold))
      continue;
    qel_notice_stream() << "JUNCTION " << j << "/" << NJunctions << " Drainage area = " << upstream_area << std::endl
                        << "\t -> found channel segment... upstream drainage area = " << upstream_area
                        << " downstream = " << downstream_area << "starting search to find the threshold" << std::endl;
    const QelIndexChannel link(j, JunctionNodes[j], receiver, JunctionNodes[receiver], FlowInfo);
    const int n_nodes = link.get_n_nodes_in_channel();
    int reaching = 0;
    // Stopping at n_nodes - 1 keeps `reaching` on a valid node. With a threshold of 1000 and areas
    // 700, 850, 960 and 1300 along the link, it stops at index 3 and the candidate is index 2,
    // with area 960.
    while (reaching < n_nodes - 1 && area(link.get_NodeSequence()[reaching]) < DrainageAreaThreshold)
      ++reaching;
    // The node just above the first one that reaches the threshold.
    const int candidate = link.get_node_in_channel(reaching - 1);
    const float candidate_area = area(candidate);
    // The candidate must hold at least 80 percent of the threshold. For 1000 an area of 960
    // passes, but a link going straight from 700 to 1300 is dropped, because a large tributary
    // joins between the two nodes or at the lower one.
    if (static_cast<double>(candidate_area) >= 0.8 * static_cast<double>(DrainageAreaThreshold))
    {
      qel_notice_stream() << "\t\t\t got it - drainage area = " << candidate_area << std::endl;
      outlets.push_back(candidate);
    }
    else
    {
      qel_notice_stream() << "\t\t\t nope - drainage area = " << candidate_area << " -> too small to be considered"
                          << std::endl;
    }
  }
  return outlets;
}

// Walks down from the sources and collects the outlets of tributaries that meet while both reach
// the threshold. The result is a flat list of pairs, the walked outlet followed by a sibling's
// outlet, so a node can occur more than once where several siblings qualify.
std::vector<int> QelJunctionNetwork::extract_basin_nodes_above_drainage_area_threshold(
    const QelFlowInfo& FlowInfo, float DrainageAreaThreshold) const
{
  auto area = [&](int node) { return FlowInfo.get_DrainageArea_square_m(node); };
  std::vector<bool> visited(NJunctions, false);
  std::vector<int> nodes;
  for (int junction : get_Junctions_of_Sources(FlowInfo))
  {
    if (!is_junction(junction))
    {
      qel_warning_stream() << "Warning, a source of the network has no junction; leaving it out." << std::endl;
      continue;
    }
    // Every confluence is examined once, from the first walk that reaches it.
    while (true)
    {
      const int receiver = Receivers[junction];
      // An earlier walk has already gone on downstream from this receiver, so the rest of the path
      // would only be repeated.
      if (visited[receiver])
        break;
      visited[receiver] = true;
      // Catches a source junction that is itself at base level. A walk coming from above has
      // marked the base-level junction on arrival and ends at the visited test instead.
      if (receiver == junction)
        break;
      const int outlet = basin_outlet_node(junction, FlowInfo);
      if (area(outlet) >= DrainageAreaThreshold)
      {
        // The donors of a junction occupy the slice of DonorStack from its DonorDelta entry up to,
        // but not including, the next one.
        for (int d = DonorDelta[receiver]; d < DonorDelta[receiver + 1]; ++d)
        {
          const int sibling = DonorStack[d];
          // Besides the walked junction, this skips a base-level receiver, which is its own
          // receiver and so can appear among its own donors.
          if (sibling == junction || Receivers[sibling] == sibling)
            continue;
          const int sibling_outlet = basin_outlet_node(sibling, FlowInfo);
          if (area(sibling_outlet) >= DrainageAreaThreshold)
          {
            nodes.push_back(outlet);
            nodes.push_back(sibling_outlet);
          }
        }
      }
      junction = receiver;
    }
  }
  return nodes;
}

// Gives one source per outlet, in the order of the list. The values are node indices of the chosen
// upslope junctions, not junction numbers, ready for use as channel heads.
std::vector<int> QelJunctionNetwork::get_basin_sources_from_outlet_vector(std::vector<int> outlet_junctions,
                                                                          const QelFlowInfo& FlowInfo,
                                                                          const QelRaster& DistanceFromOutlet) const
{
  std::vector<int> sources;
  for (const int junction : outlet_junctions)
  {
    qel_notice_stream() << "This junction is: " << junction << std::endl;
    require_existing_junction(junction);
    sources.push_back(JunctionNodes[farthest_upslope_junction(junction, DistanceFromOutlet, FlowInfo)]);
  }
  return sources;
}

// Moves outlets that lie in the masked area upstream until they leave it. Nodes that cannot leave
// it are dropped, so the result may be shorter than basin_nodes and should not be paired with it
// by index.
std::vector<int> QelJunctionNetwork::modify_basin_nodes_from_mask(std::vector<int> basin_nodes,
                                                                  const QelFlowInfo& FlowInfo,
                                                                  const QelRaster& MaskRaster) const
{
  const float nodata = static_cast<float>(MaskRaster.get_NoDataValue());
  auto mask_at = [&](int node) {
    int row = 0, col = 0;
    FlowInfo.retrieve_current_row_and_col(node, row, col);
    return MaskRaster.get_data_element(row, col);
  };
  std::vector<int> moved;
  for (const int start : basin_nodes)
  {
    // A mask value of zero or less counts as outside the mask, and the node is kept where it is.
    if (mask_at(start) <= 0)
    {
      moved.push_back(start);
      continue;
    }
    // Up the highest-order donors until the mask ends; a channel head
    // reached first drops the node.
    int node = start;
    const long max_steps = FlowInfo.get_NDataNodes();
    // The NoDataValue test has to come before mask_at, which looks up the node's row and column.
    // The step limit ends the climb even if the upstream lookup were to keep returning nodes
    // inside the mask.
    for (long step = 0; step <= max_steps && node != NoDataValue && mask_at(node) != nodata; ++step)
      node = get_upstream_node_max_stream_order(node, FlowInfo);
    // The second test covers a climb stopped by the step limit, where the node is valid but still
    // inside the mask.
    if (node == NoDataValue || mask_at(node) != nodata)
      continue;
    moved.push_back(node);
    qel_notice_stream() << "New node: " << node << std::endl;
  }
  return moved;
}

// Returns one flag per node index. The raster supplies the nodata cells and must share the grid of
// the flow routing, because the same row and column address both.
std::vector<bool> QelJunctionNetwork::check_nodata_influence(const QelFlowInfo& FlowInfo,
                                                             const QelRaster& test_raster) const
{
  // Nodes on the outer ring or beside a nodata cell are marked with their
  // neighbours; then everything downstream of a marked node, which is every
  // node whose upslope area holds one.
  const TNT::Array2D<int>& node_index = FlowInfo.get_NodeIndex();
  const float nodata = static_cast<float>(test_raster.get_NoDataValue());
  std::vector<bool> marked(FlowInfo.get_NDataNodes(), false);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const bool edge = row == 0 || row == NRows - 1 || col == 0 || col == NCols - 1;
      if (!edge && test_raster.get_data_element(row, col) != nodata)
        continue;
      // The window includes the cell itself, so a node on the outer ring is marked along with its
      // neighbours in the next row or column. For an edge cell at row 0, nodes in rows 0 and 1 are
      // marked.
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
        {
          const int r = row + dr;
          const int c = col + dc;
          if (r < 0 || r >= NRows || c < 0 || c >= NCols || node_index[r][c] == NoDataValue)
            continue;
          marked[node_index[r][c]] = true;
        }
    }
  return flag_upslope_areas(FlowInfo, marked);
}

// ---------------------------------------------------------------------------
// Basins chosen from outlet nodes
// ---------------------------------------------------------------------------

void QelJunctionNetwork::select_basin_from_nodes(std::vector<int>& input_nodes, std::vector<int>& sources,
                                                 std::vector<int>& outlet_nodes, std::vector<int>& junctions,
                                                 std::vector<int>& end_nodes, const QelFlowInfo& FlowInfo,
                                                 const QelRaster& DistanceFromOutlet, bool check_nodata) const
{
  qel_notice_stream() << "DEBUG::STARTING BASIN SELECTION FROM NODE" << std::endl;
  std::vector<bool> influenced;
  // Without check_nodata the vector stays empty. The test in the loop must therefore look at
  // check_nodata before indexing it, and the range check must come before both.
  if (check_nodata)
    influenced = check_nodata_influence(FlowInfo, DistanceFromOutlet);
  std::vector<int> kept_nodes, kept_junctions;
  for (const int node : input_nodes)
  {
    if (node < 0 || node >= FlowInfo.get_NDataNodes())
    {
      qel_warning_stream() << "Warning, " << node << " is not a node of the flow routing; leaving it out." << std::endl;
      continue;
    }
    if (check_nodata && influenced[node])
      continue;
    qel_notice_stream() << "DEBUG::TRYING TO FIND::" << node << " row: " << FlowInfo.row_of_node(node)
                        << " col: " << FlowInfo.col_of_node(node) << std::endl;
    const int junction = find_upstream_junction_from_channel_nodeindex(node, FlowInfo);
    qel_notice_stream() << "DEBUG::FOUND JUNCTION::" << junction << std::endl;
    if (!is_junction(junction))
    {
      qel_warning_stream() << "Warning, the node " << node << " is not on the channel network; leaving it out."
                           << std::endl;
      continue;
    }
    // Both lists grow together, so entry i of one belongs to entry i of the other when they are
    // handed to trace_disjoint_channels.
    kept_nodes.push_back(node);
    kept_junctions.push_back(junction);
  }
  // The caller's list is replaced, not extended. It holds the junctions that passed the checks, in
  // input order, and may be shorter than input_nodes.
  junctions = kept_junctions;
  trace_disjoint_channels(kept_junctions, kept_nodes, FlowInfo, DistanceFromOutlet, sources, end_nodes,
                          outlet_nodes);
}

void QelJunctionNetwork::basin_from_node_snap_to_largest_surrounding_DA(
    std::vector<int>& input_nodes, std::vector<int>& sources, std::vector<int>& outlet_nodes,
    std::vector<int>& junctions, std::vector<int>& end_nodes, const QelFlowInfo& FlowInfo,
    const QelRaster& DistanceFromOutlet, const QelRaster& DrainageArea, int window_size, bool check_nodata) const
{
  std::vector<int> moved;
  for (const int node : input_nodes)
  {
    if (node < 0 || node >= FlowInfo.get_NDataNodes())
    {
      qel_warning_stream() << "Warning, " << node << " is not a node of the flow routing; leaving it out." << std::endl;
      continue;
    }
    int row = 0, col = 0, new_row = 0, new_col = 0;
    FlowInfo.retrieve_current_row_and_col(node, row, col);
    // Row and column pass from the flow routing to the raster and back, so both must have the same
    // grid. Neighbouring inputs can snap to the same cell, and both entries are then passed on.
    DrainageArea.snap_to_row_col_with_greatest_value_in_window(row, col, new_row, new_col, window_size);
    moved.push_back(FlowInfo.retrieve_node_from_row_and_column(new_row, new_col));
  }
  select_basin_from_nodes(moved, sources, outlet_nodes, junctions, end_nodes, FlowInfo, DistanceFromOutlet,
                          check_nodata);
}

// A node comes before its upslope area in the stack, so the walk meets the most downstream
// acceptable node first and prefers the largest basin that qualifies.
std::vector<int> QelJunctionNetwork::choose_outlets_in_stack_order(const QelFlowInfo& FlowInfo,
                                                                   const std::vector<bool>* skip,
                                                                   const std::vector<bool>& accept) const
{
  // After a chosen node the walk jumps past its upslope run, so no chosen
  // basin contains another.
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& contributing = FlowInfo.get_NContributingNodes();
  const int n_nodes = FlowInfo.get_NDataNodes();
  std::vector<int> chosen;
  for (int p = 0; p < n_nodes;)
  {
    const int node = svector[p];
    // A refused node advances the walk by one position only, leaving its upslope nodes to be
    // tested in turn. An accepted node at position 5 with 20 contributing nodes moves the walk to
    // 25.
    if (accept[node] && (skip == nullptr || !(*skip)[node]))
    {
      chosen.push_back(node);
      p += contributing[node];
    }
    else
    {
      ++p;
    }
  }
  return chosen;
}

// Shared by the range selection and the selection along a list of nodes, which call it when
// nothing was chosen and before any channels are traced.
void QelJunctionNetwork::no_basin_found() const
{
  qel_fatal("\nFATALERROR::QelJunctionNetwork::basin_from_node_snap_to_largest_surrounding_DA\n"
            "No basin below your minimum size!");
}

namespace
{
// Per node: whether its drainage-area value lies in [minimum, maximum].
std::vector<bool> nodes_with_drainage_area(const QelFlowInfo& FlowInfo, const QelRaster& DrainageArea,
                                           double minimum, double maximum)
{
  // Cell values are read as float, so the nodata value is brought to the same precision for the
  // equality test to match.
  const float nodata = static_cast<float>(DrainageArea.get_NoDataValue());
  std::vector<bool> accept(FlowInfo.get_NDataNodes(), false);
  for (int node = 0; node < FlowInfo.get_NDataNodes(); ++node)
  {
    const float area = DrainageArea.get_data_element(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node));
    accept[node] = area != nodata && static_cast<double>(area) >= minimum && static_cast<double>(area) <= maximum;
  }
  return accept;
}
}  // namespace

std::vector<int> QelJunctionNetwork::basin_from_node_minimum_DA(
    std::vector<int>& sources, std::vector<int>& outlet_nodes, std::vector<int>& junctions,
    std::vector<int>& end_nodes, const QelFlowInfo& FlowInfo, const QelRaster& DistanceFromOutlet,
    const QelRaster& DrainageArea, double minimum_DA, bool check_nodata) const
{
  // An infinite maximum leaves just the lower bound in force, since any finite area passes the
  // upper one.
  return basin_from_node_range_DA(sources, outlet_nodes, junctions, end_nodes, FlowInfo, DistanceFromOutlet,
                                  DrainageArea, minimum_DA, std::numeric_limits<double>::infinity(), check_nodata);
}

std::vector<int> QelJunctionNetwork::basin_from_node_range_DA(
    std::vector<int>& sources, std::vector<int>& outlet_nodes, std::vector<int>& junctions,
    std::vector<int>& end_nodes, const QelFlowInfo& FlowInfo, const QelRaster& DistanceFromOutlet,
    const QelRaster& DrainageArea, double minimum_DA, double maximum_DA, bool check_nodata) const
{
  std::vector<bool> influenced;
  if (check_nodata)
    influenced = check_nodata_influence(FlowInfo, DistanceFromOutlet);
  // A null skip pointer turns the nodata filter off. With the filter on, an influenced node is
  // passed over, but smaller basins upslope of it can still be chosen.
  std::vector<int> chosen =
      choose_outlets_in_stack_order(FlowInfo, check_nodata ? &influenced : nullptr,
                                    nodes_with_drainage_area(FlowInfo, DrainageArea, minimum_DA, maximum_DA));
  if (chosen.empty())
    no_basin_found();
  // Influenced nodes were already excluded during the choice, so the check is switched off here
  // instead of being computed again. Nodes without a channel junction are still left out, so the
  // returned list can be longer than `junctions`.
  select_basin_from_nodes(chosen, sources, outlet_nodes, junctions, end_nodes, FlowInfo, DistanceFromOutlet, false);
  return chosen;
}

// Works like the range selection but within the upslope area of one outlet. It applies no nodata
// influence filter, and an empty choice is passed on without calling no_basin_found.
std::vector<int> QelJunctionNetwork::basin_from_node_all_minimum_DA_for_one_watershed(
    int outlet_node, std::vector<int>& sources, std::vector<int>& outlet_nodes, std::vector<int>& junctions,
    std::vector<int>& end_nodes, const QelFlowInfo& FlowInfo, const QelRaster& DistanceFromOutlet,
    const QelRaster& DrainageArea, double minimum_DA, double maximum_DA) const
{
  qel_notice_stream() << FlowInfo.get_NDataNodes() << std::endl << "1" << std::endl;
  std::vector<int> chosen;
  if (outlet_node < 0 || outlet_node >= FlowInfo.get_NDataNodes())
  {
    qel_warning_stream() << "Warning, " << outlet_node << " is not a node of the flow routing." << std::endl;
    qel_notice_stream() << "2" << std::endl << "3" << std::endl;
  }
  else
  {
    qel_notice_stream() << "2" << std::endl;
    // The outlet's upslope run of the stack, in stack order; a chosen node's
    // own run is passed over.
    const std::vector<bool> accept = nodes_with_drainage_area(FlowInfo, DrainageArea, minimum_DA, maximum_DA);
    const std::vector<int>& svector = FlowInfo.get_SVector();
    const std::vector<int>& contributing = FlowInfo.get_NContributingNodes();
    const int first = FlowInfo.get_SVectorIndex()[outlet_node];
    const int end = first + contributing[outlet_node];
    // The outlet itself is tested first. If its area lies in the range, its run covers the whole
    // walk and it becomes the single choice; otherwise the search goes on to the nodes above it.
    for (int p = first; p < end;)
    {
      const int node = svector[p];
      if (accept[node])
      {
        chosen.push_back(node);
        p += contributing[node];
      }
      else
      {
        ++p;
      }
    }
    qel_notice_stream() << "3" << std::endl;
  }
  // Also reached with an empty choice, for example after an invalid outlet, so that `junctions` is
  // cleared and does not keep values from an earlier call.
  select_basin_from_nodes(chosen, sources, outlet_nodes, junctions, end_nodes, FlowInfo, DistanceFromOutlet, false);
  return chosen;
}

// Chooses the side basins that drain directly into the listed nodes, such as the tributaries along
// a river. There is no upper limit on their area.
std::vector<int> QelJunctionNetwork::basin_from_node_minimum_DA_draining_to_list_of_nodes(
    std::vector<int>& input_nodes, std::vector<int>& sources, std::vector<int>& outlet_nodes,
    std::vector<int>& junctions, std::vector<int>& end_nodes, const QelFlowInfo& FlowInfo,
    const QelRaster& DistanceFromOutlet, const QelRaster& DrainageArea, double minimum_DA) const
{
  const int n_nodes = FlowInfo.get_NDataNodes();
  const float nodata = static_cast<float>(DrainageArea.get_NoDataValue());
  std::vector<bool> seen(n_nodes, false);
  std::vector<int> listed;
  for (const int node : input_nodes)
  {
    // NoDataValue entries are treated as gaps in the list and skipped without a warning.
    if (node == NoDataValue)
      continue;
    if (node < 0 || node >= n_nodes)
    {
      qel_warning_stream() << "Warning, " << node << " is not a node of the flow routing; leaving it out." << std::endl;
      continue;
    }
    // All listed nodes must be marked before any donor is looked at. Otherwise a node further up
    // the same listed line could be taken for a tributary.
    seen[node] = true;
    listed.push_back(node);
  }
  std::vector<int> chosen;
  for (const int node : listed)
    for (const int donor : FlowInfo.get_donor_nodes(node))
    {
      if (seen[donor])
        continue;
      const float area = DrainageArea.get_data_element(FlowInfo.row_of_node(donor), FlowInfo.col_of_node(donor));
      if (area == nodata)
        continue;
      // Donors that are too small are marked as well, so a node repeated in the list does not
      // bring up the same donor twice. With a minimum of 1000, donors of 400 and 2500 are both
      // marked, but only the second is chosen.
      seen[donor] = true;
      if (static_cast<double>(area) >= minimum_DA)
        chosen.push_back(donor);
    }
  if (chosen.empty())
    no_basin_found();
  select_basin_from_nodes(chosen, sources, outlet_nodes, junctions, end_nodes, FlowInfo, DistanceFromOutlet, false);
  return chosen;
}
