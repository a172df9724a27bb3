// The ranges of the numeric keys: bounds compared as the key holds its value,
// the texts the stops and the help print, and the bounds that come from the
// grid.
#include "app/QelChiNumerics.hpp"
#include "app/QelParameterKey.hpp"
#include "app/QelParameterTable.hpp"
#include "app/QelSharedKeys.hpp"
#include "flow/QelChiStep.hpp"
#include "toolbox/QelNumberText.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace
{
QelAllowedRange range_of(const QelFloatKey& key)
{
  QelParameterTable table;
  table.add(key);
  return table.ranges().at(key.name());
}

QelAllowedRange range_of(const QelIntKey& key)
{
  QelParameterTable table;
  table.add(key);
  return table.ranges().at(key.name());
}
}  // namespace

TEST(QelKeyRanges, FloatBoundsAreComparedAsFloats)
{
  // 0.1 as a float is 0.100000001490116..., above the double 0.1: a value
  // written as the bound is printed must still be allowed.
  const QelAllowedRange share = range_of(QelFloatKey("share", 0.05f, "0.05", "d", "g").at_most(0.1));
  EXPECT_EQ(share.text(), "at most 0.1");
  EXPECT_TRUE(share.allows(static_cast<double>(0.1f)));
  EXPECT_FALSE(share.allows(static_cast<double>(std::nextafter(0.1f, 1.0f))));
  const QelAllowedRange above = range_of(QelFloatKey("above", 1.0f, "1", "d", "g").greater_than(0.3));
  EXPECT_EQ(above.text(), "greater than 0.3");
  EXPECT_FALSE(above.allows(static_cast<double>(0.3f)));
  EXPECT_TRUE(above.allows(static_cast<double>(std::nextafter(0.3f, 1.0f))));

  // An int key's bounds are whole numbers and print in full.
  const QelAllowedRange count = range_of(QelIntKey("count", 5, "d", "g").at_least(1).at_most(2147483647));
  EXPECT_EQ(count.text(), "at least 1 and at most 2147483647");
  EXPECT_TRUE(count.allows(2147483647.0));
  EXPECT_FALSE(count.allows(0));
}

TEST(QelKeyRanges, WholeNumbersOfAFloatKey)
{
  const QelAllowedRange links =
      range_of(QelFloatKey("links", 10.0f, "10", "d", "g").whole_number().at_least(1).at_most(2147483520));
  EXPECT_EQ(links.text(), "a whole number at least 1 and at most 2147483520");
  for (double value : {1.0, 2.0, 2147483520.0})
    EXPECT_TRUE(links.allows(value)) << value;
  for (double value : {2.5, 0.0, -5.0, 1e30, static_cast<double>(std::nanf(""))})
    EXPECT_FALSE(links.allows(value)) << value;
  // 2147483520 is the largest float below 2^31: a link count an int holds.
  EXPECT_EQ(static_cast<double>(std::nextafter(2147483520.0f, 3e9f)), 2147483648.0);
}

TEST(QelKeyRanges, TheHelpGuidanceEndsWithTheValuesAKeyMayTake)
{
  QelParameterTable table;
  table.add(QelFloatKey("radius", 6.0f, "6", "A radius.", "In metres").greater_than(0).within_grid(
      QelGridBound::LongerSideInMetres));
  table.add(QelIntKey("nodes", 5, "A count.", "Any odd number.").at_least(1).within_grid(QelGridBound::Cells));
  table.add(QelFloatKey("theta", 0.5f, "0.5", "An m/n.", "").meaningful_concavity());
  table.add(QelFloatKey("free", 0.5f, "0.5", "Unbounded.", "Anything."));
  table.add(QelFloatKey("fill", 0.0001f, "0.0001", "A slope.", "Small.").at_least(0).within_grid(
      QelGridBound::SlopeAcrossGrid));
  EXPECT_EQ(table.help().at("radius")[3],
            "In metres. Allowed: greater than 0 and at most the longer side of the DEM in metres; a wider window "
            "covers the whole DEM.");
  EXPECT_EQ(table.help().at("nodes")[3],
            "Any odd number. Allowed: at least 1 and at most the number of cells of the DEM.");
  EXPECT_EQ(table.help().at("theta")[3],
            "Allowed: at least 0 and at most the m/n at which chi stays a normal float on the DEM with this A_0.");
  EXPECT_EQ(table.help().at("free")[3], "Anything.");
  EXPECT_EQ(table.help().at("fill")[3],
            "Small. Allowed: at least 0 and at most the slope at which a rise across every cell of the DEM stays "
            "within 1e+30 m.");
}

