// Quantile-quantile thresholds: the global channel mask and its table, the
// moving-window threshold against a direct analysis of every window, the
// window's shape and standard deviations, the fatal paths, and the
// floodplain thresholds and patches.
#include "raster/QelRaster.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

using qeltest::lines_of;
using qeltest::raster_of;

namespace
{
const float NDV = -9999;

// A curvature-like surface: mostly normal values with a heavy upper tail
// (channels), some nodata.
QelRaster curvature_like(int nrows, int ncols, unsigned seed, double nodata_share = 0.05)
{
  // The seed fixes the random sequence, but the standard library decides how the distributions use
  // it, so the tests compare with references computed from the same raster and not with stored
  // numbers.
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 0.01f);
  std::exponential_distribution<float> tail(20.0f);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<float> cells;
  for (int i = 0; i < nrows * ncols; ++i)
  {
    const double u = uniform(random);
    // One uniform draw picks the kind of cell: with the default share, below 0.05 is nodata, from
    // there to 0.15 gets an exponential excess with mean 1/20 = 0.05, five times the normal
    // spread, and the rest is plain noise. With a share of 0 the tail covers 15 % of the cells.
    cells.push_back(u < nodata_share ? NDV : (u < 0.15 ? normal(random) + tail(random) : normal(random)));
  }
  return raster_of(nrows, ncols, cells);
}

// The break index walked forwards over all quantiles.
std::size_t forward_break(const std::vector<float>& v, const std::vector<float>& q, const std::vector<float>& f)
{
  // Ends up at the start of the last deviating run, as each new run overwrites it: deviations at
  // 3, 4, 7 and 8 give 7. It stays 0 when nothing deviates.
  std::size_t b = 0;
  bool previous = false;
  for (std::size_t i = 0; i < v.size(); ++i)
  {
    // Quantiles with a negative variate are passed over, so departures in the lower tail cannot
    // set the break.
    if (v[i] < 0)
      continue;
    // A tolerance of 1 %: where the line is at 1, the quantile must exceed about 1.0101.
    const bool deviates = 0.99f * q[i] > f[i];
    if (deviates && !previous)
      b = i;
    previous = deviates;
  }
  return b;
}

// Expected results for one cell, computed from scratch, for the moving-window methods to be held
// against.
struct WindowReference
{
  float threshold;
  float twice_sd;
};

// The window of (r, c) collected and analysed in full.
WindowReference window_reference(const QelRaster& raster, int r, int c, int w)
{
  // The upper ends stop at + w - 1, so the window is 2w by 2w and leans up and left: w = 55 gives
  // 110 * 110 = 12100 cells before clipping and nodata.
  std::vector<float> values;
  for (int i = r - w; i <= r + w - 1; ++i)
    for (int j = c - w; j <= c + w - 1; ++j)
      if (i >= 0 && i < raster.get_NRows() && j >= 0 && j < raster.get_NCols() && !raster.is_nodata(i, j))
        values.push_back(raster.get_data_element(i, j));
  std::vector<float> q, v, f;
  // The quantile count follows the number of values up to a cap of 10000. The break index depends
  // on this count, so it has to match the adaptive method's.
  quantile_quantile_analysis(values, q, v, f, std::min<int>(static_cast<int>(values.size()), 10000));
  const float mean = get_mean(values);
  const float sd = get_standard_deviation(values, mean);
  // v counts standard deviations from the mean, so the break is scaled by sd and shifted by mean
  // to get back to the units of the raster.
  return {sd * v[forward_break(v, q, f)] + mean, 2 * sd};
}

// An infinite or NaN value can make the statistics of its window NaN, and NaN never equals itself,
// so two NaNs have to be accepted as agreement.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
}  // namespace

