// Edge, border and neighbourhood operations of QelRaster and QelIndexRaster:
// nodata edges and borders, the cells beside nodata, a mirrored padding, the
// buffered maximum, merging two rasters and growing integer data regions.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "toolbox/QelFatal.hpp"

namespace
{
// Marks, in `marks` (row-major, one byte per cell), every cell whose
// (2w + 1) x (2w + 1) window clipped to the grid holds a marked cell of
// `seeds`. Two separable running counts, so the cost does not grow with w.
void dilate_square(const std::vector<std::uint8_t>& seeds, int nrows, int ncols, int w,
                   std::vector<std::uint8_t>& marks)
{
  const std::size_t n = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
  std::vector<std::uint8_t> along_rows(n, 0);
  for (int row = 0; row < nrows; ++row)
  {
    const std::uint8_t* seed_row = &seeds[static_cast<std::size_t>(row) * ncols];
    std::uint8_t* out = &along_rows[static_cast<std::size_t>(row) * ncols];
    int count = 0;
    // The window of column c covers columns c - w ... c + w.
    for (int col = 0; col < std::min(w, ncols); ++col)
      count += seed_row[col];
    for (int col = 0; col < ncols; ++col)
    {
      if (col + w < ncols)
        count += seed_row[col + w];
      if (col - w - 1 >= 0)
        count -= seed_row[col - w - 1];
      out[col] = count > 0;
    }
  }
  marks.assign(n, 0);
  std::vector<int> counts(static_cast<std::size_t>(ncols), 0);
  auto add_row = [&](int row, int sign) {
    const std::uint8_t* cells = &along_rows[static_cast<std::size_t>(row) * ncols];
    for (int col = 0; col < ncols; ++col)
      counts[static_cast<std::size_t>(col)] += sign * cells[col];
  };
  for (int row = 0; row < std::min(w, nrows); ++row)
    add_row(row, 1);
  for (int row = 0; row < nrows; ++row)
  {
    if (row + w < nrows)
      add_row(row + w, 1);
    if (row - w - 1 >= 0)
      add_row(row - w - 1, -1);
    std::uint8_t* out = &marks[static_cast<std::size_t>(row) * ncols];
    for (int col = 0; col < ncols; ++col)
      out[col] = counts[static_cast<std::size_t>(col)] > 0;
  }
}

// The mirrored index of a padded row or column: the grid is reflected about
// its edge rows and columns, which are not repeated.
int mirrored_index(int i, int w, int n)
{
  if (i < w)
    return w - i;
  if (i <= w + n - 1)
    return i - w;
  return w + 2 * n - 2 - i;
}
}  // namespace

// ===========================================================================
// QelRaster
// ===========================================================================

void QelRaster::replace_edges_with_nodata()
{
  if (NRows == 0 || NCols == 0)
    return;
  const float ndv = static_cast<float>(NoDataValue);
  for (int col = 0; col < NCols; ++col)
  {
    RasterData[0][col] = ndv;
    RasterData[NRows - 1][col] = ndv;
  }
  for (int row = 0; row < NRows; ++row)
  {
    RasterData[row][0] = ndv;
    RasterData[row][NCols - 1] = ndv;
  }
}

QelRaster QelRaster::border_with_nodata(int border_width, int window_switch) const
{
  const float ndv = static_cast<float>(NoDataValue);
  const int w = border_width;
  TNT::Array2D<float> result = RasterData.copy();
  std::vector<std::uint8_t> near_nodata;
  if (window_switch == 1 && w > 0)
  {
    std::vector<std::uint8_t> is_nodata(static_cast<std::size_t>(get_NCells()));
    for (int row = 0; row < NRows; ++row)
      for (int col = 0; col < NCols; ++col)
        is_nodata[static_cast<std::size_t>(row) * NCols + col] = RasterData[row][col] == ndv;
    dilate_square(is_nodata, NRows, NCols, w, near_nodata);
  }
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const bool in_border = row < w || row >= NRows - w || col < w || col >= NCols - w;
      // With w = 0 the window is the cell itself, already nodata or not.
      const bool window_has_nodata =
          !near_nodata.empty() && near_nodata[static_cast<std::size_t>(row) * NCols + col];
      if (in_border || window_has_nodata)
        result[row][col] = ndv;
    }
  return raster_with_grid(result);
}

