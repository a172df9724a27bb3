// Reading back what the programs write, for the end-to-end suites: CSV tables
// as header and rows split by the library's own field splitter (quoted fields,
// such as the help files' texts, stay whole; TestPrograms.hpp's reader splits
// at every comma), and lines of a program's standard output.
#ifndef QELMO_TEST_PROGRAM_TABLES_HPP
#define QELMO_TEST_PROGRAM_TABLES_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "toolbox/QelTableWriter.hpp"
#include "TestSupport.hpp"

namespace qeltest
{
// A CSV file as its header fields and rows of fields.
struct Table
{
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    // The position of a column; a missing column fails the test.
    std::size_t at(const std::string& name) const
    {
      const auto found = std::find(header.begin(), header.end(), name);
      EXPECT_NE(found, header.end()) << name;
      return static_cast<std::size_t>(found - header.begin());
    }
    double number(std::size_t row, const std::string& name) const { return std::stod(rows.at(row).at(at(name))); }
};

// The table at `path`; empty lines are skipped, a missing file gives no header.
inline Table read_table(const std::string& path)
{
  const std::vector<std::string> lines = file_lines(path);
  Table table;
  if (lines.empty())
    return table;
  table.header = qel_split_csv_fields(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty())
      table.rows.push_back(qel_split_csv_fields(lines[i]));
  return table;
}

// True when `line` is one whole line of `text`.
inline bool has_line(const std::string& text, const std::string& line)
{
  const std::vector<std::string> lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
}  // namespace qeltest

#endif
