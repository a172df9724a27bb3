/*
 * Drives the start-up sequence of a program from its command line to the routed terrain, and
 * compares what it prints, writes and returns with fixed texts and small hand-made DEMs. The cases
 * share a test identity, a key table and a writer of parameter files, so names, defaults and
 * declaration order set in those helpers reappear literally in the expected output. Runs that may
 * end the process, change the working directory or limit memory go through a child process, whose
 * exit status and output are then checked. Runs that must hand back a raster or recorded messages
 * stay in this process. The order the steps need is settings, then DEM header, then DEM, then
 * conditioning and routing, and several tests prove it from the positions of printed lines.
 */
#include "app/QelChiNumerics.hpp"
#include "app/QelProgramOutputs.hpp"
#include "app/QelProgramStartup.hpp"
#include "app/QelSharedKeys.hpp"
#include "app/QelSharedSteps.hpp"
#include "TestReports.hpp"
#include "TestStartup.hpp"
#include "TestRasters.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

#include "toolbox/QelOutputFile.hpp"
#include <vector>

using qeltest::ScratchDir;
using qeltest::bil_cells;
using qeltest::lines_of;
using qeltest::last_line;
using qeltest::write_utm_bil;

namespace
{
// The expected grids hold this value where a cell must be nodata. It is a whole number that a
// float holds exactly, so comparing whole vectors with == is sound.
const float kNoData = -9999.0f;

// The name given here is part of the expected texts further down: the answer files
// (qelmo-startup-test-version.txt), the README pair and the stops that name the program. Changing
// the name, the version or the citation means changing those literals as well.
QelProgramIdentity test_identity()
{
  QelProgramIdentity identity;
  identity.Name = "qelmo-startup-test";
  identity.Version = "0.9";
  identity.Citation = "https://qelmoterrain.example.org/releases/test";
  identity.BannerLines = {qel_rule(), qel_framed_line("Start-up test program"), qel_rule()};
  return identity;
}

// The keys the shared sequence reads, plus one of each type of the program's own.
QelParameterTable test_table(bool declare_check_only = false, bool declare_carve = false)
{
  // The order of the declarations matters: the table test expects minimum_elevation to be the
  // first key and some_name the last. A new key therefore goes between them, or is added behind a
  // flag as the optional ones are.
  QelParameterTable table;
  table.add(QelFloatKey("minimum_elevation", 0.0f, "0.0", "Low cut.", "Usually 0."));
  table.add(QelFloatKey("maximum_elevation", 30000.0f, "30000", "High cut.", "Big.").greater_than(0));
  table.add(QelFloatKey("min_slope_for_fill", 0.0001f, "0.0001", "Fill slope.", "Leave it."));
  table.add(QelBoolKey("raster_is_filled", false, "Filled already.", "Rarely."));
  table.add(QelBoolKey("remove_seas", true, "Mask seas.", "Usually."));
  table.add(QelBoolKey("use_spiral_trimmer_for_edge_influence", false, "Trim.", "Edges."));
  table.add(QelBoolKey("print_fill_raster", false, "Fill raster.", "_Fill"));
  table.add(QelBoolKey("write_hillshade", false, "Hillshade.", "_hs"));
  table.add(QelBoolKey("print_raster_without_seas", false, "Overwrite.", "Danger."));
  // The default of 7 is relied on by other tests: it is printed after the settings are read, and
  // fix-ups double it to 14. The lower bound also adds "Allowed: at least 1." to the guidance
  // column of the help.
  table.add(QelIntKey("some_count", 7, "A count.", "Any.").at_least(1));
  // The upper bound of this key and of some_length is not known until the DEM's header is read. On
  // the 2 x 2 DEM of the failure cases the longer side gives a limit of 2 here, and the number of
  // cells gives a limit of 4 for some_length.
  table.add(QelIntKey("some_window", 1, "A window in cells.", "Any.").at_least(0).within_grid(QelGridBound::LongerSide));
  table.add(QelIntKey("some_length", 2, "A length in nodes.", "Any.").within_grid(QelGridBound::Cells));
  table.add(QelFloatKey("some_share", 0.5f, "0.5", "A share.", "Any.").at_most(1));
  // The upper limit of this key depends on the cell size and the number of cells of the DEM as
  // well as on the key's own value, so it too can be checked only against a grid; a negative value
  // is refused with "at least 0".
  table.add(QelFloatKey("some_concavity", 0.5f, "0.5", "An m/n.", "Any.").meaningful_concavity());
  table.add(QelStringKey("some_name", "NULL", "A name.", "Any."));
  if (declare_check_only)
    table.add(QelBoolKey("only_check_parameters", false, "Check only.", "Stops early."));
  // Declared on request, so that a test can give the same line in the parameter file to a program
  // that knows the key and to one that does not.
  if (declare_carve)
    table.add(QelBoolKey("carve_before_fill", false, "Breach first.", "Slow."));
  return table;
}

// A parameter file reading DEM "dem" from `dir` and writing with prefix `write_fname`.
void write_driver(const ScratchDir& dir, const std::string& write_fname, const std::string& extra_lines = "")
{
  // The extra lines come last, so a key repeated in them replaces the one written here; a case
  // uses this to override the write fname. The read and write paths end in a slash because the
  // file name is appended to them directly.
  qeltest::write_file(dir.file("run.driver"), "read path: " + dir.path() + "/\nread fname: dem\nwrite path: " +
                                                  dir.path() + "/\nwrite fname: " + write_fname + "\n" + extra_lines);
}

// Runs the whole sequence, up to the routing, in a child process whose
// working directory is `dir`.
qeltest::CommandResult run_startup_in_child(const std::string& dir, std::vector<std::string> arguments,
                                            bool declare_check_only = false)
{
  // A fatal stop, and the answers to help or version, end the process, so the sequence runs in a
  // child and the test reads its exit status and output. If the change of directory fails, the
  // child leaves with 99, which no case expects, so a broken set-up is not mistaken for a result.
  return qeltest::run_in_child([&] {
    if (chdir(dir.c_str()) != 0)
      _exit(99);
    // The program name must be inserted before the pointers are collected: inserting at the front
    // moves the strings, and pointers taken earlier would no longer point at the right text. The
    // strings then stay put while the sequence runs, since argv only borrows their buffers.
    arguments.insert(arguments.begin(), "qelmo-startup-test");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    QelProgramStartup startup(test_identity(), test_table(declare_check_only));
    qeltest::start_and_route(startup, static_cast<int>(argv.size()), argv.data());
    // Printed only if the sequence came back to its caller. Tests look for it to tell a complete
    // run from an early stop, because both can end with status 0.
    std::cout << "SEQUENCE RETURNED" << std::endl;
  });
}

// run_startup_in_child on `dir`/run.driver, with a table that also declares
// the two switches that write GeoJSON files.
qeltest::CommandResult run_in_child_with_geojson_switches(const std::string& dir)
{
  // Stops at the loaded DEM and does no routing, which is enough for warnings given at the start.
  // The two switches have to be in the table, since a line in the parameter file does not declare
  // a key by itself.
  return qeltest::run_in_child([&] {
    if (chdir(dir.c_str()) != 0)
      _exit(99);
    std::string program = "qelmo-startup-test", path = dir + "/", file = "run.driver";
    char* argv[] = {program.data(), path.data(), file.data()};
    QelParameterTable table = test_table();
    table.add(QelBoolKey("convert_csv_to_geojson", false, "GeoJSON copies.", "Any."));
    table.add(QelBoolKey("print_channels_to_line_vector", false, "Channel lines.", "Any."));
    QelProgramStartup startup(test_identity(), table);
    qeltest::start_up_to_the_dem(startup, 3, argv);
  });
}

// The whole sequence on the command line `qelmo-startup-test <dir>/ run.driver`.
QelConditionedTerrain run_on_driver(QelProgramStartup& startup, const ScratchDir& dir)
{
  // Runs in the calling process, so a fatal stop would take the caller with it; the tests below
  // call it from inside a child process. The strings are named variables because argv needs
  // writable buffers that outlive the call.
  std::string program = "qelmo-startup-test";
  std::string path = dir.path() + "/";
  std::string file = "run.driver";
  char* argv[] = {program.data(), path.data(), file.data()};
  return qeltest::start_and_route(startup, 3, argv);
}

// The steps up to the loaded DEM, in this process.
QelRaster load_dem_with(const ScratchDir& dir)
{
  // Staying in this process lets the caller inspect the raster and, by creating a
  // QelRecordedReport first, the messages. The three steps have to come in this order: the command
  // line gives the parameter file, and the parameters give the DEM's name and the thresholds for
  // the sea.
  std::string program = "qelmo-startup-test";
  std::string path = dir.path() + "/";
  std::string file = "run.driver";
  char* argv[] = {program.data(), path.data(), file.data()};
  QelProgramStartup startup(test_identity(), test_table());
  startup.read_command_line(3, argv);
  startup.read_parameters();
  return startup.load_dem();
}
}  // namespace

