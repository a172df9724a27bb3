// The ridge-valley fixture of the hillslope suites: parallel valleys running
// north to south, kRidgeSpacing cells apart, with parabolic hillslopes
// between them,
//   z = base(row) + (C / 2) u (S - u),
// where u is the distance east of the nearest valley to the west and S the
// spacing in metres. Every hillslope has curvature -C; its crest lies half a
// cell east of a cell centre, so the two crest cells drain away from each
// other and receive no flow. The valley floors fall gently southwards, to
// the southern edge; the three northern rows fall north, so the valley heads
// are divides inside the grid.
//
//   col:  0 ... 20 ...   40 | 41  ...  61  ...  81 | 82 ...
//         ridge  valley  crest cells   valley  crest cells
#ifndef QELMO_TEST_RIDGE_VALLEY_HPP
#define QELMO_TEST_RIDGE_VALLEY_HPP

#include <string>
#include <vector>

namespace qeltest
{
constexpr int kRidgeSpacing = 41;  // cells between neighbouring valleys
constexpr int kRidgeFirstValleyCol = 20;
constexpr int kRidgeRows = 100;
constexpr int kRidgeCols = 4 * kRidgeSpacing;  // four valleys: at 20, 61, 102 and 143
constexpr int kRidgeNorthRows = 3;
constexpr float kRidgeCell = 10.0f;
constexpr double kRidgeCurvature = 0.002;      // 1 / m: z'' = -C across the valleys
constexpr double kRidgeValleyGradient = 0.002;  // along the valley floors

double ridge_valley_elevation(int row, int col);
// The elevations row by row from the north.
std::vector<float> ridge_valley_cells();
// Written as a UTM BIL raster (write_utm_bil) of 10 m cells.
void write_ridge_valley_dem(const std::string& base);
}  // namespace qeltest

#endif
