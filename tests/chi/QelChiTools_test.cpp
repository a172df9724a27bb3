// The chi-analysis store on the tiny network of ChiTinyNetwork.hpp: keys,
// ownership, lookups, coordinates, the automators, the chi updates and
// segment numbering.
#include "ChiTestLandscape.hpp"
#include "ChiTinyNetwork.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using chitest::TinyNetwork;
using qeltest::run_in_child;

namespace
{
// Collects the keys in the order the map itself iterates and does no sorting, so comparing the
// result with an ascending list also tests the map's iteration order.
template <typename T>
std::vector<int> ordered_keys(const QelNodeMap<T>& map)
{
  std::vector<int> keys;
  for (const auto& entry : map)
    keys.push_back(entry.first);
  return keys;
}
}  // namespace

TEST(QelChiTools, AFreshStoreHoldsNothingButItsHeader)
{
  // The fixture's grid has 6 rows and 7 columns and numbers its nodes row by row, so node 23 is
  // row 3, column 2 (3 * 7 + 2). The node numbers in the tests below can be read this way.
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  EXPECT_EQ(store.get_NRows(), 6);
  EXPECT_EQ(store.get_NCols(), 7);
  EXPECT_EQ(store.get_number_of_channels(), 0);
  EXPECT_TRUE(store.get_vectors_of_node().empty());
  EXPECT_TRUE(store.get_outlet_node_from_basin_key_map().empty());
  const auto maps = store.get_data_maps();
  // The size of six together with the six names looked up below means that the set holds these
  // names and no others.
  ASSERT_EQ(maps.size(), 6u);
  for (const char* name : {"flow_distance", "elevation", "chi", "DA", "m_chi", "SK"})
  {
    ASSERT_TRUE(maps.count(name)) << name;
    EXPECT_TRUE(maps.at(name).empty()) << name;
  }
}

TEST(QelChiTools, CoordinatesAndUTMZoneComeFromTheHeader)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  double x = 0, y = 0;
  // Row 0, column 0 is the upper left cell. Its centre lies half a 10 m cell east and south of the
  // corner at 500000, 4000600, which gives 500005 and 4000595.
  store.get_x_and_y_locations(0, 0, x, y);
  EXPECT_DOUBLE_EQ(x, 500005.0);
  EXPECT_DOUBLE_EQ(y, 4000595.0);
  int zone = 0;
  bool north = false;
  store.get_UTM_information(zone, north);
  EXPECT_EQ(zone, 33);
  EXPECT_TRUE(north);
  double latitude = 0, longitude = 0;
  // An easting of 500000 is the false easting of every UTM zone, so the longitude must come out as
  // the central meridian of zone 33, which is 33 * 6 - 183 = 15 degrees.
  store.get_lat_and_long_locations_from_coordinate(500000.0f, 4000000.0f, latitude, longitude,
                                                   QelCoordinateConverterLLandUTM());
  EXPECT_NEAR(longitude, 15.0, 1e-9);  // the zone's central meridian
  EXPECT_NEAR(latitude, 36.14, 0.01);

  // Southern hemisphere, and no map info at all.
  qeltest::GeoMap south;
  south["ENVI_map_info"] = "{UTM, 1, 1, 500000, 4000600, 10, 10, 33, South, WGS-84, units=Meters}";
  QelRaster southern = qeltest::raster_from_rows({{1, 1}}, 10, -9999, 0, 0, south);
  // The same store is given a new header here and again for the bare raster, so the zone and
  // hemisphere read afterwards must come from the latest header and not from the one before.
  store.create(southern);
  store.get_UTM_information(zone, north);
  EXPECT_EQ(zone, 33);
  EXPECT_FALSE(north);
  QelRaster bare = qeltest::raster_from_rows({{1, 1}});
  store.create(bare);
  store.get_UTM_information(zone, north);
  // Without map info the zone is -9999, and the conversion then gives -9999 for both latitude and
  // longitude. Callers have to test for this value before they use a position.
  EXPECT_EQ(zone, -9999);
  store.get_lat_and_long_locations(0, 0, latitude, longitude, QelCoordinateConverterLLandUTM());
  EXPECT_EQ(latitude, -9999.0);
  EXPECT_EQ(longitude, -9999.0);
}

