// The chi data tables and the slope-area tables: headers as read back by
// other programs, one row per store node, coordinates that convert back to
// the cell centres, the empty-store refusals.
#include "ChiTestLandscape.hpp"
#include "ChiTinyNetwork.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using chitest::TinyNetwork;
using qeltest::fields_of;
using qeltest::file_lines;
using qeltest::ScratchDir;

namespace
{
// The UTM position (zone 33) of a latitude and longitude read from a table.
void utm_of(const std::string& latitude, const std::string& longitude, double& easting, double& northing)
{
  QelCoordinateConverterLLandUTM converter;
  converter.LLtoUTM_ForceZone(22, std::stod(latitude), std::stod(longitude), northing, easting, 33);
}
}  // namespace

TEST(QelChiToolsTables, ChiDataMapHasOneRowPerNodeAtItsCellCentre)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  ScratchDir dir;
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
    store.print_chi_data_map_to_csv(tiny.flow, dir.file("p_chi_data_map.csv"));
  }
  const std::vector<std::string> lines = file_lines(dir.file("p_chi_data_map.csv"));
  ASSERT_EQ(lines.size(), 1 + store.get_NodeSequence().size());
  EXPECT_EQ(lines[0], "latitude,longitude,chi,elevation,flow_distance,drainage_area,source_key,basin_key");
  for (std::size_t i = 0; i < store.get_NodeSequence().size(); ++i)
  {
    const int node = store.get_NodeSequence()[i];
    const std::vector<std::string> fields = fields_of(lines[i + 1]);
    ASSERT_EQ(fields.size(), 8u);
    double easting = 0, northing = 0, x = 0, y = 0;
    utm_of(fields[0], fields[1], easting, northing);
    store.get_x_and_y_locations(tiny.flow.get_NodeRow()[node], tiny.flow.get_NodeCol()[node], x, y);
    EXPECT_NEAR(easting, x, 0.05) << lines[i + 1];
    EXPECT_NEAR(northing, y, 0.05) << lines[i + 1];
    EXPECT_NEAR(std::stof(fields[2]), store.get_ChiMap().get(node), 1e-4 * (1 + store.get_ChiMap().get(node)));
    EXPECT_EQ(std::stof(fields[3]), store.get_ElevationMap().get(node));
    EXPECT_EQ(std::stoi(fields[6]), store.get_SourceKeysMap().get(node));
    EXPECT_EQ(std::stoi(fields[7]), store.get_BaselevelKeysMap().get(node));
  }
}

TEST(QelChiToolsTables, SegmentedTableCarriesTheOptionalColumnsOnlyWhenEveryNodeHasThem)
{
  TinyNetwork tiny;
  ScratchDir dir;
  const std::string base = "node,row,col,latitude,longitude,chi,elevation,flow_distance,drainage_area,m_chi,b_chi,"
                           "source_key,basin_key";
  {
    // After the chi-only automator and segment numbering: the segment
    // number column, m_chi and b_chi 0.
    QelChiTools store(tiny.flow);
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
    store.segment_counter(tiny.flow, 15.0f);
    store.print_data_maps_to_file_full(tiny.flow, dir.file("a_MChiSegmented.csv"));
    const std::vector<std::string> lines = file_lines(dir.file("a_MChiSegmented.csv"));
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], base + ",segment_number");
    const std::vector<std::string> first = fields_of(lines[1]);
    ASSERT_EQ(first.size(), 14u);
    EXPECT_EQ(first[0], "8");
    EXPECT_EQ(first[1], "1");
    EXPECT_EQ(first[2], "1");
    EXPECT_EQ(first[9], "0");
    EXPECT_EQ(first[10], "0");
    EXPECT_EQ(first[13], "0");
    EXPECT_EQ(quiet.count(QelReportChannel::Notice, "I added the segment number in the csv file\n"), 1u) << quiet.text();
  }
  {
    // An empty store: both optional columns (0 entries each), the message,
    // no rows.
    QelChiTools store(tiny.flow);
    QelRecordedReport report;
    store.print_data_maps_to_file_full(tiny.flow, dir.file("b_MChiSegmented.csv"));
    EXPECT_EQ(report.text(), "I added the segment number in the csv file\n"
                             "Cannot print since you have not calculated channel properties yet.\n");
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "Cannot print since you have not calculated channel properties yet.\n");
    EXPECT_EQ(file_lines(dir.file("b_MChiSegmented.csv")),
              std::vector<std::string>{base + ",segmented_elevation,segment_number"});
  }
}

