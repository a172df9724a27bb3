// QelRaster roughness: the rock exposure index on planes, and the normalised
// eigenvalues of the surface normals checked on planes, on a valley whose
// sides face each other, and against a direct computation with JAMA.
#include "raster/QelRaster.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <jama_eig.h>
#include <string>
#include <vector>

using qeltest::silently;
using qeltest::surface_raster;

namespace
{
constexpr float Ndv = -9999.0f;
constexpr double Pi = 3.141592653589793;

// Normalised eigenvalues, largest first, of the normals of the surface
// gradients (rise east, rise north) at the window cells around (r0, c0)
// within `radius`, from JAMA's symmetric eigen-decomposition.
std::vector<double> direct_roughness(const QelRaster& east, const QelRaster& north, int r0, int c0, int k,
                                     float res, float radius)
{
  TNT::Array2D<double> T(3, 3, 0.0);
  int count = 0;
  for (int i = -k; i <= k; ++i)
    for (int j = -k; j <= k; ++j)
    {
      const float u = i * res, v = j * res;
      if (std::sqrt(u * u + v * v) > radius)
        continue;
      const double rise_east = east.get_data_element(r0 + i, c0 + j);
      const double rise_north = north.get_data_element(r0 + i, c0 + j);
      if (rise_east == Ndv)
        continue;
      // Unit normal (up to a sign of its horizontal part, which the
      // orientation matrix does not see).
      const double length = std::sqrt(1 + rise_east * rise_east + rise_north * rise_north);
      const double normal[3] = {-rise_north / length, rise_east / length, 1 / length};
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          T[a][b] += normal[a] * normal[b];
      ++count;
    }
  JAMA::Eigenvalue<double> eigen(T);
  TNT::Array1D<double> values;
  eigen.getRealEigenvalues(values);
  std::vector<double> result = {values[2] / count, values[1] / count, values[0] / count};
  return result;
}
}  // namespace

TEST(QelRasterREI, PlanesSteeperThanTheCriticalSlopeAreExposed)
{
  struct Case
  {
    double gradient;
    float expected;
  };
  for (const Case& t : {Case{0.6, 1.0f}, Case{0.5, 0.0f}, Case{0.2, 0.0f}})
  {
    QelRaster plane = surface_raster(8, 8, 10, [&](double x, double) { return 100 + t.gradient * x; });
    QelRaster rei;
    QelRecordedReport report;
    rei = plane.calculate_REI(20, 0.5);
    EXPECT_NE(report.text(QelReportChannel::Notice).find("\n\tRunning planar surface fitting\n\t\tDEM size = 8 x 8\n"),
              std::string::npos)
        << report.text();
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
      {
        const bool interior = r >= 2 && r < 6 && c >= 2 && c < 6;
        EXPECT_EQ(rei.get_data_element(r, c), interior ? t.expected : Ndv) << t.gradient;
      }
  }
  // A plane fit whose window holds nodata is no fit: nodata, not "not exposed".
  QelRaster holed = surface_raster(8, 8, 10, [](double x, double) { return 2 * x; });
  holed.set_data_element(1, 1, Ndv);
  QelRaster rei;
  silently([&] { rei = holed.calculate_REI(10, 0.5); });
  EXPECT_EQ(rei.get_data_element(2, 2), Ndv);
  EXPECT_EQ(rei.get_data_element(3, 3), 1.0f);
}

// Every normal of a plane is the same: one eigenvalue holds them all.
TEST(QelRasterRoughness, PlanesAndFlatGroundHaveParallelNormals)
{
  struct Case
  {
    double rise_east, rise_north;
  };
  for (const Case& t : {Case{0.3, 0.2}, Case{0.0, -0.4}, Case{0.5, 0.0}, Case{0.0, 0.0}})
  {
    QelRaster plane =
        surface_raster(12, 12, 10, [&](double x, double y) { return 200 + t.rise_east * x + t.rise_north * y; });
    std::vector<QelRaster> s;
    silently([&] { s = plane.calculate_polyfit_roughness_metrics(15, 15, {1, 1, 1}); });
    ASSERT_EQ(s.size(), 3u);
    // Fitting half-width 2, roughness half-width 2: cells 4 from the edge
    // have a full set of normals; nearer ones fewer, but still parallel.
    for (int r = 2; r < 10; ++r)
      for (int c = 2; c < 10; ++c)
      {
        EXPECT_NEAR(s[0].get_data_element(r, c), 1.0, 1e-6) << r << "," << c;
        EXPECT_NEAR(s[1].get_data_element(r, c), 0.0, 1e-6);
        EXPECT_NEAR(s[2].get_data_element(r, c), 0.0, 1e-6);
      }
    EXPECT_EQ(s[0].get_data_element(1, 5), Ndv);
  }
}

