// Raster basin metrics: basin means, areas, drainage densities with their
// step lengths, channel lengths by order, the basin metrics table, the
// boomerang estimate and the boundary ring of a basin.
#include "raster/QelRaster.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::lines_of;
using qeltest::raster_from_rows;
using qeltest::rows_of;

namespace
{
const float NDV = -9999;
const float N = NDV;
const int B = -9999;  // no basin

QelIndexRaster index_from_rows(const std::vector<std::vector<int>>& rows, float cellsize = 10)
{
  const int nrows = static_cast<int>(rows.size());
  const int ncols = static_cast<int>(rows[0].size());
  TNT::Array2D<int> grid(nrows, ncols);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      grid[r][c] = rows[r][c];
  return QelIndexRaster(nrows, ncols, 0, 0, cellsize, -9999, grid, {});
}

// Basins 7 (first in a row-major scan) and 3, six cells each.
const std::vector<std::vector<int>> BasinRows = {{7, 7, 3, 3, B}, {7, 7, 3, 3, B}, {7, 7, 3, 3, B}, {B, B, B, B, B}};
const std::vector<std::vector<float>> ValueRows = {
    {1, 2, 10, 20, 5}, {3, N, 30, 40, 5}, {5, 6, 50, 60, 5}, {9, 9, 9, 9, 9}};

// Channel cells in basin 7 at (0, 0) flowing south, (1, 0) flowing
// south-east and (2, 0) at base level; every other code is north.
TNT::Array2D<int> flow_codes()
{
  TNT::Array2D<int> codes(4, 5, 0);
  codes[0][0] = 4;
  codes[1][0] = 3;
  codes[2][0] = -1;
  codes[0][2] = 2;
  return codes;
}
const std::vector<std::vector<int>> ChannelRows = {{1, B, B, B, B}, {1, B, B, B, B}, {2, B, B, B, B}, {B, B, B, B, B}};
}  // namespace

TEST(QelRasterBasinMetrics, MeansAreasAndPunchedRasters)
{
  const QelRaster values = raster_from_rows(ValueRows);
  const QelIndexRaster basins = index_from_rows(BasinRows);
  const float mean7 = (1 + 2 + 3 + 5 + 6) / 5.0f;
  EXPECT_EQ(rows_of(values.BasinAverager(basins)),
            (std::vector<std::vector<float>>{
                {mean7, mean7, 35, 35, N}, {mean7, mean7, 35, 35, N}, {mean7, mean7, 35, 35, N}, {N, N, N, N, N}}));
  EXPECT_EQ(values.SingleBasinAverager(basins), mean7);
  // A basin where the raster holds no data has no mean: nodata, not NaN.
  const QelRaster sparse = raster_from_rows({{1, 1, N, N, 5}, {1, 1, N, N, 5}, {1, 1, N, N, 5}, {9, 9, 9, 9, 9}});
  EXPECT_EQ(sparse.BasinAverager(basins).get_data_element(0, 2), NDV);

  const std::vector<QelRaster> punched = values.BasinPuncher({3, 99, 7}, basins);
  ASSERT_EQ(punched.size(), 2u);
  EXPECT_EQ(rows_of(punched[0])[1], (std::vector<float>{N, N, 30, 40, N}));
  EXPECT_EQ(rows_of(punched[1])[2], (std::vector<float>{5, 6, N, N, N}));

  const QelRaster area = values.BasinArea(basins);
  EXPECT_EQ(area.get_data_element(0, 0), 600.0f);
  EXPECT_EQ(area.get_data_element(2, 3), 600.0f);
  EXPECT_EQ(area.get_data_element(3, 0), NDV);
}

TEST(QelRasterBasinMetrics, DrainageDensityUsesCardinalAndDiagonalSteps)
{
  const QelRaster values = raster_from_rows(ValueRows);
  const QelIndexRaster basins = index_from_rows(BasinRows);
  const QelIndexRaster channels = index_from_rows(ChannelRows);
  // Basin 7: 10 (south) + 10 x 1.4142135 (south-east) over 5 cells (the
  // base-level channel cell counts for neither); basin 3 has no channel.
  const float length = 10 + 10 * 1.4142135f;
  const float density = length / (5 * 100.0f);
  const QelRaster dd = values.DrainageDensity(channels, basins, flow_codes());
  EXPECT_FLOAT_EQ(dd.get_data_element(0, 0), density);
  EXPECT_FLOAT_EQ(dd.get_data_element(1, 1), density);
  EXPECT_EQ(dd.get_data_element(0, 2), 0.0f);
  EXPECT_EQ(dd.get_data_element(3, 3), NDV);
  // Hillslope length 1 / (2 D); a basin without channels has none: nodata.
  const QelRaster length_raster = values.HillslopeLengthFromDrainageDensity(channels, basins, flow_codes());
  EXPECT_FLOAT_EQ(length_raster.get_data_element(2, 1), 1 / (2 * density));
  EXPECT_EQ(length_raster.get_data_element(2, 2), NDV);
  // Over the whole grid, nodata included: 4 x 5 cells of 100.
  EXPECT_FLOAT_EQ(values.get_drainage_density_of_raster(channels, flow_codes()), length / 2000.0f);
  // Orders: 1 on the south and south-east cells, 2 on the base-level cell
  // (no length) and on an east-flowing cell.
  const QelIndexRaster orders =
      index_from_rows({{1, B, 2, B, B}, {1, B, B, B, B}, {2, B, B, B, B}, {B, B, B, B, B}});
  std::ostringstream expected;
  expected << length << "," << 10.0f << ",";
  EXPECT_EQ(values.ChannelLengthByOrder(orders, flow_codes()), expected.str());
  const auto mismatch = qeltest::run_in_child(
      [&] { values.DrainageDensity(channels, basins, TNT::Array2D<int>(2, 2, 0)); });
  EXPECT_EQ(mismatch.exit_status, 1);
}

