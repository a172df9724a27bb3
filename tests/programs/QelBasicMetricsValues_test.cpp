// The steps of qelmo-basic-metrics held to values worked out by hand or by an
// independent calculation, each key set away from its default where a wrong
// unit, a swapped argument or a dropped factor would change what is written.
#include "GeoJsonTwin.hpp"
#include "IndependentRouting.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "RidgeValley.hpp"
#include "TributaryValley.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelReport.hpp"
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

// ---------------------------------------------------------------------------
// Rock exposure, roughness and relief of the valley
// ---------------------------------------------------------------------------

namespace
{
// max - min of the valley's elevations over the cells of the relief window
// about (row, col) that take part, and the cell itself: the window reaches
// d = trunc(size / res / 2 - 1) cells (1, with a size of 2.5 for the kernel,
// when that is not positive); kernel 1 takes only the cells whose
// (dr^2 + dc^2) res exceeds half the size, any other kernel the whole square.
double valley_relief(int row, int col, double size, int kernel)
{
  int d = static_cast<int>(size / kCell * 0.5 - 1);
  if (d <= 0)
  {
    d = 1;
    size = 2.5;
  }
  double highest = qeltest::valley_elevation(row, col), lowest = highest;
  for (int dr = -d; dr <= d; ++dr)
    for (int dc = -d; dc <= d; ++dc)
    {
      const int r = row + dr, c = col + dc;
      if (r < 0 || r >= kRows || c < 0 || c >= kCols)
        continue;
      if (kernel == 1 && !((dr * dr + dc * dc) * kCell > 0.5 * size))
        continue;
      highest = std::max(highest, static_cast<double>(qeltest::valley_elevation(r, c)));
      lowest = std::min(lowest, static_cast<double>(qeltest::valley_elevation(r, c)));
    }
  return highest - lowest;
}
}  // namespace

// The valley's sides are planes of gradient |(0.5, 0.1)| = 0.51. The rock
// exposure index fits a plane over the whole square of ceil(25 / 10) = 3 cells
// about each cell: 1 where the fitted gradient exceeds the critical slope,
// which it does at 0.45 and not at 0.55 wherever the square lies on one side
// of the valley (3 or more columns from it), and never on the valley line,
// where the fit sees only the fall along the valley (0.1). The roughness
// gathers the normals of the quadratics fitted within 15 m (one cell) over a
// 25 m circle (two cells): one plane's normals are all alike, so the largest
// normalised eigenvalue is 1 and the others 0, three or more columns from the
// valley; nearer, the normals of both sides mix. The relief is the range of
// elevations in its window.
TEST(QelBasicMetricsValues, RockExposureRoughnessAndReliefOfTheValley)
{
  const struct
  {
      float critical_slope;
      double relief_window;
      int kernel;
  } cases[] = {{0.45f, 60, 0}, {0.55f, 100, 1}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.critical_slope);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const auto result =
        run_with(dir, "print_REI_raster: true\nREI_window_radius: 25\nREI_critical_slope: " +
                          number_text(c.critical_slope) + "\nprint_roughness_rasters: true\nroughness_radius: 25\n"
                          "surface_fitting_radius: 15\nprint_relief_raster: true\nrelief_window: " +
                          number_text(c.relief_window) + "\nrelief_window_kernel_type: " + std::to_string(c.kernel) +
                          "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> exposed = bil_cells(dir.file("run_REI"));
    const std::vector<float> relief = bil_cells(dir.file("run_BASICRELIEF"));
    std::vector<float> s[3];
    for (int k = 0; k < 3; ++k)
      s[k] = bil_cells(dir.file("run_s" + std::to_string(k + 1) + "_ply15p0_rgh25p0"));
    for (int row = 0; row < kRows; ++row)
      for (int col = 0; col < kCols; ++col)
      {
        SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
        const std::size_t cell = static_cast<std::size_t>(cell_of(row, col));
        const int from_valley = std::abs(col - kCentre);
        const bool fitted = row >= 3 && row < kRows - 3 && col >= 3 && col < kCols - 3;
        EXPECT_NEAR(relief[cell], valley_relief(row, col, c.relief_window, c.kernel), 1e-4);
        if (!fitted)
        {
          EXPECT_EQ(exposed[cell], kNoData);
          for (int k = 0; k < 3; ++k)
            EXPECT_EQ(s[k][cell], kNoData) << k;
          continue;
        }
        if (from_valley == 0)
        {
          EXPECT_EQ(exposed[cell], 0.0f);
        }
        if (from_valley < 3)
        {
          EXPECT_LT(s[0][cell], 1.0 - 1e-4);
          continue;
        }
        EXPECT_EQ(exposed[cell], c.critical_slope < 0.51f ? 1.0f : 0.0f);
        EXPECT_NEAR(s[0][cell], 1.0, 1e-5);
        EXPECT_NEAR(s[1][cell], 0.0, 1e-5);
        EXPECT_NEAR(s[2][cell], 0.0, 1e-5);
        EXPECT_NEAR(relief[cell], valley_relief(row, col, c.relief_window, c.kernel), 1e-4);
      }
  }
}

// ---------------------------------------------------------------------------
// Terrain editing
// ---------------------------------------------------------------------------

// The valley with nodata outside rows 4 to 27 and columns 5 to 17: the
// trimmed raster is that box of data with a margin of nodata cells of the
// buffer's width on every side, its corner moved with it (the margin may
// reach past the DEM's own edges).
TEST(QelBasicMetricsValues, TrimmedRasterIsTheDataBoxWithItsBuffer)
{
  std::vector<float> dem = qeltest::valley_cells();
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
      if (row < 4 || row > 27 || col < 5 || col > 17)
        dem[static_cast<std::size_t>(cell_of(row, col))] = kNoData;
  for (const int buffer : {2, 5})
  {
    SCOPED_TRACE(buffer);
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kRows, kCols, dem);
    const auto result = run_with(dir, "print_trimmed_raster: true\ntrimming_buffer_pixels: " + std::to_string(buffer) +
                                          "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const QelRaster trimmed(dir.file("run_TRIM"), "bil", QelRasterReading());
    const int first_row = 4 - buffer, first_col = 5 - buffer;
    ASSERT_EQ(trimmed.get_NRows(), 24 + 2 * buffer);
    ASSERT_EQ(trimmed.get_NCols(), 13 + 2 * buffer);
    EXPECT_DOUBLE_EQ(trimmed.get_XMinimum(), 500000 + first_col * kCell);
    EXPECT_DOUBLE_EQ(trimmed.get_YMinimum(), 4000000 + (kRows - first_row - trimmed.get_NRows()) * kCell);
    for (int row = 0; row < trimmed.get_NRows(); ++row)
      for (int col = 0; col < trimmed.get_NCols(); ++col)
      {
        const int r = row + first_row, c = col + first_col;
        const bool inside = r >= 0 && r < kRows && c >= 0 && c < kCols;
        EXPECT_EQ(trimmed.get_data_element(row, col), inside ? dem[static_cast<std::size_t>(cell_of(r, c))] : kNoData)
            << row << "," << col;
      }
  }
}

