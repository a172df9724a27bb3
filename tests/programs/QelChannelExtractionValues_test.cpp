// qelmo-channel-extraction's steps held to values worked out here: each key at
// a value other than its default, on a grid where a wrong unit, a dropped
// factor or a swapped argument changes the result.
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRaster.hpp"
#include "spectral/QelRasterSpectral.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"
#include "RidgeValleys.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

using qeltest::CsvTable;
using qeltest::ScratchDir;
using qeltest::bil_cells;
using qeltest::read_csv;
using qeltest::write_utm_bil;

namespace
{
const char* const kProgram = "qelmo-channel-extraction";
const float kNoData = -9999.0f;

qeltest::CommandResult run_with(const ScratchDir& dir, const std::string& switches)
{
  return qeltest::run_program_with_driver(kProgram, dir, "print_area_threshold_channels: false\n" + switches);
}

// The node ids of a sources table.
std::set<int> source_ids(const std::string& file)
{
  const std::vector<int> ids = read_csv(file).int_column("id");
  return std::set<int>(ids.begin(), ids.end());
}
}  // namespace

// ---------------------------------------------------------------------------
// Filling
// ---------------------------------------------------------------------------

TEST(QelChannelExtractionValues, FillRaisesEachCellByTheMinimumSlopeTimesTheCellSizeAboveItsSpill)
{
  // 10 m cells. Every edge cell is a seed of the fill and keeps its height;
  // the lowest seed (10 m) floods first. A cell flooded from a neighbour of
  // spill height z gets z + min_slope x 10 m across a side, and that
  // increment times 1/sqrt(2) across a corner.
  //  - a chain: rows 0 and 2 walls of 100 m; row 1 the outlet at 10 m, four
  //    cells at 5 m and an edge cell at 100 m. Each chain cell is flooded
  //    from its western neighbour.
  //  - a corner: a 3 x 3 block, the centre at 5 m, the north-west corner at
  //    10 m and the other edge cells at 100 m.
  const std::vector<float> chain = {100, 100, 100, 100, 100, 100,  //
                                    10,  5,   5,   5,   5,   100,  //
                                    100, 100, 100, 100, 100, 100};
  const std::vector<float> corner = {10, 100, 100, 100, 5, 100, 100, 100, 100};
  const float diagonal_weight = 1.0f / std::sqrt(2.0f);
  const struct
  {
      const char* label;
      int rows, cols;
      std::vector<float> dem;
      const char* min_slope;
      std::vector<int> flooded;  // in the order they are flooded
      bool diagonal;
  } cases[] = {
      {"chain, min slope 0.01", 3, 6, chain, "0.01", {7, 8, 9, 10}, false},
      {"chain, min slope 0.25", 3, 6, chain, "0.25", {7, 8, 9, 10}, false},
      {"chain, min slope 0", 3, 6, chain, "0", {7, 8, 9, 10}, false},
      {"corner, min slope 0.01", 3, 3, corner, "0.01", {4}, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), c.rows, c.cols, c.dem);
    const auto result = run_with(dir, std::string("print_fill_raster: true\nmin_slope_for_fill: ") + c.min_slope + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    std::vector<float> expected = c.dem;
    const float step = std::stof(c.min_slope) * 10.0f * (c.diagonal ? diagonal_weight : 1.0f);
    float spill = 10.0f;
    for (int cell : c.flooded)
    {
      spill += step;
      expected[static_cast<std::size_t>(cell)] = spill;
    }
    const std::vector<float> filled = bil_cells(dir.file("run_Fill"));
    ASSERT_EQ(filled.size(), expected.size());
    for (std::size_t i = 0; i < filled.size(); ++i)
      EXPECT_FLOAT_EQ(filled[i], expected[i]) << "cell " << i;
  }
}

// ---------------------------------------------------------------------------
// Drainage-area rasters
// ---------------------------------------------------------------------------

