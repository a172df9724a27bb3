// Depression filling of QelRaster: the priority flood used by every program,
// and the older pit-raising fill.
#include "QelRaster.hpp"

#include <cstdint>
#include <functional>
#include <iostream>
#include <queue>
#include <vector>

#include "QelFlowInfo.hpp"

namespace
{
// The open queue: smallest elevation on top. The standard heap decides the
// order of equal elevations, and with a minimum slope that order shapes the
// filled surface, so no other tie-break is added.
using FillQueue = std::priority_queue<QelRaster::FillNode, std::vector<QelRaster::FillNode>,
                                      std::greater<QelRaster::FillNode>>;

// One bit per cell: set once a cell is in the queue (or taken from it), and
// from the start on nodata cells, which are never queued. The cell states
// are kept apart from the elevations, so any nodata value (also 0 or a
// positive one) works, and at one bit a cell they stay in cache while the
// flood wanders over the grid.
class VisitedCells
{
  public:
    explicit VisitedCells(std::int64_t ncells) : Words(static_cast<std::size_t>((ncells + 63) / 64), 0) {}
    bool test(std::int64_t cell) const { return (Words[cell >> 6] >> (cell & 63)) & 1u; }
    void set(std::int64_t cell) { Words[cell >> 6] |= std::uint64_t(1) << (cell & 63); }

  private:
    std::vector<std::uint64_t> Words;
};

// Flat offsets of the eight neighbours in direction-code order.
void neighbour_offsets(int ncols, std::int64_t offsets[8])
{
  for (int k = 0; k < 8; ++k)
    offsets[k] = static_cast<std::int64_t>(QelD8::RowOffset[k]) * ncols + QelD8::ColOffset[k];
}

bool is_in_grid(int row, int col, int nrows, int ncols)
{
  return row >= 0 && row < nrows && col >= 0 && col < ncols;
}
}  // namespace

QelRaster QelRaster::fill(float& MinSlope) const
{
  TNT::Array2D<float> filled = RasterData.copy();
  const std::int64_t ncells = static_cast<std::int64_t>(NRows) * NCols;
  if (ncells == 0)
    return QelRaster(NRows, NCols, XMinimum, YMinimum, DataResolution, static_cast<float>(NoDataValue), filled,
                     GeoReferencingStrings);

  float* z = &filled[0][0];
  const float ndv = static_cast<float>(NoDataValue);
  VisitedCells visited(ncells);
  for (std::int64_t cell = 0; cell < ncells; ++cell)
    if (z[cell] == ndv)
      visited.set(cell);

  std::int64_t offset[8];
  neighbour_offsets(NCols, offset);

  // Seeds, in row-major order: data cells on the grid's edge or beside nodata.
  // They keep their elevation.
  FillQueue open;
  for (int row = 0; row < NRows; ++row)
  {
    const bool edge_row = row == 0 || row == NRows - 1;
    for (int col = 0; col < NCols; ++col)
    {
      const std::int64_t cell = static_cast<std::int64_t>(row) * NCols + col;
      if (z[cell] == ndv)
        continue;
      bool seed = edge_row || col == 0 || col == NCols - 1;
      for (int k = 0; k < 8 && !seed; ++k)
        seed = z[cell + offset[k]] == ndv;
      if (seed)
      {
        open.push(FillNode{z[cell], row, col});
        visited.set(cell);
      }
    }
  }

  // Increments in single precision: (MinSlope x cell size) [x 1/sqrt 2] + z.
  const float cardinal_increment = MinSlope * DataResolution;
  const float diagonal_increment = cardinal_increment * QelD8::DiagonalWeight;
  const bool raise_above = MinSlope > 0;

  while (!open.empty())
  {
    const FillNode top = open.top();
    open.pop();
    const float spill = top.Zeta;
    const std::int64_t cell = static_cast<std::int64_t>(top.RowIndex) * NCols + top.ColIndex;
    const bool interior =
        top.RowIndex > 0 && top.RowIndex < NRows - 1 && top.ColIndex > 0 && top.ColIndex < NCols - 1;
    for (int k = 0; k < 8; ++k)
    {
      const int row = top.RowIndex + QelD8::RowOffset[k];
      const int col = top.ColIndex + QelD8::ColOffset[k];
      if (!interior && !is_in_grid(row, col, NRows, NCols))
        continue;
      const std::int64_t neighbour = cell + offset[k];
      if (visited.test(neighbour))
        continue;
      float elevation = z[neighbour];
      if (spill >= elevation)
      {
        if (raise_above)
          elevation = (QelD8::is_diagonal(k) ? diagonal_increment : cardinal_increment) + spill;
        else
          elevation = spill;
        z[neighbour] = elevation;
      }
      open.push(FillNode{elevation, row, col});
      visited.set(neighbour);
    }
  }

  return QelRaster(NRows, NCols, XMinimum, YMinimum, DataResolution, static_cast<float>(NoDataValue), filled,
                   GeoReferencingStrings);
}

