/*
 * Unit tests that pin the exact text or parse result of the table helpers: CSV records and fields,
 * number formatting, a buffered text sink, JSON values and a GeoJSON writer. Input comes from
 * string literals, in-memory streams or seeded random generators, so a failing case can be run
 * again. Two kinds of proof are used: short cases are compared with literal text, while the number
 * writers are compared with the standard library over large sweeps. The GeoJSON tests write into a
 * ScratchDir, commit, and read the file back after the writer's scope has ended.
 */
#include "toolbox/QelTableWriter.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

using qeltest::ScratchDir;
using qeltest::is_valid_json;

TEST(QelTableWriterCsv, SplitterFollowsQuotingRules)
{
  struct Case
  {
      std::string record;
      // Second argument of the splitter. When set, blanks and tabs outside quotes are dropped,
      // those inside a field included, so "x y" becomes "xy"; quoted blanks stay.
      bool clean;
      std::vector<std::string> fields;
  };
  // The edge cases fix these rules: an empty record is one empty field, not none; a trailing comma
  // adds an empty last field; a doubled quote inside quotes is one quote; a quote in the middle of
  // an unquoted field is an ordinary character; and a quote left open takes the rest of the record
  // as its text.
  const std::vector<Case> cases = {
      {"", false, {""}},
      {"a,b,c", false, {"a", "b", "c"}},
      {"a,,b,", false, {"a", "", "b", ""}},
      {"\"a,b\",c", false, {"a,b", "c"}},
      {"\"say \"\"hi\"\"\",x", false, {"say \"hi\"", "x"}},
      {"\"two\nlines\",x", false, {"two\nlines", "x"}},
      {"ab\"c,d", false, {"ab\"c", "d"}},
      {" 12.5 \t,  x y ", true, {"12.5", "xy"}},
      {"  \"keep  blanks\" , y", true, {"keep  blanks", "y"}},
      {"\"\",\"\"", false, {"", ""}},
      {"\"open", false, {"open"}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(qel_split_csv_fields(c.record, c.clean), c.fields);
  }
}

TEST(QelTableWriterCsv, RecordReaderJoinsQuotedLineEndsAndDropsCarriageReturns)
{
  // The last record has no line end and must still be returned.
  std::istringstream input("h1,h2\r\n\"multi\r\nline\",2\r\nlast,3");
  QelCsvRecordReader reader(input);
  std::string record;
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record, "h1,h2");
  EXPECT_EQ(reader.line_number(), 1);
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record, "\"multi\nline\",2");
  EXPECT_EQ(reader.line_number(), 2);
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record, "last,3");
  EXPECT_EQ(reader.line_number(), 4);
  EXPECT_FALSE(reader.next(record));
}

TEST(QelTableWriterCsv, RecordReaderSkipsTheMarkAndBlankLinesAndEndsLinesAtEveryLineEnd)
{
  // A mark, CR line ends, a quoted CR, a blank line of blanks and a tab, and
  // a mark that is not at the start (kept as text).
  std::istringstream input("\xEF\xBB\xBFh1,h2\r\r \t \r\"a\rb\",\"say \"\"hi\"\"\"\r\xEF\xBB\xBFx,1\r\n\n");
  QelCsvRecordReader reader(input);
  std::vector<std::string> fields;
  ASSERT_TRUE(reader.next_fields(fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(reader.line_number(), 1);
  ASSERT_TRUE(reader.next_fields(fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"a\nb", "say \"hi\""}));
  EXPECT_EQ(reader.line_number(), 4);
  ASSERT_TRUE(reader.next_fields(fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"\xEF\xBB\xBFx", "1"}));
  EXPECT_EQ(reader.line_number(), 6);
  EXPECT_FALSE(reader.next_fields(fields));
  // At the end of input the outputs are reset rather than left at the last record: one empty field
  // and line number 0. This is the pair that qel_csv_header_text turns into "has no header line".
  EXPECT_EQ(fields, std::vector<std::string>{""});
  EXPECT_EQ(reader.line_number(), 0);

  // A file of blank lines, or of a mark alone, holds no record.
  for (const char* text : {"", "\n\r\n \r", "\xEF\xBB\xBF", "\xEF\xBB\xBF\r\n"})
  {
    std::istringstream blank(text);
    QelCsvRecordReader empty(blank);
    // Starts non-empty so that the check below proves a failed next() clears the caller's string.
    std::string record = "left over";
    EXPECT_FALSE(empty.next(record)) << text;
    EXPECT_EQ(record, "");
  }

  // Records longer than the reader's block keep every byte.
  const std::string long_field(200000, 'z');
  std::istringstream large("h\n" + long_field + "\r\n2\n");
  QelCsvRecordReader long_reader(large);
  std::string record;
  ASSERT_TRUE(long_reader.next(record));
  ASSERT_TRUE(long_reader.next(record));
  EXPECT_EQ(record, long_field);
  ASSERT_TRUE(long_reader.next(record));
  EXPECT_EQ(record, "2");
  EXPECT_EQ(long_reader.line_number(), 3);
}

