// The steps of qelmo-hillslope-channel-coupling held to values worked out by
// hand or by an independent calculation, each key set away from its default
// where a wrong unit, a swapped argument or a dropped factor would change
// what is written.
#include "GeoJsonTwin.hpp"
#include "IndependentRouting.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "network/QelSkeletonChannelHeads.hpp"
#include "toolbox/QelReport.hpp"
#include "ProgramTables.hpp"
#include "RidgeValley.hpp"
#include "TributaryValley.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using qeltest::IndependentRouting;
using qeltest::ScratchDir;
using qeltest::Table;
using qeltest::bil_cells;
using qeltest::read_table;

namespace
{
const char* const kProgram = "qelmo-hillslope-channel-coupling";
const float kNoData = -9999.0f;

// The ridge-valley fixture of RidgeValley.hpp.
const int kRows = qeltest::kRidgeRows, kCols = qeltest::kRidgeCols;
const int kSpacing = qeltest::kRidgeSpacing, kFirstValley = qeltest::kRidgeFirstValleyCol;
const double kCell = qeltest::kRidgeCell;
const double kCurvature = qeltest::kRidgeCurvature, kValleyGradient = qeltest::kRidgeValleyGradient;
// Its channels start at 200 cells, and the two inner valleys' basins are
// the ones selected.
const std::string kRidgeChannels = "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 100\n";

qeltest::CommandResult run_with(const ScratchDir& dir, const std::string& switches)
{
  return qeltest::run_program_with_driver(kProgram, dir, switches);
}

std::size_t cell_of(int row, int col) { return static_cast<std::size_t>(row) * kCols + static_cast<std::size_t>(col); }

// Columns east of the nearest valley to the west.
int valley_offset(int col) { return ((col - kFirstValley) % kSpacing + kSpacing) % kSpacing; }

// The gradient of the ridge-valley surface where it is one parabola across
// and falls along the valleys: rising east dz/dx = C (S/2 - u), rising north
// dz/dy = the valley gradient.
double east_gradient(int col) { return kCurvature * (0.5 * kSpacing * kCell - valley_offset(col) * kCell); }

// A number as a parameter file gives it.
std::string number_text(double value)
{
  std::ostringstream text;
  text.precision(9);
  text << value;
  return text.str();
}

// (row, col) of every row of a table.
std::vector<std::pair<int, int>> cells_of_table(const Table& table)
{
  std::vector<std::pair<int, int>> cells;
  for (std::size_t i = 0; i < table.rows.size(); ++i)
    cells.emplace_back(static_cast<int>(table.number(i, "row")), static_cast<int>(table.number(i, "col")));
  return cells;
}
}  // namespace

// ---------------------------------------------------------------------------
// Surface rasters
// ---------------------------------------------------------------------------

