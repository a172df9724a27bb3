// Kernel density estimation: the Gaussian KDE with its automatic bandwidth and
// the fast estimate of univariate density derivatives.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsToolsInternal.hpp"

#include <algorithm>
#include <cmath>

using qel_stats::float_sum;
using qel_stats::kNoData;
using qel_stats::sum_of_squared_deviations;

// Direct double sum: result i is the density at sample[i], and its own kernel (u = 0) is included.
// The cost grows with the square of n. An empty sample with a valid bandwidth gives an empty
// result.
std::vector<float> gaussian_KDE(std::vector<float> sample, float bandwidth)
{
  const std::size_t n = sample.size();
  // Without a positive bandwidth there is no density to estimate.
  if (!(bandwidth > 0.0f) || !std::isfinite(bandwidth))
    return std::vector<float>(n, kNoData);
  std::vector<float> densities;
  densities.reserve(n);
  const float scale = 1.0f / (static_cast<float>(n) * bandwidth);
  for (std::size_t i = 0; i < n; ++i)
  {
    float sum = 0.0f;
    for (std::size_t j = 0; j < n; ++j)
    {
      const float u = (sample[i] - sample[j]) / bandwidth;
      // The exponential is evaluated in double, but the running sum is rounded back to float at
      // each step.
      sum = static_cast<float>(sum + std::exp(-u * u / 2.0) * 0.3989424407482147);
    }
    densities.push_back(scale * sum);
  }
  return densities;
}

// Returns the chosen bandwidth together with the densities at the sample points. When sigma comes
// out as zero the bandwidth is zero too, and gaussian_KDE then fills the densities with kNoData.
std::pair<float, std::vector<float>> auto_KDE(std::vector<float> sample)
{
  if (sample.empty())
    qel_fatal("\nFATAL ERROR QelStatstools::autoKDE empty vector");
  const float n = static_cast<float>(sample.size());
  const float mean = float_sum(sample) / n;
  const float sigma = std::sqrt(sum_of_squared_deviations(sample, mean) / n);
  // The bandwidth shrinks with the fifth root of the count: for 32 values the power is 0.5, which
  // gives 0.572 sigma.
  const float bandwidth = static_cast<float>(sigma * 1.144 * std::pow(static_cast<double>(n), -0.2));
  return {bandwidth, gaussian_KDE(sample, bandwidth)};
}

// The three arrays are held as raw pointers, so the caller must keep them alive and unchanged in
// place until Evaluate has run. Construction does all the work on the sources; the targets are
// first read in Evaluate.
UnivariateDensityDerivative::UnivariateDensityDerivative(int NSources, int MTargets, double* pSources,
                                                         double* pTargets, double Bandwidth, int Order,
                                                         double epsilon, double* pDensityDerivative)
    : N(NSources), M(MTargets), px(pSources), py(pTargets), h(Bandwidth), r(Order), eps(epsilon),
      pD(pDensityDerivative), h_square(Bandwidth * Bandwidth), two_h_square(2.0 * Bandwidth * Bandwidth)
{
  q = std::pow(-1.0, r) / (std::pow(h, r + 1) * N * std::sqrt(2.0 * pi));
  // The order matters: this call sets K, rx and p, space_sub_division needs K and rx, and
  // compute_B needs p, q, the cluster centres and the cluster indices.
  choose_parameters();
  space_sub_division();
  compute_a();
  compute_B();
}

// Computed in double because an int would overflow from 13! on. Arguments below 2 give 1.
double UnivariateDensityDerivative::factorial(int n) const
{
  double product = 1.0;
  for (int i = 2; i <= n; ++i)
    product *= i;
  return product;
}