TEST(QelRasterIsolation, GlobalThresholdWritesTheTableAndMarksCellsAtOrAboveIt)
{
  qeltest::ScratchDir dir;
  const QelRaster curvature = curvature_like(80, 90, 11);
  const std::string table = dir.file("qq.txt");
  QelRecordedReport report;
  const QelIndexRaster mask = curvature.IsolateChannelsQuantileQuantile(table);

  std::vector<float> values;
  for (int r = 0; r < 80; ++r)
    for (int c = 0; c < 90; ++c)
      if (!curvature.is_nodata(r, c))
        values.push_back(curvature.get_data_element(r, c));
  std::vector<float> q, v, f;
  // The global threshold repeated by hand: all data cells form one sample, and 10000 quantiles are
  // taken although only about 6840 values are present, unlike the window count, which follows the
  // sample size.
  quantile_quantile_analysis(values, q, v, f, 10000);
  const float mean = get_mean(values);
  const float threshold = get_standard_deviation(values, mean) * v[forward_break(v, q, f)] + mean;
  std::ostringstream printed;
  printed << threshold;
  EXPECT_EQ(report.text(QelReportChannel::Notice),
            "\t finding deviation from Gaussian distribution to define q-q threshold\n"
            "\t Creating channel raster based on curvature threshold (threshold = " +
                printed.str() + ")\nDONE\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));

  const std::vector<std::string> lines = lines_of(qeltest::read_file(table));
  ASSERT_EQ(lines.size(), 10001u);
  EXPECT_EQ(lines[0], "normal_variate value");
  std::ostringstream line_5000;
  line_5000 << v[4999] << " " << q[4999] << " " << f[4999];
  EXPECT_EQ(lines[5000], line_5000.str());

  long long channels = 0;
  for (int r = 0; r < 80; ++r)
    for (int c = 0; c < 90; ++c)
    {
      const int expected = curvature.is_nodata(r, c) ? mask.get_NoDataValue()
                                                     : (curvature.get_data_element(r, c) >= threshold ? 1 : 0);
      ASSERT_EQ(mask.get_data_element(r, c), expected) << r << "," << c;
      channels += expected == 1 ? 1 : 0;
    }
  // The heavy tail sets a threshold inside it: some, not all, cells are channels.
  EXPECT_GT(channels, 0);
  // The bound is 1440 of 7200 cells; about 720 received the exponential excess.
  EXPECT_LT(channels, 80 * 90 / 5);
}

TEST(QelRasterIsolation, ValuesExactlyAtTheThresholdAreChannels)
{
  // A constant surface: no quantile departs from the line, b is 0, and with
  // a standard deviation of 0 the threshold is the value itself.
  qeltest::ScratchDir dir;
  // 42 copies of 0.25 or -0.5 sum without rounding, so the mean equals the value exactly and >=
  // holds. The zero standard deviation cancels v[b] whichever index is picked.
  for (float value : {0.25f, -0.5f})
  {
    const QelRaster flat = raster_of(6, 7, std::vector<float>(42, value));
    const QelIndexRaster global = flat.IsolateChannelsQuantileQuantile(dir.file("flat.txt"));
    const QelIndexRaster adaptive = flat.IsolateChannelsQuantileQuantileAdaptive(2);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 7; ++c)
      {
        EXPECT_EQ(global.get_data_element(r, c), 1);
        EXPECT_EQ(adaptive.get_data_element(r, c), 1);
      }
  }
}

