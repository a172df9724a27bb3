// qelmo-hillslope-channel-coupling: channel networks, basins and chi maps of
// a DEM, then ridges and hilltops with their curvature, flow routed from every
// hilltop down to the channel network, and the join of the hillslope
// measurements (length, relief, gradient, hilltop curvature) to the
// channel-steepness segments of the channels the paths reach.
//
// Every output is named output prefix (write path + write fname) + a suffix.
// The analyses run in one fixed order, each under its switch; they share the
// run objects of CouplingRun, built once by the start of the run and the
// network steps (steps.hpp).
#include "parameters.hpp"
#include "steps.hpp"

namespace
{
using namespace coupling;

int coupling_main(int argc, char* argv[])
{
  QelStartupVariations variations;
  variations.FileNamesAfterHelp = true;
  QelProgramStartup startup(coupling_identity(), coupling_parameters(), variations);
  const QelRunParameters& parameters = startup.parameters();
  CouplingRun run = start_run(startup, argc, argv);
  const bool legacy_routing = parameters.get(keys::use_legacy_HFR);

  {
    qel_set_run_step("computing the flow rasters");
    FlowRasters flow_rasters(run.flow());
    qel_run_step(true, "finding the channel sources", find_sources, run, flow_rasters);
    qel_run_step(true, "building the channel network", build_network, run);
    qel_run_step(true, "writing the channel network", write_network_outputs, run, flow_rasters);
    qel_run_step(true, "building the stream-network mask", build_stream_network, run);
    qel_run_step(true, "selecting the basins", select_baselevel_junctions, run, flow_rasters);
    // Computed with the other flow rasters but read by no later step, and
    // the chi steps are where the run's memory peaks.
    flow_rasters.ContributingPixels = QelIndexRaster();
    qel_run_step(true, "extracting the channels of the basins", extract_basin_channels, run, flow_rasters);
    qel_run_step(true, "writing the surface rasters", write_surface_rasters, run);
    qel_run_step(true, "computing chi", run_chi_analyses, run, flow_rasters);
  }
  // Read before the DEM, so that their messages come before its own; the
  // segmented table was their last reader.
  run.BurnRasters = QelBurnRasters();
  qel_run_step(parameters.get(keys::run_HFR_analysis) || parameters.get(keys::extract_ridges),
               "extracting the hilltops", extract_hilltops, run);
  // The legacy routing reads the network, the basins and every metric; the
  // hilltop step freed the network and the basins otherwise.
  if (!legacy_routing)
    run.release_metrics({kSlopeSlot, kCurvatureSlot});
  qel_run_step(parameters.get(keys::run_HFR_analysis), "routing flow from the hilltops", run_hilltop_flow_routing,
               run);
  // The join reads the flow routing and the rows it kept only.
  run.release_metrics({kSlopeSlot, kAspectSlot, kCurvatureSlot, kPlanformCurvatureSlot});
  run.StreamNetwork = QelIndexRaster();
  run.Terrain.FilledSurface = QelRaster();
  qel_run_step(parameters.get(keys::map_hilltops_to_channels), "joining the hilltops to the channels",
               map_hilltops_to_channels, run);
  return 0;
}
}  // namespace

int main(int argc, char* argv[])
{
  return QelProgramStartup::run_guarded(coupling_main, argc, argv);
}
