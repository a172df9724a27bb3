#include "TestPrograms.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qeltest
{
CommandResult run_program_in(const std::string& program, const std::string& working_dir,
                             const std::string& arguments)
{
  return run_command("'" + program_path(program) + "' " + arguments, working_dir);
}

std::set<std::string> directory_set(const std::string& path)
{
  const std::vector<std::string> names = list_directory(path);
  return std::set<std::string>(names.begin(), names.end());
}

std::set<std::string> added_files(const std::set<std::string>& before, const std::set<std::string>& after)
{
  std::set<std::string> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::inserter(added, added.begin()));
  return added;
}

bool has_tool(const std::string& tool)
{
  return run_command("command -v " + tool + " >/dev/null 2>&1").exit_status == 0;
}

std::string last_line(const std::string& text)
{
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n')
    trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

bool CsvTable::has_column(const std::string& name) const
{
  const std::vector<std::string> all = names();
  return std::find(all.begin(), all.end(), name) != all.end();
}

std::size_t CsvTable::column(const std::string& name) const
{
  const std::vector<std::string> all = names();
  const auto found = std::find(all.begin(), all.end(), name);
  EXPECT_NE(found, all.end()) << name << " in " << header;
  return static_cast<std::size_t>(found - all.begin());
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
