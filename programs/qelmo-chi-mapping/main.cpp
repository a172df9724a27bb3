// qelmo-chi-mapping: the chi coordinate of the channels of a DEM, channel
// steepness (M_chi) from segmented chi-elevation profiles, the concavity index
// m/n, slope-area data, the channel concavity index and knickpoints.
//
// The run conditions the DEM, routes flow over it, grows the channel network
// from its sources and selects the basins to analyse; the flow routing, the
// junction network and the basin list are built once and every analysis
// switched on in the parameter file then runs on them, in a fixed order.
// Every output is named output prefix (write path + write fname) + a suffix.
#include "parameters.hpp"
#include "steps.hpp"

#include <string>

#include "app/QelChiNumerics.hpp"
#include "app/QelJunctionFiles.hpp"
#include "app/QelProgramOutputs.hpp"
#include "app/QelProgramStartup.hpp"
#include "app/QelRunParameters.hpp"
#include "app/QelSharedSteps.hpp"
#include "keys.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
namespace keys = chi_mapping_keys;
using namespace chi_mapping;

// The chi analyses, each under its switch, in their fixed order, on the chi
// coordinate of the run. Gives the channel lists they read (empty unless one
// of them needs them).
ChannelLists run_chi_analyses(const ChiMappingRun& run, const SurfaceInputs& inputs, const ChiCoordinate& chi)
{
  const QelRunParameters& parameters = run.Parameters;
  auto on = [&parameters](const QelBoolKey& key) { return parameters.get(key); };
  qel_run_step(on(keys::print_simple_chi_map_to_csv), "writing the chi map", write_simple_chi_map, run, chi.Chi);
  qel_run_step(on(keys::print_simple_chi_map_with_basins_to_csv), "writing the chi map with basins",
               write_simple_chi_map_with_basins, run, chi.Chi);
  const ChannelLists channels = channel_analyses_requested(parameters)
                                    ? qel_run_step("extracting the channels of the basins", extract_channels, run)
                                    : ChannelLists();
  qel_run_step(on(keys::print_basin_raster) || on(keys::print_litho_info) || on(keys::ksn_knickpoint_analysis),
               "writing the basin raster", write_basins_and_lithology, run, channels, chi.Chi, inputs.Lithology);
  qel_run_step(on(keys::print_segmented_M_chi_map_to_csv), "segmenting the chi profiles", segment_channels, run,
               channels, chi.Chi, inputs.Burn);
  qel_run_step(on(keys::check_chi_maps), "writing the check maps", write_check_maps, run, channels, chi.Chi);
  qel_run_step(on(keys::print_chi_data_maps), "writing the chi data maps", write_chi_data_maps, run, channels, chi.Chi,
               inputs.Burn);
  qel_run_step(on(keys::MCMC_movern_analysis), "searching m/n by a Markov chain", markov_chain_movern, run, channels,
               chi.Chi);
  qel_run_step(on(keys::movern_disorder_test), "testing m/n by disorder", disorder_test, run, channels, chi);
  qel_run_step(on(keys::movern_residuals_test), "testing m/n by residuals", residuals_test, run, channels, chi.Chi);
  qel_run_step(on(keys::calculate_MLE_collinearity), "testing m/n by collinearity", collinearity_test, run, channels,
               chi);
  qel_run_step(on(keys::calculate_MLE_collinearity_with_points), "testing m/n by collinearity on points",
               collinearity_test_on_points, run, channels, chi);
  qel_run_step(on(keys::calculate_MLE_collinearity_with_points_MC), "testing m/n by collinearity on resampled points",
               collinearity_test_on_resampled_points, run, channels, chi);
  qel_run_step(on(keys::print_profiles_fxn_movern_csv), "writing the profiles for the m/n sweep",
               profiles_for_the_sweep, run, channels, chi, inputs.Burn);
  qel_run_step(on(keys::print_slope_area_data), "analysing slope and area", slope_area_analysis, run, channels,
               chi.Chi);
  qel_run_step(on(keys::print_basic_M_chi_map_to_csv), "writing the basic M_chi table", write_basic_m_chi, run,
               channels, chi.Chi);
  qel_run_step(on(keys::print_source_keys) || on(keys::print_baselevel_keys), "writing the key tables",
               write_key_tables, run, channels, chi.Chi);
  return channels;
}

