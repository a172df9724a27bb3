// The disorder statistic of concavity: with the right m/n, chi rises
// steadily with elevation across all channels of a basin. The statistic sums
// the chi steps of the basin's nodes taken in order of elevation and
// measures how far the sum exceeds the plain chi range. The sweep reports
// each basin's disorder at every m/n and, on request, the best m/n of every
// subset of the trunk and three other channels.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "chi/QelChiToolsConcavity.hpp"
#include "chi/QelChiToolsInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

using qelchi::number;

namespace
{
// Compared as a whole with the caller's file prefix, so its spelling is part of the interface and
// a longer prefix that merely starts with it does not match.
const char* const DoNotSavePrefix = "EXPLICITELY_DO_NOT_SAVE_THE_OUTPUT";
// Marks a missing result: no subset in the basin, or no m/n that gave a numeric disorder. It is
// tested with exact comparison, which works because a float holds this whole number exactly.
const float NoSubset = -9999.0f;
}  // namespace

// ===========================================================================
// The statistic
// ===========================================================================

float qelchi::disorder_of(const std::vector<float>& chi, bool old_range)
{
  const std::size_t n = chi.size();
  if (old_range && n > 0 && chi[0] != 10000.0f)
    qel_warning_stream() << "BUGDETECTED:: CHI MIN=" << chi[0] << " BUT CHI_MIN_USED=" << 10000 << std::endl;
  // The extremes of an empty vector could not be dereferenced further down.
  if (n == 0 && !old_range)
    return std::nanf("");
  // Added from left to right in single precision. trunk_and_three_disorders repeats these
  // additions in the same order to get equal results, so a change to the summation belongs in both
  // places.
  float steps = 0.0f;
  for (std::size_t i = 1; i < n; ++i)
    steps += std::fabs(chi[i] - chi[i - 1]);
  float highest = 0.0f, lowest = 10000.0f;
  // The older range takes its maximum over all values but leaves the last one out of its minimum.
  // Chi 3, 2, 1 has a range of 1 here and gives 1, while the other branch finds a range of 2 and
  // gives 0.
  if (old_range)
  {
    for (std::size_t i = 0; i < n; ++i)
      highest = std::max(highest, chi[i]);
    for (std::size_t i = 0; i + 1 < n; ++i)
      lowest = std::min(lowest, chi[i]);
  }
  else
  {
    // The range of all the values, the last one included.
    const auto extremes = std::minmax_element(chi.begin(), chi.end());
    lowest = *extremes.first;
    highest = *extremes.second;
  }
  const float range = highest - lowest;
  return (steps - range) / range;
}

