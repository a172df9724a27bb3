/*
 * Checks how a parameter file and a command line become the settings of a program, from the bytes
 * of one line up to the help and echo files. A typical test writes a small file to a scratch
 * directory, builds a parser on it, then hands over default tables whose types decide how the raw
 * texts are converted. Reading comes first and typing second, so the messages of the two stages
 * are looked for separately. Cases that end the process run in a child and are judged by exit
 * status and output; DriverIngestor runs there too, because it can write marker files into the
 * working directory.
 */
#include "app/QelParameterParser.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using qeltest::ScratchDir;

namespace
{
// Builds a parser from a parameter file written into `dir`, with its console
// output captured into `console` when given.
QelParameterParser parser_for(const ScratchDir& dir, const std::string& contents, std::string* console = nullptr,
                              const std::string& name = "run.driver")
{
  // The constructor reads the file at once, so the file must be in place first, and so must the
  // report: one created later would miss the warnings about dropped words, missing colons and
  // repeated keys.
  qeltest::write_file(dir.file(name), contents);
  QelRecordedReport report;
  QelParameterParser parser(dir.path(), name);
  if (console)
    *console = report.text();
  return parser;
}

// A missing key comes back as "<absent>", which keeps it apart from a key with nothing after its
// colon: "empty_value:" gives an empty text, while a commented-out "# read fname: x" gives
// "<absent>".
std::string raw_value(const QelParameterParser& parser, const std::string& key)
{
  const std::map<std::string, std::string> raw = parser.get_raw_parameters();
  const auto entry = raw.find(key);
  return entry == raw.end() ? "<absent>" : entry->second;
}

// Tests use the count to require that a message appears once and not merely somewhere. The search
// moves on by one character after a hit, so overlapping matches would be counted too.
int count_of(const std::string& text, const std::string& fragment)
{
  int count = 0;
  for (std::string::size_type at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
    ++count;
  return count;
}

// The default tables of a small program.
struct DefaultTables
{
    // The sizes matter for the test of recorded defaults: 0.0001 and 30000 are written in plain
    // digits, whereas 1000000 becomes "1e+06".
    std::map<std::string, float> floats = {{"min_slope_for_fill", 0.0001f}, {"maximum_elevation", 30000.0f},
                                           {"big_float", 1000000.0f}};
    std::map<std::string, int> ints = {{"threshold_contributing_pixels", 1000}, {"minimum_basin_size", 5}};
    // Of the three, remove_seas alone starts as true, so reading "f" or "False" for it proves that
    // the file's value replaced the default. For print_fill_raster and write_hs a "true" proves
    // the same.
    std::map<std::string, bool> bools = {{"print_fill_raster", false}, {"remove_seas", true}, {"write_hs", false}};
    std::map<std::string, std::string> strings = {{"CHeads_format", "csv"}, {"category_list", " 4, 5 "}};
};

// The local report keeps the typing messages off the console for the length of the call. The
// tables hold 3 floats, 2 ints, 3 bools and 2 strings, so a file that gives none of them leaves 10
// defaults in use.
void parse_defaults(QelParameterParser& parser, const DefaultTables& tables = DefaultTables())
{
  const QelRecordedReport quiet;
  parser.parse_all_parameters(tables.floats, tables.ints, tables.bools, tables.strings);
}
}  // namespace

// ---------------------------------------------------------------------------
// The grammar of one line
// ---------------------------------------------------------------------------

struct LineCase
{
    // Written to the file exactly as it stands, so each case decides for itself whether its line
    // ends in a line feed, in a carriage return and line feed, or in nothing.
    const char* line;
    const char* key;
    const char* value;  // nullptr: the key must be absent
};

TEST(QelParameterParserGrammar, EachLineGivesItsKeyAndValue)
{
  // The first colon ends the key and later ones belong to the value, so "drive: C:data" gives
  // "C:data". Outside the path and file keys a value stops at its first blank, which leaves "1,"
  // of "1, 2, 3". Blanks inside a key survive unchanged, including the three in "read   path".
  const std::vector<LineCase> cases = {
      {"read path :   /data/dem/  # comment\n", "read path", "/data/dem/"},
      {"read fname:dem\n", "read fname", "dem"},
      {"read fname: dem\r\n", "read fname", "dem"},
      {"  read   path: x\n", "read   path", "x"},
      {"size: 1, 2, 3\n", "size", "1,"},
      {"drive: C:data\n", "drive", "C:data"},
      // A "#" inside a word is part of it; at the start of a word or after a
      // blank it starts a comment.
      {"write fname: out#1\n", "write fname", "out#1"},
      {"write fname: out #1\n", "write fname", "out"},
      {"write fname: # no prefix yet\n", "write fname", "NULL"},
      {"write fname:#x\n", "write fname", "NULL"},
      {"key#1: v\n", "key#1", "v"},
      {"# read fname: x\n", "read fname", nullptr},
      {"read #fname: x\n", "read", nullptr},
      {"empty_value:\n", "empty_value", ""},
      {"empty_value:   \r\n", "empty_value", ""},
      {"\tindented:\tvalue\textra\n", "indented", "value"},
      // Values that name paths and files keep their inner blanks; leading
      // and trailing blanks and a trailing comment are removed.
      {"write fname: my out\n", "write fname", "my out"},
      {"read path:  /data/my dems/  # the survey\n", "read path", "/data/my dems/"},
      {"read fname: dem 2016\r\n", "read fname", "dem 2016"},
      {"CHeads_file: heads of 2016\n", "CHeads_file", "heads of 2016"},
      {"channel heads fname: new heads\n", "channel heads fname", "new heads"},
      {"basin_outlets_csv: outlets a.csv\n", "basin_outlets_csv", "outlets a.csv"},
      {"output_prefix: run a#1 b\n", "output_prefix", "run a#1 b"},
      {"write fname: # none yet\n", "write fname", "NULL"},
      // Lines without a colon go under "NULL" (the empty text after a final
      // line end does too, so this file has none).
      {"no colon here", "NULL", "no colon here"},
      {"no colon here\n", "NULL", "NULL"},
  };
  for (const LineCase& c : cases)
  {
    SCOPED_TRACE(c.line);
    ScratchDir dir;
    const QelParameterParser parser = parser_for(dir, c.line);
    // A null value in the table becomes the text that raw_value returns for a missing key, so one
    // comparison covers both kinds of case.
    EXPECT_EQ(raw_value(parser, c.key), c.value ? c.value : "<absent>");
  }
}

TEST(QelParameterParserGrammar, WordsAValueDropsAreNamedWithTheKey)
{
  ScratchDir dir;
  std::string console;
  // The tab after 0.45 ends the word just as a blank does. The value kept is still used; the
  // warning quotes the rest of the line without the blanks around it.
  const QelParameterParser parser =
      parser_for(dir, "size: 1, 2, 3\nthreshold_contributing_pixels: 500 # fine\nm_over_n: 0.45\tor 0.5\n", &console);
  EXPECT_EQ(raw_value(parser, "size"), "1,");
  EXPECT_EQ(raw_value(parser, "m_over_n"), "0.45");
  EXPECT_NE(console.find("Warning: the parameter \"size\" takes only its first word, \"1,\"; the rest of its line, "
                         "\"2, 3\", is ignored.\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Warning: the parameter \"m_over_n\" takes only its first word, \"0.45\"; the rest of its "
                         "line, \"or 0.5\", is ignored.\n"),
            std::string::npos);
  // A comment after the value is no dropped word.
  EXPECT_EQ(console.find("\"threshold_contributing_pixels\" takes only"), std::string::npos);
}

TEST(QelParameterParserGrammar, LinesWithoutAColonAreNamedAndIgnored)
{
  ScratchDir dir;
  std::string console;
  const QelParameterParser parser = parser_for(dir,
                                               "# a comment\n\nthreshold_contributing_pixels 200\nm_over_n: 0.45\n"
                                               "min_slope 0.0001 # old value\r\n   \nwrite fname\n",
                                               &console);
  EXPECT_EQ(raw_value(parser, "m_over_n"), "0.45");
  // The number opens each fragment, directly after "line ", so a warning that names the wrong line
  // does not match.
  for (const char* line : {"3 of the parameter file, \"threshold_contributing_pixels 200\"",
                                  "5 of the parameter file, \"min_slope 0.0001\"", "7 of the parameter file, \"write fname\""})
    EXPECT_EQ(count_of(console, "Warning: line " + std::string(line) + ", has no colon after its key; it is ignored (write "
                                                           "\"key: value\").\n"),
              1)
        << console;
  // Comments, blank lines and lines with a colon are not warned about.
  EXPECT_EQ(count_of(console, "has no colon"), 3) << console;
}

TEST(QelParameterParserGrammar, ValueWithAControlCharacterIsFatalNamingTheKey)
{
  // The length of 8 is needed for the first value: built from the literal alone, the string would
  // end at the NUL byte after "dem" and hold nothing out of the ordinary.
  for (const std::string& value : {std::string("dem\0name", 8), std::string("a\x01b"), std::string("x\x1b[2J")})
  {
    ScratchDir dir;
    qeltest::write_file(dir.file("run.driver"), "read fname: " + value + "\nother: 1\n");
    const std::string path = dir.path();
    const auto result = qeltest::run_in_child([&] { QelParameterParser parser(path, "run.driver"); });
    EXPECT_EQ(result.exit_status, 1);
    // The search text stops before the number of the control character, so the same check serves
    // all three values.
    EXPECT_NE(result.standard_output.find("\nFATAL ERROR: in the parameter file \"" + path +
                                          "/run.driver\" the value of the parameter \"read fname\" holds the "
                                          "control character "),
              std::string::npos)
        << result.standard_output;
  }
}

TEST(QelParameterParserGrammar, AParameterFileMustBeARegularFileAndTheStopNamesWhatItIs)
{
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("pipe.driver").c_str(), 0644), 0);
  const std::string rule = "; a parameter file must be a text file of \"key: value\" lines.\n";
  // An empty name leaves a path that ends in a slash, which is the directory itself and is refused
  // as one. The absent file gets a message without the rule about text files, since nothing is
  // there to describe.
  const struct
  {
    std::string path;
    std::string name;
    std::string message;
  } cases[] = {
      {dir.path(), "absent.driver", "doesn't exist\n"},
      {dir.path(), "sub", "is a directory" + rule},
      {dir.path(), "", "is a directory" + rule},
      {"/dev", "null", "is a device" + rule},
      {"/dev", "zero", "is a device" + rule},
      // A pipe is refused before it is opened: opening it would wait for a writer.
      {dir.path(), "pipe.driver", "is a pipe (FIFO)" + rule},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto result = qeltest::run_in_child([&] {
      alarm(20);  // a hang ends the child by a signal instead of the suite
      QelParameterParser parser(c.path, c.name);
    });
    EXPECT_EQ(result.exit_status, 1);
    // The output is compared as a whole, not searched, so the parser may print nothing else before
    // it stops.
    EXPECT_EQ(result.standard_output,
              "\nFATAL ERROR: The parameter file \"" + c.path + "/" + c.name + "\" " + c.message);
  }
}

