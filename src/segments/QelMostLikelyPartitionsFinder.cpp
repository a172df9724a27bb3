/*
 * Cuts a series of x and y points into consecutive straight-line segments and chooses how many
 * segments the data support. The segment matrices hold the fit of points s to e at [s][e]; the
 * search combines them into the most likely cut for each number of segments, and the scoring
 * weighs these cuts by AIC and AICc for each sigma. The steps must run in that order, as
 * best_fit_driver_AIC_for_linear_segments does, before the results are read. Likelihoods are kept
 * at base_sigma and rescaled by a power for other sigmas. Thinning replaces the points and
 * discards everything derived from them.
 */
#include "segments/QelMostLikelyPartitionsFinder.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Marks a matrix entry of a segment that is never part of a cut.
constexpr float NotComputed = -9999.0f;
// The score of a number of segments that may not be chosen.
constexpr float InvalidScore = 9999.0f;
// Slope and intercept of a segment through which no line could be fitted.
constexpr float NoFit = -9999.0f;
// Stands for the logarithm of a zero likelihood; a sum of logarithms that takes it in stays at
// minus infinity, just as a product with a zero factor stays zero.
constexpr double MinusInfinity = -std::numeric_limits<double>::infinity();

// The first cut of k segments the enumeration visits: the longest first
// segment, then segments of the minimum length.
std::vector<int> first_visited_cut(int n, int m, int k)
{
  // With n = 10, m = 3 and k = 2 the lengths start as 3, 3 and become 7, 3. This needs k * m <= n,
  // or the first length would fall below m; callers keep to it by taking k no larger than n / m.
  std::vector<int> lengths(static_cast<std::size_t>(k), m);
  lengths[0] = n - (k - 1) * m;
  return lengths;
}

// Index of the lowest valid score, the first on ties; -1 when none is valid.
int index_of_lowest_valid_score(const std::vector<float>& scores, const std::vector<bool>& valid)
{
  // The strict comparison keeps the earlier entry on a tie, which is the one with fewer segments.
  // The flags decide, not the InvalidScore value, because a real score may lie above 9999.
  int best = -1;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (valid[i] && (best < 0 || scores[i] < scores[static_cast<std::size_t>(best)]))
      best = static_cast<int>(i);
  return best;
}
}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void QelMostLikelyPartitionsFinder::create(int minimum_length, std::vector<float> x, std::vector<float> y)
{
  if (x.size() != y.size())
  {
    const std::size_t n = std::min(x.size(), y.size());
    qel_warning_stream().counting(static_cast<long long>(n))
        << "Warning: QelMostLikelyPartitionsFinder: the x and y data differ in length; using their first " << n
        << " points" << std::endl;
    x.resize(n);
    y.resize(n);
  }
  // The minimum length is a divisor when the largest number of segments is worked out, so it may
  // not be 0.
  minimum_segment_length = std::max(minimum_length, 1);
  x_data = std::move(x);
  y_data = std::move(y);
  base_sigma = 100.0f;
  matrix_sigma = base_sigma;
  // Results of an earlier data set would otherwise be read against the new points.
  reset_derived_data_members();
}

// ---------------------------------------------------------------------------
// Segment fits
// ---------------------------------------------------------------------------

void QelMostLikelyPartitionsFinder::calculate_segment_matrices(float sigma)
{
  const int n = static_cast<int>(x_data.size());
  // With fewer points than the minimum length, the minimum drops to the number of points so that
  // one segment over all of them remains possible: 4 points with a minimum of 10 give a minimum of
  // 4. It is held at 1 for no points, and the lowered value stays on the object for later calls.
  if (n < minimum_segment_length)
    minimum_segment_length = std::max(n, 1);
  // Kept beside the matrix because segment_log_likelihoods has to divide the residuals by the same
  // sigma that the likelihoods were made with.
  matrix_sigma = sigma;
  if (n == 0)
  {
    like_matrix = m_matrix = b_matrix = rsquared_matrix = DW_matrix = TNT::Array2D<float>();
    return;
  }
  ::calculate_segment_matrices(x_data, y_data, minimum_segment_length, sigma, like_matrix, m_matrix, b_matrix,
                               rsquared_matrix, DW_matrix);
}

void QelMostLikelyPartitionsFinder::populate_segment_matrix(int start, int end, float no_data, float sigma)
{
  const int n = static_cast<int>(x_data.size());
  // Both ends are inclusive point indices; a range outside the data leaves the matrices as they
  // are.
  if (start < 0 || end >= n || start > end)
    return;
  // The matrices are made anew only when their size does not fit the data, so that successive
  // calls can fill in different ranges of the same matrices.
  if (like_matrix.dim1() != n || like_matrix.dim2() != n)
  {
    const TNT::Array2D<float> blank(n, n, no_data);
    // Assigning a TNT array shares its storage. Without a copy for each matrix, a value written to
    // one would appear in all five.
    like_matrix = blank.copy();
    m_matrix = blank.copy();
    b_matrix = blank.copy();
    rsquared_matrix = blank.copy();
    DW_matrix = blank.copy();
  }
  matrix_sigma = sigma;
  ::populate_segment_matrix(start, end, no_data, x_data, y_data, minimum_segment_length, sigma, like_matrix, m_matrix,
                            b_matrix, rsquared_matrix, DW_matrix);
}

