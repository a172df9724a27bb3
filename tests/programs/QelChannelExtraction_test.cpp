// End-to-end runs of the qelmo-channel-extraction program on DEMs written by
// the tests and on the example DEM.
#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelReport.hpp"
#include "RidgeValleys.hpp"
#include "TestRasters.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using qeltest::CsvTable;
using qeltest::ScratchDir;
using qeltest::has_tool;
using qeltest::last_line;
using qeltest::read_csv;
using qeltest::bil_cells;
using qeltest::write_utm_bil;

namespace
{
// Cells read back from the written rasters are compared with this by exact equality, which works
// because -9999 has an exact float representation.
const float kNoData = -9999.0f;
const char* const kProgram = "qelmo-channel-extraction";

// The valley fixture of TestPrograms.hpp.
using qeltest::kValleyRows;
using qeltest::kValleyCols;
using qeltest::kValleyCentre;
using qeltest::valley_elevation;
using qeltest::write_valley_dem;
// write_utm_bil's default cell size and its south-west corner, which the
// checks of written rasters and coordinates rely on.
const float kCellSize = 10.0f;
const float kXMin = 500000.0f;
const float kYMin = 4000000.0f;

// Node numbers here are row-major over the whole valley grid: row 4 gives 4 x 21 + 10 = 94, and
// the outlet row 29 gives 619. The formula holds while the run keeps the full grid, so it can't be
// used after trimming.
int valley_node(int row) { return row * kValleyCols + kValleyCentre; }

// The first valley row whose contributing cells reach the threshold.
int expected_head_row(int threshold)
{
  // Each row passes its 21 cells to the centre column, so the centre of row r drains (r + 1) x 21
  // cells. For a threshold of 100 the loop passes 21, 42, 63 and 84 and stops at row 4 with 105.
  // There is no upper bound: a threshold above 630 gives a row beyond the grid.
  int row = 0;
  while ((row + 1) * kValleyCols < threshold)
    ++row;
  return row;
}

// The file is handed to Python's JSON parser, and a parse error turns into a non-zero exit status.
// A missing file, or a machine without python3, gives false in the same way. The path is put
// between single quotes, so it must not contain one itself.
bool is_strict_json(const std::string& path)
{
  const auto result = qeltest::run_command(
      "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + path + "'");
  return result.exit_status == 0;
}

// `driver` pointed at the example DEM and at `dir` for its outputs, with the
// D8 area added to check the sources against.
std::string example_driver_for(const std::string& driver, const ScratchDir& dir)
{
  // The key is appended as a line of its own, so the driver text before it has to end with a
  // newline.
  return qeltest::example_driver_text(driver, dir) + "print_d8_drainage_area_raster: true\n";
}

// Lists the centre column from the head down to the outlet, the order in which the network table
// is expected to hold its rows, since the tests compare whole vectors. From row 4 that is 26
// nodes: 94, 115 and so on to 619. A head row past the grid gives an empty list.
std::vector<int> valley_nodes_from(int head_row)
{
  std::vector<int> nodes;
  for (int row = head_row; row < kValleyRows; ++row)
    nodes.push_back(valley_node(row));
  return nodes;
}
}  // namespace

// ---------------------------------------------------------------------------
// Help, citation and version
// ---------------------------------------------------------------------------

TEST(QelChannelExtractionAnswers, CitationAndVersionAnswerFromTheWorkingDirectory)
{
  // One request is given bare and the other with dashes and a capital letter, so the two calls
  // also cover different spellings of an argument.
  qeltest::expect_answer(kProgram, "version", "qelmo-channel-extraction-version.txt", "0.9\n", 15);
  qeltest::expect_answer(kProgram, "--Citation", "qelmo-channel-extraction-citation.txt",
                         "https://qelmoterrain.example.org/releases/0.9\n", 15);
}

// Help is asked for in an empty scratch directory, so the files found there afterwards are exactly
// those the request wrote. The CSV is then read back as the machine-readable form of the help.
TEST(QelChannelExtractionAnswers, HelpListsEveryKeyWithTypeAndDefault)
{
  ScratchDir dir;
  const auto result = qeltest::run_program(kProgram, dir.path(), "--help");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(result.standard_error, "");

  const qeltest::HelpTable help = qeltest::read_help_table(dir.file("qelmo-channel-extraction-README.csv"));
  // The total and the counts by type have to move together: 26 + 9 + 3 + 1 = 39. Adding or
  // removing a parameter means changing this number and the entry of its type below.
  ASSERT_EQ(help.ByKey.size(), 39u);
  EXPECT_EQ(help.PerType, (std::map<std::string, int>{{"bool", 26}, {"float", 9}, {"int", 3}, {"string", 1}}));
  qeltest::expect_help_entries(
      help, {{"maximum_elevation", "float", "30000"},       {"minimum_elevation", "float", "0.0"},
             {"min_slope_for_fill", "float", "0.0001"},     {"threshold_contributing_pixels", "int", "1000"},
             {"print_channels_to_csv", "bool", "true"},     {"print_channels_to_line_vector", "bool", "true"},
             {"print_area_threshold_channels", "bool", "true"}, {"remove_seas", "bool", "true"},
             {"print_raster_without_seas", "bool", "false"}, {"CHeads_file", "string", "NULL"},
             {"surface_fitting_radius", "float", "6"},      {"number_of_junctions_dreich", "int", "1"}});
  // Index 4 is the fifth column of the entry, the help text. Reading with at() makes a shorter row
  // throw and fail the test instead of reading past its end.
  EXPECT_EQ(help.ByKey.at("write_hillshade").at(4),
            "You need this for a lot of our plotting routines. Filename includes _hs");

  EXPECT_TRUE(qeltest::file_exists(dir.file("qelmo-channel-extraction-README.html")));
  // Comparing the whole set, not just looking for the expected names, makes an extra file fail the
  // test too.
  EXPECT_EQ(qeltest::directory_names(dir.path()),
            (std::set<std::string>{"cry_for_help.txt", "qelmo-channel-extraction-README.csv",
                                   "qelmo-channel-extraction-README.html"}));
}

// ---------------------------------------------------------------------------
// Inputs that stop the run
// ---------------------------------------------------------------------------

TEST(QelChannelExtractionFailures, BadInputsStopWithStatusOneAndWriteNothing)
{
  // State of the DEM before the run: written whole, not written at all, or written and then cut
  // short.
  enum class Dem { Valid, Missing, Truncated };
  const struct
  {
      const char* label;
      Dem dem;
      // Extra driver lines for the case. They follow the common driver text and end with their own
      // newline, because another key is appended after them.
      std::string switches;
      std::string driver;  // the parameter file named on the command line
      // Text that has to appear somewhere in the standard output. DIR stands for the scratch
      // directory, whose name is known only once the case runs, and is replaced just before the
      // comparison.
      std::string message;
  } cases[] = {
      {"missing parameter file", Dem::Valid, "", "nothere.driver",
       "\nFATAL ERROR: The parameter file \"DIR/nothere.driver\" doesn't exist\n"},
      {"missing DEM", Dem::Missing, "", "run.driver", "FATAL ERROR: the header file \"DIR/dem.hdr\" doesn't exist"},
      {"truncated DEM", Dem::Truncated, "", "run.driver", "DIR/dem.bil"},
      {"int given a fraction", Dem::Valid, "threshold_contributing_pixels: 10.5\n", "run.driver",
       "the parameter \"threshold_contributing_pixels\" has the value \"10.5\""},
      {"bool given a word", Dem::Valid, "print_fill_raster: yes\n", "run.driver",
       "the parameter \"print_fill_raster\" has the value \"yes\""},
      {"negative m/n", Dem::Valid, "m_over_n: -1\n", "run.driver",
       "the parameter \"m_over_n\" is -1; it must be at least 0."},
      {"m/n at which chi underflows", Dem::Valid, "m_over_n: 100\n", "run.driver",
       "the parameter \"m_over_n\" is 100; it must be at most 7.903"},
      // The valley has 630 cells: no node reaches 1000, so there is no source.
      {"no source reaches the threshold", Dem::Valid, "", "run.driver", "FATAL ERROR: there are no sources."},
  };
  for (const auto& c : cases)
  {
    // A directory for each case keeps one case's files from changing what the next one finds,
    // which matters most for the case that needs the DEM to be absent.
    ScratchDir dir;
    if (c.dem != Dem::Missing)
      write_valley_dem(dir.file("dem"));
    // The whole file is 30 x 21 x 4 = 2520 bytes. Cutting 100 of them leaves 2420, while the
    // header still describes the full grid.
    if (c.dem == Dem::Truncated)
      std::filesystem::resize_file(dir.file("dem.bil"), kValleyRows * kValleyCols * 4 - 100);
    // The driver is written even for the case of the missing parameter file, which names another
    // file on the command line. The unknown key rides along in each case to show that it does not
    // hide the message that stops the run.
    qeltest::write_file(dir.file("run.driver"),
                        qeltest::scratch_driver_text(dir, c.switches + "print_fill_raster_typo: true\n"));

    const std::string message = qeltest::with_scratch_path(c.message, dir);
    // Taken after the inputs are in place, so equality after the run means that no name was added
    // or removed. It compares names, not contents.
    const auto before = qeltest::directory_names(dir.path());
    const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' " + c.driver);
    EXPECT_EQ(result.exit_status, 1) << c.label;
    // The program reports its fatal messages on standard output, so standard error has to stay
    // empty even when it stops.
    EXPECT_EQ(result.standard_error, "") << c.label;
    EXPECT_NE(result.standard_output.find(message), std::string::npos) << c.label << "\n" << result.standard_output;
    // Some expected fragments, such as the bare path of the truncated DEM, could also turn up in
    // an ordinary progress line. This second search makes sure that the run stopped with a fatal
    // message.
    EXPECT_NE(result.standard_output.find("FATAL ERROR"), std::string::npos) << c.label;
    EXPECT_EQ(qeltest::directory_names(dir.path()), before) << c.label;
  }
}

// ---------------------------------------------------------------------------
// Area threshold
// ---------------------------------------------------------------------------

TEST(QelChannelExtractionAreaThreshold, DefaultsWriteOnlyTheNetworkTableAndItsLines)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  // A misspelt key is ignored: no "_Fill" raster.
  qeltest::write_file(dir.file("run.driver"), qeltest::scratch_driver_text(
                                                  dir, "threshold_contributing_pixels: 100\nprint_fil_raster: true\n"));
  // The listing comes after the DEM and the driver are written, so the names added later are the
  // program's outputs alone.
  const auto before = qeltest::directory_names(dir.path());
  const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' run.driver");
  // An assertion, because the rest of the test reads files that a failed run would not have left.
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(result.standard_error, "");
  // The program's last line, then the ignored key repeated.
  const std::vector<std::string> console = qeltest::lines_of(result.standard_output);
  // The next check looks at the line before the last. With fewer than two lines the unsigned index
  // would wrap around and read outside the vector.
  ASSERT_GE(console.size(), 2u);
  // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
  // elapsed time that follows differs from run to run and is left out.
  EXPECT_EQ(console[console.size() - 2].rfind("DONE! Have fun with your channels! Time taken (secs): ", 0), 0u);
  EXPECT_EQ(console.back().rfind("Warning: the parameter file " + dir.path() + "/run.driver gave 1 key", 0), 0u);
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
            (std::set<std::string>{"run_AT_CN.csv", "run_AT_CN_line.geojson"}));

  const CsvTable network = read_csv(dir.file("run_AT_CN.csv"));
  EXPECT_EQ(network.header, "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,receiver_JI");
  // One source on the centre column at row 4 (5 x 21 = 105 >= 100 cells); the
  // channel runs down the valley to the outlet on the southern edge.
  EXPECT_EQ(network.int_column("NI"), valley_nodes_from(4));
  // With a single source no two channels meet, so the order can't rise above 1 anywhere along the
  // valley.
  for (int order : network.int_column("Stream Order"))
    EXPECT_EQ(order, 1);
  // Row i of the table is valley row 4 + i and drains to row 5 + i: the first node, 94, has
  // receiver 115. The last row is checked apart from the loop because the outlet at row 29 is its
  // own receiver.
  const std::vector<int> receivers = network.int_column("receiver_NI");
  for (std::size_t i = 0; i + 1 < receivers.size(); ++i)
    EXPECT_EQ(receivers[i], valley_node(5 + static_cast<int>(i)));
  EXPECT_EQ(receivers.back(), valley_node(kValleyRows - 1));
  // Zone 16 N near 500 km easting: the central meridian, -87 degrees.
  for (double longitude : network.double_column("longitude"))
    EXPECT_NEAR(longitude, -87.0, 0.01);

  const std::string lines = qeltest::read_file(dir.file("run_AT_CN_line.geojson"));
  EXPECT_TRUE(is_strict_json(dir.file("run_AT_CN_line.geojson")));
  EXPECT_NE(lines.find("urn:ogc:def:crs:OGC:1.3:CRS84"), std::string::npos);
  // Counts the line features by their geometry type. The search restarts one character after each
  // hit, as it would otherwise find the same one forever. The expected count is one line for each
  // table row, the outlet's included, so 26 here.
  std::size_t n_lines = 0;
  for (std::size_t at = lines.find("\"LineString\""); at != std::string::npos;
       at = lines.find("\"LineString\"", at + 1))
    ++n_lines;
  EXPECT_EQ(n_lines, network.rows.size());
}

