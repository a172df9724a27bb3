/*
 * Carries one raster grid through its whole life: built or read from file, queried, masked,
 * converted to an integer mask and written out again. One header (size, corner, cell size, nodata
 * value) describes three separate arrays, float, double and integer; the queries and masks use the
 * float one. TNT arrays share their cells when copied plainly, so deep copies are made with
 * copy(), while the sharing paths hand over the same cells. The create methods store the header
 * first and then check the array against it. Masking methods either edit the cells in place or
 * build a fresh grid and wrap it with this raster's header.
 */
#include "raster/QelRaster.hpp"

#include <utility>

#include <algorithm>
#include <functional>

#include "raster/QelIndexRaster.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// A nodata value handed over as a float keeps its integer part (toward zero).
int nodata_from_float(float ndv)
{
  // Both tests are negated so that NaN, which fails any comparison, also lands on -9999. Values at
  // or beyond the int limits go the same way, because casting them would be undefined: a nodata
  // value of -3.4e38 becomes -9999.
  if (!(ndv > -2147483648.0f) || !(ndv < 2147483648.0f))
    return -9999;
  return static_cast<int>(ndv);
}
}  // namespace

// ===========================================================================
// Construction, copying and assignment
// ===========================================================================

void QelRaster::set_header(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv)
{
  // The overloads that take the nodata value as a float come through here, so cells are later
  // compared with a whole number cast back to float. A value of -9999.9 is stored as -9999.
  set_numbers(nrows, ncols, xmin, ymin, cellsize, nodata_from_float(ndv));
}

// Compares an array's size with NRows and NCols, so the header has to be stored before the call.
// Loops elsewhere run to NRows and NCols without checking the arrays again.
void QelRaster::check_grid_size(int grid_rows, int grid_cols) const
{
  if (grid_rows != NRows)
    qel_fatal("QelRaster line 89 dimension of data is not the same as stated in NRows!");
  if (grid_cols != NCols)
    qel_fatal("QelRaster line 94 dimension of data is not the same as stated in NRows!");
}

// A plain TNT array copy would share cells, and editing one raster would then change the other.
// Each of the three grids is therefore copied in full.
QelRaster::QelRaster(const QelRaster& other)
    : QelGridded(other.grid_header()), RasterData(other.RasterData.copy()),
      RasterDataDouble(other.RasterDataDouble.copy()), RasterDataInt(other.RasterDataInt.copy())
{
}

// The member initialisers only share the cells, which allocates nothing. The body then gives the
// source empty arrays, so it no longer holds on to the grids it gave up.
QelRaster::QelRaster(QelRaster&& other) noexcept
    : QelGridded(other.grid_header()), RasterData(other.RasterData),
      RasterDataDouble(other.RasterDataDouble), RasterDataInt(other.RasterDataInt)
{
  other.RasterData = TNT::Array2D<float>();
  other.RasterDataDouble = TNT::Array2D<double>();
  other.RasterDataInt = TNT::Array2D<int>();
}

// The unused tag parameter only tells this constructor apart from the copy constructor. No cells
// are copied: a write through one raster shows in the other, and the arrays live until the last
// holder lets go.
QelRaster::QelRaster(const QelRaster& other, SharingTag)
    : QelGridded(other.grid_header()), RasterData(other.RasterData),
      RasterDataDouble(other.RasterDataDouble), RasterDataInt(other.RasterDataInt)
{
}

// The named way to ask for shared cells, since ordinary copy construction makes deep copies.
QelRaster QelRaster::sharing(const QelRaster& other)
{
  return QelRaster(other, SharingTag{});
}

QelRaster& QelRaster::operator=(const QelRaster& other)
{
  // Passing the georeferencing map selects the overload that deep-copies the float grid. The
  // nodata value goes from int to float and back on the way, which is exact for whole numbers up
  // to 16777216 in size, such as -9999.
  if (&other != this)
    create(other.NRows, other.NCols, other.XMinimum, other.YMinimum, other.DataResolution,
           static_cast<float>(other.NoDataValue), other.RasterData, other.GeoReferencingStrings);
  return *this;
}

QelRaster& QelRaster::operator=(QelRaster&& other)
{
  if (&other == this)
    return *this;
  // A count other than 1 means that something else also holds these cells. Taking them over would
  // tie this raster to that holder, so the cells are deep-copied through the copy assignment
  // instead.
  if (other.RasterData.ref_count() != 1)
    return *this = static_cast<const QelRaster&>(other);
  create_sharing(other.NRows, other.NCols, other.XMinimum, other.YMinimum, other.DataResolution,
                 static_cast<float>(other.NoDataValue), other.RasterData, other.GeoReferencingStrings);
  // Must come after create_sharing, which still needs the source's grid. Dropping the source's
  // handle leaves this raster as the only holder, because the count was 1 on entry.
  other.RasterData = TNT::Array2D<float>();
  return *this;
}

