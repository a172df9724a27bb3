// Snapping points to the channel network, on network_basins (sources S_N
// (2,5), S_W (4,3), S_E (4,7), confluence X (4,5), outlet O (9,5) on the
// bottom row; junctions 0 S_N, 1 X, 2 O, 3 S_W, 4 S_E) and network_order3
// (three cells of order 3 below its confluence Z (4,4)), both placed in UTM
// zone 16 north with 10 m cells from (500000, 4000000).
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelReport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>

namespace
{
struct Valley
{
    // The grid's south-west corner moved to (`xmin`, 4000000) of UTM zone 16,
    // north or south of the equator by `hemisphere`.
    explicit Valley(const std::string& name, std::vector<int> source_cells, float xmin = 500000,
                    const std::string& hemisphere = "N")
        : dem(qeltest::test_data_path(name), "asc", QelRasterReading())
    {
      dem = QelRaster(dem.get_NRows(), dem.get_NCols(), xmin, dem.get_YMinimum(), dem.get_DataResolution(),
                      dem.get_NoDataValue(), dem.get_RasterData(), {});
      dem.impose_georeferencing_UTM(16, hemisphere);
      std::vector<std::string> boundaries(4, "n");
      flow = QelFlowInfo(boundaries, dem);
      std::vector<int> sources;
      for (std::size_t i = 0; i + 1 < source_cells.size(); i += 2)
        sources.push_back(at(source_cells[i], source_cells[i + 1]));
      network = QelJunctionNetwork(sources, flow);
    }
    int at(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
    float x_of(int col) const { return dem.get_XMinimum() + 10.0f * col + 5.0f; }
    float y_of(int row) const { return 4000000.0f + 10.0f * (dem.get_NRows() - row) - 5.0f; }

    QelRaster dem;
    QelFlowInfo flow;
    QelJunctionNetwork network;
};

Valley basins() { return Valley("network_basins", {2, 5, 4, 3, 4, 7}); }

// What `body` reports, kept off the console.
QelRecordingSink reported(const std::function<void()>& body)
{
  QelRecordedReport report;
  body();
  return report;
}
}  // namespace

TEST(QelJunctionNetworkSnapping, NearestChannelInAWindow)
{
  Valley v = basins();
  struct Case
  {
      std::string name;
      int row, col, radius, order;
      int expected_node;
  };
  const std::vector<Case> cases = {
      {"a channel cell of the order snaps to itself", 6, 5, 2, 2, v.at(6, 5)},
      {"a hillslope cell: the highest order in the window of its receiver", 3, 4, 1, 2, v.at(4, 5)},
      {"radius 0 searches the receivers' own cells", 3, 4, 0, 2, v.at(4, 5)},
      {"a channel in the last row is found", 9, 4, 0, 2, v.at(9, 5)},
      {"a flat cell is its own base level", 0, 0, 3, 1, -9999},
      {"no channel of the order anywhere below", 3, 4, 1, 3, -9999},
      {"a point off the grid", -3, 4, 1, 1, -9999},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    int node = 0;
    reported([&] {
      node = v.network.get_nodeindex_of_nearest_channel_for_specified_coordinates(v.x_of(c.col), v.y_of(c.row),
                                                                                  c.radius, c.order, v.flow);
    });
    EXPECT_EQ(node, c.expected_node);
  }
  // A radius at the int range searches what a radius wider than the grid
  // searches, without overflowing the window.
  int widest = 0, wide = 1;
  reported([&] {
    widest = v.network.get_nodeindex_of_nearest_channel_for_specified_coordinates(v.x_of(4), v.y_of(3), 2147483647,
                                                                                  2, v.flow);
    wide = v.network.get_nodeindex_of_nearest_channel_for_specified_coordinates(v.x_of(4), v.y_of(3), 1000, 2, v.flow);
  });
  EXPECT_NE(widest, -9999);
  EXPECT_EQ(widest, wide);
  const QelRecordingSink on_channel = reported([&] {
    v.network.get_nodeindex_of_nearest_channel_for_specified_coordinates(v.x_of(5), v.y_of(6), 1, 2, v.flow);
  });
  EXPECT_EQ(on_channel.text(QelReportChannel::Notice),
            "Current node: 71\nline 5937\nCurrentNode: 71 ReceiverNode: 82\n");
  EXPECT_EQ(on_channel.text(), on_channel.text(QelReportChannel::Notice));

  // Several cells of the highest order in one window: the one in the lowest row wins.
  Valley order3("network_order3", {0, 2, 2, 0, 0, 6, 2, 8});
  int node = 0;
  reported([&] {
    node = order3.network.get_nodeindex_of_nearest_channel_for_specified_coordinates(order3.x_of(3), order3.y_of(5),
                                                                                     1, 2, order3.flow);
  });
  EXPECT_EQ(node, order3.at(4, 4));
}

TEST(QelJunctionNetworkSnapping, NearestChannelDownslope)
{
  Valley v = basins();
  EXPECT_EQ(v.network.find_nearest_downslope_channel(v.at(6, 5), 2, v.flow), v.at(6, 5));
  EXPECT_EQ(v.network.find_nearest_downslope_channel(v.at(3, 4), 2, v.flow), v.at(4, 5));
  EXPECT_EQ(v.network.find_nearest_downslope_channel(v.at(3, 4), 1, v.flow), v.at(3, 5));
  // A base-level channel node is not taken at the first test but returned by the walk.
  EXPECT_EQ(v.network.find_nearest_downslope_channel(v.at(9, 5), 2, v.flow), v.at(9, 5));
  // A path that never meets the order ends at its base level, channel or not.
  EXPECT_EQ(v.network.find_nearest_downslope_channel(v.at(3, 4), 3, v.flow), v.at(9, 5));
  EXPECT_EQ(v.network.find_nearest_downslope_channel(v.at(0, 0), 1, v.flow), v.at(0, 0));
  EXPECT_EQ(v.network.find_nearest_downslope_channel(v.x_of(4), v.y_of(3), 2, v.flow), v.at(4, 5));
  EXPECT_EQ(v.network.find_nearest_downslope_channel(v.x_of(40), v.y_of(3), 2, v.flow), -9999);
}

TEST(QelJunctionNetworkSnapping, ReceiverJunctionsOfPoints)
{
  Valley v = basins();
  // The start cell itself is not tested: a point on a junction gives the next one down.
  EXPECT_EQ(v.network.get_receiver_junction_for_specified_coordinates(v.x_of(5), v.y_of(6), v.flow), 2);
  EXPECT_EQ(v.network.get_receiver_junction_for_specified_coordinates(v.x_of(5), v.y_of(4), v.flow), 2);
  EXPECT_EQ(v.network.get_receiver_junction_for_specified_coordinates(v.x_of(4), v.y_of(3), v.flow), 1);
  // A flat cell leaves the grid without passing a junction.
  EXPECT_EQ(v.network.get_receiver_junction_for_specified_coordinates(v.x_of(0), v.y_of(0), v.flow), -9999);

  double lat = 0, longitude = 0;
  v.flow.get_lat_and_long_locations(6, 5, lat, longitude, QelCoordinateConverterLLandUTM());
  EXPECT_EQ(v.network.get_junction_of_nearest_channel_from_lat_long(lat, longitude, v.flow,
                                                                    QelCoordinateConverterLLandUTM()),
            2);
  // The latitude/longitude form looks for channels of order 5, which this valley lacks.
  reported([&] {
    EXPECT_EQ(v.network.get_upstream_junction_from_lat_long(lat, longitude, v.flow, QelCoordinateConverterLLandUTM()),
              -9999);
  });
}

TEST(QelJunctionNetworkSnapping, ListsOfPoints)
{
  Valley v = basins();
  std::vector<int> points{9}, nodes{9}, junctions{9};
  const std::vector<float> x{v.x_of(4), v.x_of(40), v.x_of(0), v.x_of(5)};
  const std::vector<float> y{v.y_of(3), v.y_of(3), v.y_of(0), v.y_of(7)};
  const QelRecordingSink snapped = reported(
      [&] { v.network.snap_point_locations_to_channels(x, y, 1, 2, v.flow, points, nodes, junctions); });
  EXPECT_EQ(points, (std::vector<int>{0, 3}));
  EXPECT_EQ(nodes, (std::vector<int>{v.at(4, 5), v.at(7, 5)}));
  EXPECT_EQ(junctions, (std::vector<int>{1, 1}));
  EXPECT_TRUE(snapped.has(QelReportChannel::Warning, "WARNING QelJunctionNetwork::snap_point_locations_to_channels.\n"
                                                     "This point at location: 500405 "));
  EXPECT_TRUE(snapped.has(QelReportChannel::Warning, "does not seem to be in the raster, or is in a NoData region.\n"));
  EXPECT_TRUE(snapped.has(QelReportChannel::Warning,
                          "\n+++\nWARNING QelJunctionNetwork::snap_point_locations_to_channels.\n"
                          "This node is in the DEM but I have not found a nearby channel.\n+++\n\n"));

  const QelRecordingSink downslope = reported(
      [&] { v.network.snap_point_locations_to_nearest_channel_node_index(x, y, 1, 2, v.flow, points, nodes); });
  // The flat cell is its own base level, the node the downslope search ends at.
  EXPECT_EQ(points, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(nodes, (std::vector<int>{v.at(4, 5), v.at(0, 0), v.at(7, 5)}));
  EXPECT_TRUE(downslope.has(QelReportChannel::Notice, "Snapping, got the node index!\n"));

  const std::vector<float> one{v.x_of(1)};
  const auto mismatch = qeltest::run_in_child(
      [&] { v.network.snap_point_locations_to_channels(one, x, 1, 2, v.flow, points, nodes, junctions); });
  EXPECT_EQ(mismatch.exit_status, 1);
}

TEST(QelJunctionNetworkSnapping, OutletJunctionsFromALatitudeLongitudeTable)
{
  Valley v = basins();
  const QelRasterInfo info(v.dem);
  qeltest::ScratchDir dir;
  auto point = [&](int row, int col) {
    double lat = 0, longitude = 0;
    v.flow.get_lat_and_long_locations(row, col, lat, longitude, QelCoordinateConverterLLandUTM());
    std::ostringstream text;
    text << std::setprecision(12) << lat << "," << longitude;
    return text.str();
  };
  // Two points on X's link, one on a hillslope above S_W, one off the grid.
  qeltest::write_file(dir.file("outlets.csv"), "latitude,longitude,name\n" + point(6, 5) + ",a\n" + point(7, 5) +
                                                   ",b\n" + point(4, 2) + ",c\n37.5,-80.0,d\n");
  std::vector<int> junctions;
  const QelRecordingSink outlets = reported([&] {
    junctions = v.network.snap_point_locations_to_upstream_junctions_from_latlong_csv(dir.file("outlets.csv"), 1, 1,
                                                                                      v.flow, info);
  });
  EXPECT_EQ(junctions, (std::vector<int>{1, 1, 3}));
  EXPECT_TRUE(outlets.has(QelReportChannel::Notice, "The UTM zone is: 16 and it is north.\n"));
  EXPECT_TRUE(outlets.has(QelReportChannel::Warning, "does not seem to be in the raster"));

  qeltest::write_file(dir.file("empty.csv"), "latitude,longitude\n");
  const QelRecordingSink empty = reported([&] {
    junctions = v.network.snap_point_locations_to_upstream_junctions_from_latlong_csv(dir.file("empty.csv"), 1, 1,
                                                                                      v.flow, info);
  });
  EXPECT_TRUE(junctions.empty());
  EXPECT_TRUE(empty.has(QelReportChannel::Notice, "The UTM zone is: 16 and it is north.\n"));
}

TEST(QelJunctionNetworkSnapping, ChannelCellsAlongALine)
{
  Valley v = basins();
  // Row 4 from west to east crosses S_W, (4,4), X, (4,6) and S_E; a cell
  // repeated at once is reported once, one met again later again.
  const std::vector<int> rows{4, 4, 4, 4, 4, 4, 4, 4, 4};
  const std::vector<int> cols{0, 3, 3, 4, 5, 4, 6, 7, 8};
  std::vector<int> cells;
  const QelRecordingSink line =
      reported([&] { cells = v.network.get_channel_pixels_along_line(rows, cols, 1, v.flow); });
  EXPECT_EQ(line.text(QelReportChannel::Notice), "Returning the points on the line with a SO >= 1\n");
  EXPECT_EQ(line.text(), line.text(QelReportChannel::Notice));
  EXPECT_EQ(cells, (std::vector<int>{v.at(4, 3), v.at(4, 4), v.at(4, 5), v.at(4, 4), v.at(4, 6), v.at(4, 7)}));
  EXPECT_EQ(v.network.get_channel_pixels_along_line(rows, cols, 2, v.flow), std::vector<int>{v.at(4, 5)});

  // The first cell of a line counts even when it is node 0.
  Valley y("network_y", {0, 0});
  EXPECT_EQ(y.network.get_channel_pixels_along_line({0, 0}, {0, 1}, 1, y.flow), (std::vector<int>{0, 1}));
}

TEST(QelJunctionNetworkSnapping, LatitudeLongitudeInASouthernZoneAndOnItsBoundary)
{
  // network_basins south of the equator (about 54 degrees south), once on
  // zone 16's central meridian and once with the centre of its cell (6,5) on
  // the zone's eastern boundary, 84 degrees west. The point of cell (6,5) is
  // found from its northern mirror: the same easting, 10 000 000 m less the
  // northing, the latitude's sign turned. It snaps to the outlet O.
  const QelCoordinateConverterLLandUTM converter;
  const Valley central("network_basins", {2, 5, 4, 3, 4, 7}, 500000, "S");
  double mirror_latitude = 0, mirror_longitude = 0;
  converter.UTMtoLL(22, 10000000.0 - central.y_of(6), central.x_of(5), 16, true, mirror_latitude, mirror_longitude);
  // The boundary's easting at the cell's northing: the latitude there falls
  // away from the central meridian, so a few rounds settle it.
  double boundary_easting = central.x_of(5);
  for (int round = 0; round < 4; ++round)
  {
    QelRecordedReport report;  // 84 W itself counts as zone 17
    double boundary_northing = 0;
    converter.UTMtoLL(22, 10000000.0 - central.y_of(6), boundary_easting, 16, true, mirror_latitude,
                      mirror_longitude);
    converter.LLtoUTM_ForceZone(22, mirror_latitude, -84.0, boundary_northing, boundary_easting, 16);
  }
  const Valley boundary("network_basins", {2, 5, 4, 3, 4, 7}, static_cast<float>(std::round(boundary_easting)) - 55,
                        "S");
  for (const Valley* v : {&central, &boundary})
  {
    double latitude = 0, longitude = 0;
    converter.UTMtoLL(22, 10000000.0 - v->y_of(6), v->x_of(5), 16, true, latitude, longitude);
    latitude = -latitude;
    EXPECT_LT(latitude, -50.0);
    int junction = 0;
    reported([&] {
      junction = v->network.get_junction_of_nearest_channel_from_lat_long(latitude, longitude, v->flow, converter);
    });
    EXPECT_EQ(junction, 2) << "grid from " << v->dem.get_XMinimum();
  }
  double latitude = 0, longitude = 0;
  converter.UTMtoLL(22, 10000000.0 - boundary.y_of(6), boundary.x_of(5), 16, true, latitude, longitude);
  EXPECT_NEAR(longitude, -84.0, 1e-4);
}
