// Histograms, linear and logarithmic binning with per-bin statistics, peak
// finding, quantile-quantile analysis, categories and box-plot statistics.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsToolsInternal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using qel_stats::float_sum;
using qel_stats::kNoData;
using qel_stats::sum_of_squared_deviations;
using qel_stats::without_nan;

namespace
{
// Range of the binned values in one pass: the running minimum starts at the
// second value and a zero minimum is replaced by the next value, so only a
// zero in the last position can remain; the maximum starts at the last
// value. A single value is its own range.
void range_scan(const std::vector<float>& x, std::size_t n, float& minimum, float& maximum)
{
  // At least one value is needed, since x[0] or x[1] and x[n - 1] are read without a test. With
  // {5, 0, 3} the minimum starts at 0, becomes 5, drops to 0 at the second value and ends at 3.
  minimum = (n > 1) ? x[1] : x[0];
  maximum = x[n - 1];
  for (std::size_t i = 0; i < n; ++i)
  {
    if (x[i] < minimum)
      minimum = x[i];
    else if (minimum == 0.0f)
      minimum = x[i];
    maximum = std::max(maximum, x[i]);
  }
}

// Bin number of a value, or -1 when the quotient is negative or not finite.
inline long bin_of(float offset_over_width)
{
  // The test has to come before the cast: converting a non-finite float to long is undefined, and
  // a quotient of -0.3 would truncate to bin 0 instead of being refused. For non-negative input
  // truncation equals floor, so 2.7 gives bin 2.
  if (!std::isfinite(offset_over_width) || offset_over_width < 0.0f)
    return -1;
  return static_cast<long>(offset_over_width);
}

// Population standard deviation of a bin's values about their mean.
float bin_standard_deviation(const std::vector<float>& values, float mean)
{
  // The divisor is the number of values, so the vector must not be empty; callers skip empty bins
  // first. A bin holding one value gets a deviation of 0.
  return std::sqrt(sum_of_squared_deviations(values, mean) / static_cast<float>(values.size()));
}

// Standard error of a bin's mean, sd over the root of the count: an sd of 2 from 16 values gives
// 0.5. The count must be above zero.
inline float bin_standard_error(float sd, std::size_t count)
{
  return static_cast<float>(sd / std::sqrt(static_cast<double>(count)));
}

// Mid-points that start at L + w/2 and add w each, in float.
std::vector<float> accumulated_mid_points(float lower_edge, float width, std::size_t n_bins)
{
  // Repeated addition can differ in the last digits from the (j + 0.5) * width form used for the
  // histograms, so compare the two with a tolerance. An edge of 0 and a width of 2 give 1, 3, 5.
  std::vector<float> mid_points(n_bins);
  float mid_point = lower_edge + 0.5f * width;
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    mid_points[j] = mid_point;
    mid_point += width;
  }
  return mid_points;
}

// The x and y values of each bin of a linear binning with the spreads and
// quartiles variants' edges; empty when nothing can be binned.
struct LinearBins
{
  float lower_edge = 0.0f;
  // Outer index is the bin. Within a bin, x and y are filled together, so equal positions belong
  // to the same input pair.
  std::vector<std::vector<float>> x, y;
};

// Sorts the pairs into bins of equal width for the two mean-and-spread forms of bin_data. With a
// width of 2 and x from 3 to 9 the lower edge is 2, the rounded-up maximum 10 and the span 4,
// which makes 5 bins; x = 9 goes to (9 - 2) / 2 = 3.5, bin 3.
LinearBins bin_pairs_linearly(const std::vector<float>& x, const std::vector<float>& y, float bin_width, float ndv)
{
  LinearBins bins;
  const std::size_t n = std::min(x.size(), y.size());
  // Written as a negated comparison so that a NaN width is refused along with zero and negative
  // ones.
  if (n == 0 || !(bin_width > 0.0f))
    return bins;
  float minimum, maximum;
  range_scan(x, n, minimum, maximum);
  // The edge is a multiple of the width but not below 0, so negative x get a negative quotient
  // further down and are left out.
  bins.lower_edge = std::max(0.0f, std::floor(minimum / bin_width) * bin_width);
  const float span = (std::ceil(maximum / bin_width) * bin_width - bins.lower_edge) / bin_width;
  if (!std::isfinite(span) || span < 0.0f)
    return bins;
  // The extra bin takes a maximum that is itself a multiple of the width: with edge 2, width 2 and
  // maximum 10 the quotient is 4, which needs a fifth bin.
  const std::size_t n_bins = static_cast<std::size_t>(span) + 1;
  bins.x.resize(n_bins);
  bins.y.resize(n_bins);
  for (std::size_t i = 0; i < n; ++i)
  {
    // An x of exactly 0 is treated as absent, in line with the range scan, which passes over
    // zeros. A NaN x needs no test here because bin_of returns -1 for it.
    if (y[i] == ndv || x[i] == 0.0f || std::isnan(y[i]))
      continue;
    const long bin = bin_of((x[i] - bins.lower_edge) / bin_width);
    if (bin < 0)
      continue;
    // Float rounding of the quotient could push a value at the top past the last bin, so the index
    // is capped.
    const std::size_t b = std::min(static_cast<std::size_t>(bin), n_bins - 1);
    bins.x[b].push_back(x[i]);
    bins.y[b].push_back(y[i]);
  }
  return bins;
}