// The array parameter arrives as a handle on the caller's cells, and copy() separates them, so
// later changes to the caller's array don't reach this raster.
void QelRaster::create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                       TNT::Array2D<float> data)
{
  set_header(nrows, ncols, xmin, ymin, cellsize, ndv);
  RasterData = data.copy();
  check_grid_size(RasterData.dim1(), RasterData.dim2());
}

void QelRaster::create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                       TNT::Array2D<float>& data, bool copy)
{
  set_header(nrows, ncols, xmin, ymin, cellsize, ndv);
  // With copy false the raster and the caller's array share cells, and writes on either side show
  // in both. A raster may pass its own RasterData here; the address test then skips the assignment
  // and only the header numbers change.
  if (copy)
    RasterData = data.copy();
  else if (&data != &RasterData)
    RasterData = data;
  check_grid_size(RasterData.dim1(), RasterData.dim2());
}

void QelRaster::create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                       TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing)
{
  set_header(nrows, ncols, xmin, ymin, cellsize, ndv);
  RasterData = data.copy();
  GeoReferencingStrings = georeferencing;
  check_grid_size(RasterData.dim1(), RasterData.dim2());
}

// Counterpart of the create overload with georeferencing, but the cells are shared rather than
// copied. Move assignment relies on this to take over a grid without duplicating it. The map is a
// by-value parameter, so moving out of it leaves the caller's map alone.
void QelRaster::create_sharing(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                               TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing)
{
  set_header(nrows, ncols, xmin, ymin, cellsize, ndv);
  RasterData = data;
  GeoReferencingStrings = std::move(georeferencing);
  check_grid_size(RasterData.dim1(), RasterData.dim2());
}

void QelRaster::create(const QelGridHeader& header, TNT::Array2D<float> data)
{
  // Takes the numbers from an existing header, so the nodata value doesn't pass through
  // nodata_from_float as it does in the overloads with separate arguments.
  copy_grid_header(header);
  RasterData = data.copy();
  check_grid_size(RasterData.dim1(), RasterData.dim2());
}

void QelRaster::create_sharing(const QelGridHeader& header, TNT::Array2D<float> data)
{
  copy_grid_header(header);
  // Shares the cells with the argument. raster_with_grid uses this to wrap a finished grid without
  // a second copy.
  RasterData = data;
  check_grid_size(RasterData.dim1(), RasterData.dim2());
}

// Fills RasterDataDouble and leaves RasterData as it was, so the masks and queries, which read the
// float grid, don't see these cells; write_double_raster does. Corner and cell size are narrowed
// to float, which can shift a large coordinate: 5000000.3 is stored as 5000000.5, because floats
// of that size are 0.5 apart.
void QelRaster::create(int nrows, int ncols, double xmin, double ymin, double cellsize, int ndv,
                       TNT::Array2D<double> data)
{
  set_numbers(nrows, ncols, static_cast<float>(xmin), static_cast<float>(ymin), static_cast<float>(cellsize), ndv);
  RasterDataDouble = data.copy();
  check_grid_size(RasterDataDouble.dim1(), RasterDataDouble.dim2());
}

void QelRaster::create(std::string base_name, std::string extension, const QelRasterReading& reading)
{
  read_raster(base_name, extension, reading);
}

void QelRaster::create(const QelIndexRaster& index_raster)
{
  // The header comes first because NRows and NCols size the new grid below.
  copy_grid_header(index_raster);

  const TNT::Array2D<int> cells = index_raster.get_RasterData_shared();
  TNT::Array2D<float> converted(NRows, NCols);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      converted[row][col] = static_cast<float>(cells[row][col]);
  // Nodata cells were converted like any others and still match the header's nodata value once it
  // is cast to float. Integers beyond 16777216 may be rounded, for example 16777217 to 16777216.
  RasterData = converted;
}

// ===========================================================================
// Grids, templates and coordinates
// ===========================================================================

QelRaster QelRaster::QelRasterTemplate(TNT::Array2D<float> data) const
{
  // The template supplies the header, so the array has to fit its NRows and NCols exactly; this is
  // tested before a raster is built from the pair.
  if (data.dim1() != NRows || data.dim2() != NCols)
    qel_fatal("Array dimensions do not match template QelRaster object");
  return QelRaster(grid_header(), data);
}

