#include "raster/QelRasterFormat.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelFileKinds.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"

const char* const QelMapInfoKey = "ENVI_map_info";
const char* const QelCoordinateSystemKey = "ENVI_coordinate_system";

namespace
{
// Cells are converted in blocks of about this many bytes per read or write.
constexpr std::size_t BlockBytes = std::size_t(8) << 20;

bool is_blank(char c)
{
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string trim(const std::string& text)
{
  std::size_t first = 0, last = text.size();
  while (first < last && is_blank(text[first]))
    ++first;
  while (last > first && is_blank(text[last - 1]))
    --last;
  return text.substr(first, last - first);
}

std::string lower_case(std::string text)
{
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool host_is_big_endian()
{
  const std::uint16_t probe = 1;
  unsigned char first_byte = 0;
  std::memcpy(&first_byte, &probe, 1);
  return first_byte == 0;
}

// Copies `width` bytes of a cell into `out` in host order.
void host_order_bytes(const unsigned char* cell, int width, bool file_big_endian, unsigned char* out)
{
  if (file_big_endian == host_is_big_endian())
    std::memcpy(out, cell, width);
  else
    for (int i = 0; i < width; ++i)
      out[i] = cell[width - 1 - i];
}


[[noreturn]] void bad_number(const std::string& token, const std::string& what, const std::string& file_name,
                             long long line)
{
  std::string message = "\nFATAL ERROR: cannot read the number \"" + qel_excerpt(token) + "\" (" + what + ") in \"" +
                        file_name + "\"";
  if (line > 0)
    message += ", line " + std::to_string(line);
  qel_fatal(message);
}

// A file name whose last part is "NULL" (or "NULL.hdr") comes from a
// parameter that was left unset, not from a file the user meant.
bool names_an_unset_parameter(const std::string& file_name)
{
  const std::size_t slash = file_name.find_last_of('/');
  std::string last = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  const std::size_t dot = last.find('.');
  if (dot != std::string::npos)
    last.erase(dot);
  return last == "NULL" || last == "Null" || last == "null";
}

[[noreturn]] void missing_file(const std::string& prefix, const std::string& file_name)
{
  if (names_an_unset_parameter(file_name))
    qel_fatal(prefix + file_name +
              "\" doesn't exist: a raster is needed here, but the parameter that names it is unset (NULL); "
              "set it to the raster's name without extension");
  qel_fatal(prefix + file_name + "\" doesn't exist" + qel_missing_raster_advice(file_name));
}

// Grids index their cells with an int, so a raster holds fewer than 2^31 cells.
void check_cell_count(const QelRasterHeader& header, const std::string& file_name)
{
  if (header.cell_count() > 2147483647LL)
    qel_fatal("\nFATAL ERROR: \"" + file_name + "\" describes " + std::to_string(header.NRows) + " rows of " +
              std::to_string(header.NCols) + " cells, more than the 2147483647 cells a raster can hold");
}

// Header files saved by some editors begin with a UTF-8 byte-order mark; it is
// not part of the first key.
void skip_byte_order_mark(std::istream& in)
{
  char mark[3] = {0, 0, 0};
  in.read(mark, 3);
  if (in.gcount() == 3 && mark[0] == '\xEF' && mark[1] == '\xBB' && mark[2] == '\xBF')
    return;
  in.clear();
  in.seekg(0);
}

// Header files are read whole; a real one is a few kilobytes, so anything
// beyond this is not a header (such as a link to a device).
constexpr std::int64_t MaximumHeaderBytes = std::int64_t(16) << 20;

// A text file opened for reading past its byte-order mark; a missing file is
// fatal with `missing_prefix`. The file must be a regular file (a directory
// is no header, and opening a pipe would block), and a header file
// (`is_header`) at most MaximumHeaderBytes long.
void open_text_file(std::ifstream& in, const std::string& file_name, const std::string& missing_prefix,
                    bool is_header)
{
  struct stat info;
  if (stat(file_name.c_str(), &info) != 0)
    missing_file(missing_prefix, file_name);
  const std::string not_regular = qel_non_regular_file_text(info.st_mode);
  if (!not_regular.empty())
    qel_fatal(missing_prefix + file_name + "\" " + not_regular);
  if (is_header && static_cast<std::int64_t>(info.st_size) > MaximumHeaderBytes)
    qel_fatal(missing_prefix + file_name + "\" holds " + std::to_string(info.st_size) +
              " bytes, more than the " + std::to_string(MaximumHeaderBytes) + " a raster header can have");
  in.open(file_name, std::ios::binary);
  if (!in.is_open())
    qel_fatal(missing_prefix + file_name + "\" cannot be opened for reading");
  skip_byte_order_mark(in);
}

// A cell size that is not finite and positive, or a corner of the grid beyond
// +-1e8 m, makes every coordinate meaningless: the header is malformed.
void check_grid_placement(const QelRasterHeader& header, double cellsize, const std::string& file_name)
{
  if (!(cellsize > 0) || !std::isfinite(cellsize) || !std::isfinite(static_cast<double>(header.DataResolution)) ||
      !(header.DataResolution > 0))
    qel_fatal("\nFATAL ERROR: the header of \"" + file_name + "\" does not give a finite, positive cell size");
  const double limit = 1e8;
  const double west = header.XMinimum, south = header.YMinimum;
  const double east = west + static_cast<double>(header.NCols) * header.DataResolution;
  const double north = south + static_cast<double>(header.NRows) * header.DataResolution;
  for (double coordinate : {west, south, east, north})
    if (!(std::fabs(coordinate) <= limit))
      qel_fatal("\nFATAL ERROR: the header of \"" + file_name +
                "\" places a corner of the grid beyond 1e8 m from the origin (x from " + std::to_string(west) +
                " to " + std::to_string(east) + ", y from " + std::to_string(south) + " to " + std::to_string(north) +
                ")");
}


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

// ===========================================================================
// Layouts, names and numbers
// ===========================================================================

QelRasterLayout qel_raster_layout(const std::string& extension)
{
  if (extension == "asc")
    return QelRasterLayout::Asc;
  if (extension == "flt")
    return QelRasterLayout::Flt;
  if (extension == "bil")
    return QelRasterLayout::Bil;
  return QelRasterLayout::Unknown;
}

std::string qel_header_file_name(const std::string& base_name)
{
  return base_name + ".hdr";
}

void qel_bad_extension(const std::string& first_line, const std::string& extension, const std::string& options)
{
  qel_notice_stream() << first_line << std::endl;
  qel_fatal("You entered: " + extension + options);
}

namespace
{
bool is_file(const std::string& name)
{
  struct stat info;
  return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_directory(const std::string& name)
{
  struct stat info;
  return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The extension of the last part of a path ("tif" of "dir/jb.tif"), empty
// when it has none; `stem` is the path without it.
std::string extension_of(const std::string& path, std::string& stem)
{
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size() ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
  {
    stem = path;
    return "";
  }
  stem = path.substr(0, dot);
  return lower_case(path.substr(dot + 1));
}

const std::string ConvertToEnvi =
    ": the programs read ENVI .bil rasters with an ENVI .hdr header; convert it with gdal_translate -of ENVI ";
}  // namespace

std::string qel_missing_raster_advice(const std::string& file_name)
{
  std::string advice;
  const std::size_t slash = file_name.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : file_name.substr(0, slash);
  if (!directory.empty() && directory[0] != '/' && !is_directory(directory))
  {
    char here[4096];
    const std::string started_in = getcwd(here, sizeof(here)) != nullptr ? std::string(" (") + here + ")" : "";
    advice += "; the directory \"" + directory +
              "\" does not exist: a relative read path is taken from the directory the program is started in" +
              started_in;
  }
  std::string base;
  if (extension_of(file_name, base) != "hdr")
    return advice;
  std::string stem;
  const std::string extension = extension_of(base, stem);
  const std::string stem_name = stem.substr(stem.find_last_of('/') + 1);
  if ((extension == "bil" || extension == "flt") && is_file(stem + ".hdr"))
    return advice + "; the raster is named with its extension: give its name without it, \"" + stem_name + "\"";
  if (!extension.empty() && is_file(base))
    return advice + "; \"" + base + "\" is not an ENVI raster" + ConvertToEnvi + base + " " + stem +
           ".bil and give the name without its extension, \"" + stem_name + "\"";
  for (const char* other : {"tif", "tiff", "TIF", "img", "asc", "dem", "nc"})
    if (is_file(base + "." + other))
      return advice + "; there is \"" + base + "." + other + "\", which is not an ENVI raster" + ConvertToEnvi +
             base + "." + other + " " + base + ".bil";
  return advice;
}

const std::string QelHeaderFileMissing = "\nFATAL ERROR: the header file \"";
const std::string QelDataFileMissing = "\nFATAL ERROR: the data file \"";

void qel_grid_size_differs(const std::string& data_file_name)
{
  qel_fatal("\nFATAL ERROR: unable to write " + data_file_name + ": the grid is not NRows x NCols");
}


// ===========================================================================
// Nodata
// ===========================================================================

QelLabelType qel_envi_label_type(int data_type)
{
  switch (data_type)
  {
    case 4:
      return QelLabelType::Float32;
    case 13:
      return QelLabelType::UnsignedInt32;
    default:
      return QelLabelType::Exact;
  }
}

double qel_label_in_cell_type(double label, QelLabelType type)
{
  switch (type)
  {
    case QelLabelType::Float32:
      return static_cast<double>(static_cast<float>(label));
    case QelLabelType::UnsignedInt32:
      return label >= 2147483648.0 && label < 4294967296.0 ? label - 4294967296.0 : label;
    case QelLabelType::Exact:
      break;
  }
  return label;
}

QelNoDataRule qel_nodata_rule(double header_value, QelLabelType type)
{
  QelNoDataRule rule;
  if (std::isnan(header_value))
  {
    rule.NoDataValue = -9999;
    rule.MatchNaN = true;
    return rule;
  }
  if (header_value > -2147483649.0 && header_value < 2147483648.0)
  {
    rule.NoDataValue = static_cast<int>(header_value);  // toward zero
    if (static_cast<double>(rule.NoDataValue) != header_value)
    {
      // A fractional nodata: its cells still read as nodata.
      rule.MatchFileValue = true;
      rule.FileValue = qel_label_in_cell_type(header_value, type);
    }
    return rule;
  }
  // Beyond the int range (such as the most negative float).
  rule.NoDataValue = -9999;
  rule.MatchFileValue = true;
  rule.FileValue = qel_label_in_cell_type(header_value, type);
  rule.MatchHuge = true;
  return rule;
}

QelNoDataRule qel_default_nodata_rule()
{
  return QelNoDataRule();
}

// ===========================================================================
// ESRI headers
// ===========================================================================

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

// ===========================================================================
// ENVI headers
// ===========================================================================

namespace
{
// Collapses runs of blanks to one blank, so "data  ignore value" is one key.
std::string normalised_key(const std::string& text)
{
  std::string key;
  bool pending_blank = false;
  for (char c : trim(text))
  {
    if (is_blank(c))
    {
      pending_blank = true;
      continue;
    }
    if (pending_blank)
      key += ' ';
    pending_blank = false;
    key += c;
  }
  return key;
}

// The text between the first "{" and the first "}" after it (from the start
// when there is no "{", to the end when there is no "}").
std::string brace_contents(const std::string& value)
{
  std::size_t open = value.find('{');
  const std::size_t begin = open == std::string::npos ? 0 : open + 1;
  const std::size_t close = value.find('}', begin);
  const std::size_t end = close == std::string::npos ? value.size() : close;
  return value.substr(begin, end - begin);
}

// One "key = value" entry of an ENVI header and the line it starts on.
struct EnviEntry
{
  std::string Value;
  long long Line = 0;
};
using EnviEntries = std::map<std::string, EnviEntry>;

// Whether two words of a header give the same value: numbers of the same
// value ("10" and "10.0"), other words alike but for case and the blanks
// around them and around the "=" of a "name=value" word.
bool same_header_word(const std::string& a, const std::string& b)
{
  const std::string first = trim(a), second = trim(b);
  double x = 0, y = 0;
  if (qel_parse_double(first, x) && qel_parse_double(second, y))
    return x == y;
  const std::size_t equals_a = first.find('='), equals_b = second.find('=');
  if (equals_a != std::string::npos && equals_b != std::string::npos)
    return lower_case(trim(first.substr(0, equals_a))) == lower_case(trim(second.substr(0, equals_b))) &&
           same_header_word(first.substr(equals_a + 1), second.substr(equals_b + 1));
  return lower_case(first) == lower_case(second);
}

// Whether two values of a header key are the same: their braces' contents
// compared word by word (the words between commas), so that a value written
// twice with other spacing is one value.
bool same_header_value(const std::string& a, const std::string& b)
{
  if (a == b)
    return true;
  const std::vector<std::string> first = qel_split_map_info(brace_contents(a));
  const std::vector<std::string> second = qel_split_map_info(brace_contents(b));
  if (first.size() != second.size())
    return false;
  for (std::size_t i = 0; i < first.size(); ++i)
    if (!same_header_word(first[i], second[i]))
      return false;
  return true;
}

// Adds one entry. ENVI readers take keys without case; a key given twice
// with two different values leaves no telling which one the writer meant
// (GDAL takes the last, this reader took the first), so it is refused.
void add_envi_entry(EnviEntries& entries, const std::string& key, const std::string& value, long long line,
                    const std::string& file_name)
{
  const auto added = entries.emplace(key, EnviEntry{value, line});
  const EnviEntry& first = added.first->second;
  if (!added.second && !same_header_value(first.Value, value))
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + file_name + "\" gives \"" + qel_excerpt(key) + "\" twice, as \"" +
              qel_excerpt(first.Value) + "\" (line " + std::to_string(first.Line) + ") and as \"" +
              qel_excerpt(value) + "\" (line " + std::to_string(line) + "); remove the line that is wrong");
}

// The entries of an ENVI header, keys in lower case. A value that opens a
// brace runs on over the following lines until it closes, so words inside a
// description never count as keys. Lines are counted from the "ENVI" line.
EnviEntries envi_entries(std::istream& in, const std::string& file_name)
{
  EnviEntries entries;
  std::string line, open_key, open_value;
  long long line_number = 1, open_line = 0;
  bool in_braces = false;
  while (std::getline(in, line))
  {
    ++line_number;
    if (in_braces)
    {
      open_value += "\n" + line;
      if (line.find('}') != std::string::npos)
      {
        in_braces = false;
        add_envi_entry(entries, open_key, open_value, open_line, file_name);
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    const std::string key = lower_case(normalised_key(line.substr(0, equals)));
    const std::string value = trim(line.substr(equals + 1));
    if (!value.empty() && value.front() == '{' && value.find('}') == std::string::npos)
    {
      in_braces = true;
      open_key = key;
      open_value = value;
      open_line = line_number;
      continue;
    }
    add_envi_entry(entries, key, value, line_number, file_name);
  }
  if (in_braces)
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + file_name + "\" opens a \"{\" for \"" + qel_excerpt(open_key) +
              "\" on line " + std::to_string(open_line) + " that is never closed");
  return entries;
}

// The header's text with CR LF and lone CR line ends (as old Mac editors
// write them) made LF.
std::string with_line_feeds(std::istream& in)
{
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
  {
    if (text[i] != '\r')
      out += text[i];
    else if (i + 1 >= text.size() || text[i + 1] != '\n')
      out += '\n';
  }
  return out;
}

// The first words of the headers of ESRI's .bil, .bip, .bsq and .flt rasters.
bool is_esri_header_key(const std::string& word)
{
  static const std::set<std::string> keys = {"byteorder", "layout",        "nrows",        "ncols",  "nbands",
                                             "nbits",     "bandrowbytes",  "totalrowbytes", "bandgapbytes",
                                             "ulxmap",    "ulymap",        "xdim",         "ydim",   "skipbytes",
                                             "pixeltype", "nodata",        "nodata_value", "xllcorner",
                                             "yllcorner", "cellsize"};
  return keys.count(lower_case(word)) != 0;
}

[[noreturn]] void not_an_envi_header(const std::string& first_word)
{
  std::string message = "\nFATAL ERROR: this is not an ENVI header file!, first line is: " + qel_excerpt(first_word);
  if (is_esri_header_key(first_word))
    message += "\nThis is an ESRI header (the .hdr of an ESRI .bil or .flt raster), not an ENVI one.";
  message += "\nThe programs read ENVI .bil rasters with an ENVI .hdr header; convert the raster with "
             "gdal_translate -of ENVI <raster> <name>.bil and give the name without its extension.";
  qel_fatal(message);
}

int envi_integer(const EnviEntries& entries, const std::string& key, const std::string& file_name, bool& found)
{
  const auto entry = entries.find(key);
  found = entry != entries.end();
  if (!found)
    return 0;
  int value = 0;
  if (!qel_parse_int(entry->second.Value, value))
    bad_number(entry->second.Value, key, file_name, entry->second.Line);
  return value;
}

double map_info_number(const std::vector<std::string>& elements, std::size_t index, const std::string& file_name,
                       long long line)
{
  double value = 0;
  if (!qel_parse_double(elements[index], value))
    bad_number(elements[index], "map info element " + std::to_string(index), file_name, line);
  return value;
}

// The value of a "name=value" element of a map info (such as "units=Meters"),
// the name compared without case or blanks; false when there is none.
bool map_info_setting(const std::vector<std::string>& elements, const std::string& name, std::string& value)
{
  for (const std::string& element : elements)
  {
    const std::size_t equals = element.find('=');
    if (equals != std::string::npos && lower_case(trim(element.substr(0, equals))) == name)
    {
      value = trim(element.substr(equals + 1));
      return true;
    }
  }
  return false;
}

// A map info that gives a setting ("units=", "rotation=") twice leaves no
// telling which one the writer meant when the two differ: refused.
void check_settings_given_once(const std::vector<std::string>& elements, const std::string& file_name,
                               long long line)
{
  std::map<std::string, std::string> settings;
  for (const std::string& element : elements)
  {
    const std::size_t equals = element.find('=');
    if (equals == std::string::npos)
      continue;
    const std::string name = lower_case(trim(element.substr(0, equals)));
    const std::string value = trim(element.substr(equals + 1));
    const auto added = settings.emplace(name, value);
    if (!added.second && !same_header_word(added.first->second, value))
      qel_fatal("\nFATAL ERROR: the map info of \"" + file_name + "\" gives " + qel_excerpt(name) + " twice, as " +
                qel_excerpt(added.first->second) + " and as " + qel_excerpt(value) + " (line " + std::to_string(line) +
                "); remove the one that is wrong");
  }
}

// Coordinates come from an unrotated grid, so a grid rotated against north
// would place every table and GeoJSON point wrongly.
void check_no_rotation(const std::vector<std::string>& elements, const std::string& file_name, long long line)
{
  std::string text;
  if (!map_info_setting(elements, "rotation", text))
    return;
  double rotation = 0;
  if (!qel_parse_double(text, rotation))
    bad_number(text, "map info rotation", file_name, line);
  if (rotation != 0)
    qel_fatal("\nFATAL ERROR: the map info of \"" + file_name + "\" gives rotation=" + qel_excerpt(text) +
              " (line " + std::to_string(line) +
              "): the grid is rotated against north, and the analyses need rows that run east-west; "
              "resample the raster to a north-up grid first");
}

// Corner and cell size from the map info. Elements 1 and 2 name the pixel
// (counted from 1, 1 at the upper-left corner of the upper-left cell) that
// elements 3 and 4 locate.
void read_map_info(const std::string& text, const std::string& file_name, long long line, QelRasterHeader& header)
{
  const std::vector<std::string> elements = qel_split_map_info(text);
  if (elements.size() < 6)
    qel_fatal("\nFATAL ERROR: the map info of \"" + file_name + "\" has " + std::to_string(elements.size()) +
              " elements; it needs at least 6 (projection, reference pixel, easting, northing, cell size)");
  const double pixel_x = map_info_number(elements, 1, file_name, line);
  const double pixel_y = map_info_number(elements, 2, file_name, line);
  const double easting = map_info_number(elements, 3, file_name, line);
  const double northing = map_info_number(elements, 4, file_name, line);
  const double cellsize = map_info_number(elements, 5, file_name, line);
  if (!(cellsize > 0) || !std::isfinite(cellsize))
    qel_fatal("\nFATAL ERROR: the map info of \"" + file_name + "\" does not give a positive cell size");
  if (!std::isfinite(easting) || !std::isfinite(northing) || !std::isfinite(pixel_x) || !std::isfinite(pixel_y))
    qel_fatal("\nFATAL ERROR: the map info of \"" + file_name + "\" does not give a finite corner");

  header.DataResolution = static_cast<float>(cellsize);
  float west = static_cast<float>(easting);
  float north = static_cast<float>(northing);
  if (pixel_x != 1.0 || pixel_y != 1.0)
  {
    west = static_cast<float>(easting - (pixel_x - 1.0) * cellsize);
    north = static_cast<float>(northing + (pixel_y - 1.0) * cellsize);
  }
  header.XMinimum = west;
  header.YMinimum = north - header.DataResolution * static_cast<float>(header.NRows);
  // Every slope, flow length and curvature takes one cell size for both
  // directions, so cells that are not square would give wrong numbers.
  double y_cellsize = cellsize;
  if (elements.size() > 6 && qel_parse_double(elements[6], y_cellsize) &&
      !(std::fabs(y_cellsize - cellsize) <= 1e-6 * cellsize))
  {
    qel_warning_stream() << "Warning! Loading ENVI DEM, but X and Y data spacing are different!" << std::endl;
    const std::string x_text = qel_format_general(cellsize, 9), y_text = qel_format_general(y_cellsize, 9);
    const std::string cells = "\nFATAL ERROR: the map info of \"" + file_name + "\" gives cells of " + x_text +
                              " in x and " + y_text + " in y (line " + std::to_string(line) + "); ";
    // Cells of a grid in degrees are seldom square; such a grid is reprojected
    // rather than resampled.
    if (qel_map_info_in_degrees({{QelMapInfoKey, text}}))
      qel_fatal(cells + "they are in degrees (geographic coordinates), and the analyses need a DEM projected in "
                        "metres: reproject it first, e.g. " +
                qel_reprojection_to_utm(west + header.NCols * cellsize / 2, north - header.NRows * y_cellsize / 2));
    qel_fatal(cells + "the analyses need square cells: resample the raster first, e.g. gdalwarp -of ENVI -tr " +
              x_text + " " + x_text + " <raster> <name>.bil");
  }
  check_grid_placement(header, cellsize, file_name);
  check_settings_given_once(elements, file_name, line);
  check_no_rotation(elements, file_name, line);
}
}  // namespace

QelRasterHeader qel_read_envi_header_file(const std::string& header_file_name, const QelRasterReading& reading,
                                          bool integer_reader)
{
  std::ifstream file;
  open_text_file(file, header_file_name, QelHeaderFileMissing, true);
  std::istringstream in(with_line_feeds(file));
  std::string first_word;
  in >> first_word;
  if (first_word != "ENVI")
    not_an_envi_header(first_word);
  std::string rest_of_first_line;
  std::getline(in, rest_of_first_line);
  const EnviEntries entries = envi_entries(in, header_file_name);

  QelRasterHeader header;
  bool found = false;
  header.NRows = envi_integer(entries, "lines", header_file_name, found);
  if (!found || header.NRows <= 0)
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name +
              "\" does not give a positive number of rows (lines)");
  header.NCols = envi_integer(entries, "samples", header_file_name, found);
  if (!found || header.NCols <= 0)
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name +
              "\" does not give a positive number of columns (samples)");
  check_cell_count(header, header_file_name);

  header.DataType = envi_integer(entries, "data type", header_file_name, header.HasDataTypeLine);
  if (!header.HasDataTypeLine)
    header.DataType = 4;
  qel_require_readable_envi_data_type(header.DataType, header_file_name, integer_reader);
  const auto nodata = entries.find("data ignore value");
  header.HasNoDataLine = nodata != entries.end();
  double nodata_value = 0;
  if (header.HasNoDataLine && !qel_parse_double(nodata->second.Value, nodata_value))
    bad_number(nodata->second.Value, "data ignore value", header_file_name, nodata->second.Line);

  const int byte_order = envi_integer(entries, "byte order", header_file_name, found);
  if (found && byte_order != 0 && byte_order != 1)
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name + "\" gives byte order " +
              std::to_string(byte_order) + "; options are 0 (little-endian) and 1 (big-endian)");
  header.BigEndian = found && byte_order == 1;

  const auto offset = entries.find("header offset");
  if (offset != entries.end())
  {
    double value = 0;
    if (!qel_parse_double(offset->second.Value, value) || value < 0 || value != std::floor(value))
      bad_number(offset->second.Value, "header offset", header_file_name, offset->second.Line);
    // An offset beyond any file saturates; the size check then refuses it.
    header.HeaderOffset = value < 9.2e18 ? static_cast<std::int64_t>(value) : INT64_MAX;
  }

  // Compressed cells would be read as raw ones.
  const auto compression = entries.find("file compression");
  if (compression != entries.end())
  {
    int value = 0;
    if (!qel_parse_int(compression->second.Value, value))
      bad_number(compression->second.Value, "file compression", header_file_name, compression->second.Line);
    if (value != 0)
      qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name + "\" gives file compression = " +
                std::to_string(value) + " (line " + std::to_string(compression->second.Line) +
                "): its data file is compressed and cannot be read; decompress the data first (gzip -d) and "
                "remove the \"file compression\" line or set it to 0");
  }

  const int bands = envi_integer(entries, "bands", header_file_name, found);
  if (found && bands <= 0)
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name + "\" gives bands = " + std::to_string(bands) +
              "; a raster has at least one band");
  header.Bands = found ? bands : 1;
  const auto interleave = entries.find("interleave");
  const std::string interleave_word =
      interleave == entries.end() ? "bsq" : qel_excerpt(lower_case(interleave->second.Value));
  // With one band every interleave is the same layout; the first band of a
  // band-sequential file is one ordinary grid.
  if (header.Bands > 1 && interleave_word != "bsq")
    qel_fatal("\nFATAL ERROR: the ENVI header \"" + header_file_name + "\" describes " + std::to_string(bands) +
              " bands interleaved as " + interleave_word +
              "; only single-band or band-sequential (bsq) files can be read");
  if (header.Bands > 1 && reading.first_time("bands", header_file_name))
    qel_warning_stream() << "Warning: the ENVI header " << header_file_name << " describes " << header.Bands
                         << " bands; only the first band is read." << std::endl;

