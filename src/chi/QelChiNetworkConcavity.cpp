// Concavity (m/n) searches of the chi network, without and with breaks.
#include "chi/QelChiNetwork.hpp"

#include <algorithm>
#include <cmath>

#include "chi/QelChiNetworkInternal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

using qel_chi::InvalidScore;
using qel_chi::NoData;
using qel_chi::lowest_scoring_m_over_n;
using qel_chi::m_over_n_of_series;
using qel_chi::skip_range_for;
using qel_chi::reversed;

// ---------------------------------------------------------------------------
// Concavity searches without breaks
// ---------------------------------------------------------------------------

namespace
{
// NaN and infinity are rejected along with InvalidScore. Every comparison with NaN is false, so a
// NaN kept as a channel's best score could never be replaced by a later, real one.
bool is_valid_score(float score) { return std::isfinite(score) && score != InvalidScore; }

// Both lists are walked with the index of m_over_n_values, so scores must hold at least as many
// entries.
void print_scores(const char* which, const std::vector<float>& m_over_n_values, const std::vector<float>& scores)
{
  qel_notice_stream() << "and the " << which << " m_over n values" << std::endl;
  for (std::size_t i = 0; i < m_over_n_values.size(); ++i)
    qel_notice_stream() << "m over n: " << m_over_n_values[i] << " and AICc: " << scores[i] << std::endl;
}
}  // namespace

// Shared search behind the skip and the chi-spacing variants. For each m/n it recalculates chi,
// fits every channel, pools the fits into one cumulative score and remembers each channel's own
// best fit. The m/n chosen from the cumulative scores is then used to refit all channels for the
// report. The network's chi values are overwritten on the way and are left at the returned m/n.
float QelChiNetwork::search_concavity(bool by_chi_spacing, float A_0_value, int n_movern, float delta_movern,
                                      float start_movern, int minimum_segment_length, float sigma, int target_nodes,
                                      const std::string& report_file_name)
{
  const std::size_t n_channels = chis.size();
  const int skip = calculate_skip(target_nodes);
  // The chi spacing is worked out anew on each call, so this must run after calculate_chi for the
  // m/n in hand. The skip is computed once and stays the same for the whole search.
  auto thinning_now = [&]() {
    return by_chi_spacing ? Thinning::by_chi_spacing(calculate_optimal_chi_spacing(target_nodes))
                          : Thinning::by_skip(skip);
  };

  std::vector<float> m_over_n_values, cumulative_scores;
  // A channel that never gets a valid score keeps m/n 0 here, and that 0 is what the report prints
  // for it.
  std::vector<float> channel_best_score(n_channels, InvalidScore), channel_m_over_n(n_channels, 0.0f);
  std::vector<bool> has_individual_fit(n_channels, false);
  std::vector<SegmentFit> individual_fits(n_channels);
  for (int i = 0; i < n_movern; ++i)
  {
    const float value = m_over_n_of_series(i, delta_movern, start_movern);
    m_over_n_values.push_back(value);
    qel_notice_stream() << "m/n: " << value << std::endl;
    calculate_chi(A_0_value, value);
    const Thinning thinning = thinning_now();
    // The totals start afresh for each m/n, so a cumulative score never mixes fits from two
    // values.
    PieceTotals totals;
    for (std::size_t c = 0; c < n_channels; ++c)
    {
      // With a minimum length of 10, a skip search adds a channel of 31 data points to the totals
      // but not one of 30. The short channel can still win its own individual fit below.
      SegmentFit fit = fit_channel(static_cast<int>(c), minimum_segment_length, sigma, thinning);
      // The skip search leaves channels too short for three segments out of
      // the joint score.
      if (by_chi_spacing || fit.n_data_points > 3 * minimum_segment_length)
        totals.add(fit);
      // The flag lets the first valid score in whatever number InvalidScore is. The strict
      // comparison keeps the earlier m/n on a tie: scores 120, 95, 95 for m/n 0.1, 0.2, 0.3 leave
      // the channel at 0.2.
      if (is_valid_score(fit.AICc) && (!has_individual_fit[c] || fit.AICc < channel_best_score[c]))
      {
        channel_best_score[c] = fit.AICc;
        channel_m_over_n[c] = value;
        has_individual_fit[c] = true;
        // The fit is moved from here, so this has to stay the last use of it in the loop body,
        // after totals.add and the reads of AICc.
        individual_fits[c] = std::move(fit);
      }
    }
    // One score is pushed per m/n even if no channel was added to the totals, which keeps this
    // list in step with m_over_n_values.
    cumulative_scores.push_back(totals.AICc());
  }

  print_scores("cumulative", m_over_n_values, cumulative_scores);
  const float best = lowest_scoring_m_over_n(cumulative_scores, m_over_n_values, start_movern);
  qel_notice_stream() << "QelChiNetwork Line 537 so the best fit m over n is: " << best << std::endl;

  // The loop left chi at the last m/n tried, so it has to be recalculated for the best one before
  // the spacing is taken and the final fits are made.
  calculate_chi(A_0_value, best);
  const Thinning thinning = thinning_now();
  if (by_chi_spacing)
    qel_notice_stream() << "QelChiNetwork Line 542 dchi is: " << thinning.dchi << std::endl;
  // Every channel is refitted, including those too short to count in a skip search's joint score,
  // so the position in this list is the channel number that the report prints.
  std::vector<SegmentFit> cumulative_fits;
  for (std::size_t c = 0; c < n_channels; ++c)
    cumulative_fits.push_back(fit_channel(static_cast<int>(c), minimum_segment_length, sigma, thinning));
  // The null pointer stands for the mainstem scores, which this search does not have, and makes
  // the report leave out that row.
  write_search_report(report_file_name, m_over_n_values, channel_m_over_n, nullptr, cumulative_scores,
                      cumulative_fits, individual_fits, has_individual_fit, best);
  return best;
}

