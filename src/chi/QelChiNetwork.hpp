// The chi profiles of a small network of channels and their segment fits.
//
// Channel 0 is the mainstem; every other channel is a tributary that ends at
// a node of an earlier channel, its receiver channel. Per node the network
// keeps the flow-network node index, row, column, elevation, flow distance,
// drainage area and chi, and, once a Monte Carlo fitting has run, the means,
// standard deviations and standard errors of the fitted segment gradient
// (M_chi), intercept, fitted elevation and Durbin-Watson statistic.
//
// Per-node vectors run from the source (index 0) to the downstream end. Every
// fit works on reversed copies whose position 0 is the downstream end; break
// positions and thinning positions count from that end.
//
// A network is traced through a QelFlowInfo from a source to an outlet (one
// channel, values read from rasters) or read from a channel file. It keeps no
// reference to what it was built from.
#ifndef QelChiNetwork_HPP
#define QelChiNetwork_HPP

#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "segments/QelMostLikelyPartitionsFinder.hpp"
#include "raster/QelRaster.hpp"

class QelChiNetwork : public QelGridded
{
  public:
    // ---- Construction ----

    QelChiNetwork() { create(); }
    // Reads a channel file (see create(std::string)).
    explicit QelChiNetwork(std::string channel_file_name) { create(channel_file_name); }
    QelChiNetwork(const QelFlowInfo& flow_info, int source_node, int outlet_node, const QelRaster& elevation,
                  const QelRaster& flow_distance, const QelRaster& drainage_area, const QelRaster& chi)
    {
      create(flow_info, source_node, outlet_node, elevation, flow_distance, drainage_area, chi);
    }

    void create() {}
    // Appends one channel traced from the source down the receivers to the
    // outlet, with the rasters' values at its nodes; chi from the chi raster.
    // The grid header is taken from the flow network. Reaching a base-level
    // node before the outlet prints two lines and ends the channel there.
    void create(const QelFlowInfo& flow_info, int source_node, int outlet_node, const QelRaster& elevation,
                const QelRaster& flow_distance, const QelRaster& drainage_area, const QelRaster& chi);
    // The same without a chi raster: chi is 0 until calculate_chi runs.
    void create(const QelFlowInfo& flow_info, int source_node, int outlet_node, const QelRaster& elevation,
                const QelRaster& flow_distance, const QelRaster& drainage_area);
    // Appends the channels of a channel file: six header values (rows,
    // columns, x minimum, y minimum, cell size, nodata), then per node the
    // channel number, receiver channel, node on the receiver channel, node
    // index, row, column, flow distance, elevation and drainage area.
    void create(std::string channel_file_name);

    // Leaves out of every channel the nodes whose chi is the nodata value (a
    // chi raster has none where the drainage area is not above its
    // threshold), so that no fit sees them. Call it before any fit. Returns
    // the nodes left out.
    std::vector<int> remove_nodes_without_chi();

    // ---- Chi, extension, length test and grids ----

    // Integrates chi upstream from each channel's downstream end, starting
    // from the receiver's chi at the junction (0 for channel 0).
    void calculate_chi(float A_0, float m_over_n);
    // Lengthens every tributary down to the outlet of channel 0 and makes
    // every channel its own receiver.
    void extend_tributaries_to_outlet();
    std::vector<std::vector<float>> get_m_means() const { return m_mean; }
    // 1 per channel that keeps at least 3 x minimum_segment_length points
    // after thin_data_skip(N), else 0.
    void is_channel_long_enough_test(int minimum_segment_length, int N);
    // One per-node quantity on the grid (2 chi, 3-5 m, 6-8 b, 9-11 DW, 12-14
    // fitted elevation; mean, deviation, error; anything else elevation).
    TNT::Array2D<float> data_to_array(int data_type);

    // ---- Reports and slope-area extraction ----