// A punching raster of 100 m a column: punched are the cells at or above the
// threshold when belowthresholdisnodata is false, at or below it otherwise.
TEST(QelBasicMetricsValues, PunchingTakesTheCellsOnTheThresholdsSideOfIt)
{
  std::vector<float> punch;
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
      punch.push_back(100.0f * static_cast<float>(col));
  const struct
  {
      const char* switches;
      std::function<bool(int)> punched;
  } cases[] = {
      {"belowthresholdisnodata: false\npunch_threshold: 1500\n", [](int col) { return col >= 15; }},
      {"punch_threshold: 300\n", [](int col) { return col <= 3; }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.switches);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    write_utm_bil(dir.file("mask"), kRows, kCols, punch);
    const auto result = run_with(dir, std::string("punch_nodata: true\npunch_raster_prefix: mask\n") + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> punched = bil_cells(dir.file("run_Punched"));
    for (int row = 0; row < kRows; ++row)
      for (int col = 0; col < kCols; ++col)
        EXPECT_EQ(punched[static_cast<std::size_t>(cell_of(row, col))],
                  c.punched(col) ? kNoData : qeltest::valley_elevation(row, col))
            << row << "," << col;
  }
}

// The valley with its valley line punched out (nodata): the nearest data of
// each punched cell lies one cell across, 10 m away, on the hillside 5 m up;
// the lowest bank within 15 m is that of the next row down (the last row's
// own). The imposed river sets the punched cells to that bank plus the river
// depth. The trough cuts the bank by the scaling factor times the
// distance once for every round but one, and the rounds add back all but
// one of those cuts: one round leaves the bank, more take off one cut; the
// river depth is added last. Every other cell keeps the DEM.
TEST(QelBasicMetricsValues, NearestDataRastersAndTheValleyTroughOfAPunchedValley)
{
  std::vector<float> punched = qeltest::valley_cells();
  for (int row = 0; row < kRows; ++row)
    punched[static_cast<std::size_t>(cell_of(row, kCentre))] = kNoData;
  auto bank = [](int row) { return qeltest::valley_elevation(std::min(row + 1, kRows - 1), kCentre) + 5.0; };
  const struct
  {
      const char* label;
      std::string switches;
      std::function<double(int)> expected;  // the valley line of the written raster
      const char* raster;
  } cases[] = {
      {"imposed river", "print_nearest_to_nodata_rasters: true\nriver_depth: 3\n",
       [&](int row) { return bank(row) + 3; }, "run_ImposedRiver"},
      {"trough, one round", "create_valley_trough: true\nPunched_raster_prefix: punched\ncentreline_loops: 1\n"
                            "trough_scaling_factor: 0.2\nriver_depth: 3\n",
       [&](int row) { return bank(row) + 3; }, "run_RiverTrough"},
      {"trough, three rounds", "create_valley_trough: true\nPunched_raster_prefix: punched\ncentreline_loops: 3\n"
                               "trough_scaling_factor: 0.2\nriver_depth: 3\n",
       [&](int row) { return bank(row) - 0.2 * 10 + 3; }, "run_RiverTrough"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const bool nearest = std::string(c.raster) == "run_ImposedRiver";
    write_utm_bil(dir.file("dem"), kRows, kCols, nearest ? punched : qeltest::valley_cells());
    write_utm_bil(dir.file("punched"), kRows, kCols, punched);
    const auto result = run_with(dir, c.switches + "minimum_bank_elevation_window_radius: 15\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> distance = bil_cells(dir.file("run_DistToND"));
    const std::vector<float> value = bil_cells(dir.file("run_ValueToND"));
    const std::vector<float> lowest_bank = bil_cells(dir.file("run_MinBankElev"));
    const std::vector<float> written = bil_cells(dir.file(c.raster));
    for (int row = 0; row < kRows; ++row)
      for (int col = 0; col < kCols; ++col)
      {
        const std::size_t cell = static_cast<std::size_t>(cell_of(row, col));
        if (col != kCentre)
        {
          EXPECT_EQ(distance[cell], kNoData) << row << "," << col;
          EXPECT_EQ(written[cell], qeltest::valley_elevation(row, col)) << row << "," << col;
          continue;
        }
        EXPECT_FLOAT_EQ(distance[cell], 10.0f) << row;
        EXPECT_FLOAT_EQ(value[cell], qeltest::valley_elevation(row, kCentre) + 5.0f) << row;
        EXPECT_FLOAT_EQ(lowest_bank[cell], static_cast<float>(bank(row))) << row;
        EXPECT_NEAR(written[cell], c.expected(row), 1e-3) << row;
      }
  }
}

// ---------------------------------------------------------------------------
// The flow block: drainage areas, flow distance and tags
// ---------------------------------------------------------------------------

// A plane falling 1 m a cell to the east, 12 rows by 15 columns: every cell
// drains due east, so its D8 area is the cells of its row up to it, and its
// flow distance the metres left to the eastern edge. The D-infinity and
// multiple-direction schemes route no cell of the outer ring: an interior
// cell's D-infinity area is the cells of its row from the second column on.
// The multiple-direction schemes spread each cell's flow over its lower
// neighbours alike on every row, so a cell whose upslope cone stays off the
// northern and southern rows (no more columns from the second than rows from
// them) passes on the same area.
// The schemes other than D8 read the filled surface alone: a run that asks
// for them without any output of the D8 routing writes the same areas, and
// neither the D8 area nor the flow distance. The plane has no pit, so its
// fill is the plane itself.
TEST(QelBasicMetricsValues, DrainageAreasAndFlowDistanceOfAPlaneFallingEast)
{
  const int rows = 12, cols = 15;
  std::vector<float> plane;
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col)
      plane.push_back(static_cast<float>(100 + (cols - 1 - col)));
  const std::string surface_schemes =
      "print_dinf_drainage_area_raster: true\nprint_QuinnMD_drainage_area_raster: true\n"
      "print_FreemanMD_drainage_area_raster: true\nprint_MD_drainage_area_raster: true\n";
  const struct
  {
      const char* label;
      std::string switches;
      bool routed, filled;
  } cases[] = {
      {"with the D8 area and the flow distance",
       "print_d8_drainage_area_raster: true\nprint_distance_from_outlet: true\n" + surface_schemes, true, false},
      {"the other schemes alone", surface_schemes, false, false},
      {"the other schemes and the fill", surface_schemes + "print_fill_raster: true\n", false, true}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), rows, cols, plane);
    const auto result = run_with(dir, c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_EQ(qeltest::file_exists(dir.file("run_d8_area.bil")), c.routed);
    EXPECT_EQ(qeltest::file_exists(dir.file("run_FDIST.bil")), c.routed);
    EXPECT_EQ(qeltest::file_exists(dir.file("run_Fill.bil")), c.filled);
    if (c.filled)
    {
      EXPECT_EQ(bil_cells(dir.file("run_Fill")), plane);
    }
    const std::vector<float> dinf = bil_cells(dir.file("run_dinf_area"));
    const std::vector<float> d8 = c.routed ? bil_cells(dir.file("run_d8_area")) : std::vector<float>();
    const std::vector<float> distance = c.routed ? bil_cells(dir.file("run_FDIST")) : std::vector<float>();
    std::map<std::string, std::vector<float>> spread;
    for (const char* scheme : {"run_QMD_area", "run_FMD_area", "run_MD_area"})
      spread[scheme] = bil_cells(dir.file(scheme));
    for (int row = 0; row < rows; ++row)
      for (int col = 0; col < cols; ++col)
      {
        SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
        const std::size_t cell = static_cast<std::size_t>(row * cols + col);
        if (c.routed)
        {
          EXPECT_FLOAT_EQ(d8[cell], (col + 1) * 100.0f);
          EXPECT_FLOAT_EQ(distance[cell], (cols - 1 - col) * 10.0f);
        }
        const bool ring = row == 0 || row == rows - 1 || col == 0 || col == cols - 1;
        if (ring)
        {
          EXPECT_EQ(dinf[cell], kNoData);
          continue;
        }
        EXPECT_NEAR(dinf[cell], col * 100.0, 1e-2);
        if (col > std::min(row, rows - 1 - row))
          continue;
        for (const auto& scheme : spread)
          EXPECT_NEAR(scheme.second[cell], col * 100.0, 0.5) << scheme.first;
      }
  }
}

// One tag, 3, on the valley cell of row 20. Upslope it reaches every cell
// whose path runs through that cell less than 55 m of flow distance above
// it; downslope the valley cells less than 35 m below it. Distances and paths
// are worked out here.
TEST(QelBasicMetricsValues, TagsSpreadUpAndDownTheirDistancesAlongTheFlowPaths)
{
  const IndependentRouting routing(qeltest::valley_cells(), kRows, kCols);
  const int tagged = cell_of(20, kCentre);
  std::vector<float> tags(static_cast<std::size_t>(kRows * kCols), kNoData);
  tags[static_cast<std::size_t>(tagged)] = 3;
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  write_utm_bil(dir.file("tags"), kRows, kCols, tags);
  const auto result = run_with(dir, "tag_nodes: true\ntagged_raster_input_name: tags\nupslope_tagging_distance: 55\n"
                                    "tag_downslope_nodes: true\ndownslope_tagging_distance: 35\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> upslope = bil_cells(dir.file("run_upslope_tagged_pixels"));
  const std::vector<float> downslope = bil_cells(dir.file("run_downslope_tagged_pixels"));
  const double tagged_distance = routing.flow_distance(tagged, kCell);
  std::size_t up = 0, down = 0;
  for (int cell = 0; cell < kRows * kCols; ++cell)
  {
    const std::vector<int> path = routing.path(cell);
    const bool above = std::find(path.begin(), path.end(), tagged) != path.end();
    const double distance = routing.flow_distance(cell, kCell);
    const bool up_tagged = above && distance - tagged_distance < 55;
    const bool down_tagged = cell != tagged && cell % kCols == kCentre && !above && tagged_distance - distance < 35;
    up += up_tagged;
    down += down_tagged;
    EXPECT_EQ(upslope[static_cast<std::size_t>(cell)], up_tagged ? 3.0f : kNoData) << cell / kCols << "," << cell % kCols;
    EXPECT_EQ(downslope[static_cast<std::size_t>(cell)], down_tagged ? 3.0f : kNoData)
        << cell / kCols << "," << cell % kCols;
  }
  EXPECT_EQ(down, 3u);
  EXPECT_GT(up, 6u);
}

// A ridge down column 10 falling 5 m a cell to the western and eastern edges
// (a little more to the west, so that the ridge itself drains west): every
// cell drains across to the edge cell of its row, a base level. The divide
// finder's strips are n + 1 cells wide along the western (0) and eastern (1)
// edges, or along the northern (0) and southern (1) ones; each cell takes the
// tag of the strip its base level lies in.
TEST(QelBasicMetricsValues, DivideFinderTagsTheStripsAndTheCellsDrainingToThem)
{
  std::vector<float> ridge;
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
      ridge.push_back(static_cast<float>(100 - 5 * std::abs(col - kCentre) + 0.2 * col));
  const IndependentRouting routing(ridge, kRows, kCols);
  for (const bool horizontal : {false, true})
  {
    SCOPED_TRACE(horizontal);
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kRows, kCols, ridge);
    const auto result = run_with(dir, std::string("divide_finder: true\nn_row_or_col_for_strips: 3\nhorizontal_strips: ") +
                                          (horizontal ? "true\n" : "false\n"));
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    auto strip_tag = [&](int cell) {
      const int along = horizontal ? cell / kCols : cell % kCols, size = horizontal ? kRows : kCols;
      return along <= 3 ? 0.0f : along >= size - 4 ? 1.0f : kNoData;
    };
    const std::vector<float> strips = bil_cells(dir.file("run_tagged"));
    const std::vector<float> basins = bil_cells(dir.file("run_tagged_basins"));
    for (int cell = 0; cell < kRows * kCols; ++cell)
    {
      ASSERT_TRUE(routing.is_base_level(routing.path(cell).back()));
      EXPECT_EQ(strips[static_cast<std::size_t>(cell)], strip_tag(cell)) << cell / kCols << "," << cell % kCols;
      EXPECT_EQ(basins[static_cast<std::size_t>(cell)], strip_tag(routing.path(cell).back()))
          << cell / kCols << "," << cell % kCols;
    }
  }
}

// The valley's single channel from the source point of the table named by
// channel_source_fname (its first point, row 7 of the valley): down the valley
// to the edge, with the D8 area of each cell, or the D-infinity area written
// by the same run when asked.
TEST(QelBasicMetricsValues, SingleChannelTakesItsSourceTableAndItsDrainageAreaScheme)
{
  const IndependentRouting routing(qeltest::valley_cells(), kRows, kCols);
  for (const bool dinf : {false, true})
  {
    SCOPED_TRACE(dinf);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("heads.csv"), "latitude,longitude\n" + qeltest::lat_long_of_cell(7, kCentre, kRows) +
                                                   "\n" + qeltest::lat_long_of_cell(3, 3, kRows) + "\n");
    const auto result = run_with(dir, std::string("extract_single_channel: true\nchannel_source_fname: heads.csv\n"
                                                  "print_dinf_drainage_area_raster: true\n"
                                                  "use_dinf_for_single_channel: ") +
                                          (dinf ? "true\n" : "false\n"));
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table channel = read_table(dir.file("run_single_channel_nodes.csv"));
    const std::vector<float> dinf_area = bil_cells(dir.file("run_dinf_area"));
    const std::vector<int> path = routing.path(cell_of(7, kCentre));
    ASSERT_EQ(channel.rows.size(), path.size());
    for (std::size_t i = 0; i < path.size(); ++i)
    {
      EXPECT_EQ(channel.number(i, "row") * kCols + channel.number(i, "column"), path[i]) << i;
      EXPECT_DOUBLE_EQ(channel.number(i, " flow distance(m)"), routing.flow_distance(path[i], kCell)) << i;
      const double area = dinf ? dinf_area[static_cast<std::size_t>(path[i])] : routing.contributing(path[i]) * kCell * kCell;
      EXPECT_NEAR(channel.number(i, " drainage area (m^2)"), area, 1e-5 * std::fabs(area)) << i;
    }
  }
}

