// Node lists sorted by rasters, values snapped to nodes, basin edges, inner
// nodes of node sets and the flow vectors of the network.
#include "flow/QelFlowInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "QelFlowInfoFixtures.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

using qeltest::raster_from_rows;

namespace
{
// A 5 x 5 cone draining south and towards the middle column into the one
// base level at row 4, column 2.
QelRaster cone()
{
  std::vector<std::vector<float>> rows;
  for (int r = 0; r < 5; ++r)
  {
    rows.emplace_back();
    for (int c = 0; c < 5; ++c)
      rows.back().push_back(10.0f * (4 - r) + static_cast<float>(std::abs(c - 2)));
  }
  return raster_from_rows(rows);
}

bool on_border(const QelFlowInfo& flow, int node)
{
  const int row = flow.get_NodeRow()[node];
  const int col = flow.get_NodeCol()[node];
  return row == 0 || col == 0 || row == flow.get_NRows() - 1 || col == flow.get_NCols() - 1;
}
}  // namespace

TEST(QelFlowInfoNodeLists, SortsNodesByRasterValues)
{
  QelRaster topography = flowfix::falling_south();
  const QelFlowInfo flow(topography);
  // Flow distance orders a channel from its outlet upwards.
  EXPECT_EQ(flow.sort_node_list_based_on_raster({0, 3, 6}, flow.distance_from_outlet()), (std::vector<int>{6, 3, 0}));
  EXPECT_EQ(flow.sort_node_list_based_on_raster({8, 1, 3}, topography), (std::vector<int>{8, 3, 1}));

  QelIndexRaster codes = flowfix::index_raster_like(flow, 0);
  codes.set_data_element(0, 0, 30);
  codes.set_data_element(1, 1, -4);
  codes.set_data_element(2, 2, 12);
  EXPECT_EQ(flow.sort_node_list_based_on_raster({0, 4, 8}, codes), (std::vector<int>{4, 8, 0}));

  const qeltest::CommandResult bad = qeltest::run_in_child([&] { flow.sort_node_list_based_on_raster({0, 9}, codes); });
  EXPECT_EQ(bad.exit_status, 1);
}

TEST(QelFlowInfoNodeLists, SnapsToTheNearestDataCell)
{
  QelRaster topography = flowfix::falling_south();
  const QelFlowInfo flow(topography);
  const float N = flowfix::NDV;
  struct Case
  {
    std::vector<std::vector<float>> values;
    int radius;
    float expected;
  };
  const std::vector<Case> cases = {
      {{{N, 5, 7}, {N, 2.5f, N}, {N, N, N}}, 1, 2.5f},  // the node's own value
      {{{N, 5, 7}, {N, N, N}, {N, N, N}}, 0, N},        // nothing within no distance
      {{{N, 5, 7}, {N, N, N}, {N, N, N}}, 1, 5},        // cardinal before diagonal
      {{{N, N, 7}, {N, N, N}, {N, N, N}}, 1, 7},
      {{{N, N, N}, {N, N, N}, {N, N, N}}, 2, N},
      // A radius at the int range is held to the grid.
      {{{N, N, 7}, {N, N, N}, {N, N, N}}, 2147483647, 7},
      {{{N, N, N}, {N, N, N}, {N, N, N}}, 2147483647, N},
  };
  for (const Case& c : cases)
    EXPECT_EQ(flow.snap_RasterData_to_Node(4, raster_from_rows(c.values), c.radius), c.expected)
        << "radius " << c.radius << ", expected " << c.expected;
}