// Lower edge and bin count of the vector forms of the logarithmic binning;
// false when the values give no positive range.
bool log_bin_edges(const std::vector<float>& x, std::size_t n, float log_bin_width, float& lower_edge,
                   std::size_t& n_bins)
{
  // Works in log10 units. With a width of 0.5 and x from 2 to 50 the logarithms 0.301 and 1.699
  // round outwards to 0 and 2, the span is 4 and there are 5 bins.
  if (n == 0 || !(log_bin_width > 0.0f))
    return false;
  float minimum, maximum;
  range_scan(x, n, minimum, maximum);
  if (!(minimum > 0.0f))
  {
    // The scan left a zero or negative minimum: take the smallest positive x.
    minimum = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i)
      if (x[i] > 0.0f)
        minimum = std::min(minimum, x[i]);
  }
  // An infinite minimum here means that no finite positive x was found. The test precedes the
  // logarithms, which need positive arguments.
  if (!(maximum > 0.0f) || !std::isfinite(minimum))
    return false;
  lower_edge = std::floor(std::log10(minimum) / log_bin_width) * log_bin_width;
  const float upper_edge = std::ceil(std::log10(maximum) / log_bin_width) * log_bin_width;
  const float span = (upper_edge - lower_edge) / log_bin_width;
  if (!std::isfinite(span) || span < 0.0f)
    return false;
  // One more than the span, so that a maximum on an edge has a bin of its own: x = 100 with edge 0
  // and width 0.5 gives index 4.
  n_bins = static_cast<std::size_t>(span) + 1;
  return true;
}

// Counts plus the total needed to turn them into fractions. The bin width is not stored, so the
// same width must be passed to histogram_outputs as was used for counting.
struct Histogram
{
  float lower_edge = 0.0f;
  // Entry j counts values from lower_edge + j * width up to, but not including, the next edge.
  std::vector<int> counts;
  std::size_t n_counted_values = 0;  // values that are not NaN
};

// Counts values into bins of the given lower edge and width; NaN is
// announced and left out, values beyond the bins are dropped from the counts
// but kept in the total.
Histogram count_into_bins(const std::vector<float>& values, float bin_width, float lower_edge, std::size_t n_bins)
{
  Histogram histogram;
  histogram.lower_edge = lower_edge;
  histogram.counts.assign(n_bins, 0);
  for (float value : values)
  {
    if (std::isnan(value))
    {
      qel_warning_stream() << "FOUND NAN - skipping" << std::endl;
      continue;
    }
    // Counted before the bin is known, so values outside the bins still enlarge the divisor and
    // the fractions can then add up to less than 1.
    ++histogram.n_counted_values;
    const long bin = bin_of((value - lower_edge) / bin_width);
    // Out-of-range values are not moved into the end bins here, unlike in the linear binning,
    // where the index is capped.
    if (bin >= 0 && static_cast<std::size_t>(bin) < n_bins)
      ++histogram.counts[static_cast<std::size_t>(bin)];
  }
  return histogram;
}

// Bins from one empty bin below the data to one above it.
Histogram histogram_with_margins(const std::vector<float>& values, float bin_width)
{
  // Starting from opposite infinities lets the first real value replace both. If there is none,
  // they stay infinite and the finite test below leads to a histogram without bins.
  float minimum = std::numeric_limits<float>::infinity();
  float maximum = -std::numeric_limits<float>::infinity();
  for (float value : values)
    if (!std::isnan(value))
    {
      minimum = std::min(minimum, value);
      maximum = std::max(maximum, value);
    }
  // An infinite value also ends here. The width of 1 is a harmless divisor for the call, which
  // still announces NaN and keeps the total although it has no bins.
  if (!(bin_width > 0.0f) || !std::isfinite(minimum) || !std::isfinite(maximum))
    return count_into_bins(values, 1.0f, 0.0f, 0);
  // Values from 3 to 9 with a width of 2 give a lower edge of (1 - 1) * 2 = 0. The upper side is
  // (5 + 1) * 2 = 12, so the span is 6 and 7 bins result; the first and the last two stay empty.
  const float lower_edge = (std::floor(minimum / bin_width) - 1.0f) * bin_width;
  const float span = ((std::ceil(maximum / bin_width) + 1.0f) * bin_width - lower_edge) / bin_width;
  return count_into_bins(values, bin_width, lower_edge, static_cast<std::size_t>(span) + 1);
}

// Turns the counts into parallel output vectors, one entry per bin. A histogram without bins
// empties them all, whatever the width.
void histogram_outputs(const Histogram& histogram, float bin_width, std::vector<float>& mid_points,
                       std::vector<float>& lower_limits, std::vector<float>& upper_limits, std::vector<int>& counts,
                       std::vector<float>& fractions)
{
  const std::size_t n_bins = histogram.counts.size();
  mid_points.resize(n_bins);
  lower_limits.resize(n_bins);
  upper_limits.resize(n_bins);
  fractions.resize(n_bins);
  counts = histogram.counts;
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    // Computed in double from the bin number, so rounding does not build up from bin to bin.
    mid_points[j] = static_cast<float>((j + 0.5) * bin_width + histogram.lower_edge);
    lower_limits[j] = static_cast<float>(j) * bin_width + histogram.lower_edge;
    upper_limits[j] = lower_limits[j] + bin_width;
    // The share of all non-NaN values, not divided by the bin width: 2 of 8 values give 0.25. The
    // zero test prevents 0 / 0 when no value was counted.
    fractions[j] = histogram.n_counted_values == 0
                       ? 0.0f
                       : static_cast<float>(counts[j]) / static_cast<float>(histogram.n_counted_values);
  }
}

