// QelRaster operations: extents, edges and borders, map algebra and summary
// values, tables and text files, nodata filling and nearest data (with the
// integer twins of the extent, edge and table operations).
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterFormat.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using qeltest::cells;
using qeltest::contains;
using qeltest::GeoMap;
using qeltest::grid_of;
using qeltest::index_of;
using qeltest::raster_of;
using qeltest::ScratchDir;

namespace
{
// What `body` said, as the console would have shown it.
std::string said(const std::function<void()>& body)
{
  // The recorder has to exist before body runs, and its text has to be taken before it goes out of
  // scope. The text joins all channels, whereas warned() picks the warnings.
  QelRecordedReport report;
  body();
  return report.text();
}

// The warnings `body` gave, as the console would have shown them.
std::string warned(const std::function<void()>& body)
{
  QelRecordedReport report;
  body();
  return report.text(QelReportChannel::Warning);
}

const float NDV = -9999;
const float X = NDV;  // a nodata cell in a fixture

// rows x cols of `fill`.
QelRaster uniform_raster(int rows, int cols, float fill, float xmin = 0, float ymin = 0, float res = 10)
{
  return raster_of(rows, cols, std::vector<float>(static_cast<std::size_t>(rows) * cols, fill), NDV, xmin, ymin,
                   res);
}

// 1, 2, 3, ... row by row.
QelRaster counting_raster(int rows, int cols, float xmin = 0, float ymin = 0, float res = 10)
{
  // Cell (row, col) holds row * cols + col + 1, so a value tells which source cell it came from.
  // In a 10 x 10 raster, 34 is cell (3, 3).
  std::vector<float> values(static_cast<std::size_t>(rows) * cols);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i + 1);
  return raster_of(rows, cols, values, NDV, xmin, ymin, res);
}

// The trimming, clipping and resampling tests compare this text with the header, since both have
// to move to the same new corner.
std::string map_info(const QelRaster& r)
{
  return qel_georeferencing_text(r.get_GeoReferencingStrings(), QelMapInfoKey);
}

// The four border lines of a raster hold no nodata cell.
bool edges_free_of_nodata(const QelRaster& r)
{
  // Corner cells are looked at by both loops, which does no harm. Nodata further inside is not
  // looked for, as a trimmed raster may still have inner gaps.
  for (int col = 0; col < r.get_NCols(); ++col)
    if (r.is_nodata(0, col) || r.is_nodata(r.get_NRows() - 1, col))
      return false;
  for (int row = 0; row < r.get_NRows(); ++row)
    if (r.is_nodata(row, 0) || r.is_nodata(row, r.get_NCols() - 1))
      return false;
  return true;
}

const std::string ExampleDem = qeltest::examples_path("jacksboro_60m");
}  // namespace

// ===========================================================================
// Extents
// ===========================================================================

TEST(QelRasterExtents, SpiralTrimmerRemovesANodataRing)
{
  std::vector<float> values(100, 5.0f);
  // With i running from 0 to 9, the four indices walk the north row, the south row, the west
  // column and the east column of the 10 x 10 grid.
  for (int i = 0; i < 10; ++i)
    values[i] = values[90 + i] = values[10 * i] = values[10 * i + 9] = X;
  QelRaster source = raster_of(10, 10, values, NDV, 300, 200, 30);
  source.impose_georeferencing_UTM(13, "N");
  const GeoMap source_map = source.get_GeoReferencingStrings();

  QelRaster trimmed;
  const std::string out = said([&] { trimmed = source.RasterTrimmerSpiral(); });
  for (const char* side : {"north", "east", "south", "west"})
    EXPECT_TRUE(contains(out, std::string("I found the ") + side + " border!\n")) << side;
  // The borders are the first and last rows and columns kept, both inclusive: 1 to 8 gives 8 rows
  // and 8 columns.
  EXPECT_TRUE(contains(out, "\n\nHere are the trimmed borders: \nNb: 1 Eb: 8 Sb: 8 Wb: 1\n")) << out;
  EXPECT_TRUE(contains(out, "New dimensions are: rows: 8 cols: 8\nMin row: 1 max_row: 8\nMin col: 1 max_col: 8\n"
                            "NRows: 10 and NCols: 10\nGot the new data array!\nNew XLL is: 330 old is: 300\n"
                            "New YLL is: 230 old is: 200\nMaking a new raster, with the following:\n"
                            "Nrows: 8 NCols: 8\nXMinimum: 330 YMinimum: 230\nDataResolution: 30 NDV: -9999\n"
                            "Size of data, Rows 8 Cols: 8\nMade the raster, now for georeferencing strings..."))
      << out;
  EXPECT_TRUE(contains(out, "done!\n"));

  EXPECT_EQ(trimmed.get_NRows(), 8);
  EXPECT_EQ(trimmed.get_NCols(), 8);
  // One column goes in the west and one row in the south, so the corner moves by one 30 unit cell
  // each way, from (300, 200) to (330, 230).
  EXPECT_EQ(trimmed.get_XMinimum(), 330.0f);
  EXPECT_EQ(trimmed.get_YMinimum(), 230.0f);
  EXPECT_EQ(cells(trimmed), std::vector<float>(64, 5.0f));
  // The map info holds the upper left corner, not the lower left one: 230 + 8 * 30 = 470.
  EXPECT_EQ(map_info(trimmed), "UTM, 1, 1, 330, 470,30,30, 13, North, WGS-84");
  // The source keeps its header and texts.
  EXPECT_EQ(source.get_NRows(), 10);
  EXPECT_EQ(source.get_XMinimum(), 300.0f);
  EXPECT_EQ(source.get_GeoReferencingStrings(), source_map);
}

TEST(QelRasterExtents, SpiralTrimmerEdgeCases)
{
  // No nodata: all four borders found at once, an equal raster.
  const QelRaster full = counting_raster(4, 5);
  QelRaster same;
  std::string out = said([&] { same = full.RasterTrimmerSpiral(); });
  EXPECT_TRUE(contains(out, "Nb: 0 Eb: 4 Sb: 3 Wb: 0\n")) << out;
  EXPECT_EQ(cells(same), cells(full));
  EXPECT_EQ(same.get_XMinimum(), full.get_XMinimum());
  EXPECT_EQ(same.get_YMinimum(), full.get_YMinimum());

  // Nodata 0 with a clean first row: the north border is row 0.
  const QelRaster zero_ndv(3, 3, 0, 0, 1, 0, grid_of(3, 3, {1, 2, 3, 4, 5, 0, 7, 8, 9}), GeoMap());
  // The one nodata cell is (1, 2), on the eastern edge. Row 0 has to stay, and the trimmed grid
  // still has to leave that cell out.
  out = said([&] { same = zero_ndv.RasterTrimmerSpiral(); });
  EXPECT_TRUE(contains(out, "Nb: 0 ")) << out;
  EXPECT_TRUE(edges_free_of_nodata(same));

  // A single row cannot be trimmed: the failure message and an equal, independent copy.
  const QelRaster one_row = counting_raster(1, 6);
  {
    // The recorder lives in a block of its own, so that what later steps report doesn't mix with
    // this message.
    QelRecordedReport report;
    same = one_row.RasterTrimmerSpiral();
    EXPECT_EQ(report.text(), "Couldn't trim your raster, sorry! Returning original raster\n");
    EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  }
  EXPECT_EQ(cells(same), cells(one_row));
  // Writing to the returned raster must not reach the source, which a copy sharing its cells would
  // let happen.
  same.set_data_element(0, 0, 42);
  EXPECT_EQ(one_row.get_data_element(0, 0), 1.0f);

  // Nodata everywhere: the edges meet before any border is found.
  out = warned([&] { same = uniform_raster(5, 5, X).RasterTrimmerSpiral(); });
  EXPECT_TRUE(contains(out, "Couldn't trim your raster, sorry!")) << out;
  EXPECT_EQ(same.get_NRows(), 5);
}

