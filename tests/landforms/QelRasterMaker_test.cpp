// QelRasterMaker construction, cell edits, minimum and maximum, smoothing,
// exports and clipping (the example DEM clipped to sub-windows and read back).
#include "landforms/QelRasterMaker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "raster/QelRasterFormat.hpp"
#include "raster/QelRasterInfo.hpp"
#include "LandformsTestSupport.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "TestReports.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::reported;
using qeltest::contains;
using qeltest::raster_from_rows;
using qeltest::maker_of;
using qeltest::expect_fatal;
using qeltest::rows_of;
using qeltest::Rows;

namespace
{
// Stands for a cell without data in the grids below. A float holds -9999 exactly, so the exact
// comparisons in this file can rely on it.
constexpr float N = -9999.0f;
}  // namespace

TEST(QelRasterMakerConstruction, DefaultsAndResizing)
{
  const QelRaster made = QelRasterMaker().return_as_raster();
  EXPECT_EQ(made.get_NRows(), 100);
  EXPECT_EQ(made.get_NCols(), 100);
  EXPECT_EQ(made.get_XMinimum(), 0.0f);
  EXPECT_EQ(made.get_YMinimum(), 0.0f);
  EXPECT_EQ(made.get_DataResolution(), 10.0f);
  EXPECT_EQ(made.get_NoDataValue(), -9999);
  EXPECT_EQ(made.get_RasterData_vector(), std::vector<float>(10000, 0.0f));
  // The expected strings are produced by imposing zone 1 north on a copy, so the test depends on
  // the maker's default zone and not on how the strings are worded.
  QelRaster zone_one = made;
  zone_one.impose_georeferencing_UTM(1, "N");
  EXPECT_EQ(made.get_GeoReferencingStrings(), zone_one.get_GeoReferencingStrings());

  // Nodata value, corner, cell size and zone all differ from the maker's defaults, so the checks
  // after the resize can tell what is kept from what is replaced.
  QelRaster source = qeltest::raster_of(2, 2, {1, 2, 3, 4}, -1, 500, 800, 5);
  source.impose_georeferencing_UTM(16, "N");
  QelRasterMaker maker(source);
  // Rows, columns, cell size and fill value are replaced, while the corner and the nodata value of
  // the source stay. The grid then holds 50 x 40 = 2000 cells of 1.
  maker.resize_and_reset(50, 40, 30, 1);
  EXPECT_EQ(maker.get_NRows(), 50);
  EXPECT_EQ(maker.get_NCols(), 40);
  EXPECT_EQ(maker.get_XMinimum(), 500.0f);
  EXPECT_EQ(maker.get_YMinimum(), 800.0f);
  EXPECT_EQ(maker.get_DataResolution(), 30.0f);
  EXPECT_EQ(maker.get_NoDataValue(), -1);
  EXPECT_EQ(maker.get_RasterData_vector(), std::vector<float>(2000, 1.0f));
  // The zone does not survive the resize: the source was in zone 16, yet the maker's strings must
  // equal those for zone 1. Starting from the maker's own raster keeps the corner and cell size
  // the same on both sides.
  QelRaster expected_map = maker.return_as_raster();
  expected_map.impose_georeferencing_UTM(1, "N");
  EXPECT_EQ(maker.get_GeoReferencingStrings(), expected_map.get_GeoReferencingStrings());

  // A maker built from a raster holds its own grid, and so does the raster it hands back.
  QelRasterMaker copy(source);
  // Taken before the constant is written, so a grid shared with either the source or this raster
  // would show 9 where 1 is expected.
  QelRaster handed = copy.return_as_raster();
  copy.set_to_constant_value(9);
  EXPECT_EQ(source.get_data_element(0, 0), 1.0f);
  EXPECT_EQ(handed.get_data_element(0, 0), 1.0f);
}