// ---------------------------------------------------------------------------
// The network stretch
// ---------------------------------------------------------------------------

// The valley at a threshold of 50 cells has one channel, from its head at row
// 2 down the valley: one source, two junctions, a channel node of every valley
// cell from row 2 down. Beside each node: the fitted slope and curvature
// within 15 m (the 3 x 3 cells, fitted where they lie in the grid: the fall
// along the valley, 0.1, and the V's second difference, 10 m / (10 m)^2) and
// the relief of the 3 x 3 cells (7 m: one row up and one cell across stands
// 6 m higher, one row down 1 m lower; 6 m on the last row). The
// channel tips are the top 4 nodes. Each row of the hypsometric table holds,
// per elevation bin of 20 m from 105 m, the share of the node's upslope cells
// (elevations truncated to whole metres) in it, the node's own counted once
// more as the outlet. The segment's gradient over the vertical interval
// runs from the junction down to the first node 3 m lower.
TEST(QelBasicMetricsValues, NetworkTablesOfTheValleysOneChannel)
{
  const IndependentRouting routing(qeltest::valley_cells(), kRows, kCols);
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const auto result =
      run_with(dir, "threshold_contributing_pixels: 50\nprint_sources_to_csv: true\nprint_junctions_to_csv: true\n"
                    "print_channels_to_csv: true\nuse_extended_channel_data: true\n"
                    "print_channel_data_plus_surface_metrics: true\nsurface_fitting_radius: 15\n"
                    "print_stream_order_raster: true\nprint_junction_index_raster: true\n"
                    "print_channel_tips_raster: true\nchannel_tips_pixel_distance: 4\n"
                    "calculate_hypsometric_integral: true\nHI_bin_width: 20\nHI_lower_limit: 105\nHI_upper_limit: 265\n"
                    "print_segment_bearings_and_gradients_to_csv: true\nSA_vertical_interval: 3\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  auto node = [](int row) { return cell_of(row, kCentre); };

  const Table sources = read_table(dir.file("run_ATsources.csv"));
  ASSERT_EQ(sources.rows.size(), 1u);
  EXPECT_EQ(sources.number(0, "id"), node(2));
  const Table arc = read_table(dir.file("run_ATsources_rowcol_nodeindices_for_Arc.csv"));
  ASSERT_EQ(arc.rows.size(), 1u);
  EXPECT_EQ(arc.number(0, "node"), node(2));
  EXPECT_EQ(arc.number(0, "row"), 2);
  EXPECT_EQ(arc.number(0, "col"), kCentre);
  const Table junctions = read_table(dir.file("run_JN.csv"));
  ASSERT_EQ(junctions.rows.size(), 2u);
  EXPECT_EQ(junctions.number(0, "node"), node(2));
  EXPECT_EQ(junctions.number(1, "node"), node(kRows - 1));
  for (std::size_t j = 0; j < 2; ++j)
    EXPECT_EQ(junctions.number(j, " receiver_junction"), 1);

  const Table channel = read_table(dir.file("run_CN.csv"));
  const Table metrics = read_table(dir.file("run_CN_surface_metrics.csv"));
  const Table hypsometry = read_table(dir.file("run_HI.csv"));
  for (const Table* table : {&channel, &metrics, &hypsometry})
    ASSERT_EQ(table->rows.size(), static_cast<std::size_t>(kRows - 2));
  for (std::size_t i = 0; i < channel.rows.size(); ++i)
  {
    const int row = 2 + static_cast<int>(i);
    SCOPED_TRACE(row);
    const bool base_level = row == kRows - 1;
    for (const Table* table : {&channel, &metrics, &hypsometry})
    {
      EXPECT_EQ(table->number(i, "NI"), node(row));
      EXPECT_EQ(table->number(i, "receiver_NI"), base_level ? node(row) : routing.receiver(node(row)));
      EXPECT_EQ(table->number(i, "Junction Index"), base_level ? 1 : 0);
    }
    EXPECT_EQ(channel.number(i, "elevation(m)"), qeltest::valley_elevation(row, kCentre));
    EXPECT_EQ(channel.number(i, "upstream_JI"), base_level ? 1 : 0);
    const bool fitted = row < kRows - 2;
    EXPECT_NEAR(metrics.number(i, "slope"), fitted ? 0.1 : kNoData, 1e-5);
    EXPECT_NEAR(metrics.number(i, "curvature"), fitted ? 0.1 : kNoData, 1e-5);
    EXPECT_NEAR(metrics.number(i, "relief(m)"), base_level ? 6 : 7, 1e-4);

    // The histogram of the node's upslope cells, its own cell twice.
    std::vector<int> counts(9, 0);
    int values = 0;
    std::set<int> upslope = routing.upslope(node(row));
    std::vector<int> cells(upslope.begin(), upslope.end());
    cells.push_back(node(row));
    for (int cell : cells)
    {
      ++values;
      const int bin = static_cast<int>((std::trunc(qeltest::valley_cells()[static_cast<std::size_t>(cell)]) - 105) / 20);
      if (bin >= 0 && bin < 9)
        ++counts[static_cast<std::size_t>(bin)];
    }
    for (int b = 0; b < 9; ++b)
      EXPECT_NEAR(hypsometry.number(i, "midpoint_" + std::to_string(115 + 20 * b)),
                  static_cast<double>(counts[static_cast<std::size_t>(b)]) / values, 1e-6)
          << b;
  }

  const std::vector<float> orders = bil_cells(dir.file("run_SO"));
  const std::vector<float> junction_cells = bil_cells(dir.file("run_JI"));
  const std::vector<float> tips = bil_cells(dir.file("run_chan_tips"));
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
    {
      const std::size_t cell = static_cast<std::size_t>(cell_of(row, col));
      const bool on_channel = col == kCentre && row >= 2;
      EXPECT_EQ(orders[cell], on_channel ? 1.0f : kNoData) << row << "," << col;
      EXPECT_EQ(junction_cells[cell], !on_channel ? kNoData : row == 2 ? 0.0f : row == kRows - 1 ? 1.0f : kNoData)
          << row << "," << col;
      EXPECT_EQ(tips[cell], on_channel && row < 2 + 4 ? 1.0f : kNoData) << row << "," << col;
    }

  const Table bearings = read_table(dir.file("run_segment_bearings.csv"));
  ASSERT_EQ(bearings.rows.size(), 1u);
  EXPECT_EQ(bearings.number(0, "segment_bearing_whole_segment"), 180);
  EXPECT_EQ(bearings.number(0, "z_j"), qeltest::valley_elevation(2, kCentre));
  EXPECT_EQ(bearings.number(0, "z_vi"), qeltest::valley_elevation(2, kCentre) - 3);
  EXPECT_EQ(bearings.number(0, "FlowDistance_junction") - bearings.number(0, "FlowDistance_vi"), 30);
  EXPECT_NEAR(bearings.number(0, "gradient_vertical_interval"), 0.1, 1e-6);
  EXPECT_NEAR(bearings.number(0, "gradient_whole_segment"), 0.1, 1e-6);
}

// ---------------------------------------------------------------------------
// The basin stretch
// ---------------------------------------------------------------------------

namespace
{
// The tributary fixture of TributaryValley.hpp at a threshold of 30 cells,
// its network worked out here: junctions at channel heads, confluences and
// the base levels of channels; each drains to the next junction down its
// path, its basin the cells draining through the cell above that one (its own
// at a base level).
struct TributaryNetwork
{
    static constexpr int Threshold = 30;
    const int rows = qeltest::kTributaryRows, cols = qeltest::kTributaryCols;
    std::vector<float> dem = qeltest::tributary_valley_cells();
    // The rims along the northern and eastern edges have equal descents.
    IndependentRouting routing{dem, rows, cols, kNoData, true};
    std::vector<int> junctions;  // junction cells
    std::vector<char> edge_influenced;

    TributaryNetwork() : edge_influenced(dem.size(), 0)
    {
      for (int cell = 0; cell < rows * cols; ++cell)
      {
        if (routing.contributing(cell) < Threshold)
          continue;
        const std::size_t donors = routing.channel_donors(cell, Threshold).size();
        if (donors != 1 || routing.is_base_level(cell))
          junctions.push_back(cell);
      }
      for (int cell = 0; cell < rows * cols; ++cell)
      {
        const int row = cell / cols, col = cell % cols;
        if (row == 0 || row == rows - 1 || col == 0 || col == cols - 1)
          for (int at : routing.path(cell))
            edge_influenced[static_cast<std::size_t>(at)] = 1;
      }
    }
    bool is_junction(int cell) const { return std::find(junctions.begin(), junctions.end(), cell) != junctions.end(); }
    // The last cell of a junction's basin: the cell above its receiver
    // junction.
    int basin_outlet(int junction) const
    {
      const std::vector<int> down = routing.path(junction);
      for (std::size_t i = 1; i < down.size(); ++i)
        if (is_junction(down[i]))
          return down[i - 1];
      return junction;
    }
    // The junctions of a contributing-pixel window, without those upslope of
    // another one; with `prune`, without those whose cells drain from the
    // grid's edge.
    std::set<int> selected(int lower, int upper, bool prune) const
    {
      std::vector<int> in_window;
      for (int junction : junctions)
      {
        const int pixels = routing.contributing(junction);
        if (pixels >= lower && pixels < upper && !(prune && edge_influenced[static_cast<std::size_t>(junction)]))
          in_window.push_back(junction);
      }
      std::set<int> kept;
      for (int junction : in_window)
      {
        bool nested = false;
        for (int other : in_window)
          if (other != junction && routing.upslope(other).count(junction))
            nested = true;
        if (!nested)
          kept.insert(junction);
      }
      return kept;
    }
};

// The junction number of each cell, from the run's junction table.
std::map<int, int> junction_numbers(const Table& junctions)
{
  std::map<int, int> numbers;
  for (std::size_t j = 0; j < junctions.rows.size(); ++j)
    numbers[static_cast<int>(junctions.number(j, "node"))] = static_cast<int>(junctions.number(j, "junction"));
  return numbers;
}
}  // namespace

// Basins by size are the junctions within the window of contributing pixels,
// without those nested in another: with the edge pruning, only those whose
// cells stay off the grid's edge, here the two channel heads; without it,
// the base levels of the channels, which hold all the others; the largest
// alone when asked. The basin raster holds each basin's cells; the chi data
// map each basin's channel, down to the cell above its receiver junction, or,
// not extended, walked on from the head to its base level (a head's own node
// is never met going down). The clipped DEM holds the cells draining to the
// basins' junction nodes, cut to their extent; each perimeter cell is a cell
// of its basin beside one outside it.
TEST(QelBasicMetricsValues, BasinsByTheSizeWindowTheEdgeTheLargestAndTheirChannels)
{
  const TributaryNetwork network;
  const std::set<int> heads = network.selected(1, 1000000, true);
  ASSERT_EQ(heads.size(), 2u);
  int largest = *heads.begin();
  for (int head : heads)
    if (network.routing.contributing(head) > network.routing.contributing(largest))
      largest = head;
  const int confluence = (qeltest::kTributaryRow + 1) * network.cols + qeltest::kTrunkCol;
  const int at_confluence = network.routing.contributing(confluence);
  const struct
  {
      const char* label;
      std::string switches;
      std::set<int> expected;
      bool extended;
  } cases[] = {
      {"pruned", "minimum_basin_size_pixels: 1\nclip_raster_to_basins: true\nprint_basin_perimeters: true\n", heads,
       true},
      {"pruned, not extended", "minimum_basin_size_pixels: 1\nextend_channel_to_node_before_receiver_junction: false\n",
       heads, false},
      {"largest", "minimum_basin_size_pixels: 1\nonly_take_largest_basin: true\n", {largest}, true},
      {"edges kept", "minimum_basin_size_pixels: 1\nprune_edge_draining_basins: false\n",
       network.selected(1, 1000000, false), true},
      {"edges kept, the confluence's size",
       "prune_edge_draining_basins: false\nminimum_basin_size_pixels: " + std::to_string(at_confluence) +
           "\nmaximum_basin_size_pixels: " + std::to_string(at_confluence + 1) + "\n",
       network.selected(at_confluence, at_confluence + 1, false), true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.expected.empty());
    ScratchDir dir;
    qeltest::write_tributary_valley_dem(dir.file("dem"));
    const auto result = run_with(dir, "threshold_contributing_pixels: 30\nprint_junctions_to_csv: true\n"
                                      "print_basin_raster: true\nprint_chi_data_maps: true\n" + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::map<int, int> numbers = junction_numbers(read_table(dir.file("run_JN.csv")));
    std::map<int, int> cell_of_junction;
    std::set<int> expected_numbers;
    for (int cell : c.expected)
    {
      expected_numbers.insert(numbers.at(cell));
      cell_of_junction[numbers.at(cell)] = cell;
    }
    const Table info = read_table(dir.file("run_AllBasinsInfo.csv"));
    std::set<int> outlets;
    std::map<int, int> junction_of_key;
    for (std::size_t b = 0; b < info.rows.size(); ++b)
    {
      outlets.insert(static_cast<int>(info.number(b, "outlet_junction")));
      junction_of_key[static_cast<int>(info.number(b, "basin_key"))] = static_cast<int>(info.number(b, "outlet_junction"));
    }
    ASSERT_EQ(outlets, expected_numbers);

    // The basin raster: each basin's cells, one value each.
    const std::vector<float> painted = bil_cells(dir.file("run_AllBasins"));
    std::map<float, std::set<int>> cells_of_value;
    for (std::size_t cell = 0; cell < painted.size(); ++cell)
      if (painted[cell] != kNoData)
        cells_of_value[painted[cell]].insert(static_cast<int>(cell));
    std::set<std::set<int>> basins, expected_basins;
    for (const auto& value : cells_of_value)
      basins.insert(value.second);
    for (int cell : c.expected)
      expected_basins.insert(network.routing.upslope(network.basin_outlet(cell)));
    EXPECT_TRUE(basins == expected_basins) << basins.size() << " basins";

    // The chi data map: the channel of each basin, listed once.
    const Table map = read_table(dir.file("run_chi_data_map.csv"));
    std::map<int, std::vector<int>> channel_of_key;
    for (std::size_t i = 0; i < map.rows.size(); ++i)
    {
      double northing = 0, easting = 0;
      QelCoordinateConverterLLandUTM converter;
      converter.LLtoUTM_ForceZone(22, map.number(i, "latitude"), map.number(i, "longitude"), northing, easting, 16);
      const int row = static_cast<int>(std::floor((4000000 + network.rows * kCell - northing) / kCell));
      const int col = static_cast<int>(std::floor((easting - 500000) / kCell));
      channel_of_key[static_cast<int>(map.number(i, "basin_key"))].push_back(row * network.cols + col);
    }
    if (c.expected != heads)
      continue;
    if (std::string(c.label) == "pruned")
    {
      ASSERT_TRUE(qeltest::file_exists(dir.file("run_BASINCLIP.bil")));
      // The filled DEM on the cells draining to the basins' junction nodes,
      // cut to their bounding box.
      std::set<int> clipped_cells;
      for (int head : heads)
      {
        const std::set<int> upslope = network.routing.upslope(head);
        clipped_cells.insert(upslope.begin(), upslope.end());
      }
      int first_row = network.rows, last_row = -1, first_col = network.cols, last_col = -1;
      for (int cell : clipped_cells)
      {
        first_row = std::min(first_row, cell / network.cols);
        last_row = std::max(last_row, cell / network.cols);
        first_col = std::min(first_col, cell % network.cols);
        last_col = std::max(last_col, cell % network.cols);
      }
      const QelRaster clipped(dir.file("run_BASINCLIP"), "bil", QelRasterReading());
      ASSERT_EQ(clipped.get_NRows(), last_row - first_row + 1);
      ASSERT_EQ(clipped.get_NCols(), last_col - first_col + 1);
      EXPECT_DOUBLE_EQ(clipped.get_XMinimum(), 500000 + first_col * kCell);
      for (int row = 0; row < clipped.get_NRows(); ++row)
        for (int col = 0; col < clipped.get_NCols(); ++col)
        {
          const int cell = (row + first_row) * network.cols + col + first_col;
          EXPECT_EQ(clipped.get_data_element(row, col),
                    clipped_cells.count(cell) ? network.dem[static_cast<std::size_t>(cell)] : kNoData)
              << row << "," << col;
        }
      // Each perimeter cell is a cell of its basin beside one outside it.
      for (std::size_t b = 0; b < info.rows.size(); ++b)
      {
        const int junction = cell_of_junction.at(junction_of_key.at(static_cast<int>(b)));
        const std::set<int> basin = network.routing.upslope(network.basin_outlet(junction));
        const Table perimeter = read_table(dir.file("run_basin_" + std::to_string(b) + "_perimeter.csv"));
        ASSERT_GT(perimeter.rows.size(), 10u);
        for (std::size_t i = 0; i < perimeter.rows.size(); ++i)
        {
          const int row = static_cast<int>(perimeter.number(i, "row")), col = static_cast<int>(perimeter.number(i, "col"));
          bool beside_outside = false;
          for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
              beside_outside = beside_outside || !basin.count((row + dr) * network.cols + col + dc);
          EXPECT_TRUE(basin.count(row * network.cols + col) && beside_outside) << b << ": " << row << "," << col;
        }
      }
    }
    for (const auto& channel : channel_of_key)
    {
      const int head = cell_of_junction.at(junction_of_key.at(channel.first));
      const std::vector<int> down = network.routing.path(head);
      const int last = c.extended ? network.basin_outlet(head) : down.back();
      // Nodes shared with an earlier channel are listed with it.
      std::vector<int> expected(down.begin(), std::find(down.begin(), down.end(), last) + 1);
      if (channel.first > 0)
        expected.erase(std::find(expected.begin(), expected.end(), confluence), expected.end());
      EXPECT_EQ(channel.second, expected) << channel.first;
    }
  }
}

// ---------------------------------------------------------------------------
// Swath profiles
// ---------------------------------------------------------------------------

namespace
{
// A V-shaped trough along row 20 of 41 rows by 61 columns of 10 m, rising
// 2 m a row to either side: its cells at d rows from the trough stand
// 100 + 2 d.
const int kSwathRows = 41, kSwathCols = 61, kTroughRow = 20;
std::vector<float> trough_cells()
{
  std::vector<float> cells;
  for (int row = 0; row < kSwathRows; ++row)
    for (int col = 0; col < kSwathCols; ++col)
      cells.push_back(static_cast<float>(100 + 2 * std::abs(row - kTroughRow)));
  return cells;
}
}  // namespace

// A baseline down the trough through the centres of row 20, a point every
// 10 m: every cell's nearest point is the one of its column, 10 m a row
// away (to the fraction of a metre that the points' latitudes and
// longitudes keep), but past the line's last point. The swath takes the
// cells nearer than half its width (2 rows either side at 50 m, 4 at 90 m),
// each at the distance along the line of its point, binned by 100 m: per bin the count, mean, least and most of their
// elevations. The swath rasters hold each cell's distance from the line, its
// distance along it and its point. Split by a category raster (1 west of
// column 30, 2 from it on), each category has its own bins.
TEST(QelBasicMetricsValues, SwathsTakeTheCellsWithinHalfTheirWidthBinnedAlongTheLine)
{
  std::vector<float> categories;
  for (int row = 0; row < kSwathRows; ++row)
    for (int col = 0; col < kSwathCols; ++col)
      categories.push_back(col < 30 ? 1.0f : 2.0f);
  const struct
  {
      double width;
      bool categorised;
  } cases[] = {{50, false}, {90, false}, {50, true}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.width) + (c.categorised ? " by category" : ""));
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kSwathRows, kSwathCols, trough_cells());
    write_utm_bil(dir.file("classes"), kSwathRows, kSwathCols, categories);
    qeltest::write_file(dir.file("line.csv"), "latitude,longitude\n" +
                                                  qeltest::lat_long_of_cell(kTroughRow, 0, kSwathRows) + "\n" +
                                                  qeltest::lat_long_of_cell(kTroughRow, kSwathCols - 1, kSwathRows) +
                                                  "\n");
    const auto result = qeltest::run_program_on_driver(
        kProgram, dir,
        qeltest::scratch_driver_lines(dir, "calculate_swath_along_line: true\nswath_points_csv: " + dir.file("line.csv") +
                                               "\nswath_point_spacing: 10\nswath_bin_spacing: 100\nswath_width: " +
                                               number_text(c.width) + "\n" +
                                               (c.categorised ? "make_categorised_swath: true\n"
                                                                "swath_category_raster_prefix: classes\n"
                                                              : "")));
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    // The last point of the line: its length, from the latitudes and
    // longitudes of its ends, falls a little short of 600 m.
    const int last_point = static_cast<int>(read_table(dir.file("run_swath_baseline.csv")).rows.size()) - 1;
    ASSERT_GE(last_point, kSwathCols - 3);
    auto point_of = [&](int col) { return std::min(col, last_point); };
    auto distance_from_line = [&](int row, int col) {
      return std::hypot((col - point_of(col)) * kCell, (row - kTroughRow) * kCell);
    };
    const std::string prefix = c.categorised ? "run_categorised" : "run";
    const std::vector<float> from_line = bil_cells(dir.file(prefix + "_swathdist"));
    const std::vector<float> along = bil_cells(dir.file(prefix + "_swathval"));
    const std::vector<float> point = bil_cells(dir.file(prefix + "_swathnode"));
    for (int row = 0; row < kSwathRows; ++row)
      for (int col = 0; col < kSwathCols; ++col)
      {
        const std::size_t cell = static_cast<std::size_t>(row * kSwathCols + col);
        const bool inside = distance_from_line(row, col) < 0.5 * c.width;
        EXPECT_NEAR(from_line[cell], inside ? distance_from_line(row, col) : kNoData, 0.5) << row << "," << col;
        EXPECT_NEAR(along[cell], inside ? point_of(col) * kCell : kNoData, 0.01) << row << "," << col;
        EXPECT_EQ(point[cell], inside ? static_cast<float>(point_of(col)) : kNoData) << row << "," << col;
      }

    const Table swath = read_table(dir.file(prefix + "_swath.csv"));
    ASSERT_GE(swath.rows.size(), 5u);
    std::size_t compared = 0;
    for (std::size_t b = 0; b < swath.rows.size(); ++b)
    {
      const double mid = swath.number(b, "distance");
      const int category = c.categorised ? static_cast<int>(swath.number(b, "category")) : 0;
      int count = 0;
      double sum = 0, lowest = 1e9, highest = -1e9;
      for (int row = 0; row < kSwathRows; ++row)
        for (int col = 0; col < kSwathCols; ++col)
        {
          const double distance = point_of(col) * kCell;
          // The binning leaves out the cells at distance 0, those of the
          // line's first point.
          if (!(distance_from_line(row, col) < 0.5 * c.width) || distance == 0 || distance < mid - 50 ||
              distance >= mid + 50 ||
              (c.categorised && (col < 30 ? 1 : 2) != category))
            continue;
          const double z = 100 + 2 * std::abs(row - kTroughRow);
          ++count;
          sum += z;
          lowest = std::min(lowest, z);
          highest = std::max(highest, z);
        }
      SCOPED_TRACE(mid);
      EXPECT_EQ(swath.number(b, "n_samples"), count);
      if (count == 0)
        continue;
      ++compared;
      EXPECT_NEAR(swath.number(b, "mean_elevation"), sum / count, 1e-3);
      EXPECT_EQ(swath.number(b, "minimum_z"), lowest);
      EXPECT_EQ(swath.number(b, "max_z"), highest);
    }
    EXPECT_GE(compared, 5u);
  }
}