TEST(QelRasterExtents, SpiralTrimOfTheExampleDem)
{
  const QelRaster dem(ExampleDem, "bil", QelRasterReading());
  const GeoMap dem_map = dem.get_GeoReferencingStrings();
  QelRaster trimmed;
  const std::string out = said([&] { trimmed = dem.RasterTrimmerSpiral(); });
  // The borders are read from the report, because the trimmer returns nothing but the raster. The
  // checks below use them to work out the expected size, cells and corner.
  int north = -1, east = -1, south = -1, west = -1;
  const std::size_t at = out.find("Nb: ");
  ASSERT_NE(at, std::string::npos) << out;
  // Labels and numbers alternate in the report, so each label is read into a throwaway string and
  // the number after it into its border.
  std::istringstream borders(out.substr(at));
  std::string label;
  borders >> label >> north >> label >> east >> label >> south >> label >> west;

  EXPECT_TRUE(edges_free_of_nodata(trimmed));
  // The sum counts the rows and columns cut off on the four sides. It must be above zero, or the
  // example would have had nothing to trim and the checks below would prove little.
  EXPECT_GT(north + west + (dem.get_NRows() - 1 - south) + (dem.get_NCols() - 1 - east), 0);
  ASSERT_EQ(trimmed.get_NRows(), south - north + 1);
  ASSERT_EQ(trimmed.get_NCols(), east - west + 1);
  // Cell (row, col) of the result is cell (row + north, col + west) of the source. ASSERT stops at
  // the first mismatch instead of reporting thousands of them.
  for (int row = 0; row < trimmed.get_NRows(); ++row)
    for (int col = 0; col < trimmed.get_NCols(); ++col)
      ASSERT_EQ(trimmed.get_data_element(row, col), dem.get_data_element(row + north, col + west));
  const float res = dem.get_DataResolution();
  EXPECT_EQ(trimmed.get_XMinimum(), dem.get_XMinimum() + static_cast<float>(west) * res);
  // The lower edge rises by the rows cut off in the south. Rows cut off in the north don't enter
  // here but lower the northing of the map info.
  EXPECT_EQ(trimmed.get_YMinimum(), dem.get_YMinimum() + static_cast<float>(dem.get_NRows() - 1 - south) * res);
  const float y_max = trimmed.get_YMinimum() + static_cast<float>(trimmed.get_NRows()) * res;
  const std::vector<std::string> elements = qel_split_map_info(map_info(trimmed));
  ASSERT_EQ(elements.size(), 10u);
  // Elements 3 and 4 of the map info are the easting and northing of the upper left corner, so
  // they depend on the west and north borders, with cells of 60 units.
  EXPECT_EQ(std::stod(elements[3]), 730920.0 + 60.0 * west);
  EXPECT_EQ(std::stod(elements[4]), static_cast<double>(y_max));
  EXPECT_EQ(std::stod(elements[4]), 4069260.0 - 60.0 * north);
  EXPECT_EQ(dem.get_GeoReferencingStrings(), dem_map);
  EXPECT_EQ(dem.get_NRows(), 545);

  // The trimmed raster goes through a file to show that header and cells agree on disk too, not
  // just in memory.
  ScratchDir dir;
  said([&] { trimmed.write_raster(dir.file("trimmed"), "bil"); });
  const QelRaster reread(dir.file("trimmed"), "bil", QelRasterReading());
  EXPECT_EQ(reread.get_XMinimum(), trimmed.get_XMinimum());
  EXPECT_EQ(reread.get_YMinimum(), trimmed.get_YMinimum());
  EXPECT_EQ(cells(reread), cells(trimmed));

  // The comparison with gdalinfo comes last, so that a machine without the tool skips it after the
  // checks above have run.
  if (std::system("command -v gdalinfo > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "gdalinfo is not on PATH";
  const auto info = qeltest::run_command("gdalinfo " + dir.file("trimmed.bil"));
  ASSERT_EQ(info.exit_status, 0) << info.standard_error;
  std::ostringstream size, origin;
  size << "Size is " << trimmed.get_NCols() << ", " << trimmed.get_NRows();
  // gdalinfo prints the origin with 15 decimals, so the expected text is formatted the same way
  // before it is searched for in the output.
  origin << "Origin = (" << std::fixed;
  origin.precision(15);
  origin << 730920.0 + 60.0 * west << "," << 4069260.0 - 60.0 * north << ")";
  for (const std::string& expected : {size.str(), origin.str(), std::string("Pixel Size = (60.000000000000000,-60.000000000000000)"),
                                      std::string("UTM zone 16N")})
    EXPECT_TRUE(contains(info.standard_output, expected)) << expected << "\n" << info.standard_output;
}

TEST(QelRasterExtents, BoundingBoxTrimmersMoveTheCornerOfTheResultOnly)
{
  // Data fills rows 3 to 5 and columns 2 to 7 of a 10 x 12 grid. Each value is row * 100 + col, so
  // 302 is source cell (3, 2) and 507 is cell (5, 7).
  std::vector<float> values(120, X);
  for (int row = 3; row <= 5; ++row)
    for (int col = 2; col <= 7; ++col)
      values[static_cast<std::size_t>(row) * 12 + col] = static_cast<float>(row * 100 + col);
  QelRaster source = raster_of(10, 12, values, NDV, 300, 200, 30);
  source.impose_georeferencing_UTM(13, "N");
  const GeoMap source_map = source.get_GeoReferencingStrings();

  const QelRaster trimmed = source.RasterTrimmer();
  EXPECT_EQ(trimmed.get_NRows(), 3);
  EXPECT_EQ(trimmed.get_NCols(), 6);
  // Two columns go in the west, 300 + 2 * 30 = 360, and four rows in the south, 200 + 4 * 30 =
  // 320. The top is then 320 + 3 * 30 = 410, as the map info says.
  EXPECT_EQ(trimmed.get_XMinimum(), 360.0f);
  EXPECT_EQ(trimmed.get_YMinimum(), 320.0f);
  EXPECT_EQ(trimmed.get_data_element(0, 0), 302.0f);
  EXPECT_EQ(trimmed.get_data_element(2, 5), 507.0f);
  EXPECT_EQ(map_info(trimmed), "UTM, 1, 1, 360, 410, 30, 30, 13, North, WGS-84");
  EXPECT_EQ(source.get_GeoReferencingStrings(), source_map);

  // A padding of 2 widens the box to rows 1 to 7 and columns 0 to 9, which still fits the source
  // grid. The corner becomes x = 300 and y = 200 + 2 * 30 = 260.
  const QelRaster padded = source.RasterTrimmerPadded(2);
  EXPECT_EQ(padded.get_NRows(), 7);
  EXPECT_EQ(padded.get_NCols(), 10);
  EXPECT_EQ(padded.get_XMinimum(), 300.0f);
  EXPECT_EQ(padded.get_YMinimum(), 260.0f);
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 10; ++col)
    {
      const bool data = row >= 2 && row <= 4 && col >= 2 && col <= 7;
      EXPECT_EQ(padded.is_nodata(row, col), !data) << row << "," << col;
    }
  EXPECT_EQ(padded.get_data_element(2, 2), 302.0f);
  EXPECT_EQ(map_info(padded), "UTM, 1, 1, 300, 470, 30, 30, 13, North, WGS-84");
  EXPECT_EQ(source.get_GeoReferencingStrings(), source_map);

  // A padding past the grid's edges gives nodata margins.
  const QelRaster wide = source.RasterTrimmerPadded(4);
  // A padding of 4 asks for rows -1 to 9 and columns -2 to 11, that is 11 rows and 14 columns. Two
  // of the columns lie west of the source, hence the corner two cells further west.
  EXPECT_EQ(wide.get_NRows(), 11);
  EXPECT_EQ(wide.get_NCols(), 14);
  EXPECT_EQ(wide.get_XMinimum(), 300.0f - 2 * 30.0f);
  EXPECT_TRUE(wide.is_nodata(0, 0));
  EXPECT_EQ(wide.get_data_element(4, 4), 302.0f);

  // Paddings beyond the grid's longer side are held to it: the int range
  // gives the raster of that padding instead of overflowing.
  const int side = std::max(source.get_NRows(), source.get_NCols());
  const QelRaster at_side = source.RasterTrimmerPadded(side);
  QelRaster widest;
  // Row and column sums with the largest int would overflow, which is undefined for signed
  // numbers. The result has to match that of padding 12, the longer side.
  said([&] { widest = source.RasterTrimmerPadded(2147483647); });
  EXPECT_EQ(widest.get_NRows(), at_side.get_NRows());
  EXPECT_EQ(widest.get_NCols(), at_side.get_NCols());
  EXPECT_EQ(widest.get_XMinimum(), at_side.get_XMinimum());
  EXPECT_EQ(cells(widest), cells(at_side));
  // Three data rows with 12 rows of padding above and below make 27 rows.
  EXPECT_EQ(at_side.get_NRows(), 3 + 2 * side);
}

TEST(QelRasterExtents, TrimmersThatCannotTrim)
{
  const QelRaster full = counting_raster(3, 4);
  QelRaster same;
  {
    QelRecordedReport report;
    // Each cell holds data, so with no padding the box is the whole grid and nothing can be cut
    // off. The caller gets a warning and an equal raster rather than an error.
    same = full.RasterTrimmerPadded(0);
    EXPECT_EQ(report.text(), "Raster cannot be trimmed! \nReturning original raster.\n\n");
    EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  }
  EXPECT_EQ(cells(same), cells(full));
  EXPECT_EQ(cells(full.RasterTrimmer()), cells(full));
  // Without any data cell there is no bounding box: an equal copy.
  EXPECT_EQ(warned([&] { same = uniform_raster(3, 3, X).RasterTrimmer(); }),
            "Warning, the raster holds no data cell and cannot be trimmed; returning the original raster\n");
  EXPECT_EQ(same.get_NRows(), 3);
}

TEST(QelRasterExtents, IndexTrimmerKeepsTheNorthernRowAndDropsTheTexts)
{
  // Data stands in cells (0, 0), (1, 1) and (2, 1). The southern row and the eastern column are
  // empty and go, while row 0 has to stay for the sake of the 7.
  QelIndexRaster source = index_of(4, 3, {7, -9999, -9999, -9999, 8, -9999, -9999, 9, -9999, -9999, -9999, -9999},
                                   -9999, 100, 100, 10);
  source.impose_georeferencing_UTM(13, "N");
  const QelIndexRaster trimmed = source.RasterTrimmer();
  EXPECT_EQ(trimmed.get_NRows(), 3);
  EXPECT_EQ(trimmed.get_NCols(), 2);
  EXPECT_EQ(cells(trimmed), (std::vector<int>{7, -9999, -9999, 8, -9999, 9}));
  EXPECT_EQ(trimmed.get_XMinimum(), 100.0f);
  // One row cut off in the south lifts the lower edge by one cell, from 100 to 110.
  EXPECT_EQ(trimmed.get_YMinimum(), 110.0f);
  // The integer trimmer returns no georeferencing texts, unlike the float trimmers, which return
  // texts moved to the new corner. Callers who need them must set them again.
  EXPECT_TRUE(trimmed.get_GeoReferencingStrings().empty());
  EXPECT_FALSE(source.get_GeoReferencingStrings().empty());
}

TEST(QelRasterExtents, ClipToASmallerRasterSharingTheSouthEastCorner)
{
  QelRaster big = counting_raster(10, 10);
  big.impose_georeferencing_UTM(13, "N");
  // The smaller raster spans x 30 to 100 and y 0 to 70. On the big grid, whose top is at 100, that
  // is rows 3 to 9 and columns 3 to 9.
  const QelRaster smaller = uniform_raster(7, 7, 1.0f, 30, 0, 10);
  QelRaster clipped;
  const std::string out = said([&] { clipped = big.clip_to_smaller_raster(smaller); });
  // In the report, the right column 10 and the lower row 10 are one past the last cell kept: 10 -
  // 3 gives the 7 rows and 7 columns.
  EXPECT_TRUE(contains(out, "Small Xmin: 30 YMin: 0 Xmax: 100 YMax: 70\n"
                            "This data resolution: 10 and smaller raster data resolution: 10\n"
                            "Checking lower left row.\ninteger subtraction: 0\nfloat subtraction: 0.5\n"
                            "Small XLLCol: 3 XLR_col: 10 YLLrow: 10 YUL_row: 3\nNew NRows: 7 New_NCols: 7\n"
                            "Made a new raster\n"))
      << out;
  ASSERT_EQ(clipped.get_NRows(), 7);
  ASSERT_EQ(clipped.get_NCols(), 7);
  EXPECT_EQ(clipped.get_XMinimum(), 30.0f);
  EXPECT_EQ(clipped.get_YMinimum(), 0.0f);
  // Both grids end at the same south-east corner, so the clip starts at cell (3, 3), which holds
  // 34, and ends at (9, 9), which holds 100.
  EXPECT_EQ(clipped.get_data_element(0, 0), big.get_data_element(3, 3));
  EXPECT_EQ(clipped.get_data_element(6, 6), 100.0f);  // the last row and column are kept
  EXPECT_EQ(map_info(clipped), "UTM, 1, 1, 30, 70,10,10, 13, North, WGS-84");

  // The same window from an integer raster, and the integer clips.
  const QelIndexRaster small_index(smaller);
  // The overload taking an integer raster finds the same window but reports it in other words, and
  // it leaves out the message about the lower left row.
  const std::string index_out = said([&] { clipped = big.clip_to_smaller_raster(small_index); });
  EXPECT_TRUE(contains(index_out, "Small XLLCol: 3 XLR_col: 10 XLLrow: 10 YUL_row: 3\nNew NRows: 7 New_NCols: 7\n"
                                  "Making the raster\n"))
      << index_out;
  EXPECT_FALSE(contains(index_out, "Checking lower left row."));
  EXPECT_EQ(clipped.get_data_element(6, 6), 100.0f);
  const QelIndexRaster big_index(big);
  // Both overloads of the integer raster are tried, one with an integer and one with a float
  // raster as the window. The values must be the same.
  for (const QelIndexRaster& index_clip :
       {big_index.clip_to_smaller_raster(small_index), big_index.clip_to_smaller_raster(smaller)})
  {
    EXPECT_EQ(index_clip.get_NRows(), 7);
    EXPECT_EQ(index_clip.get_XMinimum(), 30.0f);
    EXPECT_EQ(index_clip.get_data_element(0, 0), 34);
    EXPECT_EQ(index_clip.get_data_element(6, 6), 100);
  }

  // A smaller raster beside this one leaves nothing to clip.
  const auto result = qeltest::run_in_child([&] { big.clip_to_smaller_raster(uniform_raster(3, 3, 1, 500, 500)); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(contains(result.standard_output, "FATAL ERROR: clip_to_smaller_raster")) << result.standard_output;
}

TEST(QelRasterExtents, PadSmallerRasterWritesTheSmallerValuesBack)
{
  const QelRaster big = counting_raster(6, 6);
  // Rows 1-3, columns 2-4 of the big raster.
  const QelIndexRaster smaller = index_of(3, 3, {1, -9999, 3, 4, 2000000, 6, 7, 8, 9}, -9999, 20, 20, 10);
  QelIndexRaster padded;
  const std::string out = said([&] { padded = big.PadSmallerRaster(smaller); });
  // Searching backwards with rfind from position 0 can match at the very start only, so this
  // checks that the report begins with the text.
  EXPECT_EQ(out.rfind("Checking lower left row.\ninteger subtraction: 2\nfloat subtraction: 2.5\n", 0), 0u) << out;
  std::vector<int> expected(36, 0);
  // Nodata becomes 0 in the result, and so does the value 2000000. Cells outside the window are 0
  // as well, so a 0 doesn't tell which of these it stands for.
  const int window[3][3] = {{1, 0, 3}, {4, 0, 6}, {7, 8, 9}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      expected[static_cast<std::size_t>(r + 1) * 6 + c + 2] = window[r][c];
  EXPECT_EQ(cells(padded), expected);
  EXPECT_EQ(padded.get_NRows(), 6);
  EXPECT_EQ(padded.get_XMinimum(), 0.0f);
}

TEST(QelRasterExtents, ResampleToACoarserCellSize)
{
  // Each value is r * 1000 + c, so the thousands give the source row and the rest the source
  // column.
  std::vector<float> values(100 * 100);
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 100; ++c)
      values[static_cast<std::size_t>(r) * 100 + c] = static_cast<float>(r * 1000 + c);
  QelRaster fine = raster_of(100, 100, values, NDV, 500, 700, 10);
  fine.impose_georeferencing_UTM(13, "N");
  QelRaster coarse;
  said([&] { coarse = fine.Resample(30); });
  // A coarse cell covers 3 x 3 fine ones. 100 / 3 leaves a remainder, and the part that makes no
  // whole coarse cell is dropped, leaving 33 rows and columns.
  EXPECT_EQ(coarse.get_NRows(), 33);
  EXPECT_EQ(coarse.get_NCols(), 33);
  EXPECT_EQ(coarse.get_DataResolution(), 30.0f);
  EXPECT_EQ(coarse.get_XMinimum(), 500.0f);
  EXPECT_EQ(coarse.get_YMinimum(), 700.0f);
  // The value is taken from the middle cell of the block, not averaged: coarse index k reads fine
  // index 3k + 1. So (0, 0) reads (1, 1), and (32, 32) reads (97, 97).
  EXPECT_EQ(coarse.get_data_element(0, 0), 1001.0f);
  EXPECT_EQ(coarse.get_data_element(1, 1), 4004.0f);
  EXPECT_EQ(coarse.get_data_element(32, 32), 97097.0f);
  // The lower left corner stays at (500, 700), so the top is worked out from the new size: 700 +
  // 33 * 30 = 1690.
  EXPECT_EQ(map_info(coarse), "UTM, 1, 1, 500, 1690,30,30, 13, North, WGS-84");

  const QelIndexRaster coarse_index = QelIndexRaster(fine).Resample(30);
  EXPECT_EQ(coarse_index.get_NRows(), 33);
  EXPECT_EQ(coarse_index.get_data_element(1, 1), 4004);
  // As with the integer trimmer, the georeferencing texts are not carried over to the result.
  EXPECT_TRUE(coarse_index.get_GeoReferencingStrings().empty());

  // Resampling to a finer grid, 5 against 10, is refused by both raster types with the same
  // message and exit status.
  for (const auto& body : std::vector<std::function<void()>>{[&] { fine.Resample(5); },
                                                              [&] { QelIndexRaster(fine).Resample(5); }})
  {
    const auto result = qeltest::run_in_child(body);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "Your resample resolution of 5 is lower that the current data resolution 10\n");
  }
}

TEST(QelRasterExtents, StripRasterPaddingShrinksEveryGridWithTheHeader)
{
  QelRaster r = counting_raster(4, 5);
  TNT::Array2D<double> doubles(4, 5);
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 5; ++col)
      doubles[row][col] = row * 10 + col;
  // This gives the raster a grid of doubles while the float cells keep their counting values. One
  // header describes both, so stripping has to shrink them together.
  r.create(4, 5, 0.0, 0.0, 10.0, -9999, doubles);
  r.strip_raster_padding();
  EXPECT_EQ(r.get_NRows(), 2);
  EXPECT_EQ(r.get_NCols(), 3);
  // The outer ring of the 4 x 5 grid is gone. What is left starts at old cell (1, 1), which holds
  // 7 in the float grid and 11 in the double grid.
  EXPECT_EQ(cells(r), (std::vector<float>{7, 8, 9, 12, 13, 14}));
  const TNT::Array2D<double> stripped = r.get_RasterData_dbl();
  ASSERT_EQ(stripped.dim1(), 2);
  ASSERT_EQ(stripped.dim2(), 3);
  EXPECT_EQ(stripped[0][0], 11.0);
  EXPECT_EQ(stripped[1][2], 23.0);

  // With two rows, no row would be left after taking off the outer ring, so the call ends in a
  // fatal error.
  const auto result = qeltest::run_in_child([] { counting_raster(2, 5).strip_raster_padding(); });
  EXPECT_EQ(result.exit_status, 1);
}

// ===========================================================================
// Edges, borders and neighbourhoods
// ===========================================================================

TEST(QelRasterEdges, ReplaceEdgesLeavesOnlyTheInterior)
{
  QelRaster r = counting_raster(3, 3);
  r.replace_edges_with_nodata();
  EXPECT_EQ(cells(r), (std::vector<float>{X, X, X, X, 5, X, X, X, X}));
}

TEST(QelRasterEdges, BorderWithNodata)
{
  const QelRaster source = counting_raster(10, 10);
  // The first argument is the border width in cells. The second, when 0, limits the change to the
  // border; when 1, cells with nodata in the window around them are blanked too.
  const QelRaster border = source.border_with_nodata(2, 0);
  for (int row = 0; row < 10; ++row)
    for (int col = 0; col < 10; ++col)
    {
      const bool edge = row < 2 || row > 7 || col < 2 || col > 7;
      EXPECT_EQ(border.is_nodata(row, col), edge);
      if (!edge)
      {
        EXPECT_EQ(border.get_data_element(row, col), source.get_data_element(row, col));
      }
    }

  QelRaster holed = counting_raster(10, 10);
  holed.set_data_element(5, 5, X);
  const QelRaster windowed = holed.border_with_nodata(2, 1);
  for (int row = 0; row < 10; ++row)
    for (int col = 0; col < 10; ++col)
    {
      // The window reaches 2 cells each way, so the hole at (5, 5) blanks rows and columns 3 to 7
      // on top of the border.
      const bool expected = row < 2 || row > 7 || col < 2 || col > 7 || (row >= 3 && row <= 7 && col >= 3 && col <= 7);
      EXPECT_EQ(windowed.is_nodata(row, col), expected) << row << "," << col;
    }
  EXPECT_FALSE(holed.is_nodata(4, 4));  // the source is unchanged
}

TEST(QelRasterEdges, BorderWindowAgreesWithADirectSearchOnRandomRasters)
{
  // A fixed seed gives the same rasters on each run, so a failure can be repeated from the trial
  // number it prints.
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial)
  {
    // Sides run from 5 to 24 cells and widths from 1 to 3. In the smallest grids a width of 3
    // leaves no interior at all, which has to work as well.
    const int rows = 5 + static_cast<int>(random() % 20), cols = 5 + static_cast<int>(random() % 20);
    const int w = 1 + static_cast<int>(random() % 3);
    std::vector<float> values(static_cast<std::size_t>(rows) * cols);
    for (float& v : values)
      v = random() % 10 == 0 ? X : 1.0f;
    const QelRaster r = raster_of(rows, cols, values);
    const QelRaster result = r.border_with_nodata(w, 1);
    for (int row = 0; row < rows; ++row)
      for (int col = 0; col < cols; ++col)
      {
        // The expected value is worked out the slow way: a cell is blank in the border, or when a
        // cell of the source within w rows and columns is nodata. Positions outside the grid are
        // passed over.
        bool expected = row < w || row >= rows - w || col < w || col >= cols - w;
        for (int rr = row - w; rr <= row + w && !expected; ++rr)
          for (int cc = col - w; cc <= col + w; ++cc)
            if (rr >= 0 && rr < rows && cc >= 0 && cc < cols && r.is_nodata(rr, cc))
              expected = true;
        ASSERT_EQ(result.is_nodata(row, col), expected) << trial << ": " << row << "," << col;
      }
  }
}