TEST(QelChiToolsTables, SegmentedTableAfterSegmentFittingHasBothColumns)
{
  chitest::RoutedLandscape routed(32, 28);
  QelChiTools store(routed.flow);
  ScratchDir dir;
  {
    QelRecordedReport quiet;
    routed.fill_segments(store, 0.45f);
    store.segment_counter(routed.flow, 100000.0f);
    store.print_data_maps_to_file_full(routed.flow, dir.file("p_MChiSegmented.csv"));
  }
  const std::vector<std::string> lines = file_lines(dir.file("p_MChiSegmented.csv"));
  ASSERT_EQ(lines.size(), 1 + store.get_NodeSequence().size());
  EXPECT_EQ(lines[0], "node,row,col,latitude,longitude,chi,elevation,flow_distance,drainage_area,m_chi,b_chi,"
                      "source_key,basin_key,segmented_elevation,segment_number");
  for (std::size_t i = 1; i < lines.size(); ++i)
  {
    const std::vector<std::string> fields = fields_of(lines[i]);
    ASSERT_EQ(fields.size(), 15u);
    const int node = std::stoi(fields[0]);
    EXPECT_EQ(node, store.get_NodeSequence()[i - 1]);
    EXPECT_EQ(std::stoi(fields[1]), routed.flow.get_NodeRow()[node]);
    EXPECT_EQ(std::stoi(fields[2]), routed.flow.get_NodeCol()[node]);
    double easting = 0, northing = 0, x = 0, y = 0;
    utm_of(fields[3], fields[4], easting, northing);
    store.get_x_and_y_locations(routed.flow.get_NodeRow()[node], routed.flow.get_NodeCol()[node], x, y);
    EXPECT_NEAR(easting, x, 0.05);
    EXPECT_NEAR(northing, y, 0.05);
    EXPECT_NEAR(std::stof(fields[9]), chitest::SteadyMChi, 0.02 * chitest::SteadyMChi);
  }
}

TEST(QelChiToolsTables, KeyAndChiRasterTables)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  ScratchDir dir;
  QelJunctionNetwork network(std::vector<int>{8, 10, 12}, tiny.flow);
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
    store.print_source_keys(tiny.flow, dir.file("p_SourceKeys.csv"));
    store.print_baselevel_keys(tiny.flow, network, dir.file("p_BaselevelKeys.csv"));
    store.chi_map_to_csv(tiny.flow, dir.file("p_chi_coord.csv"), tiny.chi);
  }
  // Rows by source node, not by key.
  const std::vector<std::string> sources = file_lines(dir.file("p_SourceKeys.csv"));
  ASSERT_EQ(sources.size(), 5u);
  EXPECT_EQ(sources[0], "latitude,longitude,source_node,source_key");
  const std::vector<std::pair<int, int>> expected = {{8, 0}, {10, 1}, {12, 3}, {15, 2}};
  for (std::size_t i = 0; i < expected.size(); ++i)
  {
    const std::vector<std::string> fields = fields_of(sources[i + 1]);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(std::stoi(fields[2]), expected[i].first);
    EXPECT_EQ(std::stoi(fields[3]), expected[i].second);
  }
  const std::vector<std::string> baselevels = file_lines(dir.file("p_BaselevelKeys.csv"));
  ASSERT_EQ(baselevels.size(), 3u);
  EXPECT_EQ(baselevels[0], "latitude,longitude,baselevel_node,baselevel_junction,baselevel_key");
  EXPECT_EQ(fields_of(baselevels[1])[2], "37");
  EXPECT_EQ(std::stoi(fields_of(baselevels[1])[3]), network.get_Junction_of_Node(37, tiny.flow));
  EXPECT_EQ(fields_of(baselevels[2])[4], "1");

  // Every cell of the chi raster holds data: one row each, row by row.
  const std::vector<std::string> chi = file_lines(dir.file("p_chi_coord.csv"));
  ASSERT_EQ(chi.size(), 1u + 42u);
  EXPECT_EQ(chi[0], "latitude,longitude,chi");
}