TEST(QelParameterParserGrammar, AnUnreadableParameterFileIsNamedAsSuch)
{
  // The child gives up its superuser rights before it reads, so an ordinary user has to be able to
  // reach into the scratch directory. Otherwise the refusal could come from the directory and not
  // from the file's mode.
  ScratchDir dir(qeltest::ScratchAccess::EveryUser);
  qeltest::write_file(dir.file("locked.driver"), "read fname: dem\n");
  // Mode 0 takes the read permission from the owner as well, so the file stays closed to whichever
  // ordinary user the child becomes.
  ASSERT_EQ(chmod(dir.file("locked.driver").c_str(), 0), 0);
  const std::string path = dir.path();
  const auto result = qeltest::run_in_child([&] {
    // The superuser reads any file; the check runs as an ordinary user.
    qeltest::drop_superuser_rights();
    QelParameterParser parser(path, "locked.driver");
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: The parameter file \"" + path +
                                        "/locked.driver\" cannot be read (Permission denied); check its "
                                        "permissions.\n");
}

TEST(QelParameterParserTyping, LongValuesAreQuotedShortInMessages)
{
  ScratchDir dir;
  // With the leading 1 the word has 10000001 characters, far over the limit of 1023. The stop
  // therefore comes from reading the word, before its type is looked at.
  const std::string huge(10000000, 'z');
  qeltest::write_file(dir.file("run.driver"), "some_int: 1" + huge + "\n");
  const std::string path = dir.path();
  const auto result = qeltest::run_in_child([&] {
    QelParameterParser parser(path, "run.driver");
    parser.parse_int_parameters({{"some_int", 3}});
  });
  EXPECT_EQ(result.exit_status, 1);
  // The bound shows that the ten million characters are not echoed: a quoted value is cut to its
  // first 200 characters.
  EXPECT_LT(result.standard_output.size(), 1000u);
  // The word is cut where it grew too long, but its whole length is told.
  EXPECT_NE(result.standard_output.find("... (10000001 characters in all)"), std::string::npos)
      << result.standard_output;
}

TEST(QelParameterParserGrammar, FullFileWithCommentsDuplicatesWindowsLineEndsAndNoFinalNewline)
{
  ScratchDir dir;
  // The file opens with the three bytes of a UTF-8 byte order mark, directly before the # of a
  // comment. It ends without a line end, so "write_hs: t" has to be accepted on the strength of
  // the end of the file.
  const std::string contents =
      "\xEF\xBB\xBF# A run of the channel tools\r\n"
      "\r\n"
      "read path: /data/dem\r\n"
      "read fname: jacksboro\r\n"
      "# the threshold is given twice; the last one counts\r\n"
      "threshold_contributing_pixels: 500\r\n"
      "threshold_contributing_pixels: 2500\r\n"
      "min_slope_for_fill: 0.002   # steeper than usual\r\n"
      "print_fill_raster: True\r\n"
      "remove_seas: f\r\n"
      "CHeads_file: old_heads\r\n"
      "channel heads fname: new_heads\r\n"
      "misspelt_key: 3\r\n"
      "   \r\n"
      "write_hs: t";
  std::string console;
  QelParameterParser parser = parser_for(dir, contents, &console);
  // This warning belongs to the reading stage, so it is in the constructor's output and not in
  // what is captured below while the tables are applied.
  EXPECT_NE(console.find("Warning, channel head file is being overwritten--you have it twice in parameter file."),
            std::string::npos);
  EXPECT_EQ(parser.get_CHeads_file(), "new_heads");
  // The path gains its closing slash on reading, because file names are later appended to it
  // directly.
  EXPECT_EQ(parser.get_read_path(), "/data/dem/");
  EXPECT_EQ(parser.get_read_fname(), "jacksboro");

  const DefaultTables tables;
  // Captures the typing stage by itself, which lets the checks below count the messages that
  // applying the tables gives rise to.
  const std::string typing =
      qeltest::reported([&] { parser.parse_all_parameters(tables.floats, tables.ints, tables.bools, tables.strings); });

  EXPECT_EQ(parser.get_int_parameters().at("threshold_contributing_pixels"), 2500);
  EXPECT_EQ(parser.get_int_parameters().at("minimum_basin_size"), 5);
  EXPECT_FLOAT_EQ(parser.get_float_parameters().at("min_slope_for_fill"), 0.002f);
  EXPECT_FLOAT_EQ(parser.get_float_parameters().at("maximum_elevation"), 30000.0f);
  EXPECT_TRUE(parser.get_bool_parameters().at("print_fill_raster"));
  // The default is true, so false can have come from nowhere but the "f" in the file.
  EXPECT_FALSE(parser.get_bool_parameters().at("remove_seas"));
  // The last line has no line end and still counts.
  EXPECT_TRUE(parser.get_bool_parameters().at("write_hs"));
  EXPECT_EQ(parser.get_string_parameters().at("CHeads_format"), "csv");

  // Exactly the declared keys are typed; the misspelt one gets a notice only.
  EXPECT_EQ(parser.get_int_parameters().size(), 2u);
  // An undeclared key has no type, so it is recorded neither among the values read nor among the
  // defaults used.
  EXPECT_EQ(parser.get_parameters_read().count("misspelt_key"), 0u);
  EXPECT_EQ(parser.get_defaults_used().count("misspelt_key"), 0u);
  EXPECT_EQ(count_of(typing, "misspelt_key"), 1);
  // A single line end in the whole text means that the notice about misspelt_key is one line and
  // that typing printed nothing besides it.
  EXPECT_EQ(count_of(typing, "\n"), 1) << typing;
  EXPECT_EQ(parser.get_parameters_read().at("threshold_contributing_pixels"), "2500");
  EXPECT_EQ(parser.get_defaults_used().at("maximum_elevation"), "30000");
}

TEST(QelParameterParserGrammar, LastLineWithoutLineEndKeepsItsOwnValue)
{
  // The previous line's value must never leak into the last key.
  ScratchDir dir;
  // There is no line end after the 2, so the end of the file has to close the value.
  const QelParameterParser parser = parser_for(dir, "first: 1\nsecond: 2");
  EXPECT_EQ(raw_value(parser, "first"), "1");
  EXPECT_EQ(raw_value(parser, "second"), "2");

  ScratchDir dir2;
  // Here the file ends right at the colon. The key must still be stored, with an empty value and
  // not with the 1 of the line above.
  const QelParameterParser key_only = parser_for(dir2, "first: 1\nsecond:");
  EXPECT_EQ(raw_value(key_only, "second"), "");
}

TEST(QelParameterParserGrammar, WordsOfUpTo1023CharactersAreAccepted)
{
  ScratchDir dir;
  const std::string key(1023, 'k');
  const std::string value(1023, 'v');
  // The limit applies to each word and not to the line: key, colon and value together make 1023 +
  // 1 + 1023 = 2047 characters, and both words come back whole.
  const QelParameterParser parser = parser_for(dir, key + ":" + value + "\n");
  EXPECT_EQ(raw_value(parser, key), value);
}

TEST(QelParameterParserGrammar, WordOf1024CharactersIsFatalNamingFileLineAndLimit)
{
  const std::string long_value(1024, 'v');
  struct Case
  {
      std::string contents;
      // What the message prints after the quoted word: the line from its 1025th character on,
      // which may begin in the middle of the word.
      std::string rest_of_line;
      int line;
      // The whole word, "tail" included where it runs on.
      int length;
  };
  const std::vector<Case> cases = {
      {"key: " + long_value + "tail and more\nnext: 1\n", "tail and more", 1, 1028},
      {"key: " + long_value + "\n", "", 1, 1024},
      {"# a comment\n\nkey: " + long_value, "", 3, 1024},
  };
  for (const Case& c : cases)
  {
    ScratchDir dir;
    qeltest::write_file(dir.file("long.driver"), c.contents);
    const std::string path = dir.path();
    const auto result = qeltest::run_in_child([&] { QelParameterParser parser(path, "long.driver"); });
    EXPECT_EQ(result.exit_status, 1);
    // At most 200 characters of the word are quoted.
    EXPECT_NE(result.standard_output.find("Buffer overrun, word too long in parameter line: \n\t" +
                                          long_value.substr(0, 200) + "... (" + std::to_string(c.length) +
                                          " characters in all) ! \n" +
                                          c.rest_of_line + "\nThat is line " + std::to_string(c.line) +
                                          " of the parameter file \"" + path +
                                          "/long.driver\"; a word may hold at most 1023 characters.\n"),
              std::string::npos)
        << result.standard_output;
  }
}

TEST(QelParameterParserGrammar, MessagesShowControlCharactersEscaped)
{
  // A file of NUL bytes: one word too long, and a short one without a colon.
  for (std::size_t size : {std::size_t(3000), std::size_t(5)})
  {
    ScratchDir dir;
    qeltest::write_file(dir.file("nul.driver"), std::string(size, '\0'));
    const std::string path = dir.path();
    // If the constructor let the file pass, the child would end with status 0, so the status of 1
    // checked below must come from the parser's own stop.
    const auto result = qeltest::run_in_child([&] {
      QelParameterParser parser(path, "nul.driver");
      std::exit(0);
    });
    EXPECT_EQ(result.exit_status, 1);
    // The text is searched for a real NUL byte; the escaped form of four visible characters is
    // what has to appear in its place.
    EXPECT_EQ(result.standard_output.find('\0'), std::string::npos);
    EXPECT_NE(result.standard_output.find("\\x00\\x00"), std::string::npos) << result.standard_output;
    // The 3000 bytes exceed the word limit and stop with that message instead, so the one about
    // the control character is expected for the 5 bytes alone.
    if (size < 1024)
    {
      EXPECT_NE(result.standard_output.find("\nFATAL ERROR: line 1 of the parameter file \"" + path +
                                            "/nul.driver\" holds the control character 0; a parameter file must be "
                                            "printable text of \"key: value\" lines.\n"),
                std::string::npos)
          << result.standard_output;
    }
  }
}

TEST(QelParameterParserGrammar, MissingFileIsFatal)
{
  ScratchDir dir;
  const std::string path = dir.path();
  const auto result = qeltest::run_in_child([&] { QelParameterParser parser(path, "x.driver"); });
  EXPECT_EQ(result.exit_status, 1);
  // Comparing the whole output also shows that nothing is announced before the file has been found
  // to exist.
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: The parameter file \"" + path + "/x.driver\" doesn't exist\n");
}

