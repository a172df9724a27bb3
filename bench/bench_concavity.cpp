// Benchmark of the concavity (m/n) sweeps of the chi store over every basin
// of a synthetic fractal DEM.
//
//   bench_concavity [cells] [threshold]     (default: 10000000 cells, 1000 cells)
//
// The DEM (BenchSupport's fractal surface) is filled and routed; channel
// heads are the nodes where the contributing area first reaches the
// threshold, each channel runs from its head to its base level (the channels
// of one basin together, the longest first), and a store is filled with
// chi_map_automator_chi_only. Then m/n runs from 0.1 to 0.9 in steps of 0.05
// (17 values) for:
//   - the chi recomputation alone (update_chi_data_map), against the
//     integration over the whole grid that it replaces;
//   - the collinearity sweep (trunk only, sigma 1000, every node);
//   - the disorder sweep without the subset uncertainty, and with it (the
//     trunk and every three other channels of each basin at every m/n).
// Figures: node-evaluations per second (stored channel nodes x m/n values
// over the step's time) and the peak memory.
#include <algorithm>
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
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRaster.hpp"

using qelbench::seconds_of;

int main(int argc, char** argv)
{
  const float start = 0.1f, step = 0.05f;
  const int n_movern = 17;

  std::ostringstream discarded;
  std::streambuf* saved = std::cout.rdbuf(discarded.rdbuf());
  const qelbench::TimedChannels channels(argc, argv);
  const int side = channels.size.side, threshold = channels.size.threshold;
  const double prepare_seconds = channels.prepare_seconds;
  qelbench::RoutedChannels* const routed = channels.routed.get();
  QelFlowInfo& flow = routed->flow;
  const std::vector<int>& sources = routed->sources;
  QelJunctionNetwork network;
  QelChiTools store(flow);
  const double fill_seconds = seconds_of([&] {
    network = QelJunctionNetwork(sources, flow);
    store.chi_map_automator_chi_only(flow, sources, routed->outlets, routed->outlets, routed->filled,
                                     routed->flow_distance, routed->drainage_area, routed->chi);
  });

  const double whole_grid_seconds = seconds_of([&] {
    for (int i = 0; i < n_movern; ++i)
      flow.get_upslope_chi_from_all_baselevel_nodes(static_cast<float>(i) * step + start, 1.0f, 0.0f);
  });
  const double update_seconds = seconds_of([&] {
    for (int i = 0; i < n_movern; ++i)
      store.update_chi_data_map(flow, 1.0f, static_cast<float>(i) * step + start);
  });

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_concavity";
  std::filesystem::create_directories(dir);
  const std::string prefix = (dir / "bench").string();
  const double collinearity_seconds = seconds_of([&] {
    store.calculate_goodness_of_fit_collinearity_fxn_movern(flow, network, start, step, n_movern, true, prefix,
                                                            1000.0f);
  });
  const double disorder_seconds = seconds_of([&] {
    store.calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder(flow, network, start, step, n_movern,
                                                                           prefix, false);
  });
  const double subset_seconds = seconds_of([&] {
    store.calculate_goodness_of_fit_collinearity_fxn_movern_using_disorder(flow, network, start, step, n_movern,
                                                                           prefix, true);
  });
  std::cout.rdbuf(saved);
  std::filesystem::remove_all(dir);

  const double nodes = static_cast<double>(store.get_NodeSequence().size());
  const double evaluations = nodes * n_movern;
  std::cout << "cells " << static_cast<long long>(side) * side << ", threshold " << threshold << " cells, "
            << sources.size() << " channels, " << store.get_OrderedBaselevelNodes().size() << " basins, "
            << static_cast<long long>(nodes) << " channel nodes, " << n_movern << " m/n values\n";
  std::cout << "prepare (fill, route, chi, sources): " << prepare_seconds << " s\n";
  std::cout << "junction network and chi-only automator: " << fill_seconds << " s\n";
  std::cout << "chi over the whole grid, per m/n: " << whole_grid_seconds / n_movern << " s, "
            << static_cast<double>(flow.get_NDataNodes()) * n_movern / whole_grid_seconds << " cells/s\n";
  std::cout << "chi of the stored nodes (update_chi_data_map), per m/n: " << update_seconds / n_movern << " s, "
            << evaluations / update_seconds << " node-evaluations/s\n";
  std::cout << "collinearity sweep: " << collinearity_seconds << " s, " << evaluations / collinearity_seconds
            << " node-evaluations/s\n";
  std::cout << "disorder sweep: " << disorder_seconds << " s, " << evaluations / disorder_seconds
            << " node-evaluations/s\n";
  std::cout << "disorder sweep with the subset uncertainty: " << subset_seconds << " s\n";
  std::cout << "peak memory: " << qelbench::peak_memory_mib() << " MiB\n";
  return 0;
}
