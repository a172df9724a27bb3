// Basin rasters, painting, clipping and comparisons on the square catchment
// (BasinFixtures.hpp).
#include "basins/QelBasin.hpp"
#include "toolbox/QelReport.hpp"
#include "BasinFixtures.hpp"

#include <gtest/gtest.h>

namespace
{
using basinfix::SquareCatchment;

TEST(QelBasinRasters, PaintingKeepsTheSmallerBasinWhateverTheOrder)
{
  const SquareCatchment s;
  // The inner basin is nested in the outer one: 9 cells within the 25, so every inner cell is
  // contested.
  const QelBasin outer(0, s.flow, s.network), inner = s.basin_above(3, 3);
  ASSERT_LT(inner.get_NumberOfCells(), outer.get_NumberOfCells());
  QelIndexRaster a = qeltest::index_of(7, 7, std::vector<int>(49, -9999));
  QelIndexRaster b = qeltest::index_of(7, 7, std::vector<int>(49, -9999));
  std::map<int, int> sizes_a, sizes_b;
  // The map records the cell count behind each painted value, and the next call compares its own
  // size with it. The same map must therefore go along with the same raster through all the calls;
  // here a and b each have their own.
  outer.add_basin_to_QelIndexRaster(a, s.flow, sizes_a, 1);
  inner.add_basin_to_QelIndexRaster(a, s.flow, sizes_a, 2);
  inner.add_basin_to_QelIndexRaster(b, s.flow, sizes_b, 2);
  outer.add_basin_to_QelIndexRaster(b, s.flow, sizes_b, 1);
  EXPECT_EQ(qeltest::cells(a), qeltest::cells(b));
  EXPECT_EQ(a.get_data_element(3, 3), 2);
  EXPECT_EQ(a.get_data_element(5, 3), 1);
  EXPECT_EQ(a.get_data_element(0, 0), -9999);
  EXPECT_EQ(sizes_a, (std::map<int, int>{{1, 25}, {2, inner.get_NumberOfCells()}}));
}

TEST(QelBasinRasters, EqualSizesKeepTheFirstAndUnrecordedValuesAreOverwritten)
{
  const SquareCatchment s;
  const QelBasin basin = s.basin_above(3, 3);
  // 77 is on every cell but has no entry in the map, so it has no size to compare and gives way to
  // the first basin painted.
  QelIndexRaster raster = qeltest::index_of(7, 7, std::vector<int>(49, 77));
  std::map<int, int> sizes;
  basin.add_basin_to_QelIndexRaster(raster, s.flow, sizes, 5);
  EXPECT_EQ(raster.get_data_element(3, 3), 5);
  // The same basin again, 9 cells against 9: a tie does not overwrite, so 5 stays.
  basin.add_basin_to_QelIndexRaster(raster, s.flow, sizes, 6);
  EXPECT_EQ(raster.get_data_element(3, 3), 5);
  EXPECT_EQ(raster.get_data_element(0, 0), 77);

  QelIndexRaster other_grid = qeltest::index_of(2, 2, std::vector<int>(4, -9999));
  {
    QelRecordedReport report;
    // A grid of another shape is refused with a warning, and the raster is left untouched.
    basin.add_basin_to_QelIndexRaster(other_grid, s.flow, sizes, 9);
    EXPECT_TRUE(report.has(QelReportChannel::Warning,
                           "QelBasin::Add_basin_to_QelIndexRaster, failed to add basins\n"
                           "since QelIndexRaster does not have same georeferencing as basin."));
  }
  EXPECT_EQ(qeltest::cells(other_grid), std::vector<int>(4, -9999));
}

TEST(QelBasinRasters, BasinRastersHoldValuesOnTheBasinOnly)
{
  const SquareCatchment s;
  const QelBasin basin = s.basin_above(3, 3), upper_basin = s.basin_above(2, 3);
  const QelIndexRaster marked = basin.write_integer_data_to_QelIndexRaster(4, s.flow);
  const QelRaster copied = basin.write_raster_data_to_QelRaster(s.dem, s.flow);
  // The basin above (2,3) lies wholly within the one above (3,3), so its four cells hold data in
  // both rasters. There the second raster of the list shows, and the first fills the rest.
  const QelRaster merged = basin.Merge_Basins({basin.write_real_data_to_QelRaster(1, s.flow),
                                               upper_basin.write_real_data_to_QelRaster(2, s.flow)});
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 7; ++col)
    {
      const bool in = basin.is_node_in_basin(s.node(row, col)) == 1;
      EXPECT_EQ(marked.get_data_element(row, col), in ? 4 : -9999);
      EXPECT_EQ(copied.get_data_element(row, col), in ? s.dem.get_data_element(row, col) : -9999.0f);
      const bool upper = upper_basin.is_node_in_basin(s.node(row, col)) == 1;
      EXPECT_EQ(merged.get_data_element(row, col), upper ? 2.0f : (in ? 1.0f : -9999.0f));
    }
}

