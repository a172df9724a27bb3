// Monte Carlo splitting of channels into pieces, fitting after breaks and
// the AICc of pieces.
#include "chi/QelChiNetwork.hpp"

#include <algorithm>

#include "chi/QelChiNetworkInternal.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

using qel_chi::NoData;
using qel_chi::skip_range_for;
using qel_chi::target_length;
using qel_chi::check_target_nodes;
using qel_chi::slice;

// ---------------------------------------------------------------------------
// Monte Carlo splitting and fitting after breaks
// ---------------------------------------------------------------------------

void QelChiNetwork::split_all_channels(float A_0_value, float m_over_n_value, int n_iterations, int skip,
                                       int target_nodes, int minimum_segment_length, float sigma)
{
  // The breaks of all channels are gathered here and stored only after the last channel is split,
  // so break_nodes never holds a mix of old and new results. Entry c belongs to channel c; a
  // channel without nodes still adds an empty entry, which keeps the numbering intact.
  std::vector<std::vector<int>> breaks_of_channels;
  std::vector<int> breaks;
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    monte_carlo_split_channel(A_0_value, m_over_n_value, n_iterations, skip, target_nodes, minimum_segment_length,
                              sigma, static_cast<int>(c), breaks);
    breaks_of_channels.push_back(breaks);
  }
  break_nodes = breaks_of_channels;
}

// Splits one channel and hands the breaks to the caller; break_nodes is left alone, and only
// split_all_channels stores into it.
void QelChiNetwork::monte_carlo_split_channel(float A_0_value, float m_over_n_value, int n_iterations, int skip,
                                              int target_nodes, int minimum_segment_length, float sigma, int channel,
                                              std::vector<int>& breaks)
{
  if (channel < 0 || static_cast<std::size_t>(channel) >= chis.size())
  {
    qel_warning_stream() << "You have selected a channel that doesn't exist. Switching to mainstem" << std::endl;
    channel = 0;
  }
  // This must come before the reversed copy is taken: the copy would otherwise hold chi from the
  // previous m/n whenever the network recalculates it.
  use_concavity(A_0_value, m_over_n_value);
  // target_nodes is a divisor here and again in split_piece, so it is checked before either use.
  check_target_nodes(target_nodes);
  std::vector<float> reverse_chi, reverse_elevation;
  reversed_profile(channel, reverse_chi, reverse_elevation);
  // The ratio comes from the whole channel, not from a piece, so all pieces of a channel share it.
  // 250 nodes with a target of 100 give 2.5, which split_piece truncates to a mean skip of 2.
  const float ratio = static_cast<float>(reverse_chi.size()) / static_cast<float>(target_nodes);
  split_reversed_profile(reverse_chi, reverse_elevation, ratio, n_iterations, skip, target_nodes,
                         minimum_segment_length, sigma, breaks);
}

// Works on a profile the caller supplies, such as several channels pooled together, rather than on
// a stored channel.
void QelChiNetwork::monte_carlo_split_channel_colinear(float A_0_value, float m_over_n_value, int n_iterations,
                                                       int skip, int target_nodes, int minimum_segment_length,
                                                       float sigma, std::vector<float> reverse_chi,
                                                       std::vector<float> reverse_elevation, std::vector<int>& breaks)
{
  // The two values are only recorded. Chi is not integrated again, because the caller's profile
  // already carries the chi to be split.
  m_over_n = m_over_n_value;
  A_0 = A_0_value;
  check_target_nodes(target_nodes);
  // Positions are counted on chi alone, so the elevations are brought to the same length: missing
  // ones become nodata and surplus ones are dropped. Without this a slice could reach past the end
  // of the elevations.
  reverse_elevation.resize(reverse_chi.size(), NoData);
  // Half a step more than the per-channel splitter: the mean skip is the
  // ratio rounded to the nearest integer.
  const float ratio = static_cast<float>(reverse_chi.size()) / static_cast<float>(target_nodes) + 0.5f;
  split_reversed_profile(reverse_chi, reverse_elevation, ratio, n_iterations, skip, target_nodes,
                         minimum_segment_length, sigma, breaks);
}

