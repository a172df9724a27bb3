// Knickpoints on channel steepness: channel lists, total-variation denoising
// of m_chi, raw knickpoints where the denoised m_chi changes, their grouping
// into composite knickpoints, stepped knickpoints on the segmented-elevation
// drops, outlier marks, and the smaller tools around them (lumping, kernel
// density, partial denoising, spike removal).
#include "chi/QelChiTools.hpp"

#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The value a node without a denoised m_chi holds in TVDKsnMap; raw
// detection skips every pair that involves it.
const float NoDenoisedValue = -9999.0f;

// Lists shorter than this get no denoised m_chi; shorter than RawMinimum
// no raw detection.
const std::size_t DenoiseMinimum = 21;
const std::size_t RawMinimum = 6;

// Position of each member's first occurrence in the channel list; the list's
// length for a member that is not on it.
std::vector<std::size_t> positions_in_channel(const std::vector<int>& members, const std::vector<int>& channel)
{
  // The channel's length serves as the mark for not found. Repeated members share one entry, so
  // n_found counts distinct members and the scan can stop as soon as each has its place. Members
  // 7, 9, 7 on the channel 5, 7, 8, 9 give the positions 1, 3, 1.
  std::unordered_map<int, std::size_t> first_position;
  first_position.reserve(members.size());
  for (int member : members)
    first_position.emplace(member, channel.size());
  std::size_t n_found = 0;
  for (std::size_t p = 0; p < channel.size() && n_found < first_position.size(); ++p)
  {
    const auto member = first_position.find(channel[p]);
    if (member != first_position.end() && member->second == channel.size())
    {
      member->second = p;
      ++n_found;
    }
  }
  std::vector<std::size_t> positions;
  positions.reserve(members.size());
  for (int member : members)
    positions.push_back(first_position[member]);
  return positions;
}

