// The statistics and numerical toolbox of the library: free functions and small
// value classes shared by every other module (text, path and number helpers,
// sorting with a permutation, descriptive statistics, distributions and the
// ran3 generator, regression, interpolation, binning, geometry and more).
//
// Conventions: statistics use 32-bit floats and population forms (divide by n)
// unless a function says double; nodata is passed in and compared as a float
// by equality. Numbers are formatted and parsed in the classic "C" locale.
#ifndef QelStatsTools_HPP
#define QelStatsTools_HPP

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "toolbox/QelTNT.hpp"

// ---------------------------------------------------------------------------
// Text, path and number functions
// ---------------------------------------------------------------------------

// Decimal form of an int, sign first, no padding.
std::string itoa(int num);
// A float as a default-formatted stream writes it: %g with 6 significant digits.
std::string dtoa(float num);
// True only for "True", "true", "TRUE" or "1".
bool atobool(std::string value);
// True when the whole text reads as a float (no leading or trailing blanks).
bool isFloat(std::string value);

// The file name without its extension: cut at the last "." of the last path
// component, never at a dot in a directory name ("out/run.1/heads" stays
// whole); a name without an extension is returned as it is.
std::string qel_without_extension(const std::string& file_name);

// Removes control characters and makes sure the path ends in "/".
std::string FixPath(std::string old_path);
// Returns the path unchanged after printing that it cannot reformat it.
std::string ReformatPath(std::string old_path);

// Removes one trailing control character (a carriage return left by getline).
std::string RemoveControlCharactersFromEndOfString(std::string toBeFixed);
std::string RemoveControlCharacters(std::string toBeFixed);
std::string RemoveSpaces(std::string toBeFixed);
// Trims leading and trailing white space, then removes every control character.
std::string strip_and_clean_string(std::string toBeFixed);

// Appends the pieces of `text` between delimiters to `pieces`; a text without
// any delimiter appends nothing.
void split_delimited_string(const std::string& text, char delimiter, std::vector<std::string>& pieces);

// Reads one "key: value" line of a parameter file (words up to 127 characters).
// Comments, blank lines and lines without a colon give the key "NULL".
void parse_line(std::ifstream& infile, std::string& parameter, std::string& value);

// The rest of the stream, each line followed by "\n" (so a text that ends in
// a newline gains one more); a stream already spent gives "".
std::string ReadTextFile(std::ifstream& File);

// Size of the file in bytes, 64-bit so that files of 2 GiB and more are
// measured; a file that cannot be opened gives -1.
std::int64_t get_file_size(std::string filename);

// The column names of the header of path/fname, read by the library's CSV
// rule (QelCsvRecordReader).
std::vector<std::string> ReadCSVHeader(std::string path, std::string fname);

// Parses "YYYY-MM-DD hh:mm" into a broken-down time record.
struct tm Parse_time_string(std::string time_string);

// The keys of a parameter map in the map's order.
std::vector<std::string> extract_keys(std::map<std::string, int> input_map);
std::vector<std::string> extract_keys(std::map<std::string, double> input_map);
std::vector<std::string> extract_keys(std::map<std::string, bool> input_map);
std::vector<std::string> extract_keys(std::map<std::string, float> input_map);
std::vector<std::string> extract_keys(std::map<std::string, std::string> input_map);

// ---------------------------------------------------------------------------
// Sorting with an index permutation
// ---------------------------------------------------------------------------
//
// After a sort, index[k] is the position (before the sort) of the value that
// sorts to place k; companion vectors follow with the *_reorder functions.
// Equal keys come out in ascending position order (descending sorts too).
// NaN keys are treated as nodata: they order below every number, so they
// come first in ascending sorts and last in descending ones.

// Orders two positions of a data vector by the values they point at.
template <typename T>
struct index_cmp
{
    explicit index_cmp(const std::vector<T>& data) : data(data) {}
    bool operator()(std::size_t a, std::size_t b) const { return data[a] < data[b]; }
    const std::vector<T>& data;
};

void matlab_float_sort(const std::vector<float>& unsorted, std::vector<float>& sorted, std::vector<std::size_t>& index_map);
void matlab_float_sort_no_resize(const std::vector<float>& unsorted, std::vector<float>& sorted, std::vector<std::size_t>& index_map);
void matlab_float_sort_descending(const std::vector<float>& unsorted, std::vector<float>& sorted, std::vector<std::size_t>& index_map);
void matlab_float_sort_descending_no_resize(const std::vector<float>& unsorted, std::vector<float>& sorted, std::vector<std::size_t>& index_map);
void matlab_double_sort(const std::vector<double>& unsorted, std::vector<double>& sorted, std::vector<std::size_t>& index_map);
void matlab_double_sort_no_resize(const std::vector<double>& unsorted, std::vector<double>& sorted, std::vector<std::size_t>& index_map);
void matlab_int_sort(const std::vector<int>& unsorted, std::vector<int>& sorted, std::vector<std::size_t>& index_map);
void matlab_int_sort_no_resize(const std::vector<int>& unsorted, std::vector<int>& sorted, std::vector<std::size_t>& index_map);