TEST(QelRasterIsolation, AdaptiveThresholdsEqualAFullAnalysisOfEveryWindow)
{
  struct Case
  {
    int nrows, ncols, w;
    bool odd_values;  // a value that is not a number and an infinite one
  };
  // Windows larger and smaller than the grid, clipped at every edge; nodata
  // inside; windows of more than 10000 values (capped quantile count).
  for (const Case& k : {Case{30, 35, 1, false}, Case{30, 35, 4, true}, Case{25, 40, 30, false},
                        Case{130, 120, 55, false}})
  {
    QelRaster curvature = curvature_like(k.nrows, k.ncols, 100 + k.w);
    if (k.odd_values)
    {
      // Cells whose window has moved past these two must again match the reference, so a running
      // sum spoiled by NaN or infinity would show here.
      curvature.set_data_element(10, 10, std::nanf(""));
      curvature.set_data_element(20, 25, std::numeric_limits<float>::infinity());
    }
    const QelIndexRaster mask = curvature.IsolateChannelsQuantileQuantileAdaptive(k.w);
    const TNT::Array2D<float> twice_sd = curvature.CalculateAdaptiveCurvatureThresholdSD(k.w);
    long long compared = 0;
    // The full analysis of up to 12100 values is repeated for each compared cell, so the large
    // grid is sampled: 19 rows by 18 columns, 342 cells.
    const int step = k.nrows > 100 ? 7 : 1;
    for (int r = 0; r < k.nrows; r += step)
      for (int c = 0; c < k.ncols; c += step)
      {
        if (curvature.is_nodata(r, c))
        {
          ASSERT_EQ(mask.get_data_element(r, c), mask.get_NoDataValue());
          ASSERT_EQ(twice_sd[r][c], NDV);
          continue;
        }
        const WindowReference reference = window_reference(curvature, r, c, k.w);
        ASSERT_TRUE(same_float(twice_sd[r][c], reference.twice_sd)) << "w " << k.w << " at " << r << "," << c;
        // A NaN threshold makes the comparison false, so the expected mark is then 0.
        ASSERT_EQ(mask.get_data_element(r, c), curvature.get_data_element(r, c) >= reference.threshold ? 1 : 0)
            << "w " << k.w << " at " << r << "," << c;
        ++compared;
      }
    EXPECT_GT(compared, 100);
  }
}

TEST(QelRasterIsolation, AdaptiveWindowReachesUpAndLeftOnly)
{
  // z = 10 row + column. With w = 1 the window is the cell, its northern
  // and western neighbours and the north-western one.
  std::vector<float> cells;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c)
      cells.push_back(10.0f * r + c);
  const TNT::Array2D<float> twice_sd = raster_of(4, 5, cells).CalculateAdaptiveCurvatureThresholdSD(1);
  EXPECT_EQ(twice_sd[0][0], 0.0f);                            // the cell alone
  // Window values 2 and 3: mean 2.5, standard deviation 0.5, doubled to 1.
  EXPECT_FLOAT_EQ(twice_sd[0][3], 1.0f);                      // two cells 1 apart
  EXPECT_FLOAT_EQ(twice_sd[2][0], 10.0f);                     // two cells 10 apart
  // Values 12, 13, 22 and 23 around a mean of 17.5 give a variance of (30.25 + 20.25 + 20.25 +
  // 30.25) / 4 = 25.25; dividing by 3 would not match.
  EXPECT_FLOAT_EQ(twice_sd[2][3], 2 * std::sqrt(25.25f));     // deviations 5.5, 4.5, 4.5, 5.5
}

TEST(QelRasterIsolation, FatalPaths)
{
  const QelRaster curvature = curvature_like(10, 10, 3);
  // The fatal path ends the process, so it runs in a child and the test reads the exit status and
  // output.
  const auto unwritable = qeltest::run_in_child(
      [&] { curvature.IsolateChannelsQuantileQuantile("/nonexistent-directory/qq.txt"); });
  EXPECT_EQ(unwritable.exit_status, 1);
  EXPECT_EQ(unwritable.standard_output,
            "\nFATAL ERROR: unable to write output_file\nThe name of the file is: /nonexistent-directory/qq.txt\n");
  // A half-width of 0 or less leaves no cell in the window: with w = 0 the rows run from r to r -
  // 1.
  for (int w : {0, -3})
  {
    const auto no_window = qeltest::run_in_child([&] { curvature.IsolateChannelsQuantileQuantileAdaptive(w); });
    EXPECT_EQ(no_window.exit_status, 1);
    EXPECT_NE(no_window.standard_output.find("FATAL ERROR"), std::string::npos);
    const auto no_sd_window = qeltest::run_in_child([&] { curvature.CalculateAdaptiveCurvatureThresholdSD(w); });
    EXPECT_EQ(no_sd_window.exit_status, 1);
  }
}

