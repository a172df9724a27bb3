// A channel-head method that finds no head stops as the area threshold does:
// "there are no sources.", the method, the step that kept nothing, the key
// that decides it with its value, and the figure that would give a head. The
// figure is checked by running again at it and just beyond it.
#include "RidgeValleys.hpp"
#include "TestPrograms.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelNumberText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

using qeltest::CommandResult;
using qeltest::ScratchDir;

namespace
{
const char* const kChannelExtraction = "qelmo-channel-extraction";
const char* const kCoupling = "qelmo-hillslope-channel-coupling";
const char* const kNoSources = "\nFATAL ERROR: there are no sources. \n";

CommandResult run_method(const char* program, const ScratchDir& dir, const std::string& switches)
{
  const std::string quiet = std::string(program) == kChannelExtraction ? "print_area_threshold_channels: false\n" : "";
  return qeltest::run_program_with_driver(program, dir, quiet + switches);
}

// The line of the stop after "there are no sources.", or "" without one.
std::string stop_line(const CommandResult& result)
{
  const std::size_t start = result.standard_output.find(kNoSources);
  if (start == std::string::npos)
    return "";
  const std::size_t begin = start + std::string(kNoSources).size();
  return result.standard_output.substr(begin, result.standard_output.find('\n', begin) - begin);
}

// The figure of a stop's last sentence, "Set <key> to at most <figure> ..."
// or "Set <key> below <figure> ...".
std::string figure_of(const std::string& line, const std::string& key)
{
  std::smatch match;
  if (!std::regex_search(line, match, std::regex("Set " + key + " (to at most|below) ([^ ]+) to ")))
    return "";
  return match[2];
}

// The float next to the text `figure`, towards `direction`, as text.
std::string next_float(const std::string& figure, float direction)
{
  float value = 0;
  EXPECT_EQ(qel_read_float(figure, value), QelNumberReading::Number) << figure;
  return qel_format_shortest(std::nextafter(value, direction));
}

// Runs at the figure (or just inside it) and just beyond: the first gets
// past the step that `stop_start` names (a later step may still keep
// nothing), the second stops there again.
void expect_figure_is_the_boundary(const char* program, const ScratchDir& dir, const std::string& switches,
                                   const std::string& key, const std::string& inside, const std::string& outside,
                                   const std::string& stop_start)
{
  SCOPED_TRACE(key + ": " + inside + " / " + outside);
  const CommandResult past = run_method(program, dir, switches + key + ": " + inside + "\n");
  EXPECT_NE(stop_line(past).rfind(stop_start, 0), 0u) << past.standard_output;
  const CommandResult again = run_method(program, dir, switches + key + ": " + outside + "\n");
  EXPECT_EQ(again.exit_status, 1) << again.standard_output;
  EXPECT_EQ(stop_line(again).rfind(stop_start, 0), 0u) << stop_line(again);
}

struct SkeletonMethod
{
    const char* program;
    const char* name;
    const char* switch_line;
};
const SkeletonMethod kSkeletonMethods[] = {
    {kChannelExtraction, "dreich", "print_dreich_channels: true\n"},
    {kChannelExtraction, "Wiener", "print_wiener_channels: true\n"},
    {kChannelExtraction, "Perona-Malik", "print_perona_malik_channels: true\n"},
    {kCoupling, "Wiener", "print_wiener_channels: true\n"},
    {kCoupling, "Perona-Malik", "print_perona_malik_channels: true\n"},
};
}  // namespace

TEST(QelChannelHeadStops, SkeletonMethodsNameTheAreaThatKeptNoChannelCell)
{
  // The valleys of the fixture drain a few thousand cells: a pruning area of
  // 1e9 cells leaves no channel cell.
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"));
  for (const SkeletonMethod& method : kSkeletonMethods)
  {
    SCOPED_TRACE(std::string(method.program) + " " + method.name);
    const std::string start = std::string("The ") + method.name + " method found no channel cell: none of the ";
    const CommandResult result = run_method(method.program, dir, std::string(method.switch_line) +
                                                                     "pruning_drainage_area: 1e9\n");
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    const std::string line = stop_line(result);
    EXPECT_EQ(line.rfind(start, 0), 0u) << line;
    EXPECT_TRUE(qeltest::contains(line, " cells whose tangential curvature passes the quantile-quantile threshold "
                                        "drains more than pruning_drainage_area: 1e9 cells: the most any of them "
                                        "drains is "))
        << line;
    const std::string most = figure_of(line, "pruning_drainage_area");
    ASSERT_FALSE(most.empty()) << line;
    EXPECT_TRUE(qeltest::contains(line, "drains is " + most + " cells (D-infinity, the cell counting itself). Set "
                                        "pruning_drainage_area below " + most + " to keep a channel cell."))
        << line;
    // Just below the figure the most draining cell is a channel cell of a
    // patch of one; at the figure it is pruned.
    expect_figure_is_the_boundary(method.program, dir,
                                  std::string(method.switch_line) + "connected_components_threshold: 1\n",
                                  "pruning_drainage_area", next_float(most, 0.0f), most, start);
  }
}

