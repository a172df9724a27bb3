// Helpers of the end-to-end program suites: runs of a program on a parameter
// file in a scratch directory, its answers and help table, and CSV tables
// read back by column.
#ifndef QELMO_TEST_PROGRAMS_HPP
#define QELMO_TEST_PROGRAMS_HPP

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.hpp"

namespace qeltest
{
// The valley fixture of the program suites: a V-shaped valley along the
// centre column draining south, 10 m cells (write_utm_bil's default).
// Hillsides fall 5 m per cell to the valley, the valley 1 m per cell
// downstream, so every hillside cell drains straight across into the valley
// and the valley cell of row r collects (r + 1) x kValleyCols cells.
constexpr int kValleyRows = 30;
constexpr int kValleyCols = 21;
constexpr int kValleyCentre = 10;
float valley_elevation(int row, int col);
// The valley's elevations, row by row from the north.
std::vector<float> valley_cells();
// Writes the valley as the UTM BIL raster `base`.
void write_valley_dem(const std::string& base);

// The branching tree of the outlet-snapping suites: channels drawn cell by
// cell on 80 rows by 56 columns of 10 m, so that the Strahler orders differ
// above and below each confluence. In the west, a channel down column 14
// from the northern edge (its first cell kTreeWestTributary) and one along
// row 31 from the western edge meet at kTreeWestConfluence (30, 15), whose
// second-order channel runs east along row 30; their mirror in the east
// (column 43 from the north, row 31 from the eastern edge) meets at (30, 42)
// and runs west. The two second-order channels meet at kTreeTrunkHead
// (31, 28), where the third-order trunk starts down column 28 to the
// southern edge at (79, 28); a first-order tributary along row 66 from the
// eastern edge joins it at kTreeLowerConfluence (67, 28). Every branch
// enters the next channel diagonally at its first cell, so no branch cell
// touches the channel below its confluence.
//
// A channel cell stands 100 m plus 1 m for every step of its path to the
// outlet (148 m at the trunk's head); any other cell stands 4 m per cell of
// Chebyshev distance above the channel cell that gives it the lowest such
// height, the channels drawn on past the grid's edges so that the edges
// make no hollows. Hillsides so drain straight across into the nearest
// channel and no hillside cell collects more than 28 cells, while every
// channel collects more than 50 within three cells of the edge. A tilt of
// 0.01 m a row and 0.003 m a column over every cell leaves no cell two
// equally steep descents.
constexpr int kTreeRows = 80;
constexpr int kTreeCols = 56;
struct TreeCell
{
    int row;
    int col;
};
constexpr TreeCell kTreeWestTributary{0, 14};
constexpr TreeCell kTreeWestConfluence{30, 15};
constexpr TreeCell kTreeTrunkHead{31, 28};
constexpr TreeCell kTreeLowerConfluence{67, 28};
// The tree's elevations, row by row from the north.
std::vector<float> branching_tree_cells();
// The tree written as `dir`/dem (a UTM .bil) with one outlet on the west
// tributary's channel at row 10 as `dir`/outlets.csv; returns the elevations.
std::vector<float> write_branching_tree_with_outlet(const ScratchDir& dir);
// The cells (row * cols + col) that drain through `outlet` when every cell
// of `elevations` drains to its steepest lower neighbour (a diagonal drop
// counted over sqrt 2 cells; nothing beyond the edges), the outlet
// included. Worked out here rather than by the library's routing; a cell
// whose two steepest descents are nearly equal fails the calling test.
std::set<int> cells_draining_through(const std::vector<float>& elevations, int rows, int cols, TreeCell outlet);

// `text` with every "DIR" replaced by the path of `dir`.
std::string with_scratch_path(std::string text, const ScratchDir& dir);

// The read and write lines of a parameter file in `dir`: the DEM "dem" read
// from it, the prefix "run" written to it, followed by `switches`.
std::string scratch_driver_lines(const ScratchDir& dir, const std::string& switches);
// scratch_driver_lines under a comment line.
std::string scratch_driver_text(const ScratchDir& dir, const std::string& switches);
// The parameter file `driver` (such as an example's) with its read path set to
// the examples folder and its write path to `dir`.
std::string example_driver_text(std::string driver, const ScratchDir& dir);
// A parameter file reading the example DEM and writing the prefix "defaults"
// to `dir`, with nothing else but `switches`: every other key keeps its
// default.
std::string example_dem_driver_text(const ScratchDir& dir, const std::string& switches);
// The grid of the example DEM: 545 rows, 517 columns of 60 m.
constexpr int kExampleRows = 545;
constexpr int kExampleCols = 517;
constexpr double kExampleCellSize = 60.0;
// Checks the slope raster at `slope_base` (bil) against the gradient of the
// quadratic fitted by least squares to the 3 x 3 window of every cell of the
// elevations at `elevation_base` (both on the example DEM's grid). On that
// symmetric window the linear terms of the fit separate from the others: the
// east gradient is the sum of the east column less that of the west column
// over 6 cell sizes, the north gradient likewise with the rows. Cells the
// program leaves nodata are passed over, but most must have a slope.
void expect_slopes_of_3x3_fits(const std::string& elevation_base, const std::string& slope_base);
// Writes `driver` to dir/run.driver and runs the program on it in `dir`, the
// command line ending in `redirect` (such as " </dev/null").
CommandResult run_program_on_driver(const std::string& program, const ScratchDir& dir, const std::string& driver,
                                    const std::string& redirect = "");
// Writes dir/run.driver from scratch_driver_text and runs the program on it.
CommandResult run_program_with_driver(const std::string& program, const ScratchDir& dir,
                                      const std::string& switches);

// True when the command is on the PATH.
bool has_tool(const std::string& tool);
// The last line of a program's output, without its line end.
std::string last_line(const std::string& text);

// Runs `program` on `word` in a scratch directory and checks its answer file:
// status 0 and `answer_file` holding `contents`, beside the marker and
// nothing else. The run is returned for the caller's own checks.
CommandResult expect_answer_file(const std::string& program, const std::string& word,
                                 const std::string& answer_file, const std::string& contents);
// Checks the framed lines ("||" first) of a program's banner in `output`: 57
// characters wide (the citation and version lines, printed whole, apart), and
// at least `framed_lines` of them.
void expect_framed_banner(const std::string& output, int framed_lines, const std::string& word);

// Checks a citation or version answer of `program` to `word` in a scratch
// directory: status 0, nothing on standard error, the answer file holding
// `contents` beside the marker and nothing else, and a banner of at least
// `framed_lines` lines 57 characters wide (the citation and version lines,
// printed whole, apart).
void expect_answer(const std::string& program, const std::string& word, const std::string& answer_file,
                   const std::string& contents, int framed_lines);

// A CSV table: its header line and its rows split into fields (a quoted
// field may hold commas), by column name.
struct CsvTable
{
    std::string header;
    std::vector<std::vector<std::string>> rows;

