// Pruning junction lists, basins, channels cut from the network and basins
// chosen from nodes, on network_basins: a three-way valley well inside a
// 10 x 11 grid of 100 m hillslopes. Sources S_N (2,5), S_W (4,3) and S_E
// (4,7) meet at X (4,5), which drains south to the outlet O (9,5) on the
// bottom edge. Junctions: 0 S_N, 1 X, 2 O, 3 S_W, 4 S_E.
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelReport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>

namespace
{
struct Valley
{
    // `nodata_cells` become nodata before routing.
    explicit Valley(const std::vector<std::pair<int, int>>& nodata_cells = {})
    {
      for (const auto& [row, col] : nodata_cells)
        dem.set_data_element(row, col, -9999);
      std::vector<std::string> boundaries(4, "n");
      flow = QelFlowInfo(boundaries, dem);
      network = QelJunctionNetwork({at(2, 5), at(4, 3), at(4, 7)}, flow);
      contributing = flow.write_NContributingNodes_to_QelIndexRaster();
      distance = flow.distance_from_outlet();
      area = flow.write_DrainageArea_to_QelRaster();
    }
    int at(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
    int pixels(int node) const { return flow.get_NContributingNodes()[node]; }

    QelRaster dem{qeltest::test_data_path("network_basins"), "asc", QelRasterReading()};
    QelFlowInfo flow;
    QelJunctionNetwork network;
    QelIndexRaster contributing;
    QelRaster distance;
    QelRaster area;
    int S_N = 27, S_W = 47, S_E = 51, X = 49, O = 104;
};

// What `body` returns, with what the library reports meanwhile dropped.
template <typename Body>
auto quietly(Body body)
{
  QelRecordedReport report;
  return body();
}

using qeltest::contains;

int count_label(const QelIndexRaster& raster, int label)
{
  int n = 0;
  for (int row = 0; row < raster.get_NRows(); ++row)
    for (int col = 0; col < raster.get_NCols(); ++col)
      n += raster.get_data_element(row, col) == label;
  return n;
}

void expect_fatal(const std::function<void()>& call, const std::string& output)
{
  const auto result = qeltest::run_in_child(call);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find(output), std::string::npos) << result.standard_output;
}
}  // namespace

TEST(QelJunctionNetworkBasins, FixtureRoutesAsDrawn)
{
  Valley v;
  ASSERT_EQ(v.network.get_JunctionNodes(), (std::vector<int>{v.S_N, v.X, v.O, v.S_W, v.S_E}));
  ASSERT_EQ(v.network.get_Receivers(), (std::vector<int>{1, 2, 2, 1, 1}));
  ASSERT_EQ(v.flow.get_Receivers()[v.at(4, 4)], v.X);
  ASSERT_EQ(v.flow.get_Receivers()[v.at(8, 5)], v.O);
  // Each source drains itself and five hillslope cells.
  ASSERT_EQ(v.pixels(v.S_N), 6);
  ASSERT_EQ(v.pixels(v.S_W), 6);
  ASSERT_EQ(v.pixels(v.S_E), 6);
}

