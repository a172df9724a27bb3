// The raster layer shared by QelRaster, QelIndexRaster and QelRasterInfo:
// the three file layouts (ESRI ASCII grid "asc", ESRI float grid "flt" with a
// ".hdr", single-band ENVI "bil" with an ENVI ".hdr"), their header readers
// and writers, the binary cell layer (data types, byte order, header offset),
// the nodata rules, the cell <-> coordinate rules and the georeferencing texts.
//
// Numbers are parsed and formatted in the classic "C" locale whatever the
// user's environment. Grids are stored row by row from the northern row.
#ifndef QelRasterFormat_HPP
#define QelRasterFormat_HPP

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "toolbox/QelTNT.hpp"

#include "geodesy/QelShapeTools.hpp"
#include "raster/QelGridHeader.hpp"
#include "raster/QelRasterReading.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelNumberText.hpp"

using QelGeoReferencing = std::map<std::string, std::string>;
class QelOutputFile;

// ---------------------------------------------------------------------------
// Layouts and file names
// ---------------------------------------------------------------------------

enum class QelRasterLayout
{
  Asc,
  Flt,
  Bil,
  Unknown
};

// Exact, lower-case comparison: "asc", "flt" or "bil".
QelRasterLayout qel_raster_layout(const std::string& extension);
// base + ".hdr", the header of the "flt" and "bil" layouts.
std::string qel_header_file_name(const std::string& base_name);
// Prints `first_line`, then "You entered: " + extension + options, and stops.
[[noreturn]] void qel_bad_extension(const std::string& first_line, const std::string& extension,
                                    const std::string& options);
// The start of the messages for a missing header or data file; the file's name
// and "\" doesn't exist" follow.
extern const std::string QelHeaderFileMissing;
extern const std::string QelDataFileMissing;
// What to do about a raster file that is not there, to follow its message
// ("; ..."), or empty: a relative directory that does not exist is taken
// from the directory the program is started in; a header "x.bil.hdr" whose
// "x.hdr" exists names the raster with its extension; a header beside a
// GeoTIFF or other raster that is no ENVI one asks for a conversion.
std::string qel_missing_raster_advice(const std::string& file_name);
// Stops: `data_file_name` cannot be written, its grid is not NRows x NCols.
[[noreturn]] void qel_grid_size_differs(const std::string& data_file_name);

// ---------------------------------------------------------------------------
// Nodata
// ---------------------------------------------------------------------------

// How a file's cells are compared with its nodata label: in their own type.
// Every cell a reader decodes is exactly a double, so the label is put in the
// cells' type once (QelNoDataRule::FileValue) and each cell compared in double:
//   Exact          16-bit and signed 32-bit integers, 64-bit floats and the
//                  numbers of an ASCII grid: the label as it is;
//   Float32        32-bit floats: the label rounded to a float, the value its
//                  writer stored;
//   UnsignedInt32  ENVI type 13, whose first four bytes are read as a signed
//                  integer: a label from 2^31 to 2^32 - 1 compared as the
//                  signed integer of the same bits.
enum class QelLabelType
{
  Exact,
  Float32,
  UnsignedInt32
};
// The label type of an ENVI data type (Exact for the types no reader takes).
QelLabelType qel_envi_label_type(int data_type);
// `label` in the cells' type, as a double.
double qel_label_in_cell_type(double label, QelLabelType type);

// How the cells of one file map onto NoDataValue. The header's nodata text is
// parsed in full; when it is not an integer (-99.5) or does not fit one
// (-3.4028235e+38), cells holding the header's own value (compared in their
// own type) read as NoDataValue, and a nodata beyond the int range makes
// NoDataValue -9999 and every cell beyond +-1e30 nodata too.
struct QelNoDataRule
{
  int NoDataValue = -9999;
  bool MatchFileValue = false;
  // The label in the cells' type (qel_label_in_cell_type).
  double FileValue = 0;
  bool MatchNaN = false;
  bool MatchHuge = false;
  // ENVI float cells below -1e10 are nodata in the float reader.
  bool MatchBelowMinus1e10 = false;

