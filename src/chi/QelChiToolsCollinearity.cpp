// Profile collinearity: how well the chi-elevation profiles of a basin's
// channels fall on one line for the chi the store holds. A tributary is
// projected onto a reference channel in chi and its residuals give a
// Gaussian likelihood and a mean absolute residual; a basin's likelihood
// combines those of its channel pairs.
#include <algorithm>
#include <cmath>

#include "chi/QelChiToolsConcavity.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace qelchi
{
namespace
{
// Whether the reference pair (j, j + 1) brackets chi t, bounds included.
// A pair of equal chi brackets nothing (it would divide by zero).
bool brackets(const std::vector<float>& R, std::size_t j, float t)
{
  // Because both bounds count, a chi equal to an inner node fits two neighbouring pairs; searches
  // run from the top down and stop at the upper one. For R = {9, 6, 3}, t = 6 fits pair 0 (9, 6)
  // as well as pair 1 (6, 3), and pair 0 is taken.
  return R[j] >= t && t >= R[j + 1] && R[j] > R[j + 1];
}

// Decides whether a reference may be searched by bisection. The negated comparison makes equal
// neighbours and NaN values fail, so such a list gets the step-by-step descent. A list of fewer
// than two values passes.
bool strictly_decreasing(const std::vector<float>& values)
{
  for (std::size_t i = 1; i < values.size(); ++i)
    if (!(values[i] < values[i - 1]))
      return false;
  return true;
}

// The first pair at or below `from` that brackets t, or the last pair when
// none does. On a strictly decreasing reference a binary search finds the
// pair that the step-by-step descent would stop at.
std::size_t descend_to_bracket(const std::vector<float>& R, std::size_t from, float t, bool decreasing)
{
  // Needs at least two nodes: with fewer, the unsigned subtraction would wrap to a huge index. The
  // projecting functions return early on shorter channels.
  const std::size_t last = R.size() - 2;
  if (!decreasing)
  {
    std::size_t j = from;
    // The bracket test comes first, so the loop stops on a match at any pair and otherwise at the
    // last one. A result of `last` can therefore mean found or not found, and callers must test
    // the pair again.
    while (!brackets(R, j, t) && j < last)
      ++j;
    return j;
  }
  // The first node below `from` at or under t; the pair above it brackets t
  // unless t lies above the pair at `from`, where nothing below can.
  const auto below = std::partition_point(R.begin() + static_cast<long>(from) + 1, R.end(),
                                          [t](float r) { return r > t; });
  // Every node below `from` is still above t, so t lies under the bottom of the reference.
  if (below == R.end())
    return last;
  // For R = {9, 6, 3}, from = 0 and t = 5, the first node at or under t is index 2, so j = 1 and
  // the pair is (6, 3). For t = 6 it is index 1, which gives pair 0, the same pair the descent
  // stops at.
  const std::size_t j = static_cast<std::size_t>(below - R.begin()) - 1;
  // R[j] can be under t just when j is still `from`, since the partition has shown any later node
  // j to be above t. Returning `last` then matches a descent that finds no pair.
  return R[j] >= t ? j : last;
}

// The reference elevation at chi t inside the pair (hi, hi + 1), in single
// precision.
float interpolated(const std::vector<float>& R, const std::vector<float>& RE, std::size_t hi, float t)
{
  // The pair must have passed brackets(), which ensures that the chi difference used as divisor is
  // above zero.
  const std::size_t lo = hi + 1;
  // Linear between the two nodes: with chi 2 at elevation 10 and chi 4 at elevation 20, t = 3
  // gives 10 + (1 / 2) * 10 = 15.
  return RE[lo] + (t - R[lo]) / (R[hi] - R[lo]) * (RE[hi] - RE[lo]);
}

// False when the tributary lies wholly above the reference's top or wholly
// below its bottom in chi.
bool overlap(const std::vector<float>& R, const std::vector<float>& T)
{
  // Takes front as the highest chi and back as the lowest, so both lists must be non-empty and run
  // from the source downstream. Channels that merely touch at one chi value count as overlapping.
  return !(T.back() > R.front() || R.back() > T.front());
}

void print_short_channel_warning()
{
  qel_warning_stream() << "QelChiTools::project_data_onto_reference_channel WARNING" << std::endl
                       << "The reference channel has 1 or zero nodes." << std::endl;
}

// Walks down the tributary and the reference together and returns elevation residuals in tributary
// order. Nodes without a bracketing pair leave no entry, so an index into the result is not an
// index into T. `decreasing` must describe R, because it selects the search that is used.
std::vector<float> project_nodes(const std::vector<float>& R, const std::vector<float>& RE,
                                 const std::vector<float>& T, const std::vector<float>& TE, bool warn,
                                 bool decreasing)
{
  std::vector<float> residuals;
  // Both channels need two nodes: the reference to form a pair, and the tributary to span a range
  // of chi. This check also protects the R.size() - 2 further down.
  if (R.size() <= 1 || T.size() <= 1)
  {
    if (warn)
      print_short_channel_warning();
    return residuals;
  }
  if (!overlap(R, T))
  {
    if (warn)
      qel_warning_stream() << "QelChiTools::project_data_onto_reference_channel These channels do not overlap."
                           << std::endl;
    return residuals;
  }
  // Tributary nodes above the reference's top are skipped.
  std::size_t start = 0;
  // A node exactly at the top chi is kept, since the first pair includes its upper bound.
  while (start < T.size() && T[start] > R[0])
    ++start;

  // The cursor on the reference pair (hi, hi + 1) only moves downstream.
  const std::size_t last = R.size() - 2;
  // The cursor is kept from one tributary node to the next. That relies on chi falling along T: a
  // later node then cannot belong to a pair above the cursor.
  std::size_t hi = 0;
  for (std::size_t i = start; i < T.size(); ++i)
  {
    const float t = T[i];
    // Neighbouring tributary nodes often share a reference pair, so the current one is tried
    // before any search.
    if (brackets(R, hi, t))
    {
      // The residual is tributary minus reference, so it is positive where the tributary stands
      // higher. An elevation of 18 against an interpolated 15 gives 3.
      residuals.push_back(TE[i] - interpolated(R, RE, hi, t));
      continue;
    }
    // The search may end on a pair that does not bracket t, hence the second test before a
    // residual is stored.
    hi = descend_to_bracket(R, hi, t, decreasing);
    if (brackets(R, hi, t))
      residuals.push_back(TE[i] - interpolated(R, RE, hi, t));
    // Below the last pair no later node can be bracketed.
    if (hi == last)
      break;
  }
  return residuals;
}

// Samples the tributary at chosen chi distances above its lowest node, not at every node. Each
// distance selects an existing tributary node; only the reference is interpolated.
std::vector<float> project_distances(const std::vector<float>& R, const std::vector<float>& RE,
                                     const std::vector<float>& T, const std::vector<float>& TE,
                                     const std::vector<float>& distances, bool decreasing)
{
  std::vector<float> residuals;
  if (R.size() <= 1 || T.size() <= 1 || !overlap(R, T))
    return residuals;
  // Distances are measured from the tributary's own lowest chi, so one list of distances can serve
  // tributaries that join at different chi.
  const float bottom = T.back();
  const float extent = T.front() - bottom;
  const std::size_t last = R.size() - 2;
  for (float d : distances)
  {
    // A distance longer than the tributary has no node to stand for it. One equal to the extent
    // passes and selects a node below the source.
    if (d > extent)
      continue;
    // The first node, counted from the source, that lies below distance d.
    std::size_t k = 0;
    // For T = {10, 7, 4, 2} the heights above the bottom are 8, 5, 2 and 0. Distance 4 selects k =
    // 2, the first node with a height under 4, so chi 4 is the value projected.
    while (k < T.size() && !(d > T[k] - bottom))
      ++k;
    // A distance of zero or less ends here, because even the bottom node, at height 0, is not
    // strictly below it.
    if (k == T.size())
      continue;
    const float f = T[k];
    // Each search starts again at the top of the reference, because nothing here requires the
    // distances to be sorted.
    const std::size_t j = descend_to_bracket(R, 0, f, decreasing);
    if (!brackets(R, j, f))
      continue;
    const float residual = TE[k] - interpolated(R, RE, j, f);
    // -9999 marks a missing residual in the lists of this analysis, so a
    // residual of exactly that value is dropped with the markers.
    if (residual != -9999.0f)
      residuals.push_back(residual);
    if (j == last && R.size() > 2)
      break;
  }
  return residuals;
}
}  // namespace

// Checks the order of the reference for a single projection. score_basin calls the inner function
// directly instead, so that it checks each reference once and not once per tributary.
std::vector<float> project_every_node(const std::vector<float>& reference_chi,
                                      const std::vector<float>& reference_elevation,
                                      const std::vector<float>& trib_chi, const std::vector<float>& trib_elevation,
                                      bool warn)
{
  return project_nodes(reference_chi, reference_elevation, trib_chi, trib_elevation, warn,
                       strictly_decreasing(reference_chi));
}

std::vector<float> project_at_distances(const std::vector<float>& reference_chi,
                                        const std::vector<float>& reference_elevation,
                                        const std::vector<float>& trib_chi,
                                        const std::vector<float>& trib_elevation,
                                        const std::vector<float>& distances)
{
  return project_distances(reference_chi, reference_elevation, trib_chi, trib_elevation, distances,
                           strictly_decreasing(reference_chi));
}

// Sums -r^2 / (2 sigma^2) without a normalising factor, so a perfect fit gives 0 and a likelihood
// of 1. Residuals 1 and 2 with sigma 1 give -0.5 - 2 = -2.5. An empty list also gives 0, so
// callers must handle it beforehand. Sigma must not be zero.
double log_likelihood_of(const std::vector<float>& residuals, float sigma)
{
  // Worked in double so that long lists of small terms lose less to rounding, and kept as a
  // logarithm because a product of many small likelihoods would underflow.
  const double two_sigma_squared = 2.0 * static_cast<double>(sigma) * static_cast<double>(sigma);
  double sum = 0;
  for (float r : residuals)
    sum -= static_cast<double>(r) * static_cast<double>(r) / two_sigma_squared;
  return sum;
}

// Scores pairs of channels within one basin. The channels must be in key order from first_key,
// with the trunk at index 0, as pair keys are formed from the indices. A null chi_fractions
// projects by node; otherwise the tributaries are sampled at the scaled distances.
BasinScore score_basin(const std::vector<Profile>& channels, int first_key, bool trunk_only, float sigma,
                       const std::vector<float>* chi_fractions, bool keep_residuals)
{
  BasinScore score;
  const std::size_t n = channels.size();
  // An empty basin takes this path too, and single_channel is set for it as well. No pairs are
  // listed.
  if (n <= 1)
  {
    qel_warning_stream() << "This basin only has one channel." << std::endl;
    score.single_channel = true;
    return score;
  }
  std::vector<float> distances;
  if (chi_fractions != nullptr)
  {
    const Profile& trunk = channels[0];
    // The trunk needs at least one node here, which a walked profile has, since it begins with the
    // source.
    const float trunk_extent = trunk.chi.front() - trunk.chi.back();
    // Fractions are scaled by the trunk's extent, not the tributary's, so every pair is sampled at
    // the same chi distances. With trunk chi from 12 down to 2, a fraction of 0.25 becomes 2.5.
    for (float fraction : *chi_fractions)
      distances.push_back(fraction * trunk_extent);
  }

  // With four channels, every channel but the last serves as reference, giving 3 + 2 + 1 = 6
  // pairs; with the trunk alone as reference there are 3. Each pair is tested one way round, with
  // the lower key as reference.
  const std::size_t last_reference = trunk_only ? 1 : n - 1;
  for (std::size_t a = 0; a < last_reference; ++a)
  {
    const Profile& reference = channels[a];
    const bool decreasing = strictly_decreasing(reference.chi);
    for (std::size_t b = a + 1; b < n; ++b)
    {
      const Profile& tributary = channels[b];
      const std::vector<float> residuals =
          chi_fractions != nullptr
              ? project_distances(reference.chi, reference.elevation, tributary.chi, tributary.elevation,
                                  distances, decreasing)
              : project_nodes(reference.chi, reference.elevation, tributary.chi, tributary.elevation, true,
                              decreasing);
      PairScore pair;
      pair.reference_key = first_key + static_cast<int>(a);
      pair.test_key = first_key + static_cast<int>(b);
      // A pair without residuals is still listed but stays unscored and adds nothing to the
      // basin's sum. Scoring it would give a log-likelihood of 0, which reads as a perfect fit.
      if (!residuals.empty())
      {
        pair.scored = true;
        pair.log_likelihood = log_likelihood_of(residuals, sigma);
        pair.rmse = calculate_RMSE_from_residuals(residuals);
        // Adding logarithms multiplies the likelihoods of the pairs.
        score.log_likelihood += pair.log_likelihood;
      }
      score.pairs.push_back(pair);
      // Residuals are joined in pair order with no marker between pairs; the pair list does not
      // record how many each one supplied.
      if (keep_residuals)
        score.residuals.insert(score.residuals.end(), residuals.begin(), residuals.end());
    }
  }
  return score;
}
}  // namespace qelchi

