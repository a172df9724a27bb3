// Depression filling and D8 network construction on a synthetic fractal DEM.
//
//   bench_flow [cells] [seed]     (default 10000000 cells, seed 1)
//
// The DEM is a square grid of summed octaves of smooth value noise (each
// octave half the wavelength and half the amplitude of the one before) with
// a regional tilt and scattered pits, at a 10 m cell size. Prints seconds and
// cells per second for each step, the network's bytes per cell and the peak
// resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "QelFlowInfo.hpp"
#include "QelRaster.hpp"

namespace
{
// A hash of a lattice point to [0, 1).
float lattice_value(std::int64_t x, std::int64_t y, std::uint32_t seed)
{
  std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                    (static_cast<std::uint64_t>(seed) << 32);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<float>(h >> 40) / static_cast<float>(1 << 24);
}

// Smooth (smoothstep-interpolated) value noise of one octave.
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

QelRaster fractal_dem(int side, std::uint32_t seed)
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

double peak_memory_mib()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Bytes held by the network's grids and node vectors.
double network_bytes(const QelFlowInfo& flow)
{
  const double grid_cells = static_cast<double>(flow.get_NRows()) * flow.get_NCols();
  double bytes = 3 * grid_cells * sizeof(int);
  for (const std::vector<int>* v :
       {&flow.get_NodeRow(), &flow.get_NodeCol(), &flow.get_BaseLevelNodes(), &flow.get_DonorCounts(),
        &flow.get_Receivers(), &flow.get_DonorDelta(), &flow.get_DonorStack(), &flow.get_SVector(),
        &flow.get_BaseLevelBasin(), &flow.get_SVectorIndex(), &flow.get_NContributingNodes()})
    bytes += static_cast<double>(v->capacity()) * sizeof(int);
  return bytes;
}

template <typename Step>
double seconds_of(Step step)
{
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv)
{
  const double requested = argc > 1 ? std::atof(argv[1]) : 1e7;
  const std::uint32_t seed = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 1;
  const int side = static_cast<int>(std::lround(std::sqrt(requested)));
  const double cells = static_cast<double>(side) * side;
  std::cout << "Synthetic fractal DEM of " << side << " x " << side << " = " << cells << " cells" << std::endl;

  QelRaster dem;
  const double generate_s = seconds_of([&] { dem = fractal_dem(side, seed); });
  std::cout << "generate: " << generate_s << " s" << std::endl;

  QelRaster filled;
  float min_slope = 0.0001f;
  const double fill_s = seconds_of([&] { filled = dem.fill(min_slope); });
  dem = QelRaster();  // only the filled surface is needed from here on
  std::cout << "fill (min slope 0.0001): " << fill_s << " s, " << cells / fill_s / 1e6 << " million cells/s"
            << std::endl;

  QelFlowInfo flow;
  const double flow_s = seconds_of([&] { flow.create(filled); });
  std::cout << "QelFlowInfo construction: " << flow_s << " s, " << cells / flow_s / 1e6 << " million cells/s"
            << std::endl;
  std::cout << "nodes: " << flow.get_NDataNodes() << ", base levels: " << flow.get_BaseLevelNodes().size()
            << ", largest basin: " << flow.retrieve_largest_base_level() << " nodes" << std::endl;
  std::cout << "QelFlowInfo bytes per cell: " << network_bytes(flow) / cells << std::endl;
  std::cout << "peak resident memory: " << peak_memory_mib() << " MiB" << std::endl;
  return 0;
}
