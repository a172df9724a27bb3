// The per-node map of the chi store against std::map: ordered iteration,
// reads that add missing nodes with 0, lookups that do not, stable
// references while nodes are added.
#include "chi/QelNodeMap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

TEST(QelNodeMap, BehavesAsAnOrderedMapWhoseReadsAddMissingNodes)
{
  QelNodeMap<float> map;
  std::map<int, float> reference;
  std::mt19937 generator(3);
  std::uniform_int_distribution<int> node(0, 5000);
  for (int i = 0; i < 20000; ++i)
  {
    const int key = node(generator);
    if (i % 3 == 0)
    {
      // A read: the node is added with 0 when missing.
      EXPECT_EQ(map[key], reference[key]);
    }
    else
    {
      map[key] = static_cast<float>(i);
      reference[key] = static_cast<float>(i);
    }
    if (i % 4999 == 0)
    {
      // Iteration in ascending node order, in the middle of the additions.
      std::vector<std::pair<int, float>> entries(map.begin(), map.end());
      std::vector<std::pair<int, float>> expected(reference.begin(), reference.end());
      ASSERT_EQ(entries, expected);
    }
  }
  EXPECT_EQ(map.size(), reference.size());
  std::vector<std::pair<int, float>> entries(map.begin(), map.end());
  EXPECT_EQ(entries, (std::vector<std::pair<int, float>>(reference.begin(), reference.end())));
}

TEST(QelNodeMap, LookupsWithoutAdding)
{
  QelNodeMap<int> map;
  map[7] = 3;
  EXPECT_EQ(map.find(8), nullptr);
  EXPECT_FALSE(map.contains(8));
  EXPECT_EQ(map.get(8, -1), -1);
  EXPECT_EQ(map.count(7), 1u);
  EXPECT_EQ(map.size(), 1u);
  // values_at adds what it lacks, as operator[] would.
  EXPECT_EQ(map.values_at({7, 9, 7}), (std::vector<int>{3, 0, 3}));
  EXPECT_EQ(map.size(), 2u);
  // assign: a node listed twice keeps its last value.
  map.assign({5, 2, 5}, {1, 2, 3});
  std::vector<std::pair<int, int>> entries(map.begin(), map.end());
  EXPECT_EQ(entries, (std::vector<std::pair<int, int>>{{2, 2}, {5, 3}}));
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains(5));
}

TEST(QelNodeMap, AReferenceSurvivesFurtherAdditions)
{
  QelNodeMap<double> map;
  double& first = map[100];
  first = 1.5;
  for (int node = 0; node < 10000; ++node)
    map[node + 1000] = node;
  EXPECT_EQ(first, 1.5);
  map[1] = map[100];  // the read of 100 stays valid while 1 is added
  EXPECT_EQ(map.get(1), 1.5);
}