TEST(QelRasterEdges, CellsBorderedByNodata)
{
  QelRaster r = uniform_raster(6, 6, 1.0f);
  std::vector<int> expected(36, 0);
  // Cells on the grid's edge count as bordered by nodata even when the whole raster holds data, so
  // the outer ring is 1 from the start.
  for (int i = 0; i < 6; ++i)
    expected[i] = expected[30 + i] = expected[6 * i] = expected[6 * i + 5] = 1;
  EXPECT_EQ(cells(r.find_cells_bordered_by_nodata()), expected);
  r.set_data_element(3, 2, X);
  // The gap at (3, 2) marks its eight neighbours and itself: rows 2 to 4 and columns 1 to 3. The
  // marks on the edges stay.
  for (int row = 2; row <= 4; ++row)
    for (int col = 1; col <= 3; ++col)
      expected[static_cast<std::size_t>(row) * 6 + col] = 1;
  EXPECT_EQ(cells(r.find_cells_bordered_by_nodata()), expected);
}

TEST(QelRasterEdges, PadRasterSymmetricMirrorsWithoutRepeatingTheEdges)
{
  const QelRaster r = counting_raster(3, 3);
  TNT::Array2D<float> padded(7, 7);
  int w = 2;
  r.PadRasterSymmetric(padded, w);
  // Padded index i reads this source index. The three in the middle are the source itself; outside
  // them the mirror goes on from the next cell, 1 and then 2, without repeating the edge cell 0.
  const int source_index[7] = {2, 1, 0, 1, 2, 1, 0};
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j)
      EXPECT_EQ(padded[i][j], r.get_data_element(source_index[i], source_index[j])) << i << "," << j;
  EXPECT_EQ(w, 2);

  // The first grid isn't the 7 x 7 that a width of 2 needs. The second has the right size for a
  // width of 3, but three source cells can't be mirrored that far without repeating the edge.
  for (const auto& body : std::vector<std::function<void()>>{
           [&] {
             TNT::Array2D<float> too_small(6, 7);
             int width = 2;
             r.PadRasterSymmetric(too_small, width);
           },
           [&] {
             TNT::Array2D<float> grid(9, 9);
             int width = 3;
             r.PadRasterSymmetric(grid, width);
           }})
  {
    const auto result = qeltest::run_in_child(body);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(contains(result.standard_output, "FATAL ERROR: PadRasterSymmetric")) << result.standard_output;
  }
}