    void print_channel_details_to_screen(int channel);
    void print_channel_details_to_file(std::string file_name, float A_0, float m_over_n);
    void print_channel_details_to_file_full_fitted(std::string file_name);
    // Only the channels that pass is_channel_long_enough_test.
    void print_channel_details_to_file_full_fitted(std::string file_name, int target_nodes,
                                                   int minimum_segment_length);
    // Writes the name without its extension + "_for_Arc.csv".
    void print_channel_details_to_file_full_fitted_for_ArcMap(std::string file_name);
    void slope_area_extraction_vertical_intervals(float interval, float area_change_threshold, std::string file_name);
    void slope_area_extraction_horizontal_intervals(float interval, float area_change_threshold,
                                                    std::string file_name);
    // 1 at the nodes of every channel at the elevation of its best channel
    // head, nodata elsewhere.
    TNT::Array2D<float> calculate_channel_heads(int minimum_length);
    // The skip that thins a profile towards target_nodes points (channel 0,
    // the given data, or the given channel).
    int calculate_skip(int target_nodes);
    int calculate_skip(int target_nodes, std::vector<float>& data);
    int calculate_skip(int target_nodes, int channel);
    float calculate_optimal_chi_spacing(int target_nodes);

    // ---- Segment searches without breaks ----
    //
    // The one-channel fits thin the channel's reversed chi-elevation profile,
    // fit it, and hand back: per segment the intercepts, gradients, R^2 and
    // Durbin-Watson values; the thinned chi and elevations and their fitted
    // elevations; the kept positions in the reversed profile; the segment
    // lengths; the likelihood, number of segments, number of points, AIC and
    // AICc of the fit chosen by AICc.

    void find_most_likeley_segments(int channel, int minimum_segment_length, float sigma, int N,
                                    std::vector<float>& intercepts, std::vector<float>& gradients,
                                    std::vector<float>& R_squared, std::vector<float>& durbin_watson,
                                    std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation,
                                    std::vector<float>& fitted_elevation, std::vector<int>& kept_positions,
                                    std::vector<int>& segment_lengths, float& likelihood, int& n_segments,
                                    int& n_data_points, float& AIC, float& AICc);
    void find_most_likeley_segments_dchi(int channel, int minimum_segment_length, float sigma, float dchi,
                                         std::vector<float>& intercepts, std::vector<float>& gradients,
                                         std::vector<float>& R_squared, std::vector<float>& durbin_watson,
                                         std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation,
                                         std::vector<float>& fitted_elevation, std::vector<int>& kept_positions,
                                         std::vector<int>& segment_lengths, float& likelihood, int& n_segments,
                                         int& n_data_points, float& AIC, float& AICc);
    void find_most_likeley_segments_monte_carlo(int channel, int minimum_segment_length, float sigma, int mean_skip,
                                                int skip_range, std::vector<float>& intercepts,
                                                std::vector<float>& gradients, std::vector<float>& R_squared,
                                                std::vector<float>& durbin_watson, std::vector<float>& thinned_chi,
                                                std::vector<float>& thinned_elevation,
                                                std::vector<float>& fitted_elevation,
                                                std::vector<int>& kept_positions, std::vector<int>& segment_lengths,
                                                float& likelihood, int& n_segments, int& n_data_points, float& AIC,
                                                float& AICc);
    void find_most_likeley_segments_monte_carlo_dchi(int channel, int minimum_segment_length, float sigma,
                                                     float mean_dchi, float dchi_variation,
                                                     std::vector<float>& intercepts, std::vector<float>& gradients,
                                                     std::vector<float>& R_squared, std::vector<float>& durbin_watson,
                                                     std::vector<float>& thinned_chi,
                                                     std::vector<float>& thinned_elevation,
                                                     std::vector<float>& fitted_elevation,
                                                     std::vector<int>& kept_positions,
                                                     std::vector<int>& segment_lengths, float& likelihood,
                                                     int& n_segments, int& n_data_points, float& AIC, float& AICc);

