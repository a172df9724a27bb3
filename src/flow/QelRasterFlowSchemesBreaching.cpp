// Depression breaching of QelRaster: pits are drained by cutting along the
// path by which a priority flood from the grid's outlets reached them.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace
{
// The open queue of the flood, smallest elevation on top; equal elevations
// leave it in the order the standard heap yields them, as in the filling.
using BreachQueue = std::priority_queue<QelRaster::FillNode, std::vector<QelRaster::FillNode>,
                                        std::greater<QelRaster::FillNode>>;

// Neighbours in expansion order: the column offset is the outer loop and the
// row offset the inner one, so (-1,-1), (0,-1), (+1,-1), (-1,0), (+1,0),
// (-1,+1), (0,+1), (+1,+1) as (row, column).
constexpr int ExpandRow[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int ExpandCol[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Where each cell was reached from. The cell a flood step reaches is always
// a neighbour of the cell it came from, so one byte per cell names it (an
// index into the expansion offsets) and no cell number has to fit 32 bits.
constexpr std::int8_t NotReached = -2;
constexpr std::int8_t Seed = -1;

// Per-cell marks of the pit test and the breach walks.
constexpr std::uint8_t PitMark = 1;
constexpr std::uint8_t CutMark = 2;

struct BreachGrids
{
    std::vector<std::int8_t> CameFrom;
    std::vector<std::uint8_t> Marks;
    explicit BreachGrids(std::int64_t ncells)
        : CameFrom(static_cast<std::size_t>(ncells), NotReached), Marks(static_cast<std::size_t>(ncells), 0)
    {
    }
};

// Lowers the flood path from the pit back towards its seed to the pit's
// level z, up to the first cell below z. A walk may stop early at a cell
// that an earlier walk cut to exactly z: that walk went on from there at
// level z, and cells are only ever lowered afterwards, so every cell beyond
// is already at or below z and going on would change nothing.
void breach_from_pit(float* z, BreachGrids& grids, std::int64_t pit, int ncols)
{
  const float level = z[pit];
  std::int64_t cell = pit;
  for (;;)
  {
    grids.Marks[cell] |= CutMark;
    const std::int8_t came_from = grids.CameFrom[cell];
    if (came_from == Seed)
      return;
    // Step back to the cell that reached this one: the reverse offset.
    cell -= static_cast<std::int64_t>(ExpandRow[came_from]) * ncols + ExpandCol[came_from];
    if (z[cell] < level)
      return;
    if (z[cell] == level && (grids.Marks[cell] & CutMark))
      return;
    z[cell] = level;
  }
}
}  // namespace

QelRaster QelRaster::Breaching_Lindsay2016() const
{
  TNT::Array2D<float> breached = RasterData.copy();
  const std::int64_t ncells = static_cast<std::int64_t>(NRows) * NCols;
  if (ncells == 0)
    return QelRaster(grid_header(), breached);

  float* z = &breached[0][0];
  const float ndv = static_cast<float>(NoDataValue);
  const QelIndexRaster border = find_cells_bordered_by_nodata();
  const TNT::Array2D<int> border_marks = border.get_RasterData_shared();
  BreachGrids grids(ncells);
  BreachQueue open;

  // Seeds and pits in one row-major pass. A cell off the border grid has
  // eight data neighbours inside the grid; it is a pit when it is not above
  // the lowest of them, and is raised to that level. Pits raised earlier in
  // the pass count at their raised value.
  std::int64_t n_pits = 0;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const std::int64_t cell = static_cast<std::int64_t>(row) * NCols + col;
      if (z[cell] == ndv)
        continue;
      if (border_marks[row][col] == 1)
      {
        open.push(FillNode{z[cell], row, col});
        grids.CameFrom[cell] = Seed;
        continue;
      }
      float lowest = z[cell - NCols - 1];
      for (int k = 1; k < 8; ++k)
      {
        const float neighbour = z[cell + static_cast<std::int64_t>(ExpandRow[k]) * NCols + ExpandCol[k]];
        if (neighbour < lowest)
          lowest = neighbour;
      }
      if (z[cell] <= lowest)
      {
        z[cell] = lowest;
        grids.Marks[cell] = PitMark;
        ++n_pits;
      }
    }

  while (!open.empty() && n_pits > 0)
  {
    const FillNode top = open.top();
    open.pop();
    const std::int64_t cell = static_cast<std::int64_t>(top.RowIndex) * NCols + top.ColIndex;
    if (grids.Marks[cell] & PitMark)
    {
      breach_from_pit(z, grids, cell, NCols);
      // After the last pit nothing more can change: the flood stops here.
      if (--n_pits == 0)
        break;
    }
    for (int k = 0; k < 8; ++k)
    {
      const int row = top.RowIndex + ExpandRow[k];
      const int col = top.ColIndex + ExpandCol[k];
      if (row < 0 || row >= NRows || col < 0 || col >= NCols)
        continue;
      const std::int64_t neighbour = static_cast<std::int64_t>(row) * NCols + col;
      if (z[neighbour] == ndv || grids.CameFrom[neighbour] != NotReached)
        continue;
      open.push(FillNode{z[neighbour], row, col});
      grids.CameFrom[neighbour] = static_cast<std::int8_t>(k);
    }
  }

  return QelRaster(grid_header(), breached);
}
