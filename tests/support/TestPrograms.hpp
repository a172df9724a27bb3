// Helpers of the end-to-end program suites: the answers and help tables of a
// program, its example parameter files, and CSV tables read back by column
// name. Running a program and listing what it added are in TestSupport.hpp.
#ifndef QELMO_TEST_PROGRAMS_HPP
#define QELMO_TEST_PROGRAMS_HPP

#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.hpp"

namespace qeltest
{
// True when the command is on the PATH.
bool has_tool(const std::string& tool);

// The last line of a program's output, without its line end.
std::string last_line(const std::string& text);

// An example parameter file of examples/ with its read path pointed at the
// examples folder and its write path at `write_dir`.
std::string example_driver_in(const std::string& example, const std::string& write_dir);

// Checks a citation or version answer of `program` to `word` in a scratch
// directory: status 0, nothing on standard error, the answer file holding
// `contents` beside the marker and nothing else, and a banner of at least
// `framed_lines` lines 57 characters wide (the citation and version lines,
// printed whole, apart).
void expect_answer(const std::string& program, const std::string& word, const std::string& answer_file,
                   const std::string& contents, int framed_lines);

// A CSV table: its header line and its rows split into fields (quoted
// fields may hold commas).
struct CsvTable
{
    std::string header;
    std::vector<std::vector<std::string>> rows;

    std::vector<std::string> names() const;
    bool has_column(const std::string& name) const;
    // The position of a column; a name the header lacks fails the test.
    std::size_t column(const std::string& name) const;
    std::vector<int> int_column(const std::string& name) const;
    std::vector<double> double_column(const std::string& name) const;
};
CsvTable read_csv(const std::string& path);

// The key rows of a help table ("name,type,default,description,guidance",
// its first row the version) by key, and how many keys each type has.
struct HelpTable
{
    std::map<std::string, std::vector<std::string>> ByKey;
    std::map<std::string, int> PerType;
};
HelpTable read_help_table(const std::string& path);

// A key of a help table with its type and default text.
struct HelpEntry
{
    const char* key;
    const char* type;
    const char* default_text;
};
void expect_help_entries(const HelpTable& help, const std::vector<HelpEntry>& entries);
}  // namespace qeltest

#endif
