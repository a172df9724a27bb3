#include "chi/QelChiNetwork.hpp"
#include "chi/QelChiNetworkInternal.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

using qeltest::lines_of;
using qeltest::ScratchDir;

namespace
{
const QelReportChannel Notice = QelReportChannel::Notice;
const QelReportChannel Warning = QelReportChannel::Warning;
const QelReportChannel Progress = QelReportChannel::Progress;

// ---- Fixtures ----

// One channel of a synthetic channel file: its receiver and join position
// and per node the node index, row, column, flow distance, elevation and area.
struct ChannelRecord
{
  int receiver = 0;
  int node_on_receiver = 0;
  std::vector<int> nodes, rows, cols;
  std::vector<float> distances, elevations, areas;
};

std::string channel_file_text(const std::vector<ChannelRecord>& channels, int nrows = 400, int ncols = 400,
                              float cellsize = 10.0f)
{
  std::ostringstream text;
  text.precision(10);
  text << nrows << "\n" << ncols << "\n0\n0\n" << cellsize << "\n-9999\n";
  for (std::size_t c = 0; c < channels.size(); ++c)
    for (std::size_t i = 0; i < channels[c].nodes.size(); ++i)
      text << c << " " << channels[c].receiver << " " << channels[c].node_on_receiver << " " << channels[c].nodes[i]
           << " " << channels[c].rows[i] << " " << channels[c].cols[i] << " " << channels[c].distances[i] << "  "
           << channels[c].elevations[i] << " " << channels[c].areas[i] << "\n";
  return text.str();
}

QelChiNetwork network_from_records(const std::vector<ChannelRecord>& channels, const ScratchDir& dir,
                                   const std::string& name = "channels.txt")
{
  qeltest::write_file(dir.file(name), channel_file_text(channels));
  return QelChiNetwork(dir.file(name));
}

// A single channel whose drainage area equals A_0 = 1 everywhere, so chi is
// the flow distance: N nodes, chi from (N - 1) * dchi at the source down to
// 0, elevations from `elevation_of_chi` plus uniform noise.
template <typename Elevation>
ChannelRecord straight_chi_channel(int N, float dchi, Elevation elevation_of_chi, float noise = 0.0f,
                                   unsigned seed = 1)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-noise, noise);
  ChannelRecord channel;
  channel.node_on_receiver = N - 1;
  for (int i = 0; i < N; ++i)
  {
    const float chi = static_cast<float>(N - 1 - i) * dchi;
    channel.nodes.push_back(i);
    channel.rows.push_back(i / 300);
    channel.cols.push_back(i % 300);
    channel.distances.push_back(chi);
    channel.elevations.push_back(elevation_of_chi(chi) + (noise > 0 ? uniform(generator) : 0.0f));
    channel.areas.push_back(1.0f);
  }
  return channel;
}

// A mainstem and one tributary whose elevations lie on one straight line in
// chi at m/n = 0.45 (A_0 = 1): chi is integrated by the network itself.
std::vector<ChannelRecord> concave_network(const ScratchDir& dir)
{
  ChannelRecord mainstem, tributary;
  const int n_main = 120, n_trib = 50, junction = 70;
  for (int i = 0; i < n_main; ++i)
  {
    mainstem.nodes.push_back(i);
    mainstem.rows.push_back(i);
    mainstem.cols.push_back(10);
    mainstem.distances.push_back(10.0f * static_cast<float>(n_main - 1 - i));
    mainstem.areas.push_back(1.0e4f * std::pow(1.0f + 0.3f * static_cast<float>(i), 1.8f));
    mainstem.elevations.push_back(0.0f);
  }
  mainstem.node_on_receiver = n_main - 1;
  tributary.node_on_receiver = junction;
  for (int j = 0; j < n_trib; ++j)
  {
    const bool last = j == n_trib - 1;
    tributary.nodes.push_back(last ? junction : 1000 + j);
    tributary.rows.push_back(last ? junction : junction - (n_trib - 1 - j));
    tributary.cols.push_back(last ? 10 : 11 + (n_trib - 1 - j));
    tributary.distances.push_back(mainstem.distances[junction] + 10.0f * static_cast<float>(n_trib - 1 - j));
    tributary.areas.push_back(last ? mainstem.areas[junction] : 5.0e3f * (1.0f + 0.2f * static_cast<float>(j)));
    tributary.elevations.push_back(0.0f);
  }
  std::vector<ChannelRecord> channels{mainstem, tributary};
  QelChiNetwork placeholder = network_from_records(channels, dir, "placeholder.txt");
  placeholder.calculate_chi(1.0f, 0.45f);
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < channels[c].nodes.size(); ++i)
      channels[c].elevations[i] = 10.0f + 40.0f * placeholder.get_chis()[c][i];
  return channels;
}

// The thinnings seed ran3 with the clock, which only takes effect at the
// generator's first use: a negative seed first makes every test repeatable.
void seed_ran3(long seed = -3)
{
  ran3(&seed);
}

// A 4 x 2 DEM whose two columns both fall south; the southern row holds the
// base-level nodes. Nodes are numbered row by row: (0,0) 0, (0,1) 1, ...
struct TwoColumnFlow
{
  QelRaster dem, distance, area, chi;
  QelFlowInfo flow;

