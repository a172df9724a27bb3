// qelmo-hillslope-channel-coupling: channel networks, basins and chi maps of
// a DEM, then ridges and hilltops with their curvature, flow routed from every
// hilltop down to the channel network, and the join of the hillslope
// measurements (length, relief, gradient, hilltop curvature) to the
// channel-steepness segments of the channels the paths reach.
//
// Every output is named output prefix (write path + write fname) + a suffix.
// The analyses run in one fixed order, each under its switch; what one makes
// for later ones is handed on here, and the run holds what they all share
// (steps.hpp). Each grid is freed once its last reader is done.
#include "parameters.hpp"
#include "steps.hpp"

#include <utility>

namespace
{
using namespace coupling;

int coupling_main(int argc, char* argv[])
{
  QelStartupVariations variations;
  variations.FileNamesAfterHelp = true;
  variations.LatitudeNeeds = qel_channel_heads_latitude_need;
  QelProgramStartup startup(coupling_identity(), coupling_parameters(), variations);
  startup.read_settings(argc, argv);
  startup.print_file_names();
  qel_set_run_step("reading the DEM");
  const QelRasterInfo dem_header = startup.read_dem_header();
  startup.settle(fix_up_switches);
  const QelRunParameters& parameters = startup.parameters();
  // Read before the DEM, so that their messages come before its own; the
  // segmented table samples them.
  QelBurnRasters burn_rasters = qel_load_burn_rasters_from_read_path(parameters);
  CouplingRun run = start_run(startup, dem_header);
  const bool legacy_routing = parameters.get(keys::use_legacy_HFR);

  // Channels, basins and chi.
  qel_set_run_step("computing the flow rasters");
  FlowRasters flow_rasters(run.flow());
  qel_set_run_step("finding the channel sources");
  const std::vector<int> sources = find_sources(parameters, run.Terrain, flow_rasters.ContributingPixels);
  run.Network = qel_run_step("building the channel network", build_network, sources, run.flow());
  qel_run_step(true, "writing the channel network", write_network_outputs, parameters, run.Terrain, run.Network,
               sources, flow_rasters);
  qel_set_run_step("building the stream-network mask");
  StreamNetworkMask stream_network = build_stream_network(parameters, startup.parser(), run.Terrain, run.Network);
  qel_set_run_step("selecting the basins");
  BaselevelSelection selection = select_baselevel_junctions(parameters, startup.parser(), run.Terrain, run.Network,
                                                             flow_rasters.ContributingPixels);
  run.BaselevelJunctions = std::move(selection.Junctions);
  run.NoBasinReason = std::move(selection.NoBasinReason);
  // Computed with the other flow rasters but read by no later step, and
  // the chi steps are where the run's memory peaks.
  flow_rasters.ContributingPixels = QelIndexRaster();
  qel_set_run_step("extracting the channels of the basins");
  const BasinChannels channels = extract_basin_channels(parameters, run.flow(), run.Network, run.BaselevelJunctions,
                                                        flow_rasters.FlowDistance);
  qel_set_run_step("writing the surface rasters");
  write_terrain_rasters(parameters, run.Terrain);
  // No later step reads the unfilled DEM.
  run.Terrain.DEM = QelRaster();
  write_metric_rasters(parameters, run.Terrain.FilledSurface, run.Metrics);
  write_stream_network_mask(parameters, run.Network, stream_network);
  qel_set_run_step("computing chi");
  const std::vector<QelChannelJoinRow> segmented_channels =
      run_chi_analyses(run, channels, flow_rasters, burn_rasters);
  // The chi steps were the last readers of both.
  flow_rasters = FlowRasters();
  burn_rasters = QelBurnRasters();

  // Hilltops and the flow routed from them.
  QelHilltopStarts hilltops;
  if (parameters.get(keys::run_HFR_analysis) || parameters.get(keys::extract_ridges))
  {
    qel_set_run_step("extracting the hilltops");
    HilltopCandidates candidates;
    {
      // Freed before the metrics are fitted.
      const std::vector<std::pair<int, int>> ridges = ridge_cells(parameters, run.flow(), run.Network);
      candidates = hilltop_candidates(parameters, run.flow(), ridges, run.basins());
    }
    // The mask takes the network's orders before the network goes. The
    // legacy routing reads the network and the basins; otherwise they are
    // freed before the surface metrics are fitted for the hilltop tests.
    stream_network.take_network_orders(run.Network);
    if (!legacy_routing)
      run.release_network_and_basins();
    hilltops = write_ridge_table(parameters, run.flow(), run.Metrics, candidates);
  }
  // The legacy routing reads every metric; the current one its aspect and
  // planform curvature.
  if (!legacy_routing)
    run.Metrics.release({kSlopeSlot, kCurvatureSlot});
  RoutedHilltops routed_hilltops;
  if (parameters.get(keys::run_HFR_analysis))
  {
    qel_set_run_step("routing flow from the hilltops");
    if (legacy_routing)
      legacy_hilltop_flow_routing(parameters, run.Terrain, run.Network, run.basins(), run.Metrics,
                                  stream_network.cells());
    else
      routed_hilltops =
          hilltop_flow_routing(parameters, run.Terrain, run.Metrics, stream_network.cells(), std::move(hilltops));
  }

  // The join reads the flow routing and the rows kept for it only.
  run.Metrics.release({kSlopeSlot, kAspectSlot, kCurvatureSlot, kPlanformCurvatureSlot});
  stream_network.release();
  run.Terrain.FilledSurface = QelRaster();
  qel_run_step(parameters.get(keys::map_hilltops_to_channels), "joining the hilltops to the channels",
               map_hilltops_to_channels, parameters, run.flow(), routed_hilltops, segmented_channels);
  return 0;
}
}  // namespace

int main(int argc, char* argv[])
{
  return QelProgramStartup::run_guarded(coupling_main, argc, argv);
}
