// Junction angles and segment bearings on code-built confluences: two straight
// tributaries of ten cells meet at the centre of a 21 x 21 grid and leave it
// by a straight outflowing channel, so every angle and bearing has a
// geometric value. Statistics by stream order run on the order-4 H-tree
// fixture.
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace
{
// Northings near 1,000 km: the orthogonal fits sum coordinates in single
// precision, which stays exact for eleven cells only below 2^24 m.
const std::map<std::string, std::string> kGeoreferencing = {
    {"ENVI_map_info", "{UTM, 1, 1, 500000, 1000210, 10, 10, 16, North, WGS-84}"}};

// A confluence at (10, 10): tributaries arrive along the D8 directions
// `tributary_1` and `tributary_2` (codes of QelD8, pointing from the
// junction up the tributary) and the outflow leaves along `outflow`.
// Tributary cell k steps from the junction stands at 100 + 100 k, outflow
// cell k at 100 - 9 k (a pit on the border ends it); everything else is a
// plateau at 10000, so flow follows the drawn lines. The tributaries are steep
// enough that their last cell drains into the junction, not diagonally into
// the first outflow cell.
struct Star
{
    static constexpr int Arm = 10;
    static constexpr int Centre = 10;
    QelRaster dem;
    QelFlowInfo flow;
    QelJunctionNetwork network;
    int junction = -1;

    Star(int tributary_1, int tributary_2, int outflow)
    {
      TNT::Array2D<float> z(2 * Arm + 1, 2 * Arm + 1, 10000.0f);
      z[Centre][Centre] = 100.0f;
      for (int k = 1; k <= Arm; ++k)
      {
        for (const int d : {tributary_1, tributary_2})
          z[Centre + k * QelD8::RowOffset[d]][Centre + k * QelD8::ColOffset[d]] = 100.0f + 100.0f * k;
        z[Centre + k * QelD8::RowOffset[outflow]][Centre + k * QelD8::ColOffset[outflow]] = 100.0f - 9.0f * k;
      }
      dem = QelRaster(2 * Arm + 1, 2 * Arm + 1, 500000, 1000000, 10, -9999, z, kGeoreferencing);
      std::vector<std::string> boundaries(4, "n");
      flow.create(boundaries, dem);
      network.create({arm_end(tributary_1), arm_end(tributary_2)}, flow);
      junction = network.get_Junction_of_Node(node(Centre, Centre), flow);
    }
    int node(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
    int arm_node(int direction, int k) const
    {
      return node(Centre + k * QelD8::RowOffset[direction], Centre + k * QelD8::ColOffset[direction]);
    }
    int arm_end(int direction) const { return arm_node(direction, Arm); }
    // Which donor (0 or 1 in the donor list) comes down the given arm.
    int donor_index_of(int direction) const
    {
      return network.get_Node_of_Junction(network.get_donor_nodes(junction)[0]) == arm_end(direction) ? 0 : 1;
    }
};

constexpr int N = 0, NE = 1, E = 2, S = 4, W = 6, NW = 7;

float degrees(float radians) { return deg(radians); }

// Bearings compared on the circle: 360 and 0 are one direction.
void expect_bearing(float radians, double expected_degrees)
{
  double difference = std::fmod(std::fabs(degrees(radians) - expected_degrees), 360.0);
  difference = std::min(difference, 360.0 - difference);
  EXPECT_LT(difference, 1e-3) << "bearing " << degrees(radians) << " expected " << expected_degrees;
}

}  // namespace

// ---------------------------------------------------------------------------
// Angles at confluences of known geometry
// ---------------------------------------------------------------------------

struct ConfluenceCase
{
    const char* name;
    int tributary_1, tributary_2, outflow;
    double between, tributary_1_to_outflow, tributary_2_to_outflow;  // degrees
    double bearing_1, bearing_2, bearing_out;
};

class QelJunctionNetworkConfluence : public ::testing::TestWithParam<ConfluenceCase>
{
};

TEST_P(QelJunctionNetworkConfluence, SimpleAndCompleteAnglesEqualTheGeometricAngles)
{
  const ConfluenceCase& c = GetParam();
  const Star star(c.tributary_1, c.tributary_2, c.outflow);
  ASSERT_GE(star.junction, 0);
  ASSERT_EQ(star.network.get_donor_nodes(star.junction).size(), 2u);

  const auto simple = star.network.calculate_junction_angles({star.junction}, star.flow);
  ASSERT_EQ(simple.count(star.junction), 1u);
  EXPECT_NEAR(degrees(simple.at(star.junction)[0]), c.between, 1e-3);
  EXPECT_EQ(simple.at(star.junction)[1], 2.0f);  // a confluence of two first-order links

  std::map<int, std::vector<int>> orders;
  std::map<int, std::vector<float>> values;
  star.network.calculate_junction_angles_complete({star.junction}, star.flow, orders, values);
  ASSERT_EQ(values.count(star.junction), 1u);
  const std::vector<float>& v = values.at(star.junction);
  ASSERT_EQ(v.size(), 12u);
  const int first = star.donor_index_of(c.tributary_1);
  const double to_outflow[2] = {first == 0 ? c.tributary_1_to_outflow : c.tributary_2_to_outflow,
                                first == 0 ? c.tributary_2_to_outflow : c.tributary_1_to_outflow};
  const double bearing[2] = {first == 0 ? c.bearing_1 : c.bearing_2, first == 0 ? c.bearing_2 : c.bearing_1};
  EXPECT_NEAR(degrees(v[3]), c.between, 1e-3);
  EXPECT_NEAR(degrees(v[4]), to_outflow[0], 1e-3);
  EXPECT_NEAR(degrees(v[5]), to_outflow[1], 1e-3);
  EXPECT_NEAR(degrees(v[3]) + degrees(v[4]) + degrees(v[5]), 360.0, 0.06);
  for (int k = 6; k <= 8; ++k)
    EXPECT_NEAR(v[k], 1.0f, 1e-5) << "straight links fit exactly";
  expect_bearing(v[9], bearing[0]);
  expect_bearing(v[10], bearing[1]);
  expect_bearing(v[11], c.bearing_out);
  // Each tributary drains its own arm (11 cells) before the confluence.
  const float cell_area = 100.0f;
  EXPECT_GE(v[0], 10 * cell_area);
  EXPECT_GE(v[1], 10 * cell_area);
  EXPECT_GE(v[2], v[0] + v[1]);
  EXPECT_EQ(orders.at(star.junction), (std::vector<int>{2, 1, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QelJunctionNetworkConfluence,
    ::testing::Values(ConfluenceCase{"SymmetricY", NW, NE, S, 90, 135, 135, 315, 45, 180},
                      ConfluenceCase{"OppositeT", W, E, S, 180, 90, 90, 270, 90, 180},
                      ConfluenceCase{"Asymmetric", N, NE, S, 45, 180, 135, 0, 45, 180}),
    [](const ::testing::TestParamInfo<ConfluenceCase>& info) { return std::string(info.param.name); });

TEST(QelJunctionNetworkAngles, JunctionsThatCannotBeMeasuredAreLeftOut)
{
  const Star star(NW, NE, S);
  // An empty list stands for every junction; only the confluence has two donors.
  const auto simple = star.network.calculate_junction_angles({}, star.flow);
  ASSERT_EQ(simple.size(), 1u);
  EXPECT_EQ(simple.begin()->first, star.junction);

  // A negative junction is skipped with a warning.
  const auto listed = star.network.calculate_junction_angles({-3, star.junction}, star.flow);
  EXPECT_EQ(listed.size(), 1u);
}

TEST(QelJunctionNetworkAngles, ShortLinksAreMissingFromTheCompleteFormOnly)
{
  // The network_y valley: links of a few cells.
  QelRaster dem(qeltest::test_data_path("network_y"), "asc", QelRasterReading());
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, dem);
  const QelJunctionNetwork network({flow.retrieve_node_from_row_and_column(0, 1),
                                    flow.retrieve_node_from_row_and_column(0, 3)},
                                   flow);
  const int X = network.get_Junction_of_Node(flow.retrieve_node_from_row_and_column(2, 2), flow);
  EXPECT_EQ(network.calculate_junction_angles({X}, flow).count(X), 1u);
  std::map<int, std::vector<int>> orders;
  std::map<int, std::vector<float>> values = {{99, {1.0f}}};
  network.calculate_junction_angles_complete({X}, flow, orders, values);
  EXPECT_TRUE(values.empty()) << "the caller's map is replaced, and X's links are too short";
}

TEST(QelJunctionNetworkAngles, AJunctionBeyondTheNetworkIsFatal)
{
  const Star star(NW, NE, S);
  const qeltest::CommandResult result = qeltest::run_in_child([&] {
    star.network.calculate_junction_angles({star.junction, star.network.get_NJunctions()}, star.flow);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("FATAL ERROR QelJunctionNetwork::calculate_junction_angles\n"
                                        "You have called a junction that doesn't exist."),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Reaches within a vertical interval
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkAngles, VerticalIntervalReachesOfTheCompleteFormWithRasters)
{
  const Star star(NW, NE, S);
  const QelRaster distance = star.flow.distance_from_outlet();
  auto f = [&](int node) {
    return distance.get_data_element(star.flow.row_of_node(node), star.flow.col_of_node(node));
  };
  const int first = star.donor_index_of(NW);
  const int donor_arm[2] = {first == 0 ? NW : NE, first == 0 ? NE : NW};

  struct Case
  {
      float interval;
      int donor_upper_k;     // arm step of the upper end of each donor reach
      int receiver_lower_k;  // outflow step of the lower end of the receiver reach
  };
  // Donor cells stand 100 m per step above the junction, outflow cells 9 m
  // per step below it (90 m in all). A reach whose first step already
  // exceeds the interval is the whole link.
  const Case cases[] = {{250.0f, 2, Star::Arm},
                        {50.0f, Star::Arm, 1},
                        {5.0f, Star::Arm, Star::Arm},
                        {10000.0f, Star::Arm, Star::Arm},
                        {-1.0f, Star::Arm, Star::Arm}};
  for (const Case& c : cases)
  {
    std::map<int, std::vector<int>> orders;
    std::map<int, std::vector<float>> values;
    star.network.calculate_junction_angles_complete({star.junction}, star.flow, star.dem, distance, c.interval,
                                                    orders, values);
    ASSERT_EQ(values.count(star.junction), 1u) << c.interval;
    const std::vector<float>& v = values.at(star.junction);
    ASSERT_EQ(v.size(), 33u);
    const int J = star.node(Star::Centre, Star::Centre);
    EXPECT_FLOAT_EQ(v[12], f(J));
    EXPECT_FLOAT_EQ(v[13], 100.0f);
    for (int d = 0; d < 2; ++d)
    {
      const int donor = star.arm_end(donor_arm[d]);
      EXPECT_FLOAT_EQ(v[14 + 2 * d], f(donor));
      EXPECT_FLOAT_EQ(v[15 + 2 * d], 1100.0f);
      // Whole-link gradient: 1000 m over ten diagonal steps.
      EXPECT_NEAR(v[20 + d], 1000.0 / (10 * 1.4142135 * 10), 1e-4);
      const int upper = star.arm_node(donor_arm[d], c.donor_upper_k);
      EXPECT_FLOAT_EQ(v[23 + 2 * d], f(upper)) << c.interval;
      EXPECT_FLOAT_EQ(v[24 + 2 * d], 100.0f + 100.0f * c.donor_upper_k);
      EXPECT_NEAR(v[29 + d], (100.0 * c.donor_upper_k) / (f(upper) - f(J)), 1e-4);
    }
    EXPECT_NEAR(v[22], 90.0 / 100.0, 1e-5);
    const int lower = star.arm_node(S, c.receiver_lower_k);
    EXPECT_FLOAT_EQ(v[27], f(lower)) << c.interval;
    EXPECT_FLOAT_EQ(v[28], 100.0f - 9.0f * c.receiver_lower_k);
    EXPECT_NEAR(v[31], 0.9, 1e-5) << "the outflow falls 9 m per 10 m cell";
    EXPECT_EQ(v[32], 0.0f);
  }
}

// ---------------------------------------------------------------------------
// Statistics and the angle files
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkAngles, StatisticsUpstreamOfAJunction)
{
  const Star star(NW, NE, S);
  const int outlet = star.network.get_Receiver_of_Junction(star.junction);
  const std::vector<float> statistics =
      star.network.calculate_junction_angle_statistics_upstream_of_junction(outlet, star.flow);
  ASSERT_EQ(statistics.size(), 7u);
  const float right_angle = 3.14159265f / 2;
  EXPECT_NEAR(statistics[0], right_angle, 1e-5);  // mean
  EXPECT_NEAR(statistics[1], 0.0f, 1e-6);         // standard error of one angle
  EXPECT_EQ(statistics[2], 1.0f);
  for (int k = 3; k <= 5; ++k)
    EXPECT_NEAR(statistics[k], right_angle, 1e-5);
  EXPECT_NEAR(statistics[6], 0.0f, 1e-6);

  // A source junction has no angle: the statistics of an empty set are NaN.
  const int source = star.network.get_Junction_of_Node(star.arm_end(NW), star.flow);
  const std::vector<float> none =
      star.network.calculate_junction_angle_statistics_upstream_of_junction(source, star.flow);
  EXPECT_EQ(none[2], 0.0f);
  EXPECT_TRUE(std::isnan(none[0]));
  EXPECT_TRUE(std::isnan(none[3]));
}

TEST(QelJunctionNetworkAngles, BasinListRowsCoverTheOrdersBelowTheBasinsOwn)
{
  // The order-4 H-tree: every confluence joins two links from opposite sides.
  QelRaster dem(qeltest::test_data_path("tree_htree_order4"), "asc", QelRasterReading());
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, dem);
  // The sources are the drawn cells (below the plateau of 1000) that no
  // other drawn cell drains into.
  const std::vector<int> sources = qeltest::drawn_sources(dem, flow, 999);
  ASSERT_EQ(sources.size(), 8u);
  const QelJunctionNetwork network(sources, flow);
  ASSERT_EQ(network.get_maximum_stream_order(), 4);
  int order4 = -1, order2 = -1;
  for (int j = 0; j < network.get_NJunctions(); ++j)
  {
    if (network.get_JunctionOrders()[j] == 4 && order4 < 0)
      order4 = j;
    if (network.get_JunctionOrders()[j] == 2 && order2 < 0)
      order2 = j;
  }
  qeltest::ScratchDir dir;
  network.print_junction_angles_from_basin_list({order4, order2}, flow, dir.file("basins.csv"));
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("basins.csv"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "BasinJunction,StreamOrder,Median,25th_percentile,75th_percentile,MAD");
  EXPECT_EQ(lines[1], std::to_string(order4) + ",2,180,180,180,0");
  EXPECT_EQ(lines[2], std::to_string(order4) + ",3,180,180,180,0");
}

TEST(QelJunctionNetworkAngles, AngleTablesHaveTheirHeadersAndOneRowPerJunction)
{
  const Star star(NW, NE, S);
  const QelRaster distance = star.flow.distance_from_outlet();
  qeltest::ScratchDir dir;
  star.network.print_junction_angles_to_csv({}, star.flow, dir.file("simple.csv"));
  star.network.print_complete_junction_angles_to_csv({}, star.flow, dir.file("plain.csv"));
  star.network.print_complete_junction_angles_to_csv({}, star.flow, star.dem, distance, 20.0f, dir.file("full.csv"));

  const std::vector<std::string> simple = qeltest::file_lines(dir.file("simple.csv"));
  ASSERT_EQ(simple.size(), 2u);
  EXPECT_EQ(simple[0], "latitude,longitude,junction_number,junction_stream_order,donor1_stream_order,"
                       "donor2_stream_order,junction_angle");
  const std::vector<std::string> fields = qel_split_csv_fields(simple[1]);
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(fields[2], std::to_string(star.junction));
  EXPECT_EQ(fields[3] + fields[4] + fields[5], "211");
  EXPECT_NEAR(std::stod(fields[6]), 90.0, 1e-3);
  EXPECT_NEAR(std::stod(fields[0]), 9.04, 0.01);  // UTM 16N, 1,000 km north

  const std::vector<std::string> plain = qeltest::file_lines(dir.file("plain.csv"));
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_NE(plain[0].find("donor2_draiange_area"), std::string::npos);
  EXPECT_EQ(qel_split_csv_fields(plain[0]).size(), 19u);
  EXPECT_EQ(qel_split_csv_fields(plain[1]).size(), 19u);

  const std::vector<std::string> full = qeltest::file_lines(dir.file("full.csv"));
  ASSERT_EQ(full.size(), 2u);
  EXPECT_NE(full[0].find("donor2_drainage_area"), std::string::npos);
  EXPECT_EQ(qel_split_csv_fields(full[0]).size(), 39u);
  EXPECT_EQ(qel_split_csv_fields(full[1]).size(), 39u);
  EXPECT_EQ(qel_split_csv_fields(full[0])[38], "gradient_r_vertical_interval");
}

// ---------------------------------------------------------------------------
// Segment bearings and gradients
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkSegmentBearings, BearingsAndVerticalIntervalNodes)
{
  const Star star(NW, NE, S);
  const QelRaster distance = star.flow.distance_from_outlet();
  const int source_NW = star.network.get_Junction_of_Node(star.arm_end(NW), star.flow);

  struct Case
  {
      float interval;
      int vi_k;  // outflow step of the vertical-interval node below the junction
  };
  // Below the junction (100 m) the outflow cells stand at 91, 82, ..., 19 m
  // on the segment (its bottom is step 9, above the outlet junction).
  const Case cases[] = {{20.0f, 2}, {1000.0f, 9}, {5.0f, 9}, {81.0f, 9}, {80.0f, 8}};
  for (const Case& c : cases)
  {
    std::map<int, std::vector<int>> orders;
    std::map<int, std::vector<float>> values;
    star.network.calculate_segment_bearings_and_gradients_complete({}, star.flow, star.dem, distance, c.interval,
                                                                   orders, values);
    // Every junction but the base-level outlet.
    ASSERT_EQ(values.size(), 3u);
    const std::vector<float>& v = values.at(star.junction);
    ASSERT_EQ(v.size(), 17u);
    EXPECT_EQ(orders.at(star.junction), std::vector<int>{2});
    expect_bearing(v[1], 180);
    expect_bearing(v[2], 180);
    EXPECT_NEAR(v[3], 0.9, 1e-5);
    EXPECT_NEAR(v[4], 0.9, 1e-5);
    EXPECT_FLOAT_EQ(v[7], 100.0f);
    EXPECT_FLOAT_EQ(v[10], 19.0f);
    EXPECT_FLOAT_EQ(v[13], 100.0f - 9.0f * c.vi_k) << c.interval;
    float x = 0, y = 0;
    star.flow.get_x_and_y_locations(Star::Centre + c.vi_k, Star::Centre, x, y);
    EXPECT_FLOAT_EQ(v[11], x);
    EXPECT_FLOAT_EQ(v[12], y);

    // A tributary's segment runs from its source down to the cell above the
    // confluence, to the south-east.
    expect_bearing(values.at(source_NW)[1], 135);
  }
}

TEST(QelJunctionNetworkSegmentBearings, TableAndLineFilesAgree)
{
  const Star star(W, E, S);
  const QelRaster distance = star.flow.distance_from_outlet();
  qeltest::ScratchDir dir;
  star.network.print_complete_segment_bearings_and_gradients_to_csv({}, star.flow, star.dem, distance, 20.0f,
                                                                    dir.file("sb.csv"));
  star.network.print_complete_segment_bearings_and_gradients_to_geojson({}, star.flow, star.dem, distance, 20.0f,
                                                                        dir.file("sb.geojson"));
  const std::vector<std::string> table = qeltest::file_lines(dir.file("sb.csv"));
  ASSERT_EQ(table.size(), 4u);
  const std::vector<std::string> header = qel_split_csv_fields(table[0]);
  ASSERT_EQ(header.size(), 21u);
  EXPECT_EQ(header[6], " segment_bearing_vertical_interval");
  EXPECT_EQ(header[16], "y_pi");
  // The west source flows east (90), the east one west (270).
  std::set<long> bearings;
  for (std::size_t i = 1; i < table.size(); ++i)
    bearings.insert(std::lround(std::stod(qel_split_csv_fields(table[i])[5])));
  EXPECT_EQ(bearings, (std::set<long>{90, 180, 270}));

  const std::string geojson = qeltest::read_file(dir.file("sb.geojson"));
  std::size_t features = 0;
  for (std::size_t at = geojson.find("\"LineString\""); at != std::string::npos;
       at = geojson.find("\"LineString\"", at + 1))
    ++features;
  EXPECT_EQ(features, table.size() - 1);
  EXPECT_NE(geojson.find("\"full_segment_bearing\": 90"), std::string::npos);
  const qeltest::CommandResult parsed =
      qeltest::run_command("python3 -m json.tool " + dir.file("sb.geojson") + " > /dev/null");
  EXPECT_EQ(parsed.exit_status, 0) << parsed.standard_error;
}

TEST(QelJunctionNetworkSegmentBearings, LinesOfAGridWithoutAUtmZoneAreAWarningNamingTheirSwitch)
{
  // network_y carries no map info, so its cells have no latitude and longitude.
  QelRaster dem(qeltest::test_data_path("network_y"), "asc", QelRasterReading());
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, dem);
  const QelJunctionNetwork network({flow.retrieve_node_from_row_and_column(0, 1)}, flow);
  qeltest::ScratchDir dir;
  QelRecordedReport report;
  network.print_complete_segment_bearings_and_gradients_to_geojson({}, flow, dem, dem, 20.0f, dir.file("sb.geojson"));
  ASSERT_EQ(report.warnings().size(), 1u);
  const QelReportMessage warning = report.warnings()[0];
  EXPECT_EQ(warning.Text, "Warning: " + dir.file("sb.geojson") +
                              " is not written: the DEM's georeferencing gives no UTM zone, so its segment lines "
                              "would have no coordinates (convert_csv_to_geojson asks for it).\n");
  EXPECT_EQ(warning.Keys, std::vector<std::string>{"convert_csv_to_geojson"});
  EXPECT_EQ(warning.Count, 0);
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
}
