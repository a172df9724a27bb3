// The ranges of the programs' float keys end to end: a value outside its
// key's range stops the run at start with the key, the value as the
// parameter file gives it and the range; a value at the bound runs, and its
// results stay finite.
#include "../../programs/qelmo-basic-metrics/parameters.hpp"
#include "../../programs/qelmo-channel-extraction/parameters.hpp"
#include "../../programs/qelmo-chi-mapping/parameters.hpp"
#include "../../programs/qelmo-cosmo-tool/parameters.hpp"
#include "../../programs/qelmo-hillslope-channel-coupling/parameters.hpp"
#include "app/QelChiNumerics.hpp"
#include "toolbox/QelNumberText.hpp"
#include "ProgramParameterTables.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using qeltest::CommandResult;
using qeltest::ScratchDir;

namespace
{
const char* const kChannelExtraction = "qelmo-channel-extraction";
const char* const kChiMapping = "qelmo-chi-mapping";
const char* const kBasicMetrics = "qelmo-basic-metrics";

// The start of every range stop of a run in `dir`.
std::string stop_of(const ScratchDir& dir, const std::string& key, const std::string& value)
{
  return "\nFATAL ERROR: in the parameter file \"" + dir.path() + "/run.driver\" the parameter \"" + key + "\" is " +
         value + "; it must be ";
}

// A run stopped by a range check, before it wrote any file.
void expect_refused(const CommandResult& result, const ScratchDir& dir, const std::string& message,
                    const std::set<std::string>& before)
{
  EXPECT_EQ(result.exit_status, 1) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output, message)) << result.standard_output;
  std::set<std::string> added = qeltest::names_added(before, qeltest::directory_names(dir.path()));
  added.erase("run.driver");
  EXPECT_TRUE(added.empty()) << *added.begin();
}

// A 6 x 6 bowl of 10 m cells: a ring at 10 m round a floor at 1 m, which the
// fill must raise above the ring.
std::vector<float> bowl_cells()
{
  std::vector<float> cells(36, 1.0f);
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 6; ++col)
      if (row == 0 || row == 5 || col == 0 || col == 5)
        cells[row * 6 + col] = 10.0f;
  return cells;
}
}  // namespace

