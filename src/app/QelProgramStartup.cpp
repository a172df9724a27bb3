#include "app/QelProgramStartup.hpp"
#include "app/QelChiNumerics.hpp"
#include "app/QelProgramOutputs.hpp"
#include "app/QelSharedKeys.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <utility>

#include "geodesy/QelShapeTools.hpp"
#include "points/QelSpatialCSVReader.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The names DriverIngestor gives in place of a parameter file when the
// command line carries a help, citation or version word.
const char* const kHelpMarker = "cry_for_help.txt";
const char* const kCitationMarker = "qelmo_citation.txt";
const char* const kVersionMarker = "qelmo_version.txt";

// Warnings said again at the end of a run that ends normally, where a user
// looks (the keys the run ignored, in one line built from their warnings).
// They are sent once: by run_guarded when the program returns, by the stops
// of the start-up path, or at exit for a program that ends itself with
// std::exit; a fatal stop drops them, so that its message stays the last line.
std::vector<QelReportMessage>& end_of_run_warnings()
{
  static std::vector<QelReportMessage> warnings;
  return warnings;
}

void send_end_of_run_warnings()
{
  std::vector<QelReportMessage> warnings;
  warnings.swap(end_of_run_warnings());
  for (QelReportMessage& warning : warnings)
    qel_report(std::move(warning));
}

void repeat_at_end_of_run(QelReportMessage warning)
{
  if (warning.Text.empty())
    return;
  // The list must exist before the handler is registered: statics are
  // destroyed after the exit handlers registered once they were made.
  std::vector<QelReportMessage>& warnings = end_of_run_warnings();
  static const bool sent_at_exit = std::atexit(send_end_of_run_warnings) == 0;
  (void)sent_at_exit;
  warnings.push_back(std::move(warning));
}

// The answers end the process at once: there is nothing else to do.
[[noreturn]] void end_run_normally()
{
  send_end_of_run_warnings();
  std::exit(qel_console_exit_status(EXIT_SUCCESS));
}

// The DEM's data cells (numbers other than its nodata value) before and after
// the sea masking.
struct DataCellCounts
{
  long long Before = 0;
  long long After = 0;
};

// Counts the data cells in one pass over the DEM and, when `mask_seas`, sets
// to nodata in the same pass every cell other than nodata at or below the
// minimum or at or above the maximum (an infinity among them).
DataCellCounts count_and_mask_seas(QelRaster& dem, bool mask_seas, float minimum, float maximum)
{
  TNT::Array2D<float> cells = dem.get_RasterData_shared();
  const float nodata = static_cast<float>(dem.get_NoDataValue());
  const int nrows = cells.dim1(), ncols = cells.dim2();
  long long data = 0, removed = 0;
  for (int row = 0; row < nrows; ++row)
  {
    float* values = cells[row];
    // Counted a row at a time in int, so that the loops vectorise.
    int row_data = 0, row_removed = 0;
    if (!mask_seas)
      for (int col = 0; col < ncols; ++col)
        row_data += values[col] != nodata && std::isfinite(values[col]);
    else
      for (int col = 0; col < ncols; ++col)
      {
        const float value = values[col];
        const int not_nodata = value != nodata;
        const int is_data = not_nodata & static_cast<int>(std::isfinite(value));
        const int is_sea = not_nodata & ((value <= minimum) | (value >= maximum));
        row_data += is_data;
        row_removed += is_data & is_sea;
        values[col] = is_sea != 0 ? nodata : value;
      }
    data += row_data;
    removed += row_removed;
  }
  return {data, data - removed};
}

// Latitudes and longitudes are converted on WGS 84 whatever datum the map
// info names: said once, at start, with the size of the shift and the
// command that puts the DEM on WGS 84.
void warn_if_datum_is_not_wgs84(const QelRasterInfo& header, const std::string& dem_file, int zone, bool is_north)
{
  const std::string datum = qel_georeferencing_datum(header.get_GeoReferencingStrings());
  const QelDatumShift shift = datum.empty() ? QelDatumShift::None : qel_datum_shift(datum);
  if (shift == QelDatumShift::None)
    return;
  const bool small = shift == QelDatumShift::MetreOrTwo;
  qel_warning_stream() << "Warning: the georeferencing of " << dem_file << " names the datum \"" << qel_excerpt(datum)
                       << "\", not WGS 84, but latitudes and longitudes are computed on WGS 84: each one this run "
                          "writes, and each point it places by latitude and longitude, is off by "
                       << (small ? "a metre or two (the shift of NAD83, ETRS89 and the other datums of today from "
                                   "WGS 84, less than a cell of most DEMs)"
                                 : "tens to hundreds of metres (the shift of NAD27, ED50 and the other older datums "
                                   "from WGS 84)")
                       << ". Reproject the DEM to WGS 84 to have them " << (small ? "exact" : "right")
                       << ", e.g. gdalwarp -of ENVI -t_srs EPSG:" << (is_north ? 32600 : 32700) + zone
                       << " <raster> <name>.bil." << std::endl;
}

