// The fill-and-route rule: what it takes from a run's keys, and what each of
// its choices does to a surface and to the routing of it.
#include "app/QelFillAndRoute.hpp"
#include "app/QelSharedKeys.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qeltest::cells;
using qeltest::raster_from_rows;

namespace
{
const float kNoData = -9999.0f;

// The switches of the rule a run may hold: absent where its program does not
// declare them.
struct FillKeys
{
    const char* raster_is_filled;
    const char* carve_before_fill;
    const char* spiral_trimmer;
};

void hold(QelRunParameters& parameters, const QelBoolKey& key, const char* value)
{
  if (value != nullptr)
    parameters.set(key, std::string(value) == "true");
}

QelRunParameters run_with(const FillKeys& keys, float min_slope = 0.0001f)
{
  QelRunParameters parameters;
  parameters.set(qel_keys::min_slope_for_fill, min_slope);
  parameters.BoundaryConditions = {"n", "n", "n", "n"};
  hold(parameters, qel_keys::raster_is_filled, keys.raster_is_filled);
  hold(parameters, qel_keys::carve_before_fill, keys.carve_before_fill);
  hold(parameters, qel_keys::use_spiral_trimmer_for_edge_influence, keys.spiral_trimmer);
  return parameters;
}

// 7 x 7 cells at 50 m crossed in row 3 by a channel that rises east from an
// outlet on the western edge, dammed by a 30 m cell beside the outlet: the
// fill floods the channel up to the dam, breaching cuts the dam down.
QelRaster dammed_channel()
{
  std::vector<std::vector<float>> rows(7, std::vector<float>(7, 50.0f));
  rows[3] = {10, 30, 20, 21, 22, 23, 24};
  return raster_from_rows(rows);
}

// 6 x 7 cells: a slope inside a ring of nodata.
QelRaster slope_in_a_nodata_ring()
{
  std::vector<std::vector<float>> rows;
  for (int row = 0; row < 6; ++row)
  {
    rows.emplace_back();
    for (int col = 0; col < 7; ++col)
      rows.back().push_back(row == 0 || col == 0 || row == 5 || col == 6 ? kNoData
                                                                          : static_cast<float>(10 * row + col));
  }
  return raster_from_rows(rows);
}

bool shares_grid(const QelRaster& a, const QelRaster& b)
{
  return a.get_RasterData_shared()[0] == b.get_RasterData_shared()[0];
}
}  // namespace

TEST(QelFillAndRoute, TheRuleOfARunsDemFollowsEachKeyWhereTheProgramDeclaresIt)
{
  const struct
  {
      const char* label;
      FillKeys keys;
      bool taken_as_filled, breached_first;
      QelEdgeTreatment edges;
  } cases[] = {
      {"no key declared", {nullptr, nullptr, nullptr}, false, false, QelEdgeTreatment::Kept},
      {"every key declared, all off", {"false", "false", "false"}, false, false, QelEdgeTreatment::Kept},
      {"declared filled", {"true", nullptr, nullptr}, true, false, QelEdgeTreatment::Kept},
      {"breached first", {nullptr, "true", nullptr}, false, true, QelEdgeTreatment::Kept},
      {"trimmed", {nullptr, nullptr, "true"}, false, false, QelEdgeTreatment::TrimmedAndReplaced},
      {"declared filled and breached: both held", {"true", "true", "false"}, true, true, QelEdgeTreatment::Kept},
      {"all on", {"true", "true", "true"}, true, true, QelEdgeTreatment::TrimmedAndReplaced},
  };
  for (const auto& c : cases)
  {
    QelRunParameters parameters = run_with(c.keys, 0.25f);
    parameters.BoundaryConditions = {"b", "n", "p", "n"};
    const QelFillAndRoute rule = QelFillAndRoute::create(parameters);
    EXPECT_EQ(rule.TakenAsFilled, c.taken_as_filled) << c.label;
    EXPECT_EQ(rule.BreachedFirst, c.breached_first) << c.label;
    EXPECT_EQ(rule.Edges, c.edges) << c.label;
    EXPECT_EQ(rule.MinSlope, 0.25f) << c.label;
    EXPECT_TRUE(rule.Announced) << c.label;
    EXPECT_EQ(rule.BoundaryConditions, (std::vector<std::string>{"b", "n", "p", "n"})) << c.label;

    // A surface a step derives is filled whatever raster_is_filled says of
    // the DEM, keeps its edges and is filled silently; its breaching and
    // slope are the DEM's.
    const QelFillAndRoute derived = rule.of_derived_surface();
    EXPECT_FALSE(derived.TakenAsFilled) << c.label;
    EXPECT_EQ(derived.BreachedFirst, c.breached_first) << c.label;
    EXPECT_EQ(derived.Edges, QelEdgeTreatment::Kept) << c.label;
    EXPECT_EQ(derived.MinSlope, 0.25f) << c.label;
    EXPECT_FALSE(derived.Announced) << c.label;
    EXPECT_EQ(derived.BoundaryConditions, rule.BoundaryConditions) << c.label;
  }
}

