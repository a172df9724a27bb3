// End-to-end runs of the qelmo-basic-metrics program on DEMs written by the
// tests and on the example DEM.
#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "ProgramTables.hpp"
#include "TestRasters.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <queue>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using qeltest::ScratchDir;
using qeltest::Table;
using qeltest::has_line;
using qeltest::read_table;
using qeltest::bil_cells;
using qeltest::write_utm_bil;
using qeltest::valley_cells;
using qeltest::valley_elevation;

namespace
{
// Names the program that run_with starts and that run_on_example starts by default. One flow test
// passes another program name instead, so that both read the same driver text.
const char* const kProgram = "qelmo-basic-metrics";
// A whole number of this size is exact in a float, so the tests compare cells with it by plain
// equality, also after widening to double.
const float kNoData = -9999.0f;

// The valley fixture of TestPrograms.hpp.
const int kRows = qeltest::kValleyRows, kCols = qeltest::kValleyCols, kCentre = qeltest::kValleyCentre;

// Turns the switches into a complete driver for the scratch DEM and runs the program on it. The
// DEM is looked up as "dem", outputs start with "run", and the driver is run.driver. Several tests
// call this twice in one directory, so each call has to replace the earlier driver. Switches are
// whole "key: value" lines, each ended by a newline.
qeltest::CommandResult run_with(const ScratchDir& dir, const std::string& switches)
{
  return qeltest::run_program_on_driver(kProgram, dir, qeltest::scratch_driver_lines(dir, switches));
}

// Builds a driver that reads the example DEM from the examples directory but writes to the scratch
// directory under the prefix "j". Keeping the two paths apart leaves the examples directory free
// of outputs and lets a test compare the scratch directory's whole content. The switches go last,
// after the write name's newline, so they must be complete lines themselves.
std::string example_driver(const ScratchDir& dir, const std::string& switches)
{
  return "read path: " + qeltest::examples_path("") + "\nread fname: jacksboro_60m\nwrite path: " + dir.path() +
         "/\nwrite fname: j\n" + switches;
}

qeltest::CommandResult run_on_example(const ScratchDir& dir, const std::string& switches,
                                      const char* program = kProgram)
{
  return qeltest::run_program_on_driver(program, dir, example_driver(dir, switches));
}
}  // namespace

// ---------------------------------------------------------------------------
// Help, citation and version
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsAnswers, VersionAndCitationNeedNoParameterFile)
{
  const struct
  {
      const char* word;
      const char* file;
      const char* contents;
  } cases[] = {{"-v", "qelmo-basic-metrics-version.txt", "0.9\n"},
               {"citation", "qelmo-basic-metrics-citation.txt", "https://qelmoterrain.example.org/releases/0.9\n"}};
  for (const auto& c : cases)
  {
    // The helper hands back the result of the run it checked, so the banner is looked for in that
    // same run and not in a second one.
    const auto result = qeltest::expect_answer_file(kProgram, c.word, c.file, c.contents);
    EXPECT_TRUE(qeltest::contains(result.standard_output, "|| Welcome to the QelmoTerrain basic metrics tool!     ||"));
  }
  // A bare "version" has to be understood as well as "-v" above. This run checks the sentence on
  // the screen, where the table checks the file.
  ScratchDir dir;
  EXPECT_TRUE(qeltest::contains(qeltest::run_program(kProgram, dir.path(), "version").standard_output,
                                "This is qelmo-basic-metrics version number 0.9"));
}

// Reads the help back from the CSV that the program writes, then checks the number of keys, the
// types and a sample of the defaults. The four type counts add up to the total, 91 + 35 + 19 + 24
// = 169, so adding a key to the program means changing both the total and one count.
TEST(QelBasicMetricsAnswers, HelpListsEveryKeyOnce)
{
  ScratchDir dir;
  const auto result = qeltest::run_program(kProgram, dir.path(), "--help");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "I am going to print the help and exit."));
  // Every key of the table, each on one row.
  const qeltest::HelpTable help = qeltest::read_help_table(dir.file("qelmo-basic-metrics-README.csv"));
  // The maps are copied out of the const help table because operator[] is not available on a const
  // map.
  std::map<std::string, std::vector<std::string>> by_key = help.ByKey;
  std::map<std::string, int> per_type = help.PerType;
  EXPECT_EQ(by_key.size(), 169u);
  EXPECT_EQ(per_type["bool"], 91);
  EXPECT_EQ(per_type["float"], 35);
  EXPECT_EQ(per_type["int"], 19);  // 18, and the seed string whose help row says int
  EXPECT_EQ(per_type["string"], 24);

  const struct
  {
      const char* key;
      const char* type;
      const char* default_text;
  } cases[] = {{"use_XY_for_buffer", "bool", "false"},         {"use_xy_for_node_index", "bool", "false"},
               {"tagged_raster_input_name", "string", "NULL"},  {"random_seed_for_categorisation_test", "int", "10"},
               {"maximum_elevation", "float", "30000"},        {"HI_upper_limit", "float", "8000"},
               {"min_slope_for_fill", "float", "0.0001"},      {"remove_seas", "bool", "true"},
               {"threshold_contributing_pixels", "int", "1000"}, {"Punched_raster_prefix", "string", "NULL"},
               {"single_channel_fd_string", "string", "flow distance(m)"}};
  for (const auto& c : cases)
  {
    // This must be an ASSERT: operator[] on an absent key would insert an empty row, and the reads
    // of columns 1 and 2 below would then run past its end.
    ASSERT_EQ(by_key.count(c.key), 1u) << c.key;
    EXPECT_EQ(by_key[c.key][1], c.type) << c.key;
    EXPECT_EQ(by_key[c.key][2], c.default_text) << c.key;
  }
  // Columns 3 and 4 of the row are joined before the search, so the phrase may stand in either of
  // them.
  EXPECT_TRUE(qeltest::contains(by_key["fill_interior_nodata"][3] + by_key["fill_interior_nodata"][4],
                                "changes the DEM"));
  // The directory was empty before the run, so its full listing shows that a help run writes these
  // three files and no echo of parameters.
  EXPECT_EQ(qeltest::directory_names(dir.path()),
            (std::set<std::string>{"cry_for_help.txt", "qelmo-basic-metrics-README.csv",
                                   "qelmo-basic-metrics-README.html"}));
}

// ---------------------------------------------------------------------------
// Inputs that stop the run
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsFailures, BadInputsStopWithStatusOne)
{
  // State of the DEM files before the run: Valid writes the valley, Missing writes neither file,
  // and Truncated writes the valley and then cuts its data file short.
  enum class Dem { Valid, Missing, Truncated };
  // The limits in the messages are whole-number quotients. 2147483647 / 200 gives 10737418 columns
  // and 2147483647 / 400 gives 5368709 rows. With 40000 rows padded to 65536, fewer than 32768
  // columns fit, and the largest power of two below that is 16384. The narrowest hypsometric bin
  // is 8000 / 630 = 12.6984. The seed's upper limit, 2147483520, is the largest float below 2^31.
  const struct
  {
      const char* label;
      Dem dem;
      std::string switches;
      const char* driver;
      // Text that the output must contain. "DIR" stands for the scratch directory, whose name
      // differs from run to run, and is filled in by with_scratch_path just before the run.
      std::string message;
  } cases[] = {
      {"missing parameter file", Dem::Valid, "", "nothere.driver", "FATAL ERROR: The parameter file"},
      {"missing DEM", Dem::Missing, "", "run.driver", "FATAL ERROR: the header file \"DIR/dem.hdr\" doesn't exist"},
      {"truncated DEM", Dem::Truncated, "", "run.driver", "DIR/dem.bil"},
      {"int given a fraction", Dem::Valid, "threshold_contributing_pixels: 10.5\n", "run.driver",
       "the parameter \"threshold_contributing_pixels\" has the value \"10.5\""},
      {"zero swath spacing", Dem::Valid, "swath_point_spacing: 0\n", "run.driver",
       "the parameter \"swath_point_spacing\" is 0; it must be greater than 0."},
      // Sizes, windows and paddings bounded by the grid (30 x 21 cells) or by
      // what a raster can hold, refused before any grid is made.
      {"steady landscape of more cells than a raster holds", Dem::Valid,
       "create_a_steady_landscape: true\nsteady_state_ncols: 2147483647\n", "run.driver",
       "the parameter \"steady_state_ncols\" is 2147483647; it must be at most 10737418 with steady_state_nrows of "
       "200 (a raster holds at most 2147483647 cells)."},
      {"steady landscape of too many rows", Dem::Valid,
       "create_a_steady_landscape: true\nsteady_state_nrows: 2147483647\n", "run.driver",
       "the parameter \"steady_state_nrows\" is 2147483647; it must be at most 5368709 with steady_state_ncols of "
       "400"},
      // The diamond-square surface of 40000 x 40000 cells is built on 65536 x 65536.
      {"steady landscape whose padded grid no raster holds", Dem::Valid,
       "create_a_steady_landscape: true\nsteady_state_nrows: 40000\nsteady_state_ncols: 40000\n", "run.driver",
       "the parameter \"steady_state_ncols\" is 40000; it must be at most 16384 with steady_state_nrows of 40000 (the "
       "diamond-square surface is built on rows and columns each rounded up to a power of two, here 65536 x 65536, "
       "and a raster holds at most 2147483647 cells)."},
      {"filling window at the int range", Dem::Valid,
       "fill_interior_nodata: true\nwindow_for_filling_interior_nodata: 2147483647\n", "run.driver",
       "the parameter \"window_for_filling_interior_nodata\" is 2147483647; it must be at most 30 (the longer side "
       "of the DEM in cells)."},
      {"trimming buffer at the int range", Dem::Valid, "print_trimmed_raster: true\ntrimming_buffer_pixels: 2147483647\n",
       "run.driver",
       "the parameter \"trimming_buffer_pixels\" is 2147483647; it must be at most 30"},
      {"bearing spacing beyond the cells", Dem::Valid,
       "channel_and_valley_width_extraction: true\nchannel_bearing_node_spacing: 631\n", "run.driver",
       "the parameter \"channel_bearing_node_spacing\" is 631; it must be at most 630 (the number of cells of the "
       "DEM)."},
      {"negative concavity", Dem::Valid, "m_over_n: -0.5\n", "run.driver",
       "the parameter \"m_over_n\" is -0.5; it must be at least 0."},
      // 8000 m of elevation in bins of 1e-3 m are 8 million bins on 630 cells.
      {"hypsometric bins narrower than the cells allow", Dem::Valid,
       "calculate_hypsometric_integral: true\nthreshold_contributing_pixels: 50\nHI_bin_width: 1e-3\n", "run.driver",
       "the parameter \"HI_bin_width\" is 1e-3; it must be at least 12.6984"},
      // Lengths and a seed checked where their tool runs; the valley's longer
      // side is 30 cells of 10 m.
      {"relief window wider than the DEM", Dem::Valid, "print_relief_raster: true\nrelief_window: 1e30\n",
       "run.driver",
       "the parameter \"relief_window\" is 1e30; it must be at most 300 (the longer side of the DEM in "
       "metres; a wider window covers the whole DEM).\n"},
      {"roughness radius wider than the DEM", Dem::Valid, "print_roughness_rasters: true\nroughness_radius: 301\n",
       "run.driver",
       "the parameter \"roughness_radius\" is 301; it must be at most 300 (the longer side of the DEM in metres"},
      {"seed beyond an integer", Dem::Valid, "create_a_steady_landscape: true\nrandom_seed: 1e30\n", "run.driver",
       "the parameter \"random_seed\" is 1e30; it must be at least -2147483648 and at most 2147483520.\n"},
      {"hypsometric bins that cannot advance", Dem::Valid,
       "calculate_hypsometric_integral: true\nthreshold_contributing_pixels: 50\nHI_bin_width: 1e-30\n", "run.driver",
       "the parameter \"HI_bin_width\" is 1e-30; it must be at least 12.6984"},
      {"two swath methods", Dem::Valid, "calculate_swath_along_line: true\ncalculate_swath_along_channel: true\n",
       "run.driver", "You can only use one swath method."},
      {"swath without a method", Dem::Valid, "calculate_swath_profile: true\n", "run.driver",
       "You can't set calculate_swath_profile to true without choosing a method."},
      // The valley has 630 cells: no junction drains the default 50000, so the
      // window selects nothing.
      {"no basin in the window", Dem::Valid, "find_basins: true\nthreshold_contributing_pixels: 50\n", "run.driver",
       "I am stopping here since I don't have any basins to analyse."},
      {"empty junction list", Dem::Valid,
       "find_basins: true\nthreshold_contributing_pixels: 50\nBaselevelJunctions_file: list.txt\n", "run.driver",
       "the base-level junctions file DIR/list.txt (BaselevelJunctions_file) holds no junction number: its first "
       "word, \"none\" (line 1), is not a whole number;"},
      {"missing junction list", Dem::Valid,
       "find_basins: true\nthreshold_contributing_pixels: 50\nBaselevelJunctions_file: nolist.txt\n", "run.driver",
       "Fatal Error: Junctions File DIR/nolist.txt does not exist"},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    // A junction list that holds no number.
    qeltest::write_file(dir.file("list.txt"), "none 0\n");
    // The valley must be written before the size is changed below, because the truncated case
    // shortens an otherwise complete file whose header still announces the full grid.
    if (c.dem != Dem::Missing)
      write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
    // The data file holds four bytes a cell, 30 x 21 x 4 = 2520 bytes. Cutting 100 leaves 2420,
    // which is 25 cells too few.
    if (c.dem == Dem::Truncated)
      std::filesystem::resize_file(dir.file("dem.bil"), kRows * kCols * 4 - 100);
    // run.driver is written for every case, also the one that asks for nothere.driver. In that
    // case the program fails because of the name it was given and not because the directory is
    // bare.
    qeltest::write_file(dir.file("run.driver"), qeltest::scratch_driver_lines(dir, c.switches));
    const std::string message = qeltest::with_scratch_path(c.message, dir);
    // Taken after all inputs are in place, so that names_added below reports just what the program
    // itself created.
    const auto before = qeltest::directory_names(dir.path());
    // Calls the program directly instead of through run_with because the driver's name varies by
    // case. The path is put in single quotes for the shell and ends with a slash, since the
    // program takes the directory and the file name as two arguments.
    const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' " + c.driver);
    EXPECT_EQ(result.exit_status, 1) << c.label;
    EXPECT_TRUE(qeltest::contains(result.standard_output, message)) << c.label << "\n" << result.standard_output;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "I'm all finished!")) << c.label;
    // A run that stopped after its start-up checks may have echoed its
    // parameters, and none has written anything else.
    std::set<std::string> allowed;
    // The labels take part in the logic here. "int given a fraction" and "zero swath spacing" are
    // picked out by the words "given" and "zero", and the missing parameter file by its driver
    // name. These three may not leave even the echo. A new or renamed label that contains one of
    // those words falls under the stricter rule.
    if (std::string(c.driver) == "run.driver" && std::string(c.label).find("given") == std::string::npos &&
        std::string(c.label).find("zero") == std::string::npos)
      allowed.insert("run_ingestedParam.param");
    // This is a subset check: the echo is permitted and not required, while any other new file
    // fails the case under its label.
    for (const std::string& name : qeltest::names_added(before, qeltest::directory_names(dir.path())))
      EXPECT_EQ(allowed.count(name), 1u) << c.label << ": " << name;
  }
}