TEST(QelParameterParserGrammar, ParseLineReadsOneLineByTheSameRules)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("lines.txt"), "a key: out#1 rest\n# comment\nlast: v");
  std::ifstream in(dir.file("lines.txt"));
  // QelPP_parse_line takes its text from the stream it is given, so a parser built without any
  // file is enough. The same stream is passed to each call, and each call moves it on by one line.
  QelParameterParser parser = qeltest::silently([] { return QelParameterParser(); });
  std::string key, value;
  parser.QelPP_parse_line(in, key, value);
  EXPECT_EQ(key, "a key");
  EXPECT_EQ(value, "out#1");
  // A comment line yields "NULL" for both texts. Because they are overwritten, key and value
  // cannot keep what the previous line left in them.
  parser.QelPP_parse_line(in, key, value);
  EXPECT_EQ(key, "NULL");
  EXPECT_EQ(value, "NULL");
  parser.QelPP_parse_line(in, key, value);
  EXPECT_EQ(key, "last");
  EXPECT_EQ(value, "v");
  // The stream is used up after the third line. A further call gives the same "NULL" pair as a
  // comment, so the pair by itself does not tell the end of the file.
  parser.QelPP_parse_line(in, key, value);
  EXPECT_EQ(key, "NULL");
  EXPECT_EQ(value, "NULL");
}

// ---------------------------------------------------------------------------
// File keys, paths, prefixes and extensions
// ---------------------------------------------------------------------------

TEST(QelParameterParserFileKeys, PathsAndPrefixesAreCompleted)
{
  struct Case
  {
      const char* contents;
      const char* read_path;   // "<param>" stands for the parameter file's directory
      const char* write_path;
      const char* read_fname;
      const char* write_fname;
  };
  // A read path that is given but empty means the directory of the parameter file, while one that
  // is not given at all means "./". A missing write path follows the read path, but a missing read
  // path does not follow the write path. Missing prefixes take the name of the parameter file up
  // to its dot, here basin_run.
  const std::vector<Case> cases = {
      {"# nothing\n", "./", "./", "basin_run", "basin_run"},
      {"read path:\n", "<param>", "<param>", "basin_run", "basin_run"},
      {"read path: /d\n", "/d/", "/d/", "basin_run", "basin_run"},
      {"read path: /d\nwrite path: /out\n", "/d/", "/out/", "basin_run", "basin_run"},
      {"write path: /out/\nread fname: dem\nwrite fname: result\n", "./", "/out/", "dem", "result"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.contents);
    ScratchDir dir;
    const QelParameterParser parser = parser_for(dir, c.contents, nullptr, "basin_run.driver");
    // The scratch directory is not known until the test runs, so the table holds a mark that is
    // replaced here by the directory and its closing slash.
    auto expected_path = [&](const std::string& p) { return p == "<param>" ? dir.path() + "/" : p; };
    EXPECT_EQ(parser.get_read_path(), expected_path(c.read_path));
    EXPECT_EQ(parser.get_write_path(), expected_path(c.write_path));
    EXPECT_EQ(parser.get_read_fname(), c.read_fname);
    EXPECT_EQ(parser.get_write_fname(), c.write_fname);
    // None of the cases sets these, so the checks fix what a program sees when the file is silent:
    // four boundary conditions "n", and "NULL" for each unnamed file.
    EXPECT_EQ(parser.get_boundary_conditions(), std::vector<std::string>(4, "n"));
    EXPECT_EQ(parser.get_BaselevelJunctions_file(), "NULL");
    EXPECT_EQ(parser.get_ChannelSegments_file(), "NULL");
    EXPECT_EQ(parser.get_Floodplain_file(), "NULL");
  }
}