TEST(QelChannelExtractionValues, DrainageAreasOfAPlaneAreTheCellsAboveInSquareMetres)
{
  // A plane falling 1 m a row to the south, 10 rows by 16 columns of 10 m:
  // all flow runs south. D8 routes every cell, so the cell of row r drains
  // the r + 1 cells of its column from the northern edge, (r + 1) x 100 m^2.
  // The other schemes route nothing from the cells of the outermost ring
  // (each keeps its own 100 m^2): a cell of row r >= 1 drains itself and the
  // r - 1 cells above it that do route, r x 100 m^2, wherever the fan it
  // gathers from, one column wider each row up, stays off the side columns
  // (the multiple-direction schemes send flow south-east and south-west
  // too). D-infinity leaves the ring nodata.
  const int rows = 10, cols = 16;
  const float cell_area = 100.0f;
  std::vector<float> plane;
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col)
      plane.push_back(200.0f - static_cast<float>(row));
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), rows, cols, plane);
  const auto result = run_with(dir, "print_dinf_drainage_area_raster: true\nprint_d8_drainage_area_raster: true\n"
                                    "print_QuinnMD_drainage_area_raster: true\n"
                                    "print_FreemanMD_drainage_area_raster: true\n"
                                    "print_MD_drainage_area_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;

  const std::vector<float> d8 = bil_cells(dir.file("run_d8_area"));
  const std::vector<float> dinf = bil_cells(dir.file("run_dinf_area"));
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col)
    {
      const std::size_t cell = static_cast<std::size_t>(row * cols + col);
      EXPECT_FLOAT_EQ(d8[cell], static_cast<float>(row + 1) * cell_area) << row << "," << col;
      if (qeltest::on_ring(row, col, rows, cols))
        EXPECT_EQ(dinf[cell], kNoData) << row << "," << col;
      else
        EXPECT_NEAR(dinf[cell], static_cast<float>(row) * cell_area, 1e-3f) << row << "," << col;
    }
  for (const char* suffix : {"_QMD_area", "_FMD_area", "_MD_area"})
  {
    SCOPED_TRACE(suffix);
    const std::vector<float> area = bil_cells(dir.file(std::string("run") + suffix));
    int checked = 0;
    for (int row = 0; row < rows; ++row)
      for (int col = 0; col < cols; ++col)
      {
        const float value = area[static_cast<std::size_t>(row * cols + col)];
        if (row == 0)
          EXPECT_NEAR(value, cell_area, 1e-3f) << row << "," << col;
        else if (std::min(col, cols - 1 - col) >= row)
        {
          EXPECT_NEAR(value, static_cast<float>(row) * cell_area, 1e-2f) << row << "," << col;
          ++checked;
        }
      }
    EXPECT_GE(checked, 40);
  }
}

// ---------------------------------------------------------------------------
// Curvature rasters
// ---------------------------------------------------------------------------

namespace
{
// The tangential curvature of the quadratic z = a x^2 + b y^2 + c xy + d x +
// e y + f fitted by least squares to the cells of `z` (rows x cols, `res`
// metres) within `radius` metres of the centre of cell (row, col), in
// double precision by the normal equations. The axes' orientation does not
// matter: the curvature is the same for x and y swapped or reversed.
double fitted_tangential_curvature(const std::vector<float>& z, int cols, float res, float radius, int row, int col)
{
  std::array<std::array<double, 7>, 6> normal{};
  const int k = static_cast<int>(std::ceil(radius / res));
  const double centre = z[static_cast<std::size_t>(row * cols + col)];
  for (int i = -k; i <= k; ++i)
    for (int j = -k; j <= k; ++j)
    {
      const double x = j * static_cast<double>(res), y = i * static_cast<double>(res);
      if (std::sqrt(x * x + y * y) > radius)
        continue;
      const double terms[6] = {x * x, y * y, x * y, x, y, 1.0};
      const double value = z[static_cast<std::size_t>((row + i) * cols + col + j)] - centre;
      for (int p = 0; p < 6; ++p)
      {
        for (int q = 0; q < 6; ++q)
          normal[p][q] += terms[p] * terms[q];
        normal[p][6] += terms[p] * value;
      }
    }
  // Gaussian elimination with partial pivoting, then back substitution.
  for (int p = 0; p < 6; ++p)
  {
    int pivot = p;
    for (int q = p + 1; q < 6; ++q)
      if (std::fabs(normal[q][p]) > std::fabs(normal[pivot][p]))
        pivot = q;
    std::swap(normal[p], normal[pivot]);
    for (int q = p + 1; q < 6; ++q)
    {
      const double factor = normal[q][p] / normal[p][p];
      for (int r = p; r < 7; ++r)
        normal[q][r] -= factor * normal[p][r];
    }
  }
  double coefficient[6];
  for (int p = 5; p >= 0; --p)
  {
    double sum = normal[p][6];
    for (int q = p + 1; q < 6; ++q)
      sum -= normal[p][q] * coefficient[q];
    coefficient[p] = sum / normal[p][p];
  }
  const double a = coefficient[0], b = coefficient[1], c = coefficient[2], d = coefficient[3], e = coefficient[4];
  const double p = d * d + e * e;
  return (2 * a * e * e - 2 * c * d * e + 2 * b * d * d) / (p * std::sqrt(1 + p));
}
}  // namespace

