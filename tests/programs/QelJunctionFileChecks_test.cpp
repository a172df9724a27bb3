// A base-level junctions file that gives no basin stops the run naming the
// file, its key and what is wrong with it, in every program that reads one;
// a coupling run whose basin selection finds none says why.
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using qeltest::CommandResult;
using qeltest::ScratchDir;

namespace
{
// The three programs that read a junctions file, each with the switches that
// make it select basins. On the valley (qeltest::write_valley_dem) channels
// from 100 cells give junction 0, the source, and junction 1, the outlet on
// the southern edge.
struct Reader
{
    // Handed to run_program_with_driver as the program to start, and printed in the failure trace.
    const char* program;
    // Driver file lines. Each one ends in a newline because the tests append their own "key:
    // value" lines straight after this text; without it the next key would run into the last
    // value.
    const char* switches;
};
// The order matters: a later test takes kReaders[1] for the switches of qelmo-basic-metrics, so a
// new entry belongs at the end.
const Reader kReaders[] = {
    {"qelmo-chi-mapping", "print_chi_data_maps: true\nthreshold_contributing_pixels: 100\n"},
    {"qelmo-basic-metrics", "find_basins: true\nthreshold_contributing_pixels: 100\n"},
    {"qelmo-hillslope-channel-coupling", "threshold_contributing_pixels: 100\n"},
};

// Builds the opening shared by the messages about a list that leaves no basin. It ends in a space
// after the key, so the caller appends the reason directly, as in "(BaselevelJunctions_file) is
// empty; ". The leading newline makes the match hold only where the error starts a line of its
// own.
std::string no_basin(const std::string& file)
{
  return "\nFATAL ERROR: no basin junctions were given, so there is no basin to analyse: the base-level junctions "
         "file " + file + " (BaselevelJunctions_file) ";
}

// Closing advice that completes a reason ending in "; ". It carries the final newline, so a match
// also shows that nothing follows the advice on that line.
const char* const kList = "list junction numbers of the junction table (_JN.csv) of a run with the same DEM and "
                          "threshold_contributing_pixels.\n";
}  // namespace

TEST(QelJunctionFileChecks, AFileThatGivesNoJunctionIsNamedWithWhatIsWrong)
{
  // What each kind of bad input must be told. Blank lines count as empty because white space only
  // separates words. "999999 -1" does parse as whole numbers, but the valley has only junctions 0
  // and 1, so it gets a different reason from text. "1.5" must be refused as one word, not read as
  // junction 1 with a remainder.
  const struct
  {
      const char* label;
      const char* contents;  // null: a directory
      std::string message;
  } files[] = {
      {"a directory", nullptr, "is a directory, not a file; name a text file of junction numbers separated by white "
                               "space.\n"},
      {"text", "the outlet junction\n", "holds no junction number: its first word, \"the\" (line 1), is not a whole "
                                        "number; "},
      {"an empty file", "", "is empty; "},
      {"only blank lines", "\n  \n\n", "is empty; "},
      {"numbers of no junction", "999999 -1\n", "holds no junction number of this network; "},
      {"a fraction", "1.5\n", "holds no junction number: its first word, \"1.5\" (line 1), is not a whole number; "},
  };
  // Every program meets every input, each time in a new scratch directory, so no output or
  // junctions path is left over from the run before; mkdir would fail on a path that already
  // exists.
  for (const Reader& reader : kReaders)
    for (const auto& f : files)
    {
      SCOPED_TRACE(std::string(reader.program) + ", " + f.label);
      ScratchDir dir;
      qeltest::write_valley_dem(dir.file("dem"));
      const std::string file = dir.file("junctions");
      // A null pointer stands for the directory case and an empty string for an empty file, so the
      // test is on the pointer and not on the length.
      if (f.contents == nullptr)
        ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
      else
        qeltest::write_file(file, f.contents);
      const CommandResult result = qeltest::run_program_with_driver(
          reader.program, dir, std::string(reader.switches) + "BaselevelJunctions_file: " + file + "\n");
      EXPECT_EQ(result.exit_status, 1) << result.standard_output;
      // The directory case has its own opening and takes no kList, since its message already says
      // what to name instead. The other cases are put together from three pieces: for the empty
      // file, no_basin(file), then "is empty; ", then the advice.
      const std::string message =
          f.contents == nullptr ? "\nFATAL ERROR: the base-level junctions file " + file +
                                      " (BaselevelJunctions_file) " + f.message
                                : no_basin(file) + f.message + kList;
      EXPECT_TRUE(qeltest::contains(result.standard_output, message)) << result.standard_output;
      // The run has to end on the message above and not print this less specific one as well.
      EXPECT_FALSE(qeltest::contains(result.standard_output, "I don't have any basins")) << result.standard_output;
      // Only a directory is barred from being reported as an existing junctions file; for the
      // other inputs that line may appear, because the file is there.
      EXPECT_FALSE(qeltest::contains(result.standard_output, "Junctions File " + file + " exists") &&
                   f.contents == nullptr)
          << result.standard_output;
    }
}