// Channels are walked in the order of their sources, and a node already taken by an earlier
// channel is not entered again. The tiny network has A from 8, B from 10, D from 15 and C from 12.
// B therefore adds 10 and 17 and stops counting at 23, which A already holds.
TEST(QelChiTools, ChiOnlyAutomatorGivesEachNodeToTheFirstChannelThroughIt)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
  }
  EXPECT_EQ(store.get_NodeSequence(), (std::vector<int>{8, 15, 23, 30, 37, 10, 17, 12, 19, 26, 33, 40}));
  // D (source 15, on A) owns nothing but has its key and its place.
  EXPECT_EQ(store.get_number_of_channels(), 4);
  // Keys are positions in this list: 8 has key 0, 10 key 1, 15 key 2 and 12 key 3. They follow the
  // order of supply, not the node numbers.
  EXPECT_EQ(store.get_OrderedSourceNodes(), (std::vector<int>{8, 10, 15, 12}));
  EXPECT_EQ(store.get_OrderedBaselevelNodes(), (std::vector<int>{37, 40}));
  // The index starts again at 0 in each basin: A, B and D are 0, 1 and 2 in the basin of outlet
  // 37, and C is 0 in the basin of outlet 40.
  EXPECT_EQ(store.get_SourceIndexInBasin(), (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(store.get_BasinFirstSourceNodeMap().get(0), 8);
  EXPECT_EQ(store.get_BasinFirstSourceNodeMap().get(1), 12);
  EXPECT_EQ(store.get_SourceNodeKeyMap().get(15), 2);
  // Both lists run parallel to the node sequence: five nodes of A, two of B, five of C. Source key
  // 2 is absent because D owns no node.
  const std::vector<int> expected_source_key = {0, 0, 0, 0, 0, 1, 1, 3, 3, 3, 3, 3};
  const std::vector<int> expected_basin_key = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  for (std::size_t i = 0; i < store.get_NodeSequence().size(); ++i)
  {
    const int node = store.get_NodeSequence()[i];
    EXPECT_EQ(store.get_SourceKeysMap().get(node, -1), expected_source_key[i]) << node;
    EXPECT_EQ(store.get_BaselevelKeysMap().get(node, -1), expected_basin_key[i]) << node;
    // The stored values are compared exactly, without a tolerance, since the store is expected to
    // take them from the rasters unchanged.
    EXPECT_EQ(store.get_ChiMap().get(node), tiny.raster_at(tiny.chi, node)) << node;
    EXPECT_EQ(store.get_ElevationMap().get(node), tiny.raster_at(tiny.dem, node)) << node;
    EXPECT_EQ(store.get_FlowDistanceMap().get(node), tiny.raster_at(tiny.flow_distance, node)) << node;
    EXPECT_EQ(store.get_DrainageAreaMap().get(node), tiny.raster_at(tiny.drainage_area, node)) << node;
  }
  // The per-node maps hold exactly the nodes of the sequence; nothing fitted.
  EXPECT_EQ(ordered_keys(store.get_ChiMap()), (std::vector<int>{8, 10, 12, 15, 17, 19, 23, 26, 30, 33, 37, 40}));
  EXPECT_TRUE(store.get_MChiMap().empty());
}

TEST(QelChiTools, SourceLookupsAndBasinRuns)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
  }
  EXPECT_EQ(store.get_source_from_source_key(3), 12);
  // The result is a position in the node sequence, not a node number. A fills positions 0 to 4, so
  // B starts at 5, and B's two nodes put C at 7.
  EXPECT_EQ(store.get_starting_node_of_source(0), 0);
  EXPECT_EQ(store.get_starting_node_of_source(1), 5);
  EXPECT_EQ(store.get_starting_node_of_source(3), 7);
  // The ending node of a tributary is the junction node on the receiving channel. Node 23 carries
  // A's key 0, so a run of nodes with key 1 does not contain B's ending node.
  EXPECT_EQ(store.get_ending_node_of_source(tiny.flow, 1), 23);  // B drains into A at 23
  EXPECT_EQ(store.get_ending_node_of_source(tiny.flow, 0), 37);  // A ends at its base level
  EXPECT_EQ(store.get_outlet_node_from_basin_key_map(), (std::map<int, int>{{0, 37}, {1, 40}}));
  EXPECT_EQ(store.get_basin_key_from_outlet_node(40), 1);
  // An outlet node that belongs to no basin gives -9999 and does not end the program, unlike an
  // unknown source key further down.
  EXPECT_EQ(store.get_basin_key_from_outlet_node(0), -9999);

  std::vector<int> counts, starts;
  // Counts are sources per basin, and starts are positions in the ordered source list: three
  // sources in basin 0 put the first source of basin 1 at position 3.
  store.baselevel_and_source_splitter(counts, starts);
  EXPECT_EQ(counts, (std::vector<int>{3, 1}));
  EXPECT_EQ(starts, (std::vector<int>{0, 3}));

  // Both end nodes are part of the extent.
  EXPECT_EQ(store.get_vecnode_river_from_extent(15, 30, store.get_NodeSequence()), (std::vector<int>{15, 23, 30}));
  // When both ends are the same node, each occurrence of 23 is returned and the 2 between them is
  // left out.
  EXPECT_EQ(store.get_vecnode_river_from_extent(23, 23, {1, 23, 2, 23}), (std::vector<int>{23, 23}));
  EXPECT_TRUE(store.get_vecnode_river_from_extent(99, 23, {1, 23}).empty());

  // An unknown source key ends the process with status 1, so the call is made in a child process
  // and the tests after it can still run.
  const qeltest::CommandResult unknown = run_in_child([&] { store.get_starting_node_of_source(9); });
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.standard_output,
            "QelChiTools::get_starting_node_of_source \nFATAL ERROR: This source is not in the channel network. "
            "Source is: 9\n");
}

