/*
 * Pins down the exact output of text helpers: number formatting, path and string cleaning,
 * parameter-line parsing, small file readers and angle conversion. Pure functions are compared
 * with literal strings, while the file readers get scratch files written just before the call.
 * Messages are captured with a QelRecordedReport, and calls that end the process run in a child so
 * that their exit status and output can be checked. Many expected values record edge behaviour
 * that callers may depend on, such as kept blanks or "NULL" results.
 */
#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using qeltest::ScratchDir;

TEST(QelStatsToolsText, NumbersToText)
{
  EXPECT_EQ(itoa(0), "0");
  EXPECT_EQ(itoa(-42), "-42");
  // INT_MIN has no positive counterpart in int, so a conversion that simply negates its argument
  // would overflow here.
  EXPECT_EQ(itoa(INT_MIN), "-2147483648");
  EXPECT_EQ(itoa(INT_MAX), "2147483647");

  // The text keeps six significant digits and drops trailing zeros. Exponent form begins at 1e+06
  // and below 0.0001, which is why 100000 and 0.0001 stay plain while their neighbours do not.
  const struct { float value; const char* text; } cases[] = {
      {30.0f, "30"},        {0.1f, "0.1"},          {1234567.0f, "1.23457e+06"},
      {0.00001f, "1e-05"},  {100000.0f, "100000"},  {1000000.0f, "1e+06"},
      {-0.5f, "-0.5"},      {4203000.0f, "4.203e+06"}, {0.0001f, "0.0001"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dtoa(c.value), c.text) << c.value;
  EXPECT_EQ(dtoa(std::nanf("")), "nan");
}

TEST(QelStatsToolsText, BooleanAndFloatRecognition)
{
  for (const char* yes : {"True", "true", "TRUE", "1"})
    EXPECT_TRUE(atobool(yes)) << yes;
  // Only the four spellings above count as true. Blanks are not trimmed and case is not folded, so
  // "True " and "tRUE" are false.
  for (const char* no : {"yes", " true", "", "True ", "tRUE", "0"})
    EXPECT_FALSE(atobool(no)) << no;

  for (const char* number : {"1.5", "-2", "3e4", "0"})
    EXPECT_TRUE(isFloat(number)) << number;
  // The whole string has to be a number. A blank on either side, trailing letters or an exponent
  // without digits makes it fail.
  for (const char* not_number : {" 1.5", "1.5 ", "1.5abc", "", "1e", "abc"})
    EXPECT_FALSE(isFloat(not_number)) << not_number;
}

// A dot counts only after the last slash, so "out/run.1/heads" comes back unchanged. A bare
// trailing dot is cut too.
TEST(QelStatsToolsText, ExtensionIsCutButNeverADotInADirectory)
{
  const struct
  {
    const char* name;
    const char* without;
  } cases[] = {
      {"heads.csv", "heads"},
      {"out/run.1/heads.csv", "out/run.1/heads"},
      {"out/run.1/heads", "out/run.1/heads"},  // the dot belongs to a directory
      {"archive.tar.gz", "archive.tar"},       // only the last extension
      {"/data/dem.", "/data/dem"},
      {"./heads", "./heads"},
      {"noextension", "noextension"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel_without_extension(c.name), c.without) << c.name;
}

TEST(QelStatsToolsText, PathsAndCleaning)
{
  // Control characters go first, then a slash is added unless one already ends the path.
  // Backslashes and doubled slashes inside are left alone.
  EXPECT_EQ(FixPath("data\r"), "data/");
  EXPECT_EQ(FixPath("/home/me/"), "/home/me/");
  EXPECT_EQ(FixPath("a\tb"), "ab/");
  EXPECT_EQ(FixPath("c:\\dir//x"), "c:\\dir//x/");
  // Nothing remains after cleaning, and the result is the current directory; adding a bare slash
  // would have named the root.
  EXPECT_EQ(FixPath("\r\n"), "./");

  // At most one trailing control character is removed, so a CRLF ending still leaves its carriage
  // return.
  EXPECT_EQ(RemoveControlCharactersFromEndOfString("abc\r\n"), "abc\r");
  EXPECT_EQ(RemoveControlCharactersFromEndOfString(""), "");
  EXPECT_EQ(RemoveControlCharactersFromEndOfString("abc"), "abc");
  // The literal is split because a hex escape would otherwise swallow the following b or c as
  // another digit. The length 6 covers a, \x01, b, \x7f, c and the newline.
  EXPECT_EQ(RemoveControlCharacters(std::string("a\x01" "b\x7f" "c\n", 6)), "abc");
  EXPECT_EQ(RemoveSpaces(" a b\tc\nd\v\f\r"), "abcd");
  EXPECT_EQ(strip_and_clean_string("  a\tb \n"), "ab");
  EXPECT_EQ(strip_and_clean_string(" \t "), "");
  // Inner spaces survive, although an inner tab does not, as "a\tb" above shows.
  EXPECT_EQ(strip_and_clean_string("x y"), "x y");
}

TEST(QelStatsToolsText, ReformatPathReturnsItsArgument)
{
  QelRecordedReport report;
  EXPECT_EQ(ReformatPath("some/dir"), "some/dir");
  // The full record holds three lines but the warning channel only the last, so the first two went
  // out on another channel.
  EXPECT_EQ(report.text(), "The old path was: some/dir\nThe new path is: some/dir\n"
                           "THIS DOES NOT WORK!!!!!!!! LINE 5296 QelStatstools\n");
  EXPECT_EQ(report.text(QelReportChannel::Warning), "THIS DOES NOT WORK!!!!!!!! LINE 5296 QelStatstools\n");
}

TEST(QelStatsToolsText, SplitDelimitedStringKeepsEmptyPiecesAndAppends)
{
  std::vector<std::string> pieces{"kept"};
  // Four pieces are appended after "kept": the doubled comma and the final comma each yield an
  // empty one.
  split_delimited_string("a,,b,", ',', pieces);
  EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "a", "", "b", ""}));

  std::vector<std::string> none;
  // Text without the delimiter adds nothing at all, not even the text itself.
  split_delimited_string("abc", ',', none);
  EXPECT_TRUE(none.empty());

  std::vector<std::string> leading;
  split_delimited_string(",x", ',', leading);
  EXPECT_EQ(leading, (std::vector<std::string>{"", "x"}));
}

