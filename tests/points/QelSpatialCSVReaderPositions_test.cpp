// Points without a position in a table the programs wrote (the nodata
// latitude and longitude of cells outside their UTM zone's domain) are left
// out with one warning for the table, not one a line, unless the table is
// read back as written, to be burned at its own cells. On a grid without a
// UTM zone no point is placed by latitude and longitude; a table with x and y
// columns is placed by them there, and only there.
#include "points/QelSpatialCSVReader.hpp"
#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "TestSupport.hpp"
#include "TestReports.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using qeltest::ScratchDir;

namespace
{
int count_of(const std::string& text, const std::string& fragment)
{
  int count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
    ++count;
  return count;
}
}  // namespace

TEST(QelSpatialCSVReaderPositions, PointsWithoutAPositionAreLeftOutWithOneWarning)
{
  ScratchDir dir;
  const std::string table = dir.file("sources.csv");
  qeltest::write_file(table, "id,latitude,longitude\n1,36.5,-84.1\n2,-9999,-9999\n3,-9999,-9999\n4,-9999,-9999\n");
  std::optional<QelSpatialCSVReader> points;
  const std::string printed = qeltest::reported([&] { points.emplace(table); });
  EXPECT_EQ(count_of(printed, "is skipped"), 0) << printed;
  EXPECT_EQ(count_of(printed, "Warning: 3 data lines of " + table +
                                  " have the nodata latitude and longitude (-9999) and no position; they are left "
                                  "out.\n"),
            1)
      << printed;
  EXPECT_EQ(count_of(printed, "skipped in"), 0) << printed;
  ASSERT_EQ(points->get_latitude().size(), 1u);
  EXPECT_EQ(points->get_latitude()[0], 36.5);

  // Other lines that are no point keep their own warning, and the count
  // covers them all.
  qeltest::write_file(table, "id,latitude,longitude\n1,36.5,-84.1\n2,-9999,-9999\n3,95,-84\n4,-9999,12\n");
  const std::string mixed = qeltest::reported([&] { points.emplace(table); });
  EXPECT_EQ(count_of(mixed, "Warning: line 4 of " + table + " has the latitude \"95\", which is not a latitude; the "
                                                             "line is skipped.\n"),
            1)
      << mixed;
  // One of the two coordinates at -9999 is no nodata position.
  EXPECT_EQ(count_of(mixed, "Warning: line 5 of " + table + " has the latitude \"-9999\""), 1) << mixed;
  EXPECT_EQ(count_of(mixed, "Warning: 1 data line of " + table + " has the nodata latitude and longitude (-9999) and "
                                                                  "no position; it is left out.\n"),
            1)
      << mixed;
  EXPECT_EQ(count_of(mixed, "Warning: 3 data lines were skipped in " + table + "; 1 points are used.\n"), 1) << mixed;
}

namespace
{
// A 3 x 4 grid of 10 m cells whose cell (row, col) holds 10 row + col, with
// UTM map info or none.
QelRaster numbered_grid(bool utm)
{
  TNT::Array2D<float> cells(3, 4);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col)
      cells[row][col] = static_cast<float>(10 * row + col);
  QelRaster grid(3, 4, 500000, 4000000, 10, -9999, cells, {});
  if (utm)
    grid.impose_georeferencing_UTM(16, "N");
  return grid;
}
}  // namespace

TEST(QelSpatialCSVReaderPositions, ATableReadAsWrittenKeepsItsRowsAndIsBurnedAtItsCells)
{
  // The table of three channel nodes as a run on a grid without a UTM zone
  // writes it: every latitude and longitude -9999.
  ScratchDir dir;
  const std::string table = dir.file("nodes.csv");
  qeltest::write_file(table, "latitude,longitude,node\n-9999,-9999,0\n-9999,-9999,5\n-9999,-9999,11\n");
  const QelRaster grid = numbered_grid(false);
  std::vector<std::string> boundaries(4, "n");
  QelRaster surface(grid);
  const QelFlowInfo flow(boundaries, surface);
  QelRecordedReport quiet;
  EXPECT_TRUE(QelSpatialCSVReader(table).get_latitude().empty());
  QelSpatialCSVReader rows = QelSpatialCSVReader::rows_as_written(grid.grid_header(), table);
  ASSERT_EQ(rows.get_latitude().size(), 3u);
  std::vector<int> nodes;
  for (int node : {0, 5, 11})
    nodes.push_back(node);
  rows.burn_raster_data_to_csv_at_nodes(grid, "burned", flow, nodes);
  // Node n is the cell of row n / 4, column n % 4 (every cell is data).
  EXPECT_EQ(rows.get_data_column("burned"), (std::vector<std::string>{"0", "11", "23"}));
  // Written again, the rows keep the nodata coordinates as they were.
  rows.print_data_to_csv(dir.file("burned.csv"));
  EXPECT_EQ(qeltest::read_file(dir.file("burned.csv")),
            "latitude,longitude,burned,node\n-9999,-9999,0,0\n-9999,-9999,11,5\n-9999,-9999,23,11\n");
  nodes.pop_back();
  const auto mismatch = qeltest::run_in_child([&] { rows.burn_raster_data_to_csv_at_nodes(grid, "x", flow, nodes); });
  EXPECT_EQ(mismatch.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(mismatch.standard_output, "holds 3 points, but 2 nodes were given"))
      << mismatch.standard_output;
}

