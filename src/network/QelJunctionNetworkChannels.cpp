// Channels cut out of the network: links, longest channels, tributaries of a
// main stem, and one channel per source for lists of outlets.
#include "network/QelJunctionNetwork.hpp"

#include <algorithm>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

// ---------------------------------------------------------------------------
// Links and longest channels
// ---------------------------------------------------------------------------

QelIndexChannel QelJunctionNetwork::generate_link_index_channel_from_junction(int start_junction,
                                                                              const QelFlowInfo& FlowInfo) const
{
  // The lookups below index Receivers and JunctionNodes straight by this number, so an unknown
  // junction has to be stopped before them.
  if (!is_junction(start_junction))
    qel_fatal("Tried QelJunctionNetwork::generate_link_index_channel_from_junction  but the junction number does "
              "not exist");
  // The receiver is the next junction downstream, so the channel covers a single link. Where a
  // junction is its own receiver, both ends fall on the same node.
  const int receiver = Receivers[start_junction];
  return QelIndexChannel(start_junction, JunctionNodes[start_junction], receiver, JunctionNodes[receiver], FlowInfo);
}

// Finds the farthest junction by scanning one block of SVector rather than climbing from donor to
// donor. The block starts at SVectorIndex[junction] and is NContributingJunctions[junction]
// entries long; it is taken to hold the junction and those draining to it, so the three lists must
// stem from the same ordering of the network.
int QelJunctionNetwork::farthest_upslope_junction(int junction, const QelRaster& DistanceFromOutlet,
                                                  const QelFlowInfo& FlowInfo) const
{
  int farthest = junction;
  // With a start of 0 and a strict comparison, a block without a positive distance returns the
  // junction itself. On a tie the earlier entry stays: distances 0, 120, 300, 300 give the third
  // entry.
  float greatest = 0;
  const int first = SVectorIndex[junction];
  for (int p = first; p < first + NContributingJunctions[junction]; ++p)
  {
    const int node = JunctionNodes[SVector[p]];
    const float distance = DistanceFromOutlet.get_data_element(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node));
    if (distance > greatest)
    {
      greatest = distance;
      farthest = SVector[p];
    }
  }
  return farthest;
}

// The channel ends on the node of the outlet junction itself.
// generate_longest_index_channel_in_basin makes the same search but runs one link further down, so
// the two are not interchangeable when areas or lengths are read from the result.
QelIndexChannel QelJunctionNetwork::generate_longest_index_channel_from_junction(int outlet_junction,
                                                                                 const QelFlowInfo& FlowInfo,
                                                                                 const QelRaster& DistanceFromOutlet) const
{
  if (!is_junction(outlet_junction))
    qel_fatal("QelJunctionNetwork::generate_longest_index_channel_from_junction junction not in list");
  const int farthest = farthest_upslope_junction(outlet_junction, DistanceFromOutlet, FlowInfo);
  return QelIndexChannel(farthest, JunctionNodes[farthest], outlet_junction, JunctionNodes[outlet_junction],
                         FlowInfo);
}

std::vector<int> QelJunctionNetwork::generate_longest_nodeindex_channel_from_junction(
    int outlet_junction, const QelFlowInfo& FlowInfo, const QelRaster& DistanceFromOutlet) const
{
  // The list is returned by value, so it is complete before the temporary channel is destroyed at
  // the end of the statement.
  return generate_longest_index_channel_from_junction(outlet_junction, FlowInfo, DistanceFromOutlet)
      .get_NodeSequence();
}

QelIndexChannel QelJunctionNetwork::generate_longest_index_channel_in_basin(int basin_junction,
                                                                            const QelFlowInfo& FlowInfo,
                                                                            const QelRaster& DistanceFromOutlet) const
{
  if (!is_junction(basin_junction))
    qel_fatal("QelJunctionNetwork::generate_longest_index_channel_in_basin junction not in list");
  const int farthest = farthest_upslope_junction(basin_junction, DistanceFromOutlet, FlowInfo);
  // The search stays above basin_junction, but the channel runs on to the node of its receiver and
  // so takes in the link below. Other branches can join at that last node, which is why a basin's
  // own area has to be read one node further up.
  const int receiver = Receivers[basin_junction];
  return QelIndexChannel(farthest, JunctionNodes[farthest], receiver, JunctionNodes[receiver], FlowInfo);
}

