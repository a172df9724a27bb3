// Rasters of a basin's cells, the painting of many basins into one raster,
// clipped DEMs, comparisons between basins and two small tables.
#include "basins/QelBasin.hpp"

#include <algorithm>

#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelTableSchema.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Coordinates keep 9 significant digits so that UTM northings stay whole metres.
const int CoordinateDigits = 9;
// Elevations keep 5 significant digits: 1234.56 is written as 1234.6.
const int ValueDigits = 5;
}  // namespace

// Gives the basin's cells one value on a grid of the DEM's size and nodata elsewhere. A value
// equal to NoDataValue would make the basin vanish from the result.
QelIndexRaster QelBasin::write_integer_data_to_QelIndexRaster(int value, const QelFlowInfo& flow) const
{
  QelIndexRaster raster(grid_header(), NoDataValue);
  for (const int node : BasinNodes)
    raster.set_data_element(flow.row_of_node(node), flow.col_of_node(node), value);
  return raster;
}

// Copies the raster's values inside the basin and leaves nodata outside. Values are not
// translated, so a source raster with another nodata code brings that code along.
QelIndexRaster QelBasin::write_raster_data_to_QelIndexRaster(const QelIndexRaster& raster,
                                                             const QelFlowInfo& flow) const
{
  check_grid("write_raster_data_to_QelIndexRaster", raster.get_NRows(), raster.get_NCols());
  QelIndexRaster result(grid_header(), NoDataValue);
  for (const int node : BasinNodes)
  {
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    result.set_data_element(row, col, raster.get_data_element(row, col));
  }
  return result;
}

// The array starts full of nodata, so only the basin's own cells need a write.
QelRaster QelBasin::write_real_data_to_QelRaster(float value, const QelFlowInfo& flow) const
{
  TNT::Array2D<float> grid(NRows, NCols, static_cast<float>(NoDataValue));
  for (const int node : BasinNodes)
    grid[flow.row_of_node(node)][flow.col_of_node(node)] = value;
  return QelRaster(grid_header(), grid);
}

QelRaster QelBasin::write_raster_data_to_QelRaster(const QelRaster& raster, const QelFlowInfo& flow) const
{
  check_grid("write_raster_data_to_QelRaster", raster.get_NRows(), raster.get_NCols());
  TNT::Array2D<float> grid(NRows, NCols, static_cast<float>(NoDataValue));
  for (const int node : BasinNodes)
  {
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    grid[row][col] = raster.get_data_element(row, col);
  }
  return QelRaster(grid_header(), grid);
}

// Paints basins so that smaller ones show on top of larger ones that contain them. The caller must
// pass the same basin_sizes map for all basins of a raster, since it tells how large the basin
// behind a painted value is.
void QelBasin::add_basin_to_QelIndexRaster(QelIndexRaster& raster, const QelFlowInfo& flow,
                                           std::map<int, int>& basin_sizes, int value) const
{
  // The size is entered before the grid is checked, so the map has this basin even when nothing is
  // painted.
  basin_sizes[value] = NumberOfCells;
  if (raster.get_NRows() != NRows || raster.get_NCols() != NCols)
  {
    qel_warning_stream() << "QelBasin::Add_basin_to_QelIndexRaster, failed to add basins" << std::endl
                         << "since QelIndexRaster does not have same georeferencing as basin." << std::endl;
    return;
  }
  const int raster_nodata = raster.get_NoDataValue();
  // The grid handle shares the raster's cells: one write per basin node.
  TNT::Array2D<int> cells = raster.get_RasterData_shared();
  // Neighbouring basin nodes mostly meet the same painted value: the verdict
  // for the last value met is kept instead of asking the map again.
  int last_value = raster_nodata;
  // These starting values are never used for a decision: nodata cells are dealt with first, so the
  // first painted cell differs from last_value and is looked up.
  bool last_overwritten = true;
  for (const int node : BasinNodes)
  {
    int& cell = cells[flow.row_of_node(node)][flow.col_of_node(node)];
    if (cell == raster_nodata)
    {
      cell = value;
      continue;
    }
    if (cell != last_value)
    {
      const auto painted = basin_sizes.find(cell);
      last_value = cell;
      // A basin of 50 cells replaces one of 200, but not the reverse, and on equal sizes the
      // earlier paint stays. A value the map does not know is painted over.
      last_overwritten = painted == basin_sizes.end() || NumberOfCells < painted->second;
    }
    if (last_overwritten)
      cell = value;
  }
}