TEST(QelChiToolsTables, JunctionTableMarksNodesOffTheNetworkAsNodata)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  ScratchDir dir;
  // A network of channel C alone: the nodes of A and B lie on no link.
  QelJunctionNetwork network(std::vector<int>{12}, tiny.flow);
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
    store.print_chi_data_map_to_csv_with_junction_information(tiny.flow, network, dir.file("p_chi_data_map.csv"));
  }
  const std::vector<std::string> lines = file_lines(dir.file("p_chi_data_map.csv"));
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "latitude,longitude,NI,receiver_NI,chi,elevation,flow_distance,drainage_area,source_key,"
                      "basin_key,stream_order,receiver_junction,upstream_junction");
  for (std::size_t i = 1; i < lines.size(); ++i)
  {
    const std::vector<std::string> fields = fields_of(lines[i]);
    ASSERT_EQ(fields.size(), 13u);
    const int node = std::stoi(fields[2]);
    int receiver = 0;
    tiny.flow.retrieve_receiver_information(node, receiver);
    EXPECT_EQ(std::stoi(fields[3]), receiver);
    const bool on_network = node == 12 || node == 19 || node == 26 || node == 33 || node == 40;
    if (on_network)
      EXPECT_EQ(fields[10], "1") << lines[i];
    else
    {
      EXPECT_EQ(fields[10], "-9999") << lines[i];
      EXPECT_EQ(fields[11], "-9999") << lines[i];
    }
  }
}

