// ESRI headers: the header file of a float grid and the header and cells of an
// ASCII grid.
#include "raster/QelRasterFormat.hpp"
#include "raster/QelRasterFormatInternal.hpp"

#include <string_view>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

using qel_raster_format::bad_number;
using qel_raster_format::check_cell_count;
using qel_raster_format::check_grid_placement;
using qel_raster_format::is_blank;
using qel_raster_format::lower_case;
using qel_raster_format::open_text_file;

// ===========================================================================
// ESRI headers
// ===========================================================================

namespace
{
// ---------------------------------------------------------------------------
// A whitespace tokenizer over a stream, read in large blocks, that knows the
// line of each token and whether it starts its line. Tokens stay valid until
// the next call.
// ---------------------------------------------------------------------------
class TextScanner
{
  public:
    explicit TextScanner(std::istream& in) : In(in), Buffer(std::size_t(1) << 20) {}

    bool next(std::string_view& token, long long& line, bool& first_on_line)
    {
      // Skip blanks, counting lines.
      for (;;)
      {
        if (Position == End && !refill(Position))
          return false;
        const char c = Buffer[Position];
        if (!is_blank(c))
          break;
        if (c == '\n')
        {
          ++Line;
          AtLineStart = true;
        }
        ++Position;
      }
      line = Line;
      first_on_line = AtLineStart;
      AtLineStart = false;
      std::size_t start = Position;
      for (;;)
      {
        if (Position == End)
        {
          if (!refill(start))
            break;
          continue;
        }
        if (is_blank(Buffer[Position]))
          break;
        ++Position;
      }
      token = std::string_view(Buffer.data() + start, Position - start);
      return true;
    }

  private:
    // Keeps the bytes from `keep` on, moves them to the front and reads more.
    // Returns false at the end of the stream.
    bool refill(std::size_t& keep)
    {
      const std::size_t first_kept = keep;
      const std::size_t kept = End - first_kept;
      if (kept == Buffer.size())
        Buffer.resize(Buffer.size() * 2);  // a token longer than the buffer
      std::memmove(Buffer.data(), Buffer.data() + first_kept, kept);
      // `keep` may be Position itself, so shift Position before resetting it.
      Position -= first_kept;
      keep = 0;
      End = kept;
      In.read(Buffer.data() + End, static_cast<std::streamsize>(Buffer.size() - End));
      const std::size_t got = static_cast<std::size_t>(In.gcount());
      End += got;
      return got > 0;
    }

    std::istream& In;
    std::vector<char> Buffer;
    std::size_t Position = 0;
    std::size_t End = 0;
    long long Line = 1;
    bool AtLineStart = true;
};

// ---------------------------------------------------------------------------
// ESRI headers: "key value" lines; keys compared without case at line starts.
// ---------------------------------------------------------------------------
struct EsriHeaderReader
{
    explicit EsriHeaderReader(const std::string& file_name) : FileName(file_name) {}

    // Takes one key and its value token. Unknown keys are ignored.
    void take(const std::string& key, std::string_view value_view, long long line)
    {
      const std::string value(value_view);
      if (key == "ncols")
        NCols = integer(value, key, line, HasNCols);
      else if (key == "nrows")
        NRows = integer(value, key, line, HasNRows);
      else if (key == "xllcorner" || key == "xllcenter")
      {
        X = number(value, key, line);
        HasX = true;
        XIsCentre = key == "xllcenter";
      }
      else if (key == "yllcorner" || key == "yllcenter")
      {
        Y = number(value, key, line);
        HasY = true;
        YIsCentre = key == "yllcenter";
      }
      else if (key == "cellsize")
      {
        CellSize = number(value, key, line);
        HasCellSize = true;
      }
      else if (key == "nodata_value")
      {
        NoData = number(value, key, line);
        NoDataText = value;
        HasNoData = true;
      }
      else if (key == "byteorder")
      {
        const std::string order = lower_case(value);
        if (order == "msbfirst" || order == "m")
          BigEndian = true;
        else if (order == "lsbfirst" || order == "i" || order == "l")
          BigEndian = false;
        else
          qel_fatal("\nFATAL ERROR: unknown byteorder \"" + qel_excerpt(value) + "\" in \"" + FileName +
                    "\", line " + std::to_string(line) + "; options are LSBFIRST and MSBFIRST");
      }
    }

    // The cells of an ESRI float grid are 32-bit floats, those of an ASCII
    // grid numbers in text (`label_type`).
    QelRasterHeader finish(const QelRasterReading& reading, QelLabelType label_type) const
    {
      if (!HasNCols || NCols <= 0)
        qel_fatal("\nFATAL ERROR: the header of \"" + FileName +
                  "\" does not give a positive number of columns (ncols)");
      if (!HasNRows || NRows <= 0)
        qel_fatal("\nFATAL ERROR: the header of \"" + FileName +
                  "\" does not give a positive number of rows (nrows)");
      if (!HasX || !HasY)
        qel_fatal("\nFATAL ERROR: the header of \"" + FileName +
                  "\" does not give the lower-left corner (xllcorner and yllcorner)");
      if (!HasCellSize || !(CellSize > 0) || !std::isfinite(CellSize))
        qel_fatal("\nFATAL ERROR: the header of \"" + FileName + "\" does not give a positive cell size (cellsize)");

      QelRasterHeader header;
      header.NCols = NCols;
      header.NRows = NRows;
      check_cell_count(header, FileName);
      header.DataResolution = static_cast<float>(CellSize);
      // A header that gives the centre of the lower-left cell is moved to its corner.
      header.XMinimum = static_cast<float>(XIsCentre ? X - CellSize / 2.0 : X);
      header.YMinimum = static_cast<float>(YIsCentre ? Y - CellSize / 2.0 : Y);
      header.NoData = HasNoData ? reading.header_rule(NoData, NoDataText, FileName, label_type)
                               : qel_default_nodata_rule();
      header.BigEndian = BigEndian;
      check_grid_placement(header, CellSize, FileName);
      return header;
    }