// The cells whose centres lie outside the domain of the DEM's UTM zone have
// no latitude and longitude (the tables hold the nodata value): said once,
// at start, with their count. The domain is a rectangle of UTM positions, so
// the cells inside are the rows inside times the columns inside.
void warn_if_outside_zone_domain(const QelRasterInfo& header, const std::string& dem_file, int zone, bool is_north)
{
  const int nrows = header.get_NRows(), ncols = header.get_NCols();
  const float xmin = header.get_XMinimum(), ymin = header.get_YMinimum(), cell = header.get_DataResolution();
  const QelCoordinateConverterLLandUTM converter;
  // The equator's northing in the zone's hemisphere, an easting on its meridian.
  const double equator = is_north ? 0.0 : 10000000.0, meridian = 500000.0;
  double x = 0, y = 0;
  long long rows_inside = 0, cols_inside = 0;
  for (int row = 0; row < nrows; ++row)
  {
    qel_cell_centre(nrows, xmin, ymin, cell, row, 0, x, y);
    rows_inside += converter.in_zone_domain(y, meridian, is_north);
  }
  for (int col = 0; col < ncols; ++col)
  {
    qel_cell_centre(nrows, xmin, ymin, cell, 0, col, x, y);
    cols_inside += converter.in_zone_domain(equator, x, is_north);
  }
  const long long cells = static_cast<long long>(nrows) * ncols;
  const long long outside = cells - rows_inside * cols_inside;
  if (outside == 0)
    return;
  double west = 0, north = 0, east = 0, south = 0;
  qel_cell_centre(nrows, xmin, ymin, cell, 0, 0, west, north);
  qel_cell_centre(nrows, xmin, ymin, cell, nrows - 1, ncols - 1, east, south);
  qel_warning_stream().counting(outside)
      << "Warning: the grid of " << dem_file << " lies " << (outside == cells ? "" : "partly ")
      << "outside the domain of UTM zone " << zone << (is_north ? " N" : " S")
      << " (northings within 9997965 m of the equator, eastings from 0 to 1000000 m): its cell centres run from "
         "easting "
      << qel_format_general(west, 10) << " to " << qel_format_general(east, 10) << " and from northing "
      << qel_format_general(south, 10) << " to " << qel_format_general(north, 10) << ", so " << outside << " of its "
      << cells
      << " cells have no latitude and longitude: the tables this run writes hold -9999 for them, and the GeoJSON files "
         "leave them out. Check the map info of the DEM."
      << std::endl;
}

// A hillshade, slope or curvature of a cell takes the cells around it on
// every side, so on a DEM of fewer than 3 rows or columns every cell of them
// is nodata: said once, at start.
void warn_if_too_narrow_for_neighbourhoods(const QelRasterInfo& header, const std::string& dem_file)
{
  const int nrows = header.get_NRows(), ncols = header.get_NCols();
  if (nrows >= 3 && ncols >= 3)
    return;
  const auto count = [](int n, const char* one, const char* more) { return std::to_string(n) + (n == 1 ? one : more); };
  // Counted: the cells of each of those rasters, all nodata.
  qel_warning_stream().counting(static_cast<long long>(nrows) * ncols)
      << "Warning: the DEM " << dem_file << " has " << count(nrows, " row", " rows") << " of "
      << count(ncols, " cell", " cells")
      << ": a hillshade, slope or curvature of a cell needs the cells around it on every side, so every cell of the "
         "hillshade, slope and curvature rasters of this DEM will be nodata."
      << std::endl;
}

