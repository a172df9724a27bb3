// Benchmark of qelmo-hillslope-channel-coupling with the analyses of the
// example parameter file on synthetic fractal DEMs.
//
//   bench_hillslope_channel_coupling [--keep DIR] [cells ...]   (default: 1000000 10000000)
//
// For each size it writes a square fractal DEM (10 m cells, UTM zone 16 N) of
// about that many cells to a scratch directory and runs the program on it
// with the switches of examples/hillslope_channel_coupling.driver: channels
// by a contributing-area threshold, basins, the segmented channel steepness,
// the hilltop table, the hilltop flow routing with every tenth trace, the
// join of hilltops to channels, the basin, stream-order, hillshade and
// curvature rasters. The thresholds are those of the example scaled from its
// 60 m cells to 10 m ones (channels at 0.36 km^2, basins of 3.6 to 180 km^2).
// It reports the wall time, the cells per second and the peak memory of the
// run, the time the run gave for the hilltop routing, and the sizes of the
// hilltop tables. With --keep the DEM and the outputs stay in DIR/<cells>/.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelOutputFile.hpp"

namespace fs = std::filesystem;

namespace
{
using Clock = std::chrono::steady_clock;

// The example's analyses; thresholds in cells of 10 m.
const char* const kAnalyses =
    "threshold_contributing_pixels: 3600\n"
    "minimum_basin_size_pixels: 36000\n"
    "maximum_basin_size_pixels: 1800000\n"
    "surface_fitting_radius: 15\n"
    "map_hilltops_to_channels: true\n"
    "print_hillslope_traces: true\n"
    "hillslope_trace_thinning: 10\n"
    "print_basin_raster: true\n"
    "print_stream_order_raster: true\n"
    "write_hillshade: true\n"
    "print_curvature: true\n";

// The number after the last occurrence of `label` in the log, or -1.
double figure_after(const std::string& log, const std::string& label)
{
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const std::size_t at = all.rfind(label);
  return at == std::string::npos ? -1 : std::atof(all.c_str() + at + label.size());
}

std::size_t data_lines(const std::string& table)
{
  std::ifstream in(table);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  return lines > 0 ? lines - 1 : 0;
}

bool benchmark_size(const std::string& program, long long cells, const std::string& keep_directory)
{
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(cells))));
  const long long actual_cells = static_cast<long long>(side) * side;
  const bool keep = !keep_directory.empty();
  const std::string dir = keep ? keep_directory + "/" + std::to_string(cells) : qelbench::scratch_directory();
  fs::create_directories(dir);
  if (!(keep && fs::exists(dir + "/dem.bil")))
  {
    std::ostringstream discarded;
    std::streambuf* console = std::cout.rdbuf(discarded.rdbuf());
    QelRaster dem = qelbench::fractal_dem(side, 2026);
    dem.impose_georeferencing_UTM(16, "N");
    dem.write_raster(dir + "/dem", "bil");
    std::cout.rdbuf(console);
  }
  qel_write_text_file(dir + "/bench.driver", "read path: " + dir + "/\nread fname: dem\nwrite path: " + dir +
                                                "/\nwrite fname: run\n" + kAnalyses);

  const qelbench::ChildRun run = qelbench::run_program(program, dir, "bench.driver", dir + "/run.log");
  std::cout << std::fixed << std::setprecision(2) << "\n" << side << " x " << side << " = " << actual_cells
            << " cells\n";
  if (run.exit_status != 0)
  {
    std::cout << "  the program ended with status " << run.exit_status << "; see " << dir << "/run.log" << std::endl;
    return false;
  }
  qelbench::print_whole_run(run, actual_cells);
  std::cout << "  hilltop routing: " << figure_after(dir + "/run.log", "\tDone. That took ") / 1000.0 << " s for "
            << data_lines(dir + "/run_RidgeData.csv") << " hilltops; " << data_lines(dir + "/run_HilltopData_TN.csv")
            << " routed, " << data_lines(dir + "/run_combined_HT_chan.csv") << " joined to channel segments"
            << std::endl;
  if (!keep)
    fs::remove_all(dir);
  return true;
}
}  // namespace

int main(int argc, char* argv[])
{
  std::string keep_directory;
  std::vector<long long> sizes;
  for (int i = 1; i < argc; ++i)
  {
    const std::string argument = argv[i];
    if (argument == "--keep" && i + 1 < argc)
      keep_directory = argv[++i];
    else
      sizes.push_back(std::atoll(argv[i]));
  }
  if (sizes.empty())
    sizes = {1000000, 10000000};
  const std::string program = qelbench::program_beside_benchmarks("qelmo-hillslope-channel-coupling");
  if (!fs::exists(program))
  {
    std::cout << "Build qelmo-hillslope-channel-coupling first: " << program << " not found" << std::endl;
    return 1;
  }
  std::cout << "Hillslope-channel coupling with the example analyses" << std::endl;
  for (long long cells : sizes)
    if (!benchmark_size(program, cells, keep_directory))
      return 1;
  return 0;
}
