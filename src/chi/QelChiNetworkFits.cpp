// Segment fits of single channels (thinned by skips or by chi spacing, once
// or by Monte Carlo) and the per-node statistics of the Monte Carlo fits.
#include "chi/QelChiNetwork.hpp"

#include <algorithm>

#include "chi/QelChiNetworkInternal.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

using qel_chi::NoData;
using qel_chi::skip_for;
using qel_chi::reversed;

// ---------------------------------------------------------------------------
// Thinning skips and chi spacing
// ---------------------------------------------------------------------------

int QelChiNetwork::calculate_skip(int target_nodes)
{
  // Channel 0 is the yardstick here, and a network without channels counts as 0 points, which
  // gives skip 0. For example, 250 nodes with a target of 100 give a ratio of 2.5 and skip 2,
  // while 130 nodes give 1.3, a remainder of 30 and skip 1 - 130 / 30 = -3, so callers must be
  // ready for a negative skip.
  return skip_for(chis.empty() ? 0 : chis[0].size(), target_nodes);
}

// Only the length of the series counts; its values are not read.
int QelChiNetwork::calculate_skip(int target_nodes, std::vector<float>& data)
{
  return skip_for(data.size(), target_nodes);
}

// A channel that does not exist falls back on the skip of channel 0 instead of ending the program,
// unlike the fits, which go through check_channel.
int QelChiNetwork::calculate_skip(int target_nodes, int channel)
{
  const bool exists = channel >= 0 && static_cast<std::size_t>(channel) < elevations.size() &&
                      static_cast<std::size_t>(channel) < chis.size();
  if (exists)
    return skip_for(chis[static_cast<std::size_t>(channel)].size(), target_nodes);
  return calculate_skip(target_nodes);
}

// Spreads the chi range of channel 0 over target_nodes steps. The series runs from the source
// down, so the front holds the largest chi: 12 at the front, 2 at the back and a target of 100
// give 0.1. The early return of 0 keeps front() and back() off an empty series and avoids a
// division by zero.
float QelChiNetwork::calculate_optimal_chi_spacing(int target_nodes)
{
  if (chis.empty() || chis[0].empty() || target_nodes == 0)
    return 0.0f;
  return (chis[0].front() - chis[0].back()) / static_cast<float>(target_nodes);
}

// ---------------------------------------------------------------------------
// One-channel fits
// ---------------------------------------------------------------------------

void QelChiNetwork::check_channel(int channel) const
{
  // Both chis and elevations must hold the channel, because reversed_profile indexes the two of
  // them straight after this check without testing again.
  if (channel < 0 || static_cast<std::size_t>(channel) >= chis.size() ||
      static_cast<std::size_t>(channel) >= elevations.size())
    qel_fatal("\nFATAL ERROR: QelChiNetwork: channel " + std::to_string(channel) + " does not exist; the network has " +
              std::to_string(elevations.size()) + " channels");
}

// The network stores a channel source first, but the fits want chi to rise along the series, so
// both profiles are turned round. Every position that comes out of a fit therefore counts from the
// downstream end: in a channel of 200 nodes, position 0 is node 199.
void QelChiNetwork::reversed_profile(int channel, std::vector<float>& reverse_chi,
                                     std::vector<float>& reverse_elevation) const
{
  check_channel(channel);
  reverse_chi = reversed(chis[static_cast<std::size_t>(channel)]);
  reverse_elevation = reversed(elevations[static_cast<std::size_t>(channel)]);
}

