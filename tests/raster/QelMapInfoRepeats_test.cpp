// An ENVI header that gives a value twice: the same value written another
// way is one value; two different ones are refused, naming both.
#include "raster/QelRasterFormat.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <string>

using qeltest::ScratchDir;

namespace
{
const std::string kGrid = "ENVI\nsamples = 3\nlines = 2\ndata type = 4\n";
// The upper-left corner is at (100, 260); the two rows of 30 m put the lower edge at 260 - 60 =
// 200, the YMinimum expected below.
const std::string kMapInfo = "map info = {UTM, 1, 1, 100, 260, 30, 30, 13, North, WGS-84, units=Meters}\n";
}  // namespace

TEST(QelMapInfoRepeats, TheSameMapInfoWrittenAnotherWayIsOneValue)
{
  // Between them the repeats vary the blanks, the writing of numbers (1e2 for 100, 3e1 for 30),
  // the case of words and the case of the key.
  const char* const repeats[] = {
      "map info = {UTM,1,1,100,260,30,30,13,North,WGS-84,units=Meters}\n",
      "map info = { UTM , 1.0, 1, 1e2, 260.00, 30, 3e1, 13, north, WGS-84, units = meters }\n",
      "MAP INFO = {UTM, 1, 1, 100, 260, 30, 30, 13, North, WGS-84, units=Meters}\n",
  };
  ScratchDir dir;
  const std::string name = dir.file("x.hdr");
  for (const char* repeat : repeats)
  {
    SCOPED_TRACE(repeat);
    qeltest::write_file(name, kGrid + kMapInfo + repeat);
    QelRasterHeader header;
    {
      // An agreeing repeat must pass in silence, without even a warning.
      QelRecordedReport report;
      header = qel_read_envi_header_file(name, QelRasterReading());
      EXPECT_TRUE(report.messages().empty()) << report.text();
    }
    EXPECT_EQ(header.XMinimum, 100.0f);
    EXPECT_EQ(header.YMinimum, 200.0f);
    EXPECT_EQ(header.DataResolution, 30.0f);
  }
  // Numbers compare as numbers for any key.
  qeltest::write_file(name, kGrid + "samples = 3.0\n" + kMapInfo);
  {
    QelRecordedReport report;
    EXPECT_EQ(qel_read_envi_header_file(name, QelRasterReading()).NCols, 3);
    EXPECT_TRUE(report.messages().empty()) << report.text();
  }
}

TEST(QelMapInfoRepeats, TwoDifferentMapInfosAreRefused)
{
  ScratchDir dir;
  const std::string name = dir.file("x.hdr");
  // Just the easting differs, 130 against 100: one cell of 30 m, which would shift the whole grid.
  const std::string other = "map info = {UTM, 1, 1, 130, 260, 30, 30, 13, North, WGS-84, units=Meters}\n";
  qeltest::write_file(name, kGrid + kMapInfo + other);
  const auto result = qeltest::run_in_child([&] { qel_read_envi_header_file(name, QelRasterReading()); });
  EXPECT_EQ(result.exit_status, 1);
  // Both values are quoted as the file writes them, each with its line, because the reader cannot
  // tell which one is right.
  EXPECT_EQ(result.standard_output,
            "\nFATAL ERROR: the ENVI header \"" + name +
                "\" gives \"map info\" twice, as \"{UTM, 1, 1, 100, 260, 30, 30, 13, North, WGS-84, units=Meters}\" "
                "(line 5) and as \"{UTM, 1, 1, 130, 260, 30, 30, 13, North, WGS-84, units=Meters}\" (line 6); remove "
                "the line that is wrong\n");
}

TEST(QelMapInfoRepeats, ASettingGivenTwiceInOneMapInfoMustAgree)
{
  ScratchDir dir;
  const std::string name = dir.file("x.hdr");
  // The same unit twice, spelt alike but for case and blanks, is one unit.
  qeltest::write_file(name, kGrid + "map info = {UTM, 1, 1, 100, 260, 30, 30, 13, North, WGS-84, units=Meters, "
                                    "units = meters}\n");
  QelRasterHeader header;
  {
    QelRecordedReport report;
    header = qel_read_envi_header_file(name, QelRasterReading());
    EXPECT_TRUE(report.messages().empty()) << report.text();
  }
  // The unit here is metres, given twice, so the function that names another unit returns an empty
  // string.
  EXPECT_EQ(qel_map_info_other_unit(header.GeoReferencingStrings), "");

  // Units are tried in both orders, so that the refusal cannot hang on which comes first; the
  // rotation case shows that the rule is not for units alone.
  const struct
  {
      const char* settings;
      const char* message;
  } refused[] = {
      {"units=Meters, units=Feet", "gives units twice, as Meters and as Feet (line 5)"},
      // The first was taken silently before, whichever it was.
      {"units=Feet, units=Meters", "gives units twice, as Feet and as Meters (line 5)"},
      {"rotation=0, rotation=45", "gives rotation twice, as 0 and as 45 (line 5)"},
  };
  for (const auto& c : refused)
  {
    SCOPED_TRACE(c.settings);
    // Both settings sit in one map info, hence a single line number, 5, in the messages.
    qeltest::write_file(name, kGrid + "map info = {UTM, 1, 1, 100, 260, 30, 30, 13, North, WGS-84, " + c.settings +
                                  "}\n");
    const auto result = qeltest::run_in_child([&] { qel_read_envi_header_file(name, QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "\nFATAL ERROR: the map info of \"" + name + "\" " + c.message +
                                          "; remove the one that is wrong\n");
  }
}