// A jump of 0 or NaN shares no sign with anything, itself included, and so ends a group.
bool same_strict_sign(float a, float b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

// Splits knickpoints K at positions P of a channel of `channel_size` nodes:
// K[j + 1] joins the group of K[j] when they are at most `window` positions
// apart, neither lies at the channel's last position and their jumps share
// a strict sign.
std::vector<std::vector<int>> group_by_window(const std::vector<int>& K, const std::vector<std::size_t>& P,
                                              std::size_t channel_size, const QelNodeMap<float>& jumps,
                                              int window)
{
  // Three knickpoints with positive jumps at positions 3, 5 and 12 of a channel of 20, with a
  // window of 4, have gaps of 2 and 7 and form two groups, the first two and the third. The
  // groups, read one after the other, give K again in its order; form_composites counts on that.
  std::vector<std::vector<int>> groups;
  std::vector<int> open;
  for (std::size_t j = 0; j < K.size(); ++j)
  {
    open.push_back(K[j]);
    bool keep_open = false;
    if (j + 1 < K.size())
    {
      const long gap = static_cast<long>(P[j + 1]) - static_cast<long>(P[j]);
      const std::size_t later = std::max(P[j], P[j + 1]);
      // A position equal to the channel size means off the channel, so the test on the later
      // position rules out both that and the last position: with 20 nodes, 19 and 20 fail.
      keep_open = gap <= window && later + 1 < channel_size &&
                  same_strict_sign(jumps.get(K[j]), jumps.get(K[j + 1]));
    }
    if (!keep_open)
    {
      groups.push_back(open);
      open.clear();
    }
  }
  return groups;
}

// The centroid node of the stretch channel[first .. last]: the node nearest
// the mean chi of the stretch weighted by |jump| of its knickpoints.
int centroid_of_stretch(const std::vector<int>& channel, std::size_t first, std::size_t last,
                        const QelNodeMap<float>& chi, const QelNodeMap<float>& jumps, float summed_jump)
{
  // Chi values 4 and 2 with jumps 3 and 1 give 14 / 4 = 3.5 as the mean. Nodes of the stretch
  // without a jump add nothing.
  float weighted_chi = 0.0f;
  for (std::size_t k = first; k <= last; ++k)
  {
    const float* jump = jumps.find(channel[k]);
    if (jump)
      weighted_chi += chi.get(channel[k]) * std::fabs(*jump);
  }
  const float centroid_chi = std::fabs(weighted_chi / summed_jump);
  // The search expects chi to fall along the list and stops at the first node below the mean; if
  // there is none, the last node stands. That node and the one before it are compared and the
  // nearer wins, the later one on a tie. For chi 4, 3.2, 2 and a mean of 3.5 the distances are 0.5
  // and 0.3, so the node at 3.2 is taken.
  std::size_t d = last;
  for (std::size_t k = first; k <= last; ++k)
    if (chi.get(channel[k]) < centroid_chi)
    {
      d = k;
      break;
    }
  const std::size_t p = d == first ? d : d - 1;
  const float distance_d = std::fabs(chi.get(channel[d]) - centroid_chi);
  const float distance_p = std::fabs(chi.get(channel[p]) - centroid_chi);
  return distance_d <= distance_p ? channel[d] : channel[p];
}

// Where the composites of one kind go.
struct CompositeMaps
{
    QelNodeMap<float>& summed;
    QelNodeMap<float>& sharpness;
    QelNodeMap<std::pair<int, int>>& extent;
    QelNodeMap<std::pair<float, float>>& centroid_xy;
    QelNodeMap<float>& centroid_flow_distance;
    QelNodeMap<int>& centroid_node;
    // Knickpoint IDs and their counter; null for a kind without IDs.
    QelNodeMap<int>* ids;
    // Read whenever ids is set, so the two are given together or both left null.
    int* counter;
};

// What the composites are formed from.
struct CompositeSources
{
    // The candidate lists and the channels are keyed by source key, the rest by node.
    // member_values are what is summed; jumps decide the grouping by their sign and weight the
    // centroid.
    const QelNodeMap<std::vector<int>>& candidate_lists;
    const QelNodeMap<float>& member_values;
    const QelNodeMap<std::vector<int>>& channels;
    const QelNodeMap<float>& jumps;
    const QelNodeMap<float>& chi;
    const QelNodeMap<float>& flow_distance;
};

// For each source the candidates are placed on the channel and split by group_by_window, and each
// group becomes one entry under its first member. The maps are added to and not emptied, so
// entries of an earlier run stay unless the same first member comes up again.
void form_composites(const CompositeSources& from, const QelFlowInfo& flow, int window, CompositeMaps to)
{
  // Stands in for a source without a channel list, so that channel can stay a reference. With an
  // empty channel each position is 0 and equals the channel's size, so each candidate becomes a
  // group of its own.
  static const std::vector<int> no_channel;
  for (const auto& entry : from.candidate_lists)
  {
    const std::vector<int>& candidates = entry.second;
    if (candidates.empty())
      continue;
    const std::vector<int>* found = from.channels.find(entry.first);
    const std::vector<int>& channel = found ? *found : no_channel;
    const std::vector<std::size_t> positions = positions_in_channel(candidates, channel);
    // Walks through positions in step with the groups: after a first group of 2, the next group
    // starts at positions[2].
    std::size_t next_member = 0;
    for (const std::vector<int>& group : group_by_window(candidates, positions, channel.size(), from.jumps, window))
    {
      const int first = group.front();
      const std::size_t first_position = positions[next_member];
      const std::size_t last_position = positions[next_member + group.size() - 1];
      next_member += group.size();
      int centroid = first;
      if (group.size() == 1)
      {
        to.summed[first] = from.member_values.get(first);
        to.sharpness[first] = 0.0f;
        to.extent[first] = {first, first};
      }
      else
      {
        // Sharpness adds up the distance of each member from the first, not just the span: flow
        // distances 500, 480 and 450 give 20 + 50 = 70.
        float sum = 0.0f, sharpness = 0.0f;
        const float first_distance = from.flow_distance.get(first);
        for (int member : group)
        {
          sum += from.member_values.get(member);
          sharpness += std::fabs(first_distance - from.flow_distance.get(member));
        }
        to.summed[first] = sum;
        to.sharpness[first] = sharpness;
        to.extent[first] = {first, group.back()};
        // Members off the channel have no stretch: the first member stands in.
        if (first_position < channel.size() && last_position < channel.size() && first_position <= last_position)
          centroid = centroid_of_stretch(channel, first_position, last_position, from.chi, from.jumps, sum);
      }
      float x = 0, y = 0;
      flow.get_x_and_y_from_current_node(centroid, x, y);
      to.centroid_xy[first] = {x, y};
      to.centroid_flow_distance[first] = from.flow_distance.get(centroid);
      to.centroid_node[first] = centroid;
      if (to.ids)
        (*to.ids)[first] = (*to.counter)++;
    }
  }
}

// The values of `nodes` with chi > 0, in list order, and for every node its
// index among them (the count of such nodes before it for a node with
// chi <= 0).
struct PositiveChiValues
{
    std::vector<float> values;
    std::vector<std::size_t> index_of_node;
    std::vector<bool> has_value;
};

// With chi 5, 0, 3 the values of the first and third node are kept, the indexes are 0, 1, 1 and
// the flags true, false, true. The index of a node without a value may equal the length of values,
// so test has_value, or clamp the index, before using it.
PositiveChiValues values_where_chi_is_positive(const std::vector<int>& nodes, const QelNodeMap<float>& values,
                                               const QelNodeMap<float>& chi)
{
  PositiveChiValues result;
  result.index_of_node.reserve(nodes.size());
  result.has_value.reserve(nodes.size());
  for (int node : nodes)
  {
    const bool positive = chi.get(node) > 0.0f;
    result.index_of_node.push_back(result.values.size());
    result.has_value.push_back(positive);
    if (positive)
      result.values.push_back(values.get(node));
  }
  return result;
}

// The denoised m_chi of every node of the list (NoDenoisedValue where chi
// <= 0); empty when no node has chi > 0.
std::vector<float> denoised_by_node(const std::vector<int>& nodes, const QelNodeMap<float>& m_chi,
                                    const QelNodeMap<float>& chi, float lambda)
{
  const PositiveChiValues collected = values_where_chi_is_positive(nodes, m_chi, chi);
  if (collected.values.empty())
    return {};
  const std::vector<double> denoised = TV1D_denoise_v2(
      std::vector<double>(collected.values.begin(), collected.values.end()), static_cast<double>(lambda));
  std::vector<float> by_node(nodes.size(), NoDenoisedValue);
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (collected.has_value[i])
      by_node[i] = static_cast<float>(denoised[collected.index_of_node[i]]);
  return by_node;
}
}  // namespace

