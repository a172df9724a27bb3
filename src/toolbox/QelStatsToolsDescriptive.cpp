// Descriptive statistics of vectors and grids: means, medians, spreads,
// percentiles and quartiles, extremes and their positions, counts, flattening,
// outlier scores and the percentile scaling of terrain indices.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsToolsInternal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using qel_stats::float_sum;
using qel_stats::kNoData;
using qel_stats::nan_first_less;
using qel_stats::sum_of_squared_deviations;
using qel_stats::without_nan;

namespace
{
// Result of the means, variance and standard deviations when there is nothing to average; the
// medians and percentiles report kNoData or the caller's nodata value instead.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The values that differ from nodata, NaN left out with them.
std::vector<float> valid_values(const std::vector<float>& data, float ndv)
{
  std::vector<float> valid;
  valid.reserve(data.size());
  for (float value : data)
    if (value != ndv && !std::isnan(value))
      valid.push_back(value);
  return valid;
}

// Median of values already free of NaN, by selection: the same elements a
// full sort would put in the middle. `values` is reordered.
template <typename T>
T median_by_selection(std::vector<T>& values)
{
  // Needs at least one value, because the middle element is read unconditionally.
  const std::size_t n = values.size();
  const std::size_t middle = n / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  const T upper = values[middle];
  if (n % 2 == 1)
    return upper;
  // After the selection everything before the middle is no larger than it, so the largest of that
  // part is the other central value. For {4, 1, 3, 2} the selected value is 3, the lower one 2 and
  // the median 2.5.
  const T lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  return (upper + lower) * static_cast<T>(0.5);
}

// Median of the slice of `count` elements starting at `first`, which lets the quartiles reuse one
// sorted vector. The count must be at least 1. For first = 2 and count = 3 it reads index 3; for
// first = 0 and count = 4 it averages indices 1 and 2.
float median_of_sorted(const std::vector<float>& sorted, std::size_t first, std::size_t count)
{
  const std::size_t middle = first + count / 2;
  if (count % 2 == 1)
    return sorted[middle];
  return (sorted[middle] + sorted[middle - 1]) * 0.5f;
}

inline std::int64_t grid_position(int row, int col, int n_cols)
{
  // The row is widened before multiplying, since the product can exceed 32 bits: row 50000 of
  // 50000 columns is already 2.5 billion.
  return static_cast<std::int64_t>(row) * n_cols + col;
}

// Extreme of the valid cells of a grid, starting from the first valid cell;
// `better(a, b)` is true when a replaces b.
template <typename T, typename Better>
bool grid_extreme(const TNT::Array2D<T>& data, float ndv, Better better, T& extreme, std::int64_t& position)
{
  // When no cell is valid, `extreme` and `position` are left as the caller set them; several
  // callers preload their fallback there and ignore the return value.
  bool found = false;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
    {
      const T value = data[row][col];
      // The comparison is made in float for integer grids too, so integers beyond 2^24 are rounded
      // before they are matched with nodata.
      if (static_cast<float>(value) == ndv || std::isnan(static_cast<float>(value)))
        continue;
      // `found` is tested first, so the preloaded `extreme` never competes with the data. With a
      // strict comparison the first of several equal cells keeps its position.
      if (!found || better(value, extreme))
      {
        extreme = value;
        position = grid_position(row, col, data.dim2());
        found = true;
      }
    }
  return found;
}

// The row-major position of the extreme data cell, 0 when there is none.
template <typename T, typename Better>
std::int64_t grid_extreme_position(const TNT::Array2D<T>& data, int ndv, Better better)
{
  T extreme = T();
  // Zero is also the position of the first cell, so the result alone does not tell a grid without
  // data from one whose extreme comes first.
  std::int64_t position = 0;
  grid_extreme(data, static_cast<float>(ndv), better, extreme, position);
  return position;
}

// Vector counterpart of grid_extreme without a position. It likewise leaves `extreme` alone and
// returns false when no element is valid.
template <typename T, typename Better>
bool vector_extreme(const std::vector<T>& data, float ndv, Better better, T& extreme)
{
  bool found = false;
  for (T value : data)
  {
    if (static_cast<float>(value) == ndv || std::isnan(static_cast<float>(value)))
      continue;
    if (!found || better(value, extreme))
    {
      extreme = value;
      found = true;
    }
  }
  return found;
}

// Copies cells in row-major order. Only cells equal to nodata are skipped: NaN differs from any
// ndv and is therefore kept, unlike in valid_values.
template <typename T>
std::vector<T> flatten_grid(const TNT::Array2D<T>& data, bool skip_nodata, float ndv)
{
  std::vector<T> values;
  // Negative dimensions are raised to 0 before the cast, which would otherwise turn them into
  // enormous sizes.
  values.reserve(static_cast<std::size_t>(std::max(0, data.dim1())) * static_cast<std::size_t>(std::max(0, data.dim2())));
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (!skip_nodata || static_cast<float>(data[row][col]) != ndv)
        values.push_back(data[row][col]);
  return values;
}

// Generic, so one pair serves int and float data. Both comparisons are strict, which is what makes
// the first of equal values win.
const auto is_smaller = [](auto a, auto b) { return a < b; };
const auto is_larger = [](auto a, auto b) { return a > b; };
}  // namespace

