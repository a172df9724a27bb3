// QelSoilHydroRaster: construction from grids, rasters and masks, uniform
// values and the two snow effective-depth models.
#include "landforms/QelSoilHydroRaster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LandformsTestSupport.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

using qeltest::raster_from_rows;
using qeltest::expect_fatal;
using qeltest::rows_of;
using qeltest::Rows;

namespace
{
constexpr float N = -9999.0f;
}  // namespace

TEST(QelSoilHydroRasterConstruction, GridsAreCopiedAndChecked)
{
  TNT::Array2D<float> grid = qeltest::grid_of(2, 2, {1, 2, 3, 4});
  QelSoilHydroRaster raster(2, 2, 5, 6, 10, -3.5f, grid);
  // A no-data value given as -3.5 is reported as -3: the fraction is cut off toward zero, where
  // rounding down would give -4.
  EXPECT_EQ(raster.get_NoDataValue(), -3);
  // Plain copies of a TNT array share their storage, so this write would show up in the raster if
  // the constructor had not made a copy of its own.
  grid[0][0] = 99;
  EXPECT_EQ(raster.get_data_element(0, 0), 1.0f);

  TNT::Array2D<float> tall = qeltest::grid_of(3, 2, {1, 2, 3, 4, 5, 6});
  // Each bad grid is wrong in one dimension only, so that the row check and the column check are
  // each seen to fail by themselves.
  expect_fatal([&] { QelSoilHydroRaster bad(2, 2, 0, 0, 10, N, tall); },
               "QelSoilHydroRaster dimension of data is not the same as stated in NRows!");
  TNT::Array2D<float> wide = qeltest::grid_of(2, 3, {1, 2, 3, 4, 5, 6});
  expect_fatal([&] { QelSoilHydroRaster bad(2, 2, 0, 0, 10, N, wide, {}); },
               "QelSoilHydroRaster dimension of data is not the same as stated in NCols!");

  QelRaster dem = raster_from_rows({{100, N}, {300, 400}});
  QelSoilHydroRaster copy(dem);
  dem.set_data_element(0, 0, 1);
  EXPECT_EQ(rows_of(copy), (Rows{{100, N}, {300, 400}}));
  // The uniform value goes into data cells only; the source's nodata cell survives here and in
  // SetHomogenousValues.
  QelSoilHydroRaster uniform(dem, 7);
  EXPECT_EQ(rows_of(uniform), (Rows{{7, N}, {7, 7}}));
  uniform.SetHomogenousValues(2);
  EXPECT_EQ(rows_of(uniform), (Rows{{2, N}, {2, 2}}));
}

TEST(QelSoilHydroRasterConstruction, MaskedValuesFillTheirGapsByMode)
{
  // The mask's own nodata (-1) is judged by the value raster's (-9999).
  QelRaster mask = raster_from_rows({{1, -1, N}, {1, 1, 1}}, 10, -1);
  // Mode 0 fills gaps with the smallest value, 5, although that value lies under a masked-out cell
  // and is itself absent from the result. Mode 1 fills with the largest, 30000, and mode 2 leaves
  // gaps as nodata.
  QelRaster values = raster_from_rows({{20000, N, 5}, {N, 30000, 12000}});
  struct Case
  {
    int mode;
    Rows expected;
  };
  // Cell (0, 1) holds the mask's -1, which is data here, over a nodata value: a gap.
  for (const Case& c : {Case{0, {{20000, 5, N}, {5, 30000, 12000}}}, Case{1, {{20000, 30000, N}, {30000, 30000, 12000}}},
                        Case{2, {{20000, N, N}, {N, 30000, 12000}}}})
  {
    QelSoilHydroRaster masked(mask, values, c.mode);
    EXPECT_EQ(masked.get_NoDataValue(), -9999);
    EXPECT_EQ(rows_of(masked), c.expected) << "mode " << c.mode;
  }
  QelRaster small = raster_from_rows({{1}});
  expect_fatal([&] { QelSoilHydroRaster bad(small, values, 0); }, "the rasters differ in size");
}

TEST(QelSoilHydroRasterSnow, BilinearTentAboutThePeak)
{
  QelRaster dem = raster_from_rows({{2000, 1000, 3000}, {8000, -1000, N}, {500, 2500, 1500}});
  QelSoilHydroRaster snow(dem);
  snow.set_data_element(2, 0, N);  // a nodata cell of the snow raster stays nodata
  QelRaster elevation = dem;
  elevation = raster_from_rows({{2000, 1000, 3000}, {8000, -1000, N}, {500, N, 1500}});
  // The depth is 5 at 2000 m and falls away on both sides, never below 0: 1000 m gives 5 - 0.002 x
  // 1000 = 3, 3000 m gives 5 - 0.001 x 1000 = 4, and 8000 m would give -1, so 0.
  snow.SetSnowEffDepthBilinear(0.002f, -0.001f, 2000, 5, elevation);
  EXPECT_EQ(rows_of(snow), (Rows{{5, 3, 4}, {0, 0, N}, {N, N, 4}}));

  QelRaster small = raster_from_rows({{1}});
  expect_fatal([&] { snow.SetSnowEffDepthBilinear(0.002f, -0.001f, 2000, 5, small); },
               "FATAL ERROR: SetSnowEffDepthBilinear: the rasters differ in size");
}

TEST(QelSoilHydroRasterSnow, RichardsCurveRisesToTheMaximumAboveLambda)
{
  QelRaster dem = raster_from_rows({{1500, -1000, 10000}, {N, 1500, 1500}});
  QelSoilHydroRaster snow(dem);
  snow.SetSnowEffDepthRichards(40, 0.05f, 1, 1500, dem);
  // At lambda the curve is 40 x (1 + v)^(-1/v), which for v = 1 is half the maximum.
  EXPECT_FLOAT_EQ(snow.get_data_element(0, 0), 20);
  EXPECT_NEAR(snow.get_data_element(0, 1), 0, 1e-3);
  EXPECT_NEAR(snow.get_data_element(0, 2), 40, 1e-3);
  EXPECT_EQ(snow.get_data_element(1, 0), N);

  auto depth_at_lambda = [&](float v) {
    QelSoilHydroRaster s(dem);
    s.SetSnowEffDepthRichards(40, 0.05f, v, 1500, dem);
    return s.get_data_element(0, 0);
  };
  // The exponent -1/v has no value at v = 0, so zero and negative v act as 0.001, for which the
  // depth is about 14.72.
  EXPECT_EQ(depth_at_lambda(0), depth_at_lambda(0.001f));
  EXPECT_EQ(depth_at_lambda(-1), depth_at_lambda(0.001f));
  EXPECT_NEAR(depth_at_lambda(0.001f), 40 * std::pow(1.001, -1000.0), 1e-3) << depth_at_lambda(0.001f);
}