// ---------------------------------------------------------------------------
// Start-up and DEM preparation
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsStartup, DefaultsEchoTheParametersAndRouteNoFlow)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  // Switches that do not need flow routing leave the flow block closed.
  const auto before = qeltest::directory_names(dir.path());
  // The key in this driver is unknown to the program, so the run works on defaults and must also
  // report the key at its end.
  const auto result = run_with(dir, "print_distance_from_outlet_typo: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  // The program's last line, then the ignored key repeated.
  const std::vector<std::string> lines = qeltest::lines_of(result.standard_output);
  // Guards the two reads from the end of the list. With fewer than two lines, size() - 2 would
  // wrap round to a huge unsigned index.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "I'm all finished! Have a nice day.");
  EXPECT_EQ(lines.back(), "Warning: the parameter file " + dir.path() +
                              "/run.driver gave 1 key that this program does not use, ignored in this run: \"print_distance_from_outlet_typo\".");
  EXPECT_FALSE(qeltest::contains(result.standard_output, "I will need to compute flow information"));
  EXPECT_TRUE(
      has_line(result.standard_output, "I won't be doing any polyfitting so you have saved yourself some time!"));
  // The snapshot was taken before run_with wrote the driver, so run.driver counts as added. Beside
  // it a default run leaves just the echo, with no raster or table.
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
            (std::set<std::string>{"run.driver", "run_ingestedParam.param"}));
}

// Asks for two early outputs in every case, so a stop that came too late would show up as run_TRIM
// or run_RSEAS files. The last part repeats the run without a reason to stop and finds those
// files, which shows that the empty results before it mean something.
TEST(QelBasicMetricsStartup, ARunThatStopsAtStartWritesNoFile)
{
  // Each run stops after its settings are read, where the echo of its
  // parameters was once written, and would write the trimmed and the sea-free
  // DEM first of all had it gone on.
  const std::string outputs =
      "print_trimmed_raster: true\nprint_raster_without_seas: true\noverwrite_raster_without_seas: false\n";
  const struct
  {
      const char* label;
      std::string switches;
      // True replaces the valley by a grid of the same shape in which every cell is nodata, which
      // leaves nothing to work on once the DEM has been conditioned.
      bool nodata_dem;
      std::string message;
  } cases[] = {
      {"two swath methods", "calculate_swath_along_line: true\ncalculate_swath_along_channel: true\n", false,
       "You can only use one swath method."},
      {"hypsometric limits the wrong way round",
       "calculate_hypsometric_integral: true\nHI_upper_limit: 10\nHI_lower_limit: 20\n", false,
       "the parameter \"HI_upper_limit\" is 10; it must be greater than HI_lower_limit (20).\n"},
      {"a DEM of nodata", "", true, "has no data cells after conditioning"},
      {"seas that take every cell", "remove_seas: true\nminimum_elevation: 100000\n", false, "remove_seas made all"},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kRows, kCols,
                  c.nodata_dem ? std::vector<float>(kRows * kCols, kNoData) : valley_cells());
    const auto before = qeltest::directory_names(dir.path());
    // The shared output switches come first and the case's own switches after them, so all cases
    // ask for the same files.
    const auto result = run_with(dir, outputs + c.switches);
    EXPECT_EQ(result.exit_status, 1) << c.label;
    EXPECT_TRUE(qeltest::contains(result.standard_output, c.message)) << c.label << "\n"
                                                                      << qeltest::last_line(result.standard_output);
    // Unlike the table of bad inputs above, this demands an exact match: the echo of the
    // parameters must be absent too.
    EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
              std::set<std::string>{"run.driver"})
        << c.label;
  }
  // The same run without the stop writes the echo and the two DEMs.
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  const auto before = qeltest::directory_names(dir.path());
  // Nothing but the case's switches has been taken away, so this run differs from the refused ones
  // just in the reason to stop.
  ASSERT_EQ(run_with(dir, outputs).exit_status, 0);
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
            (std::set<std::string>{"run.driver", "run_ingestedParam.param", "run_TRIM.bil", "run_TRIM.hdr",
                                   "run_RSEAS.bil", "run_RSEAS.hdr"}));
}

TEST(QelBasicMetricsStartup, OutletFileSwitchesBasinFindingOnAfterTheEcho)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  // No outlets.csv is ever written to the directory. The run still succeeds because
  // only_check_parameters ends it before the file is needed.
  const auto result = run_with(dir, "basin_outlet_csv: outlets.csv\nonly_check_parameters: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "You gave me a basin outlet file, I am going to assume you want to "
                                               "select basins from outlets."));
  EXPECT_TRUE(has_line(result.standard_output, "the parameters to file and am now exiting."));
  const std::string echo = qeltest::read_file(dir.file("run_ingestedParam.param"));
  // The echo shows the values as they stood in the parameter file or by default. Both switches
  // therefore read false here, although the run has just announced that it will select basins from
  // outlets.
  EXPECT_TRUE(qeltest::contains(echo, "get_basins_from_outlets: false\n"));
  EXPECT_TRUE(qeltest::contains(echo, "find_basins: false\n"));
  EXPECT_TRUE(qeltest::contains(echo, "basin_outlet_csv: outlets.csv\n"));
  // A word for no file names no outlet file and switches nothing on.
  const auto unset = run_with(dir, "basin_outlet_csv: null\nonly_check_parameters: true\n");
  ASSERT_EQ(unset.exit_status, 0) << unset.standard_output;
  // The driver of the first run was replaced in the same directory, so this output belongs wholly
  // to the run with the word "null".
  EXPECT_FALSE(qeltest::contains(unset.standard_output, "You gave me a basin outlet file")) << unset.standard_output;
}

