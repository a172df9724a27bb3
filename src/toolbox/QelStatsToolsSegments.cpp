// Piecewise-linear segment fitting: integer partitions, the segment
// likelihood matrices, the most likely segmentations and their AIC for one or
// several sigma, and random segmented series to test them on.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsToolsInternal.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

using qel_stats::kNoData;

namespace
{
using PartitionTable = std::vector<std::vector<std::vector<int>>>;

// The five n x n float matrices plus the segment lengths the segmentation
// search keeps must stay below this many bytes.
constexpr double kSegmentFittingMemoryLimit = 1.0e9;

void check_segment_fitting_size(std::size_t n, int minimum_length)
{
  // At k segments the search holds, for two levels, every state's lengths in
  // order and sorted: about 4 n k ints, with k up to n / minimum_length.
  const double cells = static_cast<double>(n) * static_cast<double>(n);
  const double bytes =
      cells * (5.0 * sizeof(float) + 4.0 * sizeof(int) / static_cast<double>(std::max(minimum_length, 1)));
  if (bytes > kSegmentFittingMemoryLimit)
    qel_fatal("\nFATAL ERROR: segment fitting of " + std::to_string(n) + " points with a minimum segment length of " +
              itoa(minimum_length) + " needs more than 1 GB of segment matrices; fit a shorter series or use a " +
              "longer minimum segment length");
}

// Enumerates the partitions of n whose first part is `first_part` and whose
// further parts are non-increasing and at least `minimum_length`, in
// decreasing lexicographic order, with the parts at work[depth], ... The
// visitor gets the position of the last part. An explicit stack replaces
// the recursion, whose depth would grow with n.
template <typename Visit>
void for_each_partition(int n, int first_part, int depth, int minimum_length, std::vector<int>& work, Visit visit)
{
  minimum_length = std::max(minimum_length, 1);
  const std::size_t needed = static_cast<std::size_t>(std::max(depth, 0)) +
                             static_cast<std::size_t>(std::max(n, 0) / minimum_length) + 2;
  if (work.size() < needed)
    work.resize(needed, 0);
  if (depth < 0 || first_part < 1)
    return;
  work[static_cast<std::size_t>(depth)] = first_part;
  if (first_part == n)
  {
    visit(depth);
    return;
  }
  struct Level
  {
    int remainder;  // what the parts from this position on must sum to
    int candidate;  // the next part to try at this position
    int position;
  };
  std::vector<Level> stack;
  stack.push_back({n - first_part, std::min(first_part, n - first_part), depth + 1});
  while (!stack.empty())
  {
    Level& level = stack.back();
    if (level.candidate < minimum_length)
    {
      stack.pop_back();
      continue;
    }
    const int part = level.candidate--;
    const int remainder = level.remainder;
    const int position = level.position;
    work[static_cast<std::size_t>(position)] = part;
    if (part == remainder)
      visit(position);
    else
      stack.push_back({remainder - part, std::min(part, remainder - part), position + 1});
  }
}

void print_parts(const std::vector<int>& parts, std::size_t first, std::size_t last)
{
  for (std::size_t i = first; i <= last && i < parts.size(); ++i)
    qel_notice_stream() << parts[i] << " ";
  qel_notice_stream() << std::endl;
}

struct SegmentFit
{
  float likelihood, slope, intercept, R_squared, durbin_watson;
  bool has_line = true;
};

const SegmentFit NoSegmentFit{0.0f, kNoData, kNoData, kNoData, kNoData, false};

// The sums of a line's normal equations for rows [x_i, 1], added point by
// point from its first point on, in the precision `Real`. Float sums in index
// order are those simple_linear_regression forms, so a segment that grows by
// one point extends its sums by one term and every segment of a row of the
// matrices costs one addition to them. The product of two floats is exact in
// double, so double sums round only where they add.
template <typename Real>
struct LineSums
{
  Real xx = 0, x = 0, xy = 0, y = 0, count = 0;

  void add(float point_x, float point_y)
  {
    xx += static_cast<Real>(point_x) * point_x;
    x += point_x;
    xy += static_cast<Real>(point_x) * point_y;
    y += point_y;
    count += 1;
  }
};

// A segment's float sums, and whether they give its fit: where each of their
// terms is a normal float (or an exact 0) and they stay finite. Elsewhere
// (chi at a high concavity lies far below 1, and its squares below the
// floats' range) the fit takes the segment's sums in double.
struct NormalEquationSums
{
  LineSums<float> in_float;
  float first_x = 0.0f;
  bool distinct_x = false;      // whether some x differs from the first
  bool float_terms_hold = true;  // whether every float term kept its precision

  void add(float point_x, float point_y)
  {
    if (in_float.count == 0.0f)
      first_x = point_x;
    else if (!(point_x == first_x))
      distinct_x = true;
    in_float.add(point_x, point_y);
    float_terms_hold = float_terms_hold && qel_stats::product_holds(point_x * point_x, point_x, point_x) &&
                       qel_stats::product_holds(point_x * point_y, point_x, point_y);
  }