// Lays the other raster over this one in place, matching cells by row and column index and not by
// coordinates. A larger raster is accepted, and its surplus rows and columns are ignored. Its
// cells are tested against this raster's nodata value, so both need the same one for gaps in the
// other raster to leave cells here untouched.
void QelRaster::OverwriteRaster(const QelRaster& other)
{
  if (other.NRows < NRows || other.NCols < NCols)
    qel_fatal("OverwriteRaster: the other raster is smaller than this raster");
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (other.RasterData[row][col] != ndv)
        RasterData[row][col] = other.RasterData[row][col];
}

bool QelRaster::does_raster_have_same_dimensions(const QelRaster& other) const
{
  return same_grid(grid_header(other));
}

bool QelRaster::does_raster_have_same_dimensions(const QelIndexRaster& other) const
{
  return same_grid(grid_header(other));
}

// Row 0 is enough for the eastings and column 0 for the northings, since x depends only on the
// column and y only on the row. Both vectors are resized and overwritten, so earlier contents are
// lost.
void QelRaster::get_easting_and_northing_vectors(std::vector<float>& eastings, std::vector<float>& northings) const
{
  eastings.assign(NCols, 0.0f);
  northings.assign(NRows, 0.0f);
  double x = 0, y = 0;
  for (int col = 0; col < NCols; ++col)
  {
    get_x_and_y_locations(0, col, x, y);
    eastings[col] = static_cast<float>(x);
  }
  for (int row = 0; row < NRows; ++row)
  {
    get_x_and_y_locations(row, 0, x, y);
    northings[row] = static_cast<float>(y);
  }
}

// Returns x minimum, y minimum, x maximum and y maximum, in that order. The maxima are outer edges
// and not cell centres: a minimum of 100 with 20 columns of size 5 gives 200.
std::vector<float> QelRaster::get_XY_MinMax() const
{
  const float x_max = XMinimum + static_cast<float>(NCols) * DataResolution;
  const float y_max = YMinimum + static_cast<float>(NRows) * DataResolution;
  return {XMinimum, YMinimum, x_max, y_max};
}

float QelRaster::get_value_of_point(float x_loc, float y_loc) const
{
  int row = 0, col = 0;
  // A point without a cell gives the nodata value, so callers can't tell it from a point that
  // falls on a nodata cell.
  if (!cell_of_point(x_loc, y_loc, row, col))
    return static_cast<float>(NoDataValue);
  return RasterData[row][col];
}

// Searches a square window around a cell for its highest value. The starting cell must lie inside
// the grid because it is read without a check, while window cells beyond the edge are skipped.
// Nodata cells are compared as plain numbers, so a very low nodata value loses to real data.
void QelRaster::snap_to_row_col_with_greatest_value_in_window(int row, int col, int& out_row, int& out_col,
                                                              int window_width) const
{
  // Integer division makes the window symmetric: widths 4 and 5 both give a half of 2 and span 5
  // cells, and width 1 looks at the centre alone.
  const int half = window_width / 2;
  float best = RasterData[row][col];
  out_row = row;
  out_col = col;
  for (int r = row - half; r <= row + half; ++r)
  {
    if (r < 0 || r >= NRows)
      continue;
    for (int c = col - half; c <= col + half; ++c)
    {
      if (c < 0 || c >= NCols)
        continue;
      // Strictly greater: ties keep the centre, then the first in scan order.
      if (RasterData[r][c] > best)
      {
        best = RasterData[r][c];
        out_row = r;
        out_col = c;
      }
    }
  }
}

// Flattens the float grid row after row, so the cell at (row, col) ends up at row * NCols + col.
// With 4 columns, cell (2, 1) is element 9.
std::vector<float> QelRaster::get_RasterData_vector() const
{
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(get_NCells()));
  for (int row = 0; row < NRows; ++row)
    values.insert(values.end(), RasterData[row], RasterData[row] + NCols);
  return values;
}

// Skipping nodata cells means that an element's index no longer tells its row and column. A raster
// with nothing but nodata gives an empty vector.
std::vector<float> QelRaster::get_RasterData_vector_No_NDVs() const
{
  const float ndv = static_cast<float>(NoDataValue);
  std::vector<float> values;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        values.push_back(RasterData[row][col]);
  return values;
}

// ===========================================================================
// Reading and writing
// ===========================================================================