// ---------------------------------------------------------------------------
// Pruning
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkPruning, AreaWindowAndLargest)
{
  Valley v;
  std::vector<int> all{0, 1, 2, 3, 4};
  const int px = v.pixels(v.X);
  EXPECT_EQ(quietly([&] { return v.network.Prune_Junctions_Area(all, v.flow, v.contributing, px); }),
            (std::vector<int>{1, 2}));
  // The window keeps its lower limit and drops its upper one.
  EXPECT_EQ(quietly([&] {
              return v.network.Prune_Junctions_By_Contributing_Pixel_Window(all, v.flow, v.contributing, 6, px);
            }),
            (std::vector<int>{0, 3, 4}));
  {
    QelRecordedReport report;
    EXPECT_TRUE(v.network.Prune_Junctions_By_Contributing_Pixel_Window(all, v.flow, v.contributing, 1, 6).empty());
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "QelJunctionNetwork::Prune_Junctions_By_Contributing_Pixel_Window\n"
              "I have failed to find any basins meeting your criteria. \n"
              "The maximum basin in this DEM is: " + std::to_string(v.pixels(v.O)) +
                  " and the minimum is: 6 pixels.\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }
  // Ties go to the earlier junction.
  std::vector<int> tied{3, 0, 4};
  EXPECT_EQ(v.network.Prune_Junctions_Largest(tied, v.flow, v.contributing), std::vector<int>{3});
  EXPECT_EQ(v.network.Prune_Junctions_Largest(all, v.flow, v.contributing), std::vector<int>{2});
}

TEST(QelJunctionNetworkPruning, ElevationWindows)
{
  Valley v;
  std::vector<int> all{0, 1, 2, 3, 4};
  {
    QelRecordedReport report;
    EXPECT_EQ(v.network.Prune_Junctions_Elevation_Window(all, v.flow, v.dem, 7, 9), (std::vector<int>{0, 1, 3, 4}));
    const std::string notices = report.text(QelReportChannel::Notice);
    EXPECT_TRUE(contains(notices, "Junction: 1 and elevation is: 7 KEEPING this one.\n"));
    EXPECT_TRUE(contains(notices, "Junction: 2 and elevation is: 2.9 NOT keeping that one. \n"));
  }
  EXPECT_EQ(quietly([&] { return v.network.Prune_Junctions_Threshold_Elevation(all, v.flow, v.dem, 7, true); }),
            (std::vector<int>{1, 2}));
  EXPECT_EQ(quietly([&] { return v.network.Prune_Junctions_Threshold_Elevation(all, v.flow, v.dem, 7, false); }),
            (std::vector<int>{0, 1, 3, 4}));
}

TEST(QelJunctionNetworkPruning, EmptyListsEndTheRunWhereNothingCanBeChosen)
{
  Valley v;
  std::vector<int> none;
  const std::string message = "I am afraid you have no junctions in your junction list. Exiting.";
  expect_fatal([&] { v.network.Prune_Junctions_Elevation_Window(none, v.flow, v.dem, 0, 10); }, message);
  expect_fatal([&] { v.network.Prune_Junctions_Largest(none, v.flow, v.contributing); }, message);
  expect_fatal([&] { v.network.get_contributing_pixels_from_specified_junctions(none, v.flow, v.contributing); },
               message);
  // Nothing nests in an empty list, so a window that keeps nothing ends the
  // selection with an empty list rather than the run.
  EXPECT_TRUE(v.network.Prune_Junctions_If_Nested(none, v.flow, v.contributing).empty());
  EXPECT_TRUE(quietly([&] {
                return v.network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
                    v.flow, v.dem, v.contributing, 1, 2);
              }).empty());
  EXPECT_TRUE(v.network.Prune_Junctions_Edge_Ignore_Outlet_Reach(none, v.flow, v.dem).empty());
}

TEST(QelJunctionNetworkPruning, EdgeTestsLookAtTheDonorBasins)
{
  // A single-link tree: a source on a flat corner cell, its own base level.
  Valley v;
  const QelJunctionNetwork with_corner({v.S_N, v.S_W, v.S_E, v.at(0, 0)}, v.flow);
  std::vector<int> list{2, 0, 5};
  // The outlet's donor X drains an interior basin; the source 0 has no
  // donors and stays untested; the corner tree is dropped.
  EXPECT_EQ(quietly([&] { return with_corner.Prune_Junctions_Edge(list, v.flow); }), (std::vector<int>{2, 0}));
  EXPECT_EQ(with_corner.Prune_Junctions_Edge_Ignore_Outlet_Reach(list, v.flow, v.dem), (std::vector<int>{2, 0}));
  EXPECT_FALSE(with_corner.node_tester(v.flow, 1));
  EXPECT_TRUE(with_corner.node_tester(v.flow, 2));

  // Nodata beside the reach below X: the basin of X's link touches it, the
  // area above X itself does not.
  Valley reach({{7, 6}});
  std::vector<int> outlet{2};
  EXPECT_TRUE(reach.network.node_tester(reach.flow, 1));
  EXPECT_TRUE(quietly([&] { return reach.network.Prune_Junctions_Edge(outlet, reach.flow); }).empty());
  EXPECT_EQ(reach.network.Prune_Junctions_Edge_Ignore_Outlet_Reach(outlet, reach.flow, reach.dem), outlet);

  // Nodata beside a source reaches everything below it.
  Valley head({{1, 5}});
  EXPECT_TRUE(head.network.Prune_Junctions_Edge_Ignore_Outlet_Reach(outlet, head.flow, head.dem).empty());
}

TEST(QelJunctionNetworkPruning, NestedJunctionsKeepTheDownstreamOne)
{
  Valley v;
  struct Case
  {
      std::vector<int> list;
      std::vector<int> kept;
  };
  const std::vector<Case> cases = {
      {{1, 2}, {2}}, {{2, 1}, {2}}, {{0, 1}, {1}}, {{0, 3, 4}, {0, 3, 4}}, {{1, 1}, {1}}, {{1, 2, 1}, {2}}, {{3}, {3}},
  };
  for (Case c : cases)
    EXPECT_EQ(v.network.Prune_Junctions_If_Nested(c.list, v.flow, v.contributing), c.kept);
}