TEST(QelRasterEdges, BufferRasterDataSpreadsTheMaximumWithinTheRadius)
{
  std::vector<float> values(49, X);
  // Index 24 is the centre cell (3, 3) of the 7 x 7 grid, so the buffer can grow the same way on
  // all sides.
  values[24] = 7;
  const QelRaster r = raster_of(7, 7, values);
  const struct
  {
    float radius;
    int n_cells;
    // With cells of 10 units, the diagonal neighbours lie about 14.14 away. A radius of 15 reaches
    // them, 9 cells in all; 14 and 10 reach the four straight neighbours, 5 cells with the centre.
    bool diagonal;
  } cases[] = {{15, 9, true}, {14, 5, false}, {10, 5, false}};
  for (const auto& c : cases)
  {
    const QelRaster buffered = r.BufferRasterData(c.radius);
    int n = 0;
    for (float v : cells(buffered))
      n += v == 7.0f;
    EXPECT_EQ(n, c.n_cells) << c.radius;
    EXPECT_EQ(buffered.get_data_element(2, 3), 7.0f);
    EXPECT_EQ(buffered.is_nodata(2, 2), !c.diagonal);
    EXPECT_TRUE(buffered.is_nodata(1, 3));
  }
  // A radius below one cell still reaches the cell itself only.
  const std::vector<float> itself = cells(r.BufferRasterData(5));
  EXPECT_EQ(std::count(itself.begin(), itself.end(), 7.0f), 1);
  // The larger value wins where buffers overlap.
  values[26] = 9;
  // Cell (3, 4) lies one cell from both the 7 at (3, 3) and the 9 at (3, 5), so both buffers claim
  // it.
  EXPECT_EQ(raster_of(7, 7, values).BufferRasterData(10).get_data_element(3, 4), 9.0f);
}

TEST(QelRasterEdges, MergingRasters)
{
  const QelRaster base = raster_of(2, 2, {1, 2, X, 4});
  const QelRaster other = raster_of(2, 2, {X, 20, 30, X});
  // Where both rasters hold data, the argument's value wins: 20 replaces 2. The raster's own value
  // stays where the argument has nodata.
  EXPECT_EQ(cells(base.MergeRasters(other)), (std::vector<float>{1, 20, 30, 4}));

  QelIndexRaster index_base = index_of(2, 2, {1, 2, -9999, 4});
  // The integer form changes the raster it is called on, whereas the float form returns a new one.
  index_base.MergeIndexRasters(index_of(2, 2, {-9999, 20, 30, -9999}));
  EXPECT_EQ(cells(index_base), (std::vector<int>{1, 20, 30, 4}));

  for (const auto& body : std::vector<std::function<void()>>{
           [&] { base.MergeRasters(counting_raster(2, 3)); },
           [&] { index_base.MergeIndexRasters(index_of(1, 2, {0, 0})); }})
  {
    const auto result = qeltest::run_in_child(body);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(contains(result.standard_output, "differ in size")) << result.standard_output;
    EXPECT_TRUE(contains(result.standard_output, "2 rows and 2 columns")) << result.standard_output;
  }
}

TEST(QelRasterEdges, PadRasterGrowsDataRegions)
{
  std::vector<int> values(49, -9999);
  values[24] = 4;
  QelIndexRaster grown = index_of(7, 7, values);
  // The argument is a number of passes, each growing the data by one cell on all sides, diagonals
  // included. Two passes turn the one cell into a 5 x 5 block.
  grown.PadRaster(2);
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 7; ++col)
    {
      const bool in_block = row >= 1 && row <= 5 && col >= 1 && col <= 5;
      EXPECT_EQ(grown.get_data_element(row, col), in_block ? 4 : -9999) << row << "," << col;
    }

  // West 1 and east 2 around one nodata cell: the east neighbour comes later.
  QelIndexRaster tie = index_of(3, 3, {-9999, -9999, -9999, 1, -9999, 2, -9999, -9999, -9999});
  tie.PadRaster(1);
  // When several neighbours hold data, the last one looked at wins. Changing the order in which
  // neighbours are visited would change the result.
  EXPECT_EQ(tie.get_data_element(1, 1), 2);
  QelIndexRaster unchanged = index_of(1, 3, {1, -9999, 2});
  unchanged.PadRaster(0);
  EXPECT_EQ(unchanged.get_data_element(0, 1), -9999);

  // Passes stop once one fills nothing: a million passes give what the
  // passes that reach every cell give.
  QelIndexRaster reached = index_of(7, 7, values);
  // From the centre (3, 3), three passes are just enough to reach the corners of the 7 x 7 grid.
  reached.PadRaster(3);
  QelIndexRaster many = index_of(7, 7, values);
  many.PadRaster(1000000);
  EXPECT_EQ(many.get_RasterData_shared().dim1(), 7);
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 7; ++col)
    {
      EXPECT_EQ(reached.get_data_element(row, col), 4) << row << "," << col;
      EXPECT_EQ(many.get_data_element(row, col), 4) << row << "," << col;
    }
}

// ===========================================================================
// Map algebra and summary values
// ===========================================================================

