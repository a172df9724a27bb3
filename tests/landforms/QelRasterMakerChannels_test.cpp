// QelRasterMaker channel imposition from point tables and the buffers that
// leave a channel or a basin a single outlet; points off the grid are
// skipped with a warning.
#include "landforms/QelRasterMaker.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "points/QelSpatialCSVReader.hpp"
#include "LandformsTestSupport.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::contains;
using qeltest::rows_of;
using qeltest::Rows;

namespace
{
constexpr float N = -9999.0f;
constexpr float Inc = 1.41421354f;  // 10 m x sqrt 2 x 0.1
const QelReportChannel Notice = QelReportChannel::Notice;

// An all-nodata 10 m grid in UTM zone 16 N.
QelRasterMaker nodata_grid(int rows, int cols)
{
  QelRaster raster = qeltest::raster_of(rows, cols, std::vector<float>(rows * cols, N), N, 500000, 4000000, 10);
  raster.impose_georeferencing_UTM(16, "N");
  return QelRasterMaker(raster);
}

struct Point
{
  int row, col;  // cell of the point; off the grid when outside
  float value;
};

// A point table of the cells' centres: latitude, longitude, X, Y and the value
// under both "elevation" and "elevation(m)".
QelSpatialCSVReader table_of(QelRasterMaker& grid, const std::vector<Point>& points, const qeltest::ScratchDir& dir)
{
  QelCoordinateConverterLLandUTM converter;
  std::ostringstream csv;
  csv << std::setprecision(15) << "latitude,longitude,X,Y,elevation,elevation(m)\n";
  for (const Point& p : points)
  {
    double lat = 0, lon = 0;
    grid.get_lat_and_long_locations(p.row, p.col, lat, lon, converter);
    float x = 0, y = 0;
    grid.get_x_and_y_locations(p.row, p.col, x, y);
    csv << lat << "," << lon << "," << x << "," << y << "," << p.value << "," << p.value << "\n";
  }
  qeltest::write_file(dir.file("points.csv"), csv.str());
  return QelSpatialCSVReader(grid, dir.file("points.csv"));
}
}  // namespace

TEST(QelRasterMakerChannels, ImposedPointsOverwriteTheirCellsInTableOrder)
{
  qeltest::ScratchDir dir;
  QelRasterMaker grid = nodata_grid(3, 4);
  QelSpatialCSVReader table = table_of(grid, {{0, 1, 5}, {2, 3, 7}, {0, 1, 6}}, dir);
  QelRecordedReport report;
  grid.impose_channels(table, "elevation");
  EXPECT_TRUE(report.has(Notice, "I am making an elevation map.")) << report.text();
  EXPECT_TRUE(report.warnings().empty()) << report.text();
  EXPECT_EQ(rows_of(grid), (Rows{{N, 6, N, N}, {N, N, N, N}, {N, N, N, 7}}));
}

TEST(QelRasterMakerChannels, BuffersSurroundEveryPointButTheLowest)
{
  qeltest::ScratchDir dir;
  QelRasterMaker single = nodata_grid(5, 7);
  QelSpatialCSVReader one = table_of(single, {{2, 2, 100}}, dir);
  {
    QelRecordedReport quiet;
    single.impose_channels_with_buffer(one, 0.1f, "elevation");
  }
  Rows expected(5, std::vector<float>(7, N));
  expected[2][2] = 100;
  EXPECT_EQ(rows_of(single), expected);

  // 100 at (2, 2) and 90 two columns east: only the higher point is walled.
  QelRasterMaker grid = nodata_grid(5, 7);
  QelSpatialCSVReader two = table_of(grid, {{2, 2, 100}, {2, 4, 90}}, dir);
  {
    QelRecordedReport report;
    grid.impose_channels_with_buffer(two, 0.1f, "elevation");
    const std::string out = report.text(Notice);
    EXPECT_EQ(out.rfind("The minimum elevation is: 90\nI am making an elevation map.", 0), 0u) << out;
    EXPECT_EQ(report.text(), out);
  }
  const float b = 100 + Inc;
  EXPECT_EQ(rows_of(grid), (Rows{{N, N, N, N, N, N, N},
                                 {N, b, b, b, N, N, N},
                                 {N, b, 100, b, 90, N, N},
                                 {N, b, b, b, N, N, N},
                                 {N, N, N, N, N, N, N}}));

  // Overlapping buffers keep the first point's value; a point in row 0
  // stands in for the missing row above with its own (already set) cell.
  QelRasterMaker overlap = nodata_grid(3, 5);
  QelSpatialCSVReader pair = table_of(overlap, {{0, 1, 50}, {0, 3, 60}, {2, 4, 10}}, dir);
  {
    QelRecordedReport quiet;
    overlap.impose_channels_with_buffer(pair, 0.1f, "elevation");
  }
  const float p = 50 + Inc, q = 60 + Inc;
  EXPECT_EQ(rows_of(overlap), (Rows{{p, 50, p, 60, q}, {p, p, p, q, q}, {N, N, N, N, 10}}));
}

