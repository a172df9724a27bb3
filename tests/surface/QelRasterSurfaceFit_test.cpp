// QelRaster local polynomial fitting and surface metrics: exact quadratics and
// planes whose coefficients, slopes, aspects and curvatures are known, a
// direct least-squares solution as an independent check of the windowed
// sums, the nodata and edge rules, the writers, and a comparison of slope and
// aspect with gdaldem on the example DEM.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "surface/QelRasterSurfaceFit.hpp"
#include "surface/QelRasterSurfaceWindow.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <jama_lu.h>
#include <map>
#include <numeric>
#include <string>
#include <vector>

using qeltest::silently;
using qeltest::surface_raster;

namespace
{
constexpr float Ndv = -9999.0f;
constexpr double Pi = 3.141592653589793;

// Cell centres at x = (col + 0.5) res east and y = (rows - row - 0.5) res north.
double centre_x(int col, float res) { return (col + 0.5) * res; }
double centre_y(int row, int rows, float res) { return (rows - row - 0.5) * res; }

// z = A x^2 + B y^2 + C xy + D x + E y + F in map coordinates (x east, y
// north). About a centre (x0, y0), with u = y0 - y (south) and v = x - x0:
// a = B, b = A, c = -C, d = -dz/dy, e = dz/dx, f = z(x0, y0).
struct MapQuadratic
{
  double A, B, C, D, E, F;
  double z(double x, double y) const { return A * x * x + B * y * y + C * x * y + D * x + E * y + F; }
  double dz_dx(double x, double y) const { return 2 * A * x + C * y + D; }
  double dz_dy(double x, double y) const { return 2 * B * y + C * x + E; }
  std::vector<double> coefficients_at(double x, double y) const
  {
    return {B, A, -C, -dz_dy(x, y), dz_dx(x, y), z(x, y)};
  }
};

// A few units in the last place of a float.
double relative_tolerance(double expected, double scale) { return 5e-7 * std::max(std::fabs(expected), scale); }

// Downslope compass bearing of a gradient (rise per metre east, north).
double bearing_of_descent(double rise_east, double rise_north)
{
  double bearing = std::atan2(-rise_east, -rise_north) * 180.0 / Pi;
  if (bearing <= 0)
    bearing += 360.0;
  return bearing;
}

double angle_difference(double a, double b)
{
  double difference = std::fabs(a - b);
  return std::min(difference, 360.0 - difference);
}

template <typename Body>
void for_interior(int rows, int cols, int k, Body body)
{
  for (int r = k; r < rows - k; ++r)
    for (int c = k; c < cols - k; ++c)
      body(r, c);
}

std::vector<int> only(int index, int size)
{
  std::vector<int> selection(size, 0);
  selection[index] = 1;
  return selection;
}
}  // namespace

// ---------------------------------------------------------------------------
// Exact surfaces
// ---------------------------------------------------------------------------

TEST(QelRasterPolyfit, ExactQuadraticIsRecoveredAtEveryInteriorCell)
{
  struct Case
  {
    float res;
    float radius;
    int k;
  };
  // Dyadic coefficients keep every elevation exact in single precision, so
  // the fit alone decides the precision of the result.
  const MapQuadratic surface{std::ldexp(1.0, -12), -3 * std::ldexp(1.0, -14), std::ldexp(1.0, -13),
                             std::ldexp(1.0, -5), -std::ldexp(1.0, -4), 100};
  const int rows = 21, cols = 23;
  for (const Case& t : {Case{10, 15, 2}, Case{10, 25, 3}, Case{60, 300, 5}, Case{1, 1, 1}})
  {
    QelRaster dem = surface_raster(rows, cols, t.res, [&](double x, double y) { return surface.z(x, y); });
    TNT::Array2D<float> a, b, c, d, e, f;
    silently([&] { dem.calculate_polyfit_coefficient_matrices(t.radius, a, b, c, d, e, f); });
    const TNT::Array2D<float>* grids[6] = {&a, &b, &c, &d, &e, &f};
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < cols; ++col)
      {
        const bool interior = r >= t.k && r < rows - t.k && col >= t.k && col < cols - t.k;
        const std::vector<double> expected =
            surface.coefficients_at(centre_x(col, t.res), centre_y(r, rows, t.res));
        for (int g = 0; g < 6; ++g)
        {
          if (!interior)
          {
            EXPECT_EQ((*grids[g])[r][col], Ndv);
            continue;
          }
          // a, b, c relative to their size; d, e to the largest gradient; f to the height.
          const double scale = g < 3 ? 1e-4 : (g < 5 ? 0.05 : 100.0);
          EXPECT_NEAR((*grids[g])[r][col], expected[g], relative_tolerance(expected[g], scale))
              << "res " << t.res << " radius " << t.radius << " coefficient " << g << " at " << r << "," << col;
        }
      }
  }
}

TEST(QelRasterPolyfit, MetricsOfAnExactQuadraticMatchItsDerivatives)
{
  const MapQuadratic surface{3e-4, 1e-4, -2e-4, 0.05, 0.02, 400};
  const int rows = 19, cols = 18;
  const float res = 10, radius = 32;  // k = 4
  QelRaster dem = surface_raster(rows, cols, res, [&](double x, double y) { return surface.z(x, y); });
  std::vector<QelRaster> metrics;
  silently([&] { metrics = dem.calculate_polyfit_surface_metrics(radius, std::vector<int>(8, 1)); });
  ASSERT_EQ(metrics.size(), 8u);

  for_interior(rows, cols, 4, [&](int r, int c) {
    const double x = centre_x(c, res), y = centre_y(r, rows, res);
    const double zx = surface.dz_dx(x, y), zy = surface.dz_dy(x, y);
    // Second derivatives in map coordinates.
    const double zxx = 2 * surface.A, zyy = 2 * surface.B, zxy = surface.C;
    const double p = zx * zx + zy * zy;
    // Rates of change of slope along the contour and down the fall line.
    const double contour = zxx * zy * zy - 2 * zxy * zx * zy + zyy * zx * zx;
    const double fall_line = zxx * zx * zx + 2 * zxy * zx * zy + zyy * zy * zy;

    EXPECT_NEAR(metrics[0].get_data_element(r, c), surface.z(x, y), 1e-3);
    EXPECT_NEAR(metrics[1].get_data_element(r, c), std::sqrt(p), 1e-5);
    EXPECT_NEAR(metrics[2].get_data_element(r, c), bearing_of_descent(zx, zy), 1e-3);
    EXPECT_NEAR(metrics[3].get_data_element(r, c), zxx + zyy, 1e-7);
    EXPECT_NEAR(metrics[4].get_data_element(r, c), contour / std::pow(1 + p, 1.5), 1e-7);
    EXPECT_NEAR(metrics[5].get_data_element(r, c), fall_line / (p * std::pow(1 + p, 1.5)), 1e-5);
    EXPECT_NEAR(metrics[6].get_data_element(r, c), contour / (p * std::sqrt(1 + p)), 1e-5);
  });
}

