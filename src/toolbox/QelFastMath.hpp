// The float arc tangent of the hot loops (the quadratic fit's aspect), eight
// or four values at a time, with exactly the bits of the C library's atanf
// for every input: it repeats its argument reduction and its float
// operations in the same order.
#ifndef QelFastMath_HPP
#define QelFastMath_HPP

#include <cstddef>

// out[i] = std::atan(x[i]) for i < n, bit for bit. out may be x. Eight at a
// time where the machine has AVX2, else four (SSE2).
void qel_atan_floats(const float* x, float* out, std::size_t n);

// The four-lane form qel_atan_floats falls back on, by itself (the tests
// compare it with the library as well).
void qel_atan_floats_four_lanes(const float* x, float* out, std::size_t n);

#endif