// The shared route of all fits. The order is fixed: the finder takes the full profile, thins it,
// fits the thinned points, and only then are the results read out.
QelChiNetwork::SegmentFit QelChiNetwork::fit_profile(const std::vector<float>& x, const std::vector<float>& y,
                                                      int minimum_segment_length, float sigma,
                                                      const Thinning& thinning) const
{
  SegmentFit fit;
  QelMostLikelyPartitionsFinder finder(minimum_segment_length, x, y);
  switch (thinning.kind)
  {
    // Whichever thinning runs also fills kept_positions, the indices of the surviving points in x
    // and y. add_fit_samples needs them to lead a fitted point back to its node.
    case Thinning::Skip:
      finder.thin_data_skip(thinning.skip, fit.kept_positions);
      break;
    case Thinning::ChiSpacing:
      finder.thin_data_target_dx_preserve_data(thinning.dchi, fit.kept_positions);
      break;
    case Thinning::MonteCarloSkip:
      finder.thin_data_monte_carlo_skip(thinning.skip, thinning.skip_range, fit.kept_positions);
      break;
    case Thinning::MonteCarloChiSpacing:
      finder.thin_data_monte_carlo_dchi(thinning.dchi, thinning.dchi_variation, fit.kept_positions);
      break;
  }
  // The list holds one sigma, so index 0 in the two read-outs below refers to that value.
  const std::vector<float> sigmas{sigma};
  finder.best_fit_driver_AIC_for_linear_segments(sigmas);
  finder.get_data_from_best_fit_lines(0, sigmas, fit.intercepts, fit.gradients, fit.R_squared, fit.durbin_watson,
                                      fit.fitted_elevation, fit.segment_lengths, fit.likelihood, fit.n_segments,
                                      fit.n_data_points, fit.AIC, fit.AICc);
  // Kept beside the plain likelihood because that one is a float and can underflow. A likelihood
  // of 1e-50 is stored as 0, while its logarithm, about -115.1, is still usable;
  // log_likelihood_term picks this value when the likelihood is below the normal float range.
  fit.log_likelihood = finder.get_log_likelihood_of_best_fit(0, sigmas);
  // Taken from the finder, since x and y are constant here and still hold the unthinned profile.
  fit.thinned_chi = finder.get_x_data();
  fit.thinned_elevation = finder.get_y_data();
  return fit;
}

// Each call builds fresh reversed copies from the stored profile. Repeated fits of a channel
// therefore all start from the full set of nodes, and no iteration thins what an earlier one has
// already thinned.
QelChiNetwork::SegmentFit QelChiNetwork::fit_channel(int channel, int minimum_segment_length, float sigma,
                                                      const Thinning& thinning) const
{
  std::vector<float> reverse_chi, reverse_elevation;
  reversed_profile(channel, reverse_chi, reverse_elevation);
  return fit_profile(reverse_chi, reverse_elevation, minimum_segment_length, sigma, thinning);
}

// Every list is assigned, not appended to, so results of an earlier call in the caller's vectors
// are replaced. kept_positions is a pointer so that a caller can pass null and have it left out.
// The log-likelihood of the fit is not handed on.
void QelChiNetwork::unpack_fit(const SegmentFit& fit, std::vector<float>& intercepts, std::vector<float>& gradients,
                               std::vector<float>& R_squared, std::vector<float>& durbin_watson,
                               std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation,
                               std::vector<float>& fitted_elevation, std::vector<int>* kept_positions,
                               std::vector<int>& segment_lengths, float& likelihood, int& n_segments,
                               int& n_data_points, float& AIC, float& AICc)
{
  intercepts = fit.intercepts;
  gradients = fit.gradients;
  R_squared = fit.R_squared;
  durbin_watson = fit.durbin_watson;
  thinned_chi = fit.thinned_chi;
  thinned_elevation = fit.thinned_elevation;
  fitted_elevation = fit.fitted_elevation;
  if (kept_positions)
    *kept_positions = fit.kept_positions;
  segment_lengths = fit.segment_lengths;
  likelihood = fit.likelihood;
  n_segments = fit.n_segments;
  n_data_points = fit.n_data_points;
  AIC = fit.AIC;
  AICc = fit.AICc;
}