TEST(QelParameterParserFileKeys, FullNamesArePrinted)
{
  ScratchDir dir;
  std::string console;
  parser_for(dir, "read path: /d\nread fname: dem\nwrite fname: out\n", &console);
  // No write path is given, so the full write name is built on the read path: "/d" becomes "/d/",
  // and "out" is appended to it.
  EXPECT_NE(console.find("The full read fname is:\n /d/dem\nThe full write fname is:\n /d/out\n"), std::string::npos);
}

TEST(QelParameterParserFileKeys, ExtensionsAreReconciledThenForcedToBil)
{
  struct Case
  {
      const char* contents;
      const char* after_create;
  };
  // An accepted read extension decides for both, which is why flt wins over asc. With tif, which
  // is not accepted, the write extension decides, and if there is none both become bil.
  const std::vector<Case> cases = {
      {"dem read extension: flt\ndem write extension: asc\n", "flt"},
      {"dem read extension: tif\ndem write extension: asc\n", "asc"},
      {"dem read extension: tif\n", "bil"},
      {"# none\n", "bil"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.contents);
    ScratchDir dir;
    QelParameterParser parser = parser_for(dir, c.contents);
    EXPECT_EQ(parser.get_dem_read_extension(), c.after_create);
    EXPECT_EQ(parser.get_dem_write_extension(), c.after_create);
    // The notice is printed whatever the extension was before, even in the last two cases, where
    // it already is bil. Both extensions have to be overwritten, not just the one for reading.
    const std::string notice = qeltest::noticed([&] { parser.force_bil_extension(); });
    EXPECT_EQ(notice, std::string(31, '=') +
                           "\nWARNING!!! This program requires georeferencing so only ENVI bil format\n"
                           "Topographic data will be allowed!!\n"
                           "This is not the same as ESRI bil. In gdal use -of ENVI to ouput to ENVI bil\n" +
                           std::string(31, '=') + "\n");
    EXPECT_EQ(parser.get_dem_read_extension(), "bil");
    EXPECT_EQ(parser.get_dem_write_extension(), "bil");
  }
}

TEST(QelParameterParserFileKeys, ChannelHeadsKeyInEitherFormAndOrder)
{
  struct Case
  {
      const char* contents;
      const char* expected;
      bool overwrite_warning;
  };
  // The value of "channel heads fname" wins whichever of the two keys stands first, so this pair
  // does not follow the rule that the last one given counts. The warning depends on both being
  // present.
  const std::vector<Case> cases = {
      {"CHeads_file: a.csv\nchannel heads fname: b.csv\n", "b.csv", true},
      {"channel heads fname: b.csv\nCHeads_file: a.csv\n", "b.csv", true},
      {"CHeads_file: a.csv\n", "a.csv", false},
      {"channel heads fname: b.csv\n", "b.csv", false},
      {"# neither\n", "NULL", false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.contents);
    ScratchDir dir;
    std::string console;
    const QelParameterParser parser = parser_for(dir, c.contents, &console);
    EXPECT_EQ(parser.get_CHeads_file(), c.expected);
    EXPECT_EQ(console.find("Warning, channel head file is being overwritten") != std::string::npos,
              c.overwrite_warning);
  }
}

TEST(QelParameterParserFileKeys, AuxiliaryNamesGetTheReadPathWhenTheyHaveNone)
{
  ScratchDir dir;
  QelParameterParser parser = parser_for(dir, "read path: /d\n");
  const std::string console = qeltest::noticed([&] {
    // The word for "no file" is recognised with or without its capital and returned as "NULL". It
    // must not receive the read path, or an unset name would turn into the path of a file.
    EXPECT_EQ(parser.check_for_path_and_add_read_path_if_required("Null"), "NULL");
    EXPECT_EQ(parser.check_for_path_and_add_read_path_if_required("null"), "NULL");
    // A slash in the name is what tells the two cases apart: "x.csv" has none and gets "/d/" in
    // front, while "/e/x.csv" is returned untouched.
    EXPECT_EQ(parser.check_for_path_and_add_read_path_if_required("x.csv"), "/d/x.csv");
    EXPECT_EQ(parser.check_for_path_and_add_read_path_if_required("/e/x.csv"), "/e/x.csv");
  });
  EXPECT_NE(console.find("This finlename doesn't have a path. I am adding the read path.\nThe new filename is: "
                         "/d/x.csv\n"),
            std::string::npos);
  EXPECT_NE(console.find("This filename includes a path. I am not going to modify it."), std::string::npos);
}

TEST(QelParameterParserFileKeys, StringBeforeDot)
{
  ScratchDir dir;
  QelParameterParser parser = parser_for(dir, "\n");
  // The cut is made at the last dot, so "a.b.driver" keeps "a.b"; a name without a dot is returned
  // whole.
  EXPECT_EQ(parser.get_string_before_dot("basin_run.driver"), "basin_run");
  EXPECT_EQ(parser.get_string_before_dot("a.b.driver"), "a.b");
  EXPECT_EQ(parser.get_string_before_dot("params"), "params");
}

// ---------------------------------------------------------------------------
// Typed parameters
// ---------------------------------------------------------------------------

TEST(QelParameterParserTyping, ValuesConvertToTheirTypes)
{
  struct Case
  {
      const char* line;
      const char* key;
      char type;  // 'f', 'i' or 'b'
      // A double holds each of the expected ints, floats and bools, so one column serves the three
      // types; the type letter selects which map is looked up and how the number is compared.
      double expected;  // bools as 0 or 1
  };
  // The lines carry no line end, so each value is closed by the end of the file. Words for true
  // and false are accepted in several spellings, and numbers may begin with a sign or with a
  // point.
  const std::vector<Case> cases = {
      {"minimum_basin_size: -12", "minimum_basin_size", 'i', -12},
      {"minimum_basin_size: +7", "minimum_basin_size", 'i', 7},
      {"min_slope_for_fill: 1e-3", "min_slope_for_fill", 'f', 0.001},
      {"min_slope_for_fill: -.5", "min_slope_for_fill", 'f', -0.5},
      {"min_slope_for_fill: 12", "min_slope_for_fill", 'f', 12},
      {"remove_seas: TRUE", "remove_seas", 'b', 1},
      {"remove_seas: T", "remove_seas", 'b', 1},
      {"remove_seas: t", "remove_seas", 'b', 1},
      {"remove_seas: False", "remove_seas", 'b', 0},
      {"remove_seas: F", "remove_seas", 'b', 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.line);
    ScratchDir dir;
    QelParameterParser parser = parser_for(dir, c.line);
    parse_defaults(parser);
    if (c.type == 'f')
      EXPECT_FLOAT_EQ(parser.get_float_parameters().at(c.key), static_cast<float>(c.expected));
    else if (c.type == 'i')
      EXPECT_EQ(parser.get_int_parameters().at(c.key), static_cast<int>(c.expected));
    else
      EXPECT_EQ(parser.get_bool_parameters().at(c.key), c.expected != 0);
  }
}