// ===========================================================================
// Profiles of the store's channels
// ===========================================================================

int QelChiTools::source_of_profile_key(int source_key) const
{
  if (source_key >= static_cast<int>(SourceNodeKeyMap.size()))
    qel_fatal("QelChiTools::get_chi_elevation_data_of_channel FATAL ERROR\nThis source key is not in channel "
              "network");
  return get_source_from_source_key(source_key);
}

// Follows receivers from the source down to the base level and collects the nodes whose stored key
// is source_key. The result runs from the source downstream, the order that the projection needs.
std::vector<int> QelChiTools::walk_profile_nodes(const QelFlowInfo& flow, int source_key)
{
  const int source = source_of_profile_key(source_key);
  // The source is taken without looking at its stored key, so a profile has at least one node.
  std::vector<int> nodes(1, source);
  int node = source;
  while (true)
  {
    int receiver = 0;
    flow.retrieve_receiver_information(node, receiver);
    // A base-level node is its own receiver. It was already examined when the walk stepped onto
    // it, so nothing is missed by stopping here.
    if (receiver == node)
      break;
    node = receiver;
    const int* key = SourceKeysMap.find(node);
    // Nodes that carry another key, or none, are passed over without ending the walk.
    if (key != nullptr && *key == source_key)
      nodes.push_back(node);
  }
  return nodes;
}

