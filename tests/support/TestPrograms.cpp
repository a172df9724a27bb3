/*
 * Supplies the end-to-end suites with inputs, runs and checks. It builds synthetic DEMs whose
 * drainage can be worked out independently, composes parameter files around a scratch directory,
 * starts programs on them, and parses or checks the output. The branching tree is drawn from
 * channel paths first and its hillsides are fitted to them. The checks report through gtest, and
 * many helpers go on after a failed EXPECT, so their return values still have to be usable then.
 */
#include "TestPrograms.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "toolbox/QelTableWriter.hpp"
#include "TestRasters.hpp"

namespace qeltest
{
// A V-shaped valley: 5 m up for each column away from the centre and 1 m down for each row
// southwards, reaching 100 m at the centre of the last row.
float valley_elevation(int row, int col)
{
  return 100.0f + 5.0f * static_cast<float>(std::abs(col - kValleyCentre)) +
         static_cast<float>(kValleyRows - 1 - row);
}

std::vector<float> valley_cells()
{
  std::vector<float> values;
  for (int row = 0; row < kValleyRows; ++row)
    for (int col = 0; col < kValleyCols; ++col)
      values.push_back(valley_elevation(row, col));
  return values;
}

void write_valley_dem(const std::string& base) { write_utm_bil(base, kValleyRows, kValleyCols, valley_cells()); }

namespace
{
// A drawn channel of the branching tree: its cells from upstream down, the
// cell it drains into (none for the trunk) and the step that carries it on
// past the grid's edge, upstream beyond a source on the edge or downstream
// beyond the outlet ({0, 0} for a channel that starts at a confluence).
struct TreePath
{
    // Ends one cell short of the receiver, which belongs to another path; branching_tree_cells
    // adds that last link itself.
    std::vector<TreeCell> cells;
    bool has_receiver;
    TreeCell receiver;
    TreeCell past_edge;
};

// Both ends are included and the order of the arguments sets the direction: rows 0 to 29 give 30
// cells going south, and equal ends give a single cell.
std::vector<TreeCell> column_run(int col, int first_row, int last_row)
{
  std::vector<TreeCell> cells;
  for (int row = first_row; first_row <= last_row ? row <= last_row : row >= last_row;
       row += first_row <= last_row ? 1 : -1)
    cells.push_back({row, col});
  return cells;
}

std::vector<TreeCell> row_run(int row, int first_col, int last_col)
{
  std::vector<TreeCell> cells;
  for (int col = first_col; first_col <= last_col ? col <= last_col : col >= last_col;
       col += first_col <= last_col ? 1 : -1)
    cells.push_back({row, col});
  return cells;
}

std::vector<TreePath> tree_paths()
{
  const TreeCell none{0, 0};
  // Only the trunk, the last path, has no receiver, and has_receiver keeps its `none` from being
  // read. As the last field, the same {0, 0} means that nothing is drawn past an edge.
  return {
      {column_run(14, 0, 29), true, kTreeWestConfluence, {-1, 0}},
      {row_run(31, 0, 14), true, kTreeWestConfluence, {0, -1}},
      {row_run(30, 15, 27), true, kTreeTrunkHead, none},
      {column_run(43, 0, 29), true, {30, 42}, {-1, 0}},
      {row_run(31, kTreeCols - 1, 43), true, {30, 42}, {0, 1}},
      {row_run(30, 42, 29), true, kTreeTrunkHead, none},
      {row_run(66, kTreeCols - 1, 29), true, kTreeLowerConfluence, {0, 1}},
      {column_run(28, 31, kTreeRows - 1), false, none, {1, 0}},
  };
}
}  // namespace

// Channel cells rise 1 m for each step from the outlet at 100 m. Any other cell takes the lowest
// of all drawn channel cells' heights plus 4 m for each cell of distance, so the hillsides slope
// towards the channels.
std::vector<float> branching_tree_cells()
{
  const std::vector<TreePath> paths = tree_paths();
  // Each channel cell's receiver, then its height from its steps to the
  // outlet.
  std::map<std::pair<int, int>, std::pair<int, int>> receiver;
  for (const TreePath& path : paths)
  {
    for (std::size_t i = 0; i + 1 < path.cells.size(); ++i)
      receiver[{path.cells[i].row, path.cells[i].col}] = {path.cells[i + 1].row, path.cells[i + 1].col};
    if (path.has_receiver)
      receiver[{path.cells.back().row, path.cells.back().col}] = {path.receiver.row, path.receiver.col};
  }
  std::map<std::pair<int, int>, double> height;
  for (const TreePath& path : paths)
    for (const TreeCell& cell : path.cells)
    {
      int steps = 0;
      // Follows the links down until a cell has none, which is the outlet with 0 steps. All paths
      // must be linked before this runs, and a loop among them would never end.
      for (auto at = receiver.find({cell.row, cell.col}); at != receiver.end(); at = receiver.find(at->second))
        ++steps;
      height[{cell.row, cell.col}] = 100.0 + steps;
    }
  // The channels carried on past the edges, for the hillside heights only:
  // rising beyond the sources, falling beyond the outlet.
  std::map<std::pair<int, int>, double> drawn = height;
  for (const TreePath& path : paths)
  {
    const TreeCell step = path.past_edge;
    if (step.row == 0 && step.col == 0)
      continue;
    // Tributaries are carried on from their source and the trunk from its outlet: the first cell
    // beyond a source is 1 m higher than the source, and the first beyond the outlet is at 99 m.
    const TreeCell end = path.has_receiver ? path.cells.front() : path.cells.back();
    const double sign = path.has_receiver ? 1.0 : -1.0;
    for (int e = 1; e <= kTreeRows; ++e)
      drawn[{end.row + e * step.row, end.col + e * step.col}] = height[{end.row, end.col}] + sign * e;
  }
  std::vector<float> values;
  for (int row = 0; row < kTreeRows; ++row)
    for (int col = 0; col < kTreeCols; ++col)
    {
      double z = 0;
      const auto channel = height.find({row, col});
      if (channel != height.end())
        z = channel->second;
      else
      {
        z = 1e9;
        // Distance is the larger of the row and column offsets, so a cell 2 columns from a
        // straight channel is just as near to the channel cell 2 steps downstream. With h the
        // channel height beside it, that gives h - 2 + 8 = h + 6. The cells drawn past the outlet
        // let the same rule hold at the southern edge.
        for (const auto& cell : drawn)
          z = std::min(z, cell.second + 4.0 * std::max(std::abs(row - cell.first.first),
                                                       std::abs(col - cell.first.second)));
      }
      // The small tilt separates descents that would otherwise be equal, which
      // cells_draining_through rejects. It is slight enough for a channel running south still to
      // fall 0.99 m a row.
      values.push_back(static_cast<float>(z + 0.01 * row + 0.003 * col));
    }
  return values;
}

std::vector<float> write_branching_tree_with_outlet(const ScratchDir& dir)
{
  // The elevations are returned as written, so that a test can derive the expected basin from the
  // same numbers.
  const std::vector<float> dem = branching_tree_cells();
  write_utm_bil(dir.file("dem"), kTreeRows, kTreeCols, dem);
  write_file(dir.file("outlets.csv"),
             "latitude,longitude\n" + lat_long_of_cell(10, kTreeWestTributary.col, kTreeRows) + "\n");
  return dem;
}

// Links each cell to its steepest lower neighbour, then walks those links upstream from the
// outlet. The result holds row-major cell indexes and includes the outlet. Nothing is filled: a
// cell without a lower neighbour drains nowhere, and every value counts as an elevation.
std::set<int> cells_draining_through(const std::vector<float>& elevations, int rows, int cols, TreeCell outlet)
{
  std::vector<std::vector<int>> donors(elevations.size());
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col)
    {
      const int cell = row * cols + col;
      double best = 0, second = 0;
      int receiver = -1;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
        {
          const int r = row + dr, c = col + dc;
          if ((dr == 0 && dc == 0) || r < 0 || r >= rows || c < 0 || c >= cols)
            continue;
          const double drop = (static_cast<double>(elevations[static_cast<std::size_t>(cell)]) -
                               elevations[static_cast<std::size_t>(r * cols + c)]) /
                              (dr != 0 && dc != 0 ? std::sqrt(2.0) : 1.0);
          if (drop > best)
          {
            // The former best becomes the runner-up: drops of 1, 3 and 2 end with best 3 and
            // second 2.
            second = best;
            best = drop;
            receiver = r * cols + c;
          }
          else
            second = std::max(second, drop);
        }
      if (receiver < 0)
        continue;
      // With nearly equal descents, rounding could send a program's flow the other way and the
      // expected basin would be ambiguous. As `second` starts at 0, a best drop of 1e-3 or less
      // fails too.
      EXPECT_GT(best - second, 1e-3) << "two nearly equal descents from (" << row << ", " << col << ")";
      donors[static_cast<std::size_t>(receiver)].push_back(cell);
    }
  std::set<int> upslope;
  // No record of visited cells is needed: each cell has one receiver, strictly lower than itself,
  // so the walk meets it at most once.
  std::vector<int> open{outlet.row * cols + outlet.col};
  while (!open.empty())
  {
    const int cell = open.back();
    open.pop_back();
    upslope.insert(cell);
    for (const int donor : donors[static_cast<std::size_t>(cell)])
      open.push_back(donor);
  }
  return upslope;
}