// Gives the logarithm of each segment's likelihood in double precision, so that segments too
// unlikely for a float can still be ranked. Entries left at minus infinity are those below the
// diagonal, those not computed and those without a fit. The points must still be the ones the
// matrices were made from, as weak segments are fitted again.
TNT::Array2D<double> QelMostLikelyPartitionsFinder::segment_log_likelihoods() const
{
  const int n = like_matrix.dim1();
  TNT::Array2D<double> log_like(n, n, MinusInfinity);
  const double sigma_squared = static_cast<double>(matrix_sigma) * static_cast<double>(matrix_sigma);
  std::vector<float> segment_x, segment_y, residuals;
  for (int s = 0; s < n; ++s)
    for (int e = s; e < n; ++e)
    {
      const float like = like_matrix[s][e];
      if (like == NotComputed)
        continue;
      // FLT_MIN is the smallest normal float. Below it a value has lost digits or is already 0,
      // and its logarithm would be coarse or infinite.
      if (like >= FLT_MIN)
      {
        log_like[s][e] = std::log(static_cast<double>(like));
        continue;
      }
      // Underflowed (or no line): the sum of the residual terms themselves.
      segment_x.assign(x_data.begin() + s, x_data.begin() + e + 1);
      // The end iterator lies one past the last element, hence the + 1 for a segment that includes
      // point e.
      segment_y.assign(y_data.begin() + s, y_data.begin() + e + 1);
      const std::vector<float> fit = simple_linear_regression(segment_x, segment_y, residuals);
      // A result this short is taken as no line, and the entry stays at minus infinity.
      if (fit.size() < 4)
        continue;
      double sum = 0.0;
      // Each residual r adds -r * r / (2 * sigma * sigma). Residuals of 300 and 400 at a sigma of
      // 100 give -4.5 and -8, together -12.5.
      for (float residual : residuals)
        sum -= 0.5 * static_cast<double>(residual) * static_cast<double>(residual) / sigma_squared;
      log_like[s][e] = sum;
    }
  return log_like;
}

// Multiplies the likelihoods of consecutive segments, walking start along the points: lengths 3, 4
// read the entries [0][2] and [3][6]. The product is a float and can underflow to 0 for a cut of
// many unlikely segments, which is why the searches also keep logarithms. The lengths may not add
// up to more than the matrix size.
float QelMostLikelyPartitionsFinder::likelihood_of_cut(const std::vector<int>& lengths) const
{
  float product = 1.0f;
  int start = 0;
  for (int length : lengths)
  {
    product = product * like_matrix[start][start + length - 1];
    start += length;
  }
  return product;
}

// Adds logarithms over the same walk as likelihood_of_cut. Without a table it takes them from
// like_matrix, where an entry of 0 would make the sum minus infinity; the callers that pass no
// table have first found the product to be above zero.
double QelMostLikelyPartitionsFinder::log_likelihood_of_cut(const std::vector<int>& lengths,
                                                            const TNT::Array2D<double>* log_like) const
{
  double sum = 0.0;
  int start = 0;
  for (int length : lengths)
  {
    const int end = start + length - 1;
    sum += log_like ? (*log_like)[start][end] : std::log(static_cast<double>(like_matrix[start][end]));
    start += length;
  }
  return sum;
}

// ---------------------------------------------------------------------------
// Partitions
// ---------------------------------------------------------------------------

void QelMostLikelyPartitionsFinder::partition_driver_to_vecvecvec(int n)
{
  // Entry k of partitions collects the partitions into k + 1 parts. For n = 10 and a minimum
  // length of 3 there are 10 / 3 = 3 entries, as a fourth segment would need 12 points.
  n = std::max(n, 0);
  partitions.assign(static_cast<std::size_t>(n / minimum_segment_length), {});
  // One slot for the total, followed by up to n parts, the number reached when the minimum length
  // is 1.
  std::vector<int> work(static_cast<std::size_t>(n) + 1, 0);
  work[0] = n;
  if (n == 0)
    partition_assign(0, work);
  // Each pass fixes the first part, from the whole length down to the shortest allowed, and leaves
  // the rest of the total to the recursion.
  for (int length = n; length >= minimum_segment_length; --length)
    partitions_with_minimum_length(n, length, 1, work);
}

// The leading :: is needed here and in partition_assign: the member has the same name as the free
// function and would hide it from an unqualified call.
void QelMostLikelyPartitionsFinder::partitions_with_minimum_length(int total, int length, int depth,
                                                                   std::vector<int>& work)
{
  ::partitions_with_minimum_length(total, length, depth, minimum_segment_length, work, partitions);
}

void QelMostLikelyPartitionsFinder::partition_assign(int depth, std::vector<int>& work)
{
  ::partition_assign(depth, work, partitions);
}

// ---------------------------------------------------------------------------
// Most likely cuts
// ---------------------------------------------------------------------------

