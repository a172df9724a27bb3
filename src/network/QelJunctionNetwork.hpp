// The channel network grown from a list of source (channel-head) nodes over a
// flow routing: every source starts a channel that follows the receivers down
// to a base-level node. The junctions are the sources, the confluences where
// one channel meets another and the base-level nodes where channels leave the
// grid; each carries a Strahler order and a receiver junction. The junctions
// form one tree per base-level junction, held in a junction stack that mirrors
// the node stack of the flow routing: the junctions upslope of any junction
// are one contiguous run of it.
//
// The network keeps no reference to the flow routing; every operation that
// needs node properties takes the same QelFlowInfo again. It is built once and
// never changed afterwards, so no network shares its lists or grids with
// another: a copy copies them all and a move hands them over.
//
// The implementation is split by topic: QelJunctionNetwork.cpp (building),
// QelJunctionNetworkTopology.cpp (queries), QelJunctionNetworkRasters.cpp
// (rasters and georeferencing), QelJunctionNetworkTables.cpp (files),
// QelJunctionNetworkSnapping.cpp (points to channels),
// QelJunctionNetworkPruning.cpp (junction lists), QelJunctionNetworkBasins.cpp
// (basins, also from nodes), QelJunctionNetworkChannels.cpp (channels) and
// QelJunctionNetworkProfiles.cpp (river-profile tables).
#ifndef QelJunctionNetwork_HPP
#define QelJunctionNetwork_HPP

#include <functional>
#include <map>
#include <unordered_map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "network/QelIndexChannel.hpp"
#include "network/QelStreamOrderGrid.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "geodesy/QelShapeTools.hpp"

class QelFlowPathValues;

class QelJunctionNetwork : public QelGridded
{
  public:
    // ---- Construction ----

    QelJunctionNetwork() {}
    QelJunctionNetwork(std::vector<int> Sources, const QelFlowInfo& FlowInfo) { create(Sources, FlowInfo); }
    // An independent copy of the network, its grids included.
    QelJunctionNetwork(const QelJunctionNetwork& other) : QelGridded(other) { *this = other; }
    QelJunctionNetwork& operator=(const QelJunctionNetwork& other);
    // Takes the lists and grids over without copying them; `other` is left
    // the empty network.
    QelJunctionNetwork(QelJunctionNetwork&& other) noexcept { *this = std::move(other); }
    QelJunctionNetwork& operator=(QelJunctionNetwork&& other) noexcept;
    ~QelJunctionNetwork() = default;

    // The empty network (no lists, 0 x 0 grids).
    void create();
    // Builds the network. Sources that are no node of the flow routing are
    // skipped with a warning; a list without a usable source is fatal.
    void create(std::vector<int> Sources, const QelFlowInfo& FlowInfo);

    // Places `junction` and the junctions upslope of it in the junction stack
    // from `position` on (advanced past them), depth first with donors in
    // group order, each marked with `base_level_junction`. Iterative.
    void add_to_stack(int junction, int& position, int base_level_junction);

    // ---- Members (read only) ----

    int get_NJunctions() const { return NJunctions; }
    const std::vector<int>& get_SourceNodes() const { return SourceNodes; }
    const std::vector<int>& get_BaseLevelJunctions() const { return BaseLevelJunctions; }
    const std::vector<int>& get_JunctionNodes() const { return JunctionNodes; }
    const std::vector<int>& get_JunctionOrders() const { return JunctionOrders; }
    const std::vector<int>& get_BaseLevelBasin() const { return BaseLevelBasin; }
    const std::vector<int>& get_DonorCounts() const { return DonorCounts; }
    const std::vector<int>& get_Receivers() const { return Receivers; }
    const std::vector<int>& get_DonorDelta() const { return DonorDelta; }
    const std::vector<int>& get_DonorStack() const { return DonorStack; }
    const std::vector<int>& get_SVector() const { return SVector; }
    const std::vector<int>& get_SVectorIndex() const { return SVectorIndex; }
    const std::vector<int>& get_NContributingJunctions() const { return NContributingJunctions; }
    // The grid keeps the integer form from the first call on.
    const TNT::Array2D<int>& get_StreamOrderArray() const { return StreamOrderArray.as_int_grid(); }
    // Built from the confluence counts on request.
    const TNT::Array2D<int>& get_JunctionArray() const;
    // Built from the junction nodes on request.
    const TNT::Array2D<int>& get_JunctionIndexArray() const;

    // ---- Topology queries ----
    // Out-of-range junctions: the "doesn't exist" warnings answer for junction
    // 0; the upslope queries end the run.

    int get_Junction_of_Node(int node, const QelFlowInfo& FlowInfo) const;
    int get_Node_of_Junction(int junction) const;
    int get_StreamOrder_of_Node(const QelFlowInfo& FlowInfo, int node) const;
    int get_StreamOrder_of_Junction(int junction) const;
    // The order at the junction's node cell.
    int get_StreamOrder_of_Junction(const QelFlowInfo& FlowInfo, int junction) const;
    int get_Receiver_of_Junction(int junction) const;
    int is_Junction_BaseLevel(int junction) const;
    // The base-level junction (a junction number) of the junction's tree.
    int find_base_level_node_of_junction(int junction) const;
    // The first junction downstream whose order differs; NoDataValue when a
    // base level comes first.
    int get_Next_StreamOrder_Junction(int junction) const;
    int get_downstream_junction(int junction, const QelFlowInfo& FlowInfo) const;
    // The junction at the node's cell, else the first junction cell met down
    // the receivers; NoDataValue when the path reaches a base level without one.
    int get_junction_downstream_of_node(int node, const QelFlowInfo& FlowInfo) const;
    // True when `other` lies in the upslope run of `junction` (itself included).
    bool is_junction_upstream(int junction, int other) const;
    std::vector<int> get_upslope_junctions(int junction) const;
    std::vector<int> get_upslope_junctions_by_order(int junction, int order) const;
    // The junction's position in a list made by get_upslope_junctions.
    int map_junction_to_upslope_junction_list(std::vector<int> upslope_junctions, int junction) const;
    // The donor junctions (a base-level junction lists itself first).
    std::vector<int> get_donor_nodes(int junction) const;
    // For every base-level junction with other junctions in its tree, the
    // first donor in its tree.
    std::vector<int> get_BaseLevel_DonorJunctions() const;
    std::vector<int> get_all_source_junctions_of_an_outlet_junction(int junction) const;
    std::vector<int> get_all_source_nodes_of_an_outlet_junction(int junction) const;
    // The junction at the cell of every entry of SourceNodes (NoDataValue for
    // an entry that was no node).
    std::vector<int> get_Junctions_of_Sources(const QelFlowInfo& FlowInfo) const;
    std::vector<int> Get_Channel_Head_Junctions(std::vector<int> nodes, const QelFlowInfo& FlowInfo) const;
    std::vector<int> get_node_list_from_junction_list(std::vector<int> junctions) const;
    // The node just above the receiver junction's node on the junction's link;
    // a base-level junction's own node.
    int get_penultimate_node_from_stream_link(int junction, const QelFlowInfo& FlowInfo) const;
    std::vector<int> get_node_list_of_penultimate_node_from_junction_list(std::vector<int> junctions,
                                                                          const QelFlowInfo& FlowInfo) const;
    // The junction at the upstream end of a channel node's link; NoDataValue
    // off the channel network.
    int find_upstream_junction_from_channel_nodeindex(int node, const QelFlowInfo& FlowInfo) const;
    int check_stream_order_of_upstream_nodes(int junction, const QelFlowInfo& FlowInfo) const;
    // The donor with the highest order above 0 (the first on ties), or NoDataValue.
    int get_upstream_node_max_stream_order(int node, const QelFlowInfo& FlowInfo) const;
    int get_maximum_stream_order() const;
    // The number of channels (links of one order ending at a higher order).
    int get_number_of_streams(const QelFlowInfo& FlowInfo, int order) const;
    // Summed flow length (m) of the channel cells upslope of the node.
    float GetTotalChannelLengthUpstream(int node, const QelFlowInfo& FlowInfo) const;
    // Every channel node once, junction by junction, with the junction at the
    // upstream end of its link and its order; the vectors are replaced.
    void GetChannelNodesAndJunctions(const QelFlowInfo& FlowInfo, std::vector<int>& nodes,
                                     std::vector<int>& junctions, std::vector<int>& orders) const;
    std::map<int, bool> GetMapOfChannelNodes(const QelFlowInfo& FlowInfo) const;
    // The nodes just above an order increase or a base level on the sources' paths.
    std::vector<int> get_outlet_nodes_from_sources(const QelFlowInfo& FlowInfo, std::vector<int> sources) const;

