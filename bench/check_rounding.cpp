// Checks qel_round_half_away against std::round on every one of the 2^32
// floats as the D-infinity azimuth uses it (the angle in radians x degrees per
// radian x 10), bit for bit, and prints how many differ (0 expected) and the
// time taken. Too long for the test suite, which checks a dense sample.
//
//   check_rounding
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "toolbox/QelRounding.hpp"

int main()
{
  constexpr double DegreesPerRadian = 57.29577951308232;
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t differing = 0;
  for (std::uint64_t bits = 0; bits <= 0xffffffffull; ++bits)
  {
    const std::uint32_t b = static_cast<std::uint32_t>(bits);
    float x = 0.0f;
    std::memcpy(&x, &b, sizeof x);
    const double value = x * DegreesPerRadian * 10.0;
    const double fast = qel_round_half_away(value);
    const double library = std::round(value);
    differing += std::memcmp(&fast, &library, sizeof fast) != 0 ? 1 : 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "floats whose rounding differs from std::round: " << differing << " of 4294967296 (" << seconds
            << " s)" << std::endl;
  return differing == 0 ? 0 : 1;
}