namespace
{
// Only reports and changes nothing: the header and the plan are both read-only here. Data types
// without a case of their own print nothing.
void print_envi_type_messages(const QelRasterHeader& header, const QelEnviCellPlan& plan)
{
  switch (header.DataType)
  {
    case 2:
      qel_notice_stream() << "Loading raster, recasting data from int to float!" << std::endl;
      qel_notice_stream() << "Integer size: " << 2 << std::endl;
      break;
    case 5:
      qel_notice_stream() << "I am trying to load a double precision raster. Wish me luck!" << std::endl;
      break;
    case 13:
    {
      qel_notice_stream() << "size unsigned long int: " << 8 << std::endl;
      qel_notice_stream() << "size float: " << 4 << std::endl;
      qel_notice_stream() << "size int: " << 4 << std::endl;
      qel_notice_stream() << "the size of the file is: " << plan.FileSize << std::endl;
      // The warning shows the file size that 8-byte cells would need beside the cell width
      // actually planned. For 100 cells planned at 4 bytes it prints 800 and then 4.
      if (plan.CellWidth != 8)
      {
        qel_warning_stream() << "Something is funny here, I expect a file size of: " << header.cell_count() * 8
                             << std::endl
                             << "changing to the right data size: " << plan.CellWidth << std::endl;
      }
      break;
    }
    default:
      break;
  }
}
}  // namespace

void QelRaster::read_raster(std::string base_name, std::string extension, const QelRasterReading& reading)
{
  TNT::Array2D<float> grid;
  // Cells are read into a local grid, and the header numbers and RasterData are replaced only
  // after the reader has returned. GeoReferencingStrings is handed to the reader directly instead.
  // The callback reports on the ENVI header and may adjust its nodata rule.
  const QelRasterHeader header = qel_read_raster_cells(
      base_name, extension, false, "You did not enter and appropriate extension!", " options are .flt, .asc and .bil",
      grid, GeoReferencingStrings, qel_store_float_row, [](QelRasterHeader& envi_header, const QelEnviCellPlan& plan) {
        print_envi_type_messages(envi_header, plan);
        // Float cells far below any elevation mark missing data.
        if (envi_header.DataType == 4 || envi_header.DataType == 5)
          envi_header.NoData.MatchBelowMinus1e10 = true;
      },
      reading);
  set_numbers(header.grid());
  // Shares the local grid's cells rather than copying them; the local handle disappears when the
  // method ends.
  RasterData = grid;
}

// Writes the float grid in the layout chosen by the extension and returns the data file's name,
// for example dem.flt for dem and flt. An extension without a layout is reported before any cells
// are passed to the writer.
std::string QelRaster::write_raster(std::string base_name, std::string extension) const
{
  const std::string data_file = base_name + "." + extension;
  qel_notice_stream() << "The filename is " << data_file << std::endl;
  const QelRasterLayout layout = qel_raster_layout(extension);
  if (layout == QelRasterLayout::Unknown)
    qel_bad_extension("You did not enter and approprate extension!", extension, " options are flt, bil and asc");
  qel_write_raster_cells(layout, base_name, data_file, grid_header(), false,
                         RasterData);
  return data_file;
}

// Uses only this raster's header; none of its cells are passed on.
QelRasterRowFile QelRaster::raster_row_file(const std::string& base_name, const std::string& extension) const
{
  return raster_row_file(grid_header(), base_name, extension);
}

// Takes the grid description from the caller, so a row file can be set up for a grid whose cells
// no raster holds. The extension is resolved before the row file is built.
QelRasterRowFile QelRaster::raster_row_file(const QelGridHeader& grid, const std::string& base_name,
                                            const std::string& extension)
{
  const QelRasterLayout layout = qel_raster_layout(extension);
  if (layout == QelRasterLayout::Unknown)
    qel_bad_extension("You did not enter and approprate extension!", extension, " options are flt, bil and asc");
  return QelRasterRowFile(layout, base_name, base_name + "." + extension, grid);
}

// Writes RasterDataDouble, not the float grid. That array is filled by the create overload for
// double data or by read_ascii_raster, so one of them, or a copy of a raster so filled, has to
// come first.
std::string QelRaster::write_double_raster(std::string base_name, std::string extension) const
{
  const std::string data_file = base_name + "." + extension;
  qel_notice_stream() << "The filename is " << data_file << std::endl;
  switch (qel_raster_layout(extension))
  {
    case QelRasterLayout::Asc:
      write_double_asc_raster(data_file);
      break;
    case QelRasterLayout::Flt:
      write_double_flt_raster(base_name, data_file);
      break;
    case QelRasterLayout::Bil:
      write_double_bil_raster(base_name, data_file);
      break;
    case QelRasterLayout::Unknown:
      qel_bad_extension("You did not enter an approprate extension!", extension,
                        " options are asc, flt, bil (bil might not work yet though...)");
  }
  return data_file;
}

void QelRaster::write_double_asc_raster(std::string file_name) const
{
  qel_write_raster_cells(QelRasterLayout::Asc, "", file_name, grid_header(), false,
                         RasterDataDouble);
}

void QelRaster::write_double_flt_raster(std::string base_name, std::string data_file_name) const
{
  qel_write_raster_cells(QelRasterLayout::Flt, base_name, data_file_name, grid_header(), false,
                         RasterDataDouble);
}

