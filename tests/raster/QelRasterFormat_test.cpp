// The raster layer shared by the three raster classes: numbers, nodata rules,
// ESRI and ENVI header parsing, binary cells and the point-to-cell rule.
#include "raster/QelRasterFormat.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using qeltest::raw_bytes;
using qeltest::ScratchDir;

namespace
{
// Gathers what qel_read_binary_rows hands to its callback into one vector per row, so a test can
// compare a whole grid at once. The values are the cells as decoded, before a nodata rule is
// applied; a test that needs the rule applies qel_float_cell to them afterwards. A file that
// cannot be read ends the process inside the reader, so such calls belong in run_in_child.
std::vector<std::vector<double>> read_rows(const std::string& file, const QelRasterHeader& header, QelCellType type,
                                           int width)
{
  std::vector<std::vector<double>> rows;
  qel_read_binary_rows(file, header, type, width, [&rows, &header](int row, const double* values) {
    // The size before the row is added is the index the next row must have. A skipped, repeated or
    // out-of-order row therefore fails here, even where its cells happen to look right.
    EXPECT_EQ(row, static_cast<int>(rows.size()));
    // The range is copied into the test's own vector, which stays usable after the callback has
    // returned. It relies on the reader giving NCols doubles per call.
    rows.emplace_back(values, values + header.NCols);
  });
  return rows;
}

// The start of a 2 x 3 float header and of a map info left open for more elements.
const std::string OtherGrid = "ENVI\nsamples = 3\nlines = 2\ndata type = 4\n";
const std::string OtherMapInfo = "map info = {UTM, 1, 1, 100, 260, 30, 30, 13, North, WGS-84";

// What follows the refusal of a header that is not ENVI.
const std::string NotEnviAdvice =
    "The programs read ENVI .bil rasters with an ENVI .hdr header; convert the raster with gdal_translate -of "
    "ENVI <raster> <name>.bil and give the name without its extension.\n";

const std::string MinimalEnvi =
    "ENVI\nsamples = 3\nlines = 2\ndata type = 4\nmap info = {UTM, 1, 1, 100, 260, 30, 30, 13, North, WGS-84}\n";
}  // namespace

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

TEST(QelRasterFormatNumbers, HeaderNumbersKeepTheDigitsOfTheStoredFloat)
{
  // The expected texts carry up to 14 significant digits of the float's real value, with trailing
  // zeros dropped. 0.1f is stored as 0.100000001490116..., which gives 0.10000000149012, not 0.1;
  // 30.0f is exact and gives plain 30.
  const struct
  {
    float value;
    const char* text;
  } cases[] = {{30.0f, "30"},          {300.5f, "300.5"},           {4200015.0f, "4200015"},
               {0.1f, "0.10000000149012"}, {-0.5f, "-0.5"},       {1e-7f, "1.0000000116861e-07"},
               {730920.0f, "730920"},  {4036560.0f, "4036560"}};
  for (const auto& c : cases)
    EXPECT_EQ(qel_format_header_number(c.value), c.text) << c.value;
  // The second argument counts significant digits, as in printf's %g. 1234567 needs exponent 6,
  // which is not below the precision of 6, so it turns to scientific form and rounds to
  // 1.23457e+06. 0.00001 has exponent -5, below the limit of -4, and does so too.
  EXPECT_EQ(qel_format_general(1234567.0, 6), "1.23457e+06");
  EXPECT_EQ(qel_format_general(0.00001, 6), "1e-05");
}

// Blanks around a number are tolerated, but the rest of the text must be used up: "12abc" is
// refused instead of being read as 12, and "1,5" is refused instead of being read as 1. The header
// readers depend on this to report a mistyped value rather than use its first digits.
TEST(QelRasterFormatNumbers, WholeTextMustParse)
{
  double d = 0;
  EXPECT_TRUE(qel_parse_double(" -99.0 ", d));
  EXPECT_EQ(d, -99.0);
  EXPECT_TRUE(qel_parse_double("+2.5e1", d));
  EXPECT_EQ(d, 25.0);
  EXPECT_TRUE(qel_parse_double("-3.4028235e+38", d));
  EXPECT_FALSE(qel_parse_double("12abc", d));
  EXPECT_FALSE(qel_parse_double("", d));
  EXPECT_FALSE(qel_parse_double("1,5", d));
  // The trailing \r is what a CR LF line leaves on its last value, so it has to count as a blank.
  // A fraction is refused rather than cut to 12, and 99999999999 is refused because it is beyond
  // the int limit of 2147483647.
  int i = 0;
  EXPECT_TRUE(qel_parse_int(" 545\r", i));
  EXPECT_EQ(i, 545);
  EXPECT_FALSE(qel_parse_int("12.5", i));
  EXPECT_FALSE(qel_parse_int("99999999999", i));
}

// ---------------------------------------------------------------------------
// Nodata rules
// ---------------------------------------------------------------------------

