// Elevations as unsigned numbers of the same order, written out apart from
// the fill's own: -0 below +0, NaNs with the sign bit below -inf and the
// others above +inf. Keys from 2^31 up are the floats without the sign bit,
// those below it the others with every bit flipped.
#ifndef TestOrderKeys_HPP
#define TestOrderKeys_HPP

#include <cstdint>
#include <cstring>

namespace qeltest
{
inline std::uint32_t key_of(float z)
{
  std::uint32_t bits;
  std::memcpy(&bits, &z, sizeof bits);
  return bits >= 0x80000000u ? 0xFFFFFFFFu - bits : bits + 0x80000000u;
}

inline float float_of_key(std::uint32_t key)
{
  const std::uint32_t bits = key >= 0x80000000u ? key - 0x80000000u : 0xFFFFFFFFu - key;
  float z;
  std::memcpy(&z, &bits, sizeof z);
  return z;
}
}  // namespace qeltest

#endif
