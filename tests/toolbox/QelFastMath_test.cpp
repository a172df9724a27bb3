// The vector arc tangent gives the bits of the C library's atanf: on an even
// sample of every float bit pattern, on every pattern around the bounds where
// the computation changes course, and on every length of array (the tails)
// in place and out of place. bench_fast_math runs the same comparison over
// all 2^32 patterns. Whichever form the first-use check chose, the results
// must be the library's; where the library is the make of atanf the vector
// form repeats, the vector form must be the one chosen.
#include "toolbox/QelFastMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
float from_bits(std::uint32_t bits)
{
  float x = 0.0f;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

std::uint32_t bits_of(float x)
{
  std::uint32_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// Every stride-th bit pattern (both signs, NaNs included), and the patterns
// within `reach` of each bound, of either sign.
std::vector<float> sample(std::uint32_t stride, const std::vector<std::uint32_t>& bounds, std::uint32_t reach)
{
  std::vector<float> values;
  for (std::uint64_t bits = 0; bits < (std::uint64_t(1) << 32); bits += stride)
    values.push_back(from_bits(static_cast<std::uint32_t>(bits)));
  for (const std::uint32_t bound : bounds)
    for (std::uint32_t k = bound > reach ? bound - reach : 0; k <= bound + reach; ++k)
    {
      values.push_back(from_bits(k));
      values.push_back(from_bits(k | 0x80000000u));
    }
  return values;
}

// Counts the values whose result differs in any bit from `reference`,
// reporting the first few.
template <typename Reference>
int differences(const std::vector<float>& in, const std::vector<float>& out, Reference reference)
{
  int count = 0;
  for (std::size_t i = 0; i < in.size(); ++i)
  {
    const float expected = reference(in[i]);
    if (bits_of(expected) != bits_of(out[i]) && ++count <= 5)
      ADD_FAILURE() << "x = " << std::hexfloat << in[i] << ": library " << expected << ", vector " << out[i];
  }
  return count;
}

// Bounds of the arc tangent's argument ranges: 2^-29, 7/16, 11/16, 19/16,
// 39/16, 2^25, infinity; and the smallest normal.
const std::vector<std::uint32_t> AtanBounds = {0x31000000u, 0x3ee00000u, 0x3f300000u, 0x3f980000u,
                                               0x401c0000u, 0x4c000000u, 0x7f800000u, 0x00800000u, 0u};
// The library's atanf one value at a time, as a plain model of its steps: the
// series in z = r^2 split into odd and even terms, with r the argument
// itself below 7/16, else reduced towards 0.5, 1, 1.5 or infinity, whose arc
// tangents (a high and a low part) are added back.
float model_atanf(float x)
{
  static const float high[4] = {0x1.dac67p-2f, 0x1.921fb4p-1f, 0x1.f730bcp-1f, 0x1.921fb4p+0f};
  static const float low[4] = {0x1.586ed2p-28f, 0x1.4442dp-25f, 0x1.281f68p-25f, 0x1.4442dp-24f};
  static const float odd_terms[6] = {0x1.555556p-2f, 0x1.24924ap-3f, 0x1.745cdcp-4f,
                                     0x1.10d66ap-4f, 0x1.97b4b2p-5f, 0x1.0ad3aep-6f};
  static const float even_terms[5] = {-0x1.99999ap-3f, -0x1.c71c7p-4f, -0x1.3b0f2ap-4f, -0x1.dde2d6p-5f,
                                      -0x1.2b4442p-5f};
  const std::uint32_t magnitude = bits_of(x) & 0x7fffffffu;
  if (magnitude > 0x7f800000u)
    return x + x;
  const float ax = std::fabs(x);
  if (magnitude >= 0x4c000000u)
    return std::copysign(high[3] + low[3], x);
  if (magnitude < 0x31000000u)
    return x;
  int range = -1;
  float r = x;
  if (magnitude >= 0x3ee00000u)
  {
    if (magnitude < 0x3f300000u)
      range = 0, r = ((ax + ax) - 1.0f) / (2.0f + ax);
    else if (magnitude < 0x3f980000u)
      range = 1, r = (ax - 1.0f) / (ax + 1.0f);
    else if (magnitude < 0x401c0000u)
      range = 2, r = (ax - 1.5f) / (1.0f + 1.5f * ax);
    else
      range = 3, r = -1.0f / ax;
  }
  const float z = r * r;
  const float w = z * z;
  float odd = odd_terms[5];
  for (int k = 4; k >= 0; --k)
    odd = odd * w + odd_terms[k];
  float even = even_terms[4];
  for (int k = 3; k >= 0; --k)
    even = even * w + even_terms[k];
  const float series = r * (odd * z + even * w);
  if (range < 0)
    return r - series;
  const float result = high[range] - ((series - low[range]) - r);
  return x < 0 ? -result : result;
}

}  // namespace

TEST(QelFastMath, AtanHasTheLibraryBitsOnASampleOfAllFloatsAndAroundEachBound)
{
  const std::vector<float> in = sample(251, AtanBounds, 300);
  std::vector<float> out(in.size());
  qel_atan_floats(in.data(), out.data(), in.size());
  EXPECT_EQ(differences(in, out, [](float x) { return std::atan(x); }), 0);
  // The four-lane form, which machines without AVX2 run.
  std::vector<float> four_lanes(in.size());
  qel_atan_floats_four_lanes(in.data(), four_lanes.data(), in.size());
  EXPECT_EQ(differences(in, four_lanes, [](float x) { return std::atan(x); }), 0);
  // The odd symmetry and the quarter turn, independently of the library.
  EXPECT_EQ(bits_of(out[0]), 0u);  // atan(+0) = +0
  float special[4] = {-0.0f, INFINITY, -INFINITY, 1.0f};
  qel_atan_floats(special, special, 4);
  EXPECT_EQ(bits_of(special[0]), 0x80000000u);
  EXPECT_EQ(special[1], static_cast<float>(std::acos(0.0)));
  EXPECT_EQ(special[2], -static_cast<float>(std::acos(0.0)));
  EXPECT_NEAR(special[3], 0.785398163, 1e-7);
}

TEST(QelFastMath, EveryLengthAndTailInPlaceOrNot)
{
  // Lanes of one block fall in different ranges of the argument (tiny,
  // subnormal, a bound, beyond 2^25, negative).
  const float values[11] = {0.3f, -2.5f, 1e-40f, 7.0f, 1e38f, 0.4375f, 3.0e-38f, 12.5f, -0.0f, 1.1875f, 1e-30f};
  for (std::size_t n = 0; n <= 11; ++n)
  {
    SCOPED_TRACE(n);
    float atans[12];
    float four_lane_atans[12];
    float in_place_atans[12];
    atans[n] = four_lane_atans[n] = in_place_atans[n] = -7.0f;  // a guard past the end
    std::memcpy(in_place_atans, values, n * sizeof(float));
    qel_atan_floats(values, atans, n);
    qel_atan_floats_four_lanes(values, four_lane_atans, n);
    qel_atan_floats(in_place_atans, in_place_atans, n);
    for (std::size_t i = 0; i < n; ++i)
    {
      EXPECT_EQ(bits_of(atans[i]), bits_of(std::atan(values[i])));
      EXPECT_EQ(bits_of(four_lane_atans[i]), bits_of(atans[i]));
      EXPECT_EQ(bits_of(in_place_atans[i]), bits_of(atans[i]));
    }
    EXPECT_EQ(atans[n], -7.0f);
    EXPECT_EQ(four_lane_atans[n], -7.0f);
    EXPECT_EQ(in_place_atans[n], -7.0f);
  }
}

// Where the library's atanf is the make the vector form repeats, the first-use
// check must have taken the vector form: a fault in the vector form that the
// check turns away (every call then going to the library, still with its
// bits) shows here. The make is told by a plain one-value-at-a-time model of
// its steps written out below; on a library whose atanf rounds otherwise the
// model disagrees and the form in use is only reported.
TEST(QelFastMath, TheVectorFormIsInUseWhereTheLibraryIsTheMakeItRepeats)
{
  const std::vector<float> in = sample(4099, AtanBounds, 64);
  int model_differences = 0;
  for (const float x : in)
    model_differences += bits_of(model_atanf(x)) != bits_of(std::atan(x)) ? 1 : 0;
  const QelAtanForm form = qel_atan_floats_form();
  const QelAtanForm four_lane_form = qel_atan_floats_four_lanes_form();
  const char* const names[3] = {"the library's atanf", "four lanes", "eight lanes"};
  std::printf("[   NOTE   ] arc tangent in use: %s (four-lane form: %s); the model of the library's atanf "
              "differs on %d of %zu values\n",
              names[static_cast<int>(form)], names[static_cast<int>(four_lane_form)], model_differences, in.size());
  RecordProperty("atan_form", names[static_cast<int>(form)]);
  EXPECT_NE(four_lane_form, QelAtanForm::EightLanes);
  // The eight-lane form falls back on the four-lane one.
  if (form != QelAtanForm::EightLanes)
  {
    EXPECT_EQ(form, four_lane_form);
  }
#if defined(__x86_64__)
  if (form == QelAtanForm::EightLanes)
  {
    EXPECT_TRUE(__builtin_cpu_supports("avx2"));
  }
  if (model_differences == 0)
  {
    EXPECT_EQ(four_lane_form, QelAtanForm::FourLanes);
    EXPECT_EQ(form, __builtin_cpu_supports("avx2") ? QelAtanForm::EightLanes : QelAtanForm::FourLanes);
  }
#endif
}
