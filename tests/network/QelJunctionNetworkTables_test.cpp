// The network's files on the hand-drawn valley of network_y (placed in UTM
// zone 16 north): junction tables, channel-network tables, the line GeoJSON,
// basin statistics, the segment graph and the river profiles.
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelReport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
// network_y: sources A (0,1) and B (0,3) meet at X (2,2), C (4,0) joins at
// Y (4,2), the outlet O is (5,2).
struct YValley
{
    YValley()
    {
      dem.impose_georeferencing_UTM(16, "N");
      std::vector<std::string> boundaries(4, "n");
      flow = QelFlowInfo(boundaries, dem);
    }
    int at(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
    QelRaster dem{qeltest::test_data_path("network_y"), "asc", QelRasterReading()};
    QelFlowInfo flow;
};

using qeltest::fields_of;
using qeltest::lines_of;

std::string lat_long(const QelFlowInfo& flow, int row, int col, int digits)
{
  double lat = 0, longitude = 0;
  flow.get_lat_and_long_locations(row, col, lat, longitude, QelCoordinateConverterLLandUTM());
  return qel_format_general(lat, digits) + "," + qel_format_general(longitude, digits);
}

// Checks a channel-network line GeoJSON with python's strict parser: every
// line ends where its receiver's line starts, and the lines lead from every
// head to an outlet line (one that starts and ends on the same point).
const char* const LineCheck = R"(
import json, sys
features = json.load(open(sys.argv[1]), parse_constant=lambda c: sys.exit(2))["features"]
start = {}
for f in features:
    a, b = f["geometry"]["coordinates"]
    start[tuple(a)] = f
for f in features:
    a, b = f["geometry"]["coordinates"]
    if tuple(b) not in start:
        sys.exit("a line ends nowhere")
    steps, g = 0, f
    while g["geometry"]["coordinates"][0] != g["geometry"]["coordinates"][1]:
        g = start[tuple(g["geometry"]["coordinates"][1])]
        steps += 1
        if steps > len(features):
            sys.exit("a line never reaches an outlet")
print(len(features))
)";
}  // namespace

TEST(QelJunctionNetworkTables, JunctionTables)
{
  YValley v;
  const QelJunctionNetwork network({v.at(0, 1)}, v.flow);
  qeltest::ScratchDir dir;
  network.print_junctions_to_csv(v.flow, dir.file("t_JN.csv"));
  EXPECT_EQ(qeltest::read_file(dir.file("t_JN.csv")),
            "junction,node,x,y,latitude,longitude, stream_order, receiver_junction\n"
            "0,1,500015,4000055," + lat_long(v.flow, 0, 1, 9) + ",1,1\n" +
            "1,27,500025,4000005," + lat_long(v.flow, 5, 2, 9) + ",1,1\n");

  // The list form has no blanks in its header, skips what is no junction,
  // and prints everything for an empty list.
  {
    QelRecordedReport report;
    network.print_junctions_to_csv(v.flow, {1, 7}, dir.file("list.csv"));
    EXPECT_EQ(lines_of(qeltest::read_file(dir.file("list.csv"))),
              (std::vector<std::string>{"junction,node,x,y,latitude,longitude,stream_order,receiver_junction",
                                        "1,27,500025,4000005," + lat_long(v.flow, 5, 2, 9) + ",1,1"}));
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "Warning, you have selected a junction that doesn't exist! Skipping junction 7\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
    report.clear();
    network.print_junctions_to_csv(v.flow, {}, dir.file("all.csv"));
    EXPECT_EQ(report.text(QelReportChannel::Notice),
              "You passed me an empty junction list. Printing all the junctions!\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  }
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("all.csv"))).size(), 3u);
}