TEST(QelSpatialCSVReaderPositions, WithoutAUtmZoneNoPointIsPlacedByLatitudeAndGridPointsHaveNoLatitude)
{
  ScratchDir dir;
  const std::string table = dir.file("points.csv");
  // Coordinates in columns of other names than x and y place nothing.
  qeltest::write_file(table, "latitude,longitude,E,N\n36.1,-84.2,500015,4000025\n36.2,-84.3,500035,4000005\n");
  QelRecordedReport quiet;
  for (const bool utm : {true, false})
  {
    SCOPED_TRACE(utm);
    QelRaster grid = numbered_grid(utm);
    QelSpatialCSVReader points(grid, table);
    // Burned at the grid's own coordinates: cells (0, 1) and (2, 3).
    points.burn_raster_data_to_csv_at_XY(grid, "burned", "E", "N");
    EXPECT_EQ(points.get_data_column("burned"), (std::vector<std::string>{"1", "23"}));
    // Positions in the grid's coordinates give a latitude only in a UTM zone.
    points.get_latlong_from_x_and_y("E", "N");
    EXPECT_EQ(points.get_latitude()[0] == -9999.0, !utm) << points.get_latitude()[0];
    EXPECT_EQ(points.get_longitude()[1] == -9999.0, !utm) << points.get_longitude()[1];
    if (!utm)
    {
      const auto stop = qeltest::run_in_child([&] {
        std::vector<float> x, y;
        points.get_x_and_y_from_latlong(x, y);
      });
      EXPECT_EQ(stop.exit_status, 1);
      EXPECT_TRUE(qeltest::contains(stop.standard_output,
                                    "\nFATAL ERROR: the points of \"" + table + "\" are given by latitude and "
                                    "longitude, but the map info of the grid they are placed on gives no UTM zone "
                                    "to place them in\n"))
          << stop.standard_output;
    }
  }
}

TEST(QelSpatialCSVReaderPositions, OnAGridWithoutAUtmZoneATableWithXAndYColumnsIsPlacedByThem)
{
  // Line 2 as a run without a UTM zone writes its heads, line 3 with a
  // latitude that no longer places it, line 4 with no x.
  ScratchDir dir;
  const std::string table = dir.file("heads.csv");
  qeltest::write_file(table, "id,x,y,latitude,longitude\n1,500015,4000025,-9999,-9999\n"
                             "11,500035,4000005,36.1,-84.2\n5,,4000015,36.2,-84.3\n");
  std::vector<std::string> boundaries(4, "n");
  const struct
  {
      bool utm;
      // What the reader says of the table besides its column indices.
      std::vector<std::string> said;
      std::vector<std::string> burned;
      std::vector<double> latitudes;
  } cases[] = {
      {false,
       {"The points of " + table + " are placed by its columns x and y: the map info of the grid gives no UTM zone "
                                   "to place a latitude and longitude in.",
        "Warning: line 4 of " + table + " has the x and y \"\", \"4000015\", which are not both numbers; the line is "
                                        "skipped.",
        "Warning: 1 data line was skipped in " + table + "; 2 points are used."},
       {"1", "23"},
       {-9999, -9999}},
      // In a UTM zone the latitudes place the points, and the first has none.
      {true,
       {"Warning: 1 data line of " + table + " has the nodata latitude and longitude (-9999) and no position; it is "
                                             "left out."},
       {"-9999", "-9999"},
       {36.1, 36.2}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.utm);
    QelRaster grid = numbered_grid(c.utm);
    std::optional<QelSpatialCSVReader> points;
    std::vector<std::string> said;
    for (const std::string& line : qeltest::lines_of(qeltest::reported([&] { points.emplace(grid, table); })))
      if (line.find(" index is: ") == std::string::npos)
        said.push_back(line);
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(points->places_by_x_and_y(), !c.utm);
    EXPECT_EQ(points->get_latitude(), c.latitudes);
    QelRecordedReport quiet;
    points->burn_raster_data_to_csv(grid, "burned");
    EXPECT_EQ(points->get_data_column("burned"), c.burned);
    // Written again, the table keeps its x and y, and its latitudes are those read.
    points->print_data_to_csv(dir.file("burned.csv"));
    EXPECT_EQ(qeltest::lines_of(qeltest::read_file(dir.file("burned.csv")))[0],
              "latitude,longitude,burned,id,x,y");
  }
  // A table read alone has no grid to be placed on by x and y.
  QelRecordedReport quiet;
  EXPECT_FALSE(QelSpatialCSVReader(table).places_by_x_and_y());
}