    // ---- Rasters and georeferencing ----

    QelIndexRaster StreamOrderArray_to_QelIndexRaster() const;
    // Writes the stream orders as a raster straight from the network's grid,
    // without a copy of it; returns the data file's name.
    std::string write_stream_order_raster(const std::string& base_name, const std::string& extension) const;
    QelIndexRaster JunctionArray_to_QelIndexRaster() const;
    QelIndexRaster JunctionIndexArray_to_QelIndexRaster() const;
    // 1 on the channel network, NoDataValue elsewhere.
    QelIndexRaster StreamOrderArray_to_BinaryNetwork_QelIndexRaster() const;
    QelIndexRaster GetStreams(int order) const;
    QelIndexRaster GetStreams(int lowest_order, int highest_order) const;
    // Each link's cells hold the link's junction number.
    QelIndexRaster ChannelIndexer(const QelFlowInfo& FlowInfo) const;
    // Channel cells numbered in segments of at most `n_nodes_per_segment`
    // nodes that also break where the order rises.
    QelIndexRaster SplitChannel(const QelFlowInfo& FlowInfo, std::vector<int> Sources, int n_nodes_per_segment) const;

    using QelGridHeader::get_x_and_y_locations;
    // Zone NoDataValue and southern without a usable UTM map info.
    using QelGridHeader::get_UTM_information;
    // NoDataValue for both without a UTM zone.
    using QelGridHeader::get_lat_and_long_locations;
    void get_x_and_y_from_latlong(std::vector<float> latitudes, std::vector<float> longitudes,
                                  std::vector<float>& UTME, std::vector<float>& UTMN) const;

    // ---- Network tables and line vectors ----

    // The writers here that return a name return the file they wrote.
    // `name` unchanged: "junction,node,x,y,latitude,longitude, stream_order, receiver_junction".
    std::string print_junctions_to_csv(const QelFlowInfo& FlowInfo, std::string name) const;
    // The listed junctions ("...,stream_order,receiver_junction"); all for an empty list.
    std::string print_junctions_to_csv(const QelFlowInfo& FlowInfo, std::vector<int> junctions,
                                       std::string name) const;
    // name + ".csv": "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,receiver_JI".
    std::string PrintChannelNetworkToCSV(const QelFlowInfo& FlowInfo, std::string name) const;
    void PrintChannelNetworkToCSV_nolatlon(const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                           std::string name) const;
    void PrintChannelNetworkToCSV_WithElevation(const QelFlowInfo& FlowInfo, std::string name,
                                                const QelRaster& Elevation) const;
    std::string PrintChannelNetworkToCSV_WithElevation_WithDonorJunction(const QelFlowInfo& FlowInfo,
                                                                         std::string name,
                                                                         const QelRaster& Elevation) const;
    void PrintChannelNetworkToCSV_WithSurfaceMetrics(const QelFlowInfo& FlowInfo, std::string name,
                                                     const QelRaster& Elevation, const QelRaster& Slope,
                                                     const QelRaster& Relief, const QelRaster& Curvature) const;
    // Every `thinning`-th channel node with one raster column.
    void PrintChannelNetworkToCSV_WithValuesThinned(const QelFlowInfo& FlowInfo, std::string name,
                                                    const QelRaster& Values, int thinning,
                                                    std::string column_name) const;
    // The channel-network table with the hypsometric integral of each node's basin.
    void calculate_hypsometric_integral(std::string name, const QelFlowInfo& FlowInfo,
                                        const QelRaster& Elevation) const;
    // The channel-network table with the histogram of each node's basin elevations.
    void calculate_upstream_elevations_network(std::string name, const QelFlowInfo& FlowInfo,
                                               const QelRaster& Elevation, float bin_width, float lower_limit,
                                               float upper_limit) const;
    // name + ".csv": "latitude,longitude,Stream Order" of every channel cell.
    void StreamOrderArray_to_WGS84CSV(std::string name) const;
    // name + ".geojson": one LineString from every channel node to its receiver.
    void PrintChannelNetworkToLineVector(const QelFlowInfo& FlowInfo, std::string name,
                                         const QelRaster& Elevation, const QelRaster& DrainageArea,
                                         const QelRaster& DistanceFromOutlet) const;
    // The same with each node's drainage area taken from the flow routing, as
    // write_DrainageArea_to_QelRaster gives it, without a drainage-area grid.
    void PrintChannelNetworkToLineVector(const QelFlowInfo& FlowInfo, std::string name,
                                         const QelRaster& Elevation, const QelRaster& DistanceFromOutlet) const;
    // The same with the flow distance computed along the channel network alone
    // (the values of QelFlowInfo::distance_from_outlet, without its grid).
    void PrintChannelNetworkToLineVector(const QelFlowInfo& FlowInfo, std::string name,
                                         const QelRaster& Elevation) const;
    // The same with the elevations kept for the channel nodes alone (taken
    // along the flow paths of the network's sources, before the network was
    // built, so that the elevation grid need not be held beside it).
    void PrintChannelNetworkToLineVector(const QelFlowInfo& FlowInfo, std::string name,
                                         const QelFlowPathValues& Elevation) const;
    // name + ".csv": the links cut into segments of about `target_length` m.
    void CreateNetwork(const QelFlowInfo& FlowInfo, int target_length, const QelRaster& Elevation,
                       const QelRaster& FlowDistance, const QelRaster& DrainageArea, std::string name) const;
    // name + ".txt": the junction vectors, one per line.
    void print_junction_info_vectors(std::string name) const;

    // ---- River-profile tables ----

    void write_river_profiles_to_csv(std::vector<int>& BasinJunctions, const QelFlowInfo& FlowInfo,
                                     const QelRaster& DistanceFromOutlet, const QelRaster& Elevation,
                                     std::string name, int slope_window_size) const;
    void write_river_profiles_to_csv_all_tributaries(std::vector<int>& BasinJunctions, const QelFlowInfo& FlowInfo,
                                                     const QelRaster& DistanceFromOutlet,
                                                     const QelRaster& Elevation, std::string name) const;
    void write_river_profiles_to_csv_all_sources(float channel_length, int slope_window_size,
                                                 const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                                 std::string name) const;

    // ---- Snapping points to channels ----

