// The ranges of the numeric keys: bounds compared as the key holds its value,
// the texts the stops and the help print, and the bounds that come from the
// grid.
#include "app/QelChiNumerics.hpp"
#include "app/QelParameterKey.hpp"
#include "app/QelParameterTable.hpp"
#include "toolbox/QelNumberText.hpp"

#include <gtest/gtest.h>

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
