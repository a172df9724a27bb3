// The nine-cell quadratic fit and its metrics a row at a time, cell by cell
// or in AVX2 vectors with the same operations in the same order.
#include "surface/QelRasterSurfaceFitRows.hpp"

#include <algorithm>

#include "surface/QelRasterSurfaceWindow.hpp"
#include "toolbox/QelFastMath.hpp"
#include "toolbox/QelProcessor.hpp"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
// The vector functions carry their own target attribute, so they compile even when the rest of the
// build does not enable AVX2; whether they run is decided at run time.
#define QEL_FIT_ROWS_X86 1
#else
// Without the vector code both forms compute cell by cell, and the form a caller passes has no
// effect.
#define QEL_FIT_ROWS_X86 0
#endif

namespace qel_surface
{
// A negative column count gives empty arrays. The first array is built zeroed and the other five
// copy it, which relies on a being declared first in the struct: members are initialised in
// declaration order, not in the order written here.
QuadraticRow::QuadraticRow(int ncols)
    : a(static_cast<std::size_t>(std::max(ncols, 0)), 0.0f), b(a), c(a), d(a), e(a), f(a)
{
}

namespace
{
// ---- cell by cell ----

void fit_cells_one_by_one(const float* const rows[3], int first, int last, double res, FitTerms terms,
                          QuadraticRow& fits)
{
  double block[3][3];
  double x[6] = {};
  for (int col = first; col < last; ++col)
  {
    // Gathers the cells around col, widened to double. Columns col - 1 and col + 1 are read, so
    // col may be neither the first nor the last column of the row.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        block[i][j] = rows[i][col - 1 + j];
    if (terms == FitTerms::Gradient)
      fit_gradient_3x3(block, res, x);
    else
      fit_quadratic_3x3(block, res, x);
    fits.d[col] = static_cast<float>(x[3]);
    fits.e[col] = static_cast<float>(x[4]);
    // A gradient fit stops here, so a, b, c and f keep whatever an earlier fit left in them.
    if (terms == FitTerms::Gradient)
      continue;
    fits.a[col] = static_cast<float>(x[0]);
    fits.b[col] = static_cast<float>(x[1]);
    fits.c[col] = static_cast<float>(x[2]);
    if (terms == FitTerms::QuadraticAndElevation)
      fits.f[col] = static_cast<float>(x[5]);
  }
}

// The arc tangents of the row's e / d go through qel_atan_floats in the row
// itself, as one call: the same bits as one by one.
void bearing_terms_into(const QuadraticRow& fits, const std::int32_t* fitted, int n, float* out)
{
  // Unfitted cells and cells with d of 0 get a ratio of 0, which avoids a division by zero.
  // downslope_aspect does not read the term where d is 0, so the placeholder never reaches a
  // result.
  for (int col = 0; col < n; ++col)
    out[col] = fitted[col] != 0 && fits.d[col] != 0.0f ? fits.e[col] / fits.d[col] : 0.0f;
  qel_atan_floats(out, out, static_cast<std::size_t>(n));
}

void metric_row_one_by_one(SurfaceMetric metric, const QuadraticRow& fits, const std::int32_t* fitted, int n,
                           float ndv, float* out)
{
  if (metric == Aspect)
  {
    // out first holds the arc tangents and is then overwritten with the aspects; each cell reads
    // its own term before replacing it, so no second buffer is needed.
    bearing_terms_into(fits, fitted, n, out);
    for (int col = 0; col < n; ++col)
      out[col] = fitted[col] != 0 ? downslope_aspect(fits.d[col], fits.e[col], out[col], ndv) : ndv;
    return;
  }
  // Coefficients of unfitted cells are never read, so values left over from another row cannot
  // show up in the output.
  for (int col = 0; col < n; ++col)
    out[col] = fitted[col] != 0 ? metric_value(metric, fits.at(col), ndv) : ndv;
}

#if QEL_FIT_ROWS_X86
// ---- AVX2: four fits, eight metric cells at a time ----
//
// A row is covered by whole vectors, the last one moved back to end at the
// row's end where the row is not a multiple of the width: its overlap with
// the one before is computed twice, to the same values.

#define QEL_AVX2 __attribute__((target("avx2")))

// Adds from left to right; another grouping could round differently and break the match with the
// cell-by-cell bits.
QEL_AVX2 inline __m256d sum3(__m256d x, __m256d y, __m256d z) { return _mm256_add_pd(_mm256_add_pd(x, y), z); }

// fit_quadratic_3x3 (or its gradient terms) of four neighbouring centres,
// each sum and quotient as there.
QEL_AVX2 void fit_four_cells(const float* const rows[3], int col, double res, FitTerms terms, QuadraticRow& fits)
{
  // w[i][j] holds neighbour (i, j) of four centres, one per lane. The loads span columns col - 1
  // to col + 4, so with col at most last - 4 the furthest read is column last, still inside the
  // row.
  __m256d w[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      w[i][j] = _mm256_cvtps_pd(_mm_loadu_ps(rows[i] + col - 1 + j));
  // Elevations about the centre, as the moment fit takes them.
  const __m256d z0 = w[1][1];
  // z0 is a copy, so it stays intact when w[1][1] itself becomes 0 halfway through this loop.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      w[i][j] = _mm256_sub_pd(w[i][j], z0);
  const __m256d row_sum0 = sum3(w[0][0], w[0][1], w[0][2]);
  const __m256d row_sum2 = sum3(w[2][0], w[2][1], w[2][2]);
  const __m256d col_sum0 = sum3(w[0][0], w[1][0], w[2][0]);
  const __m256d col_sum2 = sum3(w[0][2], w[1][2], w[2][2]);
  const __m256d six = _mm256_set1_pd(6.0), cell = _mm256_set1_pd(res);
  // The two divisions stay separate because dividing once by 6 * res could round differently. With
  // outer row sums of 3 and 9 and a cell of 2, d is 6 / 6 / 2 = 0.5.
  const __m256d d = _mm256_div_pd(_mm256_div_pd(_mm256_sub_pd(row_sum2, row_sum0), six), cell);
  const __m256d e = _mm256_div_pd(_mm256_div_pd(_mm256_sub_pd(col_sum2, col_sum0), six), cell);
  _mm_storeu_ps(fits.d.data() + col, _mm256_cvtpd_ps(d));
  _mm_storeu_ps(fits.e.data() + col, _mm256_cvtpd_ps(e));
  if (terms == FitTerms::Gradient)
    return;

  const __m256d row_sum1 = sum3(w[1][0], w[1][1], w[1][2]);
  const __m256d total = _mm256_add_pd(_mm256_add_pd(row_sum0, row_sum1), row_sum2);
  const __m256d outer_rows = _mm256_add_pd(row_sum0, row_sum2);
  const __m256d outer_cols = _mm256_add_pd(col_sum0, col_sum2);
  const __m256d half = _mm256_set1_pd(0.5), res2 = _mm256_set1_pd(res * res);
  // For a surface u * u with unit cells, the outer rows sum to 6, the outer columns to 4 and the
  // total is 6: a + b is 5 - 4 = 1 and a - b is (6 - 4) / 2 = 1, which gives a = 1 and b = 0.
  const __m256d a_plus_b = _mm256_sub_pd(_mm256_mul_pd(half, _mm256_add_pd(outer_rows, outer_cols)),
                                         _mm256_mul_pd(total, _mm256_set1_pd(2.0 / 3.0)));
  const __m256d a_minus_b = _mm256_mul_pd(half, _mm256_sub_pd(outer_rows, outer_cols));
  const __m256d a = _mm256_div_pd(_mm256_mul_pd(half, _mm256_add_pd(a_plus_b, a_minus_b)), res2);
  const __m256d b = _mm256_div_pd(_mm256_mul_pd(half, _mm256_sub_pd(a_plus_b, a_minus_b)), res2);
  // Only the four corners carry the cross term. For u * v with unit cells they are 1 and -1 in
  // turn, twist is 2 - (-2) = 4, and a quarter of it gives c = 1.
  const __m256d twist = _mm256_sub_pd(_mm256_sub_pd(w[2][2], w[2][0]), _mm256_sub_pd(w[0][2], w[0][0]));
  const __m256d c = _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(0.25), twist), res2);
  _mm_storeu_ps(fits.a.data() + col, _mm256_cvtpd_ps(a));
  _mm_storeu_ps(fits.b.data() + col, _mm256_cvtpd_ps(b));
  _mm_storeu_ps(fits.c.data() + col, _mm256_cvtpd_ps(c));
  if (terms != FitTerms::QuadraticAndElevation)
    return;
  // The sums are relative to the centre, so z0 is added back at the end. A lone centre of 9 among
  // zeros gives a total of -72 and outer sums of -54 each: (-360 + 324) / 9 + 9 = 5, the smoothed
  // elevation.
  const __m256d spread = _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(5.0), total),
                                       _mm256_mul_pd(_mm256_set1_pd(3.0), _mm256_add_pd(outer_rows, outer_cols)));
  const __m256d f = _mm256_add_pd(_mm256_div_pd(spread, _mm256_set1_pd(9.0)), z0);
  _mm_storeu_ps(fits.f.data() + col, _mm256_cvtpd_ps(f));
}

