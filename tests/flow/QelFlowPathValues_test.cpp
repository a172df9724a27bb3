// Values of a raster kept on the flow paths below a set of sources.
#include "flow/QelFlowPathValues.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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
