// Benchmark of the chi-analysis store's segment-fitting automator on every
// channel of a synthetic fractal DEM.
//
//   bench_chi_tools [cells] [threshold]     (default: 10000000 cells, 1000 cells)
//
// The DEM (BenchSupport's fractal surface) is filled and routed; channel
// heads are the nodes where the contributing area first reaches the
// threshold, each channel runs from its head to its base level, and chi is
// integrated at m/n 0.45. The run then fills a store with
// chi_map_automator (the chi-mapping defaults: 80 target nodes, 20
// iterations, skip 2, minimum segment length 10, sigma 10), numbers the
// segments and writes the segmented table. It prints the time of each step,
// the channel nodes fitted per second and the peak memory.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchChannels.hpp"
#include "BenchSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

using qelbench::seconds_of;

int main(int argc, char** argv)
{
  const qelbench::TimedChannels channels(argc, argv);
  const int side = channels.size.side, threshold = channels.size.threshold;
  const double prepare_seconds = channels.prepare_seconds;
  qelbench::RoutedChannels* const routed = channels.routed.get();
  QelFlowInfo& flow = routed->flow;

  QelChiTools store(flow);
  std::ostringstream discarded;
  std::streambuf* saved = std::cout.rdbuf(discarded.rdbuf());
  const double fit_seconds = seconds_of([&] {
    store.chi_map_automator(flow, routed->sources, routed->outlets, routed->outlets, routed->filled,
                            routed->flow_distance, routed->drainage_area, routed->chi, 80, 20, 2, 10, 10.0f);
  });
  const std::string table = (std::filesystem::temp_directory_path() / "bench_chi_tools_MChiSegmented.csv").string();
  const double table_seconds = seconds_of([&] {
    store.segment_counter(flow, 100000.0f);
    store.print_data_maps_to_file_full(flow, table);
  });
  std::cout.rdbuf(saved);
  std::filesystem::remove(table);

  const double nodes = static_cast<double>(store.get_NodeSequence().size());
  std::cout << "cells " << static_cast<long long>(side) * side << ", threshold " << threshold << " cells, "
            << routed->sources.size() << " channels, " << static_cast<long long>(nodes) << " channel nodes\n";
  std::cout << "prepare (fill, route, chi, sources): " << prepare_seconds << " s\n";
  std::cout << "segment-fitting automator: " << fit_seconds << " s, " << nodes / fit_seconds << " nodes/s\n";
  std::cout << "segment numbers and segmented table: " << table_seconds << " s, " << nodes / table_seconds
            << " nodes/s\n";
  std::cout << "peak memory: " << qelbench::peak_memory_mib() << " MiB\n";
  return 0;
}
