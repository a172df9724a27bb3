// Hillslope cells and the channel network below them: distance and relief to
// the nearest channel, the floodplain edge and channel-reach elevations, the
// relief of patches, the partition of hillslopes among labelled channel
// segments and the coupling of hillslope nodes to channel nodes.
//
// Properties that every node inherits from the node below it (the nearest
// channel, the label reached) are computed in one pass over the node stack,
// in which every receiver stands before its donors.
#include "network/QelJunctionNetwork.hpp"

#include <algorithm>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

// ---------------------------------------------------------------------------
// Shared pieces
// ---------------------------------------------------------------------------

std::vector<int> QelJunctionNetwork::nearest_downslope_channel_nodes(int threshold_order,
                                                                     const QelFlowInfo& FlowInfo) const
{
  // The result rests on the stack order: when a node is handled, its receiver's entry is already
  // final, so one lookup replaces a walk downstream. Looping over nodes in any order that puts a
  // donor before its receiver would copy entries that are not yet set.
  const int n_nodes = FlowInfo.get_NDataNodes();
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  std::vector<int> nearest(static_cast<std::size_t>(n_nodes));
  for (int p = 0; p < n_nodes; ++p)
  {
    const int node = svector[p];
    const int receiver = receivers[node];
    // A base level points to itself even when it is no channel, so the returned node is not proof
    // of a channel. Callers have to test it again with is_channel_node_of_order and the same
    // threshold. For a path N to M to channel C, C stores C, M copies C, and N copies C from M.
    nearest[node] =
        (receiver == node || is_channel_node_of_order(node, threshold_order, FlowInfo)) ? node : nearest[receiver];
  }
  return nearest;
}

QelRaster QelJunctionNetwork::float_raster_of(const TNT::Array2D<float>& grid) const
{
  return QelRaster(grid_header(), grid);
}

// ---------------------------------------------------------------------------
// Distance and relief to the nearest channel
// ---------------------------------------------------------------------------

float QelJunctionNetwork::get_distance_to_nearest_channel(int node, int threshold_order, const QelFlowInfo& FlowInfo,
                                                          const QelRaster& FlowDistance) const
{
  // A path that ends at a base level without a channel has no channel to
  // measure to.
  const int channel = get_nodeindex_of_nearest_channel(node, threshold_order, FlowInfo);
  // This must be tested before the node is used to look up raster values, because NoDataValue here
  // means there is no node at all.
  if (channel == NoDataValue)
    return static_cast<float>(NoDataValue);
  const float here = value_of_node(FlowDistance, node, FlowInfo);
  const float there = value_of_node(FlowDistance, channel, FlowInfo);
  // The raster brings its own no-data value, which may differ from the network's. Inputs are
  // compared with the raster's value, while the result signals a gap with the network's
  // NoDataValue.
  const float nodata = static_cast<float>(FlowDistance.get_NoDataValue());
  if (here == nodata || there == nodata)
    return static_cast<float>(NoDataValue);
  // The distance is the difference of two raster values, so both must be measured from the same
  // origin. A node at 350 above a channel node at 120 gives 230, and a channel node measured
  // against itself gives 0.
  return here - there;
}

float QelJunctionNetwork::get_relief_to_nearest_channel(int node, int threshold_order, const QelFlowInfo& FlowInfo,
                                                        const QelRaster& Elevation) const
{
  // Relief is the same subtraction with elevations in place of flow distances, so the no-data
  // handling is shared as well. A node that lies lower than its channel node gives a negative
  // relief.
  return get_distance_to_nearest_channel(node, threshold_order, FlowInfo, Elevation);
}

