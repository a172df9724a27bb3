// QelFlowInfo: UTM zone lookups, latitude/longitude of cells and nodes, node
// tables with coordinates and flow bearings along node lists.
#include "flow/QelFlowInfo.hpp"

#include <iomanip>
#include <memory>

#include "toolbox/QelOutputFile.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Reports a cell and returns, so the caller decides what to do next; the row and column table
// moves on to its next pair.
void warn_cell_outside(int row, int col)
{
  qel_warning_stream() << "WARNING: row " << row << " and column " << col << " lie outside the grid; skipped"
                       << std::endl;
}

// Printed when the node list is empty, after the table holding just its header has been committed,
// so a caller still gets a file.
const char* const NoChannelProperties = "Cannot print since you have not calculated channel properties yet.";

// Borrowed rasters for the three optional columns of the node table. The struct owns nothing: when
// it is passed at all, write_node_properties_table dereferences all three pointers, so none may be
// null and the rasters must outlive the call.
struct NodeProperties
{
  const QelRaster* elevation;
  const QelRaster* flow_distance;
  const QelRaster* drainage_area;
};

// A row of the node tables: a node, its grid position, coordinates and
// latitude and longitude.
struct TableNode
{
    // The member order matters, because rows are built by position as {node, row, col, 0, 0, 0, 0}
    // and the four doubles are filled in afterwards.
    int node, row, col;
    double x, y, latitude, longitude;
};
typedef const TableNode& R;

// The value of `raster` under the row's cell as a float column.
QelTableSchema<TableNode>::Formatter raster_column(const QelRaster& raster, int precision)
{
  // The raster is captured by reference, so it has to live as long as the schema that holds this
  // formatter. The precision is captured by value and set on each write, since setprecision stays
  // in force on a stream until it is changed.
  return [&raster, precision](std::ostream& out, R r) {
    out << std::setprecision(precision) << raster.get_data_element(r.row, r.col);
  };
}

// "nodeindex,row,column,latitude,longitude,x,y" (or "id" for the node),
// the coordinates with 9 significant digits.
QelTableSchema<TableNode> node_position_columns(const char* node_header)
{
  // Each floating-point column sets its own precision instead of relying on the stream. The raster
  // columns that may follow switch to 6 digits, and without the reset here the next row's latitude
  // would be written with 6 as well.
  return {{node_header, [](std::ostream& out, R r) { out << r.node; }},
          {"row", [](std::ostream& out, R r) { out << r.row; }},
          {"column", [](std::ostream& out, R r) { out << r.col; }},
          {"latitude", [](std::ostream& out, R r) { out << std::setprecision(9) << r.latitude; }},
          {"longitude", [](std::ostream& out, R r) { out << std::setprecision(9) << r.longitude; }},
          {"x", [](std::ostream& out, R r) { out << std::setprecision(9) << r.x; }},
          {"y", [](std::ostream& out, R r) { out << std::setprecision(9) << r.y; }}};
}

// Checked nodes with their row, column, latitude, longitude and coordinates,
// and the flow distance, drainage area and elevation under them when given.
void write_node_properties_table(const QelFlowInfo& flow, const std::vector<int>& nodeindex_vec,
                                 const std::string& name, const NodeProperties* properties)
{
  const QelCoordinateConverterLLandUTM converter;
  // The presence of properties changes the table in two ways: the node column is headed "id"
  // instead of "nodeindex", and three raster columns are added at the end.
  QelTableSchema<TableNode> schema = node_position_columns(properties ? "id" : "nodeindex");
  if (properties)
  {
    // The leading space is part of the header text, so a reader that looks columns up by name has
    // to include it. Six significant digits in the default float format mean that an area of
    // 1234567 is written as 1.23457e+06.
    schema.add(" flow distance(m)", raster_column(*properties->flow_distance, 6));
    schema.add(" drainage area (m^2)", raster_column(*properties->drainage_area, 6));
    schema.add(" elevation(m)", raster_column(*properties->elevation, 6));
  }
  QelOutputFile file(name);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (int node : nodeindex_vec)
  {
    // There is no range check here: both callers run check_node_list first, and a new caller must
    // do the same.
    TableNode r{node, flow.row_of_node(node), flow.col_of_node(node), 0, 0, 0, 0};
    // The coordinates must come first, because the latitude and longitude on the next line are
    // computed from r.x and r.y.
    flow.get_x_and_y_locations(r.row, r.col, r.x, r.y);
    flow.get_lat_and_long_locations(r.x, r.y, r.latitude, r.longitude, converter);
    schema.write_row(out, r);
  }
  file.commit();
  if (nodeindex_vec.empty())
    qel_warning_stream() << NoChannelProperties << std::endl;
}
}  // namespace