// ===========================================================================
// The chain
// ===========================================================================

void QelChiTools::ksn_knickpoint_automator_no_file(const QelFlowInfo& flow, float MZS_threshold, float lambda_TVD, int,
                                                   int window_stepped_kp_detection, float std_dev_coeff_stepped_kp,
                                                   int kp_node_combining)
{
  qel_notice_stream() << "Getting ready for the knickpoint detection algorithm ..." << std::flush;
  // The order of the steps matters. The channel lists built here are read by the steps down to the
  // stepped detection, the segmented drops feed that detection, the denoised m_chi feeds raw
  // detection, and the raw knickpoint lists feed the combining and the outlier marks.
  set_map_of_source_and_node(flow, 5);
  derive_the_segmented_elevation();
  qel_notice_stream() << " OK" << std::endl;

  qel_notice_stream() << " Denoising the ksn or mchi and the differential segmenting elevation (Total Variation "
                         "Denoising adapted from Brisolle, 2013) ..."
                      << std::endl;
  TVD_on_my_ksn(lambda_TVD);
  qel_notice_stream() << " OK" << std::endl;

  qel_notice_stream() << " Extracting general metrics for rivers ..." << std::flush;
  compute_basic_matrics_per_source_keys(flow);
  qel_notice_stream() << " OK" << std::endl;

  qel_notice_stream() << "Detecting raw ksn knickpoints and stepped knickpoints for each source ..." << std::endl;
  ksn_knickpoint_detection_new(flow);
  qel_notice_stream() << " OK" << std::endl;

  qel_notice_stream() << "Combining ksn knickpoints ..." << std::endl;
  ksn_knickpoints_combining(flow, kp_node_combining);
  qel_notice_stream() << " OK" << std::endl;

  qel_notice_stream() << "Getting the stepped_knickpoints ..." << std::endl;
  stepped_knickpoints_detection_v2(flow, window_stepped_kp_detection, std_dev_coeff_stepped_kp);
  qel_notice_stream() << " OK" << std::endl;

  qel_notice_stream() << "Generating some stats ..." << std::flush;
  ksn_knickpoint_outlier_automator(flow, MZS_threshold);
  qel_notice_stream() << " OK" << std::endl;
}