TEST(QelParameterParserTyping, ValueOfTheWrongTypeIsFatalNamingKeyValueAndType)
{
  struct Case
  {
      const char* line;
      const char* message;
  };
  // A comma is not a decimal point, so "1,5" is refused as a number. 3000000000 has nothing wrong
  // with its form but lies above 2147483647, and an empty value for an int is a stop, not a return
  // to the default.
  const std::vector<Case> cases = {
      {"min_slope_for_fill: steep", "the parameter \"min_slope_for_fill\" has the value \"steep\", which is not a number."},
      {"min_slope_for_fill: 1,5", "the parameter \"min_slope_for_fill\" has the value \"1,5\", which is not a number."},
      // A number, only one beyond every float: the stop gives the range, not "not a number".
      {"min_slope_for_fill: 1e60", "the parameter \"min_slope_for_fill\" is 1e60; it must be at least "
                                   "-3.4028235e+38 and at most 3.4028235e+38 (the range of the 32-bit float that "
                                   "holds it)."},
      {"remove_seas: maybe", "the parameter \"remove_seas\" has the value \"maybe\", which is not true or false"},
      {"remove_seas: 1", "the parameter \"remove_seas\" has the value \"1\", which is not true or false"},
      {"minimum_basin_size: 1000.7", "the parameter \"minimum_basin_size\" has the value \"1000.7\", which is not a whole number"},
      {"minimum_basin_size: 1e3", "has the value \"1e3\", which is not a whole number"},
      {"minimum_basin_size: 3000000000", "has the value \"3000000000\", which is not a whole number"},
      {"minimum_basin_size:", "has the value \"\", which is not a whole number"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.line);
    ScratchDir dir;
    qeltest::write_file(dir.file("bad.driver"), std::string(c.line) + "\n");
    const std::string path = dir.path();
    const auto result = qeltest::run_in_child([&] {
      QelParameterParser parser(path, "bad.driver");
      // The declared type decides what is acceptable, so the stop comes from applying the tables;
      // the reading before it accepts these texts as they are.
      const DefaultTables tables;
      parser.parse_all_parameters(tables.floats, tables.ints, tables.bools, tables.strings);
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_output.find("\nFATAL ERROR: in the parameter file \"" + path + "/bad.driver\" "),
              std::string::npos)
        << result.standard_output;
    EXPECT_NE(result.standard_output.find(c.message), std::string::npos) << result.standard_output;
  }
}

TEST(QelParameterParserTyping, DefaultsAreRecordedAsText)
{
  ScratchDir dir;
  // The leading zero must not make the number octal, which would give 320 instead of 500.
  QelParameterParser parser = parser_for(dir, "threshold_contributing_pixels: 0500\n");
  qeltest::silently([&] {
    parser.parse_all_parameters(DefaultTables().floats, DefaultTables().ints, DefaultTables().bools,
                                DefaultTables().strings, {{"one_third", 1.0 / 3.0}, {"tenth", 0.1}});
  });
  const auto defaults = parser.get_defaults_used();
  EXPECT_EQ(defaults.at("min_slope_for_fill"), "0.0001");
  EXPECT_EQ(defaults.at("maximum_elevation"), "30000");
  EXPECT_EQ(defaults.at("big_float"), "1e+06");
  EXPECT_EQ(defaults.at("minimum_basin_size"), "5");
  EXPECT_EQ(defaults.at("remove_seas"), "true");
  EXPECT_EQ(defaults.at("print_fill_raster"), "false");
  // The text is shortened to six significant digits, but the typed value is not made from it: the
  // check further down finds the full double.
  EXPECT_EQ(defaults.at("one_third"), "0.333333");
  EXPECT_EQ(defaults.at("tenth"), "0.1");
  EXPECT_DOUBLE_EQ(parser.get_double_parameters().at("one_third"), 1.0 / 3.0);
  // What the file gave is recorded as written.
  EXPECT_EQ(parser.get_parameters_read().at("threshold_contributing_pixels"), "0500");
  EXPECT_EQ(parser.get_int_parameters().at("threshold_contributing_pixels"), 500);
  // A key is recorded as read or as a default, not as both, so one that the file gives must be
  // missing from the defaults.
  EXPECT_EQ(defaults.count("threshold_contributing_pixels"), 0u);
}

TEST(QelParameterParserTyping, ListParsers)
{
  ScratchDir dir;
  // "spaced" is left out of the file, so its list is parsed from the default text. "empty" is
  // given with nothing after the colon, and that empty text replaces its default "x".
  QelParameterParser parser = parser_for(dir,
                                         "ints: 1,,2\n"
                                         "trailing: 1,2,\n"
                                         "empty:\n"
                                         "floats: 0.5,-2e1\n");
  QelRecordedReport report;
  // Lists are declared as strings: the tables know nothing of their item type, and the text is
  // split and converted later, by the call that asks for the list.
  parser.parse_all_parameters({}, {}, {},
                              {{"ints", ""}, {"trailing", ""}, {"empty", "x"}, {"floats", ""}, {"spaced", " 4, 5 "}});
  QelTypedParameters typed = parser.release_typed_parameters();
  // Just the name matters for looking the list up here, so the other texts of the key are left
  // empty.
  const auto list = [](const char* name) { return QelStringKey(name, "", "", ""); };
  const std::string file = dir.path() + "/run.driver";
  // An item with nothing in it counts as 0 rather than being skipped, so "1,,2" keeps its three
  // places. A comma at the end opens one more item, and "1,2," therefore gives 1, 2, 0.
  EXPECT_EQ(typed.int_list(list("ints"), file), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(typed.int_list(list("trailing"), file), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(typed.string_list(list("trailing")), (std::vector<std::string>{"1", "2", ""}));
  // An empty text is still one empty item and not an empty list: 0 as an int, and an empty string
  // in the check after this one.
  EXPECT_EQ(typed.int_list(list("empty"), file), (std::vector<int>{0}));
  EXPECT_EQ(typed.string_list(list("empty")), (std::vector<std::string>{""}));
  // Blanks around the items do no harm to numbers: " 4, 5 " gives 4 and 5.
  EXPECT_EQ(typed.double_list(list("spaced"), file), (std::vector<double>{4, 5}));
  EXPECT_EQ(typed.float_list(list("floats"), file), (std::vector<float>{0.5f, -20.0f}));
  // A list that no default table declares is a fault of the program: the
  // typed settings do not hold it, and reading it stops.
  EXPECT_QEL_FATAL(typed.string_list(list("undeclared")),
                   "the program reads the parameter \"undeclared\", which its key table does not declare.");
  const std::string console = report.text(QelReportChannel::Notice);
  EXPECT_NE(console.find("I am going to parse a float vector for you!\n"), std::string::npos);
  EXPECT_NE(console.find("I am going to parse a double vector for you!\nThe striong to parse is: spaced\n"),
            std::string::npos);
}

TEST(QelParameterParserTyping, ListItemThatIsNotANumberIsFatal)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("list.driver"), "category_list: 1,two,3\n");
  const std::string path = dir.path();
  const auto result = qeltest::run_in_child([&] {
    QelParameterParser parser(path, "list.driver");
    // The list passes this step, since as a string it may hold any text. The stop comes from
    // double_list below, which converts item by item and therefore names "two" and not the whole
    // list.
    parser.parse_all_parameters({}, {}, {}, {{"category_list", ""}});
    QelTypedParameters typed = parser.release_typed_parameters();
    typed.double_list(QelStringKey("category_list", "", "", ""), path + "/list.driver");
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("the parameter \"category_list\" has the value \"two\", which is not a number."),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

namespace
{
// What one run in the child leaves behind: how it ended, what it printed, the pair it returned and
// the files it created. The status starts at -1 and is replaced by that of the child.
struct IngestResult
{
    int exit_status = -1;
    std::string console;
    std::vector<std::string> path_and_file;
    std::vector<std::string> files;  // what the working directory holds afterwards
};

// Runs DriverIngestor in a child whose working directory is a fresh scratch
// directory, so the marker files land there.
IngestResult ingest(const std::vector<std::string>& arguments, const ScratchDir& dir)
{
  // Lies beside the working directory and not in it, so that the listing taken at the end shows
  // nothing but what DriverIngestor wrote.
  const std::string result_file = dir.file("result.txt");
  const std::string work = dir.file("work");
  qeltest::run_command("mkdir work", dir.path());
  const auto child = qeltest::run_in_child([&] {
    // Changing directory inside the child leaves the directory of the test process alone. Should
    // it fail, the status of 3 makes the caller's check for 0 fail.
    if (chdir(work.c_str()) != 0)
      std::exit(3);
    // The strings must all be in place before the pointers to them are taken, because a vector
    // that grows moves its elements. The first entry is the program's own name, as in a real
    // argument list, and is not counted as an argument.
    std::vector<std::string> storage = {"qelmo-test-program"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
      argv.push_back(&s[0]);
    // An argument list ends with a null pointer, which the count passed below leaves out.
    argv.push_back(nullptr);
    const std::vector<std::string> got = DriverIngestor(static_cast<int>(storage.size()), argv.data());
    // Memory changed in the child is lost to the parent, so the returned vector travels through a
    // file: path, file name and number of entries, one to a line.
    qeltest::write_file(result_file, got.at(0) + "\n" + got.at(1) + "\n" + std::to_string(got.size()));
  });
  IngestResult result;
  result.exit_status = child.exit_status;
  result.console = child.standard_output;
  const std::string written = qeltest::read_file(result_file);
  const auto first = written.find('\n');
  const auto second = written.find('\n', first + 1);
  // For "./" and "cry_for_help.txt" the line ends are at 2 and 19, so the texts are the 2
  // characters from 0 and the 16 from 3.
  result.path_and_file = {written.substr(0, first), written.substr(first + 1, second - first - 1)};
  // The vector must have exactly two entries; this is checked here once for all the tests that use
  // the helper.
  EXPECT_EQ(written.substr(second + 1), "2");
  result.files = qeltest::list_directory(work);
  return result;
}
}  // namespace

TEST(DriverIngestor, ArgumentsGivePathAndFile)
{
  struct Case
  {
      std::vector<std::string> arguments;
      std::vector<std::string> expected;
      const char* message;  // a line the console must hold, or ""
  };
  // An absolute path in a single argument is split after its last slash, while a relative one such
  // as "runs/my.driver" stays whole under ".". Two arguments are passed on as given, so "/data"
  // gains no slash. "hElp" is not among the help words and is taken for a file name.
  const std::vector<Case> cases = {
      {{}, {".", "QELMO_parameters.driver"}, ""},
      {{"my.driver"}, {".", "my.driver"}, ""},
      {{"runs/my.driver"}, {".", "runs/my.driver"}, ""},
      {{"/data/runs/my.driver"}, {"/data/runs/", "my.driver"}, ""},
      {{"/data/", "my.driver"},
       {"/data/", "my.driver"},
       "I am reading the two arguments you gave me as the path name and the file name.\n"},
      {{"/data", "my.driver", "x"},
       {"/data", "my.driver"},
       "You have provided more than two arguments. \nI only expect 2. I am going to assume you meant\nto give me the "
       "first two.\n"},
      {{"hElp"}, {".", "hElp"}, ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.arguments.empty() ? "no arguments" : c.arguments[0]);
    ScratchDir dir;
    const IngestResult result = ingest(c.arguments, dir);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.path_and_file, c.expected);
    // No marker may appear for an ordinary call; otherwise the program would find a request for
    // help that nobody made.
    EXPECT_TRUE(result.files.empty());
    // Cases without a message hold an empty string, which is found at position 0 in any text, so
    // the check passes for them.
    EXPECT_NE(result.console.find(c.message), std::string::npos);
    // Both messages contain the words "two arguments", so the phrase has to show up exactly when
    // two or more were given.
    EXPECT_EQ(result.console.find("two arguments") != std::string::npos, c.arguments.size() >= 2);
  }
}

TEST(DriverIngestor, BannerIsFramedIn57Characters)
{
  ScratchDir dir;
  const IngestResult result = ingest({}, dir);
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  // The banner is the first thing printed and has six lines; each turn cuts out one of them and
  // moves on to just behind its line end.
  for (int i = 0; i < 6; ++i)
  {
    const auto end = result.console.find('\n', start);
    lines.push_back(result.console.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(lines[0], std::string(57, '='));
  EXPECT_EQ(lines[1], "|| You have called an QelmoTerrain program.            ||");
  EXPECT_EQ(lines[2], "|| Prepare to explore topographic data!                ||");
  EXPECT_EQ(lines[3], "|| You can find some examples of usage here:           ||");
  // For this line the width and the frame are checked but not the text: three characters at the
  // left, and the last two, at 55 and 56, at the right.
  EXPECT_EQ(lines[4].size(), 57u);
  EXPECT_EQ(lines[4].substr(0, 3), "|| ");
  EXPECT_EQ(lines[4].substr(55), "||");
  EXPECT_EQ(lines[5], std::string(57, '='));
}

TEST(DriverIngestor, HelpCitationAndVersionWordsWriteTheirMarkers)
{
  const std::string help_contents =
      "# The user has cried for help. \n# You can find the help file with README in the filename.\n";
  const std::string citation_contents = "# The user has asked for a citation. \n";
  const std::string version_contents = "# The user has asked for the version. \n";
  struct Case
  {
      std::vector<std::string> arguments;
      const char* marker;
      const std::string* contents;
  };
  // A help word wins over a version word in either order, and in the mixed case below a citation
  // word wins over a version word. The word may also be the second argument, behind one that means
  // nothing special.
  const std::vector<Case> cases = {
      {{"-H"}, "cry_for_help.txt", &help_contents},
      {{"-WTF"}, "cry_for_help.txt", &help_contents},
      {{"-h", "-v"}, "cry_for_help.txt", &help_contents},
      {{"-v", "-h"}, "cry_for_help.txt", &help_contents},
      {{"x", "--Citation"}, "qelmo_citation.txt", &citation_contents},
      {{"--cite", "--version"}, "qelmo_citation.txt", &citation_contents},
      {{"--V", "y"}, "qelmo_version.txt", &version_contents},
      {{"--version"}, "qelmo_version.txt", &version_contents},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.arguments[0]);
    ScratchDir dir;
    const IngestResult result = ingest(c.arguments, dir);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.path_and_file, (std::vector<std::string>{"./", c.marker}));
    // The list must hold the chosen marker and nothing else, so two requests in one call still
    // leave a single file.
    ASSERT_EQ(result.files, std::vector<std::string>{c.marker});
    EXPECT_EQ(qeltest::read_file(dir.file("work/") + c.marker), *c.contents);
    const bool help = std::string(c.marker) == "cry_for_help.txt";
    // The announcement of a help file belongs to the help marker; for the other two markers its
    // absence is checked.
    EXPECT_EQ(result.console.find("I am going to print a help file. There will be a .csv and a .html version. \n"
                                  "These files have README in the filename.\n") != std::string::npos,
              help);
  }
}

TEST(DriverIngestor, EveryWordOfEachListCountsInEitherPlace)
{
  // Unlike "hElp" above, these spellings are matched exactly as listed: 10 for help, 16 for the
  // citation and 10 for the version. With two positions each that makes 72 runs, each in a scratch
  // directory of its own.
  const std::vector<std::pair<std::vector<std::string>, std::string>> lists = {
      {{"-h", "--h", "-H", "--H", "--help", "-help", "help", "Help", "HELP", "-WTF"}, "cry_for_help.txt"},
      {{"-c", "--c", "--C", "-C", "cite", "Cite", "-cite", "-Cite", "--cite", "--Cite", "citation", "Citation",
        "-citation", "-Citation", "--citation", "--Citation"},
       "qelmo_citation.txt"},
      {{"-v", "--v", "-V", "--V", "version", "Version", "-version", "-Version", "--version", "--Version"},
       "qelmo_version.txt"},
  };
  for (const auto& list : lists)
    for (const std::string& word : list.first)
      for (const std::vector<std::string>& arguments :
           {std::vector<std::string>{word}, std::vector<std::string>{"/data", word}})
      {
        SCOPED_TRACE(arguments.size() == 1 ? word : "/data " + word);
        ScratchDir dir;
        const IngestResult result = ingest(arguments, dir);
        EXPECT_EQ(result.path_and_file, (std::vector<std::string>{"./", list.second}));
        EXPECT_EQ(result.files, std::vector<std::string>{list.second});
      }
}

TEST(DriverIngestor, HelpMarkerReadsAsAFileOfDefaults)
{
  ScratchDir dir;
  ingest({"--help"}, dir);
  std::string console;
  // The marker consists of comment lines, so it reads as a parameter file that sets nothing, and a
  // program can go on to print its help from the defaults.
  QelParameterParser parser = qeltest::silently([&] { return QelParameterParser(dir.file("work"), "cry_for_help.txt"); });
  parse_defaults(parser);
  EXPECT_TRUE(parser.get_parameters_read().empty());
  // All keys of DefaultTables fall back to their defaults: 3 floats + 2 ints + 3 bools + 2 strings
  // = 10.
  EXPECT_EQ(parser.get_defaults_used().size(), 10u);
  EXPECT_EQ(parser.get_write_fname(), "cry_for_help");
}

// ---------------------------------------------------------------------------
// Help and echo files
// ---------------------------------------------------------------------------

TEST(QelParameterParserHelp, CsvAndHtmlListReadKeysFirstThenDefaults)
{
  ScratchDir dir;
  // Just b_key is given in the file, so it is listed first although a_key sorts before it.
  QelParameterParser parser = parser_for(dir, "write path: " + dir.path() + "\nb_key: 2\n");
  // The four texts are type, default, description and guidance. c_key, declared below, has no
  // entry here, while not_declared has one but is in no table; the two show that the declared keys
  // decide which rows are printed.
  const std::map<std::string, std::vector<std::string>> help = {
      {"a_key", {"int", "1", "Pixels, at least", "Use <b> & \"more\""}},
      {"b_key", {"int", "1", "plain", "plain guidance"}},
      {"not_declared", {"int", "0", "x", "y"}},
  };
  const std::string console = qeltest::noticed([&] {
    parser.parse_all_parameters({}, {{"a_key", 1}, {"b_key", 1}, {"c_key", 3}}, {}, {});
    parser.print_help(help, "qelmo-chi-mapping-README", "0.9", "https://example.org/cite");
  });

  const std::string csv_name = dir.path() + "/qelmo-chi-mapping-README.csv";
  const std::string html_name = dir.path() + "/qelmo-chi-mapping-README.html";
  EXPECT_NE(console.find("Printing the help files to: \n" + csv_name + "\n" + html_name + "\n"), std::string::npos);

  // A field that holds a comma or a quote is put in quotes and its own quotes are doubled, so that
  // a spreadsheet reads it as one field. The missing entry for c_key is filled with "not
  // available" in all four columns.
  EXPECT_EQ(qeltest::read_file(csv_name),
            "name,type,default,description,guidance\n"
            "version,0.9,citation,https://example.org/cite, please also look at statements printed by code for "
            "citations to specific routines.\n"
            "b_key,int,1,plain,plain guidance\n"
            "a_key,int,1,\"Pixels, at least\",\"Use <b> & \"\"more\"\"\"\n"
            "c_key,not available,not available,not available,not available\n");

  const std::string html = qeltest::read_file(html_name);
  // The title is the name of the help file without its "-README" ending. Position 0 means that
  // nothing may come before the document type.
  EXPECT_EQ(html.find("<!DOCTYPE html>\n<html>\n<head>\n\t<title>Help information for qelmo-chi-mapping</title>"), 0u);
  EXPECT_NE(html.find("<h1>Help information for qelmo-chi-mapping</h1>\n\n"), std::string::npos);
  EXPECT_NE(html.find("<p>You are using version 0.9 of the qelmoterrain command line program qelmo-chi-mapping.</p>"),
            std::string::npos);
  EXPECT_NE(html.find("<td>Use &lt;b&gt; &amp; &quot;more&quot;</td>"), std::string::npos);
  // The markup signs from the guidance must not survive unescaped, or a browser would take the
  // rest of the cell as bold text.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("\t<tr>\n\t\t<td>c_key</td>\n\t\t<td>not available</td>\n\t\t<td>not available</td>\n\t\t<td>not "
                      "available</td>\n\t\t<td>not available</td>\n\t</tr>\n"),
            std::string::npos);
  EXPECT_LT(html.find("<td>b_key</td>"), html.find("<td>a_key</td>"));
  EXPECT_EQ(html.find("not_declared"), std::string::npos);
  EXPECT_NE(html.find("\t\t<col span=\"1\" style=\"width: 15%;\">"), std::string::npos);
  const std::string ending = "</tr>\n\n\t</tbody>\n\t</table>\n\t</body>\n</html>\n";
  // Cutting the page to the length of the expected ending checks that it stops there, with all its
  // elements closed and nothing after them.
  EXPECT_EQ(html.substr(html.size() - ending.size()), ending);
}

TEST(QelParameterParserHelp, EchoFileReadsBackToTheSameValues)
{
  ScratchDir dir;
  QelParameterParser parser = parser_for(dir,
                                         "write path: " + dir.path() +
                                             "\nwrite fname: basin_run\n"
                                             "CHeads_file: heads\n"
                                             "threshold_contributing_pixels: 2500\n"
                                             "min_slope_for_fill: 0.002\n",
                                         nullptr);
  const DefaultTables tables;
  parse_defaults(parser, tables);
  qeltest::silently([&] { parser.print_parameters(); });

  // The echo is named after the write prefix and placed in the write path, so the second parser
  // below can find it in the same scratch directory.
  const std::string echo_name = dir.path() + "/basin_run_ingestedParam.param";
  const std::string echo = qeltest::read_file(echo_name);
  // Position 0 makes this a check of how the file begins. No read prefix was given, so it is
  // "run", from run.driver. Keys are sorted by their bytes within each block, which puts
  // CHeads_format, with its capital, first among the defaults.
  EXPECT_EQ(echo.find("# Here are the paramters ingested and set by the parameter parser\n"
                      "# The file names and paths are: \n"
                      "read path: ./\n"
                      "read fname: run\n"
                      "write path: " +
                      dir.path() +
                      "/\n"
                      "write fname: basin_run\n"
                      "CHeads file: heads\n"
                      "read extension: bil\n"
                      "write extension: bil\n"
                      "\n"
                      "# ====================================\n"
                      "# Now for parameters read from file.\n"
                      "# If an expected parameter is not here check your spelling.\n"
                      "min_slope_for_fill: 0.002\n"
                      "threshold_contributing_pixels: 2500\n"
                      "\n"
                      "# ====================================\n"
                      "# Now for the default parameters.\n"
                      "CHeads_format: csv\n"),
            0u);

  // Read back, the echo types to the same values.
  QelParameterParser again = qeltest::silently([&] { return QelParameterParser(dir.path(), "basin_run_ingestedParam.param"); });
  parse_defaults(again, tables);
  // On the second reading the former defaults are given by the file, so these maps agree only if
  // the texts written for them convert back to the same numbers and bools.
  EXPECT_EQ(again.get_float_parameters(), parser.get_float_parameters());
  EXPECT_EQ(again.get_int_parameters(), parser.get_int_parameters());
  EXPECT_EQ(again.get_bool_parameters(), parser.get_bool_parameters());
  EXPECT_EQ(again.get_string_parameters().at("CHeads_format"), "csv");
}

TEST(QelParameterParserHelp, AdjustedParameterFileReplacesListedKeys)
{
  ScratchDir dir;
  // One of the two keys replaced below is given here and the other, remove_seas, is left to its
  // default, so the replacement is tried on both kinds.
  QelParameterParser parser = parser_for(dir, "write path: " + dir.path() + "\nminimum_basin_size: 9\n");
  parse_defaults(parser);
  const std::string console = qeltest::noticed([&] {
    // The four texts after the file name go into the new file's own path and name lines. They do
    // not decide where it is written: it is read back from the parser's write path, not from
    // "/w/".
    parser.replace_and_print_parameter_file("adjusted.driver", "/r/", "dem", "/w/", "out",
                                            {{"minimum_basin_size", "11"}, {"remove_seas", "false"}});
  });
  // Each replaced key is announced once, and there are two of them.
  EXPECT_EQ(count_of(console, "I found a replace parameter!\n"), 2);
  const std::string adjusted = qeltest::read_file(dir.path() + "/adjusted.driver");
  EXPECT_EQ(adjusted.find("# This is an adjusted parameter file\n# The file names and paths are: \nread path: /r/\n"
                          "read fname: dem\nwrite path: /w/\nwrite fname: out\n"),
            0u);
  EXPECT_NE(adjusted.find("minimum_basin_size: 11\n"), std::string::npos);
  EXPECT_NE(adjusted.find("remove_seas: false\n"), std::string::npos);
}

TEST(QelParameterParserHelp, UnwritableHelpFileIsFatal)
{
  ScratchDir dir;
  // A write path that does not exist is accepted while the file is read; it matters only when
  // something is to be written there, which is why the parser can be built outside the child.
  QelParameterParser parser = parser_for(dir, "write path: /nonexistent-qelmo-dir\n");
  const auto result = qeltest::run_in_child([&] { parser.print_help({}, "prog-README", "0.9", "c"); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("\nFATAL ERROR: unable to write to /nonexistent-qelmo-dir/prog-README.csv"),
            std::string::npos);
}

TEST(QelParameterParserTyped, KeysNoTableDeclaresAreIgnoredNamingTheNearestDeclaredKey)
{
  ScratchDir dir;
  // Each undeclared key has a different relation to the declared ones: one letter short, different
  // in its capitals, an underscore for a blank, and nothing close at all.
  QelParameterParser parser =
      parser_for(dir, "read fname: dem\nthreshold_contributing_pixel: 50\nRemove_Seas: false\nread_fname: other\n"
                      "colour_of_the_sky: blue\n");
  QelRecordedReport report;
  parser.parse_all_parameters(DefaultTables().floats, DefaultTables().ints, DefaultTables().bools,
                              DefaultTables().strings);
  const std::string console = report.text(QelReportChannel::Warning);
  const std::vector<QelReportMessage> warnings = report.warnings();

  // The order is that of the keys' bytes, with capitals first, and not that of the file, where the
  // threshold key comes before Remove_Seas.
  const struct
  {
      const char* key;
      const char* suggestion;
  } expected[] = {
      {"Remove_Seas", "remove_seas"},
      {"colour_of_the_sky", ""},
      {"read_fname", "read fname"},  // the parser's own file keys are declared too
      {"threshold_contributing_pixel", "threshold_contributing_pixels"},
  };
  // The size is asserted before the loop, since the entries are then reached by their index.
  ASSERT_EQ(parser.ignored_keys().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i)
  {
    const QelIgnoredKey& ignored = parser.ignored_keys()[i];
    EXPECT_EQ(ignored.Key, expected[i].key);
    EXPECT_EQ(ignored.Suggestion, expected[i].suggestion);
    const std::string warning = std::string("Warning: this program does not use the parameter \"") +
                                expected[i].key + "\" of the parameter file; it is ignored" +
                                (*expected[i].suggestion ? std::string(" (did you mean ") + expected[i].suggestion + "?)"
                                                         : std::string()) +
                                ".\n";
    EXPECT_EQ(count_of(console, warning), 1) << warning << console;
    // Each is a warning of the ignored-key topic naming the key, then the
    // key it is most likely a typo of.
    const auto found = std::find_if(warnings.begin(), warnings.end(),
                                    [&](const QelReportMessage& w) { return w.Text == warning; });
    ASSERT_NE(found, warnings.end()) << warning;
    EXPECT_EQ(found->Topic, QelIgnoredKeyTopic);
    std::vector<std::string> keys{expected[i].key};
    if (*expected[i].suggestion)
      keys.push_back(expected[i].suggestion);
    EXPECT_EQ(found->Keys, keys);
  }
  // A typo leaves the default in force.
  EXPECT_EQ(parser.get_int_parameters().at("threshold_contributing_pixels"), 1000);

  // The end-of-run line is built from those warnings alone: other warnings
  // among them change nothing.
  std::vector<QelReportMessage> mixed = warnings;
  // An unrelated warning is placed after the first ignored key. It has no topic of the ignored-key
  // kind, so it must affect neither the count of 4 nor the list of names.
  QelReportMessage other;
  other.Channel = QelReportChannel::Warning;
  other.Text = "Warning: something else\n";
  other.Keys = {"minimum_basin_size"};
  mixed.insert(mixed.begin() + 1, other);
  const QelReportMessage summary = qel_ignored_keys_summary(dir.path() + "/run.driver", mixed);
  EXPECT_EQ(summary.Channel, QelReportChannel::Warning);
  EXPECT_EQ(summary.Text,
            "Warning: the parameter file " + dir.path() + "/run.driver gave 4 keys that this program does not use, "
            "ignored in this run: \"Remove_Seas\" (did you mean remove_seas?), \"colour_of_the_sky\", \"read_fname\" "
            "(did you mean read fname?), \"threshold_contributing_pixel\" (did you mean "
            "threshold_contributing_pixels?).\n");
  EXPECT_EQ(summary.Count, 4);
  // Unlike the single warnings, whose keys include the suggestion, the summary names just the
  // ignored keys themselves.
  EXPECT_EQ(summary.Keys,
            (std::vector<std::string>{"Remove_Seas", "colour_of_the_sky", "read_fname", "threshold_contributing_pixel"}));

  // A file whose keys are all declared has nothing to repeat.
  QelParameterParser clean = parser_for(dir, "read fname: dem\nremove_seas: false\n", nullptr, "clean.driver");
  QelRecordedReport clean_report;
  parse_defaults(clean);
  EXPECT_TRUE(clean.ignored_keys().empty());
  EXPECT_TRUE(clean_report.warnings().empty()) << clean_report.text();
  // With nothing ignored the summary is an empty text with a count of 0, so a caller can tell from
  // either that there is nothing to print.
  const QelReportMessage none = qel_ignored_keys_summary(dir.path() + "/clean.driver", clean_report.warnings());
  EXPECT_EQ(none.Text, "");
  EXPECT_EQ(none.Count, 0);
}

TEST(QelParameterParserTyped, ClosestKeyAllowsMoreEditsForLongerKeys)
{
  // The keys run from 3 to 29 characters, because the number of edits tolerated grows with the
  // length: one is accepted for "A0", two are too many for "B_1" but not for "print_fil_rastr".
  const std::vector<std::string> declared = {"A_0", "m_over_n", "minimum_elevation", "maximum_elevation",
                                             "threshold_contributing_pixels", "print_fill_raster"};
  // A dropped or added letter is one edit and two swapped letters count as two.
  // "threshhold_contributing_pixel" has one h too many and lacks the final s, which makes two and
  // is accepted; the five letters missing from "threshold_contrib_pixels" are too many.
  const struct
  {
      const char* key;
      const char* closest;
  } cases[] = {
      {"A0", "A_0"},                        // 1 edit, short key
      {"a_1", "A_0"},                       // case is not an edit
      {"B_1", ""},                          // 2 edits on a short key
      {"m_ovr_n", "m_over_n"},
      {"minimum_elevatoin", "minimum_elevation"},   // 2 edits
      {"maximum_elev", ""},                 // 5 edits
      {"threshold_contrib_pixels", ""},     // 5 edits on a long key
      {"threshhold_contributing_pixel", "threshold_contributing_pixels"},
      {"print_fil_rastr", "print_fill_raster"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel_closest_key(c.key, declared), c.closest) << c.key;
  // The longest declared key has 29 characters, so at least 5000 - 29 = 4971 edits separate it
  // from this one. However long a key is, it must not earn a suggestion by its length alone.
  EXPECT_EQ(qel_closest_key(std::string(5000, 'x'), declared), "");
}