int QelMostLikelyPartitionsFinder::prepare_search()
{
  // Clears the results of the last search and returns the largest number of segments to look for;
  // 0 tells the caller that there is no matrix, and the results then stay empty.
  MLE_of_segments.clear();
  log_MLE_of_segments.clear();
  most_likely_segments.clear();
  partitions.clear();
  // The size comes from the matrix, not from the points, since the search reads only matrix
  // entries.
  const int n = like_matrix.dim1();
  if (n == 0)
    return 0;
  if (n < minimum_segment_length)
  {
    qel_warning_stream()
        << "QelStatsTools find_max_AIC_of_segments: your segment length is greater than the number of data points"
        << std::endl;
    qel_warning_stream()
        << "This means that there can only be overlapping segments. Changing segment length to minimum segment length "
        << std::endl;
    // With the minimum lowered to n, exactly one cut is left: a single segment over all points.
    minimum_segment_length = n;
    return 1;
  }
  // The division rounds down: 10 points with a minimum length of 3 allow up to 3 segments.
  return n / minimum_segment_length;
}

// Finds the most likely cut for each number of segments in two stages. Float products settle the
// entries whose likelihood is large enough; the others are settled by sums of logarithms. Entry k
// of the three results describes k + 1 segments.
void QelMostLikelyPartitionsFinder::find_max_like_of_segments()
{
  const int k_max = prepare_search();
  if (k_max == 0)
    return;
  const int n = like_matrix.dim1();
  const int m = minimum_segment_length;
  const std::size_t k_count = static_cast<std::size_t>(k_max);

  std::vector<float> float_value;
  std::vector<std::vector<int>> float_cut;
  std::vector<bool> float_found;
  most_likely_cuts_by_products(like_matrix, m, k_max, float_value, float_cut, float_found);

  MLE_of_segments.assign(k_count, 0.0f);
  log_MLE_of_segments.assign(k_count, MinusInfinity);
  // An empty cut marks a number of segments that is still undecided; the second stage relies on
  // this to leave the others alone.
  most_likely_segments.assign(k_count, std::vector<int>());
  bool any_underflow = false;
  for (std::size_t k = 0; k < k_count; ++k)
  {
    if (float_found[k] && float_value[k] >= FLT_MIN)
    {
      MLE_of_segments[k] = float_value[k];
      most_likely_segments[k] = float_cut[k];
      // Summed from the separate segments in double precision instead of taking the logarithm of
      // the rounded float product.
      log_MLE_of_segments[k] = log_likelihood_of_cut(float_cut[k], nullptr);
    }
    else
      any_underflow = true;
  }
  // The second stage fits the weak segments again, so it is skipped when the products settled
  // every entry.
  if (!any_underflow)
    return;

  // Where every float product of a k underflowed, the cut is chosen by the
  // sums of the segments' log-likelihoods instead.
  const TNT::Array2D<double> log_like = segment_log_likelihoods();
  std::vector<double> log_value;
  std::vector<std::vector<int>> log_cut;
  std::vector<bool> log_found;
  most_likely_cuts_by_log_sums(log_like, m, k_max, log_value, log_cut, log_found);
  for (std::size_t k = 0; k < k_count; ++k)
  {
    if (!most_likely_segments[k].empty())
      continue;
    // With no cut of finite likelihood every cut ties at zero and the first
    // one visited is kept. (A sum that is -infinity hides how the prefix
    // compared, so such ties cannot be left to the programme.)
    if (log_found[k])
    {
      most_likely_segments[k] = log_cut[k];
      log_MLE_of_segments[k] = log_value[k];
    }
    else
      most_likely_segments[k] = first_visited_cut(n, m, static_cast<int>(k) + 1);
    // This float may well be 0 although the cut was chosen properly; score_segments then falls
    // back on log_MLE_of_segments.
    MLE_of_segments[k] = likelihood_of_cut(most_likely_segments[k]);
  }
}

// Finds the same kind of result as find_max_like_of_segments by trying orderings of each partition
// one by one. The work grows exponentially with the points: 20 points with a minimum length of 1
// can be cut in 2^19 = 524288 ways. There is no second stage here, so a product that underflows to
// 0 leaves its logarithm at minus infinity.
void QelMostLikelyPartitionsFinder::find_max_like_of_segments_by_enumeration()
{
  const int k_max = prepare_search();
  if (k_max == 0)
    return;
  const int n = like_matrix.dim1();
  // Must follow prepare_search, which clears the partitions and may lower the minimum length they
  // are built with.
  partition_driver_to_vecvecvec(n);
  const std::size_t k_count = static_cast<std::size_t>(k_max);
  // Slightly below zero, so that the first ordering visited is always taken.
  MLE_of_segments.assign(k_count, -1e-11f);
  most_likely_segments.assign(k_count, std::vector<int>());
  log_MLE_of_segments.assign(k_count, MinusInfinity);
  for (std::size_t k = 0; k < k_count && k < partitions.size(); ++k)
  {
    for (const std::vector<int>& partition : partitions[k])
    {
      // prev_permutation steps to the next lower ordering and stops at the lowest, so the walk
      // covers all orderings only from a partition whose lengths descend. Equal lengths are not
      // swapped with each other: 4, 3, 3 has 3 orderings, not 6.
      std::vector<int> ordering = partition;
      do
      {
        const float likelihood = likelihood_of_cut(ordering);
        // The strict comparison keeps the first ordering visited when several are equally likely.
        if (likelihood > MLE_of_segments[k])
        {
          MLE_of_segments[k] = likelihood;
          most_likely_segments[k] = ordering;
        }
      } while (std::prev_permutation(ordering.begin(), ordering.end()));
    }
    if (!most_likely_segments[k].empty() && MLE_of_segments[k] > 0.0f)
      log_MLE_of_segments[k] = log_likelihood_of_cut(most_likely_segments[k], nullptr);
  }
}

