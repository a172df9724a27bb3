// QelRaster operations: extents, edges and borders, map algebra and summary
// values, tables and text files, nodata filling and nearest data (with the
// integer twins of the extent, edge and table operations).
#include "QelIndexRaster.hpp"
#include "QelRaster.hpp"
#include "QelRasterFormat.hpp"
#include "TestSupport.hpp"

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

using qeltest::ScratchDir;

namespace
{
using GeoMap = std::map<std::string, std::string>;
// Default nodata value of the float fixtures; index_of defaults to the same number as an int.
const float NDV = -9999;
const float X = NDV;  // a nodata cell in a fixture

// Builds a grid from a flat list given row by row, so the cell at (r, c) comes from values[r *
// cols + c]. The list must hold at least rows * cols numbers, because the indexing is not
// bounds-checked.
TNT::Array2D<float> grid_of(int rows, int cols, const std::vector<float>& values)
{
  TNT::Array2D<float> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = values[static_cast<std::size_t>(r) * cols + c];
  return grid;
}

// Row 0 is the northern row, while ymin is the southern edge. The north edge is therefore ymin +
// rows * res, which the expected map info texts below rely on. The raster starts with no
// georeferencing texts; a test that needs them calls impose_georeferencing_UTM.
QelRaster raster_of(int rows, int cols, const std::vector<float>& values, float xmin = 0, float ymin = 0,
                    float res = 10, float ndv = NDV)
{
  return QelRaster(rows, cols, xmin, ymin, res, ndv, grid_of(rows, cols, values), GeoMap());
}

// rows x cols of `fill`.
QelRaster uniform_raster(int rows, int cols, float fill, float xmin = 0, float ymin = 0, float res = 10)
{
  return raster_of(rows, cols, std::vector<float>(static_cast<std::size_t>(rows) * cols, fill), xmin, ymin, res);
}

// 1, 2, 3, ... row by row.
QelRaster counting_raster(int rows, int cols, float xmin = 0, float ymin = 0, float res = 10)
{
  std::vector<float> values(static_cast<std::size_t>(rows) * cols);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i + 1);
  return raster_of(rows, cols, values, xmin, ymin, res);
}

QelIndexRaster index_of(int rows, int cols, const std::vector<int>& values, float xmin = 0, float ymin = 0,
                        float res = 10, int ndv = -9999)
{
  TNT::Array2D<int> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = values[static_cast<std::size_t>(r) * cols + c];
  return QelIndexRaster(rows, cols, xmin, ymin, res, ndv, grid, GeoMap());
}

std::vector<float> cells(const QelRaster& r)
{
  return r.get_RasterData_vector();
}

// Reads the cells in the same row-by-row order that index_of takes them, so an expected vector can
// be written just like a fixture.
std::vector<int> cells(const QelIndexRaster& r)
{
  std::vector<int> values;
  for (int row = 0; row < r.get_NRows(); ++row)
    for (int col = 0; col < r.get_NCols(); ++col)
      values.push_back(r.get_data_element(row, col));
  return values;
}

// The map info text alone, as comma-separated elements. Comparing it as a string also pins the
// spacing, which differs between the operations tested here.
std::string map_info(const QelRaster& r)
{
  return qel_georeferencing_text(r.get_GeoReferencingStrings(), QelMapInfoKey);
}

