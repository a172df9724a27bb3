// Filling gaps from the cells around them: the alternating-sweep family (the
// float window-mean fill of QelRaster and the binary fill of QelIndexRaster),
// the eight-ray fills of irregularly shaped rasters and the eight-ray hole
// test of integer patches, plus the small nodata utilities of QelRaster.
//
// Every sweep reads from a snapshot taken at its start, so the order in which
// it visits cells never changes what it writes. Each sweep visits every cell,
// the outermost rows and columns included, and the sweeps stop as soon as one
// finds no gap or fills none, so a gap that can never be filled (an all-nodata
// raster, one too narrow to have an interior) cannot keep them going.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <cstdint>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// ---------------------------------------------------------------------------
// Alternating sweeps
// ---------------------------------------------------------------------------

// A search distance in cells held to the longer side of the grid: no window
// or ray reaches anything more beyond it, and row + distance stays an int.
int within_reach(int distance, int nrows, int ncols) { return std::min(distance, std::max(nrows, ncols)); }

int checked_window(int window)
{
  if (window <= 0)
  {
    qel_warning_stream() << "You need a positive window width, defaulting to 1" << std::endl;
    window = 1;
  }
  qel_notice_stream() << "Sweeping nodata, window width is: " << window << std::endl;
  return window;
}

// Runs sweeps over `working` until one finds no gap or fills none. For each
// cell that is a gap in the sweep's snapshot, fill(snapshot, row, col, cell)
// may write the cell of `working` and says whether it did.
template <typename T, typename IsGap, typename Fill>
void run_alternating_sweeps(TNT::Array2D<T>& working, IsGap is_gap, Fill fill)
{
  const int nrows = working.dim1(), ncols = working.dim2();
  for (long sweep = 0;; ++sweep)
  {
    qel_notice_stream() << "LINE 8268, Sweep number: " << sweep << std::endl;
    qel_notice_stream() << "Line 8275, switch is: " << sweep % 4 << std::endl;
    const TNT::Array2D<T> snapshot = working.copy();
    std::int64_t gaps = 0, filled = 0;
    for (int row = 0; row < nrows; ++row)
      for (int col = 0; col < ncols; ++col)
        if (is_gap(snapshot[row][col]))
        {
          ++gaps;
          if (fill(snapshot, row, col, working[row][col]))
            ++filled;
        }
    // Every cell is visited, so the snapshot's gaps are the sweep's gaps.
    qel_notice_stream() << "Line 8285, the updated raster has " << gaps << " no data nodes " << std::endl;
    qel_notice_stream() << "Line 8452, testing ndv = " << gaps - filled << std::endl;
    qel_notice_stream() << "Line 8445, number of nodata nodes: " << gaps << std::endl;
    if (gaps == 0)
      return;
    if (filled == 0)
    {
      qel_warning_stream().counting(gaps) << "Warning, " << gaps << " gaps have no data within reach; stopping the sweeps"
                                          << std::endl;
      return;
    }
  }
}

// The window of half-width w around (row, col), limited to the grid's
// interior: the outermost rows and columns never contribute.
struct InteriorWindow
{
  int FirstRow, LastRow, FirstCol, LastCol;
};

InteriorWindow interior_window(int row, int col, int w, int nrows, int ncols)
{
  w = within_reach(w, nrows, ncols);
  return {std::max(row - w, 1), std::min(row + w, nrows - 2), std::max(col - w, 1), std::min(col + w, ncols - 2)};
}

// ---------------------------------------------------------------------------
// Eight clamped rays
// ---------------------------------------------------------------------------

// The positions at step d along the eight rays from (row, col), in the order
// NW, W, SW, N, NE, E, SE, S. A ray that reaches the grid's edge stays on the
// outermost row or column.
struct RayStep
{
  int Rows[8];
  int Cols[8];
};