// 1e30 m over 36 diagonal steps of 10 m: 1e30 / 509.117 = 1.964e27, which
// the bound rounds down to 1.9e27.
TEST(QelProgramKeyRanges, TheFillSlopeStopsWhereTheFilledSurfaceCouldOverflow)
{
  for (const char* slope : {"3.4e38", "1e38", "2e27"})
  {
    SCOPED_TRACE(slope);
    ScratchDir dir;
    qeltest::write_utm_bil(dir.file("dem"), 6, 6, bowl_cells());
    const auto before = qeltest::directory_names(dir.path());
    const CommandResult result = qeltest::run_program_with_driver(
        kBasicMetrics, dir, std::string("print_fill_raster: true\nmin_slope_for_fill: ") + slope + "\n");
    expect_refused(result, dir,
                   stop_of(dir, "min_slope_for_fill", slope) +
                       "at most 1.9e+27 (the slope at which a rise across every cell of the DEM stays within "
                       "1e+30 m).\n",
                   before);
  }
  // At the bound every raised cell is finite, the highest 1e30 m at most.
  ScratchDir dir;
  qeltest::write_utm_bil(dir.file("dem"), 6, 6, bowl_cells());
  const CommandResult result =
      qeltest::run_program_with_driver(kBasicMetrics, dir, "print_fill_raster: true\nmin_slope_for_fill: 1.9e27\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> filled = qeltest::bil_cells(dir.file("run_Fill"));
  ASSERT_EQ(filled.size(), 36u);
  for (int row = 1; row < 5; ++row)
    for (int col = 1; col < 5; ++col)
    {
      const float cell = filled[row * 6 + col];
      EXPECT_TRUE(std::isfinite(cell)) << row << " " << col;
      // Raised above the ring by at least one increment (1.9e27 over a
      // diagonal step of 10 m counts 10 / sqrt 2 m).
      EXPECT_GE(cell, 1.3e28f) << row << " " << col;
      EXPECT_LE(cell, 1e30f) << row << " " << col;
    }
}

TEST(QelProgramKeyRanges, AFillSlopeTooSteepForTheGridIsNamedNotTheBasins)
{
  // The valley: 30 x 21 cells of 10 m; 1e30 / (sqrt 2 x 10 x 630) = 1.12e26.
  const struct
  {
      const char* program;
      const char* switches;
  } runs[] = {{kBasicMetrics, "find_basins: true\nthreshold_contributing_pixels: 50\nmin_slope_for_fill: 1e38\n"},
              {kChannelExtraction, "print_fill_raster: true\nmin_slope_for_fill: 1e38\n"},
              {kChiMapping, "print_chi_data_maps: true\nmin_slope_for_fill: 1e38\n"},
              {"qelmo-hillslope-channel-coupling", "print_fill_raster: true\nmin_slope_for_fill: 1e38\n"}};
  for (const auto& run : runs)
  {
    SCOPED_TRACE(run.program);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const auto before = qeltest::directory_names(dir.path());
    const CommandResult result = qeltest::run_program_with_driver(run.program, dir, run.switches);
    expect_refused(result, dir, stop_of(dir, "min_slope_for_fill", "1e38") + "at most 1.1e+26", before);
    EXPECT_FALSE(qeltest::contains(result.standard_output, "I don't have any basins")) << result.standard_output;
  }
}

TEST(QelProgramKeyRanges, QuantitiesAddedToElevationsKeepThemReadable)
{
  const struct
  {
      const char* key;
      const char* value;
      const char* switches;
  } refused[] = {
      {"elevation_change", "3e38", ""},
      {"elevation_change", "-1.1e9", ""},
      {"river_depth", "3e38", "print_nearest_to_nodata_rasters: true\n"},
      {"single_channel_drop", "-3e38", ""},
  };
  for (const auto& c : refused)
  {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const auto before = qeltest::directory_names(dir.path());
    const CommandResult result = qeltest::run_program_with_driver(
        kBasicMetrics, dir, std::string(c.switches) + c.key + ": " + c.value + "\n");
    expect_refused(result, dir, stop_of(dir, c.key, c.value) + "at least -1e+09 and at most 1e+09.\n", before);
  }
  // At the bound the shifted DEM reads back as every elevation less 1e9 m.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const CommandResult result = qeltest::run_program_with_driver(kBasicMetrics, dir, "elevation_change: -1e9\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> shifted = qeltest::bil_cells(dir.file("run_elevadjusted"));
  const std::vector<float> valley = qeltest::valley_cells();
  ASSERT_EQ(shifted.size(), valley.size());
  for (std::size_t i = 0; i < valley.size(); ++i)
    EXPECT_EQ(shifted[i], valley[i] + -1e9f) << i;
}

TEST(QelProgramKeyRanges, AGridBoundOfAFloatKeyHoldsOnlyWhereItsToolRuns)
{
  // The trough's depth per metre from the banks, across the valley's 630
  // cells of 10 m: at most 1.1e26.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const CommandResult unused = qeltest::run_program_with_driver(kBasicMetrics, dir, "trough_scaling_factor: 1e30\n");
  EXPECT_EQ(unused.exit_status, 0) << unused.standard_output;

  ScratchDir tool_dir;
  qeltest::write_valley_dem(tool_dir.file("dem"));
  const auto before = qeltest::directory_names(tool_dir.path());
  const CommandResult used = qeltest::run_program_with_driver(
      kBasicMetrics, tool_dir, "create_valley_trough: true\ntrough_scaling_factor: 1e30\n");
  expect_refused(used, tool_dir,
                 stop_of(tool_dir, "trough_scaling_factor", "1e30") +
                     "at most 1.1e+26 (the slope at which a rise across every cell of the DEM stays within 1e+30 m).",
                 before);
}

TEST(QelProgramKeyRanges, HypsometricLimitsMustRunUpward)
{
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const auto before = qeltest::directory_names(dir.path());
  const CommandResult result = qeltest::run_program_with_driver(
      kBasicMetrics, dir,
      "calculate_hypsometric_integral: true\nthreshold_contributing_pixels: 50\nHI_lower_limit: 9000\n");
  expect_refused(result, dir, stop_of(dir, "HI_upper_limit", "8000") + "greater than HI_lower_limit (9000).\n", before);
}

// The steady landscape's keys are bounded by its own grid: 200 x 400 cells of
// 30 m by default, on a diamond-square grid of 256 x 512.
TEST(QelProgramKeyRanges, TheSteadyLandscapeIsBoundedByItsOwnGrid)
{
  const struct
  {
      const char* label;
      const char* lines;
      const char* message;
  } cases[] = {
      // Areas of 900 m^2 to 7.2e7 m^2 with A_0 = 1: m/n at most
      // 87.34 / ln 7.2e7 = 4.827.
      {"m/n beyond chi's range", "steady_state_m: 100\n",
       "the parameter \"steady_state_m\" is 100; it must be at most 4.827 times steady_state_n (1): beyond m/n "
       "4.827 chi underflows to 0 or overflows on the steady landscape.\n"},
      // 1e30 / (sqrt 2 x 30 x 131072) = 1.798e23.
      {"hillslope gradient across the grid", "steady_state_threshold_hillslope_gradient: 1e30\n",
       "the parameter \"steady_state_threshold_hillslope_gradient\" is 1e30; it must be at most 1.7e+23 (the slope "
       "at which a rise across every cell of the steady landscape stays within 1e+30 m).\n"},
      {"fill slope across the grid", "min_slope_for_fill: 1e25\n",
       "the parameter \"min_slope_for_fill\" is 1e25; it must be at most 1.7e+23 (the slope at which a rise "
       "across every cell of the steady landscape stays within 1e+30 m).\n"},
      {"negative slope exponent", "steady_state_n: -1\n",
       "the parameter \"steady_state_n\" is -1; it must be greater than 0.\n"},
      {"no uplift", "steady_state_U: 0\n", "the parameter \"steady_state_U\" is 0; it must be greater than 0.\n"},
      {"cells below a millimetre", "steady_state_resolution: 1e-45\n",
       "the parameter \"steady_state_resolution\" is 1e-45; it must be at least 0.001 and at most 1e+14.\n"},
      {"negative relief", "steady_state_target_fluvial_relief: -1\n",
       "the parameter \"steady_state_target_fluvial_relief\" is -1; it must be greater than 0 and at most 1e+30.\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const CommandResult result = qeltest::run_program_with_driver(
        kBasicMetrics, dir, std::string("create_a_steady_landscape: true\n") + c.lines);
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, c.message)) << result.standard_output;
    for (const std::string& name : qeltest::list_directory(dir.path()))
      EXPECT_FALSE(qeltest::contains(name, "_ds_")) << name;
  }
}