  // Written without branches so that row loops over it vectorise. A cell that
  // is not a finite number (NaN, +-inf) is nodata whatever the header says.
  bool is_nodata(double value) const
  {
    const bool not_finite = !(value - value == 0.0);
    const bool file_value = MatchFileValue & (value == FileValue);
    const bool not_a_number = MatchNaN & (value != value);
    const bool huge = MatchHuge & ((value > 1e30) | (value < -1e30));
    const bool far_below = MatchBelowMinus1e10 & (value < -1e10);
    return not_finite | file_value | not_a_number | huge | far_below;
  }
};

// A cell value for an integer grid: NoDataValue when the rule says nodata or
// when no int can hold it, otherwise the value truncated toward zero.
inline int qel_integer_cell(double value, const QelNoDataRule& rule)
{
  if (rule.is_nodata(value) || !(value > -2147483649.0 && value < 2147483648.0))
    return rule.NoDataValue;
  return static_cast<int>(value);
}

// The rule for a header's nodata number, for cells of `type`; NoDataValue is
// the integer part (toward zero) of a value that fits an int, -9999 otherwise.
QelNoDataRule qel_nodata_rule(double header_value, QelLabelType type = QelLabelType::Exact);
// A file without a nodata entry: -9999 and no substitution.
QelNoDataRule qel_default_nodata_rule();


// ---------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------

// Everything a header file says about a grid and how its cells are stored.
struct QelRasterHeader
{
  int NRows = 0;
  int NCols = 0;
  float XMinimum = 0;
  float YMinimum = 0;
  float DataResolution = 0;
  QelNoDataRule NoData;
  // The ENVI texts "ENVI_map_info" and "ENVI_coordinate_system".
  QelGeoReferencing GeoReferencingStrings;

  // Cell storage of the binary layouts.
  int DataType = 4;  // ENVI data type code; float grids are 4
  bool BigEndian = false;
  std::int64_t HeaderOffset = 0;
  // ENVI only: the bands of a band-sequential file; only the first is read.
  int Bands = 1;

  // ENVI only: whether the header has a "data ignore value" line.
  bool HasNoDataLine = false;
  // ENVI only: whether a "data type" line was present.
  bool HasDataTypeLine = false;

  std::int64_t cell_count() const { return static_cast<std::int64_t>(NRows) * NCols; }
  // The grid header the file gives, its nodata value that of the rule.
  QelGridHeader grid() const
  {
    QelGridHeader header;
    header.set_numbers(NRows, NCols, XMinimum, YMinimum, DataResolution, NoData.NoDataValue);
    header.GeoReferencingStrings = GeoReferencingStrings;
    return header;
  }
};

// Parses an ESRI float-grid header file (keys at the start of lines, any
// order; "byteorder MSBFIRST" honoured). Missing file: the header-file message.
// The nodata label is taken as `reading` takes it.
QelRasterHeader qel_read_esri_header_file(const std::string& header_file_name,
                                          const QelRasterReading& reading);
// Parses an ENVI header file (keys at the start of lines as whole words; brace
// values may span lines). Missing file: the header-file message. Refused,
// naming the key: a compressed data file ("file compression" other than 0), a
// map info with a non-zero "rotation=", several bands interleaved by line or
// by pixel. Several band-sequential bands: a warning that only the first is
// read (once for a reading and its copies); a data type that the float
// reader (or, with `integer_reader`, the integer reader) does not read
// (qel_require_readable_envi_data_type). The nodata label is taken as
// `reading` takes it, once the header is known to be read.
QelRasterHeader qel_read_envi_header_file(const std::string& header_file_name,
                                          const QelRasterReading& reading,
                                          bool integer_reader = false);