QEL_AVX2 void fit_cells_avx2(const float* const rows[3], int first, int last, double res, FitTerms terms,
                             QuadraticRow& fits)
{
  constexpr int Width = 4;
  // With fewer than four cells, last - Width would fall before first and the fit would write
  // columns outside the range.
  if (last - first < Width)
  {
    fit_cells_one_by_one(rows, first, last, res, terms, fits);
    return;
  }
  // For columns 1 to 10 (first 1, last 11) the vectors start at 1, 5 and 7, so columns 7 and 8 are
  // fitted twice. That is harmless because the fit reads only the elevations, not its own output.
  for (int col = first; col < last; col += Width)
    fit_four_cells(rows, std::min(col, last - Width), res, terms, fits);
}

// Eight cells of a fit's row of coefficients.
struct Lanes
{
  __m256 a, b, c, d, e, f;
};

// Loads all six coefficients whatever the metric, including ones the last fit did not set;
// metric_lanes uses only those its metric needs. The caller keeps col + 8 within the arrays.
QEL_AVX2 inline Lanes lanes_at(const QuadraticRow& fits, int col)
{
  return Lanes{_mm256_loadu_ps(fits.a.data() + col), _mm256_loadu_ps(fits.b.data() + col),
               _mm256_loadu_ps(fits.c.data() + col), _mm256_loadu_ps(fits.d.data() + col),
               _mm256_loadu_ps(fits.e.data() + col), _mm256_loadu_ps(fits.f.data() + col)};
}