// ---------------------------------------------------------------------------
// Scores and selection
// ---------------------------------------------------------------------------

void QelMostLikelyPartitionsFinder::score_segments(float sigma, std::vector<float>& AIC, std::vector<float>& AICc,
                                                   std::vector<bool>& AIC_valid, std::vector<bool>& AICc_valid) const
{
  const std::size_t k_count = MLE_of_segments.size();
  // Entries that cannot be scored keep this placeholder and a false flag; the loop below
  // overwrites the others.
  AIC.assign(k_count, InvalidScore);
  AICc.assign(k_count, InvalidScore);
  AIC_valid.assign(k_count, false);
  AICc_valid.assign(k_count, false);
  // A likelihood of the form exp(-S / (2 * sigma * sigma)) moves to another sigma by a power, so
  // the search need not be repeated. From the base of 100, a sigma of 50 gives the power 4 and a
  // sigma of 200 gives 0.25. This holds only if the matrices were made at base_sigma, as the
  // driver makes them.
  const float exponent = (base_sigma * base_sigma) / (sigma * sigma);
  const float n = static_cast<float>(x_data.size());
  for (std::size_t i = 0; i < k_count; ++i)
  {
    const float k = static_cast<float>(i + 1);
    const float likelihood = std::pow(MLE_of_segments[i], exponent);
    float score;
    if (likelihood >= FLT_MIN)
      score = 4.0f * k - 2.0f * std::log(likelihood);
    else
    {
      // The float likelihood underflowed: take its logarithm from the sums.
      const double log_likelihood = static_cast<double>(exponent) * log_MLE_of_segments[i];
      // A zero likelihood has no finite score, so this number of segments stays invalid.
      if (!std::isfinite(log_likelihood))
        continue;
      score = static_cast<float>(4.0 * static_cast<double>(k) - 2.0 * log_likelihood);
    }
    if (!std::isfinite(score))
      continue;
    AIC[i] = score;
    AIC_valid[i] = true;
    // With no degree of freedom left the small-sample correction does not
    // exist, and such a number of segments is not a candidate.
    const float degrees_of_freedom = n - k - 1.0f;
    // The AIC entry is already stored and stays valid. With 4 points and 3 segments, 4 - 3 - 1 =
    // 0, so that entry has an AIC but no AICc.
    if (degrees_of_freedom <= 0.0f)
      continue;
    const float corrected = score + 2.0f * k * (k + 1.0f) / degrees_of_freedom;
    if (!std::isfinite(corrected))
      continue;
    AICc[i] = corrected;
    AICc_valid[i] = true;
  }
}

void QelMostLikelyPartitionsFinder::calculate_AIC_of_segments_with_variable_sigma(float sigma, std::vector<float>& AIC,
                                                                                  std::vector<float>& AICc)
{
  // The flags are dropped here, so a caller sees a number of segments that may not be chosen only
  // by its score of 9999.
  std::vector<bool> AIC_valid, AICc_valid;
  score_segments(sigma, AIC, AICc, AIC_valid, AICc_valid);
}

// Scores the one set of cuts from the last search for each sigma, so a search must have run
// before. The best fits are stored as indices: 0 means one segment, 2 means three.
void QelMostLikelyPartitionsFinder::get_n_segments_for_various_sigma(std::vector<float> sigma_values)
{
  best_fit_AIC.assign(sigma_values.size(), 0);
  best_fit_AICc.assign(sigma_values.size(), 0);
  AIC_for_each_sigma.assign(sigma_values.size(), std::vector<float>());
  AICc_for_each_sigma.assign(sigma_values.size(), std::vector<float>());
  std::vector<bool> AIC_valid, AICc_valid;
  for (std::size_t i = 0; i < sigma_values.size(); ++i)
  {
    score_segments(sigma_values[i], AIC_for_each_sigma[i], AICc_for_each_sigma[i], AIC_valid, AICc_valid);
    // When no score is valid the lookup gives -1, which is raised to 0. The stored index therefore
    // never goes negative, and readers may convert it to an unsigned type.
    best_fit_AIC[i] = std::max(0, index_of_lowest_valid_score(AIC_for_each_sigma[i], AIC_valid));
    best_fit_AICc[i] = std::max(0, index_of_lowest_valid_score(AICc_for_each_sigma[i], AICc_valid));
  }
}

void QelMostLikelyPartitionsFinder::best_fit_driver_AIC_for_linear_segments(std::vector<float> sigma_values)
{
  // The matrices are always made at base_sigma, whatever sigmas are asked for; those enter only in
  // the scoring. The costly fits and the search thus run once for the whole list.
  calculate_segment_matrices(base_sigma);
  find_max_like_of_segments();
  get_n_segments_for_various_sigma(sigma_values);
}

void QelMostLikelyPartitionsFinder::best_fit_driver_AIC_for_linear_segments(float sigma)
{
  best_fit_driver_AIC_for_linear_segments(std::vector<float>{sigma});
}

// ---------------------------------------------------------------------------
// Reading the fit
// ---------------------------------------------------------------------------