TEST(QelTableWriterCsv, HeaderTextNamesTheFileAndItsColumns)
{
  EXPECT_EQ(qel_csv_header_text("t.csv", 2, {"a", "b", "c"}),
            "the header of \"t.csv\" (line 2) holds the columns \"a\", \"b\" and \"c\"");
  EXPECT_EQ(qel_csv_header_text("t.csv", 1, {"a", "b"}),
            "the header of \"t.csv\" (line 1) holds the columns \"a\" and \"b\"");
  EXPECT_EQ(qel_csv_header_text("t.csv", 1, {"a"}), "the header of \"t.csv\" (line 1) holds the one column \"a\"");
  // Line number 0 marks a file without a header, so the column list, here one empty name, is not
  // printed.
  EXPECT_EQ(qel_csv_header_text("t.csv", 0, {""}), "\"t.csv\" has no header line");
  EXPECT_EQ(qel_csv_columns_text({}), "no columns");
}

TEST(QelTableWriterCsv, FieldsAreQuotedOnlyWhenNeededAndRoundTrip)
{
  EXPECT_EQ(qel_csv_field("plain text"), "plain text");
  EXPECT_EQ(qel_csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(qel_csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
  // One field for each reason to quote, plus an empty last field, which survives only if the
  // joined line keeps its trailing comma.
  const std::vector<std::string> fields = {"x", "a,b", "q\"q", "line\nend", ""};
  EXPECT_EQ(qel_split_csv_fields(qel_csv_line(fields)), fields);
}

TEST(QelTableWriterNumbers, FormatsAsPrintfDoes)
{
  struct Case
  {
      double value;
      int digits;
      const char* text;
  };
  // Digits count significant figures, not decimals: 52.123456789 with 9 keeps two before the point
  // and seven after. The exponent form starts when the decimal exponent reaches the digit count,
  // so 1e6 with 6 digits is "1e+06" while 4123456 with 9 stays plain, or when it falls below -4,
  // as for 0.00001. The float 10.1 widened to double is about 10.10000038, hence the final 4.
  const std::vector<Case> cases = {
      {52.123456789, 9, "52.1234568"},
      {static_cast<double>(static_cast<float>(10.1)), 9, "10.1000004"},
      {1e6, 6, "1e+06"},
      {4123456.0, 9, "4123456"},
      {0.0001, 9, "0.0001"},
      {0.00001, 9, "1e-05"},
      {-170.0, 9, "-170"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qel_format_general(c.value, c.digits), c.text);
  // Without a second argument there are six decimals, and trailing zeros are kept, unlike in the
  // general notation.
  EXPECT_EQ(qel_format_fixed(100.5), "100.500000");
  EXPECT_EQ(qel_format_fixed(static_cast<float>(2.2)), "2.200000");
  EXPECT_EQ(qel_format_fixed(-0.25, 2), "-0.25");
}

// The integer-arithmetic general notation against printf "%.*g" and the
// library's own conversion (two independent implementations): random bit
// patterns, values of every magnitude, floats widened to double, exact ties
// (which round half to even), digits that round up into the next decade,
// the magnitudes where printf changes between fixed and exponent notation,
// powers of ten and their neighbours, with 1 to 17 digits, and the values
// that go to the library (zero, signed zero, non-finite, subnormal, other
// precisions).
TEST(QelTableWriterNumbers, FastGeneralNotationMatchesPrintf)
{
  // A constant seed keeps the sequence the same from run to run, so a reported mismatch can be
  // reproduced.
  std::mt19937_64 random(20261227);
  long mismatches = 0;
  auto check = [&](double value, int digits) {
    char expected[64], library[64], written[64];
    // 64 bytes hold the longest text made here: 25 digits plus sign, point, leading zeros and
    // exponent.
    std::snprintf(expected, sizeof(expected), "%.*g", digits, value);
    *std::to_chars(library, library + sizeof(library) - 1, value, std::chars_format::general, digits).ptr = '\0';
    // The writer adds no terminator that the test relies on; its return value marks how much of
    // the buffer is text.
    const std::string fast(written, qel_write_general(written, written + sizeof(written), value, digits));
    // The count goes up only on a mismatch, because && stops first otherwise. The first ten are
    // reported and the rest just counted, so a broken writer does not flood the log.
    if ((fast != expected || fast != library) && ++mismatches <= 10)
      ADD_FAILURE() << "%." << digits << "g of " << std::hexfloat << value << " is " << expected << " ("
                    << library << " by to_chars) but was written as " << fast;
  };
  auto check_all_digits = [&](double value) {
    for (int digits = 1; digits <= 17; ++digits)
    {
      check(value, digits);
      check(-value, digits);
    }
  };
  for (int i = 0; i < 200000; ++i)
  {
    const int digits = 1 + static_cast<int>(random() % 17);
    // Raw 64-bit patterns reach every exponent, and so also produce NaN, infinity and subnormals
    // now and then. The bytes are copied with memcpy because reading an integer through a double
    // pointer is undefined.
    const std::uint64_t bits = random();
    double pattern = 0;
    std::memcpy(&pattern, &bits, sizeof(pattern));
    check(pattern, digits);
    float float_pattern = 0;
    const auto float_bits = static_cast<std::uint32_t>(random());
    std::memcpy(&float_pattern, &float_bits, sizeof(float_pattern));
    check(static_cast<double>(float_pattern), digits);
    // Shifting by 11 leaves 53 bits, which a double holds exactly; the scale then runs from 2^-150
    // to 2^49.
    const double scaled = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 200) - 150);
    check(scaled, digits);
    check(-scaled, digits);
    check(static_cast<double>(static_cast<float>(scaled)), digits);
    // A value with few digits, and ties: k + 1/2, and n5 at the digit after the last kept.
    check(std::round(scaled * 1000.0) / 1000.0, digits);
    check(static_cast<double>(random() % 1000000) + 0.5, digits);
    // A whole number ending in 5, at most 999999995, so it is exact in a double. The whole part of
    // its log10 is one less than its digit count, which puts the 5 just past the last kept digit:
    // 12345 gives 4 digits and must round to the even 1.234e+04. For the value 5 the count is 0,
    // which printf treats as 1.
    const double tie = static_cast<double>((random() % 100000000) * 10 + 5);
    check(tie, static_cast<int>(std::log10(tie)));
    // Dividing by a power of two is exact, so this adds a binary fraction without a rounding error
    // of its own.
    check(tie / 1024.0, digits);
    // Whole numbers, as counts and areas come, and integers past 2^53.
    check(static_cast<double>(random() % 10000000000ull), digits);
    check(std::ldexp(static_cast<double>(random() >> 11), 53 + static_cast<int>(random() % 20)), digits);
  }
  for (int digits = 1; digits <= 17; ++digits)
    for (int e = -320; e <= 308; ++e)
    {
      // The low exponents give subnormal powers, and near 1e308 some of the products below
      // overflow to infinity; both are compared like any other value.
      const double power = std::pow(10.0, e);
      for (const double value : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300), 9.5 * power,
                                 0.95 * power, 99999999.5 * power, 9.9999999999999999 * power, 5 * power,
                                 0.5 * power, 1.5 * power, -power})
        check(value, digits);
    }
  // Nines that round up into the next decade, around the magnitudes where
  // the exponent form begins (below 1e-4, from 10^digits up).
  for (int nines = 1; nines <= 17; ++nines)
  {
    // For example, three nines times 1e5 is 99900, which with 2 digits rounds up to 1e+05 and so
    // changes notation as well as decade. With 17 nines the subtraction already rounds to 1.0.
    const double below_one = 1.0 - std::pow(10.0, -nines);
    for (const double power : {1e-6, 1e-5, 1e-4, 1e-3, 1.0, 1e5, 1e8, 1e9, 1e15, 1e16, 1e17, 1e18})
      check_all_digits(below_one * power);
  }
  for (const double value : {1e-5, 0.0001, 0.00009999995, 0.000099999995, 1e16, 1e17, 9999999999999999.0,
                             99999999999999999.0, 123456789012345678.0, -9999.0, 0.1, 1.0 / 3.0, 2.5, 0.125})
    check_all_digits(value);
  for (const double special : {0.0, -0.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), std::nan(""),
                               std::numeric_limits<double>::denorm_min(), 1e-310, 4.9406564584124654e-324,
                               2.2250738585072009e-308, std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::min()})
    check_all_digits(special);
  // Digit counts on both sides of the 1 to 17 range.
  for (const int digits : {0, 18, 25})
    for (const double value : {12345.678901234567, 0.0, -9999.0, 1e-7})
      check(value, digits);
  EXPECT_EQ(mismatches, 0);
}