// The pre-automator repeats the shared lower reaches for every channel: 5 nodes for A, 5 for B, 4
// for D and 5 for C make 19 entries. The sequence then holds duplicates, while a map keeps one
// value per node.
TEST(QelChiTools, PreAutomatorKeepsASharedNodeOncePerChannel)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  {
    QelRecordedReport quiet;
    tiny.fill_pre(store);
  }
  EXPECT_EQ(store.get_NodeSequence(), (std::vector<int>{8, 15, 23, 30, 37, 10, 17, 23, 30, 37, 15, 23, 30, 37, 12,
                                                        19, 26, 33, 40}));
  // A, B and D pass through 23 with keys 0, 1 and 2, and each overwrites the one before. This is
  // the reverse of the chi-only automator, where the first channel keeps the node.
  EXPECT_EQ(store.get_SourceKeysMap().get(23), 2);  // the last channel through it
  EXPECT_EQ(store.get_SourceKeysMap().get(8), 0);
  EXPECT_TRUE(store.get_ChiMap().empty());
}

TEST(QelChiTools, RudimentaryAutomatorRegressesAMovingWindowAndSetsKeys)
{
  TinyNetwork tiny;
  {
    QelChiTools store(tiny.flow);
    {
      QelRecordedReport report;
      // An even window has no centre node to take the fitted value, so 2 is raised to 3, with one
      // warning for the whole run and not one per channel.
      tiny.fill_rudimentary(store, 2);
      EXPECT_EQ(report.count(QelReportChannel::Warning, "Hello user. You need an odd number of regression nodes.\n"
                                                        " Changing your regression nodes to 3\n"),
                1u)
          << report.text();
    }
    // Window 12 19 26 on C: only its centre 19 gets a value before the
    // window's lower end reaches the outlet.
    const std::vector<int>& nodes = store.get_NodeSequence();
    ASSERT_NE(std::find(nodes.begin(), nodes.end(), 19), nodes.end());
    EXPECT_EQ(std::find(nodes.begin(), nodes.end(), 26), nodes.end());
    std::vector<double> x, y;
    for (int node : {12, 19, 26})
    {
      x.push_back(tiny.raster_at(tiny.chi, node));
      y.push_back(tiny.raster_at(tiny.dem, node));
    }
    // The expected fit is worked out here by ordinary least squares, independently of the store:
    // the gradient is sxy / sxx and the intercept is my - gradient * mx. With elevations 7, 6 and
    // 5 m the mean is 6, so sxy reduces to the chi of node 12 less that of node 26.
    const double mx = (x[0] + x[1] + x[2]) / 3, my = (y[0] + y[1] + y[2]) / 3;
    double sxy = 0, sxx = 0;
    for (int i = 0; i < 3; ++i)
    {
      sxy += (x[i] - mx) * (y[i] - my);
      sxx += (x[i] - mx) * (x[i] - mx);
    }
    // The tolerance on the gradient is relative, one part in a thousand, while that on the
    // intercept is absolute, in metres of elevation.
    EXPECT_NEAR(store.get_MChiMap().get(19), sxy / sxx, 1e-3 * std::fabs(sxy / sxx));
    EXPECT_NEAR(store.get_BChiMap().get(19), my - sxy / sxx * mx, 1e-3);
    // Keys as the chi-only automator sets them.
    EXPECT_EQ(store.get_SourceKeysMap().get(19, -1), 3);
    EXPECT_EQ(store.get_BaselevelKeysMap().get(19, -1), 1);
    EXPECT_EQ(store.get_OrderedSourceNodes(), (std::vector<int>{8, 10, 15, 12}));
  }
  {
    // One regression node: a window of one node has no gradient, so nodata.
    QelChiTools store(tiny.flow);
    // With a single node sxx is 0 and the gradient would be 0 / 0. The store records -9999 for
    // both gradient and intercept, and does so at each node checked, since a window of one node
    // fits anywhere.
    tiny.fill_rudimentary(store, 1);
    for (int node : {12, 19, 26})
    {
      EXPECT_EQ(store.get_MChiMap().get(node, 0), -9999.0f) << node;
      EXPECT_EQ(store.get_BChiMap().get(node, 0), -9999.0f) << node;
    }
  }
  {
    // A window longer than every channel (the tiny grid holds 49 cells) is
    // held to the channel: the int range gives what 101 nodes give.
    QelChiTools longest(tiny.flow), long_enough(tiny.flow);
    {
      QelRecordedReport quiet;
      // This is the largest int and it is odd, so it needs no raising. Adding it to any position
      // above 0 would overflow, which is why the window has to be cut to the channel length before
      // it is used in index arithmetic.
      tiny.fill_rudimentary(longest, 2147483647);
      tiny.fill_rudimentary(long_enough, 101);
    }
    // Two empty sequences would also compare equal, so this check is needed to give the comparison
    // below a meaning.
    EXPECT_FALSE(longest.get_NodeSequence().empty());
    EXPECT_EQ(longest.get_NodeSequence(), long_enough.get_NodeSequence());
    for (int node : long_enough.get_NodeSequence())
    {
      EXPECT_EQ(longest.get_MChiMap().get(node, 0), long_enough.get_MChiMap().get(node, 0)) << node;
      EXPECT_EQ(longest.get_BChiMap().get(node, 0), long_enough.get_BChiMap().get(node, 0)) << node;
    }
  }
}

