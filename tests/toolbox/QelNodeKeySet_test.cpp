// The key set of the chi store's channel maps against std::set: the rank of
// every member, no rank for any other node, the members in ascending order.
#include "toolbox/QelNodeKeySet.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
// Ranks, membership and order of the set built from `nodes`, against
// std::set, probing every member, its neighbours and the ends of the range.
void expect_like_a_sorted_set(const std::vector<int>& nodes, const std::string& label)
{
  const QelNodeKeySet keys(nodes);
  const std::set<int> reference(nodes.begin(), nodes.end());
  EXPECT_EQ(keys.size(), reference.size()) << label;
  EXPECT_EQ(keys.empty(), reference.empty()) << label;
  EXPECT_EQ(keys.ascending(), std::vector<int>(reference.begin(), reference.end())) << label;
  long expected_rank = 0;
  for (int node : reference)
  {
    ASSERT_EQ(keys.rank(node), expected_rank) << label << ": node " << node;
    ++expected_rank;
    for (int probe : {node - 65, node - 64, node - 63, node - 1, node + 1, node + 63, node + 64, node + 65})
    {
      const auto at = reference.find(probe);
      const long rank = at == reference.end() ? -1 : static_cast<long>(std::distance(reference.begin(), at));
      ASSERT_EQ(keys.rank(probe), rank) << label << ": node " << probe;
      ASSERT_EQ(keys.contains(probe), rank >= 0) << label << ": node " << probe;
    }
  }
  for (int probe : {-2147483647 - 1, -10000, -1, 0, 1, 2147483647})
    EXPECT_EQ(keys.contains(probe), reference.count(probe) == 1) << label << ": node " << probe;
}
}  // namespace

TEST(QelNodeKeySet, RanksAreThePlacesOfTheNodesInAscendingOrder)
{
  std::mt19937 generator(11);
  std::vector<int> sparse, clustered, repeated;
  std::uniform_int_distribution<int> anywhere(0, 1000000);
  for (int i = 0; i < 4000; ++i)
    sparse.push_back(anywhere(generator));
  // Channels: runs of neighbouring cells and of cells one row (1000) apart.
  for (int start = 5000; start < 400000; start += 37001)
    for (int k = 0; k < 300; ++k)
      clustered.push_back(start + (k % 2 == 0 ? k : 1000 * k));
  std::uniform_int_distribution<int> few(100, 160);
  for (int i = 0; i < 500; ++i)
    repeated.push_back(few(generator));

  std::vector<int> whole_words;  // every node of words 1 and 2, and the first of word 3
  for (int node = 64; node <= 192; ++node)
    whole_words.push_back(node);

  const std::vector<std::pair<std::string, std::vector<int>>> cases = {
      {"empty", {}},
      {"one node", {12345}},
      {"node zero", {0}},
      {"word ends", {63, 64, 127, 128, 0, 191, 192}},
      {"whole words", whole_words},
      {"one word apart", {5, 69, 133}},
      {"negative and positive", {-9999, -64, -63, -1, 0, 1, 63, 64, 5000}},
      {"listed in descending order", {900, 800, 700, 65, 64, 63, 2}},
      {"sparse over a million nodes", sparse},
      {"clustered along channels", clustered},
      {"each node listed many times", repeated}};
  for (const auto& c : cases)
    expect_like_a_sorted_set(c.second, c.first);
}

TEST(QelNodeKeySet, ADefaultSetHoldsNothing)
{
  const QelNodeKeySet keys;
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(keys.rank(0), -1);
  EXPECT_TRUE(keys.ascending().empty());
}
