/*
 * Checks the sorting functions and the small vector helpers built around the same idea of an index
 * vector. Each sort returns the sorted keys and an index with sorted[k] == data[index[k]]; the
 * reorder functions apply that index to other vectors so that they follow the keys. Equal keys
 * keep their input order in both directions. The remaining tests cover distinct values, repeats,
 * tied ranks, maps and pairs with results worked by hand.
 */
#include "toolbox/QelStatsTools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
// Checks a sort result against its input: the permutation is a permutation,
// sorted[k] == data[index[k]], the order is right, and equal keys keep their
// positions ascending.
template <typename T>
void expect_valid_sort(const std::vector<T>& data, const std::vector<T>& sorted, const std::vector<std::size_t>& index,
                       bool descending)
{
  // A failed ASSERT leaves only this helper, not the test that called it. The size checks come
  // first because the loops below index all three vectors together.
  ASSERT_EQ(sorted.size(), data.size());
  ASSERT_EQ(index.size(), data.size());
  std::vector<std::size_t> seen(index);
  std::sort(seen.begin(), seen.end());
  // A sorted copy of the index must read 0, 1, 2 and so on. This excludes repeats and gaps, and it
  // also keeps data[index[k]] within bounds.
  for (std::size_t i = 0; i < seen.size(); ++i)
    ASSERT_EQ(seen[i], i);
  for (std::size_t k = 0; k < data.size(); ++k)
  {
    // The bytes are compared, so the sort must return the very key it was given; a 0 in place of
    // -0 would fail.
    ASSERT_EQ(std::memcmp(&sorted[k], &data[index[k]], sizeof(T)), 0) << k;
    if (k == 0)
      continue;
    const T previous = sorted[k - 1], current = sorted[k];
    if (descending)
    {
      ASSERT_FALSE(previous < current) << k;
    }
    else
    {
      ASSERT_FALSE(current < previous) << k;
    }
    if (previous == current)
    {
      // Ties are ascending in position for descending sorts too, so a descending result is not
      // simply the reversed ascending one.
      ASSERT_LT(index[k - 1], index[k]) << k;
    }
  }
}
}  // namespace