  static QelRaster raster(const std::vector<float>& values) { return qeltest::raster_of(4, 2, values); }
  TwoColumnFlow()
      : dem(raster({8, 8, 7, 7, 6, 6, 5, 5})), distance(raster({30, 30, 20, 20, 10, 10, 0, 0})),
        area(raster({100, 100, 200, 200, 300, 300, 400, 400})), chi(raster({1.5f, 1.5f, 1, 1, 0.5f, 0.5f, 0, 0}))
  {
    std::vector<std::string> boundaries{"n", "n", "n", "n"};
    flow.create(boundaries, dem);
  }
};
}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TEST(QelChiNetwork, TracesAChannelThroughTheFlowNetwork)
{
  TwoColumnFlow fixture;
  QelChiNetwork network(fixture.flow, 0, 6, fixture.dem, fixture.distance, fixture.area, fixture.chi);
  ASSERT_EQ(network.get_node_indices().size(), 1u);
  EXPECT_EQ(network.get_node_indices()[0], (std::vector<int>{0, 2, 4, 6}));
  EXPECT_EQ(network.get_row_indices()[0], (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(network.get_col_indices()[0], (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(network.get_elevations()[0], (std::vector<float>{8, 7, 6, 5}));
  EXPECT_EQ(network.get_flow_distances()[0], (std::vector<float>{30, 20, 10, 0}));
  EXPECT_EQ(network.get_drainage_areas()[0], (std::vector<float>{100, 200, 300, 400}));
  EXPECT_EQ(network.get_chis()[0], (std::vector<float>{1.5f, 1, 0.5f, 0}));
  EXPECT_EQ(network.get_receiver_channel(), (std::vector<int>{0}));
  EXPECT_EQ(network.get_node_on_receiver_channel(), (std::vector<int>{6}));
  EXPECT_FALSE(network.get_recalculate_chi());
  EXPECT_EQ(network.get_NRows(), 4);
  EXPECT_EQ(network.get_NCols(), 2);
  EXPECT_EQ(network.get_DataResolution(), 10.0f);

  // Without a chi raster chi is 0 until it is integrated.
  QelChiNetwork no_chi;
  no_chi.create(fixture.flow, 1, 7, fixture.dem, fixture.distance, fixture.area);
  EXPECT_EQ(no_chi.get_node_indices()[0], (std::vector<int>{1, 3, 5, 7}));
  EXPECT_EQ(no_chi.get_chis()[0], (std::vector<float>(4, 0.0f)));
  EXPECT_TRUE(no_chi.get_recalculate_chi());

  // A source equal to the outlet gives a channel of one node.
  QelChiNetwork single(fixture.flow, 4, 4, fixture.dem, fixture.distance, fixture.area, fixture.chi);
  EXPECT_EQ(single.get_node_indices()[0], (std::vector<int>{4}));
  EXPECT_EQ(single.get_chis()[0], (std::vector<float>{0.5f}));
}

TEST(QelChiNetwork, TracingPastABaseLevelNodeEndsTheChannelThere)
{
  TwoColumnFlow fixture;
  QelRecordedReport report;
  // Node 7 is not below node 0: the walk reaches base-level node 6 first.
  QelChiNetwork network(fixture.flow, 0, 7, fixture.dem, fixture.distance, fixture.area, fixture.chi);
  EXPECT_EQ(report.text(Warning), "Making a chi network, but you reached a base level node before expected.\nYou need "
                                  "to make sure you've got the right source and outlet nodes.\n");
  EXPECT_EQ(report.text(), report.text(Warning));
  EXPECT_EQ(network.get_node_indices()[0], (std::vector<int>{0, 2, 4, 6}));
}

TEST(QelChiNetwork, RastersOfAnotherGridAreFatal)
{
  TwoColumnFlow fixture;
  QelRaster small(3, 2, 0.0f, 0.0f, 10.0f, -9999.0f, TNT::Array2D<float>(3, 2, 0.0f), {});
  const auto result = qeltest::run_in_child(
      [&] { QelChiNetwork network(fixture.flow, 0, 6, fixture.dem, small, fixture.area, fixture.chi); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("FATAL ERROR: QelChiNetwork: a raster of 3 x 2 cells"), std::string::npos);
}

TEST(QelChiNetwork, ReadsAChannelFile)
{
  QelChiNetwork network(qeltest::test_data_path("chi_two_channels.txt"));
  EXPECT_EQ(network.get_NRows(), 10);
  EXPECT_EQ(network.get_NCols(), 8);
  EXPECT_EQ(network.get_DataResolution(), 2.0f);
  EXPECT_EQ(network.get_NoDataValue(), -9999);
  ASSERT_EQ(network.get_node_indices().size(), 2u);
  EXPECT_EQ(network.get_node_indices()[0], (std::vector<int>{100, 101, 102, 103, 104}));
  EXPECT_EQ(network.get_node_indices()[1], (std::vector<int>{200, 201, 102}));
  EXPECT_EQ(network.get_col_indices()[1], (std::vector<int>{5, 4, 2}));
  // Flow distance comes before elevation in a node line.
  EXPECT_EQ(network.get_flow_distances()[0], (std::vector<float>{80, 60, 40, 20, 0}));
  EXPECT_EQ(network.get_elevations()[0], (std::vector<float>{50.5f, 40.5f, 30.5f, 20.5f, 10.5f}));
  EXPECT_EQ(network.get_drainage_areas()[1], (std::vector<float>{500, 1000, 3000}));
  EXPECT_EQ(network.get_receiver_channel(), (std::vector<int>{0, 0}));
  EXPECT_EQ(network.get_node_on_receiver_channel(), (std::vector<int>{4, 2}));
  EXPECT_EQ(network.get_chis()[1], (std::vector<float>(3, 0.0f)));
  EXPECT_TRUE(network.get_recalculate_chi());

  // Records of a channel split by another channel's records make two
  // channels with the same number.
  ScratchDir dir;
  qeltest::write_file(dir.file("split.txt"), "5 5 0 0 1 -9999\n0 0 1 7 0 0 2 9 1\n1 0 1 8 0 1 2 8 1\n"
                                             "0 0 1 9 1 1 1 7 2\n");
  QelChiNetwork split(dir.file("split.txt"));
  EXPECT_EQ(split.get_node_indices(), (std::vector<std::vector<int>>{{7}, {8}, {9}}));

  // Line breaks do not matter, also between the header and the records.
  qeltest::write_file(dir.file("one_line.txt"), "5 5 0 0 1 -9999 0 0 1 7 0 0\n2 9 1");
  QelChiNetwork one_line(dir.file("one_line.txt"));
  EXPECT_EQ(one_line.get_node_indices(), (std::vector<std::vector<int>>{{7}}));
  EXPECT_EQ(one_line.get_elevations(), (std::vector<std::vector<float>>{{9}}));
}

TEST(QelChiNetwork, UnreadableChannelFilesAreFatal)
{
  ScratchDir dir;
  struct Case
  {
    std::string name, contents, message;
  };
  const Case cases[] = {
      {"missing.txt", "", "\nFATAL ERROR: the channel network file \"" + dir.file("missing.txt") + "\" doesn't exist\n"},
      {"header.txt", "10\n8\nx\n0\n2\n-9999\n", "has no readable header of six values"},
      {"value.txt", "10 8 0 0 2 -9999\n0 0 4 100 0 0 80 fifty 1000\n", "has an unreadable value on line 2"},
      {"partial.txt", "10 8 0 0 2 -9999\n0 0 4 100 0 0 80 50\n", "ends with an incomplete node line"},
      {"first.txt", "10 8 0 0 2 -9999\n1 0 4 100 0 0 80 50 1\n", "does not start with channel 0"},
  };
  for (const Case& c : cases)
  {
    if (!c.contents.empty())
      qeltest::write_file(dir.file(c.name), c.contents);
    const auto result = qeltest::run_in_child([&] { QelChiNetwork network(dir.file(c.name)); });
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_NE(result.standard_output.find(c.message), std::string::npos) << c.name << ": " << result.standard_output;
  }
}

// ---------------------------------------------------------------------------
// Chi and extension
// ---------------------------------------------------------------------------

TEST(QelChiNetwork, IntegratesChiFromEachChannelsDownstreamEnd)
{
  QelChiNetwork network(qeltest::test_data_path("chi_two_channels.txt"));
  // With m/n 0 chi is the flow distance above the downstream end plus the
  // junction's chi; here that is the flow distance itself.
  network.calculate_chi(1000.0f, 0.0f);
  EXPECT_EQ(network.get_chis()[0], (std::vector<float>{80, 60, 40, 20, 0}));
  EXPECT_EQ(network.get_chis()[1], (std::vector<float>{70, 55, 40}));

  // chi[j] = chi[j + 1] + (A_0 / A[j])^(m/n) (d[j] - d[j + 1]), by hand.
  network.calculate_chi(1000.0f, 0.5f);
  const std::vector<float> main{55.689f, 35.689f, 21.547f, 10.0f, 0.0f};
  const std::vector<float> tributary{57.760f, 36.547f, 21.547f};
  for (std::size_t i = 0; i < main.size(); ++i)
    EXPECT_NEAR(network.get_chis()[0][i], main[i], 2e-3f);
  for (std::size_t i = 0; i < tributary.size(); ++i)
    EXPECT_NEAR(network.get_chis()[1][i], tributary[i], 2e-3f);
  EXPECT_EQ(network.get_chis()[1][2], network.get_chis()[0][2]);

  // A receiver after its tributary is fatal.
  ScratchDir dir;
  qeltest::write_file(dir.file("order.txt"), "5 5 0 0 1 -9999\n0 1 0 7 0 0 2 9 1\n1 1 0 8 0 1 2 8 1\n");
  const auto result = qeltest::run_in_child([&] { QelChiNetwork(dir.file("order.txt")).calculate_chi(1, 0.5f); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "contributing channel has not been calcualted: improper channel ordering\n");
}

TEST(QelChiNetwork, ExtendsTributariesDownToTheOutlet)
{
  // Mainstem 0 of five nodes; tributary 1 joins it at position 2; tributary
  // 2 joins tributary 1 at its first node; tributary 3 joins at the outlet,
  // the mainstem's last node, and gains nothing.
  ScratchDir dir;
  qeltest::write_file(dir.file("tree.txt"), "9 9 0 0 1 -9999\n"
                                            "0 0 4 10 0 0 4 5 1\n0 0 4 11 1 0 3 4 2\n0 0 4 12 2 0 2 3 3\n"
                                            "0 0 4 13 3 0 1 2 4\n0 0 4 14 4 0 0 1 5\n"
                                            "1 0 2 20 1 2 4 6 1\n1 0 2 12 2 0 2 3 3\n"
                                            "2 1 0 30 0 3 5 7 1\n2 1 0 20 1 2 4 6 1\n"
                                            "3 0 4 40 4 1 1 2 1\n3 0 4 14 4 0 0 1 5\n");
  QelChiNetwork network(dir.file("tree.txt"));
  network.extend_tributaries_to_outlet();
  EXPECT_EQ(network.get_node_indices()[0], (std::vector<int>{10, 11, 12, 13, 14}));
  EXPECT_EQ(network.get_node_indices()[1], (std::vector<int>{20, 12, 13, 14}));
  EXPECT_EQ(network.get_node_indices()[2], (std::vector<int>{30, 20, 12, 13, 14}));
  EXPECT_EQ(network.get_node_indices()[3], (std::vector<int>{40, 14}));
  EXPECT_EQ(network.get_elevations()[2], (std::vector<float>{7, 6, 3, 2, 1}));
  EXPECT_EQ(network.get_receiver_channel(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(network.get_node_on_receiver_channel(), (std::vector<int>{4, 3, 4, 1}));
  // Every channel now integrates from 0 at the outlet.
  network.calculate_chi(1.0f, 0.0f);
  EXPECT_EQ(network.get_chis()[2], (std::vector<float>{5, 4, 2, 1, 0}));
}

// ---------------------------------------------------------------------------
// Length test, grids and skips
// ---------------------------------------------------------------------------

TEST(QelChiNetwork, LengthTestAndGridExport)
{
  QelChiNetwork network(qeltest::test_data_path("chi_two_channels.txt"));
  // With N = 0 nothing is thinned: a channel passes with 3 x 1 nodes, not
  // with 3 x 2.
  network.is_channel_long_enough_test(1, 0);
  EXPECT_EQ(network.get_is_channel_long_enough(), (std::vector<int>{1, 1}));
  network.is_channel_long_enough_test(2, 0);
  EXPECT_EQ(network.get_is_channel_long_enough(), (std::vector<int>{0, 0}));
  network.is_channel_long_enough_test(1, 1);
  EXPECT_EQ(network.get_is_channel_long_enough(), (std::vector<int>{1, 0}));

  QelRecordedReport report;
  const TNT::Array2D<float> filtered = network.data_to_array(1);
  const TNT::Array2D<float> elevations = network.data_to_array(99);
  EXPECT_TRUE(report.messages().empty()) << report.text();
  ASSERT_EQ(filtered.dim1(), 10);
  ASSERT_EQ(filtered.dim2(), 8);
  // Only channel 0 passed the last length test.
  EXPECT_EQ(filtered[0][0], 50.5f);
  EXPECT_EQ(filtered[0][5], -9999.0f);
  EXPECT_EQ(elevations[4][4], 10.5f);

  network.is_channel_long_enough_test(1, 0);
  const TNT::Array2D<float> all = network.data_to_array(0);
  EXPECT_EQ(all[0][5], 60.0f);
  EXPECT_EQ(all[2][2], 30.5f);
  EXPECT_EQ(all[9][7], -9999.0f);

  const TNT::Array2D<float> before_fitting = network.data_to_array(3);
  EXPECT_EQ(report.text(Warning),
            "QelChiNetwork::data_to_array; something is wrong, the channels are the wrong length. Printing "
            "elevations\n");
  EXPECT_EQ(report.text(), report.text(Warning));
  EXPECT_EQ(before_fitting[0][0], 50.5f);

  network.calculate_chi(1000.0f, 0.0f);
  EXPECT_EQ(network.data_to_array(2)[0][0], 80.0f);

  // Where channels share a cell the lower channel number's value stays;
  // nodes outside the grid are skipped with a warning.
  ScratchDir dir;
  qeltest::write_file(dir.file("shared.txt"), "2 2 0 0 1 -9999\n0 0 1 0 0 0 1 5 1\n0 0 1 1 1 0 0 4 1\n"
                                              "1 0 0 2 0 0 1 9 1\n1 0 0 3 7 7 0 3 1\n");
  QelChiNetwork shared(dir.file("shared.txt"));
  report.clear();
  const TNT::Array2D<float> grid = shared.data_to_array(0);
  // One warning, however many nodes lie outside.
  EXPECT_EQ(report.text(Warning), "WARNING: QelChiNetwork::data_to_array: nodes outside the 2 x 2 grid are skipped\n");
  EXPECT_EQ(grid[0][0], 5.0f);
  EXPECT_EQ(grid[1][0], 4.0f);
}

TEST(QelChiNetwork, SkipRuleAndChiSpacing)
{
  struct Case
  {
    int points, target, skip;
  };
  // 120 points to 100: 1 - 120 / 20 = -5; exactly the target: no thinning.
  const Case cases[] = {{300, 100, 3}, {160, 100, 1}, {99, 100, 0}, {120, 100, -5}, {100, 100, 0}, {50, 0, 0}};
  QelChiNetwork network;
  for (const Case& c : cases)
  {
    std::vector<float> data(static_cast<std::size_t>(c.points), 0.0f);
    EXPECT_EQ(network.calculate_skip(c.target, data), c.skip) << c.points << " to " << c.target;
  }
  QelChiNetwork two(qeltest::test_data_path("chi_two_channels.txt"));
  EXPECT_EQ(two.calculate_skip(2), 2);     // channel 0: 5 points
  EXPECT_EQ(two.calculate_skip(2, 1), 1);  // channel 1: 3 points, ratio 1.5
  EXPECT_EQ(two.calculate_skip(3, 1), 0);  // exactly the target
  EXPECT_EQ(two.calculate_skip(2, 2), 2);  // no channel 2: channel 0
  two.calculate_chi(1000.0f, 0.0f);
  EXPECT_FLOAT_EQ(two.calculate_optimal_chi_spacing(4), 20.0f);
}

// ---------------------------------------------------------------------------
// Reports and slope-area extraction
// ---------------------------------------------------------------------------

TEST(QelChiNetwork, ChannelDetailsFilesAndTheGisTable)
{
  ScratchDir dir;
  QelChiNetwork network(qeltest::test_data_path("chi_two_channels.txt"));
  network.print_channel_details_to_file(dir.file("details.txt"), 1000.0f, 0.0f);
  const std::vector<std::string> details = lines_of(qeltest::read_file(dir.file("details.txt")));
  ASSERT_EQ(details.size(), 9u);
  EXPECT_EQ(details[0], "1000 0");
  EXPECT_EQ(details[1], "0 0 4 100 0 0 80 80 50.5 1000");
  EXPECT_EQ(details[8], "1 0 2 102 2 2 40 40 30.5 3000");

  // Before any fitting the fitted file holds line 1 only.
  QelRecordedReport report;
  network.print_channel_details_to_file_full_fitted(dir.file("fitted.txt"));
  EXPECT_EQ(report.text(Warning), "QelChiNetwork Line 276 you don't seem to have run the monte carlo fitting routine\n");
  EXPECT_EQ(report.text(), report.text(Warning));
  EXPECT_EQ(qeltest::read_file(dir.file("fitted.txt")), "0 0\n");

  // Without thinning every fit is the same: z = 10.5 + 0.5 chi on channel 0.
  std::filesystem::create_directories(dir.file("run.1"));
  seed_ran3();
  report.clear();
  network.monte_carlo_sample_river_network_for_best_fit(1000.0f, 0.0f, 3, 0, 0, 2, 1.0f);
  network.print_channel_details_to_file_full_fitted(dir.file("fitted.txt"));
  network.print_channel_details_to_file_full_fitted_for_ArcMap(dir.file("run.1/profile.txt"));
  EXPECT_TRUE(report.warnings().empty()) << report.text();
  const std::vector<std::string> fitted = lines_of(qeltest::read_file(dir.file("fitted.txt")));
  ASSERT_EQ(fitted.size(), 9u);
  EXPECT_EQ(fitted[0], "1000 0");
  EXPECT_EQ(fitted[1], "0 0 4 100 0 0 80 80 50.5 1000 3 0.5 0 0 10.5 0 0 " + fitted[1].substr(fitted[1].find(" 10.5 0 0 ") + 10));
  std::istringstream first(fitted[1]);
  std::vector<std::string> values;
  for (std::string value; first >> value;)
    values.push_back(value);
  EXPECT_EQ(values.size(), 23u);
  EXPECT_EQ(fitted[1].back(), ' ');
  EXPECT_EQ(values[20], "50.5");  // fitted elevation mean
  EXPECT_EQ(values[21], "0");

  // The table is named after the file, never cut at a dot in a directory.
  EXPECT_EQ(report.count(Notice, "the Arc tree filename is: " + dir.file("run.1/profile_for_Arc.csv") + "\n"), 1u)
      << report.text();
  const std::vector<std::string> table = lines_of(qeltest::read_file(dir.file("run.1/profile_for_Arc.csv")));
  ASSERT_EQ(table.size(), 9u);
  EXPECT_EQ(table[0], "id,x,y,channel_number,receiver_channel,node_on_reciever_channel,node,row,column,flow_distance,"
                      "chi,elevation,drainage_area,n_data_points,m_mean,m_st_dev,m_std_err,b_mean,b_st_dev,b_std_err,"
                      "DW_mean,DW_st_dev,DW_std_err,fitted_elev_mean,fitted_elev_st_dev,fitted_elev_std_err");
  EXPECT_EQ(table[1].substr(0, 47), "1,1.0002,19.0002,0,0,4,100,0,0,80,80,50.5,1000,");
  EXPECT_EQ(std::count(table[1].begin(), table[1].end(), ','), 25);
  EXPECT_EQ(table[8].substr(0, 2), "8,");

  network.print_channel_details_to_file_full_fitted_for_ArcMap(dir.file("plain"));
  EXPECT_TRUE(qeltest::file_exists(dir.file("plain_for_Arc.csv")));

  // Only channels long enough for fitting: channel 1 has 3 nodes.
  network.print_channel_details_to_file_full_fitted(dir.file("long.txt"), 2, 1);
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("long.txt"))).size(), 1u + 5u);

  // Statistics of channels that have since changed length are not written.
  network.extend_tributaries_to_outlet();
  report.clear();
  network.print_channel_details_to_file_full_fitted(dir.file("stale.txt"));
  EXPECT_EQ(report.text(Warning), "QelChiNetwork Line 276 you don't seem to have run the monte carlo fitting routine\n");
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("stale.txt"))).size(), 1u);
}

TEST(QelChiNetwork, WritersStopOnAnUnwritableFile)
{
  const auto result = qeltest::run_in_child([] {
    QelChiNetwork network(qeltest::test_data_path("chi_two_channels.txt"));
    network.print_channel_details_to_file("/nonexistent-dir/details.txt", 1.0f, 0.5f);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: unable to write to /nonexistent-dir/details.txt (No such file or directory)\n");
}

TEST(QelChiNetwork, SlopeAreaOverVerticalAndHorizontalIntervals)
{
  ScratchDir dir;
  QelChiNetwork network(qeltest::test_data_path("chi_two_channels.txt"));
  QelRecordedReport report;
  network.slope_area_extraction_vertical_intervals(15.0f, 2.0f, dir.file("sa.txt"));
  network.slope_area_extraction_vertical_intervals(15.0f, 0.6f, dir.file("sa_filtered.txt"));
  network.slope_area_extraction_vertical_intervals(100.0f, 2.0f, dir.file("sa_none.txt"));
  EXPECT_EQ(report.text(Notice), "n channels is: 2\nn channels is: 2\nn channels is: 2\n");
  EXPECT_EQ(report.text(), report.text(Notice));
  const std::vector<std::string> expected{
      "0 0 1 2 0 1 2 50.5 40.5 30.5 80 60 40 1000 2000 3000 0.5 3.30103 -0.30103",
      "0 1 2 3 1 2 3 40.5 30.5 20.5 60 40 20 2000 3000 4000 0.5 3.47712 -0.30103",
      "0 2 3 4 2 3 4 30.5 20.5 10.5 40 20 0 3000 4000 5000 0.5 3.60206 -0.30103",
      "1 0 1 1 5 4 4 60 45 45 70 55 55 500 1000 1000 1 3 0"};
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("sa.txt"))), expected);
  // The area test keeps intervals whose area grows by less than the
  // threshold times the middle area.
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("sa_filtered.txt"))),
            (std::vector<std::string>{expected[2], expected[3]}));
  EXPECT_EQ(qeltest::read_file(dir.file("sa_none.txt")), "");

  // A horizontal interval without drop gets the slope 1e-10.
  qeltest::write_file(dir.file("flat.txt"), "5 5 0 0 1 -9999\n0 0 2 1 0 0 20 7 10\n0 0 2 2 1 0 10 7 100\n"
                                            "0 0 2 3 2 0 0 7 1000\n");
  QelChiNetwork flat(dir.file("flat.txt"));
  flat.slope_area_extraction_horizontal_intervals(20.0f, 100.0f, dir.file("flat_sa.txt"));
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("flat_sa.txt"))),
            (std::vector<std::string>{"0 0 1 2 0 0 0 7 7 7 20 10 0 10 100 1000 1e-10 2 -10"}));
}

