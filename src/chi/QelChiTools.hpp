// The store of one chi analysis of a channel network.
//
// A QelChiTools is built from the flow routing of a filled DEM, of which it
// copies only the grid header and the georeferencing; every operation that
// needs flow routing takes the QelFlowInfo as an argument. The automators
// fill it channel by channel: per node chi, elevation, flow distance,
// drainage area and, where segments are fitted, the channel steepness m_chi,
// the intercept b_chi and the segmented elevation, with the keys that tie
// every node to its channel (source key) and to its basin (baselevel key).
// The analyses read these maps, add their results to further maps and write
// tables and rasters from them.
//
// Keys and ownership:
// - a channel's source key is its position in the list supplied to the
//   automator, from 0; every channel gets one, also one that owns no node;
// - baselevel keys are numbered from 0 in the order in which a baselevel
//   node first occurs in the list; the channels of one basin share it;
// - the first channel supplied that passes through a node owns it, so each
//   node occurs once in NodeSequence, which lists the channels in supply
//   order, each from its source downstream, and orders the rows of every
//   per-node table.
//
// All per-node maps are QelNodeMap (node -> value, ascending iteration; a
// read of a missing node through operator[] adds it with 0). The maps that
// hold exactly the nodes of NodeSequence share its key set and find a node
// by its rank in it. The hot loops of the store gather the values of
// NodeSequence into vectors by position (values_at) rather than looking
// nodes up one by one.
//
// Topic files: QelChiTools.cpp (construction, lookups, coordinates,
// getters), QelChiToolsAutomators.cpp, QelChiToolsSegments.cpp,
// QelChiToolsTables.cpp, QelChiToolsBasins.cpp, QelChiToolsSlopeArea.cpp.
#ifndef QelChiTools_HPP
#define QelChiTools_HPP

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chi/QelNodeMap.hpp"
#include "flow/QelFlowInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

class QelChiTools : public QelGridded
{
  public:
    // ---- Construction ----

    QelChiTools() { create(); }
    explicit QelChiTools(const QelFlowInfo& flow) { create(flow); }

    void create() {}
    // Each copies the grid header and the georeferencing strings of its
    // argument; nothing else changes.
    void create(const QelFlowInfo& flow);
    void create(const QelIndexRaster& raster);
    void create(const QelRaster& raster);
    void create(const QelJunctionNetwork& network);

    // Empties MChiMap, BChiMap, ElevationMap, ChiMap, FlowDistanceMap,
    // DrainageAreaMap and NodeSequence; the keys and all else stay.
    void reset_data_maps();

    // ---- Channel and key lookups ----

    // Entries of SourceNodeKeyMap.
    int get_number_of_channels() const { return static_cast<int>(SourceNodeKeyMap.size()); }
    std::vector<int> get_vectors_of_node() const { return NodeSequence; }
    // The source node holding the key; a key no source holds is fatal.
    int get_source_from_source_key(int source_key) const;
    // The position in NodeSequence at which the channel's nodes begin.
    int get_starting_node_of_source(int source_key) const;
    // The node into which the channel drains: the first node below it that
    // another channel owns, or where the walk reaches a base level.
    int get_ending_node_of_source(const QelFlowInfo& flow, int source_key) const;
    // Baselevel key -> baselevel node.
    std::map<int, int> get_outlet_node_from_basin_key_map() const;
    // NoDataValue for a node without a baselevel key.
    int get_basin_key_from_outlet_node(int node) const;
    // Runs of channels with equal baselevel key in supply order: the number
    // of channels of each run and the position of its first channel.
    void baselevel_and_source_splitter(std::vector<int>& n_sources_per_basin, std::vector<int>& start_index);
    void print_basin_and_source_indexing_to_screen();
    // The runs of `nodes` from an occurrence of first_node to the next
    // last_node, both included.
    std::vector<int> get_vecnode_river_from_extent(int first_node, int last_node, std::vector<int> nodes) const;

    // ---- Coordinates ----

    // Cell centre: the product and the corner in single precision, the half
    // cell in double.
    using QelGridHeader::get_x_and_y_locations;
    // Zone NoDataValue and southern without a usable UTM map info.
    using QelGridHeader::get_UTM_information;
    // WGS 84 latitude and longitude of the cell centre; NoDataValue for both
    // without a UTM zone.
    using QelGridHeader::get_lat_and_long_locations;
    void get_lat_and_long_locations_from_coordinate(float easting, float northing, double& latitude,
                                                    double& longitude, QelCoordinateConverterLLandUTM converter) const;

    // ---- Getters of the data maps ----

    // "flow_distance", "elevation", "chi", "DA", "m_chi" and "SK" (source keys as floats).
    std::map<std::string, QelNodeMap<float>> get_data_maps() const;
    // One element per entry of NodeSequence: "nodeID", "row", "col",
    // "source_key", "basin_key". Missing map entries read (and are added) as 0.
    std::map<std::string, std::vector<int>> get_integer_vecdata_for_m_chi(const QelFlowInfo& flow);
    // "m_chi", "b_chi", "x", "y", "elevation", "drainage_area",
    // "flow_distance", "chi", "segmented_elevation".
    std::map<std::string, std::vector<float>> get_float_vecdata_for_m_chi(const QelFlowInfo& flow);

    // ---- Chi-map automators ----
    //
    // Channel i runs from sources[i] down the receivers to outlets[i]
    // (included) in the basin of baselevels[i]; the rasters are elevation,
    // flow distance, drainage area and chi on the flow routing's grid.

    // Keys, node order, chi, elevation, flow distance and drainage area.
    void chi_map_automator_chi_only(const QelFlowInfo& flow, std::vector<int> sources, std::vector<int> outlets,
                                    std::vector<int> baselevels, const QelRaster& elevation, const QelRaster& flow_distance,
                                    const QelRaster& drainage_area, const QelRaster& chi);
    // The same, with m_chi and b_chi from Monte Carlo segment fitting of each
    // channel's chi-elevation profile and the segmented elevation.
    void chi_map_automator(const QelFlowInfo& flow, std::vector<int> sources, std::vector<int> outlets,
                           std::vector<int> baselevels, const QelRaster& elevation, const QelRaster& flow_distance,
                           const QelRaster& drainage_area, const QelRaster& chi, int target_nodes, int n_iterations, int skip,
                           int minimum_segment_length, float sigma);
    // m_chi and b_chi by a moving-window regression of `regression_nodes`
    // (made odd) nodes centred on each node; no keys are set. A window of
    // fewer than 3 nodes gives NoDataValue for m_chi and b_chi.
    void chi_map_automator_rudimentary(const QelFlowInfo& flow, std::vector<int> sources, std::vector<int> outlets,
                                       std::vector<int> baselevels, const QelRaster& elevation, const QelRaster& flow_distance,
                                       const QelRaster& drainage_area, const QelRaster& chi, int regression_nodes);
    // Keys and node order only; a node shared by several channels occurs
    // once per channel. The trailing numbers are not used.
    void chi_map_pre_automator(const QelFlowInfo& flow, std::vector<int> sources, std::vector<int> outlets,
                               std::vector<int> baselevels, const QelRaster& elevation, const QelRaster& flow_distance,
                               const QelRaster& drainage_area, const QelRaster& chi, int target_nodes, int n_iterations,
                               int skip, int minimum_segment_length, float sigma);

