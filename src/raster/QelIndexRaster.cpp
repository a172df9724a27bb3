/*
 * Builds, copies, moves, reads, writes and compares integer grids that sit on a georeferenced
 * header. TNT arrays are reference-counted handles, so plain assignment shares cells and copy()
 * separates them; create and create_sharing differ in just that. The header is set first and the
 * grid second, and the overloads that receive an array end with check_grid_size, so NRows and
 * NCols can serve as loop limits. File input goes through a row callback that turns doubles into
 * integer cells, and masks and templates come back as new rasters on this raster's header.
 */
#include "raster/QelIndexRaster.hpp"

#include <utility>

#include <cmath>

#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

// ===========================================================================
// Construction, copying and assignment
// ===========================================================================

void QelIndexRaster::check_grid_size() const
{
  // Runs after the grid is stored, so it judges the member itself. The cell loops take NRows and
  // NCols as their limits and would read outside a smaller array.
  if (RasterData.dim1() != NRows || RasterData.dim2() != NCols)
    qel_fatal("QelIndexRaster create::dimension of data is not the same as stated in NRows!");
}

// The copy() call is what separates the two grids, because copying a TNT array by itself just adds
// a handle to the same cells.
QelIndexRaster::QelIndexRaster(const QelIndexRaster& other)
    : QelGridded(other.grid_header()), UniqueValues(other.UniqueValues), RasterData(other.RasterData.copy())
{
}

QelIndexRaster::QelIndexRaster(QelIndexRaster&& other) noexcept
    : QelGridded(other.grid_header()), UniqueValues(std::move(other.UniqueValues)), RasterData(other.RasterData)
{
  // The initialiser made a second handle to the cells, and this drops the source's one. The source
  // keeps its NRows and NCols over an empty array, so it needs a new create or assignment before
  // its cells are read.
  other.RasterData = TNT::Array2D<int>();
}

QelIndexRaster::QelIndexRaster(const QelIndexRaster& other, SharingTag)
    : QelGridded(other.grid_header()), UniqueValues(other.UniqueValues), RasterData(other.RasterData)
{
}

QelIndexRaster QelIndexRaster::sharing(const QelIndexRaster& other)
{
  // The tag selects the private constructor that copies the handle instead of the cells. The list
  // of unique values is still copied, so the two rasters hold separate lists.
  return QelIndexRaster(other, SharingTag{});
}

QelIndexRaster& QelIndexRaster::operator=(const QelIndexRaster& other)
{
  if (&other != this)
    create(other.NRows, other.NCols, other.XMinimum, other.YMinimum, other.DataResolution, other.NoDataValue,
           other.RasterData, other.GeoReferencingStrings);
  return *this;
}

QelIndexRaster& QelIndexRaster::operator=(QelIndexRaster&& other)
{
  if (&other == this)
    return *this;
  // The count is read before the array is passed on by value, since such a pass adds a handle.
  // With further handles present, the const reference selects the copying assignment and the
  // source keeps its grid.
  if (other.RasterData.ref_count() != 1)
    return *this = static_cast<const QelIndexRaster&>(other);
  create_sharing(other.NRows, other.NCols, other.XMinimum, other.YMinimum, other.DataResolution, other.NoDataValue,
                 other.RasterData, other.GeoReferencingStrings);
  // Without this release both rasters would hold the same cells, and a later write to one would
  // show in the other.
  other.RasterData = TNT::Array2D<int>();
  return *this;
}

void QelIndexRaster::create(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                            TNT::Array2D<int> data)
{
  set_numbers(nrows, ncols, xmin, ymin, cellsize, ndv);
  // The parameter is a handle to the caller's cells, so the copy keeps later changes to the
  // caller's array out of this raster.
  RasterData = data.copy();
  check_grid_size();
}

void QelIndexRaster::create(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                            TNT::Array2D<int> data, std::map<std::string, std::string> georeferencing)
{
  set_numbers(nrows, ncols, xmin, ymin, cellsize, ndv);
  GeoReferencingStrings = georeferencing;
  RasterData = data.copy();
  check_grid_size();
}