// The frame is 57 characters wide: "|| " takes 3, the text 52 and the closing bars 2. Shorter text
// is padded, so "short" gets 47 spaces after it, text of 52 characters touches the closing bars,
// and text of 60 characters is cut to its first 52 instead of widening the banner.
TEST(QelProgramStartupBanner, FramedLinesAreAlwaysTheFrameWidth)
{
  const struct
  {
      std::string text;
      std::string expected;
  } cases[] = {
      {"", "||                                                     ||"},
      {"short", "|| short                                               ||"},
      {std::string(52, 'x'), "|| " + std::string(52, 'x') + "||"},
      {std::string(60, 'y'), "|| " + std::string(52, 'y') + "||"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(qel_framed_line(c.text), c.expected) << c.text;
    EXPECT_EQ(qel_framed_line(c.text).size(), 57u);
  }
  EXPECT_EQ(qel_rule(), std::string(57, '='));
  EXPECT_EQ(qel_rule(46), std::string(46, '='));
}

// Checks that one declaration feeds both the typed defaults and the help rows, so that the two
// cannot drift apart. The help row keeps the default as the text that was declared ("0.0"), while
// the typed map holds the number.
TEST(QelProgramStartupTable, EachKeyHasOneDefaultAndFourHelpTexts)
{
  const QelParameterTable table = test_table();
  EXPECT_EQ(table.floats().at("min_slope_for_fill"), 0.0001f);
  EXPECT_EQ(table.ints().at("some_count"), 7);
  EXPECT_TRUE(table.bools().at("remove_seas"));
  EXPECT_EQ(table.strings().at("some_name"), "NULL");

  const struct
  {
      const char* key;
      std::vector<std::string> help;
  } cases[] = {
      {"minimum_elevation", {"float", "0.0", "Low cut.", "Usually 0."}},
      // The guidance of a bounded key ends with the values it may take.
      {"some_count", {"int", "7", "A count.", "Any. Allowed: at least 1."}},
      {"remove_seas", {"bool", "true", "Mask seas.", "Usually."}},
      {"raster_is_filled", {"bool", "false", "Filled already.", "Rarely."}},
      {"some_name", {"string", "NULL", "A name.", "Any."}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(table.help().at(c.key), c.help) << c.key;

  // Adding up the four typed maps and comparing the sum with the help rows shows that no key was
  // dropped and that none was stored under two types.
  const std::size_t n_defaults =
      table.floats().size() + table.ints().size() + table.bools().size() + table.strings().size();
  EXPECT_EQ(n_defaults, table.help().size());
  EXPECT_EQ(table.keys().size(), table.help().size());
  // The keys come back in the order of their declaration. Sorted by name, the first would be
  // maximum_elevation and the last write_hillshade, so these two lines would notice a change to
  // alphabetical order.
  EXPECT_EQ(table.keys().front(), "minimum_elevation");
  EXPECT_EQ(table.keys().back(), "some_name");
}

TEST(QelProgramStartupTable, DeclaringAKeyTwiceIsFatal)
{
  // The second declaration has another type than the first, so the check for duplicates has to
  // look across the typed maps; looking in the integer map or the boolean map alone would miss it.
  const auto result = qeltest::run_in_child([] {
    QelParameterTable table;
    table.add(QelIntKey("twice", 1, "a", "b"));
    table.add(QelBoolKey("twice", true, "a", "b"));
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("\"twice\" is declared twice"), std::string::npos);
}

TEST(QelProgramStartupTable, HelpTextsOfADeclaredKeyCanDifferFromItsDefault)
{
  // The replacement touches the first two columns of the help row, the type and the default, while
  // the description and guidance keep their declared text. The value that a run uses is untouched,
  // so help and behaviour can differ on purpose.
  QelParameterTable table = test_table();
  EXPECT_TRUE(table.declares("some_name"));
  EXPECT_FALSE(table.declares("not_declared"));
  table.set_help_texts(qel_keys::raster_is_filled, "bool", "true");
  EXPECT_EQ(table.help().at("raster_is_filled"),
            (std::vector<std::string>{"bool", "true", "Filled already.", "Rarely."}));
  EXPECT_FALSE(table.bools().at("raster_is_filled"));  // the stored default binds
  const auto result = qeltest::run_in_child([] {
    QelParameterTable empty;
    empty.set_help_texts(QelIntKey("nowhere", 1, "", ""), "int", "1");
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("the help row of the undeclared parameter \"nowhere\""), std::string::npos);
}

// The words that mean "no file" are matched whole and in these three spellings; an empty name is
// not one of them. The extension test looks at the end of the name alone, so "heads.csv.bak" gains
// a second ".csv" and ".csv" stays as it is.
TEST(QelProgramStartupNames, FileNameRulesOfTheTables)
{
  for (const char* none : {"NULL", "Null", "null"})
    EXPECT_TRUE(qel_names_no_file(none)) << none;
  for (const char* name : {"NUL", "nulls", "heads.csv", ""})
    EXPECT_FALSE(qel_names_no_file(name)) << name;
  EXPECT_EQ(qel_with_csv_extension("heads"), "heads.csv");
  EXPECT_EQ(qel_with_csv_extension("heads.csv"), "heads.csv");
  EXPECT_EQ(qel_with_csv_extension("heads.csv.bak"), "heads.csv.bak.csv");
  EXPECT_EQ(qel_with_csv_extension(".csv"), ".csv");
}

// A raster of the DEM's grid is cut to the trimmed flow grid by position.
TEST(QelProgramStartupConditioning, RastersAreCutToTheFlowGridByPosition)
{
  // 6 x 7 cells holding 10 row + col; the flow surface is rows 1 to 4 and
  // columns 2 to 5 of it.
  std::vector<std::vector<float>> rows, inner;
  // With fewer than ten columns, 10 row + col gives every cell its own value, so a cut that is off
  // by one row or column cannot match by chance.
  for (int r = 0; r < 6; ++r)
  {
    rows.emplace_back();
    for (int c = 0; c < 7; ++c)
      rows.back().push_back(static_cast<float>(10 * r + c));
  }
  // The end iterator is exclusive, so begin + 2 to begin + 6 takes columns 2 to 5, four values
  // from each of four rows.
  for (int r = 1; r <= 4; ++r)
    inner.emplace_back(rows[r].begin() + 2, rows[r].begin() + 6);
  const QelRaster full = qeltest::raster_from_rows(rows, 10);
  // The inner block placed where it lies in the full grid.
  TNT::Array2D<float> grid(4, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      grid[r][c] = inner[r][c];
  // The corner places the block by coordinates with cells of 10: two columns are skipped on the
  // left, hence 20 in x, and one row, row 5, lies below the block, hence 10 in y. The y offset
  // counts rows from the bottom, not from the top.
  const QelRaster surface(4, 4, full.get_XMinimum() + 20, full.get_YMinimum() + 10, 10, -9999, grid,
                          full.get_GeoReferencingStrings());
  const QelRaster cut = qel_on_flow_grid(full, surface);
  EXPECT_EQ(qeltest::rows_of(cut), inner);
  // On the same grid the raster comes back as it is.
  EXPECT_EQ(qeltest::rows_of(qel_on_flow_grid(full, full)), rows);
}

// Tells apart two ways of reading a key. The typed get and double_list stop on a key the run does
// not hold, even though the key constant carries a default, while switch_on answers false for it,
// so shared code can ask about a switch that some programs do not offer.
TEST(QelProgramStartupParameters, KeysTheTablesLackStopWhenRead)
{
  const QelFloatKey a("a", 0.0f, "0", "", "");
  const QelBoolKey b("b", false, "", "");
  const QelFloatKey missing_float("missing", 1.0f, "1", "", "");
  const QelIntKey missing_int("missing", 1, "", "");
  const QelBoolKey missing_bool("missing", true, "", "");
  const QelStringKey missing_string("missing", "x", "", "");
  QelRunParameters parameters;
  parameters.set(a, 2.5f);
  parameters.set(b, true);
  parameters.WritePath = "/out/";
  parameters.WriteFname = "run";
  parameters.ReadPath = "/in/";
  parameters.ReadFname = "dem";
  EXPECT_EQ(parameters.get(a), 2.5f);
  EXPECT_TRUE(parameters.get(b));
  // The run holds what its table typed, not the constants' defaults: a key
  // it does not hold is a fault of the program, whatever its type.
  const std::string stop = "reads the parameter \"missing\", which its key table does not declare.";
  EXPECT_QEL_FATAL(parameters.get(missing_float), stop);
  EXPECT_QEL_FATAL(parameters.get(missing_int), stop);
  EXPECT_QEL_FATAL(parameters.get(missing_bool), stop);
  EXPECT_QEL_FATAL(parameters.get(missing_string), stop);
  EXPECT_QEL_FATAL(parameters.double_list(missing_string), stop);
  // A switch of shared code is off where the table lacks it.
  EXPECT_FALSE(parameters.switch_on(missing_bool));
  EXPECT_TRUE(parameters.switch_on(b));
  // The prefix is the path and the name joined as they are, with no separator put between them, so
  // the path has to bring its own final slash.
  EXPECT_EQ(parameters.output_prefix(), "/out/run");
  EXPECT_EQ(parameters.dem_name(), "/in/dem");
}

// These words end the run before any parameter file is sought. Each leaves a marker file with a
// fixed name and an answer file whose name starts with the program's name, both in the working
// directory, which is why the child is first moved to a scratch directory.
TEST(QelProgramStartupAnswers, CitationAndVersionWriteOneLineAndEndWithStatusZero)
{
  const struct
  {
      const char* word;
      const char* marker;
      const char* answer_file;
      const char* contents;
      const char* printed;
  } cases[] = {
      {"--version", "qelmo_version.txt", "qelmo-startup-test-version.txt", "0.9\n",
       "This is qelmo-startup-test version number 0.9\n"},
      {"-v", "qelmo_version.txt", "qelmo-startup-test-version.txt", "0.9\n",
       "If the version contains a 'd' then you are using a development version.\n"},
      {"cite", "qelmo_citation.txt", "qelmo-startup-test-citation.txt",
       "https://qelmoterrain.example.org/releases/test\n",
       "To cite this code, please use this citation: \nhttps://qelmoterrain.example.org/releases/test\n"
       "Copy this url to find the full citation.\n"},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    const auto result = run_startup_in_child(dir.path(), {c.word});
    EXPECT_EQ(result.exit_status, 0) << c.word;
    EXPECT_EQ(qeltest::read_file(dir.file(c.answer_file)), c.contents) << c.word;
    EXPECT_TRUE(qeltest::file_exists(dir.file(c.marker))) << c.word;
    EXPECT_NE(result.standard_output.find(c.printed), std::string::npos) << c.word;
    EXPECT_EQ(result.standard_output.find("SEQUENCE RETURNED"), std::string::npos) << c.word;
    // No parameter file was looked for.
    EXPECT_EQ(result.standard_output.find("Parsing the file"), std::string::npos) << c.word;
    // Exactly two files, the marker and the answer, so an extra file left behind by the early exit
    // would fail here.
    EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 2u) << c.word;
  }
}

// Help is answered after the file names are printed and before any raster is opened: the directory
// holds no DEM and no parameter file, and the status is still 0. With the word alone on the
// command line, the files go to "./".
TEST(QelProgramStartupAnswers, HelpWritesTheReadmePairWithoutReadingAnyRaster)
{
  ScratchDir dir;
  const auto result = run_startup_in_child(dir.path(), {"help"});
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(result.standard_output.find("SEQUENCE RETURNED"), std::string::npos);

  const std::string& out = result.standard_output;
  const auto file_names = out.find("Read filename is: ");
  const auto help_lines = out.find("I am going to print the help and exit.\nYou can find the help in the file:\n"
                                   "./qelmo-startup-test-README.csv\n");
  ASSERT_NE(file_names, std::string::npos);
  ASSERT_NE(help_lines, std::string::npos);
  EXPECT_LT(file_names, help_lines);

  const auto csv = lines_of(qeltest::read_file(dir.file("qelmo-startup-test-README.csv")));
  // Two lines come before the rows of the keys, the column titles and the version line, followed
  // by one line for each key.
  ASSERT_EQ(csv.size(), 2u + test_table().help().size());
  EXPECT_EQ(csv[0], "name,type,default,description,guidance");
  EXPECT_EQ(csv[1].rfind("version,0.9,citation,https://qelmoterrain.example.org/releases/test", 0), 0u);
  // Whole lines are looked up among the rows, not parts of lines, so a missing or additional
  // column in one of these rows would fail. Their order is not checked here.
  const std::vector<std::string> rows(csv.begin() + 2, csv.end());
  for (const char* expected : {"minimum_elevation,float,0.0,Low cut.,Usually 0.", "some_count,int,7,A count.,Any. Allowed: at least 1.",
                               "remove_seas,bool,true,Mask seas.,Usually.", "some_name,string,NULL,A name.,Any."})
    EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << expected;

  const std::string html = qeltest::read_file(dir.file("qelmo-startup-test-README.html"));
  EXPECT_NE(html.find("Help information for qelmo-startup-test"), std::string::npos);
  // The marker, the two help files and nothing else.
  EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 3u);
}

// Each case changes one thing in a run that is otherwise valid and expects status 1, a message
// naming the culprit, and a directory with as many files as before. The last point holds the rule
// that the inputs are checked before any output is opened.
TEST(QelProgramStartupFailures, MissingOrBadInputsStopWithStatusOneAndWriteNothing)
{
  const struct
  {
      const char* label;
      bool write_the_dem;
      std::string extra_lines;
      std::vector<std::string> arguments;
      std::string message;
  } cases[] = {
      {"missing parameter file", true, "", {"DIR/", "nothere.driver"},
       "\nFATAL ERROR: The parameter file \"DIR/nothere.driver\" doesn't exist\n"},
      {"missing DEM", false, "", {"DIR/", "run.driver"}, "FATAL ERROR: the header file \"DIR/dem.hdr\" doesn't exist"},
      {"float given letters", true, "minimum_elevation: low\n", {"DIR/", "run.driver"},
       "the parameter \"minimum_elevation\" has the value \"low\""},
      {"bool given a number word", true, "remove_seas: maybe\n", {"DIR/", "run.driver"},
       "the parameter \"remove_seas\" has the value \"maybe\""},
      {"directory as the parameter file", true, "", {"DIR/", "."},
       "\nFATAL ERROR: The parameter file \"DIR/.\" is a directory; a parameter file must be a text file of \"key: value\" lines.\n"},
      {"empty parameter-file name", true, "", {"DIR/", ""},
       "\nFATAL ERROR: The parameter file \"DIR/\" is a directory; a parameter file must be a text file of \"key: value\" lines.\n"},
      {"device as the parameter file", true, "", {"/dev/", "zero"},
       "\nFATAL ERROR: The parameter file \"/dev/zero\" is a device; a parameter file must be a text file of \"key: value\" lines.\n"},
      // The later line wins over the driver's own write fname.
      {"write fname climbing out of the write path", true, "write fname: ../../x\n", {"DIR/", "run.driver"},
       "\nFATAL ERROR: in the parameter file \"DIR/run.driver\" the write fname \"../../x\" has a \"..\" "
       "component; a write fname is a name, not a path: give the folder as the write path and a name without "
       "\"..\" as the write fname.\n"},
      {"count below its range", true, "some_count: -5\n", {"DIR/", "run.driver"},
       "\nFATAL ERROR: in the parameter file \"DIR/run.driver\" the parameter \"some_count\" is -5; it must be at "
       "least 1.\n"},
      {"zero where only positive values do", true, "maximum_elevation: 0\n", {"DIR/", "run.driver"},
       "the parameter \"maximum_elevation\" is 0; it must be greater than 0.\n"},
      // The DEM is 2 x 2 cells of 10 m.
      {"window wider than the grid", true, "some_window: 3\n", {"DIR/", "run.driver"},
       "\nFATAL ERROR: in the parameter file \"DIR/run.driver\" the parameter \"some_window\" is 3; it must be at "
       "most 2 (the longer side of the DEM in cells).\n"},
      {"window below its range", true, "some_window: -1\n", {"DIR/", "run.driver"},
       "the parameter \"some_window\" is -1; it must be at least 0.\n"},
      {"length at the int range", true, "some_length: 2147483647\n", {"DIR/", "run.driver"},
       "the parameter \"some_length\" is 2147483647; it must be at most 4 (the number of cells of the DEM).\n"},
      {"share above its maximum", true, "some_share: 1.5\n", {"DIR/", "run.driver"},
       "the parameter \"some_share\" is 1.5; it must be at most 1.\n"},
      {"negative concavity", true, "some_concavity: -0.25\n", {"DIR/", "run.driver"},
       "the parameter \"some_concavity\" is -0.25; it must be at least 0.\n"},
      // Areas of 100 to 400 m^2 with A_0 = 1: (1/400)^m/n underflows past
      // m/n = 87.34 / ln 400 = 14.58.
      {"concavity at which chi underflows", true, "some_concavity: 15\n", {"DIR/", "run.driver"},
       "the parameter \"some_concavity\" is 15; it must be at most 14.57 (beyond it chi underflows to 0 or "
       "overflows on this DEM with A_0 1).\n"},
  };
  for (const auto& c : cases)
  {
    // A fresh directory for each case, so that a DEM written for an earlier case cannot hide the
    // case in which it is missing.
    ScratchDir dir;
    write_driver(dir, "out", c.extra_lines);
    if (c.write_the_dem)
      write_utm_bil(dir.file("dem"), 2, 2, {1, 2, 3, 4});
    std::vector<std::string> arguments = c.arguments;
    // "DIR" stands for the scratch directory, whose name is known only now. It is replaced at the
    // start of an argument, so "/dev/" passes through unchanged. In the message only the first
    // "DIR" is replaced, so a new case may name the directory once.
    for (std::string& argument : arguments)
      if (argument.rfind("DIR", 0) == 0)
        argument.replace(0, 3, dir.path());
    std::string message = c.message;
    if (message.find("DIR") != std::string::npos)
      message.replace(message.find("DIR"), 3, dir.path());

    // Counted after the driver and the DEM are written and before the run, so the comparison sees
    // only what the run itself adds or removes.
    const auto before = qeltest::list_directory(dir.path()).size();
    const auto result = run_startup_in_child(dir.path(), arguments);
    EXPECT_EQ(result.exit_status, 1) << c.label;
    EXPECT_NE(result.standard_output.find(message), std::string::npos) << c.label << "\n" << result.standard_output;
    EXPECT_EQ(qeltest::list_directory(dir.path()).size(), before) << c.label;
  }
}

// A name climbs when one whole component is "..", with both kinds of slash taken as separators.
// Dots inside a longer component are harmless, as in "x..y" or "..x". The rule does not resolve
// the path: "a/.." is refused although it leads back to the folder it started from.
TEST(QelProgramStartupNames, AWriteFnameWithADotDotComponentLeavesTheFolder)
{
  const struct
  {
      const char* name;
      bool climbs;
  } cases[] = {{"../../x", true}, {"..", true},      {"a/../../b", true}, {"a/..", true},   {"..\\x", true},
               {"x", false},      {"x..y", false},   {"..x", false},      {"x..", false},   {"sub/x", false},
               {".x", false},     {"./x", false},    {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(qel_climbs_out_of_folder(c.name), c.climbs) << c.name;
}

// An empty DEM can come from the file itself or from the masking of the seas, and the message must
// say which, because the remedy differs. For the file it counts the cells by kind: {-9999, NaN,
// -2e30, infinity} gives one cell with the nodata value, two not finite and one far below any
// elevation.
TEST(QelProgramStartupDem, ADemWithoutDataCellsStopsNamingWhatRemovedThem)
{
  const float nan = std::nanf("");
  const std::string start = " has no data cells after conditioning, so there would be no sources and nothing to "
                            "analyse: ";
  const struct
  {
      const char* label;
      std::vector<float> cells;
      std::string lines;
      std::string cause;
  } cases[] = {
      {"all nodata", {-9999, -9999, -9999, -9999}, "remove_seas: false\n",
       "every cell is nodata to the reader: 4 cells hold its nodata value (-9999); check the DEM and the \"data "
       "ignore value\" of its header.\n"},
      {"all NaN", {nan, nan, nan, nan}, "remove_seas: true\n",
       "every cell is nodata to the reader: 4 cells are not a number or infinite; check the DEM and the \"data "
       "ignore value\" of its header.\n"},
      // Valid floats far below any elevation, as some tools write for nodata.
      {"cells near the lowest float", {-3.4028235e38f, -3.4e38f, -3.4e38f, -1e20f}, "remove_seas: false\n",
       "every cell is nodata to the reader: 4 cells hold values from -3.4028235e+38 to -1e+20, which the reader "
       "takes for nodata (as it takes any float cell below -1e10, and any cell beyond 1e30 when the header's nodata "
       "value does not fit an integer); check the DEM and the \"data ignore value\" of its header.\n"},
      {"one of each", {-9999, nan, -2e30f, INFINITY}, "remove_seas: false\n",
       "every cell is nodata to the reader: 1 cell holds its nodata value (-9999), 2 cells are not a number or "
       "infinite and 1 cell holds -2e+30, which the reader takes for nodata"},
      {"all at or below the sea", {1, 2, 3, 4}, "remove_seas: true\nminimum_elevation: 4\n",
       "remove_seas made all 4 of its data cells nodata, each lying at or below minimum_elevation (4) or at or "
       "above maximum_elevation (30000); lower minimum_elevation, raise maximum_elevation or set remove_seas to "
       "false.\n"},
      // A NaN or an infinity in the file is a nodata cell: one data cell, masked.
      {"one data cell below the sea among NaN and infinities", {nan, INFINITY, -INFINITY, 1},
       "remove_seas: true\nminimum_elevation: 2\n",
       "remove_seas made all 1 of its data cells nodata, each lying at or below minimum_elevation (2) or at or "
       "above maximum_elevation (30000); lower minimum_elevation, raise maximum_elevation or set remove_seas to "
       "false.\n"},
  };
  // The expected text is put together from the DEM's path, the common start and the cause of the
  // case. The search accepts text after the cause, so a case may give just the beginning of a long
  // message, as "one of each" does.
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_driver(dir, "out", c.lines);
    write_utm_bil(dir.file("dem"), 2, 2, c.cells);
    const auto result = run_startup_in_child(dir.path(), {dir.path() + "/", "run.driver"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "\nFATAL ERROR: the DEM " + dir.path() + "/dem.bil" + start + c.cause))
        << result.standard_output;
  }
  // One data cell left is enough.
  ScratchDir dir;
  // The limit is inclusive, so a minimum of 3 removes 1, 2 and 3 and leaves the cell of 4. This is
  // the smallest DEM that must still pass through the routing.
  write_driver(dir, "out", "remove_seas: true\nminimum_elevation: 3\n");
  write_utm_bil(dir.file("dem"), 2, 2, {1, 2, 3, 4});
  EXPECT_EQ(run_startup_in_child(dir.path(), {dir.path() + "/", "run.driver"}).exit_status, 0);
}

TEST(QelProgramStartupRanges, ValuesAtTheirBoundsRunTheWholeSequence)
{
  ScratchDir dir;
  // Each value sits at or just under its limit for a 2 x 2 DEM of 10 m cells: 2 is the longer
  // side, 4 the number of cells, 1 the largest share, and 14.5 lies just below the concavity limit
  // of 14.57. It is the counterpart of the failure cases that step just past the same limits.
  write_driver(dir, "out", "some_window: 2\nsome_length: 4\nsome_share: 1\nsome_concavity: 14.5\n");
  write_utm_bil(dir.file("dem"), 2, 2, {1, 2, 3, 4});
  const auto result = run_startup_in_child(dir.path(), {dir.path() + "/", "run.driver"});
  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("SEQUENCE RETURNED"), std::string::npos) << result.standard_output;
}

// The text of a range is shown to the user in the help and in the stops, so its wording is fixed
// here. A bound may be fractional even for an integer key, and it is printed as given, "at most
// 2.5".
TEST(QelProgramStartupRanges, RangeTextsAndGridBounds)
{
  QelParameterTable table;
  table.add(QelIntKey("a", 1, "", "").at_least(1).at_most(10));
  table.add(QelIntKey("b", 1, "", "").greater_than(0));
  table.add(QelIntKey("c", 0, "", "").at_most(2.5));
  EXPECT_EQ(table.ranges().at("a").text(), "at least 1 and at most 10");
  EXPECT_EQ(table.ranges().at("b").text(), "greater than 0");
  EXPECT_EQ(table.ranges().at("c").text(), "at most 2.5");
  // A key with only an upper bound takes any value below it.
  EXPECT_TRUE(table.ranges().at("c").allows(-1e30));
  EXPECT_FALSE(table.ranges().at("c").allows(2.6));
  EXPECT_TRUE(table.ranges().at("a").allows(10));
  EXPECT_FALSE(table.ranges().at("a").allows(0));
  // NaN fails every ordered comparison, so a check written as "refuse if not above the bound"
  // rejects it, while "refuse if at or below the bound" would let it through.
  EXPECT_FALSE(table.ranges().at("b").allows(std::nan("")));

  EXPECT_EQ(qel_grid_bound_value(QelGridBound::Cells, 517, 545), 281765);
  EXPECT_EQ(qel_grid_bound_value(QelGridBound::LongerSide, 517, 545), 545);
  // Cells of the largest grids are counted in 64 bits.
  EXPECT_EQ(qel_grid_bound_value(QelGridBound::Cells, 100000, 100000), 10000000000LL);
}

// The bound comes from the ratio A_0 / area raised to the concavity. In the second grid the areas
// run from 100 to 400 and the powers shrink towards underflow. In the third the ratio is at least
// 1e6, so they grow towards overflow. In the fourth the smallest area equals A_0 and its power
// stays 1, which leaves the largest area to set the limit.
TEST(QelProgramStartupRanges, LargestConcavityKeepsChiANormalFloat)
{
  const struct
  {
      int nrows, ncols;
      double cell_size, A_0;
  } grids[] = {{517, 545, 60, 1}, {2, 2, 10, 1}, {1000, 1000, 1, 1e12}, {10, 10, 30, 900}};
  for (const auto& g : grids)
  {
    const double largest = qel_largest_meaningful_concavity(g.nrows, g.ncols, g.cell_size, g.A_0);
    // The extreme drainage areas are one cell and the whole grid. The power changes in one
    // direction between them, so testing these two covers the areas in between.
    const double smallest_area = g.cell_size * g.cell_size;
    const double largest_area = smallest_area * g.nrows * g.ncols;
    // Just below the bound the chi increments of both extreme areas are
    // normal floats; just above, one of them is not.
    const float below = static_cast<float>(largest * 0.999), above = static_cast<float>(largest * 1.02);
    for (double area : {smallest_area, largest_area})
    {
      // Computed in single precision on purpose, since the limit is about what a float can hold;
      // in double the same power would still be an ordinary number. FLT_MIN is the smallest normal
      // float, so values that have already lost digits count as failures too.
      const float term = powf(static_cast<float>(g.A_0 / area), below);
      EXPECT_TRUE(std::isfinite(term) && term >= FLT_MIN) << g.nrows << " " << area;
    }
    const float small_term = powf(static_cast<float>(g.A_0 / smallest_area), above);
    const float large_term = powf(static_cast<float>(g.A_0 / largest_area), above);
    // Chi along a path that crosses every cell diagonally, each step weighted
    // by the larger term.
    const float longest_chi = static_cast<float>(std::sqrt(2.0) * g.cell_size * g.nrows * g.ncols) *
                              std::max(small_term, large_term);
    // One failing condition is enough, because which one sets the limit depends on the grid: a
    // term may underflow, a term may overflow, or the terms may still be finite while their sum
    // along the longest path is not.
    EXPECT_TRUE(!std::isfinite(small_term) || small_term < FLT_MIN || !std::isfinite(large_term) ||
                large_term < FLT_MIN || !std::isfinite(longest_chi))
        << g.nrows;
  }
  // One cell of exactly A_0: no drainage area moves chi's terms away from 1.
  EXPECT_TRUE(std::isinf(qel_largest_meaningful_concavity(1, 1, 1, 1)));
}

// The step has to satisfy two demands. Dividing the range by the number of cells bounds the number
// of steps, and the result must also be large enough to change a float at the far end of the
// range, or a loop that adds it would never get there.
TEST(QelProgramStartupRanges, SmallestStepAdvancesAndStaysWithinTheCells)
{
  // 8000 m in at most 281765 steps.
  EXPECT_DOUBLE_EQ(qel_smallest_meaningful_step(0, 8000, 281765), 8000.0 / 281765);
  // Far from zero a float no longer moves by the per-cell step.
  const double step = qel_smallest_meaningful_step(1e7, 10, 1000000000);
  // Near 1e7 neighbouring floats are 1 apart. The step per cell would be 10 / 1e9 = 1e-8, and
  // adding that returns the same number, so the function has to give a larger step here.
  const float end = 1e7f + 10.0f;
  EXPECT_GT(end + static_cast<float>(step), end);
  EXPECT_GT(step, 10.0 / 1e9);
}

TEST(QelProgramStartupDem, SeaMaskingUsesTheThresholdsInclusively)
{
  // Twelve cells, one of them nodata already, so the shares are counted out of 11. The values 0
  // and 30000 lie exactly on the default thresholds and 0.5, 4.5, 5 and 20 on those of the cases,
  // which shows that a cell equal to a threshold is removed.
  const std::vector<float> dem = {-5, 0, 0.5f, 10, 29999, 30000, 40000, kNoData, 5, 20, 21, 4.5f};
  // When more than half of the 11 data cells go, the run says so.
  const auto most_removed = [](int removed, const char* minimum, const char* maximum) {
    return "Warning: removing the seas set " + std::to_string(removed) + " of the DEM's 11 data cells to nodata, "
           "leaving " + std::to_string(11 - removed) + ": remove_seas is true, so every cell at or below "
           "minimum_elevation (" + minimum + ") and every cell at or above maximum_elevation (" + maximum +
           ") is removed. If the DEM's land lies there, set remove_seas: false or change these keys.\n";
  };
  // The warning starts above one half. The default thresholds remove -5, 0, 30000 and 40000, four
  // cells and no warning; a minimum of 0.5 makes it five of eleven, still none; a minimum of 4.5
  // makes it six, and the run warns. With 5 and 20 only the cell of 10 survives.
  const struct
  {
      const char* label;
      std::string lines;
      std::vector<float> expected;
      std::string warning;  // none when empty
  } cases[] = {
      {"defaults", "",
       {kNoData, kNoData, 0.5f, 10, 29999, kNoData, kNoData, kNoData, 5, 20, 21, 4.5f}, ""},
      {"own thresholds", "minimum_elevation: 5\nmaximum_elevation: 20\n",
       {kNoData, kNoData, kNoData, 10, kNoData, kNoData, kNoData, kNoData, kNoData, kNoData, kNoData, kNoData},
       most_removed(10, "5", "20")},
      {"five of eleven removed", "minimum_elevation: 0.5\n",
       {kNoData, kNoData, kNoData, 10, 29999, kNoData, kNoData, kNoData, 5, 20, 21, 4.5f}, ""},
      {"six of eleven removed", "minimum_elevation: 4.5\n",
       {kNoData, kNoData, kNoData, 10, 29999, kNoData, kNoData, kNoData, 5, 20, 21, kNoData},
       most_removed(6, "4.5", "30000")},
      {"remove_seas off", "remove_seas: false\n", dem, ""},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), 3, 4, dem);
    write_driver(dir, "out", c.lines);
    QelRaster loaded;
    QelRecordedReport report;
    loaded = load_dem_with(dir);
    const std::string console = report.text();
    std::vector<float> values;
    // Read row by row from the top, the order in which the cells were given to the writer, so the
    // two lists can be compared directly.
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col)
        values.push_back(loaded.get_data_element(row, col));
    EXPECT_EQ(values, c.expected) << c.label;
    if (c.warning.empty())
      EXPECT_FALSE(qeltest::contains(console, "Warning: removing the seas")) << c.label << "\n" << console;
    else
    {
      // Once, before the DEM is handed to the analyses.
      const std::size_t at = console.find(c.warning);
      // An assertion, not an expectation, because the checks below start from this position;
      // without a match they would search from a meaningless offset.
      ASSERT_NE(at, std::string::npos) << c.label << "\n" << console;
      EXPECT_EQ(console.find(c.warning, at + 1), std::string::npos) << c.label;
      EXPECT_LT(at, console.find("Got the dem: ")) << c.label;
      // A warning that counts the cells removed (the data cells the case
      // expects as nodata, less the one nodata cell of the DEM) and names
      // the three keys.
      const std::vector<QelReportMessage> warnings = report.warnings();
      const auto warning = std::find_if(warnings.begin(), warnings.end(),
                                        [&](const QelReportMessage& m) { return m.Text == c.warning; });
      ASSERT_NE(warning, warnings.end()) << c.label;
      EXPECT_EQ(warning->Count, std::count(c.expected.begin(), c.expected.end(), kNoData) - 1) << c.label;
      EXPECT_EQ(warning->Keys, (std::vector<std::string>{"remove_seas", "minimum_elevation", "maximum_elevation"}))
          << c.label;
    }
    // Without print_raster_without_seas nothing is written.
    EXPECT_FALSE(qeltest::file_exists(dir.file("out.bil"))) << c.label;
  }
  // NaN and infinities read as nodata and stay so; only data cells are counted.
  ScratchDir dir;
  // Three cells are not finite and three hold data. A minimum of 2 removes 1 and 2 and keeps 5, so
  // the warning must say 2 of 3; counting the cells that are not finite would give other numbers.
  write_utm_bil(dir.file("dem"), 2, 3, {std::nanf(""), INFINITY, -INFINITY, 5, 1, 2});
  write_driver(dir, "out", "minimum_elevation: 2\n");
  QelRaster loaded;
  std::string console;
  {
    QelRecordedReport report;
    loaded = load_dem_with(dir);
    // Only the text of the warning channel is taken here. It is copied to a string declared
    // outside the block, since the report ends with it.
    console = report.text(QelReportChannel::Warning);
  }
  std::vector<float> values;
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col)
      values.push_back(loaded.get_data_element(row, col));
  EXPECT_EQ(values, (std::vector<float>{kNoData, kNoData, kNoData, 5, kNoData, kNoData}));
  EXPECT_TRUE(qeltest::contains(console, "Warning: removing the seas set 2 of the DEM's 3 data cells to nodata, "
                                         "leaving 1: "))
      << console;
}

