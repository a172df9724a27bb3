// Basic-metrics benchmark.
//
//   bench_basic_metrics [cells ...]    (default: 1000000 10000000 100000000;
//                                       a near-square grid of each size)
//
// 1. Slope, aspect and hillshade of a synthetic fractal DEM at the smallest
//    fitting window (a radius of 1.5 cells): the library's closed-form fit on
//    the nine cells around each centre, beside the general window-moment fit
//    it replaces there (with the largest difference of their slopes), and,
//    where gdaldem is installed, gdaldem slope, aspect and hillshade.
// 2. The analyses of examples/basic_metrics.driver (slope, curvature,
//    hillshade, D8 drainage area and basin statistics) run by the
//    qelmo-basic-metrics program on the same DEM, and the drainage area of
//    each flow scheme alone (D8, D-infinity, Freeman): wall time and the
//    program's peak resident memory per cell. A table of all sizes ends the
//    report.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "raster/QelRaster.hpp"
#include "surface/QelRasterSurfaceWindow.hpp"

namespace fs = std::filesystem;
using qelbench::seconds_of;

namespace
{
// The gradient magnitude of the general moment fit at every fitted cell.
TNT::Array2D<float> moment_fit_slope(const QelRaster& dem, float radius)
{
  const float res = dem.get_DataResolution(), ndv = static_cast<float>(dem.get_NoDataValue());
  const qel_surface::WindowShape window = qel_surface::make_window(
      radius, res, qel_surface::WindowRule::ExactDistance, std::max(dem.get_NRows(), dem.get_NCols()));
  TNT::Array2D<float> slope(dem.get_NRows(), dem.get_NCols(), ndv);
  qel_surface::for_each_window_fit_by_moments(dem.get_RasterData_shared(), ndv, res, window,
                                              qel_surface::QuadraticSurface, nullptr,
                                              [&slope](int row, int col, const double* x) {
                                                slope[row][col] = static_cast<float>(std::hypot(x[3], x[4]));
                                              });
  return slope;
}

bool has_gdaldem() { return std::system("command -v gdaldem >/dev/null 2>&1") == 0; }

double timed_command(const std::string& command)
{
  return seconds_of([&] {
    if (std::system(command.c_str()) != 0)
      std::cout << "  failed: " << command << std::endl;
  });
}

// One run of the program: its switches and what it measured.
struct ProgramRun
{
    const char* Name;
    const char* Switches;
    qelbench::ChildRun Figures;
};

struct SizeFigures
{
    double Cells = 0;
    std::vector<ProgramRun> Runs;
};

double bytes_per_cell(const qelbench::ChildRun& run, double cells) { return run.peak_megabytes * 1048576.0 / cells; }

const char* const kExampleAnalyses =
    "print_slope: true\nprint_curvature: true\nsurface_fitting_radius: 15\nwrite_hillshade: true\n"
    "print_d8_drainage_area_raster: true\ncalculate_basin_statistics: true\nthreshold_contributing_pixels: 1000\n"
    "minimum_basin_size_pixels: 20000\nmaximum_basin_size_pixels: 2000000\n";

bool benchmark_size(long long requested, SizeFigures& figures)
{
  const int side = std::max(64, static_cast<int>(std::sqrt(static_cast<double>(requested))));
  QelRaster dem = qelbench::fractal_dem(side, 7);
  dem.impose_georeferencing_UTM(16, "N");
  const double cells = static_cast<double>(side) * side;
  const float radius = 1.5f * dem.get_DataResolution();
  std::cout << "DEM of " << side << " x " << side << " cells (" << cells << "), 10 m cells" << std::endl;

  // ---- 1. Slope, aspect and hillshade at the smallest window ----
  std::vector<int> selection(9, 0);
  selection[1] = selection[2] = 1;
  std::vector<QelRaster> metrics;
  const double fit_seconds =
      seconds_of([&] { metrics = dem.calculate_polyfit_surface_metrics_directional_gradients(radius, selection); });
  QelRaster shade;
  const double shade_seconds = seconds_of([&] { shade = dem.hillshade(45, 315, 1); });
  TNT::Array2D<float> general;
  const double general_seconds = seconds_of([&] { general = moment_fit_slope(dem, radius); });
  double largest_difference = 0;
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c)
      if (general[r][c] != -9999.0f)
      {
        const double difference = static_cast<double>(metrics[1].get_data_element(r, c)) - general[r][c];
        largest_difference = std::max(largest_difference, std::fabs(difference));
      }
  std::cout << "slope + aspect (closed-form 3x3 fit): " << fit_seconds << " s, " << cells / fit_seconds
            << " cells/s" << std::endl
            << "hillshade: " << shade_seconds << " s, " << cells / shade_seconds << " cells/s" << std::endl
            << "slope + aspect + hillshade: " << fit_seconds + shade_seconds << " s" << std::endl
            << "general moment fit (slope only): " << general_seconds << " s; largest slope difference "
            << largest_difference << std::endl;

