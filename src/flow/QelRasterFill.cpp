// Depression filling of QelRaster: the priority flood used by every program,
// and the older pit-raising fill.
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "flow/QelFillQueue.hpp"
#include "raster/QelD8.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
using qel_fill::FillQueue;

// The flood's working grid: the elevations row by row inside a ring of one
// nodata cell, and one bit per cell, set once the cell is in the queue (or
// taken from it) and from the start on nodata cells and the ring, which are
// never queued. A cell is one index into both, and its neighbours are fixed
// offsets from it, so the flood needs no test for the grid's edge. The
// states are kept apart from the elevations, so any nodata value (also 0 or
// a positive one) works.
template <typename Cell>
class FloodGrid
{
  public:
    FloodGrid(const TNT::Array2D<float>& dem, int nrows, int ncols, float ndv)
        : NRows(nrows), NCols(ncols), Width(static_cast<std::size_t>(ncols) + 2),
          Size(Width * (static_cast<std::size_t>(nrows) + 2)),
          // Every cell is written below (the ring and the copied rows), so
          // the storage is not cleared first.
          Elevations(new float[Size]),
          // A byte to spare at the end for the reads of three bits at a time.
          Visited(Size / 8 + 2, 0), RowHasNodata(static_cast<std::size_t>(nrows), 0)
    {
      qel_map_in_pages(Elevations.get(), Size * sizeof(float));
      std::fill(Elevations.get(), Elevations.get() + Width, ndv);
      std::fill(Elevations.get() + Size - Width, Elevations.get() + Size, ndv);
      for (std::size_t cell = 0; cell < Width; ++cell)
      {
        set_visited(cell);
        set_visited(Size - Width + cell);
      }
      for (int row = 0; row < nrows; ++row)
      {
        const std::size_t first = index(row, 0);
        float* z = &Elevations[first];
        z[-1] = ndv;
        z[ncols] = ndv;
        set_visited(first - 1);
        set_visited(first + static_cast<std::size_t>(ncols));
        const float* source = dem[row];
        std::copy(source, source + ncols, z);
        for (int col = 0; col < ncols; ++col)
          if (source[col] == ndv)
          {
            set_visited(first + static_cast<std::size_t>(col));
            RowHasNodata[static_cast<std::size_t>(row)] = 1;
          }
      }
      const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(Width);
      const std::ptrdiff_t offsets[8] = {-w, -w + 1, 1, w + 1, w, w - 1, -1, -w - 1};
      std::copy(offsets, offsets + 8, Offset);
    }

    std::size_t index(int row, int col) const
    {
      return (static_cast<std::size_t>(row) + 1) * Width + static_cast<std::size_t>(col) + 1;
    }
    float& at(std::size_t cell) { return Elevations[cell]; }
    void set_visited(std::size_t cell) { Visited[cell / 8] |= static_cast<std::uint8_t>(1u << (cell % 8)); }
    bool row_has_nodata(int row) const { return RowHasNodata[static_cast<std::size_t>(row)] != 0; }
    std::ptrdiff_t offset(int k) const { return Offset[k]; }

    // The directions k (bit k) in which the neighbours of an inner cell are
    // not yet visited.
    unsigned open_neighbours(std::size_t cell) const
    {
      const unsigned above = three_bits(cell - Width - 1);
      const unsigned beside = three_bits(cell - 1);
      const unsigned below = three_bits(cell + Width - 1);
      return OpenByBits[above | beside << 3 | below << 6];
    }

    void prefetch(std::size_t cell) const
    {
      for (std::size_t row_start : {cell - Width - 1, cell - 1, cell + Width - 1})
      {
        __builtin_prefetch(&Elevations[row_start]);
        __builtin_prefetch(&Elevations[row_start + 2]);
        __builtin_prefetch(&Visited[row_start / 8]);
      }
    }

    void prefetch_elevations(std::size_t cell) const
    {
      __builtin_prefetch(&Elevations[cell - Width]);
      __builtin_prefetch(&Elevations[cell]);
      __builtin_prefetch(&Elevations[cell + Width]);
    }

    // The filled elevations, without the ring.
    TNT::Array2D<float> grid() const
    {
      TNT::Array2D<float> filled = qel_large_grid<float>(NRows, NCols);
      for (int row = 0; row < NRows; ++row)
      {
        const float* z = &Elevations[index(row, 0)];
        std::copy(z, z + NCols, filled[row]);
      }
      return filled;
    }

  private:
    // The bits of cells first, first + 1 and first + 2.
    unsigned three_bits(std::size_t first) const
    {
      const unsigned pair = Visited[first / 8] | static_cast<unsigned>(Visited[first / 8 + 1]) << 8;
      return (pair >> (first % 8)) & 7u;
    }

    // Bits of the rows above, beside and below (west to east in each) to the
    // directions k whose bit is clear.
    struct OpenTable
    {
      std::uint8_t Open[512];
      constexpr OpenTable() : Open()
      {
        // The bit in the nine-bit index of the cell in direction k.
        constexpr int bit_of_direction[8] = {1, 2, 5, 8, 7, 6, 3, 0};
        for (int bits = 0; bits < 512; ++bits)
        {
          int open = 0;
          for (int k = 0; k < 8; ++k)
            if (((bits >> bit_of_direction[k]) & 1) == 0)
              open |= 1 << k;
          Open[bits] = static_cast<std::uint8_t>(open);
        }
      }
      std::uint8_t operator[](unsigned bits) const { return Open[bits]; }
    };
    static constexpr OpenTable OpenByBits{};

