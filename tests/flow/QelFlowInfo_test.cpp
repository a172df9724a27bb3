// The D8 network: construction and its invariants, node lookups and upslope /
// downslope queries, the network's grids, and sources and channel heads.
#include "flow/QelFlowInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>

#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::raster_from_rows;

namespace
{
const float NDV = -9999;
const int INDV = -9999;

QelFlowInfo network(QelRaster raster, std::vector<std::string> boundaries = {"n", "n", "n", "n"})
{
  return QelFlowInfo(boundaries, raster);
}

// Three rows falling south: 3 / 2 / 1, cell size 10.
QelRaster falling_south() { return raster_from_rows({{3, 3, 3}, {2, 2, 2}, {1, 1, 1}}); }

std::vector<int> grid_values(const TNT::Array2D<int>& grid)
{
  std::vector<int> values;
  for (int r = 0; r < grid.dim1(); ++r)
    for (int c = 0; c < grid.dim2(); ++c)
      values.push_back(grid[r][c]);
  return values;
}

// Contributing counts by an independent method: Kahn's topological order
// from the nodes without donors down to the base levels.
std::vector<int> contributing_by_topological_order(const QelFlowInfo& flow)
{
  const std::vector<int>& receivers = flow.get_Receivers();
  const int n = flow.get_NDataNodes();
  std::vector<int> indegree(n, 0), count(n, 1);
  for (int node = 0; node < n; ++node)
    if (receivers[node] != node)
      ++indegree[receivers[node]];
  std::vector<int> ready;
  for (int node = 0; node < n; ++node)
    if (indegree[node] == 0)
      ready.push_back(node);
  while (!ready.empty())
  {
    const int node = ready.back();
    ready.pop_back();
    const int receiver = receivers[node];
    if (receiver == node)
      continue;
    count[receiver] += count[node];
    if (--indegree[receiver] == 0)
      ready.push_back(receiver);
  }
  return count;
}

// Checks the invariants every network must satisfy.
void expect_network_invariants(const QelFlowInfo& flow)
{
  const int n = flow.get_NDataNodes();
  const std::vector<int>& receivers = flow.get_Receivers();
  const std::vector<int>& stack = flow.get_SVector();
  const std::vector<int>& stack_index = flow.get_SVectorIndex();
  const std::vector<int>& contributing = flow.get_NContributingNodes();
  const std::vector<int>& delta = flow.get_DonorDelta();
  const std::vector<int>& donors = flow.get_DonorStack();
  const std::vector<int> donor_counts = flow.get_DonorCounts();
  const std::vector<int> base_level_basin = flow.get_BaseLevelBasin();
  const TNT::Array2D<int> node_index = flow.get_NodeIndex();

  ASSERT_EQ(static_cast<int>(stack.size()), n);
  ASSERT_EQ(delta.front(), 0);
  ASSERT_EQ(delta.back(), n);
  long base_level_total = 0;
  for (int base_level : flow.get_BaseLevelNodes())
  {
    ASSERT_EQ(receivers[base_level], base_level);
    ASSERT_EQ(donors[delta[base_level]], base_level) << "a base level heads its own donor list";
    base_level_total += contributing[base_level];
  }
  EXPECT_EQ(base_level_total, n);

  long run_total = 0, path_total = 0;
  for (int node = 0; node < n; ++node)
  {
    ASSERT_EQ(node_index[flow.row_of_node(node)][flow.col_of_node(node)], node);
    ASSERT_EQ(stack[stack_index[node]], node);
    ASSERT_EQ(delta[node + 1] - delta[node], donor_counts[node]);
    for (int i = delta[node]; i < delta[node + 1]; ++i)
      ASSERT_EQ(receivers[donors[i]], node);
    // Every receiver stands before its donors.
    if (receivers[node] != node)
    {
      ASSERT_LT(stack_index[receivers[node]], stack_index[node]);
    }
    run_total += contributing[node];
    // The node lies in the upslope run of every node on its flow path.
    int current = node;
    while (true)
    {
      const int first = stack_index[current];
      ASSERT_TRUE(stack_index[node] >= first && stack_index[node] < first + contributing[current]);
      ++path_total;
      if (receivers[current] == current)
        break;
      current = receivers[current];
    }
    ASSERT_EQ(base_level_basin[stack_index[node]], current);
  }
  // With the membership above, equal totals make every run exactly the upslope set.
  EXPECT_EQ(run_total, path_total);
  EXPECT_EQ(contributing, contributing_by_topological_order(flow));
}
}  // namespace

// ===========================================================================
// Construction
// ===========================================================================

