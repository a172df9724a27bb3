// A file key left unset (NULL) where a switch makes the run read or write its
// file stops the run with a message that names the key, the program and what
// needs the file, never with the reader's "./NULL doesn't exist".
#include "AtmosphereFixture.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using qeltest::ScratchDir;

namespace
{
// Runs the command-line programs with a file key set to NULL and checks the whole text of the stop
// that results. Each row of the case table pairs a program and its switches with the key left
// unset and the words the stop should use; expected_stop() builds the full message from a row, and
// the first test runs the program and looks for that message in its output. The second test tries
// several spellings of "no file" on a single key. The third runs nothing: it scans the program
// sources for comparisons that bypass the shared check.
struct UnsetFileKey
{
    // Used twice: as the program to run and as the name the stop must print.
    const char* program;
    // The switches that make the run read (or write) the key's file.
    const char* switches;
    // The test itself appends this key with the value NULL after the switches, so a row needs no
    // line for it.
    const char* key;
    // Matched word for word between "needs one for " and "; set it to", so any explanation the
    // program adds in parentheses belongs here too.
    const char* needed_for;
    // "file", "table" or "raster", as the stop names it.
    const char* kind;
    // How the stop says where the file goes: in the read path, the write
    // path, or under its name alone.
    enum Place
    {
      // The stop ends with the scratch directory and a trailing slash, as in: in the read path
      // "<dir>/".
      ReadPath,
      // Also replaces the advice by "the name of the file to write", whatever the kind is.
      WritePath,
      // No directory is printed after the advice.
      NameAlone
    } place;
};

// Every switches text must end with a newline, because the key's own line is joined straight onto
// it. A program that needs two files gets a row for each: the transient_particle_data_file row
// names history.csv for the history, so that the particle file is the only one of the two left
// unset.
const UnsetFileKey kCases[] = {
    {"qelmo-basic-metrics", "burn_raster_to_csv: true\nburn_raster_prefix: dem\n", "csv_to_burn_name",
     "burn_raster_to_csv: true", "table", UnsetFileKey::ReadPath},
    {"qelmo-basic-metrics", "impose_single_channel: true\n", "fixed_channel_csv_name", "impose_single_channel: true",
     "table", UnsetFileKey::ReadPath},
    {"qelmo-basic-metrics", "isolate_pixels_draining_to_fixed_channel: true\n", "fixed_channel_csv_name",
     "isolate_pixels_draining_to_fixed_channel: true", "table", UnsetFileKey::ReadPath},
    {"qelmo-basic-metrics", "tag_nodes_from_categorised_channel: true\n", "fixed_channel_csv_name",
     "tag_nodes_from_categorised_channel: true", "table", UnsetFileKey::ReadPath},
    {"qelmo-basic-metrics", "centre_and_interpolate_channel_coordinates: true\n", "fixed_channel_csv_name",
     "centre_and_interpolate_channel_coordinates: true", "table", UnsetFileKey::NameAlone},
    {"qelmo-basic-metrics", "prepare_single_channel_from_xy: true\n", "fixed_channel_csv_name",
     "prepare_single_channel_from_xy: true", "table", UnsetFileKey::NameAlone},
    {"qelmo-basic-metrics", "channel_and_valley_width_extraction: true\n", "valley_points_csv",
     "channel_and_valley_width_extraction: true", "table", UnsetFileKey::NameAlone},
    {"qelmo-basic-metrics", "calculate_swath_along_line: true\nswath_points_csv: NULL\n", "swath_points_csv",
     "calculate_swath_along_line: true", "table", UnsetFileKey::NameAlone},
    {"qelmo-basic-metrics", "get_basins_from_outlets: true\nthreshold_contributing_pixels: 50\n", "basin_outlet_csv",
     "get_basins_from_outlets: true", "table", UnsetFileKey::ReadPath},
    {"qelmo-basic-metrics", "punch_nodata: true\npunch_raster_prefix: NULL\n", "punch_raster_prefix",
     "punch_nodata: true", "raster", UnsetFileKey::ReadPath},
    {"qelmo-basic-metrics", "create_valley_trough: true\n", "Punched_raster_prefix", "create_valley_trough: true",
     "raster", UnsetFileKey::ReadPath},
    {"qelmo-basic-metrics", "tag_nodes: true\n", "tagged_raster_input_name", "tag_nodes: true", "raster",
     UnsetFileKey::ReadPath},
    {"qelmo-chi-mapping",
     "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nprint_litho_info: true\n", "litho_raster",
     "print_litho_info: true", "raster", UnsetFileKey::ReadPath},
    {"qelmo-chi-mapping",
     "threshold_contributing_pixels: 100\nminimum_basin_size_pixels: 200\nfind_complete_basins_in_window: false\n"
     "test_drainage_boundaries: false\nuse_precipitation_raster_for_chi: true\nprint_chi_coordinate_raster: true\n",
     "precipitation_fname", "use_precipitation_raster_for_chi: true", "raster", UnsetFileKey::ReadPath},
    {"qelmo-chi-mapping",
     "threshold_contributing_pixels: 50\nminimum_basin_size_pixels: 100\nget_basins_from_outlets: true\n",
     "basin_outlet_csv", "get_basins_from_outlets: true", "table", UnsetFileKey::ReadPath},
    {"qelmo-cosmo-tool", "transient_column_calculator: true\ncolumn_mode: full_transient\n", "transient_history_file",
     "column_mode: full_transient", "file", UnsetFileKey::ReadPath},
    {"qelmo-cosmo-tool",
     "transient_column_calculator: true\ncolumn_mode: full_transient\ntransient_history_file: history.csv\n",
     "transient_particle_data_file", "column_mode: full_transient", "file", UnsetFileKey::WritePath},
    {"qelmo-cosmo-tool", "calculate_accumulated_CRN_concentration: true\n", "cosmo_concentration_raster_prefix",
     "calculate_accumulated_CRN_concentration: true (the concentration raster it accumulates, such as the _CONC "
     "raster of calculate_CRN_concentration_raster)",
     "raster", UnsetFileKey::ReadPath},
    {"qelmo-hillslope-channel-coupling", "threshold_contributing_pixels: 50\nread_curvature_raster: true\n",
     "curvature_fname", "read_curvature_raster: true", "raster", UnsetFileKey::ReadPath},
    {"qelmo-hillslope-channel-coupling", "threshold_contributing_pixels: 50\nget_basins_from_outlets: true\n",
     "basin_outlet_csv", "get_basins_from_outlets: true", "table", UnsetFileKey::ReadPath},
};

// Builds the stop from its opening newline to its closing one, so the match covers the complete
// message. For the first row it reads: the parameter "csv_to_burn_name" names no table (it is
// NULL), but qelmo-basic-metrics needs one for burn_raster_to_csv: true; set it to the name of its
// CSV file in the read path "<dir>/".
std::string expected_stop(const UnsetFileKey& c, const ScratchDir& dir)
{
  // Copied into a string so that the == tests below compare text rather than pointers.
  const std::string kind = c.kind;
  // The write path is tested first because its row has the kind "file", which would otherwise fall
  // through to "the name of a file".
  const std::string fix = c.place == UnsetFileKey::WritePath ? "the name of the file to write"
                          : kind == "table"                  ? "the name of its CSV file"
                          : kind == "raster"                 ? "the name of a raster"
                                                             : "the name of a file";
  // The slash is added here because the message shows the directory with one, while dir.path() is
  // joined without it.
  const std::string place = c.place == UnsetFileKey::NameAlone   ? ""
                            : c.place == UnsetFileKey::WritePath ? " in the write path \"" + dir.path() + "/\""
                                                                 : " in the read path \"" + dir.path() + "/\"";
  // Only rasters get the ending ", without extension"; it follows the path, not the advice.
  return "\nFATAL ERROR: in the parameter file \"" + dir.file("run.driver") + "\" the parameter \"" + c.key +
         "\" names no " + kind + " (it is NULL), but " + c.program + " needs one for " + c.needed_for + "; set it to " +
         fix + place + (kind == "raster" ? ", without extension" : "") + "\n";
}
}  // namespace

