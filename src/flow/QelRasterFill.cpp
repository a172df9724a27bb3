// Depression filling of QelRaster: the priority flood used by every program,
// and the older pit-raising fill.
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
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
using qel_fill::FillQueue;

// The flood's grids: the elevations, flooded in the grid that is returned,
// and one bit per cell, set once the cell is in the queue (or taken from it)
// and from the start on nodata cells and on a ring of one cell around the
// grid, which are never queued. A cell is its row-major index in the
// elevations; its bit sits at the same place in the ringed grid, two bits
// further on per row above it. Neighbours are fixed offsets from either
// index, and the ring's bits keep the flood inside the grid without a test
// for its edge. The states are kept apart from the elevations, so any nodata
// value (also 0 or a positive one) works. With a minimum slope the traced
// flood also keeps four bits a cell: where the cell was reached from.
template <typename Cell>
class FloodGrid
{
  public:
    FloodGrid(const TNT::Array2D<float>& dem, float ndv)
        : NRows(dem.dim1()), NCols(dem.dim2()), Width(static_cast<std::size_t>(NCols) + 2),
          // Every cell is written below, so the grid is not cleared first.
          Filled(qel_large_grid<float>(NRows, NCols)), Elevations(Filled[0]),
          // Bytes to spare at the end for the reads of three bits at a time.
          Visited(Width * (static_cast<std::size_t>(NRows) + 2) / 8 + 5, 0),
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
        if (take_into_range(source, ndv))
        {
          RowHasNodata[static_cast<std::size_t>(row)] = 1;
          for (int col = 0; col < NCols; ++col)
            if (source[col] == ndv)
              set_visited(first_bit + static_cast<std::size_t>(col));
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
    __attribute__((always_inline)) unsigned open_neighbours(std::size_t bit) const
    {
      const std::size_t west = bit - 1;
      const unsigned above = three_bits(west - Width);
      const unsigned beside = three_bits(west);
      const unsigned below = three_bits(west + Width);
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
    float at(std::size_t cell) const { return Elevations[cell]; }

    // Four bits a cell for the order of equal elevations: the direction from
    // the neighbour that took the cell from the queue (0 to 7), NoParent, or
    // Seed. Kept only when asked for.
    static constexpr unsigned NoParent = 8;
    static constexpr unsigned Seed = 9;
    void keep_parents()
    {
      const std::size_t cells = static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols);
      qel_assign_large(Parents, cells / 2 + 1, static_cast<std::uint8_t>(NoParent * 0x11));
    }
    void set_parent(std::size_t cell, unsigned code)
    {
      std::uint8_t& pair = Parents[cell / 2];
      const unsigned shift = (cell % 2) * 4;
      pair = static_cast<std::uint8_t>((pair & ~(0xFu << shift)) | code << shift);
    }
    unsigned parent(std::size_t cell) const { return (Parents[cell / 2] >> ((cell % 2) * 4)) & 0xFu; }

    // The least and greatest order keys of the data cells, and whether one
    // of them is NaN.
    struct KeyRange
    {
      std::uint32_t Lowest;
      std::uint32_t Highest;
      bool NaN;
    };
    KeyRange data_key_range() const
    {
      if (Lowest > Highest)
        return {0, 0, HasNaN};
      return {qel_fill::order_key(Lowest), qel_fill::order_key(Highest), HasNaN};
    }
    // Whether more than one cell in 512 (and more than a few) equals its
    // neighbour to the east, as on a grid of whole metres: equal elevations
    // then meet in many levels.
    bool many_equal_neighbours() const
    {
      return EqualPairs > static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols) / 512 + 64;
    }

  private:
    std::size_t visit_bit(std::size_t cell, std::size_t row) const { return cell + 2 * row + Width + 1; }