TEST(QelStatsToolsSort, SmallCasesByHand)
{
  const std::vector<float> data{3, 1, 2};
  std::vector<float> sorted;
  std::vector<std::size_t> index;
  matlab_float_sort(data, sorted, index);
  EXPECT_EQ(sorted, (std::vector<float>{1, 2, 3}));
  // The smallest key, 1, stands at position 1, then 2 at position 2 and 3 at position 0.
  EXPECT_EQ(index, (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(data, (std::vector<float>{3, 1, 2}));

  matlab_float_sort_descending(data, sorted, index);
  EXPECT_EQ(sorted, (std::vector<float>{3, 2, 1}));
  EXPECT_EQ(index, (std::vector<std::size_t>{0, 2, 1}));

  // Old contents of both outputs must be gone after sorting nothing.
  std::vector<float> empty_sorted{9};
  std::vector<std::size_t> empty_index{4};
  matlab_float_sort({}, empty_sorted, empty_index);
  EXPECT_TRUE(empty_sorted.empty());
  EXPECT_TRUE(empty_index.empty());

  std::vector<float> reordered;
  // The output takes its length from the index, not from the data, so a shorter index selects
  // elements: positions 2 and 0 give 30 and 10.
  matlab_float_reorder({10, 20, 30}, {2, 0}, reordered);
  EXPECT_EQ(reordered, (std::vector<float>{30, 10}));

  std::vector<int> ints{5, -3, 5, 0};
  std::vector<int> sorted_ints;
  matlab_int_sort(ints, sorted_ints, index);
  EXPECT_EQ(sorted_ints, (std::vector<int>{-3, 0, 5, 5}));
  EXPECT_EQ(index, (std::vector<std::size_t>{1, 3, 0, 2}));

  std::vector<double> doubles{2.5, -1.0, 2.5};
  std::vector<double> sorted_doubles;
  matlab_double_sort(doubles, sorted_doubles, index);
  EXPECT_EQ(sorted_doubles, (std::vector<double>{-1.0, 2.5, 2.5}));
  EXPECT_EQ(index, (std::vector<std::size_t>{1, 0, 2}));
}

TEST(QelStatsToolsSort, InputMayBeItsOwnOutputAndCompanionsFollow)
{
  std::vector<float> keys{0.5f, -2.0f, 7.0f, 0.5f};
  std::vector<int> nodes{10, 11, 12, 13};
  std::vector<double> weights{1.0, 2.0, 3.0, 4.0};
  std::vector<std::size_t> index;
  // The keys are overwritten in place, so their old order survives only in the index, here 1, 0,
  // 3, 2. The companions have to be reordered with this index before another sort replaces it.
  matlab_float_sort(keys, keys, index);
  matlab_int_reorder(nodes, index, nodes);
  matlab_double_reorder(weights, index, weights);
  EXPECT_EQ(keys, (std::vector<float>{-2.0f, 0.5f, 0.5f, 7.0f}));
  EXPECT_EQ(nodes, (std::vector<int>{11, 10, 13, 12}));
  EXPECT_EQ(weights, (std::vector<double>{2.0, 1.0, 4.0, 3.0}));
}

TEST(QelStatsToolsSort, NoResizeVariantsMatchAndNeverOverrun)
{
  const std::vector<float> data{4, 2, 9, 1};
  // These outputs are given the size of the data before the call, as the variants without resizing
  // expect.
  std::vector<float> sorted(4), expected_sorted;
  std::vector<std::size_t> index(4), expected_index;
  matlab_float_sort(data, expected_sorted, expected_index);
  matlab_float_sort_no_resize(data, sorted, index);
  EXPECT_EQ(sorted, expected_sorted);
  EXPECT_EQ(index, expected_index);

  // A permutation longer than the data must not lead to reads past the end.
  std::vector<float> long_sorted(10, -1.0f);
  std::vector<std::size_t> long_index(10, 999);
  // The outputs have ten elements for four keys. They must shrink to four, and the filler index
  // 999 must not be used to read data.
  matlab_float_sort_descending_no_resize(data, long_sorted, long_index);
  EXPECT_EQ(long_sorted, (std::vector<float>{9, 4, 2, 1}));
  EXPECT_EQ(long_index, (std::vector<std::size_t>{2, 0, 1, 3}));

  // The no-resize reorder keeps the tail of a longer output and grows a
  // shorter one.
  std::vector<int> out{7, 7, 7, 7, 7};
  matlab_int_reorder_no_resize({1, 2, 3}, {2, 1}, out);
  EXPECT_EQ(out, (std::vector<int>{3, 2, 7, 7, 7}));
  std::vector<int> short_out;
  matlab_int_reorder_no_resize({1, 2, 3}, {2, 1, 0}, short_out);
  EXPECT_EQ(short_out, (std::vector<int>{3, 2, 1}));
}

TEST(QelStatsToolsSort, RandomDataAgreesWithStdSortOnBothPaths)
{
  std::mt19937 engine(12345);
  std::uniform_int_distribution<int> coarse(-50, 50);
  std::normal_distribution<float> normal(0.0f, 1e4f);
  // 100 takes the pair-sort path, 20000 the radix path; coarse values give
  // many ties.
  for (std::size_t n : {std::size_t(100), std::size_t(20000)})
  {
    std::vector<float> floats(n);
    std::vector<int> ints(n);
    std::vector<double> doubles(n);
    for (std::size_t i = 0; i < n; ++i)
    {
      // Every third float is a whole number from -50 to 50, which produces ties; the others are
      // spread widely.
      floats[i] = (i % 3 == 0) ? static_cast<float>(coarse(engine)) : normal(engine);
      ints[i] = (i % 2 == 0) ? coarse(engine) : static_cast<int>(engine());
      doubles[i] = static_cast<double>(normal(engine)) * 1e-3;
    }
    // The extreme values go to different positions for both sizes. They test the ends of the
    // order: both infinities, the largest finite float, a negative subnormal, and the smallest and
    // largest int.
    floats[n / 2] = std::numeric_limits<float>::infinity();
    floats[n / 3] = -std::numeric_limits<float>::infinity();
    floats[n / 5] = std::numeric_limits<float>::max();
    floats[n / 7] = -std::numeric_limits<float>::denorm_min();
    ints[n / 2] = std::numeric_limits<int>::min();
    ints[n / 3] = std::numeric_limits<int>::max();

    std::vector<float> sorted_floats;
    std::vector<std::size_t> index;
    matlab_float_sort(floats, sorted_floats, index);
    expect_valid_sort(floats, sorted_floats, index, false);
    std::vector<float> reference(floats);
    std::sort(reference.begin(), reference.end());
    EXPECT_EQ(sorted_floats, reference);

    matlab_float_sort_descending(floats, sorted_floats, index);
    expect_valid_sort(floats, sorted_floats, index, true);
    // Reversing the reference is enough for the values, since tied values look alike. The order of
    // their positions was checked through the index just before.
    std::reverse(reference.begin(), reference.end());
    EXPECT_EQ(sorted_floats, reference);

    std::vector<int> sorted_ints;
    matlab_int_sort(ints, sorted_ints, index);
    expect_valid_sort(ints, sorted_ints, index, false);

    std::vector<double> sorted_doubles;
    matlab_double_sort(doubles, sorted_doubles, index);
    expect_valid_sort(doubles, sorted_doubles, index, false);
  }
}

TEST(QelStatsToolsSort, NanKeysSortLikeNodataBelowEveryNumber)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t n : {std::size_t(6), std::size_t(5000)})
  {
    std::vector<float> data(n);
    for (std::size_t i = 0; i < n; ++i)
      data[i] = static_cast<float>((i * 7919) % 101) - 50.0f;
    data[1] = nan;
    // The second NaN has the opposite sign bit. An order by raw bits would send the two to
    // opposite ends, yet both must come first, in their input order.
    data[n - 1] = -nan;
    std::vector<float> sorted;
    std::vector<std::size_t> index;
    matlab_float_sort(data, sorted, index);
    EXPECT_TRUE(std::isnan(sorted[0]) && std::isnan(sorted[1]));
    EXPECT_EQ(index[0], 1u);
    EXPECT_EQ(index[1], n - 1);
    // The check starts behind the two NaN because comparisons with NaN are false and would tell
    // nothing about the order.
    EXPECT_TRUE(std::is_sorted(sorted.begin() + 2, sorted.end()));

    matlab_float_sort_descending(data, sorted, index);
    // Descending order moves the NaN to the end, so the reverse iterators skip two elements there.
    EXPECT_TRUE(std::isnan(sorted[n - 1]) && std::isnan(sorted[n - 2]));
    EXPECT_TRUE(std::is_sorted(sorted.rbegin() + 2, sorted.rend()));
  }
}

