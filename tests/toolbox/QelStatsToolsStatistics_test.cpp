/*
 * Checks numeric helpers by running each on a handful of values whose answer can be worked out by
 * hand. Two local builders turn flat lists into TNT grids, so vector and grid overloads face the
 * same kind of data. Most cases mix in -9999 as the nodata value to show whether a function skips
 * it, counts it or returns it. Empty and all-nodata inputs fix the fallback results, which are
 * NaN, 0, an empty vector or the nodata value depending on the function. The tests share no state
 * and can run in any order.
 */
#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Fills the grid row by row, so `values` must hold at least rows * cols entries; nothing checks
// it. In a 2 by 2 grid the third value lands at [1][0], because 1 * 2 + 0 = 2.
TNT::Array2D<float> float_grid(int rows, int cols, std::vector<float> values)
{
  TNT::Array2D<float> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = values[static_cast<std::size_t>(r * cols + c)];
  return grid;
}

// Uses the same row-major layout as float_grid, but yields an integer grid so that calls resolve
// to the int overloads.
TNT::Array2D<int> int_grid(int rows, int cols, std::vector<int> values)
{
  TNT::Array2D<int> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = values[static_cast<std::size_t>(r * cols + c)];
  return grid;
}
}  // namespace

TEST(QelStatsToolsStatistics, MeansAndSpreads)
{
  EXPECT_FLOAT_EQ(get_mean({1, 2, 6}), 3.0f);
  EXPECT_TRUE(std::isnan(get_mean({})));
  // Nodata leaves both the sum and the divisor: (1 + 5) / 2 = 3.
  EXPECT_FLOAT_EQ(get_mean_ignore_ndv(std::vector<float>{1, -9999, 5}, -9999), 3.0f);
  EXPECT_TRUE(std::isnan(get_mean_ignore_ndv(std::vector<float>{-9999}, -9999)));
  EXPECT_FLOAT_EQ(get_mean_ignore_ndv(float_grid(2, 2, {2, -9999, 4, 9}), -9999), 5.0f);

  // The second argument is the mean, supplied by the caller: (1 - 2)^2 + (3 - 2)^2 = 2. An empty
  // sum is 0, not NaN.
  EXPECT_FLOAT_EQ(get_SST({1, 3}, 2), 2.0f);
  EXPECT_EQ(get_SST({}, 2), 0.0f);
  // The squares add up to 2 and are divided by the two valid cells, giving 1. Dividing by n - 1
  // would give 2.
  EXPECT_FLOAT_EQ(get_variance_ignore_ndv(float_grid(1, 3, {1, -9999, 3}), -9999, 2), 1.0f);
  EXPECT_FLOAT_EQ(get_standard_deviation({1, 3}, 2), 1.0f);
  EXPECT_TRUE(std::isnan(get_standard_deviation({}, 0)));
  EXPECT_FLOAT_EQ(get_standard_deviation({1, -9999, 3}, 2, -9999), 1.0f);
  EXPECT_TRUE(std::isnan(get_standard_deviation({-9999}, 2, -9999)));
  // The 2 is taken as the standard deviation and not recomputed from the data: 2 / sqrt(4) = 1.
  EXPECT_FLOAT_EQ(get_standard_error({1, 3, 5, 7}, 2), 1.0f);

  // The slots hold the mean 2, the sum of squares 2, then 1, which is both variance and standard
  // deviation for this data, and last 1 / sqrt(2).
  const std::vector<float> common = get_common_statistics({1, 3});
  EXPECT_FLOAT_EQ(common[0], 2.0f);
  EXPECT_FLOAT_EQ(common[1], 2.0f);
  EXPECT_FLOAT_EQ(common[2], 1.0f);
  EXPECT_FLOAT_EQ(common[3], 0.70710677f);
  const std::vector<float> empty = get_common_statistics({});
  EXPECT_TRUE(std::isnan(empty[0]));
  EXPECT_EQ(empty[1], 0.0f);
}