TEST(QelChannelHeadStops, SkeletonMethodsNameThePatchSizeThatKeptNoPatch)
{
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"));
  for (const SkeletonMethod& method : kSkeletonMethods)
  {
    SCOPED_TRACE(std::string(method.program) + " " + method.name);
    const std::string start = std::string("The ") + method.name + " method found no channel patch: no connected "
                                                                  "patch of its ";
    const CommandResult result =
        run_method(method.program, dir, std::string(method.switch_line) + "connected_components_threshold: 1000000\n");
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    const std::string line = stop_line(result);
    EXPECT_EQ(line.rfind(start, 0), 0u) << line;
    // A coupling run that computes its sources no longer blames a channel
    // heads file.
    EXPECT_FALSE(qeltest::contains(result.standard_output, "sources filename"));
    const std::string largest = figure_of(line, "connected_components_threshold");
    ASSERT_FALSE(largest.empty()) << line;
    EXPECT_TRUE(qeltest::contains(line, " channel cells holds connected_components_threshold: 1000000 cells: the "
                                        "largest holds " + largest + ". Set connected_components_threshold to at "
                                        "most " + largest + " to keep a patch."))
        << line;
    expect_figure_is_the_boundary(method.program, dir, method.switch_line, "connected_components_threshold", largest,
                                  std::to_string(std::stoi(largest) + 1), start);
  }
}

TEST(QelChannelHeadStops, SkeletonMethodsNameTheCurvatureWhenNoCellPassesIt)
{
  // On valleys 45 cells of 5 m wide no cell of the Wiener-filtered surface
  // passes the quantile-quantile threshold of its tangential curvature.
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"), 0, 45, 5.0f);
  const CommandResult result = run_method(kChannelExtraction, dir, "print_wiener_channels: true\n");
  EXPECT_EQ(result.exit_status, 1) << result.standard_output;
  EXPECT_EQ(stop_line(result), "The Wiener method found no channel cell: no cell of the filtered DEM has a tangential "
                               "curvature (fitted within surface_fitting_radius: 6 m) above the quantile-quantile "
                               "threshold, which the curvatures themselves set.");
}

TEST(QelChannelHeadStops, TheDreichMethodNamesItsProfilesWhenNoneBreaks)
{
  // Valleys 30 cells of 5 m long: with no junction below a skeleton head, its
  // chi profile runs from the head's farthest upslope node to the head, too
  // short to break with 10 nodes on each side; one junction down it breaks.
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"), 0, 30, 5.0f);
  const std::string skeleton = "print_dreich_channels: true\nconnected_components_threshold: 1\n"
                               "pruning_drainage_area: 10\n";
  const CommandResult result = run_method(kChannelExtraction, dir, skeleton + "number_of_junctions_dreich: 0\n");
  EXPECT_EQ(result.exit_status, 1) << result.standard_output;
  const std::string line = stop_line(result);
  const std::regex expected("The dreich method found no channel head: no chi-elevation profile of its [0-9]+ "
                            "skeleton heads? \\(each from the head down to number_of_junctions_dreich: 0 junctions "
                            "below it, with m_over_n: 0\\.5 and A_0: 1\\) breaks off the edge of the data with "
                            "at least 10 nodes on each side of the break\\. A larger number_of_junctions_dreich makes "
                            "the profiles longer\\.");
  EXPECT_TRUE(std::regex_match(line, expected)) << line;
  // The keys that decide it are named before the stop.
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "The keys that decide this, with their values in this run: number_of_junctions_dreich: "
                                "0, m_over_n: 0.5, A_0: 1.\n" + std::string(kNoSources)))
      << result.standard_output;
  const CommandResult longer = run_method(kChannelExtraction, dir, skeleton + "number_of_junctions_dreich: 1\n");
  EXPECT_EQ(longer.exit_status, 0) << longer.standard_output;
}

namespace
{
// The ridge-and-valley fixture on 320 cells of 20 m a side, whose valleys
// the Pelletier method finds inside its border of 100 cells.
const char* const kPelletier = "print_pelletier_channels: true\n";
}  // namespace

