// Pieces shared by the benchmark programs: peak memory, wall-clock timing,
// near-square grid shapes and the synthetic fractal DEM. Header-only, since
// every bench/*.cpp is built as a program of its own.
#ifndef QELMO_BENCH_SUPPORT_HPP
#define QELMO_BENCH_SUPPORT_HPP

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "raster/QelRaster.hpp"

namespace qelbench
{
// Peak resident memory of this process so far, in MiB: Linux gives
// ru_maxrss in KiB.
inline double peak_memory_mib()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Body>
double seconds_of(Body body)
{
  const auto start = std::chrono::steady_clock::now();
  body();
  return seconds_since(start);
}

// About `requested` cells in a grid as near to square as whole rows allow.
struct GridShape
{
    int nrows, ncols;
    long long cells;
};

inline GridShape near_square_grid(long long requested)
{
  const int ncols = static_cast<int>(std::sqrt(static_cast<double>(requested)));
  const int nrows = static_cast<int>((requested + ncols - 1) / ncols);
  return {nrows, ncols, static_cast<long long>(nrows) * ncols};
}

// A hash of a lattice point to [0, 1).
inline float lattice_value(std::int64_t x, std::int64_t y, std::uint32_t seed)
{
  std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                    static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^ (static_cast<std::uint64_t>(seed) << 32);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<float>(h >> 40) / static_cast<float>(1 << 24);
}

// Smooth (smoothstep-interpolated) value noise of one octave.
inline float value_noise(float x, float y, std::uint32_t seed)
{
  const float fx = std::floor(x), fy = std::floor(y);
  const std::int64_t ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
  const float tx = x - fx, ty = y - fy;
  const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const float a = lattice_value(ix, iy, seed), b = lattice_value(ix + 1, iy, seed);
  const float c = lattice_value(ix, iy + 1, seed), d = lattice_value(ix + 1, iy + 1, seed);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// A side x side grid of summed octaves of value noise (each octave half the
// wavelength and half the amplitude of the one before) with a regional tilt
// and scattered one-cell pits, at a 10 m cell size. The same seed gives the
// same surface in every benchmark, so that their figures can be compared.
inline QelRaster fractal_dem(int side, std::uint32_t seed)
{
  TNT::Array2D<float> z(side, side);
  const int octaves = 9;
  const float base_wavelength = side / 4.0f;
  for (int r = 0; r < side; ++r)
  {
    for (int c = 0; c < side; ++c)
    {
      float elevation = 0.02f * (r + c);  // a regional tilt, rising to the south-east
      float wavelength = base_wavelength, amplitude = 400;
      for (int o = 0; o < octaves && wavelength >= 2; ++o)
      {
        elevation += amplitude * value_noise(c / wavelength, r / wavelength, seed + o);
        wavelength *= 0.5f;
        amplitude *= 0.5f;
      }
      // Scattered one-cell pits, about one cell in a thousand.
      if (lattice_value(r, c, seed ^ 0xABCDu) < 0.001f)
        elevation -= 20;
      z[r][c] = elevation;
    }
  }
  return QelRaster(side, side, 500000, 4000000, 10, -9999, z, {});
}
}  // namespace qelbench

#endif