TEST(QelJunctionNetworkPruning, LargestCompleteBasins)
{
  Valley v;
  // O lies on the grid edge; the largest basin above it free of the edge is X's.
  std::vector<int> outlet{2};
  EXPECT_EQ(v.network.Prune_To_Largest_Complete_Basins(outlet, v.flow, v.dem, v.contributing), std::vector<int>{1});
  std::vector<int> list{1, 3, 2};
  EXPECT_EQ(v.network.Prune_To_Largest_Complete_Basins(list, v.flow, v.dem, v.contributing),
            (std::vector<int>{1, 3, 1}));
  std::vector<int> bad{9};
  expect_fatal([&] { v.network.Prune_To_Largest_Complete_Basins(bad, v.flow, v.dem, v.contributing); },
               "Tried QelJunctionNetwork::get_upslope_junctions but the  junction number does not exist");
}

TEST(QelJunctionNetworkPruning, WindowWithNodataAndNesting)
{
  Valley v;
  std::vector<int> kept;
  std::string notices;
  {
    QelRecordedReport report;
    kept = v.network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(v.flow, v.dem,
                                                                                           v.contributing, 1, 1000);
    notices = report.text(QelReportChannel::Notice);
  }
  // O touches the edge; X holds the three sources.
  EXPECT_EQ(kept, std::vector<int>{1});
  EXPECT_NE(notices.find("First let me prune within the contributing area window.\n I'm starting with 5 junctions.\n"
                        "The lower limit is: 1 and upper limit 1000\nRight, I've pruned those and have 5 junctions "
                        "left.\nNow I am going to see if any are draining to the edge. \nI now have 4 Junctions left.\n"
                        "Now I'm pruning out any nested junctions.\nFinished with pruning, I have 1 junctions left.\n"),
            std::string::npos);
  EXPECT_EQ(quietly([&] {
              return v.network.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_Keep_Edge(
                  v.flow, v.dem, v.contributing, 1, 1000);
            }),
            std::vector<int>{2});
}