// Nodata values are not recognised here and enter the mean like other numbers; get_mean_ignore_ndv
// leaves them out.
float get_mean(const std::vector<float>& data)
{
  if (data.empty())
    return kNaN;
  return float_sum(data) / static_cast<float>(data.size());
}

// Only exact matches with ndv are dropped, so a NaN element makes the mean NaN. With ndv = -9999,
// {1, -9999, 3} gives 4 / 2 = 2.
float get_mean_ignore_ndv(const std::vector<float>& data, float ndv)
{
  float sum = 0.0f;
  int count = 0;
  for (float value : data)
    if (value != ndv)
    {
      sum += value;
      ++count;
    }
  return count == 0 ? kNaN : sum / static_cast<float>(count);
}

// Grid version of the same rule, with a 64-bit count for large grids.
float get_mean_ignore_ndv(const TNT::Array2D<float>& data, float ndv)
{
  float sum = 0.0f;
  std::int64_t count = 0;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (data[row][col] != ndv)
      {
        sum += data[row][col];
        ++count;
      }
  return count == 0 ? kNaN : sum / static_cast<float>(count);
}

// NaN values are dropped before the selection; if nothing is left the result is kNoData.
float get_median(std::vector<float> data)
{
  std::vector<float> values = without_nan(data);
  if (values.empty())
    return kNoData;
  return median_by_selection(values);
}

double get_median(std::vector<double> data)
{
  // The argument was passed by value, so it can be filtered and reordered in place without
  // touching the caller's data.
  data.erase(std::remove_if(data.begin(), data.end(), [](double v) { return std::isnan(v); }), data.end());
  if (data.empty())
    return kNoData;
  return median_by_selection(data);
}

// Leaves out both nodata and NaN, and returns ndv itself when no valid value remains.
float get_median(std::vector<float> data, float ndv)
{
  std::vector<float> values = valid_values(data, ndv);
  if (values.empty())
    return ndv;
  return median_by_selection(values);
}

// Reads the middle directly and does not check the order: the data must already be sorted and free
// of NaN.
float get_median_sorted(std::vector<float> sorted_data)
{
  if (sorted_data.empty())
    return kNoData;
  return median_of_sorted(sorted_data, 0, sorted_data.size());
}

// The sum is not divided by the count, and the mean is taken as given rather than recomputed.
float get_SST(const std::vector<float>& data, float mean)
{
  return sum_of_squared_deviations(data, mean);
}

// Divides by the number of valid cells, not by that number minus one. The result is the variance
// only if `mean` was taken over the same valid cells, as get_mean_ignore_ndv does.
float get_variance_ignore_ndv(const TNT::Array2D<float>& data, float ndv, float mean)
{
  float sum = 0.0f;
  std::int64_t count = 0;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (data[row][col] != ndv)
      {
        const float deviation = data[row][col] - mean;
        sum += deviation * deviation;
        ++count;
      }
  return count == 0 ? kNaN : sum / static_cast<float>(count);
}

// Population form, dividing by n: {2, 4} with mean 3 gives sqrt(2 / 2) = 1.
float get_standard_deviation(const std::vector<float>& data, float mean)
{
  if (data.empty())
    return kNaN;
  return std::sqrt(sum_of_squared_deviations(data, mean) / static_cast<float>(data.size()));
}