// Each case runs a tool that ends the program early. The test checks the raster cell by cell and
// also checks that the early exit still prints the note on unused keys.
TEST(QelBasicMetricsStartup, OneShotToolsWriteTheirRasterAndStop)
{
  // A sea at the north-west corner: cells at or below 0 become nodata.
  std::vector<float> values = valley_cells();
  // All three cases expect nodata in this cell. For the elevation change that fixes the order of
  // the steps: shifting first would give -5 + 5 = 0, whereas removing the sea first leaves nodata,
  // which is not shifted.
  values[0] = -5.0f;
  const struct
  {
      const char* label;
      std::string switches;
      const char* raster;
      // Amount expected to be added to every data cell. It is 0 in the replacement case although
      // that driver also asks for a change of 5, because the replacement is the one that takes
      // effect.
      float shift;
  } cases[] = {
      {"elevation change", "elevation_change: 5\n", "run_elevadjusted", 5.0f},
      {"pixel replacement wins over the change", "replace_pixels: true\nelevation_change: 5\n", "run_pixels_replaced",
       0.0f},
      {"sea-free DEM beside the input", "print_raster_without_seas: true\noverwrite_raster_without_seas: false\n"
       "only_check_parameters: true\n", "run_RSEAS", 0.0f},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kRows, kCols, values);
    // Row 29, column 3: the cell centre at (500035, 4000005) becomes 7.
    qeltest::write_file(dir.file("pixels_to_replace.csv"), "x,y,value\n500035,4000005,7\n");
    // The unknown key is added so that the run has a note to print at its end, which the check of
    // the last line below relies on.
    const auto result = run_with(dir, c.switches + "not_a_key: 1\n");
    ASSERT_EQ(result.exit_status, 0) << c.label << "\n" << result.standard_output;
    // The closing line belongs to runs that get to the end of the program, so its absence shows
    // that the tool stopped the run itself.
    EXPECT_FALSE(qeltest::contains(result.standard_output, "I'm all finished!")) << c.label;
    // The end-of-run note is the last line, whole.
    EXPECT_EQ(qeltest::last_line(result.standard_output),
              "Warning: the parameter file " + dir.path() +
                  "/run.driver gave 1 key that this program does not use, ignored in this run: \"not_a_key\".")
        << c.label;
    const std::vector<float> written = bil_cells(dir.file(c.raster));
    ASSERT_EQ(written.size(), values.size()) << c.label;
    EXPECT_EQ(written[0], kNoData) << c.label;
    // Starts at 1 because cell 0, the sea, has been checked on its own above.
    for (std::size_t i = 1; i < values.size(); ++i)
    {
      // Rows count from the north on 10 m cells, so row 29 is centred 5 m above the southern edge
      // at 4000000, and column 3 is centred at 500000 + 35. The flat index is 29 x 21 + 3 = 612,
      // the one cell that may hold 7.
      const bool replaced = std::string(c.raster) == "run_pixels_replaced" && i == 29 * kCols + 3;
      EXPECT_FLOAT_EQ(written[i], replaced ? 7.0f : values[i] + c.shift) << c.label << " cell " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Surface metrics and shading on the example DEM
// ---------------------------------------------------------------------------

namespace
{
// Horn's slope in degrees of every cell whose eight neighbours hold data.
std::vector<double> horn_slope_degrees(const std::vector<float>& z, int nrows, int ncols, double res)
{
  // Every cell starts as nodata, so the outer ring and the cells beside nodata, which the loop
  // skips, need no further handling.
  std::vector<double> slope(z.size(), kNoData);
  // The bounds leave out the first and last rows, and the inner loop does the same for columns, so
  // the offsets of -1 to 1 stay inside the array.
  for (int r = 1; r + 1 < nrows; ++r)
    for (int c = 1; c + 1 < ncols; ++c)
    {
      // Reads a neighbour by its offset from the current cell. The widening to double also makes
      // the sums below run in double precision.
      auto at = [&](int dr, int dc) { return static_cast<double>(z[(r + dr) * ncols + c + dc]); };
      bool complete = true;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          complete = complete && at(dr, dc) != kNoData;
      // One nodata value among the nine would enter the weighted sums as a real elevation of
      // -9999, so the cell keeps its nodata slope.
      if (!complete)
        continue;
      // The eastern column minus the western one, with weights 1, 2, 1. The weights add up to 4
      // and the columns lie two cells apart, hence the division by 8 cell sizes. Ground rising 0.5
      // per metre on 60 m cells differs by 60 m across the window, giving 4 x 60 / 480 = 0.5.
      const double east =
          ((at(-1, 1) + 2 * at(0, 1) + at(1, 1)) - (at(-1, -1) + 2 * at(0, -1) + at(1, -1))) / (8 * res);
      // The row above minus the row below, because row numbers grow southwards. A positive value
      // means ground that rises to the north.
      const double north =
          ((at(-1, -1) + 2 * at(-1, 0) + at(-1, 1)) - (at(1, -1) + 2 * at(1, 0) + at(1, 1))) / (8 * res);
      // Combines the two components into the steepest gradient and turns it into degrees, so that
      // a gradient of 1 becomes 45.
      slope[static_cast<std::size_t>(r * ncols + c)] = std::atan(std::hypot(east, north)) * 180.0 / M_PI;
    }
  return slope;
}

// The shell's "command -v" returns 0 when the tool is on the path. The comparison with gdaldem is
// thus an extra on machines that have it, and the test does not depend on it.
bool has_gdaldem() { return qeltest::run_command("command -v gdaldem >/dev/null 2>&1").exit_status == 0; }
}  // namespace

// Compares the program's fitted slopes with one or two independent slope grids, then checks the
// hillshade and the aspect written by the same run. The fit and Horn's weights are different
// methods, so the test counts cells within a tolerance and does not ask for equality.
TEST(QelBasicMetricsSurface, SlopeAtTheSmallestWindowMatchesHornsMethod)
{
  ScratchDir dir;
  // 1.5 cells of 60 m: the fit on the nine cells around each centre.
  const auto result = run_on_example(dir, "print_slope: true\nprint_aspect: true\nwrite_hillshade: true\n"
                                          "surface_fitting_radius: 90\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  const int nrows = dem.get_NRows(), ncols = dem.get_NCols();
  const std::vector<float> z = qeltest::cells(dem);
  const std::vector<float> slope = bil_cells(dir.file("j_SLOPE"));
  ASSERT_EQ(slope.size(), z.size());

  // Against Horn's method computed here, and against gdaldem where it is installed.
  std::vector<std::vector<double>> references = {horn_slope_degrees(z, nrows, ncols, dem.get_DataResolution())};
  // Without gdaldem the list holds one reference, and the loop below runs just for the slopes
  // computed in this file.
  if (has_gdaldem())
  {
    // The ENVI format puts a header beside the raw data file, which lets bil_cells read the result
    // like the program's own rasters.
    ASSERT_EQ(qeltest::run_command("gdaldem slope -q -of ENVI '" + qeltest::examples_path("jacksboro_60m.bil") +
                                   "' '" + dir.file("gdal_slope.bil") + "'")
                  .exit_status,
              0);
    const std::vector<float> gdal = bil_cells(dir.file("gdal_slope"));
    // Widens the floats to double so that both references have one type and share the comparison
    // below.
    references.emplace_back(gdal.begin(), gdal.end());
  }
  for (const std::vector<double>& reference : references)
  {
    long compared = 0, within = 0;
    for (std::size_t i = 0; i < z.size(); ++i)
    {
      // A slope is never negative, so the test against -1000 also drops cells where the reference
      // uses some other large negative number for nodata.
      if (slope[i] == kNoData || reference[i] == kNoData || reference[i] < -1000)
        continue;
      ++compared;
      // The slope raster holds a gradient and the references hold degrees, so the arctangent is
      // taken before the two are compared. A difference of up to one degree counts as agreement.
      if (std::fabs(std::atan(slope[i]) * 180.0 / M_PI - reference[i]) <= 1.0)
        ++within;
    }
    // Every cell but the outer two rings of the grid and of the nodata holes.
    EXPECT_GT(compared, static_cast<long>(0.9 * z.size()));
    // The share is taken of the compared cells, not of the whole grid. The check above it, that
    // nine tenths of the grid were compared, keeps a handful of good cells from passing the test.
    EXPECT_GE(static_cast<double>(within), 0.999 * static_cast<double>(compared));
  }

  // The hillshade is the library's hillshade of the DEM.
  const std::vector<float> shade = bil_cells(dir.file("j_hs"));
  // The driver sets no angles for the hillshade, so these arguments have to agree with the
  // program's defaults. Changing the defaults means changing them here too.
  const std::vector<float> library = qeltest::cells(dem.hillshade(45, 315, 1));
  ASSERT_EQ(shade.size(), library.size());
  for (std::size_t i = 0; i < shade.size(); ++i)
    ASSERT_NEAR(shade[i], library[i], 1.0 / 255.0) << i;
  // Aspect is a compass bearing.
  for (float aspect : bil_cells(dir.file("j_ASPECT")))
  {
    if (aspect != kNoData)
    {
      // The range leaves out 0 and includes 360, so a slope that faces due north must be written
      // as 360.
      ASSERT_TRUE(aspect > 0.0f && aspect <= 360.0f) << aspect;
    }
  }
}

TEST(QelBasicMetricsSurface, WindowSizeTableHasFifteenRadii)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  const auto result = run_with(dir, "calculate_window_size: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table table = read_table(dir.file("run_WindowSize.csv"));
  EXPECT_EQ(table.header, (std::vector<std::string>{"Length_scale", "Curv_mean", "Curv_stddev", "Curv_iqr"}));
  std::vector<std::string> radii;
  for (const auto& row : table.rows)
    radii.push_back(row.at(0));
  // The first column is compared as text, so the radii must be printed as bare whole numbers, in
  // this order, with none left out or added.
  EXPECT_EQ(radii, (std::vector<std::string>{"1", "2", "3", "4", "5", "7", "8", "10", "15", "20", "25", "50", "70",
                                             "90", "100"}));
}

// ---------------------------------------------------------------------------
// Flow routing, drainage area and basins
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsFlow, D8AreaEqualsTheChannelExtractionProgramsOnTheExampleDEM)
{
  // Both programs write files of the same names with the prefix "j", so each needs a directory of
  // its own or the second would replace the first's results.
  ScratchDir metrics, extraction;
  ASSERT_EQ(run_on_example(metrics, "print_d8_drainage_area_raster: true\nprint_fill_raster: true\n").exit_status, 0);
  ASSERT_EQ(run_on_example(extraction,
                           "print_d8_drainage_area_raster: true\nprint_area_threshold_channels: false\n"
                           "print_channels_to_csv: false\nprint_channels_to_line_vector: false\n",
                           "qelmo-channel-extraction")
                .exit_status,
            0);
  // Compares whole files byte by byte, so neither a rounding difference in one cell nor a change
  // in the header's layout goes unnoticed.
  EXPECT_EQ(qeltest::read_file(metrics.file("j_d8_area.bil")), qeltest::read_file(extraction.file("j_d8_area.bil")));
  EXPECT_EQ(qeltest::read_file(metrics.file("j_d8_area.hdr")), qeltest::read_file(extraction.file("j_d8_area.hdr")));

  // Every filled interior cell with eight data neighbours drains.
  const QelRaster filled(metrics.file("j_Fill"), "bil", QelRasterReading());
  // Visits the interior only, so that each of the nine reads below stays on the grid.
  for (int r = 1; r + 1 < filled.get_NRows(); ++r)
    for (int c = 1; c + 1 < filled.get_NCols(); ++c)
    {
      const float z = filled.get_data_element(r, c);
      bool complete = z != kNoData, lower = false;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
        {
          const float n = filled.get_data_element(r + dr, c + dc);
          complete = complete && n != kNoData;
          // The test is strict, so a neighbour at equal height does not count: the fill must leave
          // a downward step and not a flat. The centre itself passes through this loop too, which
          // is harmless because it is never lower than itself.
          lower = lower || (n != kNoData && n < z);
        }
      // Cells with nodata beside them are left out of the demand for a lower neighbour.
      if (complete)
      {
        ASSERT_TRUE(lower) << r << "," << c;
      }
    }
}

// Turns on one network output at a time and requires exactly that output's files, so each switch
// must build the network by itself and must not bring another product along. The second half reads
// the flow-direction codes on a valley whose drainage is known.
TEST(QelBasicMetricsFlow, SwitchesThatNeedTheNetworkBuildIt)
{
  const struct
  {
      std::string switches;
      std::set<std::string> files;
  } cases[] = {
      {"print_stream_order_raster: true\n", {"run_SO.bil", "run_SO.hdr"}},
      {"print_flow_direction_raster: true\n", {"run_FlowDirection.bil", "run_FlowDirection.hdr"}},
      {"print_sources_to_csv: true\n", {"run_ATsources.csv", "run_ATsources_rowcol_nodeindices_for_Arc.csv"}},
      {"print_distance_from_outlet: true\n", {"run_FDIST.bil", "run_FDIST.hdr"}},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
    // An empty run.driver is put in place before the snapshot. run_with then replaces a file that
    // was already listed, so the driver does not appear among the added names.
    qeltest::write_file(dir.file("run.driver"), "");
    const auto before = qeltest::directory_names(dir.path());
    const auto result = run_with(dir, "threshold_contributing_pixels: 100\n" + c.switches);
    ASSERT_EQ(result.exit_status, 0) << c.switches << result.standard_output;
    EXPECT_TRUE(has_line(result.standard_output, "Done with channel extraction")) << c.switches;
    std::set<std::string> expected = c.files;
    // Every run also leaves its echo, which is added here once instead of in each row of the
    // table.
    expected.insert("run_ingestedParam.param");
    EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())), expected) << c.switches;
  }
  // The flow directions: every valley cell drains south (code 4), the hillsides
  // across to the valley; the southern row is base level (0) or nodata.
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  ASSERT_EQ(run_with(dir, "print_flow_direction_raster: true\n").exit_status, 0);
  const std::vector<float> codes = bil_cells(dir.file("run_FlowDirection"));
  // The top and bottom rows are left out, so the codes are checked only where the grid continues
  // to the north and to the south.
  for (int row = 1; row + 1 < kRows; ++row)
  {
    // The valley floor is checked on the centre column and the hillsides three columns away on
    // either side, where the cross slope outweighs the fall along the valley.
    EXPECT_EQ(codes[row * kCols + kCentre], 4.0f) << row;
    EXPECT_EQ(codes[row * kCols + kCentre - 3], 1.0f) << row;   // east
    EXPECT_EQ(codes[row * kCols + kCentre + 3], 16.0f) << row;  // west
  }
}

