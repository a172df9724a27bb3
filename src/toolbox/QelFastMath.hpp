// The float arc tangent of the hot loops (the quadratic fit's aspect), eight
// or four values at a time. The vector form repeats this C library's atanf:
// its argument reduction and its float operations in the same order. At
// first use it is checked against the library's atanf on a dense set of
// inputs (every bound of its ranges, both signs); where any bit differs, as
// with a library of another make or version, every call takes the library's
// atanf instead. Either way the result has the library's bits.
#ifndef QelFastMath_HPP
#define QelFastMath_HPP

#include <cstddef>

// How qel_atan_floats computes on this machine: eight lanes (AVX2), four
// (SSE2), or the library's atanf one value at a time.
enum class QelAtanForm
{
    Library,
    FourLanes,
    EightLanes
};

// out[i] = std::atan(x[i]) for i < n, bit for bit. out may be x.
void qel_atan_floats(const float* x, float* out, std::size_t n);

// The four-lane form by itself (what machines without AVX2 run), under the
// same check, so that the tests compare it with the library as well.
void qel_atan_floats_four_lanes(const float* x, float* out, std::size_t n);

// The form each of the two runs; the first call makes the check.
QelAtanForm qel_atan_floats_form();
QelAtanForm qel_atan_floats_four_lanes_form();

#endif
