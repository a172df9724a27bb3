#include "points/QelSpatialCSVReader.hpp"

#include "flow/QelFlowInfo.hpp"
#include "raster/QelIndexRaster.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterFormat.hpp"
#include "raster/QelRasterInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace
{
// Row of the ellipsoid table that every conversion of the library uses: WGS 84.
const int kWGS84 = 22;
// Significant digits of the coordinates and numbers of point tables.
const int kPointDigits = 9;

bool is_latitude_name(const std::string& name)
{
  return name == "latitude" || name == "Latitude" || name == "lat" || name == "Lat";
}

bool is_longitude_name(const std::string& name)
{
  return name == "longitude" || name == "Longitude" || name == "long" || name == "Lon";
}

// A longitude brought once into -180 ... 180 for writing; the nodata value of
// a point without a position, beyond any longitude, stays as it is.
double wrapped_longitude(double longitude)
{
  if (std::fabs(longitude) > 360.0)
    return longitude;
  if (longitude > 180.0)
    return longitude - 360.0;
  if (longitude < -180.0)
    return longitude + 360.0;
  return longitude;
}

std::string point_number(double value) { return qel_format_general(value, kPointDigits); }

// A numbered point of the "PointNo,x,y" tables (numbers from 1).
struct NumberedPoint
{
    std::size_t number;
    double x, y;
};

QelTableSchema<NumberedPoint> numbered_point_columns()
{
  typedef const NumberedPoint& P;
  return {{"PointNo", [](std::ostream& out, P p) { out << p.number; }},
          {"x", [](std::ostream& out, P p) { out << point_number(p.x); }},
          {"y", [](std::ostream& out, P p) { out << point_number(p.y); }}};
}

// A coordinate field as a finite number; false for anything else.
bool coordinate_from_field(const std::string& field, double& value)
{
  return qel_parse_double(field, value) && std::isfinite(value);
}

// The latitude and longitude of a point that has none: the tables of a grid
// without a UTM zone hold it.
const double kNoPosition = -9999.0;

// The column of `header` named `lower` or else `upper` ("" when neither):
// the grid's own x and y, as the node tables of the programs write them.
std::string grid_coordinate_column(const std::vector<std::string>& header, const char* lower, const char* upper)
{
  for (const char* name : {lower, upper})
    if (std::find(header.begin(), header.end(), name) != header.end())
      return name;
  return "";
}

int index_of(const std::vector<std::string>& header, const std::string& name)
{
  return static_cast<int>(std::find(header.begin(), header.end(), name) - header.begin());
}

const std::string kAbsentColumnMessage = "Couldn't read in the data column. Check the column name!";
}  // namespace

// ===========================================================================
// Construction
// ===========================================================================

void QelSpatialCSVReader::create()
{
  copy_grid_header(QelGridHeader::all_numbers(-9999));
}

void QelSpatialCSVReader::create(std::string csv_fname)
{
  create();
  load_csv_data(csv_fname);
}

void QelSpatialCSVReader::create(QelRasterInfo& ThisRasterInfo, std::string csv_fname)
{
  create(ThisRasterInfo);
  load_csv_data(csv_fname);
}

void QelSpatialCSVReader::create(QelRaster& ThisRaster, std::string csv_fname)
{
  copy_grid_header(ThisRaster);
  ReadOnRastersGrid = true;
  load_csv_data(csv_fname);
}

void QelSpatialCSVReader::create(QelRasterInfo& ThisRasterInfo)
{
  copy_grid_header(ThisRasterInfo);
  ReadOnRastersGrid = true;
}

QelSpatialCSVReader QelSpatialCSVReader::rows_as_written(const QelGridHeader& grid, const std::string& csv_fname)
{
  QelSpatialCSVReader table;
  table.copy_grid_header(grid);
  table.KeepsPointsWithoutPosition = true;
  table.load_csv_data(csv_fname);
  return table;
}

void QelSpatialCSVReader::create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                                 std::map<std::string, std::string> temp_GRS, std::vector<double> temp_lat,
                                 std::vector<double> temp_long, std::vector<bool> temp_is_point_in_raster,
                                 std::map<std::string, std::vector<std::string>> temp_data_map)
{
  set_numbers(nrows, ncols, xmin, ymin, cellsize, static_cast<int>(ndv));
  GeoReferencingStrings = temp_GRS;
  latitude = temp_lat;
  longitude = temp_long;
  is_point_in_raster = temp_is_point_in_raster;
  data_map = temp_data_map;
}

// ===========================================================================
// Reading
// ===========================================================================

