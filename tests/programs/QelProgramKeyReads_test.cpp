// Every key constant a program's steps read is declared by its parameter
// table. The steps read their settings through key constants only (the reads
// by name are the start-up's), so a misspelt key does not compile; what the
// compiler cannot see is a constant, shared or the program's own, that the
// program's table leaves out, which would read as false, 0, 0.0 or "". The
// scan takes every key constant the sources of a program's folder name and
// names each one its table does not declare.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../../programs/qelmo-basic-metrics/parameters.hpp"
#include "../../programs/qelmo-channel-extraction/parameters.hpp"
#include "../../programs/qelmo-chi-mapping/parameters.hpp"
#include "../../programs/qelmo-cosmo-tool/parameters.hpp"
#include "../../programs/qelmo-hillslope-channel-coupling/parameters.hpp"
#include "TestSupport.hpp"

namespace
{
// The key constants a source names: a program's own (keys::) or a shared one
// (qel_keys::).
std::set<std::string> keys_read(const std::string& source)
{
  std::set<std::string> keys;
  const std::regex constant(R"re(\b(?:keys|qel_keys)::([A-Za-z_][A-Za-z0-9_]*))re");
  for (std::sregex_iterator match(source.begin(), source.end(), constant), end; match != end; ++match)
    keys.insert((*match)[1].str());
  return keys;
}
std::vector<std::string> undeclared_keys(const std::set<std::string>& keys, const QelParameterTable& table)
{
  std::vector<std::string> undeclared;
  for (const std::string& key : keys)
    if (!table.declares(key))
      undeclared.push_back(key);
  return undeclared;
}

// Every source file of the program's folder, one after the other.
std::string program_sources(const std::string& program)
{
  std::string sources;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QELMO_PROGRAMS_DIR) + "/" + program))
    if (entry.path().extension() == ".cpp")
      sources += qeltest::read_file(entry.path().string()) + "\n";
  return sources;
}

std::string joined(const std::vector<std::string>& words)
{
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : ", ") + word;
  return text;
}
// Each program's folder with its parameter table.
struct ProgramTable
{
    const char* program;
    std::function<QelParameterTable()> table;
};
const ProgramTable kPrograms[] = {{"qelmo-basic-metrics", basic_metrics_parameters},
                                  {"qelmo-channel-extraction", channel_extraction_parameters},
                                  {"qelmo-chi-mapping", chi_mapping_parameters},
                                  {"qelmo-cosmo-tool", cosmo_tool_parameters},
                                  {"qelmo-hillslope-channel-coupling", coupling_parameters}};
}  // namespace

TEST(QelProgramKeyReads, ScanFindsEveryKeyConstant)
{
  const std::string source = R"(
    if (parameters.get(keys::print_fill_raster) && run.on(qel_keys::write_hillshade)) {}
    const int n = run.count(keys::n_iterations) + static_cast<int>(parameters.get(qel_keys::A_0));
    for (const QelBoolKey& key : {std::cref(keys::find_basins), std::cref(keys::print_chi_data_maps)}) {}
    const int other = other_keys::not_ours;
  )";
  const std::set<std::string> expected = {"print_fill_raster", "write_hillshade", "n_iterations", "A_0",
                                          "find_basins", "print_chi_data_maps"};
  EXPECT_EQ(keys_read(source), expected);

  QelParameterTable table;
  for (const std::string& key : expected)
    if (key != "find_basins")
      table.add(QelBoolKey(key, false, "", ""));
  table.add(QelBoolKey("find_basin", false, "", ""));
  EXPECT_EQ(undeclared_keys(keys_read(source), table), std::vector<std::string>{"find_basins"});
}

TEST(QelProgramKeyReads, EveryKeyAProgramReadsIsDeclaredByItsTable)
{
  for (const ProgramTable& program : kPrograms)
  {
    SCOPED_TRACE(program.program);
    const std::set<std::string> keys = keys_read(program_sources(program.program));
    // Each program reads dozens of its keys in its steps; far fewer found
    // would mean the scan no longer recognises the constants.
    EXPECT_GT(keys.size(), 20u);
    const std::vector<std::string> undeclared = undeclared_keys(keys, program.table());
    EXPECT_TRUE(undeclared.empty()) << "read but not declared by the table: " << joined(undeclared);
  }
}

// A grid bound is checked only when one of its reading switches is on, so a
// misspelt switch in that list would never let the check run.
TEST(QelProgramKeyReads, EverySwitchThatGatesAGridBoundIsADeclaredSwitch)
{
  for (const ProgramTable& program : kPrograms)
  {
    SCOPED_TRACE(program.program);
    const QelParameterTable table = program.table();
    for (const auto& range : table.ranges())
      for (const std::string& reader : range.second.GridBoundReaders)
        EXPECT_EQ(table.bools().count(reader), 1u) << range.first << " is gated by " << reader;
  }
}
