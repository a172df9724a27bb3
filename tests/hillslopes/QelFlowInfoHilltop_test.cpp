// Hilltop flow routing over hilltop rasters: hillslope length and relief on
// tilted planes of every aspect against the geometry of the ray, lengths and
// hilltop curvature on a ridge-valley surface of parabolic hillslopes,
// per-hilltop reset of the visit counts, skipped hilltops, the path file
// started fresh by every call, the profile, raw, bedrock and first forms,
// snapping to hilltops and the D8 trace.
#include "flow/QelFlowInfo.hpp"
#include "hillslopes/QelHillslopeTracer.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "TestSupport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelTableWriter.hpp"

namespace
{
const float NDV = -9999;
const float Res = 10;

QelRaster raster_of(const TNT::Array2D<float>& grid)
{
  return QelRaster(grid.dim1(), grid.dim2(), 0, 0, Res, NDV, grid, {});
}
QelIndexRaster index_raster_of(const TNT::Array2D<int>& grid)
{
  return QelIndexRaster(grid.dim1(), grid.dim2(), 0, 0, Res, static_cast<int>(NDV), grid, {});
}

// Everything a routing reads, on one grid. Every raster starts uniform;
// the channel raster starts without channels and the hilltop raster without
// hilltops.
struct HillslopeGrids
{
    int nrows, ncols;
    TNT::Array2D<float> z, aspect, slope, curvature, planform, hilltops, bedrock;
    TNT::Array2D<int> channels, basins;
    HillslopeGrids(int nr, int nc)
        : nrows(nr), ncols(nc), z(nr, nc, 100.0f), aspect(nr, nc, 90.0f), slope(nr, nc, 0.1f),
          curvature(nr, nc, -0.01f), planform(nr, nc, 0.0f), hilltops(nr, nc, NDV), bedrock(nr, nc, 1.0f),
          channels(nr, nc, static_cast<int>(NDV)), basins(nr, nc, 1)
    {
    }
    QelRaster dem() const { return raster_of(z); }
    QelFlowInfo flow() const
    {
      QelRaster d = dem();
      return QelFlowInfo(d);
    }
    std::vector<TNT::Array2D<float>> route(const QelFlowInfo& flow, const std::string& prefix, bool print_paths = false,
                                           int thinning = 1) const
    {
      QelRecordedReport report;
      return flow.HilltopFlowRouting_Refactored(dem(), raster_of(hilltops), raster_of(slope), raster_of(aspect),
                                                raster_of(curvature), raster_of(planform), index_raster_of(channels),
                                                index_raster_of(basins), prefix, print_paths, thinning, "", false, {});
    }
};

// A plane falling one metre per row southwards (aspect 180), with channel
// cells of the value `channel` across row `channel_row`.
HillslopeGrids southward_plane(int nrows, int ncols, int channel_row, int channel)
{
  HillslopeGrids g(nrows, ncols);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      g.z[r][c] = 500.0f - r;
      g.aspect[r][c] = 180;
    }
  for (int c = 0; c < ncols; ++c)
    g.channels[channel_row][c] = channel;
  return g;
}

// A plane falling one metre per cell in the direction of `aspect`, with a
// channel band over every cell whose centre lies 10 cells or more downhill
// of the centre cell (20, 20) of a 41 x 41 grid; one hilltop at the centre.
HillslopeGrids tilted_plane(float aspect)
{
  HillslopeGrids g(41, 41);
  const double a = aspect * M_PI / 180;
  for (int r = 0; r < 41; ++r)
    for (int c = 0; c < 41; ++c)
    {
      const double downhill = (c - 20) * std::sin(a) - (r - 20) * std::cos(a);
      g.z[r][c] = static_cast<float>(500 - downhill);
      g.aspect[r][c] = aspect;
      if (downhill >= 10 - 1e-9)
        g.channels[r][c] = 1;
    }
  g.hilltops[20][20] = 1;
  return g;
}