TEST(QelChiNetwork, ChannelHeadsMarkTheNodesAtTheHeadElevation)
{
  // Eight nodes and a minimum length of 4 leave one pair of parts: the
  // hillslope over nodes 0-3, a parabola whose straight fit leaves residuals
  // (+, -, -, +) with Durbin-Watson 2, and the straight channel over nodes
  // 4-7 (R^2 1). The score 1 - 0.5 (2 - 2) = 1 is positive, so the head is
  // node 4, and only the node at its elevation is marked.
  ChannelRecord channel;
  const float elevations[] = {109, 101, 99, 100.5f, 80, 76, 72, 68};
  for (int i = 0; i < 8; ++i)
  {
    channel.nodes.push_back(i);
    channel.rows.push_back(i);
    channel.cols.push_back(i % 3);
    channel.distances.push_back(static_cast<float>(7 - i));
    channel.elevations.push_back(elevations[i]);
    channel.areas.push_back(1.0f);
  }
  channel.node_on_receiver = 7;
  ScratchDir dir;
  QelChiNetwork network = network_from_records({channel}, dir);
  network.calculate_chi(1.0f, 0.5f);
  QelRecordedReport report;
  const TNT::Array2D<float> heads = network.calculate_channel_heads(4);
  const std::string output = report.text(Notice);
  EXPECT_EQ(report.text(), output);
  EXPECT_EQ(output, "end node: 8\nchannel gradient 4 channel intercept 68 hill gradient " +
                        output.substr(output.find("hill gradient ") + 14, output.find(" hill intercept") -
                                                                              output.find("hill gradient ") - 14) +
                        output.substr(output.find(" hill intercept")));
  EXPECT_NE(output.find("Chi of channel head: 3 Elevation of channel head: 80\n"), std::string::npos);
  for (int r = 0; r < heads.dim1(); ++r)
    for (int c = 0; c < heads.dim2(); ++c)
      EXPECT_EQ(heads[r][c], (r == 4 && c == 1) ? 1.0f : -9999.0f) << r << " " << c;

  // A channel shorter than twice the minimum length has no head.
  report.clear();
  const TNT::Array2D<float> none = network.calculate_channel_heads(5);
  EXPECT_EQ(report.text(Notice),
            "end node: 8\nchannel gradient 0 channel intercept 0 hill gradient 0 hill intercept 0\nChi of channel "
            "head: 0 Elevation of channel head: 0\n");
  for (int r = 0; r < none.dim1(); ++r)
    for (int c = 0; c < none.dim2(); ++c)
      EXPECT_EQ(none[r][c], -9999.0f);
}