// Areas of 100 m^2 to 63000 m^2 on the valley: with A_0 = 1 chi stays a
// normal float up to m/n = 87.34 / ln 63000 = 7.9034, bounded at 7.903.
TEST(QelProgramKeyRanges, ConcavityIsComparedAsAFloatAndPrintedAsGiven)
{
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const auto before = qeltest::directory_names(dir.path());
  const CommandResult above =
      qeltest::run_program_with_driver(kChiMapping, dir, "print_chi_data_maps: true\nm_over_n: 7.9035\n");
  expect_refused(above, dir,
                 stop_of(dir, "m_over_n", "7.9035") +
                     "at most 7.903 (beyond it chi underflows to 0 or overflows on this DEM with A_0 1).\n",
                 before);
  // The bound as printed is allowed.
  ScratchDir at_dir;
  qeltest::write_valley_dem(at_dir.file("dem"));
  const CommandResult at =
      qeltest::run_program_with_driver(kChiMapping, at_dir, "only_check_parameters: true\nm_over_n: 7.903\n");
  EXPECT_EQ(at.exit_status, 0) << at.standard_output;
}

TEST(QelProgramKeyRanges, TheMovernSweepIsCheckedOnlyWhereAnAnalysisReadsIt)
{
  // With A_0 = 1 the valley keeps chi meaningful up to m/n 7.903 (see
  // above): a sweep of 80 values from 0.1 in steps of 0.1 ends at 8, beyond
  // it; 79 values end at 7.9. A run that reads no sweep is not stopped.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const CommandResult no_sweep =
      qeltest::run_program_with_driver(kChiMapping, dir, "only_check_parameters: true\nn_movern: 80\n");
  EXPECT_EQ(no_sweep.exit_status, 0) << no_sweep.standard_output;
  EXPECT_FALSE(qeltest::contains(no_sweep.standard_output, "n_movern")) << no_sweep.standard_output;

  ScratchDir sweep_dir;
  qeltest::write_valley_dem(sweep_dir.file("dem"));
  const CommandResult sweep = qeltest::run_program_with_driver(
      kChiMapping, sweep_dir, "only_check_parameters: true\nmovern_disorder_test: true\nn_movern: 80\n");
  EXPECT_EQ(sweep.exit_status, 1) << sweep.standard_output;
  EXPECT_TRUE(qeltest::contains(sweep.standard_output,
                                stop_of(sweep_dir, "n_movern", "80") +
                                    "at most 79 with start_movern 0.1 and delta_movern 0.1: the last m/n must be at "
                                    "most 7.903 (beyond it chi underflows to 0 or overflows on this DEM with A_0 "
                                    "1).\n"))
      << sweep.standard_output;
}