    std::vector<std::string> names() const;
    bool has_column(const std::string& name) const;
    // The position of the column; a failure of the test when there is none.
    std::size_t column(const std::string& name) const;
    std::vector<int> int_column(const std::string& name) const;
    std::vector<double> double_column(const std::string& name) const;
};
CsvTable read_csv(const std::string& path);

// The basins a chi-mapping run analyses, from its line "The baselevel
// junction numbers are: " and the line after it ("3, 7, "); none when the
// run has no such line.
std::vector<int> analysed_basins(const std::string& output);
// The junction of a run's junction table (its "junction" and "node"
// columns) whose node is `cell` of the branching tree; a failure of the test
// when none is.
int tree_junction_at(const CsvTable& junctions, TreeCell cell);

// The key rows of a help table ("name,type,default,description,guidance",
// its first row the version) by key, and how many keys each type has.
struct HelpTable
{
    std::map<std::string, std::vector<std::string>> ByKey;
    std::map<std::string, int> PerType;
};
HelpTable read_help_table(const std::string& path);

// A key of a help table with its type and default text.
struct HelpEntry
{
    const char* key;
    const char* type;
    const char* default_text;
};
void expect_help_entries(const HelpTable& help, const std::vector<HelpEntry>& entries);
}  // namespace qeltest

#endif