// Lays the rasters over each other in list order: where several hold data the last one wins, and
// nodata never erases an earlier value.
QelRaster QelBasin::Merge_Basins(const std::vector<QelRaster>& rasters) const
{
  const float nodata = static_cast<float>(NoDataValue);
  TNT::Array2D<float> grid(NRows, NCols, nodata);
  for (const QelRaster& raster : rasters)
  {
    if (raster.get_NRows() != NRows || raster.get_NCols() != NCols)
    {
      qel_warning_stream() << "Warning: QelBasin::Merge_Basins: a raster of " << raster.get_NRows() << " rows and "
                           << raster.get_NCols() << " columns is not on the basin's grid; it is skipped." << std::endl;
      continue;
    }
    for (int row = 0; row < NRows; ++row)
      for (int col = 0; col < NCols; ++col)
      {
        const float value = raster.get_data_element(row, col);
        if (value != nodata)
          grid[row][col] = value;
      }
  }
  return QelRaster(grid_header(), grid);
}

// Cuts the rectangle around the basin, widened by the margin and clipped to the grid. Cells in it
// that lie outside the basin keep their values. The basin must have at least one node, or the
// limits below are never set.
QelRaster QelBasin::TrimPaddedRasterToBasin(int margin, const QelFlowInfo& flow, const QelRaster& raster) const
{
  check_grid("TrimPaddedRasterToBasin", raster.get_NRows(), raster.get_NCols());
  // A margin wider than the grid reaches its edges as the grid's side does,
  // and row + margin stays an int.
  margin = std::min(std::max(margin, 0), std::max(NRows, NCols));
  // The starting limits lie beyond real rows and columns, so the first node replaces all four.
  int min_row = 100000000, max_row = -1, min_col = 100000000, max_col = -1;
  for (const int node : BasinNodes)
  {
    const int row = flow.row_of_node(node), col = flow.col_of_node(node);
    min_row = std::min(min_row, row);
    max_row = std::max(max_row, row);
    min_col = std::min(min_col, col);
    max_col = std::max(max_col, col);
  }
  const int first_row = std::max(min_row - margin, 0);
  // On 100 rows, a basin from row 20 to 95 with margin 10 gives rows 10 to 99, as 105 is off the
  // grid. Both ends are included, hence 90 rows.
  const int last_row = (max_row + margin < NRows) ? max_row + margin : NRows - 1;
  const int first_col = std::max(min_col - margin, 0);
  const int last_col = (max_col + margin < NCols) ? max_col + margin : NCols - 1;

  const int new_rows = last_row - first_row + 1, new_cols = last_col - first_col + 1;
  TNT::Array2D<float> grid(new_rows, new_cols);
  for (int row = 0; row < new_rows; ++row)
    for (int col = 0; col < new_cols; ++col)
      grid[row][col] = raster.get_data_element(first_row + row, first_col + col);

  // The trimmed raster keeps the cell size, nodata value and georeferencing
  // of the raster it was cut from.
  qel_notice_stream() << "Trimming DataResolution: " << raster.get_DataResolution() << std::endl;
  // The header is cut with the same offsets as the cells, which keeps each value at its place on
  // the map.
  QelRaster trimmed(raster.grid_header().window(first_row, first_col, new_rows, new_cols), grid);
  trimmed.Update_GeoReferencingStrings();
  return trimmed;
}