// Pairs percentiles of the data with standard normal quantiles at the same probabilities, then
// draws a reference line through two chosen percentiles of both lists. The outputs are cleared
// before the values are read, so none of them may be the same vector as the input.
void quantile_quantile(const std::vector<float>& values, std::vector<float>& quantiles,
                       std::vector<float>& normal_variates, std::vector<float>& line_values, int N_points,
                       float lower_percentile, float upper_percentile, bool print_line_points)
{
  quantiles.clear();
  normal_variates.clear();
  line_values.clear();
  std::vector<float> sorted;
  std::vector<std::size_t> index_map;
  matlab_float_sort(values, sorted, index_map);
  for (int i = 0; i < N_points; ++i)
  {
    // Dividing by N_points + 1 keeps the probabilities off the ends 0 and 1, where the normal
    // quantile is infinite. Three points give 0.25, 0.5 and 0.75; at 0.5 the argument of inverfc
    // is 1 and the variate is 0.
    const float p = static_cast<float>((i + 1.0) / (N_points + 1.0));
    // The standard normal quantile of p; inverfc reports arguments outside
    // its range and substitutes +-100.
    normal_variates.push_back(static_cast<float>(std::sqrt(2.0) * inverfc(1.0f - (2.0f * p - 1.0f))));
    // get_percentile works on a 0 to 100 scale, hence the factor.
    quantiles.push_back(get_percentile(sorted, 100.0f * p));
  }
  const float z_lower = get_percentile(normal_variates, lower_percentile);
  const float z_upper = get_percentile(normal_variates, upper_percentile);
  // Taken from the quantiles just computed and not from the raw values, so both anchors of the
  // line come from lists of the same N_points entries.
  const float q_lower = get_percentile(quantiles, lower_percentile);
  const float q_upper = get_percentile(quantiles, upper_percentile);
  if (print_line_points)
    qel_notice_stream() << "q_lower_x: " << z_lower << " q_lower_y: " << q_lower << " q_upper_x: " << z_upper
                        << " q_upper_y: " << q_upper << std::endl;
  // Equal variates make this infinite or NaN by float division instead of stopping, and the loop
  // below turns that into kNoData. A single point is such a case.
  const float slope = (q_upper - q_lower) / (z_upper - z_lower);
  // Places the line through the midpoint of the two anchors, and with this slope it meets both.
  // Anchors (-0.5, 2) and (0.5, 4) give slope 2 and intercept 3.
  const float intercept = (q_lower + q_upper) / 2.0f - slope * (z_lower + z_upper) / 2.0f;
  // Fewer than two distinct variates leave no line.
  for (float z : normal_variates)
    line_values.push_back(std::isfinite(slope) ? slope * z + intercept : kNoData);
}
}  // namespace

// Groups values by a second, parallel vector and returns the members of each bin without
// statistics. Limits 1 and 7 with a width of 2 are widened to edges 0 and 8, which gives 4 bins
// with mid-points 1, 3, 5 and 7.
void bin_data(const std::vector<float>& values, const std::vector<float>& binning_values, float lower_limit,
              float upper_limit, float bin_width, std::vector<float>& mid_points,
              std::vector<std::vector<float>>& binned_values)
{
  // Cleared before the checks, so an early return leaves both outputs empty and not with old
  // contents.
  mid_points.clear();
  binned_values.clear();
  if (!(bin_width > 0.0f))
    return;
  const float lower_edge = std::floor(lower_limit / bin_width) * bin_width;
  const float span = (std::ceil(upper_limit / bin_width) * bin_width - lower_edge) / bin_width;
  if (!std::isfinite(span) || span < 1.0f)
    return;
  // No extra bin is added here, so a key on the topmost edge would give an index equal to n_bins
  // and depends on the cap below.
  const std::size_t n_bins = static_cast<std::size_t>(span);
  binned_values.resize(n_bins);
  for (std::size_t j = 0; j < n_bins; ++j)
    mid_points.push_back(static_cast<float>((j + 0.5) * bin_width + lower_edge));
  const std::size_t n = std::min(values.size(), binning_values.size());
  for (std::size_t i = 0; i < n; ++i)
  {
    const float key = binning_values[i];
    // Compares with the limits as given, not with the widened edges: with limits 1 and 7 a key of
    // 0.5 is skipped although bin 0 starts at 0. The negated form also drops NaN keys.
    if (!(key >= lower_limit && key <= upper_limit))
      continue;
    const long bin = bin_of((key - lower_edge) / bin_width);
    if (bin < 0)
      continue;
    // A value on an upper limit that is a whole multiple of the width lies
    // on the edge of the last bin and is put in it.
    binned_values[std::min(static_cast<std::size_t>(bin), n_bins - 1)].push_back(values[i]);
  }
}

