#include "toolbox/QelNumberText.hpp"

#include <cctype>
#include <charconv>

namespace
{
// The text without blanks around it.
std::string_view trimmed(std::string_view text)
{
  std::size_t first = 0, last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
    ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
    --last;
  return text.substr(first, last - first);
}

template <typename Number>
bool parse_whole(std::string_view text, Number& value)
{
  const std::string_view number = trimmed(text);
  if (number.empty())
    return false;
  const char* begin = number.data();
  const char* end = begin + number.size();
  // from_chars does not take a leading "+", which some writers put on numbers.
  if (*begin == '+')
    ++begin;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end;
}
}  // namespace

bool qel_parse_double(std::string_view text, double& value)
{
  return parse_whole(text, value);
}

bool qel_parse_int(std::string_view text, int& value)
{
  return parse_whole(text, value);
}

std::string qel_format_general(double value, int precision)
{
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, precision);
  return std::string(buffer, result.ptr);
}

std::string qel_format_header_number(float value)
{
  return qel_format_general(static_cast<double>(value), 14);
}
