// The numbering of a grid's data cells as nodes: from 0 in row-major order,
// row 0 first, each row from column 0 eastwards.
//
// Nothing is kept per node. A row holds its data cells as runs of adjacent
// columns (a row without nodata is one run); every run knows its first node,
// row and column, and the runs follow one another in node order, so a run
// ends where the next one starts. A node's cell is then its run's cell plus
// the node's distance from the run's first node. The run of a node is found
// from a table of the run holding every 64th node: the run of the node is
// that one or one of the next at most 63, since no run is empty. A cell's
// node is found among the runs of its row. The tables take a few bytes per
// row and half a bit per node, against 8 bytes per node for lists of rows
// and columns, and they stay in the cache where such lists would not.
#ifndef QelNodeNumbering_HPP
#define QelNodeNumbering_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "toolbox/QelTNT.hpp"

class QelNodeNumbering
{
  public:
    // The numbering of an empty grid.
    QelNodeNumbering() : QelNodeNumbering(TNT::Array2D<int>(), 0) {}
    // The numbering of the grid's cells that differ from `nodata` (a NaN
    // differs from every value, itself included). Where there are more than
    // 2^31 - 1 such cells, only data_cell_count() may be asked.
    template <typename T>
    QelNodeNumbering(const TNT::Array2D<T>& grid, T nodata);

    std::int64_t data_cell_count() const { return DataCells; }

    int node_count() const { return NNodes; }
    // The first node of `row` (0 <= row <= nrows; nrows gives the node count).
    int row_first_node(int row) const { return RowFirstNode[static_cast<std::size_t>(row)]; }
    const std::vector<int>& row_first_nodes() const { return RowFirstNode; }
    // Whether every cell of the row is a data cell.
    bool row_is_full(int row) const { return row_first_node(row + 1) - row_first_node(row) == NCols; }

    // The cell of a node (0 <= node < node_count(); not checked).
    void cell_of_node(int node, int& row, int& col) const
    {
      const Run& run = Runs[run_of_node(node)];
      row = run.Row;
      col = run.FirstCol + (node - run.FirstNode);
    }
    int row_of_node(int node) const { return Runs[run_of_node(node)].Row; }
    int col_of_node(int node) const
    {
      const Run& run = Runs[run_of_node(node)];
      return run.FirstCol + (node - run.FirstNode);
    }

    // The node of a data cell of the grid; meaningless at other cells.
    int node_of_data_cell(int row, int col) const
    {
      const int first = row_first_node(row);
      if (row_is_full(row))
        return first + col;
      // The last run of the row that starts at or before the column.
      const Run* const begin = Runs.data() + RowFirstRun[static_cast<std::size_t>(row)];
      const Run* const end = Runs.data() + RowFirstRun[static_cast<std::size_t>(row) + 1];
      const Run* run = std::upper_bound(begin, end, col, [](int c, const Run& r) { return c < r.FirstCol; }) - 1;
      return run->FirstNode + (col - run->FirstCol);
    }

    // Calls visit(node, row, col) for every node, in node order.
    template <typename Visit>
    void for_each_node_cell(Visit visit) const
    {
      visit_runs(0, Runs.size() - 1, visit);
    }
    // The same for the nodes of one row.
    template <typename Visit>
    void for_each_node_cell_in_row(int row, Visit visit) const
    {
      visit_runs(static_cast<std::size_t>(RowFirstRun[static_cast<std::size_t>(row)]),
                 static_cast<std::size_t>(RowFirstRun[static_cast<std::size_t>(row) + 1]), visit);
    }

    // The rows and the columns of every node, as node lists.
    std::vector<int> node_rows() const
    {
      std::vector<int> rows(static_cast<std::size_t>(NNodes));
      for_each_node_cell([&](int node, int row, int) { rows[static_cast<std::size_t>(node)] = row; });
      return rows;
    }
    std::vector<int> node_cols() const
    {
      std::vector<int> cols(static_cast<std::size_t>(NNodes));
      for_each_node_cell([&](int node, int, int col) { cols[static_cast<std::size_t>(node)] = col; });
      return cols;
    }

  private:
    // Adjacent data cells of one row, numbered on from FirstNode.
    struct Run
    {
        int FirstNode;
        int Row;
        int FirstCol;
    };
    static constexpr int BlockShift = 6;
    static constexpr std::size_t BlockSize = std::size_t(1) << BlockShift;

    template <typename Visit>
    void visit_runs(std::size_t first, std::size_t end, Visit& visit) const
    {
      for (std::size_t r = first; r < end; ++r)
      {
        const Run& run = Runs[r];
        const int run_end = Runs[r + 1].FirstNode;
        for (int node = run.FirstNode, col = run.FirstCol; node < run_end; ++node, ++col)
          visit(node, run.Row, col);
      }
    }

    std::size_t run_of_node(int node) const
    {
      const std::size_t block = static_cast<std::size_t>(node) >> BlockShift;
      std::size_t run = BlockRun[block];
      while (Runs[run + 1].FirstNode <= node)
        ++run;
      return run;
    }

    int NCols = 0;
    int NNodes = 0;
    std::int64_t DataCells = 0;
    // Per row and one past the last: its first node, and its first run.
    std::vector<int> RowFirstNode;
    std::vector<int> RowFirstRun;
    // In node order, closed by a run that starts at NNodes.
    std::vector<Run> Runs;
    // The run of every 64th node.
    std::vector<int> BlockRun;
};

template <typename T>
QelNodeNumbering::QelNodeNumbering(const TNT::Array2D<T>& grid, T nodata) : NCols(grid.dim2())
{
  const int nrows = grid.dim1();
  const int ncols = NCols;
  const auto rows = static_cast<std::size_t>(nrows);
  RowFirstNode.assign(rows + 1, 0);
  RowFirstRun.assign(rows + 1, 0);
  Runs.reserve(rows + 1);
  std::int64_t node = 0;
  for (int row = 0; row < nrows; ++row)
  {
    RowFirstNode[static_cast<std::size_t>(row)] = static_cast<int>(node);
    RowFirstRun[static_cast<std::size_t>(row)] = static_cast<int>(Runs.size());
    const T* const cells = grid[row];
    int data_cells = 0;
    for (int col = 0; col < ncols; ++col)
      data_cells += cells[col] != nodata;
    if (ncols > 0 && data_cells == ncols)
    {
      Runs.push_back(Run{static_cast<int>(node), row, 0});
      node += ncols;
      continue;
    }
    int col = 0;
    while (col < ncols)
    {
      while (col < ncols && !(cells[col] != nodata))
        ++col;
      if (col == ncols)
        break;
      const int first_col = col;
      while (col < ncols && cells[col] != nodata)
        ++col;
      Runs.push_back(Run{static_cast<int>(node), row, first_col});
      node += col - first_col;
    }
  }
  DataCells = node;
  if (node > std::numeric_limits<int>::max())
    return;
  NNodes = static_cast<int>(node);
  RowFirstNode[rows] = NNodes;
  RowFirstRun[rows] = static_cast<int>(Runs.size());
  Runs.push_back(Run{NNodes, nrows, 0});

  BlockRun.resize((static_cast<std::size_t>(NNodes) + BlockSize - 1) >> BlockShift);
  std::size_t run = 0;
  for (std::size_t block = 0; block < BlockRun.size(); ++block)
  {
    const auto first = static_cast<int>(block << BlockShift);
    while (Runs[run + 1].FirstNode <= first)
      ++run;
    BlockRun[block] = static_cast<int>(run);
  }
}

#endif