// Builds the lists that walk_profile_nodes would give, indexed by key, but from one pass over the
// key map and a sort per channel. This avoids following the flow path to the base level for each
// source.
std::vector<std::vector<int>> QelChiTools::profile_nodes_of_all_channels(const QelFlowInfo& flow) const
{
  // The source of each key: the last source node, in ascending order, that
  // holds it (as get_source_from_source_key finds it).
  int n_keys = 0;
  for (const auto& entry : SourceNodeKeyMap)
    n_keys = std::max(n_keys, entry.second + 1);
  // Both maps count towards the size, so a key found in either one can be used as an index below.
  for (const auto& entry : SourceKeysMap)
    n_keys = std::max(n_keys, entry.second + 1);
  // -1 marks a key that has no source node.
  std::vector<int> source_of_key(static_cast<std::size_t>(n_keys), -1);
  for (const auto& entry : SourceNodeKeyMap)
    if (entry.second >= 0)
      source_of_key[static_cast<std::size_t>(entry.second)] = entry.first;

  // Every node a channel owns lies on the flow path below its source, where
  // the stack position falls step by step: ordering a channel's nodes by
  // falling stack position gives the order of the walk down from the source.
  std::vector<std::vector<int>> nodes(static_cast<std::size_t>(n_keys));
  // The source is left out here because it is put at the front after the sort; otherwise it would
  // appear twice.
  for (const auto& entry : SourceKeysMap)
    if (entry.second >= 0 && entry.first != source_of_key[static_cast<std::size_t>(entry.second)])
      nodes[static_cast<std::size_t>(entry.second)].push_back(entry.first);
  const std::vector<int>& stack_position = flow.get_SVectorIndex();
  for (int key = 0; key < n_keys; ++key)
  {
    std::vector<int>& list = nodes[static_cast<std::size_t>(key)];
    const int source = source_of_key[static_cast<std::size_t>(key)];
    if (source < 0)
    {
      // No profile: source_of_profile_key ends the run when it is asked for.
      list.clear();
      continue;
    }
    // A donor has a higher stack position than its receiver, so falling positions run downstream.
    std::sort(list.begin(), list.end(),
              [&stack_position](int a, int b) { return stack_position[a] > stack_position[b]; });
    // Added whether or not the key map holds it under this key, just as the walk starts from the
    // source unconditionally.
    list.insert(list.begin(), source);
  }
  return nodes;
}

