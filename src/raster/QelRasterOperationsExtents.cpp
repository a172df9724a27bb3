// Extent operations of QelRaster and QelIndexRaster: trimming the nodata
// margins, clipping to a smaller raster, padding a smaller integer raster out
// to this extent, resampling to a coarser cell size and stripping a border.
//
// A result always gets a grid of exactly its NRows x NCols and its own
// georeferencing texts; the raster an operation is called on keeps its header,
// its grid and its texts (strip_raster_padding, which works in place, apart).
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
using GeoMap = std::map<std::string, std::string>;

// A rectangle of a source grid: its first row and column and its size. It may
// reach beyond the source grid, whose missing cells then read as nodata.
struct GridWindow
{
  int FirstRow = 0;
  int FirstCol = 0;
  int NRows = 0;
  int NCols = 0;
};

template <typename T>
TNT::Array2D<T> copy_window(const TNT::Array2D<T>& source, const GridWindow& window, T nodata)
{
  TNT::Array2D<T> result(window.NRows, window.NCols, nodata);
  const int col_begin = std::max(0, -window.FirstCol);
  const int col_end = std::min(window.NCols, source.dim2() - window.FirstCol);
  for (int row = 0; row < window.NRows; ++row)
  {
    const int source_row = window.FirstRow + row;
    if (source_row < 0 || source_row >= source.dim1())
      continue;
    const T* source_cells = source[source_row] + window.FirstCol;
    for (int col = col_begin; col < col_end; ++col)
      result[row][col] = source_cells[col];
  }
  return result;
}

// The header of a window of a grid, with `georeferencing`.
QelGridHeader window_header(const QelGridHeader& grid, const GridWindow& window, const GeoMap& georeferencing)
{
  QelGridHeader header = grid.window(window.FirstRow, window.FirstCol, window.NRows, window.NCols);
  header.GeoReferencingStrings = georeferencing;
  return header;
}

// The cells of `cells` (the grid of `source`) in `window`, as a raster of the
// source's class cornered at the window, with `georeferencing`.
template <typename Raster, typename Cell>
Raster raster_in_window(const Raster& source, const TNT::Array2D<Cell>& cells, const GridWindow& window,
                        const GeoMap& georeferencing)
{
  const Cell ndv = static_cast<Cell>(source.get_NoDataValue());
  return Raster(window_header(source.grid_header(), window, georeferencing), copy_window(cells, window, ndv));
}

// The smallest and largest row and column holding a data cell.
struct DataBox
{
  bool Found = false;
  int FirstRow = 0;
  int LastRow = 0;
  int FirstCol = 0;
  int LastCol = 0;
};

template <typename T>
DataBox data_bounding_box(const TNT::Array2D<T>& grid, T nodata)
{
  DataBox box;
  for (int row = 0; row < grid.dim1(); ++row)
  {
    const T* cells = grid[row];
    int first = -1, last = -1;
    for (int col = 0; col < grid.dim2(); ++col)
      if (cells[col] != nodata)
      {
        if (first < 0)
          first = col;
        last = col;
      }
    if (first < 0)
      continue;
    if (!box.Found)
    {
      box = {true, row, row, first, last};
      continue;
    }
    box.LastRow = row;
    box.FirstCol = std::min(box.FirstCol, first);
    box.LastCol = std::max(box.LastCol, last);
  }
  return box;
}

GridWindow padded_box_window(const DataBox& box, int padding)
{
  return {box.FirstRow - padding, box.FirstCol - padding, box.LastRow - box.FirstRow + 2 * padding + 1,
          box.LastCol - box.FirstCol + 2 * padding + 1};
}