TEST(QelFileKeys, AnUnsetFileKeyThatARunNeedsStopsNamingTheKeyTheProgramAndWhatNeedsIt)
{
  // Each row gets a scratch directory of its own, so no file left by one run can satisfy the next.
  for (const UnsetFileKey& c : kCases)
  {
    SCOPED_TRACE(std::string(c.program) + " " + c.key + " for " + c.needed_for);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    // The cosmo tool's runs are given the standard atmosphere files as well, so that the unset key
    // is what stops them.
    if (std::string(c.program) == "qelmo-cosmo-tool")
      qeltest::write_standard_atmosphere(dir.path() + "/");
    // Written for every row, though only the row for transient_particle_data_file names it.
    qeltest::write_file(dir.file("history.csv"), "time,rate,removal\n1000,0.0001,0\n-9999,0.0001,0\n");
    // Left unset by naming no file, whatever the key's default.
    const std::string switches = std::string(c.switches) + c.key + ": NULL\n";
    // The run happens in the scratch directory's setup, with the NULL line placed after the row's
    // switches.
    const qeltest::CommandResult result = qeltest::run_program_with_driver(c.program, dir, switches);
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, expected_stop(c, dir)))
        << expected_stop(c, dir) << "\n" << result.standard_output;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "NULL doesn't exist")) << result.standard_output;
    // A program that took NULL for a real name could leave a file called NULL.csv behind.
    EXPECT_FALSE(qeltest::file_exists(dir.file("NULL.csv")));
  }
}

