// Spectral rasters for the spectral suites; apart from TestRasters.hpp so that
// the other suites do not pull in the FFT library's headers.
#ifndef QELMO_TEST_SPECTRAL_HPP
#define QELMO_TEST_SPECTRAL_HPP

#include <functional>

#include "spectral/QelRasterSpectral.hpp"

namespace qeltest
{
// Cell (r, c) holds value(r, c); the south-west corner is at the origin and
// nodata is -9999.
inline QelRasterSpectral spectral_of(int rows, int cols, float res, const std::function<float(int, int)>& value)
{
  TNT::Array2D<float> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = value(r, c);
  return QelRasterSpectral(rows, cols, 0.0f, 0.0f, res, -9999.0f, grid);
}
}  // namespace qeltest

#endif
