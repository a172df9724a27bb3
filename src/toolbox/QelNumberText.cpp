#include "toolbox/QelNumberText.hpp"

#include <algorithm>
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

template <typename Number>
QelNumberReading read_number(std::string_view text, Number& value)
{
  const std::string_view number = trimmed(text);
  if (number.empty())
    return QelNumberReading::NotANumber;
  const char* begin = number.data();
  const char* end = begin + number.size();
  if (*begin == '+')
    ++begin;
  Number read = 0;
  const auto result = std::from_chars(begin, end, read);
  if (result.ptr != end)
    return QelNumberReading::NotANumber;
  if (result.ec == std::errc())
  {
    value = read;
    return QelNumberReading::Number;
  }
  // Out of the width's range: beyond its largest, or rounding to 0. The
  // widest type tells which; a text beyond even that is a power of ten,
  // whose exponent's sign tells.
  long double wide = 0;
  const auto wider = std::from_chars(begin, end, wide);
  bool large = false;
  if (wider.ec == std::errc() && wider.ptr == end)
    large = std::fabs(wide) > 1;
  else
  {
    const char* exponent = std::find_if(begin, end, [](char c) { return c == 'e' || c == 'E'; });
    large = exponent == end || exponent + 1 == end || exponent[1] != '-';
  }
  if (large)
    return QelNumberReading::TooLarge;
  value = *begin == '-' ? -Number(0) : Number(0);
  return QelNumberReading::NearZero;
}
}  // namespace

bool qel_parse_double(std::string_view text, double& value)
{
  return parse_whole(text, value);
}