// ---------------------------------------------------------------------------
// Bearings, the test bearing and the files the tools read
// ---------------------------------------------------------------------------

// Eleven points down the valley from row 5 to row 10, then east along row 10
// to column 15. Each bearing is the mean of the azimuth from the point
// `spacing` before to the point and of that from the point to the one
// `spacing` after; spacings of 2 and 4 give bearings of different points and
// values.
TEST(QelBasicMetricsValues, ChannelBearingsSpanTheirNodeSpacing)
{
  std::vector<std::pair<int, int>> points;
  for (int row = 5; row <= 10; ++row)
    points.emplace_back(row, kCentre);
  for (int col = kCentre + 1; col <= kCentre + 5; ++col)
    points.emplace_back(10, col);
  std::string table = "latitude,longitude\n";
  for (const auto& point : points)
    table += qeltest::lat_long_of_cell(point.first, point.second, kRows) + "\n";
  auto azimuth = [](std::pair<int, int> from, std::pair<int, int> to) {
    double degrees = std::atan2(to.second - from.second, from.first - to.first) * 180 / M_PI;
    return degrees < 0 ? degrees + 360 : degrees;
  };
  for (const int spacing : {2, 4})
  {
    SCOPED_TRACE(spacing);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("points.csv"), table);
    const auto result = run_with(dir, "channel_and_valley_width_extraction: true\nvalley_points_csv: " +
                                          dir.file("points.csv") + "\nchannel_bearing_node_spacing: " +
                                          std::to_string(spacing) + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table bearings = read_table(dir.file("run_bearings.csv"));
    ASSERT_EQ(bearings.rows.size(), points.size() - 2 * spacing);
    for (std::size_t i = 0; i < bearings.rows.size(); ++i)
    {
      const std::size_t centre = i + spacing;
      const double expected =
          0.5 * (azimuth(points[centre - spacing], points[centre]) + azimuth(points[centre], points[centre + spacing]));
      EXPECT_NEAR(bearings.number(i, "bearing_degree"), expected, 1e-3) << i;
    }
  }
  // Without printing, no table.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  qeltest::write_file(dir.file("points.csv"), table);
  ASSERT_EQ(run_with(dir, "channel_and_valley_width_extraction: true\nvalley_points_csv: " + dir.file("points.csv") +
                              "\nprint_channel_bearings: false\n")
                .exit_status,
            0);
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_bearings.csv")));
}