QelIndexRaster QelRaster::find_cells_bordered_by_nodata() const
{
  QelIndexRaster bordered(grid_header(), 0);
  TNT::Array2D<int> marks = bordered.get_RasterData_shared();
  if (NRows == 0 || NCols == 0)
    return bordered;
  for (int row = 0; row < NRows; ++row)
  {
    marks[row][0] = 1;
    marks[row][NCols - 1] = 1;
  }
  for (int col = 0; col < NCols; ++col)
  {
    marks[0][col] = 1;
    marks[NRows - 1][col] = 1;
  }
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (RasterData[row][col] != ndv)
        continue;
      for (int r = std::max(row - 1, 0); r <= std::min(row + 1, NRows - 1); ++r)
        for (int c = std::max(col - 1, 0); c <= std::min(col + 1, NCols - 1); ++c)
          marks[r][c] = 1;
    }
  return bordered;
}

void QelRaster::PadRasterSymmetric(TNT::Array2D<float>& padded, int& width) const
{
  const int w = width;
  if (w < 0 || w >= NRows || w >= NCols)
    qel_fatal("\nFATAL ERROR: PadRasterSymmetric: the padding width " + std::to_string(w) +
              " must lie between 0 and the raster's number of rows and of columns (" + std::to_string(NRows) +
              " and " + std::to_string(NCols) + ")");
  check_same_size("PadRasterSymmetric (the padded grid)", NRows + 2 * w, NCols + 2 * w, padded.dim1(),
                  padded.dim2());
  std::vector<int> source_cols(static_cast<std::size_t>(NCols + 2 * w));
  for (int j = 0; j < NCols + 2 * w; ++j)
    source_cols[static_cast<std::size_t>(j)] = mirrored_index(j, w, NCols);
  for (int i = 0; i < NRows + 2 * w; ++i)
  {
    const float* source = RasterData[mirrored_index(i, w, NRows)];
    for (int j = 0; j < NCols + 2 * w; ++j)
      padded[i][j] = source[source_cols[static_cast<std::size_t>(j)]];
  }
}

QelRaster QelRaster::BufferRasterData(float radius) const
{
  const float ndv = static_cast<float>(NoDataValue);
  const int n = std::max(1, static_cast<int>(std::ceil(radius / DataResolution)));
  // The offsets within the radius, each distance taken as a 32-bit float of
  // the root of the squared float offsets in map units.
  struct Offset
  {
    int Row;
    int Col;
  };
  std::vector<Offset> offsets;
  for (int dr = -n; dr <= n; ++dr)
    for (int dc = -n; dc <= n; ++dc)
    {
      const double dx = static_cast<float>(dc) * DataResolution;
      const double dy = static_cast<float>(dr) * DataResolution;
      const float distance = static_cast<float>(std::sqrt(dx * dx + dy * dy));
      if (radius >= distance)
        offsets.push_back({dr, dc});
    }

  TNT::Array2D<float> result(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const float value = RasterData[row][col];
      if (value == ndv)
        continue;
      for (const Offset& offset : offsets)
      {
        const int r = row + offset.Row, c = col + offset.Col;
        if (r >= 0 && r < NRows && c >= 0 && c < NCols && value > result[r][c])
          result[r][c] = value;
      }
    }
  return raster_with_grid(result);
}

QelRaster QelRaster::MergeRasters(const QelRaster& other) const
{
  check_same_size("MergeRasters", NRows, NCols, other.NRows, other.NCols);
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> result = RasterData.copy();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (other.RasterData[row][col] != ndv)
        result[row][col] = other.RasterData[row][col];
  return raster_with_grid(result);
}

// ===========================================================================
// QelIndexRaster
// ===========================================================================

void QelIndexRaster::MergeIndexRasters(const QelIndexRaster& other)
{
  QelRaster::check_same_size("MergeIndexRasters", NRows, NCols, other.NRows, other.NCols);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (other.RasterData[row][col] != NoDataValue)
        RasterData[row][col] = other.RasterData[row][col];
}

void QelIndexRaster::PadRaster(int n_pixels)
{
  // North-east, east, south-east, south, south-west, west, north-west, north:
  // a later write wins, so a cell takes the value of its data neighbour that
  // is visited last in row-major order.
  static const int row_offsets[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  static const int col_offsets[8] = {1, 1, 1, 0, -1, -1, -1, 0};
  // A pass that fills no cell leaves every later pass nothing to do.
  bool changed = true;
  for (int pass = 0; pass < n_pixels && changed; ++pass)
  {
    changed = false;
    TNT::Array2D<int> grown = RasterData.copy();
    for (int row = 0; row < NRows; ++row)
      for (int col = 0; col < NCols; ++col)
      {
        const int value = RasterData[row][col];
        if (value == NoDataValue)
          continue;
        for (int k = 0; k < 8; ++k)
        {
          const int r = row + row_offsets[k], c = col + col_offsets[k];
          if (r >= 0 && r < NRows && c >= 0 && c < NCols && RasterData[r][c] == NoDataValue)
          {
            grown[r][c] = value;
            changed = true;
          }
        }
      }
    RasterData = grown;
  }
}
