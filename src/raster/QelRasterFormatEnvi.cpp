// ENVI headers: the entries of a header, its map info and the header that a
// reading takes from them.
#include "raster/QelRasterFormat.hpp"
#include "raster/QelRasterFormatInternal.hpp"

#include <iterator>
#include <set>
#include <sstream>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

using qel_raster_format::bad_number;
using qel_raster_format::check_cell_count;
using qel_raster_format::check_grid_placement;
using qel_raster_format::is_blank;
using qel_raster_format::lower_case;
using qel_raster_format::map_info_setting;
using qel_raster_format::open_text_file;
using qel_raster_format::trim;

// ===========================================================================
// ENVI headers
// ===========================================================================

namespace
{
// Collapses runs of blanks to one blank, so "data  ignore value" is one key.
std::string normalised_key(const std::string& text)
{
  std::string key;
  bool pending_blank = false;
  for (char c : trim(text))
  {
    if (is_blank(c))
    {
      pending_blank = true;
      continue;
    }
    if (pending_blank)
      key += ' ';
    pending_blank = false;
    key += c;
  }
  return key;
}

// The text between the first "{" and the first "}" after it (from the start
// when there is no "{", to the end when there is no "}").
std::string brace_contents(const std::string& value)
{
  std::size_t open = value.find('{');
  const std::size_t begin = open == std::string::npos ? 0 : open + 1;
  const std::size_t close = value.find('}', begin);
  const std::size_t end = close == std::string::npos ? value.size() : close;
  return value.substr(begin, end - begin);
}

// One "key = value" entry of an ENVI header and the line it starts on.
struct EnviEntry
{
  std::string Value;
  long long Line = 0;
};
using EnviEntries = std::map<std::string, EnviEntry>;

// Whether two words of a header give the same value: numbers of the same
// value ("10" and "10.0"), other words alike but for case and the blanks
// around them and around the "=" of a "name=value" word.
bool same_header_word(const std::string& a, const std::string& b)
{
  const std::string first = trim(a), second = trim(b);
  double x = 0, y = 0;
  if (qel_parse_double(first, x) && qel_parse_double(second, y))
    return x == y;
  const std::size_t equals_a = first.find('='), equals_b = second.find('=');
  if (equals_a != std::string::npos && equals_b != std::string::npos)
    return lower_case(trim(first.substr(0, equals_a))) == lower_case(trim(second.substr(0, equals_b))) &&
           same_header_word(first.substr(equals_a + 1), second.substr(equals_b + 1));
  return lower_case(first) == lower_case(second);
}

// Whether two values of a header key are the same: their braces' contents
// compared word by word (the words between commas), so that a value written
// twice with other spacing is one value.
bool same_header_value(const std::string& a, const std::string& b)
{
  if (a == b)
    return true;
  const std::vector<std::string> first = qel_split_map_info(brace_contents(a));
  const std::vector<std::string> second = qel_split_map_info(brace_contents(b));
  if (first.size() != second.size())
    return false;
  for (std::size_t i = 0; i < first.size(); ++i)
    if (!same_header_word(first[i], second[i]))
      return false;
  return true;
}

// Adds one entry. ENVI readers take keys without case; a key given twice
// with two different values leaves no telling which one the writer meant
// (GDAL takes the last, this reader took the first), so it is refused.
void add_envi_entry(EnviEntries& entries, const std::string& key, const std::string& value, long long line,
                    const std::string& file_name)
{
  const auto added = entries.emplace(key, EnviEntry{value, line});
  const EnviEntry& first = added.first->second;
  if (!added.second && !same_header_value(first.Value, value))
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + file_name + "\" gives \"" + qel_excerpt(key) + "\" twice, as \"" +
              qel_excerpt(first.Value) + "\" (line " + std::to_string(first.Line) + ") and as \"" +
              qel_excerpt(value) + "\" (line " + std::to_string(line) + "); remove the line that is wrong");
}