void QelRaster::write_double_bil_raster(std::string base_name, std::string data_file_name) const
{
  qel_write_raster_cells(QelRasterLayout::Bil, base_name, data_file_name, grid_header(), false,
                         RasterDataDouble);
}

namespace
{
// The console report of the double and integer ASCII readers.
void print_ascii_header(const QelRasterHeader& h)
{
  qel_notice_stream() << "NCols: " << h.NCols << " str: " << std::endl;
  qel_notice_stream() << "NRows: " << h.NRows << " str: " << std::endl;
  qel_notice_stream() << "Loading asc file; NCols: " << h.NCols << " NRows: " << h.NRows << std::endl;
  qel_notice_stream() << "X minimum: " << h.XMinimum << " YMinimum: " << h.YMinimum << std::endl;
  qel_notice_stream() << "Data Resolution: " << h.DataResolution << " and No Data Value: " << h.NoData.NoDataValue
                      << std::endl;
}

// Reads an ESRI ASCII grid with the console report, each cell given by
// `cell(value, rule)`.
template <typename Cell, typename CellValue>
QelRasterHeader read_ascii_grid(const std::string& file_name, const QelRasterReading& reading,
                                TNT::Array2D<Cell>& grid, CellValue cell)
{
  qel_notice_stream() << "\n\nLoading DEM, the filename is " << file_name << std::endl;
  QelNoDataRule rule;
  // The reader calls back twice over: once with the header, which sizes the grid and saves the
  // nodata rule, and then for rows of values, which need both. The rule is kept in a local
  // variable because the row callback isn't given the header.
  return qel_read_esri_ascii(
      file_name, QelDataFileMissing,
      [&grid, &rule](const QelRasterHeader& h) {
        print_ascii_header(h);
        rule = h.NoData;
        // Starting with every cell at the nodata value means a cell that no row callback fills
        // reads as missing.
        grid = TNT::Array2D<Cell>(h.NRows, h.NCols, static_cast<Cell>(h.NoData.NoDataValue));
      },
      [&grid, &rule, &cell](int row, const double* values) {
        // The loop runs over the grid's columns, so the row passed in must hold at least that many
        // values.
        for (int col = 0; col < grid.dim2(); ++col)
          grid[row][col] = cell(values[col], rule);
      },
      reading);
}
}  // namespace

void QelRaster::read_ascii_raster(std::string file_name, const QelRasterReading& reading)
{
  TNT::Array2D<double> grid;
  // The grid is filled through a reference while the returned header supplies the raster's
  // numbers, so RasterDataDouble can be set only after this statement. RasterData isn't touched.
  set_numbers(read_ascii_grid(file_name, reading, grid, [](double value, const QelNoDataRule& rule) {
                // Values that the rule counts as nodata are all replaced by the one NoDataValue,
                // so a plain equality test finds them later.
                return rule.is_nodata(value) ? rule.NoDataValue : value;
              }).grid());
  RasterDataDouble = grid;
}

void QelRaster::read_ascii_raster_integers(std::string file_name, const QelRasterReading& reading)
{
  TNT::Array2D<int> grid;
  // Follows the same path as the double reader, with qel_integer_cell turning each parsed double
  // into an int under the file's nodata rule. The result goes to RasterDataInt alone.
  set_numbers(read_ascii_grid(file_name, reading, grid, [](double value, const QelNoDataRule& rule) {
                return qel_integer_cell(value, rule);
              }).grid());
  RasterDataInt = grid;
}

// ===========================================================================
// Georeferencing and UTM information
// ===========================================================================

void QelRaster::Update_GeoReferencingStrings()
{
  // ENVI map info is tied to the upper left corner while the header stores the lower left, so the
  // top edge is worked out first: 100 rows of size 10 above a YMinimum of 2000 give 3000.
  const float y_max = static_cast<float>(NRows) * DataResolution + YMinimum;
  qel_notice_stream() << "YMax is: " << y_max << std::endl;
  // Searching with find avoids the empty entry that operator[] would add for a missing key. A
  // missing key gives an empty list and so takes the same early exit as a text that is too short,
  // with the strings unchanged.
  const auto map_info = GeoReferencingStrings.find(QelMapInfoKey);
  const std::vector<std::string> elements =
      map_info == GeoReferencingStrings.end() ? std::vector<std::string>() : qel_split_map_info(map_info->second);
  // A text too short to hold the corner is treated as missing.
  if (elements.size() < 3)
  {
    qel_warning_stream() << "Missing the ENVI_map_info key" << std::endl;
    return;
  }
  qel_notice_stream() << "The number of strings is: " << elements.size() << std::endl;
  const std::string updated = qel_map_info_for_grid(elements, XMinimum, y_max, DataResolution, elements.size());
  GeoReferencingStrings[QelMapInfoKey] = updated;
  qel_notice_stream() << "New string is: " << std::endl << updated << std::endl;
}