// The four thresholds cover both ends of the valley. 21 is met by the first row alone, 100 at row
// 4, 400 at row 19 (20 x 21 = 420, while row 18 has 399, one cell short), and 630 just at the
// outlet, which leaves a network of a single node.
TEST(QelChannelExtractionAreaThreshold, RaisingTheThresholdMovesTheHeadDownstream)
{
  for (int threshold : {21, 100, 400, 630})
  {
    // A new directory for each threshold, so the tables read below can't be left over from the
    // previous one.
    ScratchDir dir;
    write_valley_dem(dir.file("dem"));
    const auto result = qeltest::run_program_with_driver(
        kProgram, dir,
        "threshold_contributing_pixels: " + std::to_string(threshold) + "\nprint_sources_to_csv: true\n");
    ASSERT_EQ(result.exit_status, 0) << threshold << "\n" << result.standard_output;
    const int head_row = expected_head_row(threshold);
    const CsvTable sources = read_csv(dir.file("run_ATsources.csv"));
    EXPECT_EQ(sources.header, "id,x,y,latitude,longitude");
    // The id column of the sources table holds the node number. Comparing with a one-element
    // vector checks both the position of the head and that there is just one.
    EXPECT_EQ(sources.int_column("id"), std::vector<int>{valley_node(head_row)}) << threshold;
    EXPECT_EQ(read_csv(dir.file("run_AT_CN.csv")).int_column("NI"), valley_nodes_from(head_row)) << threshold;
  }
}

// A key that the program does not know is reported twice in a run that finishes: once as a warning
// when it is met and once in the summary on the last line. The test fixes both texts, including
// the suggested spelling.
TEST(QelChannelExtractionAreaThreshold, MistypedKeyKeepsTheDefaultAndIsRepeatedOnceAtTheEnd)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  const auto result = qeltest::run_program_with_driver(
      kProgram, dir, "threshold_contributing_pixels: 21\nprint_sources_to_cvs: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  // The switch keeps its default, off: the network is written, its sources are not.
  EXPECT_TRUE(qeltest::file_exists(dir.file("run_AT_CN.csv")));
  // The threshold of 21 was accepted, so sources exist in this run. Their table is missing because
  // its switch was not recognised, not because there was nothing to write.
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_ATsources.csv")));
  const std::string warning = "Warning: this program does not use the parameter \"print_sources_to_cvs\" of the "
                              "parameter file; it is ignored (did you mean print_sources_to_csv?).";
  const std::string summary = "Warning: the parameter file " + dir.path() +
                              "/run.driver gave 1 key that this program does not use, ignored in this run: "
                              "\"print_sources_to_cvs\" (did you mean print_sources_to_csv?).";
  const std::vector<std::string> lines = qeltest::lines_of(result.standard_output);
  // Counting whole lines, not substrings, keeps the warning and the summary apart, as both contain
  // the key and the suggestion. A repeated warning would raise the count to 2 and fail.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << result.standard_output;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), summary), 1) << result.standard_output;
  EXPECT_EQ(last_line(result.standard_output), summary);

  // With the threshold mistyped the default of 1000 cells holds, more than
  // the valley's 630: the run stops, and its fatal message stays last.
  const auto stopped = qeltest::run_program_with_driver(kProgram, dir, "threshold_contributing_pixel: 21\n");
  // The directory still holds the network table of the first run, so this second run is judged by
  // its status and console text and not by which files exist.
  EXPECT_EQ(stopped.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(stopped.standard_output, "(did you mean threshold_contributing_pixels?)"));
  EXPECT_TRUE(qeltest::contains(stopped.standard_output, "\nFATAL ERROR: there are no sources."))
      << stopped.standard_output;
  // The summary belongs to runs that reach their end. Printed after a stop, it would push the
  // fatal message off the last line.
  EXPECT_FALSE(qeltest::contains(stopped.standard_output, "ignored in this run")) << stopped.standard_output;
}

// Flow routing works on the grid and needs no zone, so the network is still found. Only the
// conversion to latitude and longitude fails, which leaves the CSV tables with nodata coordinates
// and gives the GeoJSON files nothing to hold.
TEST(QelChannelExtractionAreaThreshold, DemWithoutAUtmZoneWritesNoGeoJsonAndSaysWhichSwitchAskedForIt)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  // Zone 99 is no UTM zone: the grid has no latitudes and longitudes.
  std::string header = qeltest::read_file(dir.file("dem.hdr"));
  const std::size_t zone = header.find(", 16, North");
  // Replacing at npos would throw, so the test stops here with the header text if the fixture's
  // map info line is ever written in another form.
  ASSERT_NE(zone, std::string::npos) << header;
  // The 11 characters of the searched text are swapped for a text of the same length, leaving the
  // rest of the header as it was.
  header.replace(zone, 11, ", 99, North");
  qeltest::write_file(dir.file("dem.hdr"), header);
  const auto before = qeltest::directory_names(dir.path());
  const auto result = qeltest::run_program_with_driver(
      kProgram, dir,
      "threshold_contributing_pixels: 100\nprint_sources_to_csv: true\nconvert_csv_to_geojson: true\n"
      "print_junctions_to_csv: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::string& out = result.standard_output;
  EXPECT_TRUE(qeltest::contains(out, "and the GeoJSON files that convert_csv_to_geojson and "
                                     "print_channels_to_line_vector ask for will not be written."))
      << out;
  // Three point tables were asked for together with their GeoJSON copies, and each skipped copy
  // has to be reported under its own path with the switch that requested it.
  for (const char* table : {"run_ATsources", "run_AT_CN", "run_AT_JN"})
    EXPECT_TRUE(qeltest::contains(out, "Warning: " + dir.file(table) + ".geojson is not written: every point of " +
                                           dir.file(table) + ".csv has the nodata latitude and longitude (the DEM's "
                                           "georeferencing gives no UTM zone), so it would have no coordinates "
                                           "(convert_csv_to_geojson asks for it).\n"))
        << table << "\n" << out;
  // The line file is controlled by a different switch, which is on by default, so its message has
  // its own wording and names print_channels_to_line_vector.
  EXPECT_TRUE(qeltest::contains(out, "Warning: " + dir.file("run_AT_CN_line") +
                                         ".geojson is not written: the DEM's georeferencing gives no UTM zone, so its "
                                         "channel lines would have no coordinates (print_channels_to_line_vector "
                                         "asks for it).\n"))
      << out;
  // The tables are written, their coordinates nodata; no GeoJSON is.
  for (const std::string& name : qeltest::names_added(before, qeltest::directory_names(dir.path())))
    EXPECT_EQ(name.find(".geojson"), std::string::npos) << name;
  const CsvTable sources = read_csv(dir.file("run_ATsources.csv"));
  // The head is still at row 4, node 94, as in the run with a valid zone. This shows that the zone
  // affects the coordinates and not the network.
  EXPECT_EQ(sources.int_column("id"), std::vector<int>{valley_node(expected_head_row(100))});
  EXPECT_EQ(sources.double_column("latitude"), std::vector<double>{-9999});
}

