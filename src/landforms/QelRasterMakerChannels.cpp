// QelRasterMaker: channel elevations written from a point table, and one-cell
// buffers that wall a channel or a basin in so that water leaves it at one
// outlet only. The typical grid holds nodata everywhere but the channel
// points or the basin; the buffers rise above the data they surround, and the
// lowest point keeps its nodata neighbours open as the outlet.
//
// Every operation works on a copy of the grid and installs the result.
#include "landforms/QelRasterMaker.hpp"

#include <algorithm>

#include "points/QelSpatialCSVReader.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The eight neighbours in the order the buffers visit them.
constexpr int BufferRowOffset[8] = {1, 1, 1, 0, 0, -1, -1, -1};
// Read at the same k as BufferRowOffset, so the two tables must be changed as a pair: k = 1 is the
// step (1, 0) and k = 5 is (-1, 1). The pair (0, 0) does not occur.
constexpr int BufferColOffset[8] = {1, 0, -1, 1, -1, 1, 0, -1};

// The rise of a buffer cell over one diagonal step at the gradient `slope`.
float buffer_increment(float cellsize, float slope)
{
  // A cell size of 10 and a slope of 0.1 give about 1.414. Straight neighbours get the same rise
  // as diagonal ones, because the callers add this single value whatever the direction.
  return static_cast<float>(static_cast<double>(cellsize) * 1.4142135623730951 * slope);
}

// The k-th neighbour of (row, col), an index beyond the grid replaced by the
// cell's own.
void clamped_neighbour(int row, int col, int k, int nrows, int ncols, int& nrow, int& ncol)
{
  // The index is clamped separately for row and column, so a diagonal step over an edge turns into
  // a step along it. From (0, 5), k = 5 aims at (-1, 6) and yields (0, 6), while k = 6 aims at
  // (-1, 5) and yields the cell itself.
  nrow = row + BufferRowOffset[k];
  ncol = col + BufferColOffset[k];
  if (nrow < 0 || nrow >= nrows)
    nrow = row;
  if (ncol < 0 || ncol >= ncols)
    ncol = col;
}

void warn_point_off_grid(std::size_t index, float x, float y)
{
  qel_warning_stream().counting(1) << "WARNING: point " << index << " at (" << qel_format_general(x, 9) << ", "
                                   << qel_format_general(y, 9) << ") lies outside the raster; it is skipped."
                                   << std::endl;
}

// The first position of the smallest value strictly below `start` among the
// listed candidates, or -1.
int first_lowest(const std::vector<float>& values, const std::vector<bool>& candidate, float start, float& minimum)
{
  // The strict comparison keeps the earliest of equal values: 5, 3, 3 gives index 1 if all are
  // candidates. When nothing qualifies, `minimum` comes back as `start`. The candidate list must
  // be at least as long as `values`.
  minimum = start;
  int lowest = -1;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (candidate[i] && values[i] < minimum)
    {
      minimum = values[i];
      lowest = static_cast<int>(i);
    }
  return lowest;
}

const char* const ImposeMessage =
    "I am making an elevation map. This will not work if points in the raster lie outside of the csv channel points.";
}  // namespace

void QelRasterMaker::impose_points(std::vector<float>& x, std::vector<float>& y,
                                   std::vector<float>& values, bool with_buffer, float slope, bool report_points)
{
  // The shortest of the three lists decides how many points are used; surplus entries at the end
  // of the others are ignored.
  const std::size_t n_points = std::min({values.size(), x.size(), y.size()});
  values.resize(n_points);
  std::vector<int> rows(n_points), cols(n_points);
  std::vector<bool> on_grid(n_points);
  // All points are located before the lowest is sought, so that a point off the grid cannot be
  // picked as the outlet.
  for (std::size_t i = 0; i < n_points; ++i)
  {
    get_row_and_col_of_a_point(x[i], y[i], rows[i], cols[i]);
    on_grid[i] = rows[i] != NoDataValue && cols[i] != NoDataValue;
  }

  int lowest = -1;
  if (with_buffer)
  {
    float minimum = 0;
    // With no point on the grid below 1e10 the result is -1, which matches no j in the loop below,
    // and the notice then prints the starting value of 1e10.
    lowest = first_lowest(values, on_grid, 1e10f, minimum);
    qel_notice_stream() << "The minimum elevation is: " << minimum << std::endl;
  }
  qel_notice_stream() << ImposeMessage << std::endl;

  const float ndv = static_cast<float>(NoDataValue);
  const float increment = buffer_increment(DataResolution, slope);
  // TNT arrays share their storage when assigned, so an explicit copy is needed to leave
  // RasterData alone until the end. This one copy is both read and written: walls raised for
  // earlier points count as data for later ones.
  TNT::Array2D<float> grid = RasterData.copy();
  for (std::size_t j = 0; j < n_points; ++j)
  {
    if (report_points)
    {
      qel_notice_stream() << "At i " << j << ", X is: " << qel_format_general(x[j], 9)
                          << ", and Y is: " << qel_format_general(y[j], 9) << "; elevation is: " << values[j]
                          << std::endl;
      qel_notice_stream() << "Row is: " << rows[j] << ", and col is: " << cols[j] << std::endl;
    }
    if (!on_grid[j])
    {
      warn_point_off_grid(j, x[j], y[j]);
      continue;
    }
    // The write is unconditional, so a channel point replaces a wall that an earlier neighbour put
    // on its cell, and the last of several points in one cell wins. It must come before the
    // neighbours are buffered.
    grid[rows[j]][cols[j]] = values[j];
    if (!with_buffer || static_cast<int>(j) == lowest)
      continue;
    for (int k = 0; k < 8; ++k)
    {
      int nrow = 0, ncol = 0;
      clamped_neighbour(rows[j], cols[j], k, NRows, NCols, nrow, ncol);
      // Data and walls already standing are kept, so the first point to reach a nodata cell sets
      // its height. A point at 100 with an increment of 1.41 raises a wall of 101.41.
      if (grid[nrow][ncol] == ndv)
        grid[nrow][ncol] = values[j] + increment;
    }
  }
  install_grid(grid);
}