// Filters first and delegates, so data consisting only of nodata gives NaN. `mean` must be that of
// the remaining values.
float get_standard_deviation(const std::vector<float>& data, float mean, float ndv)
{
  std::vector<float> valid;
  for (float value : data)
    if (value != ndv)
      valid.push_back(value);
  return get_standard_deviation(valid, mean);
}

// Only the size of `data` is used: a deviation of 2 over 16 values gives 0.5.
float get_standard_error(const std::vector<float>& data, float standard_deviation)
{
  return standard_deviation / std::sqrt(static_cast<float>(data.size()));
}

// Returns mean, sum of squares, standard deviation and standard error, in that order. Empty data
// gives NaN, 0, NaN, NaN, so there are four entries in either case.
std::vector<float> get_common_statistics(const std::vector<float>& data)
{
  const float mean = get_mean(data);
  const float sum_squares = data.empty() ? 0.0f : sum_of_squared_deviations(data, mean);
  const float n = static_cast<float>(data.size());
  const float sd = data.empty() ? kNaN : std::sqrt(sum_squares / n);
  const float se = data.empty() ? kNaN : sd / std::sqrt(n);
  return {mean, sum_squares, sd, se};
}

// Interpolates linearly between neighbouring ranks and relies on ascending order. For {10, 20, 30,
// 40, 50} and percentile 30 the rank is 30 * 4 / 100 = 1.2, giving 20 + 0.2 * 10 = 22.
float get_percentile(const std::vector<float>& sorted_data, float percentile)
{
  const std::size_t n = sorted_data.size();
  if (n == 0 || std::isnan(percentile))
    return kNoData;
  const float rank = (percentile * static_cast<float>(n - 1)) / 100.0f;
  // Percentiles of 100 and above give the largest value, negative ones the smallest. A single
  // value is returned here as well, since its rank is 0.
  if (rank >= static_cast<float>(n - 1))
    return sorted_data[n - 1];
  if (rank < 0.0f)
    return sorted_data[0];
  const std::size_t i = static_cast<std::size_t>(std::floor(rank));
  // Keeps the read of element i + 1 below inside the vector.
  if (i >= n - 1)
    return sorted_data[n - 1];
  return sorted_data[i] + (rank - static_cast<float>(i)) * (sorted_data[i + 1] - sorted_data[i]);
}

namespace
{
// [minimum, Q1, median, Q3, maximum] of values sorted ascending, at least one.
std::vector<float> quartiles_of_sorted(const std::vector<float>& sorted)
{
  // For {1, 2, 3, 4, 5} both halves hold three values and share the 3, so the quartiles are 2 and
  // 4. For {1, 2, 3, 4} the halves are separate and give 1.5 and 3.5.
  const std::size_t n = sorted.size();
  const std::size_t half = n / 2;
  // An odd count puts the median in both halves.
  const std::size_t lower_count = (n % 2 == 1) ? half + 1 : half;
  const std::size_t upper_first = half;
  const float first_quartile = median_of_sorted(sorted, 0, lower_count);
  const float third_quartile = median_of_sorted(sorted, upper_first, n - upper_first);
  return {sorted.front(), first_quartile, median_of_sorted(sorted, 0, n), third_quartile, sorted.back()};
}
}  // namespace

// Returns minimum, Q1, median, Q3 and maximum. The five entries are all kNoData when there is no
// number, so the size is fixed.
std::vector<float> get_IQR_and_median(std::vector<float> data)
{
  std::vector<float> sorted = without_nan(data);
  if (sorted.empty())
    return std::vector<float>(5, kNoData);
  std::sort(sorted.begin(), sorted.end());
  return quartiles_of_sorted(sorted);
}

