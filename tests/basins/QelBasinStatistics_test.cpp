// Statistics over a basin's cells on the square catchment (25 cells, see
// BasinFixtures.hpp): the data values are placed on the first basin nodes and
// every other cell is nodata, so each case controls exactly what the basin sees.
#include "basins/QelBasin.hpp"
#include "toolbox/QelReport.hpp"
#include "BasinFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "toolbox/QelNumberText.hpp"

namespace
{
using basinfix::SquareCatchment;

// A raster that holds `values` on the basin's first nodes and nodata elsewhere.
QelRaster with_values(const SquareCatchment& s, const QelBasin& basin, const std::vector<float>& values,
                      float raster_ndv = -9999)
{
  QelRaster raster = s.constant(-9999, raster_ndv);
  for (std::size_t i = 0; i < values.size(); ++i)
  {
    const int node = basin.get_BasinNodes()[i];
    raster.set_data_element(s.flow.row_of_node(node), s.flow.col_of_node(node), values[i]);
  }
  return raster;
}

struct OrderCase
{
    std::vector<float> values;
    float median;
    int percentile;
    float at_percentile;
};

TEST(QelBasinStatistics, MedianAndClampedPercentiles)
{
  const SquareCatchment s;
  const QelBasin basin(0, s.flow, s.network);
  const std::vector<float> zero_to_nine{9, 3, 0, 5, 1, 7, 2, 8, 4, 6};
  const std::vector<OrderCase> cases{
      {{1, 2, 3, 4}, 2.5f, 50, 3.0f},
      // Position 1.5: k 2, fraction -0.5 back toward 2.
      {{3, 1, 2}, 2.0f, 50, 2.5f},
      {{5, 7}, 6.0f, 50, 7.0f},
      // Position 8.4: k 8, fraction 0.4 toward 9.
      {zero_to_nine, 4.5f, 84, 8.4f},
      // Position 1.6: k 2, fraction -0.4 back toward 1.
      {zero_to_nine, 4.5f, 16, 1.6f},
      {zero_to_nine, 4.5f, 50, 5.0f},
      // Positions beyond the values are clamped to the last one.
      {zero_to_nine, 4.5f, 100, 9.0f},
      {{4}, 4.0f, 84, 4.0f},
      {{4}, 4.0f, 16, 4.0f},
      {{1, 2, 3}, 2.0f, 84, 3.0f},
  };
  for (const OrderCase& c : cases)
  {
    const QelRaster raster = with_values(s, basin, c.values);
    EXPECT_FLOAT_EQ(basin.CalculateBasinMedian(s.flow, raster), c.median) << c.values.size() << " values";
    EXPECT_NEAR(basin.CalculateBasinPercentile(s.flow, raster, c.percentile), c.at_percentile, 1e-5)
        << c.values.size() << " values, p " << c.percentile;
  }
}

TEST(QelBasinStatistics, MomentsCountAndExtremes)
{
  const SquareCatchment s;
  const QelBasin basin(0, s.flow, s.network);
  const QelRaster raster = with_values(s, basin, {2, 4, 4, 4, 5, 5, 7, 9});
  EXPECT_FLOAT_EQ(basin.CalculateBasinMean(s.flow, raster), 5.0f);
  EXPECT_FLOAT_EQ(basin.CalculateBasinStdDev(s.flow, raster), 2.0f);
  EXPECT_FLOAT_EQ(basin.CalculateBasinStdError(s.flow, raster), 2.0f / std::sqrt(8.0f));
  EXPECT_FLOAT_EQ(basin.CalculateBasinMax(s.flow, raster), 9.0f);
  EXPECT_FLOAT_EQ(basin.CalculateBasinMin(s.flow, raster), 2.0f);
  EXPECT_FLOAT_EQ(basin.CalculateBasinRange(s.flow, raster), 7.0f);
  EXPECT_EQ(basin.CalculateNumDataPoints(s.flow, raster), 8);
}

TEST(QelBasinStatistics, AllNodataBasinGivesDefinedValues)
{
  const SquareCatchment s;
  const QelBasin basin(0, s.flow, s.network);
  const QelRaster raster = s.constant(-9999);
  // No data value: no extreme, rather than a starting value of the search.
  EXPECT_EQ(basin.CalculateBasinMax(s.flow, raster), -9999.0f);
  EXPECT_EQ(basin.CalculateBasinMin(s.flow, raster), -9999.0f);
  EXPECT_EQ(basin.CalculateBasinRange(s.flow, raster), -9999.0f);
  EXPECT_EQ(basin.CalculateNumDataPoints(s.flow, raster), 0);
  for (const int p : {0, 16, 84, 100})
    EXPECT_EQ(basin.CalculateBasinPercentile(s.flow, raster, p), -9999.0f);
  EXPECT_EQ(basin.CalculateBasinMedian(s.flow, raster), -9999.0f);
  EXPECT_EQ(basin.CalculateBasinMean(s.flow, raster), -9999.0f);
  EXPECT_EQ(basin.CalculateBasinStdDev(s.flow, raster), -9999.0f);
  EXPECT_EQ(basin.CalculateBasinStdError(s.flow, raster), -9999.0f);
  const QelIndexRaster integers = qeltest::index_of(7, 7, std::vector<int>(49, -9999));
  EXPECT_EQ(basin.CalculateBasinMean(s.flow, integers), -9999.0f);
}

TEST(QelBasinStatistics, ExtremesBeyondAnySearchStartAreTheValuesThemselves)
{
  const SquareCatchment s;
  const QelBasin basin(0, s.flow, s.network);
  const QelRaster raster = with_values(s, basin, {-20000000, -30000000});
  EXPECT_EQ(basin.CalculateBasinMax(s.flow, raster), -20000000.0f);
  EXPECT_EQ(basin.CalculateBasinMin(s.flow, raster), -30000000.0f);
  EXPECT_EQ(basin.CalculateBasinRange(s.flow, raster), 10000000.0f);
  const QelRaster high = with_values(s, basin, {2e8f, 3e8f});
  EXPECT_EQ(basin.CalculateBasinMin(s.flow, high), 2e8f);
  EXPECT_EQ(basin.CalculateBasinRange(s.flow, high), 1e8f);
}

TEST(QelBasinStatistics, IntegerMeanTruncatesAndRasterNodataCountsAsData)
{
  const SquareCatchment s;
  const QelBasin basin(0, s.flow, s.network);
  std::vector<int> cells(49, -9999);
  cells[s.node(5, 3)] = 1;
  cells[s.node(4, 3)] = 2;
  EXPECT_EQ(basin.CalculateBasinMean(s.flow, qeltest::index_of(7, 7, cells)), 1.0f);

  // The raster's own nodata (-1) is an ordinary value to the basin.
  const QelRaster raster = with_values(s, basin, {-1, 3}, -1);
  EXPECT_EQ(basin.CalculateNumDataPoints(s.flow, raster), 2);
  EXPECT_FLOAT_EQ(basin.CalculateBasinMean(s.flow, raster), 1.0f);
}

TEST(QelBasinStatistics, OneCellBasin)
{
  const SquareCatchment s;
  const QelBasin basin = s.basin_above(1, 1);
  ASSERT_EQ(basin.get_NumberOfCells(), 1);
  EXPECT_FLOAT_EQ(basin.get_Area(), 100.0f);
  EXPECT_EQ(basin.get_Centroid_i(), 1);
  EXPECT_EQ(basin.get_Centroid_j(), 1);
  EXPECT_FLOAT_EQ(basin.CalculateBasinMedian(s.flow, s.dem), 16.0f);
  EXPECT_FLOAT_EQ(basin.CalculateBasinPercentile(s.flow, s.dem, 84), 16.0f);
  EXPECT_FLOAT_EQ(basin.CalculateBasinStdDev(s.flow, s.dem), 0.0f);
}

TEST(QelBasinStatistics, RasterOfAnotherGridIsFatal)
{
  const SquareCatchment s;
  const QelBasin basin(0, s.flow, s.network);
  const QelRaster small = qeltest::raster_of(2, 2, {1, 2, 3, 4});
  const auto result = qeltest::run_in_child([&] { basin.CalculateBasinMean(s.flow, small); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "the raster has 2 rows and 2 columns but the basin's grid "
                                                        "has 7 rows and 7 columns."));
}

TEST(QelBasinStatistics, MeanOfATableColumnOverPointsInTheBasin)
{
  const SquareCatchment s;
  const QelBasin basin(0, s.flow, s.network);
  const qeltest::ScratchDir dir;
  // The DEM in UTM zone 16 N so that points can be given by latitude and longitude.
  std::vector<float> cells = qeltest::cells(s.dem);
  qeltest::write_utm_bil(dir.file("dem"), 7, 7, cells);
  QelRecordedReport report;
  QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  std::vector<std::string> boundaries(4, "b");
  const QelFlowInfo flow(boundaries, dem);
  const QelCoordinateConverterLLandUTM converter;
  auto lat_long = [&](int row, int col) {
    double lat = 0, lon = 0;
    flow.get_lat_and_long_locations(row, col, lat, lon, converter);
    return qel_format_general(lat, 12) + "," + qel_format_general(lon, 12);
  };
  // Two points on one basin node, one outside the basin, one off the raster
  // (before them, so that it cannot shift the pairing), and a NaN value.
  std::ofstream(dir.file("points.csv")) << "latitude,longitude,value\n"
                                        << "10.0,10.0,1000\n"
                                        << lat_long(2, 2) << ",2\n"
                                        << lat_long(2, 2) << ",4\n"
                                        << lat_long(0, 0) << ",50\n"
                                        << lat_long(3, 3) << ",NaN\n"
                                        << lat_long(4, 4) << ",9\n";
  const QelSpatialCSVReader table(dem, dir.file("points.csv"));
  EXPECT_FLOAT_EQ(basin.get_basin_mean_from_csv(flow, table, "value"), 5.0f);
}
}  // namespace