// ---------------------------------------------------------------------------
// Georeferencing
// ---------------------------------------------------------------------------

void QelFlowInfo::get_lat_and_long_locations(double X, double Y, double& lat, double& longitude,
                                             QelCoordinateConverterLLandUTM Converter) const
{
  get_lat_and_long_of_point(X, Y, lat, longitude, Converter);
}

void QelFlowInfo::get_lat_and_long_from_current_node(int node, double& lat, double& longitude,
                                                     QelCoordinateConverterLLandUTM Converter) const
{
  // Checked before the node is used to look up its row and column.
  check_node(node);
  get_lat_and_long_locations(row_of_node(node), col_of_node(node), lat, longitude, Converter);
}

// The results come back northing first and easting second, so y precedes x in the argument list
// despite the order in the method's name.
void QelFlowInfo::get_x_and_y_from_latlong(double latitude, double longitude, double& northing,
                                           double& easting) const
{
  // The zone object is built anew on each call from this grid's own georeferencing strings.
  QelGridUTMZone(GeoReferencingStrings, NoDataValue).UTM(latitude, longitude, QelCoordinateConverterLLandUTM(), northing,
                                                         easting);
}

// ---------------------------------------------------------------------------
// Node tables
// ---------------------------------------------------------------------------

namespace
{
// The nudged cell centre of the node tables read by mapping tools: a ten-
// thousandth of a cell north-east of the centre, rounded to single precision.
void nudged_centre(int nrows, float xmin, float ymin, float cellsize, int row, int col, float& x, float& y)
{
  // Rows count down from the north while ymin is the southern edge, hence nrows - row. With 100
  // rows, a cell size of 10, xmin 500 and ymin 1000, cell (0, 0) has its west edge at 500 and its
  // north edge at 2000.
  const float west_edge = static_cast<float>(col) * cellsize + xmin;
  const float north_edge = static_cast<float>(nrows - row) * cellsize + ymin;
  // The half cell and the nudge are added in double and rounded to float once at the end. For the
  // cell with edges 500 and 2000 and size 10, x is 500 + 5 + 0.001 = 505.001 and y is 2000 - 5 +
  // 0.001 = 1995.001, both before rounding.
  x = static_cast<float>(static_cast<double>(west_edge) + 0.5 * cellsize + 0.0001 * cellsize);
  y = static_cast<float>(static_cast<double>(north_edge) - 0.5 * cellsize + 0.0001 * cellsize);
}

// The node table read by mapping tools, entries that are no node skipped;
// with_position adds each entry's place in the list (a skipped entry still
// uses up its number).
void write_nodeindex_table(const QelFlowInfo& flow, const std::vector<int>& nodeindex_vec,
                           const std::string& outfilename, bool with_position)
{
  // The caller's extension is dropped before the suffix goes on, so "heads.csv" becomes
  // "heads_nodeindices_for_Arc.csv". The notice tells the user the name actually written.
  const std::string name = qel_without_extension(outfilename) + "_nodeindices_for_Arc.csv";
  qel_notice_stream() << "the Arc filename is: " << name << std::endl;
  struct Row
  {
      // Index into the caller's list, not the number of the row in the table.
      std::size_t position;
      int node, row, col;
      float x, y;
  };
  typedef const Row& P;
  QelTableSchema<Row> schema{{"x", [](std::ostream& out, P r) { out << static_cast<double>(r.x); }},
                             {"y", [](std::ostream& out, P r) { out << static_cast<double>(r.y); }},
                             {"node", [](std::ostream& out, P r) { out << r.node; }},
                             {"row", [](std::ostream& out, P r) { out << r.row; }},
                             {"col", [](std::ostream& out, P r) { out << r.col; }}};
  schema.add_if(with_position, "unique_ID", [](std::ostream& out, P r) { out << r.position; });
  QelOutputFile file(name);
  std::ostream& out = file.stream();
  // The formatters of this table set no precision themselves, so it has to be on the stream before
  // the first row. Nine significant digits are enough to read a float back unchanged.
  out << std::setprecision(9);
  schema.write_header(out);
  for (std::size_t position = 0; position < nodeindex_vec.size(); ++position)
  {
    const int node = nodeindex_vec[position];
    // Tested before the row and column lookups below, which need a valid node. If the list is {5,
    // -1, 7} and 5 and 7 are nodes, two rows are written, with unique_ID 0 and 2.
    if (node < 0 || node >= flow.get_NDataNodes())
      continue;
    Row r{position, node, flow.row_of_node(node), flow.col_of_node(node), 0, 0};
    nudged_centre(flow.get_NRows(), flow.get_XMinimum(), flow.get_YMinimum(), flow.get_DataResolution(), r.row,
                  r.col, r.x, r.y);
    schema.write_row(out, r);
  }
  file.commit();
}

// Nodes with their coordinates, latitude and longitude, and the value of
// `raster` under a column of that name when one is given. The nodes are
// checked already.
void write_latlong_table(const QelFlowInfo& flow, const std::vector<int>& nodeindex_vec,
                         const std::string& outfilename, const QelRaster* raster, const std::string& column_name)
{
  const QelCoordinateConverterLLandUTM converter;
  // These columns carry no precision of their own and depend on the 9 digits set on the stream
  // below.
  QelTableSchema<TableNode> schema{{"id", [](std::ostream& out, R r) { out << r.node; }},
                                 {"x", [](std::ostream& out, R r) { out << r.x; }},
                                 {"y", [](std::ostream& out, R r) { out << r.y; }},
                                 {"latitude", [](std::ostream& out, R r) { out << r.latitude; }},
                                 {"longitude", [](std::ostream& out, R r) { out << r.longitude; }}};
  // The precision here has to match the stream's 9 digits. It stays set after the raster value is
  // written, so another number would also change the coordinates of every following row.
  if (raster)
    schema.add(column_name, raster_column(*raster, 9));
  QelOutputFile file(outfilename);
  std::ostream& out = file.stream();
  out << std::setprecision(9);
  schema.write_header(out);
  for (int node : nodeindex_vec)
  {
    TableNode r{node, flow.row_of_node(node), flow.col_of_node(node), 0, 0, 0, 0};
    flow.get_x_and_y_locations(r.row, r.col, r.x, r.y);
    flow.get_lat_and_long_locations(r.x, r.y, r.latitude, r.longitude, converter);
    schema.write_row(out, r);
  }
  file.commit();
}
}  // namespace