std::string with_scratch_path(std::string text, const ScratchDir& dir)
{
  // The search resumes behind the inserted path, so a scratch path that itself contains "DIR" is
  // not expanded again and the loop ends.
  for (auto at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + dir.path().size()))
    text.replace(at, 3, dir.path());
  return text;
}

std::string scratch_driver_lines(const ScratchDir& dir, const std::string& switches)
{
  // Input and output share the scratch directory and differ by name, `dem` and `run`. The switches
  // are appended as they stand, so they must bring their own line breaks.
  return "read path: " + dir.path() + "/\nread fname: dem\nwrite path: " + dir.path() + "/\nwrite fname: run\n" +
         switches;
}

std::string scratch_driver_text(const ScratchDir& dir, const std::string& switches)
{
  return "# test run\n" + scratch_driver_lines(dir, switches);
}

std::string example_dem_driver_text(const ScratchDir& dir, const std::string& switches)
{
  // Reads from the examples directory but writes to the scratch directory, which keeps the example
  // data unchanged.
  return "# the example DEM, defaults\nread path: " + examples_path("") + "\nread fname: jacksboro_60m\nwrite path: " +
         dir.path() + "/\nwrite fname: defaults\n" + switches;
}

// Compares a written slope raster with the gradient of the least-squares plane through each 3x3
// window. On a plane rising g per metre eastwards, each of the three rows differs by 2 g cells, so
// the sum of 6 g cells divided by 6 cell sizes gives g back.
void expect_slopes_of_3x3_fits(const std::string& elevation_base, const std::string& slope_base)
{
  const std::vector<float> z = bil_cells(elevation_base);
  const std::vector<float> slope = bil_cells(slope_base);
  const int rows = kExampleRows, cols = kExampleCols;
  ASSERT_EQ(z.size(), static_cast<std::size_t>(rows * cols));
  ASSERT_EQ(slope.size(), z.size());
  auto at = [&](int row, int col) { return static_cast<double>(z[static_cast<std::size_t>(row * cols + col)]); };
  int windows = 0, compared = 0;
  for (int row = 1; row + 1 < rows; ++row)
    for (int col = 1; col + 1 < cols; ++col)
    {
      bool complete = true;
      double east = 0, north = 0;
      for (int k = -1; k <= 1; ++k)
      {
        // All nine cells are tested, the centre included, although the centre does not enter the
        // differences; one nodata cell rules the window out.
        for (int d = -1; d <= 1; ++d)
          complete = complete && at(row + k, col + d) != -9999.0;
        east += at(row + k, col + 1) - at(row + k, col - 1);
        north += at(row - 1, col + k) - at(row + 1, col + k);
      }
      if (!complete)
        continue;
      ++windows;
      const float written = slope[static_cast<std::size_t>(row * cols + col)];
      if (written == -9999.0f)
        continue;
      ++compared;
      const double expected = std::hypot(east, north) / (6 * kExampleCellSize);
      ASSERT_NEAR(written, expected, 1e-4 * expected + 1e-5) << "row " << row << " col " << col;
    }
  // A program may leave some slopes as nodata, but with 1000 complete windows at least 901 must
  // have been compared. No complete window at all fails as well.
  EXPECT_GT(compared, windows * 9 / 10);
}

