// One drainage basin: the flow-routing nodes that drain to the lower end of one
// stream link of a channel network.
//
// A basin is one contiguous run of the node stack of its flow routing (the
// outlet node and everything upslope of it), so membership, painting and
// statistics are single passes over BasinNodes; nothing here scans the whole
// grid per basin. Operations that need a grid of their own (the perimeter and
// its walks) work in a window of the basin's bounding box with a one-cell
// margin.
//
// The basin holds everything by value (grid header, georeferencing, node list,
// metrics, perimeter, divide statistics) and keeps no reference to the flow
// routing or the network: every operation takes them as arguments, and node
// indices of that QelFlowInfo are the currency of all its lists and maps.
// Basins are held by value in vectors; copies are independent.
//
// Rasters passed to the operations must have the flow routing's grid; a basin
// cell is a data cell when it differs from the basin's NoDataValue (the
// raster's own nodata value is not consulted).
//
// The implementation is split by topic: QelBasin.cpp (construction),
// QelBasinStatistics.cpp, QelBasinRasters.cpp (rasters, comparisons, tables),
// QelBasinPerimeter.cpp, QelBasinDivides.cpp (divide metrics) and
// QelBasinHillslopes.cpp (hillslope and surface metrics).
#ifndef QelBasin_HPP
#define QelBasin_HPP

#include <map>
#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

class QelBasin : public QelGridded
{
  public:
    // ---- Construction ----

    // Only the metric block, perimeter placeholders and flags are set; a
    // derived class sets the header afterwards.
    QelBasin() { create(); }
    QelBasin(int junction, const QelFlowInfo& flow, const QelJunctionNetwork& network)
    {
      create(junction, flow, network);
    }
    QelBasin(const QelBasin& other) = default;
    // Takes over every vector and map; the source is left with empty containers.
    QelBasin(QelBasin&& other) = default;
    QelBasin& operator=(const QelBasin& other) = default;
    QelBasin& operator=(QelBasin&& other) = default;
    ~QelBasin() = default;

    // Metrics to NoDataValue, the perimeter lists to {NoDataValue},
    // AlternativeIndex to NoDataValue and DD_preprocessed to false.
    void create();
    // The basin above the node just upstream of the junction's receiver
    // junction (the junction's own node for a base-level junction). A junction
    // that is not in the network is fatal.
    void create(int junction, const QelFlowInfo& flow, const QelJunctionNetwork& network);
    // The basin above a node the caller gives; the outlet row and column are
    // that node's.
    void create(int junction, const QelFlowInfo& flow, const QelJunctionNetwork& network, int outlet_node);

    // 1 when the node is one of BasinNodes (a linear scan), else 0.
    int is_node_in_basin(int node) const;

    // ---- Members (read only) ----

    int get_Junction() const { return Junction; }
    const std::vector<int>& get_BasinNodes() const { return BasinNodes; }
    const std::map<int, int>& get_BasinNodesMap() const { return BasinNodesMap; }
    int get_NumberOfCells() const { return NumberOfCells; }
    float get_Area() const { return Area; }
    bool get_Beheaded() const { return Beheaded; }
    int get_Outlet_i() const { return Outlet_i; }
    int get_Outlet_j() const { return Outlet_j; }
    int get_BasinOrder() const { return BasinOrder; }
    int get_Centroid_i() const { return Centroid_i; }
    int get_Centroid_j() const { return Centroid_j; }
    float get_SlopeMean() const { return SlopeMean; }
    float get_ElevationMean() const { return ElevationMean; }
    float get_AspectMean() const { return AspectMean; }
    float get_ReliefMean() const { return ReliefMean; }
    float get_PlanCurvMean() const { return PlanCurvMean; }
    float get_ProfileCurvMean() const { return ProfileCurvMean; }
    float get_TotalCurvMean() const { return TotalCurvMean; }
    float get_PlanCurvMax() const { return PlanCurvMax; }
    float get_ProfileCurvMax() const { return ProfileCurvMax; }
    float get_TotalCurvMax() const { return TotalCurvMax; }
    float get_HillslopeLength_HFR() const { return HillslopeLength_HFR; }
    float get_HillslopeLength_Binned() const { return HillslopeLength_Binned; }
    float get_HillslopeLength_Spline() const { return HillslopeLength_Spline; }
    float get_HillslopeLength_Density() const { return HillslopeLength_Density; }
    float get_FlowLength() const { return FlowLength; }
    float get_DrainageDensity() const { return DrainageDensity; }
    const std::vector<int>& get_Perimeter_i() const { return Perimeter_i; }
    const std::vector<int>& get_Perimeter_j() const { return Perimeter_j; }
    const std::vector<int>& get_Perimeter_nodes() const { return Perimeter_nodes; }
    const std::vector<int>& get_Perimeter_nodes_sorted() const { return Perimeter_nodes_sorted; }
    const std::map<int, int>& get_Perimeter_ranking() const { return Perimeter_ranking; }
    const std::map<int, int>& get_PerimeterNodesMap() const { return PerimeterNodesMap; }
    float get_SuppliedValueA() const { return SuppliedValueA; }
    float get_SuppliedValueB() const { return SuppliedValueB; }
    float get_CHTMean() const { return CHTMean; }
    float get_EStar() const { return EStar; }
    float get_RStar() const { return RStar; }
    float get_HilltopPx() const { return HilltopPx; }
    int get_AlternativeIndex() const { return AlternativeIndex; }
    bool get_DD_preprocessed() const { return DD_preprocessed; }
    const std::map<int, std::map<std::string, float>>& get_DD_windowed_stats() const { return DD_windowed_stats; }
    const std::map<int, float>& get_Perimeter_distance() const { return Perimeter_distance; }
    const std::map<int, std::vector<float>>& get_PerimeterNodeXY() const { return PerimeterNodeXY; }
    const std::map<int, std::vector<float>>& get_BasinNodeXY() const { return BasinNodeXY; }