void QelChiNetwork::split_reversed_profile(const std::vector<float>& reverse_chi,
                                           const std::vector<float>& reverse_elevation, float thinning_ratio,
                                           int n_iterations, int skip, int target_nodes, int minimum_segment_length,
                                           float sigma, std::vector<int>& breaks) const
{
  // Pieces with more nodes than this are split again; the length is fixed for the whole walk.
  const int target = target_length(skip, target_nodes);
  const int N = static_cast<int>(reverse_chi.size());
  breaks.clear();
  if (N == 0)
    return;
  // One break at the last position means one piece covering the whole profile. Later breaks go in
  // before it, so N - 1 stays the last entry.
  breaks.push_back(N - 1);
  // Walk the breaks; a piece that is too long gets new breaks before its end
  // and the walk goes on at the first of them with the same start. Every
  // split makes strictly shorter pieces, and a piece of one node is never
  // split, so the walk ends.
  std::size_t entry = 0;
  int start = 0;
  // Example with 100 nodes, a target of 40 and split_piece falling back to halving: {99} becomes
  // {50, 99}, then {25, 50, 99}. Pieces 0-25 and 26-50 fit, so the walk reaches 51-99, which has
  // 49 nodes and is cut at 75. The result is {25, 50, 75, 99}.
  while (entry < breaks.size())
  {
    const int end = breaks[entry];
    const int C = end - start + 1;
    // The second condition stops at single nodes even when the target length is below 1; such a
    // piece has no inner position to break at, and the loop would not end.
    if (C <= target || C < 2)
    {
      start = end + 1;
      ++entry;
      continue;
    }
    const std::vector<int> new_breaks = split_piece(reverse_chi, reverse_elevation, start, end, thinning_ratio, N,
                                                    n_iterations, target_nodes, minimum_segment_length, sigma);
    // Neither entry nor start moves, so the next pass looks at the first of the new, shorter
    // pieces. The new breaks all lie before end and ascend, which keeps the whole list ascending.
    breaks.insert(breaks.begin() + static_cast<std::ptrdiff_t>(entry), new_breaks.begin(), new_breaks.end());
  }
}

