// The nearest data cell of a nodata cell, as the square-ring search defines
// it: the first ring around the cell (the cells at chessboard distance k)
// that holds data is taken, and on it the data cell at the smallest distance
// (a 32-bit float of the root of the squared float offsets in map units) wins,
// ties going to the first in ring order: the western column, the eastern
// column (both from north to south), the southern row, then the northern row
// (both from west to east, corners excluded).
//
// find_nearest_data walks the rings for one cell. The rasters of every cell
// get the identical answer in time linear in the grid: the distances along
// each column and each row to the nearest data cell tell in constant time
// whether a ring holds data and which cells of each of its four sides lie
// closest to the side's middle, so no ring is walked.
#include "raster/QelRaster.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
// The distance of an offset of (drow, dcol) cells, as the ring search takes it.
float ring_distance(int drow, int dcol, float cellsize)
{
  const double dy = static_cast<float>(drow) * cellsize;
  const double dx = static_cast<float>(dcol) * cellsize;
  return static_cast<float>(std::sqrt(dy * dy + dx * dx));
}

// The best data cell met so far; a later one wins only when strictly nearer.
struct Candidate
{
  bool Found = false;
  float Distance = 0;
  float Value = 0;

  void offer(float distance, float value)
  {
    if (Found && !(Distance > distance))
      return;
    Found = true;
    Distance = distance;
    Value = value;
  }
};

// The nearest data cell of every nodata cell of a grid.
//
// Along each column (Vertical) and each row (Horizontal) the number of cells
// to the nearest data cell of that line is stored, saturated at `Cap` (one
// more than the largest ring searched), so 16 bits per cell suffice for any
// grid whose shorter side is below 131068 cells. Ring k around (row, col)
// holds data exactly when Vertical at (row, col - k) or (row, col + k) is at
// most k, or Horizontal at (row + k, col) or (row - k, col) is at most k - 1;
// those four numbers are also the offsets, from the middle of each side, of
// the side's data cells closest to it.
//
// The first ring with data is the chessboard distance to the nearest data
// cell, which changes by at most one from a cell to its neighbour, so it is
// found from a neighbour's by testing at most three rings.
template <typename Offset>
class NearestDataSearch
{
  public:
    NearestDataSearch(const TNT::Array2D<float>& grid, float ndv, float cellsize, int largest_ring)
        : Grid(grid), NoData(ndv), CellSize(cellsize), NRows(grid.dim1()), NCols(grid.dim2()),
          LargestRing(largest_ring), Cap(static_cast<unsigned>(largest_ring) + 1),
          Vertical(new Offset[cell_count()]), Horizontal(new Offset[cell_count()])
    {
      build_vertical();
      build_horizontal();
    }

    // Calls found(row, col, nearest) for every cell: `nearest` is the nearest
    // data cell when the cell is nodata, treat(row, col) holds and a ring up
    // to the largest holds data, and is not found otherwise.
    //
    // The grid is visited in tiles: the sides of the rings of a tile's cells
    // then lie in a few nearby rows and columns, which stay in the cache. The
    // ring of each cell is found from the ring of its western neighbour, or
    // in column 0 from that of its northern neighbour.
    template <typename Treat, typename Found>
    void for_each_cell(Treat treat, Found found) const
    {
      const int tile_rows = 32, tile_cols = 128;
      std::vector<int> ring_west_of_tile(static_cast<std::size_t>(NRows), 0);
      int ring_in_column_0 = 0;
      for (int band = 0; band < NRows; band += tile_rows)
        for (int tile = 0; tile < NCols; tile += tile_cols)
          for (int row = band; row < std::min(band + tile_rows, NRows); ++row)
          {
            int& ring_west = ring_west_of_tile[static_cast<std::size_t>(row)];
            int ring = 0;
            int offsets[4];
            for (int col = tile; col < std::min(tile + tile_cols, NCols); ++col)
            {
              if (col > tile)
                ring = first_ring_from(row, col, ring - 1, offsets);
              else if (col > 0)
                ring = first_ring_from(row, col, ring_west - 1, offsets);
              else
                ring = ring_in_column_0 = first_ring_from(row, col, row == 0 ? 0 : ring_in_column_0 - 1, offsets);
              Candidate nearest;
              if (ring != 0 && ring <= LargestRing && treat(row, col))
                nearest = nearest_on_ring(row, col, ring, offsets);
              found(row, col, nearest);
            }
            ring_west = ring;
          }
    }

  private:
    static const int None = 0x7fffffff;
    enum Side
    {
      West,
      East,
      South,
      North
    };

    std::size_t cell_count() const { return static_cast<std::size_t>(NRows) * static_cast<std::size_t>(NCols); }
    std::size_t index(int row, int col) const
    {
      return static_cast<std::size_t>(row) * static_cast<std::size_t>(NCols) + static_cast<std::size_t>(col);
    }
    bool is_data(int row, int col) const { return Grid[row][col] != NoData; }
    Offset step(unsigned distance) const { return static_cast<Offset>(distance + 1 < Cap ? distance + 1 : Cap); }

