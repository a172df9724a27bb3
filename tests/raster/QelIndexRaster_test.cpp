// QelIndexRaster: the integer raster model, its files and georeferencing.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using qeltest::index_of;
using qeltest::raster_of;
using qeltest::raw_bytes;
using qeltest::ScratchDir;

// ===========================================================================
// Data model
// ===========================================================================

// A copy, made by construction or by assignment, never sees later writes to
// its original, nor the original writes to the copy; only a raster made with
// sharing sees them, both ways.
TEST(QelIndexRasterModel, CopiesCopyCellsAndOnlyANamedShareSharesThem)
{
  // index_of takes nodata before the corner and the cell size: nodata -9999, corner (5, 6), cells
  // of 2. The raster constructor used further down takes the corner and cell size first and nodata
  // after them.
  QelIndexRaster a = index_of(2, 2, {1, 2, 3, 4}, -9999, 5, 6, 2, {{"ENVI_map_info", "m"}});
  QelIndexRaster constructed(a);
  QelIndexRaster assigned;
  assigned = a;
  QelIndexRaster shared = QelIndexRaster::sharing(a);
  for (const QelIndexRaster* r : {&constructed, &assigned, &shared})
  {
    EXPECT_TRUE(r->does_raster_have_same_dimensions_and_georeferencing(a));
    EXPECT_EQ(r->get_GeoReferencingStrings(), a.get_GeoReferencingStrings());
  }

  a.set_data_element(0, 1, 9);
  EXPECT_EQ(constructed.get_data_element(0, 1), 2);
  EXPECT_EQ(assigned.get_data_element(0, 1), 2);
  EXPECT_EQ(shared.get_data_element(0, 1), 9);

  // Each raster writes a cell of its own, so a write that leaked into a would show by its place.
  // Only the share's -3 arrives, beside the 9 from above.
  constructed.set_data_element(1, 0, -1);
  assigned.set_data_element(1, 1, -2);
  shared.set_data_element(0, 0, -3);
  EXPECT_EQ(qeltest::cells(a), (std::vector<int>{-3, 9, 3, 4}));

  assigned = assigned;  // self-assignment changes nothing
  EXPECT_EQ(qeltest::cells(assigned), (std::vector<int>{1, 2, 3, -2}));

  const QelIndexRaster filled(2, 3, 5, 6, 2, -1, {{"ENVI_map_info", "m"}}, 7);
  EXPECT_EQ(qeltest::cells(filled), std::vector<int>(6, 7));
  EXPECT_EQ(filled.get_GeoReferencingStrings().at("ENVI_map_info"), "m");
}

// Moving hands the grid over without copying it: the new raster holds the
// very cells the old one held, and the old one is left empty.
TEST(QelIndexRasterModel, MoveConstructionHandsTheGridOver)
{
  QelIndexRaster a = index_of(2, 3, {0, 1, 2, 3, 4, 5});
  // The share is made before the move and serves as a witness. Had the move copied the cells, the
  // 40 written through the share would not show in moved, which would still read 5.
  QelIndexRaster share = QelIndexRaster::sharing(a);
  QelIndexRaster moved(std::move(a));
  EXPECT_EQ(a.get_RasterData().dim1(), 0);
  EXPECT_EQ(moved.get_data_element(1, 2), 5);
  share.set_data_element(1, 2, 40);
  EXPECT_EQ(moved.get_data_element(1, 2), 40);
}

// Assigning a raster that is going away takes over a grid only it holds,
// which no one can tell from a copy; a grid another raster shares is still
// copied, so assignment never ties two rasters' cells together.
TEST(QelIndexRasterModel, AssignmentFromATemporaryNeverSharesCells)
{
  QelIndexRaster a = index_of(2, 2, {1, 2, 3, 4});
  QelIndexRaster target;
  target = index_of(2, 2, {5, 6, 7, 8});
  EXPECT_EQ(qeltest::cells(target), (std::vector<int>{5, 6, 7, 8}));

  // The temporary is a share of a, so its grid has a second holder and must be copied. Taken over
  // instead, the 77 written to a would replace the 4 in target.
  target = QelIndexRaster::sharing(a);
  a.set_data_element(1, 1, 77);
  EXPECT_EQ(target.get_data_element(1, 1), 4);
  target.set_data_element(0, 0, 50);
  EXPECT_EQ(a.get_data_element(0, 0), 1);

  QelIndexRaster going = index_of(1, 2, {9, 10});
  target = std::move(going);
  EXPECT_EQ(qeltest::cells(target), (std::vector<int>{9, 10}));
  EXPECT_EQ(going.get_RasterData().dim1(), 0);
}