// Fits the piece on many random thinnings, averages the segment number each node falls into, and
// breaks where that average climbs to the next segment. Expects at least two nodes. The result is
// never empty, ascends, and lies between start and end - 1 in positions of the whole profile.
std::vector<int> QelChiNetwork::split_piece(const std::vector<float>& reverse_chi,
                                            const std::vector<float>& reverse_elevation, int start, int end,
                                            float thinning_ratio, int N, int n_iterations, int target_nodes,
                                            int minimum_segment_length, float sigma) const
{
  const int C = end - start + 1;
  // Thinning from the whole profile's ratio to the target number of nodes.
  int skip = 0;
  if (thinning_ratio >= 1.5f)
    skip = static_cast<int>(thinning_ratio);
  else if (thinning_ratio >= 1.0f)
  {
    // When N is a multiple of target_nodes the remainder is 0 and cannot serve as a divisor, so
    // that case gets a skip of 0 directly.
    const int remainder = N % target_nodes;
    skip = remainder == 0 ? 0 : 1 - C / remainder;
  }
  const Thinning thinning = Thinning::by_monte_carlo_skip(skip, skip_range_for(skip));

  // The mean segment number of every position over the thinnings (each
  // sample carries its segment number in its first field).
  const std::vector<float> piece_chi = slice(reverse_chi, start, end);
  // Positions in the slices, and so the kept positions of the fits, count from the start of the
  // piece; start is added back only when a break is recorded.
  const std::vector<float> piece_elevation = slice(reverse_elevation, start, end);
  PositionSamples samples(static_cast<std::size_t>(C));
  for (int iteration = 0; iteration < n_iterations; ++iteration)
  {
    // Segment lengths count thinned points, so stepping through them alongside kept_positions
    // tells which segment each kept node belongs to. Lengths {3, 2} with kept positions {0, 2, 5,
    // 6, 9} give segment 0 to nodes 0, 2 and 5 and segment 1 to nodes 6 and 9.
    const SegmentFit fit = fit_profile(piece_chi, piece_elevation, minimum_segment_length, sigma, thinning);
    std::size_t point = 0;
    for (std::size_t segment = 0; segment < fit.segment_lengths.size(); ++segment)
      for (int j = 0; j < fit.segment_lengths[segment] && point < fit.kept_positions.size(); ++j, ++point)
        samples.add(static_cast<std::size_t>(fit.kept_positions[point]),
                    {static_cast<float>(segment), 0.0f, 0.0f, 0.0f});
  }
  // Samples are added in drawing order, across positions; they have to be grouped before they can
  // be read position by position below.
  samples.group();
  std::vector<float> mean_segment(static_cast<std::size_t>(C), 0.0f), numbers;
  for (std::size_t j = 0; j < mean_segment.size(); ++j)
  {
    const std::size_t count = samples.count(j);
    // A node that no thinning kept takes over the mean of the node before it, so it cannot cause a
    // break by itself. With no iterations every mean is 0 and the halving below decides.
    if (count == 0)
    {
      mean_segment[j] = j > 0 ? mean_segment[j - 1] : 0.0f;
      continue;
    }
    numbers.clear();
    for (const PositionSamples::Sample* sample = samples.first(j); sample != samples.first(j) + count; ++sample)
      numbers.push_back(sample->intercept);
    mean_segment[j] = get_mean(numbers);
  }

  // A break before every position where the mean steps past the next
  // half-integer. Position 0 always lies in segment 0.
  std::vector<int> new_breaks;
  // With start 10 and means 0, 0.2, 0.6, 1.0, 1.4, 1.7, the third node passes 0.5 and gives break
  // 11, and the sixth passes 1.5 and gives break 14. The level only rises, so a mean that dips and
  // recovers does not break twice at the same step. A node yields at most one break, hence no
  // duplicates.
  float level = 0.0f;
  for (int j = 1; j < C; ++j)
    if (mean_segment[static_cast<std::size_t>(j)] > level + 0.5f)
    {
      new_breaks.push_back(start + j - 1);
      level += 1.0f;
    }
  // Without a step the piece is cut near its middle, since the caller's walk relies on every split
  // making progress. The limit end - 1 matters for two nodes: start 10 and end 11 would give 11,
  // the existing break, and becomes 10.
  if (new_breaks.empty())
    new_breaks.push_back(std::min(start + C / 2, end - 1));
  return new_breaks;
}