void QelMostLikelyPartitionsFinder::get_properties_of_best_fit_segments(int index, std::vector<float>& slopes,
                                                                        std::vector<float>& intercepts,
                                                                        std::vector<float>& R_squared,
                                                                        std::vector<float>& durbin_watson)
{
  slopes.clear();
  intercepts.clear();
  R_squared.clear();
  durbin_watson.clear();
  // An index with no stored cut leaves all four outputs empty.
  if (index < 0 || static_cast<std::size_t>(index) >= most_likely_segments.size())
    return;
  const std::vector<int>& lengths = most_likely_segments[static_cast<std::size_t>(index)];
  const std::size_t count = static_cast<std::size_t>(index) + 1;
  slopes.assign(count, 0.0f);
  intercepts.assign(count, 0.0f);
  R_squared.assign(count, 0.0f);
  durbin_watson.assign(count, 0.0f);
  int start = 0;
  for (std::size_t i = 0; i < lengths.size() && i < count; ++i)
  {
    // The matrices use inclusive ends, hence the - 1: lengths 3, 4 read [0][2] and then [3][6].
    const int end = start + lengths[i] - 1;
    slopes[i] = m_matrix[start][end];
    intercepts[i] = b_matrix[start][end];
    R_squared[i] = rsquared_matrix[start][end];
    durbin_watson[i] = DW_matrix[start][end];
    start += lengths[i];
  }
}

void QelMostLikelyPartitionsFinder::get_data_from_best_fit_lines(
    int sigma_index, std::vector<float> sigma_values, std::vector<float>& intercepts, std::vector<float>& slopes,
    std::vector<float>& R_squared, std::vector<float>& durbin_watson, std::vector<float>& fitted_y,
    std::vector<int>& segment_lengths, float& likelihood, int& n_segments, int& n_data_points, float& AIC, float& AICc)
{
  // Set before the check below, so it is filled in even when there is no fit to report.
  n_data_points = static_cast<int>(x_data.size());
  // The order of the tests matters: the index is checked against best_fit_AICc before it is used
  // to read from it. The last test also catches a search over no points, where the best index is 0
  // but no cut is stored.
  const bool scored = sigma_index >= 0 && static_cast<std::size_t>(sigma_index) < best_fit_AICc.size() &&
                      static_cast<std::size_t>(sigma_index) < sigma_values.size() &&
                      static_cast<std::size_t>(best_fit_AICc[static_cast<std::size_t>(sigma_index)]) <
                          most_likely_segments.size();
  if (!scored)
  {
    qel_warning_stream() << "QelMostLikelyPartitionsFinder::get_data_from_best_fit_lines " << std::endl;
    qel_warning_stream() << "you have not calculated AIC with this many nodes" << std::endl;
    intercepts.clear();
    slopes.clear();
    R_squared.clear();
    durbin_watson.clear();
    fitted_y.clear();
    segment_lengths.clear();
    likelihood = 0.0f;
    n_segments = 0;
    AIC = AICc = InvalidScore;
    return;
  }
  // sigma_values must be the list that was scored. The scores are looked up by position, while the
  // likelihood is worked out again from the sigma given here, and another list would mix the two.
  const std::size_t sigma_entry = static_cast<std::size_t>(sigma_index);
  // The reported fit is the choice by AICc; the AIC returned belongs to that same number of
  // segments and need not be the lowest AIC.
  const int best = best_fit_AICc[sigma_entry];
  const std::size_t best_entry = static_cast<std::size_t>(best);
  get_properties_of_best_fit_segments(best, slopes, intercepts, R_squared, durbin_watson);
  segment_lengths = most_likely_segments[best_entry];
  const float sigma = sigma_values[sigma_entry];
  likelihood = std::pow(MLE_of_segments[best_entry], (base_sigma * base_sigma) / (sigma * sigma));

  fitted_y.assign(x_data.size(), 0.0f);
  // The point counter is not reset between segments, so each segment goes on where the one before
  // it stopped.
  std::size_t point = 0;
  for (std::size_t i = 0; i < segment_lengths.size(); ++i)
    for (int j = 0; j < segment_lengths[i] && point < x_data.size(); ++j, ++point)
      fitted_y[point] = (slopes[i] == NoFit && intercepts[i] == NoFit) ? NoFit
                                                                         : x_data[point] * slopes[i] + intercepts[i];

  n_segments = best + 1;
  AIC = AIC_for_each_sigma[sigma_entry][best_entry];
  AICc = AICc_for_each_sigma[sigma_entry][best_entry];
}

// Gives the logarithm of the likelihood that get_data_from_best_fit_lines reports, which stays
// usable where that float underflows to 0. The power applied to a likelihood becomes a factor on
// its logarithm.
double QelMostLikelyPartitionsFinder::get_log_likelihood_of_best_fit(int sigma_index,
                                                                     std::vector<float> sigma_values) const
{
  if (sigma_index < 0 || static_cast<std::size_t>(sigma_index) >= best_fit_AICc.size() ||
      static_cast<std::size_t>(sigma_index) >= sigma_values.size())
    return MinusInfinity;
  const std::size_t best = static_cast<std::size_t>(best_fit_AICc[static_cast<std::size_t>(sigma_index)]);
  // Covers a search that found nothing to cut, where the best index is 0 but there are no entries.
  if (best >= log_MLE_of_segments.size())
    return MinusInfinity;
  const float sigma = sigma_values[static_cast<std::size_t>(sigma_index)];
  const float exponent = (base_sigma * base_sigma) / (sigma * sigma);
  return static_cast<double>(exponent) * log_MLE_of_segments[best];
}