    int get_receiver_junction_for_specified_coordinates(float x, float y, const QelFlowInfo& FlowInfo) const;
    int get_junction_of_nearest_channel_from_lat_long(double latitude, double longitude,
                                                      const QelFlowInfo& FlowInfo,
                                                      QelCoordinateConverterLLandUTM Converter) const;
    // Searches windows of radius `search_radius_nodes` around the nodes below
    // the point for the highest-order channel cell of at least `threshold_stream_order`.
    int get_nodeindex_of_nearest_channel_for_specified_coordinates(float x, float y, int search_radius_nodes,
                                                                   int threshold_stream_order,
                                                                   const QelFlowInfo& FlowInfo) const;
    // The first channel node of at least the threshold order on the flow path
    // (the start itself when it qualifies), or the path's base-level node.
    int find_nearest_downslope_channel(int node, int threshold_stream_order, const QelFlowInfo& FlowInfo) const;
    int find_nearest_downslope_channel(float x, float y, int threshold_stream_order,
                                       const QelFlowInfo& FlowInfo) const;
    // The nearest channel of a node: the first channel node of at least
    // `threshold_order` on its flow path (the node itself when it is one), or
    // NoDataValue when the path reaches its base level without meeting one.
    // The distance and relief to the nearest channel are measured to it.
    int get_nodeindex_of_nearest_channel(int node, int threshold_order, const QelFlowInfo& FlowInfo) const;
    int get_upstream_junction_from_lat_long(double latitude, double longitude, const QelFlowInfo& FlowInfo,
                                            QelCoordinateConverterLLandUTM Converter) const;
    void snap_point_locations_to_channels(std::vector<float> x_locs, std::vector<float> y_locs,
                                          int search_radius_nodes, int threshold_stream_order,
                                          const QelFlowInfo& FlowInfo, std::vector<int>& valid_cosmo_points,
                                          std::vector<int>& snapped_node_indices,
                                          std::vector<int>& snapped_junction_indices) const;
    void snap_point_locations_to_nearest_channel_node_index(std::vector<float> x_locs, std::vector<float> y_locs,
                                                            int search_radius_nodes, int threshold_stream_order,
                                                            const QelFlowInfo& FlowInfo,
                                                            std::vector<int>& valid_cosmo_points,
                                                            std::vector<int>& snapped_node_indices) const;
    std::vector<int> snap_point_locations_to_upstream_junctions_from_latlong_csv(std::string csv_name,
                                                                                 int search_radius_nodes,
                                                                                 int threshold_stream_order,
                                                                                 const QelFlowInfo& FlowInfo,
                                                                                 const QelRasterInfo& RasterInfo) const;
    std::vector<int> get_channel_pixels_along_line(std::vector<int> line_rows, std::vector<int> line_cols,
                                                   int threshold_stream_order, const QelFlowInfo& FlowInfo) const;

    // ---- Pruning of junction lists (the input list is never changed) ----

    std::vector<int> Prune_Junctions_Area(std::vector<int>& BaseLevelJunctions_Initial, const QelFlowInfo& FlowInfo,
                                          const QelIndexRaster& FlowAcc, int Threshold) const;
    std::vector<int> Prune_Junctions_Elevation_Window(std::vector<int>& BaseLevelJunctions_Initial,
                                                      const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                                      float lower_threshold, float upper_threshold) const;
    std::vector<int> Prune_Junctions_Threshold_Elevation(std::vector<int>& BaseLevelJunctions_Initial,
                                                         const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                                         float threshold, bool keep_junctions_below_threshold) const;
    std::vector<int> Prune_Junctions_Largest(std::vector<int>& BaseLevelJunctions_Initial,
                                             const QelFlowInfo& FlowInfo, const QelIndexRaster& FlowAcc) const;
    std::vector<int> Prune_Junctions_Edge(std::vector<int>& BaseLevelJunctions_Initial,
                                          const QelFlowInfo& FlowInfo) const;
    std::vector<int> Prune_Junctions_Edge_Ignore_Outlet_Reach(std::vector<int>& BaseLevelJunctions_Initial,
                                                              const QelFlowInfo& FlowInfo,
                                                              const QelRaster& Topography) const;
    // Fatal for an empty list.
    std::vector<int> get_contributing_pixels_from_specified_junctions(std::vector<int>& JunctionList,
                                                                      const QelFlowInfo& FlowInfo,
                                                                      const QelIndexRaster& FlowAcc) const;
    // lower <= pixels < upper.
    std::vector<int> Prune_Junctions_By_Contributing_Pixel_Window(std::vector<int>& BaseLevelJunctions_Initial,
                                                                  const QelFlowInfo& FlowInfo,
                                                                  const QelIndexRaster& FlowAcc, int lower_limit,
                                                                  int upper_limit) const;
    std::vector<int> Prune_Junctions_If_Nested(std::vector<int>& BaseLevelJunctions_Initial,
                                               const QelFlowInfo& FlowInfo, const QelIndexRaster& FlowAcc) const;
    std::vector<int> Prune_To_Largest_Complete_Basins(std::vector<int>& BaseLevelJunctions_Initial,
                                                      const QelFlowInfo& FlowInfo, const QelRaster& Topography,
                                                      const QelIndexRaster& FlowAcc) const;
    std::vector<int> Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(
        const QelFlowInfo& FlowInfo, const QelRaster& Topography, const QelIndexRaster& FlowAcc, int lower_limit,
        int upper_limit) const;
    std::vector<int> Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_Keep_Edge(
        const QelFlowInfo& FlowInfo, const QelRaster& Topography, const QelIndexRaster& FlowAcc, int lower_limit,
        int upper_limit) const;
    // True when the junction's basin reaches the grid edge or nodata.
    bool node_tester(const QelFlowInfo& FlowInfo, int junction) const;

    // ---- Basin extraction ----

    std::vector<int> ExtractBasinJunctionOrder(int BasinOrder, const QelFlowInfo& FlowInfo) const;
    std::vector<int> extract_basins_order_outlet_junctions(int BasinOrder, const QelFlowInfo& FlowInfo) const;
    std::vector<int> ExtractBasinJunctionOrderKeepEdgeBasins(int BasinOrder, const QelFlowInfo& FlowInfo) const;
    // Basins of one order labelled 0, 1, 2, ... in junction order.
    QelIndexRaster ExtractBasinsOrder(int BasinOrder, const QelFlowInfo& FlowInfo) const;
    std::vector<int> extract_basins_order_outlet_nodes(std::vector<int>& BasinJunctions,
                                                       const QelFlowInfo& FlowInfo) const;
    QelIndexRaster extract_basin_from_junction(int basin_junction, int basin_reference_number,
                                               const QelFlowInfo& FlowInfo) const;
    // Later basins overwrite earlier ones.
    QelIndexRaster extract_basins_from_junction_vector(std::vector<int> basin_junctions,
                                                       const QelFlowInfo& FlowInfo) const;
    // Every basin keeps its own cells; enclosing basins get what is left.
    QelIndexRaster extract_basins_from_junction_vector_nested(std::vector<int> basin_junctions,
                                                              const QelFlowInfo& FlowInfo) const;
    // Basins above the junctions' own nodes; later basins overwrite earlier ones.
    QelIndexRaster extract_basins_from_junctions_rudimentary(std::vector<int> junctions,
                                                             const QelFlowInfo& FlowInfo) const;
    QelIndexRaster extract_hollow(int junction, const QelFlowInfo& FlowInfo) const;
    QelIndexRaster extract_hollow(std::vector<int> junctions, const QelFlowInfo& FlowInfo) const;
    std::vector<int> extract_basin_junctions_from_nodes(std::vector<int> basin_nodes,
                                                        const QelFlowInfo& FlowInfo) const;
    std::vector<int> extract_basin_nodes_by_drainage_area(float DrainageAreaThreshold,
                                                          const QelFlowInfo& FlowInfo) const;
    std::vector<int> extract_basin_nodes_above_drainage_area_threshold(const QelFlowInfo& FlowInfo,
                                                                       float DrainageAreaThreshold) const;
    std::vector<int> get_basin_sources_from_outlet_vector(std::vector<int> outlet_junctions,
                                                          const QelFlowInfo& FlowInfo,
                                                          const QelRaster& DistanceFromOutlet) const;
    std::vector<int> modify_basin_nodes_from_mask(std::vector<int> basin_nodes, const QelFlowInfo& FlowInfo,
                                                  const QelRaster& MaskRaster) const;
    // Per node: on or beside the grid edge or a nodata cell of the raster, or
    // downstream of such a node.
    std::vector<bool> check_nodata_influence(const QelFlowInfo& FlowInfo, const QelRaster& test_raster) const;

