// The run of qelmo-hillslope-channel-coupling and the steps its main function
// calls, in their order. Each step takes what it reads and returns what it
// makes; the run holds only what the stages of the run share: the settings,
// the conditioned terrain with its surface metrics, the channel network and
// the selected basins. A step takes one of those by mutable reference only
// where it fits the surface metrics, or where a library call it makes takes
// it so (the chi tools take the routing, the network and the rasters they
// read as mutable references; none of them is changed).
//
// The steps are kept by topic: the start of the run (steps_start.cpp),
// channels and basins (steps_network.cpp), surface rasters and chi
// (steps_chi.cpp), hilltops and their join to the channels
// (steps_hilltops.cpp).
#ifndef QELMO_HILLSLOPE_CHANNEL_COUPLING_STEPS_HPP
#define QELMO_HILLSLOPE_CHANNEL_COUPLING_STEPS_HPP

#include "keys.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/QelFillAndRoute.hpp"
#include "app/QelJunctionFiles.hpp"
#include "app/QelProgramOutputs.hpp"
#include "app/QelProgramStartup.hpp"
#include "app/QelRunParameters.hpp"
#include "app/QelSharedSteps.hpp"
#include "flow/QelFlowInfo.hpp"
#include "hillslopes/QelHilltopChannelJoin.hpp"
#include "hillslopes/QelHilltopRouting.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "surface/QelRasterSurfaceFit.hpp"
#include "toolbox/QelReport.hpp"

namespace coupling
{
namespace keys = coupling_keys;

// Slots of the surface-fitting rasters; only slope, aspect, curvature and
// planform curvature are computed, the other slots hold placeholders.
const int kSlopeSlot = 1;
const int kAspectSlot = 2;
const int kCurvatureSlot = 3;
const int kPlanformCurvatureSlot = 4;

// The slope, aspect, curvature and planform curvature of the filled surface,
// by slot. Fitted when first read, after the grids of the network and chi
// steps are freed where possible, and only those a step reads whole (the
// hilltop table reads the slope and curvature at its cells off the fitted
// rows); or read in with a curvature raster, and then held to the end.
class SurfaceMetrics
{
  public:
    // `read_in` is empty (the metrics are fitted when first read) or holds
    // every metric, the curvature read from its raster.
    SurfaceMetrics(const QelRaster& filled_surface, const QelRunParameters& parameters,
                   std::vector<QelRaster> read_in);

    QelRaster& slope() { return metric(kSlopeSlot); }
    QelRaster& aspect() { return metric(kAspectSlot); }
    QelRaster& curvature() { return metric(kCurvatureSlot); }
    QelRaster& planform_curvature() { return metric(kPlanformCurvatureSlot); }
    // The metric of `slot` as a grid, fitted first (with the slots its
    // readers read with it) when it is not held.
    QelRaster& metric(int slot);
    // Fits in one pass the metrics of `grid_slots` not held yet, held from
    // then on as if read, and those of `row_slots`, handed to `visit` a row
    // at a time and not held (qel_polyfit_surface_metrics).
    void fit(const std::vector<int>& grid_slots, const std::vector<int>& row_slots, const QelMetricRowVisit& visit);
    // Frees the metrics of the slots once no later step reads them.
    void release(std::initializer_list<int> slots);
    // False when the metrics came in with the run (a curvature raster read
    // in): those are held to the end instead of being fitted again.
    bool fitted_on_request() const { return FittedOnRequest; }
    // The nodata value of the fitted grids: the filled surface's.
    float fitted_nodata() const { return static_cast<float>(FilledSurface.get_NoDataValue()); }

  private:
    const QelRaster& FilledSurface;
    const QelRunParameters& Parameters;
    // By slot; an empty raster is one not fitted yet or freed.
    std::vector<QelRaster> Slots;
    bool FittedOnRequest;
    // Set by the first fit. It prints the fit's note on a window radius
    // raised to the cell diagonal; a later fit of other slots does not print
    // it again.
    bool WindowReported = false;
};

// What every stage of the run reads: the settings, the conditioned terrain
// with its flow routing and surface metrics, the channel network and the
// selected basins.
struct CouplingRun
{
    // `filled_surface` is the DEM conditioned by `fill_rule`, which routes
    // it; `read_in_metrics` as SurfaceMetrics takes them.
    CouplingRun(const QelRunParameters& parameters, const QelRasterInfo& dem_header, const QelRaster& dem,
                const QelRaster& filled_surface, const QelFillAndRoute& fill_rule,
                std::vector<QelRaster> read_in_metrics);
    CouplingRun(const CouplingRun&) = delete;
    CouplingRun& operator=(const CouplingRun&) = delete;

