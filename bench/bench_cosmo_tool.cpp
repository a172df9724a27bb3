// Cosmogenic-tool benchmark: one basin of a synthetic DEM through the
// qelmo-cosmo-tool program, with topographic shielding.
//
//   bench_cosmo_tool [cells ...]       (default 1000000)
//
// The DEM is the benchmarks' fractal surface (10 m cells, UTM zone 16 N), the
// atmosphere grids the tests' standard atmosphere. The one sample sits at the
// outlet junction of the DEM's largest basin (channels from 1000 cells).
//
// 1. The topographic shielding of the whole DEM (30-degree steps), computed
//    once and written as a raster.
// 2. The program's erosion rate from the sample's concentration: fill, flow
//    routing, production scaling, and the inversion over the basin with the
//    shielding raster of step 1.
// 3. The same sample as a cosmogenic run (a ".CRNParam", sample and raster
//    list), through the full basin analysis with muons and uncertainties,
//    which computes the topographic shielding itself.
// Each program run is timed on the wall clock, with the program's peak
// resident memory.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "flow/QelFlowInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
// The tests' synthetic atmosphere grids (header only).
#include "../tests/support/AtmosphereFixture.hpp"

namespace fs = std::filesystem;

namespace
{
const int kChannelThreshold = 1000;

// The row and column of the outlet of the largest basin of the DEM's channel
// network, and the number of cells draining to it.
void largest_basin_outlet(const QelRaster& dem, int& row, int& col, int& basin_cells)
{
  std::cout.setstate(std::ios::failbit);
  float min_slope = 0.0001f;
  QelRaster filled = dem.fill(min_slope);
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, filled);
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const QelJunctionNetwork network(flow.get_sources_index_threshold(contributing, kChannelThreshold), flow);
  std::vector<int> base_levels = network.get_BaseLevelJunctions();
  const int junction = network.Prune_Junctions_Largest(base_levels, flow, contributing).front();
  std::cout.clear();
  const int outlet = network.get_Node_of_Junction(junction);
  basin_cells = flow.get_NContributingNodes()[static_cast<std::size_t>(outlet)];
  flow.retrieve_current_row_and_col(outlet, row, col);
}

void write_text(const fs::path& path, const std::string& text)
{
  std::ofstream out(path);
  out << text;
}

void report(const char* what, const qelbench::ChildRun& run, long long cells)
{
  std::printf("%-58s %8.2f s %12.3e cells/s, peak %7.1f MiB (%.1f bytes/cell)%s\n", what, run.wall_seconds,
              cells / run.wall_seconds, run.peak_megabytes, run.peak_megabytes * 1048576.0 / static_cast<double>(cells),
              run.exit_status == 0 ? "" : "  (FAILED, see the log)");
}

int benchmark_size(long long requested)
{
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(requested))));
  const long long cells = static_cast<long long>(side) * side;
  QelRaster dem = qelbench::fractal_dem(side, 7);
  dem.impose_georeferencing_UTM(16, "N");
  // Uplands: every cell well above the sea-removal threshold.
  dem.AdjustElevation(500);

  const std::string program = qelbench::program_beside_benchmarks("qelmo-cosmo-tool");
  if (!fs::exists(program))
  {
    std::cout << "Build qelmo-cosmo-tool first: " << program << " is missing." << std::endl;
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("qelmo-bench-cosmo-tool-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = dir.string() + "/";
  qeltest::write_standard_atmosphere(path);

  int row = 0, col = 0, basin_cells = 0;
  largest_basin_outlet(dem, row, col, basin_cells);
  double latitude = 0, longitude = 0;
  dem.get_lat_and_long_locations(row, col, latitude, longitude, QelCoordinateConverterLLandUTM());
  char sample[256];
  std::snprintf(sample, sizeof sample, "latitude,longitude,Be10_CONC\n%.10f,%.10f,100000\n", latitude, longitude);
  write_text(dir / "samples.csv", sample);

  std::cout.setstate(std::ios::failbit);
  dem.write_raster(path + "dem", "bil");
  QelRaster shielding;
  const double shielding_seconds = qelbench::seconds_of([&] { shielding = dem.TopographicShielding(30, 30); });
  shielding.write_raster(path + "dem_SH", "bil");
  std::cout.clear();

  // The shielding's progress counter ends without a line end.
  std::printf("\nDEM of %d x %d cells (%lld), 10 m; the basin of the sample drains %d cells\n", side, side, cells,
              basin_cells);
  std::printf("%-58s %8.2f s %12.3e cells/s\n", "topographic shielding of the DEM (library, 30/30 degrees)",
              shielding_seconds, cells / shielding_seconds);

  const std::string head = "read path: " + path + "\nread fname: dem\nwrite path: " + path + "\nwrite fname: b\n" +
                           "threshold_contributing_pixels: " + std::to_string(kChannelThreshold) + "\n";
  write_text(dir / "inverse.driver", head + "calculate_erosion_rates_new: true\npoints_filename: samples.csv\n"
                                            "topographic_shielding_raster_prefix: dem_SH\n");
  // The program reads the atmosphere grids from its working directory.
  fs::current_path(dir);
  const qelbench::ChildRun inverse =
      qelbench::run_program(program, dir.string(), "inverse.driver", path + "inverse.log");
  report("erosion rate of one basin from its concentration", inverse, cells);

  char run_sample[320];
  std::snprintf(run_sample, sizeof run_sample,
                "Sample_name,Latitude,Longitude,Nuclide,Concentration,Uncertainty,Standardisation\n"
                "outlet,%.10f,%.10f,Be10,100000,3000,07KNSTD\n",
                latitude, longitude);
  write_text(dir / "crn_CRNData.csv", run_sample);
  write_text(dir / "crn_CRNRasters.csv", path + "dem\n");
  write_text(dir / "crn.CRNParam", "path_to_atmospheric_data: " + path + "\n");
  write_text(dir / "basin.driver", head + "cosmo_parameter_prefix: crn\ncalculate_erosion_rates: true\n");
  const qelbench::ChildRun basin = qelbench::run_program(program, dir.string(), "basin.driver", path + "basin.log");
  report("cosmogenic run: full analysis of one basin, shielding computed", basin, cells);

  std::printf("logs and outputs in %s\n", dir.c_str());
  return inverse.exit_status == 0 && basin.exit_status == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv)
{
  std::vector<long long> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty())
    sizes = {1000000};
  int status = 0;
  for (long long cells : sizes)
    status = benchmark_size(cells) != 0 ? 1 : status;
  return status;
}
