// The steps of qelmo-basic-metrics held to values worked out by hand or by an
// independent calculation, each key set away from its default where a wrong
// unit, a swapped argument or a dropped factor would change what is written.
#include "IndependentRouting.hpp"
#include "ProgramTables.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using qeltest::IndependentRouting;
using qeltest::ScratchDir;
using qeltest::Table;
using qeltest::bil_cells;
using qeltest::read_table;
using qeltest::write_utm_bil;

namespace
{
const char* const kProgram = "qelmo-basic-metrics";
const float kNoData = -9999.0f;
const double kCell = 10.0;

// The valley fixture of TestPrograms.hpp: 30 rows, 21 columns of 10 m, the
// valley down column 10 falling 1 m a row to the south, the hillsides 5 m a
// cell to it.
const int kRows = qeltest::kValleyRows, kCols = qeltest::kValleyCols, kCentre = qeltest::kValleyCentre;

qeltest::CommandResult run_with(const ScratchDir& dir, const std::string& switches)
{
  return qeltest::run_program_on_driver(kProgram, dir, qeltest::scratch_driver_lines(dir, switches));
}

int cell_of(int row, int col) { return row * kCols + col; }

// A number as a parameter file gives it.
std::string number_text(double value)
{
  std::ostringstream text;
  text.precision(9);
  text << value;
  return text.str();
}
}  // namespace

// ---------------------------------------------------------------------------
// The basin stretch: the chi data map
// ---------------------------------------------------------------------------