void QelSpatialCSVReader::load_csv_data(std::string filename)
{
  std::ifstream file(filename, std::ios::binary);
  if (!file.is_open())
    qel_fatal("\nFATAL ERROR: Trying to load csv data file, but the file" + filename +
              " doesn't exist;  QelSpatialCSVReader::load_csv_data");

  std::map<std::string, std::vector<std::string>> columns;
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<int> lines;
  int latitude_index = -9999;
  int longitude_index = -9999;

  QelCsvRecordReader reader(file);
  std::size_t skipped_lines = 0, without_position = 0;
  std::string first_skip;
  // Prints the warning for a data line that is skipped, keeping the first.
  auto skip_line = [&skipped_lines, &first_skip](const std::string& what) {
    qel_warning_stream().counting(1) << "Warning: " << what << "; the line is skipped." << std::endl;
    if (skipped_lines++ == 0)
      first_skip = what;
  };
  std::vector<std::string> header;
  reader.next_fields(header);  // an empty file gives an empty header line
  const long header_line = reader.line_number();
  // The column each field of a data line goes to (nullptr for the coordinates).
  // Two header fields of the same name share one column.
  std::vector<std::vector<std::string>*> column_of_field(header.size(), nullptr);
  for (std::size_t i = 0; i < header.size(); ++i)
  {
    if (is_latitude_name(header[i]))
    {
      latitude_index = static_cast<int>(i);
      qel_notice_stream() << "The latitude index is: " << i << std::endl;
    }
    else if (is_longitude_name(header[i]))
    {
      longitude_index = static_cast<int>(i);
      qel_notice_stream() << "The longitude index is: " << i << std::endl;
    }
  }
  for (std::size_t i = 0; i < header.size(); ++i)
    if (static_cast<int>(i) != latitude_index && static_cast<int>(i) != longitude_index)
      column_of_field[i] = &columns[header[i]];
  // No latitude places a point on a grid without a UTM zone; its own x and y do.
  const std::string x_column = grid_coordinate_column(header, "x", "X");
  const std::string y_column = grid_coordinate_column(header, "y", "Y");
  const bool by_x_and_y = ReadOnRastersGrid && !has_utm_zone() && !x_column.empty() && !y_column.empty();
  const int x_index = index_of(header, x_column), y_index = index_of(header, y_column);
  if (by_x_and_y)
    qel_notice_stream() << "The points of " << filename << " are placed by its columns " << x_column << " and "
                        << y_column << ": the map info of the grid gives no UTM zone to place a latitude and "
                        << "longitude in." << std::endl;

  std::vector<std::string> fields;
  auto keep_row = [&](bool with_latitude, double point_latitude, bool with_longitude, double point_longitude) {
    if (with_latitude)
      latitudes.push_back(point_latitude);
    if (with_longitude)
      longitudes.push_back(point_longitude);
    lines.push_back(static_cast<int>(reader.line_number()));
    for (std::size_t j = 0; j < fields.size(); ++j)
      if (column_of_field[j])
        column_of_field[j]->push_back(fields[j]);
  };
  while (reader.next_fields(fields))
  {
    // A trailing comma after the last field is common and harmless.
    while (fields.size() > header.size() && fields.back().empty())
      fields.pop_back();
    auto where = [&]() { return "line " + std::to_string(reader.line_number()) + " of " + filename; };
    if (fields.size() != header.size())
    {
      skip_line(where() + " has " + std::to_string(fields.size()) + " fields but the header has " +
                std::to_string(header.size()));
      continue;
    }
    if (by_x_and_y)
    {
      // Such a point has no latitude or longitude, whatever the file says.
      double x = 0.0, y = 0.0;
      if (!coordinate_from_field(fields[x_index], x) || !coordinate_from_field(fields[y_index], y))
        skip_line(where() + " has the " + x_column + " and " + y_column + " \"" + qel_excerpt(fields[x_index]) +
                  "\", \"" + qel_excerpt(fields[y_index]) + "\", which are not both numbers");
      else
        keep_row(true, kNoPosition, true, kNoPosition);
      continue;
    }
    double point_latitude = 0.0;
    double point_longitude = 0.0;
    // The tables of a DEM outside its UTM zone's domain, or without a zone,
    // give such points the nodata latitude and longitude; the run has warned
    // about them once.
    const bool no_position = latitude_index >= 0 && longitude_index >= 0 &&
                             coordinate_from_field(fields[latitude_index], point_latitude) &&
                             point_latitude == kNoPosition &&
                             coordinate_from_field(fields[longitude_index], point_longitude) &&
                             point_longitude == kNoPosition;
    if (no_position && !KeepsPointsWithoutPosition)
    {
      if (skipped_lines++ == 0)
        first_skip = where() + " has the nodata latitude and longitude (-9999)";
      ++without_position;
      continue;
    }
    if (!no_position && latitude_index >= 0 &&
        (!coordinate_from_field(fields[latitude_index], point_latitude) || std::fabs(point_latitude) > 90.0))
    {
      skip_line(where() + " has the latitude \"" + qel_excerpt(fields[latitude_index]) +
                "\", which is not a latitude");
      continue;
    }
    if (!no_position && longitude_index >= 0 && !coordinate_from_field(fields[longitude_index], point_longitude))
    {
      skip_line(where() + " has the longitude \"" + qel_excerpt(fields[longitude_index]) +
                "\", which is not a number");
      continue;
    }
    // Longitudes from -360 to 360 wrap onto the globe; anything beyond is no
    // longitude.
    if (!no_position && longitude_index >= 0 && std::fabs(point_longitude) > 360.0)
    {
      skip_line(where() + " has the longitude \"" + qel_excerpt(fields[longitude_index]) +
                "\", which is not a longitude");
      continue;
    }
    keep_row(latitude_index >= 0, point_latitude, longitude_index >= 0, point_longitude);
  }

  if (without_position > 0)
    qel_warning_stream().counting(static_cast<long long>(without_position))
        << "Warning: " << without_position << " data line" << (without_position == 1 ? " of " : "s of ") << filename
        << (without_position == 1 ? " has" : " have") << " the nodata latitude and longitude (-9999) and no position; "
        << (without_position == 1 ? "it is" : "they are") << " left out." << std::endl;
  if (skipped_lines > without_position)
    qel_warning_stream().counting(static_cast<long long>(skipped_lines))
        << "Warning: " << skipped_lines << " data line" << (skipped_lines == 1 ? " was" : "s were") << " skipped in "
        << filename << "; " << latitudes.size() << " points are used." << std::endl;

  latitude = latitudes;
  longitude = longitudes;
  PointLines = lines;
  data_map = columns;
  SourceFileName = filename;
  XColumn = by_x_and_y ? x_column : "";
  YColumn = by_x_and_y ? y_column : "";
  HasLatitudeColumn = latitude_index >= 0;
  HasLongitudeColumn = longitude_index >= 0;
  SkippedLines = skipped_lines;
  FirstSkippedLine = first_skip;
  HeaderColumns = header;
  HeaderLine = header_line;
}

void QelSpatialCSVReader::require_points(const std::string& what, bool every_line_a_point) const
{
  require_coordinate_columns(what);
  const std::string table = "\nFATAL ERROR: the " + what + " file \"" + SourceFileName + "\"";
  if (every_line_a_point && SkippedLines > 0)
    qel_fatal(table + " cannot be read: " + FirstSkippedLine);
  if (latitude.empty())
    qel_fatal(table + " holds no point with a usable " + (places_by_x_and_y() ? XColumn + " and " + YColumn
                                                                               : "latitude and longitude"));
}

void QelSpatialCSVReader::require_coordinate_columns(const std::string& what) const
{
  if (places_by_x_and_y())
    return;
  const std::string table = "\nFATAL ERROR: the " + what + " file \"" + SourceFileName + "\"";
  if (!HasLatitudeColumn)
    qel_fatal(table + " has no latitude column (one named latitude, Latitude, lat or Lat); " + header_text());
  if (!HasLongitudeColumn)
    qel_fatal(table + " has no longitude column (one named longitude, Longitude, long or Lon); " + header_text());
}

void QelSpatialCSVReader::require_column(const std::string& column_name, const std::string& what,
                                         const std::string& column_key) const
{
  if (data_map.count(column_name) != 0)
    return;
  qel_fatal("\nFATAL ERROR: the " + what + " file \"" + SourceFileName + "\" has no column \"" + column_name +
            "\"" + (column_key.empty() ? "" : " (" + column_key + ")") + "; " + header_text() +
            " (blanks and control characters are removed from column names)");
}

std::string QelSpatialCSVReader::header_text() const
{
  return qel_csv_header_text(SourceFileName, HeaderLine, HeaderColumns);
}