// ---------------------------------------------------------------------------
// Monte Carlo fitting
// ---------------------------------------------------------------------------

TEST(QelChiNetwork, MonteCarloSamplingWithoutThinningHasNoSpread)
{
  ScratchDir dir;
  QelChiNetwork network = network_from_records(
      {straight_chi_channel(60, 0.1f, [](float chi) { return 3.0f * chi + 20.0f; }, 0.5f, 4)}, dir);
  seed_ran3();
  QelRecordedReport report;
  network.monte_carlo_sample_river_network_for_best_fit(1.0f, 0.5f, 25, 0, 0, 10, 1.0f);
  const std::string line = "QelChiNetwork::monte_carlo_sample_river_network_for_best_fit, iteration: ";
  EXPECT_EQ(report.text(Progress), line + "10\n" + line + "20\n");
  EXPECT_EQ(report.text(), report.text(Progress));
  EXPECT_EQ(network.get_m_over_n(), 0.5f);
  EXPECT_EQ(network.get_A_0(), 1.0f);
  ASSERT_EQ(network.get_m_mean().size(), 1u);
  for (std::size_t i = 0; i < 60; ++i)
  {
    EXPECT_EQ(network.get_n_data_points()[0][i], 25);
    // Zero but for the rounding of a float mean of 25 equal values.
    EXPECT_NEAR(network.get_m_st_dev()[0][i], 0.0f, 1e-5f);
    EXPECT_NEAR(network.get_b_std_err()[0][i], 0.0f, 1e-5f);
    EXPECT_NEAR(network.get_DW_st_dev()[0][i], 0.0f, 1e-5f);
    EXPECT_NEAR(network.get_fitted_elev_st_dev()[0][i], 0.0f, 1e-4f);
    EXPECT_NEAR(network.get_m_mean()[0][i], 3.0f, 0.1f);
  }
  EXPECT_EQ(network.get_m_means(), network.get_m_mean());
}