void QelChiTools::ksn_knickpoint_automator(const QelFlowInfo& flow, std::string directory, std::string prefix,
                                           float MZS_threshold, float lambda_TVD, int stepped_combining_window,
                                           int window_stepped_kp_detection, float std_dev_coeff_stepped_kp,
                                           int kp_node_combining)
{
  ksn_knickpoint_automator_no_file(flow, MZS_threshold, lambda_TVD, stepped_combining_window,
                                   window_stepped_kp_detection, std_dev_coeff_stepped_kp, kp_node_combining);
  // The directory is joined as it is, so it must bring its own closing separator.
  const std::string stem = directory + prefix;
  qel_notice_stream() << "Printing data into csv files ..." << std::endl;
  qel_notice_stream() << "Raw..." << std::endl;
  print_raw_ksn_knickpoint(flow, stem + "_ksnkp_raw.csv");
  qel_notice_stream() << "SK..." << std::endl;
  print_bandwidth_ksn_knickpoint(stem + "_ksnkp_SK.csv");
  qel_notice_stream() << "mchi/ksn..." << std::endl;
  print_mchisegmented_knickpoint_version(flow, stem + "_ksnkp_mchi.csv");
  qel_notice_stream() << "knickpoints..." << std::endl;
  print_final_ksn_knickpoint(flow, stem + "_ksnkp.csv");
  qel_notice_stream() << " OK" << std::endl;
}

// ===========================================================================
// Channel lists and segmented-elevation drops
// ===========================================================================

void QelChiTools::set_map_of_source_and_node(const QelFlowInfo& flow, int n_extension_nodes)
{
  if (NodeSequence.empty())
    qel_fatal("Cannot calculate segments since you have not calculated channel properties yet.");

  // Expects a run with at least one node. The maps take over the contents of the lists, and the
  // clear brings the moved-from run back to a known empty state for the next channel.
  auto store_run = [&](int key, std::vector<int>& run) {
    std::vector<int> extension;
    extension.reserve(static_cast<std::size_t>(std::max(n_extension_nodes, 0)));
    int node = run.back();
    for (int k = 0; k < n_extension_nodes; ++k)
    {
      // The receiver overwrites the node, which steps one cell down. Where a node is its own
      // receiver the walk stays put and the extension repeats that node, so its length remains
      // n_extension_nodes.
      flow.retrieve_receiver_information(node, node);
      extension.push_back(node);
    }
    SourceExtensionNodesMap[key] = std::move(extension);
    SourceNodesMap[key] = std::move(run);
    run.clear();
  };

  // Channels are told apart by a change of key alone. The keys 0, 0, 0, 1, 1 give lists of 3 and 2
  // nodes. A key that came back after another one would replace its earlier list, so the nodes of
  // a channel must be consecutive.
  std::vector<int> run;
  int run_key = SourceKeysMap.get(NodeSequence.front());
  for (int node : NodeSequence)
  {
    const int key = SourceKeysMap.get(node);
    if (key != run_key)
    {
      store_run(run_key, run);
      run_key = key;
    }
    run.push_back(node);
  }
  store_run(run_key, run);
}

