// Hilltop flow routing from a hilltop table: rows traced in table order, the
// "_HilltopData_TN.csv" table with coordinates at 9 significant digits, rows
// off the grid, short columns and NaN slopes skipped and counted, and the
// path file of the written rows, started fresh by every run.
#include "flow/QelFlowInfo.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TestSupport.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelTableWriter.hpp"

namespace
{
const float NDV = -9999;
const std::map<std::string, std::string> Georeferencing = {
    {"ENVI_map_info", "{UTM, 1, 1, 500000, 4100000, 10, 10, 30, North, WGS-84}"}};

// 21 x 21, 10 m cells from (500000, 4099790), falling to the east; channel
// cells in column 15.
struct EastPlane
{
    QelRaster dem, aspect, planform;
    QelIndexRaster channels;
    explicit EastPlane(const std::map<std::string, std::string>& georeferencing = Georeferencing)
    {
      TNT::Array2D<float> z(21, 21), a(21, 21, 90.0f), p(21, 21, 0.0f);
      TNT::Array2D<int> ch(21, 21, -9999);
      for (int r = 0; r < 21; ++r)
        for (int c = 0; c < 21; ++c)
          z[r][c] = 500.0f - c;
      for (int r = 0; r < 21; ++r)
        ch[r][15] = 4;
      dem = QelRaster(21, 21, 500000, 4099790, 10, NDV, z, georeferencing);
      aspect = QelRaster(21, 21, 500000, 4099790, 10, NDV, a, georeferencing);
      planform = QelRaster(21, 21, 500000, 4099790, 10, NDV, p, georeferencing);
      channels = QelIndexRaster(21, 21, 500000, 4099790, 10, -9999, ch, georeferencing);
    }
};

std::vector<std::string> fields_of(const std::string& line) { return qel_split_csv_fields(line); }

void write_table(const std::string& path, const std::string& rows)
{
  std::ofstream out(path);
  out << "latitude,longitude,row,col,basin_id,stream_order,contributing_pixels,slope,curvature\n" << rows;
}
}  // namespace

TEST(QelFlowInfoHilltopTable, TracesTableRowsInOrderAndSkipsRowsOffTheGridOrWithoutSlope)
{
  qeltest::ScratchDir dir;
  EastPlane p;
  QelRaster dem_copy = p.dem;
  const QelFlowInfo flow(dem_copy);
  write_table(dir.file("ridges.csv"), "37.03,-3.0,10,5,12,1,1,0.2,-0.01\n"
                                      "37.03,-3.0,0,5,12,1,1,0.2,-0.01\n"      // outer ring
                                      "37.03,-3.0,50,5,12,1,1,0.2,-0.01\n"     // off the grid
                                      "37.03,-3.0,12,5,12,1,1,NaN,-0.01\n"     // no slope
                                      "37.03,-3.0,4,5,13,1,1,0.3,-0.02\n");
  QelRecordingSink last_run;
  for (int run = 0; run < 2; ++run)
  {
    QelRecordedReport report;
    flow.HilltopFlowRouting_TerrifyingRefactored(p.dem, p.aspect, p.planform, p.channels, dir.file("ridges.csv"),
                                                 dir.file("t"), true, 5, "ignored", true);
    last_run = report;
  }
  EXPECT_TRUE(qeltest::contains(last_run.text(), "Hilltop count: 5\nStream count: 2\nFail count: 0\nUphill count: 0\n"
                                                 "Edge count: 0\nSkipped count: 3"));
  EXPECT_TRUE(last_run.has(QelReportChannel::Notice, "Hilltop count: 5\nStream count: 2\n"));
  const std::vector<QelReportMessage> warnings = last_run.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Text.rfind("Skipped count: 3 (", 0), 0u);
  EXPECT_EQ(warnings[0].Count, 3);
  const auto lines = qeltest::file_lines(dir.file("t_HilltopData_TN.csv"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "latitude,longitude,easting,northing,row,col,Cht,S,R,Lh,BasinID,channel_row,channel_col,"
                      "StreamID,HilltopSlope,DivergentCount,PlanarCountFlag,E_Star,R_Star,EucDist");
  const auto first = fields_of(lines[1]);
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first[2], "500055");
  EXPECT_EQ(first[3], "4099895");  // 9 significant digits, not 4.0999e+06
  EXPECT_EQ(first[4], "10");
  EXPECT_EQ(first[9], "95");
  EXPECT_EQ(first[8], "10");
  EXPECT_EQ(first[10], "12");
  EXPECT_EQ(first[11], "10");
  EXPECT_EQ(first[12], "15");
  EXPECT_EQ(first[13], "4");
  EXPECT_EQ(first[19], "95");
  EXPECT_EQ(fields_of(lines[2])[4], "4");

  // Only the fifth row is selected by a thinning of 5 and written; its
  // points carry latitude and longitude; the second run replaced the first.
  const auto traces = qeltest::file_lines(dir.file("t_hillslope_traces.csv"));
  ASSERT_EQ(traces.size(), 1u + 11);
  EXPECT_EQ(traces[0], "HilltopID,Easting,Northing,Latitude,Longitude,Distance,Elevation");
  const auto point = fields_of(traces[1]);
  EXPECT_EQ(point[0], "5");
  EXPECT_NEAR(std::stod(point[3]), 37.046, 0.001);  // northing 4099995 in zone 30
  EXPECT_NEAR(std::stod(point[4]), -3.0, 0.001);
}

