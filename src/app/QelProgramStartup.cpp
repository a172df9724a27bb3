#include "app/QelProgramStartup.hpp"
#include "app/QelSharedKeys.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <utility>

#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"

namespace
{
// The names DriverIngestor gives in place of a parameter file when the
// command line carries a help, citation or version word.
const char* const kHelpMarker = "cry_for_help.txt";
const char* const kCitationMarker = "qelmo_citation.txt";
const char* const kVersionMarker = "qelmo_version.txt";

// Lines repeated at the end of a run that ends normally, where a user looks
// (the keys the run ignored). They are printed once: by run_guarded when the
// program returns, by the stops of the start-up path, or at exit for a
// program that ends itself with std::exit; a fatal stop drops them, so that
// its message stays the last line.
std::string& end_of_run_notes()
{
  static std::string notes;
  return notes;
}

void print_end_of_run_notes()
{
  std::string& notes = end_of_run_notes();
  if (notes.empty())
    return;
  std::cout << notes << std::endl;
  notes.clear();
}

void add_end_of_run_note(const std::string& line)
{
  if (line.empty())
    return;
  static const bool printed_at_exit = std::atexit(print_end_of_run_notes) == 0;
  (void)printed_at_exit;
  end_of_run_notes() += (end_of_run_notes().empty() ? "" : "\n") + line;
}

// Whether the DEM of this run gives no UTM zone, so that no point of its
// tables has a latitude or longitude (set when its header is read).
bool& run_dem_has_no_utm_zone()
{
  static bool no_zone = false;
  return no_zone;
}

// The answers end the process at once: there is nothing else to do.
[[noreturn]] void end_run_normally()
{
  print_end_of_run_notes();
  std::cout.flush();
  std::exit(EXIT_SUCCESS);
}

// Sets to nodata every data cell at or below the minimum, then every data
// cell at or above the maximum. The raw raster and the first mask are released
// on return, before any larger structure of the run is built.
QelRaster mask_seas(const QelRaster& raw, float minimum_elevation, float maximum_elevation)
{
  const QelRaster low_masked = raw.mask_to_nodata_using_threshold(minimum_elevation, true);
  return low_masked.mask_to_nodata_using_threshold(maximum_elevation, false);
}

// Cells holding a number other than the raster's nodata value.
long long data_cell_count(const QelRaster& raster)
{
  const TNT::Array2D<float> cells = raster.get_RasterData_shared();
  const float nodata = static_cast<float>(raster.get_NoDataValue());
  long long count = 0;
  for (int row = 0; row < cells.dim1(); ++row)
  {
    const float* values = cells[row];
    for (int col = 0; col < cells.dim2(); ++col)
      count += values[col] != nodata && std::isfinite(values[col]);
  }
  return count;
}

// The defaults of the sea masking remove all land at or below 0 m, so a DEM
// of a basin below sea level, or one whose elevations are not in metres
// above sea level, loses most of its cells without any other sign.
void warn_if_seas_removed_most(long long data_before, long long data_after, float minimum, float maximum)
{
  const long long removed = data_before - data_after;
  if (!(2 * removed > data_before))
    return;
  std::cout << "Warning: removing the seas set " << removed << " of the DEM's " << data_before
            << " data cells to nodata, leaving " << data_after
            << ": remove_seas is true, so every cell at or below minimum_elevation ("
            << qel_format_general(minimum, 9) << ") and every cell at or above maximum_elevation ("
            << qel_format_general(maximum, 9)
            << ") is removed. If the DEM's land lies there, set remove_seas: false or change these keys."
            << std::endl;
}

// Every output goes to the write path, so a path that cannot take them stops
// the run before the DEM is read rather than after the computation.
void stop_unless_writable_directory(const std::string& write_path)
{
  std::error_code error;
  const bool is_directory = std::filesystem::is_directory(write_path, error);
  if (!is_directory)
    qel_fatal("\nFATAL ERROR: the write path \"" + write_path +
              "\" is not an existing directory (it is taken relative to the directory the program is started "
              "in); create it or change \"write path\" in the parameter file.");
  if (access(write_path.c_str(), W_OK | X_OK) != 0)
    qel_fatal("\nFATAL ERROR: the write path \"" + write_path + "\" is a directory this run cannot write to.");
}
}  // namespace

// ===========================================================================
// Banner lines
// ===========================================================================

std::string qel_framed_line(const std::string& text)
{
  const std::string::size_type inner = kQelBannerWidth - 5;
  std::string body = text.substr(0, inner);
  body.append(inner - body.size(), ' ');
  return "|| " + body + "||";
}

std::string qel_rule(int width) { return std::string(static_cast<std::string::size_type>(width), '='); }

const char* const QelSuiteVersion = "0.9";
const char* const QelSuiteCitation = "https://qelmoterrain.example.org/releases/0.9";

QelProgramIdentity qel_program_identity(const std::string& name, std::vector<std::string> opening_lines)
{
  QelProgramIdentity identity;
  identity.Name = name;
  identity.Version = QelSuiteVersion;
  identity.Citation = QelSuiteCitation;
  identity.BannerLines = std::move(opening_lines);
  for (const std::string& line : qel_banner_closing_lines(QelSuiteVersion))
    identity.BannerLines.push_back(line);
  return identity;
}

std::vector<std::string> qel_banner_closing_lines(const std::string& version)
{
  return {qel_rule(),
          "|| Documentation can be found at:                      ||",
          qel_framed_line("https://qelmoterrain.example.org/docs"),
          qel_rule(),
          "|| This is QelmoTerrain2 version                       ||",
          "|| " + version,
          "|| If the version number has a d at the end it is a    ||",
          "||  development version.                               ||",
          qel_rule()};
}

bool qel_names_no_file(const std::string& name) { return name == "NULL" || name == "Null" || name == "null"; }

// ===========================================================================
// Rasters named by keys
// ===========================================================================