// ENVI header text of a float grid, "data type = 4", little-endian. Prints a
// warning for each georeferencing text the map lacks.
std::string qel_envi_header_text(const std::string& data_file_name, int nrows, int ncols, int ndv,
                                 const QelGeoReferencing& georeferencing);
// ESRI float-grid header text (14-character keys, "byteorder     LSBFIRST").
std::string qel_esri_float_header_text(int nrows, int ncols, float xmin, float ymin, float cellsize,
                                       int ndv);
// ESRI ASCII grid header: tab-separated keys, or the padded keys of the float
// grid header (without the byte order line); ends with a newline.
std::string qel_esri_ascii_header_text(int nrows, int ncols, float xmin, float ymin, float cellsize,
                                       int ndv, bool padded_keys);

// ---------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------

// Byte size of a file, or -1 when it cannot be examined.
std::int64_t qel_file_size(const std::string& file_name);

// How one binary cell is stored.
enum class QelCellType
{
  Int16,
  Float32,
  Float64,
  // A signed 32-bit integer in the first (least significant) four bytes of the cell.
  Int32
};

// Checks a binary data file against its header before the grid is allocated:
// a missing file gives the data-file message; a file shorter than header
// offset + rows x columns x cell width (sums checked for overflow, so an offset
// beyond the file gives the same message) is fatal naming it; a longer file
// gets a warning, since it usually means the header's data type is wrong
// (the bands after the first of a multi-band file are not counted as extra).
void qel_check_binary_data_size(const std::string& data_file_name, const QelRasterHeader& header, int cell_width);

// Reads the cells of a binary data file in bulk, row by row from the header
// offset, decoding each cell of `cell_width` bytes (honouring the header's
// byte order) and handing each row of doubles to `store_row`. A missing file
// gives the data-file message; a file shorter than offset + rows x columns x
// cell width is fatal naming it.
void qel_read_binary_rows(const std::string& data_file_name, const QelRasterHeader& header, QelCellType type,
                          int cell_width, const std::function<void(int row, const double* values)>& store_row);

// The cell of a float grid for `value` under a file's nodata rule: its
// NoDataValue where the rule says nodata, otherwise the value as a float.
inline float qel_float_cell(double value, const QelNoDataRule& rule)
{
  return rule.is_nodata(value) ? static_cast<float>(rule.NoDataValue) : static_cast<float>(value);
}

// Stores one row of doubles from a reader as the float cells qel_float_cell gives.
void qel_store_float_row(TNT::Array2D<float>& grid, const QelNoDataRule& rule, int row, const double* values);

// The float reader of 32-bit float cells: reads them in bulk straight into
// the rows of `grid` (rows x columns), in the header's byte order, and sets
// each to the cell qel_float_cell gives under the header's nodata rule. The
// cells, checks and messages are those of qel_read_binary_rows with
// qel_store_float_row, without the rows of doubles between.
void qel_read_float32_cells(const std::string& data_file_name, const QelRasterHeader& header,
                            TNT::Array2D<float>& grid);

// Fatal for an ENVI data type that the float reader (types 2, 4, 5 and 13)
// or the integer reader (2, 4 and 13) does not read, naming the header, the
// types read and the signed 32-bit integer (3) as refused, and giving the
// conversion.
void qel_require_readable_envi_data_type(int type, const std::string& header_file_name, bool integer_reader);

// The cell type and width of an ENVI data type, for the float reader
// (types 2, 4, 5, 13) or the integer reader (2, 4, 13). Type 13 cells are 8
// bytes, or the width the file size gives. Any other type, or a width that
// cannot hold the type, is fatal.
struct QelEnviCellPlan
{
  QelCellType Type = QelCellType::Float32;
  int CellWidth = 4;
  std::int64_t FileSize = 0;  // bytes of the whole data file, -1 when it is missing
};
QelEnviCellPlan qel_plan_envi_cells(const QelRasterHeader& header, const std::string& header_file_name,
                                    const std::string& data_file_name, bool integer_reader);