// The list is not checked as a whole: entries out of range are left out of the table, unlike in
// the latitude and longitude tables, which check the list before writing.
void QelFlowInfo::print_vector_of_nodeindices_to_csv_file(const std::vector<int>& nodeindex_vec,
                                                          std::string outfilename) const
{
  write_nodeindex_table(*this, nodeindex_vec, outfilename, false);
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_Unique(const std::vector<int>& nodeindex_vec,
                                                                 std::string outfilename) const
{
  write_nodeindex_table(*this, nodeindex_vec, outfilename, true);
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_with_latlong(const std::vector<int>& nodeindex_vec,
                                                                       std::string outfilename) const
{
  // Every node is checked before the file is opened, so a bad list leaves no
  // partial table behind.
  check_node_list(nodeindex_vec);
  // With a null raster no extra column is added, so the empty column name goes unused.
  write_latlong_table(*this, nodeindex_vec, outfilename, nullptr, "");
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_with_latlong(const std::vector<int>& nodeindex_vec,
                                                                       std::string outfilename, QelRaster& Raster,
                                                                       std::string column_name) const
{
  check_node_list(nodeindex_vec);
  // The raster is read at the flow grid's row and column, which only picks the right cell when
  // both share the same grid.
  check_same_grid(Raster);
  write_latlong_table(*this, nodeindex_vec, outfilename, &Raster, column_name);
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int> rows, std::vector<int> cols,
                                                                       std::string path, std::string filename) const
{
  // Compared before the file is opened, as the loop below uses one index for both lists.
  if (rows.size() != cols.size())
    qel_fatal("You are trying to print a csv from a row and column list but the two vectors are not the same size\n"
              "Fatal error, exiting. ");
  const QelCoordinateConverterLLandUTM converter;
  const QelTableSchema<TableNode> schema = node_position_columns("nodeindex");
  // Path and filename are joined without a separator, so the path must end in its own: "out/" and
  // "basin" give "out/basin_nodes.csv".
  QelOutputFile file(path + filename + "_nodes.csv");
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (std::size_t i = 0; i < rows.size(); ++i)
  {
    TableNode r{0, rows[i], cols[i], 0, 0, 0, 0};
    // Must stay ahead of the node and coordinate lookups, which take the row and column as given.
    // A pair outside the grid costs a warning and its row; the rest of the table is still written.
    if (r.row < 0 || r.row >= NRows || r.col < 0 || r.col >= NCols)
    {
      warn_cell_outside(r.row, r.col);
      continue;
    }
    r.node = node_of_cell(r.row, r.col);
    get_x_and_y_locations(r.row, r.col, r.x, r.y);
    get_lat_and_long_locations(r.x, r.y, r.latitude, r.longitude, converter);
    schema.write_row(out, r);
  }
  file.commit();
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int> nodeindex_vec,
                                                                       std::string path, std::string filename) const
{
  // An empty list goes on to the writer, which produces a table with a header only and a warning.
  check_node_list(nodeindex_vec);
  write_node_properties_table(*this, nodeindex_vec, path + filename + "_nodes.csv", nullptr);
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int> nodeindex_vec,
                                                                       std::string path, std::string filename,
                                                                       QelRaster& Elevation, QelRaster& FlowDistance,
                                                                       QelRaster& DrainageArea) const
{
  check_node_list(nodeindex_vec);
  check_same_grid(Elevation);
  check_same_grid(FlowDistance);
  check_same_grid(DrainageArea);
  // Filled by position in the order of the struct's fields: elevation, flow distance, drainage
  // area. All three have the same type, so a swap would compile and put values under the wrong
  // headers; the table itself prints elevation last.
  const NodeProperties properties{&Elevation, &FlowDistance, &DrainageArea};
  write_node_properties_table(*this, nodeindex_vec, path + filename + "_nodes.csv", &properties);
}

// ---------------------------------------------------------------------------
// Bearings
// ---------------------------------------------------------------------------

void QelFlowInfo::calculate_bearings_from_nodelist(std::vector<int> nodeindex_vec, int n_nodes,
                                                   bool print_bearings, std::string outfile_name,
                                                   std::vector<int>& bearing_nodes,
                                                   std::vector<float>& bearing_values) const
{
  const long n_listed = static_cast<long>(nodeindex_vec.size());
  // A bearing needs n_nodes entries on both sides of its centre. With 10 listed nodes and n_nodes
  // 3, the centres are indices 3 to 6, giving four bearings; with n_nodes 5, 10 < 10 fails and
  // there are none. The signed long keeps the index arithmetic below from wrapping.
  const bool has_bearings = n_nodes >= 0 && 2L * n_nodes < n_listed;
  if (has_bearings)
    for (long i = n_nodes; i < n_listed - n_nodes; ++i)
    {
      // Checked in a pass of its own, before the table is opened and any result is built. Only the
      // entries used later are covered: with 10 nodes and n_nodes 4 these are indices 0, 1, 4, 5,
      // 8 and 9.
      check_node(nodeindex_vec[i - n_nodes]);
      check_node(nodeindex_vec[i]);
      check_node(nodeindex_vec[i + n_nodes]);
    }

  struct Row
  {
      double latitude, longitude;
      float bearing;
  };
  typedef const Row& B;
  // The bearing column holds the value as computed, and bearing_degree the same value passed
  // through deg().
  const QelTableSchema<Row> schema{{"latitude", [](std::ostream& out, B r) { out << r.latitude; }},
                                   {"longitude", [](std::ostream& out, B r) { out << r.longitude; }},
                                   {"bearing", [](std::ostream& out, B r) { out << r.bearing; }},
                                   {"bearing_degree", [](std::ostream& out, B r) { out << deg(r.bearing); }}};
  // Stays null unless printing is asked for, and the later steps test it instead of
  // print_bearings. When printing is on but no bearing can be formed, the table has just its
  // header.
  std::unique_ptr<QelOutputFile> file;
  if (print_bearings)
  {
    file.reset(new QelOutputFile(outfile_name));
    schema.write_header(file->stream());
    file->stream() << std::setprecision(9);
  }

  const QelCoordinateConverterLLandUTM converter;
  // Results gather in local vectors, so the caller's two vectors keep their old contents until the
  // whole calculation is done.
  std::vector<int> nodes;
  std::vector<float> bearings;
  if (has_bearings)
  {
    for (long i = n_nodes; i < n_listed - n_nodes; ++i)
    {
      // The list is taken to run downstream, and neighbours are chosen by position in it, n_nodes
      // entries away, not by following receivers.
      const int upstream = nodeindex_vec[i - n_nodes];
      const int centre = nodeindex_vec[i];
      const int downstream = nodeindex_vec[i + n_nodes];
      float ux = 0, uy = 0, cx = 0, cy = 0, dx = 0, dy = 0;
      get_x_and_y_locations(row_of_node(upstream), col_of_node(upstream), ux, uy);
      get_x_and_y_locations(row_of_node(centre), col_of_node(centre), cx, cy);
      get_x_and_y_locations(row_of_node(downstream), col_of_node(downstream), dx, dy);
      // Azimuth of the line from the upstream node to the centre; the next one runs from the
      // centre to the downstream node. Azimuths of 1.0 and 2.0 give a bearing of (1.0 - 2.0) / 2 +
      // 2.0 = 1.5.
      const double incoming = clockwise_angle_between_vector_and_north(ux, uy, cx, cy);
      const double outgoing = clockwise_angle_between_vector_and_north(cx, cy, dx, dy);
      // The plain mean of the two azimuths, without wrap-around at north.
      const float bearing = static_cast<float>((incoming - outgoing) / 2 + outgoing);
      // Both vectors grow together, so entry k of each belongs to the same centre, which is entry
      // k + n_nodes of the input list.
      nodes.push_back(centre);
      bearings.push_back(bearing);
      if (file)
      {
        Row row{0, 0, bearing};
        get_lat_and_long_locations(row_of_node(centre), col_of_node(centre), row.latitude, row.longitude, converter);
        schema.write_row(file->stream(), row);
      }
    }
  }
  if (file)
    file->commit();
  // Replaces whatever the caller's vectors held instead of appending to it; when no bearing could
  // be formed, both end up empty.
  bearing_nodes.swap(nodes);
  bearing_values.swap(bearings);
}