bool QelRaster::does_raster_have_same_dimensions_and_georeferencing(const QelRaster& other) const
{
  return grid_header() == grid_header(other);
}

bool QelRaster::does_raster_have_same_dimensions_and_georeferencing(const QelIndexRaster& other) const
{
  return grid_header() == grid_header(other);
}

// ===========================================================================
// Masks and thresholds
// ===========================================================================

QelRaster QelRaster::raster_with_grid(TNT::Array2D<float>& grid) const
{
  // Shares the grid it is given instead of copying it. Callers pass a grid they have just built
  // and then let go of it, so the result doesn't share cells with this raster.
  QelRaster result;
  result.create_sharing(grid_header(), grid);
  return result;
}

// Warns and returns false on a mismatch; callers then leave the cells unmasked. Callers that
// accept a larger mask pass its size capped at this raster's own: for 100 rows, a mask of 120 is
// capped to 100 and matches, while one of 80 stays 80 and is refused.
bool QelRaster::mask_dimensions_match(int rows, int cols) const
{
  if (rows == NRows && cols == NCols)
    return true;
  qel_warning_stream() << "Trying to mask raster but the dimensions of the mask do not match"
                       << " the dimensions of the raster" << std::endl;
  return false;
}

QelRaster QelRaster::mask_to_nodata_using_threshold(float threshold, bool below_flag) const
{
  // One pass: each cell is copied or masked straight into the new grid.
  TNT::Array2D<float> masked = qel_large_grid<float>(RasterData.dim1(), RasterData.dim2());
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < RasterData.dim1(); ++row)
  {
    const float* source = RasterData[row];
    float* target = masked[row];
    for (int col = 0; col < RasterData.dim2(); ++col)
    {
      const float value = source[col];
      // The threshold itself is masked in both directions: with 10 and below_flag set, 10 goes to
      // nodata and 10.5 stays. Cells already at nodata are copied as they are.
      const bool masks = value != ndv && (below_flag ? threshold >= value : threshold <= value);
      target[col] = masks ? ndv : value;
    }
  }
  return raster_with_grid(masked);
}

// Edits the cells in place, so any raster sharing them changes too. Values equal to the threshold
// are masked as well.
void QelRaster::mask_to_nodata_below_threshold(float threshold)
{
  qel_notice_stream() << "masking seas, NoDataValue is: " << NoDataValue << std::endl;
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] <= threshold)
        RasterData[row][col] = ndv;
}

// Works in place and counts zero as sea, so a cell at exactly 0 is removed along with the negative
// ones.
void QelRaster::remove_seas()
{
  qel_notice_stream() << "Removing seas, NoDataValue is: " << NoDataValue << std::endl;
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] <= 0)
        RasterData[row][col] = ndv;
}

// Zero is removed together with the positive values. No nodata test is needed, since a nodata cell
// caught here is only rewritten with its own value.
void QelRaster::remove_positive_values()
{
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] >= 0)
        RasterData[row][col] = ndv;
}

namespace
{
// Interior cells only: the outermost rows and columns are copied unchanged.
template <typename Test>
TNT::Array2D<float> remove_interior(const TNT::Array2D<float>& grid, float ndv, Test remove)
{
  // Working on a copy keeps the source grid intact. The loops leave out a border one cell wide: a
  // 5 by 5 grid has 9 cells examined, and one with fewer than 3 rows or columns comes back
  // unchanged.
  TNT::Array2D<float> result = grid.copy();
  for (int row = 1; row < grid.dim1() - 1; ++row)
    for (int col = 1; col < grid.dim2() - 1; ++col)
      if (result[row][col] != ndv && remove(result[row][col]))
        result[row][col] = ndv;
  return result;
}
}  // namespace

// The comparison is strict, so cells equal to the threshold stay, unlike in
// mask_to_nodata_using_threshold, which masks them.
QelRaster QelRaster::RemoveBelow(float threshold) const
{
  TNT::Array2D<float> result =
      remove_interior(RasterData, static_cast<float>(NoDataValue), [threshold](float v) { return v < threshold; });
  return raster_with_grid(result);
}

// Strict in the same way as RemoveBelow: with a threshold of 100, an interior cell of 100 stays
// and one of 100.5 becomes nodata.
QelRaster QelRaster::RemoveAbove(float threshold) const
{
  TNT::Array2D<float> result =
      remove_interior(RasterData, static_cast<float>(NoDataValue), [threshold](float v) { return v > threshold; });
  return raster_with_grid(result);
}

