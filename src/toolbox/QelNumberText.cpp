#include "toolbox/QelNumberText.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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

namespace
{
using Wide = unsigned __int128;

constexpr std::uint64_t PowersOfTen[20] = {1ull,
                                           10ull,
                                           100ull,
                                           1000ull,
                                           10000ull,
                                           100000ull,
                                           1000000ull,
                                           10000000ull,
                                           100000000ull,
                                           1000000000ull,
                                           10000000000ull,
                                           100000000000ull,
                                           1000000000000ull,
                                           10000000000000ull,
                                           100000000000000ull,
                                           1000000000000000ull,
                                           10000000000000000ull,
                                           100000000000000000ull,
                                           1000000000000000000ull,
                                           10000000000000000000ull};

int bit_length(Wide x)
{
  const auto high = static_cast<std::uint64_t>(x >> 64);
  if (high != 0)
    return 128 - __builtin_clzll(high);
  const auto low = static_cast<std::uint64_t>(x);
  return low == 0 ? 0 : 64 - __builtin_clzll(low);
}

// The value mantissa x 2^exponent times 10^scale: its integer part, and
// whether rounding it half to even, as printf rounds, goes up; false when
// the exact quotient does not fit the arithmetic.
bool scaled(std::uint64_t mantissa, int exponent, int scale, std::uint64_t& whole, bool& round_up)
{
  if (scale > 19 || scale < -19)
    return false;
  Wide numerator = mantissa;
  Wide denominator = 1;
  if (scale >= 0)
    numerator *= PowersOfTen[scale];
  else
    denominator = PowersOfTen[-scale];
  if (scale >= 0 && exponent < 0 && exponent > -127)
  {
    // A power of two below: shifts instead of a division.
    const int shift = -exponent;
    const Wide quotient = numerator >> shift;
    if (quotient >> 63 != 0)
      return false;
    const Wide remainder = numerator - (quotient << shift);
    const Wide half = Wide(1) << (shift - 1);
    whole = static_cast<std::uint64_t>(quotient);
    round_up = remainder > half || (remainder == half && (whole & 1) != 0);
    return true;
  }
  if (exponent >= 0)
  {
    if (bit_length(numerator) + exponent > 126)
      return false;
    numerator <<= exponent;
  }
  else
  {
    if (bit_length(denominator) - exponent > 126)
      return false;
    denominator <<= -exponent;
  }
  const Wide quotient = numerator / denominator;
  if (quotient >> 63 != 0)
    return false;
  const Wide twice_remainder = (numerator - quotient * denominator) << 1;
  whole = static_cast<std::uint64_t>(quotient);
  round_up = twice_remainder > denominator || (twice_remainder == denominator && (whole & 1) != 0);
  return true;
}

// The significant digits of a finite, nonzero, normal |value|: `precision`
// digits in `digits` and the decimal exponent of the first; false where the
// arithmetic does not reach.
bool significant_digits(double magnitude, int precision, std::uint64_t& digits, int& decimal_exponent)
{
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof(bits));
  const int biased = static_cast<int>(bits >> 52);
  if (biased == 0)
    return false;
  const std::uint64_t mantissa = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  const int exponent = biased - 1075;
  const std::uint64_t lowest = PowersOfTen[precision - 1];
  const std::uint64_t highest = PowersOfTen[precision];
  // floor(log10 |value|) is about e log10 2 for |value| in [2^e, 2^(e+1));
  // 1233 / 4096 is log10 2 to four digits, and the loop corrects the estimate.
  const int binary_exponent = biased - 1023;
  int x = binary_exponent >= 0 ? (binary_exponent * 1233) >> 12 : -((-binary_exponent * 1233 + 4095) >> 12);
  for (int attempt = 0; attempt < 3; ++attempt)
  {
    std::uint64_t whole = 0;
    bool round_up = false;
    if (!scaled(mantissa, exponent, precision - 1 - x, whole, round_up))
      return false;
    // The integer part tells whether x is the exponent of the first digit.
    if (whole >= highest)
    {
      ++x;
      continue;
    }
    if (whole < lowest)
    {
      --x;
      continue;
    }
    if (round_up && ++whole == highest)
    {
      // Rounded up to the next power of ten: printf counts the exponent
      // from the rounded value.
      whole = lowest;
      ++x;
    }
    digits = whole;
    decimal_exponent = x;
    return true;
  }
  return false;
}

char* write_unsigned(char* out, unsigned value)
{
  char reversed[12];
  int n = 0;
  do
  {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0)
    *out++ = reversed[--n];
  return out;
}
}  // namespace

char* qel_write_general(char* first, char* last, double value, int precision)
{
  if (precision < 1 || precision > 17 || last - first < 32 || !std::isfinite(value) || value == 0)
    return std::to_chars(first, last, value, std::chars_format::general, precision).ptr;
  std::uint64_t q = 0;
  int x = 0;
  if (!significant_digits(std::fabs(value), precision, q, x))
    return std::to_chars(first, last, value, std::chars_format::general, precision).ptr;

  // Two digits at a time from the table "000102...99".
  static const char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                              "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";
  char digit_text[20];
  int i = precision;
  while (i >= 2)
  {
    const auto pair = static_cast<unsigned>(q % 100);
    q /= 100;
    digit_text[--i] = pairs[2 * pair + 1];
    digit_text[--i] = pairs[2 * pair];
  }
  if (i == 1)
    digit_text[0] = static_cast<char>('0' + q);
  // Trailing zeros are dropped, as %g drops them.
  int n_digits = precision;
  while (n_digits > 1 && digit_text[n_digits - 1] == '0')
    --n_digits;

  char* out = first;
  if (std::signbit(value))
    *out++ = '-';
  if (x >= -4 && x < precision)
  {
    if (x >= 0)
    {
      const int whole = x + 1;
      for (int i = 0; i < whole; ++i)
        *out++ = i < n_digits ? digit_text[i] : '0';
      if (n_digits > whole)
      {
        *out++ = '.';
        for (int i = whole; i < n_digits; ++i)
          *out++ = digit_text[i];
      }
    }
    else
    {
      *out++ = '0';
      *out++ = '.';
      for (int i = 0; i < -x - 1; ++i)
        *out++ = '0';
      for (int i = 0; i < n_digits; ++i)
        *out++ = digit_text[i];
    }
    return out;
  }
  *out++ = digit_text[0];
  if (n_digits > 1)
  {
    *out++ = '.';
    for (int i = 1; i < n_digits; ++i)
      *out++ = digit_text[i];
  }
  *out++ = 'e';
  *out++ = x < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(x < 0 ? -x : x);
  if (magnitude < 10)
    *out++ = '0';
  return write_unsigned(out, magnitude);
}

std::string qel_format_general(double value, int precision)
{
  char buffer[64];
  return std::string(buffer, qel_write_general(buffer, buffer + sizeof(buffer), value, precision));
}

std::string qel_format_header_number(float value)
{
  return qel_format_general(static_cast<double>(value), 14);
}
