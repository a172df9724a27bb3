// Writing cells: float rasters with their headers replaced as a pair, bare
// float grids, ASCII grids, and the row-by-row writer QelRasterRowFile.
#include "raster/QelRasterFormat.hpp"
#include "raster/QelRasterFormatInternal.hpp"

#include <algorithm>
#include <charconv>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

using qel_raster_format::BlockBytes;
using qel_raster_format::host_is_big_endian;

// ===========================================================================
// Writing cells
// ===========================================================================

namespace
{
// Calls fill_row once per row, in ascending order, with room for ncols floats. It must set all of
// them: the block is reused, so a skipped cell would keep a value from an earlier block.
void write_float32_rows_to(QelOutputFile& file, int nrows, int ncols,
                           const std::function<void(int row, float* out)>& fill_row)
{
  const std::size_t row_cells = static_cast<std::size_t>(std::max(ncols, 0));
  const std::size_t row_bytes = row_cells * sizeof(float);
  // Whole rows that fit in BlockBytes, but at least one and no more than the grid has. With 1000
  // columns a row is 4000 bytes and 8388608 / 4000 gives 2097 rows; a row larger than a block is
  // written alone. The inner maximum avoids a division by zero when there are no columns.
  const int rows_per_block =
      static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(std::max(nrows, 1), BlockBytes / std::max<std::size_t>(row_bytes, 1))));
  std::vector<float> block(row_cells * rows_per_block);
  const bool swap = host_is_big_endian();
  for (int first_row = 0; first_row < nrows; first_row += rows_per_block)
  {
    // The last block may be shorter: 5000 rows in blocks of 2097 are written as 2097, 2097 and
    // 806.
    const int rows = std::min(rows_per_block, nrows - first_row);
    for (int r = 0; r < rows; ++r)
      fill_row(first_row + r, block.data() + row_cells * r);
    if (swap)
    {
      // Files are little-endian whatever the host.
      unsigned char* bytes = reinterpret_cast<unsigned char*>(block.data());
      // Reversing in place is possible because the block is a private copy that is filled again
      // before its next use.
      for (std::size_t i = 0; i < row_cells * rows; ++i)
        std::reverse(bytes + 4 * i, bytes + 4 * i + 4);
    }
    file.stream().write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(row_bytes * rows));
  }
}

// The returned function refers to the grid and does not copy it, so the grid must outlive it.
// Conversion to float can round: the int 16777217 becomes 16777216.
template <typename T>
std::function<void(int row, float* out)> float_rows_of(const TNT::Array2D<T>& grid)
{
  const int ncols = grid.dim2();
  return [&grid, ncols](int row, float* out) {
    const T* cells = grid[row];
    for (int col = 0; col < ncols; ++col)
      out[col] = static_cast<float>(cells[col]);
  };
}

// The cells of a grid as 32-bit floats: converted row by row, or, for a
// float grid on a little-endian host, written straight from its rows.
template <typename T>
void write_grid_to(QelOutputFile& file, const TNT::Array2D<T>& grid)
{
  write_float32_rows_to(file, grid.dim1(), grid.dim2(), float_rows_of(grid));
}

// Overload resolution prefers this function to the template for float grids, which spares them the
// copy through a block.
void write_grid_to(QelOutputFile& file, const TNT::Array2D<float>& grid)
{
  const int nrows = grid.dim1();
  const std::size_t row_cells = static_cast<std::size_t>(std::max(grid.dim2(), 0));
  // A big-endian host needs swapped copies, since the caller's grid is const and must not be
  // changed. An empty grid goes this way too, because with no columns the division by row_bytes
  // below would be by zero.
  if (host_is_big_endian() || nrows <= 0 || row_cells == 0)
  {
    write_float32_rows_to(file, nrows, grid.dim2(), float_rows_of(grid));
    return;
  }
  const std::size_t row_bytes = row_cells * sizeof(float);
  const int block_rows =
      static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(nrows, BlockBytes / row_bytes)));
  for (int first_row = 0; first_row < nrows; first_row += block_rows)
  {
    const int rows = std::min(block_rows, nrows - first_row);
    // The rows of a grid follow one another in one block; a grid whose rows
    // lie apart is written a row at a time.
    const bool adjacent = grid[first_row + rows - 1] == grid[first_row] + row_cells * (rows - 1);
    // When the rows are adjacent the step equals the number of rows, so the loop body runs once
    // and writes the whole block.
    for (int r = 0; r < rows; r += adjacent ? rows : 1)
      file.stream().write(reinterpret_cast<const char*>(grid[first_row + r]),
                          static_cast<std::streamsize>(row_bytes * (adjacent ? rows : 1)));
  }
}

