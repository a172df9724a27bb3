// qelmo-basic-metrics's flow block held to its outputs switch by switch: the
// lists of switches that decide whether flow is routed, whether the channel
// network is grown, whether basins are selected and whether the flow
// distance is computed each name every switch whose output reads them.
#include "TestPrograms.hpp"
#include "TestSupport.hpp"
#include "TributaryValley.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using qeltest::ScratchDir;

namespace
{
const char* const kProgram = "qelmo-basic-metrics";

// One switch of the flow block and the files it writes.
struct FlowOutput
{
    const char* switch_name;
    std::vector<const char*> files;
};

// Every output of the drainage-area, network and basin stretches, each
// under the switch that asks for it.
const FlowOutput kFlowOutputs[] = {
    {"print_dinf_drainage_area_raster", {"run_dinf_area.bil"}},
    {"print_d8_drainage_area_raster", {"run_d8_area.bil"}},
    {"print_QuinnMD_drainage_area_raster", {"run_QMD_area.bil"}},
    {"print_FreemanMD_drainage_area_raster", {"run_FMD_area.bil"}},
    {"print_MD_drainage_area_raster", {"run_MD_area.bil"}},
    {"print_distance_from_outlet", {"run_FDIST.bil"}},
    {"print_stream_order_raster", {"run_SO.bil"}},
    {"print_junction_index_raster", {"run_JI.bil"}},
    {"print_junctions_to_csv", {"run_JN.csv"}},
    {"print_sources_to_csv", {"run_ATsources.csv"}},
    {"print_channel_tips_raster", {"run_chan_tips.bil"}},
    {"print_junction_angles_to_csv", {"run_FULL_JAngles.csv"}},
    {"print_segment_bearings_and_gradients_to_csv", {"run_segment_bearings.csv"}},
    {"extract_ridges", {"run_Ridges.csv"}},
    {"calculate_hypsometric_integral", {"run_HI.csv"}},
    {"print_basin_raster", {"run_AllBasins.bil", "run_AllBasinsInfo.csv"}},
    {"print_chi_data_maps", {"run_chi_data_map.csv"}},
    {"calculate_basin_statistics", {"run_basin_details.csv"}},
    {"clip_raster_to_basins", {"run_BASINCLIP.bil"}},
    {"print_basin_perimeters", {"run_basin_0_perimeter.csv", "run_basin_3_perimeter.csv"}},
    {"print_segment_bearings_and_gradients_to_csv_in_basins", {"run_basins_segment_bearings.csv"}},
    {"print_junction_angles_to_csv_in_basins", {"run_FULL_Basins_JAngles.csv"}},
};

// The tributary valley with channels from 30 cells and the basins of every
// size, those that reach the edge kept: four basins, one of them holding the
// confluence, so that every basin table has rows.
const char* const kNetwork =
    "threshold_contributing_pixels: 30\nminimum_basin_size_pixels: 1\nprune_edge_draining_basins: false\n";

qeltest::CommandResult run_with(const ScratchDir& dir, const std::string& switches)
{
  return qeltest::run_program_with_driver(kProgram, dir, std::string(kNetwork) + switches);
}
}  // namespace

// With every switch of the flow block on, the run routes flow, grows the
// network, selects the basins and computes the flow distance for sure. Each
// switch on its own must write the same files, byte for byte: a switch left
// out of a list that decides what the run builds writes nothing, or writes
// what it read from a grid never made.
TEST(QelBasicMetricsStepOutputs, EachSwitchOfTheFlowBlockAloneWritesWhatItWritesBesideTheOthers)
{
  ScratchDir all;
  qeltest::write_tributary_valley_dem(all.file("dem"));
  std::string every_switch;
  for (const FlowOutput& output : kFlowOutputs)
    every_switch += std::string(output.switch_name) + ": true\n";
  const auto together = run_with(all, every_switch);
  ASSERT_EQ(together.exit_status, 0) << together.standard_output;
  for (const FlowOutput& output : kFlowOutputs)
    for (const char* file : output.files)
      ASSERT_GT(qeltest::line_count(all.file(file)), 0u) << file;
  ASSERT_GE(qeltest::read_csv(all.file("run_FULL_Basins_JAngles.csv")).rows.size(), 1u);

  for (const FlowOutput& output : kFlowOutputs)
  {
    SCOPED_TRACE(output.switch_name);
    ScratchDir alone;
    qeltest::write_tributary_valley_dem(alone.file("dem"));
    const auto result = run_with(alone, std::string(output.switch_name) + ": true\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    for (const char* file : output.files)
    {
      ASSERT_TRUE(qeltest::file_exists(alone.file(file))) << file;
      EXPECT_EQ(qeltest::read_file(alone.file(file)), qeltest::read_file(all.file(file))) << file;
    }
  }
}
