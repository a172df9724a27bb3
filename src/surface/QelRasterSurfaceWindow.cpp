// The moving-window layer of QelRaster's surface operations: window shapes,
// running row sums, the factored normal equations of the local fits, and the
// small eigenvalue solver of the roughness metrics.
#include "surface/QelRasterSurfaceWindow.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "raster/QelRaster.hpp"
#include "toolbox/QelReport.hpp"
// JAMA's headers open namespaces TNT and std; keep them to this file.
#include <jama_lu.h>

namespace qel_surface
{
bool WindowShape::is_empty() const
{
  // A half-width of 0 still counts, since it takes in the centre column; only rows marked -1 are
  // left out.
  return std::none_of(half_width.begin(), half_width.end(), [](int w) { return w >= 0; });
}

int window_half_width(float radius, float res, int max_k)
{
  // A radius of 2.5 with cells of size 1 gives 3, so the outermost ring of the square may hold no
  // participating cell.
  const float cells = std::ceil(radius / res);
  // Written as a negated comparison so that a NaN ratio also ends up at 0.
  if (!(cells > 0.0f))
    return 0;
  // The cap is compared in floating point before the cast, so a huge or infinite ratio is never
  // converted to int.
  return cells > static_cast<float>(max_k) ? max_k : static_cast<int>(cells);
}

namespace
{
// With a radius of 2 and cells of size 1, the cell at offsets (1, 2) lies about 2.24 away:
// FlooredDistance takes it because the floor is 2, while ExactDistance leaves it out.
bool takes_part(int i, int j, float radius, float res, WindowRule rule)
{
  if (rule == WindowRule::WholeSquare)
    return true;
  const float u = static_cast<float>(i) * res;
  const float v = static_cast<float>(j) * res;
  const float distance = std::sqrt(u * u + v * v);
  if (rule == WindowRule::FlooredDistance)
    return std::floor(distance) <= radius;
  return distance <= radius;
}
}  // namespace

WindowShape make_window(float radius, float res, WindowRule rule, int max_k)
{
  WindowShape window;
  window.k = window_half_width(radius, res, max_k);
  // Rows start as left out and keep -1 if even their centre column fails the rule. For a radius of
  // 1 with unit cells and ExactDistance the result is {0, 1, 0}: a cross of five cells.
  window.half_width.assign(2 * window.k + 1, -1);
  // The distance grows with |j|, so the cells of a row form one run.
  for (int i = -window.k; i <= window.k; ++i)
    for (int j = 0; j <= window.k && takes_part(i, j, radius, res, rule); ++j)
      window.half_width[i + window.k] = j;
  return window;
}

// Only the centre column and the cells to its right are read, and a run ends at the first cell
// that is not 1. The side must be odd, or the centre would not fall at (side - 1) / 2.
WindowShape window_from_mask(const TNT::Array2D<int>& mask)
{
  WindowShape window;
  window.k = (mask.dim1() - 1) / 2;
  window.half_width.assign(2 * window.k + 1, -1);
  for (int i = 0; i <= 2 * window.k; ++i)
    for (int j = 0; j <= window.k && mask[i][window.k + j] == 1; ++j)
      window.half_width[i] = j;
  return window;
}

void RowWindowSums::run(const double* y, int w, int first, int last, double* s0, double* s1, double* s2)
{
  // Prefix sums restart every chunk of centres, so the offsets that weight
  // them stay small and their differences keep full double precision.
  const int chunk = std::max(64, 2 * w + 1);
  // A chunk of centres reaches w cells further on either side, and each prefix array needs one
  // more entry for its leading zero. The three arrays lie one after another in a single buffer
  // that is reused between calls.
  const int span = chunk + 2 * w + 1;
  Prefix.resize(3 * static_cast<std::size_t>(span));
  double* p0 = Prefix.data();
  double* p1 = p0 + span;
  double* p2 = p1 + span;
  // The first pointer alone decides whether weighted sums are made, so s1 and s2 must be given
  // together or both be null.
  const bool weighted = s1 != nullptr;

  for (int chunk_first = first; chunk_first < last; chunk_first += chunk)
  {
    const int chunk_last = std::min(chunk_first + chunk, last);
    const int cells = chunk_last - chunk_first + 2 * w;
    const double* row = y + (chunk_first - w);
    p0[0] = p1[0] = p2[0] = 0.0;
    for (int s = 0; s < cells; ++s)
    {
      const double value = row[s];
      p0[s + 1] = p0[s] + value;
      if (weighted)
      {
        p1[s + 1] = p1[s] + s * value;
        p2[s + 1] = p2[s] + static_cast<double>(s) * s * value;
      }
    }
    // Each window sum is the difference of two prefix entries, so its cost does not depend on w.
    for (int c0 = chunk_first; c0 < chunk_last; ++c0)
    {
      const int begin = c0 - chunk_first;
      const int end = begin + 2 * w + 1;
      const double sum0 = p0[end] - p0[begin];
      s0[c0] = sum0;
      if (weighted)
      {
        // Offsets from the centre: j = s - centre.
        const double centre = begin + w;
        const double sum1 = p1[end] - p1[begin];
        const double sum2 = p2[end] - p2[begin];
        // Shifts the weights from the start of the chunk to the centre by expanding (s - centre)
        // and its square. For values 2, 3, 5 with w = 1 the raw sums are 10, 13 and 23; with the
        // centre at 1 they become 13 - 10 = 3 and 23 - 26 + 10 = 7, matching -2 + 5 and 2 + 5.
        s1[c0] = sum1 - centre * sum0;
        s2[c0] = sum2 - 2.0 * centre * sum1 + centre * centre * sum0;
      }
    }
  }
}

// The grid is held by reference, so it must outlive the counter, and its nodata cells must not
// change between rows, or the counts carried down would no longer match.
SquareNodataCounter::SquareNodataCounter(const TNT::Array2D<float>& z, float ndv, int k)
    : Z(z), Ndv(ndv), K(k), ColumnCounts(z.dim2(), 0), SquareCounts(z.dim2(), 0)
{
}

void SquareNodataCounter::add_row(int row, int sign)
{
  for (int col = 0; col < Z.dim2(); ++col)
    if (Z[row][col] == Ndv)
      ColumnCounts[col] += sign;
}

const std::vector<int>& SquareNodataCounter::counts_for_row(int r0)
{
  // Beyond a move of 2K rows the old and new squares share no row, so the column counts are
  // rebuilt. Otherwise each row moved takes one row out at the top and one in at the bottom;
  // asking for the same row again changes nothing.
  if (CurrentRow < 0 || r0 - CurrentRow > 2 * K)
  {
    std::fill(ColumnCounts.begin(), ColumnCounts.end(), 0);
    for (int row = r0 - K; row <= r0 + K; ++row)
      add_row(row, +1);
  }
  else
    for (int row = CurrentRow + 1; row <= r0; ++row)
    {
      add_row(row - K - 1, -1);
      add_row(row + K, +1);
    }
  CurrentRow = r0;

  const int ncols = Z.dim2();
  // The running total starts with columns 0 to 2K, the square of the first centre K, then gains
  // one column and loses one per centre.
  int running = 0;
  for (int col = 0; col < std::min(2 * K + 1, ncols); ++col)
    running += ColumnCounts[col];
  for (int c0 = K; c0 < ncols - K; ++c0)
  {
    SquareCounts[c0] = running;
    // After the last centre there is no further column to bring in.
    if (c0 + K + 1 < ncols)
      running += ColumnCounts[c0 + K + 1] - ColumnCounts[c0 - K];
  }
  // The caller gets a reference to the member array, which the next call overwrites; entries
  // within K columns of either edge are not counts.
  return SquareCounts;
}

namespace
{
// An exponent of 0 gives 1 even for a base of 0, so the centre row and column count fully in the
// constant term.
double integer_power(int base, int exponent)
{
  double value = 1.0;
  for (int n = 0; n < exponent; ++n)
    value *= base;
  return value;
}
}  // namespace

// Each entry of the normal matrix sums the product of two model terms over the window, which adds
// their powers of i and j. No elevation enters, so one factorisation serves every centre.
WindowSolver::WindowSolver(const WindowShape& window, const SurfaceModel& model) : Model(model)
{
  const int terms = model.Terms;
  TNT::Array2D<double> normal(terms, terms, 0.0);
  for (int i = -window.k; i <= window.k; ++i)
  {
    // For a row left out, w is -1 and the loop from 1 to -1 does not run.
    const int w = window.half_width[i + window.k];
    for (int j = -w; j <= w; ++j)
    {
      for (int s = 0; s < terms; ++s)
        for (int t = 0; t < terms; ++t)
          normal[s][t] += integer_power(i, model.RowPower[s] + model.RowPower[t]) *
                          integer_power(j, model.ColPower[s] + model.ColPower[t]);
      // These sums of i^p j^q without elevations let solve() take the centre's height out of
      // finished moments; entry [0][0] is the number of cells.
      for (int p = 0; p <= 2; ++p)
        for (int q = 0; p + q <= 2; ++q)
          CellCount[p][q] += integer_power(i, p) * integer_power(j, q);
    }
  }
  // An empty window leaves the matrix all zero, so Solvable stays false and nothing is factored.
  if (window.is_empty())
    return;

  // The sums are integers, held exactly, so a window that cannot determine
  // the model gives an exactly zero pivot.
  JAMA::LU<double> factors(normal);
  Solvable = factors.isNonsingular() != 0;
  if (!Solvable)
    return;
  const TNT::Array2D<double> lower = factors.getL();
  const TNT::Array2D<double> upper = factors.getU();
  const TNT::Array1D<int> pivot = factors.getPivot();
  // Both factors share one array: the entries below the diagonal come from L, whose unit diagonal
  // need not be stored, and the rest from U.
  for (int s = 0; s < terms; ++s)
  {
    Pivot[s] = pivot[s];
    for (int t = 0; t < terms; ++t)
      LU[s][t] = s > t ? lower[s][t] : upper[s][t];
  }
}

// Call only when is_solvable() is true; otherwise the factors stay zero or unset and the back
// substitution would divide by zero.
void WindowSolver::solve(const WindowMoments& moments, double z0, double res, double* coefficients) const
{
  const int terms = Model.Terms;
  // Right-hand side of the surface z - z0: the centre's elevation is taken
  // out so that curvature is not lost against the absolute height.
  double rhs[6];
  for (int t = 0; t < terms; ++t)
  {
    const int p = Model.RowPower[t], q = Model.ColPower[t];
    // For a flat surface at 500 over nine cells the constant moment is 4500, and 4500 - 500 * 9
    // leaves 0, so the fit works on height differences.
    rhs[t] = moments[p][q] - z0 * CellCount[p][q];
  }
  // The substitutions of JAMA's LU solve, on the stored factors.
  double x[6];
  // The right-hand side is put in the row order that partial pivoting chose, since the stored
  // factors belong to the permuted matrix.
  for (int t = 0; t < terms; ++t)
    x[t] = rhs[Pivot[t]];
  for (int k = 0; k < terms; ++k)
    for (int s = k + 1; s < terms; ++s)
      x[s] -= x[k] * LU[s][k];
  // Only the back substitution divides, because L has ones on its diagonal.
  for (int k = terms - 1; k >= 0; --k)
  {
    x[k] /= LU[k][k];
    for (int s = 0; s < k; ++s)
      x[s] -= x[k] * LU[s][k];
  }
  // From cell units to map units: a term in i^p j^q scales by res^(p + q).
  for (int t = 0; t < terms; ++t)
  {
    // With cells of size 2, a second-degree coefficient is divided by 4, a slope by 2 and the
    // constant by 1.
    const int degree = Model.RowPower[t] + Model.ColPower[t];
    double scale = 1.0;
    for (int n = 0; n < degree; ++n)
      scale *= res;
    coefficients[t] = x[t] / scale;
  }
  // Puts the centre's elevation back, so the constant is the fitted height itself. This relies on
  // the model keeping its constant as the last term.
  coefficients[terms - 1] += z0;
}

// With a radius of 1.5, unit cells and ExactDistance, k is 2 and the half-widths are {-1, 1, 1, 1,
// -1}; that still counts as a 3 x 3 block, so the outer rows are checked for -1.
bool is_3x3_window(const WindowShape& window)
{
  if (window.k < 1)
    return false;
  for (int i = -window.k; i <= window.k; ++i)
    if (window.half_width[i + window.k] != (std::abs(i) <= 1 ? 1 : -1))
      return false;
  return true;
}

namespace
{
// The order of the terms is compared as well as the terms themselves, because the closed form
// writes its coefficients to fixed positions.
bool is_quadratic(const SurfaceModel& model)
{
  if (model.Terms != QuadraticSurface.Terms)
    return false;
  for (int t = 0; t < model.Terms; ++t)
    if (model.RowPower[t] != QuadraticSurface.RowPower[t] || model.ColPower[t] != QuadraticSurface.ColPower[t])
      return false;
  return true;
}

// The closed-form fit over the cells the moment fit visits: the whole
// (2k + 1)^2 square inside the grid and free of nodata.
void for_each_3x3_quadratic_fit(const TNT::Array2D<float>& z, float ndv, float res, int k,
                                const std::function<void(int)>& on_row,
                                const std::function<void(int, int, const double*)>& visit)
{
  const int nrows = z.dim1();
  // The counter uses the window's own k, which may exceed 1, so nodata in the unused outer ring
  // also rules a centre out, as it does in the moment fit.
  SquareNodataCounter nodata(z, ndv, k);
  for (int r0 = 0; r0 < nrows; ++r0)
  {
    // Runs before the border check, so progress is reported for rows without fits too.
    if (on_row)
      on_row(r0);
    if (r0 < k || r0 >= nrows - k)
      continue;
    fit_3x3_quadratic_row(z, res, k, nodata, r0, [&](int c0, const double* x) { visit(r0, c0, x); });
  }
}
}  // namespace

void for_each_window_fit(const TNT::Array2D<float>& z, float ndv, float res, const WindowShape& window,
                         const SurfaceModel& model, const std::function<void(int)>& on_row,
                         const std::function<void(int, int, const double*)>& visit)
{
  const int nrows = z.dim1(), ncols = z.dim2(), k = window.k;
  // A grid too small for the window goes to the moment version even for a 3 x 3 quadratic, because
  // that version gives the warning.
  if (is_quadratic(model) && is_3x3_window(window) && nrows > 2 * k && ncols > 2 * k)
  {
    for_each_3x3_quadratic_fit(z, ndv, res, k, on_row, visit);
    return;
  }
  for_each_window_fit_by_moments(z, ndv, res, window, model, on_row, visit);
}

// For each centre row, sums along the window's rows are combined into moments for all centres at
// once, and each centre then costs one solve. Centres near the border or with nodata in their
// square are never visited.
void for_each_window_fit_by_moments(const TNT::Array2D<float>& z, float ndv, float res, const WindowShape& window,
                                    const SurfaceModel& model, const std::function<void(int)>& on_row,
                                    const std::function<void(int, int, const double*)>& visit)
{
  const int nrows = z.dim1(), ncols = z.dim2(), k = window.k;
  const bool any_interior = nrows > 2 * k && ncols > 2 * k;
  if (!any_interior)
  {
    // No window fits in the grid: nothing to fit, only progress to report.
    qel_warning_stream() << "Warning: the fitting window reaches " << k << " cells (" << k * res
                         << " m) from its centre, more than fits in the grid of " << nrows << " rows and " << ncols
                         << " columns; every fitted value is nodata. Use a smaller window radius." << std::endl;
    for (int r0 = 0; r0 < nrows; ++r0)
      if (on_row)
        on_row(r0);
    return;
  }
  const WindowSolver solver(window, model);

  std::vector<double> row_values(ncols);
  std::vector<double> s0(ncols), s1(ncols), s2(ncols);
  // Moments sum z i^p j^q of every centre of the row: [p][q] for p + q <= 2.
  std::vector<double> m00(ncols), m10(ncols), m20(ncols), m01(ncols), m11(ncols), m02(ncols);
  RowWindowSums row_sums;
  SquareNodataCounter nodata(z, ndv, k);
  WindowMoments moments = {};
  double coefficients[6];

  for (int r0 = 0; r0 < nrows; ++r0)
  {
    if (on_row)
      on_row(r0);
    // An unsolvable window still reports its rows but visits no cell.
    if (!solver.is_solvable() || r0 < k || r0 >= nrows - k)
      continue;
    const std::vector<int>& nodata_in_square = nodata.counts_for_row(r0);

    std::fill(m00.begin(), m00.end(), 0.0);
    std::fill(m10.begin(), m10.end(), 0.0);
    std::fill(m20.begin(), m20.end(), 0.0);
    std::fill(m01.begin(), m01.end(), 0.0);
    std::fill(m11.begin(), m11.end(), 0.0);
    std::fill(m02.begin(), m02.end(), 0.0);
    for (int i = -k; i <= k; ++i)
    {
      const int w = window.half_width[i + k];
      if (w < 0)
        continue;
      const float* row = z[r0 + i];
      for (int col = 0; col < ncols; ++col)
        row_values[col] = row[col] == ndv ? 0.0 : row[col];  // such windows are not fitted
      // Each half-width is at most k, so the centres k to ncols - k - 1 keep the run inside the
      // row.
      row_sums.run(row_values.data(), w, k, ncols - k, s0.data(), s1.data(), s2.data());
      // The row offset is constant along a row, so i^p can be taken out of the sum: the moment of
      // i j gains i times the row's s1, and the moment of i^2 gains i * i times its s0.
      const double di = i;
      for (int c0 = k; c0 < ncols - k; ++c0)
      {
        m00[c0] += s0[c0];
        m10[c0] += di * s0[c0];
        m20[c0] += di * di * s0[c0];
        m01[c0] += s1[c0];
        m11[c0] += di * s1[c0];
        m02[c0] += s2[c0];
      }
    }
    for (int c0 = k; c0 < ncols - k; ++c0)
    {
      if (z[r0][c0] == ndv || nodata_in_square[c0] > 0)
        continue;
      moments[0][0] = m00[c0];
      moments[1][0] = m10[c0];
      moments[2][0] = m20[c0];
      moments[0][1] = m01[c0];
      moments[1][1] = m11[c0];
      moments[0][2] = m02[c0];
      solver.solve(moments, z[r0][c0], res, coefficients);
      // The coefficient buffer is reused for the next cell, so a visitor must copy whatever it
      // wants to keep.
      visit(r0, c0, coefficients);
    }
  }
}

WindowFieldSums::WindowFieldSums(const WindowShape& window, int nrows, int ncols, int nfields)
    : Window(window), NRows(nrows), NCols(ncols), NFields(nfields),
      Values(static_cast<std::size_t>(nfields) * ncols), RowSum(ncols),
      Sums(nfields, std::vector<double>(ncols, 0.0))
{
}

const std::vector<std::vector<double>>& WindowFieldSums::sums_for_row(
    int r0, const std::function<void(int, int, double*)>& fill_field_row)
{
  const int k = Window.k;
  for (std::vector<double>& sums : Sums)
    std::fill(sums.begin(), sums.end(), 0.0);
  // Centre rows whose square leaves the grid, and grids too narrow for the window, get zero sums
  // rather than an error, so the caller must tell these from real sums.
  if (r0 < k || r0 >= NRows - k || NCols <= 2 * k)
    return Sums;
  for (int i = -k; i <= k; ++i)
  {
    const int w = Window.half_width[i + k];
    if (w < 0)
      continue;
    for (int field = 0; field < NFields; ++field)
    {
      double* values = Values.data() + static_cast<std::size_t>(field) * NCols;
      // The callback runs again for the same grid row as the centre moves down, since no field row
      // is kept between calls; it must give the same values each time.
      fill_field_row(r0 + i, field, values);
      // Null pointers ask for plain sums and skip the weighted prefix work.
      RowSums.run(values, w, k, NCols - k, RowSum.data(), nullptr, nullptr);
      std::vector<double>& sums = Sums[field];
      for (int c0 = k; c0 < NCols - k; ++c0)
        sums[c0] += RowSum[c0];
    }
  }
  return Sums;
}

void symmetric_eigenvalues_3x3(double a[3][3], double eigenvalues[3])
{
  constexpr int MaxSweeps = 50;
  static const int P[3] = {0, 0, 1};
  static const int Q[3] = {1, 2, 2};
  bool converged = false;
  for (int sweep = 0; sweep < MaxSweeps && !converged; ++sweep)
  {
    const double off_diagonal = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double diagonal = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
    // Both sides are sums of squares, so 1e-32 means off-diagonal entries about 1e-16 the size of
    // the diagonal, near the limit of double precision. The second test ends the loop when the
    // squares have all but vanished.
    if (off_diagonal <= 1e-32 * diagonal || off_diagonal < std::numeric_limits<double>::min())
    {
      converged = true;
      break;
    }
    for (int rotation = 0; rotation < 3; ++rotation)
    {
      // The three indices add up to 3, so r is the one the rotation does not mix; for p = 0 and q
      // = 1 it is 2.
      const int p = P[rotation], q = Q[rotation], r = 3 - p - q;
      // The entry is already zero, and the formula for theta would divide by it.
      if (a[p][q] == 0.0)
        continue;
      // The rotation that zeroes a[p][q].
      const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
      // Takes the smaller root of t^2 + 2 theta t - 1 = 0, which keeps the rotation at 45 degrees
      // or less. For very large theta its square would overflow, so the limit 1 / (2 theta) is
      // used. With both diagonal entries 2 and a[p][q] = 1, theta is 0 and t is 1, giving diagonal
      // entries 1 and 3.
      const double t = std::fabs(theta) > 1e150
                           ? 0.5 / theta
                           : (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
      const double c = 1.0 / std::sqrt(t * t + 1.0);
      const double s = t * c;
      // Both new values need the old a[r][p] and a[r][q], so they are computed before either is
      // stored.
      const double arp = c * a[r][p] - s * a[r][q];
      const double arq = s * a[r][p] + c * a[r][q];
      // The diagonal updates use a[p][q], so they must come before it is set to zero.
      a[p][p] -= t * a[p][q];
      a[q][q] += t * a[p][q];
      a[p][q] = a[q][p] = 0.0;
      a[r][p] = a[p][r] = arp;
      a[r][q] = a[q][r] = arq;
    }
  }
  if (!converged)
  {
    // The flag is static, so the warning appears once per process however many matrices fail to
    // settle.
    static bool warned = false;
    if (!warned)
      qel_warning_stream() << "Warning: the eigenvalue iteration stopped after " << MaxSweeps
                           << " sweeps; using its last estimate." << std::endl;
    warned = true;
  }
  eigenvalues[0] = a[0][0];
  eigenvalues[1] = a[1][1];
  eigenvalues[2] = a[2][2];
  std::sort(eigenvalues, eigenvalues + 3);
}

std::string radius_text(float radius)
{
  // A small allowance keeps 2.3 (2.2999999 in single precision) at 2p3.
  const long long tenths = static_cast<long long>(std::floor(static_cast<double>(radius) * 10.0 + 1e-3));
  // The letter p stands where the decimal point would be; 23 tenths give 2p3.
  return std::to_string(tenths / 10) + "p" + std::to_string(tenths % 10);
}

void print_fit_banner(const char* title, int nrows, int ncols)
{
  qel_notice_stream() << "\n\t" << title << std::endl;
  qel_notice_stream() << "\t\tDEM size = " << nrows << " x " << ncols << std::endl;
}

void print_row_progress(int row, int nrows)
{
  // The carriage return without a newline lets the next progress line overwrite this one.
  qel_progress_stream() << "\tRow = " << row + 1 << " / " << nrows << "    \r";
}

// Keeps the candidate columns in order of position, with values that never improve from front to
// back, so the front is the answer. Each column enters and leaves at most once, so a row costs
// time proportional to n whatever the window's width.
void RowWindowExtreme::run(const float* y, const std::vector<char>& missing, int n, int lo, int hi,
                           bool find_maximum, float* extreme, int* where)
{
  // Indices of a monotone run of candidates; an equal later value does not
  // displace an earlier one, so the front is the first extreme of the window.
  Deque.resize(static_cast<std::size_t>(n) + 1);
  int head = 0, tail = 0;
  const auto beats = [find_maximum](float challenger, float holder) {
    return find_maximum ? challenger > holder : challenger < holder;
  };
  // With a positive lo, the columns before it lie in no window and are never entered.
  int next = std::max(0, lo);
  for (int c0 = 0; c0 < n; ++c0)
  {
    const int last = std::min(n - 1, c0 + hi);
    for (; next <= last; ++next)
    {
      if (missing[next])
        continue;
      // A candidate beaten by a later column cannot win again, since the later one stays in the
      // window longer. For values 3, 1, 2 with lo = -1, hi = 1 and a maximum wanted, column 2
      // removes column 1, and the results are 3, 3 and 2.
      while (tail > head && beats(y[next], y[Deque[tail - 1]]))
        --tail;
      Deque[tail++] = next;
    }
    while (tail > head && Deque[head] < c0 + lo)
      ++head;
    // When no candidate is left, only where is set, to -1; the entry in extreme keeps its old
    // content, so callers must look at where first.
    if (tail > head)
    {
      where[c0] = Deque[head];
      extreme[c0] = y[Deque[head]];
    }
    else
      where[c0] = -1;
  }
}
}  // namespace qel_surface
