// The nearest data cell of a nodata cell, as the square-ring search defines
// it: the first ring around the cell (the cells at chessboard distance k)
// that holds data is taken, and on it the data cell at the smallest distance
// (a 32-bit float of the root of the squared float offsets in map units) wins,
// ties going to the first in ring order: the western column, the eastern
// column (both from north to south), the southern row, then the northern row
// (both from west to east, corners excluded).
//
// find_nearest_data walks the rings for one cell. The rasters of every cell
// get the identical answer in time linear in the grid: a two-pass chessboard
// distance transform gives the ring k, and the distances along each column
// and each row to the nearest data cell give, on each of the ring's four
// sides, the data cells closest to the ring's middle, so no ring is walked.
#include "QelRaster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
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

// Distances in cells to the nearest data cell, for the whole grid at once.
// Offsets are stored saturated at `Cap` (one more than the largest ring that
// is searched), so 16 bits per cell suffice for any grid whose shorter side is
// below 131070 cells.
template <typename Offset>
class NearestDataSearch
{
  public:
    NearestDataSearch(const TNT::Array2D<float>& grid, float ndv, float cellsize, int largest_ring)
        : Grid(grid), NoData(ndv), CellSize(cellsize), NRows(grid.dim1()), NCols(grid.dim2()),
          LargestRing(largest_ring), Cap(static_cast<Offset>(largest_ring + 1))
    {
      build_line_distances();
      build_chessboard_distances();
    }

    // The nearest data cell of the nodata cell (row, col), if a ring up to the
    // largest holds one.
    Candidate nearest(int row, int col) const
    {
      Candidate best;
      const int k = Chessboard[index(row, col)];
      if (k > LargestRing)
        return best;
      if (col - k >= 0)
        offer_from_column(best, row, col - k, k);
      if (col + k < NCols)
        offer_from_column(best, row, col + k, k);
      if (row + k < NRows)
        offer_from_row(best, row + k, col, k);
      if (row - k >= 0)
        offer_from_row(best, row - k, col, k);
      return best;
    }

  private:
    std::size_t index(int row, int col) const
    {
      return static_cast<std::size_t>(row) * static_cast<std::size_t>(NCols) + static_cast<std::size_t>(col);
    }

    bool is_data(int row, int col) const { return Grid[row][col] != NoData; }

    Offset step(Offset distance) const { return distance >= Cap ? Cap : static_cast<Offset>(distance + 1); }

    // Along each column (Vertical) and each row (Horizontal): the number of
    // cells to the nearest data cell of that column or row.
    void build_line_distances()
    {
      const std::size_t n = index(NRows - 1, NCols - 1) + 1;
      Vertical.assign(n, Cap);
      Horizontal.assign(n, Cap);
      for (int row = 0; row < NRows; ++row)
        for (int col = 0; col < NCols; ++col)
          Vertical[index(row, col)] = is_data(row, col) ? 0 : (row == 0 ? Cap : step(Vertical[index(row - 1, col)]));
      for (int row = NRows - 2; row >= 0; --row)
        for (int col = 0; col < NCols; ++col)
          Vertical[index(row, col)] = std::min(Vertical[index(row, col)], step(Vertical[index(row + 1, col)]));
      for (int row = 0; row < NRows; ++row)
      {
        Offset* line = &Horizontal[index(row, 0)];
        for (int col = 0; col < NCols; ++col)
          line[col] = is_data(row, col) ? 0 : (col == 0 ? Cap : step(line[col - 1]));
        for (int col = NCols - 2; col >= 0; --col)
          line[col] = std::min(line[col], step(line[col + 1]));
      }
    }

    // The chessboard distance to the nearest data cell by the two raster
    // scans with the unit 3 x 3 mask, which is exact for this metric.
    void build_chessboard_distances()
    {
      Chessboard.assign(Vertical.size(), Cap);
      for (int row = 0; row < NRows; ++row)
        for (int col = 0; col < NCols; ++col)
        {
          Offset d = is_data(row, col) ? 0 : Cap;
          if (col > 0)
            d = std::min(d, step(Chessboard[index(row, col - 1)]));
          if (row > 0)
            for (int c = std::max(col - 1, 0); c <= std::min(col + 1, NCols - 1); ++c)
              d = std::min(d, step(Chessboard[index(row - 1, c)]));
          Chessboard[index(row, col)] = d;
        }
      for (int row = NRows - 1; row >= 0; --row)
        for (int col = NCols - 1; col >= 0; --col)
        {
          Offset d = Chessboard[index(row, col)];
          if (col + 1 < NCols)
            d = std::min(d, step(Chessboard[index(row, col + 1)]));
          if (row + 1 < NRows)
            for (int c = std::max(col - 1, 0); c <= std::min(col + 1, NCols - 1); ++c)
              d = std::min(d, step(Chessboard[index(row + 1, c)]));
          Chessboard[index(row, col)] = d;
        }
    }