void qel_require_regular_raster_files(const std::string& key, const std::string& base_name,
                                      const std::string& extension)
{
  std::vector<std::string> files{base_name + "." + extension};
  if (qel_raster_layout(extension) != QelRasterLayout::Asc)
    files.insert(files.begin(), qel_header_file_name(base_name));
  for (const std::string& file : files)
  {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
      continue;
    const std::string what = std::filesystem::is_directory(status)
                                 ? "is a directory, not a file"
                                 : "is not a regular file (a device, pipe or socket)";
    qel_fatal("\nFATAL ERROR: the parameter \"" + key + "\" names the raster \"" + base_name + "\", but \"" + file +
              "\" " + what + "; set it to the name of a raster, without extension");
  }
}

std::string QelRunParameters::raster_path_of(const std::string& key, const std::string& path) const
{
  const std::string value = get_string(key);
  if (value.empty() || qel_names_no_file(value))
  {
    const std::string place = path == ReadPath ? " in the read path \"" + ReadPath + "\""
                              : path.empty()   ? ""
                                               : " in \"" + path + "\"";
    qel_fatal("\nFATAL ERROR: the parameter \"" + key + "\" names no raster (it is " +
              (value.empty() ? "empty" : value) + "); set it to the name of a raster" + place +
              ", without extension");
  }
  qel_require_regular_raster_files(key, path + value, DEMReadExtension);
  return path + value;
}

// ===========================================================================
// Parameter table
// ===========================================================================

std::string QelAllowedRange::text() const
{
  std::string text;
  if (HasMinimum)
    text = (MinimumExcluded ? "greater than " : "at least ") + qel_format_general(Minimum, 9);
  if (HasMaximum)
    text += (text.empty() ? "at most " : " and at most ") + qel_format_general(Maximum, 9);
  return text;
}

long long qel_grid_bound_value(QelGridBound bound, int nrows, int ncols)
{
  switch (bound)
  {
    case QelGridBound::Cells:
      return static_cast<long long>(nrows) * ncols;
    case QelGridBound::LongerSide:
      return std::max(nrows, ncols);
    case QelGridBound::None:
      break;
  }
  return 0;
}

std::string qel_grid_bound_text(QelGridBound bound)
{
  return bound == QelGridBound::Cells ? "the number of cells of the DEM" : "the longer side of the DEM in cells";
}

double qel_largest_meaningful_concavity(int nrows, int ncols, double cell_size, double A_0)
{
  // Drainage areas run from one cell to the whole grid.
  const double smallest_area = cell_size * cell_size;
  const double largest_area = smallest_area * static_cast<double>(nrows) * static_cast<double>(ncols);
  const double widest_log_ratio =
      std::max(std::fabs(std::log(largest_area / A_0)), std::fabs(std::log(smallest_area / A_0)));
  // The float exponent range on the side nearer zero: ln(FLT_MIN) = -87.3.
  const double float_log_range = -std::log(static_cast<double>(FLT_MIN));
  if (!(widest_log_ratio > 0))
    return HUGE_VAL;
  return float_log_range / widest_log_ratio;
}

void QelParameterTable::require_at_least(const std::string& key, double minimum)
{
  QelAllowedRange& range = Ranges[key];
  range.Minimum = minimum;
  range.MinimumExcluded = false;
  range.HasMinimum = true;
}

void QelParameterTable::require_greater_than(const std::string& key, double minimum)
{
  QelAllowedRange& range = Ranges[key];
  range.Minimum = minimum;
  range.MinimumExcluded = true;
  range.HasMinimum = true;
}

void QelParameterTable::require_at_most(const std::string& key, double maximum)
{
  QelAllowedRange& range = Ranges[key];
  range.Maximum = maximum;
  range.HasMaximum = true;
}

void QelParameterTable::require_within_grid(const std::string& key, QelGridBound bound,
                                            const std::vector<std::string>& read_by)
{
  Ranges[key].GridBound = bound;
  Ranges[key].GridBoundReaders = read_by;
}

void QelParameterTable::require_meaningful_concavity(const std::string& key)
{
  require_at_least(key, 0);
  if (std::find(ConcavityKeys.begin(), ConcavityKeys.end(), key) == ConcavityKeys.end())
    ConcavityKeys.push_back(key);
}

void QelParameterTable::add_help(const std::string& key, const std::string& type_text,
                                 const std::string& default_text, const std::string& description,
                                 const std::string& guidance)
{
  if (Help.count(key) != 0)
    qel_fatal("\nFATAL ERROR: the parameter \"" + key + "\" is declared twice.");
  Help[key] = {type_text, default_text, description, guidance};
  KeyOrder.push_back(key);
}

void QelParameterTable::set_help_texts(const std::string& key, const std::string& type_text,
                                       const std::string& default_text)
{
  const auto row = Help.find(key);
  if (row == Help.end())
    qel_fatal("\nFATAL ERROR: the help row of the undeclared parameter \"" + key + "\" cannot be changed.");
  row->second[0] = type_text;
  row->second[1] = default_text;
}

void QelParameterTable::add_float(const std::string& key, float value, const std::string& default_text,
                                  const std::string& description, const std::string& guidance)
{
  add_help(key, "float", default_text, description, guidance);
  Defaults.Floats[key] = value;
}

void QelParameterTable::add_int(const std::string& key, int value, const std::string& description,
                                const std::string& guidance)
{
  add_help(key, "int", std::to_string(value), description, guidance);
  Defaults.Ints[key] = value;
}

void QelParameterTable::add_bool(const std::string& key, bool value, const std::string& description,
                                 const std::string& guidance)
{
  add_help(key, "bool", value ? "true" : "false", description, guidance);
  Defaults.Bools[key] = value;
}

void QelParameterTable::add_string(const std::string& key, const std::string& value,
                                   const std::string& description, const std::string& guidance)
{
  add_help(key, "string", value, description, guidance);
  Defaults.Strings[key] = value;
}

