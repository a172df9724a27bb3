/*
 * Computes the ridge-and-valley surface row by row from the north and writes it as a square
 * raster.
 */
#include "RidgeValleys.hpp"

#include <cmath>
#include <cstdlib>

#include "TestRasters.hpp"

namespace qeltest
{
std::vector<float> ridge_and_valley_cells(int margin, int data_side, float cell)
{
  const int side = data_side + 2 * margin;
  // Everything starts as nodata, so the margin is simply what the loops leave untouched.
  std::vector<float> cells(static_cast<std::size_t>(side * side), -9999.0f);
  for (int r = 0; r < data_side; ++r)
    for (int c = 0; c < data_side; ++c)
    {
      // Columns to the nearest valley on either side: column 0 gives 0, column 25 gives 25 and
      // column 49 gives |24 - 25| = 1.
      const int distance = std::abs(((c + kValleySpacing / 2) % kValleySpacing) - kValleySpacing / 2);
      float z = 100.0f + 0.05f * static_cast<float>(data_side - 1 - r) * cell +
                0.4f * static_cast<float>(distance) * cell +
                0.3f * std::sin(0.9f * static_cast<float>(r)) * std::cos(1.3f * static_cast<float>(c));
      if (distance == 0 && r == 120)
        z -= 2.0f;
      cells[static_cast<std::size_t>((r + margin) * side + c + margin)] = z;
    }
  return cells;
}

void write_ridge_and_valley_dem(const std::string& base, int margin, int data_side, float cell)
{
  const int side = data_side + 2 * margin;
  write_utm_bil(base, side, side, ridge_and_valley_cells(margin, data_side, cell), cell);
}
}  // namespace qeltest