TEST(QelFlowInfoHilltopTable, DimensionlessErosionRateAndReliefComeFromCurvatureReliefAndLength)
{
  // On the plane falling 1 m per 10 m cell eastwards, a trace from column c
  // ends at the western edge of the channel column 15: Lh = (15 - c - 0.5) x
  // 10 m and R = 15 - c metres. With the critical slope 0.8,
  //   E* = 2 |Cht| Lh / 0.8,  R* = R / (0.8 Lh),
  // worked by hand for each row. The slope column is kept unlike the
  // curvature, so that one read for the other shows.
  qeltest::ScratchDir dir;
  EastPlane p;
  QelRaster dem_copy = p.dem;
  const QelFlowInfo flow(dem_copy);
  write_table(dir.file("ridges.csv"), "37.03,-3.0,10,5,12,1,1,0.2,-0.01\n"
                                      "37.03,-3.0,4,8,12,1,1,0.5,-0.03\n"
                                      "37.03,-3.0,16,11,12,1,1,0.7,0.004\n");
  {
    QelRecordedReport report;
    flow.HilltopFlowRouting_TerrifyingRefactored(p.dem, p.aspect, p.planform, p.channels, dir.file("ridges.csv"),
                                                 dir.file("d"), false, 1, "", false);
  }
  const auto lines = qeltest::file_lines(dir.file("d_HilltopData_TN.csv"));
  ASSERT_EQ(lines.size(), 4u);
  const struct
  {
      const char* lh;
      const char* relief;
      double e_star, r_star;
  } expected[] = {
      {"95", "10", 2 * 0.01 * 95 / 0.8, 10 / (0.8 * 95)},   // 2.375, 0.131579
      {"65", "7", 2 * 0.03 * 65 / 0.8, 7 / (0.8 * 65)},      // 4.875, 0.134615
      {"35", "4", 2 * 0.004 * 35 / 0.8, 4 / (0.8 * 35)},     // 0.35, 0.142857
  };
  for (std::size_t k = 0; k < 3; ++k)
  {
    const auto row = fields_of(lines[k + 1]);
    ASSERT_EQ(row.size(), 20u);
    EXPECT_EQ(row[9], expected[k].lh) << k;
    EXPECT_EQ(row[8], expected[k].relief) << k;
    EXPECT_NEAR(std::stod(row[17]), expected[k].e_star, 1e-5 * expected[k].e_star) << k;
    EXPECT_NEAR(std::stod(row[18]), expected[k].r_star, 1e-5 * expected[k].r_star) << k;
  }
}

TEST(QelFlowInfoHilltopTable, RowsThatAColumnLacksAreSkippedWithAWarning)
{
  qeltest::ScratchDir dir;
  EastPlane p;
  QelRaster dem_copy = p.dem;
  const QelFlowInfo flow(dem_copy);
  {
    std::ofstream out(dir.file("short.csv"));
    out << "latitude,longitude,row,col,basin_id,slope\n37.03,-3.0,10,5,1,0.2\n";
  }
  QelRecordedReport report;
  flow.HilltopFlowRouting_TerrifyingRefactored(p.dem, p.aspect, p.planform, p.channels, dir.file("short.csv"),
                                               dir.file("s"), false, 1, "", false);
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "Hilltop count: 1\nStream count: 0"));
  // The table has no curvature column: the reader says so, the table's one
  // row is skipped, and both the table's warning and the count of skipped
  // hilltops count it.
  const std::vector<QelReportMessage> warnings = report.warnings();
  ASSERT_EQ(warnings.size(), 3u) << report.text(QelReportChannel::Warning);
  EXPECT_EQ(warnings[0].Text, "I'm afraid the column curvature is not in this dataset\n");
  EXPECT_EQ(warnings[1].Text, "Warning: the hilltop table " + dir.file("short.csv") +
                                  " has 1 rows but a column with only 0 values; the rows from 1 on are skipped.\n");
  EXPECT_EQ(warnings[1].Count, 1);
  EXPECT_EQ(warnings[2].Text.rfind("Skipped count: 1 (", 0), 0u);
  EXPECT_EQ(warnings[2].Count, 1);
  EXPECT_EQ(qeltest::line_count(dir.file("s_HilltopData_TN.csv")), 1u);
}

