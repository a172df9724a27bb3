// Hilltops and ridges: curvature at hilltops, rocky hilltops, ridge
// sampling, buffering and smoothing, hilltop patches (both ways), samples
// along a ridge segment and the hilltop table.
#include "raster/QelRaster.hpp"

#include <gtest/gtest.h>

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

const float H = 1;  // a hilltop cell
const float N = NDV;
}  // namespace

TEST(QelRasterHilltops, CurvatureAtHilltopsAndItsNegativePart)
{
  const QelRaster dem = raster_from_rows({{1, 2, 3}, {4, 5, 6}});
  const QelRaster curvature = raster_from_rows({{-0.1f, 0.2f, 0}, {-0.3f, N, 0.4f}});
  const QelRaster hilltops = raster_from_rows({{H, H, H}, {N, H, N}});
  const QelRaster at_hilltops = dem.get_hilltop_curvature(curvature, hilltops);
  EXPECT_EQ(rows_of(at_hilltops), (std::vector<std::vector<float>>{{-0.1f, 0.2f, 0}, {N, N, N}}));
  // Zero and positive curvatures become nodata.
  EXPECT_EQ(rows_of(dem.remove_positive_hilltop_curvature(at_hilltops)),
            (std::vector<std::vector<float>>{{-0.1f, N, N}, {N, N, N}}));
  // Rasters of another size are fatal.
  const auto mismatch = qeltest::run_in_child([&] { dem.get_hilltop_curvature(raster_from_rows({{1}}), hilltops); });
  EXPECT_EQ(mismatch.exit_status, 1);
}

TEST(QelRasterHilltops, PercentageOfBedrockHilltops)
{
  const QelRaster dem = raster_from_rows({{1, 2, 3, 4}});
  const QelRaster hilltops = raster_from_rows({{H, H, H, N}});
  const QelRaster indicator = raster_from_rows({{0.5f, 0.9f, 0.7f, 0.9f}});
  QelRecordedReport report;
  EXPECT_NEAR(dem.get_percentage_bedrock_ridgetops(indicator, hilltops, 0.7f), 100.0f / 3, 1e-4f);
  // Strictly above the threshold: 0.7 itself is not bedrock.
  EXPECT_EQ(report.text(QelReportChannel::Notice),
            "Bedrock threshold is 0.7\nThere are 1 bedrock pixels, out of 3 total\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
}

TEST(QelRasterHilltops, RidgeSampleBufferAndSmoother)
{
  const QelRaster values = raster_from_rows({{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}});
  TNT::Array2D<float> ridge(2, 7, NDV);
  ridge[0][1] = 1;
  ridge[1][5] = 1;
  EXPECT_EQ(rows_of(values.RidgeSample(ridge)),
            (std::vector<std::vector<float>>{{N, 2, N, N, N, N, N}, {N, N, N, N, N, 13, N}}));

  // Buffering: any half-width outside 1 ... 6 is 2; later ridge cells (in
  // row-major order) overwrite earlier ones where their windows overlap.
  std::vector<std::vector<float>> along(5, std::vector<float>(9, N));
  along[2][2] = 7;
  along[2][5] = 9;
  const QelRaster ridges = raster_from_rows(along);
  for (int half_width : {0, 7, 2})
  {
    const std::vector<std::vector<float>> buffered = rows_of(ridges.RidgeBuffer(half_width));
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 9; ++c)
      {
        const float expected = (c >= 3 && c <= 7) ? 9 : (c <= 2 ? 7 : N);
        EXPECT_EQ(buffered[r][c], expected) << "half-width " << half_width << " at " << r << "," << c;
      }
  }
  const std::vector<std::vector<float>> narrow = rows_of(ridges.RidgeBuffer(1));
  EXPECT_EQ(narrow[0][2], N);
  EXPECT_EQ(narrow[1][3], 7);

  // Smoothing: the mean of the data in the window, corners averaging only
  // the cells inside the grid; nodata stays nodata.
  const QelRaster grid =
      raster_from_rows({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, N, 14, 15}, {16, 17, 18, 19, 20}});
  const std::vector<std::vector<float>> smoothed = rows_of(grid.RidgeSmoother(-1));
  EXPECT_FLOAT_EQ(smoothed[0][0], (1 + 2 + 3 + 6 + 7 + 8 + 11 + 12) / 8.0f);
  EXPECT_EQ(smoothed[2][2], N);
  const std::vector<std::vector<float>> one = rows_of(grid.RidgeSmoother(1));
  EXPECT_FLOAT_EQ(one[3][4], (14 + 15 + 19 + 20) / 4.0f);
}

