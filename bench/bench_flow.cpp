// Depression filling and D8 network construction on a synthetic fractal DEM,
// and the network queries of the channel extraction.
//
//   bench_flow [cells] [seed] [repeats]     (default 10000000 cells, seed 1, 1 repeat)
//
// The DEM is a square grid of summed octaves of smooth value noise (each
// octave half the wavelength and half the amplitude of the one before) with
// a regional tilt and scattered pits, at a 10 m cell size. Prints seconds and
// cells per second for each step (the median of the repeats after the fill),
// the network's bytes per cell and the peak resident memory of the process.
// The queries: the sources of 1000 contributing cells, the elevations on the
// flow paths below them, read back at every node of the paths, and the step
// lengths along the paths.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "flow/QelFlowInfo.hpp"
#include "flow/QelFlowPathValues.hpp"
#include "raster/QelRaster.hpp"

using qelbench::fractal_dem;
using qelbench::peak_memory_mib;
using qelbench::seconds_of;

namespace
{
// Bytes held by the network's one-byte direction grid and its stored node
// vectors; the numbering of the nodes takes a few bytes per row, and the node
// grid, the nodes' rows and columns, the donor lists, donor counts and stack
// base levels are derived on request.
double network_bytes(const QelFlowInfo& flow)
{
  const double grid_cells = static_cast<double>(flow.get_NRows()) * flow.get_NCols();
  double bytes = grid_cells * sizeof(std::int8_t);
  for (const std::vector<int>* v : {&flow.get_BaseLevelNodes(), &flow.get_Receivers(), &flow.get_SVector(),
                                    &flow.get_SVectorIndex(), &flow.get_NContributingNodes()})
    bytes += static_cast<double>(v->capacity()) * sizeof(int);
  return bytes;
}

// The median of `repeats` timings of `body`.
template <typename Body>
double median_seconds(int repeats, Body body)
{
  std::vector<double> seconds;
  for (int i = 0; i < repeats; ++i)
    seconds.push_back(qelbench::seconds_of(body));
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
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

  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  QelFlowInfo flow;
  const double flow_s = median_seconds(repeats, [&] {
    flow = QelFlowInfo();
    flow.create(filled);
  });
  std::cout << "QelFlowInfo construction: " << flow_s << " s, " << cells / flow_s / 1e6 << " million cells/s"
            << std::endl;

  std::vector<int> sources;
  const double sources_s = median_seconds(repeats, [&] { sources = flow.get_sources_index_threshold(1000); });
  std::cout << "sources of 1000 contributing cells: " << sources_s << " s, " << sources.size() << " sources"
            << std::endl;
  QelFlowPathValues path_values;
  const double values_s =
      median_seconds(repeats, [&] { path_values = QelFlowPathValues(flow, sources, filled); });
  std::cout << "elevations on their flow paths: " << values_s << " s, " << path_values.size() << " nodes"
            << std::endl;
  // Every path down to its base level, as the channel tables walk them.
  const std::vector<int>& receivers = flow.get_Receivers();
  double checksum = 0;
  const double lookups_s = median_seconds(repeats, [&] {
    checksum = 0;
    for (const int source : sources)
      for (int node = source;; node = receivers[node])
      {
        checksum += path_values.at(node);
        if (receivers[node] == node)
          break;
      }
  });
  double length = 0;
  const double lengths_s = median_seconds(repeats, [&] {
    length = 0;
    for (const int source : sources)
      for (int node = source;; node = receivers[node])
      {
        length += flow.step_length(node);
        if (receivers[node] == node)
          break;
      }
  });
  std::cout << "values read along the paths: " << lookups_s << " s (sum " << checksum << ")" << std::endl;
  std::cout << "step lengths along the paths: " << lengths_s << " s (sum " << length << " m)" << std::endl;
  std::cout << "nodes: " << flow.get_NDataNodes() << ", base levels: " << flow.get_BaseLevelNodes().size()
            << ", largest basin: " << flow.retrieve_largest_base_level() << " nodes" << std::endl;
  std::cout << "QelFlowInfo bytes per cell: " << network_bytes(flow) / cells << std::endl;
  std::cout << "peak resident memory: " << peak_memory_mib() << " MiB" << std::endl;
  return 0;
}