std::string qel_format_shortest(float value)
{
  char buffer[32];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

bool qel_parse_int(std::string_view text, int& value)
{
  return parse_whole(text, value);
}

QelNumberReading qel_read_float(std::string_view text, float& value) { return read_number(text, value); }

QelNumberReading qel_read_double(std::string_view text, double& value) { return read_number(text, value); }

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

// floor(log10 2^b) for every binary exponent of a double: 78913 / 2^18 is
// log10 2 close enough that the floor is exact from 2^-1100 to 2^1100.
int floor_log10_of_power_of_two(int b) { return (b * 78913) >> 18; }

// How the part of a scaled value below its integer part compares with one
// half, and whether it is zero: what rounding half to even needs.
struct Remainder
{
    int against_half;  // -1 below, 0 exactly one half, +1 above
    bool nonzero;
};

// The significant digits of a normal |value| = mantissa x 2^exponent
// (mantissa with its leading bit) by the common cases of the arithmetic:
// 10^scale and the integer part of the scaled value fit 64 bits and the
// binary point falls inside the 128-bit product. The decimal exponent comes
// exact from the binary one, up to one place that the integer part shows;
// false where none of this holds, for the general arithmetic to decide.
bool significant_digits_fast(std::uint64_t mantissa, int exponent, int precision, std::uint64_t& digits,
                             int& decimal_exponent)
{
  int x = floor_log10_of_power_of_two(exponent + 52);
  const int scale = precision - 1 - x;
  if (scale > 19 || scale < -19)
    return false;
  std::uint64_t whole = 0;
  Remainder remainder{-1, false};
  if (scale >= 0)
  {
    const Wide product = Wide(mantissa) * PowersOfTen[scale];
    if (exponent >= 0)
    {
      // An integer of at most 2 x 10^17: no remainder.
      if (exponent > 10)
        return false;
      whole = static_cast<std::uint64_t>(product << exponent);
    }
    else
    {
      const int shift = -exponent;
      if (shift >= 127)
        return false;
      const Wide quotient = product >> shift;
      if (quotient >> 63 != 0)
        return false;
      whole = static_cast<std::uint64_t>(quotient);
      const Wide rest = product - (quotient << shift);
      const Wide half = Wide(1) << (shift - 1);
      remainder.against_half = rest > half ? 1 : rest == half ? 0 : -1;
      remainder.nonzero = rest != 0;
    }
  }
  else
  {
    // |value| of at least 10^precision: its integer part over 10^-scale,
    // the fraction of |value| deciding only ties.
    if (exponent > 11 || exponent < -63)
      return false;
    std::uint64_t integer_part = mantissa;
    bool fraction = false;
    if (exponent >= 0)
      integer_part <<= exponent;
    else
    {
      integer_part >>= -exponent;
      fraction = (mantissa & ((std::uint64_t(1) << -exponent) - 1)) != 0;
    }
    const std::uint64_t divisor = PowersOfTen[-scale];
    whole = integer_part / divisor;
    const std::uint64_t rest = integer_part % divisor;
    const std::uint64_t half = divisor / 2;
    remainder.against_half = rest > half ? 1 : rest < half ? -1 : fraction ? 1 : 0;
    remainder.nonzero = rest != 0 || fraction;
  }
  // One digit too many: |value| was at least 10^(x + 1).
  if (whole >= PowersOfTen[precision])
  {
    const unsigned last = static_cast<unsigned>(whole % 10);
    whole /= 10;
    ++x;
    remainder.against_half = last > 5 ? 1 : last < 5 ? -1 : remainder.nonzero ? 1 : 0;
    remainder.nonzero = last != 0 || remainder.nonzero;
  }
  if (whole < PowersOfTen[precision - 1])
    return false;
  if (remainder.against_half > 0 || (remainder.against_half == 0 && (whole & 1) != 0))
  {
    if (++whole == PowersOfTen[precision])
    {
      whole = PowersOfTen[precision - 1];
      ++x;
    }
  }
  digits = whole;
  decimal_exponent = x;
  return true;
}

// Two digits at a time from the table "000102...99".
void write_2_digits(char* out, std::uint32_t q)
{
  static const char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                              "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";
  std::memcpy(out, pairs + 2 * q, 2);
}

// The eight digits of q < 10^8 as text in one 64-bit word, the first digit
// in its lowest byte. They are worked out side by side: first in two lanes of
// 32 bits (the two groups of four digits), then four of 16 (pairs), then
// eight of 8 (single digits); each step divides every lane at once by a
// multiplication and a shift that are exact over the lane's range (x / 100 is
// x * 10486 >> 20 below 10^4, x / 10 is x * 103 >> 10 below 100), and no
// lane carries into the next. Kept in a register, the digits can be shifted
// and stored whole: text stored in small pieces and read back in a wide one
// would wait on the processor's store buffer.
std::uint64_t eight_digits(std::uint32_t q)
{
  std::uint64_t lanes = (q / 10000) | (static_cast<std::uint64_t>(q % 10000) << 32);
  const std::uint64_t hundreds = ((lanes * 10486) >> 20) & 0x0000007F0000007Full;
  lanes = hundreds | ((lanes - hundreds * 100) << 16);
  const std::uint64_t tens = ((lanes * 103) >> 10) & 0x000F000F000F000Full;
  lanes = tens | ((lanes - tens * 10) << 8);
  return lanes | 0x3030303030303030ull;
}

// The eight bytes of the word at `out`, its lowest byte first.
void store_text(char* out, std::uint64_t text)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  text = __builtin_bswap64(text);
#endif
  std::memcpy(out, &text, sizeof(text));
}

void write_8_digits(char* out, std::uint32_t q) { store_text(out, eight_digits(q)); }

