// Large arrays whose pages are mapped in before they are filled: the
// contents are those of the plain forms, above and below the size at which
// the pages are mapped in ahead; arrays and blocks filled whole of a huge
// page and more are marked for huge pages.
#include "toolbox/QelLargeArrays.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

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

namespace
{
// The VmFlags of the mapping of /proc/self/smaps that holds `address`, or ""
// when none is found.
std::string mapping_flags(const void* address)
{
  std::ifstream smaps("/proc/self/smaps");
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line))
  {
    unsigned long long low = 0, high = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (line.find("VmFlags:") == 0)
    {
      if (inside)
        return line;
      continue;
    }
    if (fields >> std::hex >> low >> dash >> high && dash == '-')
      inside = where >= low && where < high;
  }
  return "";
}

bool marked_for_huge_pages(const void* address)
{
  return mapping_flags(address).find(" hg") != std::string::npos;
}
}  // namespace

TEST(QelLargeArrays, ArraysAndBlocksFilledWholeAreMarkedForHugePages)
{
  if (!qel_marks_huge_page_blocks() || !std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this build or kernel has no transparent huge pages";

  // A 4 MB grid made directly: both of its huge pages are marked, the first
  // and the last cell included; the cells are those set.
  TNT::Array2D<float> grid(1000, 1000, 1.5f);
  EXPECT_TRUE(marked_for_huge_pages(grid[0]));
  EXPECT_TRUE(marked_for_huge_pages(&grid[999][999]));
  EXPECT_TRUE(std::all_of(grid[0], grid[0] + 1000000, [](float x) { return x == 1.5f; }));
  grid[999][999] = -2.0f;
  EXPECT_EQ(grid[999][999], -2.0f);

  // A node list of 40 MB filled whole: its middle lies in marked memory.
  std::vector<int> nodes;
  qel_assign_large(nodes, 10000000, -1);
  EXPECT_TRUE(marked_for_huge_pages(nodes.data() + nodes.size() / 2));
  EXPECT_EQ(nodes[9999999], -1);

  // A vector grown element by element is not: the capacity beyond its
  // elements would be resident in whole huge pages.
  std::vector<int> grown;
  for (int i = 0; i < 3000000; ++i)
    grown.push_back(i);
  EXPECT_FALSE(marked_for_huge_pages(grown.data() + grown.size() / 2));
  EXPECT_EQ(grown[2999999], 2999999);

  // Nor is an array under a huge page.
  TNT::Array2D<char> small_grid(1024, 1536, 'y');
  EXPECT_FALSE(marked_for_huge_pages(small_grid[512]));
  EXPECT_EQ(small_grid[1023][1535], 'y');
}