void QelChiTools::derive_the_segmented_elevation()
{
  for (const auto& entry : SourceNodesMap)
  {
    const std::vector<int>& nodes = entry.second;
    if (nodes.size() < 2)
      continue;
    // The first node has nothing above it in its list and gets 0. Segmented elevations 120, 118,
    // 113 give the drops 0, 2, 5, positive for a fall along the list.
    SegDiffMap[nodes[0]] = 0.0f;
    for (std::size_t i = 1; i < nodes.size(); ++i)
      SegDiffMap[nodes[i]] = SegmentedElevationMap.get(nodes[i - 1]) - SegmentedElevationMap.get(nodes[i]);
  }
}

// ===========================================================================
// Denoising and channel extents
// ===========================================================================

void QelChiTools::TVD_on_my_ksn(float lambda)
{
  int counter = 0;
  for (const auto& entry : SourceNodesMap)
  {
    qel_progress_stream() << "Denoising river #" << counter << "with size " << entry.second.size() << "\r";
    ++counter;
    if (entry.second.size() >= DenoiseMinimum)
      TVD_this_vec(entry.second, lambda);
  }
}

// The result goes into TVDKsnMap; the returned vector is empty in each case. When no node has chi
// > 0 the loop has nothing to do and the map is untouched.
std::vector<float> QelChiTools::TVD_this_vec(std::vector<int> nodes, float lambda)
{
  const std::vector<float> denoised = denoised_by_node(nodes, MChiMap, ChiMap, lambda);
  for (std::size_t i = 0; i < denoised.size(); ++i)
    TVDKsnMap[nodes[i]] = denoised[i];
  return {};
}

// Denoises the whole list but stores a part of it, chosen from count rather than from the list
// length. With a count of 100 and as many nodes, begin stores positions 0 to 59, middle 20 to 79
// and any other text 40 to 99. The parts overlap, so where two calls write the same node the later
// one stands.
void QelChiTools::TVD_this_vec_v2(std::vector<int> nodes, float lambda, int count, std::string part)
{
  const std::vector<float> denoised = denoised_by_node(nodes, MChiMap, ChiMap, lambda);
  if (denoised.empty())
    return;
  const long n = static_cast<long>(nodes.size());
  long first = 0, end = n;
  if (part == "begin")
    end = static_cast<long>(0.6 * count);
  else if (part == "middle")
  {
    first = static_cast<long>(0.2 * count);
    end = n - static_cast<long>(0.2 * count);
  }
  else
    first = static_cast<long>(0.4 * count);
  first = std::max(first, 0L);
  end = std::min(end, n);
  for (long i = first; i < end; ++i)
    TVDKsnMap[nodes[static_cast<std::size_t>(i)]] = denoised[static_cast<std::size_t>(i)];
}

std::vector<double> QelChiTools::correct_TVD_vec(std::vector<double> values)
{
  if (values.empty())
    return {};
  std::vector<double> corrected;
  corrected.reserve(values.size() + 1);
  corrected.push_back(values.front());
  // Replaces a value whose two neighbours are exactly equal by theirs: 1, 5, 1, 2 becomes 1, 1, 1,
  // 2. The neighbours are read from the input, so one correction does not affect the next.
  for (std::size_t i = 1; i + 1 < values.size(); ++i)
    corrected.push_back(values[i - 1] == values[i + 1] ? values[i - 1] : values[i]);
  corrected.push_back(values.back());
  return corrected;
}

