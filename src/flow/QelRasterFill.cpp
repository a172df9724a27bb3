// Depression filling of QelRaster: the priority flood used by every program,
// and the older pit-raising fill.
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "flow/QelFillQueue.hpp"
#include "raster/QelD8.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
using qel_fill::FillQueue;

// The flood's grids: the elevations, flooded in the grid that is returned,
// and one bit per cell, set once the cell is in the queue (or taken from it)
// and from the start on nodata cells and on a ring of one cell around the
// grid, which are never queued. A cell is its row-major index in the
// elevations; its bit sits at the same place in the ringed grid, two bits
// further on per row above it. Neighbours are fixed offsets from either
// index, and the ring's bits keep the flood inside the grid without a test
// for its edge. The states are kept apart from the elevations, so any nodata
// value (also 0 or a positive one) works.
template <typename Cell>
class FloodGrid
{
  public:
    FloodGrid(const TNT::Array2D<float>& dem, float ndv)
        : NRows(dem.dim1()), NCols(dem.dim2()), Width(static_cast<std::size_t>(NCols) + 2),
          // Every cell is written below, so the grid is not cleared first.
          Filled(qel_large_grid<float>(NRows, NCols)), Elevations(Filled[0]),
          // A byte to spare at the end for the reads of three bits at a time.
          Visited(Width * (static_cast<std::size_t>(NRows) + 2) / 8 + 2, 0),
          RowHasNodata(static_cast<std::size_t>(NRows), 0), RowOf(static_cast<std::uint32_t>(NCols))
    {
      const std::size_t ringed = Width * (static_cast<std::size_t>(NRows) + 2);
      for (std::size_t bit = 0; bit < Width; ++bit)
      {
        set_visited(bit);
        set_visited(ringed - Width + bit);
      }
      for (int row = 0; row < NRows; ++row)
      {
        const std::size_t first = index(row, 0);
        const std::size_t first_bit = visit_bit(first, static_cast<std::size_t>(row));
        set_visited(first_bit - 1);
        set_visited(first_bit + static_cast<std::size_t>(NCols));
        const float* source = dem[row];
        std::copy(source, source + NCols, &Elevations[first]);
        for (int col = 0; col < NCols; ++col)
          if (source[col] == ndv)
          {
            set_visited(first_bit + static_cast<std::size_t>(col));
            RowHasNodata[static_cast<std::size_t>(row)] = 1;
          }
      }
      const std::ptrdiff_t n = NCols;
      const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(Width);
      const std::ptrdiff_t offsets[8] = {-n, -n + 1, 1, n + 1, n, n - 1, -1, -n - 1};
      const std::ptrdiff_t bit_offsets[8] = {-w, -w + 1, 1, w + 1, w, w - 1, -1, -w - 1};
      std::copy(offsets, offsets + 8, Offset);
      std::copy(bit_offsets, bit_offsets + 8, BitOffset);
      // From a cell to the west end of its 3 x 3 block in each row, in bytes
      // of elevations (wrapping below zero) and in bits.
      for (int r = 0; r < 3; ++r)
      {
        RowBytes[r] = static_cast<std::uintptr_t>((r - 1) * n - 1) * sizeof(float);
        BitRows[r] = (r - 1) * w - 1;
      }
    }

