// QelRaster smoothing filters and masks, checked against direct
// implementations of their definitions on small grids with nodata holes.
#include "raster/QelRaster.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using qeltest::noticed;
using qeltest::silently;

namespace
{
constexpr float Ndv = -9999.0f;

// Rough terrain from a fixed formula, with optional nodata cells.
QelRaster rough_raster(int rows, int cols, float res, const std::vector<std::pair<int, int>>& holes = {})
{
  // Data values stay between 90 and 105: 100, swings of 7 and 3, and 0 to 5 from the modulo term,
  // which roughens neighbouring cells. None can equal Ndv by accident.
  TNT::Array2D<float> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = static_cast<float>(100 + 7 * std::sin(0.9 * r + 0.3 * c) + 3 * std::cos(1.7 * c - 0.4 * r) +
                                      ((r * 31 + c * 17) % 11) * 0.5);
  for (const auto& [r, c] : holes)
    grid[r][c] = Ndv;
  return QelRaster(rows, cols, 0, 0, res, Ndv, grid, {});
}

QelRaster constant_raster(int rows, int cols, float value, float res = 1)
{
  TNT::Array2D<float> grid(rows, cols, value);
  return QelRaster(rows, cols, 0, 0, res, Ndv, grid, {});
}

// The nodata-aware Gaussian mean as defined: weights over the square, cells
// outside the grid or nodata left out.
float direct_gaussian(const QelRaster& raster, int r, int c, float sigma, int kr)
{
  const float res = raster.get_DataResolution();
  double value = 0, weight = 0;
  for (int i = -kr; i <= kr; ++i)
    for (int j = -kr; j <= kr; ++j)
    {
      const int rr = r + i, cc = c + j;
      if (rr < 0 || cc < 0 || rr >= raster.get_NRows() || cc >= raster.get_NCols() || raster.is_nodata(rr, cc))
        continue;
      // Offsets are turned into metres before weighting: with 10 m cells and sigma 15, the next
      // cell in a row weighs exp(-100 / 450), about 0.80.
      const double w = std::exp(-((j * res) * (j * res) + (i * res) * (i * res)) / (2.0 * sigma * sigma));
      value += w * raster.get_data_element(rr, cc);
      weight += w;
    }
  // Dividing by the weights actually used makes up for cells left out. The centre must hold data:
  // it adds a weight of 1, which keeps the divisor above zero.
  return static_cast<float>(value / weight);
}
}  // namespace

TEST(QelRasterGaussianFilter, KernelHalfWidthComesFromSigma)
{
  // A half-width of 0 asks the filter to derive it as three sigmas in cells, rounded up: 4.5 / 1
  // gives 5 and 4.5 / 2 gives 3.
  for (const auto& [res, kr] : {std::pair<float, int>{1, 5}, std::pair<float, int>{2, 3}})
  {
    QelRaster raster = constant_raster(4, 4, 3, res);
    EXPECT_EQ(noticed([&] { raster.GaussianFilter(1.5, 0); }),
              "Smoothing, kernal size is: " + std::to_string(kr) + "\n");
  }
}

TEST(QelRasterGaussianFilter, EqualsTheDirectNodataAwareMean)
{
  // The holes cover a corner, a cluster of three, a lone cell and one diagonal to the far corner,
  // so windows lose cells to holes and to the grid's edge at once.
  const std::vector<std::pair<int, int>> holes = {{0, 0}, {4, 5}, {4, 6}, {5, 5}, {9, 2}, {12, 13}};
  QelRaster raster = rough_raster(14, 15, 10, holes);
  // The first case derives its half-width (45 m over 10 m cells, rounded up to 5). The other two
  // give one narrower than three sigmas, 2 instead of 3 and 6 instead of 9, so the explicit value
  // must win.
  for (const auto& [sigma, kr] : {std::pair<float, int>{15, 0}, std::pair<float, int>{7, 2}, std::pair<float, int>{30, 6}})
  {
    QelRaster smoothed;
    silently([&] { smoothed = raster.GaussianFilter(sigma, kr); });
    const int used_kr = kr == 0 ? static_cast<int>(std::ceil(3 * sigma / 10)) : kr;
    for (int r = 0; r < 14; ++r)
      for (int c = 0; c < 15; ++c)
      {
        if (raster.is_nodata(r, c))
        {
          EXPECT_EQ(smoothed.get_data_element(r, c), Ndv);
          continue;
        }
        EXPECT_NEAR(smoothed.get_data_element(r, c), direct_gaussian(raster, r, c, sigma, used_kr), 2e-4)
            << sigma << " at " << r << "," << c;
      }
  }
  // A data cell whose whole window is nodata keeps its own value.
  TNT::Array2D<float> grid(5, 5, Ndv);
  grid[2][2] = 42;
  QelRaster lonely(5, 5, 0, 0, 1, Ndv, grid, {});
  QelRaster smoothed;
  silently([&] { smoothed = lonely.GaussianFilter(1, 2); });
  EXPECT_EQ(smoothed.get_data_element(2, 2), 42.0f);
  // This cell has 42 right beside it and must still stay nodata: the filter does not fill holes.
  EXPECT_EQ(smoothed.get_data_element(2, 3), Ndv);
}