  bool float_sums_hold() const
  {
    return float_terms_hold && std::isfinite(in_float.xx) && std::isfinite(in_float.x) &&
           std::isfinite(in_float.xy) && std::isfinite(in_float.y);
  }
};

LineSums<double> sums_in_double(const float* x, const float* y, std::size_t n)
{
  LineSums<double> sums;
  for (std::size_t i = 0; i < n; ++i)
    sums.add(x[i], y[i]);
  return sums;
}

// Slope and intercept from the normal equations [[xx, x], [x, count]] c =
// [xy, y], by the steps and roundings of JAMA's LU decomposition with partial
// pivoting and its solve (which simple_linear_regression calls) on the 2 x 2
// system, without its allocations. False where that decomposition is
// singular.
template <typename Real>
bool solve_normal_equations(const LineSums<Real>& sums, Real& slope, Real& intercept)
{
  Real lu[2][2] = {{sums.xx, sums.x}, {sums.x, sums.count}};
  int pivot[2] = {0, 1};
  // First column: no earlier columns to apply; pivot on the larger entry.
  if (std::abs(lu[1][0]) > std::abs(lu[0][0]))
  {
    std::swap(lu[0][0], lu[1][0]);
    std::swap(lu[0][1], lu[1][1]);
    std::swap(pivot[0], pivot[1]);
  }
  if (lu[0][0] != Real(0))
    lu[1][0] /= lu[0][0];
  // Second column: the dot product is a product in Real summed in double.
  double dot = 0.0;
  dot += lu[1][0] * lu[0][1];
  lu[1][1] = static_cast<Real>(static_cast<double>(lu[1][1]) - dot);
  if (lu[0][0] == Real(0) || lu[1][1] == Real(0))
    return false;
  const Real rhs[2] = {sums.xy, sums.y};
  Real first = rhs[pivot[0]];
  Real second = rhs[pivot[1]];
  second -= first * lu[1][0];
  second /= lu[1][1];
  first -= second * lu[0][1];
  first /= lu[0][0];
  slope = first;
  intercept = second;
  return true;
}

// float(likelihood * exp(-0.5 r^2 / sigma^2)), the product formed in double
// as calculate_MLE_from_residuals forms it. Most residuals are small against
// the matrices' sigma: there a series gives the exponential within a few
// units in the last place of a double, and the float the product rounds to
// is taken from it unless the product lies so near the middle between two
// floats that the small error could round it the other way. Only then, and
// for large exponents, the library's exp decides, so the result is always
// that of the exp itself.
float likelihood_times_gaussian(float likelihood, float residual_squared, float sigma_squared,
                                double minus_half_over_sigma_squared)
{
  const double exponent = static_cast<double>(residual_squared) * minus_half_over_sigma_squared;
  if (exponent > -0x1p-7)
  {
    const double t = exponent;
    // Terms to t^5: for |t| < 2^-7 the rest is below 2^-42 / 720.
    const double series = 1.0 + t * (1.0 + t * (1.0 / 2.0 + t * (1.0 / 6.0 + t * (1.0 / 24.0 + t * (1.0 / 120.0)))));
    // The series, the products and the library's exp differ by less than
    // 1e-14 relative; 2^-43 is a wide margin around that. (The margins are
    // applied to the series, off the chain of products.)
    const double likelihood_double = static_cast<double>(likelihood);
    const float below = static_cast<float>(likelihood_double * (series * (1.0 - 0x1p-43)));
    const float above = static_cast<float>(likelihood_double * (series * (1.0 + 0x1p-43)));
    if (below == above)
      return below;
  }
  return static_cast<float>(likelihood * std::exp(-0.5 * residual_squared / sigma_squared));
}

// Fit of the n points x[0 ... n-1], y[0 ... n-1] from their sums in `Real`:
// in float, the values simple_linear_regression and
// calculate_MLE_from_residuals give for them (one pass, no allocation). The
// residuals go to `residuals` if given. A singular system, or in double a
// line beyond the floats' range, gets likelihood 0 and the marker for its
// fit values.
template <typename Real>
SegmentFit fit_line(const float* x, const float* y, std::size_t n, const LineSums<Real>& sums, float sigma,
                    float* residuals)
{
  Real slope = 0, intercept = 0;
  if (!solve_normal_equations(sums, slope, intercept))
    return NoSegmentFit;
  if (!std::is_same<Real, float>::value &&
      !(std::fabs(slope) <= std::numeric_limits<float>::max() &&
        std::fabs(intercept) <= std::numeric_limits<float>::max()))
    return NoSegmentFit;
  const float mean_y = static_cast<float>(sums.y / static_cast<Real>(n));
  const float sigma_squared = sigma * sigma;
  const double minus_half_over_sigma_squared = -0.5 / static_cast<double>(sigma_squared);
  float SS_total = 0.0f, SS_error = 0.0f, step_sum = 0.0f, previous = 0.0f;
  float likelihood = 1.0f;
  for (std::size_t i = 0; i < n; ++i)
  {
    const float deviation = y[i] - mean_y;
    SS_total += deviation * deviation;
    const Real fitted = x[i] * slope + intercept;
    float residual = static_cast<float>(fitted - y[i]);
    // A residual below 1e-12 counts as none.
    if (std::fabs(residual) < 1e-12f)
      residual = 0.0f;
    else
      SS_error += residual * residual;
    if (residuals)
      residuals[i] = residual;
    if (i > 0)
    {
      const float step = residual - previous;
      step_sum += step * step;
    }
    previous = residual;
    likelihood =
        likelihood_times_gaussian(likelihood, residual * residual, sigma_squared, minus_half_over_sigma_squared);
  }
  const float R_squared = (SS_total == 0.0f) ? 1.0f : 1.0f - SS_error / SS_total;
  // All-zero residuals: the Durbin-Watson statistic is 0 rather than 0/0.
  const float durbin_watson = step_sum / (SS_error == 0.0f ? 1e-10f : SS_error);
  return {likelihood, static_cast<float>(slope), static_cast<float>(intercept), R_squared, durbin_watson};
}

// Fit of the n points whose normal-equation sums are given, in float where
// the float sums hold and in double elsewhere. A segment without a line (a
// single point, all x equal, a singular system) gets likelihood 0 and the
// marker for its fit values.
SegmentFit fit_from_sums(const float* x, const float* y, std::size_t n, const NormalEquationSums& sums, float sigma,
                         float* residuals = nullptr)
{
  if (n < 2 || !sums.distinct_x)
    return NoSegmentFit;
  return sums.float_sums_hold() ? fit_line(x, y, n, sums.in_float, sigma, residuals)
                                : fit_line(x, y, n, sums_in_double(x, y, n), sigma, residuals);
}

// Fit of points first ... last.
SegmentFit fit_segment(const std::vector<float>& x, const std::vector<float>& y, int first, int last, float sigma)
{
  if (first < 0 || last < first)
    return NoSegmentFit;
  NormalEquationSums sums;
  for (int i = first; i <= last; ++i)
    sums.add(x[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)]);
  return fit_from_sums(x.data() + first, y.data() + first, static_cast<std::size_t>(last - first + 1), sums, sigma);
}

}  // namespace