TEST(QelKeyRanges, BoundsFromTheGrid)
{
  // The example DEM: 545 rows, 517 columns of 60 m.
  EXPECT_EQ(qel_grid_bound_limit(QelGridBound::Cells, 545, 517, 60), 281765.0);
  EXPECT_EQ(qel_grid_bound_limit(QelGridBound::LongerSide, 545, 517, 60), 545.0);
  EXPECT_EQ(qel_grid_bound_limit(QelGridBound::LongerSideInMetres, 545, 517, 60), 32700.0);
  // 1e30 m over 281765 diagonal steps of 60 m: 1e30 / 2.39067e7 = 4.18293e22,
  // rounded down to two digits.
  EXPECT_DOUBLE_EQ(qel_grid_bound_limit(QelGridBound::SlopeAcrossGrid, 545, 517, 60), 4.1e22);
  // At that slope a chain through every cell rises at most 1e30 m, which
  // leaves even the largest float finite.
  const double rise = 4.1e22 * std::sqrt(2.0) * 60 * 281765;
  EXPECT_LE(rise, 1e30);
  EXPECT_TRUE(std::isfinite(FLT_MAX + static_cast<float>(rise)));
  EXPECT_EQ(static_cast<float>(FLT_MAX + static_cast<float>(rise)), FLT_MAX);
}

TEST(QelKeyRanges, ComputedBoundsAreRoundedTowardTheAllowedSide)
{
  EXPECT_DOUBLE_EQ(qel_rounded_bound(4.21195, true, 4), 4.211);
  EXPECT_DOUBLE_EQ(qel_rounded_bound(4.21195, false, 4), 4.212);
  EXPECT_DOUBLE_EQ(qel_rounded_bound(4.18293e22, true, 2), 4.1e22);
  EXPECT_DOUBLE_EQ(qel_rounded_bound(0.0123456, true, 3), 0.0123);
  EXPECT_EQ(qel_rounded_bound(0, true, 3), 0.0);
  // A concavity bound prints as the bound it applies.
  const double bound = qel_concavity_bound(14.57859);
  EXPECT_DOUBLE_EQ(bound, 14.57);
  EXPECT_EQ(qel_concavity_requirement(bound, "A_0 1"),
            "at most 14.57 (beyond it chi underflows to 0 or overflows on this DEM with A_0 1)");
}

TEST(QelKeyRanges, ShortestFloatTexts)
{
  EXPECT_EQ(qel_format_shortest(0.1f), "0.1");
  EXPECT_EQ(qel_format_shortest(4.212f), "4.212");
  EXPECT_EQ(qel_format_shortest(3.4e38f), "3.4e+38");
  EXPECT_EQ(qel_format_shortest(30000.0f), "30000");
  EXPECT_EQ(qel_format_shortest(1e-45f), "1e-45");
  // Each reads back as the same float.
  for (float value : {0.1f, 4.212f, 1.0f / 3.0f, 3.4e38f, 1e-45f, -2.5e-7f})
  {
    double parsed = 0;
    ASSERT_TRUE(qel_parse_double(qel_format_shortest(value), parsed));
    EXPECT_EQ(static_cast<float>(parsed), value);
  }
}

