// Writes a synthetic DEM (10 m cells, UTM zone 16 N) as an ENVI raster, so
// that whole-program runs outside the benchmarks (the output digests of
// scripts/output-digests.sh, the side-by-side runs of bench/compare-peers.sh)
// can use the same surfaces.
//
//   write_synthetic_dem <base path> <cells> [seed, default 1] [terrain]
//
// Terrains:
//   fractal  the benchmarks' fractal DEM (octaves of value noise, a tilt and
//            scattered pits); the default
//   rough    a spectral surface, power spectrum ~ 1 / k^3, scaled to a mean
//            slope of 57 degrees: steep ridges and valleys of every size
//   smooth   a spectral surface, power spectrum ~ 1 / k^4, scaled to a mean
//            slope of 15 degrees: broad hills, little relief at the cell scale
//   rough-tilted   power spectrum ~ 1 / k^2.6, scaled to a mean slope of 57
//            degrees, then tilted by 0.5 % down to the south: more relief at
//            the cell scale than rough, and a general fall across the grid
//   smooth-tilted  power spectrum ~ 1 / k^3.3, scaled to 15 degrees, with
//            the same tilt
// With a terrain named, one line gives the grid and its mean slope as
// measured on the written cells (Horn's 3 x 3 gradient over the interior).
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"

namespace
{
constexpr float kCellSize = 10;
constexpr double kPi = 3.14159265358979323846;

struct SpectralTerrain
{
    const char* name;
    double spectral_exponent;   // of the power spectrum, ~ 1 / k^exponent
    double mean_slope_degrees;  // the surface is scaled to this
    double tilt;                // then a plane falling this much per metre to the south is added
};

const SpectralTerrain kTerrains[] = {
    {"rough", 3.0, 57.0, 0},
    {"smooth", 4.0, 15.0, 0},
    {"rough-tilted", 2.6, 57.0, 0.005},
    {"smooth-tilted", 3.3, 15.0, 0.005},
};

// A standard normal value from two lattice hashes (Box-Muller; a lattice
// value is below 1, so the logarithm's argument is never 0).
double normal_value(std::int64_t x, std::int64_t y, std::uint32_t seed)
{
  const double u = 1.0 - qelbench::lattice_value(x, y, seed);
  const double v = qelbench::lattice_value(x, y, seed ^ 0x5bd1e995u);
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
}

// A side x side random-phase surface whose power spectrum falls as
// 1 / k^exponent, from one inverse transform of Gaussian coefficients (the
// mean, at k = 0, is 0). Not yet scaled.
std::vector<float> spectral_surface(int side, double exponent, std::uint32_t seed)
{
  const int half = side / 2 + 1;
  const std::size_t n = static_cast<std::size_t>(side) * side;
  fftw_complex* spectrum = fftw_alloc_complex(static_cast<std::size_t>(side) * half);
  double* surface = fftw_alloc_real(n);
  for (int row = 0; row < side; ++row)
  {
    const double ky = static_cast<double>(std::min(row, side - row)) / side;
    for (int col = 0; col < half; ++col)
    {
      const double kx = static_cast<double>(col) / side;
      const double k2 = kx * kx + ky * ky;
      const double amplitude = k2 > 0 ? std::pow(k2, -exponent / 4) : 0;
      fftw_complex& c = spectrum[static_cast<std::size_t>(row) * half + col];
      c[0] = amplitude * normal_value(row, col, seed);
      c[1] = amplitude * normal_value(row, col, seed + 7919u);
    }
  }
  const fftw_plan plan = fftw_plan_dft_c2r_2d(side, side, spectrum, surface, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<float> values(surface, surface + n);
  fftw_free(surface);
  fftw_free(spectrum);
  return values;
}

// Horn's gradient (rise over run) of every interior cell, or of every
// `stride`-th one.
std::vector<float> gradients(const std::vector<float>& z, int side, float cell, int stride)
{
  std::vector<float> g;
  g.reserve(static_cast<std::size_t>(side - 2) * (side - 2) / static_cast<std::size_t>(stride) + 1);
  std::size_t k = 0;
  for (int r = 1; r + 1 < side; ++r)
    for (int c = 1; c + 1 < side; ++c, ++k)
    {
      if (k % static_cast<std::size_t>(stride) != 0)
        continue;
      auto at = [&](int dr, int dc) { return z[static_cast<std::size_t>(r + dr) * side + (c + dc)]; };
      const float dzdx = ((at(-1, 1) + 2 * at(0, 1) + at(1, 1)) - (at(-1, -1) + 2 * at(0, -1) + at(1, -1))) / (8 * cell);
      const float dzdy = ((at(1, -1) + 2 * at(1, 0) + at(1, 1)) - (at(-1, -1) + 2 * at(-1, 0) + at(-1, 1))) / (8 * cell);
      g.push_back(std::sqrt(dzdx * dzdx + dzdy * dzdy));
    }
  return g;
}

double mean_slope_degrees(const std::vector<float>& gradient, double scale)
{
  double sum = 0;
  for (float v : gradient)
    sum += std::atan(scale * v);
  return sum / static_cast<double>(gradient.size()) * 180 / kPi;
}

// The factor that gives the surface the terrain's mean slope, found by
// bisection on a sample of the cells (the mean slope rises with the factor).
double relief_scale(const std::vector<float>& z, int side, double target_degrees)
{
  const long long interior = static_cast<long long>(side - 2) * (side - 2);
  const int stride = static_cast<int>(std::max(1LL, interior / 2000000));
  const std::vector<float> sample = gradients(z, side, kCellSize, stride);
  double low = 0, high = 1;
  while (mean_slope_degrees(sample, high) < target_degrees)
    high *= 2;
  for (int i = 0; i < 60; ++i)
  {
    const double middle = (low + high) / 2;
    (mean_slope_degrees(sample, middle) < target_degrees ? low : high) = middle;
  }
  return (low + high) / 2;
}

void write_spectral_dem(const std::string& base, int side, std::uint32_t seed, const SpectralTerrain& terrain)
{
  std::vector<float> z = spectral_surface(side, terrain.spectral_exponent, seed);
  const double scale = relief_scale(z, side, terrain.mean_slope_degrees);
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c)
    {
      float& v = z[static_cast<std::size_t>(r) * side + c];
      v = static_cast<float>(v * scale + terrain.tilt * kCellSize * (side - 1 - r));
    }
  const float lowest = *std::min_element(z.begin(), z.end());
  // Every cell above 100 m, so that no start-up takes any of it for sea.
  TNT::Array2D<float> grid(side, side);
  float highest = 0;
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c)
    {
      float& cell = z[static_cast<std::size_t>(r) * side + c];
      cell = cell - lowest + 100;
      grid[r][c] = cell;
      highest = std::max(highest, cell);
    }
  const double measured = mean_slope_degrees(gradients(z, side, kCellSize, 1), 1.0);

