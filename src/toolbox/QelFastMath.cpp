// A vector form of atanf with the bits of the C library's own. This file is
// compiled without contraction of multiplies and adds (-ffp-contract=off):
// the library's atanf rounds every product and sum by itself, and so must
// the vector form, whatever instructions the build lets the compiler use.
#include "toolbox/QelFastMath.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define QEL_FAST_MATH_X86 1
#else
#define QEL_FAST_MATH_X86 0
#endif

namespace
{
#if QEL_FAST_MATH_X86

// ---- the arc tangent: all in float, as the library's atanf ----
//
// |x| < 7/16 takes the series directly. Above, x is reduced to the
// neighbourhood of 0.5, 1, 1.5 or infinity, whose arc tangents are added
// back as a high and a low part. Every lane forms its reduced argument as a
// quotient (the unreduced one as x / 1, which is x), so that one division
// serves all four; the other operations are the library's, in its order.

constexpr float AtanHigh[4] = {0x1.dac67p-2f, 0x1.921fb4p-1f, 0x1.f730bcp-1f, 0x1.921fb4p+0f};
constexpr float AtanLow[4] = {0x1.586ed2p-28f, 0x1.4442dp-25f, 0x1.281f68p-25f, 0x1.4442dp-24f};
// Coefficients of the series in z = x^2: the odd and the even terms.
constexpr float AtanOdd[6] = {0x1.555556p-2f, 0x1.24924ap-3f, 0x1.745cdcp-4f,
                              0x1.10d66ap-4f, 0x1.97b4b2p-5f, 0x1.0ad3aep-6f};
constexpr float AtanEven[5] = {-0x1.99999ap-3f, -0x1.c71c7p-4f, -0x1.3b0f2ap-4f, -0x1.dde2d6p-5f,
                               -0x1.2b4442p-5f};

inline __m128 select(__m128 mask, __m128 if_set, __m128 otherwise)
{
  return _mm_or_ps(_mm_and_ps(mask, if_set), _mm_andnot_ps(mask, otherwise));
}

// Lanes whose magnitude bits are below `limit`.
inline __m128 magnitude_below(__m128i magnitude, std::int32_t limit)
{
  return _mm_castsi128_ps(_mm_cmplt_epi32(magnitude, _mm_set1_epi32(limit)));
}

__m128 atan4(__m128 x)
{
  const __m128i magnitude_bits = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7fffffff));
  const __m128 ax = _mm_castsi128_ps(magnitude_bits);
  const __m128 sign = _mm_xor_ps(x, ax);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 one_and_half = _mm_set1_ps(1.5f);

  const __m128 unreduced = magnitude_below(magnitude_bits, 0x3ee00000);  // |x| < 0.4375
  const __m128 near_half = magnitude_below(magnitude_bits, 0x3f300000);  // < 0.6875
  const __m128 near_one = magnitude_below(magnitude_bits, 0x3f980000);   // < 1.1875
  const __m128 near_one_and_half = magnitude_below(magnitude_bits, 0x401c0000);  // < 2.4375

  // Reduced argument: -1/|x| beyond 2.4375, (|x| - 1.5)/(1 + 1.5|x|),
  // (|x| - 1)/(|x| + 1), (2|x| - 1)/(2 + |x|), and x itself.
  __m128 numerator = _mm_set1_ps(-1.0f);
  __m128 denominator = ax;
  __m128 high = _mm_set1_ps(AtanHigh[3]);
  __m128 low = _mm_set1_ps(AtanLow[3]);
  numerator = select(near_one_and_half, _mm_sub_ps(ax, one_and_half), numerator);
  denominator = select(near_one_and_half, _mm_add_ps(_mm_mul_ps(one_and_half, ax), one), denominator);
  high = select(near_one_and_half, _mm_set1_ps(AtanHigh[2]), high);
  low = select(near_one_and_half, _mm_set1_ps(AtanLow[2]), low);
  numerator = select(near_one, _mm_sub_ps(ax, one), numerator);
  denominator = select(near_one, _mm_add_ps(ax, one), denominator);
  high = select(near_one, _mm_set1_ps(AtanHigh[1]), high);
  low = select(near_one, _mm_set1_ps(AtanLow[1]), low);
  numerator = select(near_half, _mm_sub_ps(_mm_add_ps(ax, ax), one), numerator);
  denominator = select(near_half, _mm_add_ps(ax, _mm_set1_ps(2.0f)), denominator);
  high = select(near_half, _mm_set1_ps(AtanHigh[0]), high);
  low = select(near_half, _mm_set1_ps(AtanLow[0]), low);
  numerator = select(unreduced, x, numerator);
  denominator = select(unreduced, one, denominator);
  const __m128 r = _mm_div_ps(numerator, denominator);

  const __m128 z = _mm_mul_ps(r, r);
  const __m128 w = _mm_mul_ps(z, z);
  __m128 odd = _mm_set1_ps(AtanOdd[5]);
  for (int k = 4; k >= 0; --k)
    odd = _mm_add_ps(_mm_mul_ps(odd, w), _mm_set1_ps(AtanOdd[k]));
  odd = _mm_mul_ps(odd, z);
  __m128 even = _mm_set1_ps(AtanEven[4]);
  for (int k = 3; k >= 0; --k)
    even = _mm_add_ps(_mm_mul_ps(even, w), _mm_set1_ps(AtanEven[k]));
  even = _mm_mul_ps(even, w);
  const __m128 series = _mm_mul_ps(r, _mm_add_ps(odd, even));

  const __m128 direct = _mm_sub_ps(r, series);
  const __m128 reduced = _mm_xor_ps(_mm_sub_ps(high, _mm_sub_ps(_mm_sub_ps(series, low), r)), sign);
  __m128 result = select(unreduced, direct, reduced);
  // Below 2^-29 the arc tangent is x; from 2^25 up it is a quarter turn
  // (high plus low, rounded), and NaN stays NaN.
  result = select(magnitude_below(magnitude_bits, 0x31000000), x, result);
  const __m128 beyond = _mm_castsi128_ps(_mm_cmpgt_epi32(magnitude_bits, _mm_set1_epi32(0x4bffffff)));
  const __m128 quarter_turn = _mm_xor_ps(_mm_add_ps(_mm_set1_ps(AtanHigh[3]), _mm_set1_ps(AtanLow[3])), sign);
  result = select(beyond, quarter_turn, result);
  const __m128 not_a_number = _mm_castsi128_ps(_mm_cmpgt_epi32(magnitude_bits, _mm_set1_epi32(0x7f800000)));
  return select(not_a_number, _mm_add_ps(x, x), result);
}

