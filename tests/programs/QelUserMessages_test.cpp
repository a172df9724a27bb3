// What the programs tell a user at the points where a run goes somewhere the
// user may not expect: where the chi-mapping outlets moved and which of them
// the edge test removed, and where a relative read path was looked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

using qeltest::ScratchDir;

namespace
{
using qeltest::kTreeCols;
using qeltest::kTreeRows;

bool has_line(const std::string& text, const std::string& line)
{
  for (const std::string& l : qeltest::lines_of(text))
    if (l == line)
      return true;
  return false;
}

// The branching tree in `dir` with one outlet point, on the cell (row, col).
void write_tree_with_outlet_at(const ScratchDir& dir, int row, int col)
{
  qeltest::write_utm_bil(dir.file("dem"), kTreeRows, kTreeCols, qeltest::branching_tree_cells());
  qeltest::write_file(dir.file("outlets.csv"),
                      "latitude,longitude\n" + qeltest::lat_long_of_cell(row, col, kTreeRows) + "\n");
}

// The junction whose node is the cell (row, col), from the run's junction
// table; -1 when none is.
int junction_at(const ScratchDir& dir, int row, int col)
{
  const qeltest::CsvTable junctions = qeltest::read_csv(dir.file("run_JN.csv"));
  const std::vector<int> numbers = junctions.int_column("junction");
  const std::vector<int> nodes = junctions.int_column("node");
  // No cell of the tree is nodata, so the nodes count the cells row by row.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i] == row * kTreeCols + col)
      return numbers[i];
  return -1;
}

// Channels from 50 cells: the tree's Strahler orders as drawn (first order
// on the tributaries, second below the two upper confluences, third on the
// trunk), and the junction table to find the junctions by their cells.
const char* const kTreeChannels = "threshold_contributing_pixels: 50\nprint_junctions_to_csv: true\n"
                                  "get_basins_from_outlets: true\nbasin_outlet_csv: outlets.csv\n";
}  // namespace