void QelParameterTable::add_range(const std::string& key, const QelAllowedRange& range, bool concavity)
{
  if (concavity)
    require_meaningful_concavity(key);
  else if (range.HasMinimum)
    range.MinimumExcluded ? require_greater_than(key, range.Minimum) : require_at_least(key, range.Minimum);
  if (range.HasMaximum)
    require_at_most(key, range.Maximum);
  if (range.GridBound != QelGridBound::None)
    require_within_grid(key, range.GridBound, range.GridBoundReaders);
}

void QelParameterTable::add(const QelBoolKey& key)
{
  add_bool(key.name(), key.default_value(), key.help().Description, key.help().Guidance);
}

void QelParameterTable::add(const QelIntKey& key)
{
  add_int(key.name(), key.default_value(), key.help().Description, key.help().Guidance);
  add_range(key.name(), key.range(), key.is_concavity());
}

void QelParameterTable::add(const QelFloatKey& key)
{
  add_float(key.name(), key.default_value(), key.default_text(), key.help().Description, key.help().Guidance);
  add_range(key.name(), key.range(), key.is_concavity());
}

void QelParameterTable::add(const QelStringKey& key)
{
  add_string(key.name(), key.default_value(), key.help().Description, key.help().Guidance);
}

// ===========================================================================
// Run parameters
// ===========================================================================

std::string qel_deciding_keys_line(const QelRunParameters& parameters, const std::vector<QelKeyName>& keys)
{
  std::vector<std::string> names;
  for (const QelKeyName& key : keys)
    names.push_back(key.str());
  return qel_deciding_keys_line(parameters, names);
}

std::string qel_deciding_keys_line(const QelRunParameters& parameters, const std::vector<std::string>& keys)
{
  std::string line = "The keys that decide this, with their values in this run:";
  for (std::size_t i = 0; i < keys.size(); ++i)
  {
    const std::string& key = keys[i];
    std::string value = "(not a key of this program)";
    if (key == "channel heads fname")
      value = parameters.CHeadsFile;
    else if (parameters.Ints.count(key) != 0)
      value = std::to_string(parameters.Ints.at(key));
    else if (parameters.Floats.count(key) != 0)
      value = qel_format_general(parameters.Floats.at(key), 9);
    else if (parameters.Bools.count(key) != 0)
      value = parameters.Bools.at(key) ? "true" : "false";
    else if (parameters.Strings.count(key) != 0)
      value = parameters.Strings.at(key);
    line += (i == 0 ? " " : ", ") + key + ": " + value;
  }
  return line + ".";
}

// ===========================================================================
// The start-up sequence
// ===========================================================================

QelRaster qel_on_flow_grid(const QelRaster& raster, const QelRaster& flow_surface)
{
  if (raster.does_raster_have_same_dimensions(flow_surface))
    return raster;
  return raster.clip_to_smaller_raster(flow_surface);
}

void qel_burn_raster_to_point_table(const QelRunParameters& parameters, QelRasterInfo& dem_header)
{
  std::cout << "You asked me to burn a raster to a csv." << std::endl
            << "WARNING: This was written in a hurry and has no bug checking." << std::endl
            << "If you have the wrong filenames it will crash." << std::endl
            << "First I am going to load the raster." << std::endl;
  if (parameters.get(qel_keys::burn_raster_prefix) == "NULL")
  {
    std::cout << "You don't have a working burn raster." << std::endl
              << "Burn raster doesn't exist so I didn't do anything." << std::endl;
    return;
  }
  const std::string raster_name = parameters.raster_path_of(qel_keys::burn_raster_prefix);
  std::cout << "I will burn data from the raster: " << raster_name << std::endl;
  QelRaster burn(raster_name, parameters.DEMReadExtension);
  const std::string column = parameters.get(qel_keys::burn_data_csv_column_header);
  std::cout << "I am burning the raster into the column header " << column << std::endl;
  const std::string table_name = parameters.ReadPath + parameters.get(qel_keys::csv_to_burn_name);
  std::cout << "I am burning the raster to the csv file: " << table_name << std::endl;
  QelSpatialCSVReader table(dem_header, table_name);
  table.require_points("points (csv_to_burn_name)", false);
  std::cout << "Now let me burn that raster for you." << std::endl;
  table.burn_raster_data_to_csv(burn, column);
  const std::string out_name = parameters.output_prefix() + "_burned.csv";
  std::cout << "Now I'll print the data to a new file, the file is: " << out_name << std::endl;
  table.print_data_to_csv(out_name);
  if (parameters.get(qel_keys::convert_csv_to_geojson))
    qel_write_geojson_copy(out_name, parameters.output_prefix() + "_csv_burned.geojson");
}

std::string qel_with_csv_extension(const std::string& name)
{
  const std::string extension = ".csv";
  const bool has_extension =
      name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
  return has_extension ? name : name + extension;
}

void qel_write_geojson_copy(const std::string& csv_name, const std::string& geojson_name)
{
  // A DEM without a UTM zone gives every point the nodata latitude and
  // longitude; a GeoJSON of such points would draw nothing anywhere.
  if (run_dem_has_no_utm_zone())
  {
    std::cout << "Warning: " << geojson_name << " is not written: every point of " << csv_name
              << " has the nodata latitude and longitude (the DEM's georeferencing gives no UTM zone), so it "
                 "would have no coordinates (convert_csv_to_geojson asks for it)."
              << std::endl;
    return;
  }
  const QelSpatialCSVReader table(csv_name);
  table.print_data_to_geojson(geojson_name);
}

std::string qel_choose_baselevel_junctions_file(const std::string& key_value, const std::string& parser_value,
                                                const std::string& none_message, const std::string& one_message)
{
  if (key_value == "NULL" && parser_value == "NULL")
  {
    std::cout << none_message << std::endl;
    return "NULL";
  }
  if (key_value == "NULL" || parser_value == "NULL")
  {
    if (!one_message.empty())
      std::cout << one_message << std::endl;
    return key_value == "NULL" ? parser_value : key_value;
  }
  std::cout << "WARNING You have defined the baselevel junction file in two ways. " << std::endl
            << "This is because the authors of QelmoTerrain created a dumb inheritance problem and can't fix it "
               "or it will break legacy code."
            << std::endl
            << "I will use the newer version." << std::endl
            << "The junctions file I am using is: " << key_value << std::endl;
  return key_value;
}