// output[k] = data[index_map[k]]; data and output may be the same vector.
void matlab_float_reorder(const std::vector<float>& unordered, const std::vector<std::size_t>& index_map, std::vector<float>& ordered);
void matlab_float_reorder_no_resize(const std::vector<float>& unordered, const std::vector<std::size_t>& index_map, std::vector<float>& ordered);
void matlab_double_reorder(const std::vector<double>& unordered, const std::vector<std::size_t>& index_map, std::vector<double>& ordered);
void matlab_double_reorder_no_resize(const std::vector<double>& unordered, const std::vector<std::size_t>& index_map, std::vector<double>& ordered);
void matlab_int_reorder(const std::vector<int>& unordered, const std::vector<std::size_t>& index_map, std::vector<int>& ordered);
void matlab_int_reorder_no_resize(const std::vector<int>& unordered, const std::vector<std::size_t>& index_map, std::vector<int>& ordered);

// Distinct values: ascending for vectors, in row-major order of first
// appearance for grids (float cells truncated toward zero first).
std::vector<int> Unique(std::vector<int> input);
std::vector<float> Unique(std::vector<float> input);
std::vector<int> Unique(TNT::Array2D<int> data, int NoDataValue);
std::vector<float> Unique(TNT::Array2D<float> data, int NoDataValue);
// Every value as many times as it occurs beyond once, in first order.
std::vector<int> duplicates(std::vector<int> input);

// The key sorted ascending (ties by position), then each other vector in
// the same order.
std::vector<std::vector<float>> sort_vectors_from_one(std::vector<float> key, std::vector<std::vector<float>> others);
std::vector<float> reorganize_vector_from_new_idx(std::vector<float> data, std::vector<int> positions);
// The elements from first up to, not including, last.
std::vector<float> slice_vector(std::vector<float>::const_iterator first, std::vector<float>::const_iterator last);
void Count_Instances(std::vector<int> data, std::vector<int> keys, std::map<int, int>& counts);
std::vector<float> get_value_from_map_and_node(std::vector<int> nodes, std::map<int, float>& values);
// Ranks of sorted data from 1, ties taking their mean rank; tie_groups gets
// the length of every run of two or more equal values.
void rank_vector_with_groups(std::vector<float> sorted_data, std::vector<float>& ranks, std::vector<int>& tie_groups);
std::vector<float> difference(const std::vector<float>& values);
void convert_pairs_to_x_and_y_vecs(std::vector<std::pair<float, float>> pairs, std::vector<float>& x, std::vector<float>& y);
std::vector<std::pair<float, float>> convert_x_and_y_vecs_to_pairs(std::vector<float> x, std::vector<float> y);

// ---------------------------------------------------------------------------
// Descriptive statistics
// ---------------------------------------------------------------------------
//
// Population forms; empty input gives NaN for means and deviations, 0 for
// sums of squares and ranges, -9999 (or the nodata value) for medians,
// percentiles and the minimum and maximum searches.

float get_mean(const std::vector<float>& data);
float get_mean_ignore_ndv(const std::vector<float>& data, float ndv);
float get_mean_ignore_ndv(const TNT::Array2D<float>& data, float ndv);
float get_median(std::vector<float> data);
double get_median(std::vector<double> data);
float get_median(std::vector<float> data, float ndv);
float get_median_sorted(std::vector<float> sorted_data);
float get_SST(const std::vector<float>& data, float mean);
float get_variance_ignore_ndv(const TNT::Array2D<float>& data, float ndv, float mean);
float get_standard_deviation(const std::vector<float>& data, float mean);
float get_standard_deviation(const std::vector<float>& data, float mean, float ndv);
float get_standard_error(const std::vector<float>& data, float standard_deviation);
// [mean, sum of squared deviations, standard deviation, standard error]
std::vector<float> get_common_statistics(const std::vector<float>& data);
// Linear interpolation between ranks of data sorted ascending; p in 0-100.
float get_percentile(const std::vector<float>& sorted_data, float percentile);
// [minimum, first quartile, median, third quartile, maximum]
std::vector<float> get_IQR_and_median(std::vector<float> data);
// Sorts data in place and returns [minimum, first quartile, median, third
// quartile, maximum, mean, standard deviation, standard error, median
// absolute deviation]; nine -9999 for empty data.
std::vector<float> calculate_descriptive_stats(std::vector<float>& data);
float get_range_ignore_ndv(const TNT::Array2D<float>& data, float ndv);
float get_range_from_vector(const std::vector<float>& data, float ndv);