    // ---- Channel extraction ----

    QelIndexChannel generate_link_index_channel_from_junction(int start_junction, const QelFlowInfo& FlowInfo) const;
    QelIndexChannel generate_longest_index_channel_from_junction(int outlet_junction, const QelFlowInfo& FlowInfo,
                                                                 const QelRaster& DistanceFromOutlet) const;
    std::vector<int> generate_longest_nodeindex_channel_from_junction(int outlet_junction,
                                                                      const QelFlowInfo& FlowInfo,
                                                                      const QelRaster& DistanceFromOutlet) const;
    QelIndexChannel generate_longest_index_channel_in_basin(int basin_junction, const QelFlowInfo& FlowInfo,
                                                            const QelRaster& DistanceFromOutlet) const;
    std::vector<int> generate_longest_nodeindex_channel_in_basin(int basin_junction, const QelFlowInfo& FlowInfo,
                                                                 const QelRaster& DistanceFromOutlet) const;
    void extract_tributary_junctions_to_main_stem(const QelIndexChannel& MainStem, const QelFlowInfo& FlowInfo,
                                                  std::vector<int>& tributary_junctions,
                                                  std::vector<int>& nodes_on_main_stem_of_tributaries) const;
    // Pruning switch 0: area above threshold, 1: fraction of the basin area,
    // 2: fraction of the main stem's area where the tributary joins, 3: order.
    std::vector<int> get_pruned_tributaries_from_main_stem(const QelFlowInfo& FlowInfo,
                                                           const QelJunctionNetwork& ChanNetwork,
                                                           int basin_junction, const QelRaster& DistanceFromOutlet,
                                                           int pruning_switch, float pruning_threshold) const;
    void get_overlapping_channels(const QelFlowInfo& FlowInfo, std::vector<int> BaseLevel_Junctions,
                                  const QelRaster& DistanceFromOutlet, std::vector<int>& source_nodes,
                                  std::vector<int>& outlet_nodes, int n_nodes_to_visit) const;
    void get_overlapping_channels(const QelFlowInfo& FlowInfo, std::vector<int> BaseLevel_Junctions,
                                  const QelRaster& DistanceFromOutlet, std::vector<int>& source_nodes,
                                  std::vector<int>& outlet_nodes, std::vector<int>& baselevel_nodes,
                                  int n_nodes_to_visit) const;
    void get_longest_channels(const QelFlowInfo& FlowInfo, std::vector<int> BaseLevel_Junctions,
                              const QelRaster& DistanceFromOutlet, std::vector<int>& source_nodes,
                              std::vector<int>& outlet_nodes, std::vector<int>& baselevel_nodes,
                              int n_nodes_to_visit) const;
    void get_overlapping_channels_to_downstream_outlets(const QelFlowInfo& FlowInfo,
                                                        std::vector<int> BaseLevel_Junctions,
                                                        const QelRaster& DistanceFromOutlet,
                                                        std::vector<int>& source_nodes,
                                                        std::vector<int>& outlet_nodes, int n_nodes_to_visit) const;
    void get_overlapping_channels_to_downstream_outlets(const QelFlowInfo& FlowInfo,
                                                        std::vector<int> BaseLevel_Junctions,
                                                        const QelRaster& DistanceFromOutlet,
                                                        std::vector<int>& source_nodes,
                                                        std::vector<int>& outlet_nodes,
                                                        std::vector<int>& baselevel_nodes,
                                                        int n_nodes_to_visit) const;
    void get_overlapping_channels_to_downstream_outlets(const QelFlowInfo& FlowInfo,
                                                        std::vector<int> BaseLevel_Junctions,
                                                        const QelRaster& DistanceFromOutlet,
                                                        std::vector<int>& source_nodes,
                                                        std::vector<int>& outlet_nodes,
                                                        std::vector<int>& baselevel_nodes, int n_nodes_to_visit,
                                                        std::vector<int>& outlet_node_of_each_junction) const;

    // ---- Basin selection from nodes ----

    void select_basin_from_nodes(std::vector<int>& input_nodes, std::vector<int>& sources,
                                 std::vector<int>& outlet_nodes, std::vector<int>& junctions,
                                 std::vector<int>& end_nodes, const QelFlowInfo& FlowInfo,
                                 const QelRaster& DistanceFromOutlet, bool check_nodata) const;
    void basin_from_node_snap_to_largest_surrounding_DA(std::vector<int>& input_nodes, std::vector<int>& sources,
                                                        std::vector<int>& outlet_nodes, std::vector<int>& junctions,
                                                        std::vector<int>& end_nodes, const QelFlowInfo& FlowInfo,
                                                        const QelRaster& DistanceFromOutlet,
                                                        const QelRaster& DrainageArea, int window_size,
                                                        bool check_nodata) const;
    std::vector<int> basin_from_node_minimum_DA(std::vector<int>& sources, std::vector<int>& outlet_nodes,
                                                std::vector<int>& junctions, std::vector<int>& end_nodes,
                                                const QelFlowInfo& FlowInfo, const QelRaster& DistanceFromOutlet,
                                                const QelRaster& DrainageArea, double minimum_DA,
                                                bool check_nodata) const;
    std::vector<int> basin_from_node_range_DA(std::vector<int>& sources, std::vector<int>& outlet_nodes,
                                              std::vector<int>& junctions, std::vector<int>& end_nodes,
                                              const QelFlowInfo& FlowInfo, const QelRaster& DistanceFromOutlet,
                                              const QelRaster& DrainageArea, double minimum_DA, double maximum_DA,
                                              bool check_nodata) const;
    std::vector<int> basin_from_node_all_minimum_DA_for_one_watershed(
        int outlet_node, std::vector<int>& sources, std::vector<int>& outlet_nodes, std::vector<int>& junctions,
        std::vector<int>& end_nodes, const QelFlowInfo& FlowInfo, const QelRaster& DistanceFromOutlet,
        const QelRaster& DrainageArea, double minimum_DA, double maximum_DA) const;
    std::vector<int> basin_from_node_minimum_DA_draining_to_list_of_nodes(
        std::vector<int>& input_nodes, std::vector<int>& sources, std::vector<int>& outlet_nodes,
        std::vector<int>& junctions, std::vector<int>& end_nodes, const QelFlowInfo& FlowInfo,
        const QelRaster& DistanceFromOutlet, const QelRaster& DrainageArea, double minimum_DA) const;

  private:
    // ---- Building ----
    void calculate_stream_orders(const std::vector<int>& valid_sources, const QelFlowInfo& FlowInfo);
    void calculate_junctions(const std::vector<int>& valid_sources, const QelFlowInfo& FlowInfo);
    long long cell_key(int row, int col) const { return static_cast<long long>(row) * NCols + col; }
    // The confluence count of a cell, NoDataValue off the confluences.
    int junction_count(int row, int col) const;
    // The junction of a cell, NoDataValue off the junctions.
    int junction_index_at(int row, int col) const;
    int add_junction(int node, const QelFlowInfo& FlowInfo);
    void build_donor_lists();
    void build_junction_stack();
    void calculate_upslope_junction_counts();

