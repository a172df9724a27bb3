// Binary cells: the size a data file must have, the ENVI data types that can be
// read, and the cells read from a data file in its type and byte order.
#include "raster/QelRasterFormat.hpp"
#include "raster/QelRasterFormatInternal.hpp"

#include <algorithm>
#include <limits>
#include <sys/stat.h>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

using qel_raster_format::BlockBytes;
using qel_raster_format::host_is_big_endian;
using qel_raster_format::missing_file;

// ===========================================================================
// Binary cells
// ===========================================================================

namespace
{
// Copies `width` bytes of a cell into `out` in host order.
void host_order_bytes(const unsigned char* cell, int width, bool file_big_endian, unsigned char* out)
{
  if (file_big_endian == host_is_big_endian())
    std::memcpy(out, cell, width);
  else
    for (int i = 0; i < width; ++i)
      out[i] = cell[width - 1 - i];
}
}  // namespace

std::int64_t qel_file_size(const std::string& file_name)
{
  struct stat info;
  if (stat(file_name.c_str(), &info) != 0)
    return -1;
  return static_cast<std::int64_t>(info.st_size);
}

namespace
{
int natural_width(QelCellType type)
{
  switch (type)
  {
    case QelCellType::Int16:
      return 2;
    case QelCellType::Float64:
      return 8;
    default:
      return 4;
  }
}

// Decodes `count` cells of `width` bytes, the value of each in the `sizeof(Value)`
// bytes from `offset`, into doubles.
template <typename Value>
void decode_values(const unsigned char* bytes, std::size_t count, int width, int offset, bool big_endian,
                   double* out)
{
  unsigned char host[8];
  for (std::size_t i = 0; i < count; ++i)
  {
    Value value;
    host_order_bytes(bytes + i * width + offset, static_cast<int>(sizeof(Value)), big_endian, host);
    std::memcpy(&value, host, sizeof(Value));
    out[i] = value;
  }
}

// Decodes `count` cells of `width` bytes into doubles; the switch sits outside
// the cell loop.
void decode_cells(const unsigned char* bytes, std::size_t count, QelCellType type, int width, bool big_endian,
                  double* out)
{
  switch (type)
  {
    case QelCellType::Int16:
      decode_values<std::int16_t>(bytes, count, width, 0, big_endian, out);
      break;
    case QelCellType::Float32:
      decode_values<float>(bytes, count, width, 0, big_endian, out);
      break;
    case QelCellType::Float64:
      decode_values<double>(bytes, count, width, 0, big_endian, out);
      break;
    case QelCellType::Int32:
      // The least significant four bytes: first in a little-endian cell, last in a big-endian one.
      decode_values<std::int32_t>(bytes, count, width, big_endian ? width - 4 : 0, big_endian, out);
      break;
  }
}
}  // namespace

namespace
{
// offset + rows x columns x cell width, or -1 when the sum overflows.
std::int64_t bytes_needed(const QelRasterHeader& header, int cell_width)
{
  const std::int64_t data_bytes = header.cell_count() * cell_width;  // below 2^31 x 8
  std::int64_t needed = 0;
  if (header.HeaderOffset < 0 || __builtin_add_overflow(header.HeaderOffset, data_bytes, &needed))
    return -1;
  return needed;
}

bool covers_header(std::int64_t size, const QelRasterHeader& header, int cell_width)
{
  const std::int64_t needed = bytes_needed(header, cell_width);
  return needed >= 0 && size >= needed;
}

[[noreturn]] void data_file_too_short(const std::string& data_file_name, const QelRasterHeader& header,
                                      int cell_width)
{
  const std::int64_t needed = bytes_needed(header, cell_width);
  qel_fatal("\nFATAL ERROR: the data file \"" + data_file_name + "\" holds " +
            std::to_string(qel_file_size(data_file_name)) + " bytes, but " + std::to_string(header.NRows) +
            " rows of " + std::to_string(header.NCols) + " cells of " + std::to_string(cell_width) + " bytes" +
            (header.HeaderOffset > 0 ? " after a header offset of " + std::to_string(header.HeaderOffset) : "") +
            " need " + (needed >= 0 ? std::to_string(needed) : std::string("more than any file can hold")));
}
}  // namespace