std::vector<int> qel_read_baselevel_junctions(const std::string& name, int n_junctions)
{
  std::cout << "I am attempting to read base level junctions from a base level junction list." << std::endl
            << "If this is not a simple text file that only contains integers there will be problems!" << std::endl
            << "The junctions file is: " << name << std::endl;
  std::ifstream in(name);
  if (!in)
    qel_fatal("Fatal Error: Junctions File " + name + " does not exist");
  std::cout << "Junctions File " << name << " exists" << std::endl;
  std::vector<int> junctions;
  for (int junction = 0; in >> junction;)
  {
    if (junction < 0 || junction >= n_junctions)
    {
      std::cout << "Warning: " << junction << " in " << name << " is not a junction of this network; it is skipped."
                << std::endl;
      continue;
    }
    junctions.push_back(junction);
  }
  return junctions;
}

void qel_require_junctions_left_from_file(const std::string& name, std::size_t read, std::size_t left)
{
  if (left > 0)
    return;
  const std::string start = "\nFATAL ERROR: no basin junctions were given, so there is no basin to analyse: the "
                            "base-level junctions file " + name + " (BaselevelJunctions_file) ";
  if (read == 0)
    qel_fatal(start + "holds no junction number of this network; list junction numbers of the junction table "
                      "(_JN.csv) of a run with the same DEM and threshold_contributing_pixels.");
  qel_fatal(start + "lists " + std::to_string(read) + (read == 1 ? " junction" : " junctions") +
            ", and every one was pruned because its basin drains to the edge of the DEM or to nodata; list "
            "junctions whose basins lie inside the DEM.");
}

QelConditionedTerrain::QelConditionedTerrain(const QelRasterInfo& dem_header, const QelRaster& dem,
                                             const QelRaster& filled_surface,
                                             std::vector<std::string> boundary_conditions)
    : DEMHeader(dem_header), DEM(dem), FilledSurface(filled_surface)
{
  FlowInfo.create(boundary_conditions, FilledSurface);
}

QelProgramStartup::QelProgramStartup(QelProgramIdentity identity, QelParameterTable table,
                                     QelStartupVariations variations)
    : Identity(std::move(identity)), Table(std::move(table)), Variations(std::move(variations))
{
}

QelLoadedDem QelProgramStartup::start(int argc, char* argv[], const QelStartupHooks& hooks)
{
  read_settings(argc, argv, hooks.BeforeHelp);
  if (hooks.AfterSettings)
    hooks.AfterSettings();

  qel_set_run_step("reading the DEM");
  QelRasterInfo header = read_dem_header();
  if (hooks.WithHeader)
    hooks.WithHeader(header);
  // Built in place: the DEM's grid is held once.
  QelLoadedDem loaded{std::move(header), load_dem()};
  if (!Variations.ProgramStopsForCheckOnly)
    stop_if_only_checking_parameters();
  return loaded;
}

QelConditionedTerrain QelProgramStartup::run(int argc, char* argv[])
{
  const QelLoadedDem loaded = start(argc, argv);
  const QelRaster& dem = loaded.DEM;
  qel_set_run_step("filling the DEM");
  const QelRaster filled_surface = condition_surface(dem);
  qel_set_run_step("writing the filled DEM and the hillshade");
  write_fill_and_hillshade(dem, filled_surface);
  qel_set_run_step("routing flow over the filled DEM");
  return QelConditionedTerrain(loaded.Header, dem, filled_surface, Parameters.BoundaryConditions);
}

void QelProgramStartup::read_settings(int argc, char* argv[],
                                      const std::function<void(QelRunParameters&)>& before_help)
{
  qel_set_run_step("reading the parameter file");
  print_banner();
  read_command_line(argc, argv);
  answer_citation_or_version();
  read_parameters();
  if (before_help)
    before_help(Parameters);
  answer_help();
  stop_unless_writable_directory(Parameters.WritePath);
}

int QelProgramStartup::run_guarded(int (*program_main)(int argc, char* argv[]), int argc, char* argv[])
{
  // The unwinding to either handler has released the grids of the run and
  // removed the temporaries of the outputs that were being written.
  try
  {
    try
    {
      const int status = program_main(argc, argv);
      if (status == EXIT_SUCCESS)
        print_end_of_run_notes();
      return status;
    }
    catch (const std::bad_alloc&)
    {
      qel_out_of_memory();
    }
  }
  catch (const QelFatalStop& stop)
  {
    end_of_run_notes().clear();
    return qel_end_fatal_stop(stop);
  }
}

void QelProgramStartup::print_banner() const
{
  for (const std::string& line : Identity.BannerLines)
    std::cout << line << std::endl;
}

void QelProgramStartup::read_command_line(int argc, char* argv[])
{
  const std::vector<std::string> path_and_file = DriverIngestor(argc, argv);
  CommandLinePath = path_and_file[0];
  ParameterFileName = path_and_file[1];
}

void QelProgramStartup::answer_citation_or_version() const
{
  if (ParameterFileName == kCitationMarker)
    answer_citation();
  if (ParameterFileName == kVersionMarker)
    answer_version();
}

void QelProgramStartup::answer_citation() const
{
  std::cout << "\n\n\n"
            << qel_rule(46) << "\n"
            << "To cite this code, please use this citation: " << "\n"
            << Identity.Citation << "\n"
            << "Copy this url to find the full citation." << "\n"
            << "also see above for more detailed citation information." << "\n"
            << qel_rule() << std::endl;
  qel_write_text_file("./" + Identity.Name + "-citation.txt", Identity.Citation + "\n");
  end_run_normally();
}