RayStep ray_step(int row, int col, int d, int nrows, int ncols)
{
  const int up = std::max(row - d, 0), down = std::min(row + d, nrows - 1);
  const int left = std::max(col - d, 0), right = std::min(col + d, ncols - 1);
  return {{up, row, down, up, up, row, down, down}, {left, left, left, col, right, right, right, col}};
}

const unsigned AllRays = 0xFF;
}  // namespace

// ===========================================================================
// QelRaster
// ===========================================================================

QelRaster QelRaster::alternating_direction_nodata_fill(int window_half_width) const
{
  const int w = checked_window(window_half_width);
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> working = RasterData.copy();
  run_alternating_sweeps(
      working, [ndv](float value) { return value == ndv; },
      [&](const TNT::Array2D<float>& snapshot, int row, int col, float& cell) {
        const InteriorWindow window = interior_window(row, col, w, NRows, NCols);
        float sum = 0;
        int count = 0;
        for (int r = window.FirstRow; r <= window.LastRow; ++r)
          for (int c = window.FirstCol; c <= window.LastCol; ++c)
            if (snapshot[r][c] != ndv)
            {
              sum += snapshot[r][c];
              ++count;
            }
        if (count == 0)
          return false;
        cell = sum / static_cast<float>(count);
        return true;
      });
  return raster_with_grid(working);
}

QelRaster QelRaster::alternating_direction_nodata_fill_irregular_raster(int window_width) const
{
  const int w = within_reach(checked_window(window_width), NRows, NCols) + 1;
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> working = RasterData.copy();
  for (int sweep = 0; sweep < 4; ++sweep)
  {
    qel_notice_stream() << "LINE 8268, Sweep number: " << sweep << std::endl;
    qel_notice_stream() << "Line 8275, switch is: " << sweep << std::endl;
    const TNT::Array2D<float> snapshot = working.copy();
    for (int row = 0; row < NRows; ++row)
      for (int col = 0; col < NCols; ++col)
      {
        if (snapshot[row][col] != ndv)
          continue;
        // The first data value met along each ray; filled when all eight meet one.
        unsigned found = 0;
        float sum = 0;
        int count = 0;
        for (int d = 1; d <= w - 1 && found != AllRays; ++d)
        {
          const RayStep step = ray_step(row, col, d, NRows, NCols);
          for (int k = 0; k < 8; ++k)
          {
            const float value = snapshot[step.Rows[k]][step.Cols[k]];
            if (!(found & (1u << k)) && value != ndv)
            {
              found |= 1u << k;
              sum += value;
              ++count;
            }
          }
        }
        if (found == AllRays)
          working[row][col] = sum / static_cast<float>(count);
      }
  }
  return raster_with_grid(working);
}

QelRaster QelRaster::nodata_fill_irregular_raster(float search_distance) const
{
  const int radius = static_cast<int>(
      std::min(static_cast<double>(search_distance) / DataResolution, static_cast<double>(std::max(NRows, NCols))));
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> result = RasterData.copy();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (RasterData[row][col] != ndv)
        continue;
      // Every data position met counts, repeats and later steps included;
      // filled cells never help others since all reads are of the source.
      unsigned found = 0;
      float sum = 0;
      int count = 0;
      for (int d = 1; d <= radius && found != AllRays; ++d)
      {
        const RayStep step = ray_step(row, col, d, NRows, NCols);
        for (int k = 0; k < 8; ++k)
        {
          const float value = RasterData[step.Rows[k]][step.Cols[k]];
          if (value != ndv)
          {
            found |= 1u << k;
            sum += value;
            ++count;
          }
        }
      }
      if (found == AllRays)
        result[row][col] = sum / static_cast<float>(count);
    }
  return raster_with_grid(result);
}

QelRaster QelRaster::alternating_direction_nodata_fill_with_trimmer(int window_half_width)
{
  qel_notice_stream() << "Starting nodata filling by trimming the raster" << std::endl;
  remove_seas();
  const QelRaster trimmed = RasterTrimmerSpiral();
  qel_notice_stream() << "I've trimmed the raster" << std::endl;
  QelRaster filled = trimmed.alternating_direction_nodata_fill(window_half_width);
  qel_notice_stream() << "Trimmed raster dimensions are rows: " << filled.NRows << " and cols: " << filled.NCols
                      << std::endl;
  return filled;
}

