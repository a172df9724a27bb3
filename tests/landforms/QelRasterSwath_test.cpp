// Swath profiles: nearest baseline points (strict half-width, ties to the
// lower index, the relief variant's window), the swath table and rasters,
// the categorised table, and the search against a direct comparison of
// every cell with every point.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::fields_of;
using qeltest::lines_of;

namespace
{
const float NDV = -9999;

// z = 100 + row on a 10 m grid with its lower-left corner at the origin.
QelRaster rising_south(int nrows, int ncols)
{
  TNT::Array2D<float> z(nrows, ncols);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      z[r][c] = 100.0f + r;
  return QelRaster(nrows, ncols, 0, 0, 10, NDV, z, {});
}

// A horizontal baseline through the centres of row `row`, valued by the
// distance from its first point.
void baseline_along_row(const QelRaster& dem, int row, std::vector<float>& x, std::vector<float>& y,
                        std::vector<float>& d)
{
  for (int c = 0; c < dem.get_NCols(); ++c)
  {
    float px = 0, py = 0;
    dem.get_x_and_y_locations(row, c, px, py);
    x.push_back(px);
    y.push_back(py);
    d.push_back(10.0f * c);
  }
}
}  // namespace

TEST(QelRasterSwath, NearestPointWithinHalfTheWidth)
{
  const QelRaster dem = rising_south(5, 5);
  // Points at the centres of (0, 0) and (4, 4).
  const std::vector<QelRaster> nearest =
      dem.find_nearest_point_from_list_of_points({5, 45}, {45, 5}, {0, 100}, 30);
  ASSERT_EQ(nearest.size(), 3u);
  EXPECT_EQ(nearest[0].get_data_element(0, 0), 0.0f);
  EXPECT_EQ(nearest[0].get_data_element(0, 1), 10.0f);
  EXPECT_FLOAT_EQ(nearest[0].get_data_element(1, 1), std::sqrt(200.0f));
  EXPECT_EQ(nearest[1].get_data_element(3, 4), 100.0f);
  EXPECT_EQ(nearest[2].get_data_element(3, 4), 1.0f);
  EXPECT_EQ(nearest[0].get_data_element(2, 2), NDV);
  EXPECT_EQ(nearest[1].get_data_element(0, 2), NDV);
  // Exactly half the width away is outside.
  const std::vector<QelRaster> narrow = dem.find_nearest_point_from_list_of_points({5}, {45}, {0}, 20);
  EXPECT_EQ(narrow[0].get_data_element(0, 1), NDV);
  EXPECT_EQ(narrow[0].get_data_element(0, 0), 0.0f);
  // Equally near points: the first one in the list.
  const std::vector<QelRaster> tie = dem.find_nearest_point_from_list_of_points({5, 45}, {25, 25}, {7, 8}, 50);
  EXPECT_EQ(tie[2].get_data_element(2, 2), 0.0f);
  EXPECT_EQ(tie[1].get_data_element(2, 2), 7.0f);
  // Lists of different lengths are fatal.
  const auto mismatch =
      qeltest::run_in_child([&] { dem.find_nearest_point_from_list_of_points({5, 45}, {25}, {7, 8}, 50); });
  EXPECT_EQ(mismatch.exit_status, 1);
}

TEST(QelRasterSwath, NearestPointMatchesEveryCellAgainstEveryPoint)
{
  std::mt19937 random(3);
  std::uniform_real_distribution<float> along(-50, 1050);
  TNT::Array2D<float> z(60, 80, 1.0f);
  z[10][10] = NDV;
  const QelRaster dem(60, 80, 100, 200, 12.5f, NDV, z, {});
  std::vector<float> x, y, v;
  for (int i = 0; i < 40; ++i)
  {
    x.push_back(100 + along(random));
    y.push_back(200 + 0.7f * along(random));
    v.push_back(static_cast<float>(i) * 3);
  }
  const std::vector<float> widths = {7.0f, 60.0f, 300.0f};
  for (float width : widths)
  {
    const std::vector<QelRaster> nearest = dem.find_nearest_point_from_list_of_points(x, y, v, width);
    std::vector<float> eastings, northings;
    dem.get_easting_and_northing_vectors(eastings, northings);
    for (int r = 0; r < 60; ++r)
      for (int c = 0; c < 80; ++c)
      {
        float best = 1e10f;
        int best_point = -1;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
          const float d = distance_between_two_points(eastings[c], northings[r], x[i], y[i]);
          if (d < best)
          {
            best = d;
            best_point = static_cast<int>(i);
          }
        }
        const bool inside = !dem.is_nodata(r, c) && static_cast<double>(best) < width * 0.5;
        ASSERT_EQ(nearest[0].get_data_element(r, c), inside ? best : NDV) << width << " " << r << "," << c;
        ASSERT_EQ(nearest[2].get_data_element(r, c), inside ? static_cast<float>(best_point) : NDV);
      }
  }
}

