// QelRaster: the data model and coordinates, files in the three layouts,
// georeferencing texts and masks.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <cmath>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <utility>
#include <vector>

using qeltest::expect_same_header;
using qeltest::GeoMap;
using qeltest::grid_of;
using qeltest::raster_of;
using qeltest::raw_bytes;
using qeltest::ScratchDir;

namespace
{
// 0, 1, 2, ... row by row.
QelRaster counting_raster(int rows, int cols, float ndv = -9999)
{
  std::vector<float> values(static_cast<std::size_t>(rows) * cols);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i);
  return raster_of(rows, cols, values, ndv);
}

std::string float_bytes(const std::vector<float>& values) { return raw_bytes(values); }

bool same_bits(float a, float b)
{
  return std::memcmp(&a, &b, sizeof(float)) == 0;
}

const std::string ExampleDem = qeltest::examples_path("jacksboro_60m");

std::string envi_header(int rows, int cols, int type, const std::string& extra = "")
{
  return "ENVI\nsamples = " + std::to_string(cols) + "\nlines = " + std::to_string(rows) + "\ndata type = " +
         std::to_string(type) + "\nmap info = {UTM, 1, 1, 0, 20, 10, 10, 31, North, WGS-84}\n" + extra;
}
}  // namespace

// ===========================================================================
// Data model
// ===========================================================================

// A copy, made by construction or by assignment, never sees later writes to
// its original, nor the original writes to the copy; only a raster made with
// sharing sees them, both ways.
TEST(QelRasterModel, CopiesCopyCellsAndOnlyANamedShareSharesThem)
{
  QelRaster a = counting_raster(3, 4);
  QelRaster constructed(a);
  QelRaster assigned;
  assigned = a;
  QelRaster shared = QelRaster::sharing(a);
  for (const QelRaster* r : {&constructed, &assigned, &shared})
    expect_same_header(*r, a);

  a.set_data_element(1, 2, 99);
  EXPECT_EQ(constructed.get_data_element(1, 2), 6);
  EXPECT_EQ(assigned.get_data_element(1, 2), 6);
  EXPECT_EQ(shared.get_data_element(1, 2), 99);

  constructed.set_data_element(0, 1, -1);
  assigned.set_data_element(0, 2, -2);
  shared.set_data_element(0, 3, -3);
  EXPECT_EQ(a.get_data_element(0, 1), 1);
  EXPECT_EQ(a.get_data_element(0, 2), 2);
  EXPECT_EQ(a.get_data_element(0, 3), -3);

  assigned = assigned;  // self-assignment changes nothing
  EXPECT_EQ(assigned.get_data_element(2, 3), 11);

  // Assignment leaves the target's double-precision grid alone.
  TNT::Array2D<double> doubles(1, 1, 0.25);
  QelRaster target;
  target.create(1, 1, 0.0, 0.0, 1.0, -9999, doubles);
  target = a;
  EXPECT_EQ(target.get_RasterData_dbl()[0][0], 0.25);
  EXPECT_EQ(target.get_NRows(), 3);
}

// A copy and a share carry the double-precision grid along with the float one.
TEST(QelRasterModel, CopiesAndSharesCarryTheDoubleGrid)
{
  QelRaster a;
  a.create(2, 2, 0.0, 0.0, 1.0, -9999, TNT::Array2D<double>(2, 2, 0.5));
  const QelRaster copy(a);
  const QelRaster shared = QelRaster::sharing(a);
  for (const QelRaster* r : {&copy, &shared})
  {
    ASSERT_EQ(r->get_RasterData_dbl().dim1(), 2);
    EXPECT_EQ(r->get_RasterData_dbl()[1][1], 0.5);
  }
}

// Moving hands the grid over without copying it: the new raster holds the
// very cells the old one held, and the old one is left empty.
TEST(QelRasterModel, MoveConstructionHandsTheGridOver)
{
  QelRaster a = counting_raster(2, 3);
  QelRaster share = QelRaster::sharing(a);
  QelRaster moved(std::move(a));
  EXPECT_EQ(a.get_RasterData().dim1(), 0);
  EXPECT_EQ(moved.get_data_element(1, 2), 5);
  share.set_data_element(1, 2, 40);
  EXPECT_EQ(moved.get_data_element(1, 2), 40);
}

// Assigning a raster that is going away takes over a grid only it holds,
// which no one can tell from a copy; a grid another raster shares is still
// copied, so assignment never ties two rasters' cells together.
TEST(QelRasterModel, AssignmentFromATemporaryNeverSharesCells)
{
  QelRaster a = counting_raster(3, 4);
  TNT::Array2D<double> doubles(1, 1, 0.25);
  QelRaster target;
  target.create(1, 1, 0.0, 0.0, 1.0, -9999, doubles);

  // A temporary holding the only reference to its grid.
  target = a.mask_to_nodata_using_threshold(2, true);
  expect_same_header(target, a);
  EXPECT_EQ(target.get_data_element(0, 2), -9999);
  EXPECT_EQ(target.get_data_element(2, 3), 11);
  EXPECT_EQ(target.get_RasterData_dbl()[0][0], 0.25);  // the double grid stays
  a.set_data_element(2, 3, 50);
  EXPECT_EQ(target.get_data_element(2, 3), 11);

  // A temporary sharing its grid with `a`: the cells are copied.
  target = QelRaster::sharing(a);
  a.set_data_element(1, 1, 77);
  EXPECT_EQ(target.get_data_element(1, 1), 5);
  EXPECT_EQ(target.get_data_element(2, 3), 50);

  // Moved from, a raster gives its grid up rather than sharing it.
  QelRaster source = counting_raster(2, 2);
  QelRaster moved;
  moved = std::move(source);
  EXPECT_EQ(moved.get_data_element(1, 1), 3);
  EXPECT_EQ(source.get_RasterData().dim1(), 0);
}

TEST(QelRasterModel, CreateWithoutCopySharesTheCallersGrid)
{
  TNT::Array2D<float> grid = grid_of(1, 2, {1, 2});
  QelRaster r;
  r.create(1, 2, 0, 0, 1, -9999, grid, false);
  grid[0][0] = 7;
  EXPECT_EQ(r.get_data_element(0, 0), 7);
  r.create(1, 2, 0, 0, 1, -9999, grid, true);
  grid[0][0] = 8;
  EXPECT_EQ(r.get_data_element(0, 0), 7);
}