    // ---- Shared helpers ----
    bool is_junction(int junction) const { return junction >= 0 && junction < NJunctions; }
    // A junction that does not exist becomes junction 0 after the two
    // warning lines; fatal when the network has no junction at all.
    int junction_or_zero(int junction, const char* first_line, const char* second_line) const;
    // A junction that does not exist becomes junction 0 after the warning
    // that it does not exist.
    int existing_junction_or_zero(int junction) const;
    // The same after the warning that it is not in the junction list.
    int listed_junction_or_zero(int junction) const;
    // Ends the run with the get_upslope_junctions message when the junction
    // does not exist.
    void require_existing_junction(int junction) const;
    int order_at_node(int node, const QelFlowInfo& FlowInfo) const;
    int junction_at_node(int node, const QelFlowInfo& FlowInfo) const;
    // The first junction strictly downstream of a node, NoDataValue when its
    // path leaves the grid first.
    int first_junction_below(int node, const QelFlowInfo& FlowInfo) const;
    QelIndexRaster raster_of(const TNT::Array2D<int>& grid) const;
    // The length (m) of a node's step to its receiver (0 at a base level),
    // taken from the flow routing so that sums of steps agree with its flow
    // lengths.
    float step_length(int node, const QelFlowInfo& FlowInfo) const;
    // For each node of a channel, the flow routing's flow length to the
    // channel's last node (every step counted), from suffix sums in one pass
    // rather than one walk per node; equal up to float rounding.
    std::vector<float> flow_lengths_to_channel_end(const std::vector<int>& channel_nodes,
                                                   const QelFlowInfo& FlowInfo) const;
    // Per node: whether `base_test` holds for some node of its upslope area
    // (itself included); one pass over the node stack.
    std::vector<bool> flag_upslope_areas(const QelFlowInfo& FlowInfo, const std::vector<bool>& base_test) const;
    // Per node: on the outer ring of the grid, or beside a nodata cell of the
    // flow routing (the edge test of node_tester).
    std::vector<bool> edge_or_nodata_nodes(const QelFlowInfo& FlowInfo) const;
    bool is_edge_or_beside_nodata(int row, int col, const QelFlowInfo& FlowInfo) const;
    // Per node: QelFlowInfo::is_upstream_influenced_by_nodata for every node
    // at once (a node of its upslope area is on the outer ring or has a nodata
    // cell of the raster in its 3 x 3 block). The pruning operations need it
    // for every junction, and the flow routing answers one node per call by
    // scanning its whole upslope area, so calling it per junction would cost
    // the sum of all junction basins instead of one pass over the stack.
    std::vector<bool> raster_nodata_nodes(const QelFlowInfo& FlowInfo, const QelRaster& Topography) const;
    // The outlet of a junction's basin (its link's penultimate node).
    int basin_outlet_node(int junction, const QelFlowInfo& FlowInfo) const;
    // The upslope junction whose node has the greatest raster value (> 0).
    int farthest_upslope_junction(int junction, const QelRaster& DistanceFromOutlet,
                                  const QelFlowInfo& FlowInfo) const;
    // Source nodes of an outlet junction, farthest from the outlet first.
    std::vector<int> sources_farthest_first(int junction, const QelRaster& DistanceFromOutlet,
                                            const QelFlowInfo& FlowInfo) const;
    // Channels that stop at the first cell already taken by an earlier channel.
    void trace_disjoint_channels(const std::vector<int>& outlet_junctions, const std::vector<int>& outlet_nodes,
                                 const QelFlowInfo& FlowInfo, const QelRaster& DistanceFromOutlet,
                                 std::vector<int>& sources, std::vector<int>& end_nodes,
                                 std::vector<int>& channel_outlet_nodes) const;
    void overlapping_channels(const QelFlowInfo& FlowInfo, const std::vector<int>& outlet_junctions,
                              const QelRaster& DistanceFromOutlet, bool to_penultimate_node, bool longest_only,
                              int n_nodes_to_visit, std::vector<int>& source_nodes, std::vector<int>& outlet_nodes,
                              std::vector<int>& baselevel_nodes) const;
    // Labels the basins of the runs in the given order; a cell keeps the
    // label of the first run that reaches it.
    struct BasinRun
    {
        int first_node;  // the basin's outlet
        int label;
        bool blank_first_node;  // hollows: the outlet cell stays NoDataValue
    };
    QelIndexRaster paint_basins(const std::vector<BasinRun>& runs, const QelFlowInfo& FlowInfo) const;
    void check_junction_in_list(int junction, const std::string& operation) const;
    // Stack-order choice of outlets: the most downstream nodes that pass `accept`.
    std::vector<int> choose_outlets_in_stack_order(const QelFlowInfo& FlowInfo, const std::vector<bool>* skip,
                                                   const std::vector<bool>& accept) const;
    void no_basin_found() const;
    // The edge rule of a junction list: `donor_influenced` tells, per
    // junction, whether its basin is touched.
    std::vector<int> junctions_with_clean_donors(const std::vector<int>& junctions,
                                                 const std::vector<bool>& donor_influenced) const;

    // ---- Tables ----
    // The channel-network rows: node, junction, order, receiver node and
    // receiver junction, in GetChannelNodesAndJunctions order.
    struct ChannelRow
    {
        int node;
        int junction;
        int order;
        int row;
        int col;
        int receiver_node;
        int receiver_junction;
    };
    // Calls visit(row) for every channel node, in GetChannelNodesAndJunctions
    // order, without building the list.
    template <typename Visit>
    void for_each_channel_row(const QelFlowInfo& FlowInfo, Visit visit) const;
    // The same rows a link at a time: visit_link(rows, count) for each
    // junction's rows, from its node down its link.
    template <typename VisitLink>
    void for_each_channel_link(const QelFlowInfo& FlowInfo, VisitLink visit_link) const;
    // A channel row and the latitude and longitude of its cell.
    struct LocatedChannelRow
    {
        ChannelRow channel;
        double latitude;
        double longitude;
    };
    typedef QelTableSchema<LocatedChannelRow, QelBufferedText> ChannelTableSchema;
    // The link columns of a channel row, one value each for every
    // channel-network table that carries them (the line GeoJSON writes the
    // same integers under its own names, a link at a time).
    static QelTableCell junction_cell(const ChannelRow& r) { return QelTableCell::whole(r.junction); }
    static QelTableCell order_cell(const ChannelRow& r) { return QelTableCell::whole(r.order); }
    static QelTableCell node_cell(const ChannelRow& r) { return QelTableCell::whole(r.node); }
    static QelTableCell receiver_node_cell(const ChannelRow& r) { return QelTableCell::whole(r.receiver_node); }
    static QelTableCell receiver_junction_cell(const ChannelRow& r)
    {
      return QelTableCell::whole(r.receiver_junction);
    }
    // The receiver junction's column, which every channel-network table
    // carries after its link columns (and the line GeoJSON as a property of
    // the same name), of any row that holds its channel row.
    static constexpr const char* ReceiverJunctionHeader = "receiver_JI";
    template <class Row>
    static QelTableCell receiver_junction_of(const Row& r)
    {
      return receiver_junction_cell(r.channel);
    }
    // The columns every channel-network table begins with: latitude,
    // longitude, junction, order, node and receiver node, then the elevation
    // under each cell ("elevation(m)") when `Elevation` is given, then the
    // receiver junction.
    static ChannelTableSchema channel_network_columns(const QelRaster* Elevation = nullptr);
    // file_name: one row per channel node in the columns of `schema`.
    std::string write_channel_network_table(const QelFlowInfo& FlowInfo, const std::string& file_name,
                                            const ChannelTableSchema& schema) const;
    // The line GeoJSON with the elevation, flow distance and drainage area of
    // each channel row from the three functions of the row (each called once
    // per row, in row order; a link's rows are read by one function after
    // the other).
    template <class Elevation, class Distance, class Area>
    void write_line_vector(const QelFlowInfo& FlowInfo, const std::string& name, Elevation elevation,
                           Distance distance_from_outlet, Area drainage_area) const;
    // The line GeoJSON with the flow distance summed along the links and each
    // node's drainage area from the flow routing.
    template <class Elevation>
    void write_line_vector_along_links(const QelFlowInfo& FlowInfo, const std::string& name,
                                       Elevation elevation) const;