std::vector<int> QelJunctionNetwork::generate_longest_nodeindex_channel_in_basin(
    int basin_junction, const QelFlowInfo& FlowInfo, const QelRaster& DistanceFromOutlet) const
{
  return generate_longest_index_channel_in_basin(basin_junction, FlowInfo, DistanceFromOutlet).get_NodeSequence();
}

// ---------------------------------------------------------------------------
// Tributaries of a main stem
// ---------------------------------------------------------------------------

void QelJunctionNetwork::extract_tributary_junctions_to_main_stem(const QelIndexChannel& MainStem,
                                                                  const QelFlowInfo& FlowInfo,
                                                                  std::vector<int>& tributary_junctions,
                                                                  std::vector<int>& nodes_on_main_stem_of_tributaries)
    const
{
  // Both lists are built locally and swapped in at the end, so old contents of the caller's
  // vectors are replaced and an empty main stem gives two empty lists.
  std::vector<int> tributaries, positions;
  const std::vector<int>& nodes = MainStem.get_NodeSequence();
  if (!nodes.empty())
  {
    // The junction the main stem comes from at each confluence is no tributary.
    int main_stem_junction = junction_at_node(nodes[0], FlowInfo);
    // The walk starts at the second node, so donors of a junction on the very first node are not
    // reported; the first node only supplies the junction the stem comes from.
    for (std::size_t p = 1; p < nodes.size(); ++p)
    {
      const int junction = junction_at_node(nodes[p], FlowInfo);
      // Nodes between junctions leave main_stem_junction alone, so at the next confluence it still
      // names the last junction passed.
      if (junction == NoDataValue)
        continue;
      // The donors of a junction lie side by side in DonorStack. With DonorDelta[7] = 12 and
      // DonorDelta[8] = 15, junction 7 has the donors at entries 12, 13 and 14.
      for (int d = DonorDelta[junction]; d < DonorDelta[junction + 1]; ++d)
      {
        if (DonorStack[d] == main_stem_junction)
          continue;
        tributaries.push_back(DonorStack[d]);
        // This is the position within the main stem's node sequence, not a node index. It runs
        // parallel to the tributaries, and several donors at one confluence share the same
        // position.
        positions.push_back(static_cast<int>(p));
      }
      // Updated only after the donors are handled: the comparison above needs the previous
      // junction, or the stem's own upper branch would be listed as a tributary.
      main_stem_junction = junction;
    }
  }
  tributary_junctions.swap(tributaries);
  nodes_on_main_stem_of_tributaries.swap(positions);
}