TEST(QelStatsToolsSort, DistinctValuesAndDuplicates)
{
  EXPECT_EQ(Unique(std::vector<int>{3, 1, 3, 2}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Unique(std::vector<float>{3.5f, 1, 3.5f, -2}), (std::vector<float>{-2, 1, 3.5f}));

  TNT::Array2D<int> grid(2, 2);
  grid[0][0] = 5;
  grid[0][1] = -9999;
  grid[1][0] = 3;
  grid[1][1] = 5;
  // Unlike the vector form, the grid form lists values in the order met, row by row, and drops the
  // no-data value.
  EXPECT_EQ(Unique(grid, -9999), (std::vector<int>{5, 3}));

  TNT::Array2D<float> float_grid(2, 2);
  float_grid[0][0] = 2.7f;
  float_grid[0][1] = -1.5f;
  float_grid[1][0] = 2.2f;
  float_grid[1][1] = 0.4f;
  // Floats are cut towards zero before they are compared: 2.7 and 2.2 both become 2, and -1.5
  // becomes -1.
  EXPECT_EQ(Unique(float_grid, -9999), (std::vector<float>{2, -1, 0}));
  float_grid[1][1] = std::nanf("");
  // The no-data test applies to the cut value, so 2.7 and 2.2 vanish along with the NaN.
  EXPECT_EQ(Unique(float_grid, 2), (std::vector<float>{-1}));

  // Each occurrence after the first is reported in input order, so a value occurring three times
  // appears twice.
  EXPECT_EQ(duplicates({3, 1, 3, 2, 1, 3}), (std::vector<int>{3, 1, 3}));
  EXPECT_TRUE(duplicates({1, 2}).empty());
}

TEST(QelStatsToolsSort, SeveralVectorsByOneKey)
{
  // The key comes back as the first row, followed by the other vectors in its order. The tied keys
  // keep 10 before 30, and the 99 beyond the key's length is ignored.
  const auto result = sort_vectors_from_one({2, 1, 2}, {{10, 20, 30}, {0.5f, 0.25f, 0.125f, 99}});
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], (std::vector<float>{1, 2, 2}));
  EXPECT_EQ(result[1], (std::vector<float>{20, 10, 30}));
  EXPECT_EQ(result[2], (std::vector<float>{0.25f, 0.5f, 0.125f}));
}