// Runs `body` with standard output captured and returns what it printed.
template <typename Body>
std::string printed_by(Body body)
{
  // GoogleTest allows a single stdout capture at a time, so calls must not be nested. The body's
  // own result is not returned, which is why the callers' lambdas assign to a variable captured by
  // reference.
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

bool contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

// The four border lines of a raster hold no nodata cell.
bool edges_free_of_nodata(const QelRaster& r)
{
  // The corners are visited by both loops. A raster with no rows and no columns passes, since
  // neither loop runs.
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
  // Each i writes four cells: the top row, the bottom row (90 + i), the west column (10 * i) and
  // the east column (10 * i + 9). That leaves an 8 x 8 block of fives.
  for (int i = 0; i < 10; ++i)
    values[i] = values[90 + i] = values[10 * i] = values[10 * i + 9] = X;
  QelRaster source = raster_of(10, 10, values, 300, 200, 30);
  source.impose_georeferencing_UTM(13, "N");
  const GeoMap source_map = source.get_GeoReferencingStrings();

  QelRaster trimmed;
  const std::string out = printed_by([&] { trimmed = source.RasterTrimmerSpiral(); });
  for (const char* side : {"north", "east", "south", "west"})
    EXPECT_TRUE(contains(out, std::string("I found the ") + side + " border!\n")) << side;
  // The borders are inclusive indices into the source, so rows 1 to 8 give 8 - 1 + 1 = 8 rows.
  EXPECT_TRUE(contains(out, "\n\nHere are the trimmed borders: \nNb: 1 Eb: 8 Sb: 8 Wb: 1\n")) << out;
  // One column lost in the west moves the corner from 300 to 330, and one row lost in the south
  // moves it from 200 to 230. The row lost in the north has no effect on YMinimum.
  EXPECT_TRUE(contains(out, "New dimensions are: rows: 8 cols: 8\nMin row: 1 max_row: 8\nMin col: 1 max_col: 8\n"
                            "NRows: 10 and NCols: 10\nGot the new data array!\nNew XLL is: 330 old is: 300\n"
                            "New YLL is: 230 old is: 200\nMaking a new raster, with the following:\n"
                            "Nrows: 8 NCols: 8\nXMinimum: 330 YMinimum: 230\nDataResolution: 30 NDV: -9999\n"
                            "Size of data, Rows 8 Cols: 8\nMade the raster, now for georeferencing strings..."))
      << out;
  EXPECT_TRUE(contains(out, "done!\n"));

  EXPECT_EQ(trimmed.get_NRows(), 8);
  EXPECT_EQ(trimmed.get_NCols(), 8);
  EXPECT_EQ(trimmed.get_XMinimum(), 330.0f);
  EXPECT_EQ(trimmed.get_YMinimum(), 230.0f);
  EXPECT_EQ(cells(trimmed), std::vector<float>(64, 5.0f));
  // The northing in the text is the top edge of the result, 230 + 8 * 30 = 470. The two cell sizes
  // are written without spaces here, unlike in the text RasterTrimmer gives.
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
  std::string out = printed_by([&] { same = full.RasterTrimmerSpiral(); });
  EXPECT_TRUE(contains(out, "Nb: 0 Eb: 4 Sb: 3 Wb: 0\n")) << out;
  EXPECT_EQ(cells(same), cells(full));
  EXPECT_EQ(same.get_XMinimum(), full.get_XMinimum());
  EXPECT_EQ(same.get_YMinimum(), full.get_YMinimum());

  // Nodata 0 with a clean first row: the north border is row 0.
  const QelRaster zero_ndv(3, 3, 0, 0, 1, 0, grid_of(3, 3, {1, 2, 3, 4, 5, 0, 7, 8, 9}), GeoMap());
  out = printed_by([&] { same = zero_ndv.RasterTrimmerSpiral(); });
  EXPECT_TRUE(contains(out, "Nb: 0 ")) << out;
  EXPECT_TRUE(edges_free_of_nodata(same));

  // A single row cannot be trimmed: the failure message and an equal, independent copy.
  const QelRaster one_row = counting_raster(1, 6);
  out = printed_by([&] { same = one_row.RasterTrimmerSpiral(); });
  // The whole output is compared, so this also shows that no border was reported before the
  // trimmer gave up.
  EXPECT_EQ(out, "Couldn't trim your raster, sorry! Returning original raster\n");
  EXPECT_EQ(cells(same), cells(one_row));
  // TNT arrays share their storage when copied, so writing to the result is what proves that its
  // grid is separate from the source's.
  same.set_data_element(0, 0, 42);
  EXPECT_EQ(one_row.get_data_element(0, 0), 1.0f);

  // Nodata everywhere: the edges meet before any border is found.
  out = printed_by([&] { same = uniform_raster(5, 5, X).RasterTrimmerSpiral(); });
  EXPECT_TRUE(contains(out, "Couldn't trim your raster, sorry!")) << out;
  EXPECT_EQ(same.get_NRows(), 5);
}

TEST(QelRasterExtents, SpiralTrimOfTheExampleDem)
{
  const QelRaster dem(ExampleDem, "bil");
  const GeoMap dem_map = dem.get_GeoReferencingStrings();
  QelRaster trimmed;
  const std::string out = printed_by([&] { trimmed = dem.RasterTrimmerSpiral(); });
  int north = -1, east = -1, south = -1, west = -1;
  const std::size_t at = out.find("Nb: ");
  ASSERT_NE(at, std::string::npos) << out;
  // Reads the borders back from the printed line, where labels and numbers alternate as in "Nb: 1
  // Eb: 8 Sb: 8 Wb: 1". The checks below then hold for whatever rectangle the spiral settles on.
  std::istringstream borders(out.substr(at));
  std::string label;
  borders >> label >> north >> label >> east >> label >> south >> label >> west;

  EXPECT_TRUE(edges_free_of_nodata(trimmed));
  // Adds up the rows and columns removed on all four sides. Without this, a trim that removed
  // nothing would satisfy the comparisons that follow.
  EXPECT_GT(north + west + (dem.get_NRows() - 1 - south) + (dem.get_NCols() - 1 - east), 0);
  ASSERT_EQ(trimmed.get_NRows(), south - north + 1);
  ASSERT_EQ(trimmed.get_NCols(), east - west + 1);
  // Cell (row, col) of the result must be cell (row + north, col + west) of the DEM. ASSERT stops
  // at the first mismatch rather than reporting thousands of cells.
  for (int row = 0; row < trimmed.get_NRows(); ++row)
    for (int col = 0; col < trimmed.get_NCols(); ++col)
      ASSERT_EQ(trimmed.get_data_element(row, col), dem.get_data_element(row + north, col + west));
  const float res = dem.get_DataResolution();
  // Compared exactly, so the expected corner is worked out in float as well. Columns removed in
  // the west raise XMinimum; rows removed in the south, NRows - 1 - south of them, raise YMinimum.
  EXPECT_EQ(trimmed.get_XMinimum(), dem.get_XMinimum() + static_cast<float>(west) * res);
  EXPECT_EQ(trimmed.get_YMinimum(), dem.get_YMinimum() + static_cast<float>(dem.get_NRows() - 1 - south) * res);
  const float y_max = trimmed.get_YMinimum() + static_cast<float>(trimmed.get_NRows()) * res;
  const std::vector<std::string> elements = qel_split_map_info(map_info(trimmed));
  ASSERT_EQ(elements.size(), 10u);
  // Elements 3 and 4 of the map info are the easting and northing of the top left corner. The
  // northing is checked twice, upwards from the new YMinimum and downwards from the DEM's own top
  // edge, and both must agree.
  EXPECT_EQ(std::stod(elements[3]), 730920.0 + 60.0 * west);
  EXPECT_EQ(std::stod(elements[4]), static_cast<double>(y_max));
  EXPECT_EQ(std::stod(elements[4]), 4069260.0 - 60.0 * north);
  EXPECT_EQ(dem.get_GeoReferencingStrings(), dem_map);
  EXPECT_EQ(dem.get_NRows(), 545);

  // A round trip through a bil file: the corner and every cell must survive writing and reading.
  // The captured output is dropped just to keep the test log quiet.
  ScratchDir dir;
  printed_by([&] { trimmed.write_raster(dir.file("trimmed"), "bil"); });
  const QelRaster reread(dir.file("trimmed"), "bil");
  EXPECT_EQ(reread.get_XMinimum(), trimmed.get_XMinimum());
  EXPECT_EQ(reread.get_YMinimum(), trimmed.get_YMinimum());
  EXPECT_EQ(cells(reread), cells(trimmed));

  // The shell returns a nonzero status when it cannot find the command. GTEST_SKIP leaves the test
  // at this point, so everything above has already been checked and only the comparison with
  // gdalinfo is given up.
  if (std::system("command -v gdalinfo > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "gdalinfo is not on PATH";
  const auto info = qeltest::run_command("gdalinfo " + dir.file("trimmed.bil"));
  ASSERT_EQ(info.exit_status, 0) << info.standard_error;
  std::ostringstream size, origin;
  size << "Size is " << trimmed.get_NCols() << ", " << trimmed.get_NRows();
  // gdalinfo prints the origin with 15 decimals, so the expected text needs the same fixed
  // precision to match.
  origin << "Origin = (" << std::fixed;
  origin.precision(15);
  origin << 730920.0 + 60.0 * west << "," << 4069260.0 - 60.0 * north << ")";
  for (const std::string& expected : {size.str(), origin.str(), std::string("Pixel Size = (60.000000000000000,-60.000000000000000)"),
                                      std::string("UTM zone 16N")})
    EXPECT_TRUE(contains(info.standard_output, expected)) << expected << "\n" << info.standard_output;
}

TEST(QelRasterExtents, BoundingBoxTrimmersMoveTheCornerOfTheResultOnly)
{
  // A block of data in rows 3 to 5 and columns 2 to 7, with nodata all around. Each value spells
  // out its place as row * 100 + col, so 302 is row 3, column 2, and a shifted window shows up at
  // once.
  std::vector<float> values(120, X);
  for (int row = 3; row <= 5; ++row)
    for (int col = 2; col <= 7; ++col)
      values[static_cast<std::size_t>(row) * 12 + col] = static_cast<float>(row * 100 + col);
  QelRaster source = raster_of(10, 12, values, 300, 200, 30);
  source.impose_georeferencing_UTM(13, "N");
  const GeoMap source_map = source.get_GeoReferencingStrings();

  const QelRaster trimmed = source.RasterTrimmer();
  EXPECT_EQ(trimmed.get_NRows(), 3);
  EXPECT_EQ(trimmed.get_NCols(), 6);
  // Two columns go in the west, 300 + 2 * 30 = 360, and rows 6 to 9 go in the south, 200 + 4 * 30
  // = 320. The top edge in the map info is then 320 + 3 * 30 = 410.
  EXPECT_EQ(trimmed.get_XMinimum(), 360.0f);
  EXPECT_EQ(trimmed.get_YMinimum(), 320.0f);
  EXPECT_EQ(trimmed.get_data_element(0, 0), 302.0f);
  EXPECT_EQ(trimmed.get_data_element(2, 5), 507.0f);
  EXPECT_EQ(map_info(trimmed), "UTM, 1, 1, 360, 410, 30, 30, 13, North, WGS-84");
  EXPECT_EQ(source.get_GeoReferencingStrings(), source_map);

  // The box grows by two cells on each side, to rows 1 to 7 and columns 0 to 9. The west edge is
  // back at column 0, hence 300, and two southern rows are still dropped, giving 260.
  const QelRaster padded = source.RasterTrimmerPadded(2);
  EXPECT_EQ(padded.get_NRows(), 7);
  EXPECT_EQ(padded.get_NCols(), 10);
  EXPECT_EQ(padded.get_XMinimum(), 300.0f);
  EXPECT_EQ(padded.get_YMinimum(), 260.0f);
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 10; ++col)
    {
      // The data keeps its distance of two cells from the padded edges, so source cell (3, 2)
      // lands at (2, 2).
      const bool data = row >= 2 && row <= 4 && col >= 2 && col <= 7;
      EXPECT_EQ(padded.is_nodata(row, col), !data) << row << "," << col;
    }
  EXPECT_EQ(padded.get_data_element(2, 2), 302.0f);
  EXPECT_EQ(map_info(padded), "UTM, 1, 1, 300, 470, 30, 30, 13, North, WGS-84");
  EXPECT_EQ(source.get_GeoReferencingStrings(), source_map);

  // A padding past the grid's edges gives nodata margins.
  const QelRaster wide = source.RasterTrimmerPadded(4);
  // Four cells of padding reach from row -1 to row 9 and from column -2 to column 11, which makes
  // 11 x 14. The corner moves two cells west of the source's own, to 240.
  EXPECT_EQ(wide.get_NRows(), 11);
  EXPECT_EQ(wide.get_NCols(), 14);
  EXPECT_EQ(wide.get_XMinimum(), 300.0f - 2 * 30.0f);
  EXPECT_TRUE(wide.is_nodata(0, 0));
  EXPECT_EQ(wide.get_data_element(4, 4), 302.0f);
}

TEST(QelRasterExtents, TrimmersThatCannotTrim)
{
  const QelRaster full = counting_raster(3, 4);
  QelRaster same;
  const std::string out = printed_by([&] { same = full.RasterTrimmerPadded(0); });
  EXPECT_EQ(out, "Raster cannot be trimmed! \nReturning original raster.\n\n");
  EXPECT_EQ(cells(same), cells(full));
  EXPECT_EQ(cells(full.RasterTrimmer()), cells(full));
  // Without any data cell there is no bounding box: an equal copy.
  EXPECT_EQ(printed_by([&] { same = uniform_raster(3, 3, X).RasterTrimmer(); }).empty(), false);
  EXPECT_EQ(same.get_NRows(), 3);
}

TEST(QelRasterExtents, IndexTrimmerKeepsTheNorthernRowAndDropsTheTexts)
{
  // The data spans rows 0 to 2 and columns 0 to 1. The 7 sits in the very first row, so a trimmer
  // that skipped row 0 would lose it. One row goes in the south, which raises YMinimum from 100 to
  // 110.
  QelIndexRaster source = index_of(4, 3, {7, -9999, -9999, -9999, 8, -9999, -9999, 9, -9999, -9999, -9999, -9999},
                                   100, 100, 10);
  source.impose_georeferencing_UTM(13, "N");
  const QelIndexRaster trimmed = source.RasterTrimmer();
  EXPECT_EQ(trimmed.get_NRows(), 3);
  EXPECT_EQ(trimmed.get_NCols(), 2);
  EXPECT_EQ(cells(trimmed), (std::vector<int>{7, -9999, -9999, 8, -9999, 9}));
  EXPECT_EQ(trimmed.get_XMinimum(), 100.0f);
  EXPECT_EQ(trimmed.get_YMinimum(), 110.0f);
  EXPECT_TRUE(trimmed.get_GeoReferencingStrings().empty());
  EXPECT_FALSE(source.get_GeoReferencingStrings().empty());
}

TEST(QelRasterExtents, ClipToASmallerRasterSharingTheSouthEastCorner)
{
  QelRaster big = counting_raster(10, 10);
  big.impose_georeferencing_UTM(13, "N");
  // Spans 30 to 100 east and 0 to 70 north, which is rows 3 to 9 and columns 3 to 9 of the big
  // raster.
  const QelRaster smaller = uniform_raster(7, 7, 1.0f, 30, 0, 10);
  QelRaster clipped;
  const std::string out = printed_by([&] { clipped = big.clip_to_smaller_raster(smaller); });
  // The printed right column and lower row, both 10, lie one past the last cell, so 10 - 3 gives
  // the 7 rows and 7 columns.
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
  EXPECT_EQ(clipped.get_data_element(0, 0), big.get_data_element(3, 3));
  EXPECT_EQ(clipped.get_data_element(6, 6), 100.0f);  // the last row and column are kept
  EXPECT_EQ(map_info(clipped), "UTM, 1, 1, 30, 70,10,10, 13, North, WGS-84");

  // The same window from an integer raster, and the integer clips.
  const QelIndexRaster small_index(smaller);
  const std::string index_out = printed_by([&] { clipped = big.clip_to_smaller_raster(small_index); });
  EXPECT_TRUE(contains(index_out, "Small XLLCol: 3 XLR_col: 10 XLLrow: 10 YUL_row: 3\nNew NRows: 7 New_NCols: 7\n"
                                  "Making the raster\n"))
      << index_out;
  EXPECT_FALSE(contains(index_out, "Checking lower left row."));
  EXPECT_EQ(clipped.get_data_element(6, 6), 100.0f);
  // Both integer overloads must pick the same window as the float clips: row 3, column 3 holds 3 *
  // 10 + 3 + 1 = 34, and the last cell holds 100.
  const QelIndexRaster big_index(big);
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
  const QelIndexRaster smaller = index_of(3, 3, {1, -9999, 3, 4, 2000000, 6, 7, 8, 9}, 20, 20, 10);
  QelIndexRaster padded;
  const std::string out = printed_by([&] { padded = big.PadSmallerRaster(smaller); });
  // Comparing rfind from position 0 with 0 is a prefix test: the output must begin with these
  // lines, and may go on after them.
  EXPECT_EQ(out.rfind("Checking lower left row.\ninteger subtraction: 2\nfloat subtraction: 2.5\n", 0), 0u) << out;
  std::vector<int> expected(36, 0);
  // Both the nodata cell and the 2000000 come out as 0, the same value as the cells outside the
  // window.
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
  std::vector<float> values(100 * 100);
  // The value r * 1000 + c names the fine cell it came from. The largest, 99099, is still exact in
  // a float, so the samples can be compared exactly.
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 100; ++c)
      values[static_cast<std::size_t>(r) * 100 + c] = static_cast<float>(r * 1000 + c);
  QelRaster fine = raster_of(100, 100, values, 500, 700, 10);
  fine.impose_georeferencing_UTM(13, "N");
  QelRaster coarse;
  printed_by([&] { coarse = fine.Resample(30); });
  // 100 cells of 10 make 1000, which holds 33 whole cells of 30; the remainder is dropped.
  EXPECT_EQ(coarse.get_NRows(), 33);
  EXPECT_EQ(coarse.get_NCols(), 33);
  EXPECT_EQ(coarse.get_DataResolution(), 30.0f);
  EXPECT_EQ(coarse.get_XMinimum(), 500.0f);
  EXPECT_EQ(coarse.get_YMinimum(), 700.0f);
  // Each coarse cell takes the middle one of its 3 x 3 fine cells, at index 3 * i + 1: coarse 0
  // reads fine 1, coarse 1 reads fine 4 and coarse 32 reads fine 97.
  EXPECT_EQ(coarse.get_data_element(0, 0), 1001.0f);
  EXPECT_EQ(coarse.get_data_element(1, 1), 4004.0f);
  EXPECT_EQ(coarse.get_data_element(32, 32), 97097.0f);
  // The lower left corner stays at 500, 700, so the top edge is 700 + 33 * 30 = 1690.
  EXPECT_EQ(map_info(coarse), "UTM, 1, 1, 500, 1690,30,30, 13, North, WGS-84");

  const QelIndexRaster coarse_index = QelIndexRaster(fine).Resample(30);
  EXPECT_EQ(coarse_index.get_NRows(), 33);
  EXPECT_EQ(coarse_index.get_data_element(1, 1), 4004);
  EXPECT_TRUE(coarse_index.get_GeoReferencingStrings().empty());

  // A cell size finer than the data is refused by ending the process, in the float and the integer
  // version alike, so each call gets its own child.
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
  // After this call the raster holds a double grid beside the float one. Stripping has to cut
  // both, or the double grid would no longer fit the header's dimensions.
  r.create(4, 5, 0.0, 0.0, 10.0, -9999, doubles);
  r.strip_raster_padding();
  EXPECT_EQ(r.get_NRows(), 2);
  EXPECT_EQ(r.get_NCols(), 3);
  // One row and one column go on each side: rows 1 to 2 and columns 1 to 3 of a grid five wide
  // remain, 7 to 9 and 12 to 14.
  EXPECT_EQ(cells(r), (std::vector<float>{7, 8, 9, 12, 13, 14}));
  const TNT::Array2D<double> stripped = r.get_RasterData_dbl();
  ASSERT_EQ(stripped.dim1(), 2);
  ASSERT_EQ(stripped.dim2(), 3);
  EXPECT_EQ(stripped[0][0], 11.0);
  EXPECT_EQ(stripped[1][2], 23.0);

  // With two rows, removing one on each side would leave nothing, so the call ends the process.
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
  // With 0 as the second argument only the outer two rows and columns are blanked, and the
  // interior keeps its values.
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
      // With 1 as the second argument a cell is also blanked if its window reaches nodata. The
      // hole at (5, 5) with a width of 2 therefore blanks rows 3 to 7 and columns 3 to 7.
      const bool expected = row < 2 || row > 7 || col < 2 || col > 7 || (row >= 3 && row <= 7 && col >= 3 && col <= 7);
      EXPECT_EQ(windowed.is_nodata(row, col), expected) << row << "," << col;
    }
  EXPECT_FALSE(holed.is_nodata(4, 4));  // the source is unchanged
}