// The ends are running positions one past each segment's last point, not lengths. With 7 points
// and the ends 3, 7 the starts are x[0] and x[3], and the segments end at x[2] and x[6].
void QelMostLikelyPartitionsFinder::get_start_and_end_x_for_segments(std::vector<float>& start_x,
                                                                     std::vector<float>& end_x,
                                                                     std::vector<int> segment_ends)
{
  start_x.clear();
  end_x.clear();
  const int n = static_cast<int>(x_data.size());
  if (n == 0 || segment_ends.empty())
    return;
  start_x.push_back(x_data[0]);
  // The last end is left out, since no segment starts after it. Ends outside the data are skipped.
  for (std::size_t i = 0; i + 1 < segment_ends.size(); ++i)
    if (segment_ends[i] >= 0 && segment_ends[i] < n)
      start_x.push_back(x_data[static_cast<std::size_t>(segment_ends[i])]);
  for (int end : segment_ends)
    if (end >= 1 && end <= n)
      end_x.push_back(x_data[static_cast<std::size_t>(end - 1)]);
}

// ---------------------------------------------------------------------------
// Printers
// ---------------------------------------------------------------------------

void QelMostLikelyPartitionsFinder::print_x_y_data_to_screen()
{
  for (std::size_t i = 0; i < x_data.size(); ++i)
    qel_notice_stream() << "i: " << i << " \t x: " << x_data[i] << " \t y:  " << y_data[i] << std::endl;
}

void QelMostLikelyPartitionsFinder::print_to_screen_most_likeley_segment_lengths()
{
  qel_notice_stream() << std::endl << "printing most likeley segment lenghts: " << std::endl;
  for (std::size_t i = 0; i < most_likely_segments.size(); ++i)
  {
    const std::vector<int>& lengths = most_likely_segments[i];
    qel_notice_stream() << "n elements: " << i << " and MLE: " << MLE_of_segments[i] << std::endl
                        << "segment lengths: " << lengths.size() << std::endl;
    // Entry i stands for i + 1 segments, so its cut must have that many lengths. An entry for
    // which the enumeration found no cut is empty and is reported here too.
    if (lengths.size() != i + 1)
      qel_warning_stream() << "LINE 707 statstools something is wrong n partitions is incorrect" << std::endl;
    if (lengths.empty())
      continue;
    // The lengths run on into the next entry's line, as they always have.
    QelReportStream listed(QelReportChannel::Notice);
    for (std::size_t j = 0; j < lengths.size() && j <= i; ++j)
      listed << lengths[j] << " ";
  }
  qel_notice_stream() << std::endl << "finished printing most likeley segment lengths" << std::endl;
}

void QelMostLikelyPartitionsFinder::print_AIC_and_AICc_to_screen(std::vector<float> sigma_values)
{
  // The check is needed because the best index falls back to 0 even when no cut is stored.
  auto print_lengths = [this](QelReportStream& out, int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < most_likely_segments.size())
      for (int length : most_likely_segments[static_cast<std::size_t>(index)])
        out << length << " ";
  };
  qel_notice_stream() << std::endl << "QelMostLikelyPartitionsFinder::print_AIC_and_AICc_to_screen" << std::endl;
  // sigma_values only labels the output, so it should be the list that was scored; surplus sigmas
  // without scores are not printed.
  for (std::size_t i = 0; i < sigma_values.size() && i < best_fit_AIC.size(); ++i)
  {
    // One message for the scores of one sigma.
    QelReportStream scores(QelReportChannel::Notice);
    scores << std::endl << std::endl << "sigma is: " << sigma_values[i] << std::endl;
    scores << "Min AIC node is: " << best_fit_AIC[i] << " and AIC values: ";
    for (float score : AIC_for_each_sigma[i])
      scores << score << " ";
    scores << std::endl << "the segments lengths are: ";
    print_lengths(scores, best_fit_AIC[i]);
    scores << std::endl;
    scores << "Min AICc node is: " << best_fit_AICc[i] << " and AICc values: ";
    for (float score : AICc_for_each_sigma[i])
      scores << score << " ";
    scores << std::endl << "the segments lengths are: ";
    print_lengths(scores, best_fit_AICc[i]);
    scores << std::endl;
  }
}

// ---------------------------------------------------------------------------
// Thinning
// ---------------------------------------------------------------------------

void QelMostLikelyPartitionsFinder::reset_derived_data_members()
{
  // Everything cleared here refers to points by their position and means nothing once the points
  // change. The minimum segment length and base_sigma are settings and stay.
  like_matrix = m_matrix = b_matrix = rsquared_matrix = DW_matrix = TNT::Array2D<float>();
  MLE_of_segments.clear();
  log_MLE_of_segments.clear();
  most_likely_segments.clear();
  partitions.clear();
  best_fit_AIC.clear();
  best_fit_AICc.clear();
  AIC_for_each_sigma.clear();
  AICc_for_each_sigma.clear();
}

