// The raster formats' layouts, names and numbers, and the checks that their
// header readers share. The other topics are each in a file of their own:
// QelRasterFormatNoData.cpp, QelRasterFormatEsri.cpp, QelRasterFormatEnvi.cpp,
// QelRasterFormatHeaderTexts.cpp, QelRasterFormatBinaryCells.cpp,
// QelRasterFormatWriting.cpp, QelRasterFormatGeoreferencing.cpp and
// QelRasterFormatUTM.cpp.
#include "raster/QelRasterFormat.hpp"
#include "raster/QelRasterFormatInternal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelFileKinds.hpp"
#include "toolbox/QelReport.hpp"

using qel_raster_format::lower_case;

// Gives the raster readers and writers their file names and layouts, and stops the run when a file
// or header cannot be used. Opening a text file examines it on disk first, then opens it and
// leaves the stream at the first real character. The size and placement checks work on a header
// already parsed. Failures end in qel_fatal, and a missing file first passes through a search of
// the disk for near-miss names, so that the message can say what to change.
const char* const QelMapInfoKey = "ENVI_map_info";
const char* const QelCoordinateSystemKey = "ENVI_coordinate_system";

namespace
{
// A file name whose last part is "NULL" (or "NULL.hdr") comes from a
// parameter that was left unset, not from a file the user meant.
bool names_an_unset_parameter(const std::string& file_name)
{
  // "out/NULL.hdr" gives "NULL.hdr" and then "NULL". The cut is at the first dot, so
  // "NULL.bil.hdr" is recognised as well.
  const std::size_t slash = file_name.find_last_of('/');
  std::string last = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  const std::size_t dot = last.find('.');
  if (dot != std::string::npos)
    last.erase(dot);
  return last == "NULL" || last == "Null" || last == "null";
}

// Header files saved by some editors begin with a UTF-8 byte-order mark; it is
// not part of the first key.
void skip_byte_order_mark(std::istream& in)
{
  char mark[3] = {0, 0, 0};
  in.read(mark, 3);
  if (in.gcount() == 3 && mark[0] == '\xEF' && mark[1] == '\xBB' && mark[2] == '\xBF')
    return;
  // A file shorter than three bytes leaves the stream failed, and seekg does nothing on a failed
  // stream, so the state must be cleared before going back to the start.
  in.clear();
  in.seekg(0);
}

// Header files are read whole; a real one is a few kilobytes, so anything
// beyond this is not a header (such as a link to a device).
constexpr std::int64_t MaximumHeaderBytes = std::int64_t(16) << 20;
}  // namespace

namespace qel_raster_format
{
// A `line` of zero or less leaves the line number out of the message.
[[noreturn]] void bad_number(const std::string& token, const std::string& what, const std::string& file_name,
                             long long line)
{
  std::string message = "\nFATAL ERROR: cannot read the number \"" + qel_excerpt(token) + "\" (" + what + ") in \"" +
                        file_name + "\"";
  if (line > 0)
    message += ", line " + std::to_string(line);
  qel_fatal(message);
}

// `prefix` must end with an opening quote, which is closed here after the name. The unset
// parameter is tested first because advice about directories or conversion would mislead there.
[[noreturn]] void missing_file(const std::string& prefix, const std::string& file_name)
{
  if (names_an_unset_parameter(file_name))
    qel_fatal(prefix + file_name +
              "\" doesn't exist: a raster is needed here, but the parameter that names it is unset (NULL); "
              "set it to the raster's name without extension");
  qel_fatal(prefix + file_name + "\" doesn't exist" + qel_missing_raster_advice(file_name));
}

void check_cell_count(const QelRasterHeader& header, const std::string& file_name)
{
  // The product is formed in 64 bits, so it can be compared before anything is narrowed to int:
  // 50000 x 50000 gives 2500000000 and is refused, 46340 x 46340 gives 2147395600 and passes.
  if (header.cell_count() > 2147483647LL)
    qel_fatal("\nFATAL ERROR: \"" + file_name + "\" describes " + std::to_string(header.NRows) + " rows of " +
              std::to_string(header.NCols) + " cells, more than the 2147483647 cells a raster can hold");
}

void open_text_file(std::ifstream& in, const std::string& file_name, const std::string& missing_prefix,
                    bool is_header)
{
  struct stat info;
  if (stat(file_name.c_str(), &info) != 0)
    missing_file(missing_prefix, file_name);
  // The kind of file is judged from its mode before it is opened, so a directory or device is
  // never read from.
  const std::string not_regular = qel_non_regular_file_text(info.st_mode);
  if (!not_regular.empty())
    qel_fatal(missing_prefix + file_name + "\" " + not_regular);
  // The limit holds for headers alone, since an ASCII grid keeps its cells in the same file and
  // may be far larger.
  if (is_header && static_cast<std::int64_t>(info.st_size) > MaximumHeaderBytes)
    qel_fatal(missing_prefix + file_name + "\" holds " + std::to_string(info.st_size) +
              " bytes, more than the " + std::to_string(MaximumHeaderBytes) + " a raster header can have");
  in.open(file_name, std::ios::binary);
  if (!in.is_open())
    qel_fatal(missing_prefix + file_name + "\" cannot be opened for reading");
  skip_byte_order_mark(in);
}

void check_grid_placement(const QelRasterHeader& header, double cellsize, const std::string& file_name)
{
  // Both forms of the cell size are tested because a tiny positive double, such as 1e-60, becomes
  // 0 as a float. Writing the test as !(x > 0) also catches NaN.
  if (!(cellsize > 0) || !std::isfinite(cellsize) || !std::isfinite(static_cast<double>(header.DataResolution)) ||
      !(header.DataResolution > 0))
    qel_fatal("\nFATAL ERROR: the header of \"" + file_name + "\" does not give a finite, positive cell size");
  const double limit = 1e8;
  const double west = header.XMinimum, south = header.YMinimum;
  // Widened to double before multiplying: a west edge of 500000 with 1000 columns of 30 gives an
  // east edge of 530000.
  const double east = west + static_cast<double>(header.NCols) * header.DataResolution;
  const double north = south + static_cast<double>(header.NRows) * header.DataResolution;
  for (double coordinate : {west, south, east, north})
    if (!(std::fabs(coordinate) <= limit))
      qel_fatal("\nFATAL ERROR: the header of \"" + file_name +
                "\" places a corner of the grid beyond 1e8 m from the origin (x from " + std::to_string(west) +
                " to " + std::to_string(east) + ", y from " + std::to_string(south) + " to " + std::to_string(north) +
                ")");
}
}  // namespace qel_raster_format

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
  // std::endl flushes this line before qel_fatal ends the run.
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
  // Dots that start no extension are one in a directory ("v1.2/jb"), one at the very end ("jb.")
  // and one that begins the name (".hdr").
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size() ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
  {
    stem = path;
    return "";
  }
  stem = path.substr(0, dot);
  // Only the extension is lowered; `stem` keeps its case because it is used again as a path.
  return lower_case(path.substr(dot + 1));
}