TEST(QelRasterPolyfit, PlanesHaveTheirSlopeAndAspectAndNoCurvature)
{
  struct Case
  {
    double bearing;  // direction of descent, clockwise from north
    double gradient;
  };
  const int rows = 12, cols = 13;
  const float res = 30;
  for (const Case& t : {Case{360, 0.2}, Case{90, 0.3}, Case{180, 0.1}, Case{270, 0.25}, Case{45, 0.5},
                        Case{123.4, 0.05}, Case{301, 1.2}})
  {
    const double b = t.bearing * Pi / 180.0;
    QelRaster dem = surface_raster(rows, cols, res, [&](double x, double y) {
      return 700.0 - t.gradient * (x * std::sin(b) + y * std::cos(b));
    });
    std::vector<QelRaster> metrics;
    silently([&] { metrics = dem.calculate_polyfit_surface_metrics(45, {0, 1, 1, 1, 1, 1, 1, 1}); });
    for_interior(rows, cols, 2, [&](int r, int c) {
      EXPECT_NEAR(metrics[1].get_data_element(r, c), t.gradient, 1e-5 * t.gradient);
      EXPECT_LT(angle_difference(metrics[2].get_data_element(r, c), t.bearing), 1e-3) << "bearing " << t.bearing;
      for (int curvature = 3; curvature <= 6; ++curvature)
        EXPECT_NEAR(metrics[curvature].get_data_element(r, c), 0.0, 1e-7) << curvature;
      if (t.gradient >= 0.1)
      {
        EXPECT_EQ(metrics[7].get_data_element(r, c), Ndv);  // too steep to classify
      }
    });
  }
}

TEST(QelRasterPolyfit, HorizontalGroundIsFlatWithoutAspect)
{
  QelRaster dem = surface_raster(9, 9, 10, [](double, double) { return 123.25; });
  std::vector<QelRaster> metrics;
  silently([&] { metrics = dem.calculate_polyfit_surface_metrics(20, std::vector<int>(8, 1)); });
  for_interior(9, 9, 2, [&](int r, int c) {
    EXPECT_FLOAT_EQ(metrics[0].get_data_element(r, c), 123.25f);
    EXPECT_EQ(metrics[1].get_data_element(r, c), 0.0f);
    EXPECT_EQ(metrics[2].get_data_element(r, c), Ndv);
    EXPECT_EQ(metrics[3].get_data_element(r, c), 0.0f);
    EXPECT_EQ(metrics[4].get_data_element(r, c), 0.0f);
    EXPECT_EQ(metrics[5].get_data_element(r, c), Ndv);  // no fall line
    EXPECT_EQ(metrics[6].get_data_element(r, c), Ndv);
    EXPECT_EQ(metrics[7].get_data_element(r, c), 0.0f);  // degenerate: A2 B2 = c^2 = 0
  });
}

// The second-derivative test at the centre of a bowl, a dome and a saddle.
TEST(QelRasterPolyfit, PointClassificationOfPeaksPitsAndSaddles)
{
  struct Case
  {
    double sx, sy;
    float code;
  };
  const int rows = 7, cols = 7;
  for (const Case& t : {Case{1, 1, 2.0f}, Case{-1, -1, 1.0f}, Case{1, -1, 3.0f}})
  {
    // Centred on cell (3, 3), 1 m cells: z = sx dx^2 + sy dy^2.
    QelRaster dem = surface_raster(rows, cols, 1, [&](double x, double y) {
      return 50 + t.sx * (x - 3.5) * (x - 3.5) + t.sy * (y - 3.5) * (y - 3.5);
    });
    std::vector<QelRaster> metrics;
    silently([&] { metrics = dem.calculate_polyfit_surface_metrics(1, std::vector<int>(8, 1)); });
    EXPECT_FLOAT_EQ(metrics[3].get_data_element(3, 3), static_cast<float>(2 * t.sx + 2 * t.sy));
    EXPECT_NEAR(metrics[1].get_data_element(3, 3), 0.0, 1e-5);
    EXPECT_EQ(metrics[7].get_data_element(3, 3), t.code);
    EXPECT_EQ(metrics[7].get_data_element(2, 2), Ndv);  // slope 2.8 there

    TNT::Array2D<float> a, b, c, d, e, f;
    silently([&] { dem.calculate_polyfit_coefficient_matrices(1, a, b, c, d, e, f); });
    QelIndexRaster codes = dem.calculate_polyfit_classification(a, b, c, d, e);
    EXPECT_EQ(codes.get_data_element(3, 3), static_cast<int>(t.code));
    EXPECT_EQ(codes.get_data_element(2, 2), -9999);
    EXPECT_EQ(codes.get_data_element(0, 0), -9999);
  }
}

// ---------------------------------------------------------------------------
// An independent least-squares solution
// ---------------------------------------------------------------------------

namespace
{
// The quadratic fitted by building and solving the normal equations
// directly over the window of cells whose distance passes `member`.
std::vector<double> direct_fit(const QelRaster& dem, int r0, int c0, int k, float res,
                               const std::function<bool(double)>& member)
{
  TNT::Array2D<double> normal(6, 6, 0.0);
  TNT::Array1D<double> rhs(6, 0.0);
  for (int i = -k; i <= k; ++i)
    for (int j = -k; j <= k; ++j)
    {
      const double u = i * static_cast<double>(res), v = j * static_cast<double>(res);
      if (!member(std::sqrt(u * u + v * v)))
        continue;
      const double phi[6] = {u * u, v * v, u * v, u, v, 1};
      const double z = dem.get_data_element(r0 + i, c0 + j);
      for (int s = 0; s < 6; ++s)
      {
        rhs[s] += phi[s] * z;
        for (int t = 0; t < 6; ++t)
          normal[s][t] += phi[s] * phi[t];
      }
    }
  JAMA::LU<double> lu(normal);
  TNT::Array1D<double> x = lu.solve(rhs);
  return std::vector<double>(&x[0], &x[0] + 6);
}
// The seven metrics of the fit, each from the coefficient grids by its own
// function: elevation, slope, aspect, curvature and the planform, profile
// and tangential curvatures.
std::vector<QelRaster> metrics_from_coefficients(const QelRaster& dem, const TNT::Array2D<float>& a,
                                                 const TNT::Array2D<float>& b, const TNT::Array2D<float>& c,
                                                 const TNT::Array2D<float>& d, const TNT::Array2D<float>& e,
                                                 const TNT::Array2D<float>& f)
{
  return {dem.calculate_polyfit_elevation(f),
          dem.calculate_polyfit_slope(d, e),
          dem.calculate_polyfit_aspect(d, e),
          dem.calculate_polyfit_curvature(a, b),
          dem.calculate_polyfit_planform_curvature(a, b, c, d, e),
          dem.calculate_polyfit_profile_curvature(a, b, c, d, e),
          dem.calculate_polyfit_tangential_curvature(a, b, c, d, e)};
}
}  // namespace