TEST(QelRasterPeronaMalikFilter, ConstantSurfaceKeepsItsValueAndLosesItsRim)
{
  QelRaster raster = constant_raster(12, 12, 8.5f);
  QelRaster diffused;
  {
    // The recorder has to be alive while the filter runs, hence the inner block.
    QelRecordedReport report;
    diffused = raster.PeronaMalikFilter(3, 90, 0.1f);
    ASSERT_FALSE(report.messages().empty());
    EXPECT_EQ(report.messages()[0].Channel, QelReportChannel::Notice);
    // On a constant surface every gradient is 0, so their percentile, lambda, is 0 too. The cell
    // checks below then also show that a zero lambda does not turn the values into NaN, which
    // would compare unequal to 8.5.
    EXPECT_EQ(report.messages()[0].Text, "lambda 0\n");
    EXPECT_TRUE(report.has(QelReportChannel::Progress, "\t\t\t Perona-Malik Filter; timestep 3 of 3\r"));
  }
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c)
    {
      // Each step costs one ring of cells, so three steps leave the 6 x 6 block from (3, 3) to (8,
      // 8).
      const bool rim = std::min({r, c, 11 - r, 11 - c}) < 3;
      EXPECT_EQ(diffused.get_data_element(r, c), rim ? Ndv : 8.5f) << r << "," << c;
    }
  // No steps: an unchanged copy, lambda still reported.
  QelRaster copy;
  {
    QelRecordedReport report;
    copy = raster.PeronaMalikFilter(0, 50, 0.1f);
    // The text of all channels together has one newline more than the notices alone, so that
    // newline was reported on another channel.
    EXPECT_EQ(report.text(), "lambda 0\n\n");
    EXPECT_EQ(report.text(QelReportChannel::Notice), "lambda 0\n");
  }
  // Even a corner survives here, since without a step no ring is lost.
  EXPECT_EQ(copy.get_data_element(0, 0), 8.5f);
}

TEST(QelRasterPeronaMalikFilter, LambdaIsOneWithoutCellsWithFourDataNeighbours)
{
  TNT::Array2D<float> grid(5, 5, 1.0f);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
      if ((r + c) % 2 == 1)
        grid[r][c] = Ndv;
  // Data cells have an even r + c and their four neighbours an odd one, so no cell offers a
  // gradient to take a percentile of. Lambda must then fall back to 1, and zero steps keep the
  // test to that value.
  QelRaster checkerboard(5, 5, 0, 0, 1, Ndv, grid, {});
  QelRecordedReport report;
  checkerboard.PeronaMalikFilter(0, 90, 0.1f);
  ASSERT_FALSE(report.messages().empty());
  EXPECT_EQ(report.messages()[0].Channel, QelReportChannel::Notice);
  EXPECT_EQ(report.messages()[0].Text, "lambda 1\n");
}