// Thins by a fixed skip, and leaves channels with no more than three minimum segment lengths of
// data points out of the joint score.
float QelChiNetwork::search_for_best_fit_m_over_n(float A_0_value, int n_movern, float delta_movern,
                                                  float start_movern, int minimum_segment_length, float sigma,
                                                  int target_nodes, std::string report_file_name)
{
  return search_concavity(false, A_0_value, n_movern, delta_movern, start_movern, minimum_segment_length, sigma,
                          target_nodes, report_file_name);
}

// Thins by a chi spacing that is recomputed for each m/n, and counts every channel in the joint
// score whatever its length.
float QelChiNetwork::search_for_best_fit_m_over_n_dchi(float A_0_value, int n_movern, float delta_movern,
                                                       float start_movern, int minimum_segment_length, float sigma,
                                                       int target_nodes, std::string report_file_name)
{
  return search_concavity(true, A_0_value, n_movern, delta_movern, start_movern, minimum_segment_length, sigma,
                          target_nodes, report_file_name);
}

// Writes the search results as labelled text rows, followed by two tables of points. The position
// in the per-channel lists serves as channel number, and has_individual_fit must be at least as
// long as individual_fits. A null mainstem_scores drops the mainstem row, so a reader of the file
// should go by the labels and not by row numbers.
void QelChiNetwork::write_search_report(const std::string& file_name, const std::vector<float>& m_over_n_values,
                                        const std::vector<float>& channel_m_over_n,
                                        const std::vector<float>* mainstem_scores,
                                        const std::vector<float>& cumulative_scores,
                                        const std::vector<SegmentFit>& cumulative_fits,
                                        const std::vector<SegmentFit>& individual_fits,
                                        const std::vector<bool>& has_individual_fit, float best_m_over_n) const
{
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << "N_channels: " << channel_m_over_n.size() << "\n";
  out << "m_over_n_for_channels ";
  for (float value : channel_m_over_n)
    out << "  " << value;
  out << "\n";
  out << "m_over_n_values ";
  for (float value : m_over_n_values)
    out << " " << value;
  out << "\n";
  if (mainstem_scores)
  {
    out << "mainstem_AICc: ";
    for (float score : *mainstem_scores)
      out << " " << table_value(score);
    out << "\n";
  }
  out << "cumulative_AICc: ";
  for (float score : cumulative_scores)
    out << " " << table_value(score);
  out << "\n";
  // The best m/n goes to the notice stream only; it is not written to the file.
  qel_notice_stream() << "The_best_fit_cumulative_m_over_n_is: " << best_m_over_n << std::endl;

  for (std::size_t c = 0; c < cumulative_fits.size(); ++c)
  {
    const SegmentFit& fit = cumulative_fits[c];
    out << "Channel " << c << " segment_length";
    for (int length : fit.segment_lengths)
      out << " " << length;
    out << "\n";
    // The order of this table is the order of the rows in the file. It holds pointers, so the
    // fit's vectors are not copied.
    const std::pair<const char*, const std::vector<float>*> per_segment[] = {
        {" segment_gradient", &fit.gradients},
        {" segment_intercept", &fit.intercepts},
        {" segment_DW_stat", &fit.durbin_watson},
        {" segment_r2", &fit.R_squared}};
    for (const auto& [label, values] : per_segment)
    {
      out << "Channel " << c << label;
      for (float value : *values)
        out << " " << table_value(value);
      out << "\n";
    }
  }
  // Each row holds channel, chi, elevation and fitted elevation. The fitted list may be shorter
  // than the thinned one: with 5 thinned points and 3 fitted values, the last two rows pass NoData
  // to table_value, so the column count stays the same. The thinned elevations must be as many as
  // the thinned chi values.
  auto write_points = [&](const SegmentFit& fit, std::size_t c) {
    for (std::size_t k = 0; k < fit.thinned_chi.size(); ++k)
      out << c << " " << table_value(fit.thinned_chi[k]) << " " << table_value(fit.thinned_elevation[k]) << " "
          << table_value(k < fit.fitted_elevation.size() ? fit.fitted_elevation[k] : NoData) << "\n";
  };
  out << "\n\nCumulative_fit_channels:\n";
  for (std::size_t c = 0; c < cumulative_fits.size(); ++c)
    write_points(cumulative_fits[c], c);
  out << "\n\nIndividually_fit_channels:\n";
  // Channels without a valid fit have no rows, so channel numbers can jump: if channel 1 of three
  // has none, the rows go from 0 to 2.
  for (std::size_t c = 0; c < individual_fits.size(); ++c)
    if (has_individual_fit[c])
      write_points(individual_fits[c], c);
  // Commit comes last, once both tables are in the stream.
  file.commit();
}