TEST(QelChiToolsTables, SlopeAreaTablesWithAndWithoutPoints)
{
  chitest::RoutedLandscape routed(32, 28);
  QelChiTools store(routed.flow);
  ScratchDir dir;
  std::vector<int> midpoints;
  std::vector<float> slopes;
  {
    QelRecordedReport quiet;
    routed.fill_chi_only(store, 0.45f);
    store.get_slope_area_data(routed.flow, 1.0f, midpoints, slopes);
    store.print_slope_area_data_to_csv(routed.flow, midpoints, slopes, dir.file("p_SAvertical.csv"));
    store.bin_slope_area_data(routed.flow, midpoints, slopes, 0.1f, dir.file("p_SAbinned.csv"));
    store.segment_binned_slope_area_data(routed.flow, midpoints, slopes, 0.1f, 3, dir.file("p_SAsegmented.csv"));
  }
  ASSERT_FALSE(midpoints.empty());
  const std::vector<std::string> vertical = file_lines(dir.file("p_SAvertical.csv"));
  EXPECT_EQ(vertical.size(), 1 + midpoints.size());
  EXPECT_EQ(vertical[0], "latitude,longitude,chi,elevation,flow_distance,drainage_area,slope,source_key,basin_key");
  const std::vector<std::string> binned = file_lines(dir.file("p_SAbinned.csv"));
  ASSERT_GE(binned.size(), 2u);
  EXPECT_EQ(binned[0], "basin_key,source_key,midpoints_log_A,mean_log_A,median_log_A,logA_stdErr,logA_MAD,mean_log_S,"
                       "median_log_S,logS_FirstQuartile,logS_ThirdQuartile,logS_stdDev,n_observations");
  // Rows by source key, then by bin; the counts add up to the points.
  int previous_key = -1, observations = 0;
  float previous_midpoint = -1e9f;
  for (std::size_t i = 1; i < binned.size(); ++i)
  {
    const std::vector<std::string> fields = fields_of(binned[i]);
    ASSERT_EQ(fields.size(), 13u);
    const int key = std::stoi(fields[1]);
    const float midpoint = std::stof(fields[2]);
    EXPECT_GE(key, previous_key);
    if (key == previous_key)
    {
      EXPECT_GT(midpoint, previous_midpoint);
    }
    previous_key = key;
    previous_midpoint = midpoint;
    observations += std::stoi(fields[12]);
  }
  EXPECT_EQ(observations, static_cast<int>(midpoints.size()));
  const std::vector<std::string> segmented = file_lines(dir.file("p_SAsegmented.csv"));
  ASSERT_GE(segmented.size(), 2u);
  EXPECT_EQ(segmented[0], "basin_key,median_log_A,median_log_S,logS_FirstQuartile,logS_ThirdQuartile,segment_number,"
                          "segmented_log_S,segment_slope,segment_intercept,segement_R2,segment_Durbin_Watson");

  // No points: the four tables keep their headers and both lines are printed.
  std::vector<int> no_midpoints;
  std::vector<float> no_slopes;
  {
    QelRecordedReport report;
    store.print_slope_area_data_to_csv(routed.flow, no_midpoints, no_slopes, dir.file("e_SAvertical.csv"));
    store.bin_slope_area_data(routed.flow, no_midpoints, no_slopes, 0.1f, dir.file("e_SAbinned.csv"));
    store.bootstrap_slope_area_data(routed.flow, no_midpoints, no_slopes, 10, 0.5f, dir.file("e_SABootstrap.csv"));
    store.segment_binned_slope_area_data(routed.flow, no_midpoints, no_slopes, 0.1f, 3, dir.file("e_SAsegmented.csv"));
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "Trying to print SA data but there doesn't seem to be any.\n"
                                                      "Have you run the automator and gathered the sources yet?\n"))
        << report.text();
  }
  for (const char* name : {"e_SAvertical.csv", "e_SAbinned.csv", "e_SAsegmented.csv"})
    EXPECT_EQ(qeltest::line_count(dir.file(name)), 1u) << name;
}

TEST(QelChiToolsTables, ChannelWithLessFallThanTheIntervalGivesNoSlopeAreaPoint)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  std::vector<int> midpoints{99};
  std::vector<float> slopes{1.0f};
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
    // The channels fall 4 m at most.
    store.get_slope_area_data(tiny.flow, 5.0f, midpoints, slopes);
  }
  EXPECT_TRUE(midpoints.empty());
  EXPECT_TRUE(slopes.empty());
  {
    // A 1 m interval on C (7 6 5 4 3 m): each upper node pairs with the
    // node below it, whose elevation is also the half level's first node.
    QelRecordedReport quiet;
    store.get_slope_area_data(tiny.flow, 1.0f, midpoints, slopes);
  }
  std::vector<int> c_midpoints;
  for (std::size_t i = 0; i < midpoints.size(); ++i)
    if (store.get_SourceKeysMap().get(midpoints[i]) == 3)
    {
      c_midpoints.push_back(midpoints[i]);
      EXPECT_FLOAT_EQ(slopes[i], 0.1f);
    }
  // The last reach ends at the channel's last node: the channel is done.
  EXPECT_EQ(c_midpoints, (std::vector<int>{19, 26, 33, 40}));
}

