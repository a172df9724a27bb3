// The snow, burning and hillshade tools, the cosmogenic basin runs and the
// production and pressure rasters of the DEM.
#include "steps.hpp"

#include <list>
#include <map>
#include <string>

#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelCosmoRaster.hpp"
#include "landforms/QelSoilHydroRaster.hpp"
#include "parameters.hpp"
#include "toolbox/QelReport.hpp"

namespace cosmo_tool
{
namespace
{
// Runs the steps that work from the DEM directly, such as snow shielding, hillshade, production
// and pressure, and the analyses of measured basins, which go through a QelCosmoData object.
// cosmogenic_run_named decides whether the basin analyses can run; cosmogenic_basin_runs then
// loads one data object and passes it through them in a fixed order, so that shielding made early
// is known to the erosion rates computed later. The helpers at the top print notes for the user
// and choose between variants of a calculation. The DEM steps take the DEM as const and write
// their results under the output prefix.
void print_spawning_notes()
{
  qel_notice_stream() << "Note that if you want spawned basins you will need to run the spawning routine first."
                      << std::endl
                      << "use  spawn_cosmo_basins: true" << std::endl
                      << "to activate spawning." << std::endl;
}

void print_shield_file_notes()
{
  qel_notice_stream() << "This will add the shielding raster in this analysis." << std::endl
                      << "It will also generate a new set of parameter files with *shield* in the filename" << std::endl
                      << "So you can run the analysis again without recalculating shielding." << std::endl;
}

// Makes the shielding rasters by one of two routes, then registers their names with the data
// object. It has to run before the erosion-rate analyses on that same object, which is why
// cosmogenic_basin_runs calls it ahead of them.
void shielding_rasters(const CosmoSettings& settings, QelCosmoData& data, const std::string& prefix)
{
  qel_notice_stream() << "I am going to make some shielding rasters for you." << std::endl;
  // This key decides how the topographic shielding is obtained, not whether rasters are made. When
  // it is off the factor is 1 everywhere, which leaves production unreduced and saves the costly
  // calculation.
  if (settings.on(keys::calculate_shielding))
  {
    qel_notice_stream() << "I will calculate shielding for you." << std::endl;
    print_spawning_notes();
    print_shield_file_notes();
    data.RunShielding(settings.read_path(), prefix);
  }
  else
  {
    qel_notice_stream() << "I am going to set all topographic shielding to 1." << std::endl
                        << "A recent study (Marrosi, in ESURF) argued that topographic shielding does not matter."
                        << std::endl;
    print_spawning_notes();
    qel_notice_stream() << "However spawning was introduced to reduce computational expense of shielding, so if you"
                        << std::endl
                        << "have turned topographic shielding off you probably don't need to use spawning."
                        << std::endl;
    print_shield_file_notes();
    data.RunShielding_Unshielded(settings.read_path(), prefix);
  }
  // The analyses that follow read the shielding rasters just written.
  data.add_shielding_fnames_to_raster_vecvec();
}

// Turns two switches into one mode number for calculate_erosion_rates. Muons and errors are tested
// first, so three outcomes are possible: off gives 0 whatever the spawning switch says, on gives
// 1, and on with use_spawned_basins gives 2.
void erosion_rates(const CosmoSettings& settings, QelCosmoData& data)
{
  // These numbers are the argument values calculate_erosion_rates expects; cosmogenic_basin_runs
  // passes 3 for soil samples, so the four have to stay distinct.
  const int basic = 0, full = 1, full_on_spawned_basins = 2;
  if (!settings.on(keys::calculate_using_muons_and_errors))
  {
    qel_notice_stream() << "I am going to calculate basic erosion rates without" << std::endl
                        << "muogenic production or errors. This is just a very" << std::endl
                        << "fast way to get ballpark erosion rates." << std::endl;
    data.calculate_erosion_rates(basic);
  }
  else if (settings.on(keys::use_spawned_basins))
  {
    qel_notice_stream() << "I am calculating erosion rates using spawning. " << std::endl
                        << "If you haven't run the spawning routine yet this won't work!" << std::endl;
    data.calculate_erosion_rates(full_on_spawned_basins);
  }
  else
  {
    qel_notice_stream() << "I am calculating erosion rates without spawning. " << std::endl
                        << "If you have a big DEM and haven't done shielding this will take ages!" << std::endl;
    data.calculate_erosion_rates(full);
  }
  // Shared by the three branches, so it has to follow the calculation whichever mode was chosen.
  data.print_results();
}
}  // namespace

// Builds a snow raster on the grid of the DEM and fills it with the curve that snowpack_method
// names. The raster is written only after one of the two curves has been applied.
void snow_shielding(const CosmoSettings& settings, const QelRaster& dem)
{
  qel_notice_stream() << "Let me make a snow shielding raster for you." << std::endl;
  QelSoilHydroRaster snow(dem);
  const std::string method = settings.text(keys::snowpack_method);
  // The comparison is exact, so "bilinear" in lower case matches neither name and ends in the
  // warning.
  if (method == "Bilinear")
    snow.SetSnowEffDepthBilinear(settings.number(keys::snow_SlopeAscend), settings.number(keys::snow_SlopeDescend),
                                 settings.number(keys::snow_PeakElevation), settings.number(keys::snow_PeakSnowpack),
                                 dem);
  else if (method == "Richards")
    snow.SetSnowEffDepthRichards(settings.number(keys::snow_PeakSnowpack), settings.number(keys::snow_MaximumSlope),
                                 settings.number(keys::snow_v), settings.number(keys::snow_lambda), dem);
  else
  {
    qel_warning_stream().naming(keys::snowpack_method.name())
        << "You did not give me a valid snow shielding method. " << std::endl
        << "Options are Richards or Bilinear" << std::endl;
    // Leaves before the write, so a bad method name produces no _SnowBL raster. The step itself
    // does not stop the program.
    return;
  }
  // One name for both curves.
  snow.write_raster(settings.prefix() + "_SnowBL", settings.extension());
}

void burn_raster_to_table(const CosmoSettings& settings, const QelRasterInfo& dem_header)
{
  // The shared routine works on a copy, so the header the rest of the run relies on stays as it
  // was read.
  QelRasterInfo header = dem_header;
  qel_burn_raster_to_point_table(settings.Parameters, header);
}

void dem_hillshade(const CosmoSettings& settings, const QelRaster& dem)
{
  qel_notice_stream() << "Let me print the hillshade for you. " << std::endl;
  // The sun stands 45 degrees high at azimuth 315, the north-west, as the help text of
  // write_hillshade promises.
  settings.write(dem.hillshade(45.0f, 315.0f, 1.0f), "_hs");
}

// ---------------------------------------------------------------------------
// The cosmogenic basin runs
// ---------------------------------------------------------------------------

bool cosmogenic_run_named(const CosmoSettings& settings)
{
  // With no basin switch on there is nothing to announce, so the answer comes before the notices
  // and no warning about a missing prefix appears.
  if (!any_on(settings, kBasinSwitches))
    return false;
  qel_notice_stream() << "You have asked for an analysis that requires cosmogenic data input." << std::endl
                      << "You are using the analysis that reproduces the QUENDOR approach." << std::endl
                      << "Kestrin et al ESURF 2016 " << kMethodPaper << std::endl
                      << "I am now going to try to load cosmogenic data." << std::endl;
  // A prefix that is set is enough for true; whether its files can be read shows only when
  // cosmogenic_basin_runs loads them.
  if (settings.Parameters.is_set(keys::cosmo_parameter_prefix))
    return true;
  qel_warning_stream().naming(keys::cosmo_parameter_prefix.name())
      << "You have not specified a cosmogenic parameter prefix. " << std::endl
      << "I'm afraid I can't do any cosmogenic computations without this information." << std::endl
      << "Make sure you designate the cosmo_parameter_prefix in the parameter file." << std::endl
      << "I can still print a production raster or a pressure raster from here though." << std::endl
      << "I am switching off the other analyses." << std::endl;
  // Only the basin runs read the basin switches: not running them is what
  // switching them off does.
  return false;
}

// One cosmogenic run, read from the read path under cosmo_parameter_prefix,
// through its analyses in their fixed order.
void cosmogenic_basin_runs(const CosmoSettings& settings)
{
  const std::string prefix = settings.text(keys::cosmo_parameter_prefix);
  // One object serves every analysis below, so what an earlier step adds to it, such as the names
  // of shielding rasters, is there for the later ones.
  QelCosmoData data(settings.read_path(), prefix, settings.reading());
  qel_notice_stream() << "Got the CosmoData, I am going to write the basin data and stream order rasters now."
                      << std::endl;
  if (settings.on(keys::check_cosmo_basins))
    data.print_basins_to_for_checking();
  if (settings.on(keys::spawn_cosmo_basins))
  {
    qel_notice_stream() << "I am spawning rasters. " << std::endl
                        << "Please note that if you want to use these rasters you need to run this program again"
                        << std::endl
                        << "Using the updated parameter file produced by this routine that has _spawned in its name."
                        << std::endl;
    // The spawner is given the read path, next to the input files, because its parameter file is
    // meant as the input of a second run. The padding is a number of pixels, so its width on the
    // ground grows with the cell size.
    data.BasinSpawnerMaster(settings.read_path(), prefix, settings.count(keys::spawn_padding_pixels));
  }
  // Comes before the three erosion-rate analyses so that they can use the rasters it makes.
  if (settings.on(keys::make_shielding_rasters))
    shielding_rasters(settings, data, prefix);
  if (settings.on(keys::calculate_nested_erosion_rates))
  {
    qel_notice_stream() << "I am now going to calculate nested erosion rates for you." << std::endl
                        << "This starts with the smallest nested basin and then" << std::endl
                        << "progressively calculates the erosion rates from the proportions" << std::endl
                        << "of the basin remaining. " << std::endl;
    // The map is computed once and the same one is shown and then used, so the nesting on the
    // screen is the nesting the rates are built from. Unlike spawning and shielding, this analysis
    // gets the write path for its rasters.
    const std::map<int, std::list<int>> nesting_map = data.calculate_nesting_map();
    data.print_nesting_map_to_screen(nesting_map);
    data.cosmogenic_analysis_nested_build_erosion_rasters(nesting_map, settings.write_path(),
                                                          settings.Parameters.WriteFname);
  }
  if (settings.on(keys::calculate_soil_erosion_rates))
  {
    qel_notice_stream() << "I am now going to calculate erosion rates from soil samples." << std::endl
                        << "This is a purely local calculation." << std::endl;
    // The fourth mode of calculate_erosion_rates, after the 0, 1 and 2 that erosion_rates chooses
    // from.
    const int soil_samples = 3;
    data.calculate_erosion_rates(soil_samples);
    // The soil results are printed before the block below can start another calculation on the
    // same object.
    data.print_results();
  }
  if (settings.on(keys::calculate_erosion_rates))
    erosion_rates(settings, data);
  if (settings.on(keys::print_scaling_and_shielding_rasters))
  {
    qel_notice_stream() << "Let me print the scaling and shielding rasters for you." << std::endl;
    data.print_scaling_and_shielding_complete_rasters();
  }
}

// ---------------------------------------------------------------------------
// Production and pressure rasters of the DEM
// ---------------------------------------------------------------------------

void production_and_pressure_rasters(const CosmoSettings& settings, const QelRaster& dem)
{
  // The two switches are independent, and each block makes its own QelCosmoRaster from the DEM.
  // Both read the atmosphere grids from kAtmospherePath, the working directory, so the result
  // depends on where the program is started.
  if (settings.on(keys::print_production_raster))
  {
    qel_notice_stream() << "I am going to print the production raster for you." << std::endl;
    QelCosmoRaster cosmo(dem);
    settings.write(cosmo.calculate_production_raster(dem, kAtmospherePath), "_PROD");
  }
  if (settings.on(keys::print_pressure_raster))
  {
    qel_notice_stream() << "I am going to print the pressure raster for you." << std::endl;
    QelCosmoRaster cosmo(dem);
    settings.write(cosmo.calculate_atm_pressure_raster(dem, kAtmospherePath), "_ATMPRESSURE");
  }
}
}  // namespace cosmo_tool