// How far a ray from the centre of cell (20, 20) in the direction of the
// bearing runs before it enters cell (row, col); the distance from the
// centre to the cell when the ray misses it. In cells.
double ray_distance_to_cell(double bearing_degrees, int row, int col)
{
  const double a = bearing_degrees * M_PI / 180;
  const double ox = 20.5, oy = 20.5, dx = std::sin(a), dy = -std::cos(a);  // columns east, rows south
  double t_in = -1e30, t_out = 1e30;
  // The box grows by a hair so that a ray through a corner counts as entering.
  const double lo[2] = {col - 1e-6, row - 1e-6};
  const double o[2] = {ox, oy}, d[2] = {dx, dy};
  for (int k = 0; k < 2; ++k)
  {
    if (std::fabs(d[k]) < 1e-12)
    {
      if (o[k] < lo[k] || o[k] > lo[k] + 1)
        t_in = 1e30;
      continue;
    }
    double t1 = (lo[k] - o[k]) / d[k], t2 = (lo[k] + 1 + 2e-6 - o[k]) / d[k];
    t_in = std::max(t_in, std::min(t1, t2));
    t_out = std::min(t_out, std::max(t1, t2));
  }
  if (t_in <= t_out && t_in < 1e29)
    return t_in;
  const double nx = std::clamp(ox, lo[0], lo[0] + 1), ny = std::clamp(oy, lo[1], lo[1] + 1);
  return std::hypot(nx - ox, ny - oy);
}

std::vector<std::string> fields_of(const std::string& line) { return qel_split_csv_fields(line); }

// A plane falling one metre per cell to the east, with channel cells down
// column `channel_col` holding `channel_value`.
HillslopeGrids east_plane(int nrows, int ncols, int channel_col, int channel_value = 1)
{
  HillslopeGrids g(nrows, ncols);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      g.z[r][c] = 500.0f - c;
  for (int r = 0; r < nrows; ++r)
    g.channels[r][channel_col] = channel_value;
  return g;
}
}  // namespace

// ---------------------------------------------------------------------------
// Tilted planes: length and relief against the ray's geometry
// ---------------------------------------------------------------------------

TEST(QelFlowInfoHilltopRouting, OnATiltedPlaneTheLengthIsTheRayDistanceToTheChannelCellReachedForEveryAspect)
{
  qeltest::ScratchDir dir;
  for (int aspect = 0; aspect <= 360; aspect += 15)
  {
    SCOPED_TRACE("aspect " + std::to_string(aspect));
    const HillslopeGrids g = tilted_plane(static_cast<float>(aspect));
    const QelFlowInfo flow = g.flow();
    const std::vector<TNT::Array2D<float>> grids = g.route(flow, dir.file("plane"));
    ASSERT_EQ(grids[0][20][20], 1.0f);
    const std::vector<std::string> lines = qeltest::file_lines(dir.file("plane_HilltopData.csv"));
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> row = fields_of(lines[1]);
    ASSERT_EQ(row.size(), 19u);
    const int a = std::stoi(row[10]), b = std::stoi(row[11]);
    EXPECT_NE(g.channels[a][b], static_cast<int>(NDV));
    // The channel cell entered lies on the ray, about 10 cells downhill.
    const double expected = ray_distance_to_cell(aspect, a, b);
    EXPECT_NEAR(grids[1][20][20] / Res, expected, 0.5);
    EXPECT_NEAR(expected, 10, 1.5);
    EXPECT_EQ(grids[3][20][20], g.z[20][20] - g.z[a][b]);
    EXPECT_FLOAT_EQ(grids[2][20][20], grids[3][20][20] / grids[1][20][20]);

    // The D-infinity trace from the same cell stops in the same band.
    std::vector<std::vector<float>> coordinates;
    std::vector<float> metrics;
    int channel_node = 0;
    bool failed = true;
    QelRecordedReport report;
    flow.D_Inf_single_trace_to_channel(g.dem(), flow.retrieve_node_from_row_and_column(20, 20),
                                       index_raster_of(g.channels), raster_of(g.aspect), coordinates, metrics,
                                       channel_node, failed);
    ASSERT_FALSE(failed);
    ASSERT_EQ(metrics.size(), 7u);
    int cr = 0, cc = 0;
    flow.retrieve_current_row_and_col(channel_node, cr, cc);
    EXPECT_NE(g.channels[cr][cc], static_cast<int>(NDV));
    EXPECT_NEAR(metrics[5] / Res, ray_distance_to_cell(aspect, cr, cc), 0.5);
    EXPECT_EQ(metrics[4], g.z[20][20] - g.z[cr][cc]);
    EXPECT_EQ(metrics[6], static_cast<float>(channel_node));
    EXPECT_EQ(coordinates[0].size(), coordinates[1].size());
    EXPECT_FALSE(coordinates[0].empty());
  }
}