TEST(QelChiNetwork, ThinnedFitsSpreadWithStandardErrorsOfTheirStandardDeviations)
{
  // A noisy straight profile thinned at random (a mean skip of 2 within a
  // range of 4): the fits of the 40 iterations differ, so the values a node
  // collects spread. Per node and quantity the fitted table gives the mean,
  // the standard deviation of the values it collected (n_data_points of
  // them) and the standard error of the mean, the deviation over sqrt(n).
  ScratchDir dir;
  QelChiNetwork network = network_from_records(
      {straight_chi_channel(80, 0.1f, [](float chi) { return 3.0f * chi + 20.0f; }, 0.5f, 7)}, dir);
  seed_ran3();
  {
    QelRecordedReport quiet;
    network.monte_carlo_sample_river_network_for_best_fit(1.0f, 0.5f, 40, 2, 4, 5, 0.25f);
    network.print_channel_details_to_file_full_fitted_for_ArcMap(dir.file("fitted.txt"));
    network.print_channel_details_to_file_full_fitted(dir.file("fitted.txt"));
  }

  const qeltest::CsvTable table = qeltest::read_csv(dir.file("fitted_for_Arc.csv"));
  ASSERT_EQ(table.rows.size(), 80u);
  const std::vector<int> n = table.int_column("n_data_points");
  int spread_nodes = 0;
  for (const char* quantity : {"m", "b", "DW", "fitted_elev"})
  {
    SCOPED_TRACE(quantity);
    const std::vector<double> deviation = table.double_column(std::string(quantity) + "_st_dev");
    const std::vector<double> error = table.double_column(std::string(quantity) + "_std_err");
    for (std::size_t i = 0; i < n.size(); ++i)
    {
      ASSERT_GE(n[i], 1) << i;
      EXPECT_NEAR(error[i], deviation[i] / std::sqrt(static_cast<double>(n[i])), 1e-5 * deviation[i] + 1e-9) << i;
      spread_nodes += n[i] > 1 && deviation[i] > 1e-3 ? 1 : 0;
    }
  }
  ASSERT_GT(spread_nodes, 100) << "the thinned fits must differ";

  // The plain fitted table holds the same columns, after the node's ten
  // values and n: m_mean, m_st_dev, m_std_err, b_mean, ...
  const std::vector<std::string> lines = lines_of(qeltest::read_file(dir.file("fitted.txt")));
  ASSERT_EQ(lines.size(), 81u);
  const std::vector<double> m_deviation = table.double_column("m_st_dev");
  const std::vector<double> m_error = table.double_column("m_std_err");
  for (std::size_t i = 0; i < 80; ++i)
  {
    std::istringstream line(lines[i + 1]);
    std::vector<double> values;
    for (double value; line >> value;)
      values.push_back(value);
    ASSERT_EQ(values.size(), 23u) << i;
    EXPECT_EQ(static_cast<int>(values[10]), n[i]) << i;
    EXPECT_NEAR(values[12], m_deviation[i], 1e-5 * m_deviation[i] + 1e-6) << i;
    EXPECT_NEAR(values[13], m_error[i], 1e-5 * m_error[i] + 1e-6) << i;
  }
}

