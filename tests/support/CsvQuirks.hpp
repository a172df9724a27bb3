// The text quirks of CSV files written by other tools (a byte-order mark,
// CR LF or CR line ends, blank lines, quoted fields), each applied to a plain
// file with LF line ends: the tables a program reads must give the values of
// the plain file whatever quirk they carry.
#ifndef QELMO_CSV_QUIRKS_HPP
#define QELMO_CSV_QUIRKS_HPP

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "toolbox/QelTableWriter.hpp"

namespace qeltest
{
// `text` with every LF replaced by `line_end`.
inline std::string with_line_ends(const std::string& text, const std::string& line_end)
{
  std::string result;
  for (char c : text)
    result += c == '\n' ? line_end : std::string(1, c);
  return result;
}

// Every field of every line quoted, inner quotes doubled.
inline std::string with_every_field_quoted(const std::string& text)
{
  std::istringstream lines(text);
  std::string line, result;
  while (std::getline(lines, line))
  {
    const std::vector<std::string> fields = qel_split_csv_fields(line);
    for (std::size_t i = 0; i < fields.size(); ++i)
    {
      std::string quoted;
      for (char c : fields[i])
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      result += (i == 0 ? "\"" : ",\"") + quoted + "\"";
    }
    result += "\n";
  }
  return result;
}

// Blank lines (empty, of blanks, of a tab, a lone CR LF) before the first
// line, between every two lines and after the last.
inline std::string with_blank_lines(const std::string& text)
{
  std::string result = "\n  \n";
  for (char c : text)
    result += c == '\n' ? std::string("\n\n\t\n\r\n") : std::string(1, c);
  return result;
}

struct CsvQuirk
{
    const char* name;
    std::function<std::string(const std::string&)> apply;
};

inline const std::vector<CsvQuirk>& csv_quirks()
{
  static const std::vector<CsvQuirk> quirks = {
      {"byte-order mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
      {"CR LF line ends", [](const std::string& t) { return with_line_ends(t, "\r\n"); }},
      {"CR line ends", [](const std::string& t) { return with_line_ends(t, "\r"); }},
      {"blank lines", with_blank_lines},
      {"quoted fields", with_every_field_quoted},
      {"all at once",
       [](const std::string& t) {
         return "\xEF\xBB\xBF" + with_line_ends(with_blank_lines(with_every_field_quoted(t)), "\r");
       }},
  };
  return quirks;
}
}  // namespace qeltest

#endif
