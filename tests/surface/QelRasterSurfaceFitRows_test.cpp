// The nine-cell fit a row at a time, cell by cell and in vectors, against
// the fit of each cell by itself (fit_quadratic_3x3 and the metric formulas,
// the aspect by the library's atanf), bit for bit: on small random grids of
// every width about the vector widths, with ties, flats, signed zeros,
// nearly level ground and holes; and the drivers' rasters against the same
// cell-by-cell computation.
#include "raster/QelRaster.hpp"
#include "surface/QelRasterSurfaceFit.hpp"
#include "surface/QelRasterSurfaceFitRows.hpp"
#include "surface/QelRasterSurfaceWindow.hpp"
#include "TestReports.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using qeltest::silently;

namespace
{
constexpr float Ndv = -9999.0f;

using qel_surface::FitTerms;
using qel_surface::RowKernelForm;

bool same_bits(float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Kinds of ground a random grid is drawn from.
enum class Ground
{
  Rough,        // elevations spread over 100 m
  Terraced,     // whole multiples of 2 m: many equal neighbours, flats, level rows
  NearlyLevel,  // a few units in the last place about 1000 m
  Zeros,        // 0, -0 and small steps about them
  Wild          // magnitudes from 2^-60 to 2^60, either sign: sums that round
};

TNT::Array2D<float> random_grid(int rows, int cols, Ground ground, double holes, std::mt19937& random)
{
  std::uniform_real_distribution<float> spread(-50.0f, 50.0f);
  std::uniform_int_distribution<int> step(-3, 3);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 60);
  TNT::Array2D<float> z(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
    {
      switch (ground)
      {
        case Ground::Rough:
          z[r][c] = 300.0f + spread(random);
          break;
        case Ground::Terraced:
          z[r][c] = 2.0f * static_cast<float>(step(random) / 2 + (c > cols / 2 ? r : 0));
          break;
        case Ground::NearlyLevel:
          z[r][c] = std::nextafter(1000.0f, 1000.0f + static_cast<float>(step(random)));
          break;
        case Ground::Zeros:
        {
          const int pick = step(random);
          z[r][c] = pick == 0 ? -0.0f : pick == 1 ? 0.0f : 0.25f * static_cast<float>(pick);
          break;
        }
        case Ground::Wild:
          z[r][c] = std::ldexp(spread(random), exponent(random));
          break;
      }
      if (chance(random) < holes)
        z[r][c] = Ndv;
    }
  return z;
}

// The terms of fit_quadratic_3x3 about (row, col), rounded to float.
qel_surface::Quadratic fit_of_cell(const TNT::Array2D<float>& z, int row, int col, double res)
{
  double block[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      block[i][j] = z[row - 1 + i][col - 1 + j];
  double x[6];
  qel_surface::fit_quadratic_3x3(block, res, x);
  return qel_surface::Quadratic{static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2]),
                                static_cast<float>(x[3]), static_cast<float>(x[4]), static_cast<float>(x[5])};
}

// The metric of one fit as the drivers define it, the aspect's arc tangent
// taken by the library.
float metric_of_cell(qel_surface::SurfaceMetric metric, const qel_surface::Quadratic& q)
{
  if (metric == qel_surface::Aspect)
    return qel_surface::downslope_aspect(q.d, q.e, Ndv);
  return qel_surface::metric_value(metric, q, Ndv);
}

const RowKernelForm Forms[] = {RowKernelForm::CellByCell, RowKernelForm::Vector};
const Ground Grounds[] = {Ground::Rough, Ground::Terraced, Ground::NearlyLevel, Ground::Zeros, Ground::Wild};
const int Widths[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 23, 31};
}  // namespace

// Every column's terms, holes or not: the row kernels fit every centre they
// are given and leave the choice of cells to their callers.
TEST(QelRasterSurfaceFitRows, RowFitsEqualTheFitOfEachCell)
{
  std::mt19937 random(20240611);
  const double res = 10.0;
  int compared = 0;
  for (RowKernelForm form : Forms)
    for (Ground ground : Grounds)
      for (int cols : Widths)
      {
        const int rows = 4;
        const TNT::Array2D<float> z = random_grid(rows, cols, ground, 0.1, random);
        for (FitTerms terms : {FitTerms::Gradient, FitTerms::Quadratic, FitTerms::QuadraticAndElevation})
          for (int row = 1; row < rows - 1; ++row)
          {
            qel_surface::QuadraticRow fits(cols);
            const float* grid_rows[3] = {z[row - 1], z[row], z[row + 1]};
            qel_surface::fit_3x3_row_cells(grid_rows, 1, cols - 1, res, terms, fits, form);
            for (int col = 1; col < cols - 1; ++col)
            {
              const qel_surface::Quadratic expected = fit_of_cell(z, row, col, res);
              const std::string at = std::to_string(cols) + " columns, cell " + std::to_string(row) + "," +
                                     std::to_string(col) + ", form " + std::to_string(static_cast<int>(form));
              EXPECT_TRUE(same_bits(fits.d[col], expected.d)) << at << ": " << fits.d[col] << " " << expected.d;
              EXPECT_TRUE(same_bits(fits.e[col], expected.e)) << at << ": " << fits.e[col] << " " << expected.e;
              if (terms != FitTerms::Gradient)
              {
                EXPECT_TRUE(same_bits(fits.a[col], expected.a)) << at;
                EXPECT_TRUE(same_bits(fits.b[col], expected.b)) << at;
                EXPECT_TRUE(same_bits(fits.c[col], expected.c)) << at;
              }
              if (terms == FitTerms::QuadraticAndElevation)
              {
                EXPECT_TRUE(same_bits(fits.f[col], expected.f)) << at;
              }
              ++compared;
            }
            // The edge columns are not the kernel's to write.
            EXPECT_EQ(fits.d[0], 0.0f);
            EXPECT_EQ(fits.e[cols - 1], 0.0f);
          }
      }
  EXPECT_GT(compared, 1000);
}