  const auto map_info = entries.find("map info");
  if (map_info != entries.end())
  {
    const std::string text = brace_contents(map_info->second.Value);
    header.GeoReferencingStrings[QelMapInfoKey] = text;
    read_map_info(text, header_file_name, map_info->second.Line, header);
  }
  else
  {
    header.DataResolution = 1;
    qel_warning_stream() << "Warning, the ENVI header " << header_file_name
                         << " has no map info; the grid is placed at 0, 0 with a cell size of 1" << std::endl;
  }
  const auto coordinate_system = entries.find("coordinate system string");
  if (coordinate_system != entries.end())
    header.GeoReferencingStrings[QelCoordinateSystemKey] = brace_contents(coordinate_system->second.Value);

  // Taken last, so that the line naming a label comes only for a header
  // that is read.
  if (header.HasNoDataLine)
    header.NoData = reading.header_rule(nodata_value, nodata->second.Value, header_file_name,
                                        qel_envi_label_type(header.DataType));
  return header;
}

// ===========================================================================
// Header texts
// ===========================================================================

std::string qel_envi_header_text(const std::string& data_file_name, int nrows, int ncols, int ndv,
                                 const QelGeoReferencing& georeferencing)
{
  const std::size_t slash = data_file_name.find_last_of('/');
  const std::string short_name = slash == std::string::npos ? data_file_name : data_file_name.substr(slash + 1);
  std::string text = "ENVI\ndescription = {\n" + short_name + "}\n";
  text += "samples = " + std::to_string(ncols) + "\n";
  text += "lines = " + std::to_string(nrows) + "\n";
  text += "bands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 4\n";
  text += "interleave = bsq\nbyte order = 0\n";
  const auto map_info = georeferencing.find(QelMapInfoKey);
  if (map_info != georeferencing.end())
    text += "map info = {" + map_info->second + "}\n";
  else
    qel_warning_stream() << "Warning, writing ENVI file but no map info string" << std::endl;
  const auto coordinate_system = georeferencing.find(QelCoordinateSystemKey);
  if (coordinate_system != georeferencing.end())
    text += "coordinate system string = {" + coordinate_system->second + "}\n";
  else
    qel_warning_stream() << "Warning, writing ENVI file but no coordinate system string" << std::endl;
  text += "data ignore value = " + std::to_string(ndv) + "\n";
  return text;
}