TEST(QelJunctionNetworkTables, ChannelNetworkTableOfOneSource)
{
  YValley v;
  const QelJunctionNetwork network({v.at(0, 1)}, v.flow);
  qeltest::ScratchDir dir;
  QelRecordedReport report;
  network.PrintChannelNetworkToCSV(v.flow, dir.file("t"));
  // One row per node of the source's link with junction 0, then the outlet
  // with junction 1, its own receiver.
  const std::vector<std::string> expected = {
      "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,receiver_JI",
      lat_long(v.flow, 0, 1, 9) + ",0,1,1,6,1",
      lat_long(v.flow, 1, 1, 9) + ",0,1,6,12,1",
      lat_long(v.flow, 2, 2, 9) + ",0,1,12,17,1",
      lat_long(v.flow, 3, 2, 9) + ",0,1,17,22,1",
      lat_long(v.flow, 4, 2, 9) + ",0,1,22,27,1",
      lat_long(v.flow, 5, 2, 9) + ",1,1,27,27,1",
  };
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("t.csv"))), expected);

  network.PrintChannelNetworkToLineVector(v.flow, dir.file("t"), v.dem, v.dem, v.dem);
  const auto check = qeltest::run_command("python3 -c '" + std::string(LineCheck) + "' '" + dir.file("t.geojson") + "'");
  EXPECT_EQ(check.exit_status, 0) << check.standard_output << check.standard_error;
  EXPECT_EQ(check.standard_output, "6\n");
}

TEST(QelJunctionNetworkTables, LineVectorOfAGridWithoutAUtmZoneIsAWarningNamingItsSwitch)
{
  // network_y as read carries no map info: its cells have no latitude and longitude.
  QelRaster dem(qeltest::test_data_path("network_y"), "asc", QelRasterReading());
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, dem);
  const QelJunctionNetwork network({flow.retrieve_node_from_row_and_column(0, 1)}, flow);
  qeltest::ScratchDir dir;
  QelRecordedReport report;
  network.PrintChannelNetworkToLineVector(flow, dir.file("lines"), dem, dem, dem);
  ASSERT_EQ(report.warnings().size(), 1u);
  const QelReportMessage warning = report.warnings()[0];
  EXPECT_EQ(warning.Text, "Warning: " + dir.file("lines") +
                              ".geojson is not written: the DEM's georeferencing gives no UTM zone, so its channel "
                              "lines would have no coordinates (print_channels_to_line_vector asks for it).\n");
  EXPECT_EQ(warning.Keys, std::vector<std::string>{"print_channels_to_line_vector"});
  EXPECT_EQ(warning.Count, 0);
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
}

TEST(QelJunctionNetworkTables, ExtendedChannelNetworkTables)
{
  YValley v;
  const QelJunctionNetwork network({v.at(0, 1), v.at(0, 3), v.at(4, 0)}, v.flow);
  qeltest::ScratchDir dir;
  {
    QelRecordedReport report;
    network.PrintChannelNetworkToCSV_WithElevation(v.flow, dir.file("e"), v.dem);
    network.PrintChannelNetworkToCSV_WithElevation_WithDonorJunction(v.flow, dir.file("d"), v.dem);
    network.PrintChannelNetworkToCSV_WithSurfaceMetrics(v.flow, dir.file("s"), v.dem, v.dem, v.dem, v.dem);
    network.PrintChannelNetworkToCSV_nolatlon(v.flow, v.dem, dir.file("n"));
    network.PrintChannelNetworkToCSV_WithValuesThinned(v.flow, dir.file("t1"), v.dem, 1, "elev");
    network.PrintChannelNetworkToCSV_WithValuesThinned(v.flow, dir.file("t4"), v.dem, 4, "elev");
  }
  const std::vector<std::string> e = lines_of(qeltest::read_file(dir.file("e.csv")));
  ASSERT_EQ(e.size(), 11u);  // 10 channel cells
  EXPECT_EQ(e[0], "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,elevation(m),receiver_JI");
  EXPECT_EQ(e[3], lat_long(v.flow, 2, 2, 9) + ",1,2,12,17,3,2");
  const std::vector<std::string> d = lines_of(qeltest::read_file(dir.file("d.csv")));
  EXPECT_EQ(d[0], "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,elevation(m),receiver_JI,upstream_JI");
  EXPECT_EQ(d[4], lat_long(v.flow, 3, 2, 9) + ",1,2,17,22,2,2,1");
  const std::vector<std::string> s = lines_of(qeltest::read_file(dir.file("s.csv")));
  EXPECT_EQ(s[0], "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,elevation(m),receiver_JI,slope,"
                  "relief(m),curvature");
  EXPECT_EQ(s[1], lat_long(v.flow, 0, 1, 9) + ",0,1,1,6,5,1,5,5,5");
  const std::vector<std::string> n = lines_of(qeltest::read_file(dir.file("n.csv")));
  EXPECT_EQ(n[0], "X,Y,Junction Index,Stream Order,NI,elevation,receiver_NI,receiver_JI");
  EXPECT_EQ(n[1], "500015,4000055,0,1,1,5,6,1");
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("t1.csv"))).size(), 11u);
  const std::vector<std::string> t4 = lines_of(qeltest::read_file(dir.file("t4.csv")));
  EXPECT_EQ(t4, (std::vector<std::string>{"latitude,longitude,elev", lat_long(v.flow, 0, 1, 9) + ",5",
                                          lat_long(v.flow, 4, 2, 9) + ",1", lat_long(v.flow, 4, 0, 9) + ",5"}));
  const auto zero = qeltest::run_in_child(
      [&] { network.PrintChannelNetworkToCSV_WithValuesThinned(v.flow, dir.file("t0"), v.dem, 0, "elev"); });
  EXPECT_EQ(zero.exit_status, 1);
}