TEST(QelRasterEdges, BorderWindowAgreesWithADirectSearchOnRandomRasters)
{
  // The fixed seed gives the same rasters on every platform, because the standard defines this
  // generator's output and the code takes remainders instead of using library distributions, whose
  // results may differ.
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial)
  {
    // Sides run from 5 to 24 and widths from 1 to 3, so some trials may have a border that covers
    // the whole grid, such as 5 rows with a width of 3.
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
        // Border cells are settled here, and the search below is then skipped for them. For the
        // others it looks through the full square window and stops after the first row that holds
        // nodata.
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
  // The raster holds no nodata at all, yet its outer cells are flagged: beyond the grid counts as
  // nodata.
  for (int i = 0; i < 6; ++i)
    expected[i] = expected[30 + i] = expected[6 * i] = expected[6 * i + 5] = 1;
  EXPECT_EQ(cells(r.find_cells_bordered_by_nodata()), expected);
  r.set_data_element(3, 2, X);
  // The hole at (3, 2) flags itself and its eight neighbours, diagonals included.
  for (int row = 2; row <= 4; ++row)
    for (int col = 1; col <= 3; ++col)
      expected[static_cast<std::size_t>(row) * 6 + col] = 1;
  EXPECT_EQ(cells(r.find_cells_bordered_by_nodata()), expected);
}

