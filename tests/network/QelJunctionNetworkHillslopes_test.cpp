// Hillslopes and the channel network below them: distances, reliefs, the
// floodplain edge, channel reaches and patches on the network_y valley by
// hand; ridges, ridge nodes and hillslope labels checked against the walks
// and sweeps they replace, on the fixtures and the example DEM; the typology
// segments of network_y worked out by hand; and the coupling of hillslope
// nodes to channel nodes through a trace given by the caller.
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "NetworkValleys.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace
{
using qeltest::route_no_flux;

// NetworkValleys.hpp's network_y. Channel elevations: A, B and C 5, (1,1)
// and (1,3) 4, X 3, (3,2) 2, Y 1, O 0; the plateau stands at 100 and 101.
struct YValley : qeltest::NetworkYValley
{
    float value(const QelRaster& raster, int n) const
    {
      return raster.get_data_element(flow.row_of_node(n), flow.col_of_node(n));
    }
    QelRaster raster_with(float fill, const std::vector<std::pair<int, float>>& cells) const
    {
      TNT::Array2D<float> grid(dem.get_NRows(), dem.get_NCols(), fill);
      for (const auto& cell : cells)
        grid[flow.row_of_node(cell.first)][flow.col_of_node(cell.first)] = cell.second;
      return QelRaster(dem.get_NRows(), dem.get_NCols(), dem.get_XMinimum(), dem.get_YMinimum(),
                       dem.get_DataResolution(), -9999, grid, {});
    }
};

struct Example
{
    QelRaster filled;
    QelFlowInfo flow;
    Example()
    {
      QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
      float min_slope = 0.0001f;
      filled = dem.fill(min_slope);
      flow = route_no_flux(filled);
    }
    QelJunctionNetwork network(int threshold) const
    {
      QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
      return QelJunctionNetwork(flow.get_sources_index_threshold(contributing, threshold), flow);
    }
};

const Example& example()
{
  static const Example instance;
  return instance;
}

const float kDiagonal = 1.4142135f * 10;
}  // namespace

// ---------------------------------------------------------------------------
// Distance and relief to the nearest channel
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkHillslopeMetrics, NearestChannelWalks)
{
  YValley v;
  const int top = v.node(0, 0);  // a plateau cell draining into A
  struct Case
  {
      int node, order, channel;
      float length;
  };
  const Case cases[] = {
      {v.A, 1, v.A, 0},                 // a channel node is its own channel
      {top, 1, v.A, 0},                 // one step onto the channel
      {top, 2, v.X, 10 + kDiagonal},    // through A and (1,1): their two steps
      {v.C, 2, v.Y, 10},                // C's own step is not counted
      {v.O, 2, v.O, 0},                 // a base-level channel node
  };
  for (const Case& c : cases)
  {
    int node = c.node, order = c.order, channel = -1;
    float length = -1, value = -1;
    v.network.get_info_nearest_channel_to_node(node, order, v.flow, v.dem, channel, length, value);
    EXPECT_EQ(channel, c.channel) << c.node << " order " << c.order;
    EXPECT_NEAR(length, c.length, 1e-4) << c.node << " order " << c.order;
    EXPECT_EQ(value, v.value(v.dem, c.channel));
  }
  // No channel of order 3: the walk ends at the base level without a value.
  int node = top, order = 3, channel = -1;
  float length = -1, value = 0;
  v.network.get_info_nearest_channel_to_node(node, order, v.flow, v.dem, channel, length, value);
  EXPECT_EQ(channel, v.O);
  EXPECT_EQ(value, -9999.0f);

  // The main stem A ... O: C reaches it at Y after one step.
  const QelIndexChannel stem(v.A, v.O, v.flow);
  int start = v.C, reached = -1;
  float stem_length = -1, reported = -1, relief = -1;
  v.network.get_info_nearest_channel_to_node_main_stem(start, v.flow, v.dem, v.distance, stem, reached, stem_length,
                                                       reported, relief);
  EXPECT_EQ(reached, v.Y);
  EXPECT_FLOAT_EQ(stem_length, 10);
  EXPECT_FLOAT_EQ(reported, v.value(v.distance, v.Y));
  EXPECT_FLOAT_EQ(relief, 5 - 1);
  start = v.X;
  v.network.get_info_nearest_channel_to_node_main_stem(start, v.flow, v.dem, v.distance, stem, reached, stem_length,
                                                       reported, relief);
  EXPECT_EQ(reached, v.X);
  EXPECT_EQ(stem_length, 0);
  EXPECT_EQ(relief, 0);
}