TEST(QelJunctionFileChecks, ReadingStopsAtTheFirstWordThatIsNoNumberWithAWarning)
{
  // Junction 1 is the valley's outlet; kept without the edge test.
  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  qeltest::write_file(dir.file("junctions.txt"), "1\n# the outlet\n0\n");
  // Pruning has to be off here: junction 1 drains to the edge, and losing it would leave no basin
  // and make the run fail for another reason.
  const CommandResult result = qeltest::run_program_with_driver(
      "qelmo-basic-metrics", dir,
      std::string(kReaders[1].switches) + "prune_edge_draining_basins: false\nprint_basin_raster: true\n"
                                          "BaselevelJunctions_file: " + dir.file("junctions.txt") + "\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "Warning: the base-level junctions file " + dir.file("junctions.txt") +
                                    " holds \"#\" (line 2), which is not a junction number; the number before it is "
                                    "read, the rest of the file is not.\n"))
      << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output, "The remaining baselevel junctions are: \n1\n"))
      << result.standard_output;
}

TEST(QelJunctionFileChecks, JunctionsAllPrunedNameTheSwitchThatPrunesThem)
{
  // The valley's one basin drains to the southern edge.
  const struct
  {
      const char* program;
      const char* switches;
      // End of the expected message, directly after "lie inside the DEM". It offers the switch
      // that turns pruning off under the name that program uses, or just closes the sentence where
      // there is none.
      const char* pruning;
  } runs[] = {
      {"qelmo-chi-mapping", "print_chi_data_maps: true\nthreshold_contributing_pixels: 100\n",
       " (or set test_drainage_boundaries to false to keep them).\n"},
      {"qelmo-basic-metrics", "find_basins: true\nthreshold_contributing_pixels: 100\n",
       " (or set prune_edge_draining_basins to false to keep them).\n"},
      // The coupling always prunes them.
      {"qelmo-hillslope-channel-coupling", "threshold_contributing_pixels: 100\n", ".\n"},
  };
  for (const auto& run : runs)
  {
    SCOPED_TRACE(run.program);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    // One valid junction, so the file itself passes and the failure can come only from pruning. It
    // also fixes the singular "lists 1 junction" in the message.
    qeltest::write_file(dir.file("junctions.txt"), "1\n");
    const CommandResult result = qeltest::run_program_with_driver(
        run.program, dir, std::string(run.switches) + "BaselevelJunctions_file: " + dir.file("junctions.txt") + "\n");
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  no_basin(dir.file("junctions.txt")) +
                                      "lists 1 junction, and every one was pruned because its basin drains to the "
                                      "edge of the DEM or to nodata; list junctions whose basins lie inside the DEM" +
                                      run.pruning))
        << result.standard_output;
  }
}

TEST(QelJunctionFileChecks, TheCouplingSaysWhyItsSelectionFoundNoBasin)
{
  // The valley's one basin of 200 cells or more is its whole 630 cells,
  // which drain off the southern edge; one nodata cell is counted too.
  std::vector<float> cells = qeltest::valley_cells();
  cells[3 * qeltest::kValleyCols + 2] = -9999.0f;
  // Expected word for word in both the warning and the final error, so it is written once. The
  // driver sets only the minimum of 200; the upper limit of 1000000000 is the value the program
  // uses when none is given.
  const std::string reason = "the one basin that drains between 200 and 1000000000 cells (minimum_basin_size_pixels "
                             "and maximum_basin_size_pixels) reaches the edge of the DEM or its one nodata cell, "
                             "where its drainage area and chi would be wrong";
  ScratchDir dir;
  qeltest::write_utm_bil(dir.file("dem"), qeltest::kValleyRows, qeltest::kValleyCols, cells);
  // No junctions file is named, so the program selects basins by size. Asking for the basin raster
  // is what the final error refers to: that output cannot be made without a basin.
  const CommandResult result = qeltest::run_program_with_driver(
      "qelmo-hillslope-channel-coupling", dir,
      "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nprint_basin_raster: true\n");
  EXPECT_EQ(result.exit_status, 1) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "Warning: no base-level junction is left, so no basin will be analysed: " + reason +
                                    ". The basin, chi and hilltop outputs of this run will hold no basin.\n"))
      << result.standard_output;
  // The error must be the last thing printed; the expected text has no newline because it is
  // compared with a single line.
  EXPECT_EQ(qeltest::last_line(result.standard_output),
            "FATAL ERROR: there is no basin for the basin raster (print_basin_raster): " + reason + ".");

  // A window no junction drains says so.
  ScratchDir window_dir;
  qeltest::write_valley_dem(window_dir.file("dem"));
  // The largest basin has 630 cells, so a minimum of 700 rules out every junction by size before
  // edges matter, and the reason changes from where the basin drains to the window itself.
  const CommandResult window = qeltest::run_program_with_driver(
      "qelmo-hillslope-channel-coupling", window_dir,
      "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 700\nprint_basin_raster: true\n");
  EXPECT_EQ(window.exit_status, 1) << window.standard_output;
  EXPECT_EQ(qeltest::last_line(window.standard_output),
            "FATAL ERROR: there is no basin for the basin raster (print_basin_raster): no junction of the channel "
            "network drains between 700 and 1000000000 cells (minimum_basin_size_pixels and "
            "maximum_basin_size_pixels).");
}
