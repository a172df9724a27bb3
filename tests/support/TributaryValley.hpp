// The tributary fixture of the coupling suites: a trunk valley down column 20
// to the southern edge and a tributary valley along row 30 from the east,
// meeting it at (30, 20): each cell lies on the lower of two V-shaped
// surfaces, hillsides rising 2 m per cell from floors that fall 1 m per cell
// downstream. The three northern rows fall north and the four eastern
// columns east, so both valley heads are divides inside the grid. 10 m cells.
#ifndef QELMO_TEST_TRIBUTARY_VALLEY_HPP
#define QELMO_TEST_TRIBUTARY_VALLEY_HPP

#include <string>
#include <vector>

namespace qeltest
{
class IndependentRouting;

constexpr int kTributaryRows = 60;
constexpr int kTributaryCols = 45;
constexpr int kTrunkCol = 20;
constexpr int kTributaryRow = 30;

float tributary_valley_elevation(int row, int col);
// The elevations row by row from the north.
std::vector<float> tributary_valley_cells();
// Written as a UTM BIL raster (write_utm_bil) of 10 m cells.
void write_tributary_valley_dem(const std::string& base);
// The channel heads at `threshold` cells of the basin above the cell next to
// the base level at the trunk's foot, by the routing of the fixture: the two
// heads, the farther by flow distance first.
std::vector<int> tributary_valley_heads(const IndependentRouting& routing, int threshold);
}  // namespace qeltest

#endif