// A fatal error ends the process with status 1, so each bad call runs in a child and is judged by
// its exit status and exact output.
TEST(QelIndexRasterModel, GridOfTheWrongSizeIsFatal)
{
  // Four rows of three are stated and three rows of four given. Both make 12 cells, so a check of
  // the cell count alone would let this pass.
  auto result = qeltest::run_in_child([] { QelIndexRaster(4, 3, 0, 0, 1, -9999, TNT::Array2D<int>(3, 4, 0), {}); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "QelIndexRaster create::dimension of data is not the same as stated in NRows!\n");
  result = qeltest::run_in_child([] { index_of(1, 1, {0}).QelRasterTemplate(TNT::Array2D<int>(2, 1, 0)); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "Array dimensions do not match template QelIndexRaster object\n");
}

// Conversion in memory rounds, with halves going away from zero, whereas reading a file into an
// integer raster truncates.
TEST(QelIndexRasterModel, ConversionRoundsToTheNearestInteger)
{
  // 2.5 becomes 3 and -2.5 becomes -3; -0.6 becomes -1, where truncation would give 0. 3e20 is
  // beyond the range of int and becomes nodata.
  const QelRaster source = raster_of(1, 8, {2.4f, 2.5f, 2.7f, -2.7f, -0.6f, -2.5f, 3e20f, -9999});
  const QelIndexRaster converted(source);
  EXPECT_EQ(qeltest::cells(converted), (std::vector<int>{2, 3, 3, -3, -1, -3, -9999, -9999}));
  EXPECT_TRUE(converted.does_raster_have_same_dimensions(source));
  EXPECT_EQ(qeltest::cells(QelIndexRaster(source, 4)), std::vector<int>(8, 4));
}

TEST(QelIndexRasterModel, DimensionsIgnoreGeoreferencingButNotNodata)
{
  const QelIndexRaster a = index_of(1, 2, {1, 2}, -9999, 0, 0, 10, {{"ENVI_map_info", "a"}});
  EXPECT_TRUE(a.does_raster_have_same_dimensions(index_of(1, 2, {0, 0})));
  EXPECT_FALSE(a.does_raster_have_same_dimensions(index_of(1, 2, {1, 2}, 0)));
  EXPECT_TRUE(a.does_raster_have_same_dimensions(raster_of(1, 2, {0, 0})));
  // The missing map info alone makes this false. The case after it has equal map info and other
  // cells, which are not compared.
  EXPECT_FALSE(a.does_raster_have_same_dimensions_and_georeferencing(index_of(1, 2, {1, 2})));
  EXPECT_TRUE(a.does_raster_have_same_dimensions_and_georeferencing(
      index_of(1, 2, {0, 0}, -9999, 0, 0, 10, {{"ENVI_map_info", "a"}})));
}

TEST(QelIndexRasterModel, PointsUseTheSameCellRuleAsFloatRasters)
{
  // 10 x 10 cells of 1 m from (0, 0).
  TNT::Array2D<int> grid(10, 10);
  // Each cell holds 10 * row + column, so a value names the cell it came from.
  for (int i = 0; i < 100; ++i)
    grid[i / 10][i % 10] = i;
  const QelIndexRaster r(10, 10, 0, 0, 1, -9999, grid, {});
  // Rows count down from the top edge at y = 10, so y = 2.2 lies 7.8 m below it, in row 7. The
  // point at x = -0.3 guards the left edge: truncated toward zero, its column would be 0 and it
  // would pass as inside.
  const struct
  {
    float x, y;
    int value;
  } cases[] = {
      {3.5f, 2.5f, 73},  // the centre of row 7, column 3 is in that cell
      {3.5f, 2.2f, 73}, {0.2f, 9.7f, 0}, {-0.3f, 5.2f, -9999}, {10.3f, 5.2f, -9999}, {9.99f, 0.01f, 99},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(r.get_value_of_point(c.x, c.y), c.value) << c.x << "," << c.y;
    EXPECT_EQ(r.check_if_point_is_in_raster(c.x, c.y), c.value != -9999) << c.x << "," << c.y;
  }
  int row = 0, col = 0;
  // Row and column are judged apart: 10 - 5.2 = 4.8 gives row 4, while the column, left of the
  // grid, is set to the nodata value.
  r.get_row_and_col_of_a_point(-0.3f, 5.2f, row, col);
  EXPECT_EQ(row, 4);
  EXPECT_EQ(col, -9999);
  double x = 0, y = 0;
  r.get_x_and_y_locations(7, 3, x, y);
  EXPECT_EQ(x, 3.5);
  EXPECT_EQ(y, 2.5);

  // With nodata 0, row 0 and column 0 are ordinary cells.
  const QelIndexRaster zero(10, 10, 0, 0, 1, 0, grid, {});
  // 10 - 8.5 = 1.5 gives row 1, and x = 0.5 gives column 0. That column number equals nodata here,
  // yet must not be taken for "outside", so the cell's 10 is returned.
  EXPECT_EQ(zero.get_value_of_point(0.5f, 8.5f), 10);
}

TEST(QelIndexRasterModel, NodataFromAFloatRasterUsesThisRastersNodata)
{
  QelIndexRaster r = index_of(1, 3, {1, 2, 3}, 0);
  // The float cells are compared with 0, the nodata of r, not with -9999: the first cell, 0, turns
  // its counterpart into nodata, and the second, -9999, leaves the 2 alone.
  r.NoData_from_another_raster(raster_of(1, 3, {0, -9999, 5}));
  EXPECT_EQ(qeltest::cells(r), (std::vector<int>{0, 2, 3}));
}

TEST(QelIndexRasterModel, ConvertToBinary)
{
  const QelIndexRaster r = index_of(1, 4, {0, 3, -9999, 1});
  // The first argument is the value given to the cells kept, the second the value that turns into
  // nodata; nodata cells stay nodata. In the second call 3 is dropped, so 0 and 1 both become 5.
  EXPECT_EQ(qeltest::cells(r.ConvertToBinary(1, 0)), (std::vector<int>{-9999, 1, -9999, 1}));
  EXPECT_EQ(qeltest::cells(r.ConvertToBinary(5, 3)), (std::vector<int>{5, -9999, -9999, 5}));
}

// ===========================================================================
// Files
// ===========================================================================

TEST(QelIndexRasterFiles, EveryLayoutRoundTrips)
{
  ScratchDir dir;
  // 16777216 is 2^24, the end of the range in which a 32-bit float holds every integer exactly,
  // and 70000 does not fit 16 bits.
  QelIndexRaster source = index_of(2, 3, {1, -2, 16777216, -9999, 0, 70000});
  source.impose_georeferencing_UTM(31, "S");
  for (const char* extension : {"bil", "flt", "asc"})
  {
    // Each layout gets its own base name, because bil and flt both keep their header in a .hdr
    // file and would overwrite each other's.
    const std::string base = dir.file(std::string("r_") + extension);
    source.write_raster(base, extension);
    const QelIndexRaster back(base, extension, QelRasterReading());
    EXPECT_EQ(qeltest::cells(back), qeltest::cells(source)) << extension;
    EXPECT_TRUE(back.does_raster_have_same_dimensions(source)) << extension;
    if (std::string(extension) == "bil")
      EXPECT_EQ(back.get_GeoReferencingStrings(), source.get_GeoReferencingStrings());
    else
      EXPECT_TRUE(back.get_GeoReferencingStrings().empty());
  }
  // Integers are stored as 32-bit floats.
  EXPECT_EQ(qeltest::read_file(dir.file("r_bil.bil")), raw_bytes<float>({1, -2, 16777216, -9999, 0, 70000}));
  EXPECT_EQ(qeltest::read_file(dir.file("r_asc.asc")),
            "ncols         3\nnrows         2\nxllcorner     0\nyllcorner     0\ncellsize      10\n"
            "NODATA_value  -9999\n1 -2 16777216 \n-9999 0 70000 ");
}

TEST(QelIndexRasterFiles, FloatCellsAreTruncatedTowardZero)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("g.hdr"), "ncols 4\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n");
  // 1e20 does not fit an int and becomes the header's nodata, -1, the same result as the real
  // nodata cell before it.
  qeltest::write_file(dir.file("g.flt"), raw_bytes<float>({2.7f, -2.7f, -1, 1e20f}));
  EXPECT_EQ(qeltest::cells(QelIndexRaster(dir.file("g"), "flt", QelRasterReading())),
            (std::vector<int>{2, -2, -1, -1}));

  // The data type line is left off so that each case can add its own. No data ignore value is
  // given, so -32768 remains an ordinary cell.
  const std::string envi = "ENVI\nsamples = 2\nlines = 1\nmap info = {UTM, 1, 1, 0, 1, 1, 1, 31, North}\n";
  qeltest::write_file(dir.file("t.hdr"), envi + "data type = 2\n");
  qeltest::write_file(dir.file("t.bil"), raw_bytes<std::int16_t>({-32768, 12}));
  EXPECT_EQ(qeltest::cells(QelIndexRaster(dir.file("t"), "bil", QelRasterReading())), (std::vector<int>{-32768, 12}));
  qeltest::write_file(dir.file("t.hdr"), envi + "data type = 13\n");
  qeltest::write_file(dir.file("t.bil"), raw_bytes<std::int64_t>({-5, 2000000000}));
  EXPECT_EQ(qeltest::cells(QelIndexRaster(dir.file("t"), "bil", QelRasterReading())),
            (std::vector<int>{-5, 2000000000}));
}