// The masked DEM goes to the output prefix. With the write fname "masked" the input file stays as
// it was; with the write fname "dem" the prefix is the input itself, and the file is replaced. The
// default thresholds of 0 and 30000 turn -1 and 40000 into nodata.
TEST(QelProgramStartupDem, SeaMaskedDemIsWrittenToTheOutputPrefixAndReplacesTheInputOnlyWhenNamed)
{
  const std::vector<float> dem = {-1, 2, 3, 40000};
  const std::vector<float> masked = {kNoData, 2, 3, kNoData};
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), 2, 2, dem);
    write_driver(dir, "masked", "print_raster_without_seas: true\n");
    load_dem_with(dir);
    EXPECT_EQ(bil_cells(dir.file("masked")), masked);
    EXPECT_EQ(bil_cells(dir.file("dem")), dem);
  }
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), 2, 2, dem);
    write_driver(dir, "dem", "print_raster_without_seas: true\n");
    load_dem_with(dir);
    EXPECT_EQ(bil_cells(dir.file("dem")), masked);
    // Only the parameter file and the DEM pair: no temporary file is left.
    EXPECT_EQ(qeltest::list_directory(dir.path()).size(), 3u);
  }
  {
    // The same names and the same switch, but with the masking off. The cells of the DEM must then
    // come out of the run unchanged.
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), 2, 2, dem);
    write_driver(dir, "dem", "print_raster_without_seas: true\nremove_seas: false\n");
    load_dem_with(dir);
    EXPECT_EQ(bil_cells(dir.file("dem")), dem);
  }
}