TEST(QelKeyRanges, AReferenceAreaKeepsItsQuotientByEveryDrainageAreaNormal)
{
  double lowest = 0, highest = 0;
  // The example DEM: drainage areas from 3600 m^2 to 3600 x 281765 =
  // 1.0144e9 m^2. FLT_MIN x 1.0144e9 = 1.1924e-29, rounded up to 1.2e-29;
  // FLT_MAX x 3600 lies beyond every float, so there is no upper bound.
  qel_meaningful_reference_areas(545, 517, 60, lowest, highest);
  EXPECT_DOUBLE_EQ(lowest, 1.2e-29);
  EXPECT_EQ(highest, HUGE_VAL);
  // Cells of 1 mm: one cell drains 1e-6 m^2, and FLT_MAX x 1e-6 = 3.4028e32
  // is rounded down to 3.4e32; 1000 x 1000 cells drain 1 m^2 in all.
  qel_meaningful_reference_areas(1000, 1000, 0.001, lowest, highest);
  EXPECT_DOUBLE_EQ(highest, 3.4e32);
  EXPECT_DOUBLE_EQ(lowest, qel_rounded_bound(static_cast<double>(FLT_MIN), false, 2));

  // Inside the bounds the float quotient is normal at both ends of the areas;
  // the 1e-45 of a parameter file (1.4e-45 as a float) gives 0.
  const float largest_area = 3600.0f * 281765.0f;
  EXPECT_GE(static_cast<float>(1.2e-29) / largest_area, FLT_MIN);
  EXPECT_EQ(1e-45f / largest_area, 0.0f);
  EXPECT_LE(3.4e32f / 1e-6f, FLT_MAX);
  const QelAllowedRange range = range_of(qel_keys::A_0);
  EXPECT_EQ(range.help_text(false),
            "greater than 0, and so that its quotient by every drainage area of the DEM, from one cell to all of "
            "its cells, stays a normal float");
}

namespace
{
// The chi steps at the two ends of a grid's drainage areas, each a D8 step of
// one cell weighted by (A_0 / A)^(m/n) as every chi integral forms it, and chi
// along a path that crosses every cell diagonally at the larger of the two.
struct ChiExtremes
{
    float smallest_step, largest_step, longest_chi;
};

ChiExtremes chi_extremes(int nrows, int ncols, float cell_size, float A_0, float m_over_n)
{
  const float cells = static_cast<float>(nrows) * static_cast<float>(ncols);
  const float one_cell = cell_size * cell_size;
  const float at_outlet = qel_chi_step_own_area(cell_size, one_cell * cells, m_over_n, A_0);
  const float at_head = qel_chi_step_own_area(cell_size, one_cell, m_over_n, A_0);
  const float diagonal = std::max(at_outlet, at_head) * std::sqrt(2.0f);
  return {std::min(at_outlet, at_head), std::max(at_outlet, at_head), diagonal * cells};
}
}  // namespace

TEST(QelKeyRanges, AtTheLargestMeaningfulConcavityEveryChiStepIsANormalFloat)
{
  const struct
  {
      int nrows, ncols;
      float cell_size, A_0;
  } grids[] = {
      {545, 517, 60.0f, 1.0f},      // the example with the usual A_0
      {545, 517, 60.0f, 1.2e-29f},  // the example at its smallest A_0
      {30, 21, 10.0f, 1e30f},       // a large A_0: chi overflows first
      {2000, 3000, 0.5f, 1.0f},     // lidar cells below a metre
      {100, 100, 1.0f, 1e6f},       // A_0 between the smallest and largest areas
  };
  for (const auto& g : grids)
  {
    SCOPED_TRACE(std::to_string(g.nrows) + " x " + std::to_string(g.ncols) + " of " + std::to_string(g.cell_size) +
                 " m, A_0 " + std::to_string(g.A_0));
    const double largest = qel_largest_meaningful_concavity(g.nrows, g.ncols, g.cell_size, g.A_0);
    ASSERT_GT(largest, 0.0);
    const float bound = static_cast<float>(qel_concavity_bound(largest));
    const ChiExtremes at = chi_extremes(g.nrows, g.ncols, g.cell_size, g.A_0, bound);
    EXPECT_GE(at.smallest_step, FLT_MIN);
    EXPECT_LE(at.largest_step, FLT_MAX);
    EXPECT_TRUE(std::isfinite(at.longest_chi));
    // A tenth beyond the bound one of them leaves the normal floats.
    const ChiExtremes beyond = chi_extremes(g.nrows, g.ncols, g.cell_size, g.A_0, static_cast<float>(largest * 1.1));
    EXPECT_TRUE(beyond.smallest_step < FLT_MIN || !std::isfinite(beyond.longest_chi))
        << beyond.smallest_step << " " << beyond.longest_chi;
  }
}