    // The basins of BaselevelJunctions, each cell holding its outlet
    // junction, painted when first read: the hilltop steps read them, after
    // the chi steps, where the run's memory peaks. Read first while the
    // network is held.
    const QelIndexRaster& basins();
    // Frees the network and the basins once no later step reads them.
    void release_network_and_basins();
    QelFlowInfo& flow() { return Terrain.FlowInfo; }
    const QelFlowInfo& flow() const { return Terrain.FlowInfo; }

    const QelRunParameters& Parameters;
    QelConditionedTerrain Terrain;
    SurfaceMetrics Metrics;
    // The channel network of build_network, moved in.
    QelJunctionNetwork Network;
    // The base-level junctions of the selected basins.
    std::vector<int> BaselevelJunctions;
    // Why the selection found no base-level junction, when it found none
    // ("" otherwise): what an output that needs a basin stops with.
    std::string NoBasinReason;

  private:
    QelIndexRaster Basins;
    bool BasinsPainted = false;
};

// The flow rasters of the channel and chi steps, on the grid of the flow
// routing, computed in this order; the chi steps are their last readers.
struct FlowRasters
{
    FlowRasters() = default;
    explicit FlowRasters(const QelFlowInfo& flow);

    // Read by the source and basin selection only.
    QelIndexRaster ContributingPixels;
    QelRaster DrainageArea;
    QelRaster FlowDistance;
};

// The channel cells every hillslope trace stops on: a raster of their own
// (from a channel-segments raster, or the network's stream orders padded or
// merged with a floodplain), or the network's stream orders as they are.
// Those stay in the network's one-byte form, through the chi steps, until the
// mask takes them in integer form, sharing the network's grid.
class StreamNetworkMask
{
  public:
    // The network's stream orders, not taken yet.
    StreamNetworkMask() = default;
    // A mask of its own.
    explicit StreamNetworkMask(QelIndexRaster cells) : Cells(std::move(cells)), OfNetworkOrders(false) {}

    // Takes the network's stream orders, where the mask is them; before the
    // network goes.
    void take_network_orders(const QelJunctionNetwork& network);
    // The mask's cells; the network's orders once taken.
    const QelIndexRaster& cells() const { return Cells; }
    // Writes the mask, from the network while its orders are not taken: the
    // same cells, without an integer grid of them.
    void write(const QelJunctionNetwork& network, const std::string& base_name, const std::string& extension) const;
    void release() { Cells = QelIndexRaster(); }