// ---------------------------------------------------------------------------
// m/n searches with breaks
// ---------------------------------------------------------------------------

namespace
{
// Mean and standard deviation of a list of scores; an empty list has no
// valid score.
void mean_and_deviation(const std::vector<float>& scores, float& mean, float& deviation)
{
  if (scores.empty())
  {
    mean = deviation = InvalidScore;
    return;
  }
  // The mean has to be computed first because the deviation is taken about it.
  mean = get_mean(scores);
  deviation = get_standard_deviation(scores, mean);
}

// For every channel and every m/n of the series: the channel's Monte Carlo
// breaks at that m/n, handed to score(channel, m/n index, m/n, breaks).
template <typename Score>
void split_at_each_m_over_n(QelChiNetwork& network, std::size_t n_channels, std::size_t n_values, float A_0_value,
                            float delta_movern, float start_movern, int minimum_segment_length, float sigma,
                            int skip, int target_nodes, int n_iterations, std::vector<float>& m_over_n_values,
                            Score score)
{
  // The series is sized here and filled inside the channel loop, with the same values for each
  // channel. With no channels it stays at zeros.
  m_over_n_values.assign(n_values, 0.0f);
  // One list is reused for all calls. It holds the breaks of the latest split only, so score must
  // use or copy them before it returns.
  std::vector<int> breaks;
  for (std::size_t c = 0; c < n_channels; ++c)
    for (std::size_t i = 0; i < n_values; ++i)
    {
      const float value = m_over_n_of_series(static_cast<int>(i), delta_movern, start_movern);
      m_over_n_values[i] = value;
      // The split fills breaks, so it must come before score, and both get the same m/n. For 2
      // channels and 3 values the pairs run (0,0), (0,1), (0,2), (1,0), (1,1), (1,2).
      network.monte_carlo_split_channel(A_0_value, value, n_iterations, skip, target_nodes, minimum_segment_length,
                                        sigma, static_cast<int>(c), breaks);
      score(c, i, value, breaks);
    }
}
}  // namespace

