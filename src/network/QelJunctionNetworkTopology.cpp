// Read-only queries that move between nodes and junctions, follow receivers
// downstream and the junction stack upstream, and list the channel nodes.
#include "network/QelJunctionNetwork.hpp"

#include "network/QelJunctionNetworkInternal.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

// ---------------------------------------------------------------------------
// Junction checks and cell lookups
// ---------------------------------------------------------------------------

int QelJunctionNetwork::junction_or_zero(int junction, const char* first_line, const char* second_line) const
{
  // A valid number passes through silently; the two message lines are used only when a junction
  // has to be substituted.
  if (is_junction(junction))
    return junction;
  qel_warning_stream() << first_line << std::endl << second_line << std::endl;
  // Junction 0 can stand in only if it exists. In an empty network a returned 0 would make callers
  // such as get_Node_of_Junction index an empty list.
  if (NJunctions == 0)
    qel_fatal("\nFATAL ERROR: the channel network has no junctions, not even junction 0.");
  return 0;
}

// The result can be used as an index at once, but a wrong number then yields the answer for
// junction 0. A caller that must tell the two apart has to test is_junction first.
int QelJunctionNetwork::existing_junction_or_zero(int junction) const
{
  return junction_or_zero(junction, "Warning, you have selected a junction that doesn't exist!",
                          "Defaulting to Junction 0");
}

// Same fallback as existing_junction_or_zero; only the wording of the warning differs.
int QelJunctionNetwork::listed_junction_or_zero(int junction) const
{
  return junction_or_zero(junction, "You have selected a junction that is not in the junction list.",
                          "defaulting to junction 0!");
}

// Strict counterpart of the two fallbacks above, for the stack queries: a substituted junction 0
// would give them a plausible list for the wrong tree.
void QelJunctionNetwork::require_existing_junction(int junction) const
{
  if (!is_junction(junction))
    qel_fatal("Tried QelJunctionNetwork::get_upslope_junctions but the  junction number does not exist");
}

// Reads the order from the grid cell under the node, so it works for any node and not just for
// those that carry a junction. Cells off the channels hold NoDataValue. The node itself is not
// range-checked here.
int QelJunctionNetwork::order_at_node(int node, const QelFlowInfo& FlowInfo) const
{
  int row = 0, col = 0;
  FlowInfo.retrieve_current_row_and_col(node, row, col);
  return StreamOrderArray[row][col];
}

// Gives NoDataValue when the node's cell carries no junction; the downstream walks rely on that to
// know when to go on.
int QelJunctionNetwork::junction_at_node(int node, const QelFlowInfo& FlowInfo) const
{
  int row = 0, col = 0;
  FlowInfo.retrieve_current_row_and_col(node, row, col);
  return junction_index_at(row, col);
}

// ---------------------------------------------------------------------------
// Nodes, junctions and orders
// ---------------------------------------------------------------------------

int QelJunctionNetwork::get_Junction_of_Node(int node, const QelFlowInfo& FlowInfo) const
{
  return junction_at_node(node, FlowInfo);
}

int QelJunctionNetwork::get_Node_of_Junction(int junction) const
{
  return JunctionNodes[existing_junction_or_zero(junction)];
}

int QelJunctionNetwork::get_StreamOrder_of_Node(const QelFlowInfo& FlowInfo, int node) const
{
  return order_at_node(node, FlowInfo);
}

// Takes the order from the per-junction list. The overload below reads the stream order grid at
// the junction's node instead, which is why it needs the flow routing.
int QelJunctionNetwork::get_StreamOrder_of_Junction(int junction) const
{
  return JunctionOrders[listed_junction_or_zero(junction)];
}

int QelJunctionNetwork::get_StreamOrder_of_Junction(const QelFlowInfo& FlowInfo, int junction) const
{
  return order_at_node(JunctionNodes[listed_junction_or_zero(junction)], FlowInfo);
}

int QelJunctionNetwork::get_Receiver_of_Junction(int junction) const
{
  return Receivers[existing_junction_or_zero(junction)];
}

// A base-level junction is stored as its own receiver, so comparing the two is the whole test. An
// invalid number gives the answer for junction 0.
int QelJunctionNetwork::is_Junction_BaseLevel(int junction) const
{
  const int checked = existing_junction_or_zero(junction);
  return Receivers[checked] == checked ? 1 : 0;
}

