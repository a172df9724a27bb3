// Point tables made and read: a table's rows placed by latitude and longitude
// or by the grid's own x and y, the checks that a table holds the points a
// step needs, and the UTM zone of a table. The other topics are each in a
// file of their own: QelSpatialCSVReaderColumns.cpp,
// QelSpatialCSVReaderCoordinates.cpp, QelSpatialCSVReaderBurning.cpp,
// QelSpatialCSVReaderFiles.cpp and QelSpatialCSVReaderChannelPoints.cpp.
#include "points/QelSpatialCSVReader.hpp"

#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace
{
// The match is exact and case-sensitive: a column named LATITUDE is not recognised and is kept as
// ordinary text. The message in require_coordinate_columns lists the same four names, so a name
// added here belongs there too.
bool is_latitude_name(const std::string& name)
{
  return name == "latitude" || name == "Latitude" || name == "lat" || name == "Lat";
}

bool is_longitude_name(const std::string& name)
{
  return name == "longitude" || name == "Longitude" || name == "long" || name == "Lon";
}

// A coordinate field as a finite number; false for anything else.
bool coordinate_from_field(const std::string& field, double& value)
{
  // The finite test matters for the range checks in load_csv_data: comparing a not-a-number with
  // 90 or 360 gives false, so without it such a value would pass them.
  return qel_parse_double(field, value) && std::isfinite(value);
}

// The latitude and longitude of a point that has none: the tables of a grid
// without a UTM zone hold it.
const double kNoPosition = -9999.0;

// The column of `header` named `lower` or else `upper` ("" when neither):
// the grid's own x and y, as the node tables of the programs write them.
std::string grid_coordinate_column(const std::vector<std::string>& header, const char* lower, const char* upper)
{
  // The lower-case name is tried first, so a header with both "x" and "X" places its points by
  // "x".
  for (const char* name : {lower, upper})
    if (std::find(header.begin(), header.end(), name) != header.end())
      return name;
  return "";
}

// Gives the first match, or header.size() when the name is absent. That is one past the last
// field, so the result may index a line only when the name is known to be there.
int index_of(const std::vector<std::string>& header, const std::string& name)
{
  return static_cast<int>(std::find(header.begin(), header.end(), name) - header.begin());
}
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
  // The header comes first because load_csv_data looks at the grid's UTM zone. ReadOnRastersGrid
  // is not set here, so a new table read from a file alone is placed by latitude and longitude
  // even if it has x and y columns.
  create();
  load_csv_data(csv_fname);
}

void QelSpatialCSVReader::create(QelRasterInfo& ThisRasterInfo, std::string csv_fname)
{
  // Sets the header and ReadOnRastersGrid before the file is read, since load_csv_data uses both
  // to choose between x and y and latitude and longitude.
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
  // Must be set before the file is read, as it decides there whether a row of -9999, -9999 becomes
  // a point. ReadOnRastersGrid stays false, so x and y columns in the file do not take over the
  // placing.
  table.KeepsPointsWithoutPosition = true;
  table.load_csv_data(csv_fname);
  return table;
}

