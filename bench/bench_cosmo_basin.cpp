// Benchmark of the cosmogenic basin of one detrital sample: the per-node
// production scaling and shielding of a basin of about a million nodes, the
// inversion of its concentration for the erosion rate, the full analysis
// with its uncertainties (seven inversions), the same with snow and self
// shielding and nested inside known sub-basins, and the calculator averages.
//
//   bench_cosmo_basin [basin nodes, default 1000000]
//
// The basin is a square valley (every cell drains to its centre column and
// down it to an outlet on the south edge) at about 45 N; the elevations the
// scaling sees add the fractal DEM of BenchSupport.hpp (up to about 1 km of
// relief) to the valley, and the topographic shielding, snow and self
// depths vary over it. The atmosphere grids are synthetic files in a
// scratch directory.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
// The test suites' writer of synthetic atmosphere grids (header only).
#include "../tests/support/AtmosphereFixture.hpp"
#include "cosmo/QelCosmoBasin.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"

namespace
{
// Standard output dropped for the scope: the library's progress lines.
struct Quiet
{
    Quiet() : saved(std::cout.rdbuf(nullptr)) {}
    ~Quiet() { std::cout.rdbuf(saved); }
    std::streambuf* saved;
};

void report(const char* step, double seconds, long long nodes)
{
  std::printf("%-52s %9.3f s %14.3e nodes/s\n", step, seconds, nodes / seconds);
}

QelRaster grid_like(const QelRaster& dem, const std::function<float(int, int)>& value)
{
  TNT::Array2D<float> grid(dem.get_NRows(), dem.get_NCols());
  for (int row = 0; row < dem.get_NRows(); ++row)
    for (int col = 0; col < dem.get_NCols(); ++col)
      grid[row][col] = value(row, col);
  return dem.QelRasterTemplate(grid);
}
}  // namespace

int main(int argc, char** argv)
{
  const long long requested = argc > 1 ? std::atoll(argv[1]) : 1000000LL;
  // (side - 2)^2 + 1 basin nodes.
  int side = static_cast<int>(std::sqrt(static_cast<double>(requested))) + 2;
  if (side % 2 == 0)
    ++side;
  const int centre = side / 2;

  // The valley that routes the flow, georeferenced in UTM zone 32 N.
  TNT::Array2D<float> valley(side, side);
  for (int row = 0; row < side; ++row)
    for (int col = 0; col < side; ++col)
    {
      const bool block = row >= 1 && row <= side - 2 && col >= 1 && col <= side - 2;
      valley[row][col] = block ? 300.0f + 0.5f * std::abs(col - centre) + 1.0f * (side - 2 - row) : 1e5f;
    }
  valley[side - 1][centre] = 299;
  QelRaster dem(side, side, 400000, 4900000, 10, -9999, valley, {});
  dem.impose_georeferencing_UTM(32, "N");

  const QelRaster fractal = qelbench::fractal_dem(side, 7);
  const QelRaster elevation = grid_like(
      dem, [&](int row, int col) { return dem.get_data_element(row, col) + fractal.get_data_element(row, col); });
  const QelRaster topographic =
      grid_like(dem, [&](int row, int col) { return 0.7f + 0.3f * qelbench::value_noise(col / 40.0f, row / 40.0f, 3); });
  const QelRaster snow_depth =
      grid_like(dem, [&](int row, int col) { return 40.0f * qelbench::value_noise(col / 90.0f, row / 90.0f, 5); });
  const QelRaster self_depth = grid_like(dem, [&](int, int) { return 80.0f; });
  // The northern quarter of the valley has known rates.
  const QelRaster known = grid_like(dem, [&](int row, int) { return row < side / 4 ? 0.002f : -9999.0f; });

  const std::string scratch = std::filesystem::temp_directory_path() / ("qelmo-bench-cosmo-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  qeltest::write_atmosphere_grids(
      scratch + "/", [](double lat, double lon) { return 1010 + 0.1 * lat + 4 * std::sin(lon * 0.04); },
      [](double lat, double) { return 28 - 0.45 * std::fabs(lat); });

  QelFlowInfo flow;
  QelJunctionNetwork network;
  double seconds = qelbench::seconds_of([&] {
    Quiet quiet;
    std::vector<std::string> boundaries(4, "b");
    flow = QelFlowInfo(boundaries, dem);
    network = QelJunctionNetwork(std::vector<int>{flow.retrieve_node_from_row_and_column(1, centre)}, flow);
  });
  std::printf("grid %d x %d, flow routing and network %.3f s\n", side, side, seconds);

  const int outlet_junction = network.get_Receivers()[0];
  QelCosmoBasin basin = [&] {
    Quiet quiet;
    return QelCosmoBasin(outlet_junction, flow, network, 1.2e5, 4e3, 1e9, 0);
  }();
  const long long nodes = basin.get_NumberOfCells();
  std::printf("basin of %lld nodes\n", nodes);

  seconds = qelbench::seconds_of([&] {
    Quiet quiet;
    basin.populate_scaling_vectors(flow, elevation, topographic, scratch);
  });
  report("populate_scaling_vectors", seconds, nodes);

  double E = 0, u = 0, a = 0;
  std::vector<double> full;
  seconds = qelbench::seconds_of([&] { E = basin.predict_CRN_erosion(1.2e5, "Be10", 1, "Braucher", u, a, false, false); });
  report("predict_CRN_erosion (one inversion)", seconds, nodes);
  std::printf("    erosion rate %.9g g/cm^2/yr\n", E);

  seconds = qelbench::seconds_of([&] {
    Quiet quiet;
    full = basin.full_CRN_erosion_analysis(1.2e5, "Be10", 4e3, 1.0, "Braucher");
  });
  report("full_CRN_erosion_analysis (7 inversions)", seconds, nodes);
  std::printf("    E %.6g, external %.3g, muon %.3g, production %.3g, total %.3g\n", full[0], full[1], full[2],
              full[3], full[4]);

  seconds = qelbench::seconds_of([&] {
    Quiet quiet;
    full = basin.full_CRN_erosion_analysis(1.2e5, "Be10", 4e3, 1.1, "Granger");
  });
  report("full analysis, factor 1.1 and Granger scheme", seconds, nodes);

  basin.populate_snow_and_self_eff_depth_vectors(flow, snow_depth, self_depth);
  seconds = qelbench::seconds_of([&] {
    Quiet quiet;
    full = basin.full_CRN_erosion_analysis(8e5, "Al26", 2e4, 1.0, "Schaller");
  });
  report("full analysis, snow and self depths, 26Al", seconds, nodes);

  seconds = qelbench::seconds_of([&] {
    Quiet quiet;
    full = basin.full_CRN_erosion_analysis_nested(known, flow, 1.2e5, "Be10", 4e3, 1.0, "Braucher");
  });
  report("full_CRN_erosion_analysis_nested", seconds, nodes);

  seconds = qelbench::seconds_of([&] {
    Quiet quiet;
    full = basin.calculate_effective_pressures_for_calculators(elevation, flow, scratch);
  });
  report("calculate_effective_pressures_for_calculators", seconds, nodes);

  std::printf("peak memory %.1f MiB\n", qelbench::peak_memory_mib());
  std::filesystem::remove_all(scratch);
  return 0;
}
