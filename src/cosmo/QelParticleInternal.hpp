#include "toolbox/QelReport.hpp"
// Pieces shared by the particle's inversions (CRONUS-style, COSMOCALC-style),
// the particle column and the erosion-rate searches of a basin and of a point
// sample; not part of the library's interface.
#ifndef QelParticleInternal_HPP
#define QelParticleInternal_HPP

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "toolbox/QelNumberText.hpp"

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

// The erosion rate (g/cm^2/yr) found for a concentration, or NaN and the
// reason there is none (a text that follows "no erosion rate explains the
// concentration N atoms/g").
struct RateFound
{
    double rate;
    std::string reason;
};

// The rate at which the forward model C(E) gives the concentration N, for
// rates above `lowest` (the model's first pole, or 0). A model that falls
// with the rate from its value at rest, `at_rest` = C(0), gives no rate
// above 0 for N at or above it, however far above: that is tested first
// (NaN skips the test, for a model that does not fall from 0). Then Newton's
// method from `start`, the slope by a forward difference of 1e-6 g/cm^2/yr
// (a millionth of the rate above 1 g/cm^2/yr), a step that would leave the
// domain halved. It ends when the step is within 1e-10 of the rate, or
// within the rate's resolution, what 16 units in the last place of N move it:
// near saturation the rate is too small for the relative tolerance, and at
// 1e6 g/cm^2/yr, where a low concentration puts it, a double is coarser than
// any fixed tolerance. `holder` names what holds the nuclide ("the basin").
template <typename Model>
RateFound find_erosion_rate(Model C, double N, double start, double lowest, double at_rest, const std::string& holder)
{
  constexpr double kDifference = 1e-6, kTolerance = 1e-10, kResolutionUlps = 16;
  constexpr int kMaxIterations = 200, kMaxStepHalvings = 200;
  const double none = std::numeric_limits<double>::quiet_NaN();
  const std::string rest = " the " + qel_format_general(at_rest, 6) + " atoms/g " + holder +
                           " holds when it does not erode";
  if (N >= at_rest)
    return {none, "it is " + std::string(N > at_rest ? "more than" : "exactly") + rest +
                      ", so no erosion rate above 0 gives it"};
  double E = start;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration)
  {
    const double h = kDifference * std::max(1.0, std::fabs(E));
    const double C0 = C(E);
    const double slope = ((C(E + h) - N) - (C0 - N)) / h;
    if (!std::isfinite(slope) || !std::isfinite(C0))
      return {none, "the forward model is not a number at the rate " + std::to_string(E)};
    if (slope == 0)
      return {none, "the concentration of " + holder + " does not change with the erosion rate"};
    double step = (C0 - N) / slope;
    int halvings = 0;
    while (!(E - step > lowest) && halvings < kMaxStepHalvings)
    {
      step *= 0.5;
      ++halvings;
    }
    E -= step;
    const double resolution = kResolutionUlps * std::numeric_limits<double>::epsilon() * std::fabs(N / slope);
    if (halvings == 0 && std::fabs(step) <= kTolerance * std::fabs(E) + resolution)
    {
      if (E > 0)
        return {E, std::string()};
      // The forward model goes on below 0, where nothing erodes: a root
      // there means N is more than is held without erosion (or, within
      // rounding, just that).
      return {none, "it is " + std::string(N > C(0) ? "more than" : "within rounding") + " the " +
                        qel_format_general(C(0), 6) + " atoms/g " + holder + " holds when it does not erode: only "
                        "the rate " + qel_format_general(E, 6) + " g/cm^2/yr, which is not above 0, gives it"};
    }
  }
  return {none, "the iteration did not converge in " + std::to_string(kMaxIterations) + " steps"};
}
}  // namespace qel_particle_detail

#endif
