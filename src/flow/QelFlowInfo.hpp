// The steepest-descent (D8) flow network of one filled elevation raster.
//
// Every data cell is a node, numbered from 0 in row-major order. Each node
// drains to one receiver, the neighbour of steepest descent, or to itself (a
// base-level node). From the receivers the network keeps a node stack in
// which every receiver stands before its donors and the nodes upslope of any
// node form one contiguous run, and the number of contributing nodes of every
// node. Every question about flow is answered from these arrays by node index,
// as passes over the stack: accumulations run the stack backwards, downstream
// properties (flow distance, chi) forwards.
//
// What follows from other members is not stored: the cell of a node and the
// node of a cell come from the numbering's runs of data cells in each row
// (nodes are numbered row by row; QelNodeNumbering), a node's donors (its
// donor list) from the flow directions of its neighbours, the donor counts
// from the lists, the base level of a stack position from the stack positions
// of the base-level nodes; the directions take one byte per cell. The getters
// of those build whole grids or vectors on request; the per-node and per-cell
// accessors answer without them.
//
// The network is built once and never changed afterwards; its members are
// read through the const accessors.
#ifndef QelFlowInfo_HPP
#define QelFlowInfo_HPP

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flow/QelNodeNumbering.hpp"
#include "raster/QelIndexRaster.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "raster/QelD8.hpp"
#include "raster/QelGridHeader.hpp"
#include "raster/QelRaster.hpp"
#include "geodesy/QelShapeTools.hpp"

class QelHillslopeTracer;

class QelFlowInfo : public QelGridded
{
  public:
    // ---- Construction (network model and D8 routing) ----

    QelFlowInfo() { create(); }
    // Boundary strings of the north, east, south and west edges: a first
    // character B/b makes a base-level side, P/p a periodic side, anything
    // else a no-flux side. The caller's vector is not changed.
    QelFlowInfo(const std::vector<std::string>& boundary_conditions, const QelRaster& topography)
    {
      create(boundary_conditions, topography);
    }
    // All four sides "No Flux".
    explicit QelFlowInfo(const QelRaster& topography) { create(topography); }
    QelFlowInfo(const QelFlowInfo& other) = default;
    QelFlowInfo& operator=(const QelFlowInfo& other) = default;
    QelFlowInfo(QelFlowInfo&& other) = default;
    QelFlowInfo& operator=(QelFlowInfo&& other) = default;
    ~QelFlowInfo() = default;

    // An empty network that no query may be asked.
    void create() {}
    void create(const std::vector<std::string>& boundary_conditions, const QelRaster& topography);
    // All four sides "No Flux".
    void create(const QelRaster& topography);
    // Restores a network from prefix + ".FIpickle.hdr" and prefix + ".FIpickle".
    void create(std::string prefix);

    // Places `node` and every node upslope of it in the stack from position
    // `stack_position` on (advanced past them), depth-first with donors in
    // list order. The walk does not go below `base_level_node` when it meets
    // it.
    void add_to_stack(int node, int& stack_position, int base_level_node);
    // SVectorIndex and NContributingNodes from SVector and Receivers.
    void calculate_upslope_reference_indices();

    // ---- Members (read only) ----

    int get_NDataNodes() const { return NDataNodes; }
    // The node of every cell as a grid, built on each call; NoDataValue at
    // cells without a node. Per cell, ask get_NodeIndex_from_row_col.
    TNT::Array2D<int> get_NodeIndex() const;
    // The flow directions as a grid of D8 codes (-1 at a base level), built
    // on each call; NoDataValue at cells without a node. Per cell, ask
    // retrieve_flow_direction_of_cell.
    TNT::Array2D<int> get_FlowDirection() const;
    // The flow length codes as a grid, built on each call from the flow
    // directions (see flow_length_code_of_direction); NoDataValue at cells
    // without a node. Per node, ask retrieve_flow_length_code_of_node.
    TNT::Array2D<int> get_FlowLengthCode() const;
    // The row and the column of every node, built on each call. Per node,
    // ask cell_of_node (or row_of_node, col_of_node); for every node in
    // turn, for_each_node_cell.
    std::vector<int> get_NodeRow() const { return Numbering.node_rows(); }
    std::vector<int> get_NodeCol() const { return Numbering.node_cols(); }
    const std::vector<int>& get_BaseLevelNodes() const { return BaseLevelNodes; }
    // The donor counts, offsets and lists (see donor_list_of_node) and the
    // base-level node of every stack position, built on each call.
    std::vector<int> get_DonorCounts() const;
    const std::vector<int>& get_Receivers() const { return Receivers; }
    std::vector<int> get_DonorDelta() const;
    std::vector<int> get_DonorStack() const;
    const std::vector<int>& get_SVector() const { return SVector; }
    std::vector<int> get_BaseLevelBasin() const;
    // The stack position of every node, the inverse of SVector; built on the
    // first request, so that a run holds it only from its first reader on.
    const std::vector<int>& get_SVectorIndex() const { return stack_positions(); }
    const std::vector<int>& get_NContributingNodes() const { return NContributingNodes; }
    const std::vector<std::string>& get_BoundaryConditions() const { return BoundaryConditions; }

