// The two tagged strips along opposite edges that the divide between the
// edges is found from.
#include "landforms/QelEdgeStrips.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "TestRasters.hpp"

using qeltest::cells;
using qeltest::raster_from_rows;

namespace
{
const float N = -9999;
const int NI = -9999;
}  // namespace

TEST(QelEdgeStrips, StripsOfWidthPlusOneAlongOppositeEdges)
{
  // Five rows of three; one nodata cell in the first strip.
  const QelRaster surface = raster_from_rows({{5, N, 5}, {4, 4, 4}, {3, 3, 3}, {2, 2, 2}, {1, 1, 1}});
  EXPECT_EQ(cells(qel_opposite_edge_strips(surface, 1, true)),
            (std::vector<int>{0, NI, 0, 0, 0, 0, NI, NI, NI, 1, 1, 1, 1, 1, 1}));
  // Width 0: the edge rows alone.
  EXPECT_EQ(cells(qel_opposite_edge_strips(surface, 0, true)),
            (std::vector<int>{0, NI, 0, NI, NI, NI, NI, NI, NI, NI, NI, NI, 1, 1, 1}));
  // Along columns: the west and east edges.
  EXPECT_EQ(cells(qel_opposite_edge_strips(surface, 0, false)),
            (std::vector<int>{0, NI, 1, 0, NI, 1, 0, NI, 1, 0, NI, 1, 0, NI, 1}));
  // Strips wider than half the grid overlap: the second wins.
  EXPECT_EQ(cells(qel_opposite_edge_strips(surface, 1, false)),
            (std::vector<int>{0, NI, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1}));
  // The surface itself is left as it was.
  EXPECT_EQ(cells(surface), (std::vector<float>{5, N, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1}));
}
