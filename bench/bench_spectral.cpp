// Wiener filtering of a synthetic DEM.
//
//   bench_spectral [side] [repeats]     (default 4096 x 4096 cells, 2 runs)
//
// The DEM is a square grid of 2 m cells: a tilted plane with summed sine
// waves whose amplitudes fall with frequency and a little hashed roughness.
// Each run builds the spectral raster and filters it; the first run pays for
// FFTW_MEASURE planning, later runs of the same size find FFTW's accumulated
// plans. Prints seconds and cells per second per run and the peak resident
// memory of the process.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "BenchSupport.hpp"
#include "spectral/QelRasterSpectral.hpp"

using qelbench::peak_memory_mib;
using qelbench::seconds_since;

namespace
{
constexpr double TwoPi = 6.283185307179586;

// A hash of a cell to [-0.5, 0.5).
float roughness(std::int64_t row, std::int64_t col) { return qelbench::lattice_value(row, col, 0) - 0.5f; }

TNT::Array2D<float> synthetic_dem(int side, float cell_size)
{
  TNT::Array2D<float> z(side, side);
  const double extent = side * static_cast<double>(cell_size);
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c)
    {
      const double x = c * static_cast<double>(cell_size), y = r * static_cast<double>(cell_size);
      double elevation = 800.0 + 0.01 * x - 0.02 * y;
      double wavelength = extent / 2.0, amplitude = 60.0;
      for (int k = 0; k < 8; ++k)
      {
        elevation += amplitude * std::sin(TwoPi * (x * std::cos(k) + y * std::sin(k)) / wavelength + k);
        wavelength *= 0.5;
        amplitude *= 0.35;
      }
      z[r][c] = static_cast<float>(elevation + roughness(r, c));
    }
  return z;
}
}  // namespace

int main(int argc, char** argv)
{
  const int side = argc > 1 ? std::atoi(argv[1]) : 4096;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 2;
  if (side < 2 || repeats < 1)
  {
    std::cout << "usage: bench_spectral [side >= 2] [repeats >= 1]" << std::endl;
    return 1;
  }
  const float cell_size = 2.0f;
  const double cells = static_cast<double>(side) * side;
  std::cout << "Wiener filter of a " << side << " x " << side << " DEM (" << cells << " cells, " << cell_size
            << " m)" << std::endl;
  const TNT::Array2D<float> dem = synthetic_dem(side, cell_size);
  std::cout << "DEM generated; peak memory " << peak_memory_mib() << " MiB" << std::endl;

  for (int run = 1; run <= repeats; ++run)
  {
    // The filter's progress lines go to a buffer so that the figures stand out.
    std::ostringstream progress;
    std::streambuf* console = std::cout.rdbuf(progress.rdbuf());
    const auto start = std::chrono::steady_clock::now();
    QelRasterSpectral spectral(side, side, 0.0f, 0.0f, cell_size, -9999.0f, dem);
    const QelRaster filtered = spectral.fftw2D_wiener();
    const double seconds = seconds_since(start);
    std::cout.rdbuf(console);

    double change = 0;
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c)
      {
        const double d = filtered.get_data_element(r, c) - dem[r][c];
        change += d * d;
      }
    std::cout << "run " << run << ": " << seconds << " s, " << cells / seconds << " cells/s; RMS change "
              << std::sqrt(change / cells) << " m; peak memory " << peak_memory_mib() << " MiB" << std::endl;
  }
  return 0;
}
