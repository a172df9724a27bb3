// Hillslope and surface metrics and the divide statistics on the square
// catchment (BasinFixtures.hpp).
#include "basins/QelBasin.hpp"
#include "toolbox/QelReport.hpp"
#include "BasinFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using basinfix::SquareCatchment;

TEST(QelBasinHillslopes, CircularMeanAspect)
{
  // The basin above (2,3) has four cells, but only two get an aspect below; the other two stay
  // nodata and must not pull the mean.
  const SquareCatchment s;
  QelBasin basin = s.basin_above(2, 3);  // (2,3), (1,2), (1,3), (1,4)
  QelRaster aspect = s.constant(-9999);
  // 350 and 20 lie on either side of north, 30 degrees apart, so their circular mean is 5. A plain
  // average would give 185, nearly the opposite direction.
  aspect.set_data_element(1, 2, 350);
  aspect.set_data_element(1, 4, 20);
  basin.set_AspectMean(s.flow, aspect);
  EXPECT_NEAR(basin.get_AspectMean(), 5.0f, 1e-3);
  // With no aspect on any basin cell the mean is 0 rather than -9999, and the earlier 5 is
  // replaced.
  basin.set_AspectMean(s.flow, s.constant(-9999));
  EXPECT_EQ(basin.get_AspectMean(), 0.0f);
}

TEST(QelBasinHillslopes, FlowLengthCountsDiagonalStepsAsRootTwoCells)
{
  const SquareCatchment s;
  const QelBasin whole(0, s.flow, s.network);
  // Channel cells: (1,1) and (2,2) step diagonally, (4,3) south, and (6,3)
  // (not in this basin) would add nothing as a base level.
  std::vector<int> channel(49, -9999);
  for (const auto& cell : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {4, 3}})
    channel[cell.first * 7 + cell.second] = 1;
  QelBasin basin = whole;
  basin.set_FlowLength(qeltest::index_of(7, 7, channel), s.flow);
  // The lengths add up to 14.14 + 14.14 + 10 = 38.28 m on 10 m cells.
  EXPECT_NEAR(basin.get_FlowLength(), 2 * std::sqrt(2.0f) * 10 + 10, 1e-4);

  QelBasin edge;
  {
    QelRecordedReport report;
    // The receiver of junction 0 is the base-level junction at (6,3), so this basin takes in the
    // edge cell that the basin of junction 0 leaves out.
    edge.create(s.network.get_Receivers()[0], s.flow, s.network);
  }
  std::vector<int> outlet_only(49, -9999);
  outlet_only[6 * 7 + 3] = 1;
  // The only channel cell is the base level itself. It has no step to a lower cell, so the length
  // is 0 although a channel cell lies in the basin.
  edge.set_FlowLength(qeltest::index_of(7, 7, outlet_only), s.flow);
  EXPECT_EQ(edge.get_FlowLength(), 0.0f);
}

TEST(QelBasinHillslopes, HilltopCountAndMostFrequentClass)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  basin.set_HilltopPx(s.flow, s.constant(-9999));
  EXPECT_EQ(basin.get_HilltopPx(), 0.0f);
  // The raster holds 0.5 on all 49 cells, but only the 25 cells of the block belong to the basin
  // and are counted.
  basin.set_HilltopPx(s.flow, s.constant(0.5));
  EXPECT_EQ(basin.get_HilltopPx(), 25.0f);

  basin.set_AlternativeIndex(s.flow, qeltest::index_of(7, 7, std::vector<int>(49, 3)));
  EXPECT_EQ(basin.get_AlternativeIndex(), 3);

  // Nodata and negative classes are left out with one warning.
  std::vector<int> classes(49, 2);
  for (int col = 1; col <= 5; ++col)
  {
    classes[1 * 7 + col] = -9999;
    classes[2 * 7 + col] = -4;
  }
  // Of the 25 basin cells, 5 are nodata in row 1 and 5 are negative in row 2. One is class 6,
  // which leaves 14 cells for class 2 as the most frequent.
  classes[3 * 7 + 1] = 6;
  QelRecordedReport report;
  basin.set_AlternativeIndex(s.flow, qeltest::index_of(7, 7, classes));
  EXPECT_EQ(basin.get_AlternativeIndex(), 2);
  ASSERT_EQ(report.warnings().size(), 1u);
  EXPECT_TRUE(qeltest::contains(report.warnings()[0].Text, "10 basin cells hold nodata or a negative class"));
  // The ten cells share a single warning, and its Count carries their number.
  EXPECT_EQ(report.warnings()[0].Count, 10);
  // When no cell holds a usable class the result is -9999, not the 2 left from the call before.
  basin.set_AlternativeIndex(s.flow, qeltest::index_of(7, 7, std::vector<int>(49, -9999)));
  EXPECT_EQ(basin.get_AlternativeIndex(), -9999);
}