TEST(QelBasinRasters, TrimStopsAtTheGridEdgeAndKeepsTheRastersHeader)
{
  const SquareCatchment s;
  const QelBasin basin = s.basin_above(3, 3);  // rows 1-3, columns 1-5
  // The nodata value and origin differ from those of the fixture's DEM, so the checks can tell
  // whose header the trimmed raster carries.
  QelRaster raster = qeltest::raster_of(7, 7, qeltest::cells(s.dem), -1, 500, 1000, 10);
  QelRecordedReport report;
  // A margin of 1 around rows 1-3 and columns 1-5 gives rows 0-4 and columns 0-6.
  const QelRaster trimmed = basin.TrimPaddedRasterToBasin(1, s.flow, raster);
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "Trimming DataResolution: 10"));
  EXPECT_EQ(trimmed.get_NRows(), 5);
  EXPECT_EQ(trimmed.get_NCols(), 7);
  EXPECT_FLOAT_EQ(trimmed.get_XMinimum(), 500);
  // Rows 5 and 6 are cut off at the bottom, which lifts the lower edge by two cells of 10 m. The
  // top left cell stays the same, so row and column indices still match the source raster.
  EXPECT_FLOAT_EQ(trimmed.get_YMinimum(), 1000 + 2 * 10);
  EXPECT_EQ(trimmed.get_NoDataValue(), -1);
  EXPECT_FLOAT_EQ(trimmed.get_data_element(1, 3), s.dem.get_data_element(1, 3));

  const QelRaster wide = basin.TrimPaddedRasterToBasin(10, s.flow, raster);
  EXPECT_EQ(wide.get_NRows(), 7);
  EXPECT_EQ(wide.get_NCols(), 7);
  // A margin at the int range reaches the same edges, without overflowing.
  const QelRaster widest = basin.TrimPaddedRasterToBasin(2147483647, s.flow, raster);
  EXPECT_EQ(widest.get_NRows(), 7);
  EXPECT_EQ(widest.get_NCols(), 7);
  EXPECT_EQ(qeltest::cells(widest), qeltest::cells(raster));
  EXPECT_FLOAT_EQ(widest.get_XMinimum(), 500);
  EXPECT_FLOAT_EQ(widest.get_YMinimum(), 1000);
}

TEST(QelBasinRasters, SubbasinsAndCommonDem)
{
  const SquareCatchment s;
  const QelBasin outer(0, s.flow, s.network), inner = s.basin_above(3, 3);
  EXPECT_TRUE(outer.are_basins_from_same_base_DEM(inner));
  EXPECT_TRUE(outer.is_this_a_subbasin(inner));
  EXPECT_FALSE(inner.is_this_a_subbasin(outer));

  // The same 7 x 7 layout with 20 m cells: equal rows and columns are not enough for two basins to
  // share a DEM.
  const QelBasin other = SquareCatchment(20).basin_above(3, 3);
  EXPECT_FALSE(outer.are_basins_from_same_base_DEM(other));
  EXPECT_FALSE(outer.is_this_a_subbasin(other));
}

TEST(QelBasinRasters, LithologyCountsListAbsentClassesAndCellsOffTheRaster)
{
  const SquareCatchment s;
  const QelBasin basin = s.basin_above(2, 3);  // (2,3), (1,2), (1,3), (1,4)
  // Classes 7 on the west half and 8 on the east half; class 9 at a corner
  // outside the basin. A second raster covers only rows 0 and 1.
  std::vector<int> classes;
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 7; ++col)
      classes.push_back(col <= 3 ? 7 : 8);
  // A class present in the raster but not in the basin is still listed, with a count of 0.
  classes[0] = 9;
  QelIndexRaster litho = qeltest::index_of(7, 7, classes);
  EXPECT_EQ(basin.count_unique_values_from_litho_raster(litho, s.flow),
            (std::map<int, int>{{7, 3}, {8, 1}, {9, 0}}));
  // This raster spans y = 50 to 70, the top two rows of the grid. The basin cell (2,3) has its
  // centre at y = 45 and is counted under -9999, while the three cells of row 1 fall in class 7.
  QelIndexRaster north = qeltest::index_of(2, 7, std::vector<int>(14, 7), -9999, 0, 50, 10);
  EXPECT_EQ(basin.count_unique_values_from_litho_raster(north, s.flow),
            (std::map<int, int>{{-9999, 1}, {7, 3}}));
}

TEST(QelBasinRasters, ElevationAndChannelTables)
{
  const SquareCatchment s;
  const QelBasin basin(0, s.flow, s.network);
  const qeltest::ScratchDir dir;
  basin.write_elevation_csv(dir.file("z.csv"), s.flow, s.dem);
  const std::vector<std::string> z = qeltest::file_lines(dir.file("z.csv"));
  // One header line and 25 basin cells, starting with the outlet (5,3) at x = 35, y = 15.
  ASSERT_EQ(z.size(), 26u);
  EXPECT_EQ(z[0], "x,y,z");
  EXPECT_EQ(z[1], "35,15,10");
  basin.write_channel_network(dir.file("channel.csv"), s.flow, s.network);
  const std::vector<std::string> channel = qeltest::file_lines(dir.file("channel.csv"));
  EXPECT_EQ(channel[0], "JI,stream_order,NI,latitude,longitude");
  // The channel from H down to S: five nodes, H the only junction among them.
  ASSERT_EQ(channel.size(), 6u);
}
}  // namespace