TEST(QelRasterFormatNoData, HeaderValuesAreParsedInFull)
{
  // A header value is split in two: the int that marks nodata in the grids, and the test for cells
  // that must be turned into that int. -99.5 gives the int -99, so a cell of -99.5 needs replacing
  // while a cell of -99 already holds the marker. A value no int can hold gives -9999, and cells
  // of magnitude 2e30 then count as nodata while 1e29 does not.
  const struct
  {
    double header_value;
    int ndv;
    float cell;
    bool cell_is_nodata;
  } cases[] = {
      {-9999.0, -9999, -9999.0f, false},  // an integer nodata needs no substitution
      {-99.0, -99, -99.0f, false},
      {-99.5, -99, -99.5f, true},  // fractional: its own cells still read as nodata
      {-99.5, -99, -99.0f, false},
      {-3.4028235e+38, -9999, -3.4028235e+38f, true},  // beyond the int range
      {-3.4028235e+38, -9999, 2e30f, true},
      {-3.4028235e+38, -9999, 1e29f, false},
      {-3.0, -3, -3.0f, false},
  };
  for (const auto& c : cases)
  {
    // is_nodata answers whether a cell has to be replaced, not whether it equals the marker. That
    // is why the table expects false for a cell of -9999 under a header value of -9999.
    const QelNoDataRule rule = qel_nodata_rule(c.header_value);
    EXPECT_EQ(rule.NoDataValue, c.ndv) << c.header_value;
    EXPECT_EQ(rule.is_nodata(c.cell), c.cell_is_nodata) << c.header_value << " cell " << c.cell;
  }
  // NaN has no int form, so the marker falls back to -9999. The match on NaN cells cannot be a
  // plain comparison, because NaN is unequal even to itself.
  const QelNoDataRule nan_rule = qel_nodata_rule(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(nan_rule.NoDataValue, -9999);
  EXPECT_TRUE(nan_rule.is_nodata(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(qel_default_nodata_rule().NoDataValue, -9999);
}

// The nodata label is written as text in the header but the cells are stored in a binary type, so
// the label has to be rounded or wrapped as a cell would be before the two are compared. ENVI type
// 4 rounds to float, type 13 wraps, and types 2, 3 and 5 leave the label as it is.
TEST(QelRasterFormatNoData, LabelsArePutInTheCellsOwnType)
{
  EXPECT_EQ(qel_envi_label_type(4), QelLabelType::Float32);
  EXPECT_EQ(qel_envi_label_type(13), QelLabelType::UnsignedInt32);
  for (int exact : {2, 5, 3})
    EXPECT_EQ(qel_envi_label_type(exact), QelLabelType::Exact) << exact;
  // Float32 rounds to the nearest float: 16777217 is 2^24 + 1, which a float cannot hold, so it
  // becomes 16777216. UnsignedInt32 gives the signed number with the same 32 bits: 4294967295 -
  // 4294967296 = -1, and 2147483648 becomes -2147483648. Labels that are already negative, and
  // 4294967296, which needs a 33rd bit, are left alone.
  const struct
  {
      double label;
      QelLabelType type;
      double in_type;
  } cases[] = {
      {350.0000001, QelLabelType::Exact, 350.0000001},
      {350.0000001, QelLabelType::Float32, 350.0},
      {-3.4028235e38, QelLabelType::Float32, static_cast<double>(-3.4028235e38f)},
      {16777217, QelLabelType::Float32, 16777216},
      {16777217, QelLabelType::UnsignedInt32, 16777217},
      {4294967295.0, QelLabelType::UnsignedInt32, -1},
      {2147483648.0, QelLabelType::UnsignedInt32, -2147483648.0},
      {-9999, QelLabelType::UnsignedInt32, -9999},
      {4294967296.0, QelLabelType::UnsignedInt32, 4294967296.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel_label_in_cell_type(c.label, c.type), c.in_type) << c.label;
  // A fractional label of 64-bit floats leaves the cell a float would take
  // for it alone.
  const QelNoDataRule rule = qel_nodata_rule(350.0000001, QelLabelType::Exact);
  EXPECT_TRUE(rule.is_nodata(350.0000001));
  EXPECT_FALSE(rule.is_nodata(350.0));
}

// Truncation goes toward zero, so -2.9 gives -2 and not -3. Converting a double outside the int
// range, or NaN, to int is undefined in C++, so these have to be turned into the nodata value
// before the cast: 3e9 is above 2147483647 and becomes -9999.
TEST(QelRasterFormatNoData, IntegerCellsTruncateAndRejectWhatNoIntHolds)
{
  const QelNoDataRule rule = qel_nodata_rule(-9999);
  EXPECT_EQ(qel_integer_cell(2.9, rule), 2);
  EXPECT_EQ(qel_integer_cell(-2.9, rule), -2);
  EXPECT_EQ(qel_integer_cell(3e9, rule), -9999);
  EXPECT_EQ(qel_integer_cell(-3.4e38, rule), -9999);
  EXPECT_EQ(qel_integer_cell(std::numeric_limits<double>::quiet_NaN(), rule), -9999);
}

// ---------------------------------------------------------------------------
// ESRI headers
// ---------------------------------------------------------------------------

TEST(QelRasterFormatEsri, KeysAreReadInAnyOrderAndMSBFirstIsHonoured)
{
  ScratchDir dir;
  // Rows come before columns and the y corner before the x corner, the keys mix upper and lower
  // case, and the lines end in CR LF. A CR left on the last word would keep MSBFIRST from
  // matching, and the cells would then be decoded in the wrong byte order.
  qeltest::write_file(dir.file("g.hdr"), "NROWS 4\r\nncols 3\r\ncellsize 0.5\r\nyllcorner -20\r\nxllcorner 10.25\r\n"
                                         "nodata_value -99.0\r\nBYTEORDER MSBFIRST\r\n");
  const QelRasterHeader h = qel_read_esri_header_file(dir.file("g.hdr"), QelRasterReading());
  EXPECT_EQ(h.NRows, 4);
  EXPECT_EQ(h.NCols, 3);
  EXPECT_EQ(h.XMinimum, 10.25f);
  EXPECT_EQ(h.YMinimum, -20.0f);
  EXPECT_EQ(h.DataResolution, 0.5f);
  EXPECT_EQ(h.NoData.NoDataValue, -99);
  EXPECT_TRUE(h.BigEndian);
}

TEST(QelRasterFormatEsri, CentreOfLowerLeftCellIsMovedToTheCorner)
{
  ScratchDir dir;
  // The header gives the centre of the lower-left cell, half a cell inside the grid. With cells of
  // 10 the corner lies at 105 - 5 = 100 in x and 205 - 5 = 200 in y. The rest of the raster code
  // works from corners, so the shift has to happen while the header is read.
  qeltest::write_file(dir.file("g.hdr"), "ncols 2\nnrows 2\nxllcenter 105\nyllcenter 205\ncellsize 10\n");
  const QelRasterHeader h = qel_read_esri_header_file(dir.file("g.hdr"), QelRasterReading());
  EXPECT_EQ(h.XMinimum, 100.0f);
  EXPECT_EQ(h.YMinimum, 200.0f);
  EXPECT_EQ(h.NoData.NoDataValue, -9999);  // no nodata key
}

TEST(QelRasterFormatEsri, AsciiGridNodataWithDecimalsShiftsNoCell)
{
  ScratchDir dir;
  // The nodata value has to be taken as one whole word. If its reader stopped after -99, the
  // left-over ".0" would be read as the first cell and push the others along by one.
  qeltest::write_file(dir.file("g.asc"), "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                         "NODATA_value -99.0\n1 2\n3 -99\n");
  std::vector<double> cells;
  // The first callback receives the header and is not needed here. The second is called once per
  // row and appends two values, matching ncols, so the vector ends up holding the grid row by row
  // from the top line of the file.
  const QelRasterHeader h = qel_read_esri_ascii(
      dir.file("g.asc"), "missing \"", [](const QelRasterHeader&) {},
      [&cells](int, const double* values) { cells.insert(cells.end(), values, values + 2); }, QelRasterReading());
  EXPECT_EQ(h.NoData.NoDataValue, -99);
  EXPECT_EQ(cells, (std::vector<double>{1, 2, 3, -99}));
}

TEST(QelRasterFormatEsri, BadHeadersAreFatalAndNameTheFile)
{
  ScratchDir dir;
  // Each text leaves out or spoils a single key, so that the message can be traced to it. "1O"
  // ends in the letter O, and is refused by the rule that the whole text must parse. The last text
  // has a y corner but no x corner: one without the other does not place the grid.
  const struct
  {
    const char* text;
    std::string message;
  } cases[] = {
      {"nrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n",
       "\nFATAL ERROR: the header of \"" + dir.file("g.hdr") + "\" does not give a positive number of columns (ncols)\n"},
      {"ncols 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n",
       "\nFATAL ERROR: the header of \"" + dir.file("g.hdr") + "\" does not give a positive number of rows (nrows)\n"},
      {"ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1O\n",
       "\nFATAL ERROR: cannot read the number \"1O\" (cellsize) in \"" + dir.file("g.hdr") + "\", line 5\n"},
      {"ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0\n",
       "\nFATAL ERROR: the header of \"" + dir.file("g.hdr") + "\" does not give a positive cell size (cellsize)\n"},
      {"ncols 2\nnrows 2\nyllcorner 0\ncellsize 1\n",
       "\nFATAL ERROR: the header of \"" + dir.file("g.hdr") +
           "\" does not give the lower-left corner (xllcorner and yllcorner)\n"},
  };
  for (const auto& c : cases)
  {
    qeltest::write_file(dir.file("g.hdr"), c.text);
    // A fatal error prints its message and ends the process, so the reader runs in a child and the
    // parent looks at the exit status and the captured output. Called directly, the first case
    // would end the whole test program.
    const auto result =
        qeltest::run_in_child([&dir] { qel_read_esri_header_file(dir.file("g.hdr"), QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1) << c.text;
    EXPECT_EQ(result.standard_output, c.message);
  }
  // none.hdr is never written. A header that is not there has its own message, apart from those
  // for a header that lacks keys.
  const auto missing =
      qeltest::run_in_child([&dir] { qel_read_esri_header_file(dir.file("none.hdr"), QelRasterReading()); });
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.standard_output, "\nFATAL ERROR: the header file \"" + dir.file("none.hdr") + "\" doesn't exist\n");
}

TEST(QelRasterFormatEsri, AsciiGridWithTooFewOrUnreadableCellsIsFatal)
{
  ScratchDir dir;
  const std::string header = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  // The lambda reads whatever g.asc holds at the time of the call, so the same one serves both
  // cases once the file has been rewritten. Its callbacks do nothing, because the reader is
  // expected to stop before the grid is complete.
  const auto read = [&dir] {
    qel_read_esri_ascii(dir.file("g.asc"), "missing \"", [](const QelRasterHeader&) {}, [](int, const double*) {},
                        QelRasterReading());
  };
  // Cells are counted over the whole file and not per line: 2 on the first line and 1 on the
  // second make the 3 of 4 that the message states.
  qeltest::write_file(dir.file("g.asc"), header + "1 2\n3\n");
  auto result = qeltest::run_in_child(read);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "\nFATAL ERROR: the ASCII grid \"" + dir.file("g.asc") + "\" ends after 3 of its 4 cells\n");

  qeltest::write_file(dir.file("g.asc"), header + "1 2\n3 x4\n");
  result = qeltest::run_in_child(read);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "\nFATAL ERROR: cannot read the number \"x4\" (cell) in \"" + dir.file("g.asc") + "\", line 7\n");
}

// ---------------------------------------------------------------------------
// ENVI headers
// ---------------------------------------------------------------------------

TEST(QelRasterFormatEnvi, KeysCountOnlyAtLineStartsAsWholeWords)
{
  ScratchDir dir;
  // The file name and a description mention "lines" and "samples"; only the
  // real keys set the grid, and a key written without blanks still counts.
  qeltest::write_file(dir.file("x.hdr"),
                      "ENVI\r\ndescription = {\r\noutlines_samples.bil\r\nlines = 99\r\nsamples = 98}\r\n"
                      "samples=3\r\nlines   = 2\r\nlines = 2\r\nband names = {lines}\r\n"
                      "map info = {UTM, 1, 1, 100, 260, 30, 30, 13, North, WGS-84}\r\n"
                      "coordinate system string = {PROJCS[\"x\"]}\r\ndata ignore value = -9999.000\r\n");
  // "lines = 99" and "samples = 98" do stand at line starts, but inside the braces of the
  // description. Text in braces must be passed over as one value before the next key is looked
  // for, or the grid would be 99 rows of 98 cells.
  const QelRasterHeader h = qel_read_envi_header_file(dir.file("x.hdr"), QelRasterReading());
  EXPECT_EQ(h.NCols, 3);
  EXPECT_EQ(h.NRows, 2);  // a key repeated with its value is harmless
  EXPECT_EQ(h.XMinimum, 100.0f);
  // The map info gives the upper-left corner, so the lower edge is the northing less the height of
  // the grid: 260 - 2 * 30 = 200. A wrong row count would shift the whole grid and not just
  // shorten it.
  EXPECT_EQ(h.YMinimum, 200.0f);
  EXPECT_EQ(h.DataResolution, 30.0f);
  EXPECT_TRUE(h.HasNoDataLine);
  EXPECT_EQ(h.NoData.NoDataValue, -9999);
  // Without a data type line the type is taken as 4, and HasDataTypeLine stays false so that a
  // caller can tell this default from a 4 that the header states.
  EXPECT_EQ(h.DataType, 4);
  EXPECT_FALSE(h.HasDataTypeLine);
  // The two texts are kept without their braces, under fixed keys. The zone, datum and unit
  // functions look them up by these keys, whatever case the header's own key was written in.
  EXPECT_EQ(h.GeoReferencingStrings.at("ENVI_map_info"), "UTM, 1, 1, 100, 260, 30, 30, 13, North, WGS-84");
  EXPECT_EQ(h.GeoReferencingStrings.at("ENVI_coordinate_system"), "PROJCS[\"x\"]");
}

TEST(QelRasterFormatEnvi, ByteOrderOffsetAndReferencePixelAreHonoured)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("x.hdr"), "ENVI\nsamples = 2\nlines = 2\nbyte order = 1\nheader offset = 16\n"
                                         "data type = 2\nmap info = {UTM, 1.5, 1.5, 115, 285, 30, 30.0, 13, North}\n");
  // The child is used here for its captured output, to show that a good header prints nothing. A
  // failed EXPECT inside the child would not reach the parent's results, so the child turns it
  // into exit status 2, which the parent's check for 0 then catches.
  const auto result = qeltest::run_in_child([&dir] {
    const QelRasterHeader h = qel_read_envi_header_file(dir.file("x.hdr"), QelRasterReading());
    EXPECT_TRUE(h.BigEndian);
    EXPECT_EQ(h.HeaderOffset, 16);
    EXPECT_EQ(h.DataType, 2);
    // The map info locates the centre of the upper-left cell.
    EXPECT_EQ(h.XMinimum, 100.0f);
    // Reference pixel 1.5, 1.5 lies half a cell in from the upper-left corner. The left edge is
    // 115 - 0.5 * 30 = 100, the top edge is 285 + 0.5 * 30 = 300, and two rows of 30 below that
    // give 240.
    EXPECT_EQ(h.YMinimum, 240.0f);
    EXPECT_FALSE(h.HasNoDataLine);
    EXPECT_EQ(h.NoData.NoDataValue, -9999);
    if (::testing::Test::HasFailure())
      std::exit(2);
  });
  EXPECT_EQ(result.exit_status, 0);
  // '30' and '30.0' differ as texts only: the cells are square.
  EXPECT_EQ(result.standard_output, "");
}

TEST(QelRasterFormatEnvi, HeaderWithoutMapInfoPlacesTheGridAtTheOrigin)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("x.hdr"), "ENVI\nsamples = 2\nlines = 3\n");
  // The recorder must exist before the reader is called, since it can only hold messages reported
  // while it is alive.
  QelRecordedReport report;
  const QelRasterHeader h = qel_read_envi_header_file(dir.file("x.hdr"), QelRasterReading());
  EXPECT_EQ(h.XMinimum, 0);
  EXPECT_EQ(h.YMinimum, 0);
  EXPECT_EQ(h.DataResolution, 1);
  EXPECT_TRUE(h.GeoReferencingStrings.empty());
  EXPECT_EQ(report.text(QelReportChannel::Warning), "Warning, the ENVI header " + dir.file("x.hdr") +
                                                        " has no map info; the grid is placed at 0, 0 with a cell size "
                                                        "of 1\n");
  // text() without a channel covers the whole report. When it equals the text of the warning
  // channel, nothing was sent to another channel.
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
}