// Reduces the linear bins to mean, median, deviation and standard error. The unnamed float
// reference is neither read nor written, and unusable input leaves every output vector empty.
void bin_data(const std::vector<float>& x, const std::vector<float>& y, float bin_width,
              std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
              std::vector<float>& median_y, std::vector<float>& sd_x, std::vector<float>& sd_y,
              std::vector<float>& se_x, std::vector<float>& se_y, std::vector<int>& counts, float&, float ndv)
{
  const LinearBins bins = bin_pairs_linearly(x, y, bin_width, ndv);
  const std::size_t n_bins = bins.x.size();
  // Empty bins keep these zeros, so a caller has to look at counts to tell an empty bin from a
  // true mean of 0.
  mean_x.assign(n_bins, 0.0f);
  mean_y.assign(n_bins, 0.0f);
  median_y.assign(n_bins, 0.0f);
  sd_x.assign(n_bins, 0.0f);
  sd_y.assign(n_bins, 0.0f);
  se_x.assign(n_bins, 0.0f);
  se_y.assign(n_bins, 0.0f);
  counts.assign(n_bins, 0);
  mid_points = accumulated_mid_points(bins.lower_edge, bin_width, n_bins);
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    const std::size_t count = bins.x[j].size();
    if (count == 0)
      continue;
    counts[j] = static_cast<int>(count);
    // The order matters from here on: the deviation is taken about this mean, and the standard
    // error is derived from the deviation.
    mean_x[j] = float_sum(bins.x[j]) / static_cast<float>(count);
    mean_y[j] = float_sum(bins.y[j]) / static_cast<float>(count);
    sd_x[j] = bin_standard_deviation(bins.x[j], mean_x[j]);
    sd_y[j] = bin_standard_deviation(bins.y[j], mean_y[j]);
    se_x[j] = bin_standard_error(sd_x[j], count);
    se_y[j] = bin_standard_error(sd_y[j], count);
    // The element at n/2 of the sorted values: the upper middle one for an
    // even count.
    std::vector<float> sorted_y = bins.y[j];
    // Places just the middle element, which is cheaper than a full sort. It reorders its range, so
    // it runs on a copy of the bin; count is at least 1 here, so the position exists.
    std::nth_element(sorted_y.begin(), sorted_y.begin() + static_cast<std::ptrdiff_t>(count / 2), sorted_y.end());
    median_y[j] = sorted_y[count / 2];
  }
}

// The same bins as the shorter form, with quartiles, extremes and MAD added from
// calculate_descriptive_stats. Empty bins hold 0 in the statistics and in counts.
void bin_data(const std::vector<float>& x, const std::vector<float>& y, float bin_width,
              std::vector<float>& mid_points, std::vector<float>& mean_x, std::vector<float>& median_x,
              std::vector<float>& sd_x, std::vector<float>& se_x, std::vector<float>& mad_x,
              std::vector<float>& mean_y, std::vector<float>& min_y, std::vector<float>& q1_y,
              std::vector<float>& median_y, std::vector<float>& q3_y, std::vector<float>& max_y,
              std::vector<float>& sd_y, std::vector<float>& se_y, std::vector<float>& mad_y,
              std::vector<int>& counts, float ndv)
{
  const LinearBins bins = bin_pairs_linearly(x, y, bin_width, ndv);
  const std::size_t n_bins = bins.x.size();
  // Sizing through one list of pointers keeps the outputs at the same length; a new per-bin output
  // has to be added here before the loop writes to it.
  for (std::vector<float>* output : {&mean_x, &median_x, &sd_x, &se_x, &mad_x, &mean_y, &min_y, &q1_y, &median_y,
                                     &q3_y, &max_y, &sd_y, &se_y, &mad_y})
    output->assign(n_bins, 0.0f);
  counts.assign(n_bins, 0);
  mid_points = accumulated_mid_points(bins.lower_edge, bin_width, n_bins);
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    const std::size_t count = bins.x[j].size();
    if (count == 0)
      continue;
    counts[j] = static_cast<int>(count);
    mean_x[j] = float_sum(bins.x[j]) / static_cast<float>(count);
    mean_y[j] = float_sum(bins.y[j]) / static_cast<float>(count);
    std::vector<float> bin_x = bins.x[j], bin_y = bins.y[j];
    // [min, Q1, median, Q3, max, mean, sd, se, MAD]
    const std::vector<float> stats_x = calculate_descriptive_stats(bin_x);
    const std::vector<float> stats_y = calculate_descriptive_stats(bin_y);
    // The positions follow the order listed above. Position 5, the mean, is not used, because the
    // means were already taken with float_sum.
    median_x[j] = stats_x[2];
    sd_x[j] = stats_x[6];
    se_x[j] = stats_x[7];
    mad_x[j] = stats_x[8];
    min_y[j] = stats_y[0];
    q1_y[j] = stats_y[1];
    median_y[j] = stats_y[2];
    q3_y[j] = stats_y[3];
    max_y[j] = stats_y[4];
    sd_y[j] = stats_y[6];
    se_y[j] = stats_y[7];
    mad_y[j] = stats_y[8];
  }
}

