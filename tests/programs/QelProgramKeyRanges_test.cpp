// The ranges of the programs' float keys end to end: a value outside its
// key's range stops the run at start with the key, the value as the
// parameter file gives it and the range; a value at the bound runs, and its
// results stay finite.
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// A run stopped by a range check before it wrote anything but its
// parameter file.
void expect_refused(const CommandResult& result, const ScratchDir& dir, const std::string& message,
                    const std::set<std::string>& before)
{
  EXPECT_EQ(result.exit_status, 1) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output, message)) << result.standard_output;
  std::set<std::string> added = qeltest::names_added(before, qeltest::directory_names(dir.path()));
  added.erase("run.driver");
  added.erase("run_ingestedParam.param");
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
  // A_0 of 1e-45 (1.4013e-45 as a float) leaves chi meaningful up to m/n
  // 87.3365 / ln(63000 / 1.4013e-45) = 0.76390, bounded at 0.7638:
  // m_over_n 0.5 runs, the default sweep up to 0.8 does not.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const CommandResult no_sweep =
      qeltest::run_program_with_driver(kChiMapping, dir, "only_check_parameters: true\nA_0: 1e-45\n");
  EXPECT_EQ(no_sweep.exit_status, 0) << no_sweep.standard_output;
  EXPECT_FALSE(qeltest::contains(no_sweep.standard_output, "n_movern")) << no_sweep.standard_output;

  ScratchDir sweep_dir;
  qeltest::write_valley_dem(sweep_dir.file("dem"));
  const CommandResult sweep = qeltest::run_program_with_driver(
      kChiMapping, sweep_dir, "only_check_parameters: true\nmovern_disorder_test: true\nA_0: 1e-45\n");
  EXPECT_EQ(sweep.exit_status, 1) << sweep.standard_output;
  EXPECT_TRUE(qeltest::contains(sweep.standard_output,
                                stop_of(sweep_dir, "n_movern", "8") +
                                    "at most 7 with start_movern 0.1 and delta_movern 0.1: the last m/n must be at "
                                    "most 0.7638 (beyond it chi underflows to 0 or overflows on this DEM with A_0 "
                                    "1e-45).\n"))
      << sweep.standard_output;
}

TEST(QelProgramKeyRanges, TheKnickpointReferenceAreaBoundsTheConcavity)
{
  // With A_0 = 1e30 the widest ratio is 1e30 / 100 m^2: m/n at most
  // 87.3365 / ln 1e28 = 1.3546, bounded at 1.354.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const CommandResult result = qeltest::run_program_with_driver(
      kChiMapping, dir,
      "only_check_parameters: true\nksn_knickpoint_analysis: true\nm_over_n: 3\nforce_A0_knickpoint_analysis: 1e30\n");
  EXPECT_EQ(result.exit_status, 1) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                stop_of(dir, "m_over_n", "3") +
                                    "at most 1.354 (beyond it chi underflows to 0 or overflows on this DEM with "
                                    "force_A0_knickpoint_analysis 1e30, the A_0 of the knickpoint and channel "
                                    "concavity analyses).\n"))
      << result.standard_output;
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