namespace
{
// The nodes of the channel heads of `file` on the numbered grid, or what the
// reading printed as it stopped.
struct HeadsRead
{
    std::vector<int> nodes;
    std::string stop;
};

HeadsRead heads_on(bool utm, const std::string& file)
{
  QelRaster grid = numbered_grid(utm);
  QelRasterInfo header(grid);
  std::vector<std::string> boundaries(4, "n");
  QelRecordedReport quiet;
  const QelFlowInfo flow(boundaries, grid);
  HeadsRead read;
  const auto result = qeltest::run_in_child([&] { qel_read_channel_heads(header, file, flow); });
  if (result.exit_status != 0)
    read.stop = result.standard_output;
  else
    read.nodes = qel_read_channel_heads(header, file, flow);
  return read;
}
}  // namespace

TEST(QelSpatialCSVReaderPositions, ChannelHeadsOnAGridWithoutAUtmZoneAreReadByTheirXAndY)
{
  ScratchDir dir;
  const std::string file = dir.file("heads.csv");
  const std::string no_latitude = "FATAL ERROR: the channel heads file \"" + file + "\" has no latitude column (one "
                                  "named latitude, Latitude, lat or Lat); the header of \"" + file + "\" (line 1) holds ";
  const struct
  {
      std::string text;
      bool has_x_and_y;
      // The heads on the grid without a UTM zone, or its stop; the stop on UTM.
      std::vector<int> no_zone_heads;
      std::string no_zone_stop, utm_stop;
  } cases[] = {
      // The sources table of a run without a UTM zone: heads at cells (0, 1)
      // and (2, 3), which on UTM have no position.
      {"id,x,y,latitude,longitude\n1,500015,4000025,-9999,-9999\n11,500035,4000005,-9999,-9999\n", true, {1, 11},
       "",
       "FATAL ERROR: the channel heads file \"" + file + "\" cannot be read: line 2 of " + file +
           " has the nodata latitude and longitude (-9999)"},
      // A blank-padded header after a byte-order mark, in capitals.
      {"\xEF\xBB\xBFid, X , Y\n1,500015,4000025\n11,500035,4000005\n", true, {1, 11}, "",
       no_latitude + "the columns \"id\", \"X\" and \"Y\""},
      // Every line of a heads file is a head.
      {"id,x,y\n1,500015,4000025\n11,north,4000005\n", true, {},
       "FATAL ERROR: the channel heads file \"" + file + "\" cannot be read: line 3 of " + file +
           " has the x and y \"north\", \"4000005\", which are not both numbers",
       no_latitude + "the columns \"id\", \"x\" and \"y\""},
      // Other names are no x and y.
      {"id,E,N\n1,500015,4000025\n", false, {}, no_latitude + "the columns \"id\", \"E\" and \"N\"",
       no_latitude + "the columns \"id\", \"E\" and \"N\""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    qeltest::write_file(file, c.text);
    EXPECT_EQ(qel_point_table_has_x_and_y(file), c.has_x_and_y);
    const HeadsRead no_zone = heads_on(false, file);
    EXPECT_EQ(no_zone.nodes, c.no_zone_heads);
    EXPECT_TRUE(c.no_zone_stop.empty() ? no_zone.stop.empty() : qeltest::contains(no_zone.stop, c.no_zone_stop))
        << no_zone.stop;
    const HeadsRead utm = heads_on(true, file);
    EXPECT_TRUE(utm.nodes.empty());
    EXPECT_TRUE(qeltest::contains(utm.stop, c.utm_stop)) << utm.stop;
  }
  EXPECT_FALSE(qel_point_table_has_x_and_y(dir.file("absent.csv")));
}
