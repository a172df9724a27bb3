/*
 * Runs the binning, histogram, peak, quantile-quantile, category and box-plot functions on samples
 * small enough to work out by hand, and compares counts, edges and statistics with those results.
 * Many of the functions fill vectors passed by reference, and several tests hand the same vectors
 * to successive calls, so a later comparison also fails if old contents were left behind. Messages
 * are caught by a QelRecordedReport that lives only for the enclosing block. A call that ends the
 * process runs in a child, whose exit status and output are then examined.
 */
#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using qeltest::ScratchDir;

TEST(QelStatsToolsBinning, ValueListsBetweenLimits)
{
  std::vector<float> mid_points;
  std::vector<std::vector<float>> lists;
  // Width 1 between 0 and 3: three bins; 3 lies on the upper limit, a whole
  // multiple of the width, and joins the last bin; 3.5 and -1 are outside.
  bin_data({10, 11, 12, 13, 14, 15}, {0.5f, 1.0f, 2.9f, 3.0f, 3.5f, -1.0f}, 0, 3, 1, mid_points, lists);
  // The first argument supplies the values collected and the second the coordinate that picks the
  // bin, so 12 at 2.9 and 13 at 3.0 share the last list.
  EXPECT_EQ(mid_points, (std::vector<float>{0.5f, 1.5f, 2.5f}));
  EXPECT_EQ(lists, (std::vector<std::vector<float>>{{10}, {11}, {12, 13}}));
}