namespace
{
// The cells of the written flow-direction raster that drain through `outlet`
// (the outlet included), found by walking the directions upstream.
std::vector<int> upslope_cells(const std::vector<float>& codes, int nrows, int ncols, int outlet)
{
  // Maps each direction code to its row and column offsets. The codes double clockwise from 1 for
  // east: 2 south-east, 4 south, and so on to 128 north-east. South is a row offset of +1 because
  // rows count from the north.
  const std::map<int, std::pair<int, int>> step = {{1, {0, 1}},  {2, {1, 1}},   {4, {1, 0}},  {8, {1, -1}},
                                                   {16, {0, -1}}, {32, {-1, -1}}, {64, {-1, 0}}, {128, {-1, 1}}};
  // Gives the index of the cell that a cell drains into, or -1 where the code has no direction,
  // such as 0 at base level or -9999 for nodata. With 21 columns, cell 45 is row 2, column 3; code
  // 2 leads to row 3, column 4, which is 3 x 21 + 4 = 67. The codes must not point off the grid,
  // as the sum does not check for that.
  auto receiver = [&](int cell) {
    const auto found = step.find(static_cast<int>(codes[static_cast<std::size_t>(cell)]));
    if (found == step.end())
      return -1;
    return (cell / ncols + found->second.first) * ncols + cell % ncols + found->second.second;
  };
  // Turns the directions round: donors[c] lists the cells that drain straight into c. Building it
  // in one pass spares the walk below a search of the whole grid at each step.
  std::vector<std::vector<int>> donors(codes.size());
  for (int cell = 0; cell < nrows * ncols; ++cell)
    if (receiver(cell) >= 0)
      donors[static_cast<std::size_t>(receiver(cell))].push_back(cell);
  std::vector<int> cells;
  std::queue<int> open;
  open.push(outlet);
  // A cell drains into one receiver at most, so it stands in one donor list and enters the queue
  // once. That is why no record of visited cells is kept. It rests on the directions having no
  // loop, since a loop through the outlet would never empty the queue.
  while (!open.empty())
  {
    const int cell = open.front();
    open.pop();
    cells.push_back(cell);
    for (int donor : donors[static_cast<std::size_t>(cell)])
      open.push(donor);
  }
  return cells;
}

// Max, the 84th percentile, median, the 16th percentile and min of the data
// values, percentiles read at position n p / 100 between neighbours.
std::vector<double> five_statistics(std::vector<float> values)
{
  // The vector was passed by value, so the sort leaves the caller's order alone. At least one
  // value is needed, because the first and last elements are read below.
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  auto percentile = [&](int p) {
    // With 10 values the 84th percentile sits at 10 x 84 / 100 = 8.4. With 5 values it would sit
    // at 4.2, beyond the last index, so the position is held between 0 and n - 1.
    const double position = std::min(std::max(static_cast<double>(n) * p / 100.0, 0.0), static_cast<double>(n - 1));
    const long k = std::lround(position);
    // The position is measured from its nearest index, so the fraction may be negative. For 10
    // values, 8.4 rounds to 8 with +0.4 and moves towards values[9]. The 16th percentile, at 1.6,
    // rounds to 2 with -0.4 and moves back towards values[1]. The clamp above keeps both
    // neighbours inside the vector.
    const double fraction = position - static_cast<double>(k);
    if (fraction > 0)
      return values[k] + fraction * (values[k + 1] - values[k]);
    if (fraction < 0)
      return values[k] + fraction * (values[k] - values[k - 1]);
    // The cast gives this return the same type as the two above it. A lambda with a deduced return
    // type does not compile if one return is float and another double.
    return static_cast<double>(values[k]);
  };
  // The median does not use the percentile rule. For 10 values that rule would return values[5],
  // while the median is the mean of values[4] and values[5].
  const double median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  // This order must match the list of column endings in the statistics test, which pairs the two
  // by index.
  return {values.back(), percentile(84), median, percentile(16), values.front()};
}
}  // namespace

TEST(QelBasicMetricsBasins, BasinsWithoutSlopeDataHaveNoExtremes)
{
  // A fitting window wider than the DEM leaves every slope and curvature
  // nodata: the basin table has no extreme either, not a search's start.
  ScratchDir dir;
  const auto result = run_on_example(dir, "surface_fitting_radius: 100000\ncalculate_basin_statistics: true\n"
                                          "print_slope: true\nprint_curvature: true\n"
                                          "threshold_contributing_pixels: 200\nminimum_basin_size_pixels: 2000\n"
                                          "maximum_basin_size_pixels: 100000\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table details = read_table(dir.file("j_basin_details.csv"));
  // Without at least one basin the loops below would check nothing and the test would pass empty.
  ASSERT_GE(details.rows.size(), 1u);
  // The maximum and minimum are the telling columns: a search that begins from a very small or
  // very large number would leave that number in the table when no cell has a value.
  for (std::size_t row = 0; row < details.rows.size(); ++row)
    for (const char* column : {"slope_max", "slope_min", "curv_max", "curv_min", "slope_median", "curv_median"})
      EXPECT_EQ(details.number(row, column), -9999) << column << " row " << row;
  // The warning names the same number twice because no basin has data in this run. It is taken
  // from the table, so the text and the file have to agree.
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "Warning: " + std::to_string(details.rows.size()) + " of " +
                                    std::to_string(details.rows.size()) +
                                    " basins have no slope or curvature value (the fitting window of "
                                    "surface_fitting_radius 100000 m leaves their cells nodata), so their statistics "
                                    "in _basin_details.csv are nodata.\n"))
      << result.standard_output;
}

TEST(QelBasicMetricsBasins, AnOutletAboveTheThirdOrderTrunkSelectsTheBasinOfTheTrunksHead)
{
  // The outlet lies on the first-order channel that runs down column 14 of
  // the branching tree. Outlets snap down their flow paths to the first
  // channel of order 3, the trunk's head, whatever the search radius: the
  // basin is that of the trunk head's junction, every cell above the
  // trunk's last cell before the lower tributary joins. Neither
  // second-order channel's basin, nor the tributary's own, nor the cells
  // below that confluence belong to it.
  using qeltest::kTreeRows;
  using qeltest::kTreeCols;
  ScratchDir dir;
  const std::vector<float> dem = qeltest::write_branching_tree_with_outlet(dir);
  const qeltest::TreeCell head = qeltest::kTreeTrunkHead;
  // The expected cells come from a separate walk over the DEM and not from the program. The outlet
  // given is the cell one row above the lower confluence, so the joining tributary's cells stay
  // out of the set.
  const std::set<int> expected = qeltest::cells_draining_through(
      dem, kTreeRows, kTreeCols, {qeltest::kTreeLowerConfluence.row - 1, qeltest::kTreeLowerConfluence.col});
  // These four lines check the expected set itself before the program runs. It must hold the
  // western tributary and the western confluence, and must leave out the lower confluence and a
  // cell on the lower tributary. If the fixture changes its shape, the test fails here and not in
  // the comparison at the end.
  ASSERT_TRUE(expected.count(10 * kTreeCols + qeltest::kTreeWestTributary.col));
  ASSERT_TRUE(expected.count(qeltest::kTreeWestConfluence.row * kTreeCols + qeltest::kTreeWestConfluence.col));
  ASSERT_FALSE(expected.count(qeltest::kTreeLowerConfluence.row * kTreeCols + qeltest::kTreeLowerConfluence.col));
  ASSERT_FALSE(expected.count(66 * kTreeCols + 40));

  // Runs once with the default search radius and once with 2 nodes. Both have to give the same
  // basin, since the snapping goes by stream order.
  for (const char* radius : {"", "search_radius_nodes: 2\n"})
  {
    SCOPED_TRACE(radius);
    // The driver does not ask for basins by a switch of their own: naming the outlet file is
    // enough to turn the selection on.
    const auto result = run_with(dir, std::string(radius) +
                                          "threshold_contributing_pixels: 50\nbasin_outlet_csv: outlets.csv\n"
                                          "print_basin_raster: true\nprint_junctions_to_csv: true\n"
                                          "print_stream_order_raster: true\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    // The network has the shape drawn: first order on the tributary, second
    // below its confluence, third on the trunk above and below the lower
    // tributary, which is first order.
    const std::vector<float> order = bil_cells(dir.file("run_SO"));
    // Reads the stream order by row and column, so the expectations below can be compared with the
    // drawing of the tree.
    auto order_at = [&](int row, int col) { return order[static_cast<std::size_t>(row * kTreeCols + col)]; };
    EXPECT_EQ(order_at(10, qeltest::kTreeWestTributary.col), 1.0f);
    EXPECT_EQ(order_at(30, 20), 2.0f);
    EXPECT_EQ(order_at(40, head.col), 3.0f);
    EXPECT_EQ(order_at(70, head.col), 3.0f);
    EXPECT_EQ(order_at(66, 40), 1.0f);

    // The junction at the trunk's head, found in the junction table by the
    // coordinates of its cell centre.
    const Table junctions = read_table(dir.file("run_JN.csv"));
    // Stays at -1 if no junction has the wanted coordinates, which the assertion after the loop
    // turns into a failure before the number is used.
    int head_junction = -1;
    // Compares doubles with ==, which holds because cell centres on this grid are whole numbers:
    // column 14 is centred at 500000 + 14.5 x 10 = 500145. The y coordinate is counted up from the
    // southern edge, as row 0 is the northernmost.
    for (std::size_t i = 0; i < junctions.rows.size(); ++i)
      if (junctions.number(i, "x") == 500000 + (head.col + 0.5) * 10 &&
          junctions.number(i, "y") == 4000000 + (kTreeRows - head.row - 0.5) * 10)
        head_junction = static_cast<int>(junctions.number(i, "junction"));
    ASSERT_GE(head_junction, 0);
    const Table basins = read_table(dir.file("run_AllBasinsInfo.csv"));
    ASSERT_EQ(basins.rows.size(), 1u);
    EXPECT_EQ(basins.number(0, "outlet_junction"), head_junction);

    const std::vector<float> painted = bil_cells(dir.file("run_AllBasins"));
    std::set<int> basin;
    std::set<float> values;
    // Gathers the cells of the painted basin and, apart from them, the values they carry, so that
    // the shape and the label are checked separately.
    for (std::size_t cell = 0; cell < painted.size(); ++cell)
      if (painted[cell] != kNoData)
      {
        basin.insert(static_cast<int>(cell));
        values.insert(painted[cell]);
      }
    // The basin raster carries the number of the outlet junction. A set of exactly one value
    // excludes an empty raster as well as a second basin.
    EXPECT_EQ(values, (std::set<float>{static_cast<float>(head_junction)}));
    // Wrapping the comparison in EXPECT_TRUE means that a failure reports the two sizes and not
    // two long lists of cells.
    EXPECT_TRUE(basin == expected) << "the basin has " << basin.size() << " cells, the trunk head's "
                                   << expected.size();
  }
}

// Recomputes each basin's statistics from rasters that the same run wrote. Junction coordinates
// are turned into cells, the flow directions lead from the junction to the basin's outlet,
// upslope_cells collects the basin and five_statistics sums it up. The fitting, routing and table
// code of the program is used just through its files.
TEST(QelBasicMetricsBasins, StatisticsEqualAnIndependentCountOfTheWrittenRasters)
{
  ScratchDir dir;
  const auto result = run_on_example(dir,
                                     "print_slope: true\nprint_curvature: true\nsurface_fitting_radius: 90\n"
                                     "calculate_basin_statistics: true\nprint_flow_direction_raster: true\n"
                                     "print_junctions_to_csv: true\nthreshold_contributing_pixels: 200\n"
                                     "minimum_basin_size_pixels: 2000\nmaximum_basin_size_pixels: 100000\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table details = read_table(dir.file("j_basin_details.csv"));
  // Two identifying columns, the id and the junction number, plus five statistics each for slope
  // and curvature make 12.
  EXPECT_EQ(details.header.size(), 12u);
  ASSERT_GE(details.rows.size(), 3u);
  const Table junctions = read_table(dir.file("j_JN.csv"));
  const QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  const int nrows = dem.get_NRows(), ncols = dem.get_NCols();
  const std::vector<float> codes = bil_cells(dir.file("j_FlowDirection"));
  const std::vector<float> slope = bil_cells(dir.file("j_SLOPE"));
  const std::vector<float> curvature = bil_cells(dir.file("j_CURV"));

  // Junction cells from their coordinates, by the library's point-to-cell rule.
  const float res = dem.get_DataResolution();
  // The northern edge of the grid, from which rows are counted. It is built from the southern edge
  // because the raster gives its minimum y.
  const double y_top = dem.get_YMinimum() + nrows * res;
  std::map<int, int> cell_of_junction, receiver_of;
  for (std::size_t i = 0; i < junctions.rows.size(); ++i)
  {
    const int junction = static_cast<int>(junctions.number(i, "junction"));
    // Rounding down gives the column whose span holds the point: on 60 m cells, a junction 150 m
    // east of the edge gives 2.5 and so column 2. The row is found in the same way, downwards from
    // the top edge.
    const int col = static_cast<int>(std::floor((junctions.number(i, "x") - dem.get_XMinimum()) / res));
    const int row = static_cast<int>(std::floor((y_top - junctions.number(i, "y")) / res));
    cell_of_junction[junction] = row * ncols + col;
    // The column's name starts with a space in the written header, so the lookup needs it too.
    receiver_of[junction] = static_cast<int>(junctions.number(i, " receiver_junction"));
  }
  // The same codes as in upslope_cells, here as steps in the flat index: one row down adds ncols
  // and one column west subtracts 1. The walk below can then move by a single addition.
  const std::map<int, int> step = {{1, 1},          {2, ncols + 1},  {4, ncols},       {8, ncols - 1},
                                   {16, -1},        {32, -ncols - 1}, {64, -ncols},     {128, -ncols + 1}};
  for (std::size_t b = 0; b < details.rows.size(); ++b)
  {
    // Ids have to be the row numbers, counted from 0 without gaps.
    EXPECT_EQ(details.number(b, "id"), static_cast<double>(b));
    const int junction = static_cast<int>(details.number(b, "junction_number"));
    // The basin's outlet: the cell just above its receiver junction on the
    // junction's link (the junction's own cell at base level).
    int outlet = cell_of_junction.at(junction);
    const int receiver_cell = cell_of_junction.at(receiver_of.at(junction));
    // A junction at base level names itself as its receiver. It has no link to walk down, so its
    // own cell remains the outlet.
    if (receiver_of.at(junction) != junction)
      for (;;)
      {
        // map::at throws when a cell has no direction. A walk that misses the receiver thus ends
        // the test with an error at base level and does not wander on.
        const int next = outlet + step.at(static_cast<int>(codes[static_cast<std::size_t>(outlet)]));
        // The walk stops one cell short. The receiver's own cell also gathers the water of the
        // channels that join there, so starting from it would add their ground to this basin.
        if (next == receiver_cell)
          break;
        outlet = next;
      }
    const std::vector<int> cells = upslope_cells(codes, nrows, ncols, outlet);
    const struct
    {
        // The rows hold references and do not copy the grids. Both grids live in the test's scope,
        // outside the loop over basins.
        const std::vector<float>& raster;
        const char* prefix;
    } metrics[] = {{slope, "slope"}, {curvature, "curv"}};
    for (const auto& metric : metrics)
    {
      std::vector<float> values;
      // Nodata cells are left out, as a single -9999 would become the minimum and shift the other
      // ranks.
      for (int cell : cells)
        if (metric.raster[static_cast<std::size_t>(cell)] != kNoData)
          values.push_back(metric.raster[static_cast<std::size_t>(cell)]);
      // five_statistics reads the first and the last value, so an empty basin has to stop the test
      // here.
      ASSERT_FALSE(values.empty());
      const std::vector<double> expected = five_statistics(values);
      const char* names[5] = {"_max", "_84", "_median", "_16", "_min"};
      // The tolerance scales with the expected value, and the small constant added to it keeps the
      // check usable when that value is 0.
      for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(details.number(b, std::string(metric.prefix) + names[k]), expected[k],
                    1e-5 * std::fabs(expected[k]) + 1e-12)
            << "basin " << b << " " << metric.prefix << names[k];
    }
  }
}

// ---------------------------------------------------------------------------
// Swath profiles
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsSwath, LineAcrossAVValleyGivesItsMeanElevationPerBin)
{
  // A straight V-valley along the columns: z = 100 + 0.5 |x - x_c| with the
  // thalweg 455 m east of the first column's centre, on 10 m cells.
  const int nrows = 40, ncols = 121;
  // The thalweg lies midway between the centres of columns 45 and 46, at 450 and 460 m. The lowest
  // cells therefore stand at 100 + 0.5 x 5 = 102.5, and none sits on the kink itself.
  const double res = 10, slope = 0.5, thalweg = 455;
  std::vector<float> values;
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
      values.push_back(static_cast<float>(100 + slope * std::fabs(col * res - thalweg)));
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), nrows, ncols, values);
  // The baseline runs west to east through the cell centres of row 20.
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  QelCoordinateConverterLLandUTM converter;
  std::ostringstream points;
  // Twelve digits leave about ten decimals of a degree, far finer than a millimetre. The stream's
  // default of six would leave four, which can move a point by several metres.
  points.precision(12);
  points << "latitude,longitude\n";
  // Only the two ends of the line are written, and the program has to place the points between
  // them.
  for (int col : {0, ncols - 1})
  {
    double latitude = 0, longitude = 0;
    dem.get_lat_and_long_locations(20, col, latitude, longitude, converter);
    points << latitude << "," << longitude << "\n";
  }
  qeltest::write_file(dir.file("swath.csv"), points.str());
  // The points table is opened under its name alone, in the working directory.
  const auto result = run_with(dir, "calculate_swath_along_line: true\nswath_points_csv: swath.csv\n"
                                    "swath_point_spacing: 10\nswath_width: 200\nswath_bin_spacing: 100\n"
                                    "convert_csv_to_geojson: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;

  // The baseline table carries positions to the millimetre and converts.
  const Table baseline = read_table(dir.file("run_swath_baseline.csv"));
  EXPECT_EQ(baseline.header, (std::vector<std::string>{"easting", "northing", "latitude", "longitude"}));
  // The ends lie 120 cells or 1200 m apart, so a spacing of 10 m gives 121 points, one for each
  // column.
  ASSERT_EQ(baseline.rows.size(), static_cast<std::size_t>(ncols));
  // Row 20 of 40 is centred 19.5 cells above the southern edge, at 4000000 + 195.
  EXPECT_NEAR(baseline.number(0, "northing"), 4000000 + (nrows - 20 - 0.5) * res, 0.01);
  EXPECT_TRUE(qeltest::is_valid_json(dir.file("run_swath_baseline.geojson")));

  const Table swath = read_table(dir.file("run_swath.csv"));
  EXPECT_EQ(swath.header.size(), 8u);
  ASSERT_GE(swath.rows.size(), 10u);
  const double length = (ncols - 1) * res;
  for (std::size_t b = 0; b < swath.rows.size(); ++b)
  {
    // A bin that caught no cells has no mean to compare.
    if (swath.number(b, "n_samples") <= 0)
      continue;
    // The analytic mean of the V over the ground the bin's cells cover: the
    // cells whose distance along the baseline lies in [mid - 50, mid + 50),
    // each spanning its 10 m.
    const double mid = swath.number(b, "distance");
    // First and last are the centres of the outermost cells in the bin, held to the ends of the
    // line. For a midpoint of 150 they are 100 and 190, because the bin is open at 200, and with
    // half a cell added on each side the ground runs from 95 to 195.
    const double first = std::max(0.0, std::ceil((mid - 50) / res) * res);
    const double last = std::min(length, (std::ceil((mid + 50) / res) - 1) * res);
    const double from = first - res / 2, to = last + res / 2;
    // An antiderivative of 100 + 0.5 |x - 455|. Writing the square as d times |d| keeps the sign,
    // so one formula serves both sides of the thalweg and a bin that spans it. From 95 to 195 it
    // gives a mean of 100 + 0.5 x 310 = 255.
    auto integral = [&](double x) {
      const double d = x - thalweg;
      return 100 * x + slope * 0.5 * d * std::fabs(d);
    };
    const double analytic = (integral(to) - integral(from)) / (to - from);
    EXPECT_NEAR(swath.number(b, "mean_elevation"), analytic, 0.01 * analytic) << "bin at " << mid;
  }

  // Spacings that would put more points or bins on the line of about 1200 m
  // than the DEM has cells (4840) stop the run naming the key: at least
  // about 1200 / 4840 = 0.248.
  const struct
  {
      const char* key;
  } spacings[] = {{"swath_point_spacing"}, {"swath_bin_spacing"}};
  for (const auto& c : spacings)
  {
    const std::string key = c.key;
    // The other spacing keeps its working value, so the refusal can only come from the key under
    // test.
    const std::string other = key == "swath_point_spacing" ? "swath_bin_spacing: 100\n" : "swath_point_spacing: 10\n";
    const auto refused = run_with(dir, "calculate_swath_along_line: true\nswath_points_csv: swath.csv\n"
                                       "swath_width: 200\n" + other + key + ": 1e-30\n");
    EXPECT_EQ(refused.exit_status, 1) << key;
    // The message is matched just up to 0.24, because the exact quotient depends on the measured
    // length of the line.
    EXPECT_TRUE(qeltest::contains(refused.standard_output,
                                  "the parameter \"" + key + "\" is 1e-30; it must be at least 0.24"))
        << refused.standard_output;
  }
}