TEST(QelRasterAlgebra, TwoRastersCombineWhereBothHoldData)
{
  const QelRaster a = raster_of(2, 3, {10, 20, X, 40, 50, 60});
  const QelRaster b = raster_of(2, 3, {1, X, 3, 4, 0, 6});
  // A cell is nodata in the result when either raster lacks data there, as in the second and third
  // columns of row 0. The other cells combine as usual.
  EXPECT_EQ(cells(a.MapAlgebra_subtract(b)), (std::vector<float>{9, X, X, 36, 50, 54}));
  EXPECT_EQ(cells(a.MapAlgebra_add(b)), (std::vector<float>{11, X, X, 44, 50, 66}));
  EXPECT_EQ(cells(a.MapAlgebra_multiply(b)), (std::vector<float>{10, X, X, 160, 0, 360}));
  // A divisor of 0 leaves the cell nodata.
  EXPECT_EQ(cells(a.MapAlgebra_divide(b)), (std::vector<float>{10, X, X, 10, X, 10}));
  EXPECT_EQ(cells(a), (std::vector<float>{10, 20, X, 40, 50, 60}));
}

TEST(QelRasterAlgebra, MismatchedRasters)
{
  const QelRaster a = counting_raster(2, 2);
  // Same size, corner half a cell off: the warning and an independent copy of the argument.
  QelRaster shifted = raster_of(2, 2, {7, 8, 9, 10}, NDV, 0, 5);
  QelRaster result;
  {
    QelRecordedReport report;
    result = a.MapAlgebra_add(shifted);
    EXPECT_EQ(report.text(), "Warning, these rasters are not the same dimension!\n");
    EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  }
  // The result is the argument itself, not a sum and not the raster the call was made on. Callers
  // must line up the corners first if they want a sum.
  EXPECT_EQ(cells(result), cells(shifted));
  EXPECT_EQ(result.get_YMinimum(), 5.0f);
  result.set_data_element(0, 0, 99);
  EXPECT_EQ(shifted.get_data_element(0, 0), 7.0f);

  // A different size is fatal, naming both sizes.
  const QelRaster wider = counting_raster(2, 3);
  // Each body ends the process, so each runs in a child. The message has to give both sizes for
  // the user to see which raster is wrong.
  for (const auto& body : std::vector<std::function<void()>>{
           [&] { a.MapAlgebra_multiply(wider); }, [&] { a.MapAlgebra_divide(wider); },
           [&] { a.MapAlgebra_subtract(wider); }, [&] { a.difference_rasters(wider); },
           [&] { a.find_n_different_pixels(wider); }, [&] { a.find_n_different_pixels(wider, 1); }})
  {
    const auto fatal = qeltest::run_in_child(body);
    EXPECT_EQ(fatal.exit_status, 1);
    EXPECT_TRUE(contains(fatal.standard_output, "this raster has 2 rows and 2 columns, the other 2 rows and 3 columns"))
        << fatal.standard_output;
  }
  // Comparisons of same-size rasters with another header give their neutral answers.
  EXPECT_EQ(a.difference_rasters(shifted), -9999.0f);
  // Rasters whose headers differ are not compared at all, so the count is 0 out of 0. That tells
  // them apart from equal rasters, which give 0 out of the cells compared.
  EXPECT_EQ(said([&] { a.find_n_different_pixels(shifted); }), "The n different pixels are: 0 out of 0\n");
  EXPECT_EQ(a.find_n_different_pixels(shifted, 0), 0);
}

TEST(QelRasterAlgebra, OperationsWithANumber)
{
  const QelRaster a = raster_of(1, 3, {2, X, -4});
  EXPECT_EQ(cells(a.MapAlgebra_multiply(3)), (std::vector<float>{6, X, -12}));
  EXPECT_EQ(cells(a.MapAlgebra_divide(4)), (std::vector<float>{0.5f, X, -1}));
  EXPECT_EQ(cells(a.MapAlgebra_add(1.5f)), (std::vector<float>{3.5f, X, -2.5f}));
  EXPECT_EQ(cells(a.MapAlgebra_subtract(1)), (std::vector<float>{1, X, -5}));
  // Dividing by zero would write infinities: the cells become nodata instead.
  EXPECT_EQ(cells(a.MapAlgebra_divide(0)), (std::vector<float>{X, X, X}));

  // The raster is copy-constructed and then assigned, so both ways of copying are used before the
  // in-place operations. The source is checked last to show that neither way shares cells.
  QelRaster in_place = a;
  in_place = a;  // an independent copy
  in_place.raster_multiplier(2);
  EXPECT_EQ(cells(in_place), (std::vector<float>{4, X, -8}));
  in_place.AdjustElevation(10);
  EXPECT_EQ(cells(in_place), (std::vector<float>{14, X, 2}));
  EXPECT_EQ(cells(a), (std::vector<float>{2, X, -4}));

  // The factor 1200 / 3937 is the length of the US survey foot in metres, which differs slightly
  // from the 0.3048 of the international foot.
  EXPECT_EQ(raster_of(1, 2, {1000, X}).convert_from_feet_to_metres().get_data_element(0, 0),
            static_cast<float>(1000 * 1200.0 / 3937.0));
  // The tolerance of 1e-4 is small enough to tell 304.8006 from the 304.8 that the international
  // foot would give.
  EXPECT_NEAR(raster_of(1, 1, {1000}).convert_from_feet_to_metres().get_data_element(0, 0), 304.8006f, 1e-4);
  EXPECT_EQ(cells(raster_of(1, 2, {250, X}).convert_from_centimetres_to_metres()), (std::vector<float>{2.5f, X}));
}

TEST(QelRasterAlgebra, ComparisonsOfTwoRasters)
{
  const QelRaster a = raster_of(2, 2, {1, 2, 3, X});
  const QelRaster b = raster_of(2, 2, {2, 2, 6, 4});
  // The fourth cell is nodata in the first raster and drops out. The differences 1, 0 and 3 are
  // averaged over the three cells left, about 1.33.
  EXPECT_FLOAT_EQ(a.difference_rasters(b), (1 + 0 + 3) / 3.0f);
  // With no cell in common there is nothing to average, and the answer is NaN instead of the
  // nodata value.
  EXPECT_TRUE(std::isnan(uniform_raster(2, 2, X).difference_rasters(b)));
  int n = -1;
  EXPECT_EQ(said([&] { n = a.find_n_different_pixels(b); }), "The n different pixels are: 2 out of 3\n");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(said([&] { a.find_n_different_pixels(a); }), "The n different pixels are: 0 out of 3\n");
  // The number is a tolerance, and a difference equal to it doesn't count. With 1, just the pair 3
  // and 6 differs; with 0.5 the pair 1 and 2 does too.
  EXPECT_EQ(a.find_n_different_pixels(b, 1), 1);
  EXPECT_EQ(a.find_n_different_pixels(b, 0.5f), 2);
}

TEST(QelRasterAlgebra, SummaryValues)
{
  const QelRaster all_nodata = uniform_raster(2, 2, X);
  EXPECT_TRUE(std::isnan(all_nodata.mean_elevation()));
  EXPECT_EQ(all_nodata.min_elevation(), 1e13f);
  // Starting values no search would give show whether the call wrote to them. Without a data cell
  // the position is left as it was, so callers can't rely on it.
  int row = -5, col = -5;
  EXPECT_EQ(all_nodata.max_elevation(row, col), 0.0f);
  EXPECT_EQ(row, -5);
  EXPECT_EQ(col, -5);

  std::vector<float> values(25, 1);
  // The maximum stands in cells (2, 3) and (4, 1). The first one met row by row gives the
  // position.
  values[2 * 5 + 3] = values[4 * 5 + 1] = 12;
  values[0] = X;
  const QelRaster r = raster_of(5, 5, values);
  EXPECT_EQ(r.max_elevation(row, col), 12.0f);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 3);
  EXPECT_EQ(r.max_elevation(), 12.0f);
  EXPECT_EQ(r.min_elevation(), 1.0f);
  // One of the 25 cells is nodata. The other 24 are 22 ones and two twelves, and the mean divides
  // by those 24.
  EXPECT_FLOAT_EQ(r.mean_elevation(), (22 + 24.0f) / 24.0f);

  // A nodata value above every datum never wins.
  const QelRaster high_nodata(1, 3, 0, 0, 1, 9999, grid_of(1, 3, {5, 9999, 7}), GeoMap());
  // With nodata at 9999, a search that didn't skip nodata cells would give that as the maximum.
  // The expected answer is the 7 in column 2.
  EXPECT_EQ(high_nodata.max_elevation(row, col), 7.0f);
  EXPECT_EQ(col, 2);
}

TEST(QelRasterAlgebra, StatisticsByIndexInAscendingClassOrder)
{
  const QelRaster values = raster_of(2, 4, {1, 2, 3, X, 5, 9, X, 100});
  // The last cell holds the value 100 but no class, so it must not enter any of the results.
  const QelIndexRaster classes = index_of(2, 4, {7, 3, 7, 5, 3, 3, 5, -9999});
  // The 42 shows that results are appended to what a vector already holds. The means therefore
  // start at index 1 here, while the other vectors start at 0.
  std::vector<float> means = {42}, deviations, errors;
  std::vector<int> counts;
  const std::string out = said([&] { values.raster_statistics_by_index(classes, means, deviations, errors, counts); });
  EXPECT_EQ(out, "Now getting stats for values by index\nkicking out output vectors ...done\n");
  // Class 3: 2, 5, 9; class 5: nodata only; class 7: 1, 3.
  ASSERT_EQ(means.size(), 4u);
  EXPECT_EQ(means[0], 42.0f);
  EXPECT_FLOAT_EQ(means[1], 16.0f / 3);
  // A class whose cells are all nodata still takes its place, with -9999 and a count of 0, so that
  // the vectors stay in step with the classes.
  EXPECT_EQ(means[2], -9999.0f);
  EXPECT_FLOAT_EQ(means[3], 2.0f);
  // The sum of squares is divided by the number of values, 3, not by one less. With a mean of 16 /
  // 3 this gives about 2.87.
  EXPECT_FLOAT_EQ(deviations[0], std::sqrt(((2 - 16.0f / 3) * (2 - 16.0f / 3) + (5 - 16.0f / 3) * (5 - 16.0f / 3) +
                                            (9 - 16.0f / 3) * (9 - 16.0f / 3)) /
                                           3));
  EXPECT_EQ(deviations[1], -9999.0f);
  // Class 7 holds 1 and 3, so its deviation is 1. The error is the deviation divided by the square
  // root of the count.
  EXPECT_FLOAT_EQ(errors[2], 1.0f / std::sqrt(2.0f));
  EXPECT_EQ(counts, (std::vector<int>{3, 0, 2}));

  const auto fatal = qeltest::run_in_child([&] {
    std::vector<float> m, d, e;
    std::vector<int> c;
    values.raster_statistics_by_index(index_of(1, 4, {1, 1, 1, 1}), m, d, e, c);
  });
  EXPECT_EQ(fatal.exit_status, 1);
}

