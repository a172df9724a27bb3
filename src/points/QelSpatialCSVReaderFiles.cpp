// A point table written as CSV and as GeoJSON points or lines.
#include "points/QelSpatialCSVReader.hpp"
#include "points/QelSpatialCSVReaderInternal.hpp"

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>

using qel_point_tables::kPointDigits;
using qel_point_tables::NumberedPoint;
using qel_point_tables::numbered_point_columns;
using qel_point_tables::point_number;

namespace
{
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
}  // namespace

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

// Said by both GeoJSON writers for a table without latitudes and longitudes.
void warn_no_latitudes_for_geojson()
{
  qel_warning_stream() << "QelSpatialCSVReader::print_data_to_geojson error." << std::endl
                       << "This dataset does not have lat-long information so I cannot print a geojson" << std::endl;
}
}  // namespace

std::string QelSpatialCSVReader::print_data_to_geojson(std::string json_outname) const
{
  if (!check_if_latitude_and_longitude_exist())
  {
    warn_no_latitudes_for_geojson();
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
    warn_no_latitudes_for_geojson();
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
