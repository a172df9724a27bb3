// QelRasterMaker: construction and resizing, the cell edits, minimum and
// maximum with rescaling, smoothing and the hand-back as a plain raster.
#include "landforms/QelRasterMaker.hpp"

#include <algorithm>
#include <string>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// These three set the grid of a maker built without a raster or header to copy. The cell size and
// nodata value also serve the rows x columns form, while DefaultSize serves only the form without
// arguments.
constexpr int DefaultSize = 100;
constexpr float DefaultCellSize = 10.0f;
constexpr float DefaultNoData = -9999.0f;
}  // namespace

// ---------------------------------------------------------------------------
// Construction and resizing
// ---------------------------------------------------------------------------

void QelRasterMaker::create() { create(DefaultSize, DefaultSize); }

void QelRasterMaker::create(int nrows, int ncols)
{
  TNT::Array2D<float> grid(nrows, ncols, 0.0f);
  QelRaster::create(nrows, ncols, 0.0f, 0.0f, DefaultCellSize, DefaultNoData, grid);
  impose_georeferencing_UTM(1, "N");
}

void QelRasterMaker::create(std::string base_name, std::string extension, const QelRasterReading& reading)
{
  read_raster(base_name, extension, reading);
}

void QelRasterMaker::create(const QelRaster& raster) { resize_and_reset(raster); }

void QelRasterMaker::create(QelRasterInfo& info)
{
  // The header describes the grid but brings no cell values, so a zero grid of its size is built
  // to go with it.
  TNT::Array2D<float> grid(info.get_NRows(), info.get_NCols(), 0.0f);
  QelRaster::create(info.grid_header(), grid);
}

void QelRasterMaker::resize_and_reset(int nrows, int ncols, float cellsize, float value)
{
  // The product is formed in long long because an int would overflow before the test: 50000 x
  // 50000 is 2500000000 cells, above the limit of 2147483647. The sign tests come first, as two
  // negative sizes would give a positive product.
  if (nrows < 1 || ncols < 1 || static_cast<long long>(nrows) * ncols > 2147483647LL)
    qel_fatal("\nFATAL ERROR: QelRasterMaker::resize_and_reset: a grid of " + std::to_string(nrows) + " rows x " +
              std::to_string(ncols) + " columns is not one a raster can hold (1 to 2147483647 cells)");
  qel_set_run_grid(nrows, ncols);
  TNT::Array2D<float> grid(nrows, ncols, value);
  // The corner and nodata value are read from the maker's current members, which is how they
  // survive the resize.
  QelRaster::create(nrows, ncols, XMinimum, YMinimum, cellsize, static_cast<float>(NoDataValue), grid);
  impose_georeferencing_UTM(1, "N");
}

void QelRasterMaker::resize_and_reset(const QelRaster& raster) { QelRaster::operator=(raster); }

QelRaster QelRasterMaker::return_as_raster() const
{
  return QelRaster(grid_header(), RasterData);
}

// A TNT array assignment shares storage instead of copying cells, so the caller must hand over a
// grid made for this purpose and not write to it afterwards.
void QelRasterMaker::install_grid(TNT::Array2D<float>& grid) { RasterData = grid; }

// ---------------------------------------------------------------------------
// Cell editing
// ---------------------------------------------------------------------------

void QelRasterMaker::set_to_constant_value(float value)
{
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col))
        RasterData[row][col] = value;
}

void QelRasterMaker::add_value(float value)
{
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col))
        RasterData[row][col] += value;
}

// The value replaces the old one in each data cell of the strip; nothing is summed.
void QelRasterMaker::add_strip(int first, int last, bool rows_flag, float value)
{
  const int count = rows_flag ? NRows : NCols;
  // On 10 rows, -3 ... 2 becomes 0 ... 2, and 12 ... 15 becomes 9 ... 9, the last row. A negative
  // last stays negative, so the strip is empty and the method returns.
  first = std::min(std::max(first, 0), count - 1);
  last = std::min(last, count - 1);
  if (first > last)
    return;
  const int first_row = rows_flag ? first : 0, end_row = rows_flag ? last + 1 : NRows;
  const int first_col = rows_flag ? 0 : first, end_col = rows_flag ? NCols : last + 1;
  for (int row = first_row; row < end_row; ++row)
    for (int col = first_col; col < end_col; ++col)
      if (!is_nodata(row, col))
        RasterData[row][col] = value;
}

