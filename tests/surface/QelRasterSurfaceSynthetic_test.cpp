// QelRaster synthetic surfaces (diamond-square, random and constant fills)
// and the slope-stability and wetness rasters.
#include "raster/QelRaster.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using qeltest::silently;

namespace
{
// Small whole numbers are exact in float, so the tests can compare cells against this value with
// plain equality.
constexpr float Ndv = -9999.0f;

// Builds a raster with the same value in every cell; tests then overwrite single cells to make
// holes or zeros. Passing -9999 as the value gives a raster that is nodata throughout.
QelRaster filled_raster(int rows, int cols, float value, float res = 10)
{
  TNT::Array2D<float> grid(rows, cols, value);
  return QelRaster(rows, cols, 500, 600, res, Ndv, grid, {});
}

// The surface, and in `out` the messages the algorithm reported.
QelRaster seeded_diamond_square(const QelRaster& raster, int order, float scale, long seed,
                                QelRecordingSink* out = nullptr)
{
  // Constructed before the algorithm runs, because the messages copied to out are those reported
  // while it exists.
  QelRecordedReport report;
  // A local copy is needed because DiamondSquare takes the address of its seed; each call
  // therefore starts again from the value it was given.
  long restart = -seed;  // a negative seed restarts ran3's sequence
  const QelRaster surface = raster.DiamondSquare(order, scale, &restart);
  if (out)
    *out = report;
  return surface;
}
}  // namespace

TEST(QelRasterDiamondSquare, PadsToPowersOfTwoAndFillsEveryCell)
{
  // 100 rows pad to 128 and 300 columns to 512. Order 7 asks for a feature of 2^7 = 128 cells,
  // exactly the smaller padded side, so it is the largest order accepted here without a warning.
  QelRaster raster = filled_raster(100, 300, 1);
  QelRecordingSink out;
  QelRaster surface = seeded_diamond_square(raster, 7, 50, 17, &out);
  EXPECT_EQ(surface.get_NRows(), 128);
  EXPECT_EQ(surface.get_NCols(), 512);
  EXPECT_EQ(surface.get_XMinimum(), 500.0f);
  EXPECT_EQ(surface.get_DataResolution(), 10.0f);
  // Calling rfind with position 0 can match only at the start, so a result of 0 means the text
  // begins with this prefix; the later passes may follow it.
  EXPECT_EQ(out.text(QelReportChannel::Notice)
                .rfind("NRows: 100 and PaddedRows: 128\nNCols: 300 and PaddedCols: 512\nmax_feature_size: 128\n"
                       "feature size is: 128\nStarting diamond square algorithm, samplesize is: 128\n"
                       "Running Diamond square, samplesize: 128\n",
                       0),
            0u);
  // Size 2 has a half step of 1, which already reaches adjacent cells. At size 1 the integer half
  // step would be 0, so the passes have to stop before it.
  EXPECT_TRUE(out.has(QelReportChannel::Notice, "Running Diamond square, samplesize: 2\n"));
  EXPECT_EQ(out.text().find("Running Diamond square, samplesize: 1\n"), std::string::npos);
  EXPECT_TRUE(out.warnings().empty()) << "no nodata corner, no other warning: " << out.text();
  // Corners get offsets within +-scale/2 and each level adds half as much
  // again, so the surface stays within +-scale.
  for (int r = 0; r < 128; ++r)
    for (int c = 0; c < 512; ++c)
    {
      const float z = surface.get_data_element(r, c);
      ASSERT_TRUE(std::isfinite(z));
      ASSERT_NE(z, Ndv);
      // With scale 50 the offsets are at most 25, then 12.5, 6.25 and so on, a sum that stays
      // below 50. Averaging neighbours cannot exceed the largest of them, so only the offsets
      // widen the range.
      ASSERT_LE(std::fabs(z), 50.0f);
    }
}

TEST(QelRasterDiamondSquare, AFixedSeedRepeatsTheSurface)
{
  QelRaster raster = filled_raster(40, 50, 0);
  const QelRaster first = seeded_diamond_square(raster, 4, 10, 33);
  const QelRaster second = seeded_diamond_square(raster, 4, 10, 33);
  const QelRaster other = seeded_diamond_square(raster, 4, 10, 34);
  bool differs = false;
  // The 40 by 50 input pads to 64 by 64, so the comparison covers the padding as well.
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c)
    {
      EXPECT_EQ(first.get_data_element(r, c), second.get_data_element(r, c));
      // One differing cell is enough; two seeds may agree in some cells by chance.
      differs = differs || first.get_data_element(r, c) != other.get_data_element(r, c);
    }
  EXPECT_TRUE(differs);
}