bool qel_stats::float_normal_equations_hold(const std::vector<float>& x, const std::vector<float>& y)
{
  NormalEquationSums sums;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
    sums.add(x[i], y[i]);
  return sums.float_sums_hold();
}

std::vector<float> qel_stats::line_fit_in_double(const std::vector<float>& x, const std::vector<float>& y,
                                                 std::vector<float>& residuals)
{
  const std::size_t n = std::min(x.size(), y.size());
  std::vector<float> fit_residuals(n, 0.0f);
  const SegmentFit fit =
      fit_line(x.data(), y.data(), n, sums_in_double(x.data(), y.data(), n), 1.0f, fit_residuals.data());
  if (!fit.has_line)
    return {kNoData, kNoData};
  residuals = std::move(fit_residuals);
  return {fit.slope, fit.intercept, fit.R_squared, fit.durbin_watson};
}

namespace
{
// [slope, intercept, R^2, DW] of points first ... last, the marker where no
// line exists.
std::vector<float> four_fit_values(const std::vector<float>& x, const std::vector<float>& y, int first, int last)
{
  const SegmentFit fit = fit_segment(x, y, first, last, 1.0f);
  return {fit.slope, fit.intercept, fit.R_squared, fit.durbin_watson};
}

// Whether the cut made of prefix a and a last segment of length last_a comes
// before the cut made of prefix b and last_b in the enumeration order: the
// sorted lengths are compared first (larger first, lexicographically), then,
// for equal partitions, the orderings themselves (larger first). Both
// prefixes hold prefix_length lengths summing to the same total; sorted_*
// hold them in descending order.
bool comes_first(const int* lengths_a, const int* sorted_a, int last_a, const int* lengths_b, const int* sorted_b,
                 int last_b, int prefix_length)
{
  int next_a = 0, next_b = 0;
  bool last_a_placed = false, last_b_placed = false;
  for (int i = 0; i <= prefix_length; ++i)
  {
    int part_a, part_b;
    if (!last_a_placed && (next_a == prefix_length || last_a >= sorted_a[next_a]))
    {
      part_a = last_a;
      last_a_placed = true;
    }
    else
      part_a = sorted_a[next_a++];
    if (!last_b_placed && (next_b == prefix_length || last_b >= sorted_b[next_b]))
    {
      part_b = last_b;
      last_b_placed = true;
    }
    else
      part_b = sorted_b[next_b++];
    if (part_a != part_b)
      return part_a > part_b;
  }
  for (int i = 0; i < prefix_length; ++i)
    if (lengths_a[i] != lengths_b[i])
      return lengths_a[i] > lengths_b[i];
  return last_a > last_b;
}

// The search behind most_likely_cuts_by_products and _by_log_sums. The value
// of a cut is segment(0, e) for the first segment, then combine(value so far,
// segment(s, e)) for each further one; combine must be monotone in its first
// argument. Only values above `floor` are taken (a value that is not a number
// never is), so a prefix at or below it never extends. Rounding can make
// combine equal for two prefixes of different value; the best prefix is the
// one kept, which is what makes the maximum that of the full enumeration.
template <typename Value, typename Segment, typename Combine>
void search_most_likely_cuts(int n, int m, int k_max, Value floor, Segment segment, Combine combine,
                             std::vector<Value>& best_value, std::vector<std::vector<int>>& best_cut,
                             std::vector<bool>& found)
{
  const std::size_t k_count = static_cast<std::size_t>(std::max(k_max, 0));
  best_value.assign(k_count, Value(0));
  best_cut.assign(k_count, std::vector<int>());
  found.assign(k_count, false);
  m = std::max(m, 1);
  if (n <= 0 || k_count == 0)
    return;
  const std::size_t points = static_cast<std::size_t>(n);
  // Only these can end a segment of a complete cut: the last point, or a
  // point that leaves room for at least one more segment.
  auto is_segment_end = [n, m](int e) { return e == n - 1 || e <= n - 1 - m; };
  auto usable = [floor](Value value) { return value > floor; };

  // State (t, e): the best t-segment prefix covering points 0 ... e. Two
  // levels are kept; the lengths of each state's prefix are stored in order
  // and sorted descending, t per state.
  std::vector<Value> previous_value(points), current_value(points);
  std::vector<char> previous_found(points, 0), current_found(points, 0);
  std::vector<int> previous_lengths(points, 0), previous_sorted(points, 0);
  std::vector<int> current_lengths, current_sorted;
  std::vector<int> chosen_start(points, -1);

  auto record = [&](int t, const std::vector<Value>& values, const std::vector<char>& reached,
                    const std::vector<int>& lengths) {
    const std::size_t last = points - 1;
    if (!reached[last])
      return;
    const std::size_t k = static_cast<std::size_t>(t - 1);
    found[k] = true;
    best_value[k] = values[last];
    best_cut[k].assign(lengths.begin() + static_cast<std::ptrdiff_t>(last * t),
                       lengths.begin() + static_cast<std::ptrdiff_t>((last + 1) * t));
  };

  for (int e = m - 1; e < n; ++e)
  {
    if (!is_segment_end(e))
      continue;
    const Value value = segment(0, e);
    if (!usable(value))
      continue;
    previous_value[static_cast<std::size_t>(e)] = value;
    previous_found[static_cast<std::size_t>(e)] = 1;
    previous_lengths[static_cast<std::size_t>(e)] = e + 1;
    previous_sorted[static_cast<std::size_t>(e)] = e + 1;
  }
  record(1, previous_value, previous_found, previous_lengths);

  for (int t = 2; t <= k_max; ++t)
  {
    const std::size_t width = static_cast<std::size_t>(t);
    const int prefix_length = t - 1;
    std::fill(current_found.begin(), current_found.end(), 0);
    std::fill(chosen_start.begin(), chosen_start.end(), -1);
    // Starts of the last segment, row by row of the segment matrix.
    for (int s = (t - 1) * m; s <= n - m; ++s)
    {
      const std::size_t prefix_end = static_cast<std::size_t>(s - 1);
      if (!previous_found[prefix_end])
        continue;
      const Value prefix_value = previous_value[prefix_end];
      const int* prefix_lengths = &previous_lengths[prefix_end * prefix_length];
      const int* prefix_sorted = &previous_sorted[prefix_end * prefix_length];
      for (int e = s + m - 1; e < n; ++e)
      {
        if (!is_segment_end(e))
          continue;
        const Value value = combine(prefix_value, segment(s, e));
        if (!usable(value))
          continue;
        const std::size_t state = static_cast<std::size_t>(e);
        const int incumbent = chosen_start[state];
        bool take = incumbent < 0 || value > current_value[state];
        if (!take && value == current_value[state])
        {
          const std::size_t other_end = static_cast<std::size_t>(incumbent - 1);
          take = comes_first(prefix_lengths, prefix_sorted, e - s + 1, &previous_lengths[other_end * prefix_length],
                             &previous_sorted[other_end * prefix_length], e - incumbent + 1, prefix_length);
        }
        if (take)
        {
          current_value[state] = value;
          chosen_start[state] = s;
          current_found[state] = 1;
        }
      }
    }
    current_lengths.assign(points * width, 0);
    current_sorted.assign(points * width, 0);
    for (std::size_t e = 0; e < points; ++e)
    {
      if (!current_found[e])
        continue;
      const int s = chosen_start[e];
      const std::size_t prefix_end = static_cast<std::size_t>(s - 1);
      const int last = static_cast<int>(e) - s + 1;
      int* lengths = &current_lengths[e * width];
      int* sorted = &current_sorted[e * width];
      std::copy_n(&previous_lengths[prefix_end * prefix_length], prefix_length, lengths);
      lengths[prefix_length] = last;
      // Insert the new length into the descending list.
      const int* prefix_sorted = &previous_sorted[prefix_end * prefix_length];
      int placed = 0;
      for (int i = 0; i < prefix_length && prefix_sorted[i] > last; ++i)
        sorted[placed++] = prefix_sorted[i];
      sorted[placed] = last;
      std::copy(prefix_sorted + placed, prefix_sorted + prefix_length, sorted + placed + 1);
    }
    record(t, current_value, current_found, current_lengths);
    std::swap(previous_value, current_value);
    std::swap(previous_found, current_found);
    std::swap(previous_lengths, current_lengths);
    std::swap(previous_sorted, current_sorted);
  }
}

// Steps shared by the two likelihood searches: the length check with its
// messages, then the search.
void most_likely_segmentations(int minimum_length, const TNT::Array2D<float>& like, std::vector<float>& max_like,
                               std::vector<std::vector<int>>& best_segment_lengths)
{
  const int n = like.dim1();
  minimum_length = std::max(minimum_length, 1);
  if (n < minimum_length)
  {
    qel_warning_stream()
        << "QelStatsTools find_max_AIC_of_segments: your segment length is greater than the number of data points"
        << std::endl
        << "This means that there can only be overlapping segments. Changing segment length to minimum segment length "
        << std::endl;
    minimum_length = n;
  }
  if (n == 0)
  {
    max_like.clear();
    best_segment_lengths.clear();
    return;
  }
  check_segment_fitting_size(static_cast<std::size_t>(n), minimum_length);
  std::vector<bool> found;
  most_likely_cuts_by_products(like, minimum_length, n / minimum_length, max_like, best_segment_lengths, found);
}

// AIC and AICc for k = 1, 2, ... segments; 9999 where the likelihood is not
// positive or the small-sample correction has no positive denominator.
void AIC_from_likelihoods(const std::vector<float>& like, std::size_t n, std::vector<float>& AIC,
                          std::vector<float>& AICc)
{
  AIC.assign(like.size(), 9999.0f);
  AICc.assign(like.size(), 9999.0f);
  for (std::size_t i = 0; i < like.size(); ++i)
  {
    if (like[i] <= 0.0f)
      continue;
    const float k = static_cast<float>(i + 1);
    AIC[i] = 2.0f * k - 2.0f * std::log(like[i]);
    const float denominator = static_cast<float>(n) - k - 1.0f;
    AICc[i] = denominator > 0.0f ? AIC[i] + 2.0f * k * (k + 1.0f) / denominator : 9999.0f;
  }
}

// First index of the smallest value, scanning from a start of 10000.
int index_of_minimum(const std::vector<float>& values)
{
  float minimum = 10000.0f;
  int index = 0;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] < minimum)
    {
      minimum = values[i];
      index = static_cast<int>(i);
    }
  return index;
}

