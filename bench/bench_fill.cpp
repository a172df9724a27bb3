// The priority flood alone, on a DEM read from disk (write_synthetic_dem
// makes the benchmark DEM), so that before/after builds can be compared on
// the same input.
//
//   bench_fill [dem base] [runs] [min slope]     (default 1 run, 0.0001)
//
// Without a DEM base it runs three times on the fractal DEM of 10^7 cells.
//
// Prints, for every run, the CPU seconds (user + system) and the minor page
// faults of the fill, then the median CPU time, the peak resident memory and
// a hash of the filled cells' bits (equal hashes: the same filled surface).
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "raster/QelRaster.hpp"

namespace
{
struct Usage
{
    double cpu_seconds;
    long minor_faults;
};

Usage usage_now()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt};
}

// FNV-1a over the bits of every cell, row by row.
std::uint64_t hash_of_cells(const QelRaster& raster)
{
  std::uint64_t hash = 1469598103934665603ull;
  for (int row = 0; row < raster.get_NRows(); ++row)
    for (int col = 0; col < raster.get_NCols(); ++col)
    {
      const float z = raster.get_data_element(row, col);
      std::uint32_t bits;
      std::memcpy(&bits, &z, sizeof bits);
      for (int b = 0; b < 4; ++b)
      {
        hash ^= (bits >> (8 * b)) & 0xFFu;
        hash *= 1099511628211ull;
      }
    }
  return hash;
}
}  // namespace

int main(int argc, char** argv)
{
  // Without a DEM: three runs on the benchmarks' fractal DEM of 10^7 cells.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : (argc > 1 ? 1 : 3);
  const float min_slope_given = argc > 3 ? static_cast<float>(std::atof(argv[3])) : 0.0001f;
  const QelRaster dem = argc > 1 ? QelRaster(argv[1], "bil", QelRasterReading()) : qelbench::fractal_dem(3162, 1);
  const double cells = static_cast<double>(dem.get_NRows()) * dem.get_NCols();
  std::cout << "DEM of " << dem.get_NRows() << " x " << dem.get_NCols() << " cells" << std::endl;

  std::vector<double> seconds;
  std::uint64_t hash = 0;
  for (int run = 0; run < runs; ++run)
  {
    float min_slope = min_slope_given;
    const Usage before = usage_now();
    const QelRaster filled = dem.fill(min_slope);
    const Usage after = usage_now();
    seconds.push_back(after.cpu_seconds - before.cpu_seconds);
    std::cout << "fill " << run + 1 << ": " << seconds.back() << " s CPU, "
              << after.minor_faults - before.minor_faults << " minor faults" << std::endl;
    if (run == 0)
      hash = hash_of_cells(filled);
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::cout << "median fill: " << median << " s CPU, " << cells / median / 1e6 << " million cells/s" << std::endl;
  std::cout << "peak resident memory: " << qelbench::peak_memory_mib() << " MiB" << std::endl;
  std::cout << "hash of the filled cells: " << std::hex << hash << std::dec << std::endl;
  return 0;
}