// Updates recalculate chi in place for the nodes already stored, so an automator has to run first.
// The steps below depend on each other: 0.5 matches the fixture's chi, 0.3 moves every basin away
// from it, and the last update brings back basin 1 alone.
TEST(QelChiTools, ChiUpdates)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  {
    QelRecordedReport report;
    // On an empty store the update gives one warning and returns, and no node is added to the chi
    // map.
    store.update_chi_data_map(tiny.flow, 1.0f, 0.5f);
    ASSERT_EQ(report.messages().size(), 1u) << report.text();
    EXPECT_EQ(report.warnings()[0].Text, "Trying to update chi but you have not run the automator yet to\n"
                                         "organise the sources and channels. QelChiTools::update_chi_data_map\n");
  }
  EXPECT_TRUE(store.get_ChiMap().empty());

  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
  }
  // This has to be a copy. A reference would follow the updates and every later comparison would
  // hold trivially.
  const QelNodeMap<float> before = store.get_ChiMap();
  {
    QelRecordedReport report;
    store.update_chi_data_map(tiny.flow, 1.0f, 0.5f);
    ASSERT_EQ(report.warnings().size(), 1u) << report.text();
    // Searching backwards from position 0 can match at the very start alone, so this tests how the
    // warning begins and leaves the rest of its text free.
    EXPECT_EQ(report.warnings()[0].Text.rfind("WARNING: update_chi_data_map\n", 0), 0u) << report.text();
  }
  for (const auto& entry : before)
    EXPECT_EQ(store.get_ChiMap().get(entry.first), entry.second);

  // Another concavity changes chi everywhere above the outlets.
  store.update_chi_data_map(tiny.flow, 1.0f, 0.3f);
  EXPECT_NE(store.get_ChiMap().get(8), before.get(8));
  // Chi is summed upstream from the outlet, where it is 0 whatever the concavity.
  EXPECT_EQ(store.get_ChiMap().get(37), 0.0f);

  const std::map<int, int> outlets = store.get_outlet_node_from_basin_key_map();
  // Basin key 1 is the basin of outlet 40, which holds channel C. Its source 12 returns to the
  // value for 0.5, while node 8 in basin 0 keeps the value for 0.3.
  store.update_chi_data_map_for_single_basin(tiny.flow, 1.0f, 0.5f, 0, 1, outlets);
  EXPECT_EQ(store.get_ChiMap().get(12), before.get(12));
  EXPECT_NE(store.get_ChiMap().get(8), before.get(8));

  // The outlets map has keys 0 and 1, so key 5 ends the process with status 1 instead of leaving
  // chi as it was.
  const qeltest::CommandResult missing =
      run_in_child([&] { store.update_chi_data_map_for_single_basin(tiny.flow, 1.0f, 0.5f, 0, 5, outlets); });
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.standard_output, "Fatal error: you have selected a basin key (5 that is not amongst the basins.\n");
}

