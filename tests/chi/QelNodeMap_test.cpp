// The per-node map of the chi store against std::map: ordered iteration,
// reads that add missing nodes with 0, lookups that do not, stable
// references while nodes are added; filled node by node and on a shared
// key set.
#include "chi/QelNodeMap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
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

namespace
{
using Entries = std::vector<std::pair<int, float>>;

Entries entries_of(const QelNodeMap<float>& map) { return Entries(map.begin(), map.end()); }
Entries entries_of(const std::map<int, float>& map) { return Entries(map.begin(), map.end()); }
std::vector<std::pair<int, int>> entries_of_ints(const QelNodeMap<int>& map)
{
  return std::vector<std::pair<int, int>>(map.begin(), map.end());
}
}  // namespace

// A map filled on a shared key set answers as one filled node by node: the
// same lookups, overwrites, additions (below, inside and above the set's
// range) and ascending iteration, also after an iteration has sorted in the
// additions.
TEST(QelNodeMap, AMapOnAKeySetBehavesAsTheMapFilledNodeByNode)
{
  std::mt19937 generator(5);
  for (int round = 0; round < 4; ++round)
  {
    // A channel-like node list: runs along rows and columns, some nodes twice.
    std::vector<int> nodes;
    std::vector<float> values;
    std::uniform_int_distribution<int> start(1000, 200000), length(1, 150), step(0, 3);
    for (int run = 0; run < 40; ++run)
    {
      int node = start(generator);
      const int stride = step(generator) == 0 ? 1 : 700;
      for (int k = length(generator); k > 0; --k, node += stride)
      {
        nodes.push_back(node);
        values.push_back(static_cast<float>(nodes.size()) * 0.5f - 300.0f);
      }
    }
    const auto keys = std::make_shared<const QelNodeKeySet>(nodes);
    QelNodeMap<float> map;
    map.assign(keys, nodes, values);
    QelNodeMap<float> plain;
    plain.assign(nodes, values);
    std::map<int, float> reference;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      reference[nodes[i]] = values[i];  // a node listed twice keeps its last value
    ASSERT_EQ(entries_of(map), entries_of(reference));
    ASSERT_EQ(entries_of(map), entries_of(plain));

    // A second map on the same key set and a copy of the first are independent of it.
    QelNodeMap<float> other;
    other.assign(keys, nodes, std::vector<float>(nodes.size(), 7.0f));
    QelNodeMap<float> copy = map;

    std::uniform_int_distribution<int> pick(0, static_cast<int>(nodes.size()) - 1), anywhere(-50, 250000),
        action(0, 4);
    // Nodes that are added and met again while the key set still places the
    // stored ones (the first iteration sorts the additions in).
    std::vector<int> extra;
    for (int k = 0; k < 300; ++k)
      extra.push_back(anywhere(generator));
    std::uniform_int_distribution<int> pick_extra(0, static_cast<int>(extra.size()) - 1);
    for (int i = 0; i < 6000; ++i)
    {
      // A third of the operations on stored nodes, a third on the extra
      // nodes, a third anywhere (mostly missing).
      const int node = i % 3 == 0   ? nodes[static_cast<std::size_t>(pick(generator))]
                       : i % 3 == 1 ? extra[static_cast<std::size_t>(pick_extra(generator))]
                                    : anywhere(generator);
      const auto expected = reference.find(node);
      switch (action(generator))
      {
        case 0:
          ASSERT_EQ(map.find(node) != nullptr, expected != reference.end()) << node;
          ASSERT_EQ(map.contains(node), expected != reference.end()) << node;
          ASSERT_EQ(map.get(node, -1.0f), expected == reference.end() ? -1.0f : expected->second) << node;
          break;
        case 1:
          ASSERT_EQ(map[node], reference[node]) << node;  // a read adds a missing node with 0
          break;
        case 2:
          map[node] = static_cast<float>(i);
          reference[node] = static_cast<float>(i);
          break;
        case 3:
          map.set(node, -static_cast<float>(i));
          reference[node] = -static_cast<float>(i);
          break;
        default:
          ASSERT_EQ(map.values_at({node, nodes.front()}),
                    (std::vector<float>{reference[node], reference[nodes.front()]}));
      }
      ASSERT_EQ(map.size(), reference.size());
      if (i % 2000 == 1999)
      {
        ASSERT_EQ(entries_of(map), entries_of(reference));
      }
    }
    EXPECT_EQ(entries_of(map), entries_of(reference));
    EXPECT_EQ(entries_of(copy), entries_of(plain));
    for (int node : nodes)
      EXPECT_EQ(other.get(node), 7.0f) << node;
    EXPECT_EQ(other.size(), keys->size());
  }
}

TEST(QelNodeMap, AKeySetMapKeepsReferencesWhileNodesAreAddedAndClearsToEmpty)
{
  const std::vector<int> nodes = {640, 10, 64, 63, 700};
  const auto keys = std::make_shared<const QelNodeKeySet>(nodes);
  QelNodeMap<int> map;
  map.assign(keys, nodes, {1, 2, 3, 4, 5});
  int& stored = map[64];
  for (int node = 0; node < 5000; ++node)
    if (!keys->contains(node))
      map[node] = -node;
  EXPECT_EQ(stored, 3);
  map[6000] = map[700];  // the read of a key-set node stays valid while 6000 is added
  EXPECT_EQ(map.get(6000), 5);
  EXPECT_EQ(map.size(), 5001u);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains(64));
  // An empty key set, or none, leaves the map empty.
  map.assign(std::make_shared<const QelNodeKeySet>(), {}, {});
  EXPECT_TRUE(map.empty());
  map.assign(nullptr, {}, {});
  EXPECT_TRUE(map.empty());
  // Lists of unequal lengths: the nodes that have a value, as node by node.
  map.assign(keys, nodes, {1, 2});
  EXPECT_EQ(entries_of_ints(map), (std::vector<std::pair<int, int>>{{10, 2}, {640, 1}}));
}
