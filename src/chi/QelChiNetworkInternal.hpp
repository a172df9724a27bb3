// Helpers and working types shared by the QelChiNetwork*.cpp topic files,
// kept here so that every file uses one definition. They are internal to the
// chi layer; its interface is QelChiNetwork.hpp.
#ifndef QelChiNetworkInternal_HPP
#define QelChiNetworkInternal_HPP

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chi/QelChiNetwork.hpp"
#include "toolbox/QelFatal.hpp"

namespace qel_chi
{
// The score of a fit or a combination of fits that may not be chosen.
inline constexpr float InvalidScore = 9999.0f;
// What a piece whose likelihood is zero adds to a log-likelihood sum.
inline constexpr float ZeroLikelihoodLog = -1000.0f;
inline constexpr float NoData = -9999.0f;

// Index of the lowest score that is a valid candidate (finite and not the
// invalid mark), the first on ties; -1 when there is none.
inline int index_of_lowest_score(const std::vector<float>& scores)
{
  int best = -1;
  for (std::size_t i = 0; i < scores.size(); ++i)
  {
    const float score = scores[i];
    if (!std::isfinite(score) || score == InvalidScore)
      continue;
    if (best < 0 || score < scores[static_cast<std::size_t>(best)])
      best = static_cast<int>(i);
  }
  return best;
}

inline float lowest_scoring_m_over_n(const std::vector<float>& scores, const std::vector<float>& m_over_n_values,
                                     float start_movern)
{
  const int best = index_of_lowest_score(scores);
  return best < 0 ? start_movern : m_over_n_values[static_cast<std::size_t>(best)];
}

// Value i of an m/n series, in single precision.
inline float m_over_n_of_series(int i, float delta_movern, float start_movern)
{
  return static_cast<float>(i) * delta_movern + start_movern;
}

// Natural logarithm of a fit's likelihood for a combined score: the float
// logarithm where the likelihood is a normal float, the logarithm from the
// sums where it underflowed, and the penalty where it is truly zero.
inline float log_likelihood_term(float likelihood, double log_likelihood)
{
  if (likelihood >= FLT_MIN)
    return std::log(likelihood);
  if (std::isfinite(log_likelihood))
    return static_cast<float>(log_likelihood);
  return ZeroLikelihoodLog;
}

// An int from a 64-bit count, held to the int range.
inline int clamped_to_int(std::int64_t value)
{
  return static_cast<int>(std::max<std::int64_t>(INT_MIN, std::min<std::int64_t>(INT_MAX, value)));
}

// The skip range that goes with a mean skip in the random thinnings.
inline int skip_range_for(int mean_skip)
{
  return mean_skip == 0 ? 2 : clamped_to_int(2 * std::llabs(static_cast<std::int64_t>(mean_skip)));
}

// The skip that thins n points towards target_nodes. A profile of exactly
// target_nodes points needs no thinning.
inline int skip_for(std::size_t n_points, int target_nodes)
{
  if (target_nodes <= 0)
    return 0;
  const int n = static_cast<int>(n_points);
  const float ratio = static_cast<float>(n) / static_cast<float>(target_nodes);
  if (ratio >= 1.5f)
    return static_cast<int>(ratio);
  if (ratio < 1.0f)
    return 0;
  const int remainder = n % target_nodes;
  if (remainder == 0)
    return 0;
  return 1 - n / remainder;
}

// Longest piece, in nodes, that the splitting leaves whole.
inline int target_length(int skip, int target_nodes)
{
  // In 64 bits: a piece can never be longer than the int range anyway.
  const std::int64_t s = skip, target = target_nodes;
  if (skip > 0)
    return clamped_to_int((s + 1) * target);
  if (skip == 0)
    return target_nodes;
  return clamped_to_int(((2 - s) * target) / (1 - s));
}

inline void check_target_nodes(int target_nodes)
{
  if (target_nodes < 1)
    qel_fatal("\nFATAL ERROR: QelChiNetwork: target_nodes is " + std::to_string(target_nodes) +
              "; the pieces of a channel need a target of at least one node");
}

template <typename T>
std::vector<T> reversed(const std::vector<T>& values)
{
  return std::vector<T>(values.rbegin(), values.rend());
}

template <typename T>
std::vector<T> slice(const std::vector<T>& values, int first, int last)
{
  return std::vector<T>(values.begin() + first, values.begin() + last + 1);
}
}  // namespace qel_chi

// ---------------------------------------------------------------------------
// Working types of the fits
// ---------------------------------------------------------------------------

// Samples are kept in one flat list in the order they are drawn and grouped
// by position once at the end, so that each position's samples stay in that
// order without a list per position.
class QelChiNetwork::PositionSamples
{
  public:
    struct Sample
    {
        float intercept, gradient, durbin_watson, fitted;
    };

    explicit PositionSamples(std::size_t positions) : Positions(positions) {}

    std::size_t positions() const { return Positions; }
    void add(std::size_t position, const Sample& sample)
    {
      Drawn.push_back(sample);
      Where.push_back(static_cast<std::uint32_t>(position));
    }
    void group()
    {
      Offsets.assign(Positions + 1, 0);
      for (std::uint32_t position : Where)
        ++Offsets[position + 1];
      for (std::size_t p = 0; p < Positions; ++p)
        Offsets[p + 1] += Offsets[p];
      Grouped.resize(Drawn.size());
      std::vector<std::size_t> next(Offsets.begin(), Offsets.end() - 1);
      for (std::size_t i = 0; i < Drawn.size(); ++i)
        Grouped[next[Where[i]]++] = Drawn[i];
    }
    std::size_t count(std::size_t position) const { return Offsets[position + 1] - Offsets[position]; }
    const Sample* first(std::size_t position) const { return Grouped.data() + Offsets[position]; }

  private:
    std::size_t Positions;
    std::vector<Sample> Drawn;
    std::vector<std::uint32_t> Where;
    std::vector<std::size_t> Offsets;
    std::vector<Sample> Grouped;
};

struct QelChiNetwork::PieceTotals
{
    int pieces = 0;
    int segments = 0;
    int points = 0;
    float likelihood_product = 1.0f;
    float log_likelihood = 0.0f;

    void add(const SegmentFit& fit)
    {
      ++pieces;
      // Counts are accumulated as floats and truncated after every addition.
      segments = static_cast<int>(static_cast<float>(segments) + static_cast<float>(fit.n_segments));
      points = static_cast<int>(static_cast<float>(points) + static_cast<float>(fit.n_data_points));
      likelihood_product = likelihood_product * fit.likelihood;
      log_likelihood += qel_chi::log_likelihood_term(fit.likelihood, fit.log_likelihood);
    }

    // 4K - 2 ln L plus the small-sample correction 2K(K + 1) / (N - K - 1)
    // in integers; with no degree of freedom left there is no valid score.
    float AICc() const
    {
      if (pieces == 0)
        return 0.0f;
      const std::int64_t K = segments;
      const std::int64_t degrees_of_freedom = static_cast<std::int64_t>(points) - K - 1;
      if (degrees_of_freedom <= 0)
        return qel_chi::InvalidScore;
      const std::int64_t correction = (2 * K * (K + 1)) / degrees_of_freedom;
      return (4.0f * static_cast<float>(K) - 2.0f * log_likelihood) + static_cast<float>(correction);
    }
};

#endif