void QelChiTools::compute_basic_matrics_per_source_keys(const QelFlowInfo&)
{
  for (const auto& entry : SourceNodesMap)
  {
    const std::vector<int>& nodes = entry.second;
    if (nodes.empty())
      continue;
    SourceLengthMap[entry.first] = std::fabs(FlowDistanceMap.get(nodes.front()) - FlowDistanceMap.get(nodes.back()));
    SourceChiLengthMap[entry.first] = std::fabs(ChiMap.get(nodes.front()) - ChiMap.get(nodes.back()));
  }
}

// ===========================================================================
// Raw and composite knickpoints
// ===========================================================================

void QelChiTools::ksn_knickpoint_detection_new(const QelFlowInfo&)
{
  for (const auto& entry : SourceNodesMap)
    if (entry.second.size() >= RawMinimum)
      ksn_knickpoint_raw_river(entry.first, entry.second);
}

// Each pair of neighbours with different denoised m_chi makes the second node a raw knickpoint.
// With m_chi 50 and 30 at chi 4 and 3.5 the jump is 20, Cx is 20 / -0.5 = -40 and dksn/dchi is 40.
// A steepness that drops along the list is thus a positive jump.
void QelChiTools::ksn_knickpoint_raw_river(int source_key, std::vector<int> nodes)
{
  std::vector<int> raw;
  for (std::size_t i = 1; i < nodes.size(); ++i)
  {
    const int p = nodes[i - 1], c = nodes[i];
    const float kp = TVDKsnMap.get(p), kc = TVDKsnMap.get(c);
    // NaN compares unequal, so it counts as a change.
    if (kp == kc || kp == NoDenoisedValue || kc == NoDenoisedValue)
      continue;
    const float jump = kp - kc;
    const float chi_step = ChiMap.get(c) - ChiMap.get(p);
    RawKsnKnickpointMap[c] = jump;
    CxMap[c] = static_cast<double>(jump / chi_step);
    // The derivative of the denoised m_chi along chi; undefined between
    // nodes of equal chi, which the outlier marks then leave out.
    DksnDchiMap[c] = chi_step != 0.0f ? (kc - kp) / chi_step : static_cast<float>(NoDataValue);
    raw.push_back(c);
  }
  // Stored even when no knickpoint was found, which replaces the list of an earlier run; the loops
  // over this map pass over empty lists.
  RawKnickpointNodesMap[source_key] = std::move(raw);
}

std::vector<std::vector<int>> QelChiTools::group_local_kp(std::vector<int> knickpoints, std::vector<int> channel,
                                                          const QelFlowInfo&, int window)
{
  return group_by_window(knickpoints, positions_in_channel(knickpoints, channel), channel.size(),
                         RawKsnKnickpointMap, window);
}

int QelChiTools::get_ksn_centroid_coordinates(const QelFlowInfo&, std::vector<int> group, std::vector<int> channel,
                                              float summed_jump)
{
  if (group.empty())
    return NoDataValue;
  const std::vector<int> ends{group.front(), group.back()};
  const std::vector<std::size_t> positions = positions_in_channel(ends, channel);
  // The stretch needs both ends on the channel and in order; otherwise the first member stands for
  // the group, as in form_composites.
  if (positions[0] >= channel.size() || positions[1] >= channel.size() || positions[0] > positions[1])
    return group.front();
  return centroid_of_stretch(channel, positions[0], positions[1], ChiMap, RawKsnKnickpointMap, summed_jump);
}

void QelChiTools::ksn_knickpoints_combining(const QelFlowInfo& flow, int window)
{
  // Makes the IDs start from 0 at each call; without the reset a second run would go on from the
  // last one.
  KnickpointCounter = 0;
  form_composites({RawKnickpointNodesMap, RawKsnKnickpointMap, SourceNodesMap, RawKsnKnickpointMap, ChiMap,
                   FlowDistanceMap},
                  flow, window,
                  {FinalKsnKnickpointMap, KnickpointSharpnessMap, KnickpointExtentMap, KnickpointCentroidMap,
                   KnickpointFlowDistanceMap, KnickpointCentroidNodeMap, &KnickpointIdMap, &KnickpointCounter});
}

