// qelmo-chi-mapping's steps held to values worked out here: each key at a
// value other than its default, on a grid where a wrong unit, a dropped
// factor or a swapped argument changes the result.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"
#include "IndependentRouting.hpp"
#include "SteadyStateLandscape.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "TributaryValley.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using qeltest::CsvTable;
using qeltest::ScratchDir;
using qeltest::bil_cells;
using qeltest::read_csv;
using qeltest::write_utm_bil;

namespace
{
const char* const kProgram = "qelmo-chi-mapping";
const float kNoData = -9999.0f;

// The valley fixture of TestPrograms.hpp: 30 rows by 21 columns of 10 m, the
// floor down column 10 falling 1 m a row to the outlet at (29, 10), the
// hillsides falling 5 m a cell straight across onto it. Every cell drains
// to the outlet.
using qeltest::kValleyCentre;
using qeltest::kValleyCols;
using qeltest::kValleyRows;
using qeltest::valley_elevation;
const double kCell = 10.0;

qeltest::CommandResult run_with_driver(const ScratchDir& dir, const std::string& switches)
{
  return qeltest::run_program_with_driver(kProgram, dir, switches);
}

// The cells draining through (row, col) of the valley: a floor cell gathers
// every cell of its row and of the rows above; a hillside cell itself and
// the cells of its row farther from the floor.
int valley_cells_draining(int row, int col)
{
  if (col == kValleyCentre)
    return (row + 1) * kValleyCols;
  return col < kValleyCentre ? col + 1 : kValleyCols - col;
}

// What flows through (row, col) when every cell of row r adds
// `per_cell(r)`: the drainage area with 100 m^2 a cell, the discharge with
// precipitation x 100 m^2.
template <typename PerCell>
double valley_accumulated(int row, int col, PerCell per_cell)
{
  if (col != kValleyCentre)
    return valley_cells_draining(row, col) * per_cell(row);
  double sum = 0;
  for (int r = 0; r <= row; ++r)
    sum += kValleyCols * per_cell(r);
  return sum;
}

// Chi of (row, col): the sum over the 10 m steps of its flow path to the
// outlet of 10 (A_0 / A)^(m/n), each step with the A of its upper cell;
// `accumulated(row, col)` gives A (an area or a discharge).
template <typename Accumulated>
double valley_chi(int row, int col, double A_0, double m_over_n, Accumulated accumulated)
{
  auto step = [&](int r, int c) { return kCell * std::pow(A_0 / accumulated(r, c), m_over_n); };
  double chi = 0;
  for (int r = row; r < kValleyRows - 1; ++r)
    chi += step(r, kValleyCentre);
  for (int c = col; c < kValleyCentre; ++c)
    chi += step(row, c);
  for (int c = col; c > kValleyCentre; --c)
    chi += step(row, c);
  return chi;
}

double valley_area(int row, int col)
{
  return valley_accumulated(row, col, [](int) { return kCell * kCell; });
}

// Checks a chi raster of the valley against `expected(row, col)`; cells
// where `has_chi(row, col)` is false must be nodata.
template <typename Expected, typename HasChi>
void expect_valley_chi_raster(const std::string& base, Expected expected, HasChi has_chi)
{
  const std::vector<float> chi = bil_cells(base);
  ASSERT_EQ(chi.size(), static_cast<std::size_t>(kValleyRows * kValleyCols));
  for (int row = 0; row < kValleyRows; ++row)
    for (int col = 0; col < kValleyCols; ++col)
    {
      const float value = chi[static_cast<std::size_t>(row * kValleyCols + col)];
      if (!has_chi(row, col))
        EXPECT_EQ(value, kNoData) << row << "," << col;
      else
      {
        const double chi_expected = expected(row, col);
        EXPECT_NEAR(value, chi_expected, 1e-5 * chi_expected + 1e-5) << row << "," << col;
      }
    }
}

// The valley's channel from the source row down, every base-level junction
// a basin; the channel threshold 84 puts the source on row 3 (84 cells).
const char* const kValleyBasins =
    "threshold_contributing_pixels: 84\nminimum_basin_size_pixels: 200\nforce_all_basins: true\n";
const int kValleySourceRow = 3;
}  // namespace

// ---------------------------------------------------------------------------
// The chi coordinate
// ---------------------------------------------------------------------------

TEST(QelChiMappingValues, ChiIsTheIntegralAtTheGivenConcavityAndReferenceAreaAboveTheAreaThreshold)
{
  // A_0 = 1000 m^2 and m/n = 0.35. The chi raster leaves nodata where the
  // drainage area is not above threshold_pixels_for_chi cells of 100 m^2:
  // with 84 cells, every cell but the floor from row 4 down (the source
  // cell, 84 cells, is not above it). The chi tables of the channel list the
  // floor from the source: the data map with the source's chi nodata, the
  // segmented table without it.
  const double A_0 = 1000, m_over_n = 0.35;
  auto chi_of = [&](int row, int col) { return valley_chi(row, col, A_0, m_over_n, valley_area); };
  const struct
  {
      const char* threshold;
      int cells;
  } cases[] = {{"0", 0}, {"84", 84}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.threshold);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const auto result = run_with_driver(
        dir, std::string(kValleyBasins) + "A_0: 1000\nm_over_n: 0.35\nthreshold_pixels_for_chi: " + c.threshold +
                 "\nprint_chi_coordinate_raster: true\nprint_chi_data_maps: true\n"
                 "print_segmented_M_chi_map_to_csv: true\nprint_simple_chi_map_to_csv: true\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    auto has_chi = [&](int row, int col) { return valley_cells_draining(row, col) > c.cells; };
    expect_valley_chi_raster(dir.file("run_chi_coord"), chi_of, has_chi);

    // The simple chi map: a row for every cell with chi.
    int cells_with_chi = 0;
    for (int row = 0; row < kValleyRows; ++row)
      for (int col = 0; col < kValleyCols; ++col)
        cells_with_chi += has_chi(row, col) ? 1 : 0;
    EXPECT_EQ(read_csv(dir.file("run_chi_coord.csv")).rows.size(), static_cast<std::size_t>(cells_with_chi));

    const CsvTable data = read_csv(dir.file("run_chi_data_map.csv"));
    ASSERT_EQ(data.rows.size(), static_cast<std::size_t>(kValleyRows - kValleySourceRow));
    const std::vector<double> chi = data.double_column("chi");
    const std::vector<double> elevation = data.double_column("elevation");
    const std::vector<double> distance = data.double_column("flow_distance");
    const std::vector<double> area = data.double_column("drainage_area");
    for (std::size_t i = 0; i < chi.size(); ++i)
    {
      const int row = kValleySourceRow + static_cast<int>(i);
      if (has_chi(row, kValleyCentre))
        EXPECT_NEAR(chi[i], chi_of(row, kValleyCentre), 1e-4 * chi_of(row, kValleyCentre) + 1e-3) << row;
      else
        EXPECT_EQ(chi[i], kNoData) << row;
      EXPECT_DOUBLE_EQ(elevation[i], valley_elevation(row, kValleyCentre)) << row;
      EXPECT_DOUBLE_EQ(distance[i], kCell * (kValleyRows - 1 - row)) << row;
      EXPECT_DOUBLE_EQ(area[i], valley_area(row, kValleyCentre)) << row;
    }

    const CsvTable segmented = read_csv(dir.file("run_MChiSegmented.csv"));
    const int first_row = has_chi(kValleySourceRow, kValleyCentre) ? kValleySourceRow : kValleySourceRow + 1;
    EXPECT_EQ(segmented.int_column("row").front(), first_row);
    EXPECT_EQ(segmented.rows.size(), static_cast<std::size_t>(kValleyRows - first_row));
    EXPECT_EQ(qeltest::contains(result.standard_output, "WARNING: 1 channel nodes have no chi value"),
              first_row != kValleySourceRow);
  }
}

