// A raster brought onto the grid of a flow routing: kept on the flow grid,
// cut to it from the DEM's grid when the flow grid was trimmed smaller, and
// refused (naming it) at any other size or on a shifted grid of the flow
// grid's size.
#include "raster/QelRasterOnFlowGrid.hpp"

#include <gtest/gtest.h>

#include <string>

#include "raster/QelIndexRaster.hpp"

namespace
{
const float NDV = -9999;

// nrows x ncols, 10 m cells from (xmin, ymin), each cell holding 10 * row + col.
QelRaster numbered(int nrows, int ncols, float xmin, float ymin)
{
  TNT::Array2D<float> z(nrows, ncols);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      z[r][c] = static_cast<float>(10 * r + c);
  return QelRaster(nrows, ncols, xmin, ymin, 10, NDV, z, {});
}

std::string fatal_message(const QelRaster& raster, const QelRaster& flow_grid, const QelRasterInfo& dem_header)
{
  try
  {
    qel_raster_on_flow_grid(raster, "mask.bil", flow_grid, dem_header);
  }
  catch (const QelFatalStop& stop)
  {
    return stop.message();
  }
  return "";
}
}  // namespace

TEST(QelRasterOnFlowGrid, KeepsARasterOfTheFlowGridAndCutsOneOfTheDemGridToIt)
{
  const QelRaster dem = numbered(6, 6, 0, 0);
  const QelRasterInfo dem_header(dem);
  // The DEM trimmed by one cell on every side.
  const QelRaster flow_grid = numbered(4, 4, 10, 10);

  const QelRaster on_flow = qel_raster_on_flow_grid(numbered(4, 4, 10, 10), "a.bil", flow_grid, dem_header);
  EXPECT_EQ(on_flow.get_NRows(), 4);
  EXPECT_FLOAT_EQ(on_flow.get_data_element(2, 3), 23.0f);

  const QelRaster cut = qel_raster_on_flow_grid(dem, "b.bil", flow_grid, dem_header);
  ASSERT_TRUE(cut.does_raster_have_same_dimensions(flow_grid));
  // Cell (r, c) of the flow grid is cell (r + 1, c + 1) of the DEM.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_FLOAT_EQ(cut.get_data_element(r, c), static_cast<float>(10 * (r + 1) + c + 1)) << r << "," << c;

  // An index raster of the DEM's grid is cut alike.
  TNT::Array2D<int> ids(6, 6, 0);
  ids[1][1] = 7;
  const QelIndexRaster mask(6, 6, 0, 0, 10, -9999, ids, {});
  const QelIndexRaster cut_mask = qel_raster_on_flow_grid(mask, "c.bil", flow_grid, dem_header);
  ASSERT_EQ(cut_mask.get_NRows(), 4);
  EXPECT_EQ(cut_mask.get_data_element(0, 0), 7);
}

TEST(QelRasterOnFlowGrid, RefusesARasterOfAnotherSizeOrOfTheFlowGridsSizeOnAnotherGrid)
{
  const QelRaster dem = numbered(6, 6, 0, 0);
  const QelRasterInfo dem_header(dem);
  const QelRaster flow_grid = numbered(4, 4, 10, 10);

  const std::string other_size = fatal_message(numbered(5, 5, 0, 0), flow_grid, dem_header);
  EXPECT_EQ(other_size, "\nFATAL ERROR: the raster mask.bil has 5 rows and 5 columns, but the flow routing has 4 rows "
                        "and 4 columns (the DEM 6 and 6); give a raster of the DEM's grid.");

  const std::string shifted = fatal_message(numbered(4, 4, 20, 10), flow_grid, dem_header);
  EXPECT_EQ(shifted.rfind("\nFATAL ERROR: the raster mask.bil has the 4 rows and 4 columns of the flow routing but "
                          "lies on another grid: ",
                          0),
            0u)
      << shifted;
  EXPECT_NE(shifted.find("; give a raster of the DEM's grid."), std::string::npos) << shifted;
}