// The segment-fitting automator's table on a landscape with a knickpoint and
// half a metre of noise, with ran3 seeded negative first, against the table
// this system wrote before its fitting was made faster: the fits, their
// random thinnings and their order must not have changed.
TEST(QelChiToolsTables, SegmentFittingAutomatorReproducesItsStoredTable)
{
  chitest::RoutedLandscape routed(60, 50);
  QelRaster chi = routed.chi(0.45f);
  QelRaster elevation = chitest::profile_elevation(chi, 2.5f, 20.0f, 40.0f, 0.5f);
  QelChiTools store(routed.flow);
  ScratchDir dir;
  {
    QelRecordedReport quiet;
    long seed = -11;
    ran3(&seed);
    store.chi_map_automator(routed.flow, routed.sources, routed.outlets, routed.baselevels, elevation,
                            routed.flow_distance, routed.drainage_area, chi, 80, 20, 2, 10, 10.0f);
    store.segment_counter(routed.flow, 100000.0f);
    store.print_data_maps_to_file_full(routed.flow, dir.file("r_MChiSegmented.csv"));
  }
  const std::vector<std::string> expected = file_lines(qeltest::test_data_path("chi_automator_MChiSegmented.csv"));
  const std::vector<std::string> lines = file_lines(dir.file("r_MChiSegmented.csv"));
  ASSERT_GT(expected.size(), 200u);
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], expected[i]) << "row " << i;
}

TEST(QelChiToolsTables, SlopeAreaMidpointsAndSlopesOfTheTinyNetworkByHand)
{
  // A 2 m interval. Channel A (5 4 3 2 1 m at flow distances 44.14, 34.14,
  // 20, 10 and 0 m; the step from 15 to 23 is diagonal): from 8 the midpoint
  // is 15, the first node 1 m down, and the lower node 23, 2 m down, over
  // 24.14 m; from 15, midpoint 23 and lower node 30, again over 24.14 m; from
  // 23, midpoint 30 and the outlet 37 over 20 m, which ends the channel. B
  // leaves its key before it falls 2 m. D's source 15 lies on A and carries
  // A's key, so D walks A again from 15. C (7 ... 3 m, cardinal steps) falls
  // 2 m over 20 m from each of 12, 19 and 26.
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  std::vector<int> midpoints;
  std::vector<float> slopes;
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
    store.get_slope_area_data(tiny.flow, 2.0f, midpoints, slopes);
  }
  EXPECT_EQ(midpoints, (std::vector<int>{15, 23, 30, 23, 30, 19, 26, 33}));
  const float diagonal_reach = 2.0f / (10.0f + 10.0f * std::sqrt(2.0f));
  const std::vector<float> expected{diagonal_reach, diagonal_reach, 0.1f, diagonal_reach, 0.1f, 0.1f, 0.1f, 0.1f};
  ASSERT_EQ(slopes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(slopes[i], expected[i], 1e-6f) << i;

  // The table writes each point at its midpoint: the first is node 15 (4 m,
  // 34.14 m from the outlet, with the drainage area of its cell).
  ScratchDir dir;
  {
    QelRecordedReport quiet;
    store.print_slope_area_data_to_csv(tiny.flow, midpoints, slopes, dir.file("t_SAvertical.csv"));
  }
  const std::vector<std::string> lines = file_lines(dir.file("t_SAvertical.csv"));
  ASSERT_EQ(lines.size(), 9u);
  const std::vector<std::string> first = fields_of(lines[1]);
  ASSERT_EQ(first.size(), 9u);
  EXPECT_FLOAT_EQ(std::stof(first[3]), 4.0f);
  EXPECT_NEAR(std::stof(first[4]), 20.0f + 10.0f * std::sqrt(2.0f), 1e-3f);
  EXPECT_FLOAT_EQ(std::stof(first[5]), tiny.raster_at(tiny.drainage_area, 15));
  EXPECT_NEAR(std::stof(first[6]), diagonal_reach, 1e-6f);  // 5 significant digits
  EXPECT_EQ(first[7], "0");
  EXPECT_EQ(first[8], "0");

  // The binned table: whatever the bins, per source key the observations add
  // up to the points of that key's midpoints, and the bin means of log10 area
  // and slope, weighted by the counts, to the sums over those points. Key 0
  // (A, and D on A) holds the midpoints 15, 23, 30, 23, 30; key 3 (C) the
  // midpoints 19, 26, 33, every slope 0.1.
  {
    QelRecordedReport quiet;
    store.bin_slope_area_data(tiny.flow, midpoints, slopes, 0.1f, dir.file("t_SAbinned.csv"));
  }
  std::map<int, double> count, log_area, log_slope;
  const std::vector<std::string> binned = file_lines(dir.file("t_SAbinned.csv"));
  for (std::size_t i = 1; i < binned.size(); ++i)
  {
    const std::vector<std::string> f = fields_of(binned[i]);
    ASSERT_EQ(f.size(), 13u);
    const int key = std::stoi(f[1]);
    const double n = std::stod(f[12]);
    count[key] += n;
    log_area[key] += n * std::stod(f[3]);
    log_slope[key] += n * std::stod(f[7]);
    if (key == 3)
    {
      EXPECT_NEAR(std::stod(f[8]), -1.0, 1e-5) << "median log S of C";
    }
  }
  auto log_area_of = [&](int node) { return std::log10(static_cast<double>(tiny.raster_at(tiny.drainage_area, node))); };
  EXPECT_EQ(count, (std::map<int, double>{{0, 5}, {3, 3}}));
  EXPECT_NEAR(log_area[0], log_area_of(15) + 2 * log_area_of(23) + 2 * log_area_of(30), 1e-3);
  EXPECT_NEAR(log_area[3], log_area_of(19) + log_area_of(26) + log_area_of(33), 1e-3);
  EXPECT_NEAR(log_slope[0], 3 * std::log10(static_cast<double>(diagonal_reach)) - 2, 1e-3);
  EXPECT_NEAR(log_slope[3], -3.0, 1e-3);
}

