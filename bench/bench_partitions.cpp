// Throughput of the channel segment fitting on synthetic data:
//
//   1. the most likely partition of one noisy two-segment profile of
//      `profile_nodes` points (default 1000) with the default minimum segment
//      length of 10: segment matrices and the search for every k, timed apart;
//   2. the Monte Carlo splitting and fitting after breaks of a network of
//      `network_nodes` nodes (default 100000) in channels of `channel_nodes`
//      nodes (default 1000), with the chi analysis defaults (20 iterations,
//      skip 2, 80 target nodes, minimum segment length 10, sigma 20).
//
// Usage: bench_partitions [profile_nodes] [network_nodes] [channel_nodes]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "BenchSupport.hpp"
#include "chi/QelChiNetwork.hpp"
#include "segments/QelMostLikelyPartitionsFinder.hpp"
#include "toolbox/QelStatsTools.hpp"

using qelbench::peak_memory_mib;
using qelbench::seconds_since;

namespace
{
// Elevation of a chi-elevation profile steepening below chi 3, plus noise.
float profile_elevation(float chi, std::mt19937& generator)
{
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  return (chi < 3.0f ? 60.0f * chi : 40.0f * chi + 60.0f) + noise(generator);
}

void bench_profile(int n)
{
  std::mt19937 generator(42);
  std::vector<float> chi(static_cast<std::size_t>(n)), elevation(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
  {
    chi[static_cast<std::size_t>(i)] = 6.0f * static_cast<float>(i) / static_cast<float>(n);
    elevation[static_cast<std::size_t>(i)] = profile_elevation(chi[static_cast<std::size_t>(i)], generator);
  }
  QelMostLikelyPartitionsFinder finder(10, chi, elevation);
  auto start = std::chrono::steady_clock::now();
  finder.calculate_segment_matrices(finder.get_base_sigma());
  const double matrices = seconds_since(start);
  start = std::chrono::steady_clock::now();
  finder.find_max_like_of_segments();
  const double search = seconds_since(start);
  finder.get_n_segments_for_various_sigma({20.0f});
  std::printf("partition of %d points, minimum segment length 10 (k up to %zu):\n", n,
              finder.get_MLE_of_segments().size());
  std::printf("  segment matrices   %8.3f s  (%.3g segments per second)\n", matrices,
              0.5 * n * static_cast<double>(n) / matrices);
  std::printf("  search of all k    %8.3f s\n", search);
  std::printf("  chosen segments    %d\n", finder.get_best_fit_AICc()[0] + 1);
  std::printf("  peak memory        %8.1f MB\n", peak_memory_mib());
}

// A synthetic channel file: channel 0 and tributaries joining it, every
// channel `channel_nodes` long, area growing downstream.
std::string write_network_file(int total_nodes, int channel_nodes)
{
  const std::string name = "/tmp/bench_partitions_network_" + std::to_string(getpid()) + ".txt";
  std::ofstream out(name);
  out.precision(10);
  out << 1000 << "\n" << 1000 << "\n0\n0\n10\n-9999\n";
  std::mt19937 generator(7);
  const int channels = std::max(1, total_nodes / channel_nodes);
  int node = 0;
  for (int c = 0; c < channels; ++c)
  {
    const int join = c == 0 ? channel_nodes - 1 : (c * 37) % (channel_nodes - 1);
    for (int i = 0; i < channel_nodes; ++i, ++node)
    {
      // With an area of 1 and A_0 = 1, chi is the flow distance.
      const float chi = 0.006f * static_cast<float>(channel_nodes - 1 - i);
      out << c << " " << 0 << " " << join << " " << node << " " << node / 1000 << " " << node % 1000 << " "
          << chi << "  " << profile_elevation(chi, generator) << " " << 1 << "\n";
    }
  }
  return name;
}

void bench_network(int total_nodes, int channel_nodes)
{
  const std::string name = write_network_file(total_nodes, channel_nodes);
  QelChiNetwork network(name);
  std::remove(name.c_str());
  long seed = -1;
  ran3(&seed);
  std::size_t nodes = 0;
  for (const auto& channel : network.get_chis())
    nodes += channel.size();

  std::streambuf* console = std::cout.rdbuf();
  std::ofstream quiet("/dev/null");
  std::cout.rdbuf(quiet.rdbuf());
  auto start = std::chrono::steady_clock::now();
  network.split_all_channels(1.0f, 0.5f, 20, 2, 80, 10, 20.0f);
  const double split = seconds_since(start);
  start = std::chrono::steady_clock::now();
  network.monte_carlo_sample_river_network_for_best_fit_after_breaks(1.0f, 0.5f, 20, 2, 10, 20.0f);
  const double fit = seconds_since(start);
  std::cout.rdbuf(console);

  std::size_t pieces = 0;
  for (const auto& breaks : network.get_break_nodes())
    pieces += breaks.size();
  std::printf("Monte Carlo fit of %zu nodes in %zu channels (%zu pieces):\n", nodes, network.get_chis().size(),
              pieces);
  std::printf("  splitting          %8.3f s  (%.3g nodes per second)\n", split, static_cast<double>(nodes) / split);
  std::printf("  fitting            %8.3f s  (%.3g nodes per second)\n", fit, static_cast<double>(nodes) / fit);
  std::printf("  peak memory        %8.1f MB\n", peak_memory_mib());
}
}  // namespace

int main(int argc, char** argv)
{
  const int profile_nodes = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int network_nodes = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int channel_nodes = argc > 3 ? std::atoi(argv[3]) : 1000;
  if (profile_nodes < 10 || network_nodes < 2 || channel_nodes < 2)
  {
    std::printf("usage: bench_partitions [profile_nodes >= 10] [network_nodes] [channel_nodes >= 2]\n");
    return 1;
  }
  bench_profile(profile_nodes);
  bench_network(network_nodes, channel_nodes);
  return 0;
}
