// Helpers shared by several QelRasterFormat*.cpp files, one definition for all
// of them. They are internal to the raster formats; their interface is
// QelRasterFormat.hpp.
#ifndef QelRasterFormatInternal_HPP
#define QelRasterFormatInternal_HPP

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "raster/QelRasterFormat.hpp"

namespace qel_raster_format
{
// Cells are converted in blocks of about this many bytes per read or write.
inline constexpr std::size_t BlockBytes = std::size_t(8) << 20;

inline bool is_blank(char c)
{
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

inline std::string trim(const std::string& text)
{
  std::size_t first = 0, last = text.size();
  while (first < last && is_blank(text[first]))
    ++first;
  while (last > first && is_blank(text[last - 1]))
    --last;
  return text.substr(first, last - first);
}

inline std::string lower_case(std::string text)
{
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

inline bool host_is_big_endian()
{
  const std::uint16_t probe = 1;
  unsigned char first_byte = 0;
  std::memcpy(&first_byte, &probe, 1);
  return first_byte == 0;
}

// Fatal: `token` is not a number (`what` says which, `line` where; 0 for no line).
[[noreturn]] void bad_number(const std::string& token, const std::string& what, const std::string& file_name,
                             long long line);

// Fatal: `file_name` does not exist; the message starts with `prefix`.
[[noreturn]] void missing_file(const std::string& prefix, const std::string& file_name);

// Grids index their cells with an int, so a raster holds fewer than 2^31 cells.
void check_cell_count(const QelRasterHeader& header, const std::string& file_name);

// A text file opened for reading past its byte-order mark; a missing file is
// fatal with `missing_prefix`. The file must be a regular file (a directory
// is no header, and opening a pipe would block), and a header file
// (`is_header`) at most MaximumHeaderBytes long.
void open_text_file(std::ifstream& in, const std::string& file_name, const std::string& missing_prefix,
                    bool is_header);

// A cell size that is not finite and positive, or a corner of the grid beyond
// +-1e8 m, makes every coordinate meaningless: the header is malformed.
void check_grid_placement(const QelRasterHeader& header, double cellsize, const std::string& file_name);

// The value of a "name=value" element of a map info (such as "units=Meters"),
// the name compared without case or blanks; false when there is none.
bool map_info_setting(const std::vector<std::string>& elements, const std::string& name, std::string& value);
}  // namespace qel_raster_format

#endif