void QelRasterMaker::impose_channels(QelSpatialCSVReader& points, std::string column)
{
  std::vector<float> x, y;
  points.get_x_and_y_from_latlong(x, y);
  std::vector<float> values = points.data_column_to_float(column);
  // The slope of 0 has no effect here, since the increment is used only when the buffer is on.
  impose_points(x, y, values, false, 0.0f, false);
}

void QelRasterMaker::impose_channels_at_XY(const QelSpatialCSVReader& points, const std::string& column,
                                           const std::string& x_column, const std::string& y_column)
{
  // The coordinates are taken from the named columns with no conversion, so they must already be
  // in the coordinate system of the raster.
  std::vector<float> x = points.data_column_to_float(x_column);
  std::vector<float> y = points.data_column_to_float(y_column);
  std::vector<float> values = points.data_column_to_float(column);
  impose_points(x, y, values, false, 0.0f, false);
}

void QelRasterMaker::impose_channels_with_buffer(QelSpatialCSVReader& points, float slope, std::string column)
{
  std::vector<float> x, y;
  points.get_x_and_y_from_latlong(x, y);
  std::vector<float> values = points.data_column_to_float(column);
  impose_points(x, y, values, true, slope, false);
}

void QelRasterMaker::impose_channels_with_buffer_use_XY(QelSpatialCSVReader& points, float slope,
                                                        std::string column)
{
  // The column names X and Y are fixed here, and the last argument below turns on the printed
  // report of each point.
  std::vector<float> x = points.data_column_to_float("X");
  std::vector<float> y = points.data_column_to_float("Y");
  std::vector<float> values = points.data_column_to_float(column);
  impose_points(x, y, values, true, slope, true);
}

void QelRasterMaker::buffer_basin_to_single_outlet(float slope)
{
  if (NRows <= 2)
    return;
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> grid = RasterData.copy();

  // Edge cells: data cells of the inner grid with a nodata neighbour.
  std::vector<int> edge_rows, edge_cols;
  std::vector<float> edge_values;
  // The one-cell margin keeps every neighbour index inside the grid, which is why the offsets can
  // be added here and in the wall loop without clamping. Data cells on the outer ring are not
  // treated as edge cells.
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
    {
      if (grid[row][col] == ndv)
        continue;
      bool beside_nodata = false;
      for (int k = 0; k < 8 && !beside_nodata; ++k)
        beside_nodata = grid[row + BufferRowOffset[k]][col + BufferColOffset[k]] == ndv;
      if (beside_nodata)
      {
        // The three lists run in parallel. They are completed before any wall is written;
        // otherwise a new wall would count as data and change which cells are found to lie beside
        // nodata.
        edge_rows.push_back(row);
        edge_cols.push_back(col);
        edge_values.push_back(grid[row][col]);
      }
    }
  float minimum = 0;
  // Every edge cell is a candidate, and equal heights go to the first in row-major order.
  const int lowest = first_lowest(edge_values, std::vector<bool>(edge_values.size(), true), 1e14f, minimum);

  const float increment = buffer_increment(DataResolution, slope);
  for (std::size_t e = 0; e < edge_values.size(); ++e)
  {
    if (static_cast<int>(e) == lowest)
    {
      qel_notice_stream() << "Found the minimum elevation edge node." << std::endl;
      continue;
    }
    for (int k = 0; k < 8; ++k)
    {
      // The reference writes straight into `grid`, so a nodata cell shared by several edge cells
      // keeps the wall of the first one in row-major order.
      float& neighbour = grid[edge_rows[e] + BufferRowOffset[k]][edge_cols[e] + BufferColOffset[k]];
      if (neighbour == ndv)
        neighbour = edge_values[e] + increment;
    }
  }
  install_grid(grid);
}