TEST(QelChannelExtractionAreaThreshold, EveryOutputOfTheBlockHoldsTheNetwork)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  // The helper writes its driver under this name. Creating the file before the listing keeps it
  // out of the names added by the run; without it the exact set below would have one name too
  // many.
  qeltest::write_file(dir.file("run.driver"), "");
  const auto before = qeltest::directory_names(dir.path());
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "threshold_contributing_pixels: 100\n"
                                      "print_sources_to_csv: true\nprint_sources_to_raster: true\n"
                                      "print_stream_order_raster: true\nprint_junctions_to_csv: true\n"
                                      "convert_csv_to_geojson: true\nprint_fill_raster: true\n"
                                      "print_d8_drainage_area_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  // The exact set ties each switch to its files. The points of the channel network and its lines
  // are separate outputs, so both run_AT_CN.geojson and run_AT_CN_line.geojson are expected.
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
            (std::set<std::string>{"run_ATsources.csv", "run_ATsources.geojson", "run_ATsources.bil",
                                   "run_ATsources.hdr", "run_AT_SO.bil", "run_AT_SO.hdr", "run_AT_CN.csv",
                                   "run_AT_CN.geojson", "run_AT_JN.csv", "run_AT_JN.geojson",
                                   "run_AT_CN_line.geojson", "run_Fill.bil", "run_Fill.hdr", "run_d8_area.bil",
                                   "run_d8_area.hdr"}));

  // The source: cell (4, 10), its centre at 500105 E, 4000255 N.
  const CsvTable sources = read_csv(dir.file("run_ATsources.csv"));
  ASSERT_EQ(sources.rows.size(), 1u);
  EXPECT_EQ(sources.int_column("id")[0], valley_node(4));
  // Coordinates are those of the cell centre. The easting is 500000 + 10.5 x 10 = 500105. Rows are
  // counted from the north while the corner is in the south, so the northing is 4000000 + (30 -
  // 4.5) x 10 = 4000255.
  EXPECT_DOUBLE_EQ(sources.double_column("x")[0], 500105.0);
  EXPECT_DOUBLE_EQ(sources.double_column("y")[0], 4000255.0);

  const std::vector<float> source_cells = bil_cells(dir.file("run_ATsources"));
  const std::vector<float> order_cells = bil_cells(dir.file("run_AT_SO"));
  for (int row = 0; row < kValleyRows; ++row)
    for (int col = 0; col < kValleyCols; ++col)
    {
      // The cells come back as one row-major vector, so the index is built in the same way as a
      // node number.
      const std::size_t cell = static_cast<std::size_t>(row * kValleyCols + col);
      // Cells off the source must hold nodata and not 0. The order raster below follows the same
      // rule, with the whole channel from row 4 down to the outlet set to 1.
      EXPECT_EQ(source_cells[cell], (row == 4 && col == kValleyCentre) ? 1.0f : kNoData) << row << "," << col;
      EXPECT_EQ(order_cells[cell], (row >= 4 && col == kValleyCentre) ? 1.0f : kNoData) << row << "," << col;
    }

  // Junctions: the source and the outlet, which is its own receiver.
  const CsvTable junctions = read_csv(dir.file("run_AT_JN.csv"));
  EXPECT_EQ(junctions.header, "junction,node,x,y,latitude,longitude, stream_order, receiver_junction");
  EXPECT_EQ(junctions.int_column("node"), (std::vector<int>{valley_node(4), valley_node(kValleyRows - 1)}));
  // The column name starts with a space because the header does, and the lookup needs that
  // spelling. Junction 0 is the source and drains to junction 1, the outlet, which gives 1 and 1.
  EXPECT_EQ(junctions.int_column(" receiver_junction"), (std::vector<int>{1, 1}));

  for (const char* geojson : {"run_ATsources.geojson", "run_AT_CN.geojson", "run_AT_JN.geojson",
                              "run_AT_CN_line.geojson"})
    EXPECT_TRUE(is_strict_json(dir.file(geojson))) << geojson;
  const std::string points = qeltest::read_file(dir.file("run_AT_CN.geojson"));
  EXPECT_NE(points.find("\"Point\""), std::string::npos);

  // The valley has no depression, so filling changes nothing, and the outlet
  // drains every cell of the grid.
  std::vector<float> dem_cells;
  // Filled row by row, the order in which the raster's cells are read back, so that the two
  // vectors can be compared directly.
  for (int row = 0; row < kValleyRows; ++row)
    for (int col = 0; col < kValleyCols; ++col)
      dem_cells.push_back(valley_elevation(row, col));
  // The comparison is exact: a fill that raised even one cell slightly to give it a slope would
  // fail here.
  EXPECT_EQ(bil_cells(dir.file("run_Fill")), dem_cells);
  const std::vector<float> area = bil_cells(dir.file("run_d8_area"));
  // In square metres this is 630 cells x 100 = 63000. The maximum and the value at the outlet node
  // 619 are checked separately, so that the largest area is also known to lie in the right place.
  EXPECT_FLOAT_EQ(*std::max_element(area.begin(), area.end()), kValleyRows * kValleyCols * kCellSize * kCellSize);
  EXPECT_FLOAT_EQ(area[static_cast<std::size_t>(valley_node(kValleyRows - 1))],
                  kValleyRows * kValleyCols * kCellSize * kCellSize);
}

// The extended table has two more columns than the plain one, elevation(m) and upstream_JI, and
// receiver_JI moves behind the elevation. Columns are looked up by name, but the header text
// itself is fixed.
TEST(QelChannelExtractionAreaThreshold, ExtendedTableTakesElevationsFromTheFilledSurface)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  const auto result = qeltest::run_program_with_driver(
      kProgram, dir, "threshold_contributing_pixels: 100\nuse_extended_channel_data: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const CsvTable network = read_csv(dir.file("run_AT_CN.csv"));
  EXPECT_EQ(network.header,
            "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,elevation(m),receiver_JI,upstream_JI");
  const std::vector<int> nodes = network.int_column("NI");
  const std::vector<double> elevations = network.double_column("elevation(m)");
  ASSERT_EQ(nodes, valley_nodes_from(4));
  // Dividing the node by 21 gives its row. Filling leaves this valley unchanged, so the fixture's
  // own formula supplies the expected elevation of the filled surface.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    EXPECT_DOUBLE_EQ(elevations[i], valley_elevation(nodes[i] / kValleyCols, kValleyCentre));
}