// Minimum and maximum of the values that differ from nodata, starting from
// the first such value; the nodata value when there is none.
float Get_Minimum(const std::vector<float>& data, float ndv);
int Get_Minimum(const std::vector<int>& data, float ndv);
float Get_Maximum(const std::vector<float>& data, float ndv);
float Get_Maximum(TNT::Array2D<float> data, float ndv);
float Get_Maximum(TNT::Array2D<int> data, float ndv);
float Get_Minimum(TNT::Array2D<float> data, int ndv);
float Get_Minimum(TNT::Array2D<int> data, int ndv);
// Row-major position (row * NCols + column) of the first extreme cell; 0 when
// no cell differs from nodata.
std::int64_t Get_Maximum_Index(TNT::Array2D<float> data, int ndv);
std::int64_t Get_Maximum_Index(TNT::Array2D<int> data, int ndv);
std::int64_t Get_Minimum_Index(TNT::Array2D<float> data, int ndv);
std::int64_t Get_Minimum_Index(TNT::Array2D<int> data, int ndv);
// Positions where the running minimum improved; the last is the first minimum.
std::vector<int> Get_Index_Minimum(const std::vector<int>& data, float ndv);
// Every position holding the maximum, ascending.
std::vector<int> Get_Index_Maximum(const std::vector<float>& data, float ndv);
// Number of cells that differ from the value.
std::int64_t Get_Value_Count(TNT::Array2D<float> data, int value);
std::int64_t Get_Value_Count(TNT::Array2D<int> data, int value);
// Number of cells equal to the value.
std::int64_t CountValue(TNT::Array2D<int> data, int value);
std::int64_t CountValue(TNT::Array2D<float> data, float value);
std::vector<int> Flatten(TNT::Array2D<int> data);
std::vector<float> Flatten(TNT::Array2D<float> data);
std::vector<int> Flatten_Without_Nodata(TNT::Array2D<int> data, float ndv);
std::vector<float> Flatten_Without_Nodata(TNT::Array2D<float> data, float ndv);

std::vector<float> get_absolute_deviation(std::vector<float> data, float ndv);
float get_MAD(std::vector<float> data, float ndv);
std::vector<float> get_modified_z_score(std::vector<float> data, float ndv);
std::vector<int> is_outlier_MZS(std::vector<float> data, float ndv, float threshold);
float get_median_absolute_deviation(std::vector<float> data, float median);
double get_QuadraticMean(std::vector<double> data, double bin_width);
// Clamps the valid cells to the two percentiles and scales them to 0 ... top.
TNT::Array2D<float> normalize_terrain_index(TNT::Array2D<float> data, float lower_percentile, float upper_percentile,
                                            float top_of_scale, float ndv);

// ---------------------------------------------------------------------------
// Distributions, tests and random numbers
// ---------------------------------------------------------------------------

// The library's uniform generator, a subtractive lagged generator with its
// state shared by the whole process. A negative seed (or the first call)
// initialises it and sets *idum to 1; later positive seeds are ignored.
// Returns a float in [0, 1]: the float conversion can round up to 1.
float ran3(long* idum);
// The clock's seconds, the seed of draws that need not repeat.
long clock_seed();
// Sum of `count` C library rand() draws, times scale, minus offset.
double Gauss_rand(int count, double offset, double scale);
// Normal draw with the given mean whose minimum lies three standard
// deviations below it; redraws negative values unless they are allowed.
float getGaussianRandom(float minimum, float mean, bool allow_negative);
std::vector<float> sample_without_replacement(std::vector<float> population, int sample_size);
std::vector<int> sample_without_replacement(std::vector<int> population, int sample_size);
// k-subsets of first ... last in lexicographic order, held in v[1 ... k].
void combinations(std::vector<int> v, int first, int last, int depth, int k);
void combinations(std::vector<int> v, int first, int last, int depth, int k, std::vector<std::vector<int>>& list);
std::vector<std::vector<int>> combinations(int n, int k, bool zero_based);
double erfi(double x);
float inverfc(float p);
float inverf(float p);
float NormalDistributionAtX(float mean, float sd, float x);
// The standard normal cumulative probability of z.
float pValueNormalDistribution(float z);
// The Kolmogorov-Smirnov distribution function.
float PKS(float z);
// Two-sample statistic d and its significance (1 - the distribution
// function) for samples sorted ascending.
void KStwo(std::vector<float> data1, std::vector<float> data2, float& d, double& prob);
// One-sided p-value of the Mann-Whitney U statistic (normal approximation).
float MannWhitneyUTest(const std::vector<float>& sample_A, const std::vector<float>& sample_B);
// 2^(x log2 e) from a quadratic fit of 2^f: within 0.02 % of exp.
float FastExp(float x);

// ---------------------------------------------------------------------------
// Disjoint sets
// ---------------------------------------------------------------------------

struct DSnode
{
    DSnode* parent;
    int label;
    int rank;
};

