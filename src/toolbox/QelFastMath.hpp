// The float arc tangent and power of the hot loops (aspect, hillshade, the
// D-infinity directions, the Freeman weights), four values at a time. Each
// gives exactly the bits of the C library's function for every input: the
// arc tangent repeats its argument reduction and its float operations in the
// same order, the power its table-driven logarithm and exponential in double
// with the same fused multiply-adds. Where an input falls outside the part of
// the range the vector form covers, or the machine's library could differ,
// the library's own function is called for that value.
#ifndef QelFastMath_HPP
#define QelFastMath_HPP

#include <cstddef>

// out[i] = std::atan(x[i]) for i < n, bit for bit. out may be x. Eight at a
// time where the machine has AVX2, else four (SSE2).
void qel_atan_floats(const float* x, float* out, std::size_t n);

// The four-lane form qel_atan_floats falls back on, by itself (the tests
// compare it with the library as well).
void qel_atan_floats_four_lanes(const float* x, float* out, std::size_t n);

// out[i] = std::pow(x[i], y) for i < n, bit for bit. out may be x. Positive
// x whose power stays well inside the float range take the vector form; the
// rest (zero, negative, subnormal, infinite or NaN x, a zero, infinite or NaN
// y, powers near overflow or underflow) are the library's.
void qel_pow_floats(const float* x, float y, float* out, std::size_t n);

// Whether qel_pow_floats runs its vector form on this machine (it needs
// AVX2 with fused multiply-add, as the library's own fast powf does, and
// checks at first use that both agree).
bool qel_pow_floats_vectorised();

#endif