    // The flow length code of a direction code: 0 at a base level (-1), 1 for
    // a cardinal receiver (even code), 2 for a diagonal one (odd code).
    static int flow_length_code_of_direction(int direction) { return direction < 0 ? 0 : 1 + (direction & 1); }
    // The cell of a node; the node is not checked (retrieve_current_row_and_col
    // checks it).
    void cell_of_node(int node, int& row, int& col) const { Numbering.cell_of_node(node, row, col); }
    int row_of_node(int node) const { return Numbering.row_of_node(node); }
    int col_of_node(int node) const { return Numbering.col_of_node(node); }
    // Calls visit(node, row, col) for every node in node order, that is row by
    // row, each row from west to east.
    template <typename Visit>
    void for_each_node_cell(Visit visit) const
    {
      Numbering.for_each_node_cell(visit);
    }

    // The node's flow length code. The node is not checked.
    int retrieve_flow_length_code_of_node(int node) const
    {
      return flow_length_code_of_direction(direction_of_node(node));
    }
    // The same for the cell of a node; meaningless at a cell without one.
    int retrieve_flow_length_code_of_cell(int row, int col) const
    {
      return flow_length_code_of_direction(FlowDirection[row][col]);
    }
    // The D8 code of the cell (-1 at a base level), NoDataValue at a cell
    // without a node. The cell must lie in the grid.
    int retrieve_flow_direction_of_cell(int row, int col) const
    {
      const int direction = FlowDirection[row][col];
      return direction == NoDirection ? NoDataValue : direction;
    }

    // The donors of a node in the order of its donor list: ascending node
    // order, except that a base-level node, its own first donor, has
    // swapped places with the first of the others.
    struct NodeDonors
    {
        int Count = 0;
        int Nodes[9];
        const int* begin() const { return Nodes; }
        const int* end() const { return Nodes + Count; }
    };
    // The node is not checked.
    NodeDonors donor_list_of_node(int node) const;
    // Its length: a base-level node counts itself.
    int donor_count_of_node(int node) const { return donor_list_of_node(node).Count; }

    // Ends the run with the node-range message unless 0 <= node < NDataNodes.
    void check_node(int node) const;
    // The length of the node's step to its receiver: DataResolution for a
    // cardinal receiver, DataResolution x sqrt 2 for a diagonal one, 0 at a
    // base level. The node is not checked. Chosen without a branch: walks
    // along flow paths ask it at every step.
    float step_length(int node) const { return step_length_of_direction(direction_of_node(node)); }
    // The same from the D8 code of the node's cell.
    float step_length_of_direction(int direction) const
    {
      const float diagonal = DataResolution * QelD8::DiagonalLength;
      const float length = (direction & 1) != 0 ? diagonal : DataResolution;
      return direction < 0 ? 0.0f : length;
    }
    // Ends the run unless the raster has the network's rows and columns.
    void check_same_grid(int nrows, int ncols) const;
    void check_same_grid(const QelRaster& raster) const { check_same_grid(raster.get_NRows(), raster.get_NCols()); }
    void check_same_grid(const QelIndexRaster& raster) const
    {
      check_same_grid(raster.get_NRows(), raster.get_NCols());
    }
    // Whether the cell holds a node; decided from the node vectors, so that a
    // nodata value that is also a node index (0, say) is not mistaken for one.
    bool is_node_cell(int row, int col) const
    {
      if (row < 0 || row >= NRows || col < 0 || col >= NCols)
        return false;
      return FlowDirection[row][col] != NoDirection;
    }

    // ---- Node lookups, upslope and downslope queries ----