// What the cells of a raster's file hold when every one reads as nodata, as
// the stop of a DEM without data cells says it: how many hold the header's
// nodata value, how many are not a number or infinite, and the range of the
// others, which the reader's rules took for nodata. The file is read once
// more, row by row, without a grid.
std::string describe_nodata_cells(const std::string& base_name, const std::string& extension, int nodata_value,
                                  const QelRasterReading& reading)
{
  long long labelled = 0, not_finite = 0, other = 0;
  double lowest = HUGE_VAL, highest = -HUGE_VAL;
  QelNoDataRule rule;
  const auto count_row = [&](int, const double* values, int ncols) {
    const double label = rule.MatchFileValue ? static_cast<double>(rule.FileValue) : rule.NoDataValue;
    for (int col = 0; col < ncols; ++col)
    {
      const double value = values[col];
      if (!std::isfinite(value))
        ++not_finite;
      // The label is in the cells' own type (QelNoDataRule::FileValue).
      else if (value == label || value == nodata_value)
        ++labelled;
      else
      {
        ++other;
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
      }
    }
  };
  const std::string data_file = base_name + "." + extension;
  switch (qel_raster_layout(extension))
  {
    case QelRasterLayout::Asc:
    {
      int ncols = 0;
      qel_read_esri_ascii(
          data_file, QelDataFileMissing,
          [&](const QelRasterHeader& header) {
            rule = header.NoData;
            ncols = header.NCols;
          },
          [&](int row, const double* values) { count_row(row, values, ncols); }, reading);
      break;
    }
    case QelRasterLayout::Flt:
    case QelRasterLayout::Bil:
    {
      const bool envi = qel_raster_layout(extension) == QelRasterLayout::Bil;
      const std::string header_file = qel_header_file_name(base_name);
      const QelRasterHeader header =
          envi ? qel_read_envi_header_file(header_file, reading) : qel_read_esri_header_file(header_file, reading);
      rule = header.NoData;
      const QelEnviCellPlan plan =
          envi ? qel_plan_envi_cells(header, header_file, data_file, false) : QelEnviCellPlan();
      qel_read_binary_rows(data_file, header, plan.Type, plan.CellWidth,
                           [&](int row, const double* values) { count_row(row, values, header.NCols); });
      break;
    }
    case QelRasterLayout::Unknown:
      return "its cells could not be read again";
  }
  const double label = rule.MatchFileValue ? static_cast<double>(rule.FileValue) : rule.NoDataValue;
  std::vector<std::string> parts;
  // "1 cell holds", "2 cells hold".
  const auto cells = [](long long count, const std::string& one, const std::string& more) {
    return std::to_string(count) + (count == 1 ? " cell " + one : " cells " + more);
  };
  if (labelled > 0)
    parts.push_back(cells(labelled, "holds", "hold") + " its nodata value (" + qel_format_general(label, 9) + ")");
  if (not_finite > 0)
    parts.push_back(cells(not_finite, "is", "are") + " not a number or infinite");
  // Cells as the file gives them: a float's shortest text.
  const auto value_text = [](double value) {
    return std::fabs(value) <= FLT_MAX ? qel_format_shortest(static_cast<float>(value)) : qel_format_general(value, 9);
  };
  if (other > 0)
    parts.push_back(cells(other, "holds", "hold") +
                    (lowest == highest ? " " + value_text(lowest)
                                       : " values from " + value_text(lowest) + " to " + value_text(highest)) +
                    ", which the reader takes for nodata (as it takes any float cell below -1e10, and any cell "
                    "beyond 1e30 when the header's nodata value does not fit an integer)");
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

// The defaults of the sea masking remove all land at or below 0 m, so a DEM
// of a basin below sea level, or one whose elevations are not in metres
// above sea level, loses most of its cells without any other sign.
void warn_if_seas_removed_most(long long data_before, long long data_after, float minimum, float maximum)
{
  const long long removed = data_before - data_after;
  if (!(2 * removed > data_before))
    return;
  qel_warning_stream()
          .counting(removed)
          .naming(qel_keys::remove_seas.name())
          .naming(qel_keys::minimum_elevation.name())
          .naming(qel_keys::maximum_elevation.name())
      << "Warning: removing the seas set " << removed << " of the DEM's " << data_before
      << " data cells to nodata, leaving " << data_after
      << ": remove_seas is true, so every cell at or below minimum_elevation (" << qel_format_general(minimum, 9)
      << ") and every cell at or above maximum_elevation (" << qel_format_general(maximum, 9)
      << ") is removed. If the DEM's land lies there, set remove_seas: false or change these keys." << std::endl;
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

QelConditionedTerrain::QelConditionedTerrain(const QelRasterInfo& dem_header, const QelRaster& dem,
                                             const QelRaster& filled_surface, const QelFillAndRoute& rule)
    : DEMHeader(dem_header), DEM(QelRaster::sharing(dem)), FilledSurface(QelRaster::sharing(filled_surface)),
      FlowInfo(rule.route(FilledSurface))
{
}

QelProgramStartup::QelProgramStartup(QelProgramIdentity identity, QelParameterTable table,
                                     QelStartupVariations variations)
    : Identity(std::move(identity)), Table(std::move(table)), Variations(std::move(variations))
{
}

void QelProgramStartup::read_settings(int argc, char* argv[], const QelSettingsFixUps& fix_ups)
{
  qel_set_run_step("reading the parameter file");
  print_banner();
  read_command_line(argc, argv);
  answer_citation_or_version();
  read_parameters();
  if (fix_ups)
    settle(fix_ups);
  answer_help();
  stop_unless_writable_directory(Parameters.WritePath);
}

void QelProgramStartup::settle(const QelSettingsFixUps& fix_ups)
{
  if (Settled)
    throw std::logic_error("the settings of " + Identity.Name + " are settled once, before its first step");
  Settled = true;
  if (fix_ups)
    fix_ups(Parameters);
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
        send_end_of_run_warnings();
      return qel_console_exit_status(status);
    }
    catch (const std::bad_alloc&)
    {
      qel_out_of_memory();
    }
  }
  catch (const QelFatalStop& stop)
  {
    end_of_run_warnings().clear();
    return qel_end_fatal_stop(stop);
  }
}

