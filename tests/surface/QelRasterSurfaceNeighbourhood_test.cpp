// QelRaster neighbourhood statistics and relief, compared cell by cell with a
// direct scan of every window, plus the hand-made cases of the window rules.
#include "raster/QelRaster.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using qeltest::silently;

namespace
{
// Assigned unchanged wherever it is used, so cells can be compared with it exactly by ==.
constexpr float Ndv = -9999.0f;

// Builds a repeatable surface from a smooth wave of 480 to 520 plus two small modular patterns, so
// neighbouring cells differ and values stay between about 479 and 528. Holes outside the grid are
// skipped, which lets one list serve grids of several sizes: (13, 16) is a hole in the 15 x 17
// grid but is dropped from the 12 x 13 one.
QelRaster rough_raster(int rows, int cols, float res, const std::vector<std::pair<int, int>>& holes)
{
  TNT::Array2D<float> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = static_cast<float>(500 + 20 * std::sin(0.7 * r - 0.2 * c) + ((r * 13 + c * 7) % 9) -
                                      ((r * 5 + c * 11) % 4) * 0.25);
  for (const auto& [r, c] : holes)
    if (r < rows && c < cols)
      grid[r][c] = Ndv;
  return QelRaster(rows, cols, 0, 0, res, Ndv, grid, {});
}

// The counted values of the window of (r, c): in the mask, in the grid and
// not nodata; with whole_window the window must fit in the grid.
bool window_values(const QelRaster& raster, const TNT::Array2D<float>& values, const TNT::Array2D<int>& mask, int r,
                   int c, bool whole_window, std::vector<float>& counted, std::vector<std::pair<int, int>>& where)
{
  // The mask must be square with an odd side, so that it has a centre cell: a 5 x 5 mask gives k =
  // 2 and offsets from -2 to 2.
  const int k = (mask.dim1() - 1) / 2, rows = raster.get_NRows(), cols = raster.get_NCols();
  counted.clear();
  where.clear();
  // Only the edge of the grid rejects a window here; nodata inside a whole window is merely left
  // out. On rejection both output lists are already empty.
  if (whole_window && (r - k < 0 || c - k < 0 || r + k >= rows || c + k >= cols))
    return false;
  for (int i = -k; i <= k; ++i)
    for (int j = -k; j <= k; ++j)
    {
      const int rr = r + i, cc = c + j;
      // The bounds are tested before values[rr][cc] is read, so a clipped window never indexes
      // outside the grid.
      if (mask[i + k][j + k] != 1 || rr < 0 || cc < 0 || rr >= rows || cc >= cols || values[rr][cc] == Ndv)
        continue;
      counted.push_back(values[rr][cc]);
      where.emplace_back(rr, cc);
    }
  return true;
}

// Mixes single holes, a cluster around (5, 5) and holes on the grid's borders.
const std::vector<std::pair<int, int>> Holes = {{0, 3}, {5, 5}, {5, 6}, {6, 5}, {11, 0}, {13, 16}, {8, 12}};
}  // namespace