    // Fits every channel on n_iterations random thinnings and replaces the
    // twelve per-node statistics and n_data_points.
    void monte_carlo_sample_river_network_for_best_fit(float A_0, float m_over_n, int n_iterations, int mean_skip,
                                                       int skip_range, int minimum_segment_length, float sigma);
    void monte_carlo_sample_river_network_for_best_fit_dchi(float A_0, float m_over_n, int n_iterations,
                                                            float dchi_variation_fraction, int minimum_segment_length,
                                                            float sigma, int target_nodes);
    // The m/n of the series whose fits of all channels are jointly best by
    // AICc; writes the report file. Chi stays integrated with that m/n.
    float search_for_best_fit_m_over_n(float A_0, int n_movern, float delta_movern, float start_movern,
                                       int minimum_segment_length, float sigma, int target_nodes,
                                       std::string report_file_name);
    float search_for_best_fit_m_over_n_dchi(float A_0, int n_movern, float delta_movern, float start_movern,
                                            int minimum_segment_length, float sigma, int target_nodes,
                                            std::string report_file_name);

    // ---- Monte Carlo splitting and fitting after breaks ----

    // Replaces break_nodes by the breaks of every channel.
    void split_all_channels(float A_0, float m_over_n, int n_iterations, int skip, int target_nodes,
                            int minimum_segment_length, float sigma);
    // Break positions (in the reversed profile, each the last position of a
    // piece, the last one N - 1) cutting the channel into pieces of at most
    // the target length derived from skip and target_nodes.
    void monte_carlo_split_channel(float A_0, float m_over_n, int n_iterations, int skip, int target_nodes,
                                   int minimum_segment_length, float sigma, int channel,
                                   std::vector<int>& break_nodes);
    void monte_carlo_split_channel_colinear(float A_0, float m_over_n, int n_iterations, int skip, int target_nodes,
                                            int minimum_segment_length, float sigma, std::vector<float> reverse_chi,
                                            std::vector<float> reverse_elevation, std::vector<int>& break_nodes);
    // Fits every piece between the stored breaks on n_iterations random
    // thinnings and replaces the twelve statistics and n_data_points.
    void monte_carlo_sample_river_network_for_best_fit_after_breaks(float A_0, float m_over_n, int n_iterations,
                                                                    int skip, int minimum_segment_length, float sigma);

    // ---- AICc after breaks and m/n searches with breaks ----
    //
    // The pieces between the breaks are fitted on their own and their
    // likelihoods, segment counts and point counts combined into one AICc;
    // 9999 marks a score that is not a valid candidate.

    float calculate_AICc_after_breaks(float A_0, float m_over_n, int skip, int minimum_segment_length, float sigma,
                                      int channel, std::vector<int> break_nodes, int& n_total_segments,
                                      int& n_total_nodes, float& total_MLE);
    std::vector<float> calculate_AICc_after_breaks_monte_carlo(float A_0, float m_over_n, int skip,
                                                               int minimum_segment_length, float sigma, int channel,
                                                               std::vector<int> break_nodes, int& n_total_segments,
                                                               int& n_total_nodes, float& total_MLE,
                                                               int n_iterations);
    float calculate_AICc_after_breaks_colinear(float A_0, float m_over_n, int skip, int minimum_segment_length,
                                               float sigma, std::vector<float> reverse_chi,
                                               std::vector<float> reverse_elevation, std::vector<int> break_nodes,
                                               int& n_total_segments, int& n_total_nodes, float& total_MLE);
    std::vector<float> calculate_AICc_after_breaks_colinear_monte_carlo(
        float A_0, float m_over_n, int skip, int minimum_segment_length, float sigma, std::vector<float> reverse_chi,
        std::vector<float> reverse_elevation, std::vector<int> break_nodes, int& n_total_segments,
        int& n_total_nodes, float& total_MLE, int n_iterations);