// ---------------------------------------------------------------------------
// The older filling
// ---------------------------------------------------------------------------

namespace
{
// The older filling visits neighbours in the order NW, N, NE, E, SE, S, SW, W
// (direction codes 7, 0, 1, ..., 6).
constexpr int LegacyOrder[8] = {7, 0, 1, 2, 3, 4, 5, 6};

// Visits allowed per grid cell (with a floor for tiny grids) before the older
// filling gives up: rounding can leave a high pit unchanged by its 0.001 rise,
// and its neighbours would then call on each other for ever.
constexpr std::int64_t LegacyVisitsPerCell = 1000;
constexpr std::int64_t LegacyMinimumVisits = 10000000;

struct LegacyFrame
{
  int Row;
  int Col;
  int NextNeighbour;
};

struct LegacyBudget
{
  std::int64_t Visits = 0;
  std::int64_t Cap = 0;
  explicit LegacyBudget(const TNT::Array2D<float>& grid)
      : Cap(LegacyVisitsPerCell * static_cast<std::int64_t>(grid.dim1()) * grid.dim2() + LegacyMinimumVisits)
  {
  }
};

// One visit: raises a pit cell to 0.001 above its lowest neighbour (at most
// 10.001 above itself) and tells whether it was raised, which is when its
// neighbours are visited in turn. Edge cells and cells at or beside nodata
// are left alone.
bool raise_pit(TNT::Array2D<float>& grid, int i, int j, float ndv)
{
  if (i <= 0 || j <= 0 || i >= grid.dim1() - 1 || j >= grid.dim2() - 1)
    return false;
  const float centre = grid[i][j];
  if (centre == ndv)
    return false;
  float lowest = centre + 10;
  for (int n = 0; n < 8; ++n)
  {
    const int k = LegacyOrder[n];
    const float neighbour = grid[i + QelD8::RowOffset[k]][j + QelD8::ColOffset[k]];
    if (neighbour == ndv)
      return false;
    if (neighbour < lowest)
      lowest = neighbour;
  }
  if (lowest < centre)
    return false;
  grid[i][j] = centre + (lowest - centre) + 0.001f;
  return true;
}

// A visit at (row, col) and every revisit it causes, depth-first on an
// explicit stack: each frame finishes its first neighbour's revisits before
// it moves to the second. False when the budget ran out.
bool legacy_fill_from(TNT::Array2D<float>& grid, int row, int col, float ndv, LegacyBudget& budget)
{
  if (!raise_pit(grid, row, col, ndv))
    return true;
  std::vector<LegacyFrame> frames;
  frames.push_back(LegacyFrame{row, col, 0});
  while (!frames.empty())
  {
    LegacyFrame& frame = frames.back();
    if (frame.NextNeighbour == 8)
    {
      frames.pop_back();
      continue;
    }
    const int k = LegacyOrder[frame.NextNeighbour++];
    const int i = frame.Row + QelD8::RowOffset[k];
    const int j = frame.Col + QelD8::ColOffset[k];
    if (++budget.Visits > budget.Cap)
    {
      std::cout << "WARNING: the older fill stopped after " << budget.Cap
                << " visits without settling; the result is not fully filled" << std::endl;
      return false;
    }
    if (raise_pit(grid, i, j, ndv))
      frames.push_back(LegacyFrame{i, j, 0});
  }
  return true;
}
}  // namespace

void QelRaster::fill_iterator(TNT::Array2D<float>& grid, int row, int col) const
{
  LegacyBudget budget(grid);
  legacy_fill_from(grid, row, col, static_cast<float>(NoDataValue), budget);
}

QelRaster QelRaster::fill() const
{
  TNT::Array2D<float> filled = RasterData.copy();
  std::cout << "N_rows is: " << NRows << " " << NCols << std::endl;
  std::cout << "Data rows: " << RasterData.dim1() << " cols: " << RasterData.dim2() << std::endl;

  const float ndv = static_cast<float>(NoDataValue);
  LegacyBudget budget(filled);
  bool settled = true;
  for (int i = 1; i < NRows - 1 && settled; ++i)
  {
    std::cout << "\rRow = " << i + 1 << " / " << NRows << "    ";
    for (int j = 1; j < NCols - 1 && settled; ++j)
    {
      bool all_data = filled[i][j] != ndv;
      for (int k = 0; k < 8 && all_data; ++k)
        all_data = filled[i + QelD8::RowOffset[k]][j + QelD8::ColOffset[k]] != ndv;
      if (all_data)
        settled = legacy_fill_from(filled, i, j, ndv, budget);
    }
  }
  std::cout << std::endl;

  return QelRaster(NRows, NCols, XMinimum, YMinimum, DataResolution, static_cast<float>(NoDataValue), filled,
                   GeoReferencingStrings);
}