void QelProgramStartup::print_banner() const
{
  for (const std::string& line : Identity.BannerLines)
    qel_notice_stream() << line << std::endl;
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
  qel_notice_stream() << "\n\n\n"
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
  qel_notice_stream() << "\n\n\n"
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
  // The warnings about keys the program does not use are said again, as one
  // line, at the end of the run.
  QelGatheringSink ignored_keys(qel_report_sink(), QelIgnoredKeyTopic);
  {
    const QelScopedReportSink gathering(ignored_keys);
    Parser->parse_all_parameters(Table.defaults());
  }

  static_cast<QelTypedParameters&>(Parameters) = Parser->release_typed_parameters();
  Parameters.set_program(Identity.Name);
  Parameters.ReadPath = Parser->get_read_path();
  Parameters.ReadFname = Parser->get_read_fname();
  Parameters.ReadFnameGiven = Parser->read_fname_given();
  Parameters.WritePath = Parser->get_write_path();
  Parameters.WriteFname = Parser->get_write_fname();
  Parameters.DEMReadExtension = Parser->get_dem_read_extension();
  Parameters.BoundaryConditions = Parser->get_boundary_conditions();
  Parameters.CHeadsFile = Parser->get_CHeads_file();
  Parameters.ParameterFile = Parser->get_parameter_path() + Parser->get_parameter_fname();
  Parameters.GivenTexts = Parser->get_parameters_read();
  Parameters.RasterReading = QelRasterReading::labels_as_run_value(Parameters.dem_name(), Parameters.DEMReadExtension);
  require_write_fname_is_a_name();
  repeat_at_end_of_run(qel_ignored_keys_summary(Parameters.ParameterFile, ignored_keys.gathered()));
  check_parameter_ranges();
  if (!Variations.FileNamesAfterHelp)
    print_file_names();
}

void QelProgramStartup::require_write_fname_is_a_name() const
{
  // Every output name starts with the write fname, so a ".." in it would put
  // the outputs (the help files of a help run too) outside the write path, and
  // so would a "/" after a link inside it that leads out.
  const std::string start =
      "\nFATAL ERROR: in the parameter file \"" + Parameters.ParameterFile + "\" the write fname \"" +
      qel_excerpt(Parameters.WriteFname) + "\" ";
  const std::string& name = Parameters.WriteFname;
  if (qel_climbs_out_of_folder(name))
    qel_fatal(start + "has a \"..\" component; a write fname is a name, not a path: give the folder as the write "
                      "path and a name without \"..\" as the write fname.");
  if (name.find_first_of("/\\") != std::string::npos)
    qel_fatal(start + "holds a \"" + std::string(1, name[name.find_first_of("/\\")]) +
              "\"; a write fname is a name, not a path: give the folder as the write path and a name without \"/\" "
              "or \"\\\" as the write fname.");
  // "." names the write path itself: every output would be a hidden file,
  // "._Fill.bil" and the like.
  if (name == ".")
    qel_fatal(start + "names the write path itself, so every output would be a hidden file (such as \"._Fill.bil\"); "
                      "a write fname is a name: give one, such as the DEM's name, or leave the line out to use the "
                      "parameter file's name.");
}