// Sorts the caller's own vector as a side effect. The nine results are minimum, Q1, median, Q3,
// maximum, mean, standard deviation, standard error and median absolute deviation, or nine times
// kNoData without numbers.
std::vector<float> calculate_descriptive_stats(std::vector<float>& data)
{
  // NaN sorts first and is left out of the statistics like missing data.
  std::sort(data.begin(), data.end(), nan_first_less);
  const auto first_number = std::find_if(data.begin(), data.end(), [](float v) { return !std::isnan(v); });
  // With NaN gathered at the front, everything from the first number on is sorted and usable, so
  // quartiles_of_sorted can take it directly.
  const std::vector<float> values(first_number, data.end());
  if (values.empty())
  {
    qel_warning_stream() << "DEV-DEBUG STATEMENT: QelStatsTools - calculate_descriptive_stats - void vector feeded"
                         << std::endl;
    return std::vector<float>(9, kNoData);
  }
  const float n = static_cast<float>(values.size());
  const float mean = float_sum(values) / n;
  const float sd = std::sqrt(sum_of_squared_deviations(values, mean) / n);
  const float se = sd / std::sqrt(n);
  std::vector<float> stats = quartiles_of_sorted(values);
  // stats[2] is the median from quartiles_of_sorted, so this must stay in step with the order of
  // that vector.
  const float mad = get_median_absolute_deviation(values, stats[2]);
  stats.push_back(mean);
  stats.push_back(sd);
  stats.push_back(se);
  stats.push_back(mad);
  return stats;
}

// Makes two passes, one per extreme. The second needs no check, because validity does not depend
// on the comparison. Without valid cells the range is 0, the same as for a grid of equal cells.
float get_range_ignore_ndv(const TNT::Array2D<float>& data, float ndv)
{
  float minimum = 0.0f, maximum = 0.0f;
  std::int64_t position = 0;
  if (!grid_extreme(data, ndv, is_smaller, minimum, position))
    return 0.0f;
  grid_extreme(data, ndv, is_larger, maximum, position);
  return maximum - minimum;
}

float get_range_from_vector(const std::vector<float>& data, float ndv)
{
  float minimum = 0.0f, maximum = 0.0f;
  if (!vector_extreme(data, ndv, is_smaller, minimum))
    return 0.0f;
  vector_extreme(data, ndv, is_larger, maximum);
  return maximum - minimum;
}

float Get_Minimum(const std::vector<float>& data, float ndv)
{
  // Preloaded with ndv, which is what comes back when vector_extreme finds no valid element.
  float minimum = ndv;
  vector_extreme(data, ndv, is_smaller, minimum);
  return minimum;
}

int Get_Minimum(const std::vector<int>& data, float ndv)
{
  // The fallback is ndv cut to an integer, so a fractional nodata value loses its fraction here.
  int minimum = static_cast<int>(ndv);
  vector_extreme(data, ndv, is_smaller, minimum);
  return minimum;
}

float Get_Maximum(const std::vector<float>& data, float ndv)
{
  float maximum = ndv;
  vector_extreme(data, ndv, is_larger, maximum);
  return maximum;
}

float Get_Maximum(TNT::Array2D<float> data, float ndv)
{
  float maximum = ndv;
  std::int64_t position = 0;
  grid_extreme(data, ndv, is_larger, maximum, position);
  return maximum;
}

float Get_Maximum(TNT::Array2D<int> data, float ndv)
{
  int maximum = 0;
  std::int64_t position = 0;
  // The return value is used here instead of a preloaded fallback, so ndv comes back unchanged
  // rather than through an int.
  return grid_extreme(data, ndv, is_larger, maximum, position) ? static_cast<float>(maximum) : ndv;
}

float Get_Minimum(TNT::Array2D<float> data, int ndv)
{
  float minimum = static_cast<float>(ndv);
  std::int64_t position = 0;
  grid_extreme(data, static_cast<float>(ndv), is_smaller, minimum, position);
  return minimum;
}

float Get_Minimum(TNT::Array2D<int> data, int ndv)
{
  int minimum = ndv;
  std::int64_t position = 0;
  grid_extreme(data, static_cast<float>(ndv), is_smaller, minimum, position);
  return static_cast<float>(minimum);
}

// The index is row * columns + column, so the row is the quotient and the column the remainder of
// a division by the number of columns. In a tie the first cell is reported.
std::int64_t Get_Maximum_Index(TNT::Array2D<float> data, int ndv)
{
  return grid_extreme_position(data, ndv, is_larger);
}

std::int64_t Get_Maximum_Index(TNT::Array2D<int> data, int ndv)
{
  return grid_extreme_position(data, ndv, is_larger);
}

std::int64_t Get_Minimum_Index(TNT::Array2D<float> data, int ndv)
{
  return grid_extreme_position(data, ndv, is_smaller);
}

