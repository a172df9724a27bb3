// The help rows of a program's parameter table against the defaults the
// program runs with. The help suites link the program's parameter table
// (programs/<name>/parameters.cpp); every row's shown default
// must be the stored default of its key (the value a run uses when the
// parameter file leaves the key out), except for rows listed with the reason
// their text is meant to differ. The README the help word writes must show
// the table's texts.
#ifndef QELMO_TEST_HELP_DEFAULTS_HPP
#define QELMO_TEST_HELP_DEFAULTS_HPP

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "TestPrograms.hpp"
#include "TestSupport.hpp"
#include "app/QelProgramStartup.hpp"
#include "toolbox/QelTableWriter.hpp"

namespace qeltest
{
// A help row whose shown default is not the stored one: what it shows and why.
struct ShownDefaultExemption
{
    std::string shown;
    std::string reason;
};

// The stored default of a key as text, and whether `shown` states it.
inline bool shows_stored_default(const QelParameterTable& table, const std::string& key, const std::string& shown,
                                 std::string& stored)
{
  if (table.floats().count(key) != 0)
  {
    const float value = table.floats().at(key);
    stored = std::to_string(value);
    char* end = nullptr;
    const float parsed = std::strtof(shown.c_str(), &end);
    return !shown.empty() && *end == '\0' && parsed == value;
  }
  if (table.ints().count(key) != 0)
    stored = std::to_string(table.ints().at(key));
  else if (table.bools().count(key) != 0)
    stored = table.bools().at(key) ? "true" : "false";
  else
    stored = table.strings().at(key);
  return shown == stored;
}

inline void expect_help_shows_the_defaults_in_force(const QelParameterTable& table,
                                                    const std::map<std::string, ShownDefaultExemption>& exemptions)
{
  ASSERT_FALSE(table.keys().empty());
  for (const auto& exemption : exemptions)
    EXPECT_TRUE(table.declares(exemption.first)) << exemption.first;
  for (const std::string& key : table.keys())
  {
    const std::string& shown = table.help().at(key).at(1);
    std::string stored;
    const bool same = shows_stored_default(table, key, shown, stored);
    const auto exemption = exemptions.find(key);
    if (exemption == exemptions.end())
      EXPECT_TRUE(same) << key << ": the help shows \"" << shown << "\", the program uses " << stored;
    else
    {
      EXPECT_EQ(shown, exemption->second.shown) << key;
      EXPECT_FALSE(same) << key << " shows its stored default; it needs no exemption";
    }
  }
}

// Every row's type word names the table that holds its key, the type a value
// of the key must parse as ("bool", "int", "float", "string"), except the
// rows listed with the word they show.
inline void expect_type_words_name_the_tables(const QelParameterTable& table,
                                              const std::map<std::string, std::string>& exemptions)
{
  ASSERT_FALSE(table.keys().empty());
  for (const std::string& key : table.keys())
  {
    std::string type = "string";
    if (table.floats().count(key) != 0)
      type = "float";
    else if (table.ints().count(key) != 0)
      type = "int";
    else if (table.bools().count(key) != 0)
      type = "bool";
    const auto exemption = exemptions.find(key);
    EXPECT_EQ(table.help().at(key).at(0), exemption == exemptions.end() ? type : exemption->second) << key;
  }
}

// The README of the help word: one row per key of the table, with its texts.
inline void expect_readme_shows_the_table(const std::string& program, const QelParameterTable& table)
{
  ScratchDir dir;
  const CommandResult result = run_program(program, dir.path(), "-h");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  // Texts with commas or line ends are quoted: read whole records.
  std::ifstream readme(dir.file(program + "-README.csv"));
  QelCsvRecordReader records(readme);
  std::string record;
  ASSERT_TRUE(records.next(record));
  EXPECT_EQ(record, "name,type,default,description,guidance");
  std::map<std::string, std::vector<std::string>> rows;
  while (records.next(record))
  {
    const std::vector<std::string> row = qel_split_csv_fields(record);
    if (row.size() == 5 && table.declares(row[0]))
      rows[row[0]] = row;
  }
  EXPECT_EQ(rows.size(), table.keys().size());
  for (const std::string& key : table.keys())
  {
    ASSERT_EQ(rows.count(key), 1u) << key;
    EXPECT_EQ(rows[key][2], table.help().at(key).at(1)) << key;
  }
}
}  // namespace qeltest

#endif