// Reads an ESRI ASCII grid: the header (keys at the start of lines, nodata in
// full) and then rows x columns numbers handed on row by row. A number that
// does not parse, or too few numbers, is fatal naming the file and the line.
// Missing file: `missing_message_prefix` + name + "\" doesn't exist".
QelRasterHeader qel_read_esri_ascii_header(const std::string& file_name, const std::string& missing_message_prefix,
                                           const QelRasterReading& reading);
QelRasterHeader qel_read_esri_ascii(const std::string& file_name, const std::string& missing_message_prefix,
                                    const std::function<void(const QelRasterHeader& header)>& on_header,
                                    const std::function<void(int row, const double* values)>& store_row,
                                    const QelRasterReading& reading);

// Writes rows x columns little-endian 32-bit floats; `fill_row` converts one
// row of the caller's grid.
void qel_write_float32_rows(const std::string& data_file_name, int nrows, int ncols,
                            const std::function<void(int row, float* out)>& fill_row);
void qel_write_float32_grid(const std::string& data_file_name, const TNT::Array2D<float>& grid);
void qel_write_float32_grid(const std::string& data_file_name, const TNT::Array2D<double>& grid);
void qel_write_float32_grid(const std::string& data_file_name, const TNT::Array2D<int>& grid);
// A binary raster and its header, replaced together: the data file is renamed
// into place first and the header last, only once both are complete; on any
// failure the old pair is left untouched (QelOutputFile::commit_pair).
void qel_write_float32_raster(const std::string& data_file_name, const std::string& header_file_name,
                              const std::string& header_text, const TNT::Array2D<float>& grid);
void qel_write_float32_raster(const std::string& data_file_name, const std::string& header_file_name,
                              const std::string& header_text, const TNT::Array2D<double>& grid);
void qel_write_float32_raster(const std::string& data_file_name, const std::string& header_file_name,
                              const std::string& header_text, const TNT::Array2D<int>& grid);
// The same pair from rows handed on by `fill_row`, for cells held in another form.
void qel_write_float32_raster(const std::string& data_file_name, const std::string& header_file_name,
                              const std::string& header_text, int nrows, int ncols,
                              const std::function<void(int row, float* out)>& fill_row);

// Writes an ESRI ASCII grid: the header text, then each row with every cell
// followed by a blank, rows separated by newlines (none after the last).
// Floats are written as %.6g, integers in plain decimal.
void qel_write_ascii_grid(const std::string& file_name, const std::string& header_text,
                          const TNT::Array2D<float>& grid);
void qel_write_ascii_grid(const std::string& file_name, const std::string& header_text,
                          const TNT::Array2D<double>& grid);
void qel_write_ascii_grid(const std::string& file_name, const std::string& header_text,
                          const TNT::Array2D<int>& grid);

// A float raster written a row at a time, for cells that are made row by row
// and need no grid: in any layout, the bytes of qel_write_raster_cells for
// the same cells. The files are temporaries until commit(), which replaces
// them as a whole; a file dropped uncommitted leaves the old raster as it was.
class QelRasterRowFile
{
  public:
    // Opens the temporaries of `layout` (not Unknown) for a grid of `grid`'s
    // size, header and georeferencing; names as qel_write_raster_cells.
    QelRasterRowFile(QelRasterLayout layout, const std::string& base_name, const std::string& data_file_name,
                     const QelGridHeader& grid);
    QelRasterRowFile(QelRasterRowFile&&) noexcept;
    QelRasterRowFile& operator=(QelRasterRowFile&&) noexcept;
    ~QelRasterRowFile();

    const std::string& data_file_name() const { return DataFileName; }
    // The next row's NCols cells; rows come in order from the northern row.
    void write_row(const float* cells);
    // Says "The filename is <data file>" as QelRaster::write_raster does,
    // writes what is held back and renames the files into place; fatal when
    // fewer or more than NRows rows came, or on a write failure.
    void commit();

