// The fill's queues: the open queue against the standard heap on (key, order
// pushed), on runs that push as the flood does: never below the level last
// taken, with many equal keys, keys close to the boundaries of every byte
// and far above, and keys below the level (a NaN with its sign bit set),
// which are taken at the level; its least key read before each pop; the
// first-in, first-out ring; and the cells put aside by key.
#include "flow/QelFillQueue.hpp"
#include "TestOrderKeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <queue>
#include <string>
#include <vector>

using qel_fill::FillQueue;
using qel_fill::order_key;

namespace
{
struct Expected
{
  std::uint32_t key;
  std::uint64_t pushed;
  std::uint32_t index;
  bool operator>(const Expected& other) const
  {
    return key > other.key || (key == other.key && pushed > other.pushed);
  }
};

// Pops everything, pushing `spawn(key)` new keys after each pop (and `seeds`
// at the start), and compares every pop with the standard heap.
void expect_same_order(const std::string& name, const std::vector<std::uint32_t>& seeds,
                       const std::function<std::vector<std::uint32_t>(std::uint32_t)>& spawn, std::size_t limit)
{
  FillQueue<std::uint32_t> queue;
  std::priority_queue<Expected, std::vector<Expected>, std::greater<Expected>> expected;
  std::uint64_t pushed = 0;
  std::uint32_t level = 0;
  auto push = [&](std::uint32_t key) {
    const std::uint32_t index = static_cast<std::uint32_t>(pushed);
    queue.push(qeltest::float_of_key(key), index);
    expected.push({std::max(key, level), pushed++, index});
  };
  for (std::uint32_t key : seeds)
    push(key);
  std::size_t popped = 0;
  while (!expected.empty())
  {
    ASSERT_FALSE(queue.empty()) << name << ": empty after " << popped << " pops";
    const auto entry = queue.pop([](std::uint32_t) {});
    const Expected want = expected.top();
    expected.pop();
    ASSERT_EQ(entry.Index, want.index) << name << ": pop " << popped << " (key " << want.key << ")";
    ASSERT_EQ(entry.Key, want.key) << name << ": pop " << popped;
    level = want.key;
    ++popped;
    if (pushed < limit)
      for (std::uint32_t key : spawn(level))
        push(key);
  }
  EXPECT_TRUE(queue.empty()) << name;
  EXPECT_EQ(popped, pushed) << name;
}
}  // namespace

TEST(QelFillQueue, TakesKeysInOrderAndEqualKeysInTheOrderPushed)
{
  std::uint32_t state = 7;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  // Steps above the level: none (a tie), a few units, up to a byte, across
  // each byte's boundary, or far (any higher key); now and then a NaN with
  // its sign bit set, which orders below every elevation.
  auto step = [&](std::uint32_t level) -> std::uint32_t {
    const std::uint32_t room = 0xFFFFFFFFu - level;
    switch (next() % 8)
    {
    case 0:
    case 1:
      return level;
    case 2:
      return level + std::min<std::uint32_t>(room, next() % 4);
    case 3:
      return level + std::min<std::uint32_t>(room, next() % 256);
    case 4:
    {
      // Just below or above the next multiple of 2^8, 2^16 or 2^24.
      const int bits = 8 * (1 + static_cast<int>(next() % 3));
      const std::uint64_t boundary = ((std::uint64_t(level) >> bits) + 1) << bits;
      const std::uint64_t key = boundary - 2 + next() % 4;
      return key > 0xFFFFFFFFu ? level : static_cast<std::uint32_t>(std::max<std::uint64_t>(key, level));
    }
    case 5:
      return level + (room == 0 ? 0 : next() % (room / 4096 + 1));
    case 6:
      return level + (room == 0 ? 0 : next() % room);
    default:
      return next() % 0x00400000u;  // below -inf: a NaN with the sign bit set
    }
  };
  struct Run
  {
    const char* name;
    std::vector<std::uint32_t> seeds;
    std::size_t children;
  };
  const Run runs[] = {
      {"from the lowest keys", {0, 1, 0, 255, 256, 65535, 65536}, 2},
      {"around zero", {order_key(-0.0f), order_key(0.0f), order_key(-1e-40f), order_key(1e-40f)}, 3},
      {"from ordinary elevations", {order_key(200.0f), order_key(255.99998f), order_key(256.0f), order_key(-3.5f)}, 2},
  };
  for (const Run& run : runs)
    expect_same_order(
        run.name, run.seeds,
        [&](std::uint32_t level) {
          std::vector<std::uint32_t> keys;
          const std::size_t count = next() % (2 * run.children + 1);
          for (std::size_t i = 0; i < count; ++i)
            keys.push_back(step(level));
          return keys;
        },
        200000);
}

TEST(QelFillQueue, ALargeFlatLeavesInTheOrderItCameIn)
{
  // Tens of thousands of entries at one key, pushed while the level is
  // taken, with higher keys among them: the level drops the entries taken
  // as it goes and keeps the rest in order.
  const std::uint32_t flat = order_key(3000.0f);
  std::uint32_t count = 0;
  expect_same_order(
      "flat", {flat},
      [&](std::uint32_t level) {
        ++count;
        std::vector<std::uint32_t> keys = {level, level};
        if (count % 7 == 0)
          keys.push_back(level + 1 + count % 300);
        return keys;
      },
      60000);
}