// atan4 eight at a time with AVX2, the constants of each lane's range taken
// from small tables by its range number instead of by masks. The reduced
// argument is (a |x| + b) / (c |x| + d) with per-range a, b, c, d that make
// the same operations exact where the library's have none (2|x| is |x| + |x|,
// 1 |x| is |x|, 0 |x| + 1 is 1): 0 to 3 the reduced ranges, 4 the unreduced,
// whose sign is put back at the end like the others' (every operation of its
// series is odd in x, so the bits are those of x - x s).
struct AtanRangeTables
{
    alignas(32) float a[8], b[8], c[8], d[8], high[8], low[8];
};
constexpr AtanRangeTables AtanRanges = {
    {2.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},
    {-1.0f, -1.0f, -1.5f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {1.0f, 1.0f, 1.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {2.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},
    {AtanHigh[0], AtanHigh[1], AtanHigh[2], AtanHigh[3], 0.0f, 0.0f, 0.0f, 0.0f},
    {AtanLow[0], AtanLow[1], AtanLow[2], AtanLow[3], 0.0f, 0.0f, 0.0f, 0.0f}};

__attribute__((target("avx2"))) inline __m256 table_entry(const float* table, __m256i range)
{
  return _mm256_permutevar8x32_ps(_mm256_load_ps(table), range);
}

__attribute__((target("avx2"))) inline __m256i magnitude_below8(__m256i magnitude, std::int32_t limit)
{
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(limit), magnitude);
}

__attribute__((target("avx2"))) __m256 atan8(__m256 x)
{
  const __m256i magnitude_bits = _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x7fffffff));
  const __m256 ax = _mm256_castsi256_ps(magnitude_bits);
  const __m256 sign = _mm256_xor_ps(x, ax);
  const __m256i unreduced = magnitude_below8(magnitude_bits, 0x3ee00000);
  // 3 beyond 2.4375, one less below each of 2.4375, 1.1875 and 0.6875
  // (the masks are -1), and 4 below 0.4375.
  __m256i range = _mm256_add_epi32(_mm256_set1_epi32(3), magnitude_below8(magnitude_bits, 0x401c0000));
  range = _mm256_add_epi32(range, magnitude_below8(magnitude_bits, 0x3f980000));
  range = _mm256_add_epi32(range, magnitude_below8(magnitude_bits, 0x3f300000));
  range = _mm256_sub_epi32(range, _mm256_slli_epi32(unreduced, 2));

  const __m256 numerator =
      _mm256_add_ps(_mm256_mul_ps(table_entry(AtanRanges.a, range), ax), table_entry(AtanRanges.b, range));
  const __m256 denominator =
      _mm256_add_ps(_mm256_mul_ps(table_entry(AtanRanges.c, range), ax), table_entry(AtanRanges.d, range));
  const __m256 r = _mm256_div_ps(numerator, denominator);

  const __m256 z = _mm256_mul_ps(r, r);
  const __m256 w = _mm256_mul_ps(z, z);
  __m256 odd = _mm256_set1_ps(AtanOdd[5]);
  for (int k = 4; k >= 0; --k)
    odd = _mm256_add_ps(_mm256_mul_ps(odd, w), _mm256_set1_ps(AtanOdd[k]));
  odd = _mm256_mul_ps(odd, z);
  __m256 even = _mm256_set1_ps(AtanEven[4]);
  for (int k = 3; k >= 0; --k)
    even = _mm256_add_ps(_mm256_mul_ps(even, w), _mm256_set1_ps(AtanEven[k]));
  even = _mm256_mul_ps(even, w);
  const __m256 series = _mm256_mul_ps(r, _mm256_add_ps(odd, even));

  const __m256 direct = _mm256_sub_ps(r, series);
  const __m256 reduced = _mm256_sub_ps(
      table_entry(AtanRanges.high, range),
      _mm256_sub_ps(_mm256_sub_ps(series, table_entry(AtanRanges.low, range)), r));
  __m256 result = _mm256_xor_ps(_mm256_blendv_ps(reduced, direct, _mm256_castsi256_ps(unreduced)), sign);
  const __m256 tiny = _mm256_castsi256_ps(magnitude_below8(magnitude_bits, 0x31000000));
  result = _mm256_blendv_ps(result, x, tiny);
  const __m256 beyond = _mm256_castsi256_ps(_mm256_cmpgt_epi32(magnitude_bits, _mm256_set1_epi32(0x4bffffff)));
  const __m256 quarter_turn =
      _mm256_xor_ps(_mm256_add_ps(_mm256_set1_ps(AtanHigh[3]), _mm256_set1_ps(AtanLow[3])), sign);
  result = _mm256_blendv_ps(result, quarter_turn, beyond);
  const __m256 not_a_number = _mm256_castsi256_ps(_mm256_cmpgt_epi32(magnitude_bits, _mm256_set1_epi32(0x7f800000)));
  return _mm256_blendv_ps(result, _mm256_add_ps(x, x), not_a_number);
}

