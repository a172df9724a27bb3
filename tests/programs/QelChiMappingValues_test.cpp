// qelmo-chi-mapping's steps held to values worked out here: each key at a
// value other than its default, on a grid where a wrong unit, a dropped
// factor or a swapped argument changes the result.
#include "raster/QelRaster.hpp"
#include "toolbox/QelNumberText.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
      EXPECT_NEAR(m_chi[i], lower ? kLowerSteepness : kUpperSteepness, 1e-5) << row;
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