// Running window sums against direct sums on a rough, high surface, for
// small and large windows.
TEST(QelRasterPolyfit, WindowedSumsAgreeWithADirectLeastSquaresFit)
{
  const float res = 30;
  const int rows = 60, cols = 64;
  QelRaster dem = surface_raster(rows, cols, res, [](double x, double y) {
    return 2500 + 40 * std::sin(x / 170.0) * std::cos(y / 230.0) + 15 * std::sin((x + 2 * y) / 61.0) +
           0.01 * x;
  });
  for (float radius : {45.0f, 150.0f, 600.0f})
  {
    const int k = static_cast<int>(std::ceil(radius / res));
    std::vector<QelRaster> metrics;
    silently([&] { metrics = dem.calculate_polyfit_surface_metrics(radius, {1, 1, 1, 1, 0, 0, 0, 0}); });
    TNT::Array2D<float> a, b, c, d, e, f;
    silently([&] { dem.calculate_polyfit_coefficient_matrices(radius, a, b, c, d, e, f); });
    for (int r : {k, rows / 2, rows - 1 - k})
      for (int col : {k, cols / 2 + 1, cols - 1 - k})
      {
        const std::vector<double> exact =
            direct_fit(dem, r, col, k, res, [radius](double distance) { return distance <= radius; });
        EXPECT_NEAR(metrics[0].get_data_element(r, col), exact[5], 2e-3);
        EXPECT_NEAR(metrics[1].get_data_element(r, col), std::hypot(exact[3], exact[4]), 1e-6);
        EXPECT_NEAR(metrics[3].get_data_element(r, col), 2 * exact[0] + 2 * exact[1], 1e-7);
        const std::vector<double> floored = direct_fit(
            dem, r, col, k, res, [radius](double distance) { return std::floor(distance) <= radius; });
        const TNT::Array2D<float>* grids[6] = {&a, &b, &c, &d, &e, &f};
        for (int g = 0; g < 5; ++g)
          EXPECT_NEAR((*grids[g])[r][col], floored[g], 1e-6 + 1e-5 * std::fabs(floored[g]))
              << "radius " << radius << " coefficient " << g;
      }
  }
}

// The closed form of the nine-cell quadratic gives the fit of the window
// moments: the same cells, the same coefficients to rounding, for the 3 x 3
// window of a 1.5-cell radius and for the sqrt 2 radius, whose nodata test
// spans the 5 x 5 square.
TEST(QelRasterPolyfit, NineCellQuadraticInClosedFormEqualsTheMomentFit)
{
  const float res = 30;
  const int rows = 41, cols = 47;
  QelRaster dem = surface_raster(rows, cols, res, [](double x, double y) {
    return 800 + 60 * std::sin(x / 97.0) * std::cos(y / 131.0) + 9 * std::sin((3 * x - y) / 37.0) + 0.02 * y;
  });
  TNT::Array2D<float> z = dem.get_RasterData();
  const float ndv = -9999;
  z[10][12] = z[25][30] = z[0][5] = ndv;  // holes, and one on the edge
  for (float radius : {1.5f * res, static_cast<float>(res * 1.4142135623730951)})
  {
    const qel_surface::WindowShape window = qel_surface::make_window(
        radius, res, qel_surface::WindowRule::ExactDistance, std::max(rows, cols));
    ASSERT_TRUE(qel_surface::is_3x3_window(window)) << radius;
    std::map<int, std::vector<double>> closed, moments;
    auto into = [cols](std::map<int, std::vector<double>>& fits) {
      return [&fits, cols](int row, int col, const double* x) { fits[row * cols + col].assign(x, x + 6); };
    };
    qel_surface::for_each_window_fit(z, ndv, res, window, qel_surface::QuadraticSurface, nullptr, into(closed));
    qel_surface::for_each_window_fit_by_moments(z, ndv, res, window, qel_surface::QuadraticSurface, nullptr,
                                                into(moments));
    ASSERT_EQ(closed.size(), moments.size()) << radius;
    EXPECT_EQ(closed.count(10 * cols + 12 + 1), 0u);  // beside a hole
    for (const auto& fit : moments)
    {
      ASSERT_EQ(closed.count(fit.first), 1u) << fit.first;
      for (int t = 0; t < 6; ++t)
        EXPECT_NEAR(closed[fit.first][t], fit.second[t], 1e-9 + 1e-9 * std::fabs(fit.second[t]))
            << "cell " << fit.first << " coefficient " << t;
    }
  }
  // A single block: the exact quadratic through the nine cells comes back.
  const double block[3][3] = {{7, 2, 3}, {1, 5, 4}, {9, 6, 8}};
  double x[6];
  qel_surface::fit_quadratic_3x3(block, 2.0, x);
  const std::vector<double> exact = [&] {
    TNT::Array2D<double> normal(6, 6, 0.0);
    TNT::Array1D<double> rhs(6, 0.0);
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j)
      {
        const double u = 2.0 * i, v = 2.0 * j, phi[6] = {u * u, v * v, u * v, u, v, 1};
        for (int p = 0; p < 6; ++p)
        {
          rhs[p] += phi[p] * block[i + 1][j + 1];
          for (int q = 0; q < 6; ++q)
            normal[p][q] += phi[p] * phi[q];
        }
      }
    const TNT::Array1D<double> solution = JAMA::LU<double>(normal).solve(rhs);
    return std::vector<double>(&solution[0], &solution[0] + 6);
  }();
  for (int t = 0; t < 6; ++t)
    EXPECT_NEAR(x[t], exact[t], 1e-12) << t;
}

// The per-metric operations and the driver read the same surface the same
// way, aspect included.
TEST(QelRasterPolyfit, PerMetricOperationsAgreeWithTheDriver)
{
  QelRaster dem = surface_raster(30, 31, 10, [](double x, double y) {
    return 300 + 12 * std::sin(x / 47.0) + 9 * std::cos(y / 33.0) + 4 * std::sin((x - y) / 19.0);
  });
  // With radius 25 on 10 m cells the floored and exact windows are the same.
  std::vector<QelRaster> metrics;
  TNT::Array2D<float> a, b, c, d, e, f;
  silently([&] {
    metrics = dem.calculate_polyfit_surface_metrics(25, std::vector<int>(8, 1));
    dem.calculate_polyfit_coefficient_matrices(25, a, b, c, d, e, f);
  });
  const std::vector<QelRaster> separate = metrics_from_coefficients(dem, a, b, c, d, e, f);
  QelIndexRaster codes = dem.calculate_polyfit_classification(a, b, c, d, e);
  for (int r = 0; r < 30; ++r)
    for (int col = 0; col < 31; ++col)
    {
      for (int metric = 0; metric < 7; ++metric)
      {
        const float together = metrics[metric].get_data_element(r, col);
        const float alone = separate[metric].get_data_element(r, col);
        if (together == Ndv)
        {
          EXPECT_EQ(alone, Ndv);
        }
        else
        {
          EXPECT_NEAR(alone, together, 1e-4 * std::max(1.0f, std::fabs(together))) << metric;
        }
      }
      const float driver_code = metrics[7].get_data_element(r, col);
      EXPECT_EQ(codes.get_data_element(r, col), driver_code == Ndv ? -9999 : static_cast<int>(driver_code));
    }
}