TEST(QelChannelExtractionValues, CurvatureRastersAreQuadraticsFittedToTheUnfilledDemInTheirWindows)
{
  // 20 x 20 cells of 10 m: a slope rising 0.2 m a metre to the north, rippled
  // so that windows of different radii fit different quadratics, with a pit
  // 3 m deep at (10, 10) that the fill would raise. surface_fitting_radius 32
  // takes the cells within 32 m (37 cells, out to three cells along the
  // axes); the wide window of 25 m takes 21 cells. Both rasters fit the
  // unfilled DEM.
  const int side = 20;
  const float res = 10.0f;
  std::vector<float> dem;
  for (int row = 0; row < side; ++row)
    for (int col = 0; col < side; ++col)
    {
      const double east = col * res, north = (side - 1 - row) * res;
      dem.push_back(static_cast<float>(300.0 + 0.2 * north + 2.0 * std::sin(east / 30.0) +
                                       1.5 * std::cos(north / 25.0)));
    }
  dem[10 * side + 10] -= 3.0f;
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), side, side, dem);
  const auto result = run_with(dir, "print_curvature: true\nsurface_fitting_radius: 32\nprint_fill_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  ASSERT_GT(bil_cells(dir.file("run_Fill"))[10 * side + 10], dem[10 * side + 10]) << "the pit must be filled";

  // The two windows and the two surfaces must give different curvatures
  // where the checks look.
  std::vector<float> filled_dem = dem;
  filled_dem[10 * side + 10] = bil_cells(dir.file("run_Fill"))[10 * side + 10];
  ASSERT_GT(std::fabs(fitted_tangential_curvature(dem, side, res, 32.0f, 8, 8) -
                      fitted_tangential_curvature(dem, side, res, 25.0f, 8, 8)),
            1e-3 * std::fabs(fitted_tangential_curvature(dem, side, res, 25.0f, 8, 8)));
  ASSERT_GT(std::fabs(fitted_tangential_curvature(dem, side, res, 25.0f, 9, 10) -
                      fitted_tangential_curvature(filled_dem, side, res, 25.0f, 9, 10)),
            1e-3 * std::fabs(fitted_tangential_curvature(dem, side, res, 25.0f, 9, 10)));

  const struct
  {
      const char* suffix;
      float radius;
  } windows[] = {{"_tan_curv", 32.0f}, {"_tan_curv_LW", 25.0f}};
  for (const auto& window : windows)
  {
    SCOPED_TRACE(window.suffix);
    const std::vector<float> curvature = bil_cells(dir.file(std::string("run") + window.suffix));
    const int k = static_cast<int>(std::ceil(window.radius / res));
    for (int row = k; row < side - k; ++row)
      for (int col = k; col < side - k; ++col)
      {
        const double expected = fitted_tangential_curvature(dem, side, res, window.radius, row, col);
        EXPECT_NEAR(curvature[static_cast<std::size_t>(row * side + col)], expected,
                    1e-3 * std::fabs(expected) + 1e-6)
            << row << "," << col;
      }
  }
}

// ---------------------------------------------------------------------------
// Pelletier channel heads
// ---------------------------------------------------------------------------