TEST(QelChannelExtractionAreaThreshold, PitIsFilledAndSeaCellsBecomeNodata)
{
  // A 5 x 5 bowl whose centre is a pit 3 m below its lowest neighbour, and a
  // sea cell at or below 0 m on the southern edge.
  ScratchDir dir;
  // Cells are numbered by row in a 5 x 5 grid: 12 is the centre, the eight neighbours are the ring
  // around it, and 22 is the middle of the bottom row. The rim stays at 50 m, above everything
  // inside it.
  std::vector<float> values(25, 50.0f);
  values[12] = 40.0f;
  // The remainder spreads the ring over 43, 44 and 45 m: cells 6 and 18 get 43, cells 7, 13 and 16
  // get 44, and cells 8, 11 and 17 get 45. The lowest way out of the pit is therefore 43 m.
  for (int neighbour : {6, 7, 8, 11, 13, 16, 17, 18})
    values[static_cast<std::size_t>(neighbour)] = 43.0f + static_cast<float>(neighbour % 3);
  values[22] = 0.0f;
  write_utm_bil(dir.file("dem"), 5, 5, values);
  // The area-threshold network has to be off. The default threshold is 1000 cells and this grid
  // has 25, so the run would stop for want of a source. Sea removal is on by default and needs no
  // switch.
  const auto result = qeltest::run_program_with_driver(
      kProgram, dir, "print_fill_raster: true\nprint_area_threshold_channels: false\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> filled = bil_cells(dir.file("run_Fill"));
  // A lower bound and not an equality, since filling may lift the pit a little above the outlet
  // level to keep a slope.
  EXPECT_GE(filled[12], 43.0f);
  // The cell at exactly 0 m counts as sea, so the limit itself is included.
  EXPECT_EQ(filled[22], kNoData);
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_AT_CN.csv")));
}

TEST(QelChannelExtractionRasters, DrainageAreaAndCurvatureRastersOfTheValley)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "print_area_threshold_channels: false\n"
                                      "print_dinf_drainage_area_raster: true\nprint_d8_drainage_area_raster: true\n"
                                      "print_QuinnMD_drainage_area_raster: true\n"
                                      "print_FreemanMD_drainage_area_raster: true\n"
                                      "print_MD_drainage_area_raster: true\nprint_curvature: true\n"
                                      "print_wiener_filtered_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("I am writing dinf drainage area to raster.\n"), std::string::npos);
  EXPECT_NE(result.standard_output.find("I am printing curvature rasters for you. These are not filtered!\n"),
            std::string::npos);

  // Every scheme gives square metres: at least the cell's own 100 m^2, at
  // most the whole grid, and most on the valley floor.
  const float cell_area = kCellSize * kCellSize;
  // The bounds are 100 square metres for one cell and 63000 for the grid of 630 cells.
  const float grid_area = kValleyRows * kValleyCols * cell_area;
  for (const char* suffix : {"_dinf_area", "_d8_area", "_QMD_area", "_FMD_area", "_MD_area"})
  {
    const QelRaster area(dir.file(std::string("run") + suffix), "bil", QelRasterReading());
    ASSERT_EQ(area.get_NRows(), kValleyRows) << suffix;
    ASSERT_EQ(area.get_NCols(), kValleyCols) << suffix;
    float largest = 0;
    // Starts outside the grid, so a raster with nothing but nodata leaves it at -1 and fails the
    // column check after the loops.
    int largest_col = -1;
    for (int row = 0; row < kValleyRows; ++row)
      for (int col = 0; col < kValleyCols; ++col)
      {
        // Nodata is skipped because its value is no area and would break the lower bound.
        if (area.is_nodata(row, col))
          continue;
        const float value = area.get_data_element(row, col);
        // The small margins here and on the next line allow for rounding in the schemes that split
        // a cell's flow into fractions and add them up again.
        EXPECT_GE(value, cell_area - 0.01f) << suffix << " " << row << "," << col;
        EXPECT_LE(value, grid_area + 0.5f) << suffix << " " << row << "," << col;
        if (value > largest)
        {
          largest = value;
          largest_col = col;
        }
      }
    // The largest value must lie on the centre column and exceed half the grid, 31500 square
    // metres. The exact total isn't required because not all the schemes keep the flow on a single
    // path.
    EXPECT_EQ(largest_col, kValleyCentre) << suffix;
    EXPECT_GT(largest, grid_area / 2) << suffix;
  }

  // The Wiener-filtered DEM: the DEM's grid, finite values inside the DEM's
  // range and about the DEM's mean.
  const QelRaster filtered(dir.file("run_Wfilt"), "bil", QelRasterReading());
  ASSERT_EQ(filtered.get_NRows(), kValleyRows);
  ASSERT_EQ(filtered.get_NCols(), kValleyCols);
  // Both corner coordinates are whole numbers small enough for a float to hold exactly, so
  // equality is the right test.
  EXPECT_EQ(filtered.get_XMinimum(), kXMin);
  EXPECT_EQ(filtered.get_YMinimum(), kYMin);
  double filtered_sum = 0, dem_sum = 0;
  for (int row = 0; row < kValleyRows; ++row)
    for (int col = 0; col < kValleyCols; ++col)
    {
      const float value = filtered.get_data_element(row, col);
      ASSERT_TRUE(std::isfinite(value)) << row << "," << col;
      // The lowest cell of the fixture is the outlet and the highest is the north-west corner, so
      // these two calls give the DEM's range.
      EXPECT_GE(value, valley_elevation(kValleyRows - 1, kValleyCentre));
      EXPECT_LE(value, valley_elevation(0, 0));
      filtered_sum += value;
      dem_sum += valley_elevation(row, col);
    }
  EXPECT_NEAR(filtered_sum / (kValleyRows * kValleyCols), dem_sum / (kValleyRows * kValleyCols), 2.0);

  // Tangential curvature: zero on the planar hillsides, positive along the
  // valley floor, and smaller there from the wider window.
  const QelRaster narrow(dir.file("run_tan_curv"), "bil", QelRasterReading());
  const QelRaster wide(dir.file("run_tan_curv_LW"), "bil", QelRasterReading());
  // Rows 5 to 24 leave five rows free at each end. The columns sit five and six cells from the
  // valley line and at least four from the sides, so the fitted windows see a plain slope and not
  // an edge or the fold.
  for (int row = 5; row < 25; ++row)
  {
    for (int col : {4, 5, 15, 16})
    {
      EXPECT_NEAR(narrow.get_data_element(row, col), 0.0f, 1e-4f) << row << "," << col;
      EXPECT_NEAR(wide.get_data_element(row, col), 0.0f, 1e-4f) << row << "," << col;
    }
    EXPECT_GT(narrow.get_data_element(row, kValleyCentre), 0.01f) << row;
    EXPECT_GT(wide.get_data_element(row, kValleyCentre), 0.01f) << row;
    // A wider window spreads the sharp fold of the valley floor over more cells, which lowers the
    // fitted curvature.
    EXPECT_LT(wide.get_data_element(row, kValleyCentre), narrow.get_data_element(row, kValleyCentre)) << row;
  }
}

// ---------------------------------------------------------------------------
// Network from a channel-heads file
// ---------------------------------------------------------------------------

TEST(QelChannelExtractionChannelHeads, SourcesOfOneRunRebuildTheSameNetwork)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  // The first run supplies the heads: its sources table, renamed but otherwise untouched, becomes
  // the input of the runs below. The table's own latitude and longitude columns have to be enough
  // to find the same cells again.
  ASSERT_EQ(qeltest::run_program_with_driver(kProgram, dir,
                                             "threshold_contributing_pixels: 100\nprint_sources_to_csv: true\n")
                .exit_status,
            0);
  std::filesystem::rename(dir.file("run_ATsources.csv"), dir.file("heads.csv"));

  // The file can be named by either of two keys, and both must lead to the same network.
  for (const char* key : {"CHeads_file", "channel heads fname"})
  {
    // The area-threshold block is switched off because no threshold is given here. The default of
    // 1000 is more than the valley's 630 cells and would stop the run before the heads could be
    // checked.
    const auto result = qeltest::run_program_with_driver(kProgram, dir, std::string(key) +
                                                 ": heads.csv\nprint_area_threshold_channels: false\n"
                                                 "print_stream_order_raster: true\nconvert_csv_to_geojson: true\n");
    ASSERT_EQ(result.exit_status, 0) << key << "\n" << result.standard_output;
    EXPECT_NE(result.standard_output.find("The channel heads file is "), std::string::npos);
    const CsvTable network = read_csv(dir.file("run_FromCHF_CN.csv"));
    // The 26 nodes from row 4 are the same as those found with the threshold of 100, so the head
    // survived the trip through geographic coordinates without moving to a neighbouring cell.
    EXPECT_EQ(network.int_column("NI"), valley_nodes_from(4)) << key;
    EXPECT_TRUE(qeltest::file_exists(dir.file("run_FromCHF_SO.bil"))) << key;
    EXPECT_TRUE(is_strict_json(dir.file("run_FromCHF_CN.geojson"))) << key;
  }
}

// A zone-60 DEM that reaches across the antimeridian: the valley lies just
// east of 180 degrees, in zone 1's longitudes.
TEST(QelChannelExtractionChannelHeads, SourcesAcrossTheAntimeridianAreWrittenInRangeAndReadBack)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  double northing = 0, east_of_line = 0;
  // The conversion is forced into zone 60 because the point lies on that zone's eastern limit, and
  // the DEM's eastings on both sides of the line have to be in the same zone.
  QelCoordinateConverterLLandUTM().LLtoUTM_ForceZone(22, 36.1, 180.0, northing, east_of_line, 60);
  // The valley column's centre is 10.5 cells or 105 m from the western edge. Starting the grid 50
  // m west of the line therefore puts it about 55 m to the east.
  const long long xmin = static_cast<long long>(east_of_line) - 50;  // the valley's column 55 m east of the line
  const std::string map_info = "map info = {UTM, 1, 1, " + std::to_string(xmin) + ", " +
                               std::to_string(static_cast<long long>(northing)) +
                               ", 10, 10, 60, North, WGS-84}\n";
  std::string header = qeltest::read_file(dir.file("dem.hdr"));
  const std::size_t start = header.find("map info");
  ASSERT_NE(start, std::string::npos);
  // Replaces the whole line with its newline, since the new text brings a newline of its own.
  header.replace(start, header.find('\n', start) + 1 - start, map_info);
  qeltest::write_file(dir.file("dem.hdr"), header);

  ASSERT_EQ(qeltest::run_program_with_driver(kProgram, dir,
                                             "threshold_contributing_pixels: 100\nprint_sources_to_csv: true\n")
                .exit_status,
            0);
  const CsvTable sources = read_csv(dir.file("run_ATsources.csv"));
  ASSERT_EQ(sources.int_column("id"), std::vector<int>{valley_node(4)});
  const double longitude = sources.double_column("longitude")[0];
  // 55 m is less than a thousandth of a degree at this latitude, so the longitude has to come out
  // just above -180. An unwrapped value slightly above 180 would fail the upper bound.
  EXPECT_GT(longitude, -180.0);
  EXPECT_LT(longitude, -179.99);
  for (double channel_longitude : read_csv(dir.file("run_AT_CN.csv")).double_column("longitude"))
    EXPECT_TRUE(channel_longitude >= -180.0 && channel_longitude < -179.99) << channel_longitude;

  // Read back as channel heads, the source converts into zone 60 and
  // rebuilds the same network.
  std::filesystem::rename(dir.file("run_ATsources.csv"), dir.file("heads.csv"));
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                                       "CHeads_file: heads.csv\nprint_area_threshold_channels: false\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(read_csv(dir.file("run_FromCHF_CN.csv")).int_column("NI"), valley_nodes_from(4));
}