TEST(QelProgramKeyRanges, TheConcavityStopNamesTheSmallerOfItsBounds)
{
  // m_over_n is read with A_0 and, by the knickpoint and channel concavity
  // analyses, with force_A0_knickpoint_analysis; it is bounded by both and a
  // stop names the smaller bound, whatever the value. On the valley (areas
  // 100 m^2 to 63000 m^2, the longest path 8909.5 m across all 630 cells
  // diagonally), a reference area of 1 gives 87.3365 / ln 63000 = 7.9034,
  // bounded at 7.903; one above every area lets chi grow, and it stays below
  // FLT_MAX up to (ln FLT_MAX - ln 8909.5) / ln(A_0 / 100 m^2): for 1e6,
  // (88.7228 - 9.0949) / ln 1e4 = 8.6455, bounded at 8.645; for 1e30,
  // 79.6279 / ln 1e28 = 1.23506, bounded at 1.235.
  const std::string knickpoint_role = ", the A_0 of the knickpoint and channel concavity analyses).\n";
  const struct
  {
      const char* lines;
      const char* value;
      std::string requirement;
  } cases[] = {
      {"A_0: 1e6\nksn_knickpoint_analysis: true\nm_over_n: 100\n", "100",
       "at most 7.903 (beyond it chi underflows to 0 or overflows on this DEM with force_A0_knickpoint_analysis 1" +
           knickpoint_role},
      {"A_0: 1e6\ncalculate_NCI: true\nm_over_n: 8\n", "8",
       "at most 7.903 (beyond it chi underflows to 0 or overflows on this DEM with force_A0_knickpoint_analysis 1" +
           knickpoint_role},
      // Without those analyses A_0 alone bounds it.
      {"A_0: 1e6\nm_over_n: 100\n", "100",
       "at most 8.645 (beyond it chi underflows to 0 or overflows on this DEM with A_0 1e6).\n"},
      {"ksn_knickpoint_analysis: true\nm_over_n: 3\nforce_A0_knickpoint_analysis: 1e30\n", "3",
       "at most 1.235 (beyond it chi underflows to 0 or overflows on this DEM with force_A0_knickpoint_analysis "
       "1e30" + knickpoint_role},
      {"ksn_knickpoint_analysis: true\nm_over_n: 3\nA_0: 1e30\n", "3",
       "at most 1.235 (beyond it chi underflows to 0 or overflows on this DEM with A_0 1e30).\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.lines);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const CommandResult result =
        qeltest::run_program_with_driver(kChiMapping, dir, std::string("only_check_parameters: true\n") + c.lines);
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, stop_of(dir, "m_over_n", c.value) + c.requirement))
        << result.standard_output;
  }
  // At the smaller bound both hold.
  ScratchDir at_dir;
  qeltest::write_valley_dem(at_dir.file("dem"));
  const CommandResult at = qeltest::run_program_with_driver(
      kChiMapping, at_dir, "only_check_parameters: true\nA_0: 1e6\nksn_knickpoint_analysis: true\nm_over_n: 7.903\n");
  EXPECT_EQ(at.exit_status, 0) << at.standard_output;
}

