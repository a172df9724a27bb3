// The most likely partition of a one-dimensional series (x, y), taken in the
// order given, into contiguous straight-line segments of at least
// `minimum_segment_length` points, each fitted by least squares on its own.
//
// For every number of segments k the finder keeps the cut with the greatest
// likelihood under independent Gaussian residuals, scores every k by AIC and
// AICc for each sigma of a list and reports the k with the lowest AICc, with
// the slope, intercept, R^2, Durbin-Watson statistic and fitted values of its
// segments. The fits of all admissible segments are computed once and kept in
// five n x n matrices; the search for the best cut of every k is a dynamic
// programme over segment ends.
//
// Likelihoods are stored at `base_sigma` (100) and rescaled to each sigma by a
// power. Products of segment likelihoods are formed in float, left to right,
// like the enumeration of all cuts; where such a product underflows, the cut
// and the scores come from the same products taken as sums of logarithms in
// double precision, so long or noisy series are still scored.
//
// Calling order: construct (optionally thin, see the thinning operations),
// `best_fit_driver_AIC_for_linear_segments`, then `get_data_from_best_fit_lines`
// or the printers. Thinning replaces the data and empties every derived member.
#ifndef QelMostLikelyPartitionsFinder_HPP
#define QelMostLikelyPartitionsFinder_HPP

#include <string>
#include <vector>

#include "toolbox/QelTNT.hpp"

class QelMostLikelyPartitionsFinder
{
  public:
    QelMostLikelyPartitionsFinder(int minimum_segment_length, std::vector<float> x_data, std::vector<float> y_data)
    {
      create(minimum_segment_length, x_data, y_data);
    }

    // Stores the series and the minimum segment length (at least 1) and sets
    // `base_sigma` to 100; the derived members stay empty. Series of unequal
    // length are cut to the shorter one, with a warning.
    void create(int minimum_segment_length, std::vector<float> x_data, std::vector<float> y_data);

    // ---- Segment fits and the most likely cuts ----

    // Fills the five segment matrices at this sigma (the drivers pass
    // `base_sigma`); lowers `minimum_segment_length` to n when it exceeds n.
    void calculate_segment_matrices(float sigma);
    // Fits every admissible segment of points start ... end not yet marked
    // as computed (entries equal to `no_data` are not).
    void populate_segment_matrix(int start, int end, float no_data, float sigma);

    // Rebuilds `partitions`: entry k-1 lists every partition of n into k
    // lengths of at least `minimum_segment_length`, lengths non-increasing,
    // in decreasing lexicographic order.
    void partition_driver_to_vecvecvec(int n);
    // One step of that enumeration: `length` at position `depth` of `work`
    // (position 1 is the first segment), the rest summing to total - length.
    void partitions_with_minimum_length(int total, int length, int depth, std::vector<int>& work);
    // Appends work[1 ... depth] to entry depth-1 of `partitions`.
    void partition_assign(int depth, std::vector<int>& work);
    // The smaller of the two, the first when equal.
    int Qelpartitions_min(int a, int b) const { return (b < a) ? b : a; }

    // Fills `MLE_of_segments`, `log_MLE_of_segments` and `most_likely_segments`
    // from `like_matrix`: for every k the cut of greatest likelihood and, among
    // cuts of equal likelihood, the one an enumeration of the partitions in
    // list order and of each partition's orderings in decreasing lexicographic
    // order meets first. `partitions` is left empty.
    void find_max_like_of_segments();
    // The same search by that enumeration itself, with float products only
    // (a k whose products all underflow keeps the first cut it visits); fills
    // `partitions`. Exponential in n: the reference the dynamic programme is
    // checked against, for short series.
    void find_max_like_of_segments_by_enumeration();