// Takes y before x, the reverse of the other logarithmic forms. Both are float vectors, so swapped
// arguments compile without complaint.
void log_bin_data(const std::vector<float>& y, const std::vector<float>& x, float log_bin_width,
                  std::vector<float>& mid_points, std::vector<float>& mean_y, std::vector<float>& mean_x,
                  std::vector<std::vector<float>>& binned_y, float ndv)
{
  const std::size_t n = std::min(x.size(), y.size());
  float lower_edge = 0.0f;
  std::size_t n_bins = 0;
  if (!log_bin_edges(x, n, log_bin_width, lower_edge, n_bins))
    n_bins = 0;
  std::vector<std::vector<float>> binned_x(n_bins);
  binned_y.assign(n_bins, std::vector<float>());
  for (std::size_t i = 0; i < n; ++i)
  {
    // x must be positive for the logarithm, and here y must be positive as well, which the other
    // two forms do not ask. The negated comparisons drop NaN too.
    if (y[i] == ndv || !(x[i] > 0.0f) || !(y[i] > 0.0f))
      continue;
    // With edge 0 and width 0.5, x = 20 has the logarithm 1.301 and the quotient 2.6, so it goes
    // to bin 2, which covers 10 to about 31.6.
    const long bin = bin_of((std::log10(x[i]) - lower_edge) / log_bin_width);
    if (bin < 0)
      continue;
    const std::size_t b = std::min(static_cast<std::size_t>(bin), n_bins - 1);
    binned_x[b].push_back(x[i]);
    binned_y[b].push_back(y[i]);
  }
  // The mid-points are log10 values, whereas the means below are averages of the untransformed x
  // and y.
  mid_points = accumulated_mid_points(lower_edge, log_bin_width, n_bins);
  // Empty bins are marked with ndv in this form, while the other two leave 0 there.
  mean_y.assign(n_bins, ndv);
  mean_x.assign(n_bins, ndv);
  for (std::size_t j = 0; j < n_bins; ++j)
    if (!binned_y[j].empty())
    {
      mean_y[j] = float_sum(binned_y[j]) / static_cast<float>(binned_y[j].size());
      mean_x[j] = float_sum(binned_x[j]) / static_cast<float>(binned_x[j].size());
    }
  qel_notice_stream() << "\t\t\t\t\t\t log binning complete!" << std::endl;
}

// Adds deviations to the means but returns no counts. Binned x are positive, so a mean_x of 0
// marks an empty bin.
void log_bin_data(const std::vector<float>& x, const std::vector<float>& y, float log_bin_width,
                  std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
                  std::vector<float>& sd_x, std::vector<float>& sd_y, int ndv)
{
  const std::size_t n = std::min(x.size(), y.size());
  float lower_edge = 0.0f;
  std::size_t n_bins = 0;
  if (!log_bin_edges(x, n, log_bin_width, lower_edge, n_bins))
    n_bins = 0;
  std::vector<std::vector<float>> binned_x(n_bins), binned_y(n_bins);
  for (std::size_t i = 0; i < n; ++i)
  {
    // The integer marker is converted so that the comparison is made in float. Zero and negative y
    // are kept, since just x goes through the logarithm.
    if (y[i] == static_cast<float>(ndv) || !(x[i] > 0.0f) || std::isnan(y[i]))
      continue;
    const long bin = bin_of((std::log10(x[i]) - lower_edge) / log_bin_width);
    if (bin < 0)
      continue;
    const std::size_t b = std::min(static_cast<std::size_t>(bin), n_bins - 1);
    binned_x[b].push_back(x[i]);
    binned_y[b].push_back(y[i]);
  }
  mid_points = accumulated_mid_points(lower_edge, log_bin_width, n_bins);
  mean_x.assign(n_bins, 0.0f);
  mean_y.assign(n_bins, 0.0f);
  sd_x.assign(n_bins, 0.0f);
  sd_y.assign(n_bins, 0.0f);
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    if (binned_x[j].empty())
      continue;
    const float count = static_cast<float>(binned_x[j].size());
    mean_x[j] = float_sum(binned_x[j]) / count;
    mean_y[j] = float_sum(binned_y[j]) / count;
    sd_x[j] = bin_standard_deviation(binned_x[j], mean_x[j]);
    sd_y[j] = bin_standard_deviation(binned_y[j], mean_y[j]);
  }
}