// Scores each channel on its own at each m/n, once per set of Monte Carlo breaks, and hands the
// whole table back through AICc_values, indexed by channel and then by m/n. The return value is
// chosen from channel 0 alone; a caller interested in the other channels has to search their rows.
float QelChiNetwork::search_for_best_fit_m_over_n_individual_channels_with_breaks(
    float A_0_value, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
    int skip, int target_nodes, int n_iterations, std::vector<float>& m_over_n_values,
    std::vector<std::vector<float>>& AICc_values)
{
  const std::size_t n_channels = elevations.size();
  // A negative count is raised to 0 first, since converting it straight to an unsigned size would
  // ask for an enormous list.
  const std::size_t n_values = static_cast<std::size_t>(std::max(n_movern, 0));
  // The table must have its full size before the split starts, because the lambda writes to it by
  // index.
  AICc_values.assign(n_channels, std::vector<float>(n_values, InvalidScore));
  // The scoring call needs these as arguments; their values are not used afterwards.
  int segments = 0, nodes = 0;
  float likelihood = 0.0f;
  split_at_each_m_over_n(*this, n_channels, n_values, A_0_value, delta_movern, start_movern, minimum_segment_length,
                         sigma, skip, target_nodes, n_iterations, m_over_n_values,
                         [&](std::size_t c, std::size_t i, float value, const std::vector<int>& breaks) {
                           AICc_values[c][i] =
                               calculate_AICc_after_breaks(A_0_value, value, skip, minimum_segment_length, sigma,
                                                           static_cast<int>(c), breaks, segments, nodes, likelihood);
                         });
  // Without channels there is no row 0 to read, so the start value is returned.
  if (n_channels == 0)
    return start_movern;
  return lowest_scoring_m_over_n(AICc_values[0], m_over_n_values, start_movern);
}

// Works like the search with a single score per set of breaks, but scores each set over
// n_iterations and stores mean and standard deviation. Both tables are indexed by channel and then
// by m/n, and the returned m/n comes from the means of channel 0 only.
float QelChiNetwork::search_for_best_fit_m_over_n_individual_channels_with_breaks_monte_carlo(
    float A_0_value, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
    int skip, int target_nodes, int n_iterations, std::vector<float>& m_over_n_values,
    std::vector<std::vector<float>>& AICc_mean, std::vector<std::vector<float>>& AICc_st_dev)
{
  const std::size_t n_channels = elevations.size();
  const std::size_t n_values = static_cast<std::size_t>(std::max(n_movern, 0));
  AICc_mean.assign(n_channels, std::vector<float>(n_values, InvalidScore));
  AICc_st_dev.assign(n_channels, std::vector<float>(n_values, InvalidScore));
  int segments = 0, nodes = 0;
  float likelihood = 0.0f;
  split_at_each_m_over_n(*this, n_channels, n_values, A_0_value, delta_movern, start_movern, minimum_segment_length,
                         sigma, skip, target_nodes, n_iterations, m_over_n_values,
                         [&](std::size_t c, std::size_t i, float value, const std::vector<int>& breaks) {
                           qel_notice_stream() << "QelChiNet, m/n: " << value << " chan: " << c;
                           // The breaks are found once per channel and m/n; the iterations vary
                           // the scoring, not the breaks.
                           const std::vector<float> scores = calculate_AICc_after_breaks_monte_carlo(
                               A_0_value, value, skip, minimum_segment_length, sigma, static_cast<int>(c), breaks,
                               segments, nodes, likelihood, n_iterations);
                           // If the list of scores comes back empty, both cells are set to
                           // InvalidScore.
                           mean_and_deviation(scores, AICc_mean[c][i], AICc_st_dev[c][i]);
                         });
  // The means have no row 0 when there are no channels, so the choice below would read past the
  // end.
  if (n_channels == 0)
    return start_movern;
  return lowest_scoring_m_over_n(AICc_mean[0], m_over_n_values, start_movern);
}