TEST(QelChiMappingValues, ChiFromDischargeIntegratesPrecipitationTimesTheCellArea)
{
  // Precipitation 1 + 0.1 r on every cell of row r: the discharge through a
  // cell is the sum of precipitation x 100 m^2 over the cells draining
  // through it, and chi from discharge takes it where chi from area takes the
  // area. With A_0 = 1000 and m/n = 0.35 the two differ everywhere. The
  // check maps list the channel once with each chi.
  const double A_0 = 1000, m_over_n = 0.35;
  auto precipitation = [](int row) { return 1.0 + 0.1 * row; };
  auto discharge = [&](int row, int col) {
    return valley_accumulated(row, col, [&](int r) { return precipitation(r) * kCell * kCell; });
  };
  auto chi_q = [&](int row, int col) { return valley_chi(row, col, A_0, m_over_n, discharge); };
  auto chi_a = [&](int row, int col) { return valley_chi(row, col, A_0, m_over_n, valley_area); };
  auto everywhere = [](int, int) { return true; };

  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  std::vector<float> rain;
  for (int row = 0; row < kValleyRows; ++row)
    for (int col = 0; col < kValleyCols; ++col)
      rain.push_back(static_cast<float>(precipitation(row)));
  write_utm_bil(dir.file("rain"), kValleyRows, kValleyCols, rain);
  const auto result = run_with_driver(
      dir, std::string(kValleyBasins) + "A_0: 1000\nm_over_n: 0.35\nuse_precipitation_raster_for_chi: true\n"
                                        "precipitation_fname: rain\nprint_discharge_raster: true\n"
                                        "print_chi_coordinate_raster: true\nprint_chi_no_discharge: true\n"
                                        "print_chi_data_maps: true\ncheck_chi_maps: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;

  const std::vector<float> written = bil_cells(dir.file("run_Q"));
  for (int row = 0; row < kValleyRows; ++row)
    for (int col = 0; col < kValleyCols; ++col)
      EXPECT_NEAR(written[static_cast<std::size_t>(row * kValleyCols + col)], discharge(row, col),
                  1e-5 * discharge(row, col))
          << row << "," << col;
  expect_valley_chi_raster(dir.file("run_chi_coordQ"), chi_q, everywhere);
  expect_valley_chi_raster(dir.file("run_chi_coord"), chi_a, everywhere);

  const struct
  {
      const char* table;
      bool from_discharge;
  } tables[] = {{"run_chi_data_mapQ.csv", true}, {"run_checkchiQ.csv", true}, {"run_checkchi.csv", false}};
  for (const auto& t : tables)
  {
    SCOPED_TRACE(t.table);
    const CsvTable table = read_csv(dir.file(t.table));
    const std::vector<double> chi = table.double_column("chi");
    const std::vector<double> area = table.double_column("drainage_area");
    ASSERT_EQ(chi.size(), static_cast<std::size_t>(kValleyRows - kValleySourceRow));
    for (std::size_t i = 0; i < chi.size(); ++i)
    {
      const int row = kValleySourceRow + static_cast<int>(i);
      const double expected = t.from_discharge ? chi_q(row, kValleyCentre) : chi_a(row, kValleyCentre);
      EXPECT_NEAR(chi[i], expected, 1e-4 * expected + 1e-3) << row;
      EXPECT_DOUBLE_EQ(area[i], valley_area(row, kValleyCentre)) << row;
    }
  }
}

// ---------------------------------------------------------------------------
// Segmented and moving-window channel steepness
// ---------------------------------------------------------------------------

namespace
{
// The valley with a floor that is straight in chi at A_0 = 500 m^2 and
// m/n = 0.4 on either side of a kink at row 15: 100 m + 0.5 chi from the
// outlet up to the kink, 0.2 m per unit of chi above it. The floor drops at
// most 1.2 m a row, so the hillsides (5 m a cell) still drain straight
// across and the areas and chi are the valley's.
const double kKinkA0 = 500, kKinkConcavity = 0.4;
const double kLowerSteepness = 0.5, kUpperSteepness = 0.2;
const int kKinkRow = 15;
const char* const kKinkChi = "A_0: 500\nm_over_n: 0.4\n";

double kink_chi(int row) { return valley_chi(row, kValleyCentre, kKinkA0, kKinkConcavity, valley_area); }

double kink_floor(int row)
{
  const double chi = kink_chi(row), chi_kink = kink_chi(kKinkRow);
  return chi <= chi_kink ? 100.0 + kLowerSteepness * chi
                         : 100.0 + kLowerSteepness * chi_kink + kUpperSteepness * (chi - chi_kink);
}

void write_kinked_valley_dem(const std::string& base)
{
  std::vector<float> cells;
  for (int row = 0; row < kValleyRows; ++row)
    for (int col = 0; col < kValleyCols; ++col)
      cells.push_back(static_cast<float>(kink_floor(row) + 5.0 * std::abs(col - kValleyCentre)));
  write_utm_bil(base, kValleyRows, kValleyCols, cells);
}

// Least-squares gradient and intercept of the floor's elevation against chi
// over the rows first to last.
std::pair<double, double> floor_regression(int first, int last)
{
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int row = first; row <= last; ++row)
  {
    const double x = kink_chi(row), y = kink_floor(row);
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double gradient = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return {gradient, (sy - gradient * sx) / n};
}
}  // namespace

TEST(QelChiMappingValues, SegmentsOfAKinkedProfileHaveTheSteepnessOfItsStraightParts)
{
  // The channel runs from the source at row 3 to the outlet, 27 nodes. With
  // print_segments one fit is made, of a thinning that drops no two nodes in
  // a row (mean skip 0 within a range of 2); a node left out takes the
  // values of the node below it. With segments of 5 nodes or more and an
  // elevation noise of 0.01 m, the kink parts the profile into its two
  // straight parts, whose gradients and intercepts the fit recovers: the
  // kink node lies on both, and the node above it may take the kink's
  // values. With segments of 14 nodes or more no profile of 27 nodes holds
  // two, and with a noise of 10 km two segments explain nothing one does
  // not: both fit one line to the whole profile, of a gradient between the
  // two parts'.
  const double chi_kink = kink_chi(kKinkRow);
  const double upper_intercept = 100.0 + (kLowerSteepness - kUpperSteepness) * chi_kink;
  const struct
  {
      const char* label;
      std::string switches;
      bool two_parts;
  } cases[] = {
      {"two parts", "minimum_segment_length: 5\nsigma: 0.01\n", true},
      {"segments too long", "minimum_segment_length: 14\nsigma: 0.01\n", false},
      {"noise too large", "minimum_segment_length: 5\nsigma: 10000\n", false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_kinked_valley_dem(dir.file("dem"));
    const auto result =
        run_with_driver(dir, std::string(kValleyBasins) + kKinkChi + c.switches +
                                 "print_segmented_M_chi_map_to_csv: true\nprint_segments: true\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const CsvTable table = read_csv(dir.file("run_MChiSegmented.csv"));
    const std::vector<int> rows = table.int_column("row");
    const std::vector<double> m_chi = table.double_column("m_chi");
    const std::vector<double> b_chi = table.double_column("b_chi");
    const std::vector<double> segmented = table.double_column("segmented_elevation");
    const std::vector<int> segment = table.int_column("segment_number");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kValleyRows - kValleySourceRow));
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
      const int row = rows[i];
      ASSERT_EQ(row, kValleySourceRow + static_cast<int>(i));
      EXPECT_NEAR(segmented[i], m_chi[i] * kink_chi(row) + b_chi[i], 1e-4 * segmented[i]) << row;
      if (!c.two_parts)
      {
        EXPECT_EQ(m_chi[i], m_chi[0]) << row;
        EXPECT_GT(m_chi[i], kUpperSteepness + 0.01) << row;
        EXPECT_LT(m_chi[i], kLowerSteepness - 0.01) << row;
        EXPECT_EQ(segment[i], segment[0]) << row;
        continue;
      }
      // Below the kink the lower part; two nodes up the upper one; between
      // them either.
      const bool lower = row > kKinkRow || (row >= kKinkRow - 1 && std::fabs(m_chi[i] - kLowerSteepness) < 0.1);
      // The table holds five significant digits of a fit made in floats on a
      // thinning drawn from the clock: 0.2 may read back as 0.19999.
      EXPECT_NEAR(m_chi[i], lower ? kLowerSteepness : kUpperSteepness, 5e-5) << row;
      EXPECT_NEAR(b_chi[i], lower ? 100.0 : upper_intercept, 1e-4 * upper_intercept) << row;
      // On its own part's line unless it took the values of the node below.
      if (row != kKinkRow - 1 || !lower)
      {
        EXPECT_NEAR(segmented[i], kink_floor(row), 1e-4 * kink_floor(row)) << row;
      }
      EXPECT_EQ(segment[i] == segment[0], !lower) << row;
    }
  }
}