// ===========================================================================
// Tables and text files
// ===========================================================================

TEST(QelRasterTables, FlattenedTablesOfTheDataCells)
{
  ScratchDir dir;
  const QelRaster r = raster_of(2, 2, {1, 2.25f, X, 4}, NDV, 500, 200, 10);
  r.FlattenToCSV(dir.file("flat"));
  // Coordinates are those of cell centres, with row 0 in the north: cell (0, 0) lies at 500 + 5
  // and 200 + 15. Without a UTM zone, latitude and longitude are written as -9999.
  EXPECT_EQ(qeltest::read_file(dir.file("flat.csv")), "x,y,value,latitude,longitude\n505,215,1,-9999,-9999\n"
                                                      "515,215,2.25,-9999,-9999\n515,205,4,-9999,-9999\n");
  r.FlattenToWGS84CSV(dir.file("wgs"));
  EXPECT_EQ(qeltest::read_file(dir.file("wgs.csv")),
            "latitude,longitude,value\n-9999,-9999,1\n-9999,-9999,2.25\n-9999,-9999,4\n");
  // This writer uses the file name as given, while the CSV writers add .csv and the listing below
  // adds .txt.
  r.FlattenToFile(dir.file("values.txt"));
  EXPECT_EQ(qeltest::read_file(dir.file("values.txt")), "1\n2.25\n4\n");
  EXPECT_EQ(said([&] { r.write_RasterData_to_text_file(dir.file("listing")); }),
            "The filename is " + dir.file("listing.txt") + "\n");
  EXPECT_EQ(qeltest::read_file(dir.file("listing.txt")), "row col raster_data\n0 0 1\n0 1 2.25\n1 1 4\n");

  const QelIndexRaster index = index_of(2, 2, {7, -9999, -9999, 8}, -9999, 500, 200, 10);
  index.FlattenToCSV(dir.file("index"));
  EXPECT_EQ(qeltest::read_file(dir.file("index.csv")),
            "x,y,value,latitude,longitude\n505,215,7,-9999,-9999\n515,205,8,-9999,-9999\n");
  index.FlattenToWGS84CSV(dir.file("index_wgs"));
  EXPECT_EQ(qeltest::read_file(dir.file("index_wgs.csv")), "latitude,longitude,value\n-9999,-9999,7\n-9999,-9999,8\n");

  // Without a data cell, the CSV keeps its header line and the plain file is still created but
  // left empty.
  const QelRaster empty = uniform_raster(2, 2, X);
  empty.FlattenToCSV(dir.file("empty"));
  EXPECT_EQ(qeltest::read_file(dir.file("empty.csv")), "x,y,value,latitude,longitude\n");
  empty.FlattenToFile(dir.file("empty.txt"));
  EXPECT_EQ(qeltest::read_file(dir.file("empty.txt")), "");
}

TEST(QelRasterTables, NumbersKeepTheirSignificantDigits)
{
  ScratchDir dir;
  const QelRaster r = raster_of(1, 1, {1234.5678f}, NDV, 500010, 4200010, 1);
  r.FlattenToCSV(dir.file("digits"));
  // The nearest float to 1234.5678 is about 1234.56775, hence the last digit 7. The coordinates
  // need their half unit, which six significant digits would lose.
  EXPECT_EQ(qeltest::read_file(dir.file("digits.csv")), "x,y,value,latitude,longitude\n500010.5,4200010.5,1234.5677,-9999,-9999\n");
  r.FlattenToFile(dir.file("digits.txt"));
  // The plain file has fewer digits than the CSV, six significant ones.
  EXPECT_EQ(qeltest::read_file(dir.file("digits.txt")), "1234.57\n");
}

TEST(QelRasterTables, LatitudeAndLongitudeOfCellCentres)
{
  ScratchDir dir;
  // The cell's centre is easting 500000 and northing 0. In zone 31 that is the central meridian, 3
  // degrees east, on the equator, so the answer is known without a second conversion.
  QelRaster r = raster_of(1, 1, {3}, NDV, 499995, -5, 10);
  r.impose_georeferencing_UTM(31, "N");
  r.FlattenToWGS84CSV(dir.file("ll"));
  const std::string text = qeltest::read_file(dir.file("ll.csv"));
  // The first line is the column header, so the text after it is what gets parsed.
  const std::string line = text.substr(text.find('\n') + 1);
  double latitude = 1, longitude = 0, value = 0;
  char comma = 0;
  std::istringstream(line) >> latitude >> comma >> longitude >> comma >> value;
  EXPECT_NEAR(latitude, 0.0, 1e-9) << line;
  EXPECT_NEAR(longitude, 3.0, 1e-9) << line;
  EXPECT_EQ(value, 3.0);
}

TEST(QelRasterTables, WritersThatCannotWriteAreFatal)
{
  const QelRaster r = counting_raster(1, 1);
  const std::string missing = "/nonexistent-directory/out";
  // Each writer is paired with the path its message must name, including the extension the writer
  // adds itself.
  for (const auto& c : std::vector<std::pair<std::function<void()>, std::string>>{
           {[&] { r.FlattenToCSV(missing); }, missing + ".csv"},
           {[&] { r.FlattenToFile(missing); }, missing},
           {[&] { r.write_RasterData_to_text_file(missing); }, missing + ".txt"},
           {[&] { r.GetVectors(r, r, missing, 1); }, missing}})
  {
    const auto result = qeltest::run_in_child(c.first);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(contains(result.standard_output, "\nFATAL ERROR: unable to write to " + c.second + " (No such file or directory)\n"))
        << result.standard_output;
  }
}

TEST(QelRasterTables, GetVectorsSamplesEveryStepthCell)
{
  ScratchDir dir;
  const QelRaster r = counting_raster(5, 5);
  QelRaster magnitude = counting_raster(5, 5);
  // The sampled rows and columns are 0, 2 and 4. A nodata magnitude at (2, 2) takes that point
  // out, so eight of the nine points are written.
  magnitude.set_data_element(2, 2, X);
  const QelRaster direction = uniform_raster(5, 5, 0.5f);
  r.GetVectors(magnitude, direction, dir.file("vectors.txt"), 2);
  EXPECT_EQ(qeltest::read_file(dir.file("vectors.txt")),
            "i j Magnitude Direction\n0 0 1 0.5\n0 2 3 0.5\n0 4 5 0.5\n2 0 11 0.5\n2 4 15 0.5\n"
            "4 0 21 0.5\n4 2 23 0.5\n4 4 25 0.5\n");
  // A step of 0 would never move on, and a grid with another number of rows can't be read cell by
  // cell with the others. Both are fatal.
  for (const auto& body : std::vector<std::function<void()>>{
           [&] { r.GetVectors(magnitude, direction, dir.file("v"), 0); },
           [&] { r.GetVectors(counting_raster(4, 5), direction, dir.file("v"), 1); }})
    EXPECT_EQ(qeltest::run_in_child(body).exit_status, 1);
}

TEST(QelRasterTables, ReplacePixelsFromAPointTable)
{
  ScratchDir dir;
  QelRaster r = raster_of(2, 2, {1, 2, X, 4}, NDV, 500, 200, 10);
  // The first point has spaces around its fields and a carriage return at the end, yet must be
  // read as 515, 212 and 7. A blank line stands before the last one, so the short line is number 6
  // of the file.
  qeltest::write_file(dir.file("points.csv"), "x,y,z\n 515 , 212 , 7\r\n505,218,5\n400,215,3\n\n510,205\n");
  const std::string out = said([&] { r.replace_pixels(dir.file("points.csv")); });
  // (505, 218) lies in the northern half of row 0, inside the raster.
  EXPECT_EQ(cells(r), (std::vector<float>{5, 7, X, 4}));
  EXPECT_EQ(out.rfind("I have opened the csv file.\n", 0), 0u);
  EXPECT_TRUE(contains(out, "line 4")) << out;  // (400, 215) lies west of the grid
  EXPECT_TRUE(contains(out, "line 6")) << out;  // too few fields

  const auto missing = qeltest::run_in_child([&] { r.replace_pixels(dir.file("none.csv")); });
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.standard_output, "\nFATAL ERROR: Trying to load csv data file, but the file" + dir.file("none.csv") +
                                         " doesn't exist;  LQelRaster::replace_points\n");
  // A field that isn't a number is fatal, whereas a point outside the grid or a line with too few
  // fields is just reported and skipped.
  qeltest::write_file(dir.file("bad.csv"), "x,y,z\n505,215,seven\n");
  const auto bad = qeltest::run_in_child([&] { r.replace_pixels(dir.file("bad.csv")); });
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_TRUE(contains(bad.standard_output, "\"seven\" on line 2 of " + dir.file("bad.csv"))) << bad.standard_output;
}