TEST(QelRasterHilltops, PatchesByChainsAndMerges)
{
  // The walk from (1, 1) runs south-east to (3, 3) and leaves (1, 3) for a
  // second chain, which touches the first diagonally: the merge gives them
  // one number. The lone cell at (3, 5) is smaller than 2 cells and goes.
  const QelRaster hilltops = raster_from_rows({{N, N, N, N, N, N, N},
                                               {N, H, N, H, N, N, N},
                                               {N, N, H, N, N, N, N},
                                               {N, N, N, H, N, H, N},
                                               {N, N, N, N, N, N, N}});
  QelRecordedReport report;
  {
    const QelIndexRaster patches = hilltops.CreateHilltopPatches(2);
    const int number = patches.get_data_element(1, 1);
    EXPECT_NE(number, NDV);
    EXPECT_EQ(patches.get_data_element(1, 3), number);
    EXPECT_EQ(patches.get_data_element(2, 2), number);
    EXPECT_EQ(patches.get_data_element(3, 3), number);
    EXPECT_EQ(patches.get_data_element(3, 5), NDV);
  }
  EXPECT_EQ(report.text(),
            "\n\tAssigning Unique Patch IDs to all hilltop pixels.\n"
            "\tLooking for contiguous patches that do not share an ID.\n"
            "\t\tThis may take several minutes in complex terrain...\n"
            "\tRemoving patches that have an area smaller than 2 pixels.\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));

  // Chains that walk onto the outer columns: those cells keep their number
  // whatever the merges do, and the merging still ends.
  const QelRaster to_edge = raster_from_rows({{N, N, N, N, N},
                                              {H, H, N, H, H},
                                              {N, H, H, H, N},
                                              {H, N, N, N, H},
                                              {N, N, N, N, N}});
  report.clear();
  {
    const QelIndexRaster patches = to_edge.CreateHilltopPatches(1);
    // The interior cells end as one patch.
    const int number = patches.get_data_element(2, 2);
    for (auto cell : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, 3}, {1, 3}})
      EXPECT_EQ(patches.get_data_element(cell.first, cell.second), number) << cell.first << "," << cell.second;
  }
  EXPECT_EQ(report.count(QelReportChannel::Notice, "\t\tNo patches below the threshold.\n"), 1u) << report.text();
  EXPECT_TRUE(report.warnings().empty()) << report.text();

  // The connected-component form: small patches go, each patch one number.
  const QelIndexRaster components = hilltops.CreateHilltopPatchesNEW(3);
  const int number = components.get_data_element(1, 1);
  EXPECT_NE(number, components.get_NoDataValue());
  EXPECT_EQ(components.get_data_element(1, 3), number);
  EXPECT_EQ(components.get_data_element(3, 3), number);
  EXPECT_EQ(components.get_data_element(3, 5), components.get_NoDataValue());
  EXPECT_TRUE(components.get_GeoReferencingStrings().empty());
}