TEST(QelRasterModel, BuiltOnAHeaderTakesItWholeAndCopiesOrSharesTheGrid)
{
  // A 2 x 3 header whose every field differs from the defaults, nodata
  // beyond a float's exact integers.
  QelGridHeader header;
  header.set_numbers(2, 3, 500010.5f, 4000020.25f, 30, 16777217);
  header.GeoReferencingStrings = {{"ENVI_map_info", "{UTM, 1, 1, 500010.5, 4000080.25, 30, 30, 17, North}"}};
  TNT::Array2D<float> grid = grid_of(2, 3, {1, 2, 3, 4, 5, 6});

  const QelRaster copied(header, grid);
  QelRaster shared;
  shared.create_sharing(header, grid);
  for (const QelRaster* r : {&copied, static_cast<const QelRaster*>(&shared)})
  {
    EXPECT_TRUE(r->grid_header() == header);
    EXPECT_EQ(r->get_NoDataValue(), 16777217);
    EXPECT_EQ(r->get_data_element(1, 2), 6);
  }
  grid[1][2] = 60;
  EXPECT_EQ(copied.get_data_element(1, 2), 6);
  EXPECT_EQ(shared.get_data_element(1, 2), 60);

  const QelIndexRaster filled(header.with_nodata(-1), 7);
  EXPECT_TRUE(filled.grid_header().same_grid(header.with_nodata(-1)));
  EXPECT_EQ(filled.get_GeoReferencingStrings(), header.GeoReferencingStrings);
  EXPECT_EQ(filled.get_data_element(1, 2), 7);
  TNT::Array2D<int> cells(2, 3, 4);
  const QelIndexRaster index(header, cells);
  QelIndexRaster index_shared;
  index_shared.create_sharing(header, cells);
  cells[0][0] = 9;
  EXPECT_TRUE(index.grid_header() == header);
  EXPECT_EQ(index.get_data_element(0, 0), 4);
  EXPECT_EQ(index_shared.get_data_element(0, 0), 9);

  const auto result = qeltest::run_in_child([&header] { QelRaster(header, TNT::Array2D<float>(3, 3, 0.0f)); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "QelRaster line 89 dimension of data is not the same as stated in NRows!\n");
}

TEST(QelRasterModel, GridOfTheWrongSizeIsFatal)
{
  const struct
  {
    int nrows, ncols;
    const char* message;
  } cases[] = {{4, 3, "QelRaster line 89 dimension of data is not the same as stated in NRows!\n"},
               {3, 5, "QelRaster line 94 dimension of data is not the same as stated in NRows!\n"}};
  for (const auto& c : cases)
  {
    auto result = qeltest::run_in_child([&c] { QelRaster(c.nrows, c.ncols, 0, 0, 1, -9999, TNT::Array2D<float>(3, 4, 0.0f), {}); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, c.message);
    result = qeltest::run_in_child([&c] {
      QelRaster r;
      r.create(c.nrows, c.ncols, 0.0, 0.0, 1.0, -9999, TNT::Array2D<double>(3, 4, 0.0));
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, c.message);
  }
  const auto result = qeltest::run_in_child([] { counting_raster(3, 4).QelRasterTemplate(TNT::Array2D<float>(4, 3)); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "Array dimensions do not match template QelRaster object\n");
}

TEST(QelRasterModel, NodataGivenAsFloatIsTruncatedTowardZero)
{
  EXPECT_EQ(raster_of(1, 1, {0}, -2.7f).get_NoDataValue(), -2);
  EXPECT_EQ(raster_of(1, 1, {0}, 2.7f).get_NoDataValue(), 2);
}

TEST(QelRasterModel, TemplateCopiesHeaderAndMap)
{
  const QelRaster source = raster_of(1, 2, {1, 2}, -9999, 5, 6, 2, {{"ENVI_map_info", "m"}});
  TNT::Array2D<float> grid = grid_of(1, 2, {3, 4});
  const QelRaster made = source.QelRasterTemplate(grid);
  grid[0][0] = 0;
  expect_same_header(made, source);
  EXPECT_EQ(made.get_data_element(0, 0), 3);
  EXPECT_EQ(made.get_GeoReferencingStrings(), source.get_GeoReferencingStrings());
}

TEST(QelRasterModel, PointsFallInCellsClosedOnTheirWestAndNorthEdges)
{
  // 5 x 5 cells of 10 m from (0, 0), nodata -9999.
  const QelRaster r = counting_raster(5, 5);
  const int NDV = -9999;
  const struct
  {
    float x, y;
    int row, col;
  } cases[] = {
      {0, 50, 0, 0},       {25, 50, 0, 2},      {25, 48, 0, 2},     {25, 20, 3, 2},     {0.1f, 0.1f, 4, 0},
      {0, 0, NDV, 0},      {25, -4, NDV, 2},    {-5, -5, NDV, NDV}, {-10, 25, 2, NDV},  {50, 25, 2, NDV},
      {25, 50.5f, NDV, 2},
  };
  for (const auto& c : cases)
  {
    int row = 0, col = 0;
    r.get_row_and_col_of_a_point(c.x, c.y, row, col);
    EXPECT_EQ(row, c.row) << c.x << "," << c.y;
    EXPECT_EQ(col, c.col) << c.x << "," << c.y;
    r.get_row_and_col_of_a_point(static_cast<double>(c.x), static_cast<double>(c.y), row, col);
    EXPECT_EQ(row, c.row) << c.x << "," << c.y;
    EXPECT_EQ(col, c.col) << c.x << "," << c.y;
    const bool inside = c.row != NDV && c.col != NDV;
    EXPECT_EQ(r.check_if_point_is_in_raster(c.x, c.y), inside) << c.x << "," << c.y;
    EXPECT_EQ(r.get_value_of_point(c.x, c.y), inside ? static_cast<float>(c.row * 5 + c.col) : -9999.0f);
  }
}

TEST(QelRasterModel, NodataZeroIsNeverMistakenForAnIndex)
{
  const QelRaster r = counting_raster(3, 3, 0);
  EXPECT_EQ(r.get_value_of_point(15, 25), 1.0f);  // row 0, column 1
  EXPECT_TRUE(r.check_if_point_is_in_raster(5, 25));
}

TEST(QelRasterModel, CellCentresAndExtent)
{
  const QelRaster r = counting_raster(5, 5);
  float x = 0, y = 0;
  r.get_x_and_y_locations(0, 0, x, y);
  EXPECT_EQ(x, 5.0f);
  EXPECT_EQ(y, 45.0f);
  double dx = 0, dy = 0;
  r.get_x_and_y_locations(4, 4, dx, dy);
  EXPECT_EQ(dx, 45.0);
  EXPECT_EQ(dy, 5.0);
  std::vector<float> eastings{1, 2}, northings;
  r.get_easting_and_northing_vectors(eastings, northings);
  EXPECT_EQ(eastings, (std::vector<float>{5, 15, 25, 35, 45}));
  EXPECT_EQ(northings, (std::vector<float>{45, 35, 25, 15, 5}));
  EXPECT_EQ(raster_of(2, 3, {0, 0, 0, 0, 0, 0}, -9999, 100, 200, 30).get_XY_MinMax(),
            (std::vector<float>{100, 200, 190, 260}));
}

TEST(QelRasterModel, SnapToGreatestValueInWindow)
{
  const QelRaster r = raster_of(4, 4, {5, 1, 1, 1,  //
                                       1, 5, 1, 9,  //
                                       1, 1, 1, 1,  //
                                       7, 1, 1, 8});
  const struct
  {
    int row, col, width, out_row, out_col;
  } cases[] = {
      {0, 0, 3, 0, 0},  // the centre holds the maximum of the four cells in the grid; ties keep it
      {1, 1, 3, 1, 1},  // 5 at the centre and at (0,0): the centre wins
      {2, 2, 3, 1, 3},  {2, 2, 4, 1, 3},  {3, 0, 1, 3, 0}, {3, 0, 0, 3, 0}, {2, 1, 5, 1, 3},
  };
  for (const auto& c : cases)
  {
    int out_row = -1, out_col = -1;
    r.snap_to_row_col_with_greatest_value_in_window(c.row, c.col, out_row, out_col, c.width);
    EXPECT_EQ(out_row, c.out_row) << c.row << "," << c.col << " w" << c.width;
    EXPECT_EQ(out_col, c.out_col) << c.row << "," << c.col << " w" << c.width;
  }
}

TEST(QelRasterModel, OverwriteTakesTheOthersDataCells)
{
  QelRaster r = raster_of(1, 3, {1, 2, 3});
  r.OverwriteRaster(raster_of(1, 3, {-9999, -9999, -9999}));
  EXPECT_EQ(r.get_RasterData_vector(), (std::vector<float>{1, 2, 3}));
  // The other raster's own nodata (-1) is an ordinary value here.
  r.OverwriteRaster(raster_of(1, 3, {-1, -9999, 6}, -1));
  EXPECT_EQ(r.get_RasterData_vector(), (std::vector<float>{-1, 2, 6}));
}

TEST(QelRasterModel, CellVectors)
{
  const QelRaster r = raster_of(2, 2, {1, -9999, 3, 4});
  EXPECT_EQ(r.get_RasterData_vector(), (std::vector<float>{1, -9999, 3, 4}));
  EXPECT_EQ(r.get_RasterData_vector_No_NDVs(), (std::vector<float>{1, 3, 4}));
  EXPECT_TRUE(raster_of(1, 2, {-9999, -9999}).get_RasterData_vector_No_NDVs().empty());
}

TEST(QelRasterModel, DimensionsCompareHeadersOnly)
{
  const QelRaster a = raster_of(1, 2, {1, 2}, -9999, 0, 0, 10, {{"ENVI_map_info", "a"}});
  EXPECT_TRUE(a.does_raster_have_same_dimensions(raster_of(1, 2, {5, 6})));
  EXPECT_FALSE(a.does_raster_have_same_dimensions(raster_of(1, 2, {1, 2}, -99)));
  EXPECT_FALSE(a.does_raster_have_same_dimensions(raster_of(1, 2, {1, 2}, -9999, 0, 0.5f)));
  EXPECT_TRUE(a.does_raster_have_same_dimensions(QelIndexRaster(a)));
}

TEST(QelRasterModel, ConversionFromIntegerRaster)
{
  TNT::Array2D<int> cells(1, 3);
  cells[0][0] = 4;
  cells[0][1] = -7;
  cells[0][2] = -9999;
  const QelIndexRaster index(1, 3, 5, 6, 2, -9999, cells, {{"ENVI_map_info", "m"}});
  QelRaster r;
  r.create(index);
  EXPECT_EQ(r.get_RasterData_vector(), (std::vector<float>{4, -7, -9999}));
  EXPECT_EQ(r.get_XMinimum(), 5.0f);
  EXPECT_EQ(r.get_NoDataValue(), -9999);
  EXPECT_EQ(r.get_GeoReferencingStrings().at("ENVI_map_info"), "m");
}

// ===========================================================================
// Files
// ===========================================================================

TEST(QelRasterFiles, EveryLayoutRoundTrips)
{
  ScratchDir dir;
  const QelRaster source = raster_of(3, 4, {1.5f, -9999, 0.1f, 1234567.8f,       //
                                            -0.000123456f, 42, 3.14159265f, 0,    //
                                            -1e-8f, 8388609, 2.5e12f, -7.25f},
                                     -9999, 300.5f, 4200015, 0.1f);
  QelRaster georeferenced = source;
  georeferenced.impose_georeferencing_UTM(13, "N");
  georeferenced.write_raster(dir.file("r"), "bil");
  source.write_raster(dir.file("f"), "flt");
  source.write_raster(dir.file("a"), "asc");

  // bil and flt hold the same 32-bit floats, row by row from the north.
  EXPECT_EQ(qeltest::read_file(dir.file("r.bil")), float_bytes(source.get_RasterData_vector()));
  EXPECT_EQ(qeltest::read_file(dir.file("f.flt")), qeltest::read_file(dir.file("r.bil")));

  const QelRaster bil(dir.file("r"), "bil", QelRasterReading());
  const QelRaster flt(dir.file("f"), "flt", QelRasterReading());
  const QelRaster asc(dir.file("a"), "asc", QelRasterReading());
  for (const QelRaster* back : {&bil, &flt, &asc})
    expect_same_header(*back, source);
  EXPECT_EQ(bil.get_GeoReferencingStrings(), georeferenced.get_GeoReferencingStrings());
  const std::vector<float> written = source.get_RasterData_vector();
  const std::vector<float> from_bil = bil.get_RasterData_vector(), from_flt = flt.get_RasterData_vector(),
                           from_asc = asc.get_RasterData_vector();
  for (std::size_t i = 0; i < written.size(); ++i)
  {
    EXPECT_TRUE(same_bits(from_bil[i], written[i])) << i;
    EXPECT_TRUE(same_bits(from_flt[i], written[i])) << i;
    // Six significant digits in the ASCII grid.
    EXPECT_NEAR(from_asc[i], written[i], std::fabs(written[i]) * 5e-6) << i;
  }
}

TEST(QelRasterFiles, AsciiGridLayout)
{
  ScratchDir dir;
  raster_of(2, 3, {1.5f, -9999, 1234567, 0.1f, 2, -0.5f}, -9999, 0.5f, 200, 30).write_raster(dir.file("a"), "asc");
  EXPECT_EQ(qeltest::read_file(dir.file("a.asc")),
            "ncols\t3\nnrows\t2\nxllcorner\t0.5\nyllcorner\t200\ncellsize\t30\nNODATA_value\t-9999\n"
            "1.5 -9999 1.23457e+06 \n0.1 2 -0.5 ");
}

TEST(QelRasterFiles, ExampleDemReadsAndWritesBackBitIdentically)
{
  ScratchDir dir;
  const QelRaster dem(ExampleDem, "bil", QelRasterReading());
  EXPECT_EQ(dem.get_NRows(), 545);
  EXPECT_EQ(dem.get_NCols(), 517);
  EXPECT_EQ(dem.get_XMinimum(), 730920.0f);
  EXPECT_EQ(dem.get_YMinimum(), 4036560.0f);
  EXPECT_EQ(dem.get_DataResolution(), 60.0f);
  EXPECT_EQ(dem.get_NoDataValue(), -9999);
  EXPECT_EQ(dem.get_data_element(0, 0), -9999.0f);  // the nodata margin
  EXPECT_GT(dem.get_RasterData_vector_No_NDVs().size(), 200000u);
  int zone = 0;
  bool north = false;
  dem.get_UTM_information(zone, north);
  EXPECT_EQ(zone, 16);
  EXPECT_TRUE(north);

  dem.write_raster(dir.file("dem"), "bil");
  EXPECT_EQ(qeltest::read_file(dir.file("dem.bil")), qeltest::read_file(ExampleDem + ".bil"));
  dem.write_raster(dir.file("dem_flt"), "flt");
  EXPECT_EQ(qeltest::read_file(dir.file("dem_flt.flt")), qeltest::read_file(ExampleDem + ".bil"));
  const QelRaster again(dir.file("dem"), "bil", QelRasterReading());
  expect_same_header(again, dem);
  EXPECT_EQ(again.get_GeoReferencingStrings(), dem.get_GeoReferencingStrings());
  EXPECT_EQ(again.get_GeoReferencingStrings().at("ENVI_map_info"),
            "UTM, 1, 1, 730920, 4069260, 60, 60, 16, North,WGS-84");

  dem.write_raster(dir.file("dem_asc"), "asc");
  const QelRaster from_asc(dir.file("dem_asc"), "asc", QelRasterReading());
  expect_same_header(from_asc, dem);
  const std::vector<float> a = dem.get_RasterData_vector(), b = from_asc.get_RasterData_vector();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    ASSERT_NEAR(a[i], b[i], std::fabs(a[i]) * 5e-6) << i;
}

TEST(QelRasterFiles, ExampleCornerCellHasItsTrueLatitudeAndLongitude)
{
  const QelRaster dem(ExampleDem, "bil", QelRasterReading());
  double lat = 0, lon = 0;
  dem.get_lat_and_long_locations(0, 0, lat, lon, QelCoordinateConverterLLandUTM());
  // The grid's north-west corner is at 36 deg 44' 27.59" N, 84 deg 24' 49.30" W;
  // the centre of the corner cell lies 30 m east and 30 m south of it.
  EXPECT_NEAR(lat, 36.0 + 44.0 / 60 + 27.59 / 3600 - 30.0 / 111000, 2e-5);
  EXPECT_NEAR(lon, -(84.0 + 24.0 / 60 + 49.30 / 3600) + 30.0 / (111320 * std::cos(36.74 * std::acos(-1.0) / 180)), 2e-5);
}

TEST(QelRasterFiles, GdalReadsTheWrittenEnviHeader)
{
  if (std::system("command -v gdalinfo > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "gdalinfo is not on PATH";
  ScratchDir dir;
  const QelRaster dem(ExampleDem, "bil", QelRasterReading());
  dem.write_raster(dir.file("dem"), "bil");
  const auto info = qeltest::run_command("gdalinfo " + dir.file("dem.bil"));
  ASSERT_EQ(info.exit_status, 0) << info.standard_error;
  const std::string& text = info.standard_output;
  for (const char* expected : {"Driver: ENVI", "Size is 517, 545", "WGS 84 / UTM zone 16N",
                               "Origin = (730920.000000000000000,4069260.000000000000000)",
                               "Pixel Size = (60.000000000000000,-60.000000000000000)", "Type=Float32",
                               "NoData Value=-9999"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST(QelRasterFiles, EnviDataTypesAndTheirMessages)
{
  ScratchDir dir;
  const struct
  {
    int type;
    std::string header_extra;
    std::string data;
    std::vector<float> cells;
    std::string messages;
  } cases[] = {
      {2, "", raw_bytes<std::int16_t>({-32768, -1, 7, 300}), {-32768, -1, 7, 300},
       "Loading raster, recasting data from int to float!\nInteger size: 2\n"},
      {4, "", raw_bytes<float>({1.5f, -3e38f, -1e9f, 2}), {1.5f, -9999, -1e9f, 2}, ""},
      {4, "byte order = 1\n", raw_bytes<float>({1.5f, -3e38f, -1e9f, 2}, true), {1.5f, -9999, -1e9f, 2}, ""},
      {4, "header offset = 3\ndata ignore value = -3.4028235e+38\n", "xyz" + raw_bytes<float>({-3.4028235e+38f, 5, 6, 7}),
       {-9999, 5, 6, 7}, ""},
      {5, "", raw_bytes<double>({0.1, -1e300, 2, 3}), {0.1f, -9999, 2, 3},
       "I am trying to load a double precision raster. Wish me luck!\n"},
      {13, "", raw_bytes<std::int64_t>({5, -6, 70000, 8}), {5, -6, 70000, 8},
       "size unsigned long int: 8\nsize float: 4\nsize int: 4\nthe size of the file is: 32\n"},
      {13, "", raw_bytes<std::int32_t>({5, -6, 70000, 8}), {5, -6, 70000, 8},
       "size unsigned long int: 8\nsize float: 4\nsize int: 4\nthe size of the file is: 16\n"
       "Something is funny here, I expect a file size of: 32\nchanging to the right data size: 4\n"},
  };
  for (const auto& c : cases)
  {
    qeltest::write_file(dir.file("t.hdr"), envi_header(2, 2, c.type, c.header_extra));
    qeltest::write_file(dir.file("t.bil"), c.data);
    const auto result = qeltest::run_in_child([&dir, &c] {
      const QelRaster r(dir.file("t"), "bil", QelRasterReading());
      if (r.get_RasterData_vector() != c.cells || r.get_NoDataValue() != -9999)
        std::exit(2);
    });
    EXPECT_EQ(result.exit_status, 0) << "type " << c.type << " " << c.header_extra;
    EXPECT_EQ(result.standard_output, c.messages) << "type " << c.type;
  }
}

// Headers of the kinds other writers emit, each with its data file: every
// reader gets the cells the bytes mean, or stops.
TEST(QelRasterFiles, HeadersOfOtherWritersReadTheCellsTheirBytesMean)
{
  ScratchDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::string three_bands = "bands = 3\ninterleave = bsq\n";
  const std::string band_warning = "Warning: the ENVI header " + dir.file("t.hdr") +
                                   " describes 3 bands; only the first band is read.\n";
  const std::string type13 = "size unsigned long int: 8\nsize float: 4\nsize int: 4\nthe size of the file is: ";
  const struct
  {
    const char* label;
    int type;
    std::string header_extra;
    std::string data;
    std::vector<float> cells;
    std::vector<int> integer_cells;  // what the integer reader gets; empty where it refuses the type
    std::string messages;            // of the float reader
  } cases[] = {
      {"three bands, first read", 4, three_bands,
       raw_bytes<float>({1, 2, 3, 4, 50, 60, 70, 80, 500, 600, 700, 800}), {1, 2, 3, 4}, {1, 2, 3, 4}, band_warning},
      {"three bands after an offset", 2, three_bands + "header offset = 5\n",
       "ENVI!" + raw_bytes<std::int16_t>({-7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0}), {-7, 8, 9, 10}, {-7, 8, 9, 10},
       band_warning + "Loading raster, recasting data from int to float!\nInteger size: 2\n"},
      {"big-endian doubles after an offset", 5, "byte order = 1\nheader offset = 2\n",
       "HD" + raw_bytes<double>({0.25, -1e300, 2, 1e6}, true), {0.25f, -9999, 2, 1e6f}, {},
       "I am trying to load a double precision raster. Wish me luck!\n"},
      {"big-endian 8-byte integers", 13, "byte order = 1\n", raw_bytes<std::int64_t>({5, -6, 70000, 8}, true),
       {5, -6, 70000, 8}, {5, -6, 70000, 8}, type13 + "32\n"},
      {"big-endian 4-byte integers in three bands", 13, "byte order = 1\n" + three_bands,
       raw_bytes<std::int32_t>({5, -6, 70000, 8, 1, 1, 1, 1, 2, 2, 2, 2}, true), {5, -6, 70000, 8}, {},
       band_warning + type13 + "48\nSomething is funny here, I expect a file size of: 32\n"
                              "changing to the right data size: 4\n"},
      {"one band by pixel", 4, "bands = 1\ninterleave = bip\n", raw_bytes<float>({1, 2, 3, 4}), {1, 2, 3, 4},
       {1, 2, 3, 4}, ""},
      {"NaN nodata", 4, "data ignore value = NaN\n", raw_bytes<float>({nan, 2.5f, -nan, 4}), {-9999, 2.5f, -9999, 4},
       {-9999, 2, -9999, 4}, ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    qeltest::write_file(dir.file("t.hdr"), envi_header(2, 2, c.type, c.header_extra));
    qeltest::write_file(dir.file("t.bil"), c.data);
    const auto result = qeltest::run_in_child([&dir, &c] {
      const QelRaster r(dir.file("t"), "bil", QelRasterReading());
      if (r.get_RasterData_vector() != c.cells || r.get_NoDataValue() != -9999 || r.get_XMinimum() != 0 ||
          r.get_YMinimum() != 0)
        std::exit(2);
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, c.messages);
    if (c.integer_cells.empty())
      continue;
    // From a copy: a header's warnings come once a run, and the next case
    // rewrites t.hdr.
    const std::string copy = dir.file("integers" + std::to_string(&c - cases));
    qeltest::write_file(copy + ".hdr", qeltest::read_file(dir.file("t.hdr")));
    qeltest::write_file(copy + ".bil", c.data);
    QelIndexRaster integers;
    {
      QelRecordedReport quiet;
      integers = QelIndexRaster(copy, "bil", QelRasterReading());
    }
    std::vector<int> read;
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 2; ++col)
        read.push_back(integers.get_data_element(row, col));
    EXPECT_EQ(read, c.integer_cells);
  }
}

TEST(QelRasterFiles, BandWarningComesOncePerFileInARun)
{
  // A run reads a header for its checks and again with the cells; each
  // multi-band file is warned of once, whichever reader comes first.
  ScratchDir dir;
  for (const char* name : {"a", "b"})
  {
    qeltest::write_file(dir.file(name) + ".hdr", envi_header(2, 2, 4, "bands = 2\ninterleave = bsq\n"));
    qeltest::write_file(dir.file(name) + ".bil", raw_bytes<float>({1, 2, 3, 4, 5, 6, 7, 8}));
  }
  const auto warning = [&](const char* name) {
    return "Warning: the ENVI header " + dir.file(name) + ".hdr describes 2 bands; only the first band is read.\n";
  };
  const QelRasterReading run = QelRasterReading::labels_as_run_value(dir.file("a"), "bil");
  {
    QelRecordedReport report;
    QelRasterInfo(dir.file("a"), "bil", run);
    QelRaster(dir.file("a"), "bil", run);
    QelIndexRaster(dir.file("b"), "bil", run);
    const QelRasterReading copy = run;
    QelRaster(dir.file("b"), "bil", copy);
    QelRaster(dir.file("a"), "bil", copy);
    EXPECT_EQ(report.text(), warning("a") + "Data Type = 4\n" + warning("b"));
  }
  // The library's reading, and another run's, warn again.
  QelRecordedReport report;
  QelRaster(dir.file("a"), "bil", QelRasterReading());
  QelRaster(dir.file("a"), "bil", QelRasterReading());
  QelRaster(dir.file("a"), "bil", QelRasterReading::labels_as_run_value(dir.file("a"), "bil"));
  EXPECT_EQ(report.text(), warning("a") + warning("a") + warning("a"));
}

// The keys whose bytes no reader can use stop every reader before any cell.
TEST(QelRasterFiles, CompressedOrRotatedRastersAreRefusedByEveryReader)
{
  ScratchDir dir;
  const std::string base = dir.file("t");
  const struct
  {
    std::string header;
    std::string message;
  } cases[] = {
      {"ENVI\nsamples = 2\nlines = 2\ndata type = 4\nfile compression = 1\n"
       "map info = {UTM, 1, 1, 0, 20, 10, 10, 31, North, WGS-84}\n",
       "\nFATAL ERROR: the ENVI header \"" + base +
           ".hdr\" gives file compression = 1 (line 5): its data file is compressed and cannot be read; decompress "
           "the data first (gzip -d) and remove the \"file compression\" line or set it to 0\n"},
      {"ENVI\nsamples = 2\nlines = 2\ndata type = 4\n"
       "map info = {UTM, 1, 1, 0, 20, 10, 10, 31, North, WGS-84, units=Meters, rotation=30}\n",
       "\nFATAL ERROR: the map info of \"" + base +
           ".hdr\" gives rotation=30 (line 5): the grid is rotated against north, and the analyses need rows that "
           "run east-west; resample the raster to a north-up grid first\n"},
  };
  qeltest::write_file(base + ".bil", raw_bytes<float>({1, 2, 3, 4}));
  for (const auto& c : cases)
  {
    qeltest::write_file(base + ".hdr", c.header);
    for (int reader = 0; reader < 3; ++reader)
    {
      SCOPED_TRACE(reader);
      const auto result = qeltest::run_in_child([&] {
        if (reader == 0)
          QelRaster(base, "bil", QelRasterReading());
        else if (reader == 1)
          QelIndexRaster(base, "bil", QelRasterReading());
        else
          QelRasterInfo(base, "bil", QelRasterReading());
      });
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.standard_output, c.message);
    }
  }
}

TEST(QelRasterFiles, FloatGridCellsAreReadUnchangedButBigEndianIsHonoured)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("g.hdr"), "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
                                         "byteorder MSBFIRST\n");
  qeltest::write_file(dir.file("g.flt"), raw_bytes<float>({-3e38f, 2.5f}, true));
  const QelRaster r(dir.file("g"), "flt", QelRasterReading());
  EXPECT_EQ(r.get_RasterData_vector(), (std::vector<float>{-3e38f, 2.5f}));
}

TEST(QelRasterFiles, BadInputIsFatalWithAClearMessage)
{
  ScratchDir dir;
  const std::string base = dir.file("d");
  const std::string good_header = envi_header(2, 2, 4);
  const struct
  {
    std::string header;  // written as d.hdr unless empty
    std::string data;    // written as d.bil unless empty
    std::string extension;
    std::string message;
  } cases[] = {
      {"", float_bytes({1, 2, 3, 4}), "bil", "\nFATAL ERROR: the header file \"" + base + ".hdr\" doesn't exist\n"},
      {good_header, "", "bil", "\nFATAL ERROR: the data file \"" + base + ".bil\" doesn't exist\n"},
      {good_header, float_bytes({1, 2, 3}), "bil",
       "\nFATAL ERROR: the data file \"" + base + ".bil\" holds 12 bytes, but 2 rows of 2 cells of 4 bytes need 16\n"},
      {"ENVI\nsamples = 2\ndata type = 4\n", float_bytes({1, 2, 3, 4}), "bil",
       "\nFATAL ERROR: the ENVI header \"" + base + ".hdr\" does not give a positive number of rows (lines)\n"},
      {"ENVI\nsamples = 2\nlines = 2\ndata ignore value = -99,5\n", float_bytes({1, 2, 3, 4}), "bil",
       "\nFATAL ERROR: cannot read the number \"-99,5\" (data ignore value) in \"" + base + ".hdr\", line 4\n"},
      {envi_header(2, 2, 3), float_bytes({1, 2, 3, 4}), "bil",
       "\nFATAL ERROR: the ENVI header \"" + base +
           ".hdr\" gives data type 3 (signed 32-bit integer); the data types that can be read are 2 (16-bit "
           "integer), 4 (32-bit float), 5 (64-bit float) and 13 (unsigned 32-bit integer); 3 (signed 32-bit "
           "integer, GDAL's Int32) and the other types are not: convert the raster first, e.g. gdal_translate -ot "
           "Float32 -of ENVI <raster> <name>.bil\n"},
      {good_header, float_bytes({1, 2, 3, 4}), "BIL",
       "You did not enter and appropriate extension!\nYou entered: BIL options are .flt, .asc and .bil\n"},
      {good_header, float_bytes({1, 2, 3, 4}), "tif",
       "You did not enter and appropriate extension!\nYou entered: tif options are .flt, .asc and .bil\n"},
      {"", "", "asc", "\nFATAL ERROR: the data file \"" + base + ".asc\" doesn't exist\n"},
      {"ncols 2\nnrows 1\nxllcorner 0\nyllcorner zero\ncellsize 1\n", "", "flt",
       "\nFATAL ERROR: cannot read the number \"zero\" (yllcorner) in \"" + base + ".hdr\", line 4\n"},
  };
  for (const auto& c : cases)
  {
    std::remove((base + ".hdr").c_str());
    std::remove((base + ".bil").c_str());
    if (!c.header.empty())
      qeltest::write_file(base + ".hdr", c.header);
    if (!c.data.empty())
      qeltest::write_file(base + ".bil", c.data);
    const auto result = qeltest::run_in_child([&] { QelRaster(base, c.extension, QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1) << c.message;
    EXPECT_EQ(result.standard_output, c.message);
  }
}

TEST(QelRasterFiles, EnviHeaderWithoutGeoreferencingHasTwelveLines)
{
  ScratchDir dir;
  QelRecordedReport report;
  counting_raster(2, 2).write_raster(dir.file("plain"), "bil");
  EXPECT_EQ(report.text(), "The filename is " + dir.file("plain.bil") +
                               "\nWarning, writing ENVI file but no map info string\n"
                               "Warning, writing ENVI file but no coordinate system string\n");
  EXPECT_EQ(report.text(QelReportChannel::Warning), "Warning, writing ENVI file but no map info string\n"
                                                    "Warning, writing ENVI file but no coordinate system string\n");
  EXPECT_EQ(qeltest::read_file(dir.file("plain.hdr")),
            "ENVI\ndescription = {\nplain.bil}\nsamples = 2\nlines = 2\nbands = 1\nheader offset = 0\n"
            "file type = ENVI Standard\ndata type = 4\ninterleave = bsq\nbyte order = 0\ndata ignore value = -9999\n");
}

TEST(QelRasterFiles, WriterFailuresAreFatal)
{
  const struct
  {
    std::string extension;
    std::string message;
  } cases[] = {
      {"bil", "The filename is /nonexistent-dir/x.bil\n\nFATAL ERROR: unable to write to /nonexistent-dir/x.hdr (No such file or directory)\n"},
      {"flt", "The filename is /nonexistent-dir/x.flt\n\nFATAL ERROR: unable to write to /nonexistent-dir/x.hdr (No such file or directory)\n"},
      {"asc", "The filename is /nonexistent-dir/x.asc\n\nFATAL ERROR: unable to write to /nonexistent-dir/x.asc (No such file or directory)\n"},
      {"tif", "The filename is /nonexistent-dir/x.tif\nYou did not enter and approprate extension!\n"
              "You entered: tif options are flt, bil and asc\n"},
  };
  for (const auto& c : cases)
  {
    const auto result = qeltest::run_in_child([&c] {
      QelRaster r = counting_raster(1, 1);
      r.impose_georeferencing_UTM(1, "N");
      r.write_raster("/nonexistent-dir/x", c.extension);
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, c.message);
  }
}

TEST(QelRasterFiles, DoublePrecisionWritersAndAsciiReaders)
{
  ScratchDir dir;
  TNT::Array2D<double> doubles(1, 2);
  doubles[0][0] = 0.1;
  doubles[0][1] = -9999;
  QelRaster r;
  r.create(1, 2, 0.0, 0.0, 5.0, -9999, doubles);
  r.write_double_raster(dir.file("d"), "flt");
  EXPECT_EQ(qeltest::read_file(dir.file("d.flt")), float_bytes({0.1f, -9999}));
  r.write_double_raster(dir.file("d"), "asc");
  EXPECT_EQ(qeltest::read_file(dir.file("d.asc")),
            "ncols\t2\nnrows\t1\nxllcorner\t0\nyllcorner\t0\ncellsize\t5\nNODATA_value\t-9999\n0.1 -9999 ");
  const auto bad = qeltest::run_in_child([&] { r.write_double_raster(dir.file("d"), "tif"); });
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.standard_output, "The filename is " + dir.file("d.tif") +
                                     "\nYou did not enter an approprate extension!\n"
                                     "You entered: tif options are asc, flt, bil (bil might not work yet though...)\n");

  qeltest::write_file(dir.file("g.asc"),
                      "ncols 3\nnrows 1\nxllcorner 10\nyllcorner 20\ncellsize 2\nNODATA_value -1\n0.125 7 -1\n");
  QelRaster loaded = counting_raster(1, 1);
  QelRecordedReport report;
  loaded.read_ascii_raster(dir.file("g.asc"), QelRasterReading());
  EXPECT_EQ(report.text(QelReportChannel::Notice),
            "\n\nLoading DEM, the filename is " + dir.file("g.asc") +
                "\nNCols: 3 str: \nNRows: 1 str: \nLoading asc file; NCols: 3 NRows: 1\n"
                "X minimum: 10 YMinimum: 20\nData Resolution: 2 and No Data Value: -1\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  EXPECT_EQ(loaded.get_RasterData_dbl()[0][0], 0.125);
  EXPECT_EQ(loaded.get_NCols(), 3);
  EXPECT_EQ(loaded.get_data_element(0, 0), 0.0f);  // the float grid is left as it was
  loaded.read_ascii_raster_integers(dir.file("g.asc"), QelRasterReading());
  EXPECT_EQ(loaded.get_RasterData_int()[0][1], 7);
  EXPECT_EQ(loaded.get_RasterData_int()[0][2], -1);
}

// ===========================================================================
// Georeferencing and UTM information
// ===========================================================================

namespace
{
const std::string Zone13North =
    "PROJCS[\"WGS_1984_UTM_Zone_13N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,"
    "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-105],PARAMETER[\"scale_factor\",0.9996],"
    "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"Meter\",1]]";

QelRaster ten_rows_at_300_200()
{
  return raster_of(10, 1, std::vector<float>(10, 1.0f), -9999, 300, 200, 30);
}
}  // namespace

TEST(QelRasterGeoreferencing, ImposedTextsForAZone)
{
  QelRaster r = ten_rows_at_300_200();
  r.impose_georeferencing_UTM(13, "N");
  EXPECT_EQ(r.get_GeoReferencingStrings().at("ENVI_map_info"), "UTM, 1, 1, 300, 500, 30, 30, 13, North, WGS-84");
  EXPECT_EQ(r.get_GeoReferencingStrings().at("ENVI_coordinate_system"), Zone13North);

  r.impose_georeferencing_UTM(13, "s");
  EXPECT_EQ(r.get_GeoReferencingStrings().at("ENVI_map_info"), "UTM, 1, 1, 300, 500, 30, 30, 13, South, WGS-84");
  std::string south = Zone13North;
  south.replace(south.find("13N"), 3, "13S");
  south.replace(south.find("false_northing\",0"), 17, "false_northing\",10000000");
  EXPECT_EQ(r.get_GeoReferencingStrings().at("ENVI_coordinate_system"), south);

  QelRecordedReport report;
  r.impose_georeferencing_UTM(13, "x");
  EXPECT_EQ(r.get_GeoReferencingStrings().at("ENVI_coordinate_system"), Zone13North);
  EXPECT_EQ(report.text(QelReportChannel::Warning),
            "imposing georeferencing, but I didn't understand N or S, defaulting to North.\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));

  // Large coordinates keep every digit of their float.
  QelRaster big = raster_of(1, 1, {0}, -9999, 730920.5f, 4200015 - 60, 60);
  big.impose_georeferencing_UTM(16, "N");
  EXPECT_EQ(big.get_GeoReferencingStrings().at("ENVI_map_info"), "UTM, 1, 1, 730920.5, 4200015, 60, 60, 16, North, WGS-84");
}

TEST(QelRasterGeoreferencing, UpdateAfterTheGridChanged)
{
  QelRaster r = ten_rows_at_300_200();
  r.impose_georeferencing_UTM(13, "N");
  // The same map on a grid whose west edge moved to 330 and which lost a row.
  QelRaster trimmed(9, 1, 330, 200, 30, -9999, TNT::Array2D<float>(9, 1, 0.0f), r.get_GeoReferencingStrings());
  QelRecordedReport report;
  trimmed.Update_GeoReferencingStrings();
  EXPECT_EQ(trimmed.get_GeoReferencingStrings().at("ENVI_map_info"), "UTM, 1, 1, 330, 470,30,30, 13, North, WGS-84");
  EXPECT_EQ(report.text(QelReportChannel::Notice), "YMax is: 470\nThe number of strings is: 10\nNew string is: \n"
                                                   "UTM, 1, 1, 330, 470,30,30, 13, North, WGS-84\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));

  // An eleventh element is kept.
  QelRaster eleven(1, 1, 0, 0, 30, -9999, TNT::Array2D<float>(1, 1, 0.0f),
                   {{"ENVI_map_info", "UTM, 1, 1, 0, 30, 30, 30, 13, North, WGS-84, units=Meters"}});
  eleven.Update_GeoReferencingStrings();
  EXPECT_EQ(eleven.get_GeoReferencingStrings().at("ENVI_map_info"),
            "UTM, 1, 1, 0, 30,30,30, 13, North, WGS-84, units=Meters");

  report.clear();
  counting_raster(1, 1).Update_GeoReferencingStrings();
  EXPECT_EQ(report.text(), "YMax is: 10\nMissing the ENVI_map_info key\n");
  EXPECT_EQ(report.text(QelReportChannel::Warning), "Missing the ENVI_map_info key\n");
}

TEST(QelRasterGeoreferencing, CornerUpdateReturnsNewStringsAndLeavesTheSourceAlone)
{
  QelRaster r = ten_rows_at_300_200();
  r.impose_georeferencing_UTM(13, "N");
  const GeoMap before = r.get_GeoReferencingStrings();
  const GeoMap updated = r.Update_GeoReferencingStrings(330, 470);
  EXPECT_EQ(updated.at("ENVI_map_info"), "UTM, 1, 1, 330, 470, 30, 30, 13, North, WGS-84");
  EXPECT_EQ(updated.at("ENVI_coordinate_system"), Zone13North);
  EXPECT_EQ(r.get_GeoReferencingStrings(), before);
  EXPECT_TRUE(counting_raster(1, 1).Update_GeoReferencingStrings(1, 2).empty());
}

TEST(QelRasterGeoreferencing, LatitudeAndLongitudeOfCellCentres)
{
  // One 10 m cell centred on the equator at the central meridian of zone 31.
  QelRaster r = raster_of(1, 1, {0}, -9999, 499995, -5, 10);
  r.impose_georeferencing_UTM(31, "N");
  double lat = 1, lon = 1;
  r.get_lat_and_long_locations(0, 0, lat, lon, QelCoordinateConverterLLandUTM());
  EXPECT_NEAR(lat, 0.0, 1e-7);
  EXPECT_NEAR(lon, 3.0, 1e-7);

  counting_raster(2, 2).get_lat_and_long_locations(1, 1, lat, lon, QelCoordinateConverterLLandUTM());
  EXPECT_EQ(lat, -9999.0);
  EXPECT_EQ(lon, -9999.0);
  int zone = 0;
  bool north = true;
  counting_raster(1, 1).get_UTM_information(zone, north);
  EXPECT_EQ(zone, -9999);
  EXPECT_FALSE(north);

  // A zone equal to the nodata value is still a zone.
  QelRaster thirteen = raster_of(1, 1, {0}, 13, 499995, 4999995, 10);
  thirteen.impose_georeferencing_UTM(13, "N");
  thirteen.get_lat_and_long_locations(0, 0, lat, lon, QelCoordinateConverterLLandUTM());
  EXPECT_NEAR(lon, -105.0, 1e-6);
  EXPECT_GT(lat, 45.0);
}

TEST(QelRasterGeoreferencing, SameGridAndTexts)
{
  const GeoMap a{{"ENVI_map_info", "UTM, 1, 1, 0, 30, 30, 30, 13, North, WGS-84"}};
  const GeoMap b{{"ENVI_map_info", "UTM, 1, 1, 0, 30, 30.0, 30, 13, North, WGS-84"}};
  const QelRaster ra = raster_of(1, 1, {0}, -9999, 0, 0, 30, a);
  EXPECT_TRUE(ra.does_raster_have_same_dimensions_and_georeferencing(raster_of(1, 1, {5}, -9999, 0, 0, 30, a)));
  EXPECT_FALSE(ra.does_raster_have_same_dimensions_and_georeferencing(raster_of(1, 1, {0}, -9999, 0, 0, 30, b)));
  EXPECT_FALSE(ra.does_raster_have_same_dimensions_and_georeferencing(raster_of(1, 1, {0}, -9999, 0, 0, 30)));
  EXPECT_TRUE(ra.does_raster_have_same_dimensions_and_georeferencing(QelIndexRaster(ra)));
  EXPECT_TRUE(raster_of(1, 1, {0}).does_raster_have_same_dimensions_and_georeferencing(
      raster_of(1, 1, {0}, -9999, 0, 0, 10, {{"ENVI_map_info", ""}})));
}

// ===========================================================================
// Masks and thresholds
// ===========================================================================

TEST(QelRasterMasks, SeaRemovalKeepsCellsStrictlyBetweenTheLimits)
{
  const GeoMap map{{"ENVI_map_info", "m"}};
  const QelRaster dem = raster_of(1, 6, {-5, 0, 0.001f, 29999.9f, 30000, -9999}, -9999, 0, 0, 10, map);
  const QelRaster masked = dem.mask_to_nodata_using_threshold(0, true).mask_to_nodata_using_threshold(30000, false);
  EXPECT_EQ(masked.get_RasterData_vector(), (std::vector<float>{-9999, -9999, 0.001f, 29999.9f, -9999, -9999}));
  EXPECT_EQ(dem.get_RasterData_vector(), (std::vector<float>{-5, 0, 0.001f, 29999.9f, 30000, -9999}));
  expect_same_header(masked, dem);
  EXPECT_EQ(masked.get_GeoReferencingStrings(), map);

  const QelRaster all = dem.mask_to_nodata_using_threshold(-100, false);
  EXPECT_TRUE(all.get_RasterData_vector_No_NDVs().empty());
}

TEST(QelRasterMasks, InPlaceThresholds)
{
  QelRaster seas = raster_of(1, 4, {-1, 0, 5, 7}, 7);
  {
    QelRecordedReport report;
    seas.remove_seas();
    EXPECT_EQ(report.text(QelReportChannel::Notice), "Removing seas, NoDataValue is: 7\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  }
  EXPECT_EQ(seas.get_RasterData_vector(), (std::vector<float>{7, 7, 5, 7}));

  QelRaster below = raster_of(1, 3, {1, 2, 3});
  below.mask_to_nodata_below_threshold(2);
  EXPECT_EQ(below.get_RasterData_vector(), (std::vector<float>{-9999, -9999, 3}));
  QelRaster positive = raster_of(1, 3, {-1, 0, 3});
  positive.remove_positive_values();
  EXPECT_EQ(positive.get_RasterData_vector(), (std::vector<float>{-1, -9999, -9999}));
}

TEST(QelRasterMasks, RemoveBelowAndAboveTouchInteriorCellsOnly)
{
  const QelRaster r = counting_raster(3, 4);
  EXPECT_EQ(r.RemoveBelow(100).get_RasterData_vector(),
            (std::vector<float>{0, 1, 2, 3, 4, -9999, -9999, 7, 8, 9, 10, 11}));
  EXPECT_EQ(r.RemoveAbove(5.5f).get_RasterData_vector(),
            (std::vector<float>{0, 1, 2, 3, 4, 5, -9999, 7, 8, 9, 10, 11}));
  EXPECT_EQ(counting_raster(2, 4).RemoveBelow(100).get_RasterData_vector(), counting_raster(2, 4).get_RasterData_vector());
}

TEST(QelRasterMasks, IntegerMasksFromValues)
{
  const QelRaster r = raster_of(1, 5, {5, 5.5f, 0, 0.5f, -9999});
  const int N = -9999;
  EXPECT_EQ(qeltest::cells(r.mask_to_indexraster_using_threshold(5, true)), (std::vector<int>{N, 1, N, N, N}));
  EXPECT_EQ(qeltest::cells(r.mask_to_indexraster_using_threshold(5, false)), (std::vector<int>{N, N, 1, 1, N}));
  EXPECT_EQ(qeltest::cells(r.create_binary_isdata_raster()), (std::vector<int>{1, 1, 1, 1, N}));
  EXPECT_EQ(qeltest::cells(r.ConvertToBinary(1, 0)), (std::vector<int>{1, 1, N, 1, N}));
  EXPECT_EQ(qeltest::cells(r.Create_Mask("<", 10)), (std::vector<int>{1, 1, 1, 1, N}));
  EXPECT_EQ(qeltest::cells(r.Create_Mask(">", 0.5f)), (std::vector<int>{1, 1, N, N, N}));
  EXPECT_EQ(qeltest::cells(r.Create_Mask("==", 5)), (std::vector<int>{1, N, N, N, N}));
  EXPECT_TRUE(r.Create_Mask("<", 1).does_raster_have_same_dimensions(r));

  const auto bad = qeltest::run_in_child([&r] { r.Create_Mask("<=", 1); });
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.standard_output, "Condition is <=\nCondition not recognised\n");
}

TEST(QelRasterMasks, MasksFromIntegerRasters)
{
  const QelRaster r = raster_of(1, 4, {1, 2, 3, 4});
  TNT::Array2D<int> cells(1, 4);
  cells[0][0] = -1;  // the mask's nodata
  cells[0][1] = 1;
  cells[0][2] = 0;
  cells[0][3] = 2;
  const QelIndexRaster mask(1, 4, 0, 0, 10, -1, cells, {});
  const float N = -9999;
  EXPECT_EQ(r.apply_mask(mask).get_RasterData_vector(), (std::vector<float>{1, N, 3, 4}));
  EXPECT_EQ(r.ExtractByMask(mask).get_RasterData_vector(), (std::vector<float>{N, 2, N, 4}));
  EXPECT_EQ(r.mask_to_nodata_with_mask_raster(mask, 2).get_RasterData_vector(), (std::vector<float>{N, 2, 3, N}));
  QelRaster in_place = r;
  in_place = r;  // an independent copy
  in_place.MaskRaster(mask);
  EXPECT_EQ(in_place.get_RasterData_vector(), (std::vector<float>{N, 2, 3, 4}));
  EXPECT_EQ(r.get_RasterData_vector(), (std::vector<float>{1, 2, 3, 4}));

  const QelIndexRaster narrow(1, 3, 0, 0, 10, -1, {}, 0);
  QelRecordedReport report;
  EXPECT_EQ(r.mask_to_nodata_with_mask_raster(narrow, 0).get_RasterData_vector(), r.get_RasterData_vector());
  EXPECT_EQ(report.text(QelReportChannel::Warning),
            "Trying to mask raster but the dimensions of the mask do not match the dimensions of the raster\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
}

TEST(QelRasterMasks, MasksFromAnotherRaster)
{
  const QelRaster r = raster_of(1, 4, {1, 2, 3, -9999});
  const QelRaster other = raster_of(1, 4, {-1, 5, -9999, 7}, -1);
  const float N = -9999;
  EXPECT_EQ(r.isolate_to_smaller_raster(other).get_RasterData_vector(), (std::vector<float>{N, 2, 3, N}));
  // The cutter's cells are judged against this raster's nodata value.
  EXPECT_EQ(r.CookieCutRaster(other).get_RasterData_vector(), (std::vector<float>{1, 2, N, N}));
  EXPECT_EQ(r.mask_to_nodata_using_threshold_using_other_raster(5, true, other).get_RasterData_vector(),
            (std::vector<float>{N, N, 3, N}));
  EXPECT_EQ(r.mask_to_nodata_using_threshold_using_other_raster(6, false, other).get_RasterData_vector(),
            (std::vector<float>{1, 2, 3, N}));
  EXPECT_EQ(r.mask_to_nodata_using_threshold_using_other_raster_expunge_nodata_in_mask(6, false, other)
                .get_RasterData_vector(),
            (std::vector<float>{1, 2, N, N}));
}

// ---------------------------------------------------------------------------
// Failed writes and hostile files
// ---------------------------------------------------------------------------

TEST(QelRasterFiles, FailedWriteLeavesTheOldPairWhole)
{
  // A file-size limit fails the data file's writes as a full disk would; the
  // header alone would fit. Every binary writer must leave the old pair as
  // it was and no temporary.
  const struct
  {
    const char* name;
    const char* extension;
    std::function<void(const std::string& base)> write;
  } cases[] = {
      {"float bil", "bil", [](const std::string& base) { counting_raster(60, 60).write_raster(base, "bil"); }},
      {"float flt", "flt", [](const std::string& base) { counting_raster(60, 60).write_raster(base, "flt"); }},
      {"double bil", "bil",
       [](const std::string& base) {
         QelRaster r;
         r.create(60, 60, 0, 0, 10, -9999, TNT::Array2D<double>(60, 60, 1.5));
         r.write_double_raster(base, "bil");
       }},
      {"double flt", "flt",
       [](const std::string& base) {
         QelRaster r;
         r.create(60, 60, 0, 0, 10, -9999, TNT::Array2D<double>(60, 60, 1.5));
         r.write_double_raster(base, "flt");
       }},
      {"index bil", "bil",
       [](const std::string& base) { qeltest::index_of(60, 60, std::vector<int>(3600, 7)).write_raster(base, "bil"); }},
      {"index flt", "flt",
       [](const std::string& base) { qeltest::index_of(60, 60, std::vector<int>(3600, 7)).write_raster(base, "flt"); }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string base = dir.file("g");
    {
      QelRecordedReport quiet;
      counting_raster(2, 3).write_raster(base, c.extension);
    }
    const std::string old_data = qeltest::read_file(base + "." + c.extension);
    const std::string old_header = qeltest::read_file(base + ".hdr");
    const auto result = qeltest::run_in_child([&] {
      signal(SIGXFSZ, SIG_IGN);
      qeltest::limit_resource(RLIMIT_FSIZE, 8192);
      c.write(base);
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "\nFATAL ERROR: unable to write to " + base + "." + c.extension + " (File too large)\n"))
        << result.standard_output;
    EXPECT_EQ(qeltest::read_file(base + "." + c.extension), old_data);
    EXPECT_EQ(qeltest::read_file(base + ".hdr"), old_header);
    EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 2u);
  }
}

TEST(QelRasterFiles, CellsThatAreNotFiniteReadAsNodataInEveryLayout)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  ScratchDir dir;
  const std::vector<float> values = {1, nan, infinity, -infinity, 5, 6};
  qeltest::write_file(dir.file("g.hdr"), "ENVI\nsamples = 3\nlines = 2\ndata type = 4\ndata ignore value = -9999\n"
                                         "map info = {UTM, 1, 1, 0, 20, 10, 10, 13, North, WGS-84}\n");
  qeltest::write_file(dir.file("g.bil"), raw_bytes(values));
  qeltest::write_file(dir.file("f.hdr"), "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n");
  qeltest::write_file(dir.file("f.flt"), raw_bytes(values));
  qeltest::write_file(dir.file("a.asc"),
                      "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n1 nan inf\n-inf 5 6\n");
  const std::vector<float> expected = {1, -9999, -9999, -9999, 5, 6};
  for (const auto& file : {std::make_pair("g", "bil"), std::make_pair("f", "flt"), std::make_pair("a", "asc")})
  {
    SCOPED_TRACE(file.second);
    QelRecordedReport quiet;
    const QelRaster raster(dir.file(file.first), file.second, QelRasterReading());
    EXPECT_EQ(qeltest::cells(raster), expected);
    const QelIndexRaster index(dir.file(file.first), file.second, QelRasterReading());
    EXPECT_EQ(qeltest::cells(index), (std::vector<int>{1, -9999, -9999, -9999, 5, 6}));
  }
}

TEST(QelRasterFiles, HeaderOfAHugeGridIsCheckedAgainstItsFileBeforeAllocating)
{
  if (!qeltest::address_space_limits_testable())
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  // 40000 x 40000 floats would take 6.4 GB; with 1 GB of address space the
  // reader must give the size message, not run out of memory.
  ScratchDir dir;
  qeltest::write_file(dir.file("g.hdr"), "ENVI\nsamples = 40000\nlines = 40000\ndata type = 4\n"
                                         "map info = {UTM, 1, 1, 0, 400000, 10, 10, 13, North, WGS-84}\n");
  qeltest::write_file(dir.file("g.bil"), raw_bytes(std::vector<float>(100, 1.0f)));
  qeltest::write_file(dir.file("a.asc"), "ncols 40000\nnrows 40000\nxllcorner 0\nyllcorner 0\ncellsize 10\n1 2 3\n");
  const struct
  {
    const char* base;
    const char* extension;
    const char* message;
  } cases[] = {{"g", "bil", "\" holds 400 bytes, but 40000 rows of 40000 cells of 4 bytes need 6400000000\n"},
               {"a", "asc", "\" holds 66 bytes, too few for its 40000 rows of 40000 cells\n"}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.extension);
    for (int integer_grid = 0; integer_grid < 2; ++integer_grid)
    {
      const auto result = qeltest::run_in_child([&] {
        qeltest::limit_resource(RLIMIT_AS, 1ull << 30);
        if (integer_grid)
          QelIndexRaster(dir.file(c.base), c.extension, QelRasterReading());
        else
          QelRaster(dir.file(c.base), c.extension, QelRasterReading());
      });
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_TRUE(qeltest::contains(result.standard_output, dir.file(c.base) + "." + c.extension + c.message))
          << result.standard_output;
    }
  }
}

TEST(QelRasterInfoFiles, UnclosedBraceLeavesTheHeaderUnwritten)
{
  // Before, each read appended another "data ignore value" line inside the
  // open brace, and the junk spread into every output's map info.
  ScratchDir dir;
  const std::string text = "ENVI\nsamples = 3\nlines = 2\nmap info = {UTM, 1, 1, 0, 20, 10, 10, 13, North\n";
  qeltest::write_file(dir.file("g.hdr"), text);
  const auto result = qeltest::run_in_child([&] { QelRasterInfo info(dir.file("g"), "bil", QelRasterReading()); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "opens a \"{\" for \"map info\" on line 4 that is never closed"));
  EXPECT_EQ(qeltest::read_file(dir.file("g.hdr")), text);
}