void QelIndexRaster::create_sharing(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                                    TNT::Array2D<int> data, std::map<std::string, std::string> georeferencing)
{
  set_numbers(nrows, ncols, xmin, ymin, cellsize, ndv);
  // The map came in by value and belongs to this call, so it can be moved from.
  GeoReferencingStrings = std::move(georeferencing);
  RasterData = data;
  check_grid_size();
}

void QelIndexRaster::create(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                            std::map<std::string, std::string> georeferencing, int fill_value)
{
  set_numbers(nrows, ncols, xmin, ymin, cellsize, ndv);
  GeoReferencingStrings = georeferencing;
  RasterData = TNT::Array2D<int>(nrows, ncols, fill_value);
  check_grid_size();
}

void QelIndexRaster::create(const QelGridHeader& header, int fill_value)
{
  // The header comes first because the allocation below takes its size from NRows and NCols.
  copy_grid_header(header);
  RasterData = TNT::Array2D<int>(NRows, NCols, fill_value);
  check_grid_size();
}

void QelIndexRaster::create(const QelGridHeader& header, TNT::Array2D<int> data)
{
  copy_grid_header(header);
  RasterData = data.copy();
  check_grid_size();
}

void QelIndexRaster::create_sharing(const QelGridHeader& header, TNT::Array2D<int> data)
{
  copy_grid_header(header);
  RasterData = data;
  check_grid_size();
}

void QelIndexRaster::create(std::string base_name, std::string extension, const QelRasterReading& reading)
{
  read_raster(base_name, extension, reading);
}

void QelIndexRaster::create(const QelRaster& raster)
{
  // Fills the grid with nodata, so the loop below writes just the cells that convert, and skipping
  // a cell leaves it as nodata.
  create(raster, raster.get_NoDataValue());
  const TNT::Array2D<float> cells = raster.get_RasterData_shared();
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const float value = cells[row][col];
      if (value == ndv)
        continue;
      // Nearest integer, halves away from zero, so that labels of either sign
      // round alike; values no int can hold stay nodata.
      const double rounded = std::round(static_cast<double>(value));
      // Tested before the cast because converting a double beyond the int range is undefined. Both
      // bounds are strict, so -2147483648 also stays nodata, and not-a-number fails the test. As
      // examples, 2.5 is stored as 3 and -2.5 as -3.
      if (rounded > -2147483648.0 && rounded < 2147483648.0)
        RasterData[row][col] = static_cast<int>(rounded);
    }
}

void QelIndexRaster::create(const QelRaster& raster, int fill_value)
{
  copy_grid_header(raster);
  RasterData = TNT::Array2D<int>(NRows, NCols, fill_value);
}

// ===========================================================================
// Grids, templates and coordinates
// ===========================================================================

bool QelIndexRaster::does_raster_have_same_dimensions(const QelRaster& other) const
{
  return same_grid(grid_header(other));
}

bool QelIndexRaster::does_raster_have_same_dimensions(const QelIndexRaster& other) const
{
  return same_grid(grid_header(other));
}

void QelIndexRaster::NoData_from_another_raster(const QelRaster& raster)
{
  if (raster.get_NRows() < NRows || raster.get_NCols() < NCols)
    qel_fatal("NoData_from_another_raster: the other raster is smaller than this raster");
  // The other raster's cells are judged against THIS raster's nodata value.
  const float ndv = static_cast<float>(NoDataValue);
  // Cells are paired by row and column from the first cell on, not by coordinates, so surplus rows
  // and columns of a larger raster are ignored.
  const TNT::Array2D<float> cells = raster.get_RasterData_shared();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (cells[row][col] == ndv)
        RasterData[row][col] = NoDataValue;
}

QelIndexRaster QelIndexRaster::QelRasterTemplate(TNT::Array2D<int> data) const
{
  if (data.dim1() != NRows || data.dim2() != NCols)
    qel_fatal("Array dimensions do not match template QelIndexRaster object");
  // The constructor copies the array, so later writes to the caller's data do not reach the
  // result.
  return QelIndexRaster(grid_header(), data);
}