// One diffusion step by hand: the smoothed surface's four differences,
// each weighted by g(d) = 1 / ((d / lambda)^2 + 1).
TEST(QelRasterPeronaMalikFilter, OneStepFollowsTheDiffusionEquation)
{
  QelRaster raster = rough_raster(9, 10, 2);
  const float dt = 0.2f, percentile = 70;
  std::vector<float> magnitudes;
  for (int r = 1; r < 8; ++r)
    for (int c = 1; c < 9; ++c)
    {
      // Central differences span two cells of 2 m, hence the division by 4. The outer ring is left
      // out because it lacks a neighbour on some side.
      const double gx = (raster.get_data_element(r, c + 1) - raster.get_data_element(r, c - 1)) / 4.0;
      const double gy = (raster.get_data_element(r + 1, c) - raster.get_data_element(r - 1, c)) / 4.0;
      magnitudes.push_back(static_cast<float>(std::sqrt(gx * gx + gy * gy)));
    }
  std::sort(magnitudes.begin(), magnitudes.end());
  const double lambda = get_percentile(magnitudes, percentile);

  QelRaster diffused, smoothed;
  silently([&] {
    diffused = raster.PeronaMalikFilter(1, percentile, dt);
    // Squared, this sigma is 0.05, so a neighbour 2 m away weighs exp(-4 / 0.1) = exp(-40): the
    // smoothed surface is almost the input.
    smoothed = raster.GaussianFilter(0.2236068f, 2);
  });
  for (int r = 1; r < 8; ++r)
    for (int c = 1; c < 9; ++c)
    {
      double change = 0;
      for (const auto& [dr, dc] : {std::pair<int, int>{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
      {
        // Dividing by the 2 m cell size makes the difference a gradient, comparable with lambda.
        const double d = (smoothed.get_data_element(r + dr, c + dc) - smoothed.get_data_element(r, c)) / 2.0;
        // A difference equal to lambda passes at half its size; much smaller ones pass nearly
        // whole and much larger ones are damped, which preserves sharp edges.
        change += d / ((d / lambda) * (d / lambda) + 1);
      }
      // The differences come from the smoothed surface, but the change is added to the unsmoothed
      // elevation.
      EXPECT_NEAR(diffused.get_data_element(r, c), raster.get_data_element(r, c) + dt * change, 1e-4);
    }
  EXPECT_EQ(diffused.get_data_element(0, 4), Ndv);
}

namespace
{
// Non-local means by its definition: mirrored patches, a normalised Gaussian
// patch kernel, and the cell itself weighted by the largest weight found.
float direct_non_local_mean(const QelRaster& raster, int r, int c, int search, int patch, int h, float sigma)
{
  const int rows = raster.get_NRows(), cols = raster.get_NCols();
  // Reflects about the edge cell without repeating it: with n = 11, index -1 becomes 1 and 11
  // becomes 9. One reflection is enough while the overshoot stays below n.
  const auto mirror = [](int k, int n) { return k < 0 ? -k : (k >= n ? 2 * n - 2 - k : k); };
  const auto z = [&](int rr, int cc) { return raster.get_data_element(mirror(rr, rows), mirror(cc, cols)); };
  std::vector<double> kernel;
  double total = 0;
  for (int i = -patch; i <= patch; ++i)
    for (int j = -patch; j <= patch; ++j)
    {
      // Offsets count cells here, not metres, so the patch kernel does not depend on the
      // resolution.
      kernel.push_back(std::exp(-(i * i + j * j) / (2.0 * sigma * sigma)));
      total += kernel.back();
    }
  double weight_sum = 0, weighted = 0, largest = 0;
  // The search window is cut off at the grid's edge, whereas patches reaching over it are
  // mirrored.
  for (int r2 = std::max(0, r - search); r2 <= std::min(rows - 1, r + search); ++r2)
    for (int c2 = std::max(0, c - search); c2 <= std::min(cols - 1, c + search); ++c2)
    {
      // Compared with itself the cell would have distance 0 and the full weight of 1, outweighing
      // the others; it joins the mean at the end instead.
      if (r2 == r && c2 == c)
        continue;
      double distance = 0;
      // Runs through the kernel in the order it was filled, so both pairs of patch loops must stay
      // alike.
      int at = 0;
      for (int i = -patch; i <= patch; ++i)
        for (int j = -patch; j <= patch; ++j, ++at)
        {
          const double difference = z(r + i, c + j) - z(r2 + i, c2 + j);
          distance += kernel[at] / total * difference * difference;
        }
      // The distance is a weighted mean of squared differences: patches 4 m apart throughout give
      // 16, and with h = 4 a weight of exp(-1), about 0.37.
      const double weight = std::exp(-distance / (h * h));
      weight_sum += weight;
      weighted += weight * raster.get_data_element(r2, c2);
      largest = std::max(largest, weight);
    }
  return static_cast<float>((weighted + largest * raster.get_data_element(r, c)) / (weight_sum + largest));
}
}  // namespace

TEST(QelRasterNonLocalMeansFilter, EqualsTheDirectDefinition)
{
  QelRaster raster = rough_raster(11, 12, 1);
  QelRaster denoised = raster.NonLocalMeansFilter(3, 2, 4, 1.0f);
  for (int r = 0; r < 11; ++r)
    for (int c = 0; c < 12; ++c)
      EXPECT_NEAR(denoised.get_data_element(r, c), direct_non_local_mean(raster, r, c, 3, 2, 4, 1.0f), 1e-4)
          << r << "," << c;

  // On flat ground all patches match, so the weights are equal and the mean must give back the
  // constant, up to float rounding.
  QelRaster flat = constant_raster(6, 7, 3.25f);
  QelRaster unchanged = flat.NonLocalMeansFilter(2, 1, 1, 1.0f);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 7; ++c)
      EXPECT_FLOAT_EQ(unchanged.get_data_element(r, c), 3.25f);
}

TEST(QelRasterNonLocalMeansFilter, NodataStaysMissing)
{
  // Two adjoining holes lie inside the grid and one in a corner, where patches are mirrored.
  QelRaster raster = rough_raster(10, 10, 1, {{4, 4}, {4, 5}, {0, 9}});
  QelRaster denoised = raster.NonLocalMeansFilter(2, 1, 3, 1.0f);
  // Started beyond any elevation of the raster, so the first data cell replaces both. A hole's
  // -9999 mixed into a mean with any real weight would drag it below the lowest.
  float lowest = 1e9f, highest = -1e9f;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      if (!raster.is_nodata(r, c))
      {
        lowest = std::min(lowest, raster.get_data_element(r, c));
        highest = std::max(highest, raster.get_data_element(r, c));
      }
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
    {
      const float value = denoised.get_data_element(r, c);
      if (raster.is_nodata(r, c))
      {
        EXPECT_EQ(value, Ndv);
        continue;
      }
      // A weighted mean of data cells stays within their range.
      EXPECT_GE(value, lowest);
      EXPECT_LE(value, highest);
    }
}

TEST(QelRasterMasks, CircularAndSquareMasks)
{
  QelRaster raster = constant_raster(3, 3, 0, 10);
  const TNT::Array2D<int> circle = raster.create_mask(25, 1);
  // A radius of 25 m is 2.5 cells, which becomes a half-width of 3 and a side of 2 x 3 + 1.
  ASSERT_EQ(circle.dim1(), 7);
  ASSERT_EQ(circle.dim2(), 7);
  EXPECT_EQ(circle[0][0], 0);  // 42.4 m
  EXPECT_EQ(circle[1][1], 0);  // offset (2, 2): 28.28 truncated to 28
  EXPECT_EQ(circle[2][1], 1);  // offset (1, 2): 22.36 truncated to 22
  EXPECT_EQ(circle[3][3], 1);
  EXPECT_EQ(circle[3][0], 0);  // 30 m
  int in_mask = 0;
  for (int a = 0; a < 7; ++a)
    for (int b = 0; b < 7; ++b)
      in_mask += circle[a][b];
  // The five per quarter are two on an axis, (1, 1), (1, 2) and (2, 1).
  EXPECT_EQ(in_mask, 21);  // 1 + 4 x 5 cells within 25 m

  TNT::Array2D<int> square;
  // An unknown type, 5, must warn and still yield a usable mask. The radius of 1.5 cells becomes a
  // half-width of 2, so the side is 5.
  EXPECT_EQ(qeltest::warned([&] { square = raster.create_mask(15, 5); }),
            "\t\t incorrect specification of neighbourhood type, so set to square (default).\n Note that correct "
            "neighbourhood_switch values are: 0 = square, 1 = circular\n");
  ASSERT_EQ(square.dim1(), 5);
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b)
      EXPECT_EQ(square[a][b], 1);
}

TEST(QelRasterMasks, GaussianKernelIsNormalised)
{
  QelRaster raster = constant_raster(3, 3, 0);
  TNT::Array2D<float> kernel(2, 2);  // the wrong size is replaced
  raster.MakeGaussianKernel(kernel, 1.2f, 3);
  ASSERT_EQ(kernel.dim1(), 7);
  double sum = 0;
  for (int a = 0; a < 7; ++a)
    for (int b = 0; b < 7; ++b)
      sum += kernel[a][b];
  EXPECT_NEAR(sum, 1.0, 1e-6);
  // One cell east and one cell south of the centre are equally far from it, so they must weigh the
  // same.
  EXPECT_FLOAT_EQ(kernel[3][4], kernel[4][3]);
  // The ratio to the centre cancels the normalising factor and leaves the bare Gaussian at one
  // cell, exp(-1 / 2.88), about 0.71.
  EXPECT_NEAR(kernel[3][4] / kernel[3][3], std::exp(-1 / (2 * 1.2 * 1.2)), 1e-6);
}
