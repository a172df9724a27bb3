/*
 * Tests a table of points read from CSV text, from its parsing through coordinate conversion and
 * node lookup to its CSV and GeoJSON output. A test builds a table from a scratch file, with or
 * without a raster header, or straight from vectors, then compares what the table holds or writes
 * with literal text and numbers. Messages are caught by a recorder, which has to exist before the
 * call it listens to and is cleared or scoped where an exact match of later text matters. Paths
 * that end the process run in a child, whose exit status and standard output are checked instead.
 * The small ramp and the example DEM's header share one helper for turning UTM positions into
 * latitude and longitude, so expected cells can be worked out by hand.
 */
#include "points/QelSpatialCSVReader.hpp"

#include "flow/QelFlowInfo.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using qeltest::ScratchDir;
using qeltest::is_valid_json;
using qeltest::lines_of;

namespace
{
const QelReportChannel kNotice = QelReportChannel::Notice;
const QelReportChannel kWarning = QelReportChannel::Warning;

// Latitude and longitude of a UTM position in zone 16 north (the example DEM's zone).
void lat_long_of(double easting, double northing, double& latitude, double& longitude)
{
  const QelCoordinateConverterLLandUTM converter;
  // The converter takes northing before easting, the reverse of this helper's own parameters. Both
  // are doubles, so a swap would compile and silently give a wrong position.
  converter.UTMtoLL(22, northing, easting, 16, true, latitude, longitude);
}

// Seventeen significant digits are enough for a double to be read back from its text unchanged, so
// a difference found after reading comes from the table and not from the test's own file.
std::string text_of(double value) { return qel_format_general(value, 17); }

// The example DEM's header, read from a copy so the example stays untouched.
QelRasterInfo example_header(const ScratchDir& dir)
{
  // Only the header is copied. The raster is named by its base path and extension separately, and
  // no "dem.bil" exists in the scratch directory, so tests using this header can ask for the grid
  // but not for cell values.
  qeltest::write_file(dir.file("dem.hdr"), qeltest::read_file(qeltest::examples_path("jacksboro_60m.hdr")));
  return QelRasterInfo(dir.file("dem"), "bil", QelRasterReading());
}

// The example DEM: 545 rows, 517 columns, 60 m cells, upper-left corner
// (730920, 4069260), UTM zone 16 north.
const double kExampleWest = 730920.0;
// This is the top edge of the grid, so rows count downwards from it. The south edge is 4069260 -
// 545 * 60 = 4036560 and the east edge 730920 + 517 * 60 = 761940.
const double kExampleNorth = 4069260.0;
const double kExampleCell = 60.0;
const int kExampleRows = 545;
const int kExampleCols = 517;

// A 5 x 5 ramp draining to the west with 10 m cells in zone 16 north; the cell
// at row 2, column 3 is nodata.
QelRaster small_ramp()
{
  // Elevation rises by 1 per column and 0.1 per row, so cells have distinct values that can be
  // worked out by hand: row 1, column 2 holds 10 + 2 + 0.1 = 12.1, which the burning test relies
  // on.
  TNT::Array2D<float> elevation(5, 5);
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 5; ++col)
      elevation[row][col] = 10.0f + col + 0.1f * row;
  // The hole lies inside the grid on purpose. It lets a test tell a point on a nodata cell from
  // one beyond the edge.
  elevation[2][3] = -9999.0f;
  // The map info gives the upper-left corner, while the constructor below takes the lower-left
  // one. With 5 rows of 10 m the two northings must differ by 50: 4050050 here and 4050000 there.
  // Change both together, or the two descriptions of the grid disagree.
  std::map<std::string, std::string> georeferencing = {
      {"ENVI_map_info", "{UTM, 1, 1, 730000, 4050050, 10, 10, 16, North,WGS-84}"}};
  return QelRaster(5, 5, 730000.0f, 4050000.0f, 10.0f, -9999.0f, elevation, georeferencing);
}

// The centre of a cell of the small ramp.
void ramp_cell_centre(int row, int col, double& latitude, double& longitude)
{
  // Half a cell is added eastwards and taken off southwards, since rows count from the top. Row 2,
  // column 3 gives easting 730035 and northing 4050025. Rows and columns outside 0 to 4 are
  // allowed and give points off the grid, which several tests use.
  lat_long_of(730000.0 + 10.0 * col + 5.0, 4050050.0 - 10.0 * row - 5.0, latitude, longitude);
}

// Gives the ramp's grid and georeferencing without its elevations, for the calls that take a
// header rather than a raster.
QelRasterInfo ramp_header() { return QelRasterInfo(small_ramp()); }
}  // namespace

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TEST(QelSpatialCSVReaderReading, EveryAcceptedColumnNamingReadsAgainstTheExampleDem)
{
  // The same two points are read under five pairs of coordinate names. The first must come back to
  // its own cell and the second must be found outside, so the chain from header names to the
  // in-raster flags is covered for each pair.
  ScratchDir dir;
  QelRasterInfo header = example_header(dir);
  double inside_lat = 0, inside_long = 0, outside_lat = 0, outside_long = 0;
  // The centre of row 100, column 200, and a point half a cell east of the grid.
  lat_long_of(kExampleWest + 200.5 * kExampleCell, kExampleNorth - 100.5 * kExampleCell, inside_lat, inside_long);
  // Column 517.5 lies at easting 730920 + 31050 = 761970, which is 30 m past the east edge at
  // 761940. The northing stays on row 100, so only the column puts this point outside.
  lat_long_of(kExampleWest + (kExampleCols + 0.5) * kExampleCell, kExampleNorth - 100.5 * kExampleCell, outside_lat,
              outside_long);

  // The pairs mix capitals and short forms, and the last one mixes styles within a pair, since the
  // latitude name and the longitude name are recognised independently.
  const std::vector<std::pair<std::string, std::string>> namings = {
      {"latitude", "longitude"}, {"Latitude", "Longitude"}, {"lat", "long"}, {"Lat", "Lon"}, {"lat", "Lon"}};
  for (const auto& naming : namings)
  {
    SCOPED_TRACE(naming.first + "/" + naming.second);
    const std::string file = dir.file("points.csv");
    // Longitude stands in column 1 and latitude in column 3, counted from zero, with other columns
    // around them. Finding them therefore depends on the names and not on the position or on
    // latitude coming first.
    qeltest::write_file(file, "id," + naming.second + ",name," + naming.first + "\n" + "1," + text_of(inside_long) +
                                  ",inside," + text_of(inside_lat) + "\n" + "2," + text_of(outside_long) + ",outside," +
                                  text_of(outside_lat) + "\n");
    // The recorder must be declared before the table, because the index messages are reported
    // while the constructor reads the file.
    QelRecordedReport report;
    QelSpatialCSVReader table(header, file);
    EXPECT_EQ(report.count(kNotice, "The latitude index is: 3\n"), 1u);
    EXPECT_EQ(report.count(kNotice, "The longitude index is: 1\n"), 1u);
    EXPECT_TRUE(report.warnings().empty()) << report.text();
    ASSERT_EQ(table.get_latitude().size(), 2u);
    EXPECT_DOUBLE_EQ(table.get_latitude()[0], inside_lat);
    EXPECT_DOUBLE_EQ(table.get_longitude()[0], inside_long);
    EXPECT_EQ(table.get_data_column("name"), (std::vector<std::string>{"inside", "outside"}));
    // Only "id" and "name" remain in the data map. The two coordinate columns are held as numbers
    // apart from it.
    EXPECT_EQ(table.get_data_map().size(), 2u);

    std::vector<float> x, y;
    table.get_x_and_y_from_latlong(x, y);
    // Positions come back as floats. Near 4 million a float moves in steps of 0.25 m and near
    // 730000 in steps of 0.0625 m, so a tolerance of 1 m leaves room for the conversion and that
    // rounding.
    EXPECT_NEAR(x[0], kExampleWest + 200.5 * kExampleCell, 1.0);
    EXPECT_NEAR(y[0], kExampleNorth - 100.5 * kExampleCell, 1.0);
    int row = 0, col = 0;
    // The point is a cell centre, 30 m from the nearest edge, so float rounding of a fraction of a
    // metre cannot move it into a neighbouring cell.
    table.get_row_and_col_of_a_point(x[0], y[0], row, col);
    EXPECT_EQ(row, 100);
    EXPECT_EQ(col, 200);
    // The check has to run before the flags are read: it works out one flag per point, in the
    // order of the table.
    table.check_if_points_are_in_raster();
    EXPECT_EQ(table.get_if_points_are_in_raster_vector(), (std::vector<bool>{true, false}));
  }
}

// Matching is by exact name. "LATITUDE" in capitals and "lon" in small letters are not accepted,
// although "Lon" is, so the table has three plain columns and no coordinates.
TEST(QelSpatialCSVReaderReading, NamesThatAreNotCoordinateNamesStayColumns)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("t.csv"), "LATITUDE,lon,name\n1,2,a\n");
  QelRecordedReport report;
  const QelSpatialCSVReader table(dir.file("t.csv"));
  EXPECT_TRUE(table.get_latitude().empty());
  EXPECT_FALSE(table.check_if_latitude_and_longitude_exist());
  EXPECT_EQ(table.get_data_map().size(), 3u);
  // A table read without a raster has no grid, and its row count and cell size show that with
  // -9999 rather than zero.
  EXPECT_EQ(table.get_NRows(), -9999);
  EXPECT_FLOAT_EQ(table.get_DataResolution(), -9999.0f);
}

