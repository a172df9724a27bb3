// Streams by Strahler order and their Tokunaga indices: perfect binary trees
// (network_order3 and the order-4 H-tree fixture, links of 3, 6 and 12 cells)
// against their closed forms, side tributaries and three-way confluences on
// the small valleys, the files per order, and the basins free of edge
// influence on the example DEM.
#include "network/QelStrahlerLinks.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

namespace
{
using qeltest::route_no_flux;

// A drawn network on a plateau: the sources are the drawn cells (below
// `plateau`) that no drawn cell drains into.
struct Drawn
{
    QelRaster dem;
    QelFlowInfo flow;
    QelJunctionNetwork network;
    Drawn(const std::string& name, float plateau) : dem(qeltest::test_data_path(name), "asc", QelRasterReading())
    {
      flow = route_no_flux(dem);
      network.create(qeltest::drawn_sources(dem, flow, plateau), flow);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Perfect binary trees
// ---------------------------------------------------------------------------

struct BinaryTreeCase
{
    const char* fixture;
    float plateau;
    int order;                        // Strahler order of the outlet
    std::vector<float> link_lengths;  // per order below the outlet's, metres
};

class QelStrahlerLinksBinaryTree : public ::testing::TestWithParam<BinaryTreeCase>
{
};

TEST_P(QelStrahlerLinksBinaryTree, StreamCountsLengthsAndTokunagaIndicesHaveTheirClosedForms)
{
  const BinaryTreeCase& c = GetParam();
  const Drawn d(c.fixture, c.plateau);
  ASSERT_EQ(d.network.get_maximum_stream_order(), c.order);
  QelStrahlerLinks links(d.network, d.flow);
  links.calculate_lengths(d.flow);
  links.CalculateTokunagaIndexes(d.network, d.flow);

  // Orders 1 ... order-1: 2^(order - k) streams each; the outlet's own
  // stream reaches the base level unchanged and is not kept.
  const std::size_t n_orders = static_cast<std::size_t>(c.order - 1);
  ASSERT_EQ(links.get_SourceJunctionVecVec().size(), n_orders);
  std::size_t painted = 0;
  for (std::size_t k = 0; k < n_orders; ++k)
  {
    const std::size_t expected_streams = std::size_t(1) << (c.order - 1 - k);
    EXPECT_EQ(links.get_SourceJunctionVecVec()[k].size(), expected_streams) << "order " << k + 1;
    for (std::size_t s = 0; s < expected_streams; ++s)
    {
      // Every meeting is of two streams of one order: index 11 k.
      EXPECT_EQ(links.get_TokunagaIndexVecVec()[k][s], 11 * static_cast<int>(k + 1));
      EXPECT_NEAR(links.get_LengthVecVec()[k][s], c.link_lengths[k], 1e-4);
      EXPECT_EQ(d.network.get_StreamOrder_of_Junction(links.get_ReceiverJunctionVecVec()[k][s]),
                static_cast<int>(k + 2));
    }
    painted += expected_streams * static_cast<std::size_t>(std::lround(c.link_lengths[k] / 10));
  }

  // The painted grid covers each stream from its start to its end node.
  const QelIndexRaster raster = links.WriteTokunagaRaster();
  std::size_t cells = 0;
  for (int row = 0; row < raster.get_NRows(); ++row)
    for (int col = 0; col < raster.get_NCols(); ++col)
      cells += raster.is_nodata(row, col) ? 0 : 1;
  EXPECT_EQ(cells, painted);

  qeltest::ScratchDir dir;
  links.WriteTokunagaData(dir.file(""), "tree");
  const std::vector<std::string> table = qeltest::file_lines(dir.file("TokunagaData_tree.csv"));
  ASSERT_EQ(table.size(), 1 + (std::size_t(1) << c.order) - 2);  // 2^order - 2 streams
  EXPECT_EQ(table[0], "strahler_order,tokunaga_index,length");
  std::ostringstream first;
  first << "1,11," << c.link_lengths[0];
  EXPECT_EQ(table[1], first.str());

  links.print_number_of_streams(dir.file(""), "tree");
  const std::vector<std::string> counts = qeltest::file_lines(dir.file("Number_Streams_tree.txt"));
  ASSERT_EQ(counts.size(), n_orders);
  EXPECT_EQ(counts[0], "1 " + std::to_string(std::size_t(1) << (c.order - 1)));

  // A repeated call replaces the indices rather than appending to them.
  links.CalculateTokunagaIndexes(d.network, d.flow);
  EXPECT_EQ(links.get_TokunagaIndexVecVec().size(), n_orders);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QelStrahlerLinksBinaryTree,
                         ::testing::Values(BinaryTreeCase{"network_order3", 99, 3, {20, 40}},
                                           BinaryTreeCase{"tree_htree_order4", 999, 4, {30, 60, 120}}),
                         [](const ::testing::TestParamInfo<BinaryTreeCase>& info) {
                           return "Order" + std::to_string(info.param.order);
                         });

// ---------------------------------------------------------------------------
// Side tributaries, three-way confluences, short streams
// ---------------------------------------------------------------------------

TEST(QelStrahlerLinks, SideTributaryOfTheYValley)
{
  // A and B meet at X; C joins the second-order channel at Y.
  QelRaster dem(qeltest::test_data_path("network_y"), "asc", QelRasterReading());
  const QelFlowInfo flow = route_no_flux(dem);
  auto node = [&](int row, int col) { return flow.retrieve_node_from_row_and_column(row, col); };
  const QelJunctionNetwork network({node(0, 1), node(0, 3), node(4, 0)}, flow);
  QelStrahlerLinks links(network, flow);
  links.calculate_lengths(flow);
  links.calculate_drops(flow, dem);
  links.CalculateTokunagaIndexes(network, flow);
  ASSERT_EQ(links.get_SourceNodeVecVec().size(), 1u);
  EXPECT_EQ(links.get_SourceNodeVecVec()[0], (std::vector<int>{node(0, 1), node(0, 3), node(4, 0)}));
  EXPECT_EQ(links.get_EndNodeVecVec()[0], (std::vector<int>{node(1, 1), node(1, 3), node(4, 1)}));
  EXPECT_EQ(links.get_TokunagaIndexVecVec()[0], (std::vector<int>{11, 11, 12}));
  const float diagonal = 1.4142135f * 10;
  EXPECT_NEAR(links.get_LengthVecVec()[0][0], 10 + diagonal, 1e-4);
  EXPECT_NEAR(links.get_LengthVecVec()[0][2], 20, 1e-4);
  EXPECT_FLOAT_EQ(links.get_DropVecVec()[0][0], 5 - 4);
  EXPECT_FLOAT_EQ(links.get_DropVecVec()[0][2], 5 - 4);

  // The cell table holds the painted cells, row by row from the north.
  qeltest::ScratchDir dir;
  links.WriteTokunagaChannelsCSV(network, dir.file("cells"));
  const std::vector<std::string> table = qeltest::file_lines(dir.file("cells.csv"));
  ASSERT_EQ(table.size(), 7u);
  EXPECT_EQ(table[0], "latitude,longitude,TokunagaOrder,StrahlerOrder");
  const std::vector<std::string> last = qel_split_csv_fields(table.back());
  EXPECT_EQ(last[2], "12");
  EXPECT_EQ(last[3], "1");
  EXPECT_EQ(last[0], "-9999") << "a raster without a UTM zone has no latitude";
}

TEST(QelStrahlerLinks, ThreeStreamsIntoOneJunctionAndAStreamOfOneStep)
{
  // network_three_way: N, W and E arms meet at (2,2). The northern source is
  // the cell right above the junction.
  QelRaster dem(qeltest::test_data_path("network_three_way"), "asc", QelRasterReading());
  const QelFlowInfo flow = route_no_flux(dem);
  auto node = [&](int row, int col) { return flow.retrieve_node_from_row_and_column(row, col); };
  const QelJunctionNetwork network({node(1, 2), node(2, 0), node(2, 4)}, flow);
  QelStrahlerLinks links(network, flow);
  links.calculate_lengths(flow);
  links.calculate_drops(flow, dem);
  links.CalculateTokunagaIndexes(network, flow);
  ASSERT_EQ(links.get_TokunagaIndexVecVec().size(), 1u);
  EXPECT_EQ(links.get_TokunagaIndexVecVec()[0], (std::vector<int>{11, 11, 11}));
  EXPECT_EQ(links.get_EndNodeVecVec()[0][0], node(1, 2));
  EXPECT_FLOAT_EQ(links.get_LengthVecVec()[0][0], 10);
  EXPECT_FLOAT_EQ(links.get_DropVecVec()[0][0], 0);
}

TEST(QelStrahlerLinks, ASingleSourceHasNoStream)
{
  QelRaster dem(qeltest::test_data_path("network_y"), "asc", QelRasterReading());
  const QelFlowInfo flow = route_no_flux(dem);
  const QelJunctionNetwork network({flow.retrieve_node_from_row_and_column(0, 1)}, flow);
  qeltest::ScratchDir dir;
  QelRecordedReport report;
  QelStrahlerLinks links(network, flow);
  links.calculate_lengths(flow);
  links.print_lengths(dir.file(""), "one");
  links.print_drops(dir.file(""), "one");
  links.WriteTokunagaData(dir.file(""), "one");
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "Total sources: 0\n"));
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "You haven't calculated the lengths yet! Not printing"));
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "You haven't calculated the drops yet! Not printing"));
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
}

