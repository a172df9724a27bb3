// The perimeter of the square catchment (BasinFixtures.hpp): the ring of the
// 16 cells of the 5 x 5 block next to the edge cells, its thinning, both
// walks from the outlet S = (5,3), and the comparisons of perimeters.
#include "basins/QelBasin.hpp"
#include "toolbox/QelReport.hpp"
#include "BasinFixtures.hpp"

#include <gtest/gtest.h>

#include <set>

namespace
{
using basinfix::SquareCatchment;

// The ring in the order the KVT walk takes it: west from S along row 5, north
// up column 1, east along row 1, south down column 5, west to (5,4).
std::vector<int> ring_in_walk_order(const SquareCatchment& s)
{
  std::vector<int> ring{s.node(5, 3), s.node(5, 2), s.node(5, 1)};
  for (int row = 4; row >= 1; --row)
    ring.push_back(s.node(row, 1));
  for (int col = 2; col <= 5; ++col)
    ring.push_back(s.node(1, col));
  for (int row = 2; row <= 5; ++row)
    ring.push_back(s.node(row, 5));
  ring.push_back(s.node(5, 4));
  return ring;
}

TEST(QelBasinPerimeter, SquareCatchmentRingIsThePerimeter)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  basin.set_Perimeter(s.flow);
  const std::vector<int> ring = ring_in_walk_order(s);
  EXPECT_EQ(std::set<int>(basin.get_Perimeter_nodes().begin(), basin.get_Perimeter_nodes().end()),
            std::set<int>(ring.begin(), ring.end()));
  ASSERT_EQ(basin.get_Perimeter_nodes().size(), 16u);
  for (std::size_t k = 0; k < 16; ++k)
  {
    const int node = basin.get_Perimeter_nodes()[k];
    EXPECT_EQ(basin.get_Perimeter_i()[k], s.flow.get_NodeRow()[node]);
    EXPECT_EQ(basin.get_Perimeter_j()[k], s.flow.get_NodeCol()[node]);
  }
  QelRecordedReport report;
  basin.clean_perimeter(s.flow);
  EXPECT_TRUE(
      report.has(QelReportChannel::Notice, "Cleaned perimeter, you used to have 16 nodes, now you have 16 nodes."));
  EXPECT_EQ(basin.get_BasinNodesMap().size(), 25u);
  // The outlet stays without entering the map of the cleaned perimeter.
  EXPECT_EQ(basin.get_PerimeterNodesMap().size(), 15u);
  EXPECT_EQ(basin.get_PerimeterNodesMap().count(s.node(5, 3)), 0u);
}

TEST(QelBasinPerimeter, KvtWalkListsEachRingCellOnceOutletFirst)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  basin.set_Perimeter(s.flow);
  std::vector<int> walk;
  QelRecordedReport report;
  walk = basin.order_perimeter_nodes_KVT(s.flow);
  EXPECT_EQ(walk, ring_in_walk_order(s));
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "The outlet row and column are: 5,3"));
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "The first node is at: 5,2"));
  // The walk keeps its own start; the outlet cell stays the junction's.
  EXPECT_EQ(basin.get_Outlet_i(), 1);
  EXPECT_EQ(basin.get_Outlet_j(), 3);
}

TEST(QelBasinPerimeter, OlderWalkGoesRoundAndBackToTheOutlet)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  basin.set_Perimeter(s.flow);
  std::vector<int> walk;
  QelRecordedReport report;
  walk = basin.order_perimeter_nodes(s.flow);
  EXPECT_EQ(walk, ring_in_walk_order(s));
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "The closest node is to the west"));
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "You've reached the outlet, wooohooo"));
}

// The walk of the basin above (3,3) on the fixture's grid at 10 m and at 100 m
// cells: the steps do not depend on the cell size, also where a diagonal step
// (141 m on the coarse grid) is the nearest one.
std::vector<int> older_walk_above_3_3(float cellsize)
{
  const SquareCatchment s(cellsize);
  QelBasin basin = s.basin_above(3, 3);
  basin.set_Perimeter(s.flow);
  QelRecordedReport report;
  return basin.order_perimeter_nodes(s.flow);
}