bool qel_point_table_has_x_and_y(const std::string& file_name)
{
  std::ifstream file(file_name, std::ios::binary);
  if (!file.is_open())
    return false;
  QelCsvRecordReader reader(file);
  std::vector<std::string> header;
  reader.next_fields(header);
  return !grid_coordinate_column(header, "x", "X").empty() && !grid_coordinate_column(header, "y", "Y").empty();
}

std::vector<int> qel_read_channel_heads(QelRasterInfo& header, const std::string& file_name,
                                        const QelFlowInfo& flow_info)
{
  const QelSpatialCSVReader heads(header, file_name);
  heads.require_points("channel heads", true);
  const std::vector<int> nodes = heads.get_nodeindices_from_lat_long(flow_info);
  if (nodes.empty())
    qel_fatal("\nFATAL ERROR: none of the " + std::to_string(heads.get_latitude().size()) +
              " channel heads of the file \"" + file_name + "\" lies on a data cell of the DEM");
  return nodes;
}

// ===========================================================================
// UTM zone
// ===========================================================================

void QelSpatialCSVReader::set_UTM_information(int UTM_zone, bool is_North)
{
  const std::string zone = itoa(UTM_zone);
  const std::string coordinate_system =
      "{PROJCS[\"WGS_1984_UTM_Zone_" + zone + (is_North ? "N" : "S") +
      "\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]],PROJECTION[\"Transverse_Mercator\"],"
      "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\"," +
      itoa(6 * UTM_zone - 183) +
      "],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\"," +
      (is_North ? "0" : "10000000") + "],UNIT[\"Meter\",1]]}";
  GeoReferencingStrings["coordinate system string"] = coordinate_system;
  qel_notice_stream() << "The coordinate system string is: " << coordinate_system << std::endl;

  const std::string map_info =
      "{UTM, 1, 1, -9999, -9999, -9999, -9999," + zone + (is_North ? ", North,WGS-84}" : ", South,WGS-84}");
  GeoReferencingStrings["ENVI_map_info"] = map_info;
  qel_notice_stream() << "the map info string is:" << map_info << std::endl;
}

// ===========================================================================
// Checks and column access
// ===========================================================================

bool QelSpatialCSVReader::check_if_latitude_and_longitude_exist() const
{
  return !latitude.empty() && latitude.size() == longitude.size();
}

bool QelSpatialCSVReader::check_if_all_data_columns_same_length() const
{
  bool same = true;
  for (const auto& column : data_map)
  {
    qel_notice_stream() << "The size of this data column is: " << column.second.size() << std::endl;
    if (column.second.size() != latitude.size())
      same = false;
  }
  return same;
}

bool QelSpatialCSVReader::is_column_in_csv(std::string column_name) const
{
  if (data_map.count(column_name))
    return true;
  qel_notice_stream() << "I'm afraid the column " << column_name << " is not in this dataset" << std::endl;
  return false;
}

std::vector<std::string> QelSpatialCSVReader::get_data_column(std::string column_name) const
{
  const auto column = data_map.find(column_name);
  if (column == data_map.end())
  {
    qel_warning_stream() << "I'm afraid the column " << column_name << " is not in this dataset" << std::endl;
    return std::vector<std::string>();
  }
  return column->second;
}

void QelSpatialCSVReader::print_data_map_keys_to_screen() const
{
  qel_notice_stream() << "These are the keys: " << std::endl;
  for (const auto& column : data_map)
    qel_notice_stream() << "Key is: " << column.first << std::endl;
}

void QelSpatialCSVReader::add_data_column(std::string column_name, std::vector<std::string> column_data)
{
  if (column_data.size() != latitude.size())
  {
    qel_warning_stream() << "The data column is not the same size as the other columns. The addition of this column "
                            "has failed"
                         << std::endl;
    return;
  }
  data_map[column_name] = column_data;
}

void QelSpatialCSVReader::bad_column_value(const std::string& text, const std::string& column_name, std::size_t row,
                                           const std::string& expected) const
{
  const std::string source = SourceFileName.empty() ? "the point table" : "\"" + SourceFileName + "\"";
  qel_fatal("\nFATAL ERROR: the value \"" + text + "\" in data row " + std::to_string(row + 1) + " of the column \"" +
            column_name + "\" of " + source + " is not " + expected + ".");
}

double QelSpatialCSVReader::column_number(const std::string& text, const std::string& column_name, std::size_t row,
                                          double empty_value) const
{
  if (text.empty())
    return empty_value;
  double value = 0.0;
  if (!qel_parse_double(text, value))
    bad_column_value(text, column_name, row, "a number");
  return value;
}

template <typename Value, typename Convert>
std::vector<Value> QelSpatialCSVReader::converted_column(const std::string& column_name, bool warn_if_absent,
                                                         Convert convert) const
{
  const std::vector<std::string> texts = get_data_column(column_name);
  if (warn_if_absent && texts.empty())
    qel_warning_stream() << kAbsentColumnMessage << std::endl;
  std::vector<Value> values;
  values.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    values.push_back(convert(texts[i], i));
  return values;
}

std::vector<float> QelSpatialCSVReader::data_column_to_float(std::string column_name) const
{
  const double nodata = static_cast<double>(NoDataValue);
  return converted_column<float>(column_name, false, [&](const std::string& text, std::size_t i) {
    const double value = (text == "NaN") ? nodata : column_number(text, column_name, i, nodata);
    return static_cast<float>(value);
  });
}

std::vector<double> QelSpatialCSVReader::data_column_to_double(std::string column_name) const
{
  return converted_column<double>(column_name, true, [&](const std::string& text, std::size_t i) {
    return column_number(text, column_name, i, static_cast<double>(NoDataValue));
  });
}

std::vector<int> QelSpatialCSVReader::data_column_to_int(std::string column_name) const
{
  return converted_column<int>(column_name, true, [&](const std::string& text, std::size_t i) {
    const double value = std::trunc(column_number(text, column_name, i, static_cast<double>(NoDataValue)));
    if (!(value >= -2147483648.0 && value <= 2147483647.0))
      bad_column_value(text, column_name, i, "a number within the range of a 32-bit integer");
    return static_cast<int>(value);
  });
}

// ===========================================================================
// Coordinates
// ===========================================================================