QelRaster QelJunctionNetwork::get_distance_to_nearest_channel_raster(int threshold_order, const QelFlowInfo& FlowInfo,
                                                                     const QelRaster& Values) const
{
  // The channel node of every node is found in one pass, instead of one downstream walk per cell
  // as the single-node version would need.
  const std::vector<int> nearest = nearest_downslope_channel_nodes(threshold_order, FlowInfo);
  const float values_nodata = static_cast<float>(Values.get_NoDataValue());
  TNT::Array2D<float> grid(NRows, NCols, static_cast<float>(NoDataValue));
  for (int node = 0; node < FlowInfo.get_NDataNodes(); ++node)
  {
    const int channel = nearest[node];
    // The stored node can be a base level without a channel. Skipping it leaves NoDataValue in the
    // cell, where a subtraction would give a distance to something that is not a channel.
    if (!is_channel_node_of_order(channel, threshold_order, FlowInfo))
      continue;
    const float here = value_of_node(Values, node, FlowInfo);
    const float there = value_of_node(Values, channel, FlowInfo);
    // A gap at either end leaves the cell at NoDataValue, since subtracting a no-data number would
    // yield a value that looks real.
    if (here != values_nodata && there != values_nodata)
      grid[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)] = here - there;
  }
  return float_raster_of(grid);
}

QelRaster QelJunctionNetwork::get_relief_to_nearest_channel_raster(int threshold_order, const QelFlowInfo& FlowInfo,
                                                                   const QelRaster& Values) const
{
  return get_distance_to_nearest_channel_raster(threshold_order, FlowInfo, Values);
}

// ---------------------------------------------------------------------------
// Walks to the nearest channel
// ---------------------------------------------------------------------------

void QelJunctionNetwork::get_info_nearest_channel_to_node(int& StartNode, int& threshold_order,
                                                          const QelFlowInfo& FlowInfo, const QelRaster& Values,
                                                          int& ChannelNode, float& FlowLength,
                                                          float& ChannelValue) const
{
  FlowInfo.check_node(StartNode);
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  FlowLength = 0;
  ChannelNode = NoDataValue;
  ChannelValue = static_cast<float>(NoDataValue);
  // A channel node that is also a base level does not leave here but on the first step of the
  // loop, with the same result: the node itself, its value and a length of 0.
  if (is_channel_node_of_order(StartNode, threshold_order, FlowInfo) && receivers[StartNode] != StartNode)
  {
    ChannelNode = StartNode;
    ChannelValue = value_of_node(Values, StartNode, FlowInfo);
    return;
  }
  // The length counts the steps from the node's receiver on, so a node
  // draining through A into the channel gets A's step only.
  int current = StartNode;
  // A path without a cycle cannot hold more nodes than the raster has, so this bound matters only
  // for receivers that run in a circle, where the walk would otherwise never end.
  for (long step = 0; step <= FlowInfo.get_NDataNodes(); ++step)
  {
    const int receiver = receivers[current];
    const bool at_base_level = receiver == current;
    // A base level is reported as ChannelNode even when it is no channel. ChannelValue then keeps
    // NoDataValue, so callers that need a true channel cannot rely on ChannelNode alone.
    if (at_base_level)
      ChannelNode = receiver;
    if (is_channel_node_of_order(receiver, threshold_order, FlowInfo))
    {
      ChannelNode = receiver;
      ChannelValue = value_of_node(Values, receiver, FlowInfo);
      return;
    }
    // The channel test comes before this addition, so the step length of the channel node itself
    // stays out. On a path from the start through A and B to a channel, the total is the step of A
    // plus the step of B.
    FlowLength += step_length(receiver, FlowInfo);
    if (at_base_level)
      return;
    current = receiver;
  }
}