// The test bearing is printed as given; the pixel replacement reads the
// table its key names; the burned column takes its header from its key; a
// channel-heads table gives the sources; a junctions file gives the basins.
TEST(QelBasicMetricsValues, ToolsReadTheFilesAndValuesTheirKeysName)
{
  {
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const auto result = run_with(dir, "test_bearing_template: true\ntest_bearing: 37.5\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(qeltest::has_line(result.standard_output, "Bearing is: 37.5"));
  }
  {
    // Row 29, column 3: the cell centre at (500035, 4000005) becomes 7.
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("fixes.csv"), "x,y,value\n500035,4000005,7\n");
    const auto result = run_with(dir, "replace_pixels: true\npixels_to_replace_file: fixes.csv\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    std::vector<float> expected = qeltest::valley_cells();
    expected[static_cast<std::size_t>(cell_of(29, 3))] = 7;
    EXPECT_EQ(bil_cells(dir.file("run_pixels_replaced")), expected);
  }
  {
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("points.csv"), "latitude,longitude\n" + qeltest::lat_long_of_cell(3, 4, kRows) +
                                                    "\n" + qeltest::lat_long_of_cell(12, 10, kRows) + "\n");
    const auto result = run_with(dir, "burn_raster_to_csv: true\nburn_raster_prefix: dem\ncsv_to_burn_name: points.csv\n"
                                      "burn_data_csv_column_header: height\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table burned = read_table(dir.file("run_burned.csv"));
    ASSERT_EQ(burned.rows.size(), 2u);
    EXPECT_FLOAT_EQ(static_cast<float>(burned.number(0, "height")), qeltest::valley_elevation(3, 4));
    EXPECT_FLOAT_EQ(static_cast<float>(burned.number(1, "height")), qeltest::valley_elevation(12, 10));
  }
  {
    // A head at row 5 of the valley, below the threshold's own head at row 2.
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("heads.csv"), "latitude,longitude\n" + qeltest::lat_long_of_cell(5, kCentre, kRows) +
                                                   "\n");
    const auto result = run_with(dir, "threshold_contributing_pixels: 50\nCHeads_file: heads\n"
                                      "print_sources_to_csv: true\nprint_channels_to_csv: true\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table sources = read_table(dir.file("run_ATsources.csv"));
    ASSERT_EQ(sources.rows.size(), 1u);
    EXPECT_EQ(sources.number(0, "id"), cell_of(5, kCentre));
    EXPECT_EQ(read_table(dir.file("run_CN.csv")).rows.size(), static_cast<std::size_t>(kRows - 5));
  }
  {
    // Junction 0 is the valley's head, 1 its base level; unpruned, the file's
    // junction is the basin.
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("junctions.txt"), "0\n");
    const auto result = run_with(dir, "threshold_contributing_pixels: 50\nBaselevelJunctions_file: junctions.txt\n"
                                      "prune_edge_draining_basins: false\nprint_basin_raster: true\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table info = read_table(dir.file("run_AllBasinsInfo.csv"));
    ASSERT_EQ(info.rows.size(), 1u);
    EXPECT_EQ(info.number(0, "outlet_junction"), 0);
  }
}

// ---------------------------------------------------------------------------
// Edge influence and the cells draining to a fixed channel
// ---------------------------------------------------------------------------

namespace
{
// Every cell whose upslope cells (itself included) all keep off the grid's
// border and off the cells beside nodata, on a grid routed here.
std::vector<char> clear_of_the_edge(const std::vector<float>& dem, const IndependentRouting& routing, int rows,
                                    int cols, bool own_cell_counts)
{
  std::vector<char> clear(dem.size(), 1);
  for (int cell = 0; cell < rows * cols; ++cell)
  {
    if (dem[static_cast<std::size_t>(cell)] == kNoData && !own_cell_counts)
      continue;
    const int row = cell / cols, col = cell % cols;
    bool touches = row == 0 || row == rows - 1 || col == 0 || col == cols - 1 ||
                   (own_cell_counts && dem[static_cast<std::size_t>(cell)] == kNoData);
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc)
      {
        const int r = row + dr, c = col + dc;
        touches = touches || (r >= 0 && r < rows && c >= 0 && c < cols && dem[static_cast<std::size_t>(r * cols + c)] == kNoData);
      }
    if (touches)
      for (int at : routing.path(cell))
        clear[static_cast<std::size_t>(at)] = 0;
  }
  return clear;
}
}  // namespace