// Every statistic against a direct scan, for square and circular windows of
// several sizes.
TEST(QelRasterNeighbourhood, StatisticsEqualADirectScanOfEveryWindow)
{
  const int rows = 15, cols = 17;
  QelRaster raster = rough_raster(rows, cols, 10, Holes);
  const TNT::Array2D<float> z = raster.get_RasterData();
  // The radii include values that are not multiples of the 10 m cell, so the rounding of the
  // window size is exercised too.
  for (int window_switch : {0, 1})
    for (float radius : {10.0f, 15.0f, 25.0f, 42.0f})
    {
      const TNT::Array2D<int> mask = raster.create_mask(radius, window_switch);
      QelRaster highest, lowest, relief, mean, fraction;
      std::vector<QelRaster> mean_and_sd;
      silently([&] {
        highest = raster.neighbourhood_statistics_local_min_max(radius, window_switch, true);
        lowest = raster.neighbourhood_statistics_local_min_max(radius, window_switch, false);
        relief = raster.neighbourhood_statistics_local_relief(radius, window_switch);
        mean = raster.neighbourhood_statistics_spatial_average(radius, window_switch);
        mean_and_sd = raster.neighbourhood_statistics_spatial_average_and_SD(radius, window_switch);
        fraction = raster.neighbourhood_statistics_fraction_condition(radius, window_switch, 3, 505.0f);
      });
      std::vector<float> counted;
      std::vector<std::pair<int, int>> where;
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
        {
          const std::string at = "switch " + std::to_string(window_switch) + " radius " + std::to_string(radius) +
                                 " at " + std::to_string(r) + "," + std::to_string(c);
          if (raster.is_nodata(r, c))
          {
            for (const QelRaster* result : {&highest, &lowest, &relief, &mean, &fraction})
              EXPECT_EQ(result->get_data_element(r, c), Ndv) << at;
            continue;
          }
          // Highest and lowest accept a window clipped by the grid edge, hence whole_window is
          // false. The centre is known to hold data at this point, so the list has at least that
          // value and the iterators below can be dereferenced.
          window_values(raster, z, mask, r, c, false, counted, where);
          EXPECT_EQ(highest.get_data_element(r, c), *std::max_element(counted.begin(), counted.end())) << at;
          EXPECT_EQ(lowest.get_data_element(r, c), *std::min_element(counted.begin(), counted.end())) << at;

          // The other statistics need the full window inside the grid. This call refills the
          // lists, and a data cell too close to the edge must come out as nodata.
          if (!window_values(raster, z, mask, r, c, true, counted, where))
          {
            for (const QelRaster* result : {&relief, &mean, &mean_and_sd[0], &mean_and_sd[1], &fraction})
              EXPECT_EQ(result->get_data_element(r, c), Ndv) << at;
            continue;
          }
          const float top = *std::max_element(counted.begin(), counted.end());
          const float bottom = *std::min_element(counted.begin(), counted.end());
          EXPECT_EQ(relief.get_data_element(r, c), top - bottom) << at;
          double sum = 0, squares = 0;
          int meeting = 0;
          for (float v : counted)
          {
            sum += v;
            // Mirrors condition code 3 with test value 505: a value equal to the threshold counts.
            meeting += v >= 505.0f;
          }
          const double average = sum / counted.size();
          for (float v : counted)
            squares += (v - average) * (v - average);
          // Floats of this size are spaced 3e-5 to 6e-5 apart, so the tolerance allows little more
          // than rounding of the stored result.
          EXPECT_NEAR(mean.get_data_element(r, c), average, 1e-4) << at;
          EXPECT_NEAR(mean_and_sd[0].get_data_element(r, c), average, 1e-4) << at;
          // The deviation divides by the number of values, not by one less: 500 and 504 give 2,
          // not 2.83.
          EXPECT_NEAR(mean_and_sd[1].get_data_element(r, c), std::sqrt(squares / counted.size()), 1e-4) << at;
          EXPECT_FLOAT_EQ(fraction.get_data_element(r, c), static_cast<float>(meeting) / counted.size()) << at;
        }
    }
}

// Each window's extreme is written where it first lies in row-major order.
TEST(QelRasterNeighbourhood, ExtremesAreWrittenWhereTheyLie)
{
  const int rows = 12, cols = 13;
  QelRaster raster = rough_raster(rows, cols, 1, Holes);
  TNT::Array2D<float> values = raster.get_RasterData();
  values[4][4] = values[4][7] = 900.0f;  // a tie: the first in row-major order wins
  for (bool find_maximum : {true, false})
  {
    QelRaster located;
    silently([&] { located = raster.neighbourhood_statistics_local_min_max_location(values, 2, 1, find_maximum); });
    const TNT::Array2D<int> mask = raster.create_mask(2, 1);
    TNT::Array2D<float> expected(rows, cols, Ndv);
    std::vector<float> counted;
    std::vector<std::pair<int, int>> where;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
      {
        // A nodata centre has no window of its own and so places no extreme.
        if (raster.is_nodata(r, c))
          continue;
        window_values(raster, values, mask, r, c, false, counted, where);
        std::size_t best = 0;
        // The strict comparison keeps the earlier of two equal values, and the list is in
        // row-major order.
        for (std::size_t n = 1; n < counted.size(); ++n)
          if (find_maximum ? counted[n] > counted[best] : counted[n] < counted[best])
            best = n;
        // Several windows may share an extreme cell, but each writes that cell's own value, so the
        // order of writes does not matter. Cells that are no window's extreme stay nodata.
        expected[where[best].first][where[best].second] = counted[best];
      }
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        EXPECT_EQ(located.get_data_element(r, c), expected[r][c]) << find_maximum << " at " << r << "," << c;
    if (find_maximum)
    {
      // The window centred on (4, 7) does not reach (4, 4), three columns away, so both tied cells
      // are written by some window.
      EXPECT_EQ(located.get_data_element(4, 4), 900.0f);
      EXPECT_EQ(located.get_data_element(4, 7), 900.0f);  // it is the first in windows east of column 5
    }
  }
}

