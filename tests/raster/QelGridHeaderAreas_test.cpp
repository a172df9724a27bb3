// QelGridHeader: the cell area and a count of cells in square metres, in the
// two single-precision orders and in double precision.
#include "raster/QelGridHeader.hpp"

#include <gtest/gtest.h>

namespace
{
QelGridHeader header_of_cells(float cellsize)
{
  QelGridHeader header;
  header.set_numbers(3, 4, 100.0f, 200.0f, cellsize, -9999);
  return header;
}
}  // namespace

TEST(QelGridHeaderAreas, ACountOfCellsIsTheCountTimesTheCellSizeSquared)
{
  EXPECT_EQ(header_of_cells(10).cell_area(), 100.0f);
  EXPECT_EQ(header_of_cells(60).cell_area(), 3600.0f);
  EXPECT_EQ(header_of_cells(0.5f).cell_area(), 0.25f);
  // 84 cells of 10 m: neither the count nor the count x the cell size.
  EXPECT_EQ(header_of_cells(10).area_of_cells(84), 8400.0f);
  EXPECT_EQ(header_of_cells(10).area_of_cells_size_by_size(84), 8400.0f);
  EXPECT_EQ(header_of_cells(0.5f).area_of_cells(6), 1.5f);
  EXPECT_EQ(header_of_cells(10).area_of_cells(0), 0.0f);
}

TEST(QelGridHeaderAreas, TheTwoSinglePrecisionOrdersRoundEachInItsOwnWay)
{
  // 3355445 x 100 = 335544500 lies between the floats 335544480 and
  // 335544512 (32 apart) and rounds to the nearer, 335544512. Taken one side
  // at a time, 3355445 x 10 = 33554450 lies past 2^25, where floats are 4
  // apart, and rounds to even, 33554448; x 10 again is 335544480 exactly.
  const QelGridHeader ten = header_of_cells(10);
  EXPECT_EQ(ten.area_of_cells(3355445), 335544512.0f);
  EXPECT_EQ(ten.area_of_cells_size_by_size(3355445), 335544480.0f);
  // A cell size that is no sum of a few powers of two parts the orders at
  // small counts: 3 cells of 1.1 m.
  const QelGridHeader odd = header_of_cells(1.1f);
  EXPECT_EQ(odd.area_of_cells(3), 3.63000011f);
  EXPECT_EQ(odd.area_of_cells_size_by_size(3), 3.63000035f);
}

TEST(QelGridHeaderAreas, TheDoublePrecisionFormRoundsOnceWhateverTheOrder)
{
  EXPECT_EQ(qel_cell_area(60), 3600.0);
  EXPECT_EQ(qel_cell_area(0.5), 0.25);
  // The example DEM: 545 x 517 cells of 60 m.
  EXPECT_EQ(qel_area_of_cells(545.0 * 517.0, 60), 1014354000.0);
  // The count where the float orders part is exact in double.
  EXPECT_EQ(qel_area_of_cells(3355445, 10), 335544500.0);
  // 1.1f (1.10000002384185791015625) squared takes 48 bits, exact in double,
  // and three times it 50: both orders give the exact product.
  const double side = static_cast<double>(1.1f);
  EXPECT_EQ(qel_area_of_cells(3, side), 3.6300001573562639);
  EXPECT_EQ(qel_area_of_cells(3, side), (3 * side) * side);
}