TEST(QelFillAndRoute, FillTakesBreachesOrFillsTheSurfaceAsTheRuleSays)
{
  const QelRaster dem = dammed_channel();
  float min_slope = 0.001f;
  const std::vector<float> filled = cells(dem.fill(min_slope));
  const std::vector<float> breached_and_filled = cells(dem.Breaching_Lindsay2016().fill(min_slope));
  // The fixture tells the three apart.
  ASSERT_NE(filled, breached_and_filled);
  ASSERT_NE(filled, cells(dem));

  const struct
  {
      const char* label;
      FillKeys keys;
      std::vector<float> expected;
      std::string said;
  } cases[] = {
      {"filled", {"false", "false", nullptr}, filled,
       "Let me fill that raster for you, the min slope is: 0.001\n"},
      {"breached, then filled", {"false", "true", nullptr}, breached_and_filled,
       "Let me fill that raster for you, the min slope is: 0.001\n"},
      {"taken as filled, even with breaching asked", {"true", "true", nullptr}, cells(dem),
       "You have chosen to use a filled raster.\n"},
  };
  for (const auto& c : cases)
  {
    const QelFillAndRoute rule = QelFillAndRoute::create(run_with(c.keys, min_slope));
    {
      const QelRecordedReport report;
      const QelRaster result = rule.fill(dem);
      EXPECT_EQ(report.text(QelReportChannel::Notice), c.said) << c.label;
      EXPECT_EQ(report.text(), c.said) << c.label;
      EXPECT_EQ(cells(result), c.expected) << c.label;
      EXPECT_EQ(shares_grid(result, dem), rule.TakenAsFilled) << c.label;
    }

    // The same choice without a word for a surface a step derives, which is
    // never taken as filled.
    const QelFillAndRoute derived = rule.of_derived_surface();
    const QelRecordedReport report;
    const QelRaster result = derived.fill(dem);
    EXPECT_EQ(report.text(), "") << c.label;
    EXPECT_EQ(cells(result), derived.BreachedFirst ? breached_and_filled : filled) << c.label;
    EXPECT_FALSE(shares_grid(result, dem)) << c.label;
  }
  EXPECT_EQ(cells(dem), cells(dammed_channel())) << "the surface is not changed";
}

