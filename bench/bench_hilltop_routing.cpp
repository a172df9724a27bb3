// Hilltop flow routing from every hilltop of a synthetic fractal DEM.
//
//   bench_hilltop_routing [cells] [seed]     (default 10000000 cells, seed 1)
//
// The DEM (see BenchSupport.hpp) is filled and routed; channels are the
// cells draining 1000 cells or more, hilltops the crest cells (higher than
// both neighbours along a row or a column) that are not channels, and the
// aspect comes from central differences. Prints the number of hilltops, the
// cells traced per second by the face-crossing tracer, the time of the whole
// routing call with its table, and the peak resident memory.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "BenchSupport.hpp"
#include "flow/QelFlowInfo.hpp"
#include "hillslopes/QelHillslopeTracer.hpp"
#include "raster/QelRaster.hpp"

using qelbench::fractal_dem;
using qelbench::peak_memory_mib;
using qelbench::seconds_of;

int main(int argc, char** argv)
{
  const long long requested = argc > 1 ? std::atoll(argv[1]) : 10000000LL;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1u;
  const int side = static_cast<int>(std::sqrt(static_cast<double>(requested)));
  QelRaster dem = fractal_dem(side, seed);
  float min_slope = 0.0001f;
  QelRaster filled = dem.fill(min_slope);
  QelFlowInfo flow(filled);
  const float res = filled.get_DataResolution();
  const float ndv = -9999;

  TNT::Array2D<float> aspect(side, side, ndv), hilltops(side, side, ndv), ones(side, side, 1.0f);
  TNT::Array2D<int> channels(side, side, -9999), basins(side, side, 1);
  const TNT::Array2D<float> z = filled.get_RasterData_shared();
  long n_hilltops = 0;
  for (int r = 1; r < side - 1; ++r)
    for (int c = 1; c < side - 1; ++c)
    {
      const float dzdx = (z[r][c + 1] - z[r][c - 1]) / (2 * res);
      const float dzdy = (z[r - 1][c] - z[r + 1][c]) / (2 * res);  // northwards
      if (dzdx != 0 || dzdy != 0)
      {
        float bearing = static_cast<float>(std::atan2(-dzdx, -dzdy) * 180 / M_PI);
        aspect[r][c] = bearing < 0 ? bearing + 360 : bearing;
      }
      const int node = flow.retrieve_node_from_row_and_column(r, c);
      if (flow.get_NContributingNodes()[node] >= 1000)
        channels[r][c] = 1;
      else if ((z[r][c] > z[r][c - 1] && z[r][c] > z[r][c + 1]) || (z[r][c] > z[r - 1][c] && z[r][c] > z[r + 1][c]))
      {
        hilltops[r][c] = 1;
        ++n_hilltops;
      }
    }
  const auto raster = [&](const TNT::Array2D<float>& g) { return QelRaster(side, side, 500000, 4000000, res, ndv, g, {}); };
  const QelRaster aspect_raster = raster(aspect), hilltop_raster = raster(hilltops), ones_raster = raster(ones);
  const QelIndexRaster channel_raster(side, side, 500000, 4000000, res, -9999, channels, {});
  const QelIndexRaster basin_raster(side, side, 500000, 4000000, res, -9999, basins, {});

  long long traced_cells = 0, reached = 0;
  const double trace_seconds = seconds_of([&] {
    QelHillslopeTracer tracer(flow, filled, aspect_raster, channel_raster, QelHillslopeTracer::hilltop_rules());
    for (int r = 1; r < side - 1; ++r)
      for (int c = 1; c < side - 1; ++c)
        if (hilltops[r][c] != ndv && aspect[r][c] != ndv)
        {
          const QelHillslopeTracer::Path& path = tracer.trace(r, c, false);
          traced_cells += path.steps;
          reached += path.outcome == QelHillslopeTracer::Outcome::Channel ? 1 : 0;
        }
  });
  const std::string prefix = "/tmp/bench_hilltop_routing_" + std::to_string(seed);
  std::streambuf* saved = std::cout.rdbuf(nullptr);
  const double routing_seconds = seconds_of([&] {
    flow.HilltopFlowRouting_Refactored(filled, hilltop_raster, ones_raster, aspect_raster, ones_raster, ones_raster,
                                       channel_raster, basin_raster, prefix, false, 1, "", false, {});
  });
  std::cout.rdbuf(saved);
  std::remove((prefix + "_HilltopData.csv").c_str());

  std::cout << "grid: " << side << " x " << side << " = " << static_cast<long long>(side) * side << " cells\n"
            << "hilltops: " << n_hilltops << ", reaching a channel: " << reached << "\n"
            << "tracer: " << traced_cells << " cells traced in " << trace_seconds << " s, "
            << traced_cells / trace_seconds << " cells/s, " << n_hilltops / trace_seconds << " hilltops/s\n"
            << "HilltopFlowRouting_Refactored with its table: " << routing_seconds << " s\n"
            << "peak memory: " << peak_memory_mib() << " MiB\n";
  return 0;
}
