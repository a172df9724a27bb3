// Snapping to the nearest hilltop when two or more hilltop cells lie equally
// near: the first of them in the window's scan, row by row from the north and
// column by column from the west, is the one snapped to.
#include "flow/QelFlowInfo.hpp"
#include "TestRasters.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
const float kNoData = -9999.0f;
const int kRows = 12, kCols = 12;

// A plane falling to the south-east, so that every cell is a node.
QelFlowInfo plane_flow()
{
  std::vector<float> z;
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
      z.push_back(200.0f - 2.0f * static_cast<float>(row) - static_cast<float>(col));
  QelRaster dem = qeltest::raster_of(kRows, kCols, z);
  return QelFlowInfo(dem);
}

QelRaster hilltops_at(const std::vector<std::pair<int, int>>& cells)
{
  std::vector<float> values(static_cast<std::size_t>(kRows * kCols), kNoData);
  for (const auto& cell : cells)
    values[static_cast<std::size_t>(cell.first * kCols + cell.second)] = 1.0f;
  return qeltest::raster_of(kRows, kCols, values);
}
}  // namespace

TEST(QelFlowInfoHilltopSnapping, OfEquallyNearHilltopsTheFirstInTheScanWins)
{
  const QelFlowInfo flow = plane_flow();
  const struct
  {
      const char* label;
      std::vector<std::pair<int, int>> hilltops;
      std::pair<int, int> expected;
  } cases[] = {
      // Two cells due north and due west of (5, 5), 2 cells away: the
      // northern one comes first, in an earlier row.
      {"north and west", {{5, 3}, {3, 5}}, {3, 5}},
      // Two cells in one row, 2 cells east and west: the western one first.
      {"west and east", {{5, 7}, {5, 3}}, {5, 3}},
      // Four cells at the diagonal distance sqrt 2, listed last first.
      {"four diagonal neighbours", {{6, 6}, {6, 4}, {4, 6}, {4, 4}}, {4, 4}},
      // A nearer cell beats the earlier, farther ones.
      {"a nearer cell later in the scan", {{3, 5}, {5, 3}, {6, 6}}, {6, 6}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    const int node = flow.snap_to_hilltop(5, 5, 3, hilltops_at(c.hilltops));
    EXPECT_EQ(node, flow.retrieve_node_from_row_and_column(c.expected.first, c.expected.second));
  }

  // The points of snap_to_hilltops take the same rule: the centre of cell
  // (5, 5) of 10 m cells on a grid whose south-west corner is at (0, 0).
  std::vector<int> nodes, indices;
  flow.snap_to_hilltops({55.0f}, {65.0f}, 3, hilltops_at({{5, 7}, {5, 3}}), nodes, indices);
  EXPECT_EQ(nodes, std::vector<int>{flow.retrieve_node_from_row_and_column(5, 3)});
  EXPECT_EQ(indices, std::vector<int>{0});
}