std::string qel_esri_float_header_text(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv)
{
  return qel_esri_ascii_header_text(nrows, ncols, xmin, ymin, cellsize, ndv, true) + "byteorder     LSBFIRST\n";
}

std::string qel_esri_ascii_header_text(int nrows, int ncols, float xmin, float ymin, float cellsize, int ndv,
                                       bool padded_keys)
{
  // Padded keys are 14 characters wide, the ESRI float-grid convention.
  const char* const padded[] = {"ncols         ", "nrows         ", "xllcorner     ",
                                "yllcorner     ", "cellsize      ", "NODATA_value  "};
  const char* const tabbed[] = {"ncols\t", "nrows\t", "xllcorner\t", "yllcorner\t", "cellsize\t", "NODATA_value\t"};
  const char* const* keys = padded_keys ? padded : tabbed;
  std::string text;
  text += keys[0] + std::to_string(ncols) + "\n";
  text += keys[1] + std::to_string(nrows) + "\n";
  text += keys[2] + qel_format_header_number(xmin) + "\n";
  text += keys[3] + qel_format_header_number(ymin) + "\n";
  text += keys[4] + qel_format_header_number(cellsize) + "\n";
  text += keys[5] + std::to_string(ndv) + "\n";
  return text;
}

// ===========================================================================
// Binary cells
// ===========================================================================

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