// ---------------------------------------------------------------------------
// Basins
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkBasins, OutletJunctionsOfOneOrder)
{
  Valley v;
  EXPECT_EQ(v.network.ExtractBasinJunctionOrder(1, v.flow), (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(v.network.extract_basins_order_outlet_junctions(1, v.flow), (std::vector<int>{0, 3, 4}));
  // The highest order's lowest junction is its own receiver: never listed.
  EXPECT_TRUE(v.network.ExtractBasinJunctionOrder(2, v.flow).empty());
  EXPECT_TRUE(v.network.ExtractBasinJunctionOrder(7, v.flow).empty());
  EXPECT_EQ(count_label(v.network.ExtractBasinsOrder(7, v.flow), -9999), 110);

  const QelIndexRaster order_one = v.network.ExtractBasinsOrder(1, v.flow);
  EXPECT_EQ(order_one.get_data_element(2, 5), 0);
  EXPECT_EQ(order_one.get_data_element(4, 3), 1);
  EXPECT_EQ(order_one.get_data_element(4, 6), 2);
  EXPECT_EQ(count_label(order_one, 1), v.pixels(v.at(4, 4)));

  // With nodata beside S_N's basin it is no longer an outlet of order 1,
  // unless edge basins are kept.
  Valley head({{1, 5}});
  EXPECT_EQ(head.network.ExtractBasinJunctionOrder(1, head.flow), (std::vector<int>{3, 4}));
  EXPECT_EQ(head.network.ExtractBasinJunctionOrderKeepEdgeBasins(1, head.flow), (std::vector<int>{0, 3, 4}));
  std::vector<int> outlets{0, 1, 2};
  EXPECT_EQ(v.network.extract_basins_order_outlet_nodes(outlets, v.flow),
            (std::vector<int>{v.at(3, 5), v.at(8, 5), v.O}));
}

TEST(QelJunctionNetworkBasins, BasinRastersOfJunctionLists)
{
  Valley v;
  const QelIndexRaster one = v.network.extract_basin_from_junction(1, 7, v.flow);
  EXPECT_EQ(count_label(one, 7), v.pixels(v.at(8, 5)));
  EXPECT_EQ(one.get_data_element(9, 5), -9999);

  // The inner basin listed last shows; listed first it is overwritten.
  const QelIndexRaster inner_last = v.network.extract_basins_from_junction_vector({1, 0}, v.flow);
  EXPECT_EQ(count_label(inner_last, 0), v.pixels(v.at(3, 5)));
  EXPECT_EQ(count_label(inner_last, 1), v.pixels(v.at(8, 5)) - v.pixels(v.at(3, 5)));
  const QelIndexRaster inner_first = v.network.extract_basins_from_junction_vector({0, 1}, v.flow);
  EXPECT_EQ(count_label(inner_first, 0), 0);
  EXPECT_EQ(count_label(inner_first, 1), v.pixels(v.at(8, 5)));
  // Nested: every basin keeps its own cells, whatever the order.
  const QelIndexRaster nested = quietly([&] { return v.network.extract_basins_from_junction_vector_nested({0, 1}, v.flow); });
  EXPECT_EQ(count_label(nested, 0), v.pixels(v.at(3, 5)));
  EXPECT_EQ(count_label(nested, 1), v.pixels(v.at(8, 5)) - v.pixels(v.at(3, 5)));

  // Rudimentary basins start at the junction's own node; hollows leave the head cell out.
  const QelIndexRaster rudimentary = v.network.extract_basins_from_junctions_rudimentary({1}, v.flow);
  EXPECT_EQ(count_label(rudimentary, 1), v.pixels(v.X));
  const QelIndexRaster hollow = v.network.extract_hollow(0, v.flow);
  EXPECT_EQ(count_label(hollow, 0), v.pixels(v.S_N) - 1);
  EXPECT_EQ(hollow.get_data_element(2, 5), -9999);
  EXPECT_EQ(count_label(v.network.extract_hollow(std::vector<int>{}, v.flow), -9999), 110);

  expect_fatal([&] { v.network.extract_basin_from_junction(5, 0, v.flow); },
               "QelJunctionNetwork::extract_basin_from_junction junction not in list");
  expect_fatal([&] { v.network.extract_basins_from_junction_vector({0, -1}, v.flow); },
               "QelJunctionNetwork::extract_basin_from_junction junction not in list");
  expect_fatal([&] { v.network.extract_hollow(8, v.flow); }, "QelJunctionNetwork::extract_hollow junction not in list");
}

TEST(QelJunctionNetworkBasins, OutletsFromNodesAndDrainageAreas)
{
  Valley v;
  EXPECT_EQ(v.network.extract_basin_junctions_from_nodes({v.at(6, 5), v.at(0, 0)}, v.flow),
            (std::vector<int>{1, -9999}));

  // The link below X crosses the area of (6,5): the node above it is taken.
  const float threshold = static_cast<float>(v.pixels(v.at(6, 5))) * 100.0f;
  {
    QelRecordedReport report;
    EXPECT_EQ(v.network.extract_basin_nodes_by_drainage_area(threshold, v.flow), std::vector<int>{v.at(5, 5)});
    EXPECT_TRUE(report.has(QelReportChannel::Notice, "\t\t\t got it - drainage area = "));
  }

  // Pairs of tributaries that both reach the area, each confluence once.
  EXPECT_EQ(v.network.extract_basin_nodes_above_drainage_area_threshold(v.flow, 100.0f),
            (std::vector<int>{v.at(3, 5), v.at(4, 4), v.at(3, 5), v.at(4, 6)}));
  EXPECT_TRUE(v.network.extract_basin_nodes_above_drainage_area_threshold(v.flow, 1e6f).empty());

  // The farthest head: the three sources lie equally far; the first wins.
  EXPECT_EQ(quietly([&] { return v.network.get_basin_sources_from_outlet_vector({1}, v.flow, v.distance); }),
            std::vector<int>{v.S_N});
}

TEST(QelJunctionNetworkBasins, NodesMovedOffAMask)
{
  Valley v;
  TNT::Array2D<float> mask_cells(10, 11, -9999.0f);
  mask_cells[5][5] = 1;
  mask_cells[6][5] = 1;
  const QelRaster mask(10, 11, 500000, 4000000, 10, -9999, mask_cells, {});
  QelRecordedReport report;
  EXPECT_EQ(v.network.modify_basin_nodes_from_mask({v.at(6, 5), v.at(0, 0)}, v.flow, mask),
            (std::vector<int>{v.X, v.at(0, 0)}));
  EXPECT_EQ(report.text(QelReportChannel::Notice), "New node: " + std::to_string(v.X) + "\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
}

TEST(QelJunctionNetworkBasins, NodataInfluenceReachesEverythingDownstream)
{
  Valley v;
  const std::vector<bool> marked = v.network.check_nodata_influence(v.flow, v.dem);
  EXPECT_TRUE(marked[v.at(0, 0)]);
  EXPECT_TRUE(marked[v.at(1, 1)]);
  EXPECT_TRUE(marked[v.at(1, 5)]);
  // Row 1 drains through S_N, so X and the outlet are downstream of the edge.
  EXPECT_TRUE(marked[v.S_N]);
  EXPECT_TRUE(marked[v.X]);
  EXPECT_TRUE(marked[v.O]);
  // S_W's area lies wholly inside.
  EXPECT_FALSE(marked[v.S_W]);
  EXPECT_FALSE(marked[v.at(4, 4)]);
  EXPECT_FALSE(marked[v.at(2, 2)]);
}

// ---------------------------------------------------------------------------
// Channels
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkChannels, LinksAndLongestChannels)
{
  Valley v;
  EXPECT_EQ(v.network.generate_link_index_channel_from_junction(0, v.flow).get_NodeSequence(),
            (std::vector<int>{v.S_N, v.at(3, 5), v.X}));
  expect_fatal([&] { v.network.generate_link_index_channel_from_junction(5, v.flow); },
               "Tried QelJunctionNetwork::generate_link_index_channel_from_junction  but the junction number does not "
               "exist");
  EXPECT_EQ(v.network.generate_longest_nodeindex_channel_from_junction(1, v.flow, v.distance),
            (std::vector<int>{v.S_N, v.at(3, 5), v.X}));
  EXPECT_EQ(v.network.generate_longest_nodeindex_channel_in_basin(1, v.flow, v.distance).size(), 8u);
  // A junction without upslope junctions: its own link in its basin, one node from itself.
  EXPECT_EQ(v.network.generate_longest_nodeindex_channel_in_basin(3, v.flow, v.distance),
            (std::vector<int>{v.S_W, v.at(4, 4), v.X}));
  EXPECT_EQ(quietly([&] { return v.network.generate_longest_nodeindex_channel_from_junction(3, v.flow, v.distance); }),
            std::vector<int>{v.S_W});
  expect_fatal([&] { v.network.generate_longest_index_channel_in_basin(-1, v.flow, v.distance); },
               "QelJunctionNetwork::generate_longest_index_channel_in_basin junction not in list");
}

TEST(QelJunctionNetworkChannels, TributariesOfAMainStem)
{
  Valley v;
  const QelIndexChannel main_stem = v.network.generate_longest_index_channel_in_basin(1, v.flow, v.distance);
  std::vector<int> tributaries, positions;
  v.network.extract_tributary_junctions_to_main_stem(main_stem, v.flow, tributaries, positions);
  // At X (position 2) the two side sources; at the outlet (position 7) the
  // base-level junction lists itself.
  EXPECT_EQ(tributaries, (std::vector<int>{3, 4, 2}));
  EXPECT_EQ(positions, (std::vector<int>{2, 2, 7}));

  const auto pruned = [&](int mode, float threshold) {
    return v.network.get_pruned_tributaries_from_main_stem(v.flow, v.network, 1, v.distance, mode, threshold);
  };
  EXPECT_EQ(pruned(3, 1.0f), std::vector<int>{2});
  EXPECT_EQ(pruned(3, 0.0f), (std::vector<int>{3, 4, 2}));
  const float side_area = static_cast<float>(v.pixels(v.at(4, 4))) * 100.0f;
  EXPECT_EQ(pruned(0, side_area - 1), (std::vector<int>{3, 4, 2}));
  EXPECT_EQ(pruned(0, side_area + 150), std::vector<int>{2});
  EXPECT_EQ(pruned(9, 1e9f), (std::vector<int>{3, 4, 2}));
}

TEST(QelJunctionNetworkChannels, OneChannelPerSource)
{
  Valley v;
  std::vector<int> sources, ends, outlets;
  const std::vector<int> farthest_first{v.S_E, v.S_W, v.S_N};
  struct Case
  {
      int n_nodes_to_visit;
      std::vector<int> ends;
  };
  const std::vector<Case> cases = {
      {-9999, {v.O, v.O, v.O}},                          // every channel to the outlet
      {0, {v.at(4, 6), v.at(4, 4), v.at(3, 5)}},          // every channel ends at its source's receiver
      {1, {v.O, v.X, v.X}},                              // the first marked cell met ends a channel
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.n_nodes_to_visit);
    v.network.get_overlapping_channels(v.flow, {2}, v.distance, sources, ends, outlets, c.n_nodes_to_visit);
    EXPECT_EQ(sources, farthest_first);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(outlets, (std::vector<int>{v.O, v.O, v.O}));
  }
  v.network.get_longest_channels(v.flow, {2}, v.distance, sources, ends, outlets, -9999);
  EXPECT_EQ(sources, std::vector<int>{v.S_E});

  // To the node above the outlet junction's receiver; what is no junction is skipped.
  {
    QelRecordedReport report;
    v.network.get_overlapping_channels_to_downstream_outlets(v.flow, {1, 77}, v.distance, sources, ends, outlets,
                                                             -9999);
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "the outlet junction 77 is not a junction of the network"));
  }
  EXPECT_EQ(ends, (std::vector<int>{v.at(8, 5), v.at(8, 5), v.at(8, 5)}));
  EXPECT_EQ(outlets, (std::vector<int>{v.X, v.X, v.X}));

  // Given outlet nodes: channels share no cell.
  std::vector<int> outlet_nodes{v.O};
  v.network.get_overlapping_channels_to_downstream_outlets(v.flow, {2}, v.distance, sources, ends, outlets, 0,
                                                           outlet_nodes);
  EXPECT_EQ(ends, (std::vector<int>{v.O, v.at(4, 4), v.at(3, 5)}));
  std::vector<int> too_few;
  expect_fatal(
      [&] {
        v.network.get_overlapping_channels_to_downstream_outlets(v.flow, {2}, v.distance, sources, ends, outlets, 0,
                                                                 too_few);
      },
      "the lists do not match");
  expect_fatal([&] { v.network.get_overlapping_channels(v.flow, {9}, v.distance, sources, ends, 1); },
               "Tried QelJunctionNetwork::get_upslope_junctions but the  junction number does not exist");
}