void QelChiTools::fill_profile_values(const std::vector<int>& nodes, std::vector<float>& chi,
                                      std::vector<float>& elevation)
{
  // Both lists are resized to the node count and overwritten, so index i means the same node in
  // chi and elevation.
  chi.resize(nodes.size());
  elevation.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    chi[i] = ChiMap[nodes[i]];
    elevation[i] = ElevationMap[nodes[i]];
  }
}

void QelChiTools::get_chi_elevation_data_of_channel(const QelFlowInfo& flow, int source_key, std::vector<float>& chi,
                                                    std::vector<float>& elevation)
{
  fill_profile_values(walk_profile_nodes(flow, source_key), chi, elevation);
}

// ===========================================================================
// Basins and their channels
// ===========================================================================

QelChiTools::BasinChannels QelChiTools::basin_channels()
{
  BasinChannels runs;
  // A basin's channels have consecutive keys, so a count and a first key per basin are enough to
  // list them.
  baselevel_and_source_splitter(runs.n_channels, runs.first_key);
  return runs;
}

int QelChiTools::BasinChannels::count_of(int basin_key) const
{
  // A basin key out of range counts as having no channels, so a loop over them does nothing.
  return basin_key >= 0 && basin_key < static_cast<int>(n_channels.size())
             ? n_channels[static_cast<std::size_t>(basin_key)]
             : 0;
}