    void build_vertical()
    {
      for (int row = 0; row < NRows; ++row)
      {
        const float* cells = Grid[row];
        Offset* line = &Vertical[index(row, 0)];
        const Offset* above = row > 0 ? &Vertical[index(row - 1, 0)] : nullptr;
        for (int col = 0; col < NCols; ++col)
          line[col] = cells[col] != NoData ? 0 : (above ? step(above[col]) : static_cast<Offset>(Cap));
      }
      for (int row = NRows - 2; row >= 0; --row)
      {
        Offset* line = &Vertical[index(row, 0)];
        const Offset* below = &Vertical[index(row + 1, 0)];
        for (int col = 0; col < NCols; ++col)
          line[col] = std::min(line[col], step(below[col]));
      }
    }

    void build_horizontal()
    {
      for (int row = 0; row < NRows; ++row)
      {
        const float* cells = Grid[row];
        Offset* line = &Horizontal[index(row, 0)];
        line[0] = cells[0] != NoData ? 0 : static_cast<Offset>(Cap);
        for (int col = 1; col < NCols; ++col)
          line[col] = cells[col] != NoData ? 0 : step(line[col - 1]);
        for (int col = NCols - 2; col >= 0; --col)
          line[col] = std::min(line[col], step(line[col + 1]));
      }
    }

    // The offsets of the data cells nearest to the middle of each side of
    // ring k (None for a side without data); false when the ring has none.
    bool ring_sides(int row, int col, int k, int offsets[4]) const
    {
      auto within = [](int offset, int limit) { return offset <= limit ? offset : None; };
      offsets[West] = col - k >= 0 ? within(Vertical[index(row, col - k)], k) : None;
      offsets[East] = col + k < NCols ? within(Vertical[index(row, col + k)], k) : None;
      offsets[South] = row + k < NRows ? within(Horizontal[index(row + k, col)], k - 1) : None;
      offsets[North] = row - k >= 0 ? within(Horizontal[index(row - k, col)], k - 1) : None;
      return offsets[West] != None || offsets[East] != None || offsets[South] != None || offsets[North] != None;
    }

    // The first ring with data around (row, col), searching from `lowest`
    // (never more than one below it), with the offsets of its sides;
    // LargestRing + 1 when none is in reach.
    int first_ring_from(int row, int col, int lowest, int offsets[4]) const
    {
      if (is_data(row, col))
        return 0;
      for (int k = std::max(lowest, 1); k <= LargestRing; ++k)
        if (ring_sides(row, col, k, offsets))
          return k;
      return LargestRing + 1;
    }

    // The winner on ring k, given the offsets of its sides: the smallest
    // distance, and of equal distances the first side in ring order and the
    // first cell along it.
    Candidate nearest_on_ring(int row, int col, int k, const int offsets[4]) const
    {
      Candidate nearest;
      nearest.Found = true;
      const int nearest_offset = *std::min_element(offsets, offsets + 4);
      nearest.Distance = ring_distance(k, nearest_offset, CellSize);
      // Rounding to a float can make a slightly larger offset tie. Offsets m
      // and m + 1 on ring k lie at least res / (2 sqrt(2) (k + 1)) apart, more
      // than two float spacings of a distance below sqrt(2) (k + 1) res while
      // k + 1 < 1024, so only larger rings can tie.
      int tie_offset = nearest_offset;
      if (k >= 1000)
        while (tie_offset + 1 <= k && ring_distance(k, tie_offset + 1, CellSize) == nearest.Distance)
          ++tie_offset;
      for (int side = West; side <= North; ++side)
        if (offsets[side] <= tie_offset)
        {
          nearest.Value = first_data_along_side(row, col, k, static_cast<Side>(side), offsets[side], tie_offset);
          break;
        }
      return nearest;
    }

    // The first data cell, in ring order, of those on one side whose offset
    // from the side's middle lies in nearest ... farthest. None lies nearer.
    float first_data_along_side(int row, int col, int k, Side side, int nearest, int farthest) const
    {
      const bool column_side = side == West || side == East;
      const int line = column_side ? (side == West ? col - k : col + k) : (side == South ? row + k : row - k);
      const int middle = column_side ? row : col;
      const int length = column_side ? NRows : NCols;
      farthest = std::min(farthest, column_side ? k : k - 1);
      for (int along = std::max(middle - farthest, 0); along <= std::min(middle + farthest, length - 1); ++along)
      {
        if (std::abs(along - middle) < nearest)
          along = middle + nearest;
        if (along >= length)
          break;
        const float cell = column_side ? Grid[along][line] : Grid[line][along];
        if (cell != NoData)
          return cell;
      }
      return NoData;  // not reached: the side holds a data cell at `nearest`
    }

