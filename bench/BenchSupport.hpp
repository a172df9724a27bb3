// Pieces shared by the benchmark programs: peak memory, wall-clock timing,
// near-square grid shapes and the synthetic fractal DEM. Header-only, since
// every bench/*.cpp is built as a program of its own.
#ifndef QELMO_BENCH_SUPPORT_HPP
#define QELMO_BENCH_SUPPORT_HPP

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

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
// A program of the suite, built beside the benchmarks: build/bench and build/bin.
inline std::string program_beside_benchmarks(const std::string& name)
{
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "bin" / name).string();
}

struct ChildRun
{
    int exit_status = -1;
    double wall_seconds = 0;
    double peak_megabytes = 0;
};

// Runs `program dir/ driver` with its output sent to `log`; the peak memory
// comes from the kernel's account of the child.
inline ChildRun run_program(const std::string& program, const std::string& dir, const std::string& driver,
                            const std::string& log)
{
  ChildRun run;
  // What is still buffered would otherwise be written a second time by the child.
  std::cout << std::flush;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0)
  {
    if (!std::freopen(log.c_str(), "w", stdout))
      _exit(98);
    const std::string path = dir + "/";
    execl(program.c_str(), program.c_str(), path.c_str(), driver.c_str(), static_cast<char*>(nullptr));
    _exit(99);
  }
  int status = 0;
  struct rusage usage
  {
  };
  wait4(child, &status, 0, &usage);
  run.wall_seconds = seconds_since(start);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// A fresh directory under the system's temporary directory.
inline std::string scratch_directory()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "qelmo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
  {
    std::cout << "cannot create a scratch directory" << std::endl;
    std::exit(1);
  }
  return pattern;
}

// "  whole run: ... s wall, ... M cells/s, peak memory ... MB (... bytes/cell)"
inline void print_whole_run(const ChildRun& run, long long cells)
{
  std::cout << "  whole run:       " << run.wall_seconds << " s wall, "
            << static_cast<double>(cells) / run.wall_seconds / 1e6 << " M cells/s, peak memory "
            << run.peak_megabytes << " MB (" << run.peak_megabytes * 1048576.0 / static_cast<double>(cells)
            << " bytes/cell)" << std::endl;
}
}  // namespace qelbench

#endif