// The trimmed raster of a bounding-box trimmer: the window with the corner
// moved to it and the map info rewritten for that corner.
QelRaster trimmed_float_raster(const QelRaster& source, const GridWindow& window)
{
  QelGridHeader header = window_header(source.grid_header(), window, source.get_GeoReferencingStrings());
  const float ndv = static_cast<float>(source.get_NoDataValue());
  const TNT::Array2D<float> grid = copy_window(source.get_RasterData_shared(), window, ndv);
  if (!header.GeoReferencingStrings.empty())
  {
    const float new_ymax = header.YMinimum + static_cast<float>(window.NRows) * source.get_DataResolution();
    header.GeoReferencingStrings = source.Update_GeoReferencingStrings(header.XMinimum, new_ymax);
  }
  return QelRaster(header, grid);
}

// ---------------------------------------------------------------------------
// Clip windows
// ---------------------------------------------------------------------------

// The extent of the smaller raster, in 32-bit floats.
struct Extent
{
  float XMin = 0;
  float YMin = 0;
  float XMax = 0;
  float YMax = 0;
  float Resolution = 0;
};

template <typename Raster>
Extent extent_of(const Raster& raster)
{
  Extent e;
  e.XMin = raster.get_XMinimum();
  e.YMin = raster.get_YMinimum();
  e.XMax = e.XMin + static_cast<float>(raster.get_NCols()) * raster.get_DataResolution();
  e.YMax = e.YMin + static_cast<float>(raster.get_NRows()) * raster.get_DataResolution();
  e.Resolution = raster.get_DataResolution();
  return e;
}

// Rows r0 ... r1 - 1 and columns c0 ... c1 - 1 of this grid.
struct ClipWindow
{
  int FirstRow = 0;
  int EndRow = 0;
  int FirstCol = 0;
  int EndCol = 0;

  GridWindow grid_window() const { return {FirstRow, FirstCol, EndRow - FirstRow, EndCol - FirstCol}; }
};

// Which console report a clip gives (the four clips differ).
enum class ClipReport
{
  FloatToFloat,
  FloatToIndex,
  Index,
  PaddingOnly
};

// A double as an int, truncated toward zero and held inside the int range.
int truncate_to_int(double value)
{
  if (!(value > -2147483648.0))
    return -2147483647 - 1;
  if (value > 2147483647.0)
    return 2147483647;
  return static_cast<int>(value);
}

// The number of this raster's cells from its corner to an edge of the smaller
// raster, rounded to the nearest cell boundary.
int cells_to_edge(float distance, float cellsize)
{
  const double res = cellsize;
  return truncate_to_int((static_cast<double>(distance) + 0.5 * res) / res);
}

ClipWindow clip_window(int nrows, int ncols, float xmin, float ymin, float cellsize, const Extent& smaller,
                       ClipReport report)
{
  const bool lower_left_rounding = report == ClipReport::FloatToFloat || report == ClipReport::PaddingOnly;
  if (report != ClipReport::PaddingOnly)
    qel_notice_stream() << "Small Xmin: " << smaller.XMin << " YMin: " << smaller.YMin << " Xmax: " << smaller.XMax
                        << " YMax: " << smaller.YMax << std::endl;
  if (report == ClipReport::FloatToFloat)
    qel_notice_stream() << "This data resolution: " << cellsize
                        << " and smaller raster data resolution: " << smaller.Resolution << std::endl;

  ClipWindow w;
  w.FirstCol = std::max(cells_to_edge(smaller.XMin - xmin, cellsize), 0);
  w.EndCol = std::min(cells_to_edge(smaller.XMax - xmin, cellsize), ncols);
  w.EndRow = nrows - cells_to_edge(smaller.YMin - ymin, cellsize);
  w.FirstRow = nrows - cells_to_edge(smaller.YMax - ymin, cellsize);
  if (lower_left_rounding)
  {
    const float lower_distance = smaller.YMin - ymin;
    const double ratio = (static_cast<double>(lower_distance) + 0.5 * static_cast<double>(cellsize)) / cellsize;
    const int whole = truncate_to_int(ratio);
    qel_notice_stream() << "Checking lower left row." << std::endl;
    qel_notice_stream() << "integer subtraction: " << whole << std::endl;
    qel_notice_stream() << "float subtraction: " << ratio << std::endl;
    // A southern edge a rounding error short of the next cell boundary is
    // taken to lie on it: the lower row it was tested for moves up one row.
    if (ratio - whole > 0.9975)
      --w.EndRow;
  }
  w.EndRow = std::clamp(w.EndRow, 0, nrows);
  w.FirstRow = std::clamp(w.FirstRow, 0, std::max(nrows - 1, 0));

  if (report != ClipReport::PaddingOnly)
  {
    const char* lower_row_label = report == ClipReport::FloatToFloat ? " YLLrow: " : " XLLrow: ";
    qel_notice_stream() << "Small XLLCol: " << w.FirstCol << " XLR_col: " << w.EndCol << lower_row_label << w.EndRow
                        << " YUL_row: " << w.FirstRow << std::endl;
    qel_notice_stream() << "New NRows: " << w.EndRow - w.FirstRow << " New_NCols: " << w.EndCol - w.FirstCol
                        << std::endl;
  }
  return w;
}