TEST(QelRasterHilltops, SamplesAlongARidgeSegmentNearestFirst)
{
  // Two ridge segments; the one through (1, 3) has 4 cells.
  const QelRaster ridges = raster_from_rows({{N, N, N, N, N, N},
                                             {N, 10, 11, 12, N, N},
                                             {N, N, N, 13, N, 50},
                                             {N, N, N, N, N, 51}});
  const QelRaster second =
      raster_from_rows({{0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 0, 0}, {0, 0, 0, 4, 0, 5}, {0, 0, 0, 0, 0, 6}});
  const QelRaster third = ridges;
  const std::vector<std::vector<float>> samples = ridges.Sample_Along_Ridge(ridges, second, third, 1, 3, 3);
  ASSERT_EQ(samples.size(), 3u);
  // Distances from (1, 3): itself 0, (1, 2) and (2, 3) 1 (row-major order
  // between them), (1, 1) 2.
  EXPECT_EQ(samples[0], (std::vector<float>{12, 11, 13}));
  EXPECT_EQ(samples[1], (std::vector<float>{3, 2, 4}));
  EXPECT_EQ(samples[2], samples[0]);
  QelRecordedReport report;
  EXPECT_EQ(ridges.Sample_Along_Ridge(ridges, second, third, 2, 5, 5)[0], (std::vector<float>{50, 51}));
  // (after the messages of the connected-component labelling)
  ASSERT_FALSE(report.messages().empty());
  EXPECT_EQ(report.messages().back().Text, "Threshold is larger than the number of pixels in the hilltop segment\n");
  EXPECT_EQ(report.messages().back().Channel, QelReportChannel::Warning);
  EXPECT_TRUE(ridges.Sample_Along_Ridge(ridges, second, third, 1, 1, 0)[0].empty());
  report.clear();
  EXPECT_TRUE(ridges.Sample_Along_Ridge(ridges, second, third, 9, 1, 3)[0].empty());
  ASSERT_EQ(report.warnings().size(), 1u) << report.text();
  EXPECT_EQ(report.warnings()[0].Text,
            "WARNING: Sample_Along_Ridge was given the cell (9, 1), which is outside the raster; nothing is sampled\n");
  EXPECT_EQ(report.warnings()[0].Count, 1);
}

TEST(QelRasterHilltops, HilltopTableByCurvature)
{
  qeltest::ScratchDir dir;
  const std::map<std::string, std::string> georef = {
      {"ENVI_map_info", "{UTM, 1, 1, 500000, 4000020, 10, 10, 16, North, WGS-84}"}};
  TNT::Array2D<float> dem_grid(2, 3, 100.0f);
  const QelRaster dem(2, 3, 500000, 4000000, 10, NDV, dem_grid, georef);
  const QelRaster curvature = raster_from_rows({{-0.01f, N, -0.03f}, {N, -0.02f, N}});
  const QelRaster flag = raster_from_rows({{1, 1, N}, {1, N, 1}});
  const QelRaster gradient = raster_from_rows({{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}});
  const std::string file = dir.file("hilltops.csv");
  dem.HilltopsToCSV(curvature, flag, gradient, 16, true, 22, file);
  const std::vector<std::string> lines = lines_of(qeltest::read_file(file));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "_ID,Easting,Northing,Lat,Long,CHT,gradient_flag,gradient");
  // Largest curvature first: (0, 0), then (1, 1), then (0, 2).
  EXPECT_EQ(lines[1].substr(0, 34), "0,500005.0000000,4000015.0000000,3");
  EXPECT_NE(lines[1].find(",-0.0100000,1,0.1000000"), std::string::npos);
  EXPECT_EQ(lines[2].substr(0, 33), "1,500015.0000000,4000005.0000000,");
  EXPECT_NE(lines[2].find(",-0.0200000,0,0.5000000"), std::string::npos);
  EXPECT_NE(lines[3].find(",-0.0300000,0,0.3000000"), std::string::npos);
  // Latitude and longitude in zone 16 (central meridian -87).
  std::istringstream fields(lines[1]);
  std::vector<double> numbers;
  for (std::string field; std::getline(fields, field, ',');)
    numbers.push_back(std::stod(field));
  EXPECT_NEAR(numbers[3], 36.14, 0.05);
  EXPECT_NEAR(numbers[4], -87.0, 0.01);
  // A curvature raster without data writes the header only.
  const QelRaster empty = raster_from_rows({{N, N, N}, {N, N, N}});
  dem.HilltopsToCSV(empty, flag, gradient, 16, true, 22, file);
  EXPECT_EQ(qeltest::read_file(file), "_ID,Easting,Northing,Lat,Long,CHT,gradient_flag,gradient\n");
}
