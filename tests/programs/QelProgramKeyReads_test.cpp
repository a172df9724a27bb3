// Every key a program's own steps read is declared by its parameter table.
// A key no table declares reads as false, 0, 0.0 or "" (the shared start-up
// steps rely on that for the switches only some programs offer), so a
// misspelt key in a program would read as off and nothing would say so. The
// scan takes the literal keys of the sources in a program's folder in the
// forms the programs read them and names every one its table does not declare.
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
const char* const kGetters[] = {"get_bool", "get_int", "get_float", "get_string", "double_list", "raster_path_of"};

std::set<std::string> all_matches(const std::string& source, const std::regex& pattern, int group)
{
  std::set<std::string> found;
  for (std::sregex_iterator match(source.begin(), source.end(), pattern), end; match != end; ++match)
    found.insert((*match)[group].str());
  return found;
}

// The names of the one-line readers a source defines over the getters, as
// member functions ("bool on(const std::string& key) const { return
// Parameters.get_bool(key); }") or lambdas ("auto on = [&p](const char* key)
// { return p.get_bool(key); }").
std::set<std::string> reader_names(const std::string& source)
{
  std::set<std::string> names(std::begin(kGetters), std::end(kGetters));
  const std::string argument = R"re(\((?:const )?[\w:]+[&*]? \w+\))re";
  const std::string body = R"re(\{ return [\w.]*get_(?:bool|int|float|string)\()re";
  for (const std::string& name :
       all_matches(source, std::regex(R"re(\b(\w+))re" + argument + " const " + body), 1))
    names.insert(name);
  for (const std::string& name :
       all_matches(source, std::regex(R"re(auto (\w+) = \[[^\]]*\])re" + argument + " " + body), 1))
    names.insert(name);
  return names;
}

// The keys a source reads: the literal first argument of a getter or reader;
// every word of a brace list that holds nothing but single-word literals (the
// key lists the programs loop over); and the first field of a table row whose
// second field is also a literal (a switch with its suffix or message).
std::set<std::string> keys_read(const std::string& source)
{
  std::string readers;
  for (const std::string& name : reader_names(source))
    readers += (readers.empty() ? "" : "|") + name;
  std::set<std::string> keys = all_matches(source, std::regex(R"re(\b(?:)re" + readers + R"re()\(\s*"([^"]+)")re"), 1);

  const std::string word = R"re("[A-Za-z][A-Za-z0-9_]*")re";
  const std::regex key_list(R"re(\{\s*)re" + word + R"re((?:\s*,\s*)re" + word + R"re()*\s*,?\s*\})re");
  const std::regex quoted_word(word);
  for (const std::string& list : all_matches(source, key_list, 0))
    for (const std::string& quoted : all_matches(list, quoted_word, 0))
      keys.insert(quoted.substr(1, quoted.size() - 2));

  for (const std::string& key : all_matches(source, std::regex(R"re(\{\s*"([A-Za-z][A-Za-z0-9_]*)"\s*,\s*")re"), 1))
    keys.insert(key);
  // Key constants: a program's own (keys::) or a shared one (qel_keys::).
  for (const std::string& key : all_matches(source, std::regex(R"re(\b(?:keys|qel_keys)::([A-Za-z_][A-Za-z0-9_]*))re"), 1))
    keys.insert(key);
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
}  // namespace

TEST(QelProgramKeyReads, ScanFindsEveryFormOfRead)
{
  const std::string source = R"(
    struct Run {
      bool on(const std::string& key) const { return Parameters.get_bool(key); }
      int count(const std::string& key) const { return Parameters.get_int(key); }
    };
    auto number = [&parameters](const char* key) { return parameters.get_float(key); };
    if (parameters.get_bool("print_fill_raster") && run.on("write_hillshade")) {}
    const int n = run.count("n_iterations") + static_cast<int>(number("A_0"));
    std::string prefix = p.get_string(
        "burn_raster_prefix");
    for (const char* key : {"find_basins", "print_chi_data_maps"}) {}
    const Row rows[] = {{"print_slope", "_SLOPE", 1}, {"print_aspect", "_ASPECT", 2}};
    std::cout << "Let me print(\"this\") for you." << std::endl;
    columns = {{"row", &Row}, {"col", &Col}};
    writer.text("latitude,longitude");
    other.size("not_a_key");
  )";
  const std::set<std::string> expected = {"print_fill_raster", "write_hillshade", "n_iterations", "A_0",
                                          "burn_raster_prefix", "find_basins", "print_chi_data_maps",
                                          "print_slope", "print_aspect"};
  EXPECT_EQ(keys_read(source), expected);

  QelParameterTable table;
  for (const std::string& key : expected)
    if (key != "print_aspect")
      table.add_bool(key, false, "", "");
  table.add_bool("print_aspcet", false, "", "");
  EXPECT_EQ(undeclared_keys(keys_read(source), table), std::vector<std::string>{"print_aspect"});
}

TEST(QelProgramKeyReads, EveryKeyAProgramReadsIsDeclaredByItsTable)
{
  const struct
  {
      const char* program;
      std::function<QelParameterTable()> table;
  } programs[] = {{"qelmo-basic-metrics", basic_metrics_parameters},
                  {"qelmo-channel-extraction", channel_extraction_parameters},
                  {"qelmo-chi-mapping", chi_mapping_parameters},
                  {"qelmo-cosmo-tool", cosmo_tool_parameters},
                  {"qelmo-hillslope-channel-coupling", coupling_parameters}};
  for (const auto& program : programs)
  {
    SCOPED_TRACE(program.program);
    const std::set<std::string> keys = keys_read(program_sources(program.program));
    // Each program reads dozens of its keys in its steps; far fewer found
    // would mean the scan no longer recognises how they are read.
    EXPECT_GT(keys.size(), 20u);
    const std::vector<std::string> undeclared = undeclared_keys(keys, program.table());
    EXPECT_TRUE(undeclared.empty()) << "read but not declared by the table: " << joined(undeclared);
  }
}

// A grid bound is checked only when one of its reading switches is on, so a
// misspelt switch in that list would never let the check run.
TEST(QelProgramKeyReads, EverySwitchThatGatesAGridBoundIsADeclaredSwitch)
{
  const struct
  {
      const char* program;
      std::function<QelParameterTable()> table;
  } programs[] = {{"qelmo-basic-metrics", basic_metrics_parameters},
                  {"qelmo-channel-extraction", channel_extraction_parameters},
                  {"qelmo-chi-mapping", chi_mapping_parameters},
                  {"qelmo-cosmo-tool", cosmo_tool_parameters},
                  {"qelmo-hillslope-channel-coupling", coupling_parameters}};
  for (const auto& program : programs)
  {
    SCOPED_TRACE(program.program);
    const QelParameterTable table = program.table();
    for (const auto& range : table.ranges())
      for (const std::string& reader : range.second.GridBoundReaders)
        EXPECT_EQ(table.bools().count(reader), 1u) << range.first << " is gated by " << reader;
  }
}
