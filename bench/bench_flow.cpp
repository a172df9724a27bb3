// Depression filling and D8 network construction on a synthetic fractal DEM.
//
//   bench_flow [cells] [seed]     (default 10000000 cells, seed 1)
//
// The DEM is a square grid of summed octaves of smooth value noise (each
// octave half the wavelength and half the amplitude of the one before) with
// a regional tilt and scattered pits, at a 10 m cell size. Prints seconds and
// cells per second for each step, the network's bytes per cell and the peak
// resident memory of the process.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "BenchSupport.hpp"
#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

using qelbench::fractal_dem;
using qelbench::peak_memory_mib;
using qelbench::seconds_of;

namespace
{
// Bytes held by the network's one-byte direction grid, its first node of
// every row and its stored node vectors; the node grid, the donor lists,
// donor counts and stack base levels are derived on request.
double network_bytes(const QelFlowInfo& flow)
{
  const double grid_cells = static_cast<double>(flow.get_NRows()) * flow.get_NCols();
  double bytes = grid_cells * sizeof(std::int8_t) + (flow.get_NRows() + 1.0) * sizeof(int);
  for (const std::vector<int>* v :
       {&flow.get_NodeRow(), &flow.get_NodeCol(), &flow.get_BaseLevelNodes(), &flow.get_Receivers(),
        &flow.get_SVector(), &flow.get_SVectorIndex(), &flow.get_NContributingNodes()})
    bytes += static_cast<double>(v->capacity()) * sizeof(int);
  return bytes;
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