// Integers as std::to_chars writes them: every value up to a million of
// either sign, each digit count's first and last values, the extremes, and
// random values of every bit length.
TEST(QelTableWriterNumbers, IntegersMatchToChars)
{
  long mismatches = 0;
  auto check = [&](long long value) {
    char expected[32], written[32];
    const std::string library(expected, std::to_chars(expected, expected + sizeof(expected), value).ptr);
    // As with the general writer, the return value delimits the text. The longest case, the
    // minimum of long long, takes 20 characters.
    const std::string fast(written, qel_write_integer(written, value));
    if (fast != library && ++mismatches <= 10)
      ADD_FAILURE() << library << " written as " << fast;
  };
  for (long long value = -1000000; value <= 1000000; ++value)
    check(value);
  long long power = 1;
  // Stops at 18 because 10^18 still fits a long long, whose maximum is about 9.2 * 10^18; one more
  // multiplication would overflow.
  for (int digits = 1; digits <= 18; ++digits)
  {
    power *= 10;
    for (const long long value : {power - 1, power, power + 1, -power, 1 - power})
      check(value);
  }
  check(std::numeric_limits<long long>::max());
  // The minimum has no positive counterpart, so a writer that simply negates its argument would
  // overflow here; its neighbour below is the first value that can be negated.
  check(std::numeric_limits<long long>::min());
  check(std::numeric_limits<long long>::min() + 1);
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i)
  {
    const auto bits = static_cast<long long>(random());
    // A shift of 0 to 63 places spreads the values over all lengths, where unshifted random bits
    // would nearly always have 18 or 19 digits.
    check(bits >> (random() % 64));
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(QelTableWriterBuffer, EveryPieceArrivesInOrderAcrossTheBlocksEnd)
{
  // Rows of characters, numbers and text pieces of every size up to 200 kB,
  // some longer than the room left in the block (about 1 MB and its slack)
  // and some longer than the whole slack, against the same text built as a
  // string.
  std::mt19937 random(52);
  std::ostringstream out;
  std::string expected;
  {
    // The inner scope ends the buffer's life before out is read. No flush is called by hand, so by
    // then all text must have reached the stream.
    QelBufferedText text(out);
    for (int row = 0; row < 400; ++row)
    {
      // About one row in four is long, up to 199999 characters; the others stay below 100, so
      // block ends fall at varied places within a row.
      const std::size_t length = random() % 4 == 0 ? random() % 200000 : random() % 100;
      const std::string piece(length, static_cast<char>('a' + row % 26));
      text.text(piece).character(',').integer(-row).character(',').general(row / 8.0, 6).character('\n');
      expected += piece + "," + std::to_string(-row) + "," + qel_format_general(row / 8.0, 6) + "\n";
      text.end_row();
    }
  }
  // Guards the test itself: with less than 5 MiB of text the block of about 1 MB would not be
  // filled several times over.
  ASSERT_GT(expected.size(), 5u << 20);
  // Compared as a bool, since EXPECT_EQ would print megabytes of text on failure.
  EXPECT_TRUE(out.str() == expected) << "the written text differs from the pieces, " << out.str().size()
                                     << " bytes for " << expected.size();
}

TEST(QelTableWriterJson, ValuesAreAlwaysValidJson)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no notation for NaN or infinity, so both become null.
  EXPECT_EQ(qel_json_number(nan, 9), "null");
  EXPECT_EQ(qel_json_number(-inf, 9), "null");
  EXPECT_EQ(qel_json_number(1e6, 9), "1000000");
  EXPECT_EQ(qel_json_number(1e-7, 9), "1e-07");

  struct Case
  {
      const char* text;
      const char* json;
  };
  // Text that is already a JSON number passes through unchanged, exponent included. Empty text and
  // the spellings of NaN and infinity, in differing letter case, become null. Anything else is an
  // escaped string, and that includes near-numbers that the JSON grammar forbids: a leading zero
  // as in 007, or a point without digits on both sides.
  const std::vector<Case> cases = {
      {"12", "12"},
      {"-3.5e+02", "-3.5e+02"},
      {"0", "0"},
      {"", "null"},
      {"nan", "null"},
      {"NaN", "null"},
      {"-inf", "null"},
      {"Infinity", "null"},
      {"007", "\"007\""},
      {"1.", "\"1.\""},
      {".5", "\".5\""},
      {"river \"A\"", "\"river \\\"A\\\"\""},
      {"back\\slash\ttab", "\"back\\\\slash\\ttab\""},
      {"\x01", "\"\\u0001\""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qel_json_value_from_text(c.text), c.json);
  }
}

