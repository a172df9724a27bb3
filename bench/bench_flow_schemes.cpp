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
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "BenchSupport.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

namespace
{
// The shared fractal DEM, so that the figures compare with the other
// benchmarks', with lakes added: flat discs at the level of their centre,
// about one per 10^5 cells.
QelRaster synthetic_dem(int side, std::uint32_t seed)
{
  QelRaster dem = qelbench::fractal_dem(side, seed);
  const int n_lakes = static_cast<int>(static_cast<std::int64_t>(side) * side / 100000) + 1;
  for (int k = 0; k < n_lakes; ++k)
  {
    const int rc = static_cast<int>(qelbench::lattice_value(k, 1, seed) * side);
    const int cc = static_cast<int>(qelbench::lattice_value(k, 2, seed) * side);
    const int radius = 5 + static_cast<int>(qelbench::lattice_value(k, 3, seed) * 25);
    const float level = dem.get_data_element(rc, cc);
    for (int r = std::max(rc - radius, 1); r <= std::min(rc + radius, side - 2); ++r)
      for (int c = std::max(cc - radius, 1); c <= std::min(cc + radius, side - 2); ++c)
        if ((r - rc) * (r - rc) + (c - cc) * (c - cc) <= radius * radius)
          dem.set_data_element(r, c, level);
  }
  return dem;
}

template <typename Step>
void time_step(const std::string& name, double cells, Step step)
{
  const double seconds = qelbench::seconds_of(step);
  std::cout << name << ": " << seconds << " s, " << cells / seconds << " cells/s, peak memory "
            << qelbench::peak_memory_mib() << " MiB" << std::endl;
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