TEST(QelStatsToolsSort, RanksWithTies)
{
  // Ranks start at 1 and tied values share their mean rank: positions 2 and 3 give 2.5. The groups
  // list only the sizes of runs longer than one. All inputs are already ascending.
  const struct { std::vector<float> data; std::vector<float> ranks; std::vector<int> groups; } cases[] = {
      {{1, 2, 2, 3}, {1, 2.5f, 2.5f, 4}, {2}},
      {{5, 5, 5}, {2, 2, 2}, {3}},
      {{1, 1, 2, 2}, {1.5f, 1.5f, 3.5f, 3.5f}, {2, 2}},
      {{7}, {1}, {}},
      {{}, {}, {}},
  };
  for (const auto& c : cases)
  {
    // The 42s must disappear, even when the data is empty.
    std::vector<float> ranks{42};
    std::vector<int> groups{42};
    rank_vector_with_groups(c.data, ranks, groups);
    EXPECT_EQ(ranks, c.ranks);
    EXPECT_EQ(groups, c.groups);
  }

  // A long tied run after a distinct value: the mean rank of positions
  // 2 ... 1002 is 502 (the float sums stay exact at this size).
  std::vector<float> data(1002, 4.0f);
  data[0] = 1.0f;
  std::vector<float> ranks;
  std::vector<int> groups;
  rank_vector_with_groups(data, ranks, groups);
  EXPECT_EQ(ranks[0], 1.0f);
  // (2 + 1002) / 2 = 502 for the run of 1001 equal values.
  EXPECT_EQ(ranks[1], 502.0f);
  EXPECT_EQ(ranks[1001], 502.0f);
  EXPECT_EQ(groups, (std::vector<int>{1001}));
}

TEST(QelStatsToolsSort, SmallVectorHelpers)
{
  std::map<int, int> counts{{3, 8}, {9, 1}};
  // The listed keys 2 and 3 are reset before counting, so the old 8 of key 3 becomes 0. Key 9 is
  // neither listed nor met and keeps its 1, while 1 and 7 are added as they are found.
  Count_Instances({1, 2, 2, 7}, {2, 3}, counts);
  EXPECT_EQ(counts, (std::map<int, int>{{1, 1}, {2, 2}, {3, 0}, {7, 1}, {9, 1}}));

  std::map<int, float> values{{4, 1.5f}};
  EXPECT_EQ(get_value_from_map_and_node({4, 8}, values), (std::vector<float>{1.5f, 0.0f}));
  // Looking up a missing node returns 0 and also inserts it, so the caller's map grows.
  EXPECT_EQ(values.count(8), 1u);

  EXPECT_EQ(difference({1, 4, 9}), (std::vector<float>{3, 5}));
  EXPECT_TRUE(difference({7}).empty());
  // An index may repeat a position, in which case the element is copied twice.
  EXPECT_EQ(reorganize_vector_from_new_idx({10, 20, 30}, {2, 2, 0}), (std::vector<float>{30, 30, 10}));
  const std::vector<float> v{1, 2, 3, 4};
  // The end iterator is excluded, as in the standard library.
  EXPECT_EQ(slice_vector(v.begin() + 1, v.begin() + 3), (std::vector<float>{2, 3}));

  std::vector<float> x{9}, y;
  convert_pairs_to_x_and_y_vecs({{1, 2}, {3, 4}}, x, y);
  EXPECT_EQ(x, (std::vector<float>{1, 3}));
  EXPECT_EQ(y, (std::vector<float>{2, 4}));
  // Pairing stops at the shorter vector, so the 6 has no partner and is dropped.
  EXPECT_EQ(convert_x_and_y_vecs_to_pairs({1, 3}, {2, 4, 6}),
            (std::vector<std::pair<float, float>>{{1, 2}, {3, 4}}));
}
