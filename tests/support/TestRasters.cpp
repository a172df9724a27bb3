/*
 * Turns plain vectors into rasters and back, walking the cells row by row from row 0 both ways, so
 * that values put in and read out compare position by position. Float and index rasters share the
 * two templates at the top. The coordinate helper repeats the corner and zone that the BIL writer
 * uses, so these numbers must change together. The last two functions route a DEM and pick channel
 * heads out of the resulting network.
 */
#include "TestRasters.hpp"

#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelNumberText.hpp"

namespace qeltest
{
namespace
{
// Cell (r, c) comes from position r x cols + c: with 3 columns, cell (1, 2) takes values[5]. The
// length is not checked, so `values` must hold at least rows x cols entries.
template <typename T>
TNT::Array2D<T> row_major_grid(int rows, int cols, const std::vector<T>& values)
{
  TNT::Array2D<T> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = values[static_cast<std::size_t>(r) * cols + c];
  return grid;
}

template <typename T, typename Raster>
std::vector<T> row_major_cells(const Raster& raster)
{
  std::vector<T> values;
  for (int r = 0; r < raster.get_NRows(); ++r)
    for (int c = 0; c < raster.get_NCols(); ++c)
      values.push_back(raster.get_data_element(r, c));
  return values;
}
}  // namespace

TNT::Array2D<float> grid_of(int rows, int cols, const std::vector<float>& values)
{
  return row_major_grid(rows, cols, values);
}

QelRaster raster_of(int rows, int cols, const std::vector<float>& values, float ndv, float xmin, float ymin, float res,
                    GeoMap map)
{
  return QelRaster(rows, cols, xmin, ymin, res, ndv, grid_of(rows, cols, values), map);
}

QelIndexRaster index_of(int rows, int cols, const std::vector<int>& values, int ndv, float xmin, float ymin, float res,
                        GeoMap map)
{
  return QelIndexRaster(rows, cols, xmin, ymin, res, ndv, row_major_grid(rows, cols, values), map);
}

// Needs at least one row, since rows[0] is read for the width, and no later row may be shorter
// than the first.
QelRaster raster_from_rows(const std::vector<std::vector<float>>& rows, float cellsize, float ndv, float xmin,
                           float ymin, GeoMap map)
{
  const int nrows = static_cast<int>(rows.size());
  const int ncols = static_cast<int>(rows[0].size());
  TNT::Array2D<float> grid(nrows, ncols);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      grid[r][c] = rows[r][c];
  return QelRaster(nrows, ncols, xmin, ymin, cellsize, ndv, grid, map);
}

// Row 0 is the northernmost, so y falls as r grows: 3 rows of 10 m have their centres at y = 25,
// 15 and 5.
QelRaster surface_raster(int rows, int cols, float res, const std::function<double(double, double)>& height)
{
  TNT::Array2D<float> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = static_cast<float>(height((c + 0.5) * res, (rows - r - 0.5) * res));
  return QelRaster(rows, cols, 0, 0, res, -9999, grid, {});
}

std::vector<float> cells(const QelRaster& raster) { return row_major_cells<float>(raster); }
std::vector<int> cells(const QelIndexRaster& raster) { return row_major_cells<int>(raster); }

std::vector<std::vector<float>> rows_of(const QelRaster& raster)
{
  std::vector<std::vector<float>> rows(raster.get_NRows(), std::vector<float>(raster.get_NCols()));
  for (int r = 0; r < raster.get_NRows(); ++r)
    for (int c = 0; c < raster.get_NCols(); ++c)
      rows[r][c] = raster.get_data_element(r, c);
  return rows;
}

bool on_ring(int row, int col, int rows, int cols)
{
  return row == 0 || col == 0 || row == rows - 1 || col == cols - 1;
}

void write_utm_bil(const std::string& base, int rows, int cols, const std::vector<float>& values, float cellsize)
{
  QelRaster raster = raster_of(rows, cols, values, -9999, 500000, 4000000, cellsize);
  raster.impose_georeferencing_UTM(16, "N");
  raster.write_raster(base, "bil");
}

std::vector<float> bil_cells(const std::string& base) { return cells(QelRaster(base, "bil", QelRasterReading())); }

// With 30 rows of 10 m, cell (0, 0) is converted from northing 4000295 and easting 500005.
std::string lat_long_of_cell(int row, int col, int nrows, float cellsize)
{
  const QelCoordinateConverterLLandUTM converter;
  double latitude = 0, longitude = 0;
  converter.UTMtoLL(22, 4000000.0 + (nrows - row - 0.5) * cellsize, 500000.0 + (col + 0.5) * cellsize, 16, true,
                    latitude, longitude);
  return qel_format_general(latitude, 12) + "," + qel_format_general(longitude, 12);
}

QelFlowInfo route_no_flux(QelRaster& dem)
{
  std::vector<std::string> boundaries(4, "n");
  return QelFlowInfo(boundaries, dem);
}

// Nodes come out in ascending order. A height equal to `plateau` is not drawn, and a drawn cell
// fed only from the plateau is still a source.
std::vector<int> drawn_sources(const QelRaster& dem, const QelFlowInfo& flow, float plateau)
{
  auto drawn = [&](int node) {
    return dem.get_data_element(flow.row_of_node(node), flow.col_of_node(node)) < plateau;
  };
  std::vector<int> sources;
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    bool fed = false;
    // A node listed among its own donors must not count as fed, or it would be missing from the
    // sources.
    for (const int donor : flow.get_donor_nodes(node))
      fed = fed || (donor != node && drawn(donor));
    if (drawn(node) && !fed)
      sources.push_back(node);
  }
  return sources;
}
}  // namespace qeltest