std::int64_t Get_Minimum_Index(TNT::Array2D<int> data, int ndv)
{
  return grid_extreme_position(data, ndv, is_smaller);
}

// Returns the position of every new running minimum, not just the final one: {5, 3, 4, 3, 1} gives
// {0, 1, 4}. The last entry is the first occurrence of the overall minimum, and the result is
// empty without data.
std::vector<int> Get_Index_Minimum(const std::vector<int>& data, float ndv)
{
  std::vector<int> improvements;
  bool found = false;
  int running_minimum = 0;
  for (std::size_t i = 0; i < data.size(); ++i)
  {
    if (static_cast<float>(data[i]) == ndv)
      continue;
    if (!found || data[i] < running_minimum)
    {
      running_minimum = data[i];
      improvements.push_back(static_cast<int>(i));
      found = true;
    }
  }
  return improvements;
}

// Finds the maximum first and then collects every position that holds it: {1, 7, 3, 7} gives {1,
// 3}. Unlike Get_Index_Minimum it reports ties and no intermediate values.
std::vector<int> Get_Index_Maximum(const std::vector<float>& data, float ndv)
{
  std::vector<int> positions;
  float maximum = 0.0f;
  if (!vector_extreme(data, ndv, is_larger, maximum))
    return positions;
  for (std::size_t i = 0; i < data.size(); ++i)
    if (data[i] == maximum && data[i] != ndv)
      positions.push_back(static_cast<int>(i));
  return positions;
}

namespace
{
// Visits each cell once; the predicate alone decides what counts, and no cell is treated as nodata
// here.
template <typename T, typename Test>
std::int64_t count_cells(const TNT::Array2D<T>& data, Test counted)
{
  std::int64_t count = 0;
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
      if (counted(data[row][col]))
        ++count;
  return count;
}
}  // namespace

// Counts the cells that differ from `value`, so passing the nodata value yields the number of data
// cells. NaN cells differ from any number and are counted.
std::int64_t Get_Value_Count(TNT::Array2D<float> data, int value)
{
  const float compared = static_cast<float>(value);
  return count_cells(data, [compared](float cell) { return cell != compared; });
}

std::int64_t Get_Value_Count(TNT::Array2D<int> data, int value)
{
  return count_cells(data, [value](int cell) { return cell != value; });
}

std::int64_t CountValue(TNT::Array2D<int> data, int value)
{
  return count_cells(data, [value](int cell) { return cell == value; });
}

// Exact float equality: NaN cells never match, and a `value` of NaN counts nothing.
std::int64_t CountValue(TNT::Array2D<float> data, float value)
{
  return count_cells(data, [value](float cell) { return cell == value; });
}

// The 0 passed as nodata is ignored because skipping is off, so cells holding 0 are kept.
std::vector<int> Flatten(TNT::Array2D<int> data) { return flatten_grid(data, false, 0.0f); }
std::vector<float> Flatten(TNT::Array2D<float> data) { return flatten_grid(data, false, 0.0f); }
std::vector<int> Flatten_Without_Nodata(TNT::Array2D<int> data, float ndv) { return flatten_grid(data, true, ndv); }
std::vector<float> Flatten_Without_Nodata(TNT::Array2D<float> data, float ndv) { return flatten_grid(data, true, ndv); }

// Produces one deviation per input element in input order, measured from the median of the valid
// values.
std::vector<float> get_absolute_deviation(std::vector<float> data, float ndv)
{
  const float median = get_median(data, ndv);
  std::vector<float> deviations;
  deviations.reserve(data.size());
  for (float value : data)
    deviations.push_back(std::fabs(value - median));
  return deviations;
}

// Takes the NaN-dropping median without an ndv, so deviations that are NaN do not enter the
// result.
float get_MAD(std::vector<float> data, float ndv)
{
  return get_median(get_absolute_deviation(data, ndv));
}

// Scores keep their sign and line up with the input. For {1, 2, 3, 4, 100} the median is 3 and the
// MAD 1, so 100 scores 97 * 0.6745, about 65.4.
std::vector<float> get_modified_z_score(std::vector<float> data, float ndv)
{
  const float mad = get_MAD(data, ndv);
  const float median = get_median(data, ndv);
  std::vector<float> scores;
  scores.reserve(data.size());
  for (float value : data)
  {
    const float deviation = value - median;
    scores.push_back(static_cast<float>(static_cast<double>(deviation) * 0.6745 / static_cast<double>(mad)));
  }
  return scores;
}