    float search_for_best_fit_m_over_n_individual_channels_with_breaks(
        float A_0, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
        int skip, int target_nodes, int n_iterations, std::vector<float>& m_over_n_values,
        std::vector<std::vector<float>>& AICc_values);
    float search_for_best_fit_m_over_n_individual_channels_with_breaks_monte_carlo(
        float A_0, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
        int skip, int target_nodes, int n_iterations, std::vector<float>& m_over_n_values,
        std::vector<std::vector<float>>& AICc_mean, std::vector<std::vector<float>>& AICc_st_dev);
    float search_for_best_fit_m_over_n_colinearity_test(float A_0, int n_movern, float delta_movern,
                                                        float start_movern, int minimum_segment_length, float sigma,
                                                        int target_nodes, int n_iterations,
                                                        std::vector<float>& m_over_n_values,
                                                        std::vector<float>& AICc_mean, std::vector<float>& AICc_st_dev);
    float search_for_best_fit_m_over_n_colinearity_test_with_breaks(
        float A_0, int n_movern, float delta_movern, float start_movern, int minimum_segment_length, float sigma,
        int skip, int target_nodes, int n_iterations, std::vector<float>& m_over_n_values,
        std::vector<float>& AICc_mean, std::vector<float>& AICc_st_dev, int use_monte_carlo);
    float search_for_best_fit_m_over_n_seperate_ms_and_tribs(float A_0, int n_movern, float delta_movern,
                                                             float start_movern, int minimum_segment_length,
                                                             float sigma, int target_nodes, std::string file_name);

    // ---- Members (read only) ----

    bool get_recalculate_chi() const { return recalculate_chi; }
    const std::vector<std::vector<int>>& get_node_indices() const { return node_indices; }
    const std::vector<std::vector<int>>& get_row_indices() const { return row_indices; }
    const std::vector<std::vector<int>>& get_col_indices() const { return col_indices; }
    const std::vector<std::vector<float>>& get_elevations() const { return elevations; }
    const std::vector<std::vector<float>>& get_flow_distances() const { return flow_distances; }
    const std::vector<std::vector<float>>& get_drainage_areas() const { return drainage_areas; }
    const std::vector<std::vector<float>>& get_chis() const { return chis; }
    const std::vector<int>& get_node_on_receiver_channel() const { return node_on_receiver_channel; }
    const std::vector<int>& get_receiver_channel() const { return receiver_channel; }
    float get_m_over_n() const { return m_over_n; }
    float get_A_0() const { return A_0; }
    const std::vector<int>& get_is_channel_long_enough() const { return is_channel_long_enough; }
    const std::vector<std::vector<float>>& get_m_mean() const { return m_mean; }
    const std::vector<std::vector<float>>& get_m_st_dev() const { return m_st_dev; }
    const std::vector<std::vector<float>>& get_m_std_err() const { return m_std_err; }
    const std::vector<std::vector<float>>& get_b_mean() const { return b_mean; }
    const std::vector<std::vector<float>>& get_b_st_dev() const { return b_st_dev; }
    const std::vector<std::vector<float>>& get_b_std_err() const { return b_std_err; }
    const std::vector<std::vector<float>>& get_fitted_elev_mean() const { return fitted_elev_mean; }
    const std::vector<std::vector<float>>& get_fitted_elev_st_dev() const { return fitted_elev_st_dev; }
    const std::vector<std::vector<float>>& get_fitted_elev_std_err() const { return fitted_elev_std_err; }
    const std::vector<std::vector<float>>& get_DW_mean() const { return DW_mean; }
    const std::vector<std::vector<float>>& get_DW_st_dev() const { return DW_st_dev; }
    const std::vector<std::vector<float>>& get_DW_std_err() const { return DW_std_err; }
    const std::vector<std::vector<int>>& get_n_data_points() const { return n_data_points; }
    const std::vector<std::vector<int>>& get_break_nodes() const { return break_nodes; }