void QelJunctionNetwork::get_info_nearest_channel_to_node_main_stem(int& StartNode, const QelFlowInfo& FlowInfo,
                                                                    const QelRaster& ReliefValues,
                                                                    const QelRaster& ReportedValues,
                                                                    const QelIndexChannel& MainStem,
                                                                    int& ChannelNode, float& FlowLength,
                                                                    float& ReportedValue, float& Relief) const
{
  FlowInfo.check_node(StartNode);
  // The sequence is copied because sorting changes its order. The sorted copy lets each membership
  // test use a binary search, which requires ascending order, and these tests run at every step of
  // the walk.
  std::vector<int> stem_nodes = MainStem.get_NodeSequence();
  std::sort(stem_nodes.begin(), stem_nodes.end());
  auto on_stem = [&](int node) { return std::binary_search(stem_nodes.begin(), stem_nodes.end(), node); };

  FlowLength = 0;
  if (on_stem(StartNode))
  {
    ChannelNode = StartNode;
    ReportedValue = value_of_node(ReportedValues, StartNode, FlowInfo);
    Relief = 0;
    return;
  }
  // The outputs get their no-data values before the walk, so a walk that ends without meeting the
  // stem does not leave the caller's old numbers in them.
  ChannelNode = NoDataValue;
  ReportedValue = static_cast<float>(NoDataValue);
  Relief = static_cast<float>(NoDataValue);
  // The starting value is read once, because the walk moves on and relief is taken between its two
  // ends, not summed along the path.
  const float start_relief = value_of_node(ReliefValues, StartNode, FlowInfo);
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  int current = StartNode;
  for (long step = 0; step <= FlowInfo.get_NDataNodes(); ++step)
  {
    const int receiver = receivers[current];
    // Either condition ends the walk: the stem is reached, or a base level that is its own
    // receiver leaves nowhere to go. ChannelNode and Relief are filled in both cases, so
    // ReportedValue is what tells them apart.
    if (on_stem(receiver) || receiver == current)
    {
      ChannelNode = receiver;
      Relief = start_relief - value_of_node(ReliefValues, receiver, FlowInfo);
      // A base level off the main stem ends the walk without a reported value.
      if (on_stem(receiver))
        ReportedValue = value_of_node(ReportedValues, receiver, FlowInfo);
      return;
    }
    // As in the threshold version, the length grows by the receiver's step and only when the
    // receiver does not end the walk. A start node that drains straight into the stem therefore
    // has length 0.
    FlowLength += step_length(receiver, FlowInfo);
    current = receiver;
  }
}

QelRaster QelJunctionNetwork::calculate_relief_from_channel(const QelRaster& Elevation, const QelFlowInfo& FlowInfo,
                                                            int threshold_order) const
{
  const std::vector<int> nearest = nearest_downslope_channel_nodes(threshold_order, FlowInfo);
  TNT::Array2D<float> relief(NRows, NCols, static_cast<float>(NoDataValue));
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      // The node test has to come before the node lookup, as a cell outside the flow data has no
      // entry in the nearest-channel vector. Such cells, and cells without elevation, keep
      // NoDataValue.
      if (Elevation.is_nodata(row, col) || !FlowInfo.is_node_cell(row, col))
        continue;
      const int node = FlowInfo.retrieve_node_from_row_and_column(row, col);
      // A channel cell is its own nearest channel and so gets relief 0. Negative differences are
      // kept here, unlike in the patch version, which cuts them off at zero.
      const int channel = nearest[node];
      // A path that reaches a base level before any channel stays NoDataValue.
      if (is_channel_node_of_order(channel, threshold_order, FlowInfo))
        relief[row][col] = Elevation.get_data_element(row, col) - value_of_node(Elevation, channel, FlowInfo);
    }
  return float_raster_of(relief);
}

// ---------------------------------------------------------------------------
// Floodplain edge and channel reaches
// ---------------------------------------------------------------------------

namespace
{
// The donors of a node without the node itself (a base level lists itself).
std::vector<int> upslope_donors(int node, const QelFlowInfo& FlowInfo)
{
  // A base level left in its own donor list would match its own stream order, so the upstream
  // walks could choose it as the next node and stay where they are.
  std::vector<int> donors = FlowInfo.get_donor_nodes(node);
  donors.erase(std::remove(donors.begin(), donors.end(), node), donors.end());
  return donors;
}

// Distances along the floodplain walks are whole metres: every step is added
// in floating point and truncated.
int add_step(int distance, float step)
{
  // The fraction is dropped at every step and not once at the end, so the loss builds up with the
  // number of steps. Starting from 0, three steps of 1.5 give 1, 2 and 3, although their sum is
  // 4.5.
  return static_cast<int>(static_cast<float>(distance) + step);
}

const char* const TributaryJunctionMessage =
    "You have reached a tributary junction, I won't check any further upstream";
}  // namespace