TEST(QelJunctionNetworkTables, BasinStatisticsOfEveryChannelNode)
{
  YValley v;
  const QelJunctionNetwork network({v.at(0, 1)}, v.flow);
  qeltest::ScratchDir dir;
  {
    QelRecordedReport report;
    network.calculate_upstream_elevations_network(dir.file("u"), v.flow, v.dem, 100, 0, 1000);
    network.calculate_hypsometric_integral(dir.file("h"), v.flow, v.dem);
  }
  const std::vector<std::string> u = lines_of(qeltest::read_file(dir.file("u.csv")));
  ASSERT_EQ(u.size(), 7u);
  std::string labels;
  for (int m = 50; m <= 1050; m += 100)
    labels += (m == 50 ? "midpoint_" : ",midpoint_") + std::to_string(m);
  EXPECT_EQ(u[0], "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,receiver_JI," + labels);
  // The outlet drains the whole grid: 10 valley cells below 100 m and 20
  // hillslope cells of 100 or 101 m, with the outlet's own value counted twice.
  std::string outlet = lat_long(v.flow, 5, 2, 9) + ",1,1,27,27,1," + qel_format_general(11.0f / 31.0f, 8) + "," +
                       qel_format_general(20.0f / 31.0f, 8);
  for (int bin = 2; bin <= 10; ++bin)
    outlet += ",0";
  EXPECT_EQ(u[6], outlet);
  // The source A (5 m): its only upslope cells are itself and (0,0) at 101 m.
  EXPECT_EQ(u[1], lat_long(v.flow, 0, 1, 9) + ",0,1,1,6,1," + qel_format_general(2.0f / 3.0f, 8) + "," +
                      qel_format_general(1.0f / 3.0f, 8) + ",0,0,0,0,0,0,0,0,0");

  // Hypsometric integral of the outlet: truncated elevations sum to 2044
  // over the 30 cells, plus the outlet's 0 again; minimum 0, maximum 101.
  const std::vector<std::string> h = lines_of(qeltest::read_file(dir.file("h.csv")));
  EXPECT_EQ(h[0], "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,receiver_JI,HI");
  const float mean = static_cast<float>(2044.0 / 31.0);
  EXPECT_EQ(h[6], lat_long(v.flow, 5, 2, 9) + ",1,1,27,27,1," + qel_format_general(mean / 101.0f, 8));

  // Labels follow the lower limit.
  {
    QelRecordedReport report;
    network.calculate_upstream_elevations_network(dir.file("l"), v.flow, v.dem, 50, 100, 200);
  }
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("l.csv")))[0],
            "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,receiver_JI,midpoint_125,midpoint_175,"
            "midpoint_225");

  // Widths that make more bins than the grid has cells, down to ones whose
  // count no int holds, stop naming the width.
  for (float width : {1e-3f, 1e-30f})
  {
    const auto narrow = qeltest::run_in_child(
        [&] { network.calculate_upstream_elevations_network(dir.file("n"), v.flow, v.dem, width, 0, 1000); });
    EXPECT_EQ(narrow.exit_status, 1) << width;
    EXPECT_TRUE(qeltest::contains(narrow.standard_output, "makes more bins than the grid has cells"))
        << narrow.standard_output;
    EXPECT_FALSE(qeltest::file_exists(dir.file("n.csv")));
  }
}

