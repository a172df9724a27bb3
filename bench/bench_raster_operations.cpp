// Raster operations at scale: the nearest-data distance and value rasters and
// connected components, on a synthetic DEM of the given number of cells whose
// western third is a sea of nodata. Each operation runs in a child process of
// its own, so the peak memory it reports is that of the input and the
// operation alone; a deep copy of the grid gives the cost of one pass.
//
//   bench_raster_operations [cells] [checks]   (defaults 100000000 and 20)
//
// `checks` sea cells, drawn at random, are compared with the ring search of
// find_nearest_data, which walks every ring up to the coast.
#include "BenchSupport.hpp"
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using qelbench::peak_memory_mib;
using qelbench::seconds_since;

namespace
{
const float NoData = -9999;

// Hills on the land, a sea west of a wavy coast a third of the way across,
// and scattered lakes of nodata inland.
QelRaster synthetic_dem(int nrows, int ncols)
{
  TNT::Array2D<float> grid(nrows, ncols);
  for (int row = 0; row < nrows; ++row)
  {
    const int coast = ncols / 3 + static_cast<int>(0.02 * ncols * std::sin(row * 0.003));
    for (int col = 0; col < ncols; ++col)
    {
      const float hills = 200.0f + 50.0f * std::sin(row * 0.011f) * std::cos(col * 0.007f) + 0.01f * (col - coast);
      const bool lake = ((row / 97) * 31 + (col / 89) * 17) % 53 == 0 && (row % 97) < 20 && (col % 89) < 20;
      grid[row][col] = (col < coast || lake) ? NoData : hills;
    }
  }
  return QelRaster(nrows, ncols, 500000, 4000000, 30, NoData, grid, {});
}

// 1 on blobs of the land, 0 on the rest of the land, nodata at sea.
QelIndexRaster synthetic_mask(const QelRaster& dem)
{
  QelIndexRaster mask(dem, -9999);
  TNT::Array2D<int> cells = mask.get_RasterData_shared();
  for (int row = 0; row < dem.get_NRows(); ++row)
    for (int col = 0; col < dem.get_NCols(); ++col)
      if (!dem.is_nodata(row, col))
        cells[row][col] = std::sin(row * 0.09) * std::sin(col * 0.07) > 0.3 ? 1 : 0;
  return mask;
}

// Runs `body` in a child and prints its time, speed and peak memory; then
// `check`, untimed, looks at what it made.
template <typename Result>
double run_stage(const char* name, long long cells, const std::function<Result()>& body,
                 const std::function<void(const Result&)>& check)
{
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0)
    return -1;
  std::fflush(stdout);
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0)
  {
    close(pipe_ends[0]);
    const auto start = std::chrono::steady_clock::now();
    const Result result = body();
    const double seconds = seconds_since(start);
    std::fflush(stdout);
    std::printf("%-34s %8.3f s  %12.0f cells/s  peak %8.1f MB\n", name, seconds, cells / seconds, peak_memory_mib());
    check(result);
    std::fflush(stdout);
    if (write(pipe_ends[1], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds))
      _exit(1);
    _exit(0);
  }
  close(pipe_ends[1]);
  double seconds = -1;
  if (read(pipe_ends[0], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds))
    seconds = -1;
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return seconds;
}
}  // namespace

int main(int argc, char** argv)
{
  const long long requested = argc > 1 ? std::atoll(argv[1]) : 100000000LL;
  const int checks = argc > 2 ? std::atoi(argv[2]) : 20;
  const qelbench::GridShape shape = qelbench::near_square_grid(requested);
  const int nrows = shape.nrows, ncols = shape.ncols;
  const long long cells = shape.cells;

  std::printf("raster %d rows x %d columns = %lld cells, sea in the western third\n", nrows, ncols, cells);
  const QelRaster dem = synthetic_dem(nrows, ncols);
  const QelIndexRaster mask = synthetic_mask(dem);
  std::printf("input built, peak %.1f MB\n", peak_memory_mib());

  const double one_pass = run_stage<TNT::Array2D<float>>(
      "one pass (deep copy of the grid)", cells, [&] { return dem.get_RasterData(); },
      [](const TNT::Array2D<float>&) {});

  const double nearest = run_stage<std::vector<QelRaster>>(
      "nearest distance and value", cells, [&] { return dem.get_nearest_distance_and_value_masks(); },
      [&](const std::vector<QelRaster>& rasters) {
        std::mt19937 random(3);
        int mismatches = 0, checked = 0;
        while (checked < checks)
        {
          const int row = static_cast<int>(random() % nrows), col = static_cast<int>(random() % ncols);
          if (!dem.is_nodata(row, col))
            continue;
          float distance = 0, value = 0;
          dem.find_nearest_data(row, col, distance, value);
          mismatches +=
              distance != rasters[0].get_data_element(row, col) || value != rasters[1].get_data_element(row, col);
          ++checked;
        }
        std::printf("  %d nodata cells checked against the ring search: %d differ\n", checked, mismatches);
      });

  const double components = run_stage<QelIndexRaster>(
      "connected components", cells, [&] { return mask.ConnectedComponents(); },
      [&](const QelIndexRaster& labels) {
        int highest = -1;
        for (int row = 0; row < nrows; ++row)
          for (int col = 0; col < ncols; ++col)
            highest = std::max(highest, labels.get_data_element(row, col));
        std::printf("  %d components\n", highest + 1);
      });

  // Far from data, a slightly larger offset can round to the same float
  // distance: the first of the tied cells in ring order must win, as in the
  // ring search. Ring 2900 around the centre of an empty grid of 5801 x 5801
  // cells of 1.4138 m holds, on its western side, the offset 0 (value 1) and,
  // one row north of it, the offset 1 (value 2) at the same float distance.
  run_stage<int>(
      "tie on ring 2900 (5801 x 5801)", 5801LL * 5801,
      [] {
        const int k = 2900, n = 2 * k + 1;
        TNT::Array2D<float> grid(n, n, NoData);
        grid[k][0] = 1;
        grid[k - 1][0] = 2;
        const QelRaster empty(n, n, 0, 0, 1.4138f, NoData, grid, {});
        const std::vector<QelRaster> rasters = empty.get_nearest_distance_and_value_masks();
        float distance = 0, value = 0;
        empty.find_nearest_data(k, k, distance, value);
        return value == 2 && rasters[1].get_data_element(k, k) == 2 && rasters[0].get_data_element(k, k) == distance;
      },
      [](const int& agrees) { std::printf("  the rasters %s the ring search\n", agrees ? "agree with" : "DIFFER FROM"); });

  if (one_pass > 0)
    std::printf("in passes over the grid: nearest data %.1f, connected components %.1f\n", nearest / one_pass,
                components / one_pass);
  return 0;
}