QEL_AVX2 inline __m256 mul(__m256 x, __m256 y) { return _mm256_mul_ps(x, y); }
QEL_AVX2 inline __m256 add(__m256 x, __m256 y) { return _mm256_add_ps(x, y); }
QEL_AVX2 inline __m256 sub(__m256 x, __m256 y) { return _mm256_sub_ps(x, y); }
// Where `keep` is set, x; elsewhere y.
QEL_AVX2 inline __m256 where(__m256 keep, __m256 x, __m256 y) { return _mm256_blendv_ps(y, x, keep); }

// d d + e e, the squared gradient of the curvatures.
QEL_AVX2 inline __m256 squared_gradient(const Lanes& q) { return add(mul(q.d, q.d), mul(q.e, q.e)); }

// The products nest in the order the scalar expression evaluates, ((2a) e) e, since a regrouping
// such as 2a (e e) would round differently.
QEL_AVX2 inline __m256 contour_numerator(const Lanes& q)
{
  const __m256 two = _mm256_set1_ps(2.0f);
  return add(sub(mul(mul(mul(two, q.a), q.e), q.e), mul(mul(mul(two, q.c), q.d), q.e)),
             mul(mul(mul(two, q.b), q.d), q.d));
}

// The metrics of eight cells, as the cell-by-cell formulas take them.
QEL_AVX2 __m256 metric_lanes(SurfaceMetric metric, const Lanes& q, __m256 ndv)
{
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
  switch (metric)
  {
    case FittedElevation:
      return q.f;
    case Slope:
      return _mm256_sqrt_ps(squared_gradient(q));
    case Curvature:
      return add(mul(two, q.a), mul(two, q.b));
    case PlanformCurvature:
    {
      const __m256 lifted = add(one, squared_gradient(q));
      const __m256 value = _mm256_div_ps(contour_numerator(q), _mm256_sqrt_ps(mul(mul(lifted, lifted), lifted)));
      // There is no branch per lane: the quotient is computed everywhere and replaced where it is
      // undefined. The ordered comparison is false for NaN, so such lanes get ndv, as the negated
      // test in the scalar formula does.
      return where(_mm256_cmp_ps(lifted, zero, _CMP_GT_OQ), value, ndv);
    }
    case ProfileCurvature:
    {
      const __m256 p = squared_gradient(q);
      const __m256 lifted = add(one, p);
      const __m256 cubed = mul(mul(lifted, lifted), lifted);
      const __m256 denominator = mul(p, _mm256_sqrt_ps(cubed));
      const __m256 numerator =
          add(add(mul(mul(mul(two, q.a), q.d), q.d), mul(mul(mul(two, q.c), q.d), q.e)), mul(mul(mul(two, q.b), q.e), q.e));
      // A flat cell has p = 0 and divides 0 by 0 in its lane; this mask discards that result. The
      // denominator is tested rather than p, as in the scalar formula.
      const __m256 defined =
          _mm256_andnot_ps(_mm256_cmp_ps(denominator, zero, _CMP_EQ_OQ), _mm256_cmp_ps(cubed, zero, _CMP_GT_OQ));
      return where(defined, _mm256_div_ps(numerator, denominator), ndv);
    }
    case TangentialCurvature:
    {
      const __m256 p = squared_gradient(q);
      const __m256 lifted = add(one, p);
      const __m256 denominator = mul(p, _mm256_sqrt_ps(lifted));
      const __m256 defined =
          _mm256_andnot_ps(_mm256_cmp_ps(denominator, zero, _CMP_EQ_OQ), _mm256_cmp_ps(lifted, zero, _CMP_GT_OQ));
      return where(defined, _mm256_div_ps(contour_numerator(q), denominator), ndv);
    }
    case EastGradient:
      return q.e;
    case NorthGradient:
      // Flipping the sign bit is an exact negation, turning 0 into -0 as the scalar -d does; 0 - d
      // would give +0.
      return _mm256_xor_ps(q.d, _mm256_set1_ps(-0.0f));
    // Aspect and Classification have no case here because metric_row_avx2 handles both before
    // reaching this function.
    default:
      return ndv;
  }
}

