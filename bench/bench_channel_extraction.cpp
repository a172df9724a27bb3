// Benchmark of the area-threshold run of qelmo-channel-extraction on synthetic
// fractal DEMs.
//
//   bench_channel_extraction [cells ...]     (default: 1000000 10000000 100000000)
//
// For each size it writes a square fractal DEM of about that many cells to a
// scratch directory, runs the program on it with the default outputs (the
// channel-network table and its line GeoJSON) and reports the wall time, the
// cells per second and the peak memory of the run. It then repeats the run's
// steps in this process to give the share of the time spent in filling, flow
// routing, network building and writing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "raster/QelRaster.hpp"

namespace fs = std::filesystem;
using qelbench::seconds_since;

namespace
{
using Clock = std::chrono::steady_clock;

// A reproducible value in [0, 1) for a lattice point of one octave.
float lattice_value(std::uint32_t x, std::uint32_t y, std::uint32_t octave)
{
  std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ octave * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h & 0xffffffu) / 16777216.0f;
}

// Value noise summed over octaves, amplitude falling as wavelength^0.8, on a
// gentle regional slope: a rough, fractal-like landscape with depressions to
// fill and a dense channel network.
QelRaster fractal_dem(int side, float cell_size)
{
  TNT::Array2D<float> z(side, side, 0.0f);
  const int n_octaves = 10;
  for (int row = 0; row < side; ++row)
  {
    for (int col = 0; col < side; ++col)
    {
      float elevation = 200.0f + 0.02f * cell_size * static_cast<float>(row + col);
      float wavelength = static_cast<float>(side) / 2.0f;
      for (int octave = 0; octave < n_octaves && wavelength >= 2.0f; ++octave, wavelength /= 2.0f)
      {
        const float amplitude = 0.3f * cell_size * std::pow(wavelength, 0.8f);
        const float gx = static_cast<float>(col) / wavelength;
        const float gy = static_cast<float>(row) / wavelength;
        const auto x0 = static_cast<std::uint32_t>(gx);
        const auto y0 = static_cast<std::uint32_t>(gy);
        const float fx = gx - static_cast<float>(x0);
        const float fy = gy - static_cast<float>(y0);
        const auto o = static_cast<std::uint32_t>(octave);
        const float top = lattice_value(x0, y0, o) * (1 - fx) + lattice_value(x0 + 1, y0, o) * fx;
        const float bottom = lattice_value(x0, y0 + 1, o) * (1 - fx) + lattice_value(x0 + 1, y0 + 1, o) * fx;
        elevation += amplitude * (top * (1 - fy) + bottom * fy);
      }
      z[row][col] = elevation;
    }
  }
  QelRaster dem(side, side, 500000.0f, 4000000.0f, cell_size, -9999.0f, z, {});
  dem.impose_georeferencing_UTM(16, "N");
  return dem;
}

// The program is built beside the benchmarks: build/bench and build/bin.
std::string program_path()
{
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "bin" / "qelmo-channel-extraction").string();
}

struct ChildRun
{
    int exit_status = -1;
    double wall_seconds = 0;
    double peak_megabytes = 0;
};

// Runs the program with its output sent to `log`; the peak memory comes from
// the kernel's account of the child.
ChildRun run_program(const std::string& program, const std::string& dir, const std::string& log)
{
  ChildRun run;
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0)
  {
    if (!std::freopen(log.c_str(), "w", stdout))
      _exit(98);
    const std::string path = dir + "/";
    execl(program.c_str(), program.c_str(), path.c_str(), "bench.driver", static_cast<char*>(nullptr));
    _exit(99);
  }
  int status = 0;
  struct rusage usage
  {
  };
  wait4(child, &status, 0, &usage);
  run.wall_seconds = seconds_since(start);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

struct StepTimes
{
    double load = 0, fill = 0, flow = 0, network = 0, write = 0;
    double total() const { return load + fill + flow + network + write; }
};