namespace
{
// The ridge-and-valley fixture on 320 cells of 20 m a side. The Pelletier
// method works on the Wiener-filtered surface without its outer 100 cells,
// rows and columns 100 to 219; tangential curvatures of these valleys in
// 1/m are a quarter of those of the 5 m fixture, hence the threshold.
const int kPelletierSide = 320;
const float kPelletierCell = 20.0f;
const char* const kPelletierSwitches =
    "print_pelletier_channels: true\nprint_sources_to_csv: true\ncurvature_threshold: 0.000075\n";

// The contributing cells of the lowest node of each head's link, on the
// flow routing the method builds: the Wiener-filtered filled DEM without its
// outer 100 cells, filled again, with no flux through the edges.
std::map<int, int> link_bottom_cells(const std::string& dem_base, const std::set<int>& heads)
{
  QelRecordedReport quiet;
  const QelRaster dem(dem_base, "bil", QelRasterReading());
  float min_slope = 0.0001f;
  const QelRaster filled = dem.fill(min_slope);
  QelRasterSpectral spectral(filled);
  const QelRaster filtered = spectral.fftw2D_wiener().border_with_nodata(100, 0);
  QelRaster refilled = filtered.fill(min_slope);
  const QelFlowInfo flow = qeltest::route_no_flux(refilled);
  const std::vector<int> head_list(heads.begin(), heads.end());
  const QelJunctionNetwork network(head_list, flow);
  std::map<int, int> cells;
  for (int head : heads)
  {
    const int bottom =
        network.get_penultimate_node_from_stream_link(network.get_Junction_of_Node(head, flow), flow);
    cells[head] = flow.get_NContributingNodes()[static_cast<std::size_t>(bottom)];
  }
  return cells;
}
}  // namespace

TEST(QelChannelExtractionValues, PelletierHeadsKeepTheirLinksDrainingTheMinimumAreaInSquareMetres)
{
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"), 0, kPelletierSide, kPelletierCell);
  // Without an area filter every head found is kept.
  const auto all = run_with(dir, std::string(kPelletierSwitches) + "minimum_drainage_area: 0\n");
  ASSERT_EQ(all.exit_status, 0) << all.standard_output;
  const std::set<int> heads = source_ids(dir.file("run_Psources.csv"));
  ASSERT_GE(heads.size(), 3u);
  const std::map<int, int> cells = link_bottom_cells(dir.file("dem"), heads);
  std::set<int> sizes;
  for (const auto& entry : cells)
    sizes.insert(entry.second);
  // The filter must part the heads: a threshold between the smallest and the
  // largest of their links.
  ASSERT_GE(sizes.size(), 2u);
  const int threshold_cells = (*sizes.begin() + *sizes.rbegin()) / 2;
  const float cell_area = kPelletierCell * kPelletierCell;
  // Read as cells x 20 m (the cell size), no link of the 120 x 120 cells of
  // the filtered window would reach the thresholds below.
  const double window_cells = 120.0 * 120.0;
  ASSERT_GT(threshold_cells * cell_area, window_cells * kPelletierCell);
  ASSERT_GT(320000.0, window_cells * kPelletierCell);

  const struct
  {
      const char* label;
      double minimum_area;  // m^2
  } cases[] = {
      // Between the links: the larger ones are kept.
      {"between the links", static_cast<double>(threshold_cells) * cell_area},
      // 800 cells of 400 m^2, less than any link drains here.
      {"800 cells", 320000.0},
      // Above the whole window: no head is left, and the run stops, naming
      // the keys that decided it.
      {"above the window", window_cells * cell_area + 1.0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    std::set<int> expected;
    for (const auto& entry : cells)
      if (static_cast<double>(entry.second) * cell_area >= c.minimum_area)
        expected.insert(entry.first);
    std::remove(dir.file("run_Psources.csv").c_str());
    const auto result = run_with(dir, std::string(kPelletierSwitches) + "minimum_drainage_area: " +
                                          qel_format_general(c.minimum_area, 12) + "\n");
    if (expected.empty())
    {
      EXPECT_EQ(result.exit_status, 1) << result.standard_output;
      EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: there are no sources."));
      EXPECT_TRUE(qeltest::contains(result.standard_output, "The keys that decide this, with their values in this "
                                                            "run: curvature_threshold: "));
      continue;
    }
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\t...removed " +
                                                              std::to_string(heads.size() - expected.size()) +
                                                              " nodes out of " + std::to_string(heads.size())))
        << result.standard_output;
    EXPECT_EQ(source_ids(dir.file("run_Psources.csv")), expected);
  }
}

// ---------------------------------------------------------------------------
// Skeleton channel heads
// ---------------------------------------------------------------------------