// Union-find with union by rank and path compression. Nodes keep their
// addresses while the set grows and are reused after Reset.
class DisjointSet
{
  public:
    DisjointSet() = default;
    DisjointSet(const DisjointSet&) = delete;
    DisjointSet& operator=(const DisjointSet&) = delete;

    void DSMakeSet(int label);
    DSnode* Find(DSnode* node);
    void Union(DSnode* node1, DSnode* node2);
    int Union_return_label(DSnode* node1, DSnode* node2);
    DSnode* get_DSnode(int element) { return &Elements[static_cast<std::size_t>(element)]; }
    // Label of the root of the element's set.
    int get_parent(int element);
    int ElementCount() const { return NElements; }
    int SetCount() const { return NSets; }
    // Relabels the roots 0, 1, ... in element order; returns the set count.
    int Reduce();
    void Reset();

  private:
    void link_roots(DSnode* root1, DSnode* root2);

    std::deque<DSnode> Elements;
    int NElements = 0;
    int NSets = 0;
};

// ---------------------------------------------------------------------------
// Linear regression and fit measures
// ---------------------------------------------------------------------------
//
// Residuals are fitted minus observed. Likelihoods are unnormalised products
// of exp(-r^2 / (2 sigma^2)).

float get_durbin_watson_statistic(std::vector<float> residuals);
void least_squares_linear_regression(std::vector<float> x, std::vector<float> y, float& intercept, float& gradient,
                                     float& R_squared);
// Total least squares; returns the centroid [mean x, mean y].
std::vector<float> orthogonal_linear_regression(const std::vector<float>& x, const std::vector<float>& y,
                                                float& intercept, float& gradient, float& R_squared);
// [slope, intercept, R^2, Durbin-Watson] or [-9999, -9999] when no line can
// be fitted (fewer than two points, all x equal, y shorter than x).
std::vector<float> simple_linear_regression(const std::vector<float>& x, const std::vector<float>& y,
                                            std::vector<float>& residuals);
// Descriptive statistics (calculate_descriptive_stats) of bootstrapped slopes.
std::vector<float> bootstrap_linear_regression(const std::vector<float>& x, const std::vector<float>& y,
                                               int N_iterations, float leave_out_fraction);
float calculate_MLE(const std::vector<float>& measured, const std::vector<float>& modelled,
                    const std::vector<float>& sigma);
float calculate_MLE(const std::vector<float>& measured, const std::vector<float>& modelled, float sigma);
float calculate_MLE_from_residuals(const std::vector<float>& residuals, float sigma);
// The mean absolute residual.
float calculate_RMSE_from_residuals(const std::vector<float>& residuals);

// ---------------------------------------------------------------------------
// Piecewise-linear segment fitting
// ---------------------------------------------------------------------------
//
// Splits a series into contiguous straight segments of at least
// minimum_segment_length points and chooses the number of segments by AIC.
// The segment matrices are n x n; profiles whose matrices would not fit in
// memory are refused with a fatal message.

void integer_partition(int n, int first_part, int depth, std::vector<int> work);
void partitions_with_minimum_length(int n, int first_part, int depth, int minimum_length, std::vector<int> work);
void partitions_with_minimum_length(int n, int first_part, int depth, int minimum_length, std::vector<int> work,
                                    std::vector<std::vector<std::vector<int>>>& partitions);
void partition_assign(int n_parts, const std::vector<int>& work, std::vector<std::vector<std::vector<int>>>& partitions);
void partition_driver_to_screen(int n, int minimum_length);
std::vector<std::vector<std::vector<int>>> partition_driver_to_vecvecvec(int n, int minimum_length);
int partitions_min(int a, int b);
void partition_print(int count, const std::vector<int>& work);
void permute_partitioned_integer_vector(std::vector<int> parts);
void partition_vecvecvec_print(const std::vector<std::vector<std::vector<int>>>& partitions);
void partition_vecvecvec_print_with_permutation(const std::vector<std::vector<std::vector<int>>>& partitions);
void populate_segment_matrix(int start, int end, float marker, const std::vector<float>& x,
                             const std::vector<float>& y, int minimum_length, float sigma,
                             TNT::Array2D<float>& like, TNT::Array2D<float>& m, TNT::Array2D<float>& b,
                             TNT::Array2D<float>& rsquared, TNT::Array2D<float>& DW);
void calculate_segment_matrices(const std::vector<float>& x, const std::vector<float>& y, int minimum_length,
                                float sigma, TNT::Array2D<float>& like, TNT::Array2D<float>& m,
                                TNT::Array2D<float>& b, TNT::Array2D<float>& rsquared, TNT::Array2D<float>& DW);
void find_max_like_of_segments(int minimum_length, const TNT::Array2D<float>& like, std::vector<float>& max_like,
                               std::vector<std::vector<int>>& best_segment_lengths);