void print_lengths(const std::vector<int>& lengths, std::size_t count)
{
  for (std::size_t i = 0; i < count && i < lengths.size(); ++i)
    qel_notice_stream() << lengths[i] << " ";
}

void print_floats(const std::vector<float>& values)
{
  for (float value : values)
    qel_notice_stream() << value << " ";
}
}  // namespace

void most_likely_cuts_by_products(const TNT::Array2D<float>& like, int minimum_length, int k_max,
                                  std::vector<float>& best_value, std::vector<std::vector<int>>& best_cut,
                                  std::vector<bool>& found)
{
  search_most_likely_cuts<float>(
      like.dim1(), minimum_length, k_max, 0.0f, [&like](int s, int e) { return like[s][e]; },
      [](float prefix, float segment) { return prefix * segment; }, best_value, best_cut, found);
}

void most_likely_cuts_by_log_sums(const TNT::Array2D<double>& log_like, int minimum_length, int k_max,
                                  std::vector<double>& best_value, std::vector<std::vector<int>>& best_cut,
                                  std::vector<bool>& found)
{
  search_most_likely_cuts<double>(
      log_like.dim1(), minimum_length, k_max, -std::numeric_limits<double>::infinity(),
      [&log_like](int s, int e) { return log_like[s][e]; },
      [](double prefix, double segment) { return prefix + segment; }, best_value, best_cut, found);
}