    // Chi of every stored node for another concavity, integrated from the
    // base-level nodes; or read from a chi raster.
    void update_chi_data_map(const QelFlowInfo& flow, float A_0, float m_over_n);
    void update_chi_data_map(const QelFlowInfo& flow, const QelRaster& chi);
    // Chi of one basin's outlet and its upslope nodes with at least
    // `minimum_pixels` contributing pixels, from drainage area or discharge.
    void update_chi_data_map_for_single_basin(const QelFlowInfo& flow, float A_0, float m_over_n, int minimum_pixels,
                                              int basin_key, std::map<int, int> outlet_of_basin_key);
    void update_chi_data_map_for_single_basin(const QelFlowInfo& flow, float A_0, float m_over_n, int minimum_pixels,
                                              int basin_key, std::map<int, int> outlet_of_basin_key,
                                              const QelRaster& discharge);

    // ---- Segment numbering ----

    // How the longest segment is measured: metres of flow distance from the
    // segment's first node, or nodes of NodeSequence from it.
    enum class SegmentLengthMeasure
    {
      FlowDistance,
      Nodes
    };

    // Numbers the nodes of NodeSequence by segment: a new segment where
    // m_chi changes or the segment has reached maximum_segment_length from
    // its first node.
    void segment_counter(const QelFlowInfo& flow, float maximum_segment_length,
                         SegmentLengthMeasure measure = SegmentLengthMeasure::FlowDistance);
    // The same, and a raster of the numbers (-9999 off the channels).
    QelIndexRaster segment_mapping(const QelFlowInfo& flow, float maximum_segment_length,
                                   SegmentLengthMeasure measure = SegmentLengthMeasure::FlowDistance);
    // Withdrawn: always ends the run.
    [[noreturn]] void segment_counter_knickpoint(const QelFlowInfo& flow, float threshold, float threshold_length);

    // ---- Knickpoints, knickzones and their denoising ----
    //
    // Topic files: QelChiToolsKnickpoints.cpp (detection on denoised channel
    // steepness), QelChiToolsKnickpointTables.cpp (its four tables),
    // QelChiToolsSteppedKnickpoints.cpp (stepped knickpoints, receiving
    // channels, knickpoint columns), QelChiToolsKnickzones.cpp (changes of
    // m_chi and knickzones), QelChiToolsDenoisingSweep.cpp (segmented
    // elevation over a series of lambda) and QelChiToolsKnickpointOverview.cpp
    // (overview rasters and the river prefilter).
    //
    // A channel list is the run of NodeSequence that one source key owns,
    // from the source downstream. A raw knickpoint is a node where the
    // denoised m_chi differs from that of the node above it; neighbouring
    // raw knickpoints of one sign form a composite knickpoint, keyed by its
    // most upstream member. Every Delta k_sn is upstream minus downstream.

    // Values of the denoising sweep: lambda -> node -> value, both ascending.
    using LambdaNodeMap = std::map<double, QelNodeMap<double>>;
    // One contiguous part (A, N) of a knickzone, from its downstream node A
    // up to N: the plain and the chi-weighted sums of Delta k_sn, of the
    // ratio and of the change of angle over its change nodes, and the number
    // of the knickzone it belongs to.
    struct KnickzoneSums
    {
        float ksn = 0, rksn = 0, rad = 0;
        float weighted_ksn = 0, weighted_rksn = 0, weighted_rad = 0;
        int knickzone = 0;
    };

    // The whole chain: channel lists, segmented-elevation drops, denoising,
    // channel extents, raw knickpoints, composite knickpoints, stepped
    // knickpoints and outlier marks; then directory + prefix + "_ksnkp_raw.csv",
    // "_ksnkp_SK.csv", "_ksnkp_mchi.csv" and "_ksnkp.csv". The int after
    // lambda is accepted and not used.
    void ksn_knickpoint_automator(const QelFlowInfo& flow, std::string directory, std::string prefix,
                                  float MZS_threshold, float lambda_TVD, int stepped_combining_window,
                                  int window_stepped_kp_detection, float std_dev_coeff_stepped_kp,
                                  int kp_node_combining);
    // The same chain without the tables.
    void ksn_knickpoint_automator_no_file(const QelFlowInfo& flow, float MZS_threshold, float lambda_TVD,
                                          int stepped_combining_window, int window_stepped_kp_detection,
                                          float std_dev_coeff_stepped_kp, int kp_node_combining);
    // SourceNodesMap (source key -> channel list) and SourceExtensionNodesMap
    // (the n nodes below each list's last node, following receivers). An
    // empty store ends the run.
    void set_map_of_source_and_node(const QelFlowInfo& flow, int n_extension_nodes);
    // SegDiffMap: segmented elevation of the node above minus the node's own
    // (0 at the head of a list).
    void derive_the_segmented_elevation();
    // TVDKsnMap of every channel list of at least 21 nodes.
    void TVD_on_my_ksn(float lambda);
    // Denoises the m_chi of the list's nodes with chi > 0 into TVDKsnMap, node
    // by node; a node with chi <= 0 has no denoised value and gets
    // NoDataValue. Returns an empty vector.
    std::vector<float> TVD_this_vec(std::vector<int> nodes, float lambda);
    // SourceLengthMap and SourceChiLengthMap: flow-distance and chi span of
    // every channel list.
    void compute_basic_matrics_per_source_keys(const QelFlowInfo& flow);
    // Raw knickpoints of every channel list of at least 6 nodes.
    void ksn_knickpoint_detection_new(const QelFlowInfo& flow);
    void ksn_knickpoint_raw_river(int source_key, std::vector<int> nodes);
    // Composite knickpoints of every channel; raw knickpoints at most `window`
    // nodes apart with jumps of one sign share a group.
    void ksn_knickpoints_combining(const QelFlowInfo& flow, int window);
    std::vector<std::vector<int>> group_local_kp(std::vector<int> knickpoints, std::vector<int> channel,
                                                 const QelFlowInfo& flow, int window);
    // The node of the channel nearest the jump-weighted mean chi of the group.
    int get_ksn_centroid_coordinates(const QelFlowInfo& flow, std::vector<int> group, std::vector<int> channel,
                                     float summed_jump);
    // Windowed mean and deviation of SegDiffMap over `window` nodes; a node
    // whose drop reaches `multiplier` deviations is a stepped knickpoint.
    void stepped_knickpoints_detection_v2(const QelFlowInfo& flow, int window, float multiplier);
    // "mean" and "std_dev", one value per node of the list. The windows run
    // over the drops of the nodes with chi > 0 and never beyond them; an
    // empty window gives NaN.
    std::map<std::string, std::vector<float>> get_windowed_stats_for_knickpoints(std::vector<int> nodes,
                                                                                 int half_window);
    // OutlierMZSMap (per channel, on dksn/dchi) and FinalKnickpointOutlierMap
    // (over all composite knickpoints), by the modified z-score.
    void ksn_knickpoint_outlier_automator(const QelFlowInfo& flow, float MZS_threshold);
    float get_dksn_from_composite_kp(std::vector<int> nodes);
    float get_dseg_drop_from_composite_kp(std::vector<int> nodes);
    float get_kp_sharpness_length(std::vector<int> nodes, const QelFlowInfo& flow);
    // LumpedKsnMap: windowed means of m_chi along every channel list.
    void lump_my_ksn(int half_window);
    void lump_this_vec(std::vector<int> nodes, int half_window);
    // Kernel density of the raw knickpoints' dksn/dchi, per channel.
    void KDE_vec_node_mchi(std::vector<int> nodes, int source_key);
    void ksn_kp_KDE();
    // Denoises the list and stores the denoised m_chi of one part of it
    // ("begin", "middle" or the end part).
    void TVD_this_vec_v2(std::vector<int> nodes, float lambda, int count, std::string part);
    // Replaces every one-sample spike (a value whose two neighbours agree)
    // by its neighbours' value.
    std::vector<double> correct_TVD_vec(std::vector<double> values);

