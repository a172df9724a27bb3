// Multiple-direction flow accumulation of QelRaster: cells are visited from
// the highest down, and each passes its area to all its lower neighbours in
// shares set by the scheme's weights (Freeman, Quinn, linear with a wrapped
// frame, two-direction).
#include "raster/QelRaster.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "raster/QelD8.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Neighbour order of these schemes: north-west, north, north-east, east,
// south-east, south, south-west, west. Weights are computed, summed and
// applied in this order; the even positions are the diagonals.
constexpr int NeighbourRow[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int NeighbourCol[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr bool is_diagonal_position(int k) { return (k & 1) == 0; }

// The exponent of the Freeman weights, a single-precision constant.
constexpr float FreemanExponent = 1.1f;

enum class WeightRule
{
  Freeman,
  Quinn
};

// The weights of a scheme for a cell of this size.
struct Weights
{
    WeightRule Rule;
    float HalfCell;         // Quinn: contour length across a cardinal step
    float DiagonalContour;  // Quinn: contour length across a diagonal step

    Weights(WeightRule rule, float cellsize)
        : Rule(rule),
          HalfCell(0.5f * cellsize),
          DiagonalContour(static_cast<float>(static_cast<double>(cellsize) * 0.354))
    {
    }

    // The weights of the neighbours whose bits are set in `lower`, 0 for the
    // others, from their drops already multiplied by the diagonal weight on
    // the diagonals (by 1 on the others, which leaves them as they are).
    void of_lower(const float weighted_drop[8], int lower, float w[8]) const
    {
      for (int k = 0; k < 8; ++k)
        w[k] = 0.0f;
      for (; lower != 0; lower &= lower - 1)
      {
        const int k = __builtin_ctz(static_cast<unsigned>(lower));
        w[k] = Rule == WeightRule::Freeman       ? std::pow(weighted_drop[k], FreemanExponent)
               : is_diagonal_position(k) ? weighted_drop[k] * DiagonalContour
                                         : weighted_drop[k] * HalfCell;
      }
    }
};

// The library's descending sort key of a value: comparing keys compares the
// values from the highest down, NaN last (as the library's sorts order them).
std::uint32_t descending_key(float value)
{
  if (std::isnan(value))
    return 0xffffffffu;
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return ~((bits & 0x80000000u) ? ~bits : (bits | 0x80000000u));
}

// Cell positions in the order they are visited. The sort writes every
// position before it reads one, so the storage is mapped in but never
// cleared first.
template <typename Position>
class VisitOrder
{
  public:
    explicit VisitOrder(std::size_t size) : Cells(new Position[size]), Size(size)
    {
      qel_map_in_pages(Cells.get(), size * sizeof(Position));
    }
    std::size_t size() const { return Size; }
    Position& operator[](std::size_t i) { return Cells[i]; }
    const Position& operator[](std::size_t i) const { return Cells[i]; }
    const Position* begin() const { return Cells.get(); }
    const Position* end() const { return Cells.get() + Size; }

  private:
    std::unique_ptr<Position[]> Cells;
    std::size_t Size;
};

// Cell positions (row * ncols + col) from the highest value down; equal
// values keep their row-major order. Nodata cells are included. A stable
// radix sort of the positions themselves, two passes of 16-bit digits of
// the key, so that it holds two positions per cell and no copy of the values.
template <typename Position>
VisitOrder<Position> descending_visit_order(const TNT::Array2D<float>& z)
{
  const std::size_t ncells = static_cast<std::size_t>(z.dim1()) * static_cast<std::size_t>(z.dim2());
  VisitOrder<Position> order(ncells), scratch(ncells);
  if (ncells == 0)
    return order;
  const float* values = &z[0][0];
  std::vector<std::size_t> low(65537, 0), high(65537, 0);
  for (std::size_t i = 0; i < ncells; ++i)
  {
    const std::uint32_t key = descending_key(values[i]);
    ++low[(key & 0xffffu) + 1];
    ++high[(key >> 16) + 1];
  }
  for (std::size_t digit = 1; digit <= 65536; ++digit)
  {
    low[digit] += low[digit - 1];
    high[digit] += high[digit - 1];
  }
  for (std::size_t i = 0; i < ncells; ++i)
    scratch[low[descending_key(values[i]) & 0xffffu]++] = static_cast<Position>(i);
  // The second pass reads the values in the order of the first, all over
  // the grid: the value a few places ahead is fetched while this one is
  // placed.
  constexpr std::size_t Lookahead = 32;
  for (std::size_t i = 0; i < ncells; ++i)
  {
    if (i + Lookahead < ncells)
      __builtin_prefetch(values + scratch[i + Lookahead]);
    const Position position = scratch[i];
    order[high[descending_key(values[position]) >> 16]++] = position;
  }
  return order;
}

// Calls body(order) with the visiting order of the grid, its positions as
// 32-bit numbers wherever the grid's cells can be counted in them.
template <typename Body>
void with_visit_order(const TNT::Array2D<float>& z, Body body)
{
  const std::size_t ncells = static_cast<std::size_t>(z.dim1()) * static_cast<std::size_t>(z.dim2());
  if (ncells <= 0xffffffffull)
    body(descending_visit_order<std::uint32_t>(z));
  else
    body(descending_visit_order<std::size_t>(z));
}

// The row and column of a cell position, divided in the position's own
// width: 32-bit positions take the faster 32-bit division.
template <typename Position>
void row_and_col(Position cell, int ncols, int& row, int& col)
{
  const Position width = static_cast<Position>(ncols);
  row = static_cast<int>(cell / width);
  col = static_cast<int>(cell % width);
}

bool on_outer_ring(int row, int col, int nrows, int ncols)
{
  return row == 0 || col == 0 || row == nrows - 1 || col == ncols - 1;
}

TNT::Array2D<float> initial_areas(const TNT::Array2D<float>& z, float ndv, float data_cell_area)
{
  TNT::Array2D<float> area(z.dim1(), z.dim2(), ndv);
  for (int row = 0; row < z.dim1(); ++row)
    for (int col = 0; col < z.dim2(); ++col)
      if (z[row][col] != ndv)
        area[row][col] = data_cell_area;
  return area;
}

// The weights of the eight neighbours of an interior cell (0 for every
// neighbour that is not lower data) and their total, summed in order. The
// drops and the tests of the eight neighbours are made four at a time: the
// same float subtractions and products, and ordered comparisons that are
// false on NaN as the scalar ones are.
float receiver_weights(const TNT::Array2D<float>& z, int row, int col, float ndv, const Weights& weights,
                       float w[8])
{
  const float* above = z[row - 1];
  const float* here = z[row];
  const float* below = z[row + 1];
  const __m128 centre = _mm_set1_ps(here[col]);
  const __m128 nodata = _mm_set1_ps(ndv);
  const __m128 diagonal_weight = _mm_setr_ps(QelD8::DiagonalWeight, 1.0f, QelD8::DiagonalWeight, 1.0f);
  // Neighbour positions 0-3 and 4-7.
  const __m128 neighbours[2] = {_mm_setr_ps(above[col - 1], above[col], above[col + 1], here[col + 1]),
                                _mm_setr_ps(below[col + 1], below[col], below[col - 1], here[col - 1])};
  alignas(16) float weighted_drop[8];
  int lower = 0;
  for (int half = 0; half < 2; ++half)
  {
    const __m128 neighbour = neighbours[half];
    const __m128 is_lower = _mm_andnot_ps(_mm_cmpeq_ps(neighbour, nodata), _mm_cmplt_ps(neighbour, centre));
    _mm_store_ps(weighted_drop + 4 * half, _mm_mul_ps(_mm_sub_ps(centre, neighbour), diagonal_weight));
    lower |= _mm_movemask_ps(is_lower) << (4 * half);
  }
  weights.of_lower(weighted_drop, lower, w);
  float total = 0.0f;
  for (int k = 0; k < 8; ++k)
    total += w[k];
  return total;
}

// Passes the area of an interior cell to its receivers: (w / T) x A, or with
// product_first (w x A) / T.
void pass_weighted(TNT::Array2D<float>& area, int row, int col, const float w[8], float total, bool product_first)
{
  const float source_area = area[row][col];
  for (int k = 0; k < 8; ++k)
    if (w[k] > 0.0f)
    {
      const float share = product_first ? (w[k] * source_area) / total : (w[k] / total) * source_area;
      area[row + NeighbourRow[k]][col + NeighbourCol[k]] += share;
    }
}

// The Freeman or Quinn accumulation from the initial areas; cells before
// `first_position` in the visiting order pass nothing.
template <typename Position>
void accumulate_weighted(const TNT::Array2D<float>& z, float ndv, const Weights& weights, TNT::Array2D<float>& area,
                         const VisitOrder<Position>& order, std::size_t first_position)
{
  const int nrows = z.dim1();
  const int ncols = z.dim2();
  float w[8];
  // The visiting order jumps about the grid: the rows around a cell a few
  // steps ahead are fetched while this one is done.
  constexpr std::size_t Lookahead = 12;
  const float* z_cells = nrows > 0 && ncols > 0 ? &z[0][0] : nullptr;
  const float* area_cells = nrows > 0 && ncols > 0 ? &area[0][0] : nullptr;
  const std::size_t ncells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
  for (std::size_t position = first_position; position < order.size(); ++position)
  {
    if (position + Lookahead < order.size())
    {
      const std::size_t ahead = static_cast<std::size_t>(order[position + Lookahead]);
      if (ahead >= static_cast<std::size_t>(ncols) + 1 && ahead + ncols + 1 < ncells)
        for (std::size_t cell : {ahead - ncols - 1, ahead - 1, ahead + ncols - 1})
        {
          __builtin_prefetch(z_cells + cell);
          __builtin_prefetch(area_cells + cell, 1);
        }
    }
    int row = 0, col = 0;
    row_and_col(order[position], ncols, row, col);
    if (z[row][col] == ndv || on_outer_ring(row, col, nrows, ncols))
      continue;
    const float total = receiver_weights(z, row, col, ndv, weights, w);
    if (total > 0.0f)
      pass_weighted(area, row, col, w, total, false);
  }
}

QelRaster weighted_scheme(const QelRaster& dem, WeightRule rule)
{
  const TNT::Array2D<float> z = dem.get_RasterData_shared();
  const float ndv = static_cast<float>(dem.get_NoDataValue());
  const float cellsize = dem.get_DataResolution();
  // The order first: its sort is the step that holds the most.
  QelRaster result;
  with_visit_order(z, [&](const auto& order) {
    TNT::Array2D<float> area = initial_areas(z, ndv, dem.cell_area());
    accumulate_weighted(z, ndv, Weights(rule, cellsize), area, order, 0);
    result.create_sharing(dem.grid_header(), area);
  });
  return result;
}
}  // namespace

QelRaster QelRaster::FreemanMDFlow() const { return weighted_scheme(*this, WeightRule::Freeman); }

QelRaster QelRaster::QuinnMDFlow() const { return weighted_scheme(*this, WeightRule::Quinn); }

QelRaster QelRaster::FreemanMDFlow_SingleSource(int row, int col) const
{
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> area = initial_areas(RasterData, ndv, 0.0f);
  if (row < 0 || row >= NRows || col < 0 || col >= NCols)
  {
    qel_warning_stream() << "WARNING: the single source (" << row << ", " << col << ") is outside the raster"
                         << std::endl;
    return QelRaster(grid_header(), area);
  }
  if (RasterData[row][col] != ndv)
    area[row][col] = cell_area();
  const std::size_t source = static_cast<std::size_t>(row) * static_cast<std::size_t>(NCols) + col;
  with_visit_order(RasterData, [&](const auto& order) {
    std::size_t first_position = 0;
    while (first_position < order.size() && order[first_position] != source)
      ++first_position;
    accumulate_weighted(RasterData, ndv, Weights(WeightRule::Freeman, DataResolution), area, order, first_position);
  });
  return QelRaster(grid_header(), area);
}

QelRaster QelRaster::FMDChannelsFromChannelHeads(std::vector<int>& channel_head_rows,
                                                 std::vector<int>& channel_head_cols, float threshold) const
{
  if (channel_head_cols.size() < channel_head_rows.size())
    qel_fatal("\nFATAL ERROR: FMDChannelsFromChannelHeads needs a column for every channel head row (" +
              std::to_string(channel_head_rows.size()) + " rows, " + std::to_string(channel_head_cols.size()) +
              " columns)");
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> area = initial_areas(RasterData, ndv, 0.0f);
  // How many channel heads drain through each cell.
  TNT::Array2D<int> head_count(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        head_count[row][col] = 0;
  for (std::size_t h = 0; h < channel_head_rows.size(); ++h)
  {
    const int row = channel_head_rows[h];
    const int col = channel_head_cols[h];
    if (row < 0 || row >= NRows || col < 0 || col >= NCols)
    {
      qel_warning_stream() << "WARNING: channel head (" << row << ", " << col << ") is outside the raster; skipped"
                           << std::endl;
      continue;
    }
    head_count[row][col] = 1;
    area[row][col] = cell_area();
  }

  const Weights weights(WeightRule::Freeman, DataResolution);
  with_visit_order(RasterData, [&](const auto& order) {
    float w[8];
    for (const auto cell : order)
    {
      int row = 0, col = 0;
      row_and_col(cell, NCols, row, col);
      if (RasterData[row][col] == ndv || on_outer_ring(row, col, NRows, NCols))
        continue;
      const float total = receiver_weights(RasterData, row, col, ndv, weights, w);
      if (total > 0.0f)
        pass_weighted(area, row, col, w, total, true);
      if (head_count[row][col] > 0)
        for (int k = 0; k < 8; ++k)
          if (w[k] > 0.0f)
            head_count[row + NeighbourRow[k]][col + NeighbourCol[k]] += 1;
    }
  });

  TNT::Array2D<float> channels(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (head_count[row][col] > 0 && RasterData[row][col] != ndv &&
          threshold <= area[row][col] / static_cast<float>(head_count[row][col]))
        channels[row][col] = area[row][col];
  return QelRaster(grid_header(), channels);
}

QelRaster QelRaster::MDFlow(std::vector<std::string> BoundaryConditions) const
{
  (void)BoundaryConditions;  // every side wraps around, whatever the strings say
  const float ndv = static_cast<float>(NoDataValue);
  const int frame_rows = NRows + 2;
  const int frame_cols = NCols + 2;
  // The DEM inside a one-cell frame whose ring repeats the opposite edge;
  // the four corners stay nodata.
  TNT::Array2D<float> z(frame_rows, frame_cols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      z[row + 1][col + 1] = RasterData[row][col];
  if (NRows > 0 && NCols > 0)
  {
    for (int col = 0; col < NCols; ++col)
    {
      z[0][col + 1] = RasterData[NRows - 1][col];
      z[NRows + 1][col + 1] = RasterData[0][col];
    }
    for (int row = 0; row < NRows; ++row)
    {
      z[row + 1][0] = RasterData[row][NCols - 1];
      z[row + 1][NCols + 1] = RasterData[row][0];
    }
  }
  TNT::Array2D<float> area = initial_areas(z, ndv, cell_area());

  // Linear weights; a cell without a lower neighbour shares its area
  // equally among its neighbours of the same elevation.
  with_visit_order(z, [&](const auto& order) {
    float w[8];
    for (const auto cell : order)
    {
      int row = 0, col = 0;
      row_and_col(cell, frame_cols, row, col);
      const float centre = z[row][col];
      if (centre == ndv || on_outer_ring(row, col, frame_rows, frame_cols))
        continue;
      float total = 0.0f;
      for (int k = 0; k < 8; ++k)
      {
        const float neighbour = z[row + NeighbourRow[k]][col + NeighbourCol[k]];
        const float drop = centre - neighbour;
        const float weighted_drop = is_diagonal_position(k) ? drop * QelD8::DiagonalWeight : drop;
        w[k] = (neighbour != ndv && neighbour < centre) ? weighted_drop : 0.0f;
        total += w[k];
      }
      if (total == 0.0f)
        for (int k = 0; k < 8; ++k)
        {
          w[k] = (z[row + NeighbourRow[k]][col + NeighbourCol[k]] == centre) ? 1.0f : 0.0f;
          total += w[k];
        }
      if (total > 0.0f)
        pass_weighted(area, row, col, w, total, false);
    }
  });

  TNT::Array2D<float> result(NRows, NCols);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      result[row][col] = area[row + 1][col + 1];
  return QelRaster(grid_header(), result);
}

QelRaster QelRaster::M2DFlow() const
{
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> area = initial_areas(RasterData, ndv, cell_area());
  with_visit_order(RasterData, [&](const auto& order) {
    for (const auto cell : order)
    {
      int row = 0, col = 0;
      row_and_col(cell, NCols, row, col);
      const float centre = RasterData[row][col];
      if (centre == ndv || on_outer_ring(row, col, NRows, NCols))
        continue;
      float slope[8];
      int steepest = 0;
      for (int k = 0; k < 8; ++k)
      {
        const float neighbour = RasterData[row + NeighbourRow[k]][col + NeighbourCol[k]];
        const float drop = centre - neighbour;
        const float weighted_drop = is_diagonal_position(k) ? drop * QelD8::DiagonalWeight : drop;
        slope[k] = (neighbour != ndv && neighbour < centre) ? weighted_drop : 0.0f;
        if (slope[k] > slope[steepest])
          steepest = k;
      }
      // A cell without a lower neighbour keeps its area: there is nowhere
      // downhill to send it.
      if (!(slope[steepest] > 0.0f))
        continue;
      const int before = (steepest + 7) % 8;
      const int after = (steepest + 1) % 8;
      int second = -1;
      if (slope[before] > slope[after])
        second = before;
      else if (slope[after] > slope[before])
        second = after;
      const float source_area = area[row][col];
      float* steepest_area = &area[row + NeighbourRow[steepest]][col + NeighbourCol[steepest]];
      if (*steepest_area == ndv)
        continue;
      if (second < 0)
      {
        *steepest_area += 1.0f * source_area;
        continue;
      }
      const float sum = slope[steepest] + slope[second];
      const float steepest_share = slope[steepest] / sum;
      const float second_share = slope[second] / sum;
      *steepest_area += steepest_share * source_area;
      area[row + NeighbourRow[second]][col + NeighbourCol[second]] += second_share * source_area;
    }
  });
  return QelRaster(grid_header(), area);
}