TEST(QelRasterTables, BilinearInterpolationBetweenCellCentres)
{
  const QelRaster r = raster_of(2, 3, {1, 2, 3, 4, 5, 6}, NDV, 0, 0, 10);
  // The centres of the two rows lie at y = 15 and y = 5. The third point, (15, 10), is midway
  // between the 2 above and the 5 below.
  const std::vector<float> values = r.interpolate_points_bilinear({5, 10, 15, 25, 2}, {15, 15, 10, 5, 15});
  ASSERT_EQ(values.size(), 5u);
  EXPECT_FLOAT_EQ(values[0], 1);      // the centre of (0, 0)
  EXPECT_FLOAT_EQ(values[1], 1.5f);   // halfway to (0, 1)
  EXPECT_FLOAT_EQ(values[2], 3.5f);   // halfway between the rows below (0, 1)
  EXPECT_FLOAT_EQ(values[3], 6);      // the centre of (1, 2)
  EXPECT_EQ(values[4], -9999.0f);     // within the outer half cell
  std::vector<float> short_y;
  // The second x has no y. It gets -9999 and a warning, so the result still has one value for each
  // x.
  const std::string out = warned([&] { short_y = r.interpolate_points_bilinear({5, 15}, {15}); });
  EXPECT_TRUE(contains(out, "QelRaster::interpolate_points_bilinear you x and y vecs are not the same size, prepare "
                            "for segmentation.\n"));
  EXPECT_EQ(short_y, (std::vector<float>{1, -9999}));
}

// ===========================================================================
// Nodata filling
// ===========================================================================

TEST(QelRasterFilling, AlternatingFillOfASingleHole)
{
  QelRaster r = counting_raster(5, 5);
  r.set_data_element(2, 2, X);
  QelRaster filled;
  const std::string out = said([&] { filled = r.alternating_direction_nodata_fill(1); });
  // The second sweep finds no gap left and ends the filling. Later sweeps are not run, so the text
  // stops there.
  EXPECT_EQ(out, "Sweeping nodata, window width is: 1\n"
                 "LINE 8268, Sweep number: 0\nLine 8275, switch is: 0\n"
                 "Line 8285, the updated raster has 1 no data nodes \nLine 8452, testing ndv = 0\n"
                 "Line 8445, number of nodata nodes: 1\n"
                 "LINE 8268, Sweep number: 1\nLine 8275, switch is: 1\n"
                 "Line 8285, the updated raster has 0 no data nodes \nLine 8452, testing ndv = 0\n"
                 "Line 8445, number of nodata nodes: 0\n");
  // The eight neighbours average 104 / 8 = 13, the value the counting raster had in this cell
  // before.
  EXPECT_FLOAT_EQ(filled.get_data_element(2, 2), (7 + 8 + 9 + 12 + 14 + 17 + 18 + 19) / 8.0f);
  EXPECT_TRUE(r.is_nodata(2, 2));

  // A corner gap takes the only interior cell of its window.
  QelRaster corner = counting_raster(4, 4);
  corner.set_data_element(0, 0, X);
  {
    QelRecordedReport report;
    // A window width of 0 is replaced by 1 with a warning, so the filling goes on as if 1 had been
    // given.
    filled = corner.alternating_direction_nodata_fill(0);
    EXPECT_EQ(report.text().rfind("You need a positive window width, defaulting to 1\n", 0), 0u);
    EXPECT_EQ(report.text(QelReportChannel::Warning), "You need a positive window width, defaulting to 1\n");
  }
  // Cells (0, 1) and (1, 0) are in the window too but lie on the grid's edge and aren't used. The
  // corner takes the 6 of cell (1, 1).
  EXPECT_EQ(filled.get_data_element(0, 0), corner.get_data_element(1, 1));
}

TEST(QelRasterFilling, AlternatingFillReachesTheWesternColumn)
{
  // Data in column 3 only: columns 2 and 4 fill in sweep 0, column 1 in
  // sweep 1 and column 0 in sweep 2; sweep 3 finds no gap.
  const QelRaster r = raster_of(3, 5, {X, X, X, 3, X, X, X, X, 6, X, X, X, X, 9, X});
  QelRaster filled;
  const std::string out = said([&] { filled = r.alternating_direction_nodata_fill(1); });
  // The original 3 and 9 keep their values, since just the gaps are written. The filled cells all
  // become 6.
  EXPECT_EQ(cells(filled), (std::vector<float>{6, 6, 6, 3, 6, 6, 6, 6, 6, 6, 6, 6, 6, 9, 6}));
  EXPECT_TRUE(contains(out, "LINE 8268, Sweep number: 3\nLine 8275, switch is: 3\n"
                            "Line 8285, the updated raster has 0 no data nodes "))
      << out;
  EXPECT_FALSE(contains(out, "Sweep number: 4"));
}

TEST(QelRasterFilling, AlternatingFillStopsWhenNothingCanBeFilled)
{
  // The first raster has no data at all. The second has a data cell, but in a 2 x 2 grid it lies
  // on the edge, where the fill doesn't take values from. They have 16 and 3 gaps.
  for (const QelRaster& r : {uniform_raster(4, 4, X), raster_of(2, 2, {1, X, X, X})})
  {
    QelRaster filled;
    QelRecordedReport report;
    filled = r.alternating_direction_nodata_fill(2);
    const std::string out = report.text();
    // Every gap of the first sweep is counted in the one warning.
    const std::vector<float> values = cells(r);
    const long long gaps = static_cast<long long>(std::count(values.begin(), values.end(), X));
    ASSERT_EQ(report.warnings().size(), 1u) << out;
    EXPECT_EQ(report.warnings()[0].Text,
              "Warning, " + std::to_string(gaps) + " gaps have no data within reach; stopping the sweeps\n");
    EXPECT_EQ(report.warnings()[0].Count, gaps);
    // A sweep that filled nothing would repeat without end or effect, so no second sweep may
    // start.
    EXPECT_FALSE(contains(out, "Sweep number: 1")) << out;
    EXPECT_EQ(cells(filled), cells(r));
  }
}

TEST(QelRasterFilling, IrregularFillsCloseOnlyEnclosedHoles)
{
  std::vector<float> values(49);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i);
  // Each value equals its index, 7 * row + col. Cells (3, 3) and (3, 4) form a hole with data all
  // round it, and each lies on a ray of the other.
  values[3 * 7 + 3] = values[3 * 7 + 4] = X;
  values[0 * 7 + 1] = values[1 * 7 + 1] = X;  // open to the northern edge
  const QelRaster r = raster_of(7, 7, values);

  QelRaster same;
  // A gap is filled when all eight of its rays meet data. At length 1, the east ray of (3, 3) ends
  // in the gap at (3, 4), so nothing is filled, in any of the sweeps.
  std::string out = said([&] { same = r.alternating_direction_nodata_fill_irregular_raster(1); });
  EXPECT_EQ(cells(same), cells(r));
  EXPECT_TRUE(contains(out, "LINE 8268, Sweep number: 3\nLine 8275, switch is: 3\n"));
  EXPECT_FALSE(contains(out, "Line 8285"));

  const QelRaster rays = r.alternating_direction_nodata_fill_irregular_raster(3);
  // The first data value on each ray of (3, 3), in the order NW, W, SW, N,
  // NE, E, SE, S; the east ray passes the gap at (3, 4) and meets (3, 5).
  EXPECT_FLOAT_EQ(rays.get_data_element(3, 3), (16 + 23 + 30 + 17 + 18 + 26 + 32 + 31) / 8.0f);
  EXPECT_TRUE(rays.is_nodata(1, 1));  // its north ray never meets data
  EXPECT_TRUE(rays.is_nodata(0, 1));

  // The one-pass form counts every data position met until all eight rays
  // have met data: seven at step 1, seven more at step 2 (the north-west ray
  // meets the gap at (1, 1) there).
  const QelRaster pass = r.nodata_fill_irregular_raster(20);
  // Step 1 leaves out the east neighbour, which is a gap. Step 2 then meets data to the east,
  // closing the eighth ray. The value is 351 / 14, about 25.07, against 193 / 8 for the form
  // above.
  const float step_1 = 16 + 23 + 30 + 17 + 18 + 32 + 31;
  const float step_2 = 22 + 36 + 10 + 12 + 26 + 40 + 38;
  EXPECT_FLOAT_EQ(pass.get_data_element(3, 3), (step_1 + step_2) / 14.0f);
  EXPECT_TRUE(pass.is_nodata(0, 1));  // edge cells never close
  EXPECT_TRUE(pass.is_nodata(1, 1));
  EXPECT_TRUE(r.is_nodata(3, 3));

  // Search distances past the grid's side reach nothing more: the int range
  // gives what the side gives.
  QelRaster widest_rays, side_rays, widest_window, side_window;
  // The calls are wrapped to keep their sweep messages off the console; the text itself isn't
  // needed.
  said([&] {
    widest_rays = r.alternating_direction_nodata_fill_irregular_raster(2147483647);
    side_rays = r.alternating_direction_nodata_fill_irregular_raster(8);
    widest_window = r.alternating_direction_nodata_fill(2147483647);
    side_window = r.alternating_direction_nodata_fill(7);
  });
  EXPECT_EQ(cells(widest_rays), cells(side_rays));
  EXPECT_FLOAT_EQ(widest_rays.get_data_element(3, 3), rays.get_data_element(3, 3));
  EXPECT_EQ(cells(widest_window), cells(side_window));
  const float side_distance = 7.0f * r.get_DataResolution();
  // Near the top of the float range, a distance divided by the cell size can be far too large for
  // an int, so it has to be held to the grid's side before it becomes a step count.
  EXPECT_EQ(cells(r.nodata_fill_irregular_raster(3.0e38f)), cells(r.nodata_fill_irregular_raster(side_distance)));
  EXPECT_TRUE(r.nodata_fill_irregular_raster(5).is_nodata(3, 3));  // below one cell: no ray
}