    // Raw-knickpoint table (one row per raw knickpoint), channel table (one
    // row per channel list), node table (one row per node of NodeSequence)
    // and final table (composite, then unreported stepped knickpoints).
    void print_raw_ksn_knickpoint(const QelFlowInfo& flow, std::string file);
    void print_bandwidth_ksn_knickpoint(std::string file);
    void print_mchisegmented_knickpoint_version(const QelFlowInfo& flow, std::string file);
    void print_final_ksn_knickpoint(const QelFlowInfo& flow, std::string file);

    // Stepped candidates of one channel: nodes whose denoised m_chi differs
    // from the node above's.
    void raw_stepped_knickpoint_detection(int source_key, std::vector<int> nodes);
    // Composite stepped knickpoints, grouped as the ksn ones (no IDs).
    void stepped_knickpoints_combining(const QelFlowInfo& flow, int window);
    // Groups of knickpoints that follow each other along the channel.
    std::vector<std::vector<int>> old_group_local_kp(std::vector<int> knickpoints, std::vector<int> channel,
                                                     const QelFlowInfo& flow);
    // ReceivingSourceKeyMap and ReceivingMChiMap: per source key the channel
    // below its ending node and the m_chi there.
    void get_previous_mchi_for_all_sources(const QelFlowInfo& flow);
    // The final knickpoints as columns, composite rows first, then the
    // unreported stepped knickpoints: "nodeID", "row", "col", "source_key",
    // "basin_key", "sign" and "delta_ksn", "x", "y", "elevation",
    // "flow_distance", "drainage_area", "chi", "delta_zseg".
    std::map<std::string, std::vector<int>> get_integer_vecdata_for_knickpoint_analysis(const QelFlowInfo& flow);
    std::map<std::string, std::vector<float>> get_float_vecdata_for_knickpoint_analysis(const QelFlowInfo& flow);

    // Change nodes of m_chi along every channel (negative m_chi counts as
    // 0), their knickzones and every contiguous combination within them.
    void ksn_knickpoint_detection(const QelFlowInfo& flow);
    // Plain and chi-weighted sums over every combination of each knickzone,
    // keyed (downstream node, upstream node) -> the knickzone's nodes.
    void knickzone_weighting_completion(std::map<std::pair<int, int>, std::vector<int>> knickzones);
    void print_knickzone_to_csv(const QelFlowInfo& flow, std::string file);
    void print_knickpoint_to_csv(const QelFlowInfo& flow, std::string file);

    // SegmentedElevationMap = m_chi chi + b_chi of every node.
    void calculate_segmented_elevation(const QelFlowInfo& flow);
    // Segmented elevation, elevation and elevation drops of every channel of
    // more than 20 nodes denoised at 31 values of lambda, with the profile
    // rebuilt from the denoised drops.
    void TVD_on_segelev(const QelFlowInfo& flow);
    void print_mchisegmented_knickpoint_version_test_on_segmented_elevation(const QelFlowInfo& flow, std::string file);

    // prefix + "_denoised_dem", "_chi_glob", "_Cchi_TVD" and "_Mchi_TVD"
    // ("bil"): along every flow path of the grid, the relief rebuilt from
    // denoised drops, chi, the denoised chi-elevation gradient and its change
    // per unit chi. Drainage areas in m^2.
    void generate_knickpoint_overview(const QelFlowInfo& flow, const QelRaster& elevation, const QelRaster& drainage_area,
                                      float m_over_n, float A_0, std::string prefix);
    // The elevation raster with every channel node replaced by the profile
    // rebuilt from its channel's denoised drops.
    QelRaster prefilter_river_topography(const QelRaster& elevation, const QelFlowInfo& flow, double lambda);

    // Results of the knickpoint operations (read only).
    const QelNodeMap<std::vector<int>>& get_SourceNodesMap() const { return SourceNodesMap; }
    const QelNodeMap<std::vector<int>>& get_SourceExtensionNodesMap() const { return SourceExtensionNodesMap; }
    const QelNodeMap<std::vector<int>>& get_RawKnickpointNodesMap() const { return RawKnickpointNodesMap; }
    const QelNodeMap<float>& get_RawKsnKnickpointMap() const { return RawKsnKnickpointMap; }
    const QelNodeMap<float>& get_DksnDchiMap() const { return DksnDchiMap; }
    const QelNodeMap<double>& get_CxMap() const { return CxMap; }
    const QelNodeMap<float>& get_TVDKsnMap() const { return TVDKsnMap; }
    const QelNodeMap<float>& get_LumpedKsnMap() const { return LumpedKsnMap; }
    const QelNodeMap<float>& get_KDEMap() const { return KDEMap; }
    const QelNodeMap<float>& get_KDEBandwidthMap() const { return KDEBandwidthMap; }
    const QelNodeMap<float>& get_SourceLengthMap() const { return SourceLengthMap; }
    const QelNodeMap<float>& get_SourceChiLengthMap() const { return SourceChiLengthMap; }
    const QelNodeMap<int>& get_OutlierMZSMap() const { return OutlierMZSMap; }
    const QelNodeMap<float>& get_FinalKsnKnickpointMap() const { return FinalKsnKnickpointMap; }
    const QelNodeMap<float>& get_KnickpointSharpnessMap() const { return KnickpointSharpnessMap; }
    const QelNodeMap<std::pair<int, int>>& get_KnickpointExtentMap() const { return KnickpointExtentMap; }
    const QelNodeMap<int>& get_KnickpointCentroidNodeMap() const { return KnickpointCentroidNodeMap; }
    const QelNodeMap<int>& get_KnickpointIdMap() const { return KnickpointIdMap; }
    const QelNodeMap<int>& get_FinalKnickpointOutlierMap() const { return FinalKnickpointOutlierMap; }
    const QelNodeMap<float>& get_FinalSegelevKnickpointMap() const { return FinalSegelevKnickpointMap; }
    const QelNodeMap<float>& get_SegDiffMap() const { return SegDiffMap; }
    const QelNodeMap<float>& get_MeanSegDiffMap() const { return MeanSegDiffMap; }
    const QelNodeMap<float>& get_StdSegDiffMap() const { return StdSegDiffMap; }
    const QelNodeMap<std::vector<int>>& get_RawSteppedKnickpointNodesMap() const
    {
      return RawSteppedKnickpointNodesMap;
    }
    const QelNodeMap<float>& get_SegelevDropMap() const { return SegelevDropMap; }
    const QelNodeMap<float>& get_SteppedKnickpointSharpnessMap() const { return SteppedKnickpointSharpnessMap; }
    const QelNodeMap<int>& get_SteppedKnickpointCentroidNodeMap() const { return SteppedKnickpointCentroidNodeMap; }
    const QelNodeMap<int>& get_ReceivingSourceKeyMap() const { return ReceivingSourceKeyMap; }
    const QelNodeMap<float>& get_ReceivingMChiMap() const { return ReceivingMChiMap; }
    const QelNodeMap<float>& get_KnickKsnMap() const { return KnickKsnMap; }
    const QelNodeMap<float>& get_KnickRksnMap() const { return KnickRksnMap; }
    const QelNodeMap<int>& get_KnickSignMap() const { return KnickSignMap; }
    const QelNodeMap<float>& get_KnickRadMap() const { return KnickRadMap; }
    const QelNodeMap<float>& get_KnickCumulKsnMap() const { return KnickCumulKsnMap; }
    const std::map<std::pair<int, int>, KnickzoneSums>& get_KnickzoneMap() const { return KnickzoneMap; }
    const LambdaNodeMap& get_TVDRetrendMap() const { return TVDRetrendMap; }
    const LambdaNodeMap& get_MChiFromRetrendMap() const { return MChiFromRetrendMap; }
    const LambdaNodeMap& get_CChiFromRetrendMap() const { return CChiFromRetrendMap; }