    // Cell centre: the product and the corner in single precision, the half
    // cell in double. No range test.
    using QelGridHeader::get_x_and_y_locations;
    void get_x_and_y_from_current_node(int node, float& x, float& y) const;
    // Both point lookups use the library's one point-to-cell rule (cells
    // closed on their west and north edges).
    using QelGridHeader::check_if_point_is_in_raster;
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
                                                    int threshold, const QelRaster& Discharge) const;
    std::map<int, float> get_upslope_chi_from_single_starting_node(int starting_node, float m_over_n, float A_0,
                                                                   int threshold) const;
    std::map<int, float> get_upslope_chi_from_single_starting_node(int starting_node, float m_over_n, float A_0,
                                                                   int threshold, const QelRaster& Discharge) const;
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
    std::vector<int> get_sources_index_threshold(const QelIndexRaster& ContributingPixels, int threshold) const;
    // The same sources from the network's own contributing-node counts,
    // without a raster of them.
    std::vector<int> get_sources_index_threshold(int threshold) const;
    // The same test on slope^2 x contributing pixels.
    std::vector<int> get_sources_slope_area(QelIndexRaster& ContributingPixels, QelRaster& Slope,
                                            int threshold) const;
    // Drops every source whose channel value differs from its receiver's.
    std::vector<int> RemoveSinglePxChannels(const QelIndexRaster& StreamNetwork,
                                            const std::vector<int>& Sources) const;
    // End points (data cells off the outer ring) that no other end point
    // drains into first.
    std::vector<int> ProcessEndPointsToChannelHeads(const QelIndexRaster& Ends) const;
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
    // The same areas written to base_name.extension a row at a time, without
    // a grid of them.
    void write_drainage_area_raster(const std::string& base_name, const std::string& extension) const;
    // How often each node occurs in the list.
    QelIndexRaster write_NodeIndexVector_to_QelIndexRaster(const std::vector<int>& nodeindexvec) const;
    // Each listed node's (last) position in the list.
    QelIndexRaster write_NodeIndexVector_to_QelIndexRaster_Unique(const std::vector<int>& nodeindexvec) const;
    QelRaster get_upslope_node_mask(std::vector<int> source_nodes) const;
    QelRaster get_upslope_node_mask(std::vector<int> source_nodes, std::vector<float> node_values) const;
    QelIndexRaster get_channel_tip_raster(std::vector<int> sources, int n_pixels) const;

    // ---- Node tables with coordinates, georeferencing ----

    // Zone NoDataValue and southern when the map info gives no usable UTM zone.
    using QelGridHeader::get_UTM_information;
    // NoDataValue for both without a UTM zone.
    using QelGridHeader::get_lat_and_long_locations;
    void get_lat_and_long_locations(double X, double Y, double& lat, double& longitude,
                                    QelCoordinateConverterLLandUTM Converter) const;
    void get_lat_and_long_from_current_node(int node, double& lat, double& longitude,
                                            QelCoordinateConverterLLandUTM Converter) const;
    // Northing in the first output, easting in the second, in the grid's zone;
    // NoDataValue for both without a UTM zone.
    void get_x_and_y_from_latlong(double latitude, double longitude, double& northing, double& easting) const;

    // Name up to its last "." + "_nodeindices_for_Arc.csv": "x,y,node,row,col".
    void print_vector_of_nodeindices_to_csv_file(const std::vector<int>& nodeindex_vec, std::string outfilename) const;
    // As above with ",unique_ID".
    void print_vector_of_nodeindices_to_csv_file_Unique(const std::vector<int>& nodeindex_vec,
                                                        std::string outfilename) const;
    // "id,x,y,latitude,longitude" under the given name (the programs' sources table).
    void print_vector_of_nodeindices_to_csv_file_with_latlong(const std::vector<int>& nodeindex_vec,
                                                              std::string outfilename) const;
    // As above with one raster column.
    void print_vector_of_nodeindices_to_csv_file_with_latlong(const std::vector<int>& nodeindex_vec,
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
    // NDataNodes and the numbering of the data cells, before anything is
    // allocated.
    void count_nodes(const TNT::Array2D<float>& elevation);
    // The grids and node vectors at their final sizes, not yet filled.
    void allocate_storage();
    std::vector<QelPageBlock> storage_blocks() const;
    // The nodes of the cells of `row` into `index` (one per column,
    // NoDataValue at nodata).
    void number_row(const TNT::Array2D<float>& elevation, int row, int* index) const;
    // Numbering and row-major routing of every node to its steepest-descent
    // receiver. `donor_bits`, when given, gets for every cell the neighbours
    // that drain into it (see build_stack).
    void route_nodes(const TNT::Array2D<float>& elevation, std::uint8_t* donor_bits);
    // The depth-first stack of every base-level tree, base levels in order,
    // with NContributingNodes. From `donor_bits` when given
    // (no periodic side), else from the donor lists derived node by node.
    void build_stack(const std::uint8_t* donor_bits);
    // `without_nodata`: per row, whether neither it nor a row beside it holds
    // nodata.
    void place_tree_by_donor_bits(int base_level, int& stack_position, const std::uint8_t* donor_bits,
                                  const char* without_nodata, std::vector<int>& pending, std::vector<int>& open);
    void add_to_stack(int node, int& stack_position, int base_level_node, std::vector<int>& pending);
    // SVectorIndex, built from SVector when it does not match it in size.
    const std::vector<int>& stack_positions() const
    {
      if (SVectorIndex.size() != SVector.size())
        index_stack_positions();
      return SVectorIndex;
    }
    void index_stack_positions() const;
    // The raster's value at every node, summed over upslope areas in Sum's
    // precision by one reverse pass over the stack.
    template <typename Sum>
    std::vector<Sum> upslope_sums(const QelRaster& raster) const;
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
    // One row of flow length codes from the grids and node vectors given
    // (the network's own, or a snapshot's before it is accepted), NoDataValue
    // `ndv` where the cell holds no node. When ndv could be read as a
    // direction code, the node vectors tell node cells from nodata cells.
    static void derive_flow_length_code_row(const TNT::Array2D<int>& flow_direction,
                                            const TNT::Array2D<int>& node_index, const std::vector<int>& node_row,
                                            const std::vector<int>& node_col, int ndv, int row, int* codes);
    // The node of a cell of the grid, NoDataValue at a cell without one.
    int node_of_cell(int row, int col) const
    {
      if (FlowDirection[row][col] == NoDirection)
        return NoDataValue;
      return Numbering.node_of_data_cell(row, col);
    }
    // The D8 code of a node's cell.
    int direction_of_node(int node) const
    {
      int row = 0, col = 0;
      Numbering.cell_of_node(node, row, col);
      return FlowDirection[row][col];
    }
    // One row of the network's own node grid, flow length codes and
    // directions, as their getters give them.
    void node_index_row(int row, int* nodes) const;
    void flow_length_code_row(int row, int* codes) const;
    void flow_direction_row(int row, int* directions) const;
    // The cell in direction k of (row, col) under the edge rules (periodic
    // sides wrap, others have no cell beyond them); false when there is none.
    bool neighbour_cell(int row, int col, int k, int& nrow, int& ncol) const;
    // The base-level node whose tree holds the stack position.
    int base_level_of_stack_position(int position) const;
    // PeriodicSides of four boundary strings.
    static int periodic_sides_of(const std::vector<std::string>& boundaries);
    // Ends the run unless the receivers follow the directions and the donor
    // lists and stack base levels derived from them are those of a snapshot.
    void check_derived_members(const std::string& data_name, const std::vector<int>& donor_stack,
                               const std::vector<int>& base_level_basin) const;
    void check_node_list(const std::vector<int>& nodes) const;
    // The first and last rows and columns of the nodes upslope of a node
    // (itself included).
    void upslope_cell_range(int node, int& top, int& bottom, int& left, int& right) const;
    void print_size_report() const;

    int NDataNodes = 0;
    // Which cells hold nodes, and their numbers.
    QelNodeNumbering Numbering;
    // D8 codes -1 .. 7, NoDirection at cells without a node.
    static constexpr std::int8_t NoDirection = -128;
    TNT::Array2D<std::int8_t> FlowDirection;
    // Bits 1, 2, 4, 8: the north, east, south and west sides are periodic.
    int PeriodicSides = 0;
    // In stack order: the tree of each base level starts at its own node.
    std::vector<int> BaseLevelNodes;
    std::vector<int> Receivers;
    std::vector<int> SVector;
    // Built from SVector on first use (stack_positions).
    mutable std::vector<int> SVectorIndex;
    std::vector<int> NContributingNodes;
    std::vector<std::string> BoundaryConditions;

    // =======================================================================
    // Node tables read back, channel heads, upslope accumulators, measures,
    // node lists, tagging and edge influence
    // =======================================================================
  public:
    // A CSV table by column name, one text per accepted data line.
    typedef std::map<std::string, std::vector<std::string>> CsvColumns;

    // ---- Node-table reader and channel-head files ----

    // Reads a header-keyed CSV file: every white-space and control character
    // is removed from each field; a line with fewer fields than the header is
    // skipped with a message. A missing file is fatal.
    static CsvColumns load_csv_data(std::string filename);
    // The column's texts; empty, with a message, when the table lacks it.
    static std::vector<std::string> get_data_column(std::string column_name, const CsvColumns& data_map);
    // A text that is not a number is fatal (naming the column and the row).
    static std::vector<float> data_column_to_float(std::string column_name, const CsvColumns& data_map);
    // Numbers truncated toward zero.
    static std::vector<int> data_column_to_int(std::string column_name, const CsvColumns& data_map);

    // Channel heads from filename + "." + extension. A "csv" table is read by
    // its "node" column (switch 0), its "row" and "col" columns (1) or its "x"
    // and "y" columns (2; duplicates and heads with another head upslope are
    // dropped); any other extension names an integer raster whose data cells
    // are the heads. Rows that point outside the grid or at nodata are
    // skipped with a warning; a table with none of the three column sets is
    // fatal. A raster's nodata label is taken as `reading` takes it.
    std::vector<int> Ingest_Channel_Heads(std::string filename, std::string extension, int input_switch,
                                          const QelRasterReading& reading) const;
    // The same for filename + ".csv", reporting the heads it drops.
    std::vector<int> Ingest_Channel_Heads(std::string filename, int input_switch) const;
    // Heads at map points: duplicates and heads with another head upslope are dropped.
    std::vector<int> Ingest_Channel_Heads(std::vector<float>& x_coords, std::vector<float>& y_coords) const;
    // Heads from filename + ".csv" without a header, easting and northing in
    // the fifth and sixth fields.
    std::vector<int> Ingest_Channel_Heads_OS(std::string filename) const;
    // The nodes at the points of a table whose second and third fields are
    // the easting and northing (first line a header), with those points.
    void get_nodeindices_from_csv(std::string filename, std::vector<int>& nodes, std::vector<float>& x_coords,
                                  std::vector<float>& y_coords) const;
    // The node at every point, in input order, without filtering.
    std::vector<int> get_sources_from_mapped_channel_heads(std::vector<float>& x_coords,
                                                           std::vector<float>& y_coords) const;

    // ---- Upslope accumulators and stack vectors ----

    // Every form needs a raster with the network's header. Values are summed
    // over the node and every node upslope of it in one pass over the stack.
    // The first form sums in double precision; cells without a node hold the
    // network's nodata value.
    QelRaster upslope_variable_accumulator(const QelRaster& accum_raster) const;
    // Sums over the basins of get_map_of_vectors, the node's own value added
    // when `include_own_value` is set; cells start at 0 where the input holds data.
    QelRaster upslope_variable_accumulator_v2(const QelRaster& accum_raster, bool include_own_value) const;
    void upslope_variable_accumulator_v2(const QelRaster& accum_raster) const;
    // Sums in single precision; cells without a node hold the input's nodata value.
    QelRaster upslope_variable_accumulator_v3(const QelRaster& accum_raster) const;
    // The third form divided by the contributing nodes.
    QelRaster upslope_average(const QelRaster& accum_raster) const;
    // Per base-level node with donors besides itself, most donors first:
    // "stack_order", "inverted_stack_order", "rows", "cols", "inverted_rows",
    // "inverted_cols" and "tracer" (running numbers over all basins).
    std::map<std::string, std::vector<std::vector<int>>> get_map_of_vectors() const;
    // Drop to the receiver over the step length; 0 at base levels.
    QelRaster calculate_d8_slope(const QelRaster& Elevation) const;

    // ---- Measures between nodes and over upslope areas ----

    // Length along the receivers from the upslope node down to the downslope
    // one, every step included; NoDataValue (with a message) when the second
    // is not downstream of the first.
    float get_flow_length_between_nodes(int upslope_node, int downslope_node) const;
    float get_Euclidian_distance(int node_A, int node_B) const;
    // Drop over flow length; NoDataValue when the nodes are not on one flow
    // path or coincide.
    float get_slope_between_nodes(int upslope_node, int downslope_node, const QelRaster& Elevation) const;
    // Hypsometric integral of the node's upslope area, elevations truncated
    // to whole numbers; NoDataValue when the area has no relief.
    float calculate_upstream_HI(int node, const QelRaster& Elevation) const;
    // Histogram of the truncated elevations of the node's upslope area.
    void calculate_upstream_elevations(int node, const QelRaster& Elevation, float bin_width, float lower_limit,
                                       float upper_limit, std::vector<float>& mid_points,
                                       std::vector<float>& probabilities) const;
    // Median deviation of the profile from start_node down to end_node (or
    // its base level) from the straight line through its ends, over its
    // relief; NoDataValue for a profile without relief or length.
    float calculate_nci(int start_node, int end_node, const QelRaster& Elevation,
                        const QelRaster& FlowDistance) const;

    // ---- Node-list utilities, basin edges and flow vectors ----

    // Ascending raster value at the nodes (the sort is not stable).
    std::vector<int> sort_node_list_based_on_raster(std::vector<int> nodes, const QelRaster& raster) const;
    std::vector<int> sort_node_list_based_on_raster(std::vector<int> nodes, const QelIndexRaster& raster) const;
    // The raster value at the node, else that of the nearest data cell
    // within `search_radius` cells, else NoDataValue.
    float snap_RasterData_to_Node(int node, const QelRaster& raster, int search_radius) const;
    // The basin's nodes on the grid border or beside a cell outside the
    // basin, in stack order (the raster is not read).
    std::vector<int> basin_edge_extractor(int outlet, const QelRaster& raster) const;
    // True where all eight neighbours of the entry's cell are listed nodes.
    std::vector<bool> internal_nodes(std::vector<int> nodes) const;
    // The network cut into flow paths that do not overlap, one per source,
    // each from its downstream end up to the source, lowest ends first.
    std::vector<std::vector<int>> get_vectors_of_flow(const QelRaster& raster) const;

    // ---- Tagging and edge influence ----

    // Tags are the cells of the tag raster that differ from its nodata value;
    // results carry the network's header with the tag raster's nodata value.
    QelIndexRaster tag_nodes_upstream_of_baselevel(const QelIndexRaster& tags) const;
    // Each node gets the tag of the nearest tagged node at or below it when
    // it lies less than `max_distance` upslope of it (flow distance).
    QelIndexRaster tag_upstream_nodes(const QelIndexRaster& tags, float max_distance) const;
    // Each node below a tagged node, less than `max_distance` down from it,
    // gets its tag; where several reach a node, the one last in stack order wins.
    QelIndexRaster tag_downstream_nodes(const QelIndexRaster& tags, float max_distance) const;
    // The areas draining into each listed node through donors outside the
    // list get that node's tag (one tag per listed node). Entries that are no
    // node (the nodata value of a point off the routing) are skipped, with
    // one warning that counts them.
    QelIndexRaster tag_donor_pixels_exclude_nodelist(std::vector<int> nodes, std::vector<int> tags) const;
    // 1 at cells flagged 1 and every cell downstream of them, 0 at the other
    // data cells of the topography.
    QelIndexRaster find_cells_influenced_by_nodata(const QelIndexRaster& flags, const QelRaster& topography) const;
    // Whether the node's upslope area reaches the grid border or a nodata cell.
    bool is_upstream_influenced_by_nodata(int node, const QelRaster& topography) const;
    // The topography with NoDataValue at every node whose upslope area
    // reaches the grid border or a nodata cell.
    QelRaster remove_nodes_influneced_by_edge(const QelRaster& topography) const;
    // The topography at the listed nodes and at the areas draining into them
    // through donors outside the list whose upslope areas are not influenced
    // by the border or nodata.
    QelRaster find_nodes_not_influenced_by_edge_draining_to_nodelist(std::vector<int> nodes,
                                                                    const QelRaster& topography) const;
    // The raster clipped to the bounding box of the node's basin, nodata
    // outside the basin.
    QelRaster get_raster_draining_to_node(int node, const QelRaster& raster) const;
    // Writes `value` at the node and its upslope nodes (only into nodata
    // cells unless `overwrite`).
    void replace_upstream_pixels_with_value(QelRaster& raster, int node, float value, bool overwrite) const;

    // =======================================================================
    // Hilltop flow routing: paths across cell faces, driven by aspect, from
    // hilltop cells (or any node) down to the channel network
    // =======================================================================

    // ---- Hilltop snapping and the D8 trace ----

    // The node of the hilltop cell (hilltop raster not NoDataValue) nearest
    // to (row, col) in the window of rows row - radius up to, not including,
    // row + radius (and so for columns), cut at the grid's first row and
    // column and before its last ones; the cell's own node when it is a
    // hilltop. NoDataValue for a cell off the grid or a window without one.
    int snap_to_hilltop(int row, int col, int search_radius, const QelRaster& Hilltops) const;
    // Snaps every point given by map coordinates; appends the node of each
    // point that snaps to a hilltop to `snapped_nodes` and the point's
    // position in the input lists to `point_indices` (neither is cleared).
    void snap_to_hilltops(std::vector<float> eastings, std::vector<float> northings, int search_radius,
                          const QelRaster& Hilltops, std::vector<int>& snapped_nodes,
                          std::vector<int>& point_indices) const;
    // Follows the receivers from (row, col) to the first channel cell
    // (channel raster not NoDataValue), adding each step's length and setting
    // each cell passed to 1 in `visited`. False, with the length NoDataValue,
    // when the start is not a data cell or the walk reaches a base level
    // outside the channel network (the end cell is where it stopped).
    bool D8_Trace(int row, int col, QelIndexRaster StreamNetwork, float& length, int& end_row, int& end_col,
                  TNT::Array2D<int>& visited) const;

    // ---- Routings from every hilltop cell ----
    //
    // A hilltop is a cell off the outer ring whose hilltop raster value is
    // not NoDataValue. One with no aspect, slope or curvature there is
    // counted as skipped and not traced; an aspect that is not a number
    // there is fatal. Paths end on a channel cell, at the outer ring, after
    // a third visit to a cell or at a cell whose aspect cannot be routed.
    // The results are four grids (routed mark 1, hillslope length Lh in
    // metres, gradient R / Lh, relief R), NoDataValue except at hilltops
    // whose path reached the channel network. Tables get one row per such
    // hilltop lower than its channel cell; coordinates carry 9 significant
    // digits. With `print_paths` set, every `thinning`-th hilltop (below 1
    // is 1) has its path written to prefix + "_hillslope_traces.csv", started
    // fresh by the call; `basin_filter` keeps the paths whose hilltop and end
    // cell both lie in basins of `basin_ids`.

    // Writes prefix + "_HilltopData.csv". `unused_path` is not read.
    std::vector<TNT::Array2D<float>> HilltopFlowRouting_Refactored(
        const QelRaster& Elevation, const QelRaster& Hilltops, const QelRaster& Slope, const QelRaster& Aspect,
        const QelRaster& HilltopCurvature, const QelRaster& PlanCurvature, const QelIndexRaster& StreamNetwork,
        const QelIndexRaster& Basins, std::string prefix, bool print_paths, int thinning, std::string unused_path,
        bool basin_filter, std::vector<int> basin_ids) const;
    // The same, taking its arguments by value.
    std::vector<TNT::Array2D<float>> HilltopFlowRouting(QelRaster Elevation, QelRaster Hilltops, QelRaster Slope,
                                                        QelRaster Aspect, QelRaster HilltopCurvature,
                                                        QelRaster PlanCurvature, QelIndexRaster StreamNetwork,
                                                        QelIndexRaster Basins, std::string prefix, bool print_paths,
                                                        int thinning, std::string unused_path, bool basin_filter,
                                                        std::vector<int> basin_ids) const;

    // The first form: every path that ends inside the grid's interior is
    // written to "prof_" + hilltop number + ".txt" in the working directory;
    // a path ends on a channel cell or on returning to a cell it crossed.
    // Aspect combinations it cannot route end the run. The first and third
    // rasters are not read.
    void HilltopFlowRoutingOriginal(QelRaster Elevation, QelRaster Hilltops, QelRaster Slope, QelRaster Aspect,
                                    QelIndexRaster StreamNetwork) const;

    // The profile family: a path ends at the first cell with a channel cell
    // in its 3 x 3 block; the profile and raw forms take back a step uphill
    // and continue from the centre of a cell already visited. Table prefix +
    // "_HilltopData_RAW.csv" ("fail: a b i j" lines for paths that end away
    // from a channel); each selected path goes to its own file,
    // trace_stem + i + "_" + j + "_trace.txt".
    std::vector<TNT::Array2D<float>> HilltopFlowRouting_Profile(QelRaster Elevation, QelRaster Hilltops,
                                                                QelRaster Slope, QelIndexRaster StreamNetwork,
                                                                QelRaster Aspect, std::string prefix,
                                                                QelIndexRaster Basins, bool print_paths,
                                                                int thinning, std::string trace_stem,
                                                                bool basin_filter, std::vector<int> basin_ids) const;
    // Adds the divergent and planar counts along each path, E_Star, R_Star
    // and the straight-line distance.
    std::vector<TNT::Array2D<float>> HilltopFlowRouting_RAW(QelRaster Elevation, QelRaster Hilltops,
                                                            QelRaster Slope, QelIndexRaster StreamNetwork,
                                                            QelRaster Aspect, std::string prefix,
                                                            QelIndexRaster Basins, QelRaster PlanCurvature,
                                                            bool print_paths, int thinning, std::string trace_stem,
                                                            bool basin_filter, std::vector<int> basin_ids) const;
    // As the raw form without its re-routes, writing prefix +
    // "_HilltopData.csv" and a fifth grid: the mean of the bedrock raster
    // along each path, every counted segment weighted by its length.
    std::vector<TNT::Array2D<float>> HilltopFlowRoutingBedrock(QelRaster Elevation, QelRaster Hilltops,
                                                               QelRaster Slope, QelIndexRaster StreamNetwork,
                                                               QelRaster Aspect, std::string prefix,
                                                               QelIndexRaster Basins, QelRaster PlanCurvature,
                                                               bool print_paths, int thinning,
                                                               std::string trace_stem, bool basin_filter,
                                                               std::vector<int> basin_ids, QelRaster Bedrock) const;

    // ---- Routing from a hilltop table ----

    // Hilltops from the table's "row", "col", "basin_id", "slope" and
    // "curvature" columns and its latitude and longitude, traced in table
    // order as the routings above; writes output_prefix +
    // "_HilltopData_TN.csv" and, with `print_traces`, the path of every
    // written row whose table row number (from 1) is a multiple of
    // `trace_thinning` to output_prefix + "_hillslope_traces.csv". Rows that
    // point off the grid's interior, or that a column lacks, are skipped
    // and counted. The last two arguments are not read.
    void HilltopFlowRouting_TerrifyingRefactored(QelRaster& Elevation, QelRaster& Aspect, QelRaster& PlanCurvature,
                                                 QelIndexRaster& StreamNetwork, std::string hilltop_table_name,
                                                 std::string output_prefix, bool print_traces, int trace_thinning,
                                                 std::string ignored_path, bool ignored_flag) const;

    // ---- D-infinity trace to a channel ----

    // Traces one path from the node's cell along the aspect, taking back
    // steps uphill and continuing from the centre of cells already visited,
    // until it enters a channel cell. `trace_coordinates` gets the eastings
    // and northings of the crossings (from the first on); `trace_metrics`
    // the seven values [south-east corner easting, its northing, start node,
    // gradient, relief, hillslope length, channel node], and `channel_node`
    // the node of the channel cell entered. `trace_failed` is set when the
    // path could not be routed on, looped, started on the outer ring, or
    // ended without a channel (then the metrics are empty and channel_node
    // NoDataValue). A start cell of nodata elevation returns empty outputs
    // and leaves the flag as it was. A node out of range is fatal.
    void D_Inf_single_trace_to_channel(QelRaster Elevation, int start_node, QelIndexRaster StreamNetwork,
                                       QelRaster Aspect, std::vector<std::vector<float>>& trace_coordinates,
                                       std::vector<float>& trace_metrics, int& channel_node,
                                       bool& trace_failed) const;
    // The same with a tracer built once for many traces over the same
    // rasters (QelHillslopeTracer::dinf_channel_rules()), so that each trace
    // costs time in proportion to its length.
    void D_Inf_single_trace_to_channel(QelHillslopeTracer& tracer, const QelRaster& Elevation, int start_node,
                                       std::vector<std::vector<float>>& trace_coordinates,
                                       std::vector<float>& trace_metrics, int& channel_node,
                                       bool& trace_failed) const;

  private:
    // Channel heads from an integer raster, or from the columns of a table
    // read from `file_name` (named in the warnings of skipped rows).
    std::vector<int> heads_from_raster(const std::string& filename, const std::string& extension,
                                       const QelRasterReading& reading) const;
    std::vector<int> heads_from_node_column(const CsvColumns& table, const std::string& file_name) const;
    std::vector<int> heads_from_row_and_col_columns(const CsvColumns& table, const std::string& file_name) const;
    // The node of a point, or -1 after a warning when it lies outside the
    // grid or on a nodata cell.
    int node_of_head_point(double x, double y, const std::string& file_name, std::size_t index) const;
    // The node at each point, each node once, in point order.
    std::vector<int> candidate_heads(const std::vector<float>& x_coords, const std::vector<float>& y_coords,
                                     const std::string& file_name, bool report_coincident) const;
    // Per candidate: whether another candidate lies in its upslope area.
    std::vector<char> has_candidate_upslope(const std::vector<int>& candidates) const;
    std::vector<int> heads_without_heads_upslope(const std::vector<int>& candidates, bool report_removals) const;
    // Ends the run unless the raster has the network's rows, columns, corner
    // and cell size, with the accumulators' message.
    void check_accumulation_grid(const QelRaster& raster, bool with_resampling_advice,
                                 const std::string& operation) const;
    // Ends the run unless the raster has the network's rows and columns,
    // naming the tagging operation.
    void check_tag_grid(int nrows, int ncols, const std::string& operation) const;
    // The node lies on the grid border or beside a cell of the topography
    // that holds `nodata` (or on one, when `own_cell_counts`).
    bool touches_border_or_nodata(int node, const QelRaster& topography, float nodata, bool own_cell_counts) const;
    // Per node: whether a node of its upslope area touches the border or
    // nodata; one reverse pass over the stack.
    std::vector<char> influenced_from_upslope(const QelRaster& topography, float nodata, bool own_cell_counts) const;
    bool is_on_grid_border(int node) const;
    QelRaster raster_with_nodata(const TNT::Array2D<float>& grid, int ndv) const;
    QelIndexRaster index_raster_with_nodata(const TNT::Array2D<int>& grid, int ndv) const;
    // The elevations of the node and of every node upslope of it, truncated
    // toward zero to whole numbers.
    std::vector<float> truncated_upslope_elevations(int node, const QelRaster& Elevation) const;
};

// A node list with a priority, ordered by the priority alone (flow vectors
// by the elevation of their downstream ends).
struct vector_PQ
{
    float priority = 0;
    std::vector<int> nodes;
    bool operator>(const vector_PQ& other) const { return priority > other.priority; }
    bool operator<(const vector_PQ& other) const { return priority < other.priority; }
};

// A base-level node and its count of donors, ordered by the count alone.
struct base_level_node_sorter
{
    int node = 0;
    int donor_count = 0;
    bool operator>(const base_level_node_sorter& other) const { return donor_count > other.donor_count; }
    bool operator<(const base_level_node_sorter& other) const { return donor_count < other.donor_count; }
};

#endif
