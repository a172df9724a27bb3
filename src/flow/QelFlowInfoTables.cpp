// QelFlowInfo: UTM zone lookups, latitude/longitude of cells and nodes, node
// tables with coordinates and flow bearings along node lists.
#include "flow/QelFlowInfo.hpp"

#include <iomanip>
#include <memory>
#include <iostream>

#include "toolbox/QelOutputFile.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelStatsTools.hpp"

namespace
{
void warn_cell_outside(int row, int col)
{
  std::cout << "WARNING: row " << row << " and column " << col << " lie outside the grid; skipped" << std::endl;
}

const char* const NoChannelProperties = "Cannot print since you have not calculated channel properties yet.";

struct NodeProperties
{
  const QelRaster* elevation;
  const QelRaster* flow_distance;
  const QelRaster* drainage_area;
};

// Checked nodes with their row, column, latitude, longitude and coordinates,
// and the flow distance, drainage area and elevation under them when given.
void write_node_properties_table(const QelFlowInfo& flow, const std::vector<int>& nodeindex_vec,
                                 const std::string& name, const NodeProperties* properties)
{
  const QelCoordinateConverterLLandUTM converter;
  QelOutputFile file(name);
  std::ostream& out = file.stream();
  out << (properties ? "id,row,column,latitude,longitude,x,y, flow distance(m), drainage area (m^2), elevation(m)\n"
                     : "nodeindex,row,column,latitude,longitude,x,y\n");
  for (int node : nodeindex_vec)
  {
    const int row = flow.get_NodeRow()[node];
    const int col = flow.get_NodeCol()[node];
    double x = 0, y = 0, latitude = 0, longitude = 0;
    flow.get_x_and_y_locations(row, col, x, y);
    flow.get_lat_and_long_locations(x, y, latitude, longitude, converter);
    out << std::setprecision(9) << node << "," << row << "," << col << "," << latitude << "," << longitude << ","
        << x << "," << y;
    if (properties)
      out << "," << std::setprecision(6) << properties->flow_distance->get_data_element(row, col) << ","
          << properties->drainage_area->get_data_element(row, col) << ","
          << properties->elevation->get_data_element(row, col);
    out << "\n";
  }
  file.commit();
  if (nodeindex_vec.empty())
    std::cout << NoChannelProperties << std::endl;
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
  check_node(node);
  get_lat_and_long_locations(NodeRow[node], NodeCol[node], lat, longitude, Converter);
}

void QelFlowInfo::get_x_and_y_from_latlong(double latitude, double longitude, double& northing,
                                           double& easting) const
{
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
  const float west_edge = static_cast<float>(col) * cellsize + xmin;
  const float north_edge = static_cast<float>(nrows - row) * cellsize + ymin;
  x = static_cast<float>(static_cast<double>(west_edge) + 0.5 * cellsize + 0.0001 * cellsize);
  y = static_cast<float>(static_cast<double>(north_edge) - 0.5 * cellsize + 0.0001 * cellsize);
}

// The node table read by mapping tools, entries that are no node skipped;
// with_position adds each entry's place in the list (a skipped entry still
// uses up its number).
void write_nodeindex_table(const QelFlowInfo& flow, const std::vector<int>& nodeindex_vec,
                           const std::string& outfilename, bool with_position)
{
  const std::string name = qel_without_extension(outfilename) + "_nodeindices_for_Arc.csv";
  std::cout << "the Arc filename is: " << name << std::endl;
  QelOutputFile file(name);
  std::ostream& out = file.stream();
  out << std::setprecision(9);
  out << (with_position ? "x,y,node,row,col,unique_ID\n" : "x,y,node,row,col\n");
  const std::vector<int>& node_row = flow.get_NodeRow();
  const std::vector<int>& node_col = flow.get_NodeCol();
  for (std::size_t position = 0; position < nodeindex_vec.size(); ++position)
  {
    const int node = nodeindex_vec[position];
    if (node < 0 || node >= flow.get_NDataNodes())
      continue;
    float x = 0, y = 0;
    nudged_centre(flow.get_NRows(), flow.get_XMinimum(), flow.get_YMinimum(), flow.get_DataResolution(),
                  node_row[node], node_col[node], x, y);
    out << static_cast<double>(x) << "," << static_cast<double>(y) << "," << node << "," << node_row[node] << ","
        << node_col[node];
    if (with_position)
      out << "," << position;
    out << "\n";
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
  QelOutputFile file(outfilename);
  std::ostream& out = file.stream();
  out << std::setprecision(9);
  out << "id,x,y,latitude,longitude";
  if (raster)
    out << "," << column_name;
  out << "\n";
  const std::vector<int>& node_row = flow.get_NodeRow();
  const std::vector<int>& node_col = flow.get_NodeCol();
  for (int node : nodeindex_vec)
  {
    double x = 0, y = 0, latitude = 0, longitude = 0;
    flow.get_x_and_y_locations(node_row[node], node_col[node], x, y);
    flow.get_lat_and_long_locations(x, y, latitude, longitude, converter);
    out << node << "," << x << "," << y << "," << latitude << "," << longitude;
    if (raster)
      out << "," << raster->get_data_element(node_row[node], node_col[node]);
    out << "\n";
  }
  file.commit();
}
}  // namespace

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file(std::vector<int>& nodeindex_vec,
                                                          std::string outfilename) const
{
  write_nodeindex_table(*this, nodeindex_vec, outfilename, false);
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_Unique(std::vector<int>& nodeindex_vec,
                                                                 std::string outfilename) const
{
  write_nodeindex_table(*this, nodeindex_vec, outfilename, true);
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int>& nodeindex_vec,
                                                                       std::string outfilename) const
{
  // Every node is checked before the file is opened, so a bad list leaves no
  // partial table behind.
  check_node_list(nodeindex_vec);
  write_latlong_table(*this, nodeindex_vec, outfilename, nullptr, "");
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int>& nodeindex_vec,
                                                                       std::string outfilename, QelRaster& Raster,
                                                                       std::string column_name) const
{
  check_node_list(nodeindex_vec);
  check_same_grid(Raster);
  write_latlong_table(*this, nodeindex_vec, outfilename, &Raster, column_name);
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int> rows, std::vector<int> cols,
                                                                       std::string path, std::string filename) const
{
  if (rows.size() != cols.size())
    qel_fatal("You are trying to print a csv from a row and column list but the two vectors are not the same size\n"
              "Fatal error, exiting. ");
  const QelCoordinateConverterLLandUTM converter;
  QelOutputFile file(path + filename + "_nodes.csv");
  std::ostream& out = file.stream();
  out << std::setprecision(9);
  out << "nodeindex,row,column,latitude,longitude,x,y\n";
  for (std::size_t i = 0; i < rows.size(); ++i)
  {
    const int row = rows[i];
    const int col = cols[i];
    if (row < 0 || row >= NRows || col < 0 || col >= NCols)
    {
      warn_cell_outside(row, col);
      continue;
    }
    double x = 0, y = 0, latitude = 0, longitude = 0;
    get_x_and_y_locations(row, col, x, y);
    get_lat_and_long_locations(x, y, latitude, longitude, converter);
    out << NodeIndex[row][col] << "," << row << "," << col << "," << latitude << "," << longitude << "," << x << ","
        << y << "\n";
  }
  file.commit();
}

void QelFlowInfo::print_vector_of_nodeindices_to_csv_file_with_latlong(std::vector<int> nodeindex_vec,
                                                                       std::string path, std::string filename) const
{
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
  const bool has_bearings = n_nodes >= 0 && 2L * n_nodes < n_listed;
  if (has_bearings)
    for (long i = n_nodes; i < n_listed - n_nodes; ++i)
    {
      check_node(nodeindex_vec[i - n_nodes]);
      check_node(nodeindex_vec[i]);
      check_node(nodeindex_vec[i + n_nodes]);
    }

  std::unique_ptr<QelOutputFile> file;
  if (print_bearings)
  {
    file.reset(new QelOutputFile(outfile_name));
    file->stream() << "latitude,longitude,bearing,bearing_degree\n" << std::setprecision(9);
  }

  const QelCoordinateConverterLLandUTM converter;
  std::vector<int> nodes;
  std::vector<float> bearings;
  if (has_bearings)
  {
    for (long i = n_nodes; i < n_listed - n_nodes; ++i)
    {
      const int upstream = nodeindex_vec[i - n_nodes];
      const int centre = nodeindex_vec[i];
      const int downstream = nodeindex_vec[i + n_nodes];
      float ux = 0, uy = 0, cx = 0, cy = 0, dx = 0, dy = 0;
      get_x_and_y_locations(NodeRow[upstream], NodeCol[upstream], ux, uy);
      get_x_and_y_locations(NodeRow[centre], NodeCol[centre], cx, cy);
      get_x_and_y_locations(NodeRow[downstream], NodeCol[downstream], dx, dy);
      const double incoming = clockwise_angle_between_vector_and_north(ux, uy, cx, cy);
      const double outgoing = clockwise_angle_between_vector_and_north(cx, cy, dx, dy);
      // The plain mean of the two azimuths, without wrap-around at north.
      const float bearing = static_cast<float>((incoming - outgoing) / 2 + outgoing);
      nodes.push_back(centre);
      bearings.push_back(bearing);
      if (file)
      {
        double latitude = 0, longitude = 0;
        get_lat_and_long_locations(NodeRow[centre], NodeCol[centre], latitude, longitude, converter);
        file->stream() << latitude << "," << longitude << "," << bearing << "," << deg(bearing) << "\n";
      }
    }
  }
  if (file)
    file->commit();
  bearing_nodes.swap(nodes);
  bearing_values.swap(bearings);
}