// Joins all channels into one profile ordered by falling chi, for the colinearity tests. It reads
// the chi values currently held by the network, so calculate_chi must have run for the wanted m/n.
void QelChiNetwork::pooled_profile(std::vector<float>& reverse_chi, std::vector<float>& reverse_elevation) const
{
  std::vector<float> chi, elevation;
  for (std::size_t c = 0; c < chis.size() && c < elevations.size(); ++c)
  {
    // Points are paired by position after joining. Each channel must therefore have as many chi
    // values as elevations, or every later pair would be shifted.
    chi.insert(chi.end(), chis[c].begin(), chis[c].end());
    elevation.insert(elevation.end(), elevations[c].begin(), elevations[c].end());
  }
  std::vector<float> sorted_chi, sorted_elevation;
  std::vector<std::size_t> index;
  // The sort also yields the permutation, which is then applied to the elevations. For chi 2, 5, 1
  // with elevations 20, 50, 10 the sorted lists are 1, 2, 5 and 10, 20, 50; reversed they become
  // 5, 2, 1 and 50, 20, 10.
  matlab_float_sort(chi, sorted_chi, index);
  matlab_float_reorder(elevation, index, sorted_elevation);
  // From the highest chi to the lowest.
  reverse_chi = reversed(sorted_chi);
  // Both lists have to be reversed, or each chi would be matched with the elevation from the
  // opposite end.
  reverse_elevation = reversed(sorted_elevation);
}

// Tests how well all channels plot on one common profile. For each m/n the channels are pooled and
// the pooled profile is fitted n_iterations times with Monte Carlo thinning. The mean of the AICc
// scores decides the result, and the deviations are returned for the caller. The network's chi is
// left at the last m/n tried, not at the returned one.
float QelChiNetwork::search_for_best_fit_m_over_n_colinearity_test(
    float A_0_value, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
    int target_nodes, int n_iterations, std::vector<float>& m_over_n_values, std::vector<float>& AICc_mean,
    std::vector<float>& AICc_st_dev)
{
  qel_notice_stream() << "starting colinearity search" << std::endl;
  qel_notice_stream() << "looping starting line 4280" << std::endl;
  m_over_n_values.clear();
  AICc_mean.clear();
  AICc_st_dev.clear();
  std::vector<float> pooled_chi, pooled_elevation, scores;
  for (int i = 0; i < n_movern; ++i)
  {
    const float value = m_over_n_of_series(i, delta_movern, start_movern);
    m_over_n_values.push_back(value);
    qel_notice_stream() << "m over n: " << value;
    // Pooling reads the stored chi values, so they must be updated first.
    calculate_chi(A_0_value, value);
    pooled_profile(pooled_chi, pooled_elevation);
    // The skip is based on the pooled chi values, not on a single channel, and so is computed
    // again for each m/n.
    const int skip = calculate_skip(target_nodes, pooled_chi);
    const Thinning thinning = Thinning::by_monte_carlo_skip(skip, skip_range_for(skip));
    qel_progress_stream() << " iteration: ";
    // Without this the mean would run over the iterations of earlier m/n values too.
    scores.clear();
    for (int j = 0; j < n_iterations; ++j)
    {
      // Progress is shown at iterations 0, 20, 40 and so on.
      if (j % 20 == 0)
        qel_progress_stream() << j << " ";
      scores.push_back(fit_profile(pooled_chi, pooled_elevation, minimum_segment_length, sigma, thinning).AICc);
    }
    float mean = 0.0f, deviation = 0.0f;
    // With n_iterations at 0 or below no score was collected, and both results become
    // InvalidScore.
    mean_and_deviation(scores, mean, deviation);
    AICc_mean.push_back(mean);
    AICc_st_dev.push_back(deviation);
    qel_progress_stream() << std::endl;
  }
  return lowest_scoring_m_over_n(AICc_mean, m_over_n_values, start_movern);
}