    const TNT::Array2D<float>& Grid;
    float NoData;
    float CellSize;
    int NRows;
    int NCols;
    int LargestRing;
    unsigned Cap;
    std::unique_ptr<Offset[]> Vertical;
    std::unique_ptr<Offset[]> Horizontal;
};

// Writes every cell of the two grids: the nearest data cell's distance and
// value at the nodata cells of `grid` for which `treat` holds, nodata elsewhere.
template <typename Offset, typename Treat>
void fill_nearest_grids(const TNT::Array2D<float>& grid, float ndv, float cellsize, int largest_ring, Treat treat,
                        TNT::Array2D<float>& distances, TNT::Array2D<float>& values)
{
  const NearestDataSearch<Offset> search(grid, ndv, cellsize, largest_ring);
  search.for_each_cell(treat, [&](int row, int col, const Candidate& nearest) {
    distances[row][col] = nearest.Found ? nearest.Distance : ndv;
    values[row][col] = nearest.Found ? nearest.Value : ndv;
  });
}
}  // namespace

void QelRaster::find_nearest_data(int row, int col, float& distance, float& value) const
{
  const float ndv = static_cast<float>(NoDataValue);
  distance = ndv;
  value = ndv;
  const int largest_ring = std::min(NRows, NCols) / 2;
  if (largest_ring < 1)
    return;
  if (row < 0 || row >= NRows || col < 0 || col >= NCols)
  {
    qel_warning_stream() << "Warning, find_nearest_data: the cell (" << row << ", " << col
                         << ") lies outside the raster"
                         << std::endl;
    return;
  }
  if (RasterData[row][col] != ndv)
  {
    distance = 0;
    value = RasterData[row][col];
    return;
  }
  for (int k = 1; k <= largest_ring; ++k)
  {
    Candidate best;
    auto consider = [&](int r, int c) {
      if (r >= 0 && r < NRows && c >= 0 && c < NCols && RasterData[r][c] != ndv)
        best.offer(ring_distance(r - row, c - col, DataResolution), RasterData[r][c]);
    };
    for (int r = row - k; r <= row + k; ++r)
      consider(r, col - k);
    for (int r = row - k; r <= row + k; ++r)
      consider(r, col + k);
    for (int c = col - k + 1; c <= col + k - 1; ++c)
      consider(row + k, c);
    for (int c = col - k + 1; c <= col + k - 1; ++c)
      consider(row - k, c);
    if (best.Found)
    {
      distance = best.Distance;
      value = best.Value;
      return;
    }
  }
}

namespace
{
// Every cell of the two grids (of the raster's size) gets its distance and
// value, or nodata.
template <typename Treat>
void nearest_distance_and_value(const TNT::Array2D<float>& grid, float ndv, float cellsize, Treat treat,
                                TNT::Array2D<float>& distances, TNT::Array2D<float>& values)
{
  const int largest_ring = std::min(grid.dim1(), grid.dim2()) / 2;
  if (largest_ring < 1)
  {
    distances = TNT::Array2D<float>(grid.dim1(), grid.dim2(), ndv);
    values = TNT::Array2D<float>(grid.dim1(), grid.dim2(), ndv);
  }
  else if (largest_ring < 65534)
    fill_nearest_grids<std::uint16_t>(grid, ndv, cellsize, largest_ring, treat, distances, values);
  else
    fill_nearest_grids<std::uint32_t>(grid, ndv, cellsize, largest_ring, treat, distances, values);
}
}  // namespace

std::vector<QelRaster> QelRaster::get_nearest_distance_and_value_masks() const
{
  // Every cell is written, so the grids start uninitialised.
  TNT::Array2D<float> distances(NRows, NCols), values(NRows, NCols);
  nearest_distance_and_value(RasterData, static_cast<float>(NoDataValue), DataResolution,
                             [](int, int) { return true; }, distances, values);
  return qel_raster_vector(raster_with_grid(distances), raster_with_grid(values));
}

std::vector<QelRaster> QelRaster::get_nearest_distance_and_value_masks(const QelRaster& mask) const
{
  check_same_size("get_nearest_distance_and_value_masks", NRows, NCols, mask.NRows, mask.NCols);
  // The mask's cells are judged against this raster's nodata value.
  const float ndv = static_cast<float>(NoDataValue);
  const TNT::Array2D<float>& mask_cells = mask.RasterData;
  TNT::Array2D<float> distances(NRows, NCols), values(NRows, NCols);
  nearest_distance_and_value(RasterData, ndv, DataResolution,
                             [&](int row, int col) { return mask_cells[row][col] != ndv; }, distances, values);
  return qel_raster_vector(raster_with_grid(distances), raster_with_grid(values));
}