void UnivariateDensityDerivative::choose_parameters()
{
  // Makes the intervals at most half a bandwidth wide: h = 0.3 gives ceil(6.67) = 7 intervals of
  // width 1/7. The division covers [0, 1], so sources and targets are expected to be scaled to
  // that range.
  K = static_cast<int>(std::ceil(1.0 / (0.5 * h)));
  rx = 1.0 / K;
  const double r_term = std::sqrt(factorial(r));
  // Distance beyond which a source is neglected. With r = 0, eps = 0.01 and h = 0.1 it is 0.2 *
  // sqrt(ln 100), about 0.43.
  rr = 2.0 * h * std::sqrt(std::log(r_term / eps));
  if (rr > 1.0)
    rr = 1.0;
  // Evaluate measures distance to cluster centres, not to sources, so the reach is widened by one
  // interval to keep sources lying on the near side of a centre.
  ry = rx + rr;

  const double target_error = eps / r_term;
  if (target_error >= 1.0)
  {
    p = 1;
    return;
  }
  // Truncation bound of the Taylor series:
  // (1/p!) (rx b / h^2)^p exp(-(rx - b)^2 / (4 h^2)), with b the distance
  // that maximises it, capped at the reach.
  double product = 1.0;
  double error = 1.0;
  int terms = 0;
  // The limit is tested after the increment, so the search ends at 501 terms at the latest and p
  // never exceeds 502.
  do
  {
    ++terms;
    const double b = std::min((rx + std::sqrt(rx * rx + 8.0 * terms * h_square)) / 2.0, ry);
    const double c = rx - b;
    product *= (rx * b / h_square) / terms;
    // two_h_square already holds 2 h^2, so the factor 0.5 yields the 4 h^2 of the bound.
    error = product * std::exp(-0.5 * c * c / two_h_square);
  } while (error > target_error && terms <= 500);
  p = terms + 1;
}

int UnivariateDensityDerivative::interval_of(double position) const
{
  // Positions outside [0, 1] belong to the nearest end interval.
  const double interval = std::floor(position / rx);
  // The negated test also sends NaN to interval 0. Both limits are checked in double, so a huge
  // position is never cast to int.
  if (!(interval >= 0.0))
    return 0;
  return interval >= K - 1 ? K - 1 : static_cast<int>(interval);
}

void UnivariateDensityDerivative::space_sub_division()
{
  // Centres sit in the middle of their intervals: K = 4 gives 0.125, 0.375, 0.625 and 0.875.
  pClusterCenter.resize(static_cast<std::size_t>(K));
  for (int k = 0; k < K; ++k)
    pClusterCenter[static_cast<std::size_t>(k)] = (k + 0.5) * rx;
  pClusterIndex.resize(static_cast<std::size_t>(std::max(N, 0)));
  for (int i = 0; i < N; ++i)
    pClusterIndex[static_cast<std::size_t>(i)] = interval_of(px[i]);
}

// Builds the coefficients that expand the Hermite polynomial of order r in powers of target and
// source offsets. For r = 2 they are 1, -2, 1 and -1, which is (t - s)^2 - 1. Evaluate walks them
// with the same l and m loops, so the storage order must stay the same in both.
void UnivariateDensityDerivative::compute_a()
{
  const double r_factorial = factorial(r);
  std::vector<double> l_constant(static_cast<std::size_t>(r / 2) + 1);
  l_constant[0] = 1.0;
  for (int l = 1; l <= r / 2; ++l)
    l_constant[static_cast<std::size_t>(l)] = l_constant[static_cast<std::size_t>(l - 1)] * (-1.0 / (2.0 * l));
  std::vector<double> m_constant(static_cast<std::size_t>(r) + 1);
  m_constant[0] = 1.0;
  for (int m = 1; m <= r; ++m)
    m_constant[static_cast<std::size_t>(m)] = m_constant[static_cast<std::size_t>(m - 1)] * (-1.0 / m);

  num_of_a_terms = 0;
  a_terms.clear();
  for (int l = 0; l <= r / 2; ++l)
    for (int m = 0; m <= r - 2 * l; ++m)
    {
      a_terms.push_back(r_factorial * l_constant[static_cast<std::size_t>(l)] *
                        m_constant[static_cast<std::size_t>(m)] / factorial(r - 2 * l - m));
      ++num_of_a_terms;
    }
}