void integer_partition(int n, int first_part, int depth, std::vector<int> work)
{
  for_each_partition(n, first_part, depth, 1, work, [&work](int last) { partition_print(last, work); });
}

void partitions_with_minimum_length(int n, int first_part, int depth, int minimum_length, std::vector<int> work)
{
  for_each_partition(n, first_part, depth, minimum_length, work, [&work](int last) { partition_print(last, work); });
}

void partitions_with_minimum_length(int n, int first_part, int depth, int minimum_length, std::vector<int> work,
                                    std::vector<std::vector<std::vector<int>>>& partitions)
{
  for_each_partition(n, first_part, depth, minimum_length, work,
                     [&work, &partitions](int last) { partition_assign(last, work, partitions); });
}

void partition_assign(int n_parts, const std::vector<int>& work, std::vector<std::vector<std::vector<int>>>& partitions)
{
  if (n_parts < 1)
    return;
  if (partitions.size() < static_cast<std::size_t>(n_parts))
    partitions.resize(static_cast<std::size_t>(n_parts));
  partitions[static_cast<std::size_t>(n_parts - 1)].emplace_back(work.begin() + 1, work.begin() + 1 + n_parts);
}

void partition_driver_to_screen(int n, int minimum_length)
{
  minimum_length = std::max(minimum_length, 1);
  if (n < minimum_length)
    return;
  std::vector<int> work(static_cast<std::size_t>(n) + 1, 0);
  work[0] = n;
  for (int first_part = n; first_part >= minimum_length; --first_part)
    partitions_with_minimum_length(n, first_part, 1, minimum_length, work);
}