void QelProgramStartup::print_file_names() const
{
  qel_notice_stream() << "Read filename is: " << Parameters.dem_name() << std::endl;
  qel_notice_stream() << "Write filename is: " << Parameters.output_prefix() << std::endl;
}

void QelProgramStartup::stop_on_parameter(const std::string& key, const std::string& value_text,
                                          const std::string& requirement) const
{
  qel_stop_on_parameter(Parser->get_parameter_path() + Parser->get_parameter_fname(), key, value_text, requirement);
}

void QelProgramStartup::require_steps_within_grid(const QelKeyName& key, double start, double span,
                                                  const QelRasterInfo& header) const
{
  double value = 0;
  std::string value_text;
  if (!Parameters.numeric_value(key, value, value_text))
    return;
  const long long cells = qel_grid_bound_value(QelGridBound::Cells, header.get_NRows(), header.get_NCols());
  const double smallest = qel_smallest_meaningful_step(start, span, cells);
  if (value < smallest)
    stop_on_parameter(key.str(), value_text,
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
    if (!Parameters.numeric_value(entry.first, value, value_text))
      continue;
    // A reference area's grid bound is its smallest value too, which the
    // stop must name: a run that reads the key checks it with the DEM.
    if (entry.second.GridBound == QelGridBound::ReferenceArea && reads_key(entry.first))
      continue;
    if (!entry.second.allows(value))
      stop_on_parameter(entry.first, Parameters.range_stop_text(entry.first, entry.second), entry.second.text());
  }
}

namespace
{
// The values a reference area may take on the grid: those of its key's own
// range that keep its quotient by every drainage area of the grid a normal
// float. Each of the grid's bounds replaces the key's own where it is the
// tighter one, as the grid's smallest is for a key greater than 0.
QelAllowedRange reference_area_limit(const QelAllowedRange& range, int nrows, int ncols, double cell_size)
{
  QelAllowedRange limit = range;
  limit.GridBound = QelGridBound::None;
  double lowest = 0, highest = HUGE_VAL;
  qel_meaningful_reference_areas(nrows, ncols, cell_size, lowest, highest);
  if (!range.HasMinimum || lowest > range.Minimum)
  {
    limit.HasMinimum = true;
    limit.Minimum = lowest;
    limit.MinimumExcluded = false;
  }
  if (std::isfinite(highest) && (!range.HasMaximum || highest < range.Maximum))
  {
    limit.HasMaximum = true;
    limit.Maximum = highest;
  }
  return limit;
}
}  // namespace

void QelProgramStartup::check_grid_ranges(const QelRasterInfo& header) const
{
  const int nrows = header.get_NRows(), ncols = header.get_NCols();
  const double cell_size = header.get_DataResolution();
  for (const auto& entry : Table.ranges())
  {
    const QelAllowedRange& range = entry.second;
    double value = 0;
    std::string value_text;
    // A default beyond a small grid is no reason to stop a run that does not
    // read the key.
    if (range.GridBound == QelGridBound::None || !Parameters.numeric_value(entry.first, value, value_text) ||
        !reads_key(entry.first))
      continue;
    QelAllowedRange limit;
    limit.FloatKey = range.FloatKey;
    if (range.GridBound == QelGridBound::ReferenceArea)
      limit = reference_area_limit(range, nrows, ncols, cell_size);
    else
    {
      limit.HasMaximum = true;
      limit.Maximum = qel_grid_bound_limit(range.GridBound, nrows, ncols, cell_size);
    }
    if (!limit.allows(value))
      stop_on_parameter(entry.first, Parameters.range_stop_text(entry.first, limit),
                        limit.text() + " (" + qel_grid_bound_text(range.GridBound) + ")");
  }
  if (Table.concavity_keys().empty())
    return;
  const double A_0 =
      Table.declares(qel_keys::A_0) && Parameters.get(qel_keys::A_0) > 0 ? Parameters.get(qel_keys::A_0) : 1.0;
  std::string A_0_text = "1";
  Parameters.value_text(qel_keys::A_0, A_0_text);
  const double largest =
      qel_concavity_bound(qel_largest_meaningful_concavity(nrows, ncols, header.get_DataResolution(), A_0));
  for (const std::string& key : Table.concavity_keys())
  {
    // The smallest bound of the reference areas this run reads the key with.
    double smallest = HUGE_VAL;
    std::string reference_area;
    if (reads_key(key))
    {
      smallest = largest;
      reference_area = "A_0 " + A_0_text;
    }
    for (const QelParameterTable::ConcavityArea& area : Table.concavity_areas())
    {
      double area_value = 0;
      std::string area_text;
      if (area.Concavity != key || !any_switch_on(area.Readers) ||
          !Parameters.numeric_value(area.Area, area_value, area_text))
        continue;
      const double bound = qel_concavity_bound(
          qel_largest_meaningful_concavity(nrows, ncols, header.get_DataResolution(), area_value));
      if (bound < smallest)
      {
        smallest = bound;
        reference_area = area.Area + " " + area_text + ", " + area.Role;
      }
    }
    double value = 0;
    std::string value_text;
    if (!std::isfinite(smallest) || !Parameters.numeric_value(key, value, value_text))
      continue;
    const auto range = Table.ranges().find(key);
    // Compared as the key holds its value.
    const bool float_key = range != Table.ranges().end() && range->second.FloatKey;
    const double bound = float_key ? static_cast<double>(static_cast<float>(smallest)) : smallest;
    if (value > bound)
      stop_on_parameter(key, value_text, qel_concavity_requirement(smallest, reference_area));
  }
}

