#include "TestPrograms.hpp"

#include <algorithm>
#include <fstream>

namespace qeltest
{
std::string scratch_driver_text(const ScratchDir& dir, const std::string& switches)
{
  return "# test run\nread path: " + dir.path() + "/\nread fname: dem\nwrite path: " + dir.path() +
         "/\nwrite fname: run\n" + switches;
}

std::string example_driver_text(std::string driver, const ScratchDir& dir)
{
  auto replace_line = [&driver](const std::string& key, const std::string& value) {
    const auto at = driver.find("\n" + key + ":");
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos)
      return;
    const auto end = driver.find('\n', at + 1);
    driver.replace(at + 1, end - at - 1, key + ": " + value);
  };
  replace_line("read path", examples_path(""));
  replace_line("write path", dir.path() + "/");
  return driver;
}

CommandResult run_program_with_driver(const std::string& program, const ScratchDir& dir,
                                      const std::string& switches)
{
  write_file(dir.file("run.driver"), scratch_driver_text(dir, switches));
  return run_program(program, dir.path(), "'" + dir.path() + "/' run.driver");
}

std::size_t CsvTable::column(const std::string& name) const
{
  const std::vector<std::string> names = fields_of(header);
  const auto found = std::find(names.begin(), names.end(), name);
  EXPECT_NE(found, names.end()) << name << " in " << header;
  return static_cast<std::size_t>(found - names.begin());
}

std::vector<int> CsvTable::int_column(const std::string& name) const
{
  const std::size_t index = column(name);
  std::vector<int> values;
  for (const auto& row : rows)
    values.push_back(std::stoi(row.at(index)));
  return values;
}

std::vector<double> CsvTable::double_column(const std::string& name) const
{
  const std::size_t index = column(name);
  std::vector<double> values;
  for (const auto& row : rows)
    values.push_back(std::stod(row.at(index)));
  return values;
}

CsvTable read_csv(const std::string& path)
{
  CsvTable table;
  std::ifstream in(path);
  std::getline(in, table.header);
  for (std::string line; std::getline(in, line);)
    table.rows.push_back(fields_of(line));
  return table;
}
}  // namespace qeltest