TEST(QelJunctionNetworkHillslopeMetrics, NearestChannelOfANodeIsTheFirstOfTheOrderOnItsPath)
{
  YValley v;
  const int top = v.node(0, 0);  // a plateau cell draining into A
  const struct
  {
      int node, order, channel;
  } cases[] = {
      {v.A, 1, v.A},  {top, 1, v.A}, {top, 2, v.X}, {v.C, 1, v.C},
      {v.C, 2, v.Y},  {v.O, 2, v.O}, {top, 3, -9999}, {v.C, 3, -9999},
  };
  for (const auto& c : cases)
    EXPECT_EQ(v.network.get_nodeindex_of_nearest_channel(c.node, c.order, v.flow), c.channel)
        << c.node << " order " << c.order;
  // Every node agrees with the distance operation, which measures to it.
  for (int node = 0; node < v.flow.get_NDataNodes(); ++node)
  {
    const int channel = v.network.get_nodeindex_of_nearest_channel(node, 2, v.flow);
    const float relief = v.network.get_relief_to_nearest_channel(node, 2, v.flow, v.dem);
    if (channel == -9999)
      EXPECT_EQ(relief, -9999.0f);
    else
      EXPECT_EQ(relief, v.value(v.dem, node) - v.value(v.dem, channel));
  }
}

TEST(QelJunctionNetworkHillslopeMetrics, DistanceAndReliefUseTheActualNearestChannel)
{
  YValley v;
  const int top = v.node(0, 0);
  EXPECT_FLOAT_EQ(v.network.get_relief_to_nearest_channel(top, 1, v.flow, v.dem), 101 - 5);
  EXPECT_FLOAT_EQ(v.network.get_relief_to_nearest_channel(top, 2, v.flow, v.dem), 101 - 3);
  EXPECT_FLOAT_EQ(v.network.get_distance_to_nearest_channel(top, 2, v.flow, v.distance),
                  v.value(v.distance, top) - v.value(v.distance, v.X));
  EXPECT_EQ(v.network.get_relief_to_nearest_channel(top, 3, v.flow, v.dem), -9999.0f);

  // The rasters hold the single-node values at every node.
  for (const int order : {1, 2, 3})
  {
    const QelRaster relief = v.network.get_relief_to_nearest_channel_raster(order, v.flow, v.dem);
    const QelRaster distance = v.network.get_distance_to_nearest_channel_raster(order, v.flow, v.distance);
    const QelRaster above_channel = v.network.calculate_relief_from_channel(v.dem, v.flow, order);
    for (int node = 0; node < v.flow.get_NDataNodes(); ++node)
    {
      EXPECT_EQ(v.value(relief, node), v.network.get_relief_to_nearest_channel(node, order, v.flow, v.dem));
      EXPECT_EQ(v.value(distance, node), v.network.get_distance_to_nearest_channel(node, order, v.flow, v.distance));
      EXPECT_EQ(v.value(above_channel, node), v.value(relief, node));
    }
  }
}

TEST(QelJunctionNetworkHillslopeMetrics, DistanceToTheFloodplainEdge)
{
  YValley v;
  const int row_3 = v.node(3, 2);
  struct Case
  {
      const char* name;
      std::vector<int> floodplain;
      int node, search;
      float expected;
  };
  const Case cases[] = {
      // (3,2) is on the floodplain and its same-order donor X is not.
      {"edge right above", {row_3, v.Y}, row_3, 50, 0},
      // Up from (3,2) through X, then no second-order donor: 10 m up.
      {"tributary junction above", {v.X, row_3, v.Y}, row_3, 50, -10},
      {"negative search distance", {row_3, v.Y}, row_3, -1, -9999},
      // A base level off the floodplain ends the downstream walk.
      {"base level below", {}, v.O, 100, -30},
  };
  for (const Case& c : cases)
  {
    std::vector<std::pair<int, float>> cells;
    for (const int node : c.floodplain)
      cells.push_back({node, 1.0f});
    const QelRaster floodplain = v.raster_with(-9999, cells);
    EXPECT_EQ(v.network.find_distance_to_nearest_floodplain_pixel(c.node, c.search, floodplain, v.flow), c.expected)
        << c.name;
  }
}

TEST(QelJunctionNetworkHillslopeMetrics, MeanElevationOfAChannelReach)
{
  YValley v;
  // Up one step from (3,2) to X, then down two: 2, 2 and 1.
  EXPECT_NEAR(v.network.find_mean_elevation_of_channel_reach(v.node(3, 2), 1, v.dem, v.flow), 5.0 / 3, 1e-6);
  {
    QelRecordedReport report;
    // Up from (1,1) to A, then down to (1,1) and on into X, where the order
    // changes: 4, 4 and 3.
    EXPECT_NEAR(v.network.find_mean_elevation_of_channel_reach(v.node(1, 1), 1, v.dem, v.flow), 11.0f / 3, 1e-5);
    EXPECT_TRUE(report.has(QelReportChannel::Notice, "You've reached a junction, stopping"));
  }
  EXPECT_EQ(v.network.find_mean_elevation_of_channel_reach(v.A, -1, v.dem, v.flow), -9999.0f);
}