// The result carries a direction in its sign: negative for the distance walked upstream, positive
// for the one walked downstream. Two separate walks from the node measure them, and the shorter
// one is returned.
float QelJunctionNetwork::find_distance_to_nearest_floodplain_pixel(int node, int search_distance,
                                                                    const QelRaster& Floodplain,
                                                                    const QelFlowInfo& FlowInfo) const
{
  FlowInfo.check_node(node);
  // Floodplain membership is tested against the network's NoDataValue after dropping the fraction,
  // not against the raster's own no-data value. Rasters passed in must therefore mark cells off
  // the floodplain with the network's value.
  auto on_floodplain = [&](int n) { return static_cast<int>(value_of_node(Floodplain, n, FlowInfo)) != NoDataValue; };
  auto order_of = [&](int n) {
    return StreamOrderArray[FlowInfo.row_of_node(n)][FlowInfo.col_of_node(n)];
  };
  const long max_steps = FlowInfo.get_NDataNodes();

  int upstream = 0;
  // A negative search_distance stops both walks before their first step. Both distances stay 0,
  // the comparisons at the end find no shorter one, and the result is NoDataValue.
  if (search_distance >= 0)
  {
    int current = node;
    bool edge_met = false;
    for (long step = 0; step <= max_steps && upstream <= search_distance && !edge_met; ++step)
    {
      const std::vector<int> donors = upslope_donors(current, FlowInfo);
      int next = -1;
      for (const int donor : donors)
      {
        // Donors of another stream order belong to a different channel, so the walk ignores them
        // and stays on the channel it began on.
        if (order_of(donor) != order_of(current))
          continue;
        // The upstream edge lies between a node on the floodplain and a donor off it. The step
        // across the edge is not added, so the distance ends at the last node on the floodplain.
        if (on_floodplain(current) && !on_floodplain(donor))
        {
          qel_notice_stream() << "Reached FIP" << std::endl;
          edge_met = true;
        }
        else
        {
          // The donor's own step length is the one to add, since it covers the way from the donor
          // down to the current node.
          next = donor;
          upstream = add_step(upstream, step_length(donor, FlowInfo));
        }
      }
      // Without a donor of the same order there is no next node, and continuing would examine the
      // same node again until the step bound is reached.
      if (next < 0 && !edge_met)
      {
        qel_notice_stream() << TributaryJunctionMessage << std::endl;
        break;
      }
      if (next >= 0)
        current = next;
    }
  }

  qel_notice_stream() << "Now checking the downstream direction" << std::endl;
  int downstream = 0;
  {
    const std::vector<int>& receivers = FlowInfo.get_Receivers();
    int current = node;
    for (long step = 0; step <= max_steps && downstream <= search_distance; ++step)
    {
      if (on_floodplain(current))
      {
        // A node on the floodplain has no edge to find downstream by this walk. The large number
        // makes the downstream side lose the comparison below: with 40 upstream and 1000000 here,
        // the result is -40.
        downstream = 1000000;
        break;
      }
      const int receiver = receivers[current];
      // The step onto the floodplain is not counted. A start node whose receiver already lies on
      // the floodplain leaves this walk with distance 0.
      if (on_floodplain(receiver))
        break;
      // A base level off the floodplain: there is no edge downstream.
      if (receiver == current)
      {
        downstream = 1000000;
        break;
      }
      // The step from the node left behind to its receiver.
      downstream = add_step(downstream, step_length(current, FlowInfo));
      current = receiver;
    }
  }

  // With 12 upstream and 30 downstream the result is -12; with the two exchanged, the next test
  // returns 12.
  if (upstream < downstream)
    return static_cast<float>(-upstream);
  if (upstream > downstream)
    return static_cast<float>(downstream);
  // Only ties arrive here. A tie shorter than the search distance is given to the upstream side; a
  // tie at or beyond it counts as not found.
  if (upstream < search_distance)
    return static_cast<float>(-upstream);
  qel_warning_stream() << "I couldn't find a FIP within the search radius, returning NDV" << std::endl;
  return static_cast<float>(NoDataValue);
}