TEST(QelFileKeys, EveryWordForNoFileAndAnEmptyValueLeaveAKeyUnset)
{
  // One key stands for all here; what varies is the spelling of the value.
  for (const char* value : {"NULL", "Null", "null", ""})
  {
    SCOPED_TRACE(value);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    qeltest::write_standard_atmosphere(dir.path() + "/");
    const qeltest::CommandResult result = qeltest::run_program_with_driver(
        "qelmo-cosmo-tool", dir,
        std::string("transient_column_calculator: true\ncolumn_mode: full_transient\ntransient_history_file: ") +
            value + "\n");
    EXPECT_EQ(result.exit_status, 1);
    // The text stops at "(it is " and the next check resumes at the closing bracket, so how the
    // value itself is printed stays open.
    EXPECT_TRUE(
        qeltest::contains(result.standard_output, "the parameter \"transient_history_file\" names no file (it is "))
        << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "), but qelmo-cosmo-tool needs one for column_mode: full_transient; set it to the "
                                  "name of a file in the read path"))
        << result.standard_output;
  }
}

// The programs test their file keys through the one test of whether a file
// key is set (QelRunParameters::is_set and qel_file_is_set), never by
// comparing a value with the word NULL by hand.
TEST(QelFileKeys, NoProgramComparesAFileKeyWithTheWordForNoFile)
{
  // Counts the files scanned, so that the test cannot pass by finding nothing to read.
  std::size_t sources = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QELMO_PROGRAMS_DIR))
  {
    const std::string extension = entry.path().extension().string();
    // Directories and other file types, such as build files, are passed over before the count.
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp"))
      continue;
    ++sources;
    std::ifstream in(entry.path());
    std::string line;
    // Lines count from 1 so that a failure prints path:line. The search is plain text, so one of
    // these patterns inside a comment fails the test too.
    for (int number = 1; std::getline(in, line); ++number)
      for (const char* comparison : {"== \"NULL\"", "!= \"NULL\"", "qel_names_no_file("})
        EXPECT_EQ(line.find(comparison), std::string::npos)
            << entry.path().string() << ":" << number << ": " << line;
  }
  // At least 21 sources must have been read; a directory that holds few or none fails here.
  EXPECT_GT(sources, 20u);
}