TEST(QelJunctionNetworkHillslopeMetrics, PatchReliefMatchesTheWalkFromEveryPatchCell)
{
  const Example& e = example();
  const QelJunctionNetwork network = e.network(200);
  const int nrows = e.filled.get_NRows(), ncols = e.filled.get_NCols();
  // Patches: blocks of 25 x 25 cells of hillslope (off the channel network).
  TNT::Array2D<int> labels(nrows, ncols, -9999);
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
      if (e.flow.is_node_cell(row, col) && network.get_StreamOrderArray()[row][col] == -9999)
        labels[row][col] = (row / 25) * 100 + col / 25;
  const QelIndexRaster patches(nrows, ncols, e.filled.get_XMinimum(), e.filled.get_YMinimum(),
                               e.filled.get_DataResolution(), -9999, labels, {});
  const int order = 2, reach = 3;
  const TNT::Array2D<int> channel_elevation = network.Get_Elevation_of_Nearest_Channel_for_Connected_Components(
      patches, e.filled, e.filled, e.flow, order, reach);

  // Per patch, the channel node of the cell with the shortest walk (the
  // first in row order on ties), by the single-node walk.
  std::map<int, std::pair<float, int>> nearest;
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
    {
      if (labels[row][col] == -9999)
        continue;
      int node = e.flow.retrieve_node_from_row_and_column(row, col), threshold = order, channel = 0;
      float length = 0, value = 0;
      network.get_info_nearest_channel_to_node(node, threshold, e.flow, e.filled, channel, length, value);
      auto found = nearest.emplace(labels[row][col], std::make_pair(1e11f, 0)).first;
      if (length < found->second.first - 1e-3f)
        found->second = {length, channel};
    }
  std::map<int, int> expected;
  for (const auto& patch : nearest)
    expected[patch.first] = static_cast<int>(
        network.find_mean_elevation_of_channel_reach(patch.second.second, reach, e.filled, e.flow));
  const QelRaster relief =
      network.calculate_relief_from_channel_connected_components(e.filled, patches, e.filled, e.flow, order, reach);
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
    {
      if (labels[row][col] == -9999)
      {
        EXPECT_EQ(channel_elevation[row][col], -9999);
        continue;
      }
      ASSERT_EQ(channel_elevation[row][col], expected[labels[row][col]]) << row << "," << col;
      EXPECT_GE(relief.get_data_element(row, col), 0.0f);
    }
}

// ---------------------------------------------------------------------------
// Ridges
// ---------------------------------------------------------------------------

namespace
{
// Ridge cells of one order straight from the basin labels.
std::set<std::pair<int, int>> ridge_cells(const QelJunctionNetwork& network, const QelFlowInfo& flow, int order)
{
  const QelIndexRaster basins = network.ExtractBasinsOrder(order, flow);
  std::set<std::pair<int, int>> cells;
  for (int row = 0; row < basins.get_NRows(); ++row)
    for (int col = 0; col < basins.get_NCols(); ++col)
    {
      const int label = basins.get_data_element(row, col);
      if (label == -9999)
        continue;
      for (int d = 0; d < 8; ++d)
      {
        const int r = row + QelD8::RowOffset[d], c = col + QelD8::ColOffset[d];
        if (r >= 0 && c >= 0 && r < basins.get_NRows() && c < basins.get_NCols() &&
            basins.get_data_element(r, c) != -9999 && basins.get_data_element(r, c) != label)
          cells.insert({row, col});
      }
    }
  return cells;
}

// The ridge nodes of every junction's basin by visiting every basin: the
// stack from its last position to its first, each basin's boundary nodes
// taking the junction's order.
std::map<int, int> ridge_nodes_basin_by_basin(const QelJunctionNetwork& network, const QelFlowInfo& flow)
{
  const std::vector<int>& stack = network.get_SVector();
  const std::vector<int> outlets = network.get_node_list_of_penultimate_node_from_junction_list(stack, flow);
  std::vector<int> stamp(flow.get_NDataNodes(), -1);
  std::map<int, int> ridges;
  for (int i = static_cast<int>(stack.size()) - 1; i >= 0; --i)
  {
    const std::vector<int> basin = flow.get_upslope_nodes(outlets[i]);
    for (const int node : basin)
      stamp[node] = i;
    for (const int node : basin)
    {
      const int row = flow.row_of_node(node), col = flow.col_of_node(node);
      bool internal = row > 0 && col > 0 && row < flow.get_NRows() - 1 && col < flow.get_NCols() - 1;
      for (int d = 0; d < 8 && internal; ++d)
      {
        const int r = row + QelD8::RowOffset[d], c = col + QelD8::ColOffset[d];
        internal = flow.is_node_cell(r, c) && stamp[flow.retrieve_node_from_row_and_column(r, c)] == i;
      }
      if (!internal)
        ridges[node] = network.get_JunctionOrders()[stack[i]];
    }
  }
  return ridges;
}
}  // namespace

