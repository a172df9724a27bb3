// Helpers of the end-to-end program suites: running a built program, the
// files a run added, and CSV tables read back by column name.
#ifndef QELMO_TEST_PROGRAMS_HPP
#define QELMO_TEST_PROGRAMS_HPP

#include <set>
#include <string>
#include <vector>

#include "TestSupport.hpp"

namespace qeltest
{
// Runs the program of this project named `program` in `working_dir` with the
// (already quoted) arguments.
CommandResult run_program_in(const std::string& program, const std::string& working_dir,
                             const std::string& arguments);

// The names in a directory, and those of `after` that `before` lacks.
std::set<std::string> directory_set(const std::string& path);
std::set<std::string> added_files(const std::set<std::string>& before, const std::set<std::string>& after);

// True when the command is on the PATH.
bool has_tool(const std::string& tool);

// The last line of a program's output, without its line end.
std::string last_line(const std::string& text);

// A CSV table: its header line and its rows split at the commas.
struct CsvTable
{
    std::string header;
    std::vector<std::vector<std::string>> rows;

    std::vector<std::string> names() const { return fields_of(header); }
    bool has_column(const std::string& name) const;
    // The position of a column; a name the header lacks fails the test.
    std::size_t column(const std::string& name) const;
    std::vector<int> int_column(const std::string& name) const;
    std::vector<double> double_column(const std::string& name) const;
};
CsvTable read_csv(const std::string& path);
}  // namespace qeltest

#endif
