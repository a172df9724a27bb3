// The steady-state landscape solver of QelRasterMaker and the raster
// aggregator.
//
//   bench_raster_maker [solver cells] [aggregator cells] [max passes]
//                      (defaults 1000000, 10000000 and 40)
//
// Solver: a synthetic fractal DEM (see BenchSupport.hpp), K tuned for 500 m
// of relief, then repeated passes of snap_to_steady (fill, D8 routing, one
// pass over the node stack) as the landscape generator runs them. Prints the
// seconds per pass and, per pass, the largest change and the share of cells
// that moved by more than 1 mm; the landscape counts as settled at the first
// pass that moves fewer than 0.1 % of the cells by more than 1 mm.
//
// Aggregator: two ENVI rasters of the requested size written to a scratch
// folder with a list file, then the list read and the headers checked, and
// both rasters loaded by create_flux_raster (its per-cell progress lines go
// to a discarding stream).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "BenchSupport.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "raster/QelRasterAggregator.hpp"

using qelbench::peak_memory_mib;
using qelbench::seconds_of;

namespace
{
// A stream buffer that drops everything, for the library's progress lines.
class NullBuffer : public std::streambuf
{
  protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

template <typename Body>
double silent_seconds(Body body)
{
  NullBuffer null;
  std::streambuf* saved = std::cout.rdbuf(&null);
  const double seconds = seconds_of(body);
  std::cout.rdbuf(saved);
  return seconds;
}

void bench_steady_state(double requested, int max_passes)
{
  const int side = static_cast<int>(std::lround(std::sqrt(requested)));
  const double cells = static_cast<double>(side) * side;
  std::cout << "Steady-state solver on a fractal DEM of " << side << " x " << side << " = " << cells << " cells"
            << std::endl;
  QelRaster dem = qelbench::fractal_dem(side, 1);
  QelRasterMaker maker(dem);
  const float U = 0.0005f, S_c = 0.8f, m = 0.45f, n = 1.0f, min_slope = 0.0001f, A_t = 10000.0f;
  float K = 0;
  const double tune_s = silent_seconds([&] { K = maker.tune_K_for_relief(U, 500, m, n, true, min_slope, A_t); });
  std::cout << "tune K (breach, fill, route, chi): " << tune_s << " s, K = " << K << std::endl;

  double total_s = 0;
  int settled_at = -1;
  for (int pass = 1; pass <= max_passes; ++pass)
  {
    const QelRaster before = maker.return_as_raster();
    const double pass_s = silent_seconds([&] { maker.snap_to_steady(K, U, S_c, m, n, false, min_slope, A_t); });
    total_s += pass_s;
    float largest = 0;
    long long moved = 0;
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c)
      {
        const float change = std::fabs(maker.get_data_element(r, c) - before.get_data_element(r, c));
        largest = std::max(largest, change);
        moved += change > 0.001f ? 1 : 0;
      }
    const double moved_share = static_cast<double>(moved) / cells;
    std::cout << "pass " << pass << ": " << pass_s << " s (" << cells / pass_s / 1e6
              << " million cells/s), largest change " << largest << " m, " << 100 * moved_share
              << " % of cells moved > 1 mm" << std::endl;
    if (moved_share < 0.001)
    {
      settled_at = pass;
      break;
    }
  }
  if (settled_at > 0)
    std::cout << "settled after " << settled_at << " passes, ";
  else
    std::cout << "not settled within " << max_passes << " passes, ";
  std::cout << "mean " << total_s / std::max(settled_at > 0 ? settled_at : max_passes, 1) << " s per pass"
            << std::endl;
}

void bench_aggregator(double requested)
{
  const qelbench::GridShape shape = qelbench::near_square_grid(static_cast<long long>(requested));
  std::cout << "Aggregator on two rasters of " << shape.nrows << " x " << shape.ncols << " = " << shape.cells
            << " cells" << std::endl;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qelmo-bench-aggregator-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = folder.string() + "/";

  TNT::Array2D<float> grid(shape.nrows, shape.ncols, 1.0f);
  QelRaster raster(shape.nrows, shape.ncols, 500000, 4000000, 10, -9999, grid, {});
  raster.impose_georeferencing_UTM(16, "N");
  silent_seconds([&] {
    raster.write_raster(path + "dem", "bil");
    raster.write_raster(path + "soil", "bil");
  });
  std::ofstream(path + "run.rasters") << "DEM,dem\nSoil,soil\n";

  QelRasterAggregator aggregator;
  const double create_s = silent_seconds([&] { aggregator = QelRasterAggregator(path, "run", QelRasterReading()); });
  std::cout << "read the list and check the headers: " << create_s << " s" << std::endl;
  QelRaster flux;
  const double load_s = silent_seconds([&] { flux = aggregator.create_flux_raster({"DEM", "Soil"}); });
  std::cout << "create_flux_raster (load both, visit every cell): " << load_s << " s, "
            << 2.0 * static_cast<double>(shape.cells) / load_s / 1e6 << " million cells/s" << std::endl;
  std::filesystem::remove_all(folder);
}
}  // namespace

int main(int argc, char** argv)
{
  const double solver_cells = argc > 1 ? std::atof(argv[1]) : 1e6;
  const double aggregator_cells = argc > 2 ? std::atof(argv[2]) : 1e7;
  const int max_passes = argc > 3 ? std::atoi(argv[3]) : 40;
  bench_steady_state(solver_cells, max_passes);
  bench_aggregator(aggregator_cells);
  std::cout << "peak memory: " << peak_memory_mib() << " MiB" << std::endl;
  return 0;
}
