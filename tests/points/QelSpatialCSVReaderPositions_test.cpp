// Points without a position in a table the programs wrote (the nodata
// latitude and longitude of cells outside their UTM zone's domain) are left
// out with one warning for the table, not one a line, unless the table is
// read back as written, to be burned at its own cells. On a grid without a
// UTM zone no point is placed by latitude and longitude.
#include "points/QelSpatialCSVReader.hpp"
#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"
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
  qeltest::write_file(table, "latitude,longitude,X,Y\n36.1,-84.2,500015,4000025\n36.2,-84.3,500035,4000005\n");
  QelRecordedReport quiet;
  for (const bool utm : {true, false})
  {
    SCOPED_TRACE(utm);
    QelRaster grid = numbered_grid(utm);
    QelSpatialCSVReader points(grid, table);
    // Burned at the grid's own coordinates: cells (0, 1) and (2, 3).
    points.burn_raster_data_to_csv_at_XY(grid, "burned", "X", "Y");
    EXPECT_EQ(points.get_data_column("burned"), (std::vector<std::string>{"1", "23"}));
    // Positions in the grid's coordinates give a latitude only in a UTM zone.
    points.get_latlong_from_x_and_y("X", "Y");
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