// On the ridge-valley fixture the inner valleys' basins keep off the grid's
// edge above its southern row. The "_NoEdge" raster holds the filled DEM at
// every cell none of whose upslope cells lies on the border or beside nodata;
// with the outer nodes removed, the outer ring of the filled DEM is nodata
// first, so the ring inside it counts as beside nodata.
TEST(QelBasicMetricsValues, CellsDrainingFromTheEdgeAreRemoved)
{
  const int rows = qeltest::kRidgeRows, cols = qeltest::kRidgeCols;
  const std::vector<float> dem = qeltest::ridge_valley_cells();
  for (const bool outer : {false, true})
  {
    SCOPED_TRACE(outer);
    std::vector<float> routed = dem;
    if (outer)
      for (int cell = 0; cell < rows * cols; ++cell)
        if (cell / cols == 0 || cell / cols == rows - 1 || cell % cols == 0 || cell % cols == cols - 1)
          routed[static_cast<std::size_t>(cell)] = kNoData;
    const IndependentRouting routing(routed, rows, cols);
    const std::vector<char> clear = clear_of_the_edge(routed, routing, rows, cols, false);
    ScratchDir dir;
    qeltest::write_ridge_valley_dem(dir.file("dem"));
    const auto result = run_with(dir, std::string("remove_nodes_influenced_by_edge: true\n") +
                                          (outer ? "remove_outer_nodes_for_edge_influence: true\n" : ""));
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> kept = bil_cells(dir.file("run_NoEdge"));
    ASSERT_EQ(kept.size(), dem.size());
    std::size_t n_kept = 0;
    for (int cell = 0; cell < rows * cols; ++cell)
    {
      const bool keep = routed[static_cast<std::size_t>(cell)] != kNoData && clear[static_cast<std::size_t>(cell)];
      n_kept += keep;
      EXPECT_EQ(kept[static_cast<std::size_t>(cell)], keep ? dem[static_cast<std::size_t>(cell)] : kNoData)
          << cell / cols << "," << cell % cols;
    }
    EXPECT_GT(n_kept, 6000u);
  }
}