    std::string FileName;

  private:
    int integer(const std::string& value, const std::string& key, long long line, bool& seen) const
    {
      int parsed = 0;
      if (!qel_parse_int(value, parsed))
        bad_number(value, key, FileName, line);
      seen = true;
      return parsed;
    }
    double number(const std::string& value, const std::string& key, long long line) const
    {
      double parsed = 0;
      if (!qel_parse_double(value, parsed))
        bad_number(value, key, FileName, line);
      return parsed;
    }

    int NCols = 0, NRows = 0;
    double X = 0, Y = 0, CellSize = 0, NoData = 0;
    std::string NoDataText;
    bool HasNCols = false, HasNRows = false, HasX = false, HasY = false, HasCellSize = false, HasNoData = false;
    bool XIsCentre = false, YIsCentre = false, BigEndian = false;
};

bool is_number_token(std::string_view token)
{
  double value = 0;
  return qel_parse_double(token, value);
}

// Reads ESRI header lines from the scanner. Returns true and leaves the first
// cell in `first_cell` when the data start (ASCII grids).
bool scan_esri_header(TextScanner& scanner, EsriHeaderReader& reader, std::string_view& first_cell,
                      long long& first_cell_line)
{
  std::string_view token;
  long long line = 0;
  bool first_on_line = false;
  while (scanner.next(token, line, first_on_line))
  {
    if (is_number_token(token))
    {
      first_cell = token;
      first_cell_line = line;
      return true;
    }
    if (!first_on_line)
      continue;  // further words on a header line
    const std::string key = lower_case(std::string(token));
    long long value_line = 0;
    std::string_view value;
    if (!scanner.next(value, value_line, first_on_line) || value_line != line)
      qel_fatal("\nFATAL ERROR: the header key \"" + qel_excerpt(key) + "\" has no value in \"" +
                reader.FileName + "\", line " + std::to_string(line));
    reader.take(key, value, line);
  }
  return false;
}
}  // namespace

namespace
{
// The ESRI header at the start of a file; with `cells_are_fatal`, a number
// after the keys is fatal (a header file holds no cells).
QelRasterHeader read_esri_header(const std::string& file_name, const std::string& missing_prefix,
                                 bool cells_are_fatal, const QelRasterReading& reading)
{
  std::ifstream in;
  open_text_file(in, file_name, missing_prefix, cells_are_fatal);
  TextScanner scanner(in);
  EsriHeaderReader reader(file_name);
  std::string_view first_cell;
  long long first_cell_line = 0;
  if (scan_esri_header(scanner, reader, first_cell, first_cell_line) && cells_are_fatal)
    qel_fatal("\nFATAL ERROR: unexpected number \"" + qel_excerpt(std::string(first_cell)) + "\" in the header \"" +
              file_name + "\", line " + std::to_string(first_cell_line));
  return reader.finish(reading, cells_are_fatal ? QelLabelType::Float32 : QelLabelType::Exact);
}
}  // namespace

QelRasterHeader qel_read_esri_header_file(const std::string& header_file_name, const QelRasterReading& reading)
{
  return read_esri_header(header_file_name, QelHeaderFileMissing, true, reading);
}

QelRasterHeader qel_read_esri_ascii_header(const std::string& file_name, const std::string& missing_message_prefix,
                                           const QelRasterReading& reading)
{
  return read_esri_header(file_name, missing_message_prefix, false, reading);
}

QelRasterHeader qel_read_esri_ascii(const std::string& file_name, const std::string& missing_message_prefix,
                                    const std::function<void(const QelRasterHeader& header)>& on_header,
                                    const std::function<void(int row, const double* values)>& store_row,
                                    const QelRasterReading& reading)
{
  std::ifstream in;
  open_text_file(in, file_name, missing_message_prefix, false);
  TextScanner scanner(in);
  EsriHeaderReader reader(file_name);
  std::string_view token;
  long long line = 0;
  const bool has_cells = scan_esri_header(scanner, reader, token, line);
  const QelRasterHeader header = reader.finish(reading, QelLabelType::Exact);
  // Every cell takes at least one character and one separator, so a file too
  // small for the grid is refused before the grid is allocated.
  const std::int64_t file_size = qel_file_size(file_name);
  if (file_size >= 0 && file_size < 2 * header.cell_count() - 1)
    qel_fatal("\nFATAL ERROR: the ASCII grid \"" + file_name + "\" holds " + std::to_string(file_size) +
              " bytes, too few for its " + std::to_string(header.NRows) + " rows of " + std::to_string(header.NCols) +
              " cells");
  qel_set_run_grid(header.NRows, header.NCols);
  on_header(header);

  std::vector<double> row_values(static_cast<std::size_t>(header.NCols));
  bool have_token = has_cells;
  bool first_on_line = false;
  for (int row = 0; row < header.NRows; ++row)
  {
    for (int col = 0; col < header.NCols; ++col)
    {
      if (!have_token)
        qel_fatal("\nFATAL ERROR: the ASCII grid \"" + file_name + "\" ends after " +
                  std::to_string(static_cast<long long>(row) * header.NCols + col) + " of its " +
                  std::to_string(header.cell_count()) + " cells");
      if (!qel_parse_double(token, row_values[col]))
        bad_number(std::string(token), "cell", file_name, line);
      have_token = scanner.next(token, line, first_on_line);
    }
    store_row(row, row_values.data());
  }
  return header;
}