TEST(QelChannelExtractionChannelHeads, NullNamesMeanNoFileAndAMissingFileStopsAfterTheAreaRasters)
{
  // Three spellings of the word are taken as no file at all. The run then ends normally, without
  // the outputs of the channel-heads block.
  for (const char* name : {"NULL", "Null", "null"})
  {
    ScratchDir dir;
    write_valley_dem(dir.file("dem"));
    const auto result = qeltest::run_program_with_driver(
        kProgram, dir, std::string("CHeads_file: ") + name + "\nthreshold_contributing_pixels: 100\n");
    EXPECT_EQ(result.exit_status, 0) << name;
    EXPECT_FALSE(qeltest::file_exists(dir.file("run_FromCHF_CN.csv"))) << name;
  }

  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  const auto result = qeltest::run_program_with_driver(kProgram, 
      dir, "CHeads_file: missing.csv\nprint_d8_drainage_area_raster: true\nthreshold_contributing_pixels: 100\n");
  // The three file and status checks fix the order of work: the D8 raster is there, so the areas
  // come first, and the network table is absent although its threshold of 100 would have given
  // one, so the stop comes before that block.
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("The channel heads file *MUST* have a csv extension or this will crash!!\n"),
            std::string::npos);
  EXPECT_NE(result.standard_output.find("FATAL ERROR: Trying to load csv data file, but the file"), std::string::npos);
  EXPECT_TRUE(qeltest::file_exists(dir.file("run_d8_area.bil")));
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_AT_CN.csv")));
}

