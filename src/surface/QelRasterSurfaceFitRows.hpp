// The nine-cell quadratic fit a row at a time (internal to the
// QelRasterSurface*.cpp files): the fits of a row's cells into one array per
// coefficient, and each metric's row read off those arrays.
//
// Where the processor has AVX2 a row is worked four fits (eight metric
// cells) at a time, by the same IEEE operations in the same order as one
// cell at a time: each is rounded by itself (no fused multiply-add), so the
// bits are those of the cell-by-cell formulas below.
#ifndef QelRasterSurfaceFitRows_HPP
#define QelRasterSurfaceFitRows_HPP

#include <cmath>
#include <cstdint>
#include <vector>

namespace qel_surface
{
// The metrics of the fit, in the order of the drivers' switch and result
// vectors; the two directional gradients answer to one switch after the
// classification.
enum SurfaceMetric
{
  FittedElevation = 0,
  Slope,
  Aspect,
  Curvature,
  PlanformCurvature,
  ProfileCurvature,
  TangentialCurvature,
  Classification,
  MetricCount,
  EastGradient = MetricCount,
  NorthGradient,
  SlotCount
};

// The fitted quadratic at a cell, in single precision.
struct Quadratic
{
  float a, b, c, d, e, f;
};

// Compass bearing of steepest descent, clockwise from north, in (0, 360],
// given bearing_term = atan(e / d) where d is not 0. Rising toward the south
// (d > 0) the surface descends north; rising toward the east (e > 0) it
// descends west.
inline float downslope_aspect(float d, float e, float bearing_term, float ndv)
{
  if (d == 0.0f && e == 0.0f)
    return ndv;
  if (d == 0.0f)
    return e > 0.0f ? 270.0f : 90.0f;
  double aspect = 270.0 - 57.29577951308232 * bearing_term + 90.0 * (d / std::fabs(d));
  if (aspect > 360.0)
    aspect -= 360.0;
  return static_cast<float>(aspect);
}

inline float downslope_aspect(float d, float e, float ndv)
{
  return downslope_aspect(d, e, d == 0.0f ? 0.0f : std::atan(e / d), ndv);
}

inline float slope_of(const Quadratic& q)
{
  return std::sqrt(q.d * q.d + q.e * q.e);
}

inline float curvature_of(const Quadratic& q)
{
  return 2.0f * q.a + 2.0f * q.b;
}

// Curvature along the contour (the across-slope numerator).
inline float contour_numerator(const Quadratic& q)
{
  return (2.0f * q.a) * q.e * q.e - (2.0f * q.c) * q.d * q.e + (2.0f * q.b) * q.d * q.d;
}

inline float planform_curvature_of(const Quadratic& q, float ndv)
{
  const float p = q.d * q.d + q.e * q.e;
  if (!(1.0f + p > 0.0f))
    return ndv;
  return contour_numerator(q) / std::sqrt((1.0f + p) * (1.0f + p) * (1.0f + p));
}

inline float profile_curvature_of(const Quadratic& q, float ndv)
{
  const float p = q.d * q.d + q.e * q.e;
  const float cubed = (1.0f + p) * (1.0f + p) * (1.0f + p);
  if (!(cubed > 0.0f))
    return ndv;
  const float denominator = p * std::sqrt(cubed);
  if (denominator == 0.0f)
    return ndv;
  return ((2.0f * q.a) * q.d * q.d + (2.0f * q.c) * q.d * q.e + (2.0f * q.b) * q.e * q.e) / denominator;
}

inline float tangential_curvature_of(const Quadratic& q, float ndv)
{
  const float p = q.d * q.d + q.e * q.e;
  if (!(1.0f + p > 0.0f))
    return ndv;
  const float denominator = p * std::sqrt(1.0f + p);
  if (denominator == 0.0f)
    return ndv;
  return contour_numerator(q) / denominator;
}

// Second-derivative test at the centre: 1 peak, 2 pit, 3 saddle, 0
// degenerate; -1 where the cell is too steep to classify (slope >= 0.1).
inline int classification_of(const Quadratic& q, float slope)
{
  if (!(static_cast<double>(slope) < 0.1))
    return -1;
  const float a2 = 2.0f * q.a, b2 = 2.0f * q.b;
  const float hessian = a2 * b2, twist = q.c * q.c;
  if (a2 < 0.0f && b2 < 0.0f && hessian > twist)
    return 1;
  if (a2 > 0.0f && b2 > 0.0f && hessian > twist)
    return 2;
  if (hessian < 0.0f || hessian < twist)
    return 3;
  return 0;
}

inline float metric_value(SurfaceMetric metric, const Quadratic& q, float ndv)
{
  switch (metric)
  {
    case FittedElevation:
      return q.f;
    case Slope:
      return slope_of(q);
    case Aspect:
      return downslope_aspect(q.d, q.e, ndv);
    case Curvature:
      return curvature_of(q);
    case PlanformCurvature:
      return planform_curvature_of(q, ndv);
    case ProfileCurvature:
      return profile_curvature_of(q, ndv);
    case TangentialCurvature:
      return tangential_curvature_of(q, ndv);
    case Classification:
    {
      const int code = classification_of(q, slope_of(q));
      return code < 0 ? ndv : static_cast<float>(code);
    }
    // v points east; u points south, so the northward rise is -d.
    case EastGradient:
      return q.e;
    case NorthGradient:
      return -q.d;
    default:
      return ndv;
  }
}

// How the row kernels compute: a cell at a time, or in AVX2 vectors.
enum class RowKernelForm
{
  CellByCell,
  Vector
};

// The vector form where the processor has AVX2, else cell by cell.
RowKernelForm fastest_row_kernel_form();

// Which coefficients a row fit gives: the gradient terms d and e alone, the
// quadratic a to e, or the quadratic and the fitted elevation f.
enum class FitTerms
{
  Gradient,
  Quadratic,
  QuadraticAndElevation
};

// The fits of one row: element col of each array is that coefficient of
// the fit about column col.
struct QuadraticRow
{
  explicit QuadraticRow(int ncols);
  Quadratic at(int col) const { return Quadratic{a[col], b[col], c[col], d[col], e[col], f[col]}; }
  std::vector<float> a, b, c, d, e, f;
};

// The terms of fit_quadratic_3x3 (QelRasterSurfaceWindow.hpp), rounded to
// float, about every column col in [first, last) of the middle row of
// `rows` (the row above, the row, the row below): 1 <= first and last <=
// the row length - 1. The other terms and columns are left as they are.
void fit_3x3_row_cells(const float* const rows[3], int first, int last, double res, FitTerms terms,
                       QuadraticRow& fits, RowKernelForm form);

// out[col] for col in [0, n): metric_value of the fit about col where
// fitted[col] is not 0, ndv elsewhere. The aspect takes its arc tangents
// through qel_atan_floats, whose bits are the library's atanf; the
// classification is worked cell by cell in either form.
void metric_row(SurfaceMetric metric, const QuadraticRow& fits, const std::int32_t* fitted, int n, float ndv,
                float* out, RowKernelForm form);
}  // namespace qel_surface

#endif
