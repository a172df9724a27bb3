// Benchmark of the costliest step of a cosmogenic run: the topographic
// shielding of a whole DEM at the run's default steps (30 degrees of azimuth
// and of zenith), as the run computes it once per DEM, against the same
// factor computed naively, a ray walked from every cell in every direction.
//
//   bench_cosmo_data [cells, default 1000000] [naive sample cells, default 2000]
//
// The DEM is the fractal surface of BenchSupport.hpp. The naive computation
// is timed on a sample of cells spread over the grid and given as cells per
// second; its mean difference from the run's factor on those cells is shown.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "BenchSupport.hpp"
// The test suites' brute-force horizon (header only).
#include "../tests/cosmo/HorizonShielding.hpp"

namespace
{
// Standard output (the shielding's progress lines) sent to /dev/null for the scope.
struct Silenced
{
    Silenced()
    {
      std::fflush(stdout);
      saved = dup(1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      close(null);
    }
    ~Silenced()
    {
      std::fflush(stdout);
      dup2(saved, 1);
      close(saved);
    }
    int saved;
};
}  // namespace

int main(int argc, char** argv)
{
  const long long requested = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(requested))));
  const QelRaster dem = qelbench::fractal_dem(side, 11);
  const long long cells = static_cast<long long>(side) * side;
  const int step = 30;

  const auto start = std::chrono::steady_clock::now();
  QelRaster shielding;
  {
    Silenced quiet;
    shielding = dem.TopographicShielding(step, step);
  }
  const double seconds = qelbench::seconds_since(start);

  const auto naive_start = std::chrono::steady_clock::now();
  double difference = 0;
  for (int k = 0; k < samples; ++k)
  {
    const long long cell = (static_cast<long long>(k) * 7919 * 104729) % cells;
    const int r = static_cast<int>(cell / side), c = static_cast<int>(cell % side);
    difference += std::fabs(qeltest::brute_force_shielding(dem, r, c, step, step) - shielding.get_data_element(r, c));
  }
  const double naive_seconds = qelbench::seconds_since(naive_start);

  std::printf("topographic shielding of a %d x %d DEM (%lld cells), steps %d/%d degrees\n", side, side, cells, step,
              step);
  std::printf("%-44s %9.3f s %14.3e cells/s\n", "shadow casting, whole DEM", seconds, cells / seconds);
  std::printf("%-44s %9.3f s %14.3e cells/s (%d cells)\n", "naive ray per cell and direction", naive_seconds,
              samples / naive_seconds, samples);
  std::printf("speed-up %.1f x; mean |difference| on the sampled cells %.2e\n",
              (cells / seconds) / (samples / naive_seconds), difference / samples);
  std::printf("peak memory %.1f MiB\n", qelbench::peak_memory_mib());
  return 0;
}
