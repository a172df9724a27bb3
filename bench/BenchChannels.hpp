// The channel network of the chi benchmarks: BenchSupport's fractal DEM
// filled and routed (no-flux edges), chi integrated at m/n 0.45, channel
// heads where the contributing area first reaches the threshold, and each
// channel running from its head to its base level, the channels of one
// basin together and the longest first. Header-only, as BenchSupport.
#ifndef QELMO_BENCH_CHANNELS_HPP
#define QELMO_BENCH_CHANNELS_HPP

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

namespace qelbench
{
// [cells] [threshold] from the command line: by default 10^7 cells (a
// square grid of about that many) and heads at 1000 contributing cells.
struct ChannelBenchSize
{
    long long cells;
    int threshold;
    int side;

    ChannelBenchSize(int argc, char** argv)
        : cells(argc > 1 ? std::atoll(argv[1]) : 10000000LL), threshold(argc > 2 ? std::atoi(argv[2]) : 1000),
          side(static_cast<int>(std::sqrt(static_cast<double>(cells))))
    {
    }
};

struct RoutedChannels
{
    QelRaster filled;
    QelFlowInfo flow;
    QelRaster flow_distance, drainage_area, chi;
    std::vector<int> sources, outlets;

    RoutedChannels(int side, int threshold)
    {
      QelRaster dem = fractal_dem(side, 20240601u);
      float min_slope = 0.0001f;
      filled = dem.fill(min_slope);
      std::vector<std::string> boundaries(4, "No flux");
      flow = QelFlowInfo(boundaries, filled);
      flow_distance = flow.distance_from_outlet();
      drainage_area = flow.write_DrainageArea_to_QelRaster();
      chi = flow.get_upslope_chi_from_all_baselevel_nodes(0.45f, 1.0f, 0.0f);
      QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
      sources = flow.get_sources_index_threshold(contributing, threshold);
      std::stable_sort(sources.begin(), sources.end(), [&](int a, int b) {
        const int base_a = flow.retrieve_base_level_node(a), base_b = flow.retrieve_base_level_node(b);
        if (base_a != base_b)
          return base_a < base_b;
        return distance_of(a) > distance_of(b);
      });
      for (int source : sources)
        outlets.push_back(flow.retrieve_base_level_node(source));
    }

    float distance_of(int node) const
    {
      return flow_distance.get_data_element(flow.row_of_node(node), flow.col_of_node(node));
    }
};

// The channels at the size the command line asks for, and how long filling,
// routing and finding them took.
struct TimedChannels
{
    ChannelBenchSize size;
    std::unique_ptr<RoutedChannels> routed;
    double prepare_seconds;

    TimedChannels(int argc, char** argv)
        : size(argc, argv),
          prepare_seconds(seconds_of([&] { routed = std::make_unique<RoutedChannels>(size.side, size.threshold); }))
    {
    }
};
}  // namespace qelbench

#endif