// ---------------------------------------------------------------------------
// Basins chosen from nodes
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkSelection, BasinsFromOutletNodes)
{
  Valley v;
  std::vector<int> sources, outlets, junctions, ends;
  std::vector<int> nodes{v.X, v.at(0, 0)};
  {
    QelRecordedReport report;
    v.network.select_basin_from_nodes(nodes, sources, outlets, junctions, ends, v.flow, v.distance, false);
    const std::string start = "DEBUG::STARTING BASIN SELECTION FROM NODE\n"
                              "DEBUG::TRYING TO FIND::49 row: 4 col: 5\nDEBUG::FOUND JUNCTION::1\n";
    EXPECT_EQ(report.text().rfind(start, 0), 0u);
    EXPECT_EQ(report.text(QelReportChannel::Notice).rfind(start, 0), 0u);
  }
  EXPECT_EQ(junctions, std::vector<int>{1});
  EXPECT_EQ(sources, (std::vector<int>{v.S_E, v.S_W, v.S_N}));
  EXPECT_EQ(ends, (std::vector<int>{v.X, v.at(4, 4), v.at(3, 5)}));
  EXPECT_EQ(outlets, (std::vector<int>{v.X, v.X, v.X}));

  // With the nodata test the outlet, downstream of the edge, is left out.
  std::vector<int> outlet{v.O};
  quietly([&] {
    v.network.select_basin_from_nodes(outlet, sources, outlets, junctions, ends, v.flow, v.distance, true);
    return 0;
  });
  EXPECT_TRUE(junctions.empty());
  EXPECT_TRUE(sources.empty());

  // Snapping to the largest area nearby moves a hillslope cell onto X.
  std::vector<int> beside{v.at(3, 4)};
  quietly([&] {
    v.network.basin_from_node_snap_to_largest_surrounding_DA(beside, sources, outlets, junctions, ends, v.flow,
                                                              v.distance, v.area, 3, false);
    return 0;
  });
  EXPECT_EQ(junctions, std::vector<int>{1});
}

