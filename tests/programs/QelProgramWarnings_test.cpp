// The warnings of the programs' steps that a user must act on come on the
// report's warning channel, naming the keys that decide them: the console
// shows notices and warnings alike, but the end of a run, a log and a test
// read them apart. Each program runs in a child of the suite's process with
// its report recorded (ProgramReports.hpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramEntries.hpp"
#include "ProgramReports.hpp"
#include "RidgeValleys.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"

using qeltest::ScratchDir;

TEST(QelProgramWarnings, ChannelExtractionNamesTheKeysOfAMethodThatFindsNoHead)
{
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"));
  const qeltest::ReportedRun run = qeltest::run_entry_with_driver(
      qelmo_channel_extraction_entry, dir,
      "print_area_threshold_channels: false\nprint_wiener_channels: true\nconnected_components_threshold: 100000\n");
  EXPECT_EQ(run.exit_status, 1);
  qeltest::expect_one_warning(run, "The keys that decide this, with their values in this run: ",
                              {"pruning_drainage_area", "connected_components_threshold"});
  EXPECT_TRUE(qeltest::contains(run.standard_output, "FATAL ERROR: there are no sources.")) << run.standard_output;
}
