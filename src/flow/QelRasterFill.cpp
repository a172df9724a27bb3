// Depression filling of QelRaster: the priority flood used by every program,
// and the older pit-raising fill.
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flow/QelFillQueue.hpp"
#include "raster/QelD8.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The flood's grids: the elevations, flooded in the grid that is returned,
// and one bit per cell, set once the cell is reached (or taken) and from the
// start on nodata cells, on the cells of the grid's edge (every data cell
// there is a seed) and on a row and a cell above the grid and below it. A
// cell is its row-major index in the elevations, and its bit sits a row and
// two cells further on. The neighbours of an edge cell across the grid's side
// are then edge cells of the next or last row, or outside rows, all marked
// from the start: the flood stays inside the grid without a test for its
// edge. The states are kept apart from the elevations, so any nodata value
// (also 0 or a positive one) works.
template <typename Cell>
class FloodGrid
{
  public:
    FloodGrid(const TNT::Array2D<float>& dem, float ndv)
        : NRows(dem.dim1()), NCols(dem.dim2()), Pad(static_cast<std::size_t>(NCols) + 2),
          // Every cell is written below, so the grid is not cleared first.
          Filled(qel_large_grid<float>(NRows, NCols)), Elevations(Filled[0]),
          // Bytes to spare at the end for the reads of three bits at a time.
          Visited((cell_count() + 2 * Pad) / 16 + 3, 0), RowHasNodata(static_cast<std::size_t>(NRows), 0)
    {
      for (std::size_t bit = 0; bit < Pad; ++bit)
      {
        mark(bit);
        mark(cell_count() + Pad + bit);
      }
      for (int row = 0; row < NRows; ++row)
      {
        const std::size_t first = index(row, 0);
        const float* source = dem[row];
        std::copy(source, source + NCols, &Elevations[first]);
        if (row == 0 || row == NRows - 1)
          for (int col = 0; col < NCols; ++col)
            set_visited(first + static_cast<std::size_t>(col));
        set_visited(first);
        set_visited(first + static_cast<std::size_t>(NCols) - 1);
        if (take_into_range(source, ndv))
        {
          RowHasNodata[static_cast<std::size_t>(row)] = 1;
          for (int col = 0; col < NCols; ++col)
            if (source[col] == ndv)
              set_visited(first + static_cast<std::size_t>(col));
        }
      }
      const std::ptrdiff_t n = NCols;
      const std::ptrdiff_t offsets[8] = {-n, -n + 1, 1, n + 1, n, n - 1, -1, -n - 1};
      std::copy(offsets, offsets + 8, Offset);
      // From a cell to the west end of its 3 x 3 block in each row, in bytes
      // of elevations (wrapping below zero).
      for (int r = 0; r < 3; ++r)
        RowBytes[r] = static_cast<std::uintptr_t>((r - 1) * n - 1) * sizeof(float);
    }

    int rows() const { return NRows; }
    int cols() const { return NCols; }
    std::size_t index(int row, int col) const
    {
      return static_cast<std::size_t>(row) * static_cast<std::size_t>(NCols) + static_cast<std::size_t>(col);
    }
    float& at(std::size_t cell) { return Elevations[cell]; }
    float at(std::size_t cell) const { return Elevations[cell]; }
    void set_visited(std::size_t cell) { mark(cell + Pad); }
    bool row_has_nodata(int row) const { return RowHasNodata[static_cast<std::size_t>(row)] != 0; }
    std::ptrdiff_t offset(int k) const { return Offset[k]; }

    // The directions k (bit k) in which the neighbours of `cell` are not yet
    // reached.
    __attribute__((always_inline)) unsigned open_neighbours(std::size_t cell) const
    {
      const std::size_t west = cell + Pad - 1;
      const unsigned above = three_bits(west - static_cast<std::size_t>(NCols));
      const unsigned beside = three_bits(west);
      const unsigned below = three_bits(west + static_cast<std::size_t>(NCols));
      return OpenByBits[above | beside << 3 | below << 6];
    }
    // Whether any neighbour of `cell`, a cell already reached, is not.
    bool any_open_neighbour(std::size_t cell) const
    {
      const std::size_t west = cell + Pad - 1;
      return (three_bits(west - static_cast<std::size_t>(NCols)) & three_bits(west) &
              three_bits(west + static_cast<std::size_t>(NCols))) != 7u;
    }

    void prefetch_elevations(Cell cell) const
    {
      const std::uintptr_t z = elevation_address(cell);
      for (int r = 0; r < 3; ++r)
        __builtin_prefetch(reinterpret_cast<const void*>(z + RowBytes[r] + sizeof(float)));
    }