TEST(QelJunctionNetworkRidges, RidgeRastersMarkTheBordersOfBasinsOfOneOrder)
{
  const Example& e = example();
  const QelJunctionNetwork network = e.network(200);
  const int highest = network.get_maximum_stream_order();
  ASSERT_GE(highest, 3);
  const QelRaster all = network.ExtractRidges(e.flow);
  int min_order = 1, max_order = highest;
  const QelRaster ordered = network.ExtractRidges(e.flow, min_order, max_order);
  std::map<std::pair<int, int>, int> expected;
  for (int order = 1; order <= highest; ++order)
    for (const auto& cell : ridge_cells(network, e.flow, order))
      expected[cell] = order;
  long n_ridge = 0;
  for (int row = 0; row < all.get_NRows(); ++row)
    for (int col = 0; col < all.get_NCols(); ++col)
    {
      const auto found = expected.find({row, col});
      if (found == expected.end())
      {
        EXPECT_TRUE(all.is_nodata(row, col));
        EXPECT_TRUE(ordered.is_nodata(row, col));
        continue;
      }
      ++n_ridge;
      EXPECT_EQ(all.get_data_element(row, col), 1.0f);
      EXPECT_EQ(ordered.get_data_element(row, col), static_cast<float>(found->second));
    }
  EXPECT_GT(n_ridge, 1000);
}

TEST(QelJunctionNetworkRidges, OrderRangeIsCorrectedWithItsMessages)
{
  YValley v;
  QelRecordedReport report;
  int min_order = 3, max_order = 2;
  v.network.ExtractRidges(v.flow, min_order, max_order);
  EXPECT_EQ(min_order, 1);
  EXPECT_EQ(max_order, 2);
  min_order = 1;
  max_order = 7;
  v.network.ExtractRidges(v.flow, min_order, max_order);
  EXPECT_EQ(max_order, 7);
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "\tmin_order larger than max_order, min_order set to 1\n"));
  EXPECT_TRUE(
      report.has(QelReportChannel::Warning, "\tmax_order exceeds stream orders found in dem, max_order set to 2\n"));
}

TEST(QelJunctionNetworkRidges, HilltopsAreRidgeCellsOfKnownLowSlope)
{
  YValley v;
  const QelRaster ridges = v.raster_with(-9999, {{v.A, 1}, {v.B, 2}, {v.C, 3}});
  const QelRaster slope = v.raster_with(0.5f, {{v.A, 0.1f}, {v.B, 0.9f}, {v.C, -9999}});
  const QelRaster hilltops = v.network.ExtractHilltops(ridges, slope, 0.4f);
  EXPECT_EQ(v.value(hilltops, v.A), 1.0f);
  EXPECT_EQ(v.value(hilltops, v.B), -9999.0f);
  // An unknown slope is no hilltop.
  EXPECT_EQ(v.value(hilltops, v.C), -9999.0f);
}

TEST(QelJunctionNetworkRidges, RidgeNodesMatchTheBasinByBasinVisit)
{
  const Example& e = example();
  for (const int threshold : {100, 400})
  {
    const QelJunctionNetwork network = e.network(threshold);
    const std::map<int, int> ridges = network.ExtractAllRidges(e.flow);
    EXPECT_EQ(ridges, ridge_nodes_basin_by_basin(network, e.flow)) << threshold;
  }
  // The order-3 valley and the H-tree as well, with a source at every drawn
  // cell (below the plateau) that no drawn cell drains into.
  for (const char* name : {"network_order3", "tree_htree_order4"})
  {
    QelRaster dem(qeltest::test_data_path(name), "asc", QelRasterReading());
    const QelFlowInfo flow = route_no_flux(dem);
    const std::vector<int> sources = qeltest::drawn_sources(dem, flow, 99);
    const QelJunctionNetwork network(sources, flow);
    EXPECT_EQ(network.ExtractAllRidges(flow), ridge_nodes_basin_by_basin(network, flow)) << name;
  }
}