    // ---- Statistics over the basin's cells ----
    //
    // One pass over BasinNodes each (plus a sort for the median and the
    // percentile). A basin without data cells gives NoDataValue for the mean,
    // median, standard deviation, standard error and percentile, 0 for the
    // count, and the starting values below for the extremes and the range.

    float CalculateBasinMean(const QelFlowInfo& flow, const QelRaster& raster) const;
    // Integer sum over the data cells divided by their number, truncating.
    float CalculateBasinMean(const QelFlowInfo& flow, const QelIndexRaster& raster) const;
    // The largest data value; the nodata value without data.
    float CalculateBasinMax(const QelFlowInfo& flow, const QelRaster& raster) const;
    // The smallest data value; the nodata value without data.
    float CalculateBasinMin(const QelFlowInfo& flow, const QelRaster& raster) const;
    float CalculateBasinMedian(const QelFlowInfo& flow, const QelRaster& raster) const;
    // Population form (divisor n).
    float CalculateBasinStdDev(const QelFlowInfo& flow, const QelRaster& raster) const;
    float CalculateBasinStdError(const QelFlowInfo& flow, const QelRaster& raster) const;
    // Largest minus smallest data value; the nodata value without data.
    float CalculateBasinRange(const QelFlowInfo& flow, const QelRaster& raster) const;
    int CalculateNumDataPoints(const QelFlowInfo& flow, const QelRaster& raster) const;
    // Interpolated between the sorted values around position n / 100 x p; the
    // positions are clamped to the sorted values.
    float CalculateBasinPercentile(const QelFlowInfo& flow, const QelRaster& raster, int percentile) const;
    // Mean of a column over the table's points that lie on basin nodes (each
    // point counts, also several on one node); NoDataValue when none does.
    float get_basin_mean_from_csv(const QelFlowInfo& flow, const QelSpatialCSVReader& table,
                                  std::string column) const;

    // ---- Rasters and comparisons ----
    //
    // Rasters carry the basin's header and georeferencing, NoDataValue off
    // the basin.

    QelIndexRaster write_integer_data_to_QelIndexRaster(int value, const QelFlowInfo& flow) const;
    QelIndexRaster write_raster_data_to_QelIndexRaster(const QelIndexRaster& raster, const QelFlowInfo& flow) const;
    QelRaster write_real_data_to_QelRaster(float value, const QelFlowInfo& flow) const;
    QelRaster write_raster_data_to_QelRaster(const QelRaster& raster, const QelFlowInfo& flow) const;
    // Paints `value` into the basin's cells of a raster shared by many
    // basins. `basin_sizes` (owned by the caller) maps each painted value to
    // its basin's node count: a cell already painted keeps its value unless
    // this basin is strictly smaller, so nested basins stay visible whatever
    // the order of painting. A raster of other dimensions is left unchanged
    // after a message.
    void add_basin_to_QelIndexRaster(QelIndexRaster& raster, const QelFlowInfo& flow,
                                     std::map<int, int>& basin_sizes, int value) const;
    // Per cell, the data value of the last raster in the list that has data
    // there; rasters of another size are skipped with a warning.
    QelRaster Merge_Basins(const std::vector<QelRaster>& rasters) const;
    // The raster clipped to the basin's bounding box plus `margin` cells on
    // every side (stopping at the grid edge); cell size, nodata value and
    // georeferencing are the trimmed raster's.
    QelRaster TrimPaddedRasterToBasin(int margin, const QelFlowInfo& flow, const QelRaster& raster) const;
    bool are_basins_from_same_base_DEM(const QelBasin& other) const;
    // True when both basins are on one DEM and other's outlet node is a node of this basin.
    bool is_this_a_subbasin(const QelBasin& other) const;
    // Every value of the lithology raster (count 0 when absent from the
    // basin) with the number of basin nodes whose cell centre falls on it.
    std::map<int, int> count_unique_values_from_litho_raster(const QelIndexRaster& litho, const QelFlowInfo& flow) const;
    // "x,y,z" per basin node.
    void write_elevation_csv(std::string filename, const QelFlowInfo& flow, const QelRaster& elevation) const;
    // "JI,stream_order,NI,latitude,longitude" per channel node of the basin.
    void write_channel_network(std::string filename, const QelFlowInfo& flow,
                               const QelJunctionNetwork& network) const;