namespace
{
// A binary data file's size; it must exist and be a regular file.
std::int64_t regular_data_file_size(const std::string& data_file_name)
{
  struct stat info;
  if (stat(data_file_name.c_str(), &info) != 0)
    missing_file(QelDataFileMissing, data_file_name);
  if (!S_ISREG(info.st_mode))
    qel_fatal(QelDataFileMissing + data_file_name + "\" is not a regular file (a directory, device, pipe or socket)");
  return static_cast<std::int64_t>(info.st_size);
}
}  // namespace

void qel_check_binary_data_size(const std::string& data_file_name, const QelRasterHeader& header, int cell_width)
{
  const std::int64_t size = regular_data_file_size(data_file_name);
  if (!covers_header(size, header, cell_width))
    data_file_too_short(data_file_name, header, cell_width);
  const std::int64_t needed = bytes_needed(header, cell_width);
  // The bands after the first are in the file too, but are not read.
  std::int64_t later_bands = 0, all_bands = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(header.Bands) - 1, header.cell_count() * cell_width,
                             &later_bands) ||
      __builtin_add_overflow(needed, later_bands, &all_bands))
    all_bands = INT64_MAX;
  if (size > all_bands)
    qel_warning_stream() << "Warning: the data file \"" << data_file_name << "\" holds " << size
                         << " bytes, more than the " << all_bands << " that " << header.NRows << " rows of "
                         << header.NCols << " cells of " << cell_width << " bytes"
                         << (header.Bands > 1 ? " in " + std::to_string(header.Bands) + " bands" : "")
                         << (header.HeaderOffset > 0 ? " after its header offset" : "")
                         << " need; check the header's data type and size." << std::endl;
  qel_set_run_grid(header.NRows, header.NCols);
}

namespace
{
// Opens a binary data file at its first cell, once the cells are known to be
// wide enough for their type and the file to hold them all.
void open_binary_cells(std::ifstream& in, const std::string& data_file_name, const QelRasterHeader& header,
                       QelCellType type, int cell_width)
{
  if (cell_width < natural_width(type))
    qel_fatal("\nFATAL ERROR: cells of " + std::to_string(cell_width) + " bytes are too narrow for the data type of \"" +
              data_file_name + "\"");
  // Checked before opening: opening a pipe would block.
  if (!covers_header(regular_data_file_size(data_file_name), header, cell_width))
    data_file_too_short(data_file_name, header, cell_width);
  in.open(data_file_name, std::ios::binary);
  if (!in.is_open())
    qel_fatal(QelDataFileMissing + data_file_name + "\" cannot be opened for reading");
  in.seekg(static_cast<std::streamoff>(header.HeaderOffset));
}

// Rows of `row_bytes` each in a block of about `block_bytes`, at least one.
int rows_per_block(std::int64_t nrows, std::int64_t row_bytes, std::size_t block_bytes)
{
  return static_cast<int>(std::max<std::int64_t>(
      1, std::min<std::int64_t>(nrows, static_cast<std::int64_t>(block_bytes) / std::max<std::int64_t>(row_bytes, 1))));
}

void read_block(std::ifstream& in, char* target, std::streamsize bytes, const std::string& data_file_name)
{
  in.read(target, bytes);
  if (in.gcount() != bytes)
    qel_fatal("\nFATAL ERROR: unable to read the data file \"" + data_file_name + "\"");
}

// Cells read in place are set while they are still in the cache.
constexpr std::size_t InPlaceBlockBytes = std::size_t(256) << 10;

// Sets each of `count` float cells to qel_float_cell of its value. The tests
// the rule leaves off compare with bounds no value passes, so that the loop
// has no branch; the label and the bounds are compared in double, as
// qel_float_cell does.
void set_float_cells(float* cells, std::size_t count, const QelNoDataRule& rule)
{
  const float ndv = static_cast<float>(rule.NoDataValue);
  const float infinity = std::numeric_limits<float>::infinity();
  // NaN equals no cell.
  const double file_value = rule.MatchFileValue ? rule.FileValue : std::numeric_limits<double>::quiet_NaN();
  const double huge = rule.MatchHuge ? 1e30 : static_cast<double>(infinity);
  const double far_below = rule.MatchBelowMinus1e10 ? -1e10 : -static_cast<double>(infinity);
  // A NaN cell is nodata as not finite, whether or not the rule matches NaN.
  for (std::size_t i = 0; i < count; ++i)
  {
    const float value = cells[i];
    const double wide = value;
    const bool nodata =
        !(wide - wide == 0.0) || wide == file_value || wide > huge || wide < -huge || wide < far_below;
    cells[i] = nodata ? ndv : value;
  }
}
}  // namespace

