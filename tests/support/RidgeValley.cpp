/*
 * Computes the ridge-valley surface cell by cell, row 0 being the northernmost, and writes it as a
 * raster.
 */
#include "RidgeValley.hpp"

#include <algorithm>

#include "TestRasters.hpp"

namespace qeltest
{
double ridge_valley_elevation(int row, int col)
{
  // Rows 0 to 2 share the base of row 3, so north_fall alone shapes them: row 0 lies 3 m below row
  // 3.
  const int from_row = std::max(row, kRidgeNorthRows);
  // The second remainder keeps the offset within 0 to 40 west of the first valley: column 0 gives
  // -20, then 21.
  const int offset = ((col - kRidgeFirstValleyCol) % kRidgeSpacing + kRidgeSpacing) % kRidgeSpacing;
  const double u = offset * kRidgeCell;
  const double spacing = kRidgeSpacing * kRidgeCell;
  const double base = 10.0 + kRidgeValleyGradient * kRidgeCell * (kRidgeRows - 1 - from_row);
  const double north_fall = 1.0 * (kRidgeNorthRows - std::min(row, kRidgeNorthRows));
  return base + 0.5 * kRidgeCurvature * u * (spacing - u) - north_fall;
}

std::vector<float> ridge_valley_cells()
{
  std::vector<float> values;
  for (int row = 0; row < kRidgeRows; ++row)
    for (int col = 0; col < kRidgeCols; ++col)
      values.push_back(static_cast<float>(ridge_valley_elevation(row, col)));
  return values;
}

void write_ridge_valley_dem(const std::string& base)
{
  write_utm_bil(base, kRidgeRows, kRidgeCols, ridge_valley_cells(), kRidgeCell);
}
}  // namespace qeltest