TEST(QelRasterMakerConstruction, SizesNoRasterHoldsStopBeforeAnyGridIsMade)
{
  // The first two cell counts are far beyond an int. 65536 x 32768 is exactly 2^31, one more than
  // the largest 32-bit int, so a product taken in int would overflow. The last two have a zero and
  // a negative dimension.
  const struct
  {
      int nrows, ncols;
  } sizes[] = {{200, 2147483647}, {2147483647, 400}, {65536, 32768}, {0, 10}, {10, -1}};
  for (const auto& c : sizes)
  {
    // A fatal error ends the process with status 1, so each size runs in a child and the loop can
    // go on to the next one.
    const auto result = qeltest::run_in_child([&] {
      QelRasterMaker maker;
      maker.resize_and_reset(c.nrows, c.ncols, 10, 0);
    });
    EXPECT_EQ(result.exit_status, 1) << c.nrows << " x " << c.ncols;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: QelRasterMaker::resize_and_reset: a grid of " +
                                                              std::to_string(c.nrows) + " rows x " +
                                                              std::to_string(c.ncols) + " columns"))
        << result.standard_output;
  }
}

TEST(QelRasterMakerConstruction, FromAHeaderOrAFile)
{
  qeltest::ScratchDir dir;
  const std::string base = dir.file("dem");
  qeltest::write_utm_bil(base, 2, 3, {1, 2, 3, N, 5, 6});
  QelRasterInfo info(base, "bil", QelRasterReading());
  QelRasterMaker from_header(info);
  qeltest::expect_same_header(from_header, info);
  EXPECT_EQ(from_header.get_GeoReferencingStrings(), info.get_GeoReferencingStrings());
  // The file holds 1, 2, 3, 5, 6 and a nodata cell, but a maker built from the header alone takes
  // just the grid's shape and starts with zeros. That leaves no nodata cell, so the constant set
  // next reaches all six.
  EXPECT_EQ(from_header.get_RasterData_vector(), std::vector<float>(6, 0.0f));
  // The cosmogenic side's constant raster on another raster's grid.
  from_header.set_to_constant_value(0.5f);
  EXPECT_EQ(from_header.return_as_raster().get_RasterData_vector(), std::vector<float>(6, 0.5f));

  QelRasterMaker from_file(base, "bil", QelRasterReading());
  EXPECT_EQ(from_file.get_RasterData_vector(), (std::vector<float>{1, 2, 3, N, 5, 6}));
}

