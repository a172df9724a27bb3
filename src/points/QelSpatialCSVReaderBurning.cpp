// Raster values burned into a table at its points, and the points that lie
// on the raster.
#include "points/QelSpatialCSVReader.hpp"
#include "points/QelSpatialCSVReaderInternal.hpp"

#include "flow/QelFlowInfo.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>

using qel_point_tables::point_number;

// ===========================================================================
// Burning raster values
// ===========================================================================

template <typename TextAtPoint>
void QelSpatialCSVReader::burn_column(const std::string& column_name, TextAtPoint text_at)
{
  // Shared by both burn_raster_data_to_csv overloads: text_at turns the coordinates of one point
  // into the text stored for it. The length check comes first because the coordinates are worked
  // out from latitude and longitude pairwise, and a table without points is refused too.
  if (latitude.empty() || latitude.size() != longitude.size())
    qel_fatal("You must have lat-long data for burning to work. ");
  std::vector<float> x, y;
  get_x_and_y_from_latlong(x, y);
  std::vector<std::string> values;
  values.reserve(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    values.push_back(text_at(x[i], y[i]));
  // Assigning through the map creates the column or replaces one of the same name. Values are
  // built in point order, so row i of the column belongs to point i.
  data_map[column_name] = values;
}

// Takes the coordinates from two columns of the table instead of working them out from latitude
// and longitude, so no conversion is involved. Both columns must hold numbers in the raster's own
// coordinate system.
void QelSpatialCSVReader::burn_raster_data_to_csv_at_XY(const QelRaster& ThisRaster, const std::string& column_name,
                                                        const std::string& x_column, const std::string& y_column)
{
  const std::vector<float> x = data_column_to_float(x_column);
  const std::vector<float> y = data_column_to_float(y_column);
  // get_data_column gives an empty list for an absent column, so in a table with points a misspelt
  // column name is also stopped here, with a count of 0 in the message. Equal lengths keep the
  // burned column aligned with the points.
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

// Samples the raster at the position FlowInfo gives for each node, ignoring the table's own
// coordinates. The caller must pass the nodes in row order, since nodes[i] fills row i; only their
// number can be checked.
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

// Index rasters hold whole numbers, so their values are written with itoa rather than as decimal
// numbers by point_number.
void QelSpatialCSVReader::burn_raster_data_to_csv(const QelIndexRaster& ThisRaster, std::string column_name)
{
  burn_column(column_name, [&](float x, float y) { return itoa(ThisRaster.get_value_of_point(x, y)); });
}

// Hands back the eastings, northings and texts of the points on the raster as three parallel
// lists: entry k of each describes the same point. Row numbers of the table are lost, because
// points off the raster are left out.
void QelSpatialCSVReader::get_data_in_raster_for_snapping(std::string column_name, std::vector<float>& UTME,
                                                          std::vector<float>& UTMN,
                                                          std::vector<std::string>& data_vector)
{
  const auto column = data_map.find(column_name);
  if (column == data_map.end())
    qel_fatal("I am afraid you tried to access data in the csv file that isn't there.\nThe missing column name is: " +
              column_name);
  // Fills is_point_in_raster, which the loop below reads by point index, so it has to run first.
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
  // The results replace whatever the caller's vectors held, so repeated calls do not accumulate
  // points.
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
  // Each entry pairs a heading with the function that writes its value, so the header and the rows
  // stay in the same order when a column is added or moved.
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
    // The casts select the double precision overload. The coordinates are the same single
    // precision values widened, so a difference between the two cells comes from the calculation
    // and not from more exact input.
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
  // The flags must be refreshed before the loop tests them for each point.
  check_if_points_are_in_raster();
  qel_notice_stream() << "latitude,longitude" << std::endl;
  for (std::size_t i = 0; i < latitude.size() && i < longitude.size(); ++i)
    if (is_point_in_raster[i])
      qel_notice_stream() << point_number(latitude[i]) << "," << point_number(longitude[i]) << std::endl;
}
