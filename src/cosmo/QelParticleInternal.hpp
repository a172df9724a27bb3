#include "toolbox/QelReport.hpp"
// Pieces shared by the particle's inversions (CRONUS-style, COSMOCALC-style)
// and the particle column; not part of the library's interface.
#ifndef QelParticleInternal_HPP
#define QelParticleInternal_HPP

#include <algorithm>
#include <cmath>

namespace qel_particle_detail
{
// More than enough for every inversion that converges: the iterations of
// these smooth, monotone models settle within a few dozen steps.
constexpr int kMaxNewtonIterations = 200;

// Newton iteration x := x - f(x) / slope with the forward-difference slope
// (f(x + h) - f(x)) / h. It ends when the step is at most `tolerance` in
// magnitude, relative to |x| once x is above 1 (x after the step; a double
// does not resolve a fixed tolerance at large x), when the slope is exactly
// zero (x as it is) or when x is not a number. After kMaxNewtonIterations
// steps it warns, naming `operation`, and returns the last estimate.
template <typename Function>
double newton_forward_difference(Function f, double x, double h, double tolerance, const char* operation)
{
  for (int iteration = 0; iteration < kMaxNewtonIterations; ++iteration)
  {
    const double value = f(x);
    const double slope = (f(x + h) - value) / h;
    if (slope == 0)
      return x;
    const double step = value / slope;
    x -= step;
    if (std::isnan(x) || std::fabs(step) <= tolerance * std::max(1.0, std::fabs(x)))
      return x;
  }
  qel_warning_stream() << "Warning: " << operation << " did not converge in " << kMaxNewtonIterations
                       << " Newton iterations; the last estimate " << x << " is returned." << std::endl;
  return x;
}
// A start for the Newton iteration on a decreasing, convex misfit (the
// steady-state concentration of an erosion rate minus the measurement): the
// iteration cannot overshoot from a start below the root, where the misfit
// is not negative, while from above it may jump past the model's pole at a
// small negative rate and diverge. A start above the root is halved towards
// 0 until it lies below it.
template <typename Function>
double start_below_root(Function f, double x)
{
  for (int halving = 0; halving < 64 && x > 0 && f(x) < 0; ++halving)
    x *= 0.5;
  return x;
}
}  // namespace qel_particle_detail

#endif
