// Helpers shared by several QelStatsTools*.cpp files, kept inline here so that
// every topic file uses one definition instead of a copy of its own. They are
// internal to the toolbox; its interface is QelStatsTools.hpp.
#ifndef QelStatsToolsInternal_HPP
#define QelStatsToolsInternal_HPP

#include <cmath>
#include <vector>

namespace qel_stats
{
// The library's default nodata value, returned where a search finds nothing.
inline constexpr float kNoData = -9999.0f;

// Strict weak order on floats that puts NaN below every number.
inline bool nan_first_less(float a, float b)
{
  if (std::isnan(a))
    return !std::isnan(b);
  return !std::isnan(b) && a < b;
}

inline std::vector<float> without_nan(const std::vector<float>& data)
{
  std::vector<float> kept;
  kept.reserve(data.size());
  for (float value : data)
    if (!std::isnan(value))
      kept.push_back(value);
  return kept;
}

inline float sum_of_squared_deviations(const std::vector<float>& data, float mean)
{
  float sum = 0.0f;
  for (float value : data)
  {
    const float deviation = value - mean;
    sum += deviation * deviation;
  }
  return sum;
}

inline float float_sum(const std::vector<float>& data)
{
  float sum = 0.0f;
  for (float value : data)
    sum += value;
  return sum;
}

// Whether a product kept its factors' precision: a normal number, or an
// exact 0 from a factor 0. Chi at a high concavity lies far below 1, and the
// float squares of such values fall below the normal floats or to 0.
template <typename Real>
inline bool product_holds(Real product, Real a, Real b)
{
  return std::isnormal(product) || (product == Real(0) && (a == Real(0) || b == Real(0)));
}

// Whether the float normal equations of the least-squares line through the
// points (x[i], y[i]) hold: every term they add is a normal float or an
// exact 0, and their sums are finite.
bool float_normal_equations_hold(const std::vector<float>& x, const std::vector<float>& y);

// The least-squares line through the points with its normal equations summed
// and solved in double, where the float ones do not hold: [slope, intercept,
// R^2, Durbin-Watson] and the residuals as simple_linear_regression gives
// them, or [-9999, -9999] where no line exists or a float cannot hold it.
std::vector<float> line_fit_in_double(const std::vector<float>& x, const std::vector<float>& y,
                                      std::vector<float>& residuals);
}  // namespace qel_stats

#endif