TEST(QelTableWriterJson, SafeFileNameComponents)
{
  EXPECT_EQ(qel_safe_file_name_component("sample_01"), "sample_01");
  // Each pair of dots becomes one underscore and so does each slash, so "../../" gives four.
  EXPECT_EQ(qel_safe_file_name_component("../../etc/passwd"), "____etc_passwd");
  EXPECT_EQ(qel_safe_file_name_component("a\\b/c"), "a_b_c");
  // Pairs are taken from the left: the first two dots become the underscore and the third, now
  // single, stays.
  EXPECT_EQ(qel_safe_file_name_component("x...y"), "x_.y");
}

TEST(QelTableWriterGeoJSON, PointsAndLinesMakeAStrictlyValidCollection)
{
  ScratchDir dir;
  const std::string name = dir.file("features.geojson");
  {
    QelGeoJSONWriter writer(name, 9);
    // Property values are handed over as finished JSON text and written as they are, so the caller
    // does the quoting, here through qel_json_value_from_text. That is why "2" for Stream_Order
    // below appears as a bare number.
    writer.add_point({{"latitude", qel_json_number(33.25, 9)},
                      {"id", qel_json_value_from_text("7")},
                      {"name", qel_json_value_from_text("Lost Creek")},
                      {"bad", qel_json_number(std::nan(""), 9)}},
                     -98.125, 33.25);
    writer.add_linestring({{"Stream_Order", "2"}}, {{-98.1, 33.2}, {-98.2, 33.3}});
    writer.commit();
  }
  const std::string text = qeltest::read_file(name);
  // The whole file is compared, which also fixes the separators: a comma after the first feature
  // and none after the last.
  EXPECT_EQ(text,
            "{\n"
            "\"type\": \"FeatureCollection\",\n"
            "\"crs\": { \"type\": \"name\", \"properties\": { \"name\": \"urn:ogc:def:crs:OGC:1.3:CRS84\" } },\n"
            "\"features\": [\n"
            "{ \"type\": \"Feature\", \"properties\": { \"latitude\": 33.25, \"id\": 7, \"name\": \"Lost Creek\", "
            "\"bad\": null }, \"geometry\": { \"type\": \"Point\", \"coordinates\": [ -98.125,33.25 ] } },\n"
            "{ \"type\": \"Feature\", \"properties\": { \"Stream_Order\": 2 }, \"geometry\": { \"type\": "
            "\"LineString\", \"coordinates\": [ [-98.1,33.2], [-98.2,33.3] ] } }\n"
            "]\n"
            "}\n");
  EXPECT_TRUE(is_valid_json(name));
}