    // ---- Perimeter ----

    // Basin nodes off the grid edge with 1 to 7 of their eight neighbours
    // outside the basin; replaces the three perimeter lists.
    void set_Perimeter(const QelFlowInfo& flow);
    // "node,x,y,latitude,longitude,row,col"; computes the perimeter first when
    // it is unset or empty.
    void print_perimeter_to_csv(const QelFlowInfo& flow, std::string filename);
    // Keeps the outlet and the nodes with an outside edge neighbour and at
    // most 5 outside neighbours in all; fills BasinNodesMap and PerimeterNodesMap.
    void clean_perimeter(const QelFlowInfo& flow);
    // The perimeter walked from the outlet (BasinNodes[0]), each step to the
    // first unvisited perimeter neighbour in the order W, N, E, S, NW, NE,
    // SE, SW; nodes the walk does not reach are left out.
    std::vector<int> order_perimeter_nodes_KVT(const QelFlowInfo& flow) const;
    // The older walk: each step to the nearest unvisited perimeter neighbour,
    // until none is left or the walk comes back to the outlet.
    std::vector<int> order_perimeter_nodes(const QelFlowInfo& flow) const;
    // Replaces Perimeter_nodes by a walk over the cleaned perimeter from its
    // first node and fills Perimeter_nodes_sorted, Perimeter_ranking and
    // Perimeter_distance; writes the perimeter before and after to two
    // diagnostic tables in the working directory.
    void organise_perimeter(const QelFlowInfo& flow);
    // True when a perimeter node of this basin is on or beside a perimeter
    // node of other (either perimeter is computed first when unset).
    bool is_adjacent(QelBasin& other, const QelFlowInfo& flow);
    // For every ordered pair of different basins (i, j), the perimeter nodes
    // of i on the grid edge or with no edge neighbour on j's perimeter.
    std::vector<int> merge_perimeter_nodes_adjacent_basins(std::vector<QelBasin> basins,
                                                           const QelFlowInfo& flow) const;
    // The network's source nodes within window - 1 cells (in rows and
    // columns) of the given nodes, ascending, each once.
    std::vector<int> get_source_node_from_perimeter(const std::vector<int>& perimeter, const QelFlowInfo& flow,
                                                    const QelJunctionNetwork& network, int window) const;

    // ---- Divide metrics ----

    // The walked perimeter with the raster's values and straight-line
    // distances from the outlet: "node_key,node,elevation,x,y,latitude,longitude,dist_from_outlet_node".
    void print_perimeter_hypsometry_to_csv(const QelFlowInfo& flow, std::string filename, const QelRaster& raster);
    // Perimeter, cleaned perimeter and the cell centres of its nodes and of the basin nodes.
    void preprocess_DD_metrics(const QelFlowInfo& flow);
    // Counts, means, medians, extremes and standard deviations of the raster
    // at the listed nodes, all together and split by `in_basin` (a node it
    // lacks counts as outside and is added with false). Sets without values
    // give NoDataValue.
    std::map<std::string, float> get_metrics_both_side_divide(const QelRaster& raster, const QelFlowInfo& flow,
                                                              const std::vector<int>& nodes,
                                                              std::map<int, bool>& in_basin) const;
    // For every cleaned perimeter node, statistics of the 2h x 2h window of
    // rows r - h .. r + h - 1 and columns c - h .. c + h - 1; fatal before
    // preprocess_DD_metrics.
    void square_window_stat_drainage_divide(const QelRaster& raster, const QelFlowInfo& flow, int half_width);
    void write_windowed_stats_around_drainage_divide_csv(std::string filename, const QelFlowInfo& flow);

    // ---- Hillslope and surface metrics ----