// Flags both tails, 1 for an outlier and 0 otherwise. A score exactly at the threshold is not
// flagged, and neither is a NaN score, since both comparisons fail for it.
std::vector<int> is_outlier_MZS(std::vector<float> data, float ndv, float threshold)
{
  std::vector<int> outliers;
  for (float score : get_modified_z_score(data, ndv))
    outliers.push_back((score > threshold || score < -threshold) ? 1 : 0);
  return outliers;
}

// Overwrites its own copy with the deviations. NaN stays NaN and is dropped by get_median, which
// returns kNoData if nothing remains.
float get_median_absolute_deviation(std::vector<float> data, float median)
{
  for (float& value : data)
    value = std::fabs(median - value);
  return get_median(data);
}

// Root mean square of the bin mid points rather than of the values themselves, so the result
// depends on the bin width. {1, 2} with width 1 falls into bins centred at 1.5 and 2.5, giving
// sqrt((2.25 + 6.25) / 2), about 2.06.
double get_QuadraticMean(std::vector<double> data, double bin_width)
{
  if (data.empty() || !(bin_width > 0.0))
    return kNoData;
  const auto range = std::minmax_element(data.begin(), data.end());
  const double minimum = *range.first;
  const double maximum = *range.second;
  // An infinite extreme would leave no finite bin range to size the histogram with.
  if (!std::isfinite(minimum) || !std::isfinite(maximum))
    return kNoData;
  const double upper_bin = std::ceil(maximum / bin_width);
  const double lower_bin = std::floor(minimum / bin_width);
  // The histogram starts one bin below the lowest value and extends past the highest, so both
  // extremes lie away from its ends.
  const double lower_limit = (lower_bin - 1.0) * bin_width;
  const int last_bin = static_cast<int>(((upper_bin + 1.0) * bin_width - lower_limit) / bin_width);
  std::vector<int> counts(static_cast<std::size_t>(last_bin) + 1, 0);
  for (double value : data)
  {
    // The clamp keeps the index valid even if rounding in the division pushes a value across an
    // end.
    const int bin = std::clamp(static_cast<int>((value - lower_limit) / bin_width), 0, last_bin);
    ++counts[static_cast<std::size_t>(bin)];
  }
  const double n = static_cast<double>(data.size());
  double sum = 0.0;
  for (int bin = 0; bin <= last_bin; ++bin)
  {
    const double mid_point = (bin + 0.5) * bin_width + lower_limit;
    sum += (counts[static_cast<std::size_t>(bin)] / n) * mid_point * mid_point;
  }
  return std::sqrt(sum);
}

TNT::Array2D<float> normalize_terrain_index(TNT::Array2D<float> data, float lower_percentile, float upper_percentile,
                                            float top_of_scale, float ndv)
{
  // The output starts filled with ndv, so nodata cells only need to be skipped below.
  TNT::Array2D<float> normalised(data.dim1(), data.dim2(), ndv);
  std::vector<float> valid = Flatten_Without_Nodata(data, ndv);
  if (valid.empty())
    return normalised;
  // NaN cells are still present in `valid`, and plain less-than is not a valid ordering for
  // std::sort with NaN; get_percentile then needs the ascending order.
  std::sort(valid.begin(), valid.end(), nan_first_less);
  const float lower = get_percentile(valid, lower_percentile);
  const float upper = get_percentile(valid, upper_percentile);
  for (int row = 0; row < data.dim1(); ++row)
    for (int col = 0; col < data.dim2(); ++col)
    {
      const float value = data[row][col];
      if (value == ndv)
        continue;
      // Equal percentiles leave no scale: every value lies at or below the
      // lower one and maps to 0.
      if (upper == lower)
      {
        normalised[row][col] = 0.0f;
        continue;
      }
      const float clamped = value < lower ? lower : std::min(value, upper);
      // Maps the lower percentile to 0 and the upper one to top_of_scale. With bounds 10 and 30
      // and a top of 100, a value of 25 becomes 75, and 40 is first cut to 30 and becomes 100.
      normalised[row][col] = (clamped - lower) / (upper - lower) * top_of_scale;
    }
  return normalised;
}
