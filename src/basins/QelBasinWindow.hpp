// A small grid over a basin's bounding box with a margin of one cell on every
// side, for the operations that need per-cell marks around a basin (the
// perimeter and its walks) without allocating or scanning the whole DEM grid.
// Cells are addressed by the DEM's rows and columns; cells outside the window
// read as 0 and are never written.
#ifndef QelBasinWindow_HPP
#define QelBasinWindow_HPP

#include <algorithm>
#include <cstddef>
#include <vector>

#include "flow/QelFlowInfo.hpp"

class QelBasinWindow
{
  public:
    // The window around the listed nodes (at least one).
    QelBasinWindow(const std::vector<int>& nodes, const QelFlowInfo& flow)
    {
      int min_row = flow.row_of_node(nodes.front()), max_row = min_row;
      int min_col = flow.col_of_node(nodes.front()), max_col = min_col;
      for (const int node : nodes)
      {
        min_row = std::min(min_row, flow.row_of_node(node));
        max_row = std::max(max_row, flow.row_of_node(node));
        min_col = std::min(min_col, flow.col_of_node(node));
        max_col = std::max(max_col, flow.col_of_node(node));
      }
      FirstRow = min_row - 1;
      FirstCol = min_col - 1;
      Rows = max_row - min_row + 3;
      Cols = max_col - min_col + 3;
      Cells.assign(static_cast<std::size_t>(Rows) * Cols, 0);
    }

    bool inside(int row, int col) const
    {
      return row >= FirstRow && row < FirstRow + Rows && col >= FirstCol && col < FirstCol + Cols;
    }
    int get(int row, int col) const { return inside(row, col) ? Cells[offset(row, col)] : 0; }
    void set(int row, int col, int value) { Cells[offset(row, col)] = value; }

  private:
    std::size_t offset(int row, int col) const
    {
      return static_cast<std::size_t>(row - FirstRow) * Cols + (col - FirstCol);
    }
    int FirstRow = 0;
    int FirstCol = 0;
    int Rows = 0;
    int Cols = 0;
    std::vector<int> Cells;
};

// A window with every listed node's cell set to `mark`.
inline QelBasinWindow qel_marked_window(const std::vector<int>& nodes, const QelFlowInfo& flow, int mark)
{
  QelBasinWindow window(nodes, flow);
  for (const int node : nodes)
    window.set(flow.row_of_node(node), flow.col_of_node(node), mark);
  return window;
}

#endif
