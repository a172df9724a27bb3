// QelRasterAggregator: the raster list file, the header check of the listed
// rasters and the loading of the rasters of requested types.
#include "raster/QelRasterAggregator.hpp"

#include <fstream>

#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"

namespace
{
void print_type_check_header() { qel_notice_stream() << "Let me check the raster types for you. " << std::endl; }
}  // namespace

void QelRasterAggregator::create(std::string read_path, std::string file_prefix, const QelRasterReading& reading)
{
  load_and_check(read_path, file_prefix, reading, true);
}

// Settings are stored first because the later steps read them back from the members: check_rasters
// builds its paths from ReadPath and opens headers with Reading. Path parts are joined by plain
// concatenation, so read_path has to end with its own separator: "data/" and "site" give
// "data/site.rasters".
void QelRasterAggregator::load_and_check(std::string read_path, std::string file_prefix,
                                         const QelRasterReading& reading, bool blank_line)
{
  ReadPath = read_path;
  FilePrefix = file_prefix;
  Reading = reading;
  MinSlopeForFill = 0.0001f;
  BoundaryConditions = {"n", "n", "n", "n"};

  qel_notice_stream() << "Loading the names of the rasters." << std::endl;
  load_raster_filenames(ReadPath + FilePrefix + ".rasters");
  qel_notice_stream() << "Hold on while I check the rasters. I don't want to eat dirty rasters!" << std::endl;
  check_rasters();
  qel_notice_stream() << "The rasters seem okay. Mmmm, rasters." << std::endl;
  if (blank_line)
    qel_notice_stream() << std::endl;
}

void QelRasterAggregator::load_raster_filenames(std::string file_name)
{
  // Binary mode hands the record reader the bytes as stored, with no line-ending translation by
  // the stream.
  std::ifstream list(file_name, std::ios::binary);
  if (!list)
    qel_fatal("\nFATAL ERROR: Trying to load csv filenames file, but the file" + file_name + "doesn't exist");
  QelCsvRecordReader reader(list);
  std::vector<std::string> fields;
  while (reader.next_fields(fields))
  {
    // Both the type and the name are needed, since the type is the lookup key and the name becomes
    // part of a path. Fields after the second are ignored, and a bad record costs only itself
    // because reading goes on.
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty())
    {
      qel_warning_stream() << "WARNING: line " << reader.line_number() << " of " << file_name
                           << " does not hold a raster type and a file name; it is skipped." << std::endl;
      continue;
    }
    // A type listed twice keeps the name from its later record, as the assignment replaces the
    // earlier one.
    RasterNames[fields[0]] = fields[1];
  }
}

// Compares headers only and reports problems as warnings, so a mismatch does not stop the caller.
void QelRasterAggregator::check_rasters()
{
  if (RasterNames.empty())
  {
    qel_warning_stream() << "Sorry, I didn't find any rasters." << std::endl;
    return;
  }
  // With a single entry there is nothing to compare, so its header is not opened here.
  if (RasterNames.size() == 1)
  {
    qel_warning_stream() << "You've only got one raster. Are you sure your raster file is correct?" << std::endl;
    return;
  }
  // The reference is whichever entry comes first in the iteration order of RasterNames, which need
  // not be the first record of the list file.
  const std::string& first_name = RasterNames.begin()->second;
  qel_notice_stream() << "The first raster is: " << first_name << std::endl;
  qel_notice_stream() << "All other rasters need to match the size of this raster" << std::endl;
  const QelRasterInfo first_header(ReadPath + first_name, "bil", Reading);
  for (const auto& entry : RasterNames)
  {
    const QelRasterInfo header(ReadPath + entry.second, "bil", Reading);
    if (header != first_header)
    {
      qel_warning_stream() << "A raster " << entry.second << " is not same shape and size as the DEM!" << std::endl
                           << "THIS WILL NOT WORK!!!" << std::endl;
    }
  }
}

// Looks the types up among the loaded names without opening a raster. The loop does not stop at
// the first miss, so one call reports every missing type. An empty list returns true.
bool QelRasterAggregator::check_raster_types(std::vector<std::string> types)
{
  print_type_check_header();
  bool all_found = true;
  for (const std::string& type : types)
  {
    qel_notice_stream() << "I'm checking the type " << type << "; ";
    if (RasterNames.count(type) > 0)
      qel_notice_stream() << "Good news, I found this raster type!" << std::endl;
    else
    {
      qel_warning_stream() << "I am sad because I didn't find that type." << std::endl;
      all_found = false;
    }
  }
  return all_found;
}

void QelRasterAggregator::print_raster_names_and_types_to_screen() const
{
  for (const auto& entry : RasterNames)
    qel_notice_stream() << "Raster type is: " << entry.first << " and name is: " << entry.second << std::endl;
  qel_notice_stream() << std::endl;
}

QelRaster QelRasterAggregator::create_flux_raster(std::vector<std::string> types)
{
  print_type_check_header();
  // This check must come before the loading loop, where RasterNames[type] would insert an empty
  // name for an unknown type.
  if (!check_raster_types(types))
  {
    qel_warning_stream() << "You can't perform this operation since I don't have the rasters." << std::endl;
    return QelRaster();
  }
  qel_notice_stream() << "The rasters exist, I will continue." << std::endl;
  std::vector<QelRaster> rasters;
  rasters.reserve(types.size());
  for (const std::string& type : types)
  {
    rasters.emplace_back(ReadPath + RasterNames[type], "bil", Reading);
    // The first loaded raster sets the size for the rest; on the first pass it is compared with
    // itself.
    const QelRaster& first = rasters.front();
    QelRaster::check_same_size("create_flux_raster (raster of type " + type + ")", first.get_NRows(),
                               first.get_NCols(), rasters.back().get_NRows(), rasters.back().get_NCols());
  }
  // An empty type list passes the type check and loads nothing, so this return keeps front() from
  // being called on an empty vector.
  if (rasters.empty())
    return QelRaster();

  // The flux model is not built yet: visit the cells it will work on.
  const QelRaster& first = rasters.front();
  // One row's text is built once and sent once per row: 3 columns and 2 rows give 2 notices of 3
  // lines each.
  std::string row_visits;
  for (int col = 0; col < first.get_NCols(); ++col)
    row_visits += "WORKING HERE LINE 334\n";
  for (int row = 0; row < first.get_NRows(); ++row)
    qel_notice(row_visits);
  // The returned raster has the first raster's dimensions and grid header, with every cell set to
  // its NoData value.
  TNT::Array2D<float> flux(first.get_NRows(), first.get_NCols(), static_cast<float>(first.get_NoDataValue()));
  return QelRaster(first.grid_header(), flux);
}