  const fs::path dir = fs::temp_directory_path() / ("qelmo-bench-basic-metrics-" + std::to_string(getpid()));
  fs::create_directories(dir);
  dem.write_raster((dir / "dem").string(), "bil");
  if (has_gdaldem())
  {
    const std::string input = (dir / "dem.bil").string();
    double total = 0;
    for (const char* mode : {"slope", "aspect", "hillshade"})
    {
      const double seconds = timed_command("gdaldem " + std::string(mode) + " -q -of ENVI '" + input + "' '" +
                                           (dir / (std::string("gdal_") + mode + ".bil")).string() + "'");
      total += seconds;
      std::cout << "gdaldem " << mode << ": " << seconds << " s" << std::endl;
    }
    std::cout << "gdaldem slope + aspect + hillshade: " << total << " s" << std::endl;
  }
  else
    std::cout << "gdaldem is not installed; no comparison." << std::endl;

  // The grids of step 1 are not held through the program runs.
  metrics.clear();
  shade = QelRaster();
  general = TNT::Array2D<float>();
  dem = QelRaster();

  // ---- 2. The example analyses and each drainage area through the program ----
  const std::string program = qelbench::program_beside_benchmarks("qelmo-basic-metrics");
  if (!fs::exists(program))
  {
    std::cout << "Build qelmo-basic-metrics first: " << program << " not found" << std::endl;
    fs::remove_all(dir);
    return false;
  }
  figures.Cells = cells;
  figures.Runs = {{"example analyses", kExampleAnalyses, {}},
                  {"D8 drainage area", "print_d8_drainage_area_raster: true\n", {}},
                  {"D-infinity drainage area", "print_dinf_drainage_area_raster: true\n", {}},
                  {"Freeman drainage area", "print_FreemanMD_drainage_area_raster: true\n", {}}};
  bool all_ran = true;
  for (ProgramRun& run : figures.Runs)
  {
    {
      std::ofstream driver(dir / "bench.driver");
      driver << "read path: " << dir.string() << "/\nread fname: dem\nwrite path: " << dir.string()
             << "/\nwrite fname: bench\n"
             << run.Switches;
    }
    run.Figures = qelbench::run_program(program, dir.string(), "bench.driver", (dir / "run.log").string());
    std::cout << "qelmo-basic-metrics, " << run.Name << ": status " << run.Figures.exit_status << ", "
              << run.Figures.wall_seconds << " s, " << cells / run.Figures.wall_seconds
              << " cells/s, peak memory " << run.Figures.peak_megabytes << " MiB ("
              << bytes_per_cell(run.Figures, cells) << " bytes/cell)" << std::endl;
    all_ran = all_ran && run.Figures.exit_status == 0;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().rfind("bench_", 0) == 0)
        fs::remove(entry.path());
  }
  std::cout << "benchmark process peak memory: " << qelbench::peak_memory_mib() << " MiB" << std::endl;
  fs::remove_all(dir);
  return all_ran;
}

void print_table(const std::vector<SizeFigures>& table)
{
  if (table.empty())
    return;
  std::cout << "\n| cells |";
  for (const ProgramRun& run : table.front().Runs)
    std::cout << " " << run.Name << ": s | bytes/cell |";
  std::cout << "\n|---|";
  for (std::size_t i = 0; i < table.front().Runs.size(); ++i)
    std::cout << "---|---|";
  std::cout << "\n";
  for (const SizeFigures& f : table)
  {
    std::cout << "| " << static_cast<long long>(f.Cells) << " |";
    for (const ProgramRun& run : f.Runs)
      std::cout << " " << run.Figures.wall_seconds << " | " << bytes_per_cell(run.Figures, f.Cells) << " |";
    std::cout << "\n";
  }
  std::cout << std::flush;
}
}  // namespace

int main(int argc, char** argv)
{
  std::vector<long long> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty())
    sizes = {1000000, 10000000, 100000000};
  std::vector<SizeFigures> table;
  bool all_ran = true;
  for (long long cells : sizes)
  {
    SizeFigures figures;
    all_ran = benchmark_size(cells, figures) && all_ran;
    if (!figures.Runs.empty())
      table.push_back(figures);
  }
  print_table(table);
  return all_ran ? 0 : 1;
}