TEST(QelChannelExtractionValues, SkeletonHeadsStartWhereTheDInfinityAreaPassesThePruningArea)
{
  // The ridge-and-valley fixture at 5 m: the inner valleys gather about 50
  // cells a row. pruning_drainage_area is in cells of D-infinity area, which
  // the run writes too: the Wiener method's heads sit on the valley floors
  // where that area has just passed the pruning area, within a few rows of
  // 50 cells (the skeleton's tip is thinned back); the Perona-Malik mask
  // starts lower, but not above the pruning area either. Both methods say
  // the pruning area and the fitting window they work with.
  const struct
  {
      const char* method;
      const char* token;
      double pruning;
      const char* radius;
      double rows_below;  // how far below the pruning area a head may lie, in rows
  } cases[] = {
      {"print_wiener_channels", "W", 1000, "6", 8},
      {"print_wiener_channels", "W", 2500, "12", 8},
      {"print_perona_malik_channels", "PM", 2500, "6", 40},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.token) + " " + std::to_string(c.pruning));
    ScratchDir dir;
    qeltest::write_ridge_and_valley_dem(dir.file("dem"));
    const auto result = run_with(dir, std::string(c.method) + ": true\nprint_sources_to_csv: true\n"
                                      "print_dinf_drainage_area_raster: true\npruning_drainage_area: " +
                                      qel_format_general(c.pruning, 9) + "\nsurface_fitting_radius: " + c.radius + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "Area threshold is: " + qel_format_general(c.pruning, 9) +
                                                              " window is: " + c.radius + "\n"));
    const std::vector<float> dinf = bil_cells(dir.file("run_dinf_area"));
    const std::vector<int> heads = read_csv(dir.file(std::string("run_") + c.token + "sources.csv")).int_column("id");
    ASSERT_GE(heads.size(), 3u);
    for (int head : heads)
    {
      const double cells = dinf[static_cast<std::size_t>(head)] / (qeltest::kRidgeCell * qeltest::kRidgeCell);
      EXPECT_EQ(head % qeltest::kRidgeSide % qeltest::kValleySpacing, 0) << head;
      EXPECT_GT(cells, c.pruning) << head;
      EXPECT_LT(cells, c.pruning + c.rows_below * qeltest::kValleySpacing) << head;
    }
  }
}

TEST(QelChannelExtractionValues, ChannelMasksSmallerThanTheConnectedComponentsThresholdGiveNoHeads)
{
  // A channel mask lies where the D-infinity area exceeds the pruning area,
  // so no connected part of it holds more cells than that: a threshold of
  // one more cell leaves no channel and the run stops, naming the key. A
  // threshold of 1 keeps every part the default keeps. A run left without
  // heads says which keys decided them before it stops.
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"));
  const auto defaults =
      run_with(dir, "print_wiener_channels: true\nprint_sources_to_csv: true\nprint_dinf_drainage_area_raster: true\n");
  ASSERT_EQ(defaults.exit_status, 0) << defaults.standard_output;
  const std::set<int> heads = source_ids(dir.file("run_Wsources.csv"));
  const std::vector<float> dinf = bil_cells(dir.file("run_dinf_area"));
  const double pruning_area = 1000 * qeltest::kRidgeCell * qeltest::kRidgeCell;
  const long draining = std::count_if(dinf.begin(), dinf.end(), [&](float a) { return a > pruning_area; });

  const auto all = run_with(dir, "print_wiener_channels: true\nprint_sources_to_csv: true\n"
                                 "connected_components_threshold: 1\n");
  ASSERT_EQ(all.exit_status, 0) << all.standard_output;
  const std::set<int> all_heads = source_ids(dir.file("run_Wsources.csv"));
  EXPECT_TRUE(std::includes(all_heads.begin(), all_heads.end(), heads.begin(), heads.end()));

  const auto none = run_with(dir, "print_wiener_channels: true\nconnected_components_threshold: " +
                                      std::to_string(draining + 1) + "\n");
  EXPECT_EQ(none.exit_status, 1) << none.standard_output;
  EXPECT_TRUE(qeltest::contains(none.standard_output,
                                "\nThe keys that decide this, with their values in this run: pruning_drainage_area: "
                                "1000, connected_components_threshold: " + std::to_string(draining + 1) +
                                    ".\n\nFATAL ERROR: there are no sources."))
      << none.standard_output;
}

// ---------------------------------------------------------------------------
// The channel lines
// ---------------------------------------------------------------------------