// ---------------------------------------------------------------------------
// The steady-state landscape
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsSteadyState, SameSeedSameLandscapeAndTheRunUsesIt)
{
  // Runs the program in a directory without any DEM, so the landscape has to be made from the
  // switches alone. The seed is passed as text so that a case can give a fraction.
  auto make = [](const ScratchDir& dir, const std::string& seed, int cycles) {
    const std::string switches = "create_a_steady_landscape: true\nsteady_state_nrows: 40\nsteady_state_ncols: 60\n"
                                 "random_seed: " + seed + "\nsteady_state_n_cycles: " + std::to_string(cycles) +
                                 "\nwrite_hillshade: true\n";
    // No DEM exists under the parameter file's names.
    return run_with(dir, switches);
  };
  ScratchDir first, second, truncated, unsnapped;
  // The first two runs have identical settings and check repeatability. The third changes just the
  // seed's text, and the fourth just the number of cycles.
  ASSERT_EQ(make(first, "2", 3).exit_status, 0);
  ASSERT_EQ(make(second, "2", 3).exit_status, 0);
  ASSERT_EQ(make(truncated, "2.9", 3).exit_status, 0);
  ASSERT_EQ(make(unsnapped, "2", 0).exit_status, 0);
  const std::string snapped = qeltest::read_file(first.file("run_ds_snapped.bil"));
  EXPECT_EQ(qeltest::read_file(second.file("run_ds_snapped.bil")), snapped);
  // A seed of 2.9 is cut to 2 and not rounded to 3, so it yields the same landscape as the first
  // run.
  EXPECT_EQ(qeltest::read_file(truncated.file("run_ds_snapped.bil")), snapped);
  EXPECT_EQ(qeltest::read_file(first.file("dem_ds_initial.bil")),
            qeltest::read_file(second.file("dem_ds_initial.bil")));
  // Three cycles must have changed the surface. Without this check the equalities above would also
  // hold for a program that copied its starting surface.
  EXPECT_NE(qeltest::read_file(first.file("dem_ds_initial.bil")), snapped);
  // With no cycles the final surface is the starting one, byte for byte.
  EXPECT_EQ(qeltest::read_file(unsnapped.file("run_ds_snapped.bil")),
            qeltest::read_file(unsnapped.file("dem_ds_initial.bil")));
  // Later outputs carry the landscape's name; the echo keeps the file's.
  EXPECT_TRUE(qeltest::file_exists(first.file("run_ds_snapped_hs.bil")));
  // The starting surface takes the DEM's name as its prefix and the final one takes the write
  // name. Each has a hillshade of its own.
  EXPECT_TRUE(qeltest::file_exists(first.file("dem_ds_initial_hs.bil")));
  EXPECT_TRUE(qeltest::file_exists(first.file("run_ingestedParam.param")));
  EXPECT_EQ(bil_cells(first.file("run_ds_snapped")).size(), 40u * 60u);
}

// ---------------------------------------------------------------------------
// Tagging
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsTagging, DivideFinderTagsTheTwoEdgeStrips)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  const auto result = run_with(dir, "divide_finder: true\nn_row_or_col_for_strips: 3\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> tags = bil_cells(dir.file("run_tagged"));
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
    {
      // A setting of 3 tags four rows on each edge: rows 0 to 3 take the tag 0 and rows 26 to 29
      // the tag 1, with nodata between them.
      const float expected = row <= 3 ? 0.0f : row >= kRows - 4 ? 1.0f : kNoData;
      ASSERT_EQ(tags[row * kCols + col], expected) << row << "," << col;
    }
  // Everything drains to the southern edge, so every node takes the tag 1.
  for (float tag : bil_cells(dir.file("run_tagged_basins")))
    if (tag != kNoData)
    {
      EXPECT_EQ(tag, 1.0f);
    }
}