TEST(QelRasterDiamondSquare, FeatureSizeLimits)
{
  // 64 is already a power of two, so nothing is padded and order 6 sits exactly on the limit.
  QelRaster square = filled_raster(64, 64, 0);
  QelRecordingSink out;
  seeded_diamond_square(square, 6, 1, 5, &out);
  EXPECT_TRUE(out.has(QelReportChannel::Notice, "feature size is: 64\n"));
  EXPECT_EQ(out.text().find("too big"), std::string::npos);

  QelRaster small = filled_raster(100, 100, 0);
  // 100 pads to 128, while order 8 asks for 256, so the size is cut to 128.
  seeded_diamond_square(small, 8, 1, 5, &out);
  EXPECT_NE(out.text().find("Your featuresize is too big for the DEM. Changing to max feature size\nfeature size is: "
                            "128\n"),
            std::string::npos);
  // The warning channel holds only the first line; the size that follows it in the combined text
  // was reported on another channel.
  EXPECT_EQ(out.text(QelReportChannel::Warning),
            "Your featuresize is too big for the DEM. Changing to max feature size\n");

  // A negative order would never advance; it becomes a feature size of 1.
  QelRaster tiny = filled_raster(5, 6, 0);
  QelRaster surface = seeded_diamond_square(tiny, -2, 1, 5, &out);
  EXPECT_TRUE(out.has(QelReportChannel::Warning, "Warning")) << out.text();
  EXPECT_EQ(surface.get_NRows(), 8);
  // The far corner lies outside the 5 by 6 input, so a value here shows that the padding is filled
  // even at the smallest feature size.
  EXPECT_NE(surface.get_data_element(7, 7), Ndv);
}

TEST(QelRasterDiamondSquare, SamplesWrapAroundTheGrid)
{
  TNT::Array2D<float> grid(4, 5);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c)
      grid[r][c] = static_cast<float>(10 * r + c);
  QelRaster raster(4, 5, 0, 0, 1, Ndv, grid, {});
  // Each cell holds 10 * row + col, so a sample names its source: row -1 wraps to 3 and column -1
  // to 4, giving 34.
  EXPECT_EQ(raster.WrapSample(-1, -1), 34.0f);
  EXPECT_EQ(raster.WrapSample(-4, 5), 0.0f);
  EXPECT_EQ(raster.WrapSample(4, -5), 0.0f);
  // Wrapping covers more than one grid length: 9 mod 4 is row 1 and 12 mod 5 is column 2.
  EXPECT_EQ(raster.WrapSample(9, 12), 12.0f);
  // This lands on (3, 0), which neither of the averages below reads, so their expected values
  // still follow the 10 * row + col pattern.
  raster.SetWrapSample(-1, 5, 99.0f);
  EXPECT_EQ(raster.get_data_element(3, 0), 99.0f);

  // A square step averages its four wrapped corners and adds the offset.
  raster.DSSampleSquare(0, 0, 2, 0.5f);
  // Corners (-1, -1), (-1, 1), (1, -1), (1, 1) wrap to 34, 31, 14 and 11.
  EXPECT_FLOAT_EQ(raster.get_data_element(0, 0), (34.0f + 31.0f + 14.0f + 11.0f) * 0.25f + 0.5f);
  // A diamond step averages its four wrapped points.
  raster.DSSampleDiamond(2, 2, 2, -1.0f);
  // Size 2 means a half step of 1: left 21, right 23, above 12, below 32. Their mean is 22, and
  // the offset brings it to 21.
  EXPECT_FLOAT_EQ(raster.get_data_element(2, 2), (21.0f + 23.0f + 12.0f + 32.0f) * 0.25f - 1.0f);
}