TEST(QelProgramKeyRanges, MarkovChainBoundsAndFractions)
{
  const struct
  {
      const char* lines;
      const char* key;
      const char* value;
      const char* requirement;
  } cases[] = {
      {"MCMC_movern_minimum: -1\n", "MCMC_movern_minimum", "-1", "greater than 0.\n"},
      {"MCMC_movern_maximum: 3e38\n", "MCMC_movern_maximum", "3e38",
       "at most 7.903 (beyond it chi underflows to 0 or overflows on this DEM with A_0 1).\n"},
      {"max_MC_point_fraction: 1.5\n", "max_MC_point_fraction", "1.5", "greater than 0 and at most 1.\n"},
      {"SA_bootstrap_retain_node_prbability: 2\n", "SA_bootstrap_retain_node_prbability", "2",
       "at least 0 and at most 1.\n"},
      {"MZS_threshold: -1\n", "MZS_threshold", "-1", "at least 0.\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.lines);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const CommandResult result = qeltest::run_program_with_driver(
        kChiMapping, dir, std::string("only_check_parameters: true\nMCMC_movern_analysis: true\n") + c.lines);
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, stop_of(dir, c.key, c.value) + c.requirement))
        << result.standard_output;
  }
}

TEST(QelProgramKeyRanges, AReferenceAreaBeyondTheSmallestDrainageAreaBoundsTheConcavity)
{
  // A_0 = 1e30 on the valley: m/n at most 1.235 (see the knickpoint case
  // above). The bound of the exponent alone, 87.3365 / ln 1e28 = 1.354, let
  // chi overflow: 10 m x (1e28)^1.354 = 8.6e38 at a channel head.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const auto before = qeltest::directory_names(dir.path());
  const CommandResult above = qeltest::run_program_with_driver(
      kChiMapping, dir, "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nforce_all_basins: true\nprint_chi_coordinate_raster: true\nA_0: 1e30\nm_over_n: 1.354\n");
  expect_refused(above, dir,
                 stop_of(dir, "m_over_n", "1.354") +
                     "at most 1.235 (beyond it chi underflows to 0 or overflows on this DEM with A_0 1e30).\n",
                 before);

  // At the bound every chi of the raster is finite, and chi scales as
  // A_0^(m/n): 1e30^1.235 times the chi of A_0 = 1.
  const auto chi_of = [](const char* A_0) {
    ScratchDir run_dir;
    qeltest::write_valley_dem(run_dir.file("dem"));
    const CommandResult run = qeltest::run_program_with_driver(
        kChiMapping, run_dir, std::string("threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nforce_all_basins: true\nprint_chi_coordinate_raster: true\nm_over_n: 1.235\nA_0: ") + A_0 + "\n");
    EXPECT_EQ(run.exit_status, 0) << run.standard_output;
    return qeltest::bil_cells(run_dir.file("run_chi_coord"));
  };
  const std::vector<float> large = chi_of("1e30"), unit = chi_of("1");
  ASSERT_EQ(large.size(), unit.size());
  const double scale = std::pow(1e30, static_cast<double>(1.235f));
  std::size_t positive = 0;
  for (std::size_t i = 0; i < large.size(); ++i)
  {
    if (unit[i] <= 0)
      continue;
    ++positive;
    ASSERT_TRUE(std::isfinite(large[i])) << i;
    EXPECT_NEAR(large[i] / (unit[i] * scale), 1.0, 1e-4) << i;
  }
  EXPECT_GT(positive, 500u);
}