QelRaster QelRaster::fill_with_interpolated_data(std::vector<int> rows, std::vector<int> cols,
                                                 std::vector<float> values) const
{
  if (cols.size() < rows.size() || values.size() < rows.size())
    qel_fatal("\nFATAL ERROR: fill_with_interpolated_data: " + std::to_string(rows.size()) + " rows but " +
              std::to_string(cols.size()) + " columns and " + std::to_string(values.size()) + " values");
  TNT::Array2D<float> result = RasterData.copy();
  for (std::size_t k = 0; k < rows.size(); ++k)
  {
    if (rows[k] < 0 || rows[k] >= NRows || cols[k] < 0 || cols[k] >= NCols)
    {
      qel_warning_stream() << "Warning, fill_with_interpolated_data: the cell (" << rows[k] << ", " << cols[k]
                           << ") lies outside the raster; skipping it" << std::endl;
      continue;
    }
    result[rows[k]][cols[k]] = values[k];
  }
  return raster_with_grid(result);
}

QelRaster QelRaster::create_raster_nodata() const
{
  TNT::Array2D<float> grid(NRows, NCols, static_cast<float>(NoDataValue));
  return raster_with_grid(grid);
}

void QelRaster::check_isolated_nodata()
{
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (RasterData[row][col] < 0)
      {
        qel_notice_stream() << "QelRaster::check_isolated_nodata stargine data point: row: " << row << " col: " << col
                            << " data: " << RasterData[row][col];
        RasterData[row][col] = ndv;
      }
      if (RasterData[row][col] == ndv)
        qel_notice_stream() << "QelRaster::check_isolated_nodata found nodata: row: " << row << " col: " << col
                            << " data: " << RasterData[row][col];
    }
  qel_notice_stream() << "Done!" << std::endl;
}

void QelRaster::rudimentary_nodata_fill()
{
  qel_notice_stream() << "Done!" << std::endl;
}

// ===========================================================================
// QelIndexRaster
// ===========================================================================

QelIndexRaster QelIndexRaster::alternating_direction_nodata_fill_binary_raster(int window_half_width) const
{
  const int w = checked_window(window_half_width);
  TNT::Array2D<int> working = RasterData.copy();
  run_alternating_sweeps(
      working, [](int value) { return value == 0; },
      [&](const TNT::Array2D<int>& snapshot, int row, int col, int& cell) {
        const InteriorWindow window = interior_window(row, col, w, NRows, NCols);
        for (int r = window.FirstRow; r <= window.LastRow; ++r)
          for (int c = window.FirstCol; c <= window.LastCol; ++c)
            if (snapshot[r][c] != 0)
            {
              cell = 1;
              return true;
            }
        return false;
      });
  return QelIndexRaster(grid_header(), working);
}

QelIndexRaster QelIndexRaster::remove_holes_in_patches(float search_distance) const
{
  const int radius = static_cast<int>(
      std::min(static_cast<double>(search_distance) / DataResolution, static_cast<double>(std::max(NRows, NCols))));
  QelIndexRaster closed(grid_header(), 0);
  TNT::Array2D<int> result = closed.get_RasterData_shared();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const int value = RasterData[row][col];
      if (value == 1 || value == 2)
      {
        result[row][col] = value;
        continue;
      }
      if (value != 0)
        continue;
      unsigned found = 0;
      for (int d = 1; d <= radius && found != AllRays; ++d)
      {
        const RayStep step = ray_step(row, col, d, NRows, NCols);
        for (int k = 0; k < 8; ++k)
          if (RasterData[step.Rows[k]][step.Cols[k]] == 1)
            found |= 1u << k;
      }
      if (found == AllRays)
        result[row][col] = 1;
    }
  return closed;
}