// Fits each piece separately in every iteration, collects the samples per channel under
// whole-channel positions, and turns them into statistics once at the end. Needs the breaks from
// split_all_channels.
void QelChiNetwork::monte_carlo_sample_river_network_for_best_fit_after_breaks(float A_0_value,
                                                                                float m_over_n_value,
                                                                                int n_iterations, int skip,
                                                                                int minimum_segment_length,
                                                                                float sigma)
{
  const char* const no_breaks = "You have not run the break algorithm on all the channels";
  if (break_nodes.empty() || break_nodes.size() != chis.size())
    qel_fatal(no_breaks);
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    // The breaks must still describe the channel: ascending, ending at its
    // last position.
    const std::vector<int>& breaks = break_nodes[c];
    // The comparison also matches equal neighbours, so a repeated break is refused as well; it
    // would describe a piece without nodes.
    const bool ascending = std::adjacent_find(breaks.begin(), breaks.end(), std::greater_equal<int>()) == breaks.end();
    if (breaks.empty() || !ascending || breaks.front() < 0 ||
        breaks.back() != static_cast<int>(chis[c].size()) - 1)
      qel_fatal(no_breaks);
  }
  // Breaks are positions, not chi values, so they still apply after chi is integrated with another
  // m/n. The reversed copies below must be taken after this step.
  use_concavity(A_0_value, m_over_n_value);

  const Thinning thinning = Thinning::by_monte_carlo_skip(skip, skip_range_for(skip));
  // The fits leave the profiles unchanged, so one reversed copy per channel serves all iterations.
  std::vector<std::vector<float>> reverse_chi(chis.size()), reverse_elevation(chis.size());
  std::vector<PositionSamples> samples;
  for (std::size_t c = 0; c < chis.size(); ++c)
  {
    reversed_profile(static_cast<int>(c), reverse_chi[c], reverse_elevation[c]);
    samples.emplace_back(chis[c].size());
  }
  for (int iteration = 0; iteration < n_iterations; ++iteration)
    for (std::size_t c = 0; c < chis.size(); ++c)
    {
      int start = 0;
      for (int end : break_nodes[c])
      {
        const SegmentFit fit = fit_profile(slice(reverse_chi[c], start, end), slice(reverse_elevation[c], start, end),
                                           minimum_segment_length, sigma, thinning);
        // The fit numbers its nodes from the start of the piece; passing start files the samples
        // under their positions in the whole channel. Left out, all pieces would pile up at the
        // downstream end.
        add_fit_samples(samples[c], fit, start);
        start = end + 1;
      }
    }
  // The former statistics stay in place until this point, when every sample has been collected.
  replace_statistics(samples);
}

// ---------------------------------------------------------------------------
// AICc after breaks
// ---------------------------------------------------------------------------

QelChiNetwork::PieceTotals QelChiNetwork::fit_pieces(const std::vector<float>& reverse_chi,
                                                     const std::vector<float>& reverse_elevation,
                                                     const std::vector<int>& breaks, int minimum_segment_length,
                                                     float sigma, const Thinning& thinning) const
{
  // Each piece runs from the node after the previous break up to and including its own break.
  // Nodes beyond the last break are not fitted, and an empty list of breaks leaves the totals at
  // their initial state.
  PieceTotals totals;
  int start = 0;
  for (int end : breaks)
  {
    // The first test catches repeated, descending and negative positions, as start is never below
    // 0; the others keep the slices inside both vectors. The sizes are cast to int so that a
    // negative end is not compared as a huge unsigned number.
    if (end < start || end >= static_cast<int>(reverse_chi.size()) ||
        end >= static_cast<int>(reverse_elevation.size()))
      qel_fatal("\nFATAL ERROR: QelChiNetwork: the break positions do not fit a profile of " +
                std::to_string(reverse_chi.size()) + " nodes");
    totals.add(fit_profile(slice(reverse_chi, start, end), slice(reverse_elevation, start, end),
                           minimum_segment_length, sigma, thinning));
    start = end + 1;
  }
  return totals;
}

float QelChiNetwork::calculate_AICc_after_breaks(float A_0_value, float m_over_n_value, int skip,
                                                 int minimum_segment_length, float sigma, int channel,
                                                 std::vector<int> breaks, int& n_total_segments, int& n_total_nodes,
                                                 float& total_MLE)
{
  // A_0 and m/n have an effect only through this step. If the network does not recalculate, the
  // stored chi is scored whatever values are passed.
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  std::vector<float> reverse_chi, reverse_elevation;
  reversed_profile(channel, reverse_chi, reverse_elevation);
  return calculate_AICc_after_breaks_colinear(A_0_value, m_over_n_value, skip, minimum_segment_length, sigma,
                                              reverse_chi, reverse_elevation, breaks, n_total_segments,
                                              n_total_nodes, total_MLE);
}