    // ---- Chi data tables ----
    //
    // One header line, "," between fields, integers in decimal, latitude and
    // longitude of the cell centre (WGS 84) with 9 significant digits and the
    // values after them with 5; NaN or infinity is written as NoDataValue.

    // "latitude,longitude,chi,elevation,flow_distance,drainage_area,source_key,basin_key"
    void print_chi_data_map_to_csv(const QelFlowInfo& flow, std::string file);
    // With the node index "NI" after the longitude.
    void print_chi_data_map_to_csv_with_ni(const QelFlowInfo& flow, std::string file);
    // Only the nodes of one basin.
    void print_chi_data_map_to_csv_for_single_basin(const QelFlowInfo& flow, std::string file, int basin_key);
    // With the receiver, stream order, receiver junction and upstream junction.
    void print_chi_data_map_to_csv_with_junction_information(const QelFlowInfo& flow, const QelJunctionNetwork& network,
                                                             std::string file);
    // "node,row,col,latitude,longitude,chi,elevation,flow_distance,drainage_area,m_chi,b_chi,source_key,basin_key"
    // then ",segmented_elevation" and ",segment_number" when those maps hold every node.
    void print_data_maps_to_file_full(const QelFlowInfo& flow, std::string file);
    // The columns of that table that a join of hilltops to channels reads,
    // each number as the table's text gives it (the coordinates with 9
    // significant digits, the values with 5, a value that is no number as
    // NoDataValue): what a reader of the file would get, without the file.
    struct SegmentedRow
    {
        int node = 0, source_key = 0, basin_key = 0;
        double latitude = 0, longitude = 0;
        float chi = 0, elevation = 0, flow_distance = 0, drainage_area = 0, m_chi = 0, b_chi = 0;
    };
    // Hands every row of print_data_maps_to_file_full, in its order, to `visit`.
    void visit_segmented_rows(const QelFlowInfo& flow, const std::function<void(const SegmentedRow&)>& visit);
    // "latitude,longitude,m_chi,b_chi", m_chi and b_chi with 6 digits.
    void print_data_maps_to_file_basic(const QelFlowInfo& flow, std::string file);
    void print_data_maps_to_file_full_knickpoints(const QelFlowInfo& flow, std::string file);
    // Rows by ascending source node: "latitude,longitude,source_node,source_key".
    void print_source_keys(const QelFlowInfo& flow, std::string file);
    // "latitude,longitude,baselevel_node,baselevel_junction,baselevel_key".
    void print_baselevel_keys(const QelFlowInfo& flow, const QelJunctionNetwork& network, std::string file);
    // Every cell of a chi raster that holds data: "latitude,longitude,chi"
    // (then ",basin_junction" from the basin raster).
    void chi_map_to_csv(const QelFlowInfo& flow, std::string file, float A_0, float m_over_n, float area_threshold);
    void chi_map_to_csv(const QelFlowInfo& flow, std::string file, const QelRaster& chi);
    void chi_map_to_csv(const QelFlowInfo& flow, std::string file, const QelRaster& chi, const QelIndexRaster& basins);
    // "Y,X,latitude,longitude,elevation,flow_distance,drainage_area,segmented_gradient,source_key,basin_key".
    void print_segmented_gradient_to_csv(const QelFlowInfo& flow, std::string file);
    // "source_key,receiving_source_key,m_chi,chi": per source key the channel
    // it drains into, the m_chi recorded at the receiving node and the chi of
    // the channel's last own node.
    void print_intersources_mchi_map(std::string file);

    // ---- Basin rasters and lithology ----

    // prefix + "_AllBasins" ("bil") and prefix + "_AllBasinsInfo.csv".
    void print_basins(const QelFlowInfo& flow, const QelJunctionNetwork& network, std::vector<int> junctions,
                      std::string prefix);
    // Each basin cell holds the junction of the smallest listed basin holding it.
    QelIndexRaster get_basin_raster(const QelFlowInfo& flow, const QelJunctionNetwork& network, std::vector<int> junctions);
    // Basin key (as in "_AllBasinsInfo.csv": the list position where the store
    // has no keys) -> lithology value -> count; a basin without a key is skipped
    // with a warning.
    std::map<int, std::map<int, int>> get_basin_lithocount(const QelFlowInfo& flow, const QelJunctionNetwork& network,
                                                           const QelIndexRaster& litho, std::vector<int> junctions);
    void simple_litho_basin_to_csv(const QelFlowInfo& flow, std::string file, std::map<int, std::map<int, int>> counts);
    void extended_litho_basin_to_csv(const QelFlowInfo& flow, std::string file,
                                     std::map<int, std::map<int, int>> counts);

    // ---- Slope-area analysis ----

    // Gradients over a fixed vertical drop along every channel, each given to
    // the node where the channel has fallen by half the drop; both vectors
    // are replaced.
    void get_slope_area_data(const QelFlowInfo& flow, float vertical_interval, std::vector<int>& midpoint_nodes,
                             std::vector<float>& slopes);
    void print_slope_area_data_to_csv(const QelFlowInfo& flow, std::vector<int>& midpoint_nodes,
                                      std::vector<float>& slopes, std::string file);
    // Per channel, log S binned by log A.
    void bin_slope_area_data(const QelFlowInfo& flow, std::vector<int>& midpoint_nodes, std::vector<float>& slopes,
                             float log_A_bin_width, std::string file);
    // Per basin, statistics of the log S - log A regression slope over
    // N_iterations resamplings that keep each point with probability `retain`.
    void bootstrap_slope_area_data(const QelFlowInfo& flow, std::vector<int>& midpoint_nodes, std::vector<float>& slopes,
                                   int N_iterations, float retain, std::string file);
    // Per basin, the binned main stem cut into straight log S - log A segments.
    void segment_binned_slope_area_data(const QelFlowInfo& flow, std::vector<int>& midpoint_nodes,
                                        std::vector<float>& slopes, float log_A_bin_width,
                                        int minimum_segment_length, std::string file);

