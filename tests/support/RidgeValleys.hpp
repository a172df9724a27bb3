// The ridge-and-valley fixture of the channel-head suites: V-shaped valleys
// every kValleySpacing columns (the western edge among them) falling south,
// with a fine roughness and a 2 m pit in each valley floor at row 120, so
// that filling changes the floor.
#ifndef QELMO_TEST_RIDGE_VALLEYS_HPP
#define QELMO_TEST_RIDGE_VALLEYS_HPP

#include <string>
#include <vector>

namespace qeltest
{
constexpr int kRidgeSide = 200;
constexpr float kRidgeCell = 5.0f;
constexpr int kValleySpacing = 50;

// `data_side` cells a side of valleys inside `margin` cells of nodata, cells
// of `cell` metres: the valleys fall 0.05 m a metre to the south and their
// sides rise 0.4 m a metre, so that only the roughness of 0.3 m keeps its
// size in metres whatever the cell size.
std::vector<float> ridge_and_valley_cells(int margin = 0, int data_side = kRidgeSide, float cell = kRidgeCell);
// The valleys written as the UTM BIL raster `base` (write_utm_bil).
void write_ridge_and_valley_dem(const std::string& base, int margin = 0, int data_side = kRidgeSide,
                                float cell = kRidgeCell);
}  // namespace qeltest

#endif
