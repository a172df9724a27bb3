/*
 * Computes a synthetic valley grid from a closed formula and finds the channel heads on it. The
 * cell list evaluates the formula row by row, and the raster writer passes that list on. The head
 * search works on a routing supplied by the caller, which must cover the same grid because cells
 * are row-major indices.
 */
#include "TributaryValley.hpp"

#include <algorithm>
#include <cstdlib>

#include "IndependentRouting.hpp"
#include "TestRasters.hpp"

namespace qeltest
{
float tributary_valley_elevation(int row, int col)
{
  // Rows 0 to 2 and columns 41 to 44 borrow the surface of row 3 or column 40; the return line
  // then lowers them 1 m per cell, so row 0 lies 3 m below row 3.
  const int r = std::max(row, 3), c = std::min(col, kTributaryCols - 5);
  const float trunk_floor = 100.0f + static_cast<float>(kTributaryRows - 1 - r);
  const float trunk_side = trunk_floor + 2.0f * static_cast<float>(std::abs(c - kTrunkCol));
  // At column 20 this gives 129 m, the trunk floor's height at row 30, so the two floors join
  // without a step.
  const float tributary_floor =
      100.0f + static_cast<float>(kTributaryRows - 1 - kTributaryRow) + static_cast<float>(c - kTrunkCol);
  const float tributary_side = tributary_floor + 2.0f * static_cast<float>(std::abs(r - kTributaryRow));
  const float z = c > kTrunkCol ? std::min(trunk_side, tributary_side) : trunk_side;
  return z - static_cast<float>(3 - std::min(row, 3)) - static_cast<float>(std::max(col - (kTributaryCols - 5), 0));
}

std::vector<float> tributary_valley_cells()
{
  std::vector<float> values;
  for (int row = 0; row < kTributaryRows; ++row)
    for (int col = 0; col < kTributaryCols; ++col)
      values.push_back(tributary_valley_elevation(row, col));
  return values;
}

void write_tributary_valley_dem(const std::string& base)
{
  write_utm_bil(base, kTributaryRows, kTributaryCols, tributary_valley_cells(), 10.0f);
}

std::vector<int> tributary_valley_heads(const IndependentRouting& routing, int threshold)
{
  const int above_base_level = (kTributaryRows - 2) * kTributaryCols + kTrunkCol;
  std::vector<int> heads;
  for (int cell : routing.upslope(above_base_level))
    if (routing.contributing(cell) >= threshold && routing.channel_donors(cell, threshold).empty())
      heads.push_back(cell);
  // Two heads are put farthest first; any other number keeps the order of upslope().
  if (heads.size() == 2 && routing.flow_distance(heads[0], 10) < routing.flow_distance(heads[1], 10))
    std::swap(heads[0], heads[1]);
  return heads;
}
}  // namespace qeltest
