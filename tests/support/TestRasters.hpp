// Tiny rasters and networks for the test suites: grids written out as lists
// of values, surfaces sampled at cell centres, the bytes of binary raster
// files, DEM files written for program runs and read back, and D8 networks
// routed with no-flux edges.
#ifndef QELMO_TEST_RASTERS_HPP
#define QELMO_TEST_RASTERS_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

namespace qeltest
{
using GeoMap = std::map<std::string, std::string>;

// `values` hold the cells row by row, north row first.
TNT::Array2D<float> grid_of(int rows, int cols, const std::vector<float>& values);

QelRaster raster_of(int rows, int cols, const std::vector<float>& values, float ndv = -9999, float xmin = 0,
                    float ymin = 0, float res = 10, GeoMap map = {});

QelIndexRaster index_of(int rows, int cols, const std::vector<int>& values, int ndv = -9999, float xmin = 0,
                        float ymin = 0, float res = 10, GeoMap map = {});

// One inner vector a row, north row first; the first row sets the width.
QelRaster raster_from_rows(const std::vector<std::vector<float>>& rows, float cellsize = 10, float ndv = -9999,
                           float xmin = 0, float ymin = 0, GeoMap map = {});

// `height(x, y)` at the cell centres x = (col + 0.5) res east and
// y = (rows - row - 0.5) res north of a grid whose south-west corner is at
// (0, 0); nodata -9999.
QelRaster surface_raster(int rows, int cols, float res, const std::function<double(double, double)>& height);

// The cells row by row, read one at a time rather than through the
// library's own vector accessors.
std::vector<float> cells(const QelRaster& raster);
std::vector<int> cells(const QelIndexRaster& raster);
// The cells one inner vector a row, north row first: the shape
// raster_from_rows takes, so that expected rasters read as they are written.
std::vector<std::vector<float>> rows_of(const QelRaster& raster);

// True for the cells of the outermost rows and columns, where the flow
// schemes leave no direction.
bool on_ring(int row, int col, int rows, int cols);

// Writes `values` (row by row, north row first) as an ENVI bil raster in UTM
// zone 16 N with its south-west corner at (500000, 4000000) and nodata
// -9999, through the library's own writer, for runs that read a DEM file.
void write_utm_bil(const std::string& base, int rows, int cols, const std::vector<float>& values,
                   float cellsize = 10);
// The cells of the bil raster at `base`, row by row, as cells() reads them.
std::vector<float> bil_cells(const std::string& base);
// "latitude,longitude" of the centre of cell (row, col), to 12 digits, on a
// grid of `nrows` rows that write_utm_bil writes.
std::string lat_long_of_cell(int row, int col, int nrows, float cellsize = 10);

// The network of `dem` with no flux through any of the four edges.
QelFlowInfo route_no_flux(QelRaster& dem);
// The sources of a network drawn on a plateau: the drawn cells (below
// `plateau`) that no drawn cell drains into.
std::vector<int> drawn_sources(const QelRaster& dem, const QelFlowInfo& flow, float plateau);

// The bytes of a binary raster file holding `values`, little-endian as in
// memory unless `big_endian`.
template <typename T>
std::string raw_bytes(const std::vector<T>& values, bool big_endian = false)
{
  std::string bytes(values.size() * sizeof(T), '\0');
  std::memcpy(&bytes[0], values.data(), bytes.size());
  if (big_endian)
    for (std::size_t i = 0; i < values.size(); ++i)
      std::reverse(bytes.begin() + i * sizeof(T), bytes.begin() + (i + 1) * sizeof(T));
  return bytes;
}

// Rasters and networks share these header fields; a template so that either
// can be checked against the other.
template <typename A, typename B>
void expect_same_header(const A& a, const B& b)
{
  EXPECT_EQ(a.get_NRows(), b.get_NRows());
  EXPECT_EQ(a.get_NCols(), b.get_NCols());
  EXPECT_EQ(a.get_XMinimum(), b.get_XMinimum());
  EXPECT_EQ(a.get_YMinimum(), b.get_YMinimum());
  EXPECT_EQ(a.get_DataResolution(), b.get_DataResolution());
  EXPECT_EQ(a.get_NoDataValue(), b.get_NoDataValue());
}
}  // namespace qeltest

#endif