TEST(QelRasterSwath, ReliefVariantLooksOnlyNearTheCellsOfThePoints)
{
  const QelRaster dem = rising_south(7, 7);
  // W = 20: K = int(1.4142 x 10 / 10 + 0.5) = 1, so only a point in the
  // cell itself takes part.
  const std::vector<QelRaster> near = dem.find_nearest_point_from_list_of_points_with_relief({35}, {35}, {4}, 20);
  ASSERT_EQ(near.size(), 4u);
  EXPECT_EQ(near[0].get_data_element(3, 3), 0.0f);
  EXPECT_EQ(near[3].get_data_element(3, 3), 0.0f);
  EXPECT_EQ(near[0].get_data_element(3, 4), NDV);
  // W = 50: K = 4; cells within 3 rows and columns of the point's cell and
  // nearer than 25; relief is the cell's elevation above the point's cell.
  const std::vector<QelRaster> wide = dem.find_nearest_point_from_list_of_points_with_relief({35}, {35}, {4}, 50);
  EXPECT_EQ(wide[0].get_data_element(5, 3), 20.0f);
  EXPECT_EQ(wide[1].get_data_element(5, 3), 4.0f);
  EXPECT_EQ(wide[3].get_data_element(5, 3), 2.0f);
  EXPECT_EQ(wide[3].get_data_element(1, 3), -2.0f);
  EXPECT_EQ(wide[0].get_data_element(6, 6), NDV);
}