int QelChiTools::BasinChannels::first_of(int basin_key) const
{
  // The fallback of 0 can also be a real channel key, so the result means something only when
  // count_of is above zero.
  return basin_key >= 0 && basin_key < static_cast<int>(first_key.size())
             ? first_key[static_cast<std::size_t>(basin_key)]
             : 0;
}

void QelChiTools::check_collinearity_basin_key(int basin_key) const
{
  if (basin_key < 0 || basin_key >= static_cast<int>(OrderedBaselevelNodes.size()))
    qel_fatal("Fatal error QelChiTools::test_all_segment_collinearity_by_basin\nYou have selected a basin that "
              "doesn't exist!");
}

namespace
{
// The pair lists of a basin score: keys, and MLE and RMSE (NoDataValue for
// a pair without residuals).
void copy_pair_lists(const qelchi::BasinScore& score, int ndv, std::vector<int>& reference_source,
                     std::vector<int>& test_source, std::vector<float>& MLE_values, std::vector<float>& RMSE_values)
{
  // The lists are cleared first so that a caller can reuse them from basin to basin without mixing
  // results.
  reference_source.clear();
  test_source.clear();
  MLE_values.clear();
  RMSE_values.clear();
  for (const qelchi::PairScore& pair : score.pairs)
  {
    reference_source.push_back(pair.reference_key);
    test_source.push_back(pair.test_key);
    // A very poor fit can underflow to 0 here: a log-likelihood of -200 is about 1e-87, below the
    // range of float. It still differs from the no-data value of an unscored pair.
    MLE_values.push_back(pair.scored ? static_cast<float>(std::exp(pair.log_likelihood)) : static_cast<float>(ndv));
    RMSE_values.push_back(pair.scored ? pair.rmse : static_cast<float>(ndv));
  }
}
}  // namespace

