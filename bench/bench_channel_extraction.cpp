// Benchmark of the area-threshold run of qelmo-channel-extraction on synthetic
// fractal DEMs.
//
//   bench_channel_extraction [--repeat N] [--keep DIR] [cells ...]
//                                            (default: 1000000 10000000 100000000)
//
// For each size it writes a square fractal DEM of about that many cells to a
// scratch directory, runs the program on it N times (default 1) with the
// default outputs (the channel-network table and its line GeoJSON) and reports
// the wall time (the range over the runs), the cells per second and the peak
// memory of the run. It then repeats the run's steps in this process to give
// the share of the time spent in filling, flow routing, network building and
// writing, and the rate at which the two tables were written. A table of all
// sizes ends the report.
//
// With --keep the DEM of each size is kept in DIR/<cells>/ (and read again
// from there by later calls instead of being generated), and so are the
// program's outputs, so that two builds can be compared on the same DEM.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "flow/QelFlowPathValues.hpp"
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
  QelRaster dem = QelRaster(dir + "/dem", "bil", QelRasterReading())
                            .mask_to_nodata_using_threshold(0.0f, true)
                            .mask_to_nodata_using_threshold(30000.0f, false);
  times.load = seconds_since(start);

  start = Clock::now();
  float min_slope = 0.0001f;
  QelRaster filled = dem.fill(min_slope);
  dem = QelRaster();
  times.fill = seconds_since(start);

  start = Clock::now();
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, filled);
  times.flow = seconds_since(start);

  // As the program does: the filled surface's values on the channel network
  // are kept and the grid released before the network is built; the line
  // step sums the flow distance along the network.
  start = Clock::now();
  std::vector<int> sources;
  {
    QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
    sources = flow.get_sources_index_threshold(contributing, threshold);
  }
  const QelFlowPathValues channel_elevations(flow, sources, filled);
  filled = QelRaster();
  const QelJunctionNetwork network(sources, flow);
  times.network = seconds_since(start);

  start = Clock::now();
  network.PrintChannelNetworkToCSV(flow, dir + "/steps_AT_CN");
  network.PrintChannelNetworkToLineVector(flow, dir + "/steps_AT_CN_line", channel_elevations);
  times.write = seconds_since(start);
  return times;
}

