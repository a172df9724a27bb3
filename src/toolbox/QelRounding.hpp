// Rounding to a whole number, halves away from zero, without a library call.
#ifndef QelRounding_HPP
#define QelRounding_HPP

#include <cmath>
#include <cstdint>

// std::round(value), bit for bit. Below 2^52 a double can have a fraction,
// and adding the largest double under one half before truncating rounds it
// as std::round does: a fraction of one half or more reaches the next whole
// number (from 0.5 the sum ties between 1 and the double below it, and goes
// to 1, the even one), and any smaller fraction stays below it, since the
// sum is then more than half the spacing of doubles away from it. Truncation through a 64-bit integer
// loses the sign of a zero, which copysign gives back. Larger values, the
// infinities and NaN go to std::round itself.
inline double qel_round_half_away(double value)
{
  constexpr double WholeBeyond = 4503599627370496.0;  // 2^52
  constexpr double BelowHalf = 0.49999999999999994;   // 0.5 - 2^-54
  if (!(std::fabs(value) < WholeBeyond))
    return std::round(value);
  const double whole = static_cast<double>(static_cast<std::int64_t>(value + std::copysign(BelowHalf, value)));
  return std::copysign(whole, value);
}

#endif