// Chi of every valley cell is the sum down the valley of 10 m x (A_0 / A)^(m/n)
// over the cells below it, A = (row + 1) x 21 cells of 100 m^2; the valley
// head at row 2 (63 cells) is the only source at thresholds of 50 and 63.
// A node gets chi only where its drainage area is above the threshold's
// cells x cell area, so at 63 the head itself has none.
TEST(QelBasicMetricsValues, ChiDataMapHoldsTheValleysChiAtTheConcavityAndReferenceAreaGiven)
{
  const IndependentRouting routing(qeltest::valley_cells(), kRows, kCols);
  for (int row = 0; row < kRows; ++row)
    ASSERT_EQ(routing.contributing(cell_of(row, kCentre)), (row + 1) * kCols) << row;
  const struct
  {
      const char* label;
      int threshold;
      double m_over_n, A_0;
  } cases[] = {{"m/n 0.4, A_0 1000", 50, 0.4, 1000}, {"m/n 0.6, A_0 500", 50, 0.6, 500},
               {"threshold at the head's area", 63, 0.4, 1000}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const auto result = run_with(dir, "print_chi_data_maps: true\nthreshold_contributing_pixels: " +
                                          std::to_string(c.threshold) +
                                          "\nminimum_basin_size_pixels: 100\nprune_edge_draining_basins: false\n"
                                          "m_over_n: " + number_text(c.m_over_n) +
                                          "\nA_0: " + number_text(c.A_0) + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table map = read_table(dir.file("run_chi_data_map.csv"));
    ASSERT_EQ(map.rows.size(), static_cast<std::size_t>(kRows - 2));
    std::set<int> rows_seen;
    for (std::size_t i = 0; i < map.rows.size(); ++i)
    {
      // Each valley cell stands 100 m + 1 m for every row above the southern edge.
      const int row = kRows - 1 - static_cast<int>(std::lround(map.number(i, "elevation") - 100));
      ASSERT_TRUE(row >= 2 && row < kRows) << i;
      rows_seen.insert(row);
      const int cell = cell_of(row, kCentre);
      EXPECT_DOUBLE_EQ(map.number(i, "flow_distance"), (kRows - 1 - row) * kCell) << row;
      EXPECT_DOUBLE_EQ(map.number(i, "drainage_area"), (row + 1) * kCols * kCell * kCell) << row;
      const double expected = row == 2 && c.threshold == 63 ? kNoData : routing.chi(cell, kCell, c.m_over_n, c.A_0);
      EXPECT_NEAR(map.number(i, "chi"), expected, 2e-4 * std::fabs(expected) + 1e-3) << row;
    }
    EXPECT_EQ(rows_seen.size(), map.rows.size());
  }
}

// ---------------------------------------------------------------------------
// Surface metrics
// ---------------------------------------------------------------------------

namespace
{
// A quadratic surface on 17 x 17 cells of 10 m, x east and y north of the
// centre cell: the fit of any window is exact, so every metric has its closed
// form. A saddle (z_xx > 0 > z_yy) whose slopes run from 0.07 to 0.12.
const int kQuadraticSide = 17;
const double kZxx = 0.0004, kZyy = -0.0002, kZxy = 0.00005, kZx = 0.09, kZy = 0.02;

double quadratic_x(int col) { return (col - kQuadraticSide / 2) * kCell; }
double quadratic_y(int row) { return (kQuadraticSide / 2 - row) * kCell; }
double quadratic_z(double x, double y)
{
  return 100 + 0.5 * kZxx * x * x + 0.5 * kZyy * y * y + kZxy * x * y + kZx * x + kZy * y;
}
std::vector<float> quadratic_cells()
{
  std::vector<float> cells;
  for (int row = 0; row < kQuadraticSide; ++row)
    for (int col = 0; col < kQuadraticSide; ++col)
      cells.push_back(static_cast<float>(quadratic_z(quadratic_x(col), quadratic_y(row))));
  return cells;
}
}  // namespace

// With a fitting radius of 25 m the fit reaches ceil(25 / 10) = 3 cells, so
// the outer three rings have no value; inside, each metric is that of the
// surface: gradients z_x east and z_y north, slope, the compass bearing of
// steepest descent, the Laplacian, the contour (planform and tangential) and
// profile curvatures, and the class, 3 (saddle) where the slope is below 0.1
// and nodata where it is not.
TEST(QelBasicMetricsValues, SurfaceMetricsAtAFittingRadiusOf25MetresAreThoseOfAQuadratic)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kQuadraticSide, kQuadraticSide, quadratic_cells());
  const auto result = run_with(dir, "surface_fitting_radius: 25\nprint_smoothed_elevation: true\nprint_slope: true\n"
                                    "print_aspect: true\nprint_curvature: true\nprint_planform_curvature: true\n"
                                    "print_profile_curvature: true\nprint_tangential_curvature: true\n"
                                    "print_point_classification: true\nprint_directional_gradients: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  std::map<std::string, std::vector<float>> metric;
  for (const char* suffix : {"_SMOOTH", "_SLOPE", "_ASPECT", "_CURV", "_PLFMCURV", "_PROFCURV", "_TANCURV", "_CLASS",
                             "_DDX", "_DDY"})
    metric[suffix] = bil_cells(dir.file(std::string("run") + suffix));
  std::size_t steep = 0, gentle = 0;
  for (int row = 0; row < kQuadraticSide; ++row)
    for (int col = 0; col < kQuadraticSide; ++col)
    {
      SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
      const std::size_t cell = static_cast<std::size_t>(row * kQuadraticSide + col);
      const bool fitted = row >= 3 && row < kQuadraticSide - 3 && col >= 3 && col < kQuadraticSide - 3;
      if (!fitted)
      {
        for (const auto& m : metric)
          EXPECT_EQ(m.second[cell], kNoData) << m.first;
        continue;
      }
      const double x = quadratic_x(col), y = quadratic_y(row);
      const double zx = kZx + kZxx * x + kZxy * y, zy = kZy + kZyy * y + kZxy * x;
      const double p = zx * zx + zy * zy, slope = std::sqrt(p);
      const double contour = kZxx * zy * zy - 2 * kZxy * zx * zy + kZyy * zx * zx;
      const double profile = kZxx * zx * zx + 2 * kZxy * zx * zy + kZyy * zy * zy;
      double bearing = std::atan2(-zx, -zy) * 180 / M_PI;
      if (bearing <= 0)
        bearing += 360;
      EXPECT_NEAR(metric["_SMOOTH"][cell], quadratic_z(x, y), 2e-4);
      EXPECT_NEAR(metric["_SLOPE"][cell], slope, 1e-5);
      EXPECT_NEAR(metric["_ASPECT"][cell], bearing, 0.01);
      EXPECT_NEAR(metric["_CURV"][cell], kZxx + kZyy, 1e-6);
      EXPECT_NEAR(metric["_PLFMCURV"][cell], contour / std::pow(1 + p, 1.5), 2e-6);
      EXPECT_NEAR(metric["_PROFCURV"][cell], profile / (p * std::pow(1 + p, 1.5)), 1e-4 * std::fabs(profile / p) + 2e-6);
      EXPECT_NEAR(metric["_TANCURV"][cell], contour / (p * std::sqrt(1 + p)), 1e-4 * std::fabs(contour / p) + 2e-6);
      EXPECT_NEAR(metric["_DDX"][cell], zx, 1e-5);
      EXPECT_NEAR(metric["_DDY"][cell], zy, 1e-5);
      if (std::fabs(slope - 0.1) > 1e-4)
      {
        EXPECT_EQ(metric["_CLASS"][cell], slope < 0.1 ? 3.0f : kNoData) << slope;
        (slope < 0.1 ? gentle : steep) += 1;
      }
    }
  EXPECT_GT(steep, 0u);
  EXPECT_GT(gentle, 50u);
}

// The window-size table fits the curvature at fifteen radii: on the
// quadratic it is its Laplacian at every cell a window fits, with no spread;
// radii of 90 and 100 m reach 9 and 10 cells, farther than 17 cells allow,
// and have none.
TEST(QelBasicMetricsValues, WindowSizeTableOfAQuadraticHoldsItsCurvatureAtEveryRadiusThatFits)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kQuadraticSide, kQuadraticSide, quadratic_cells());
  const auto result = run_with(dir, "calculate_window_size: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table table = read_table(dir.file("run_WindowSize.csv"));
  ASSERT_EQ(table.rows.size(), 15u);
  for (std::size_t i = 0; i < table.rows.size(); ++i)
  {
    const double radius = table.number(i, "Length_scale");
    SCOPED_TRACE(radius);
    if (radius >= 90)
    {
      EXPECT_EQ(table.number(i, "Curv_mean"), kNoData);
      EXPECT_EQ(table.number(i, "Curv_stddev"), kNoData);
      continue;
    }
    EXPECT_NEAR(table.number(i, "Curv_mean"), kZxx + kZyy, 1e-6);
    EXPECT_NEAR(table.number(i, "Curv_stddev"), 0, 1e-6);
    EXPECT_NEAR(table.number(i, "Curv_iqr"), 0, 1e-6);
  }
}