// The result is a junction index, not a node: the walk moves along Receivers, which is indexed by
// junction. Look it up in JunctionNodes to get the node. With Receivers {0, 0, 1}, junction 2 goes
// to 1, then to 0, and stops because 0 is its own receiver.
int QelJunctionNetwork::find_base_level_node_of_junction(int junction) const
{
  int current = existing_junction_or_zero(junction);
  // Receiver chains end at a base-level junction; the count only guards
  // against a corrupt network.
  for (int step = 0; step <= NJunctions && Receivers[current] != current; ++step)
    current = Receivers[current];
  return current;
}

// Walks down until the order changes and returns the first junction with the new order, not the
// last one with the old. Along junctions of order 1, 1 and 2 the third is returned. NoDataValue
// means the base level was reached with the order unchanged.
int QelJunctionNetwork::get_Next_StreamOrder_Junction(int junction) const
{
  const int start = listed_junction_or_zero(junction);
  const int order = JunctionOrders[start];
  int current = start;
  for (int step = 0; step <= NJunctions; ++step)
  {
    const int receiver = Receivers[current];
    // This test comes before the order test because a base-level junction is its own receiver: the
    // orders would always match and the loop would spin until the count ran out.
    if (receiver == current)
      return NoDataValue;
    if (JunctionOrders[receiver] != order)
      return receiver;
    current = receiver;
  }
  return NoDataValue;
}

// The search begins at the node's receiver, so a junction on the starting node itself is passed
// over, unless that node is a base level and thus its own receiver.
// get_junction_downstream_of_node differs in testing the starting node first.
int QelJunctionNetwork::first_junction_below(int node, const QelFlowInfo& FlowInfo) const
{
  // A path without a cycle cannot visit more nodes than the routing holds, so this bound never
  // cuts a valid path short and still ends a circular one.
  const long max_steps = FlowInfo.get_NDataNodes();
  for (long step = 0; step <= max_steps; ++step)
  {
    int receiver = 0, row = 0, col = 0;
    FlowInfo.retrieve_receiver_information(node, receiver, row, col);
    const int junction = junction_index_at(row, col);
    // Tested before the base-level check, so that a junction sitting on the base-level node is
    // still found.
    if (junction != NoDataValue)
      return junction;
    // A path that leaves the grid without passing a junction.
    if (receiver == node)
      return NoDataValue;
    node = receiver;
  }
  return NoDataValue;
}

// For a base-level junction the answer is the junction itself. An invalid number is answered for
// junction 0, after a warning.
int QelJunctionNetwork::get_downstream_junction(int junction, const QelFlowInfo& FlowInfo) const
{
  return first_junction_below(get_Node_of_Junction(junction), FlowInfo);
}

// The starting node counts: if it carries a junction, that junction is returned at once. Only
// otherwise does the walk follow receivers.
int QelJunctionNetwork::get_junction_downstream_of_node(int node, const QelFlowInfo& FlowInfo) const
{
  int current = node;
  const long max_steps = FlowInfo.get_NDataNodes();
  for (long step = 0; step <= max_steps; ++step)
  {
    const int junction = junction_at_node(current, FlowInfo);
    if (junction != NoDataValue)
      return junction;
    int receiver = 0;
    FlowInfo.retrieve_receiver_information(current, receiver);
    // A hillslope path that leaves the grid without meeting the network.
    if (receiver == current)
      return NoDataValue;
    current = receiver;
  }
  return NoDataValue;
}

// ---------------------------------------------------------------------------
// The junction stack
// ---------------------------------------------------------------------------

bool QelJunctionNetwork::is_junction_upstream(int junction, int other) const
{
  // An invalid number on either side simply means "not upstream"; there is no warning and no
  // fallback to junction 0.
  if (!is_junction(junction) || !is_junction(other))
    return false;
  // In the stack each junction is followed directly by everything that drains to it, so membership
  // is a range test and needs no walk. With index 3 and 4 contributing junctions, positions 3 to 6
  // are upstream. The junction itself, at position 3, counts as upstream of itself.
  const int first = SVectorIndex[junction];
  const int position = SVectorIndex[other];
  return position >= first && position < first + NContributingJunctions[junction];
}

