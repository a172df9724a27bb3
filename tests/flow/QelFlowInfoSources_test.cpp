// Channel heads moved down their flow paths by a distance, along diagonal
// steps: each step counts its own length, and a head stops at the first node
// at or beyond the distance.
#include "flow/QelFlowInfo.hpp"
#include "TestRasters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
// 6 x 6 cells of 10 m falling 10 m a step along the diagonal from (0, 0) to
// (5, 5), 20 m a cell up away from it: every diagonal cell drains to the
// next one, a step of 10 sqrt(2) m, and (5, 5) is the base level.
QelRaster diagonal_valley()
{
  std::vector<std::vector<float>> rows;
  for (int row = 0; row < 6; ++row)
  {
    rows.emplace_back();
    for (int col = 0; col < 6; ++col)
      rows.back().push_back(100.0f - 10.0f * static_cast<float>(std::min(row, col)) +
                            20.0f * static_cast<float>(std::abs(row - col)));
  }
  return qeltest::raster_from_rows(rows);
}
}  // namespace

TEST(QelFlowInfoSources, HeadsMovedDownDiagonalStepsStopAtTheFirstNodeAtOrBeyondTheDistance)
{
  QelRaster dem = diagonal_valley();
  const QelFlowInfo flow = qeltest::route_no_flux(dem);
  auto node_at = [&flow](int i) { return flow.retrieve_node_from_row_and_column(i, i); };
  // The length of one diagonal step, and of two, as the steps add up.
  const float step = 10.0f * std::sqrt(2.0f);
  const float two_steps = step + step;
  const struct
  {
      float distance;
      int row;  // of the node the head at (1, 1) moves to
  } cases[] = {{13.0f, 2}, {step, 2}, {14.2f, 3}, {two_steps, 3}, {two_steps + 0.01f, 4}, {1000.0f, 5}};
  for (const auto& c : cases)
  {
    std::vector<int> moved, heads;
    flow.MoveChannelHeadDown({node_at(1)}, c.distance, moved, heads);
    EXPECT_EQ(moved, std::vector<int>{node_at(c.row)}) << c.distance;
    EXPECT_EQ(heads, std::vector<int>{node_at(1)}) << c.distance;
  }
}