// The concavity index and the knickpoints, on chi of an A_0 of their own.
// With the concavity index on, the knickpoints are found on the channels it
// measured, the longest of each basin; else on the channels of the chi
// analyses.
void run_concavity_index_and_knickpoints(const ChiMappingRun& run, const ChannelLists& channels)
{
  const bool concavity_index = run.Parameters.get(keys::calculate_NCI);
  const bool knickpoints = run.Parameters.get(keys::ksn_knickpoint_analysis);
  if (!concavity_index && !knickpoints)
    return;
  const char* const first_step = concavity_index ? "computing the channel concavity index" : "detecting knickpoints";
  const QelRaster chi = qel_run_step(first_step, knickpoint_chi, run);
  const ChannelLists longest = concavity_index ? longest_channels(run) : ChannelLists();
  qel_run_step(concavity_index, "computing the channel concavity index", channel_concavity_index, run, longest, chi);
  qel_run_step(knickpoints, "detecting knickpoints", knickpoint_analysis, run, concavity_index ? longest : channels,
               chi);
}

int chi_mapping_main(int argc, char* argv[])
{
  // Settled with the switches, before the DEM's header is read.
  std::string baselevel_junctions_file;
  QelStartupVariations variations = chi_mapping_variations();
  variations.LatitudeNeeds = [&baselevel_junctions_file](const QelRunParameters& settled) {
    return outlet_latitude_needs(settled, baselevel_junctions_file);
  };
  QelProgramStartup startup(chi_mapping_identity(), chi_mapping_parameters(), variations);
  startup.read_settings(argc, argv, settle_chi_mapping_settings);
  const QelRunParameters& parameters = startup.parameters();
  baselevel_junctions_file = choose_baselevel_junctions(startup);

  qel_set_run_step("reading the DEM");
  const QelRasterInfo dem_header = startup.read_dem_header();
  check_movern_sweep(startup, dem_header);
  check_outlet_elevation_window(startup);
  const QelFillAndRoute fill_rule = QelFillAndRoute::create(parameters);
  const SurfaceInputs inputs = read_inputs_and_fill(startup, fill_rule);

  qel_set_run_step("routing flow over the filled DEM");
  qel_notice_stream() << "\t Flow routing..." << std::endl;
  // The unfilled DEM was released with the fill: the terrain holds none.
  const QelConditionedTerrain terrain(dem_header, QelRaster(), inputs.Filled, fill_rule);
  QelFlowRasters flow_rasters = qel_flow_rasters(terrain.FlowInfo);
  qel_run_step(parameters.get(keys::print_d8_drainage_area_raster), "writing the drainage-area raster",
               write_d8_drainage_area, flow_rasters.DrainageArea, parameters);
  const std::vector<int> sources =
      qel_run_step("building the channel network", find_sources, terrain.FlowInfo, parameters,
                   flow_rasters.ContributingPixels);
  const QelJunctionNetwork network(sources, terrain.FlowInfo);
  qel_run_step(true, "writing the channel network", write_network_outputs, network, sources, terrain, flow_rasters,
               parameters);
  const std::vector<int> basins = qel_run_step("selecting the basins", select_basins, network, terrain, parameters,
                                               baselevel_junctions_file, flow_rasters.ContributingPixels);
  // Read by no later step.
  flow_rasters.ContributingPixels = QelIndexRaster();

  const ChiMappingRun run{parameters, terrain, flow_rasters.DrainageArea, flow_rasters.FlowDistance, network, basins};
  ChiCoordinate chi = qel_run_step("computing the chi coordinate", compute_chi_coordinate, run);
  const ChannelLists channels = run_chi_analyses(run, inputs, chi);
  // The concavity index and the knickpoints have a chi of their own.
  chi = ChiCoordinate();
  run_concavity_index_and_knickpoints(run, channels);
  return 0;
}
}  // namespace

int main(int argc, char* argv[]) { return QelProgramStartup::run_guarded(chi_mapping_main, argc, argv); }