    // ---- Concavity (m/n): profile collinearity ----
    //
    // Topic files of the concavity operations: QelChiToolsCollinearity.cpp,
    // QelChiToolsConcavitySweeps.cpp, QelChiToolsProfiles.cpp,
    // QelChiToolsDisorder.cpp and QelChiToolsMCMC.cpp.
    //
    // A channel's profile is the chi and elevation of the nodes it owns, from
    // its source downstream (the source node first, owned or not). A
    // tributary is projected onto a reference channel in chi; its residuals
    // (tributary elevation minus the interpolated reference elevation) give
    // the likelihood prod exp(-r^2 / (2 sigma^2)), summed as logarithms in
    // double precision so that long profiles do not underflow, and the mean
    // absolute residual (RMSE). A reference node whose chi equals the
    // tributary's brackets it, so ties lose no residual. A pair of channels
    // without residuals (no overlap in chi, a one-node channel) has no score:
    // its MLE and RMSE are NoDataValue and it is left out of the basin's
    // likelihood. A basin's channels have consecutive source keys from its
    // trunk (the lowest); pairs run (0,1), (0,2), ..., (1,2), ... with the
    // lower index as reference, or only the trunk pairs.

    // The two lists are replaced by the channel's profile; a key that no
    // source holds is fatal.
    void get_chi_elevation_data_of_channel(const QelFlowInfo& flow, int source_key, std::vector<float>& chi,
                                           std::vector<float>& elevation);
    // Residuals of every tributary node inside the reference's chi range;
    // empty (with a message) for a one-node channel or channels that do not
    // overlap.
    std::vector<float> project_data_onto_reference_channel(std::vector<float>& reference_chi,
                                                           std::vector<float>& reference_elevation,
                                                           std::vector<float>& trib_chi,
                                                           std::vector<float>& trib_elevation);
    // Residuals of the tributary node just below each chi distance above the
    // tributary's lowest node; distances without a node give none.
    std::vector<float> project_points_onto_reference_channel(std::vector<float>& reference_chi,
                                                             std::vector<float>& reference_elevation,
                                                             std::vector<float>& trib_chi,
                                                             std::vector<float>& trib_elevation,
                                                             std::vector<float> chi_distances);
    // The likelihood of one pair; 1 with a message for a key beyond the
    // sources, NoDataValue for a pair without residuals.
    float test_segment_collinearity(const QelFlowInfo& flow, int reference_channel, int test_channel, float sigma);
    float test_segment_collinearity_using_points(const QelFlowInfo& flow, int reference_channel, int test_channel,
                                                 float sigma, std::vector<float> chi_distances);
    // The basin's likelihood (the product over its scored pairs; 1 for a
    // one-channel basin) and, replacing the lists, every tested pair's keys,
    // MLE and RMSE. A basin key beyond the basins is fatal.
    float test_all_segment_collinearity_by_basin(const QelFlowInfo& flow, bool only_use_mainstem_as_reference,
                                                 int basin_key, std::vector<int>& reference_source,
                                                 std::vector<int>& test_source, std::vector<float>& MLE_values,
                                                 std::vector<float>& RMSE_values, float sigma);
    // The same at chi distances: each fraction times the trunk's chi extent.
    float test_all_segment_collinearity_by_basin_using_points(const QelFlowInfo& flow, bool only_use_mainstem_as_reference,
                                                              int basin_key, std::vector<int>& reference_source,
                                                              std::vector<int>& test_source,
                                                              std::vector<float>& MLE_values,
                                                              std::vector<float>& RMSE_values, float sigma,
                                                              std::vector<float> chi_fractions);
    // The residuals of all tested pairs in pair order; {0} for one channel.
    std::vector<float> retrieve_all_residuals_by_basin(const QelFlowInfo& flow, bool only_use_mainstem_as_reference,
                                                       int basin_key);

    // ---- Concavity sweeps over m/n ----
    //
    // m/n takes the values i x delta_movern + start_movern, i = 0 ...
    // n_movern - 1 (single precision). For each, chi of the whole store is
    // recomputed with A_0 = 1 (or from the discharge raster) and every basin
    // is scored; the store keeps the chi of the last value. Per m/n a table
    // prefix + "_" + m/n + "_fullstats.csv" (or "_pointsMC.csv"), per run a
    // table of basins against m/n.

    void calculate_goodness_of_fit_collinearity_fxn_movern(const QelFlowInfo& flow, const QelJunctionNetwork& network,
                                                           float start_movern, float delta_movern, int n_movern,
                                                           bool only_use_mainstem_as_reference,
                                                           std::string file_prefix, float sigma);
    void calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge(
        const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
        bool only_use_mainstem_as_reference, std::string file_prefix, const QelRaster& discharge, float sigma);
    void calculate_goodness_of_fit_collinearity_fxn_movern_using_points(
        const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
        bool only_use_mainstem_as_reference, std::string file_prefix, float sigma, std::vector<float> chi_fractions);
    void calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_points(
        const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
        bool only_use_mainstem_as_reference, std::string file_prefix, const QelRaster& discharge, float sigma,
        std::vector<float> chi_fractions);
    // Each iteration draws one chi fraction in each of n_fractions equal bins
    // from 0 to max_fraction; the tables hold the quartiles of the basin
    // likelihood over the iterations.
    void calculate_goodness_of_fit_collinearity_fxn_movern_using_points_MC(
        const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
        bool only_use_mainstem_as_reference, std::string file_prefix, float sigma, int n_fractions,
        int MC_iterations, float max_fraction);
    void calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_points_MC(
        const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
        bool only_use_mainstem_as_reference, std::string file_prefix, float sigma, int n_fractions,
        int MC_iterations, float max_fraction, const QelRaster& discharge);
    // The median and quartiles of each basin's residuals.
    void calculate_goodness_of_fit_collinearity_fxn_movern_using_median_residuals(
        const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
        bool only_use_mainstem_as_reference, std::string file_prefix);

    // ---- Profiles as a function of m/n ----
    //
    // One table, named in full by `filename`: per node of NodeSequence its
    // source key, basin key, elevation and chi at every m/n of the series,
    // then the values of the burned (and secondary) raster at the node.

    void print_profiles_as_fxn_movern(const QelFlowInfo& flow, std::string filename, float start_movern,
                                      float delta_movern, int n_movern);
    void print_profiles_as_fxn_movern_with_burned_raster(const QelFlowInfo& flow, std::string filename,
                                                         float start_movern, float delta_movern, int n_movern,
                                                         const QelRaster& burned_raster, std::string burned_column_name);
    void print_profiles_as_fxn_movern_with_secondary_raster(const QelFlowInfo& flow, std::string filename,
                                                            float start_movern, float delta_movern, int n_movern,
                                                            const QelRaster& burned_raster, const QelRaster& secondary_raster,
                                                            std::string burned_column_name,
                                                            std::string secondary_column_name);
    void print_profiles_as_fxn_movern_with_discharge(const QelFlowInfo& flow, std::string filename, float start_movern,
                                                     float delta_movern, int n_movern, const QelRaster& discharge);
    void print_profiles_as_fxn_movern_with_discharge_and_burned_raster(const QelFlowInfo& flow, std::string filename,
                                                                       float start_movern, float delta_movern,
                                                                       int n_movern, const QelRaster& discharge,
                                                                       const QelRaster& burned_raster,
                                                                       std::string burned_column_name);
    void print_profiles_as_fxn_movern_with_discharge_and_secondary_raster(
        const QelFlowInfo& flow, std::string filename, float start_movern, float delta_movern, int n_movern,
        const QelRaster& discharge, const QelRaster& burned_raster, const QelRaster& secondary_raster, std::string burned_column_name,
        std::string secondary_column_name);