TEST(QelRasterMakerEdits, ValueEditsLeaveNodataCellsNodata)
{
  // Five rows and three columns, both odd, show on which side the middle falls when the grid is
  // halved. The nodata cells are spread so that the edited regions contain some.
  const Rows start = {{1, N, 3}, {4, 5, N}, {N, 8, 9}, {10, 11, 12}, {13, N, 15}};
  struct Case
  {
    const char* name;
    std::function<void(QelRasterMaker&)> edit;
    Rows expected;
  };
  // Strips include both end indices, are cut to the grid (-3..2 covers rows 0 to 2), and replace
  // values with 7 instead of adding to them; a reversed range changes nothing. The half and
  // quarter edits multiply: 8 becomes 16 with a factor of 2. With five rows the south quarter is
  // just row 4, and with three columns the west half is just column 0.
  const std::vector<Case> cases = {
      {"constant", [](QelRasterMaker& m) { m.set_to_constant_value(5); },
       {{5, N, 5}, {5, 5, N}, {N, 5, 5}, {5, 5, 5}, {5, N, 5}}},
      {"add", [](QelRasterMaker& m) { m.add_value(1); }, {{2, N, 4}, {5, 6, N}, {N, 9, 10}, {11, 12, 13}, {14, N, 16}}},
      {"strip rows -3..2", [](QelRasterMaker& m) { m.add_strip(-3, 2, true, 7); },
       {{7, N, 7}, {7, 7, N}, {N, 7, 7}, {10, 11, 12}, {13, N, 15}}},
      {"strip columns 2..500", [](QelRasterMaker& m) { m.add_strip(2, 500, false, 7); },
       {{1, N, 7}, {4, 5, N}, {N, 8, 7}, {10, 11, 7}, {13, N, 7}}},
      {"strip 5..3", [](QelRasterMaker& m) { m.add_strip(5, 3, true, 7); }, start},
      // Odd NRows: the middle row (2) belongs to the south half.
      {"south half", [](QelRasterMaker& m) { m.increase_south_half_raster_values(2); },
       {{1, N, 3}, {4, 5, N}, {N, 16, 18}, {20, 22, 24}, {26, N, 30}}},
      {"north half", [](QelRasterMaker& m) { m.increase_north_half_raster_values(2); },
       {{2, N, 6}, {8, 10, N}, {N, 8, 9}, {10, 11, 12}, {13, N, 15}}},
      {"south quarter", [](QelRasterMaker& m) { m.increase_south_quarter_raster_values(3); },
       {{1, N, 3}, {4, 5, N}, {N, 8, 9}, {10, 11, 12}, {39, N, 45}}},
      {"west half", [](QelRasterMaker& m) { m.increase_west_half_raster_values(2); },
       {{2, N, 3}, {8, 5, N}, {N, 8, 9}, {20, 11, 12}, {26, N, 15}}},
  };
  for (const Case& c : cases)
  {
    // A fresh maker for each case, since the edits work in place and would otherwise build on one
    // another.
    QelRasterMaker maker = maker_of(start);
    c.edit(maker);
    EXPECT_EQ(rows_of(maker), c.expected) << c.name;
  }

  // A single row has no north half, a single column no west half.
  QelRasterMaker one_row = maker_of({{1, 2}});
  one_row.increase_north_half_raster_values(5);
  QelRasterMaker one_col = maker_of({{1}, {2}});
  // Half of one column rounds down to none, so the factor of 5 has no cell to act on.
  one_col.increase_west_half_raster_values(5);
  EXPECT_EQ(rows_of(one_row), (Rows{{1, 2}}));
  EXPECT_EQ(rows_of(one_col), (Rows{{1}, {2}}));
}

TEST(QelRasterMakerEdits, CapsTakeTheLowerDataValueAndNeedTheSameSize)
{
  QelRasterMaker maker = maker_of({{5, 5, N}, {5, 5, 5}});
  // The cells cover, in order: cap lower, cap higher, nodata in the maker, nodata in the cap,
  // equal values, cap lower. Nodata needs its own handling because -9999 is below any elevation
  // here, and a plain minimum would write it over the 5.
  QelRaster cap = raster_from_rows({{3, 7, 1}, {N, 5, 4}});
  {
    QelRecordedReport report;
    maker.cap_elevations(cap);
    EXPECT_EQ(report.text(QelReportChannel::Notice),
              "Capping elevations. WARNING: no checking rasters are same dimension\n");
    // The text of all channels together equals the notice alone, so nothing was reported on
    // another channel.
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  }
  // A nodata cap cell sets no cap; the maker's nodata cell stays nodata.
  EXPECT_EQ(rows_of(maker), (Rows{{3, 5, N}, {5, 5, 4}}));

  // One row by two columns against the maker's two by three: a size mismatch ends the program
  // despite the wording of the notice above.
  QelRaster small = raster_from_rows({{1, 1}});
  expect_fatal([&] { maker.cap_elevations(small); }, "FATAL ERROR: cap_elevations: the rasters differ in size");
}

TEST(QelRasterMakerStatistics, MinimumMaximumAndRescaling)
{
  // Without data cells the minimum comes back above the maximum, which no grid with data can give;
  // a caller can recognise the empty case by that.
  EXPECT_EQ(maker_of({{N, N}}).minimum_and_maximum_value(), (std::vector<float>{1e12f, -9998.0f}));
  EXPECT_EQ(maker_of({{4, N}, {-2, 7}}).minimum_and_maximum_value(), (std::vector<float>{-2, 7}));

  // Minimum and maximum are both 3, so the old range is zero and cannot be divided by. The data
  // cells take the new minimum instead.
  QelRasterMaker flat = maker_of({{3, 3}, {N, 3}});
  flat.scale_to_new_minimum_and_maximum_value(0, 1);
  EXPECT_EQ(rows_of(flat), (Rows{{0, 0}, {N, 0}}));

  QelRasterMaker ramp = maker_of({{2, 4}, {N, 6}});
  ramp.scale_to_new_minimum_and_maximum_value(10, 20);
  // The old range 2..6 maps linearly onto 10..20: 4 gives 10 + (4 - 2) / (6 - 2) x 10 = 15. Nodata
  // takes no part in the range, or the minimum would be -9999.
  EXPECT_EQ(rows_of(ramp), (Rows{{10, 15}, {N, 20}}));
}