// Sums the source side of the expansion per interval. The kernel exp(-(t - s)^2 / 2) splits into a
// factor of t, a factor of s and the series of (t s)^j / j!, so sources can be summed once without
// knowing the targets. Entry (k, j, m) is stored at k * p * (r + 1) + j * (r + 1) + m.
void UnivariateDensityDerivative::compute_B()
{
  const std::size_t per_j = static_cast<std::size_t>(r) + 1;
  const std::size_t per_interval = static_cast<std::size_t>(p) * per_j;
  num_of_B_terms = K * p * (r + 1);
  B_terms.assign(static_cast<std::size_t>(K) * per_interval, 0.0);
  // The largest exponent used is (p - 1) + r, hence p + r entries. Entry 0 stays 1.
  std::vector<double> powers(static_cast<std::size_t>(p + r), 1.0);
  for (int i = 0; i < N; ++i)
  {
    const int k = pClusterIndex[static_cast<std::size_t>(i)];
    const double t = (px[i] - pClusterCenter[static_cast<std::size_t>(k)]) / h;
    const double g = std::exp(-t * t / 2.0);
    for (std::size_t e = 1; e < powers.size(); ++e)
      powers[e] = powers[e - 1] * t;
    double* B = &B_terms[static_cast<std::size_t>(k) * per_interval];
    for (int j = 0; j < p; ++j)
      for (int m = 0; m <= r; ++m)
        B[static_cast<std::size_t>(j) * per_j + static_cast<std::size_t>(m)] += g * powers[static_cast<std::size_t>(j + m)];
  }
  // The factor q / j! is the same for every source, so it is applied once after summing; j is the
  // outer loop so that 1 / j! can be updated by one division.
  double inverse_factorial = 1.0;
  for (int j = 0; j < p; ++j)
  {
    if (j > 0)
      inverse_factorial /= j;
    for (int k = 0; k < K; ++k)
      for (int m = 0; m <= r; ++m)
        B_terms[static_cast<std::size_t>(k) * per_interval + static_cast<std::size_t>(j) * per_j +
                static_cast<std::size_t>(m)] *= q * inverse_factorial;
  }
}

// Combines the stored source sums with each target's own powers and overwrites pD[0] to pD[M - 1].
// It changes no coefficients, so it can be repeated.
void UnivariateDensityDerivative::Evaluate()
{
  const std::size_t per_j = static_cast<std::size_t>(r) + 1;
  const std::size_t per_interval = static_cast<std::size_t>(p) * per_j;
  std::vector<double> powers(static_cast<std::size_t>(p + r), 1.0);
  // The lambda refills the shared powers buffer on each call, which avoids an allocation per
  // cluster.
  auto contribution = [&](double y, int k) {
    const double d = y - pClusterCenter[static_cast<std::size_t>(k)];
    const double t = d / h;
    const double g = std::exp(-d * d / two_h_square);
    for (std::size_t e = 1; e < powers.size(); ++e)
      powers[e] = powers[e - 1] * t;
    const double* B = &B_terms[static_cast<std::size_t>(k) * per_interval];
    double sum = 0.0;
    for (int j = 0; j < p; ++j)
    {
      // Restarts for each j, because the a terms do not depend on the Taylor index.
      std::size_t a_index = 0;
      for (int l = 0; l <= r / 2; ++l)
        for (int m = 0; m <= r - 2 * l; ++m, ++a_index)
          sum += a_terms[a_index] * B[static_cast<std::size_t>(j) * per_j + static_cast<std::size_t>(m)] * g *
                 powers[static_cast<std::size_t>(j + r - 2 * l - m)];
    }
    return sum;
  };

  for (int target = 0; target < M; ++target)
  {
    const double y = py[target];
    const int k0 = interval_of(y);
    double result = 0.0;
    // Centres are evenly spaced, so distance only grows when moving away from k0, and the scan can
    // stop at the first centre out of reach. The second loop starts at k0 - 1 so that k0 is not
    // counted twice.
    for (int k = k0; k < K && std::fabs(y - pClusterCenter[static_cast<std::size_t>(k)]) <= ry; ++k)
      result += contribution(y, k);
    for (int k = k0 - 1; k >= 0 && std::fabs(y - pClusterCenter[static_cast<std::size_t>(k)]) <= ry; --k)
      result += contribution(y, k);
    pD[target] = result;
  }
}