// Elevations are gathered first along donors of equal stream order and then along receivers, and
// their plain mean is returned. A negative reach_length gathers nothing and gives NoDataValue.
float QelJunctionNetwork::find_mean_elevation_of_channel_reach(int node, int reach_length,
                                                               const QelRaster& Elevation,
                                                               const QelFlowInfo& FlowInfo) const
{
  FlowInfo.check_node(node);
  auto order_of = [&](int n) {
    return StreamOrderArray[FlowInfo.row_of_node(n)][FlowInfo.col_of_node(n)];
  };
  std::vector<float> elevations;
  int current = node;
  if (reach_length >= 0)
  {
    // The count starts at 0 and the limit is inclusive, so with one matching donor per node a
    // reach_length of 5 allows six elevations in this direction.
    int count = 0;
    for (long step = 0; step <= FlowInfo.get_NDataNodes() && count <= reach_length; ++step)
    {
      // The node is held fixed while its donors are examined, because current is already
      // overwritten inside the loop. Comparing against current would test later donors against a
      // sibling instead of their own receiver.
      const int visit_start = current;
      const std::vector<int> donors = upslope_donors(visit_start, FlowInfo);
      bool moved = false;
      for (const int donor : donors)
      {
        if (order_of(donor) != order_of(visit_start))
          continue;
        elevations.push_back(value_of_node(Elevation, visit_start, FlowInfo));
        ++count;
        current = donor;
        moved = true;
      }
      if (!moved)
      {
        qel_notice_stream() << TributaryJunctionMessage << std::endl;
        break;
      }
    }
    const std::vector<int>& receivers = FlowInfo.get_Receivers();
    for (int i = 0; i <= reach_length; ++i)
    {
      const int receiver = receivers[current];
      elevations.push_back(value_of_node(Elevation, receiver, FlowInfo));
      // The receiver's elevation has been stored before this test, so the first node beyond a
      // change of stream order still counts in the mean.
      if (order_of(receiver) != order_of(current))
      {
        qel_notice_stream() << "You've reached a junction, stopping" << std::endl;
        break;
      }
      current = receiver;
    }
  }
  // This happens only for a negative reach_length, since otherwise the downstream loop stores at
  // least one value. It keeps the mean from being taken over nothing.
  if (elevations.empty())
    return static_cast<float>(NoDataValue);
  return get_mean(elevations);
}

// ---------------------------------------------------------------------------
// Patches (connected components)
// ---------------------------------------------------------------------------

