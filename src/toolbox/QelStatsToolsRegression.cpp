// Linear regression (least squares, orthogonal, simple with its statistics,
// bootstrapped) and fit measures: Durbin-Watson, likelihoods and RMSE.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsToolsInternal.hpp"

#include <jama_lu.h>

#include <algorithm>
#include <cmath>
#include <limits>

using qel_stats::float_sum;
using qel_stats::kNoData;
using qel_stats::sum_of_squared_deviations;

namespace
{
// Holds the sums undivided by the number of points: gradient and R^2 are ratios of them, so such a
// factor would cancel out.
template <typename Real>
struct Spreads
{
  Real mean_x, mean_y, Sxx, Syy, Sxy;
  bool terms_hold;  // whether every product summed kept its precision
};

// Means over each vector's own length, sums of deviations over the pairs, in
// the precision `Real`.
template <typename Real>
Spreads<Real> spreads_of(const std::vector<float>& x, const std::vector<float>& y)
{
  // The braces zero the sums that the loop below adds to.
  Spreads<Real> s{};
  s.terms_hold = true;
  Real sum_x = 0, sum_y = 0;
  for (float value : x)
    sum_x += value;
  for (float value : y)
    sum_y += value;
  s.mean_x = sum_x / static_cast<Real>(x.size());
  s.mean_y = sum_y / static_cast<Real>(y.size());
  // The loop is bounded by x alone, so y must be at least as long as x, and x must not be empty or
  // the means above divide by zero. The callers check both before they call.
  for (std::size_t i = 0; i < x.size(); ++i)
  {
    const Real dx = x[i] - s.mean_x;
    const Real dy = y[i] - s.mean_y;
    s.Sxx += dx * dx;
    s.Syy += dy * dy;
    s.Sxy += dx * dy;
    // One failing term keeps the flag false for good, even if later terms hold.
    s.terms_hold = s.terms_hold && qel_stats::product_holds(dx * dx, dx, dx) &&
                   qel_stats::product_holds(dy * dy, dy, dy) && qel_stats::product_holds(dx * dy, dx, dy);
  }
  // Terms that each fit can still add up to more than Real can hold, so the finished sums are
  // tested as well.
  s.terms_hold = s.terms_hold && std::isfinite(s.Sxx) && std::isfinite(s.Syy) && std::isfinite(s.Sxy);
  return s;
}

// True for an empty vector, where the lambda, and with it front(), is never called.
bool all_equal(const std::vector<float>& values)
{
  return std::all_of(values.begin(), values.end(), [&values](float v) { return v == values.front(); });
}

inline float finite_or_nodata(float value)
{
  return std::isfinite(value) ? value : kNoData;
}
}  // namespace

// Sum of squared steps between neighbouring residuals over the sum of their squares, so the order
// of the residuals matters: {1, 1, -1, -1} gives 4 / 4 = 1, {1, -1, 1, -1} gives 12 / 4 = 3. A
// single residual has no step and gives 0.
float get_durbin_watson_statistic(std::vector<float> residuals)
{
  if (residuals.empty())
    return 0.0f;
  float numerator = 0.0f;
  for (std::size_t i = 1; i < residuals.size(); ++i)
  {
    const float step = residuals[i] - residuals[i - 1];
    numerator += step * step;
  }
  float denominator = 0.0f;
  for (float residual : residuals)
    denominator += residual * residual;
  // All-zero residuals: the statistic is 0 rather than 0/0.
  if (denominator == 0.0f)
    denominator = 1e-10f;
  return numerator / denominator;
}

namespace
{
// The least-squares line from the spreads; false where all x are equal (no
// gradient exists) or a float cannot hold the line.
template <typename Real>
bool line_from_spreads(const Spreads<Real>& s, float& intercept, float& gradient, float& R_squared)
{
  // On false the output arguments are left as they were; the caller fills in the marker.
  if (s.Sxx == Real(0))
    return false;
  // For x = 0, 1, 2 and y = 1, 3, 5 the means are 1 and 3, Sxx = 2 and Sxy = 4, so the gradient is
  // 2 and the intercept 3 - 2 * 1 = 1.
  const Real line_gradient = s.Sxy / s.Sxx;
  const Real line_intercept = s.mean_y - line_gradient * s.mean_x;
  // Written as a negated <= so that NaN is rejected too; a plain > test would let it through.
  if (!(std::fabs(line_gradient) <= std::numeric_limits<float>::max() &&
        std::fabs(line_intercept) <= std::numeric_limits<float>::max()))
    return false;
  gradient = static_cast<float>(line_gradient);
  intercept = static_cast<float>(line_intercept);
  // A horizontal cloud is fitted exactly by its horizontal line.
  R_squared = (s.Syy == Real(0)) ? 1.0f : finite_or_nodata(static_cast<float>((s.Sxy * s.Sxy) / (s.Sxx * s.Syy)));
  return true;
}
}  // namespace