TEST(QelRasterMakerSmoothing, FivePointAverageWithWrappedColumnsAndReflectedRows)
{
  // Row 0 counts row 1 twice (as its north and south neighbour); columns wrap.
  //   (0,0): 2*1 + east 2 + west 3 + 4 + 4 = 15 / 6
  //   (0,2): 2*3 + east(wraps) 1 + west 2 + 6 + 6 = 21 / 6
  //   (1,1): 2*5 + 6 + 4 + 2 + 2 = 24 / 6
  QelRasterMaker maker = maker_of({{1, 2, 3}, {4, 5, 6}});
  // The expected values are those of one pass, whatever the 99 might suggest, and they use the
  // neighbours' values from before the pass. Writing results into the grid while still reading it
  // would change the later sums.
  maker.smooth(99);
  EXPECT_FLOAT_EQ(maker.get_data_element(0, 0), 15.0f / 6);
  EXPECT_FLOAT_EQ(maker.get_data_element(0, 2), 21.0f / 6);
  EXPECT_FLOAT_EQ(maker.get_data_element(1, 1), 24.0f / 6);

  // An isolated data cell keeps its value; nodata stays nodata.
  QelRasterMaker isolated = maker_of({{N, N, N}, {N, 8, N}, {N, N, N}});
  isolated.smooth(0);
  EXPECT_EQ(rows_of(isolated), (Rows{{N, N, N}, {N, 8, N}, {N, N, N}}));

  // One row: east and west neighbours only.
  QelRasterMaker row = maker_of({{3, 6, 9, N}});
  row.smooth(0);
  // A nodata neighbour drops out of both the sum and the weight. Cell 0 wraps west onto the nodata
  // cell, so it has (2*3 + 6) / 3 = 4; cell 1 has both neighbours and a weight of 4.
  EXPECT_EQ(rows_of(row), (Rows{{(6 + 6) / 3.0f, (12 + 3 + 9) / 4.0f, (18 + 6) / 3.0f, N}}));
}

TEST(QelRasterMakerExports, TextDumpVectorsAndExtent)
{
  qeltest::ScratchDir dir;
  QelRasterMaker maker = maker_of({{1, 12.5f}, {N, 0.0001f}});
  const std::string out = reported([&] { maker.write_RasterData_to_text_file(dir.file("cells")); });
  EXPECT_EQ(out, "The filename is " + dir.file("cells") + ".txt\n");
  // The nodata cell (1, 0) gets no line, so a reader must place values by the row and column given
  // and not by their order.
  EXPECT_EQ(qeltest::read_file(dir.file("cells.txt")), "row col raster_data\n0 0 1\n0 1 12.5\n1 1 0.0001\n");
  EXPECT_EQ(maker.get_RasterData_vector(), (std::vector<float>{1, 12.5f, N, 0.0001f}));
  EXPECT_EQ(maker.get_XY_MinMax(), (std::vector<float>{0, 0, 20, 20}));

  // The directory "missing" does not exist and is not created by the writer; failing to open the
  // file is fatal.
  expect_fatal([&] { maker.write_RasterData_to_text_file(dir.file("missing/cells")); },
               "FATAL ERROR: unable to write to " + dir.file("missing/cells") + ".txt");
}