TEST(QelRasterIsolation, AdaptiveThresholdOnTheExampleDEMCurvature)
{
  // The channel-extraction program's call: a window of 100 on a curvature
  // raster of the example DEM (here a simple five-point curvature), whose
  // masks must agree with full analyses of sampled windows.
  const QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  const int nrows = dem.get_NRows(), ncols = dem.get_NCols();
  // Starting as nodata leaves the outer ring and every cell beside a nodata cell without a
  // curvature.
  TNT::Array2D<float> curvature(nrows, ncols, NDV);
  for (int r = 1; r < nrows - 1; ++r)
    for (int c = 1; c < ncols - 1; ++c)
    {
      bool all_data = true;
      // k = 0 is the cell itself, 1 and 2 step one row down and up, 3 and 4 one column right and
      // left: the five cells the formula below reads.
      for (int k : {0, 1, 2, 3, 4})
        all_data = all_data && !dem.is_nodata(r + (k == 1) - (k == 2), c + (k == 3) - (k == 4));
      if (all_data)
        curvature[r][c] = (dem.get_data_element(r - 1, c) + dem.get_data_element(r + 1, c) +
                           dem.get_data_element(r, c - 1) + dem.get_data_element(r, c + 1) -
                           4 * dem.get_data_element(r, c)) /
                          3600.0f;
    }
  const QelRaster curvature_raster = dem.QelRasterTemplate(curvature);
  const auto start = std::chrono::steady_clock::now();
  const QelIndexRaster mask = curvature_raster.IsolateChannelsQuantileQuantileAdaptive(100);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "adaptive q-q threshold, window 100, on the " << nrows << " x " << ncols << " example DEM: " << seconds
            << " s" << std::endl;
  long long channels = 0, compared = 0;
  // Windows hold up to 200 * 200 = 40000 values, so few cells are analysed in full; the unequal
  // steps 37 and 41 spread them over the grid.
  for (int r = 3; r < nrows; r += 37)
    for (int c = 5; c < ncols; c += 41)
    {
      if (curvature_raster.is_nodata(r, c))
        continue;
      const WindowReference reference = window_reference(curvature_raster, r, c, 100);
      ASSERT_EQ(mask.get_data_element(r, c), curvature_raster.get_data_element(r, c) >= reference.threshold ? 1 : 0)
          << r << "," << c;
      ++compared;
    }
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      channels += mask.get_data_element(r, c) == 1 ? 1 : 0;
  EXPECT_GT(compared, 50);
  EXPECT_GT(channels, 0);
}

TEST(QelRasterIsolation, FloodplainThresholdFromTheSecondHistogramPeak)
{
  // 100 values at 2.5, 200 at 7.5 and nodata: bins of 1 peak at [2, 3) and
  // [7, 8); the threshold is the mid-point of the second.
  std::vector<float> cells(100, 2.5f);
  cells.insert(cells.end(), 200, 7.5f);
  // These 20 cells complete the 16 by 20 grid and must not count as a peak of their own.
  cells.insert(cells.end(), 20, NDV);
  const QelRaster two_peaks = raster_of(16, 20, cells);
  QelRecordedReport report;
  EXPECT_EQ(two_peaks.get_threshold_for_floodplain(1.0f, 0.05f, 1), 7.5f);
  EXPECT_EQ(report.text(), "Threshold value: 7.5\n");
  EXPECT_EQ(report.text(QelReportChannel::Notice), "Threshold value: 7.5\n");
  // One peak only: no threshold, the nodata value with a warning.
  report.clear();
  const QelRaster one_peak = raster_of(10, 10, std::vector<float>(100, 4.5f));
  EXPECT_EQ(one_peak.get_threshold_for_floodplain(1.0f, 0.05f, 1), NDV);
  EXPECT_EQ(report.text(QelReportChannel::Warning),
            "WARNING: the histogram has fewer than two peaks, so there is no floodplain threshold; returning the "
            "nodata value\n");
}

