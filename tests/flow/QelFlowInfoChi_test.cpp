// Flow distance and chi: hand-computed values on tiny networks, and a check
// against an independent walk down every flow path of the example DEM.
#include "flow/QelFlowInfo.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "TestRasters.hpp"
#include "TestSupport.hpp"

using qeltest::cells;
using qeltest::raster_from_rows;

namespace
{
const float NDV = -9999;

// Three rows falling south (3 / 2 / 1) at cell size 10: nodes 0-2 drain to
// 3-5, which drain to the base levels 6-8.
QelFlowInfo falling_south()
{
  QelRaster raster = raster_from_rows({{3, 3, 3}, {2, 2, 2}, {1, 1, 1}});
  return QelFlowInfo(raster);
}

const float Chi1 = 10 * std::pow(100.0f / 200.0f, 0.5f);  // 7.0710678
const float Chi0 = 10 * std::pow(100.0f / 100.0f, 0.5f) + Chi1;  // 17.071068
}  // namespace

TEST(QelFlowInfoChi, FlowDistanceOfCardinalAndDiagonalSteps)
{
  EXPECT_EQ(cells(falling_south().distance_from_outlet()), (std::vector<float>{20, 20, 20, 10, 10, 10, 0, 0, 0}));
  // Node 1 drains diagonally to the pit at (1,0); the nodata cell stays nodata.
  QelRaster pit = raster_from_rows({{5, 9, NDV}, {0, 5, NDV}});
  const QelFlowInfo flow(pit);
  EXPECT_EQ(cells(flow.distance_from_outlet()), (std::vector<float>{10, 10 * 1.4142135f, NDV, 0, 10, NDV}));
}

TEST(QelFlowInfoChi, HandComputedChiAlongAChain)
{
  const QelFlowInfo flow = falling_south();
  EXPECT_FLOAT_EQ(Chi1, 7.0710678f);
  EXPECT_FLOAT_EQ(Chi0, 17.071068f);
  EXPECT_EQ(cells(flow.get_upslope_chi_from_all_baselevel_nodes(0.5f, 100, 0)),
            (std::vector<float>{Chi0, Chi0, Chi0, Chi1, Chi1, Chi1, 0, 0, 0}));
  EXPECT_EQ(flow.get_upslope_chi(6, 0.5f, 100), (std::vector<float>{0, Chi1, Chi0}));
  EXPECT_EQ(flow.get_upslope_chi(0, 0.5f, 100), std::vector<float>{0}) << "a source";
  // With m/n 0 chi is the flow distance from the list's first node.
  EXPECT_EQ(flow.get_upslope_chi(7, 0.0f, 100), (std::vector<float>{0, 10, 20}));
  // Only cells whose drainage area is strictly above the threshold are written.
  EXPECT_EQ(cells(flow.get_upslope_chi_from_all_baselevel_nodes(0.5f, 100, 200)),
            (std::vector<float>{NDV, NDV, NDV, NDV, NDV, NDV, 0, 0, 0}));
}

TEST(QelFlowInfoChi, ChiOnAnAreaRaster)
{
  const QelFlowInfo flow = falling_south();
  QelRaster area = flow.write_DrainageArea_to_QelRaster();
  EXPECT_EQ(flow.get_upslope_chi(6, 0.5f, 100, area), flow.get_upslope_chi(6, 0.5f, 100));
  // Twice the discharge everywhere: every step shrinks by (1/2)^m/n.
  QelRaster doubled = raster_from_rows({{200, 200, 200}, {400, 400, 400}, {600, 600, 600}});
  const std::vector<float> chi = flow.get_upslope_chi(6, 1.0f, 100, doubled);
  EXPECT_FLOAT_EQ(chi[1], 10 * 0.25f);
  EXPECT_FLOAT_EQ(chi[2], 10 * 0.25f + 10 * 0.5f);
  EXPECT_EQ(flow.get_upslope_chi_from_single_starting_node(6, 1.0f, 100, 0, doubled),
            (std::map<int, float>{{6, 0}, {3, chi[1]}, {0, chi[2]}}));
  std::vector<int> outlets = {6};
  EXPECT_EQ(cells(flow.get_upslope_chi_from_multiple_starting_nodes_custom(outlets, 1.0f, 100, doubled)),
            (std::vector<float>{chi[2], NDV, NDV, chi[1], NDV, NDV, 0, NDV, NDV}));
}