// Colinearity test that first splits the pooled profile at Monte Carlo breaks and then scores the
// pieces. Unlike the test without breaks, it takes the skip from the caller and uses it for every
// m/n. The network's chi is left at the last m/n tried.
float QelChiNetwork::search_for_best_fit_m_over_n_colinearity_test_with_breaks(
    float A_0_value, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
    int skip, int target_nodes, int n_iterations, std::vector<float>& m_over_n_values, std::vector<float>& AICc_mean,
    std::vector<float>& AICc_st_dev, int use_monte_carlo)
{
  qel_notice_stream() << "LINE 3972 starting colinearity search using breaks" << std::endl;
  const std::size_t n_values = static_cast<std::size_t>(std::max(n_movern, 0));
  // All three lists get their final size here because the loop assigns by index and does not
  // append.
  m_over_n_values.assign(n_values, start_movern);
  AICc_mean.assign(n_values, InvalidScore);
  AICc_st_dev.assign(n_values, InvalidScore);
  qel_notice_stream() << "looping line 4456" << std::endl;
  std::vector<float> pooled_chi, pooled_elevation;
  std::vector<int> breaks;
  int segments = 0, nodes = 0;
  float likelihood = 0.0f;
  for (std::size_t i = 0; i < n_values; ++i)
  {
    const float value = m_over_n_of_series(static_cast<int>(i), delta_movern, start_movern);
    qel_notice_stream() << "n_movern: " << n_movern << " sz: " << m_over_n_values.size() << " and m_over_n: "
                        << value << std::endl;
    m_over_n_values[i] = value;
    calculate_chi(A_0_value, value);
    pooled_profile(pooled_chi, pooled_elevation);
    // The order within one pass matters: chi is recalculated, the channels are pooled from it, and
    // the breaks found on that pooled profile are then scored against the same profile.
    monte_carlo_split_channel_colinear(A_0_value, value, n_iterations, skip, target_nodes, minimum_segment_length,
                                       sigma, pooled_chi, pooled_elevation, breaks);
    // Only the value 1 selects repeated scoring; any other number takes the single score.
    if (use_monte_carlo == 1)
    {
      const std::vector<float> scores = calculate_AICc_after_breaks_colinear_monte_carlo(
          A_0_value, value, skip, minimum_segment_length, sigma, pooled_chi, pooled_elevation, breaks, segments,
          nodes, likelihood, n_iterations);
      mean_and_deviation(scores, AICc_mean[i], AICc_st_dev[i]);
    }
    else
    {
      // A single score has no spread, so the same number goes into both lists. Callers should not
      // read AICc_st_dev as a deviation in this mode.
      AICc_mean[i] = AICc_st_dev[i] =
          calculate_AICc_after_breaks_colinear(A_0_value, value, skip, minimum_segment_length, sigma, pooled_chi,
                                               pooled_elevation, breaks, segments, nodes, likelihood);
    }
    qel_notice_stream() << std::endl;
  }
  return lowest_scoring_m_over_n(AICc_mean, m_over_n_values, start_movern);
}