TEST(QelProgramStartupConditioning, FillRaisesPitsUnlessTheDemIsAlreadyFilled)
{
  // A 5 x 5 block at 50 m with a 3 x 3 hollow at 45 m around a 40 m pit.
  std::vector<float> dem(25, 50.0f);
  // Cells are numbered 5 row + col, so these eight are the ring around cell 12, the centre at row
  // 2 and column 2.
  for (int cell : {6, 7, 8, 11, 13, 16, 17, 18})
    dem[static_cast<std::size_t>(cell)] = 45.0f;
  dem[12] = 40.0f;
  const struct
  {
      const char* label;
      std::string lines;
      bool filled;
  } cases[] = {
      {"filled by the run", "", true},
      {"declared filled", "raster_is_filled: true\n", false},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), 5, 5, dem);
    write_driver(dir, "out", c.lines + "print_fill_raster: true\n");
    // The message is a setting of the program, not of the run. It appears in both cases, since the
    // raster is written whether the run filled it or took it as already filled.
    QelStartupVariations variations;
    variations.FillWriteMessage = "Writing the fill raster now.";
    const auto result = qeltest::run_in_child([&] {
      QelProgramStartup startup(test_identity(), test_table(), variations);
      const QelConditionedTerrain terrain = run_on_driver(startup, dir);
      // The printed line carries the results out of the child. All 25 cells must be nodes, and the
      // DEM in the result must still show 40 at the centre: conditioning keeps the filled surface
      // apart and does not change the DEM.
      std::cout << "nodes " << terrain.FlowInfo.get_NDataNodes() << " boundaries";
      for (const std::string& side : terrain.FlowInfo.get_BoundaryConditions())
        std::cout << " " << side;
      std::cout << " dem " << terrain.DEM.get_data_element(2, 2) << std::endl;
    });
    ASSERT_EQ(result.exit_status, 0) << c.label << "\n" << result.standard_output;
    EXPECT_NE(result.standard_output.find("nodes 25 boundaries n n n n dem 40\n"), std::string::npos) << c.label;
    EXPECT_NE(result.standard_output.find("Writing the fill raster now.\n"), std::string::npos) << c.label;

    const std::vector<float> filled = bil_cells(dir.file("out_Fill"));
    if (c.filled)
    {
      EXPECT_NE(result.standard_output.find("Let me fill that raster for you, the min slope is: 0.0001\n"),
                std::string::npos);
      // The hollow rises to the rim level and slopes a little towards it.
      for (int cell : {6, 7, 8, 11, 12, 13, 16, 17, 18})
        EXPECT_GT(filled[static_cast<std::size_t>(cell)], 50.0f) << cell;
      // The fill adds a small slope, so the centre, farther from the rim than cell 7, must end up
      // higher. A fill that left the hollow flat would give equal heights and no direction of
      // flow.
      EXPECT_GT(filled[12], filled[7]);
    }
    else
    {
      EXPECT_NE(result.standard_output.find("You have chosen to use a filled raster.\n"), std::string::npos);
      // With raster_is_filled the surface written as the fill is the DEM itself, pit included;
      // nothing checks whether the claim in the parameter file is true.
      EXPECT_EQ(filled, dem);
    }
  }
}