TEST(QelChiNetwork, SplittingAStraightProfileCutsAtTheMiddles)
{
  // A straight line never steps to a second segment, so every piece longer
  // than the target is cut in its middle: 300 nodes with a target of 100
  // give 150, then 75 and 225.
  ScratchDir dir;
  QelChiNetwork network = network_from_records(
      {straight_chi_channel(300, 0.03f, [](float chi) { return 2.0f * chi + 100.0f; })}, dir);
  std::vector<int> breaks{7};
  seed_ran3();
  network.monte_carlo_split_channel(1.0f, 0.5f, 3, 0, 100, 10, 20.0f, 0, breaks);
  EXPECT_EQ(breaks, (std::vector<int>{75, 150, 225, 299}));
  // Skip 2 makes the target 3 x 80 = 240; skip -1 makes it 3 x 100 / 2 =
  // 150, which the first half (151 nodes) exceeds by one.
  network.monte_carlo_split_channel(1.0f, 0.5f, 3, 2, 80, 10, 20.0f, 0, breaks);
  EXPECT_EQ(breaks, (std::vector<int>{150, 299}));
  network.monte_carlo_split_channel(1.0f, 0.5f, 3, -1, 100, 10, 20.0f, 0, breaks);
  EXPECT_EQ(breaks, (std::vector<int>{75, 150, 299}));

  {
    QelRecordedReport report;
    network.monte_carlo_split_channel(1.0f, 0.5f, 3, 0, 250, 10, 20.0f, 5, breaks);
    EXPECT_EQ(report.text(Warning), "You have selected a channel that doesn't exist. Switching to mainstem\n");
    EXPECT_EQ(report.text(), report.text(Warning));
  }
  EXPECT_EQ(breaks, (std::vector<int>{150, 299}));

  const auto result =
      qeltest::run_in_child([&] { network.monte_carlo_split_channel(1.0f, 0.5f, 3, 0, 0, 10, 20.0f, 0, breaks); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("target_nodes is 0"), std::string::npos);
}

TEST(QelChiNetwork, FittingAfterBreaksRecoversStraightAndKinkedProfiles)
{
  ScratchDir dir;
  // z = 2 chi + 100 over 300 nodes with the chi analysis defaults.
  seed_ran3();
  QelChiNetwork straight = network_from_records(
      {straight_chi_channel(300, 0.03f, [](float chi) { return 2.0f * chi + 100.0f; })}, dir, "straight.txt");
  QelRecordedReport quiet;
  straight.split_all_channels(1.0f, 0.5f, 20, 2, 80, 10, 20.0f);
  straight.monte_carlo_sample_river_network_for_best_fit_after_breaks(1.0f, 0.5f, 20, 2, 10, 20.0f);
  ASSERT_EQ(straight.get_break_nodes().size(), 1u);
  for (std::size_t i = 0; i < 300; ++i)
  {
    EXPECT_NEAR(straight.get_m_mean()[0][i], 2.0f, 1e-4f);
    EXPECT_NEAR(straight.get_b_mean()[0][i], 100.0f, 1e-3f);
    EXPECT_GE(straight.get_n_data_points()[0][i], 0);
  }

  // A kink halfway: slope 5 below chi 4.5, slope 1 above it, with noise.
  QelChiNetwork kinked = network_from_records(
      {straight_chi_channel(300, 0.03f,
                            [](float chi) { return chi < 4.485f ? 5.0f * chi + 100.0f : chi + 117.94f; }, 0.3f, 9)},
      dir, "kinked.txt");
  seed_ran3();
  kinked.split_all_channels(1.0f, 0.5f, 20, 2, 80, 10, 1.0f);
  kinked.monte_carlo_sample_river_network_for_best_fit_after_breaks(1.0f, 0.5f, 20, 2, 10, 1.0f);
  for (std::size_t i = 0; i < 300; ++i)
  {
    // Node i (from the source) lies at chi 0.03 (299 - i); the kink at node 150.
    if (i + 20 < 150)
    {
      EXPECT_NEAR(kinked.get_m_mean()[0][i], 1.0f, 0.05f) << i;
    }
    else if (i > 150 + 20)
    {
      EXPECT_NEAR(kinked.get_m_mean()[0][i], 5.0f, 0.25f) << i;
    }
  }
  const std::vector<int>& breaks = kinked.get_break_nodes()[0];
  EXPECT_EQ(breaks.back(), 299);
  for (std::size_t b = 1; b < breaks.size(); ++b)
  {
    EXPECT_LT(breaks[b - 1], breaks[b]);
    EXPECT_LE(breaks[b] - breaks[b - 1], 240);
  }
}

TEST(QelChiNetwork, MonteCarloResultsRepeatFromANegativeSeed)
{
  ScratchDir dir;
  const ChannelRecord channel =
      straight_chi_channel(400, 0.02f, [](float chi) { return chi < 3.0f ? 4.0f * chi : 2.0f * chi + 6.0f; }, 0.5f, 2);
  auto run = [&](long seed) {
    QelChiNetwork network = network_from_records({channel}, dir);
    seed_ran3(seed);
    QelRecordedReport quiet;
    network.split_all_channels(1.0f, 0.5f, 10, 2, 60, 8, 2.0f);
    network.monte_carlo_sample_river_network_for_best_fit_after_breaks(1.0f, 0.5f, 10, 2, 8, 2.0f);
    return network;
  };
  const QelChiNetwork first = run(-11), second = run(-11), other = run(-12);
  EXPECT_EQ(first.get_break_nodes(), second.get_break_nodes());
  EXPECT_EQ(first.get_m_mean(), second.get_m_mean());
  EXPECT_EQ(first.get_b_mean(), second.get_b_mean());
  EXPECT_EQ(first.get_n_data_points(), second.get_n_data_points());
  // Another seed thins differently.
  EXPECT_NE(first.get_n_data_points(), other.get_n_data_points());
}

TEST(QelChiNetwork, UnsampledPositionsTakeTheirDownstreamNeighboursValues)
{
  ScratchDir dir;
  QelChiNetwork network = network_from_records(
      {straight_chi_channel(200, 0.05f, [](float chi) { return 3.0f * chi + 1.0f; }, 0.2f, 5)}, dir);
  seed_ran3();
  {
    QelRecordedReport quiet;
    network.split_all_channels(1.0f, 0.5f, 2, 3, 100, 5, 1.0f);
    network.monte_carlo_sample_river_network_for_best_fit_after_breaks(1.0f, 0.5f, 1, 3, 5, 1.0f);
  }
  // Statistics are in network order (source first): a node never kept has
  // the values of the node below it, which comes next.
  const std::vector<int>& counts = network.get_n_data_points()[0];
  int unsampled = 0;
  for (std::size_t i = 0; i + 1 < counts.size(); ++i)
    if (counts[i] == 0)
    {
      ++unsampled;
      EXPECT_EQ(network.get_m_mean()[0][i], network.get_m_mean()[0][i + 1]);
      EXPECT_EQ(network.get_fitted_elev_mean()[0][i], network.get_fitted_elev_mean()[0][i + 1]);
    }
  EXPECT_GT(unsampled, 50);
  EXPECT_EQ(counts.front(), 1);
  EXPECT_EQ(counts.back(), 1);
}

TEST(QelChiNetwork, FittingAfterBreaksNeedsBreaks)
{
  const auto result = qeltest::run_in_child([] {
    QelChiNetwork network(qeltest::test_data_path("chi_two_channels.txt"));
    network.monte_carlo_sample_river_network_for_best_fit_after_breaks(1.0f, 0.5f, 5, 0, 2, 1.0f);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "You have not run the break algorithm on all the channels\n");
}

// ---------------------------------------------------------------------------
// AICc after breaks and the m/n searches
// ---------------------------------------------------------------------------

TEST(QelChiNetwork, AICcAfterBreaksByHand)
{
  ScratchDir dir;
  QelChiNetwork network = network_from_records(
      {straight_chi_channel(10, 1.0f, [](float chi) { return 2.0f * chi + 1.0f; })}, dir);
  int segments = -1, nodes = -1;
  float likelihood = -1.0f;
  // No breaks: 0 with totals 0, 0 and a product of 1.
  EXPECT_EQ(network.calculate_AICc_after_breaks(1.0f, 0.5f, 0, 2, 1.0f, 0, {}, segments, nodes, likelihood), 0.0f);
  EXPECT_EQ(segments, 0);
  EXPECT_EQ(nodes, 0);
  EXPECT_EQ(likelihood, 1.0f);
  // Two straight pieces of 5: K = 2, N = 10, lnL = 0 and the correction
  // 2 x 2 x 3 / 7 = 1 in integers.
  EXPECT_EQ(network.calculate_AICc_after_breaks(1.0f, 0.5f, 0, 2, 1.0f, 0, {4, 9}, segments, nodes, likelihood),
            9.0f);
  EXPECT_EQ(segments, 2);
  EXPECT_EQ(nodes, 10);
  EXPECT_EQ(likelihood, 1.0f);
  // Pieces of one point leave no degree of freedom: not a valid score.
  EXPECT_EQ(network.calculate_AICc_after_breaks_colinear(1.0f, 0.5f, 0, 1, 1.0f, {0, 1, 2}, {5, 6, 7}, {0, 1, 2},
                                                         segments, nodes, likelihood),
            9999.0f);
  EXPECT_EQ(segments, 3);

  seed_ran3();
  QelRecordedReport report;
  const std::vector<float> scores = network.calculate_AICc_after_breaks_monte_carlo(1.0f, 0.5f, 0, 2, 1.0f, 0, {4, 9},
                                                                                    segments, nodes, likelihood, 3);
  EXPECT_EQ(report.text(Progress), " looping, iteration 0\n");
  EXPECT_EQ(report.text(), report.text(Progress));
  // Random thinnings of a straight line: one segment per piece, so every
  // score is 8 plus the integer correction of its number of points; the
  // totals are those of the last thinning.
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(segments, 2);
  EXPECT_EQ(scores.back(), 8.0f + static_cast<float>(12 / (nodes - 3)));
  for (float score : scores)
    EXPECT_GE(score, 9.0f);
}

TEST(QelChiNetwork, ConcavitySearchesFindTheGeneratingMOverN)
{
  ScratchDir dir;
  const std::vector<ChannelRecord> channels = concave_network(dir);
  const float generating = 0.45f;
  struct Search
  {
    std::string name;
    std::function<float(QelChiNetwork&)> run;
  };
  const Search searches[] = {
      {"individual with breaks",
       [](QelChiNetwork& network) {
         std::vector<float> values;
         std::vector<std::vector<float>> scores;
         const float best = network.search_for_best_fit_m_over_n_individual_channels_with_breaks(
             1.0f, 5, 0.05f, 0.35f, 10, 1.0f, 0, 60, 4, values, scores);
         EXPECT_EQ(values.size(), 5u);
         EXPECT_EQ(scores.size(), 2u);
         return best;
       }},
      {"individual with breaks, Monte Carlo",
       [](QelChiNetwork& network) {
         std::vector<float> values;
         std::vector<std::vector<float>> means, deviations;
         return network.search_for_best_fit_m_over_n_individual_channels_with_breaks_monte_carlo(
             1.0f, 5, 0.05f, 0.35f, 10, 1.0f, 1, 60, 3, values, means, deviations);
       }},
      {"colinearity",
       [](QelChiNetwork& network) {
         std::vector<float> values, means, deviations;
         return network.search_for_best_fit_m_over_n_colinearity_test(1.0f, 5, 0.05f, 0.35f, 10, 1.0f, 60, 3, values,
                                                                      means, deviations);
       }},
      {"colinearity with breaks",
       [](QelChiNetwork& network) {
         std::vector<float> values, means, deviations;
         return network.search_for_best_fit_m_over_n_colinearity_test_with_breaks(
             1.0f, 5, 0.05f, 0.35f, 10, 1.0f, 1, 60, 3, values, means, deviations, 0);
       }},
  };
  for (const Search& search : searches)
  {
    QelChiNetwork network = network_from_records(channels, dir);
    seed_ran3();
    QelRecordedReport quiet;
    const float best = search.run(network);
    EXPECT_NEAR(best, generating, 0.051f) << search.name;
  }
}

TEST(QelChiNetwork, ConcavitySearchReportsWithoutBreaks)
{
  ScratchDir dir;
  const std::vector<ChannelRecord> channels = concave_network(dir);
  QelChiNetwork network = network_from_records(channels, dir);
  QelRecordedReport said;
  const float best = network.search_for_best_fit_m_over_n(1.0f, 3, 0.1f, 0.35f, 10, 1.0f, 60, dir.file("report.txt"));
  EXPECT_FLOAT_EQ(best, 0.45f);
  ASSERT_FALSE(said.messages().empty());
  EXPECT_EQ(said.messages()[0].Text, "m/n: 0.35\n");
  EXPECT_EQ(said.count(Notice, "QelChiNetwork Line 537 so the best fit m over n is: 0.45\n"), 1u) << said.text();
  EXPECT_EQ(said.count(Notice, "The_best_fit_cumulative_m_over_n_is: 0.45\n"), 1u) << said.text();
  EXPECT_TRUE(said.warnings().empty()) << said.text();
  const std::vector<std::string> report = lines_of(qeltest::read_file(dir.file("report.txt")));
  ASSERT_GE(report.size(), 18u);
  EXPECT_EQ(report[0], "N_channels: 2");
  EXPECT_EQ(report[1].substr(0, 22), "m_over_n_for_channels ");
  EXPECT_EQ(report[2], "m_over_n_values  0.35 0.45 0.55");
  EXPECT_EQ(report[3].substr(0, 17), "cumulative_AICc: ");
  EXPECT_EQ(report[4].substr(0, 25), "Channel 0 segment_length ");
  EXPECT_EQ(report[5].substr(0, 26), "Channel 0 segment_gradient");
  EXPECT_EQ(report[13].substr(0, 20), "Channel 1 segment_r2");
  EXPECT_EQ(report[14], "");
  EXPECT_EQ(report[15], "");
  EXPECT_EQ(report[16], "Cumulative_fit_channels:");
  EXPECT_EQ(report[17].substr(0, 2), "0 ");
  const auto individual = std::find(report.begin(), report.end(), "Individually_fit_channels:");
  ASSERT_NE(individual, report.end());
  EXPECT_EQ(*(individual - 1), "");
  EXPECT_EQ(*(individual - 2), "");
  // Chi stays integrated with the best m/n.
  const std::vector<float> chi = network.get_chis()[0];
  network.calculate_chi(1.0f, 0.45f);
  EXPECT_EQ(network.get_chis()[0], chi);

  // The mainstem and the tributaries apart.
  QelChiNetwork apart = network_from_records(channels, dir);
  said.clear();
  const float mainstem =
      apart.search_for_best_fit_m_over_n_seperate_ms_and_tribs(1.0f, 3, 0.1f, 0.35f, 10, 1.0f, 60, dir.file("ms.txt"));
  EXPECT_FLOAT_EQ(mainstem, 0.45f);
  EXPECT_TRUE(said.has(Notice, "QelChiNetwork Line 2642 so the best fit tributary m over n is: ")) << said.text();
  const std::vector<std::string> apart_report = lines_of(qeltest::read_file(dir.file("ms.txt")));
  EXPECT_EQ(apart_report[3].substr(0, 15), "mainstem_AICc: ");
  EXPECT_EQ(apart_report[4].substr(0, 17), "cumulative_AICc: ");

  // No m/n tried: the start value.
  QelChiNetwork empty_series = network_from_records(channels, dir);
  EXPECT_EQ(empty_series.search_for_best_fit_m_over_n(1.0f, 0, 0.1f, 0.3f, 10, 1.0f, 60, dir.file("none.txt")), 0.3f);
}

// The thinning arithmetic of the splitter in 64 bits: skips and targets at
// the int range give the longest piece an int holds, not a wrapped count.
TEST(QelChiNetworkSplitting, SkipAndTargetArithmeticHoldsAtTheIntRange)
{
  const int most = 2147483647;
  const struct
  {
      int skip, target_nodes, expected;
  } lengths[] = {
      {2, 80, 240},  {0, 80, 80}, {-3, 80, 100}, {most, 80, most}, {2, most, most},
      {0, most, most}, {-3, most, most}, {-most, 80, 80},
  };
  for (const auto& c : lengths)
    EXPECT_EQ(qel_chi::target_length(c.skip, c.target_nodes), c.expected) << c.skip << " " << c.target_nodes;
  EXPECT_EQ(qel_chi::skip_range_for(0), 2);
  EXPECT_EQ(qel_chi::skip_range_for(3), 6);
  EXPECT_EQ(qel_chi::skip_range_for(-4), 8);
  EXPECT_EQ(qel_chi::skip_range_for(most), most);
  EXPECT_EQ(qel_chi::skip_range_for(-most), most);
}