// ===========================================================================
// Writing cells
// ===========================================================================

namespace
{
void write_float32_rows_to(QelOutputFile& file, int nrows, int ncols,
                           const std::function<void(int row, float* out)>& fill_row)
{
  const std::size_t row_cells = static_cast<std::size_t>(std::max(ncols, 0));
  const std::size_t row_bytes = row_cells * sizeof(float);
  const int rows_per_block =
      static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(std::max(nrows, 1), BlockBytes / std::max<std::size_t>(row_bytes, 1))));
  std::vector<float> block(row_cells * rows_per_block);
  const bool swap = host_is_big_endian();
  for (int first_row = 0; first_row < nrows; first_row += rows_per_block)
  {
    const int rows = std::min(rows_per_block, nrows - first_row);
    for (int r = 0; r < rows; ++r)
      fill_row(first_row + r, block.data() + row_cells * r);
    if (swap)
    {
      // Files are little-endian whatever the host.
      unsigned char* bytes = reinterpret_cast<unsigned char*>(block.data());
      for (std::size_t i = 0; i < row_cells * rows; ++i)
        std::reverse(bytes + 4 * i, bytes + 4 * i + 4);
    }
    file.stream().write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(row_bytes * rows));
  }
}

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

void write_grid_to(QelOutputFile& file, const TNT::Array2D<float>& grid)
{
  const int nrows = grid.dim1();
  const std::size_t row_cells = static_cast<std::size_t>(std::max(grid.dim2(), 0));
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
  write_cells(data);
  header.stream() << header_text;
  QelOutputFile::commit_pair(data, header);
}

