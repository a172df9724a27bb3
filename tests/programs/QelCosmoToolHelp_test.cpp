// The help rows of the cosmogenic program show the defaults it runs with,
// and every float key of its own carries the range of its quantity.
#include "HelpDefaults.hpp"

#include "../../programs/qelmo-cosmo-tool/parameters.hpp"

#include <set>

TEST(QelCosmoToolHelp, EveryRowShowsTheDefaultInForce)
{
  qeltest::expect_help_shows_the_defaults_in_force(cosmo_tool_parameters(), {});
  qeltest::expect_readme_shows_the_table("qelmo-cosmo-tool", cosmo_tool_parameters());
}

// A float key without both ends of a range lets a value through that takes
// the formulas beyond their quantity (a negative erosion rate, a density of
// 1e-45, a spacing of 3e38): each has a least and a greatest value, its
// default lies between them, and its help row says what they are. The keys
// the program shares with the others keep the ranges of the shared table.
TEST(QelCosmoToolHelp, EveryFloatKeyOfItsOwnHasTheRangeOfItsQuantity)
{
  const QelParameterTable table = cosmo_tool_parameters();
  const std::set<std::string> shared = {"minimum_elevation", "maximum_elevation", "min_slope_for_fill", "A_0",
                                        "m_over_n"};
  int own = 0;
  for (const auto& entry : table.floats())
  {
    if (shared.count(entry.first) != 0)
      continue;
    ++own;
    const auto range = table.ranges().find(entry.first);
    ASSERT_NE(range, table.ranges().end()) << entry.first << " has no range";
    EXPECT_TRUE(range->second.HasMinimum) << entry.first;
    EXPECT_TRUE(range->second.HasMaximum) << entry.first;
    EXPECT_TRUE(range->second.allows(entry.second)) << entry.first << ": its default is out of its range";
    const std::string& guidance = table.help().at(entry.first).at(3);
    EXPECT_NE(guidance.find(range->second.text()), std::string::npos)
        << entry.first << ": the help says \"" << guidance << "\", the range is " << range->second.text();
  }
  EXPECT_EQ(own, 30);
}