TEST(QelRasterFormatEnvi, BadHeadersAreFatalAndNameTheFile)
{
  ScratchDir dir;
  const std::string name = dir.file("x.hdr");
  const struct
  {
    std::string text;
    // This is the whole of the standard output and not a part of it, so a case also fails if a
    // warning is printed before the fatal message.
    std::string message;
  } cases[] = {
      {"ENVl\nsamples = 3\n", "\nFATAL ERROR: this is not an ENVI header file!, first line is: ENVl\n" + NotEnviAdvice},
      // The header of an ESRI .bil, as GDAL's EHdr driver writes it.
      {"BYTEORDER      I\nLAYOUT         BIL\nNROWS          2\nNCOLS          3\n",
       "\nFATAL ERROR: this is not an ENVI header file!, first line is: BYTEORDER\n"
       "This is an ESRI header (the .hdr of an ESRI .bil or .flt raster), not an ENVI one.\n" + NotEnviAdvice},
      {"ncols 3\nnrows 2\n",
       "\nFATAL ERROR: this is not an ENVI header file!, first line is: ncols\n"
       "This is an ESRI header (the .hdr of an ESRI .bil or .flt raster), not an ENVI one.\n" + NotEnviAdvice},
      // One key given two different values (GDAL takes the last, so the
      // raster means different things to different readers).
      {MinimalEnvi + "samples = 100\n",
       "\nFATAL ERROR: the ENVI header \"" + name + "\" gives \"samples\" twice, as \"3\" (line 2) and as \"100\" "
       "(line 6); remove the line that is wrong\n"},
      {"ENVI\nLINES = 2\nSamples = 3\nlines = 4\n",
       "\nFATAL ERROR: the ENVI header \"" + name + "\" gives \"lines\" twice, as \"2\" (line 2) and as \"4\" "
       "(line 4); remove the line that is wrong\n"},
      {"ENVI\nsamples = 3\n", "\nFATAL ERROR: the ENVI header \"" + name + "\" does not give a positive number of rows (lines)\n"},
      {"ENVI\nlines = 3\n", "\nFATAL ERROR: the ENVI header \"" + name +
                                "\" does not give a positive number of columns (samples)\n"},
      {"ENVI\nlines = 3\nsamples = 4\ndata ignore value = none\n",
       "\nFATAL ERROR: cannot read the number \"none\" (data ignore value) in \"" + name + "\", line 4\n"},
      {"ENVI\nlines = three\nsamples = 4\n", "\nFATAL ERROR: cannot read the number \"three\" (lines) in \"" + name + "\", line 2\n"},
      {"ENVI\nlines = 3\nsamples = 4\nmap info = {UTM, 1, 1, 1e, 0, 30}\n",
       "\nFATAL ERROR: cannot read the number \" 1e\" (map info element 3) in \"" + name + "\", line 4\n"},
      {"ENVI\nlines = 3\nsamples = 4\nmap info = {UTM, 1, 1, 0}\n",
       "\nFATAL ERROR: the map info of \"" + name +
           "\" has 4 elements; it needs at least 6 (projection, reference pixel, easting, northing, cell size)\n"},
      {"ENVI\nlines = 3\nsamples = 4\nbyte order = 2\n",
       "\nFATAL ERROR: the ENVI header \"" + name + "\" gives byte order 2; options are 0 (little-endian) and 1 (big-endian)\n"},
      {"ENVI\nlines = 100000\nsamples = 100000\n",
       "\nFATAL ERROR: \"" + name + "\" describes 100000 rows of 100000 cells, more than the 2147483647 cells a raster can hold\n"},
      {"ENVI\nlines = 3\nsamples = 4\nbands = 2\ninterleave = bil\n",
       "\nFATAL ERROR: the ENVI header \"" + name +
           "\" describes 2 bands interleaved as bil; only single-band or band-sequential (bsq) files can be read\n"},
      // Keys that other writers emit and that change what the bytes mean.
      {OtherGrid + "file compression = 1\n",
       "\nFATAL ERROR: the ENVI header \"" + name +
           "\" gives file compression = 1 (line 5): its data file is compressed and cannot be read; decompress the "
           "data first (gzip -d) and remove the \"file compression\" line or set it to 0\n"},
      {OtherGrid + "file compression = gzip\n",
       "\nFATAL ERROR: cannot read the number \"gzip\" (file compression) in \"" + name + "\", line 5\n"},
      {OtherGrid + OtherMapInfo + ", units=Meters, rotation=45.0}\n",
       "\nFATAL ERROR: the map info of \"" + name +
           "\" gives rotation=45.0 (line 5): the grid is rotated against north, and the analyses need rows that run "
           "east-west; resample the raster to a north-up grid first\n"},
      {OtherGrid + OtherMapInfo + ", rotation = -0.5 }\n",
       "\nFATAL ERROR: the map info of \"" + name +
           "\" gives rotation=-0.5 (line 5): the grid is rotated against north, and the analyses need rows that run "
           "east-west; resample the raster to a north-up grid first\n"},
      {OtherGrid + OtherMapInfo + ", rotation=left}\n",
       "\nFATAL ERROR: cannot read the number \"left\" (map info rotation) in \"" + name + "\", line 5\n"},
      {OtherGrid + "bands = 0\n", "\nFATAL ERROR: the ENVI header \"" + name + "\" gives bands = 0; a raster has at least one band\n"},
      {OtherGrid + "bands = 3\ninterleave = bip\n",
       "\nFATAL ERROR: the ENVI header \"" + name +
           "\" describes 3 bands interleaved as bip; only single-band or band-sequential (bsq) files can be read\n"},
  };
  for (const auto& c : cases)
  {
    qeltest::write_file(name, c.text);
    // The same file name is written anew for each case, and the reader runs in a child because
    // these headers are expected to end the process.
    const auto result = qeltest::run_in_child([&name] { qel_read_envi_header_file(name, QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1) << c.text;
    EXPECT_EQ(result.standard_output, c.message);
  }
}

TEST(QelRasterFormatEnvi, HeaderTextIsTheFourteenLineLayout)
{
  QelGeoReferencing georeferencing{{"ENVI_map_info", "UTM, 1, 1, 0, 30, 10, 10, 31, North, WGS-84"},
                                   {"ENVI_coordinate_system", "PROJCS[\"z\"]"}};
  // Rows come first in the call, so 3, 4 becomes "samples = 4" and "lines = 3". The description
  // keeps the file name without its directories. The cells are announced as data type 4 with byte
  // order 0, which has to agree with the little-endian floats that qel_write_float32_grid writes.
  EXPECT_EQ(qel_envi_header_text("/some/dir/out.bil", 3, 4, -9999, georeferencing),
            "ENVI\ndescription = {\nout.bil}\nsamples = 4\nlines = 3\nbands = 1\nheader offset = 0\n"
            "file type = ENVI Standard\ndata type = 4\ninterleave = bsq\nbyte order = 0\n"
            "map info = {UTM, 1, 1, 0, 30, 10, 10, 31, North, WGS-84}\n"
            "coordinate system string = {PROJCS[\"z\"]}\ndata ignore value = -9999\n");
  // The ESRI float header also has to name the byte order of the cells, here LSBFIRST. The ASCII
  // header below has no such line, because its cells are text.
  EXPECT_EQ(qel_esri_float_header_text(3, 4, 0.5f, 200.0f, 30.0f, -9999),
            "ncols         4\nnrows         3\nxllcorner     0.5\nyllcorner     200\ncellsize      30\n"
            "NODATA_value  -9999\nbyteorder     LSBFIRST\n");
  EXPECT_EQ(qel_esri_ascii_header_text(3, 4, 0.5f, 200.0f, 30.0f, -9999, false),
            "ncols\t4\nnrows\t3\nxllcorner\t0.5\nyllcorner\t200\ncellsize\t30\nNODATA_value\t-9999\n");
}

TEST(QelRasterFormatEnvi, CellPlanAcceptsOnlyTheListedTypes)
{
  ScratchDir dir;
  QelRasterHeader header;
  header.NRows = 2;
  header.NCols = 2;
  // Four cells in 16 bytes. For type 13 the cell width is not taken from the header: the plan
  // looks at the size of the data file and finds 16 / 4 = 4 bytes a cell.
  qeltest::write_file(dir.file("d.bil"), std::string(16, '\0'));  // 4 bytes a cell
  header.DataType = 13;
  const QelEnviCellPlan plan13 = qel_plan_envi_cells(header, "x.hdr", dir.file("d.bil"), false);
  EXPECT_EQ(plan13.CellWidth, 4);
  EXPECT_EQ(plan13.FileSize, 16);
  // With the last argument true, the plan is for the integer reader, which takes type 13 as 8-byte
  // cells whatever the file size suggests. Whether the file is long enough is a separate question,
  // put to qel_check_binary_data_size.
  EXPECT_EQ(qel_plan_envi_cells(header, "x.hdr", dir.file("d.bil"), true).CellWidth, 8);
  header.DataType = 5;
  EXPECT_EQ(qel_plan_envi_cells(header, "x.hdr", dir.file("d.bil"), false).Type, QelCellType::Float64);

  // The header is captured by reference and still holds type 5 from above. The same type is
  // accepted or refused depending on the last argument, and the list of readable types in the
  // message changes with it: 5 is missing here and present in the message for type 12.
  const auto int_reader_type5 =
      qeltest::run_in_child([&] { qel_plan_envi_cells(header, "x.hdr", dir.file("d.bil"), true); });
  EXPECT_EQ(int_reader_type5.exit_status, 1);
  EXPECT_EQ(int_reader_type5.standard_output,
            "\nFATAL ERROR: the ENVI header \"x.hdr\" gives data type 5 (64-bit float); the data types that can be "
            "read are 2 (16-bit integer), 4 (32-bit float) and 13 (unsigned 32-bit integer); 3 (signed 32-bit "
            "integer, GDAL's Int32) and the other types are not: convert the raster first, e.g. gdal_translate -ot "
            "Float32 -of ENVI <raster> <name>.bil\n");
  header.DataType = 12;
  const auto type12 = qeltest::run_in_child([&] { qel_plan_envi_cells(header, "x.hdr", dir.file("d.bil"), false); });
  EXPECT_EQ(type12.exit_status, 1);
  EXPECT_EQ(type12.standard_output,
            "\nFATAL ERROR: the ENVI header \"x.hdr\" gives data type 12 (unsigned 16-bit integer); the data types "
            "that can be read are 2 (16-bit integer), 4 (32-bit float), 5 (64-bit float) and 13 (unsigned 32-bit "
            "integer); 3 (signed 32-bit integer, GDAL's Int32) and the other types are not: convert the raster "
            "first, e.g. gdal_translate -ot Float32 -of ENVI <raster> <name>.bil\n");
}

// ---------------------------------------------------------------------------
// Binary cells
// ---------------------------------------------------------------------------

TEST(QelRasterFormatBinary, DecodesEveryTypeInBothByteOrders)
{
  ScratchDir dir;
  QelRasterHeader header;
  header.NRows = 2;
  header.NCols = 2;
  // The same numbers are written in both byte orders and must decode to the same rows. The width
  // is passed apart from the type, because a cell can be wider than the value taken from it, as in
  // the last block.
  for (bool big_endian : {false, true})
  {
    header.BigEndian = big_endian;
    // The two ends of the 16-bit range and -1 show that the sign is carried over to the double. An
    // unsigned reading would give 32768 for the first cell and 65535 for the second.
    qeltest::write_file(dir.file("i16"), raw_bytes(std::vector<std::int16_t>{-32768, -1, 7, 32767}, big_endian));
    EXPECT_EQ(read_rows(dir.file("i16"), header, QelCellType::Int16, 2),
              (std::vector<std::vector<double>>{{-32768, -1}, {7, 32767}}));
    qeltest::write_file(dir.file("f32"), raw_bytes(std::vector<float>{1.5f, -2.25f, 1e-3f, -3e38f}, big_endian));
    // 1e-3 has no exact float, so the expected cell is written as the double value of 1e-3f. A
    // plain 1e-3 would differ from it after about eight digits.
    EXPECT_EQ(read_rows(dir.file("f32"), header, QelCellType::Float32, 4),
              (std::vector<std::vector<double>>{{1.5, -2.25}, {double(1e-3f), double(-3e38f)}}));
    qeltest::write_file(dir.file("f64"), raw_bytes(std::vector<double>{0.1, -1e300, 2, 3}, big_endian));
    EXPECT_EQ(read_rows(dir.file("f64"), header, QelCellType::Float64, 8),
              (std::vector<std::vector<double>>{{0.1, -1e300}, {2, 3}}));
    // 32-bit integers in 8-byte cells: the low half of each 64-bit integer.
    qeltest::write_file(dir.file("i64"), raw_bytes(std::vector<std::int64_t>{5, -6, 2147483647, 70000}, big_endian));
    // The half that holds the value moves with the byte order: it is the first four bytes of a
    // little-endian cell and the last four of a big-endian one. For -6 the low half alone is
    // already the 32-bit -6, so the sign survives.
    EXPECT_EQ(read_rows(dir.file("i64"), header, QelCellType::Int32, 8),
              (std::vector<std::vector<double>>{{5, -6}, {2147483647, 70000}}));
  }
}

TEST(QelRasterFormatBinary, HeaderOffsetIsSkipped)
{
  ScratchDir dir;
  QelRasterHeader header;
  header.NRows = 1;
  header.NCols = 3;
  header.HeaderOffset = 5;
  // The five bytes in front are not a multiple of the cell size, so the floats start at an odd
  // position in the file. An offset rounded to whole cells would misread each value.
  qeltest::write_file(dir.file("d"), "HEAD!" + raw_bytes(std::vector<float>{1, 2, 3}));
  EXPECT_EQ(read_rows(dir.file("d"), header, QelCellType::Float32, 4), (std::vector<std::vector<double>>{{1, 2, 3}}));
}

TEST(QelRasterFormatBinary, ShortOrMissingFileIsFatal)
{
  ScratchDir dir;
  QelRasterHeader header;
  header.NRows = 2;
  header.NCols = 3;
  // Five floats are 20 bytes, while 2 rows of 3 cells of 4 bytes need 24. The size is compared for
  // the whole grid, so the message gives byte counts and not the row at which the data ran out.
  qeltest::write_file(dir.file("d.bil"), raw_bytes(std::vector<float>{1, 2, 3, 4, 5}));
  auto result = qeltest::run_in_child([&] { read_rows(dir.file("d.bil"), header, QelCellType::Float32, 4); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: the data file \"" + dir.file("d.bil") +
                                        "\" holds 20 bytes, but 2 rows of 3 cells of 4 bytes need 24\n");
  result = qeltest::run_in_child([&] { read_rows(dir.file("none.bil"), header, QelCellType::Float32, 4); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: the data file \"" + dir.file("none.bil") + "\" doesn't exist\n");
}

TEST(QelRasterFormatBinary, WritesLittleEndianFloatsRowByRow)
{
  ScratchDir dir;
  // The grid holds ints and the file floats, so each cell is converted on the way out. 16777216 is
  // 2^24, up to which a float holds every integer exactly; larger ints may be rounded.
  TNT::Array2D<int> grid(2, 2);
  grid[0][0] = 1;
  grid[0][1] = -2;
  grid[1][0] = 16777216;
  grid[1][1] = -9999;
  qel_write_float32_grid(dir.file("d.bil"), grid);
  EXPECT_EQ(qeltest::read_file(dir.file("d.bil")), raw_bytes(std::vector<float>{1, -2, 16777216, -9999}));
}

namespace
{
// Float cells with every kind a nodata rule tells apart: ordinary values of
// both signs and of every scale, -0, subnormals, the usual nodata numbers, a
// nodata with decimals, NaN, infinities and values on both sides of the
// +-1e30 and -1e10 bounds.
std::vector<float> awkward_floats(std::size_t count)
{
  // The nextafter values are the floats right beside a bound on the side of zero, so a test that
  // mixes up < and <= shows on one cell of the pair. 1e-42f and -1e-45f are subnormal, and -0.0f
  // equals 0.0f in a comparison while its sign bit differs.
  const float specials[] = {-9999.0f,
                            -99.5f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e30f,
                            -1e30f,
                            std::nextafter(1e30f, 0.0f),
                            2e30f,
                            -3.4028235e38f,
                            3.4028235e38f,
                            -1e10f,
                            std::nextafter(-1e10f, 0.0f),
                            -2e10f,
                            -0.0f,
                            1e-42f,
                            -1e-45f,
                            0.0f};
  std::vector<float> values(count);
  // A fixed start gives the same cells on each run, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i)
  {
    // The product is meant to wrap. Overflow is defined for unsigned 32-bit arithmetic, where it
    // keeps the low 32 bits; a signed type would make this undefined.
    state = state * 1664525u + 1013904223u;
    // States divisible by 7 pick a special value, by their upper 24 bits. Other states use those
    // 24 bits, which a float holds exactly, as a fraction from -0.5 up to but not including 0.5,
    // scaled by a power of two from -30 to 30. With state >> 8 = 12582912 and state % 61 = 31 the
    // cell is (0.75 - 0.5) * 2 = 0.5.
    if (state % 7 == 0)
      values[i] = specials[(state >> 8) % (sizeof(specials) / sizeof(specials[0]))];
    else
      values[i] = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * std::ldexp(1.0f, static_cast<int>(state % 61) - 30);
  }
  return values;
}

// Compares the stored bytes, because == is wrong for this purpose in two ways: it calls a NaN
// different from itself, and it calls -0 equal to 0.
bool same_bits(float a, float b)
{
  return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Sets the flag by hand on top of the ordinary -9999 rule, so that both ways of reading floats are
// also compared with MatchBelowMinus1e10 on.
QelNoDataRule rule_below_minus_1e10()
{
  QelNoDataRule rule = qel_nodata_rule(-9999);
  rule.MatchBelowMinus1e10 = true;
  return rule;
}
}  // namespace

// The float reader takes float cells straight into the grid; each cell must be
// the one the rows of doubles give under the same rule.
TEST(QelRasterFormatBinary, FloatCellsReadInPlaceAreThoseOfTheRowsOfDoubles)
{
  ScratchDir dir;
  // 1028-byte rows: the in-place blocks end inside the grid and the last is short.
  const int nrows = 300, ncols = 257;
  const std::vector<float> cells = awkward_floats(static_cast<std::size_t>(nrows) * ncols);
  // The rules cover the default, an integer nodata, a fractional one, one beyond the int range,
  // NaN, and the flag for values below -1e10. The same cells are read under each of them, because
  // a rule decides which cells may pass unchanged and which must be replaced.
  const QelNoDataRule rules[] = {qel_default_nodata_rule(), qel_nodata_rule(-9999), qel_nodata_rule(-99.5),
                                 qel_nodata_rule(-3.4028235e38), qel_nodata_rule(std::nan("")),
                                 rule_below_minus_1e10()};
  // Six rules, two byte orders and two offsets make 24 readings. Offset 7 puts the floats where
  // they are not aligned to four bytes. The trace line names the combination in a failure, which
  // the count of differing cells alone would not show.
  for (const QelNoDataRule& rule : rules)
    for (const bool big_endian : {false, true})
      for (const std::int64_t offset : {0, 7})
      {
        SCOPED_TRACE("nodata " + std::to_string(rule.NoDataValue) + (big_endian ? " big-endian" : "") +
                     " offset " + std::to_string(offset));
        QelRasterHeader header;
        header.NRows = nrows;
        header.NCols = ncols;
        header.BigEndian = big_endian;
        header.HeaderOffset = offset;
        header.NoData = rule;
        qeltest::write_file(dir.file("d.bil"), std::string(static_cast<std::size_t>(offset), 'h') +
                                                   raw_bytes(cells, big_endian));
        const std::vector<std::vector<double>> rows = read_rows(dir.file("d.bil"), header, QelCellType::Float32, 4);
        // Filled with 7 beforehand, so a cell the reader leaves out keeps that value and is
        // counted as differing, instead of passing as a plausible 0.
        TNT::Array2D<float> grid(nrows, ncols, 7.0f);
        qel_read_float32_cells(dir.file("d.bil"), header, grid);
        // The same cells in a grid whose rows lie apart (a window of a wider
        // grid), whose other columns are left alone.
        TNT::Array2D<float> wide(nrows, ncols + 3, 5.0f);
        // The bounds of subarray are inclusive: columns 1 to 257 of the 260. The view shares its
        // cells with the wide grid, and its rows start 260 floats apart although they are 257
        // long. A reader that took the rows as one unbroken block would write into the columns
        // beside the window.
        TNT::Array2D<float> window = wide.subarray(0, nrows - 1, 1, ncols);
        qel_read_float32_cells(dir.file("d.bil"), header, window);
        int differing = 0;
        for (int row = 0; row < nrows; ++row)
        {
          // Column 0 and columns 258 and 259 lie outside the window and must keep their 5. They
          // would be overwritten first if a row were read one cell too long or started too early.
          EXPECT_EQ(wide[row][0], 5.0f);
          EXPECT_EQ(wide[row][ncols + 1], 5.0f);
          EXPECT_EQ(wide[row][ncols + 2], 5.0f);
          for (int col = 0; col < ncols; ++col)
          {
            // The slower path is the reference: the decoded double goes through qel_float_cell
            // under the same rule, and both grids must match that result bit for bit.
            const float expected = qel_float_cell(rows[row][col], rule);
            // Mismatches are counted and checked once after the loops. With 300 * 257 = 77100
            // cells per reading, an EXPECT on each could bury the trace under thousands of
            // messages.
            differing += !same_bits(grid[row][col], expected) || !same_bits(window[row][col], expected);
          }
        }
        EXPECT_EQ(differing, 0);
      }
}

TEST(QelRasterFormatBinary, FloatCellsReadInPlaceStopOnAShortFile)
{
  ScratchDir dir;
  QelRasterHeader header;
  header.NRows = 2;
  header.NCols = 3;
  header.HeaderOffset = 2;
  // The file holds 2 + 5 * 4 = 22 bytes and needs 2 + 6 * 4 = 26. The offset belongs to both
  // numbers, and the message names it so that the sum can be followed.
  qeltest::write_file(dir.file("d.bil"), "hd" + raw_bytes(std::vector<float>{1, 2, 3, 4, 5}));
  TNT::Array2D<float> grid(2, 3);
  const auto result = qeltest::run_in_child([&] { qel_read_float32_cells(dir.file("d.bil"), header, grid); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: the data file \"" + dir.file("d.bil") +
                                        "\" holds 22 bytes, but 2 rows of 3 cells of 4 bytes after a header offset "
                                        "of 2 need 26\n");
}

// Float grids are written straight from their rows: the bytes are the cells,
// little-endian, NaN and infinities as they are, in a grid larger than one
// block of the writer and in one whose rows lie apart.
TEST(QelRasterFormatBinary, FloatGridsAreWrittenAsTheirCells)
{
  ScratchDir dir;
  const int nrows = 1100, ncols = 2003;  // 8.8 MB: more than one block
  const std::vector<float> cells = awkward_floats(static_cast<std::size_t>(nrows) * ncols);
  TNT::Array2D<float> grid(nrows, ncols);
  // A freshly made TNT array keeps its rows in one block, so grid[0] points to the first of all
  // the cells and a single copy fills the grid. This would not hold for a view made by subarray.
  std::copy(cells.begin(), cells.end(), grid[0]);
  qel_write_float32_grid(dir.file("g.bil"), grid);
  // Written as EXPECT_TRUE of a comparison, since EXPECT_EQ would try to print two strings of
  // about 8.8 million bytes on a failure.
  EXPECT_TRUE(qeltest::read_file(dir.file("g.bil")) == raw_bytes(cells));

  // Rows 2 to 4 and columns 10 to 13, both ends included, so 3 rows of 4 cells. The rows lie 2003
  // floats apart in memory, and the writer has to go row by row instead of writing one block.
  TNT::Array2D<float> window = grid.subarray(2, 4, 10, 13);
  std::vector<float> window_cells;
  // The expected cells are taken from the full grid. The iterator range ends one past the last
  // cell, so + 14 matches the inclusive column 13 of the subarray.
  for (int row = 2; row <= 4; ++row)
    window_cells.insert(window_cells.end(), grid[row] + 10, grid[row] + 14);
  qel_write_float32_raster(dir.file("w.bil"), dir.file("w.hdr"), "header text\n", window);
  EXPECT_EQ(qeltest::read_file(dir.file("w.bil")), raw_bytes(window_cells));
  EXPECT_EQ(qeltest::read_file(dir.file("w.hdr")), "header text\n");

  // What the writer writes the float reader reads back, bit for bit where
  // the cell is no nodata.
  QelRasterHeader header;
  // Byte order and offset are left at the header's defaults, which suit a file from the writer:
  // little-endian cells from byte 0.
  header.NRows = nrows;
  header.NCols = ncols;
  header.NoData = qel_nodata_rule(-9999);
  TNT::Array2D<float> back(nrows, ncols);
  qel_read_float32_cells(dir.file("g.bil"), header, back);
  int differing = 0;
  // back[0][i] runs on past the first row through the whole grid, relying again on the single
  // block of a freshly made array. The expected cell has been through qel_float_cell, because the
  // reader replaces nodata such as NaN by the marker, while the writer leaves it as it is.
  for (std::size_t i = 0; i < cells.size(); ++i)
    differing += !same_bits(back[0][i], qel_float_cell(cells[i], header.NoData));
  EXPECT_EQ(differing, 0);
}

// ---------------------------------------------------------------------------
// Points and cells
// ---------------------------------------------------------------------------

TEST(QelRasterFormatCells, PointToCellFollowsTheOneRule)
{
  // 5 x 5 cells of 10 m with the lower-left corner at (0, 0): cells are closed
  // on their west and north edges.
  const struct
  {
    double x, y;
    // Row and column are given for points outside as well, so a caller must look at the returned
    // bool before using them as indices. Rows count down from the top edge at 50: y = 20 gives (50
    // - 20) / 10 = 3. Rounding goes down and not toward zero: x = -5 gives column -1, where
    // truncation would give 0 and put the point in the grid.
    int row, col;
    bool inside;
  } cases[] = {
      {0, 50, 0, 0, true},     {5, 45, 0, 0, true},   {25, 48, 0, 2, true},  {25, 20, 3, 2, true},
      {49.99, 0.01, 4, 4, true}, {0, 0, 5, 0, false}, {-5, -5, 5, -1, false}, {-10, 25, 2, -1, false},
      {50, 25, 2, 5, false},   {25, 50.5, -1, 2, false}, {25, -4, 5, 2, false},
  };
  for (const auto& c : cases)
  {
    int row = 0, col = 0;
    EXPECT_EQ(qel_cell_of_point(5, 5, 0.0f, 0.0f, 10.0f, c.x, c.y, row, col), c.inside) << c.x << "," << c.y;
    EXPECT_EQ(row, c.row) << c.x << "," << c.y;
    EXPECT_EQ(col, c.col) << c.x << "," << c.y;
  }
  // Neither 1e300 nor NaN leads to an index an int can hold, so the function has to refuse before
  // it converts. Row and column are not checked, as they mean nothing here.
  int row = 0, col = 0;
  EXPECT_FALSE(qel_cell_of_point(5, 5, 0.0f, 0.0f, 10.0f, 1e300, std::numeric_limits<double>::quiet_NaN(), row, col));
}

TEST(QelRasterFormatCells, CellCentresAgreeWithPointToCell)
{
  // A real grid: the centre of every cell falls back in that cell.
  const int nrows = 545, ncols = 517;
  // The steps take 33 rows and 40 columns, 1320 cells spread over the grid. The large coordinates
  // matter: a float near 4036560 has a spacing of 0.25, so sums done carelessly in float could
  // move a centre.
  for (int row = 0; row < nrows; row += 17)
    for (int col = 0; col < ncols; col += 13)
    {
      double x = 0, y = 0;
      qel_cell_centre(nrows, 730920.0f, 4036560.0f, 60.0f, row, col, x, y);
      int r = -1, c = -1;
      // ASSERT stops at the first cell that fails. r and c start at -1, which is no index of the
      // grid, so a result that was never written cannot pass.
      ASSERT_TRUE(qel_cell_of_point(nrows, ncols, 730920.0f, 4036560.0f, 60.0f, x, y, r, c));
      ASSERT_EQ(r, row);
      ASSERT_EQ(c, col);
    }
}

// ---------------------------------------------------------------------------
// Georeferencing texts
// ---------------------------------------------------------------------------

TEST(QelRasterFormatGeoreferencing, MapInfoSplitsAtEveryComma)
{
  // Three commas give four elements: empty pieces and blanks are kept, and an empty text is one
  // empty element rather than none. Readers that go by position, such as the one for the UTM zone,
  // depend on an empty element still holding its place.
  EXPECT_EQ(qel_split_map_info("a,, b,"), (std::vector<std::string>{"a", "", " b", ""}));
  EXPECT_EQ(qel_split_map_info(""), (std::vector<std::string>{""}));
}

TEST(QelRasterFormatGeoreferencing, ZoneAndHemisphere)
{
  // Counted from 0, the zone is element 7 and the hemisphere element 8, with blanks around them
  // ignored. A usable text needs both, with a zone from 1 to 60: Z13 is not a number, 61 is out of
  // range, and the last text ends before the hemisphere.
  const struct
  {
    const char* map_info;
    bool usable;
    int zone;
    bool north;
  } cases[] = {
      {"UTM, 1, 1, 0, 0, 1, 1, 13, North, WGS-84", true, 13, true},
      {"UTM,1,1,0,0,1,1, 60,South", true, 60, false},
      {"UTM, 1, 1, 0, 0, 1, 1, 13, n", true, 13, true},
      {"UTM, 1, 1, 0, 0, 1, 1, 13, Southern", true, 13, false},  // the word's initial decides
      {"UTM, 1, 1, 0, 0, 1, 1, Z13, North", false, 0, true},
      {"UTM, 1, 1, 0, 0, 1, 1, 61, North", false, 61, true},
      {"UTM, 1, 1, 0, 0, 1, 1, 13", false, 0, false},
  };
  for (const auto& c : cases)
  {
    int zone = 0;
    bool north = false;
    EXPECT_EQ(qel_read_UTM_zone({{"ENVI_map_info", c.map_info}}, zone, north), c.usable) << c.map_info;
    // Zone and hemisphere are compared only for usable texts. The values in the other rows of the
    // table are placeholders, and a caller should not rely on what the outputs hold after a false.
    if (c.usable)
    {
      EXPECT_EQ(zone, c.zone) << c.map_info;
      EXPECT_EQ(north, c.north) << c.map_info;
    }
  }
  int zone = 0;
  bool north = true;
  EXPECT_FALSE(qel_read_UTM_zone({}, zone, north));
}

TEST(QelRasterFormatGeoreferencing, GridUTMZoneConvertsInTheMapInfosZone)
{
  // Zone 33 North has its central meridian at 15 E: the false easting on the
  // equator is (0 N, 15 E).
  const QelGeoReferencing georeferencing{{"ENVI_map_info", "UTM, 1, 1, 0, 0, 1, 1, 33, North, WGS-84"}};
  const QelCoordinateConverterLLandUTM converter;
  const QelGridUTMZone utm(georeferencing, -9999);
  ASSERT_TRUE(utm.has_zone());
  int zone = 0;
  bool north = false;
  utm.information(zone, north);
  EXPECT_EQ(zone, 33);
  EXPECT_TRUE(north);

  // Both start at 1, so the check of the latitude against 0 cannot pass on a value that was never
  // written.
  double lat = 1, longitude = 1;
  utm.lat_long(500000.0, 0.0, converter, lat, longitude);
  EXPECT_NEAR(lat, 0.0, 1e-9);
  EXPECT_NEAR(longitude, 15.0, 1e-9);

  // Round trip away from the meridian, and the one-call forms agree.
  double northing = 0, easting = 0;
  // The two directions order their arguments differently: UTM returns northing before easting,
  // while lat_long takes easting first. They are all doubles, so a swapped pair compiles without
  // complaint and gives a point somewhere else.
  utm.UTM(47.5, 13.25, converter, northing, easting);
  utm.lat_long(easting, northing, converter, lat, longitude);
  EXPECT_NEAR(lat, 47.5, 1e-7);
  EXPECT_NEAR(longitude, 13.25, 1e-7);
  double lat_again = 0, longitude_again = 0;
  // The one-call form looks up the zone from the texts each time, where QelGridUTMZone does so
  // once. Equality is exact, since both are meant to run the same arithmetic.
  qel_UTM_to_lat_long(georeferencing, -9999, easting, northing, converter, lat_again, longitude_again);
  EXPECT_EQ(lat_again, lat);
  EXPECT_EQ(longitude_again, longitude);

  // The centre of cell (1, 2) of a 3-row grid at (1000, 2000), cells of 10 m,
  // is (1025, 2015).
  double x = 0, y = 0;
  // x = 1000 + (2 + 0.5) * 10 = 1025. Rows count from the top, so y = 2000 + (3 - 1 - 0.5) * 10 =
  // 2015. The float overload below has to give the same centre.
  qel_cell_centre(3, 1000.0f, 2000.0f, 10.0f, 1, 2, x, y);
  EXPECT_EQ(x, 1025.0);
  EXPECT_EQ(y, 2015.0);
  float x_float = 0, y_float = 0;
  qel_cell_centre(3, 1000.0f, 2000.0f, 10.0f, 1, 2, x_float, y_float);
  EXPECT_EQ(x_float, 1025.0f);
  EXPECT_EQ(y_float, 2015.0f);
  // The latitude and longitude of a cell are those of its centre, so converting 1025, 2015 must
  // give the same two numbers to the last bit.
  qel_cell_lat_long(3, 1000.0f, 2000.0f, 10.0f, georeferencing, -9999, 1, 2, converter, lat, longitude);
  qel_UTM_to_lat_long(georeferencing, -9999, 1025.0, 2015.0, converter, lat_again, longitude_again);
  EXPECT_EQ(lat, lat_again);
  EXPECT_EQ(longitude, longitude_again);
}

// The per-row form of the conversion against the one-call form, cell by
// cell, to the last bit: northern and southern zones, cells on and off the
// grid, and grids without a usable zone.
TEST(QelRasterFormatGeoreferencing, GridLatLongMatchesTheCellByCellConversion)
{
  const QelCoordinateConverterLLandUTM converter;
  struct Grid
  {
      QelGeoReferencing georeferencing;
      int nrows;
      float xmin, ymin, cellsize;
  };
  // The first three grids have usable zones, north and south, with coarse and fine cells and a
  // single-row grid far from its meridian. The last two have none, one for want of a map info and
  // one because zone 61 does not exist; there both forms must agree on nodata.
  const Grid grids[] = {
      {{{"ENVI_map_info", "UTM, 1, 1, 0, 0, 1, 1, 14, North, WGS-84"}}, 40, 612345.5f, 3645678.0f, 30.0f},
      {{{"ENVI_map_info", "UTM, 1, 1, 0, 0, 1, 1, 19, South, WGS-84"}}, 25, 290000.0f, 8100000.0f, 0.5f},
      {{{"ENVI_map_info", "UTM, 1, 1, 0, 0, 1, 1, 33, North, WGS-84"}}, 1, 100.0f, 0.0f, 1000.0f},
      {{}, 5, 0.0f, 0.0f, 1.0f},
      {{{"ENVI_map_info", "UTM, 1, 1, 0, 0, 1, 1, 61, North"}}, 5, 0.0f, 0.0f, 1.0f},
  };
  for (const Grid& g : grids)
  {
    const QelGridLatLong grid(g.nrows, g.xmin, g.ymin, g.cellsize, -9999, g.georeferencing);
    // Rows run from two above the grid to one below its last valid neighbour, and columns start at
    // -3. The per-row form must not treat such a row as an index into something sized for the
    // grid.
    for (int row = -2; row < g.nrows + 2; ++row)
      for (int col = -3; col < 60; col += 7)
      {
        // Results start at 0 and expectations at 1, so the pair cannot agree if neither call
        // writes to it.
        double lat = 0, longitude = 0, expected_lat = 1, expected_longitude = 1;
        grid.cell(row, col, lat, longitude);
        qel_cell_lat_long(g.nrows, g.xmin, g.ymin, g.cellsize, g.georeferencing, -9999, row, col, converter,
                          expected_lat, expected_longitude);
        EXPECT_EQ(lat, expected_lat) << row << " " << col;
        EXPECT_EQ(longitude, expected_longitude) << row << " " << col;
        double x = 0, y = 0, expected_x = 1, expected_y = 1;
        grid.centre(row, col, x, y);
        qel_cell_centre(g.nrows, g.xmin, g.ymin, g.cellsize, row, col, expected_x, expected_y);
        EXPECT_EQ(x, expected_x);
        EXPECT_EQ(y, expected_y);
      }
  }
}

TEST(QelRasterFormatGeoreferencing, WithoutAZoneEveryLookupIsNodata)
{
  const QelCoordinateConverterLLandUTM converter;
  const QelGeoReferencing cases[] = {{}, {{"ENVI_map_info", "UTM, 1, 1, 0, 0, 1, 1, 61, North"}}};
  for (const QelGeoReferencing& georeferencing : cases)
  {
    const QelGridUTMZone utm(georeferencing, -9999);
    EXPECT_FALSE(utm.has_zone());
    int zone = 0;
    // Starts as true because false is the expected answer: the function has to write the
    // hemisphere even when there is no zone.
    bool north = true;
    qel_UTM_information(georeferencing, -9999, zone, north);
    EXPECT_EQ(zone, -9999);
    EXPECT_FALSE(north);
    double lat = 0, longitude = 0, northing = 0, easting = 0;
    // Nodata takes the place of both coordinates instead of stopping the run, so a caller must
    // compare with the nodata value before using them. The same holds for the northing and easting
    // below.
    qel_cell_lat_long(3, 0.0f, 0.0f, 1.0f, georeferencing, -9999, 0, 0, converter, lat, longitude);
    EXPECT_EQ(lat, -9999.0);
    EXPECT_EQ(longitude, -9999.0);
    utm.UTM(45.0, 15.0, converter, northing, easting);
    EXPECT_EQ(northing, -9999.0);
    EXPECT_EQ(easting, -9999.0);
  }
}

TEST(QelRasterFormatGeoreferencing, CentralMeridians)
{
  // The meridian is 6 * zone - 183 degrees: zone 1 gives -177 and zone 31 gives 3. Zones 30 and 31
  // lie on either side of Greenwich, where a slip in the sign would show.
  EXPECT_EQ(qel_UTM_central_meridian(1), -177);
  EXPECT_EQ(qel_UTM_central_meridian(30), -3);
  EXPECT_EQ(qel_UTM_central_meridian(31), 3);
  EXPECT_EQ(qel_UTM_central_meridian(60), 177);
  // 0 and 61 are the nearest numbers outside the valid range. The 0 returned for them cannot be
  // mistaken for a real meridian, since 6 * zone - 183 is not 0 for any whole zone.
  for (int zone : {0, 61})
  {
    QelRecordedReport report;
    EXPECT_EQ(qel_UTM_central_meridian(zone), 0);
    // ASSERT and not EXPECT, because the next line takes the first warning and must not run on an
    // empty list.
    ASSERT_EQ(report.messages().size(), 1u);
    EXPECT_EQ(report.warnings()[0].Text, "Trying to assign central meridian but you have chosen an invalid UTM zone\n"
                                         "defaulting to central meridian of 0");
  }
}

// ---------------------------------------------------------------------------
// Malformed and hostile input
// ---------------------------------------------------------------------------

TEST(QelRasterFormatMalformed, CellsThatAreNotFiniteNumbersAreNodata)
{
  const double infinity = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Infinity and NaN have to count as nodata under any of these rules, whatever number the header
  // names, while an ordinary 12.5 must not. The integer path then gives the rule's own marker,
  // which is -9999 for the label beyond the int range as well.
  for (const QelNoDataRule& rule : {qel_default_nodata_rule(), qel_nodata_rule(-9999), qel_nodata_rule(-3.4028235e38)})
  {
    EXPECT_TRUE(rule.is_nodata(nan));
    EXPECT_TRUE(rule.is_nodata(infinity));
    EXPECT_TRUE(rule.is_nodata(-infinity));
    EXPECT_FALSE(rule.is_nodata(12.5));
    EXPECT_EQ(qel_integer_cell(nan, rule), rule.NoDataValue);
  }
}

TEST(QelRasterFormatMalformed, UnclosedBraceIsFatalNamingTheLine)
{
  ScratchDir dir;
  const std::string header = dir.file("g.hdr");
  qeltest::write_file(header, MinimalEnvi + "description = {a description that runs\nto the end\n");
  const auto result = qeltest::run_in_child([&] { qel_read_envi_header_file(header, QelRasterReading()); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: the ENVI header \"" + header +
                                        "\" opens a \"{\" for \"description\" on line 6 that is never closed\n");
}

TEST(QelRasterFormatMalformed, CellSizesAndCornersThatGiveNoCoordinatesAreFatal)
{
  // "inf" and "nan" are read as numbers, so checks on the value have to refuse them and not the
  // parser. With cells of 1e30 the given corner 100, 260 is in range, but the opposite one is 3
  // such cells away, so both ends of the grid must be checked.
  const struct
  {
    const char* map_info;
    const char* message;
  } envi_cases[] = {
      {"UTM, 1, 1, 100, 260, inf, inf, 13, North", "does not give a positive cell size"},
      {"UTM, 1, 1, 100, 260, nan, nan, 13, North", "does not give a positive cell size"},
      {"UTM, 1, 1, 2e8, 260, 30, 30, 13, North", "places a corner of the grid beyond 1e8 m"},
      {"UTM, 1, 1, 100, -5e8, 30, 30, 13, North", "places a corner of the grid beyond 1e8 m"},
      {"UTM, 1, 1, 100, 260, 1e30, 1e30, 13, North", "places a corner of the grid beyond 1e8 m"},
      {"UTM, 1, 1, inf, 260, 30, 30, 13, North", "does not give a finite corner"},
  };
  for (const auto& c : envi_cases)
  {
    SCOPED_TRACE(c.map_info);
    ScratchDir dir;
    const std::string header = dir.file("g.hdr");
    qeltest::write_file(header, "ENVI\nsamples = 3\nlines = 2\nmap info = {" + std::string(c.map_info) + "}\n");
    const auto result = qeltest::run_in_child([&] { qel_read_envi_header_file(header, QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output, c.message)) << result.standard_output;
  }
  // The ESRI reader is held to the same limits: an infinite cell size, and a corner of 3e8, which
  // is beyond 1e8 m. Only the start of the message is compared here.
  for (const char* esri : {"cellsize inf\nxllcorner 0\nyllcorner 0\n", "cellsize 10\nxllcorner 3e8\nyllcorner 0\n"})
  {
    SCOPED_TRACE(esri);
    ScratchDir dir;
    const std::string header = dir.file("g.hdr");
    qeltest::write_file(header, "ncols 3\nnrows 2\n" + std::string(esri));
    const auto result = qeltest::run_in_child([&] { qel_read_esri_header_file(header, QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\nFATAL ERROR: the header of \"" + header + "\""))
        << result.standard_output;
  }
}

TEST(QelRasterFormatMalformed, ByteOrderMarkBeforeAHeaderIsAccepted)
{
  ScratchDir dir;
  // The three bytes are the UTF-8 byte order mark some editors put at the start of a text file. If
  // they stayed in the text, the first line would not equal ENVI, and the ESRI readers would not
  // recognise the key ncols.
  const std::string bom = "\xEF\xBB\xBF";
  qeltest::write_file(dir.file("e.hdr"), bom + MinimalEnvi);
  {
    QelRecordedReport quiet;
    EXPECT_EQ(qel_read_envi_header_file(dir.file("e.hdr"), QelRasterReading()).NCols, 3);
  }
  qeltest::write_file(dir.file("f.hdr"), bom + "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 5\n");
  EXPECT_EQ(qel_read_esri_header_file(dir.file("f.hdr"), QelRasterReading()).NCols, 4);
  qeltest::write_file(dir.file("a.asc"), bom + "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 5\n1 2\n");
  std::vector<double> cells;
  qel_read_esri_ascii(dir.file("a.asc"), "missing ", [](const QelRasterHeader&) {},
                      [&](int, const double* values) { cells.assign(values, values + 2); }, QelRasterReading());
  EXPECT_EQ(cells, (std::vector<double>{1, 2}));
}

TEST(QelRasterFormatMalformed, HeaderOffsetsBeyondTheFileGiveTheSizeMessage)
{
  // An offset above 2^63 and a large offset whose sum with the cell bytes
  // overflows must both be refused by the size check.
  for (const char* offset : {"18446744073709551616", "9223372036854775800"})
  {
    // 18446744073709551616 is 2^64, too large for any 64-bit integer. 9223372036854775800 is 2^63
    // - 8, which fits a signed one, but adding the 24 bytes of the cells does not. A sum that
    // wrapped to a negative number would make the file look long enough.
    SCOPED_TRACE(offset);
    ScratchDir dir;
    qeltest::write_file(dir.file("g.hdr"), MinimalEnvi + "header offset = " + offset + "\n");
    // Six floats are exactly the 24 bytes that 2 rows of 3 cells need. Without the offset the file
    // would pass, so the refusal can come only from the offset.
    qeltest::write_file(dir.file("g.bil"), raw_bytes(std::vector<float>(6, 1.0f)));
    const auto result = qeltest::run_in_child([&] {
      const QelRasterHeader header = qel_read_envi_header_file(dir.file("g.hdr"), QelRasterReading());
      const QelEnviCellPlan plan = qel_plan_envi_cells(header, dir.file("g.hdr"), dir.file("g.bil"), false);
      qel_check_binary_data_size(dir.file("g.bil"), header, plan.CellWidth);
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "\nFATAL ERROR: the data file \"" + dir.file("g.bil") + "\" holds 24 bytes, but 2 rows"))
        << result.standard_output;
  }
}

TEST(QelRasterFormatMalformed, BandsWhoseBytesNoIntegerCountsAreRefused)
{
  // 2147483647 bands of 2147483647 cells: the 8-byte count of the cells is
  // beyond any 64-bit integer. The float reader finds no cell width for it;
  // the integer reader reads 8-byte cells and finds the file too short.
  const struct
  {
      // Goes to qel_plan_envi_cells as its last argument. It decides whether the width of type 13
      // is worked out from the file size or fixed at 8 bytes.
      bool integer_reader;
      std::string message;
  } cases[] = {{false, "\" of ENVI data type 13 has 0 bytes a cell; it must have 4 or 8\n"},
               {true, "\" holds 24 bytes, but 1 rows of 2147483647 cells of 8 bytes need 17179869176\n"}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.integer_reader);
    ScratchDir dir;
    // One row of 2147483647 cells is exactly the largest grid allowed, so the header itself is
    // accepted and the refusal has to come later. The bsq line is needed because more than one
    // band is refused in another layout. The size message counts a single band: 2147483647 * 8 =
    // 17179869176.
    qeltest::write_file(dir.file("g.hdr"), "ENVI\nsamples = 2147483647\nlines = 1\nbands = 2147483647\n"
                                           "data type = 13\ninterleave = bsq\n");
    qeltest::write_file(dir.file("g.bil"), std::string(24, '\0'));
    const auto result = qeltest::run_in_child([&] {
      const QelRasterHeader header = qel_read_envi_header_file(dir.file("g.hdr"), QelRasterReading());
      const QelEnviCellPlan plan = qel_plan_envi_cells(header, dir.file("g.hdr"), dir.file("g.bil"), c.integer_reader);
      qel_check_binary_data_size(dir.file("g.bil"), header, plan.CellWidth);
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\nFATAL ERROR: the data file \"" + dir.file("g.bil") + c.message))
        << result.standard_output;
  }
}

TEST(QelRasterFormatMalformed, DataFileLongerThanItsHeaderSaysIsReadWithAWarning)
{
  ScratchDir dir;
  QelRasterHeader header;
  header.NRows = 2;
  header.NCols = 3;
  // Twelve floats are 48 bytes. The same file is checked twice below with different widths: at 2
  // bytes a cell the grid needs 12 and the file is too long, at 8 bytes it needs exactly 48 and
  // nothing may be reported.
  qeltest::write_file(dir.file("g.bil"), raw_bytes(std::vector<float>(12, 1.0f)));
  {
    QelRecordedReport report;
    // A file that is too long is reported and the call returns, whereas one that is too short ends
    // the process. The surplus may mean a wrong data type, which is why the text points to the
    // header.
    qel_check_binary_data_size(dir.file("g.bil"), header, 2);
    ASSERT_EQ(report.messages().size(), 1u);
    EXPECT_EQ(report.warnings()[0].Text, "Warning: the data file \"" + dir.file("g.bil") +
                                             "\" holds 48 bytes, more than the 12 that 2 rows of 3 cells of 2 bytes "
                                             "need; check the header's data type and size.\n");
  }
  {
    QelRecordedReport report;
    qel_check_binary_data_size(dir.file("g.bil"), header, 8);
    EXPECT_TRUE(report.messages().empty()) << report.text();
  }
}

TEST(QelRasterFormatMalformed, LongTokensAreQuotedShort)
{
  ScratchDir dir;
  const std::string header = dir.file("g.hdr");
  // The value is 5000 digits and an x, 5001 characters, so it is no number and has to be quoted in
  // the message. The quote is cut and the full length stated, which keeps the output below 400
  // characters, path included.
  qeltest::write_file(header, "ncols " + std::string(5000, '7') + "x\n");
  const auto result = qeltest::run_in_child([&] { qel_read_esri_header_file(header, QelRasterReading()); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_LT(result.standard_output.size(), 400u);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "... (5001 characters in all)"));
}

// ---------------------------------------------------------------------------
// Headers as other writers produce them
// ---------------------------------------------------------------------------

TEST(QelRasterFormatOtherWriters, HarmlessFormsOfTheSameKeysAreAccepted)
{
  ScratchDir dir;
  const std::string name = dir.file("x.hdr");
  // The forms that another test refuses are harmless here because of their values: compression 0,
  // rotation 0.0, and bip or bil with one band, where every interleave puts the bytes in the same
  // order. With three bands in bsq the first band stands whole at the start of the file, so it can
  // be read, with a warning.
  const struct
  {
    std::string text;
    int bands;
    // The whole text of the report; an empty string means that the header must be read without a
    // message.
    std::string console;
  } cases[] = {
      {OtherGrid + "file compression = 0\n" + OtherMapInfo + "}\n", 1, ""},
      {OtherGrid + OtherMapInfo + ", units=Meters, rotation=0.0}\n", 1, ""},
      {OtherGrid + "bands = 1\ninterleave = bip\n" + OtherMapInfo + "}\n", 1, ""},
      {OtherGrid + "bands = 1\ninterleave = bil\n" + OtherMapInfo + "}\n", 1, ""},
      {OtherGrid + "bands = 3\ninterleave = bsq\n" + OtherMapInfo + "}\n", 3,
       "Warning: the ENVI header " + name + " describes 3 bands; only the first band is read.\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    qeltest::write_file(name, c.text);
    QelRasterHeader h;
    QelRecordedReport report;
    h = qel_read_envi_header_file(name, QelRasterReading());
    EXPECT_EQ(report.text(), c.console);
    EXPECT_EQ(report.text(QelReportChannel::Warning), c.console);
    EXPECT_EQ(h.Bands, c.bands);
    EXPECT_EQ(h.NCols, 3);
    EXPECT_EQ(h.XMinimum, 100.0f);
    EXPECT_EQ(h.YMinimum, 200.0f);
  }

  // A NaN nodata: NaN cells are nodata, and the grid's nodata value is -9999.
  for (const char* nan_text : {"NaN", "nan", "-nan"})
  {
    qeltest::write_file(name, OtherGrid + "data ignore value = " + nan_text + "\n" + OtherMapInfo + "}\n");
    const QelRasterHeader h = qel_read_envi_header_file(name, QelRasterReading());
    EXPECT_TRUE(h.HasNoDataLine) << nan_text;
    EXPECT_TRUE(h.NoData.MatchNaN) << nan_text;
    EXPECT_EQ(h.NoData.NoDataValue, -9999) << nan_text;
    EXPECT_TRUE(h.NoData.is_nodata(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(h.NoData.is_nodata(-9999.5));
  }
}

TEST(QelRasterFormatOtherWriters, ExtraBandsAreNotTakenForAWrongDataType)
{
  ScratchDir dir;
  QelRasterHeader header;
  header.NRows = 2;
  header.NCols = 2;
  header.Bands = 3;
  header.DataType = 13;
  // Three bands of 4-byte cells: neither a size warning nor a wrong width.
  qeltest::write_file(dir.file("d.bil"), std::string(48, '\0'));
  {
    QelRecordedReport report;
    // 3 bands of 4 cells of 4 bytes are 48 bytes. Left out of the count, the two further bands
    // would look like 32 bytes too many.
    qel_check_binary_data_size(dir.file("d.bil"), header, 4);
    EXPECT_TRUE(report.messages().empty()) << report.text();
  }
  // The width comes from the file size divided by the cells of all the bands: 48 / (4 * 3) = 4.
  // Divided by the cells of one band it would be 12, which is not a width type 13 can have.
  EXPECT_EQ(qel_plan_envi_cells(header, "x.hdr", dir.file("d.bil"), false).CellWidth, 4);
  // More than the three bands: the warning counts all of them.
  qeltest::write_file(dir.file("d.bil"), std::string(52, '\0'));
  QelRecordedReport report;
  qel_check_binary_data_size(dir.file("d.bil"), header, 4);
  ASSERT_EQ(report.messages().size(), 1u);
  EXPECT_EQ(report.warnings()[0].Text,
            "Warning: the data file \"" + dir.file("d.bil") +
                "\" holds 52 bytes, more than the 48 that 2 rows of 2 cells of 4 bytes in 3 bands need; check the "
                "header's data type and size.\n");
}

TEST(QelRasterFormatOtherWriters, MapInfoInDegrees)
{
  // Either sign is enough: a projection name that starts with "geographic", whatever its case and
  // leading blanks, or a units element that says degrees. The fourth text shows that the unit
  // decides even when the projection says UTM.
  const struct
  {
    std::string map_info;
    bool degrees;
  } cases[] = {
      {"Geographic Lat/Lon, 1, 1, 15.0, 45.0, 0.001, 0.001, WGS-84", true},
      {" geographic Lat/Lon, 1, 1, 15.0, 45.0, 0.001, 0.001", true},
      {"Geographic Lat/Lon, 1, 1, 15.0, 45.0, 0.001, 0.001, WGS-84, units=Degrees", true},
      {"UTM, 1, 1, 15.0, 45.0, 0.001, 0.001, 16, North, WGS-84, units = degrees", true},
      {"UTM, 1, 1, 500000, 4000000, 30, 30, 16, North, WGS-84", false},
      {"UTM, 1, 1, 500000, 4000000, 30, 30, 16, North, WGS-84, units=Meters", false},
      {"Lambert Conformal Conic, 1, 1, 500000, 4000000, 30, 30, WGS-84, units=Meters", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel_map_info_in_degrees({{"ENVI_map_info", c.map_info}}), c.degrees) << c.map_info;
  EXPECT_FALSE(qel_map_info_in_degrees({}));
}

TEST(QelRasterFormatOtherWriters, HeadersMustBeSmallRegularFiles)
{
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("folder.hdr").c_str(), 0755), 0);
  // Opening a pipe that nobody writes to blocks, and /dev/zero never ends. The kind of file
  // therefore has to be looked up before it is opened and read, and through the symbolic link, so
  // that the device behind it is seen.
  ASSERT_EQ(mkfifo(dir.file("pipe.hdr").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero.hdr").c_str()), 0);
  // A sparse file just over the limit.
  {
    // The inner block closes the stream, which writes the last byte before the readers look at the
    // size. The seek goes to 16777216 + 1 and one byte is added, so the file holds 16777218 bytes
    // while taking up hardly any room on disk.
    std::ofstream big(dir.file("big.hdr"), std::ios::binary);
    big << "ENVI\n";
    big.seekp((std::streamoff(16) << 20) + 1);
    big << '\n';
  }
  const std::string prefix = "\nFATAL ERROR: the header file \"";
  const struct
  {
    std::string file;
    std::string message;
  } cases[] = {
      {dir.file("folder.hdr"), prefix + dir.file("folder.hdr") + "\" is a directory, not a file\n"},
      {dir.file("pipe.hdr"), prefix + dir.file("pipe.hdr") + "\" is not a regular file (a device, pipe or socket)\n"},
      {dir.file("zero.hdr"), prefix + dir.file("zero.hdr") + "\" is not a regular file (a device, pipe or socket)\n"},
      {dir.file("big.hdr"),
       prefix + dir.file("big.hdr") + "\" holds 16777218 bytes, more than the 16777216 a raster header can have\n"},
      {dir.file("NULL.hdr"), prefix + dir.file("NULL.hdr") +
                                 "\" doesn't exist: a raster is needed here, but the parameter that names it is unset "
                                 "(NULL); set it to the raster's name without extension\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.file);
    // Both header readers must give the same text, so these checks may not depend on the format.
    // NULL.hdr is never created: its name alone leads to the advice about the unset parameter.
    for (bool envi : {true, false})
    {
      const auto result = qeltest::run_in_child([&c, envi] {
        if (envi)
          qel_read_envi_header_file(c.file, QelRasterReading());
        else
          qel_read_esri_header_file(c.file, QelRasterReading());
      });
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.standard_output, c.message);
    }
  }

  // Data files: a pipe would block the read, a directory is no data.
  QelRasterHeader header;
  header.NRows = 1;
  header.NCols = 1;
  ASSERT_EQ(mkfifo(dir.file("pipe.bil").c_str(), 0644), 0);
  // The directory made earlier for the header cases serves again as a data file. Here one message
  // covers directories and pipes alike, whereas the header readers tell them apart.
  for (const std::string& data : {dir.file("pipe.bil"), dir.file("folder.hdr")})
  {
    const auto result = qeltest::run_in_child([&] { read_rows(data, header, QelCellType::Float32, 4); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "\nFATAL ERROR: the data file \"" + data +
                                          "\" is not a regular file (a directory, device, pipe or socket)\n");
  }
}

TEST(QelRasterFormatOtherWriters, KeysWithoutCaseAndEveryLineEndAreRead)
{
  ScratchDir dir;
  const std::string name = dir.file("x.hdr");
  // One header in four spellings, and the checks after the loop's read are the same for each. With
  // bare CR line ends, a reader that splits at line feeds alone would see a single line and find
  // no keys.
  const struct
  {
      const char* label;
      std::string text;
  } cases[] = {
      {"upper-case keys", "ENVI\nSAMPLES = 3\nLINES = 2\nDATA TYPE = 4\nMAP INFO = {UTM, 1, 1, 100, 260, 30, 30, "
                          "13, North, WGS-84}\nData Ignore Value = -5\n"},
      {"CR line ends", "ENVI\rsamples = 3\rlines = 2\rdata type = 4\rmap info = {UTM, 1, 1, 100, 260, 30, 30, 13, "
                       "North, WGS-84}\rdata ignore value = -5\r"},
      {"CR LF line ends", "ENVI\r\nsamples = 3\r\nlines = 2\r\ndata type = 4\r\nmap info = {UTM, 1, 1, 100, "
                          "260, 30, 30, 13, North, WGS-84}\r\ndata ignore value = -5\r\n"},
      {"a key twice with one value", MinimalEnvi + "samples = 3\ndata ignore value = -5\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    qeltest::write_file(name, c.text);
    QelRasterHeader h;
    {
      // The header variable is declared outside this block so that the recorder is gone before the
      // values are checked, while the header read under it stays available.
      QelRecordedReport report;
      h = qel_read_envi_header_file(name, QelRasterReading());
      EXPECT_TRUE(report.messages().empty()) << report.text();
    }
    EXPECT_EQ(h.NCols, 3);
    EXPECT_EQ(h.NRows, 2);
    EXPECT_EQ(h.DataResolution, 30.0f);
    EXPECT_EQ(h.XMinimum, 100.0f);
    EXPECT_EQ(h.YMinimum, 200.0f);
    EXPECT_EQ(h.NoData.NoDataValue, -5);
    int zone = 0;
    bool north = false;
    // The zone is found only if the map info was stored under its usual key and cleared of its
    // line end, so this also covers "MAP INFO" in upper case and the CR forms.
    EXPECT_TRUE(qel_read_UTM_zone(h.GeoReferencingStrings, zone, north));
    EXPECT_EQ(zone, 13);
  }
}

TEST(QelRasterFormatOtherWriters, CellSizesThatDifferAreRefusedAndEqualOnesInAnyFormAreNot)
{
  ScratchDir dir;
  const std::string name = dir.file("x.hdr");
  const std::string warning = "Warning! Loading ENVI DEM, but X and Y data spacing are different!\n";
  // Equal sizes written differently, or within a part in a million.
  for (const char* sizes : {"30, 30.0", "30, 3e1", "30, 30.00001"})
  {
    qeltest::write_file(name, OtherGrid + "map info = {UTM, 1, 1, 100, 260, " + sizes + ", 13, North}\n");
    QelRasterHeader h;
    {
      QelRecordedReport report;
      h = qel_read_envi_header_file(name, QelRasterReading());
      EXPECT_TRUE(report.messages().empty()) << sizes << "\n" << report.text();
    }
    EXPECT_EQ(h.DataResolution, 30.0f);
  }
  const struct
  {
      const char* sizes;
      const char* x;
      // x and y are repeated as texts because the message quotes the sizes in short form. The last
      // case differs by about 0.3 percent, small but far beyond the tolerance. The suggested
      // command uses the x size for both directions.
      const char* y;
  } cases[] = {{"30, 20", "30", "20"}, {"0.5, 0.25", "0.5", "0.25"}, {"30, 30.1", "30", "30.1"}};
  for (const auto& c : cases)
  {
    qeltest::write_file(name, OtherGrid + "map info = {UTM, 1, 1, 100, 260, " + c.sizes + ", 13, North}\n");
    const auto result = qeltest::run_in_child([&name] { qel_read_envi_header_file(name, QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1) << c.sizes;
    // The warning comes first and the fatal message after it, both on standard output. The order
    // is part of the expected text.
    EXPECT_EQ(result.standard_output,
              warning + "\nFATAL ERROR: the map info of \"" + name + "\" gives cells of " + c.x + " in x and " + c.y +
                  " in y (line 5); the analyses need square cells: resample the raster first, e.g. gdalwarp -of "
                  "ENVI -tr " + c.x + " " + c.x + " <raster> <name>.bil\n");
  }
  // Cells in degrees are reprojected, into the UTM zone of the grid's centre
  // (3 x 2 cells from 15 E, 45 N: zone 33N).
  qeltest::write_file(name, OtherGrid + "map info = {Geographic Lat/Lon, 1, 1, 15, 45, 0.0008, 0.0005, WGS-84}\n");
  // The zone follows from the centre of the grid: 15 + 1.5 * 0.0008 = 15.0012 degrees east, and
  // (15.0012 + 180) / 6 = 32.5, so 32 whole zones lie to the west and the centre is in 33. The
  // latitude is positive, which makes it the northern one.
  const auto result = qeltest::run_in_child([&name] { qel_read_envi_header_file(name, QelRasterReading()); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            warning + "\nFATAL ERROR: the map info of \"" + name + "\" gives cells of 0.0008 in x and 0.0005 in y "
                      "(line 5); they are in degrees (geographic coordinates), and the analyses need a DEM projected "
                      "in metres: reproject it first, e.g. gdalwarp -of ENVI -t_srs EPSG:32633 <raster> <name>.bil "
                      "(WGS 84 / UTM zone 33N, the zone of its centre)\n");
}

TEST(QelRasterFormatOtherWriters, DatumsAreReadFromTheMapInfoOrTheCoordinateSystemAndSorted)
{
  QelGeoReferencing georeferencing;
  EXPECT_EQ(qel_georeferencing_datum(georeferencing), "");
  georeferencing[QelCoordinateSystemKey] = "PROJCS[\"x\",GEOGCS[\"y\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\"]]]]";
  // The element after the hemisphere is a unit here and must not be taken for a datum. The name
  // then comes from the DATUM entry of the coordinate system text.
  georeferencing[QelMapInfoKey] = "UTM, 1, 1, 500000, 4000000, 30, 30, 32, North, units=Meters";
  EXPECT_EQ(qel_georeferencing_datum(georeferencing), "D_ETRS_1989");
  // Both texts now name a datum and the map info wins, although the other still says D_ETRS_1989.
  // The blank at the end is cut off, since the name is compared with known spellings afterwards.
  georeferencing[QelMapInfoKey] = "UTM, 1, 1, 500000, 4000000, 30, 30, 32, North, European 1950 ";
  EXPECT_EQ(qel_georeferencing_datum(georeferencing), "European 1950");

  // The same datum appears under several spellings, with a D_ prefix, underscores, blanks or a
  // short form, and has to land in the same class. The classes tell how far coordinates move when
  // the datum is taken for WGS 84, from nothing to hundreds of metres.
  const struct
  {
      const char* datum;
      QelDatumShift shift;
  } cases[] = {
      {"WGS-84", QelDatumShift::None},
      {"D_WGS_1984", QelDatumShift::None},
      {"World Geodetic System 1984", QelDatumShift::None},
      {"North America 1983", QelDatumShift::MetreOrTwo},
      {"D_North_American_1983", QelDatumShift::MetreOrTwo},
      {"NAD83(2011)", QelDatumShift::MetreOrTwo},
      {"D_ETRS_1989", QelDatumShift::MetreOrTwo},
      {"Geocentric Datum of Australia 1994", QelDatumShift::MetreOrTwo},
      {"GDA2020", QelDatumShift::MetreOrTwo},
      {"D_NZGD_2000", QelDatumShift::MetreOrTwo},
      {"North America 1927", QelDatumShift::TensToHundredsOfMetres},
      {"European 1950", QelDatumShift::TensToHundredsOfMetres},
      {"Ordnance Survey of Great Britain '36", QelDatumShift::TensToHundredsOfMetres},
      {"Tokyo", QelDatumShift::TensToHundredsOfMetres},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel_datum_shift(c.datum), c.shift) << c.datum;
}

TEST(QelRasterFormatOtherWriters, MapUnitsOtherThanMetresAreNamed)
{
  // An empty answer means there is no other unit to name: metres in either spelling, or no units
  // element at all. Degrees also give an empty answer, because qel_map_info_in_degrees deals with
  // them; a caller needs both functions to know that a grid is in metres. Another unit is returned
  // as the header writes it.
  const struct
  {
      std::string map_info;
      std::string other_unit;
  } cases[] = {
      {"UTM, 1, 1, 500000, 4000000, 30, 30, 16, North, WGS-84", ""},
      {"UTM, 1, 1, 500000, 4000000, 30, 30, 16, North, WGS-84, units=Meters", ""},
      {"UTM, 1, 1, 500000, 4000000, 30, 30, 16, North, WGS-84, units=metres", ""},
      {"UTM, 1, 1, 500000, 4000000, 30, 30, 16, North, WGS-84, units=Degrees", ""},
      {"UTM, 1, 1, 500000, 4000000, 30, 30, 16, North, WGS-84, units=Feet", "Feet"},
      {"UTM, 1, 1, 500000, 4000000, 30, 30, 16, North, WGS-84, units = US_Feet", "US_Feet"},
      {"UTM, 1, 1, 500, 4000, 0.03, 0.03, 16, North, WGS-84, units=Kilometers", "Kilometers"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel_map_info_other_unit({{"ENVI_map_info", c.map_info}}), c.other_unit) << c.map_info;
  EXPECT_EQ(qel_map_info_other_unit({}), "");
}

TEST(QelRasterFormatMissingFiles, MissingHeadersSayWhatTheUserMostLikelyMeant)
{
  ScratchDir dir;
  qeltest::write_file(dir.file("dem.hdr"), MinimalEnvi);
  qeltest::write_file(dir.file("dem.bil"), std::string(24, '\0'));
  qeltest::write_file(dir.file("jb.tif"), "II*");
  const std::string convert =
      ": the programs read ENVI .bil rasters with an ENVI .hdr header; convert it with gdal_translate -of ENVI ";
  // The advice depends on what lies beside the missing header. "./dem.bil.hdr" without .bil leads
  // to dem, which exists, so the extension is named as the cause. jb.tif is there without a
  // header, so a conversion is suggested. other.hdr has nothing like it nearby and gets the bare
  // message.
  const struct
  {
      const char* label;
      std::string header;  // relative to the scratch directory, where the reader runs
      std::string message;
  } cases[] = {
      {"name with its extension", "./dem.bil.hdr",
       "\"./dem.bil.hdr\" doesn't exist; the raster is named with its extension: give its name without it, "
       "\"dem\"\n"},
      {"GeoTIFF named without extension", "./jb.hdr",
       "\"./jb.hdr\" doesn't exist; there is \"./jb.tif\", which is not an ENVI raster" + convert +
           "./jb.tif ./jb.bil\n"},
      {"GeoTIFF named with its extension", "jb.tif.hdr",
       "\"jb.tif.hdr\" doesn't exist; \"jb.tif\" is not an ENVI raster" + convert +
           "jb.tif jb.bil and give the name without its extension, \"jb\"\n"},
      {"relative directory that is not there", "data/dem.hdr",
       "\"data/dem.hdr\" doesn't exist; the directory \"data\" does not exist: a relative read path is taken "
       "from the directory the program is started in (" + dir.path() + ")\n"},
      {"nothing to suggest", "./other.hdr", "\"./other.hdr\" doesn't exist\n"},
  };
  for (const auto& c : cases)
  {
    const auto result = qeltest::run_in_child([&] {
      // The working directory belongs to the whole process, so it is changed in the child and the
      // test program keeps its own. Status 99 marks a failed change of directory, which could
      // otherwise be taken for the reader's own exit with 1.
      if (chdir(dir.path().c_str()) != 0)
        std::exit(99);
      qel_read_envi_header_file(c.header, QelRasterReading());
    });
    EXPECT_EQ(result.exit_status, 1) << c.label;
    EXPECT_EQ(result.standard_output, "\nFATAL ERROR: the header file " + c.message) << c.label;
  }
}