void QelProgramStartup::answer_version() const
{
  std::cout << "\n\n\n"
            << qel_rule(46) << "\n"
            << "This is " << Identity.Name << " version number " << Identity.Version << "\n"
            << "If the version contains a 'd' then you are using a development version." << "\n"
            << qel_rule() << std::endl;
  qel_write_text_file("./" + Identity.Name + "-version.txt", Identity.Version + "\n");
  end_run_normally();
}

void QelProgramStartup::read_parameters()
{
  Parser.emplace(CommandLinePath, ParameterFileName);
  Parser->force_bil_extension();
  Parser->parse_all_parameters(Table.defaults());

  static_cast<QelTypedParameters&>(Parameters) = Parser->release_typed_parameters();
  Parameters.ReadPath = Parser->get_read_path();
  Parameters.ReadFname = Parser->get_read_fname();
  Parameters.ReadFnameGiven = Parser->read_fname_given();
  Parameters.WritePath = Parser->get_write_path();
  Parameters.WriteFname = Parser->get_write_fname();
  Parameters.DEMReadExtension = Parser->get_dem_read_extension();
  Parameters.BoundaryConditions = Parser->get_boundary_conditions();
  Parameters.CHeadsFile = Parser->get_CHeads_file();
  Parameters.ParameterFile = Parser->get_parameter_path() + Parser->get_parameter_fname();
  // Every output name starts with the write fname, so a ".." in it would put
  // the outputs (the help files of a help run too) outside the write path.
  if (qel_climbs_out_of_folder(Parameters.WriteFname))
    qel_fatal("\nFATAL ERROR: in the parameter file \"" + Parameters.ParameterFile + "\" the write fname \"" +
              qel_excerpt(Parameters.WriteFname) +
              "\" has a \"..\" component; a write fname is a name, not a path: give the folder as the write path "
              "and a name without \"..\" as the write fname.");
  add_end_of_run_note(Parser->ignored_keys_summary());
  check_parameter_ranges();
  if (!Variations.FileNamesAfterHelp)
    print_file_names();
}

bool qel_climbs_out_of_folder(const std::string& name)
{
  std::size_t begin = 0;
  while (begin <= name.size())
  {
    std::size_t end = name.find_first_of("/\\", begin);
    if (end == std::string::npos)
      end = name.size();
    if (name.compare(begin, end - begin, "..") == 0)
      return true;
    begin = end + 1;
  }
  return false;
}

void QelProgramStartup::print_file_names() const
{
  std::cout << "Read filename is: " << Parameters.dem_name() << std::endl;
  std::cout << "Write filename is: " << Parameters.output_prefix() << std::endl;
}

namespace
{
// The typed value of a numeric key and its text as the stop prints it; false
// for a key that is neither an int nor a float of the run.
bool numeric_value(const QelRunParameters& parameters, const std::string& key, double& value,
                   std::string& value_text)
{
  if (parameters.Ints.count(key) != 0)
  {
    value = parameters.Ints.at(key);
    value_text = std::to_string(parameters.Ints.at(key));
    return true;
  }
  if (parameters.Floats.count(key) != 0)
  {
    value = parameters.Floats.at(key);
    value_text = qel_format_general(value, 9);
    return true;
  }
  return false;
}
}  // namespace

void QelProgramStartup::stop_on_parameter(const std::string& key, const std::string& value_text,
                                          const std::string& requirement) const
{
  qel_stop_on_parameter(Parser->get_parameter_path() + Parser->get_parameter_fname(), key, value_text, requirement);
}

void qel_stop_on_parameter(const std::string& parameter_file, const std::string& key, const std::string& value_text,
                           const std::string& requirement)
{
  qel_fatal("\nFATAL ERROR: in the parameter file \"" + parameter_file + "\" the parameter \"" + key + "\" is " +
            value_text + "; it must be " + requirement + ".");
}

void qel_require_length_within_grid(const QelRunParameters& parameters, const std::string& key, int nrows, int ncols,
                                    double cell_size)
{
  double value = 0;
  std::string value_text;
  if (!numeric_value(parameters, key, value, value_text))
    return;
  const double longest = static_cast<double>(std::max(nrows, ncols)) * cell_size;
  if (!(value <= longest))
    qel_stop_on_parameter(parameters.ParameterFile, key, value_text,
                          "at most " + qel_format_general(longest, 9) +
                              " (the longer side of the DEM in metres; a wider window covers the whole DEM)");
}

void qel_require_steps_within_grid(const QelRunParameters& parameters, const std::string& key, double start,
                                   double span, long long cells)
{
  double value = 0;
  std::string value_text;
  if (!numeric_value(parameters, key, value, value_text))
    return;
  const double smallest = qel_smallest_meaningful_step(start, span, cells);
  if (value < smallest)
    qel_stop_on_parameter(parameters.ParameterFile, key, value_text,
                          "at least " + qel_format_general(smallest, 6) + " (a range of " +
                              qel_format_general(span, 9) + " from " + qel_format_general(start, 9) +
                              " in steps that advance, at most one per cell of the DEM)");
}

void qel_require_integer_value(const QelRunParameters& parameters, const std::string& key)
{
  double value = 0;
  std::string value_text;
  if (!numeric_value(parameters, key, value, value_text))
    return;
  if (!(value >= -2147483648.0 && value <= 2147483647.0))
    qel_stop_on_parameter(parameters.ParameterFile, key, value_text,
                          "at least -2147483648 and at most 2147483647 (it is taken as a 32-bit integer)");
}

double qel_smallest_meaningful_step(double start, double span, long long cells)
{
  // A float of magnitude m moves by at least m x 2^-23 per step.
  const double magnitude = std::max(std::fabs(start), std::fabs(start + span));
  const double advancing = magnitude * std::ldexp(1.0, -23);
  const double per_cell = cells > 0 ? std::fabs(span) / static_cast<double>(cells) : 0.0;
  return std::max(advancing, per_cell);
}