    int NJunctions = 0;
    std::vector<int> SourceNodes;
    std::vector<int> BaseLevelJunctions;
    std::vector<int> JunctionNodes;
    std::vector<int> JunctionOrders;
    std::vector<int> BaseLevelBasin;
    std::vector<int> DonorCounts;
    std::vector<int> Receivers;
    std::vector<int> DonorDelta;
    std::vector<int> DonorStack;
    std::vector<int> SVector;
    std::vector<int> SVectorIndex;
    std::vector<int> NContributingJunctions;
    QelStreamOrderGrid StreamOrderArray;
    // Confluence cells (row * NCols + col) with their count: 1 where a walk
    // first met an earlier path, one more for each later walk through it.
    // Held sparse, since confluences are few; JunctionArray is the grid of
    // get_JunctionArray, built on request.
    std::unordered_map<long long, int> JunctionCounts;
    mutable TNT::Array2D<int> JunctionArray;
    // The junction of each junction cell, by cell; JunctionIndexArray is the
    // grid of get_JunctionIndexArray, built on request.
    std::unordered_map<long long, int> JunctionOfCell;
    mutable TNT::Array2D<int> JunctionIndexArray;

    // =======================================================================
    // Channel heads, hillslopes, ridges, typology and confluence geometry.
    // QelJunctionNetworkHeads.cpp (channel heads from chi profiles and from
    // curvature, valleys), QelJunctionNetworkHillslopes.cpp (hillslope-to-
    // channel metrics, hillslope partition and coupling),
    // QelJunctionNetworkRidges.cpp (ridges and hilltops),
    // QelJunctionNetworkTypology.cpp (river typology segments) and
    // QelJunctionNetworkAngles.cpp (junction angles, segment bearings).
    // =======================================================================
  public:
    // ---- Channel heads from chi profiles ----
    // Each profile runs from the candidate's farthest upslope cell (by flow
    // distance) down to a junction; its head is the best break of the
    // chi-elevation profile (QelChannel::calculate_channel_heads). A
    // candidate that yields no head is left out of the lists.

    // The uppermost heads of the sources' profiles, each ending
    // `n_junctions_below` junctions below the source's junction.
    std::vector<int> GetChannelHeadsChiMethodFromSources(std::vector<int> Sources, int MinSegLength, float A_0,
                                                         float m_over_n, const QelFlowInfo& FlowInfo,
                                                         const QelRaster& FlowDistance, const QelRaster& Elevation,
                                                         int n_junctions_below) const;
    // NoDataValue when there is no head (negative count, no junction at
    // the source, no scoring split, a break on the edge of the data).
    int GetChannelHeadsChiMethodFromSourceNode(int Source, int MinSegLength, float A_0, float m_over_n,
                                               const QelFlowInfo& FlowInfo, const QelRaster& FlowDistance,
                                               const QelRaster& Elevation, int n_junctions_below) const;
    // Valley nodes: each profile ends at the receiver junction of the
    // junction at the node's receiver.
    std::vector<int> GetChannelHeadsChiMethodFromValleys(std::vector<int> ValleyNodes, int MinSegLength, float A_0,
                                                         float m_over_n, const QelFlowInfo& FlowInfo,
                                                         const QelRaster& FlowDistance,
                                                         const QelRaster& Elevation) const;
    int GetChannelHeadsChiMethodFromNode(int NodeIndex, int MinSegLength, float A_0, float m_over_n,
                                         const QelFlowInfo& FlowInfo, const QelRaster& FlowDistance,
                                         const QelRaster& Elevation) const;
    // The node indices of one source's profile channel (to the junction
    // `n_junctions_below` receiver steps below its junction), NoDataValue
    // elsewhere.
    QelIndexRaster GetChannelfromDreich(int Source, int unused_segment_length, float A_0, float m_over_n,
                                        const QelFlowInfo& FlowInfo, const QelRaster& FlowDistance,
                                        const QelRaster& Elevation, std::string unused_path,
                                        int n_junctions_below) const;
    // All sources' profile channels in one raster; later sources overwrite.
    QelIndexRaster GetChannelsDreich(std::vector<int> Sources, int unused_segment_length, float A_0, float m_over_n,
                                     const QelFlowInfo& FlowInfo, const QelRaster& FlowDistance,
                                     const QelRaster& Elevation, std::string unused_path,
                                     int n_junctions_below) const;
    // path + prefix + "_chan_profile_" + end junction + "_chan.csv" per source.
    void write_valley_hilltop_chi_profiles_to_csv(std::vector<int> Sources, float A_0, float m_over_n,
                                                  const QelFlowInfo& FlowInfo, const QelRaster& FlowDistance,
                                                  const QelRaster& Elevation, int n_junctions_below,
                                                  std::string path, std::string prefix) const;
    // Every node upslope of the junction classified from its binned
    // chi-elevation profile: 1 channel, 0 hillslope, NoDataValue outside.
    // Writes "chi_profile_all_<junction>.txt" and "chi_profile_<junction>.txt"
    // in the working directory. The binned statistic is the median elevation.
    TNT::Array2D<int> GetChannelHeadsChiMethodAllPixels(int JunctionNumber, float A_0, float m_over_n,
                                                        float bin_width, const QelFlowInfo& FlowInfo,
                                                        const QelRaster& Elevation) const;
    // The uppermost of those channel nodes; no file.
    std::vector<int> GetSourceNodesChiMethodAllPixels(int JunctionNumber, float A_0, float m_over_n,
                                                      float bin_width, const QelFlowInfo& FlowInfo,
                                                      const QelRaster& Elevation) const;

    // ---- Channel heads from curvature, and valleys ----

    // Seeds: threshold curvature > threshold and convergence curvature > 0;
    // the heads are the seeds that no other channel cell drains into
    // through convergent ground, highest first. Seeds without a node are
    // left out.
    std::vector<int> calculate_pelletier_channel_heads_HRV(const QelFlowInfo& FlowInfo,
                                                           TNT::Array2D<float> Elevation, float curvature_threshold,
                                                           const TNT::Array2D<float>& ThresholdCurvature,
                                                           const TNT::Array2D<float>& ConvergenceCurvature) const;
    std::vector<int> identify_upstream_limits(const QelFlowInfo& FlowInfo, const TNT::Array2D<float>& Elevation,
                                              std::vector<int> seed_rows, std::vector<int> seed_cols,
                                              const TNT::Array2D<float>& ConvergenceCurvature) const;
    // Channel cells above three standard deviations of the curvature that
    // have no other channel cell upslope.
    std::vector<int> calculate_pelletier_channel_heads(float unused_threshold, const QelFlowInfo& FlowInfo,
                                                       const TNT::Array2D<float>& Curvature) const;
    // The junction at the lower end of the first stretch of more than
    // `run_length` valley cells below each source, NoDataValue elsewhere.
    TNT::Array2D<int> find_valleys(const QelFlowInfo& FlowInfo, const TNT::Array2D<float>& Curvature,
                                   std::vector<int> Sources, int run_length, float curvature_threshold) const;
    TNT::Array2D<int> find_valleys_adaptive_threshold(const QelFlowInfo& FlowInfo,
                                                      const TNT::Array2D<float>& Curvature,
                                                      std::vector<int> Sources, int run_length,
                                                      const TNT::Array2D<float>& ThresholdGrid) const;
    TNT::Array2D<int> find_valleys_using_channel_mask(const QelFlowInfo& FlowInfo,
                                                      const TNT::Array2D<int>& ChannelMask,
                                                      std::vector<int> Sources, int run_length) const;