TEST(QelSpatialCSVReaderReading, WindowsLineEndsBlanksAndQuotesReadAsExpected)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("lf.csv"), "lat,long,name,note\n12.5,-87.25,Lost Creek,\"a, b\"\n");
  // The second file adds blanks round names and values, a tab, carriage returns and a blank last
  // line. None of these may leave a trace in the names, the numbers or the row count, so the two
  // tables are compared whole.
  qeltest::write_file(dir.file("crlf.csv"), "lat , long,name ,note\r\n  12.5 \t,-87.25,Lost Creek,\"a, b\"\r\n\r\n");
  QelRecordedReport report;
  const QelSpatialCSVReader lf(dir.file("lf.csv"));
  const QelSpatialCSVReader crlf(dir.file("crlf.csv"));
  EXPECT_EQ(lf.get_latitude(), crlf.get_latitude());
  EXPECT_EQ(lf.get_longitude(), crlf.get_longitude());
  EXPECT_EQ(lf.get_data_map(), crlf.get_data_map());
  // Blanks go from unquoted fields only; a quoted field keeps its comma.
  EXPECT_EQ(lf.get_data_column("name"), std::vector<std::string>{"LostCreek"});
  // The comma inside the quotes does not split the field, and the blank after it survives, unlike
  // the one in "Lost Creek", which is lost because that field has no quotes.
  EXPECT_EQ(lf.get_data_column("note"), std::vector<std::string>{"a, b"});
  // Coordinates keep double precision.
  EXPECT_EQ(lf.get_latitude()[0], 12.5);
  // Both coordinates are exact in binary, so plain equality is enough here and no tolerance is
  // needed.
  EXPECT_EQ(lf.get_longitude()[0], -87.25);
}

// A rejected line must leave nothing behind in the coordinates or in the other columns. If a bad
// latitude were dropped but its id kept, later rows would pair the wrong id with a position.
TEST(QelSpatialCSVReaderReading, BadLinesAreSkippedWithAWarningAndColumnsStayAligned)
{
  ScratchDir dir;
  const std::string file = dir.file("bad.csv");
  qeltest::write_file(file,
                      "latitude,longitude,id\n"
                      "33.1,-98.1,1\n"
                      "abc,-98.1,2\n"
                      ",-98.1,3\n"
                      "33.1,-98.1\n"
                      "95,-98.1,5\n"
                      "33.1,west,6\n"
                      "\n"
                      "33.2,-98.2,7,\n"
                      "33.3,-98.3,8,extra\n"
                      "nan,-98.1,9\n"
                      "33.4,-98.4,10\n");
  QelRecordedReport report;
  const QelSpatialCSVReader table(file);
  EXPECT_EQ(table.get_data_column("id"), (std::vector<std::string>{"1", "7", "10"}));
  EXPECT_EQ(table.get_latitude(), (std::vector<double>{33.1, 33.2, 33.4}));
  EXPECT_TRUE(table.check_if_all_data_columns_same_length());
  // One warning for each skipped line, counting it, then the summary.
  const std::vector<QelReportMessage> warnings = report.warnings();
  // Seven skipped lines and one summary make eight. This is an ASSERT because the code below
  // indexes up to warnings[7].
  ASSERT_EQ(warnings.size(), 8u) << report.text(kWarning);
  const int skipped[] = {3, 4, 5, 6, 7, 10, 11};
  for (std::size_t i = 0; i < 7; ++i)
  {
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    // The text after "has" differs with the fault and is checked separately below.
    EXPECT_EQ(warnings[i].Text.rfind("Warning: line " + std::to_string(skipped[i]) + " of " + file + " has ", 0), 0u)
        << warnings[i].Text;
    EXPECT_EQ(warnings[i].Count, 1);
  }
  EXPECT_EQ(warnings[7].Text, "Warning: 7 data lines were skipped in " + file + "; 3 points are used.\n");
  // The summary carries the number of skipped lines as its count, while the single warnings carry
  // 1.
  EXPECT_EQ(warnings[7].Count, 7);
  // Neither the blank line nor the line with only a trailing comma may be reported, although both
  // differ from the plain three-field form.
  EXPECT_FALSE(report.has(kWarning, "line 8 of"));
  EXPECT_FALSE(report.has(kWarning, "line 9 of"));
  EXPECT_TRUE(report.has(kWarning, "has the latitude \"abc\", which is not a latitude; the line is skipped.\n"));
  EXPECT_TRUE(report.has(kWarning, "has the longitude \"west\", which is not a number; the line is skipped.\n"));
  EXPECT_TRUE(report.has(kWarning, "has 2 fields but the header has 3; the line is skipped.\n"));
}

TEST(QelSpatialCSVReaderReading, LongitudesBeyondTheGlobeAreSkippedBeforeAnyConversion)
{
  // 1e300 would give a zone far outside 1 ... 60 and a float holding it an
  // infinity; it and the non-finite texts must never reach the conversion.
  ScratchDir dir;
  const std::string file = dir.file("far.csv");
  // The limits are tested from both sides: 361 is refused while -360 is still accepted. The value
  // -1e39 is finite as a double but too large for a float.
  qeltest::write_file(file, "latitude,longitude,id\n33.1,-98.1,1\n33.1,1e300,2\n33.1,inf,3\n33.1,-1e39,4\n"
                            "33.1,361,5\n33.1,-360,6\n");
  QelRecordedReport report;
  const QelSpatialCSVReader table(file);
  EXPECT_EQ(table.get_data_column("id"), (std::vector<std::string>{"1", "6"}));
  EXPECT_EQ(table.get_longitude(), (std::vector<double>{-98.1, -360}));
  // The wording depends on the kind of fault. A finite value out of range is "not a longitude",
  // while "inf" is "not a number". A count of one also shows that a bad value is not reported
  // twice.
  for (const char* text : {"\"1e300\", which is not a longitude", "\"-1e39\", which is not a longitude",
                           "\"361\", which is not a longitude", "\"inf\", which is not a number"})
    EXPECT_EQ(report.count(kWarning, text), 1u) << text << "\n" << report.text();
}

TEST(QelSpatialCSVReaderReading, EmptyFileAndMissingFile)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("empty.csv"), "");
  {
    QelRecordedReport report;
    const QelSpatialCSVReader table(dir.file("empty.csv"));
    EXPECT_TRUE(table.get_latitude().empty());
    // A file without lines still leaves one entry in the data map, so code that tests for an empty
    // map would not notice an empty file. Nothing is reported for it either.
    ASSERT_EQ(table.get_data_map().size(), 1u);
    EXPECT_EQ(table.get_data_map().begin()->first, "");
    EXPECT_TRUE(report.messages().empty()) << report.text();
  }

  const std::string missing = dir.file("missing.csv");
  // A missing file ends the process, so the constructor runs in a child. Called directly it would
  // take the test program down with it. The message is compared in full, spacing included.
  const auto result = qeltest::run_in_child([&] { QelSpatialCSVReader gone(missing); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: Trying to load csv data file, but the file" + missing +
                                        " doesn't exist;  QelSpatialCSVReader::load_csv_data\n");
}

// Conversion happens on demand from the stored text, so a column can be asked for as float, int or
// double. Special text is replaced or kept depending on its spelling.
TEST(QelSpatialCSVReaderReading, ColumnsConvertToNumbers)
{
  // The vectors after the georeferencing are latitude and longitude, and the last argument maps
  // column names to their text. Both columns have four entries, like the coordinates.
  QelSpatialCSVReader table(10, 10, 0, 0, 10, -9999, {}, {1, 2, 3, 4}, {1, 2, 3, 4}, {},
                            {{"v", {"1.5", "NaN", "nan", ""}}, {"i", {"3.7", "-2.9", "5.000000", "1e3"}}});
  QelRecordedReport report;
  const std::vector<float> floats = table.data_column_to_float("v");
  ASSERT_EQ(floats.size(), 4u);
  EXPECT_FLOAT_EQ(floats[0], 1.5f);
  // "NaN" in this spelling becomes the nodata value -9999, as does an empty cell, whereas "nan"
  // becomes a real not-a-number. A caller that filters on -9999 alone will still meet the latter.
  EXPECT_FLOAT_EQ(floats[1], -9999.0f);
  EXPECT_TRUE(std::isnan(floats[2]));
  EXPECT_FLOAT_EQ(floats[3], -9999.0f);
  // Whole numbers are reached by cutting off the fraction towards zero, not by rounding: 3.7 gives
  // 3 and -2.9 gives -2. Exponent text is read as a number first, so "1e3" gives 1000 and not 1.
  EXPECT_EQ(table.data_column_to_int("i"), (std::vector<int>{3, -2, 5, 1000}));
  EXPECT_EQ(table.data_column_to_double("i")[0], 3.7);

  // The conversions so far must have been silent. This also guarantees that the text compared
  // below comes from the absent column alone.
  EXPECT_TRUE(report.messages().empty()) << report.text();
  const std::vector<double> absent = table.data_column_to_double("missing");
  EXPECT_TRUE(absent.empty());
  EXPECT_EQ(report.text(kWarning),
            "I'm afraid the column missing is not in this dataset\nCouldn't read in the data column. Check the column "
            "name!\n");
  // The whole report equals its warnings, which shows that nothing went to another channel. The
  // same comparison is used further down.
  EXPECT_EQ(report.text(), report.text(kWarning));
}

// Reading accepts "high", because the column is not a coordinate and is kept as text. The fault
// appears only when the column is converted, and then it is fatal, unlike a column that is absent,
// which gives a warning and an empty result.
TEST(QelSpatialCSVReaderReading, ColumnTextThatIsNotANumberIsFatal)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("t.csv"), "lat,long,elevation\n1,2,100\n1,2,high\n");
  const std::string file = dir.file("t.csv");
  const auto result = qeltest::run_in_child([&] {
    QelSpatialCSVReader table(file);
    table.data_column_to_float("elevation");
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("\nFATAL ERROR: the value \"high\" in data row 2 of the column \"elevation\" "
                                        "of \"" +
                                        file + "\" is not a number."),
            std::string::npos);
}

TEST(QelSpatialCSVReaderReading, AddDataColumnChecksItsLength)
{
  QelSpatialCSVReader table(10, 10, 0, 0, 10, -9999, {}, {1, 2}, {1, 2}, {}, {});
  QelRecordedReport report;
  // One value against two points would break the rule that columns run in step with the
  // coordinates, so the column is refused as a whole and no partial entry is left in the map.
  table.add_data_column("c", {"only one"});
  EXPECT_EQ(report.text(kWarning),
            "The data column is not the same size as the other columns. The addition of this column has failed\n");
  EXPECT_EQ(report.text(), report.text(kWarning));
  EXPECT_FALSE(table.get_data_map().count("c"));
  table.add_data_column("c", {"a", "b"});
  EXPECT_EQ(table.get_data_column("c"), (std::vector<std::string>{"a", "b"}));
}

