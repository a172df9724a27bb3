// The map info of an ENVI header: which pixel its easting and northing
// locate, and the refusal of cells that are not square however many
// elements the map info has.
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelNumberText.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <string>

using qeltest::ScratchDir;

namespace
{
// A header of `rows` x 4 float cells with the given map info.
std::string header_with(int rows, const std::string& map_info)
{
  return "ENVI\nsamples = 4\nlines = " + std::to_string(rows) + "\ndata type = 4\nmap info = {" + map_info + "}\n";
}
}  // namespace

TEST(QelRasterFormatMapInfo, NonSquareCellsAreRefusedWhateverTheNumberOfElements)
{
  // 60 m in x and 30 m in y: the map info of a 60 x 30 grid taken as 60 m
  // squares would stretch it twofold north to south. Seven elements end at
  // the y size; eight and more go on with zone, hemisphere and datum.
  ScratchDir dir;
  const std::string name = dir.file("x.hdr");
  for (const char* map_info : {"Geographic Lat/Lon, 1, 1, 100, 260, 60, 30",
                               "UTM, 1, 1, 100, 260, 60, 30, 13", "UTM, 1, 1, 100, 260, 60, 30, 13, North, WGS-84"})
  {
    SCOPED_TRACE(map_info);
    qeltest::write_file(name, header_with(3, map_info));
    const auto result = qeltest::run_in_child([&name] { qel_read_envi_header_file(name, QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\nFATAL ERROR: the map info of \"" + name +
                                                              "\" gives cells of 60 in x and 30 in y (line 5)"))
        << result.standard_output;
  }
  // Six elements give one size for both directions; seven that agree are
  // square.
  for (const char* map_info : {"Geographic Lat/Lon, 1, 1, 100, 260, 60", "Geographic Lat/Lon, 1, 1, 100, 260, 60, 60"})
  {
    SCOPED_TRACE(map_info);
    qeltest::write_file(name, header_with(3, map_info));
    QelRasterHeader header;
    {
      QelRecordedReport report;
      header = qel_read_envi_header_file(name, QelRasterReading());
      EXPECT_TRUE(report.messages().empty()) << report.text();
    }
    EXPECT_EQ(header.DataResolution, 60.0f);
    EXPECT_EQ(header.XMinimum, 100.0f);
    EXPECT_EQ(header.YMinimum, 260.0f - 3 * 60.0f);
  }
}

TEST(QelRasterFormatMapInfo, EveryReferencePixelOfOneGridPlacesItTheSame)
{
  // A grid of 5 rows of 4 cells of 30 m whose upper-left corner is at
  // (1000, 5150). Pixel (i, j), counted from (1, 1) at that corner with i
  // along a row and j down a column, lies at (1000 + 30 (i - 1),
  // 5150 - 30 (j - 1)); a map info naming any pixel gives the same grid.
  ScratchDir dir;
  const std::string name = dir.file("x.hdr");
  const struct
  {
      double i, j;
  } pixels[] = {{1, 1}, {3, 1}, {1, 4}, {3, 2}, {2.5, 1.5}, {4.75, 5.25}, {0.5, 0.5}};
  for (const auto& p : pixels)
  {
    const double easting = 1000 + 30 * (p.i - 1), northing = 5150 - 30 * (p.j - 1);
    const std::string map_info = "UTM, " + qel_format_general(p.i, 6) + ", " + qel_format_general(p.j, 6) + ", " +
                                 qel_format_general(easting, 10) + ", " + qel_format_general(northing, 10) +
                                 ", 30, 30, 13, North, WGS-84";
    SCOPED_TRACE(map_info);
    qeltest::write_file(name, header_with(5, map_info));
    QelRasterHeader header;
    {
      QelRecordedReport report;
      header = qel_read_envi_header_file(name, QelRasterReading());
      EXPECT_TRUE(report.messages().empty()) << report.text();
    }
    EXPECT_EQ(header.XMinimum, 1000.0f);
    EXPECT_EQ(header.YMinimum, 5150.0f - 5 * 30.0f);
    EXPECT_EQ(header.DataResolution, 30.0f);
  }
}
