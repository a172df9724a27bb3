// The checks made before the first output is written: inputs that would
// otherwise stop the run after earlier blocks have written their files.
#include "steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <string>

#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelCosmoData.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

namespace cosmo_tool
{
namespace
{
// True when a block of this run computes production scaling or pressure from
// the atmosphere grids of the working directory.
bool reads_atmosphere_grids(const CosmoSettings& settings)
{
  if (settings.on(keys::print_production_raster) || settings.on(keys::print_pressure_raster))
    return true;
  const bool computes_production = !settings.on(keys::load_production_raster);
  if (computes_production &&
      (settings.on(keys::calculate_CRN_concentration_raster) ||
       settings.on(keys::calculate_step_change_CRN_concentration_raster) || accumulation_switched_on(settings)))
    return true;
  return settings.on(keys::transient_column_calculator) && settings.text(keys::column_mode) == "full_transient";
}

// The depth (m) of the deepest sample of a transient column: below a
// kilometre of rock no nuclide is produced at a measurable rate (the
// slowest-attenuating muons are there below 1e-10 of their surface rate).
constexpr double kDeepestColumnSample = 1000;

// A key whose value is a file name in the write path, not a path: a ".."
// component would put the file above the write path.
void require_name_not_path(const CosmoSettings& settings, const QelStringKey& key)
{
  const std::string name = settings.text(key);
  std::size_t start = 0;
  while (start <= name.size())
  {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.compare(start, end - start, "..") == 0)
      qel_fatal("\nFATAL ERROR: " + key.name() + " is \"" + name + "\", which has a \"..\" component; it is a name "
                "in the write path, not a path: give a name without \"..\".");
    start = end + 1;
  }
}

// The DEMs of a cosmogenic run's raster list, when it exists: the samples of
// the run are given by latitude and longitude and their basins' production
// scaling needs the latitude of every cell, so each DEM needs a UTM zone.
// The list and the headers are read quietly; the run reads them again.
void require_utm_zones_of_listed_dems(const CosmoSettings& settings)
{
  const std::string base = settings.read_path() + settings.text(keys::cosmo_parameter_prefix);
  const std::string raster_list = base + "_CRNRasters.csv";
  if (!std::ifstream(raster_list).good())
    return;
  std::vector<std::string> without_zone;
  {
    const QelRasterReading reading = settings.reading().apart();
    QelSilentSink silent;
    const QelScopedReportSink quiet(silent);
    QelCosmoData list;
    list.load_DEM_and_shielding_filenames_csv(raster_list);
    for (const std::string& dem : list.get_DEM_fnames())
      if (!QelRasterInfo(dem, "bil", reading).has_utm_zone())
        without_zone.push_back(dem + ".bil");
  }
  if (without_zone.empty())
    return;
  std::string dems;
  for (const std::string& dem : without_zone)
    dems += (dems.empty() ? "" : ", ") + dem;
  qel_fatal("\nFATAL ERROR: the map info of the DEM " + dems + " listed in \"" + raster_list +
            "\" for the cosmogenic run " + settings.text(keys::cosmo_parameter_prefix) +
            " (cosmo_parameter_prefix) gives no UTM zone, so the samples of \"" + base +
            "_CRNData.csv\", given by latitude and longitude, cannot be placed on it and no cell of it has the "
            "latitude its production scaling needs. Give the DEM UTM map info (e.g. gdalwarp -of ENVI -t_srs "
            "EPSG:<a UTM zone in metres> <raster> <name>.bil).");
}

// The samples of a full_transient column reach no deeper than production
// does; the bound also keeps the column's memory in proportion.
void require_column_within_depth(const CosmoSettings& settings)
{
  const double spacing = settings.number(keys::transient_column_sample_spacing);
  // A spacing held as a float (0.001 is 0.00100000005) still reaches the
  // deepest sample it names.
  const long long most = 1 + static_cast<long long>(std::floor(kDeepestColumnSample / spacing * (1 + 1e-6)));
  const int samples = settings.count(keys::transient_column_n_samples);
  if (samples > most)
    qel_stop_on_parameter(settings.Parameters.ParameterFile, keys::transient_column_n_samples.name(),
                          std::to_string(samples),
                          "at most " + std::to_string(most) + " (with transient_column_sample_spacing " +
                              qel_format_general(spacing, 7) + " m the deepest sample, (n - 1) x the spacing, must "
                              "lie at most " + qel_format_general(kDeepestColumnSample, 9) + " m down, below which "
                              "no nuclide is produced at a measurable rate)");
}
}  // namespace