    int rows() const { return NRows; }
    int cols() const { return NCols; }
    std::size_t index(int row, int col) const
    {
      return static_cast<std::size_t>(row) * static_cast<std::size_t>(NCols) + static_cast<std::size_t>(col);
    }
    // The visited bit of the cell at `cell`.
    std::size_t visit_bit(Cell cell) const { return visit_bit(cell, RowOf(cell)); }
    float& at(std::size_t cell) { return Elevations[cell]; }
    void set_visited(std::size_t bit) { Visited[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8)); }
    bool row_has_nodata(int row) const { return RowHasNodata[static_cast<std::size_t>(row)] != 0; }
    std::ptrdiff_t offset(int k) const { return Offset[k]; }
    std::ptrdiff_t bit_offset(int k) const { return BitOffset[k]; }

    // The directions k (bit k) in which the neighbours of the cell with
    // visited bit `bit` are not yet visited.
    unsigned open_neighbours(std::size_t bit) const
    {
      const unsigned above = three_bits(bit - Width - 1);
      const unsigned beside = three_bits(bit - 1);
      const unsigned below = three_bits(bit + Width - 1);
      return OpenByBits[above | beside << 3 | below << 6];
    }

    void prefetch(Cell cell) const
    {
      const std::uintptr_t z = elevation_address(cell);
      const std::size_t bit = visit_bit(cell);
      for (int r = 0; r < 3; ++r)
      {
        __builtin_prefetch(reinterpret_cast<const void*>(z + RowBytes[r]));
        __builtin_prefetch(reinterpret_cast<const void*>(z + RowBytes[r] + 2 * sizeof(float)));
        __builtin_prefetch(&Visited[(bit + static_cast<std::size_t>(BitRows[r])) / 8]);
      }
    }

    void prefetch_elevations(Cell cell) const
    {
      const std::uintptr_t z = elevation_address(cell);
      for (int r = 0; r < 3; ++r)
        __builtin_prefetch(reinterpret_cast<const void*>(z + RowBytes[r] + sizeof(float)));
    }

    // The filled elevations.
    TNT::Array2D<float> grid() const { return Filled; }

  private:
    std::size_t visit_bit(std::size_t cell, std::size_t row) const { return cell + 2 * row + Width + 1; }

    // The rows above the first and below the last lie outside the grid. A
    // prefetch never faults, so they are asked for all the same, with the
    // addresses formed as integers.
    std::uintptr_t elevation_address(Cell cell) const
    {
      return reinterpret_cast<std::uintptr_t>(Elevations) + static_cast<std::uintptr_t>(cell) * sizeof(float);
    }

    // The bits first, first + 1 and first + 2.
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
    TNT::Array2D<float> Filled;
    float* Elevations;
    std::vector<std::uint8_t> Visited;
    std::vector<char> RowHasNodata;
    qel_fill::RowOfIndex RowOf;
    std::ptrdiff_t Offset[8];
    std::ptrdiff_t BitOffset[8];
    std::uintptr_t RowBytes[3];
    std::ptrdiff_t BitRows[3];
};

// Whether the data cell at (row, col) is a seed: on the grid's edge or beside
// nodata. Cells outside the grid count as nodata, as the nodata value: a NaN
// one equals no cell, not even there.
template <typename Cell>
bool is_outlet(FloodGrid<Cell>& grid, int row, int col, float ndv)
{
  const bool edge = row == 0 || col == 0 || row == grid.rows() - 1 || col == grid.cols() - 1;
  if (edge)
    return !std::isnan(ndv);
  const std::size_t cell = grid.index(row, col);
  for (int k = 0; k < 8; ++k)
    if (grid.at(cell + static_cast<std::size_t>(grid.offset(k))) == ndv)
      return true;
  return false;
}

// Raises every cell that cannot drain to a seed (a data cell on the grid's
// edge or beside nodata) to the level of its spill, or by the increments
// above it. Cell is wide enough for an index of the grid.
template <typename Cell, bool RaiseAbove>
TNT::Array2D<float> priority_flood(const TNT::Array2D<float>& dem, float ndv, float cardinal_increment,
                                   float diagonal_increment)
{
  const int nrows = dem.dim1();
  const int ncols = dem.dim2();
  FloodGrid<Cell> grid(dem, ndv);

  // Seeds, in row-major order. They keep their elevation. Rows with no
  // nodata around them have seeds only at their ends.
  FillQueue<Cell> open;
  const auto seed_if_outlet = [&](int row, int col) {
    const std::size_t cell = grid.index(row, col);
    const float elevation = grid.at(cell);
    if (elevation == ndv || !is_outlet(grid, row, col, ndv))
      return;
    open.push(elevation, static_cast<Cell>(cell));
    grid.set_visited(grid.visit_bit(static_cast<Cell>(cell)));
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
    const Cell centre = top.Index;
    const std::size_t centre_bit = grid.visit_bit(centre);
    // Ask for the next cell's neighbourhood now, while this one is worked on.
    if (const typename FillQueue<Cell>::Entry* next = open.peek())
      grid.prefetch(next->Index);
    for (unsigned directions = grid.open_neighbours(centre_bit); directions != 0; directions &= directions - 1)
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
      grid.set_visited(centre_bit + static_cast<std::size_t>(grid.bit_offset(k)));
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
  const bool narrow = static_cast<std::uint64_t>(NRows) * static_cast<std::uint64_t>(NCols) <=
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