// The junction itself comes first, followed by its tributaries in stack order.
// map_junction_to_upslope_junction_list depends on exactly this layout.
std::vector<int> QelJunctionNetwork::get_upslope_junctions(int junction) const
{
  require_existing_junction(junction);
  const auto first = SVector.begin() + SVectorIndex[junction];
  return std::vector<int>(first, first + NContributingJunctions[junction]);
}

// Filters the same stack run by order. The junction itself is included if its order matches, and
// the result can be empty. Gaps left by the filter make the list unfit for
// map_junction_to_upslope_junction_list.
std::vector<int> QelJunctionNetwork::get_upslope_junctions_by_order(int junction, int order) const
{
  require_existing_junction(junction);
  std::vector<int> upslope;
  const int first = SVectorIndex[junction];
  for (int p = first; p < first + NContributingJunctions[junction]; ++p)
    if (JunctionOrders[SVector[p]] == order)
      upslope.push_back(SVector[p]);
  return upslope;
}

// Finds the position by subtracting stack indices, not by searching, so the list must be an
// unaltered result of get_upslope_junctions. If its first junction is at stack position 10 and the
// wanted one at 13, the answer is 3.
int QelJunctionNetwork::map_junction_to_upslope_junction_list(std::vector<int> upslope_junctions,
                                                              int junction) const
{
  const std::string message =
      "Tried QelJunctionNetwork::map_junction_to_upslope_junction_list  junction number is not within the list of "
      "upslope junctions";
  // The empty test must come first, since the last test reads the first element, and that element
  // then indexes SVectorIndex.
  if (upslope_junctions.empty() || !is_junction(junction) || !is_junction(upslope_junctions[0]))
    qel_fatal(message);
  const int position = SVectorIndex[junction] - SVectorIndex[upslope_junctions[0]];
  // A negative offset means the junction lies before the list's outlet in the stack; one at or
  // past the size belongs to another branch or tree.
  if (position < 0 || position >= static_cast<int>(upslope_junctions.size()))
    qel_fatal(message);
  return position;
}

// The donors fill DonorStack from DonorDelta[junction] up to, but not including,
// DonorDelta[junction + 1]. Offsets 5 and 7 give entries 5 and 6, and equal offsets give an empty
// list. DonorDelta therefore needs one entry beyond the last junction.
std::vector<int> QelJunctionNetwork::get_donor_nodes(int junction) const
{
  if (!is_junction(junction))
    qel_fatal("Tried QelJunctionNetwork::get_donor_nodes but the  junction number does not exist");
  return std::vector<int>(DonorStack.begin() + DonorDelta[junction], DonorStack.begin() + DonorDelta[junction + 1]);
}

// Gives at most one donor per base-level junction, the one that follows it in the stack, even
// where several drain to it. Trees of a single junction add nothing, so the result can be shorter
// than BaseLevelJunctions and must not be matched to it by index.
std::vector<int> QelJunctionNetwork::get_BaseLevel_DonorJunctions() const
{
  std::vector<int> donors;
  for (const int base_level : BaseLevelJunctions)
  {
    if (!is_junction(base_level))
      qel_fatal(" Tried QelJunctionNetwork::get_BaseLevel_DonorJunctions but the junction number does not exist");
    // A tree of one junction has no first donor; the next stack entry
    // belongs to another tree, or lies past the end of the stack.
    if (NContributingJunctions[base_level] > 1)
      donors.push_back(SVector[SVectorIndex[base_level] + 1]);
  }
  return donors;
}

// A source is an upslope junction with a donor count of 0. The sources come out in stack order,
// and an invalid junction stops the program in get_upslope_junctions.
std::vector<int> QelJunctionNetwork::get_all_source_junctions_of_an_outlet_junction(int junction) const
{
  std::vector<int> sources;
  for (const int upslope : get_upslope_junctions(junction))
    if (DonorCounts[upslope] == 0)
      sources.push_back(upslope);
  return sources;
}

// Keeps the order of the junction version, so entry k of both lists describes the same source.
std::vector<int> QelJunctionNetwork::get_all_source_nodes_of_an_outlet_junction(int junction) const
{
  std::vector<int> nodes;
  for (const int source : get_all_source_junctions_of_an_outlet_junction(junction))
    nodes.push_back(JunctionNodes[source]);
  return nodes;
}