  private:
    void flush_block();

    QelRasterLayout Layout = QelRasterLayout::Unknown;
    std::string DataFileName;
    // The header's text, made at commit so that what it reports follows the
    // file's name, as the whole-grid writer says them.
    std::function<std::string()> HeaderText;
    int NRows = 0, NCols = 0, RowsWritten = 0;
    // Binary rows are held in a block and written together.
    std::vector<float> Block;
    std::size_t BlockRows = 0, RowsInBlock = 0;
    std::string Line;
    std::unique_ptr<QelOutputFile> Header, Data;
};

// ---------------------------------------------------------------------------
// Whole rasters: what the float and the integer raster classes share
// ---------------------------------------------------------------------------

// The cells of a binary data file in `grid`: each row of doubles is stored
// by `store_row(grid, rule, row, values)` under the header's nodata rule,
// except in a float grid, which takes 32-bit float cells straight from the
// file (qel_read_float32_cells, whose cells are those qel_store_float_row
// stores, the only row store of float grids).
template <typename Cell, typename StoreRow>
void qel_read_binary_grid(const std::string& data_file_name, const QelRasterHeader& header, QelCellType type,
                          int cell_width, TNT::Array2D<Cell>& grid, StoreRow store_row)
{
  if constexpr (std::is_same<Cell, float>::value)
    if (type == QelCellType::Float32 && cell_width == 4)
    {
      qel_read_float32_cells(data_file_name, header, grid);
      return;
    }
  qel_read_binary_rows(data_file_name, header, type, cell_width,
                       [&grid, &header, &store_row](int row, const double* values) {
                         store_row(grid, header.NoData, row, values);
                       });
}

// Reads raster `base_name`.`extension` in any layout into `grid`, each row of
// doubles stored by `store_row(grid, rule, row, values)` under the file's
// nodata rule (binary cells as qel_read_binary_grid reads them). For "bil", `before_envi_cells(header, plan)` runs once the cell
// plan is known (the integer reader's plan when `integer_reader`), and the
// header's georeferencing texts are added to `georeferencing`. An unknown
// extension stops with `bad_extension_line` and `options`. The nodata label
// is taken as `reading` takes it.
template <typename Cell, typename StoreRow, typename BeforeEnviCells>
QelRasterHeader qel_read_raster_cells(const std::string& base_name, const std::string& extension,
                                      bool integer_reader, const std::string& bad_extension_line,
                                      const std::string& options, TNT::Array2D<Cell>& grid,
                                      QelGeoReferencing& georeferencing, StoreRow store_row,
                                      BeforeEnviCells before_envi_cells, const QelRasterReading& reading)
{
  const std::string data_file = base_name + "." + extension;
  QelRasterHeader header;
  switch (qel_raster_layout(extension))
  {
    case QelRasterLayout::Asc:
    {
      QelNoDataRule rule;
      header = qel_read_esri_ascii(
          data_file, QelDataFileMissing,
          [&grid, &rule](const QelRasterHeader& h) {
            rule = h.NoData;
            grid = TNT::Array2D<Cell>(h.NRows, h.NCols, static_cast<Cell>(h.NoData.NoDataValue));
          },
          [&grid, &rule, &store_row](int row, const double* values) { store_row(grid, rule, row, values); },
          reading);
      break;
    }
    case QelRasterLayout::Flt:
      header = qel_read_esri_header_file(qel_header_file_name(base_name), reading);
      qel_check_binary_data_size(data_file, header, 4);
      grid = qel_large_grid<Cell>(header.NRows, header.NCols);  // every row is stored
      qel_read_binary_grid(data_file, header, QelCellType::Float32, 4, grid, store_row);
      break;
    case QelRasterLayout::Bil:
    {
      const std::string header_file = qel_header_file_name(base_name);
      header = qel_read_envi_header_file(header_file, reading, integer_reader);
      const QelEnviCellPlan plan = qel_plan_envi_cells(header, header_file, data_file, integer_reader);
      qel_check_binary_data_size(data_file, header, plan.CellWidth);
      grid = qel_large_grid<Cell>(header.NRows, header.NCols);  // every row is stored
      before_envi_cells(header, plan);
      qel_read_binary_grid(data_file, header, plan.Type, plan.CellWidth, grid, store_row);
      for (const auto& entry : header.GeoReferencingStrings)
        georeferencing[entry.first] = entry.second;
      break;
    }
    case QelRasterLayout::Unknown:
      qel_bad_extension(bad_extension_line, extension, options);
  }
  return header;
}