void QelChiTools::stepped_knickpoints_combining(const QelFlowInfo& flow, int window)
{
  form_composites({RawSteppedKnickpointNodesMap, SegelevDropMap, SourceNodesMap, RawKsnKnickpointMap, ChiMap,
                   FlowDistanceMap},
                  flow, window,
                  {FinalSegelevKnickpointMap, SteppedKnickpointSharpnessMap, SteppedKnickpointExtentMap,
                   SteppedKnickpointCentroidMap, SteppedKnickpointFlowDistanceMap, SteppedKnickpointCentroidNodeMap,
                   nullptr, nullptr});
}

float QelChiTools::get_dksn_from_composite_kp(std::vector<int> nodes)
{
  float sum = 0.0f;
  for (int node : nodes)
    sum += RawKsnKnickpointMap.get(node);
  return sum;
}

float QelChiTools::get_dseg_drop_from_composite_kp(std::vector<int> nodes)
{
  float sum = 0.0f;
  for (int node : nodes)
    sum += SegelevDropMap.get(node);
  return sum;
}

float QelChiTools::get_kp_sharpness_length(std::vector<int> nodes, const QelFlowInfo&)
{
  float sum = 0.0f;
  if (nodes.empty())
    return sum;
  const float first = FlowDistanceMap.get(nodes.front());
  for (int node : nodes)
    sum += std::fabs(first - FlowDistanceMap.get(node));
  return sum;
}

// ===========================================================================
// Stepped knickpoints on the segmented-elevation drops
// ===========================================================================

std::map<std::string, std::vector<float>> QelChiTools::get_windowed_stats_for_knickpoints(std::vector<int> nodes,
                                                                                          int half_window)
{
  // V: the drops of the nodes with chi > 0. A node's window is placed by its
  // index in V, so that nodes and drops stay aligned, and is cut to V.
  const PositiveChiValues V = values_where_chi_is_positive(nodes, SegDiffMap, ChiMap);
  const long M = static_cast<long>(V.values.size());
  const long h = std::max(half_window, 0);
  std::vector<float> means, deviations, window;
  means.reserve(nodes.size());
  deviations.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    // Nodes without a value at the end of the list have an index of M; they are given the window
    // of the last value. With no values at all k is 0.
    const long k = std::min(static_cast<long>(V.index_of_node[i]), std::max(M - 1, 0L));
    // The window holds 2h values from k - h up to, not including, k + h, and is slid rather than
    // shortened at the ends. With M = 100 and h = 10, k = 4 takes 0 to 19, k = 50 takes 40 to 59
    // and k = 95 takes 80 to 99.
    long first = k - h, end = k + h;
    if (k < h)
    {
      first = 0;
      end = 2 * h;
    }
    else if (k >= M - h)
    {
      first = M - 2 * h;
      end = M;
    }
    // Needed when there are fewer than 2h values: the slid window would reach outside V and is cut
    // to what is there.
    first = std::max(first, 0L);
    end = std::min(end, M);
    window.assign(V.values.begin() + std::min(first, end), V.values.begin() + end);
    const float mean = get_mean(window);
    means.push_back(mean);
    deviations.push_back(get_standard_deviation(window, mean));
  }
  return {{"mean", means}, {"std_dev", deviations}};
}

void QelChiTools::stepped_knickpoints_detection_v2(const QelFlowInfo&, int window, float multiplier)
{
  const int half_window = window / 2;
  for (const auto& entry : SourceNodesMap)
  {
    const std::vector<int>& nodes = entry.second;
    if (static_cast<long>(nodes.size()) <= window)
      continue;
    std::map<std::string, std::vector<float>> stats = get_windowed_stats_for_knickpoints(nodes, half_window);
    const std::vector<float>& means = stats["mean"];
    const std::vector<float>& deviations = stats["std_dev"];
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
      const int node = nodes[i];
      MeanSegDiffMap[node] = means[i];
      StdSegDiffMap[node] = deviations[i];
      const float drop = SegDiffMap.get(node);
      // The drop is held against the deviation alone; the mean is kept for the table. With a
      // deviation of 0.5 and a multiplier of 7, a drop of 3.5 or more counts.
      if (drop >= deviations[i] * multiplier)
        FinalSegelevKnickpointMap[node] = drop;
    }
  }
}