// The two sides of a V-shaped valley face each other; their normals are
// apart by twice the slope angle, so a window across the axis is rough.
TEST(QelRasterRoughness, OppositeSlopesAreRough)
{
  const float res = 10;
  // The axis runs down column 15; fits within a cell of it are bent.
  QelRaster valley = surface_raster(20, 31, res, [](double x, double) { return 100 + 0.8 * std::fabs(x - 155.0); });
  std::vector<QelRaster> s;
  silently([&] { s = valley.calculate_polyfit_roughness_metrics(15, 45, {1, 1, 1}); });
  // Slopes of 0.8 on both sides: normals (+-0.625, 0, 0.781), so the spread
  // across the axis is near (0.61, 0.39, 0); one side alone is a plane.
  EXPECT_LT(s[0].get_data_element(10, 15), 0.7f);
  EXPECT_GT(s[1].get_data_element(10, 15), 0.3f);
  EXPECT_NEAR(s[2].get_data_element(10, 15), 0.0f, 1e-6);
  EXPECT_NEAR(s[0].get_data_element(10, 6), 1.0f, 1e-6);
  // Trace 1: the three normalised eigenvalues of unit normals sum to one.
  EXPECT_NEAR(s[0].get_data_element(10, 15) + s[1].get_data_element(10, 15) + s[2].get_data_element(10, 15), 1.0,
              1e-6);
}

TEST(QelRasterRoughness, AgreesWithADirectEigenDecomposition)
{
  const float res = 20;
  const int rows = 40, cols = 42;
  QelRaster dem = surface_raster(rows, cols, res, [](double x, double y) {
    return 900 + 30 * std::sin(x / 90.0) * std::cos(y / 70.0) + 10 * std::sin((x - 2 * y) / 45.0);
  });
  const float fit_radius = 45, roughness_radius = 100;
  std::vector<QelRaster> s, gradients;
  silently([&] {
    s = dem.calculate_polyfit_roughness_metrics(fit_radius, roughness_radius, {1, 1, 1});
    gradients = dem.calculate_polyfit_surface_metrics_directional_gradients(fit_radius,
                                                                            {0, 0, 0, 0, 0, 0, 0, 0, 1});
  });
  const int k2 = 5;
  for (int r : {k2, 17, rows - 1 - k2})
    for (int c : {k2, 20, cols - 1 - k2})
    {
      const std::vector<double> expected =
          direct_roughness(gradients[8], gradients[9], r, c, k2, res, roughness_radius);
      for (int e = 0; e < 3; ++e)
        EXPECT_NEAR(s[e].get_data_element(r, c), expected[e], 2e-6) << r << "," << c << " s" << e + 1;
    }
}

TEST(QelRasterRoughness, RadiusMessagesAndPlaceholders)
{
  QelRaster plane = surface_raster(8, 8, 1, [](double x, double y) { return x + 2 * y; });
  std::vector<QelRaster> s;
  QelRecordedReport report;
  s = plane.calculate_polyfit_roughness_metrics(1, 1, {0, 1, 0});
  // Both radii, the fit's and the roughness window's, are raised to the cell
  // diagonal, and each line says so.
  const std::string raised = "Supplied window radius: 1 is less than sqrt(2) * data resolution: 1.41421.\nWindow "
                             "radius has been set to sqrt(2) * data resolution, the diagonal of a cell.\n";
  EXPECT_EQ(report.text(QelReportChannel::Warning), raised + raised) << report.text();
  EXPECT_EQ(report.text().find("set to data resolution"), std::string::npos) << report.text();
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "Finding eigenvalues for local surface. Search radius = 2m\n"));
  EXPECT_EQ(s[0].get_NRows(), 1);
  EXPECT_EQ(s[0].get_DataResolution(), Ndv);
  EXPECT_EQ(s[1].get_NRows(), 8);
  EXPECT_EQ(s[2].get_NRows(), 1);
}

TEST(QelRasterRoughness, WritesTheSelectedRastersUnderTheirNames)
{
  qeltest::ScratchDir dir;
  QelRaster dem = surface_raster(8, 8, 1, [](double x, double y) { return x * y; });
  const std::string prefix = dir.file("dem");
  silently([&] { dem.calculate_roughness_rasters(6, 3, prefix, {1, 0, 1}); });
  std::vector<std::string> files = qeltest::list_directory(dir.path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"dem_s1_ply6p0_rgh3p0.bil", "dem_s1_ply6p0_rgh3p0.hdr",
                                             "dem_s3_ply6p0_rgh3p0.bil", "dem_s3_ply6p0_rgh3p0.hdr"}));
  EXPECT_EQ(qeltest::warned([&] {
              dem.calculate_roughness_rasters(6, 3, dir.file("other"), {1, 1});
            }),
            "\nQelRaster.calcualte_and_print_polyfit_rasters error\nYou have the wrong number of entries in the "
            "file code vector; taking no action!!!\n\n");
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 4u);
}