TEST(QelProgramKeyRanges, CountsAndThresholdsBelowTheirLeastMeaningfulValueAreRefused)
{
  const struct
  {
      const char* program;
      const char* key;
      const char* value;
      const char* requirement;
  } cases[] = {
      {kBasicMetrics, "steady_state_n_cycles", "-5", "at least 0"},
      {kBasicMetrics, "steady_state_ds_feature_order", "-1", "at least 0"},
      {kBasicMetrics, "centreline_loops", "0", "at least 1"},
      {kBasicMetrics, "relief_window_kernel_type", "2", "at least 0 and at most 1"},
      {kBasicMetrics, "test_bearing", "1e38", "at least -360 and at most 360"},
      {kBasicMetrics, "test_bearing", "-361", "at least -360 and at most 360"},
      {kBasicMetrics, "random_seed", "3e9", "at least -2147483648 and at most 2147483520"},
      {kBasicMetrics, "single_channel_dig", "-2e9", "at least -1e+09 and at most 1e+09"},
      {kBasicMetrics, "threshold_stream_order_for_snapping", "0", "at least 1"},
      {kChannelExtraction, "curvature_threshold", "-0.1", "at least 0"},
      {kChiMapping, "window_stepped_kp_detection", "0", "at least 1"},
      {kChiMapping, "kp_node_combining", "-1", "at least 0"},
      {"qelmo-cosmo-tool", "step_change_contributing_pixels", "0", "at least 1"},
      {"qelmo-hillslope-channel-coupling", "Threshold_Stream_Order", "-5", "at least 1"},
      {"qelmo-hillslope-channel-coupling", "Threshold_Distance_From_Channel", "-1", "at least 0"},
      {"qelmo-hillslope-channel-coupling", "Threshold_Hilltop_Contributing_Pixels", "-1", "at least 0"},
      {"qelmo-hillslope-channel-coupling", "hillslope_trace_thinning", "0", "at least 1"},
      {"qelmo-hillslope-channel-coupling", "min_stream_order_to_extract_basins", "-1", "at least 0"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.program) + " " + c.key + " " + c.value);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const auto before = qeltest::directory_names(dir.path());
    const CommandResult result =
        qeltest::run_program_with_driver(c.program, dir, std::string(c.key) + ": " + c.value + "\n");
    expect_refused(result, dir, stop_of(dir, c.key, c.value) + c.requirement + ".\n", before);
  }
}

TEST(QelProgramKeyRanges, TheSteadyLandscapeTakesNoNegativeCount)
{
  // -5 cycles ran as 0 and wrote the unsnapped landscape as the snapped one,
  // without a word.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const CommandResult result = qeltest::run_program_with_driver(
      kBasicMetrics, dir, "create_a_steady_landscape: true\nsteady_state_n_cycles: -5\n");
  EXPECT_EQ(result.exit_status, 1) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output, stop_of(dir, "steady_state_n_cycles", "-5") + "at least 0.\n"))
      << result.standard_output;
  for (const std::string& name : qeltest::list_directory(dir.path()))
    EXPECT_FALSE(qeltest::contains(name, "_ds_")) << name;
}

// Every float and int key of every program has the values it may take in
// its typed constant, and its help row shows them; every int key has a
// least value.
TEST(QelProgramKeyRanges, EveryNumericKeyOfEveryProgramIsBounded)
{
  for (const qeltest::ProgramTable& t : qeltest::program_parameter_tables())
  {
    SCOPED_TRACE(t.program);
    std::vector<std::string> numeric;
    for (const auto& entry : t.table.floats())
      numeric.push_back(entry.first);
    for (const auto& entry : t.table.ints())
      numeric.push_back(entry.first);
    ASSERT_FALSE(numeric.empty());
    for (const std::string& key : numeric)
    {
      const auto range = t.table.ranges().find(key);
      ASSERT_TRUE(range != t.table.ranges().end()) << key;
      EXPECT_TRUE(range->second.bounded()) << key;
      if (t.table.ints().count(key) != 0)
      {
        EXPECT_TRUE(range->second.HasMinimum) << key;
      }
      EXPECT_TRUE(qeltest::contains(t.table.help().at(key)[3], "Allowed: ")) << key;
    }
  }
}