TEST(QelFillAndRoute, EdgesAreKeptReplacedOrTrimmedAndNeverWrittenOnTheDemsGrid)
{
  const QelRaster dem = slope_in_a_nodata_ring();
  const std::string warning = "Warning, I have replaced the edges of your DEM with nodata\n"
                              "This usually means I am trying to remove nodes influence by the edge\n";
  const struct
  {
      const char* label;
      QelEdgeTreatment edges;
      int rows, cols;
      std::string said;
  } cases[] = {
      {"kept", QelEdgeTreatment::Kept, 6, 7, ""},
      {"replaced", QelEdgeTreatment::ReplacedWithNodata, 6, 7, warning},
      {"trimmed and replaced", QelEdgeTreatment::TrimmedAndReplaced, 4, 5, warning},
  };
  for (const auto& c : cases)
    for (bool taken_as_filled : {true, false})
    {
      QelFillAndRoute rule = QelFillAndRoute::create(run_with({taken_as_filled ? "true" : "false", nullptr, nullptr}));
      rule.Edges = c.edges;
      const std::string label = std::string(c.label) + (taken_as_filled ? ", taken as filled" : ", filled");
      const QelRecordedReport report;
      const QelRaster conditioned = rule.condition(dem);
      const std::string said = report.text();
      EXPECT_NE(said.find(c.said), std::string::npos) << label << "\n" << said;
      EXPECT_EQ(said.find("Warning") != std::string::npos, c.edges != QelEdgeTreatment::Kept) << label;
      ASSERT_EQ(conditioned.get_NRows(), c.rows) << label;
      ASSERT_EQ(conditioned.get_NCols(), c.cols) << label;
      EXPECT_EQ(shares_grid(conditioned, dem), taken_as_filled && c.edges == QelEdgeTreatment::Kept) << label;

      // Replaced: every outer cell is nodata and the inner cells hold the
      // surface's; trimmed: the grid begins one cell in, at the DEM's (1, 1).
      const int offset = c.edges == QelEdgeTreatment::TrimmedAndReplaced ? 1 : 0;
      for (int row = 0; row < c.rows; ++row)
        for (int col = 0; col < c.cols; ++col)
        {
          const bool outer = row == 0 || col == 0 || row == c.rows - 1 || col == c.cols - 1;
          if (c.edges != QelEdgeTreatment::Kept && outer)
          {
            EXPECT_TRUE(conditioned.is_nodata(row, col)) << label << " " << row << "," << col;
          }
          else if (taken_as_filled)
          {
            EXPECT_EQ(conditioned.get_data_element(row, col), dem.get_data_element(row + offset, col + offset))
                << label << " " << row << "," << col;
          }
        }
      EXPECT_EQ(cells(dem), cells(slope_in_a_nodata_ring())) << label << ": the DEM's grid is not written";
    }
}

TEST(QelFillAndRoute, RoutingUsesTheRulesBoundaryConditionsOnTheConditionedSurface)
{
  const QelRaster dem = slope_in_a_nodata_ring();
  const struct
  {
      const char* label;
      const char* spiral_trimmer;
      int nodes, rows, cols;
  } cases[] = {
      // The ring of nodata leaves 4 x 5 nodes; trimmed, the new outer ring
      // goes too, leaving 2 x 3.
      {"edges kept", "false", 20, 6, 7},
      {"trimmed", "true", 6, 4, 5},
  };
  for (const auto& c : cases)
  {
    QelRunParameters parameters = run_with({nullptr, nullptr, c.spiral_trimmer});
    parameters.BoundaryConditions = {"n", "b", "n", "n"};
    const QelFillAndRoute rule = QelFillAndRoute::create(parameters);
    const QelFlowInfo flow = qeltest::silently([&] { return rule.fill_and_route(dem); });
    EXPECT_EQ(flow.get_NDataNodes(), c.nodes) << c.label;
    EXPECT_EQ(flow.get_NRows(), c.rows) << c.label;
    EXPECT_EQ(flow.get_NCols(), c.cols) << c.label;
    EXPECT_EQ(flow.get_BoundaryConditions(), (std::vector<std::string>{"n", "b", "n", "n"})) << c.label;

    // One call or three: the same routing.
    const QelRaster conditioned = qeltest::silently([&] { return rule.condition(dem); });
    const QelFlowInfo routed = rule.route(conditioned);
    EXPECT_EQ(routed.get_Receivers(), flow.get_Receivers()) << c.label;
    EXPECT_EQ(routed.get_SVector(), flow.get_SVector()) << c.label;
  }
}