TEST(QelChiMappingValues, MonteCarloSegmentsOfAKinkedProfileKeepTheSteepnessOfItsStraightParts)
{
  // Ten fits, each dropping at random up to two nodes after each node kept
  // (skip 1): every thinned part of a straight part fits its line exactly,
  // and a node left out takes the values of the node below it, so the mean
  // gradient below the kink and three nodes above it is that part's,
  // whatever the thinning.
  ScratchDir dir;
  write_kinked_valley_dem(dir.file("dem"));
  const auto result = run_with_driver(dir, std::string(kValleyBasins) + kKinkChi +
                                               "minimum_segment_length: 3\nsigma: 0.01\nn_iterations: 10\n"
                                               "skip: 1\nprint_segmented_M_chi_map_to_csv: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const CsvTable table = read_csv(dir.file("run_MChiSegmented.csv"));
  const std::vector<int> rows = table.int_column("row");
  const std::vector<double> m_chi = table.double_column("m_chi");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kValleyRows - kValleySourceRow));
  for (std::size_t i = 0; i < rows.size(); ++i)
  {
    if (rows[i] > kKinkRow || rows[i] < kKinkRow - 2)
    {
      EXPECT_NEAR(m_chi[i], rows[i] > kKinkRow ? kLowerSteepness : kUpperSteepness, 1e-4) << rows[i];
    }
  }
}

TEST(QelChiMappingValues, BasicSteepnessIsTheGradientOfTheRegressionOverTheWindowOfNodes)
{
  // The moving regression takes each window of an odd number of nodes along
  // the channel, the first from the source down, and gives its centre the
  // least-squares gradient and intercept of elevation against chi. An even
  // number is raised by one: 6 gives the windows of 7.
  for (const char* nodes : {"7", "6"})
  {
    SCOPED_TRACE(nodes);
    ScratchDir dir;
    write_kinked_valley_dem(dir.file("dem"));
    const auto result = run_with_driver(dir, std::string(kValleyBasins) + kKinkChi +
                                                 "print_basic_M_chi_map_to_csv: true\nbasic_Mchi_regression_nodes: " +
                                                 nodes + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_EQ(qeltest::contains(result.standard_output, " Changing your regression nodes to 7"),
              std::string(nodes) == "6");
    const CsvTable table = read_csv(dir.file("run_MChiBasic.csv"));
    const std::vector<int> rows = table.int_column("row");
    const std::vector<double> m_chi = table.double_column("m_chi");
    const std::vector<double> b_chi = table.double_column("b_chi");
    ASSERT_GE(rows.size(), 15u);
    EXPECT_EQ(rows.front(), kValleySourceRow + 3);
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
      const std::pair<double, double> fit = floor_regression(rows[i] - 3, rows[i] + 3);
      EXPECT_NEAR(m_chi[i], fit.first, 1e-4 * fit.first) << rows[i];
      EXPECT_NEAR(b_chi[i], fit.second, 1e-4 * fit.second) << rows[i];
    }
  }
}

// ---------------------------------------------------------------------------
// Slope-area data
// ---------------------------------------------------------------------------

namespace
{
// The valley with a floor whose gradient between rows r and r + 1 is
// 5 A^-0.5 for the area A of row r + 1 (0.077 to 0.020, a drop of 0.77 to
// 0.20 m a row): the floor's slope-area data lie on log S = log 5 - 0.5 log A.
const double kPowerCoefficient = 5, kPowerExponent = -0.5;

double power_gradient(int lower_row)
{
  return kPowerCoefficient * std::pow(valley_area(lower_row, kValleyCentre), kPowerExponent);
}

std::vector<double> power_floor()
{
  std::vector<double> floor(kValleyRows, 100.0);
  for (int row = kValleyRows - 2; row >= 0; --row)
    floor[static_cast<std::size_t>(row)] = floor[static_cast<std::size_t>(row + 1)] + kCell * power_gradient(row + 1);
  return floor;
}

void write_power_law_valley_dem(const std::string& base)
{
  const std::vector<double> floor = power_floor();
  std::vector<float> cells;
  for (int row = 0; row < kValleyRows; ++row)
    for (int col = 0; col < kValleyCols; ++col)
      cells.push_back(static_cast<float>(floor[static_cast<std::size_t>(row)] + 5.0 * std::abs(col - kValleyCentre)));
  write_utm_bil(base, kValleyRows, kValleyCols, cells);
}

// A slope-area point: the midpoint's row and the slope over the interval.
struct SlopePoint
{
    int midpoint_row;
    double slope;
};

// The points of the floor from the source down, worked out from the written
// floor: from each node (while the node below is on the channel) down to the
// first node at least `interval` lower, the slope over that stretch, at the
// first node at least half the interval lower; a stretch that runs out of
// channel gives none.
std::vector<SlopePoint> floor_slope_points(const std::vector<float>& floor, double interval)
{
  std::vector<SlopePoint> points;
  for (int upper = kValleySourceRow; upper < kValleyRows - 1; ++upper)
  {
    const double top = floor[static_cast<std::size_t>(upper)];
    int midpoint = -1;
    for (int row = upper + 1; row < kValleyRows; ++row)
    {
      const double drop = top - floor[static_cast<std::size_t>(row)];
      if (midpoint < 0 && drop >= 0.5 * interval)
        midpoint = row;
      if (drop >= interval)
      {
        points.push_back({midpoint, drop / (kCell * (row - upper))});
        break;
      }
    }
  }
  return points;
}
}  // namespace