// The driver's nine-cell path writes each row whole from one fit per cell; it
// must give, bit for bit, what the per-metric operations read off the
// coefficient grids, on rugged ground with holes, at widths of every parity.
TEST(QelRasterPolyfit, NineCellDriverEqualsThePerMetricOperationsExactly)
{
  const float res = 10;
  for (int cols : {5, 6, 9, 17})
  {
    const int rows = 11;
    QelRaster dem = surface_raster(rows, cols, res, [](double x, double y) {
      return 300 + 25 * std::sin(x / 17.0) * std::cos(y / 13.0) + 7 * std::sin((x + 3 * y) / 11.0);
    });
    dem.set_data_element(5, cols / 2, Ndv);
    dem.set_data_element(rows - 1, 0, Ndv);
    const float radius = 1.5f * res;
    std::vector<QelRaster> metrics, with_gradients, slope_and_aspect;
    TNT::Array2D<float> a, b, c, d, e, f;
    silently([&] {
      metrics = dem.calculate_polyfit_surface_metrics(radius, std::vector<int>(8, 1));
      slope_and_aspect = dem.calculate_polyfit_surface_metrics(radius, {0, 1, 1, 0, 0, 0, 0, 0});
      with_gradients = dem.calculate_polyfit_surface_metrics_directional_gradients(radius, std::vector<int>(9, 1));
      dem.calculate_polyfit_coefficient_matrices(radius, a, b, c, d, e, f);
    });
    const std::vector<QelRaster> separate = metrics_from_coefficients(dem, a, b, c, d, e, f);
    const QelIndexRaster codes = dem.calculate_polyfit_classification(a, b, c, d, e);
    int fitted = 0;
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < cols; ++col)
      {
        // The square of half-width 2 must lie in the grid and hold no nodata.
        bool fits = r >= 2 && r < rows - 2 && col >= 2 && col < cols - 2;
        for (int i = -2; fits && i <= 2; ++i)
          for (int j = -2; j <= 2; ++j)
            fits = fits && !dem.is_nodata(r + i, col + j);
        fitted += fits;
        const std::string at = std::to_string(cols) + " columns, cell " + std::to_string(r) + "," + std::to_string(col);
        EXPECT_EQ(metrics[1].get_data_element(r, col) != Ndv, fits) << at;
        for (int metric = 0; metric < 7; ++metric)
        {
          EXPECT_EQ(metrics[metric].get_data_element(r, col), separate[metric].get_data_element(r, col))
              << metric << " at " << at;
          EXPECT_EQ(with_gradients[metric].get_data_element(r, col), separate[metric].get_data_element(r, col))
              << metric << " at " << at;
        }
        EXPECT_EQ(slope_and_aspect[1].get_data_element(r, col), separate[1].get_data_element(r, col)) << at;
        EXPECT_EQ(slope_and_aspect[2].get_data_element(r, col), separate[2].get_data_element(r, col)) << at;
        const float driver_code = metrics[7].get_data_element(r, col);
        EXPECT_EQ(codes.get_data_element(r, col), driver_code == Ndv ? -9999 : static_cast<int>(driver_code)) << at;
        EXPECT_EQ(with_gradients[8].get_data_element(r, col), fits ? e[r][col] : Ndv) << at;
        EXPECT_EQ(with_gradients[9].get_data_element(r, col), fits ? -d[r][col] : Ndv) << at;
      }
    EXPECT_GT(fitted, 0) << cols;
  }
}

// The 3 x 3 driver's aspect takes its arc tangents a row at a time: bit for
// bit the bearing 270 - (180 / pi) atan(e / d) + 90 sign(d), less 360 above
// 360, of the cell's own coefficients, with the flats (d = e = 0: nodata)
// and the pure east-west slopes (d = 0: 270 or 90), on widths that leave
// every tail of a row, ground with holes, and ratios e / d in every range
// of the arc tangent.
TEST(QelRasterPolyfit, NineCellAspectEqualsTheBearingOfEachCellsCoefficients)
{
  const float res = 10;
  for (int cols : {6, 13, 23, 31})
  {
    const int rows = 12;
    QelRaster dem = surface_raster(rows, cols, res, [](double x, double y) {
      if (x < 60)
        return 250.0;  // flat
      if (y > 60)
        return 250.0 + 0.4 * x;  // east-west only
      return 300 + 25 * std::sin(x / 17.0) * std::cos(y / 13.0) + 7 * std::sin((x + 3 * y) / 11.0);
    });
    dem.set_data_element(6, cols / 2, Ndv);
    dem.set_data_element(rows - 1, cols - 1, Ndv);
    const float radius = 1.5f * res;
    std::vector<QelRaster> metrics;
    TNT::Array2D<float> a, b, c, d, e, f;
    silently([&] {
      metrics = dem.calculate_polyfit_surface_metrics(radius, {0, 0, 1, 0, 0, 0, 0, 0});
      dem.calculate_polyfit_coefficient_matrices(radius, a, b, c, d, e, f);
    });
    int flats = 0, east_west = 0;
    int ranges[5] = {};  // |e / d| below 7/16, 11/16, 19/16, 39/16, above
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < cols; ++col)
      {
        const std::string at = std::to_string(cols) + " columns, cell " + std::to_string(r) + "," + std::to_string(col);
        const float aspect = metrics[2].get_data_element(r, col);
        if (d[r][col] == Ndv || e[r][col] == Ndv)
        {
          EXPECT_EQ(aspect, Ndv) << at;
          continue;
        }
        const float dc = d[r][col], ec = e[r][col];
        float expected = 0;
        if (dc == 0 && ec == 0)
        {
          expected = Ndv;
          ++flats;
        }
        else if (dc == 0)
        {
          expected = ec > 0 ? 270.0f : 90.0f;
          ++east_west;
        }
        else
        {
          const float ratio = ec / dc;
          const float magnitude = std::fabs(ratio);
          ++ranges[(magnitude >= 0.4375f) + (magnitude >= 0.6875f) + (magnitude >= 1.1875f) + (magnitude >= 2.4375f)];
          double bearing = 270.0 - 57.29577951308232 * std::atan(ratio) + (dc > 0 ? 90.0 : -90.0);
          if (bearing > 360.0)
            bearing -= 360.0;
          expected = static_cast<float>(bearing);
        }
        std::uint32_t got_bits = 0, expected_bits = 0;
        std::memcpy(&got_bits, &aspect, sizeof aspect);
        std::memcpy(&expected_bits, &expected, sizeof expected);
        EXPECT_EQ(got_bits, expected_bits) << at << ": " << aspect << " against " << expected;
      }
    if (cols >= 13)
    {
      EXPECT_GT(flats, 0) << cols;
      EXPECT_GT(east_west, 0) << cols;
      for (int range = 0; range < 5; ++range)
        EXPECT_GT(ranges[range], 0) << cols << " columns, range " << range;
    }
  }
}

// ---------------------------------------------------------------------------
// Windows, edges and nodata
// ---------------------------------------------------------------------------