// The fixed channel: the second inner valley's cells of rows 40 to 60, by
// their latitudes and longitudes or by X and Y. The isolated raster holds the
// filled DEM on those cells and on every cell upslope of a donor of theirs
// that is not itself listed and whose upslope cells keep off the edge and off
// nodata: the hillsides beside the stretch and the valley above it.
TEST(QelBasicMetricsValues, CellsDrainingToAFixedChannelAreIsolated)
{
  const int rows = qeltest::kRidgeRows, cols = qeltest::kRidgeCols, valley = qeltest::kRidgeFirstValleyCol +
                                                                                    2 * qeltest::kRidgeSpacing;
  const std::vector<float> dem = qeltest::ridge_valley_cells();
  const IndependentRouting routing(dem, rows, cols);
  const std::vector<char> clear = clear_of_the_edge(dem, routing, rows, cols, true);
  std::set<int> listed, expected;
  std::string by_latitude = "latitude,longitude\n", by_xy = "X,Y\n";
  for (int row = 40; row <= 60; ++row)
  {
    listed.insert(row * cols + valley);
    by_latitude += qeltest::lat_long_of_cell(row, valley, rows) + "\n";
    by_xy += number_text(500000 + (valley + 0.5) * kCell) + "," + number_text(4000000 + (rows - row - 0.5) * kCell) + "\n";
  }
  expected = listed;
  for (int donor = 0; donor < rows * cols; ++donor)
    if (listed.count(routing.receiver(donor)) && !listed.count(donor) && clear[static_cast<std::size_t>(donor)])
    {
      const std::set<int> upslope = routing.upslope(donor);
      expected.insert(upslope.begin(), upslope.end());
    }
  for (const bool xy : {false, true})
  {
    SCOPED_TRACE(xy);
    ScratchDir dir;
    qeltest::write_ridge_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("channel.csv"), xy ? by_xy : by_latitude);
    const auto result = run_with(dir, std::string("isolate_pixels_draining_to_fixed_channel: true\n"
                                                  "fixed_channel_csv_name: channel.csv\n") +
                                          (xy ? "use_xy_for_node_index: true\n" : ""));
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> isolated = bil_cells(dir.file("run_IsolateFixedChannel"));
    for (int cell = 0; cell < rows * cols; ++cell)
      EXPECT_EQ(isolated[static_cast<std::size_t>(cell)], expected.count(cell) ? dem[static_cast<std::size_t>(cell)] : kNoData)
          << cell / cols << "," << cell % cols;
  }
  EXPECT_GT(expected.size(), 40u * 21u);
}

// ---------------------------------------------------------------------------
// Fixed channels
// ---------------------------------------------------------------------------

namespace
{
// "latitude,longitude,X,Y,height,dist" of the valley cells of the listed rows:
// a flat 130 m, the flow distance down the valley; X and Y `shift` rows
// further south than the latitudes and longitudes.
std::string fixed_channel_table(const std::vector<int>& rows, int shift)
{
  std::string table = "latitude,longitude,X,Y,height,dist\n";
  for (int row : rows)
    table += qeltest::lat_long_of_cell(row, kCentre, kRows) + "," + number_text(500000 + (kCentre + 0.5) * kCell) +
             "," + number_text(4000000 + (kRows - row - shift - 0.5) * kCell) + ",130," +
             number_text((kRows - 1 - row) * kCell) + "\n";
  return table;
}
}  // namespace

// The valley with a nodata hole over rows 8 to 17 and columns 9 to 11, and a
// fixed channel of its valley cells of rows 10 to 14, all at 130 m, under the
// elevation and flow-distance columns its keys name. Imposed, the channel
// cells take 130 m less the drop; buffered, each nodata neighbour of a point
// but the lowest (the first of the equal ones) takes the point's elevation
// plus one diagonal step at twice the fill slope; with the slope enforced,
// each point stands at least the fill slope times the flow distance above the
// next one down; by X and Y the points sit where those columns put them.
TEST(QelBasicMetricsValues, FixedChannelImposedWithItsBufferSlopeAndColumns)
{
  std::vector<float> dem = qeltest::valley_cells();
  auto in_hole = [](int row, int col) { return row >= 8 && row <= 17 && col >= 9 && col <= 11; };
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
      if (in_hole(row, col))
        dem[static_cast<std::size_t>(cell_of(row, col))] = kNoData;
  const std::vector<int> rows = {10, 11, 12, 13, 14};
  const double buffer_rise = kCell * std::sqrt(2.0) * 2 * 0.01;
  const std::string common = "impose_single_channel: true\nfixed_channel_csv_name: channel.csv\n"
                             "single_channel_elev_string: height\nsingle_channel_fd_string: dist\n"
                             "single_channel_drop: 1\nmin_slope_for_fill: 0.01\n";
  const struct
  {
      const char* label;
      std::string switches;
      int shift;
      bool buffered;
      bool enforced;
  } cases[] = {{"buffered", "", 0, true, false},
               {"buffered by X and Y", "use_XY_for_buffer: true\n", 2, true, false},
               {"slope enforced", "buffer_single_channel: false\nforce_single_channel_slope: true\n", 0, false, true}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kRows, kCols, dem);
    qeltest::write_file(dir.file("channel.csv"), fixed_channel_table(rows, c.shift));
    const auto result = run_with(dir, common + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    std::map<int, double> expected;
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
      const int cell = cell_of(rows[i] + (c.switches.find("XY") != std::string::npos ? c.shift : 0), kCentre);
      // Enforced from the lowest point up: 0.01 x 10 m a point.
      expected[cell] = 129 + (c.enforced ? 0.1 * static_cast<double>(rows.size() - 1 - i) : 0);
    }
    if (c.buffered)
      for (std::size_t i = 1; i < rows.size(); ++i)
      {
        const int row = rows[i] + c.shift;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc)
          {
            const int cell = cell_of(row + dr, kCentre + dc);
            if (in_hole(row + dr, kCentre + dc) && !expected.count(cell))
              expected[cell] = 129 + buffer_rise;
          }
      }
    const std::vector<float> imposed = bil_cells(dir.file("run_imposed_channels"));
    for (int cell = 0; cell < kRows * kCols; ++cell)
    {
      const auto found = expected.find(cell);
      EXPECT_NEAR(imposed[static_cast<std::size_t>(cell)],
                  found != expected.end() ? found->second : dem[static_cast<std::size_t>(cell)], 1e-4)
          << cell / kCols << "," << cell % kCols;
    }
  }
}