  private:
    // Everything a one-channel (or one-piece) fit hands back, with the
    // logarithm of its likelihood, which stays finite where the float
    // likelihood underflows.
    struct SegmentFit
    {
        std::vector<float> intercepts, gradients, R_squared, durbin_watson;
        std::vector<float> thinned_chi, thinned_elevation, fitted_elevation;
        std::vector<int> kept_positions, segment_lengths;
        float likelihood = 0.0f;
        double log_likelihood = 0.0;
        int n_segments = 0;
        int n_data_points = 0;
        float AIC = 0.0f;
        float AICc = 0.0f;
    };
    // How a profile is thinned before a fit.
    struct Thinning
    {
        enum Kind
        {
            Skip,
            ChiSpacing,
            MonteCarloSkip,
            MonteCarloChiSpacing
        } kind = Skip;
        int skip = 0;
        int skip_range = 0;
        float dchi = 0.0f;
        float dchi_variation = 0.0f;

        static Thinning by_skip(int skip) { return {Skip, skip, 0, 0.0f, 0.0f}; }
        static Thinning by_chi_spacing(float dchi) { return {ChiSpacing, 0, 0, dchi, 0.0f}; }
        static Thinning by_monte_carlo_skip(int mean_skip, int skip_range)
        {
          return {MonteCarloSkip, mean_skip, skip_range, 0.0f, 0.0f};
        }
        static Thinning by_monte_carlo_chi_spacing(float mean_dchi, float dchi_variation)
        {
          return {MonteCarloChiSpacing, 0, 0, mean_dchi, dchi_variation};
        }
    };
    // Per position of a reversed profile, the samples of a Monte Carlo
    // fitting in the order they were drawn.
    class PositionSamples;
    // The sums of the pieces of a profile cut at breaks (or of the channels
    // of a network), combined into one AICc.
    struct PieceTotals;