TEST(QelRasterPolyfit, RadiusFloorsAndWindowSizes)
{
  QelRaster dem = surface_raster(12, 12, 1, [](double x, double y) { return x * x + 0.5 * y; });
  std::vector<QelRaster> metrics;
  EXPECT_EQ(qeltest::warned([&] { metrics = dem.calculate_polyfit_surface_metrics(1, only(1, 8)); }),
            "Supplied window radius: 1 is less than the data resolution * sqrt(2), i.e. the diagonal of a single "
            "grid cell: 1.41421.\nWindow radius has been set to sqrt(2) * data resolution.\n");
  // The raised radius 1.4142135 takes in the 3 x 3 block, but its half-width
  // is ceil(1.4142135) = 2 cells, so the outer two rings are not fitted.
  EXPECT_EQ(metrics[1].get_data_element(1, 5), Ndv);
  EXPECT_NE(metrics[1].get_data_element(2, 5), Ndv);

  TNT::Array2D<float> a, b, c, d, e, f;
  {
    QelRecordedReport report;
    dem.calculate_polyfit_coefficient_matrices(0.5, a, b, c, d, e, f);
    EXPECT_EQ(report.text().rfind("Supplied window radius: 0.5 is less than the data resolution: 1.\nWindow radius has "
                                  "been set to data resolution.\n\n\tRunning 2nd order polynomial fitting\n\t\tDEM "
                                  "size = 12 x 12\n\tRow = 1 / 12    \r\tRow = 2 / 12    \r",
                                  0),
              0u);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "Supplied window radius: 0.5 is less than the data resolution: 1.\nWindow radius has been set to data "
              "resolution.\n");
    EXPECT_EQ(report.text(QelReportChannel::Notice),
              "\n\tRunning 2nd order polynomial fitting\n\t\tDEM size = 12 x 12\n");
    EXPECT_TRUE(report.has(QelReportChannel::Progress, "\tRow = 12 / 12    \r"));
  }

  // Radius 2 res gives a 5 x 5 square, 2.1 res a 7 x 7 one.
  for (const auto& [radius, k] : {std::pair<float, int>{2.0f, 2}, std::pair<float, int>{2.1f, 3}})
  {
    silently([&] { metrics = dem.calculate_polyfit_surface_metrics(radius, only(0, 8)); });
    EXPECT_EQ(metrics[0].get_data_element(k - 1, 6), Ndv) << radius;
    EXPECT_NE(metrics[0].get_data_element(k, 6), Ndv) << radius;
    EXPECT_EQ(metrics[0].get_data_element(6, 12 - k), Ndv) << radius;
    EXPECT_NE(metrics[0].get_data_element(6, 11 - k), Ndv) << radius;
  }
}

// With radius = res on cells above 2.42 m the floored rule leaves out the
// diagonal neighbours and the cross cannot determine the uv term: no fit.
TEST(QelRasterPolyfit, AWindowThatCannotDetermineTheQuadraticGivesNodata)
{
  QelRaster dem = surface_raster(6, 6, 10, [](double x, double y) { return x + y; });
  TNT::Array2D<float> a, b, c, d, e, f;
  silently([&] { dem.calculate_polyfit_coefficient_matrices(10, a, b, c, d, e, f); });
  for (int r = 0; r < 6; ++r)
    for (int col = 0; col < 6; ++col)
      for (const TNT::Array2D<float>* grid : {&a, &b, &c, &d, &e, &f})
        EXPECT_EQ((*grid)[r][col], Ndv);
  // A plane needs three cells: a single-cell window cannot make one.
  TNT::Array2D<float> A, B, C;
  silently([&] { dem.calculate_plane_coefficient_matrices(0, A, B, C); });
  EXPECT_EQ(A[3][3], Ndv);
}

TEST(QelRasterPolyfit, AWindowWiderThanTheGridIsWarnedAndGivesNodata)
{
  QelRaster dem = surface_raster(6, 8, 10, [](double x, double y) { return 0.1 * x + 0.2 * y; });
  const struct
  {
    float radius;
    int reach;  // cells from the centre: ceil(radius / res), at most the grid's longer side
    bool warned;
  } cases[] = {{20, 2, false}, {25, 3, true}, {30, 3, true}, {1000, 8, true}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.radius);
    std::vector<QelRaster> metrics;
    QelRecordedReport report;
    metrics = dem.calculate_polyfit_surface_metrics(c.radius, {0, 1, 0, 0, 0, 0, 0, 0});
    const int k = c.reach;
    EXPECT_EQ(report.has(QelReportChannel::Warning,
                         "Warning: the fitting window reaches " + std::to_string(k) + " cells (" +
                             std::to_string(k * 10) +
                             " m) from its centre, more than fits in the grid of 6 rows and 8 "
                             "columns; every fitted value is nodata. Use a smaller window radius.\n"),
              c.warned)
        << report.text();
    // Where a window fits, its centre gets the plane's slope.
    const float centre = metrics[1].get_data_element(2, 3);
    if (c.warned)
      EXPECT_EQ(centre, Ndv);
    else
      EXPECT_NEAR(centre, std::sqrt(0.05), 1e-4);
  }
}

TEST(QelRasterPolyfit, WindowsHoldingNodataAreNotFitted)
{
  const int rows = 11, cols = 11;
  QelRaster dem = surface_raster(rows, cols, 10, [](double x, double y) { return 0.1 * x - 0.2 * y; });
  dem.set_data_element(2, 2, Ndv);  // a corner of the 5 x 5 square of (4, 4), outside its circle
  std::vector<QelRaster> metrics;
  TNT::Array2D<float> a, b, c, d, e, f;
  TNT::Array2D<float> A, B, C;
  silently([&] {
    metrics = dem.calculate_polyfit_surface_metrics(20, std::vector<int>(8, 1));
    dem.calculate_polyfit_coefficient_matrices(20, a, b, c, d, e, f);
    dem.calculate_plane_coefficient_matrices(20, A, B, C);
  });
  for (int r = 0; r < rows; ++r)
    for (int col = 0; col < cols; ++col)
    {
      const bool near_hole = std::abs(r - 2) <= 2 && std::abs(col - 2) <= 2;
      const bool interior = r >= 2 && r < rows - 2 && col >= 2 && col < cols - 2;
      const bool fitted = interior && !near_hole;
      for (int metric = 0; metric < 3; ++metric)
        EXPECT_EQ(metrics[metric].get_data_element(r, col) != Ndv, fitted) << r << "," << col;
      EXPECT_EQ(d[r][col] != Ndv, fitted);
      EXPECT_EQ(A[r][col] != Ndv, fitted);
      if (fitted)
      {
        EXPECT_NEAR(A[r][col], 0.2, 1e-6);  // u points south: z rises 0.2 per metre south
        EXPECT_NEAR(B[r][col], 0.1, 1e-6);
      }
    }
}