// ---------------------------------------------------------------------------
// Network and basin outputs on the example DEM
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsNetwork, EveryNetworkAndBasinOutputOfOneRun)
{
  // Turns on many outputs in one run and compares the directory's full content with a list built
  // here. A new output file, or one that goes missing, fails the test until the list is changed to
  // match.
  ScratchDir dir;
  const auto result = run_on_example(
      dir,
      "surface_fitting_radius: 90\nthreshold_contributing_pixels: 500\nminimum_basin_size_pixels: 2000\n"
      "maximum_basin_size_pixels: 100000\nprint_channels_to_csv: true\nuse_extended_channel_data: true\n"
      "print_channel_data_plus_surface_metrics: true\nprint_junctions_to_csv: true\nprint_sources_to_csv: true\n"
      "print_channel_tips_raster: true\nchannel_tips_pixel_distance: 3\nextract_ridges: true\n"
      "print_junction_angles_to_csv: true\nprint_segment_bearings_and_gradients_to_csv: true\n"
      "calculate_hypsometric_integral: true\nclip_raster_to_basins: true\nprint_basin_perimeters: true\n"
      "print_chi_data_maps: true\nprint_basin_raster: true\nprint_junction_angles_to_csv_in_basins: true\n"
      "print_segment_bearings_and_gradients_to_csv_in_basins: true\nconvert_csv_to_geojson: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "Finished with basins"));

  const Table basins = read_table(dir.file("j_AllBasinsInfo.csv"));
  const std::size_t n_basins = basins.rows.size();
  ASSERT_GE(n_basins, 3u);
  std::set<std::string> expected = {"run.driver", "j_ingestedParam.param"};
  // With the conversion switch on, each of these tables must have a GeoJSON file beside it, so
  // every name is entered twice.
  for (const char* table : {"_ATsources", "_CN", "_CN_surface_metrics", "_FULL_Basins_JAngles", "_FULL_JAngles", "_JN",
                            "_Ridges", "_basins_segment_bearings", "_segment_bearings", "_chi_data_map"})
  {
    expected.insert(std::string("j") + table + ".csv");
    expected.insert(std::string("j") + table + ".geojson");
  }
  // Files without a converted partner: four hold no GeoJSON copy of a table here, and the two
  // vector files are written as GeoJSON in the first place.
  for (const char* other : {"_ATsources_rowcol_nodeindices_for_Arc.csv", "_AllBasinsInfo.csv", "_HI.csv",
                            "_segment_bearings_vector.geojson", "_basins_segment_bearings_vector.geojson"})
    expected.insert(std::string("j") + other);
  for (const char* raster : {"_AllBasins", "_BASINCLIP", "_chan_tips"})
  {
    expected.insert(std::string("j") + raster + ".bil");
    expected.insert(std::string("j") + raster + ".hdr");
  }
  // Perimeter files are numbered by the basin's position, from 0, and each basin has three of
  // them.
  for (std::size_t i = 0; i < n_basins; ++i)
    for (const char* perimeter : {"_perimeter.csv", "_CLEANperimeter.csv", "_CLEAN_ORDEREDperimeter.csv"})
      expected.insert("j_basin_" + std::to_string(i) + perimeter);
  EXPECT_EQ(qeltest::directory_names(dir.path()), expected);
  for (const std::string& name : expected)
  {
    // The length is tested first because size() - 8 would wrap round on a shorter name. The ending
    // ".geojson" is eight characters long.
    if (name.size() > 8 && name.substr(name.size() - 8) == ".geojson")
    {
      EXPECT_TRUE(qeltest::is_valid_json(dir.file(name))) << name;
    }
  }

  EXPECT_EQ(read_table(dir.file("j_CN.csv")).header.back(), "upstream_JI");
  const Table metrics = read_table(dir.file("j_CN_surface_metrics.csv"));
  EXPECT_EQ(metrics.header.back(), "curvature");
  EXPECT_EQ(read_table(dir.file("j_chi_data_map.csv")).header.size(), 13u);

  // Each hypsometric row's proportions add up to one.
  const Table hypsometry = read_table(dir.file("j_HI.csv"));
  ASSERT_FALSE(hypsometry.rows.empty());
  // Takes every 97th row, which spreads the check over the table without adding up every row.
  for (std::size_t r = 0; r < hypsometry.rows.size(); r += 97)
  {
    double sum = 0;
    // The proportions start at the column for the first bin, midpoint_250, and run to the end of
    // the header, so a column added after them would be counted in the sum.
    for (std::size_t c = hypsometry.at("midpoint_250"); c < hypsometry.header.size(); ++c)
      sum += std::stod(hypsometry.rows[r][c]);
    EXPECT_NEAR(sum, 1.0, 1e-6) << r;
  }
  // Three tip cells per source, where channels do not overlap.
  const Table sources = read_table(dir.file("j_ATsources.csv"));
  long tips = 0;
  for (float cell : bil_cells(dir.file("j_chan_tips")))
    tips += cell == 1.0f;
  // A tip of 3 cells gives at most 3 for each source. Short channels and shared cells lower the
  // count, so the bound below asks for 2 on average.
  EXPECT_LE(tips, 3 * static_cast<long>(sources.rows.size()));
  EXPECT_GE(tips, 2 * static_cast<long>(sources.rows.size()));
  // The clipped DEM is cut to the basins.
  const QelRaster clipped(dir.file("j_BASINCLIP"), "bil", QelRasterReading());
  // The clipped raster must hold fewer than 517 x 545 = 281765 cells. The LL suffix makes the
  // product a 64-bit number.
  EXPECT_LT(clipped.get_NCells(), 517LL * 545LL);
}

// The spiral trimmer cuts the flow grid smaller than the DEM; the slope of
// the channel table is still the slope raster's value at the node's place.
TEST(QelBasicMetricsNetwork, SurfaceMetricsFollowTheTrimmedFlowGrid)
{
  ScratchDir dir;
  const auto result = run_on_example(
      dir, "surface_fitting_radius: 90\nthreshold_contributing_pixels: 500\nprint_slope: true\n"
           "print_channels_to_csv: true\nprint_channel_data_plus_surface_metrics: true\n"
           "remove_nodes_influenced_by_edge: true\nremove_outer_nodes_for_edge_influence: true\n"
           "use_spiral_trimmer_for_edge_influence: true\nprint_fill_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const QelRaster slope(dir.file("j_SLOPE"), "bil", QelRasterReading());
  const QelRaster filled(dir.file("j_Fill"), "bil", QelRasterReading());
  // The "_Fill" raster is written before the trimming: the DEM's grid.
  EXPECT_TRUE(filled.does_raster_have_same_dimensions(slope));
  const QelRaster no_edge(dir.file("j_NoEdge"), "bil", QelRasterReading());
  // Makes sure that the trimming really took rows or columns away. On grids of equal size, a
  // mix-up of the two grids' indices could not be seen below.
  EXPECT_LT(no_edge.get_NCells(), slope.get_NCells());

  const Table table = read_table(dir.file("j_CN_surface_metrics.csv"));
  ASSERT_GT(table.rows.size(), 100u);
  QelCoordinateConverterLLandUTM converter;
  const float res = slope.get_DataResolution();
  // Rows and columns are worked out from the slope raster's own edges, never from the trimmed
  // grid, which starts at another corner.
  const double y_top = slope.get_YMinimum() + slope.get_NRows() * res;
  long compared = 0;
  for (std::size_t i = 0; i < table.rows.size(); ++i)
  {
    double northing = 0, easting = 0;
    // The table holds degrees, so each node is projected back to metres. Naming zone 16 keeps
    // every point in the DEM's zone, also one whose longitude lies past the zone's limit.
    converter.LLtoUTM_ForceZone(22, table.number(i, "latitude"), table.number(i, "longitude"), northing, easting, 16);
    const int col = static_cast<int>(std::floor((easting - slope.get_XMinimum()) / res));
    const int row = static_cast<int>(std::floor((y_top - northing) / res));
    const float expected = slope.get_data_element(row, col);
    const double written = table.number(i, "slope");
    // Nodes without a slope are passed over here, and the count after the loop ensures that enough
    // others were compared.
    if (written == kNoData)
      continue;
    ++compared;
    ASSERT_NEAR(written, expected, 1e-5 * std::fabs(expected) + 1e-9) << "row " << i;
  }
  EXPECT_GT(compared, 100);
}

// ---------------------------------------------------------------------------
// Terrain editing
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsTerrain, PunchingAndTheValleyTroughKeepTheDemOutsideThePunchedCells)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  // The punching raster marks the valley and the cells either side of it.
  std::vector<float> punch;
  // Marks three columns with 500 and all others with 5000. The two numbers lie on either side of
  // the cut at 1000 that the loop below applies, so the three columns are punched and the
  // hillsides stay.
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
      punch.push_back(std::abs(col - kCentre) <= 1 ? 500.0f : 5000.0f);
  punch[5 * kCols + kCentre] = kNoData;  // keeps its elevation
  write_utm_bil(dir.file("DEM_punch"), kRows, kCols, punch);
  const auto result = run_with(dir, "punch_nodata: true\nget_valley_centreline: true\ncentreline_loops: 2\n"
                                    "minimum_bank_elevation_window_radius: 15\n"
                                    "print_nearest_to_nodata_rasters: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;

  const std::vector<float> dem = valley_cells();
  const std::vector<float> punched = bil_cells(dir.file("run_Punched"));
  const std::vector<float> trough = bil_cells(dir.file("run_RiverTrough"));
  for (std::size_t i = 0; i < dem.size(); ++i)
  {
    // Restates the punching rule independently: a cell goes when its mark holds data and is at
    // most 1000. A nodata mark is below 1000 as a number and must still leave its cell alone.
    const bool is_punched = punch[i] != kNoData && punch[i] <= 1000.0f;
    EXPECT_EQ(punched[i], is_punched ? kNoData : dem[i]) << i;
    if (!is_punched)
    {
      EXPECT_EQ(trough[i], dem[i]) << i;
    }
    else
    {
      // Punched cells get new elevations in the trough. The test fixes no value for them and just
      // requires that no hole remains.
      EXPECT_NE(trough[i], kNoData) << i;
    }
  }
  const Table centreline = read_table(dir.file("run_valley_centreline_nodes.csv"));
  ASSERT_GE(centreline.rows.size(), 2u);
  // The distances must fall strictly from row to row, so the nodes run downstream without a
  // repeat, and the last one is the outlet at 0.
  for (std::size_t i = 1; i < centreline.rows.size(); ++i)
    EXPECT_LT(centreline.number(i, " flow distance(m)"), centreline.number(i - 1, " flow distance(m)"));
  EXPECT_EQ(centreline.number(centreline.rows.size() - 1, " flow distance(m)"), 0.0);

  // The DEM itself has no nodata: nothing to find, and the imposed river is the DEM.
  for (float cell : bil_cells(dir.file("run_DistToND")))
    ASSERT_EQ(cell, kNoData);
  // With no nodata in the DEM there is no river to impose, so all cells must come through
  // unchanged.
  EXPECT_EQ(bil_cells(dir.file("run_ImposedRiver")), dem);
}

TEST(QelBasicMetricsTerrain, ImposedAndCentredFixedChannels)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  QelCoordinateConverterLLandUTM converter;
  // Three points down the valley, a little off their cell centres, 10 m apart
  // but the last, which leaves a gap of two cells.
  std::ostringstream channel;
  // Coordinates near 4000000 have seven digits before the point. The stream's default of six would
  // round them by metres and lose the small offsets used below.
  channel.precision(12);
  channel << "latitude,longitude,X,Y,elevation(m),flow distance(m)\n";
  const int rows[] = {10, 11, 14};
  for (int row : rows)
  {
    double latitude = 0, longitude = 0, x = 0, y = 0;
    dem.get_lat_and_long_locations(row, kCentre, latitude, longitude, converter);
    dem.get_x_and_y_locations(row, kCentre, x, y);
    // The offsets of 2 and 3 m are less than half a 10 m cell, so each point stays in its own cell
    // and still has to be moved to the centre. The flow distances for rows 10, 11 and 14 are 190,
    // 180 and 150 m.
    channel << latitude << "," << longitude << "," << x + 2 << "," << y - 3 << ","
            << valley_elevation(row, kCentre) << "," << (kRows - 1 - row) * 10 << "\n";
  }
  qeltest::write_file(dir.file("river.csv"), channel.str());
  const auto result =
      run_with(dir, "impose_single_channel: true\nbuffer_single_channel: false\nsingle_channel_drop: 2\n"
                    "fixed_channel_csv_name: river.csv\ncentre_and_interpolate_channel_coordinates: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> imposed = bil_cells(dir.file("run_imposed_channels"));
  const std::vector<float> original = valley_cells();
  for (int row = 0; row < kRows; ++row)
  {
    const std::size_t cell = static_cast<std::size_t>(row * kCols + kCentre);
    // Just the three listed cells are lowered, by the drop of 2 m. Rows 12 and 13 in the gap keep
    // their elevation, because the interpolated point goes to a table and not into this raster.
    const bool on_channel = row == 10 || row == 11 || row == 14;
    EXPECT_FLOAT_EQ(imposed[cell], original[cell] - (on_channel ? 2.0f : 0.0f)) << row;
  }
  // The centring table has the points on cell centres; the interpolated one
  // adds a point in the gap. The tables go to the write path.
  const Table centred = read_table(dir.file("centred_river.csv"));
  ASSERT_EQ(centred.rows.size(), 3u);
  // The offset of 2 m must be gone: X is the centre of the valley's column, 5 m past its western
  // edge.
  EXPECT_NEAR(centred.number(0, "X"), 500000 + 10 * kCentre + 5, 1e-3);
  const Table interpolated = read_table(dir.file("interpolated_river.csv"));
  EXPECT_EQ(interpolated.rows.size(), 4u);
}

// A channel of bare x, y and elevation: the tables get the flow distances of
// the DEM with the channel imposed, and the run ends there, with status 0 and
// the end-of-run notes as its last line.
TEST(QelBasicMetricsTerrain, ChannelPreparedFromXYEndsTheRun)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  std::ostringstream channel;
  channel.precision(12);
  channel << "X,Y,elevation(m)\n";
  const int rows[] = {10, 11, 14};
  for (int row : rows)
  {
    double x = 0, y = 0;
    dem.get_x_and_y_locations(row, kCentre, x, y);
    channel << x + 2 << "," << y - 3 << "," << valley_elevation(row, kCentre) << "\n";
  }
  qeltest::write_file(dir.file("river.csv"), channel.str());
  // The drainage area raster is asked for as a witness. It belongs to the flow block, so its
  // absence below shows that the run ended before that point, and the unknown key gives the last
  // line something to report.
  const auto result = run_with(dir, "prepare_single_channel_from_xy: true\nfixed_channel_csv_name: river.csv\n"
                                    "single_channel_drop: 2\nprint_d8_drainage_area_raster: true\nnot_a_key: 1\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_FALSE(qeltest::contains(result.standard_output, "I'm all finished!"));
  // The flow block, which comes after, did not run.
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_d8_area.bil")));
  const std::vector<std::string> lines = qeltest::lines_of(result.standard_output);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "This is a tough computation and I think you should treat yourself to some chocolate.");
  // The note on unused keys has to follow the tool's own closing words, so an early end passes
  // through the same last step as a full run.
  EXPECT_EQ(lines.back(), "Warning: the parameter file " + dir.path() +
                              "/run.driver gave 1 key that this program does not use, ignored in this run: "
                              "\"not_a_key\".");

  // Centred on their cells, with the elevations given and the flow distance
  // down the valley (10 m a row to the last row), which falls down-valley.
  const Table centred = read_table(dir.file("centred_river.csv"));
  ASSERT_EQ(centred.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
  {
    EXPECT_NEAR(centred.number(i, "X"), 500000 + 10 * kCentre + 5, 1e-3) << i;
    EXPECT_NEAR(centred.number(i, "elevation(m)"), valley_elevation(rows[i], kCentre), 1e-3) << i;
    // The input gave no distances, so these were routed by the program: rows 10, 11 and 14 lie
    // 190, 180 and 150 m from the last row. The header is looked up without a space in the name.
    EXPECT_NEAR(centred.number(i, "flowdistance(m)"), (kRows - 1 - rows[i]) * 10.0, 1e-3) << i;
  }
  // The gap of two cells between the last two points gets a point.
  EXPECT_EQ(read_table(dir.file("interpolated_river.csv")).rows.size(), 4u);
}

// ---------------------------------------------------------------------------
// Single channel, bearings and tags
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsChannels, SingleChannelBearingsAndTags)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  QelCoordinateConverterLLandUTM converter;
  // Returns one table line for the centre of a cell, with enough digits that the program finds the
  // same cell again.
  auto point = [&](int row, int col) {
    double latitude = 0, longitude = 0;
    dem.get_lat_and_long_locations(row, col, latitude, longitude, converter);
    std::ostringstream text;
    text.precision(12);
    text << latitude << "," << longitude << "\n";
    return text.str();
  };
  // The file's name carries no extension. It lists two sources, and the checks below expect the
  // channel of the first one alone.
  qeltest::write_file(dir.file("single_channel_source"), "latitude,longitude\n" + point(3, 4) + point(20, 4));
  std::string valley = "latitude,longitude\n";
  for (int row = 5; row < 17; ++row)
    valley += point(row, kCentre);
  qeltest::write_file(dir.file("valley.csv"), valley);
  // One tag, on the valley cell of row 20.
  std::vector<float> tags(valley_cells().size(), kNoData);
  // One tagged cell in an otherwise empty raster, so every tag found in the result has to come
  // from it.
  tags[20 * kCols + kCentre] = 3;
  write_utm_bil(dir.file("tags"), kRows, kCols, tags);

  const auto result = run_with(dir, "extract_single_channel: true\nchannel_and_valley_width_extraction: true\n"
                                    "valley_points_csv: valley.csv\ntag_nodes: true\ntagged_raster_input_name: tags\n"
                                    "upslope_tagging_distance: 1000000\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  // The first source only: across the hillside to the valley, then down it.
  const Table channel = read_table(dir.file("run_single_channel_nodes.csv"));
  // The path crosses kCentre - 4 cells of the hillside before the valley and then takes the valley
  // cells of rows 3 to 29, which are kRows - 3.
  ASSERT_EQ(channel.rows.size(), static_cast<std::size_t>(kCentre - 4 + kRows - 3));
  EXPECT_EQ(channel.number(0, "row"), 3);
  EXPECT_EQ(channel.number(0, "column"), 4);
  EXPECT_EQ(channel.number(channel.rows.size() - 1, " flow distance(m)"), 0.0);
  // The table must carry the write prefix. A file under the bare name would be shared by all runs
  // in a directory.
  EXPECT_FALSE(qeltest::file_exists(dir.file("single_channel_nodes.csv")));
  // Twelve points with the spacing of 4: bearings of the middle four, due south (180).
  const Table bearings = read_table(dir.file("run_bearings.csv"));
  // A bearing needs 4 points on either side, so 12 points leave 12 - 8 = 4 of them.
  ASSERT_EQ(bearings.rows.size(), 4u);
  for (std::size_t i = 0; i < bearings.rows.size(); ++i)
    EXPECT_NEAR(bearings.number(i, "bearing_degree"), 180.0, 1e-3);
  // Everything upslope of the tagged valley cell takes its tag: rows 0 to 20.
  const std::vector<float> tagged = bil_cells(dir.file("run_upslope_tagged_pixels"));
  // The outermost columns are left out of the check. Elsewhere the ground of rows 0 to 20 drains
  // through the tagged cell, and everything below it must stay nodata.
  for (int row = 0; row < kRows; ++row)
    for (int col = 1; col + 1 < kCols; ++col)
      EXPECT_EQ(tagged[row * kCols + col], row <= 20 ? 3.0f : kNoData) << row << "," << col;
}