void require_overlap(const ClipWindow& w)
{
  if (w.EndRow <= w.FirstRow || w.EndCol <= w.FirstCol)
    qel_fatal("\nFATAL ERROR: clip_to_smaller_raster: the smaller raster does not overlap this raster");
}

// ---------------------------------------------------------------------------
// Resampling
// ---------------------------------------------------------------------------

struct ResampleShape
{
  int NRows = 0;
  int NCols = 0;
  float Ratio = 1;
};

ResampleShape resample_shape(int nrows, int ncols, float cellsize, float new_cellsize)
{
  if (new_cellsize < cellsize)
  {
    std::ostringstream message;
    message << "Your resample resolution of " << new_cellsize << " is lower that the current data resolution "
            << cellsize;
    qel_fatal(message.str());
  }
  ResampleShape shape;
  shape.NRows = truncate_to_int(static_cast<float>(nrows) * cellsize / new_cellsize);
  shape.NCols = truncate_to_int(static_cast<float>(ncols) * cellsize / new_cellsize);
  shape.Ratio = new_cellsize / cellsize;
  if (shape.NRows < 1 || shape.NCols < 1)
    qel_fatal("\nFATAL ERROR: a resample resolution of " + qel_format_general(new_cellsize, 6) +
              " leaves no cell of the raster");
  return shape;
}

// The source index of a resampled row or column: the cell under the centre
// of the coarse cell, counted from the north-west corner.
int resample_source_index(int index, float ratio, int source_count)
{
  const float centre = static_cast<float>(index) * ratio + 0.5f * ratio;
  return std::min(truncate_to_int(centre), source_count - 1);
}

template <typename T>
TNT::Array2D<T> resample_grid(const TNT::Array2D<T>& source, const ResampleShape& shape)
{
  TNT::Array2D<T> result(shape.NRows, shape.NCols);
  std::vector<int> source_cols(static_cast<std::size_t>(shape.NCols));
  for (int col = 0; col < shape.NCols; ++col)
    source_cols[static_cast<std::size_t>(col)] = resample_source_index(col, shape.Ratio, source.dim2());
  for (int row = 0; row < shape.NRows; ++row)
  {
    const T* source_cells = source[resample_source_index(row, shape.Ratio, source.dim1())];
    for (int col = 0; col < shape.NCols; ++col)
      result[row][col] = source_cells[source_cols[static_cast<std::size_t>(col)]];
  }
  return result;
}

template <typename T>
TNT::Array2D<T> interior_of(const TNT::Array2D<T>& grid)
{
  TNT::Array2D<T> interior(grid.dim1() - 2, grid.dim2() - 2);
  for (int row = 0; row < interior.dim1(); ++row)
    for (int col = 0; col < interior.dim2(); ++col)
      interior[row][col] = grid[row + 1][col + 1];
  return interior;
}
}  // namespace

