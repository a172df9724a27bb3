// The README's set-up names the packages that scripts/install-deps.sh
// installs, no more and no fewer.
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

TEST(QelReadmeSetUp, ThePackageListIsTheInstallScriptsList)
{
  const std::string script = qeltest::read_file(qeltest::examples_path("../scripts/install-deps.sh"));
  std::smatch list;
  ASSERT_TRUE(std::regex_search(script, list, std::regex("packages=\\(([^)]*)\\)"))) << script;
  std::set<std::string> installed;
  std::istringstream names(list[1].str());
  for (std::string name; names >> name;)
    installed.insert(name);
  ASSERT_FALSE(installed.empty());

  // The sentence of the set-up section that names them, each in backticks.
  const std::string readme = qeltest::read_file(qeltest::examples_path("../README.md"));
  const std::size_t start = readme.find("those that `scripts/install-deps.sh` lists:");
  ASSERT_NE(start, std::string::npos);
  const std::string sentence = readme.substr(start, readme.find(".\n", start) - start);
  std::set<std::string> listed;
  const std::regex quoted("`([^`]+)`");
  for (auto name = std::sregex_iterator(sentence.begin(), sentence.end(), quoted); name != std::sregex_iterator();
       ++name)
    if ((*name)[1] != "scripts/install-deps.sh")
      listed.insert((*name)[1]);
  EXPECT_EQ(listed, installed);
}
