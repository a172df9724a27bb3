// Surface-fitting benchmark: all polynomial surface metrics (the eight
// metrics and the directional gradients), the roughness eigenvalues and the
// hillshade of a synthetic DEM, at window radii of 1.5, 5 and 20 cells.
//
//   bench_surface [cells]        (default 10000000; a square grid)
//
// Prints cells per second for each run, the peak resident memory, and the
// largest difference between the windowed fit and a fit summed cell by cell
// at a few sample cells.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "BenchSupport.hpp"
#include "raster/QelRaster.hpp"
#include <jama_lu.h>

using qelbench::peak_memory_mib;
using qelbench::seconds_of;

namespace
{
// Ridges and valleys on several scales, a regional tilt and some
// deterministic roughness, on 10 m cells at 1000 m above sea level.
QelRaster synthetic_dem(int rows, int cols)
{
  const float res = 10;
  TNT::Array2D<float> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
    {
      const double x = c * res, y = (rows - r) * res;
      const double hash = static_cast<double>((r * 73856093u) ^ (c * 19349663u)) / 4294967296.0;
      grid[r][c] = static_cast<float>(1000 + 0.01 * x + 80 * std::sin(x / 900.0) * std::cos(y / 700.0) +
                                      20 * std::sin((x + 2 * y) / 230.0) + 3 * std::sin(x / 37.0) + hash);
    }
  return QelRaster(rows, cols, 0, 0, res, -9999, grid, {});
}

// The slope and curvature of the quadratic fitted at (r0, c0) by summing
// the normal equations over the window directly.
void direct_fit(const QelRaster& dem, int r0, int c0, float radius, double& slope, double& curvature)
{
  const float res = dem.get_DataResolution();
  const int k = static_cast<int>(std::ceil(radius / res));
  TNT::Array2D<double> normal(6, 6, 0.0);
  TNT::Array1D<double> rhs(6, 0.0);
  const double z0 = dem.get_data_element(r0, c0);
  for (int i = -k; i <= k; ++i)
    for (int j = -k; j <= k; ++j)
    {
      const float u = i * res, v = j * res;
      if (std::sqrt(u * u + v * v) > radius)
        continue;
      const double phi[6] = {double(u) * u, double(v) * v, double(u) * v, u, v, 1};
      const double z = dem.get_data_element(r0 + i, c0 + j) - z0;
      for (int s = 0; s < 6; ++s)
      {
        rhs[s] += phi[s] * z;
        for (int t = 0; t < 6; ++t)
          normal[s][t] += phi[s] * phi[t];
      }
    }
  JAMA::LU<double> lu(normal);
  const TNT::Array1D<double> x = lu.solve(rhs);
  slope = std::hypot(x[3], x[4]);
  curvature = 2 * x[0] + 2 * x[1];
}
}  // namespace

int main(int argc, char** argv)
{
  const long long requested = argc > 1 ? std::atoll(argv[1]) : 10000000LL;
  const int side = std::max(64, static_cast<int>(std::sqrt(static_cast<double>(requested))));
  const QelRaster dem = synthetic_dem(side, side);
  const double cells = static_cast<double>(side) * side;
  std::printf("synthetic DEM %d x %d = %.0f cells, 10 m cells; peak memory after building it %.0f MB\n", side, side,
              cells, peak_memory_mib());

  // The library's progress lines go to a sink so that only the figures show.
  std::ostringstream sink;
  std::streambuf* console = std::cout.rdbuf(sink.rdbuf());
  const auto quiet = [&](auto body) {
    sink.str("");
    return seconds_of(body);
  };

  const double hillshade_time = quiet([&] { dem.hillshade(); });
  std::cout.rdbuf(console);
  std::printf("%-44s %8.2f s %12.0f cells/s\n", "hillshade", hillshade_time, cells / hillshade_time);

  for (double radius_cells : {1.5, 5.0, 20.0})
  {
    const float radius = static_cast<float>(radius_cells * dem.get_DataResolution());
    std::vector<QelRaster> metrics;
    std::cout.rdbuf(sink.rdbuf());
    const double metric_time = quiet([&] {
      metrics = dem.calculate_polyfit_surface_metrics_directional_gradients(radius, std::vector<int>(9, 1));
    });
    std::cout.rdbuf(console);

    double slope_error = 0, curvature_error = 0;
    const int k = static_cast<int>(std::ceil(radius_cells));
    for (int sample = 0; sample < 25; ++sample)
    {
      const int r = k + (sample * 7919) % (side - 2 * k), c = k + (sample * 104729) % (side - 2 * k);
      double slope = 0, curvature = 0;
      direct_fit(dem, r, c, radius, slope, curvature);
      slope_error = std::max(slope_error, std::fabs(metrics[1].get_data_element(r, c) - slope) / slope);
      curvature_error = std::max(curvature_error, std::fabs(metrics[3].get_data_element(r, c) - curvature) /
                                                      std::max(std::fabs(curvature), 1e-6));
    }
    metrics.clear();  // each run's rasters go before the next is made

    std::cout.rdbuf(sink.rdbuf());
    const double roughness_time =
        quiet([&] { dem.calculate_polyfit_roughness_metrics(radius, radius, {1, 1, 1}); });
    std::cout.rdbuf(console);

    char label[96];
    std::snprintf(label, sizeof label, "all metrics + gradients, radius %.1f cells", radius_cells);
    std::printf("%-44s %8.2f s %12.0f cells/s\n", label, metric_time, cells / metric_time);
    std::snprintf(label, sizeof label, "roughness s1-s3, radii %.1f and %.1f cells", radius_cells, radius_cells);
    std::printf("%-44s %8.2f s %12.0f cells/s\n", label, roughness_time, cells / roughness_time);
    std::printf("    windowed vs direct fit at 25 cells: largest relative difference slope %.1e, curvature %.1e\n",
                slope_error, curvature_error);
  }
  std::printf("peak memory %.0f MB\n", peak_memory_mib());
  return 0;
}
