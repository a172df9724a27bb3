// The warnings of the programs' steps that a user must act on come on the
// report's warning channel, naming the keys that decide them and counting
// the cases they count: the console shows notices and warnings alike, but a
// log, the end of a run and a test read them apart. Each program runs in a
// child of the suite's process with its report recorded
// (ProgramReports.hpp), on a small fixture that brings the warning about.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ProgramEntries.hpp"
#include "ProgramReports.hpp"
#include "RidgeValleys.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"
#include "TributaryValley.hpp"
#include "AtmosphereFixture.hpp"

using qeltest::ScratchDir;

namespace
{
// One warning and the run that brings it about.
struct WarningCase
{
    // Goes into the trace of each check, so a failure inside the shared loop shows which case of
    // the table it belongs to.
    const char* label;
    // Writes the run's inputs into its scratch directory.
    std::function<void(const ScratchDir&)> inputs;
    // Parameter lines in the driver's "key: value" form. Each ends in its own newline because
    // cases append to shared strings: without it, `valley_basins + "MCMC_chain_links: 5\n"` would
    // run two settings together on one line.
    std::string switches;
    // A part of its text, or "" to find it by the keys it names.
    const char* fragment;
    // May be empty when the text alone picks the warning out, as for the snapped samples. A case
    // whose fragment is "" needs at least one key here, or nothing would tell its warning from
    // others.
    std::vector<std::string> keys;
    // The cases the warning counts; -1 when it counts none.
    long long count;
    // The run's status: 1 where the warning comes before a stop.
    int exit_status;
};

// Runs the cases in order, each on its own. The checks are EXPECT ones, so a case that fails does
// not keep the later ones from running.
void expect_warnings(qeltest::ProgramEntry entry, const std::vector<WarningCase>& cases)
{
  for (const WarningCase& c : cases)
  {
    SCOPED_TRACE(c.label);
    // A new directory for each case: the fixtures reuse names such as "dem", and a raster left by
    // one case could otherwise feed the next.
    ScratchDir dir;
    // The inputs have to be on disk before the entry starts, since the switches refer to them by
    // name.
    qeltest::silently([&] { c.inputs(dir); });
    const qeltest::ReportedRun run = qeltest::run_entry_with_driver(entry, dir, c.switches);
    // The status is checked apart from the warning, so a run that warns as expected and then
    // stops, or fails to stop, is still caught. The report and the output are printed to show
    // where it went differently.
    EXPECT_EQ(run.exit_status, c.exit_status) << run.report.text() << run.standard_output;
    qeltest::expect_one_warning(run, c.fragment, c.keys, c.count);
  }
}

// No case's switches name the DEM, so the fixtures keep to the one name "dem"; a fixture that
// wrote another name would leave the run without its grid.
void ridge_and_valleys(const ScratchDir& dir) { qeltest::write_ridge_and_valley_dem(dir.file("dem")); }
void valley(const ScratchDir& dir) { qeltest::write_valley_dem(dir.file("dem")); }
void valley_with_atmosphere(const ScratchDir& dir)
{
  valley(dir);
  qeltest::write_standard_atmosphere(dir.path() + "/");
}
void tributaries(const ScratchDir& dir) { qeltest::write_tributary_valley_dem(dir.file("dem")); }
// The branching tree with one outlet point on its west tributary.
void tree_with_outlet(const ScratchDir& dir) { qeltest::write_branching_tree_with_outlet(dir); }

// The valley's floor cell of `row` as "latitude,longitude".
std::string valley_floor(int row)
{
  // The column is fixed, so equal rows give the same point: the cosmogenic cases call this twice
  // with 25 to put two samples on one cell, and with 25 and 20 to put them on different ones.
  return qeltest::lat_long_of_cell(row, qeltest::kValleyCentre, qeltest::kValleyRows);
}
}  // namespace

TEST(QelProgramWarnings, ChannelExtraction)
{
  // The area threshold method is switched off so that the Pelletier method alone extracts
  // channels. With a minimum drainage area of 1e12 added, no head is found and the run stops with
  // 1; without that line the same DEM runs through with 0.
  const std::string pelletier = "print_area_threshold_channels: false\nprint_pelletier_channels: true\n"
                                "curvature_threshold: 0.000075\n";
  // Calls the writer with its own arguments, so a change to `ridge_and_valleys` does not reach the
  // Pelletier cases.
  auto pelletier_valleys = [](const ScratchDir& dir) {
    qeltest::write_ridge_and_valley_dem(dir.file("dem"), 0, 320, 20.0f);
  };
  expect_warnings(
      qelmo_channel_extraction_entry,
      {{"a skeleton method without heads", ridge_and_valleys,
        "print_area_threshold_channels: false\nprint_wiener_channels: true\nconnected_components_threshold: 100000\n",
        "",
        {"pruning_drainage_area", "connected_components_threshold"}, -1, 1},
       {"the Pelletier method without heads", pelletier_valleys, pelletier + "minimum_drainage_area: 1e12\n",
        "",
        {"curvature_threshold", "minimum_drainage_area", "surface_fitting_radius"}, -1, 1},
       {"the Pelletier method's memory", pelletier_valleys, pelletier, "This routine is memory intensive!",
        {"print_pelletier_channels"}, -1, 0}});
}