// The older pair: direction cosines from coefficient grids, then the
// eigenvalues in a floored-distance window, smallest first.
TEST(QelRasterRoughness, DirectionCosinesAndOrientationEigenvalues)
{
  QelRaster plane = surface_raster(10, 10, 10, [](double x, double y) { return 0.3 * x - 0.4 * y; });
  TNT::Array2D<float> a, b, c, d, e, f, l, m, n, s1, s2, s3;
  silently([&] { plane.calculate_polyfit_coefficient_matrices(15, a, b, c, d, e, f); });
  plane.calculate_polyfit_directional_cosines(d, e, l, m, n);
  // Gradient (d, e) = (0.4, 0.3): slope angle atan 0.5.
  const double theta = std::atan(0.5);
  EXPECT_NEAR(l[5][5], 0.8 * std::sin(theta), 1e-6);
  EXPECT_NEAR(m[5][5], 0.6 * std::sin(theta), 1e-6);
  EXPECT_NEAR(n[5][5], std::cos(theta), 1e-6);
  EXPECT_EQ(l[0][0], Ndv);

  plane.calculate_orientation_matrix_eigenvalues(15, l, m, n, s1, s2, s3);
  // Coefficients exist 2 cells in; the eigen window reaches 2 more.
  EXPECT_EQ(s3[1][5], Ndv);
  for (int r = 2; r < 8; ++r)
    for (int col = 2; col < 8; ++col)
    {
      EXPECT_NEAR(s3[r][col], 1.0, 1e-6) << r << "," << col;
      EXPECT_NEAR(s2[r][col], 0.0, 1e-6);
      EXPECT_NEAR(s1[r][col], 0.0, 1e-6);
    }

  // Flat ground has vertical normals.
  QelRaster flat = surface_raster(6, 6, 10, [](double, double) { return 7.0; });
  silently([&] { flat.calculate_polyfit_coefficient_matrices(15, a, b, c, d, e, f); });
  flat.calculate_polyfit_directional_cosines(d, e, l, m, n);
  EXPECT_EQ(l[3][3], 0.0f);
  EXPECT_EQ(m[3][3], 0.0f);
  EXPECT_EQ(n[3][3], 1.0f);
}

// A radius below the cell diagonal gives the rasters of the diagonal's
// windows, the 3 x 3 cells (any radius from the diagonal to below two cell
// sizes holds the same cells): the windows are raised to it, not to the cell
// size.
TEST(QelRasterRoughness, RadiiBelowTheCellDiagonalGiveTheDiagonalsRasters)
{
  const float res = 10;
  QelRaster dem = surface_raster(14, 15, res, [](double x, double y) {
    return 300 + 8 * std::sin(x / 23.0) * std::cos(y / 17.0) + 0.05 * x * y / 10;
  });
  const float diagonal_window = 14.2f;
  std::vector<QelRaster> raised, at_diagonal;
  {
    QelRecordedReport report;
    raised = dem.calculate_polyfit_roughness_metrics(5, 3, {1, 1, 1});
    EXPECT_TRUE(report.has(QelReportChannel::Warning,
                           "Supplied window radius: 5 is less than sqrt(2) * data resolution: 14.1421.\n"))
        << report.text();
    EXPECT_TRUE(report.has(QelReportChannel::Warning,
                           "Supplied window radius: 3 is less than sqrt(2) * data resolution: 14.1421.\n"))
        << report.text();
  }
  {
    QelRecordedReport report;
    at_diagonal = dem.calculate_polyfit_roughness_metrics(diagonal_window, diagonal_window, {1, 1, 1});
    EXPECT_EQ(report.text().find("Supplied window radius"), std::string::npos) << report.text();
  }
  int fitted = 0;
  for (int e = 0; e < 3; ++e)
    for (int r = 0; r < 14; ++r)
      for (int c = 0; c < 15; ++c)
      {
        EXPECT_EQ(raised[e].get_data_element(r, c), at_diagonal[e].get_data_element(r, c)) << r << "," << c;
        fitted += raised[e].get_data_element(r, c) != Ndv;
      }
  EXPECT_GT(fitted, 3 * 60);
}