// Features written field by field give the text of the same features
// handed over whole, the names kept from feature to feature included when a
// later feature changes some of them (to a longer or shorter name, or one of
// the same length) or drops some, names made ahead into their text, and
// coordinates formatted ahead as text.
TEST(QelTableWriterGeoJSON, FeaturesWrittenFieldByFieldMatchTheWholeForm)
{
  ScratchDir dir;
  const std::string whole = dir.file("whole.geojson");
  const std::string by_field = dir.file("by_field.geojson");
  {
    QelGeoJSONWriter writer(whole, 8);
    // Both ends are the same point; the feature is still written as a line.
    writer.add_linestring({{"latitude", qel_json_number(33.123456789, 8)}, {"Junction_Index", "12"}},
                          {{-98.5, 33.25}, {-98.5, 33.25}});
    // This name holds quotes that must be escaped, and the NaN coordinate must come out as null
    // for the file to stay valid JSON.
    writer.add_linestring({{"latitude", qel_json_number(-0.5, 8)}, {"receiver \"JI\"", "3"}},
                          {{1.0 / 3.0, 2.0}, {std::nan(""), 4.0}});
    writer.add_point({{"latitude", "1"}}, 5.0, 6.0);
    writer.add_point({}, 7.0, 8.0);
    writer.add_linestring({{"lat", "1"}, {"Junction_Index", "2"}, {"third", "3"}},
                          {{-86.97234581, 36.23473621}, {std::numeric_limits<double>::infinity(), -1e-9}});
    // "Junction_Indey" differs from the earlier "Junction_Index" in its last letter alone, so a
    // kept name compared by length would be reused wrongly.
    writer.add_linestring({{"latitude", "4"}, {"Junction_Indey", "5"}}, {{0.0, -0.0}, {1e300, 5e-324}});
    writer.commit();
  }
  {
    QelGeoJSONWriter writer(by_field, 8);
    const QelJsonPropertyName latitude("latitude"), receiver("receiver \"JI\"");
    // The order of calls for a feature is begin_feature, then its properties, then one geometry
    // call, which also completes the feature; there is no separate end call.
    writer.begin_feature();
    writer.property(latitude).json_number(33.123456789, 8);
    writer.property("Junction_Index").integer(12);
    writer.line_geometry(-98.5, 33.25, -98.5, 33.25);
    writer.begin_feature();
    // The same name as the prepared one above, now given as plain text; both ways must give
    // identical bytes.
    writer.property("latitude").json_number(-0.5, 8);
    writer.property(receiver).integer(3);
    writer.line_geometry(1.0 / 3.0, 2.0, std::nan(""), 4.0);
    writer.begin_feature();
    // text() writes its argument raw, without quotes, matching the value "1" in the whole form.
    writer.property("latitude").text("1");
    writer.point_geometry(5.0, 6.0);
    writer.begin_feature();
    // A feature without properties must still get an empty properties object, as add_point writes
    // for an empty list.
    writer.point_geometry(7.0, 8.0);
    // Uses the writer's own 8 digits; another count would make the coordinates differ from the
    // whole form.
    auto text = [](double value) { return QelJsonNumberText(value, 8); };
    writer.begin_feature();
    writer.property("lat").text("1");
    writer.property("Junction_Index").integer(2);
    writer.property("third").integer(3);
    writer.line_geometry(text(-86.97234581), text(36.23473621), text(std::numeric_limits<double>::infinity()),
                         text(-1e-9));
    writer.begin_feature();
    writer.property("latitude").integer(4);
    writer.property("Junction_Indey").integer(5);
    writer.line_geometry(text(0.0), text(-0.0), text(1e300), text(5e-324));
    writer.commit();
  }
  const std::string text = qeltest::read_file(by_field);
  EXPECT_EQ(text, qeltest::read_file(whole));
  EXPECT_TRUE(is_valid_json(by_field));
  // Equality of the two files would not show an error that both forms share, so the last two
  // features are also compared with literal text. With 8 digits -86.97234581 becomes -86.972346,
  // infinity becomes null, negative zero keeps its sign, and 5e-324 shows as the smallest
  // subnormal, 4.9406565e-324.
  const std::string last_two =
      "{ \"type\": \"Feature\", \"properties\": { \"lat\": 1, \"Junction_Index\": 2, \"third\": 3 }, "
      "\"geometry\": { \"type\": \"LineString\", \"coordinates\": [ [-86.972346,36.234736], [null,-1e-09] ] } },\n"
      "{ \"type\": \"Feature\", \"properties\": { \"latitude\": 4, \"Junction_Indey\": 5 }, "
      "\"geometry\": { \"type\": \"LineString\", \"coordinates\": [ [0,-0], [1e+300,4.9406565e-324] ] } }\n"
      "]\n}\n";
  // Must stop the test on failure: with a shorter text the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GT(text.size(), last_two.size());
  EXPECT_EQ(text.substr(text.size() - last_two.size()), last_two);
}

TEST(QelTableWriterGeoJSON, EmptyCollectionIsValidAndNothingAppearsBeforeCommit)
{
  ScratchDir dir;
  const std::string name = dir.file("empty.geojson");
  {
    QelGeoJSONWriter writer(name, 9);
    // The target must not exist while the writer is open, so a reader cannot meet a half-written
    // collection under that name.
    EXPECT_FALSE(qeltest::file_exists(name));
    writer.commit();
  }
  EXPECT_TRUE(is_valid_json(name));
  const std::string text = qeltest::read_file(name);
  // The last six characters are the opening bracket, the closing bracket and the closing brace,
  // each with its line end, which shows that no stray comma or blank line stands in the empty
  // list.
  EXPECT_EQ(text.substr(text.size() - 6), "[\n]\n}\n");
}