TEST(QelFlowInfoHilltopRouting, EastwardPathGivesLengthAndStraightDistanceOfHalfACellLessThanTheCellsCrossed)
{
  // Aspect 90 from (20, 20) to the channel column 30: 9.5 cells. The
  // straight-line distance equals the length on a straight path.
  qeltest::ScratchDir dir;
  HillslopeGrids g = east_plane(41, 41, 30, 7);
  g.hilltops[20][20] = 2.5f;
  g.curvature[20][20] = -0.004f;
  const QelFlowInfo flow = g.flow();
  const auto grids = g.route(flow, dir.file("east"));
  EXPECT_FLOAT_EQ(grids[1][20][20], 95.0f);
  EXPECT_FLOAT_EQ(grids[3][20][20], 10.0f);
  const std::vector<std::string> row = fields_of(qeltest::file_lines(dir.file("east_HilltopData.csv"))[1]);
  EXPECT_EQ(row[0], "205");
  EXPECT_EQ(row[1], "205");
  EXPECT_EQ(row[4], "2.5");
  EXPECT_EQ(row[12], "7");
  EXPECT_FLOAT_EQ(std::stof(row[18]), 95.0f);
  EXPECT_EQ(std::stoi(row[14]) + std::stoi(row[15]), 9);  // every loop step is classed (columns 22 to 30)
  // Curvature of the curvature raster, 10 m of relief over 95 m, critical
  // slope 0.8: E* = 2 x 0.004 x 95 / 0.8 = 0.95, R* = 10 / (0.8 x 95).
  EXPECT_EQ(row[5], "-0.004");
  EXPECT_NEAR(std::stod(row[16]), 0.95, 1e-6);
  EXPECT_NEAR(std::stod(row[17]), 10 / (0.8 * 95), 1e-6);
}

// ---------------------------------------------------------------------------
// Ridge-valley surface
// ---------------------------------------------------------------------------

TEST(QelFlowInfoHilltopRouting, RidgeValleyLengthsLieWithinHalfTheSpacingAndHilltopCurvatureMatchesTheSurface)
{
  // Valleys every 40 cells (x = 0, 40, 80, 120 cell widths), ridges midway;
  // z = 100 - k (x - ridge)^2 in metres, so the curvature is -2k.
  const int nrows = 40, ncols = 121, spacing = 40;
  const float k = 0.005f;
  HillslopeGrids g(nrows, ncols);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      const double x = c + 0.5;
      const double ridge = 20 + spacing * std::floor(x / spacing);
      const double dx = (x - ridge) * Res;
      g.z[r][c] = static_cast<float>(100 - k * dx * dx);
      const int within = c % spacing;
      if (within == 39 || within == 0)
        g.channels[r][c] = 1;
    }
  const QelRaster dem = g.dem();
  const std::vector<QelRaster> metrics = dem.calculate_polyfit_surface_metrics(2 * Res, {0, 1, 1, 1, 1, 0, 0, 0});
  g.slope = metrics[1].get_RasterData();
  g.aspect = metrics[2].get_RasterData();
  g.curvature = metrics[3].get_RasterData();
  g.planform = metrics[4].get_RasterData();
  for (int r = 1; r < nrows - 1; ++r)
    for (int c : {19, 20, 59, 60, 99, 100})
      g.hilltops[r][c] = 1;
  const QelRaster hilltop_curvature = dem.get_hilltop_curvature(metrics[3], raster_of(g.hilltops));

  qeltest::ScratchDir dir;
  const QelFlowInfo flow = g.flow();
  const auto grids = g.route(flow, dir.file("rv"));
  std::vector<float> lengths, curvatures;
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      if (grids[0][r][c] == 1.0f)
        lengths.push_back(grids[1][r][c]);
      if (hilltop_curvature.get_data_element(r, c) != NDV)
        curvatures.push_back(hilltop_curvature.get_data_element(r, c));
    }
  ASSERT_GT(lengths.size(), 100u);
  const float half_spacing = spacing / 2 * Res;
  const float median_length = get_median(lengths);
  EXPECT_GE(median_length, half_spacing - 2 * Res);
  EXPECT_LE(median_length, half_spacing);
  ASSERT_FALSE(curvatures.empty());
  EXPECT_NEAR(get_median(curvatures), -2 * k, 0.05 * 2 * k);
}