// Elevation order and channels do not depend on chi, so they are worked out once and reused for
// every m/n. Elevations 5, 2, 9 with source keys 7, 7, 3 give ByElevation 1, 0, 2; key 7 becomes
// channel 0 with ranks 0 and 1, and key 3 becomes channel 1 with rank 2. Channel 0, the first
// source met, is the one the subsets take as the trunk.
QelChiTools::DisorderBasin::DisorderBasin(const std::vector<float>& elevation, const std::vector<int>& source_key)
{
  const int n = static_cast<int>(elevation.size());
  ByElevation.resize(static_cast<std::size_t>(n));
  std::iota(ByElevation.begin(), ByElevation.end(), 0);
  // Nodes of equal elevation keep their NodeSequence order, so that every
  // run gives the same statistic.
  std::stable_sort(ByElevation.begin(), ByElevation.end(), [&elevation](int a, int b) {
    return elevation[static_cast<std::size_t>(a)] < elevation[static_cast<std::size_t>(b)];
  });

  std::map<int, int> channel_of_key;
  std::vector<int> channel_of_node(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
  {
    // A new key takes the current count as its number, and a known key keeps the one it has, so
    // channel numbers run without gaps and index ChannelKeys.
    const auto inserted = channel_of_key.emplace(source_key[static_cast<std::size_t>(i)],
                                                 static_cast<int>(ChannelKeys.size()));
    if (inserted.second)
      ChannelKeys.push_back(source_key[static_cast<std::size_t>(i)]);
    channel_of_node[static_cast<std::size_t>(i)] = inserted.first->second;
  }
  ChannelRanks.resize(ChannelKeys.size());
  // Ranks are handed out in rising order, which leaves each channel's run ascending. The merges
  // depend on that, and so does the use of front() as the channel's lowest node. No run is empty,
  // since a channel exists only through a node.
  for (int rank = 0; rank < n; ++rank)
    ChannelRanks[static_cast<std::size_t>(channel_of_node[static_cast<std::size_t>(ByElevation[rank])])].push_back(
        rank);
}

// Chi must be listed in the same node order as the elevations given to the constructor. Ordered is
// a scratch buffer shared by the const methods, so one object cannot serve two threads at once.
float QelChiTools::DisorderBasin::disorder(const std::vector<float>& chi) const
{
  Ordered.resize(ByElevation.size());
  for (std::size_t rank = 0; rank < ByElevation.size(); ++rank)
    Ordered[rank] = chi[static_cast<std::size_t>(ByElevation[rank])];
  return qelchi::disorder_of(Ordered, false);
}

// The general route, which takes any list of channels and either range. trunk_and_three_disorders
// falls back on it for input its shortcut does not cover.
float QelChiTools::DisorderBasin::subset_disorder(const std::vector<float>& chi, const std::vector<int>& channels,
                                             bool old_range) const
{
  // The listed channels' nodes in elevation order: their runs of ranks merged.
  std::vector<const std::vector<int>*> runs;
  for (int channel : channels)
  {
    const std::vector<int>* run = &ChannelRanks[static_cast<std::size_t>(channel)];
    // A channel listed twice has the same run address and is merged once, so its nodes are not
    // counted double.
    if (std::find(runs.begin(), runs.end(), run) == runs.end())
      runs.push_back(run);
  }
  // Holds the position reached in each run. Every pass takes the smallest rank at the head of a
  // run, so runs 0, 3 and 1, 2 come out as 0, 1, 2, 3. A best equal to runs.size() means that
  // nothing is chosen yet, and after the scan it means that all runs are used up.
  std::vector<std::size_t> next(runs.size(), 0);
  Ordered.clear();
  while (true)
  {
    std::size_t best = runs.size();
    for (std::size_t r = 0; r < runs.size(); ++r)
      if (next[r] < runs[r]->size() &&
          (best == runs.size() || (*runs[r])[next[r]] < (*runs[best])[next[best]]))
        best = r;
    if (best == runs.size())
      break;
    const int rank = (*runs[best])[next[best]++];
    Ordered.push_back(chi[static_cast<std::size_t>(ByElevation[static_cast<std::size_t>(rank)])]);
  }
  return qelchi::disorder_of(Ordered, old_range);
}

namespace
{
bool is_trunk_and_three(const std::vector<int>& subset)
{
  // The strict order rules out repeated channels and makes the last number the largest, so the
  // caller has to check only subset[3] against the number of channels.
  return subset.size() == 4 && subset[0] == 0 && subset[1] > 0 && subset[1] < subset[2] && subset[2] < subset[3];
}

// Ranks of both ascending runs merged, appended to merged.
void merge_ranks(const std::vector<int>& first, const std::vector<int>& second, std::vector<int>& merged)
{
  std::merge(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(merged));
}
}  // namespace

// Gives the same values as subset_disorder with the newer range, in the order of the given
// subsets, whatever order the plan visits them in.
std::vector<float> QelChiTools::DisorderBasin::trunk_and_three_disorders(
    const std::vector<float>& chi, const std::vector<std::vector<int>>& subsets) const
{
  // The statistic sums the chi steps in elevation order, one after another
  // in single precision, so a sum can only be taken up where the order
  // still agrees: subsets that share three channels share the merged nodes
  // of those below the lowest node of the fourth, and the sum up to there. The range needs only each channel's extremes. A NaN or a
  // -0 makes the extremes depend on the order, and such chi goes the long way.
  const std::size_t n = ByElevation.size();
  ChiByRank.resize(n);
  bool plain = true;
  for (std::size_t rank = 0; rank < n; ++rank)
  {
    const float value = chi[static_cast<std::size_t>(ByElevation[rank])];
    ChiByRank[rank] = value;
    plain = plain && !std::isnan(value) && !(value == 0.0f && std::signbit(value));
  }
  ChannelLowest.assign(ChannelRanks.size(), 0.0f);
  ChannelHighest.assign(ChannelRanks.size(), 0.0f);
  // When chi is not plain the extremes stay at zero and are not used, because every subset then
  // takes the long way.
  for (std::size_t channel = 0; channel < ChannelRanks.size() && plain; ++channel)
  {
    const std::vector<int>& run = ChannelRanks[channel];
    float lowest = ChiByRank[static_cast<std::size_t>(run.front())], highest = lowest;
    for (int rank : run)
    {
      lowest = std::min(lowest, ChiByRank[static_cast<std::size_t>(rank)]);
      highest = std::max(highest, ChiByRank[static_cast<std::size_t>(rank)]);
    }
    ChannelLowest[channel] = lowest;
    ChannelHighest[channel] = highest;
  }

  // Each subset is summed after the prefix of the other three channels,
  // the one whose lowest node is highest coming last; subsets sharing those
  // three are taken together.
  struct Planned
  {
    // Channel numbers sorted by their lowest rank, so Fourth is the channel that starts highest.
    // Index is the subset's place in the input and in the result.
    int Second, Third, Fourth;
    std::size_t Index;
  };
  std::vector<Planned> plan;
  std::vector<float> disorders(subsets.size());
  for (std::size_t s = 0; s < subsets.size(); ++s)
  {
    const std::vector<int>& subset = subsets[s];
    if (!plain || !is_trunk_and_three(subset) || subset[3] >= n_channels())
    {
      disorders[s] = subset_disorder(chi, subset, false);
      continue;
    }
    int others[3] = {subset[1], subset[2], subset[3]};
    // If channels 1, 2 and 3 start at ranks 40, 5 and 12, the order is 2, 3, 1, and all nodes of
    // the trunk and channels 2 and 3 below rank 40 can be shared. Ranks are unique, so there are
    // no ties.
    std::sort(others, others + 3, [this](int a, int b) {
      return ChannelRanks[static_cast<std::size_t>(a)].front() < ChannelRanks[static_cast<std::size_t>(b)].front();
    });
    plan.push_back(Planned{others[0], others[1], others[2], s});
  }
  // Brings equal pairs of Second and Third together, so that their base is built once. Index
  // settles the remaining ties and makes the order definite.
  std::sort(plan.begin(), plan.end(), [](const Planned& a, const Planned& b) {
    return a.Second != b.Second ? a.Second < b.Second : a.Third != b.Third ? a.Third < b.Third : a.Index < b.Index;
  });

  // No channel has the number -1, so the first planned subset always builds a base.
  int base_second = -1, base_third = -1;
  std::vector<int> pair_ranks;
  for (const Planned& planned : plan)
  {
    const std::size_t second = static_cast<std::size_t>(planned.Second), third = static_cast<std::size_t>(planned.Third);
    const std::size_t fourth = static_cast<std::size_t>(planned.Fourth);
    if (planned.Second != base_second || planned.Third != base_third)
    {
      pair_ranks.clear();
      // Merged in two stages through a separate vector, because std::merge must not write into one
      // of its own inputs.
      merge_ranks(ChannelRanks[second], ChannelRanks[third], pair_ranks);
      BaseRanks.clear();
      merge_ranks(ChannelRanks[0], pair_ranks, BaseRanks);
      BaseSteps.resize(BaseRanks.size());
      float steps = 0.0f;
      for (std::size_t i = 0; i < BaseRanks.size(); ++i)
      {
        if (i > 0)
          steps += std::fabs(ChiByRank[static_cast<std::size_t>(BaseRanks[i])] -
                             ChiByRank[static_cast<std::size_t>(BaseRanks[i - 1])]);
        // The sum of steps up to and including this base node, so a subset can take up the sum at
        // any point of the base.
        BaseSteps[i] = steps;
      }
      base_second = planned.Second;
      base_third = planned.Third;
    }
    const std::vector<int>& run = ChannelRanks[fourth];
    // Finds the first base node above the fourth channel's lowest one; everything before it is the
    // same with or without that channel. With base ranks 0, 2, 5, 9 and a fourth run of 6, 7, i is
    // 3: the sum resumes from BaseSteps[2] at rank 5 and goes on through 6, 7 and 9.
    std::size_t i = static_cast<std::size_t>(std::lower_bound(BaseRanks.begin(), BaseRanks.end(), run.front()) -
                                             BaseRanks.begin());
    float steps = i > 0 ? BaseSteps[i - 1] : 0.0f;
    // When the fourth channel holds the lowest node there is no prefix, and the first value must
    // not count as a step away from the placeholder 0.
    bool started = i > 0;
    float previous = started ? ChiByRank[static_cast<std::size_t>(BaseRanks[i - 1])] : 0.0f;
    std::size_t j = 0;
    while (i < BaseRanks.size() || j < run.size())
    {
      // An exhausted run is tested for before its head is read, so neither index goes past its
      // end.
      const bool from_base = j == run.size() || (i < BaseRanks.size() && BaseRanks[i] < run[j]);
      const float value = ChiByRank[static_cast<std::size_t>(from_base ? BaseRanks[i++] : run[j++])];
      if (started)
        steps += std::fabs(value - previous);
      previous = value;
      started = true;
    }
    // The lowest and highest of the four channels are those of the merged nodes, which saves
    // another scan.
    const float lowest = std::min({ChannelLowest[0], ChannelLowest[second], ChannelLowest[third], ChannelLowest[fourth]});
    const float highest =
        std::max({ChannelHighest[0], ChannelHighest[second], ChannelHighest[third], ChannelHighest[fourth]});
    const float range = highest - lowest;
    // The same formula as in disorder_of, including the NaN for a range of zero; the two must stay
    // alike.
    disorders[planned.Index] = (steps - range) / range;
  }
  return disorders;
}

std::vector<std::vector<int>> qelchi::subsets_of_trunk_and_three(int n_channels)
{
  std::vector<std::vector<int>> subsets;
  // The list depends only on the number of channels, so a subset keeps its index at every m/n and
  // the sweep can compare its disorders by position. Five channels ask for triples out of four,
  // which makes 4 subsets.
  for (const std::vector<int>& triple : combinations(n_channels - 1, 3, false))
  {
    std::vector<int> subset(1, 0);
    subset.insert(subset.end(), triple.begin(), triple.end());
    subsets.push_back(subset);
  }
  return subsets;
}

// ===========================================================================
// Basins of the store
// ===========================================================================

void QelChiTools::check_disorder_basin_key(int basin_key) const
{
  // Basin keys index OrderedBaselevelNodes, so they run from 0 to its size minus one.
  if (basin_key < 0 || basin_key >= static_cast<int>(OrderedBaselevelNodes.size()))
    qel_fatal("Fatal error QelChiTools::test_all_segment_collinearity_by_basin_disorder\nYou have selected a basin "
              "that doesn't exist!");
}

// Collects all basins in one pass. The results are indexes into NodeSequence, not node numbers, so
// they also address a chi vector laid out in that order. Nodes whose key is out of range belong to
// no list.
std::vector<std::vector<int>> QelChiTools::basin_node_positions()
{
  std::vector<std::vector<int>> positions(OrderedBaselevelNodes.size());
  for (std::size_t i = 0; i < NodeSequence.size(); ++i)
  {
    const int key = BaselevelKeysMap[NodeSequence[i]];
    if (key >= 0 && key < static_cast<int>(positions.size()))
      positions[static_cast<std::size_t>(key)].push_back(static_cast<int>(i));
  }
  return positions;
}

// The single-basin counterpart, with the same ascending order of positions; a basin without nodes
// gives an empty list.
std::vector<int> QelChiTools::basin_positions(int basin_key)
{
  std::vector<int> positions;
  for (std::size_t i = 0; i < NodeSequence.size(); ++i)
    if (BaselevelKeysMap[NodeSequence[i]] == basin_key)
      positions.push_back(static_cast<int>(i));
  return positions;
}

// A non-null sequence_chi must be parallel to NodeSequence; null reads ChiMap instead. The result
// follows the order of positions, so it fits only a DisorderBasin built from the same list.
void QelChiTools::gather_basin_chi(const std::vector<int>& positions, const std::vector<float>* sequence_chi,
                                   std::vector<float>& chi)
{
  chi.resize(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
  {
    const std::size_t position = static_cast<std::size_t>(positions[i]);
    chi[i] = sequence_chi != nullptr ? (*sequence_chi)[position] : ChiMap[NodeSequence[position]];
  }
}

QelChiTools::DisorderBasin QelChiTools::disorder_basin(const std::vector<int>& positions)
{
  std::vector<float> elevation(positions.size());
  std::vector<int> source_key(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
  {
    const int node = NodeSequence[static_cast<std::size_t>(positions[i])];
    elevation[i] = ElevationMap[node];
    source_key[i] = SourceKeysMap[node];
  }
  return QelChiTools::DisorderBasin(elevation, source_key);
}

// ===========================================================================
// The tests
// ===========================================================================

float QelChiTools::test_collinearity_by_basin_disorder(const QelFlowInfo&, int basin_key)
{
  check_disorder_basin_key(basin_key);
  const std::vector<int> positions = basin_positions(basin_key);
  std::vector<float> chi;
  gather_basin_chi(positions, nullptr, chi);
  return disorder_basin(positions).disorder(chi);
}

std::vector<std::pair<std::vector<int>, float>> QelChiTools::subset_disorders(const QelChiTools::DisorderBasin& basin,
                                                                             const std::vector<float>& chi,
                                                                             bool old_range) const
{
  std::vector<std::pair<std::vector<int>, float>> disorders;
  // A subset is the trunk and three other channels: a basin of fewer than
  // four channels has none.
  if (basin.n_nodes() == 0 || basin.n_channels() < 4)
  {
    qel_warning_stream() << "Not enough channels in this basin! I am returning a nodata vector." << std::endl;
    return disorders;
  }
  const std::vector<std::vector<int>> subsets = qelchi::subsets_of_trunk_and_three(basin.n_channels());
  std::vector<float> values;
  // The shortcut covers only the newer range. For the old one values stays empty, and the loop
  // below calls subset_disorder for each subset instead.
  if (!old_range)
    values = basin.trunk_and_three_disorders(chi, subsets);
  disorders.reserve(subsets.size());
  for (std::size_t s = 0; s < subsets.size(); ++s)
  {
    // Channel numbers mean something only within this basin object, so the result carries source
    // keys, with the trunk's first.
    std::vector<int> keys;
    for (int channel : subsets[s])
      keys.push_back(basin.source_key_of_channel(channel));
    disorders.emplace_back(keys, old_range ? basin.subset_disorder(chi, subsets[s], true) : values[s]);
  }
  return disorders;
}

std::vector<std::pair<std::vector<int>, float>> QelChiTools::subset_disorders_of_basin(int basin_key,
                                                                                      bool old_range)
{
  check_disorder_basin_key(basin_key);
  const std::vector<int> positions = basin_positions(basin_key);
  std::vector<float> chi;
  gather_basin_chi(positions, nullptr, chi);
  return subset_disorders(disorder_basin(positions), chi, old_range);
}

namespace
{
std::vector<float> disorder_values(const std::vector<std::pair<std::vector<int>, float>>& disorders)
{
  // Callers get at least one value, with nodata standing for a basin that has no subsets.
  if (disorders.empty())
    return std::vector<float>(1, NoSubset);
  std::vector<float> values;
  for (const auto& subset : disorders)
    values.push_back(subset.second);
  return values;
}

// The map sorts the subsets by their source keys, so the order of the computation is lost. A basin
// without subsets gets one entry whose key and value are both the nodata mark.
std::map<std::vector<int>, std::vector<float>> keyed_disorders(
    const std::vector<std::pair<std::vector<int>, float>>& disorders)
{
  std::map<std::vector<int>, std::vector<float>> keyed;
  if (disorders.empty())
    keyed[std::vector<int>(1, static_cast<int>(NoSubset))].push_back(NoSubset);
  for (const auto& subset : disorders)
    keyed[subset.first].push_back(subset.second);
  return keyed;
}
}  // namespace

std::vector<float> QelChiTools::test_collinearity_by_basin_disorder_with_uncert(const QelFlowInfo&, int basin_key)
{
  return disorder_values(subset_disorders_of_basin(basin_key, false));
}

std::map<std::vector<int>, std::vector<float>> QelChiTools::test_collinearity_by_basin_disorder_with_uncert_retain_key(
    const QelFlowInfo&, int basin_key)
{
  return keyed_disorders(subset_disorders_of_basin(basin_key, false));
}

// The same subsets as the test above, but with the older chi range, so the values can differ
// between the two.
std::vector<float> QelChiTools::TEST_FUNCTION_OLD_DISORDER_DO_NOT_USE(const QelFlowInfo&, int basin_key)
{
  return disorder_values(subset_disorders_of_basin(basin_key, true));
}

std::map<std::vector<int>, std::vector<float>> QelChiTools::TEST_FUNCTION_OLD_DISORDER_DO_NOT_USE_KEY(const QelFlowInfo&,
                                                                                                      int basin_key)
{
  return keyed_disorders(subset_disorders_of_basin(basin_key, true));
}

// ===========================================================================
// The subset test split into a preparation and a computation
// ===========================================================================

void QelChiTools::precombine_sources_for_disorder_with_uncert_opti(
    const QelFlowInfo&, int basin_key, std::map<int, int>& index_of_source_key, std::map<int, int>& source_key_of_index,
    std::vector<std::vector<int>>& combination_list, std::vector<int>& basin_nodes, std::vector<int>& node_source_keys,
    int channels_per_combination)
{
  // The outputs are appended to, so they should arrive empty. node_source_keys gets an entry for
  // every node of NodeSequence but basin_nodes only for the chosen basin, so the two are not
  // parallel.
  check_disorder_basin_key(basin_key);
  for (int node : NodeSequence)
  {
    const int source_key = SourceKeysMap[node];
    node_source_keys.push_back(source_key);
    if (BaselevelKeysMap[node] != basin_key)
      continue;
    basin_nodes.push_back(node);
    // The first source met in the basin gets index 0, and a repeated key keeps its first index.
    index_of_source_key.emplace(source_key, static_cast<int>(index_of_source_key.size()));
  }
  for (const auto& entry : index_of_source_key)
    source_key_of_index[entry.second] = entry.first;
  // Returns with combination_list untouched, so callers must allow for a list without
  // combinations.
  if (static_cast<int>(source_key_of_index.size()) < channels_per_combination)
  {
    qel_warning_stream() << "Not enough channels in this basin! I am aborting, the rest of your code might break."
                         << std::endl;
    return;
  }
  // One source fewer is offered because index 0 is left out here; the computation adds it to every
  // combination itself.
  combination_list = combinations(static_cast<int>(source_key_of_index.size()) - 1, channels_per_combination, false);
}

void QelChiTools::generate_river_size(bool force)
{
  // The counts are kept between calls, so after a change of NodeSequence or the source keys a
  // caller must pass force to have them renewed.
  if (!RiverSizeMap.empty() && !force)
    return;
  QelNodeMap<int> sizes;
  for (int node : NodeSequence)
    ++sizes[SourceKeysMap[node]];
  RiverSizeMap = std::move(sizes);
}

std::vector<float> QelChiTools::opti_collinearity_by_basin_disorder_with_uncert_retain_key(
    const QelFlowInfo&, int basin_key, std::map<int, int>&, std::map<int, int>& source_key_of_index,
    std::vector<float>& values, std::vector<float>& companion_values, std::vector<int>& value_source_keys,
    std::vector<int>&, std::vector<std::vector<int>>& combination_list, std::vector<int>& node_counts)
{
  // For each combination, picks out the values of its channels and takes their disorder. The
  // values must already be in order of elevation, with value_source_keys parallel to them, because
  // nothing is sorted here.
  check_disorder_basin_key(basin_key);
  generate_river_size(false);
  // Grows the vector when needed but does not shrink it, so entries beyond the last combination
  // keep their old contents.
  if (node_counts.size() < combination_list.size())
    node_counts.resize(combination_list.size());
  // Uses find because operator[] would add the missing index to the caller's map.
  auto key_of_index = [&source_key_of_index](int index) {
    const auto found = source_key_of_index.find(index);
    return found == source_key_of_index.end() ? -1 : found->second;
  };

  std::vector<float> disorders;
  std::vector<float> buffer, companion_buffer;
  const std::size_t n_values = std::min(values.size(), value_source_keys.size());
  for (std::size_t j = 0; j < combination_list.size(); ++j)
  {
    std::vector<int> keys(1, key_of_index(0));
    for (int index : combination_list[j])
      keys.push_back(key_of_index(index));
    // The node count of the chosen channels tells when all their values have been found. Channels
    // of 30, 12 and 8 nodes end the scan after 50 values, without going through the rest of the
    // network.
    int total = 0;
    for (int key : keys)
      total += RiverSizeMap[key];
    node_counts[j] = total;
    // At most `total` values, in the order given.
    buffer.clear();
    companion_buffer.clear();
    for (std::size_t i = 0; i < n_values && static_cast<int>(buffer.size()) < total; ++i)
    {
      if (std::find(keys.begin(), keys.end(), value_source_keys[i]) == keys.end())
        continue;
      buffer.push_back(values[i]);
      companion_buffer.push_back(i < companion_values.size() ? companion_values[i] : 0.0f);
    }
    // One result per combination at the same index; a combination without values gives NaN.
    disorders.push_back(qelchi::disorder_of(buffer, false));
  }
  return disorders;
}

// Fills out in parallel with nodes. The elevations do not depend on m/n, so one call can serve a
// whole series.
void QelChiTools::update_elevation_vector_for_opti_disorder_with_uncert(std::vector<int>& nodes,
                                                                        std::vector<float>& out)
{
  out.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    out[i] = ElevationMap[nodes[i]];
}

// The chi counterpart, which has to be repeated after every recalculation of ChiMap because it
// copies the values.
void QelChiTools::update_chi_vector_for_opti_disorder_with_uncert(std::vector<int>& nodes, std::vector<float>& out)
{
  out.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    out[i] = ChiMap[nodes[i]];
}

// ===========================================================================
// The sweeps
// ===========================================================================

void QelChiTools::run_disorder_sweep(const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern,
                                     float delta_movern, int n_movern, const std::string& file_prefix,
                                     bool use_uncert, const QelRaster* discharge)
{
  // The first pass finds the disorder of each basin at every m/n, then the best m/n and the basin
  // table. Only with use_uncert does a second pass repeat the series for the subsets and write
  // their statistics.
  qel_notice_stream() << "I am now entering the disorder loop." << std::endl;
  qel_notice_stream() << "QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder"
                      << std::endl;
  qel_notice_stream() << "I am defaulting to A_0 = 1." << std::endl;
  const std::vector<int> junctions = outlet_junctions(flow, network);
  qel_notice_stream() << "I am calculating the disorder statistic!" << std::endl;
  // Only the drainage-area sweep honours the prefix that asks for no file.
  const bool save = discharge != nullptr || file_prefix != DoNotSavePrefix;

  const std::vector<float> series = qelchi::movern_series(start_movern, delta_movern, n_movern);
  SequenceChi sequence_chi(flow, NodeSequence, discharge);
  const std::vector<std::vector<int>> positions = basin_node_positions();
  // Built once, before the loop over m/n, because only chi changes with it. The index in this
  // vector is the basin key.
  std::vector<DisorderBasin> basins;
  for (const std::vector<int>& basin_positions_list : positions)
    basins.push_back(disorder_basin(basin_positions_list));
  const std::size_t n_basins = basins.size();

  std::vector<std::vector<float>> disorders(n_basins);
  std::vector<float> chi;
  for (float m_over_n : series)
  {
    sequence_chi.load(*this, m_over_n, 1.0f, false);
    // Null when no vector is loaded, in which case gather_basin_chi reads ChiMap. It is asked for
    // again after each load, as the chi changes there.
    const std::vector<float>* loaded = sequence_chi.loaded() ? &sequence_chi.values() : nullptr;
    for (std::size_t b = 0; b < n_basins; ++b)
    {
      gather_basin_chi(positions[b], loaded, chi);
      // One value is appended per m/n, which keeps disorders[b] parallel to series.
      disorders[b].push_back(basins[b].disorder(chi));
      qel_notice_stream() << "basin: " << b << " and m/n is: " << m_over_n
                          << " and disorder stat is: " << disorders[b].back() << std::endl;
    }
  }

  // The first m/n of lowest disorder; a NaN disorder never wins.
  std::vector<float> best_movern(n_basins, NoSubset);
  for (std::size_t b = 0; b < n_basins; ++b)
  {
    float lowest = 1e12f;
    for (std::size_t i = 0; i < series.size(); ++i)
      if (disorders[b][i] < lowest)
      {
        lowest = disorders[b][i];
        best_movern[b] = series[i];
      }
  }

  // Called once on either path, after the last load; with use_uncert that is at the end of the
  // second pass.
  if (!use_uncert)
    sequence_chi.keep(*this);
  if (save)
  {
    QelOutputFile output(file_prefix + "_disorder_basinstats.csv");
    qelchi::write_run_table(output.stream(), series, {"m_over_n = "}, junctions, static_cast<int>(n_basins),
                            [&](std::size_t b, std::size_t, std::size_t i) { return disorders[b][i]; },
                            NoDataValue);
    output.commit();
  }
  if (!use_uncert)
    return;

  // Per basin and subset: the lowest disorder so far and the m/n giving it.
  std::vector<std::vector<float>> lowest(n_basins), subset_best(n_basins);
  for (std::size_t i = 0; i < series.size(); ++i)
  {
    const float m_over_n = series[i];
    qel_notice_stream() << "i: " << i << " and m over n: " << m_over_n << std::endl;
    sequence_chi.load(*this, m_over_n, 1.0f, false);
    const std::vector<float>* loaded = sequence_chi.loaded() ? &sequence_chi.values() : nullptr;
    for (std::size_t b = 0; b < n_basins; ++b)
    {
      qel_notice_stream() << "Testing uncert the basin key is " << b << std::endl;
      gather_basin_chi(positions[b], loaded, chi);
      const auto subsets = subset_disorders(basins[b], chi, false);
      if (i == 0)
      {
        lowest[b].assign(subsets.size(), 1e12f);
        subset_best[b].assign(subsets.size(), NoSubset);
      }
      for (std::size_t j = 0; j < subsets.size() && j < lowest[b].size(); ++j)
        if (subsets[j].second < lowest[b][j])
        {
          lowest[b][j] = subsets[j].second;
          subset_best[b][j] = m_over_n;
        }
    }
  }
  // Comes before the return, so a run that saves no file still keeps its chi.
  sequence_chi.keep(*this);
  if (!save)
    return;

  // Per basin: the number of subsets with a best fit, the descriptive
  // statistics of their best-fit m/n and the best fit of all channels.
  struct Row
  {
      std::size_t basin, n_combinations;
      const std::vector<float>* stats;
      float best_of_all;
  };
  typedef const Row& R;
  const int ndv = NoDataValue;
  QelTableSchema<Row> schema{{"basin_key", [](std::ostream& o, R r) { o << r.basin; }},
                             {"N_combinations", [](std::ostream& o, R r) { o << r.n_combinations; }}};
  // The names must follow the order of the vector from calculate_descriptive_stats, as each column
  // picks its value by position. The nodata vector below needs the same length of nine.
  const char* const statistics[] = {"minimum", "first_quartile",     "median",         "third_quartile", "maximum",
                                    "mean",    "standard_deviation", "standard_error", "MAD"};
  for (std::size_t k = 0; k < 9; ++k)
    schema.add(statistics[k], [k, ndv](std::ostream& o, R r) { o << number((*r.stats)[k], 8, ndv); });
  schema.add(" best_fit_for_all_tribs", [ndv](std::ostream& o, R r) { o << number(r.best_of_all, 8, ndv); });
  QelOutputFile output(file_prefix + "_fullstats_disorder_uncert.csv");
  std::ostream& out = output.stream();
  schema.write_header(out);
  for (std::size_t b = 0; b < n_basins; ++b)
  {
    // The subsets whose disorder was ever a number; none in a basin of
    // fewer than four channels, which reports nodata throughout.
    std::vector<float> best_values;
    for (float value : subset_best[b])
      if (value != NoSubset)
        best_values.push_back(value);
    std::vector<float> stats(9, NoSubset);
    // Called only when there are values; otherwise the nodata vector stands.
    if (!best_values.empty())
      stats = calculate_descriptive_stats(best_values);
    // Fewer than three channels fit any m/n equally well: no best fit.
    const float best_of_all = basins[b].n_channels() < 3 ? NoSubset : best_movern[b];
    schema.write_row(out, Row{b, best_values.size(), &stats, best_of_all});
  }
  output.commit();
}

void QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder(const QelFlowInfo& flow,
                                                                                   const QelJunctionNetwork& network,
                                                                                   float start_movern,
                                                                                   float delta_movern, int n_movern,
                                                                                   std::string file_prefix,
                                                                                   bool use_uncert)
{
  // The null discharge selects the drainage-area sweep, the only one in which the no-save prefix
  // takes effect.
  run_disorder_sweep(flow, network, start_movern, delta_movern, n_movern, file_prefix, use_uncert, nullptr);
}

void QelChiTools::calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_disorder(
    const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
    std::string file_prefix, bool use_uncert, const QelRaster& discharge)
{
  // Passed by address, so the raster must outlive the call. A non-null discharge also means that
  // the files are written whatever the prefix.
  run_disorder_sweep(flow, network, start_movern, delta_movern, n_movern, file_prefix, use_uncert, &discharge);
}
