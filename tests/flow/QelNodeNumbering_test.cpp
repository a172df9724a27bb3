// The numbering of data cells as nodes, checked against a plain row-major
// count on masks of many shapes: rows longer and shorter than a block of 64
// nodes, empty rows, single cells between nodata, a checkerboard, NaN cells.
#include "flow/QelNodeNumbering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Marks nodata in the float grids here. The masks write only cell indices from 0 up into data
// cells, so none of those can equal it.
const float NDV = -9999.0f;

struct Mask
{
    std::string Name;
    // Copying a TNT array shares its cells instead of duplicating them, so passing a Mask around
    // is cheap, but a write through one copy shows in the others.
    TNT::Array2D<float> Grid;
};

// A grid whose cell (row, col) is data where keep(row, col) holds.
template <typename Keep>
Mask mask(const std::string& name, int nrows, int ncols, Keep keep)
{
  // The grid starts as all nodata and each kept cell then gets its row-major index, so data values
  // are distinct: cell (2, 3) in rows of 70 holds 143.
  TNT::Array2D<float> grid(nrows, ncols, NDV);
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
      if (keep(row, col))
        grid[row][col] = static_cast<float>(row * ncols + col);
  return Mask{name, grid};
}

// A reproducible pseudo-random cell test, about `percent` % of cells true.
bool scattered(int row, int col, unsigned seed, unsigned percent)
{
  // The casts to unsigned keep the overflowing products well defined, as they wrap modulo 2^32, so
  // a given cell and seed give the same answer on each run.
  std::uint32_t h = static_cast<std::uint32_t>(row) * 73856093u ^ static_cast<std::uint32_t>(col) * 19349663u ^ seed;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h % 100u < percent;
}

std::vector<Mask> masks()
{
  std::vector<Mask> all;
  all.push_back(mask("one data cell", 1, 1, [](int, int) { return true; }));
  all.push_back(mask("one nodata cell", 1, 1, [](int, int) { return false; }));
  all.push_back(mask("all nodata", 7, 9, [](int, int) { return false; }));
  // Row 0 holds nodes 0 to 69, so the boundary at node 64 falls inside a row.
  all.push_back(mask("full, rows of 70", 5, 70, [](int, int) { return true; }));
  all.push_back(mask("one column", 200, 1, [](int, int) { return true; }));
  all.push_back(mask("one column with gaps", 300, 1, [](int row, int) { return row % 3 != 1; }));
  // These widths lie at or beside multiples of 64. With 64 columns each row starts on a block
  // boundary, while with 63 or 65 the row starts drift by one node per row.
  for (int ncols : {63, 64, 65, 128, 129})
    all.push_back(mask("full, rows of " + std::to_string(ncols), 9, ncols, [](int, int) { return true; }));
  all.push_back(mask("checkerboard", 13, 131, [](int row, int col) { return (row + col) % 2 == 0; }));
  // As 40 is a multiple of 4, the kept cells line up in columns 0, 4, ..., 36, ten to a row.
  all.push_back(mask("every fourth cell", 40, 40, [](int row, int col) { return (row * 40 + col) % 4 == 0; }));
  // Empty rows at the top, the bottom and between full ones.
  all.push_back(mask("empty rows between full rows", 30, 20,
                     [](int row, int) { return row >= 3 && row < 27 && row % 5 != 0; }));
  // Nodes 0 to 5 fill rows 0 and 1, then node 6 is not met until row 391, after 389 empty rows.
  all.push_back(mask("a long stretch of empty rows", 400, 3, [](int row, int) { return row < 2 || row > 390; }));
  // A basin inside nodata: every row holds nodata at both ends.
  all.push_back(mask("disc", 61, 67, [](int row, int col) {
    const int dr = row - 30, dc = col - 33;
    return dr * dr + dc * dc < 28 * 28;
  }));
  // The percentage also shifts the seed, so the three masks draw different patterns rather than
  // denser versions of one.
  for (unsigned percent : {3u, 50u, 97u})
    all.push_back(mask("scattered " + std::to_string(percent) + " %", 37, 83,
                       [percent](int row, int col) { return scattered(row, col, 11u + percent, percent); }));
  // Rows full except for one nodata cell at the start, the end or inside.
  all.push_back(mask("rows with one gap", 12, 90, [](int row, int col) { return col != (row * 17) % 90; }));
  return all;
}