std::vector<std::string> latitude_needs(const QelRunParameters& parameters)
{
  const CosmoSettings settings{parameters};
  std::vector<std::string> needs = qel_burn_table_latitude_need(parameters);
  if (settings.on(keys::print_production_raster))
    needs.push_back(qel_latitude_of_every_cell("the production scaling", keys::print_production_raster.name()));
  if (settings.on(keys::print_pressure_raster))
    needs.push_back(qel_latitude_of_every_cell("the air pressure", keys::print_pressure_raster.name()));
  // The forward models compute the production scaling unless it is read.
  if (!settings.on(keys::load_production_raster))
    for (const QelBoolKey& key :
         {std::cref(keys::calculate_CRN_concentration_raster),
          std::cref(keys::calculate_step_change_CRN_concentration_raster),
          std::cref(keys::calculate_accumulated_CRN_concentration),
          std::cref(keys::calculate_accumulated_CRN_concentration_from_points),
          std::cref(keys::calculate_erosion_rates_new), std::cref(keys::calculate_average_erosion_from_erosion_raster)})
      if (settings.on(key))
        needs.push_back(qel_latitude_of_every_cell("the production scaling", key.name()));
  if (settings.on(keys::calculate_erosion_rates_new))
    needs.push_back(settings.on(keys::erate_use_accumulated_points)
                        ? qel_points_by_latitude("sample", settings.prefix() + "_SAMPLED_CN.csv",
                                                 keys::erate_use_accumulated_points.name())
                        : qel_points_by_latitude("sample", settings.read_path() + settings.text(keys::points_filename),
                                                 keys::points_filename.name()));
  return needs;
}

// The column calculator's mode, before any block writes: a misspelt mode
// would end the run with nothing computed.
void require_known_column_mode(const CosmoSettings& settings)
{
  const std::string mode = settings.text(keys::column_mode);
  for (const char* known : kColumnModes)
    if (mode == known)
      return;
  qel_fatal("\nFATAL ERROR: column_mode is \"" + qel_excerpt(mode) + "\", which is not a mode of the column "
            "calculator (transient_column_calculator is on); the modes are step_change, "
            "step_change_depth_integrated, full_transient and steady_state (names are case-sensitive).");
}

std::string prediction_muon_scheme(const CosmoSettings& settings)
{
  const std::string scheme = settings.text(keys::muon_scheme_for_prediction);
  return QelCRNParameters::names_a_scheme(scheme) ? scheme : "Braucher";
}