void least_squares_linear_regression(std::vector<float> x, std::vector<float> y, float& intercept, float& gradient,
                                     float& R_squared)
{
  if (x.empty() || y.size() < x.size())
  {
    intercept = gradient = R_squared = kNoData;
    return;
  }
  // In float unless a square or product of the deviations fell out of the
  // floats' range (chi at a high concavity lies far below 1).
  const Spreads<float> s = spreads_of<float>(x, y);
  // The double pass starts again from the points, since precision lost in the float sums cannot be
  // recovered. Deviations near 1e-25, for example, have squares near 1e-50, which become 0 in
  // float and would make distinct x values look equal.
  const bool fitted = s.terms_hold ? line_from_spreads(s, intercept, gradient, R_squared)
                                   : line_from_spreads(spreads_of<double>(x, y), intercept, gradient, R_squared);
  if (!fitted)
    intercept = gradient = R_squared = kNoData;
}

// Treats x and y alike by measuring distances at right angles to the line. Returns the point of
// means, {mean_x, mean_y}, through which the line passes, or two markers for unusable input.
std::vector<float> orthogonal_linear_regression(const std::vector<float>& x, const std::vector<float>& y,
                                                float& intercept, float& gradient, float& R_squared)
{
  if (x.empty() || y.size() < x.size())
  {
    intercept = gradient = R_squared = kNoData;
    return {kNoData, kNoData};
  }
  const Spreads<float> s = spreads_of<float>(x, y);
  // Tested first, so points that all coincide count as vertical. The zero tests together also keep
  // Sxy and both spreads out of the last branch when they are 0, where they are divisors.
  if (s.Sxx == 0.0f)
  {
    qel_notice_stream() << "This is vertical" << std::endl;
    // A large finite number stands for the infinite gradient, so the intercept below stays
    // computable.
    gradient = 100000000.0f;
    R_squared = 1.0f;
  }
  else if (s.Syy == 0.0f)
  {
    qel_notice_stream() << "This is horizontal" << std::endl;
    gradient = 0.0f;
    R_squared = 1.0f;
  }
  else if (s.Sxy == 0.0f)
  {
    // Uncorrelated spreads: the line follows the larger spread (vertical as
    // in the all-x-equal case, otherwise horizontal).
    gradient = (s.Syy > s.Sxx) ? 100000000.0f : 0.0f;
    R_squared = 0.0f;
  }
  else
  {
    const float spread_difference = s.Syy - s.Sxx;
    // The root of Sxy g^2 - (Syy - Sxx) g - Sxy = 0 that has the sign of Sxy. With Sxx = 2, Syy =
    // 8 and Sxy = 4: (6 + sqrt(36 + 64)) / 8 = 2.
    gradient = (spread_difference + std::sqrt(spread_difference * spread_difference + 4.0f * s.Sxy * s.Sxy)) /
               (2.0f * s.Sxy);
    R_squared = (s.Sxy * s.Sxy) / (s.Syy * s.Sxx);
  }
  intercept = s.mean_y - gradient * s.mean_x;
  return {s.mean_x, s.mean_y};
}

// Returns {slope, intercept, R^2, Durbin-Watson}, or just two markers when there is no fit, so
// check the size before reading past the second value. `residuals` is replaced only when a line
// was found.
std::vector<float> simple_linear_regression(const std::vector<float>& x, const std::vector<float>& y,
                                            std::vector<float>& residuals)
{
  if (x.size() != y.size())
    qel_warning_stream() << "WARNING simple_linear_regression x and y vecs no the same size. Prepare for segmentation!"
                         << std::endl;
  if (x.empty())
    qel_warning_stream() << "WARNING simple_linear_regression I haven't got x data! Prepare for segmentation!"
                         << std::endl;
  const std::vector<float> no_fit{kNoData, kNoData};
  const std::size_t n = x.size();
  // A line needs two distinct x values and a y for every x.
  if (n < 2 || y.size() < n || all_equal(x))
    return no_fit;
  if (!qel_stats::float_normal_equations_hold(x, y))
    return qel_stats::line_fit_in_double(x, y, residuals);

  // The normal equations A^T A c = A^T b for rows [x_i, 1], accumulated in
  // float in index order exactly as the matrix products would.
  TNT::Array2D<float> AtA(2, 2, 0.0f);
  TNT::Array2D<float> Atb(2, 1, 0.0f);
  for (std::size_t i = 0; i < n; ++i)
  {
    // For x = 0, 1, 2 and y = 1, 3, 5 this builds [[5, 3], [3, 3]] and [13, 9], solved by slope 2
    // and intercept 1.
    AtA[0][0] += x[i] * x[i];
    AtA[0][1] += x[i];
    AtA[1][0] += x[i];
    AtA[1][1] += 1.0f;
    Atb[0][0] += x[i] * y[i];
    Atb[1][0] += y[i];
  }
  JAMA::LU<float> lu(AtA.copy());
  const TNT::Array2D<float> solution = lu.solve(Atb);
  // JAMA returns an empty array for a singular matrix. Rounding can cause that even with distinct
  // x, when they lie close together relative to their size.
  if (solution.dim1() == 0)
    return no_fit;
  const float slope = solution[0][0];
  const float intercept = solution[1][0];

  const float mean_y = float_sum(y) / static_cast<float>(y.size());
  const float SS_total = sum_of_squared_deviations(y, mean_y);
  float SS_error = 0.0f;
  std::vector<float> fit_residuals(n);
  for (std::size_t i = 0; i < n; ++i)
  {
    const float fitted = x[i] * slope + intercept;
    // Fitted minus measured: a positive residual means the line lies above the point.
    const float residual = fitted - y[i];
    // Skipped entries keep the 0 they were created with, so they still take part in the
    // Durbin-Watson steps.
    if (std::fabs(residual) < 1e-12f)
      continue;
    fit_residuals[i] = residual;
    SS_error += residual * residual;
  }
  // All y equal: the horizontal line explains them fully.
  const float R_squared = (SS_total == 0.0f) ? 1.0f : 1.0f - SS_error / SS_total;
  const float durbin_watson = get_durbin_watson_statistic(fit_residuals);
  residuals = std::move(fit_residuals);
  return {slope, intercept, R_squared, durbin_watson};
}