// Writes `cells` in `layout` (not Unknown) to `data_file_name` under the grid
// members of `grid` and, for "bil", its georeferencing; "flt" and "bil" write
// their header to `base_name`.hdr. Cells that are not rows x columns are
// fatal. `padded_ascii_keys` as for qel_esri_ascii_header_text.
template <typename Cell>
void qel_write_raster_cells(QelRasterLayout layout, const std::string& base_name, const std::string& data_file_name,
                            const QelGridHeader& grid, bool padded_ascii_keys, const TNT::Array2D<Cell>& cells)
{
  const int ndv = grid.NoDataValue;
  if (cells.dim1() != grid.NRows || cells.dim2() != grid.NCols)
    qel_grid_size_differs(data_file_name);
  switch (layout)
  {
    case QelRasterLayout::Asc:
      qel_write_ascii_grid(data_file_name,
                           qel_esri_ascii_header_text(grid.NRows, grid.NCols, grid.XMinimum, grid.YMinimum,
                                                      grid.DataResolution, ndv, padded_ascii_keys),
                           cells);
      break;
    case QelRasterLayout::Flt:
      qel_write_float32_raster(data_file_name, qel_header_file_name(base_name),
                               qel_esri_float_header_text(grid.NRows, grid.NCols, grid.XMinimum, grid.YMinimum,
                                                          grid.DataResolution, ndv),
                               cells);
      break;
    case QelRasterLayout::Bil:
      qel_write_float32_raster(data_file_name, qel_header_file_name(base_name),
                               qel_envi_header_text(data_file_name, grid.NRows, grid.NCols, ndv, grid.GeoReferencingStrings),
                               cells);
      break;
    case QelRasterLayout::Unknown:
      break;
  }
}


// ---------------------------------------------------------------------------
// Cells and coordinates
// ---------------------------------------------------------------------------

// The centre of cell (row, col): the product and the corner are summed in
// float, the half cell in double. Any row and column give a position.
inline void qel_cell_centre(int nrows, float xmin, float ymin, float cellsize, int row, int col, double& x,
                            double& y)
{
  const float west_edge = static_cast<float>(col) * cellsize + xmin;
  const float north_edge = static_cast<float>(nrows - row) * cellsize + ymin;
  x = static_cast<double>(west_edge) + static_cast<double>(cellsize) / 2.0;
  y = static_cast<double>(north_edge) - static_cast<double>(cellsize) / 2.0;
}

// The same centre narrowed to float.
inline void qel_cell_centre(int nrows, float xmin, float ymin, float cellsize, int row, int col, float& x, float& y)
{
  double x_centre = 0, y_centre = 0;
  qel_cell_centre(nrows, xmin, ymin, cellsize, row, col, x_centre, y_centre);
  x = static_cast<float>(x_centre);
  y = static_cast<float>(y_centre);
}