TEST(QelRasterDiamondSquare, NodataCornersAreReported)
{
  QelRaster raster = filled_raster(4, 4, -9999);
  const std::string out = qeltest::warned([&] { raster.DSSampleSquare(1, 1, 2, 0); });
  // The centre (1, 1) with half step 1 has corners at rows and columns 0 and 2, listed in this
  // order.
  EXPECT_EQ(out.rfind("got a nodata; row: 1 and col: 1\ncol - hs: 0 and row - hs: 0\ncol + hs: 2 and row - hs: 0\n"
                      "col - hs: 0 and row + hs: 2\ncol + hs: 2 and row + hs: 2\n",
                      0),
            0u);
  const std::string diamond = qeltest::warned([&] { raster.DSSampleDiamond(2, 2, 2, 0); });
  EXPECT_EQ(diamond.rfind("got a nodata DSSampleDiamond; row: 2 and col: 2\ncol - hs: 1 and row: 2\n", 0), 0u);
}

TEST(QelRasterRandomFills, RandomConstantAndGaussianFills)
{
  QelRaster raster = filled_raster(20, 20, 5);
  raster.set_data_element(3, 3, Ndv);
  QelRaster noisy;
  // Working on a copy keeps the 5s and the nodata cell in raster for the fills further down.
  noisy = raster;
  noisy.rewrite_with_random_values(10, -7);
  double sum = 0;
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c)
    {
      const float value = noisy.get_data_element(r, c);
      EXPECT_GE(value, 0.0f);
      EXPECT_LT(value, 10.0f);
      sum += value;
    }
  // The mean of 400 such draws has a standard error of about 0.14, so a tolerance of 1 leaves
  // ample room.
  EXPECT_NEAR(sum / 400, 5.0, 1.0);   // uniform on [0, 10)
  EXPECT_NE(noisy.get_data_element(3, 3), Ndv);  // nodata is overwritten too

  const QelRaster constant = raster.PopulateRasterSingleValue(2.5f);
  EXPECT_EQ(constant.get_data_element(3, 3), Ndv);
  EXPECT_EQ(constant.get_data_element(0, 0), 2.5f);
  EXPECT_EQ(raster.get_data_element(0, 0), 5.0f);  // the called raster is unchanged

  const QelRaster gaussian = raster.PopulateRasterGaussian(1.0f, 10.0f);
  // Unlike rewrite_with_random_values, the two Populate fills keep nodata cells, which is why the
  // loop below skips (3, 3) and divides by 399.
  EXPECT_EQ(gaussian.get_data_element(3, 3), Ndv);
  double gaussian_sum = 0;
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c)
      if (!(r == 3 && c == 3))
      {
        EXPECT_GE(gaussian.get_data_element(r, c), 0.0f);  // negative draws are redrawn
        gaussian_sum += gaussian.get_data_element(r, c);
      }
  EXPECT_NEAR(gaussian_sum / 399, 10.0, 1.0);  // mean 10, deviation 3
}

// ---------------------------------------------------------------------------
// Slope stability and wetness
// ---------------------------------------------------------------------------

TEST(QelRasterStability, SlopeAnglesFromGradients)
{
  QelRaster slope = filled_raster(5, 5, 1.0f);
  slope.set_data_element(2, 3, Ndv);
  QelRaster angles;
  // The lambda assigns to a raster declared outside it, since noticed returns the messages and not
  // the result.
  EXPECT_EQ(qeltest::noticed([&] { angles = slope.calculate_slope_angles(); }),
            "I am calculating the slope angles; make sure you are using a slope raster!\n");
  // A gradient of 1 is atan(1) = pi / 4 radians.
  EXPECT_FLOAT_EQ(angles.get_data_element(2, 2), 0.7853982f);
  EXPECT_EQ(angles.get_data_element(2, 3), Ndv);
  // Border cells come out as nodata even where the input slope is valid.
  EXPECT_EQ(angles.get_data_element(0, 2), Ndv);
  EXPECT_EQ(angles.get_data_element(4, 4), Ndv);
}