template <typename T>
void write_float32_grid(const std::string& data_file_name, const TNT::Array2D<T>& grid)
{
  QelOutputFile file(data_file_name, true);
  write_grid_to(file, grid);
  file.commit();
}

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
  write_raster_pair(data_file_name, header_file_name, header_text, [nrows, ncols, &fill_row](QelOutputFile& data) {
    write_float32_rows_to(data, nrows, ncols, fill_row);
  });
}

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
void append_cell(std::string& line, float value)
{
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value),
                                    std::chars_format::general, 6);
  line.append(buffer, result.ptr);
}
void append_cell(std::string& line, double value)
{
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  line.append(buffer, result.ptr);
}
void append_cell(std::string& line, int value)
{
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  line.append(buffer, result.ptr);
}

template <typename T>
void write_ascii_grid(const std::string& file_name, const std::string& header_text, const TNT::Array2D<T>& grid)
{
  QelOutputFile file(file_name);
  std::ostream& out = file.stream();
  out << header_text;
  std::string line;
  for (int row = 0; row < grid.dim1(); ++row)
  {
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
      HeaderText = [grid, ndv] {
        return qel_esri_float_header_text(grid.NRows, grid.NCols, grid.XMinimum, grid.YMinimum, grid.DataResolution,
                                          ndv);
      };
      break;
    case QelRasterLayout::Bil:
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
  const std::size_t row_bytes = std::max<std::size_t>(static_cast<std::size_t>(NCols) * sizeof(float), 1);
  BlockRows = std::max<std::size_t>(1, RowFileBlockBytes / row_bytes);
  Block.resize(BlockRows * static_cast<std::size_t>(NCols));
}

QelRasterRowFile::QelRasterRowFile(QelRasterRowFile&&) noexcept = default;
QelRasterRowFile& QelRasterRowFile::operator=(QelRasterRowFile&&) noexcept = default;
QelRasterRowFile::~QelRasterRowFile() = default;

void QelRasterRowFile::write_row(const float* cells)
{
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
  if (++RowsInBlock == BlockRows)
    flush_block();
}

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
  RowsInBlock = 0;
}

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
  flush_block();
  Header->stream() << HeaderText();
  QelOutputFile::commit_pair(*Data, *Header);
}

