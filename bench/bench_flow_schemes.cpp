// Breaching, D-infinity and multiple-direction accumulation on a synthetic
// DEM, and the adaptive q-q channel threshold on a smaller one.
//
//   bench_flow_schemes [cells] [seed] [adaptive_cells] [window]
//       (defaults 10000000 cells, seed 1, 250000 cells, half-width 100)
//
// The DEM is a square grid of summed octaves of smooth value noise with a
// regional tilt, scattered one-cell pits and flat-floored lakes (the case
// where every lake cell is a pit to breach), at a 10 m cell size. Prints
// seconds and cells per second for each step and the peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "QelRaster.hpp"

namespace
{
float lattice_value(std::int64_t x, std::int64_t y, std::uint32_t seed)
{
  std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                    static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^ (static_cast<std::uint64_t>(seed) << 32);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<float>(h >> 40) / static_cast<float>(1 << 24);
}

float value_noise(float x, float y, std::uint32_t seed)
{
  const float fx = std::floor(x), fy = std::floor(y);
  const std::int64_t ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
  const float tx = x - fx, ty = y - fy;
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const float a = lattice_value(ix, iy, seed), b = lattice_value(ix + 1, iy, seed);
  const float c = lattice_value(ix, iy + 1, seed), d = lattice_value(ix + 1, iy + 1, seed);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

QelRaster synthetic_dem(int side, std::uint32_t seed)
{
  TNT::Array2D<float> z(side, side);
  const float base_wavelength = side / 4.0f;
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c)
    {
      float elevation = 0.02f * (r + c);
      float wavelength = base_wavelength, amplitude = 400;
      for (int o = 0; o < 9 && wavelength >= 2; ++o)
      {
        elevation += amplitude * value_noise(c / wavelength, r / wavelength, seed + o);
        wavelength *= 0.5f;
        amplitude *= 0.5f;
      }
      if (lattice_value(r, c, seed ^ 0xABCDu) < 0.001f)
        elevation -= 20;
      z[r][c] = elevation;
    }
  // Lakes: flat discs at the level of their centre, about one per 10^5 cells.
  const int n_lakes = static_cast<int>(static_cast<std::int64_t>(side) * side / 100000) + 1;
  for (int k = 0; k < n_lakes; ++k)
  {
    const int rc = static_cast<int>(lattice_value(k, 1, seed) * side);
    const int cc = static_cast<int>(lattice_value(k, 2, seed) * side);
    const int radius = 5 + static_cast<int>(lattice_value(k, 3, seed) * 25);
    const float level = z[rc][cc];
    for (int r = std::max(rc - radius, 1); r <= std::min(rc + radius, side - 2); ++r)
      for (int c = std::max(cc - radius, 1); c <= std::min(cc + radius, side - 2); ++c)
        if ((r - rc) * (r - rc) + (c - cc) * (c - cc) <= radius * radius)
          z[r][c] = level;
  }
  return QelRaster(side, side, 500000, 4000000, 10, -9999, z, {});
}

double peak_memory_mib()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

template <typename Step>
void time_step(const std::string& name, double cells, Step step)
{
  const auto start = std::chrono::steady_clock::now();
  step();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << name << ": " << seconds << " s, " << cells / seconds << " cells/s, peak memory " << peak_memory_mib()
            << " MiB" << std::endl;
}
}  // namespace

int main(int argc, char* argv[])
{
  const double requested = argc > 1 ? std::atof(argv[1]) : 1e7;
  const std::uint32_t seed = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 1;
  const double adaptive_requested = argc > 3 ? std::atof(argv[3]) : 250000;
  const int window = argc > 4 ? std::atoi(argv[4]) : 100;
  const int side = static_cast<int>(std::sqrt(requested));
  const double cells = static_cast<double>(side) * side;
  std::cout << "DEM " << side << " x " << side << " = " << cells << " cells" << std::endl;
  const QelRaster dem = synthetic_dem(side, seed);

  QelRaster breached, filled;
  time_step("Breaching_Lindsay2016", cells, [&] { breached = dem.Breaching_Lindsay2016(); });
  float min_slope = 0.0001f;
  time_step("fill (after breaching, for the flow schemes)", cells, [&] { filled = breached.fill(min_slope); });
  time_step("D_inf (directions and accumulation)", cells, [&] { filled.D_inf(); });
  time_step("FreemanMDFlow", cells, [&] { filled.FreemanMDFlow(); });
  time_step("QuinnMDFlow", cells, [&] { filled.QuinnMDFlow(); });
  time_step("M2DFlow", cells, [&] { filled.M2DFlow(); });

  const int adaptive_side = static_cast<int>(std::sqrt(adaptive_requested));
  const QelRaster small = synthetic_dem(adaptive_side, seed);
  const double adaptive_cells = static_cast<double>(adaptive_side) * adaptive_side;
  std::cout << "Adaptive q-q threshold on " << adaptive_side << " x " << adaptive_side << ", half-width " << window
            << std::endl;
  time_step("IsolateChannelsQuantileQuantileAdaptive", adaptive_cells,
            [&] { small.IsolateChannelsQuantileQuantileAdaptive(window); });
  return 0;
}