TEST(QelChannelHeadStops, ThePelletierMethodNamesTheCurvatureThresholdAndTheLargestCurvature)
{
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"), 0, 320, 20.0f);
  const std::string start = "The Pelletier method found no channel head: of the cells of the Wiener-filtered DEM "
                            "whose tangential curvature over 25 m is positive, none has a tangential curvature "
                            "(fitted within surface_fitting_radius: 6 m) above curvature_threshold: 1 (1/m): the "
                            "largest is ";
  const CommandResult result = run_method(kChannelExtraction, dir, std::string(kPelletier) + "curvature_threshold: 1\n");
  EXPECT_EQ(result.exit_status, 1) << result.standard_output;
  const std::string line = stop_line(result);
  const std::string largest = figure_of(line, "curvature_threshold");
  ASSERT_FALSE(largest.empty()) << line;
  EXPECT_EQ(line, start + largest + ". Set curvature_threshold below " + largest + " to get a channel head.");
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "The keys that decide this, with their values in this run: curvature_threshold: 1, "
                                "minimum_drainage_area: 400, surface_fitting_radius: 6.\n" + std::string(kNoSources)));
  // Below the largest curvature its cell seeds a head; at it none does.
  expect_figure_is_the_boundary(kChannelExtraction, dir, std::string(kPelletier) + "minimum_drainage_area: 0\n",
                                "curvature_threshold", next_float(largest, 0.0f), largest,
                                "The Pelletier method found no channel head: ");
}

TEST(QelChannelHeadStops, ThePelletierMethodNamesTheMinimumAreaAndTheLargestLink)
{
  ScratchDir dir;
  qeltest::write_ridge_and_valley_dem(dir.file("dem"), 0, 320, 20.0f);
  const std::string switches = std::string(kPelletier) + "curvature_threshold: 0.000075\n";
  const CommandResult result = run_method(kChannelExtraction, dir, switches + "minimum_drainage_area: 1e12\n");
  EXPECT_EQ(result.exit_status, 1) << result.standard_output;
  const std::string line = stop_line(result);
  const std::string most = figure_of(line, "minimum_drainage_area");
  ASSERT_FALSE(most.empty()) << line;
  // 20 m cells: the area is a whole number of 400 m^2 cells.
  const long long cells = std::stoll(most) / 400;
  EXPECT_EQ(cells * 400, std::stoll(most));
  const std::regex expected("The Pelletier method kept no channel head: each of its [0-9]+ heads drains less than "
                            "minimum_drainage_area: 1e12 m\\^2 at the foot of its first channel link: the most is " +
                            most + " m\\^2 \\(" + std::to_string(cells) +
                            " cells\\)\\. Set minimum_drainage_area to at most " + most +
                            " to keep a channel head\\.");
  EXPECT_TRUE(std::regex_match(line, expected)) << line;
  // At the largest link's area its head is kept; a float above it, none is.
  expect_figure_is_the_boundary(kChannelExtraction, dir, switches, "minimum_drainage_area", most,
                                next_float(most, INFINITY), "The Pelletier method kept no channel head: ");
}

TEST(QelChannelHeadStops, ThePelletierMethodNamesTheBorderOfADemTooSmallForIt)
{
  struct Case
  {
      int side;
      const char* inside;
  };
  for (const Case c : {Case{150, "0 x 0"}, Case{210, "10 x 10"}})
  {
    SCOPED_TRACE(c.side);
    ScratchDir dir;
    qeltest::write_ridge_and_valley_dem(dir.file("dem"), 0, c.side, 20.0f);
    const CommandResult result = run_method(kChannelExtraction, dir, kPelletier);
    EXPECT_EQ(result.exit_status, 1) << result.standard_output;
    const std::string line = stop_line(result);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        line, match,
        std::regex("The Pelletier method found no channel: it finds its heads on a channel network of sources where "
                   "250 cells drain, on the Wiener-filtered DEM without its outer 100 rows and columns, and no cell "
                   "there drains 250 cells: the most is ([0-9]+) \\(of the " + std::to_string(c.side) + " x " +
                   std::to_string(c.side) + " cells of the DEM, " + c.inside + " lie inside that border\\)\\. No key "
                   "sets these numbers: the method needs a DEM with a basin of 250 cells more than 100 cells from "
                   "its edges\\.")))
        << line;
    EXPECT_LT(std::stoi(match[1]), c.side == 150 ? 1 : 101);
  }
}