// ===========================================================================
// QelRaster
// ===========================================================================

void QelRaster::check_same_size(const std::string& operation, int rows, int cols, int other_rows, int other_cols)
{
  if (rows == other_rows && cols == other_cols)
    return;
  qel_fatal("\nFATAL ERROR: " + operation + ": the rasters differ in size (this raster has " +
            std::to_string(rows) + " rows and " + std::to_string(cols) + " columns, the other " +
            std::to_string(other_rows) + " rows and " + std::to_string(other_cols) + " columns)");
}

QelRaster QelRaster::RasterTrimmerSpiral() const
{
  int north = 0, south = NRows - 1, west = 0, east = NCols - 1;
  bool north_found = false, east_found = false, south_found = false, west_found = false;
  const float ndv = static_cast<float>(NoDataValue);
  // The first nodata cell of a border line moves that border one cell inward.
  auto row_has_nodata = [&](int row) {
    for (int col = west; col <= east; ++col)
      if (RasterData[row][col] == ndv)
        return true;
    return false;
  };
  auto col_has_nodata = [&](int col) {
    for (int row = north; row <= south; ++row)
      if (RasterData[row][col] == ndv)
        return true;
    return false;
  };
  // A border not yet found moves one step inward while its line holds nodata.
  auto move_border = [](bool& found, int& border, int step, const char* side, auto line_has_nodata) {
    if (found)
      return;
    if (line_has_nodata(border))
      border += step;
    else
    {
      qel_notice_stream() << "I found the " << side << " border!" << std::endl;
      found = true;
    }
  };

  bool success = false;
  if (NRows > 1 && NCols > 1)
  {
    // Each pass finds a border or moves one, so at most NRows + NCols passes run.
    while (true)
    {
      move_border(north_found, north, 1, "north", row_has_nodata);
      move_border(east_found, east, -1, "east", col_has_nodata);
      move_border(south_found, south, -1, "south", row_has_nodata);
      move_border(west_found, west, 1, "west", col_has_nodata);
      const bool all_found = north_found && east_found && south_found && west_found;
      if (north >= south || west >= east || all_found)
      {
        success = all_found;
        break;
      }
    }
  }
  if (!success)
  {
    qel_warning_stream() << "Couldn't trim your raster, sorry! Returning original raster" << std::endl;
    return QelRaster(grid_header(), RasterData);
  }

  const GridWindow window{north, west, south - north + 1, east - west + 1};
  qel_notice_stream() << std::endl << std::endl << "Here are the trimmed borders: " << std::endl;
  qel_notice_stream() << "Nb: " << north << " Eb: " << east << " Sb: " << south << " Wb: " << west << std::endl;
  qel_notice_stream() << "If these are very close together it probably means you need to do a better job of clipping "
                         "your raster with GDAL."
                      << std::endl;
  qel_notice_stream() << "New dimensions are: rows: " << window.NRows << " cols: " << window.NCols << std::endl;
  qel_notice_stream() << "Min row: " << north << " max_row: " << south << std::endl;
  qel_notice_stream() << "Min col: " << west << " max_col: " << east << std::endl;
  qel_notice_stream() << "NRows: " << NRows << " and NCols: " << NCols << std::endl;

  const TNT::Array2D<float> grid = copy_window(RasterData, window, ndv);
  qel_notice_stream() << "Got the new data array!" << std::endl;

  const QelGridHeader header = window_header(grid_header(), window, GeoReferencingStrings);
  const float new_xmin = header.XMinimum, new_ymin = header.YMinimum;
  qel_notice_stream() << "New XLL is: " << new_xmin << " old is: " << XMinimum << std::endl;
  qel_notice_stream() << "New YLL is: " << new_ymin << " old is: " << YMinimum << std::endl;
  qel_notice_stream() << "Making a new raster, with the following" << ":" << std::endl;
  qel_notice_stream() << "Nrows: " << window.NRows << " NCols: " << window.NCols << std::endl;
  qel_notice_stream() << "XMinimum: " << new_xmin << " YMinimum: " << new_ymin << std::endl;
  qel_notice_stream() << "DataResolution: " << DataResolution << " NDV: " << NoDataValue << std::endl;
  qel_notice_stream() << "Size of data, Rows " << grid.dim1() << " Cols: " << grid.dim2() << std::endl;

  QelRaster trimmed(header, grid);
  qel_notice_stream() << "Made the raster, now for georeferencing strings...";
  trimmed.Update_GeoReferencingStrings();
  qel_notice_stream() << "done!" << std::endl;
  return trimmed;
}