namespace
{
// Runs parse_line once on a file holding `text`, starting from the given key
// and value, and returns the resulting pair.
std::pair<std::string, std::string> parse_once(const std::string& text, const std::string& old_value = "old")
{
  ScratchDir dir;
  qeltest::write_file(dir.file("p.txt"), text);
  std::ifstream in(dir.file("p.txt"));
  // No case expects "oldkey" or "old", so a call that left either argument untouched would fail
  // the comparison.
  std::string key = "oldkey";
  std::string value = old_value;
  parse_line(in, key, value);
  return {key, value};
}
}  // namespace

TEST(QelStatsToolsText, ParseLineCases)
{
  // The key ends at the first colon and the value is the single word after it, so "a:b c" yields
  // "a:b". A # before the colon turns both into "NULL", while one glued to the value affects just
  // the value. A newline-ended line without a colon becomes the value under the key "NULL", its
  // leading blanks dropped and its trailing ones kept.
  const struct { const char* text; const char* key; const char* value; } cases[] = {
      {"read path: /data/dem # my DEM\n", "read path", "/data/dem"},
      {"  min_slope :  0.0001 extra words\n", "min_slope", "0.0001"},
      {"# comment\n", "NULL", "NULL"},
      {"\n", "NULL", ""},
      {"key:\n", "key", ""},
      {"key#x: 1\n", "NULL", "NULL"},
      {"key: val#x\n", "key", "NULL"},
      {"k: a:b c\n", "k", "a:b"},
      {"no colon here\n", "NULL", "no colon here"},
      {"  trailing blanks  \n", "NULL", "trailing blanks  "},
      {"", "NULL", "NULL"},
      {"half a key", "NULL", "NULL"},
      // A last line without its newline is read whole.
      {"key: value", "key", "value"},
      {"key:", "key", ""},
      {"crlf: v\r\n", "crlf", "v\r"},
      {"Case Key:\tMixed\n", "Case Key", "Mixed"},
  };
  for (const auto& c : cases)
  {
    const auto parsed = parse_once(c.text);
    // The input is printed in quotes so that blanks and empty text stay visible in a failure
    // message.
    EXPECT_EQ(parsed.first, c.key) << '"' << c.text << '"';
    EXPECT_EQ(parsed.second, c.value) << '"' << c.text << '"';
  }
}

TEST(QelStatsToolsText, ParseLineReadsSuccessiveLines)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("p.txt"), "a: 1\n# c\nb: 2 3\n");
  std::ifstream in(dir.file("p.txt"));
  std::string key, value;
  std::vector<std::pair<std::string, std::string>> seen;
  // Three lines are read four times. The unused " 3" after "b: 2" must be consumed with its line,
  // or the fourth call would pick it up. At end of input the pair is the same as for a comment
  // line, so the pair alone cannot tell the two apart.
  for (int i = 0; i < 4; ++i)
  {
    parse_line(in, key, value);
    seen.emplace_back(key, value);
  }
  const std::vector<std::pair<std::string, std::string>> expected{
      {"a", "1"}, {"NULL", "NULL"}, {"b", "2"}, {"NULL", "NULL"}};
  EXPECT_EQ(seen, expected);
}

TEST(QelStatsToolsText, ParseLineWordLimit)
{
  const std::string key127(127, 'k');
  EXPECT_EQ(parse_once(key127 + ": v\n"), std::make_pair(key127, std::string("v")));

  const std::string key128(128, 'k');
  // One character past the longest accepted key of 127 ends the process, hence the child.
  const auto result = qeltest::run_in_child([&] { parse_once(key128 + ": rest of it\n"); });
  EXPECT_EQ(result.exit_status, 1);
  // The rest of the line follows the message without its colon, which had already been read by
  // then.
  EXPECT_EQ(result.standard_output,
            "Buffer overrun, word too long in parameter line: \n\t" + key128 + " ! \n rest of it\n");
}