__attribute__((target("avx2"))) void atan_floats_avx2(const float* x, float* out, std::size_t n)
{
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(out + i, atan8(_mm256_loadu_ps(x + i)));
  if (i < n)
  {
    float tail[8] = {};
    std::memcpy(tail, x + i, (n - i) * sizeof(float));
    _mm256_storeu_ps(tail, atan8(_mm256_loadu_ps(tail)));
    std::memcpy(out + i, tail, (n - i) * sizeof(float));
  }
}

// The processor's features; __builtin_cpu_init makes them readable also
// before the program's own start-up (from a static initialiser).
bool machine_has_avx2()
{
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}


void atan_floats_sse2(const float* x, float* out, std::size_t n)
{
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(out + i, atan4(_mm_loadu_ps(x + i)));
  if (i < n)
  {
    float tail[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(tail, x + i, (n - i) * sizeof(float));
    _mm_storeu_ps(tail, atan4(_mm_loadu_ps(tail)));
    std::memcpy(out + i, tail, (n - i) * sizeof(float));
  }
}

#endif  // QEL_FAST_MATH_X86

using AtanFloats = void (*)(const float*, float*, std::size_t);

void atan_floats_library(const float* x, float* out, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i)
    out[i] = std::atan(x[i]);
}

float from_bits(std::uint32_t bits)
{
  float x = 0.0f;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The inputs a vector form is checked on before it is used: every pattern
// within 64 of each bound where the computation changes course (2^-29, 7/16,
// 11/16, 19/16, 39/16, 2^25, infinity, the smallest normal, zero), a dense
// comb over the ranges between 2^-30 and 2^26, a sparser one over every
// magnitude and the NaNs, all of both signs.
std::vector<float> atan_probe_inputs()
{
  std::vector<std::uint32_t> magnitudes;
  for (const std::uint32_t bound :
       {0x31000000u, 0x3ee00000u, 0x3f300000u, 0x3f980000u, 0x401c0000u, 0x4c000000u, 0x7f800000u, 0x00800000u, 0u})
    for (std::uint32_t bits = bound > 64 ? bound - 64 : 0; bits <= bound + 64; ++bits)
      magnitudes.push_back(bits);
  for (std::uint32_t bits = 0x30800000u; bits < 0x4c800000u; bits += 16411)
    magnitudes.push_back(bits);
  for (std::uint32_t bits = 0; bits < 0x7fffffffu - 65537; bits += 65537)
    magnitudes.push_back(bits);
  std::vector<float> inputs;
  inputs.reserve(2 * magnitudes.size());
  for (const std::uint32_t bits : magnitudes)
  {
    inputs.push_back(from_bits(bits));
    inputs.push_back(from_bits(bits | 0x80000000u));
  }
  return inputs;
}

// Whether `form` gives the library's bits on every probe input. The vector
// forms repeat the float steps of one make of atanf; a library whose atanf
// rounds otherwise (a correctly rounded one, say) fails here and is then
// called for every value.
bool agrees_with_library(AtanFloats form)
{
  const std::vector<float> inputs = atan_probe_inputs();
  std::vector<float> results(inputs.size());
  form(inputs.data(), results.data(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i)
  {
    const float expected = std::atan(inputs[i]);
    if (std::memcmp(&expected, &results[i], sizeof expected) != 0)
      return false;
  }
  return true;
}

struct AtanChoice
{
    AtanFloats run;
    QelAtanForm form;
};

AtanChoice chosen_four_lanes()
{
#if QEL_FAST_MATH_X86
  if (agrees_with_library(atan_floats_sse2))
    return {atan_floats_sse2, QelAtanForm::FourLanes};
#endif
  return {atan_floats_library, QelAtanForm::Library};
}

const AtanChoice& four_lanes_in_use()
{
  static const AtanChoice chosen = chosen_four_lanes();
  return chosen;
}

AtanChoice chosen_atan()
{
#if QEL_FAST_MATH_X86
  if (machine_has_avx2() && agrees_with_library(atan_floats_avx2))
    return {atan_floats_avx2, QelAtanForm::EightLanes};
#endif
  return four_lanes_in_use();
}

const AtanChoice& atan_in_use()
{
  static const AtanChoice chosen = chosen_atan();
  return chosen;
}

}  // namespace

void qel_atan_floats(const float* x, float* out, std::size_t n)
{
  atan_in_use().run(x, out, n);
}

void qel_atan_floats_four_lanes(const float* x, float* out, std::size_t n)
{
  four_lanes_in_use().run(x, out, n);
}

QelAtanForm qel_atan_floats_form()
{
  return atan_in_use().form;
}

QelAtanForm qel_atan_floats_four_lanes_form()
{
  return four_lanes_in_use().form;
}