TEST(QelRasterPolyfit, UnselectedMetricsArePlaceholders)
{
  std::map<std::string, std::string> georeferencing = {{"ENVI_map_info", "{UTM, 1, 1, 0, 0, 10, 10, 16, North}"}};
  TNT::Array2D<float> grid(6, 7, 5.0f);
  QelRaster dem(6, 7, 100, 200, 10, Ndv, grid, georeferencing);
  std::vector<QelRaster> metrics;
  silently([&] { metrics = dem.calculate_polyfit_surface_metrics(15, {0, 1, 0, 0, 0, 0, 0, 0}); });
  ASSERT_EQ(metrics.size(), 8u);
  EXPECT_EQ(metrics[1].get_NRows(), 6);
  EXPECT_EQ(metrics[1].get_NCols(), 7);
  EXPECT_EQ(metrics[1].get_XMinimum(), 100.0f);
  EXPECT_EQ(metrics[1].get_GeoReferencingStrings(), georeferencing);
  for (int k : {0, 2, 3, 4, 5, 6, 7})
  {
    EXPECT_EQ(metrics[k].get_NRows(), 1);
    EXPECT_EQ(metrics[k].get_NCols(), 1);
    EXPECT_EQ(metrics[k].get_XMinimum(), Ndv);
    EXPECT_EQ(metrics[k].get_YMinimum(), Ndv);
    EXPECT_EQ(metrics[k].get_DataResolution(), Ndv);
    EXPECT_EQ(metrics[k].get_NoDataValue(), -9999);
    EXPECT_EQ(metrics[k].get_data_element(0, 0), Ndv);
    EXPECT_EQ(metrics[k].get_GeoReferencingStrings(), georeferencing);
  }
  // A short selection counts its missing switches as off.
  {
    QelRecordedReport report;
    metrics = dem.calculate_polyfit_surface_metrics(15, {0, 0, 1});
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "Warning")) << report.text();
  }
  EXPECT_EQ(metrics.size(), 8u);
  EXPECT_EQ(metrics[2].get_NRows(), 6);
  EXPECT_EQ(metrics[3].get_NRows(), 1);
}

// A caller that fits one surface again for other metrics, or takes some
// metrics a row at a time, gets the cells of the fit of every metric at once;
// the window note is the member's, word for word, only where asked for.
TEST(QelRasterPolyfit, MetricsFittedAFewAtATimeOrByRowsEqualThoseFittedAllAtOnce)
{
  const int rows = 17, cols = 19;
  const float res = 10;
  QelRaster dem = surface_raster(rows, cols, res, [](double x, double y) {
    return 50 + 0.002 * x * x - 0.001 * x * y + 0.03 * y + 4 * std::sin(x / 23) * std::cos(y / 31);
  });
  dem.set_data_element(8, 9, Ndv);
  dem.set_data_element(0, 5, Ndv);
  const auto same_cells = [&](const float* fitted, const QelRaster& expected, int row) {
    for (int c = 0; c < cols; ++c)
    {
      const float value = expected.get_data_element(row, c);
      if (std::memcmp(&fitted[c], &value, sizeof value) != 0)
        return false;
    }
    return true;
  };
  // Pairs of grid and row selections; a metric in both is a grid.
  const struct
  {
      std::vector<int> grids, rows;
  } cases[] = {{{0, 1, 0, 1, 0, 0, 0, 0}, {}},
               {{0, 0, 1, 0, 1, 0, 0, 0}, {0, 1, 0, 1, 0, 0, 0, 0}},
               {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 0, 0, 0}},
               {{0, 0, 0, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 0, 1, 0, 0}},
               {{0, 1, 1, 1, 1, 1, 1, 1}, {}}};
  // 12 m is below the cell diagonal (raised to it, with the note: the 3 x 3
  // window in closed form); 35 m takes the general window.
  for (float radius : {12.0f, 35.0f})
  {
    std::vector<QelRaster> all;
    const std::string member_note =
        qeltest::warned([&] { all = dem.calculate_polyfit_surface_metrics(radius, std::vector<int>(8, 1)); });
    EXPECT_EQ(member_note.find("Supplied window radius: ") != std::string::npos, radius < res * std::sqrt(2.0f))
        << member_note;
    for (const auto& c : cases)
      for (bool report : {false, true})
      {
        const auto selected = [](const std::vector<int>& selection, std::size_t m) {
          return m < selection.size() && selection[m] == 1;
        };
        std::vector<QelRaster> some;
        std::vector<int> rows_visited;
        std::size_t unlike_rows = 0, wrong_nulls = 0;
        const std::string note = qeltest::warned([&] {
          some = c.rows.empty() ? qel_polyfit_surface_metrics(dem, radius, c.grids, report)
                                : qel_polyfit_surface_metrics(dem, radius, c.grids, c.rows, report,
                                                              [&](int row, const float* const* values) {
                                                                rows_visited.push_back(row);
                                                                for (std::size_t m = 0; m < 8; ++m)
                                                                {
                                                                  const bool asked = selected(c.grids, m) ||
                                                                                     selected(c.rows, m);
                                                                  if ((values[m] != nullptr) != asked)
                                                                    ++wrong_nulls;
                                                                  else if (asked && !same_cells(values[m], all[m], row))
                                                                    ++unlike_rows;
                                                                }
                                                              });
        });
        EXPECT_EQ(note, report ? member_note : std::string()) << "radius " << radius;
        EXPECT_EQ(wrong_nulls, 0u);
        EXPECT_EQ(unlike_rows, 0u) << "radius " << radius;
        std::vector<int> every_row(c.rows.empty() ? 0 : rows);
        std::iota(every_row.begin(), every_row.end(), 0);
        EXPECT_EQ(rows_visited, every_row) << "radius " << radius;
        ASSERT_EQ(some.size(), 8u);
        for (std::size_t m = 0; m < 8; ++m)
        {
          if (!selected(c.grids, m))
          {
            EXPECT_EQ(some[m].get_NRows(), 1) << m;  // a placeholder, rows or not
            continue;
          }
          ASSERT_EQ(some[m].get_NRows(), rows) << m;
          ASSERT_EQ(some[m].get_NCols(), cols) << m;
          EXPECT_EQ(some[m].get_XMinimum(), dem.get_XMinimum());
          EXPECT_EQ(some[m].get_DataResolution(), res);
          std::size_t unlike = 0;
          for (int r = 0; r < rows; ++r)
            if (!same_cells(some[m].get_RasterData_shared()[r], all[m], r))
              ++unlike;
          EXPECT_EQ(unlike, 0u) << "radius " << radius << " metric " << m;
        }
      }
  }
}