TEST(QelChannelExtractionChannelHeads, MalformedHeadsFileStopsNamingTheFileAndTheFault)
{
  ScratchDir dir;
  write_valley_dem(dir.file("dem"));
  // The full path is needed inside the expected messages, which is why the directory is made once,
  // before the table of cases, and shared by both of them.
  const std::string file = dir.path() + "/heads.csv";
  const struct
  {
    const char* label;
    std::string table;
    std::string message;
  } cases[] = {
      {"no latitude column", "x,y\n15,95\n",
       "\nFATAL ERROR: the channel heads file \"" + file +
           "\" has no latitude column (one named latitude, Latitude, lat or Lat); the header of \"" + file +
           "\" (line 1) holds the columns \"x\" and \"y\"\n"},
      {"a line that does not parse", "latitude,longitude\nhigh,low\n",
       "\nFATAL ERROR: the channel heads file \"" + file + "\" cannot be read: line 2 of " + file +
           " has the latitude \"high\", which is not a latitude\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    // Each case overwrites the heads file of the one before, while the DEM stays the same.
    qeltest::write_file(dir.file("heads.csv"), c.table);
    // The name is given without its extension, yet the messages refer to heads.csv, so the program
    // has to complete the name itself.
    const auto result = qeltest::run_program_with_driver(kProgram, dir, "CHeads_file: heads\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_output.find(c.message), std::string::npos) << result.standard_output;
    // A bad heads file must be reported as such, and not show up later as a network without
    // sources.
    EXPECT_EQ(result.standard_output.find("there are no sources"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// The example DEM
// ---------------------------------------------------------------------------

TEST(QelChannelExtractionExample, AreaThresholdRunOnTheExampleDem)
{
  // The example parameter file, pointed at the example DEM and a scratch
  // output directory, with the D8 area added to check the sources against.
  ScratchDir dir;
  const std::string driver = qeltest::read_file(qeltest::examples_path("channel_extraction.driver"));
  // An empty text would mean that the example could not be read. Stopping here gives a clearer
  // failure than a run on an empty parameter file.
  ASSERT_FALSE(driver.empty());
  qeltest::write_file(dir.file("example.driver"), example_driver_for(driver, dir));

  const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' example.driver");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(result.standard_error, "");
  // The summary of ignored keys would follow this line if there were one. Finding it last also
  // shows that the example file holds no key unknown to the program.
  EXPECT_EQ(last_line(result.standard_output).rfind("DONE! Have fun with your channels! Time taken (secs): ", 0), 0u);

  const std::string prefix = dir.file("jacksboro_60m");
  const std::vector<std::string> rasters = {"_Fill", "_hs", "_AT_SO", "_d8_area"};
  const std::vector<std::string> tables = {"_ATsources.csv", "_AT_CN.csv", "_AT_JN.csv"};
  // Collects the rasters that have both of their files, so that the checks with external tools
  // further down skip those already reported as missing.
  std::vector<std::string> rasters_written;
  for (const std::string& suffix : rasters)
  {
    bool written = true;
    for (const char* extension : {".bil", ".hdr"})
    {
      const std::string file = prefix + suffix + extension;
      // The order of the conditions matters: file_size throws for a missing file, so existence is
      // tested first. Once one file of the pair fails, the flag stays false and the raster is not
      // collected.
      written = written && qeltest::file_exists(file) && std::filesystem::file_size(file) > 0;
      EXPECT_TRUE(written) << file;
    }
    if (written)
      rasters_written.push_back(suffix);
  }
  for (const std::string& suffix : tables)
    EXPECT_GT(read_csv(prefix + suffix).rows.size(), 0u) << suffix;
  ASSERT_TRUE(qeltest::file_exists(prefix + "_AT_CN_line.geojson"));
  EXPECT_TRUE(is_strict_json(prefix + "_AT_CN_line.geojson"));

  // Every source drains at least the threshold of 500 cells of 60 m.
  const QelRaster area(prefix + "_d8_area", "bil", QelRasterReading());
  const CsvTable sources = read_csv(prefix + "_ATsources.csv");
  const std::vector<double> xs = sources.double_column("x");
  const std::vector<double> ys = sources.double_column("y");
  for (std::size_t i = 0; i < xs.size(); ++i)
  {
    // Sources lie at cell centres, so the quotient ends in about .5 and dropping the fraction
    // gives the cell. An x 90 m from the western edge gives 1.5 and so column 1.
    const int col = static_cast<int>((xs[i] - area.get_XMinimum()) / 60.0);
    // Rows run from north to south, so the distance is measured from the top edge, which is the
    // minimum northing plus the height of the grid.
    const int row = static_cast<int>((area.get_YMinimum() + area.get_NRows() * 60.0 - ys[i]) / 60.0);
    // 500 cells of 3600 square metres make 1.8 million, the unit of the area raster being square
    // metres and not cells.
    EXPECT_GE(area.get_data_element(row, col), 500.0f * 3600.0f) << "source " << i;
  }

  // The network's highest Strahler order on this DEM is well above 1.
  const std::vector<float> orders = bil_cells(prefix + "_AT_SO");
  EXPECT_GE(*std::max_element(orders.begin(), orders.end()), 3.0f);

  // The skip comes after the checks that need no outside tool, so those have run in any case.
  if (!has_tool("gdalinfo") || !has_tool("ogrinfo"))
    GTEST_SKIP() << "gdalinfo or ogrinfo not installed";
  for (const std::string& suffix : rasters_written)
  {
    const auto info = qeltest::run_command("gdalinfo '" + prefix + suffix + ".bil'");
    // GDAL reads the files independently of the project's own reader. The origin is the north-west
    // corner and the pixel height is negative because rows go south, which confirms the header's
    // corner and orientation.
    EXPECT_EQ(info.exit_status, 0) << suffix;
    EXPECT_NE(info.standard_output.find("Size is 517, 545"), std::string::npos) << suffix;
    EXPECT_NE(info.standard_output.find("Origin = (730920.000000000000000,4069260.000000000000000)"),
              std::string::npos)
        << suffix << "\n" << info.standard_output;
    EXPECT_NE(info.standard_output.find("Pixel Size = (60.000000000000000,-60.000000000000000)"), std::string::npos)
        << suffix;
    EXPECT_NE(info.standard_output.find("UTM zone 16N"), std::string::npos) << suffix;
  }
  const auto lines = qeltest::run_command("ogrinfo -ro -al -so '" + prefix + "_AT_CN_line.geojson'");
  // The summary option keeps ogrinfo from listing each feature. The geometry type of the layer is
  // enough to show that the file holds lines.
  EXPECT_EQ(lines.exit_status, 0) << lines.standard_output << lines.standard_error;
  EXPECT_NE(lines.standard_output.find("Geometry: Line String"), std::string::npos) << lines.standard_output;
}

TEST(QelChannelExtractionExample, EveryChannelHeadMethodRunsOnTheExampleDem)
{
  // The methods example switches on all five methods at once; each must write
  // its own block, with heads on data cells that start a channel of the D8
  // network (the head itself drains only a few cells above it).
  ScratchDir dir;
  const std::string driver = qeltest::read_file(qeltest::examples_path("channel_head_methods.driver"));
  ASSERT_FALSE(driver.empty());
  qeltest::write_file(dir.file("methods.driver"), example_driver_for(driver, dir));

  const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' methods.driver");
  // All five methods run in one process here, so a method that stopped the run would take the
  // outputs of the others with it.
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(last_line(result.standard_output).rfind("DONE! Have fun with your channels! Time taken (secs): ", 0), 0u);

  const std::string prefix = dir.file("jacksboro_60m_methods");
  const QelRaster area(prefix + "_d8_area", "bil", QelRasterReading());
  // The lowest area a data cell can have, its own 3600 square metres. The head methods don't use
  // the area threshold as their limit, so no larger value can be asked of their sources.
  const float cell_area = 60.0f * 60.0f;
  for (const std::string token : {"AT", "D", "P", "W", "PM"})
  {
    SCOPED_TRACE(token);
    // The token is part of each file name, which is how five blocks can share one prefix without
    // overwriting each other.
    const CsvTable sources = read_csv(prefix + "_" + token + "sources.csv");
    EXPECT_GE(sources.rows.size(), 10u);
    // A network holds its sources and the cells below them, so it must have more rows than there
    // are heads.
    EXPECT_GT(read_csv(prefix + "_" + token + "_CN.csv").rows.size(), sources.rows.size());
    EXPECT_TRUE(is_strict_json(prefix + "_" + token + "_CN_line.geojson"));

    const std::vector<double> xs = sources.double_column("x");
    const std::vector<double> ys = sources.double_column("y");
    for (std::size_t i = 0; i < xs.size(); ++i)
    {
      // floor is used because a plain cast rounds towards zero: a point half a cell west of the
      // grid gives -0.5, which the cast would turn into column 0, while floor gives -1 and the
      // bounds check catches it.
      const int col = static_cast<int>(std::floor((xs[i] - area.get_XMinimum()) / 60.0));
      const int row =
          static_cast<int>(std::floor((area.get_YMinimum() + area.get_NRows() * 60.0 - ys[i]) / 60.0));
      // An assertion, because the next line reads the raster at this position and must not do so
      // outside the grid.
      ASSERT_TRUE(row >= 0 && row < area.get_NRows() && col >= 0 && col < area.get_NCols()) << "source " << i;
      EXPECT_GE(area.get_data_element(row, col), cell_area) << "source " << i << " lies on nodata";
    }
  }
}

// ---------------------------------------------------------------------------
// Channel heads from filtered curvature
// ---------------------------------------------------------------------------

namespace
{
// The valleys of RidgeValleys.hpp: a 1 km square at 5 m.
using qeltest::kRidgeCell;
using qeltest::kRidgeSide;
using qeltest::kValleySpacing;
using qeltest::ridge_and_valley_cells;
using qeltest::write_ridge_and_valley_dem;

// The ridge DEM starts at the same western edge as the valley DEM. With 5 m cells a centre at
// 500252.5 gives 50.5 and so column 50. Coordinates west of the edge are not handled, as the cast
// would round them up to column 0.
int ridge_column_of_x(double x) { return static_cast<int>((x - kXMin) / kRidgeCell); }
}  // namespace

TEST(QelChannelExtractionCurvatureMethods, WienerHeadsSitAtTheTopsOfTheValleyFloors)
{
  ScratchDir dir;
  write_ridge_and_valley_dem(dir.file("dem"));
  // As in the area-threshold test, the driver file has to exist before the listing so that it
  // doesn't count as an output.
  qeltest::write_file(dir.file("run.driver"), "");
  const auto before = qeltest::directory_names(dir.path());
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "print_area_threshold_channels: false\nprint_wiener_channels: true\n"
                                      "print_sources_to_csv: true\nuse_extended_channel_data: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("and combines elements of the Pelletier and Orvenzi et al  methods: \n"),
            std::string::npos);
  // Neither value is set in the driver, so this line also shows the defaults of 1000 cells and a
  // radius of 6 reaching the method.
  EXPECT_NE(result.standard_output.find("Area threshold is: 1000 window is: 6\n"), std::string::npos);
  // The quantile table run_W_qq.txt is written without being asked for, as part of the method
  // itself.
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
            (std::set<std::string>{"run_Wsources.csv", "run_W_CN.csv", "run_W_CN_line.geojson", "run_W_qq.txt"}));

  // One head on each inner valley floor; the edge valley has no skeleton tip.
  const CsvTable sources = read_csv(dir.file("run_Wsources.csv"));
  // A set of columns, so several heads in one valley count once. The test is about which valleys
  // have heads, not about how many there are.
  std::set<int> head_columns;
  for (double x : sources.double_column("x"))
    head_columns.insert(ridge_column_of_x(x));
  EXPECT_EQ(head_columns, (std::set<int>{50, 100, 150}));

  // The channels run down the valley floors, and the extended table takes its
  // elevations from the unfilled DEM: the pits at row 120 show.
  const CsvTable network = read_csv(dir.file("run_W_CN.csv"));
  ASSERT_FALSE(network.rows.empty());
  const std::vector<float> dem = ridge_and_valley_cells();
  const std::vector<int> nodes = network.int_column("NI");
  const std::vector<double> elevations = network.double_column("elevation(m)");
  int pits_seen = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    // This DEM is used at its full size, so a node splits into row and column by the side of the
    // grid: with 200 columns, node 24050 is row 120, column 50.
    const int row = nodes[i] / kRidgeSide;
    const int col = nodes[i] % kRidgeSide;
    EXPECT_EQ(col % kValleySpacing, 0) << nodes[i];
    // The table's text is read as a double, while the DEM holds floats. Converting back first
    // makes the comparison one between values of the same precision.
    EXPECT_FLOAT_EQ(static_cast<float>(elevations[i]), dem[static_cast<std::size_t>(nodes[i])]) << nodes[i];
    pits_seen += row == 120 ? 1 : 0;
  }
  // Without this count the elevation check would prove little, as filled and unfilled surfaces
  // agree away from the pits. Three is one pit for each of the inner valleys.
  EXPECT_GE(pits_seen, 3);

  const std::vector<std::string> q_q = qeltest::file_lines(dir.file("run_W_qq.txt"));
  // One header line and 10000 quantiles.
  ASSERT_EQ(q_q.size(), 10001u);
  EXPECT_EQ(q_q[0], "normal_variate value");
}

TEST(QelChannelExtractionCurvatureMethods, ExtendedElevationsFollowTheNodeWhenTheTrimmerCutsTheGrid)
{
  // The same valleys inside a one-cell nodata margin: the trimmer cuts the
  // margin, and the filled surface's new outer ring becomes nodata, so node n
  // lies on DEM cell (n / 198 + 2, n % 198 + 2).
  ScratchDir dir;
  write_ridge_and_valley_dem(dir.file("dem"), 1);
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "print_area_threshold_channels: false\nprint_wiener_channels: true\n"
                                      "use_extended_channel_data: true\n"
                                      "use_spiral_trimmer_for_edge_influence: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  // The DEM as written has the margin on both sides, 200 + 2 = 202 cells. The grid that the nodes
  // refer to has lost two cells on each side of that, the margin and the outer ring, which leaves
  // 198.
  const int side = kRidgeSide + 2;
  const int inner = kRidgeSide - 2;
  const std::vector<float> dem = ridge_and_valley_cells(1);
  const CsvTable network = read_csv(dir.file("run_W_CN.csv"));
  ASSERT_FALSE(network.rows.empty());
  const std::vector<int> nodes = network.int_column("NI");
  const std::vector<double> elevations = network.double_column("elevation(m)");
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    // Node 199 is row 1, column 1 of the inner grid and so row 3, column 3 of the DEM, whose index
    // is 3 x 202 + 3 = 609. Using the node number directly on the DEM would read another cell.
    const int row = nodes[i] / inner + 2;
    const int col = nodes[i] % inner + 2;
    EXPECT_FLOAT_EQ(static_cast<float>(elevations[i]), dem[static_cast<std::size_t>(row * side + col)]) << nodes[i];
  }
}

TEST(QelChannelExtractionCurvatureMethods, PeronaMalikWritesItsOwnBlockAndItsOwnQuantileTable)
{
  // Each filtered method writes its quantile table under its own token, so a
  // run of both keeps both tables, each as a run of that method alone writes it.
  ScratchDir dir;
  write_ridge_and_valley_dem(dir.file("dem"));
  ASSERT_EQ(qeltest::run_program_with_driver(
                kProgram, dir, "print_area_threshold_channels: false\nprint_perona_malik_channels: true\n")
                .exit_status,
            0);
  // Kept in memory because the combined run further down writes to the same file name.
  const std::string perona_malik_q_q = qeltest::read_file(dir.file("run_PM_qq.txt"));
  ASSERT_EQ(qeltest::run_program_with_driver(kProgram, dir,
                                             "print_area_threshold_channels: false\nprint_wiener_channels: true\n")
                .exit_status,
            0);
  const std::string wiener_q_q = qeltest::read_file(dir.file("run_W_qq.txt"));
  // The two tables have to differ for the later comparison to mean anything. If they were equal, a
  // run that mixed them up would go unnoticed.
  ASSERT_NE(perona_malik_q_q, wiener_q_q);
  EXPECT_FALSE(qeltest::file_exists(dir.file("run__qq.txt")));

  // The files of the single runs are removed so that the combined run has to write both again.
  // Left in place, they would satisfy the comparison by themselves.
  std::remove(dir.file("run_PM_qq.txt").c_str());
  std::remove(dir.file("run_W_qq.txt").c_str());
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "print_area_threshold_channels: false\nprint_wiener_channels: true\n"
                                      "print_perona_malik_channels: true\nprint_sources_to_csv: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("and a Perona-Malik filter similar to GeoNet (Orvenzi et al, 2010): \n"),
            std::string::npos);
  EXPECT_EQ(qeltest::read_file(dir.file("run_PM_qq.txt")), perona_malik_q_q);
  EXPECT_EQ(qeltest::read_file(dir.file("run_W_qq.txt")), wiener_q_q);
  for (const char* file : {"run_Wsources.csv", "run_W_CN.csv", "run_PMsources.csv", "run_PM_CN.csv"})
    EXPECT_GT(read_csv(dir.file(file)).rows.size(), 0u) << file;
  // The heads of this method are held to the valley floors as well, whose columns are multiples of
  // the spacing.
  for (double x : read_csv(dir.file("run_PMsources.csv")).double_column("x"))
    EXPECT_EQ(ridge_column_of_x(x) % kValleySpacing, 0) << x;
}

TEST(QelChannelExtractionCurvatureMethods, DreichHeadsAreRefinedOnTheValleyFloorsWithFilledElevations)
{
  ScratchDir dir;
  write_ridge_and_valley_dem(dir.file("dem"));
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "print_area_threshold_channels: false\nprint_dreich_channels: true\n"
                                      "print_sources_to_csv: true\nuse_extended_channel_data: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("Starting channel head processing\ngetting channel heads\n"),
            std::string::npos);
  EXPECT_NE(result.standard_output.find("No of source nodes: "), std::string::npos);

  // Its quantile table carries its own token too.
  EXPECT_EQ(qeltest::file_lines(dir.file("run_D_qq.txt")).at(0), "normal_variate value");
  EXPECT_FALSE(qeltest::file_exists(dir.file("run__qq.txt")));

  const CsvTable sources = read_csv(dir.file("run_Dsources.csv"));
  ASSERT_FALSE(sources.rows.empty());
  for (double x : sources.double_column("x"))
    EXPECT_EQ(ridge_column_of_x(x) % kValleySpacing, 0) << x;

  // The dreich table takes its elevations from the filled surface.
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  // The same slope as the default of min_slope_for_fill, which this driver leaves alone. With
  // another value the surface filled here would differ from the program's inside the pits.
  float min_slope = 0.0001f;
  const QelRaster filled = dem.fill(min_slope);
  const CsvTable network = read_csv(dir.file("run_D_CN.csv"));
  ASSERT_FALSE(network.rows.empty());
  const std::vector<int> nodes = network.int_column("NI");
  const std::vector<double> elevations = network.double_column("elevation(m)");
  int filled_pits = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    const int row = nodes[i] / kRidgeSide;
    const int col = nodes[i] % kRidgeSide;
    EXPECT_FLOAT_EQ(static_cast<float>(elevations[i]), filled.get_data_element(row, col)) << nodes[i];
    // Counts the nodes where filling changed the elevation. They are the ones that show which of
    // the two surfaces the table was taken from.
    filled_pits += filled.get_data_element(row, col) > dem.get_data_element(row, col) ? 1 : 0;
  }
  // The channels cross the filled pits, where the two surfaces differ.
  EXPECT_GE(filled_pits, 3);
}