TEST(QelProgramWarnings, ChiMapping)
{
  // The threshold of 100 is exactly half the smallest basin of 200, the value the program resets
  // to when the two are too close. The case that provokes the reset therefore spells out its own
  // pair, 180 and 200, while the chi case adds 500 to this one to exceed the 100.
  const std::string valley_basins =
      "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nforce_all_basins: true\n";
  expect_warnings(
      qelmo_chi_mapping_entry,
      {{"a junctions file that is not there", valley, valley_basins + "BaselevelJunctions_file: missing.txt\n",
        "WHOOPS the baselevel file", {"BaselevelJunctions_file"}, -1, 0},
       {"a channel threshold close to the smallest basin", valley,
        "threshold_contributing_pixels: 180\nminimum_basin_size_pixels: 200\nforce_all_basins: true\n",
        "Resetting the threshold contributing pixels to half the minimum basin size.",
        {"threshold_contributing_pixels", "minimum_basin_size_pixels"}, -1, 0},
       {"a chi threshold above the channel threshold", valley, valley_basins + "threshold_pixels_for_chi: 500\n",
        "you have chosen a threshold pixels for chi which is greater",
        {"threshold_pixels_for_chi", "threshold_contributing_pixels"}, -1, 0},
       {"the Markov chain", valley, valley_basins + "MCMC_movern_analysis: true\nMCMC_chain_links: 5\n",
        "THIS DOESN'T WORK!!!", {"MCMC_movern_analysis"}, -1, 0},
       {"the residuals test", valley, valley_basins + "movern_residuals_test: true\n",
        "The disorder test follows similar rationale but actually works.",
        {"movern_residuals_test", "movern_disorder_test"}, -1, 0},
       {"an outlet whose basin the edge test removes", tree_with_outlet,
        "threshold_contributing_pixels: 50\nget_basins_from_outlets: true\nbasin_outlet_csv: outlets.csv\n"
        "search_radius_nodes: 2\n",
        "", {"test_drainage_boundaries"}, 1, 1}});
}

TEST(QelProgramWarnings, CosmoTool)
{
  // Returns a fixture for the given rows, each of which must end in a newline. The inner function
  // holds a copy of the rows, because it is called after the string passed in here is gone.
  auto samples = [](const std::string& rows) {
    return [rows](const ScratchDir& dir) {
      valley_with_atmosphere(dir);
      qeltest::write_file(dir.file("samples.csv"), "latitude,longitude,Be10_CONC\n" + rows);
    };
  };
  // The points file must keep the name that `samples` writes.
  const std::string erosion_rates =
      "calculate_erosion_rates_new: true\npoints_filename: samples.csv\nthreshold_contributing_pixels: 20\n";
  // In the case no uniform rate fits, two samples share a cell and differ only in concentration,
  // 1e15 against 50000. The expected count of 1 shows that the ordinary one is not counted with
  // the other.
  expect_warnings(
      qelmo_cosmo_tool_entry,
      {{"an unknown snow curve", valley_with_atmosphere, "calculate_snow_shielding: true\nsnowpack_method: bilinear\n",
        "You did not give me a valid snow shielding method.", {"snowpack_method"}, -1, 0},
       {"a basin analysis without a cosmogenic run", valley_with_atmosphere, "calculate_erosion_rates: true\n",
        "You have not specified a cosmogenic parameter prefix.", {"cosmo_parameter_prefix"}, -1, 0},
       {"an accumulation without a concentration raster", valley_with_atmosphere,
        "calculate_accumulated_CRN_concentration: true\n", "you didn't give me a concentration raster",
        {"cosmo_concentration_raster_prefix"}, -1, 1},
       {"a sample no uniform rate fits", samples(valley_floor(25) + ",1e15\n" + valley_floor(25) + ",50000\n"),
        erosion_rates, "snapped samples", {}, 1, 0},
       {"samples without production",
        [&samples](const ScratchDir& dir) {
          // `samples` only builds the fixture; the trailing `(dir)` runs it at once, so the DEM
          // and the points are written before the raster below.
          samples(valley_floor(25) + ",50000\n" + valley_floor(20) + ",50000\n")(dir);
          // The name is the DEM's name followed by the `production_raster_suffix` of the switches.
          // Every cell is nodata, so both samples go without a rate and the count is 2.
          qeltest::write_utm_bil(dir.file("dem_SCALING"), qeltest::kValleyRows, qeltest::kValleyCols,
                                 std::vector<float>(qeltest::kValleyRows * qeltest::kValleyCols, -9999.0f));
        },
        erosion_rates + "load_production_raster: true\nproduction_raster_suffix: _SCALING\n",
        "snapped samples have no erosion rate", {}, 2, 0},
       {"an adjustment table beyond a float", valley_with_atmosphere,
        "CRN_adjustment_timeseries: true\neffective_erosion_rate: 0\neffective_erosion_rate_new: 1000\n"
        "transient_effective_depth_test: 1000000\ntotal_shielding_test: 200\ntransient_CRN_response_end_time: 1e10\n",
        "cells of the adjustment table are not finite numbers",
        {"effective_erosion_rate", "effective_erosion_rate_new", "transient_effective_depth_test"}, -1, 0}});
}