  std::ostringstream discarded;
  std::streambuf* console = std::cout.rdbuf(discarded.rdbuf());
  QelRaster dem(side, side, 500000, 4000000, kCellSize, -9999, grid, {});
  dem.impose_georeferencing_UTM(16, "N");
  dem.write_raster(base, "bil");
  std::cout.rdbuf(console);
  std::cout << std::fixed << std::setprecision(1) << terrain.name << " spectral DEM (1/k^"
            << terrain.spectral_exponent;
  if (terrain.tilt > 0)
    std::cout << ", tilt " << terrain.tilt * 100 << " %";
  std::cout << "): " << side << " x " << side << " cells of " << kCellSize
            << " m, relief " << highest - 100 << " m, mean slope " << std::setprecision(2) << measured << " degrees"
            << std::endl;
}

// The fractal DEM's line: its mean slope, read back from the written grid.
void report_fractal_dem(const std::string& base, int side)
{
  std::ostringstream discarded;
  std::streambuf* console = std::cout.rdbuf(discarded.rdbuf());
  const QelRaster dem(base, "bil", QelRasterReading());
  std::cout.rdbuf(console);
  std::vector<float> z(static_cast<std::size_t>(side) * side);
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c)
      z[static_cast<std::size_t>(r) * side + c] = dem.get_data_element(r, c);
  std::cout << std::fixed << std::setprecision(1) << "fractal DEM: " << side << " x " << side << " cells of "
            << kCellSize << " m, mean slope " << std::setprecision(2)
            << mean_slope_degrees(gradients(z, side, kCellSize, 1), 1.0) << " degrees" << std::endl;
}
}  // namespace

int main(int argc, char* argv[])
{
  if (argc < 3)
  {
    std::cout << "usage: write_synthetic_dem <base path> <cells> [seed] [fractal|rough|smooth|rough-tilted|smooth-tilted]"
              << std::endl;
    return argc == 1 ? 0 : 1;
  }
  const long long cells = std::atoll(argv[2]);
  const auto seed = static_cast<std::uint32_t>(argc > 3 ? std::atol(argv[3]) : 1);
  const std::string terrain = argc > 4 ? argv[4] : "";
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(cells))));
  if (side < 16)
  {
    std::cout << "write_synthetic_dem: at least 256 cells" << std::endl;
    return 1;
  }
  if (terrain.empty() || terrain == "fractal")
  {
    qelbench::write_fractal_dem(argv[1], side, seed);
    if (!terrain.empty())
      report_fractal_dem(argv[1], side);
  }
  else
  {
    for (const SpectralTerrain& spectral : kTerrains)
      if (terrain == spectral.name)
      {
        write_spectral_dem(argv[1], side, seed, spectral);
        return 0;
      }
    std::cout << "write_synthetic_dem: unknown terrain " << terrain
              << " (fractal, rough, smooth, rough-tilted or smooth-tilted)" << std::endl;
    return 1;
  }
  return 0;
}
