// QelGridHeader: the one grid header, its comparison and lookups, and the
// gridded classes that hold it.
#include "raster/QelGridHeader.hpp"

#include <cmath>
#include <gtest/gtest.h>

#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"

namespace
{
// The fourth and fifth fields, 499995 and 5, are the upper-left corner of the one-row grid in the
// UTM test below; the eighth and ninth carry the zone and hemisphere that get_UTM_information
// reads.
const char* const ZoneFourteenNorth = "UTM, 1, 1, 499995, 5, 10, 10, 14, North, WGS-84";

// 3 rows x 4 columns of 10 m cells, lower-left corner (100, 200).
QelGridHeader small_header()
{
  QelGridHeader header;
  // With these numbers the north edge is at 200 + 3 x 10 = 230 and the east edge at 100 + 4 x 10 =
  // 140, which the point and window cases below rely on.
  header.set_numbers(3, 4, 100.0f, 200.0f, 10.0f, -9999);
  return header;
}
}  // namespace

TEST(QelGridHeader, EachNumberAndEachTextTakesPartInTheComparison)
{
  const QelGridHeader base = small_header();
  struct Case
  {
      const char* what;
      // A plain function pointer is enough because the lambdas in the table capture nothing; a
      // change that needs a local variable would not fit here.
      void (*change)(QelGridHeader&);
      // The six numbers, nodata among them, decide same_grid; the two texts leave it true and show
      // only in == and !=.
      bool same_grid;
  };
  const Case cases[] = {
      {"rows", [](QelGridHeader& h) { h.NRows = 4; }, false},
      {"columns", [](QelGridHeader& h) { h.NCols = 5; }, false},
      {"x minimum", [](QelGridHeader& h) { h.XMinimum = 100.5f; }, false},
      {"y minimum", [](QelGridHeader& h) { h.YMinimum = 199.0f; }, false},
      {"cell size", [](QelGridHeader& h) { h.DataResolution = 30.0f; }, false},
      {"nodata", [](QelGridHeader& h) { h.NoDataValue = 0; }, false},
      {"map info", [](QelGridHeader& h) { h.GeoReferencingStrings["ENVI_map_info"] = ZoneFourteenNorth; }, true},
      {"coordinate system", [](QelGridHeader& h) { h.GeoReferencingStrings["ENVI_coordinate_system"] = "x"; },
       true},
  };
  for (const Case& c : cases)
  {
    // Starting again from the base for each case keeps one change from hiding behind an earlier
    // one.
    QelGridHeader changed = base;
    c.change(changed);
    EXPECT_EQ(base.same_grid(changed), c.same_grid) << c.what;
    EXPECT_FALSE(base == changed) << c.what;
    EXPECT_TRUE(base != changed) << c.what;
  }
  // A missing text and an empty one are the same; other keys do not count.
  QelGridHeader empty_texts = base;
  empty_texts.GeoReferencingStrings = {{"ENVI_map_info", ""}, {"ENVI_coordinate_system", ""}, {"other", "x"}};
  EXPECT_TRUE(base == empty_texts);
}

TEST(QelGridHeader, CellCentresAndTheCellOfAPoint)
{
  const QelGridHeader header = small_header();
  double x = 0, y = 0;
  // Row 0 is the northernmost: x = 100 + 0.5 x 10 = 105 and y = 200 + (3 - 0 - 0.5) x 10 = 225.
  header.get_x_and_y_locations(0, 0, x, y);
  EXPECT_EQ(x, 105.0);
  EXPECT_EQ(y, 225.0);
  float xf = 0, yf = 0;
  header.get_x_and_y_locations(2, 3, xf, yf);
  EXPECT_EQ(xf, 135.0f);
  EXPECT_EQ(yf, 205.0f);

  struct Case
  {
      // The column follows from (x - 100) / 10 and the row from (230 - y) / 10, both rounded down.
      // At y = 230.5 the quotient is -0.05, which truncation toward zero would wrongly put in row
      // 0. The corner (110, 220), shared by four cells, belongs to the south-eastern one, (1, 1).
      double x, y;
      int row, col;
      // True just where both indices fall on the grid; one of them being off is enough for false.
      bool inside;
  };
  // Cells are closed on their west and north edges; an index off the grid is
  // the nodata value, each index judged on its own.
  const Case cases[] = {
      {100.0, 230.0, 0, 0, true},        {139.9, 200.1, 2, 3, true},      {140.0, 215.0, 1, -9999, false},
      {105.0, 230.5, -9999, 0, false},   {99.9, 199.9, -9999, -9999, false}, {110.0, 220.0, 1, 1, true},
  };
  for (const Case& c : cases)
  {
    // Starting from 0 shows that an index off the grid is written as -9999 by the call, not left
    // as it was.
    int row = 0, col = 0;
    header.get_row_and_col_of_a_point(c.x, c.y, row, col);
    EXPECT_EQ(row, c.row) << c.x << " " << c.y;
    EXPECT_EQ(col, c.col) << c.x << " " << c.y;
    EXPECT_EQ(header.check_if_point_is_in_raster(static_cast<float>(c.x), static_cast<float>(c.y)), c.inside);
  }
}