std::vector<std::vector<std::vector<int>>> partition_driver_to_vecvecvec(int n, int minimum_length)
{
  qel_notice_stream() << "partition_driver_to_vecvecvec, doing partitions" << std::endl;
  minimum_length = std::max(minimum_length, 1);
  PartitionTable partitions(static_cast<std::size_t>(std::max(n, 0) / minimum_length));
  std::vector<int> work(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
  if (!work.empty())
    work[0] = n;
  for (int first_part = n; first_part >= minimum_length; --first_part)
    partitions_with_minimum_length(n, first_part, 1, minimum_length, work, partitions);
  qel_notice_stream() << "partition_driver_to_vecvecvec, finished partitions" << std::endl;
  return partitions;
}

int partitions_min(int a, int b)
{
  return std::min(a, b);
}

void partition_print(int count, const std::vector<int>& work)
{
  if (count < 1)
  {
    qel_notice_stream() << std::endl;
    return;
  }
  print_parts(work, 1, static_cast<std::size_t>(count));
}

void permute_partitioned_integer_vector(std::vector<int> parts)
{
  do
  {
    for (int part : parts)
      qel_notice_stream() << part << " ";
    qel_notice_stream() << std::endl;
  } while (std::prev_permutation(parts.begin(), parts.end()));
}

void partition_vecvecvec_print(const std::vector<std::vector<std::vector<int>>>& partitions)
{
  qel_notice_stream() << "n_possible_segments: " << partitions.size() << std::endl;
  for (const auto& entry : partitions)
    for (const auto& partition : entry)
    {
      for (int part : partition)
        qel_notice_stream() << part << " ";
      qel_notice_stream() << std::endl;
    }
}

void partition_vecvecvec_print_with_permutation(const std::vector<std::vector<std::vector<int>>>& partitions)
{
  qel_notice_stream() << "n_possible_segments: " << partitions.size() << std::endl;
  for (std::size_t i = 0; i < partitions.size(); ++i)
  {
    qel_notice_stream() << "n_segments: " << i + 1 << " and number of partitions of this n segments: "
                        << partitions[i].size() << std::endl;
    for (const auto& partition : partitions[i])
    {
      permute_partitioned_integer_vector(partition);
      qel_notice_stream() << std::endl;
    }
  }
}

void populate_segment_matrix(int start, int end, float marker, const std::vector<float>& x,
                             const std::vector<float>& y, int minimum_length, float sigma,
                             TNT::Array2D<float>& like, TNT::Array2D<float>& m, TNT::Array2D<float>& b,
                             TNT::Array2D<float>& rsquared, TNT::Array2D<float>& DW)
{
  // Every start that can follow an admissible segment is handled once; an
  // explicit stack of starts replaces the recursion over the series. The
  // segments of one start grow point by point, and so do their sums.
  std::vector<int> starts{start};
  while (!starts.empty())
  {
    const int s = starts.back();
    starts.pop_back();
    if (like[s][end] != marker)
      continue;
    NormalEquationSums sums;
    int next_point = s;
    auto store = [&](int last) {
      for (; next_point <= last; ++next_point)
        sums.add(x[static_cast<std::size_t>(next_point)], y[static_cast<std::size_t>(next_point)]);
      const SegmentFit fit =
          fit_from_sums(x.data() + s, y.data() + s, static_cast<std::size_t>(last - s + 1), sums, sigma);
      like[s][last] = fit.likelihood;
      m[s][last] = fit.slope;
      b[s][last] = fit.intercept;
      rsquared[s][last] = fit.R_squared;
      DW[s][last] = fit.durbin_watson;
    };
    for (int j = s + minimum_length - 1; j <= end - minimum_length; ++j)
      if (like[s][j] == marker)
      {
        store(j);
        starts.push_back(j + 1);
      }
    store(end);
  }
}

void calculate_segment_matrices(const std::vector<float>& x, const std::vector<float>& y, int minimum_length,
                                float sigma, TNT::Array2D<float>& like, TNT::Array2D<float>& m,
                                TNT::Array2D<float>& b, TNT::Array2D<float>& rsquared, TNT::Array2D<float>& DW)
{
  const int n = static_cast<int>(x.size());
  if (y.size() != x.size())
    qel_fatal("\nFATAL ERROR: calculate_segment_matrices: the x and y vectors hold different numbers of values");
  minimum_length = std::max(minimum_length, 1);
  if (n < minimum_length)
  {
    qel_warning_stream()
        << "QelStatsTools find_linear_segments: your segment length is greater than half the number of data points"
        << std::endl
        << "This means that there can only be overlapping segments. Changing segment length to maximum segment length "
        << std::endl;
    minimum_length = n;
  }
  check_segment_fitting_size(x.size(), minimum_length);
  like = TNT::Array2D<float>(n, n, kNoData);
  m = TNT::Array2D<float>(n, n, kNoData);
  b = TNT::Array2D<float>(n, n, kNoData);
  rsquared = TNT::Array2D<float>(n, n, kNoData);
  DW = TNT::Array2D<float>(n, n, kNoData);
  if (n == 0)
    return;
  populate_segment_matrix(0, n - 1, kNoData, x, y, minimum_length, sigma, like, m, b, rsquared, DW);
}

void find_max_like_of_segments(int minimum_length, const TNT::Array2D<float>& like, std::vector<float>& max_like,
                               std::vector<std::vector<int>>& best_segment_lengths)
{
  most_likely_segmentations(minimum_length, like, max_like, best_segment_lengths);
}

void find_max_AIC_of_segments(int minimum_length, const std::vector<float>& x, const std::vector<float>&,
                              const TNT::Array2D<float>& like, std::vector<float>& max_like,
                              std::vector<float>& AIC, std::vector<float>& AICc,
                              std::vector<std::vector<int>>& best_segment_lengths)
{
  if (static_cast<int>(x.size()) != like.dim1())
    qel_fatal("\nFATAL ERROR: find_max_AIC_of_segments: the likelihood matrix does not match the data");
  most_likely_segmentations(minimum_length, like, max_like, best_segment_lengths);
  AIC_from_likelihoods(max_like, x.size(), AIC, AICc);
  for (std::size_t i = 0; i < max_like.size(); ++i)
  {
    const std::size_t k = i + 1;
    const std::vector<int>& lengths = best_segment_lengths[i];
    qel_notice_stream() << "n elements: " << i << " and MLE: " << max_like[i] << std::endl;
    qel_notice_stream() << "segment lengths: " << lengths.size() << std::endl;
    if (lengths.size() != k)
      qel_warning_stream() << "LINE 707 statstools something is wrong n partitions is incorrect" << std::endl;
    print_lengths(lengths, k);
    qel_notice_stream() << std::endl;
    if (max_like[i] > 0.0f)
    {
      const float log_like = std::log(max_like[i]);
      qel_notice_stream() << "MLE: " << max_like[i] << " log: " << log_like << " 2nd term: " << -2.0f * log_like
                          << std::endl;
    }
    qel_notice_stream() << "AIC: " << AIC[i] << " and AICc: " << AICc[i] << std::endl << std::endl;
  }
}

std::vector<float> normalize_like_vector_to_sigma_one(float sigma, std::vector<float> like)
{
  for (float& value : like)
    value = std::pow(value, sigma * sigma);
  return like;
}

std::vector<float> change_normalized_like_vector_to_new_sigma(float sigma, std::vector<float> like)
{
  for (float& value : like)
    value = std::pow(value, 1.0f / (sigma * sigma));
  return like;
}

namespace
{
TNT::Array2D<float> power_of_likelihoods(const TNT::Array2D<float>& like, float exponent)
{
  TNT::Array2D<float> converted = like.copy();
  for (int row = 0; row < converted.dim1(); ++row)
    for (int col = 0; col < converted.dim2(); ++col)
      if (converted[row][col] != kNoData)
        converted[row][col] = std::pow(converted[row][col], exponent);
  return converted;
}
}  // namespace

TNT::Array2D<float> normalize_like_matrix_to_sigma_one(float sigma, const TNT::Array2D<float>& like)
{
  return power_of_likelihoods(like, sigma * sigma);
}

TNT::Array2D<float> change_normalized_like_matrix_to_new_sigma(float sigma, const TNT::Array2D<float>& like)
{
  return power_of_likelihoods(like, 1.0f / (sigma * sigma));
}

void calculate_AIC_of_segments_with_normalized_sigma(float sigma, const std::vector<float>& one_sigma_like,
                                                     const std::vector<float>& x, std::vector<float>& AIC,
                                                     std::vector<float>& AICc)
{
  AIC_from_likelihoods(change_normalized_like_vector_to_new_sigma(sigma, one_sigma_like), x.size(), AIC, AICc);
}

void get_n_segments_for_various_sigma(std::vector<float> sigma_values, std::vector<float> one_sigma_like,
                                      const std::vector<float>& x, std::vector<int>& best_n_segments_AIC,
                                      std::vector<int>& best_n_segments_AICc,
                                      std::vector<std::vector<float>>& AIC_of_segments,
                                      std::vector<std::vector<float>>& AICc_of_segments)
{
  best_n_segments_AIC.clear();
  best_n_segments_AICc.clear();
  AIC_of_segments.clear();
  AICc_of_segments.clear();
  for (float sigma : sigma_values)
  {
    std::vector<float> AIC, AICc;
    calculate_AIC_of_segments_with_normalized_sigma(sigma, one_sigma_like, x, AIC, AICc);
    best_n_segments_AIC.push_back(index_of_minimum(AIC));
    best_n_segments_AICc.push_back(index_of_minimum(AICc));
    AIC_of_segments.push_back(std::move(AIC));
    AICc_of_segments.push_back(std::move(AICc));
  }
}

void print_AIC_and_AICc_to_screen(std::vector<float> sigma_values, std::vector<std::vector<int>> best_segment_lengths,
                                  std::vector<int> best_n_segments_AIC, std::vector<int> best_n_segments_AICc,
                                  std::vector<std::vector<float>> AIC_of_segments,
                                  std::vector<std::vector<float>> AICc_of_segments)
{
  auto lengths_at = [&best_segment_lengths](int index) {
    return (index >= 0 && static_cast<std::size_t>(index) < best_segment_lengths.size())
               ? best_segment_lengths[static_cast<std::size_t>(index)]
               : std::vector<int>();
  };
  qel_notice_stream() << std::endl << "QelStatsTools print_AIC_and_AICc_to_screen" << std::endl;
  for (std::size_t s = 0; s < sigma_values.size(); ++s)
  {
    qel_notice_stream() << std::endl << std::endl << "sigma is: " << sigma_values[s] << std::endl;
    qel_notice_stream() << "Min AIC node is: " << best_n_segments_AIC[s] << " and AIC values: ";
    print_floats(AIC_of_segments[s]);
    qel_notice_stream() << std::endl << "the segments lengths are: ";
    const std::vector<int> AIC_lengths = lengths_at(best_n_segments_AIC[s]);
    print_lengths(AIC_lengths, AIC_lengths.size());
    qel_notice_stream() << std::endl;
    qel_notice_stream() << "Min AICc node is: " << best_n_segments_AICc[s] << " and AICc values: ";
    print_floats(AICc_of_segments[s]);
    qel_notice_stream() << std::endl << "the segments lengths are: ";
    const std::vector<int> AICc_lengths = lengths_at(best_n_segments_AICc[s]);
    print_lengths(AICc_lengths, AICc_lengths.size());
    qel_notice_stream() << std::endl;
  }
}

void print_to_screen_most_likeley_segment_lengths(const std::vector<std::vector<int>>& best_segment_lengths,
                                                  const std::vector<float>& max_like)
{
  qel_notice_stream() << std::endl << "printing most likeley segment lenghts: " << std::endl;
  for (std::size_t i = 0; i < best_segment_lengths.size() && i < max_like.size(); ++i)
  {
    qel_notice_stream() << "n elements: " << i << " and MLE: " << max_like[i] << std::endl;
    qel_notice_stream() << "segment lengths: " << best_segment_lengths[i].size() << std::endl;
    if (best_segment_lengths[i].size() != i + 1)
      qel_warning_stream() << "LINE 707 statstools something is wrong n partitions is incorrect" << std::endl;
    print_lengths(best_segment_lengths[i], i + 1);
  }
  qel_notice_stream() << std::endl << "finished printing most likeley segment lengths" << std::endl;
}

void get_properties_of_best_fit_segments(int bestfit_segments_node, const std::vector<std::vector<int>>& best_segment_lengths,
                                         std::vector<float>& slopes, const TNT::Array2D<float>& m,
                                         std::vector<float>& intercepts, const TNT::Array2D<float>& b,
                                         std::vector<float>& rsquared, const TNT::Array2D<float>& rsquared_matrix,
                                         std::vector<float>& durbin_watson, const TNT::Array2D<float>& DW_matrix)
{
  slopes.clear();
  intercepts.clear();
  rsquared.clear();
  durbin_watson.clear();
  if (bestfit_segments_node < 0 || static_cast<std::size_t>(bestfit_segments_node) >= best_segment_lengths.size())
    return;
  int start = 0;
  for (int length : best_segment_lengths[static_cast<std::size_t>(bestfit_segments_node)])
  {
    const int end = start + length - 1;
    if (end >= m.dim1())
      break;
    qel_notice_stream() << "start node: " << start << " " << " end node: " << end << " m: " << m[start][end]
                        << " b: " << b[start][end] << " r^2: " << rsquared_matrix[start][end]
                        << " DW: " << DW_matrix[start][end] << std::endl;
    slopes.push_back(m[start][end]);
    intercepts.push_back(b[start][end]);
    rsquared.push_back(rsquared_matrix[start][end]);
    durbin_watson.push_back(DW_matrix[start][end]);
    start = end + 1;
  }
}

void best_fit_driver_AIC_for_linear_segments(int minimum_length, float sigma, std::vector<float> x,
                                             std::vector<float> y, std::vector<float>& max_like)
{
  qel_notice_stream() << "best_fit_driver_AIC_for_linear_segments, getting like data" << std::endl;
  TNT::Array2D<float> like, m, b, rsquared, DW;
  calculate_segment_matrices(x, y, minimum_length, 1.0f, like, m, b, rsquared, DW);
  qel_notice_stream() << "best_fit_driver_AIC_for_linear_segments, got like data" << std::endl;

  std::vector<float> one_sigma_like;
  std::vector<std::vector<int>> best_segment_lengths;
  find_max_like_of_segments(minimum_length, like, one_sigma_like, best_segment_lengths);
  max_like = change_normalized_like_vector_to_new_sigma(sigma, one_sigma_like);
  if (one_sigma_like.empty())
    return;

  std::vector<float> sigma_values;
  for (int i = 1; i <= 10; ++i)
    sigma_values.push_back(static_cast<float>(i) * 0.01f);
  std::vector<int> best_AIC, best_AICc;
  std::vector<std::vector<float>> AIC_table, AICc_table;
  get_n_segments_for_various_sigma(sigma_values, one_sigma_like, x, best_AIC, best_AICc, AIC_table, AICc_table);
  print_AIC_and_AICc_to_screen(sigma_values, best_segment_lengths, best_AIC, best_AICc, AIC_table, AICc_table);

  // The reported fit: the AICc-best number of segments at sigma 0.03.
  const std::size_t reported_sigma = 2;
  const int best_index = best_AICc[reported_sigma];
  std::vector<float> slopes, intercepts, segment_rsquared, segment_DW;
  get_properties_of_best_fit_segments(best_index, best_segment_lengths, slopes, m, intercepts, b, segment_rsquared,
                                      rsquared, segment_DW, DW);
  qel_notice_stream() << "sigma is: " << sigma_values[reported_sigma]
                      << " one_sig MLE: " << one_sigma_like[static_cast<std::size_t>(best_index)]
                      << " and the number of segments is: " << slopes.size() << std::endl;
  for (std::size_t i = 0; i < slopes.size(); ++i)
    qel_notice_stream() << slopes[i] << " " << intercepts[i] << " " << segment_rsquared[i] << " " << segment_DW[i]
                        << std::endl;
}

void find_linear_segments(const std::vector<float>& x, const std::vector<float>& y, int window_length)
{
  const int n = static_cast<int>(std::min(x.size(), y.size()));
  if (n < window_length)
  {
    qel_warning_stream()
        << "QelStatsTools find_linear_segments: your segment length is greater than half the number of data points"
        << std::endl
        << "This means that there can only be overlapping segments. Changing segment length to maximum segment length "
        << std::endl;
    window_length = static_cast<int>(n * 0.5);
  }
  if (window_length < 1)
    return;

  std::vector<float> slopes, intercepts;
  for (int i = 0; i <= n - window_length; ++i)
  {
    const std::vector<float> fit = four_fit_values(x, y, i, i + window_length - 1);
    slopes.push_back(fit[0]);
    intercepts.push_back(fit[1]);
    qel_notice_stream() << i << " " << fit[0] << " " << fit[1] << " " << fit[2] << " " << fit[3] << std::endl;
  }

  std::vector<std::pair<int, int>> segments;
  int start = 0;
  for (int i = window_length; i <= n - window_length; ++i)
  {
    const std::size_t now = static_cast<std::size_t>(i);
    const std::size_t before = static_cast<std::size_t>(i - window_length);
    if (std::fabs(slopes[now] - slopes[before]) > 0.1f || std::fabs(intercepts[now] - intercepts[before]) > 0.1f)
    {
      segments.emplace_back(start, i - 1);
      start = i;
    }
  }
  segments.emplace_back(start, n - window_length);

  for (std::size_t j = 0; j < segments.size(); ++j)
  {
    const std::vector<float> fit = four_fit_values(x, y, segments[j].first, segments[j].second);
    qel_notice_stream() << std::endl << "and now for the claibrated segments" << std::endl;
    qel_notice_stream() << j << " " << fit[0] << " " << fit[1] << " " << fit[2] << " " << fit[3] << std::endl;
  }
}

void generate_random_segments(float noise_amplitude, int n_nodes, int mean_segment_length, int segment_length_range,
                              float dx, float offset_range, float slope_range, std::vector<float>& x,
                              std::vector<float>& y, std::vector<int>& segment_lengths, std::vector<float>& slopes,
                              std::vector<float>& intercepts)
{
  if (2 * mean_segment_length < segment_length_range)
  {
    qel_warning_stream()
        << "generate_random_segments QelStatstools, segment range will result in negative segment lengths" << std::endl
        << " changing to maximum segment length allowed" << std::endl;
    segment_length_range = 2 * mean_segment_length - 2;
  }
  long seed = clock_seed();

  std::vector<int> lengths;
  int total = 0;
  while (n_nodes > 0 && total < n_nodes)
  {
    int length = mean_segment_length + static_cast<int>(ran3(&seed) * segment_length_range) -
                 static_cast<int>(segment_length_range * 0.5);
    // A segment has at least one point, so the total always grows.
    length = std::max(length, 1);
    lengths.push_back(length);
    total += length;
    qel_notice_stream() << "this segment length is: " << length << " and total nodes: " << total << std::endl;
  }

  std::vector<float> all_x, all_y, imposed_slopes, fitted_intercepts;
  float last_x = 0.0f, last_y = 0.0f;
  for (std::size_t segment = 0; segment < lengths.size(); ++segment)
  {
    float point_x = 0.0f, point_y = 0.0f;
    if (segment > 0)
    {
      point_x = last_x + dx;
      point_y = last_y + ran3(&seed) * offset_range;
    }
    const float slope = ran3(&seed) * slope_range;
    std::vector<float> segment_x, segment_y;
    for (int point = 0; point < lengths[segment]; ++point)
    {
      if (point > 0)
      {
        point_x += dx;
        point_y += dx * slope;
      }
      segment_x.push_back(point_x);
      segment_y.push_back(point_y);
    }
    last_x = point_x;
    last_y = point_y;
    std::vector<float> residuals;
    const std::vector<float> fit = simple_linear_regression(segment_x, segment_y, residuals);
    qel_notice_stream() << "Imposed m: " << slope << " and regressed m: " << fit[0] << " and b: " << fit[1]
                        << std::endl;
    imposed_slopes.push_back(slope);
    fitted_intercepts.push_back(fit[1]);
    all_x.insert(all_x.end(), segment_x.begin(), segment_x.end());
    all_y.insert(all_y.end(), segment_y.begin(), segment_y.end());
  }

  qel_notice_stream() << std::endl << std::endl << "n_nodes: " << total << " and in all_x_data: " << all_x.size()
                      << std::endl;
  for (std::size_t i = 0; i < all_y.size(); ++i)
  {
    all_y[i] += (ran3(&seed) - 0.5f) * noise_amplitude;
    qel_notice_stream() << all_x[i] << " " << all_y[i] << std::endl;
  }

  qel_notice_stream() << std::endl << std::endl << std::endl << std::endl << "n_segments: " << lengths.size()
                      << std::endl;
  for (std::size_t segment = 0; segment < lengths.size(); ++segment)
    qel_notice_stream() << "segment: " << segment << " has " << lengths[segment] << "  with slope: "
                        << imposed_slopes[segment] << " and intercept: " << fitted_intercepts[segment] << std::endl;

  x = all_x;
  y = all_y;
  segment_lengths = lengths;
  slopes = imposed_slopes;
  intercepts = fitted_intercepts;
}