// The most likely cut of the n = like.dim1() points into k = 1 ... k_max
// contiguous segments of at least minimum_length points, by a dynamic
// programme over the end of the last segment; entry k-1 of the results is
// the k-segment cut, its value and whether one exists. Segment [s, e] has
// entry [s][e]. The value of a cut is built left to right, as a float product
// of likelihoods (only positive products count) or as a double sum of
// log-likelihoods (only sums above -infinity count). Among cuts of equal
// value the one an enumeration meets first is kept: the partitions (lengths
// sorted descending) in decreasing lexicographic order, then each
// partition's orderings in decreasing lexicographic order. That order is kept
// when one segment is appended to two prefixes, so it is decided on prefixes.
void most_likely_cuts_by_products(const TNT::Array2D<float>& like, int minimum_length, int k_max,
                                  std::vector<float>& best_value, std::vector<std::vector<int>>& best_cut,
                                  std::vector<bool>& found);
void most_likely_cuts_by_log_sums(const TNT::Array2D<double>& log_like, int minimum_length, int k_max,
                                  std::vector<double>& best_value, std::vector<std::vector<int>>& best_cut,
                                  std::vector<bool>& found);
void find_max_AIC_of_segments(int minimum_length, const std::vector<float>& x, const std::vector<float>& y,
                              const TNT::Array2D<float>& like, std::vector<float>& max_like,
                              std::vector<float>& AIC, std::vector<float>& AICc,
                              std::vector<std::vector<int>>& best_segment_lengths);
std::vector<float> normalize_like_vector_to_sigma_one(float sigma, std::vector<float> like);
std::vector<float> change_normalized_like_vector_to_new_sigma(float sigma, std::vector<float> like);
TNT::Array2D<float> normalize_like_matrix_to_sigma_one(float sigma, const TNT::Array2D<float>& like);
TNT::Array2D<float> change_normalized_like_matrix_to_new_sigma(float sigma, const TNT::Array2D<float>& like);
void calculate_AIC_of_segments_with_normalized_sigma(float sigma, const std::vector<float>& one_sigma_like,
                                                     const std::vector<float>& x, std::vector<float>& AIC,
                                                     std::vector<float>& AICc);
void get_n_segments_for_various_sigma(std::vector<float> sigma_values, std::vector<float> one_sigma_like,
                                      const std::vector<float>& x, std::vector<int>& best_n_segments_AIC,
                                      std::vector<int>& best_n_segments_AICc,
                                      std::vector<std::vector<float>>& AIC_of_segments,
                                      std::vector<std::vector<float>>& AICc_of_segments);
void print_AIC_and_AICc_to_screen(std::vector<float> sigma_values, std::vector<std::vector<int>> best_segment_lengths,
                                  std::vector<int> best_n_segments_AIC, std::vector<int> best_n_segments_AICc,
                                  std::vector<std::vector<float>> AIC_of_segments,
                                  std::vector<std::vector<float>> AICc_of_segments);
void print_to_screen_most_likeley_segment_lengths(const std::vector<std::vector<int>>& best_segment_lengths,
                                                  const std::vector<float>& max_like);
void get_properties_of_best_fit_segments(int bestfit_segments_node, const std::vector<std::vector<int>>& best_segment_lengths,
                                         std::vector<float>& slopes, const TNT::Array2D<float>& m,
                                         std::vector<float>& intercepts, const TNT::Array2D<float>& b,
                                         std::vector<float>& rsquared, const TNT::Array2D<float>& rsquared_matrix,
                                         std::vector<float>& durbin_watson, const TNT::Array2D<float>& DW_matrix);
void best_fit_driver_AIC_for_linear_segments(int minimum_length, float sigma, std::vector<float> x,
                                             std::vector<float> y, std::vector<float>& max_like);
void find_linear_segments(const std::vector<float>& x, const std::vector<float>& y, int window_length);
void generate_random_segments(float noise_amplitude, int n_nodes, int mean_segment_length, int segment_length_range,
                              float dx, float offset_range, float slope_range, std::vector<float>& x,
                              std::vector<float>& y, std::vector<int>& segment_lengths, std::vector<float>& slopes,
                              std::vector<float>& intercepts);

// ---------------------------------------------------------------------------
// Interpolation and cubic splines
// ---------------------------------------------------------------------------

// Linear interpolation on ascending x; outside the range the end value is
// returned with a message. Empty input gives -9999.
double interp1D_ordered(const std::vector<double>& x, const std::vector<double>& y, double x_interp_loc);
float interp1D_ordered(const std::vector<float>& x, const std::vector<float>& y, float x_interp_loc);
std::vector<double> interp1D_ordered(const std::vector<double>& x, const std::vector<double>& y,
                                     std::vector<double> x_interp_locs);
std::vector<float> interp1D_ordered(const std::vector<float>& x, const std::vector<float>& y,
                                    std::vector<float> x_interp_locs);