    // ---- Disorder statistic ----
    //
    // The disorder of a node set whose chi values c_0 ... c_{n-1} are taken
    // in ascending order of elevation: D = (S - R) / R with S the sum of
    // |c_{i+1} - c_i| and R the range of all the values; 0 when chi never
    // falls back as elevation rises. Subsets are the trunk and three other
    // channels of the basin (channels numbered by their first node in
    // NodeSequence); a basin with fewer than four channels has no subset and
    // gives the single value -9999. A basin key beyond the basins is fatal.
    // The QelFlowInfo arguments are not used.

    float test_collinearity_by_basin_disorder(const QelFlowInfo& flow, int basin_key);
    // One disorder per subset, subsets in lexicographic order.
    std::vector<float> test_collinearity_by_basin_disorder_with_uncert(const QelFlowInfo& flow, int basin_key);
    // The subsets' source keys (trunk first) -> their disorders.
    std::map<std::vector<int>, std::vector<float>> test_collinearity_by_basin_disorder_with_uncert_retain_key(
        const QelFlowInfo& flow, int basin_key);
    // Earlier forms of the two above, whose range runs from min(10000, chi
    // of all but the last node) to max(0, chi); each disorder is preceded by
    // a "BUGDETECTED" line.
    std::vector<float> TEST_FUNCTION_OLD_DISORDER_DO_NOT_USE(const QelFlowInfo& flow, int basin_key);
    std::map<std::vector<int>, std::vector<float>> TEST_FUNCTION_OLD_DISORDER_DO_NOT_USE_KEY(const QelFlowInfo& flow,
                                                                                            int basin_key);
    // The subset test split in two: per basin the channel numbering, the
    // combinations of `channels_per_combination` channel indices from 1 on,
    // the basin's nodes and the source key of every node of NodeSequence
    // (all appended to); then per combination the disorder of the values
    // whose source keys belong to it, in the order given (expected: chi in
    // ascending order of elevation).
    void precombine_sources_for_disorder_with_uncert_opti(const QelFlowInfo& flow, int basin_key,
                                                          std::map<int, int>& index_of_source_key,
                                                          std::map<int, int>& source_key_of_index,
                                                          std::vector<std::vector<int>>& combination_list,
                                                          std::vector<int>& basin_nodes,
                                                          std::vector<int>& node_source_keys,
                                                          int channels_per_combination);
    // Source key -> its number of nodes in NodeSequence (RiverSizeMap), made
    // once unless forced.
    void generate_river_size(bool force);
    std::vector<float> opti_collinearity_by_basin_disorder_with_uncert_retain_key(
        const QelFlowInfo& flow, int basin_key, std::map<int, int>& index_of_source_key,
        std::map<int, int>& source_key_of_index, std::vector<float>& values, std::vector<float>& companion_values,
        std::vector<int>& value_source_keys, std::vector<int>& basin_nodes,
        std::vector<std::vector<int>>& combination_list, std::vector<int>& node_counts);
    // out[i] = the elevation (or chi) of nodes[i].
    void update_elevation_vector_for_opti_disorder_with_uncert(std::vector<int>& nodes, std::vector<float>& out);
    void update_chi_vector_for_opti_disorder_with_uncert(std::vector<int>& nodes, std::vector<float>& out);
    // prefix + "_disorder_basinstats.csv" (each basin's disorder at every
    // m/n) and, with use_uncert, prefix + "_fullstats_disorder_uncert.csv"
    // (statistics of the subsets' best-fit m/n and the basin's best m/n).
    // The prefix "EXPLICITELY_DO_NOT_SAVE_THE_OUTPUT" writes no file.
    void calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder(const QelFlowInfo& flow,
                                                                          const QelJunctionNetwork& network,
                                                                          float start_movern, float delta_movern,
                                                                          int n_movern, std::string file_prefix,
                                                                          bool use_uncert);
    // The same with chi from discharge; that prefix has no special meaning.
    void calculate_goodness_of_fit_collinearity_fxn_movern_with_discharge_using_disorder(
        const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern, int n_movern,
        std::string file_prefix, bool use_uncert, const QelRaster& discharge);

    // ---- Markov-chain Monte Carlo for m/n ----
    //
    // A Metropolis chain over m/n for one basin, from m/n 0.5: each link
    // proposes a normal step, reflected at the bounds until it lies inside
    // them, recomputes the basin's chi (nodes with at least minimum_pixels
    // contributing pixels) and scores it by the trunk-only collinearity
    // likelihood (at the chi fractions 0.4, 0.375, ... 0.15 with
    // use_points). Chi of the whole store is reset to m/n 0.5 first; the
    // basin keeps the chi of the last proposal.

    // The acceptance rate. With print_chain the links go to chain_file
    // ("i,movern_New,movern_Old,NewLikelihood,LastLikelihood,NAccepted,NRejected");
    // without it no file is written.
    float MCMC_for_movern(std::string chain_file, bool print_chain, const QelFlowInfo& flow, int minimum_pixels,
                          int n_chain_links, float sigma, float dmovern_stddev, float minimum_movern,
                          float maximum_movern, int basin_key, bool use_points);
    // sigma that brings the acceptance rate of 2500-link chains into [0.2, 0.33].
    float MCMC_for_movern_tune_sigma(const QelFlowInfo& flow, int minimum_pixels, float dmovern_stddev,
                                     float minimum_movern, float maximum_movern, int basin_key, bool use_points);
    // The step that does so for 1000-link chains, at most a third of the range.
    float MCMC_for_movern_tune_dmovern(const QelFlowInfo& flow, int minimum_pixels, float sigma, float minimum_movern,
                                       float maximum_movern, int basin_key, bool use_points);
    // Every basin: sigma tuned, then a chain written to path + prefix +
    // "_Basin" + key + "_chain.csv". The sigma argument is not used.
    void MCMC_driver(const QelFlowInfo& flow, int minimum_pixels, float sigma, float minimum_movern, float maximum_movern,
                     int n_chain_links, std::string path, std::string prefix, bool use_points);

  private:
    // ---- Shared helpers of the concavity topic files ----

    // Chi of a fixed node set for any m/n in one pass; chi of NodeSequence
    // m/n after m/n; what a sweep reads of the store; the nodes of a basin
    // for the disorder tests (QelChiToolsConcavity.hpp); the options of the
    // collinearity sweeps (QelChiToolsConcavitySweeps.cpp); the work of
    // chain runs (QelChiToolsMCMC.cpp).
    class ChiPass;
    class SequenceChi;
    struct StoreProfiles;
    class DisorderBasin;
    struct CollinearitySweep;
    struct ChainContext;