std::vector<int> QelJunctionNetwork::get_pruned_tributaries_from_main_stem(const QelFlowInfo& FlowInfo,
                                                                           const QelJunctionNetwork& ChanNetwork,
                                                                           int basin_junction,
                                                                           const QelRaster& DistanceFromOutlet,
                                                                           int pruning_switch,
                                                                           float pruning_threshold) const
{
  // The main stem, the tributaries and their channels are all built from ChanNetwork, so the
  // junction numbers handled and returned here are numbers of that network.
  const QelIndexChannel main_stem =
      ChanNetwork.generate_longest_index_channel_in_basin(basin_junction, FlowInfo, DistanceFromOutlet);
  const std::vector<int>& contributing = FlowInfo.get_NContributingNodes();
  // Taken at the last node of the main stem, which is the node of the basin junction's receiver,
  // so it counts everything draining to that node.
  const float basin_area = area_of_cells(contributing[main_stem.get_EndNode()]);

  std::vector<int> tributaries, positions;
  ChanNetwork.extract_tributary_junctions_to_main_stem(main_stem, FlowInfo, tributaries, positions);

  std::vector<int> kept;
  for (std::size_t i = 0; i < tributaries.size(); ++i)
  {
    const int tributary = tributaries[i];
    const QelIndexChannel longest =
        ChanNetwork.generate_longest_index_channel_in_basin(tributary, FlowInfo, DistanceFromOutlet);
    // The tributary's channel ends on the confluence node, whose area already includes the main
    // stem. One node further up only the tributary's own area is counted.
    const float area = area_of_cells(longest.get_contributing_pixels_at_penultimate_node(FlowInfo));
    bool keep = true;
    // The switch picks what is held against the threshold: 0 the area itself, 1 its share of the
    // basin area, 2 its share of the main stem's area at the confluence, 3 the stream order. The
    // comparisons are strict, so a value equal to the threshold is pruned. With switch 1, an area
    // of 2000 in a basin of 50000 gives 0.04, which a threshold of 0.05 drops. Any other switch
    // keeps every tributary.
    switch (pruning_switch)
    {
      case 0:
        keep = area > pruning_threshold;
        break;
      case 1:
        keep = area / basin_area > pruning_threshold;
        break;
      case 2:
      {
        // positions[i] is only meaningful for the same main_stem object that was passed to the
        // extraction above.
        const float main_stem_area = area_of_cells(main_stem.get_contributing_pixels_at_node(positions[i], FlowInfo));
        keep = area / main_stem_area > pruning_threshold;
        break;
      }
      case 3:
        // The order is read from this object's list, while the tributary number comes from
        // ChanNetwork, so the two networks must number their junctions alike for this rule. A
        // number this network does not have is pruned.
        keep = is_junction(tributary) && static_cast<float>(JunctionOrders[tributary]) > pruning_threshold;
        break;
      default:
        break;
    }
    if (keep)
      kept.push_back(tributary);
  }
  return kept;
}

// ---------------------------------------------------------------------------
// One channel per source
// ---------------------------------------------------------------------------

std::vector<int> QelJunctionNetwork::sources_farthest_first(int junction, const QelRaster& DistanceFromOutlet,
                                                            const QelFlowInfo& FlowInfo) const
{
  std::vector<int> sources =
      FlowInfo.sort_node_list_based_on_raster(get_all_source_nodes_of_an_outlet_junction(junction), DistanceFromOutlet);
  // The tracers depend on this order: the longest channel claims its cells first and shorter ones
  // end against it. The longest-only case also relies on the farthest source being at the front.
  std::reverse(sources.begin(), sources.end());
  return sources;
}

// Common body of the public variants below, which differ in the two flags and in whether they hand
// back baselevel_nodes. Entry i of the three output lists describes one channel: its source, the
// node where its trace ended and the node of its outlet junction.
void QelJunctionNetwork::overlapping_channels(const QelFlowInfo& FlowInfo, const std::vector<int>& outlet_junctions,
                                              const QelRaster& DistanceFromOutlet, bool to_penultimate_node,
                                              bool longest_only, int n_nodes_to_visit,
                                              std::vector<int>& source_nodes, std::vector<int>& outlet_nodes,
                                              std::vector<int>& baselevel_nodes) const
{
  // One tracking raster for the whole call, so later channels see the cells
  // of earlier ones.
  QelIndexRaster tracking(grid_header(), 0);
  std::vector<int> sources, ends, outlets;
  for (const int junction : outlet_junctions)
  {
    // In this mode an unknown junction is passed over with a warning and adds no entries, so the
    // output can't be matched to outlet_junctions by counting. In the other mode the number goes
    // to require_existing_junction instead.
    if (to_penultimate_node && !is_junction(junction))
    {
      qel_warning_stream() << "Warning, the outlet junction " << junction
                           << " is not a junction of the network; skipping it." << std::endl;
      continue;
    }
    require_existing_junction(junction);
    const int outlet_node = JunctionNodes[junction];
    // The trace may be given a different stop node, but the baselevel list still records the node
    // of the junction itself.
    const int stop_node = to_penultimate_node ? basin_outlet_node(junction, FlowInfo) : outlet_node;
    std::vector<int> junction_sources = sources_farthest_first(junction, DistanceFromOutlet, FlowInfo);
    // The size test matters for an outlet without sources: resize(1) on an empty list would invent
    // a source with node index 0.
    if (longest_only && junction_sources.size() > 1)
      junction_sources.resize(1);
    for (const int source : junction_sources)
    {
      sources.push_back(source);
      // Because tracking carries over from call to call, the end node of a channel depends on the
      // channels traced before it. Reordering outlets or sources changes the results.
      ends.push_back(FlowInfo.get_downslope_node_after_fixed_visited_nodes(source, stop_node, n_nodes_to_visit,
                                                                           tracking));
      outlets.push_back(outlet_node);
    }
  }
  source_nodes.swap(sources);
  outlet_nodes.swap(ends);
  baselevel_nodes.swap(outlets);
}