namespace
{
// UTM eastings and northings, forced into `zone`, of paired latitudes and
// longitudes; the shorter list sets the count.
template <typename Latitudes, typename Longitudes>
void latlong_to_utm(const Latitudes& latitudes, const Longitudes& longitudes, int zone, std::vector<float>& UTME,
                    std::vector<float>& UTMN)
{
  const QelCoordinateConverterLLandUTM converter;
  const std::size_t n_points = std::min(latitudes.size(), longitudes.size());
  std::vector<float> eastings(n_points);
  std::vector<float> northings(n_points);
  for (std::size_t i = 0; i < n_points; ++i)
  {
    double northing = 0.0, easting = 0.0;
    converter.LLtoUTM_ForceZone(kWGS84, latitudes[i], longitudes[i], northing, easting, zone);
    eastings[i] = static_cast<float>(easting);
    northings[i] = static_cast<float>(northing);
  }
  UTME = eastings;
  UTMN = northings;
}
}  // namespace

void QelSpatialCSVReader::require_utm_zone() const
{
  if (!has_utm_zone())
    qel_fatal("\nFATAL ERROR: the points of " + (SourceFileName.empty() ? std::string("a point table")
                                                                         : "\"" + SourceFileName + "\"") +
              " are given by latitude and longitude, but the map info of the grid they are placed on gives no UTM "
              "zone to place them in");
}

void QelSpatialCSVReader::get_x_and_y_from_latlong(std::vector<float>& UTME, std::vector<float>& UTMN) const
{
  if (places_by_x_and_y())
  {
    UTME = grid_coordinates(XColumn);
    UTMN = grid_coordinates(YColumn);
    return;
  }
  require_utm_zone();
  int zone = 0;
  bool is_north = false;
  get_UTM_information(zone, is_north);
  latlong_to_utm(latitude, longitude, zone, UTME, UTMN);
}