    // ---- Hillslope-to-channel metrics ----
    // The nearest channel of a node is the first channel node of at least the
    // threshold order on its flow path (the node itself when it is one).

    // Raster value at the node minus that at its nearest channel;
    // NoDataValue when the flow path meets no channel.
    float get_distance_to_nearest_channel(int node, int threshold_order, const QelFlowInfo& FlowInfo,
                                          const QelRaster& FlowDistance) const;
    float get_relief_to_nearest_channel(int node, int threshold_order, const QelFlowInfo& FlowInfo,
                                        const QelRaster& Elevation) const;
    QelRaster get_distance_to_nearest_channel_raster(int threshold_order, const QelFlowInfo& FlowInfo,
                                                     const QelRaster& Values) const;
    QelRaster get_relief_to_nearest_channel_raster(int threshold_order, const QelFlowInfo& FlowInfo,
                                                   const QelRaster& Values) const;
    // The walk to the nearest channel: the channel node, the flow length
    // from the node's receiver on, and the raster value there (NoDataValue
    // when the path ends at a base level without a channel).
    void get_info_nearest_channel_to_node(int& StartNode, int& threshold_order, const QelFlowInfo& FlowInfo,
                                          const QelRaster& Values, int& ChannelNode, float& FlowLength,
                                          float& ChannelValue) const;
    void get_info_nearest_channel_to_node_main_stem(int& StartNode, const QelFlowInfo& FlowInfo,
                                                    const QelRaster& ReliefValues, const QelRaster& ReportedValues,
                                                    const QelIndexChannel& MainStem, int& ChannelNode,
                                                    float& FlowLength, float& ReportedValue, float& Relief) const;
    QelRaster calculate_relief_from_channel(const QelRaster& Elevation, const QelFlowInfo& FlowInfo,
                                            int threshold_order) const;
    // Negative upstream, positive downstream; NoDataValue when no floodplain
    // edge lies within the search distance.
    float find_distance_to_nearest_floodplain_pixel(int node, int search_distance, const QelRaster& Floodplain,
                                                    const QelFlowInfo& FlowInfo) const;
    // NoDataValue for an empty reach.
    float find_mean_elevation_of_channel_reach(int node, int reach_length, const QelRaster& Elevation,
                                               const QelFlowInfo& FlowInfo) const;
    TNT::Array2D<int> Get_Elevation_of_Nearest_Channel_for_Connected_Components(
        const QelIndexRaster& Patches, const QelRaster& Elevation, const QelRaster& ChannelSearchValues,
        const QelFlowInfo& FlowInfo, int threshold_order, int reach_length) const;
    QelRaster calculate_relief_from_channel_connected_components(const QelRaster& Elevation,
                                                                 const QelIndexRaster& Patches,
                                                                 const QelRaster& ChannelSearchValues,
                                                                 const QelFlowInfo& FlowInfo, int threshold_order,
                                                                 int reach_length) const;

    // ---- Ridges and hilltops ----

    // 1 where two basins of one order touch, for every order.
    QelRaster ExtractRidges(const QelFlowInfo& FlowInfo) const;
    // The highest order at which each cell is a ridge, from min to max order.
    QelRaster ExtractRidges(const QelFlowInfo& FlowInfo, int& min_order, int& max_order) const;
    QelRaster ExtractHilltops(const QelRaster& Ridges, const QelRaster& Slope, float max_slope) const;
    // Boundary nodes of the basin above every junction's link, each with the
    // order of the most downstream such junction.
    std::map<int, int> ExtractAllRidges(const QelFlowInfo& FlowInfo) const;
    // The same, writing "latitude,longitude,row,col,junction,stream_order,contributing_pixels".
    std::map<int, int> ExtractAllRidges(const QelFlowInfo& FlowInfo, std::string file_name) const;
    // The same as (node, order) pairs by ascending node: an eighth of the map's memory.
    std::vector<std::pair<int, int>> ExtractAllRidgeNodes(const QelFlowInfo& FlowInfo) const;
    // The nodes farther than `distance` (straight line) from their nearest
    // downslope channel node.
    std::map<int, int> filter_nodes_by_distance_to_channel(std::map<int, int> nodes, float distance,
                                                           const QelFlowInfo& FlowInfo, const QelRaster& unused,
                                                           int threshold_order) const;
    // The same for (node, order) pairs, kept in their order.
    std::vector<std::pair<int, int>> filter_nodes_by_distance_to_channel(
        const std::vector<std::pair<int, int>>& nodes, float distance, const QelFlowInfo& FlowInfo,
        int threshold_order) const;

    // ---- River typology segments ----

    void TypologyModel(const QelFlowInfo& FlowInfo, std::vector<int> Sources, std::vector<int> CatchmentOutlets,
                       std::vector<int> CatchmentIDs, std::vector<int> HydroCodes, int length_factor, int unused,
                       const QelRaster& Elevation, const QelRaster& MedianDischarge, QelIndexRaster& SegmentIDs,
                       std::vector<std::vector<int>>& IntegerLists, std::vector<std::vector<float>>& FloatLists) const;
    void remove_tributary_segments(const QelFlowInfo& FlowInfo, std::vector<int> Nodes,
                                   std::vector<std::vector<int>>& IntegerLists,
                                   std::vector<std::vector<float>>& FloatLists) const;
    // Name up to its last "." + "_sub_reaches.csv".
    void print_channel_segments_to_csv(const QelFlowInfo& FlowInfo, std::vector<std::vector<int>> IntegerLists,
                                       std::vector<std::vector<float>> FloatLists, std::string file_name) const;

    // ---- Hillslope partition and coupling ----

    // Each hillslope cell takes the label of the first labelled cell on its
    // flow path; NoDataValue where the path reaches a base level first.
    QelIndexRaster SplitHillslopes(const QelFlowInfo& FlowInfo, const QelIndexRaster& ChannelSegments) const;
    // Mask cells of value 1 are passed through unlabelled; only cells of
    // value 0 start a walk.
    QelIndexRaster SplitHillslopes(const QelFlowInfo& FlowInfo, const QelIndexRaster& ChannelSegments,
                                   const QelIndexRaster& Mask) const;
    std::vector<int> FindFarthestUpslopeHilltopsFromSources(int JunctionNumber, const QelFlowInfo& FlowInfo,
                                                            const QelRaster& FlowDistance) const;
    // Traces a hillslope node to the channel: true with the channel node it
    // reached, false when the trace had to be skipped.
    typedef std::function<bool(int hillslope_node, int& channel_node)> HillslopeTrace;
    // Every hillslope node (channel raster NoDataValue) of the basin above the
    // junction's link, highest first, with the channel node `trace` reaches.
    void couple_hillslope_nodes_to_channel_nodes(const QelRaster& Elevation, const QelFlowInfo& FlowInfo,
                                                 const QelIndexRaster& ChannelRaster, int JunctionNumber,
                                                 std::vector<int>& HillslopeNodes, std::vector<int>& ChannelNodes,
                                                 const HillslopeTrace& trace) const;
    // The same with the D-infinity trace to a channel along the aspect raster
    // (QelFlowInfo::D_Inf_single_trace_to_channel); a trace that comes back
    // failed, or without a channel node, is skipped.
    void couple_hillslope_nodes_to_channel_nodes(const QelRaster& Elevation, const QelFlowInfo& FlowInfo,
                                                 const QelRaster& Aspect, const QelIndexRaster& ChannelRaster,
                                                 int JunctionNumber, std::vector<int>& HillslopeNodes,
                                                 std::vector<int>& ChannelNodes) const;

    // ---- Junction angles ----
    // An empty junction list stands for every junction; a junction at or
    // above NJunctions is fatal, a negative one is skipped with a warning.