    // The filled elevations.
    TNT::Array2D<float> grid() const { return Filled; }

    // The least and greatest order keys of the data cells.
    std::uint32_t lowest_key() const { return Lowest > Highest ? 0 : qel_fill::order_key(Lowest); }
    std::uint32_t highest_key() const { return Lowest > Highest ? 0 : qel_fill::order_key(Highest); }

  private:
    std::size_t cell_count() const { return static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols); }
    void mark(std::size_t bit) { Visited[bit / 16] |= static_cast<std::uint16_t>(1u << (bit % 16)); }

    // Takes the row's data cells into the range of elevations and tells
    // whether it holds nodata. Four cells at a time where the processor
    // offers it; a row with nodata is gone through again without it.
    bool take_into_range(const float* row, float ndv)
    {
      int col = 0;
      bool nodata = false;
      float lowest = Lowest, highest = Highest;
#if defined(__SSE2__)
      __m128 low4 = _mm_set1_ps(lowest), high4 = _mm_set1_ps(highest), nodata4 = _mm_setzero_ps();
      const __m128 ndv4 = _mm_set1_ps(ndv);
      for (; col + 4 <= NCols; col += 4)
      {
        const __m128 z = _mm_loadu_ps(row + col);
        nodata4 = _mm_or_ps(nodata4, _mm_cmpeq_ps(z, ndv4));
        // A NaN in z gives the second operand back.
        low4 = _mm_min_ps(z, low4);
        high4 = _mm_max_ps(z, high4);
      }
      nodata = _mm_movemask_ps(nodata4) != 0;
      if (!nodata)
      {
        float low[4], high[4];
        _mm_storeu_ps(low, low4);
        _mm_storeu_ps(high, high4);
        for (int i = 0; i < 4; ++i)
        {
          lowest = low[i] < lowest ? low[i] : lowest;
          highest = high[i] > highest ? high[i] : highest;
        }
      }
      else
        col = 0;
#endif
      for (; col < NCols; ++col)
      {
        const float z = row[col];
        if (z == ndv)
          nodata = true;
        else
        {
          lowest = z < lowest ? z : lowest;
          highest = z > highest ? z : highest;
        }
      }
      Lowest = lowest;
      Highest = highest;
      return nodata;
    }

    // The rows above the first and below the last lie outside the grid. A
    // prefetch never faults, so they are asked for all the same, with the
    // addresses formed as integers.
    std::uintptr_t elevation_address(Cell cell) const
    {
      return reinterpret_cast<std::uintptr_t>(Elevations) + static_cast<std::uintptr_t>(cell) * sizeof(float);
    }

    // The bits first, first + 1 and first + 2.
    __attribute__((always_inline)) unsigned three_bits(std::size_t first) const
    {
      std::uint32_t word;
      std::memcpy(&word, reinterpret_cast<const unsigned char*>(Visited.data()) + first / 8, sizeof word);
      return (word >> (first % 8)) & 7u;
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
    // Bits before the first cell's.
    std::size_t Pad;
    TNT::Array2D<float> Filled;
    float* Elevations;
    // In words of 16 bits: stores of bytes could alias anything, and the
    // compiler would read every other member again after each.
    std::vector<std::uint16_t> Visited;
    std::vector<char> RowHasNodata;
    float Lowest = std::numeric_limits<float>::infinity();
    float Highest = -std::numeric_limits<float>::infinity();
    std::ptrdiff_t Offset[8];
    std::uintptr_t RowBytes[3];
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
//
// The flood takes cells lowest first, and each cell taken reaches its
// neighbours not yet reached. A neighbour at or below it is raised to it
// (with a minimum slope, by the step: diagonal or cardinal) and joins a pit,
// a plain first-in, first-out queue, one for each step: the cells raised
// from cells taken in order come in order, so the least of all queued is at
// the front of a pit or in the open queue. A neighbour above it drains
// through it whatever else happens and keeps its elevation: it goes on the
// trail, to be traced with its own higher neighbours after it (a trace up
// the slope, with no queue) before the flood passes its elevation, and no
// sooner, so that the depressions around it are mostly flooded by then. A
// traced cell with a neighbour not yet reached at or below it must still
// reach that neighbour at its own level: it is put aside until the flood
// comes within its bucket of elevations, and queued then only if the
// neighbour is still not reached (mostly it has been reached from below
// meanwhile). The open queue so holds the seeds and the rims that start a
// new level, and cells of one elevation are taken in an order fixed by the
// DEM, but not the order in which they were first reached.
//
// Without a minimum slope, the order within a level changes nothing. Where
// the step rounds away (a float above a few thousand metres cannot hold z
// plus a tiny step) a raised cell stays at its neighbour's level and is
// taken with it.
template <typename Cell, bool RaiseAbove>
class PriorityFlood
{
  public:
    PriorityFlood(const TNT::Array2D<float>& dem, float ndv, float cardinal_increment, float diagonal_increment)
        : NoData(ndv), Grid(dem, ndv), Increment{cardinal_increment, diagonal_increment},
          Watch(Grid.lowest_key(), Grid.highest_key()),
          TrailLimit(static_cast<std::size_t>(dem.dim1()) * static_cast<std::size_t>(dem.dim2()) / 128 + 64)
    {
    }

    // Out of line: inlined into its caller, the loop keeps fewer of its
    // values in registers (4 % more instructions a cell).
    __attribute__((noinline)) void run()
    {
      seed();
      for (;;)
      {
        // The least of the pits' fronts (the first pit's of equals).
        const int p = Pits == 2 && Front[Pits - 1] < Front[0];
        const std::uint32_t least = Front[p];
        const int pit = least == NoKey ? -1 : p;
        if (pit >= 0 && least <= PitBound)
        {
          const Raised raised = Pit[pit].pop();
          Front[pit] = Pit[pit].empty() ? NoKey : Pit[pit].front().Key;
          reach_from(raised.Index, raised.Key);
          continue;
        }
        if (!take_other(pit, least))
          break;
      }
    }

    TNT::Array2D<float> grid() const { return Grid.grid(); }

  private:
    // Seeds, in row-major order. They keep their elevation. Rows with no
    // nodata around them have seeds only at their ends.
    void seed()
    {
      const int nrows = Grid.rows();
      const int ncols = Grid.cols();
      const auto seed_if_outlet = [&](int row, int col) {
        const std::size_t cell = Grid.index(row, col);
        const float elevation = Grid.at(cell);
        if (elevation == NoData || !is_outlet(Grid, row, col, NoData))
          return;
        Open.push(elevation, static_cast<Cell>(cell));
        Grid.set_visited(cell);
      };
      for (int row = 0; row < nrows; ++row)
      {
        const bool nodata_near = row == 0 || row == nrows - 1 || Grid.row_has_nodata(row - 1) ||
                                 Grid.row_has_nodata(row) || Grid.row_has_nodata(row + 1);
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
    }

    // Whatever comes before the pits' least front `least` (of pit `pit`, or
    // none): the open queue's least (a pit first of equals), the traces
    // waiting and the cells put aside at or below it; or, if
    // nothing does, lets the pit go next. False once everything is taken.
    bool take_other(int pit, std::uint32_t least)
    {
      const bool open = !Open.empty();
      if (open && (pit < 0 || Open.least_key() < least))
      {
        pit = -1;
        least = Open.least_key();
      }
      if (pit < 0 && !open)
      {
        if (!Trail.empty())
          trace();
        else if (!Watch.all_taken())
          Watch.take_all([&](Cell cell) { requeue(cell); });
        else
          return false;
      }
      else if (least > TrailLeast)
        trace();
      else if (!Watch.taken(least))
        Watch.take_up_to(least, [&](Cell cell) { requeue(cell); });
      else if (pit >= 0)
      {
        PitBound = least;
        return true;
      }
      else
      {
        const auto top = Open.pop([&](Cell cell) { Grid.prefetch_elevations(cell); });
        reach_from(top.Index, top.Key);
      }
      refresh_pit_bound();
      return true;
    }

    // A pit's front at or below PitBound comes before anything else queued:
    // the least of the open queue's least key, the least key on the trail
    // and the last key below the cells put aside. Kept low enough by every
    // push, and found again after anything but a pit is taken.
    void refresh_pit_bound()
    {
      const std::uint64_t until = Watch.first_key_not_taken();
      const std::uint32_t below_watch = static_cast<std::uint32_t>(std::min<std::uint64_t>(until - (until > 0), NoKey));
      PitBound = std::min({Open.empty() ? NoKey : Open.least_key(), TrailLeast, below_watch});
    }

    // A pit's keys never fall (the levels taken never do), so a push sets the
    // front only of an empty pit.
    void push_pit(int pit, std::uint32_t key, Cell cell)
    {
      Pit[pit].push(Raised{key, cell});
      Front[pit] = std::min(Front[pit], key);
    }

    void queue_open(std::uint32_t key, Cell cell)
    {
      Open.push_key(key, cell);
      PitBound = std::min(PitBound, key);
    }

    // The cell `centre`, taken at the key `key` (its elevation's, or for a
    // NaN cell the level it was reached at), reaches its open neighbours;
    // then the slopes above them are traced.
    __attribute__((always_inline)) void reach_from(Cell centre, std::uint32_t key)
    {
      const float spill = qel_fill::elevation_of_key(key);
      for (unsigned directions = Grid.open_neighbours(centre); directions != 0; directions &= directions - 1)
      {
        const int k = __builtin_ctz(directions);
        const Cell cell = static_cast<Cell>(centre + static_cast<std::size_t>(Grid.offset(k)));
        float& z = Grid.at(cell);
        Grid.set_visited(cell);
        if (spill >= z)
        {
          if (RaiseAbove && QelD8::is_diagonal(k))
          {
            z = Increment[1] + spill;
            push_pit(Pits - 1, qel_fill::order_key(z), cell);
          }
          else
          {
            z = RaiseAbove ? Increment[0] + spill : spill;
            push_pit(0, qel_fill::order_key(z), cell);
          }
        }
        else if (z > spill)
        {
          Trail.push(cell);
          TrailLeast = std::min(TrailLeast, qel_fill::order_key(z));
          PitBound = std::min(PitBound, TrailLeast);
        }
        else
          // A NaN cell, or any cell reached from one: queued no lower than
          // the key it was reached at.
          queue_open(std::max(qel_fill::order_key(z), key), cell);
      }
    }

    // The traces up the slopes from the cells on the trail, cells reached
    // that keep their elevation, once the flood would pass the lowest of them
    // (TrailLeast). First in, first out: the trail then holds the front of a
    // trace (its length across a slope), where the last in first would hold
    // every branch not yet followed (a whole plain).
    __attribute__((always_inline)) void trace()
    {
      while (!Trail.empty())
      {
        const Cell cell = Trail.pop();
        const float elevation = Grid.at(cell);
        bool below = false;
        for (unsigned directions = Grid.open_neighbours(cell); directions != 0; directions &= directions - 1)
        {
          const int k = __builtin_ctz(directions);
          const Cell neighbour = static_cast<Cell>(cell + static_cast<std::size_t>(Grid.offset(k)));
          if (Grid.at(neighbour) > elevation)
          {
            Grid.set_visited(neighbour);
            // A front as long as a good part of the grid is not held: the
            // cell is queued instead, to be taken in its turn.
            if (Trail.size() < TrailLimit)
              Trail.push(neighbour);
            else
              queue_open(qel_fill::order_key(Grid.at(neighbour)), neighbour);
          }
          else
            below = true;
        }
        if (below && !Watch.put_aside(qel_fill::order_key(elevation), cell))
          queue_open(qel_fill::order_key(elevation), cell);
      }
      TrailLeast = NoKey;
    }

    // A cell put aside joins the queue if a neighbour is still open.
    void requeue(Cell cell)
    {
      if (Grid.any_open_neighbour(cell))
        queue_open(qel_fill::order_key(Grid.at(cell)), cell);
    }

    // Above the key of every cell raised or traced (only one NaN has it).
    static constexpr std::uint32_t NoKey = 0xFFFFFFFFu;
    struct Raised
    {
      std::uint32_t Key;
      Cell Index;
    };
    // One pit for each step; without a minimum slope every raised cell is at
    // the level, and one does.
    static constexpr int Pits = RaiseAbove ? 2 : 1;

    float NoData;
    FloodGrid<Cell> Grid;
    float Increment[2];
    qel_fill::FillQueue<Cell> Open;
    qel_fill::Ring<Raised> Pit[Pits];
    // The key at each pit's front, NoKey for an empty pit (and for the
    // second of a fill without a minimum slope).
    std::uint32_t Front[2] = {NoKey, NoKey};
    qel_fill::Ring<Cell> Trail;
    qel_fill::WatchList<Cell> Watch;
    // The most cells the trail holds: an eighth of a byte a grid cell.
    std::size_t TrailLimit;
    // The least key of a cell waiting on the trail to be traced from.
    std::uint32_t TrailLeast = NoKey;
    std::uint32_t PitBound = 0;
};

template <typename Cell, bool RaiseAbove>
TNT::Array2D<float> priority_flood(const TNT::Array2D<float>& dem, float ndv, float cardinal_increment,
                                   float diagonal_increment)
{
  PriorityFlood<Cell, RaiseAbove> flood(dem, ndv, cardinal_increment, diagonal_increment);
  flood.run();
  return flood.grid();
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
  // Cell indices in 32 bits where they fit.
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