// The same parameter file is given to two programs. The one that declares the key stops after the
// DEM with status 0 and writes no fill raster. The other does not know the key, so the line has no
// effect and the run goes through to the routing.
TEST(QelProgramStartupConditioning, CheckOnlyStopsAfterTheDemWhereTheProgramDeclaresIt)
{
  for (bool declared : {true, false})
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), 2, 2, {1, 2, 3, 4});
    write_driver(dir, "out", "only_check_parameters: true\nprint_fill_raster: true\n");
    const auto result = run_startup_in_child(dir.path(), {dir.path() + "/", "run.driver"}, declared);
    EXPECT_EQ(result.exit_status, 0) << declared;
    const bool stopped = result.standard_output.find(
                             "Got the dem: " + dir.path() + "/dem\n"
                             "You set the only_check_parameters flag to true; I have only printed\n"
                             "the parameters to file and am now exiting.\n") != std::string::npos;
    EXPECT_EQ(stopped, declared);
    // True when the marker is missing, which must be the case exactly when the key is declared.
    EXPECT_EQ(result.standard_output.find("SEQUENCE RETURNED") == std::string::npos, declared);
    EXPECT_EQ(qeltest::file_exists(dir.file("out_Fill.bil")), !declared);
  }
}

TEST(QelProgramStartupSteps, AProgramsOwnWorkRunsBetweenTheStepsAndTheCheckOnlyStopWhereItCallsIt)
{
  // A program that runs its own work once the settings are read and once the
  // header is read, and stops for only_check_parameters after the DEM or
  // (like a program with one-shot tools on the DEM) not at all.
  for (bool program_stops : {false, true})
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), 2, 3, {1, 2, 3, 4, 5, 6});
    write_driver(dir, "out", "only_check_parameters: true\n");
    const auto result = qeltest::run_in_child([&] {
      if (chdir(dir.path().c_str()) != 0)
        _exit(99);
      std::string program = "qelmo-startup-test";
      std::string path = dir.path() + "/";
      std::string file = "run.driver";
      char* argv[] = {program.data(), path.data(), file.data()};
      // The table declares only_check_parameters and the driver turns it on, so whether the run
      // stops depends only on the call to the stopping step. Neither reading the settings nor
      // loading the DEM stops by itself.
      QelProgramStartup startup(test_identity(), test_table(true));
      startup.read_settings(3, argv);
      // This constant carries a default of 0 while the table says 7. The printed 7 shows that the
      // value comes from the table, and the constant serves only as the name and type of the key.
      const QelIntKey some_count("some_count", 0, "", "");
      std::cout << "AFTER SETTINGS some_count " << startup.parameters().get(some_count) << std::endl;
      const QelRasterInfo header = startup.read_dem_header();
      std::cout << "WITH HEADER " << header.get_NRows() << " x " << header.get_NCols() << std::endl;
      const QelRaster dem = startup.load_dem();
      if (!program_stops)
        startup.stop_if_only_checking_parameters();
      // Reached only if the stopping step was skipped, which the code does when program_stops is
      // true. Cell (1, 2) is the last of the 2 x 3 grid and holds 6.
      std::cout << "START RETURNED " << dem.get_data_element(1, 2) << std::endl;
    });
    EXPECT_EQ(result.exit_status, 0) << program_stops;
    const std::string& out = result.standard_output;
    // The driver leaves some_count at the table's default.
    const auto after_settings = out.find("AFTER SETTINGS some_count 7\n");
    const auto with_header = out.find("WITH HEADER 2 x 3\n");
    const auto got_dem = out.find("Got the dem: " + dir.path() + "/dem\n");
    // Both positions are compared below. A missing line gives npos, the largest value, and would
    // satisfy some of the "less than" checks by accident; this one must be present before the
    // order means anything.
    ASSERT_NE(after_settings, std::string::npos) << out;
    EXPECT_LT(out.find("Read filename is: "), after_settings) << out;
    EXPECT_LT(after_settings, with_header) << out;
    EXPECT_LT(with_header, got_dem) << out;
    const bool stopped = out.find("You set the only_check_parameters flag to true") != std::string::npos;
    EXPECT_EQ(stopped, !program_stops) << out;
    EXPECT_EQ(out.find("START RETURNED 6\n") != std::string::npos, program_stops) << out;
  }
}