// Takes the outlet from a point table instead of from the basin's edge. The unnamed float is
// ignored: walls here rise by the fixed BufferRise, not by a slope.
void QelRasterMaker::buffer_basin_to_single_outlet(QelSpatialCSVReader& points, float)
{
  std::vector<float> x, y;
  points.get_x_and_y_from_latlong(x, y);
  if (x.empty())
    qel_fatal("\nFATAL ERROR: buffer_basin_to_single_outlet: the point table holds no point");
  std::vector<float> elevations;
  if (x.size() == 1)
  {
    qel_notice_stream() << "Only one element!" << std::endl;
    // A lone point needs no comparison, so the elevation column is not read for it; 0 lies below
    // the search's start of 1e10 and lets the point be chosen if it is on the grid.
    elevations = {0.0f};
  }
  else
  {
    elevations = points.data_column_to_float("elevation(m)");
    qel_notice_stream() << "There are " << elevations.size() << " data points" << std::endl;
  }
  qel_notice_stream() << "n_elev: " << elevations.size() << std::endl;
  for (float elevation : elevations)
    qel_notice_stream() << "elev: " << elevation << std::endl;

  // The outlet is the lowest point on the grid (the first on the grid when
  // the table has no elevations).
  std::vector<int> rows(x.size()), cols(x.size());
  std::vector<bool> on_grid(x.size());
  int first_on_grid = -1;
  for (std::size_t i = 0; i < x.size(); ++i)
  {
    get_row_and_col_of_a_point(x[i], y[i], rows[i], cols[i]);
    on_grid[i] = rows[i] != NoDataValue && cols[i] != NoDataValue;
    if (!on_grid[i])
      warn_point_off_grid(i, x[i], y[i]);
    else if (first_on_grid < 0)
      first_on_grid = static_cast<int>(i);
  }
  // Without this stop `outlet` could stay at -1 and be used as an index below.
  if (first_on_grid < 0)
    qel_fatal("\nFATAL ERROR: buffer_basin_to_single_outlet: no point of the table lies on the raster");
  // Heights and flags are cut to a common length for the search. With three points and two
  // elevations, the third point cannot win by height.
  elevations.resize(std::min(elevations.size(), x.size()));
  float minimum = 0;
  int outlet = first_lowest(elevations, std::vector<bool>(on_grid.begin(), on_grid.begin() + elevations.size()),
                            1e10f, minimum);
  // Reached when no point on the grid has an elevation below 1e10; the minimum printed next is
  // then that starting value.
  if (outlet < 0)
    outlet = first_on_grid;
  qel_notice_stream() << "The minimum elevation of the source point is: " << minimum << " at node: " << outlet
                      << std::endl;
  qel_notice_stream() << "minimum elev in source points is at " << qel_format_general(x[outlet], 9) << " , "
                      << qel_format_general(y[outlet], 9) << std::endl;
  const int outlet_row = rows[outlet], outlet_col = cols[outlet];

  const float ndv = static_cast<float>(NoDataValue);
  const TNT::Array2D<float>& read = RasterData;
  TNT::Array2D<float> write = RasterData.copy();

  // The nodata neighbours of the outlet are noted before any wall is raised, so that they can be
  // reopened after the scan.
  std::vector<int> open_rows, open_cols;
  for (int k = 0; k < 8; ++k)
  {
    int nrow = 0, ncol = 0;
    clamped_neighbour(outlet_row, outlet_col, k, NRows, NCols, nrow, ncol);
    if (read[nrow][ncol] == ndv)
    {
      qel_notice_stream() << "Buffering, found ndv" << std::endl;
      open_rows.push_back(nrow);
      open_cols.push_back(ncol);
    }
  }

  // The tests read the unchanged grid; a nodata cell beside several data
  // cells ends with the value of the last of them in scan order.
  constexpr float BufferRise = 10.0f;
  // The scan covers the outer ring too, so neighbours are clamped here, unlike in the overload
  // that takes a slope.
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (row == outlet_row && col == outlet_col)
      {
        qel_notice_stream() << "Found the minimum elevation" << std::endl;
        continue;
      }
      if (read[row][col] == ndv)
        continue;
      for (int k = 0; k < 8; ++k)
      {
        int nrow = 0, ncol = 0;
        clamped_neighbour(row, col, k, NRows, NCols, nrow, ncol);
        // A data cell at 50 sets a shared nodata cell to 60, and a later one at 52 raises it to
        // 62. Writing to the copy keeps new walls from being walled in turn.
        if (read[nrow][ncol] == ndv)
          write[nrow][ncol] = read[row][col] + BufferRise;
      }
    }
  // Skipping the outlet in the scan is not enough, since other data cells next to the same nodata
  // cells have walled them. Resetting them last keeps the outlet open.
  for (std::size_t i = 0; i < open_rows.size(); ++i)
    write[open_rows[i]][open_cols[i]] = ndv;
  install_grid(write);
}