TEST(QelSpatialCSVReaderReading, UTMInformationRoundTrips)
{
  struct Case
  {
      std::string map_info;
      int zone;
      bool north;
  };
  // The zone is the eighth field and the hemisphere the ninth. "Southern" counts as south just
  // like "South". A list that ends before the zone gives -9999 and false, so false alone does not
  // prove a southern grid.
  const std::vector<Case> cases = {
      {"{UTM, 1, 1, 730920, 4069260, 60, 60, 16, North,WGS-84}", 16, true},
      {"{UTM, 1, 1, 0, 0, 10, 10, 33, South,WGS-84}", 33, false},
      {"{UTM, 1, 1, 0, 0, 10, 10, 33, Southern,WGS-84}", 33, false},
      {"{UTM, 1, 1}", -9999, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.map_info);
    QelSpatialCSVReader table(10, 10, 0, 0, 10, -9999, {{"ENVI_map_info", c.map_info}}, {}, {}, {}, {});
    // The outputs start with values that the short map info must overwrite, since its expected
    // result is -9999 and false.
    int zone = 0;
    bool north = true;
    table.get_UTM_information(zone, north);
    EXPECT_EQ(zone, c.zone);
    EXPECT_EQ(north, c.north);
  }

  QelSpatialCSVReader table;
  QelRecordedReport report;
  // The default table has no grid, so the corner and cell size in the new map info are written as
  // -9999. Only the zone and hemisphere carry information.
  table.set_UTM_information(33, false);
  const auto georeferencing = table.get_GeoReferencingStrings();
  EXPECT_EQ(georeferencing.at("ENVI_map_info"), "{UTM, 1, 1, -9999, -9999, -9999, -9999,33, South,WGS-84}");
  const std::string& crs = georeferencing.at("coordinate system string");
  EXPECT_NE(crs.find("WGS_1984_UTM_Zone_33S"), std::string::npos);
  // The central meridian follows from the zone: 6 * 33 - 183 = 15 degrees east. The southern
  // hemisphere adds the false northing of 10000000 m.
  EXPECT_NE(crs.find("PARAMETER[\"central_meridian\",15]"), std::string::npos);
  EXPECT_NE(crs.find("PARAMETER[\"false_northing\",10000000]"), std::string::npos);
  EXPECT_EQ(report.text(kNotice), "The coordinate system string is: " + crs +
                                      "\nthe map info string is:{UTM, 1, 1, -9999, -9999, -9999, -9999,33, "
                                      "South,WGS-84}\n");
  // Reading back closes the loop: the string written by the setter has to be one that the getter
  // can take apart.
  int zone = 0;
  bool north = true;
  table.get_UTM_information(zone, north);
  EXPECT_EQ(zone, 33);
  EXPECT_FALSE(north);
}

// ---------------------------------------------------------------------------
// Coordinates and node lookup
// ---------------------------------------------------------------------------

TEST(QelSpatialCSVReaderCells, RowAndColumnOfAPoint)
{
  // A 100 x 100 grid of 10 m cells from (0, 0): points outside get no cell.
  const QelSpatialCSVReader table(100, 100, 0, 0, 10, -9999, {}, {}, {}, {}, {});
  struct Case
  {
      double x, y;
      int row, col;
  };
  // Rows count down from y = 1000, and a point on a shared edge belongs to the cell below or to
  // the right: y = 990 gives row 1 and x = 10 gives column 1. The outer top edge still counts as
  // row 0, but x = 1000 is outside. Row and column are judged separately, so (-5, 5) keeps row 99.
  // Values just outside, such as -0.001, matter because a plain cast to int cuts towards zero and
  // would give column 0.
  const std::vector<Case> cases = {
      {5, 995, 0, 0},     {995, 5, 99, 99},      {5, 990, 1, 0},        {5, 1000, 0, 0},  {10, 500, 50, 1},
      {-5, 5, 99, -9999}, {5, -5, -9999, 0},     {5, -15, -9999, 0},    {1000, 5, 99, -9999},
      {5, 1000.5, -9999, 0}, {-0.001, 500, 50, -9999},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    int row = 0, col = 0;
    table.get_row_and_col_of_a_point(c.x, c.y, row, col);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(col, c.col);
    // The same positions are passed again as floats, and must land in the same cells as the
    // doubles.
    table.get_row_and_col_of_a_point(static_cast<float>(c.x), static_cast<float>(c.y), row, col);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(col, c.col);
  }
}

// Works through the full chain of text, latitude and longitude, and back to a cell. Points 15 m
// either side of an edge are far enough apart to survive float rounding but close enough to reveal
// an edge that is out by one cell.
TEST(QelSpatialCSVReaderCells, PointsJustOutsideEachEdgeOfTheExampleDemAreOutside)
{
  ScratchDir dir;
  QelRasterInfo header = example_header(dir);
  // The edges come to northing 4036560 and easting 761940. The two middle values, 745920 and
  // 4054260, keep the other coordinate well inside, so a point is decided by one edge at a time.
  const double south = kExampleNorth - kExampleRows * kExampleCell;
  const double east = kExampleWest + kExampleCols * kExampleCell;
  const double middle_x = kExampleWest + 250 * kExampleCell;
  const double middle_y = kExampleNorth - 250 * kExampleCell;
  // A quarter cell inside and outside each edge.
  const std::vector<std::pair<double, double>> positions = {
      {kExampleWest + 15, middle_y}, {kExampleWest - 15, middle_y}, {east - 15, middle_y}, {east + 15, middle_y},
      {middle_x, kExampleNorth - 15}, {middle_x, kExampleNorth + 15}, {middle_x, south + 15}, {middle_x, south - 15}};
  std::string csv = "latitude,longitude\n";
  for (const auto& p : positions)
  {
    double lat = 0, lon = 0;
    lat_long_of(p.first, p.second, lat, lon);
    csv += text_of(lat) + "," + text_of(lon) + "\n";
  }
  qeltest::write_file(dir.file("edges.csv"), csv);
  QelRecordedReport report;
  QelSpatialCSVReader table(header, dir.file("edges.csv"));
  table.check_if_points_are_in_raster();
  // The pairs run west, east, north, south, with the inside point first, hence the alternating
  // flags.
  EXPECT_EQ(table.get_if_points_are_in_raster_vector(),
            (std::vector<bool>{true, false, true, false, true, false, true, false}));
}

TEST(QelSpatialCSVReaderCells, CoordinatesRoundTripBetweenUTMColumnsAndLatitudeLongitude)
{
  ScratchDir dir;
  QelRaster ramp = small_ramp();
  // The rows are the centres of cells (0, 0) and (4, 4). "lat_text" and "long_text" are not
  // coordinate names, so the table starts without coordinates, and the zeros only hold a place
  // until they are replaced below.
  qeltest::write_file(dir.file("xy.csv"), "X,Y,lat_text,long_text\n730005,4050045,0,0\n730045,4050005,0,0\n");
  QelRecordedReport report;
  QelSpatialCSVReader table(ramp, dir.file("xy.csv"));
  EXPECT_EQ(table.get_NRows(), 5);
  EXPECT_FLOAT_EQ(table.get_XMinimum(), 730000.0f);

  // Messages from reading the file are dropped here so that the notice of the next call can be
  // compared in full.
  report.clear();
  // The zone and hemisphere come from the ramp's map info, which the table took over when it was
  // built. The call fills one latitude and longitude per row of the two named columns.
  table.get_latlong_from_x_and_y("X", "Y");
  EXPECT_EQ(report.text(kNotice),
            "Getting lat and long from UTM Easting and Northing. \nZone: 16 and is north? youbetcha!\n");
  ASSERT_EQ(table.get_latitude().size(), 2u);
  double lat = 0, lon = 0;
  ramp_cell_centre(4, 4, lat, lon);
  // One billionth of a degree is about a tenth of a millimetre on the ground, so this passes only
  // if the columns are converted in double precision.
  EXPECT_NEAR(table.get_latitude()[1], lat, 1e-9);
  EXPECT_NEAR(table.get_longitude()[1], lon, 1e-9);

  std::vector<float> x, y;
  table.get_x_and_y_from_latlong(x, y);
  // The tolerances follow the float steps: 0.0625 m near 730000 and 0.25 m near 4050000. A result
  // one step off still passes, but a larger error does not.
  EXPECT_NEAR(x[0], 730005.0f, 0.07f);
  EXPECT_NEAR(y[1], 4050005.0f, 0.25f);

  // The same conversion from two text columns.
  std::vector<std::string> lat_texts, long_texts;
  for (std::size_t i = 0; i < 2; ++i)
  {
    lat_texts.push_back(text_of(table.get_latitude()[i]));
    long_texts.push_back(text_of(table.get_longitude()[i]));
  }
  // The names already exist, so this replaces the zeros. The new texts carry 17 digits and thus
  // the exact doubles held by the table.
  table.add_data_column("lat_text", lat_texts);
  table.add_data_column("long_text", long_texts);
  std::vector<float> x_from_columns, y_from_columns;
  table.get_x_and_y_from_latlong_specify_columns("lat_text", "long_text", x_from_columns, y_from_columns);
  ASSERT_EQ(x_from_columns.size(), 2u);
  EXPECT_NEAR(x_from_columns[1], 730045.0f, 1.0f);
  EXPECT_NEAR(y_from_columns[0], 4050045.0f, 1.0f);
  // The columns hold every digit of the coordinates, and nothing is lost on
  // the way: the same positions as from the table's own coordinates.
  EXPECT_EQ(x_from_columns, x);
  // Exact equality of floats is deliberate: both routes start from identical doubles, so even a
  // last-digit difference would mean that one route loses precision on the way.
  EXPECT_EQ(y_from_columns, y);

  // Row and column are worked out once from floats and once from doubles and written side by side.
  // For cell centres the two must agree. The header is compared as it is spelled in the output.
  table.print_row_and_col_to_csv(dir.file("cells.csv"));
  EXPECT_EQ(qeltest::read_file(dir.file("cells.csv")),
            "Easting, Norting, row_float,col_float,row_double,col_double\n"
            "730005,4050045,0,0,0,0\n"
            "730045,4050005,4,4,4,4\n");

  // X has two entries and Y only one, so rows cannot be paired. The call must warn and leave the
  // latitude of 1 given here as it was, rather than convert the rows that do match.
  QelSpatialCSVReader uneven(5, 5, 730000, 4050000, 10, -9999, ramp.get_GeoReferencingStrings(), {1}, {2}, {},
                             {{"X", {"1", "2"}}, {"Y", {"1"}}});
  report.clear();
  uneven.get_latlong_from_x_and_y("X", "Y");
  EXPECT_EQ(report.text(kWarning),
            "Your X and Y columns don't have the same lengths, something has gone wrong.\n"
            "I am not updating the latitude and longitude\n");
  EXPECT_EQ(uneven.get_latitude(), std::vector<double>{1});
}

