// Benchmark of knickpoint detection on channel steepness over every channel
// of a synthetic fractal DEM.
//
//   bench_knickpoints [cells] [threshold]     (default: 10000000 cells, 1000 cells)
//
// The DEM (BenchSupport's fractal surface) is filled and routed; channel
// heads are the nodes where the contributing area first reaches the
// threshold, each channel runs from its head to its base level, and chi is
// integrated at m/n 0.45. The store's m_chi comes from the moving-window
// automator (11 nodes), which is quick, so that the figures measure the
// knickpoint operations rather than segment fitting; the segmented
// elevation is m_chi chi + b_chi. The run then times the knickpoint chain
// with the chi-mapping defaults (outlier threshold 0.5, lambda 10, stepped
// window 100, multiplier 4, grouping window 10), its four tables, and the
// knickzone detection on m_chi, each as channel nodes per second, and prints
// the peak memory before and after the knickzones (which keep every
// contiguous combination of every knickzone, so grow with the square of a
// knickzone's length; the moving-window m_chi changes at almost every node,
// the worst case).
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
  const double fill_seconds = seconds_of([&] {
    store.chi_map_automator_rudimentary(flow, routed->sources, routed->outlets, routed->outlets, routed->filled,
                                        routed->flow_distance, routed->drainage_area, routed->chi, 11);
    store.calculate_segmented_elevation(flow);
  });
  const double chain_seconds =
      seconds_of([&] { store.ksn_knickpoint_automator_no_file(flow, 0.5f, 10.0f, 10, 100, 4.0f, 10); });
  const std::filesystem::path directory = std::filesystem::temp_directory_path();
  const std::string stem = (directory / "bench_knickpoints").string();
  const double table_seconds = seconds_of([&] {
    store.print_raw_ksn_knickpoint(flow, stem + "_ksnkp_raw.csv");
    store.print_bandwidth_ksn_knickpoint(stem + "_ksnkp_SK.csv");
    store.print_mchisegmented_knickpoint_version(flow, stem + "_ksnkp_mchi.csv");
    store.print_final_ksn_knickpoint(flow, stem + "_ksnkp.csv");
  });
  const double peak_before_knickzones = qelbench::peak_memory_mib();
  const double knickzone_seconds = seconds_of([&] { store.ksn_knickpoint_detection(flow); });
  std::cout.rdbuf(saved);
  for (const char* suffix : {"_ksnkp_raw.csv", "_ksnkp_SK.csv", "_ksnkp_mchi.csv", "_ksnkp.csv"})
    std::filesystem::remove(stem + suffix);

  const double nodes = static_cast<double>(store.get_NodeSequence().size());
  std::cout << "cells " << static_cast<long long>(side) * side << ", threshold " << threshold << " cells, "
            << routed->sources.size() << " channels, " << static_cast<long long>(nodes) << " channel nodes\n";
  std::cout << "prepare (fill, route, chi, sources): " << prepare_seconds << " s\n";
  std::cout << "moving-window automator and segmented elevation: " << fill_seconds << " s\n";
  std::cout << "knickpoint chain: " << chain_seconds << " s, " << nodes / chain_seconds << " nodes/s ("
            << store.get_RawKsnKnickpointMap().size() << " raw knickpoints, "
            << store.get_FinalKsnKnickpointMap().size() << " composite, "
            << store.get_FinalSegelevKnickpointMap().size() << " stepped)\n";
  std::cout << "four knickpoint tables: " << table_seconds << " s, " << nodes / table_seconds << " nodes/s\n";
  std::cout << "peak memory before the knickzones: " << peak_before_knickzones << " MiB\n";
  std::cout << "knickzones on m_chi: " << knickzone_seconds << " s, " << nodes / knickzone_seconds << " nodes/s ("
            << store.get_KnickKsnMap().size() << " change nodes, " << store.get_KnickzoneMap().size()
            << " combinations)\n";
  std::cout << "peak memory: " << qelbench::peak_memory_mib() << " MiB\n";
  return 0;
}
