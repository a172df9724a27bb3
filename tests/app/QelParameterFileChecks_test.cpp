// What the parameter parser says about a file it reads: a key given twice
// with different values, keys whose bytes are not printable ASCII, the true
// length of a word too long to read, and whole numbers for int keys.
#include "app/QelParameterParser.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using qeltest::ScratchDir;

namespace
{
// The parser of `contents` written to dir/run.driver, what it reported and,
// when asked for, its warnings.
QelParameterParser parse(const ScratchDir& dir, const std::string& contents, std::string& console,
                         std::vector<QelReportMessage>* warnings = nullptr)
{
  // The file has to be written and the report set up before the parser is built: reading takes
  // place in the constructor, and its warnings must already have somewhere to go.
  qeltest::write_file(dir.file("run.driver"), contents);
  QelRecordedReport report;
  QelParameterParser parser(dir.path(), "run.driver");
  console = report.text();
  if (warnings != nullptr)
    *warnings = report.warnings();
  return parser;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa". Counting instead of just finding lets a test insist that a warning appears exactly
// once.
int count_of(const std::string& text, const std::string& fragment)
{
  int count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
    ++count;
  return count;
}
}  // namespace

TEST(QelParameterFileChecks, AKeyGivenTwiceWithAnotherValueIsWarnedAboutAndTheLastIsUsed)
{
  ScratchDir dir;
  std::string console;
  std::vector<QelReportMessage> warnings;
  QelParameterParser parser = parse(dir,
                                    "threshold_contributing_pixels: 500\n"
                                    "print_fill_raster: true\n"
                                    "# again\n"
                                    "threshold_contributing_pixels: 2500\n"
                                    "print_fill_raster: true\n"
                                    "write fname: first\n"
                                    "write fname: second\n",
                                    console, &warnings);
  const std::string file = dir.path() + "/run.driver";
  EXPECT_EQ(count_of(console, "Warning: the parameter file " + file +
                                  " gives the parameter \"threshold_contributing_pixels\" twice, as \"500\" on line 1 "
                                  "and as \"2500\" on line 4; the last one, \"2500\", is used.\n"),
            1)
      << console;
  // The parser's own file keys follow the same rule.
  EXPECT_EQ(count_of(console, "gives the parameter \"write fname\" twice, as \"first\" on line 6 and as \"second\" "
                              "on line 7; the last one, \"second\", is used.\n"),
            1)
      << console;
  // The same value twice changes nothing and is not warned about.
  EXPECT_EQ(count_of(console, "\"print_fill_raster\" twice"), 0) << console;
  // Two in all: the pairs that differ, threshold and write fname. A warning about the equal
  // print_fill_raster pair would make it three.
  EXPECT_EQ(count_of(console, " twice, as "), 2) << console;
  // Both are warnings that name their key.
  std::vector<QelReportMessage> twice;
  // The other warnings are filtered out by their text, so the positions checked below depend just
  // on the order of the repeats in the file.
  for (const QelReportMessage& warning : warnings)
    if (warning.Text.find(" twice, as ") != std::string::npos)
      twice.push_back(warning);
  ASSERT_EQ(twice.size(), 2u) << console;
  EXPECT_EQ(twice[0].Keys, std::vector<std::string>{"threshold_contributing_pixels"});
  EXPECT_EQ(twice[1].Keys, std::vector<std::string>{"write fname"});
  EXPECT_NE(twice[1].Text.find("\"write fname\" twice"), std::string::npos);
  // Typing starts from the table's default of 1000, so 2500 shows both that the file beats the
  // default and that its last value beats the earlier 500.
  parser.parse_int_parameters({{"threshold_contributing_pixels", 1000}});
  EXPECT_EQ(parser.get_int_parameters().at("threshold_contributing_pixels"), 2500);
  EXPECT_EQ(parser.get_write_fname(), "second");
}

TEST(QelParameterFileChecks, AKeyGivenThreeTimesIsWarnedAboutAtEachChange)
{
  ScratchDir dir;
  std::string console;
  parse(dir, "sigma: 1\nsigma: 2\nsigma: 2\nsigma: 3\n", console);
  EXPECT_EQ(count_of(console, "\"sigma\" twice, as \"1\" on line 1 and as \"2\" on line 2; the last one, \"2\""), 1)
      << console;
  EXPECT_EQ(count_of(console, "\"sigma\" twice, as \"2\" on line 3 and as \"3\" on line 4; the last one, \"3\""), 1)
      << console;
  EXPECT_EQ(count_of(console, " twice, as "), 2) << console;
}

TEST(QelParameterFileChecks, IgnoredKeysShowBytesOutsidePrintableAsciiEscaped)
{
  ScratchDir dir;
  std::string console;
  // A DEL after the key, a Latin-1 e-acute in place of its last letter, a
  // UTF-8 one (two bytes) in the middle.
  QelParameterParser parser =
      parse(dir, "remove_seas\x7f: false\nremove_sea\xe9: false\nr\xc3\xa9move_seas: false\n", console);
  // Undeclared keys are noticed when the tables are handed over, not while the file is read. The
  // first report has ended with parse(), so a second one collects these warnings.
  QelRecordedReport report;
  parser.parse_all_parameters({}, {}, {{"remove_seas", true}}, {});
  console += report.text(QelReportChannel::Warning);
  for (const char* shown : {"remove_seas\\x7F", "remove_sea\\xE9", "r\\xC3\\xA9move_seas"})
    EXPECT_EQ(count_of(console, std::string("Warning: this program does not use the parameter \"") + shown +
                                    "\" of the parameter file; it is ignored (did you mean remove_seas?).\n"),
              1)
        << shown << "\n" << console;
  // The bytes must not reach the console as they are; their escaped forms, checked above, are what
  // stands in for them.
  for (char raw : {'\x7f', '\xe9', '\xc3'})
    EXPECT_EQ(console.find(raw), std::string::npos);
  // The summary is assembled from the recorded warnings, so its keys have to come out escaped as
  // well. Compared as unsigned bytes, the s of remove_seas (0x73) sorts before 0xE9, and the e of
  // both sorts before 0xC3.
  const std::string summary = qel_ignored_keys_summary(dir.file("run.driver"), report.warnings()).Text;
  // In the order of the keys' bytes.
  EXPECT_NE(summary.find("\"remove_seas\\x7F\" (did you mean remove_seas?), \"remove_sea\\xE9\" (did you mean "
                         "remove_seas?), \"r\\xC3\\xA9move_seas\" (did you mean remove_seas?)."),
            std::string::npos)
      << summary;
  for (char raw : {'\x7f', '\xe9', '\xc3'})
    EXPECT_EQ(summary.find(raw), std::string::npos);
}

TEST(QelParameterFileChecks, AWordTooLongToReadIsReportedWithItsTrueLength)
{
  const std::string word(1100, 'w');
  // The limit is 1023 characters, so 1024 is the shortest word that stops. Blanks before the colon
  // are not part of a key, which leaves 1100. The path value counts up to its last non-blank
  // character: 1100 plus the 7 of " and on" is 1107.
  const struct
  {
      const char* label;
      std::string contents;
      std::size_t length;
  } cases[] = {
      {"value", "key: " + word + " more words\n", 1100},
      {"value at the end of the file", "key: " + word, 1100},
      {"key", word + "  : 1\n", 1100},
      // A path value keeps its inner blanks, so the word runs on to the line end.
      {"path value", "write path: " + word + " and on  \n", 1107},
      {"just too long", "key: " + word.substr(0, 1024) + "\n", 1024},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    qeltest::write_file(dir.file("long.driver"), c.contents);
    const std::string path = dir.path();
    // The stop ends the process from within the constructor, so the parser is built in a child and
    // judged by its exit status and output.
    const auto result = qeltest::run_in_child([&] { QelParameterParser parser(path, "long.driver"); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_output.find("Buffer overrun, word too long in parameter line: \n\t" + word.substr(0, 200) +
                                          "... (" + std::to_string(c.length) + " characters in all) ! \n"),
              std::string::npos)
        << result.standard_output;
  }
}

TEST(QelParameterFileChecks, IntKeysTakeWholeNumbersOnly)
{
  // A sign is accepted, but a point, an exponent, a comma or a hexadecimal prefix is not, even
  // where the number meant is whole, as in 2.0 and 1e3. 2147483648 is one more than a 32-bit int
  // can hold.
  const struct
  {
      const char* text;
      bool whole;
      int value;
  } cases[] = {{"2", true, 2},       {"+7", true, 7},     {"-5", true, -5},    {"2.5", false, 0},
               {"2.0", false, 0},    {"1e3", false, 0},   {"2,5", false, 0},   {"2147483648", false, 0},
               {"0x10", false, 0}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    ScratchDir dir;
    qeltest::write_file(dir.file("run.driver"), std::string("n_iterations: ") + c.text + "\n");
    const std::string path = dir.path();
    const auto result = qeltest::run_in_child([&] {
      QelParameterParser parser(path, "run.driver");
      parser.parse_int_parameters({{"n_iterations", 20}});
      // The TYPED prefix sets the converted value apart from whatever the parser prints itself,
      // and the line end that the check includes keeps 2 from matching 20, the default.
      std::cout << "TYPED " << parser.get_int_parameters().at("n_iterations") << std::endl;
    });
    if (c.whole)
    {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_NE(result.standard_output.find("TYPED " + std::to_string(c.value) + "\n"), std::string::npos);
      // Whole numbers are done here; what follows expects the stop, with the value quoted as it
      // was written in the file.
      continue;
    }
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_output.find("\nFATAL ERROR: in the parameter file \"" + path +
                                          "/run.driver\" the parameter \"n_iterations\" has the value \"" + c.text +
                                          "\", which is not a whole number within the range of a 32-bit integer.\n"),
              std::string::npos)
        << result.standard_output;
  }
}