// The plain numbering: every cell that is not the nodata value, row by row.
struct PlainNumbering
{
    // Rows and Cols are indexed by node. NodeOfCell is the inverse, with -1 where a cell has no
    // node.
    std::vector<int> Rows;
    std::vector<int> Cols;
    TNT::Array2D<int> NodeOfCell;

    explicit PlainNumbering(const TNT::Array2D<float>& grid) : NodeOfCell(grid.dim1(), grid.dim2(), -1)
    {
      for (int row = 0; row < grid.dim1(); ++row)
        for (int col = 0; col < grid.dim2(); ++col)
          if (!(grid[row][col] == NDV))
          {
            // The size before the push is the new cell's node number, so this must come before
            // Rows grows.
            NodeOfCell[row][col] = static_cast<int>(Rows.size());
            Rows.push_back(row);
            Cols.push_back(col);
          }
    }
};

// Checks both directions of the numbering against PlainNumbering, then the row queries and the
// visitors. A failed ASSERT leaves only this function, so the caller still goes on to its next
// mask.
void expect_numbering_matches(const TNT::Array2D<float>& grid, const std::string& name)
{
  SCOPED_TRACE(name);
  const QelNodeNumbering numbering(grid, NDV);
  const PlainNumbering plain(grid);
  const int n = static_cast<int>(plain.Rows.size());
  // The counts must agree before the loops below, which ask the numbering about each node up to n.
  ASSERT_EQ(numbering.node_count(), n);
  ASSERT_EQ(numbering.data_cell_count(), n);

  for (int node = 0; node < n; ++node)
  {
    // No real row or column is -1, so an output left unset fails the comparison.
    int row = -1, col = -1;
    numbering.cell_of_node(node, row, col);
    ASSERT_EQ(row, plain.Rows[node]) << "node " << node;
    ASSERT_EQ(col, plain.Cols[node]) << "node " << node;
    ASSERT_EQ(numbering.row_of_node(node), plain.Rows[node]) << "node " << node;
    ASSERT_EQ(numbering.col_of_node(node), plain.Cols[node]) << "node " << node;
  }
  EXPECT_EQ(numbering.node_rows(), plain.Rows);
  EXPECT_EQ(numbering.node_cols(), plain.Cols);

  // Running count of data cells in the rows above. An empty row adds nothing, so it shares its
  // first node with the row after it.
  int expected_first = 0;
  for (int row = 0; row < grid.dim1(); ++row)
  {
    ASSERT_EQ(numbering.row_first_node(row), expected_first) << "row " << row;
    int data_cells = 0;
    for (int col = 0; col < grid.dim2(); ++col)
    {
      // node_of_data_cell is asked about data cells only, so nothing is checked here about its
      // answer for nodata.
      if (plain.NodeOfCell[row][col] < 0)
        continue;
      ++data_cells;
      ASSERT_EQ(numbering.node_of_data_cell(row, col), plain.NodeOfCell[row][col]) << row << ", " << col;
    }
    EXPECT_EQ(numbering.row_is_full(row), data_cells == grid.dim2()) << "row " << row;

    std::vector<int> visited;
    numbering.for_each_node_cell_in_row(row, [&](int node, int r, int c) {
      EXPECT_EQ(r, row);
      EXPECT_EQ(plain.NodeOfCell[r][c], node);
      visited.push_back(node);
    });
    // Stops here on a wrong count, because the loop below indexes visited up to data_cells.
    ASSERT_EQ(static_cast<int>(visited.size()), data_cells) << "row " << row;
    for (int i = 0; i < data_cells; ++i)
      EXPECT_EQ(visited[static_cast<std::size_t>(i)], expected_first + i);
    expected_first += data_cells;
  }
  // The row one past the last gives the node count, so a row's nodes run from its own first node
  // up to the next row's, the last row included.
  EXPECT_EQ(numbering.row_first_node(grid.dim1()), n);

  int next = 0;
  // An ASSERT inside the lambda ends that one visit, not the walk. It also leaves next unchanged,
  // so the visits after it are compared with the same expected node.
  numbering.for_each_node_cell([&](int node, int row, int col) {
    ASSERT_EQ(node, next) << "nodes in node order";
    ASSERT_EQ(row, plain.Rows[node]);
    ASSERT_EQ(col, plain.Cols[node]);
    ++next;
  });
  EXPECT_EQ(next, n);
}
}  // namespace