// Turns any nonzero flag into a lane of all ones. The blend in where looks only at the sign bit,
// so a raw flag of 1 would count as unset.
QEL_AVX2 inline __m256 fitted_lanes(const std::int32_t* fitted, int col)
{
  const __m256i flags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fitted + col));
  return _mm256_castsi256_ps(
      _mm256_xor_si256(_mm256_cmpeq_epi32(flags, _mm256_setzero_si256()), _mm256_set1_epi32(-1)));
}

// downslope_aspect of four cells, the bearing in double as there.
QEL_AVX2 inline __m128 bearing_of_four(__m128 d, __m128 bearing_term)
{
  // Clearing the sign bit gives the magnitude of d, so unit is 1 or -1. Where d is 0 it is NaN,
  // and the caller replaces that lane.
  const __m128 unit = _mm_div_ps(d, _mm_andnot_ps(_mm_set1_ps(-0.0f), d));
  __m256d aspect = _mm256_add_pd(
      _mm256_sub_pd(_mm256_set1_pd(270.0), _mm256_mul_pd(_mm256_set1_pd(57.29577951308232), _mm256_cvtps_pd(bearing_term))),
      _mm256_mul_pd(_mm256_set1_pd(90.0), _mm256_cvtps_pd(unit)));
  // With d = 1 and e = -1 the term is -45 degrees, so 270 + 45 + 90 = 405 wraps to 45. Exactly 360
  // is kept, so due north reads 360 and not 0.
  const __m256d past_north = _mm256_cmp_pd(aspect, _mm256_set1_pd(360.0), _CMP_GT_OQ);
  aspect = _mm256_blendv_pd(aspect, _mm256_sub_pd(aspect, _mm256_set1_pd(360.0)), past_north);
  return _mm256_cvtpd_ps(aspect);
}

QEL_AVX2 void aspect_row_avx2(const QuadraticRow& fits, const std::int32_t* fitted, int n, float ndv_value,
                              float* out)
{
  constexpr int Width = 8;
  const __m256 zero = _mm256_setzero_ps(), ndv = _mm256_set1_ps(ndv_value);
  for (int start = 0; start < n; start += Width)
  {
    const int col = std::min(start, n - Width);
    const __m256 d = _mm256_loadu_ps(fits.d.data() + col), e = _mm256_loadu_ps(fits.e.data() + col);
    // The unordered comparison counts a NaN d as different from 0, as != does in the scalar form.
    const __m256 divides = _mm256_and_ps(fitted_lanes(fitted, col), _mm256_cmp_ps(d, zero, _CMP_NEQ_UQ));
    _mm256_storeu_ps(out + col, where(divides, _mm256_div_ps(e, d), zero));
  }
  qel_atan_floats(out, out, static_cast<std::size_t>(n));
  for (int start = 0; start < n; start += Width)
  {
    // The last vector reads bearing terms of cells already turned into
    // aspects; it starts where the one before ended instead and goes back
    // over no cell.
    const int col = std::min(start, n - Width);
    const __m256 d = _mm256_loadu_ps(fits.d.data() + col), e = _mm256_loadu_ps(fits.e.data() + col);
    const __m256 terms = _mm256_loadu_ps(out + col);
    // The upper half goes first in _mm256_set_m128; swapping the arguments would exchange cells 0
    // to 3 with cells 4 to 7.
    const __m256 bearing = _mm256_set_m128(bearing_of_four(_mm256_extractf128_ps(d, 1), _mm256_extractf128_ps(terms, 1)),
                                           bearing_of_four(_mm256_castps256_ps128(d), _mm256_castps256_ps128(terms)));
    // Replaces the NaN bearings of lanes where d is 0: ndv if e is 0 too, otherwise due west for a
    // rise to the east and due east for the rest.
    const __m256 flat_d = _mm256_cmp_ps(d, zero, _CMP_EQ_OQ);
    const __m256 east_west = where(_mm256_cmp_ps(e, zero, _CMP_GT_OQ), _mm256_set1_ps(270.0f), _mm256_set1_ps(90.0f));
    __m256 aspect = where(flat_d, where(_mm256_cmp_ps(e, zero, _CMP_EQ_OQ), ndv, east_west), bearing);
    aspect = where(fitted_lanes(fitted, col), aspect, ndv);
    if (col == start)
      _mm256_storeu_ps(out + col, aspect);
    else
    {
      // Only the cells past the previous vector.
      alignas(32) float lanes[Width];
      _mm256_store_ps(lanes, aspect);
      // With n = 13 the second vector is loaded at 5 instead of 8. Its first three lanes took
      // finished aspects for arc tangents and are dropped; the other five fill cells 8 to 12.
      std::copy(lanes + (start - col), lanes + Width, out + start);
    }
  }
}