// Ends in a blank because the input and output names of the command are appended directly.
const std::string ConvertToEnvi =
    ": the programs read ENVI .bil rasters with an ENVI .hdr header; convert it with gdal_translate -of ENVI ";
}  // namespace

// Tests the likeliest mistakes in turn and returns at the first match; the directory advice, if
// any, stays in front of it. For "dem/jb.bil.hdr", `base` is "dem/jb.bil", `stem` "dem/jb" and
// `stem_name` "jb".
std::string qel_missing_raster_advice(const std::string& file_name)
{
  std::string advice;
  const std::size_t slash = file_name.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : file_name.substr(0, slash);
  if (!directory.empty() && directory[0] != '/' && !is_directory(directory))
  {
    char here[4096];
    // When getcwd fails, the advice is given without the starting directory.
    const std::string started_in = getcwd(here, sizeof(here)) != nullptr ? std::string(" (") + here + ")" : "";
    advice += "; the directory \"" + directory +
              "\" does not exist: a relative read path is taken from the directory the program is started in" +
              started_in;
  }
  std::string base;
  // Only a header's name is searched further; a missing data file gets at most the directory
  // advice.
  if (extension_of(file_name, base) != "hdr")
    return advice;
  std::string stem;
  const std::string extension = extension_of(base, stem);
  // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole stem is kept.
  const std::string stem_name = stem.substr(stem.find_last_of('/') + 1);
  if ((extension == "bil" || extension == "flt") && is_file(stem + ".hdr"))
    return advice + "; the raster is named with its extension: give its name without it, \"" + stem_name + "\"";
  // Reached for "dem/jb.tif.hdr" when "dem/jb.tif" exists: the command then converts "dem/jb.tif"
  // to "dem/jb.bil".
  if (!extension.empty() && is_file(base))
    return advice + "; \"" + base + "\" is not an ENVI raster" + ConvertToEnvi + base + " " + stem +
           ".bil and give the name without its extension, \"" + stem_name + "\"";
  // The first name found wins, and case matters where the file system distinguishes it, hence both
  // "tif" and "TIF".
  for (const char* other : {"tif", "tiff", "TIF", "img", "asc", "dem", "nc"})
    if (is_file(base + "." + other))
      return advice + "; there is \"" + base + "." + other + "\", which is not an ENVI raster" + ConvertToEnvi +
             base + "." + other + " " + base + ".bil";
  return advice;
}

// A const at namespace scope is private to its file by default; the extern declarations in the
// header are what let other files link to these two.
const std::string QelHeaderFileMissing = "\nFATAL ERROR: the header file \"";
const std::string QelDataFileMissing = "\nFATAL ERROR: the data file \"";

// qel_write_raster_cells calls this before choosing a writer, so a grid of the wrong size stops
// the run with the files on disk untouched.
void qel_grid_size_differs(const std::string& data_file_name)
{
  qel_fatal("\nFATAL ERROR: unable to write " + data_file_name + ": the grid is not NRows x NCols");
}