TEST(QelRasterMakerExports, PointLookupUsesTheOnePointToCellRule)
{
  QelRasterMaker maker(3, 4);  // 10 m cells, corner (0, 0)
  int row = 0, col = 0;
  // Rows count from the north while y grows from the south, so y = 0.01 falls in the last row, 2.
  // For x, 39.99 / 10 rounds down to column 3.
  maker.get_row_and_col_of_a_point(39.99f, 0.01f, row, col);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 3);
  // The eastern edge and a point half a cell west of the grid lie outside.
  maker.get_row_and_col_of_a_point(40.0, 15.0, row, col);
  EXPECT_EQ(col, -9999);
  EXPECT_EQ(row, 1);
  // Half a cell west is -0.5 columns, which truncation toward zero would turn into column 0. Row
  // and column are judged separately: y = 30 on the northern edge still gives row 0.
  maker.get_row_and_col_of_a_point(-5.0, 30.0, row, col);
  EXPECT_EQ(col, -9999);
  EXPECT_EQ(row, 0);
}

TEST(QelRasterMakerClipping, WindowsOnTheMakersCells)
{
  QelRasterMaker maker(100, 100);
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 100; ++c)
      maker.set_data_element(r, c, static_cast<float>(r * 1000 + c));
  // Every other cell holds row * 1000 + column, so a value tells where it came from, and this one
  // checks that nodata is carried through a clip.
  maker.set_data_element(70, 20, N);

  {
    QelRecordedReport quiet;
    const QelRaster same_extent = maker.clip_to_smaller_raster(maker.return_as_raster());
    EXPECT_EQ(same_extent.get_NRows(), 100);
    EXPECT_EQ(same_extent.get_NCols(), 100);
    EXPECT_EQ(same_extent.get_data_element(99, 99), 99099.0f);

    struct Case
    {
      // The window to clip to, then the expected size of the clip, the maker's cell that becomes
      // its upper-left cell, and its lower-left corner.
      QelRaster smaller;
      int rows, cols, first_row, first_col;
      float xmin, ymin;
    };
    // The maker's top lies at y = 1000. The first window spans y 200 to 400, so it starts at row
    // (1000 - 400) / 10 = 60. In the last, the top at 244.99 rounds to 24 cells up while the
    // bottom counts as 5, which leaves 19 rows starting at row 76.
    const std::vector<Case> cases = {
        {qeltest::raster_of(20, 30, std::vector<float>(600, 0), N, 100, 200, 10), 20, 30, 60, 10, 100, 200},
        // A coarser raster is cut on the maker's cells.
        {qeltest::raster_of(5, 5, std::vector<float>(25, 0), N, 100, 200, 20), 10, 10, 70, 10, 100, 200},
        // y_min - YMinimum = 4.98 cells: no correction; the edges round to whole cells.
        {qeltest::raster_of(20, 30, std::vector<float>(600, 0), N, 100, 49.8f, 10), 20, 30, 75, 10, 100, 50},
        // 4.499 cells (quotient 4.999): the southern edge counts as 5 cells up,
        // so the lower row moves up and the corner with it.
        {qeltest::raster_of(20, 30, std::vector<float>(600, 0), N, 100, 44.99f, 10), 19, 30, 76, 10, 100, 50},
    };
    for (const Case& c : cases)
    {
      QelRaster smaller = c.smaller;
      const QelRaster clip = maker.clip_to_smaller_raster(smaller);
      // The size checks must stop the test on failure, because the loops below index the clip by
      // the expected size.
      ASSERT_EQ(clip.get_NRows(), c.rows);
      ASSERT_EQ(clip.get_NCols(), c.cols);
      EXPECT_EQ(clip.get_XMinimum(), c.xmin);
      EXPECT_EQ(clip.get_YMinimum(), c.ymin);
      EXPECT_EQ(clip.get_DataResolution(), 10.0f);
      for (int r = 0; r < c.rows; ++r)
        for (int col = 0; col < c.cols; ++col)
          ASSERT_EQ(clip.get_data_element(r, col), maker.get_data_element(c.first_row + r, c.first_col + col));
    }
  }

  QelIndexRaster index_window(20, 30, 100, 200, 10, -9999, {}, 0);
  QelRaster from_index;
  // The clip's lines are the raster code's, read as the console shows them.
  const std::string out = reported([&] { from_index = maker.clip_to_smaller_raster(index_window); });
  EXPECT_TRUE(contains(out, "Small XLLCol: 10 XLR_col: 40 XLLrow: 80 YUL_row: 60\n")) << out;
  EXPECT_TRUE(contains(out, "Making the raster\n")) << out;
  EXPECT_EQ(from_index.get_data_element(10, 10), N);  // the maker's nodata cell (70, 20)

  // The maker ends at 1000 in both directions, so this window has no cell in common with it.
  QelRaster far_away = qeltest::raster_of(2, 2, {0, 0, 0, 0}, N, 5000, 5000, 10);
  expect_fatal([&] { maker.clip_to_smaller_raster(far_away); }, "FATAL ERROR: clip_to_smaller_raster");
}

