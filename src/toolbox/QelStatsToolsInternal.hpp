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
}  // namespace qel_stats

#endif