void qel_read_binary_rows(const std::string& data_file_name, const QelRasterHeader& header, QelCellType type,
                          int cell_width, const std::function<void(int row, const double* values)>& store_row)
{
  std::ifstream in;
  open_binary_cells(in, data_file_name, header, type, cell_width);
  const std::int64_t row_bytes = static_cast<std::int64_t>(header.NCols) * cell_width;
  const int block_rows = rows_per_block(header.NRows, row_bytes, BlockBytes);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(row_bytes) * block_rows);
  std::vector<double> values(static_cast<std::size_t>(header.NCols));
  for (int first_row = 0; first_row < header.NRows; first_row += block_rows)
  {
    const int rows = std::min(block_rows, header.NRows - first_row);
    read_block(in, reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(row_bytes) * rows,
               data_file_name);
    for (int r = 0; r < rows; ++r)
    {
      decode_cells(bytes.data() + static_cast<std::size_t>(row_bytes) * r, static_cast<std::size_t>(header.NCols), type,
                   cell_width, header.BigEndian, values.data());
      store_row(first_row + r, values.data());
    }
  }
}

void qel_store_float_row(TNT::Array2D<float>& grid, const QelNoDataRule& rule, int row, const double* values)
{
  float* cells = grid[row];
  const int ncols = grid.dim2();
  for (int col = 0; col < ncols; ++col)
    cells[col] = qel_float_cell(values[col], rule);
}

void qel_read_float32_cells(const std::string& data_file_name, const QelRasterHeader& header,
                            TNT::Array2D<float>& grid)
{
  std::ifstream in;
  open_binary_cells(in, data_file_name, header, QelCellType::Float32, 4);
  const std::size_t row_cells = static_cast<std::size_t>(header.NCols);
  const std::int64_t row_bytes = static_cast<std::int64_t>(row_cells * sizeof(float));
  const int block_rows = rows_per_block(header.NRows, row_bytes, InPlaceBlockBytes);
  const bool swap = header.BigEndian != host_is_big_endian();
  const QelNoDataRule rule = header.NoData;
  for (int first_row = 0; first_row < header.NRows; first_row += block_rows)
  {
    const int rows = std::min(block_rows, header.NRows - first_row);
    // The rows of a grid follow one another in one block; a grid whose rows
    // lie apart is read a row at a time.
    const bool adjacent = grid[first_row + rows - 1] == grid[first_row] + row_cells * (rows - 1);
    for (int r = 0; r < rows; r += adjacent ? rows : 1)
    {
      const int count = adjacent ? rows : 1;
      float* cells = grid[first_row + r];
      const std::size_t n = row_cells * count;
      read_block(in, reinterpret_cast<char*>(cells), static_cast<std::streamsize>(n * sizeof(float)), data_file_name);
      if (swap)
        for (std::size_t i = 0; i < n; ++i)
        {
          std::uint32_t bits = 0;
          std::memcpy(&bits, cells + i, 4);
          bits = __builtin_bswap32(bits);
          std::memcpy(cells + i, &bits, 4);
        }
      set_float_cells(cells, n, rule);
    }
  }
}