TEST(QelRasterFilling, FillAfterRemovingTheSeaAndTrimming)
{
  // A sea (values <= 0) in the western column and the southern row, and one
  // gap inside; the sea's corner cells make the trimmer drop row 0 and the
  // eastern column as well.
  std::vector<float> values(36, 5);
  for (int i = 0; i < 6; ++i)
    values[static_cast<std::size_t>(i) * 6] = values[30 + i] = -1;
  // The gap at (2, 3) lies inside the land, so trimming can't remove it and the fill has to close
  // it from its neighbours, which are all 5.
  values[2 * 6 + 3] = X;
  QelRaster r = raster_of(6, 6, values);
  QelRaster filled;
  const std::string out = said([&] { filled = r.alternating_direction_nodata_fill_with_trimmer(1); });
  EXPECT_EQ(out.rfind("Starting nodata filling by trimming the raster\nRemoving seas, NoDataValue is: -9999\n", 0), 0u);
  EXPECT_TRUE(contains(out, "I've trimmed the raster\nSweeping nodata, window width is: 1\n")) << out;
  EXPECT_TRUE(contains(out, "Trimmed raster dimensions are rows: 4 and cols: 4\n")) << out;
  // Rows 1 to 4 and columns 1 to 4 are left, 16 cells. Had the sea been removed after the fill or
  // not at all, values of -1 could still be among them.
  EXPECT_EQ(cells(filled), std::vector<float>(16, 5.0f));
  EXPECT_EQ(filled.get_XMinimum(), 10.0f);
  EXPECT_EQ(filled.get_YMinimum(), 10.0f);
  EXPECT_TRUE(r.is_nodata(0, 0));  // the sea is removed from the raster itself
}

TEST(QelRasterFilling, WritingGivenValuesAndNodataUtilities)
{
  const QelRaster r = counting_raster(2, 3);
  // Empty lists are accepted and give an equal raster rather than an error.
  EXPECT_EQ(cells(r.fill_with_interpolated_data({}, {}, {})), cells(r));
  QelRaster written;
  const std::string out =
      warned([&] { written = r.fill_with_interpolated_data({0, 1, 0, 5}, {2, 0, 2, 0}, {9, 8, 7, 6}); });
  // Cell (0, 2) is given twice, as 9 and then as 7, and the later value stays. Position (5, 0)
  // lies outside the grid and is passed over with a warning.
  EXPECT_EQ(cells(written), (std::vector<float>{1, 2, 7, 8, 5, 6}));
  EXPECT_TRUE(contains(out, "(5, 0)")) << out;
  EXPECT_EQ(cells(r), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // Row, column and value lists are read side by side, so lists of unequal length are fatal.
  EXPECT_EQ(qeltest::run_in_child([&] { r.fill_with_interpolated_data({0, 1}, {0}, {1, 2}); }).exit_status, 1);

  EXPECT_EQ(cells(r.create_raster_nodata()), std::vector<float>(6, X));

  QelRaster negative = raster_of(1, 3, {-2.5f, 4, X});
  // The check also changes the raster: the negative value -2.5 becomes nodata, as the second
  // message already shows.
  EXPECT_EQ(said([&] { negative.check_isolated_nodata(); }),
            "QelRaster::check_isolated_nodata stargine data point: row: 0 col: 0 data: -2.5"
            "QelRaster::check_isolated_nodata found nodata: row: 0 col: 0 data: -9999"
            "QelRaster::check_isolated_nodata stargine data point: row: 0 col: 2 data: -9999"
            "QelRaster::check_isolated_nodata found nodata: row: 0 col: 2 data: -9999Done!\n");
  EXPECT_EQ(cells(negative), (std::vector<float>{X, 4, X}));
  EXPECT_EQ(said([&] { negative.rudimentary_nodata_fill(); }), "Done!\n");
}

// ===========================================================================
// Nearest data
// ===========================================================================

TEST(QelRasterNearestData, RingSearchOfOneCell)
{
  float distance = 0, value = 0;
  const QelRaster r = counting_raster(5, 5);
  r.find_nearest_data(1, 2, distance, value);
  EXPECT_EQ(distance, 0.0f);
  // Cell (1, 2) holds data itself, so it is its own nearest data at distance 0.
  EXPECT_EQ(value, 8.0f);
  // Rings reach half the shorter side, which for a single row is none. Even the cell's own value
  // isn't given then, and both results are -9999.
  counting_raster(1, 7).find_nearest_data(0, 3, distance, value);
  EXPECT_EQ(distance, -9999.0f);
  EXPECT_EQ(value, -9999.0f);

  // Equally distant cells: west beats east, east beats south, south beats north.
  const struct
  {
    int data_rows[2];
    int data_cols[2];
    float winner;
  } ties[] = {{{2, 2}, {0, 4}, 10}, {{2, 4}, {4, 2}, 20}, {{4, 0}, {2, 2}, 30}};
  for (const auto& t : ties)
  {
    QelRaster ring = uniform_raster(5, 5, X);
    ring.set_data_element(t.data_rows[0], t.data_cols[0], t.winner);
    // The second cell of each pair is just as far away, two cells of 10 units, but holds 99.
    // Reading it would mean that the order of directions had changed.
    ring.set_data_element(t.data_rows[1], t.data_cols[1], 99);
    ring.find_nearest_data(2, 2, distance, value);
    EXPECT_EQ(value, t.winner);
    EXPECT_EQ(distance, 20.0f);
  }

  // The first ring holding data wins even when the next ring holds a nearer cell.
  QelRaster rings = uniform_raster(9, 9, X);
  rings.set_data_element(1, 1, 1);  // ring 3, 42.4 away
  rings.set_data_element(8, 4, 2);  // ring 4, 40 away
  rings.find_nearest_data(4, 4, distance, value);
  EXPECT_EQ(value, 1.0f);
  EXPECT_FLOAT_EQ(distance, std::sqrt(1800.0f));
  // No data within the largest ring (half the shorter side).
  QelRaster far = uniform_raster(9, 12, X);
  // The largest ring around (8, 0) is 9 / 2 = 4 cells wide, and the data cell lies 8 rows and 11
  // columns away.
  far.set_data_element(0, 11, 1);
  far.find_nearest_data(8, 0, distance, value);
  EXPECT_EQ(value, -9999.0f);
}

TEST(QelRasterNearestData, RastersAgreeWithTheRingSearchEverywhere)
{
  // The ring search of one cell serves as the reference for the form that treats the whole raster.
  // A fixed seed keeps the rasters the same on each run.
  std::mt19937 random(11);
  const struct
  {
    int rows, cols;
    // The shapes go from a single row, where no ring fits, through narrow and square grids to one
    // without any data. Dense and sparse data make the nearest cell lie close by or beyond the
    // last ring.
    int data_per_mille;
  } shapes[] = {{1, 9, 300}, {2, 2, 250}, {3, 17, 100}, {17, 3, 100}, {25, 25, 20}, {40, 31, 5}, {31, 40, 60},
                {60, 60, 2}, {64, 64, 300}, {12, 50, 0}};
  for (const auto& shape : shapes)
    for (int trial = 0; trial < 3; ++trial)
    {
      std::vector<float> values(static_cast<std::size_t>(shape.rows) * shape.cols);
      for (float& v : values)
        v = static_cast<int>(random() % 1000) < shape.data_per_mille ? static_cast<float>(random() % 500) : X;
      // Whole-number cell sizes and a non-round one, so distances tie exactly or by rounding.
      const float res = trial == 2 ? 0.3f : 10.0f * (trial + 1);
      const QelRaster r = raster_of(shape.rows, shape.cols, values, NDV, 0, 0, res);
      // The first raster holds the distances and the second the values, in this order.
      const std::vector<QelRaster> masks = r.get_nearest_distance_and_value_masks();
      ASSERT_EQ(masks.size(), 2u);
      for (int row = 0; row < shape.rows; ++row)
        for (int col = 0; col < shape.cols; ++col)
        {
          float distance = 0, value = 0;
          if (r.is_nodata(row, col))
            r.find_nearest_data(row, col, distance, value);
          else
            distance = value = X;  // data cells hold nodata in both rasters
          // The comparison is exact, without a tolerance. Both forms must therefore round
          // distances alike and settle ties the same way, or the values would differ at tied
          // cells.
          ASSERT_EQ(masks[0].get_data_element(row, col), distance)
              << shape.rows << "x" << shape.cols << " trial " << trial << " at " << row << "," << col;
          ASSERT_EQ(masks[1].get_data_element(row, col), value)
              << shape.rows << "x" << shape.cols << " trial " << trial << " at " << row << "," << col;
        }
    }
}

TEST(QelRasterNearestData, MaskLimitsTheCellsTreated)
{
  const QelRaster r = raster_of(3, 3, {1, X, X, X, X, X, X, X, 9});
  // A mask cell counts when it isn't nodata, whatever its value, so the zeros select (0, 0), (0,
  // 1) and (1, 0). The first of these holds data itself and stays nodata; the other two find the 1
  // beside them at distance 10.
  const QelRaster mask = raster_of(3, 3, {0, 0, X, 0, X, X, X, X, X});
  const std::vector<QelRaster> masks = r.get_nearest_distance_and_value_masks(mask);
  EXPECT_EQ(cells(masks[0]), (std::vector<float>{X, 10, X, 10, X, X, X, X, X}));
  EXPECT_EQ(cells(masks[1]), (std::vector<float>{X, 1, X, 1, X, X, X, X, X}));
  EXPECT_EQ(masks[0].get_XMinimum(), r.get_XMinimum());
  // A mask with another number of columns can't be matched cell by cell and ends in a fatal error.
  EXPECT_EQ(qeltest::run_in_child([&] { r.get_nearest_distance_and_value_masks(counting_raster(3, 4)); }).exit_status,
            1);
}