// ---------------------------------------------------------------------------
// Visit counts, skipped hilltops, unroutable cells, fatal aspects
// ---------------------------------------------------------------------------

TEST(QelFlowInfoHilltopRouting, PathsThroughCellsOfEarlierPathsAreTracedInFullEveryVisitCountStartsAtZero)
{
  // Ten hilltops in one column over a southward plane: each path runs
  // through the cells of the one before, and each reaches the channel row.
  qeltest::ScratchDir dir;
  HillslopeGrids g = southward_plane(41, 11, 35, 1);
  for (int r = 2; r < 12; ++r)
    g.hilltops[r][5] = 1;
  const auto grids = g.route(g.flow(), dir.file("col"));
  for (int r = 2; r < 12; ++r)
    EXPECT_FLOAT_EQ(grids[1][r][5], (35 - r - 0.5f) * Res) << "hilltop row " << r;
}

TEST(QelFlowInfoHilltopRouting, HilltopsWithoutAspectSlopeOrCurvatureAreSkippedAndCounted)
{
  qeltest::ScratchDir dir;
  HillslopeGrids g = east_plane(21, 21, 15, 1);
  g.hilltops[5][5] = g.hilltops[7][5] = g.hilltops[9][5] = g.hilltops[11][5] = 1;
  g.aspect[5][5] = NDV;
  g.slope[7][5] = NDV;
  g.curvature[9][5] = NDV;
  const QelFlowInfo flow = g.flow();
  std::vector<TNT::Array2D<float>> grids;
  {
    QelRecordedReport report;
    grids = flow.HilltopFlowRouting_Refactored(
        g.dem(), raster_of(g.hilltops), raster_of(g.slope), raster_of(g.aspect), raster_of(g.curvature),
        raster_of(g.planform), index_raster_of(g.channels), index_raster_of(g.basins), dir.file("skip"), false, 1, "",
        false, {});
    EXPECT_TRUE(report.has(QelReportChannel::Notice, "Hilltop count: 4\nStream count: 1\nFail count: 0\n"));
    const std::vector<QelReportMessage> warnings = report.warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Text.rfind("Skipped count: 3 (", 0), 0u);
    EXPECT_EQ(warnings[0].Count, 3);
  }
  for (int r : {5, 7, 9})
    EXPECT_EQ(grids[1][r][5], NDV);
  EXPECT_FLOAT_EQ(grids[1][11][5], 95.0f);
  const auto lines = qeltest::file_lines(dir.file("skip_HilltopData.csv"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(qeltest::contains(lines[1], "-9999"));
}

TEST(QelFlowInfoHilltopRouting, ACellWithoutAspectOnThePathEndsItAsFailed)
{
  qeltest::ScratchDir dir;
  HillslopeGrids g = east_plane(21, 21, 15, 1);
  g.hilltops[10][5] = 1;
  g.aspect[10][9] = NDV;
  const QelFlowInfo flow = g.flow();
  std::vector<TNT::Array2D<float>> grids;
  grids = g.route(flow, dir.file("hole"));
  EXPECT_EQ(grids[0][10][5], NDV);
  EXPECT_EQ(qeltest::line_count(dir.file("hole_HilltopData.csv")), 1u);
}

TEST(QelFlowInfoHilltopRouting, AnAspectThatIsNotANumberAtAHilltopIsFatal)
{
  qeltest::ScratchDir dir;
  HillslopeGrids g(11, 11);
  g.hilltops[5][5] = 1;
  g.aspect[5][5] = std::nanf("");
  const QelFlowInfo flow = g.flow();
  const qeltest::CommandResult result = qeltest::run_in_child([&] {
    flow.HilltopFlowRouting_Refactored(g.dem(), raster_of(g.hilltops), raster_of(g.slope), raster_of(g.aspect),
                                       raster_of(g.curvature), raster_of(g.planform), index_raster_of(g.channels),
                                       index_raster_of(g.basins), dir.file("nan"), false, 1, "", false, {});
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "FATAL ERROR, Kinematic routing algorithm enountered null aspect value\n"))
      << result.standard_output;
}

// ---------------------------------------------------------------------------
// The path file
// ---------------------------------------------------------------------------

TEST(QelFlowInfoHilltopRouting, ThePathFileStartsFreshEachRunAndHoldsEveryThinnedPathPointByPoint)
{
  qeltest::ScratchDir dir;
  HillslopeGrids g = east_plane(21, 21, 15, 1);
  for (int r = 3; r < 9; ++r)
    g.hilltops[r][5] = 1;
  const QelFlowInfo flow = g.flow();
  for (int run = 0; run < 2; ++run)
    g.route(flow, dir.file("tr"), true, 2);
  const auto lines = qeltest::file_lines(dir.file("tr_hillslope_traces.csv"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "HilltopID,Easting,Northing,Latitude,Longitude,Distance,Elevation");
  // Hilltops 2, 4 and 6, each 11 points (centre, ten crossings), once.
  ASSERT_EQ(lines.size(), 1u + 3 * 11);
  EXPECT_EQ(fields_of(lines[1])[0], "2");
  EXPECT_EQ(fields_of(lines[1])[1], "55.0000000000");
  EXPECT_EQ(fields_of(lines[11])[5], "95.0000000000");  // the entry into the channel cell
  EXPECT_EQ(fields_of(lines[11])[3], "-9999.0000000000");  // no UTM zone
  EXPECT_EQ(fields_of(lines[33])[0], "6");
}

// ---------------------------------------------------------------------------
// Profile, raw, bedrock and first forms
// ---------------------------------------------------------------------------

TEST(QelFlowInfoHilltopProfiles, PathsEndBesideAChannelFailuresGetALineAndSelectedPathsTheirOwnFiles)
{
  qeltest::ScratchDir dir;
  HillslopeGrids g = east_plane(21, 21, 15, 3);
  g.hilltops[10][5] = -0.02f;
  g.hilltops[4][5] = -0.02f;
  g.aspect[4][8] = NDV;  // the second path fails there
  g.planform[10][9] = 0.0011f;
  g.planform[10][10] = 0.0009f;
  const QelFlowInfo flow = g.flow();
  std::vector<TNT::Array2D<float>> profile, raw, bedrock;
  {
    QelRecordedReport report;
    profile = flow.HilltopFlowRouting_Profile(g.dem(), raster_of(g.hilltops), raster_of(g.slope),
                                              index_raster_of(g.channels), raster_of(g.aspect), dir.file("p"),
                                              index_raster_of(g.basins), true, 1, dir.file("pt"), false, {});
    raw = flow.HilltopFlowRouting_RAW(g.dem(), raster_of(g.hilltops), raster_of(g.slope),
                                      index_raster_of(g.channels), raster_of(g.aspect), dir.file("r"),
                                      index_raster_of(g.basins), raster_of(g.planform), true, 1, dir.file("rt"), false,
                                      {});
    g.bedrock[10][13] = 0;
    bedrock = flow.HilltopFlowRoutingBedrock(
        g.dem(), raster_of(g.hilltops), raster_of(g.slope), index_raster_of(g.channels), raster_of(g.aspect),
        dir.file("b"), index_raster_of(g.basins), raster_of(g.planform), true, 1, dir.file("bt"), true, {1},
        raster_of(g.bedrock));
  }
  // From the centre of column 5 to the cell beside the channel, column 14.
  EXPECT_FLOAT_EQ(profile[1][10][5], 85.0f);
  EXPECT_FLOAT_EQ(profile[3][10][5], 9.0f);
  EXPECT_EQ(profile[0][4][5], NDV);
  const auto p_lines = qeltest::file_lines(dir.file("p_HilltopData_RAW.csv"));
  ASSERT_EQ(p_lines.size(), 3u);
  EXPECT_EQ(p_lines[0], "X,Y,hilltop_id,S,R,Lh,BasinID,StreamID,HilltopSlope");
  EXPECT_EQ(p_lines[1], "fail: 4 8 4 5");
  EXPECT_EQ(p_lines[2], "50,110,-0.02,0.105882,9,85,1,-9999,0.1");
  const auto trace = qeltest::file_lines(dir.file("pt10_5_trace.txt"));
  ASSERT_EQ(trace.size(), 10u);
  EXPECT_EQ(trace[0], "55.0000000 105.0000000 495.0000000 0.0000000");
  EXPECT_EQ(trace[9], "140.0000000 105.0000000 486.0000000 85.0000000");
  EXPECT_FALSE(std::ifstream(dir.file("pt4_5_trace.txt")).good());  // a skipped path gets no file

  const auto r_lines = qeltest::file_lines(dir.file("r_HilltopData_RAW.csv"));
  ASSERT_EQ(r_lines.size(), 3u);
  const auto r_row = fields_of(r_lines[2]);
  ASSERT_EQ(r_row.size(), 14u);
  EXPECT_EQ(r_row[9], "1");  // 0.0011 divergent
  EXPECT_EQ(r_row[10], "7");  // 0.0009 and the zeros planar (columns 7 to 14 classed)
  // The raw form takes the hilltop raster's value as curvature: 9 m of
  // relief over 85 m give E* = 2 x 0.02 x 85 / 0.8 = 4.25, R* = 9 / (0.8 x 85).
  EXPECT_NEAR(std::stod(r_row[11]), 4.25, 1e-5);
  EXPECT_NEAR(std::stod(r_row[12]), 9 / (0.8 * 85), 1e-6);

  // Bedrock 1 except one cell of the path: (8.5 - 1) / 8.5.
  EXPECT_FLOAT_EQ(bedrock[4][10][5], 7.5f / 8.5f);
  EXPECT_EQ(fields_of(qeltest::file_lines(dir.file("b_HilltopData.csv"))[0]).back(), "BedrockFraction");
  const auto b_trace = qeltest::file_lines(dir.file("bt10_5_trace.txt"));
  ASSERT_EQ(b_trace.size(), 10u);
  EXPECT_TRUE(qeltest::contains(b_trace[0], ",0.8823529"));
}

TEST(QelFlowInfoHilltopProfiles, TheProfileFormTakesBackAStepUphillAndTheBedrockFormDoesNot)
{
  // A southward plane; the path down column 10 enters (6, 10) at (0.5, 1),
  // whose aspect of 150 sends it east into the bump (6, 11). The profile
  // form goes back to the centre of (6, 10) and leaves it southwards.
  qeltest::ScratchDir dir;
  HillslopeGrids g = southward_plane(21, 21, 15, 3);
  g.z[6][11] = 600;
  g.aspect[6][10] = 150;
  g.hilltops[3][10] = -0.02f;
  const QelFlowInfo flow = g.flow();
  std::vector<TNT::Array2D<float>> profile, bedrock;
  {
    QelRecordedReport report;
    profile = flow.HilltopFlowRouting_Profile(g.dem(), raster_of(g.hilltops), raster_of(g.slope),
                                              index_raster_of(g.channels), raster_of(g.aspect), dir.file("u"),
                                              index_raster_of(g.basins), false, 1, "", false, {});
    bedrock = flow.HilltopFlowRoutingBedrock(g.dem(), raster_of(g.hilltops), raster_of(g.slope),
                                             index_raster_of(g.channels), raster_of(g.aspect), dir.file("v"),
                                             index_raster_of(g.basins), raster_of(g.planform), false, 1, "", false,
                                             {}, raster_of(g.bedrock));
  }
  // 2.5 cells to (6, 10); the step east is taken back; from its crossing
  // (1, 1 + 0.5 tan(-60)) back to the centre, the half-step south to
  // (7, 10), and 7 cells on to (14, 10), beside the channel row.
  const double t = std::tan(-60 * M_PI / 180);
  const double back = std::hypot(0.5, 0.5 + 0.5 * t);
  const double half_step = 0.5 / std::sin(60 * M_PI / 180);
  EXPECT_NEAR(profile[1][3][10], (2.5 + back + half_step + 7) * Res, 1e-3);
  EXPECT_FLOAT_EQ(profile[3][3][10], 11.0f);
  // Without the re-route the path climbs into the bump, slips along its west
  // face to its south-west corner and runs down column 11.
  EXPECT_NEAR(bedrock[1][3][10], (2.5 + 1 + (1 + 0.5 * t) + 7) * Res, 1e-3);
}

TEST(QelFlowInfoHilltopProfiles, TheFirstFormWritesOneProfilePerPathInTheWorkingDirectory)
{
  qeltest::ScratchDir dir;
  HillslopeGrids g(21, 21);
  for (int r = 0; r < 21; ++r)
    g.channels[r][15] = 1;
  g.hilltops[10][5] = 1;   // east to the channel
  g.hilltops[3][12] = 1;   // north into the outer ring: given up
  for (int r = 0; r <= 3; ++r)
    g.aspect[r][12] = 0;
  const QelFlowInfo flow = g.flow();
  const qeltest::CommandResult result = qeltest::run_in_child([&] {
    if (chdir(dir.path().c_str()) != 0)
      std::exit(3);
    flow.HilltopFlowRoutingOriginal(g.dem(), raster_of(g.hilltops), raster_of(g.slope), raster_of(g.aspect),
                                    index_raster_of(g.channels));
  });
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const auto lines = qeltest::file_lines(dir.file("prof_2.txt"));
  // The centre and the crossings into columns 6 to 14; the last step's
  // crossing into the channel cell is not part of the profile.
  ASSERT_EQ(lines.size(), 1u + 10);
  EXPECT_EQ(lines[0], "Easting Northing");
  EXPECT_EQ(lines[1], "55 105");
  EXPECT_EQ(lines[10], "140 105");
  EXPECT_FALSE(std::ifstream(dir.file("prof_1.txt")).good());
}

// ---------------------------------------------------------------------------
// Snapping and the D8 trace
// ---------------------------------------------------------------------------

TEST(QelFlowInfoHilltopSnapping, SnapsToTheNearestHilltopInAWindowCutAtTheGridAndRefusesEmptyWindows)
{
  HillslopeGrids g(10, 10);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      g.z[r][c] = 100.0f + r + c;
  g.hilltops[0][0] = 1;
  g.hilltops[4][6] = 1;
  g.hilltops[9][9] = 1;  // last row and column: never in a window
  const QelFlowInfo flow = g.flow();
  const QelRaster hilltops = raster_of(g.hilltops);
  struct Case
  {
      int row, col, radius, expected_row, expected_col;
  } cases[] = {
      {4, 6, 0, 4, 6},   // on a hilltop
      {4, 4, 3, 4, 6},   // two columns east
      {1, 1, 2, 0, 0},   // window cut at row and column 0
      {8, 8, 5, 4, 6},   // (9, 9) lies beyond the window's end
      {8, 1, 2, -1, -1}, // nothing in reach
  };
  for (const Case& c : cases)
  {
    const int node = flow.snap_to_hilltop(c.row, c.col, c.radius, hilltops);
    if (c.expected_row < 0)
      EXPECT_EQ(node, static_cast<int>(NDV));
    else
      EXPECT_EQ(node, flow.retrieve_node_from_row_and_column(c.expected_row, c.expected_col));
  }
  EXPECT_EQ(flow.snap_to_hilltop(-1, 3, 2, hilltops), static_cast<int>(NDV));

  std::vector<int> nodes = {99}, indices = {99};
  // (65, 55) is cell (4, 6); (-1, 50) lies west of the grid; (15, 15) snaps to nothing.
  flow.snap_to_hilltops({65, -1, 15, 45}, {55, 50, 15, 55}, 3, hilltops, nodes, indices);
  EXPECT_EQ(nodes, (std::vector<int>{99, flow.retrieve_node_from_row_and_column(4, 6),
                                     flow.retrieve_node_from_row_and_column(4, 6)}));
  EXPECT_EQ(indices, (std::vector<int>{99, 0, 3}));
}

TEST(QelFlowInfoHilltopSnapping, TheD8TraceMeasuresStepsToTheChannelAndStopsAtABaseLevelOffTheNetwork)
{
  // A plane falling to the south: the receivers run down the columns.
  HillslopeGrids g(8, 5);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 5; ++c)
      g.z[r][c] = 100.0f - 2 * r - 0.1f * std::abs(c - 2);
  g.channels[6][2] = 1;
  const QelFlowInfo flow = g.flow();
  TNT::Array2D<int> visited(8, 5, 0);
  float length = 0;
  int end_row = 0, end_col = 0;
  EXPECT_TRUE(flow.D8_Trace(5, 2, index_raster_of(g.channels), length, end_row, end_col, visited));
  EXPECT_FLOAT_EQ(length, Res);
  EXPECT_EQ(end_row, 6);
  EXPECT_EQ(visited[5][2] + visited[6][2], 2);
  EXPECT_TRUE(flow.D8_Trace(6, 2, index_raster_of(g.channels), length, end_row, end_col, visited));
  EXPECT_FLOAT_EQ(length, 0);
  // No channel below column 0: the walk ends at the base level on row 7.
  EXPECT_FALSE(flow.D8_Trace(1, 0, index_raster_of(g.channels), length, end_row, end_col, visited));
  EXPECT_EQ(length, NDV);
  EXPECT_EQ(end_row, 7);
}
