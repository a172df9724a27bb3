// Depression filling of QelRaster: the priority flood used by every program,
// and the older pit-raising fill.
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

#include "raster/QelD8.hpp"
#include "toolbox/QelOutputFile.hpp"

namespace
{
// Elevations as unsigned keys of the same order (-0 just below +0): the sign
// bit flipped for positive values, every bit for negative ones.
std::uint32_t order_key(float elevation)
{
  std::uint32_t bits;
  std::memcpy(&bits, &elevation, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float elevation_of_key(std::uint32_t key)
{
  const std::uint32_t bits = (key & 0x80000000u) != 0 ? key ^ 0x80000000u : ~key;
  float elevation;
  std::memcpy(&elevation, &bits, sizeof elevation);
  return elevation;
}

// The open queue: a radix heap, which holds because the flood never pushes
// a cell below the level it last took. Bucket 0 holds the level itself and
// is taken first in, first out (so the cells raised to the level and the
// flats at it are taken like a plain queue). Any other key sits in the
// bucket of the highest hexadecimal digit in which it differs from the level
// and of its own value there. When bucket 0 runs dry, the lowest nonempty
// bucket gives the next level, and its cells move to buckets below. Equal
// elevations thus leave in an order fixed by the DEM alone.
class FillQueue
{
  public:
    struct Entry
    {
      std::uint32_t Key;
      int Row;
      int Col;
      float elevation() const { return elevation_of_key(Key); }
    };

    bool empty() const { return Size == 0; }
    // A key below the current level (only a NaN elevation gives one) is
    // taken at the level.
    void push(float elevation, int row, int col)
    {
      place(Entry{std::max(order_key(elevation), Level), row, col});
      ++Size;
    }
    Entry pop()
    {
      if (Head == Buckets[0].size())
        refill_level();
      --Size;
      const Entry entry = Buckets[0][Head++];
      // A level can hold a whole flat; drop the entries taken once they are
      // half of it, or the level keeps every cell of the flat.
      if (Head >= CompactFrom && 2 * Head >= Buckets[0].size())
      {
        Buckets[0].erase(Buckets[0].begin(), Buckets[0].begin() + static_cast<std::ptrdiff_t>(Head));
        Head = 0;
      }
      return entry;
    }
    // The entry pop() gives next, if it is already known.
    const Entry* peek() const { return Head < Buckets[0].size() ? &Buckets[0][Head] : nullptr; }

  private:
    static constexpr int DigitBits = 4;
    static constexpr int DigitValues = 1 << DigitBits;
    static constexpr int Digits = 32 / DigitBits;
    static constexpr std::size_t CompactFrom = 4096;

    void place(const Entry& entry)
    {
      if (entry.Key == Level)
      {
        Buckets[0].push_back(entry);
        return;
      }
      const int digit = (31 - __builtin_clz(entry.Key ^ Level)) / DigitBits;
      const int bucket = digit * DigitValues + static_cast<int>((entry.Key >> (digit * DigitBits)) & (DigitValues - 1));
      Buckets[1 + bucket].push_back(entry);
      Occupied[bucket / 64] |= std::uint64_t(1) << (bucket % 64);
    }

    void refill_level()
    {
      Buckets[0].clear();
      Head = 0;
      const int word = Occupied[0] != 0 ? 0 : 1;
      const int bucket = word * 64 + __builtin_ctzll(Occupied[word]);
      Occupied[word] &= ~(std::uint64_t(1) << (bucket % 64));
      std::vector<Entry>& lowest = Buckets[1 + bucket];
      std::uint32_t level = lowest.front().Key;
      for (const Entry& entry : lowest)
        level = std::min(level, entry.Key);
      Level = level;
      for (const Entry& entry : lowest)
        place(entry);
      lowest.clear();
    }

    std::vector<Entry> Buckets[1 + Digits * DigitValues];
    std::uint64_t Occupied[Digits * DigitValues / 64] = {0, 0};
    std::size_t Head = 0;
    std::size_t Size = 0;
    std::uint32_t Level = 0;
};

// The flood takes cells in elevation order, which jumps along the whole flood
// front, so nearly every cell it takes has a neighbourhood that is not in
// cache. Its working arrays are therefore laid out in square tiles: a 3 x 3
// neighbourhood then spans one or two cache lines in each instead of three.

// The working elevations in tiles of 4 x 4 floats (64 bytes, one cache line).
class TiledElevations
{
  public:
    TiledElevations(int nrows, int ncols)
        : TilesPerRow((ncols + 3) / 4),
          Cells(static_cast<std::size_t>((nrows + 3) / 4) * static_cast<std::size_t>(TilesPerRow) * 16)
    {
    }
    std::size_t index(int row, int col) const
    {
      return ((static_cast<std::size_t>(row >> 2) * TilesPerRow + static_cast<std::size_t>(col >> 2)) << 4) +
             static_cast<std::size_t>(((row & 3) << 2) | (col & 3));
    }
    float& at(int row, int col) { return Cells[index(row, col)]; }
    void prefetch(int row, int col) const { __builtin_prefetch(&Cells[index(row, col)]); }

  private:
    std::size_t TilesPerRow;
    std::vector<float> Cells;
};

// One bit per cell, in tiles of 8 x 8 cells (one 64-bit word): set once a
// cell is in the queue (or taken from it), and from the start on nodata
// cells, which are never queued. The states are kept apart from the
// elevations, so any nodata value (also 0 or a positive one) works.
class VisitedCells
{
  public:
    VisitedCells(int nrows, int ncols)
        : TilesPerRow((ncols + 7) / 8),
          Words(static_cast<std::size_t>((nrows + 7) / 8) * static_cast<std::size_t>(TilesPerRow), 0)
    {
    }
    bool test(int row, int col) const { return (Words[word(row, col)] >> bit(row, col)) & 1u; }
    void set(int row, int col) { Words[word(row, col)] |= std::uint64_t(1) << bit(row, col); }
    void prefetch(int row, int col) const { __builtin_prefetch(&Words[word(row, col)]); }

  private:
    std::size_t word(int row, int col) const
    {
      return static_cast<std::size_t>(row >> 3) * TilesPerRow + static_cast<std::size_t>(col >> 3);
    }
    static unsigned bit(int row, int col) { return static_cast<unsigned>(((row & 7) << 3) | (col & 7)); }

    std::size_t TilesPerRow;
    std::vector<std::uint64_t> Words;
};

bool is_in_grid(int row, int col, int nrows, int ncols)
{
  return row >= 0 && row < nrows && col >= 0 && col < ncols;
}

// Asks for the corners of a cell's neighbourhood, which between them touch
// every tile the neighbourhood spans.
void prefetch_neighbourhood(const FillQueue::Entry& node, const TiledElevations& z, const VisitedCells& visited,
                            int nrows, int ncols)
{
  const int top = node.Row > 0 ? node.Row - 1 : 0;
  const int bottom = node.Row < nrows - 1 ? node.Row + 1 : nrows - 1;
  const int left = node.Col > 0 ? node.Col - 1 : 0;
  const int right = node.Col < ncols - 1 ? node.Col + 1 : ncols - 1;
  for (int row : {top, bottom})
    for (int col : {left, right})
    {
      z.prefetch(row, col);
      visited.prefetch(row, col);
    }
}
}  // namespace

QelRaster QelRaster::fill(float& MinSlope) const
{
  if (NRows <= 0 || NCols <= 0)
    return QelRaster(grid_header(), RasterData);

  const float ndv = static_cast<float>(NoDataValue);
  TiledElevations z(NRows, NCols);
  VisitedCells visited(NRows, NCols);
  std::vector<char> row_has_nodata(static_cast<std::size_t>(NRows), 0);
  for (int row = 0; row < NRows; ++row)
  {
    const float* source = RasterData[row];
    for (int col = 0; col < NCols; ++col)
    {
      z.at(row, col) = source[col];
      if (source[col] == ndv)
      {
        visited.set(row, col);
        row_has_nodata[static_cast<std::size_t>(row)] = 1;
      }
    }
  }

  // Seeds, in row-major order: data cells on the grid's edge or beside nodata.
  // They keep their elevation. Rows with no nodata around them have seeds
  // only at their ends.
  FillQueue open;
  const auto seed_if_outlet = [&](int row, int col) {
    const float elevation = RasterData[row][col];
    if (elevation == ndv)
      return;
    bool seed = row == 0 || row == NRows - 1 || col == 0 || col == NCols - 1;
    for (int k = 0; k < 8 && !seed; ++k)
      seed = RasterData[row + QelD8::RowOffset[k]][col + QelD8::ColOffset[k]] == ndv;
    if (seed)
    {
      open.push(elevation, row, col);
      visited.set(row, col);
    }
  };
  for (int row = 0; row < NRows; ++row)
  {
    const bool nodata_near = row == 0 || row == NRows - 1 || row_has_nodata[static_cast<std::size_t>(row - 1)] ||
                             row_has_nodata[static_cast<std::size_t>(row)] ||
                             row_has_nodata[static_cast<std::size_t>(row + 1)];
    if (nodata_near)
      for (int col = 0; col < NCols; ++col)
        seed_if_outlet(row, col);
    else
    {
      seed_if_outlet(row, 0);
      if (NCols > 1)
        seed_if_outlet(row, NCols - 1);
    }
  }

  // Increments in single precision: (MinSlope x cell size) [x 1/sqrt 2] + z.
  const float cardinal_increment = MinSlope * DataResolution;
  const float diagonal_increment = cardinal_increment * QelD8::DiagonalWeight;
  const bool raise_above = MinSlope > 0;

  while (!open.empty())
  {
    const FillQueue::Entry top = open.pop();
    const float spill = top.elevation();
    const bool interior = top.Row > 0 && top.Row < NRows - 1 && top.Col > 0 && top.Col < NCols - 1;
    // Ask for the next cell's neighbourhood now, while this one is worked on.
    if (const FillQueue::Entry* next = open.peek())
      prefetch_neighbourhood(*next, z, visited, NRows, NCols);
    for (int k = 0; k < 8; ++k)
    {
      const int row = top.Row + QelD8::RowOffset[k];
      const int col = top.Col + QelD8::ColOffset[k];
      if (!interior && !is_in_grid(row, col, NRows, NCols))
        continue;
      if (visited.test(row, col))
        continue;
      float& cell = z.at(row, col);
      float elevation = cell;
      if (spill >= elevation)
      {
        if (raise_above)
          elevation = (QelD8::is_diagonal(k) ? diagonal_increment : cardinal_increment) + spill;
        else
          elevation = spill;
        cell = elevation;
      }
      open.push(elevation, row, col);
      visited.set(row, col);
    }
  }

  TNT::Array2D<float> filled(NRows, NCols);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      filled[row][col] = z.at(row, col);
  return raster_with_grid(filled);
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

  return QelRaster(grid_header(), filled);
}