TEST(QelProgramStartupSteps, TheSettingsAreSettledOnceWhereTheProgramSettlesThem)
{
  // Fix-ups that double some_count, run before the help answer (given to
  // read_settings) or after it (settle); a help run prints them too when they
  // come before its answer. A second settling is a fault of the program.
  const struct
  {
      const char* label;
      bool before_help, help;
  } cases[] = {
      {"before the help answer", true, false},
      {"after it", false, false},
      {"a help run, fixed up before its answer", true, true},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), 2, 3, {1, 2, 3, 4, 5, 6});
    write_driver(dir, "out");
    const auto result = qeltest::run_in_child([&] {
      if (chdir(dir.path().c_str()) != 0)
        _exit(99);
      std::string program = "qelmo-startup-test", path = dir.path() + "/", file = c.help ? "-h" : "run.driver";
      // In the help run argc is 2, so the program sees only "-h" in the second place and the third
      // entry is not read. Otherwise the usual pair of path and file is passed with argc 3.
      char* argv[] = {program.data(), c.help ? file.data() : path.data(), file.data()};
      const QelIntKey some_count("some_count", 0, "", "");
      // Doubling makes a repeated run visible: once gives 14, twice would give 28. The key is
      // captured by reference, so it has to outlive the calls that use it, and it does, being a
      // local of the same child.
      const QelSettingsFixUps double_the_count = [&some_count](QelRunParameters& settings) {
        std::cout << "FIXED UP" << std::endl;
        settings.set(some_count, 2 * settings.get(some_count));
      };
      QelProgramStartup startup(test_identity(), test_table());
      if (c.before_help)
        startup.read_settings(c.help ? 2 : 3, argv, double_the_count);
      else
      {
        startup.read_settings(3, argv);
        startup.settle(double_the_count);
      }
      std::cout << "SOME COUNT " << startup.parameters().get(some_count) << std::endl;
      // Settling again throws std::logic_error, not a fatal stop, because the caller and not the
      // user made the mistake. It is caught here so that the count can be printed again and shown
      // to be unchanged.
      try
      {
        startup.settle(double_the_count);
      }
      catch (const std::logic_error& fault)
      {
        std::cout << "FAULT " << fault.what() << std::endl;
      }
      std::cout << "SOME COUNT " << startup.parameters().get(some_count) << std::endl;
    });
    const std::string& out = result.standard_output;
    ASSERT_EQ(result.exit_status, 0) << c.label << "\n" << out;
    const auto fixed = out.find("FIXED UP\n");
    ASSERT_NE(fixed, std::string::npos) << c.label << "\n" << out;
    // The line must not appear a second time, so the refused settling has to be rejected before
    // its fix-ups run, not after.
    EXPECT_EQ(out.find("FIXED UP\n", fixed + 1), std::string::npos) << c.label << ": the fix-ups run once\n" << out;
    if (c.help)
    {
      EXPECT_LT(fixed, out.find("I am going to print the help and exit.\n")) << c.label << "\n" << out;
      // The help run ends inside read_settings, so nothing after that call is printed; the
      // remaining checks would not apply to it.
      EXPECT_EQ(out.find("SOME COUNT"), std::string::npos) << c.label << "\n" << out;
      continue;
    }
    EXPECT_LT(out.find("Read filename is: "), fixed) << c.label << "\n" << out;
    EXPECT_NE(out.find("SOME COUNT 14\nFAULT the settings of qelmo-startup-test are settled once, before its first "
                       "step\nSOME COUNT 14\n"),
              std::string::npos)
        << c.label << "\n" << out;
  }
}

TEST(QelProgramStartupSteps, AReadOfAKeyTheTableDoesNotDeclareStopsNamingTheKeyAndTheProgram)
{
  // Through the table's defaults: a declared key reads, an undeclared one stops.
  EXPECT_FALSE(test_table(false, true).defaults().get(qel_keys::carve_before_fill));
  EXPECT_QEL_FATAL(test_table().defaults().get(qel_keys::carve_before_fill),
                   "the program reads the parameter \"carve_before_fill\", which its key table does not declare.");

  // Through a run's settings, whatever the parameter file gives: the stop
  // names the program.
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), 2, 3, {1, 2, 3, 4, 5, 6});
  write_driver(dir, "out", "carve_before_fill: true\n");
  // Although the parameter file gives the key, the table lacks it, and reading it must stop the
  // run. The declared key is read first, so its printed 7 shows that the settings were complete,
  // and the missing "CARVE" line shows that the stop came from the second read.
  const auto result = qeltest::run_in_child([&] {
    if (chdir(dir.path().c_str()) != 0)
      _exit(99);
    std::string program = "qelmo-startup-test", path = dir.path() + "/", file = "run.driver";
    char* argv[] = {program.data(), path.data(), file.data()};
    QelProgramStartup startup(test_identity(), test_table());
    startup.read_settings(3, argv);
    std::cout << "SOME COUNT " << startup.parameters().get(QelIntKey("some_count", 0, "", "")) << std::endl;
    const bool carve = startup.parameters().get(qel_keys::carve_before_fill);
    std::cout << "CARVE " << carve << std::endl;
  });
  const std::string& out = result.standard_output;
  EXPECT_EQ(result.exit_status, 1) << out;
  EXPECT_NE(out.find("SOME COUNT 7\n"), std::string::npos) << out;
  EXPECT_NE(out.find("FATAL ERROR: qelmo-startup-test reads the parameter \"carve_before_fill\", which its key "
                     "table does not declare."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("CARVE "), std::string::npos) << out;
}

TEST(QelProgramStartupConditioning, TrimmerCutsTheFilledSurfaceButNotTheDem)
{
  // 6 x 7 cells: a slope inside a ring of nodata.
  std::vector<float> dem;
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 7; ++col)
      dem.push_back(row == 0 || col == 0 || row == 5 || col == 6 ? kNoData : static_cast<float>(10 * row + col));
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), 6, 7, dem);
  write_driver(dir, "out", "use_spiral_trimmer_for_edge_influence: true\n");
  const auto result = qeltest::run_in_child([&] {
    QelProgramStartup startup(test_identity(), test_table());
    const QelConditionedTerrain terrain = run_on_driver(startup, dir);
    // The trimmed surface and the flow grid have a different size and corner from the DEM, so a
    // row and column of one do not address the same place in the other. Rasters on the DEM's grid
    // have to be cut to match before they are combined.
    const QelRaster& filled = terrain.FilledSurface;
    std::cout << "dem " << terrain.DEM.get_NRows() << "x" << terrain.DEM.get_NCols() << " filled "
              << filled.get_NRows() << "x" << filled.get_NCols() << " flow " << terrain.FlowInfo.get_NRows() << "x"
              << terrain.FlowInfo.get_NCols() << " nodes " << terrain.FlowInfo.get_NDataNodes() << " corner "
              << static_cast<long>(filled.get_XMinimum()) << "," << static_cast<long>(filled.get_YMinimum())
              << " edges";
    // Prints " data" for an edge cell that is not nodata. The expected text has "edges" followed
    // directly by "inner", so a single data cell on the outer ring would break the match.
    for (int row = 0; row < filled.get_NRows(); ++row)
      for (int col = 0; col < filled.get_NCols(); ++col)
        if (row == 0 || col == 0 || row == filled.get_NRows() - 1 || col == filled.get_NCols() - 1)
          std::cout << (filled.is_nodata(row, col) ? "" : " data");
    std::cout << " inner " << filled.get_data_element(1, 1) << std::endl;
  });
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("Warning, I have replaced the edges of your DEM with nodata\n"
                                        "This usually means I am trying to remove nodes influence by the edge\n"),
            std::string::npos);
  // The trimmed grid drops the nodata ring; its own outer ring becomes
  // nodata, so 2 x 3 nodes remain, the first of them the DEM's cell (2, 2).
  EXPECT_NE(result.standard_output.find("dem 6x7 filled 4x5 flow 4x5 nodes 6 corner 500010,4000010 edges inner 22\n"),
            std::string::npos)
      << result.standard_output;
}

TEST(QelProgramStartupConditioning, HillshadeShadesTheUnfilledDem)
{
  std::vector<float> dem(36, 50.0f);
  for (int cell = 0; cell < 36; ++cell)
    dem[static_cast<std::size_t>(cell)] += static_cast<float>((cell * 7) % 5);
  // Cell 14, at row 2 and column 2, is a pit about 20 m deep in an uneven surface. Filling would
  // raise it, so shading the DEM and shading the filled surface give different rasters, and the
  // test can tell which was used.
  dem[14] = 30.0f;
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), 6, 6, dem);
  write_driver(dir, "out", "write_hillshade: true\n");
  QelStartupVariations variations;
  variations.HillshadeWriteMessage = "Let me print the hillshade for you. ";
  const auto result = qeltest::run_in_child([&] {
    QelProgramStartup startup(test_identity(), test_table(), variations);
    run_on_driver(startup, dir);
  });
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NE(result.standard_output.find("Let me print the hillshade for you. \n"), std::string::npos);

  const QelRaster unfilled(dir.file("dem"), "bil", QelRasterReading());
  float min_slope = 0.0001f;
  const std::vector<float> written = bil_cells(dir.file("out_hs"));
  std::vector<float> of_dem, of_filled;
  // Both shadings are computed here with the same arguments, so they can differ only through the
  // surface. The written raster must equal the one of the DEM.
  const QelRaster shade_dem = unfilled.hillshade(45, 315, 1);
  const QelRaster shade_filled = unfilled.fill(min_slope).hillshade(45, 315, 1);
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 6; ++col)
    {
      of_dem.push_back(shade_dem.get_data_element(row, col));
      of_filled.push_back(shade_filled.get_data_element(row, col));
    }
  EXPECT_EQ(written, of_dem);
  // Guards the test itself: if the two shadings were equal, the line above would prove nothing.
  EXPECT_NE(written, of_filled);
}

TEST(QelProgramStartupConditioning, BreachingComesBeforeFillingOnlyWhereTheProgramOffersIt)
{
  // 7 x 7 cells at 50 m crossed by a channel in row 3 that rises east from an
  // outlet on the western edge, dammed by a 30 m cell next to the outlet.
  const int side = 7;
  // Cells are numbered 7 row + col, so the loop below lays the channel over row 3, cells 21 to 27.
  std::vector<float> dem(side * side, 50.0f);
  // The dam of 30 stands between the outlet at 10 and the channel from 20 to 24. Filling alone has
  // to lift the channel behind it above 30, while breaching first cuts through the dam, so the two
  // results differ clearly.
  const float channel[side] = {10, 30, 20, 21, 22, 23, 24};
  for (int col = 0; col < side; ++col)
    dem[static_cast<std::size_t>(3 * side + col)] = channel[col];
  const struct
  {
      bool declared;
      std::string lines;
      bool breached;
  } cases[] = {
      {true, "carve_before_fill: true\n", true},
      {true, "", false},
      {false, "carve_before_fill: true\n", false},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), side, side, dem);
    write_driver(dir, "out", c.lines + "print_fill_raster: true\n");
    const auto result = qeltest::run_in_child([&] {
      QelProgramStartup startup(test_identity(), test_table(false, c.declared));
      run_on_driver(startup, dir);
    });
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;

    const QelRaster input(dir.file("dem"), "bil", QelRasterReading());
    float min_slope = 0.0001f;
    // The expected surface is built with the same library calls and the slope of the key table.
    // The test therefore checks which steps the run chooses and in what order, not whether
    // breaching and filling are themselves right.
    const QelRaster expected = c.breached ? input.Breaching_Lindsay2016().fill(min_slope) : input.fill(min_slope);
    const QelRaster other = c.breached ? input.fill(min_slope) : input.Breaching_Lindsay2016().fill(min_slope);
    std::vector<float> expected_cells, other_cells;
    for (int row = 0; row < side; ++row)
      for (int col = 0; col < side; ++col)
      {
        expected_cells.push_back(expected.get_data_element(row, col));
        other_cells.push_back(other.get_data_element(row, col));
      }
    // If both treatments gave the same cells, the comparison below could not tell them apart, so
    // the case stops here instead of passing without meaning.
    ASSERT_NE(expected_cells, other_cells);
    EXPECT_EQ(bil_cells(dir.file("out_Fill")), expected_cells) << c.declared << " " << c.lines;
  }
}