// Checks the basin key, then loads the chi and elevation of the basin's channels. Entry c belongs
// to key first_key + c, which is how score_basin forms its pair keys again.
void QelChiTools::walk_basin_profiles(const QelFlowInfo& flow, int basin_key, int& first_key,
                                      std::vector<std::vector<float>>& chi,
                                      std::vector<std::vector<float>>& elevation)
{
  check_collinearity_basin_key(basin_key);
  const BasinChannels runs = basin_channels();
  const int n = runs.count_of(basin_key);
  first_key = runs.first_of(basin_key);
  // Profiles are walked just for basins with two or more channels, because score_basin returns
  // before reading any values when there are fewer.
  chi.assign(n > 1 ? static_cast<std::size_t>(n) : 0, std::vector<float>());
  elevation.assign(chi.size(), std::vector<float>());
  for (std::size_t c = 0; c < chi.size(); ++c)
    get_chi_elevation_data_of_channel(flow, first_key + static_cast<int>(c), chi[c], elevation[c]);
  // One channel: one entry without values, which scores as a single channel.
  if (n == 1)
  {
    chi.assign(1, std::vector<float>());
    elevation.assign(1, std::vector<float>());
  }
}

namespace
{
// Moves the profiles out of chi and elevation to avoid copying them, so callers must not use those
// lists for values afterwards.
qelchi::BasinScore score_walked_basin(int first_key, std::vector<std::vector<float>>& chi,
                                      std::vector<std::vector<float>>& elevation, bool trunk_only, float sigma,
                                      const std::vector<float>* chi_fractions, bool keep_residuals)
{
  std::vector<qelchi::Profile> channels(chi.size());
  for (std::size_t c = 0; c < chi.size(); ++c)
  {
    channels[c].chi = std::move(chi[c]);
    channels[c].elevation = std::move(elevation[c]);
  }
  return qelchi::score_basin(channels, first_key, trunk_only, sigma, chi_fractions, keep_residuals);
}
}  // namespace

// ===========================================================================
// The operations
// ===========================================================================

std::vector<float> QelChiTools::project_data_onto_reference_channel(std::vector<float>& reference_chi,
                                                                    std::vector<float>& reference_elevation,
                                                                    std::vector<float>& trib_chi,
                                                                    std::vector<float>& trib_elevation)
{
  return qelchi::project_every_node(reference_chi, reference_elevation, trib_chi, trib_elevation, true);
}

// chi_distances are absolute chi distances above the tributary's lowest node, unlike the fractions
// of trunk extent taken by the basin version.
std::vector<float> QelChiTools::project_points_onto_reference_channel(std::vector<float>& reference_chi,
                                                                      std::vector<float>& reference_elevation,
                                                                      std::vector<float>& trib_chi,
                                                                      std::vector<float>& trib_elevation,
                                                                      std::vector<float> chi_distances)
{
  return qelchi::project_at_distances(reference_chi, reference_elevation, trib_chi, trib_elevation, chi_distances);
}

float QelChiTools::test_segment_collinearity(const QelFlowInfo& flow, int reference_channel, int test_channel,
                                             float sigma)
{
  return test_pair(flow, reference_channel, test_channel, sigma, nullptr);
}

float QelChiTools::test_segment_collinearity_using_points(const QelFlowInfo& flow, int reference_channel,
                                                          int test_channel, float sigma,
                                                          std::vector<float> chi_distances)
{
  // The pointer to the by-value parameter is valid for the whole call, and passing it makes
  // test_pair sample at distances instead of at each node.
  return test_pair(flow, reference_channel, test_channel, sigma, &chi_distances);
}