// The one point-to-cell rule of the library: column floor((x - xmin) / res),
// row floor((ymin + nrows * res - y) / res). Cells are closed on their west and
// north edges. Returns whether the point lies in the grid; the indices are set
// whatever the answer (clamped to the int range).
inline bool qel_cell_of_point(int nrows, int ncols, float xmin, float ymin, float cellsize, double x, double y,
                              int& row, int& col)
{
  const double res = cellsize;
  const double north_edge = static_cast<double>(ymin) + static_cast<double>(nrows) * res;
  const double fcol = std::floor((x - static_cast<double>(xmin)) / res);
  const double frow = std::floor((north_edge - y) / res);
  // Clamp before converting so that far-away points and NaN stay defined.
  auto to_index = [](double f) {
    if (!(f > -2147483648.0))
      return -1 - 0x7fffffff;
    if (f > 2147483647.0)
      return 0x7fffffff;
    return static_cast<int>(f);
  };
  col = to_index(fcol);
  row = to_index(frow);
  return row >= 0 && row < nrows && col >= 0 && col < ncols;
}

// ---------------------------------------------------------------------------
// Georeferencing texts
// ---------------------------------------------------------------------------

extern const char* const QelMapInfoKey;           // "ENVI_map_info"
extern const char* const QelCoordinateSystemKey;  // "ENVI_coordinate_system"

// Splits a map-info text at every comma, keeping blanks and empty elements.
std::vector<std::string> qel_split_map_info(const std::string& text);
// The text under `key`, or "" when the map lacks it.
std::string qel_georeferencing_text(const QelGeoReferencing& georeferencing, const std::string& key);
// Zone (element 7) and hemisphere (element 8) of the map info; false when the
// map has no map info, it has fewer than nine elements or its zone is not 1-60.
bool qel_read_UTM_zone(const QelGeoReferencing& georeferencing, int& zone, bool& is_north);
// Whether the map info places the grid in degrees: its projection is
// "Geographic Lat/Lon" or it has a "units=Degrees" element.
bool qel_map_info_in_degrees(const QelGeoReferencing& georeferencing);
// The unit a map info names ("units=Feet" gives "Feet"), when it names one
// that is neither metres nor degrees; empty otherwise.
std::string qel_map_info_other_unit(const QelGeoReferencing& georeferencing);
// The command that reprojects a raster in degrees to the WGS 84 UTM zone of
// the point (longitude, latitude), its centre: "gdalwarp -of ENVI -t_srs
// EPSG:32616 <raster> <name>.bil (WGS 84 / UTM zone 16N, the zone of its
// centre)", with 326zz north of the equator and 327zz south; a point that is
// no longitude and latitude gives "EPSG:<a UTM zone in metres>" alone.
std::string qel_reprojection_to_utm(double longitude, double latitude);
// The datum the georeferencing names, as it names it: element 9 of the map
// info ("North America 1927"), else the DATUM of the coordinate system string
// ("D_North_American_1927"); "" when neither names one.
std::string qel_georeferencing_datum(const QelGeoReferencing& georeferencing);
// How far positions on a datum lie from the same positions on WGS 84.
enum class QelDatumShift
{
  None,         // WGS 84 itself
  MetreOrTwo,   // the datums of today tied to the earth's frame: NAD83, ETRS89, GDA94, GDA2020, NZGD2000
  TensToHundredsOfMetres  // NAD27, ED50 and every other
};
QelDatumShift qel_datum_shift(const std::string& datum);
// 6 x zone - 183 for zones 1 to 60; otherwise two messages and 0.
int qel_UTM_central_meridian(int zone);
// Both texts for a WGS 84 UTM zone, from the grid's corner and size.
void qel_impose_georeferencing_UTM(QelGeoReferencing& georeferencing, int nrows, float xmin, float ymin,
                                   float cellsize, int zone, const std::string& north_marker);
// A map-info text rebuilt for a grid: elements 0-2 as they were, then the
// corner and cell size, then elements 7 up to (not including) `end_element`.
std::string qel_map_info_for_grid(const std::vector<std::string>& elements, float xmin, float ymax, float cellsize,
                                  std::size_t end_element);
// The map info with elements 3 and 4 replaced by the given corner and elements
// 10 and on dropped; unchanged when it has fewer than ten elements.
QelGeoReferencing qel_georeferencing_with_corner(const QelGeoReferencing& georeferencing, float new_xmin,
                                                 float new_ymax);