std::string example_driver_text(std::string driver, const ScratchDir& dir)
{
  auto replace_line = [&driver](const std::string& key, const std::string& value) {
    // The leading newline ties the key to the start of a line, so a key on the driver's very first
    // line is not found.
    const auto at = driver.find("\n" + key + ":");
    EXPECT_NE(at, std::string::npos) << key;
    // EXPECT does not leave the lambda. Without this return, at + 1 would wrap to 0 and the first
    // line would be overwritten.
    if (at == std::string::npos)
      return;
    const auto end = driver.find('\n', at + 1);
    // On a last line without a newline `end` is npos, and replace cuts the count off at the end of
    // the text.
    driver.replace(at + 1, end - at - 1, key + ": " + value);
  };
  replace_line("read path", examples_path(""));
  replace_line("write path", dir.path() + "/");
  return driver;
}

CommandResult run_program_on_driver(const std::string& program, const ScratchDir& dir, const std::string& driver,
                                    const std::string& redirect)
{
  write_file(dir.file("run.driver"), driver);
  // The redirect is joined on without a separator, so it must bring any space it needs.
  return run_program(program, dir.path(), "'" + dir.path() + "/' run.driver" + redirect);
}

CommandResult run_program_with_driver(const std::string& program, const ScratchDir& dir,
                                      const std::string& switches)
{
  return run_program_on_driver(program, dir, scratch_driver_text(dir, switches));
}

