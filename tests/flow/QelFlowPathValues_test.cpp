// Values of a raster kept on the flow paths below a set of sources.
#include "flow/QelFlowPathValues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "TestRasters.hpp"
#include "TestSupport.hpp"

using qeltest::raster_from_rows;

namespace
{
// Nodes 0 -> 1 -> 2 step east along row 0, 2 -> 7 south-east into the base
// level 7; 4 -> 0, 5 -> 1 and 6 -> 7 drain into that path, 3 -> 7.
//   row 0: 5 4 3 9      nodes 0 1 2 3
//   row 1: 9 9 9 1      nodes 4 5 6 7
QelRaster two_rows() { return raster_from_rows({{5, 4, 3, 9}, {9, 9, 9, 1}}); }
}  // namespace

TEST(QelFlowPathValues, KeepsTheValuesOnThePathsBelowTheSources)
{
  QelRaster topography = two_rows();
  const QelFlowInfo flow(topography);
  ASSERT_EQ(flow.get_Receivers(), (std::vector<int>{1, 2, 7, 7, 0, 1, 7, 7}));
  // Values 10 x node + 1, so each cell tells which node was read.
  const QelRaster values = raster_from_rows({{1, 11, 21, 31}, {41, 51, 61, 71}});

  struct Case
  {
    std::vector<int> sources;
    std::vector<int> kept;  // the nodes on their paths
  };
  const std::vector<Case> cases = {
      {{4}, {0, 1, 2, 4, 7}},
      {{4, 5}, {0, 1, 2, 4, 5, 7}},  // 5's path joins 4's at node 1
      {{3, 6}, {3, 6, 7}},
      {{7}, {7}},                    // a base level alone
      {{-1, 8, 6}, {6, 7}},          // not nodes: skipped
      {{}, {}},
  };
  for (const Case& c : cases)
  {
    const QelFlowPathValues kept(flow, c.sources, values);
    EXPECT_EQ(kept.size(), c.kept.size());
    for (int node = 0; node < 8; ++node)
    {
      const bool on_path = std::find(c.kept.begin(), c.kept.end(), node) != c.kept.end();
      EXPECT_EQ(kept.at(node), on_path ? 10.0f * static_cast<float>(node) + 1.0f : values.get_NoDataValue())
          << "node " << node;
    }
  }
}

// Against the paths walked here and a plain set of their nodes, on terrain
// with holes and several base levels: every node of the grid and some that
// are not nodes are read back, for sets of sources of every size.
TEST(QelFlowPathValues, AgreesWithThePathsWalkedNodeByNode)
{
  std::uint32_t state = 99;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const int nrows = 37, ncols = 41;
  std::vector<std::vector<float>> z(nrows, std::vector<float>(ncols));
  std::vector<std::vector<float>> v(nrows, std::vector<float>(ncols));
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      z[r][c] = next() % 19 == 0 ? -9999.0f : static_cast<float>(next() % 1000) / 10.0f + static_cast<float>(r);
      v[r][c] = static_cast<float>(r * ncols + c) - 700.5f;
    }
  QelRaster topography = raster_from_rows(z);
  const QelFlowInfo flow(topography);
  const QelRaster values = raster_from_rows(v);
  const int n = flow.get_NDataNodes();
  ASSERT_GT(flow.get_BaseLevelNodes().size(), 3u);
  const std::vector<int>& receivers = flow.get_Receivers();
  for (const std::size_t n_sources : {std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(40),
                                      std::size_t(n)})
  {
    std::vector<int> sources;
    for (std::size_t i = 0; i < n_sources; ++i)
      sources.push_back(n_sources == static_cast<std::size_t>(n) ? static_cast<int>(i)
                                                                  : static_cast<int>(next() % (n + 20)) - 10);
    std::set<int> on_paths;
    for (int source : sources)
      if (source >= 0 && source < n)
        for (int node = source; on_paths.insert(node).second && receivers[node] != node; node = receivers[node])
        {
        }
    const QelFlowPathValues kept(flow, sources, values);
    EXPECT_EQ(kept.size(), on_paths.size()) << n_sources;
    for (int node = -70; node < n + 70; ++node)
    {
      const bool on_path = on_paths.count(node) != 0;
      const float expected = on_path ? v[flow.row_of_node(node)][flow.col_of_node(node)] : -9999.0f;
      ASSERT_EQ(kept.at(node), expected) << n_sources << " sources, node " << node;
    }
  }
}

TEST(QelFlowPathValues, ARasterOfAnotherGridIsFatal)
{
  QelRaster topography = two_rows();
  const QelFlowInfo flow(topography);
  const QelRaster other = raster_from_rows({{1, 2, 3}});
  const auto run = qeltest::run_in_child([&] { QelFlowPathValues(flow, {0}, other); });
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.standard_output,
            "\nFATAL ERROR: QelFlowInfo: a raster of 1 x 3 cells was given to a flow network of 2 x 4 cells\n");
}
