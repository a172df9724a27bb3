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
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

using qelbench::seconds_of;

int main(int argc, char** argv)
{
  const long long requested = argc > 1 ? std::atoll(argv[1]) : 10000000LL;
  const int threshold = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int side = static_cast<int>(std::sqrt(static_cast<double>(requested)));

  QelRaster filled;
  QelFlowInfo flow;
  QelRaster flow_distance, drainage_area, chi;
  std::vector<int> sources, outlets;
  const double prepare_seconds = seconds_of([&] {
    QelRaster dem = qelbench::fractal_dem(side, 20240601u);
    float min_slope = 0.0001f;
    filled = dem.fill(min_slope);
    std::vector<std::string> boundaries(4, "No flux");
    flow = QelFlowInfo(boundaries, filled);
    flow_distance = flow.distance_from_outlet();
    drainage_area = flow.write_DrainageArea_to_QelRaster();
    chi = flow.get_upslope_chi_from_all_baselevel_nodes(0.45f, 1.0f, 0.0f);
    QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
    sources = flow.get_sources_index_threshold(contributing, threshold);
    // The channels of one basin together, the longest first.
    std::stable_sort(sources.begin(), sources.end(), [&](int a, int b) {
      const int base_a = flow.retrieve_base_level_node(a), base_b = flow.retrieve_base_level_node(b);
      if (base_a != base_b)
        return base_a < base_b;
      return flow_distance.get_data_element(flow.get_NodeRow()[a], flow.get_NodeCol()[a]) >
             flow_distance.get_data_element(flow.get_NodeRow()[b], flow.get_NodeCol()[b]);
    });
    for (int source : sources)
      outlets.push_back(flow.retrieve_base_level_node(source));
  });

  QelChiTools store(flow);
  std::ostringstream discarded;
  std::streambuf* saved = std::cout.rdbuf(discarded.rdbuf());
  const double fit_seconds = seconds_of([&] {
    store.chi_map_automator(flow, sources, outlets, outlets, filled, flow_distance, drainage_area, chi, 80, 20, 2,
                            10, 10.0f);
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
            << sources.size() << " channels, " << static_cast<long long>(nodes) << " channel nodes\n";
  std::cout << "prepare (fill, route, chi, sources): " << prepare_seconds << " s\n";
  std::cout << "segment-fitting automator: " << fit_seconds << " s, " << nodes / fit_seconds << " nodes/s\n";
  std::cout << "segment numbers and segmented table: " << table_seconds << " s, " << nodes / table_seconds
            << " nodes/s\n";
  std::cout << "peak memory: " << qelbench::peak_memory_mib() << " MiB\n";
  return 0;
}