TEST(QelFlowInfoNodeLists, BasinEdgesInStackOrder)
{
  QelRaster topography = cone();
  const QelFlowInfo flow(topography);
  const int outlet = flow.retrieve_node_from_row_and_column(4, 2);
  ASSERT_EQ(flow.get_NContributingNodes()[outlet], 25);

  // The whole grid drains to the outlet: its edge is the grid border.
  std::vector<int> expected;
  for (int node : flow.get_upslope_nodes(outlet))
    if (on_border(flow, node))
      expected.push_back(node);
  std::vector<int> edge;
  EXPECT_EQ(qeltest::noticed([&] { edge = flow.basin_edge_extractor(outlet, topography); }),
            "The number of nodes in this basin is: 25\n");
  EXPECT_EQ(edge, expected);

  // A basin of one interior column: every node borders cells outside it.
  const int middle = flow.retrieve_node_from_row_and_column(2, 2);
  {
    const QelRecordedReport quiet;
    edge = flow.basin_edge_extractor(middle, topography);
  }
  EXPECT_EQ(edge, flow.get_upslope_nodes(middle));
  ASSERT_EQ(edge.size(), 3u);

  // One-node basins: an edge only on the grid border.
  QelRaster flat = raster_from_rows({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  const QelFlowInfo flat_flow(flat);
  {
    const QelRecordedReport quiet;
    EXPECT_TRUE(flat_flow.basin_edge_extractor(4, flat).empty());
    EXPECT_EQ(flat_flow.basin_edge_extractor(5, flat), std::vector<int>{5});
  }

  // Rows falling east: a basin reaching the last column reports that node too.
  QelRaster east = raster_from_rows({{4, 3, 2, 1}, {4, 3, 2, 1}, {4, 3, 2, 1}});
  const QelFlowInfo east_flow(east);
  {
    const QelRecordedReport quiet;
    edge = east_flow.basin_edge_extractor(7, east);
  }
  EXPECT_EQ(edge, (std::vector<int>{7, 6, 5, 4}));

  for (int bad_outlet : {-1, 25})
  {
    const qeltest::CommandResult result =
        qeltest::run_in_child([&] { flow.basin_edge_extractor(bad_outlet, topography); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "Fatal error, outlet node doesn't exist.\n");
  }
}

TEST(QelFlowInfoNodeLists, InternalNodesOfABlock)
{
  QelRaster topography = cone();
  const QelFlowInfo flow(topography);
  auto block = [&](int top, int left) {
    std::vector<int> nodes;
    for (int r = top; r < top + 3; ++r)
      for (int c = left; c < left + 3; ++c)
        nodes.push_back(flow.retrieve_node_from_row_and_column(r, c));
    return nodes;
  };
  const std::vector<bool> centre_only = {false, false, false, false, true, false, false, false, false};
  EXPECT_EQ(flow.internal_nodes(block(1, 1)), centre_only);
  EXPECT_EQ(flow.internal_nodes(block(1, 2)), centre_only);
  // A block on the grid border: its centre is no border cell, its other nodes are.
  EXPECT_EQ(flow.internal_nodes(block(0, 0)), centre_only);

  // The block of rows 0 to 2 and columns 1 to 3 around (1, 2), whose
  // neighbour (2, 2) is nodata: no node of it is surrounded.
  QelRaster holed = raster_from_rows({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, flowfix::NDV, 1}, {1, 1, 1, 1}});
  const QelFlowInfo holed_flow(holed);
  EXPECT_EQ(holed_flow.internal_nodes({1, 2, 3, 5, 6, 7, 9, 10}), std::vector<bool>(8, false));
}

TEST(QelFlowInfoNodeLists, FlowVectorsOfTwoSourcesMeetingAtAJunction)
{
  const float N = flowfix::NDV;
  // Nodes 0 and 1 join at node 2, which drains to the base level 3.
  QelRaster topography = raster_from_rows({{5, N, 5}, {N, 4, N}, {N, 3, N}});
  const QelFlowInfo flow(topography);
  std::vector<std::vector<int>> vectors;
  {
    QelRecordedReport report;
    vectors = flow.get_vectors_of_flow(topography);
    EXPECT_EQ(report.text(), "Processing #1/2\rProcessing #2/2\r\n"
                             "I got the flow vectors, I am now sorting it per base elevation to make sure it is "
                             "processing first the bases\n");
    EXPECT_EQ(report.text(QelReportChannel::Progress), "Processing #1/2\rProcessing #2/2\r\n");
  }
  EXPECT_EQ(vectors, (std::vector<std::vector<int>>{{3, 2, 0}, {1}}));
}

TEST(QelFlowInfoNodeLists, FlowVectorsCoverTheExampleNetworkOnce)
{
  QelRaster filled = flowfix::filled_example_dem();
  const QelFlowInfo flow(filled);
  std::vector<std::vector<int>> vectors;
  {
    const QelRecordedReport quiet;
    vectors = flow.get_vectors_of_flow(filled);
  }

  const std::vector<int>& receivers = flow.get_Receivers();
  const std::vector<int> donor_counts = flow.get_DonorCounts();
  std::vector<int> times_listed(flow.get_NDataNodes(), 0);
  float previous_end = -1e30f;
  for (const std::vector<int>& vector : vectors)
  {
    ASSERT_FALSE(vector.empty());
    const float end = filled.get_data_element(flow.get_NodeRow()[vector[0]], flow.get_NodeCol()[vector[0]]);
    ASSERT_GE(end, previous_end) << "lowest downstream ends first";
    previous_end = end;
    ASSERT_EQ(donor_counts[vector.back()], 0) << "each vector ends at its source";
    for (std::size_t i = 0; i < vector.size(); ++i)
    {
      ++times_listed[vector[i]];
      if (i > 0)
      {
        ASSERT_EQ(receivers[vector[i]], vector[i - 1]) << "a vector is one flow path";
      }
    }
  }
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    const bool lone_base_level = receivers[node] == node && donor_counts[node] == 1;
    ASSERT_EQ(times_listed[node], lone_base_level ? 0 : 1) << node;
  }
}