    // One AIC and one AICc per number of segments at this sigma (vectors
    // replaced); 9999 marks a score that is not a valid candidate.
    void calculate_AIC_of_segments_with_variable_sigma(float sigma, std::vector<float>& AIC, std::vector<float>& AICc);
    // Fills `best_fit_AIC`, `best_fit_AICc`, `AIC_for_each_sigma` and
    // `AICc_for_each_sigma` for every sigma of the list.
    void get_n_segments_for_various_sigma(std::vector<float> sigma_values);
    void best_fit_driver_AIC_for_linear_segments(std::vector<float> sigma_values);
    void best_fit_driver_AIC_for_linear_segments(float sigma);

    // Per segment of the most likely cut into index + 1 segments, in series
    // order: slope, intercept, R^2 and Durbin-Watson statistic (replaced).
    void get_properties_of_best_fit_segments(int index, std::vector<float>& slopes, std::vector<float>& intercepts,
                                             std::vector<float>& R_squared, std::vector<float>& durbin_watson);
    // The fit chosen by AICc for sigma_values[sigma_index]: per segment its
    // intercept, slope, R^2, Durbin-Watson statistic and length; per point
    // the fitted y; the likelihood rescaled to that sigma, the number of
    // segments and points, AIC and AICc.
    void get_data_from_best_fit_lines(int sigma_index, std::vector<float> sigma_values, std::vector<float>& intercepts,
                                      std::vector<float>& slopes, std::vector<float>& R_squared,
                                      std::vector<float>& durbin_watson, std::vector<float>& fitted_y,
                                      std::vector<int>& segment_lengths, float& likelihood, int& n_segments,
                                      int& n_data_points, float& AIC, float& AICc);
    // Natural logarithm of the likelihood of that same fit, rescaled to the
    // sigma, taken from the sums of logarithms so that it stays finite where
    // the float likelihood underflows; -infinity when there is no fit.
    double get_log_likelihood_of_best_fit(int sigma_index, std::vector<float> sigma_values) const;

    // First and last x of each segment, given each segment's exclusive end
    // index in series order.
    void get_start_and_end_x_for_segments(std::vector<float>& start_x, std::vector<float>& end_x,
                                          std::vector<int> segment_ends);

    void print_x_y_data_to_screen();
    void print_to_screen_most_likeley_segment_lengths();
    void print_AIC_and_AICc_to_screen(std::vector<float> sigma_values);

    // ---- Thinning and sigma rescaling ----
    //
    // Every thinning in place replaces `x_data` and `y_data` and empties the
    // derived members; a kept-index list receives, for every point kept, its
    // index in the series before thinning. Random draws come from ran3 seeded
    // with the clock (a positive seed only takes effect at the generator's
    // first use, so a caller that seeds it negative first gets repeatable
    // thinnings).

    void reset_derived_data_members();
    // N = 0 keeps all; N > 0 keeps one, skips N; N < 0 keeps |N|, skips one.
    void thin_data_skip(int N, std::vector<int>& kept);
    // Skips drawn from mean_skip - skip_range / 2 ... mean_skip + skip_range / 2.
    void thin_data_monte_carlo_skip(int mean_skip, int skip_range, std::vector<int>& kept);
    void thin_data_target_dx_preserve_data(float dx);
    void thin_data_target_dx_preserve_data(float dx, std::vector<int>& kept);
    void thin_data_target_dx_linear_interpolation(float dx);
    void thin_data_monte_carlo_dchi(float mean_dchi, float dchi_variation, std::vector<int>& kept);
    QelMostLikelyPartitionsFinder spawn_thinned_data_target_dx_preserve_data(float dx);
    QelMostLikelyPartitionsFinder spawn_thinned_data_target_dx_linear_interpolation(float dx);

    std::vector<float> normalize_like_vector_to_sigma_one(float sigma, std::vector<float> likelihoods);
    std::vector<float> change_normalized_like_vector_to_new_sigma(float sigma, std::vector<float> likelihoods);
    std::vector<float> transform_like_from_sigma1_to_sigma2(float sigma1, std::vector<float> likelihoods, float sigma2);
    TNT::Array2D<float> normalize_like_matrix_to_sigma_one(float sigma);
    void change_normalized_like_matrix_to_new_sigma(float sigma, TNT::Array2D<float>& normalized_like_matrix);