  private:
    QelIndexRaster Cells;
    bool OfNetworkOrders = true;
};

// The channels of the selected basins: channel i runs from Sources[i] down
// to Outlets[i] in the basin of the base-level node Baselevels[i].
struct BasinChannels
{
    std::vector<int> Sources, Outlets, Baselevels;
};

// A ridge cell that passes the hilltop tests that read no surface metric.
struct RidgeCandidate
{
    int node, row, col, order, basin;
};

// The ridge cells inside a selected basin that drain few enough cells to be
// hilltops, in ridge order, and whether there was any ridge cell at all.
struct HilltopCandidates
{
    std::vector<RidgeCandidate> Cells;
    bool AnyRidge = false;
};

// What the current hilltop routing hands to the join: whether it wrote
// "_HilltopData_TN.csv", and the table's rows as a reader of it would get
// them (kept when the join is asked for).
struct RoutedHilltops
{
    bool TableWritten = false;
    std::vector<QelHilltopTextRow> Rows;
};

// ---- Shared by the steps ----

// Slope, aspect, curvature and planform curvature of the filled surface (or
// those of `selection`).
std::vector<QelRaster> surface_metrics(const QelRaster& filled_surface, const QelRunParameters& parameters,
                                       const std::vector<int>& selection = {0, 1, 1, 1, 1, 0, 0, 0});

// "\tWriting <what> to <base name><extension>...", the raster, then "done."
// without a line end.
template <typename Raster>
void write_reported_raster(const Raster& raster, const std::string& what, const std::string& base_name,
                           const std::string& extension)
{
  qel_notice_stream() << "\tWriting " << what << " to " << base_name << extension << "..." << std::endl;
  raster.write_raster(base_name, extension);
  qel_notice_stream() << "done.";
}

// An index raster read from `name` (without extension) as the run reads
// rasters, on the flow grid of the terrain (qel_raster_on_flow_grid).
QelIndexRaster index_raster_on_flow_grid(const QelConditionedTerrain& terrain, const std::string& name,
                                         const QelRunParameters& parameters);

// ---- The steps, in their order ----

// steps_start.cpp: the fix-ups of the run's settings, in order, each with
// its message: the chi threshold held to the channel threshold and the
// switches that other switches imply (a fix-up only switches keys on); and
// the stop on a join the legacy routing cannot feed. Settled once the DEM's
// header is read, before the DEM is loaded (QelProgramStartup::settle).
void fix_up_switches(QelRunParameters& parameters);
// The DEM and its conditioning, up to the flow routing of the filled surface;
// the run holds the only copy of each grid from then on.
CouplingRun start_run(QelProgramStartup& startup, const QelRasterInfo& dem_header);

// steps_network.cpp. The channel-heads reader and the threshold of
// contributing pixels take the routing and the pixels as mutable references.
std::vector<int> find_sources(const QelRunParameters& parameters, QelConditionedTerrain& terrain,
                              QelIndexRaster& contributing_pixels);
QelJunctionNetwork build_network(const std::vector<int>& sources, const QelFlowInfo& flow);
void write_network_outputs(const QelRunParameters& parameters, const QelConditionedTerrain& terrain,
                           const QelJunctionNetwork& network, const std::vector<int>& sources,
                           const FlowRasters& rasters);
StreamNetworkMask build_stream_network(const QelRunParameters& parameters, const QelParameterParser& parser,
                                       const QelConditionedTerrain& terrain, const QelJunctionNetwork& network);
// The base-level junctions of the selected basins, and why there are none
// when there are none.
struct BaselevelSelection
{
    std::vector<int> Junctions;
    std::string NoBasinReason;
};
BaselevelSelection select_baselevel_junctions(const QelRunParameters& parameters, QelParameterParser& parser,
                                              const QelConditionedTerrain& terrain, const QelJunctionNetwork& network,
                                              const QelIndexRaster& contributing_pixels);
BasinChannels extract_basin_channels(const QelRunParameters& parameters, const QelFlowInfo& flow,
                                     const QelJunctionNetwork& network, const std::vector<int>& baselevel_junctions,
                                     const QelRaster& flow_distance);

// steps_chi.cpp
// The filled surface and the hillshade of the DEM.
void write_terrain_rasters(const QelRunParameters& parameters, const QelConditionedTerrain& terrain);
void write_metric_rasters(const QelRunParameters& parameters, const QelRaster& filled_surface,
                          SurfaceMetrics& metrics);
void write_stream_network_mask(const QelRunParameters& parameters, const QelJunctionNetwork& network,
                               const StreamNetworkMask& stream_network);
// The chi maps of the run's basins and channels; returns the rows of the
// segmented table that the join of hilltops to channels reads (none unless
// it is asked for). Burns `burn_rasters` into the segmented table.
std::vector<QelChannelJoinRow> run_chi_analyses(CouplingRun& run, const BasinChannels& channels,
                                                FlowRasters& rasters, QelBurnRasters& burn_rasters);

// steps_hilltops.cpp
// Every ridge cell of the network (node, stream order), or those far enough
// from the channels when Threshold_Distance_From_Channel asks.
std::vector<std::pair<int, int>> ridge_cells(const QelRunParameters& parameters, const QelFlowInfo& flow,
                                             const QelJunctionNetwork& network);
HilltopCandidates hilltop_candidates(const QelRunParameters& parameters, const QelFlowInfo& flow,
                                     const std::vector<std::pair<int, int>>& ridges, const QelIndexRaster& basins);
// Writes "_RidgeData.csv", the candidates that pass the tests of their slope
// and curvature; returns them as the current hilltop routing starts from
// them (none for the legacy routing or without run_HFR_analysis).
QelHilltopStarts write_ridge_table(const QelRunParameters& parameters, const QelFlowInfo& flow,
                                   SurfaceMetrics& metrics, const HilltopCandidates& candidates);
void legacy_hilltop_flow_routing(const QelRunParameters& parameters, const QelConditionedTerrain& terrain,
                                 const QelJunctionNetwork& network, const QelIndexRaster& basins,
                                 SurfaceMetrics& metrics, const QelIndexRaster& stream_network);
// Routes flow from `hilltops`, which are freed once routed.
RoutedHilltops hilltop_flow_routing(const QelRunParameters& parameters, const QelConditionedTerrain& terrain,
                                    SurfaceMetrics& metrics, const QelIndexRaster& stream_network,
                                    QelHilltopStarts hilltops);
void map_hilltops_to_channels(const QelRunParameters& parameters, const QelFlowInfo& flow,
                              const RoutedHilltops& hilltops, const std::vector<QelChannelJoinRow>& channels);

}  // namespace coupling

#endif
