// The channel between two points and the junctions of a set of basins, on
// the hand-drawn valleys of tests/data.
#include "network/QelNetworkSelections.hpp"
#include "NetworkValleys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
// The centre of cell (row, col) of the routing's grid.
void centre_of(const QelFlowInfo& flow, int row, int col, float& x, float& y)
{
  flow.get_x_and_y_locations(row, col, x, y);
}
}  // namespace

// network_y: the path from source A runs A (0,1), (1,1), X (2,2), (3,2),
// Y (4,2), O (5,2); below X the stem is of order 2, C's arm of order 1.
TEST(QelNetworkSelections, ChannelFromAPointStopsAtTheChannelNodeNearestTheOther)
{
  qeltest::NetworkYValley v;
  const std::vector<int> path = v.flow.get_flow_path(v.A);
  ASSERT_EQ(path, (std::vector<int>{v.A, v.node(1, 1), v.X, v.node(3, 2), v.Y, v.O}));
  const struct
  {
      const char* label;
      int row, col, radius, order;
      std::vector<int> expected;
  } cases[] = {
      {"end on the stem", 3, 2, 0, 2, {v.A, v.node(1, 1), v.X, v.node(3, 2)}},
      {"end at the confluence", 4, 2, 0, 1, {v.A, v.node(1, 1), v.X, v.node(3, 2), v.Y}},
      {"end at the outlet", 5, 2, 0, 1, path},
      // C's source is a channel node, but not one the path reaches.
      {"end off the path", 4, 0, 0, 1, path},
  };
  for (const auto& c : cases)
  {
    float x = 0, y = 0;
    centre_of(v.flow, c.row, c.col, x, y);
    EXPECT_EQ(qel_flow_path_to_nearest_channel_node(path, v.network, v.flow, x, y, c.radius, c.order), c.expected)
        << c.label;
  }
  float x = 0, y = 0;
  centre_of(v.flow, 3, 2, x, y);
  EXPECT_TRUE(qel_flow_path_to_nearest_channel_node({}, v.network, v.flow, x, y, 0, 1).empty());
}

// network_order3: A and B meet at X1, C and D at X2, X1 and X2 at Z, which
// drains to the outlet O.
TEST(QelNetworkSelections, JunctionsOfBasinsAreListedBasinAfterBasin)
{
  qeltest::NetworkOrder3Valley v;
  const int X1 = v.junction(v.X1), X2 = v.junction(v.X2), Z = v.junction(v.Z);
  const int A = v.junction(v.A), B = v.junction(v.B), C = v.junction(v.C), D = v.junction(v.D);

  const std::vector<int> two = qel_junctions_in_basins(v.network, {X1, X2});
  ASSERT_EQ(two.size(), 6u);
  EXPECT_EQ(two[0], X1);
  EXPECT_EQ(std::set<int>(two.begin(), two.begin() + 3), (std::set<int>{X1, A, B}));
  EXPECT_EQ(two[3], X2);
  EXPECT_EQ(std::set<int>(two.begin() + 3, two.end()), (std::set<int>{X2, C, D}));

  // Nested basins: the inner one's junctions are listed again under the outer.
  const std::vector<int> nested = qel_junctions_in_basins(v.network, {X1, Z});
  ASSERT_EQ(nested.size(), 10u);
  EXPECT_EQ(nested[3], Z);
  EXPECT_EQ(std::set<int>(nested.begin() + 3, nested.end()), (std::set<int>{Z, X1, X2, A, B, C, D}));

  EXPECT_TRUE(qel_junctions_in_basins(v.network, {}).empty());
}