// The same grid header and the same two georeferencing texts.
bool qel_same_georeferencing(const QelGeoReferencing& a, const QelGeoReferencing& b);

// ---------------------------------------------------------------------------
// UTM zone and latitude/longitude
// ---------------------------------------------------------------------------

class QelCoordinateConverterLLandUTM;

// A grid's UTM zone and hemisphere, read from its map info once, and the
// conversions on WGS 84 between positions in that zone and latitude and
// longitude. Without a usable zone every result is the grid's NoDataValue.
class QelGridUTMZone
{
  public:
    QelGridUTMZone(const QelGeoReferencing& georeferencing, int ndv);

    bool has_zone() const { return HasZone; }
    int nodata_value() const { return NoDataValue; }
    // Zone and hemisphere; NoDataValue and false without a usable zone.
    void information(int& zone, bool& is_north) const;
    // NoDataValue for both without a usable zone or outside the zone's domain.
    void lat_long(double easting, double northing, const QelCoordinateConverterLLandUTM& converter, double& lat,
                  double& longitude) const;
    // Forced into the grid's zone.
    void UTM(double lat, double longitude, const QelCoordinateConverterLLandUTM& converter, double& northing,
             double& easting) const;

  private:
    int NoDataValue;
    int Zone = 0;
    bool IsNorth = false;
    bool HasZone = false;
};

// Positions and latitude and longitude of the cell centres of one grid, for
// tables with a row per cell: the zone is read once and the northing terms of
// every grid row are computed once, so that a cell costs a few multiplications
// instead of a full conversion. The results equal qel_cell_centre's and
// qel_cell_lat_long's to the last bit; without a usable zone, or outside the
// zone's domain, latitude and longitude are the grid's NoDataValue.
class QelGridLatLong
{
  public:
    QelGridLatLong(int nrows, float xmin, float ymin, float cellsize, int ndv, const QelGeoReferencing& georeferencing);
    explicit QelGridLatLong(const QelGridHeader& header)
        : QelGridLatLong(header.NRows, header.XMinimum, header.YMinimum, header.DataResolution, header.NoDataValue,
                         header.GeoReferencingStrings)
    {
    }

    void centre(int row, int col, double& x, double& y) const
    {
      qel_cell_centre(NRows, XMinimum, YMinimum, DataResolution, row, col, x, y);
    }
    void cell(int row, int col, double& lat, double& longitude) const;
    // False when the georeferencing gives no UTM zone: every position is then nodata.
    bool has_zone() const { return Zone.has_zone(); }
    // Any position in the grid's zone.
    void point(double easting, double northing, double& lat, double& longitude) const
    {
      Zone.lat_long(easting, northing, Converter, lat, longitude);
    }

  private:
    int NRows;
    float XMinimum;
    float YMinimum;
    float DataResolution;
    QelGridUTMZone Zone;
    QelCoordinateConverterLLandUTM Converter;
    // One entry per grid row; empty without a usable zone.
    std::vector<QelUTMNorthingTerms> RowTerms;
};

// The lookups every gridded class offers, in one call over the class's grid
// header (rows, corner, cell size, nodata and georeferencing texts).
void qel_UTM_information(const QelGeoReferencing& georeferencing, int ndv, int& zone, bool& is_north);
void qel_UTM_to_lat_long(const QelGeoReferencing& georeferencing, int ndv, double easting, double northing,
                         const QelCoordinateConverterLLandUTM& converter, double& lat, double& longitude);
// Latitude and longitude of the centre of cell (row, col).
void qel_cell_lat_long(int nrows, float xmin, float ymin, float cellsize, const QelGeoReferencing& georeferencing,
                       int ndv, int row, int col, const QelCoordinateConverterLLandUTM& converter, double& lat,
                       double& longitude);

#endif