TEST(QelIndexRasterFiles, BadExtensionsAndTypesAreFatal)
{
  ScratchDir dir;
  // No file x exists, and still the message is about the extension: it is judged before a file is
  // opened.
  auto result = qeltest::run_in_child([&dir] { QelIndexRaster(dir.file("x"), "tif", QelRasterReading()); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "You did not enter and approprate extension!\nYou entered: tif options are .flt and .asc\n");
  result = qeltest::run_in_child([&dir] { index_of(1, 1, {0}).write_raster(dir.file("x"), "BIL"); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "The filename is " + dir.file("x.BIL") +
                                        "\nYou did not enter and approprate extension!\n"
                                        "You entered: BIL options are .flt, .bil and .asc\n");
  // Eight bytes make just one 64-bit cell, so the file size fits the header and the type alone is
  // refused.
  qeltest::write_file(dir.file("t.hdr"), "ENVI\nsamples = 1\nlines = 1\ndata type = 5\n");
  qeltest::write_file(dir.file("t.bil"), std::string(8, '\0'));
  result = qeltest::run_in_child([&dir] { QelIndexRaster(dir.file("t"), "bil", QelRasterReading()); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("gives data type 5 (64-bit float); the data types that can be read are 2 "
                                        "(16-bit integer), 4 (32-bit float) and 13 (unsigned 32-bit integer); 3 "),
            std::string::npos);
}

// ===========================================================================
// Georeferencing
// ===========================================================================

TEST(QelIndexRasterGeoreferencing, UpdateKeepsZoneHemisphereAndDatumOnly)
{
  QelIndexRaster r =
      index_of(1, 1, {0}, -9999, 0, 0, 10, {{"ENVI_map_info", "UTM, 1, 1, 5, 5, 1, 1, 13, North, WGS-84, x"}});
  {
    QelRecordedReport report;
    QelIndexRaster updated = r;
    updated.Update_GeoReferencingStrings();
    // The corner comes from the raster, not the old string: easting 0 is its left edge, and
    // northing 0 + 1 row * 10 = 10 its top edge. The cell sizes become 10 and the trailing x is
    // dropped.
    EXPECT_EQ(updated.get_GeoReferencingStrings().at("ENVI_map_info"), "UTM, 1, 1, 0, 10,10,10, 13, North, WGS-84");
    EXPECT_EQ(report.text(QelReportChannel::Notice), "New string is: \nUTM, 1, 1, 0, 10,10,10, 13, North, WGS-84\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));

    report.clear();
    index_of(1, 1, {0}).Update_GeoReferencingStrings();
    EXPECT_TRUE(report.messages().empty());
  }

  const std::map<std::string, std::string> before = r.get_GeoReferencingStrings();
  // This overload takes easting and northing from its arguments and keeps the old cell sizes, 1,
  // rather than the raster's 10. It returns the new strings and leaves the raster's own as they
  // were.
  EXPECT_EQ(r.Update_GeoReferencingStrings(20, 40).at("ENVI_map_info"), "UTM, 1, 1, 20, 40, 1, 1, 13, North, WGS-84");
  EXPECT_EQ(r.get_GeoReferencingStrings(), before);
}

TEST(QelIndexRasterGeoreferencing, LatitudeAndLongitudeMatchTheFloatRaster)
{
  QelIndexRaster index = index_of(3, 3, std::vector<int>(9, 0));
  index.impose_georeferencing_UTM(31, "N");
  QelRaster raster;
  raster.create(index);
  QelCoordinateConverterLLandUTM converter;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
    {
      // The two pairs start at different values, so calls that left their results unset could not
      // pass as equal.
      double lat_i = 0, lon_i = 0, lat_f = 1, lon_f = 1;
      index.get_lat_and_long_locations(row, col, lat_i, lon_i, converter);
      raster.get_lat_and_long_locations(row, col, lat_f, lon_f, converter);
      EXPECT_EQ(lat_i, lat_f);
      EXPECT_EQ(lon_i, lon_f);
    }
  int zone = 0;
  bool north = false;
  index.get_UTM_information(zone, north);
  EXPECT_EQ(zone, 31);
  EXPECT_TRUE(north);
  // Zones are 6 degrees wide, counted from 180 west, so the middle of zone 31 is 31 * 6 - 183 = 3
  // degrees east.
  EXPECT_EQ(index.Find_UTM_central_meridian(31), 3);
}