// ---------------------------------------------------------------------------
// The remaining rasters and tables, each under its switch
// ---------------------------------------------------------------------------

namespace
{
// "latitude,longitude" of the centres of the listed cells of `dem`.
std::string points_table(const std::string& dem_base, const std::vector<std::pair<int, int>>& cells,
                         const std::string& header = "latitude,longitude", const std::string& extra = "")
{
  const QelRaster dem(dem_base, "bil", QelRasterReading());
  QelCoordinateConverterLLandUTM converter;
  std::ostringstream text;
  text.precision(12);
  text << header << "\n";
  for (const auto& cell : cells)
  {
    // The coordinates come from the raster's own conversion, so a row or column outside the grid
    // gives a place beyond its edge. The tagging test uses row -5 in that way.
    double latitude = 0, longitude = 0;
    dem.get_lat_and_long_locations(cell.first, cell.second, latitude, longitude, converter);
    text << latitude << "," << longitude << extra << "\n";
  }
  return text.str();
}
}  // namespace

TEST(QelBasicMetricsOutputs, EachSwitchWritesItsRasterOrTable)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  // Two points away from each other, one on the hillside, so that a table with one value repeated
  // would not match.
  qeltest::write_file(dir.file("points.csv"), points_table(dir.file("dem"), {{3, 4}, {12, 10}}));
  const auto before = qeltest::directory_names(dir.path());
  const auto result = run_with(
      dir, "print_relief_raster: true\nrelief_window: 25\nprint_REI_raster: true\nprint_roughness_rasters: true\n"
           "surface_fitting_radius: 30\nprint_wiener_filtered_raster: true\nburn_raster_to_csv: true\n"
           "burn_raster_prefix: dem\ncsv_to_burn_name: points.csv\nprint_trimmed_raster: true\n"
           "print_dinf_drainage_area_raster: true\nprint_QuinnMD_drainage_area_raster: true\n"
           "print_FreemanMD_drainage_area_raster: true\nprint_MD_drainage_area_raster: true\n"
           "print_smoothed_elevation: true\nprint_planform_curvature: true\nprint_profile_curvature: true\n"
           "print_tangential_curvature: true\nprint_point_classification: true\nprint_directional_gradients: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  std::set<std::string> expected = {"run.driver", "run_ingestedParam.param", "run_burned.csv"};
  // The roughness files carry their radii in their names with "p" for the decimal point, so 30p0
  // comes from the fitting radius of 30. Changing that switch changes the names expected here.
  for (const char* raster : {"_BASICRELIEF", "_REI", "_s1_ply30p0_rgh3p0", "_s2_ply30p0_rgh3p0", "_s3_ply30p0_rgh3p0",
                             "_Wfilt", "_TRIM", "_dinf_area", "_QMD_area", "_FMD_area", "_MD_area", "_SMOOTH",
                             "_PLFMCURV", "_PROFCURV", "_TANCURV", "_CLASS", "_DDX", "_DDY"})
  {
    expected.insert(std::string("run") + raster + ".bil");
    expected.insert(std::string("run") + raster + ".hdr");
  }
  // Exact equality again: eighteen rasters with their headers, one table, the driver and the echo,
  // and nothing more.
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())), expected);

  // The burned column holds the DEM's elevation at each point.
  const Table burned = read_table(dir.file("run_burned.csv"));
  ASSERT_EQ(burned.rows.size(), 2u);
  EXPECT_FLOAT_EQ(static_cast<float>(burned.number(0, "burned_data")), valley_elevation(3, 4));
  EXPECT_FLOAT_EQ(static_cast<float>(burned.number(1, "burned_data")), valley_elevation(12, 10));
  // Every cell starts with its own area in the multiple-direction schemes.
  for (const char* area : {"run_QMD_area", "run_FMD_area", "run_MD_area", "run_dinf_area"})
    for (float cell : bil_cells(dir.file(area)))
    {
      if (cell != kNoData)
      {
        // A cell of 10 x 10 m covers 100 square metres, so no total may fall below that. The small
        // margin allows for float rounding when shares of flow are added up.
        ASSERT_GE(cell, 100.0f - 1e-3f) << area;
      }
    }
  // The valley's sides are planes of gradient |(0.5, 0.1)| < 1, the default
  // critical slope: no cell counts as exposed rock.
  long fitted = 0;
  for (float cell : bil_cells(dir.file("run_REI")))
  {
    EXPECT_TRUE(cell == kNoData || cell == 0.0f) << cell;
    fitted += cell == 0.0f;
  }
  // The loop accepts nodata, so a raster with nothing but nodata would pass it. At least one cell
  // must really have been fitted and found to be 0.
  EXPECT_GT(fitted, 0);
  // The gradients: east of the valley the ground rises east and everywhere north.
  const std::vector<float> east = bil_cells(dir.file("run_DDX"));
  const std::vector<float> north = bil_cells(dir.file("run_DDY"));
  // Row 15, five columns east of the thalweg, lies well inside one hillside, so the fit does not
  // reach the kink at the valley floor.
  EXPECT_NEAR(east[15 * kCols + kCentre + 5], 0.5f, 1e-4);
  EXPECT_NEAR(north[15 * kCols + kCentre + 5], 0.1f, 1e-4);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "See Tesmarek et al ESURF 2015"));
}