bool QelProgramStartup::switch_on(const QelBoolKey& key) const
{
  return Table.declares(key) && Parameters.get(key);
}

bool QelProgramStartup::read_in_this_run(const QelKeyName& key) const { return reads_key(key.str()); }

bool QelProgramStartup::reads_key(const std::string& key) const
{
  const auto range = Table.ranges().find(key);
  if (range == Table.ranges().end())
    return true;
  const std::vector<std::string>& readers = range->second.GridBoundReaders;
  return readers.empty() || any_switch_on(readers);
}

bool QelProgramStartup::any_switch_on(const std::vector<std::string>& switches) const
{
  return std::any_of(switches.begin(), switches.end(),
                     [this](const std::string& name) { return Parameters.get_bool(name); });
}

void QelProgramStartup::answer_help()
{
  if (ParameterFileName != kHelpMarker)
    return;
  const std::string readme_prefix = Identity.Name + "-README";
  qel_notice_stream() << "I am going to print the help and exit." << std::endl
                      << "You can find the help in the file:" << std::endl
                      << "./" << readme_prefix << ".csv" << std::endl;
  Parser->print_help(Table.help(), readme_prefix, Identity.Version, Identity.Citation);
  end_run_normally();
}

namespace
{
// The stop of a DEM whose header is not there. The raster reader's advice
// names a relative directory that does not exist; a relative read path whose
// directory does exist (such as "./") is most often right for another
// directory than the one the program was started in, which the message names
// as the write path's does. A parameter file without "read fname" reads the
// DEM of its own name, which a user who left the line out does not expect.
[[noreturn]] void stop_on_missing_dem(const QelRunParameters& parameters, const std::string& dem_header_file)
{
  std::string message =
      QelHeaderFileMissing + dem_header_file + "\" doesn't exist" + qel_missing_raster_advice(dem_header_file);
  const std::size_t slash = dem_header_file.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : dem_header_file.substr(0, slash);
  std::error_code error;
  if (dem_header_file[0] != '/' && std::filesystem::is_directory(directory, error))
  {
    char here[4096];
    const std::string started_in = getcwd(here, sizeof(here)) != nullptr ? std::string(" (") + here + ")" : "";
    message += "; the read path \"" + parameters.ReadPath +
               "\" is taken relative to the directory the program is started in" + started_in +
               ", not to the parameter file's folder: start the program from the folder the read path assumes or "
               "give an absolute read path";
  }
  if (!parameters.ReadFnameGiven)
    message += "; the parameter file " + parameters.ParameterFile +
               " has no \"read fname\" line, so the DEM's name defaults to the parameter file's own name without "
               "its extension, \"" + parameters.ReadFname + "\": add \"read fname: <the DEM's name without "
               "extension>\" to it";
  qel_fatal(message);
}
}  // namespace

std::string qel_points_by_latitude(const std::string& what, const std::string& file, const std::string& key)
{
  return "the " + what + " file \"" + file + "\" (" + key + "), which gives its points by latitude and longitude";
}

std::string qel_latitude_of_every_cell(const std::string& what, const std::string& key)
{
  return what + " (" + key + "), which needs the latitude of every cell";
}

std::vector<std::string> qel_point_table_latitude_need(const std::string& what, const std::string& file,
                                                       const std::string& key)
{
  if (qel_point_table_has_x_and_y(file))
    return {};
  return {qel_points_by_latitude(what, file, key)};
}