TEST(QelRasterEdges, PadRasterSymmetricMirrorsWithoutRepeatingTheEdges)
{
  const QelRaster r = counting_raster(3, 3);
  // The padded grid must already have the right size, the source plus the width on both sides: 3 +
  // 2 * 2 = 7.
  TNT::Array2D<float> padded(7, 7);
  int w = 2;
  r.PadRasterSymmetric(padded, w);
  // Source row or column for each padded one. The mirror lies on the edge cell itself, so the edge
  // appears once: 2, 1, then 0, 1, 2, then 1, 0.
  const int source_index[7] = {2, 1, 0, 1, 2, 1, 0};
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j)
      EXPECT_EQ(padded[i][j], r.get_data_element(source_index[i], source_index[j])) << i << "," << j;
  EXPECT_EQ(w, 2);

  for (const auto& body : std::vector<std::function<void()>>{
           [&] {
             TNT::Array2D<float> too_small(6, 7);
             int width = 2;
             r.PadRasterSymmetric(too_small, width);
           },
           [&] {
             // The size is right for a width of 3, 3 + 2 * 3 = 9, but mirroring without repeating
             // the edge finds just two more cells in a source of three, so the width itself is
             // refused.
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
  // Index 24 is row 3, column 3, the centre of the grid.
  values[24] = 7;
  const QelRaster r = raster_of(7, 7, values);
  const struct
  {
    float radius;
    int n_cells;
    // Cells are 10 wide, so a diagonal neighbour is about 14.14 away: a radius of 15 reaches it
    // and 14 does not. The radius of 10 shows that a distance equal to the radius still counts.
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
  EXPECT_EQ(raster_of(7, 7, values).BufferRasterData(10).get_data_element(3, 4), 9.0f);
}

TEST(QelRasterEdges, MergingRasters)
{
  const QelRaster base = raster_of(2, 2, {1, 2, X, 4});
  const QelRaster other = raster_of(2, 2, {X, 20, 30, X});
  // The argument wins wherever it holds data, so 20 replaces 2; the base's own value stays where
  // the argument is nodata.
  EXPECT_EQ(cells(base.MergeRasters(other)), (std::vector<float>{1, 20, 30, 4}));

  QelIndexRaster index_base = index_of(2, 2, {1, 2, -9999, 4});
  // The integer version merges into the raster it is called on, whereas MergeRasters returns the
  // result and leaves its raster alone.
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
  // A single data cell at the centre. Padding by 2 spreads it into a full 5 x 5 block, corners
  // included, and changes the raster in place.
  values[24] = 4;
  QelIndexRaster grown = index_of(7, 7, values);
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
  EXPECT_EQ(tie.get_data_element(1, 1), 2);
  // A padding of 0 must leave the gap open even though it has data on both sides.
  QelIndexRaster unchanged = index_of(1, 3, {1, -9999, 2});
  unchanged.PadRaster(0);
  EXPECT_EQ(unchanged.get_data_element(0, 1), -9999);
}
