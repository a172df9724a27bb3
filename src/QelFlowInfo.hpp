// The steepest-descent (D8) flow network of one filled elevation raster.
//
// Every data cell is a node, numbered from 0 in row-major order. Each node
// drains to one receiver, the neighbour of steepest descent, or to itself (a
// base-level node). From the receivers the network keeps each node's donors
// (flat lists, one after another, indexed by DonorDelta), a node stack in
// which every receiver stands before its donors and the nodes upslope of any
// node form one contiguous run, and the number of contributing nodes of every
// node. Every question about flow is answered from these arrays by node index,
// as passes over the stack: accumulations run the stack backwards, downstream
// properties (flow distance, chi) forwards.
//
// The network is built once and never changed afterwards; its members are
// read through the const accessors.
#ifndef QelFlowInfo_HPP
#define QelFlowInfo_HPP

#include <map>
#include <string>
#include <vector>

#include "QelIndexRaster.hpp"
#include "QelRaster.hpp"
#include "QelShapeTools.hpp"

// The eight D8 neighbours, shared by the flow network and the depression
// filling. A direction code indexes the offsets: 0 north, 1 north-east,
// 2 east, 3 south-east, 4 south, 5 south-west, 6 west, 7 north-west (row 0 is
// the northern row); odd codes are the diagonals.
namespace QelD8
{
constexpr int RowOffset[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int ColOffset[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr bool is_diagonal(int code) { return (code & 1) != 0; }
// A diagonal step is this many cell sizes long (single-precision sqrt 2).
constexpr float DiagonalLength = 1.4142135f;
// Drops towards a diagonal neighbour are weighted by this factor (the
// single-precision 1/sqrt 2); the filling uses it for its diagonal increment.
constexpr float DiagonalWeight = 0.70710677f;
// FlowLengthCode of a receiver in each direction: 1 cardinal, 2 diagonal.
constexpr int LengthCode[8] = {1, 2, 1, 2, 1, 2, 1, 2};
}  // namespace QelD8

class QelFlowInfo
{
  public:
    // ---- Construction (network model and D8 routing) ----

    QelFlowInfo() { create(); }
    // Boundary strings of the north, east, south and west edges: a first
    // character B/b makes a base-level side, P/p a periodic side, anything
    // else a no-flux side. The caller's vector is not changed.
    QelFlowInfo(std::vector<std::string>& boundary_conditions, QelRaster& topography)
    {
      create(boundary_conditions, topography);
    }
    // All four sides "No Flux".
    explicit QelFlowInfo(QelRaster& topography) { create(topography); }
    QelFlowInfo(const QelFlowInfo& other) = default;
    QelFlowInfo& operator=(const QelFlowInfo& other) = default;
    ~QelFlowInfo() = default;

    // An empty network that no query may be asked.
    void create() {}
    void create(std::vector<std::string>& boundary_conditions, QelRaster& topography);
    // All four sides "No Flux".
    void create(QelRaster& topography);
    // Restores a network from prefix + ".FIpickle.hdr" and prefix + ".FIpickle".
    void create(std::string prefix);

    // Places `node` and every node upslope of it in the stack from position
    // `stack_position` on (advanced past them), depth-first with donors in
    // list order, each marked with `base_level_node`. The walk does not go
    // below `base_level_node` when it meets it.
    void add_to_stack(int node, int& stack_position, int base_level_node);
    // SVectorIndex and NContributingNodes from SVector and Receivers.
    void calculate_upslope_reference_indices();

    // ---- Members (read only) ----

    int get_NRows() const { return NRows; }
    int get_NCols() const { return NCols; }
    float get_XMinimum() const { return XMinimum; }
    float get_YMinimum() const { return YMinimum; }
    float get_DataResolution() const { return DataResolution; }
    int get_NoDataValue() const { return NoDataValue; }
    const std::map<std::string, std::string>& get_GeoReferencingStrings() const { return GeoReferencingStrings; }
    int get_NDataNodes() const { return NDataNodes; }
    const TNT::Array2D<int>& get_NodeIndex() const { return NodeIndex; }
    const TNT::Array2D<int>& get_FlowDirection() const { return FlowDirection; }
    const TNT::Array2D<int>& get_FlowLengthCode() const { return FlowLengthCode; }
    const std::vector<int>& get_NodeRow() const { return NodeRow; }
    const std::vector<int>& get_NodeCol() const { return NodeCol; }
    const std::vector<int>& get_BaseLevelNodes() const { return BaseLevelNodes; }
    const std::vector<int>& get_DonorCounts() const { return DonorCounts; }
    const std::vector<int>& get_Receivers() const { return Receivers; }
    const std::vector<int>& get_DonorDelta() const { return DonorDelta; }
    const std::vector<int>& get_DonorStack() const { return DonorStack; }
    const std::vector<int>& get_SVector() const { return SVector; }
    const std::vector<int>& get_BaseLevelBasin() const { return BaseLevelBasin; }
    const std::vector<int>& get_SVectorIndex() const { return SVectorIndex; }
    const std::vector<int>& get_NContributingNodes() const { return NContributingNodes; }
    const std::vector<std::string>& get_BoundaryConditions() const { return BoundaryConditions; }

    // Ends the run with the node-range message unless 0 <= node < NDataNodes.
    void check_node(int node) const;
    // Whether the cell holds a node; decided from the node vectors, so that a
    // nodata value that is also a node index (0, say) is not mistaken for one.
    bool is_node_cell(int row, int col) const
    {
      if (row < 0 || row >= NRows || col < 0 || col >= NCols)
        return false;
      const int node = NodeIndex[row][col];
      return node >= 0 && node < NDataNodes && NodeRow[node] == row && NodeCol[node] == col;
    }

    // ---- Node lookups, upslope and downslope queries ----

    // Cell centre: the product and the corner in single precision, the half
    // cell in double. No range test.
    void get_x_and_y_locations(int row, int col, double& x, double& y) const;
    void get_x_and_y_locations(int row, int col, float& x, float& y) const;
    void get_x_and_y_from_current_node(int node, float& x, float& y) const;
    // Both point lookups use the library's one point-to-cell rule (cells
    // closed on their west and north edges).
    bool check_if_point_is_in_raster(float x, float y) const;
    // NoDataValue outside the grid and on nodata cells.
    int get_node_index_of_coordinate_point(float x, float y) const;

    void retrieve_current_row_and_col(int node, int& row, int& col) const;
    // NoDataValue at a nodata cell or outside the grid.
    int get_NodeIndex_from_row_col(int row, int col) const;
    int retrieve_node_from_row_and_column(int row, int col) const;
    void retrieve_rows_and_cols_from_node_list(std::vector<int> nodes, std::vector<int>& rows,
                                               std::vector<int>& cols) const;
    // NoDataValue for entries equal to NoDataValue.
    std::vector<float> get_raster_values_for_nodes(QelRaster& raster, std::vector<int>& nodes) const;

    void retrieve_receiver_information(int node, int& receiver, int& receiver_row, int& receiver_col) const;
    void retrieve_receiver_information(int node, int& receiver) const;
    // A base-level node's list begins with the node itself.
    std::vector<int> retrieve_donors_to_node(int node) const;
    std::vector<int> get_donor_nodes(int node) const;
    int is_node_base_level(int node) const;
    int retrieve_base_level_node(int node) const;
    // The largest basin size among the base-level nodes (a count, not a node).
    int retrieve_largest_base_level() const;

    // Square metres: contributing nodes x cell size x cell size.
    float get_DrainageArea_square_m(int node) const;
    float get_DrainageArea_square_km(int node) const;

    // The node first, then its upslope nodes in stack order.
    std::vector<int> get_upslope_nodes(int node) const;
    std::vector<int> get_upslope_nodes_include_outlet(int node) const;
    // 1 when `test_node` drains through `current_node` (a node is upstream of itself).
    int is_node_upstream(int current_node, int test_node) const;
    std::vector<int> retrieve_contributing_pixels_from_node_list(std::vector<int> nodes) const;
    // The upslope node of largest raster value above 0 (first in stack order
    // on ties), or `node` itself.
    int find_farthest_upslope_node(int node, QelRaster& raster) const;

    // The node, its receivers in turn, and last its base-level node.
    std::vector<int> get_flow_path(int node) const;
    // Empty when the point is outside the grid or on a nodata cell.
    std::vector<int> get_flow_path(float x, float y) const;
    // Walks down from `start_node`, marking passed cells with 1 in `visited`;
    // stops at `outlet`, at a base level, or `n_visited` cells after joining
    // cells already marked (-9999: no limit).
    int get_downslope_node_after_fixed_visited_nodes(int start_node, int outlet, int n_visited,
                                                     QelIndexRaster& visited) const;
    // The candidate nearest in straight-line distance (the first on ties);
    // NoDataValue for an empty list.
    int find_nearest_node_in_vector(int node, std::vector<int> candidates) const;

    // ---- Flow distance and chi ----

    // Flow distance (m) of every node from its base-level node.
    QelRaster distance_from_outlet() const;
    // Chi along a node's upslope run (as get_upslope_nodes gives it), from 0
    // at its first node: the integral of (A_0 / A)^m_over_n over flow distance.
    std::vector<float> get_upslope_chi(std::vector<int>& upslope_nodes, float m_over_n, float A_0) const;
    std::vector<float> get_upslope_chi(std::vector<int>& upslope_nodes, float m_over_n, float A_0,
                                       QelRaster& Discharge) const;
    std::vector<float> get_upslope_chi(int starting_node, float m_over_n, float A_0) const;
    std::vector<float> get_upslope_chi(int starting_node, float m_over_n, float A_0, QelRaster& Discharge) const;
    // Nodes below `threshold` contributing pixels are left out.
    std::map<int, float> get_upslope_chi_return_map(std::vector<int>& upslope_nodes, float m_over_n, float A_0,
                                                    int threshold) const;
    std::map<int, float> get_upslope_chi_return_map(std::vector<int>& upslope_nodes, float m_over_n, float A_0,
                                                    int threshold, QelRaster& Discharge) const;
    std::map<int, float> get_upslope_chi_from_single_starting_node(int starting_node, float m_over_n, float A_0,
                                                                   int threshold) const;
    std::map<int, float> get_upslope_chi_from_single_starting_node(int starting_node, float m_over_n, float A_0,
                                                                   int threshold, QelRaster& Discharge) const;
    // Chi written where the drainage area (m^2) is strictly above the threshold.
    QelRaster get_upslope_chi_from_multiple_starting_nodes(std::vector<int>& starting_nodes, float m_over_n,
                                                           float A_0, float area_threshold) const;
    QelRaster get_upslope_chi_from_multiple_starting_nodes(std::vector<int>& starting_nodes, float m_over_n,
                                                           float A_0, float area_threshold,
                                                           QelRaster& Discharge) const;
    QelRaster get_upslope_chi_from_multiple_starting_nodes_custom(std::vector<int>& starting_nodes,
                                                                  float m_over_n, float A_0,
                                                                  QelRaster& Discharge) const;
    QelRaster get_upslope_chi_from_all_baselevel_nodes(float m_over_n, float A_0, float area_threshold) const;
    QelRaster get_upslope_chi_from_all_baselevel_nodes(float m_over_n, float A_0, float area_threshold,
                                                       QelRaster& Discharge) const;

    // ---- Sources and channel heads ----

    // Nodes whose value reaches the threshold while no donor's does.
    std::vector<int> get_sources_index_threshold(QelIndexRaster& ContributingPixels, int threshold) const;
    // The same test on slope^2 x contributing pixels.
    std::vector<int> get_sources_slope_area(QelIndexRaster& ContributingPixels, QelRaster& Slope,
                                            int threshold) const;
    // Drops every source whose channel value differs from its receiver's.
    std::vector<int> RemoveSinglePxChannels(QelIndexRaster StreamNetwork, std::vector<int> Sources) const;
    // End points (data cells off the outer ring) that no other end point
    // drains into first.
    std::vector<int> ProcessEndPointsToChannelHeads(QelIndexRaster Ends) const;
    void MoveChannelHeadDown(std::vector<int> Sources, float MoveDist, std::vector<int>& DownslopeSources,
                             std::vector<int>& FinalHeads) const;
    void MoveChannelHeadUp(std::vector<int> Sources, float MoveDist, QelRaster DEM,
                           std::vector<int>& UpslopeSources, std::vector<int>& FinalHeads) const;

    // ---- Node and flow grids and masks ----

    QelIndexRaster write_NodeIndex_to_QelIndexRaster() const;
    QelIndexRaster write_FlowDirection_to_QelIndexRaster() const;
    // Power-of-two codes: E 1, SE 2, S 4, SW 8, W 16, NW 32, N 64, NE 128; base level 0.
    QelIndexRaster write_FlowDirection_to_QelIndexRaster_Arcformat() const;
    QelIndexRaster write_FlowLengthCode_to_QelIndexRaster() const;
    QelIndexRaster write_NContributingNodes_to_QelIndexRaster() const;
    // Nodes strictly upslope of each node.
    QelIndexRaster calculate_n_pixels_contributing_from_upslope() const;
    QelRaster write_DrainageArea_to_QelRaster() const;
    // How often each node occurs in the list.
    QelIndexRaster write_NodeIndexVector_to_QelIndexRaster(std::vector<int>& nodeindexvec) const;
    // Each listed node's (last) position in the list.
    QelIndexRaster write_NodeIndexVector_to_QelIndexRaster_Unique(std::vector<int>& nodeindexvec) const;
    QelRaster get_upslope_node_mask(std::vector<int> source_nodes) const;
    QelRaster get_upslope_node_mask(std::vector<int> source_nodes, std::vector<float> node_values) const;
    QelIndexRaster get_channel_tip_raster(std::vector<int> sources, int n_pixels) const;

    // ---- Node tables with coordinates, georeferencing ----

    // Zone NoDataValue and southern when the map info gives no usable UTM zone.
    void get_UTM_information(int& UTM_zone, bool& is_North) const;
    // NoDataValue for both without a UTM zone.
    void get_lat_and_long_locations(int row, int col, double& lat, double& longitude,
                                    QelCoordinateConverterLLandUTM Converter) const;
    void get_lat_and_long_locations(double X, double Y, double& lat, double& longitude,
                                    QelCoordinateConverterLLandUTM Converter) const;
    void get_lat_and_long_from_current_node(int node, double& lat, double& longitude,
                                            QelCoordinateConverterLLandUTM Converter) const;
    // Northing in the first output, easting in the second, in the grid's zone;
    // NoDataValue for both without a UTM zone.
    void get_x_and_y_from_latlong(double latitude, double longitude, double& northing, double& easting) const;

    // Name up to its last "." + "_nodeindices_for_Arc.csv": "x,y,node,row,col".
    void print_vector_of_nodeindices_to_csv_file(std::vector<int>& nodeindex_vec, std::string outfilename) const;
    // As above with ",unique_ID".
    void print_vector_of_nodeindices_to_csv_file_Unique(std::vector<int>& nodeindex_vec,
                                                        std::string outfilename) const;
    // "id,x,y,latitude,longitude" under the given name (the programs' sources table).
    void print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int>& nodeindex_vec,
                                                              std::string outfilename) const;
    // As above with one raster column.
    void print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int>& nodeindex_vec,
                                                              std::string outfilename, QelRaster& Raster,
                                                              std::string column_name) const;
    // path + prefix + "_nodes.csv" from rows and columns.
    void print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int> rows, std::vector<int> cols,
                                                              std::string path, std::string filename) const;
    // path + prefix + "_nodes.csv" from nodes.
    void print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int> nodeindex_vec, std::string path,
                                                              std::string filename) const;
    // path + prefix + "_nodes.csv" with flow distance, drainage area and elevation.
    void print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int> nodeindex_vec, std::string path,
                                                              std::string filename, QelRaster& Elevation,
                                                              QelRaster& FlowDistance,
                                                              QelRaster& DrainageArea) const;
    // Bearings (radians clockwise from north) along the list, averaged over
    // the steps `n_nodes` before and after each node.
    void calculate_bearings_from_nodelist(std::vector<int> nodeindex_vec, int n_nodes, bool print_bearings,
                                          std::string outfile_name, std::vector<int>& bearing_nodes,
                                          std::vector<float>& bearing_values) const;

    // ---- Flow snapshot files ----

    // prefix + ".FIpickle.hdr" (text) and prefix + ".FIpickle" (little-endian
    // 32-bit integers, whatever the host).
    void pickle(std::string prefix) const;
    void unpickle(std::string prefix);
    // name + ".txt": the node vectors, one per line.
    void print_flow_info_vectors(std::string name) const;

  private:
    // Row-major routing of every node to its steepest-descent receiver.
    void route_nodes(const TNT::Array2D<float>& elevation);
    // The donor lists (counting sort by receiver) and their offsets.
    void build_donor_lists();
    // The depth-first stack of every base-level tree, base levels in order.
    void build_stack();
    void add_to_stack(int node, int& stack_position, int base_level_node, std::vector<int>& pending);
    // DataResolution for a cardinal receiver, DataResolution x sqrt 2 for a
    // diagonal one, 0 at a base level.
    float step_length(int node) const;
    // Chi over an upslope run with the area of each node from `area_of`.
    template <typename AreaOf>
    std::vector<float> integrate_chi(const std::vector<int>& upslope_nodes, float m_over_n, float A_0,
                                     AreaOf area_of) const;
    template <typename AreaOf>
    std::map<int, float> integrate_chi_map(const std::vector<int>& upslope_nodes, float m_over_n, float A_0,
                                           int threshold, AreaOf area_of) const;
    QelRaster chi_from_outlets(std::vector<int>& starting_nodes, float m_over_n, float A_0, float area_threshold,
                               QelRaster* Discharge, bool apply_threshold) const;
    // Rasters with the network's header and georeferencing.
    QelIndexRaster index_raster_of(const TNT::Array2D<int>& grid) const;
    QelRaster raster_of(const TNT::Array2D<float>& grid) const;
    void check_node_list(const std::vector<int>& nodes) const;
    // Ends the run unless the raster has the network's rows and columns.
    void check_same_grid(int nrows, int ncols) const;
    void check_same_grid(const QelRaster& raster) const { check_same_grid(raster.get_NRows(), raster.get_NCols()); }
    void check_same_grid(const QelIndexRaster& raster) const
    {
      check_same_grid(raster.get_NRows(), raster.get_NCols());
    }
    void print_size_report() const;

    int NRows = 0;
    int NCols = 0;
    float XMinimum = 0;
    float YMinimum = 0;
    float DataResolution = 0;
    int NoDataValue = -9999;
    std::map<std::string, std::string> GeoReferencingStrings;
    int NDataNodes = 0;
    TNT::Array2D<int> NodeIndex;
    TNT::Array2D<int> FlowDirection;
    TNT::Array2D<int> FlowLengthCode;
    std::vector<int> NodeRow;
    std::vector<int> NodeCol;
    std::vector<int> BaseLevelNodes;
    std::vector<int> DonorCounts;
    std::vector<int> Receivers;
    std::vector<int> DonorDelta;
    std::vector<int> DonorStack;
    std::vector<int> SVector;
    std::vector<int> BaseLevelBasin;
    std::vector<int> SVectorIndex;
    std::vector<int> NContributingNodes;
    std::vector<std::string> BoundaryConditions;
};

#endif