// ---------------------------------------------------------------------------
// Lists of nodes and junctions
// ---------------------------------------------------------------------------

std::vector<int> QelJunctionNetwork::get_Junctions_of_Sources(const QelFlowInfo& FlowInfo) const
{
  // One entry is written per source, with NoDataValue for a node out of range, so the result stays
  // parallel to SourceNodes. A valid node whose cell carries no junction also gives NoDataValue.
  std::vector<int> junctions;
  junctions.reserve(SourceNodes.size());
  for (const int source : SourceNodes)
  {
    if (source >= 0 && source < FlowInfo.get_NDataNodes())
      junctions.push_back(junction_at_node(source, FlowInfo));
    else
      junctions.push_back(NoDataValue);
  }
  return junctions;
}

// Like get_Junctions_of_Sources, but for the caller's nodes and with a warning for each one out of
// range. The result has the same length and order as the input.
std::vector<int> QelJunctionNetwork::Get_Channel_Head_Junctions(std::vector<int> nodes,
                                                                const QelFlowInfo& FlowInfo) const
{
  std::vector<int> junctions;
  junctions.reserve(nodes.size());
  for (const int node : nodes)
  {
    if (node >= 0 && node < FlowInfo.get_NDataNodes())
    {
      junctions.push_back(junction_at_node(node, FlowInfo));
    }
    else
    {
      qel_warning_stream() << "Warning, the channel head " << node << " is not a node of the flow routing."
                           << std::endl;
      junctions.push_back(NoDataValue);
    }
  }
  return junctions;
}

// Invalid junctions are dropped without a placeholder, so the result can be shorter than the input
// and its positions need not match.
std::vector<int> QelJunctionNetwork::get_node_list_from_junction_list(std::vector<int> junctions) const
{
  std::vector<int> nodes;
  for (const int junction : junctions)
    if (is_junction(junction))
      nodes.push_back(JunctionNodes[junction]);
  return nodes;
}

// The check belongs here because basin_outlet_node indexes JunctionNodes and Receivers without
// one.
int QelJunctionNetwork::get_penultimate_node_from_stream_link(int junction, const QelFlowInfo& FlowInfo) const
{
  if (!is_junction(junction))
    qel_fatal("Tried QelJunctionNetwork::get_penultimate_node_from_stream_link but the  junction number does not "
              "exist");
  return basin_outlet_node(junction, FlowInfo);
}

int QelJunctionNetwork::basin_outlet_node(int junction, const QelFlowInfo& FlowInfo) const
{
  // The link runs from the junction's node down to its receiver junction's
  // node; the basin outlet is the node just above that end. A base-level
  // junction's link is its own node.
  const int node = JunctionNodes[junction];
  // On a link through nodes 40, 41, 42 and 57, with the receiver junction at 57, the walk returns
  // 42.
  const int end_node = JunctionNodes[Receivers[junction]];
  if (node == end_node)
    return node;
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  // One check at the start is enough, because every later index comes out of the receiver list
  // itself.
  FlowInfo.check_node(node);
  int current = node;
  const long max_steps = FlowInfo.get_NDataNodes();
  for (long step = 0; step <= max_steps; ++step)
  {
    const int receiver = receivers[current];
    // The second condition stops at a base level, where the receiver is the node itself and
    // end_node can no longer be reached.
    if (receiver == end_node || receiver == current)
      return current;
    current = receiver;
  }
  return current;
}

// Skips invalid junctions, as get_node_list_from_junction_list does, so positions can shift
// against the input.
std::vector<int> QelJunctionNetwork::get_node_list_of_penultimate_node_from_junction_list(
    std::vector<int> junctions, const QelFlowInfo& FlowInfo) const
{
  std::vector<int> nodes;
  for (const int junction : junctions)
    if (is_junction(junction))
      nodes.push_back(basin_outlet_node(junction, FlowInfo));
  return nodes;
}