// ===========================================================================
// Georeferencing texts
// ===========================================================================

std::vector<std::string> qel_split_map_info(const std::string& text)
{
  std::vector<std::string> elements;
  std::size_t start = 0;
  for (;;)
  {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string::npos)
    {
      elements.push_back(text.substr(start));
      return elements;
    }
    elements.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

std::string qel_georeferencing_text(const QelGeoReferencing& georeferencing, const std::string& key)
{
  const auto entry = georeferencing.find(key);
  return entry == georeferencing.end() ? std::string() : entry->second;
}

namespace
{
// Leading blanks, an optional sign and the digits that follow; 0 without digits.
int leading_integer(const std::string& text)
{
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i]))
    ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    ++i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
    ++i;
  int value = 0;
  qel_parse_int(text.substr(start, i - start), value);
  return value;
}
}  // namespace

bool qel_read_UTM_zone(const QelGeoReferencing& georeferencing, int& zone, bool& is_north)
{
  const auto map_info = georeferencing.find(QelMapInfoKey);
  if (map_info == georeferencing.end())
    return false;
  const std::vector<std::string> elements = qel_split_map_info(map_info->second);
  if (elements.size() < 9)
    return false;
  zone = leading_integer(elements[7]);
  // The hemisphere word starts with N or S ("North", "South").
  const std::string hemisphere = trim(elements[8]);
  is_north = !hemisphere.empty() && (hemisphere[0] == 'N' || hemisphere[0] == 'n');
  return zone >= 1 && zone <= 60;
}