TEST(QelGridHeader, WindowsAndOtherCellSizesKeepTheCornerTheyShare)
{
  QelGridHeader header = small_header();
  header.GeoReferencingStrings["ENVI_map_info"] = "{UTM, 1, 1, 100, 230, 10, 10, 14, North}";
  struct Case
  {
      int first_row, first_col, nrows, ncols;
      // Rows count from the north but the corner is the southern one, so ymin = 200 + (3 -
      // first_row - nrows) x 10. The single north-west cell gives 200 + 2 x 10 = 220, the ring 200
      // + (3 + 1 - 5) x 10 = 190.
      float xmin, ymin;
  };
  const Case cases[] = {
      {0, 0, 3, 4, 100.0f, 200.0f},   // the whole grid
      {1, 2, 2, 2, 120.0f, 200.0f},   // the south-east block
      {0, 0, 1, 1, 100.0f, 220.0f},   // the north-west cell
      {-1, -1, 5, 6, 90.0f, 190.0f},  // a ring of one cell beyond every edge
  };
  for (const Case& c : cases)
  {
    const QelGridHeader window = header.window(c.first_row, c.first_col, c.nrows, c.ncols);
    EXPECT_EQ(window.NRows, c.nrows);
    EXPECT_EQ(window.NCols, c.ncols);
    EXPECT_EQ(window.XMinimum, c.xmin) << c.first_row << "," << c.first_col;
    EXPECT_EQ(window.YMinimum, c.ymin) << c.first_row << "," << c.first_col;
    EXPECT_EQ(window.DataResolution, 10.0f);
    EXPECT_EQ(window.NoDataValue, -9999);
    EXPECT_EQ(window.GeoReferencingStrings, header.GeoReferencingStrings);
    // The block's first cell is the grid's cell it starts at.
    double x = 0, y = 0, grid_x = 0, grid_y = 0;
    window.get_x_and_y_locations(0, 0, x, y);
    header.get_x_and_y_locations(c.first_row, c.first_col, grid_x, grid_y);
    // Exact equality holds because these corners, half cells and centres are all whole numbers,
    // which floating point stores without rounding.
    EXPECT_EQ(x, grid_x);
    EXPECT_EQ(y, grid_y);
  }

  // Here the lower-left corner stays fixed, so the north edge may move: two rows of 20 m end at
  // 240, where the three rows of 10 m ended at 230.
  const QelGridHeader coarser = header.with_cells(2, 2, 20.0f);
  EXPECT_EQ(coarser.NRows, 2);
  EXPECT_EQ(coarser.NCols, 2);
  EXPECT_EQ(coarser.DataResolution, 20.0f);
  EXPECT_EQ(coarser.XMinimum, 100.0f);
  EXPECT_EQ(coarser.YMinimum, 200.0f);
  EXPECT_EQ(coarser.NoDataValue, -9999);
  EXPECT_EQ(coarser.GeoReferencingStrings, header.GeoReferencingStrings);
}

TEST(QelGridHeader, UTMZoneAndLatitudeLongitude)
{
  // One row of 10 m cells whose first centre is (500000, 0): the equator on
  // zone 14's central meridian, 99 degrees west.
  QelGridHeader header;
  header.set_numbers(1, 3, 499995.0f, -5.0f, 10.0f, -9999);
  const QelCoordinateConverterLLandUTM converter;
  // Both starting values differ from the expected -9999 and false, so the call has to write each
  // of them even without map info.
  int zone = 0;
  bool north = true;
  header.get_UTM_information(zone, north);
  EXPECT_EQ(zone, -9999);
  EXPECT_FALSE(north);
  double lat = 0, longitude = 0;
  // Without a zone there is nothing to convert from, and both outputs become the nodata value.
  header.get_lat_and_long_locations(0, 0, lat, longitude, converter);
  EXPECT_EQ(lat, -9999.0);
  EXPECT_EQ(longitude, -9999.0);

  header.GeoReferencingStrings["ENVI_map_info"] = ZoneFourteenNorth;
  // The same header now answers from the text added since the first call, so a zone must not be
  // remembered from before.
  header.get_UTM_information(zone, north);
  EXPECT_EQ(zone, 14);
  EXPECT_TRUE(north);
  header.get_lat_and_long_locations(0, 0, lat, longitude, converter);
  EXPECT_NEAR(lat, 0.0, 1e-9);
  // Zone 14 has its central meridian at 14 x 6 - 183 = -99 degrees, and UTM gives that meridian
  // the easting 500000. The tolerance allows for rounding in the projection formulas.
  EXPECT_NEAR(longitude, -99.0, 1e-9);
  double point_lat = 0, point_longitude = 0;
  // The point is the centre of cell (0, 0), and both routes must give identical bits, hence no
  // tolerance below.
  header.get_lat_and_long_of_point(500000.0, 0.0, point_lat, point_longitude, converter);
  EXPECT_EQ(point_lat, lat);
  EXPECT_EQ(point_longitude, longitude);
}

