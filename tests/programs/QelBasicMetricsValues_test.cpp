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