namespace
{
// What the ENVI data type codes that a reader refuses hold.
std::string envi_type_name(int type)
{
  switch (type)
  {
    case 1:
      return " (8-bit unsigned integer)";
    case 3:
      return " (signed 32-bit integer)";
    case 5:
      return " (64-bit float)";
    case 6:
      return " (complex 32-bit float)";
    case 9:
      return " (complex 64-bit float)";
    case 12:
      return " (unsigned 16-bit integer)";
    case 14:
      return " (signed 64-bit integer)";
    case 15:
      return " (unsigned 64-bit integer)";
    default:
      return "";
  }
}

[[noreturn]] void refuse_envi_data_type(int type, const std::string& header_file_name, bool integer_reader)
{
  // 13 holds unsigned 32-bit integers; GDAL writes its Int32 as 3, which is
  // easily taken for it.
  qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name + "\" gives data type " + std::to_string(type) +
            envi_type_name(type) + "; the data types that can be read are " +
            (integer_reader ? "2 (16-bit integer), 4 (32-bit float) and 13 (unsigned 32-bit integer)"
                            : "2 (16-bit integer), 4 (32-bit float), 5 (64-bit float) and 13 (unsigned 32-bit "
                              "integer)") +
            "; 3 (signed 32-bit integer, GDAL's Int32) and the other types are not: convert the raster first, "
            "e.g. gdal_translate -ot Float32 -of ENVI <raster> <name>.bil");
}
}  // namespace

void qel_require_readable_envi_data_type(int type, const std::string& header_file_name, bool integer_reader)
{
  if (type == 2 || type == 4 || type == 13 || (type == 5 && !integer_reader))
    return;
  refuse_envi_data_type(type, header_file_name, integer_reader);
}

QelEnviCellPlan qel_plan_envi_cells(const QelRasterHeader& header, const std::string& header_file_name,
                                    const std::string& data_file_name, bool integer_reader)
{
  QelEnviCellPlan plan;
  plan.FileSize = qel_file_size(data_file_name);
  switch (header.DataType)
  {
    case 2:
      plan.Type = QelCellType::Int16;
      plan.CellWidth = 2;
      return plan;
    case 4:
      plan.Type = QelCellType::Float32;
      plan.CellWidth = 4;
      return plan;
    case 5:
      if (integer_reader)
        break;
      plan.Type = QelCellType::Float64;
      plan.CellWidth = 8;
      return plan;
    case 13:
    {
      plan.Type = QelCellType::Int32;
      plan.CellWidth = 8;
      // The float reader takes the cell width from the file size when the file is not 8 bytes a cell.
      const std::int64_t cells = header.cell_count() * header.Bands;  // below 2^31 x 2^31
      // More bytes than an int64 counts are more than any file holds: not 8 bytes a cell.
      std::int64_t cell_bytes = 0;
      const bool too_many_bytes = __builtin_mul_overflow(cells, static_cast<std::int64_t>(8), &cell_bytes);
      // An offset beyond the file leaves the size check to refuse it.
      const std::int64_t data_bytes = plan.FileSize - std::min(header.HeaderOffset, plan.FileSize);
      if (!integer_reader && plan.FileSize >= 0 && header.HeaderOffset <= plan.FileSize &&
          (too_many_bytes || data_bytes != cell_bytes))
      {
        const std::int64_t width = data_bytes / cells;
        if (width != 4 && width != 8)
          qel_fatal("\nFATAL ERROR: the data file \"" + data_file_name + "\" of ENVI data type 13 has " +
                    std::to_string(width) + " bytes a cell; it must have 4 or 8");
        plan.CellWidth = static_cast<int>(width);
      }
      return plan;
    }
    default:
      break;
  }
  refuse_envi_data_type(header.DataType, header_file_name, integer_reader);
}