TEST(QelBasinHillslopes, HillslopeLengthsWithoutDrainageDensity)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  QelRecordedReport report;
  // Only the length derived from drainage density depends on an earlier call. It stays at -9999
  // with a warning, while the other lengths are still computed from the rasters.
  basin.set_all_HillslopeLengths(s.flow, s.constant(40), s.constant(0.2f), s.constant(500), 0.1f, 10, 0.05f);
  EXPECT_TRUE(report.has(QelReportChannel::Warning,
                         "\nDrainage Density has not been set, so the hillslope length cannot be set."));
  EXPECT_EQ(basin.get_HillslopeLength_Density(), -9999.0f);
  EXPECT_FLOAT_EQ(basin.get_HillslopeLength_HFR(), 40.0f);
  // One bin of area 500 m^2: the binned length is 500 / 10.
  EXPECT_FLOAT_EQ(basin.get_HillslopeLength_Binned(), 50.0f);
  // E* and R* need the hilltop curvature and relief first.
  basin.set_EStar_RStar(0.8f);
  EXPECT_EQ(basin.get_EStar(), -9999.0f);
}

TEST(QelBasinHillslopes, BoomerangFilesAndAllParameters)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  const qeltest::ScratchDir dir;
  const QelRaster area = s.flow.write_DrainageArea_to_QelRaster();
  QelRaster slope = s.flow.calculate_d8_slope(s.dem);
  basin.Plot_Boomerang(slope, area, s.flow, 0.1f, 20, 0.0f, dir.file("b"));
  EXPECT_GT(qeltest::line_count(dir.file("b0_boom_binned.txt")), 0u);
  // The cloud file has one line for each of the 25 basin cells.
  EXPECT_EQ(qeltest::line_count(dir.file("b0_boom_cloud.txt")), 25u);
  EXPECT_EQ(qeltest::numbers_of(qeltest::file_lines(dir.file("b0_boom_spline.txt"))[0]).size(), 2u);

  std::vector<int> channel(49, -9999);
  // The channel is the whole centre column of the block. Each of its five cells steps 10 m south,
  // the last one out to (6,3), which gives the flow length of 50 m checked below.
  for (int row = 1; row <= 5; ++row)
    channel[row * 7 + 3] = 1;
  QelRecordedReport report;
  // A single call fills all the metrics checked below, so those that build on others need them
  // computed first within it: the density needs the flow length, and E* and R* need the hillslope
  // length.
  basin.set_All_Parameters(s.dem, s.flow, s.constant(-0.01f), qeltest::index_of(7, 7, channel), s.constant(30),
                           s.constant(12), 15, 0.1f, 20, 0.0f, 0.8f, 1.5f, 2.5f);
  EXPECT_FLOAT_EQ(basin.get_FlowLength(), 50.0f);
  EXPECT_FLOAT_EQ(basin.get_DrainageDensity(), 50.0f / 2500.0f);
  // The density is 50 / 2500 = 0.02 per metre, so the hillslope length is 1 / 0.04 = 25 m.
  EXPECT_FLOAT_EQ(basin.get_HillslopeLength_Density(), 1.0f / (2.0f * 0.02f));
  // E* takes the size of the curvature, not its sign: -0.01 in the raster enters as 0.01, giving
  // 0.6 / 0.8 = 0.75. The 30 is the hillslope length raster, not the 25 m from density.
  EXPECT_FLOAT_EQ(basin.get_EStar(), 2 * 0.01f * 30 / 0.8f);
  EXPECT_FLOAT_EQ(basin.get_RStar(), 12 / (30 * 0.8f));
  EXPECT_FLOAT_EQ(basin.get_ElevationMean(), basin.CalculateBasinMean(s.flow, s.dem));
  EXPECT_EQ(basin.get_HilltopPx(), 25.0f);
  EXPECT_EQ(basin.get_SuppliedValueA(), 1.5f);
  // The perimeter is filled too, without a separate call to set_Perimeter.
  EXPECT_EQ(basin.get_Perimeter_nodes().size(), 16u);
}