TEST(QelRasterMakerChannels, XYPositionsReportEachPointAndOffGridPointsAreSkipped)
{
  qeltest::ScratchDir dir;
  QelRasterMaker grid = nodata_grid(3, 3);
  QelSpatialCSVReader table = table_of(grid, {{1, 1, 20}, {2, 2, 10}}, dir);
  // A third point one cell east of the grid.
  std::vector<std::string> x = table.get_data_column("X"), y = table.get_data_column("Y");
  qeltest::write_file(dir.file("xy.csv"), "latitude,longitude,X,Y,elevation\n" + std::string("36,-87,") + x[0] +
                                              "," + y[0] + ",20\n36,-87," + x[1] + "," + y[1] +
                                              ",10\n36,-87,500035,4000015,5\n");
  QelSpatialCSVReader xy(grid, dir.file("xy.csv"));
  QelRecordedReport report;
  grid.impose_channels_with_buffer_use_XY(xy, 0.1f, "elevation");
  const std::string out = report.text();
  EXPECT_TRUE(contains(out, "At i 0, X is: 500015, and Y is: 4000015; elevation is: 20\nRow is: 1, and col is: 1\n"))
      << out;
  EXPECT_TRUE(contains(out, "Row is: 1, and col is: -9999\nWARNING: point 2 at (500035, 4000015) lies outside the "
                            "raster; it is skipped.\n"))
      << out;
  // The point off the grid is the one warning, and it counts that point.
  ASSERT_EQ(report.warnings().size(), 1u) << out;
  EXPECT_EQ(report.warnings()[0].Text, "WARNING: point 2 at (500035, 4000015) lies outside the raster; it is skipped.\n");
  EXPECT_EQ(report.warnings()[0].Count, 1);
  // The lowest point on the grid (10) is the outlet; the one off the grid is ignored.
  EXPECT_TRUE(report.has(Notice, "The minimum elevation is: 10\n")) << out;
  const float b = 20 + Inc;
  EXPECT_EQ(rows_of(grid), (Rows{{b, b, b}, {b, 20, b}, {b, b, 10}}));
}

TEST(QelRasterMakerBuffers, SlopeBufferWallsTheBlockInButAtTheLowestEdgeCell)
{
  // Data block rows 1-3, columns 1-3 in a 5 x 6 nodata grid; the lowest
  // edge cell (3, 3) keeps its open neighbours unless another edge cell reaches them.
  QelRasterMaker maker(1, 1);
  QelRaster block = qeltest::raster_from_rows({{N, N, N, N, N, N},
                                               {N, 9, 8, 7, N, N},
                                               {N, 8, 6, 5, N, N},
                                               {N, 7, 5, 2, N, N},
                                               {N, N, N, N, N, N}});
  maker.resize_and_reset(block);
  QelRecordedReport report;
  maker.buffer_basin_to_single_outlet(0.5f);
  EXPECT_EQ(report.text(), "Found the minimum elevation edge node.\n");
  EXPECT_EQ(report.text(Notice), report.text());
  const float i = 10 * 1.4142135623730951 * 0.5;
  EXPECT_EQ(rows_of(maker), (Rows{{9 + i, 9 + i, 9 + i, 8 + i, 7 + i, N},
                                  {9 + i, 9, 8, 7, 7 + i, N},
                                  {9 + i, 8, 6, 5, 7 + i, N},
                                  {8 + i, 7, 5, 2, 5 + i, N},
                                  {7 + i, 7 + i, 7 + i, 5 + i, N, N}}));

  QelRaster small = qeltest::raster_from_rows({{1, 2}, {3, 4}});
  QelRasterMaker two_rows(small);
  two_rows.buffer_basin_to_single_outlet(0.5f);
  EXPECT_EQ(rows_of(two_rows), (Rows{{1, 2}, {3, 4}}));
}

TEST(QelRasterMakerBuffers, TableBufferRisesTenAboveTheLastDataNeighbour)
{
  qeltest::ScratchDir dir;
  QelRasterMaker maker = nodata_grid(4, 4);
  for (auto [r, c, z] : std::vector<std::tuple<int, int, float>>{{1, 1, 30}, {1, 2, 20}, {2, 1, 25}, {2, 2, 12}})
    maker.set_data_element(r, c, z);
  QelSpatialCSVReader table = table_of(maker, {{1, 1, 30}, {2, 2, 12}}, dir);
  QelRecordedReport report;
  maker.buffer_basin_to_single_outlet(table, 0.5f);
  const std::string out = report.text(Notice);
  EXPECT_TRUE(contains(out, "There are 2 data points\nn_elev: 2\nelev: 30\nelev: 12\n")) << out;
  EXPECT_TRUE(contains(out, "The minimum elevation of the source point is: 12 at node: 1\n")) << out;
  EXPECT_TRUE(contains(out, "Found the minimum elevation\n")) << out;
  EXPECT_TRUE(report.warnings().empty()) << report.text();
  // The outlet (2, 2) keeps its five nodata neighbours open; every other
  // nodata cell takes 10 + the data neighbour last in scan order.
  EXPECT_EQ(rows_of(maker), (Rows{{40, 30, 30, 30}, {35, 30, 20, N}, {35, 25, 12, N}, {35, N, N, N}}));

  // One point: elevation 0 is used for it.
  QelRasterMaker lone = nodata_grid(3, 3);
  lone.set_data_element(1, 1, 7);
  QelSpatialCSVReader single = table_of(lone, {{1, 1, 7}}, dir);
  report.clear();
  lone.buffer_basin_to_single_outlet(single, 0);
  EXPECT_TRUE(contains(report.text(Notice), "Only one element!\nn_elev: 1\nelev: 0\n")) << report.text();
  EXPECT_EQ(rows_of(lone), (Rows{{N, N, N}, {N, 7, N}, {N, N, N}}));
}