TEST(QelJunctionNetworkTables, StreamOrderTableAndJunctionDump)
{
  YValley v;
  const QelJunctionNetwork network({v.at(0, 1), v.at(0, 3), v.at(4, 0)}, v.flow);
  qeltest::ScratchDir dir;
  network.StreamOrderArray_to_WGS84CSV(dir.file("so"));
  const std::vector<std::string> so = lines_of(qeltest::read_file(dir.file("so.csv")));
  ASSERT_EQ(so.size(), 11u);
  EXPECT_EQ(so[0], "latitude,longitude,Stream Order");
  EXPECT_EQ(so[1], lat_long(v.flow, 0, 1, 9) + ",1");
  EXPECT_EQ(so[10], lat_long(v.flow, 5, 2, 9) + ",2");

  {
    QelRecordedReport report;
    network.print_junction_info_vectors(dir.file("dump"));
    EXPECT_EQ(report.text(QelReportChannel::Notice),
              "The filename is " + dir.file("dump") + ".txt\nLINE 746 \nLINE 749\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  }
  EXPECT_EQ(qeltest::read_file(dir.file("dump.txt")),
            "0 1 2 3 4 5 \n1 12 22 27 3 20 \n1 2 2 2 1 1 \n1 2 3 3 1 2 \n0 2 2 2 0 0 \n0 0 2 4 6 6 6 \n"
            "0 4 1 5 3 2 \n3 2 1 0 4 5 \n3 2 1 0 4 5 \n1 3 5 6 1 1 \n");
}

TEST(QelJunctionNetworkTables, SegmentGraphOfTargetLength)
{
  QelRaster dem(qeltest::test_data_path("network_order3"), "asc", QelRasterReading());
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, dem);
  auto at = [&](int row, int col) { return flow.retrieve_node_from_row_and_column(row, col); };
  const QelJunctionNetwork network({at(0, 2), at(2, 0), at(0, 6), at(2, 8)}, flow);
  qeltest::ScratchDir dir;
  QelRecordedReport report;
  network.CreateNetwork(flow, 10, dem, dem, dem, dir.file("g"));
  const std::vector<std::string> rows = lines_of(qeltest::read_file(dir.file("g.csv")));
  EXPECT_EQ(rows[0], "this_node_id,latitude,longitude,elevation,drainage_area,receiver_node_id,segment_id,link_length");
  // Flow lengths count every step, the one into the receiver included.
  // Junction 0 (A to X1, 3 nodes, 20 m): two segments, of 2 nodes and of the
  // last node alone. Junction 1 (X1 to Z, 5 nodes, 40 m): four segments of 2,
  // 1, 1 and 1 nodes. The grid has no map info, so latitude and longitude are
  // nodata.
  EXPECT_EQ(rows[1], "2,-9999,-9999,8.2,8.2,20,0,20");
  EXPECT_EQ(rows[2], "20,-9999,-9999,6.2,6.2,20,0,0");
  EXPECT_EQ(rows[3], "20,-9999,-9999,6.2,6.2,38,1,20");
  EXPECT_EQ(rows[4], "38,-9999,-9999,5.1,5.1,39,1,10");
  EXPECT_EQ(rows[5], "39,-9999,-9999,5,5,40,1,10");
  EXPECT_EQ(rows[6], "40,-9999,-9999,4,4,40,1,0");

  // A target longer than twice every link: one row per link, eight fields.
  network.CreateNetwork(flow, 1000, dem, dem, dem, dir.file("long"));
  const std::vector<std::string> single = lines_of(qeltest::read_file(dir.file("long.csv")));
  EXPECT_EQ(single.size(), 1u + network.get_NJunctions());
  EXPECT_EQ(single[1], "2,-9999,-9999,8.2,8.2,20,0,20");
  EXPECT_EQ(single[2], "20,-9999,-9999,6.2,6.2,40,1,40");
  EXPECT_EQ(single[4], "76,-9999,-9999,0.9,0.9,76,3,0");
}

TEST(QelJunctionNetworkTables, RiverProfiles)
{
  YValley v;
  const QelJunctionNetwork network({v.at(0, 1), v.at(0, 3), v.at(4, 0)}, v.flow);
  const QelRaster distance = v.flow.distance_from_outlet();
  qeltest::ScratchDir dir;
  QelRecordedReport report;

  // L = 0: only the source itself, as the step to its receiver counts.
  network.write_river_profiles_to_csv_all_sources(0, 0, v.flow, v.dem, dir.file("s"));
  const std::vector<std::string> s = lines_of(qeltest::read_file(dir.file("s.csv")));
  EXPECT_EQ(s[0], "id,node,row,column,distance_from_source,elevation,drainage_area,latitude,longitude,easting,northing");
  EXPECT_EQ(s[1], "0,1,0,1,0,5,200," + lat_long(v.flow, 0, 1, 9) + ",500015,4000055");
  EXPECT_EQ(s.size(), 4u);
  // A source whose path reaches the outlet within the length says so once.
  report.clear();
  network.write_river_profiles_to_csv_all_sources(1000, 0, v.flow, v.dem, dir.file("all"));
  EXPECT_EQ(report.count(QelReportChannel::Notice, "I've reached a base level"), 3u);
  // Every distance is the flow routing's flow length from the row's source
  // (the first row to six significant digits).
  const std::vector<std::string> all = lines_of(qeltest::read_file(dir.file("all.csv")));
  EXPECT_EQ(all.size(), 1u + 6u + 6u + 4u);
  int source = -1;
  std::string source_id;
  for (std::size_t i = 1; i < all.size(); ++i)
  {
    const std::vector<std::string> f = fields_of(all[i]);
    if (f[0] != source_id)
    {
      source_id = f[0];
      source = std::stoi(f[1]);
    }
    EXPECT_NEAR(std::stof(f[4]), v.flow.get_flow_length_between_nodes(source, std::stoi(f[1])), 1e-4) << all[i];
  }

  std::vector<int> basins{1, 0};
  network.write_river_profiles_to_csv(basins, v.flow, distance, v.dem, dir.file("p"), 3);
  const std::vector<std::string> p = lines_of(qeltest::read_file(dir.file("p.csv")));
  EXPECT_EQ(p[0], "basin_id,id,node,distance_from_outlet,elevation,drainage_area,stream_order,slope,latitude,longitude");
  // Basin 1 (X): the longest channel from A (first of the two farthest
  // heads) through X to Y; basin 0 (A, no donors): its own link A to X.
  EXPECT_EQ(p.size(), 1u + 5u + 3u);
  EXPECT_EQ(p[1].substr(0, 6), "1,1,1,");
  EXPECT_EQ(p[6].substr(0, 6), "0,1,1,");
  // Flow lengths to the channel's end as the flow routing measures them
  // (the node's own step included): 10 + 14.1421 + 10 + 10 from A, then
  // 34.1421, 20, 10, 0; six significant digits up to the first latitude,
  // nine after.
  EXPECT_EQ(p[1].substr(0, 14), "1,1,1,44.1421,");
  EXPECT_EQ(p[2].substr(0, 17), "1,1,6,34.1421356,");
  EXPECT_EQ(p[3].substr(0, 11), "1,1,12,20,3");
  EXPECT_EQ(p[4].substr(0, 11), "1,1,17,10,2");
  EXPECT_EQ(p[5].substr(0, 10), "1,1,22,0,1");

  network.write_river_profiles_to_csv_all_tributaries(basins, v.flow, distance, v.dem, dir.file("t"));
  const std::vector<std::string> t = lines_of(qeltest::read_file(dir.file("t.csv")));
  EXPECT_EQ(t[0], "basin_id,id,node,distance_from_outlet,elevation,drainage_area,stream_order,latitude,longitude");
  // Basin 1 has the sources A and B (3 nodes each down to X); basin 0 is the
  // source A itself, a channel of one node.
  EXPECT_EQ(t.size(), 1u + 3u + 3u + 1u);
  const int X = v.at(2, 2);
  for (std::size_t i = 1; i < 7; ++i)
  {
    const std::vector<std::string> f = fields_of(t[i]);
    EXPECT_NEAR(std::stof(f[3]), v.flow.get_flow_length_between_nodes(std::stoi(f[2]), X), 1e-4) << t[i];
  }
  EXPECT_EQ(t[7].substr(0, 8), "0,0,1,0,");
}