std::vector<float> QelChiNetwork::calculate_AICc_after_breaks_monte_carlo(
    float A_0_value, float m_over_n_value, int skip, int minimum_segment_length, float sigma, int channel,
    std::vector<int> breaks, int& n_total_segments, int& n_total_nodes, float& total_MLE, int n_iterations)
{
  // Chi is integrated once, ahead of all iterations: these vary the thinning, not the profile.
  if (recalculate_chi)
    calculate_chi(A_0_value, m_over_n_value);
  std::vector<float> reverse_chi, reverse_elevation;
  reversed_profile(channel, reverse_chi, reverse_elevation);
  std::vector<float> scores =
      monte_carlo_AICc(reverse_chi, reverse_elevation, breaks, skip, minimum_segment_length, sigma, n_iterations,
                       " looping, iteration", n_total_segments, n_total_nodes, total_MLE);
  // Ends the progress line that monte_carlo_AICc leaves open.
  qel_progress_stream() << std::endl;
  return scores;
}

std::vector<float> QelChiNetwork::monte_carlo_AICc(const std::vector<float>& reverse_chi,
                                                   const std::vector<float>& reverse_elevation,
                                                   const std::vector<int>& breaks, int skip,
                                                   int minimum_segment_length, float sigma, int n_iterations,
                                                   const char* banner, int& n_total_segments, int& n_total_nodes,
                                                   float& total_MLE) const
{
  const Thinning thinning = Thinning::by_monte_carlo_skip(skip, skip_range_for(skip));
  std::vector<float> scores;
  // The totals get defined values before the loop, so with no iterations the caller receives 0
  // segments, 0 nodes, a likelihood of 1 (neutral in a product) and an empty list of scores.
  n_total_segments = n_total_nodes = 0;
  total_MLE = 1.0f;
  qel_progress_stream() << banner;
  for (int iteration = 0; iteration < n_iterations; ++iteration)
  {
    if (iteration % 50 == 0)
      qel_progress_stream() << " " << iteration;
    const PieceTotals totals =
        fit_pieces(reverse_chi, reverse_elevation, breaks, minimum_segment_length, sigma, thinning);
    n_total_segments = totals.segments;
    n_total_nodes = totals.points;
    total_MLE = totals.likelihood_product;
    scores.push_back(totals.AICc());
  }
  return scores;
}

// The first two parameters are unnamed because the given profile already contains its chi.
// Thinning uses the fixed skip rather than a random one, so a single score is returned.
float QelChiNetwork::calculate_AICc_after_breaks_colinear(float, float, int skip, int minimum_segment_length,
                                                          float sigma, std::vector<float> reverse_chi,
                                                          std::vector<float> reverse_elevation,
                                                          std::vector<int> breaks, int& n_total_segments,
                                                          int& n_total_nodes, float& total_MLE)
{
  const Thinning thinning = Thinning::by_skip(skip);
  const PieceTotals totals =
      fit_pieces(reverse_chi, reverse_elevation, breaks, minimum_segment_length, sigma, thinning);
  n_total_segments = totals.segments;
  n_total_nodes = totals.points;
  total_MLE = totals.likelihood_product;
  return totals.AICc();
}

std::vector<float> QelChiNetwork::calculate_AICc_after_breaks_colinear_monte_carlo(
    float, float, int skip, int minimum_segment_length, float sigma, std::vector<float> reverse_chi,
    std::vector<float> reverse_elevation, std::vector<int> breaks, int& n_total_segments, int& n_total_nodes,
    float& total_MLE, int n_iterations)
{
  // Also ignores A_0 and m/n. The breaks must fit the profile passed in, otherwise fit_pieces
  // stops with a fatal error.
  return monte_carlo_AICc(reverse_chi, reverse_elevation, breaks, skip, minimum_segment_length, sigma, n_iterations,
                          " QelChiNetwork Line 2615, iteration ", n_total_segments, n_total_nodes, total_MLE);
}