TEST(QelChannelExtractionValues, ChannelLinesCarryTheFilledElevationDistanceAndAreaOfTheirNodes)
{
  // The valley of TestPrograms.hpp with a pit 3 m deep in its floor at row
  // 20: the fill raises it to 1 mm (0.0001 of 10 m) above the floor below
  // it, 108 m. The channel from row 4 (100 cells) down: one line a node, from
  // the node to its receiver, with the node's filled elevation, its distance
  // along the floor to the outlet and its drainage area, whether the line
  // step takes them from the grids (a later step reads the filled surface)
  // or from the values kept along the channel (the grids are released).
  using qeltest::kValleyCentre;
  using qeltest::kValleyCols;
  using qeltest::kValleyRows;
  std::vector<float> dem = qeltest::valley_cells();
  dem[static_cast<std::size_t>(20 * kValleyCols + kValleyCentre)] -= 3.0f;
  auto filled_floor = [](int row) {
    return row == 20 ? qeltest::valley_elevation(21, kValleyCentre) + 0.0001f * 10.0f
                     : qeltest::valley_elevation(row, kValleyCentre);
  };
  for (const char* switches : {"", "use_extended_channel_data: true\n"})
  {
    SCOPED_TRACE(switches);
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kValleyRows, kValleyCols, dem);
    const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                                         std::string("threshold_contributing_pixels: 100\n") + switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const CsvTable network = read_csv(dir.file("run_AT_CN.csv"));
    const std::vector<double> latitude = network.double_column("latitude"), longitude = network.double_column("longitude");
    const std::string text = qeltest::read_file(dir.file("run_AT_CN_line.geojson"));
    // The properties of each feature, in the order of the channel table.
    std::size_t at = 0;
    for (int row = 4; row < kValleyRows; ++row)
    {
      SCOPED_TRACE(row);
      at = text.find("\"Feature\"", at);
      ASSERT_NE(at, std::string::npos);
      const std::string feature = text.substr(at, text.find("]]", at) - at);
      auto property = [&feature](const std::string& name) {
        const std::size_t start = feature.find("\"" + name + "\": ");
        return start == std::string::npos ? -1e30 : std::stod(feature.substr(start + name.size() + 4));
      };
      EXPECT_NEAR(property("elevation"), filled_floor(row), 1e-4);
      EXPECT_NEAR(property("distance_from_outlet"), 10.0 * (kValleyRows - 1 - row), 1e-3);
      EXPECT_NEAR(property("drainage_area"), 100.0 * (row + 1) * kValleyCols, 1e-3);
      const std::size_t i = static_cast<std::size_t>(row - 4);
      EXPECT_NEAR(property("latitude"), latitude[i], 1e-6);
      EXPECT_NEAR(property("longitude"), longitude[i], 1e-6);
      ++at;
    }
    EXPECT_EQ(text.find("\"Feature\"", at), std::string::npos);
  }
}

TEST(QelChannelExtractionValues, DreichHeadsBreakTheChiProfileWhateverItsReferenceArea)
{
  // The dreich head is the break between the two straight segments fitted to
  // the chi-elevation profile below a skeleton head. A reference area A_0
  // scales chi by the same factor, (A_0)^(m/n), along the whole profile, so
  // the fits and their break, and the heads, stay where they are; another
  // m/n bends the profile and moves them (along the valley floors).
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"));
  std::map<std::string, std::set<int>> heads;
  for (const char* chi : {"A_0: 1\n", "A_0: 1000\n", "m_over_n: 0.3\n"})
  {
    const auto result = run_with(dir, std::string("print_dreich_channels: true\nprint_sources_to_csv: true\n") + chi);
    ASSERT_EQ(result.exit_status, 0) << chi << result.standard_output;
    heads[chi] = source_ids(dir.file("run_Dsources.csv"));
    ASSERT_GE(heads[chi].size(), 3u) << chi;
    for (int head : heads[chi])
      EXPECT_EQ(head % qeltest::kRidgeSide % qeltest::kValleySpacing, 0) << chi << head;
  }
  EXPECT_EQ(heads["A_0: 1000\n"], heads["A_0: 1\n"]);
  EXPECT_NE(heads["m_over_n: 0.3\n"], heads["A_0: 1\n"]);
}