TEST(QelRasterNeighbourhood, RadiusBelowTheCellSizeAndCircularWindows)
{
  QelRaster raster = rough_raster(9, 9, 10, {});
  QelRaster result;
  {
    QelRecordedReport report;
    result = raster.neighbourhood_statistics_spatial_average(4, 0);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // report begins with the text, in that order across channels.
    EXPECT_EQ(report.text().rfind("Supplied window radius: 4 is less than the data resolution: 10.\nWindow radius has "
                                  "been set to data resolution.\n\n\tRunning neighbourhood statistics...\n\t\tDEM "
                                  "size = 9 x 9\n\tRow = 1 / 9    \r",
                                  0),
              0u);
    EXPECT_EQ(report.text(QelReportChannel::Warning), "Supplied window radius: 4 is less than the data resolution: "
                                                      "10.\nWindow radius has been set to data resolution.\n");
    EXPECT_TRUE(report.has(QelReportChannel::Progress, "\tRow = 1 / 9    \r"));
  }
  // The radius raised to 10 m gives a 3 x 3 window, which leaves the grid at row 0 and fits at row
  // 1.
  EXPECT_EQ(result.get_data_element(0, 4), Ndv);  // kr = 1
  EXPECT_NE(result.get_data_element(1, 4), Ndv);

  std::vector<QelRaster> both;
  {
    QelRecordedReport report;
    both = raster.neighbourhood_statistics_spatial_average_and_SD(15, 1);
    EXPECT_TRUE(report.has(QelReportChannel::Notice, "\n\tRunning spatial statistics module...\n")) << report.text();
  }
  // Radius 15 on 10 m cells, circular: the centre and its 8 neighbours
  // (14.14 m truncated to 14); not the cells 20 m away along the axes, nor
  // (1, 2) at 22.4 m, nor the corners.
  const TNT::Array2D<int> mask = raster.create_mask(15, 1);
  int cells = 0;
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b)
      cells += mask[a][b];
  // The centre is [2][2], so [1][1] is a diagonal neighbour, [1][0] the cell at 22.4 m, [0][0] a
  // corner and [0][2] the cell 20 m along an axis.
  EXPECT_EQ(mask[1][1], 1);
  EXPECT_EQ(mask[1][0], 0);
  EXPECT_EQ(mask[0][0], 0);
  EXPECT_EQ(mask[0][2], 0);
  EXPECT_EQ(cells, 9);
}

TEST(QelRasterNeighbourhood, FractionConditionCodes)
{
  TNT::Array2D<float> grid(5, 5, 3.0f);
  QelRaster raster(5, 5, 0, 0, 1, Ndv, grid, {});
  struct Case
  {
    int code;
    float test_value;
    float expected;
  };
  // Every cell is 3, so each fraction is 0 or 1 and a test value of 3 probes equality: codes 0, 3
  // and 5 accept it, codes 1, 2 and 4 do not. The 3.5 case shows that code 4 does match values
  // below the test value. Code 7 must give 0, not nodata.
  for (const Case& t : {Case{0, 3, 1}, Case{1, 3, 0}, Case{2, 3, 0}, Case{3, 3, 1}, Case{4, 3, 0}, Case{5, 3, 1},
                        Case{4, 3.5f, 1}, Case{7, 3, 0}})
  {
    QelRaster fraction;
    silently([&] { fraction = raster.neighbourhood_statistics_fraction_condition(1, 0, t.code, t.test_value); });
    EXPECT_EQ(fraction.get_data_element(2, 2), t.expected) << t.code;
    EXPECT_EQ(fraction.get_data_element(0, 2), Ndv);
  }
}

