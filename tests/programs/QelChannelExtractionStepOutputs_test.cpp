// qelmo-channel-extraction's steps held to their outputs at the settings
// where a step's wiring shows: which grids a later step still reads after
// the area threshold has run, and which curvature grid decides a Pelletier
// seed when the fitting window is wider than the cell's diagonal.
#include "network/QelJunctionNetwork.hpp"
#include "raster/QelRaster.hpp"
#include "spectral/QelRasterSpectral.hpp"
#include "toolbox/QelReport.hpp"
#include "RidgeValleys.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

using qeltest::ScratchDir;
using qeltest::read_csv;

namespace
{
const char* const kProgram = "qelmo-channel-extraction";

// The node ids of a sources table.
std::set<int> source_ids(const std::string& file)
{
  const std::vector<int> ids = read_csv(file).int_column("id");
  return std::set<int>(ids.begin(), ids.end());
}

// The outputs of one method's block that a test compares between runs: its
// sources and its channel-network table, line by line.
struct MethodOutputs
{
    std::set<int> sources;
    std::vector<std::string> network;
};
MethodOutputs method_outputs(const ScratchDir& dir, const std::string& token)
{
  return {source_ids(dir.file("run_" + token + "sources.csv")), qeltest::file_lines(dir.file("run_" + token + "_CN.csv"))};
}

// The ridge-and-valley fixture of the Pelletier method: 320 cells of 20 m a
// side, so that the filtered window (rows and columns 100 to 219) holds
// several valleys.
const int kPelletierSide = 320;
const float kPelletierCell = 20.0f;
}  // namespace

