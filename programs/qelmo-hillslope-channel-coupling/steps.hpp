// The run objects of qelmo-hillslope-channel-coupling and the steps its main
// function calls, in their order. The steps are kept by topic: the start of
// the run (steps_start.cpp), channels and basins (steps_network.cpp), surface
// rasters and chi (steps_chi.cpp), hilltops and their join to the channels
// (steps_hilltops.cpp).
#ifndef QELMO_HILLSLOPE_CHANNEL_COUPLING_STEPS_HPP
#define QELMO_HILLSLOPE_CHANNEL_COUPLING_STEPS_HPP

#include "keys.hpp"

#include <initializer_list>
#include <string>
#include <vector>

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

// What every analysis of the run reads: the conditioned terrain with its flow
// routing, the surface metrics, the channel network and the selected basins.
struct CouplingRun
{
    // `surface_metrics` may be empty: they are then fitted when first read.
    CouplingRun(QelProgramStartup& startup, const QelRasterInfo& dem_header, const QelRaster& dem,
                const QelRaster& filled_surface, std::vector<QelRaster> surface_metrics,
                const QelBurnRasters& burn_rasters);

    QelRaster& slope() { return metric(kSlopeSlot); }
    QelRaster& aspect() { return metric(kAspectSlot); }
    QelRaster& curvature() { return metric(kCurvatureSlot); }
    QelRaster& planform_curvature() { return metric(kPlanformCurvatureSlot); }
    QelRaster& metric(int slot);
    // Fits in one pass the metrics of `grid_slots` not held yet, held from
    // then on as if read, and those of `row_slots`, handed to `visit` a row
    // at a time and not held (qel_polyfit_surface_metrics).
    void fit_metrics(const std::vector<int>& grid_slots, const std::vector<int>& row_slots,
                     const QelMetricRowVisit& visit);
    // Frees the metrics of the slots once no later step reads them.
    void release_metrics(std::initializer_list<int> slots);
    // The basins of the selected base-level junctions, painted when first
    // read: the hilltop steps read them, after the chi steps, where the run's
    // memory peaks. Read first while the network is held.
    QelIndexRaster& basins();
    // The channel cells every hillslope trace stops on. Where they are the
    // network's stream orders unchanged, the mask shares the network's grid
    // from its first read on (in integer form); until then the orders stay in
    // the network's one-byte form, through the chi steps. Read first while
    // the network is held.
    QelIndexRaster& stream_network();
    QelFlowInfo& flow() { return Terrain.FlowInfo; }
    const std::string& extension() const { return Parameters.DEMReadExtension; }
    std::string prefix() const { return Parameters.output_prefix(); }

    QelProgramStartup& Startup;
    QelRunParameters& Parameters;
    QelConditionedTerrain Terrain;
    // By slot. Fitted on the filled surface when first read, after the grids
    // of the network and chi steps are freed where possible, only those a
    // step reads whole (fit_metrics; the hilltop table reads the slope and
    // curvature at its cells off the fitted rows); an empty raster is one not
    // fitted yet or freed.
    std::vector<QelRaster> SurfaceMetrics;
    // False when the metrics came in with the run (a curvature raster read
    // in): those are held to the end instead of being fitted again.
    bool MetricsFittedOnRequest;
    // Set by the first fit on request. It prints the fit's note on a window
    // radius raised to the cell diagonal; a later fit of other slots does not
    // print it again.
    bool MetricWindowReported = false;
    // Read before the DEM when their header files exist; the segmented table
    // samples them.
    QelBurnRasters BurnRasters;

    std::vector<int> Sources;
    QelJunctionNetwork Network;
    // Channel cells hold data; every hillslope trace stops on them
    // (stream_network()).
    QelIndexRaster StreamNetwork;
    // Set while the mask is to be the network's stream orders but shares
    // them not yet.
    bool StreamNetworkPending = false;
    std::vector<int> BaselevelJunctions;
    // Per channel of the selected basins: its source, its outlet and the
    // base-level node of its basin.
    std::vector<int> SourceNodes;
    std::vector<int> OutletNodes;
    std::vector<int> BaselevelNodes;
    // Each selected basin's cells hold its outlet junction (basins()).
    QelIndexRaster Basins;
    bool BasinsPainted = false;
    // The hilltops of "_RidgeData.csv" as its text gives them, kept for the
    // current hilltop routing.
    QelHilltopStarts Hilltops;
    // The rows of the segmented table and of "_HilltopData_TN.csv" that a
    // reader of those tables would get, kept for the join.
    std::vector<QelChannelJoinRow> SegmentedChannels;
    std::vector<QelHilltopTextRow> HilltopResults;
    // Set when this run's hilltop routing wrote "_HilltopData_TN.csv".
    bool WroteHilltopResults = false;
};

// The flow rasters of the channel and chi steps, on the grid of the flow
// routing, computed in this order; the chi steps are their last readers.
struct FlowRasters
{
    explicit FlowRasters(QelFlowInfo& flow);

    // Read by the source and basin selection only.
    QelIndexRaster ContributingPixels;
    QelRaster DrainageArea;
    QelRaster FlowDistance;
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

// An index raster read from `name` (without extension), on the flow grid
// (qel_raster_on_flow_grid).
QelIndexRaster index_raster_on_flow_grid(const CouplingRun& run, const std::string& name);

// ---- The steps, in their order ----

// The settings, the DEM and its conditioning, up to the flow routing of the
// filled surface; the run holds the only copy of each grid from then on.
CouplingRun start_run(QelProgramStartup& startup, int argc, char* argv[]);

void find_sources(CouplingRun& run, FlowRasters& rasters);
void build_network(CouplingRun& run);
void write_network_outputs(CouplingRun& run, FlowRasters& rasters);
void build_stream_network(CouplingRun& run);
void select_baselevel_junctions(CouplingRun& run, FlowRasters& rasters);
void extract_basin_channels(CouplingRun& run, FlowRasters& rasters);
void write_surface_rasters(CouplingRun& run);
void run_chi_analyses(CouplingRun& run, FlowRasters& rasters);
void extract_hilltops(CouplingRun& run);
void run_hilltop_flow_routing(CouplingRun& run);
void map_hilltops_to_channels(CouplingRun& run);

}  // namespace coupling

#endif