namespace
{
// An integer raster with the float raster's header: `marker(value)` for data
// cells that pass, NoDataValue everywhere else.
template <typename Test>
QelIndexRaster index_mask(const QelRaster& raster, const TNT::Array2D<float>& grid, int marker, Test passes)
{
  const int ndv = raster.get_NoDataValue();
  const float float_ndv = static_cast<float>(ndv);
  QelIndexRaster mask(raster, ndv);
  // This handle shares its cells with the mask, so the markers written through it are what the
  // returned raster contains.
  TNT::Array2D<int> cells = mask.get_RasterData_shared();
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
    {
      const float value = grid[row][col];
      if (value != float_ndv && passes(value))
        cells[row][col] = marker;
    }
  return mask;
}
}  // namespace

QelIndexRaster QelRaster::mask_to_indexraster_using_threshold(float threshold, bool below_flag) const
{
  // The cells that mask_to_nodata_using_threshold keeps.
  return index_mask(*this, RasterData, 1, [threshold, below_flag](float v) {
    // Strict comparisons are the exact opposite of the inclusive ones used for masking. With a
    // threshold of 10 and below_flag set, 10 stays nodata and 10.5 gets 1.
    return below_flag ? v > threshold : v < threshold;
  });
}

// The test accepts any value, so the nodata check inside index_mask alone decides which cells get
// 1.
QelIndexRaster QelRaster::create_binary_isdata_raster() const
{
  return index_mask(*this, RasterData, 1, [](float) { return true; });
}

// Cells equal to the ignored value come out as nodata, not as 0, so the result holds only the
// marker and nodata. The ignored value is cast to float to compare it in the grid's own type.
QelIndexRaster QelRaster::ConvertToBinary(int marker, int ignored_value) const
{
  const float ignored = static_cast<float>(ignored_value);
  return index_mask(*this, RasterData, marker, [ignored](float v) { return v != ignored; });
}

QelIndexRaster QelRaster::Create_Mask(std::string condition, float test_value) const
{
  // An empty raster returns before the condition is looked at, so even an unknown condition raises
  // no error there.
  if (get_NCells() == 0)
    return QelIndexRaster(*this, NoDataValue);
  if (condition != "<" && condition != ">" && condition != "==")
  {
    qel_notice_stream() << "Condition is " << condition << std::endl;
    qel_fatal("Condition not recognised");
  }
  // Nodata cells carry no value to compare, so they stay nodata in the mask.
  if (condition == "<")
    return index_mask(*this, RasterData, 1, [test_value](float v) { return v < test_value; });
  if (condition == ">")
    return index_mask(*this, RasterData, 1, [test_value](float v) { return v > test_value; });
  // Only "==" is left at this point. It is an exact float comparison, so a computed value that
  // differs in its last digit doesn't match.
  return index_mask(*this, RasterData, 1, [test_value](float v) { return v == test_value; });
}

namespace
{
// Sets to nodata every cell of `grid` for which `masked(row, col)` holds.
template <typename Test>
void mask_cells(TNT::Array2D<float>& grid, float ndv, Test masked)
{
  // The test receives a position rather than a value so that it can look into a second grid.
  // Bounds come from the grid being masked, which is why callers check that the other grid covers
  // it first. Each cell is tested before it is overwritten, so a test may also read this grid.
  for (int row = 0; row < grid.dim1(); ++row)
    for (int col = 0; col < grid.dim2(); ++col)
      if (masked(row, col))
        grid[row][col] = ndv;
}
}  // namespace

// Masks in place wherever the mask holds its own nodata value; every other mask value keeps the
// cell. A larger mask is lined up by index from row 0 and column 0.
void QelRaster::MaskRaster(const QelIndexRaster& mask)
{
  // A smaller mask would be read outside its grid: it masks nothing.
  if (!mask_dimensions_match(std::min(mask.get_NRows(), NRows), std::min(mask.get_NCols(), NCols)))
    return;
  const TNT::Array2D<int> cells = mask.get_RasterData_shared();
  const int mask_ndv = mask.get_NoDataValue();
  mask_cells(RasterData, static_cast<float>(NoDataValue),
             [&cells, mask_ndv](int row, int col) { return cells[row][col] == mask_ndv; });
}

// Here a mask value of 1 removes the cell, the reverse of ExtractByMask, where positive values
// keep it. If the mask is too small, the result is an unmasked copy.
QelRaster QelRaster::apply_mask(const QelIndexRaster& mask) const
{
  TNT::Array2D<float> result = RasterData.copy();
  if (mask_dimensions_match(std::min(mask.get_NRows(), NRows), std::min(mask.get_NCols(), NCols)))
  {
    const TNT::Array2D<int> cells = mask.get_RasterData_shared();
    mask_cells(result, static_cast<float>(NoDataValue), [&cells](int row, int col) { return cells[row][col] == 1; });
  }
  return raster_with_grid(result);
}