TEST(QelSpatialCSVReaderNodes, NodeLookupLeavesOutPointsOffTheDataWithAWarning)
{
  ScratchDir dir;
  QelRecordedReport report;
  QelRaster ramp = small_ramp();
  QelFlowInfo flow;
  // Cells with data get node numbers from this step, so it must come before any lookup. The nodata
  // cell gets none, which is why a point inside the grid can still be left out.
  flow.create(ramp);
  QelRasterInfo header = ramp_header();

  double lat[4], lon[4];
  ramp_cell_centre(0, 0, lat[0], lon[0]);
  ramp_cell_centre(2, 3, lat[1], lon[1]);   // the nodata cell
  ramp_cell_centre(2, 7, lat[2], lon[2]);   // east of the grid
  ramp_cell_centre(4, 4, lat[3], lon[3]);
  // The file also has "node" and "id" columns with numbers of their own. The lookup by position
  // must not use them, and they serve later as rivals to "nodeindex".
  std::string csv = "latitude,longitude,node,id\n";
  for (int i = 0; i < 4; ++i)
    csv += text_of(lat[i]) + "," + text_of(lon[i]) + "," + std::to_string(100 + i) + "," + std::to_string(i) + "\n";
  qeltest::write_file(dir.file("heads.csv"), csv);
  QelSpatialCSVReader table(header, dir.file("heads.csv"));

  report.clear();
  // Points without a node are dropped, so the result is shorter than the table: two nodes for four
  // points. Its positions must not be used as row numbers.
  const std::vector<int> nodes = table.get_nodeindices_from_lat_long(flow);
  const int expected_first = flow.retrieve_node_from_row_and_column(0, 0);
  const int expected_last = flow.retrieve_node_from_row_and_column(4, 4);
  EXPECT_EQ(nodes, (std::vector<int>{expected_first, expected_last}));
  // One warning for each point left out, which it counts.
  const std::vector<QelReportMessage> warnings = report.warnings();
  ASSERT_EQ(warnings.size(), 2u) << report.text();
  // Points are numbered from 1 in messages, so indices 1 and 2, the nodata cell and the point east
  // of the grid, appear as points 2 and 3.
  EXPECT_EQ(warnings[0].Text.rfind("Warning: point 2 (latitude ", 0), 0u) << warnings[0].Text;
  EXPECT_EQ(warnings[1].Text.rfind("Warning: point 3 (latitude ", 0), 0u) << warnings[1].Text;
  for (const QelReportMessage& warning : warnings)
  {
    EXPECT_TRUE(qeltest::contains(warning.Text, ") is outside the raster or on a nodata cell; it is skipped.\n"));
    EXPECT_EQ(warning.Count, 1);
  }
  EXPECT_EQ(report.text(), report.text(kWarning));

  // Unlike the returned list above, the column must keep one entry per row, so points without a
  // node are written as -9999 instead of being dropped.
  table.add_nodeindex_vector_to_data_map_using_lat_long(flow);
  EXPECT_EQ(table.get_data_column("nodeindex"),
            (std::vector<std::string>{std::to_string(expected_first), "-9999", "-9999", std::to_string(expected_last)}));

  // "nodeindex" is preferred, then "node", then "id".
  std::vector<int> from_column = table.get_nodeindex_vector();
  // The -9999 entries come through as they are. Because the table also has "node" values from 100
  // and "id" values from 0, the result shows which column was taken. Callers have to filter out
  // the -9999 themselves.
  EXPECT_EQ(from_column, (std::vector<int>{expected_first, -9999, -9999, expected_last}));
  QelSpatialCSVReader without_nodeindex(5, 5, 0, 0, 10, -9999, {}, {0, 0}, {0, 0}, {},
                                        {{"node", {"7", "8"}}, {"id", {"1", "2"}}});
  from_column = without_nodeindex.get_nodeindex_vector();
  EXPECT_EQ(from_column, (std::vector<int>{7, 8}));
  // With no column of an accepted name, the answer is an empty vector and a warning, not the end
  // of the run.
  QelSpatialCSVReader no_node_column(5, 5, 0, 0, 10, -9999, {}, {0}, {0}, {}, {{"z", {"1"}}});
  report.clear();
  from_column = no_node_column.get_nodeindex_vector();
  EXPECT_TRUE(from_column.empty());
  EXPECT_EQ(report.text(kWarning), "I could not find a nodeindex column. Returning and empty map.\n");
}