TEST(QelProgramKeyRanges, ThresholdsOnDataOfAnySizeTakeAnyFiniteValue)
{
  // The parser holds every float key as a finite float: these thresholds
  // allow all of them, and say so.
  const QelParameterTable table = chi_mapping_parameters();
  for (const char* key : {"minimum_elevation", "maximum_elevation", "lower_outlet_elevation_threshold",
                          "upper_outlet_elevation_threshold", "TVD_lambda"})
  {
    SCOPED_TRACE(key);
    const QelAllowedRange& range = table.ranges().at(key);
    EXPECT_TRUE(range.allows(-static_cast<double>(FLT_MAX)));
    EXPECT_TRUE(range.allows(static_cast<double>(FLT_MAX)));
    EXPECT_TRUE(range.allows(0));
    EXPECT_FALSE(range.allows(HUGE_VAL));
    EXPECT_FALSE(range.allows(std::nan("")));
  }
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const CommandResult result = qeltest::run_program_with_driver(
      kChiMapping, dir, "only_check_parameters: true\nminimum_elevation: -3.4e38\nmaximum_elevation: 3.4e38\n"
                        "TVD_lambda: -3e38\n");
  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
}

TEST(QelProgramKeyRanges, TheOutletElevationWindowMustRunUpward)
{
  // An upper limit below the lower one keeps no basin; equal limits keep the
  // outlets at that elevation.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const auto before = qeltest::directory_names(dir.path());
  const CommandResult downward = qeltest::run_program_with_driver(
      kChiMapping, dir,
      "print_chi_data_maps: true\nremove_basins_by_outlet_elevation: true\nlower_outlet_elevation_threshold: 30\n"
      "upper_outlet_elevation_threshold: 20\n");
  expect_refused(downward, dir,
                 stop_of(dir, "upper_outlet_elevation_threshold", "20") +
                     "at least lower_outlet_elevation_threshold (30).\n",
                 before);

  ScratchDir unused_dir;
  qeltest::write_valley_dem(unused_dir.file("dem"));
  const CommandResult unused = qeltest::run_program_with_driver(
      kChiMapping, unused_dir,
      "only_check_parameters: true\nlower_outlet_elevation_threshold: 30\nupper_outlet_elevation_threshold: 20\n");
  EXPECT_EQ(unused.exit_status, 0) << unused.standard_output;

  ScratchDir equal_dir;
  qeltest::write_valley_dem(equal_dir.file("dem"));
  const CommandResult equal = qeltest::run_program_with_driver(
      kChiMapping, equal_dir,
      "only_check_parameters: true\nremove_basins_by_outlet_elevation: true\nlower_outlet_elevation_threshold: 20\n"
      "upper_outlet_elevation_threshold: 20\n");
  EXPECT_EQ(equal.exit_status, 0) << equal.standard_output;
}

TEST(QelProgramKeyRanges, TheKnickpointReferenceAreaIsBoundedWhereItsAnalysesRun)
{
  // The valley drains at most 63000 m^2: FLT_MIN x 63000 = 7.4056e-34,
  // rounded up to 7.5e-34.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const auto before = qeltest::directory_names(dir.path());
  const CommandResult used = qeltest::run_program_with_driver(
      kChiMapping, dir, "only_check_parameters: true\nksn_knickpoint_analysis: true\nforce_A0_knickpoint_analysis: 1e-45\n");
  expect_refused(used, dir,
                 stop_of(dir, "force_A0_knickpoint_analysis", "1e-45") +
                     "at least 7.5e-34 (so that its quotient by every drainage area of the DEM, from one cell to all "
                     "of its cells, stays a normal float).\n",
                 before);

  ScratchDir unused_dir;
  qeltest::write_valley_dem(unused_dir.file("dem"));
  const CommandResult unused = qeltest::run_program_with_driver(
      kChiMapping, unused_dir, "only_check_parameters: true\nforce_A0_knickpoint_analysis: 1e-45\n");
  EXPECT_EQ(unused.exit_status, 0) << unused.standard_output;
}