    void set_EStar_RStar(float critical_slope);
    // Circular mean of the aspect (degrees) over the data cells, in [0, 360).
    void set_AspectMean(const QelFlowInfo& flow, const QelRaster& aspect);
    void set_HilltopPx(const QelFlowInfo& flow, const QelRaster& hilltops);
    // Length of every channel node's step to its receiver: cell size for an
    // edge step, sqrt(2) x cell size for a diagonal one, 0 at a base level.
    void set_FlowLength(const QelIndexRaster& stream_network, const QelFlowInfo& flow);
    // The most frequent class of the basin's cells; cells that are nodata or
    // negative are left out (one warning); NoDataValue when no cell is left.
    void set_AlternativeIndex(const QelFlowInfo& flow, const QelIndexRaster& classes);
    void set_HillslopeLengths_Boomerang(const QelRaster& slope, const QelRaster& area, const QelFlowInfo& flow,
                                        float log_bin_width, int spline_resolution, float bin_threshold);
    // path + junction + "_boom_binned.txt", "_boom_spline.txt" and "_boom_cloud.txt".
    void Plot_Boomerang(const QelRaster& slope, const QelRaster& area, const QelFlowInfo& flow,
                        float log_bin_width, int spline_resolution, float bin_threshold, std::string path) const;
    void set_all_HillslopeLengths(const QelFlowInfo& flow, const QelRaster& hillslope_lengths,
                                  const QelRaster& slope, const QelRaster& area, float log_bin_width,
                                  int spline_resolution, float bin_threshold);
    void set_All_Parameters(const QelRaster& elevation, const QelFlowInfo& flow, const QelRaster& hilltop_curvature,
                            const QelIndexRaster& stream_network, const QelRaster& hillslope_lengths,
                            const QelRaster& relief, float window_radius, float log_bin_width,
                            int spline_resolution, float bin_threshold, float critical_slope, float value_a,
                            float value_b);
    // A copy of the raster with the perimeter cells set to NoDataValue.
    QelRaster keep_only_internal_hilltop_curvature(const QelRaster& hilltop_curvature,
                                                   const QelFlowInfo& flow) const;

  protected:
    // ---- Shared pieces for the topic files and derived basins ----

    // The header members and Junction from the network.
    void copy_header(int junction, const QelJunctionNetwork& network);
    // BasinNodes from the outlet node, NumberOfCells, Area and the centroid.
    void grow_from(int outlet_node, const QelFlowInfo& flow);
    // Ends the run unless the raster has the basin's rows and columns.
    void check_grid(const std::string& operation, int nrows, int ncols) const;
    // The raster's values at the data cells, in BasinNodes order.
    std::vector<float> data_values(const QelFlowInfo& flow, const QelRaster& raster) const;
    // True when Perimeter_nodes still holds the placeholder of create().
    bool perimeter_is_unset() const;
    // A value that is NaN or infinite becomes NoDataValue.
    float finite_or_nodata(float value) const;

    int Junction = -9999;
    std::vector<int> BasinNodes;
    std::map<int, int> BasinNodesMap;
    int NumberOfCells = 0;
    float Area = 0;
    bool Beheaded = false;
    int Outlet_i = -9999;
    int Outlet_j = -9999;
    int BasinOrder = -9999;
    int Centroid_i = -9999;
    int Centroid_j = -9999;
    float SlopeMean = -9999;
    float ElevationMean = -9999;
    float AspectMean = -9999;
    float ReliefMean = -9999;
    float PlanCurvMean = -9999;
    float ProfileCurvMean = -9999;
    float TotalCurvMean = -9999;
    float PlanCurvMax = -9999;
    float ProfileCurvMax = -9999;
    float TotalCurvMax = -9999;
    float HillslopeLength_HFR = -9999;
    float HillslopeLength_Binned = -9999;
    float HillslopeLength_Spline = -9999;
    float HillslopeLength_Density = -9999;
    float FlowLength = -9999;
    float DrainageDensity = -9999;
    std::vector<int> Perimeter_i;
    std::vector<int> Perimeter_j;
    std::vector<int> Perimeter_nodes;
    std::vector<int> Perimeter_nodes_sorted;
    std::map<int, int> Perimeter_ranking;
    std::map<int, int> PerimeterNodesMap;
    float SuppliedValueA = -9999;
    float SuppliedValueB = -9999;
    float CHTMean = -9999;
    float EStar = -9999;
    float RStar = -9999;
    float HilltopPx = -9999;
    int AlternativeIndex = -9999;
    bool DD_preprocessed = false;
    std::map<int, std::map<std::string, float>> DD_windowed_stats;
    std::map<int, float> Perimeter_distance;
    std::map<int, std::vector<float>> PerimeterNodeXY;
    std::map<int, std::vector<float>> BasinNodeXY;
};

#endif