// Keeps cells whose mask value is above zero. The mask's nodata value gets no special test: -9999
// removes the cell because it isn't positive.
QelRaster QelRaster::ExtractByMask(const QelIndexRaster& mask) const
{
  TNT::Array2D<float> result = RasterData.copy();
  if (mask_dimensions_match(std::min(mask.get_NRows(), NRows), std::min(mask.get_NCols(), NCols)))
  {
    const TNT::Array2D<int> cells = mask.get_RasterData_shared();
    mask_cells(result, static_cast<float>(NoDataValue), [&cells](int row, int col) { return !(cells[row][col] > 0); });
  }
  return raster_with_grid(result);
}

// Removes cells where the mask holds either mask_value or its own nodata value. The mask must have
// exactly this raster's size, since no capping is done here; otherwise the copy is returned
// unmasked.
QelRaster QelRaster::mask_to_nodata_with_mask_raster(const QelIndexRaster& mask, int mask_value) const
{
  TNT::Array2D<float> result = RasterData.copy();
  if (mask_dimensions_match(mask.get_NRows(), mask.get_NCols()))
  {
    const TNT::Array2D<int> cells = mask.get_RasterData_shared();
    const int mask_ndv = mask.get_NoDataValue();
    mask_cells(result, static_cast<float>(NoDataValue), [&cells, mask_ndv, mask_value](int row, int col) {
      return cells[row][col] == mask_ndv || cells[row][col] == mask_value;
    });
  }
  return raster_with_grid(result);
}

// Keeps only the cells where the other raster has data, judged by that raster's own nodata value,
// so the two may use different ones. Sizes must match exactly.
QelRaster QelRaster::isolate_to_smaller_raster(const QelRaster& other) const
{
  TNT::Array2D<float> result = RasterData.copy();
  if (mask_dimensions_match(other.NRows, other.NCols))
  {
    const float other_ndv = static_cast<float>(other.NoDataValue);
    mask_cells(result, static_cast<float>(NoDataValue),
               [&other, other_ndv](int row, int col) { return other.RasterData[row][col] == other_ndv; });
  }
  return raster_with_grid(result);
}

QelRaster QelRaster::CookieCutRaster(QelRaster cutter) const
{
  TNT::Array2D<float> result = RasterData.copy();
  if (mask_dimensions_match(std::min(cutter.NRows, NRows), std::min(cutter.NCols, NCols)))
  {
    // The cutter's cells are judged against this raster's nodata value.
    const float ndv = static_cast<float>(NoDataValue);
    mask_cells(result, ndv, [&cutter, ndv](int row, int col) { return cutter.RasterData[row][col] == ndv; });
  }
  return raster_with_grid(result);
}

QelRaster QelRaster::mask_to_nodata_using_threshold_using_other_raster(float threshold, bool below_flag,
                                                                       const QelRaster& other) const
{
  TNT::Array2D<float> result = RasterData.copy();
  if (mask_dimensions_match(other.NRows, other.NCols))
  {
    const float ndv = static_cast<float>(NoDataValue);
    mask_cells(result, ndv, [&](int row, int col) {
      const float other_value = other.RasterData[row][col];
      // Without this test a gap in the other raster would count as a low value: -9999 would pass
      // "at most 10" and mask the cell. Both rasters are judged by this raster's nodata value.
      if (result[row][col] == ndv || other_value == ndv)
        return false;
      return below_flag ? other_value <= threshold : other_value >= threshold;
    });
  }
  return raster_with_grid(result);
}

QelRaster QelRaster::mask_to_nodata_using_threshold_using_other_raster_expunge_nodata_in_mask(
    float threshold, bool below_flag, const QelRaster& other) const
{
  TNT::Array2D<float> result = RasterData.copy();
  if (mask_dimensions_match(other.NRows, other.NCols))
  {
    const float ndv = static_cast<float>(NoDataValue);
    mask_cells(result, ndv, [&](int row, int col) {
      const float other_value = other.RasterData[row][col];
      if (result[row][col] == ndv)
        return false;
      // The difference from the method above: a gap in the other raster removes the cell whatever
      // the threshold. For a cell of 50 over a gap, that method keeps 50 and this one gives
      // nodata.
      if (other_value == ndv)
        return true;
      return below_flag ? other_value <= threshold : other_value >= threshold;
    });
  }
  return raster_with_grid(result);
}