// Tables whose points a run needs: each fault stops naming the file and what
// is wrong; skipped lines of a table that may keep going are counted.
TEST(QelSpatialCSVReaderNodes, TablesThatARunNeedsStopOrCountTheirSkippedLines)
{
  ScratchDir dir;
  const std::string file = dir.file("t.csv");
  const std::string table = "\nFATAL ERROR: the sample file \"" + file + "\"";
  const struct
  {
    const char* label;
    std::string csv;
    // When true, the first unusable line is fatal. When false, unusable lines are skipped and only
    // a table left with no point at all stops the run, so the same NaN line appears below with
    // both outcomes.
    bool every_line_a_point;
    std::string message;  // empty: the table is accepted
  } cases[] = {
      {"no latitude column", "lat_deg,longitude\n33.1,-98.1\n", false,
       table + " has no latitude column (one named latitude, Latitude, lat or Lat); the header of \"" + file +
           "\" (line 1) holds the columns \"lat_deg\" and \"longitude\"\n"},
      {"no longitude column", "\n\nlatitude,lng\n33.1,-98.1\n", false,
       table + " has no longitude column (one named longitude, Longitude, long or Lon); the header of \"" + file +
           "\" (line 3) holds the columns \"latitude\" and \"lng\"\n"},
      {"an empty file", "", false,
       table + " has no latitude column (one named latitude, Latitude, lat or Lat); \"" + file +
           "\" has no header line\n"},
      {"header only", "latitude,longitude\n", false, table + " holds no point with a usable latitude and longitude\n"},
      {"only NaN coordinates", "latitude,longitude\nNaN,-98.1\n33.1,nan\n", false,
       table + " holds no point with a usable latitude and longitude\n"},
      {"a NaN line where every line counts", "latitude,longitude\n33.1,-98.1\nNaN,-98.1\n", true,
       table + " cannot be read: line 3 of " + file + " has the latitude \"NaN\", which is not a latitude\n"},
      {"a short line where every line counts", "latitude,longitude,id\n33.1,-98.1\n", true,
       table + " cannot be read: line 2 of " + file + " has 2 fields but the header has 3\n"},
      {"a NaN line where lines may be skipped", "latitude,longitude\n33.1,-98.1\nNaN,-98.1\n", false, ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    qeltest::write_file(file, c.csv);
    // Both steps run in the child: reading alone accepts these tables, and it is the demand for
    // points that turns a fault into a fatal error. The name passed in becomes the "sample file"
    // of the message.
    const auto result = qeltest::run_in_child([&] {
      const QelSpatialCSVReader points(file);
      points.require_points("sample", c.every_line_a_point);
    });
    EXPECT_EQ(result.exit_status, c.message.empty() ? 0 : 1);
    if (!c.message.empty())
    {
      EXPECT_TRUE(qeltest::contains(result.standard_output, c.message)) << result.standard_output;
    }
  }

  // One warning per skipped line, then how many points are used.
  qeltest::write_file(file, "latitude,longitude\n33.1,-98.1\nNaN,-98.1\n33.2,x\n33.3,-98.3\n");
  QelRecordedReport report;
  QelSpatialCSVReader(file).require_points("sample", false);
  const std::vector<QelReportMessage> warnings = report.warnings();
  ASSERT_EQ(warnings.size(), 3u) << report.text();
  EXPECT_TRUE(qeltest::contains(warnings[0].Text, "Warning: line 3 of " + file)) << warnings[0].Text;
  EXPECT_TRUE(qeltest::contains(warnings[1].Text, "Warning: line 4 of " + file)) << warnings[1].Text;
  EXPECT_EQ(warnings[2].Text, "Warning: 2 data lines were skipped in " + file + "; 2 points are used.\n");
  EXPECT_EQ(warnings[2].Count, 2);
}

TEST(QelSpatialCSVReaderNodes, ChannelHeadsFileFaultsAreFatalNamingTheFile)
{
  ScratchDir dir;
  QelRaster ramp = small_ramp();
  QelFlowInfo flow;
  {
    // The recorder covers only the building of the flow data and goes out of scope before the
    // child processes start, so it is not active when their standard output is read.
    QelRecordedReport quiet;
    flow.create(ramp);
  }
  QelRasterInfo header = ramp_header();
  double lat = 0, lon = 0, far_lat = 0, far_lon = 0;
  ramp_cell_centre(4, 4, lat, lon);
  // Column 9 has its centre at easting 730095, 45 m past the ramp's east edge at 730050. The file
  // is well formed, so the fault can only be found at the node lookup.
  ramp_cell_centre(2, 9, far_lat, far_lon);  // east of the grid
  const std::string good = text_of(lat) + "," + text_of(lon);
  const std::string file = dir.file("heads.csv");
  const std::string heads = "\nFATAL ERROR: the channel heads file \"" + file + "\"";
  // The cases follow the order in which a heads file can fail: missing columns, an unusable line,
  // no points, and points that miss the data. In the second case a good head stands before the bad
  // one, and the file is refused all the same, so a faulty line is never skipped with a warning
  // here.
  const struct
  {
    const char* label;
    std::string csv;
    std::string message;
  } cases[] = {
      {"x and y only", "x,y\n730045,4050005\n",
       heads + " has no latitude column (one named latitude, Latitude, lat or Lat); the header of \"" + file +
           "\" (line 1) holds the columns \"x\" and \"y\"\n"},
      {"a bad latitude", "latitude,longitude\n" + good + "\nnorth," + text_of(lon) + "\n",
       heads + " cannot be read: line 3 of " + file + " has the latitude \"north\", which is not a latitude\n"},
      {"header only", "latitude,longitude\n", heads + " holds no point with a usable latitude and longitude\n"},
      {"every head off the grid", "latitude,longitude\n" + text_of(far_lat) + "," + text_of(far_lon) + "\n",
       "\nFATAL ERROR: none of the 1 channel heads of the file \"" + file + "\" lies on a data cell of the DEM\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    qeltest::write_file(file, c.csv);
    // The flow data and the header describe the same ramp. The header places the points and the
    // flow data gives the nodes, so the two have to be of one grid.
    const auto result = qeltest::run_in_child([&] { qel_read_channel_heads(header, file, flow); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output, c.message)) << result.standard_output;
  }

  qeltest::write_file(file, "latitude,longitude\n" + good + "\n");
  QelRecordedReport report;
  const std::vector<int> nodes = qel_read_channel_heads(header, file, flow);
  // The one good head is the centre of row 4, column 4, and must come back as the node of that
  // cell without a warning.
  EXPECT_EQ(nodes, std::vector<int>{flow.retrieve_node_from_row_and_column(4, 4)});
  EXPECT_TRUE(report.warnings().empty()) << report.text();
}

TEST(QelSpatialCSVReaderNodes, NodesFromXAndYColumns)
{
  QelRecordedReport report;
  QelRaster ramp = small_ramp();
  QelFlowInfo flow;
  flow.create(ramp);
  // No georeferencing is given, since this lookup works on the X and Y text directly and needs no
  // zone. The second point, at easting 730200, lies 150 m past the east edge.
  QelSpatialCSVReader table(5, 5, 730000, 4050000, 10, -9999, {}, {0, 0, 0}, {0, 0, 0}, {},
                            {{"X", {"730005", "730200", "730045"}}, {"Y", {"4050045", "4050045", "4050005"}}});
  std::vector<float> x, y;
  std::vector<int> nodes;
  report.clear();
  // Finds the nodes from the X and Y columns. The coordinate vectors keep all three points while
  // the node vector drops the one off the grid, so after a miss the vectors no longer line up.
  table.get_nodeindices_from_x_and_y_coords(flow, x, y, nodes);
  EXPECT_EQ(x.size(), 3u);
  EXPECT_EQ(nodes, (std::vector<int>{flow.retrieve_node_from_row_and_column(0, 0),
                                     flow.retrieve_node_from_row_and_column(4, 4)}));
  // The point off the grid is named by its coordinates.
  ASSERT_EQ(report.warnings().size(), 1u) << report.text();
  EXPECT_EQ(report.warnings()[0].Text,
            "Warning: point 2 (X 730200, Y 4050045) is outside the raster or on a nodata cell; it is skipped.\n");
  EXPECT_EQ(report.warnings()[0].Count, 1);
}

TEST(QelSpatialCSVReaderNodes, BurningRasterValues)
{
  QelRaster ramp = small_ramp();
  QelRasterInfo header = ramp_header();
  double lat[2], lon[2];
  ramp_cell_centre(1, 2, lat[0], lon[0]);
  ramp_cell_centre(2, 9, lat[1], lon[1]);  // off the grid
  // The table has coordinates but no columns. Burning finds a cell from the latitude and
  // longitude, which takes the zone from the georeferencing passed here.
  QelSpatialCSVReader table(5, 5, 730000, 4050000, 10, -9999, header.get_GeoReferencingStrings(), {lat[0], lat[1]},
                            {lon[0], lon[1]}, {}, {});
  {
    QelRecordedReport report;
    table.burn_raster_data_to_csv(ramp, "elevation");
    // The cell value is 10 + 2 + 0.1 = 12.1. The nearest float is 12.10000038, which nine
    // significant digits show as 12.1000004. The point off the grid gets -9999, so the column
    // stays in step with the points.
    EXPECT_EQ(table.get_data_column("elevation"), (std::vector<std::string>{"12.1000004", "-9999"}));

    QelIndexRaster counts(ramp, 7);
    // Burning under a name already in use replaces that column, as the map size of 1 below
    // confirms. Integer values are written without decimals.
    table.burn_raster_data_to_csv(counts, "elevation");
    EXPECT_EQ(table.get_data_column("elevation"), (std::vector<std::string>{"7", "-9999"}));
    EXPECT_EQ(table.get_data_map().size(), 1u);
    EXPECT_TRUE(report.messages().empty()) << report.text();
  }

  QelSpatialCSVReader no_points;
  // Without coordinates there is no way to find cells, and this ends the process. It runs in a
  // child and outside the recorder's scope, so the message can be read from standard output.
  const auto result = qeltest::run_in_child([&] { no_points.burn_raster_data_to_csv(ramp, "elevation"); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "You must have lat-long data for burning to work. \n");
}

TEST(QelSpatialCSVReaderNodes, DataInRasterForSnapping)
{
  QelRasterInfo header = ramp_header();
  double lat[2], lon[2];
  ramp_cell_centre(1, 2, lat[0], lon[0]);
  // Row -3 puts the centre at northing 4050075, 25 m above the top edge at 4050050, so this point
  // must be left out of the results.
  ramp_cell_centre(-3, 2, lat[1], lon[1]);  // north of the grid
  QelSpatialCSVReader table(5, 5, 730000, 4050000, 10, -9999, header.get_GeoReferencingStrings(), {lat[0], lat[1]},
                            {lon[0], lon[1]}, {}, {{"name", {"in", "out"}}});
  std::vector<float> x, y;
  std::vector<std::string> names;
  {
    QelRecordedReport report;
    // One notice is expected for the point that is kept. The one outside is dropped without a
    // message, unlike in the node lookups, which warn.
    table.get_data_in_raster_for_snapping("name", x, y, names);
    ASSERT_EQ(report.messages().size(), 1u) << report.text();
    const std::string pushed = report.text(kNotice);
    EXPECT_EQ(pushed.rfind("I am pushing E: 730025 N: ", 0), 0u) << pushed;
    EXPECT_TRUE(qeltest::contains(pushed, " and data: in\n")) << pushed;
  }
  EXPECT_EQ(names, std::vector<std::string>{"in"});
  ASSERT_EQ(x.size(), 1u);
  // Both expected positions are whole numbers that a float holds exactly, and the float steps of
  // 0.0625 m and 0.25 m are wider than the tolerance. The test therefore asks for exactly these
  // two floats.
  EXPECT_NEAR(x[0], 730025.0, 0.01);
  EXPECT_NEAR(y[0], 4050035.0, 0.01);

  // An absent column is fatal here, whereas the numeric conversions only warn about it and return
  // nothing.
  const auto result = qeltest::run_in_child([&] { table.get_data_in_raster_for_snapping("missing", x, y, names); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "I am afraid you tried to access data in the csv file that isn't there.\nThe missing column name is: "
            "missing\n");
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

TEST(QelSpatialCSVReaderFiles, CsvPutsCoordinatesFirstAndColumnsInNameOrder)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("in.csv"),
                      "id,x,y,latitude,longitude\n"
                      "1,730005,4050045,52.123456789,10.1\n"
                      "2,730015,4050045,-33.5,190\n");
  QelRecordedReport report;
  const QelSpatialCSVReader table(dir.file("in.csv"));
  // The name has no ".csv", so the extension is added and the file is read back as "out.csv".
  // Numbers are written with nine significant digits, turning 52.123456789 into 52.1234568, and
  // the longitude 190 is written as 190 - 360 = -170. Columns follow in the order of their names,
  // not in that of the input.
  table.print_data_to_csv(dir.file("out"));
  EXPECT_EQ(qeltest::read_file(dir.file("out.csv")),
            "latitude,longitude,id,x,y\n"
            "52.1234568,10.1,1,730005,4050045\n"
            "-33.5,-170,2,730015,4050045\n");
  // The stored longitude is not changed by writing.
  EXPECT_EQ(table.get_longitude()[1], 190.0);

  // A name holding ".csv" anywhere is used as given.
  table.print_data_to_csv(dir.file("out.csv.bak"));
  // The test is for ".csv" somewhere in the name and not at its end, so "out.csv.bak" gets no
  // second extension.
  EXPECT_TRUE(qeltest::file_exists(dir.file("out.csv.bak")));
  EXPECT_FALSE(qeltest::file_exists(dir.file("out.csv.bak.csv")));
}

TEST(QelSpatialCSVReaderFiles, CsvKeepsColumnsOfATableWithoutCoordinatesAndQuotesWhereNeeded)
{
  ScratchDir dir;
  QelSpatialCSVReader table(5, 5, 0, 0, 10, -9999, {}, {}, {}, {},
                            {{"X", {"1", "2"}}, {"note", {"a, b", "say \"hi\""}}});
  // The row count has to come from the columns, as there are no points. The two coordinate cells
  // are left empty so that the rows still fit the header. A field with a comma is put in quotes,
  // and a quote inside a field is doubled.
  table.print_data_to_csv(dir.file("xy.csv"));
  EXPECT_EQ(qeltest::read_file(dir.file("xy.csv")),
            "latitude,longitude,X,note\n"
            ",,1,\"a, b\"\n"
            ",,2,\"say \"\"hi\"\"\"\n");
}

TEST(QelSpatialCSVReaderFiles, GeoJSONOfOnePointHasSevenLines)
{
  ScratchDir dir;
  // The longitude 190 must appear as -170 both in the properties and in the geometry. The id is
  // stored as text but looks like a number, so it is written without quotes.
  QelSpatialCSVReader table(5, 5, 0, 0, 10, -9999, {}, {52.123456789}, {190}, {}, {{"id", {"3"}}});
  table.print_data_to_geojson(dir.file("one.geojson"));
  EXPECT_EQ(qeltest::read_file(dir.file("one.geojson")),
            "{\n"
            "\"type\": \"FeatureCollection\",\n"
            "\"crs\": { \"type\": \"name\", \"properties\": { \"name\": \"urn:ogc:def:crs:OGC:1.3:CRS84\" } },\n"
            "\"features\": [\n"
            "{ \"type\": \"Feature\", \"properties\": { \"latitude\": 52.1234568, \"longitude\": -170, \"id\": 3 }, "
            "\"geometry\": { \"type\": \"Point\", \"coordinates\": [ -170,52.1234568 ] } }\n"
            "]\n"
            "}\n");
}

TEST(QelSpatialCSVReaderFiles, GeoJSONFromAWrittenTablePassesAStrictParserWithLongitudeFirst)
{
  ScratchDir dir;
  // A table as the programs write them, with a text column, an empty cell and
  // a value that is not finite.
  qeltest::write_file(dir.file("sources.csv"),
                      "id,x,y,latitude,longitude,name,elevation\n"
                      "1,730005,4050045,33.25,-98.125,Lost Creek,101.5\n"
                      "2,730015,4050045,33.5,-98.5,\"quoted, \"\"name\"\"\",nan\n"
                      "3,730025,4050045,33.75,-98.75,,inf\n");
  QelRecordedReport report;
  const QelSpatialCSVReader table(dir.file("sources.csv"));
  const std::string geojson = dir.file("sources.geojson");
  table.print_data_to_geojson(geojson);
  EXPECT_TRUE(is_valid_json(geojson));
  // The script sits between single quotes for the shell, so it must use only double quotes inside.
  // It checks that the geometry has longitude first while the properties list latitude first,
  // which works because Python keeps the order of keys.
  const auto check = qeltest::run_command(
      "python3 -c 'import json,sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "assert d[\"type\"] == \"FeatureCollection\"\n"
      "assert d[\"crs\"][\"properties\"][\"name\"] == \"urn:ogc:def:crs:OGC:1.3:CRS84\"\n"
      "for f in d[\"features\"]:\n"
      "  p = f[\"properties\"]; c = f[\"geometry\"][\"coordinates\"]\n"
      "  assert c == [p[\"longitude\"], p[\"latitude\"]], c\n"
      "  assert list(p)[:2] == [\"latitude\", \"longitude\"]\n"
      "print(len(d[\"features\"]), d[\"features\"][1][\"properties\"][\"name\"], "
      "d[\"features\"][1][\"properties\"][\"elevation\"], d[\"features\"][2][\"properties\"][\"name\"])' '" +
      geojson + "'");
  EXPECT_EQ(check.exit_status, 0) << check.standard_error;
  // None is how Python prints a JSON null, expected here for the "nan" elevation and for the empty
  // name. This output matters on its own, because Python's json module would also accept a bare
  // NaN as a number.
  EXPECT_EQ(check.standard_output, "3 quoted, \"name\" None None\n");
}

// A table as a program writes it (coordinates with nine significant digits)
// read back and written again, as GeoJSON or as CSV, keeps every digit of its
// coordinates: near longitude 98 degrees the seventh decimal is about a
// centimetre, while a float holds only the fifth (up to a metre there).
TEST(QelSpatialCSVReaderFiles, CopiesOfAWrittenTableKeepEveryDigitOfItsCoordinates)
{
  ScratchDir dir;
  std::string csv = "latitude,longitude,id\n";
  std::vector<std::pair<std::string, std::string>> written;
  // Over 200 steps latitude runs from 33.2 to about 33.45 and longitude from -98.1 to about
  // -98.30. Both keep two digits before the point, so nine significant digits always reach the
  // seventh decimal.
  for (int i = 0; i < 200; ++i)
  {
    const std::string latitude = qel_format_general(33.2 + 0.0012345678 * i, 9);
    const std::string longitude = qel_format_general(-98.1 - 0.0009876543 * i, 9);
    written.emplace_back(latitude, longitude);
    csv += latitude + "," + longitude + "," + std::to_string(i) + "\n";
  }
  qeltest::write_file(dir.file("points.csv"), csv);
  QelRecordedReport report;
  const QelSpatialCSVReader table(dir.file("points.csv"));
  ASSERT_EQ(table.get_longitude().size(), written.size());

  table.print_data_to_csv(dir.file("copy.csv"));
  // The whole file is compared byte for byte. That works only because the input already has the
  // output's form: latitude, longitude, then the remaining column, with nine digits.
  EXPECT_EQ(qeltest::read_file(dir.file("copy.csv")), csv);

  table.print_data_to_geojson(dir.file("copy.geojson"));
  const std::vector<std::string> features = lines_of(qeltest::read_file(dir.file("copy.geojson")));
  // A feature takes one line. Four lines stand before the features and two after them, which gives
  // the 6 here and the offset of 4 in the loop.
  ASSERT_EQ(features.size(), written.size() + 6);
  for (std::size_t i = 0; i < written.size(); ++i)
  {
    const std::string& feature = features[4 + i];
    const std::string& latitude = written[i].first;
    const std::string& longitude = written[i].second;
    // The written text is searched for, not a parsed number, so a digit lost or added on the way
    // would be noticed even where the values are nearly equal.
    EXPECT_TRUE(qeltest::contains(feature, "\"latitude\": " + latitude + ", \"longitude\": " + longitude + ","))
        << feature;
    EXPECT_TRUE(qeltest::contains(feature, "\"coordinates\": [ " + longitude + "," + latitude + " ]")) << feature;
  }
}

TEST(QelSpatialCSVReaderFiles, GeoJSONNeedsCoordinates)
{
  ScratchDir dir;
  QelSpatialCSVReader table(5, 5, 0, 0, 10, -9999, {}, {}, {}, {}, {{"x", {"1"}}});
  QelRecordedReport report;
  // Neither writer can place a feature without coordinates. Both warn and return instead of ending
  // the process, and they must not leave an empty file behind, as checked below.
  EXPECT_EQ(table.print_data_to_geojson(dir.file("none.geojson")), "");
  EXPECT_EQ(table.print_data_to_geojson_linestring(dir.file("none_lines.geojson")), "");
  const std::string refusal =
      "QelSpatialCSVReader::print_data_to_geojson error.\nThis dataset does not have lat-long information so I "
      "cannot print a geojson\n";
  // The line writer refuses with the same text as the point writer, so the two calls together give
  // it twice.
  EXPECT_EQ(report.text(kWarning), refusal + refusal);
  EXPECT_EQ(report.text(), report.text(kWarning));
  EXPECT_FALSE(qeltest::file_exists(dir.file("none.geojson")));
  EXPECT_FALSE(qeltest::file_exists(dir.file("none_lines.geojson")));
}

TEST(QelSpatialCSVReaderFiles, GeoJSONLinesJoinConsecutivePoints)
{
  ScratchDir dir;
  // The longitudes cross 180 degrees between the first and second point, which is where shifting
  // points one by one would draw a line right round the globe.
  QelSpatialCSVReader table(5, 5, 0, 0, 10, -9999, {}, {1, 2, 3}, {179.5, 181, 182}, {}, {{"id", {"a", "b", "c"}}});
  table.print_data_to_geojson_linestring(dir.file("lines.geojson"));
  const std::string text = qeltest::read_file(dir.file("lines.geojson"));
  EXPECT_TRUE(is_valid_json(dir.file("lines.geojson")));
  const std::vector<std::string> lines = lines_of(text);
  // Three points make two lines, one for each neighbouring pair: 4 opening lines, 2 features and 2
  // closing lines.
  ASSERT_EQ(lines.size(), 8u);
  // The first pair starts at 179.5, which is in range, so nothing is shifted and the far end stays
  // at 181. In the second pair the first point is at 181, so both ends move by -360, to -179 and
  // -178.
  EXPECT_NE(lines[4].find("\"coordinates\": [ [179.5,1], [181,2] ] } },"), std::string::npos);
  // The second pair shifts by the first point's longitude: both ends together.
  EXPECT_NE(lines[5].find("\"coordinates\": [ [-179,2], [-178,3] ] } }"), std::string::npos);
}

TEST(QelSpatialCSVReaderFiles, UTMCoordinateTable)
{
  ScratchDir dir;
  const QelSpatialCSVReader table;
  // The coordinates come entirely from the arguments, so an empty table will do. Points are
  // numbered from 1, and the half metre is kept since 730005.5 is exact as a float.
  table.print_UTM_coords_to_csv({730005.5f, 2.0f}, {4123456.0f, 3.0f}, dir.file("utm.csv"));
  EXPECT_EQ(qeltest::read_file(dir.file("utm.csv")), "PointNo,x,y\n1,730005.5,4123456\n2,2,3\n");
}

TEST(QelSpatialCSVReaderFiles, LargeTableReadsAndWritesEveryRow)
{
  ScratchDir dir;
  const int n_rows = 100000;
  std::string csv = "latitude,longitude,id\n";
  // The longest row, such as "33.999,-98.996,99999" with its line end, takes 21 characters, so 32
  // per row is ample and the text does not have to be moved while it grows.
  csv.reserve(static_cast<std::size_t>(n_rows) * 32);
  for (int i = 0; i < n_rows; ++i)
    csv += "33." + std::to_string(i % 1000) + ",-98." + std::to_string(i % 997) + "," + std::to_string(i) + "\n";
  qeltest::write_file(dir.file("big.csv"), csv);
  QelRecordedReport report;
  const QelSpatialCSVReader table(dir.file("big.csv"));
  EXPECT_EQ(table.get_latitude().size(), static_cast<std::size_t>(n_rows));
  table.print_data_to_geojson(dir.file("big.geojson"));
  table.print_data_to_csv(dir.file("big_out.csv"));
  EXPECT_TRUE(is_valid_json(dir.file("big.geojson")));
  // The extra line is the header. With the exact count, a row lost or split on the way through
  // reading and writing would show.
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("big_out.csv"))).size(), static_cast<std::size_t>(n_rows + 1));
}

// ---------------------------------------------------------------------------
// Columns
// ---------------------------------------------------------------------------

TEST(QelSpatialCSVReaderColumns, ArithmeticWritesSixDecimals)
{
  // Columns are stored as text, so arithmetic reads the numbers, computes and writes them back
  // with six decimals, whatever form they had before: "100" plus 0.5 becomes "100.500000".
  QelSpatialCSVReader table(5, 5, 0, 0, 10, -9999, {}, {0, 0}, {0, 0}, {}, {{"a", {"100", "-1"}}, {"b", {"1.1", "3"}}});
  {
    QelRecordedReport report;
    table.data_column_add_float("a", 0.5f);
    table.data_column_multiply_float("b", 2.0f);
    EXPECT_EQ(table.get_data_column("a"), (std::vector<std::string>{"100.500000", "-0.500000"}));
    EXPECT_EQ(table.get_data_column("b"), (std::vector<std::string>{"2.200000", "6.000000"}));
    // With a vector the values are added row by row: 100.5 + 1 and -0.5 + 2. The result builds on
    // the column as the earlier addition left it.
    table.data_column_add_float("a", std::vector<float>{1.0f, 2.0f});
    EXPECT_EQ(table.get_data_column("a"), (std::vector<std::string>{"101.500000", "1.500000"}));
    table.data_column_replace("a", {7.0f, 8.25f});
    EXPECT_EQ(table.get_data_column("a"), (std::vector<std::string>{"7.000000", "8.250000"}));

    EXPECT_TRUE(report.messages().empty()) << report.text();
    // A replacement of the wrong length is refused before anything is written, so the first value
    // is still "7.000000" afterwards. The caller gets a warning and not an exit.
    table.data_column_replace("a", {1.0f});
    EXPECT_EQ(report.text(kWarning),
              "You are trying to replace a data column using a column that is a different size. \nI'm afraid I "
              "can't do that.\nAborting replace.\n");
    EXPECT_EQ(table.get_data_column("a")[0], "7.000000");
    EXPECT_EQ(report.text(), report.text(kWarning));
  }

  // In contrast to replacing, adding a vector of the wrong length ends the process, hence the
  // child. The type is spelled out because a bare {1.0f} would also fit the version that takes a
  // single number.
  const auto result = qeltest::run_in_child([&] { table.data_column_add_float("a", std::vector<float>{1.0f}); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "Can't add vectors of different size to csv object\n");
}

TEST(QelSpatialCSVReaderColumns, CategoriesSelectionFragmentsAndPlaceholders)
{
  QelSpatialCSVReader table(5, 5, 0, 0, 10, -9999, {}, {10, 20, 30}, {1, 2, 3}, {},
                            {{"elev_m", {"5", "15", "25"}}, {"elevation", {"a", "b", "a"}}});
  // The limits split the values into numbered classes: 5 is below 10 and gets 0, 15 lies between
  // the limits and gets 1, and 25 is above 20 and gets 2. Two limits therefore give three classes.
  table.data_column_add_categorised("elev_m", "class", {10, 20});
  EXPECT_EQ(table.get_data_column("class"), (std::vector<std::string>{"0", "1", "2"}));

  QelRecordedReport report;
  // Both "elev_m" and "elevation" contain the fragment. The later one in name order is returned,
  // since the underscore sorts before "a", and the warning tells the caller that the choice was
  // not unique.
  std::string found = table.find_string_in_column_name("elev");
  EXPECT_EQ(found, "elevation");
  EXPECT_EQ(report.text(kWarning), "I found more than one column names with that string fragment!\n");
  report.clear();
  found = table.find_string_in_column_name("none");
  // Failure is signalled by the text "NULL" and not by an empty name, so callers have to compare
  // with that word before using the result as a column name.
  EXPECT_EQ(found, "NULL");
  EXPECT_EQ(report.text(kWarning),
            "I didn't find the string fragment. Returning a null column name.\nCheck if the fragment has a matching "
            "case.\n");

  // Rows whose "elevation" text is "a", the first and third, are copied with their coordinates and
  // other columns. The grid goes along too, as the row count of 5 shows.
  const QelSpatialCSVReader selected = table.select_data_to_new_csv_object("elevation", {"a"});
  EXPECT_EQ(selected.get_latitude(), (std::vector<double>{10, 30}));
  EXPECT_EQ(selected.get_data_column("elev_m"), (std::vector<std::string>{"5", "25"}));
  EXPECT_EQ(selected.get_NRows(), 5);
  const QelSpatialCSVReader nothing = table.select_data_to_new_csv_object("elevation", {"z"});
  EXPECT_TRUE(nothing.get_latitude().empty());
  // When nothing matches, the new table has no points but still has its three columns, including
  // the "class" column added above, so looking up a column name in it still works.
  EXPECT_EQ(nothing.get_data_map().size(), 3u);

  QelSpatialCSVReader xy(5, 5, 0, 0, 10, -9999, {}, {}, {}, {}, {{"X", {"1", "2", "3", "4", "5"}}});
  // The number of zeros is taken from the length of the existing column, five here, so that the
  // coordinates run in step with it.
  xy.add_placeholder_latitude_and_longitude();
  EXPECT_EQ(xy.get_latitude(), std::vector<double>(5, 0.0));
  EXPECT_EQ(xy.get_longitude(), std::vector<double>(5, 0.0));
  // Appending to a column that does not exist creates it with this one value.
  xy.append_to_col("new", "v");
  EXPECT_EQ(xy.get_data_column("new"), std::vector<std::string>{"v"});
}

// ---------------------------------------------------------------------------
// Channel points
// ---------------------------------------------------------------------------

TEST(QelSpatialCSVReaderChannel, CentringAndGapFilling)
{
  ScratchDir dir;
  QelRaster ramp = small_ramp();
  const auto georeferencing = ramp.get_GeoReferencingStrings();
  // Builds three channel points from a list of eastings. The northings differ by a metre or so but
  // all fall in row 2, which covers 4050020 to 4050030, and "fd" falls by 10 from point to point,
  // down to 0 at the last.
  auto channel = [&](const std::vector<std::string>& x) {
    return QelSpatialCSVReader(5, 5, 730000, 4050000, 10, -9999, georeferencing, {0, 0, 0}, {0, 0, 0}, {},
                               {{"X", x}, {"Y", {"4050026", "4050024", "4050025"}}, {"fd", {"20", "10", "0"}}});
  };

  // Three points in adjacent cells of row 2, a little off their centres.
  QelSpatialCSVReader adjacent = channel({"730003", "730016", "730025"});
  {
    QelRecordedReport report;
    // Moves each point to the centre of the cell it falls in: 730003 goes to 730005 and 730016 to
    // 730015. The latitude and longitude, zero until now, are worked out anew from the moved
    // positions, as the checks on the second point show.
    adjacent.centre_XY_by_row_col(ramp, "X", "Y");
    EXPECT_TRUE(report.warnings().empty()) << report.text();
  }
  EXPECT_EQ(adjacent.get_data_column("X"), (std::vector<std::string>{"730005", "730015", "730025"}));
  EXPECT_EQ(adjacent.get_data_column("Y"), (std::vector<std::string>{"4050025", "4050025", "4050025"}));
  double lat = 0, lon = 0;
  ramp_cell_centre(2, 1, lat, lon);
  EXPECT_NEAR(adjacent.get_latitude()[1], lat, 1e-6);
  EXPECT_NEAR(adjacent.get_longitude()[1], lon, 1e-6);

  const std::string work = dir.path();
  auto run_gap_filling = [&](QelSpatialCSVReader& table) {
    // Gap filling writes "bad_channel_points.csv" into the working directory, so the child first
    // moves to the scratch directory. Doing this in a child leaves the test program's own
    // directory unchanged. Changes to the table are lost with the child, which is why it writes
    // "filled.csv" for the parent to read.
    return qeltest::run_in_child([&] {
      if (chdir(work.c_str()) != 0)
        std::exit(3);
      table.interpolate_across_gap(ramp, "X", "Y", "fd");
      table.print_data_to_csv("filled.csv");
    });
  };
  const auto no_gap = run_gap_filling(adjacent);
  EXPECT_NE(no_gap.standard_output.find("There were 0 gaps, captain. I have filled them."), std::string::npos);
  // The file of gap points is written even when there are none, with its header alone.
  EXPECT_EQ(qeltest::read_file(dir.file("bad_channel_points.csv")), "PointNo,x,y\n");

  // The third point two cells further east leaves a gap after the second.
  QelSpatialCSVReader gap = channel({"730005", "730015", "730045"});
  {
    QelRecordedReport quiet;
    gap.centre_XY_by_row_col(ramp, "X", "Y");
  }
  const auto filled = run_gap_filling(gap);
  EXPECT_EQ(filled.exit_status, 0);
  EXPECT_NE(filled.standard_output.find("There were 1 gaps, captain. I have filled them."), std::string::npos);
  // The point recorded is the last one before the gap, here the second, in column 1. The next
  // point is in column 4.
  EXPECT_EQ(qeltest::read_file(dir.file("bad_channel_points.csv")), "PointNo,x,y\n1,730015,4050025\n");
  const std::vector<std::string> rows = lines_of(qeltest::read_file(dir.file("filled.csv")));
  // One header, the three points given and one new point make five lines.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "latitude,longitude,X,Y,fd");
  // The new point lies halfway across the gap and is added after the others: easting (730015 +
  // 730045) / 2 = 730030 and flow distance (10 + 0) / 2 = 5. Since it stands last, rows are no
  // longer in order of flow distance after filling.
  EXPECT_NE(rows[4].find(",730030.000000,4050025.000000,5.000000"), std::string::npos) << rows[4];
}

TEST(QelSpatialCSVReaderChannel, GapsThatAreHeadsOrTinyStepsAreCountedButNotFilled)
{
  ScratchDir dir;
  QelRaster ramp = small_ramp();
  // The first step jumps from row 0, column 0 to row 4, column 4 with "fd" falling by 300 - 50 =
  // 250, which is taken as the start of another channel. The second step has no change in position
  // or in "fd", and so falls under the rule for tiny differences.
  QelSpatialCSVReader table(5, 5, 730000, 4050000, 10, -9999, ramp.get_GeoReferencingStrings(), {0, 0, 0}, {0, 0, 0},
                            {},
                            {{"X", {"730005", "730045", "730045"}},
                             {"Y", {"4050045", "4050005", "4050005"}},
                             {"fd", {"300", "50", "50"}}});
  const std::string work = dir.path();
  const auto result = qeltest::run_in_child([&] {
    if (chdir(work.c_str()) != 0)
      std::exit(3);
    table.interpolate_across_gap(ramp, "X", "Y", "fd");
  });
  EXPECT_NE(result.standard_output.find("I think we are at the head of a channel, let's ignore this point."),
            std::string::npos);
  EXPECT_NE(result.standard_output.find("The flowdistance difference is really small. I am ignoring this gap."),
            std::string::npos);
  // The count includes both gaps although neither is filled, so the number in this message is not
  // the number of points added.
  EXPECT_NE(result.standard_output.find("There were 2 gaps, captain."), std::string::npos);
  EXPECT_NE(result.standard_output.find("Flow distance jump is: 250\n"), std::string::npos);
  EXPECT_EQ(qeltest::read_file(dir.file("bad_channel_points.csv")), "PointNo,x,y\n");
}

TEST(QelSpatialCSVReaderChannel, EnforceSlopeRaisesElevationsDownstreamFirst)
{
  struct Case
  {
      std::vector<std::string> flow_distance;
      std::vector<std::string> elevation;
      std::vector<std::string> expected;
  };
  // Rows are treated from the last upwards. With a slope of 0.001 and steps of 10, elevations of 5
  // become 5.01, 5.02 and 5.03 going upstream. The 9 in the second case is already above its
  // minimum of 5.03 and is left alone. In the third case "fd" jumps from 0 to 500 between rows,
  // which starts a new channel, so the row at 0 keeps its elevation of 1.
  const std::vector<Case> cases = {
      {{"30", "20", "10", "0"}, {"5", "5", "5", "5"}, {"5.030000", "5.020000", "5.010000", "5.000000"}},
      {{"30", "20", "10", "0"}, {"9", "5", "5", "5"}, {"9.000000", "5.020000", "5.010000", "5.000000"}},
      {{"10", "0", "500", "490"}, {"1", "1", "1", "1"}, {"1.010000", "1.000000", "1.010000", "1.000000"}},
  };
  for (const Case& c : cases)
  {
    QelSpatialCSVReader table(5, 5, 0, 0, 10, -9999, {}, {0, 0, 0, 0}, {0, 0, 0, 0}, {},
                              {{"fd", c.flow_distance}, {"z", c.elevation}});
    QelRecordedReport report;
    // The elevation column is changed in place and comes back with six decimals, even where a
    // value was not raised.
    table.enforce_slope("fd", "z", 0.001f);
    EXPECT_EQ(table.get_data_column("z"), c.expected);
    EXPECT_EQ(report.text(), "I am going to enforce a minimum slope.\n");
  }
}

TEST(QelSpatialCSVReaderChannel, NodeIndexMapKeepsTheLaterValue)
{
  QelSpatialCSVReader table(5, 5, 0, 0, 10, -9999, {}, {0, 0, 0}, {0, 0, 0}, {},
                            {{"node", {"7", "8", "7"}}, {"value", {"1", "2", "3"}}});
  QelRecordedReport report;
  std::map<int, float> values = table.get_nodeindex_map_float("value");
  // Node 7 occurs twice, with the values 1 and 3. The map holds one value per node and the later
  // row wins, without a warning.
  EXPECT_EQ(values, (std::map<int, float>{{7, 3.0f}, {8, 2.0f}}));
  EXPECT_TRUE(report.warnings().empty()) << report.text();
  // A missing data column gives an empty map and a warning here, so the caller has to tell this
  // from a table with no rows.
  values = table.get_nodeindex_map_float("missing");
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(report.text(kWarning), "I can't find your data column\n");
}

TEST(QelSpatialCSVReaderChannel, NodeIndexMapTakesTheNodeColumnOfTheNodeLookups)
{
  // "nodeindex" before "node" before "id", as get_nodeindex_vector takes
  // them; "id" is said once the data column is found.
  struct Case
  {
    std::map<std::string, std::vector<std::string>> columns;
    std::map<int, float> expected;
    std::string said_after_the_data_column;
  };
  // The candidate columns hold different numbers, 4, 5 and 6, so the key of the resulting map
  // tells which one was used. In the last case the data column exists but no node column does,
  // which gives an empty map and a warning.
  const Case cases[] = {
      {{{"nodeindex", {"4"}}, {"node", {"5"}}, {"id", {"6"}}, {"value", {"1"}}}, {{4, 1.0f}}, ""},
      {{{"node", {"5"}}, {"id", {"6"}}, {"value", {"1"}}}, {{5, 1.0f}}, ""},
      {{{"id", {"6"}}, {"value", {"1"}}}, {{6, 1.0f}}, "I found the code 'id'\n"},
      {{{"value", {"1"}}}, {}, "I could not find a nodeindex column. Returning and empty map.\n"},
  };
  for (const Case& c : cases)
  {
    QelSpatialCSVReader table(5, 5, 0, 0, 10, -9999, {}, {0}, {0}, {}, c.columns);
    QelRecordedReport report;
    EXPECT_EQ(table.get_nodeindex_map_float("value"), c.expected) << c.columns.size() << " columns";
    const std::string text = report.text();
    const std::string found = "I found your data column.\n";
    ASSERT_NE(text.find(found), std::string::npos) << text;
    // Only the text after the message about the data column counts, since the order of the two
    // messages is part of what is tested.
    const std::string after = text.substr(text.find(found) + found.size());
    // Where nothing is expected this compares two empty pieces and always passes. The count below
    // is what shows that the 'id' message is absent in those cases.
    EXPECT_EQ(after.substr(0, c.said_after_the_data_column.size()), c.said_after_the_data_column) << text;
    const bool takes_id = c.said_after_the_data_column == "I found the code 'id'\n";
    EXPECT_EQ(report.count(kNotice, "I found the code 'id'\n"), takes_id ? 1u : 0u) << text;
  }
}

TEST(QelSpatialCSVReaderCells, SouthernZoneRoundTripsAndReachesTheZoneBoundary)
{
  // Zone 33 south. The transverse Mercator is symmetric about the equator: a
  // southern point lies at the latitude of its northern mirror (same easting,
  // northing 10 000 000 m less its own) with the sign turned. The second
  // point sits on the zone's eastern boundary, 18 degrees east.
  const QelCoordinateConverterLLandUTM converter;
  double boundary_northing = 0, boundary_easting = 0;
  // Longitude 18 is where zone 33 ends and zone 34 begins, so the zone is forced. The northing is
  // returned before the easting.
  converter.LLtoUTM_ForceZone(22, 30.0, 18.0, boundary_northing, boundary_easting, 33);
  // Easting and northing are rounded to whole metres so that they can be written as plain text.
  // The point therefore lies up to half a metre from 18 degrees, which the tolerance of 1e-4
  // degrees further down allows for.
  const double eastings[2] = {400000.0, std::round(boundary_easting)};
  const double southern_northings[2] = {6600000.0, 10000000.0 - std::round(boundary_northing)};

  // The DEM is needed only for its zone and hemisphere. The boundary point lies far outside its 2
  // x 2 cells, and the conversion must work for it all the same.
  QelRaster dem = qeltest::raster_of(2, 2, {1, 1, 1, 1}, -9999, 400000, 6600000, 10);
  dem.impose_georeferencing_UTM(33, "S");
  ScratchDir dir;
  qeltest::write_file(dir.file("xy.csv"), "X,Y\n" + text_of(eastings[0]) + "," + text_of(southern_northings[0]) +
                                               "\n" + text_of(eastings[1]) + "," + text_of(southern_northings[1]) +
                                               "\n");
  QelRecordedReport report;
  QelSpatialCSVReader table(dem, dir.file("xy.csv"));
  // Drops what reading the file reported, so that the notice about the zone can be compared in
  // full.
  report.clear();
  table.get_latlong_from_x_and_y("X", "Y");
  EXPECT_EQ(report.text(kNotice),
            "Getting lat and long from UTM Easting and Northing. \nZone: 33 and is north?  no, it is south.\n");
  ASSERT_EQ(table.get_latitude().size(), 2u);
  for (int i = 0; i < 2; ++i)
  {
    double mirror_latitude = 0, mirror_longitude = 0;
    // The expected value is worked out with the northern flag and the mirrored northing. It does
    // not use the southern branch of the converter, so an error there cannot hide by appearing on
    // both sides of the comparison.
    converter.UTMtoLL(22, 10000000.0 - southern_northings[i], eastings[i], 33, true, mirror_latitude,
                      mirror_longitude);
    EXPECT_NEAR(table.get_latitude()[i], -mirror_latitude, 1e-9) << i;
    EXPECT_NEAR(table.get_longitude()[i], mirror_longitude, 1e-9) << i;
  }
  // These checks do not depend on the mirror calculation. They pin the sign and the rough size, so
  // a result on the wrong side of the equator fails here.
  EXPECT_LT(table.get_latitude()[0], -30.0);
  EXPECT_NEAR(table.get_latitude()[1], -30.0, 1e-4);
  EXPECT_NEAR(table.get_longitude()[1], 18.0, 1e-4);

  // And back, in the table's own zone and hemisphere.
  std::vector<float> x, y;
  // The second point must come back in zone 33. Were the zone chosen from its longitude, a value
  // at or just past 18 degrees would be placed in zone 34 with a quite different easting.
  table.get_x_and_y_from_latlong(x, y);
  ASSERT_EQ(x.size(), 2u);
  for (int i = 0; i < 2; ++i)
  {
    EXPECT_NEAR(x[i], eastings[i], 0.5) << i;
    // Between about 4.2 and 8.4 million a float moves in steps of 0.5 m, so the northing needs a
    // wider tolerance than the easting.
    EXPECT_NEAR(y[i], southern_northings[i], 1.0) << i;
  }
}