// The common end of every thinning: the points and the clearing of the derived results change
// together, so a new fit is needed afterwards.
void QelMostLikelyPartitionsFinder::replace_data(std::vector<float> new_x, std::vector<float> new_y)
{
  x_data = std::move(new_x);
  y_data = std::move(new_y);
  reset_derived_data_members();
}

// Takes x and y by the same indices so that the pairs stay together. The new vectors are filled
// completely before the old ones are replaced, and each index must lie within the current data.
void QelMostLikelyPartitionsFinder::keep_points(const std::vector<int>& kept)
{
  std::vector<float> new_x, new_y;
  new_x.reserve(kept.size());
  new_y.reserve(kept.size());
  for (int j : kept)
  {
    new_x.push_back(x_data[static_cast<std::size_t>(j)]);
    new_y.push_back(y_data[static_cast<std::size_t>(j)]);
  }
  replace_data(std::move(new_x), std::move(new_y));
}

namespace
{
// Every thinning keeps the last point, once.
void keep_last_point(std::vector<int>& kept, int n)
{
  // Looking at the back alone is enough because the indices are collected in rising order.
  if (n > 0 && (kept.empty() || kept.back() != n - 1))
    kept.push_back(n - 1);
}
}  // namespace

// A skip N of 0 or more leaves out N points after each one kept: N = 2 on 8 points keeps 0, 3, 6
// and then the last point, 7. A negative N leaves out one point after each run of -N kept: N = -3
// on 9 points keeps 0, 1, 2, 4, 5, 6, 8. The indices handed back refer to the data before
// thinning.
void QelMostLikelyPartitionsFinder::thin_data_skip(int N, std::vector<int>& kept)
{
  const int n = static_cast<int>(x_data.size());
  kept.clear();
  if (N >= 0)
  {
    // Steps in 64 bits: a skip near the int range steps past the end.
    for (std::int64_t j = 0; j < n; j += static_cast<std::int64_t>(N) + 1)
      kept.push_back(static_cast<int>(j));
  }
  else
  {
    const int run_length = -N;
    int in_run = 0;
    for (int j = 0; j < n;)
    {
      kept.push_back(j);
      if (++in_run == run_length)
      {
        in_run = 0;
        // Two steps on from the last point of a run leave out exactly one point.
        j += 2;
      }
      else
        j += 1;
    }
  }
  keep_last_point(kept, n);
  keep_points(kept);
}

void QelMostLikelyPartitionsFinder::thin_data_monte_carlo_skip(int mean_skip, int skip_range, std::vector<int>& kept)
{
  const int n = static_cast<int>(x_data.size());
  // The draws and steps in 64 bits: a mean skip or range near the int range
  // steps past the end instead of wrapping.
  const std::int64_t base = static_cast<std::int64_t>(mean_skip - skip_range * 0.5);
  long seed = clock_seed();
  // Draws a whole number spread around the mean skip; adding 0.5 before the cast rounds to the
  // nearest. With a mean of 2 and a range of 4, base is 0 and the draws run from 0 to 4, the two
  // end values coming up about half as often as the others.
  auto draw_skip = [&]() {
    return base + static_cast<std::int64_t>(static_cast<double>(ran3(&seed) * static_cast<float>(skip_range)) + 0.5);
  };
  kept.clear();
  std::int64_t skip = draw_skip();
  std::int64_t in_run = 0;
  for (std::int64_t j = 0; j < n;)
  {
    kept.push_back(static_cast<int>(j));
    // The sign of the skip has the same meaning as in thin_data_skip, but a new skip is drawn
    // after each use. A negative one is held until its run is complete, and in_run then returns to
    // 0 so that the next run counts from the start.
    if (skip > 0)
    {
      j += skip + 1;
      skip = draw_skip();
    }
    else if (skip == 0)
    {
      j += 1;
      skip = draw_skip();
    }
    else if (++in_run == -skip)
    {
      j += 2;
      in_run = 0;
      skip = draw_skip();
    }
    else
      j += 1;
  }
  keep_last_point(kept, n);
  keep_points(kept);
}

void QelMostLikelyPartitionsFinder::thin_data_target_dx_preserve_data(float dx)
{
  std::vector<int> kept;
  thin_data_target_dx_preserve_data(dx, kept);
}

// Keeps original points at least roughly dx apart in x, without making new ones; x has to rise
// along the data for the thresholds to work.
void QelMostLikelyPartitionsFinder::thin_data_target_dx_preserve_data(float dx, std::vector<int>& kept)
{
  const int n = static_cast<int>(x_data.size());
  kept.clear();
  if (n > 0)
  {
    kept.push_back(0);
    // The threshold is raised by dx from itself, not from the point kept,
    // so that it trails behind x after a gap wider than dx.
    float threshold = x_data[0] + dx;
    for (int j = 1; j < n; ++j)
      if (x_data[static_cast<std::size_t>(j)] >= threshold)
      {
        kept.push_back(j);
        // For x = 0, 1, 5, 6, 7 and dx = 2 the thresholds are 2, 4, 6 and then 8: the points at 5,
        // 6 and 7 are all kept, as the threshold is still catching up after the gap.
        threshold = threshold + dx;
      }
  }
  keep_last_point(kept, n);
  keep_points(kept);
}