TEST(QelChiToolsTables, SegmentedRowsInMemoryAreTheFileReadBack)
{
  chitest::RoutedLandscape routed(32, 28);
  QelChiTools store(routed.flow);
  ScratchDir dir;
  std::vector<QelChiTools::SegmentedRow> rows;
  {
    QelRecordedReport quiet;
    routed.fill_segments(store, 0.45f);
    store.print_data_maps_to_file_full(routed.flow, dir.file("p_MChiSegmented.csv"));
    store.visit_segmented_rows(routed.flow, [&](const QelChiTools::SegmentedRow& row) { rows.push_back(row); });
  }
  const std::vector<std::string> lines = file_lines(dir.file("p_MChiSegmented.csv"));
  ASSERT_EQ(lines.size(), 1 + rows.size());
  ASSERT_GT(rows.size(), 20u);
  const std::vector<std::string> header = fields_of(lines[0]);
  std::map<std::string, std::size_t> at;
  for (std::size_t k = 0; k < header.size(); ++k)
    at[header[k]] = k;
  bool some_m_chi = false;
  for (std::size_t i = 0; i < rows.size(); ++i)
  {
    const std::vector<std::string> f = fields_of(lines[i + 1]);
    const QelChiTools::SegmentedRow& r = rows[i];
    EXPECT_EQ(r.node, std::stoi(f[at["node"]]));
    EXPECT_EQ(r.latitude, std::stod(f[at["latitude"]]));
    EXPECT_EQ(r.longitude, std::stod(f[at["longitude"]]));
    EXPECT_EQ(r.chi, static_cast<float>(std::stod(f[at["chi"]])));
    EXPECT_EQ(r.elevation, static_cast<float>(std::stod(f[at["elevation"]])));
    EXPECT_EQ(r.flow_distance, static_cast<float>(std::stod(f[at["flow_distance"]])));
    EXPECT_EQ(r.drainage_area, static_cast<float>(std::stod(f[at["drainage_area"]])));
    EXPECT_EQ(r.m_chi, static_cast<float>(std::stod(f[at["m_chi"]])));
    EXPECT_EQ(r.b_chi, static_cast<float>(std::stod(f[at["b_chi"]])));
    EXPECT_EQ(r.source_key, std::stoi(f[at["source_key"]]));
    EXPECT_EQ(r.basin_key, std::stoi(f[at["basin_key"]]));
    some_m_chi = some_m_chi || r.m_chi != 0;
  }
  EXPECT_TRUE(some_m_chi);
}