TEST(QelNodeNumbering, AgreesWithAPlainRowMajorCountOnEveryMask)
{
  for (const Mask& m : masks())
    expect_numbering_matches(m.Grid, m.Name);
}

// NaN differs from the nodata value, so a NaN cell is a data cell, as the
// routing counts it.
TEST(QelNodeNumbering, CountsNaNCellsAsDataCells)
{
  TNT::Array2D<float> grid(3, 4, 1.0f);
  grid[0][1] = NDV;
  grid[1][2] = std::numeric_limits<float>::quiet_NaN();
  grid[2][0] = -std::numeric_limits<float>::quiet_NaN();
  grid[2][3] = NDV;
  expect_numbering_matches(grid, "NaN cells");
  const QelNodeNumbering numbering(grid, NDV);
  // Rows hold 3, 4 and 3 data cells. Row 1 therefore starts at node 3, which puts (1, 2) at node
  // 5, and row 2 starts at node 7.
  EXPECT_EQ(numbering.node_count(), 10);
  EXPECT_EQ(numbering.node_of_data_cell(1, 2), 5);
  EXPECT_EQ(numbering.node_of_data_cell(2, 0), 7);
}

TEST(QelNodeNumbering, NumbersTheCellsOfAnIntegerGridThatDifferFromItsMarker)
{
  // Only -128 is nodata, so -1 and 0 must count as data. In row-major order (0, 2), (1, 0) and (1,
  // 1) become nodes 0, 1 and 2.
  TNT::Array2D<std::int8_t> codes(2, 3, static_cast<std::int8_t>(-128));
  codes[0][2] = 4;
  codes[1][0] = -1;
  codes[1][1] = 0;
  const QelNodeNumbering numbering(codes, static_cast<std::int8_t>(-128));
  ASSERT_EQ(numbering.node_count(), 3);
  EXPECT_EQ(numbering.node_rows(), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(numbering.node_cols(), (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(numbering.node_of_data_cell(1, 1), 2);
}

TEST(QelNodeNumbering, AnEmptyGridHasNoNodes)
{
  const QelNodeNumbering empty;
  EXPECT_EQ(empty.node_count(), 0);
  EXPECT_TRUE(empty.node_rows().empty());
  int visits = 0;
  empty.for_each_node_cell([&](int, int, int) { ++visits; });
  EXPECT_EQ(visits, 0);
  // With no rows, row 0 is already the one past the last, so it gives the node count, 0.
  EXPECT_EQ(empty.row_first_node(0), 0);

  // Four rows without columns: the row count alone must not produce nodes. The visit counter
  // carries on from the check above and has to stay at 0.
  const QelNodeNumbering no_columns(TNT::Array2D<float>(4, 0), NDV);
  EXPECT_EQ(no_columns.node_count(), 0);
  no_columns.for_each_node_cell([&](int, int, int) { ++visits; });
  EXPECT_EQ(visits, 0);
}