    // Per junction: [angle between the tributaries (rad), order of the
    // junction, order of donor 1, order of donor 2].
    std::map<int, std::vector<float>> calculate_junction_angles(std::vector<int> JunctionList,
                                                                const QelFlowInfo& FlowInfo) const;
    void print_junction_angles_to_csv(std::vector<int> JunctionList, const QelFlowInfo& FlowInfo,
                                      std::string csv_name) const;
    // Mean, standard error, count, median, 25th and 75th percentile and
    // median absolute deviation of the angles upslope of the junction.
    std::vector<float> calculate_junction_angle_statistics_upstream_of_junction(int target_junction,
                                                                                const QelFlowInfo& FlowInfo) const;
    void calculate_junction_angle_statistics_for_order(const QelFlowInfo& FlowInfo, int BasinOrder,
                                                       std::vector<int>& junction_list,
                                                       std::vector<float>& junction_angle_averages,
                                                       std::vector<float>& junction_angle_stderr,
                                                       std::vector<int>& N_junctions) const;
    void print_junction_angles_from_basin_list(std::vector<int> basin_junctions, const QelFlowInfo& FlowInfo,
                                               std::string csv_name) const;
    // Integer vector: orders of the junction, donor 1, donor 2, receiver.
    // Float vector: the 12 link measures (areas, angles, R^2, bearings).
    void calculate_junction_angles_complete(std::vector<int> JunctionList, const QelFlowInfo& FlowInfo,
                                            std::map<int, std::vector<int>>& JA_int_info,
                                            std::map<int, std::vector<float>>& JA_float_info) const;
    // The same with 33 floats: flow distances, elevations and gradients of
    // the three links, whole and within the vertical interval.
    void calculate_junction_angles_complete(std::vector<int> JunctionList, const QelFlowInfo& FlowInfo,
                                            const QelRaster& Elevation, const QelRaster& FlowDistance,
                                            float vertical_interval,
                                            std::map<int, std::vector<int>>& JA_int_info,
                                            std::map<int, std::vector<float>>& JA_float_info) const;
    void print_complete_junction_angles_to_csv(std::vector<int> JunctionList, const QelFlowInfo& FlowInfo,
                                               std::string csv_name) const;
    void print_complete_junction_angles_to_csv(std::vector<int> JunctionList, const QelFlowInfo& FlowInfo,
                                               const QelRaster& Elevation, const QelRaster& FlowDistance,
                                               float vertical_interval, std::string csv_name) const;

    // ---- Segment bearings and gradients ----

    // Integer vector: the junction's order. Float vector: the 17 segment
    // measures (area, bearings, gradients, ends and vertical-interval node).
    void calculate_segment_bearings_and_gradients_complete(std::vector<int> JunctionList,
                                                           const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                                           const QelRaster& FlowDistance, float vertical_interval,
                                                           std::map<int, std::vector<int>>& SBG_int_info,
                                                           std::map<int, std::vector<float>>& SBG_float_info) const;
    void print_complete_segment_bearings_and_gradients_to_csv(std::vector<int> JunctionList,
                                                              const QelFlowInfo& FlowInfo,
                                                              const QelRaster& Elevation,
                                                              const QelRaster& FlowDistance, float vertical_interval,
                                                              std::string csv_name) const;
    void print_complete_segment_bearings_and_gradients_to_geojson(std::vector<int> JunctionList,
                                                                  const QelFlowInfo& FlowInfo,
                                                                  const QelRaster& Elevation,
                                                                  const QelRaster& FlowDistance,
                                                                  float vertical_interval,
                                                                  std::string geojson_name) const;

  private:
    // ---- Shared by the operations above ----

    // (node, ridge junction) of every ridge node by ascending node: the most
    // downstream junction on whose basin boundary the node lies. Prints the
    // per-junction lines of ExtractAllRidges, in their file form when asked.
    std::vector<std::pair<int, int>> ridge_nodes_and_junctions(const QelFlowInfo& FlowInfo, bool with_file) const;
    // Whether the node's cell holds an order of at least `threshold_order`.
    bool is_channel_node_of_order(int node, int threshold_order, const QelFlowInfo& FlowInfo) const;
    // Per node: the first node of at least the threshold order on its flow
    // path (itself included), else the path's base-level node; one pass
    // over the node stack.
    std::vector<int> nearest_downslope_channel_nodes(int threshold_order, const QelFlowInfo& FlowInfo) const;
    // The candidates (in input order, repeats kept) with no other candidate
    // in their upslope area; NoDataValue entries are dropped. One pass over
    // the node stack.
    std::vector<int> uppermost_candidates(const std::vector<int>& candidates, const QelFlowInfo& FlowInfo) const;
    // The junction reached by `n_steps` steps downstream, each to the first
    // junction cell met along the receivers.
    int junction_steps_downstream(int junction, int n_steps, const QelFlowInfo& FlowInfo) const;
    // The chi-profile head between two nodes, NoDataValue for none (also for
    // a break on the grid border or beside nodata, where the profile is cut).
    int chi_profile_head(int start_node, int end_node, int MinSegLength, float A_0, float m_over_n,
                         const QelFlowInfo& FlowInfo, const QelRaster& Elevation) const;
    // The end node of a source's profile; false (after its message) when
    // the source has none.
    bool source_profile_end(int Source, int n_junctions_below, bool steps_by_receiver_junction,
                            const QelFlowInfo& FlowInfo, int& end_node, int& end_junction) const;
    // The farthest upslope node of a node by a raster, read without copying it.
    int farthest_upslope_node(int node, const QelRaster& Values, const QelFlowInfo& FlowInfo) const;
    // The binned chi-elevation classification of every node upslope of a
    // junction (1 channel, 0 hillslope), in upslope order.
    void classify_upslope_nodes_by_chi_bins(int JunctionNumber, float A_0, float m_over_n, float bin_width,
                                            const QelFlowInfo& FlowInfo, const QelRaster& Elevation,
                                            bool write_profile_files, std::vector<int>& upslope_nodes,
                                            std::vector<int>& is_channel) const;
    // The valley search shared by the three find_valleys forms.
    TNT::Array2D<int> find_valleys_by_rule(const QelFlowInfo& FlowInfo, const std::vector<int>& Sources,
                                           int run_length, const std::function<bool(int, int)>& stops,
                                           const std::function<bool(int, int)>& counts) const;
    QelRaster float_raster_of(const TNT::Array2D<float>& grid) const;
    // Checks a junction of a measurement list: fatal at or above NJunctions
    // (with the operation's message), false after a warning when negative.
    bool junction_is_measurable(int junction, const std::string& fatal_operation) const;
    // Replaces an empty junction list by every junction, after the message.
    void expand_empty_junction_list(std::vector<int>& junctions, const std::string& message) const;
    // The complete junction angles; the elevation and flow-distance entries
    // only when both rasters are given.
    void junction_angles_complete(std::vector<int> JunctionList, const QelFlowInfo& FlowInfo,
                                  const QelRaster* Elevation, const QelRaster* FlowDistance, float vertical_interval,
                                  std::map<int, std::vector<int>>& JA_int_info,
                                  std::map<int, std::vector<float>>& JA_float_info) const;
    // The complete junction-angle table: its header and its rows, in junction order.
    void write_complete_angle_table(std::ostream& out, const QelFlowInfo& FlowInfo,
                                    const std::map<int, std::vector<int>>& int_info,
                                    const std::map<int, std::vector<float>>& float_info, bool with_rasters) const;
    // A raster's value at a node's cell.
    static float value_of_node(const QelRaster& Raster, int node, const QelFlowInfo& FlowInfo)
    {
      return Raster.get_data_element(FlowInfo.row_of_node(node), FlowInfo.col_of_node(node));
    }
};

#endif