// A data file and its header, replaced together; `write_cells` writes the data.
template <typename WriteCells>
void write_raster_pair(const std::string& data_file_name, const std::string& header_file_name,
                       const std::string& header_text, WriteCells write_cells)
{
  // The header is opened first, so an unwritable directory is reported by
  // the header's name, as when the two were written one after the other.
  QelOutputFile header(header_file_name);
  QelOutputFile data(data_file_name, true);
  // The cells are written before the header text, and the pair is committed last, so an exception
  // thrown by write_cells leaves the function before commit_pair.
  write_cells(data);
  header.stream() << header_text;
  QelOutputFile::commit_pair(data, header);
}

// Writes cells without a header: the dimensions are not recorded in the file, so a reader must
// learn them elsewhere.
template <typename T>
void write_float32_grid(const std::string& data_file_name, const TNT::Array2D<T>& grid)
{
  QelOutputFile file(data_file_name, true);
  write_grid_to(file, grid);
  file.commit();
}

// The call in the lambda is resolved by the type of the cells: float grids take the direct
// overload of write_grid_to, double and int grids the converting template.
template <typename T>
void write_float32_raster(const std::string& data_file_name, const std::string& header_file_name,
                          const std::string& header_text, const TNT::Array2D<T>& grid)
{
  write_raster_pair(data_file_name, header_file_name, header_text,
                    [&grid](QelOutputFile& data) { write_grid_to(data, grid); });
}
}  // namespace

void qel_write_float32_raster(const std::string& data_file_name, const std::string& header_file_name,
                              const std::string& header_text, int nrows, int ncols,
                              const std::function<void(int row, float* out)>& fill_row)
{
  // fill_row may be captured by reference because write_raster_pair runs the lambda before it
  // returns.
  write_raster_pair(data_file_name, header_file_name, header_text, [nrows, ncols, &fill_row](QelOutputFile& data) {
    write_float32_rows_to(data, nrows, ncols, fill_row);
  });
}

// The counterpart of qel_write_float32_raster for callers that need no header; rows are still
// produced block by block, so the whole grid is never held here.
void qel_write_float32_rows(const std::string& data_file_name, int nrows, int ncols,
                            const std::function<void(int row, float* out)>& fill_row)
{
  QelOutputFile file(data_file_name, true);
  write_float32_rows_to(file, nrows, ncols, fill_row);
  file.commit();
}

void qel_write_float32_raster(const std::string& data_file_name, const std::string& header_file_name,
                              const std::string& header_text, const TNT::Array2D<float>& grid)
{
  write_float32_raster(data_file_name, header_file_name, header_text, grid);
}
void qel_write_float32_raster(const std::string& data_file_name, const std::string& header_file_name,
                              const std::string& header_text, const TNT::Array2D<double>& grid)
{
  write_float32_raster(data_file_name, header_file_name, header_text, grid);
}
void qel_write_float32_raster(const std::string& data_file_name, const std::string& header_file_name,
                              const std::string& header_text, const TNT::Array2D<int>& grid)
{
  write_float32_raster(data_file_name, header_file_name, header_text, grid);
}