// The window search starts at the cell below the point and moves down its
// flow path until a window of search_radius_nodes cells holds a channel of
// order 2 or more; the cell of the highest order in that window is the
// outlet. Cells of 10 m: a cardinal step is 10 m, a diagonal 14.1421 m.
TEST(QelUserMessages, ChiMappingOutletsSayWhereTheyMoved)
{
  const struct
  {
      const char* label;
      int row, col;        // the outlet point
      const char* radius;  // the search_radius_nodes line, or the default 100
      int to_row, to_col;  // the channel cell it moves to
      int order;
      int junction_row, junction_col;  // the junction of that cell's link
      const char* move;
  } cases[] = {
      // Down the west tributary (column 14) from row 10: the window at row
      // 28 first reaches row 30, where the confluence cell (30, 15) is the
      // first second-order cell: 19 cells down the column and one diagonal.
      {"tributary, radius 2", 10, 14, "search_radius_nodes: 2\n", 30, 15, 2, 30, 15,
       "20 cells (204.142 m) down its flow path"},
      // The default window spans the whole grid from the first cell below,
      // so the trunk's head (31, 28), the first third-order cell, wins: the
      // outlet on the tributary becomes the trunk's, 13 cells further on.
      {"tributary, default radius", 10, 14, "", 31, 28, 3, 31, 28, "33 cells (338.284 m) down its flow path"},
      // The lower tributary (row 66) joins the trunk at (67, 28), below the
      // trunk's head; the window still picks the head, which is not on the
      // point's flow path: 35 rows and 12 columns away, 370 m in a line.
      {"lower tributary, default radius", 66, 40, "", 31, 28, 3, 31, 28,
       "35 cells (370 m) in a straight line, off its flow path,"},
      // A point on a second-order channel stays where it is, in the link of
      // the confluence junction above it.
      {"second-order channel", 30, 20, "", 30, 20, 2, 30, 15, "0 cells (0 m) down its flow path"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    write_tree_with_outlet_at(dir, c.row, c.col);
    const auto result = qeltest::run_program_with_driver(
        "qelmo-chi-mapping", dir,
        std::string(kTreeChannels) + c.radius + "test_drainage_boundaries: false\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const int junction = junction_at(dir, c.junction_row, c.junction_col);
    ASSERT_GE(junction, 0);
    const std::string expected = "The outlet point 0 of " + dir.path() + "/outlets.csv moved " + c.move +
                                 " to channel node " + std::to_string(c.to_row * kTreeCols + c.to_col) +
                                 ", junction " + std::to_string(junction) + " of stream order " +
                                 std::to_string(c.order) + ".";
    EXPECT_TRUE(has_line(result.standard_output, expected)) << expected << "\n" << result.standard_output;
  }
}

// Every channel of the tree starts on the DEM's edge, so the edge test finds
// an edge cell above every junction and removes every outlet's basin; the
// stop then says so. A point that snaps to no channel (off the DEM) keeps
// the advice to check its coordinates.
TEST(QelUserMessages, ChiMappingNamesTheOutletsTheEdgeTestRemoved)
{
  const std::string keys_line =
      "The keys that decide this, with their values in this run: basin_outlet_csv: outlets.csv, "
      "search_radius_nodes: 2, threshold_contributing_pixels: 50, test_drainage_boundaries: true.";
  {
    ScratchDir dir;
    write_tree_with_outlet_at(dir, 10, 14);
    const auto result = qeltest::run_program_with_driver("qelmo-chi-mapping", dir,
                                                         std::string(kTreeChannels) + "search_radius_nodes: 2\n");
    EXPECT_EQ(result.exit_status, 1);
    const int junction = junction_at(dir, 30, 15);
    ASSERT_GE(junction, 0);
    EXPECT_TRUE(has_line(result.standard_output,
                         "The edge test (test_drainage_boundaries: true) removed the basin of outlet point 0 "
                         "(junction " + std::to_string(junction) + "): the basin reaches the DEM's edge or nodata."))
        << result.standard_output;
    const std::vector<std::string> lines = qeltest::lines_of(result.standard_output);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "I did not find any valid basins from your outlet. The edge test (test_drainage_boundaries: true) "
              "removed the basin of every outlet that snapped to a channel, as named above; set "
              "test_drainage_boundaries: false to keep basins that reach the DEM's edge or nodata (their "
              "drainage area and chi may be incomplete).");
    EXPECT_EQ(lines.back(), keys_line);
  }
  {
    ScratchDir dir;
    write_tree_with_outlet_at(dir, -20, 14);
    const auto result = qeltest::run_program_with_driver("qelmo-chi-mapping", dir,
                                                         std::string(kTreeChannels) + "search_radius_nodes: 2\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(qeltest::contains(result.standard_output, "The edge test")) << result.standard_output;
    const std::vector<std::string> lines = qeltest::lines_of(result.standard_output);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "I did not find any valid basins from your outlet. Check your latitude and longitude (WGS84) "
              "columns.");
    EXPECT_EQ(lines.back(), keys_line);
  }
}

// An outlet point the window search finds no channel for is named with its
// reason, in point order among the moves: off the DEM, or a flow path that
// reaches its base level without coming within search_radius_nodes cells
// of a channel of order 2 or more. The valley's one channel is of the first
// order, so its floor cell (20, 10) runs 9 cells of 10 m down to the outlet
// cell (29, 10), node 29 x 21 + 10 = 619, and is left out at any radius.
TEST(QelUserMessages, ChiMappingNamesTheOutletsTheSnappingLeavesOut)
{
  const std::string off_the_dem = qeltest::lat_long_of_cell(-20, 14, kTreeRows);
  {
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    qeltest::write_file(dir.file("outlets.csv"), "latitude,longitude\n" +
                                                     qeltest::lat_long_of_cell(20, qeltest::kValleyCentre,
                                                                               qeltest::kValleyRows) +
                                                     "\n" + off_the_dem + "\n");
    const auto result = qeltest::run_program_with_driver(
        "qelmo-chi-mapping", dir,
        "threshold_contributing_pixels: 50\nget_basins_from_outlets: true\nbasin_outlet_csv: outlets.csv\n"
        "search_radius_nodes: 3\n");
    EXPECT_EQ(result.exit_status, 1);
    const std::string file = dir.path() + "/outlets.csv";
    EXPECT_TRUE(has_line(result.standard_output,
                         "The outlet point 0 of " + file + " is left out: its flow path runs 9 cells (90 m) down "
                         "to its base level at node 619 without passing within search_radius_nodes (3) cells of a "
                         "channel of stream order 2 or more."))
        << result.standard_output;
    EXPECT_TRUE(has_line(result.standard_output,
                         "The outlet point 1 of " + file + " is left out: it lies off the DEM or on a nodata cell."))
        << result.standard_output;
  }
  {
    // On the tree the first point moves to the west confluence (see above)
    // and the second, off the DEM, is named after it.
    ScratchDir dir;
    qeltest::write_utm_bil(dir.file("dem"), kTreeRows, kTreeCols, qeltest::branching_tree_cells());
    qeltest::write_file(dir.file("outlets.csv"),
                        "latitude,longitude\n" + qeltest::lat_long_of_cell(10, 14, kTreeRows) + "\n" + off_the_dem +
                            "\n");
    const auto result = qeltest::run_program_with_driver(
        "qelmo-chi-mapping", dir, std::string(kTreeChannels) + "search_radius_nodes: 2\ntest_drainage_boundaries: false\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::string file = dir.path() + "/outlets.csv";
    const std::vector<std::string> lines = qeltest::lines_of(result.standard_output);
    const auto valid = std::find(lines.begin(), lines.end(), "The number of valid points is: 1");
    ASSERT_TRUE(valid != lines.end() && valid + 2 < lines.end()) << result.standard_output;
    EXPECT_EQ(valid[1], "The outlet point 0 of " + file + " moved 20 cells (204.142 m) down its flow path to channel "
                        "node " + std::to_string(30 * kTreeCols + 15) + ", junction " +
                        std::to_string(junction_at(dir, 30, 15)) + " of stream order 2.");
    EXPECT_EQ(valid[2], "The outlet point 1 of " + file + " is left out: it lies off the DEM or on a nodata cell.");
  }
}

// A relative read path is taken from the directory the program is started
// in. Started from another directory, where "./" exists but holds no DEM
// (while the write path, given in full, does exist), the stop names the
// directory it looked in; started from the DEM's own directory, the same
// parameter file reads the DEM.
TEST(QelUserMessages, MissingDemUnderARelativeReadPathNamesTheStartingDirectory)
{
  const struct
  {
      const char* program;
      const char* switches;
  } cases[] = {
      {"qelmo-channel-extraction", "threshold_contributing_pixels: 20\n"},
      {"qelmo-chi-mapping", "only_check_parameters: true\n"},
      {"qelmo-hillslope-channel-coupling", "only_check_parameters: true\n"},
      {"qelmo-basic-metrics", "only_check_parameters: true\n"},
      {"qelmo-cosmo-tool", "only_check_parameters: true\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.program);
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    std::filesystem::create_directory(dir.file("elsewhere"));
    qeltest::write_file(dir.file("run.driver"), "read path: ./\nread fname: dem\nwrite path: " + dir.path() +
                                                    "/\nwrite fname: run\n" + c.switches);
    const std::string elsewhere = std::filesystem::canonical(dir.file("elsewhere")).string();
    const auto stopped = qeltest::run_program(c.program, elsewhere, "'" + dir.path() + "/' run.driver");
    EXPECT_EQ(stopped.exit_status, 1);
    EXPECT_EQ(qeltest::last_line(stopped.standard_output),
              "FATAL ERROR: the header file \"./dem.hdr\" doesn't exist; the read path \"./\" is taken relative "
              "to the directory the program is started in (" + elsewhere + "), not to the parameter file's "
              "folder: start the program from the folder the read path assumes or give an absolute read path")
        << stopped.standard_output;

    const auto read = qeltest::run_program(c.program, dir.path(), "'" + dir.path() + "/' run.driver");
    EXPECT_EQ(read.exit_status, 0) << read.standard_output;
  }
}