TEST(QelRasterPolyfit, DirectionalGradientsPointEastAndNorth)
{
  struct Case
  {
    double rise_east, rise_north;
  };
  for (const Case& t : {Case{0.1, 0}, Case{0, 0.2}, Case{-0.05, 0.3}})
  {
    QelRaster dem = surface_raster(8, 9, 10, [&](double x, double y) { return 50 + t.rise_east * x + t.rise_north * y; });
    std::vector<QelRaster> metrics;
    silently([&] { metrics = dem.calculate_polyfit_surface_metrics_directional_gradients(15, only(8, 9)); });
    ASSERT_EQ(metrics.size(), 10u);
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(metrics[k].get_NRows(), 1);
    for_interior(8, 9, 2, [&](int r, int c) {
      EXPECT_NEAR(metrics[8].get_data_element(r, c), t.rise_east, 1e-6);
      EXPECT_NEAR(metrics[9].get_data_element(r, c), t.rise_north, 1e-6);
    });
    EXPECT_EQ(metrics[8].get_data_element(1, 4), Ndv);
    EXPECT_EQ(metrics[9].get_data_element(4, 7), Ndv);
  }
  QelRaster dem = surface_raster(8, 9, 10, [](double x, double) { return x; });
  std::vector<QelRaster> metrics;
  silently([&] { metrics = dem.calculate_polyfit_surface_metrics_directional_gradients(15, only(2, 9)); });
  EXPECT_EQ(metrics[8].get_NRows(), 1);
  EXPECT_EQ(metrics[9].get_NRows(), 1);
  EXPECT_NEAR(metrics[2].get_data_element(4, 4), 270.0, 1e-4);  // rising east, so facing west
}

// The metrics and gradients handed out by rows, or fitted as grids from a
// selection that reads only the gradient (d and e fitted alone), hold the
// bits of the fit of every metric at once, on odd grids with nodata in some
// rows, along an edge and in the corner, and over flats.
TEST(QelRasterPolyfit, GradientsAndMetricsByRowsEqualThoseOfTheWholeFit)
{
  const float res = 10;
  const auto same_bits = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  const struct
  {
      std::vector<int> grids, rows;
  } cases[] = {{{0, 1, 1, 0, 0, 0, 0, 0, 1}, {}},
               {{0, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0, 1}},
               {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0, 1}},
               {{0, 0, 0, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 1, 0, 1, 1}},
               {{0, 0, 0, 0, 0, 0, 0, 0, 1}, {}}};
  for (int cols : {3, 4, 7, 13})
    for (float radius : {12.0f, 15.0f, 35.0f})
    {
      const int rows = 9;
      QelRaster dem = surface_raster(rows, cols, res, [](double x, double y) {
        // A flat east of x = 60, a curved surface west of it.
        return x > 60 ? 80.0 : 50 + 0.002 * x * x - 0.001 * x * y + 0.03 * y + 4 * std::sin(x / 23);
      });
      dem.set_data_element(4, cols / 2, Ndv);
      dem.set_data_element(0, cols - 1, Ndv);
      dem.set_data_element(rows - 1, 0, Ndv);
      std::vector<QelRaster> whole;
      silently([&] { whole = dem.calculate_polyfit_surface_metrics_directional_gradients(radius, std::vector<int>(9, 1)); });
      ASSERT_EQ(whole.size(), 10u);
      for (const auto& c : cases)
      {
        const auto asked = [](const std::vector<int>& selection, std::size_t m) {
          return selection[std::min<std::size_t>(m, 8)] == 1;
        };
        const std::string at = std::to_string(cols) + " columns, radius " + std::to_string(radius);
        std::size_t unlike = 0, wrong_nulls = 0, visits = 0;
        std::vector<QelRaster> some;
        silently([&] {
          some = qel_polyfit_surface_metrics_by_rows(dem, radius, c.grids, c.rows, [&](int row, const float* const* values) {
            EXPECT_EQ(row, static_cast<int>(visits)) << at;
            ++visits;
            for (std::size_t m = 0; m < 10; ++m)
            {
              const bool wanted = asked(c.grids, m) || (!c.rows.empty() && asked(c.rows, m));
              if ((values[m] != nullptr) != wanted)
                ++wrong_nulls;
              else if (wanted)
                for (int col = 0; col < cols; ++col)
                  unlike += !same_bits(values[m][col], whole[m].get_data_element(row, col));
            }
          });
        });
        EXPECT_EQ(visits, static_cast<std::size_t>(rows)) << at;
        EXPECT_EQ(wrong_nulls, 0u) << at;
        EXPECT_EQ(unlike, 0u) << at;
        ASSERT_EQ(some.size(), 10u);
        for (std::size_t m = 0; m < 10; ++m)
        {
          if (!asked(c.grids, m))
          {
            EXPECT_EQ(some[m].get_NRows(), 1) << at << " metric " << m;
            continue;
          }
          ASSERT_EQ(some[m].get_NRows(), rows) << at;
          std::size_t unlike_cells = 0;
          for (int r = 0; r < rows; ++r)
            for (int col = 0; col < cols; ++col)
              unlike_cells += !same_bits(some[m].get_data_element(r, col), whole[m].get_data_element(r, col));
          EXPECT_EQ(unlike_cells, 0u) << at << " metric " << m;
        }
      }
    }
}