TEST(QelProgramWarnings, HillslopeChannelCoupling)
{
  auto tributaries_with_segments = [](const ScratchDir& dir) {
    qeltest::write_tributary_valley_dem(dir.file("dem"));
    // Starts as nodata everywhere, with one value for each cell of the DEM written above, so the
    // two grids match in size.
    std::vector<float> segments(static_cast<std::size_t>(qeltest::kTributaryRows * qeltest::kTributaryCols),
                                -9999.0f);
    // Both ends are included, so six cells of the trunk's column get segment 3. The grid is stored
    // row by row, hence row times columns plus column.
    for (int row = 40; row <= 45; ++row)
      segments[static_cast<std::size_t>(row * qeltest::kTributaryCols + qeltest::kTrunkCol)] = 3.0f;
    qeltest::write_utm_bil(dir.file("segments"), qeltest::kTributaryRows, qeltest::kTributaryCols, segments);
  };
  // The first case sets only the chi threshold and relies on the default channel threshold lying
  // below 2000. In the second, nothing writes a raster called "other", yet the run must end with
  // 0.
  expect_warnings(
      qelmo_hillslope_channel_coupling_entry,
      {{"a chi threshold above the channel threshold", valley,
        "only_check_parameters: true\nthreshold_pixels_for_chi: 2000\n",
        "you have chosen a threshold pixels for chi which is greater",
        {"threshold_pixels_for_chi", "threshold_contributing_pixels"}, -1, 0},
       {"the channel segments raster named twice", tributaries_with_segments,
        "threshold_contributing_pixels: 30\nminimum_basin_size_pixels: 100\nprint_stream_order_raster: true\n"
        "ChannelSegments_file: segments\nchannel segments fname: other\n",
        "the channel segments raster is named twice", {"ChannelSegments_file", "channel segments fname"}, -1, 0},
       {"no basin left", tributaries,
        "threshold_contributing_pixels: 30\nminimum_basin_size_pixels: 1000000\nprint_junctions_to_csv: true\n",
        "no base-level junction is left",
        {"BaselevelJunctions_file", "get_basins_from_outlets", "minimum_basin_size_pixels",
         "maximum_basin_size_pixels", "threshold_contributing_pixels"},
        -1, 0}});
}

TEST(QelProgramWarnings, BasicMetrics)
{
  const std::string basins = "threshold_contributing_pixels: 30\nprint_basin_raster: true\n";
  // The switches of the case do not name this file, so its name has to be the one the program
  // looks for by itself.
  auto source_off_the_dem = [](const ScratchDir& dir) {
    valley(dir);
    // A point 1 km west of the valley.
    qeltest::write_file(dir.file("single_channel_source"),
                        "latitude,longitude\n" + qeltest::lat_long_of_cell(5, -100, qeltest::kValleyRows) + "\n");
  };
  expect_warnings(
      qelmo_basic_metrics_entry,
      {{"the largest basin of a size window", tributaries,
        basins + "minimum_basin_size_pixels: 1\nonly_take_largest_basin: true\n",
        "the basins have already been selected within the pixel window", {"minimum_basin_size_pixels"}, -1, 0},
       {"basins that reach the edge kept", tributaries,
        basins + "minimum_basin_size_pixels: 1\nprune_edge_draining_basins: false\n",
        "you have chosen not to remove basins with pixels at the edge.", {}, -1, 0},
       // A fitting window wider than the grid leaves every slope nodata: both
       // basins of the window, those of the two valley heads, go without.
       {"basins without slope", tributaries,
        basins + "minimum_basin_size_pixels: 1\nsurface_fitting_radius: 100000\ncalculate_basin_statistics: true\n"
                 "print_slope: true\n",
        "basins have no slope or curvature value", {"surface_fitting_radius"}, 2, 0},
       {"a source off the DEM", source_off_the_dem, "extract_single_channel: true\n",
        "the source point lies outside the DEM", {}, -1, 0}});
}