void QelJunctionNetwork::get_overlapping_channels(const QelFlowInfo& FlowInfo, std::vector<int> BaseLevel_Junctions,
                                                  const QelRaster& DistanceFromOutlet, std::vector<int>& source_nodes,
                                                  std::vector<int>& outlet_nodes, int n_nodes_to_visit) const
{
  // This overload has no use for the junction nodes, so they are collected here and dropped.
  std::vector<int> baselevel_nodes;
  overlapping_channels(FlowInfo, BaseLevel_Junctions, DistanceFromOutlet, false, false, n_nodes_to_visit,
                       source_nodes, outlet_nodes, baselevel_nodes);
}

void QelJunctionNetwork::get_overlapping_channels(const QelFlowInfo& FlowInfo, std::vector<int> BaseLevel_Junctions,
                                                  const QelRaster& DistanceFromOutlet, std::vector<int>& source_nodes,
                                                  std::vector<int>& outlet_nodes, std::vector<int>& baselevel_nodes,
                                                  int n_nodes_to_visit) const
{
  overlapping_channels(FlowInfo, BaseLevel_Junctions, DistanceFromOutlet, false, false, n_nodes_to_visit,
                       source_nodes, outlet_nodes, baselevel_nodes);
}

void QelJunctionNetwork::get_longest_channels(const QelFlowInfo& FlowInfo, std::vector<int> BaseLevel_Junctions,
                                              const QelRaster& DistanceFromOutlet, std::vector<int>& source_nodes,
                                              std::vector<int>& outlet_nodes, std::vector<int>& baselevel_nodes,
                                              int n_nodes_to_visit) const
{
  // With longest_only set, each outlet contributes at most one channel, and none if it has no
  // sources.
  overlapping_channels(FlowInfo, BaseLevel_Junctions, DistanceFromOutlet, false, true, n_nodes_to_visit,
                       source_nodes, outlet_nodes, baselevel_nodes);
}

void QelJunctionNetwork::get_overlapping_channels_to_downstream_outlets(
    const QelFlowInfo& FlowInfo, std::vector<int> BaseLevel_Junctions, const QelRaster& DistanceFromOutlet,
    std::vector<int>& source_nodes, std::vector<int>& outlet_nodes, int n_nodes_to_visit) const
{
  std::vector<int> baselevel_nodes;
  overlapping_channels(FlowInfo, BaseLevel_Junctions, DistanceFromOutlet, true, false, n_nodes_to_visit,
                       source_nodes, outlet_nodes, baselevel_nodes);
}

void QelJunctionNetwork::get_overlapping_channels_to_downstream_outlets(
    const QelFlowInfo& FlowInfo, std::vector<int> BaseLevel_Junctions, const QelRaster& DistanceFromOutlet,
    std::vector<int>& source_nodes, std::vector<int>& outlet_nodes, std::vector<int>& baselevel_nodes,
    int n_nodes_to_visit) const
{
  overlapping_channels(FlowInfo, BaseLevel_Junctions, DistanceFromOutlet, true, false, n_nodes_to_visit,
                       source_nodes, outlet_nodes, baselevel_nodes);
}