std::vector<std::string> qel_channel_heads_latitude_need(const QelRunParameters& parameters)
{
  if (qel_names_no_file(parameters.CHeadsFile))
    return {};
  return qel_point_table_latitude_need(
      "channel heads", parameters.ReadPath + qel_with_csv_extension(parameters.CHeadsFile), "channel heads fname");
}

std::vector<std::string> qel_burn_table_latitude_need(const QelRunParameters& parameters)
{
  if (!parameters.get(qel_keys::burn_raster_to_csv) || parameters.get(qel_keys::burn_raster_prefix) == "NULL")
    return {};
  return qel_point_table_latitude_need("points to burn into",
                                       parameters.ReadPath + parameters.get(qel_keys::csv_to_burn_name),
                                       qel_keys::csv_to_burn_name.name());
}

namespace
{
// The stop of a run that needs latitudes on a DEM whose map info gives no
// UTM zone: every need named, before any output is written.
void require_utm_zone_for(const std::vector<std::string>& needs, const QelRasterInfo& header,
                          const std::string& dem_file)
{
  if (needs.empty())
    return;
  const std::string map_info = qel_georeferencing_text(header.get_GeoReferencingStrings(), QelMapInfoKey);
  const std::string projection = map_info.empty() ? "it has none" : "its projection is \"" +
                                                                        qel_excerpt(qel_split_map_info(map_info)[0]) +
                                                                        "\"";
  std::string listed;
  for (const std::string& need : needs)
    listed += (listed.empty() ? "" : "; ") + need;
  qel_fatal("\nFATAL ERROR: the map info of the DEM " + dem_file + " gives no UTM zone (" + projection +
            "), so no point can be placed on its grid by latitude and longitude and no cell of it has a latitude; "
            "this run needs them for " + listed + ". Give the DEM UTM map info (e.g. gdalwarp -of ENVI -t_srs "
            "EPSG:<a UTM zone in metres> <raster> <name>.bil), or leave out what needs them.");
}
}  // namespace

QelRasterInfo QelProgramStartup::read_dem_header() const
{
  const std::string dem_header_file = qel_header_file_name(Parameters.dem_name());
  struct stat dem_header_info;
  if (stat(dem_header_file.c_str(), &dem_header_info) != 0)
    stop_on_missing_dem(Parameters, dem_header_file);
  QelRasterInfo header(Parameters.dem_name(), Parameters.DEMReadExtension, Parameters.RasterReading);
  // Slopes, curvatures and chi need distances in metres.
  const std::string dem_file = Parameters.dem_name() + "." + Parameters.DEMReadExtension;
  if (qel_map_info_in_degrees(header.get_GeoReferencingStrings()))
  {
    const double width = static_cast<double>(header.get_NCols()) * header.get_DataResolution();
    const double height = static_cast<double>(header.get_NRows()) * header.get_DataResolution();
    qel_fatal("\nFATAL ERROR: the DEM " + dem_file +
              " is in geographic coordinates (its map info gives degrees); the programs need a DEM projected in "
              "metres, such as UTM: reproject it first, e.g. " +
              qel_reprojection_to_utm(header.get_XMinimum() + width / 2, header.get_YMinimum() + height / 2));
  }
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
  warn_if_too_narrow_for_neighbourhoods(header, dem_file);
  int zone = 0;
  bool is_north = false;
  const bool no_zone = !qel_read_UTM_zone(header.get_GeoReferencingStrings(), zone, is_north);
  if (!no_zone)
  {
    warn_if_outside_zone_domain(header, dem_file, zone, is_north);
    warn_if_datum_is_not_wgs84(header, dem_file, zone, is_north);
  }
  if (no_zone && Variations.LatitudeNeeds)
    require_utm_zone_for(Variations.LatitudeNeeds(Parameters), header, dem_file);
  if (no_zone)
  {
    std::vector<std::string> on;
    for (const QelBoolKey* key : {&qel_keys::convert_csv_to_geojson, &qel_keys::print_channels_to_line_vector})
      if (switch_on(*key))
        on.push_back(key->name());
    const std::string geojson_switches =
        on.empty() ? "" : on.size() == 1 ? on[0] + " asks" : on[0] + " and " + on[1] + " ask";
    QelReportStream warning(QelReportChannel::Warning);
    for (const std::string& key : on)
      warning.naming(key);
    warning << "Warning: the georeferencing of " << Parameters.dem_name() << "." << Parameters.DEMReadExtension
            << " gives no UTM zone from 1 to 60 (another projection, or missing or unusable map info), so latitude "
               "and longitude cannot be computed: every latitude and longitude column of the CSV tables this run "
               "writes will hold "
            << header.get_NoDataValue()
            << (geojson_switches.empty()
                    ? std::string()
                    : ", and the GeoJSON files that " + geojson_switches + " for will not be written")
            << ". Give the DEM UTM map info (e.g. gdalwarp -of ENVI -t_srs <a UTM zone>) to have them." << std::endl;
  }
  return header;
}