QelRaster QelRaster::RasterTrimmer() const
{
  const DataBox box = data_bounding_box(RasterData, static_cast<float>(NoDataValue));
  if (!box.Found)
  {
    qel_warning_stream()
        << "Warning, the raster holds no data cell and cannot be trimmed; returning the original raster" << std::endl;
    return QelRaster(grid_header(), RasterData);
  }
  return trimmed_float_raster(*this, padded_box_window(box, 0));
}

QelRaster QelRaster::RasterTrimmerPadded(int padding_pixels) const
{
  const DataBox box = data_bounding_box(RasterData, static_cast<float>(NoDataValue));
  // Held to the grid's longer side, so that the window's arithmetic stays
  // within int.
  const int padding = std::min(std::max(padding_pixels, 0), std::max(NRows, NCols));
  const GridWindow window = padded_box_window(box, padding);
  const bool whole_grid = window.FirstRow == 0 && window.FirstCol == 0 && window.NRows == NRows &&
                          window.NCols == NCols;
  if (!box.Found || whole_grid)
  {
    qel_warning_stream() << "Raster cannot be trimmed! \nReturning original raster.\n" << std::endl;
    return QelRaster(grid_header(), RasterData);
  }
  return trimmed_float_raster(*this, window);
}

QelRaster QelRaster::clip_to_smaller_raster(const QelRaster& smaller) const
{
  const ClipWindow w =
      clip_window(NRows, NCols, XMinimum, YMinimum, DataResolution, extent_of(smaller), ClipReport::FloatToFloat);
  require_overlap(w);
  QelRaster clipped = raster_in_window(*this, RasterData, w.grid_window(), GeoReferencingStrings);
  qel_notice_stream() << "Made a new raster" << std::endl;
  clipped.Update_GeoReferencingStrings();
  return clipped;
}

QelRaster QelRaster::clip_to_smaller_raster(const QelIndexRaster& smaller) const
{
  const ClipWindow w =
      clip_window(NRows, NCols, XMinimum, YMinimum, DataResolution, extent_of(smaller), ClipReport::FloatToIndex);
  require_overlap(w);
  qel_notice_stream() << "Making the raster" << std::endl;
  QelRaster clipped = raster_in_window(*this, RasterData, w.grid_window(), GeoReferencingStrings);
  clipped.Update_GeoReferencingStrings();
  return clipped;
}