    // The messages of update_chi_data_map (its warning with `announce`);
    // false, after the refusal message, when ChiMap is empty.
    bool begin_chi_update(bool announce) const;

    // The runs of baselevel_and_source_splitter: the channels of basin b
    // have the source keys first_key[b] ... first_key[b] + n_channels[b] - 1.
    struct BasinChannels
    {
        std::vector<int> n_channels, first_key;
        int count_of(int basin_key) const;
        int first_of(int basin_key) const;
    };
    BasinChannels basin_channels();
    // The fatal ends of the collinearity and disorder tests for a basin key
    // outside 0 ... number of basins - 1.
    void check_collinearity_basin_key(int basin_key) const;
    void check_disorder_basin_key(int basin_key) const;
    // The source node of a profile's key; fatal for a key beyond the
    // sources or one that no source holds.
    int source_of_profile_key(int source_key) const;
    // A channel's profile nodes by walking from its source to base level;
    // and those of every key at once from SourceKeysMap, ordered down the
    // flow path by stack position (the same lists).
    std::vector<int> walk_profile_nodes(const QelFlowInfo& flow, int source_key);
    std::vector<std::vector<int>> profile_nodes_of_all_channels(const QelFlowInfo& flow) const;
    // Chi and elevation of the nodes from ChiMap and ElevationMap.
    void fill_profile_values(const std::vector<int>& nodes, std::vector<float>& chi, std::vector<float>& elevation);
    // The walked profiles of a basin's channels (one empty entry for one channel).
    void walk_basin_profiles(const QelFlowInfo& flow, int basin_key, int& first_key, std::vector<std::vector<float>>& chi,
                             std::vector<std::vector<float>>& elevation);
    float test_pair(const QelFlowInfo& flow, int reference_channel, int test_channel, float sigma,
                    const std::vector<float>* chi_distances);
    std::vector<int> outlet_junctions(const QelFlowInfo& flow, const QelJunctionNetwork& network) const;

    void run_collinearity_sweep(const QelFlowInfo& flow, const QelJunctionNetwork& network, const CollinearitySweep& sweep);
    void run_collinearity_MC_sweep(const QelFlowInfo& flow, const QelJunctionNetwork& network, const CollinearitySweep& sweep);
    void run_residual_sweep(const QelFlowInfo& flow, const QelJunctionNetwork& network, const CollinearitySweep& sweep);
    void run_profiles_by_movern(const QelFlowInfo& flow, const std::string& filename, float start_movern,
                                float delta_movern, int n_movern, const QelRaster* discharge, const QelRaster* burned_raster,
                                const QelRaster* secondary_raster, const std::string& burned_column_name,
                                const std::string& secondary_column_name);

    // Positions in NodeSequence of the nodes of every basin, or of one.
    std::vector<std::vector<int>> basin_node_positions();
    std::vector<int> basin_positions(int basin_key);
    // Chi of the nodes at those positions: from the values by position when
    // given, else from ChiMap.
    void gather_basin_chi(const std::vector<int>& positions, const std::vector<float>* sequence_chi,
                          std::vector<float>& chi);
    DisorderBasin disorder_basin(const std::vector<int>& positions);
    // Each subset's source keys and disorder; none (after the message) in a
    // basin of fewer than four channels.
    std::vector<std::pair<std::vector<int>, float>> subset_disorders(const DisorderBasin& basin,
                                                                     const std::vector<float>& chi,
                                                                     bool old_range) const;
    std::vector<std::pair<std::vector<int>, float>> subset_disorders_of_basin(int basin_key, bool old_range);
    void run_disorder_sweep(const QelFlowInfo& flow, const QelJunctionNetwork& network, float start_movern, float delta_movern,
                            int n_movern, const std::string& file_prefix, bool use_uncert, const QelRaster* discharge);

    float run_chain(ChainContext& context, const std::string& chain_file, bool print_chain, int minimum_pixels,
                    int n_chain_links, float sigma, float dmovern_stddev, float minimum_movern,
                    float maximum_movern, int basin_key, bool use_points);
    float tune_sigma(ChainContext& context, int minimum_pixels, float dmovern_stddev, float minimum_movern,
                     float maximum_movern, int basin_key, bool use_points);

  public:

    // ---- Members (read only) ----

    const std::vector<int>& get_NodeSequence() const { return NodeSequence; }
    const QelNodeMap<float>& get_MChiMap() const { return MChiMap; }
    const QelNodeMap<float>& get_BChiMap() const { return BChiMap; }
    const QelNodeMap<float>& get_ElevationMap() const { return ElevationMap; }
    const QelNodeMap<float>& get_ChiMap() const { return ChiMap; }
    const QelNodeMap<float>& get_FlowDistanceMap() const { return FlowDistanceMap; }
    const QelNodeMap<float>& get_DrainageAreaMap() const { return DrainageAreaMap; }
    const QelNodeMap<float>& get_SegmentedElevationMap() const { return SegmentedElevationMap; }
    const QelNodeMap<int>& get_SegmentNumberMap() const { return SegmentNumberMap; }
    const QelNodeMap<int>& get_SourceKeysMap() const { return SourceKeysMap; }
    const QelNodeMap<int>& get_BaselevelKeysMap() const { return BaselevelKeysMap; }
    const QelNodeMap<int>& get_SourceNodeKeyMap() const { return SourceNodeKeyMap; }
    const QelNodeMap<int>& get_BaselevelNodeKeyMap() const { return BaselevelNodeKeyMap; }
    const std::vector<int>& get_OrderedSourceNodes() const { return OrderedSourceNodes; }
    const std::vector<int>& get_OrderedBaselevelNodes() const { return OrderedBaselevelNodes; }
    const std::vector<int>& get_SourceIndexInBasin() const { return SourceIndexInBasin; }
    const QelNodeMap<int>& get_BasinFirstSourceNodeMap() const { return BasinFirstSourceNodeMap; }

  private:
    // ---- Shared helpers of the topic files ----

    // Replaces NodeSequence and rebuilds its key set and the index of each
    // node's first position in it. Every change of NodeSequence goes
    // through here.
    void set_node_sequence(std::vector<int> nodes);
    // Fills the map with the value of every position of NodeSequence (a
    // node listed twice keeps its last value), on the shared key set.
    template <typename T>
    void assign_by_sequence(QelNodeMap<T>& map, const std::vector<T>& values) const
    {
      map.assign(SequenceKeys, NodeSequence, values);
    }
    // The keys of a channel list, as the three key-setting automators assign
    // them: source node -> source key, baselevel node -> baselevel key, and
    // per channel the baselevel key its nodes take. Appends to
    // OrderedSourceNodes, OrderedBaselevelNodes and SourceIndexInBasin and
    // sets BasinFirstSourceNodeMap.
    struct ChannelKeys
    {
        QelNodeMap<int> source_node_keys;
        QelNodeMap<int> baselevel_node_keys;
        std::vector<int> channel_baselevel_key;
    };
    ChannelKeys assign_channel_keys(const std::vector<int>& sources, const std::vector<int>& baselevels);
    // Per-node values of the channels an automator walks, by position of the
    // new node sequence.
    struct WalkedNodes
    {
        std::vector<int> nodes;
        std::vector<float> chi, elevation, flow_distance, drainage_area, m_chi, b_chi;
        std::vector<int> source_key, baselevel_key;
        // Whether a node already belongs to a channel (indexed by node).
        std::vector<bool> owned;