// Points of a fixed channel under the column names their keys give: centred
// on their cells, and a point added at the midpoint of the gap between the
// second and third, with the mean of their flow distances.
TEST(QelBasicMetricsValues, FixedChannelCentredUnderItsColumnNames)
{
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  std::string table = "latitude,longitude,east,north,along\n";
  const int rows[] = {10, 11, 15};
  for (int row : rows)
    table += qeltest::lat_long_of_cell(row, kCentre, kRows) + "," + number_text(500000 + (kCentre + 0.5) * kCell + 2) +
             "," + number_text(4000000 + (kRows - row - 0.5) * kCell - 3) + "," +
             number_text((kRows - 1 - row) * kCell) + "\n";
  qeltest::write_file(dir.file("river.csv"), table);
  const auto result = run_with(dir, "centre_and_interpolate_channel_coordinates: true\nfixed_channel_csv_name: river.csv\n"
                                    "X_column_name: east\nY_column_name: north\nsingle_channel_fd_string: along\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table centred = read_table(dir.file("centred_river.csv"));
  ASSERT_EQ(centred.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
  {
    EXPECT_NEAR(centred.number(i, "east"), 500000 + (kCentre + 0.5) * kCell, 1e-3) << i;
    EXPECT_NEAR(centred.number(i, "north"), 4000000 + (kRows - rows[i] - 0.5) * kCell, 1e-3) << i;
  }
  const Table interpolated = read_table(dir.file("interpolated_river.csv"));
  ASSERT_EQ(interpolated.rows.size(), 4u);
  EXPECT_NEAR(interpolated.number(3, "east"), 500000 + (kCentre + 0.5) * kCell, 1e-3);
  EXPECT_NEAR(interpolated.number(3, "north"), 4000000 + (kRows - 13 - 0.5) * kCell, 1e-3);
  EXPECT_NEAR(interpolated.number(3, "along"), 0.5 * ((kRows - 1 - 11) + (kRows - 1 - 15)) * kCell, 1e-3);
}

// ---------------------------------------------------------------------------
// Interior nodata
// ---------------------------------------------------------------------------

// Holes in the valley's western hillside, a plane: the fill takes the mean of
// the data about each hole cell, so a one-cell hole gets the plane's value.
// A hole of 3 x 4 cells is filled within its border's range by a window of
// 10 cells, and left as it is by a window of one cell, too short for the
// fill to find data on every side of it.
TEST(QelBasicMetricsValues, InteriorNodataFilledWithinTheWindow)
{
  std::vector<float> dem = qeltest::valley_cells();
  const int single = cell_of(5, 4);
  dem[static_cast<std::size_t>(single)] = kNoData;
  std::set<int> hole;
  for (int row = 12; row <= 15; ++row)
    for (int col = 3; col <= 5; ++col)
    {
      hole.insert(cell_of(row, col));
      dem[static_cast<std::size_t>(cell_of(row, col))] = kNoData;
    }
  float lowest = 1e9f, highest = -1e9f;
  for (int row = 11; row <= 16; ++row)
    for (int col = 2; col <= 6; ++col)
      if (!hole.count(cell_of(row, col)))
      {
        lowest = std::min(lowest, qeltest::valley_elevation(row, col));
        highest = std::max(highest, qeltest::valley_elevation(row, col));
      }
  for (const int window : {1, 10})
  {
    SCOPED_TRACE(window);
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kRows, kCols, dem);
    const auto result = run_with(dir, "fill_interior_nodata: true\nprint_fill_raster: true\n"
                                      "window_for_filling_interior_nodata: " + std::to_string(window) + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> filled = bil_cells(dir.file("run_Fill"));
    EXPECT_FLOAT_EQ(filled[static_cast<std::size_t>(single)], qeltest::valley_elevation(5, 4));
    for (int cell : hole)
    {
      const float value = filled[static_cast<std::size_t>(cell)];
      if (window == 1)
      {
        EXPECT_EQ(value, kNoData) << cell / kCols << "," << cell % kCols;
        continue;
      }
      EXPECT_GE(value, lowest) << cell / kCols << "," << cell % kCols;
      EXPECT_LE(value, highest) << cell / kCols << "," << cell % kCols;
    }
  }
}

// ---------------------------------------------------------------------------
// Tags from a categorised channel
// ---------------------------------------------------------------------------

// The valley cells of rows 10 to 20 as a channel whose column "along" holds
// their flow distance (190 m down to 90 m), categorised by the boundaries 125
// and 165: 0 below 125, 1 between, 2 above. Every cell whose path reaches the
// channel, but not the channel's own, takes the category of the channel cell
// it first reaches.
TEST(QelBasicMetricsValues, CategorisedChannelTagsTheCellsDrainingToIt)
{
  const IndependentRouting routing(qeltest::valley_cells(), kRows, kCols);
  std::map<int, int> category_of;
  std::string table = "latitude,longitude,along\n";
  for (int row = 10; row <= 20; ++row)
  {
    const double along = (kRows - 1 - row) * kCell;
    category_of[cell_of(row, kCentre)] = along < 125 ? 0 : along < 165 ? 1 : 2;
    table += qeltest::lat_long_of_cell(row, kCentre, kRows) + "," + number_text(along) + "\n";
  }
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  qeltest::write_file(dir.file("river.csv"), table);
  const auto result = run_with(dir, "tag_nodes_from_categorised_channel: true\nfixed_channel_csv_name: river.csv\n"
                                    "column_to_categorise: along\ncategory_boundaries: 125,165\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table categorised = read_table(dir.file("categorised_river.csv"));
  ASSERT_EQ(categorised.rows.size(), category_of.size());
  for (std::size_t i = 0; i < categorised.rows.size(); ++i)
    EXPECT_EQ(categorised.number(i, "along_categories"), category_of.at(cell_of(10 + static_cast<int>(i), kCentre)))
        << i;
  const std::vector<float> tags = bil_cells(dir.file("run_channel_tagged_pixels"));
  for (int cell = 0; cell < kRows * kCols; ++cell)
  {
    float expected = kNoData;
    for (int at : routing.path(cell))
      if (category_of.count(at))
      {
        if (at != cell)
          expected = static_cast<float>(category_of.at(at));
        break;
      }
    EXPECT_EQ(tags[static_cast<std::size_t>(cell)], expected) << cell / kCols << "," << cell % kCols;
  }
}

// ---------------------------------------------------------------------------
// GeoJSON copies
// ---------------------------------------------------------------------------

// Every point table converted holds, feature by feature, its rows.
TEST(QelBasicMetricsValues, GeoJsonCopiesHoldTheTablesRows)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), qeltest::kTributaryRows, qeltest::kTributaryCols, qeltest::tributary_valley_cells());
  const auto result = run_with(dir, "threshold_contributing_pixels: 30\nconvert_csv_to_geojson: true\n"
                                    "print_channels_to_csv: true\nprint_junctions_to_csv: true\n"
                                    "print_sources_to_csv: true\nprint_chi_data_maps: true\nminimum_basin_size_pixels: 1\n"
                                    "extract_ridges: true\nprint_junction_angles_to_csv: true\n"
                                    "print_segment_bearings_and_gradients_to_csv: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  for (const char* table : {"_CN", "_JN", "_ATsources", "_chi_data_map", "_Ridges", "_FULL_JAngles", "_segment_bearings"})
    EXPECT_TRUE(qeltest::is_geojson_twin(dir.file(std::string("run") + table + ".csv"),
                                         dir.file(std::string("run") + table + ".geojson")));
}

// ---------------------------------------------------------------------------
// The steady-state landscape
// ---------------------------------------------------------------------------

// One snapping cycle: the landscape is the initial diamond-square surface
// (written beside the parameter file) snapped once to the steady state of
// the stream-power law with the uplift, exponents, hillslope threshold area
// and gradient of the keys, K tuned for the target relief. The library's
// own tuning and snapping of that surface with the same values, called here,
// gives the same grid, of the rows, columns and cell size of the keys.
TEST(QelBasicMetricsValues, SteadyLandscapeIsTheInitialSurfaceSnappedWithTheKeysValues)
{
  ScratchDir dir;
  const auto result = run_with(dir, "create_a_steady_landscape: true\nsteady_state_nrows: 32\nsteady_state_ncols: 48\n"
                                    "steady_state_resolution: 20\nrandom_seed: 3\nsteady_state_n_cycles: 1\n"
                                    "steady_state_ds_feature_order: 4\nsteady_state_U: 0.001\nsteady_state_m: 0.5\n"
                                    "steady_state_n: 1.5\nsteady_state_threshold_hillslope_area: 20000\n"
                                    "steady_state_threshold_hillslope_gradient: 0.3\n"
                                    "steady_state_target_fluvial_relief: 150\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  QelRaster initial(dir.file("dem_ds_initial"), "bil", QelRasterReading());
  const QelRaster snapped(dir.file("run_ds_snapped"), "bil", QelRasterReading());
  ASSERT_EQ(snapped.get_NRows(), 32);
  ASSERT_EQ(snapped.get_NCols(), 48);
  EXPECT_EQ(snapped.get_DataResolution(), 20.0f);
  QelRaster expected;
  float K = 0;
  {
    QelRecordedReport quiet;
    QelRasterMaker maker(initial);
    K = maker.tune_K_for_relief(0.001f, 150, 0.5f, 1.5f, false, 0.0001f, 20000);
    maker.snap_to_steady(K, 0.001f, 0.3f, 0.5f, 1.5f, false, 0.0001f, 20000);
    expected = maker.return_as_raster();
  }
  EXPECT_EQ(qeltest::cells(snapped), qeltest::cells(expected));
  EXPECT_NE(qeltest::cells(snapped), qeltest::cells(initial));
  std::ostringstream line;
  line << "The value of K for your desired relief of 150 is: " << K;
  EXPECT_TRUE(qeltest::has_line(result.standard_output, line.str())) << line.str();
}

// The swath along a channel from two points: down the flow path of the first
// point (the valley's head) to the channel node found for the second, a
// hillside cell four columns east of the valley at row 25. The search moves
// down the second point's flow path from the cell below it, and stops at the
// first window (of the search radius in cells about each cell) that holds a
// channel of the threshold order, taking its northernmost cell: the path
// then ends that many rows above row 25. With no channel of the order, the
// whole path down to base level.
TEST(QelBasicMetricsValues, SwathChannelEndsAtTheChannelFoundWithinTheSearchRadius)
{
  const IndependentRouting routing(qeltest::valley_cells(), kRows, kCols);
  const struct
  {
      int radius, order, last_row;
  } cases[] = {{1, 1, 24}, {2, 1, 23}, {3, 1, 22}, {2, 2, kRows - 1}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.radius) + ", order " + std::to_string(c.order));
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("ends.csv"), "latitude,longitude\n" + qeltest::lat_long_of_cell(2, kCentre, kRows) +
                                                  "\n" + qeltest::lat_long_of_cell(25, kCentre + 4, kRows) + "\n");
    const auto result = run_with(dir, "calculate_swath_along_channel: true\nswath_points_csv: " + dir.file("ends.csv") +
                                          "\nthreshold_contributing_pixels: 50\nswath_width: 100\nswath_bin_spacing: 50\n"
                                          "print_swath_rasters: false\nsearch_radius_nodes: " +
                                          std::to_string(c.radius) + "\nthreshold_stream_order_for_snapping: " +
                                          std::to_string(c.order) + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table channel = read_table(dir.file("run_swath_channel_nodes.csv"));
    const std::vector<int> path = routing.path(cell_of(2, kCentre));
    const std::vector<int> expected(path.begin(), std::find(path.begin(), path.end(), cell_of(c.last_row, kCentre)) + 1);
    ASSERT_EQ(channel.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(channel.number(i, "row") * kCols + channel.number(i, "column"), expected[i]) << i;
  }
}