TNT::Array2D<int> QelJunctionNetwork::Get_Elevation_of_Nearest_Channel_for_Connected_Components(
    const QelIndexRaster& Patches, const QelRaster& Elevation, const QelRaster&, const QelFlowInfo& FlowInfo,
    int threshold_order, int reach_length) const
{
  // The walk of get_info_nearest_channel_to_node for every node at once: a
  // node inherits its receiver's channel node and adds the receiver's step,
  // unless it or its receiver ends the walk.
  const int n_nodes = FlowInfo.get_NDataNodes();
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  std::vector<int> channel_node(static_cast<std::size_t>(n_nodes));
  std::vector<float> flow_length(static_cast<std::size_t>(n_nodes), 0.0f);
  for (int p = 0; p < n_nodes; ++p)
  {
    const int node = svector[p];
    const int receiver = receivers[node];
    // Both cases end a walk where it starts, so the length stays at its initial 0. A base level
    // without a channel stands in as the channel node of its whole path.
    if (receiver == node || is_channel_node_of_order(node, threshold_order, FlowInfo))
      channel_node[node] = node;
    else if (is_channel_node_of_order(receiver, threshold_order, FlowInfo))
      channel_node[node] = receiver;
    else
    {
      // The receiver's entries are complete because the stack lists it first. For N to A to B to
      // channel C, B has length 0, A has the step of B, and N has the step of A plus the step of
      // B.
      channel_node[node] = channel_node[receiver];
      flow_length[node] = step_length(receiver, FlowInfo) + flow_length[receiver];
    }
  }
  qel_notice_stream() << "Got the flow lengths and nodes for each patch, now finding nearest channel..." << std::endl;

  // Per patch, the channel node of its cell nearest to a channel (the first
  // in row order on ties).
  const int patch_nodata = Patches.get_NoDataValue();
  std::map<int, std::pair<float, int>> nearest_of_patch;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const int patch = Patches.get_data_element(row, col);
      if (patch == patch_nodata || !FlowInfo.is_node_cell(row, col))
        continue;
      const int node = FlowInfo.retrieve_node_from_row_and_column(row, col);
      // emplace leaves an existing entry alone, so the starting pair is set only at a patch's
      // first cell. Its length of 1e11 is meant to lose to a real flow length, and the node 0
      // beside it is a placeholder that is replaced along with it.
      auto found = nearest_of_patch.emplace(patch, std::make_pair(1e11f, 0)).first;
      if (flow_length[node] < found->second.first)
        found->second = {flow_length[node], channel_node[node]};
    }
  std::map<int, int> channel_elevation_of_patch;
  // The reach mean is computed once per patch, not once per cell, because each one needs its own
  // walk along the channel. The cast drops the fraction, so a mean of 123.8 is stored as 123.
  for (const auto& entry : nearest_of_patch)
    channel_elevation_of_patch[entry.first] = static_cast<int>(
        find_mean_elevation_of_channel_reach(entry.second.second, reach_length, Elevation, FlowInfo));

  qel_notice_stream() << "Updating array with nearest channels" << std::endl;
  TNT::Array2D<int> channel_elevation(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const int patch = Patches.get_data_element(row, col);
      // These conditions must match those of the loop that filled the map. A patch looked up
      // without an entry would be inserted by the subscript operator with elevation 0.
      if (patch != patch_nodata && FlowInfo.is_node_cell(row, col))
        channel_elevation[row][col] = channel_elevation_of_patch[patch];
    }
  qel_notice_stream() << "Got the nearest channel elevations" << std::endl;
  return channel_elevation;
}

QelRaster QelJunctionNetwork::calculate_relief_from_channel_connected_components(
    const QelRaster& Elevation, const QelIndexRaster& Patches, const QelRaster& ChannelSearchValues,
    const QelFlowInfo& FlowInfo, int threshold_order, int reach_length) const
{
  const TNT::Array2D<int> channel_elevation = Get_Elevation_of_Nearest_Channel_for_Connected_Components(
      Patches, Elevation, ChannelSearchValues, FlowInfo, threshold_order, reach_length);
  qel_notice_stream() << "Got the elevations of channel reaches" << std::endl;
  TNT::Array2D<float> relief(NRows, NCols, static_cast<float>(NoDataValue));
  // Cells outside the patches hold NoDataValue and are passed over. Relief is cut off at zero:
  // with a channel at 123, an elevation of 130.5 gives 7.5 and one of 121 gives 0.
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (channel_elevation[row][col] != NoDataValue && !Elevation.is_nodata(row, col))
        relief[row][col] =
            std::max(0.0f, Elevation.get_data_element(row, col) - static_cast<float>(channel_elevation[row][col]));
  return float_raster_of(relief);
}

// ---------------------------------------------------------------------------
// Hillslope partition
// ---------------------------------------------------------------------------

namespace
{
// Per node, the label of the first labelled cell below it on its flow path
// (not the node's own), or `nodata` when the path reaches a base level first.
std::vector<int> labels_reached_downstream(const QelFlowInfo& FlowInfo, const QelIndexRaster& Segments, int nodata)
{
  const int n_nodes = FlowInfo.get_NDataNodes();
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  const int segment_nodata = Segments.get_NoDataValue();
  std::vector<int> reached(static_cast<std::size_t>(n_nodes), nodata);
  for (int p = 0; p < n_nodes; ++p)
  {
    const int node = svector[p];
    const int receiver = receivers[node];
    // A base level is its own receiver and has nothing below it, so it keeps the initial nodata,
    // which every unlabelled path above it then inherits.
    if (receiver == node)
      continue;
    // The receiver's own label goes before the one the receiver reached, which makes the nearest
    // label win. If N drains to M and M to a cell labelled 7, M takes 7 from that cell and N takes
    // it from M.
    const int label = Segments.get_data_element(FlowInfo.row_of_node(receiver), FlowInfo.col_of_node(receiver));
    reached[node] = label != segment_nodata ? label : reached[receiver];
  }
  return reached;
}
}  // namespace