        explicit WalkedNodes(int n_data_nodes) : owned(static_cast<std::size_t>(n_data_nodes), false) {}
    };
    // Replaces the channel-data maps (m_chi and b_chi too when `with_fit`),
    // the key maps and NodeSequence by what an automator walked.
    void store_walked_nodes(WalkedNodes& walked, ChannelKeys& keys, bool with_fit);
    // Ends the run unless every source has an outlet and a baselevel node.
    void check_channel_lists(const std::vector<int>& sources, const std::vector<int>& outlets,
                             const std::vector<int>& baselevels) const;
    // Writes the rows of the chi data map family.
    void write_chi_data_rows(const QelFlowInfo& flow, const std::string& file, bool with_node_index,
                             const int* only_basin_key);
    // The per-node columns shared by the tables, by position of NodeSequence
    // (missing entries read, and are added, as 0).
    struct NodeColumns
    {
        std::vector<float> chi, elevation, flow_distance, drainage_area;
        std::vector<int> source_key, basin_key;
    };
    NodeColumns node_columns();
    struct SegmentedTable;
    // The segmented table, or its knickpoint form (no node, row and col;
    // the three knickpoint columns at the end).
    void write_segmented_rows(const QelFlowInfo& flow, const std::string& file, bool knickpoint_form);
    // Writes the rows of a chi raster (and a basin raster).
    void write_chi_raster_rows(const std::string& file, const QelRaster& chi, const QelIndexRaster* basins, int chi_digits);
    // One pass of segment numbering; the raster, when given, receives the numbers.
    void number_segments(const QelFlowInfo& flow, float maximum_segment_length, QelIndexRaster* raster,
                         SegmentLengthMeasure measure);

    // ---- Grid header ----

    // Running identifier of composite knickpoints.
    int KnickpointCounter = 0;

    // ---- Channel data per node ----

    QelNodeMap<float> MChiMap;
    QelNodeMap<float> BChiMap;
    QelNodeMap<float> ElevationMap;
    QelNodeMap<float> ChiMap;
    QelNodeMap<float> FlowDistanceMap;
    QelNodeMap<float> DrainageAreaMap;
    QelNodeMap<float> SegmentedElevationMap;
    QelNodeMap<int> SegmentNumberMap;
    QelNodeMap<float> KnickpointMagnitudeMap;
    QelNodeMap<int> KnickpointSignMap;
    QelNodeMap<int> SegmentLengthMap;

    // ---- Knickpoints and knickzones of the ksn-change method ----

    QelNodeMap<float> KnickRksnMap;
    QelNodeMap<float> KnickKsnMap;
    QelNodeMap<int> KnickSignMap;
    QelNodeMap<float> KnickRadMap;
    QelNodeMap<float> KnickCumulKsnMap;
    QelNodeMap<float> KnickCumulRksnMap;
    QelNodeMap<float> KnickCumulRadMap;
    // Keyed by the two nodes that bound a contiguous part of a knickzone.
    std::map<std::pair<int, int>, KnickzoneSums> KnickzoneMap;

    // ---- Relations between channels (keyed by source key) ----

    QelNodeMap<int> ReceivingSourceKeyMap;
    QelNodeMap<float> ReceivingMChiMap;

    // ---- Knickpoints on channel steepness ----

    QelNodeMap<std::vector<int>> SourceNodesMap;
    QelNodeMap<std::vector<int>> SourceExtensionNodesMap;
    QelNodeMap<std::vector<int>> RawKnickpointNodesMap;
    QelNodeMap<float> RawKsnKnickpointMap;
    QelNodeMap<float> DksnDchiMap;
    QelNodeMap<float> KDEMap;
    QelNodeMap<float> KDEBandwidthMap;
    QelNodeMap<float> SourceLengthMap;
    QelNodeMap<float> SourceChiLengthMap;
    QelNodeMap<int> OutlierMZSMap;
    QelNodeMap<float> LumpedKsnMap;
    QelNodeMap<float> TVDKsnMap;
    QelNodeMap<float> RawSteppedMap;
    QelNodeMap<float> FinalKsnKnickpointMap;
    QelNodeMap<float> KnickpointSharpnessMap;
    QelNodeMap<float> SteppedKnickpointSharpnessMap;
    QelNodeMap<std::pair<int, int>> KnickpointExtentMap;
    QelNodeMap<std::pair<int, int>> SteppedKnickpointExtentMap;
    QelNodeMap<std::pair<float, float>> KnickpointCentroidMap;
    QelNodeMap<std::pair<float, float>> SteppedKnickpointCentroidMap;
    QelNodeMap<int> KnickpointIdMap;
    QelNodeMap<float> KnickpointFlowDistanceMap;
    QelNodeMap<float> SteppedKnickpointFlowDistanceMap;
    QelNodeMap<int> KnickpointCentroidNodeMap;
    QelNodeMap<int> SteppedKnickpointCentroidNodeMap;
    QelNodeMap<int> FinalKnickpointOutlierMap;
    QelNodeMap<float> FinalSegelevKnickpointMap;
    QelNodeMap<float> TVDSegelevDiffMap;
    QelNodeMap<float> SegDiffMap;
    QelNodeMap<float> DerivedSegmentedElevationMap;
    QelNodeMap<float> SegelevDropMap;
    QelNodeMap<std::vector<int>> RawSteppedKnickpointNodesMap;
    QelNodeMap<float> MeanSegDiffMap;
    QelNodeMap<float> StdSegDiffMap;

    // ---- Denoising of the segmented elevation, keyed by lambda, then node ----

    LambdaNodeMap TVDSegelevMap;
    LambdaNodeMap TVDElevMap;
    LambdaNodeMap TVDDelevMap;
    LambdaNodeMap DelevMap;
    LambdaNodeMap TVDRetrendMap;
    LambdaNodeMap MChiFromRetrendMap;
    LambdaNodeMap CChiFromRetrendMap;

    // ---- Remaining members ----

    QelNodeMap<double> CxMap;
    QelNodeMap<int> RiverSizeMap;
    std::vector<int> NodeSequence;
    QelNodeMap<int> SourceKeysMap;
    QelNodeMap<int> BaselevelKeysMap;
    QelNodeMap<int> SourceNodeKeyMap;
    QelNodeMap<int> BaselevelNodeKeyMap;
    std::vector<int> OrderedSourceNodes;
    std::vector<int> OrderedBaselevelNodes;
    std::vector<int> SourceIndexInBasin;
    QelNodeMap<int> BasinFirstSourceNodeMap;

    // Node -> its first position in NodeSequence (set_node_sequence).
    QelNodeMap<int> FirstPositionOfNode;
    // The distinct nodes of NodeSequence, shared by the maps that hold
    // exactly those nodes (set_node_sequence).
    std::shared_ptr<const QelNodeKeySet> SequenceKeys;
};

#endif