double interp1D_unordered(std::vector<double> x, std::vector<double> y, double x_interp_loc);
float interp1D_unordered(std::vector<float> x, std::vector<float> y, float x_interp_loc);
std::vector<double> interp1D_unordered(std::vector<double> x, std::vector<double> y,
                                       const std::vector<double>& x_interp_locs);
std::vector<float> interp1D_unordered(std::vector<float> x, std::vector<float> y,
                                      const std::vector<float>& x_interp_locs);
std::vector<double> interp1D_spline_ordered(const std::vector<double>& x, const std::vector<double>& y,
                                            const std::vector<double>& x_interp_locs);
std::vector<double> interp1D_spline_unordered(std::vector<double> x, std::vector<double> y,
                                              const std::vector<double>& x_interp_locs);
// Bilinear interpolation in a grid indexed [x index][y index]; the location
// vectors may be ascending or descending. -9999 outside the grid.
double interp2D_bilinear(const std::vector<double>& x_locs, const std::vector<double>& y_locs,
                         TNT::Array2D<double> data, double x_interp, double y_interp);
float interp2D_bilinear(const std::vector<float>& x_locs, const std::vector<float>& y_locs,
                        TNT::Array2D<float> data, float x_interp, float y_interp);

// A square band matrix with an LU decomposition without pivoting. A failed
// precondition is fatal.
class band_matrix
{
  public:
    band_matrix() = default;
    band_matrix(int dim, int n_u, int n_l);
    void resize(int dim, int n_u, int n_l);
    int dim() const;
    int num_upper() const { return static_cast<int>(m_upper.size()) - 1; }
    int num_lower() const { return static_cast<int>(m_lower.size()) - 1; }
    double& operator()(int i, int j);
    double operator()(int i, int j) const;
    double& saved_diag(int i);
    double saved_diag(int i) const;
    void lu_decompose();
    std::vector<double> r_solve(const std::vector<double>& b) const;
    std::vector<double> l_solve(const std::vector<double>& b) const;
    std::vector<double> lu_solve(const std::vector<double>& b, bool is_lu_decomposed = false);

  private:
    std::vector<std::vector<double>> m_upper;
    std::vector<std::vector<double>> m_lower;
};

// Natural cubic spline (or piecewise linear), continued linearly outside
// the knots.
class spline
{
  public:
    void set_points(const std::vector<double>& x, const std::vector<double>& y, bool cubic_spline = true);
    double operator()(double x) const;

  private:
    std::vector<double> m_x, m_y;
    std::vector<double> m_a, m_b, m_c;
};

// Rows [a, b, c, d, x_i] of S(x) = a + b h + c h^2 + d h^3 on each interval.
TNT::Array2D<float> CalculateCubicSplines(std::vector<float> x, std::vector<float> y);
// Appends spline samples (at least 3 per interval) to x_out and y_out.
void PlotCubicSplines(std::vector<float> x, std::vector<float> y, int n_points, std::vector<float>& x_out,
                      std::vector<float>& y_out);
std::vector<float> linspace(float start, float end, int count);

// ---------------------------------------------------------------------------
// Total-variation denoising
// ---------------------------------------------------------------------------

// The exact minimiser of 1/2 sum (x - y)^2 + lambda sum |x[i+1] - x[i]|.
std::vector<double> TV1D_denoise_v2(std::vector<double> input, double lambda);

// ---------------------------------------------------------------------------
// Histograms, binning and quantile analysis
// ---------------------------------------------------------------------------

// Groups `values` by `binning_values` in bins of width bin_width between the
// two limits (both included).
void bin_data(const std::vector<float>& values, const std::vector<float>& binning_values, float lower_limit,
              float upper_limit, float bin_width, std::vector<float>& mid_points,
              std::vector<std::vector<float>>& binned_values);
// y binned by x; pairs with y equal to nodata or x exactly 0 are skipped.
void bin_data(const std::vector<float>& x, const std::vector<float>& y, float bin_width,
              std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
              std::vector<float>& median_y, std::vector<float>& sd_x, std::vector<float>& sd_y,
              std::vector<float>& se_x, std::vector<float>& se_y, std::vector<int>& counts, float& unused,
              float ndv);
void bin_data(const std::vector<float>& x, const std::vector<float>& y, float bin_width,
              std::vector<float>& mid_points, std::vector<float>& mean_x, std::vector<float>& median_x,
              std::vector<float>& sd_x, std::vector<float>& se_x, std::vector<float>& mad_x,
              std::vector<float>& mean_y, std::vector<float>& min_y, std::vector<float>& q1_y,
              std::vector<float>& median_y, std::vector<float>& q3_y, std::vector<float>& max_y,
              std::vector<float>& sd_y, std::vector<float>& se_y, std::vector<float>& mad_y,
              std::vector<int>& counts, float ndv);