TEST(QelBasicMetricsSwath, ChannelFromTwoPointsServesALaterRunAsAFullChannel)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  // The two ends are given with the upstream one first, on the thalweg in rows 2 and 25. The
  // channel between them is traced by the program and has 24 cells, both ends included.
  qeltest::write_file(dir.file("ends.csv"), points_table(dir.file("dem"), {{2, kCentre}, {25, kCentre}}));
  const auto first = run_with(dir, "calculate_swath_along_channel: true\nswath_points_csv: ends.csv\n"
                                   "threshold_contributing_pixels: 50\nthreshold_stream_order_for_snapping: 1\n"
                                   "swath_width: 100\nswath_bin_spacing: 50\nprint_swath_rasters: false\n");
  ASSERT_EQ(first.exit_status, 0) << first.standard_output;
  const Table channel = read_table(dir.file("run_swath_channel_nodes.csv"));
  // From the upstream point down the valley to the snapped downstream node.
  ASSERT_EQ(channel.rows.size(), 24u);
  EXPECT_EQ(channel.number(0, "row"), 2);
  EXPECT_EQ(channel.number(23, "row"), 25);
  ASSERT_TRUE(qeltest::file_exists(dir.file("run_swath.csv")));
  // The first profile is read into memory now, because the second run writes its own under the
  // same name.
  const std::string first_swath = qeltest::read_file(dir.file("run_swath.csv"));

  // The channel table of the first run is a full channel record.
  std::filesystem::rename(dir.file("run_swath.csv"), dir.file("first_swath.csv"));
  // The input is now the node table of the first run, which already has the flow distances. The
  // thresholds for the network and for snapping are therefore not given again.
  const auto second = run_with(dir, "calculate_swath_along_channel: true\n"
                                    "swath_points_csv: run_swath_channel_nodes.csv\n"
                                    "swath_width: 100\nswath_bin_spacing: 50\nprint_swath_rasters: false\n");
  ASSERT_EQ(second.exit_status, 0) << second.standard_output;
  EXPECT_TRUE(has_line(second.standard_output, "Super, I've go the distances in the file."));
  // Both ways of giving the channel must lead to the same profile, down to the last byte.
  EXPECT_EQ(qeltest::read_file(dir.file("run_swath.csv")), first_swath);

  // A table of more than two points without distances is refused.
  qeltest::write_file(dir.file("three.csv"), points_table(dir.file("dem"), {{2, 10}, {5, 10}, {9, 10}}));
  // Three points are too many to be read as two ends and lack the distances of a full record, so
  // the program cannot tell how they follow each other and stops.
  const auto refused = run_with(dir, "calculate_swath_along_channel: true\nswath_points_csv: three.csv\n");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(has_line(refused.standard_output, "I am afaid I will need to exit."));
  EXPECT_TRUE(has_line(refused.standard_output, "The column names in this file are: its latitude and longitude"))
      << refused.standard_output;
  EXPECT_TRUE(qeltest::contains(refused.standard_output,
                                "\nFATAL ERROR: the swath points file three.csv (swath_points_csv) holds 3 points but "
                                "no flowdistance(m) column (its columns: its latitude and longitude); a swath along "
                                "a channel of more than two points needs the flow distance of each, as the "
                                "_swath_channel_nodes.csv of a run from two points has.\n"))
      << refused.standard_output;
}

// Point tables that a block needs stop the run naming the key and the file,
// instead of giving an empty table.
TEST(QelBasicMetricsSwath, UnusablePointTablesStopNamingTheFile)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  // The two drivers point different blocks of the program at the same file name, p.csv, whose
  // content changes from case to case.
  const std::string swath = "calculate_swath_along_line: true\nswath_points_csv: p.csv\n";
  const std::string valley = "channel_and_valley_width_extraction: true\nvalley_points_csv: p.csv\n";
  const struct
  {
    const char* label;
    std::string switches;
    std::string table;
    // Each message starts and ends with a newline, so the error has to stand on a line of its own,
    // whole.
    std::string message;
  } cases[] = {
      {"one swath point", swath, points_table(dir.file("dem"), {{2, kCentre}}),
       "\nFATAL ERROR: the swath points file p.csv holds one point; a swath line needs at least two "
       "(swath_points_csv)\n"},
      {"swath without latitudes", swath, "x,y\n1,2\n3,4\n",
       "\nFATAL ERROR: the swath points (swath_points_csv) file \"p.csv\" has no latitude column (one named "
       "latitude, Latitude, lat or Lat); the header of \"p.csv\" (line 1) holds the columns \"x\" and \"y\"\n"},
      {"swath of NaN points", swath, "latitude,longitude\nNaN,NaN\nnan,-84\n",
       "\nFATAL ERROR: the swath points (swath_points_csv) file \"p.csv\" holds no point with a usable latitude "
       "and longitude\n"},
      {"valley file that does not parse", valley, "not a table\n",
       "\nFATAL ERROR: the valley points (valley_points_csv) file \"p.csv\" has no latitude column (one named "
       "latitude, Latitude, lat or Lat); the header of \"p.csv\" (line 1) holds the one column \"notatable\"\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    // Replaces the table of the previous case. All cases share one directory and one DEM.
    qeltest::write_file(dir.file("p.csv"), c.table);
    const auto result = run_with(dir, c.switches);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output, c.message)) << result.standard_output;
  }
}

TEST(QelBasicMetricsTagging, CategorisedChannelTagsItsDonorsAndStops)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  // The valley cells of rows 10 to 20, categorised by their flow distance.
  std::vector<std::pair<int, int>> cells;
  // Eleven cells of the valley floor, from row 10 down to row 20.
  for (int row = 10; row <= 20; ++row)
    cells.emplace_back(row, kCentre);
  std::string table = "latitude,longitude,flow_distance\n";
  // points_table gives positions without distances, so its text is read back line by line to add a
  // third column.
  const std::string points = points_table(dir.file("dem"), cells);
  std::istringstream lines(points);
  std::string line;
  // Drops the header of the two-column table, since the new one has already been started with its
  // own.
  std::getline(lines, line);
  // Row and line advance together. Row 10 gets 190 m and row 20 gets 90 m, so the boundary at 100
  // falls inside the listed stretch and both categories occur.
  for (int row = 10; std::getline(lines, line); ++row)
    table += line + "," + std::to_string((kRows - 1 - row) * 10) + "\n";
  qeltest::write_file(dir.file("river.csv"), table);
  const auto result = run_with(dir, "tag_nodes_from_categorised_channel: true\nfixed_channel_csv_name: river.csv\n"
                                    "category_boundaries: 100\nprint_d8_drainage_area_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_FALSE(qeltest::contains(result.standard_output, "I'm all finished!"));
  EXPECT_TRUE(qeltest::file_exists(dir.file("run_channel_tagged_pixels.bil")));
  EXPECT_TRUE(qeltest::file_exists(dir.file("categorised_river.csv")));
  // The run stopped before the drainage areas.
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_d8_area.bil")));
  const Table categorised = read_table(dir.file("categorised_river.csv"));
  // Table::at throws for a column that does not exist, so these two lines check the names of the
  // columns and not their content.
  EXPECT_NO_THROW(categorised.at("flow_distance_categories"));
  EXPECT_NO_THROW(categorised.at("nodeindex"));
  EXPECT_FALSE(qeltest::contains(result.standard_output, "not on the flow routing"));

  // A point north of the grid has no node: it is skipped and counted, and
  // the tags are those of the points on the grid.
  const std::string tagged = qeltest::read_file(dir.file("run_channel_tagged_pixels.bil"));
  // Row -5 lies about 50 m beyond the northern edge. The header is cut off on the next line to
  // leave one bare record.
  const std::string off_grid_table = points_table(dir.file("dem"), {{-5, kCentre}});
  std::string off_grid = off_grid_table.substr(off_grid_table.find('\n') + 1);
  // Inserts the third column in front of the record's closing newline, so the line can be appended
  // to the table as it is.
  off_grid.insert(off_grid.size() - 1, ",0");
  qeltest::write_file(dir.file("river.csv"), table + off_grid);
  const auto skipped = run_with(dir, "tag_nodes_from_categorised_channel: true\nfixed_channel_csv_name: river.csv\n"
                                     "category_boundaries: 100\n");
  ASSERT_EQ(skipped.exit_status, 0) << skipped.standard_output;
  EXPECT_TRUE(has_line(skipped.standard_output, "WARNING: 1 of the 12 listed nodes are not on the flow routing "
                                                "(points off the grid or on nodata); they are skipped."))
      << skipped.standard_output;
  // The skipped point must not alter a single tag, so the raster has to equal the one from the run
  // without it.
  EXPECT_EQ(qeltest::read_file(dir.file("run_channel_tagged_pixels.bil")), tagged);
  // The point off the grid keeps its row, at the end as in the input, with -9999 as text in place
  // of a node. The column index comes from the first run's table, so both tables must have the
  // same layout.
  EXPECT_EQ(read_table(dir.file("categorised_river.csv")).rows.back().at(categorised.at("nodeindex")), "-9999");

  // With no point on the grid there is nothing to tag from.
  qeltest::write_file(dir.file("none.csv"), "latitude,longitude,flow_distance\n" + off_grid);
  const auto refused = run_with(dir, "tag_nodes_from_categorised_channel: true\nfixed_channel_csv_name: none.csv\n"
                                     "category_boundaries: 100\n");
  // Skipping is for single points. When it leaves none, the run has to fail and not write an empty
  // raster.
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(refused.standard_output, "FATAL ERROR: none of the 1 points of the channel file "))
      << refused.standard_output;
}

TEST(QelBasicMetricsExample, TheExampleParameterFileWritesWhatTheReadmeLists)
{
  ScratchDir dir;
  qeltest::write_file(
      dir.file("example.driver"),
      qeltest::example_driver_text(qeltest::read_file(qeltest::examples_path("basic_metrics.driver")), dir));
  // The shipped parameter file is rewritten for the scratch directory first, so the run tests its
  // switches without writing beside the example.
  const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' example.driver");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  std::set<std::string> expected = {"example.driver", "jacksboro_60m_metrics_basin_details.csv",
                                    "jacksboro_60m_metrics_AllBasinsInfo.csv", "jacksboro_60m_metrics_ingestedParam.param"};
  for (const char* raster : {"_SLOPE", "_CURV", "_hs", "_d8_area", "_AllBasins"})
  {
    expected.insert(std::string("jacksboro_60m_metrics") + raster + ".bil");
    expected.insert(std::string("jacksboro_60m_metrics") + raster + ".hdr");
  }
  // The directory must hold exactly these files, so a switch changed in the shipped example shows
  // up here.
  EXPECT_EQ(qeltest::directory_names(dir.path()), expected);
  const Table details = read_table(dir.file("jacksboro_60m_metrics_basin_details.csv"));
  const Table info = read_table(dir.file("jacksboro_60m_metrics_AllBasinsInfo.csv"));
  ASSERT_EQ(details.rows.size(), info.rows.size());
  for (std::size_t i = 0; i < details.rows.size(); ++i)
  {
    // The two basin tables name their columns differently but have to list the same basins in the
    // same order.
    EXPECT_EQ(details.number(i, "junction_number"), info.number(i, "outlet_junction"));
    EXPECT_EQ(details.number(i, "id"), info.number(i, "basin_key"));
  }
}

TEST(QelBasicMetricsChannels, ASourceOffTheDemIsSkippedWithAWarning)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  // A point 1 km west of the DEM.
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  QelCoordinateConverterLLandUTM converter;
  double latitude = 0, longitude = 0;
  // Column -100 on 10 m cells is 1000 m west of the first column. The raster's conversion
  // continues past its edge and gives the coordinates of that place.
  dem.get_lat_and_long_locations(5, -100, latitude, longitude, converter);
  std::ostringstream table;
  table.precision(12);
  table << "latitude,longitude\n" << latitude << "," << longitude << "\n";
  qeltest::write_file(dir.file("single_channel_source"), table.str());
  const auto result = run_with(dir, "extract_single_channel: true\n");
  // A source off the grid is no error for the run. It ends with status 0 and a warning, and it
  // writes no channel table, not even an empty one.
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(qeltest::contains(result.standard_output, "Warning: the source point lies outside the DEM"));
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_single_channel_nodes.csv")));
}

// ---------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------

TEST(QelBasicMetricsDefaults, SlopeAtTheDefaultFittingRadiusIsTheFitOfEachCellsThreeByThreeWindow)
{
  // surface_fitting_radius keeps its default of 30 m, less than the diagonal
  // of a 60 m cell, so every fit takes the cell's 3 x 3 window.
  ScratchDir dir;
  const auto result =
      qeltest::run_program_on_driver(kProgram, dir, qeltest::example_dem_driver_text(dir, "print_slope: true\n"));
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  // The diagonal of a 60 m cell is about 85 m, well above the default radius, so the check is
  // against fits on the nine cells around each centre.
  qeltest::expect_slopes_of_3x3_fits(qeltest::examples_path("jacksboro_60m"), dir.file("defaults_SLOPE"));
}
