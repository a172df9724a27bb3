// Helpers of the end-to-end program suites: runs of a program on a parameter
// file in a scratch directory, and CSV tables read back by column.
#ifndef QELMO_TEST_PROGRAMS_HPP
#define QELMO_TEST_PROGRAMS_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "TestSupport.hpp"

namespace qeltest
{
// A parameter file whose read and write paths are `dir`, reading the DEM
// "dem" and writing under the prefix "run", followed by `switches`.
std::string scratch_driver_text(const ScratchDir& dir, const std::string& switches);
// The parameter file `driver` (such as an example's) with its read path set to
// the examples folder and its write path to `dir`.
std::string example_driver_text(std::string driver, const ScratchDir& dir);
// Writes dir/run.driver from scratch_driver_text and runs the program on it.
CommandResult run_program_with_driver(const std::string& program, const ScratchDir& dir,
                                      const std::string& switches);

// A CSV table as lines split at their commas (fields_of), by column name.
struct CsvTable
{
    std::string header;
    std::vector<std::vector<std::string>> rows;

    // The position of the column; a failure of the test when there is none.
    std::size_t column(const std::string& name) const;
    std::vector<int> int_column(const std::string& name) const;
    std::vector<double> double_column(const std::string& name) const;
};

CsvTable read_csv(const std::string& path);
}  // namespace qeltest

#endif