TEST(QelChiMappingValues, SlopeAreaDataAreSlopesOverTheVerticalIntervalBinnedByLogArea)
{
  // Over 0.1 m every point is one step of the floor, on the power law; over
  // 3 m they span several steps. The binned table groups the points by
  // log10 A in bins of 0.25 from the multiple of 0.25 below the smallest;
  // the bootstrap fits log S against log A on random halves of the points,
  // every one of which lies on the power law when the steps do.
  const struct
  {
      const char* interval;
      bool on_power_law;
  } cases[] = {{"0.1", true}, {"3", false}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.interval);
    ScratchDir dir;
    write_power_law_valley_dem(dir.file("dem"));
    const auto result = run_with_driver(dir, std::string(kValleyBasins) +
                                                 "print_slope_area_data: true\nlog_A_bin_width: 0.25\n"
                                                 "bootstrap_SA_data: true\nN_SA_bootstrap_iterations: 20\n"
                                                 "segment_slope_area_data: true\n"
                                                 "slope_area_minimum_segment_length: 2\n"
                                                 "SA_vertical_interval: " + c.interval + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    std::vector<float> floor;
    {
      const std::vector<float> dem = bil_cells(dir.file("dem"));
      for (int row = 0; row < kValleyRows; ++row)
        floor.push_back(dem[static_cast<std::size_t>(row * kValleyCols + kValleyCentre)]);
    }
    const std::vector<SlopePoint> points = floor_slope_points(floor, std::stod(c.interval));
    ASSERT_GE(points.size(), 5u);

    const CsvTable raw = read_csv(dir.file("run_SAvertical.csv"));
    const std::vector<double> slope = raw.double_column("slope");
    const std::vector<double> area = raw.double_column("drainage_area");
    const std::vector<double> elevation = raw.double_column("elevation");
    ASSERT_EQ(slope.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
    {
      const int row = points[i].midpoint_row;
      EXPECT_NEAR(slope[i], points[i].slope, 1e-4 * points[i].slope) << i;
      EXPECT_DOUBLE_EQ(area[i], valley_area(row, kValleyCentre)) << i;
      EXPECT_NEAR(elevation[i], floor[static_cast<std::size_t>(row)], 1e-4 * elevation[i]) << i;
      if (c.on_power_law)
      {
        EXPECT_NEAR(points[i].slope, power_gradient(row), 1e-3 * points[i].slope) << i;
      }
    }

    // The bins: count, mean log A and mean log S of the points in each.
    const double width = 0.25;
    std::vector<double> log_area, log_slope;
    for (const SlopePoint& point : points)
    {
      log_area.push_back(std::log10(valley_area(point.midpoint_row, kValleyCentre)));
      log_slope.push_back(std::log10(point.slope));
    }
    const double lower_edge = std::floor(*std::min_element(log_area.begin(), log_area.end()) / width) * width;
    std::map<int, std::vector<std::size_t>> bins;
    for (std::size_t i = 0; i < log_area.size(); ++i)
    {
      const double position = (log_area[i] - lower_edge) / width;
      ASSERT_GT(std::fabs(position - std::round(position)), 1e-3) << "a point on a bin edge";
      bins[static_cast<int>(std::floor(position))].push_back(i);
    }
    const CsvTable binned = read_csv(dir.file("run_SAbinned.csv"));
    ASSERT_EQ(binned.rows.size(), bins.size());
    std::size_t b = 0;
    for (const auto& bin : bins)
    {
      double mean_x = 0, mean_y = 0;
      for (std::size_t i : bin.second)
      {
        mean_x += log_area[i] / static_cast<double>(bin.second.size());
        mean_y += log_slope[i] / static_cast<double>(bin.second.size());
      }
      EXPECT_EQ(binned.int_column("n_observations")[b], static_cast<int>(bin.second.size())) << b;
      EXPECT_NEAR(binned.double_column("midpoints_log_A")[b], lower_edge + (bin.first + 0.5) * width, 1e-5) << b;
      EXPECT_NEAR(binned.double_column("mean_log_A")[b], mean_x, 1e-5) << b;
      EXPECT_NEAR(binned.double_column("mean_log_S")[b], mean_y, 1e-4) << b;
      ++b;
    }

    const CsvTable bootstrap = read_csv(dir.file("run_SABootstrap.csv"));
    ASSERT_EQ(bootstrap.rows.size(), 1u);
    if (!c.on_power_law)
      continue;
    for (const char* column : {"MS_minimum", "MS_median", "MS_maximum", "All_median"})
      EXPECT_NEAR(bootstrap.double_column(column)[0], kPowerExponent, 1e-3) << column;
    // The bins' medians lie on the power law too, which one segment fits.
    const CsvTable segmented = read_csv(dir.file("run_SAsegmented.csv"));
    ASSERT_EQ(segmented.rows.size(), bins.size());
    for (std::size_t i = 0; i < segmented.rows.size(); ++i)
    {
      EXPECT_NEAR(segmented.double_column("segment_slope")[i], kPowerExponent, 1e-3) << i;
      EXPECT_NEAR(segmented.double_column("segment_intercept")[i], std::log10(kPowerCoefficient), 1e-3) << i;
      EXPECT_NEAR(segmented.double_column("segmented_log_S")[i], segmented.double_column("median_log_S")[i], 1e-4)
          << i;
    }
  }
}

// ---------------------------------------------------------------------------
// The chi of the knickpoint and concavity-index analyses
// ---------------------------------------------------------------------------

TEST(QelChiMappingValues, KnickpointAndConcavityIndexAnalysesTakeChiAtTheirOwnReferenceArea)
{
  // m/n = 0.35. The chi data maps take the run's A_0 (1 m^2); the
  // concavity-index and knickpoint analyses, which run later, integrate chi
  // again at force_A0_knickpoint_analysis (2000 m^2), with the same area
  // threshold (84 cells: the source node gets no chi).
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const auto result =
      run_with_driver(dir, std::string(kValleyBasins) +
                               "m_over_n: 0.35\nthreshold_pixels_for_chi: 84\nforce_A0_knickpoint_analysis: 2000\n"
                               "print_chi_data_maps: true\ncalculate_NCI: true\nksn_knickpoint_analysis: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const struct
  {
      const char* table;
      double A_0;
      int first_row;
  } tables[] = {{"run_chi_data_map.csv", 1.0, kValleySourceRow},
                {"run_ChiMap.csv", 2000.0, kValleySourceRow},
                {"run_KP_MChiSegmented.csv", 2000.0, kValleySourceRow + 1}};
  for (const auto& t : tables)
  {
    SCOPED_TRACE(t.table);
    const CsvTable table = read_csv(dir.file(t.table));
    const std::vector<double> chi = table.double_column("chi");
    ASSERT_EQ(chi.size(), static_cast<std::size_t>(kValleyRows - t.first_row));
    for (std::size_t i = 0; i < chi.size(); ++i)
    {
      const int row = t.first_row + static_cast<int>(i);
      if (row == kValleySourceRow)
      {
        EXPECT_EQ(chi[i], kNoData);
        continue;
      }
      const double expected = valley_chi(row, kValleyCentre, t.A_0, 0.35, valley_area);
      EXPECT_NEAR(chi[i], expected, 1e-4 * expected + 1e-3) << row;
    }
  }
}

TEST(QelChiMappingValues, DenoisedSteepnessSolvesTheTotalVariationProblemOfItsLambda)
{
  // The knickpoint analysis denoises each channel's M_chi x (its nodes with
  // chi above 0, from the source down) into the z that minimises
  // sum (x - z)^2 / 2 + lambda sum |z_k+1 - z_k|. Its optimality conditions
  // hold for the written z: the partial sums u_k = sum_i<=k (z_i - x_i) lie
  // within lambda, are lambda where z rises to the next node and -lambda
  // where it falls, and the last is 0. A lambda larger than any partial sum
  // of deviations from the mean leaves the mean everywhere.
  for (const char* lambda : {"0.05", "0.5", "100"})
  {
    SCOPED_TRACE(lambda);
    ScratchDir dir;
    write_kinked_valley_dem(dir.file("dem"));
    const auto result =
        run_with_driver(dir, std::string(kValleyBasins) + kKinkChi +
                                 "force_A0_knickpoint_analysis: 500\nminimum_segment_length: 5\nsigma: 0.01\n"
                                 "ksn_knickpoint_analysis: true\nTVD_lambda: " + lambda + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "You choose a negative lambda"));
    const CsvTable table = read_csv(dir.file("run_ksnkp_mchi.csv"));
    const std::vector<double> chi = table.double_column("chi");
    const std::vector<double> m_chi = table.double_column("m_chi");
    const std::vector<double> denoised = table.double_column("TVD_ksn");
    std::vector<double> x, z;
    for (std::size_t i = 0; i < chi.size(); ++i)
    {
      if (chi[i] > 0)
      {
        x.push_back(m_chi[i]);
        z.push_back(denoised[i]);
      }
      else
      {
        EXPECT_EQ(denoised[i], kNoData) << i;
      }
    }
    ASSERT_EQ(x.size(), static_cast<std::size_t>(kValleyRows - 1 - kValleySourceRow));
    // The table's five significant digits, summed over the channel.
    const double tolerance = 1e-3, weight = std::stod(lambda);
    double u = 0, mean = 0;
    for (std::size_t k = 0; k < x.size(); ++k)
    {
      u += z[k] - x[k];
      mean += x[k] / static_cast<double>(x.size());
      if (k + 1 == x.size())
      {
        EXPECT_NEAR(u, 0.0, tolerance);
        break;
      }
      EXPECT_LE(std::fabs(u), weight + tolerance) << k;
      if (std::fabs(z[k + 1] - z[k]) > 1e-4)
      {
        EXPECT_NEAR(u, z[k + 1] > z[k] ? weight : -weight, tolerance) << k;
      }
    }
    const double spread = *std::max_element(z.begin(), z.end()) - *std::min_element(z.begin(), z.end());
    if (weight > 10)
    {
      EXPECT_NEAR(z.front(), mean, 1e-4);
    }
    EXPECT_EQ(spread > 0.05, weight < 10) << spread;
  }
}

// ---------------------------------------------------------------------------
// Basin selection
// ---------------------------------------------------------------------------

using qeltest::analysed_basins;

TEST(QelChiMappingValues, BasinsAreTheListedJunctionsWithinTheOutletElevationWindowAndTheLargestOfThem)
{
  // The branching tree of TestPrograms.hpp with channels from 50 cells: every
  // junction of the network is listed in a junctions file, so that the
  // elevation window (its bounds inclusive) and the largest basin choose
  // among them. Each junction's outlet elevation is that of its node on the
  // filled DEM; its basin's size the cells draining through it, worked out
  // by steepest descent over the DEM.
  using qeltest::kTreeCols;
  using qeltest::kTreeRows;
  ScratchDir dir;
  const std::vector<float> dem = qeltest::write_branching_tree_with_outlet(dir);
  const std::string network = "threshold_contributing_pixels: 50\nminimum_basin_size_pixels: 100\n";
  const auto first = run_with_driver(dir, network + "force_all_basins: true\nprint_junctions_to_csv: true\n"
                                                    "print_fill_raster: true\n");
  ASSERT_EQ(first.exit_status, 0) << first.standard_output;
  const std::vector<float> filled = bil_cells(dir.file("run_Fill"));
  const CsvTable table = read_csv(dir.file("run_JN.csv"));
  const std::vector<int> junctions = table.int_column("junction");
  const std::vector<int> nodes = table.int_column("node");
  ASSERT_GE(junctions.size(), 8u);
  std::string listed;
  std::map<int, float> elevation;
  std::map<int, std::size_t> cells;
  for (std::size_t i = 0; i < junctions.size(); ++i)
  {
    listed += std::to_string(junctions[i]) + " ";
    elevation[junctions[i]] = filled[static_cast<std::size_t>(nodes[i])];
    cells[junctions[i]] =
        qeltest::cells_draining_through(dem, kTreeRows, kTreeCols, {nodes[i] / kTreeCols, nodes[i] % kTreeCols})
            .size();
  }
  qeltest::write_file(dir.file("junctions.txt"), listed + "\n");
  int largest = junctions[0];
  for (int junction : junctions)
    if (cells[junction] > cells[largest])
      largest = junction;
  // The window's bounds: the elevations of two junctions, the third and the
  // sixth lowest.
  std::vector<float> sorted;
  for (const auto& entry : elevation)
    sorted.push_back(entry.second);
  std::sort(sorted.begin(), sorted.end());
  const float lower = sorted[2], upper = sorted[5];
  ASSERT_LT(lower, upper);

  const std::string selection = network + "BaselevelJunctions_file: junctions.txt\ntest_drainage_boundaries: false\n";
  const std::string window = "remove_basins_by_outlet_elevation: true\nlower_outlet_elevation_threshold: " +
                             qel_format_general(lower, 9) + "\nupper_outlet_elevation_threshold: " +
                             qel_format_general(upper, 9) + "\n";
  std::vector<int> in_window;
  for (int junction : junctions)
    if (elevation[junction] >= lower && elevation[junction] <= upper)
      in_window.push_back(junction);
  // The largest basin, the whole tree's, has the lowest outlet: the window
  // leaves it out, so the window taken after it leaves nothing.
  ASSERT_EQ(std::count(in_window.begin(), in_window.end(), largest), 0);
  const struct
  {
      const char* label;
      std::string switches;
      std::vector<int> expected;
  } cases[] = {
      {"all listed", "", junctions},
      {"elevation window", window, in_window},
      {"largest", "only_take_largest_basin: true\n", {largest}},
      {"largest, then the window", window + "only_take_largest_basin: true\n", {}},
      {"window below the outlets", "remove_basins_by_outlet_elevation: true\nlower_outlet_elevation_threshold: 0\n"
                                   "upper_outlet_elevation_threshold: " + qel_format_general(sorted[0] - 0.5f, 9) + "\n",
       {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    const auto result = run_with_driver(dir, selection + c.switches);
    EXPECT_EQ(result.exit_status, c.expected.empty() ? 1 : 0) << result.standard_output;
    EXPECT_EQ(analysed_basins(result.standard_output), c.expected) << result.standard_output;
    EXPECT_EQ(qeltest::contains(result.standard_output, "I am stopping here since I don't have any basins to analyse."),
              c.expected.empty());
  }
}

// ---------------------------------------------------------------------------
// Network nodes and key tables
// ---------------------------------------------------------------------------

TEST(QelChiMappingValues, NetworkNodesCutEachLinkIntoPiecesOfAboutTheLinkLength)
{
  // The valley's one link runs 260 m from its source (row 3) to the outlet
  // junction, 27 nodes. It is cut into round(260 / link_length) pieces of
  // equal numbers of nodes, a row per piece from its first node; the last
  // piece ends at the outlet junction, whose own link has no length.
  const struct
  {
      const char* link_length;
      int pieces, nodes_per_piece;
  } cases[] = {{"30", 9, 3}, {"100", 3, 9}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.link_length);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const auto result = run_with_driver(dir, std::string(kValleyBasins) + "create_network: true\nlink_length: " +
                                                 c.link_length + "\nprint_source_keys: true\n"
                                                                 "print_baselevel_keys: true\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const CsvTable table = read_csv(dir.file("run_network_nodes.csv"));
    ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(c.pieces + 1));
    const std::vector<int> node = table.int_column("this_node_id");
    const std::vector<int> receiver = table.int_column("receiver_node_id");
    const std::vector<int> segment = table.int_column("segment_id");
    const std::vector<double> length = table.double_column("link_length");
    const std::vector<double> elevation = table.double_column("elevation");
    const std::vector<double> area = table.double_column("drainage_area");
    auto floor_node = [](int row) { return row * kValleyCols + kValleyCentre; };
    const int outlet_row = kValleyRows - 1;
    double total = 0;
    for (int piece = 0; piece <= c.pieces; ++piece)
    {
      const std::size_t i = static_cast<std::size_t>(piece);
      const int row = piece < c.pieces ? kValleySourceRow + piece * c.nodes_per_piece : outlet_row;
      const int receiver_row = piece + 1 < c.pieces ? row + c.nodes_per_piece : outlet_row;
      EXPECT_EQ(node[i], floor_node(row)) << piece;
      EXPECT_EQ(receiver[i], floor_node(receiver_row)) << piece;
      EXPECT_EQ(segment[i], piece < c.pieces ? 0 : 1) << piece;
      EXPECT_NEAR(length[i], kCell * (receiver_row - row), 1e-3) << piece;
      EXPECT_NEAR(elevation[i], valley_elevation(row, kValleyCentre), 1e-3) << piece;
      EXPECT_NEAR(area[i], valley_area(row, kValleyCentre), 1e-3 * area[i]) << piece;
      total += length[i];
    }
    EXPECT_NEAR(total, kCell * (outlet_row - kValleySourceRow), 1e-3);

    // One channel and one basin: the source node and the outlet node, each
    // with key 0; the outlet is junction 1 (the source is junction 0).
    const CsvTable sources = read_csv(dir.file("run_SourceKeys.csv"));
    EXPECT_EQ(sources.int_column("source_node"), std::vector<int>{floor_node(kValleySourceRow)});
    EXPECT_EQ(sources.int_column("source_key"), std::vector<int>{0});
    const CsvTable baselevels = read_csv(dir.file("run_BaselevelKeys.csv"));
    EXPECT_EQ(baselevels.int_column("baselevel_node"), std::vector<int>{floor_node(outlet_row)});
    EXPECT_EQ(baselevels.int_column("baselevel_junction"), std::vector<int>{1});
    EXPECT_EQ(baselevels.int_column("baselevel_key"), std::vector<int>{0});
  }
}

TEST(QelChiMappingValues, BasinsOfTheExampleDemMeetTheSizeWindowAtTheirJunctions)
{
  // The example DEM with channels from 500 cells. The junction table gives
  // every junction's node and receiver (a base level is its own receiver);
  // the D8 area raster the cells draining through each node (3600 m^2 a
  // cell).
  //  - In the window of 2000 to 20000 cells every basin analysed drains at
  //    its junction at least the smallest size and less than the largest.
  //  - Without the window and without the edge test every base level whose
  //    junction drains at least the smallest size is analysed, and no other.
  ScratchDir dir;
  for (const char* extension : {".bil", ".hdr"})
    std::filesystem::copy_file(qeltest::examples_path(std::string("jacksboro_60m") + extension),
                               dir.file(std::string("dem") + extension));
  const std::string network = "threshold_contributing_pixels: 500\nprint_junctions_to_csv: true\n"
                              "print_d8_drainage_area_raster: true\nminimum_basin_size_pixels: 2000\n";
  const struct
  {
      const char* label;
      const char* switches;
      bool window;
  } cases[] = {{"window", "maximum_basin_size_pixels: 20000\n", true},
               {"base levels", "find_complete_basins_in_window: false\ntest_drainage_boundaries: false\n", false}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    const auto result = run_with_driver(dir, network + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> area = bil_cells(dir.file("run_d8_area"));
    const CsvTable table = read_csv(dir.file("run_JN.csv"));
    const std::vector<int> junctions = table.int_column("junction");
    const std::vector<int> receivers = table.int_column(" receiver_junction");
    const std::vector<double> xs = table.double_column("x"), ys = table.double_column("y");
    std::map<int, double> cells;
    std::set<int> large_base_levels;
    for (std::size_t i = 0; i < junctions.size(); ++i)
    {
      const int col = static_cast<int>(std::floor((xs[i] - 730920.0) / 60.0));
      const int row = static_cast<int>(std::floor((4069260.0 - ys[i]) / 60.0));
      cells[junctions[i]] = area[static_cast<std::size_t>(row * qeltest::kExampleCols + col)] / 3600.0;
      if (receivers[i] == junctions[i] && cells[junctions[i]] >= 2000)
        large_base_levels.insert(junctions[i]);
    }
    const std::vector<int> basins = analysed_basins(result.standard_output);
    ASSERT_GE(basins.size(), 3u);
    if (!c.window)
    {
      EXPECT_EQ(std::set<int>(basins.begin(), basins.end()), large_base_levels);
      continue;
    }
    for (int junction : basins)
    {
      EXPECT_GE(cells.at(junction), 2000) << junction;
      EXPECT_LT(cells.at(junction), 20000) << junction;
    }
  }
}

// ---------------------------------------------------------------------------
// Concavity by collinearity
// ---------------------------------------------------------------------------

TEST(QelChiMappingValues, CollinearityLikelihoodsScaleWithTheirSigmaAndPairTheMainStemOrEveryChannel)
{
  // The steady-state landscape of SteadyStateLandscape.hpp (m/n 0.45; its
  // base level, the southern row at 0 m, kept by remove_seas: false), its
  // channels from 20 cells, every base level a basin. For each m/n of the
  // sweep the full table scores each pair of channels of a basin by the
  // likelihood exp(-sum r^2 / (2 sigma^2)) of the elevation residuals r of
  // the test channel against the reference channel at equal chi, and by
  // their RMSE. Doubling sigma takes the likelihood to its fourth root and
  // leaves the RMSE. With only_use_mainstem_as_reference each tributary is
  // paired with the basin's first channel; without it every channel with
  // every later one.
  ScratchDir dir;
  {
    QelRecordedReport quiet;
    qeltest::steady_state_landscape(120, 90, 0.001, 2e-5, 0.45).dem.write_raster(dir.file("dem"), "bil");
  }
  const std::string sweep = "remove_seas: false\nthreshold_contributing_pixels: 20\nminimum_basin_size_pixels: 200\n"
                            "force_all_basins: true\ncalculate_MLE_collinearity: true\nprint_chi_data_maps: true\n"
                            "start_movern: 0.3\ndelta_movern: 0.3\nn_movern: 2\n";
  std::map<std::string, std::map<double, CsvTable>> tables;
  const struct
  {
      const char* label;
      const char* switches;
  } runs[] = {{"sigma 20", "collinearity_MLE_sigma: 20\n"},
              {"sigma 40", "collinearity_MLE_sigma: 40\n"},
              {"every pair", "collinearity_MLE_sigma: 40\nonly_use_mainstem_as_reference: false\n"}};
  for (const auto& run : runs)
  {
    const auto result = run_with_driver(dir, sweep + run.switches);
    ASSERT_EQ(result.exit_status, 0) << run.label << "\n" << result.standard_output;
    for (double m_over_n : {0.3, 0.6})
      tables[run.label][m_over_n] = read_csv(dir.file("run_movernstats_" + qel_format_general(m_over_n, 6) +
                                                       "_fullstats.csv"));
  }

  // The channels of each basin, from the chi data map.
  const CsvTable data = read_csv(dir.file("run_chi_data_map.csv"));
  std::map<int, std::set<int>> channels;
  {
    const std::vector<int> basins = data.int_column("basin_key"), sources = data.int_column("source_key");
    for (std::size_t i = 0; i < basins.size(); ++i)
      channels[basins[i]].insert(sources[i]);
  }

  for (double m_over_n : {0.3, 0.6})
  {
    SCOPED_TRACE(m_over_n);
    const CsvTable& narrow = tables["sigma 20"][m_over_n];
    const CsvTable& wide = tables["sigma 40"][m_over_n];
    ASSERT_EQ(narrow.rows.size(), wide.rows.size());
    const std::vector<double> mle_20 = narrow.double_column("MLE"), mle_40 = wide.double_column("MLE");
    const std::vector<double> rmse_20 = narrow.double_column("RMSE"), rmse_40 = wide.double_column("RMSE");
    int compared = 0;
    for (std::size_t i = 0; i < mle_20.size(); ++i)
    {
      EXPECT_EQ(rmse_20[i], rmse_40[i]) << i;
      if (!(mle_20[i] > 1e-300 && mle_20[i] < 0.999))
        continue;
      ++compared;
      EXPECT_NEAR(std::log(mle_40[i]), std::log(mle_20[i]) / 4, 1e-3 * std::fabs(std::log(mle_20[i]))) << i;
    }
    EXPECT_GE(compared, 10);

    // The pairs of each basin.
    for (const char* label : {"sigma 40", "every pair"})
    {
      const bool main_stem = std::string(label) == "sigma 40";
      const CsvTable& table = tables[label][m_over_n];
      std::map<int, std::set<std::pair<int, int>>> pairs;
      const std::vector<int> basins = table.int_column("basin_key");
      const std::vector<int> references = table.int_column("reference_source_key");
      const std::vector<int> tests = table.int_column("test_source_key");
      for (std::size_t i = 0; i < basins.size(); ++i)
        EXPECT_TRUE(pairs[basins[i]].insert({references[i], tests[i]}).second) << label << " row " << i;
      int basins_with_tributaries = 0;
      for (const auto& basin : channels)
      {
        std::set<std::pair<int, int>> expected;
        for (int reference : basin.second)
          for (int test : basin.second)
            if (test > reference && (!main_stem || reference == *basin.second.begin()))
              expected.insert({reference, test});
        basins_with_tributaries += basin.second.size() > 2 ? 1 : 0;
        EXPECT_EQ(pairs[basin.first], expected) << label << " basin " << basin.first;
      }
      EXPECT_GE(basins_with_tributaries, 3);
    }
  }
}

// ---------------------------------------------------------------------------
// Basins of the branching tree: their extent, their chi, and outlets snapped
// ---------------------------------------------------------------------------

namespace
{
using qeltest::kTreeCols;
using qeltest::kTreeRows;
using qeltest::TreeCell;

int tree_cell(TreeCell cell) { return cell.row * kTreeCols + cell.col; }

const auto junction_at = qeltest::tree_junction_at;

// The channel cells (at least `threshold` cells draining through them) of
// the basin that drains through `outlet`.
std::set<int> tree_channel_cells(const std::vector<float>& dem, TreeCell outlet, int threshold)
{
  std::set<int> channel;
  for (int cell : qeltest::cells_draining_through(dem, kTreeRows, kTreeCols, outlet))
    if (qeltest::cells_draining_through(dem, kTreeRows, kTreeCols, {cell / kTreeCols, cell % kTreeCols}).size() >=
        static_cast<std::size_t>(threshold))
      channel.insert(cell);
  return channel;
}
}  // namespace

TEST(QelChiMappingValues, TreeBasinsEndAtTheirJunctionOrJustAboveTheReceiverJunction)
{
  // The basin of the junction at the western confluence (30, 15), whose
  // second-order channel runs east along row 30 to the trunk's head: with
  // extend_channel_to_node_before_receiver_junction it reaches down to the
  // node above the trunk's head, (30, 27); without, it ends at the junction.
  // Its channels are the cells of 50 cells of drainage or more that drain
  // through its last node; the masked chi is chi measured from that node,
  // the run's chi less the chi there, on every cell that drains through it.
  // The basin raster paints the junction's basin either way: every cell
  // draining through the node above the receiver junction.
  ScratchDir dir;
  const std::vector<float> dem = qeltest::write_branching_tree_with_outlet(dir);
  const std::string network = "threshold_contributing_pixels: 50\nminimum_basin_size_pixels: 100\n";
  ASSERT_EQ(run_with_driver(dir, network + "force_all_basins: true\nprint_junctions_to_csv: true\n").exit_status, 0);
  const int junction = junction_at(read_csv(dir.file("run_JN.csv")), qeltest::kTreeWestConfluence);
  qeltest::write_file(dir.file("basin.txt"), std::to_string(junction) + "\n");
  const struct
  {
      const char* extend;
      TreeCell last;
  } cases[] = {{"true", {30, 27}}, {"false", qeltest::kTreeWestConfluence}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.extend);
    const auto result =
        run_with_driver(dir, network + "BaselevelJunctions_file: basin.txt\ntest_drainage_boundaries: false\n"
                                       "print_segmented_M_chi_map_to_csv: true\nprint_basin_raster: true\n"
                                       "print_chi_coordinate_raster: true\nmask_chi_coordinate_raster_with_basins: true\n"
                                       "extend_channel_to_node_before_receiver_junction: " +
                                 std::string(c.extend) + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::set<int> channel = tree_channel_cells(dem, c.last, 50);
    const std::vector<int> nodes = read_csv(dir.file("run_MChiSegmented.csv")).int_column("node");
    EXPECT_EQ(std::set<int>(nodes.begin(), nodes.end()), channel);
    EXPECT_EQ(nodes.size(), channel.size());

    const std::set<int> basin = qeltest::cells_draining_through(dem, kTreeRows, kTreeCols, c.last);
    const std::set<int> junction_basin = qeltest::cells_draining_through(dem, kTreeRows, kTreeCols, cases[0].last);
    const std::vector<float> painted = bil_cells(dir.file("run_AllBasins"));
    const std::vector<float> chi = bil_cells(dir.file("run_chi_coord"));
    const std::vector<float> masked = bil_cells(dir.file("run_Maskedchi"));
    const float chi_at_last = chi[static_cast<std::size_t>(tree_cell(c.last))];
    for (std::size_t cell = 0; cell < painted.size(); ++cell)
    {
      const bool inside = basin.count(static_cast<int>(cell)) > 0;
      EXPECT_EQ(painted[cell], junction_basin.count(static_cast<int>(cell)) ? static_cast<float>(junction) : kNoData)
          << cell;
      if (inside)
        EXPECT_NEAR(masked[cell], chi[cell] - chi_at_last, 1e-4f * chi[cell] + 1e-4f) << cell;
      else
        EXPECT_EQ(masked[cell], kNoData) << cell;
    }
  }
}

TEST(QelChiMappingValues, OutletPointsSnapToTheHighestOrderChannelInTheFirstWindowThatHoldsOne)
{
  // The outlet point of the tree lies on the first-order channel of column
  // 14 at row 10. The search steps down its flow path from the cell below it,
  // (11, 14), and at each step looks for channels of order 2 or more within
  // search_radius_nodes cells along both axes; the first window holding one
  // gives its highest order (the first in row order on ties), and the point
  // snaps to the junction that heads that channel's link. Nineteen cells from
  // (11, 14) reach row 30, the second-order channel from the western
  // confluence (30, 15); twenty reach row 31 too, where the third-order trunk
  // starts at its head (31, 28).
  ScratchDir dir;
  qeltest::write_branching_tree_with_outlet(dir);
  const std::string network = "threshold_contributing_pixels: 50\nminimum_basin_size_pixels: 100\n";
  ASSERT_EQ(run_with_driver(dir, network + "force_all_basins: true\nprint_junctions_to_csv: true\n").exit_status, 0);
  const CsvTable junctions = read_csv(dir.file("run_JN.csv"));
  const struct
  {
      const char* radius;
      TreeCell snapped;
  } cases[] = {{"19", qeltest::kTreeWestConfluence}, {"20", qeltest::kTreeTrunkHead}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.radius);
    const auto result = run_with_driver(dir, network + "get_basins_from_outlets: true\nbasin_outlet_csv: outlets.csv\n"
                                                       "test_drainage_boundaries: false\nsearch_radius_nodes: " +
                                                 c.radius + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "The number of valid points is: 1\n"));
    EXPECT_EQ(analysed_basins(result.standard_output), std::vector<int>{junction_at(junctions, c.snapped)});
  }
}

// ---------------------------------------------------------------------------
// Profiles of the m/n sweep
// ---------------------------------------------------------------------------

TEST(QelChiMappingValues, SweepProfilesGiveEachNodesChiAtEveryConcavityOfTheSweep)
{
  // The sweep start_movern + i delta_movern, i from 0 to n_movern - 1: 0.2,
  // 0.45 and 0.7. Every floor node of the valley's channel gets its
  // elevation and its chi at each m/n, integrated at a reference area of
  // 1 m^2 whatever A_0 the run gives the chi coordinate.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const auto result = run_with_driver(dir, std::string(kValleyBasins) +
                                               "A_0: 1000\nprint_profiles_fxn_movern_csv: true\nstart_movern: 0.2\n"
                                               "delta_movern: 0.25\nn_movern: 3\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const CsvTable table = read_csv(dir.file("run_movern.csv"));
  EXPECT_EQ(table.header, "source_key,basin_key,elevation,m_over_n = 0.2,m_over_n = 0.45,m_over_n = 0.7");
  ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(kValleyRows - kValleySourceRow));
  const std::vector<double> elevation = table.double_column("elevation");
  for (const double m_over_n : {0.2, 0.45, 0.7})
  {
    SCOPED_TRACE(m_over_n);
    const std::vector<double> chi = table.double_column("m_over_n = " + qel_format_general(m_over_n, 6));
    for (std::size_t i = 0; i < chi.size(); ++i)
    {
      const int row = kValleySourceRow + static_cast<int>(i);
      const double expected = valley_chi(row, kValleyCentre, 1.0, m_over_n, valley_area);
      EXPECT_NEAR(chi[i], expected, 1e-4 * expected + 1e-5) << row;
      EXPECT_DOUBLE_EQ(elevation[i], valley_elevation(row, kValleyCentre)) << row;
    }
  }
}