TEST(QelRasterIsolation, FloodplainQuantileThresholdWhereThePlotSettles)
{
  qeltest::ScratchDir dir;
  const QelRaster relief = curvature_like(60, 60, 5, 0.0);
  // The sample leaves out negative cells, which the method must do as well for the thresholds to
  // agree.
  std::vector<float> values;
  for (int r = 0; r < 60; ++r)
    for (int c = 0; c < 60; ++c)
      if (relief.get_data_element(r, c) >= 0)
        values.push_back(relief.get_data_element(r, c));
  std::vector<float> q, v, f;
  quantile_quantile_analysis_defined_percentiles(values, q, v, f, 10000, 20, 60);
  // Deviations are divided by the range of the quantiles, so limit is a fraction of that range and
  // not a difference in relief.
  const float range = get_range_from_vector(q, NDV);
  for (float limit : {0.01f, 0.05f, 1e-9f})
  {
    // The first quantile followed by 200 more all within the limit.
    float expected = 0;
    // i and the 200 after it make 201 quantiles; with 10000 the last start is 9799. Adding 200 to
    // i instead of subtracting it from size() avoids unsigned wrap-around. If no run settles,
    // expected stays 0.
    for (std::size_t i = 0; i + 200 < q.size(); ++i)
    {
      bool settled = true;
      for (std::size_t j = i; j <= i + 200 && settled; ++j)
        settled = std::fabs(q[j] - f[j]) / range < limit;
      if (settled)
      {
        expected = q[i];
        break;
      }
    }
    QelRecordedReport report;
    EXPECT_EQ(relief.get_threshold_for_floodplain_QQ(dir.file("fqq.txt"), limit, 20, 60), expected)
        << "limit " << limit;
    std::ostringstream range_line;
    range_line << "Range: " << range << "\n";
    EXPECT_EQ(report.count(QelReportChannel::Notice, range_line.str()), 1u) << report.text();
  }
  // Three calls wrote this file; one header and 10000 rows show that each replaces the table
  // instead of appending.
  EXPECT_EQ(lines_of(qeltest::read_file(dir.file("fqq.txt"))).size(), 10001u);
  const auto unwritable = qeltest::run_in_child(
      [&] { relief.get_threshold_for_floodplain_QQ("/nonexistent-directory/fqq.txt", 0.01f, 20, 60); });
  EXPECT_EQ(unwritable.exit_status, 1);
  const std::string tail = "\nFATAL ERROR: unable to write output_file\n";
  // Other messages may come first, so only the end is compared; the size check keeps the
  // subtraction below from wrapping.
  ASSERT_GE(unwritable.standard_output.size(), tail.size());
  EXPECT_EQ(unwritable.standard_output.substr(unwritable.standard_output.size() - tail.size()), tail);
}

TEST(QelRasterIsolation, FloodplainPatchesWhereBothRastersLieBelowTheirThresholds)
{
  const QelRaster dem = raster_of(2, 3, {1, 1, 1, 1, 1, 1});
  const QelRaster relief = raster_of(2, 3, {1, 5, 2, NDV, 1, 1});
  const QelRaster slope = raster_of(2, 3, {0.1f, 0.1f, 0.1f, 0.1f, 0.3f, NDV});
  // Cell (1, 0) shows why nodata needs its own test: -9999 is numerically below 2. Cells (0, 2)
  // and (1, 1) sit exactly on 2 and 0.3 and stay 0.
  const QelIndexRaster patches = dem.get_potential_floodplain_patches(relief, slope, 2, 0.3f);
  // Strictly below both thresholds; nodata cells hold 0.
  const std::vector<int> expected = {1, 0, 0, 0, 0, 0};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(patches.get_data_element(r, c), expected[static_cast<std::size_t>(r) * 3 + c]) << r << "," << c;
  const auto mismatch = qeltest::run_in_child(
      [&] { dem.get_potential_floodplain_patches(raster_of(1, 1, {0}), slope, 2, 0.3f); });
  EXPECT_EQ(mismatch.exit_status, 1);
}