// Thins by the fixed skip N. The series come back in fit order, from the downstream end up. The
// channel is checked before the first output is written.
void QelChiNetwork::find_most_likeley_segments(int channel, int minimum_segment_length, float sigma, int N,
                                               std::vector<float>& intercepts, std::vector<float>& gradients,
                                               std::vector<float>& R_squared, std::vector<float>& durbin_watson,
                                               std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation,
                                               std::vector<float>& fitted_elevation, std::vector<int>&,
                                               std::vector<int>& segment_lengths, float& likelihood, int& n_segments,
                                               int& n_data_points, float& AIC, float& AICc)
{
  const Thinning thinning = Thinning::by_skip(N);
  // This form leaves the kept positions as the caller passed them.
  unpack_fit(fit_channel(channel, minimum_segment_length, sigma, thinning), intercepts, gradients, R_squared,
             durbin_watson, thinned_chi, thinned_elevation, fitted_elevation, nullptr, segment_lengths, likelihood,
             n_segments, n_data_points, AIC, AICc);
}

// Thins by the chi step dchi in place of a node count. kept_positions is replaced by indices into
// the reversed profile, so node numbers must be worked out from the downstream end.
void QelChiNetwork::find_most_likeley_segments_dchi(int channel, int minimum_segment_length, float sigma, float dchi,
                                                    std::vector<float>& intercepts, std::vector<float>& gradients,
                                                    std::vector<float>& R_squared, std::vector<float>& durbin_watson,
                                                    std::vector<float>& thinned_chi,
                                                    std::vector<float>& thinned_elevation,
                                                    std::vector<float>& fitted_elevation,
                                                    std::vector<int>& kept_positions,
                                                    std::vector<int>& segment_lengths, float& likelihood,
                                                    int& n_segments, int& n_data_points, float& AIC, float& AICc)
{
  const Thinning thinning = Thinning::by_chi_spacing(dchi);
  unpack_fit(fit_channel(channel, minimum_segment_length, sigma, thinning), intercepts, gradients, R_squared,
             durbin_watson, thinned_chi, thinned_elevation, fitted_elevation, &kept_positions, segment_lengths,
             likelihood, n_segments, n_data_points, AIC, AICc);
}

// One call makes one random thinning and one fit. Statistics over many draws come from
// sample_network, which calls fit_channel itself and does not pass through here.
void QelChiNetwork::find_most_likeley_segments_monte_carlo(
    int channel, int minimum_segment_length, float sigma, int mean_skip, int skip_range, std::vector<float>& intercepts,
    std::vector<float>& gradients, std::vector<float>& R_squared, std::vector<float>& durbin_watson,
    std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation, std::vector<float>& fitted_elevation,
    std::vector<int>& kept_positions, std::vector<int>& segment_lengths, float& likelihood, int& n_segments,
    int& n_data_points, float& AIC, float& AICc)
{
  const Thinning thinning = Thinning::by_monte_carlo_skip(mean_skip, skip_range);
  unpack_fit(fit_channel(channel, minimum_segment_length, sigma, thinning), intercepts, gradients, R_squared,
             durbin_watson, thinned_chi, thinned_elevation, fitted_elevation, &kept_positions, segment_lengths,
             likelihood, n_segments, n_data_points, AIC, AICc);
}

void QelChiNetwork::find_most_likeley_segments_monte_carlo_dchi(
    int channel, int minimum_segment_length, float sigma, float mean_dchi, float dchi_variation,
    std::vector<float>& intercepts, std::vector<float>& gradients, std::vector<float>& R_squared,
    std::vector<float>& durbin_watson, std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation,
    std::vector<float>& fitted_elevation, std::vector<int>& kept_positions, std::vector<int>& segment_lengths,
    float& likelihood, int& n_segments, int& n_data_points, float& AIC, float& AICc)
{
  const Thinning thinning = Thinning::by_monte_carlo_chi_spacing(mean_dchi, dchi_variation);
  unpack_fit(fit_channel(channel, minimum_segment_length, sigma, thinning), intercepts, gradients, R_squared,
             durbin_watson, thinned_chi, thinned_elevation, fitted_elevation, &kept_positions, segment_lengths,
             likelihood, n_segments, n_data_points, AIC, AICc);
}

