// The least-squares line of a series worked out apart from the toolbox: in
// long double, from the deviations about the means (two passes), so that it
// holds series whose x lie far from 1, where float sums of x^2 would leave
// the floats' range. For the regression suites' checks.
#ifndef QELMO_INDEPENDENT_LEAST_SQUARES_HPP
#define QELMO_INDEPENDENT_LEAST_SQUARES_HPP

#include <cmath>
#include <cstddef>
#include <vector>

namespace toolboxtest
{
struct IndependentLine
{
    long double slope = 0, intercept = 0, R_squared = 0;
    long double log_likelihood = 0;  // of the residuals at the sigma given
    std::vector<long double> residuals;  // fitted minus observed
};

// The line through points first ... last of x and y.
inline IndependentLine independent_least_squares(const std::vector<float>& x, const std::vector<float>& y,
                                                 std::size_t first, std::size_t last, long double sigma = 1)
{
  const long double n = static_cast<long double>(last - first + 1);
  long double mean_x = 0, mean_y = 0;
  for (std::size_t i = first; i <= last; ++i)
  {
    mean_x += x[i];
    mean_y += y[i];
  }
  mean_x /= n;
  mean_y /= n;
  long double Sxx = 0, Sxy = 0, Syy = 0;
  for (std::size_t i = first; i <= last; ++i)
  {
    Sxx += (x[i] - mean_x) * (x[i] - mean_x);
    Sxy += (x[i] - mean_x) * (y[i] - mean_y);
    Syy += (y[i] - mean_y) * (y[i] - mean_y);
  }
  IndependentLine line;
  line.slope = Sxy / Sxx;
  line.intercept = mean_y - line.slope * mean_x;
  long double SS_error = 0;
  for (std::size_t i = first; i <= last; ++i)
  {
    const long double residual = line.slope * x[i] + line.intercept - y[i];
    line.residuals.push_back(residual);
    SS_error += residual * residual;
    line.log_likelihood -= 0.5L * residual * residual / (sigma * sigma);
  }
  line.R_squared = 1 - SS_error / Syy;
  return line;
}

// A chi-elevation profile of 30 nodes with its chi times `scale`: chi grows
// as the cube of the node number (as it does upstream at a high concavity),
// elevation rises 20 m per unit of unscaled chi below node 15 and 8 m above
// it, plus up to 0.5 m of fixed noise.
inline void scaled_chi_profile(float scale, std::vector<float>& chi, std::vector<float>& elevation)
{
  chi.clear();
  elevation.clear();
  for (int i = 0; i < 30; ++i)
  {
    const float unscaled = 0.001f * static_cast<float>((i + 1) * (i + 1) * (i + 1));
    const float kink = 0.001f * 15 * 15 * 15;
    const float noise = 0.5f * std::sin(1.7f * static_cast<float>(i));
    chi.push_back(unscaled * scale);
    elevation.push_back(250.0f + (i < 15 ? 20.0f * unscaled : 20.0f * kink + 8.0f * (unscaled - kink)) + noise);
  }
}
}  // namespace toolboxtest

#endif