TEST(QelChannelExtractionCurvatureMethods, PelletierHeadsLieInsideTheFilteredBorder)
{
  // 320 cells a side: the 100-cell border of the filtered surface leaves the
  // centre, rows and columns 100 to 219. The Wiener filter smooths these
  // valleys to tangential curvatures below 0.001 1/m, hence the threshold.
  const int side = 320;
  ScratchDir dir;
  write_ridge_and_valley_dem(dir.file("dem"), 0, side);
  const auto result = qeltest::run_program_with_driver(kProgram, dir,
                                      "print_area_threshold_channels: false\nprint_pelletier_channels: true\n"
                                      "print_sources_to_csv: true\ncurvature_threshold: 0.0003\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("!!!!WARNING!!!\n"), std::string::npos);
  EXPECT_NE(result.standard_output.find("\t...removed "), std::string::npos);
  EXPECT_NE(result.standard_output.find("Got the network!\n"), std::string::npos);

  const CsvTable sources = read_csv(dir.file("run_Psources.csv"));
  ASSERT_FALSE(sources.rows.empty());
  const std::vector<double> xs = sources.double_column("x");
  const std::vector<double> ys = sources.double_column("y");
  for (std::size_t i = 0; i < xs.size(); ++i)
  {
    const int col = ridge_column_of_x(xs[i]);
    // Measured down from the northern edge at 4000000 + 320 x 5 = 4001600. A northing of 4001097.5
    // is 502.5 m below it, which gives 100.5 and so row 100, the first one inside the border.
    const int row = static_cast<int>((kYMin + side * kRidgeCell - ys[i]) / kRidgeCell);
    EXPECT_GE(col, 100) << i;
    EXPECT_LT(col, side - 100) << i;
    EXPECT_GE(row, 100) << i;
    EXPECT_LT(row, side - 100) << i;
  }
  // A head inside the border also has to lead to a network, so the table must have rows.
  EXPECT_GT(read_csv(dir.file("run_P_CN.csv")).rows.size(), 0u);
  EXPECT_TRUE(is_strict_json(dir.file("run_P_CN_line.geojson")));
}

TEST(QelChannelExtractionCurvatureMethods, PelletierWithoutUsableHeadsStopsWithStatusOne)
{
  // An area filter above any basin removes every head; a DEM of 200 cells a
  // side is all border. Neither leaves a source for the network.
  const struct
  {
      int side;
      const char* switches;
      // A text printed on the way to the stop. It shows that the case got as far as its own step,
      // since the fatal message is the same for both.
      const char* printed;
  } cases[] = {
      {320, "curvature_threshold: 0.0003\nminimum_drainage_area: 1e12\n", " nodes out of "},
      {200, "", "I am going to fill and calculate flow info based on the filtered DEM.\n"},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_ridge_and_valley_dem(dir.file("dem"), 0, c.side);
    // The area-threshold block is off, so the missing sources can be put down to this method
    // alone.
    const auto result = qeltest::run_program_with_driver(kProgram, 
        dir, std::string("print_area_threshold_channels: false\nprint_pelletier_channels: true\n") + c.switches);
    EXPECT_EQ(result.exit_status, 1) << c.side << "\n" << result.standard_output;
    EXPECT_NE(result.standard_output.find(c.printed), std::string::npos) << c.side;
    EXPECT_NE(result.standard_output.find("FATAL ERROR: there are no sources."), std::string::npos) << c.side;
    EXPECT_FALSE(qeltest::file_exists(dir.file("run_P_CN.csv"))) << c.side;
  }
}

// ---------------------------------------------------------------------------
// Interrupted runs, full disks and exhausted memory
// ---------------------------------------------------------------------------

namespace
{
// Starts the program on `driver` in `dir`, its output discarded, after
// `limit` (when given) on one of its resources.
pid_t start_program(const std::string& dir, const std::string& driver, int resource = -1,
                    unsigned long long limit = 0)
{
  // Everything the child needs is prepared before the fork, which leaves it with little more than
  // system calls until it is replaced by the program.
  const std::string program = qeltest::program_path(kProgram);
  const std::string path = dir + "/";
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0)
  {
    // Set in the child, so the test process keeps its own limits. A resource limit survives execl
    // and so applies to the program.
    if (resource >= 0)
      qeltest::limit_resource(resource, limit);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    // The codes 98 and 99 differ from the program's own 0 and 1, so a failed start can be told
    // from a failed run. _exit ends the child without running the test process's exit handlers.
    if (chdir(dir.c_str()) != 0)
      _exit(98);
    // The program replaces the child directly, with no shell between them, so the returned process
    // number is the program's and a signal sent to it reaches the program. The argument list is
    // variadic, hence the cast of the closing null pointer.
    execl(program.c_str(), program.c_str(), path.c_str(), driver.c_str(), static_cast<char*>(nullptr));
    _exit(99);
  }
  // The caller has to wait for this process to collect its status.
  return child;
}

// The raster outputs of the example run below, by suffix.
const std::vector<std::string> kInterruptedRunRasters = {"_Fill", "_hs", "_AT_SO", "_d8_area", "_dinf_area",
                                                         "_QMD_area"};

// The driver switches on one raster for each suffix listed above. Adding a raster to one of them
// calls for the same change in the other, as the tests look for all the listed pairs.
std::string example_run_driver(const ScratchDir& dir)
{
  return "read path: " + qeltest::examples_path("") + "\nread fname: jacksboro_60m\nwrite path: " + dir.path() +
         "/\nwrite fname: run\nthreshold_contributing_pixels: 500\nprint_fill_raster: true\nwrite_hillshade: true\n"
         "print_stream_order_raster: true\nprint_d8_drainage_area_raster: true\n"
         "print_dinf_drainage_area_raster: true\nprint_QuinnMD_drainage_area_raster: true\n"
         "print_sources_to_csv: true\nprint_junctions_to_csv: true\n";
}

std::vector<std::string> temporaries_in(const std::string& dir)
{
  // The marker is searched for anywhere in the name, so it doesn't matter what comes before or
  // after it.
  std::vector<std::string> found;
  for (const std::string& name : qeltest::list_directory(dir))
    if (name.find(".qelmo-tmp-") != std::string::npos)
      found.push_back(name);
  return found;
}
}  // namespace