void log_bin_data(const TNT::Array2D<float>& x, const TNT::Array2D<float>& y, float log_bin_width,
                  std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
                  std::vector<float>& sd_x, std::vector<float>& sd_y, std::vector<float>& se_x,
                  std::vector<float>& se_y, std::vector<int>& counts, float ndv)
{
  // Both grids are read with the same row and column below, so their shapes have to agree.
  if (x.dim1() != y.dim1() || x.dim2() != y.dim2())
    qel_fatal("\nFATAL ERROR: log_bin_data: the two grids differ in size");
  // The grid range scan starts both extremes at 0.
  float minimum = 0.0f, maximum = 0.0f;
  for (int row = 0; row < x.dim1(); ++row)
    for (int col = 0; col < x.dim2(); ++col)
    {
      // A zero minimum gives way to the next value, so the starting 0 does not hide a grid of
      // positive values.
      const float value = x[row][col];
      if (value < minimum)
        minimum = value;
      else if (minimum == 0.0f)
        minimum = value;
      maximum = std::max(maximum, value);
    }
  std::size_t n_bins = 0;
  float lower_edge = 0.0f;
  if (log_bin_width > 0.0f && maximum > 0.0f)
  {
    // A minimum below 1 gives edge 0, which stands for x = 1, and smaller x are gathered in the
    // first bin. A minimum of 20 with a width of 0.5 gives floor(2.6) * 0.5 = 1.
    lower_edge = (minimum >= 1.0f) ? std::floor(std::log10(minimum) / log_bin_width) * log_bin_width : 0.0f;
    const float upper_edge = std::ceil(std::log10(maximum) / log_bin_width) * log_bin_width;
    // The extra bin for a maximum on an edge is already part of this span, so the bin count below
    // is a plain truncation.
    const float span = (upper_edge - lower_edge) / log_bin_width + 1.0f;
    if (std::isfinite(span) && span >= 1.0f)
      n_bins = static_cast<std::size_t>(span);
  }
  std::vector<std::vector<float>> binned_x(n_bins), binned_y(n_bins);
  // The test on n_bins skips the loop when there are no bins; otherwise n_bins - 1 would wrap
  // round and the index would fall outside the vectors.
  for (int row = 0; row < x.dim1() && n_bins > 0; ++row)
    for (int col = 0; col < x.dim2(); ++col)
    {
      // NaN has to be removed here: bin_of would return -1 for it, and in this form -1 means the
      // first bin and not a skipped value.
      if (y[row][col] == ndv || std::isnan(x[row][col]) || std::isnan(y[row][col]))
        continue;
      // Negative indices, also of x <= 0 whose logarithm is not finite, go to
      // the first bin.
      const long bin = bin_of((std::log10(x[row][col]) - lower_edge) / log_bin_width);
      // With edge 0, x = 0.3 has the logarithm -0.52 and lands in bin 0 along with x = 0.
      const std::size_t b = bin < 0 ? 0 : std::min(static_cast<std::size_t>(bin), n_bins - 1);
      binned_x[b].push_back(x[row][col]);
      binned_y[b].push_back(y[row][col]);
    }
  mid_points = accumulated_mid_points(lower_edge, log_bin_width, n_bins);
  for (std::vector<float>* output : {&mean_x, &mean_y, &sd_x, &sd_y, &se_x, &se_y})
    output->assign(n_bins, 0.0f);
  counts.assign(n_bins, 0);
  for (std::size_t j = 0; j < n_bins; ++j)
  {
    const std::size_t count = binned_x[j].size();
    if (count == 0)
      continue;
    counts[j] = static_cast<int>(count);
    mean_x[j] = float_sum(binned_x[j]) / static_cast<float>(count);
    mean_y[j] = float_sum(binned_y[j]) / static_cast<float>(count);
    sd_x[j] = bin_standard_deviation(binned_x[j], mean_x[j]);
    sd_y[j] = bin_standard_deviation(binned_y[j], mean_y[j]);
    se_x[j] = bin_standard_error(sd_x[j], count);
    se_y[j] = bin_standard_error(sd_y[j], count);
  }
}

// Drops the bins whose share of the counts is not above minimum_fraction and closes the gaps, so
// that the vectors stay aligned. It changes its arguments in place.
void RemoveSmallBins(std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
                     std::vector<float>& sd_x, std::vector<float>& sd_y, std::vector<float>& se_x,
                     std::vector<float>& se_y, std::vector<int>& counts, float minimum_fraction)
{
  std::vector<std::vector<float>*> per_bin{&mean_x, &mean_y, &mid_points, &sd_x, &sd_y, &se_x, &se_y};
  // The shortest vector sets how many bins are considered; entries beyond that length are removed
  // from the longer ones.
  std::size_t n = counts.size();
  for (const auto* values : per_bin)
    n = std::min(n, values->size());
  // Summed over all counts, including those of bins about to be removed, so the shares do not
  // shift as bins go.
  float total = 0.0f;
  for (int count : counts)
    total += static_cast<float>(count);
  std::vector<std::size_t> kept;
  // The comparison is strict: with counts 1, 5 and 94 and a fraction of 0.05 just the last bin
  // stays. A fraction of 0 removes empty bins, and a zero total removes everything.
  for (std::size_t i = 0; i < n; ++i)
    if (total > 0.0f && minimum_fraction < static_cast<float>(counts[i]) / total)
      kept.push_back(i);
  for (auto* values : per_bin)
  {
    std::vector<float> surviving;
    for (std::size_t i : kept)
      surviving.push_back((*values)[i]);
    *values = std::move(surviving);
  }
  std::vector<int> surviving_counts;
  for (std::size_t i : kept)
    surviving_counts.push_back(counts[i]);
  counts = std::move(surviving_counts);
}

void calculate_histogram(std::vector<float> values, float bin_width, std::vector<float>& mid_points,
                         std::vector<float>& lower_limits, std::vector<float>& upper_limits,
                         std::vector<int>& counts, std::vector<float>& fractions)
{
  // The margins add empty bins around the data. A width that is not positive, or data with no
  // finite range, gives empty outputs.
  histogram_outputs(histogram_with_margins(values, bin_width), bin_width, mid_points, lower_limits, upper_limits,
                    counts, fractions);
}