// With a fitting radius of 35 m the fit takes every cell within 35 m, three
// cells across and along, and the square it lies in reaches ceil(35 / 10) = 4
// cells: the four outermost rows and columns have no fit. The quadratic fits
// the surface exactly wherever the window lies on one parabola and on the
// straight fall of the valley floors (rows 6 and below), a valley cell
// counting to either side of it: there the slope, aspect, curvature and
// planform curvature are those of the surface. A window that takes in cells
// on both sides of a valley (offsets 39 to 2) gives another curvature. The hillshade is that of the surface's gradient (Horn's
// differences are exact on it) with the sun in the north-west, 45 degrees up.
TEST(QelHillslopeChannelCouplingValues, SurfaceRastersAtAFittingRadiusOf35MetresAreThoseOfTheSurface)
{
  ScratchDir dir;
  qeltest::write_ridge_valley_dem(dir.file("dem"));
  const auto result =
      run_with(dir, kRidgeChannels + "surface_fitting_radius: 35\nprint_slope: true\nprint_aspect: true\n"
                                     "print_curvature: true\nprint_planform_curvature: true\n"
                                     "write_hillshade: true\nprint_fill_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_FALSE(qeltest::contains(result.standard_output, "is less than the data resolution * sqrt(2)"));
  const std::vector<float> slope = bil_cells(dir.file("run_Slope"));
  const std::vector<float> aspect = bil_cells(dir.file("run_Aspect"));
  const std::vector<float> curvature = bil_cells(dir.file("run_Curvature"));
  const std::vector<float> planform = bil_cells(dir.file("run_PlanCurv"));
  const std::vector<float> shade = bil_cells(dir.file("run_HS"));
  ASSERT_EQ(slope.size(), cell_of(kRows, 0));
  EXPECT_EQ(bil_cells(dir.file("run_Fill")), qeltest::ridge_valley_cells());

  const double north_gradient = kValleyGradient;
  const int band = 4;
  std::size_t exact = 0, across_a_valley = 0;
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
    {
      const std::size_t cell = cell_of(row, col);
      const bool fitted = row >= band && row < kRows - band && col >= band && col < kCols - band;
      for (const std::vector<float>* metric : {&slope, &aspect, &curvature, &planform})
        ASSERT_EQ((*metric)[cell] != kNoData, fitted) << row << "," << col;
      const int offset = valley_offset(col);
      const double east = east_gradient(col);
      if (fitted && row >= 6 && offset >= 3 && offset <= 38)
      {
        ++exact;
        const double p = east * east + north_gradient * north_gradient;
        EXPECT_NEAR(slope[cell], std::sqrt(p), 1e-6) << row << "," << col;
        // The compass bearing of the way down, (-dz/dx, -dz/dy).
        double bearing = std::atan2(-east, -north_gradient) * 180.0 / M_PI;
        if (bearing <= 0)
          bearing += 360.0;
        EXPECT_NEAR(aspect[cell], bearing, 1e-3) << row << "," << col;
        EXPECT_NEAR(curvature[cell], -kCurvature, 2e-6) << row << "," << col;
        // Along the contour: z_xx (dz/dy)^2 / (1 + p)^(3/2), z_xx = -C.
        const double contour = -kCurvature * north_gradient * north_gradient / std::pow(1 + p, 1.5);
        EXPECT_NEAR(planform[cell], contour, 0.05 * std::fabs(contour)) << row << "," << col;
      }
      else if (fitted && row >= 6)
      {
        ++across_a_valley;
        EXPECT_GT(std::fabs(curvature[cell] + kCurvature), 1e-4) << row << "," << col;
      }
      // Horn's 3 x 3 differences, exact on one parabola south of the
      // northern divide.
      if (row >= 4 && row < kRows - 1 && col >= 1 && col < kCols - 1 && offset >= 1 && offset <= 39)
      {
        const double lit = (std::cos(M_PI / 4) + 0.5 * east - 0.5 * north_gradient) /
                           std::sqrt(1 + east * east + north_gradient * north_gradient);
        EXPECT_NEAR(shade[cell], 255.0 * lit, 1e-3) << row << "," << col;
      }
    }
  EXPECT_GT(exact, 10000u);
  EXPECT_GT(across_a_valley, 1500u);
}

// ---------------------------------------------------------------------------
// Hilltops among the ridge cells
// ---------------------------------------------------------------------------

namespace
{
// The ridge-valley surface routed here: channel cells are those that drain
// 200 cells or more, every one of the first order (one channel a valley).
struct RidgeValleyRouting
{
    IndependentRouting routing{qeltest::ridge_valley_cells(), kRows, kCols};
    bool is_channel(int cell) const { return routing.contributing(cell) >= 200; }
    // The Euclidean distance from `cell` to the first channel cell down its
    // path, or to its base level where no channel of `order` (1 or more) is
    // reached.
    double distance_to_channel(int cell, int order) const
    {
      int end = cell;
      for (int at : routing.path(cell))
      {
        end = at;
        if (order <= 1 && is_channel(at))
          break;
      }
      return std::hypot((end / kCols - cell / kCols) * kCell, (end % kCols - cell % kCols) * kCell);
    }
};

// The hilltop table's cells, in its order.
std::vector<std::pair<int, int>> ridge_cells(const ScratchDir& dir)
{
  return cells_of_table(read_table(dir.file("run_RidgeData.csv")));
}
}  // namespace

// With thresholds that pass every ridge cell, the ridge cells of the two
// inner basins are their crest cells (columns 41, 81, 82 and 122), each
// draining no other cell, and the cells of row 4, the first south of the
// northern divide, which drain their row's cells up to the valley. Each
// threshold is then set where it keeps some of them and removes others, or
// just above and below the value all of them share, where a threshold taken
// in another unit would keep or remove them all: the cells kept are those
// the rule, applied here to the ridge cells, keeps.
TEST(QelHillslopeChannelCouplingValues, HilltopThresholdsKeepTheRidgeCellsTheirRuleKeeps)
{
  const RidgeValleyRouting surface;
  const std::string pass_all = "Threshold_Hilltop_Contributing_Pixels: 100000\nThreshold_Hilltop_Gradient: 10\n"
                               "Threshold_Hilltop_Curvature: 10\n";
  ScratchDir all_dir;
  qeltest::write_ridge_valley_dem(all_dir.file("dem"));
  ASSERT_EQ(run_with(all_dir, kRidgeChannels + "extract_ridges: true\n" + pass_all).exit_status, 0);
  const Table ridges = read_table(all_dir.file("run_RidgeData.csv"));
  const std::vector<std::pair<int, int>> cells = cells_of_table(ridges);
  std::size_t crest = 0, divide = 0;
  for (std::size_t i = 0; i < cells.size(); ++i)
  {
    const int row = cells[i].first, col = cells[i].second;
    const int offset = valley_offset(col);
    EXPECT_EQ(ridges.number(i, "contributing_pixels"), surface.routing.contributing(static_cast<int>(cell_of(row, col))))
        << row << "," << col;
    if (offset == 20 || offset == 21)
    {
      ++crest;
      if (row >= 5)
      {
        EXPECT_NEAR(ridges.number(i, "slope"), std::hypot(east_gradient(col), kValleyGradient), 1e-6) << row;
        EXPECT_NEAR(ridges.number(i, "curvature"), -kCurvature, 2e-6) << row;
      }
    }
    else
    {
      ++divide;
      EXPECT_EQ(row, 4) << col;
    }
  }
  EXPECT_EQ(crest, 4u * (kRows - 2 - 4));
  EXPECT_GT(divide, 50u);

  auto contributing_of = [&](std::size_t i) { return ridges.number(i, "contributing_pixels"); };
  auto slope_of = [&](std::size_t i) { return ridges.number(i, "slope"); };
  auto curvature_of = [&](std::size_t i) { return ridges.number(i, "curvature"); };
  auto distance_of = [&](std::size_t i, int order) {
    return surface.distance_to_channel(static_cast<int>(cell_of(cells[i].first, cells[i].second)), order);
  };
  // The default thresholds: one contributing pixel, slope below 0.4 and
  // curvature below 0.
  auto by_default = [&](std::size_t i) { return contributing_of(i) <= 1 && slope_of(i) < 0.4 && curvature_of(i) < 0; };
  const struct
  {
      const char* label;
      std::string switches;
      std::function<bool(std::size_t)> keeps;
  } cases[] = {
      {"defaults", "", by_default},
      {"at most 5 contributing pixels", "Threshold_Hilltop_Contributing_Pixels: 5\nThreshold_Hilltop_Gradient: 10\n"
                                        "Threshold_Hilltop_Curvature: 10\n",
       [&](std::size_t i) { return contributing_of(i) <= 5; }},
      {"no contributing pixel", "Threshold_Hilltop_Contributing_Pixels: 0\n", [](std::size_t) { return false; }},
      // Every crest cell has curvature -0.002 and slope 0.0102.
      {"curvature below -0.0019", "Threshold_Hilltop_Curvature: -0.0019\n", by_default},
      {"curvature below -0.0021", "Threshold_Hilltop_Curvature: -0.0021\n", [](std::size_t) { return false; }},
      {"slope below 0.0103", "Threshold_Hilltop_Gradient: 0.0103\n", by_default},
      {"slope below 0.0101", "Threshold_Hilltop_Gradient: 0.0101\n", [](std::size_t) { return false; }},
      // Crest cells lie 200 m across from their channel, those above the
      // channel heads farther: 200 m and closer is removed.
      {"199 m from a channel", "Threshold_Distance_From_Channel: 199\n", by_default},
      {"200 m from a channel", "Threshold_Distance_From_Channel: 200\n",
       [&](std::size_t i) { return by_default(i) && distance_of(i, 1) > 200; }},
      {"202 m from a channel", "Threshold_Distance_From_Channel: 202\n",
       [&](std::size_t i) { return by_default(i) && distance_of(i, 1) > 202; }},
      // No channel is of the second order: the distance is to the base level
      // at the southern edge.
      {"300 m from a second-order channel", "Threshold_Distance_From_Channel: 300\nThreshold_Stream_Order: 2\n",
       [&](std::size_t i) { return by_default(i) && distance_of(i, 2) > 300; }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    qeltest::write_ridge_valley_dem(dir.file("dem"));
    const auto result = run_with(dir, kRidgeChannels + "extract_ridges: true\n" + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    std::vector<std::pair<int, int>> expected;
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (c.keeps(i))
        expected.push_back(cells[i]);
    EXPECT_EQ(ridge_cells(dir), expected) << "kept " << expected.size() << " of " << cells.size();
  }
}

// ---------------------------------------------------------------------------
// Hilltop flow routing: the traces
// ---------------------------------------------------------------------------

namespace
{
// The lines of the traces table by hilltop number (its first field).
std::map<int, std::vector<std::string>> traces_by_hilltop(const std::string& path)
{
  std::map<int, std::vector<std::string>> traces;
  const std::vector<std::string> lines = qeltest::file_lines(path);
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty())
      traces[std::stoi(lines[i].substr(0, lines[i].find(',')))].push_back(lines[i]);
  return traces;
}
}  // namespace

// Hilltops are numbered from 1 in the order of the hilltop table; with a
// thinning of 3 the traces of hilltops 3, 6, 9 ... are written, of those that
// reach a channel, each as the run without thinning writes it.
TEST(QelHillslopeChannelCouplingValues, TraceThinningWritesEveryThirdHilltopsTrace)
{
  std::map<int, std::map<int, std::vector<std::string>>> traces;
  std::vector<std::pair<int, int>> hilltops;
  std::set<std::pair<int, int>> routed;
  for (const int thinning : {1, 3})
  {
    ScratchDir dir;
    qeltest::write_ridge_valley_dem(dir.file("dem"));
    const auto result = run_with(dir, kRidgeChannels + "run_HFR_analysis: true\nprint_hillslope_traces: true\n"
                                                       "hillslope_trace_thinning: " + std::to_string(thinning) + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    traces[thinning] = traces_by_hilltop(dir.file("run_hillslope_traces.csv"));
    if (thinning == 1)
    {
      hilltops = ridge_cells(dir);
      for (const auto& cell : cells_of_table(read_table(dir.file("run_HilltopData_TN.csv"))))
        routed.insert(cell);
    }
  }
  ASSERT_GT(routed.size(), 300u);
  std::set<int> expected_every, expected_thinned;
  for (std::size_t p = 0; p < hilltops.size(); ++p)
    if (routed.count(hilltops[p]))
    {
      const int number = static_cast<int>(p) + 1;
      expected_every.insert(number);
      if (number % 3 == 0)
        expected_thinned.insert(number);
    }
  std::set<int> every, thinned;
  for (const auto& trace : traces[1])
    every.insert(trace.first);
  for (const auto& trace : traces[3])
  {
    thinned.insert(trace.first);
    EXPECT_EQ(trace.second, traces[1][trace.first]) << "hilltop " << trace.first;
  }
  EXPECT_EQ(every, expected_every);
  EXPECT_EQ(thinned, expected_thinned);
}

// ---------------------------------------------------------------------------
// Chi and the basins
// ---------------------------------------------------------------------------

// Chi of every channel node of the two inner valleys is the sum down its path
// of the step length x (A_0 / A)^(m/n), A its own drainage area, worked out
// here; the table's elevation, flow distance and drainage area are the
// surface's. A basin is that of its channel head's junction, whose receiver
// junction is the base level on the southern edge: its channel runs from
// the head down to the cell above the base level, and the basin raster holds
// the cells that drain through that cell.
TEST(QelHillslopeChannelCouplingValues, ChiDataMapAndBasinsOfTheInnerValleysAtTheConcavityAndReferenceAreaGiven)
{
  const RidgeValleyRouting surface;
  const struct
  {
      double m_over_n, A_0;
  } cases[] = {{0.35, 2000}, {0.6, 50}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.m_over_n);
    ScratchDir dir;
    qeltest::write_ridge_valley_dem(dir.file("dem"));
    const auto result = run_with(dir, kRidgeChannels + "print_chi_data_maps: true\nprint_basin_raster: true\n"
                                                       "m_over_n: " + number_text(c.m_over_n) +
                                                       "\nA_0: " + number_text(c.A_0) + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table map = read_table(dir.file("run_chi_data_map.csv"));
    const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
    std::map<int, std::set<int>> channel_cells_of_basin;
    for (std::size_t i = 0; i < map.rows.size(); ++i)
    {
      // The row's cell from its coordinates.
      double northing = 0, easting = 0;
      QelCoordinateConverterLLandUTM converter;
      converter.LLtoUTM_ForceZone(22, map.number(i, "latitude"), map.number(i, "longitude"), northing, easting, 16);
      const int row = static_cast<int>(std::floor((4000000 + kRows * kCell - northing) / kCell));
      const int col = static_cast<int>(std::floor((easting - 500000) / kCell));
      const int cell = static_cast<int>(cell_of(row, col));
      ASSERT_TRUE(surface.is_channel(cell)) << row << "," << col;
      channel_cells_of_basin[static_cast<int>(map.number(i, "basin_key"))].insert(cell);
      EXPECT_NEAR(map.number(i, "elevation"), qeltest::ridge_valley_elevation(row, col), 1e-3) << row << "," << col;
      EXPECT_NEAR(map.number(i, "flow_distance"), surface.routing.flow_distance(cell, kCell), 1e-3) << row;
      EXPECT_DOUBLE_EQ(map.number(i, "drainage_area"), surface.routing.contributing(cell) * kCell * kCell) << row;
      const double chi = surface.routing.chi(cell, kCell, c.m_over_n, c.A_0);
      EXPECT_NEAR(map.number(i, "chi"), chi, 2e-4 * chi + 1e-3) << row << "," << col;
    }
    ASSERT_EQ(channel_cells_of_basin.size(), 2u);
    std::vector<int> valleys;
    for (const auto& basin : channel_cells_of_basin)
    {
      const int col = *basin.second.begin() % kCols;
      valleys.push_back(col);
      std::set<int> expected;
      for (int row = 0; row < kRows - 1; ++row)
        if (surface.is_channel(static_cast<int>(cell_of(row, col))))
          expected.insert(static_cast<int>(cell_of(row, col)));
      EXPECT_EQ(basin.second, expected) << col;
    }
    std::sort(valleys.begin(), valleys.end());
    EXPECT_EQ(valleys, (std::vector<int>{kFirstValley + kSpacing, kFirstValley + 2 * kSpacing}));

    const std::vector<float> basins = bil_cells(dir.file("run_AllBasins"));
    std::map<float, std::set<int>> cells_of_value;
    for (std::size_t cell = 0; cell < basins.size(); ++cell)
      if (basins[cell] != kNoData)
        cells_of_value[basins[cell]].insert(static_cast<int>(cell));
    std::set<std::set<int>> painted, expected;
    for (const auto& value : cells_of_value)
      painted.insert(value.second);
    for (const int col : valleys)
      expected.insert(surface.routing.upslope(static_cast<int>(cell_of(kRows - 2, col))));
    EXPECT_TRUE(painted == expected);
  }
}

// ---------------------------------------------------------------------------
// The network's tables and rasters
// ---------------------------------------------------------------------------

namespace
{
// The properties elevation, distance_from_outlet, drainage_area and
// Junction_Index of every feature of a GeoJSON line file, and the first and
// last point of its line, one line of text per feature.
std::vector<std::string> line_vector_features(const std::string& path)
{
  const std::string script =
      "import json,sys\n"
      "for f in json.load(open(sys.argv[1]))['features']:\n"
      "  p=f['properties']; c=f['geometry']['coordinates']\n"
      "  print('%g,%g,%g,%d,%.6f,%.6f,%.6f,%.6f'%(p['elevation'],p['distance_from_outlet'],p['drainage_area'],"
      "p['Junction_Index'],c[0][0],c[0][1],c[-1][0],c[-1][1]))\n";
  qeltest::write_file(path + ".read.py", script);
  const auto result = qeltest::run_command("python3 '" + path + ".read.py' '" + path + "'");
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  return qeltest::lines_of(result.standard_output);
}

// "%.6f" of a number, as the script above prints it.
std::string six_places(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}
}  // namespace

// The valley fixture at a threshold of 50 cells has one channel, down the
// valley from its head at row 2 (63 cells) to the southern edge: one source,
// two junctions (the head and the base level), and a channel node of every
// valley cell from row 2 down, each draining to the cell below.
TEST(QelHillslopeChannelCouplingValues, NetworkTablesAndRastersOfTheValleyAreItsOneChannel)
{
  const int rows = qeltest::kValleyRows, cols = qeltest::kValleyCols, centre = qeltest::kValleyCentre;
  const IndependentRouting routing(qeltest::valley_cells(), rows, cols);
  auto node = [&](int row) { return row * cols + centre; };
  for (int row = 0; row < rows; ++row)
  {
    ASSERT_EQ(routing.contributing(node(row)) >= 50, row >= 2) << row;
    ASSERT_EQ(routing.receiver(node(row)), row + 1 < rows ? node(row + 1) : -1) << row;
  }
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const auto result = run_with(dir, "threshold_contributing_pixels: 50\nprint_sources_to_csv: true\n"
                                    "print_junctions_to_csv: true\nprint_channels_to_csv: true\n"
                                    "use_extended_channel_data: true\nprint_stream_order_raster: true\n"
                                    "print_junction_index_raster: true\nprint_channels_to_line_vector: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  auto x_of = [](int col) { return 500000 + (col + 0.5) * 10; };
  auto y_of = [&](int row) { return 4000000 + (rows - row - 0.5) * 10; };

  const Table sources = read_table(dir.file("run_sources.csv"));
  ASSERT_EQ(sources.rows.size(), 1u);
  EXPECT_EQ(sources.number(0, "id"), node(2));
  EXPECT_EQ(sources.number(0, "x"), x_of(centre));
  EXPECT_EQ(sources.number(0, "y"), y_of(2));

  const Table junctions = read_table(dir.file("run_JN.csv"));
  ASSERT_EQ(junctions.rows.size(), 2u);
  const int junction_rows[] = {2, rows - 1};
  for (std::size_t j = 0; j < 2; ++j)
  {
    EXPECT_EQ(junctions.number(j, "junction"), j);
    EXPECT_EQ(junctions.number(j, "node"), node(junction_rows[j]));
    EXPECT_EQ(junctions.number(j, "x"), x_of(centre));
    EXPECT_EQ(junctions.number(j, "y"), y_of(junction_rows[j]));
    EXPECT_EQ(junctions.number(j, " stream_order"), 1);
    EXPECT_EQ(junctions.number(j, " receiver_junction"), 1);
  }

  const Table channel = read_table(dir.file("run_CN.csv"));
  ASSERT_EQ(channel.rows.size(), static_cast<std::size_t>(rows - 2));
  for (std::size_t i = 0; i < channel.rows.size(); ++i)
  {
    const int row = 2 + static_cast<int>(i);
    const bool base_level = row == rows - 1;
    EXPECT_EQ(channel.number(i, "NI"), node(row)) << row;
    EXPECT_EQ(channel.number(i, "receiver_NI"), base_level ? node(row) : routing.receiver(node(row))) << row;
    EXPECT_EQ(channel.number(i, "Junction Index"), base_level ? 1 : 0) << row;
    EXPECT_EQ(channel.number(i, "Stream Order"), 1) << row;
    EXPECT_EQ(channel.number(i, "elevation(m)"), qeltest::valley_elevation(row, centre)) << row;
    EXPECT_EQ(channel.number(i, "receiver_JI"), 1) << row;
    EXPECT_EQ(channel.number(i, "upstream_JI"), base_level ? 1 : 0) << row;
  }

  const std::vector<float> orders = bil_cells(dir.file("run_SO"));
  const std::vector<float> junction_cells = bil_cells(dir.file("run_JI"));
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col)
    {
      const std::size_t cell = static_cast<std::size_t>(row * cols + col);
      EXPECT_EQ(orders[cell], col == centre && row >= 2 ? 1.0f : kNoData) << row << "," << col;
      const float junction = col != centre ? kNoData : row == 2 ? 0.0f : row == rows - 1 ? 1.0f : kNoData;
      EXPECT_EQ(junction_cells[cell], junction) << row << "," << col;
    }

  // One line per channel node, from the node to its receiver.
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  QelCoordinateConverterLLandUTM converter;
  auto lon_lat = [&](int row) {
    double latitude = 0, longitude = 0;
    dem.get_lat_and_long_locations(row, centre, latitude, longitude, converter);
    return six_places(longitude) + "," + six_places(latitude);
  };
  std::vector<std::string> expected;
  for (int row = 2; row < rows; ++row)
  {
    std::ostringstream line;
    line << qeltest::valley_elevation(row, centre) << "," << (rows - 1 - row) * 10 << "," << (row + 1) * cols * 100
         << "," << (row == rows - 1 ? 1 : 0) << "," << lon_lat(row) << "," << lon_lat(std::min(row + 1, rows - 1));
    expected.push_back(line.str());
  }
  EXPECT_EQ(line_vector_features(dir.file("run_PM_CN_line.geojson")), expected);
}

// ---------------------------------------------------------------------------
// Segments of a channel whose steepness changes at a knickpoint
// ---------------------------------------------------------------------------

namespace
{
const int kHeadRow = 8;  // the inner valleys' channel heads (200 cells)
const int kKnickRow = 50;
const double kLowerSteepness = 0.3, kUpperSteepness = 0.6;
const double kKnickConcavity = 0.45;

// The ridge-valley surface with its valley floors raised to a profile of two
// straight reaches in chi (A_0 = 1, m/n = 0.45): steepness 0.3 from the
// southern edge up to row 50, 0.6 above, 10 m at the edge; above the channel
// heads the floors keep the fixture's gentle fall. Chi is that of the inner
// valleys' cells. The floors fall less than 0.08 m a row, so every hillside
// cell still drains across to its valley and the routing is the fixture's.
struct KnickValleys
{
    IndependentRouting fixture_routing{qeltest::ridge_valley_cells(), kRows, kCols};
    std::vector<double> chi_of_row = std::vector<double>(kRows, 0.0);
    std::vector<double> floor_of_row = std::vector<double>(kRows, 0.0);
    std::vector<float> cells;

    KnickValleys()
    {
      const int valley = kFirstValley + kSpacing;
      for (int row = kRows - 2; row >= 0; --row)
        chi_of_row[row] = chi_of_row[row + 1] +
                          kCell * std::pow(1.0 / (fixture_routing.contributing(static_cast<int>(cell_of(row, valley))) *
                                                  kCell * kCell),
                                           kKnickConcavity);
      const double knick_chi = chi_of_row[kKnickRow];
      for (int row = kRows - 1; row >= 0; --row)
      {
        if (row < kHeadRow)
          floor_of_row[row] = floor_of_row[row + 1] + kValleyGradient * kCell;
        else if (row >= kKnickRow)
          floor_of_row[row] = 10 + kLowerSteepness * chi_of_row[row];
        else
          floor_of_row[row] = 10 + kLowerSteepness * knick_chi + kUpperSteepness * (chi_of_row[row] - knick_chi);
      }
      for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < kCols; ++col)
          cells.push_back(static_cast<float>(qeltest::ridge_valley_elevation(row, col) -
                                             qeltest::ridge_valley_elevation(row, kFirstValley) +
                                             floor_of_row[std::max(row, qeltest::kRidgeNorthRows)] -
                                             (qeltest::kRidgeNorthRows - std::min(row, qeltest::kRidgeNorthRows))));
    }
};
}  // namespace

// The least-squares slope of elevation against chi over the nodes of a
// channel, rows kHeadRow down to the row above the southern edge.
double one_segment_steepness(const KnickValleys& knick)
{
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int row = kHeadRow; row < kRows - 1; ++row)
  {
    const double x = knick.chi_of_row[row], y = knick.floor_of_row[row];
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// Each channel runs 91 nodes, the knickpoint at its 43rd. With a small sigma
// the fit splits each channel near the knickpoint into its two steepnesses
// (the nodes beside the break may fall on the other side of it); at the
// default sigma of 20 m, or with segments of at least 60 nodes, each channel
// is one segment, of the least-squares slope of the whole channel. Monte
// Carlo fits of skipped nodes find the two steepnesses too, away from the
// knickpoint. Cut into pieces of about 30 nodes, each too short for two
// segments of 20 nodes, the piece holding the knickpoint gets one steepness
// between the two, where one piece of the whole channel splits there.
// Segment numbers change where m_chi does or where a segment has run 150 m
// of flow distance. An A_0 of 100 scales chi by 100^0.45 and m_chi by its
// inverse.
TEST(QelHillslopeChannelCouplingValues, SegmentsOfAChannelWithAKnickpoint)
{
  const KnickValleys knick;
  const IndependentRouting routing(knick.cells, kRows, kCols);
  for (int cell = 0; cell < kRows * kCols; ++cell)
    ASSERT_EQ(routing.receiver(cell), knick.fixture_routing.receiver(cell)) << cell / kCols << "," << cell % kCols;
  const double single = one_segment_steepness(knick);
  ASSERT_GT(single, kLowerSteepness + 0.1);
  ASSERT_LT(single, kUpperSteepness - 0.1);
  // Steepnesses with A_0 = 1; with another A_0 chi grows by A_0^(m/n) and
  // m_chi shrinks by it.
  double scale = 1;
  auto near_upper = [&scale](double m) { return std::fabs(m * scale - kUpperSteepness) < 0.005; };
  auto near_lower = [&scale](double m) { return std::fabs(m * scale - kLowerSteepness) < 0.01; };
  enum class Expect { TwoSteepnesses, TwoSteepnessesAwayFromTheKnick, OneSegment, OneBetween };
  const struct
  {
      const char* label;
      const char* switches;
      Expect expect;
      double A_0 = 1;
  } cases[] = {
      {"small sigma", "print_segments: true\nsigma: 0.01\ntarget_nodes: 200\nmaximum_segment_length: 150\n",
       Expect::TwoSteepnesses},
      {"small sigma, A_0 of 100", "print_segments: true\nsigma: 0.01\ntarget_nodes: 200\nA_0: 100\n",
       Expect::TwoSteepnesses, 100},
      {"default sigma", "print_segments: true\ntarget_nodes: 200\n", Expect::OneSegment},
      {"segments of 60 nodes", "print_segments: true\nsigma: 0.01\ntarget_nodes: 200\nminimum_segment_length: 60\n",
       Expect::OneSegment},
      {"Monte Carlo fits", "n_iterations: 3\nskip: 1\nsigma: 0.01\ntarget_nodes: 200\n",
       Expect::TwoSteepnessesAwayFromTheKnick},
      {"one piece, segments of 20 nodes",
       "print_segments: true\nsigma: 0.01\ntarget_nodes: 200\nminimum_segment_length: 20\n", Expect::TwoSteepnesses},
      {"pieces of 30 nodes", "print_segments: true\nsigma: 0.01\ntarget_nodes: 30\nminimum_segment_length: 20\n",
       Expect::OneBetween},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    scale = std::pow(c.A_0, kKnickConcavity);
    ScratchDir dir;
    qeltest::write_utm_bil(dir.file("dem"), kRows, kCols, knick.cells, static_cast<float>(kCell));
    const auto result =
        run_with(dir, kRidgeChannels + "m_over_n: 0.45\nprint_segmented_M_chi_map_to_csv: true\n" + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table table = read_table(dir.file("run_MChiSegmented.csv"));
    ASSERT_EQ(table.rows.size(), 2u * (kRows - 1 - kHeadRow));
    for (std::size_t i = 0; i < table.rows.size(); ++i)
    {
      const int row = static_cast<int>(table.number(i, "row"));
      const double m_chi = table.number(i, "m_chi");
      const double chi = knick.chi_of_row[row] * scale;
      EXPECT_NEAR(table.number(i, "chi"), chi, 1e-4 * chi + 1e-5) << row;
      EXPECT_NEAR(table.number(i, "elevation"), knick.floor_of_row[row], 1e-3) << row;
      // The steepness each kind of fit gives the node; nodes beside the
      // break may take either.
      bool as_expected = true;
      switch (c.expect)
      {
        case Expect::TwoSteepnesses:
          as_expected = row <= kKnickRow - 5   ? near_upper(m_chi)
                        : row >= kKnickRow + 3 ? near_lower(m_chi)
                                               : near_upper(m_chi) || near_lower(m_chi);
          EXPECT_NEAR(table.number(i, "segmented_elevation"), knick.floor_of_row[row], 0.05) << row;
          break;
        case Expect::TwoSteepnessesAwayFromTheKnick:
          // Fits of skipped nodes break the channel at a node near the
          // knickpoint that differs between iterations.
          as_expected = row <= kKnickRow - 6 ? near_upper(m_chi) : row >= kKnickRow + 5 ? near_lower(m_chi) : true;
          break;
        case Expect::OneSegment:
          as_expected = std::fabs(m_chi * scale - single) < 0.02;
          break;
        case Expect::OneBetween:
          as_expected = std::abs(row - kKnickRow) > 2 || (m_chi > 0.5 && !near_upper(m_chi));
          break;
      }
      EXPECT_TRUE(as_expected) << "row " << row << ": m_chi " << m_chi;
    }
    if (std::string(c.label) != "small sigma")
      continue;
    // The numbering, in the table's order, from the table's own m_chi and
    // flow distances.
    int number = 0;
    double first_m_chi = table.number(0, "m_chi"), first_distance = table.number(0, "flow_distance");
    for (std::size_t i = 0; i < table.rows.size(); ++i)
    {
      const double m_chi = table.number(i, "m_chi"), distance = table.number(i, "flow_distance");
      if (m_chi != first_m_chi || std::fabs(distance - first_distance) >= 150)
      {
        ++number;
        first_m_chi = m_chi;
        first_distance = distance;
      }
      EXPECT_EQ(table.number(i, "segment_number"), number) << i;
    }
    EXPECT_GE(number, 2 * 5);
  }
}

// ---------------------------------------------------------------------------
// Basin selection
// ---------------------------------------------------------------------------

// The junctions of the run's junction table at the given cells.
std::set<int> junctions_at(const Table& junctions, const std::set<int>& cells)
{
  std::set<int> found;
  for (std::size_t j = 0; j < junctions.rows.size(); ++j)
    if (cells.count(static_cast<int>(junctions.number(j, "node"))))
      found.insert(static_cast<int>(junctions.number(j, "junction")));
  return found;
}

// The basins by size are those of the inner valleys' channel heads, the only
// junctions whose upslope cells stay off the grid's edge: each head drains
// the same number of cells, worked out here. The window takes a junction
// whose count is at least the minimum and below the maximum.
TEST(QelHillslopeChannelCouplingValues, BasinSizeWindowTakesItsLowerBoundAndNotItsUpperOne)
{
  const RidgeValleyRouting surface;
  const int first_head = static_cast<int>(cell_of(kHeadRow, kFirstValley + kSpacing));
  const int second_head = static_cast<int>(cell_of(kHeadRow, kFirstValley + 2 * kSpacing));
  const int pixels = surface.routing.contributing(first_head);
  ASSERT_EQ(surface.routing.contributing(second_head), pixels);
  ASSERT_GE(pixels, 200);
  ASSERT_LT(surface.routing.contributing(first_head - kCols), 200);
  const struct
  {
      int minimum, maximum;
      bool selected;
  } cases[] = {{pixels, 1000000000, true}, {pixels + 1, 1000000000, false}, {100, pixels, false},
               {100, pixels + 1, true}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.minimum) + " to " + std::to_string(c.maximum));
    ScratchDir dir;
    qeltest::write_ridge_valley_dem(dir.file("dem"));
    const auto result = run_with(dir, "threshold_contributing_pixels: 200\nprint_junctions_to_csv: true\n"
                                      "minimum_basin_size_pixels: " + std::to_string(c.minimum) +
                                      "\nmaximum_basin_size_pixels: " + std::to_string(c.maximum) + "\n" +
                                      (c.selected ? "print_basin_raster: true\n" : ""));
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_EQ(qeltest::contains(result.standard_output, "Warning: no base-level junction is left"), !c.selected);
    if (!c.selected)
      continue;
    std::set<int> outlets;
    const Table basins = read_table(dir.file("run_AllBasinsInfo.csv"));
    for (std::size_t b = 0; b < basins.rows.size(); ++b)
      outlets.insert(static_cast<int>(basins.number(b, "outlet_junction")));
    EXPECT_EQ(outlets, junctions_at(read_table(dir.file("run_JN.csv")), {first_head, second_head}));
  }
}

// An outlet on the tributary's first-order channel walks down its flow path to
// the first channel of the threshold order, and the basin is that of the
// junction at the head of the link it meets: the tributary's own at the first
// order, the confluence's at the second. Where no channel is of the order
// (the third), the walk ends at the trunk's base level on the southern edge,
// itself a junction, whose donors include channels along the edge: the
// pruning leaves no basin. A basin holds the cells that drain through the
// last cell above its junction's receiver junction. Orders, links and paths
// are worked out here.
TEST(QelHillslopeChannelCouplingValues, OutletsSnapDownToTheFirstChannelOfTheThresholdOrder)
{
  const int rows = qeltest::kTributaryRows, cols = qeltest::kTributaryCols, threshold = 30;
  // Cells along the northern and eastern rims have equal descents.
  const IndependentRouting routing(qeltest::tributary_valley_cells(), rows, cols, kNoData, true);
  const std::vector<int> orders = routing.strahler_orders(threshold);
  const int outlet = qeltest::kTributaryRow * cols + 32;
  ASSERT_EQ(orders[static_cast<std::size_t>(outlet)], 1);
  for (const int order : {1, 2, 3})
  {
    SCOPED_TRACE(order);
    const std::vector<int> path = routing.path(outlet);
    int head = path.back();
    for (int cell : path)
      if (orders[static_cast<std::size_t>(cell)] >= order)
      {
        head = routing.link_head(cell, threshold);
        break;
      }
    ScratchDir dir;
    qeltest::write_tributary_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("outlets.csv"), "latitude,longitude\n" +
                                                     qeltest::lat_long_of_cell(qeltest::kTributaryRow, 32, rows, 10) +
                                                     "\n");
    const bool kept = order < 3;
    const auto result = run_with(dir, "threshold_contributing_pixels: 30\nget_basins_from_outlets: true\n"
                                      "basin_outlet_csv: outlets.csv\nprint_junctions_to_csv: true\n"
                                      "threshold_stream_order_for_snapping: " + std::to_string(order) + "\n" +
                                      (kept ? "print_basin_raster: true\n" : ""));
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::string start = "My preliminary list of baselevel junctions is:\n";
    const std::size_t at = result.standard_output.find(start);
    ASSERT_NE(at, std::string::npos);
    std::istringstream listed(result.standard_output.substr(at + start.size()));
    std::set<int> snapped;
    for (int junction = 0; listed >> junction;)
      snapped.insert(junction);
    EXPECT_EQ(snapped, junctions_at(read_table(dir.file("run_JN.csv")), {head}));
    EXPECT_EQ(snapped.size(), 1u);
    EXPECT_EQ(head == path.back(), order == 3);
    EXPECT_EQ(qeltest::contains(result.standard_output, "Warning: no base-level junction is left"), !kept);
    if (!kept)
      continue;
    // The receiver junction: the next confluence or base level down the path.
    const std::vector<int> down = routing.path(head);
    std::size_t last = 0;
    while (last + 1 < down.size() && routing.channel_donors(down[last + 1], threshold).size() < 2 &&
           !routing.is_base_level(down[last + 1]))
      ++last;
    std::set<int> painted;
    const std::vector<float> basins = bil_cells(dir.file("run_AllBasins"));
    for (std::size_t cell = 0; cell < basins.size(); ++cell)
      if (basins[cell] != kNoData)
        painted.insert(static_cast<int>(cell));
    EXPECT_TRUE(painted == routing.upslope(down[last])) << painted.size() << " cells";
  }
}

// The cell of a table row from its latitude and longitude, on a grid of
// `rows` rows of 10 m whose south-west corner write_utm_bil puts at
// (500000, 4000000).
int cell_of_row(const Table& table, std::size_t i, int rows, int cols)
{
  double northing = 0, easting = 0;
  QelCoordinateConverterLLandUTM converter;
  converter.LLtoUTM_ForceZone(22, table.number(i, "latitude"), table.number(i, "longitude"), northing, easting, 16);
  const int row = static_cast<int>(std::floor((4000000 + rows * 10.0 - northing) / 10.0));
  const int col = static_cast<int>(std::floor((easting - 500000) / 10.0));
  return row * cols + col;
}

// The basin of the confluence of the tributary fixture (an outlet on the
// tributary snapped to the second order) has two channels: the trunk's, from
// the farther head, and the tributary's, which stops n_nodes_to_visit cells
// after it meets the trunk. The chi data map lists every node once, the
// shared ones with the trunk. The trunk ends at the cell above the base
// level, or at the confluence itself when the channels are not extended to
// the receiver junction. The tributary's segment, fitted with the trunk
// cells it runs into (one segment at the default sigma of 20 m), has the
// least-squares slope of elevation against chi over its nodes and those
// cells (the fits thin the nodes at random, hence the tolerance): it
// steepens the more trunk cells it takes.
TEST(QelHillslopeChannelCouplingValues, ChannelsOfABasinWithATributary)
{
  const int rows = qeltest::kTributaryRows, cols = qeltest::kTributaryCols, threshold = 30;
  const std::vector<float> dem = qeltest::tributary_valley_cells();
  const IndependentRouting routing(dem, rows, cols, kNoData, true);
  const int confluence = (qeltest::kTributaryRow + 1) * cols + qeltest::kTrunkCol;
  const int above_base_level = (rows - 2) * cols + qeltest::kTrunkCol;
  ASSERT_EQ(routing.channel_donors(confluence, threshold).size(), 2u);
  // The two heads of the basin, the farther first.
  std::vector<int> heads = qeltest::tributary_valley_heads(routing, threshold);
  ASSERT_EQ(heads.size(), 2u);
  ASSERT_EQ(heads[0] % cols, qeltest::kTrunkCol);
  const std::vector<int> trunk = routing.path(heads[0]), tributary = routing.path(heads[1]);
  auto through = [](const std::vector<int>& path, int last) {
    return std::vector<int>(path.begin(), std::find(path.begin(), path.end(), last) + 1);
  };
  const std::vector<int> tributary_own = std::vector<int>(tributary.begin(), std::find(tributary.begin(), tributary.end(), confluence));
  const struct
  {
      const char* label;
      std::string switches;
      int last_trunk_cell;
      int visited;
  } cases[] = {{"defaults", "", above_base_level, 10},
               // The tributary stops where the trunk ends, at the confluence.
               {"not extended", "extend_channel_to_node_before_receiver_junction: false\n", confluence, 1},
               {"3 cells into the trunk", "n_nodes_to_visit: 3\n", above_base_level, 3},
               {"20 cells into the trunk", "n_nodes_to_visit: 20\n", above_base_level, 20}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    qeltest::write_tributary_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("outlets.csv"), "latitude,longitude\n" +
                                                     qeltest::lat_long_of_cell(qeltest::kTributaryRow, 32, rows, 10) +
                                                     "\n");
    const auto result = run_with(dir, "threshold_contributing_pixels: 30\nget_basins_from_outlets: true\n"
                                      "basin_outlet_csv: outlets.csv\nthreshold_stream_order_for_snapping: 2\n"
                                      "print_chi_data_maps: true\nprint_segmented_M_chi_map_to_csv: true\n"
                                      "print_segments: true\ntarget_nodes: 200\n" + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table map = read_table(dir.file("run_chi_data_map.csv"));
    std::map<int, std::vector<int>> cells_of_source;
    for (std::size_t i = 0; i < map.rows.size(); ++i)
      cells_of_source[static_cast<int>(map.number(i, "source_key"))].push_back(cell_of_row(map, i, rows, cols));
    EXPECT_EQ(cells_of_source[0], through(trunk, c.last_trunk_cell));
    EXPECT_EQ(cells_of_source[1], tributary_own);
    EXPECT_EQ(cells_of_source.size(), 2u);

    // The tributary's fit: its own nodes and the trunk cells it runs into.
    std::vector<int> fitted = tributary_own;
    const auto joined = std::find(tributary.begin(), tributary.end(), confluence);
    fitted.insert(fitted.end(), joined, joined + c.visited);
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int cell : fitted)
    {
      const double x = routing.chi(cell, 10, 0.5, 1), y = dem[static_cast<std::size_t>(cell)];
      n += 1;
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const Table segments = read_table(dir.file("run_MChiSegmented.csv"));
    std::size_t compared = 0;
    for (std::size_t i = 0; i < segments.rows.size(); ++i)
      if (segments.number(i, "source_key") == 1)
      {
        ++compared;
        EXPECT_NEAR(segments.number(i, "m_chi"), slope, 0.06 * slope) << i;
      }
    EXPECT_EQ(compared, tributary_own.size());
  }
}

// ---------------------------------------------------------------------------
// The legacy hilltop routing's hilltops
// ---------------------------------------------------------------------------

namespace
{
// The legacy routing writes under the read path and prefix: the example DEM
// is copied into the scratch directory as "dem".
void copy_example_dem(const ScratchDir& dir)
{
  for (const char* extension : {".bil", ".hdr"})
    std::filesystem::copy_file(qeltest::examples_path(std::string("jacksboro_60m") + extension),
                               dir.file(std::string("dem") + extension));
}

const std::string kLegacy = "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 1000\n"
                            "maximum_basin_size_pixels: 50000\nsurface_fitting_radius: 90\nrun_HFR_analysis: true\n"
                            "use_legacy_HFR: true\n";
const std::string kNoMasks = "MaskHilltopstoBasins: false\nRemoveSteepHilltops: false\nRemovePositiveHilltops: false\n";
}  // namespace

// The legacy hilltops are the ridge cells between basins of each stream order
// from the minimum to the maximum, each holding the highest such order,
// masked to the selected basins, to slopes below the gradient threshold and to
// negative curvature under their switches. A run with every mask off gives
// the ridge cells and, on the same fitted surface, the basin, slope and
// curvature rasters the masks read; every other setting keeps the cells its
// rule keeps. The hilltop curvature raster is the curvature at the hilltops.
// The traces' basin filter keeps the traces of the basins listed to it,
// which the program leaves empty: a filtered traces table has no rows.
TEST(QelHillslopeChannelCouplingValues, LegacyHilltopsAreTheRidgeCellsTheirMasksKeep)
{
  ScratchDir all_dir;
  copy_example_dem(all_dir);
  ASSERT_EQ(run_with(all_dir, kLegacy + kNoMasks + "print_basin_raster: true\nprint_slope: true\n"
                                                 "print_curvature: true\n")
                .exit_status,
            0);
  const std::vector<float> ridges = bil_cells(all_dir.file("run_Hilltops"));
  const std::vector<float> basins = bil_cells(all_dir.file("run_AllBasins"));
  const std::vector<float> slope = bil_cells(all_dir.file("run_Slope"));
  const std::vector<float> curvature = bil_cells(all_dir.file("run_Curvature"));
  std::map<float, std::size_t> per_order;
  for (float value : ridges)
    if (value != kNoData)
      ++per_order[value];
  ASSERT_EQ(per_order.size(), 3u);
  ASSERT_GT(per_order[1.0f], 1000u);

  auto in_basin = [&](std::size_t i) { return basins[i] != kNoData; };
  auto gentler = [&](std::size_t i, float gradient) { return slope[i] != kNoData && slope[i] < gradient; };
  auto convex = [&](std::size_t i) { return curvature[i] != kNoData && curvature[i] < 0; };
  const struct
  {
      const char* label;
      std::string switches;
      std::function<float(std::size_t)> expected;  // the hilltop value, or nodata
  } cases[] = {
      {"defaults", "",
       [&](std::size_t i) { return in_basin(i) && gentler(i, 0.4f) && convex(i) ? ridges[i] : kNoData; }},
      {"basins only", "RemoveSteepHilltops: false\nRemovePositiveHilltops: false\n",
       [&](std::size_t i) { return in_basin(i) ? ridges[i] : kNoData; }},
      {"slopes below 0.1 only", "MaskHilltopstoBasins: false\nRemovePositiveHilltops: false\n"
                                "Threshold_Hilltop_Gradient: 0.1\n",
       [&](std::size_t i) { return gentler(i, 0.1f) ? ridges[i] : kNoData; }},
      {"negative curvature only", "MaskHilltopstoBasins: false\nRemoveSteepHilltops: false\n",
       [&](std::size_t i) { return convex(i) ? ridges[i] : kNoData; }},
      {"orders from 2", kNoMasks + "min_stream_order_to_extract_basins: 2\n",
       [&](std::size_t i) { return ridges[i] != kNoData && ridges[i] >= 2 ? ridges[i] : kNoData; }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    copy_example_dem(dir);
    const auto result = run_with(dir, kLegacy + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output.substr(result.standard_output.size() - 2000);
    const std::vector<float> hilltops = bil_cells(dir.file("run_Hilltops"));
    const std::vector<float> hilltop_curvature = bil_cells(dir.file("run_HFR_CHT"));
    ASSERT_EQ(hilltops.size(), ridges.size());
    std::size_t unlike = 0, kept = 0;
    for (std::size_t i = 0; i < hilltops.size(); ++i)
    {
      unlike += hilltops[i] != c.expected(i);
      kept += hilltops[i] != kNoData;
      EXPECT_EQ(hilltop_curvature[i], hilltops[i] != kNoData ? curvature[i] : kNoData) << i;
    }
    EXPECT_EQ(unlike, 0u);
    EXPECT_GT(kept, 100u);
    EXPECT_LT(kept, per_order[1.0f] + per_order[2.0f] + per_order[3.0f]);
  }

  // Up to the first order only: every cell a first-order ridge, among them
  // all those whose highest order is the first.
  ScratchDir first_dir;
  copy_example_dem(first_dir);
  ASSERT_EQ(run_with(first_dir, kLegacy + kNoMasks + "max_stream_order_to_extract_basins: 1\n").exit_status, 0);
  const std::vector<float> first = bil_cells(first_dir.file("run_Hilltops"));
  for (std::size_t i = 0; i < first.size(); ++i)
  {
    EXPECT_TRUE(first[i] == kNoData || (first[i] == 1.0f && ridges[i] != kNoData)) << i;
    if (ridges[i] == 1.0f)
    {
      EXPECT_EQ(first[i], 1.0f) << i;
    }
  }

  // The legacy traces go under the read prefix; the basin filter keeps the
  // traces of the basins the program lists to it, which are none.
  for (const bool filtered : {false, true})
  {
    SCOPED_TRACE(filtered);
    ScratchDir dir;
    copy_example_dem(dir);
    ASSERT_EQ(run_with(dir, kLegacy + "print_hillslope_traces: true\nhillslope_traces_basin_filter: " +
                                (filtered ? "true\n" : "false\n"))
                  .exit_status,
              0);
    const std::vector<std::string> lines = qeltest::file_lines(dir.file("dem_hillslope_traces.csv"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "HilltopID,Easting,Northing,Latitude,Longitude,Distance,Elevation");
    EXPECT_EQ(lines.size() == 1, filtered) << lines.size();
  }
}

// ---------------------------------------------------------------------------
// Channel heads of the filter methods
// ---------------------------------------------------------------------------

// The skeleton heads of a filtered DEM follow from the pruning area (in
// cells), the fitting radius and the fewest cells of a channel patch; their
// quantile-quantile threshold is not a value to work out by hand. Each
// method's heads are those of the library's skeleton of the example DEM,
// routed over the run's filled surface, with the settings asked for: a
// pruning area or a patch size taken in another unit or swapped, or the
// default, gives other heads.
TEST(QelHillslopeChannelCouplingValues, FilterMethodHeadsFollowTheirPruningAreaAndPatchSize)
{
  const QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  const struct
  {
      const char* label;
      const char* switches;
      QelCurvatureFilter filter;
      float pruning_area;
      int patch;
  } cases[] = {
      {"wiener", "print_wiener_channels: true\npruning_drainage_area: 100\nconnected_components_threshold: 30\n",
       QelCurvatureFilter::Wiener, 100, 30},
      {"perona-malik", "print_perona_malik_channels: true\npruning_drainage_area: 5\nconnected_components_threshold: 10\n",
       QelCurvatureFilter::PeronaMalik, 5, 10},
  };
  std::set<std::vector<int>> all_heads;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const auto result = qeltest::run_program_on_driver(
        kProgram, dir,
        "read path: " + qeltest::examples_path("") + "\nread fname: jacksboro_60m\nwrite path: " + dir.path() +
            "/\nwrite fname: run\nminimum_basin_size_pixels: 1000\nsurface_fitting_radius: 90\n"
            "print_sources_to_csv: true\nprint_fill_raster: true\n" + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output.substr(result.standard_output.size() - 2000);
    const Table sources = read_table(dir.file("run_sources.csv"));
    std::vector<int> written;
    for (std::size_t i = 0; i < sources.rows.size(); ++i)
      written.push_back(static_cast<int>(sources.number(i, "id")));

    QelRaster filled(dir.file("run_Fill"), "bil", QelRasterReading());
    std::vector<int> heads;
    {
      QelRecordedReport quiet;
      const QelFlowInfo flow = qeltest::route_no_flux(filled);
      const QelSkeletonSettings settings{c.filter, c.pruning_area, 90, c.patch, dir.file("reference_qq.txt")};
      heads = qel_skeleton_channel_heads(dem, flow, settings, QelSkeletonMessages{false, "", "", "", {}});
      if (c.filter == QelCurvatureFilter::PeronaMalik)
        heads = qel_without_single_pixel_channels(flow, heads);
    }
    EXPECT_EQ(std::set<int>(written.begin(), written.end()), std::set<int>(heads.begin(), heads.end()));
    EXPECT_GT(written.size(), 10u);
    all_heads.insert(heads);
  }
  EXPECT_EQ(all_heads.size(), 2u);
}

// ---------------------------------------------------------------------------
// GeoJSON copies and burned columns
// ---------------------------------------------------------------------------

// Every point table converted holds, feature by feature, its rows; the DEM
// burned into the segmented table under its own header holds each node's
// elevation (the valleys need no filling).
TEST(QelHillslopeChannelCouplingValues, GeoJsonCopiesAndTheBurnedColumnHoldTheTablesValues)
{
  ScratchDir dir;
  qeltest::write_ridge_valley_dem(dir.file("dem"));
  const auto result = run_with(dir, kRidgeChannels + "map_hilltops_to_channels: true\nconvert_csv_to_geojson: true\n"
                                                     "print_sources_to_csv: true\nprint_channels_to_csv: true\n"
                                                     "print_junctions_to_csv: true\nprint_chi_data_maps: true\n"
                                                     "burn_raster_to_csv: true\nburn_raster_prefix: dem\n"
                                                     "burn_data_csv_column_header: height\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output.substr(result.standard_output.size() - 2000);
  for (const char* table : {"_RidgeData", "_HilltopData_TN", "_combined_HT_chan", "_MChiSegmented", "_chi_data_map",
                            "_sources", "_CN", "_JN"})
    EXPECT_TRUE(qeltest::is_geojson_twin(dir.file(std::string("run") + table + ".csv"),
                                         dir.file(std::string("run") + table + ".geojson")));

  const Table burned = read_table(dir.file("run_MChiSegmented_burned.csv"));
  ASSERT_GT(burned.rows.size(), 100u);
  for (std::size_t i = 0; i < burned.rows.size(); ++i)
    EXPECT_NEAR(burned.number(i, "height"),
                qeltest::ridge_valley_elevation(static_cast<int>(burned.number(i, "row")),
                                                static_cast<int>(burned.number(i, "col"))),
                1e-3)
        << i;
}