bool qel_map_info_in_degrees(const QelGeoReferencing& georeferencing)
{
  const auto map_info = georeferencing.find(QelMapInfoKey);
  if (map_info == georeferencing.end())
    return false;
  const std::vector<std::string> elements = qel_split_map_info(map_info->second);
  std::string units;
  if (map_info_setting(elements, "units", units))
    return lower_case(units) == "degrees";
  return lower_case(trim(elements[0])).rfind("geographic", 0) == 0;
}

std::string qel_map_info_other_unit(const QelGeoReferencing& georeferencing)
{
  const auto map_info = georeferencing.find(QelMapInfoKey);
  std::string units;
  if (map_info == georeferencing.end() || !map_info_setting(qel_split_map_info(map_info->second), "units", units))
    return "";
  static const std::set<std::string> known = {"meters", "metres", "meter", "metre", "m", "degrees"};
  return known.count(lower_case(units)) != 0 ? "" : units;
}

std::string qel_georeferencing_datum(const QelGeoReferencing& georeferencing)
{
  const std::vector<std::string> elements = qel_split_map_info(qel_georeferencing_text(georeferencing, QelMapInfoKey));
  if (elements.size() > 9 && !trim(elements[9]).empty() && trim(elements[9]).find('=') == std::string::npos)
    return trim(elements[9]);
  const std::string system = qel_georeferencing_text(georeferencing, QelCoordinateSystemKey);
  const std::size_t datum = system.find("DATUM[\"");
  if (datum == std::string::npos)
    return "";
  const std::size_t start = datum + 7;
  const std::size_t end = system.find('"', start);
  return end == std::string::npos ? "" : system.substr(start, end - start);
}

QelDatumShift qel_datum_shift(const std::string& datum)
{
  // Compared by letters and digits alone: "WGS-84", "WGS_1984", "D_WGS_1984".
  std::string key;
  for (char c : datum)
    if (std::isalnum(static_cast<unsigned char>(c)))
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&key](const char* part) { return key.find(part) != std::string::npos; };
  if (has("wgs84") || has("wgs1984") || has("worldgeodeticsystem1984"))
    return QelDatumShift::None;
  const bool nad83 = has("nad83") || (has("1983") && (has("northameric") || has("nad")));
  if (nad83 || has("etrs") || has("europeanterrestrialreferencesystem") || has("gda94") || has("gda1994") ||
      has("gda2020") || has("geocentricdatumofaustralia") || has("nzgd2000"))
    return QelDatumShift::MetreOrTwo;
  return QelDatumShift::TensToHundredsOfMetres;
}

std::string qel_reprojection_to_utm(double longitude, double latitude)
{
  const std::string start = "gdalwarp -of ENVI -t_srs EPSG:";
  const std::string end = " <raster> <name>.bil";
  if (!(longitude >= -180.0 && longitude <= 180.0 && latitude >= -90.0 && latitude <= 90.0))
    return start + "<a UTM zone in metres>" + end;
  const int zone = std::min(60, 1 + static_cast<int>(std::floor((longitude + 180.0) / 6.0)));
  const bool north = latitude >= 0;
  return start + std::to_string((north ? 32600 : 32700) + zone) + end + " (WGS 84 / UTM zone " +
         std::to_string(zone) + (north ? "N" : "S") + ", the zone of its centre)";
}

int qel_UTM_central_meridian(int zone)
{
  if (zone >= 1 && zone <= 60)
    return 6 * zone - 183;
  qel_warning_stream() << "Trying to assign central meridian but you have chosen an invalid UTM zone" << std::endl
                       << "defaulting to central meridian of 0";
  return 0;
}

void qel_impose_georeferencing_UTM(QelGeoReferencing& georeferencing, int nrows, float xmin, float ymin,
                                   float cellsize, int zone, const std::string& north_marker)
{
  std::string letter = "N", word = "North", false_northing = "0";
  const char first = north_marker.empty() ? '\0' : north_marker[0];
  if (first == 'N' || first == 'n')
  {
  }
  else if (first == 'S' || first == 's')
  {
    letter = "S";
    word = "South";
    false_northing = "10000000";
  }
  else
    qel_warning_stream() << "imposing georeferencing, but I didn't understand N or S, defaulting to North."
                         << std::endl;

  const float north_edge = static_cast<float>(nrows) * cellsize + ymin;
  const std::string res = qel_format_header_number(cellsize);
  const std::string map_info = "UTM, 1, 1, " + qel_format_header_number(xmin) + ", " +
                               qel_format_header_number(north_edge) + ", " + res + ", " + res + ", " + itoa(zone) +
                               ", " + word + ", WGS-84";
  const int central_meridian = qel_UTM_central_meridian(zone);
  const std::string coordinate_system =
      "PROJCS[\"WGS_1984_UTM_Zone_" + itoa(zone) + letter +
      "\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]],PROJECTION[\"Transverse_Mercator\"],"
      "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\"," +
      itoa(central_meridian) +
      "],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\"," +
      false_northing + "],UNIT[\"Meter\",1]]";
  georeferencing[QelMapInfoKey] = map_info;
  georeferencing[QelCoordinateSystemKey] = coordinate_system;
}