void calculate_histogram_fixed_limits(std::vector<float> values, float bin_width, float lower_limit,
                                      float upper_limit, std::vector<float>& mid_points,
                                      std::vector<float>& lower_limits, std::vector<float>& upper_limits,
                                      std::vector<int>& counts, std::vector<float>& fractions)
{
  // May divide by zero, which in float gives infinity or NaN; the next statement checks the width
  // and the result before any conversion to an integer.
  const float span = (upper_limit - lower_limit) / bin_width;
  // Bins start exactly at lower_limit, without rounding to a multiple of the width. Limits 0 and
  // 10 with a width of 2 give 6 bins; the last begins at 10, so values from 10 up to 12 are
  // counted as well.
  const std::size_t n_bins = (bin_width > 0.0f && std::isfinite(span) && span >= 0.0f)
                                 ? static_cast<std::size_t>(span) + 1
                                 : 0;
  histogram_outputs(count_into_bins(values, n_bins > 0 ? bin_width : 1.0f, lower_limit, n_bins), bin_width,
                    mid_points, lower_limits, upper_limits, counts, fractions);
}

void print_histogram(std::vector<float> values, float bin_width, std::string filename)
{
  std::vector<float> mid_points, lower_limits, upper_limits, fractions;
  std::vector<int> counts;
  // Binning is finished before the file object is created. With no usable bins the file gets the
  // header line alone.
  calculate_histogram(values, bin_width, mid_points, lower_limits, upper_limits, counts, fractions);
  qel_notice_stream() << "\t printing histogram to " << filename << std::endl;
  QelOutputFile file(filename);
  std::ostream& out = file.stream();
  out << "Midpoint LowerLim UpperLim Count ProbabilityDensity\n";
  for (std::size_t j = 0; j < counts.size(); ++j)
    out << mid_points[j] << " " << lower_limits[j] << " " << upper_limits[j] << " " << counts[j] << " "
        << fractions[j] << "\n";
  file.commit();
}

// Finds strict local maxima above the threshold, then thins them so that no two found in one call
// lie within lag positions of each other. Results are appended, so a caller wanting a fresh list
// must clear it first.
void get_peak_indices(const std::vector<float>& series, float threshold, int lag, std::vector<int>& peak_indices)
{
  const std::size_t n = series.size();
  std::vector<int> candidates;
  for (std::size_t i = 0; i < n; ++i)
  {
    // The missing neighbour at either end counts as slope 0, so the first and last positions
    // cannot be peaks. Both slopes must be non-zero: {1, 3, 2} has a peak at 1, {1, 3, 3, 2} has
    // none.
    const float left_slope = (i == 0) ? 0.0f : series[i] - series[i - 1];
    const float right_slope = (i + 1 == n) ? 0.0f : series[i + 1] - series[i];
    if (left_slope > 0.0f && right_slope < 0.0f && series[i] > threshold)
      candidates.push_back(static_cast<int>(i));
  }
  if (candidates.size() < 2)
  {
    peak_indices.insert(peak_indices.end(), candidates.begin(), candidates.end());
    return;
  }
  // Strongest peaks first; each clears the weaker ones within lag of it.
  std::vector<float> candidate_values;
  for (int i : candidates)
    candidate_values.push_back(series[static_cast<std::size_t>(i)]);
  std::vector<float> sorted_values;
  std::vector<std::size_t> index_map;
  matlab_float_sort(candidate_values, sorted_values, index_map);
  // Puts the positions into the order of their sorted heights; the reversal that follows makes the
  // highest come first.
  matlab_int_reorder(candidates, index_map, candidates);
  std::reverse(candidates.begin(), candidates.end());

  std::vector<int> flags(n, 0);
  for (int i : candidates)
    flags[static_cast<std::size_t>(i)] = 1;
  // A negative lag counts as 0, which leaves all candidates in place.
  const long reach = std::max(lag, 0);
  for (int k : candidates)
  {
    // A peak already cleared by a stronger one must not clear others. With heights 9, 7 and 5 at
    // positions 10, 12 and 14 and a lag of 2, position 12 is cleared by 10, so 14 survives.
    if (flags[static_cast<std::size_t>(k)] != 1)
      continue;
    const long first = std::max(0L, k - reach);
    const long last = std::min(static_cast<long>(k) + reach, static_cast<long>(n) - 1);
    // The window includes the peak itself, so its flag is set again afterwards.
    for (long j = first; j <= last; ++j)
      flags[static_cast<std::size_t>(j)] = 0;
    flags[static_cast<std::size_t>(k)] = 1;
  }
  // Scanning by position returns the survivors in series order and not by height.
  for (std::size_t i = 0; i < n; ++i)
    if (flags[i] == 1)
      peak_indices.push_back(static_cast<int>(i));
}

void quantile_quantile_analysis(const std::vector<float>& values, std::vector<float>& quantiles,
                                std::vector<float>& normal_variates, std::vector<float>& line_values, int N_points)
{
  // The reference line goes through the quartiles, and its anchor points are not reported.
  quantile_quantile(values, quantiles, normal_variates, line_values, N_points, 25.0f, 75.0f, false);
}

void quantile_quantile_analysis_defined_percentiles(const std::vector<float>& values, std::vector<float>& quantiles,
                                                    std::vector<float>& normal_variates,
                                                    std::vector<float>& line_values, int N_points,
                                                    int lower_percentile, int upper_percentile)
{
  // Here the caller picks the two percentiles, on a 0 to 100 scale, and the anchor points are
  // reported.
  quantile_quantile(values, quantiles, normal_variates, line_values, N_points, static_cast<float>(lower_percentile),
                    static_cast<float>(upper_percentile), true);
}