void QelSpatialCSVReader::create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                                 std::map<std::string, std::string> temp_GRS, std::vector<double> temp_lat,
                                 std::vector<double> temp_long, std::vector<bool> temp_is_point_in_raster,
                                 std::map<std::string, std::vector<std::string>> temp_data_map)
{
  // The vectors and columns are stored as given, without comparing their lengths; a caller that
  // wants row i of each to belong to point i has to pass them that way.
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
  // Binary mode hands the line ends to the record reader unchanged, so its own rule for LF, CR LF
  // and CR applies alike on every platform.
  std::ifstream file(filename, std::ios::binary);
  if (!file.is_open())
    qel_fatal("\nFATAL ERROR: Trying to load csv data file, but the file" + filename +
              " doesn't exist;  QelSpatialCSVReader::load_csv_data");

  // The results are gathered in locals and assigned to the members only after the last line, so a
  // second read replaces the points of the first rather than adding to them.
  std::map<std::string, std::vector<std::string>> columns;
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<int> lines;
  // A negative index means the header has no such column; the tests below ask for >= 0.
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
  // The last matching name wins, and the data columns are therefore assigned in a second pass.
  // With the header "lat,long,latitude" the index ends at 2, and "lat" becomes an ordinary text
  // column.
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
  // Pointers into the map can be kept because std::map does not move its elements when others are
  // inserted. Each name gets its entry here, so a column exists, empty, even when no data line
  // follows. The x and y columns are kept as text too.
  for (std::size_t i = 0; i < header.size(); ++i)
    if (static_cast<int>(i) != latitude_index && static_cast<int>(i) != longitude_index)
      column_of_field[i] = &columns[header[i]];
  // No latitude places a point on a grid without a UTM zone; its own x and y do.
  const std::string x_column = grid_coordinate_column(header, "x", "X");
  const std::string y_column = grid_coordinate_column(header, "y", "Y");
  const bool by_x_and_y = ReadOnRastersGrid && !has_utm_zone() && !x_column.empty() && !y_column.empty();
  // Valid only when by_x_and_y holds; otherwise a name may be empty and its index past the end of
  // the line.
  const int x_index = index_of(header, x_column), y_index = index_of(header, y_column);
  if (by_x_and_y)
    qel_notice_stream() << "The points of " << filename << " are placed by its columns " << x_column << " and "
                        << y_column << ": the map info of the grid gives no UTM zone to place a latitude and "
                        << "longitude in." << std::endl;

  std::vector<std::string> fields;
  // Every kept line goes through here, so the coordinates, line numbers and column texts grow
  // together and stay aligned. A coordinate whose column is missing is not stored, which leaves
  // its vector empty.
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
    // Only surplus empty fields were removed above: under a three-column header "a,b,c,," shrinks
    // from five fields to three, while "a,b," keeps its empty third field. The counts must be
    // equal because keep_row uses the field's position as an index into column_of_field.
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
      // The numbers are parsed only as a check and then dropped; the position stays as text in the
      // x and y columns.
      if (!coordinate_from_field(fields[x_index], x) || !coordinate_from_field(fields[y_index], y))
        skip_line(where() + " has the " + x_column + " and " + y_column + " \"" + qel_excerpt(fields[x_index]) +
                  "\", \"" + qel_excerpt(fields[y_index]) + "\", which are not both numbers");
      else
        keep_row(true, kNoPosition, true, kNoPosition);
      continue;
    }
    // The test for no_position fills these two as it goes and stops at the first condition that
    // fails. With latitude 45 the longitude is not parsed there, so the checks further down parse
    // both again.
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
    // Both values must be -9999. A line with latitude -9999 and longitude 12 is not such a point
    // and is turned away by the range check below.
    if (no_position && !KeepsPointsWithoutPosition)
    {
      // No warning is printed for each line, only one total after the loop, but the line counts as
      // skipped, so require_points with every_line_a_point stops on it too.
      if (skipped_lines++ == 0)
        first_skip = where() + " has the nodata latitude and longitude (-9999)";
      ++without_position;
      continue;
    }
    // The limits themselves are accepted: exactly 90 or -90 passes. A point without a position
    // bypasses this check, which its -9999 would fail.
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
    // The longitude is stored as read, so 350 stays 350 here.
    keep_row(latitude_index >= 0, point_latitude, longitude_index >= 0, point_longitude);
  }

  if (without_position > 0)
    qel_warning_stream().counting(static_cast<long long>(without_position))
        << "Warning: " << without_position << " data line" << (without_position == 1 ? " of " : "s of ") << filename
        << (without_position == 1 ? " has" : " have") << " the nodata latitude and longitude (-9999) and no position; "
        << (without_position == 1 ? "it is" : "they are") << " left out." << std::endl;
  // Printed only if some line was skipped for another reason. With 5 skipped, all without a
  // position, the warning above is enough; with 5 skipped and 3 of them without a position, both
  // appear and this one gives the total of 5.
  if (skipped_lines > without_position)
    qel_warning_stream().counting(static_cast<long long>(skipped_lines))
        << "Warning: " << skipped_lines << " data line" << (skipped_lines == 1 ? " was" : "s were") << " skipped in "
        << filename << "; " << latitudes.size() << " points are used." << std::endl;

  latitude = latitudes;
  longitude = longitudes;
  PointLines = lines;
  data_map = columns;
  SourceFileName = filename;
  // A non-empty XColumn is what places_by_x_and_y tests, so both names are cleared when this file
  // is placed by latitude and longitude.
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
  // Checked first, since a table without a latitude column has no latitudes either and would
  // otherwise be reported as holding no usable point.
  require_coordinate_columns(what);
  const std::string table = "\nFATAL ERROR: the " + what + " file \"" + SourceFileName + "\"";
  if (every_line_a_point && SkippedLines > 0)
    qel_fatal(table + " cannot be read: " + FirstSkippedLine);
  // This also counts points placed by x and y, because each of them stores a latitude of -9999.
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
  // The columns taken as latitude and longitude are not in data_map, so asking for one of them by
  // name is fatal. The name must be given without blanks, as "JunctionIndex".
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
  // Uses the same record reader and name lookup as load_csv_data, so both agree on which headers
  // qualify. The grid is not consulted: a true answer does not mean the table will be placed by x
  // and y.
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
  // One unreadable line stops the run instead of silently dropping a channel head.
  heads.require_points("channel heads", true);
  const std::vector<int> nodes = heads.get_nodeindices_from_lat_long(flow_info);
  // Heads off the data are left out of the list, and only an empty list is fatal. Of 10 heads with
  // 3 off the data, 7 nodes come back, so positions in the list need not match rows of the file.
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
  // The zone is not range-checked. The central meridian below is 6 * zone - 183 degrees: -177 for
  // zone 1, -3 for zone 30 and 177 for zone 60. The southern false northing of 10000000 keeps
  // northings south of the equator positive.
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

  // Only the zone and hemisphere vary in this text; the grid's corner and cell size are not
  // written into it. XColumn is left alone, so a table already read by x and y is still placed by
  // them after this call.
  const std::string map_info =
      "{UTM, 1, 1, -9999, -9999, -9999, -9999," + zone + (is_North ? ", North,WGS-84}" : ", South,WGS-84}");
  GeoReferencingStrings["ENVI_map_info"] = map_info;
  qel_notice_stream() << "the map info string is:" << map_info << std::endl;
}
