// Vector forms of atanf and powf with the bits of the C library's own. This
// file is compiled without contraction of multiplies and adds
// (-ffp-contract=off): every fused multiply-add below is written out, as
// the library has it, and no other product may be fused with a sum.
#include "toolbox/QelFastMath.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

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

// ---- the power: the library's table-driven log2 and exp2 in double ----
//
// x = 2^k z with z in [0x1.6666p-1, 0x1.6666p0), split by the top four bits
// of its mantissa into sixteen intervals of centre c: log2 x = k + log2 c +
// log2(z/c), the last a polynomial in r = z/c - 1. Then 2^(y log2 x) is
// 2^(j/32) 2^(m) times a polynomial, 2^(j/32) from a table. These are the
// library's tables, coefficients and fused operations, on machines where its
// powf is the fused-multiply-add one (AVX2 with FMA).

constexpr double LogInverseCentre[16] = {
    0x1.661ec79f8f3bep+0, 0x1.571ed4aaf883dp+0, 0x1.49539f0f010bp+0,  0x1.3c995b0b80385p+0,
    0x1.30d190c8864a5p+0, 0x1.25e227b0b8eap+0,  0x1.1bb4a4a1a343fp+0, 0x1.12358f08ae5bap+0,
    0x1.0953f419900a7p+0, 0x1p+0,               0x1.e608cfd9a47acp-1, 0x1.ca4b31f026aap-1,
    0x1.b2036576afce6p-1, 0x1.9c2d163a1aa2dp-1, 0x1.886e6037841edp-1, 0x1.767dcf5534862p-1};
constexpr double LogCentre[16] = {
    -0x1.efec65b963019p-2, -0x1.b0b6832d4fca4p-2, -0x1.7418b0a1fb77bp-2, -0x1.39de91a6dcf7bp-2,
    -0x1.01d9bf3f2b631p-2, -0x1.97c1d1b3b7afp-3,  -0x1.2f9e393af3c9fp-3, -0x1.960cbbf788d5cp-4,
    -0x1.a6f9db6475fcep-5, 0x0p+0,                0x1.338ca9f24f53dp-4,  0x1.476a9543891bap-3,
    0x1.e840b4ac4e4d2p-3,  0x1.40645f0c6651cp-2,  0x1.88e9c2c1b9ff8p-2,  0x1.ce0a44eb17bccp-2};
constexpr double LogPoly[5] = {0x1.27616c9496e0bp-2, -0x1.71969a075c67ap-2, 0x1.ec70a6ca7baddp-2,
                               -0x1.7154748bef6c8p-1, 0x1.71547652ab82bp+0};
// 2^(j/32) with j << 47 taken off its bits, so that adding the scaled
// integer part of the exponent back gives the power of two in one add.
constexpr std::int64_t ExpTable[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540};
constexpr double ExpShift = 0x1.8p+47;  // rounds to multiples of 1/32
constexpr double ExpPoly[3] = {0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1};

// Four powers of positive normal floats; `fallback` has bits for the lanes whose
// product y log2 x is not below 126 in magnitude, where the library takes
// its overflow and underflow paths instead.
__attribute__((target("avx2,fma"))) __m128 pow4_fused(__m128i ix, __m256d y, int& fallback)
{
  const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(0x3f330000));
  const __m128i interval = _mm_and_si128(_mm_srli_epi32(tmp, 19), _mm_set1_epi32(15));
  const __m128i top = _mm_and_si128(tmp, _mm_set1_epi32(static_cast<std::int32_t>(0xff800000u)));
  const __m128i iz = _mm_sub_epi32(ix, top);
  const __m128i k = _mm_srai_epi32(top, 23);
  const __m256d every_lane = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  const __m256d inverse_centre =
      _mm256_mask_i32gather_pd(_mm256_setzero_pd(), LogInverseCentre, interval, every_lane, 8);
  const __m256d log_centre = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), LogCentre, interval, every_lane, 8);
  const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));

  const __m256d r = _mm256_fmadd_pd(z, inverse_centre, _mm256_set1_pd(-1.0));
  const __m256d y0 = _mm256_add_pd(log_centre, _mm256_cvtepi32_pd(k));
  const __m256d r2 = _mm256_mul_pd(r, r);
  __m256d log2x = _mm256_fmadd_pd(r, _mm256_set1_pd(LogPoly[0]), _mm256_set1_pd(LogPoly[1]));
  const __m256d p = _mm256_fmadd_pd(r, _mm256_set1_pd(LogPoly[2]), _mm256_set1_pd(LogPoly[3]));
  const __m256d r4 = _mm256_mul_pd(r2, r2);
  __m256d q = _mm256_fmadd_pd(r, _mm256_set1_pd(LogPoly[4]), y0);
  q = _mm256_fmadd_pd(r2, p, q);
  log2x = _mm256_fmadd_pd(log2x, r4, q);
  const __m256d ylogx = _mm256_mul_pd(y, log2x);

  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), ylogx);
  const __m256d outside = _mm256_cmp_pd(magnitude, _mm256_set1_pd(126.0), _CMP_NLT_UQ);
  fallback = _mm256_movemask_pd(outside);

  __m256d kd = _mm256_add_pd(ylogx, _mm256_set1_pd(ExpShift));
  const __m256i ki = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, _mm256_set1_pd(ExpShift));
  const __m256d er = _mm256_sub_pd(ylogx, kd);
  const __m256i entry = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(ExpTable),
                                               _mm256_and_si256(ki, _mm256_set1_epi64x(31)), 8);
  const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(entry, _mm256_slli_epi64(ki, 47)));
  const __m256d ez = _mm256_fmadd_pd(er, _mm256_set1_pd(ExpPoly[0]), _mm256_set1_pd(ExpPoly[1]));
  const __m256d er2 = _mm256_mul_pd(er, er);
  __m256d e = _mm256_fmadd_pd(er, _mm256_set1_pd(ExpPoly[2]), _mm256_set1_pd(1.0));
  e = _mm256_fmadd_pd(ez, er2, e);
  e = _mm256_mul_pd(e, scale);
  return _mm256_cvtpd_ps(e);
}