// The entries of an ENVI header, keys in lower case. A value that opens a
// brace runs on over the following lines until it closes, so words inside a
// description never count as keys. Lines are counted from the "ENVI" line.
EnviEntries envi_entries(std::istream& in, const std::string& file_name)
{
  EnviEntries entries;
  std::string line, open_key, open_value;
  long long line_number = 1, open_line = 0;
  bool in_braces = false;
  while (std::getline(in, line))
  {
    ++line_number;
    if (in_braces)
    {
      open_value += "\n" + line;
      if (line.find('}') != std::string::npos)
      {
        in_braces = false;
        add_envi_entry(entries, open_key, open_value, open_line, file_name);
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    const std::string key = lower_case(normalised_key(line.substr(0, equals)));
    const std::string value = trim(line.substr(equals + 1));
    if (!value.empty() && value.front() == '{' && value.find('}') == std::string::npos)
    {
      in_braces = true;
      open_key = key;
      open_value = value;
      open_line = line_number;
      continue;
    }
    add_envi_entry(entries, key, value, line_number, file_name);
  }
  if (in_braces)
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + file_name + "\" opens a \"{\" for \"" + qel_excerpt(open_key) +
              "\" on line " + std::to_string(open_line) + " that is never closed");
  return entries;
}

// The header's text with CR LF and lone CR line ends (as old Mac editors
// write them) made LF.
std::string with_line_feeds(std::istream& in)
{
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
  {
    if (text[i] != '\r')
      out += text[i];
    else if (i + 1 >= text.size() || text[i + 1] != '\n')
      out += '\n';
  }
  return out;
}

// The first words of the headers of ESRI's .bil, .bip, .bsq and .flt rasters.
bool is_esri_header_key(const std::string& word)
{
  static const std::set<std::string> keys = {"byteorder", "layout",        "nrows",        "ncols",  "nbands",
                                             "nbits",     "bandrowbytes",  "totalrowbytes", "bandgapbytes",
                                             "ulxmap",    "ulymap",        "xdim",         "ydim",   "skipbytes",
                                             "pixeltype", "nodata",        "nodata_value", "xllcorner",
                                             "yllcorner", "cellsize"};
  return keys.count(lower_case(word)) != 0;
}

[[noreturn]] void not_an_envi_header(const std::string& first_word)
{
  std::string message = "\nFATAL ERROR: this is not an ENVI header file!, first line is: " + qel_excerpt(first_word);
  if (is_esri_header_key(first_word))
    message += "\nThis is an ESRI header (the .hdr of an ESRI .bil or .flt raster), not an ENVI one.";
  message += "\nThe programs read ENVI .bil rasters with an ENVI .hdr header; convert the raster with "
             "gdal_translate -of ENVI <raster> <name>.bil and give the name without its extension.";
  qel_fatal(message);
}

int envi_integer(const EnviEntries& entries, const std::string& key, const std::string& file_name, bool& found)
{
  const auto entry = entries.find(key);
  found = entry != entries.end();
  if (!found)
    return 0;
  int value = 0;
  if (!qel_parse_int(entry->second.Value, value))
    bad_number(entry->second.Value, key, file_name, entry->second.Line);
  return value;
}

double map_info_number(const std::vector<std::string>& elements, std::size_t index, const std::string& file_name,
                       long long line)
{
  double value = 0;
  if (!qel_parse_double(elements[index], value))
    bad_number(elements[index], "map info element " + std::to_string(index), file_name, line);
  return value;
}

// A map info that gives a setting ("units=", "rotation=") twice leaves no
// telling which one the writer meant when the two differ: refused.
void check_settings_given_once(const std::vector<std::string>& elements, const std::string& file_name,
                               long long line)
{
  std::map<std::string, std::string> settings;
  for (const std::string& element : elements)
  {
    const std::size_t equals = element.find('=');
    if (equals == std::string::npos)
      continue;
    const std::string name = lower_case(trim(element.substr(0, equals)));
    const std::string value = trim(element.substr(equals + 1));
    const auto added = settings.emplace(name, value);
    if (!added.second && !same_header_word(added.first->second, value))
      qel_fatal("\nFATAL ERROR: the map info of \"" + file_name + "\" gives " + qel_excerpt(name) + " twice, as " +
                qel_excerpt(added.first->second) + " and as " + qel_excerpt(value) + " (line " + std::to_string(line) +
                "); remove the one that is wrong");
  }
}

// Coordinates come from an unrotated grid, so a grid rotated against north
// would place every table and GeoJSON point wrongly.
void check_no_rotation(const std::vector<std::string>& elements, const std::string& file_name, long long line)
{
  std::string text;
  if (!map_info_setting(elements, "rotation", text))
    return;
  double rotation = 0;
  if (!qel_parse_double(text, rotation))
    bad_number(text, "map info rotation", file_name, line);
  if (rotation != 0)
    qel_fatal("\nFATAL ERROR: the map info of \"" + file_name + "\" gives rotation=" + qel_excerpt(text) +
              " (line " + std::to_string(line) +
              "): the grid is rotated against north, and the analyses need rows that run east-west; "
              "resample the raster to a north-up grid first");
}

// Corner and cell size from the map info. Elements 1 and 2 name the pixel
// (counted from 1, 1 at the upper-left corner of the upper-left cell) that
// elements 3 and 4 locate.
void read_map_info(const std::string& text, const std::string& file_name, long long line, QelRasterHeader& header)
{
  const std::vector<std::string> elements = qel_split_map_info(text);
  if (elements.size() < 6)
    qel_fatal("\nFATAL ERROR: the map info of \"" + file_name + "\" has " + std::to_string(elements.size()) +
              " elements; it needs at least 6 (projection, reference pixel, easting, northing, cell size)");
  const double pixel_x = map_info_number(elements, 1, file_name, line);
  const double pixel_y = map_info_number(elements, 2, file_name, line);
  const double easting = map_info_number(elements, 3, file_name, line);
  const double northing = map_info_number(elements, 4, file_name, line);
  const double cellsize = map_info_number(elements, 5, file_name, line);
  if (!(cellsize > 0) || !std::isfinite(cellsize))
    qel_fatal("\nFATAL ERROR: the map info of \"" + file_name + "\" does not give a positive cell size");
  if (!std::isfinite(easting) || !std::isfinite(northing) || !std::isfinite(pixel_x) || !std::isfinite(pixel_y))
    qel_fatal("\nFATAL ERROR: the map info of \"" + file_name + "\" does not give a finite corner");

  header.DataResolution = static_cast<float>(cellsize);
  float west = static_cast<float>(easting);
  float north = static_cast<float>(northing);
  if (pixel_x != 1.0 || pixel_y != 1.0)
  {
    west = static_cast<float>(easting - (pixel_x - 1.0) * cellsize);
    north = static_cast<float>(northing + (pixel_y - 1.0) * cellsize);
  }
  header.XMinimum = west;
  header.YMinimum = north - header.DataResolution * static_cast<float>(header.NRows);
  // Every slope, flow length and curvature takes one cell size for both
  // directions, so cells that are not square would give wrong numbers.
  double y_cellsize = cellsize;
  if (elements.size() > 6 && qel_parse_double(elements[6], y_cellsize) &&
      !(std::fabs(y_cellsize - cellsize) <= 1e-6 * cellsize))
  {
    qel_warning_stream() << "Warning! Loading ENVI DEM, but X and Y data spacing are different!" << std::endl;
    const std::string x_text = qel_format_general(cellsize, 9), y_text = qel_format_general(y_cellsize, 9);
    const std::string cells = "\nFATAL ERROR: the map info of \"" + file_name + "\" gives cells of " + x_text +
                              " in x and " + y_text + " in y (line " + std::to_string(line) + "); ";
    // Cells of a grid in degrees are seldom square; such a grid is reprojected
    // rather than resampled.
    if (qel_map_info_in_degrees({{QelMapInfoKey, text}}))
      qel_fatal(cells + "they are in degrees (geographic coordinates), and the analyses need a DEM projected in "
                        "metres: reproject it first, e.g. " +
                qel_reprojection_to_utm(west + header.NCols * cellsize / 2, north - header.NRows * y_cellsize / 2));
    qel_fatal(cells + "the analyses need square cells: resample the raster first, e.g. gdalwarp -of ENVI -tr " +
              x_text + " " + x_text + " <raster> <name>.bil");
  }
  check_grid_placement(header, cellsize, file_name);
  check_settings_given_once(elements, file_name, line);
  check_no_rotation(elements, file_name, line);
}
}  // namespace