double percent(double part, double whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

struct BenchOptions
{
    int Repeats = 1;
    std::string KeepDirectory;  // empty: a scratch directory, removed afterwards
    std::vector<long long> Sizes;
};

// One line of the closing table.
struct SizeFigures
{
    long long Cells = 0;
    double FastestSeconds = 0, SlowestSeconds = 0, BytesPerCell = 0;
    StepTimes Steps;
    double WriteMegabytesPerSecond = 0;
};

bool benchmark_size(const std::string& program, long long cells, const BenchOptions& options, SizeFigures& figures)
{
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(cells))));
  const long long actual_cells = static_cast<long long>(side) * side;
  const int threshold = 1000;

  const bool keep = !options.KeepDirectory.empty();
  const std::string dir = keep ? options.KeepDirectory + "/" + std::to_string(cells) : qelbench::scratch_directory();
  fs::create_directories(dir);

  const bool have_dem = keep && fs::exists(dir + "/dem.bil") && fs::exists(dir + "/dem.hdr");
  Clock::time_point start = Clock::now();
  if (!have_dem)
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

  std::cout << std::fixed << std::setprecision(2);
  std::cout << "\n" << side << " x " << side << " = " << actual_cells << " cells (DEM "
            << (have_dem ? "read from " + dir : "written in " + std::to_string(generate_seconds) + " s") << ")\n";
  figures.Cells = actual_cells;
  for (int repeat = 0; repeat < options.Repeats; ++repeat)
  {
    const qelbench::ChildRun run = qelbench::run_program(program, dir, "bench.driver", dir + "/run.log");
    if (run.exit_status != 0)
    {
      std::cout << "  the program ended with status " << run.exit_status << "; see " << dir << "/run.log" << std::endl;
      return false;
    }
    qelbench::print_whole_run(run, actual_cells);
    figures.FastestSeconds = repeat == 0 ? run.wall_seconds : std::min(figures.FastestSeconds, run.wall_seconds);
    figures.SlowestSeconds = std::max(figures.SlowestSeconds, run.wall_seconds);
    figures.BytesPerCell = std::max(figures.BytesPerCell, run.peak_megabytes * 1048576.0 / static_cast<double>(actual_cells));
  }
  const auto csv_size = fs::file_size(dir + "/run_AT_CN.csv");
  const auto geojson_size = fs::file_size(dir + "/run_AT_CN_line.geojson");
  const double output_megabytes = static_cast<double>(csv_size + geojson_size) / 1048576.0;
  std::cout << "  outputs:         _AT_CN.csv " << static_cast<double>(csv_size) / 1048576.0
            << " MB, _AT_CN_line.geojson " << static_cast<double>(geojson_size) / 1048576.0 << " MB\n";
  if (!keep)
  {
    fs::remove(dir + "/run_AT_CN.csv");
    fs::remove(dir + "/run_AT_CN_line.geojson");
  }

  // The library's progress lines would bury the figures.
  std::ostringstream discarded;
  std::streambuf* console = std::cout.rdbuf(discarded.rdbuf());
  const StepTimes steps = time_steps(dir, threshold);
  std::cout.rdbuf(console);
  const double total = steps.total();
  figures.Steps = steps;
  figures.WriteMegabytesPerSecond = steps.write > 0 ? output_megabytes / steps.write : 0;
  std::cout << "  steps (" << total << " s in this process): reading and masking " << percent(steps.load, total)
            << " %, filling " << percent(steps.fill, total) << " %, flow routing " << percent(steps.flow, total)
            << " %, sources and network " << percent(steps.network, total) << " %, writing "
            << percent(steps.write, total) << " % (" << figures.WriteMegabytesPerSecond << " MB/s)" << std::endl;
  fs::remove(dir + "/steps_AT_CN.csv");
  fs::remove(dir + "/steps_AT_CN_line.geojson");
  if (!keep)
    fs::remove_all(dir);
  return true;
}

void print_table(const std::vector<SizeFigures>& table)
{
  std::cout << "\n| cells | wall time (s) | peak bytes/cell | load | fill | flow routing | channel network | writing | "
               "writing MB/s |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const SizeFigures& f : table)
  {
    const double total = f.Steps.total();
    std::cout << "| " << f.Cells << " | " << f.FastestSeconds;
    if (f.SlowestSeconds > f.FastestSeconds)
      std::cout << "-" << f.SlowestSeconds;
    std::cout << " | " << f.BytesPerCell << " | " << percent(f.Steps.load, total) << " % | "
              << percent(f.Steps.fill, total) << " % | " << percent(f.Steps.flow, total) << " % | "
              << percent(f.Steps.network, total) << " % | " << percent(f.Steps.write, total) << " % | "
              << f.WriteMegabytesPerSecond << " |\n";
  }
  std::cout << std::flush;
}

BenchOptions read_options(int argc, char* argv[])
{
  BenchOptions options;
  for (int i = 1; i < argc; ++i)
  {
    const std::string argument = argv[i];
    if (argument == "--repeat" && i + 1 < argc)
      options.Repeats = std::max(1, std::atoi(argv[++i]));
    else if (argument == "--keep" && i + 1 < argc)
      options.KeepDirectory = argv[++i];
    else
      options.Sizes.push_back(std::atoll(argv[i]));
  }
  if (options.Sizes.empty())
    options.Sizes = {1000000, 10000000, 100000000};
  return options;
}
}  // namespace

int main(int argc, char* argv[])
{
  const BenchOptions options = read_options(argc, argv);
  const std::string program = qelbench::program_beside_benchmarks("qelmo-channel-extraction");
  if (!fs::exists(program))
  {
    std::cout << "Build qelmo-channel-extraction first: " << program << " not found" << std::endl;
    return 1;
  }
  std::cout << "Area-threshold channel extraction (threshold 1000 cells, default outputs)" << std::endl;
  std::vector<SizeFigures> table;
  for (long long cells : options.Sizes)
  {
    SizeFigures figures;
    if (benchmark_size(program, cells, options, figures))
      table.push_back(figures);
  }
  print_table(table);
  return 0;
}