// The area threshold releases the filled surface when no later step reads
// it. Every method that does read it finds the same heads and writes the
// same channel table with the area threshold run before it as without;
// and the area threshold's own outputs are those of a run of it alone.
TEST(QelChannelExtractionStepOutputs, EachLaterMethodFindsItsHeadsWhetherTheAreaThresholdRunsFirstOrNot)
{
  const std::string outputs = "print_sources_to_csv: true\nprint_channels_to_csv: true\n";
  const struct
  {
      const char* switch_line;
      const char* token;
      bool pelletier_fixture;
      const char* keys;
  } cases[] = {
      {"print_perona_malik_channels: true\n", "PM", false, "pruning_drainage_area: 2500\nsurface_fitting_radius: 6\n"},
      {"print_wiener_channels: true\n", "W", false, ""},
      {"print_dreich_channels: true\n", "D", false, ""},
      {"print_pelletier_channels: true\n", "P", true, "curvature_threshold: 0.000075\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.token);
    ScratchDir dir;
    if (c.pelletier_fixture)
      qeltest::write_ridge_and_valley_dem(dir.file("dem"), 0, kPelletierSide, kPelletierCell);
    else
      qeltest::write_ridge_and_valley_dem(dir.file("dem"));
    const std::string method = std::string(c.switch_line) + c.keys + outputs;
    const std::string threshold = "threshold_contributing_pixels: 400\n";

    const auto alone = qeltest::run_program_with_driver(kProgram, dir, "print_area_threshold_channels: false\n" + method);
    ASSERT_EQ(alone.exit_status, 0) << alone.standard_output;
    const MethodOutputs expected = method_outputs(dir, c.token);
    ASSERT_GE(expected.sources.size(), 3u);
    ASSERT_GE(expected.network.size(), 10u);

    const auto threshold_alone = qeltest::run_program_with_driver(kProgram, dir, threshold + outputs);
    ASSERT_EQ(threshold_alone.exit_status, 0) << threshold_alone.standard_output;
    const MethodOutputs threshold_expected = method_outputs(dir, "AT");
    ASSERT_GE(threshold_expected.sources.size(), 3u);

    for (const char* name : {"run_ATsources.csv", "run_AT_CN.csv"})
      std::remove(dir.file(name).c_str());
    const auto both = qeltest::run_program_with_driver(kProgram, dir, threshold + method);
    ASSERT_EQ(both.exit_status, 0) << both.standard_output;
    const MethodOutputs found = method_outputs(dir, c.token);
    EXPECT_EQ(found.sources, expected.sources);
    EXPECT_EQ(found.network, expected.network);
    const MethodOutputs threshold_found = method_outputs(dir, "AT");
    EXPECT_EQ(threshold_found.sources, threshold_expected.sources);
    EXPECT_EQ(threshold_found.network, threshold_expected.network);
  }
}

namespace
{
// What the Pelletier method reads, worked out here step by step on the
// library's own filters: the Wiener-filtered filled DEM without its outer
// 100 cells, filled again and routed with no flux through the edges; the
// network of its sources of 250 cells; the tangential curvature of the
// filtered surface in the fitting window and in the wide window of 25 m.
struct PelletierSurfaces
{
    QelRaster filled;
    QelRaster refilled;
    QelFlowInfo flow;
    QelRaster fitted_curvature;
    QelRaster wide_curvature;
};

QelRaster tangential_curvature(const QelRaster& surface, float radius)
{
  const std::vector<int> tangential_only = {0, 0, 0, 0, 0, 0, 1, 0};
  return std::move(surface.calculate_polyfit_surface_metrics(radius, tangential_only)[6]);
}

PelletierSurfaces pelletier_surfaces(const std::string& dem_base, float fitting_radius)
{
  const QelRecordedReport quiet;
  const QelRaster dem(dem_base, "bil", QelRasterReading());
  float min_slope = 0.0001f;
  PelletierSurfaces surfaces;
  surfaces.filled = dem.fill(min_slope);
  QelRasterSpectral spectral(surfaces.filled);
  const QelRaster filtered = spectral.fftw2D_wiener().border_with_nodata(100, 0);
  surfaces.refilled = filtered.fill(min_slope);
  surfaces.flow = qeltest::route_no_flux(surfaces.refilled);
  surfaces.fitted_curvature = tangential_curvature(filtered, fitting_radius);
  surfaces.wide_curvature = tangential_curvature(filtered, 25.0f);
  return surfaces;
}

// The heads of cells above `threshold` on the `seed` curvature and above 0
// on the `convergence` curvature, passed down through convergent ground.
std::set<int> pelletier_heads(const PelletierSurfaces& surfaces, float threshold, const QelRaster& seed,
                              const QelRaster& convergence)
{
  const QelRecordedReport quiet;
  QelIndexRaster contributing = surfaces.flow.write_NContributingNodes_to_QelIndexRaster();
  const QelJunctionNetwork network(surfaces.flow.get_sources_index_threshold(contributing, 250), surfaces.flow);
  const std::vector<int> heads = network.calculate_pelletier_channel_heads_HRV(
      surfaces.flow, surfaces.filled.get_RasterData(), threshold, seed.get_RasterData(), convergence.get_RasterData());
  return std::set<int>(heads.begin(), heads.end());
}
}  // namespace

// A Pelletier seed is a cell whose tangential curvature in the fitting
// window passes curvature_threshold and whose curvature in the wide window
// of 25 m is positive. On the example DEM's 60 m cells a window narrower
// than the cell's diagonal is widened to it, the 3 x 3 cells around each
// centre; a fitting radius of 300 m fits five cells out, so the two grids
// differ and so do the heads they seed. With no area filter (minimum_drainage_area 0)
// every head found is kept.
TEST(QelChannelExtractionStepOutputs, PelletierSeedsPassTheThresholdInTheFittingWindowAndConvergeInTheWideOne)
{
  const float threshold = 0.001f, radius = 300.0f;
  const PelletierSurfaces surfaces = pelletier_surfaces(qeltest::examples_path("jacksboro_60m"), radius);
  const std::set<int> expected =
      pelletier_heads(surfaces, threshold, surfaces.fitted_curvature, surfaces.wide_curvature);
  ASSERT_GE(expected.size(), 100u);
  ASSERT_NE(pelletier_heads(surfaces, threshold, surfaces.wide_curvature, surfaces.fitted_curvature), expected)
      << "the two windows must seed different heads on this DEM";

  ScratchDir dir;
  const auto result = qeltest::run_program_on_driver(
      kProgram, dir,
      qeltest::example_dem_driver_text(dir, "print_area_threshold_channels: false\nprint_pelletier_channels: true\n"
                                            "print_sources_to_csv: true\ncurvature_threshold: 0.001\n"
                                            "minimum_drainage_area: 0\nsurface_fitting_radius: 300\n"));
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::set<int> heads = source_ids(dir.file("defaults_Psources.csv"));
  EXPECT_EQ(heads, expected);
  std::set<int> not_seeds;
  for (int head : heads)
  {
    const int row = surfaces.flow.row_of_node(head), col = surfaces.flow.col_of_node(head);
    if (!(surfaces.fitted_curvature.get_data_element(row, col) > threshold &&
          surfaces.wide_curvature.get_data_element(row, col) > 0.0f))
      not_seeds.insert(head);
  }
  EXPECT_TRUE(not_seeds.empty()) << not_seeds.size() << " of " << heads.size() << " heads are no seed";
}

// The Wiener-filtered DEM is the filter of the DEM as it was read, not of
// the filled surface, whether or not the curvature rasters, which read that
// DEM too, are written beside it. The valleys' pits, which the fill raises,
// tell the two apart.
TEST(QelChannelExtractionStepOutputs, WienerFilteredDemIsTheFilterOfTheUnfilledDem)
{
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"));
  std::vector<float> expected, of_filled;
  {
    const QelRecordedReport quiet;
    const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
    QelRasterSpectral unfilled(dem);
    expected = qeltest::cells(unfilled.fftw2D_wiener());
    float min_slope = 0.0001f;
    QelRasterSpectral filled(dem.fill(min_slope));
    of_filled = qeltest::cells(filled.fftw2D_wiener());
  }
  ASSERT_NE(expected, of_filled);
  for (const char* beside : {"", "print_curvature: true\n"})
  {
    SCOPED_TRACE(beside);
    const auto result = qeltest::run_program_with_driver(
        kProgram, dir, std::string("print_area_threshold_channels: false\nprint_wiener_filtered_raster: true\n") + beside);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> filtered = qeltest::bil_cells(dir.file("run_Wfilt"));
    ASSERT_EQ(filtered.size(), expected.size());
    std::size_t differing = 0;
    for (std::size_t cell = 0; cell < filtered.size(); ++cell)
      differing += filtered[cell] == expected[cell] ? 0 : 1;
    EXPECT_EQ(differing, 0u);
  }
}