TEST(QelStatsToolsBinning, SpreadsPerBin)
{
  std::vector<float> mean_x, mean_y, mid, median_y, sd_x, sd_y, se_x, se_y;
  std::vector<int> counts;
  // Passed by reference below; finding 42 afterwards shows that bin_data left it alone.
  float untouched = 42;
  bin_data(std::vector<float>{0, 1, 2, 3, 4}, std::vector<float>{1, 1, 1, 1, 1}, 1.0f, mean_x, mean_y, mid, median_y,
           sd_x, sd_y, se_x, se_y, counts, untouched, -9999);
  // x = 0 is skipped; the range scan gives 1 ... 4, so L = 1 and four bins.
  EXPECT_EQ(mid, (std::vector<float>{1.5f, 2.5f, 3.5f, 4.5f}));
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(mean_x, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(untouched, 42.0f);

  // One bin holding 2, 3, 4, 5 (x) and 10, 20, 30, 40 (y), one empty bin and
  // a nodata y that is skipped.
  bin_data(std::vector<float>{2.1f, 2.2f, 2.3f, 2.4f, 4.5f, 2.5f}, std::vector<float>{10, 20, 30, 40, 5, -9999},
           1.0f, mean_x, mean_y, mid, median_y, sd_x, sd_y, se_x, se_y, counts, untouched, -9999);
  // Bins from 2 up to ceil(4.5) = 5, plus one: four.
  ASSERT_EQ(counts, (std::vector<int>{4, 0, 1, 0}));
  EXPECT_FLOAT_EQ(mean_y[0], 25.0f);
  // Of four values the upper of the two middle ones is taken, 30, and not their average 25.
  EXPECT_EQ(median_y[0], 30.0f);
  // Population form: the squared deviations from 25 are 225, 25, 25 and 225, and 500 / 4 = 125.
  // The standard error then divides by sqrt(4).
  EXPECT_FLOAT_EQ(sd_y[0], std::sqrt(125.0f));
  EXPECT_FLOAT_EQ(se_y[0], std::sqrt(125.0f) / 2.0f);
  // An empty bin reports 0 here, not the nodata value, so its count is what tells it from a bin
  // whose mean is 0.
  EXPECT_EQ(mean_y[1], 0.0f);
  EXPECT_EQ(sd_x[2], 0.0f);

  // Nothing to bin gives empty results.
  bin_data(std::vector<float>{}, std::vector<float>{}, 1.0f, mean_x, mean_y, mid, median_y, sd_x, sd_y, se_x, se_y,
           counts, untouched, -9999);
  // The vectors still held four bins from the call before, so they have to be cleared, not just
  // left unfilled.
  EXPECT_TRUE(counts.empty() && mid.empty());
}

TEST(QelStatsToolsBinning, QuartilesPerBin)
{
  std::vector<float> mid, mean_x, median_x, sd_x, se_x, mad_x, mean_y, min_y, q1_y, median_y, q3_y, max_y, sd_y,
      se_y, mad_y;
  std::vector<int> counts;
  bin_data(std::vector<float>{1.5f, 2.2f, 2.4f, 2.6f, 2.8f}, std::vector<float>{7, 1, 2, 3, 4}, 1.0f, mid, mean_x,
           median_x, sd_x, se_x, mad_x, mean_y, min_y, q1_y, median_y, q3_y, max_y, sd_y, se_y, mad_y, counts, -9999);
  // The edges run from 1 to ceil(2.8) = 3 and one bin is added, which leaves the bin from 3 to 4
  // empty.
  ASSERT_EQ(counts, (std::vector<int>{1, 4, 0}));
  // A bin with one pair: no spread, every quartile the value.
  EXPECT_EQ(sd_y[0], 0.0f);
  EXPECT_EQ(se_y[0], 0.0f);
  EXPECT_EQ(min_y[0], 7.0f);
  EXPECT_EQ(q1_y[0], 7.0f);
  EXPECT_EQ(q3_y[0], 7.0f);
  EXPECT_EQ(max_y[0], 7.0f);
  // Bin of y 1 ... 4: quartiles 1.5, 2.5, 3.5.
  EXPECT_EQ(q1_y[1], 1.5f);
  // This overload averages the middle values 2 and 3, whereas the one in SpreadsPerBin takes the
  // upper of the two.
  EXPECT_EQ(median_y[1], 2.5f);
  EXPECT_EQ(q3_y[1], 3.5f);
  // The distances from the median 2.5 are 1.5, 0.5, 0.5 and 1.5; their own median is (0.5 + 1.5) /
  // 2 = 1.
  EXPECT_EQ(mad_y[1], 1.0f);
  EXPECT_FLOAT_EQ(median_x[1], 2.5f);
  EXPECT_FLOAT_EQ(mean_x[1], 2.5f);
  EXPECT_EQ(mid, (std::vector<float>{1.5f, 2.5f, 3.5f}));
}

TEST(QelStatsToolsBinning, LogarithmicBinning)
{
  // Grid form: x 0.5, 10, 100 with width 1: minimum below 1 so L = 0, U = 2,
  // three bins; 0.5 has index trunc(-0.301) = 0.
  TNT::Array2D<float> x(1, 4), y(1, 4);
  // The last cell pairs a negative x, which has no logarithm, with a nodata y; it must not reach a
  // bin.
  const float xs[] = {0.5f, 10, 100, -3};
  const float ys[] = {1, 2, 3, -9999};
  for (int c = 0; c < 4; ++c)
  {
    x[0][c] = xs[c];
    y[0][c] = ys[c];
  }
  std::vector<float> mean_x, mean_y, mid, sd_x, sd_y, se_x, se_y;
  std::vector<int> counts;
  log_bin_data(x, y, 1.0f, mean_x, mean_y, mid, sd_x, sd_y, se_x, se_y, counts, -9999);
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(mean_x, (std::vector<float>{0.5f, 10, 100}));
  // Midpoints are in log10 units, not in units of x: 1.5 belongs to the bin from 10 to 100.
  EXPECT_EQ(mid, (std::vector<float>{0.5f, 1.5f, 2.5f}));

  // Vector forms: statistics of raw values in log10 bins from floor(log10 1).
  std::vector<float> mids, means_y, means_x;
  std::vector<std::vector<float>> lists;
  {
    QelRecordedReport report;
    // The values to average come first and the binning variable second: 2 and 3 fall in the decade
    // from 1, and 30 in the one from 10. The nodata and the zero in the first vector drop their
    // pairs, although 500 still sets the upper edge.
    log_bin_data(std::vector<float>{4, 6, 8, -9999, 0}, std::vector<float>{2, 3, 30, 40, 500}, 1.0f, mids, means_y,
                 means_x, lists, -9999);
    EXPECT_EQ(report.text(QelReportChannel::Notice), "\t\t\t\t\t\t log binning complete!\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  }
  // Bins from log10 2 -> 0 to ceil(log10 500) = 3, plus one: four.
  EXPECT_EQ(lists, (std::vector<std::vector<float>>{{4, 6}, {8}, {}, {}}));
  EXPECT_EQ(means_x[0], 2.5f);
  // This form marks an empty bin with nodata, while the form called next gives 0.
  EXPECT_EQ(means_y[2], -9999.0f);

  log_bin_data(std::vector<float>{1, 3, 100}, std::vector<float>{2, 4, 6}, 1.0f, mean_x, mean_y, mid, sd_x, sd_y, -9999);
  EXPECT_EQ(mean_x, (std::vector<float>{2, 0, 100}));
  EXPECT_EQ(mean_y, (std::vector<float>{3, 0, 6}));
  // 1 and 3 share the first bin around their mean 2, so the population spread is sqrt((1 + 1) / 2)
  // = 1.
  EXPECT_EQ(sd_x, (std::vector<float>{1, 0, 0}));

  // A zero left as the minimum by the range scan: the smallest positive x
  // sets the lower edge instead of log10(0).
  log_bin_data(std::vector<float>{5, 0}, std::vector<float>{1, 2}, 1.0f, mean_x, mean_y, mid, sd_x, sd_y, -9999);
  EXPECT_EQ(mean_x, (std::vector<float>{5, 0}));
  EXPECT_EQ(mid, (std::vector<float>{0.5f, 1.5f}));
}

TEST(QelStatsToolsBinning, RemoveSmallBins)
{
  std::vector<float> a{1, 2, 3}, b{4, 5, 6}, c{7, 8, 9}, d{0, 0, 0}, e{1, 1, 1}, f{2, 2, 2}, g{3, 3, 3};
  std::vector<int> counts{1, 98, 1};
  // The outer bins hold 1 of 100 each, exactly the threshold 0.01, and go: a bin must exceed the
  // threshold to stay. The other vectors must lose the same positions as the counts.
  RemoveSmallBins(a, b, c, d, e, f, g, counts, 0.01f);
  EXPECT_EQ(counts, (std::vector<int>{98}));
  EXPECT_EQ(a, (std::vector<float>{2}));
  EXPECT_EQ(c, (std::vector<float>{8}));
  EXPECT_EQ(g, (std::vector<float>{3}));
  std::vector<int> none{0, 0};
  std::vector<float> h{1, 2};
  std::vector<float> same = h;
  // With a total of zero there is no share to compute, yet the empty bins must go. One vector
  // fills six of the seven places, so only the counts are examined.
  RemoveSmallBins(h, same, h, h, h, h, h, none, 0.0f);
  EXPECT_TRUE(none.empty());
}

TEST(QelStatsToolsBinning, Histograms)
{
  std::vector<float> mid, lower, upper, fractions;
  std::vector<int> counts;
  calculate_histogram({1, 2, 3}, 1.0f, mid, lower, upper, counts, fractions);
  // The range is padded by an empty bin on each side: data from 1 to 3 give edges from 0 to 5.
  EXPECT_EQ(counts, (std::vector<int>{0, 1, 1, 1, 0}));
  EXPECT_EQ(upper, (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(lower, (std::vector<float>{0, 1, 2, 3, 4}));
  EXPECT_EQ(mid, (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f}));
  EXPECT_FLOAT_EQ(fractions[2], 1.0f / 3.0f);

  {
    QelRecordedReport report;
    calculate_histogram_fixed_limits({0.5f, std::nanf(""), 1.5f, 9}, 1.0f, 0, 2, mid, lower, upper, counts, fractions);
    // Three bins [0,1) [1,2) [2,3); 9 lies beyond them but stays in the total.
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 0}));
    // The total is 3, for 0.5, 1.5 and 9; counting the NaN as well would give 1 / 4.
    EXPECT_EQ(fractions[0], 1.0f / 3.0f);
    EXPECT_EQ(report.text(QelReportChannel::Warning), "FOUND NAN - skipping\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }

  ScratchDir dir;
  const std::string file = dir.file("hist.txt");
  {
    QelRecordedReport report;
    print_histogram({1, 2, 3}, 1.0f, file);
    EXPECT_EQ(report.text(QelReportChannel::Notice), "\t printing histogram to " + file + "\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  }
  EXPECT_EQ(qeltest::read_file(file), "Midpoint LowerLim UpperLim Count ProbabilityDensity\n"
                                      "0.5 0 1 0 0\n1.5 1 2 1 0.333333\n2.5 2 3 1 0.333333\n"
                                      "3.5 3 4 1 0.333333\n4.5 4 5 0 0\n");
  // The failed open ends the process with status 1, which would stop the whole test run if it
  // happened outside a child.
  const auto unwritable = qeltest::run_in_child([] { print_histogram({1}, 1.0f, "/nonexistent-dir/hist.txt"); });
  EXPECT_EQ(unwritable.exit_status, 1);
  EXPECT_EQ(unwritable.standard_output, "\t printing histogram to /nonexistent-dir/hist.txt\n"
                                        "\nFATAL ERROR: unable to write to /nonexistent-dir/hist.txt (No such file or directory)\n");
}

TEST(QelStatsToolsBinning, Peaks)
{
  std::vector<int> peaks;
  // The 2 at index 3 lies two places from both 3 and 5, within the distance 2, and gives way to
  // them. Indices 1 and 5 are four apart, so both stay.
  get_peak_indices({0, 3, 0, 2, 0, 5, 0}, 1.0f, 2, peaks);
  EXPECT_EQ(peaks, (std::vector<int>{1, 5}));
  peaks.clear();
  // A flat top is no peak, because neither 3 exceeds both its neighbours.
  get_peak_indices({0, 3, 3, 0, 2, 0}, 0.0f, 0, peaks);
  EXPECT_EQ(peaks, (std::vector<int>{4}));
  peaks.clear();
  // A distance of 5 reaches past both ends of the list, so the search window has to stop there.
  get_peak_indices({0, 3, 0, 2, 0}, 2.5f, 5, peaks);
  EXPECT_EQ(peaks, (std::vector<int>{1}));
  peaks.clear();
  get_peak_indices({}, 0.0f, 1, peaks);
  EXPECT_TRUE(peaks.empty());
}

TEST(QelStatsToolsBinning, QuantileQuantileAnalysis)
{
  // A sample whose element k (of 999) is the normal quantile at k / 998, the
  // rank convention of get_percentile, lies on the reference line.
  std::vector<float> values{-100.0f};
  // The quantiles at 0 and 1 are infinite, so -100 and 100 take the end places, and the loop fills
  // ranks 1 to 997 from a normal with mean 3 and standard deviation 2.
  for (int k = 1; k <= 997; ++k)
    values.push_back(3.0f + 2.0f * static_cast<float>(std::sqrt(2.0) * inverf(2.0f * (k / 998.0f) - 1.0f)));
  values.push_back(100.0f);
  std::vector<float> quantiles, variates, line;
  quantile_quantile_analysis(values, quantiles, variates, line, 99);
  ASSERT_EQ(quantiles.size(), 99u);
  for (std::size_t i = 0; i < 99; ++i)
  {
    EXPECT_NEAR(variates[i], std::sqrt(2.0) * inverf(2.0f * ((i + 1) / 100.0f) - 1.0f), 1e-5) << i;
    EXPECT_NEAR(quantiles[i], line[i], 0.01) << i;
  }
  EXPECT_NEAR(variates[49], 0.0f, 1e-6);
  EXPECT_NEAR(line[49], 3.0f, 0.01);

  QelRecordedReport report;
  // Three percentiles between 0 and 100 are 25, 50 and 75. The lower quartile of the sample lies
  // at rank 0.25 * 3 = 0.75, which gives 1.75. The line is drawn through both quartiles, so it
  // must meet the first and last quantiles.
  quantile_quantile_analysis_defined_percentiles({1, 2, 3, 4}, quantiles, variates, line, 3, 0, 100);
  EXPECT_NEAR(line[0], quantiles[0], 1e-5f);
  EXPECT_NEAR(line[2], quantiles[2], 1e-5f);
  const std::string said = report.text();
  EXPECT_EQ(said.rfind("q_lower_x: -0.67449 q_lower_y: 1.75 q_upper_x: 0.67449 q_upper_y: 3.25\n", 0), 0u) << said;
  EXPECT_EQ(report.messages()[0].Channel, QelReportChannel::Notice);
}

TEST(QelStatsToolsBinning, CategoriesBoxPlotAndDistribution)
{
  // The limits may come unsorted, and a value equal to a limit belongs to the category below it: 1
  // gives 0, 1.5 gives 1.
  EXPECT_EQ(categorise({0.5, 1, 1.5, 3}, {2, 1}), (std::vector<int>{0, 0, 1, 2}));
  // When a limit repeats, a value equal to it takes the later of the two categories, here 1 and
  // not 0.
  EXPECT_EQ(categorise({1, 1.5, 2}, {1, 1, 2}), (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(categorise({5}, {}), (std::vector<int>{0}));

  const std::vector<float> box = BoxPlot({5, 1, 4, 2, 3});
  ASSERT_EQ(box.size(), 8u);
  // Percentile 2 at rank 0.02 * 4 = 0.08, hence 1.08; entry 5 is percentile 98 in the same way,
  // 4.92.
  EXPECT_FLOAT_EQ(box[0], 1.08f);
  EXPECT_EQ(box[1], 2.0f);
  EXPECT_EQ(box[2], 3.0f);
  EXPECT_EQ(box[3], 3.0f);
  EXPECT_EQ(box[4], 4.0f);
  EXPECT_FLOAT_EQ(box[5], 4.92f);
  EXPECT_EQ(box[6], 1.0f);
  EXPECT_EQ(box[7], 5.0f);

  std::vector<float> values{4, 1, 3, 2};
  float mean, median, upper, lower, maximum;
  get_distribution_stats(values, mean, median, upper, lower, maximum);
  EXPECT_EQ(mean, 2.5f);
  EXPECT_EQ(median, 2.5f);
  // Quartile positions here are n / 4 and 3n / 4 counted from zero: 1 and 3 of the sorted values,
  // so 2 and 4.
  EXPECT_EQ(lower, 2.0f);
  EXPECT_EQ(upper, 4.0f);
  EXPECT_EQ(maximum, 4.0f);
  // The function sorts its argument in place, so a caller loses the original order.
  EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 4}));

  // Five values: quartiles at positions 1.25 and 3.75.
  std::vector<float> five{10, 20, 30, 40, 50};
  get_distribution_stats(five, mean, median, upper, lower, maximum);
  EXPECT_FLOAT_EQ(lower, 22.5f);
  EXPECT_FLOAT_EQ(upper, 47.5f);
  std::vector<float> two{1, 3};
  get_distribution_stats(two, mean, median, upper, lower, maximum);
  EXPECT_EQ(median, 2.0f);
  // The position 2 * 0.75 = 1.5 lies past the last index 1, so the largest value is used.
  EXPECT_EQ(upper, 3.0f);
}
