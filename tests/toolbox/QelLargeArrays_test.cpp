// Large arrays whose pages are mapped in before they are filled: the
// contents are those of the plain forms, above and below the size at which
// the pages are mapped in ahead.
#include "toolbox/QelLargeArrays.hpp"

#include <gtest/gtest.h>

#include <algorithm>

TEST(QelLargeArrays, AssignAndGridsHoldTheirValues)
{
  // 3 x 10^6 ints: 12 MB, past the mapping threshold; 100: below it.
  for (const std::size_t n : {std::size_t(3000000), std::size_t(100)})
  {
    std::vector<int> v(5, 1);
    qel_assign_large(v, n, -9999);
    ASSERT_EQ(v.size(), n);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](int x) { return x == -9999; }));
    // Refilled smaller, the storage is kept.
    const int* storage = v.data();
    qel_assign_large(v, n / 2, 7);
    EXPECT_EQ(v.data(), storage);
    EXPECT_EQ(v, std::vector<int>(n / 2, 7));
  }
  for (const int side : {2000, 3})
  {
    const TNT::Array2D<float> grid = qel_large_grid<float>(side, side + 1, 2.5f);
    ASSERT_EQ(grid.dim1(), side);
    ASSERT_EQ(grid.dim2(), side + 1);
    EXPECT_TRUE(std::all_of(grid[0], grid[0] + side * (side + 1), [](float x) { return x == 2.5f; }));
  }
  const TNT::Array2D<int> empty = qel_large_grid<int>(0, 0);
  EXPECT_EQ(empty.dim1(), 0);
}