TEST(QelFlowInfoConstruction, HandComputedNetworkOfThreeRowsFallingSouth)
{
  const QelFlowInfo flow = network(falling_south());
  EXPECT_EQ(flow.get_NDataNodes(), 9);
  EXPECT_EQ(grid_values(flow.get_FlowDirection()), (std::vector<int>{4, 4, 4, 4, 4, 4, -1, -1, -1}));
  EXPECT_EQ(grid_values(flow.get_FlowLengthCode()), (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(flow.get_Receivers(), (std::vector<int>{3, 4, 5, 6, 7, 8, 6, 7, 8}));
  EXPECT_EQ(flow.get_BaseLevelNodes(), (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(flow.get_DonorCounts(), (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(flow.get_DonorDelta(), (std::vector<int>{0, 0, 0, 0, 1, 2, 3, 5, 7, 9}));
  EXPECT_EQ(flow.get_DonorStack(), (std::vector<int>{0, 1, 2, 6, 3, 7, 4, 8, 5}));
  EXPECT_EQ(flow.get_SVector(), (std::vector<int>{6, 3, 0, 7, 4, 1, 8, 5, 2}));
  EXPECT_EQ(flow.get_BaseLevelBasin(), (std::vector<int>{6, 6, 6, 7, 7, 7, 8, 8, 8}));
  EXPECT_EQ(flow.get_SVectorIndex(), (std::vector<int>{2, 5, 8, 1, 4, 7, 0, 3, 6}));
  EXPECT_EQ(flow.get_NContributingNodes(), (std::vector<int>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
  EXPECT_EQ(flow.get_BoundaryConditions(), (std::vector<std::string>{"n", "n", "n", "n"}));
  expect_network_invariants(flow);
}

TEST(QelFlowInfoConstruction, BaseLevelStandsFirstInItsDonorListAndStack)
{
  // Node 2 (south-west) is the pit; nodes 0 (N), 1 (NE, diagonal) and 3 (E)
  // drain to it, so its ascending list (0, 1, 2, 3) is stored as (2, 1, 0, 3).
  const QelFlowInfo flow = network(raster_from_rows({{5, 9}, {0, 5}}));
  EXPECT_EQ(flow.get_Receivers(), (std::vector<int>{2, 2, 2, 2}));
  EXPECT_EQ(grid_values(flow.get_FlowDirection()), (std::vector<int>{4, 5, -1, 6}));
  EXPECT_EQ(grid_values(flow.get_FlowLengthCode()), (std::vector<int>{1, 2, 0, 1}));
  EXPECT_EQ(flow.get_DonorStack(), (std::vector<int>{2, 1, 0, 3}));
  EXPECT_EQ(flow.get_SVector(), (std::vector<int>{2, 1, 0, 3}));
  EXPECT_EQ(flow.get_NContributingNodes(), (std::vector<int>{1, 1, 4, 1}));
}

TEST(QelFlowInfoConstruction, SteepestDescentAndItsTieRules)
{
  struct Case
  {
    const char* name;
    float north, north_east, east;
    int expected_direction;
  };
  // The centre is 10; the rest of the 3 x 3 ring is 20. A diagonal drop is
  // weighted by 0.70710677 and must be strictly steeper to win.
  const Case cases[] = {
      {"equal cardinal drops keep the earlier direction", 9, 20, 9, 0},
      {"east alone", 20, 20, 9, 2},
      {"diagonal steeper after weighting", 9, 8.5f, 20, 1},
      {"diagonal not steep enough after weighting", 9, 8.6f, 20, 0},
      {"no lower neighbour is a base level", 10, 10, 10, -1},
  };
  for (const Case& c : cases)
  {
    const QelFlowInfo flow = network(raster_from_rows({{20, c.north, c.north_east}, {20, 10, c.east}, {20, 20, 20}}));
    EXPECT_EQ(flow.get_FlowDirection()[1][1], c.expected_direction) << c.name;
  }
}

TEST(QelFlowInfoConstruction, NodataNeighboursAreIgnored)
{
  const QelFlowInfo flow = network(raster_from_rows({{NDV, 5, 6}, {4, 3, NDV}, {NDV, NDV, NDV}}));
  EXPECT_EQ(flow.get_NDataNodes(), 4);
  // Node 1 (6) drains south-west to the 3, a weighted drop of 2.1 against 1
  // to the west; the nodata cell south of it is ignored.
  EXPECT_EQ(flow.get_Receivers(), (std::vector<int>{3, 3, 3, 3}));
  EXPECT_EQ(grid_values(flow.get_FlowDirection()), (std::vector<int>{INDV, 4, 5, 2, -1, INDV, INDV, INDV, INDV}));
  EXPECT_EQ(flow.get_BaseLevelNodes(), (std::vector<int>{3}));
  EXPECT_EQ(flow.get_NodeIndex()[0][0], INDV);
  expect_network_invariants(flow);
}

TEST(QelFlowInfoConstruction, BoundaryStringsByTheirFirstCharacter)
{
  struct Case
  {
    std::vector<std::string> boundaries;
    std::vector<int> base_levels;
  };
  const Case cases[] = {
      {{"n", "n", "n", "n"}, {6, 7, 8}},
      {{"", "No Flux", "N", "x"}, {6, 7, 8}},
      {{"B", "n", "n", "n"}, {0, 1, 2, 6, 7, 8}},
      {{"base level", "n", "n", "n"}, {0, 1, 2, 6, 7, 8}},
      // East base level: the east column, also where a lower neighbour exists.
      {{"n", "b", "n", "n"}, {2, 5, 6, 7, 8}},
      {{"n", "n", "n", "Base"}, {0, 3, 6, 7, 8}},
  };
  for (const Case& c : cases)
  {
    const QelFlowInfo flow = network(falling_south(), c.boundaries);
    EXPECT_EQ(flow.get_BaseLevelNodes(), c.base_levels) << c.boundaries[0] << "/" << c.boundaries[1];
    expect_network_invariants(flow);
  }
}

TEST(QelFlowInfoConstruction, PeriodicSideForcesItsOppositeWithOneWarning)
{
  struct Case
  {
    std::vector<std::string> boundaries;
    const char* warning;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {{"P", "n", "n", "n"}, "WARNING!!! North boundary is periodic! Changing South boundary to periodic\n",
       {"P", "n", "P", "n"}},
      {{"n", "p", "n", "n"}, "WARNING!!! East boundary is periodic! Changing West boundary to periodic\n",
       {"n", "p", "n", "P"}},
      {{"n", "n", "Periodic", "n"}, "WARNING!!! South boundary is periodic! Changing North boundary to periodic\n",
       {"P", "n", "Periodic", "n"}},
      {{"n", "n", "n", "P"}, "WARNING!!! West boundary is periodic! Changing East boundary to periodic\n",
       {"n", "P", "n", "P"}},
      // A periodic side overrides a base-level opposite.
      {{"P", "n", "B", "n"}, "WARNING!!! North boundary is periodic! Changing South boundary to periodic\n",
       {"P", "n", "P", "n"}},
      {{"P", "n", "P", "n"}, "", {"P", "n", "P", "n"}},
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> boundaries = c.boundaries;
    QelRaster raster = falling_south();
    QelRecordedReport report;
    const QelFlowInfo flow(boundaries, raster);
    EXPECT_EQ(report.text(), c.warning);
    EXPECT_EQ(report.text(QelReportChannel::Warning), c.warning);
    EXPECT_EQ(flow.get_BoundaryConditions(), c.stored);
    EXPECT_EQ(boundaries, c.boundaries) << "the caller's strings are not changed";
    expect_network_invariants(flow);
  }
}

TEST(QelFlowInfoConstruction, PeriodicNorthLetsTheTopRowDrainIntoTheBottomRow)
{
  const QelFlowInfo flow = network(falling_south(), {"P", "n", "n", "n"});
  // Row 0 (3) wraps north onto row 2 (1), a drop of 2 against 1 to the south.
  EXPECT_EQ(grid_values(flow.get_FlowDirection()), (std::vector<int>{0, 0, 0, 4, 4, 4, -1, -1, -1}));
  EXPECT_EQ(flow.get_Receivers(), (std::vector<int>{6, 7, 8, 6, 7, 8, 6, 7, 8}));
  EXPECT_EQ(flow.get_NContributingNodes()[6], 3);
}

TEST(QelFlowInfoConstruction, RasterWithoutDataGivesAnEmptyNetworkSilently)
{
  QelRaster raster = raster_from_rows({{NDV, NDV}, {NDV, NDV}});
  std::vector<std::string> periodic = {"P", "n", "n", "n"};
  QelRecordedReport report;
  const QelFlowInfo flow(periodic, raster);
  EXPECT_TRUE(report.messages().empty()) << report.text();
  EXPECT_EQ(flow.get_NDataNodes(), 0);
  EXPECT_EQ(flow.get_DonorDelta(), std::vector<int>{0});
  EXPECT_TRUE(flow.get_SVector().empty());
  EXPECT_TRUE(flow.get_BaseLevelNodes().empty());
  EXPECT_EQ(grid_values(flow.get_NodeIndex()), std::vector<int>(4, INDV));
}

TEST(QelFlowInfoConstruction, AnyNodataValueWorks)
{
  // The same terrain with nodata -9999, 0 and 3 (a direction code and a
  // valid row index) gives the same network.
  const std::vector<std::vector<float>> terrain = {{50, 40, 30, 20}, {45, -1, 25, 15}, {40, 30, 20, 10}};
  std::vector<int> reference_receivers;
  for (float ndv : {-9999.0f, 0.0f, 3.0f})
  {
    std::vector<std::vector<float>> rows = terrain;
    rows[1][1] = ndv;
    const QelFlowInfo flow = network(raster_from_rows(rows, 10, ndv));
    EXPECT_EQ(flow.get_NDataNodes(), 11) << ndv;
    if (reference_receivers.empty())
      reference_receivers = flow.get_Receivers();
    EXPECT_EQ(flow.get_Receivers(), reference_receivers) << ndv;
    expect_network_invariants(flow);
  }
}

TEST(QelFlowInfoConstruction, LongRampBuildsWithoutRecursion)
{
  const int length = 1000000;
  TNT::Array2D<float> ramp(1, length);
  for (int c = 0; c < length; ++c)
    ramp[0][c] = static_cast<float>(length - c);
  QelRaster raster(1, length, 0, 0, 1, NDV, ramp, {});
  const QelFlowInfo flow = network(raster);
  EXPECT_EQ(flow.get_BaseLevelNodes(), std::vector<int>{length - 1});
  EXPECT_EQ(flow.get_NContributingNodes()[length - 1], length);
  EXPECT_EQ(flow.get_SVector()[0], length - 1);
  EXPECT_EQ(flow.get_SVector()[length - 1], 0);
}

// The steepest-descent direction of every cell by a plain per-cell rule: the
// eight neighbours in code order, periodic sides wrapped, no-flux sides
// without neighbours beyond them, base-level sides forcing their cells.
// Returns NDV at nodata cells and -1 at base levels.
std::vector<int> directions_cell_by_cell(const std::vector<std::vector<float>>& z, const std::string& sides)
{
  const int nrows = static_cast<int>(z.size()), ncols = static_cast<int>(z[0].size());
  std::vector<int> directions;
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      if (z[r][c] == NDV)
      {
        directions.push_back(INDV);
        continue;
      }
      const bool forced = (r == 0 && sides[0] == 'b') || (c == ncols - 1 && sides[1] == 'b') ||
                          (r == nrows - 1 && sides[2] == 'b') || (c == 0 && sides[3] == 'b');
      int best_direction = -1;
      float best_drop = 0;
      for (int k = 0; k < 8 && !forced; ++k)
      {
        int nr = r + QelD8::RowOffset[k], nc = c + QelD8::ColOffset[k];
        if ((nr < 0 && sides[0] != 'p') || (nr >= nrows && sides[2] != 'p') || (nc < 0 && sides[3] != 'p') ||
            (nc >= ncols && sides[1] != 'p'))
          continue;
        nr = (nr + nrows) % nrows;
        nc = (nc + ncols) % ncols;
        if (z[nr][nc] == NDV)
          continue;
        float drop = z[r][c] - z[nr][nc];
        if (k % 2 == 1)
          drop = drop * 0.70710677f;
        if (drop > best_drop)
        {
          best_drop = drop;
          best_direction = k;
        }
      }
      directions.push_back(best_direction);
    }
  return directions;
}

// A grid of random cells, each nodata one time in `nodata_one_in`, else
// `value(r)` of a pseudo-random number r.
template <typename Value>
std::vector<std::vector<float>> random_grid(std::uint32_t seed, int nrows, int ncols, std::uint32_t nodata_one_in,
                                            Value value)
{
  std::uint32_t state = seed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::vector<std::vector<float>> z(nrows, std::vector<float>(ncols));
  for (auto& row : z)
    for (float& cell : row)
      cell = next() % nodata_one_in == 0 ? NDV : value(next());
  return z;
}

// The stack by the recursive description, from the receivers alone: donor
// lists in ascending node order, a base level moved to the head of its own
// list by swapping with the former head, trees in base-level order.
void place_recursively(int node, int base_level, const std::vector<std::vector<int>>& donors, std::vector<int>& stack)
{
  stack.push_back(node);
  for (int donor : donors[node])
    if (donor != node && donor != base_level)
      place_recursively(donor, base_level, donors, stack);
}

std::vector<int> stack_by_recursion(const std::vector<int>& receivers)
{
  const int n = static_cast<int>(receivers.size());
  std::vector<std::vector<int>> donors(n);
  std::vector<int> base_levels;
  for (int node = 0; node < n; ++node)
  {
    donors[receivers[node]].push_back(node);
    if (receivers[node] == node)
      base_levels.push_back(node);
  }
  std::vector<int> stack;
  for (int base_level : base_levels)
  {
    std::vector<int>& list = donors[base_level];
    const auto self = std::find(list.begin(), list.end(), base_level);
    std::iter_swap(self, list.begin());
    place_recursively(base_level, base_level, donors, stack);
  }
  return stack;
}

// Directions by the per-cell rule and the stack by the recursive description
// under every edge rule.
void expect_routing_and_stack_by_the_plain_rules(const std::vector<std::vector<float>>& z)
{
  for (const std::string sides : {"nnnn", "bbbb", "pppp", "bpbp", "pnpn", "nbbn"})
  {
    const QelFlowInfo flow = network(raster_from_rows(z), {sides.substr(0, 1), sides.substr(1, 1),
                                                           sides.substr(2, 1), sides.substr(3, 1)});
    EXPECT_EQ(grid_values(flow.get_FlowDirection()), directions_cell_by_cell(z, sides)) << sides;
    EXPECT_EQ(flow.get_SVector(), stack_by_recursion(flow.get_Receivers())) << sides;
    // Every stack entry is marked with the base level its flow path ends at.
    const std::vector<int>& receivers = flow.get_Receivers();
    std::vector<int> outlet_of_entry;
    for (int node : flow.get_SVector())
    {
      while (receivers[node] != node)
        node = receivers[node];
      outlet_of_entry.push_back(node);
    }
    EXPECT_EQ(flow.get_BaseLevelBasin(), outlet_of_entry) << sides;
    expect_network_invariants(flow);
  }
}

TEST(QelFlowInfoConstruction, RoutingMatchesACellByCellRuleOnTerracedTerrainWithHoles)
{
  // Few distinct elevations give many equal drops; scattered nodata cells
  // sit inside the grid and on its ring.
  expect_routing_and_stack_by_the_plain_rules(
      random_grid(777, 23, 19, 17, [](std::uint32_t r) { return static_cast<float>(r % 5); }));
}

TEST(QelFlowInfoConstruction, RoutingAndStackOnRandomTerrainWithHoles)
{
  // Rows wide enough for the routing to take several interior cells at once
  // and leave a remainder; real-valued elevations with nodata holes.
  expect_routing_and_stack_by_the_plain_rules(
      random_grid(4242, 31, 45, 23, [](std::uint32_t r) { return static_cast<float>(r % 100000) / 97.0f; }));
}

// Terrain whose rows mostly hold no nodata, so that the routing takes its
// path for rows without nodata, with a few holes (rows beside them take the
// other path), flats of equal cells, negative, huge and tiny elevations and
// infinities; widths that leave every remainder of cells taken together.
std::vector<std::vector<float>> terrain_with_few_holes(std::uint32_t seed, int nrows, int ncols)
{
  std::uint32_t state = seed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::vector<std::vector<float>> z(nrows, std::vector<float>(ncols));
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      const float slope = static_cast<float>(3 * r + 2 * c);
      const float noise = static_cast<float>(next() % 1000) / 37.0f;
      z[r][c] = slope + noise - 40.0f;
      // A flat: every cell of a block at one height.
      if (r % 11 >= 6 && r % 11 <= 8 && c % 13 >= 4 && c % 13 <= 9)
        z[r][c] = static_cast<float>(r / 11 * 17 + c / 13);
    }
  for (int i = 0; i < nrows * ncols / 97 + 1; ++i)
  {
    const int r = static_cast<int>(next() % static_cast<std::uint32_t>(nrows));
    const int c = static_cast<int>(next() % static_cast<std::uint32_t>(ncols));
    const float odd[] = {3.0e38f, -3.0e38f, 1.0e-40f, -1.0e-40f, std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 0.0f, -0.0f};
    // Two cells, one above the other, so that equal infinities meet in a
    // drop that is not a number, first of the lower cell's drops.
    z[r][c] = odd[next() % 8];
    z[(r + 1) % nrows][c] = z[r][c];
  }
  // Holes in a few rows only, inside the grid and on its ring.
  for (int r = 2; r < nrows; r += 9)
    z[r][next() % static_cast<std::uint32_t>(ncols)] = NDV;
  if (nrows > 4)
    z[nrows - 1][0] = NDV;
  return z;
}

TEST(QelFlowInfoConstruction, RoutingAndStackOnTerrainWithFewHoles)
{
  for (const int ncols : {1, 2, 3, 4, 17, 18, 19, 33, 50})
    for (const int nrows : {1, 2, 3, 29})
    {
      SCOPED_TRACE(std::to_string(nrows) + " x " + std::to_string(ncols));
      expect_routing_and_stack_by_the_plain_rules(
          terrain_with_few_holes(static_cast<std::uint32_t>(31 * ncols + nrows), nrows, ncols));
    }
}

// What the network derives instead of storing, against definitions from the
// receivers and the node rows and columns alone: the donor lists (ascending
// node order, a base level first after swapping with the first entry), the
// node of every cell, the direction of every cell and the base level of
// every node, per node and as whole vectors, under every edge rule.
TEST(QelFlowInfoConstruction, DerivedMembersAgreeWithTheirDefinitionsOnTerrainWithHoles)
{
  const std::vector<std::vector<float>> z =
      random_grid(9090, 17, 21, 13, [](std::uint32_t r) { return static_cast<float>(r % 7); });
  for (const std::string sides : {"nnnn", "bbbb", "pppp", "pnpn", "npnp", "nbbn"})
  {
    const QelFlowInfo flow = network(raster_from_rows(z), {sides.substr(0, 1), sides.substr(1, 1),
                                                           sides.substr(2, 1), sides.substr(3, 1)});
    const int n = flow.get_NDataNodes();
    const std::vector<int>& receivers = flow.get_Receivers();
    std::vector<std::vector<int>> lists(n);
    for (int node = 0; node < n; ++node)
      lists[receivers[node]].push_back(node);
    std::vector<int> stack, delta(1, 0), counts;
    for (int node = 0; node < n; ++node)
    {
      std::vector<int>& list = lists[node];
      if (receivers[node] == node)
        std::iter_swap(std::find(list.begin(), list.end(), node), list.begin());
      EXPECT_EQ(flow.get_donor_nodes(node), list) << sides << " node " << node;
      EXPECT_EQ(flow.donor_count_of_node(node), static_cast<int>(list.size())) << sides;
      stack.insert(stack.end(), list.begin(), list.end());
      delta.push_back(static_cast<int>(stack.size()));
      counts.push_back(static_cast<int>(list.size()));
      int outlet = node;
      while (receivers[outlet] != outlet)
        outlet = receivers[outlet];
      EXPECT_EQ(flow.retrieve_base_level_node(node), outlet) << sides;
    }
    EXPECT_EQ(flow.get_DonorStack(), stack) << sides;
    EXPECT_EQ(flow.get_DonorDelta(), delta) << sides;
    EXPECT_EQ(flow.get_DonorCounts(), counts) << sides;

    const int nrows = flow.get_NRows(), ncols = flow.get_NCols();
    TNT::Array2D<int> nodes(nrows, ncols, INDV);
    for (int node = 0; node < n; ++node)
      nodes[flow.row_of_node(node)][flow.col_of_node(node)] = node;
    EXPECT_EQ(grid_values(flow.get_NodeIndex()), grid_values(nodes)) << sides;
    const TNT::Array2D<int> directions = flow.get_FlowDirection();
    for (int r = 0; r < nrows; ++r)
      for (int c = 0; c < ncols; ++c)
      {
        EXPECT_EQ(flow.get_NodeIndex_from_row_col(r, c), nodes[r][c]) << sides << " " << r << " " << c;
        EXPECT_EQ(flow.is_node_cell(r, c), nodes[r][c] != INDV) << sides;
        EXPECT_EQ(flow.retrieve_flow_direction_of_cell(r, c), directions[r][c]) << sides;
        EXPECT_EQ(directions[r][c] == INDV, nodes[r][c] == INDV) << sides;
      }
  }
}

TEST(QelFlowInfoConstruction, InvariantsOnTheExampleDEM)
{
  QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  float min_slope = 0.0001f;
  QelRaster filled = dem.fill(min_slope);
  const QelFlowInfo flow = network(filled);
  expect_network_invariants(flow);

  const float ndv = static_cast<float>(dem.get_NoDataValue());
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    // Drainage area is contributing cells x cell size squared.
    const float area = flow.get_NContributingNodes()[node] * 60.0f * 60.0f;
    ASSERT_FLOAT_EQ(flow.get_DrainageArea_square_m(node), area);
    if (flow.get_Receivers()[node] != node)
      continue;
    // Every filled cell drains: only cells on the edge or beside nodata are base levels.
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    bool edge_or_beside_nodata = row == 0 || col == 0 || row == dem.get_NRows() - 1 || col == dem.get_NCols() - 1;
    for (int k = 0; k < 8 && !edge_or_beside_nodata; ++k)
      edge_or_beside_nodata = filled.get_data_element(row + QelD8::RowOffset[k], col + QelD8::ColOffset[k]) == ndv;
    ASSERT_TRUE(edge_or_beside_nodata) << "base level inside the data at " << row << "," << col;
  }
}

// ===========================================================================
// Node lookups and queries
// ===========================================================================

TEST(QelFlowInfoQueries, CoordinatesOfCellsAndPoints)
{
  const QelFlowInfo flow = network(raster_from_rows({{3, 3, 3}, {2, NDV, 2}, {1, 1, 1}}));
  double x = 0, y = 0;
  flow.get_x_and_y_locations(0, 0, x, y);
  EXPECT_DOUBLE_EQ(x, 5);
  EXPECT_DOUBLE_EQ(y, 25);
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    float cx = 0, cy = 0;
    flow.get_x_and_y_from_current_node(node, cx, cy);
    EXPECT_EQ(flow.get_node_index_of_coordinate_point(cx, cy), node);
  }
  EXPECT_EQ(flow.get_node_index_of_coordinate_point(15, 15), INDV) << "the nodata cell";
  // Cells are closed on their west and north edges: the border between rows
  // 0 and 1 (y = 20) belongs to row 1, x = 0 to column 0.
  EXPECT_EQ(flow.get_node_index_of_coordinate_point(0, 20), 3);
  EXPECT_EQ(flow.get_node_index_of_coordinate_point(-0.01f, 25), INDV);
  EXPECT_EQ(flow.get_node_index_of_coordinate_point(5, 0), INDV) << "the southern edge lies outside";
  EXPECT_TRUE(flow.check_if_point_is_in_raster(29.9f, 0.1f));
  EXPECT_FALSE(flow.check_if_point_is_in_raster(30, 15));
  EXPECT_TRUE(flow.get_flow_path(15, 15).empty()) << "a point on nodata has no path";
  EXPECT_EQ(flow.get_flow_path(5, 25), (std::vector<int>{0, 3, 5}));
}

TEST(QelFlowInfoQueries, RowsColumnsAndNodes)
{
  const QelFlowInfo flow = network(falling_south());
  int row = 0, col = 0;
  flow.retrieve_current_row_and_col(5, row, col);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 2);
  EXPECT_EQ(flow.get_NodeIndex_from_row_col(2, 1), 7);
  EXPECT_EQ(flow.retrieve_node_from_row_and_column(2, 1), 7);
  EXPECT_EQ(flow.get_NodeIndex_from_row_col(3, 0), INDV) << "outside the grid";
  std::vector<int> rows = {9}, cols;
  flow.retrieve_rows_and_cols_from_node_list({8, 0, 4}, rows, cols);
  EXPECT_EQ(rows, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(cols, (std::vector<int>{2, 0, 1}));

  QelRaster values = falling_south();
  std::vector<int> nodes = {7, INDV, 1};
  EXPECT_EQ(flow.get_raster_values_for_nodes(values, nodes), (std::vector<float>{1, NDV, 3}));
}

TEST(QelFlowInfoQueries, ReceiversDonorsAndBaseLevels)
{
  const QelFlowInfo flow = network(falling_south());
  int receiver = 0, receiver_row = 0, receiver_col = 0;
  flow.retrieve_receiver_information(1, receiver, receiver_row, receiver_col);
  EXPECT_EQ(receiver, 4);
  EXPECT_EQ(receiver_row, 1);
  EXPECT_EQ(receiver_col, 1);
  EXPECT_EQ(flow.retrieve_donors_to_node(7), (std::vector<int>{7, 4}));
  EXPECT_EQ(flow.get_donor_nodes(7), (std::vector<int>{7, 4}));
  EXPECT_TRUE(flow.get_donor_nodes(0).empty());
  EXPECT_EQ(flow.is_node_base_level(8), 1);
  EXPECT_EQ(flow.is_node_base_level(5), 0);
  EXPECT_EQ(flow.retrieve_base_level_node(2), 8);
  EXPECT_EQ(flow.retrieve_base_level_node(6), 6);
  EXPECT_EQ(flow.retrieve_largest_base_level(), 3);

  // A base level with two other donors lists three nodes, itself first.
  const QelFlowInfo pit = network(raster_from_rows({{5, 9}, {0, NDV}}));
  EXPECT_EQ(pit.retrieve_donors_to_node(2), (std::vector<int>{2, 1, 0}));
}

TEST(QelFlowInfoQueries, UpslopeAndDownslope)
{
  const QelFlowInfo flow = network(falling_south());
  EXPECT_EQ(flow.get_upslope_nodes(6), (std::vector<int>{6, 3, 0}));
  EXPECT_EQ(flow.get_upslope_nodes(0), std::vector<int>{0});
  EXPECT_EQ(flow.get_upslope_nodes_include_outlet(7), (std::vector<int>{7, 4, 1}));
  EXPECT_EQ(flow.is_node_upstream(6, 0), 1);
  EXPECT_EQ(flow.is_node_upstream(0, 6), 0);
  EXPECT_EQ(flow.is_node_upstream(4, 4), 1);
  EXPECT_EQ(flow.is_node_upstream(7, 0), 0);
  EXPECT_EQ(flow.get_flow_path(0), (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(flow.get_flow_path(8), std::vector<int>{8});
  EXPECT_EQ(flow.retrieve_contributing_pixels_from_node_list({6, 3, 0}), (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(flow.retrieve_contributing_pixels_from_node_list({}).empty());

  QelRaster values = raster_from_rows({{4, 0, 0}, {4, 0, 0}, {1, -3, 0}});
  EXPECT_EQ(flow.find_farthest_upslope_node(6, values), 3) << "the first of equal values in stack order";
  EXPECT_EQ(flow.find_farthest_upslope_node(7, values), 7) << "nothing above 0";
}

TEST(QelFlowInfoQueries, DrainageArea)
{
  TNT::Array2D<float> ramp(1, 250);
  for (int c = 0; c < 250; ++c)
    ramp[0][c] = static_cast<float>(300 - c);
  QelRaster raster(1, 250, 0, 0, 10, NDV, ramp, {});
  const QelFlowInfo flow = network(raster);
  EXPECT_FLOAT_EQ(flow.get_DrainageArea_square_m(249), 25000);
  EXPECT_FLOAT_EQ(flow.get_DrainageArea_square_km(249), 0.025f);
}

TEST(QelFlowInfoQueries, DrainageAreasTakeTheCountTimesTheCellSizeTwice)
{
  // Each column falls south to a base level in the last row that drains 3
  // cells of 1.1 m: (3 x 1.1) x 1.1 rounds to 3.63000035 where 3 x 1.21
  // rounds to 3.63000011. The query and the raster agree to the last bit.
  const QelFlowInfo flow = network(raster_from_rows({{3, 3, 3}, {2, 2, 2}, {1, 1, 1}}, 1.1f));
  const QelRaster area = flow.write_DrainageArea_to_QelRaster();
  for (int col = 0; col < 3; ++col)
  {
    const int outlet = flow.get_NodeIndex_from_row_col(2, col);
    ASSERT_EQ(flow.get_NContributingNodes()[outlet], 3) << col;
    EXPECT_EQ(flow.get_DrainageArea_square_m(outlet), 3.63000035f) << col;
    EXPECT_EQ(area.get_data_element(2, col), 3.63000035f) << col;
  }
}

TEST(QelFlowInfoQueries, WalksThatStopAfterJoiningVisitedCells)
{
  // A valley along column 1 of a 6 x 3 grid, falling south; the sides drain
  // diagonally into it.
  std::vector<std::vector<float>> rows;
  for (int r = 0; r < 6; ++r)
    rows.push_back({100.0f - 10 * r + 20, 100.0f - 10 * r, 100.0f - 10 * r + 20});
  const QelFlowInfo flow = network(raster_from_rows(rows));
  QelIndexRaster visited(6, 3, 0, 0, 10, INDV, std::map<std::string, std::string>(), 0);

  // No limit: the walk goes to the base level, marking every cell it passes.
  EXPECT_EQ(flow.get_downslope_node_after_fixed_visited_nodes(1, NDV, -9999, visited), 16);
  for (int r = 0; r < 6; ++r)
    EXPECT_EQ(visited.get_data_element(r, 1), r == 0 ? 0 : 1) << r;
  EXPECT_EQ(visited.get_data_element(1, 0), 0);
  // A second walk joins at row 1 and stops two visited cells later.
  EXPECT_EQ(flow.get_downslope_node_after_fixed_visited_nodes(0, NDV, 2, visited), 7);
  // The walk stops at the outlet.
  EXPECT_EQ(flow.get_downslope_node_after_fixed_visited_nodes(1, 10, -9999, visited), 10);
}

TEST(QelFlowInfoQueries, NearestNode)
{
  const QelFlowInfo flow = network(falling_south());
  EXPECT_EQ(flow.find_nearest_node_in_vector(0, {8, 5, 1, 3}), 1) << "the first of equal distances";
  EXPECT_EQ(flow.find_nearest_node_in_vector(0, {8, 4}), 4);
  EXPECT_EQ(flow.find_nearest_node_in_vector(0, {}), INDV);
}

TEST(QelFlowInfoQueries, NodesThatDoNotExistEndTheRun)
{
  const std::string no_node = "Fatal error, you are looking for a flowinfo node that doesn't exist\n";
  const QelFlowInfo flow = network(falling_south());
  struct Case
  {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {"receiver of NDataNodes", [&] { int r; flow.retrieve_receiver_information(9, r); }, no_node},
      {"negative node", [&] { int r, c; flow.retrieve_current_row_and_col(-1, r, c); }, no_node},
      {"nodata as a node", [&] { flow.get_flow_path(INDV); }, no_node},
      {"donors", [&] { flow.get_donor_nodes(9); }, no_node},
      {"upstream test", [&] { flow.is_node_upstream(0, 12); }, no_node},
      {"node list", [&] { flow.retrieve_contributing_pixels_from_node_list({1, 9}); }, no_node},
      {"upslope nodes", [&] { flow.get_upslope_nodes(9); }, "the node index does not exist\n"},
      {"upslope nodes, negative", [&] { flow.get_upslope_nodes(-3); }, "the node index does not exist\n"},
  };
  for (const Case& c : cases)
  {
    const qeltest::CommandResult result = qeltest::run_in_child(c.call);
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_EQ(result.standard_output, c.message) << c.name;
  }
}

// ===========================================================================
// Grids and masks
// ===========================================================================

TEST(QelFlowInfoGrids, NodeAndDirectionGrids)
{
  const QelFlowInfo flow = network(raster_from_rows({{3, 3, 3}, {2, 2, NDV}, {1, 1, 1}}));
  QelIndexRaster nodes;
  {
    QelRecordedReport report;
    nodes = flow.write_NodeIndex_to_QelIndexRaster();
    EXPECT_EQ(report.text(), "NRows: 3 and NCols: 3\n");
    EXPECT_EQ(report.text(QelReportChannel::Notice), "NRows: 3 and NCols: 3\n");
  }
  EXPECT_EQ(grid_values(nodes.get_RasterData()), (std::vector<int>{0, 1, 2, 3, 4, INDV, 5, 6, 7}));
  EXPECT_EQ(grid_values(flow.write_FlowDirection_to_QelIndexRaster().get_RasterData()),
            (std::vector<int>{4, 4, 5, 4, 4, INDV, -1, -1, -1}));
  EXPECT_EQ(grid_values(flow.write_FlowDirection_to_QelIndexRaster_Arcformat().get_RasterData()),
            (std::vector<int>{4, 4, 8, 4, 4, INDV, 0, 0, 0}));
  EXPECT_EQ(grid_values(flow.write_FlowLengthCode_to_QelIndexRaster().get_RasterData()),
            (std::vector<int>{1, 1, 2, 1, 1, INDV, 0, 0, 0}));
  EXPECT_EQ(grid_values(flow.write_NContributingNodes_to_QelIndexRaster().get_RasterData()),
            (std::vector<int>{1, 1, 1, 2, 3, INDV, 3, 4, 1}));
  EXPECT_EQ(grid_values(flow.calculate_n_pixels_contributing_from_upslope().get_RasterData()),
            (std::vector<int>{0, 0, 0, 1, 2, INDV, 2, 3, 0}));
  const QelRaster area = flow.write_DrainageArea_to_QelRaster();
  EXPECT_FLOAT_EQ(area.get_data_element(2, 1), 400);
  EXPECT_FLOAT_EQ(area.get_data_element(1, 2), NDV);
}

namespace
{
// The length codes from their definition: nodata where the raster has no
// data, 0 for a base level, 1 for a cardinal receiver, 2 for a diagonal one.
std::vector<int> length_codes_by_definition(const QelFlowInfo& flow, const QelRaster& raster)
{
  std::vector<int> codes;
  const float ndv = raster.get_NoDataValue();
  const TNT::Array2D<int> directions = flow.get_FlowDirection();
  for (int r = 0; r < raster.get_NRows(); ++r)
    for (int c = 0; c < raster.get_NCols(); ++c)
    {
      if (raster.get_data_element(r, c) == ndv)
      {
        codes.push_back(flow.get_NoDataValue());
        continue;
      }
      const int direction = directions[r][c];
      EXPECT_TRUE(direction >= -1 && direction <= 7) << r << " " << c;
      codes.push_back(direction == -1 ? 0 : direction % 2 == 0 ? 1 : 2);
    }
  return codes;
}

// The grid, the raster writer and both per-node accessors all give the
// codes of the definition.
void expect_length_codes_by_definition(const QelFlowInfo& flow, const QelRaster& raster, const std::string& name)
{
  const std::vector<int> expected = length_codes_by_definition(flow, raster);
  EXPECT_EQ(grid_values(flow.get_FlowLengthCode()), expected) << name;
  EXPECT_EQ(grid_values(flow.write_FlowLengthCode_to_QelIndexRaster().get_RasterData()), expected) << name;
  const int ncols = flow.get_NCols();
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    const int code = expected[static_cast<std::size_t>(row * ncols + col)];
    EXPECT_EQ(flow.retrieve_flow_length_code_of_node(node), code) << name << " node " << node;
    EXPECT_EQ(flow.retrieve_flow_length_code_of_cell(row, col), code) << name << " node " << node;
    const float res = flow.get_DataResolution();
    // Exactly: the lengths are summed into written distances.
    EXPECT_EQ(flow.step_length(node), code == 0 ? 0.0f : code == 1 ? res : res * 1.4142135f) << name;
  }
}

// Five by five with two nodata cells, a pit and both kinds of step.
QelRaster length_code_terrain(float ndv = NDV, float base = 0)
{
  const float rows[5][5] = {{9, 8, 7, 8, 9.5f},
                            {8.5f, -1, 5, 6, 8},
                            {7, 4, 3, 5, -1},
                            {8, 6, 2, 4.5f, 7},
                            {9, 7.5f, 6.5f, 5.5f, 8}};
  std::vector<std::vector<float>> grid;
  for (const auto& row : rows)
  {
    grid.emplace_back();
    for (float z : row)
      grid.back().push_back(z < 0 ? ndv : z + base);
  }
  return raster_from_rows(grid, 10, ndv);
}
}  // namespace

TEST(QelFlowInfoGrids, LengthCodesFollowTheDirectionsUnderEveryEdgeRule)
{
  struct Case
  {
    const char* name;
    std::vector<std::string> boundaries;
  };
  const Case cases[] = {
      {"no flux", {"n", "n", "n", "n"}},
      {"base level", {"b", "b", "b", "b"}},
      {"periodic both ways", {"p", "p", "p", "p"}},
      {"periodic north-south, base level east", {"p", "b", "p", "n"}},
      {"periodic east-west, base level south", {"n", "p", "b", "p"}},
  };
  for (const Case& c : cases)
  {
    const QelRaster raster = length_code_terrain();
    const QelRecordedReport quiet;
    const QelFlowInfo flow = network(raster, c.boundaries);
    const std::vector<int> expected = length_codes_by_definition(flow, raster);
    for (int code : {INDV, 0, 1, 2})
      EXPECT_NE(std::count(expected.begin(), expected.end(), code), 0) << c.name << ": no cell of code " << code;
    expect_length_codes_by_definition(flow, raster, c.name);
  }
}

TEST(QelFlowInfoGrids, LengthCodesWhenTheNodataValueLooksLikeADirectionOrANode)
{
  // -1 is the base-level direction, 0 to 7 are directions and 0 is also a
  // node index; the elevations lie above all of them.
  for (int ndv : {-9999, -2, -1, 0, 1, 2, 3, 7, 8})
  {
    const QelRaster raster = length_code_terrain(static_cast<float>(ndv), 100);
    const QelRecordedReport quiet;
    const QelFlowInfo flow = network(raster, {"n", "b", "p", "n"});
    ASSERT_EQ(flow.get_NoDataValue(), ndv);
    ASSERT_EQ(flow.get_NDataNodes(), 23);
    const std::string name = "nodata " + std::to_string(ndv);
    const std::vector<int> codes = grid_values(flow.get_FlowLengthCode());
    EXPECT_EQ(codes[1 * 5 + 1], ndv) << name;
    EXPECT_EQ(codes[2 * 5 + 4], ndv) << name;
    expect_length_codes_by_definition(flow, raster, name);
  }
}

TEST(QelFlowInfoGrids, ArcCodesOfEveryDirection)
{
  // The centre of each 3 x 3 grid drains to the single low neighbour.
  const int expected[8] = {64, 128, 1, 2, 4, 8, 16, 32};
  for (int k = 0; k < 8; ++k)
  {
    std::vector<std::vector<float>> rows = {{9, 9, 9}, {9, 5, 9}, {9, 9, 9}};
    rows[1 + QelD8::RowOffset[k]][1 + QelD8::ColOffset[k]] = 0;
    const QelFlowInfo flow = network(raster_from_rows(rows));
    EXPECT_EQ(flow.write_FlowDirection_to_QelIndexRaster_Arcformat().get_data_element(1, 1), expected[k]) << k;
  }
}

TEST(QelFlowInfoGrids, NodeListsAsGrids)
{
  const QelFlowInfo flow = network(falling_south());
  std::vector<int> nodes = {4, 0, 4, 9, 4, -2};
  QelRecordedReport report;
  const QelIndexRaster counts = flow.write_NodeIndexVector_to_QelIndexRaster(nodes);
  const QelIndexRaster positions = flow.write_NodeIndexVector_to_QelIndexRaster_Unique(nodes);
  const std::string warning = "WARNING: QelFlowInfo::write_NodeIndexVector_to_QelIndexRaster node index does not exist!\n";
  EXPECT_EQ(report.text(), warning + warning + warning + warning);
  EXPECT_EQ(report.warnings().size(), 4u);
  EXPECT_EQ(grid_values(counts.get_RasterData()),
            (std::vector<int>{1, INDV, INDV, INDV, 3, INDV, INDV, INDV, INDV}));
  EXPECT_EQ(grid_values(positions.get_RasterData()),
            (std::vector<int>{1, INDV, INDV, INDV, 4, INDV, INDV, INDV, INDV}));
}

TEST(QelFlowInfoGrids, UpslopeMasksAndChannelTips)
{
  const QelFlowInfo flow = network(falling_south());
  auto float_values = [](const QelRaster& raster) {
    std::vector<float> values;
    for (int r = 0; r < raster.get_NRows(); ++r)
      for (int c = 0; c < raster.get_NCols(); ++c)
        values.push_back(raster.get_data_element(r, c));
    return values;
  };
  EXPECT_EQ(float_values(flow.get_upslope_node_mask({6})), (std::vector<float>{1, NDV, NDV, 1, NDV, NDV, 1, NDV, NDV}));
  EXPECT_EQ(float_values(flow.get_upslope_node_mask(flow.get_BaseLevelNodes())), std::vector<float>(9, 1));
  // Later nodes overwrite earlier ones where basins nest; entries that are no node are skipped.
  EXPECT_EQ(float_values(flow.get_upslope_node_mask({7, 4, 99, -1}, {2, 5, 7, 8})),
            (std::vector<float>{NDV, 5, NDV, NDV, 5, NDV, NDV, 2, NDV}));
  {
    QelRecordedReport report;
    EXPECT_EQ(float_values(flow.get_upslope_node_mask({6, 7}, {1})), std::vector<float>(9, NDV));
    EXPECT_EQ(report.text(), "The uplsope vlaues vector needs to be the same lengths as the sources vector!\n"
                             "Returning an nodata raster\n");
    EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  }

  EXPECT_EQ(grid_values(flow.get_channel_tip_raster({0, 2}, 1).get_RasterData()),
            (std::vector<int>{1, INDV, 1, INDV, INDV, INDV, INDV, INDV, INDV}));
  EXPECT_EQ(grid_values(flow.get_channel_tip_raster({1}, 1000000000).get_RasterData()),
            (std::vector<int>{INDV, 1, INDV, INDV, 1, INDV, INDV, 1, INDV}));
}

// ===========================================================================
// Sources and channel heads
// ===========================================================================

namespace
{
// A 6 x 5 valley along column 2 falling south by 10 per row; the slopes rise
// by 1 per column away from it.
QelRaster valley()
{
  std::vector<std::vector<float>> rows;
  for (int r = 0; r < 6; ++r)
  {
    std::vector<float> row;
    for (int c = 0; c < 5; ++c)
      row.push_back(100.0f - 10 * r + std::abs(c - 2));
    rows.push_back(row);
  }
  return raster_from_rows(rows);
}

int node_at(const QelFlowInfo& flow, int row, int col) { return flow.get_NodeIndex()[row][col]; }
}  // namespace

TEST(QelFlowInfoSources, ThresholdOfContributingPixels)
{
  const QelFlowInfo flow = network(falling_south());
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const std::pair<int, std::vector<int>> cases[] = {
      {1, {0, 1, 2}}, {2, {3, 4, 5}}, {3, {6, 7, 8}}, {4, {}}};
  for (const auto& c : cases)
  {
    EXPECT_EQ(flow.get_sources_index_threshold(contributing, c.first), c.second) << c.first;
    EXPECT_EQ(flow.get_sources_index_threshold(c.first), c.second) << c.first << ", from the network's counts";
  }

  // A base level that drains only itself (node 1) is a source at threshold 1.
  const QelFlowInfo lone = network(raster_from_rows({{5, NDV, 7}, {4, NDV, NDV}}));
  QelIndexRaster lone_contributing = lone.write_NContributingNodes_to_QelIndexRaster();
  EXPECT_EQ(lone.get_sources_index_threshold(lone_contributing, 1), (std::vector<int>{0, 1}));
  EXPECT_EQ(lone.get_sources_index_threshold(lone_contributing, 2), (std::vector<int>{2}));
  EXPECT_EQ(lone.get_sources_index_threshold(1), (std::vector<int>{0, 1}));
  EXPECT_EQ(lone.get_sources_index_threshold(2), (std::vector<int>{2}));
}

TEST(QelFlowInfoSources, ThresholdOfSlopeSquaredTimesArea)
{
  const QelFlowInfo flow = network(falling_south());
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  QelRaster slope = raster_from_rows({{2, 2, 2}, {1, 1, 1}, {1, 1, 1}});
  // S^2 A: row 0 gives 4, row 1 gives 2, row 2 gives 3.
  EXPECT_EQ(flow.get_sources_slope_area(contributing, slope, 4), (std::vector<int>{0, 1, 2}));
  // At 3 the bottom row qualifies again, and its donors do not.
  EXPECT_EQ(flow.get_sources_slope_area(contributing, slope, 3), (std::vector<int>{0, 1, 2, 6, 7, 8}));
  EXPECT_EQ(flow.get_sources_slope_area(contributing, slope, 5), (std::vector<int>{}));
}

// The three source rules against their definition, with donor lists built
// here from the receivers, under every edge rule: on slope^2 x area a donor
// can qualify where its receiver does not.
TEST(QelFlowInfoSources, SourcesAgreeWithTheirDefinitionOnTerrainWithHoles)
{
  const std::vector<std::vector<std::vector<float>>> terrains = {
      random_grid(5151, 19, 23, 11, [](std::uint32_t r) { return static_cast<float>(r % 9); }),
      terrain_with_few_holes(6262, 29, 37)};
  for (const auto& z : terrains)
    for (const std::string sides : {"nnnn", "bbbb", "pppp", "pnpn", "nbbn"})
    {
      const QelFlowInfo flow = network(raster_from_rows(z), {sides.substr(0, 1), sides.substr(1, 1),
                                                             sides.substr(2, 1), sides.substr(3, 1)});
      const int n = flow.get_NDataNodes();
      const std::vector<int>& receivers = flow.get_Receivers();
      std::vector<std::vector<int>> donors(n);
      for (int node = 0; node < n; ++node)
        if (receivers[node] != node)
          donors[receivers[node]].push_back(node);
      const auto sources_by_definition = [&](const std::function<bool(int)>& qualifies) {
        std::vector<int> sources;
        for (int node = 0; node < n; ++node)
          if (qualifies(node) && std::none_of(donors[node].begin(), donors[node].end(), qualifies))
            sources.push_back(node);
        return sources;
      };
      QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
      const std::vector<int>& counts = flow.get_NContributingNodes();
      for (const int threshold : {0, 1, 2, 3, 5, 20, 100000})
      {
        const std::vector<int> expected = sources_by_definition([&](int node) { return counts[node] >= threshold; });
        EXPECT_EQ(flow.get_sources_index_threshold(threshold), expected) << sides << " " << threshold;
        EXPECT_EQ(flow.get_sources_index_threshold(contributing, threshold), expected) << sides << " " << threshold;
      }
      std::vector<std::vector<float>> slope_rows(z.size(), std::vector<float>(z[0].size()));
      for (std::size_t r = 0; r < z.size(); ++r)
        for (std::size_t c = 0; c < z[0].size(); ++c)
          slope_rows[r][c] = static_cast<float>((r * 7 + c * 3) % 5) * 0.5f;
      QelRaster slope = raster_from_rows(slope_rows);
      for (const int threshold : {1, 4, 9})
      {
        const std::vector<int> expected = sources_by_definition([&](int node) {
          const float s = slope_rows[flow.row_of_node(node)][flow.col_of_node(node)];
          return s * s * static_cast<float>(counts[node]) >= static_cast<float>(threshold);
        });
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(flow.get_sources_slope_area(contributing, slope, threshold), expected) << sides << " " << threshold;
      }
    }
}

TEST(QelFlowInfoSources, SinglePixelChannelsAreRemoved)
{
  const QelFlowInfo flow = network(falling_south());
  QelIndexRaster channels(falling_south(), 0);
  channels.set_data_element(0, 0, 1);
  channels.set_data_element(0, 1, 1);
  channels.set_data_element(0, 2, 1);
  channels.set_data_element(1, 2, 1);
  channels.set_data_element(2, 2, 1);
  const std::vector<int> cells_before = qeltest::cells(channels);
  // Sources 0 and 1 differ from their receivers (3 and 4) and go, every time they occur.
  EXPECT_EQ(flow.RemoveSinglePxChannels(channels, {0, 2, 1, 0, 5}), (std::vector<int>{2, 5}));
  // The channel grid is only read: the caller's raster is as it was.
  EXPECT_EQ(qeltest::cells(channels), cells_before);
}

TEST(QelFlowInfoSources, EndPointsToChannelHeads)
{
  const QelFlowInfo flow = network(valley());
  QelIndexRaster ends(valley(), INDV);
  // Three end points on the valley floor, the top one first in node order,
  // plus one on the outer ring.
  ends.set_data_element(1, 2, 1);
  ends.set_data_element(2, 2, 1);
  ends.set_data_element(3, 2, 1);
  ends.set_data_element(0, 2, 1);
  std::vector<int> heads;
  {
    QelRecordedReport report;
    heads = flow.ProcessEndPointsToChannelHeads(ends);
    EXPECT_EQ(report.text(), "0 of 3\r1 of 3\r2 of 3\r\n");
    EXPECT_EQ(report.text(QelReportChannel::Progress), report.text());
  }
  // The middle one is unflagged before its own walk, so the lowest survives.
  EXPECT_EQ(heads, (std::vector<int>{node_at(flow, 1, 2), node_at(flow, 3, 2)}));

  QelIndexRaster two(valley(), INDV);
  two.set_data_element(2, 2, 1);
  two.set_data_element(4, 2, 1);
  const QelRecordedReport quiet;
  EXPECT_EQ(flow.ProcessEndPointsToChannelHeads(two), std::vector<int>{node_at(flow, 2, 2)});
}

TEST(QelFlowInfoSources, HeadsMovedDownTheNetwork)
{
  const QelFlowInfo flow = network(valley());
  const int head = node_at(flow, 1, 2);
  const std::pair<float, int> cases[] = {
      {0, head}, {-5, head}, {10, node_at(flow, 2, 2)}, {15, node_at(flow, 3, 2)}, {1000, node_at(flow, 5, 2)}};
  for (const auto& c : cases)
  {
    std::vector<int> moved = {77}, unmoved;
    flow.MoveChannelHeadDown({head}, c.first, moved, unmoved);
    EXPECT_EQ(moved, (std::vector<int>{77, c.second})) << c.first;
    EXPECT_EQ(unmoved, std::vector<int>{head});
  }
}

TEST(QelFlowInfoSources, HeadsMovedUpTheSlope)
{
  const QelFlowInfo flow = network(valley());
  struct Case
  {
    int row, col;
    float distance;
    int expected_row, expected_col;
    std::string message;
  };
  // From (3,2) the highest neighbour is NW (2,1) at 81 (tied with NE, which
  // comes later in the search); a diagonal step of 14.14 < 15 goes on to (1,0).
  const Case cases[] = {
      {3, 2, 15, 1, 0, ""},
      {3, 2, 14, 2, 1, ""},
      {3, 2, 0, 3, 2, ""},
      {1, 1, 100, 0, 0, "Warning, unable to move channel head 6 up by user defined distance\n"},
      {5, 2, 10, 5, 2, "Hit an edge, skipping\n"},
  };
  for (const Case& c : cases)
  {
    std::vector<int> moved, unmoved;
    QelRecordedReport report;
    flow.MoveChannelHeadUp({node_at(flow, c.row, c.col)}, c.distance, valley(), moved, unmoved);
    EXPECT_EQ(report.text(), c.message);
    EXPECT_EQ(report.text(QelReportChannel::Warning), c.message);
    EXPECT_EQ(moved, std::vector<int>{node_at(flow, c.expected_row, c.expected_col)}) << c.row << "," << c.col;
    EXPECT_EQ(unmoved, std::vector<int>{node_at(flow, c.row, c.col)});
  }
}
