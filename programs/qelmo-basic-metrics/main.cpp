// qelmo-basic-metrics: surface metrics, shading, terrain editing, swath
// profiles, drainage area by several flow schemes, channel networks and basin
// summaries of one DEM, each analysis under its own switches.
//
// The blocks run in one fixed order: start-up, DEM preparation, the blocks on
// the DEM in memory (swaths, bearings, punching and valley tools, shading and
// relief, surface metrics, single-channel tools), then, when any switch of the
// flow gate is set, the flow block with its tagging, drainage-area, network
// and basin stretches. Blocks that edit terrain work on copies: the DEM in
// memory changes only where fill_interior_nodata asks for it. The one-shot
// tools end the run once they have written their outputs.
//
// Every output is named output prefix (write path + write fname) + a suffix.
#include "parameters.hpp"
#include "steps.hpp"

#include <cstdlib>
#include <utility>

#include "toolbox/QelReport.hpp"

namespace
{
using namespace basic_metrics;

// As qel_run_step, for a step that may end the run: true when it did.
template <typename Step, typename... Args>
bool run_step_ends_run(bool switched_on, const char* step, Step analysis, Args&&... args)
{
  if (!switched_on)
    return false;
  qel_set_run_step(step);
  return analysis(std::forward<Args>(args)...) == AfterStep::EndRun;
}

// The echo of the parameter file is said once the settings are read, then
// their fix-ups, the check of the swath method and the steady-state landscape
// the run may work on instead of its DEM. The echo itself is written once the
// start-up checks have passed, so that a run that stops at start leaves no
// file.
void echo_and_settle_settings(QelProgramStartup& startup)
{
  qel_notice_stream() << "PRINT THE PARAMETERS..." << std::endl;
  startup.settle([&startup](QelRunParameters& settings) { settle_basic_metrics_settings(startup, settings); });
}

// Checked at start with the other keys: the bins run upward from the lower
// limit and cross the elevation range in at most one step per cell of the DEM.
void with_header(const QelProgramStartup& startup, const QelRasterInfo& header)
{
  const QelRunParameters& parameters = startup.parameters();
  if (!parameters.get(keys::calculate_hypsometric_integral))
    return;
  if (!(parameters.get(keys::HI_upper_limit) > parameters.get(keys::HI_lower_limit)))
  {
    std::string upper, lower;
    parameters.value_text(keys::HI_upper_limit, upper);
    parameters.value_text(keys::HI_lower_limit, lower);
    startup.stop_on_parameter(keys::HI_upper_limit.name(), upper, "greater than HI_lower_limit (" + lower + ")");
  }
  startup.require_steps_within_grid(keys::HI_bin_width, parameters.get(keys::HI_lower_limit),
                                      static_cast<double>(parameters.get(keys::HI_upper_limit)) -
                                          parameters.get(keys::HI_lower_limit),
                                      header);
}

int basic_metrics_main(int argc, char* argv[])
{
  QelStartupVariations variations;
  variations.LatitudeNeeds = latitude_needs;
  QelProgramStartup startup(basic_metrics_identity(), basic_metrics_parameters(), variations);
  startup.read_settings(argc, argv);
  echo_and_settle_settings(startup);
  const QelRunParameters& parameters = startup.parameters();
  qel_set_run_step("reading the DEM");
  const QelRasterInfo header = startup.read_dem_header();
  with_header(startup, header);
  // The one copy of the DEM in memory.
  QelRaster dem = startup.load_dem();
  startup.parser().print_parameters();
  const MetricsRun run{startup, startup.parser(), parameters, header};
  // The one-shot tools that edit the DEM run before the only_check_parameters
  // stop.
  if (edit_dem_and_end_run(run, dem) == AfterStep::EndRun)
    return EXIT_SUCCESS;
  startup.stop_if_only_checking_parameters();
  write_trimmed_dem(run, dem);

  qel_run_step(run.on(keys::calculate_swath_profile), "making the swath profile", swath_profile, run, dem);
  qel_run_step(run.on(keys::test_bearing_template), "printing the test bearing", print_test_bearing, run);
  qel_run_step(run.on(keys::channel_and_valley_width_extraction), "computing the channel bearings", channel_bearings,
               run, dem);
  qel_run_step(run.on(keys::punch_nodata), "punching nodata into the DEM", punch_nodata, run, dem);
  qel_run_step(run.on(keys::create_valley_trough) || run.on(keys::get_valley_centreline),
               "building the valley trough", valley_tools, run, dem);
  qel_run_step(run.on(keys::print_nearest_to_nodata_rasters), "finding the nearest data of nodata cells",
               nearest_to_nodata_rasters, run, dem);
  qel_run_step(run.on(keys::print_relief_raster), "computing the relief raster", relief_raster, run, dem);
  qel_run_step(run.on(keys::burn_raster_to_csv), "burning a raster into a point table", burn_raster_to_table, run);
  qel_run_step(run.on(keys::write_hillshade), "writing the hillshade", write_dem_hillshade, run, dem);

  qel_set_run_step("fitting the surface metrics");
  const SurfaceMetrics metrics = surface_metrics(run, dem);
  qel_run_step(run.on(keys::calculate_window_size), "testing the fitting window sizes", window_size_table, run, dem);
  qel_run_step(run.on(keys::print_REI_raster), "computing the rock exposure index", rock_exposure_index, run, dem);
  qel_run_step(run.on(keys::print_roughness_rasters), "computing the roughness rasters", roughness_rasters, run,
               dem);
  qel_run_step(run.on(keys::print_wiener_filtered_raster), "filtering the DEM", wiener_filtered_dem, run, dem);

  qel_run_step(run.on(keys::impose_single_channel), "imposing the fixed channel", impose_single_channel, run, dem);
  qel_run_step(run.on(keys::centre_and_interpolate_channel_coordinates), "centring the fixed channel",
               centre_and_interpolate_channel, run, dem);
  if (run_step_ends_run(run.on(keys::prepare_single_channel_from_xy), "preparing the fixed channel",
                        prepare_single_channel_from_xy, run, dem))
    return EXIT_SUCCESS;

  if (run_step_ends_run(any_on(run, kFlowGate), "routing flow and its analyses", flow_block, run, dem, metrics))
    return EXIT_SUCCESS;
  qel_notice_stream() << "I'm all finished! Have a nice day." << std::endl;
  return EXIT_SUCCESS;
}
}  // namespace

int main(int argc, char* argv[])
{
  return QelProgramStartup::run_guarded(basic_metrics_main, argc, argv);
}