std::vector<float> QelSpatialCSVReader::grid_coordinates(const std::string& column_name) const
{
  // Every text is a finite number: the reader kept no other row.
  const std::vector<std::string>& texts = data_map.at(column_name);
  std::vector<float> values(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    values[i] = static_cast<float>(column_number(texts[i], column_name, i, NoDataValue));
  return values;
}

void QelSpatialCSVReader::get_x_and_y_from_latlong_specify_columns(std::string lat_column_name,
                                                                   std::string long_column_name,
                                                                   std::vector<float>& UTME,
                                                                   std::vector<float>& UTMN) const
{
  require_utm_zone();
  int zone = 0;
  bool is_north = false;
  get_UTM_information(zone, is_north);
  latlong_to_utm(data_column_to_double(lat_column_name), data_column_to_double(long_column_name), zone, UTME, UTMN);
}

void QelSpatialCSVReader::get_latlong_from_x_and_y(std::string X_column_name, std::string Y_column_name)
{
  int zone = 0;
  bool is_north = false;
  get_UTM_information(zone, is_north);
  qel_notice_stream() << "Getting lat and long from UTM Easting and Northing. " << std::endl
                      << "Zone: " << zone << " and is north? " << (is_north ? "youbetcha!" : " no, it is south.")
                      << std::endl;
  const std::vector<float> x = data_column_to_float(X_column_name);
  const std::vector<float> y = data_column_to_float(Y_column_name);
  if (x.size() != y.size())
  {
    qel_warning_stream() << "Your X and Y columns don't have the same lengths, something has gone wrong." << std::endl
                         << "I am not updating the latitude and longitude" << std::endl;
    return;
  }
  // Without a zone, or outside its domain, a position has the nodata
  // latitude and longitude.
  const QelGridUTMZone grid_zone(GeoReferencingStrings, NoDataValue);
  const QelCoordinateConverterLLandUTM converter;
  std::vector<double> latitudes(x.size());
  std::vector<double> longitudes(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    grid_zone.lat_long(x[i], y[i], converter, latitudes[i], longitudes[i]);
  latitude = latitudes;
  longitude = longitudes;
}

void QelSpatialCSVReader::check_if_points_are_in_raster()
{
  std::vector<float> x, y;
  get_x_and_y_from_latlong(x, y);
  std::vector<bool> inside(latitude.size(), false);
  for (std::size_t i = 0; i < x.size(); ++i)
  {
    int row = 0, col = 0;
    inside[i] = cell_of_point(x[i], y[i], row, col);
  }
  is_point_in_raster = inside;
}


// ===========================================================================
// Node lookup
// ===========================================================================

namespace
{
// The nodes under the first n_points points; a point off the flow routing is
// skipped after a warning that names it by where(i).
template <typename Where>
std::vector<int> nodes_of_points(const QelFlowInfo& FlowInfo, const std::vector<float>& x,
                                 const std::vector<float>& y, std::size_t n_points, Where where)
{
  std::vector<int> nodes;
  nodes.reserve(n_points);
  for (std::size_t i = 0; i < n_points; ++i)
  {
    const int node = FlowInfo.get_node_index_of_coordinate_point(x[i], y[i]);
    if (node == FlowInfo.get_NoDataValue() || node < 0 || node >= FlowInfo.get_NDataNodes())
    {
      qel_warning_stream().counting(1) << "Warning: point " << (i + 1) << " (" << where(i)
                                       << ") is outside the raster or on a nodata cell; it is skipped." << std::endl;
      continue;
    }
    nodes.push_back(node);
  }
  return nodes;
}
}  // namespace

std::vector<int> QelSpatialCSVReader::get_nodeindices_from_lat_long(const QelFlowInfo& FlowInfo) const
{
  std::vector<float> x, y;
  get_x_and_y_from_latlong(x, y);
  return nodes_of_points(FlowInfo, x, y, x.size(), [&](std::size_t i) {
    if (places_by_x_and_y())
      return XColumn + " " + point_number(x[i]) + ", " + YColumn + " " + point_number(y[i]);
    return "latitude " + point_number(latitude[i]) + ", longitude " + point_number(longitude[i]);
  });
}

void QelSpatialCSVReader::get_nodeindices_from_x_and_y_coords(QelFlowInfo& FlowInfo, std::vector<float>& X_coords,
                                                              std::vector<float>& Y_coords,
                                                              std::vector<int>& NodeIndices) const
{
  const std::vector<float> x = data_column_to_float("X");
  const std::vector<float> y = data_column_to_float("Y");
  const std::vector<int> nodes = nodes_of_points(FlowInfo, x, y, std::min(x.size(), y.size()), [&](std::size_t i) {
    return "X " + point_number(x[i]) + ", Y " + point_number(y[i]);
  });
  X_coords = x;
  Y_coords = y;
  NodeIndices = nodes;
}

void QelSpatialCSVReader::add_nodeindex_vector_to_data_map_using_lat_long(QelFlowInfo& FlowInfo)
{
  std::vector<float> x, y;
  get_x_and_y_from_latlong(x, y);
  std::vector<std::string> node_texts;
  node_texts.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    node_texts.push_back(itoa(FlowInfo.get_node_index_of_coordinate_point(x[i], y[i])));
  add_data_column("nodeindex", node_texts);
}

std::string QelSpatialCSVReader::choose_node_column() const
{
  qel_notice_stream() << "The column headers are: " << std::endl;
  print_data_map_keys_to_screen();
  qel_notice_stream() << "Checking columns to find node index" << std::endl;
  const bool has_nodeindex = is_column_in_csv("nodeindex");
  const bool has_node = is_column_in_csv("node");
  const bool has_id = is_column_in_csv("id");
  qel_notice_stream() << "Okay, done checking columns." << std::endl;
  if (has_nodeindex)
    return "nodeindex";
  if (has_node)
    return "node";
  if (has_id)
  {
    qel_notice_stream() << "I found the code 'id'" << std::endl;
    return "id";
  }
  return "";
}

std::vector<int> QelSpatialCSVReader::get_nodeindex_vector() const
{
  const std::string column = choose_node_column();
  if (column.empty())
  {
    qel_warning_stream() << "I could not find a nodeindex column. Returning and empty map." << std::endl;
    return std::vector<int>();
  }
  qel_notice_stream() << "Grabbing the data from columns " << column << std::endl;
  return data_column_to_int(column);
}

// ===========================================================================
// Burning raster values
// ===========================================================================

template <typename TextAtPoint>
void QelSpatialCSVReader::burn_column(const std::string& column_name, TextAtPoint text_at)
{
  if (latitude.empty() || latitude.size() != longitude.size())
    qel_fatal("You must have lat-long data for burning to work. ");
  std::vector<float> x, y;
  get_x_and_y_from_latlong(x, y);
  std::vector<std::string> values;
  values.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    values.push_back(text_at(x[i], y[i]));
  data_map[column_name] = values;
}

void QelSpatialCSVReader::burn_raster_data_to_csv_at_XY(const QelRaster& ThisRaster, const std::string& column_name,
                                                        const std::string& x_column, const std::string& y_column)
{
  const std::vector<float> x = data_column_to_float(x_column);
  const std::vector<float> y = data_column_to_float(y_column);
  if (x.size() != latitude.size() || y.size() != latitude.size())
    qel_fatal("\nFATAL ERROR: the table \"" + SourceFileName + "\" holds " + std::to_string(latitude.size()) +
              " points, but its columns " + x_column + " and " + y_column + " hold " + std::to_string(x.size()) +
              " and " + std::to_string(y.size()) + " coordinates to burn the raster at");
  std::vector<std::string> values;
  values.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    values.push_back(point_number(ThisRaster.get_value_of_point(x[i], y[i])));
  data_map[column_name] = values;
}

void QelSpatialCSVReader::burn_raster_data_to_csv_at_nodes(const QelRaster& ThisRaster, const std::string& column_name,
                                                           const QelFlowInfo& FlowInfo, const std::vector<int>& nodes)
{
  if (nodes.size() != latitude.size())
    qel_fatal("\nFATAL ERROR: the table \"" + SourceFileName + "\" holds " + std::to_string(latitude.size()) +
              " points, but " + std::to_string(nodes.size()) + " nodes were given to burn the raster at");
  std::vector<std::string> values;
  values.reserve(nodes.size());
  for (const int node : nodes)
  {
    float x = 0, y = 0;
    FlowInfo.get_x_and_y_from_current_node(node, x, y);
    values.push_back(point_number(ThisRaster.get_value_of_point(x, y)));
  }
  data_map[column_name] = values;
}

void QelSpatialCSVReader::burn_raster_data_to_csv(const QelRaster& ThisRaster, std::string column_name)
{
  burn_column(column_name, [&](float x, float y) { return point_number(ThisRaster.get_value_of_point(x, y)); });
}

void QelSpatialCSVReader::burn_raster_data_to_csv(const QelIndexRaster& ThisRaster, std::string column_name)
{
  burn_column(column_name, [&](float x, float y) { return itoa(ThisRaster.get_value_of_point(x, y)); });
}

void QelSpatialCSVReader::get_data_in_raster_for_snapping(std::string column_name, std::vector<float>& UTME,
                                                          std::vector<float>& UTMN,
                                                          std::vector<std::string>& data_vector)
{
  const auto column = data_map.find(column_name);
  if (column == data_map.end())
    qel_fatal("I am afraid you tried to access data in the csv file that isn't there.\nThe missing column name is: " +
              column_name);
  check_if_points_are_in_raster();
  std::vector<float> x, y;
  get_x_and_y_from_latlong(x, y);
  std::vector<float> eastings, northings;
  std::vector<std::string> texts;
  const std::size_t n_points = std::min(x.size(), column->second.size());
  for (std::size_t i = 0; i < n_points; ++i)
  {
    if (!is_point_in_raster[i])
      continue;
    eastings.push_back(x[i]);
    northings.push_back(y[i]);
    texts.push_back(column->second[i]);
    qel_notice_stream() << "I am pushing E: " << x[i] << " N: " << y[i] << " and data: " << column->second[i]
                        << std::endl;
  }
  UTME = eastings;
  UTMN = northings;
  data_vector = texts;
}

void QelSpatialCSVReader::print_row_and_col_to_csv(std::string csv_fname) const
{
  std::vector<float> x, y;
  get_x_and_y_from_latlong(x, y);
  // The cell of each point found from its single and its double precision
  // coordinates.
  struct Row
  {
      float x, y;
      int row_float, col_float, row_double, col_double;
  };
  typedef const Row& R;
  const QelTableSchema<Row> schema{{"Easting", [](std::ostream& out, R r) { out << point_number(r.x); }},
                                   {" Norting", [](std::ostream& out, R r) { out << point_number(r.y); }},
                                   {" row_float", [](std::ostream& out, R r) { out << r.row_float; }},
                                   {"col_float", [](std::ostream& out, R r) { out << r.col_float; }},
                                   {"row_double", [](std::ostream& out, R r) { out << r.row_double; }},
                                   {"col_double", [](std::ostream& out, R r) { out << r.col_double; }}};
  QelOutputFile file(csv_fname);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (std::size_t i = 0; i < x.size(); ++i)
  {
    Row r{x[i], y[i], 0, 0, 0, 0};
    get_row_and_col_of_a_point(x[i], y[i], r.row_float, r.col_float);
    get_row_and_col_of_a_point(static_cast<double>(x[i]), static_cast<double>(y[i]), r.row_double, r.col_double);
    schema.write_row(out, r);
  }
  file.commit();
}

void QelSpatialCSVReader::print_lat_long_to_screen(bool only_print_in_raster)
{
  if (!only_print_in_raster)
  {
    print_lat_long_to_screen();
    return;
  }
  check_if_points_are_in_raster();
  qel_notice_stream() << "latitude,longitude" << std::endl;
  for (std::size_t i = 0; i < latitude.size() && i < longitude.size(); ++i)
    if (is_point_in_raster[i])
      qel_notice_stream() << point_number(latitude[i]) << "," << point_number(longitude[i]) << std::endl;
}

// ===========================================================================
// Columns
// ===========================================================================

std::string QelSpatialCSVReader::find_string_in_column_name(std::string fragment) const
{
  std::string found = "NULL";
  int count = 0;
  for (const auto& column : data_map)
  {
    if (column.first.find(fragment) != std::string::npos)
    {
      found = column.first;
      ++count;
    }
  }
  if (count == 0)
    qel_warning_stream() << "I didn't find the string fragment. Returning a null column name." << std::endl
                         << "Check if the fragment has a matching case." << std::endl;
  else if (count > 1)
    qel_warning_stream() << "I found more than one column names with that string fragment!" << std::endl;
  return found;
}

void QelSpatialCSVReader::append_to_col(std::string colname, std::string val) { data_map[colname].push_back(val); }

template <typename Operation>
void QelSpatialCSVReader::rewrite_column(const std::string& column_name, Operation operation)
{
  const std::vector<double> values = data_column_to_double(column_name);
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    texts.push_back(qel_format_fixed(static_cast<float>(operation(values[i], i))));
  data_map[column_name] = texts;
}

void QelSpatialCSVReader::data_column_add_float(std::string column_name, float add_value)
{
  rewrite_column(column_name, [add_value](double value, std::size_t) { return value + add_value; });
}

void QelSpatialCSVReader::data_column_add_float(std::string column_name, std::vector<float> add_values)
{
  if (get_data_column(column_name).size() != add_values.size())
    qel_fatal("Can't add vectors of different size to csv object");
  rewrite_column(column_name, [&add_values](double value, std::size_t i) { return value + add_values[i]; });
}

void QelSpatialCSVReader::data_column_replace(std::string column_name, std::vector<float> new_values)
{
  const std::vector<std::string> old_texts = get_data_column(column_name);
  if (old_texts.empty())
    qel_warning_stream() << kAbsentColumnMessage << std::endl;
  if (old_texts.size() != new_values.size())
  {
    qel_warning_stream() << "You are trying to replace a data column using a column that is a different size. "
                         << std::endl
                         << "I'm afraid I can't do that." << std::endl
                         << "Aborting replace." << std::endl;
    return;
  }
  std::vector<std::string> texts;
  texts.reserve(new_values.size());
  for (float value : new_values)
    texts.push_back(qel_format_fixed(value));
  data_map[column_name] = texts;
}

void QelSpatialCSVReader::data_column_multiply_float(std::string column_name, float multiply_value)
{
  rewrite_column(column_name, [multiply_value](double value, std::size_t) { return value * multiply_value; });
}

void QelSpatialCSVReader::data_column_add_categorised(std::string column_name, std::string new_column_name,
                                                      std::vector<double> breaks)
{
  const std::vector<int> categories = categorise(data_column_to_double(column_name), breaks);
  std::vector<std::string> texts;
  texts.reserve(categories.size());
  for (int category : categories)
    texts.push_back(itoa(category));
  add_data_column(new_column_name, texts);
}

QelSpatialCSVReader QelSpatialCSVReader::select_data_to_new_csv_object(std::string column_name,
                                                                       std::vector<std::string> data) const
{
  const std::vector<std::string> column = get_data_column(column_name);
  std::vector<std::string> wanted = data;
  std::sort(wanted.begin(), wanted.end());

  std::vector<double> new_latitude, new_longitude;
  std::map<std::string, std::vector<std::string>> new_columns;
  for (const auto& entry : data_map)
    new_columns[entry.first];
  for (std::size_t i = 0; i < column.size(); ++i)
  {
    if (!std::binary_search(wanted.begin(), wanted.end(), column[i]))
      continue;
    // A row is taken only where every list has it, so the new table stays aligned.
    bool complete = i < latitude.size() && i < longitude.size();
    for (const auto& entry : data_map)
      complete = complete && i < entry.second.size();
    if (!complete)
    {
      qel_warning_stream().counting(1) << "Warning: row " << (i + 1) << " of the column " << column_name
                                       << " has no point or no value in every column; it is not selected." << std::endl;
      continue;
    }
    new_latitude.push_back(latitude[i]);
    new_longitude.push_back(longitude[i]);
    for (const auto& entry : data_map)
      new_columns[entry.first].push_back(entry.second[i]);
  }
  QelSpatialCSVReader selected;
  selected.copy_grid_header(grid_header());
  selected.latitude = std::move(new_latitude);
  selected.longitude = std::move(new_longitude);
  selected.data_map = std::move(new_columns);
  selected.ReadOnRastersGrid = ReadOnRastersGrid;
  selected.XColumn = XColumn;
  selected.YColumn = YColumn;
  return selected;
}

void QelSpatialCSVReader::add_placeholder_latitude_and_longitude()
{
  qel_notice_stream() << "I am going to make some placeholder latitude and longitude columns." << std::endl
                      << "You should only do this if you have x,y information but no latitude and longitude. "
                      << std::endl;
  const std::size_t n_rows = data_map.empty() ? 0 : data_map.begin()->second.size();
  latitude = std::vector<double>(n_rows, 0.0);
  longitude = std::vector<double>(n_rows, 0.0);
}

// ===========================================================================
// Files
// ===========================================================================

std::string QelSpatialCSVReader::print_data_to_csv(std::string csv_outname) const
{
  if (csv_outname.find(".csv") == std::string::npos)
    csv_outname += ".csv";

  // Every point and every column entry is written; a table without points
  // still keeps its columns, with empty coordinates.
  std::size_t n_rows = latitude.size();
  for (const auto& column : data_map)
    n_rows = std::max(n_rows, column.second.size());

  QelOutputFile file(csv_outname);
  std::ostream& out = file.stream();
  out << "latitude,longitude";
  for (const auto& column : data_map)
    out << "," << qel_csv_field(column.first);
  out << "\n";
  for (std::size_t i = 0; i < n_rows; ++i)
  {
    if (i < latitude.size())
      out << point_number(latitude[i]);
    out << ",";
    if (i < longitude.size())
      out << point_number(wrapped_longitude(longitude[i]));
    for (const auto& column : data_map)
    {
      out << ",";
      if (i < column.second.size())
        out << qel_csv_field(column.second[i]);
    }
    out << "\n";
  }
  return file.commit();
}

namespace
{
// The properties of point i: latitude, longitude and every column; a missing
// entry is null.
std::vector<QelJsonProperty> point_properties(double point_latitude, double point_longitude,
                                              const std::map<std::string, std::vector<std::string>>& columns,
                                              std::size_t i)
{
  std::vector<QelJsonProperty> properties;
  properties.reserve(columns.size() + 2);
  properties.emplace_back("latitude", qel_json_number(point_latitude, kPointDigits));
  properties.emplace_back("longitude", qel_json_number(point_longitude, kPointDigits));
  for (const auto& column : columns)
    properties.emplace_back(column.first, i < column.second.size() ? qel_json_value_from_text(column.second[i])
                                                                    : std::string("null"));
  return properties;
}
}  // namespace

std::string QelSpatialCSVReader::print_data_to_geojson(std::string json_outname) const
{
  if (!check_if_latitude_and_longitude_exist())
  {
    qel_warning_stream() << "QelSpatialCSVReader::print_data_to_geojson error." << std::endl
                         << "This dataset does not have lat-long information so I cannot print a geojson" << std::endl;
    return "";
  }
  QelGeoJSONWriter writer(json_outname, kPointDigits);
  for (std::size_t i = 0; i < latitude.size(); ++i)
  {
    const double point_longitude = wrapped_longitude(longitude[i]);
    writer.add_point(point_properties(latitude[i], point_longitude, data_map, i), point_longitude, latitude[i]);
  }
  return writer.commit();
}

std::string QelSpatialCSVReader::print_data_to_geojson_linestring(std::string json_outname) const
{
  if (!check_if_latitude_and_longitude_exist())
  {
    qel_warning_stream() << "QelSpatialCSVReader::print_data_to_geojson error." << std::endl
                         << "This dataset does not have lat-long information so I cannot print a geojson" << std::endl;
    return "";
  }
  QelGeoJSONWriter writer(json_outname, kPointDigits);
  for (std::size_t i = 0; i + 1 < latitude.size(); ++i)
  {
    // Both ends shift together, by the first point's longitude, so that a line
    // never jumps across the map.
    const double shift = wrapped_longitude(longitude[i]) - longitude[i];
    writer.add_linestring(point_properties(latitude[i], longitude[i] + shift, data_map, i),
                          {{longitude[i] + shift, latitude[i]}, {longitude[i + 1] + shift, latitude[i + 1]}});
  }
  return writer.commit();
}

void QelSpatialCSVReader::print_UTM_coords_to_csv(std::vector<float> UTME, std::vector<float> UTMN,
                                                  std::string csv_outname) const
{
  const QelTableSchema<NumberedPoint> schema = numbered_point_columns();
  QelOutputFile file(csv_outname);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (std::size_t i = 0; i < UTME.size() && i < UTMN.size(); ++i)
    schema.write_row(out, NumberedPoint{i + 1, UTME[i], UTMN[i]});
  file.commit();
}

void QelSpatialCSVReader::print_lat_long_to_screen() const
{
  qel_notice_stream() << "latitude,longitude" << std::endl;
  for (std::size_t i = 0; i < latitude.size() && i < longitude.size(); ++i)
    qel_notice_stream() << point_number(latitude[i]) << "," << point_number(longitude[i]) << std::endl;
}

// ===========================================================================
// Channel points
// ===========================================================================

void QelSpatialCSVReader::centre_XY_by_row_col(QelRaster& ThisRaster, std::string X_column_name,
                                               std::string Y_column_name)
{
  const std::vector<float> x = data_column_to_float(X_column_name);
  const std::vector<float> y = data_column_to_float(Y_column_name);
  qel_notice_stream() << "I am comparing your channel node coordinates with the centre coordinates of the "
                         "corresponding raster pixel and collecting the raster coordinates."
                      << std::endl;
  const std::vector<std::string> old_x = get_data_column(X_column_name);
  const std::vector<std::string> old_y = get_data_column(Y_column_name);
  std::vector<std::string> new_x, new_y;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
  {
    int row = 0, col = 0;
    get_row_and_col_of_a_point(x[i], y[i], row, col);
    if (row == NoDataValue || col == NoDataValue)
    {
      // A point off the grid has no cell centre; it keeps its coordinates.
      qel_warning_stream().counting(1) << "Warning: channel point " << (i + 1) << " (X " << point_number(x[i])
                                       << ", Y " << point_number(y[i]) << ") is outside the raster; it is not moved."
                                       << std::endl;
      new_x.push_back(old_x[i]);
      new_y.push_back(old_y[i]);
      continue;
    }
    float centre_x = 0.0f, centre_y = 0.0f;
    ThisRaster.get_x_and_y_locations(row, col, centre_x, centre_y);
    new_x.push_back(point_number(centre_x));
    new_y.push_back(point_number(centre_y));
  }
  qel_notice_stream() << "New channel X coordinate vector stores " << new_x.size() << " X coordinates." << std::endl
                      << "I will try to add the new coordinates to your data now. \nWARNING: This will fail if you do "
                         "not have a latitude column in your data set!"
                      << std::endl
                      << "We must all bow to our lord and saviour lat-long. \nThis will also overwrite your old XY "
                         "coordinates."
                      << std::endl;
  add_data_column(X_column_name, new_x);
  add_data_column(Y_column_name, new_y);
  qel_notice_stream() << "Updating lat-long from the new XY coordinates. This will overwrite any old lat-long "
                         "coordinates."
                      << std::endl;
  get_latlong_from_x_and_y(X_column_name, Y_column_name);
}

void QelSpatialCSVReader::interpolate_across_gap(QelRaster& ThisRaster, std::string X_column_name,
                                                 std::string Y_column_name, std::string fd_column_name)
{
  qel_notice_stream() << "Let's find some gaps!" << std::endl
                      << "WARNING: This will only work if your data is SORTED BY FLOW DISTANCE. \nOtherwise your "
                         "interpolated channel will be a pretzel."
                      << std::endl;
  const std::vector<float> flow_distance = data_column_to_float(fd_column_name);
  const std::vector<float> x = data_column_to_float(X_column_name);
  const std::vector<float> y = data_column_to_float(Y_column_name);
  const std::size_t n_points = std::min({flow_distance.size(), x.size(), y.size()});
  // The rows as they were read; the midpoints are appended after them.
  const std::map<std::string, std::vector<std::string>> original = data_map;

  int n_gaps = 0;
  std::vector<std::pair<float, float>> filled_gap_starts;
  for (std::size_t i = 1; i < n_points; ++i)
  {
    const std::size_t p = i - 1, q = i;
    int row = 0, col = 0;
    get_row_and_col_of_a_point(x[p], y[p], row, col);
    if (row == NoDataValue || col == NoDataValue)
    {
      qel_warning_stream().counting(1) << "Warning: channel point " << (p + 1)
                                       << " is outside the raster; the step to the next point is "
                                       << "not checked for a gap." << std::endl;
      continue;
    }
    bool adjacent = false;
    for (int dr = -1; dr <= 1 && !adjacent; ++dr)
      for (int dc = -1; dc <= 1 && !adjacent; ++dc)
      {
        if (dr == 0 && dc == 0)
          continue;
        float centre_x = 0.0f, centre_y = 0.0f;
        ThisRaster.get_x_and_y_locations(row + dr, col + dc, centre_x, centre_y);
        adjacent = std::fabs(x[q] - centre_x) < 0.0001f && std::fabs(y[q] - centre_y) < 0.0001f;
      }
    if (adjacent)
      continue;

    ++n_gaps;
    const float jump = flow_distance[p] - flow_distance[q];
    qel_notice_stream() << "There seems to be a gap." << std::endl
                        << "Flow distance is " << qel_format_general(flow_distance[p], 12) << std::endl
                        << "Next flow distance is " << qel_format_general(flow_distance[q], 12) << std::endl
                        << "Flow distance jump is: " << qel_format_general(jump, 12) << std::endl;
    if (std::fabs(jump) > 200.0f)
    {
      qel_notice_stream() << "I think we are at the head of a channel, let's ignore this point." << std::endl;
      continue;
    }
    if (std::fabs(jump) < 0.0001f)
    {
      qel_notice_stream() << "The flowdistance difference is really small. I am ignoring this gap." << std::endl;
      continue;
    }
    filled_gap_starts.emplace_back(x[p], y[p]);
    for (const auto& column : original)
    {
      if (p >= column.second.size() || q >= column.second.size())
        continue;
      const std::string& text_p = column.second[p];
      const std::string& text_q = column.second[q];
      double value_p = 0.0, value_q = 0.0;
      // A column of words (an identifier) has no midpoint; the new row takes
      // the upstream point's text.
      if (qel_parse_double(text_p, value_p) && qel_parse_double(text_q, value_q))
      {
        const float vp = static_cast<float>(value_p);
        const float vq = static_cast<float>(value_q);
        data_map[column.first].push_back(qel_format_fixed(vp + (vq - vp) * 0.5f));
      }
      else
        data_map[column.first].push_back(text_p);
    }
  }
  qel_notice_stream() << "That's the last node, I don't need to check for gaps." << std::endl;

  qel_notice_stream() << "There were " << n_gaps << " gaps, captain. I have filled them." << std::endl;
  for (const auto& column : data_map)
    qel_notice_stream() << "Column " << column.first << " stores " << column.second.size() << " values." << std::endl;

  const QelTableSchema<NumberedPoint> schema = numbered_point_columns();
  QelOutputFile file("bad_channel_points.csv");
  schema.write_header(file.stream());
  for (std::size_t k = 0; k < filled_gap_starts.size(); ++k)
    schema.write_row(file.stream(),
                     NumberedPoint{k + 1, filled_gap_starts[k].first, filled_gap_starts[k].second});
  file.commit();

  qel_notice_stream() << "Getting lat-long from the new XY coordinates. This will overwrite any old lat-long "
                         "coordinates."
                      << std::endl;
  get_latlong_from_x_and_y(X_column_name, Y_column_name);
}

void QelSpatialCSVReader::enforce_slope(std::string fd_column_name, std::string elevation_column_name,
                                        float minimum_slope)
{
  qel_notice_stream() << "I am going to enforce a minimum slope." << std::endl;
  const std::vector<double> flow_distance = data_column_to_double(fd_column_name);
  const std::vector<double> elevation = data_column_to_double(elevation_column_name);
  const std::size_t n_points = std::min(flow_distance.size(), elevation.size());
  if (n_points < flow_distance.size())
    qel_warning_stream().counting(static_cast<long long>(flow_distance.size() - n_points))
        << "Warning: the elevation column is shorter than the flow-distance column; only its " << n_points
        << " values are used." << std::endl;

  std::vector<double> enforced(elevation.begin(), elevation.begin() + static_cast<std::ptrdiff_t>(n_points));
  for (std::size_t k = n_points; k-- > 1;)
  {
    const std::size_t i = k - 1;
    const float step = static_cast<float>(flow_distance[i] - flow_distance[i + 1]);
    // A rise in flow distance, or a step longer than any between neighbouring
    // cells, starts a new stretch of channel.
    if (step < 0.0f || std::fabs(step) > 128.0f)
    {
      enforced[i] = elevation[i];
      continue;
    }
    // Kept in double: rounding each raised elevation to single precision lets
    // the rounding error grow point by point down the channel.
    const double lowest_allowed = static_cast<double>(step) * minimum_slope + enforced[i + 1];
    enforced[i] = (lowest_allowed > elevation[i]) ? lowest_allowed : elevation[i];
  }

  std::vector<std::string> texts = get_data_column(elevation_column_name);
  for (std::size_t i = 0; i < n_points; ++i)
    texts[i] = qel_format_fixed(enforced[i]);
  data_map[elevation_column_name] = texts;
}

std::map<int, float> QelSpatialCSVReader::get_nodeindex_map_float(std::string column_name) const
{
  qel_notice_stream() << "The column headers are: " << std::endl;
  print_data_map_keys_to_screen();
  qel_notice_stream() << "Checking columns to find node index" << std::endl;
  const bool has_nodeindex = is_column_in_csv("nodeindex");
  const bool has_node = is_column_in_csv("node");
  const bool has_id = is_column_in_csv("id");
  qel_notice_stream() << "Okay, done checking columns." << std::endl;
  qel_notice_stream() << "The column name is: " << column_name << std::endl;

  std::map<int, float> node_values;
  if (!is_column_in_csv(column_name))
  {
    qel_warning_stream() << "I can't find your data column" << std::endl;
    return node_values;
  }
  qel_notice_stream() << "I found your data column." << std::endl;
  std::string node_column;
  if (has_nodeindex)
    node_column = "nodeindex";
  else if (has_node)
    node_column = "node";
  else if (has_id)
  {
    qel_notice_stream() << "I found the code 'id'" << std::endl;
    node_column = "id";
  }
  else
  {
    qel_warning_stream() << "I could not find a nodeindex column. Returning and empty map." << std::endl;
    return node_values;
  }
  qel_notice_stream() << "Grabbing the data from columns " << node_column << " and " << column_name << std::endl;
  const std::vector<int> nodes = data_column_to_int(node_column);
  const std::vector<float> values = data_column_to_float(column_name);
  for (std::size_t i = 0; i < nodes.size() && i < values.size(); ++i)
    node_values[nodes[i]] = values[i];
  return node_values;
}