// Climbs from a channel node to the nearest junction at or above it by stepping to a donor of the
// same stream order, which keeps the walk on the node's own link. An invalid node is fatal, while
// a node off the channels gives NoDataValue.
int QelJunctionNetwork::find_upstream_junction_from_channel_nodeindex(int node, const QelFlowInfo& FlowInfo) const
{
  if (node < 0 || node >= FlowInfo.get_NDataNodes())
    qel_fatal("QelJunctionNetwork::find_upstream_junction_from_channel_nodeindex::FATALERROR\n"
              "Cannot find node on raster");

  // The order is read once, at the start, and every step upstream is compared with it.
  const int order = StreamOrderArray[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)];
  if (order == NoDataValue)
    return NoDataValue;
  int current = node;
  const long max_steps = FlowInfo.get_NDataNodes();
  for (long step = 0; step <= max_steps; ++step)
  {
    const int junction = junction_index_at(FlowInfo.row_of_node(current), FlowInfo.col_of_node(current));
    // The starting node is tested too, so a node that carries a junction returns it without any
    // step.
    if (junction != NoDataValue)
      return junction;
    const QelFlowInfo::NodeDonors donors = FlowInfo.donor_list_of_node(current);
    // A channel cell without a junction always has a donor on its link.
    if (donors.Count == 0)
      return NoDataValue;
    // The last donor is the fallback if none has the wanted order; the loop below replaces it with
    // the first donor that does. Where a hillslope cell and an order 2 cell drain to an order 2
    // node, the order 2 cell is taken.
    int next = donors.Nodes[donors.Count - 1];
    for (const int donor : donors)
    {
      if (StreamOrderArray[FlowInfo.row_of_node(donor)][FlowInfo.col_of_node(donor)] == order)
      {
        next = donor;
        break;
      }
    }
    // Stepping to the same cell again would repeat until the count ran out.
    if (next == current)
      return NoDataValue;
    current = next;
  }
  return NoDataValue;
}

// Returns 1 if the junction's order is already carried by a channel above it, and 0 if that order
// begins here. Two order 1 channels meeting at an order 2 junction give 0; an order 2 channel
// joined there by an order 1 channel gives 1.
int QelJunctionNetwork::check_stream_order_of_upstream_nodes(int junction, const QelFlowInfo& FlowInfo) const
{
  const int node = JunctionNodes[existing_junction_or_zero(junction)];
  const int order = order_at_node(node, FlowInfo);
  // A base-level node is listed among its own donors; it is not upstream of itself.
  for (const int donor : FlowInfo.get_donor_nodes(node))
    if (donor != node && order_at_node(donor, FlowInfo) == order)
      return 1;
  return 0;
}

int QelJunctionNetwork::get_upstream_node_max_stream_order(int node, const QelFlowInfo& FlowInfo) const
{
  int best_node = NoDataValue;
  // Starting at 0 means that only a donor with an order of at least 1 can win. With the strict
  // comparison below, the first of several equal donors is kept.
  int best_order = 0;
  for (const int donor : FlowInfo.get_donor_nodes(node))
  {
    // A base-level node appears among its own donors and would otherwise be returned as its own
    // upstream node.
    if (donor == node)
      continue;
    const int order = order_at_node(donor, FlowInfo);
    if (order > best_order)
    {
      best_order = order;
      best_node = donor;
    }
  }
  if (best_node == NoDataValue)
    qel_warning_stream() << "Couldn't find a donor node with a valid stream order, returning NoDataValue" << std::endl;
  return best_node;
}

// Gives 0 for a network without junctions.
int QelJunctionNetwork::get_maximum_stream_order() const
{
  int maximum = 0;
  for (const int order : JunctionOrders)
    if (order > maximum)
      maximum = order;
  return maximum;
}

// Counts a stream where it ends, at the junction whose receiver has a higher order, so several
// junctions along one stream count once. Two order 1 junctions draining to an order 2 junction
// give 2 for order 1. A stream that reaches base level without meeting a higher order is not
// counted.
int QelJunctionNetwork::get_number_of_streams(const QelFlowInfo& FlowInfo, int order) const
{
  int streams = 0;
  for (int j = 0; j < NJunctions; ++j)
  {
    const int receiver = Receivers[j];
    if (receiver == j)
      continue;
    if (order_at_node(JunctionNodes[j], FlowInfo) == order &&
        order_at_node(JunctionNodes[receiver], FlowInfo) > order)
      ++streams;
  }
  return streams;
}