namespace
{
// The relief as defined: max minus min of the cells of the (2d + 1)^2 square
// that take part (kernel 1: those whose (di^2 + dj^2) res exceeds half the
// size), the cell itself always included.
float direct_relief(const QelRaster& raster, int r, int c, float size, int kernel)
{
  const float res = raster.get_DataResolution();
  // The cast truncates: on 10 m cells, size 60 gives d = 2, 100 gives 4 and 170 gives 7 (from
  // 7.5).
  int d = static_cast<int>((size / res) * 0.5f - 1.0f);
  // Replacing the size also lowers the kernel 1 threshold to 1.25. With size 30 kept, it would be
  // 15 and the four side neighbours, with measure 10, would drop out.
  if (d <= 0)
  {
    d = 1;
    size = 2.5f;
  }
  // Under kernel 1 the centre has measure 0 and fails the test below, so it must be counted here.
  // The caller must pass a data cell.
  float top = raster.get_data_element(r, c), bottom = top;
  for (int i = -d; i <= d; ++i)
    for (int j = -d; j <= d; ++j)
    {
      const int rr = r + i, cc = c + j;
      if (rr < 0 || cc < 0 || rr >= raster.get_NRows() || cc >= raster.get_NCols() || raster.is_nodata(rr, cc))
        continue;
      if (kernel == 1 && !(static_cast<double>(i * i + j * j) * res > 0.5f * size))
        continue;
      top = std::max(top, raster.get_data_element(rr, cc));
      bottom = std::min(bottom, raster.get_data_element(rr, cc));
    }
  return top - bottom;
}
}  // namespace

TEST(QelRasterRelief, EqualsTheDirectDefinition)
{
  QelRaster raster = rough_raster(16, 15, 10, Holes);
  for (int kernel : {0, 1})
    for (float size : {30.0f, 60.0f, 100.0f, 170.0f})
    {
      // Unlike the window statistics, relief is expected at the grid edge too, from whichever
      // cells exist.
      const QelRaster relief = raster.calculate_relief(size, kernel);
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 15; ++c)
          EXPECT_EQ(relief.get_data_element(r, c),
                    raster.is_nodata(r, c) ? Ndv : direct_relief(raster, r, c, size, kernel))
              << kernel << " " << size << " at " << r << "," << c;
    }
}

TEST(QelRasterRelief, WindowSizesByHand)
{
  // A single high cell two cells from the centre shows which cells count.
  TNT::Array2D<float> grid(11, 11, 0.0f);
  grid[5][7] = 10.0f;  // offset (0, 2) from (5, 5)
  grid[3][6] = 20.0f;  // offset (-2, 1)
  QelRaster raster(11, 11, 0, 0, 10, Ndv, grid, {});
  // Size 30: d = 1, a 3 x 3 square that reaches neither.
  EXPECT_EQ(raster.calculate_relief(30, 0).get_data_element(5, 5), 0.0f);
  // Size 100: d = 4; with kernel 1, (0, 2) has measure 4 x 10 = 40, not
  // above 50, so it is left out; (-2, 1) has 50, also left out.
  EXPECT_EQ(raster.calculate_relief(100, 0).get_data_element(5, 5), 20.0f);
  // Pins the strict comparison: if a measure equal to 50 counted, the result would be 20.
  EXPECT_EQ(raster.calculate_relief(100, 1).get_data_element(5, 5), 0.0f);
  grid[7][7] = 30.0f;  // offset (2, 2): measure 80 > 50, counted
  QelRaster raster2(11, 11, 0, 0, 10, Ndv, grid, {});
  EXPECT_EQ(raster2.calculate_relief(100, 1).get_data_element(5, 5), 30.0f);

  // The mean relief over the data cells.
  TNT::Array2D<float> ramp(4, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      ramp[r][c] = static_cast<float>(c);
  ramp[0][0] = Ndv;
  QelRaster sloping(4, 4, 0, 0, 10, Ndv, ramp, {});
  // At this size both kernels take the same 3 x 3 cells. Columns 0 to 3 have relief 1, 2, 2 and 1,
  // so the 15 data cells sum to 23.
  const QelRaster relief = sloping.calculate_relief(30, 1);
  double sum = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(r == 0 && c == 0))
        sum += relief.get_data_element(r, c);
  EXPECT_FLOAT_EQ(sloping.mean_relief(30), static_cast<float>(sum / 15));
  // With no data cell there is nothing to average, and the mean is nodata.
  TNT::Array2D<float> empty(3, 3, Ndv);
  EXPECT_EQ(QelRaster(3, 3, 0, 0, 10, Ndv, empty, {}).mean_relief(30), Ndv);
}
