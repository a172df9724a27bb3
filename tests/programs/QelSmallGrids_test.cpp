// Runs of the programs on a 5 x 4 grid, the size users try first: a key
// whose default exceeds the grid stops only a run whose analyses read it.
#include "raster/QelRaster.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qeltest::ScratchDir;

namespace
{
// A slope falling 5 m a row to the south, with a valley down the middle.
std::vector<float> small_slope()
{
  std::vector<float> cells;
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 4; ++col)
      cells.push_back(static_cast<float>(100 - 5 * row - std::abs(col - 2)));
  return cells;
}
}  // namespace

TEST(QelSmallGrids, GridBoundsStopOnlyRunsWhoseAnalysesReadTheKey)
{
  const std::string window_stop = "the parameter \"window_for_filling_interior_nodata\" is 10; it must be at most 5 "
                                  "(the longer side of the DEM in cells).";
  const std::string target_stop =
      "the parameter \"target_nodes\" is 80; it must be at most 20 (the number of cells of the DEM).";
  const struct
  {
      const char* label;
      const char* program;
      std::string switches;
      std::string stop;  // the grid-bound stop expected; none when empty
  } cases[] = {
      {"basic metrics, one output", "qelmo-basic-metrics", "write_hillshade: true\n", ""},
      {"basic metrics, interior nodata filled", "qelmo-basic-metrics",
       "write_hillshade: true\nfill_interior_nodata: true\n", window_stop},
      {"coupling, one output", "qelmo-hillslope-channel-coupling",
       "write_hillshade: true\nthreshold_contributing_pixels: 5\n", ""},
      {"coupling, segmented channels", "qelmo-hillslope-channel-coupling",
       "write_hillshade: true\nthreshold_contributing_pixels: 5\nprint_segmented_M_chi_map_to_csv: true\n",
       target_stop},
      {"coupling, hilltops mapped to channels", "qelmo-hillslope-channel-coupling",
       "threshold_contributing_pixels: 5\nmap_hilltops_to_channels: true\n", target_stop},
      {"chi mapping, one output", "qelmo-chi-mapping",
       "print_simple_chi_map_to_csv: true\nthreshold_contributing_pixels: 5\nminimum_basin_size_pixels: 1\n", ""},
      {"chi mapping, segmented channels", "qelmo-chi-mapping", "print_segmented_M_chi_map_to_csv: true\n",
       target_stop},
      {"chi mapping, knickpoints", "qelmo-chi-mapping", "ksn_knickpoint_analysis: true\n", target_stop},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    qeltest::write_utm_bil(dir.file("dem"), 5, 4, small_slope());
    const auto result = qeltest::run_program_with_driver(c.program, dir, c.switches);
    if (c.stop.empty())
    {
      EXPECT_FALSE(qeltest::contains(result.standard_output, "(the longer side of the DEM in cells)"))
          << result.standard_output;
      EXPECT_FALSE(qeltest::contains(result.standard_output, "(the number of cells of the DEM)"))
          << result.standard_output;
      // The chi mapping of a grid this small stops later, for lack of a
      // basin in its window, a stop that names its own keys.
      const bool stops_for_basins = std::string(c.program) == "qelmo-chi-mapping";
      EXPECT_EQ(result.exit_status, stops_for_basins ? 1 : 0) << result.standard_output;
      if (stops_for_basins)
      {
        EXPECT_TRUE(qeltest::contains(result.standard_output, "I don't have any basins to analyse."))
            << result.standard_output;
      }
    }
    else
    {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_TRUE(qeltest::contains(result.standard_output, c.stop)) << result.standard_output;
    }
  }
  // The basic-metrics run wrote its one output.
  ScratchDir dir;
  qeltest::write_utm_bil(dir.file("dem"), 5, 4, small_slope());
  ASSERT_EQ(qeltest::run_program_with_driver("qelmo-basic-metrics", dir, "write_hillshade: true\n").exit_status, 0);
  EXPECT_TRUE(qeltest::file_exists(dir.file("run_hs.bil")));
}