TEST(QelBasinHillslopes, InternalHilltopCurvature)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  const QelRaster curvature = s.constant(-0.02f);
  // Before set_Perimeter there are no perimeter nodes to mask, so the raster comes back unchanged.
  EXPECT_EQ(qeltest::cells(basin.keep_only_internal_hilltop_curvature(curvature, s.flow)), qeltest::cells(curvature));
  basin.set_Perimeter(s.flow);
  const QelRaster internal = basin.keep_only_internal_hilltop_curvature(curvature, s.flow);
  // Only perimeter cells such as (1,1) turn to nodata. The inner cell (3,3) keeps its value, and
  // so does (0,0), which is outside the basin: the result is not clipped to the basin.
  EXPECT_EQ(internal.get_data_element(1, 1), -9999.0f);
  EXPECT_EQ(internal.get_data_element(3, 3), -0.02f);
  EXPECT_EQ(internal.get_data_element(0, 0), -0.02f);
  EXPECT_EQ(curvature.get_data_element(1, 1), -0.02f);
}

// ---------------------------------------------------------------------------
// Divide metrics
// ---------------------------------------------------------------------------

TEST(QelBasinDivides, WindowStatisticsBeforePreparationAreFatal)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  // The call ends the process with status 1, so it runs in a child; in this process it would stop
  // the whole suite.
  const auto result = qeltest::run_in_child([&] { basin.square_window_stat_drainage_divide(s.dem, s.flow, 1); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "You need to use the function preprocess_DD_metrics(QelFlowInfo "
                                "FlowInfoCorrespondingToThisBasin) before being able to use this function"));
}

TEST(QelBasinDivides, HalfWidthOneIsTheTwoByTwoBlockAboveAndLeft)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  QelRecordedReport report;
  basin.preprocess_DD_metrics(s.flow);
  EXPECT_TRUE(basin.get_DD_preprocessed());
  EXPECT_EQ(basin.get_PerimeterNodeXY().size(), 16u);
  EXPECT_EQ(basin.get_BasinNodeXY().size(), 25u);
  QelRaster raster = s.dem;
  // The nodata cell is placed in the window of (1,1), to show that it is counted apart from the
  // outside cells and kept out of their mean.
  raster.set_data_element(0, 0, -9999);
  basin.square_window_stat_drainage_divide(raster, s.flow, 1);
  // (1,1): rows 0-1, columns 0-1: three outside cells (one nodata) and (1,1).
  const std::map<std::string, float>& corner = basin.get_DD_windowed_stats().at(s.node(1, 1));
  EXPECT_EQ(corner.at("n_nodes_in"), 1.0f);
  EXPECT_EQ(corner.at("n_nodes_out"), 2.0f);
  EXPECT_EQ(corner.at("n_no_data"), 1.0f);
  EXPECT_EQ(corner.at("mean_in"), 16.0f);
  EXPECT_EQ(corner.at("mean_out"), 100.0f);
  EXPECT_EQ(corner.at("max"), 100.0f);
  EXPECT_EQ(corner.at("min_in"), 16.0f);
  EXPECT_EQ(corner.at("value_at_DD"), 16.0f);
  // (3,5): rows 2-3, columns 4-5, all inside: the outside set is empty.
  const std::map<std::string, float>& side = basin.get_DD_windowed_stats().at(s.node(3, 5));
  // An empty set reports a count of 0 but -9999 for its statistics, so a reader can tell it from a
  // real mean of 0.
  EXPECT_EQ(side.at("n_nodes_out"), 0.0f);
  EXPECT_EQ(side.at("mean_out"), -9999.0f);
  EXPECT_EQ(side.at("median_out"), -9999.0f);
  EXPECT_EQ(side.at("StdDev_out"), -9999.0f);

  const qeltest::ScratchDir dir;
  basin.write_windowed_stats_around_drainage_divide_csv(dir.file("dd.csv"), s.flow);
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("dd.csv"));
  // One header line and one line for each of the 16 perimeter cells.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "X,Y,latitude,longitude,distance,value_at_DD,mean,mean_in,mean_out,median,median_in,"
                      "median_out,StdDev,StdDev_in,StdDev_out,min,min_in,min_out,max,max_in,max_out");
}

TEST(QelBasinDivides, HypsometryStartsAtTheOutlet)
{
  const SquareCatchment s;
  QelBasin basin(0, s.flow, s.network);
  const qeltest::ScratchDir dir;
  QelRecordedReport report;
  basin.print_perimeter_hypsometry_to_csv(s.flow, dir.file("h.csv"), s.dem);
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("h.csv"));
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "node_key,node,elevation,x,y,latitude,longitude,dist_from_outlet_node");
  // The outlet (5,3) comes first, at distance 0. Its cell centre is x = 3.5 * 10 = 35 and,
  // counting rows up from the bottom, y = 1.5 * 10 = 15.
  EXPECT_EQ(lines[1], "0," + std::to_string(s.node(5, 3)) + ",10,35,15,-9999,-9999,0");
}
}  // namespace