// Replaces the points by new ones at steps of dx from the first x, so no list of kept indices
// exists. The last point is not added here: what lies beyond the last target reached is dropped.
void QelMostLikelyPartitionsFinder::thin_data_target_dx_linear_interpolation(float dx)
{
  const std::size_t n = x_data.size();
  std::vector<float> new_x, new_y;
  if (n > 0)
  {
    new_x.push_back(x_data[0]);
    new_y.push_back(y_data[0]);
    float target = x_data[0] + dx;
    // At most one new point per interval, as the targets fall behind over
    // intervals longer than dx.
    for (std::size_t j = 1; j < n; ++j)
      if (target <= x_data[j])
      {
        // For the points (1, 10) and (3, 30) and a target of 2 the run is 2, the gradient 10 and
        // the new value 10 + 10 * 1 = 20.
        const float run = x_data[j] - x_data[j - 1];
        // Two points at the same x give no gradient: take the later value.
        const float value = (run == 0.0f)
                                ? y_data[j]
                                : y_data[j - 1] + (y_data[j] - y_data[j - 1]) / run * (target - x_data[j - 1]);
        new_x.push_back(target);
        new_y.push_back(value);
        target = target + dx;
      }
  }
  replace_data(std::move(new_x), std::move(new_y));
}

void QelMostLikelyPartitionsFinder::thin_data_monte_carlo_dchi(float mean_dchi, float dchi_variation,
                                                               std::vector<int>& kept)
{
  const int n = static_cast<int>(x_data.size());
  // The variation is capped at the mean so that, for a mean that is not negative, no step can be
  // negative. A mean of 2 with a variation of 5 gives steps from 0 to 4; with a variation of 0.5
  // they run from 1.5 to 2.5.
  const float variation = std::min(mean_dchi, dchi_variation);
  const float lower = mean_dchi - variation;
  const float width = 2.0f * variation;
  long seed = clock_seed();
  kept.clear();
  if (n > 0)
  {
    const float first_step = lower + ran3(&seed) * width;
    kept.push_back(0);
    float threshold = x_data[0] + first_step;
    for (int j = 1; j < n; ++j)
      if (x_data[static_cast<std::size_t>(j)] >= threshold)
      {
        kept.push_back(j);
        // A new random step is added to the old threshold, not to the x of the point kept, so here
        // too the threshold can trail behind after a wide gap.
        threshold = threshold + (lower + ran3(&seed) * width);
      }
  }
  keep_last_point(kept, n);
  keep_points(kept);
}

// Thins a copy, leaving this object's points and fits as they are. The copy starts with the
// current minimum segment length, which an earlier fit may have lowered, and has to be fitted
// before its results are read.
QelMostLikelyPartitionsFinder QelMostLikelyPartitionsFinder::spawn_thinned_data_target_dx_preserve_data(float dx)
{
  QelMostLikelyPartitionsFinder spawned(minimum_segment_length, x_data, y_data);
  spawned.thin_data_target_dx_preserve_data(dx);
  return spawned;
}

QelMostLikelyPartitionsFinder QelMostLikelyPartitionsFinder::spawn_thinned_data_target_dx_linear_interpolation(float dx)
{
  // Built from this object's points, so only the copy is interpolated and cleared.
  QelMostLikelyPartitionsFinder spawned(minimum_segment_length, x_data, y_data);
  spawned.thin_data_target_dx_linear_interpolation(dx);
  return spawned;
}

// ---------------------------------------------------------------------------
// Sigma rescaling
// ---------------------------------------------------------------------------

std::vector<float> QelMostLikelyPartitionsFinder::normalize_like_vector_to_sigma_one(float sigma,
                                                                                     std::vector<float> likelihoods)
{
  return ::normalize_like_vector_to_sigma_one(sigma, likelihoods);
}

std::vector<float> QelMostLikelyPartitionsFinder::change_normalized_like_vector_to_new_sigma(
    float sigma, std::vector<float> likelihoods)
{
  return ::change_normalized_like_vector_to_new_sigma(sigma, likelihoods);
}

std::vector<float> QelMostLikelyPartitionsFinder::transform_like_from_sigma1_to_sigma2(float sigma1,
                                                                                       std::vector<float> likelihoods,
                                                                                       float sigma2)
{
  // Going from a sigma of 100 to 50 gives the power 4, so a likelihood of 0.5 becomes 0.0625. The
  // vector was passed by value, so the caller's own stays unchanged.
  const float exponent = (sigma1 * sigma1) / (sigma2 * sigma2);
  for (float& likelihood : likelihoods)
    likelihood = std::pow(likelihood, exponent);
  return likelihoods;
}

TNT::Array2D<float> QelMostLikelyPartitionsFinder::normalize_like_matrix_to_sigma_one(float sigma)
{
  return ::normalize_like_matrix_to_sigma_one(sigma, like_matrix);
}

void QelMostLikelyPartitionsFinder::change_normalized_like_matrix_to_new_sigma(float sigma,
                                                                               TNT::Array2D<float>& normalized)
{
  // Only the matrix is replaced; cuts and scores found before still belong to the earlier one
  // until a search and a scoring run again.
  like_matrix = ::change_normalized_like_matrix_to_new_sigma(sigma, normalized);
}