// The three lists are read in parallel, one entry per source. Here the outlets are one short, and
// the run ends before any channel is walked with a missing outlet.
TEST(QelChiTools, AutomatorListsMustMatch)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  const qeltest::CommandResult result = run_in_child([&] {
    store.chi_map_automator_chi_only(tiny.flow, {8, 10}, {37}, {37, 37}, tiny.dem, tiny.flow_distance,
                                     tiny.drainage_area, tiny.chi);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "FATAL ERROR: the chi-map automator needs an outlet node and a baselevel node for "
                                    "every source node; there are 2 sources, 1 outlets and 2 baselevel nodes.\n");
}

// The counter goes through the node sequence once and carries its number across channel
// boundaries. Since m_chi is the same everywhere in this store, the length limit alone opens new
// segments.
TEST(QelChiTools, SegmentNumbersFollowMChiAndFlowDistance)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
  }
  // Flow distances along the sequence: 44.1 34.1 20 10 0 | 44.1 34.1 | 40 30 20 10 0.
  struct Case
  {
      // Read as metres of flow distance in the first table of cases and as a number of nodes in
      // the second.
      float maximum_length;
      std::vector<int> numbers;
  };
  const std::vector<Case> cases = {
      {1000.0f, std::vector<int>(12, 0)},
      {15.0f, {0, 0, 1, 1, 2, 3, 3, 3, 3, 4, 4, 5}},
      {0.0f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  for (const Case& c : cases)
  {
    // The same store is numbered again for each case, so a new count has to replace the old
    // numbers and start afresh.
    store.segment_counter(tiny.flow, c.maximum_length);
    std::vector<int> numbers;
    for (int node : store.get_NodeSequence())
      numbers.push_back(store.get_SegmentNumberMap().get(node, -1));
    EXPECT_EQ(numbers, c.numbers) << "maximum length " << c.maximum_length;
  }
  // Counted in nodes of the sequence: a new segment every n nodes, across
  // channel boundaries too, as m_chi (all 0 here) never changes.
  const std::vector<Case> node_cases = {
      {100.0f, std::vector<int>(12, 0)},
      {5.0f, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2}},
      {1.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const Case& c : node_cases)
  {
    store.segment_counter(tiny.flow, c.maximum_length, QelChiTools::SegmentLengthMeasure::Nodes);
    std::vector<int> numbers;
    for (int node : store.get_NodeSequence())
      numbers.push_back(store.get_SegmentNumberMap().get(node, -1));
    EXPECT_EQ(numbers, c.numbers) << "most nodes " << c.maximum_length;
  }
  // Reading m_chi added every node with 0.
  EXPECT_EQ(store.get_MChiMap().size(), 12u);
  EXPECT_EQ(store.get_MChiMap().get(8, -1), 0.0f);

  {
    QelRecordedReport report;
    QelChiTools fresh(tiny.flow);
    fresh.segment_counter(tiny.flow, 10);
    EXPECT_TRUE(fresh.get_SegmentNumberMap().empty());
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "Cannot calculate segments since you have not calculated channel properties yet.\n");
    // The full text equals the warnings, so no message went to another channel.
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }

  // The call ends the process whatever its arguments, hence the child process.
  const qeltest::CommandResult withdrawn = run_in_child([&] { store.segment_counter_knickpoint(tiny.flow, 1, 1); });
  EXPECT_EQ(withdrawn.exit_status, 1);
  EXPECT_EQ(withdrawn.standard_output, "Deprecated function, do not use it anymore. I am keeping it for a time just to "
                                       "check if someone still need it\n");
}