void QelProgramStartup::require_steps_within_grid(const std::string& key, double start, double span,
                                                  const QelRasterInfo& header) const
{
  double value = 0;
  std::string value_text;
  if (!numeric_value(Parameters, key, value, value_text))
    return;
  const long long cells = qel_grid_bound_value(QelGridBound::Cells, header.get_NRows(), header.get_NCols());
  const double smallest = qel_smallest_meaningful_step(start, span, cells);
  if (value < smallest)
    stop_on_parameter(key, value_text,
                      "at least " + qel_format_general(smallest, 6) + " (a range of " + qel_format_general(span, 9) +
                          " from " + qel_format_general(start, 9) +
                          " in steps that advance, at most one per cell of the DEM)");
}

void QelProgramStartup::check_parameter_ranges() const
{
  for (const auto& entry : Table.ranges())
  {
    double value = 0;
    std::string value_text;
    if (!numeric_value(Parameters, entry.first, value, value_text))
      continue;
    if (!entry.second.allows(value))
      stop_on_parameter(entry.first, value_text, entry.second.text());
  }
}

void QelProgramStartup::check_grid_ranges(const QelRasterInfo& header) const
{
  const int nrows = header.get_NRows(), ncols = header.get_NCols();
  for (const auto& entry : Table.ranges())
  {
    const QelGridBound bound = entry.second.GridBound;
    double value = 0;
    std::string value_text;
    if (bound == QelGridBound::None || !numeric_value(Parameters, entry.first, value, value_text))
      continue;
    // A default beyond a small grid is no reason to stop a run that does
    // not read the key.
    const std::vector<std::string>& readers = entry.second.GridBoundReaders;
    if (!readers.empty() && std::none_of(readers.begin(), readers.end(),
                                         [this](const std::string& key) { return Parameters.get_bool(key); }))
      continue;
    const long long limit = qel_grid_bound_value(bound, nrows, ncols);
    if (value > static_cast<double>(limit))
      stop_on_parameter(entry.first, value_text,
                        "at most " + std::to_string(limit) + " (" + qel_grid_bound_text(bound) + ")");
  }
  if (Table.concavity_keys().empty())
    return;
  const double A_0 = Parameters.get(qel_keys::A_0) > 0 ? Parameters.get(qel_keys::A_0) : 1.0;
  const double largest = qel_largest_meaningful_concavity(nrows, ncols, header.get_DataResolution(), A_0);
  for (const std::string& key : Table.concavity_keys())
  {
    double value = 0;
    std::string value_text;
    if (numeric_value(Parameters, key, value, value_text) && value > largest)
      stop_on_parameter(key, value_text, qel_concavity_requirement(largest));
  }
}

std::string qel_concavity_requirement(double largest)
{
  return "at most " + qel_format_general(largest, 4) +
         " (beyond it chi underflows to 0 or overflows on this DEM with this A_0)";
}

void QelProgramStartup::answer_help()
{
  if (ParameterFileName != kHelpMarker)
    return;
  const std::string readme_prefix = Identity.Name + "-README";
  std::cout << "I am going to print the help and exit." << std::endl
            << "You can find the help in the file:" << std::endl
            << "./" << readme_prefix << ".csv" << std::endl;
  Parser->print_help(Table.help(), readme_prefix, Identity.Version, Identity.Citation);
  end_run_normally();
}

QelRasterInfo QelProgramStartup::read_dem_header() const
{
  // A parameter file without "read fname" reads the DEM of its own name,
  // which a user who left the line out does not expect.
  const std::string dem_header_file = qel_header_file_name(Parameters.dem_name());
  struct stat dem_header_info;
  if (!Parameters.ReadFnameGiven && stat(dem_header_file.c_str(), &dem_header_info) != 0)
    qel_fatal(QelHeaderFileMissing + dem_header_file + "\" doesn't exist" +
              qel_missing_raster_advice(dem_header_file) + "; the parameter file " + Parameters.ParameterFile +
              " has no \"read fname\" line, so the DEM's name defaults to the parameter file's own name without "
              "its extension, \"" + Parameters.ReadFname + "\": add \"read fname: <the DEM's name without "
              "extension>\" to it");
  QelRasterInfo header(Parameters.dem_name(), Parameters.DEMReadExtension);
  // Slopes, curvatures and chi need distances in metres.
  const std::string dem_file = Parameters.dem_name() + "." + Parameters.DEMReadExtension;
  if (qel_map_info_in_degrees(header.get_GeoReferencingStrings()))
    qel_fatal("\nFATAL ERROR: the DEM " + dem_file +
              " is in geographic coordinates (its map info gives degrees); the programs need a DEM projected in "
              "metres, such as UTM: reproject it first");
  // Cell sizes and elevations in another unit would be taken for metres.
  const std::string unit = qel_map_info_other_unit(header.get_GeoReferencingStrings());
  if (!unit.empty())
    qel_fatal("\nFATAL ERROR: the DEM " + dem_file + " gives its map units as \"" + qel_excerpt(unit) +
              "\" (units=" + qel_excerpt(unit) +
              " in its map info); the programs need a DEM projected in metres: reproject it first, e.g. "
              "gdalwarp -of ENVI -t_srs EPSG:<a UTM zone in metres> <raster> <name>.bil");
  if (header.get_DataResolution() < 0.001f)
    qel_fatal("\nFATAL ERROR: the DEM " + dem_file + " has a cell size of " +
              qel_format_general(header.get_DataResolution(), 6) +
              ", below a millimetre; the programs need a cell size in metres");
  check_grid_ranges(header);
  int zone = 0;
  bool is_north = false;
  run_dem_has_no_utm_zone() = !qel_read_UTM_zone(header.get_GeoReferencingStrings(), zone, is_north);
  if (run_dem_has_no_utm_zone())
  {
    std::vector<std::string> on;
    for (const QelBoolKey* key : {&qel_keys::convert_csv_to_geojson, &qel_keys::print_channels_to_line_vector})
      if (Parameters.get(*key))
        on.push_back(key->name());
    const std::string geojson_switches =
        on.empty() ? "" : on.size() == 1 ? on[0] + " asks" : on[0] + " and " + on[1] + " ask";
    std::cout << "Warning: the georeferencing of " << Parameters.dem_name() << "." << Parameters.DEMReadExtension
              << " gives no UTM zone from 1 to 60 (geographic, missing or unusable map info), so latitude and "
                 "longitude cannot be computed: every latitude and longitude column of the CSV tables this run "
                 "writes will hold "
              << header.get_NoDataValue()
              << (geojson_switches.empty()
                      ? std::string()
                      : ", and the GeoJSON files that " + geojson_switches + " for will not be written")
              << ". Give the DEM UTM map info (e.g. gdalwarp -of ENVI -t_srs <a UTM zone>) to have them."
              << std::endl;
  }
  return header;
}