// The `count` significant digits q < 10^count into out[0, count), followed
// by zeros up to the next of 8, 9, 16 or 17 digits: q is scaled up to that
// many so that it is written in blocks of eight (and a first digit).
void write_digits(char* out, std::uint64_t q, int count)
{
  if (count <= 8)
  {
    write_8_digits(out, static_cast<std::uint32_t>(q * PowersOfTen[8 - count]));
    return;
  }
  if (count == 9)
  {
    *out = static_cast<char>('0' + q / PowersOfTen[8]);
    write_8_digits(out + 1, static_cast<std::uint32_t>(q % PowersOfTen[8]));
    return;
  }
  if (count == 17)
  {
    *out++ = static_cast<char>('0' + q / PowersOfTen[16]);
    q %= PowersOfTen[16];
    count = 16;
  }
  q *= PowersOfTen[16 - count];
  write_8_digits(out, static_cast<std::uint32_t>(q / PowersOfTen[8]));
  write_8_digits(out + 8, static_cast<std::uint32_t>(q % PowersOfTen[8]));
}

// The length of the digits at `digits` less the zeros %g drops after the
// point, but not below `kept`.
int without_trailing_zeros(const char* digits, int count, int kept)
{
  while (count > kept && digits[count - 1] == '0')
    --count;
  return count;
}
}  // namespace

char* qel_write_general(char* first, char* last, double value, int precision)
{
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  // Zero, subnormal and non-finite values, and unusual precisions, go to the
  // library.
  if (precision < 1 || precision > 17 || last - first < 48 || biased == 0 || biased == 0x7ff)
    return std::to_chars(first, last, value, std::chars_format::general, precision).ptr;
  const std::uint64_t mantissa = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  std::uint64_t q = 0;
  int x = 0;
  if (!significant_digits_fast(mantissa, biased - 1075, precision, q, x) &&
      !significant_digits(std::fabs(value), precision, q, x))
    return std::to_chars(first, last, value, std::chars_format::general, precision).ptr;

  char* out = first;
  if (bits >> 63 != 0)
    *out++ = '-';
  if (x >= 0 && x < precision)
  {
    // The digits one place along, then those before the point moved back
    // one by one in front of it (byte by byte: a wide read of the digits
    // just stored would stall).
    write_digits(out + 1, q, precision);
    const int n_digits = without_trailing_zeros(out + 1, precision, x + 1);
    for (int i = 0; i <= x; ++i)
      out[i] = out[i + 1];
    if (n_digits == x + 1)
      return out + n_digits;
    out[x + 1] = '.';
    return out + n_digits + 1;
  }
  if (x < 0 && x >= -4)
  {
    // "0." and -x - 1 zeros before the digits.
    std::memcpy(out, "0.000", 5);
    char* const digits = out + 1 - x;
    write_digits(digits, q, precision);
    return digits + without_trailing_zeros(digits, precision, 1);
  }
  // d.ddde+XX: the digits one place along, the first moved in front of the
  // point.
  write_digits(out + 1, q, precision);
  const int n_digits = without_trailing_zeros(out + 1, precision, 1);
  out[0] = out[1];
  if (n_digits > 1)
  {
    out[1] = '.';
    out += n_digits + 1;
  }
  else
    out += 1;
  *out++ = 'e';
  *out++ = x < 0 ? '-' : '+';
  // Two digits at least, three from 100 up.
  unsigned magnitude = static_cast<unsigned>(x < 0 ? -x : x);
  if (magnitude >= 100)
  {
    *out++ = static_cast<char>('0' + magnitude / 100);
    magnitude %= 100;
  }
  write_2_digits(out, magnitude);
  return out + 2;
}

char* qel_write_integer(char* first, long long value)
{
  char* out = first;
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0)
  {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  if (magnitude >= PowersOfTen[8])
    return std::to_chars(out, out + 20, magnitude).ptr;
  // The digit count from the bit length (1233 / 4096 is log10 2 to four
  // digits), then the eight digits as one word, shifted to its last count.
  const int bits = 64 - __builtin_clzll(magnitude | 1);
  const int estimate = (bits * 1233) >> 12;
  const int n_digits = estimate + ((magnitude | 1) >= PowersOfTen[estimate] ? 1 : 0);
  store_text(out, eight_digits(static_cast<std::uint32_t>(magnitude)) >> (8 * (8 - n_digits)));
  return out + n_digits;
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