TEST(QelJunctionNetworkSelection, BasinsByDrainageArea)
{
  Valley v;
  std::vector<int> sources, outlets, junctions, ends;
  const double source_area = 600;
  // The most downstream nodes of the area, in stack order: a tributary of a
  // chosen basin is never chosen.
  const std::vector<int> all =
      quietly([&] { return v.network.basin_from_node_minimum_DA(sources, outlets, junctions, ends, v.flow, v.distance,
                                                                v.area, source_area, false); });
  EXPECT_EQ(all, std::vector<int>{v.O});
  const std::vector<int> exact =
      quietly([&] { return v.network.basin_from_node_range_DA(sources, outlets, junctions, ends, v.flow, v.distance,
                                                              v.area, source_area, source_area, false); });
  EXPECT_EQ(std::set<int>(exact.begin(), exact.end()), (std::set<int>{v.S_N, v.S_W, v.S_E}));
  EXPECT_EQ(junctions.size(), 3u);
  EXPECT_EQ(ends, sources);

  std::vector<int> watershed;
  {
    QelRecordedReport report;
    watershed = v.network.basin_from_node_all_minimum_DA_for_one_watershed(
        v.X, sources, outlets, junctions, ends, v.flow, v.distance, v.area, source_area, source_area);
    EXPECT_EQ(report.text().rfind("110\n1\n2\n3\n", 0), 0u);
    EXPECT_EQ(report.text(QelReportChannel::Notice).rfind("110\n1\n2\n3\n", 0), 0u);
  }
  EXPECT_EQ(std::set<int>(watershed.begin(), watershed.end()), (std::set<int>{v.S_N, v.S_W, v.S_E}));

  // The cells draining straight into X and (5,5) from outside the list.
  std::vector<int> list{v.X, v.at(5, 5)};
  const std::vector<int> side = quietly([&] {
    return v.network.basin_from_node_minimum_DA_draining_to_list_of_nodes(list, sources, outlets, junctions, ends,
                                                                          v.flow, v.distance, v.area, 200);
  });
  EXPECT_EQ(side, (std::vector<int>{v.at(3, 5), v.at(4, 4), v.at(4, 6)}));

  const std::string message =
      "\nFATALERROR::QelJunctionNetwork::basin_from_node_snap_to_largest_surrounding_DA\nNo basin below your minimum "
      "size!";
  expect_fatal([&] { v.network.basin_from_node_minimum_DA(sources, outlets, junctions, ends, v.flow, v.distance,
                                                          v.area, 1e9, false); },
               message);
  expect_fatal([&] { v.network.basin_from_node_minimum_DA_draining_to_list_of_nodes(list, sources, outlets, junctions,
                                                                                     ends, v.flow, v.distance, v.area,
                                                                                     1e9); },
               message);
}