// ---------------------------------------------------------------------------
// Monte Carlo statistics
// ---------------------------------------------------------------------------

void QelChiNetwork::add_fit_samples(PositionSamples& samples, const SegmentFit& fit, int first_position)
{
  // Segment i, in series order, gives its values to the next (its length)
  // thinned points.
  std::size_t point = 0;
  // The shorter list sets the limit, because point indexes both of them.
  const std::size_t points = std::min(fit.kept_positions.size(), fit.fitted_elevation.size());
  // point runs on across the segments and is not reset. With lengths 3 and 2 and kept positions 0,
  // 2, 5, 6, 9, the first segment serves positions 0, 2 and 5 and the second serves 6 and 9. Only
  // the intercepts are tested for length, so gradients and durbin_watson must have as many
  // entries.
  for (std::size_t segment = 0; segment < fit.segment_lengths.size() && segment < fit.intercepts.size(); ++segment)
    for (int j = 0; j < fit.segment_lengths[segment] && point < points; ++j, ++point)
    {
      // first_position moves the positions of a fit that starts partway along a channel: kept
      // position 5 of a piece starting at 40 is position 45. The sum must stay below
      // samples.positions(), because group() uses it as an index without a check.
      const std::size_t position =
          static_cast<std::size_t>(first_position) + static_cast<std::size_t>(fit.kept_positions[point]);
      // Intercept, gradient and Durbin-Watson value belong to the whole segment, the fitted
      // elevation to the single point. The braces follow the field order of Sample.
      samples.add(position, {fit.intercepts[segment], fit.gradients[segment], fit.durbin_watson[segment],
                             fit.fitted_elevation[point]});
    }
}

// Rebuilds the twelve statistics tables and the counts from the samples, with one entry of
// samples_per_channel for each channel, in channel order. Rows are appended, which is why the old
// tables are cleared first.
void QelChiNetwork::replace_statistics(std::vector<PositionSamples>& samples_per_channel)
{
  // The order is tied to the rows of values below: three tables per quantity (mean, deviation,
  // error), with the quantities as in lists. Moving an entry here without moving its partner there
  // would put numbers in the wrong table.
  std::vector<std::vector<float>>* statistics[] = {&m_mean,   &m_st_dev,  &m_std_err,        &b_mean,
                                                   &b_st_dev, &b_std_err, &fitted_elev_mean, &fitted_elev_st_dev,
                                                   &fitted_elev_std_err, &DW_mean, &DW_st_dev, &DW_std_err};
  for (auto* statistic : statistics)
    statistic->clear();
  n_data_points.clear();

  std::vector<float> intercepts, gradients, fitted, durbin_watson;
  for (PositionSamples& samples : samples_per_channel)
  {
    // Must come before count() and first(), which read the offsets and the grouped list built
    // here.
    samples.group();
    const std::size_t N = samples.positions();
    // Per position: m mean, deviation, error; b; fitted elevation; DW.
    std::vector<std::vector<float>> values(12, std::vector<float>(N, NoData));
    std::vector<int> counts(N, 0);
    for (std::size_t j = 0; j < N; ++j)
    {
      const std::size_t count = samples.count(j);
      counts[j] = static_cast<int>(count);
      // Positions run upstream, so j - 1 is already filled, perhaps itself by copying. With counts
      // 4, 0, 0, 5, positions 1 and 2 both end with the values of position 0. The count stays 0,
      // which tells a copied value from a sampled one. An unsampled position 0 keeps NoData, and
      // that spreads up to the first sampled position.
      if (count == 0)
      {
        // Never kept by a thinning: the downstream neighbour's values (the
        // first position is always kept unless nothing was sampled at all).
        if (j > 0)
          for (auto& per_position : values)
            per_position[j] = per_position[j - 1];
        continue;
      }
      // The four lists are emptied and reused for each position, which saves allocating them
      // again.
      intercepts.clear();
      gradients.clear();
      fitted.clear();
      durbin_watson.clear();
      for (const PositionSamples::Sample* sample = samples.first(j); sample != samples.first(j) + count; ++sample)
      {
        intercepts.push_back(sample->intercept);
        gradients.push_back(sample->gradient);
        fitted.push_back(sample->fitted);
        durbin_watson.push_back(sample->durbin_watson);
      }
      // Quantity q fills rows 3q to 3q + 2, so fitted elevation, with q = 2, fills rows 6, 7 and
      // 8, matching fitted_elev_mean and its two companions in statistics.
      const std::vector<float>* lists[] = {&gradients, &intercepts, &fitted, &durbin_watson};
      for (std::size_t quantity = 0; quantity < 4; ++quantity)
      {
        // Entries 0, 2 and 3 are taken as mean, deviation and error; entry 1 is not used.
        const std::vector<float> common = get_common_statistics(*lists[quantity]);
        values[3 * quantity][j] = common[0];
        values[3 * quantity + 1][j] = common[2];
        values[3 * quantity + 2][j] = common[3];
      }
    }
    // Back to the network's order, source first.
    for (std::size_t s = 0; s < 12; ++s)
      statistics[s]->push_back(reversed(values[s]));
    // The counts are turned round like the statistics, so that index i means the same node in all
    // the tables.
    n_data_points.push_back(reversed(counts));
  }
}