namespace
{
// Six significant digits in general notation, as an output stream prints by default but
// independent of the locale: 1234.5678 becomes 1234.57 and 1234567 becomes 1.23457e+06. Widening
// to double is exact and does not alter the digits.
void append_cell(std::string& line, float value)
{
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value),
                                    std::chars_format::general, 6);
  // to_chars writes no terminating zero, so the end of the text must be taken from result.ptr.
  line.append(buffer, result.ptr);
}
void append_cell(std::string& line, double value)
{
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  line.append(buffer, result.ptr);
}
// All digits of an int are kept, unlike those of a float; the longest text, -2147483648, has 11
// characters and fits the buffer.
void append_cell(std::string& line, int value)
{
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  line.append(buffer, result.ptr);
}

// The header text must end with a newline, because the first row does not start with one. Rows 1 2
// and 3 4 become "1 2 ", a newline and "3 4 ", with no newline at the end of the file.
template <typename T>
void write_ascii_grid(const std::string& file_name, const std::string& header_text, const TNT::Array2D<T>& grid)
{
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << header_text;
  std::string line;
  for (int row = 0; row < grid.dim1(); ++row)
  {
    // Clearing the string instead of making a new one lets later rows reuse its memory.
    line.clear();
    if (row > 0)
      line += '\n';
    for (int col = 0; col < grid.dim2(); ++col)
    {
      append_cell(line, grid[row][col]);
      line += ' ';
    }
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  file.commit();
}
}  // namespace

// The template behind these overloads is local to this file, so float, double and int are the cell
// types that callers can use.
void qel_write_float32_grid(const std::string& data_file_name, const TNT::Array2D<float>& grid)
{
  write_float32_grid(data_file_name, grid);
}
void qel_write_float32_grid(const std::string& data_file_name, const TNT::Array2D<double>& grid)
{
  write_float32_grid(data_file_name, grid);
}
void qel_write_float32_grid(const std::string& data_file_name, const TNT::Array2D<int>& grid)
{
  write_float32_grid(data_file_name, grid);
}

void qel_write_ascii_grid(const std::string& file_name, const std::string& header_text, const TNT::Array2D<float>& grid)
{
  write_ascii_grid(file_name, header_text, grid);
}
void qel_write_ascii_grid(const std::string& file_name, const std::string& header_text,
                          const TNT::Array2D<double>& grid)
{
  write_ascii_grid(file_name, header_text, grid);
}
void qel_write_ascii_grid(const std::string& file_name, const std::string& header_text, const TNT::Array2D<int>& grid)
{
  write_ascii_grid(file_name, header_text, grid);
}

// The rows of a binary raster are held in blocks of about this many bytes: a
// writer of several row files at once holds one block for each.
constexpr std::size_t RowFileBlockBytes = std::size_t(1) << 20;

// An ASCII grid needs one file, gets its header at once and returns early without a block. The
// binary layouts open two files, set up a block and leave the header text for commit().
QelRasterRowFile::QelRasterRowFile(QelRasterLayout layout, const std::string& base_name,
                                   const std::string& data_file_name, const QelGridHeader& grid)
    : Layout(layout), DataFileName(data_file_name), NRows(grid.NRows), NCols(std::max(grid.NCols, 0))
{
  const int ndv = grid.NoDataValue;
  switch (layout)
  {
    case QelRasterLayout::Asc:
      Data = std::make_unique<QelOutputFile>(data_file_name);
      Data->stream() << qel_esri_ascii_header_text(grid.NRows, grid.NCols, grid.XMinimum, grid.YMinimum,
                                                   grid.DataResolution, ndv, false);
      return;
    case QelRasterLayout::Flt:
      // Captures copies, since the function is called in commit(), when the constructor's
      // arguments may no longer exist.
      HeaderText = [grid, ndv] {
        return qel_esri_float_header_text(grid.NRows, grid.NCols, grid.XMinimum, grid.YMinimum, grid.DataResolution,
                                          ndv);
      };
      break;
    case QelRasterLayout::Bil:
      // Because the text is built late, warnings about missing georeferencing strings appear at
      // commit() and not on construction.
      HeaderText = [data_file_name, grid, ndv] {
        return qel_envi_header_text(data_file_name, grid.NRows, grid.NCols, ndv, grid.GeoReferencingStrings);
      };
      break;
    case QelRasterLayout::Unknown:
      qel_fatal("\nFATAL ERROR: unable to write " + data_file_name + ": the raster layout is unknown");
  }
  // As qel_write_float32_raster: the header is opened first, so an unwritable
  // directory is reported by the header's name.
  Header = std::make_unique<QelOutputFile>(qel_header_file_name(base_name));
  Data = std::make_unique<QelOutputFile>(data_file_name, true);
  // At least 1, so that a grid without columns does not cause a division by zero on the next line.
  const std::size_t row_bytes = std::max<std::size_t>(static_cast<std::size_t>(NCols) * sizeof(float), 1);
  // With 1000 columns, 1048576 / 4000 gives 262 rows per block; a row wider than the block size
  // still gets a block of one.
  BlockRows = std::max<std::size_t>(1, RowFileBlockBytes / row_bytes);
  Block.resize(BlockRows * static_cast<std::size_t>(NCols));
}