// The steps of the area-threshold run with the default switches.
StepTimes time_steps(const std::string& dir, int threshold)
{
  StepTimes times;
  Clock::time_point start = Clock::now();
  const QelRaster dem = QelRaster(dir + "/dem", "bil")
                            .mask_to_nodata_using_threshold(0.0f, true)
                            .mask_to_nodata_using_threshold(30000.0f, false);
  times.load = seconds_since(start);

  start = Clock::now();
  float min_slope = 0.0001f;
  QelRaster filled = dem.fill(min_slope);
  times.fill = seconds_since(start);

  start = Clock::now();
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, filled);
  times.flow = seconds_since(start);

  start = Clock::now();
  const QelRaster flow_distance = flow.distance_from_outlet();
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources = flow.get_sources_index_threshold(contributing, threshold);
  const QelJunctionNetwork network(sources, flow);
  times.network = seconds_since(start);

  start = Clock::now();
  network.PrintChannelNetworkToCSV(flow, dir + "/steps_AT_CN");
  const QelRaster drainage_area = flow.write_DrainageArea_to_QelRaster();
  network.PrintChannelNetworkToLineVector(flow, dir + "/steps_AT_CN_line", filled, drainage_area, flow_distance);
  times.write = seconds_since(start);
  return times;
}

double percent(double part, double whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

void benchmark_size(const std::string& program, long long cells)
{
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(cells))));
  const long long actual_cells = static_cast<long long>(side) * side;
  const int threshold = 1000;

  std::string pattern = (fs::temp_directory_path() / "qelmo-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
  {
    std::cout << "cannot create a scratch directory" << std::endl;
    std::exit(1);
  }
  const std::string dir = pattern;

  Clock::time_point start = Clock::now();
  {
    std::ostringstream discarded;
    std::streambuf* console = std::cout.rdbuf(discarded.rdbuf());
    fractal_dem(side, 10.0f).write_raster(dir + "/dem", "bil");
    std::cout.rdbuf(console);
  }
  const double generate_seconds = seconds_since(start);
  qel_write_text_file(dir + "/bench.driver", "read path: " + dir + "/\nread fname: dem\nwrite path: " + dir +
                                                "/\nwrite fname: run\nthreshold_contributing_pixels: " +
                                                std::to_string(threshold) + "\n");

  const ChildRun run = run_program(program, dir, dir + "/run.log");
  std::cout << std::fixed << std::setprecision(2);
  std::cout << "\n" << side << " x " << side << " = " << actual_cells << " cells (DEM written in "
            << generate_seconds << " s)\n";
  if (run.exit_status != 0)
  {
    std::cout << "  the program ended with status " << run.exit_status << "; see " << dir << "/run.log" << std::endl;
    return;
  }
  std::cout << "  whole run:       " << run.wall_seconds << " s wall, "
            << static_cast<double>(actual_cells) / run.wall_seconds / 1e6 << " M cells/s, peak memory "
            << run.peak_megabytes << " MB (" << run.peak_megabytes * 1048576.0 / static_cast<double>(actual_cells)
            << " bytes/cell)\n";
  const auto csv_size = fs::file_size(dir + "/run_AT_CN.csv");
  const auto geojson_size = fs::file_size(dir + "/run_AT_CN_line.geojson");
  std::cout << "  outputs:         _AT_CN.csv " << static_cast<double>(csv_size) / 1048576.0
            << " MB, _AT_CN_line.geojson " << static_cast<double>(geojson_size) / 1048576.0 << " MB\n";
  fs::remove(dir + "/run_AT_CN.csv");
  fs::remove(dir + "/run_AT_CN_line.geojson");

  // The library's progress lines would bury the figures.
  std::ostringstream discarded;
  std::streambuf* console = std::cout.rdbuf(discarded.rdbuf());
  const StepTimes steps = time_steps(dir, threshold);
  std::cout.rdbuf(console);
  const double total = steps.total();
  std::cout << "  steps (" << total << " s in this process): reading and masking " << percent(steps.load, total)
            << " %, filling " << percent(steps.fill, total) << " %, flow routing " << percent(steps.flow, total)
            << " %, sources and network " << percent(steps.network, total) << " %, writing "
            << percent(steps.write, total) << " %" << std::endl;
  fs::remove_all(dir);
}
}  // namespace

int main(int argc, char* argv[])
{
  std::vector<long long> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty())
    sizes = {1000000, 10000000, 100000000};

  const std::string program = program_path();
  if (!fs::exists(program))
  {
    std::cout << "Build qelmo-channel-extraction first: " << program << " not found" << std::endl;
    return 1;
  }
  std::cout << "Area-threshold channel extraction (threshold 1000 cells, default outputs)" << std::endl;
  for (long long cells : sizes)
    benchmark_size(program, cells);
  return 0;
}
