// The length of a flow path in cells and metres.
#include "flow/QelFlowPathLength.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "TestRasters.hpp"

using qeltest::raster_from_rows;

namespace
{
// Cells of 10 m. Nodes 4 -> 0 north, 0 -> 1 -> 2 east along row 0, 2 -> 7
// south-east into the base level 7.
//   row 0: 5 4 3 9      nodes 0 1 2 3
//   row 1: 9 9 9 1      nodes 4 5 6 7
TEST(QelFlowPathLength, CellsAndMetresDownTheReceivers)
{
  QelRaster topography = raster_from_rows({{5, 4, 3, 9}, {9, 9, 9, 1}});
  const QelFlowInfo flow(topography);
  ASSERT_EQ(flow.get_Receivers(), (std::vector<int>{1, 2, 7, 7, 0, 1, 7, 7}));
  const double diagonal = 10 * std::sqrt(2.0);

  struct Case
  {
      int from, to;
      long cells;
      double metres;
      bool reached;
  };
  const Case cases[] = {
      {4, 1, 2, 20, true},                // two cardinal steps
      {4, 7, 4, 30 + diagonal, true},     // down to the base level, the last step diagonal
      {4, 3, 4, 30 + diagonal, false},    // 3 is not on the path: to the base level
      {7, 7, 0, 0, true},                 // the node itself
      {7, 4, 0, 0, false},                // a base level has no path
  };
  for (const Case& c : cases)
  {
    const QelFlowPathLength length = qel_flow_path_length(flow, c.from, c.to);
    EXPECT_EQ(length.Cells, c.cells) << c.from << " to " << c.to;
    EXPECT_NEAR(length.Metres, c.metres, 1e-4) << c.from << " to " << c.to;
    EXPECT_EQ(length.Reached, c.reached) << c.from << " to " << c.to;
  }
}

TEST(QelFlowPathLength, CellsAndMetresInWords)
{
  EXPECT_EQ(qel_cells_and_metres(0, 0), "0 cells (0 m)");
  EXPECT_EQ(qel_cells_and_metres(1, 60), "1 cell (60 m)");
  EXPECT_EQ(qel_cells_and_metres(33, 190 + 120 + 20 * std::sqrt(2.0)), "33 cells (338.284 m)");
  EXPECT_EQ(qel_cells_and_metres(1200, 81234.5678), "1200 cells (81234.6 m)");
}
}  // namespace