QelRaster QelProgramStartup::load_dem() const
{
  const bool remove_seas = Parameters.get(qel_keys::remove_seas);
  if (remove_seas)
    std::cout << "I am removing high and low values to get rid of things that should be nodata." << std::endl;
  QelRaster dem(Parameters.dem_name(), Parameters.DEMReadExtension);
  if (remove_seas)
  {
    const long long data_before = data_cell_count(dem);
    const float minimum = Parameters.get(qel_keys::minimum_elevation);
    const float maximum = Parameters.get(qel_keys::maximum_elevation);
    dem = mask_seas(dem, minimum, maximum);
    warn_if_seas_removed_most(data_before, data_cell_count(dem), minimum, maximum);
  }
  require_data_cells(dem);

  // Written atomically, so that when the output prefix names the input DEM a
  // failed write leaves the input as it was.
  if (remove_seas && Parameters.get(qel_keys::print_raster_without_seas))
  {
    if (Table.declares(qel_keys::overwrite_raster_without_seas) && !Parameters.get(qel_keys::overwrite_raster_without_seas))
    {
      std::cout << "I'm writing a remove seas raster with the suffix RSEAS" << std::endl;
      dem.write_raster(Parameters.output_prefix() + "_RSEAS", Parameters.DEMReadExtension);
    }
    else
    {
      std::cout << "I'm replacing your raster with a raster without seas." << std::endl;
      dem.write_raster(Parameters.output_prefix(), Parameters.DEMReadExtension);
    }
  }
  std::cout << "Got the dem: " << Parameters.dem_name() << std::endl;
  return dem;
}

void QelProgramStartup::require_data_cells(const QelRaster& dem) const
{
  if (data_cell_count(dem) > 0)
    return;
  const std::string start = "\nFATAL ERROR: the DEM " + Parameters.dem_name() + "." + Parameters.DEMReadExtension +
                            " has no data cells after conditioning, so there would be no sources and nothing to "
                            "analyse: ";
  // Only on this failure is the DEM read a second time, to tell the causes apart.
  const long long raw_cells = Parameters.get(qel_keys::remove_seas)
                                  ? data_cell_count(QelRaster(Parameters.dem_name(), Parameters.DEMReadExtension))
                                  : 0;
  if (raw_cells == 0)
    qel_fatal(start + "every cell is its nodata value (" + std::to_string(dem.get_NoDataValue()) +
              ") or not a number; check the DEM and the \"data ignore value\" of its header.");
  qel_fatal(start + "remove_seas made all " + std::to_string(raw_cells) +
            " of its data cells nodata, each lying at or below minimum_elevation (" +
            qel_format_general(Parameters.get(qel_keys::minimum_elevation), 9) + ") or at or above maximum_elevation (" +
            qel_format_general(Parameters.get(qel_keys::maximum_elevation), 9) +
            "); lower minimum_elevation, raise maximum_elevation or set remove_seas to false.");
}

void QelProgramStartup::stop_if_only_checking_parameters()
{
  if (!Parameters.get(qel_keys::only_check_parameters))
    return;
  if (Variations.EchoParametersOnCheckOnly)
  {
    Parser->print_parameters();
    end_run_normally();
  }
  std::cout << "You set the only_check_parameters flag to true; I have only printed" << std::endl
            << "the parameters to file and am now exiting." << std::endl;
  end_run_normally();
}

QelRaster QelProgramStartup::condition_surface(const QelRaster& dem) const
{
  const QelRaster filled = fill_surface(dem);
  if (!Parameters.get(qel_keys::use_spiral_trimmer_for_edge_influence))
    return filled;
  return trim_edges(filled);
}

QelRaster QelProgramStartup::fill_surface(const QelRaster& dem) const
{
  if (Parameters.get(qel_keys::raster_is_filled))
  {
    std::cout << "You have chosen to use a filled raster." << std::endl;
    return dem;
  }
  float min_slope = Parameters.get(qel_keys::min_slope_for_fill);
  std::cout << "Let me fill that raster for you, the min slope is: " << static_cast<double>(min_slope) << std::endl;
  if (Parameters.get(qel_keys::carve_before_fill))
  {
    const QelRaster breached = dem.Breaching_Lindsay2016();
    return breached.fill(min_slope);
  }
  return dem.fill(min_slope);
}

QelRaster QelProgramStartup::trim_edges(const QelRaster& filled) const
{
  QelRaster trimmed = filled.RasterTrimmerSpiral();
  std::cout << "Warning, I have replaced the edges of your DEM with nodata" << std::endl
            << "This usually means I am trying to remove nodes influence by the edge" << std::endl;
  trimmed.replace_edges_with_nodata();
  return trimmed;
}