TEST(QelStrahlerLinks, FilesPerOrder)
{
  const Drawn d("network_order3", 99);
  QelStrahlerLinks links(d.network, d.flow);
  links.calculate_lengths(d.flow);
  links.calculate_drops(d.flow, d.dem);
  qeltest::ScratchDir dir;
  links.print_lengths(dir.file(""), "v");
  links.print_drops(dir.file(""), "v");
  EXPECT_EQ(qeltest::file_lines(dir.file("Lengths_Order_1_v.txt")), (std::vector<std::string>(4, "20")));
  EXPECT_EQ(qeltest::file_lines(dir.file("Lengths_Order_2_v.txt")), (std::vector<std::string>(2, "40")));
  // The order-2 streams fall from 6.2 at X to 5 at the end node above Z.
  EXPECT_EQ(qeltest::file_lines(dir.file("Drops_Order_2_v.txt")), (std::vector<std::string>(2, "1.2")));
  EXPECT_FALSE(qeltest::file_exists(dir.file("Lengths_Order_3_v.txt")));
}

// ---------------------------------------------------------------------------
// Basins free of edge influence
// ---------------------------------------------------------------------------

TEST(QelStrahlerLinks, EdgeInfluenceMaskIsTheUnionOfCleanStreamBasins)
{
  QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  float min_slope = 0.0001f;
  QelRaster filled = dem.fill(min_slope);
  const QelFlowInfo flow = route_no_flux(filled);
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const QelJunctionNetwork network(flow.get_sources_index_threshold(contributing, 200), flow);
  const QelStrahlerLinks links(network, flow);

  const QelIndexRaster bordered = filled.find_cells_bordered_by_nodata();
  const QelIndexRaster influence = flow.find_cells_influenced_by_nodata(bordered, filled);
  const QelIndexRaster mask = links.get_no_edge_influence_mask(flow, influence);
  // Expected: every node upslope of a stream end that no edge cell drains into.
  std::vector<char> expected(flow.get_NDataNodes(), 0);
  std::size_t clean_ends = 0;
  for (std::size_t k = 0; k < links.get_EndNodeVecVec().size(); ++k)
    for (std::size_t s = 0; s < links.get_EndNodeVecVec()[k].size(); ++s)
    {
      if (influence.get_data_element(links.get_EndRowVecVec()[k][s], links.get_EndColVecVec()[k][s]) != 0)
        continue;
      ++clean_ends;
      for (const int node : flow.get_upslope_nodes(links.get_EndNodeVecVec()[k][s]))
        expected[node] = 1;
    }
  ASSERT_GT(clean_ends, 10u);
  std::size_t masked = 0;
  for (int row = 0; row < mask.get_NRows(); ++row)
    for (int col = 0; col < mask.get_NCols(); ++col)
    {
      if (!flow.is_node_cell(row, col))
      {
        EXPECT_EQ(mask.get_data_element(row, col), influence.get_data_element(row, col));
        continue;
      }
      const int node = flow.retrieve_node_from_row_and_column(row, col);
      ASSERT_EQ(mask.get_data_element(row, col), expected[node]) << row << "," << col;
      masked += expected[node];
    }
  EXPECT_GT(masked, 1000u);

  const QelRaster clean = links.get_no_edge_influence_raster(flow, filled);
  for (int row = 0; row < clean.get_NRows(); ++row)
    for (int col = 0; col < clean.get_NCols(); ++col)
      if (mask.get_data_element(row, col) == 1)
        EXPECT_EQ(clean.get_data_element(row, col), filled.get_data_element(row, col));
      else
        EXPECT_TRUE(clean.is_nodata(row, col));
}