TEST(QelJunctionNetworkRidges, RidgeTableAndDistanceFilter)
{
  const Example& e = example();
  const QelJunctionNetwork network = e.network(400);
  qeltest::ScratchDir dir;
  const std::map<int, int> ridges = network.ExtractAllRidges(e.flow, dir.file("ridges.csv"));
  std::istringstream table(qeltest::read_file(dir.file("ridges.csv")));
  std::string line;
  std::getline(table, line);
  EXPECT_EQ(line, "latitude,longitude,row,col,junction,stream_order,contributing_pixels");
  std::size_t rows = 0;
  while (std::getline(table, line))
  {
    const std::vector<std::string> fields = qel_split_csv_fields(line);
    ASSERT_EQ(fields.size(), 7u);
    const int node = e.flow.retrieve_node_from_row_and_column(std::stoi(fields[2]), std::stoi(fields[3]));
    ASSERT_EQ(ridges.count(node), 1u);
    EXPECT_EQ(std::stoi(fields[5]), ridges.at(node));
    EXPECT_EQ(network.get_JunctionOrders()[std::stoi(fields[4])], ridges.at(node));
    EXPECT_EQ(std::stoi(fields[6]), e.flow.get_NContributingNodes()[node]);
    // The example DEM spans about 36.5 to 36.8 degrees north.
    EXPECT_NEAR(std::stod(fields[0]), 36.65, 0.25);
    ++rows;
  }
  EXPECT_EQ(rows, ridges.size());

  // Straight-line distance to the nearest channel of order 2 or more.
  for (const float distance : {0.0f, 300.0f})
  {
    const std::map<int, int> kept = network.filter_nodes_by_distance_to_channel(ridges, distance, e.flow, e.filled, 2);
    std::size_t expected = 0;
    for (const auto& entry : ridges)
    {
      const int channel = network.find_nearest_downslope_channel(entry.first, 2, e.flow);
      const bool far = e.flow.get_Euclidian_distance(entry.first, channel) > distance;
      expected += far ? 1 : 0;
      EXPECT_EQ(kept.count(entry.first), far ? 1u : 0u);
    }
    EXPECT_EQ(kept.size(), expected);
  }
}