float QelJunctionNetwork::GetTotalChannelLengthUpstream(int node, const QelFlowInfo& FlowInfo) const
{
  FlowInfo.check_node(node);
  const std::vector<int>& svector = FlowInfo.get_SVector();
  // The upslope area of a node is one run of the node stack that starts with the node itself, so
  // the total includes the node's own step.
  const int first = FlowInfo.get_SVectorIndex()[node];
  const int end = first + FlowInfo.get_NContributingNodes()[node];
  float length = 0;
  for (int p = first; p < end; ++p)
    if (order_at_node(svector[p], FlowInfo) != NoDataValue)
      length += step_length(svector[p], FlowInfo);
  return length;
}

// ---------------------------------------------------------------------------
// Channel nodes
// ---------------------------------------------------------------------------

using qelnetwork::walk_links;

// The three lists are parallel: entry k of each describes the same channel node. Whatever the
// caller's vectors held before is replaced, not extended.
void QelJunctionNetwork::GetChannelNodesAndJunctions(const QelFlowInfo& FlowInfo, std::vector<int>& nodes,
                                                     std::vector<int>& junctions, std::vector<int>& orders) const
{
  qel_notice_stream() << "I am getting the channel nodes and junctions." << std::endl;
  std::vector<int> channel_nodes, channel_junctions, channel_orders;
  walk_links(NJunctions, JunctionNodes, Receivers, FlowInfo, true, [&](int node, int junction) {
    channel_nodes.push_back(node);
    channel_junctions.push_back(junction);
    channel_orders.push_back(StreamOrderArray[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)]);
  });
  qel_notice_stream() << "Finished getting the nodes and junctions." << std::endl;
  // The lists are built locally and swapped in at the end, so the caller's vectors change only
  // once all three are complete.
  nodes.swap(channel_nodes);
  junctions.swap(channel_junctions);
  orders.swap(channel_orders);
}

// Only the keys carry information, since each stored value is true. A node handed over more than
// once still has a single entry.
std::map<int, bool> QelJunctionNetwork::GetMapOfChannelNodes(const QelFlowInfo& FlowInfo) const
{
  qel_notice_stream() << "I am making a map of all the nodes in the channel." << std::endl;
  std::map<int, bool> channel_nodes;
  walk_links(NJunctions, JunctionNodes, Receivers, FlowInfo, true,
             [&](int node, int) { channel_nodes[node] = true; });
  return channel_nodes;
}

// Walks down from each source and lists the nodes where a stream ends: those directly above a base
// level, and those whose receiver has a higher order. The two tests are independent, so a node
// that meets both is entered twice.
std::vector<int> QelJunctionNetwork::get_outlet_nodes_from_sources(const QelFlowInfo& FlowInfo,
                                                                   std::vector<int> sources) const
{
  const std::vector<int>& receivers = FlowInfo.get_Receivers();
  // Shared by all sources, so a walk stops where an earlier one has passed and the channel below
  // is not reported again.
  TNT::Array2D<int> visited(NRows, NCols, 0);
  std::vector<int> outlets;
  for (const int source : sources)
  {
    if (source < 0 || source >= FlowInfo.get_NDataNodes())
    {
      qel_warning_stream() << "Warning, the source node " << source
                           << " is not a node of the flow routing; skipping it." << std::endl;
      continue;
    }
    int node = source;
    while (true)
    {
      // Must be marked before the receiver is tested below. A base-level node is its own receiver,
      // and this mark is what ends the loop there.
      visited[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)] = 1;
      const int receiver = receivers[node];
      if (receivers[receiver] == receiver)
        outlets.push_back(node);
      if (StreamOrderArray[FlowInfo.row_of_node(node)][FlowInfo.col_of_node(node)] <
          StreamOrderArray[FlowInfo.row_of_node(receiver)][FlowInfo.col_of_node(receiver)])
        outlets.push_back(node);
      // Tested after the two outlet tests, so a tributary that joins a walked channel still
      // reports its last node before it stops. Each further step enters an unvisited node, so the
      // loop must end.
      if (visited[FlowInfo.row_of_node(receiver)][FlowInfo.col_of_node(receiver)] == 1)
        break;
      node = receiver;
    }
  }
  return outlets;
}