// ===========================================================================
// Outlier marks and kernel density
// ===========================================================================

void QelChiTools::ksn_knickpoint_outlier_automator(const QelFlowInfo&, float MZS_threshold)
{
  const float ndv = static_cast<float>(NoDataValue);
  for (const auto& entry : RawKnickpointNodesMap)
  {
    const std::vector<int>& nodes = entry.second;
    if (nodes.empty())
      continue;
    // Judged within one channel at a time, on the derivative and not on the jump.
    const std::vector<int> marks = is_outlier_MZS(DksnDchiMap.values_at(nodes), ndv, MZS_threshold);
    for (std::size_t k = 0; k < nodes.size(); ++k)
      OutlierMZSMap[nodes[k]] = marks[k];
  }

  if (FinalKsnKnickpointMap.empty())
    return;
  // The composites are judged together over all channels, on their summed jumps. keys and jumps
  // are filled side by side so that mark k belongs to key k.
  std::vector<int> keys;
  std::vector<float> jumps;
  for (const auto& entry : FinalKsnKnickpointMap)
  {
    keys.push_back(entry.first);
    jumps.push_back(entry.second);
  }
  const std::vector<int> marks = is_outlier_MZS(jumps, ndv, MZS_threshold);
  for (std::size_t k = 0; k < keys.size(); ++k)
    FinalKnickpointOutlierMap[keys[k]] = marks[k];
}

// The bandwidth is stored for the channel, the density for the node. The densities are taken by
// list position, so auto_KDE has to give one for each value.
void QelChiTools::KDE_vec_node_mchi(std::vector<int> nodes, int source_key)
{
  const std::pair<float, std::vector<float>> density = auto_KDE(DksnDchiMap.values_at(nodes));
  KDEBandwidthMap[source_key] = density.first;
  for (std::size_t k = 0; k < nodes.size(); ++k)
    KDEMap[nodes[k]] = density.second[k];
}

void QelChiTools::ksn_kp_KDE()
{
  for (const auto& entry : RawKnickpointNodesMap)
    if (!entry.second.empty())
      KDE_vec_node_mchi(entry.second, entry.first);
}

// ===========================================================================
// Lumping
// ===========================================================================

void QelChiTools::lump_my_ksn(int half_window)
{
  for (const auto& entry : SourceNodesMap)
  {
    // A half window of 10 needs at least 21 nodes; a list of 20 is passed over with a warning.
    if (2L * half_window < static_cast<long>(entry.second.size()))
      lump_this_vec(entry.second, half_window);
    else
      qel_warning_stream() << "ignoring lumping on source " << entry.first << ": not enough nodes." << std::endl;
  }
}

void QelChiTools::lump_this_vec(std::vector<int> nodes, int half_window)
{
  const std::vector<float> m_chi = MChiMap.values_at(nodes);
  const long n = static_cast<long>(m_chi.size());
  const long w = std::max(half_window, 0);
  const float ndv = static_cast<float>(NoDataValue);
  std::vector<float> window;
  for (long i = 0; i < n; ++i)
  {
    // The window covers w values from i onward. The first w nodes start it at 0 instead, and near
    // the end it is cut to the list: with 50 nodes and w = 10, node 3 averages 0 to 12, node 25
    // takes 25 to 34 and node 45 takes 45 to 49.
    long first = i, end = i + w;
    if (i < w)
      first = 0;
    else if (i >= n - w)
      end = n;
    end = std::min(end, n);
    window.assign(m_chi.begin() + first, m_chi.begin() + std::max(first, end));
    LumpedKsnMap[nodes[static_cast<std::size_t>(i)]] = get_mean_ignore_ndv(window, ndv);
  }
}