void check_before_any_output(const CosmoSettings& settings, const QelRasterInfo& dem_header)
{
  require_name_not_path(settings, keys::cosmo_accumulated_concentration_raster_prefix);
  require_name_not_path(settings, keys::cosmo_accumulated_concentration_points_fname);
  require_name_not_path(settings, keys::CRN_adjustment_data_file);
  require_name_not_path(settings, keys::transient_particle_data_file);
  // These name rasters that are read from the read path, and written in the
  // write path by the blocks below.
  if (any_on(settings,
             {keys::calculate_CRN_concentration_raster, keys::calculate_step_change_CRN_concentration_raster}))
    require_name_not_path(settings, keys::cosmo_concentration_raster_prefix);
  if (settings.on(keys::make_step_change_rasters))
  {
    require_name_not_path(settings, keys::background_erosion_rate_raster_prefix);
    require_name_not_path(settings, keys::time_since_change_raster_prefix);
  }
  if (settings.on(keys::transient_column_calculator))
  {
    require_known_column_mode(settings);
    if (settings.text(keys::column_mode) == "full_transient")
      require_column_within_depth(settings);
  }
  if (settings.on(keys::calculate_accumulated_CRN_concentration) &&
      !settings.Parameters.is_set(keys::cosmo_concentration_raster_prefix))
  {
    qel_warning_stream().naming(keys::cosmo_concentration_raster_prefix.name())
        << "You have asked me to accumulate cosmo but you didn't give me a concentration raster" << std::endl;
    settings.Parameters.raster_path_of(keys::cosmo_concentration_raster_prefix, kAccumulationNeed);
  }
  // The nuclide of the forward and inverse models: another name would be
  // computed as 10Be.
  const bool predicts = settings.on(keys::calculate_CRN_concentration_raster) ||
                        settings.on(keys::calculate_step_change_CRN_concentration_raster) ||
                        settings.on(keys::calculate_erosion_rates_new) ||
                        settings.on(keys::transient_column_calculator);
  const std::string nuclide = settings.text(keys::nuclide_for_prediction);
  if (predicts && nuclide != "Be10" && nuclide != "Al26" && nuclide != "C14")
    qel_fatal("\nFATAL ERROR: nuclide_for_prediction is \"" + nuclide + "\", which is not known; the known "
              "nuclides are Be10, Al26 and C14 (names are case-sensitive). No concentration or rate is computed "
              "for another nuclide in its place.");
  if ((predicts || settings.on(keys::CRN_adjustment_timeseries)) &&
      !QelCRNParameters::names_a_scheme(settings.text(keys::muon_scheme_for_prediction)))
    qel_warning_stream().naming(keys::muon_scheme_for_prediction.name())
        << "Warning: muon_scheme_for_prediction is \"" << settings.text(keys::muon_scheme_for_prediction)
        << "\", which is not known; the options are Schaller, Braucher, newCRONUS, BraucherBorchers and Granger "
           "(names are case-sensitive). The forward models use the Braucher scaling (Braucher et al.)."
        << std::endl;
  if (reads_atmosphere_grids(settings))
    qel_require_atmosphere_grids(kAtmospherePath, "the directory the program is started in (no key sets it "
                                 "for the production, pressure, concentration and column blocks)");
  // The grids of a cosmogenic run are where its parameter file says; the
  // run's own loading reports every other fault of its files.
  const bool basin_analysis = any_on(settings, kBasinSwitches);
  const std::string parameter_file = settings.read_path() + settings.text(keys::cosmo_parameter_prefix) + ".CRNParam";
  if (basin_analysis && settings.Parameters.is_set(keys::cosmo_parameter_prefix) &&
      std::ifstream(parameter_file).good())
  {
    std::string path;
    {
      // Quiet: the run reads the file again, with its lines and warnings,
      // and a stop in it still ends the run with its message.
      QelSilentSink silent;
      QelScopedReportSink quiet(silent);
      QelCosmoData probe;
      probe.load_parameters(parameter_file);
      path = probe.get_PathToAtmosphericData();
    }
    if (!path.empty() && path.back() != '/')
      path += "/";
    qel_require_atmosphere_grids(path, "the folder path_to_atmospheric_data of \"" + parameter_file +
                                           "\" (default ./, the directory the program is started in)");
  }
  // The shielding rasters alone place nothing on a DEM by latitude.
  if (qel_file_is_set(settings.text(keys::cosmo_parameter_prefix)) &&
      any_on(settings, {keys::check_cosmo_basins, keys::spawn_cosmo_basins, keys::calculate_nested_erosion_rates,
                        keys::calculate_soil_erosion_rates, keys::calculate_erosion_rates,
                        keys::print_scaling_and_shielding_rasters}))
    require_utm_zones_of_listed_dems(settings);
  // The sample table of the inverse model, unless this run writes it.
  if (settings.on(keys::calculate_erosion_rates_new) && !settings.on(keys::erate_use_accumulated_points))
  {
    const std::string points_file = settings.read_path() + settings.text(keys::points_filename);
    QelRasterInfo header = dem_header;
    checked_concentrations(settings, QelSpatialCSVReader(header, points_file), points_file);
  }
  // The files of the full-transient column: the history it reads and the
  // table it writes.
  if (settings.on(keys::transient_column_calculator) && settings.text(keys::column_mode) == "full_transient")
  {
    settings.Parameters.required_file(keys::transient_history_file, kFullTransientNeed);
    settings.Parameters.required_file(keys::transient_particle_data_file, kFullTransientNeed, QelFileKind::Output);
  }
}
}  // namespace cosmo_tool