std::vector<float> bootstrap_linear_regression(const std::vector<float>& x, const std::vector<float>& y,
                                               int N_iterations, float leave_out_fraction)
{
  // Seeded once, outside the loop, so that the rounds draw from one continuing sequence.
  long seed = clock_seed();
  std::vector<float> slopes;
  std::vector<float> sample_x, sample_y, residuals;
  const std::size_t n = std::min(x.size(), y.size());
  for (int iteration = 0; iteration < N_iterations; ++iteration)
  {
    sample_x.clear();
    sample_y.clear();
    for (std::size_t j = 0; j < n; ++j)
      if (ran3(&seed) > leave_out_fraction)
      {
        sample_x.push_back(x[j]);
        sample_y.push_back(y[j]);
      }
    // Index 0 exists even for a sample without a line, since a failed fit returns two markers; the
    // marker then enters the list as that round's slope.
    slopes.push_back(simple_linear_regression(sample_x, sample_y, residuals)[0]);
  }
  return calculate_descriptive_stats(slopes);
}

namespace
{
// Running product of exp(-0.5 d^2 / sigma^2) kept in float after each factor.
template <typename SigmaSquared>
float gaussian_likelihood(const std::vector<float>& measured, const std::vector<float>& modelled,
                          SigmaSquared sigma_squared_at)
{
  const std::size_t n = std::min(measured.size(), modelled.size());
  float likelihood = 1.0f;
  for (std::size_t i = 0; i < n; ++i)
  {
    const float difference = measured[i] - modelled[i];
    const float sigma_squared = sigma_squared_at(i);
    // The exponential is computed in double and the product narrowed at each step, so the order of
    // the points can affect the last digits. Once the product underflows to 0 it stays 0. No
    // points at all give 1.
    likelihood = static_cast<float>(likelihood * std::exp(-0.5 * difference * difference / sigma_squared));
  }
  return likelihood;
}
}  // namespace

float calculate_MLE(const std::vector<float>& measured, const std::vector<float>& modelled,
                    const std::vector<float>& sigma)
{
  const std::size_t n = std::min(measured.size(), sigma.size());
  // Cut to sigma's length because the helper bounds its index by the two series only, and the
  // lambda would otherwise read past the end of sigma.
  const std::vector<float> measured_part(measured.begin(), measured.begin() + static_cast<std::ptrdiff_t>(n));
  return gaussian_likelihood(measured_part, modelled, [&sigma](std::size_t i) { return sigma[i] * sigma[i]; });
}

float calculate_MLE(const std::vector<float>& measured, const std::vector<float>& modelled, float sigma)
{
  const float sigma_squared = sigma * sigma;
  return gaussian_likelihood(measured, modelled, [sigma_squared](std::size_t) { return sigma_squared; });
}

float calculate_MLE_from_residuals(const std::vector<float>& residuals, float sigma)
{
  float likelihood = 1.0f;
  const float sigma_squared = sigma * sigma;
  for (float residual : residuals)
  {
    const float residual_squared = residual * residual;
    // Two residuals of 1 with sigma 1 give exp(-0.5) twice, about 0.368.
    likelihood = static_cast<float>(likelihood * std::exp(-0.5 * residual_squared / sigma_squared));
  }
  return likelihood;
}

float calculate_RMSE_from_residuals(const std::vector<float>& residuals)
{
  float sum = 0.0f;
  for (float residual : residuals)
    sum += std::sqrt(residual * residual);
  return sum * (1.0f / static_cast<float>(residuals.size()));
}