QelRaster QelProgramStartup::load_dem() const
{
  const bool remove_seas = switch_on(qel_keys::remove_seas);
  if (remove_seas)
    qel_notice_stream() << "I am removing high and low values to get rid of things that should be nodata." << std::endl;
  QelRaster dem(Parameters.dem_name(), Parameters.DEMReadExtension, Parameters.RasterReading);
  DataCellCounts counts;
  if (remove_seas)
  {
    const float minimum = Parameters.get(qel_keys::minimum_elevation);
    const float maximum = Parameters.get(qel_keys::maximum_elevation);
    counts = count_and_mask_seas(dem, true, minimum, maximum);
    warn_if_seas_removed_most(counts.Before, counts.After, minimum, maximum);
  }
  else
    counts = count_and_mask_seas(dem, false, 0, 0);
  require_data_cells(dem, counts.After, counts.Before);

  // Written atomically, so that when the output prefix names the input DEM a
  // failed write leaves the input as it was.
  if (remove_seas && switch_on(qel_keys::print_raster_without_seas))
  {
    if (Table.declares(qel_keys::overwrite_raster_without_seas) && !Parameters.get(qel_keys::overwrite_raster_without_seas))
    {
      qel_notice_stream() << "I'm writing a remove seas raster with the suffix RSEAS" << std::endl;
      dem.write_raster(Parameters.output_prefix() + "_RSEAS", Parameters.DEMReadExtension);
    }
    else
    {
      qel_notice_stream() << "I'm replacing your raster with a raster without seas." << std::endl;
      dem.write_raster(Parameters.output_prefix(), Parameters.DEMReadExtension);
    }
  }
  qel_notice_stream() << "Got the dem: " << Parameters.dem_name() << std::endl;
  return dem;
}

void QelProgramStartup::require_data_cells(const QelRaster& dem, long long data_cells,
                                           long long unmasked_data_cells) const
{
  if (data_cells > 0)
    return;
  const std::string start = "\nFATAL ERROR: the DEM " + Parameters.dem_name() + "." + Parameters.DEMReadExtension +
                            " has no data cells after conditioning, so there would be no sources and nothing to "
                            "analyse: ";
  if (unmasked_data_cells == 0)
    qel_fatal(start + "every cell is nodata to the reader: " +
              describe_nodata_cells(Parameters.dem_name(), Parameters.DEMReadExtension, dem.get_NoDataValue(),
                                    Parameters.RasterReading) +
              "; check the DEM and the \"data ignore value\" of its header.");
  qel_fatal(start + "remove_seas made all " + std::to_string(unmasked_data_cells) +
            " of its data cells nodata, each lying at or below minimum_elevation (" +
            qel_format_general(Parameters.get(qel_keys::minimum_elevation), 9) + ") or at or above maximum_elevation (" +
            qel_format_general(Parameters.get(qel_keys::maximum_elevation), 9) +
            "); lower minimum_elevation, raise maximum_elevation or set remove_seas to false.");
}

void QelProgramStartup::stop_if_only_checking_parameters()
{
  if (!switch_on(qel_keys::only_check_parameters))
    return;
  qel_notice_stream() << "You set the only_check_parameters flag to true; I have only printed" << std::endl
                      << "the parameters to file and am now exiting." << std::endl;
  end_run_normally();
}

void QelProgramStartup::write_fill_and_hillshade(const QelRaster& dem, const QelRaster& filled) const
{
  if (switch_on(qel_keys::print_fill_raster))
  {
    if (!Variations.FillWriteMessage.empty())
      qel_notice_stream() << Variations.FillWriteMessage << std::endl;
    filled.write_raster(Parameters.output_prefix() + "_Fill", Parameters.DEMReadExtension);
  }
  if (switch_on(qel_keys::write_hillshade))
  {
    if (!Variations.HillshadeWriteMessage.empty())
      qel_notice_stream() << Variations.HillshadeWriteMessage << std::endl;
    // Sun 45 degrees above the horizon in the north-west, no exaggeration.
    dem.hillshade(45.0f, 315.0f, 1.0f)
        .write_raster(Parameters.output_prefix() + "_hs", Parameters.DEMReadExtension);
  }
}