// Each attempt starts with recognisable old files, stops the program at a random moment and then
// looks at each raster's header and data together. Old with old and new with new are accepted; a
// new header beside old data, or a file cut short, is not.
TEST(QelChannelExtractionInterrupted, EveryRasterIsTheOldPairOrTheNewPairAndNoTemporaryIsLeft)
{
  // A complete run gives the new pairs.
  ScratchDir reference;
  qeltest::write_file(reference.file("run.driver"), example_run_driver(reference));
  int raw = 0;
  // The complete run is timed as well as kept for comparison, because its length sets the range of
  // the delays.
  const auto started = std::chrono::steady_clock::now();
  waitpid(start_program(reference.path(), "run.driver"), &raw, 0);
  const auto run_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  // The exit status has a meaning only for a process that ended by itself, so that is tested
  // first.
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
  std::map<std::string, std::pair<std::string, std::string>> new_pairs;
  for (const std::string& suffix : kInterruptedRunRasters)
    new_pairs[suffix] = {qeltest::read_file(reference.file("run" + suffix + ".hdr")),
                         qeltest::read_file(reference.file("run" + suffix + ".bil"))};

  // The fixed seed gives the same sequence of draws each time. The moments of the stops still
  // vary, as the range depends on the measured run time.
  std::mt19937 random(20240611);
  // Delays spread over the length of a whole run.
  std::uniform_int_distribution<long> delay_us(0, static_cast<long>(run_us));
  int interrupted = 0;
  for (int attempt = 0; attempt < 20; ++attempt)
  {
    SCOPED_TRACE(attempt);
    ScratchDir dir;
    qeltest::write_file(dir.file("run.driver"), example_run_driver(dir));
    for (const std::string& suffix : kInterruptedRunRasters)
    {
      // The suffix is part of the old contents, so a file that ended up under another raster's
      // name would be noticed too.
      qeltest::write_file(dir.file("run" + suffix + ".hdr"), "old header" + suffix);
      qeltest::write_file(dir.file("run" + suffix + ".bil"), "old data" + suffix);
    }
    const pid_t child = start_program(dir.path(), "run.driver");
    usleep(static_cast<useconds_t>(delay_us(random)));
    // The program may already have finished. Its process number stays reserved until the wait
    // below, so the signal can't reach some other process.
    kill(child, SIGTERM);
    waitpid(child, &raw, 0);
    // An interrupted run has to end by the signal itself, not with an exit status of its own
    // choosing. A run that finished before the signal must have succeeded.
    interrupted += WIFSIGNALED(raw) ? 1 : 0;
    if (WIFSIGNALED(raw))
      EXPECT_EQ(WTERMSIG(raw), SIGTERM);
    else
      EXPECT_EQ(WEXITSTATUS(raw), 0);

    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
    for (const std::string& suffix : kInterruptedRunRasters)
    {
      const std::pair<std::string, std::string> pair = {qeltest::read_file(dir.file("run" + suffix + ".hdr")),
                                                        qeltest::read_file(dir.file("run" + suffix + ".bil"))};
      const bool old_pair = pair.first == "old header" + suffix && pair.second == "old data" + suffix;
      // The new pairs are compared byte for byte with those of the reference run, so the rasters
      // must not depend on the output directory or the time of the run.
      EXPECT_TRUE(old_pair || pair == new_pairs[suffix]) << suffix;
    }
  }
  // Most attempts stop the run part way.
  EXPECT_GE(interrupted, 5);
}

TEST(QelChannelExtractionInterrupted, FullDiskStopsWithTheWriteMessageAndLeavesNoHalfPair)
{
  // A 3 MB file system: the first two rasters (1.1 MB each) fit, the third
  // does not.
  ScratchDir dir;
  const std::string disk = dir.file("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  // Tries the mount alone first. It needs a user namespace in which the caller counts as root, and
  // where that is not allowed the test is skipped instead of failing.
  const auto probe = qeltest::run_command("unshare -rm sh -c 'mount -t tmpfs -o size=3000k tmpfs \"" + disk + "\"'");
  if (probe.exit_status != 0)
    GTEST_SKIP() << "no user namespace to mount a small tmpfs in";

  ScratchDir outputs_template;
  std::string driver = example_run_driver(outputs_template);
  // The driver is made for a scratch directory and then has that path exchanged for the small file
  // system. The driver file itself stays outside it and takes none of its space.
  driver.replace(driver.find(outputs_template.path()), outputs_template.path().size(), disk);
  qeltest::write_file(dir.file("run.driver"), driver);
  // The listing is taken inside the namespace, before the mount goes away.
  const auto result = qeltest::run_command(
      "unshare -rm sh -c 'mount -t tmpfs -o size=3000k tmpfs \"" + disk + "\" && \"" + qeltest::program_path(kProgram) +
      "\" \"" + dir.path() + "/\" run.driver; status=$?; echo; echo LISTING; ls -l \"" + disk + "\"; exit $status'");
  // The shell saves the program's status before it prints the listing and exits with it at the
  // end, so this is the program's result and not that of ls.
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "\nFATAL ERROR: unable to write to " + disk + "/run"))
      << result.standard_output;
  // The stop says why.
  EXPECT_TRUE(qeltest::contains(result.standard_output, " (No space left on device)\n")) << result.standard_output;
  // Cuts off the console output, whose messages can contain the same file names, so that the
  // checks below see the directory alone.
  const std::string listing = result.standard_output.substr(result.standard_output.find("LISTING"));
  EXPECT_FALSE(qeltest::contains(listing, ".qelmo-tmp-")) << listing;
  // The rasters written before the disk filled are whole pairs (517 x 545
  // floats); the one that did not fit left neither file.
  int whole_pairs = 0;
  for (const std::string& suffix : kInterruptedRunRasters)
  {
    const bool has_header = qeltest::contains(listing, "run" + suffix + ".hdr\n");
    // The size is that of a complete raster, 517 x 545 x 4 = 1127060 bytes. The newline after each
    // name makes sure that it ends there.
    const bool has_data =
        qeltest::contains(listing, " 1127060 ") && qeltest::contains(listing, "run" + suffix + ".bil\n");
    EXPECT_EQ(has_header, has_data) << suffix << "\n" << listing;
    whole_pairs += has_header && has_data ? 1 : 0;
  }
  // The file system holds 3072000 bytes. Two data files take 2254120 and leave 817880, less than a
  // third one needs.
  EXPECT_EQ(whole_pairs, 2) << listing;
}

TEST(QelChannelExtractionInterrupted, OutOfMemoryStopsWithTheStepAndTheGridSize)
{
  // Under AddressSanitizer the limit would stop the program before it reached the step under test.
  if (!qeltest::address_space_limits_testable())
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  // A 20000 x 20000 DEM (a sparse file) needs 1.6 GB for its grid; the run
  // has 1 GB of address space.
  ScratchDir dir;
  qeltest::write_file(dir.file("dem.hdr"), "ENVI\nsamples = 20000\nlines = 20000\ndata type = 4\n"
                                           "data ignore value = -9999\n"
                                           "map info = {UTM, 1, 1, 500000, 4200000, 10, 10, 16, North, WGS-84}\n");
  // truncate works on an existing file, so an empty one is made first and then stretched to 20000
  // x 20000 x 4 bytes. The file has the length that the header calls for without taking that much
  // disk space.
  qeltest::write_file(dir.file("dem.bil"), "");
  ASSERT_EQ(truncate(dir.file("dem.bil").c_str(), 1600000000LL), 0);
  qeltest::write_file(dir.file("run.driver"), qeltest::scratch_driver_text(dir, "print_fill_raster: true\n"));
  // "ulimit -v" sets RLIMIT_AS in the shell that runs the program.
  const auto result = qeltest::run_command("ulimit -v 1048576; '" + qeltest::program_path(kProgram) + "' '" +
                                           dir.path() + "/' run.driver");
  // Running out of memory has to end as an ordinary stop with status 1, and not as a crash or an
  // uncaught exception.
  EXPECT_EQ(result.exit_status, 1);
  // The message names the step and the size of the grid, 20000 x 20000 = 400 million cells, and
  // has to be the last thing printed.
  EXPECT_EQ(last_line(result.standard_output),
            "FATAL ERROR: out of memory while reading the DEM, on a grid of 20000 rows x 20000 columns "
            "(400000000 cells)");
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_Fill.bil")));
}

// ---------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------

TEST(QelChannelExtractionDefaults, AreaThresholdNetworkOfTheExampleDemStartsAtTheDefaultThousandCells)
{
  // Only the D8 area asked for: the area-threshold channels and their table
  // are on by default, with threshold_contributing_pixels at 1000. Every
  // cell below a head drains more than the head, so the network is exactly
  // the cells draining at least 1000 cells of 60 m: its nodes are as many as
  // those cells of the area raster, and each is one of them.
  ScratchDir dir;
  const auto result = qeltest::run_program_on_driver(
      kProgram, dir, qeltest::example_dem_driver_text(dir, "print_d8_drainage_area_raster: true\n"));
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const QelRaster area(dir.file("defaults_d8_area"), "bil", QelRasterReading());
  // 3.6 million square metres, a value that a float holds exactly, so cells right at the threshold
  // are counted without rounding trouble.
  const float threshold = 1000 * 3600.0f;
  int draining = 0;
  for (float value : bil_cells(dir.file("defaults_d8_area")))
    draining += value >= threshold;
  const CsvTable network = read_csv(dir.file("defaults_AT_CN.csv"));
  const std::vector<int> nodes = network.int_column("NI");
  // Three checks together show that the network and the draining cells are the same set: no node
  // is repeated, both have the same number of members, and each node lies on a draining cell.
  EXPECT_EQ(std::set<int>(nodes.begin(), nodes.end()).size(), nodes.size());
  EXPECT_EQ(static_cast<int>(nodes.size()), draining);
  // Keeps the equality above from being met by two empty or nearly empty sets.
  EXPECT_GT(draining, 1000);

  const std::vector<double> latitudes = network.double_column("latitude");
  const std::vector<double> longitudes = network.double_column("longitude");
  const QelCoordinateConverterLLandUTM converter;
  // The northern edge of the grid, from which rows are counted.
  const double top = area.get_YMinimum() + area.get_NRows() * 60.0;
  for (std::size_t i = 0; i < latitudes.size(); ++i)
  {
    double northing = 0, easting = 0;
    {
      QelRecordedReport quiet;  // cells east of 84 W lie in zone 17
      // The raster is in zone 16 throughout, so points beyond the zone's limit are forced into it
      // as well. In their own zone they would get eastings that have no place in this grid.
      converter.LLtoUTM_ForceZone(22, latitudes[i], longitudes[i], northing, easting, 16);
    }
    // The cell is found from the written coordinates and not from the node number, so this also
    // checks that latitude and longitude belong to the node in the same row of the table.
    const int row = static_cast<int>(std::floor((top - northing) / 60.0));
    const int col = static_cast<int>(std::floor((easting - area.get_XMinimum()) / 60.0));
    ASSERT_GE(area.get_data_element(row, col), threshold) << "node " << nodes[i];
  }
}
