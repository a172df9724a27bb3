// The bounds of the programs' float keys as a user reads and types them: a
// bound written as the help prints it is allowed, the float just beyond it
// is refused, and a number beyond every float, or one that a float holds as
// 0, is refused naming its range, never called "not a number".
#include "../../programs/qelmo-basic-metrics/parameters.hpp"
#include "../../programs/qelmo-channel-extraction/parameters.hpp"
#include "../../programs/qelmo-chi-mapping/parameters.hpp"
#include "../../programs/qelmo-cosmo-tool/parameters.hpp"
#include "../../programs/qelmo-hillslope-channel-coupling/parameters.hpp"
#include "ProgramParameterTables.hpp"
#include "TestPrograms.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"
#include "app/QelChiNumerics.hpp"
#include "app/QelParameterParser.hpp"
#include "app/QelParameterTable.hpp"
#include "toolbox/QelNumberText.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using qeltest::CommandResult;
using qeltest::ScratchDir;

namespace
{
using qeltest::ProgramTable;

// One side of a float key's range: the value a parameter file gives at the
// edge of the allowed values, and the one just beyond it.
struct Edge
{
    std::string key;
    // The bound as the help and the stops print it.
    std::string printed;
    std::string inside;
    // Beyond the bound; empty when no float lies beyond it (the text then
    // goes past the largest float).
    std::string outside;
};

std::string shortest(float value) { return qel_format_shortest(value); }

// The lower and upper edges of every float key of `table` with a bound of
// its own.
void float_key_edges(const QelParameterTable& table, std::vector<Edge>& lower, std::vector<Edge>& upper)
{
  for (const auto& entry : table.floats())
  {
    const auto found = table.ranges().find(entry.first);
    if (found == table.ranges().end())
      continue;
    const QelAllowedRange& range = found->second;
    if (range.HasMinimum)
    {
      const float bound = static_cast<float>(range.Minimum);
      const float below = std::nextafter(bound, -INFINITY);
      Edge edge{entry.first, qel_range_value_text(range.Minimum, true), "", ""};
      edge.inside = range.MinimumExcluded ? shortest(std::nextafter(bound, INFINITY)) : edge.printed;
      edge.outside = range.MinimumExcluded ? edge.printed : std::isinf(below) ? "" : shortest(below);
      lower.push_back(edge);
    }
    if (range.HasMaximum)
    {
      const float above = std::nextafter(static_cast<float>(range.Maximum), INFINITY);
      upper.push_back(
          {entry.first, qel_range_value_text(range.Maximum, true), qel_range_value_text(range.Maximum, true),
           std::isinf(above) ? "" : shortest(above)});
    }
  }
}

// The float values the parser reads for `values` (key to text), parsed
// against the program's defaults.
std::map<std::string, float> parsed_floats(const QelParameterTable& table,
                                           const std::vector<std::pair<std::string, std::string>>& values)
{
  ScratchDir dir;
  std::string contents;
  for (const auto& value : values)
    contents += value.first + ": " + value.second + "\n";
  qeltest::write_file(dir.file("run.driver"), contents);
  return qeltest::silently([&] {
    QelParameterParser parser(dir.path(), "run.driver");
    parser.parse_all_parameters(table.defaults());
    return parser.get_float_parameters();
  });
}

std::vector<std::pair<std::string, std::string>> inside_values(const std::vector<Edge>& edges)
{
  std::vector<std::pair<std::string, std::string>> values;
  for (const Edge& edge : edges)
    values.emplace_back(edge.key, edge.inside);
  return values;
}

std::vector<std::pair<std::string, std::string>> outside_values(const std::vector<Edge>& edges)
{
  std::vector<std::pair<std::string, std::string>> values;
  for (const Edge& edge : edges)
    if (!edge.outside.empty())
      values.emplace_back(edge.key, edge.outside);
  return values;
}
}  // namespace

TEST(QelFloatKeyBounds, EveryFloatKeyTakesTheBoundsItsHelpPrintsAndNoFloatBeyond)
{
  std::size_t edges_checked = 0;
  for (const ProgramTable& t : qeltest::program_parameter_tables())
  {
    SCOPED_TRACE(t.program);
    std::vector<Edge> lower, upper;
    float_key_edges(t.table, lower, upper);
    for (const std::vector<Edge>* edges : {&lower, &upper})
    {
      // The help prints each bound as the stops do.
      for (const Edge& edge : *edges)
        EXPECT_TRUE(qeltest::contains(t.table.help().at(edge.key)[3], edge.printed))
            << edge.key << ": " << edge.printed;
      const std::map<std::string, float> inside = parsed_floats(t.table, inside_values(*edges));
      for (const Edge& edge : *edges)
        EXPECT_TRUE(t.table.ranges().at(edge.key).allows(inside.at(edge.key))) << edge.key << ": " << edge.inside;
      const std::map<std::string, float> outside = parsed_floats(t.table, outside_values(*edges));
      for (const Edge& edge : *edges)
      {
        if (edge.outside.empty())
          continue;
        EXPECT_FALSE(t.table.ranges().at(edge.key).allows(outside.at(edge.key))) << edge.key << ": " << edge.outside;
      }
      edges_checked += edges->size();
    }
  }
  EXPECT_GT(edges_checked, 100u);
}

