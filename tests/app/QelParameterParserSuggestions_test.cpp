// The key suggested for a key of the parameter file that no table declares:
// of the declared keys equally near it, the first in the order searched
// wins, and the parser searches the declared keys in sorted order, whatever
// table declares them, before its own file keys.
#include "app/QelParameterParser.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

TEST(QelParameterParserSuggestions, OfEquallyNearKeysTheFirstSearchedIsSuggested)
{
  const struct
  {
      const char* key;
      std::vector<std::string> candidates;
      const char* suggested;
  } cases[] = {
      {"A_1", {"A_0", "A_2"}, "A_0"},
      {"A_1", {"A_2", "A_0"}, "A_2"},
      {"snow_x", {"snow_v", "snow_w", "snowy"}, "snow_v"},
      // A nearer key later in the list still wins.
      {"A_1", {"A_22", "A_0", "A_1x"}, "A_0"},
      {"min_slope_c", {"min_slope_ab", "min_slope_a", "min_slope_b"}, "min_slope_a"},
      // Two edits are allowed from 8 to 15 characters: both are two away.
      {"threshold_x", {"threshold_ab", "threshold_yz"}, "threshold_ab"},
      {"threshold_x", {"threshold_yz", "threshold_ab"}, "threshold_yz"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel_closest_key(c.key, c.candidates), c.suggested) << c.key << " among " << c.candidates.front();
}

TEST(QelParameterParserSuggestions, TheParserSearchesTheDeclaredKeysInSortedOrder)
{
  // "min_slope_c" is one edit from the float "min_slope_b" and from the bool
  // "min_slope_a": the floats are parsed first, the sorted order names the
  // bool.
  qeltest::ScratchDir dir;
  qeltest::write_file(dir.file("run.driver"), "min_slope_c: 1\np: 2\n");
  const QelRecordedReport quiet;
  QelParameterParser parser(dir.path(), "run.driver");
  parser.parse_all_parameters(std::map<std::string, float>{{"min_slope_b", 1.0f}, {"n", 1.0f}},
                              std::map<std::string, int>{{"m", 1}},
                              std::map<std::string, bool>{{"min_slope_a", false}},
                              std::map<std::string, std::string>{});
  const std::vector<QelIgnoredKey>& ignored = parser.ignored_keys();
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0].Key, "min_slope_c");
  EXPECT_EQ(ignored[0].Suggestion, "min_slope_a");
  // "p" is one edit from "m" and from "n".
  EXPECT_EQ(ignored[1].Key, "p");
  EXPECT_EQ(ignored[1].Suggestion, "m");
}