// Binning by log10 of x (bin width in log10 units); statistics of raw values.
void log_bin_data(const std::vector<float>& y, const std::vector<float>& x, float log_bin_width,
                  std::vector<float>& mid_points, std::vector<float>& mean_y, std::vector<float>& mean_x,
                  std::vector<std::vector<float>>& binned_y, float ndv);
void log_bin_data(const std::vector<float>& x, const std::vector<float>& y, float log_bin_width,
                  std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
                  std::vector<float>& sd_x, std::vector<float>& sd_y, int ndv);
void log_bin_data(const TNT::Array2D<float>& x, const TNT::Array2D<float>& y, float log_bin_width,
                  std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
                  std::vector<float>& sd_x, std::vector<float>& sd_y, std::vector<float>& se_x,
                  std::vector<float>& se_y, std::vector<int>& counts, float ndv);
// Keeps the bins whose share of the total count exceeds minimum_fraction.
void RemoveSmallBins(std::vector<float>& mean_x, std::vector<float>& mean_y, std::vector<float>& mid_points,
                     std::vector<float>& sd_x, std::vector<float>& sd_y, std::vector<float>& se_x,
                     std::vector<float>& se_y, std::vector<int>& counts, float minimum_fraction);
void calculate_histogram(std::vector<float> values, float bin_width, std::vector<float>& mid_points,
                         std::vector<float>& lower_limits, std::vector<float>& upper_limits,
                         std::vector<int>& counts, std::vector<float>& fractions);
void calculate_histogram_fixed_limits(std::vector<float> values, float bin_width, float lower_limit,
                                      float upper_limit, std::vector<float>& mid_points,
                                      std::vector<float>& lower_limits, std::vector<float>& upper_limits,
                                      std::vector<int>& counts, std::vector<float>& fractions);
void print_histogram(std::vector<float> values, float bin_width, std::string filename);
// Strict local maxima above the threshold, each suppressing weaker peaks
// within `lag` elements.
void get_peak_indices(const std::vector<float>& series, float threshold, int lag, std::vector<int>& peak_indices);
void quantile_quantile_analysis(const std::vector<float>& values, std::vector<float>& quantiles,
                                std::vector<float>& normal_variates, std::vector<float>& line_values, int N_points);
void quantile_quantile_analysis_defined_percentiles(const std::vector<float>& values, std::vector<float>& quantiles,
                                                    std::vector<float>& normal_variates,
                                                    std::vector<float>& line_values, int N_points,
                                                    int lower_percentile, int upper_percentile);
// Category k holds the values in (b[k-1], b[k]] of the sorted breakpoints.
std::vector<int> categorise(std::vector<double> values, std::vector<double> breakpoints);
// [p2, p25, p50, mean, p75, p98, minimum, maximum]
std::vector<float> BoxPlot(std::vector<float> values);
// Sorts values in place.
void get_distribution_stats(std::vector<float>& values, float& mean, float& median, float& upper_quartile,
                            float& lower_quartile, float& maximum);

// ---------------------------------------------------------------------------
// Angles and geometry
// ---------------------------------------------------------------------------
//
// Bearings are degrees clockwise from north; mathematical angles are radians
// counter-clockwise from east. Row offsets grow southward.

// Degrees to radians and back; the float forms use the float constants.
float rad(float degree);
double rad(double degree);
float deg(float radians);
double deg(double radians);

float distance_between_two_points(float x1, float y1, float x2, float y2);
// Distance in cells.
float distbetween(int row1, int col1, int row2, int col2);
std::vector<float> distance_between_point_and_set_of_points(float x, float y, std::vector<float> xs,
                                                            std::vector<float> ys);
// The mathematical angle of a compass bearing, not reduced to a range.
float BearingToRad(float bearing);
// Signed angle from the first vector to the second, in (-pi, pi].
float angle_between_vectors(float x1, float y1, float x2, float y2);
// Azimuth of the vector from (x1, y1) to (x2, y2), in [0, 2 pi).
float clockwise_angle_between_vector_and_north(float x1, float y1, float x2, float y2);
float clockwise_angle_between_two_vectors(float x0, float y0, float x1, float y1, float x2, float y2);
// Direction from the first point toward the centroid along the orthogonal
// fit; with reverse set the caller's y is reversed in place.
std::vector<float> get_directional_vector_coords_from_dataset(std::vector<float> x, std::vector<float>& y,
                                                              bool reverse);
float angle_between_two_vector_datasets(std::vector<float>& x1, std::vector<float>& y1, std::vector<float>& x2,
                                        std::vector<float>& y2, bool reverse);
std::vector<double> vector_cross_product(double a1, double a2, double a3, double b1, double b2, double b3);
// [A, B, C, D] of A x + B y + C z + D = 0 through three points.
std::vector<double> get_plane_coefficients_from_points(double x1, double y1, double z1, double x2, double y2,
                                                       double z2, double x3, double y3, double z3);