// The unique_ptr members need the complete QelOutputFile type to destroy their files, and it is
// included here. A move hands the open files over, so the source must not be written to
// afterwards.
QelRasterRowFile::QelRasterRowFile(QelRasterRowFile&&) noexcept = default;
QelRasterRowFile& QelRasterRowFile::operator=(QelRasterRowFile&&) noexcept = default;
QelRasterRowFile::~QelRasterRowFile() = default;

// Rows carry no number: they must arrive in file order, each with at least NCols cells.
void QelRasterRowFile::write_row(const float* cells)
{
  // Tested before anything is stored, so a surplus row does not reach the file or the block.
  if (RowsWritten >= NRows)
    qel_grid_size_differs(DataFileName);
  ++RowsWritten;
  if (Layout == QelRasterLayout::Asc)
  {
    // qel_write_ascii_grid's text: a newline before every row but the first,
    // each cell followed by a blank.
    Line.clear();
    if (RowsWritten > 1)
      Line += '\n';
    for (int col = 0; col < NCols; ++col)
    {
      append_cell(Line, cells[col]);
      Line += ' ';
    }
    Data->stream().write(Line.data(), static_cast<std::streamsize>(Line.size()));
    return;
  }
  std::copy(cells, cells + NCols, Block.data() + RowsInBlock * static_cast<std::size_t>(NCols));
  // Flushing as soon as the block is full guarantees room for the next row, so the copy above
  // needs no check of its own.
  if (++RowsInBlock == BlockRows)
    flush_block();
}

// Writes just the rows gathered since the last flush, which lets commit() use it for a partly
// filled block. With none gathered it writes zero bytes.
void QelRasterRowFile::flush_block()
{
  const std::size_t count = RowsInBlock * static_cast<std::size_t>(NCols);
  if (host_is_big_endian())
  {
    // Files are little-endian whatever the host.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(Block.data());
    for (std::size_t i = 0; i < count; ++i)
      std::reverse(bytes + 4 * i, bytes + 4 * i + 4);
  }
  Data->stream().write(reinterpret_cast<const char*>(Block.data()),
                       static_cast<std::streamsize>(count * sizeof(float)));
  // Must be reset, or the next row would be copied beyond the end of a full block.
  RowsInBlock = 0;
}

// The last call on a writer. Too few rows are caught here, too many already in write_row, so the
// data match the row count in the header.
void QelRasterRowFile::commit()
{
  if (RowsWritten != NRows)
    qel_grid_size_differs(DataFileName);
  qel_notice_stream() << "The filename is " << DataFileName << std::endl;
  if (Layout == QelRasterLayout::Asc)
  {
    Data->commit();
    return;
  }
  // The rows left in the block must be written before the pair is committed, or the end of the
  // grid would be missing.
  flush_block();
  Header->stream() << HeaderText();
  QelOutputFile::commit_pair(*Data, *Header);
}
