// Benchmark of qelmo-chi-mapping with the analyses of the example parameter
// file, beside qelmo-channel-extraction with its example file, on the same
// synthetic fractal DEMs.
//
//   bench_chi_mapping [cells ...]      (default: 1000000 10000000; 100000000 on request)
//
// For each size it writes a square fractal DEM of about that many cells (10 m
// cells, UTM zone 16 N) to a scratch directory, runs both programs on it with
// the example files (paths and prefixes replaced) and reports the wall time,
// the cells per second and the peak memory of each run. A table of all sizes
// ends the report.
#include <cmath>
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
std::string read_text(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An example parameter file pointed at `dir`: its file keys replaced, every
// other line kept.
std::string driver_in(const std::string& example, const std::string& dir)
{
  std::istringstream in(read_text(example));
  std::string driver = "read path: " + dir + "/\nread fname: dem\nwrite path: " + dir + "/\nwrite fname: run\n";
  for (std::string line; std::getline(in, line);)
    if (line.rfind("read ", 0) != 0 && line.rfind("write ", 0) != 0)
      driver += line + "\n";
  return driver;
}

struct ProgramRun
{
    const char* Program;
    const char* Example;
};
const ProgramRun kRuns[] = {{"qelmo-channel-extraction", "channel_extraction.driver"},
                            {"qelmo-chi-mapping", "chi_mapping.driver"}};

struct SizeFigures
{
    long long Cells = 0;
    qelbench::ChildRun Runs[2];
};

bool benchmark_size(long long cells, SizeFigures& figures)
{
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(cells))));
  figures.Cells = static_cast<long long>(side) * side;
  const std::string dir = qelbench::scratch_directory();
  qelbench::write_fractal_dem(dir + "/dem", side, 7);
  std::cout << std::fixed << std::setprecision(2) << "\n"
            << side << " x " << side << " = " << figures.Cells << " cells" << std::endl;
  bool all_ran = true;
  for (int i = 0; i < 2; ++i)
  {
    const std::string driver = std::string(kRuns[i].Program) + ".driver";
    qel_write_text_file(dir + "/" + driver, driver_in(std::string(QELMO_EXAMPLES_DIR) + "/" + kRuns[i].Example, dir));
    const std::string log = dir + "/" + kRuns[i].Program + ".log";
    const qelbench::ChildRun run =
        qelbench::run_program(qelbench::program_beside_benchmarks(kRuns[i].Program), dir, driver, log);
    figures.Runs[i] = run;
    if (run.exit_status != 0)
    {
      std::cout << "  " << kRuns[i].Program << " ended with status " << run.exit_status << ":\n"
                << read_text(log).substr(0, 4000) << std::endl;
      all_ran = false;
      continue;
    }
    std::cout << "  " << std::setw(26) << std::left << kRuns[i].Program << run.wall_seconds << " s wall, "
              << static_cast<double>(figures.Cells) / run.wall_seconds / 1e6 << " M cells/s, peak memory "
              << run.peak_megabytes << " MB (" << run.peak_megabytes * 1048576.0 / static_cast<double>(figures.Cells)
              << " bytes/cell)" << std::endl;
  }
  fs::remove_all(dir);
  return all_ran;
}
}  // namespace

int main(int argc, char* argv[])
{
  std::vector<long long> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty())
    sizes = {1000000, 10000000};
  for (const ProgramRun& run : kRuns)
    if (!fs::exists(qelbench::program_beside_benchmarks(run.Program)))
    {
      std::cout << "Build " << run.Program << " first" << std::endl;
      return 1;
    }
  std::cout << "The example files' analyses: qelmo-channel-extraction (area threshold, its network tables) and "
               "qelmo-chi-mapping (basins, chi maps, segmented M_chi, slope-area, concavity index)"
            << std::endl;
  std::vector<SizeFigures> table;
  for (long long cells : sizes)
  {
    SizeFigures figures;
    if (benchmark_size(cells, figures))
      table.push_back(figures);
  }
  std::cout << "\n| cells | channel extraction (s) | its peak MB | its bytes/cell | chi mapping (s) | its peak MB | "
               "its bytes/cell |\n|---|---|---|---|---|---|---|\n";
  for (const SizeFigures& f : table)
  {
    std::cout << "| " << f.Cells;
    for (const qelbench::ChildRun& run : f.Runs)
      std::cout << " | " << run.wall_seconds << " | " << run.peak_megabytes << " | "
                << run.peak_megabytes * 1048576.0 / static_cast<double>(f.Cells);
    std::cout << " |\n";
  }
  std::cout << std::flush;
  return 0;
}
