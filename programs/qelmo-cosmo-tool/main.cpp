// qelmo-cosmo-tool: in-situ cosmogenic nuclides over a DEM. Snow shielding,
// basin-averaged denudation rates of a cosmogenic run, production-scaling
// and pressure rasters, test benches of the nuclide formulas (adjustment to a
// step change of erosion, a column of particles through an erosion history),
// a synthetic basin after a step change of uplift, and forward and inverse
// models of concentrations over the DEM and its channels.
//
// The blocks run in one fixed order, each under its own switches: start-up and
// DEM loading, the snow, burning and hillshade tools, the cosmogenic basin
// runs with the production and pressure rasters, the adjustment time series,
// the column calculator, the step-change rasters, then the concentration and
// accumulation blocks. The DEM in memory (seas removed) is never changed; the
// blocks that route flow fill their own copy.
//
// Rates are effective erosion rates in g/cm^2/yr unless a key says m/yr;
// shielding thicknesses are effective depths in g/cm^2; concentrations are in
// atoms/g. Every output is named output prefix (write path + write fname) +
// a suffix unless its key names the file.
#include "parameters.hpp"
#include "steps.hpp"

#include "app/QelProgramOutputs.hpp"
#include "app/QelProgramStartup.hpp"
#include "app/QelRunParameters.hpp"
#include "app/QelSharedSteps.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
using namespace cosmo_tool;

int cosmo_tool_main(int argc, char* argv[])
{
  QelStartupVariations variations;
  variations.LatitudeNeeds = latitude_needs;
  QelProgramStartup startup(cosmo_tool_identity(), cosmo_tool_parameters(), variations);
  startup.read_settings(argc, argv);
  qel_set_run_step("reading the DEM");
  // The DEM is held once, by the run. Its nodata value is -9999 whatever its
  // label, so that a result or a shielding depth equal to the label (0, say)
  // stays a value.
  const QelRasterInfo dem_header = startup.read_dem_header();
  // Checked before the DEM is loaded, so that a stop comes before any output
  // (the DEM without its seas); what the checks say comes after the DEM's
  // lines.
  QelHeldReport checks;
  checks.hold([&] { check_before_any_output(CosmoSettings{startup.parameters()}, dem_header); });
  CosmoRun run{{startup.parameters()}, dem_header, startup.load_dem()};
  checks.send();
  startup.stop_if_only_checking_parameters();
  const CosmoSettings& settings = run.Settings;
  const QelRasterInfo& header = run.Header;
  const QelRaster& dem = run.DEM;

  qel_run_step(settings.on(keys::calculate_snow_shielding), "making the snow-shielding raster", snow_shielding,
               settings, dem);
  qel_run_step(settings.on(keys::burn_raster_to_csv), "burning a raster into a point table", burn_raster_to_table,
               settings, header);
  qel_run_step(settings.on(keys::write_hillshade), "writing the hillshade", dem_hillshade, settings, dem);
  qel_notice_stream() << qel_rule(31) << std::endl;

  qel_run_step(cosmogenic_run_named(settings), "running the cosmogenic basin analyses", cosmogenic_basin_runs,
               settings);
  qel_run_step(true, "writing the production and pressure rasters", production_and_pressure_rasters, settings, dem);
  qel_run_step(settings.on(keys::CRN_adjustment_timeseries), "computing the nuclide adjustment time series",
               adjustment_time_series, settings);
  if (settings.on(keys::transient_column_calculator))
  {
    qel_set_run_step("running the column calculator");
    // The full history ends the run here.
    if (!column_calculator(settings))
      return 0;
  }
  qel_run_step(settings.on(keys::make_step_change_rasters), "making the step-change rasters", step_change_rasters,
               settings, dem);
  qel_run_step(any_on(settings,
                      {keys::calculate_CRN_concentration_raster, keys::calculate_step_change_CRN_concentration_raster}),
               "computing the concentration raster", concentration_raster, settings, dem);
  qel_run_step(accumulation_switched_on(settings), "accumulating the concentrations", accumulation_block, settings, dem,
               header);

  qel_notice_stream() << "I'm all finished! Have a nice day." << std::endl;
  return 0;
}
}  // namespace

int main(int argc, char* argv[])
{
  return QelProgramStartup::run_guarded(cosmo_tool_main, argc, argv);
}
