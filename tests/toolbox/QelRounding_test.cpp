// Rounding halves away from zero: hand-worked cases, the doubles around
// every half and whole number that matters, and the D-infinity azimuth's use
// of it over a dense sample of every float (bench/check_rounding runs all
// 2^32 of them).
#include "toolbox/QelRounding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
std::uint64_t bits_of(double value)
{
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Whether the fast rounding gives std::round's bits for `value`.
bool rounds_as_the_library(double value) { return bits_of(qel_round_half_away(value)) == bits_of(std::round(value)); }
}  // namespace

TEST(QelRounding, HandWorkedCases)
{
  struct Case
  {
      double value, expected;
  };
  const double below_half = std::nextafter(0.5, 0.0);
  const Case cases[] = {
      {0.5, 1.0},        {1.5, 2.0},          {2.5, 3.0},         {-0.5, -1.0},     {-2.5, -3.0},
      {below_half, 0.0}, {-below_half, -0.0}, {0.3, 0.0},         {-0.3, -0.0},     {0.0, 0.0},
      {-0.0, -0.0},      {2.4999999999999996, 2.0}, {4503599627370495.5, 4503599627370496.0},
      {-4503599627370495.5, -4503599627370496.0},   {4503599627370497.0, 4503599627370497.0},
      {1e300, 1e300},    {3599.95, 3600.0},   {-3599.95, -3600.0}, {1234.4999999999998, 1234.0},
  };
  for (const Case& c : cases)
  {
    const double got = qel_round_half_away(c.value);
    EXPECT_EQ(bits_of(got), bits_of(c.expected)) << c.value << " gave " << got;
    EXPECT_TRUE(rounds_as_the_library(c.value)) << c.value;
  }
  const double infinity = std::numeric_limits<double>::infinity();
  EXPECT_EQ(qel_round_half_away(infinity), infinity);
  EXPECT_EQ(qel_round_half_away(-infinity), -infinity);
  EXPECT_TRUE(std::isnan(qel_round_half_away(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(rounds_as_the_library(std::numeric_limits<double>::denorm_min()));
  EXPECT_TRUE(rounds_as_the_library(-std::numeric_limits<double>::denorm_min()));
}

// The 200 doubles on each side of every half and whole number up to 10^4,
// of each power of two and of each power of two plus one half, both signs.
TEST(QelRounding, DoublesAroundHalvesAndWholesRoundAsTheLibrary)
{
  const auto around = [](double centre) {
    double below = centre, above = centre;
    for (int step = 0; step < 200; ++step)
    {
      below = std::nextafter(below, -1e308);
      above = std::nextafter(above, 1e308);
      for (const double value : {below, above, -below, -above})
        if (!rounds_as_the_library(value))
          return value;
    }
    return 0.0;
  };
  for (int k = 0; k <= 10000; ++k)
  {
    ASSERT_EQ(around(k + 0.5), 0.0) << "near " << k + 0.5;
    ASSERT_EQ(around(k), 0.0) << "near " << k;
  }
  for (int power = 0; power <= 60; ++power)
  {
    const double whole = std::ldexp(1.0, power);
    ASSERT_EQ(around(whole), 0.0) << "near 2^" << power;
    ASSERT_EQ(around(whole + 0.5), 0.0) << "near 2^" << power << " + 0.5";
  }
}

// As the D-infinity azimuth uses it, on a float angle x in radians: x x
// degrees per radian x 10, every 53rd float of all 2^32 and every float of
// [0, 2 pi] within 64 steps of a tenth of a degree and a half.
TEST(QelRounding, TenthsOfADegreeRoundAsTheLibraryOnADenseSampleOfFloats)
{
  constexpr double DegreesPerRadian = 57.29577951308232;
  const auto check = [&](float x) { return rounds_as_the_library(x * DegreesPerRadian * 10.0); };
  std::uint64_t wrong = 0;
  for (std::uint64_t bits = 0; bits <= 0xffffffffull; bits += 53)
  {
    const std::uint32_t b = static_cast<std::uint32_t>(bits);
    float x = 0.0f;
    std::memcpy(&x, &b, sizeof x);
    wrong += check(x) ? 0 : 1;
  }
  for (int tenth = 0; tenth <= 3600; ++tenth)
  {
    float x = static_cast<float>((tenth + 0.5) / (10.0 * DegreesPerRadian));
    for (int step = 0; step < 64; ++step)
      x = std::nextafter(x, 0.0f);
    for (int step = 0; step < 129; ++step, x = std::nextafter(x, 10.0f))
      wrong += check(x) ? 0 : 1;
  }
  EXPECT_EQ(wrong, 0u);
}