QelIndexRaster QelJunctionNetwork::SplitHillslopes(const QelFlowInfo& FlowInfo,
                                                   const QelIndexRaster& ChannelSegments) const
{
  const std::vector<int> reached = labels_reached_downstream(FlowInfo, ChannelSegments, NoDataValue);
  const int segment_nodata = ChannelSegments.get_NoDataValue();
  TNT::Array2D<int> labels(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
  {
    qel_progress_stream() << row + 1 << "/" << NRows << "\r";
    // Labelled channel cells stay NoDataValue in the output, so the result holds the hillslopes
    // without the channel segments. Unlabelled cells whose path meets no label also end up as
    // NoDataValue.
    for (int col = 0; col < NCols; ++col)
      if (FlowInfo.is_node_cell(row, col) && ChannelSegments.get_data_element(row, col) == segment_nodata)
        labels[row][col] = reached[FlowInfo.retrieve_node_from_row_and_column(row, col)];
  }
  return raster_of(labels);
}

QelIndexRaster QelJunctionNetwork::SplitHillslopes(const QelFlowInfo& FlowInfo,
                                                   const QelIndexRaster& ChannelSegments,
                                                   const QelIndexRaster& Mask) const
{
  // Walks start at unlabelled cells of mask value 0 and run down to the
  // first labelled cell; cells of mask value 1 on the way are passed
  // through and stay unlabelled, whatever order the cells are visited in.
  const std::vector<int> reached = labels_reached_downstream(FlowInfo, ChannelSegments, NoDataValue);
  const int n_nodes = FlowInfo.get_NDataNodes();
  const std::vector<int>& svector = FlowInfo.get_SVector();
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  const int segment_nodata = ChannelSegments.get_NoDataValue();
  auto labelled = [&](int node) {
    return ChannelSegments.get_data_element(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node)) != segment_nodata;
  };
  auto mask_of = [&](int node) {
    return Mask.get_data_element(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node));
  };

  // Whether some walk passes the node: it starts one, or a walk passing an
  // unlabelled donor continues into it. Donors come after their receivers
  // in the stack, so the reversed stack carries this downstream.
  std::vector<unsigned char> on_a_walk(static_cast<std::size_t>(n_nodes), 0);
  // These are the starting points of the walks. They must all be marked before the downstream
  // pass, which only adds marks and does not remove them.
  for (int node = 0; node < n_nodes; ++node)
    on_a_walk[node] = !labelled(node) && mask_of(node) == 0;
  // Going backwards means that all donors of a node have passed on their marks before the node
  // passes on its own. In forward order a mark would move down by one node only.
  for (int p = n_nodes - 1; p >= 0; --p)
  {
    const int node = svector[p];
    const int receiver = receivers[node];
    // The mark stops at a labelled cell, which ends the walk, and at a base level, which has no
    // other node to pass it to.
    if (on_a_walk[node] && receiver != node && !labelled(receiver))
      on_a_walk[receiver] = 1;
  }

  TNT::Array2D<int> labels(NRows, NCols, NoDataValue);
  // Mask values other than 0 and 1 are labelled only where a walk passes. If X (mask 0) drains to
  // Y (mask 1), then Z (mask 2), then a cell labelled 4, X and Z become 4 and Y stays NoDataValue.
  for (int node = 0; node < n_nodes; ++node)
    if (on_a_walk[node] && mask_of(node) != 1)
      labels[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)] = reached[node];
  return raster_of(labels);
}

std::vector<int> QelJunctionNetwork::FindFarthestUpslopeHilltopsFromSources(int JunctionNumber,
                                                                            const QelFlowInfo& FlowInfo,
                                                                            const QelRaster& FlowDistance) const
{
  // The list holds one entry for each upslope junction without donors, in the order in which
  // get_upslope_junctions returns them.
  std::vector<int> hilltops;
  for (const int junction : get_upslope_junctions(JunctionNumber))
    if (DonorCounts[junction] == 0)
      hilltops.push_back(farthest_upslope_node(JunctionNodes[junction], FlowDistance, FlowInfo));
  return hilltops;
}