// ---------------------------------------------------------------------------
// River typology
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkTypology, SegmentsOfTheYValleyByHand)
{
  YValley v;
  const QelRaster discharge = v.raster_with(1000.0f, {});  // 1 after the factor 0.001
  QelIndexRaster segment_ids;
  std::vector<std::vector<int>> ints;
  std::vector<std::vector<float>> floats;
  // Target length 20 m (the drainage areas are far below 1 km^2); the
  // catchment outlet is O with ID 7 and hydro code 3.
  v.network.TypologyModel(v.flow, {v.A, v.B, v.C}, {v.O}, {7}, {3}, 20, 0, v.dem, discharge, segment_ids, ints,
                          floats);
  ASSERT_EQ(ints.size(), 5u);
  ASSERT_EQ(floats.size(), 9u);
  const int nd = -9999;
  const float ndf = -9999.0f;
  // A: to the cell above X (the order rises); X: down to Y (20 m reached);
  // O: its own segment; B and C: to the cells where they join the cut channel.
  EXPECT_EQ(ints[0], (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ints[1], (std::vector<int>{v.A, v.X, v.O, v.B, v.C}));
  EXPECT_EQ(ints[2], (std::vector<int>{v.node(1, 1), v.Y, v.O, v.node(1, 3), v.node(4, 1)}));
  EXPECT_EQ(ints[3], (std::vector<int>{7, 7, 7, 7, 7}));
  EXPECT_EQ(ints[4], (std::vector<int>{3, nd, 3, 3, 3}));
  EXPECT_EQ(floats[0], (std::vector<float>{10, 20, 0, 10, 10}));  // straight-line lengths
  EXPECT_EQ(floats[1], (std::vector<float>{10, 20, 0, 10, 10}));  // flow lengths, every step
  EXPECT_EQ(floats[2], (std::vector<float>{5, 3, 0, 5, 5}));      // start elevations
  const std::vector<float> slopes = {0.1f, 0.15f, 0.0f, 0.1f, 0.2f};
  for (std::size_t k = 0; k < 5; ++k)
  {
    EXPECT_FLOAT_EQ(floats[3][k], slopes[k]);
    EXPECT_FLOAT_EQ(floats[5][k], 1.0f);
    EXPECT_FLOAT_EQ(floats[6][k], slopes[k]);  // capacity: discharge 1 x slope
  }
  EXPECT_EQ(floats[4], (std::vector<float>{0.2f, 0.15f, ndf, 0.2f, 0.4f}));
  // X takes 0.1 x 10 / 20 from A's segment and B adds 0.1 x 10 / 20.
  EXPECT_EQ(floats[7][0], ndf);
  EXPECT_FLOAT_EQ(floats[7][1], 0.1f);
  EXPECT_EQ(floats[7][2], ndf);
  EXPECT_FLOAT_EQ(floats[8][1], std::sqrt(0.15f * 0.15f + 0.1f * 0.1f));
  EXPECT_EQ(floats[8][0], ndf);
  EXPECT_EQ(segment_ids.get_data_element(2, 2), 1);
  EXPECT_EQ(segment_ids.get_data_element(4, 2), 1);
  EXPECT_EQ(segment_ids.get_data_element(0, 3), 3);
  EXPECT_TRUE(segment_ids.is_nodata(0, 0));

  qeltest::ScratchDir dir;
  v.network.print_channel_segments_to_csv(v.flow, ints, floats, dir.file("typology.txt"));
  std::istringstream table(qeltest::read_file(dir.file("typology_sub_reaches.csv")));
  std::string line;
  std::getline(table, line);
  EXPECT_EQ(line, "SegmentID,NodeNumber,x,y,SegmentLength,FlowLength,Elevation,Slope,Slope_Lf,Qmed,Q_c,Q_s,t,CATCH_,"
                  "HYDRO_CODE");
  std::getline(table, line);
  // x and y carry 0.0001 cell sizes beyond the centre, below 8 digits here.
  EXPECT_EQ(line, "0," + std::to_string(v.A) + ",500015,4000055,10,10,5,0.1,0.2,1,0.1,-9999,-9999,7,3");

  // Below X only the segments starting at X and O remain.
  v.network.remove_tributary_segments(v.flow, {v.X}, ints, floats);
  ASSERT_EQ(ints.size(), 3u);
  ASSERT_EQ(floats.size(), 7u);
  EXPECT_EQ(ints[1], (std::vector<int>{v.X, v.O}));
}

TEST(QelJunctionNetworkTypology, CatchmentsAndHydroCodesFromSeveralOutlets)
{
  YValley v;
  QelIndexRaster segment_ids;
  std::vector<std::vector<int>> ints;
  std::vector<std::vector<float>> floats;
  // A source takes the first listed outlet it drains to; a segment takes
  // the smallest hydro code of the outlets upslope of its start.
  v.network.TypologyModel(v.flow, {v.A, v.C}, {v.Y, v.X, v.O}, {5, 6, 7}, {9, 4, 3}, 20, 0, v.dem, v.dem,
                          segment_ids, ints, floats);
  EXPECT_EQ(ints[1], (std::vector<int>{v.A, v.X, v.O, v.C}));
  EXPECT_EQ(ints[3], (std::vector<int>{5, 5, 5, 5}));
  EXPECT_EQ(ints[4], (std::vector<int>{9, 4, 3, 9}));

  // A source related to no outlet is skipped.
  std::vector<std::vector<int>> none_ints;
  std::vector<std::vector<float>> none_floats;
  v.network.TypologyModel(v.flow, {v.C}, {v.X}, {1}, {1}, 20, 0, v.dem, v.dem, segment_ids, none_ints, none_floats);
  EXPECT_TRUE(none_ints[1].empty());
}

TEST(QelJunctionNetworkTypology, SegmentFileNameKeepsDottedDirectories)
{
  YValley v;
  QelIndexRaster segment_ids;
  std::vector<std::vector<int>> ints;
  std::vector<std::vector<float>> floats;
  v.network.TypologyModel(v.flow, {v.A}, {v.O}, {1}, {1}, 20, 0, v.dem, v.dem, segment_ids, ints, floats);
  qeltest::ScratchDir dir;
  const std::string dotted = dir.file("run.1");
  ASSERT_EQ(qeltest::run_command("mkdir " + dotted).exit_status, 0);
  v.network.print_channel_segments_to_csv(v.flow, ints, floats, dotted + "/segments");
  EXPECT_TRUE(qeltest::file_exists(dotted + "/segments_sub_reaches.csv"));
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_sub_reaches.csv")));
}

// ---------------------------------------------------------------------------
// Hillslope partition and coupling
// ---------------------------------------------------------------------------

namespace
{
// The label of the first labelled cell below each unlabelled node, walked
// cell by cell.
int label_by_walk(const QelFlowInfo& flow, const QelIndexRaster& segments, int node)
{
  int current = node;
  while (true)
  {
    const int receiver = flow.get_Receivers()[current];
    if (receiver == current)
      return -9999;
    const int label = segments.get_data_element(flow.row_of_node(receiver), flow.col_of_node(receiver));
    if (label != -9999)
      return label;
    current = receiver;
  }
}
}  // namespace

TEST(QelJunctionNetworkHillslopePartition, LabelsAreThoseOfTheFirstLabelledCellDownstream)
{
  const Example& e = example();
  const QelJunctionNetwork network = e.network(200);
  const QelIndexRaster segments = network.ChannelIndexer(e.flow);
  const QelIndexRaster labels = network.SplitHillslopes(e.flow, segments);
  // All-zero mask: the masked form gives the same labels.
  const QelIndexRaster open_mask(segments.get_NRows(), segments.get_NCols(), segments.get_XMinimum(),
                                 segments.get_YMinimum(), segments.get_DataResolution(), -9999,
                                 segments.get_GeoReferencingStrings(), 0);
  const QelIndexRaster masked = network.SplitHillslopes(e.flow, segments, open_mask);
  long labelled = 0;
  for (int node = 0; node < e.flow.get_NDataNodes(); ++node)
  {
    const int row = e.flow.row_of_node(node), col = e.flow.col_of_node(node);
    const int expected = segments.is_nodata(row, col) ? label_by_walk(e.flow, segments, node) : -9999;
    ASSERT_EQ(labels.get_data_element(row, col), expected) << node;
    ASSERT_EQ(masked.get_data_element(row, col), expected) << node;
    labelled += expected != -9999 ? 1 : 0;
  }
  EXPECT_GT(labelled, e.flow.get_NDataNodes() / 2);
}

TEST(QelJunctionNetworkHillslopePartition, MaskedCellsArePassedThroughWhateverTheScanOrder)
{
  const Example& e = example();
  const QelJunctionNetwork network = e.network(200);
  const QelIndexRaster segments = network.ChannelIndexer(e.flow);
  auto labelled = [&](int node) { return !segments.is_nodata(e.flow.row_of_node(node), e.flow.col_of_node(node)); };
  // Hillslope cells to mask, each with an unlabelled donor in a later row:
  // a row-by-row scan meets the masked cell before the donor's walk runs
  // through it.
  TNT::Array2D<int> mask_grid(e.filled.get_NRows(), e.filled.get_NCols(), 0);
  std::vector<std::pair<int, int>> masked_and_donor;
  for (int node = 0; node < e.flow.get_NDataNodes() && masked_and_donor.size() < 50; node += 97)
  {
    if (labelled(node) || e.flow.get_Receivers()[node] == node || label_by_walk(e.flow, segments, node) == -9999)
      continue;
    for (const int donor : e.flow.get_donor_nodes(node))
      if (donor != node && !labelled(donor) && e.flow.row_of_node(donor) > e.flow.row_of_node(node) &&
          mask_grid[e.flow.row_of_node(donor)][e.flow.col_of_node(donor)] == 0)
      {
        masked_and_donor.push_back({node, donor});
        mask_grid[e.flow.row_of_node(node)][e.flow.col_of_node(node)] = 1;
        break;
      }
  }
  ASSERT_GT(masked_and_donor.size(), 10u);
  const QelIndexRaster mask(e.filled.get_NRows(), e.filled.get_NCols(), e.filled.get_XMinimum(),
                            e.filled.get_YMinimum(), e.filled.get_DataResolution(), -9999, mask_grid, {});
  const QelIndexRaster labels = network.SplitHillslopes(e.flow, segments, mask);
  for (const auto& pair : masked_and_donor)
  {
    EXPECT_TRUE(labels.is_nodata(e.flow.row_of_node(pair.first), e.flow.col_of_node(pair.first)));
    if (mask_grid[e.flow.row_of_node(pair.second)][e.flow.col_of_node(pair.second)] == 0)
    {
      EXPECT_EQ(labels.get_data_element(e.flow.row_of_node(pair.second), e.flow.col_of_node(pair.second)),
                label_by_walk(e.flow, segments, pair.second));
    }
  }
}

TEST(QelJunctionNetworkHillslopePartition, HilltopsAboveSources)
{
  YValley v;
  const int junction_A = v.network.get_Junction_of_Node(v.A, v.flow);
  EXPECT_EQ(v.network.FindFarthestUpslopeHilltopsFromSources(junction_A, v.flow, v.distance),
            std::vector<int>{v.flow.find_farthest_upslope_node(v.A, v.distance)});
  const int outlet = v.network.get_Junction_of_Node(v.O, v.flow);
  EXPECT_EQ(v.network.FindFarthestUpslopeHilltopsFromSources(outlet, v.flow, v.distance).size(), 3u);
}

TEST(QelJunctionNetworkHillslopeCoupling, EveryHillslopeNodeIsPairedWithTheChannelNodeItsTraceReaches)
{
  YValley v;
  const QelIndexRaster channels = v.network.StreamOrderArray_to_QelIndexRaster();
  auto on_channel = [&](int node) {
    return !channels.is_nodata(v.flow.row_of_node(node), v.flow.col_of_node(node));
  };
  // A steepest-descent trace standing in for the hilltop routing; it fails
  // from the plateau cell (0,0).
  const int refused = v.node(0, 0);
  const QelJunctionNetwork::HillslopeTrace trace = [&](int node, int& channel_node) {
    if (node == refused)
      return false;
    int current = node;
    while (!on_channel(current) && v.flow.get_Receivers()[current] != current)
      current = v.flow.get_Receivers()[current];
    channel_node = current;
    return on_channel(current);
  };
  const int junction_X = v.network.get_Junction_of_Node(v.X, v.flow);
  std::vector<int> hillslope = {42}, channel = {42};
  {
    QelRecordedReport report;
    v.network.couple_hillslope_nodes_to_channel_nodes(v.dem, v.flow, channels, junction_X, hillslope, channel, trace);
    // The basin above (3,2), the node just above Y.
    const std::vector<int> basin = v.flow.get_upslope_nodes(v.node(3, 2));
    std::size_t hillslope_nodes = 0, channel_pixels = 0;
    for (const int node : basin)
      (on_channel(node) ? channel_pixels : hillslope_nodes) += 1;
    ASSERT_EQ(hillslope.size(), hillslope_nodes - 1);
    ASSERT_EQ(channel.size(), hillslope.size());
    for (std::size_t i = 0; i < hillslope.size(); ++i)
    {
      int reached = -1;
      EXPECT_TRUE(trace(hillslope[i], reached)) << i;
      EXPECT_EQ(reached, channel[i]) << i;
      if (i > 0)
      {
        EXPECT_LE(v.value(v.dem, hillslope[i]), v.value(v.dem, hillslope[i - 1])) << i;
      }
    }
    EXPECT_TRUE(report.has(QelReportChannel::Notice,
                           "\t\t hillslope flow routing complete - note within basin there were " +
                               std::to_string(channel_pixels) + " channel pixels from " +
                               std::to_string(basin.size()) + "; moving on..."));
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "\n\t trace failed - skipping!\n"));
  }

  // The base-level outlet's link is a single node: it has no basin outlet.
  hillslope = {42};
  channel = {42};
  const qeltest::CommandResult single = qeltest::run_in_child([&] {
    v.network.couple_hillslope_nodes_to_channel_nodes(v.dem, v.flow, channels,
                                                      v.network.get_Junction_of_Node(v.O, v.flow), hillslope, channel,
                                                      trace);
  });
  EXPECT_EQ(single.exit_status, 1);
  EXPECT_NE(single.standard_output.find("has a single node"), std::string::npos);
}