TEST(QelChiMappingValues, LithologyCountsOfEachBasinAreItsCellsOfEachClass)
{
  // The basins of the two confluences of second-order channels, (30, 15)
  // and (30, 42), whose channels run along row 30 to the trunk's head: each
  // basin is every cell draining through the node above the trunk's head on
  // its side, (30, 27) and (30, 29). Lithology 1 north of row 15 and 2 from
  // it south. Each basin (basin 0 among them) gets a row of the cells of
  // each class and their total, and a row of percentages. The lithology
  // raster is written again on the DEM's grid, which it already has.
  ScratchDir dir;
  const std::vector<float> dem = qeltest::write_branching_tree_with_outlet(dir);
  const std::string network = "threshold_contributing_pixels: 50\nminimum_basin_size_pixels: 100\n";
  ASSERT_EQ(run_with_driver(dir, network + "force_all_basins: true\nprint_junctions_to_csv: true\n").exit_status, 0);
  const CsvTable junctions = read_csv(dir.file("run_JN.csv"));
  const std::map<int, TreeCell> last_cell = {{junction_at(junctions, qeltest::kTreeWestConfluence), {30, 27}},
                                             {junction_at(junctions, {30, 42}), {30, 29}}};
  qeltest::write_file(dir.file("basins.txt"),
                      std::to_string(last_cell.begin()->first) + " " + std::to_string(last_cell.rbegin()->first) + "\n");
  {
    QelRecordedReport quiet;
    const QelRaster grid(dir.file("dem"), "bil", QelRasterReading());
    QelIndexRaster lithology(grid, 1);
    for (int row = 15; row < kTreeRows; ++row)
      for (int col = 0; col < kTreeCols; ++col)
        lithology.set_data_element(row, col, 2);
    lithology.write_raster(dir.file("rocks"), "bil");
  }
  const auto result = run_with_driver(dir, network + "BaselevelJunctions_file: basins.txt\n"
                                                     "test_drainage_boundaries: false\nprint_litho_info: true\n"
                                                     "litho_raster: rocks\nprint_chi_data_maps: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(bil_cells(dir.file("run_LITHRAST")), bil_cells(dir.file("rocks")));

  // The basin key of each junction, from the basin table.
  const CsvTable info = read_csv(dir.file("run_AllBasinsInfo.csv"));
  std::map<int, int> junction_of_key;
  for (std::size_t i = 0; i < info.rows.size(); ++i)
    junction_of_key[info.int_column("basin_key")[i]] = info.int_column("outlet_junction")[i];
  ASSERT_EQ(junction_of_key.size(), 2u);
  ASSERT_EQ(junction_of_key.begin()->first, 0);

  const std::vector<std::string> lines = qeltest::file_lines(dir.file("run_SBASLITH.csv"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "method,basin_id,1,2,total");
  std::size_t line = 1;
  for (const auto& entry : junction_of_key)
  {
    SCOPED_TRACE(entry.first);
    int north = 0, south = 0;
    for (int cell : qeltest::cells_draining_through(dem, kTreeRows, kTreeCols, last_cell.at(entry.second)))
      (cell / kTreeCols < 15 ? north : south) += 1;
    ASSERT_GT(north, 0);
    ASSERT_GT(south, 0);
    EXPECT_EQ(lines[line++], "count," + std::to_string(entry.first) + "," + std::to_string(north) + "," +
                                 std::to_string(south) + "," + std::to_string(north + south));
    const std::vector<std::string> percentages = qeltest::fields_of(lines[line++]);
    ASSERT_EQ(percentages.size(), 5u);
    EXPECT_EQ(percentages[1], std::to_string(entry.first));
    EXPECT_NEAR(std::stod(percentages[2]), 100.0 * north / (north + south), 1e-3);
    EXPECT_NEAR(std::stod(percentages[3]), 100.0 * south / (north + south), 1e-3);
  }
}

// ---------------------------------------------------------------------------
// How far each channel runs into the channels mapped before it
// ---------------------------------------------------------------------------

// The basin of the confluence of the tributary fixture (an outlet point on
// the trunk below it) has two channels: the trunk's, from the farther head
// down to the cell above the base level, and the tributary's. A channel runs
// down until it has visited n_nodes_to_visit cells of the channels mapped
// before it, the confluence cell counting as the first, so from 1 on the
// tributary's own nodes are those above the confluence, whatever the
// number; 0 stops every channel, the trunk too, at the cell below its head.
// The tables list every node once, under the channel that reached it first.
TEST(QelChiMappingValues, NodesToVisitRunEachChannelIntoTheEarlierOnesOrStopItBelowItsHead)
{
  const int rows = qeltest::kTributaryRows, cols = qeltest::kTributaryCols, threshold = 30;
  const std::vector<float> dem = qeltest::tributary_valley_cells();
  const qeltest::IndependentRouting routing(dem, rows, cols, kNoData, true);
  const int confluence = (qeltest::kTributaryRow + 1) * cols + qeltest::kTrunkCol;
  const int above_base_level = (rows - 2) * cols + qeltest::kTrunkCol;
  ASSERT_EQ(routing.channel_donors(confluence, threshold).size(), 2u);
  // The two heads of the basin, the farther first.
  std::vector<int> heads = qeltest::tributary_valley_heads(routing, threshold);
  ASSERT_EQ(heads.size(), 2u);
  const std::vector<int> trunk_path = routing.path(heads[0]), tributary_path = routing.path(heads[1]);
  const std::vector<int> trunk(trunk_path.begin(),
                               std::find(trunk_path.begin(), trunk_path.end(), above_base_level) + 1);
  const std::vector<int> tributary(tributary_path.begin(),
                                   std::find(tributary_path.begin(), tributary_path.end(), confluence));
  const struct
  {
      int visited;
      std::vector<int> trunk_nodes, tributary_nodes;
  } cases[] = {{0, {trunk[0], trunk[1]}, {tributary[0], tributary[1]}},
               {1, trunk, tributary},
               {3, trunk, tributary}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.visited);
    ScratchDir dir;
    qeltest::write_tributary_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("outlets.csv"),
                        "latitude,longitude\n" + qeltest::lat_long_of_cell(45, qeltest::kTrunkCol, rows) + "\n");
    const auto result = run_with_driver(
        dir, "threshold_contributing_pixels: 30\nget_basins_from_outlets: true\nbasin_outlet_csv: outlets.csv\n"
             "search_radius_nodes: 1\ntest_drainage_boundaries: false\nprint_chi_data_maps: true\n"
             "print_segmented_M_chi_map_to_csv: true\nn_nodes_to_visit: " +
                 std::to_string(c.visited) + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    // No cell of the fixture is nodata, so the nodes count the cells.
    const CsvTable segmented = read_csv(dir.file("run_MChiSegmented.csv"));
    const std::vector<int> nodes = segmented.int_column("node"), keys = segmented.int_column("source_key");
    std::map<int, std::vector<int>> nodes_of_channel;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      nodes_of_channel[keys[i]].push_back(nodes[i]);
    EXPECT_EQ(nodes_of_channel.size(), 2u);
    EXPECT_EQ(nodes_of_channel[0], c.trunk_nodes);
    EXPECT_EQ(nodes_of_channel[1], c.tributary_nodes);
    const CsvTable data = read_csv(dir.file("run_chi_data_map.csv"));
    EXPECT_EQ(data.rows.size(), c.trunk_nodes.size() + c.tributary_nodes.size());
  }
}