// The least key, read without taking anything before every pop: on pushes
// as the flood makes them (never below the level, many equal, some far
// above, so that levels come from the buckets of every digit), it is the
// least key queued, and the pop then gives an entry of it, the levels whole
// and in the order pushed.
TEST(QelFillQueue, ReadsTheLeastKeyBeforeEveryPop)
{
  std::uint32_t state = 99;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 4;
  };
  FillQueue<std::uint32_t> queue;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;  // key, index, in push order
  std::uint32_t level = order_key(100.0f), pushed = 0;
  auto push = [&](std::uint32_t key) {
    queue.push(qeltest::float_of_key(key), pushed);
    pending.push_back({key, pushed++});
  };
  for (int i = 0; i < 6; ++i)
    push(level + next() % 3);
  std::vector<std::uint32_t> expected_level;
  int levels = 0, far_levels = 0;
  for (int pop = 0; !pending.empty(); ++pop)
  {
    if (expected_level.empty())
    {
      std::uint32_t least = pending[0].first;
      for (const auto& entry : pending)
        least = std::min(least, entry.first);
      for (auto it = pending.begin(); it != pending.end();)
        if (it->first == least)
        {
          expected_level.push_back(it->second);
          it = pending.erase(it);
        }
        else
          ++it;
      far_levels += (least >> 8) != (level >> 8);
      level = least;
      ++levels;
    }
    ASSERT_EQ(queue.least_key(), level) << "pop " << pop;
    // Read twice: reading takes nothing.
    ASSERT_EQ(queue.least_key(), level) << "pop " << pop;
    const auto entry = queue.pop([](std::uint32_t) {});
    ASSERT_EQ(entry.Index, expected_level.front()) << "pop " << pop;
    ASSERT_EQ(entry.Key, level) << "pop " << pop;
    expected_level.erase(expected_level.begin());
    const int children = pushed < 20000 ? static_cast<int>(next() % 4) : 0;
    for (int c = 0; c < children; ++c)
      push(level + 1 + (next() % 5 == 0 ? next() % (1u << 20) : next() % 3));
    // A key pushed between levels can be the least: at the level just taken
    // (as a NaN with its sign bit set is queued) or just above it.
    if (!pending.empty() && expected_level.empty() && next() % 7 == 0)
      push(level + next() % 2);
  }
  EXPECT_TRUE(queue.empty());
  EXPECT_GT(levels, 1000);
  EXPECT_GT(far_levels, 20) << "levels reached through the buckets of higher digits";
}

// The ring gives its items back in the order pushed, across every doubling
// and with pushes and pops interleaved.
TEST(QelFillRing, GivesItemsBackInTheOrderPushed)
{
  qel_fill::Ring<std::uint32_t> ring;
  std::deque<std::uint32_t> expected;
  std::uint32_t state = 3, pushed = 0;
  for (int round = 0; round < 200000; ++round)
  {
    state = state * 1664525u + 1013904223u;
    // More pushes than pops early on, so that the ring grows, then fewer.
    const bool push = expected.empty() || (state >> 28) < (round < 100000 ? 9u : 7u);
    if (push)
    {
      ring.push(pushed);
      expected.push_back(pushed++);
    }
    else
    {
      ASSERT_EQ(ring.front(), expected.front()) << "round " << round;
      ASSERT_EQ(ring.pop(), expected.front()) << "round " << round;
      expected.pop_front();
    }
    ASSERT_EQ(ring.size(), expected.size());
  }
  while (!expected.empty())
  {
    ASSERT_EQ(ring.pop(), expected.front());
    expected.pop_front();
  }
  EXPECT_TRUE(ring.empty());
  EXPECT_GT(pushed, 100000u);
}

// Cells put aside by key are handed back, each once and in the order of
// their buckets, at the latest when a key of their bucket or beyond is
// reached, and a cell put aside into a bucket already taken is refused.
TEST(QelWatchList, HandsEveryCellBackOnceBeforeItsKeyIsReached)
{
  std::uint32_t state = 5;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 4;
  };
  const std::uint32_t lowest = order_key(-50.0f), highest = order_key(4000.0f);
  for (const std::uint32_t span : {highest - lowest, std::uint32_t(300000), std::uint32_t(0)})
  {
    qel_fill::WatchList<std::uint32_t> watch(lowest, lowest + span);
    std::vector<std::uint32_t> key_of_cell;
    std::vector<int> handed(0);
    std::uint32_t reached = lowest;
    for (int round = 0; round < 2000; ++round)
    {
      // Cells above what has been reached.
      for (int i = 0; i < 20; ++i)
      {
        const std::uint32_t key = reached + (span == 0 ? 0 : next() % (span - (reached - lowest) + 1));
        const std::uint32_t cell = static_cast<std::uint32_t>(key_of_cell.size());
        key_of_cell.push_back(key);
        handed.push_back(0);
        if (!watch.put_aside(key, cell))
        {
          ASSERT_TRUE(watch.taken(key)) << "refused, but not taken: " << key;
          handed[cell] = 2;  // handed back at once
        }
      }
      reached = std::min<std::uint64_t>(lowest + std::uint64_t(span), reached + next() % (span / 1000 + 2));
      watch.take_up_to(reached, [&](std::uint32_t cell) {
        ASSERT_EQ(handed[cell], 0) << "cell " << cell << " handed twice";
        handed[cell] = 1;
      });
      ASSERT_TRUE(watch.taken(reached));
      for (std::size_t cell = 0; cell < key_of_cell.size(); ++cell)
      {
        if (key_of_cell[cell] <= reached)
        {
          ASSERT_NE(handed[cell], 0) << "cell " << cell << " with key " << key_of_cell[cell] << " not handed back by "
                                     << reached;
        }
      }
    }
    watch.take_all([&](std::uint32_t cell) {
      ASSERT_EQ(handed[cell], 0);
      handed[cell] = 1;
    });
    EXPECT_TRUE(watch.all_taken());
    for (int h : handed)
      ASSERT_NE(h, 0);
  }
}
