// Stepped knickpoint candidates, the older grouping of adjacent knickpoints,
// the channel each channel drains into, and the final knickpoints handed out
// as named columns.
#include "chi/QelChiTools.hpp"

#include <unordered_map>

#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelFatal.hpp"

// Flags channel nodes where the stepped value or ksn changes, groups knickpoints that sit next to
// each other along a channel, finds the channel that receives each source's channel, and flattens
// the final knickpoints into named columns. The methods meet in the per-node maps of the store,
// not in each other's return values. The receiving-channel step needs NodeSequence filled and
// leaves its result in two maps keyed by source. The integer and float column getters run over the
// same knickpoint rows, so index n in one result describes the same knickpoint as index n in the
// other.
void QelChiTools::raw_stepped_knickpoint_detection(int source_key, std::vector<int> nodes)
{
  std::vector<int> candidates;
  // Starts at 1 because each node is compared with the one before it. The first node is therefore
  // not a candidate, and a list of zero or one node stores an empty candidate list.
  for (std::size_t i = 1; i < nodes.size(); ++i)
  {
    const int prev = nodes[i - 1], cur = nodes[i];
    // Exact comparison: a node is skipped only when both values equal those of its predecessor.
    // With constant ksn and stepped values 2, 2, 5, 5, only the third node is kept.
    if (RawSteppedMap.get(cur) == RawSteppedMap.get(prev) && TVDKsnMap.get(cur) == TVDKsnMap.get(prev))
      continue;
    SegelevDropMap[cur] = SegDiffMap.get(cur);
    candidates.push_back(cur);
  }
  RawSteppedKnickpointNodesMap[source_key] = std::move(candidates);
}

std::vector<std::vector<int>> QelChiTools::old_group_local_kp(std::vector<int> knickpoints,
                                                              std::vector<int> channel, const QelFlowInfo&)
{
  std::vector<std::vector<int>> groups;
  if (knickpoints.empty())
    return groups;

  // Neighbours along the channel of each node (first occurrence).
  std::unordered_map<int, std::pair<int, int>> neighbours;
  // The lookup turns "is this the next node along the channel" into a hash find instead of a scan
  // of the channel. -9999 stands for no neighbour, at either end or for a node outside the
  // channel.
  neighbours.reserve(channel.size());
  for (std::size_t i = 0; i < channel.size(); ++i)
    neighbours.emplace(channel[i], std::make_pair(i > 0 ? channel[i - 1] : -9999,
                                                  i + 1 < channel.size() ? channel[i + 1] : -9999));
  auto previous_of = [&](int node) {
    const auto found = neighbours.find(node);
    return found == neighbours.end() ? -9999 : found->second.first;
  };
  auto next_of = [&](int node) {
    const auto found = neighbours.find(node);
    return found == neighbours.end() ? -9999 : found->second.second;
  };

  std::vector<int> open{knickpoints[0]};
  auto close = [&]() {
    groups.push_back(open);
    open.clear();
  };
  // The first group stays open when the second knickpoint follows the first.
  if (knickpoints.size() == 1 || next_of(knickpoints[0]) != knickpoints[1])
    close();
  for (std::size_t i = 1; i < knickpoints.size(); ++i)
  {
    const int kp = knickpoints[i];
    open.push_back(kp);
    // The last-index test comes first so that knickpoints[i + 1] is not read past the end, and it
    // also closes the final group. On channel 1 to 9, knickpoints 2, 5, 6 give {2} and {5, 6}.
    if (i + 1 == knickpoints.size() ||
        (next_of(kp) != knickpoints[i + 1] && previous_of(kp) != knickpoints[i - 1]))
      close();
  }
  return groups;
}

void QelChiTools::get_previous_mchi_for_all_sources(const QelFlowInfo& flow)
{
  // The call to front() below needs at least one node.
  if (NodeSequence.empty())
    qel_fatal("Cannot calculate segments since you have not calculated channel properties yet.");

  QelNodeMap<int> receiving_keys;
  QelNodeMap<float> receiving_m_chi;
  auto relate = [&](int key) {
    const int ending = get_ending_node_of_source(flow, key);
    int receiver = 0;
    flow.retrieve_receiver_information(ending, receiver);
    receiving_keys[key] = SourceKeysMap.get(receiver);
    receiving_m_chi[key] = MChiMap.get(receiver);
  };
  // The first channel is related before the loop, which then acts only when the key changes from
  // the last one handled.
  int handled = SourceKeysMap.get(NodeSequence.front());
  relate(handled);
  for (int node : NodeSequence)
  {
    const int key = SourceKeysMap.get(node);
    if (key == handled || key == -9999)
      continue;
    relate(key);
    handled = key;
  }
  // The results are built in local maps and moved in at the end, so entries from an earlier run do
  // not linger.
  ReceivingSourceKeyMap = std::move(receiving_keys);
  ReceivingMChiMap = std::move(receiving_m_chi);
}

using qelchi::knickpoint_rows;
using qelchi::KnickpointRow;

std::map<std::string, std::vector<int>> QelChiTools::get_integer_vecdata_for_knickpoint_analysis(const QelFlowInfo& flow)
{
  std::map<std::string, std::vector<int>> columns;
  // Indexing creates the empty column, so a caller finds all the names even when there are no
  // knickpoints.
  for (const char* name : {"nodeID", "row", "col", "source_key", "basin_key", "sign"})
    columns[name];
  for (const KnickpointRow& r :
       knickpoint_rows(FinalKsnKnickpointMap, KnickpointCentroidNodeMap, FinalSegelevKnickpointMap, ChiMap))
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(r.located, row, col);
    columns["nodeID"].push_back(r.located);
    columns["row"].push_back(row);
    columns["col"].push_back(col);
    columns["source_key"].push_back(SourceKeysMap.get(r.located));
    columns["basin_key"].push_back(BaselevelKeysMap.get(r.located));
    columns["sign"].push_back(r.sign);
  }
  return columns;
}

std::map<std::string, std::vector<float>> QelChiTools::get_float_vecdata_for_knickpoint_analysis(const QelFlowInfo& flow)
{
  std::map<std::string, std::vector<float>> columns;
  for (const char* name :
       {"delta_ksn", "x", "y", "elevation", "flow_distance", "drainage_area", "chi", "delta_zseg"})
    columns[name];
  for (const KnickpointRow& r :
       knickpoint_rows(FinalKsnKnickpointMap, KnickpointCentroidNodeMap, FinalSegelevKnickpointMap, ChiMap))
  {
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(r.located, row, col);
    float x = 0, y = 0;
    get_x_and_y_locations(row, col, x, y);
    columns["delta_ksn"].push_back(r.delta_ksn);
    columns["x"].push_back(x);
    columns["y"].push_back(y);
    columns["elevation"].push_back(ElevationMap.get(r.located));
    columns["flow_distance"].push_back(FlowDistanceMap.get(r.located));
    columns["drainage_area"].push_back(DrainageAreaMap.get(r.located));
    columns["chi"].push_back(ChiMap.get(r.located));
    columns["delta_zseg"].push_back(r.delta_zseg);
  }
  return columns;
}