    // The offsets m_min ... m_tie along a side whose float distances all equal
    // the one of m_min (rounding can make a slightly farther cell tie).
    int tie_limit(int k, int m_min, int side_limit) const
    {
      const float nearest = ring_distance(k, m_min, CellSize);
      int m = m_min;
      while (m + 1 <= side_limit && ring_distance(k, m + 1, CellSize) == nearest)
        ++m;
      return m;
    }

    // The western or eastern side of ring k: column `col`, rows row - k ... row + k.
    void offer_from_column(Candidate& best, int row, int col, int k) const
    {
      const int m_min = Vertical[index(row, col)];
      if (m_min > k)
        return;
      const int m_tie = tie_limit(k, m_min, k);
      // No data lies closer than m_min to the ring's middle in this column, so
      // the first data cell from the north within m_tie is the side's winner.
      for (int r = std::max(row - m_tie, 0); r <= std::min(row + m_tie, NRows - 1); ++r)
      {
        if (std::abs(r - row) < m_min)
          r = row + m_min;
        if (r < NRows && is_data(r, col))
        {
          best.offer(ring_distance(k, m_min, CellSize), Grid[r][col]);
          return;
        }
      }
    }

    // The southern or northern side of ring k: row `row`, columns col - k + 1 ... col + k - 1.
    void offer_from_row(Candidate& best, int row, int col, int k) const
    {
      const int m_min = Horizontal[index(row, col)];
      if (m_min > k - 1)
        return;
      const int m_tie = tie_limit(k, m_min, k - 1);
      for (int c = std::max(col - m_tie, 0); c <= std::min(col + m_tie, NCols - 1); ++c)
      {
        if (std::abs(c - col) < m_min)
          c = col + m_min;
        if (c < NCols && is_data(row, c))
        {
          best.offer(ring_distance(k, m_min, CellSize), Grid[row][c]);
          return;
        }
      }
    }

    const TNT::Array2D<float>& Grid;
    float NoData;
    float CellSize;
    int NRows;
    int NCols;
    int LargestRing;
    Offset Cap;
    std::vector<Offset> Vertical;
    std::vector<Offset> Horizontal;
    std::vector<Offset> Chessboard;
};

// Fills the two grids at every nodata cell of `grid` for which `treat` holds.
template <typename Offset, typename Treat>
void fill_nearest_grids(const TNT::Array2D<float>& grid, float ndv, float cellsize, int largest_ring, Treat treat,
                        TNT::Array2D<float>& distances, TNT::Array2D<float>& values)
{
  const NearestDataSearch<Offset> search(grid, ndv, cellsize, largest_ring);
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
    {
      if (grid[row][col] != ndv || !treat(row, col))
        continue;
      const Candidate nearest = search.nearest(row, col);
      if (!nearest.Found)
        continue;
      distances[row][col] = nearest.Distance;
      values[row][col] = nearest.Value;
    }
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
    std::cout << "Warning, find_nearest_data: the cell (" << row << ", " << col << ") lies outside the raster"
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
template <typename Treat>
std::vector<QelRaster> nearest_distance_and_value(const QelRaster& raster, Treat treat)
{
  QelRaster distances = raster.create_raster_nodata();
  QelRaster values = raster.create_raster_nodata();
  const int largest_ring = std::min(raster.get_NRows(), raster.get_NCols()) / 2;
  if (largest_ring >= 1)
  {
    TNT::Array2D<float> distance_grid = distances.get_RasterData_shared();
    TNT::Array2D<float> value_grid = values.get_RasterData_shared();
    const TNT::Array2D<float> grid = raster.get_RasterData_shared();
    const float ndv = static_cast<float>(raster.get_NoDataValue());
    const float cellsize = raster.get_DataResolution();
    if (largest_ring < 65534)
      fill_nearest_grids<std::uint16_t>(grid, ndv, cellsize, largest_ring, treat, distance_grid, value_grid);
    else
      fill_nearest_grids<std::uint32_t>(grid, ndv, cellsize, largest_ring, treat, distance_grid, value_grid);
  }
  return {distances, values};
}
}  // namespace

std::vector<QelRaster> QelRaster::get_nearest_distance_and_value_masks() const
{
  return nearest_distance_and_value(*this, [](int, int) { return true; });
}

std::vector<QelRaster> QelRaster::get_nearest_distance_and_value_masks(const QelRaster& mask) const
{
  check_same_size("get_nearest_distance_and_value_masks", NRows, NCols, mask.NRows, mask.NCols);
  // The mask's cells are judged against this raster's nodata value.
  const float ndv = static_cast<float>(NoDataValue);
  const TNT::Array2D<float> mask_cells = mask.RasterData;
  return nearest_distance_and_value(*this, [&](int row, int col) { return mask_cells[row][col] != ndv; });
}
