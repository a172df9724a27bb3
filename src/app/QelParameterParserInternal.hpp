// Helpers shared by several QelParameterParser*.cpp files, one definition for
// all of them. They are internal to the parser; its interface is
// QelParameterParser.hpp.
#ifndef QelParameterParserInternal_HPP
#define QelParameterParserInternal_HPP

#include <algorithm>
#include <string>
#include <vector>

namespace qel_parameter_parser
{
// Where the banner and the help page send users for worked examples.
inline const char* const kExamplesAddress = "https://qelmo.example.org/notebooks";

inline bool is_one_of(const std::string& word, const std::vector<std::string>& words)
{
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A key as the messages about keys quote it: every byte outside printable
// ASCII (a DEL, a Latin-1 or UTF-8 letter) shown as \xNN, so that a key that
// differs from a declared one by such a byte does not look like it.
std::string printable_key(const std::string& key);
}  // namespace qel_parameter_parser

#endif