void QelProgramStartup::write_fill_and_hillshade(const QelRaster& dem, const QelRaster& filled) const
{
  if (Parameters.get(qel_keys::print_fill_raster))
  {
    if (!Variations.FillWriteMessage.empty())
      std::cout << Variations.FillWriteMessage << std::endl;
    filled.write_raster(Parameters.output_prefix() + "_Fill", Parameters.DEMReadExtension);
  }
  if (Parameters.get(qel_keys::write_hillshade))
  {
    if (!Variations.HillshadeWriteMessage.empty())
      std::cout << Variations.HillshadeWriteMessage << std::endl;
    // Sun 45 degrees above the horizon in the north-west, no exaggeration.
    dem.hillshade(45.0f, 315.0f, 1.0f)
        .write_raster(Parameters.output_prefix() + Variations.HillshadeSuffix, Parameters.DEMReadExtension);
  }
}

// ===========================================================================
// Helpers of the analyses
// ===========================================================================

namespace
{
bool can_open(const std::string& file_name)
{
  std::ifstream file(file_name);
  return file.is_open();
}
}  // namespace

void qel_write_channel_network_table(const QelJunctionNetwork& network, const QelFlowInfo& flow_info,
                                     const std::string& name, const QelRaster& elevation,
                                     const QelRunParameters& parameters)
{
  if (parameters.get(qel_keys::use_extended_channel_data))
  {
    std::cout << "I am going to use the extended channel network data outputs." << std::endl;
    network.PrintChannelNetworkToCSV_WithElevation_WithDonorJunction(flow_info, name, elevation);
  }
  else
    network.PrintChannelNetworkToCSV(flow_info, name);
  if (parameters.get(qel_keys::convert_csv_to_geojson))
    qel_write_geojson_copy(name + ".csv", name + ".geojson");
}

void qel_write_junction_table(const QelJunctionNetwork& network, const QelFlowInfo& flow_info,
                              const std::string& name, const QelRunParameters& parameters)
{
  network.print_junctions_to_csv(flow_info, name + ".csv");
  if (parameters.get(qel_keys::convert_csv_to_geojson))
    qel_write_geojson_copy(name + ".csv", name + ".geojson");
}

void qel_write_network_rasters(const QelJunctionNetwork& network, const std::string& name,
                               const QelRunParameters& parameters)
{
  if (parameters.get(qel_keys::print_stream_order_raster))
    network.write_stream_order_raster(name + "_SO", parameters.DEMReadExtension);
  if (parameters.get(qel_keys::print_junction_index_raster))
    network.JunctionIndexArray_to_QelIndexRaster().write_raster(name + "_JI", parameters.DEMReadExtension);
}

QelFlowRasters qel_flow_rasters(const QelFlowInfo& flow_info)
{
  QelFlowRasters rasters;
  std::cout << "\t Calculating flow accumulation (in pixels)..." << std::endl;
  rasters.ContributingPixels = flow_info.write_NContributingNodes_to_QelIndexRaster();
  std::cout << "\t Converting to flow area..." << std::endl;
  rasters.DrainageArea = flow_info.write_DrainageArea_to_QelRaster();
  std::cout << "\t Calculating flow distance..." << std::endl;
  rasters.FlowDistance = flow_info.distance_from_outlet();
  return rasters;
}

QelBurnRasters qel_load_burn_rasters(QelRunParameters& parameters, const std::string& burn_name,
                                     const std::string& secondary_name, const std::string& burn_key,
                                     const std::string& secondary_key)
{
  QelBurnRasters rasters;
  const std::string& extension = parameters.DEMReadExtension;
  const std::string burn_header = burn_name + ".hdr";
  const std::string secondary_header = secondary_name + ".hdr";
  if (parameters.get(qel_keys::burn_raster_to_csv))
    std::cout << "I am going to burn a raster to all your csv files. The header name for this raster is: "
              << std::endl
              << burn_header << std::endl;
  if (!can_open(burn_header))
  {
    std::cout << "The burn raster doesn't exist! I am turning off the  burn flag" << std::endl;
    parameters.set(qel_keys::burn_raster_to_csv, false);
  }
  else
  {
    std::cout << "The burn raster exists. It has a prefix of: " << std::endl << burn_name << std::endl;
    if (!burn_key.empty())
      qel_require_regular_raster_files(burn_key, burn_name, extension);
    rasters.Burn = QelRaster(burn_name, extension);
    rasters.BurnLoaded = true;
  }
  rasters.SecondaryUsable = parameters.get(qel_keys::burn_raster_to_csv);

  if (!parameters.get(qel_keys::burn_raster_to_csv))
  {
    std::cout << "Cannot burn a secondary raster if there isn't already a raster being burned to csv." << std::endl
              << "I am turning off secondary raster burning!" << std::endl;
    parameters.set(qel_keys::secondary_burn_raster_to_csv, false);
    return rasters;
  }
  if (parameters.get(qel_keys::secondary_burn_raster_to_csv))
    std::cout << "I am going to burn a secondary raster to all your csv files. The header name for this raster "
                 "is: "
              << std::endl
              << secondary_header << std::endl;
  // An empty name (no secondary raster) never opens.
  if (secondary_name.empty() || !can_open(secondary_header))
  {
    std::cout << "The secondary burn raster doesn't exist! I am turning off the  burn flag" << std::endl;
    parameters.set(qel_keys::secondary_burn_raster_to_csv, false);
    rasters.SecondaryUsable = false;
  }
  else
  {
    std::cout << "The secondary burn raster exists. It has a prefix of: " << std::endl
              << secondary_name << std::endl;
    if (!secondary_key.empty())
      qel_require_regular_raster_files(secondary_key, secondary_name, extension);
    rasters.SecondaryBurn = QelRaster(secondary_name, extension);
  }
  return rasters;
}

QelBurnRasters qel_load_burn_rasters_from_read_path(QelRunParameters& parameters)
{
  return qel_load_burn_rasters(parameters, parameters.ReadPath + parameters.get(qel_keys::burn_raster_prefix),
                               parameters.ReadPath + parameters.get(qel_keys::secondary_burn_raster_prefix),
                               qel_keys::burn_raster_prefix.name(), qel_keys::secondary_burn_raster_prefix.name());
}