QelRasterHeader qel_read_envi_header_file(const std::string& header_file_name, const QelRasterReading& reading,
                                          bool integer_reader)
{
  std::ifstream file;
  open_text_file(file, header_file_name, QelHeaderFileMissing, true);
  std::istringstream in(with_line_feeds(file));
  std::string first_word;
  in >> first_word;
  if (first_word != "ENVI")
    not_an_envi_header(first_word);
  std::string rest_of_first_line;
  std::getline(in, rest_of_first_line);
  const EnviEntries entries = envi_entries(in, header_file_name);

  QelRasterHeader header;
  bool found = false;
  header.NRows = envi_integer(entries, "lines", header_file_name, found);
  if (!found || header.NRows <= 0)
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name +
              "\" does not give a positive number of rows (lines)");
  header.NCols = envi_integer(entries, "samples", header_file_name, found);
  if (!found || header.NCols <= 0)
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name +
              "\" does not give a positive number of columns (samples)");
  check_cell_count(header, header_file_name);

  header.DataType = envi_integer(entries, "data type", header_file_name, header.HasDataTypeLine);
  if (!header.HasDataTypeLine)
    header.DataType = 4;
  qel_require_readable_envi_data_type(header.DataType, header_file_name, integer_reader);
  const auto nodata = entries.find("data ignore value");
  header.HasNoDataLine = nodata != entries.end();
  double nodata_value = 0;
  if (header.HasNoDataLine && !qel_parse_double(nodata->second.Value, nodata_value))
    bad_number(nodata->second.Value, "data ignore value", header_file_name, nodata->second.Line);

  const int byte_order = envi_integer(entries, "byte order", header_file_name, found);
  if (found && byte_order != 0 && byte_order != 1)
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name + "\" gives byte order " +
              std::to_string(byte_order) + "; options are 0 (little-endian) and 1 (big-endian)");
  header.BigEndian = found && byte_order == 1;

  const auto offset = entries.find("header offset");
  if (offset != entries.end())
  {
    double value = 0;
    if (!qel_parse_double(offset->second.Value, value) || value < 0 || value != std::floor(value))
      bad_number(offset->second.Value, "header offset", header_file_name, offset->second.Line);
    // An offset beyond any file saturates; the size check then refuses it.
    header.HeaderOffset = value < 9.2e18 ? static_cast<std::int64_t>(value) : INT64_MAX;
  }

  // Compressed cells would be read as raw ones.
  const auto compression = entries.find("file compression");
  if (compression != entries.end())
  {
    int value = 0;
    if (!qel_parse_int(compression->second.Value, value))
      bad_number(compression->second.Value, "file compression", header_file_name, compression->second.Line);
    if (value != 0)
      qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name + "\" gives file compression = " +
                std::to_string(value) + " (line " + std::to_string(compression->second.Line) +
                "): its data file is compressed and cannot be read; decompress the data first (gzip -d) and "
                "remove the \"file compression\" line or set it to 0");
  }

  const int bands = envi_integer(entries, "bands", header_file_name, found);
  if (found && bands <= 0)
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name + "\" gives bands = " + std::to_string(bands) +
              "; a raster has at least one band");
  header.Bands = found ? bands : 1;
  const auto interleave = entries.find("interleave");
  const std::string interleave_word =
      interleave == entries.end() ? "bsq" : qel_excerpt(lower_case(interleave->second.Value));
  // With one band every interleave is the same layout; the first band of a
  // band-sequential file is one ordinary grid.
  if (header.Bands > 1 && interleave_word != "bsq")
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name + "\" describes " + std::to_string(bands) +
              " bands interleaved as " + interleave_word +
              "; only single-band or band-sequential (bsq) files can be read");
  if (header.Bands > 1 && reading.first_time("bands", header_file_name))
    qel_warning_stream() << "Warning: the ENVI header " << header_file_name << " describes " << header.Bands
                         << " bands; only the first band is read." << std::endl;

  const auto map_info = entries.find("map info");
  if (map_info != entries.end())
  {
    const std::string text = brace_contents(map_info->second.Value);
    header.GeoReferencingStrings[QelMapInfoKey] = text;
    read_map_info(text, header_file_name, map_info->second.Line, header);
  }
  else
  {
    header.DataResolution = 1;
    qel_warning_stream() << "Warning, the ENVI header " << header_file_name
                         << " has no map info; the grid is placed at 0, 0 with a cell size of 1" << std::endl;
  }
  const auto coordinate_system = entries.find("coordinate system string");
  if (coordinate_system != entries.end())
    header.GeoReferencingStrings[QelCoordinateSystemKey] = brace_contents(coordinate_system->second.Value);

  // Taken last, so that the line naming a label comes only for a header
  // that is read.
  if (header.HasNoDataLine)
    header.NoData = reading.header_rule(nodata_value, nodata->second.Value, header_file_name,
                                        qel_envi_label_type(header.DataType));
  return header;
}