TEST(QelRasterSwath, SwathTableAndRasters)
{
  qeltest::ScratchDir dir;
  const QelRaster dem = rising_south(5, 6);
  std::vector<float> x, y, d;
  baseline_along_row(dem, 2, x, y, d);
  const std::string prefix = dir.file("line");
  QelRecordedReport report;
  dem.make_swath(x, y, d, 30, 10, prefix, true);
  EXPECT_EQ(report.count(QelReportChannel::Notice, "I am now going to print your swath rasters.\n"), 1u)
      << report.text();
  // The DEM has no georeferencing: each of the three rasters written says
  // so twice, and nothing else is warned of.
  const std::string unreferenced =
      "Warning, writing ENVI file but no map info string\nWarning, writing ENVI file but no coordinate system string\n";
  EXPECT_EQ(report.text(QelReportChannel::Warning), unreferenced + unreferenced + unreferenced) << report.text();
  for (const char* suffix : {"_swathdist", "_swathval", "_swathnode"})
  {
    EXPECT_TRUE(qeltest::file_exists(prefix + suffix + std::string(".bil"))) << suffix;
    EXPECT_TRUE(qeltest::file_exists(prefix + suffix + std::string(".hdr"))) << suffix;
  }
  const std::vector<std::string> lines = lines_of(qeltest::read_file(prefix + "_swath.csv"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "distance,mean_elevation,minimum_z,first_quartile_z,median_z,third_quartile_z,max_z,n_samples");
  // Rows 1 to 3 lie within 15 m of the baseline; each column is one
  // distance with elevations 101, 102, 103. Distance 0 is left out.
  int full_bins = 0;
  for (std::size_t i = 1; i < lines.size(); ++i)
  {
    const std::vector<std::string> f = fields_of(lines[i]);
    ASSERT_EQ(f.size(), 8u);
    if (f[7] == "3")
    {
      EXPECT_EQ(f[1], "102");
      EXPECT_EQ(f[2], "101");
      EXPECT_EQ(f[4], "102");
      EXPECT_EQ(f[6], "103");
      ++full_bins;
    }
    else
      EXPECT_EQ(f[7], "0");
  }
  EXPECT_GE(full_bins, 3);
  // Without the raster switch no raster is written and the message is not printed.
  qeltest::ScratchDir quiet_dir;
  report.clear();
  dem.make_swath(x, y, d, 30, 10, quiet_dir.file("q"), false);
  EXPECT_FALSE(report.has(QelReportChannel::Notice, "swath rasters")) << report.text();
  EXPECT_FALSE(qeltest::file_exists(quiet_dir.file("q_swathdist.bil")));
}

TEST(QelRasterSwath, CategorisedSwathSkipsEmptyBinsAndNodataCategories)
{
  qeltest::ScratchDir dir;
  const QelRaster dem = rising_south(5, 8);
  std::vector<float> x, y, d;
  baseline_along_row(dem, 2, x, y, d);
  TNT::Array2D<int> categories(5, 8, -9999);
  for (int c = 0; c < 8; ++c)
  {
    categories[1][c] = 7;
    categories[2][c] = 2;
    categories[3][c] = 7;
  }
  QelIndexRaster category_raster(5, 8, 0, 0, 10, -9999, categories, {});
  const std::string prefix = dir.file("cat");
  {
    QelRecordedReport quiet;
    dem.make_swaths_from_categorised(x, y, d, 30, 10, prefix, false, category_raster);
  }
  const std::vector<std::string> lines = lines_of(qeltest::read_file(prefix + "_swath.csv"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "distance,mean_elevation,minimum_z,first_quartile_z,median_z,third_quartile_z,max_z,n_samples,category");
  std::string previous_category = "";
  for (std::size_t i = 1; i < lines.size(); ++i)
  {
    const std::vector<std::string> f = fields_of(lines[i]);
    ASSERT_EQ(f.size(), 9u);
    EXPECT_NE(f[7], "0");
    EXPECT_TRUE(f[8] == "2" || f[8] == "7");
    EXPECT_GE(std::stoi(f[8]), previous_category.empty() ? 0 : std::stoi(previous_category));
    previous_category = f[8];
    if (f[8] == "2")
      EXPECT_EQ(f[1], "102");
    else
      EXPECT_EQ(f[1], "102");  // rows 1 and 3: 101 and 103
  }
  // A category raster smaller than the DEM is fatal.
  QelIndexRaster small(2, 2, 0, 0, 10, -9999, TNT::Array2D<int>(2, 2, 1), {});
  const auto too_small =
      qeltest::run_in_child([&] { dem.make_swaths_from_categorised(x, y, d, 30, 10, prefix, false, small); });
  EXPECT_EQ(too_small.exit_status, 1);
}

TEST(QelRasterSwath, TooFewCellsWriteTheHeaderOnly)
{
  qeltest::ScratchDir dir;
  const QelRaster dem = rising_south(4, 4);
  const std::string prefix = dir.file("few");
  // One point valued 0: its cells do not enter the statistics.
  QelRecordedReport report;
  dem.make_swath({15}, {25}, {0}, 12, 10, prefix, false);
  EXPECT_EQ(report.text(QelReportChannel::Warning),
            "WARNING: fewer than two cells lie in the swath; no rows are written for it\n");
  EXPECT_EQ(qeltest::read_file(prefix + "_swath.csv"),
            "distance,mean_elevation,minimum_z,first_quartile_z,median_z,third_quartile_z,max_z,n_samples\n");

  // Split by category, the warning names the category that is left out.
  QelIndexRaster categories(4, 4, 0, 0, 10, -9999, TNT::Array2D<int>(4, 4, 3), {});
  report.clear();
  dem.make_swaths_from_categorised({15}, {25}, {0}, 12, 10, prefix, false, categories);
  EXPECT_EQ(report.text(QelReportChannel::Warning),
            "WARNING: fewer than two cells lie in the swath for category 3; no rows are written for it\n");
  EXPECT_EQ(qeltest::read_file(prefix + "_swath.csv"),
            "distance,mean_elevation,minimum_z,first_quartile_z,median_z,third_quartile_z,max_z,n_samples,"
            "category\n");
}