    // Recalculates chi for these values when the network is asked to, and
    // keeps them as the network's A_0 and m/n.
    void use_concavity(float A_0_value, float m_over_n_value);
    // The fitted node table; with long_enough_only, only the channels that
    // pass the length test at the skip for target_nodes.
    void write_fitted_node_table(const std::string& file_name, bool long_enough_only, int target_nodes,
                                 int minimum_segment_length);
    void trace_channel(const QelFlowInfo& flow_info, int source_node, int outlet_node, const QelRaster& elevation,
                       const QelRaster& flow_distance, const QelRaster& drainage_area, const QelRaster* chi);
    void check_channel(int channel) const;
    void reversed_profile(int channel, std::vector<float>& reverse_chi, std::vector<float>& reverse_elevation) const;
    SegmentFit fit_profile(const std::vector<float>& x, const std::vector<float>& y, int minimum_segment_length,
                           float sigma, const Thinning& thinning) const;
    SegmentFit fit_channel(int channel, int minimum_segment_length, float sigma, const Thinning& thinning) const;
    static void unpack_fit(const SegmentFit& fit, std::vector<float>& intercepts, std::vector<float>& gradients,
                           std::vector<float>& R_squared, std::vector<float>& durbin_watson,
                           std::vector<float>& thinned_chi, std::vector<float>& thinned_elevation,
                           std::vector<float>& fitted_elevation, std::vector<int>* kept_positions,
                           std::vector<int>& segment_lengths, float& likelihood, int& n_segments,
                           int& n_data_points, float& AIC, float& AICc);
    static void add_fit_samples(PositionSamples& samples, const SegmentFit& fit, int first_position);
    // Fits every whole channel n_iterations times and replaces the statistics.
    void sample_network(const Thinning& thinning, int n_iterations, int minimum_segment_length, float sigma);
    // The two concavity searches without breaks (by skip, or by chi spacing).
    float search_concavity(bool by_chi_spacing, float A_0_value, int n_movern, float delta_movern, float start_movern,
                           int minimum_segment_length, float sigma, int target_nodes,
                           const std::string& report_file_name);
    // The twelve statistics and the counts of every channel from its samples.
    void replace_statistics(std::vector<PositionSamples>& samples_per_channel);
    void split_reversed_profile(const std::vector<float>& reverse_chi, const std::vector<float>& reverse_elevation,
                                float thinning_ratio, int n_iterations, int skip, int target_nodes,
                                int minimum_segment_length, float sigma, std::vector<int>& breaks) const;
    std::vector<int> split_piece(const std::vector<float>& reverse_chi, const std::vector<float>& reverse_elevation,
                                 int start, int end, float thinning_ratio, int N, int n_iterations, int target_nodes,
                                 int minimum_segment_length, float sigma) const;
    PieceTotals fit_pieces(const std::vector<float>& reverse_chi, const std::vector<float>& reverse_elevation,
                           const std::vector<int>& breaks, int minimum_segment_length, float sigma,
                           const Thinning& thinning) const;
    // AICc of the broken profile for each of `n_iterations` Monte Carlo
    // thinnings around `skip`, printing `banner` and every 50th iteration;
    // the totals are those of the last iteration.
    std::vector<float> monte_carlo_AICc(const std::vector<float>& reverse_chi,
                                        const std::vector<float>& reverse_elevation, const std::vector<int>& breaks,
                                        int skip, int minimum_segment_length, float sigma, int n_iterations,
                                        const char* banner, int& n_total_segments, int& n_total_nodes,
                                        float& total_MLE) const;
    void pooled_profile(std::vector<float>& reverse_chi, std::vector<float>& reverse_elevation) const;
    void write_search_report(const std::string& file_name, const std::vector<float>& m_over_n_values,
                             const std::vector<float>& channel_m_over_n, const std::vector<float>* mainstem_scores,
                             const std::vector<float>& cumulative_scores, const std::vector<SegmentFit>& cumulative_fits,
                             const std::vector<SegmentFit>& individual_fits, const std::vector<bool>& has_individual_fit,
                             float best_m_over_n) const;
    void write_node_line(std::ostream& out, int channel, int node, bool fitted) const;
    // Whether the Monte Carlo statistics hold one value per node of every
    // channel (not the case before a fitting, or after channels changed).
    bool statistics_fit_channels() const;
    // A value for a table: the nodata value in place of NaN or infinity.
    double table_value(double value) const;

    bool recalculate_chi = false;
    std::vector<std::vector<int>> node_indices;
    std::vector<std::vector<int>> row_indices;
    std::vector<std::vector<int>> col_indices;
    std::vector<std::vector<float>> elevations;
    std::vector<std::vector<float>> flow_distances;
    std::vector<std::vector<float>> drainage_areas;
    std::vector<std::vector<float>> chis;
    std::vector<int> node_on_receiver_channel;
    std::vector<int> receiver_channel;
    float m_over_n = 0.0f;
    float A_0 = 0.0f;
    std::vector<int> is_channel_long_enough;
    std::vector<std::vector<float>> m_mean;
    std::vector<std::vector<float>> m_st_dev;
    std::vector<std::vector<float>> m_std_err;
    std::vector<std::vector<float>> b_mean;
    std::vector<std::vector<float>> b_st_dev;
    std::vector<std::vector<float>> b_std_err;
    std::vector<std::vector<float>> fitted_elev_mean;
    std::vector<std::vector<float>> fitted_elev_st_dev;
    std::vector<std::vector<float>> fitted_elev_std_err;
    std::vector<std::vector<float>> DW_mean;
    std::vector<std::vector<float>> DW_st_dev;
    std::vector<std::vector<float>> DW_std_err;
    std::vector<std::vector<int>> n_data_points;
    std::vector<std::vector<int>> break_nodes;
};

#endif
