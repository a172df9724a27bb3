// The checks made before the first output is written: inputs that would
// otherwise stop the run after earlier blocks have written their files.
#include "steps.hpp"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <string>

#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelCosmoData.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelNumberText.hpp"

namespace cosmo_tool
{
namespace
{
// True when a block of this run computes production scaling or pressure from
// the atmosphere grids of the working directory.
bool reads_atmosphere_grids(const CosmoRun& run)
{
  if (run.on(keys::print_production_raster) || run.on(keys::print_pressure_raster))
    return true;
  const bool computes_production = !run.on(keys::load_production_raster);
  if (computes_production && (run.on(keys::calculate_CRN_concentration_raster) ||
                              run.on(keys::calculate_step_change_CRN_concentration_raster) ||
                              accumulation_switched_on(run)))
    return true;
  return run.on(keys::transient_column_calculator) && run.text(keys::column_mode) == "full_transient";
}

// The elevations (m) a transient column may have: below the lowest and
// above the highest land.
constexpr float kLowestColumnElevation = -1000, kHighestColumnElevation = 10000;

// A key whose value is a file name in the write path, not a path: a ".."
// component would put the file above the write path.
void require_name_not_path(const CosmoRun& run, const QelStringKey& key)
{
  const std::string name = run.text(key);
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
}  // namespace

void check_before_any_output(const CosmoRun& run)
{
  require_name_not_path(run, keys::cosmo_accumulated_concentration_raster_prefix);
  require_name_not_path(run, keys::cosmo_accumulated_concentration_points_fname);
  if (run.on(keys::calculate_accumulated_CRN_concentration) &&
      run.text(keys::cosmo_concentration_raster_prefix) == "NULL")
  {
    std::cout << "You have asked me to accumulate cosmo but you didn't give me a concentration raster" << std::endl;
    qel_fatal("\nFATAL ERROR: calculate_accumulated_CRN_concentration needs a concentration raster: set "
              "cosmo_concentration_raster_prefix to its name in the read path (for example the _CONC raster "
              "written by calculate_CRN_concentration_raster).");
  }
  // The nuclide of the forward and inverse models: another name would be
  // computed as 10Be.
  const bool predicts = run.on(keys::calculate_CRN_concentration_raster) ||
                        run.on(keys::calculate_step_change_CRN_concentration_raster) ||
                        run.on(keys::calculate_erosion_rates_new) || run.on(keys::transient_column_calculator);
  const std::string nuclide = run.text(keys::nuclide_for_prediction);
  if (predicts && nuclide != "Be10" && nuclide != "Al26" && nuclide != "C14")
    qel_fatal("\nFATAL ERROR: nuclide_for_prediction is \"" + nuclide + "\", which is not known; the known "
              "nuclides are Be10, Al26 and C14 (names are case-sensitive). No concentration or rate is computed "
              "for another nuclide in its place.");
  // The air pressure of the column comes from the atmosphere grids and a
  // standard-atmosphere profile: beyond the lowest and highest land the
  // elevation means nothing (and far beyond it the pressure is not a number).
  const float elevation = run.number(keys::transient_column_elevation);
  if (run.on(keys::transient_column_calculator) && run.text(keys::column_mode) == "full_transient" &&
      !(elevation >= kLowestColumnElevation && elevation <= kHighestColumnElevation))
    qel_fatal("\nFATAL ERROR: transient_column_elevation is " + qel_format_general(elevation, 6) +
              " m; the air pressure of the column is known only for elevations from " +
              qel_format_general(kLowestColumnElevation, 9) + " to " + qel_format_general(kHighestColumnElevation, 9) +
              " m: give the elevation of the site in metres.");
  if (reads_atmosphere_grids(run))
    qel_require_atmosphere_grids(kAtmospherePath, "the directory the program is started in (no key sets it "
                                 "for the production, pressure, concentration and column blocks)");
  // The grids of a cosmogenic run are where its parameter file says; the
  // run's own loading reports every other fault of its files.
  const bool basin_analysis = any_on(run, kBasinSwitches);
  const std::string parameter_file = run.read_path() + run.text(keys::cosmo_parameter_prefix) + ".CRNParam";
  if (basin_analysis && run.text(keys::cosmo_parameter_prefix) != "NULL" && std::ifstream(parameter_file).good())
  {
    QelCosmoData probe;
    probe.load_parameters(parameter_file);
    std::string path = probe.get_PathToAtmosphericData();
    if (!path.empty() && path.back() != '/')
      path += "/";
    qel_require_atmosphere_grids(path, "the folder path_to_atmospheric_data of \"" + parameter_file +
                                           "\" (default ./, the directory the program is started in)");
  }
  // The sample table of the inverse model, unless this run writes it.
  if (run.on(keys::calculate_erosion_rates_new) && !run.on(keys::erate_use_accumulated_points))
  {
    const std::string points_file = run.read_path() + run.text(keys::points_filename);
    QelRasterInfo header = run.Header;
    checked_concentrations(run, QelSpatialCSVReader(header, points_file), points_file);
  }
}
}  // namespace cosmo_tool