int QelIndexRaster::get_value_of_point(float x_loc, float y_loc) const
{
  int row = 0, col = 0;
  // A point outside the grid gives the same answer as a nodata cell, so a caller that must tell
  // them apart has to test the point first.
  if (!cell_of_point(x_loc, y_loc, row, col))
    return NoDataValue;
  return RasterData[row][col];
}

// ===========================================================================
// Reading and writing
// ===========================================================================

namespace
{
// Row callback for the reader. The values must hold at least as many entries as the grid has
// columns; a double represents every 32-bit integer exactly, so the type itself loses no label.
void store_int_row(TNT::Array2D<int>& grid, const QelNoDataRule& rule, int row, const double* values)
{
  int* cells = grid[row];
  const int ncols = grid.dim2();
  for (int col = 0; col < ncols; ++col)
    cells[col] = qel_integer_cell(values[col], rule);
}
}  // namespace

void QelIndexRaster::read_raster(std::string base_name, std::string extension, const QelRasterReading& reading)
{
  // The cells are read into a local array, so RasterData keeps its old handle until the reader has
  // returned. The georeferencing map, by contrast, is handed to the reader directly.
  TNT::Array2D<int> grid;
  const QelRasterHeader header = qel_read_raster_cells(
      base_name, extension, true, "You did not enter and approprate extension!", " options are .flt and .asc", grid,
      GeoReferencingStrings, store_int_row, [](QelRasterHeader&, const QelEnviCellPlan&) {}, reading);
  set_numbers(header.grid());
  // Sharing is enough here, as the local handle goes away on return.
  RasterData = grid;
}

std::string QelIndexRaster::write_raster(std::string base_name, std::string extension) const
{
  const std::string data_file = base_name + "." + extension;
  qel_notice_stream() << "The filename is " << data_file << std::endl;
  const QelRasterLayout layout = qel_raster_layout(extension);
  if (layout == QelRasterLayout::Unknown)
    qel_bad_extension("You did not enter and approprate extension!", extension, " options are .flt, .bil and .asc");
  qel_write_raster_cells(layout, base_name, data_file, grid_header(), true, RasterData);
  return data_file;
}

// ===========================================================================
// Georeferencing and UTM information
// ===========================================================================

void QelIndexRaster::Update_GeoReferencingStrings()
{
  const auto map_info = GeoReferencingStrings.find(QelMapInfoKey);
  if (map_info == GeoReferencingStrings.end())
    return;
  const std::vector<std::string> elements = qel_split_map_info(map_info->second);
  // Zone, hemisphere and datum (elements 7 to 9) are carried over; a shorter
  // text is left alone.
  if (elements.size() < 10)
    return;
  // YMinimum is the lower edge, while the text is built from the upper one: 100 rows of 30 units
  // above 5000 give 8000.
  const float y_max = static_cast<float>(NRows) * DataResolution + YMinimum;
  const std::string updated = qel_map_info_for_grid(elements, XMinimum, y_max, DataResolution, 10);
  GeoReferencingStrings[QelMapInfoKey] = updated;
  qel_notice_stream() << "New string is: " << std::endl << updated << std::endl;
}

bool QelIndexRaster::does_raster_have_same_dimensions_and_georeferencing(const QelRaster& other) const
{
  // Compares the headers with their equality operator, where does_raster_have_same_dimensions goes
  // through same_grid.
  return grid_header() == grid_header(other);
}

bool QelIndexRaster::does_raster_have_same_dimensions_and_georeferencing(const QelIndexRaster& other) const
{
  return grid_header() == grid_header(other);
}

// ===========================================================================
// Masks
// ===========================================================================

QelIndexRaster QelIndexRaster::ConvertToBinary(int marker, int ignored_value) const
{
  // Cells start as nodata, so the ignored value turns into nodata and not into 0: with marker 1
  // and ignored value 0, the cells 0, 5 and nodata become nodata, 1 and nodata.
  TNT::Array2D<int> binary(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const int value = RasterData[row][col];
      if (value != NoDataValue && value != ignored_value)
        binary[row][col] = marker;
    }
  return QelIndexRaster(grid_header(), binary);
}