bool has_tool(const std::string& tool)
{
  return run_command("command -v " + tool + " >/dev/null 2>&1").exit_status == 0;
}

std::string last_line(const std::string& text)
{
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n')
    trimmed.pop_back();
  // Without a newline rfind gives npos, and adding 1 wraps to 0, so the whole text is returned;
  // "a\nb\n\n" gives "b".
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

CommandResult expect_answer_file(const std::string& program, const std::string& word,
                                 const std::string& answer_file, const std::string& contents)
{
  // A new directory for each call, so that the file count below sees this run's files alone.
  ScratchDir dir;
  const CommandResult result = run_program(program, dir.path(), word);
  EXPECT_EQ(result.exit_status, 0) << word;
  EXPECT_EQ(read_file(dir.file(answer_file)), contents) << word;
  // The marker and the answer, nothing else.
  EXPECT_EQ(list_directory(dir.path()).size(), 2u) << word;
  return result;
}

void expect_framed_banner(const std::string& output, int framed_lines, const std::string& word)
{
  int framed = 0;
  for (const std::string& line : lines_of(output))
  {
    // rfind at position 0 tests for a prefix. The version and release lines have no closing frame
    // and so are left out of both the width check and the count.
    if (line.rfind("||", 0) != 0 || line == "|| 0.9" || line == "|| https://qelmoterrain.example.org/releases/0.9")
      continue;
    EXPECT_EQ(line.size(), 57u) << line;
    ++framed;
  }
  EXPECT_GE(framed, framed_lines) << word;
}

void expect_answer(const std::string& program, const std::string& word, const std::string& answer_file,
                   const std::string& contents, int framed_lines)
{
  const CommandResult result = expect_answer_file(program, word, answer_file, contents);
  EXPECT_EQ(result.standard_error, "") << word;
  // An answer must end the run before any parameter file is parsed.
  EXPECT_EQ(result.standard_output.find("Parsing the file"), std::string::npos) << word;
  expect_framed_banner(result.standard_output, framed_lines, word);
  EXPECT_NE(result.standard_output.find("|| This is QelmoTerrain2 version                       ||\n|| 0.9\n"),
            std::string::npos);
}

// The header is kept as the raw line and split again on each call.
std::vector<std::string> CsvTable::names() const { return qel_split_csv_fields(header); }

bool CsvTable::has_column(const std::string& name) const
{
  const std::vector<std::string> all = names();
  return std::find(all.begin(), all.end(), name) != all.end();
}

std::size_t CsvTable::column(const std::string& name) const
{
  const std::vector<std::string> all = names();
  const auto found = std::find(all.begin(), all.end(), name);
  // For a missing column the test fails but goes on with an index one past the last name; at() in
  // the column readers then throws for a row no longer than the header.
  EXPECT_NE(found, all.end()) << name << " in " << header;
  return static_cast<std::size_t>(found - all.begin());
}

std::vector<int> CsvTable::int_column(const std::string& name) const
{
  const std::size_t index = column(name);
  std::vector<int> values;
  for (const auto& row : rows)
    values.push_back(std::stoi(row.at(index)));
  return values;
}

std::vector<double> CsvTable::double_column(const std::string& name) const
{
  const std::size_t index = column(name);
  std::vector<double> values;
  for (const auto& row : rows)
    values.push_back(std::stod(row.at(index)));
  return values;
}

// Reads a help file into entries by key and counts by type. The first row must be the version and
// is checked but not stored.
HelpTable read_help_table(const std::string& path)
{
  const CsvTable table = read_csv(path);
  EXPECT_EQ(table.header, "name,type,default,description,guidance") << path;
  HelpTable help;
  // The return protects rows[0] below, since ADD_FAILURE does not leave the function.
  if (table.rows.empty())
  {
    ADD_FAILURE() << path << " has no rows";
    return help;
  }
  EXPECT_EQ(table.rows[0].at(0), "version");
  for (std::size_t i = 1; i < table.rows.size(); ++i)
  {
    const std::vector<std::string>& row = table.rows[i];
    EXPECT_EQ(row.size(), 5u) << row.at(0);
    // Checked before the row is stored, because a repeated key would silently replace the earlier
    // entry; PerType counts both.
    EXPECT_EQ(help.ByKey.count(row.at(0)), 0u) << row.at(0) << " listed twice";
    ++help.PerType[row.at(1)];
    help.ByKey[row.at(0)] = row;
  }
  return help;
}

void expect_help_entries(const HelpTable& help, const std::vector<HelpEntry>& entries)
{
  for (const HelpEntry& entry : entries)
  {
    const auto found = help.ByKey.find(entry.key);
    // ASSERT ends the whole check at the first missing key, as there is no entry to look into;
    // wrong types or defaults are reported and the loop goes on.
    ASSERT_NE(found, help.ByKey.end()) << entry.key;
    EXPECT_EQ(found->second.at(1), entry.type) << entry.key;
    EXPECT_EQ(found->second.at(2), entry.default_text) << entry.key;
  }
}

// Blank lines are split and kept as rows, unlike in read_table. A file that cannot be opened gives
// an empty header and no rows.
CsvTable read_csv(const std::string& path)
{
  CsvTable table;
  std::ifstream in(path);
  std::getline(in, table.header);
  for (std::string line; std::getline(in, line);)
    table.rows.push_back(qel_split_csv_fields(line));
  return table;
}

std::vector<int> analysed_basins(const std::string& output)
{
  const std::string heading = "The baselevel junction numbers are: \n";
  const std::size_t at = output.find(heading);
  if (at == std::string::npos)
    return {};
  std::vector<int> junctions;
  // Takes just the line after the heading; if no newline follows, substr stops at the end of the
  // output.
  std::istringstream line(output.substr(at + heading.size(), output.find('\n', at + heading.size()) - at -
                                                                 heading.size()));
  for (std::string field; std::getline(line, field, ',');)
    if (field.find_first_not_of(' ') != std::string::npos)
      junctions.push_back(std::stoi(field));
  return junctions;
}

int tree_junction_at(const CsvTable& junctions, TreeCell cell)
{
  const std::vector<int> numbers = junctions.int_column("junction");
  const std::vector<int> nodes = junctions.int_column("node");
  for (std::size_t i = 0; i < numbers.size(); ++i)
    if (nodes[i] == cell.row * kTreeCols + cell.col)
      return numbers[i];
  ADD_FAILURE() << "no junction at " << cell.row << "," << cell.col;
  return -1;
}
}  // namespace qeltest