// Gives each value the number of its interval between sorted breakpoints, with a breakpoint
// belonging to the interval below it. For 10 and 20, the values 5, 10, 15, 20 and 25 give 0, 0, 1,
// 1 and 2.
std::vector<int> categorise(std::vector<double> values, std::vector<double> breakpoints)
{
  std::vector<int> categories;
  categories.reserve(values.size());
  // NaN has no place in an ordering, so it must go before the sort and the binary searches.
  breakpoints.erase(std::remove_if(breakpoints.begin(), breakpoints.end(), [](double b) { return std::isnan(b); }),
                    breakpoints.end());
  std::sort(breakpoints.begin(), breakpoints.end());
  const int n_breakpoints = static_cast<int>(breakpoints.size());
  for (double value : values)
  {
    // The size test comes first because front() on an empty vector is undefined. Without
    // breakpoints everything is category 0.
    if (n_breakpoints == 0 || value < breakpoints.front())
    {
      categories.push_back(0);
      continue;
    }
    if (value > breakpoints.back())
    {
      categories.push_back(n_breakpoints);
      continue;
    }
    // The first breakpoint not less than the value; repeated breakpoints map
    // to the last of their positions.
    auto found = std::lower_bound(breakpoints.begin(), breakpoints.end(), value);
    // The two range checks above ensure that found points at a breakpoint and can be dereferenced.
    // With 10, 20, 20, 30 the value 15 finds position 1 and is moved on to 2.
    const auto last_equal = std::upper_bound(found, breakpoints.end(), *found) - 1;
    categories.push_back(static_cast<int>(last_equal - breakpoints.begin()));
  }
  return categories;
}

// Returns eight numbers in a fixed order: 2nd, 25th and 50th percentile, mean, 75th and 98th
// percentile, minimum, maximum. Callers have to read them by position.
std::vector<float> BoxPlot(std::vector<float> values)
{
  std::vector<float> sorted = without_nan(values);
  // The same length is returned without data, so reading by position still works.
  if (sorted.empty())
    return std::vector<float>(8, kNoData);
  // Sorting has to precede the return, where front() and back() serve as minimum and maximum.
  std::sort(sorted.begin(), sorted.end());
  const float mean = float_sum(sorted) / static_cast<float>(sorted.size());
  return {get_percentile(sorted, 2.0f),  get_percentile(sorted, 25.0f), get_percentile(sorted, 50.0f), mean,
          get_percentile(sorted, 75.0f), get_percentile(sorted, 98.0f), sorted.front(),                sorted.back()};
}

void get_distribution_stats(std::vector<float>& values, float& mean, float& median, float& upper_quartile,
                            float& lower_quartile, float& maximum)
{
  maximum = 0.0f;
  const std::size_t n = values.size();
  if (n == 0)
  {
    mean = median = upper_quartile = lower_quartile = maximum = kNoData;
    return;
  }
  mean = float_sum(values) / static_cast<float>(n);
  std::vector<std::size_t> index_map;
  // Sorts the caller's vector in place, so its original order is lost after the call.
  matlab_float_sort(values, values, index_map);
  const std::vector<float>& x = values;
  median = (n % 2 == 1) ? x[n / 2] : (x[n / 2 - 1] + x[n / 2]) / 2.0f;
  // Quartiles at the fractional positions n/4 and 3n/4, interpolated between
  // neighbours; with fewer than four values the upper neighbour is the last.
  auto at = [&x, n](std::size_t k) { return x[std::min(k, n - 1)]; };
  const std::size_t remainder = n % 4;
  // The whole parts of n/4 and 3n/4; the remainder of n by 4 selects the weights for the
  // fractional parts.
  const std::size_t k_lower = static_cast<std::size_t>(n * 0.25);
  const std::size_t k_upper = static_cast<std::size_t>(n * 0.75);
  switch (remainder)
  {
    case 0:
      lower_quartile = at(k_lower);
      upper_quartile = at(k_upper);
      break;
    case 1:
      // For n = 5 the positions are 1.25 and 3.75, so the lower quartile is 0.75 * x[1] + 0.25 *
      // x[2] and the upper one 0.25 * x[3] + 0.75 * x[4].
      lower_quartile = static_cast<float>(0.75 * at(k_lower) + 0.25 * at(k_lower + 1));
      upper_quartile = static_cast<float>(0.25 * at(k_upper) + 0.75 * at(k_upper + 1));
      break;
    case 2:
      lower_quartile = (at(k_lower) + at(k_lower + 1)) / 2.0f;
      upper_quartile = (at(k_upper) + at(k_upper + 1)) / 2.0f;
      break;
    default:
      // Remainder 3: n = 7 gives positions 1.75 and 5.25, which swaps the weights of case 1. For n
      // = 3 the upper position is 2.25 and its neighbour is capped at x[2], so the upper quartile
      // is x[2].
      lower_quartile = static_cast<float>(0.25 * at(k_lower) + 0.75 * at(k_lower + 1));
      upper_quartile = static_cast<float>(0.75 * at(k_upper) + 0.25 * at(k_upper + 1));
      break;
  }
  // The last element is the maximum because x refers to the vector sorted above.
  maximum = x[n - 1];
}