TEST(QelRasterMakerClipping, ExampleDemClipsKeepEveryCellAtItsCoordinates)
{
  qeltest::ScratchDir dir;
  // A copy, so that reading cannot touch the shipped header.
  for (const char* ext : {".bil", ".hdr"})
    qeltest::write_file(dir.file(std::string("dem") + ext),
                        qeltest::read_file(qeltest::examples_path(std::string("jacksboro_60m") + ext)));
  QelRasterMaker dem(dir.file("dem"), "bil", QelRasterReading());
  const float res = dem.get_DataResolution();

  // Windows aligned on the grid and a third of a cell off it, one reaching
  // the grid's south-east corner.
  struct Window
  {
    // Position and size in cells of the DEM, counted from its north-west corner; the offset below
    // is in metres and moves the window east and north. A third of a cell is under half, so the
    // edges should still round to the same cells.
    int first_row, first_col, rows, cols;
    float offset;
  };
  for (const Window& w : {Window{100, 50, 100, 130, 0}, Window{3, 7, 41, 29, res / 3}, Window{445, 417, 100, 100, 0}})
  {
    const float xmin = dem.get_XMinimum() + (w.first_col + w.offset / res) * res;
    // The corner is measured from the south, so the rows below the window are counted: NRows -
    // first_row - rows.
    const float ymin = dem.get_YMinimum() + (dem.get_NRows() - w.first_row - w.rows) * res + w.offset;
    QelRaster window = qeltest::raster_of(w.rows, w.cols, std::vector<float>(w.rows * w.cols, 0), N, xmin, ymin, res);
    QelRaster clip;
    {
      QelRecordedReport quiet;
      clip = dem.clip_to_smaller_raster(window);
    }
    // Going through a file means that the coordinates checked below come from the header as
    // written, not from the clip in memory.
    clip.write_raster(dir.file("clip"), "bil");
    const QelRaster read_back(dir.file("clip"), "bil", QelRasterReading());
    ASSERT_EQ(read_back.get_NRows(), w.rows);
    ASSERT_EQ(read_back.get_NCols(), w.cols);
    for (int r = 0; r < read_back.get_NRows(); ++r)
      for (int c = 0; c < read_back.get_NCols(); ++c)
      {
        double x = 0, y = 0;
        // The cell's centre lies half a cell from its edges, so small rounding in the float corner
        // cannot push the point into a neighbouring cell.
        qel_cell_centre(read_back.get_NRows(), read_back.get_XMinimum(), read_back.get_YMinimum(),
                        read_back.get_DataResolution(), r, c, x, y);
        int source_row = 0, source_col = 0;
        ASSERT_TRUE(qel_cell_of_point(dem.get_NRows(), dem.get_NCols(), dem.get_XMinimum(), dem.get_YMinimum(),
                                      dem.get_DataResolution(), x, y, source_row, source_col));
        // The source cell is found from coordinates alone, so a clip with the right values but a
        // shifted corner fails here, and one with the right corner but wrong values fails at the
        // value check.
        ASSERT_EQ(source_row, w.first_row + r);
        ASSERT_EQ(source_col, w.first_col + c);
        ASSERT_EQ(read_back.get_data_element(r, c), dem.get_data_element(source_row, source_col));
      }
  }
}