// Searches the best m/n for the mainstem, channel 0, and for all other channels together, in two
// passes over the same series. Each pass recalculates chi for every m/n. The mainstem's result is
// returned and used for the final fits, while the tributaries' best value is only logged. The
// network's chi is left at the returned m/n.
float QelChiNetwork::search_for_best_fit_m_over_n_seperate_ms_and_tribs(float A_0_value, int n_movern,
                                                                        float delta_movern, float start_movern,
                                                                        int minimum_segment_length, float sigma,
                                                                        int target_nodes, std::string file_name)
{
  const std::size_t n_channels = elevations.size();
  std::vector<float> best_score(n_channels, InvalidScore), channel_m_over_n(n_channels, 0.0f);
  std::vector<bool> has_individual_fit(n_channels, false);
  std::vector<SegmentFit> individual_fits(n_channels);
  // The fit is copied, not moved, because both callers still read it afterwards, for its score or
  // for the totals.
  auto keep_if_better = [&](std::size_t c, SegmentFit& fit, float value) {
    if (is_valid_score(fit.AICc) && (!has_individual_fit[c] || fit.AICc < best_score[c]))
    {
      best_score[c] = fit.AICc;
      channel_m_over_n[c] = value;
      has_individual_fit[c] = true;
      individual_fits[c] = fit;
    }
  };

  // The skip is taken once, before the first recalculation of chi, and serves the mainstem at
  // every m/n as well as the final fits.
  const int mainstem_skip = calculate_skip(target_nodes);
  qel_notice_stream() << "QelCN line 2470, ms N is: " << mainstem_skip << std::endl;
  const Thinning mainstem_thinning = Thinning::by_skip(mainstem_skip);
  std::vector<float> m_over_n_values, mainstem_scores, tributary_scores;
  for (int i = 0; i < n_movern; ++i)
  {
    const float value = m_over_n_of_series(i, delta_movern, start_movern);
    calculate_chi(A_0_value, value);
    SegmentFit fit = fit_channel(0, minimum_segment_length, sigma, mainstem_thinning);
    keep_if_better(0, fit, value);
    mainstem_scores.push_back(fit.AICc);
    m_over_n_values.push_back(value);
    qel_notice_stream() << "m/n: " << value << " and ms AICc is: " << fit.AICc << std::endl;
  }

  // The largest skip needed by any tributary is used for all of them. With a mainstem only, this
  // stays at 0.
  int tributary_skip = 0;
  for (std::size_t c = 1; c < n_channels; ++c)
  {
    const int skip = calculate_skip(target_nodes, static_cast<int>(c));
    qel_notice_stream() << "QelCN line 2519, channel " << c << " and N: " << skip << std::endl;
    tributary_skip = std::max(tributary_skip, skip);
  }
  // The tributaries are thinned harder or softer than the mainstem; their
  // minimum segment length scales with it. A ratio below 1 would divide by
  // zero or shorten the segments to nothing, so the length is kept then.
  const int skip_ratio = (mainstem_skip + 1) / (tributary_skip + 1);
  // With skips of 5 for the mainstem and 1 for the tributaries the ratio is 6 / 2 = 3, and a
  // minimum length of 10 becomes 3 by integer division. With skips of 1 and 3 the ratio is 2 / 4 =
  // 0, and the length stays 10.
  const int tributary_minimum_length = skip_ratio >= 1 ? minimum_segment_length / skip_ratio : minimum_segment_length;
  qel_notice_stream() << "N_ratio: " << skip_ratio << " and tminseglength: " << tributary_minimum_length << std::endl;
  const Thinning tributary_thinning = Thinning::by_skip(tributary_skip);
  for (int i = 0; i < n_movern; ++i)
  {
    // Reusing the values stored by the mainstem pass keeps both score lists aligned with one
    // series.
    const float value = m_over_n_values[static_cast<std::size_t>(i)];
    qel_notice_stream() << "m/n: " << value << std::endl;
    calculate_chi(A_0_value, value);
    PieceTotals totals;
    for (std::size_t c = 1; c < n_channels; ++c)
    {
      SegmentFit fit = fit_channel(static_cast<int>(c), tributary_minimum_length, sigma, tributary_thinning);
      keep_if_better(c, fit, value);
      // Every tributary counts in the joint score here, with no test of its length.
      totals.add(fit);
    }
    tributary_scores.push_back(totals.AICc());
  }

  print_scores("mainstem", m_over_n_values, mainstem_scores);
  const float best_mainstem = lowest_scoring_m_over_n(mainstem_scores, m_over_n_values, start_movern);
  qel_notice_stream() << "QelChiNetwork Line 537 so the best fit m over n is: " << best_mainstem << std::endl;
  print_scores("tributary", m_over_n_values, tributary_scores);
  const float best_tributary = lowest_scoring_m_over_n(tributary_scores, m_over_n_values, start_movern);
  qel_notice_stream() << "QelChiNetwork Line 2642 so the best fit tributary m over n is: " << best_tributary
                      << std::endl;

  // The tributary pass ended with chi at the last m/n, so it is set back to the mainstem's best
  // value before the final fits.
  calculate_chi(A_0_value, best_mainstem);
  std::vector<SegmentFit> cumulative_fits;
  for (std::size_t c = 0; c < n_channels; ++c)
    cumulative_fits.push_back(fit_channel(static_cast<int>(c), minimum_segment_length, sigma, mainstem_thinning));
  // In this report the cumulative row holds the tributaries' joint scores, and the mainstem's
  // scores get a row of their own.
  write_search_report(file_name, m_over_n_values, channel_m_over_n, &mainstem_scores, tributary_scores,
                      cumulative_fits, individual_fits, has_individual_fit, best_mainstem);
  return best_mainstem;
}