double get_z_coord_of_point_on_plane(double x, double y, std::vector<double> plane_coefficients);
// Number of polygon edges crossed east of the point: odd means inside.
int PointInPolygon(int n_vertices, const float* vertex_x, const float* vertex_y, float test_x, float test_y);
std::vector<float> point_along_lines_at_distance_from_start(float x1, float y1, float x2, float y2, float distance);
std::vector<std::pair<float, float>> evenly_spaced_points_along_polyline(std::vector<float> x, std::vector<float> y,
                                                                         float spacing);
void evenly_spaced_points_along_polyline(std::vector<float> x, std::vector<float> y, float spacing,
                                         std::vector<float>& x_new, std::vector<float>& y_new,
                                         std::vector<float>& distance_along_line);
// (2n+1) x (2n+1) grid: 1 along the bearing from the centre, 2 along the
// opposite bearing.
TNT::Array2D<int> make_template_for_vector_bearing(float bearing, int half_width);
TNT::Array2D<double> reverse_array_rows(TNT::Array2D<double> data);
TNT::Array2D<float> reverse_array_rows(TNT::Array2D<float> data);
TNT::Array2D<int> reverse_array_rows(TNT::Array2D<int> data);
TNT::Array2D<double> revetrse_array_cols(TNT::Array2D<double> data);
TNT::Array2D<float> revetrse_array_cols(TNT::Array2D<float> data);
TNT::Array2D<int> revetrse_array_cols(TNT::Array2D<int> data);

// ---------------------------------------------------------------------------
// Kernel density estimation
// ---------------------------------------------------------------------------

// Gaussian kernel density at each sample value.
std::vector<float> gaussian_KDE(std::vector<float> sample, float bandwidth);
// Bandwidth 1.144 sigma n^-0.2 and the densities at that bandwidth.
std::pair<float, std::vector<float>> auto_KDE(std::vector<float> sample);

// The r-th derivative of the Gaussian kernel density of sources in [0, 1] at
// the targets, by truncated Taylor expansions about the centres of K equal
// intervals. The error at every target is at most epsilon * Q, where
// Q = 1 / (sqrt(2 pi) h^(r+1)) is the sum of the sources' absolute weights.
// The caller owns the three arrays; sources and targets outside [0, 1] are
// taken into the nearest end interval.
class UnivariateDensityDerivative
{
  public:
    UnivariateDensityDerivative(int NSources, int MTargets, double* pSources, double* pTargets, double Bandwidth,
                                int Order, double epsilon, double* pDensityDerivative);
    void Evaluate();
    // n! in double precision (1 for n <= 0), exact up to 22!.
    double factorial(int n) const;

    int interval_count() const { return K; }
    int truncation() const { return p; }
    double cutoff_radius() const { return rr; }
    const std::vector<double>& interval_centres() const { return pClusterCenter; }

  private:
    void choose_parameters();
    void space_sub_division();
    void compute_a();
    void compute_B();
    int interval_of(double position) const;

    int N;
    int M;
    double* px;
    double* py;
    double h;
    int r;
    double eps;
    double* pD;
    double rx = 0;
    double rr = 0;
    double ry = 0;
    int K = 0;
    int p = 0;
    double h_square;
    double two_h_square;
    std::vector<double> pClusterCenter;
    std::vector<int> pClusterIndex;
    int num_of_a_terms = 0;
    std::vector<double> a_terms;
    int num_of_B_terms = 0;
    std::vector<double> B_terms;
    double pi = 3.14159265358979;
    double q;
};

// ---------------------------------------------------------------------------
// Slope-stability index
// ---------------------------------------------------------------------------
//
// Infinite-slope factor of safety with uniformly distributed cohesion,
// friction and wetness; the index is the probability of stability, or the
// minimum factor of safety (at most 10) where every combination is stable.

float StabilityIndex(float s, float a, float c1, float c2, float phi1, float phi2, float x1, float x2, float r1, float r2,
                     float fs_min, float fs_max);
// P(X + Y <= z) for X, Y uniform on [x1, x2] and [y1, y2].
float f2s(float x1, float x2, float y1, float y2, float z);
// P(X + Y Z <= w); 1000 for invalid bounds.
float f3s(float x1, float x2, float y1, float y2, float z1, float z2, float w);
// P(Y Z <= v).
float fa(float y1, float y2, float z1, float z2, float v);
// The integral of P(Y Z <= t) for t up to v.
float fai(float y1, float y2, float z1, float z2, float v);
float fai2(float y1, float y2, float z1, float z2, float v);
float fai3(float y1, float y2, float z1, float z2, float v);
float fai4(float y1, float y2, float z1, float z2, float v);
float fai5(float y1, float y2, float z1, float z2, float v);

#endif