TEST(QelChiTools, SegmentRasterHoldsMinus9999OffTheChannelsWhateverTheNodata)
{
  // The nodata value is set to something other than -9999 so that the two can be told apart in the
  // raster.
  TinyNetwork tiny(-32768);
  QelChiTools store(tiny.flow);
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
  }
  const QelIndexRaster segments = store.segment_mapping(tiny.flow, 15.0f);
  EXPECT_EQ(segments.get_NoDataValue(), -32768);
  int channel_cells = 0;
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 7; ++col)
    {
      // Row times 7 plus column gives the node number because every cell of this grid holds data.
      // A nodata cell would shift the numbering.
      const int node = row * 7 + col;
      if (store.get_SegmentNumberMap().contains(node))
      {
        ++channel_cells;
        EXPECT_EQ(segments.get_data_element(row, col), store.get_SegmentNumberMap().get(node));
      }
      else
        EXPECT_EQ(segments.get_data_element(row, col), -9999);
    }
  // Without this count the test would also pass if no cell were found on a channel.
  EXPECT_EQ(channel_cells, 12);
}

// On a landscape whose channel nodes span many words of the store's key set:
// every map holds at each node of the sequence the value the rasters give
// there, the keys of the first channel that walks through it (found here by
// walking the receivers), and the position lookups agree with a search of
// the sequence; a chi update for another concavity gives the raster of that
// concavity.
TEST(QelChiTools, ChannelMapsHoldTheRasterValuesAndKeysOfEveryNode)
{
  chitest::RoutedLandscape routed(60, 50);
  QelChiTools store(routed.flow);
  {
    QelRecordedReport quiet;
    routed.fill_chi_only(store, 0.45f);
  }
  const QelRaster chi = routed.chi(0.45f);
  auto at = [&routed](const QelRaster& raster, int node) {
    return raster.get_data_element(routed.flow.get_NodeRow()[node], routed.flow.get_NodeCol()[node]);
  };

  // Ownership by walking: the first channel (in supply order) through a node.
  std::map<int, int> owner;
  std::vector<int> expected_sequence;
  for (std::size_t k = 0; k < routed.sources.size(); ++k)
  {
    int node = routed.sources[k];
    while (true)
    {
      // The insertion succeeds for the first channel to reach a node and fails for later ones, so
      // the owner is never overwritten and each node enters the sequence once.
      if (owner.emplace(node, static_cast<int>(k)).second)
        expected_sequence.push_back(node);
      int receiver = node;
      routed.flow.retrieve_receiver_information(node, receiver);
      // The test comes after the node is recorded, so the outlet belongs to the channel. A node
      // that is its own receiver is a base level, and without that condition the walk would never
      // end.
      if (node == routed.outlets[k] || receiver == node)
        break;
      node = receiver;
    }
  }
  const std::vector<int>& sequence = store.get_NodeSequence();
  // This must stop the test on failure, because the lookups of the owner below would insert key 0
  // for a node that was never walked.
  ASSERT_EQ(sequence, expected_sequence);
  ASSERT_GT(sequence.size(), 200u);
  // The spread of node numbers is what makes the key set use many words; a small or compact
  // network would not reach that case.
  ASSERT_GT(*std::max_element(sequence.begin(), sequence.end()) - *std::min_element(sequence.begin(), sequence.end()),
            2000);

  const std::vector<int> basin_of_key = [&] {
    std::vector<int> basins;
    std::map<int, int> key_of_baselevel;
    for (int baselevel : routed.baselevels)
    {
      // The size is taken before the insertion, so a new base level gets the next free key, and a
      // repeated one keeps its first. Base levels 37, 37, 40 would give 0, 0, 1.
      key_of_baselevel.emplace(baselevel, static_cast<int>(key_of_baselevel.size()));
      basins.push_back(key_of_baselevel[baselevel]);
    }
    return basins;
  }();
  for (int node : sequence)
  {
    ASSERT_EQ(store.get_ChiMap().get(node, -1), at(chi, node)) << node;
    ASSERT_EQ(store.get_ElevationMap().get(node, -1), at(routed.landscape.dem, node)) << node;
    ASSERT_EQ(store.get_FlowDistanceMap().get(node, -1), at(routed.flow_distance, node)) << node;
    ASSERT_EQ(store.get_DrainageAreaMap().get(node, -1), at(routed.drainage_area, node)) << node;
    ASSERT_EQ(store.get_SourceKeysMap().get(node, -1), owner[node]) << node;
    ASSERT_EQ(store.get_BaselevelKeysMap().get(node, -1), basin_of_key[static_cast<std::size_t>(owner[node])])
        << node;
  }
  // Nothing else: the maps hold exactly the nodes of the sequence, ascending.
  std::vector<int> ascending = sequence;
  std::sort(ascending.begin(), ascending.end());
  EXPECT_EQ(ordered_keys(store.get_ChiMap()), ascending);
  EXPECT_EQ(ordered_keys(store.get_BaselevelKeysMap()), ascending);
  for (int node = 0; node < routed.flow.get_NDataNodes(); ++node)
  {
    if (!owner.count(node))
    {
      ASSERT_FALSE(store.get_ElevationMap().contains(node)) << node;
    }
  }

  for (std::size_t k = 0; k < routed.sources.size(); ++k)
  {
    const auto first = std::find(sequence.begin(), sequence.end(), routed.sources[k]);
    // A source that lies on an earlier channel has no place of its own in the sequence, and its
    // lookup gives -9999. Callers must check for this before using the result as an index.
    const int position = owner[routed.sources[k]] == static_cast<int>(k)
                             ? static_cast<int>(first - sequence.begin())
                             : -9999;
    EXPECT_EQ(store.get_starting_node_of_source(static_cast<int>(k)), position) << k;
  }

  // The table columns by position are the same values.
  const std::map<std::string, std::vector<float>> columns = store.get_float_vecdata_for_m_chi(routed.flow);
  for (std::size_t i = 0; i < sequence.size(); ++i)
  {
    ASSERT_EQ(columns.at("chi")[i], at(chi, sequence[i])) << i;
    ASSERT_EQ(columns.at("elevation")[i], at(routed.landscape.dem, sequence[i])) << i;
  }

  const QelRaster other_chi = routed.chi(0.3f);
  {
    QelRecordedReport quiet;
    store.update_chi_data_map(routed.flow, 1.0f, 0.3f);
  }
  for (int node : sequence)
    ASSERT_NEAR(store.get_ChiMap().get(node), at(other_chi, node), 1e-4f * (1.0f + at(other_chi, node))) << node;
}