    // ---- Members (read only) ----

    int get_minimum_segment_length() const { return minimum_segment_length; }
    const std::vector<float>& get_x_data() const { return x_data; }
    const std::vector<float>& get_y_data() const { return y_data; }
    float get_base_sigma() const { return base_sigma; }
    const TNT::Array2D<float>& get_like_matrix() const { return like_matrix; }
    const TNT::Array2D<float>& get_m_matrix() const { return m_matrix; }
    const TNT::Array2D<float>& get_b_matrix() const { return b_matrix; }
    const TNT::Array2D<float>& get_rsquared_matrix() const { return rsquared_matrix; }
    const TNT::Array2D<float>& get_DW_matrix() const { return DW_matrix; }
    const std::vector<float>& get_MLE_of_segments() const { return MLE_of_segments; }
    const std::vector<double>& get_log_MLE_of_segments() const { return log_MLE_of_segments; }
    const std::vector<std::vector<int>>& get_most_likely_segments() const { return most_likely_segments; }
    const std::vector<std::vector<std::vector<int>>>& get_partitions() const { return partitions; }
    const std::vector<int>& get_best_fit_AIC() const { return best_fit_AIC; }
    const std::vector<int>& get_best_fit_AICc() const { return best_fit_AICc; }
    const std::vector<std::vector<float>>& get_AIC_for_each_sigma() const { return AIC_for_each_sigma; }
    const std::vector<std::vector<float>>& get_AICc_for_each_sigma() const { return AICc_for_each_sigma; }

  private:
    // The scores of every k at one sigma, with which of them may be chosen.
    void score_segments(float sigma, std::vector<float>& AIC, std::vector<float>& AICc, std::vector<bool>& AIC_valid,
                        std::vector<bool>& AICc_valid) const;
    // The search's number of segments and segment length after the check for
    // a series shorter than the minimum segment length.
    int prepare_search();
    // Log-likelihoods (at the matrices' sigma) of every admissible segment:
    // the log of the stored likelihood, or the sum over the residuals where
    // that likelihood underflowed; -infinity where no line could be fitted.
    TNT::Array2D<double> segment_log_likelihoods() const;
    // Float product and sum of logarithms of the stored likelihoods of a cut.
    float likelihood_of_cut(const std::vector<int>& lengths) const;
    double log_likelihood_of_cut(const std::vector<int>& lengths, const TNT::Array2D<double>* log_like) const;
    void replace_data(std::vector<float> new_x, std::vector<float> new_y);
    void keep_points(const std::vector<int>& kept);

    int minimum_segment_length = 1;
    std::vector<float> x_data;
    std::vector<float> y_data;
    float base_sigma = 100.0f;
    TNT::Array2D<float> like_matrix;
    TNT::Array2D<float> m_matrix;
    TNT::Array2D<float> b_matrix;
    TNT::Array2D<float> rsquared_matrix;
    TNT::Array2D<float> DW_matrix;
    std::vector<float> MLE_of_segments;
    std::vector<std::vector<int>> most_likely_segments;
    std::vector<std::vector<std::vector<int>>> partitions;
    std::vector<int> best_fit_AIC;
    std::vector<int> best_fit_AICc;
    std::vector<std::vector<float>> AIC_for_each_sigma;
    std::vector<std::vector<float>> AICc_for_each_sigma;
    // Entry k-1: natural logarithm of entry k-1 of MLE_of_segments, from sums
    // of logarithms in double precision (finite where the float underflowed).
    std::vector<double> log_MLE_of_segments;
    // The sigma at which like_matrix was computed.
    float matrix_sigma = 100.0f;
};

#endif
