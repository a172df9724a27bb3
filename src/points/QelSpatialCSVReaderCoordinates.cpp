// The coordinates of a table's points, in UTM and in latitude and longitude,
// and the flow nodes under them.
#include "points/QelSpatialCSVReader.hpp"
#include "points/QelSpatialCSVReaderInternal.hpp"

#include "flow/QelFlowInfo.hpp"
#include "raster/QelRasterFormat.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>

using qel_point_tables::point_number;

namespace
{
// Row of the ellipsoid table that every conversion of the library uses: WGS 84.
const int kWGS84 = 22;
}  // namespace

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
  // Both lists are filled in step, so eastings[i] and northings[i] belong to the same point. With
  // 5 latitudes and 4 longitudes the fifth latitude is left out and 4 points come back. Whatever
  // UTME and UTMN held before is replaced.
  const QelCoordinateConverterLLandUTM converter;
  const std::size_t n_points = std::min(latitudes.size(), longitudes.size());
  std::vector<float> eastings(n_points);
  std::vector<float> northings(n_points);
  for (std::size_t i = 0; i < n_points; ++i)
  {
    double northing = 0.0, easting = 0.0;
    // The converter gives the northing before the easting, the reverse of this function's own
    // outputs. Forcing the zone puts the points in the one plane of the grid, even a point whose
    // longitude belongs to the neighbouring zone.
    converter.LLtoUTM_ForceZone(kWGS84, latitudes[i], longitudes[i], northing, easting, zone);
    eastings[i] = static_cast<float>(easting);
    // Narrowing to 32 bits costs precision: from 4194304 to 8388608 neighbouring float values are
    // 0.5 apart, so a northing of 5000000.3 is kept as 5000000.5.
    northings[i] = static_cast<float>(northing);
  }
  UTME = eastings;
  UTMN = northings;
}
}  // namespace

// Has to run before the zone is read, because get_UTM_information does not stop without one: the
// converter would be handed NoDataValue as its zone.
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
  // A table placed by x and y already holds grid coordinates, so it returns here and needs no UTM
  // zone.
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

// data_map.at throws std::out_of_range for a column the table does not have, so the name must be
// that of an existing column. The values keep the order of the rows.
std::vector<float> QelSpatialCSVReader::grid_coordinates(const std::string& column_name) const
{
  // Every text is a finite number: the reader kept no other row.
  const std::vector<std::string>& texts = data_map.at(column_name);
  std::vector<float> values(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    values[i] = static_cast<float>(column_number(texts[i], column_name, i, NoDataValue));
  return values;
}

// Unlike get_x_and_y_from_latlong, this does not ask whether the table is placed by x and y: the
// two named columns are taken as latitudes and longitudes, so a UTM zone is required in either
// case.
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
  // These two values serve only the notice; the conversion below gets its zone through grid_zone.
  // Without a usable zone the notice shows NoDataValue and south, and the method still goes on.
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
  // Both lists are built aside and assigned after the loop, so latitude and longitude end with one
  // entry for each x. The X and Y columns themselves and is_point_in_raster are left as they are.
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
  // Starts as false throughout, so when the points are placed by latitude and longitude, a
  // latitude without a longitude counts as outside: x ends with the shorter list and the loop does
  // not reach it.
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
  // Skipped points leave no gap, so nodes[i] need not belong to point i: if the second of 3 points
  // is off the grid, nodes[1] is the node of the third.
  std::vector<int> nodes;
  nodes.reserve(n_points);
  for (std::size_t i = 0; i < n_points; ++i)
  {
    const int node = FlowInfo.get_node_index_of_coordinate_point(x[i], y[i]);
    // A node must be a valid index into the flow routing before it is kept: with 100 data nodes, 0
    // to 99 pass and 100 is refused. The nodata value is tested by itself, so it is refused
    // whatever number it is.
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
  // The description is put together only for a point that is skipped, and in the coordinates the
  // table was placed by, so that the user can find the row.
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
  // The columns X and Y are taken as coordinates of the grid as they stand, with no UTM zone
  // involved.
  const std::vector<float> x = data_column_to_float("X");
  const std::vector<float> y = data_column_to_float("Y");
  const std::vector<int> nodes = nodes_of_points(FlowInfo, x, y, std::min(x.size(), y.size()), [&](std::size_t i) {
    return "X " + point_number(x[i]) + ", Y " + point_number(y[i]);
  });
  // The coordinates are handed back for all the points, the nodes only for those on the flow
  // routing. With 5 points and one skipped, X_coords has 5 entries and NodeIndices 4, so the two
  // must not be read side by side by index.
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
  // No point is skipped here, unlike in nodes_of_points: the lookup's answer is written unchecked,
  // even for a point off the grid. Leaving one out would shift the later nodes onto the wrong
  // rows.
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
  // The order of these tests is the order of preference: a table with both "id" and "node" is read
  // from "node", and "id" is used only when neither of the others is there.
  if (has_nodeindex)
    return "nodeindex";
  if (has_node)
    return "node";
  if (has_id)
    return "id";
  return "";
}

// The numbers come straight from the table and are not checked against a flow routing, so a caller
// must make sure that they belong to the one it uses.
std::vector<int> QelSpatialCSVReader::get_nodeindex_vector() const
{
  const std::string column = choose_node_column();
  if (column == "id")
    qel_notice_stream() << "I found the code 'id'" << std::endl;
  // Without a column name there is nothing to convert, so this ends with a warning and an empty
  // vector rather than a stop; callers have to expect no nodes.
  if (column.empty())
  {
    qel_warning_stream() << "I could not find a nodeindex column. Returning and empty map." << std::endl;
    return std::vector<int>();
  }
  qel_notice_stream() << "Grabbing the data from columns " << column << std::endl;
  return data_column_to_int(column);
}