// Every class that holds the header answers from the raster it was made
// from, to the last bit, with the header's own lookups.
TEST(QelGridHeader, GriddedClassesCarryTheRastersHeader)
{
  TNT::Array2D<float> cells(3, 4, 1.0f);
  cells[2][3] = 0.0f;
  QelRaster raster(3, 4, 100.0f, 200.0f, 10.0f, -9999, cells, {{"ENVI_map_info", ZoneFourteenNorth}});
  const QelIndexRaster index_raster(raster, 0);
  const QelRasterInfo info(raster);
  QelFlowInfo flow(raster);
  QelChiTools chi;
  // The header reaches the chi tools through the flow object, not straight from the raster, so
  // this checks two hand-overs.
  chi.create(flow);

  // A generic lambda lets one set of checks serve all four classes, which need only share the
  // getter names.
  const auto same_numbers = [&raster](const auto& gridded, const char* what) {
    EXPECT_EQ(gridded.get_NRows(), 3) << what;
    EXPECT_EQ(gridded.get_NCols(), 4) << what;
    EXPECT_EQ(gridded.get_XMinimum(), 100.0f) << what;
    EXPECT_EQ(gridded.get_YMinimum(), 200.0f) << what;
    EXPECT_EQ(gridded.get_DataResolution(), 10.0f) << what;
    EXPECT_EQ(gridded.get_NoDataValue(), -9999) << what;
    EXPECT_EQ(gridded.get_GeoReferencingStrings(), raster.get_GeoReferencingStrings()) << what;
  };
  same_numbers(index_raster, "index raster");
  same_numbers(info, "raster info");
  same_numbers(flow, "flow");
  same_numbers(chi, "chi tools");

  const QelCoordinateConverterLLandUTM converter;
  // The loops run one cell past every edge, 5 x 6 positions, so the classes must also agree on
  // indices off the grid.
  for (int row = -1; row <= 3; ++row)
    for (int col = -1; col <= 4; ++col)
    {
      double lat = 0, longitude = 0;
      raster.get_lat_and_long_locations(row, col, lat, longitude, converter);
      // Starting at 1 while the raster's outputs start at 0 makes a lookup that writes nothing
      // fail the comparison.
      double other_lat = 1, other_longitude = 1;
      flow.get_lat_and_long_locations(row, col, other_lat, other_longitude, converter);
      EXPECT_EQ(other_lat, lat);
      EXPECT_EQ(other_longitude, longitude);
      chi.get_lat_and_long_locations(row, col, other_lat, other_longitude, converter);
      EXPECT_EQ(other_lat, lat);
      EXPECT_EQ(other_longitude, longitude);
      float x = 0, y = 0, other_x = 1, other_y = 1;
      raster.get_x_and_y_locations(row, col, x, y);
      index_raster.get_x_and_y_locations(row, col, other_x, other_y);
      EXPECT_EQ(other_x, x);
      EXPECT_EQ(other_y, y);
    }
}

TEST(QelGridHeader, EmptyClassesKeepTheirOwnStartingHeader)
{
  // Rasters start with zeros, the network classes with the usual nodata, a
  // points table with -9999 everywhere.
  EXPECT_EQ(QelRaster().get_NoDataValue(), 0);
  EXPECT_EQ(QelIndexRaster().get_NoDataValue(), 0);
  EXPECT_EQ(QelRasterInfo().get_NoDataValue(), 0);
  EXPECT_EQ(QelRaster().get_NRows(), 0);
  EXPECT_EQ(QelFlowInfo().get_NoDataValue(), -9999);
  EXPECT_EQ(QelFlowInfo().get_NRows(), 0);
  const QelSpatialCSVReader table;
  // An unfilled table has -9999 rows, not 0, so a test for zero rows does not recognise it, though
  // a loop counting up from 0 to that number still runs no times.
  EXPECT_EQ(table.get_NRows(), -9999);
  EXPECT_EQ(table.get_NCols(), -9999);
  EXPECT_EQ(table.get_XMinimum(), -9999.0f);
  EXPECT_EQ(table.get_DataResolution(), -9999.0f);
  EXPECT_EQ(table.get_NoDataValue(), -9999);
  EXPECT_TRUE(table.get_GeoReferencingStrings().empty());
}