// Four powers from `in` to `out` (which may be `in`); the lanes the vector
// form does not cover (x not a positive normal float, or a power beyond its
// range) are the library's.
__attribute__((target("avx2,fma"))) inline void pow4_to(const float* in, float y, __m256d yd, float* out)
{
  const __m128i ix = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // Positive normal finite x: ix - 2^23 from 0 to below 0x7f000000 as a
  // signed value.
  const __m128i shifted = _mm_sub_epi32(ix, _mm_set1_epi32(0x00800000));
  const __m128i normal = _mm_and_si128(_mm_cmpgt_epi32(shifted, _mm_set1_epi32(-1)),
                                       _mm_cmplt_epi32(shifted, _mm_set1_epi32(0x7f000000)));
  int outside = 0;
  const __m128 result = pow4_fused(ix, yd, outside);
  const int library_lanes = outside | (~_mm_movemask_ps(_mm_castsi128_ps(normal)) & 15);
  if (library_lanes == 0)
  {
    _mm_storeu_ps(out, result);
    return;
  }
  float x[4];
  float power[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(x), ix);
  _mm_storeu_ps(power, result);
  for (int lane = 0; lane < 4; ++lane)
    out[lane] = (library_lanes >> lane) & 1 ? std::pow(x[lane], y) : power[lane];
}

__attribute__((target("avx2,fma"))) void pow_floats_fused(const float* x, float y, float* out, std::size_t n)
{
  const __m256d yd = _mm256_set1_pd(static_cast<double>(y));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    pow4_to(x + i, y, yd, out + i);
  if (i < n)
  {
    float tail[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::memcpy(tail, x + i, (n - i) * sizeof(float));
    pow4_to(tail, y, yd, tail);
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

bool machine_has_fused_powf()
{
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#endif  // QEL_FAST_MATH_X86

void pow_floats_library(const float* x, float y, float* out, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i)
    out[i] = std::pow(x[i], y);
}

bool same_bits(float a, float b)
{
  return std::memcmp(&a, &b, sizeof a) == 0;
}

using PowFloats = void (*)(const float*, float, float*, std::size_t);

// The vector form is taken only where the library's powf is the fused one
// (the machine offers AVX2 and FMA) and a spread of powers agrees with it bit
// for bit, a guard against a library of another make.
PowFloats chosen_pow_floats()
{
#if QEL_FAST_MATH_X86
  if (!machine_has_fused_powf())
    return pow_floats_library;
  constexpr std::size_t Probes = 512;
  float probe[Probes];
  float fast[Probes];
  for (std::size_t i = 0; i < Probes; ++i)
    probe[i] = std::ldexp(1.0f + static_cast<float>(i % 61) / 61.0f, static_cast<int>(i % 41) - 20);
  for (const float exponent : {1.1f, 2.3f, 0.5f})
  {
    pow_floats_fused(probe, exponent, fast, Probes);
    for (std::size_t i = 0; i < Probes; ++i)
      if (!same_bits(fast[i], std::pow(probe[i], exponent)))
        return pow_floats_library;
  }
  return pow_floats_fused;
#else
  return pow_floats_library;
#endif
}

PowFloats pow_floats_in_use()
{
  static const PowFloats chosen = chosen_pow_floats();
  return chosen;
}

}  // namespace

void qel_atan_floats(const float* x, float* out, std::size_t n)
{
#if QEL_FAST_MATH_X86
  static const bool eight_lanes = machine_has_avx2();
  if (eight_lanes)
    atan_floats_avx2(x, out, n);
  else
    qel_atan_floats_four_lanes(x, out, n);
#else
  qel_atan_floats_four_lanes(x, out, n);
#endif
}

void qel_atan_floats_four_lanes(const float* x, float* out, std::size_t n)
{
#if QEL_FAST_MATH_X86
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
#else
  for (std::size_t i = 0; i < n; ++i)
    out[i] = std::atan(x[i]);
#endif
}

void qel_pow_floats(const float* x, float y, float* out, std::size_t n)
{
  std::uint32_t iy = 0;
  std::memcpy(&iy, &y, sizeof iy);
  // A zero, infinite or NaN exponent takes the library's special cases.
  if (2u * iy - 1u >= 2u * 0x7f800000u - 1u)
  {
    pow_floats_library(x, y, out, n);
    return;
  }
  pow_floats_in_use()(x, y, out, n);
}

bool qel_pow_floats_vectorised()
{
#if QEL_FAST_MATH_X86
  return pow_floats_in_use() != pow_floats_library;
#else
  return false;
#endif
}
