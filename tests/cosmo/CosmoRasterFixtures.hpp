// Small landscapes for the cosmogenic raster suites: a valley in UTM zone 32
// north and rasters of one value on its grid.
#ifndef QELMO_COSMO_RASTER_FIXTURES_HPP
#define QELMO_COSMO_RASTER_FIXTURES_HPP

#include "TestRasters.hpp"

#include <cstdlib>

namespace cosmofix
{
constexpr int kRows = 9, kCols = 7;

// A valley draining south, z = 100 + 5 (8 - row) + 8 |col - 3| m on 30 m
// cells, its south-west corner at (600000, 5000000) in UTM zone 32 N (about
// 45 N, 11 E). With no-flux edges every cell drains to the outlet at row 8,
// column 3; column 3 is the valley floor.
inline QelRaster valley_dem()
{
  std::vector<float> z;
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
      z.push_back(100.0f + 5.0f * (kRows - 1 - row) + 8.0f * std::abs(col - 3));
  QelRaster dem = qeltest::raster_of(kRows, kCols, z, -9999, 600000, 5000000, 30);
  dem.impose_georeferencing_UTM(32, "N");
  return dem;
}

inline int outlet_node(const QelFlowInfo& flow) { return flow.get_NodeIndex()[kRows - 1][3]; }

// `value` in every cell of the model's grid, with the model's header.
inline QelRaster constant_like(const QelRaster& model, float value)
{
  TNT::Array2D<float> grid(model.get_NRows(), model.get_NCols(), value);
  return QelRaster(model.get_NRows(), model.get_NCols(), model.get_XMinimum(), model.get_YMinimum(),
                   model.get_DataResolution(), static_cast<float>(model.get_NoDataValue()), grid,
                   model.get_GeoReferencingStrings());
}

// A copy of the raster with one cell changed.
inline QelRaster with_cell(const QelRaster& raster, int row, int col, float value)
{
  QelRaster copy;
  copy = raster;  // assignment takes an independent copy of the grid
  copy.set_data_element(row, col, value);
  return copy;
}
}  // namespace cosmofix

#endif