TEST(QelStatsToolsStatistics, MediansAndPercentiles)
{
  EXPECT_EQ(get_median(std::vector<float>{3, 1, 2}), 2.0f);
  // An even count averages the two middle values after sorting: (2 + 3) / 2.
  EXPECT_EQ(get_median(std::vector<float>{4, 1, 3, 2}), 2.5f);
  EXPECT_EQ(get_median(std::vector<double>{4, 1, 3, 2}), 2.5);
  EXPECT_EQ(get_median(std::vector<float>{1, -9999, 5}, -9999), 3.0f);
  EXPECT_EQ(get_median_sorted({1, 2, 10, 11}), 6.0f);
  // Empty input gives the nodata value instead of reading past the end.
  EXPECT_EQ(get_median(std::vector<float>{}), -9999.0f);
  // With no valid element the result is the nodata value that was passed in, here -5, and not the
  // default -9999.
  EXPECT_EQ(get_median(std::vector<float>{-5, -5}, -5), -5.0f);
  EXPECT_EQ(get_median_sorted({}), -9999.0f);

  const std::vector<float> sorted{10, 20, 30, 40};
  // Percentiles interpolate over n - 1 gaps: 25 gives position 0.25 * 3 = 0.75, hence 10 + 0.75 *
  // 10 = 17.5. Requests below 0 or above 100 are held to the first or last element.
  const struct { float p; float expected; } cases[] = {{50, 25}, {0, 10}, {100, 40}, {150, 40}, {-10, 10}, {25, 17.5f}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(get_percentile(sorted, c.p), c.expected) << c.p;
  EXPECT_EQ(get_percentile({}, 50), -9999.0f);
  EXPECT_EQ(get_percentile({7}, 50), 7.0f);
}

TEST(QelStatsToolsStatistics, QuartilesAndDescriptiveStatistics)
{
  // The order is minimum, lower quartile, median, upper quartile, maximum. With an odd count the
  // median belongs to both halves: [1, 2, 3] gives 2, where leaving it out would give 1.5.
  EXPECT_EQ(get_IQR_and_median({5, 4, 3, 2, 1}), (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(get_IQR_and_median({4, 3, 2, 1}), (std::vector<float>{1, 1.5f, 2.5f, 3.5f, 4}));
  // Parentheses matter here: this is five elements of -9999, while braces would make a two-element
  // vector.
  EXPECT_EQ(get_IQR_and_median({}), std::vector<float>(5, -9999));

  std::vector<float> twos{2, 2};
  EXPECT_EQ(calculate_descriptive_stats(twos), (std::vector<float>{2, 2, 2, 2, 2, 2, 0, 0, 0}));
  std::vector<float> data{3, 1, 2};
  const std::vector<float> stats = calculate_descriptive_stats(data);
  // The function sorts the caller's vector in place, so a caller that needs the original order
  // must keep a copy.
  EXPECT_EQ(data, (std::vector<float>{1, 2, 3}));
  // Halves [1, 2] and [2, 3]; mean 2; sd sqrt(2/3); MAD median of [1, 0, 1].
  EXPECT_FLOAT_EQ(stats[1], 1.5f);
  EXPECT_FLOAT_EQ(stats[3], 2.5f);
  EXPECT_FLOAT_EQ(stats[6], std::sqrt(2.0f / 3.0f));
  EXPECT_FLOAT_EQ(stats[7], std::sqrt(2.0f / 3.0f) / std::sqrt(3.0f));
  EXPECT_FLOAT_EQ(stats[8], 1.0f);

  {
    // The block limits the recorder to this one call, and the later cases run without it.
    QelRecordedReport report;
    std::vector<float> none;
    EXPECT_EQ(calculate_descriptive_stats(none), std::vector<float>(9, -9999));
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "DEV-DEBUG STATEMENT: QelStatsTools - calculate_descriptive_stats - void vector feeded\n");
    // The full record equals the warning channel, so nothing was reported on another channel.
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }

  // NaN is sorted first and left out like missing data.
  std::vector<float> with_nan{4, std::nanf(""), 2};
  const std::vector<float> nan_stats = calculate_descriptive_stats(with_nan);
  EXPECT_TRUE(std::isnan(with_nan[0]));
  EXPECT_EQ(nan_stats[0], 2.0f);
  // (4 + 2) / 2 = 3, so the NaN is missing from the divisor as well as from the sum.
  EXPECT_EQ(nan_stats[5], 3.0f);
}

// Starting from the first valid element means that no fixed starting guess can win: a minimum of
// 12000 and a maximum of -2 both come out right.
TEST(QelStatsToolsStatistics, MinimumAndMaximumStartFromTheFirstValidValue)
{
  EXPECT_EQ(Get_Minimum(std::vector<float>{12000, 15000}, -9999), 12000.0f);
  EXPECT_EQ(Get_Maximum(std::vector<float>{-5, -2}, -9999), -2.0f);
  EXPECT_EQ(Get_Minimum(std::vector<float>{5, -9999, 7}, -9999), 5.0f);
  EXPECT_EQ(Get_Minimum(std::vector<int>{5, -9999, -7}, -9999), -7);
  EXPECT_EQ(Get_Minimum(std::vector<float>{-9999, -9999}, -9999), -9999.0f);
  EXPECT_EQ(Get_Maximum(std::vector<float>{}, -9999), -9999.0f);

  const TNT::Array2D<float> grid = float_grid(2, 2, {-9999, -40, -3, -9999});
  EXPECT_EQ(Get_Maximum(grid, -9999.0f), -3.0f);
  EXPECT_EQ(Get_Minimum(grid, -9999), -40.0f);
  EXPECT_EQ(Get_Minimum(int_grid(1, 2, {20000, 30000}), -9999), 20000.0f);
  EXPECT_EQ(Get_Maximum(int_grid(1, 2, {-9999, -9999}), -9999.0f), -9999.0f);

  // Indices count cells row by row, and on a tie the first one is kept: the 9 at index 1 wins over
  // the 9 at index 2.
  EXPECT_EQ(Get_Maximum_Index(float_grid(2, 2, {1, 9, 9, 2}), -9999), 1);
  EXPECT_EQ(Get_Maximum_Index(int_grid(2, 2, {-9999, -8, -2, -2}), -9999), 2);
  EXPECT_EQ(Get_Minimum_Index(int_grid(2, 3, {4, 20000, 3, 3, -9999, 7}), -9999), 2);
  // With no valid cell the index is 0, so a result of 0 does not by itself prove that a valid cell
  // was found.
  EXPECT_EQ(Get_Minimum_Index(float_grid(1, 2, {-9999, -9999}), -9999), 0);

  // Lists each position where a new strict low is reached, not only the final one: 50, 20, then
  // 10. The 30 and the repeated 10 are passed over.
  EXPECT_EQ(Get_Index_Minimum({50, 20, 30, 10, 10}, -9999), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(Get_Index_Minimum({-9999, 20000, 15000}, -9999), (std::vector<int>{1, 2}));
  // Unlike the minimum version, this lists the positions that hold the overall maximum, ties
  // included, so the 3 at index 0 is absent.
  EXPECT_EQ(Get_Index_Maximum({3, 7, 7, -9999}, -9999), (std::vector<int>{1, 2}));
  EXPECT_EQ(Get_Index_Maximum({-3, -1, -1}, -9999), (std::vector<int>{1, 2}));
  EXPECT_TRUE(Get_Index_Maximum({-9999}, -9999).empty());

  EXPECT_EQ(get_range_from_vector({4, -9999, -2, 9}, -9999), 11.0f);
  EXPECT_EQ(get_range_from_vector({-9999}, -9999), 0.0f);
  // -3 - (-40) = 37, using just the two valid cells of the grid above.
  EXPECT_EQ(get_range_ignore_ndv(grid, -9999), 37.0f);
}

TEST(QelStatsToolsStatistics, CountsAndFlattening)
{
  const TNT::Array2D<int> grid = int_grid(2, 2, {1, -9999, -9999, 4});
  // The two counters are opposites here: the first counts cells that differ from the given value,
  // the second cells that equal it.
  EXPECT_EQ(Get_Value_Count(grid, -9999), 2);
  EXPECT_EQ(CountValue(grid, -9999), 2);
  TNT::Array2D<float> fgrid = float_grid(2, 2, {1, -9999, std::nanf(""), 4});
  // NaN differs from -9999, so it counts as a value: 1, NaN and 4 make 3.
  EXPECT_EQ(Get_Value_Count(fgrid, -9999), 3);
  EXPECT_EQ(CountValue(fgrid, 4.0f), 1);
  EXPECT_EQ(Flatten(grid), (std::vector<int>{1, -9999, -9999, 4}));
  EXPECT_EQ(Flatten_Without_Nodata(grid, -9999), (std::vector<int>{1, 4}));
  EXPECT_EQ(Flatten_Without_Nodata(float_grid(1, 3, {2, -9999, 3}), -9999), (std::vector<float>{2, 3}));
}

TEST(QelStatsToolsStatistics, RobustMeasures)
{
  const std::vector<float> data{1, 2, 3, 4, 100};
  EXPECT_EQ(get_absolute_deviation(data, -9999), (std::vector<float>{2, 1, 0, 1, 97}));
  EXPECT_EQ(get_MAD(data, -9999), 1.0f);
  const std::vector<float> scores = get_modified_z_score(data, -9999);
  // Each score is 0.6745 * (value - median) / MAD. With median 3 and MAD 1, the value 100 gives
  // 0.6745 * 97 = 65.4265, the one score beyond the 3.5 cutoff used below.
  const float expected[] = {-1.349f, -0.6745f, 0.0f, 0.6745f, 65.4265f};
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_NEAR(scores[i], expected[i], 1e-4) << i;
  EXPECT_EQ(is_outlier_MZS(data, -9999, 3.5f), (std::vector<int>{0, 0, 0, 0, 1}));
  EXPECT_EQ(get_median_absolute_deviation({1, 2, 4}, 2), 1.0f);
  // Nodata elements take part with |nodata - median|.
  EXPECT_EQ(get_absolute_deviation({1, -9999, 3}, -9999), (std::vector<float>{1, 10001, 1}));
}

TEST(QelStatsToolsStatistics, BinnedQuadraticMean)
{
  // w = 1 over [0.2, 0.4, 1.5]: L = -1, bins centred at -0.5, 0.5, 1.5, ...;
  // two values in the bin centred at 0.5 and one at 1.5.
  const double expected = std::sqrt((2.0 / 3.0) * 0.25 + (1.0 / 3.0) * 2.25);
  // Bin centres stand in for the values, so the result is about 0.957, where the raw values would
  // give about 0.904.
  EXPECT_DOUBLE_EQ(get_QuadraticMean({0.2, 0.4, 1.5}, 1.0), expected);
  EXPECT_EQ(get_QuadraticMean({}, 1.0), -9999.0);
  // A zero bin width yields the nodata value, as empty input does.
  EXPECT_EQ(get_QuadraticMean({1.0}, 0.0), -9999.0);
}

TEST(QelStatsToolsStatistics, TerrainIndexNormalisation)
{
  std::vector<float> values;
  for (int v = 0; v <= 100; ++v)
    values.push_back(static_cast<float>(v));
  values.push_back(-9999);
  const TNT::Array2D<float> grid = float_grid(1, 102, values);
  // For 0 to 100 the 2nd and 98th percentiles are 2 and 98. Cells map to (v - 2) / 96 * 10000, so
  // 50 becomes 5000, and values outside the two percentiles are held at 0 or 10000.
  const TNT::Array2D<float> normalised = normalize_terrain_index(grid, 2, 98, 10000, -9999);
  EXPECT_EQ(normalised[0][0], 0.0f);
  EXPECT_EQ(normalised[0][2], 0.0f);
  EXPECT_FLOAT_EQ(normalised[0][50], 5000.0f);
  EXPECT_FLOAT_EQ(normalised[0][98], 10000.0f);
  EXPECT_FLOAT_EQ(normalised[0][100], 10000.0f);
  EXPECT_EQ(normalised[0][101], -9999.0f);
  // TNT arrays share storage when copied, so this confirms that the scaling wrote to a separate
  // array.
  EXPECT_EQ(grid[0][50], 50.0f);

  // Equal percentiles (a constant surface) map every valid cell to 0.
  const TNT::Array2D<float> flat = normalize_terrain_index(float_grid(1, 3, {7, 7, -9999}), 2, 98, 10000, -9999);
  EXPECT_EQ(flat[0][0], 0.0f);
  EXPECT_EQ(flat[0][2], -9999.0f);
  const TNT::Array2D<float> none = normalize_terrain_index(float_grid(1, 2, {-9999, -9999}), 2, 98, 10000, -9999);
  EXPECT_EQ(none[0][1], -9999.0f);
}