TEST(QelJunctionNetworkHillslopeCoupling, TheDinfTraceCouplesHillslopeNodesOfABasinToChannelCells)
{
  const Example& e = example();
  const QelJunctionNetwork network = e.network(100);
  const QelIndexRaster channels = network.StreamOrderArray_to_QelIndexRaster();
  const std::vector<QelRaster> metrics =
      e.filled.calculate_polyfit_surface_metrics(2 * e.filled.get_DataResolution(), {0, 0, 1, 0, 0, 0, 0, 0});
  // A junction whose basin above its link holds a few thousand nodes.
  int junction = -1;
  std::vector<int> basin;
  for (int j = 0; j < network.get_NJunctions() && junction < 0; ++j)
  {
    const QelIndexChannel link = network.generate_link_index_channel_from_junction(j, e.flow);
    if (link.get_n_nodes_in_channel() < 2)
      continue;
    basin = e.flow.get_upslope_nodes(link.get_node_in_channel(link.get_n_nodes_in_channel() - 2));
    if (basin.size() > 2000 && basin.size() < 20000)
      junction = j;
  }
  ASSERT_GE(junction, 0);
  std::vector<int> hillslope, channel;
  {
    QelRecordedReport report;
    network.couple_hillslope_nodes_to_channel_nodes(e.filled, e.flow, metrics[2], channels, junction, hillslope,
                                                    channel);
  }
  ASSERT_EQ(hillslope.size(), channel.size());
  std::sort(basin.begin(), basin.end());
  std::size_t basin_hillslope_nodes = 0;
  for (int node : basin)
    basin_hillslope_nodes += channels.is_nodata(e.flow.row_of_node(node), e.flow.col_of_node(node)) ? 1 : 0;
  // Most hillslope nodes reach a channel along the aspect; every pair is a
  // hillslope node of the basin and a channel cell.
  EXPECT_GT(hillslope.size(), basin_hillslope_nodes / 2);
  for (std::size_t i = 0; i < hillslope.size(); ++i)
  {
    ASSERT_TRUE(std::binary_search(basin.begin(), basin.end(), hillslope[i]));
    EXPECT_TRUE(channels.is_nodata(e.flow.row_of_node(hillslope[i]), e.flow.col_of_node(hillslope[i])));
    ASSERT_GE(channel[i], 0);
    ASSERT_LT(channel[i], e.flow.get_NDataNodes());
    EXPECT_FALSE(channels.is_nodata(e.flow.row_of_node(channel[i]), e.flow.col_of_node(channel[i])));
  }
}