// Random quadratics, with zero, tiny and huge gradients and curvatures
// among them, and a random choice of fitted cells: every metric row cell is
// the metric of its fit, or nodata.
TEST(QelRasterSurfaceFitRows, MetricRowsEqualTheMetricOfEachFit)
{
  std::mt19937 random(7);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  const auto coefficient = [&]() {
    switch (kind(random))
    {
      case 0:
        return 0.0f;
      case 1:
        return -0.0f;
      case 2:
        return value(random) * 1e-20f;
      case 3:
        return value(random) * 1e18f;
      default:
        return value(random);
    }
  };
  const qel_surface::SurfaceMetric metrics[] = {
      qel_surface::FittedElevation,    qel_surface::Slope,           qel_surface::Aspect,
      qel_surface::Curvature,          qel_surface::PlanformCurvature, qel_surface::ProfileCurvature,
      qel_surface::TangentialCurvature, qel_surface::Classification, qel_surface::EastGradient,
      qel_surface::NorthGradient};
  for (RowKernelForm form : Forms)
    for (int n : Widths)
      for (int round = 0; round < 20; ++round)
      {
        qel_surface::QuadraticRow fits(n);
        std::vector<std::int32_t> fitted(n);
        for (int col = 0; col < n; ++col)
        {
          fits.a[col] = coefficient();
          fits.b[col] = coefficient();
          fits.c[col] = coefficient();
          fits.d[col] = coefficient();
          fits.e[col] = coefficient();
          fits.f[col] = coefficient();
          fitted[col] = kind(random) < 8;
        }
        for (qel_surface::SurfaceMetric metric : metrics)
        {
          std::vector<float> out(n, 12345.0f);
          qel_surface::metric_row(metric, fits, fitted.data(), n, Ndv, out.data(), form);
          for (int col = 0; col < n; ++col)
          {
            const float expected = fitted[col] != 0 ? metric_of_cell(metric, fits.at(col)) : Ndv;
            EXPECT_TRUE(same_bits(out[col], expected))
                << "metric " << metric << ", " << n << " cells, cell " << col << ": " << out[col] << " against "
                << expected;
          }
        }
      }
}

// The drivers' 3 x 3 rasters: the cells whose square lies in the grid and
// holds no nodata have the metrics of their own fits, the others nodata,
// whichever metrics are asked for together (the gradient alone, the whole
// quadratic, with the fitted elevation or the directional gradients).
TEST(QelRasterSurfaceFitRows, DriverRastersEqualTheMetricsOfEachCellsFit)
{
  std::mt19937 random(99);
  const float res = 10;
  const std::vector<std::vector<int>> selections = {
      {0, 1, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 1}};
  for (Ground ground : Grounds)
    for (int cols : {4, 7, 12, 21})
      for (float radius : {1.5f * res, static_cast<float>(res * 1.4142135623730951)})
      {
        const int rows = 7;
        QelRaster dem(rows, cols, 0, 0, res, Ndv, random_grid(rows, cols, ground, 0.03, random), {});
        const TNT::Array2D<float>& z = dem.get_RasterData_shared();
        const int k = qel_surface::make_window(radius, res, qel_surface::WindowRule::ExactDistance, 99).k;
        for (const std::vector<int>& selection : selections)
        {
          std::vector<QelRaster> metrics;
          silently([&] { metrics = dem.calculate_polyfit_surface_metrics_directional_gradients(radius, selection); });
          for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
            {
              bool fits = r >= k && r < rows - k && c >= k && c < cols - k;
              for (int i = -k; fits && i <= k; ++i)
                for (int j = -k; fits && j <= k; ++j)
                  fits = z[r + i][c + j] != Ndv;
              const qel_surface::Quadratic q = fits ? fit_of_cell(z, r, c, res) : qel_surface::Quadratic{};
              for (int m = 0; m < qel_surface::SlotCount; ++m)
              {
                if (selection[std::min(m, 8)] != 1)
                  continue;
                const auto metric = static_cast<qel_surface::SurfaceMetric>(m);
                const float expected = fits ? metric_of_cell(metric, q) : Ndv;
                const float got = metrics[m].get_data_element(r, c);
                EXPECT_TRUE(same_bits(got, expected)) << "metric " << m << ", " << cols << " columns, radius " << radius
                                                      << ", cell " << r << "," << c << ": " << got << " against "
                                                      << expected;
              }
            }
        }
      }
}