TEST(QelFlowInfoHilltopTable, AMissingTableIsFatalBeforeAnythingIsWritten)
{
  qeltest::ScratchDir dir;
  EastPlane p;
  QelRaster dem_copy = p.dem;
  const QelFlowInfo flow(dem_copy);
  const qeltest::CommandResult result = qeltest::run_in_child([&] {
    flow.HilltopFlowRouting_TerrifyingRefactored(p.dem, p.aspect, p.planform, p.channels, dir.file("none.csv"),
                                                 dir.file("m"), false, 1, "", false);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "doesn't exist"));
  EXPECT_FALSE(std::ifstream(dir.file("m_HilltopData_TN.csv")).good());
}

TEST(QelFlowInfoHilltopTable, ATraceEndingAtItsStartingElevationCountsAsUphillAndIsNotWritten)
{
  // The channel in column 15 raised to 495 m, the elevation of column 5: the
  // trace from (10,5) ends with no relief, the one from (10,4) one metre
  // lower than it started, and the one from (10,6) above its start.
  qeltest::ScratchDir dir;
  EastPlane p;
  for (int r = 0; r < 21; ++r)
    p.dem.set_data_element(r, 15, 495.0f);
  QelRaster dem_copy = p.dem;
  const QelFlowInfo flow(dem_copy);
  write_table(dir.file("ridges.csv"), "37.03,-3.0,10,5,12,1,1,0.2,-0.01\n"
                                      "37.03,-3.0,10,4,12,1,1,0.2,-0.01\n"
                                      "37.03,-3.0,10,6,12,1,1,0.2,-0.01\n");
  QelRecordedReport report;
  flow.HilltopFlowRouting_TerrifyingRefactored(p.dem, p.aspect, p.planform, p.channels, dir.file("ridges.csv"),
                                               dir.file("z"), false, 1, "", false);
  EXPECT_TRUE(report.has(QelReportChannel::Notice,
                         "Hilltop count: 3\nStream count: 3\nFail count: 0\nUphill count: 2\n"))
      << report.text();
  const auto lines = qeltest::file_lines(dir.file("z_HilltopData_TN.csv"));
  ASSERT_EQ(lines.size(), 2u);
  const auto row = fields_of(lines[1]);
  EXPECT_EQ(row[5], "4");
  EXPECT_EQ(row[8], "1");   // relief: 496 - 495 m
  EXPECT_EQ(row[9], "105");  // eleven cells east, to the edge of the channel cell
}

TEST(QelFlowInfoHilltopTable, TracePointsOfASouthernZoneTakeTheLatitudeOfTheirNorthernMirror)
{
  // The plane in zone 30 south: a trace point's latitude is that of the
  // point with the same easting and 10 000 000 m less its northing, with the
  // sign turned; its longitude is the mirror's.
  qeltest::ScratchDir dir;
  const std::map<std::string, std::string> south = {
      {"ENVI_map_info", "{UTM, 1, 1, 500000, 4100000, 10, 10, 30, South, WGS-84}"}};
  EastPlane p(south);
  QelRaster dem_copy = p.dem;
  const QelFlowInfo flow(dem_copy);
  write_table(dir.file("ridges.csv"), "-53.2,-3.0,10,5,12,1,1,0.2,-0.01\n");
  {
    QelRecordedReport report;
    flow.HilltopFlowRouting_TerrifyingRefactored(p.dem, p.aspect, p.planform, p.channels, dir.file("ridges.csv"),
                                                 dir.file("s"), true, 1, "", false);
  }
  const auto traces = qeltest::file_lines(dir.file("s_hillslope_traces.csv"));
  ASSERT_GE(traces.size(), 2u);
  const QelCoordinateConverterLLandUTM converter;
  for (std::size_t i = 1; i < traces.size(); ++i)
  {
    const auto point = fields_of(traces[i]);
    ASSERT_EQ(point.size(), 7u);
    double latitude = 0, longitude = 0;
    converter.UTMtoLL(22, 10000000.0 - std::stod(point[2]), std::stod(point[1]), 30, true, latitude, longitude);
    EXPECT_NEAR(std::stod(point[3]), -latitude, 1e-6) << traces[i];
    EXPECT_NEAR(std::stod(point[4]), longitude, 1e-6) << traces[i];
    EXPECT_LT(std::stod(point[3]), -53.0);
  }
}
