// Points without a position in a table the programs wrote (the nodata
// latitude and longitude of cells outside their UTM zone's domain) are left
// out with one warning for the table, not one a line.
#include "points/QelSpatialCSVReader.hpp"
#include "TestSupport.hpp"
#include "TestReports.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using qeltest::ScratchDir;

namespace
{
int count_of(const std::string& text, const std::string& fragment)
{
  int count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
    ++count;
  return count;
}
}  // namespace

TEST(QelSpatialCSVReaderPositions, PointsWithoutAPositionAreLeftOutWithOneWarning)
{
  ScratchDir dir;
  const std::string table = dir.file("sources.csv");
  qeltest::write_file(table, "id,latitude,longitude\n1,36.5,-84.1\n2,-9999,-9999\n3,-9999,-9999\n4,-9999,-9999\n");
  std::optional<QelSpatialCSVReader> points;
  const std::string printed = qeltest::reported([&] { points.emplace(table); });
  EXPECT_EQ(count_of(printed, "is skipped"), 0) << printed;
  EXPECT_EQ(count_of(printed, "Warning: 3 data lines of " + table +
                                  " have the nodata latitude and longitude (-9999) and no position; they are left "
                                  "out.\n"),
            1)
      << printed;
  EXPECT_EQ(count_of(printed, "skipped in"), 0) << printed;
  ASSERT_EQ(points->get_latitude().size(), 1u);
  EXPECT_EQ(points->get_latitude()[0], 36.5);

  // Other lines that are no point keep their own warning, and the count
  // covers them all.
  qeltest::write_file(table, "id,latitude,longitude\n1,36.5,-84.1\n2,-9999,-9999\n3,95,-84\n4,-9999,12\n");
  const std::string mixed = qeltest::reported([&] { points.emplace(table); });
  EXPECT_EQ(count_of(mixed, "Warning: line 4 of " + table + " has the latitude \"95\", which is not a latitude; the "
                                                             "line is skipped.\n"),
            1)
      << mixed;
  // One of the two coordinates at -9999 is no nodata position.
  EXPECT_EQ(count_of(mixed, "Warning: line 5 of " + table + " has the latitude \"-9999\""), 1) << mixed;
  EXPECT_EQ(count_of(mixed, "Warning: 1 data line of " + table + " has the nodata latitude and longitude (-9999) and "
                                                                  "no position; it is left out.\n"),
            1)
      << mixed;
  EXPECT_EQ(count_of(mixed, "Warning: 3 data lines were skipped in " + table + "; 1 points are used.\n"), 1) << mixed;
}