// ---------------------------------------------------------------------------
// Nesting on the example DEM against the literal pairwise rule
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkPruning, NestingMatchesThePairwiseRuleOnTheExampleDEM)
{
  QelRecordedReport report;
  QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  float min_slope = 0.0001f;
  QelRaster filled = dem.fill(min_slope);
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, filled);
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const QelJunctionNetwork network(flow.get_sources_index_threshold(contributing, 100), flow);

  // Every tenth junction, some twice, in a shuffled order.
  std::vector<int> list;
  for (int j = 0; j < network.get_NJunctions(); j += 10)
    list.push_back(j);
  for (int j = 0; j < network.get_NJunctions(); j += 70)
    list.push_back(j);
  std::mt19937 shuffle(7);
  std::shuffle(list.begin(), list.end(), shuffle);

  const std::vector<int> pixels = network.get_contributing_pixels_from_specified_junctions(list, flow, contributing);
  std::vector<bool> nested(list.size(), false);
  for (std::size_t a = 0; a < list.size(); ++a)
    for (std::size_t b = a + 1; b < list.size(); ++b)
    {
      const std::size_t larger = pixels[a] > pixels[b] ? a : b;
      const std::size_t smaller = larger == a ? b : a;
      if (nested[smaller])
        continue;
      const int first = network.get_SVectorIndex()[list[larger]];
      const int position = network.get_SVectorIndex()[list[smaller]];
      if (position >= first && position < first + network.get_NContributingJunctions()[list[larger]])
        nested[smaller] = true;
    }
  std::vector<int> expected;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!nested[i])
      expected.push_back(list[i]);
  ASSERT_LT(expected.size(), list.size());
  EXPECT_EQ(network.Prune_Junctions_If_Nested(list, flow, contributing), expected);
}

// ---------------------------------------------------------------------------
// The edge and nodata rules on every side
// ---------------------------------------------------------------------------

namespace
{
// A flat 9 x 9 grid with one nodata cell at its centre (4,4): no cell has a
// lower neighbour, so every cell is its own base level and its basin is the
// cell alone.
struct FlatGrid
{
    FlatGrid()
    {
      dem.set_data_element(4, 4, -9999);
      std::vector<std::string> boundaries(4, "n");
      flow = QelFlowInfo(boundaries, dem);
    }
    int at(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }

    QelRaster dem{9, 9, 500000, 4000000, 10, -9999, TNT::Array2D<float>(9, 9, 10.0f), {}};
    QelFlowInfo flow;
};

struct EdgeCase
{
    int row, col;
    bool touches;  // on the grid edge or beside the nodata cell
};
// Every edge and corner, the cells one in from each edge, the eight
// neighbours of the nodata cell and the cells two away from it.
const std::vector<EdgeCase> kEdgeCases = {
    {0, 4, true},  {8, 4, true},  {4, 0, true},  {4, 8, true},  {0, 0, true},  {0, 8, true},
    {8, 0, true},  {8, 8, true},  {1, 4, false}, {7, 4, false}, {4, 1, false}, {4, 7, false},
    {1, 1, false}, {1, 7, false}, {7, 1, false}, {7, 7, false}, {3, 4, true},  {5, 4, true},
    {4, 3, true},  {4, 5, true},  {3, 3, true},  {3, 5, true},  {5, 3, true},  {5, 5, true},
    {2, 4, false}, {6, 4, false}, {4, 2, false}, {4, 6, false}, {2, 2, false}, {6, 6, false},
};
}  // namespace

TEST(QelJunctionNetworkEdges, BasinEdgeTestOnEveryEdgeCornerAndBesideNodata)
{
  FlatGrid g;
  std::vector<int> sources;
  for (const EdgeCase& c : kEdgeCases)
  {
    ASSERT_EQ(g.flow.get_Receivers()[g.at(c.row, c.col)], g.at(c.row, c.col));
    sources.push_back(g.at(c.row, c.col));
  }
  const QelJunctionNetwork network(sources, g.flow);
  ASSERT_EQ(network.get_NJunctions(), static_cast<int>(kEdgeCases.size()));
  for (const EdgeCase& c : kEdgeCases)
    EXPECT_EQ(network.node_tester(g.flow, network.get_Junction_of_Node(g.at(c.row, c.col), g.flow)), c.touches)
        << "(" << c.row << "," << c.col << ")";
}

TEST(QelJunctionNetworkEdges, NodataInfluenceOnEveryEdgeCornerAndAroundNodata)
{
  // Nothing drains anywhere, so the marks are the edge ring with its
  // neighbours (rows and columns 0, 1, 7 and 8) and the neighbours of the
  // nodata cell (the 3 x 3 block around the centre).
  FlatGrid g;
  const QelJunctionNetwork network({g.at(2, 2)}, g.flow);
  const std::vector<bool> marked = network.check_nodata_influence(g.flow, g.dem);
  for (int row = 0; row < 9; ++row)
    for (int col = 0; col < 9; ++col)
    {
      if (row == 4 && col == 4)
        continue;
      const bool near_edge = row <= 1 || row >= 7 || col <= 1 || col >= 7;
      const bool near_nodata = std::abs(row - 4) <= 1 && std::abs(col - 4) <= 1;
      EXPECT_EQ(marked[g.at(row, col)], near_edge || near_nodata) << "(" << row << "," << col << ")";
    }
}

TEST(QelJunctionNetworkEdges, EdgeSelectionDropsAJunctionWhenAnyDonorBasinIsTouched)
{
  // Every junction of network_basins, with one nodata cell placed beside a
  // different basin each time. X (1) keeps only when all three of its
  // source basins are clean, O (2) only when X's basin (down to the cell
  // above O) is; the sources have no donors and are kept untested.
  struct Case
  {
      std::vector<std::pair<int, int>> nodata;
      std::vector<int> kept;
  };
  const std::vector<Case> cases = {
      {{}, {0, 1, 2, 3, 4}},
      {{{1, 5}}, {0, 3, 4}},     // beside S_N
      {{{4, 2}}, {0, 3, 4}},     // beside S_W
      {{{4, 8}}, {0, 3, 4}},     // beside S_E
      {{{7, 6}}, {0, 1, 3, 4}},  // beside the reach below X
  };
  for (const Case& c : cases)
  {
    Valley v(c.nodata);
    std::vector<int> all{0, 1, 2, 3, 4};
    EXPECT_EQ(quietly([&] { return v.network.Prune_Junctions_Edge(all, v.flow); }), c.kept)
        << (c.nodata.empty() ? std::string("no nodata") : std::to_string(c.nodata[0].first) + "," +
                                                              std::to_string(c.nodata[0].second));
  }
}