// Compares the grid headers only; elevations are not looked at.
bool QelBasin::are_basins_from_same_base_DEM(const QelBasin& other) const
{
  return grid_header() == grid_header(other);
}

// Tests a single node, the other basin's outlet: whatever drains through a cell of this basin
// belongs to this basin too. A basin therefore counts as a subbasin of itself.
bool QelBasin::is_this_a_subbasin(const QelBasin& other) const
{
  if (!are_basins_from_same_base_DEM(other) || other.BasinNodes.empty())
    return false;
  return is_node_in_basin(other.BasinNodes.front()) == 1;
}

std::map<int, int> QelBasin::count_unique_values_from_litho_raster(const QelIndexRaster& litho,
                                                                   const QelFlowInfo& flow) const
{
  std::map<int, int> counts;
  // Each listed value starts at zero, so classes absent from the basin still appear in the result.
  for (const int value : litho.get_list_of_values())
    counts[value] = 0;
  for (const int node : BasinNodes)
  {
    float x = 0, y = 0;
    flow.get_x_and_y_from_current_node(node, x, y);
    // The lookup goes by coordinates and not by row and column, so the lithology raster need not
    // share the basin's grid. A value missing from the list gets its own entry here.
    ++counts[litho.get_value_of_point(x, y)];
  }
  return counts;
}

// Writes one line per basin node. The elevation is not stored in Point but sampled by coordinates
// as the line is written, so that raster may have a different grid.
void QelBasin::write_elevation_csv(std::string filename, const QelFlowInfo& flow, const QelRaster& elevation) const
{
  struct Point
  {
      float x, y;
  };
  typedef const Point& P;
  const QelTableSchema<Point> schema{
      {"x", [](std::ostream& out, P p) { out << qel_format_general(p.x, CoordinateDigits); }},
      {"y", [](std::ostream& out, P p) { out << qel_format_general(p.y, CoordinateDigits); }},
      {"z", [&](std::ostream& out, P p) { out << qel_format_general(elevation.get_value_of_point(p.x, p.y), ValueDigits); }}};
  QelOutputFile file(filename);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (const int node : BasinNodes)
  {
    Point p{0, 0};
    flow.get_x_and_y_from_current_node(node, p.x, p.y);
    schema.write_row(out, p);
  }
  file.commit();
}

// Writes the basin nodes that have a stream order, with their junction and geographic position. A
// basin without channel nodes gives a table with just its header.
void QelBasin::write_channel_network(std::string filename, const QelFlowInfo& flow,
                                     const QelJunctionNetwork& network) const
{
  const QelCoordinateConverterLLandUTM converter;
  struct Row
  {
      int node, order;
      double latitude, longitude;
  };
  typedef const Row& R;
  const QelTableSchema<Row> schema{
      {"JI", [&](std::ostream& out, R r) { out << network.get_Junction_of_Node(r.node, flow); }},
      {"stream_order", [](std::ostream& out, R r) { out << r.order; }},
      {"NI", [](std::ostream& out, R r) { out << r.node; }},
      {"latitude", [](std::ostream& out, R r) { out << qel_format_general(r.latitude, CoordinateDigits); }},
      {"longitude", [](std::ostream& out, R r) { out << qel_format_general(r.longitude, CoordinateDigits); }}};
  QelOutputFile file(filename);
  std::ostream& out = file.stream();
  schema.write_header(out);
  for (const int node : BasinNodes)
  {
    Row r{node, network.get_StreamOrder_of_Node(flow, node), 0, 0};
    // Nodes off the channel network are dropped before their coordinates are converted, which
    // saves that work for most cells of a typical basin.
    if (r.order == NoDataValue)
      continue;
    flow.get_lat_and_long_from_current_node(node, r.latitude, r.longitude, converter);
    schema.write_row(out, r);
  }
  file.commit();
}