    int NRows;
    int NCols;
    std::size_t Width;
    std::size_t Size;
    std::unique_ptr<float[]> Elevations;
    std::vector<std::uint8_t> Visited;
    std::vector<char> RowHasNodata;
    std::ptrdiff_t Offset[8];
};

// Raises every cell that cannot drain to a seed (a data cell on the grid's
// edge or beside nodata) to the level of its spill, or by the increments
// above it. Cell is wide enough for an index of the grid with its ring.
template <typename Cell, bool RaiseAbove>
TNT::Array2D<float> priority_flood(const TNT::Array2D<float>& dem, float ndv, float cardinal_increment,
                                   float diagonal_increment)
{
  const int nrows = dem.dim1();
  const int ncols = dem.dim2();
  FloodGrid<Cell> grid(dem, nrows, ncols, ndv);

  // Seeds, in row-major order. They keep their elevation. Rows with no
  // nodata around them have seeds only at their ends.
  FillQueue<Cell> open;
  const auto seed_if_outlet = [&](int row, int col) {
    const std::size_t cell = grid.index(row, col);
    const float elevation = grid.at(cell);
    if (elevation == ndv)
      return;
    bool seed = false;
    for (int k = 0; k < 8 && !seed; ++k)
      seed = grid.at(cell + static_cast<std::size_t>(grid.offset(k))) == ndv;
    if (seed)
    {
      open.push(elevation, static_cast<Cell>(cell));
      grid.set_visited(cell);
    }
  };
  for (int row = 0; row < nrows; ++row)
  {
    const bool nodata_near = row == 0 || row == nrows - 1 || grid.row_has_nodata(row - 1) ||
                             grid.row_has_nodata(row) || grid.row_has_nodata(row + 1);
    if (nodata_near)
      for (int col = 0; col < ncols; ++col)
        seed_if_outlet(row, col);
    else
    {
      seed_if_outlet(row, 0);
      if (ncols > 1)
        seed_if_outlet(row, ncols - 1);
    }
  }

  const float increment[2] = {cardinal_increment, diagonal_increment};
  while (!open.empty())
  {
    const typename FillQueue<Cell>::Entry top = open.pop([&](Cell cell) { grid.prefetch_elevations(cell); });
    const float spill = top.elevation();
    const std::size_t centre = top.Index;
    // Ask for the next cell's neighbourhood now, while this one is worked on.
    if (const typename FillQueue<Cell>::Entry* next = open.peek())
      grid.prefetch(next->Index);
    for (unsigned directions = grid.open_neighbours(centre); directions != 0; directions &= directions - 1)
    {
      const int k = __builtin_ctz(directions);
      const std::size_t cell = centre + static_cast<std::size_t>(grid.offset(k));
      float& z = grid.at(cell);
      float elevation = z;
      if (spill >= elevation)
      {
        elevation = RaiseAbove ? increment[QelD8::is_diagonal(k)] + spill : spill;
        z = elevation;
      }
      open.push(elevation, static_cast<Cell>(cell));
      grid.set_visited(cell);
    }
  }
  return grid.grid();
}
}  // namespace

QelRaster QelRaster::fill(float& MinSlope) const
{
  if (NRows <= 0 || NCols <= 0)
    return QelRaster(grid_header(), RasterData);

  // Increments in single precision: (MinSlope x cell size) [x 1/sqrt 2] + z.
  const float ndv = static_cast<float>(NoDataValue);
  const float cardinal = MinSlope * DataResolution;
  const float diagonal = cardinal * QelD8::DiagonalWeight;
  const bool raise_above = MinSlope > 0;
  const bool narrow = (static_cast<std::uint64_t>(NRows) + 2) * (static_cast<std::uint64_t>(NCols) + 2) <=
                      std::numeric_limits<std::uint32_t>::max();
  TNT::Array2D<float> filled =
      narrow ? (raise_above ? priority_flood<std::uint32_t, true>(RasterData, ndv, cardinal, diagonal)
                            : priority_flood<std::uint32_t, false>(RasterData, ndv, cardinal, diagonal))
             : (raise_above ? priority_flood<std::uint64_t, true>(RasterData, ndv, cardinal, diagonal)
                            : priority_flood<std::uint64_t, false>(RasterData, ndv, cardinal, diagonal));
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
      qel_warning_stream() << "WARNING: the older fill stopped after " << budget.Cap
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
  qel_notice_stream() << "N_rows is: " << NRows << " " << NCols << std::endl;
  qel_notice_stream() << "Data rows: " << RasterData.dim1() << " cols: " << RasterData.dim2() << std::endl;

  const float ndv = static_cast<float>(NoDataValue);
  LegacyBudget budget(filled);
  bool settled = true;
  for (int i = 1; i < NRows - 1 && settled; ++i)
  {
    qel_progress_stream() << "\rRow = " << i + 1 << " / " << NRows << "    ";
    for (int j = 1; j < NCols - 1 && settled; ++j)
    {
      bool all_data = filled[i][j] != ndv;
      for (int k = 0; k < 8 && all_data; ++k)
        all_data = filled[i + QelD8::RowOffset[k]][j + QelD8::ColOffset[k]] != ndv;
      if (all_data)
        settled = legacy_fill_from(filled, i, j, ndv, budget);
    }
  }
  qel_progress_stream() << std::endl;

  return QelRaster(grid_header(), filled);
}