TEST(QelBasinPerimeter, OlderWalkDoesNotDependOnTheCellSize)
{
  const SquareCatchment s;
  const std::vector<int> fine = older_walk_above_3_3(10), coarse = older_walk_above_3_3(100);
  EXPECT_EQ(fine, coarse);
  bool diagonal = false;
  for (std::size_t k = 1; k < fine.size(); ++k)
    diagonal = diagonal || (s.flow.get_NodeRow()[fine[k]] != s.flow.get_NodeRow()[fine[k - 1]] &&
                            s.flow.get_NodeCol()[fine[k]] != s.flow.get_NodeCol()[fine[k - 1]]);
  EXPECT_TRUE(diagonal);
  EXPECT_EQ(fine.front(), s.node(3, 3));
  EXPECT_EQ(fine.size(), 6u);
}

TEST(QelBasinPerimeter, OneCellAndEdgeBasinsHaveNoPerimeterOnTheEdge)
{
  const SquareCatchment s;
  QelBasin one = s.basin_above(1, 1);
  one.set_Perimeter(s.flow);
  EXPECT_TRUE(one.get_Perimeter_nodes().empty());
  std::vector<int> walk;
  {
    QelRecordedReport report;
    walk = one.order_perimeter_nodes_KVT(s.flow);
  }
  EXPECT_EQ(walk, std::vector<int>{s.node(1, 1)});

  // The base-level junction's basin reaches the last row at (6,3): that cell
  // is no perimeter node; the ring of the block is.
  QelBasin edge;
  {
    QelRecordedReport report;
    edge.create(s.network.get_Receivers()[0], s.flow, s.network);
  }
  edge.set_Perimeter(s.flow);
  for (const int node : edge.get_Perimeter_nodes())
  {
    EXPECT_NE(s.flow.get_NodeRow()[node], 6);
    EXPECT_NE(node, s.node(6, 3));
  }
  EXPECT_EQ(edge.get_Perimeter_nodes().size(), 16u);
}

TEST(QelBasinPerimeter, CleaningDropsDiagonalOnlyAndCrowdedNodes)
{
  const SquareCatchment s;
  // The basin of (3,3): (3,3), (2,3), (1,3) and the cells draining to them.
  QelBasin basin = s.basin_above(3, 3);
  basin.set_Perimeter(s.flow);
  {
    QelRecordedReport report;
    basin.clean_perimeter(s.flow);
  }
  for (const int node : basin.get_Perimeter_nodes())
  {
    if (node == basin.get_BasinNodes().front())
      continue;
    const int row = s.flow.get_NodeRow()[node], col = s.flow.get_NodeCol()[node];
    int n_edge = 0, n_all = 0;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc)
        if ((dr || dc) && !basin.is_node_in_basin(s.node(row + dr, col + dc)))
        {
          ++n_all;
          n_edge += (dr == 0 || dc == 0);
        }
    EXPECT_GE(n_edge, 1);
    EXPECT_LE(n_all, 5);
  }
  EXPECT_EQ(basin.get_Perimeter_nodes().front(), basin.get_BasinNodes().front());
}

TEST(QelBasinPerimeter, SourcesNearThePerimeterAndAdjacency)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  // H = (1,3) is the only source; window 2 looks at the 3 x 3 block.
  EXPECT_EQ(basin.get_source_node_from_perimeter({s.node(2, 2), s.node(2, 4), s.node(1, 2)}, s.flow, s.network, 2),
            std::vector<int>{s.node(1, 3)});
  EXPECT_TRUE(basin.get_source_node_from_perimeter({s.node(3, 3)}, s.flow, s.network, 2).empty());
  EXPECT_TRUE(basin.get_source_node_from_perimeter({s.node(2, 3)}, s.flow, s.network, 1).empty());

  QelBasin left = s.basin_above(4, 2), right = s.basin_above(4, 4);
  EXPECT_FALSE(left.is_adjacent(right, s.flow));
  QelBasin whole(0, s.flow, s.network);
  EXPECT_TRUE(whole.is_adjacent(left, s.flow));
}

TEST(QelBasinPerimeter, PrintsThePerimeterTable)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  const qeltest::ScratchDir dir;
  basin.print_perimeter_to_csv(s.flow, dir.file("perimeter.csv"));
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("perimeter.csv"));
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "node,x,y,latitude,longitude,row,col");
  EXPECT_EQ(basin.get_Perimeter_nodes().size(), 16u);
}
}  // namespace