QEL_AVX2 void metric_row_avx2(SurfaceMetric metric, const QuadraticRow& fits, const std::int32_t* fitted, int n,
                              float ndv_value, float* out)
{
  constexpr int Width = 8;
  // A shorter row would make n - Width negative and load from before the arrays.
  if (n < Width)
  {
    metric_row_one_by_one(metric, fits, fitted, n, ndv_value, out);
    return;
  }
  if (metric == Aspect)
  {
    aspect_row_avx2(fits, fitted, n, ndv_value, out);
    return;
  }
  if (metric == Classification)
  {
    metric_row_one_by_one(metric, fits, fitted, n, ndv_value, out);
    return;
  }
  const __m256 ndv = _mm256_set1_ps(ndv_value);
  for (int start = 0; start < n; start += Width)
  {
    // Recomputing the overlap is harmless here, unlike in the aspect, because the inputs come from
    // fits and never from out.
    const int col = std::min(start, n - Width);
    _mm256_storeu_ps(out + col, where(fitted_lanes(fitted, col), metric_lanes(metric, lanes_at(fits, col), ndv), ndv));
  }
}
#undef QEL_AVX2

#endif  // QEL_FIT_ROWS_X86
}  // namespace

RowKernelForm fastest_row_kernel_form()
{
#if QEL_FIT_ROWS_X86
  // The processor is asked once, on the first call, and the answer is kept for the life of the
  // program.
  static const RowKernelForm form = qel_processor_has_avx2() ? RowKernelForm::Vector : RowKernelForm::CellByCell;
  return form;
#else
  return RowKernelForm::CellByCell;
#endif
}

#if QEL_FIT_ROWS_X86
namespace
{
// The vector form only where the processor runs it.
bool runs_in_vectors(RowKernelForm form)
{
  return form == RowKernelForm::Vector && fastest_row_kernel_form() == RowKernelForm::Vector;
}
}  // namespace
#endif

void fit_3x3_row_cells(const float* const rows[3], int first, int last, double res, FitTerms terms,
                       QuadraticRow& fits, RowKernelForm form)
{
#if QEL_FIT_ROWS_X86
  // A request for vectors on a processor without AVX2 falls through to the cell-by-cell loop, so a
  // caller may pass either form anywhere.
  if (runs_in_vectors(form))
  {
    fit_cells_avx2(rows, first, last, res, terms, fits);
    return;
  }
#endif
  fit_cells_one_by_one(rows, first, last, res, terms, fits);
}

// The fit must have set the terms the metric reads: d and e suffice for slope, aspect and the
// gradients, the curvatures and the classification also need a and b or all of a to c, and the
// fitted elevation needs f.
void metric_row(SurfaceMetric metric, const QuadraticRow& fits, const std::int32_t* fitted, int n, float ndv,
                float* out, RowKernelForm form)
{
#if QEL_FIT_ROWS_X86
  if (runs_in_vectors(form))
  {
    metric_row_avx2(metric, fits, fitted, n, ndv, out);
    return;
  }
#endif
  metric_row_one_by_one(metric, fits, fitted, n, ndv, out);
}
}  // namespace qel_surface