void QelRasterMaker::cap_elevations(QelRaster& other)
{
  qel_notice_stream() << "Capping elevations. WARNING: no checking rasters are same dimension" << std::endl;
  // The loop below indexes both grids with this raster's rows and columns, so the sizes must be
  // compared before it.
  check_same_size("cap_elevations", NRows, NCols, other.get_NRows(), other.get_NCols());
  // A nodata cell of the cap raster sets no cap: it is never copied in as a value.
  const TNT::Array2D<float> cap = other.get_RasterData_shared();
  const float cap_ndv = static_cast<float>(other.get_NoDataValue());
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col) && cap[row][col] != cap_ndv && RasterData[row][col] > cap[row][col])
        RasterData[row][col] = cap[row][col];
}

// The end row and end column are exclusive, so a block whose start equals its end changes nothing.
void QelRasterMaker::multiply_block(int first_row, int end_row, int first_col, int end_col, int factor)
{
  const float multiplier = static_cast<float>(factor);
  for (int row = first_row; row < end_row; ++row)
    for (int col = first_col; col < end_col; ++col)
      if (!is_nodata(row, col))
        RasterData[row][col] *= multiplier;
}

void QelRasterMaker::increase_north_half_raster_values(int factor)
{
  if (NRows > 1)
    multiply_block(0, NRows / 2, 0, NCols, factor);
}

// Starting at the row where the north half ends leaves no gap or overlap: of 5 rows, 0 and 1 are
// north and 2 to 4 south. A single row belongs wholly to the south half.
void QelRasterMaker::increase_south_half_raster_values(int factor) { multiply_block(NRows / 2, NRows, 0, NCols, factor); }

void QelRasterMaker::increase_south_quarter_raster_values(int factor)
{
  // The integer division rounds the quarter down: 10 rows give rows 8 and 9, and fewer than 4 rows
  // give an empty block.
  multiply_block(NRows - NRows / 4, NRows, 0, NCols, factor);
}

void QelRasterMaker::increase_west_half_raster_values(int factor)
{
  if (NCols > 1)
    multiply_block(0, NRows, 0, NCols / 2, factor);
}

// ---------------------------------------------------------------------------
// Statistics, rescaling and smoothing
// ---------------------------------------------------------------------------

std::vector<float> QelRasterMaker::minimum_and_maximum_value() const
{
  float minimum = 1e12f;
  float maximum = -9998.0f;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (is_nodata(row, col))
        continue;
      const float value = RasterData[row][col];
      // Two independent tests, because the first data value normally has to set both bounds; with
      // an else, a grid of one cell would keep 1e12 as its minimum.
      if (value > maximum)
        maximum = value;
      if (value < minimum)
        minimum = value;
    }
  return {minimum, maximum};
}

void QelRasterMaker::scale_to_new_minimum_and_maximum_value(float new_minimum, float new_maximum)
{
  // The extremes are taken once before the loop, since the loop overwrites the cells they come
  // from.
  const std::vector<float> extremes = minimum_and_maximum_value();
  const float minimum = extremes[0];
  const float range = extremes[1] - minimum;
  const float new_range = new_maximum - new_minimum;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (is_nodata(row, col))
        continue;
      float& value = RasterData[row][col];
      // With cells from 2 to 10 mapped onto 100 to 200, a 4 becomes (2 / 8) x 100 + 100 = 125. The
      // test on range avoids dividing by zero when all data cells are equal.
      value = range != 0.0f ? ((value - minimum) / range) * new_range + new_minimum : new_minimum;
    }
}

void QelRasterMaker::smooth(int)
{
  const float ndv = static_cast<float>(NoDataValue);
  // The averages go to a separate grid so that each one reads unsmoothed neighbours; cells skipped
  // below keep the nodata they start with.
  TNT::Array2D<float> smoothed(NRows, NCols, ndv);
  // Rows reflect at the north and south edges; a single row has neither
  // neighbour. Columns wrap around.
  auto north_of = [&](int row) { return row > 0 ? row - 1 : 1; };
  // In a grid of two rows both lookups give the other row, which then counts twice.
  auto south_of = [&](int row) { return row < NRows - 1 ? row + 1 : NRows - 2; };
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const float centre = RasterData[row][col];
      if (centre == ndv)
        continue;
      float sum = 2.0f * centre;
      // The weight grows with each neighbour that holds data, so gaps do not pull the mean down: a
      // centre of 4 with neighbours 1, 3, 5 and one nodata gives (8 + 9) / 5 = 3.4. It starts at
      // 2, so the division is never by zero.
      float weight = 2.0f;
      auto add = [&](int r, int c) {
        const float value = RasterData[r][c];
        if (value != ndv)
        {
          sum += value;
          weight += 1.0f;
        }
      };
      add(row, col == NCols - 1 ? 0 : col + 1);
      add(row, col == 0 ? NCols - 1 : col - 1);
      // For a single row the reflected indices would be 1 and -1, both off the grid.
      if (NRows > 1)
      {
        add(south_of(row), col);
        add(north_of(row), col);
      }
      smoothed[row][col] = sum / weight;
    }
  install_grid(smoothed);
}