TEST(QelFlowInfoChi, ChiMapsWithAThresholdOfContributingPixels)
{
  const QelFlowInfo flow = falling_south();
  EXPECT_EQ(flow.get_upslope_chi_from_single_starting_node(6, 0.5f, 100, 0),
            (std::map<int, float>{{6, 0}, {3, Chi1}, {0, Chi0}}));
  EXPECT_EQ(flow.get_upslope_chi_from_single_starting_node(6, 0.5f, 100, 2), (std::map<int, float>{{6, 0}, {3, Chi1}}));
  EXPECT_EQ(flow.get_upslope_chi_from_single_starting_node(6, 0.5f, 100, 4), (std::map<int, float>{{6, 0}}));
  std::vector<int> run = flow.get_upslope_nodes(7);
  EXPECT_EQ(flow.get_upslope_chi_return_map(run, 0.5f, 100, 0), (std::map<int, float>{{7, 0}, {4, Chi1}, {1, Chi0}}));
}

TEST(QelFlowInfoChi, OutletsInsideEarlierBasinsAreSkipped)
{
  const QelFlowInfo flow = falling_south();
  // Outlet 3 first, then its base level 6: the base level's basin overwrites it.
  std::vector<int> inner_first = {3, 6};
  EXPECT_EQ(cells(flow.get_upslope_chi_from_multiple_starting_nodes(inner_first, 0.5f, 100, 0)),
            (std::vector<float>{Chi0, NDV, NDV, Chi1, NDV, NDV, 0, NDV, NDV}));
  // The base level first: outlet 3 lies in its written basin and adds nothing.
  std::vector<int> outer_first = {6, 3};
  EXPECT_EQ(cells(flow.get_upslope_chi_from_multiple_starting_nodes(outer_first, 0.5f, 100, 0)),
            (std::vector<float>{Chi0, NDV, NDV, Chi1, NDV, NDV, 0, NDV, NDV}));
  std::vector<int> inner_only = {3};
  EXPECT_EQ(cells(flow.get_upslope_chi_from_multiple_starting_nodes(inner_only, 0.5f, 100, 0)),
            (std::vector<float>{10, NDV, NDV, 0, NDV, NDV, NDV, NDV, NDV}));
}

TEST(QelFlowInfoChi, ListsThatAreNotUpslopeRunsEndTheRun)
{
  const QelFlowInfo flow = falling_south();
  const std::string message = "QelFlowInfo::get_upslope_chi, the contributing pixels don't agree\n";
  // A cut list, an extended list, and a list of the right length whose
  // second node does not drain into the run (caught by the vector form).
  const std::vector<std::vector<int>> lists = {{6, 3}, {6, 3, 0, 1}, {3, 6}};
  for (const std::vector<int>& list : lists)
  {
    const qeltest::CommandResult vector_form = qeltest::run_in_child([&] {
      std::vector<int> nodes = list;
      flow.get_upslope_chi(nodes, 0.5f, 100);
    });
    EXPECT_EQ(vector_form.exit_status, 1);
    EXPECT_EQ(vector_form.standard_output, message);
    if (list.size() == 2 && list[0] == 3)
      continue;
    const qeltest::CommandResult map_form = qeltest::run_in_child([&] {
      std::vector<int> nodes = list;
      flow.get_upslope_chi_return_map(nodes, 0.5f, 100, 0);
    });
    EXPECT_EQ(map_form.exit_status, 1);
    EXPECT_EQ(map_form.standard_output, message);
  }
}

TEST(QelFlowInfoChi, AgreesWithWalksDownEveryFlowPathOfTheExampleDEM)
{
  QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  float min_slope = 0.0001f;
  QelRaster filled = dem.fill(min_slope);
  const QelFlowInfo flow(filled);
  const float m_over_n = 0.45f, A_0 = 1000;

  // m/n 0 integrates the same steps as the flow distance, in the same order.
  EXPECT_EQ(cells(flow.get_upslope_chi_from_all_baselevel_nodes(0, A_0, 0)), cells(flow.distance_from_outlet()));

  const QelRaster chi = flow.get_upslope_chi_from_all_baselevel_nodes(m_over_n, A_0, 0);
  const QelRaster distance = flow.distance_from_outlet();
  const std::vector<int>& receivers = flow.get_Receivers();
  const double cell_area = 60.0 * 60.0;
  for (int node = 0; node < flow.get_NDataNodes(); node += 37)
  {
    double walked_chi = 0, walked_distance = 0;
    for (int current = node; receivers[current] != current; current = receivers[current])
    {
      const int dr = flow.row_of_node(receivers[current]) - flow.row_of_node(current);
      const int dc = flow.col_of_node(receivers[current]) - flow.col_of_node(current);
      const double step = (dr != 0 && dc != 0) ? 60 * std::sqrt(2.0) : 60;
      walked_distance += step;
      walked_chi += step * std::pow(A_0 / (flow.get_NContributingNodes()[current] * cell_area), m_over_n);
    }
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    ASSERT_NEAR(distance.get_data_element(row, col), walked_distance, 1e-5 * walked_distance + 1e-3);
    ASSERT_NEAR(chi.get_data_element(row, col), walked_chi, 1e-5 * walked_chi + 1e-4);
  }
}