void QelJunctionNetwork::get_overlapping_channels_to_downstream_outlets(
    const QelFlowInfo& FlowInfo, std::vector<int> BaseLevel_Junctions, const QelRaster& DistanceFromOutlet,
    std::vector<int>& source_nodes, std::vector<int>& outlet_nodes, std::vector<int>& baselevel_nodes, int,
    std::vector<int>& outlet_node_of_each_junction) const
{
  // outlet_node_of_each_junction is input here although it is a non-const reference; it is read by
  // the same index as the junctions, so the lengths must agree. The unnamed count is ignored,
  // since these channels do not overlap.
  if (outlet_node_of_each_junction.size() != BaseLevel_Junctions.size())
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::get_overlapping_channels_to_downstream_outlets needs one outlet "
              "node per outlet junction; the lists do not match.");
  // A junction and its outlet node are kept or dropped together, so the two filtered lists stay in
  // step for trace_disjoint_channels.
  std::vector<int> junctions, outlets;
  for (std::size_t i = 0; i < BaseLevel_Junctions.size(); ++i)
  {
    if (!is_junction(BaseLevel_Junctions[i]))
    {
      qel_warning_stream() << "Warning, the outlet junction " << BaseLevel_Junctions[i]
                           << " is not a junction of the network; skipping it." << std::endl;
      continue;
    }
    junctions.push_back(BaseLevel_Junctions[i]);
    outlets.push_back(outlet_node_of_each_junction[i]);
  }
  trace_disjoint_channels(junctions, outlets, FlowInfo, DistanceFromOutlet, source_nodes, outlet_nodes,
                          baselevel_nodes);
}

void QelJunctionNetwork::trace_disjoint_channels(const std::vector<int>& outlet_junctions,
                                                 const std::vector<int>& outlet_nodes, const QelFlowInfo& FlowInfo,
                                                 const QelRaster& DistanceFromOutlet, std::vector<int>& sources,
                                                 std::vector<int>& end_nodes,
                                                 std::vector<int>& channel_outlet_nodes) const
{
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  // One grid serves all outlets, so a channel can also end against a channel of an earlier outlet.
  // The order of the outlets therefore decides who gets shared cells.
  TNT::Array2D<int> taken(NRows, NCols, 0);
  std::vector<int> channel_sources, ends, outlets;
  for (std::size_t i = 0; i < outlet_junctions.size(); ++i)
  {
    const int outlet_node = outlet_nodes[i];
    for (const int source : sources_farthest_first(outlet_junctions[i], DistanceFromOutlet, FlowInfo))
    {
      // A channel ends just above the first cell an earlier channel took, so
      // no cell belongs to two channels.
      taken[FlowInfo.row_of_node(source)][FlowInfo.col_of_node(source)] = 1;
      // The cell the walk stands on is already taken, so each pass either stops or takes a new
      // cell, and the loop must end. If the first source follows nodes 10, 11, 12, 13 to outlet
      // 13, a later one following 20, 21, 12 takes 20 and 21 and ends at 21.
      int current = source;
      while (true)
      {
        const int receiver = receivers[current];
        if (receiver == current || current == outlet_node ||
            taken[FlowInfo.row_of_node(receiver)][FlowInfo.col_of_node(receiver)] == 1)
          break;
        taken[FlowInfo.row_of_node(receiver)][FlowInfo.col_of_node(receiver)] = 1;
        current = receiver;
      }
      // A source whose receiver is already taken still gets an entry, with source and end being
      // the same node.
      channel_sources.push_back(source);
      ends.push_back(current);
      outlets.push_back(outlet_node);
    }
  }
  sources.swap(channel_sources);
  end_nodes.swap(ends);
  channel_outlet_nodes.swap(outlets);
}