float QelChiTools::test_pair(const QelFlowInfo& flow, int reference_channel, int test_channel, float sigma,
                             const std::vector<float>* chi_distances)
{
  const int n_sources = static_cast<int>(SourceNodeKeyMap.size());
  if (reference_channel >= n_sources || test_channel >= n_sources)
  {
    qel_warning_stream() << "QelChiTools::test_segment_collinearity One of the sources is not in the channel "
                            "network. Source is: "
                         << reference_channel << std::endl;
    return 1;
  }
  std::vector<float> reference_chi, reference_elevation, trib_chi, trib_elevation;
  get_chi_elevation_data_of_channel(flow, reference_channel, reference_chi, reference_elevation);
  get_chi_elevation_data_of_channel(flow, test_channel, trib_chi, trib_elevation);
  // The choice of projection is the one difference between the two public pair tests; the profiles
  // and the likelihood are obtained in the same way.
  const std::vector<float> residuals =
      chi_distances != nullptr
          ? qelchi::project_at_distances(reference_chi, reference_elevation, trib_chi, trib_elevation,
                                         *chi_distances)
          : qelchi::project_every_node(reference_chi, reference_elevation, trib_chi, trib_elevation, true);
  // A pair without residuals has no likelihood at all, not a perfect one.
  if (residuals.empty())
    return static_cast<float>(NoDataValue);
  // The exponential is taken once, on the finished sum, and turns it into a likelihood between 0
  // and 1.
  return static_cast<float>(std::exp(qelchi::log_likelihood_of(residuals, sigma)));
}

// Returns the product of the likelihoods of the scored pairs and fills four lists with one entry
// per pair, in matching order. The lists come back empty for a basin with a single channel.
float QelChiTools::test_all_segment_collinearity_by_basin(const QelFlowInfo& flow, bool only_use_mainstem_as_reference,
                                                          int basin_key, std::vector<int>& reference_source,
                                                          std::vector<int>& test_source,
                                                          std::vector<float>& MLE_values,
                                                          std::vector<float>& RMSE_values, float sigma)
{
  int first_key = 0;
  std::vector<std::vector<float>> chi, elevation;
  walk_basin_profiles(flow, basin_key, first_key, chi, elevation);
  const qelchi::BasinScore score =
      score_walked_basin(first_key, chi, elevation, only_use_mainstem_as_reference, sigma, nullptr, false);
  copy_pair_lists(score, NoDataValue, reference_source, test_source, MLE_values, RMSE_values);
  return static_cast<float>(std::exp(score.log_likelihood));
}

float QelChiTools::test_all_segment_collinearity_by_basin_using_points(
    const QelFlowInfo& flow, bool only_use_mainstem_as_reference, int basin_key, std::vector<int>& reference_source,
    std::vector<int>& test_source, std::vector<float>& MLE_values, std::vector<float>& RMSE_values, float sigma,
    std::vector<float> chi_fractions)
{
  int first_key = 0;
  std::vector<std::vector<float>> chi, elevation;
  walk_basin_profiles(flow, basin_key, first_key, chi, elevation);
  // Passing the fractions makes score_basin turn them into chi distances from this basin's trunk,
  // so the same fractions can be used for basins of different size.
  const qelchi::BasinScore score =
      score_walked_basin(first_key, chi, elevation, only_use_mainstem_as_reference, sigma, &chi_fractions, false);
  copy_pair_lists(score, NoDataValue, reference_source, test_source, MLE_values, RMSE_values);
  return static_cast<float>(std::exp(score.log_likelihood));
}

std::vector<float> QelChiTools::retrieve_all_residuals_by_basin(const QelFlowInfo& flow, bool only_use_mainstem_as_reference,
                                                                int basin_key)
{
  int first_key = 0;
  std::vector<std::vector<float>> chi, elevation;
  walk_basin_profiles(flow, basin_key, first_key, chi, elevation);
  // Sigma affects the likelihood alone, which is not read here, so any non-zero value gives the
  // same residuals.
  const qelchi::BasinScore score =
      score_walked_basin(first_key, chi, elevation, only_use_mainstem_as_reference, 1.0f, nullptr, true);
  // A basin with fewer than two channels yields one zero residual. An empty list therefore means
  // that there were pairs but none of them gave a residual.
  if (score.single_channel)
    return std::vector<float>(1, 0.0f);
  return score.residuals;
}