QelIndexRaster QelRaster::PadSmallerRaster(const QelIndexRaster& smaller) const
{
  const ClipWindow w =
      clip_window(NRows, NCols, XMinimum, YMinimum, DataResolution, extent_of(smaller), ClipReport::PaddingOnly);
  QelIndexRaster padded(grid_header(), 0);
  TNT::Array2D<int> cells = padded.get_RasterData_shared();
  const TNT::Array2D<int> small_cells = smaller.get_RasterData_shared();
  // The window has the smaller raster's size when that raster was clipped
  // from this one; reads never go past the smaller grid in any case.
  const int n_rows = std::min(w.EndRow - w.FirstRow, smaller.get_NRows());
  const int n_cols = std::min(w.EndCol - w.FirstCol, smaller.get_NCols());
  for (int row = 0; row < n_rows; ++row)
    for (int col = 0; col < n_cols; ++col)
    {
      int value = small_cells[row][col];
      if (value < 0 || value > 1000000)
        value = 0;
      double x = 0, y = 0;
      qel_cell_centre(smaller.get_NRows(), smaller.get_XMinimum(), smaller.get_YMinimum(),
                      smaller.get_DataResolution(), row, col, x, y);
      int target_row = 0, target_col = 0;
      if (cell_of_point(x, y, target_row, target_col))
        cells[target_row][target_col] = value;
    }
  padded.Update_GeoReferencingStrings();
  return padded;
}

QelRaster QelRaster::Resample(float new_resolution) const
{
  const ResampleShape shape = resample_shape(NRows, NCols, DataResolution, new_resolution);
  QelRaster resampled(grid_header().with_cells(shape.NRows, shape.NCols, new_resolution),
                      resample_grid(RasterData, shape));
  resampled.Update_GeoReferencingStrings();
  return resampled;
}

void QelRaster::strip_raster_padding()
{
  if (NRows < 3 || NCols < 3)
    qel_fatal("\nFATAL ERROR: strip_raster_padding: a raster of " + std::to_string(NRows) + " rows and " +
              std::to_string(NCols) + " columns has no interior");
  // Every grid the raster holds loses its border, so each still matches the header.
  if (RasterDataDouble.dim1() == NRows && RasterDataDouble.dim2() == NCols)
    RasterDataDouble = interior_of(RasterDataDouble);
  if (RasterData.dim1() == NRows && RasterData.dim2() == NCols)
    RasterData = interior_of(RasterData);
  if (RasterDataInt.dim1() == NRows && RasterDataInt.dim2() == NCols)
    RasterDataInt = interior_of(RasterDataInt);
  NRows -= 2;
  NCols -= 2;
}

// ===========================================================================
// QelIndexRaster
// ===========================================================================

QelIndexRaster QelIndexRaster::RasterTrimmer() const
{
  const DataBox box = data_bounding_box(RasterData, NoDataValue);
  if (!box.Found)
  {
    qel_warning_stream()
        << "Warning, the raster holds no data cell and cannot be trimmed; returning the original raster" << std::endl;
    return QelIndexRaster(grid_header().without_georeferencing(), RasterData);
  }
  return raster_in_window(*this, RasterData, padded_box_window(box, 0), GeoMap());
}

namespace
{
QelIndexRaster clip_index_raster(const QelIndexRaster& source, const TNT::Array2D<int>& cells, const Extent& smaller)
{
  const int nrows = source.get_NRows();
  const ClipWindow w = clip_window(nrows, source.get_NCols(), source.get_XMinimum(), source.get_YMinimum(),
                                   source.get_DataResolution(), smaller, ClipReport::Index);
  require_overlap(w);
  QelIndexRaster clipped = raster_in_window(source, cells, w.grid_window(), source.get_GeoReferencingStrings());
  clipped.Update_GeoReferencingStrings();
  return clipped;
}
}  // namespace

QelIndexRaster QelIndexRaster::clip_to_smaller_raster(const QelIndexRaster& smaller) const
{
  return clip_index_raster(*this, RasterData, extent_of(smaller));
}

QelIndexRaster QelIndexRaster::clip_to_smaller_raster(const QelRaster& smaller) const
{
  return clip_index_raster(*this, RasterData, extent_of(smaller));
}

QelIndexRaster QelIndexRaster::Resample(float new_resolution) const
{
  const ResampleShape shape = resample_shape(NRows, NCols, DataResolution, new_resolution);
  return QelIndexRaster(grid_header().with_cells(shape.NRows, shape.NCols, new_resolution).without_georeferencing(),
                        resample_grid(RasterData, shape));
}