namespace
{
// A driver and a 2 x 2 float DEM whose header ends with `map_info_line`.
void write_two_by_two_run(const ScratchDir& dir, const std::string& map_info_line)
{
  write_driver(dir, "out");
  qeltest::write_file(dir.file("dem.hdr"),
                      "ENVI\nsamples = 2\nlines = 2\ndata type = 4\ndata ignore value = -9999\n" + map_info_line);
  qeltest::write_file(dir.file("dem.bil"), qeltest::raw_bytes(std::vector<float>{1, 2, 3, 4}));
}
}  // namespace

TEST(QelProgramStartupDem, GeoreferencingWithoutAUtmZoneIsWarnedOnceAtStart)
{
  const std::string no_zone = "map info = {UTM, 1, 1, 500000, 4000020, 10, 10, 99, North, WGS-84}\n";
  const struct
  {
      const char* label;
      std::string map_info;
      std::string switches;
      bool warned;
      std::string geojson;  // what the warning says of the GeoJSON files
  } cases[] = {
      {"UTM zone 16", "map info = {UTM, 1, 1, 500000, 4000020, 10, 10, 16, North, WGS-84}\n", "", false, ""},
      {"zone 99", no_zone, "", true, ""},
      {"projected, not UTM",
       "map info = {Lambert Conformal Conic, 1, 1, 500000, 4000020, 10, 10, WGS-84, units=Meters}\n", "", true, ""},
      {"no map info", "", "", true, ""},
      // The GeoJSON switches the run has on are named.
      {"GeoJSON copies asked for", no_zone, "convert_csv_to_geojson: true\n", true,
       ", and the GeoJSON files that convert_csv_to_geojson asks for will not be written"},
      {"both GeoJSON switches", no_zone, "convert_csv_to_geojson: true\nprint_channels_to_line_vector: true\n", true,
       ", and the GeoJSON files that convert_csv_to_geojson and print_channels_to_line_vector ask for will not be "
       "written"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_two_by_two_run(dir, c.map_info);
    // Replaces the driver that the helper above has just written, this time with the GeoJSON
    // switches of the case.
    write_driver(dir, "out", c.switches);
    const auto result = run_in_child_with_geojson_switches(dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    const std::string warning = "Warning: the georeferencing of " + dir.path() +
                                "/dem.bil gives no UTM zone from 1 to 60 (another projection, or missing or unusable "
                                "map info), so latitude and longitude cannot be computed: every latitude and "
                                "longitude column of the CSV tables this run writes will hold -9999" + c.geojson +
                                ". Give the DEM UTM map info (e.g. gdalwarp -of ENVI -t_srs <a UTM zone>) to have "
                                "them.\n";
    // The complete warning is searched for, including the part about GeoJSON, so naming a switch
    // that is off or leaving out one that is on fails the case.
    const std::size_t at = result.standard_output.find(warning);
    EXPECT_EQ(at != std::string::npos, c.warned) << result.standard_output;
    if (at != std::string::npos)
    {
      // Searches again from the end of the first warning, using a phrase common to all its forms,
      // so that a second warning with a different ending is caught as well.
      EXPECT_EQ(result.standard_output.find("gives no UTM zone", at + warning.size()), std::string::npos)
          << "warned twice";
    }
  }
}

// A DEM with a UTM zone on another datum still gives latitudes, but shifted ones, so it is warned
// about and not refused. The command names the WGS 84 zone of the same number: EPSG 326 and the
// zone in the north, 327 and the zone in the south, so zone 32 south gives 32732.
TEST(QelProgramStartupDem, ADatumOtherThanWgs84IsWarnedOnceWithItsShiftAndTheCommand)
{
  const std::string older = "is off by tens to hundreds of metres (the shift of NAD27, ED50 and the other older "
                            "datums from WGS 84). Reproject the DEM to WGS 84 to have them right, e.g. gdalwarp -of "
                            "ENVI -t_srs EPSG:";
  const std::string today = "is off by a metre or two (the shift of NAD83, ETRS89 and the other datums of today from "
                            "WGS 84, less than a cell of most DEMs). Reproject the DEM to WGS 84 to have them exact, "
                            "e.g. gdalwarp -of ENVI -t_srs EPSG:";
  // Here the map info names no datum at all, so the name has to be found in the coordinate system
  // string.
  const std::string etrs_system = "coordinate system string = {PROJCS[\"ETRS_1989_UTM_Zone_32N\",GEOGCS["
                                  "\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\",6378137.0,"
                                  "298.257222101]]]]}\n";
  const struct
  {
      const char* label;
      std::string header_lines;
      std::string datum;  // named in the warning; none when empty
      std::string shift;
      std::string epsg;
  } cases[] = {
      {"WGS 84", "map info = {UTM, 1, 1, 500000, 4000020, 10, 10, 16, North,WGS-84}\n", "", "", ""},
      {"no datum named", "map info = {UTM, 1, 1, 500000, 4000020, 10, 10, 16, North}\n", "", "", ""},
      {"NAD27", "map info = {UTM, 1, 1, 500000, 4000020, 10, 10, 16, North,North America 1927}\n",
       "North America 1927", older, "32616"},
      {"ED50, south", "map info = {UTM, 1, 1, 500000, 4000020, 10, 10, 32, South,European 1950}\n", "European 1950",
       older, "32732"},
      {"NAD83", "map info = {UTM, 1, 1, 500000, 4000020, 10, 10, 17, North,North America 1983}\n",
       "North America 1983", today, "32617"},
      // GDAL names ETRS89 in the coordinate system string only.
      {"ETRS89", "map info = {UTM, 1, 1, 500000, 4000020, 10, 10, 32, North}\n" + etrs_system, "D_ETRS_1989", today,
       "32632"},
      // Without a zone there is no latitude to be off.
      {"Albers on NAD83", "map info = {Albers Conical Equal Area, 1, 1, 500000, 4000020, 10, 10,North America 1983}\n",
       "", "", ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_two_by_two_run(dir, c.header_lines);
    std::string program = "qelmo-startup-test", path = dir.path() + "/", file = "run.driver";
    char* argv[] = {program.data(), path.data(), file.data()};
    // Created before the start-up runs, so that it records the warnings given while the settings
    // and the DEM are read.
    QelRecordedReport report;
    QelProgramStartup startup(test_identity(), test_table());
    qeltest::start_up_to_the_dem(startup, 3, argv);
    // Other warnings may be present, such as the one about a missing UTM zone in the Albers case,
    // so only those that speak of a datum are collected. More than one, or none where one is due,
    // fails the assertion on the size.
    std::vector<QelReportMessage> named;
    for (const QelReportMessage& warning : report.warnings())
      if (qeltest::contains(warning.Text, "names the datum"))
        named.push_back(warning);
    if (c.datum.empty())
    {
      EXPECT_TRUE(named.empty()) << report.text();
      continue;
    }
    ASSERT_EQ(named.size(), 1u) << report.text();
    EXPECT_EQ(named[0].Text, "Warning: the georeferencing of " + dir.path() + "/dem.bil names the datum \"" + c.datum +
                                 "\", not WGS 84, but latitudes and longitudes are computed on WGS 84: each one this "
                                 "run writes, and each point it places by latitude and longitude, " + c.shift +
                                 c.epsg + " <raster> <name>.bil.\n");
  }
}

// The suggested zone is worked out from the DEM's centre, one cell in from the corner of a 2 x 2
// grid. Longitude 15.001 gives (15.001 + 180) / 6 = 32.5, zone 33, and -70.499 gives zone 19, in
// the south because of its latitude. With units of degrees, the zone 16 in the map info is
// ignored. At 179.999 the centre reaches 180, which would count as zone 61 and must stay at 60.
TEST(QelProgramStartupDem, DemsInDegreesOrWithCellsBelowAMillimetreAreRefused)
{
  const struct
  {
      const char* label;
      std::string map_info;
      std::string message;
  } cases[] = {
      // The command names the UTM zone of the DEM's centre.
      {"geographic", "map info = {Geographic Lat/Lon, 1, 1, 15.0, 45.0, 0.001, 0.001, WGS-84}\n",
       " is in geographic coordinates (its map info gives degrees); the programs need a DEM projected in metres, "
       "such as UTM: reproject it first, e.g. gdalwarp -of ENVI -t_srs EPSG:32633 <raster> <name>.bil (WGS 84 / "
       "UTM zone 33N, the zone of its centre)\n"},
      {"units of degrees", "map info = {UTM, 1, 1, 15.0, 45.0, 0.5, 0.5, 16, North, WGS-84, units=Degrees}\n",
       " is in geographic coordinates (its map info gives degrees); the programs need a DEM projected in metres, "
       "such as UTM: reproject it first, e.g. gdalwarp -of ENVI -t_srs EPSG:32633 <raster> <name>.bil (WGS 84 / "
       "UTM zone 33N, the zone of its centre)\n"},
      {"southern, west of Greenwich", "map info = {Geographic Lat/Lon, 1, 1, -70.5, -33.0, 0.001, 0.001, WGS-84}\n",
       " is in geographic coordinates (its map info gives degrees); the programs need a DEM projected in metres, "
       "such as UTM: reproject it first, e.g. gdalwarp -of ENVI -t_srs EPSG:32719 <raster> <name>.bil (WGS 84 / "
       "UTM zone 19S, the zone of its centre)\n"},
      {"on the antimeridian", "map info = {Geographic Lat/Lon, 1, 1, 179.999, 10.0, 0.001, 0.001, WGS-84}\n",
       " is in geographic coordinates (its map info gives degrees); the programs need a DEM projected in metres, "
       "such as UTM: reproject it first, e.g. gdalwarp -of ENVI -t_srs EPSG:32660 <raster> <name>.bil (WGS 84 / "
       "UTM zone 60N, the zone of its centre)\n"},
      // Degrees that are no longitude and latitude give no zone to name.
      {"beyond the globe", "map info = {Geographic Lat/Lon, 1, 1, 500000, 4000000, 10, 10, WGS-84}\n",
       " is in geographic coordinates (its map info gives degrees); the programs need a DEM projected in metres, "
       "such as UTM: reproject it first, e.g. gdalwarp -of ENVI -t_srs EPSG:<a UTM zone in metres> <raster> "
       "<name>.bil\n"},
      {"tiny cells", "map info = {UTM, 1, 1, 500000, 4000000, 1e-30, 1e-30, 16, North, WGS-84}\n",
       " has a cell size of 1e-30, below a millimetre; the programs need a cell size in metres\n"},
      {"half a millimetre", "map info = {UTM, 1, 1, 500000, 4000000, 0.0005, 0.0005, 16, North, WGS-84}\n",
       " has a cell size of 0.0005, below a millimetre; the programs need a cell size in metres\n"},
      // A unit other than metres would be taken for metres.
      {"feet", "map info = {UTM, 1, 1, 500000, 4000020, 10, 10, 16, North, WGS-84, units=Feet}\n",
       " gives its map units as \"Feet\" (units=Feet in its map info); the programs need a DEM projected in "
       "metres: reproject it first, e.g. gdalwarp -of ENVI -t_srs EPSG:<a UTM zone in metres> <raster> "
       "<name>.bil\n"},
      {"kilometres", "map info = {UTM, 1, 1, 500, 4000, 0.01, 0.01, 16, North, WGS-84, units = Kilometers}\n",
       " gives its map units as \"Kilometers\" (units=Kilometers in its map info); the programs need a DEM "
       "projected in metres"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_two_by_two_run(dir, c.map_info);
    // The names are kept, not just their number, so a refused run that replaced one file with
    // another would also be noticed.
    const auto before = qeltest::directory_names(dir.path());
    const auto result = run_startup_in_child(dir.path(), {dir.path() + "/", "run.driver"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\nFATAL ERROR: the DEM " + dir.path() + "/dem.bil" + c.message))
        << result.standard_output;
    EXPECT_TRUE(qeltest::names_added(before, qeltest::directory_names(dir.path())).empty());
  }
  // Metres, however spelt, are read.
  for (const char* unit : {"Meters", "metres", "m"})
  {
    ScratchDir dir;
    write_two_by_two_run(dir, std::string("map info = {UTM, 1, 1, 500000, 4000020, 10, 10, 16, North, WGS-84, units=") +
                                  unit + "}\n");
    EXPECT_EQ(run_startup_in_child(dir.path(), {dir.path() + "/", "run.driver"}).exit_status, 0) << unit;
  }
}

// The reader warns about unequal spacing and goes on; the refusal follows directly after it.
// Comparing the first and the last position of the warning shows that it is printed once, although
// the header is needed by more than one step.
TEST(QelProgramStartupDem, NonSquareCellsAreRefusedAfterOneWarning)
{
  ScratchDir dir;
  write_two_by_two_run(dir, "map info = {UTM, 1, 1, 500000, 4000020, 30, 20, 16, North, WGS-84}\n");
  const auto result = run_startup_in_child(dir.path(), {dir.path() + "/", "run.driver"});
  EXPECT_EQ(result.exit_status, 1);
  const std::string warning = "Warning! Loading ENVI DEM, but X and Y data spacing are different!\n";
  const std::string& out = result.standard_output;
  ASSERT_NE(out.find(warning), std::string::npos) << out;
  EXPECT_EQ(out.find(warning), out.rfind(warning)) << "warned more than once:\n" << out;
  EXPECT_TRUE(qeltest::contains(out, warning + "\nFATAL ERROR: the map info of \"" + dir.path() +
                                         "/dem.hdr\" gives cells of 30 in x and 20 in y (line 6); the analyses "
                                         "need square cells: resample the raster first, e.g. gdalwarp -of ENVI -tr "
                                         "30 30 <raster> <name>.bil\n"))
      << out;
}

namespace
{
int allocate_too_much(int, char**)
{
  // The step and the grid have to be recorded before the allocation, because the message about
  // running out of memory is put together from them after the failure.
  qel_set_run_step("filling the DEM");
  qel_set_run_grid(30000, 40000);
  // 1.2e9 doubles need 9.6e9 bytes, about nine times the limit of 2^30 that the child sets, so the
  // allocation fails whatever the machine has. If it did succeed, the return below would give 1 as
  // well, so only the printed message tells the two apart.
  std::vector<double> cells(std::size_t(30000) * 40000, 1.0);
  return static_cast<int>(cells[12345]);
}
}  // namespace

TEST(QelProgramStartupFailures, AllocationFailureStopsWithTheStepAndTheGridSize)
{
  if (!qeltest::address_space_limits_testable())
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  ScratchDir dir;
  const std::string path = dir.path();
  const auto result = qeltest::run_in_child([&] {
    // Set inside the child, so the limit does not reach the tests that follow in this process.
    qeltest::limit_resource(RLIMIT_AS, 1ull << 30);
    // An output being written when memory runs out is removed.
    QelOutputFile open_output(path + "/table.csv");
    open_output.stream() << "half";
    char program[] = "qelmo-startup-test";
    char* argv[] = {program};
    // std::exit does not destroy local objects, so the empty directory at the end cannot be owed
    // to the destructor of open_output.
    std::exit(QelProgramStartup::run_guarded(allocate_too_much, 1, argv));
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "\nFATAL ERROR: out of memory while filling the DEM, on a grid of 30000 rows x 40000 columns "
            "(1200000000 cells)\n");
  EXPECT_TRUE(qeltest::list_directory(path).empty());
}

namespace
{
// Opens its table by a relative name, so the caller has to change to the scratch directory first.
// qel_fatal does not come back, which is why no status is returned here.
int stop_while_writing(int, char**)
{
  std::cout << "Writing the table." << std::endl;
  QelOutputFile table("table.csv");
  table.stream() << "half";
  qel_fatal("\nFATAL ERROR: the table cannot be finished");
}
}  // namespace

TEST(QelProgramStartupFailures, FatalStopEndsTheRunWithItsMessageAndStatusOne)
{
  ScratchDir dir;
  const std::string path = dir.path();
  const auto result = qeltest::run_in_child([&] {
    if (chdir(path.c_str()) != 0)
      _exit(99);
    char program[] = "qelmo-startup-test";
    char* argv[] = {program};
    // The status comes back to the program's main, which ends the process.
    const int status = QelProgramStartup::run_guarded(stop_while_writing, 1, argv);
    // Shows that a fatal stop under run_guarded comes back as a return value and does not end the
    // process on the spot, so a caller can still act after it.
    std::cout << "status " << status << std::endl;
    std::exit(status);
  });
  EXPECT_EQ(result.exit_status, 1);
  // The whole output is compared, so the line printed before the stop must come first and nothing
  // may be added between the message and the status.
  EXPECT_EQ(result.standard_output, "Writing the table.\n\nFATAL ERROR: the table cannot be finished\nstatus 1\n");
  EXPECT_TRUE(qeltest::list_directory(path).empty());
}

namespace
{
// Takes the total by reference, so the sums in the test come out right only if qel_run_step passes
// its arguments on without copying them.
void add_to(int& total, int amount) { total += amount; }

int allocate_after_two_steps(int, char**)
{
  // The grid is set inside a step that is switched on, and the step after it is switched off. Had
  // the second one run, the abort would end the child; had it merely recorded its name, the
  // message would blame the wrong step.
  qel_run_step(true, "sizing the grid", [] { qel_set_run_grid(30000, 40000); });
  qel_run_step(false, "a switched-off step", [] { std::abort(); });
  // Allocated outside any step. The failure is still reported under "sizing the grid", because the
  // last recorded name stays in force until another step replaces it.
  std::vector<double> cells(std::size_t(30000) * 40000, 1.0);
  return static_cast<int>(cells[12345]);
}
}  // namespace

TEST(QelProgramStartupSteps, OnlySwitchedOnStepsRunAndTheirArgumentsReachTheAnalysis)
{
  int total = 0;
  qel_run_step(false, "skipped", add_to, total, 5);
  EXPECT_EQ(total, 0);
  qel_run_step(true, "adding", add_to, total, 5);
  qel_run_step(true, "adding again", add_to, total, 2);
  EXPECT_EQ(total, 7);
}

TEST(QelProgramStartupSteps, AStepThatGivesAValueIsNamedBeforeItRunsAndGivesItsResult)
{
  // A different name is set beforehand, so reading "doubling" inside the step proves that the name
  // is recorded before the work starts and is not a leftover.
  qel_set_run_step("an earlier step");
  std::string step_while_running;
  const std::vector<int> doubled = qel_run_step(
      "doubling",
      [&step_while_running](const std::vector<int>& values) {
        // Without arguments qel_run_step returns the current name and runs nothing; the forms with
        // arguments run a step. Asking from inside the step shows what a failure at that moment
        // would report.
        step_while_running = qel_run_step();
        std::vector<int> twice;
        for (int value : values)
          twice.push_back(2 * value);
        return twice;
      },
      std::vector<int>{1, 4, 9});
  EXPECT_EQ(step_while_running, "doubling");
  EXPECT_EQ(doubled, (std::vector<int>{2, 8, 18}));
  // The name is not cleared when the step ends, so a failure between two steps is attributed to
  // the earlier one.
  EXPECT_EQ(qel_run_step(), "doubling");
}

TEST(QelProgramStartupSteps, AllocationFailureNamesTheLastSwitchedOnStep)
{
  if (!qeltest::address_space_limits_testable())
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  const auto result = qeltest::run_in_child([] {
    qeltest::limit_resource(RLIMIT_AS, 1ull << 30);
    char program[] = "qelmo-startup-test";
    char* argv[] = {program};
    std::exit(QelProgramStartup::run_guarded(allocate_after_two_steps, 1, argv));
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "\nFATAL ERROR: out of memory while sizing the grid, on a grid of 30000 rows x 40000 columns "
            "(1200000000 cells)\n");
}

TEST(QelProgramStartupFailures, MissingDemOfAParameterFileWithoutReadFnameSaysWhereTheNameCameFrom)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), 2, 2, {1, 2, 3, 4});
  // The driver has no read fname, so the name of the DEM falls back to "run", from run.driver. The
  // file "dem" does exist, which shows that the run does not go looking for another DEM but
  // explains where the name came from.
  qeltest::write_file(dir.file("run.driver"), "read path: " + dir.path() + "/\nwrite path: " + dir.path() + "/\n");
  const auto result = run_startup_in_child(dir.path(), {dir.path() + "/", "run.driver"});
  EXPECT_EQ(result.exit_status, 1);
  // The last line is compared as a whole, so the message must also be the last thing printed. The
  // second half of the test uses the same comparison to show that the explanation is absent once
  // the name was given.
  EXPECT_EQ(last_line(result.standard_output),
            "FATAL ERROR: the header file \"" + dir.path() + "/run.hdr\" doesn't exist; the parameter file " +
                dir.path() + "/run.driver has no \"read fname\" line, so the DEM's name defaults to the parameter "
                "file's own name without its extension, \"run\": add \"read fname: <the DEM's name without "
                "extension>\" to it");

  // With the line, a missing DEM gives the reader's message alone.
  qeltest::write_file(dir.file("run.driver"),
                      "read path: " + dir.path() + "/\nwrite path: " + dir.path() + "/\nread fname: nothere\n");
  const auto named = run_startup_in_child(dir.path(), {dir.path() + "/", "run.driver"});
  EXPECT_EQ(named.exit_status, 1);
  EXPECT_EQ(last_line(named.standard_output),
            "FATAL ERROR: the header file \"" + dir.path() + "/nothere.hdr\" doesn't exist");
}