TEST(QelStatsToolsText, ReadTextFileAddsOneNewline)
{
  // A newline is added after each piece, including the empty one behind a final newline. "a\nb\n"
  // therefore counts as three pieces, and an empty file as one.
  const struct { const char* contents; const char* expected; } cases[] = {
      {"a\nb\n", "a\nb\n\n"}, {"a\nb", "a\nb\n"}, {"", "\n"}};
  for (const auto& c : cases)
  {
    ScratchDir dir;
    qeltest::write_file(dir.file("t.txt"), c.contents);
    std::ifstream in(dir.file("t.txt"));
    EXPECT_EQ(ReadTextFile(in), c.expected);
    // The stream is spent now, so a second read gives nothing.
    EXPECT_EQ(ReadTextFile(in), "");
  }
}

TEST(QelStatsToolsText, FileSize)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("ten.bin"), "0123456789");
  EXPECT_EQ(get_file_size(dir.file("ten.bin")), 10);
  // A missing file gives -1, which keeps it distinct from an empty file.
  EXPECT_EQ(get_file_size(dir.file("missing.bin")), -1);
}

TEST(QelStatsToolsText, ReadCSVHeaderCleansNames)
{
  ScratchDir dir;
  // Blanks and the carriage return are stripped from the names, and the data row is not read into
  // them.
  qeltest::write_file(dir.file("samples.csv"), " id , x ,y\r\n1,2,3\n");
  EXPECT_EQ(ReadCSVHeader(dir.path(), "samples.csv"), (std::vector<std::string>{"id", "x", "y"}));
  qeltest::write_file(dir.file("comma.csv"), "a,b,\n");
  // A trailing comma produces a last, empty name. The directory works with or without its closing
  // slash.
  EXPECT_EQ(ReadCSVHeader(dir.path() + "/", "comma.csv"), (std::vector<std::string>{"a", "b", ""}));

  const std::string missing_dir = dir.path();
  // A missing file ends the process with status 1, so the call cannot be made in the test process
  // itself.
  const auto result = qeltest::run_in_child([&] { ReadCSVHeader(missing_dir, "none.csv"); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: Trying to load csv cosmo data file, but the file" +
                                        missing_dir + "/none.csvdoesn't exist; LINE 245 QelCosmoData\n");
}

TEST(QelStatsToolsText, ParseTimeString)
{
  QelRecordedReport report;
  const struct tm parsed = Parse_time_string("2014-05-06 12:30");
  // struct tm counts years from 1900 and months from 0, so 2014 becomes 114 and May becomes 4. The
  // notice below prints the numbers as they stand in the text.
  EXPECT_EQ(parsed.tm_year, 114);
  EXPECT_EQ(parsed.tm_mon, 4);
  EXPECT_EQ(parsed.tm_mday, 6);
  EXPECT_EQ(parsed.tm_hour, 12);
  EXPECT_EQ(parsed.tm_min, 30);
  EXPECT_EQ(report.text(QelReportChannel::Notice), "2014,5,6,12,30\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));

  // Without clearing, the record would still hold the first notice and the comparison would fail.
  report.clear();
  Parse_time_string("2014-xx");
  // Once the month cannot be read, it and every later field are reported as 0.
  EXPECT_EQ(report.text(QelReportChannel::Notice), "2014,0,0,0,0\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
}

TEST(QelStatsToolsText, ExtractKeysInMapOrder)
{
  // Keys follow the map's byte order and not the order of insertion, so the capital B comes before
  // a. The five calls check that each value type gives the same list.
  const std::vector<std::string> expected{"B", "a", "b"};
  EXPECT_EQ(extract_keys(std::map<std::string, int>{{"b", 1}, {"a", 2}, {"B", 3}}), expected);
  EXPECT_EQ(extract_keys(std::map<std::string, double>{{"b", 1}, {"a", 2}, {"B", 3}}), expected);
  EXPECT_EQ(extract_keys(std::map<std::string, bool>{{"b", true}, {"a", false}, {"B", true}}), expected);
  EXPECT_EQ(extract_keys(std::map<std::string, float>{{"b", 1}, {"a", 2}, {"B", 3}}), expected);
  EXPECT_EQ(extract_keys(std::map<std::string, std::string>{{"b", "1"}, {"a", "2"}, {"B", "3"}}), expected);
  EXPECT_TRUE(extract_keys(std::map<std::string, int>{}).empty());
}

TEST(QelStatsToolsText, AngleConversions)
{
  EXPECT_FLOAT_EQ(rad(180.0f), 3.1415927f);
  EXPECT_DOUBLE_EQ(rad(180.0), M_PI);
  EXPECT_FLOAT_EQ(deg(3.1415927f), 180.0f);
  EXPECT_DOUBLE_EQ(deg(M_PI / 2), 90.0);
  // This compares exactly, with no tolerance, unlike the float checks around it.
  EXPECT_EQ(rad(1.0f), 0.017453292f);
  EXPECT_DOUBLE_EQ(deg(rad(37.25)), 37.25);
}