namespace
{
// The example parameter file `driver` with the given m/n, reading the
// example DEM and writing to `dir`.
std::string example_driver_at_concavity(const std::string& driver, const ScratchDir& dir, const std::string& m_over_n)
{
  std::string text = qeltest::example_driver_text(qeltest::read_file(qeltest::examples_path(driver)), dir);
  const auto at = text.find("\nm_over_n:");
  if (at == std::string::npos)
    return text + "m_over_n: " + m_over_n + "\n";
  return text.replace(at + 1, text.find('\n', at + 1) - at - 1, "m_over_n: " + m_over_n);
}
}  // namespace

TEST(QelProgramKeyRanges, ChiFitsKeepTheirSignAtEveryConcavityUpToTheBound)
{
  // On the example DEM (545 x 517 cells of 60 m) with A_0 = 1, chi stays a
  // normal float up to m/n 4.211; far below that its squares leave the
  // floats' range (chi reaches 1e-19 at m/n 3.5, 3e-24 at the bound). The
  // filled profiles never rise downstream, so every gradient of elevation
  // against chi, of the segments and of the moving regression, is positive
  // at every m/n (in the coupling's hilltop table too, which takes the
  // channel's), and the segments' fitted elevations follow the channel's.
  const double bound = qel_concavity_bound(qel_largest_meaningful_concavity(
      qeltest::kExampleRows, qeltest::kExampleCols, qeltest::kExampleCellSize, 1.0));
  ASSERT_EQ(qel_format_general(bound, 4), "4.211");
  const struct
  {
      const char* program;
      const char* driver;
      const char* switches;
      std::vector<std::string> tables;
  } programs[] = {{kChiMapping, "chi_mapping.driver", "print_basic_M_chi_map_to_csv: true\n",
                   {"jacksboro_60m_chi_MChiSegmented.csv", "jacksboro_60m_chi_MChiBasic.csv"}},
                  {"qelmo-hillslope-channel-coupling", "hillslope_channel_coupling.driver", "",
                   {"jacksboro_60m_coupling_MChiSegmented.csv", "jacksboro_60m_coupling_combined_HT_chan.csv"}}};
  for (const auto& p : programs)
    for (const std::string m_over_n : {"0.45", "1.5", "2.5", "3", "3.5", "4", "4.211"})
    {
      SCOPED_TRACE(std::string(p.program) + " at m/n " + m_over_n);
      ScratchDir dir;
      const CommandResult run = qeltest::run_program_on_driver(
          p.program, dir, example_driver_at_concavity(p.driver, dir, m_over_n) + p.switches);
      ASSERT_EQ(run.exit_status, 0) << run.standard_output;
      for (const std::string& name : p.tables)
      {
        SCOPED_TRACE(name);
        const qeltest::CsvTable table = qeltest::read_csv(dir.file(name));
        const std::vector<double> m_chi = table.double_column("m_chi");
        ASSERT_GT(m_chi.size(), 3000u);
        for (std::size_t i = 0; i < m_chi.size(); ++i)
          ASSERT_TRUE(std::isfinite(m_chi[i]) && m_chi[i] > 0) << "row " << i + 2 << ": " << m_chi[i];
        if (!table.has_column("segmented_elevation"))
          continue;
        const std::vector<double> elevation = table.double_column("elevation");
        const std::vector<double> fitted = table.double_column("segmented_elevation");
        const double lowest = *std::min_element(elevation.begin(), elevation.end());
        const double highest = *std::max_element(elevation.begin(), elevation.end());
        const double relief = highest - lowest;
        double deviation = 0;
        for (std::size_t i = 0; i < fitted.size(); ++i)
        {
          ASSERT_GT(fitted[i], lowest - 0.1 * relief) << "row " << i + 2;
          ASSERT_LT(fitted[i], highest + 0.1 * relief) << "row " << i + 2;
          deviation += std::fabs(fitted[i] - elevation[i]);
        }
        EXPECT_LT(deviation / static_cast<double>(fitted.size()), 0.05 * relief);
      }
    }
}