std::string qel_map_info_for_grid(const std::vector<std::string>& elements, float xmin, float ymax, float cellsize,
                                  std::size_t end_element)
{
  // Elements 1, 2 and 7 on keep their own leading blanks; the cell sizes
  // follow a bare comma.
  const std::string res = qel_format_header_number(cellsize);
  std::string text = elements[0] + "," + elements[1] + "," + elements[2] + ", " + qel_format_header_number(xmin) +
                     ", " + qel_format_header_number(ymax) + "," + res + "," + res;
  for (std::size_t i = 7; i < end_element && i < elements.size(); ++i)
    text += "," + elements[i];
  return text;
}

QelGeoReferencing qel_georeferencing_with_corner(const QelGeoReferencing& georeferencing, float new_xmin,
                                                 float new_ymax)
{
  QelGeoReferencing updated = georeferencing;
  const auto map_info = georeferencing.find(QelMapInfoKey);
  if (map_info == georeferencing.end())
    return updated;
  const std::vector<std::string> e = qel_split_map_info(map_info->second);
  if (e.size() < 10)
    return updated;
  updated[QelMapInfoKey] = e[0] + "," + e[1] + "," + e[2] + ", " + qel_format_header_number(new_xmin) + ", " +
                           qel_format_header_number(new_ymax) + "," + e[5] + "," + e[6] + "," + e[7] + "," + e[8] +
                           "," + e[9];
  return updated;
}

bool qel_same_georeferencing(const QelGeoReferencing& a, const QelGeoReferencing& b)
{
  return qel_georeferencing_text(a, QelMapInfoKey) == qel_georeferencing_text(b, QelMapInfoKey) &&
         qel_georeferencing_text(a, QelCoordinateSystemKey) == qel_georeferencing_text(b, QelCoordinateSystemKey);
}

// ===========================================================================
// UTM zone and latitude/longitude
// ===========================================================================

namespace
{
// WGS 84 in the converter's table of ellipsoids.
constexpr int WGS84Ellipsoid = 22;
}  // namespace

QelGridUTMZone::QelGridUTMZone(const QelGeoReferencing& georeferencing, int ndv) : NoDataValue(ndv)
{
  int zone = 0;
  bool is_north = false;
  HasZone = qel_read_UTM_zone(georeferencing, zone, is_north);
  if (HasZone)
  {
    Zone = zone;
    IsNorth = is_north;
  }
}

void QelGridUTMZone::information(int& zone, bool& is_north) const
{
  zone = HasZone ? Zone : NoDataValue;
  is_north = HasZone && IsNorth;
}

void QelGridUTMZone::lat_long(double easting, double northing, const QelCoordinateConverterLLandUTM& converter,
                              double& lat, double& longitude) const
{
  if (HasZone)
    converter.UTMtoLL(WGS84Ellipsoid, northing, easting, Zone, IsNorth, lat, longitude);
  // Outside the zone's domain, as without a zone, there is no position.
  if (!HasZone || lat == QelCoordinateConverterLLandUTM::NoPosition)
    lat = longitude = NoDataValue;
}

void QelGridUTMZone::UTM(double lat, double longitude, const QelCoordinateConverterLLandUTM& converter,
                         double& northing, double& easting) const
{
  if (HasZone)
    converter.LLtoUTM_ForceZone(WGS84Ellipsoid, lat, longitude, northing, easting, Zone);
  else
    northing = easting = NoDataValue;
}

QelGridLatLong::QelGridLatLong(int nrows, float xmin, float ymin, float cellsize, int ndv,
                               const QelGeoReferencing& georeferencing)
    : NRows(nrows), XMinimum(xmin), YMinimum(ymin), DataResolution(cellsize), Zone(georeferencing, ndv)
{
  if (!Zone.has_zone() || nrows <= 0)
    return;
  int zone = 0;
  bool is_north = false;
  Zone.information(zone, is_north);
  RowTerms.reserve(static_cast<std::size_t>(nrows));
  for (int row = 0; row < nrows; ++row)
  {
    double x = 0, y = 0;
    centre(row, 0, x, y);
    RowTerms.push_back(Converter.northing_terms(y, zone, is_north));
  }
}

void QelGridLatLong::cell(int row, int col, double& lat, double& longitude) const
{
  double x = 0, y = 0;
  centre(row, col, x, y);
  if (row >= 0 && static_cast<std::size_t>(row) < RowTerms.size())
  {
    RowTerms[static_cast<std::size_t>(row)].lat_long(x, lat, longitude);
    if (lat == QelCoordinateConverterLLandUTM::NoPosition)
      lat = longitude = Zone.nodata_value();
  }
  else
    point(x, y, lat, longitude);
}

void qel_UTM_information(const QelGeoReferencing& georeferencing, int ndv, int& zone, bool& is_north)
{
  QelGridUTMZone(georeferencing, ndv).information(zone, is_north);
}

void qel_UTM_to_lat_long(const QelGeoReferencing& georeferencing, int ndv, double easting, double northing,
                         const QelCoordinateConverterLLandUTM& converter, double& lat, double& longitude)
{
  QelGridUTMZone(georeferencing, ndv).lat_long(easting, northing, converter, lat, longitude);
}

void qel_cell_lat_long(int nrows, float xmin, float ymin, float cellsize, const QelGeoReferencing& georeferencing,
                       int ndv, int row, int col, const QelCoordinateConverterLLandUTM& converter, double& lat,
                       double& longitude)
{
  double x = 0, y = 0;
  qel_cell_centre(nrows, xmin, ymin, cellsize, row, col, x, y);
  qel_UTM_to_lat_long(georeferencing, ndv, x, y, converter, lat, longitude);
}