// ---------------------------------------------------------------------------
// Coupling hillslope nodes to channel nodes
// ---------------------------------------------------------------------------

void QelJunctionNetwork::couple_hillslope_nodes_to_channel_nodes(const QelRaster& Elevation,
                                                                 const QelFlowInfo& FlowInfo,
                                                                 const QelIndexRaster& ChannelRaster,
                                                                 int JunctionNumber, std::vector<int>& HillslopeNodes,
                                                                 std::vector<int>& ChannelNodes,
                                                                 const HillslopeTrace& trace) const
{
  const QelIndexChannel link = generate_link_index_channel_from_junction(JunctionNumber, FlowInfo);
  const int n_link_nodes = link.get_n_nodes_in_channel();
  // This guards the index below: with fewer than two nodes, the position before the last would be
  // negative.
  if (n_link_nodes < 2)
    qel_fatal("\nFATAL ERROR: QelJunctionNetwork::couple_hillslope_nodes_to_channel_nodes: the link of junction " +
              std::to_string(JunctionNumber) + " has a single node, so its basin has no outlet above the "
              "receiver junction.");
  // The last node of the link is the receiver junction, where other tributaries may join. The node
  // before it keeps the basin to this link alone; for a link of 6 nodes it is the one at index 4.
  const int outlet = link.get_node_in_channel(n_link_nodes - 2);

  std::vector<int> upslope = FlowInfo.get_upslope_nodes(outlet);
  qel_notice_stream() << "\t\t sorting values" << std::endl;
  std::vector<float> elevations(upslope.size());
  // elevations runs parallel to upslope, entry by entry. The sort returns positions in this
  // vector, and they can be applied to the nodes only while both have the same order.
  for (std::size_t i = 0; i < upslope.size(); ++i)
    elevations[i] = value_of_node(Elevation, upslope[i], FlowInfo);
  std::vector<float> sorted_elevations;
  std::vector<std::size_t> order;
  matlab_float_sort_descending(elevations, sorted_elevations, order);
  // Applying the same permutation to the nodes puts them from highest to lowest, so the traces
  // run, and the output pairs are listed, in descending elevation.
  matlab_int_reorder(upslope, order, upslope);
  qel_notice_stream() << "\t\t routing flow from each pixel" << std::endl;

  std::vector<int> hillslope_nodes, channel_nodes;
  int channel_pixels = 0;
  const int channel_nodata = ChannelRaster.get_NoDataValue();
  for (std::size_t i = 0; i < upslope.size(); ++i)
  {
    qel_progress_stream() << i + 1 << "/" << upslope.size() << "\r";
    const int node = upslope[i];
    // Channel cells are counted but not traced, because only hillslope nodes are to be paired with
    // a channel node.
    if (ChannelRaster.get_data_element(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node)) != channel_nodata)
    {
      ++channel_pixels;
      continue;
    }
    // The variable is reset for each node, so the result of an earlier trace cannot carry over
    // into this one.
    int channel_node = NoDataValue;
    // The routing method is supplied by the caller: it reports success and hands back the channel
    // node through its second argument. Both lists grow together and only on success, so equal
    // positions always form a pair, and a failed trace leaves no gap.
    if (trace(node, channel_node))
    {
      hillslope_nodes.push_back(node);
      channel_nodes.push_back(channel_node);
    }
    else
    {
      qel_warning_stream() << "\n\t trace failed - skipping!" << std::endl;
    }
  }
  qel_notice_stream() << "\t\t hillslope flow routing complete - note within basin there were " << channel_pixels
                      << " channel pixels from " << upslope.size() << "; moving on..." << std::endl;
  // The results are built in local vectors and handed over at the end. Whatever the caller's
  // vectors held before is discarded and not appended to, and an exception thrown during tracing
  // would leave them unchanged.
  HillslopeNodes.swap(hillslope_nodes);
  ChannelNodes.swap(channel_nodes);
}
