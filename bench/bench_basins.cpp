// Benchmark of drainage basins on a synthetic fractal DEM: every basin of a
// chosen Strahler order is built, reduced to its statistics and painted into
// one basin raster; each step is timed against one plain pass over the grid.
//
//   bench_basins [cells] [order] [source threshold]   (default: 10000000 2 100)
//
// Figures: basin cells per second for each step (the sum of the basins' cell
// counts over the step's time), grid cells per second of the plain pass, and
// the peak memory of the process.
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "basins/QelBasin.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"

int main(int argc, char** argv)
{
  const long long requested = argc > 1 ? std::atoll(argv[1]) : 10000000LL;
  const int order = argc > 2 ? std::atoi(argv[2]) : 2;
  const int threshold = argc > 3 ? std::atoi(argv[3]) : 100;
  const qelbench::GridShape shape = qelbench::near_square_grid(requested);
  const int side = shape.ncols;

  QelRaster filled;
  QelFlowInfo flow;
  QelJunctionNetwork network;
  {
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    QelRaster dem = qelbench::fractal_dem(side, 1);
    float min_slope = 0.0001f;
    filled = dem.fill(min_slope);
    std::vector<std::string> boundaries(4, "n");
    flow = QelFlowInfo(boundaries, filled);
    QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
    network = QelJunctionNetwork(flow.get_sources_index_threshold(contributing, threshold), flow);
    std::cout.rdbuf(saved);
  }
  std::vector<int> junctions;
  for (int j = 0; j < network.get_NJunctions(); ++j)
    if (network.get_JunctionOrders()[j] == order)
      junctions.push_back(j);
  const long long grid_cells = static_cast<long long>(side) * side;
  std::cout << "grid " << side << " x " << side << " (" << grid_cells << " cells), " << network.get_NJunctions()
            << " junctions, " << junctions.size() << " of order " << order << std::endl;

  // One plain pass over the grid: the sum of every cell.
  double grid_sum = 0;
  const double grid_seconds = qelbench::seconds_of([&] {
    for (int row = 0; row < side; ++row)
      for (int col = 0; col < side; ++col)
        grid_sum += filled.get_data_element(row, col);
  });

  std::vector<QelBasin> basins;
  basins.reserve(junctions.size());
  // Base-level junctions print their one-node channel messages; keep them
  // out of the figures.
  std::streambuf* saved = std::cout.rdbuf(nullptr);
  const double build_seconds = qelbench::seconds_of([&] {
    for (const int junction : junctions)
      basins.emplace_back(junction, flow, network);
  });
  std::cout.rdbuf(saved);
  long long basin_cells = 0;
  for (const QelBasin& basin : basins)
    basin_cells += basin.get_NumberOfCells();

  double checksum = 0;
  const double mean_seconds = qelbench::seconds_of([&] {
    for (const QelBasin& basin : basins)
      checksum += basin.CalculateBasinMean(flow, filled) + basin.CalculateBasinMax(flow, filled) +
                  basin.CalculateBasinMin(flow, filled);
  });
  const double order_seconds = qelbench::seconds_of([&] {
    for (const QelBasin& basin : basins)
      checksum += basin.CalculateBasinMedian(flow, filled) + basin.CalculateBasinPercentile(flow, filled, 84) +
                  basin.CalculateBasinPercentile(flow, filled, 16);
  });

  QelIndexRaster painted(flow.get_NRows(), flow.get_NCols(), flow.get_XMinimum(), flow.get_YMinimum(),
                         flow.get_DataResolution(), flow.get_NoDataValue(), {}, flow.get_NoDataValue());
  std::map<int, int> sizes;
  const double paint_seconds = qelbench::seconds_of([&] {
    for (const QelBasin& basin : basins)
      basin.add_basin_to_QelIndexRaster(painted, flow, sizes, basin.get_Junction());
  });

  auto report = [&](const std::string& step, double seconds, long long cells) {
    std::cout << std::left << std::setw(34) << step << std::right << std::setw(10) << std::fixed
              << std::setprecision(4) << seconds << " s" << std::setw(14) << std::setprecision(1)
              << cells / seconds / 1e6 << " Mcells/s" << std::setw(10) << std::setprecision(2)
              << seconds / grid_seconds << " x grid pass" << std::endl;
  };
  std::cout << basins.size() << " basins holding " << basin_cells << " cells ("
            << std::setprecision(3) << static_cast<double>(basin_cells) / grid_cells << " of the grid)" << std::endl;
  report("plain pass over the grid", grid_seconds, grid_cells);
  report("building the basins", build_seconds, basin_cells);
  report("mean, max, min", mean_seconds, 3 * basin_cells);
  report("median, 84th, 16th percentile", order_seconds, 3 * basin_cells);
  report("painting into one raster", paint_seconds, basin_cells);
  std::cout << "peak memory " << std::setprecision(0) << qelbench::peak_memory_mib() << " MiB (checksums "
            << std::setprecision(1) << grid_sum + checksum << ")" << std::endl;
  return 0;
}