// The nodata count of every square, against a count cell by cell, on grids
// whose nodata lie in a few rows, in none, or in every row.
TEST(QelRasterPolyfit, SquareNodataCountsAreThoseCountedCellByCell)
{
  const int rows = 23, cols = 11;
  const std::vector<std::vector<int>> nodata_rows = {{}, {0}, {5}, {5, 6, 17}, {22}, {}};
  for (std::size_t layout = 0; layout < nodata_rows.size(); ++layout)
  {
    TNT::Array2D<float> z(rows, cols, 1.0f);
    for (int row : nodata_rows[layout])
      z[row][(row * 7) % cols] = Ndv;
    if (layout + 1 == nodata_rows.size())
      for (int row = 0; row < rows; ++row)
        z[row][(row * 3) % cols] = Ndv;  // nodata in every row
    for (int k : {1, 2, 3})
    {
      qel_surface::SquareNodataCounter counter(z, Ndv, k);
      // Every row, then every third row (a jump past the square restarts it).
      for (int step : {1, 3, 2 * k + 1})
      {
        qel_surface::SquareNodataCounter stepping(z, Ndv, k);
        for (int r0 = k; r0 < rows - k; r0 += step)
        {
          const std::vector<int>& counts = (step == 1 ? counter : stepping).counts_for_row(r0);
          for (int c0 = k; c0 < cols - k; ++c0)
          {
            int expected = 0;
            for (int i = -k; i <= k; ++i)
              for (int j = -k; j <= k; ++j)
                expected += z[r0 + i][c0 + j] == Ndv;
            EXPECT_EQ(counts[c0], expected) << "layout " << layout << " k " << k << " step " << step << " at " << r0
                                            << "," << c0;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

TEST(QelRasterPolyfitWriters, WriteTheSelectedMetricsUnderTheirSuffixes)
{
  qeltest::ScratchDir dir;
  QelRaster dem = surface_raster(10, 10, 1, [](double x, double y) { return 0.01 * x * x + 0.02 * y; });
  const std::string prefix = dir.file("dem");
  silently([&] { dem.calculate_and_print_polyfit_rasters(2.5, prefix, {1, 0, 0, 0, 0, 0, 1}); });
  std::vector<std::string> files = qeltest::list_directory(dir.path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"dem_pclass_2p5.flt", "dem_pclass_2p5.hdr", "dem_pslope_2p5.flt",
                                             "dem_pslope_2p5.hdr"}));
  QelIndexRaster classes(dir.file("dem_pclass_2p5"), "flt", QelRasterReading());
  EXPECT_EQ(classes.get_data_element(0, 0), -9999);
  QelRaster slope(dir.file("dem_pslope_2p5"), "flt", QelRasterReading());
  EXPECT_NEAR(slope.get_data_element(5, 5), std::hypot(0.01 * 2 * 5.5, 0.02), 1e-5);

  // 2.3 is 2.2999999 in single precision; its name still reads 2p3.
  silently([&] { dem.calculate_and_print_polyfit_rasters(2.3f, prefix, {0, 0, 1, 0, 0, 0, 0}); });
  EXPECT_TRUE(qeltest::file_exists(dir.file("dem_pcurv_2p3.flt")));

  silently([&] {
    dem.calculate_and_print_polyfit_and_roughness_rasters(6, 3, prefix, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  });
  EXPECT_TRUE(qeltest::file_exists(dir.file("dem_s3_ply6p0_rgh3p0.flt")));
  EXPECT_FALSE(qeltest::file_exists(dir.file("dem_s1_ply6p0_rgh3p0.flt")));
}

TEST(QelRasterPolyfitWriters, EveryMetricFileHoldsItsMetricWhenAllAreWritten)
{
  // All six metrics are written one after another; each file must hold
  // exactly its own metric, nodata included, around a hole in the data.
  qeltest::ScratchDir dir;
  QelRaster dem = surface_raster(14, 13, 1, [](double x, double y) {
    return 0.03 * x * x - 0.02 * y * y + 0.01 * x * y + 0.1 * std::sin(x + 2 * y);
  });
  dem.set_data_element(6, 6, Ndv);
  dem.set_data_element(6, 7, Ndv);
  silently([&] { dem.calculate_and_print_polyfit_rasters(2.5, dir.file("dem"), {1, 1, 1, 1, 1, 1, 0}); });

  TNT::Array2D<float> a, b, c, d, e, f;
  silently([&] { dem.calculate_polyfit_coefficient_matrices(2.5, a, b, c, d, e, f); });
  const std::pair<const char*, QelRaster> expected[] = {
      {"_pslope_", dem.calculate_polyfit_slope(d, e)},
      {"_paspect_", dem.calculate_polyfit_aspect(d, e)},
      {"_pcurv_", dem.calculate_polyfit_curvature(a, b)},
      {"_pplcurv_", dem.calculate_polyfit_planform_curvature(a, b, c, d, e)},
      {"_pprcurv_", dem.calculate_polyfit_profile_curvature(a, b, c, d, e)},
      {"_ptacurv_", dem.calculate_polyfit_tangential_curvature(a, b, c, d, e)},
  };
  int nodata = 0;
  for (const auto& metric : expected)
  {
    const QelRaster written(dir.file(std::string("dem") + metric.first + "2p5"), "flt", QelRasterReading());
    for (int r = 0; r < 14; ++r)
      for (int col = 0; col < 13; ++col)
      {
        const float value = written.get_data_element(r, col);
        nodata += value == Ndv;
        EXPECT_EQ(value, metric.second.get_data_element(r, col)) << metric.first << " at " << r << "," << col;
      }
  }
  EXPECT_GT(nodata, 6 * 14) << "the rim and the hole are nodata in every file";
}

TEST(QelRasterPolyfitWriters, WrongNumberOfSwitchesWritesNothing)
{
  qeltest::ScratchDir dir;
  QelRaster dem = surface_raster(6, 6, 1, [](double x, double) { return x; });
  const std::string error =
      "\nQelRaster.calcualte_and_print_polyfit_rasters error\nYou have the wrong number of entries in the file "
      "code vector; taking no action!!!\n\n";
  for (std::size_t n : {6u, 8u})
    EXPECT_EQ(
        qeltest::warned([&] { dem.calculate_and_print_polyfit_rasters(2, dir.file("x"), std::vector<int>(n, 1)); }),
        error);
  EXPECT_EQ(qeltest::warned([&] {
              dem.calculate_and_print_polyfit_and_roughness_rasters(2, 2, dir.file("x"), std::vector<int>(9, 1));
            }),
            error);
  EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
}

// ---------------------------------------------------------------------------
// The example DEM against gdaldem (Horn's method)
// ---------------------------------------------------------------------------

namespace
{
bool gdaldem_available() { return std::system("command -v gdaldem > /dev/null 2>&1") == 0; }

std::vector<float> read_gdal_float_grid(const std::string& path, std::size_t cells)
{
  const std::string bytes = qeltest::read_file(path);
  std::vector<float> values(cells, Ndv);
  if (bytes.size() == cells * sizeof(float))
    std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}
}  // namespace

TEST(QelRasterPolyfitExample, SlopeAndAspectAgreeWithGdaldem)
{
  if (!gdaldem_available())
    GTEST_SKIP() << "gdaldem is not installed";
  qeltest::ScratchDir dir;
  const std::string dem_path = qeltest::examples_path("jacksboro_60m");
  for (const std::string product : {"slope", "aspect"})
    ASSERT_EQ(std::system(("gdaldem " + product + " -q -of ENVI " + dem_path + ".bil " +
                           dir.file(product + ".bil") + " > /dev/null 2>&1")
                              .c_str()),
              0);
  QelRaster dem;
  silently([&] { dem = QelRaster(dem_path, "bil", QelRasterReading()); });
  std::vector<QelRaster> metrics;
  silently([&] {
    metrics = dem.calculate_polyfit_surface_metrics(1.5f * dem.get_DataResolution(), {0, 1, 1, 0, 0, 0, 0, 0});
  });

  const int rows = dem.get_NRows(), cols = dem.get_NCols();
  const std::size_t cells = static_cast<std::size_t>(rows) * cols;
  const std::vector<float> gdal_slope = read_gdal_float_grid(dir.file("slope.bil"), cells);
  const std::vector<float> gdal_aspect = read_gdal_float_grid(dir.file("aspect.bil"), cells);
  int compared = 0, slope_close = 0, aspect_compared = 0, aspect_close = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
    {
      const float slope = metrics[1].get_data_element(r, c);
      const float gdal = gdal_slope[static_cast<std::size_t>(r) * cols + c];
      if (slope == Ndv || gdal == Ndv)
        continue;
      ++compared;
      const double degrees = std::atan(slope) * 180.0 / Pi;
      if (std::fabs(degrees - gdal) <= 3.0)
        ++slope_close;
      const float aspect = metrics[2].get_data_element(r, c);
      const float gdal_a = gdal_aspect[static_cast<std::size_t>(r) * cols + c];
      if (degrees < 2.0 || aspect == Ndv || gdal_a == Ndv)
        continue;  // the direction of near-flat ground is noise
      ++aspect_compared;
      if (angle_difference(aspect, gdal_a) <= 10.0)
        ++aspect_close;
    }
  ASSERT_GT(compared, 200000);
  EXPECT_GE(slope_close, 0.95 * compared);
  EXPECT_GE(aspect_close, 0.95 * aspect_compared);
  std::cout << "slope within 3 degrees of gdaldem: " << slope_close << " / " << compared
            << "; aspect within 10 degrees: " << aspect_close << " / " << aspect_compared << std::endl;
}