    // Takes the row's data cells into the range of elevations and tells
    // whether it holds nodata. Four cells at a time where the processor
    // offers it; a row with nodata is gone through again without it.
    bool take_into_range(const float* row, float ndv)
    {
      int col = 0;
      bool nodata = false, nan = false;
      float lowest = Lowest, highest = Highest;
#if defined(__SSE2__)
      __m128 low4 = _mm_set1_ps(lowest), high4 = _mm_set1_ps(highest), nodata4 = _mm_setzero_ps(),
             nan4 = _mm_setzero_ps();
      const __m128 ndv4 = _mm_set1_ps(ndv);
      int equal = 0;
      for (; col + 5 <= NCols; col += 4)
      {
        const __m128 z = _mm_loadu_ps(row + col);
        // The bits of four lanes counted by table: a population count may
        // be a call where the processor is not assumed to have one.
        constexpr std::uint8_t Ones[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        equal += Ones[_mm_movemask_ps(_mm_cmpeq_ps(z, _mm_loadu_ps(row + col + 1)))];
        nodata4 = _mm_or_ps(nodata4, _mm_cmpeq_ps(z, ndv4));
        nan4 = _mm_or_ps(nan4, _mm_cmpunord_ps(z, z));
        // A NaN in z gives the second operand back.
        low4 = _mm_min_ps(z, low4);
        high4 = _mm_max_ps(z, high4);
      }
      nodata = _mm_movemask_ps(nodata4) != 0;
      nan = _mm_movemask_ps(nan4) != 0;
      if (!nodata)
      {
        EqualPairs += static_cast<std::size_t>(equal);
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
        nan |= z != z;
        if (z == ndv)
          nodata = true;
        else
        {
          lowest = z < lowest ? z : lowest;
          highest = z > highest ? z : highest;
          EqualPairs += col + 1 < NCols && row[col + 1] == z;
        }
      }
      Lowest = lowest;
      Highest = highest;
      HasNaN |= nan;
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
      std::memcpy(&word, &Visited[first / 8], sizeof word);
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
    std::size_t Width;
    TNT::Array2D<float> Filled;
    float* Elevations;
    std::vector<std::uint8_t> Visited;
    std::vector<std::uint8_t> Parents;
    std::vector<char> RowHasNodata;
    float Lowest = std::numeric_limits<float>::infinity();
    float Highest = -std::numeric_limits<float>::infinity();
    bool HasNaN = false;
    std::size_t EqualPairs = 0;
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
// above it. Cell is wide enough for an index of the grid and a flag bit.
//
// The flood takes cells from the open queue lowest first, equal elevations in
// the order they came in, and each cell taken reaches its neighbours not yet
// reached: it raises those at or below it, which join the queue. With
// Traced, a neighbour above it is not queued: that cell drains through it
// whatever else happens, keeps its elevation, and its own higher neighbours
// follow at once in the same way (a trace up the slope), in the cache, with
// no queue. A traced cell with a neighbour not yet reached at or below it
// may still have to reach that neighbour in its turn: it is put aside until
// the level comes within its bucket of elevations, and queued then only if
// the neighbour is still not reached (rarely: it is mostly reached from
// below meanwhile).
//
// A queued traced cell came in at another time than in the plain flood, so
// where it meets others of its elevation in one level, the level is put in
// the plain flood's order: a cell comes before another as the cell that
// reached it does (each reached by the lowest, then earliest, of its
// neighbours), then by its direction from there. With a minimum slope of 0
// that order changes nothing and is not kept. An order that takes too long
// to settle sends the fill back to the plain flood, as do NaN cells and, with
// a minimum slope, many equal neighbours, where it costs more than it saves.
template <typename Cell, bool RaiseAbove, bool Traced>
class PriorityFlood
{
  public:
    using Queue = FillQueue<Cell>;
    using Entry = typename Queue::Entry;

    PriorityFlood(const TNT::Array2D<float>& dem, float ndv, float cardinal_increment, float diagonal_increment)
        : NoData(ndv), Grid(dem, ndv), Increment{cardinal_increment, diagonal_increment},
          Range(Grid.data_key_range()),
          Watch(Range.Lowest, Range.Highest),
          WalkBudget(static_cast<long long>(dem.dim1()) * dem.dim2() / 4 + 1000000),
          TrailLimit(static_cast<std::size_t>(dem.dim1()) * static_cast<std::size_t>(dem.dim2()) / 128 + 64)
    {
    }

    // False when the order of equal elevations gave up (see above): the
    // grid is then incomplete.
    bool run()
    {
      if (Traced && (Range.NaN || (RaiseAbove && Grid.many_equal_neighbours())))
        return false;
      if (Ordered)
        Grid.keep_parents();
      seed();
      for (;;)
      {
        if (Traced && Open.level_taken())
        {
          if (Open.empty())
          {
            if (Watch.all_taken())
              break;
            Watch.take_all([&](Cell cell) { requeue(cell); });
            continue;
          }
          const std::uint32_t bound = Open.least_key_high_bits();
          if (!Watch.taken(bound))
          {
            Watch.take_up_to(bound, [&](Cell cell) { requeue(cell); });
            continue;
          }
        }
        else if (Open.empty())
          break;
        const auto soon = [&](Cell cell) { Grid.prefetch_elevations(cell & ~TracedFlag); };
        Entry top;
        if constexpr (Ordered)
          top = Open.pop(
              soon, [](const Entry& entry) { return (entry.Index & TracedFlag) != 0; },
              [&](std::vector<Entry>& level) { arrange(level); });
        else
          top = Open.pop(soon);
        if (Failed)
          return false;
        take(top);
      }
      return true;
    }

    TNT::Array2D<float> grid() const { return Grid.grid(); }

  private:
    // Whether the order of equal elevations is kept (it matters only with a
    // minimum slope, and only traced cells come out of it).
    static constexpr bool Ordered = RaiseAbove && Traced;
    // Marks a queued traced cell.
    static constexpr Cell TracedFlag = Cell(1) << (8 * sizeof(Cell) - 1);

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
        Grid.set_visited(Grid.visit_bit(static_cast<Cell>(cell)));
        if (Ordered)
          Grid.set_parent(cell, FloodGrid<Cell>::Seed);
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

    // The cell at the top of the queue reaches its open neighbours.
    void take(const Entry& top)
    {
      const float spill = top.elevation();
      const Cell centre = top.Index & ~TracedFlag;
      const std::size_t centre_bit = Grid.visit_bit(centre);
      // Ask for the next cell's neighbourhood now, while this one is worked on.
      if (const Entry* next = Open.peek())
        Grid.prefetch(next->Index & ~TracedFlag);
      Cell above[8];
      int n_above = 0;
      for (unsigned directions = Grid.open_neighbours(centre_bit); directions != 0; directions &= directions - 1)
      {
        const int k = __builtin_ctz(directions);
        const std::size_t cell = centre + static_cast<std::size_t>(Grid.offset(k));
        float& z = Grid.at(cell);
        float elevation = z;
        Grid.set_visited(centre_bit + static_cast<std::size_t>(Grid.bit_offset(k)));
        if (Ordered)
          Grid.set_parent(cell, static_cast<unsigned>(k));
        if (spill >= elevation)
        {
          elevation = RaiseAbove ? Increment[QelD8::is_diagonal(k)] + spill : spill;
          z = elevation;
        }
        else if (Traced)
        {
          above[n_above++] = static_cast<Cell>(cell);
          continue;
        }
        Open.push(elevation, static_cast<Cell>(cell));
      }
      for (int i = 0; i < n_above; ++i)
        trace(above[i]);
    }

    // The trace up the slope from `start`, a cell just reached that keeps its
    // elevation.
    void trace(Cell start)
    {
      // First in, first out: the trail then holds the front of the trace
      // (its length across a slope), where the last in first would hold
      // every branch not yet followed (a whole plain).
      Trail.push_back({start, Grid.visit_bit(start)});
      while (!Trail.empty())
      {
        const Cell cell = Trail.front().Index;
        const std::size_t bit = Trail.front().Bit;
        Trail.pop_front();
        const float elevation = Grid.at(cell);
        bool below = false;
        for (unsigned directions = Grid.open_neighbours(bit); directions != 0; directions &= directions - 1)
        {
          const int k = __builtin_ctz(directions);
          const std::size_t neighbour = cell + static_cast<std::size_t>(Grid.offset(k));
          if (Grid.at(neighbour) > elevation)
          {
            const std::size_t neighbour_bit = bit + static_cast<std::size_t>(Grid.bit_offset(k));
            Grid.set_visited(neighbour_bit);
            // A front as long as a good part of the grid is not held: the
            // cell is queued instead, to be taken in its turn.
            if (Trail.size() < TrailLimit)
              Trail.push_back({static_cast<Cell>(neighbour), neighbour_bit});
            else
              Open.push(Grid.at(neighbour), static_cast<Cell>(neighbour) | TracedFlag);
          }
          else
            below = true;
        }
        if (below && !Watch.put_aside(qel_fill::order_key(elevation), cell))
          Open.push(elevation, cell | TracedFlag);
      }
    }

    // A cell put aside joins the queue if a neighbour is still open.
    void requeue(Cell cell)
    {
      if (Grid.open_neighbours(Grid.visit_bit(cell)) != 0)
        Open.push(Grid.at(cell), cell | TracedFlag);
    }

    // Puts a new level holding traced cells in the plain flood's order. The
    // others already are, and keep their order among themselves.
    void arrange(std::vector<Entry>& level)
    {
      Direct.clear();
      Late.clear();
      for (const Entry& entry : level)
        ((entry.Index & TracedFlag) != 0 ? Late : Direct).push_back(entry);
      // Merges only: no sort of the standard library is handed a comparison
      // that may give up half-way.
      for (std::size_t width = 1; width < Late.size() && !Failed; width *= 2)
      {
        Merged.clear();
        for (std::size_t first = 0; first < Late.size(); first += 2 * width)
        {
          const std::size_t middle = std::min(first + width, Late.size());
          const std::size_t last = std::min(first + 2 * width, Late.size());
          merge(Late.begin() + static_cast<std::ptrdiff_t>(first), Late.begin() + static_cast<std::ptrdiff_t>(middle),
                Late.begin() + static_cast<std::ptrdiff_t>(middle), Late.begin() + static_cast<std::ptrdiff_t>(last),
                Merged);
        }
        Late.swap(Merged);
      }
      Merged.clear();
      merge(Direct.begin(), Direct.end(), Late.begin(), Late.end(), Merged);
      std::copy(Merged.begin(), Merged.end(), level.begin());
    }

    // Appends the two ordered runs to `out` in order, the first run's entry
    // first of equals.
    template <typename Iterator>
    void merge(Iterator first, Iterator first_end, Iterator second, Iterator second_end, std::vector<Entry>& out)
    {
      while (first != first_end || second != second_end)
      {
        const bool second_first =
            first == first_end || (second != second_end && !Failed && comes_before(*second, *first));
        out.push_back(second_first ? *second++ : *first++);
      }
    }

    bool comes_before(const Entry& a, const Entry& b)
    {
      return before(a.Index & ~TracedFlag, b.Index & ~TracedFlag);
    }

    // Whether cell a was taken before cell b in the plain flood, for two
    // cells of equal key whose lower neighbours are all settled. A cell came
    // before another of its key as the cells that reached them did, and
    // after equal ones by its direction from there; seeds first, in
    // row-major order.
    bool before(std::size_t a, std::size_t b)
    {
      for (;;)
      {
        std::size_t unresolved = 0;
        const int answer = try_before(a, b, unresolved);
        if (answer >= 0 || Failed)
          return answer > 0;
        resolve(unresolved);
        if (Failed)
          return false;
      }
    }

    // 1 or 0 for before(a, b), or -1 with `unresolved` set to a traced cell
    // on the way whose lowest settled neighbours are equal, so that which of
    // them reached it is still to be found.
    int try_before(std::size_t a, std::size_t b, std::size_t& unresolved)
    {
      for (;;)
      {
        if (--WalkBudget < 0)
          Failed = true;
        if (Failed)
          return 0;
        const unsigned code_a = Grid.parent(a), code_b = Grid.parent(b);
        if (code_a == FloodGrid<Cell>::Seed || code_b == FloodGrid<Cell>::Seed)
          return code_a == FloodGrid<Cell>::Seed && (code_b != FloodGrid<Cell>::Seed || a < b);
        const int from_a = reached_from(a, code_a), from_b = reached_from(b, code_b);
        if (from_a < 0 || from_b < 0)
        {
          unresolved = from_a < 0 ? a : b;
          return -1;
        }
        const std::size_t pa = a - static_cast<std::size_t>(Grid.offset(from_a));
        const std::size_t pb = b - static_cast<std::size_t>(Grid.offset(from_b));
        if (pa == pb)
          return from_a < from_b;
        const std::uint32_t ka = qel_fill::order_key(Grid.at(pa)), kb = qel_fill::order_key(Grid.at(pb));
        if (ka != kb)
          return ka < kb;
        a = pa;
        b = pb;
      }
    }

    // The direction from the neighbour that reached `cell` to it: kept for a
    // cell reached from a queued one and for a traced cell once found; else
    // that of a traced cell's lowest settled neighbour, kept, or -1 when
    // several are equally low.
    int reached_from(std::size_t cell, unsigned code)
    {
      if (code != FloodGrid<Cell>::NoParent)
        return static_cast<int>(code);
      Lowest.clear();
      lowest_settled(cell, Lowest);
      if (Lowest.size() > 1)
        return -1;
      const int from = (Lowest[0] + 4) % 8;
      Grid.set_parent(cell, static_cast<unsigned>(from));
      return from;
    }

    // The directions from `cell` to its settled neighbours of the least key.
    void lowest_settled(std::size_t cell, std::vector<int>& directions_out)
    {
      const std::size_t bit = Grid.visit_bit(static_cast<Cell>(cell));
      std::uint32_t least = 0;
      for (unsigned directions = ~Grid.open_neighbours(bit) & 0xFFu; directions != 0; directions &= directions - 1)
      {
        const int k = __builtin_ctz(directions);
        const std::uint32_t key = qel_fill::order_key(Grid.at(cell + static_cast<std::size_t>(Grid.offset(k))));
        if (directions_out.empty() || key < least)
        {
          directions_out.assign(1, k);
          least = key;
        }
        else if (key == least)
          directions_out.push_back(k);
      }
    }

    // Finds and keeps which neighbour reached the traced cell `cell`, and
    // first, on a stack rather than by recursion, the same for every traced
    // cell the comparisons of its equally low neighbours run into. Each of
    // those lies lower than the cell that waits for it, so the stack ends.
    void resolve(std::size_t cell)
    {
      Pending.assign(1, cell);
      while (!Pending.empty() && !Failed)
      {
        const std::size_t waiting = Pending.back();
        std::vector<int> candidates;
        lowest_settled(waiting, candidates);
        int best = candidates[0];
        bool blocked = false;
        for (std::size_t i = 1; i < candidates.size() && !blocked; ++i)
        {
          std::size_t unresolved = 0;
          const int answer = try_before(waiting + static_cast<std::size_t>(Grid.offset(candidates[i])),
                                        waiting + static_cast<std::size_t>(Grid.offset(best)), unresolved);
          if (answer < 0)
          {
            Pending.push_back(unresolved);
            blocked = true;
          }
          else if (answer > 0)
            best = candidates[i];
        }
        if (!blocked)
        {
          Grid.set_parent(waiting, static_cast<unsigned>((best + 4) % 8));
          Pending.pop_back();
        }
      }
    }

    float NoData;
    FloodGrid<Cell> Grid;
    float Increment[2];
    typename FloodGrid<Cell>::KeyRange Range;
    Queue Open;
    qel_fill::WatchList<Cell> Watch;
    // The cells of a trace still to follow, with their visited bits.
    struct TrailCell
    {
      Cell Index;
      std::size_t Bit;
    };
    std::deque<TrailCell> Trail;
    std::vector<Entry> Direct;
    std::vector<Entry> Late;
    std::vector<Entry> Merged;
    std::vector<int> Lowest;
    std::vector<std::size_t> Pending;
    long long WalkBudget;
    // The most cells the trail holds: an eighth of a byte a grid cell.
    std::size_t TrailLimit;
    bool Failed = false;
};

template <typename Cell, bool RaiseAbove>
TNT::Array2D<float> priority_flood(const TNT::Array2D<float>& dem, float ndv, float cardinal_increment,
                                   float diagonal_increment)
{
  {
    PriorityFlood<Cell, RaiseAbove, true> traced(dem, ndv, cardinal_increment, diagonal_increment);
    if (traced.run())
      return traced.grid();
  }
  PriorityFlood<Cell, RaiseAbove, false> plain(dem, ndv, cardinal_increment, diagonal_increment);
  plain.run();
  return plain.grid();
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
  // A cell index and the flood's flag bit in 32 bits.
  const bool narrow = static_cast<std::uint64_t>(NRows) * static_cast<std::uint64_t>(NCols) <=
                      std::numeric_limits<std::uint32_t>::max() / 2;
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