TEST(QelRasterStability, WetnessIndexAndWaterSupplyRate)
{
  // Each input has its hole or zero in a different cell, so every nodata result below can be
  // traced to one cause.
  QelRaster dem = filled_raster(3, 3, 100);
  dem.set_data_element(0, 0, Ndv);
  QelRaster area = filled_raster(3, 3, 2000);
  area.set_data_element(1, 2, 0);
  area.set_data_element(2, 0, Ndv);
  QelRaster slope = filled_raster(3, 3, 0.1f);
  slope.set_data_element(2, 1, 0);

  const QelRaster wetness = dem.calculate_topographic_index(area, slope);
  // This is ln(20000), about 9.90. The DEM's height of 100 does not enter it; the DEM only
  // contributes its nodata cells.
  EXPECT_NEAR(wetness.get_data_element(1, 1), std::log(2000 / 0.1), 1e-5);
  EXPECT_EQ(wetness.get_data_element(0, 0), Ndv);  // nodata in the DEM
  EXPECT_EQ(wetness.get_data_element(1, 2), Ndv);  // ln 0
  EXPECT_EQ(wetness.get_data_element(2, 0), Ndv);  // nodata area
  EXPECT_EQ(wetness.get_data_element(2, 1), Ndv);  // division by a zero slope

  const QelRaster theta = filled_raster(3, 3, 0.5f);
  const QelRaster rate = dem.calculate_water_supply_rate_for_saturation(2e-5f, 3.0f, area, theta);
  // The result is about 1.26e-7, so the tolerance has to be this small to mean anything. Here the
  // cell size of 10 does enter, unlike in the wetness index.
  EXPECT_NEAR(rate.get_data_element(1, 1), 2e-5 * 3 * std::sin(0.5) * std::cos(0.5) * 10 / 2000, 1e-12);
  EXPECT_EQ(rate.get_data_element(1, 2), Ndv);  // no contributing area
  EXPECT_EQ(rate.get_data_element(0, 0), Ndv);
}

TEST(QelRasterStability, FactorOfSafetyAtSaturation)
{
  QelRaster dem = filled_raster(2, 3, 50);
  QelRaster theta = filled_raster(2, 3, 0.5f);
  theta.set_data_element(0, 1, 0.0f);  // flat ground
  theta.set_data_element(0, 2, Ndv);
  // Restates the formula in double precision for a slope of 0.5 radians. The 0.6, 5000 and 1.5
  // repeat the arguments of the call below and must change with them. A density of 2000 gives
  // about 0.549 + 0.404 = 0.953.
  const auto expected = [](double rho) {
    const double s = std::sin(0.5), c = std::cos(0.5);
    return c * (rho - 1000) * 0.6 / (s * rho) + 5000 / (9.8 * rho * 1.5 * c * s);
  };
  struct Case
  {
    float density;
    // The density the result should be based on: 500 only draws a warning and is used unchanged,
    // while 1.6 is scaled to 1600 and draws both warnings.
    double used;
    bool low_warning, unit_warning;
  };
  for (const Case& t : {Case{2000, 2000, false, false}, Case{500, 500, true, false}, Case{1.6f, 1600, true, true}})
  {
    QelRaster safety;
    const std::string out = qeltest::warned(
        [&] { safety = dem.calculate_factor_of_safety_at_saturation(5000, t.density, 1.5f, 0.6f, theta); });
    EXPECT_EQ(out.find("Calculating factor of Safety. You soil density is really low\nPerhaps you entered it in "
                       "g/cm^3? It should be in kg/m^3\n") != std::string::npos,
              t.low_warning);
    EXPECT_EQ(out.find("Assuming density was given in g/cm^3 so muliplying by 1000\n") != std::string::npos,
              t.unit_warning);
    // The tolerance is relative, which also absorbs the rounding of 1.6f before it is multiplied.
    EXPECT_NEAR(safety.get_data_element(1, 1), expected(t.used), 1e-4 * std::fabs(expected(t.used)));
    // Flat ground cannot slide: its factor of safety has no finite value.
    EXPECT_EQ(safety.get_data_element(0, 1), Ndv);
    EXPECT_EQ(safety.get_data_element(0, 2), Ndv);
  }
}

TEST(QelRasterStability, RastersOfAnotherSizeAreFatal)
{
  QelRaster dem = filled_raster(3, 3, 1);
  QelRaster other = filled_raster(3, 4, 1);
  // A size mismatch ends the process, so the call runs in a child to keep the test program alive.
  // Passing dem as the slope leaves other, with its extra column, as the only mismatch.
  const qeltest::CommandResult result = qeltest::run_in_child([&] { dem.calculate_topographic_index(other, dem); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("calculate_topographic_index"), std::string::npos);
}