TEST(QelRasterBasinMetrics, BasinMetricsTableInBasinOrder)
{
  qeltest::ScratchDir dir;
  const QelRaster values = raster_from_rows(ValueRows);
  const QelIndexRaster basins = index_from_rows(BasinRows);
  auto filled = [&](float v) {
    TNT::Array2D<float> grid(4, 5, v);
    return QelRaster(4, 5, 0, 0, 10, NDV, grid, {});
  };
  const QelRaster curvature = filled(-0.01f), hillslope = filled(50), relief = filled(20), no_data = filled(NDV);
  TNT::Array2D<float> table(2, 3);
  table[0][0] = 3;
  table[0][1] = 1.5f;
  table[0][2] = 2.5f;
  table[1][0] = 3;
  table[1][1] = 4;
  table[1][2] = 5;
  const std::string prefix = dir.file("run");
  QelRecordedReport report;
  values.CollectBasinMetrics(basins, values, values, values, values, values, curvature, hillslope, values, relief,
                             no_data, values, table, 0.5f, prefix);
  // The file's name is the one thing said.
  EXPECT_EQ(report.text(QelReportChannel::Notice), prefix + "_BasinMetrics.txt\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  const std::vector<std::string> lines = lines_of(qeltest::read_file(prefix + "_BasinMetrics.txt"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "basin_id slope elevation aspect area drainage_density hilltop_curvature hillslope_length "
                      "mean_slope hilltop_relief hilltop_aspect E* R* LH_bins LH_splines LH_density");
  // E* = 2 |C| L / S = 2, R* = R / (L S) = 0.8; a mean over no cells is
  // nodata; the last table row of a basin wins; the last data value of the
  // eleventh raster in each basin.
  EXPECT_EQ(lines[1], "7 3.4 3.4 3.4 3.4 3.4 -0.01 50 3.4 20 -9999 2 0.8 0 0 6");
  EXPECT_EQ(lines[2], "3 35 35 35 35 35 -0.01 50 35 20 -9999 2 0.8 4 5 60");
}

TEST(QelRasterBasinMetrics, BoomerangPeakAndFiles)
{
  qeltest::ScratchDir dir;
  // Ordinate peaking where the abscissa is 100 (log10 = 2).
  TNT::Array2D<float> x(20, 20), y(20, 20);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c)
    {
      x[r][c] = 10.0f * (r + c + 1);
      const float l = std::log10(x[r][c]) - 2;
      y[r][c] = 5 - 10 * l * l;
    }
  y[0][0] = NDV;
  const QelRaster abscissa(20, 20, 0, 0, 10, NDV, x, {});
  const QelRaster ordinate(20, 20, 0, 0, 10, NDV, y, {});
  const std::string prefix = dir.file("boom");
  QelRecordedReport report;
  const std::pair<float, float> found = abscissa.Boomerang(ordinate, abscissa, prefix, 0.1f, 100, 0.0f);
  EXPECT_GT(found.first, 5.0f);
  EXPECT_LT(found.first, 20.0f);
  EXPECT_GT(found.second, 5.0f);
  EXPECT_LT(found.second, 20.0f);
  const std::vector<std::string> binned = lines_of(qeltest::read_file(prefix + "_boom_binned.txt"));
  EXPECT_GT(binned.size(), 3u);
  std::istringstream first(binned[0]);
  int fields = 0;
  for (std::string field; first >> field;)
    ++fields;
  EXPECT_EQ(fields, 6);
  EXPECT_GT(lines_of(qeltest::read_file(prefix + "_boom_spline.txt")).size(), binned.size());
  // The cloud holds the interior cells where both rasters hold data.
  EXPECT_EQ(lines_of(qeltest::read_file(prefix + "_boom_cloud.txt")).size(), 18u * 18u);
  // With no bin left there is no peak: nodata for both lengths.
  const std::pair<float, float> none = abscissa.Boomerang(ordinate, abscissa, prefix, 0.1f, 100, 2.0f);
  EXPECT_EQ(none.first, NDV);
  EXPECT_EQ(none.second, NDV);
  EXPECT_TRUE(report.warnings().empty()) << report.text();
}

TEST(QelRasterBasinMetrics, BoundaryRingOfABasin)
{
  qeltest::ScratchDir dir;
  // A 3 x 3 basin: only its corners have between 4 and 7 neighbours outside.
  std::vector<std::vector<int>> rows(6, std::vector<int>(6, B));
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c)
      rows[r][c] = 5;
  const QelIndexRaster basins = index_from_rows(rows);
  const QelRaster dem = raster_from_rows(std::vector<std::vector<float>>(6, std::vector<float>(6, 1)));
  const auto run = qeltest::run_in_child([&] {
    if (chdir(dir.path().c_str()) != 0)
      std::exit(3);
    dem.GetBasinVector(basins, 5);
  });
  ASSERT_EQ(run.exit_status, 0);
  const std::vector<std::string> lines = lines_of(qeltest::read_file(dir.file("chain.txt")));
  // Corners (x = column x 10, y = (6 - row) x 10) by angle about their
  // centre from -pi: south-west, south-east, north-east, north-west; then
  // the first again.
  EXPECT_EQ(lines, (std::vector<std::string>{"10 30", "30 30", "30 50", "10 50", "10 30"}));
}