TEST(QelFloatKeyBounds, ANumberBeyondEveryFloatIsRefusedWithTheFloatsRange)
{
  // The keys that take any finite value print the largest float as their
  // bounds; the text just beyond either of them, or far beyond, is a number
  // no float holds.
  const std::string range = "; it must be at least -3.4028235e+38 and at most 3.4028235e+38 (the range of the "
                            "32-bit float that holds it).";
  for (const ProgramTable& t : qeltest::program_parameter_tables())
  {
    std::vector<Edge> lower, upper;
    float_key_edges(t.table, lower, upper);
    for (const std::vector<Edge>* edges : {&lower, &upper})
      for (const Edge& edge : *edges)
      {
        if (!edge.outside.empty())
          continue;
        const std::string beyond = edges == &lower ? "-3.4028236e+38" : "1e39";
        SCOPED_TRACE(std::string(t.program) + " " + edge.key + ": " + beyond);
        ScratchDir dir;
        qeltest::write_file(dir.file("run.driver"), edge.key + ": " + beyond + "\n");
        const std::string path = dir.path();
        const QelParameterTable& table = t.table;
        const CommandResult result = qeltest::run_in_child([&] {
          QelParameterParser parser(path, "run.driver");
          parser.parse_all_parameters(table.defaults());
        });
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_TRUE(qeltest::contains(result.standard_output,
                                      "\nFATAL ERROR: in the parameter file \"" + path + "/run.driver\" the parameter \"" +
                                          edge.key + "\" is " + beyond + range + "\n"))
            << result.standard_output;
        EXPECT_FALSE(qeltest::contains(result.standard_output, "not a number"));
      }
  }
}

TEST(QelFloatKeyBounds, RunsTakeThePrintedBoundsAndNameTheRealOnes)
{
  // The valley DEM: 30 x 21 cells of 10 m. Its reference areas run from the
  // smallest normal float times its whole area up, as the help says.
  double lowest = 0, highest = 0;
  qel_meaningful_reference_areas(qeltest::kValleyRows, qeltest::kValleyCols, 10.0, lowest, highest);
  const std::string reference_bound = qel_range_value_text(lowest, true);
  const std::string reference_stop =
      "it must be at least " + reference_bound +
      " (so that its quotient by every drainage area of the DEM, from one cell to all of its cells, stays a normal "
      "float).\n";
  struct Case
  {
      const char* program;
      std::string line;
      int status;
      // The end of the stop, after the value.
      std::string stop;
  };
  const std::vector<Case> cases = {
      // The bounds "Allowed: at least -3.4028235e+38 and at most 3.4028235e+38" print.
      {"qelmo-basic-metrics", "HI_lower_limit: -3.4028235e+38", 0, ""},
      {"qelmo-hillslope-channel-coupling", "Threshold_Hilltop_Curvature: 3.4028235e+38", 0, ""},
      {"qelmo-basic-metrics", "HI_lower_limit: -3.4028236e+38", 1,
       "is -3.4028236e+38; it must be at least -3.4028235e+38 and at most 3.4028235e+38 (the range of the 32-bit "
       "float that holds it).\n"},
      // A reference area nearer 0 than the smallest float, a subnormal one
      // and 0 all get the bound of the DEM; the bound itself runs.
      {"qelmo-chi-mapping", "A_0: 1e-320", 1, "is 1e-320; " + reference_stop},
      {"qelmo-chi-mapping", "A_0: 1e-45", 1, "is 1e-45; " + reference_stop},
      {"qelmo-chi-mapping", "A_0: 0", 1, "is 0; " + reference_stop},
      {"qelmo-chi-mapping", "A_0: " + reference_bound, 0, ""},
      // A number above 0 that a float holds as 0 is named with the float.
      {"qelmo-chi-mapping", "SA_vertical_interval: 1e-50", 1,
       "is 1e-50, which is 0 as a 32-bit float; it must be greater than 0.\n"},
      {"qelmo-chi-mapping", "SA_vertical_interval: 1e-45", 0, ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.program) + " " + c.line);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const CommandResult result =
        qeltest::run_program_with_driver(c.program, dir, "only_check_parameters: true\n" + c.line + "\n");
    EXPECT_EQ(result.exit_status, c.status) << result.standard_output;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "not a number"));
    if (c.status == 0)
      continue;
    const std::string key = c.line.substr(0, c.line.find(':'));
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\nFATAL ERROR: in the parameter file \"" + dir.path() +
                                                              "/run.driver\" the parameter \"" + key + "\" " + c.stop))
        << result.standard_output;
  }
}