// Fits every channel once per iteration and works out the statistics only after the last one. With
// n_iterations below 1 the old tables are still replaced, by NoData values and zero counts.
void QelChiNetwork::sample_network(const Thinning& thinning, int n_iterations, int minimum_segment_length,
                                   float sigma)
{
  // One collector per channel, with a slot for each node, so that samples of different channels
  // cannot mix.
  std::vector<PositionSamples> samples;
  for (const std::vector<float>& chi : chis)
    samples.emplace_back(chi.size());
  for (int iteration = 1; iteration <= n_iterations; ++iteration)
  {
    if (iteration % 10 == 0)
      qel_progress_stream() << "QelChiNetwork::monte_carlo_sample_river_network_for_best_fit, iteration: "
                            << iteration << std::endl;
    // The whole channel is fitted in one piece, hence first position 0.
    for (std::size_t c = 0; c < chis.size(); ++c)
      add_fit_samples(samples[c], fit_channel(static_cast<int>(c), minimum_segment_length, sigma, thinning), 0);
  }
  replace_statistics(samples);
}

void QelChiNetwork::monte_carlo_sample_river_network_for_best_fit(float A_0_value, float m_over_n_value,
                                                                   int n_iterations, int mean_skip, int skip_range,
                                                                   int minimum_segment_length, float sigma)
{
  // Chi depends on A_0 and m/n, so the concavity is applied before the fits read the profiles.
  use_concavity(A_0_value, m_over_n_value);
  const Thinning thinning = Thinning::by_monte_carlo_skip(mean_skip, skip_range);
  sample_network(thinning, n_iterations, minimum_segment_length, sigma);
}

void QelChiNetwork::monte_carlo_sample_river_network_for_best_fit_dchi(float A_0_value, float m_over_n_value,
                                                                        int n_iterations,
                                                                        float dchi_variation_fraction,
                                                                        int minimum_segment_length, float sigma,
                                                                        int target_nodes)
{
  // This has to precede the spacing as well as the fits, because the spacing is taken from the chi
  // values.
  use_concavity(A_0_value, m_over_n_value);
  // The spacing comes from channel 0 and is used for all channels, so a channel with a shorter chi
  // range keeps fewer points than the target.
  const float dchi = calculate_optimal_chi_spacing(target_nodes);
  // Turns the fraction into chi units, as the thinning expects: 0.3 of a spacing of 0.1 is 0.03.
  const Thinning thinning = Thinning::by_monte_carlo_chi_spacing(dchi, dchi_variation_fraction * dchi);
  sample_network(thinning, n_iterations, minimum_segment_length, sigma);
}
