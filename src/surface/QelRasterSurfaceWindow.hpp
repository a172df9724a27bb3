// The moving-window layer behind QelRaster's surface fits, roughness and
// neighbourhood statistics (internal to the QelRasterSurface*.cpp files).
//
// A window is a symmetric run of columns on each row offset, so its sums are
// built from running sums along rows: the cost per cell grows with the
// window's height, not with its area. Fits are solved in cell units (integer
// offsets i down the rows, j along the columns) against a normal matrix that
// depends only on the window and is factored once.
#ifndef QelRasterSurfaceWindow_HPP
#define QelRasterSurfaceWindow_HPP

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "raster/QelRaster.hpp"

namespace qel_surface
{
// Which cells of the (2k + 1)^2 square around a centre take part.
enum class WindowRule
{
  FlooredDistance,  // floor(distance in map units) <= radius
  ExactDistance,    // distance <= radius
  WholeSquare
};

// For each row offset i in [-k, k], the cells |j| <= half_width[i + k] take
// part; -1 leaves the row out.
struct WindowShape
{
  int k = 0;
  std::vector<int> half_width;
  bool is_empty() const;
};

// Half-width ceil(radius / res), in single precision like the distances;
// never more than max_k (a window wider than the grid fits nowhere anyway).
int window_half_width(float radius, float res, int max_k);
WindowShape make_window(float radius, float res, WindowRule rule, int max_k);
// A symmetric 0/1 mask of (2k + 1)^2 cells whose rows are runs about the
// centre column (square and circular masks are).
WindowShape window_from_mask(const TNT::Array2D<int>& mask);

// For every centre column c0 in [first, last): s0 = sum y[c0 + j],
// s1 = sum j y[c0 + j], s2 = sum j^2 y[c0 + j] over |j| <= w (s1 and s2 may be
// null). Needs first - w >= 0 and last + w <= the row length.
class RowWindowSums
{
  public:
    void run(const double* y, int w, int first, int last, double* s0, double* s1, double* s2);

  private:
    std::vector<double> Prefix;
};

// Number of nodata cells in the (2k + 1)^2 square around each centre of one
// row, moved down the grid one row at a time.
class SquareNodataCounter
{
  public:
    SquareNodataCounter(const TNT::Array2D<float>& z, float ndv, int k);
    // Counts for centre row r0 (k <= r0 < NRows - k), valid for columns
    // k <= c0 < NCols - k; rows must be asked for in increasing order.
    const std::vector<int>& counts_for_row(int r0);

  private:
    void add_row(int row, int sign);
    const TNT::Array2D<float>& Z;
    float Ndv;
    int K;
    int CurrentRow = -1;
    // RowsWithNodata[r]: how many of the rows above row r hold nodata. A
    // square whose rows hold none has the count 0, and rows without nodata
    // change no column count, so neither is counted cell by cell.
    std::vector<int> RowsWithNodata;
    bool SquareCountsAreZero = false;
    std::vector<int> ColumnCounts;
    std::vector<int> SquareCounts;
};

// A polynomial in the offsets: term t is i^RowPower[t] j^ColPower[t]; the
// last term is the constant.
struct SurfaceModel
{
  int Terms;
  int RowPower[6];
  int ColPower[6];
};
// z = a u^2 + b v^2 + c uv + d u + e v + f
constexpr SurfaceModel QuadraticSurface{6, {2, 0, 1, 1, 0, 0}, {0, 2, 1, 0, 1, 0}};
// z = A u + B v + C
constexpr SurfaceModel PlaneSurface{3, {1, 0, 0}, {0, 1, 0}};

// Window moments sum z i^p j^q for p + q <= 2, as Moments[p][q].
using WindowMoments = double[3][3];

// The least-squares normal equations of one model on one window, factored
// once (LU with partial pivoting); every cell then costs a substitution.
class WindowSolver
{
  public:
    WindowSolver(const WindowShape& window, const SurfaceModel& model);
    // False when the window's cells do not determine the model.
    bool is_solvable() const { return Solvable; }
    // Coefficients in map units for the surface z - z0 about the centre
    // (the constant term comes back relative to z0). `moments` are the raw
    // window moments of z; res is the cell size.
    void solve(const WindowMoments& moments, double z0, double res, double* coefficients) const;

  private:
    SurfaceModel Model;
    bool Solvable = false;
    double LU[6][6] = {};
    int Pivot[6] = {};
    WindowMoments CellCount = {};  // sum i^p j^q over the window
};

// Fits `model` about every cell whose whole square window lies in the grid
// and holds no nodata; calls visit(row, col, coefficients) for each, with the
// constant term already the fitted elevation. Calls on_row(row) at the start
// of every row (for progress lines). Cells it does not visit have no fit.
// A quadratic on a window of the nine cells around the centre is fitted in
// closed form (fit_quadratic_3x3); every other fit by window moments.
void for_each_window_fit(const TNT::Array2D<float>& z, float ndv, float res, const WindowShape& window,
                         const SurfaceModel& model, const std::function<void(int)>& on_row,
                         const std::function<void(int, int, const double*)>& visit);
// The same fits from running window moments and the factored normal matrix,
// for any window and model.
void for_each_window_fit_by_moments(const TNT::Array2D<float>& z, float ndv, float res, const WindowShape& window,
                                    const SurfaceModel& model, const std::function<void(int)>& on_row,
                                    const std::function<void(int, int, const double*)>& visit);
// True when the window's cells are exactly the 3 x 3 block around the centre
// (its square may be larger: a radius of sqrt 2 cells has k = 2).
bool is_3x3_window(const WindowShape& window);
// The sums of a 3 x 3 block about its centre that the closed-form fit reads:
// each row's and each column's sum of block[i][j] - block[1][1].
struct Block3x3Sums
{
  double z0;
  double row_sum[3];
  double col_sum[3];
};

inline Block3x3Sums block_3x3_sums(const double block[3][3])
{
  // Elevations about the centre, as the moment fit takes them.
  const double z0 = block[1][1];
  double w[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      w[i][j] = block[i][j] - z0;
  return Block3x3Sums{z0,
                      {w[0][0] + w[0][1] + w[0][2], w[1][0] + w[1][1] + w[1][2], w[2][0] + w[2][1] + w[2][2]},
                      {w[0][0] + w[1][0] + w[2][0], w[0][1] + w[1][1] + w[2][1], w[0][2] + w[1][2] + w[2][2]}};
}

// The gradient terms d (down the rows) and e (along the columns) of the fit.
inline void gradient_3x3(const Block3x3Sums& sums, double res, double* coefficients)
{
  coefficients[3] = (sums.row_sum[2] - sums.row_sum[0]) / 6.0 / res;
  coefficients[4] = (sums.col_sum[2] - sums.col_sum[0]) / 6.0 / res;
}

// The least-squares quadratic of QuadraticSurface on the nine cells
// block[i + 1][j + 1] (i down the rows, j along the columns), in map units
// and with the constant the fitted elevation. The normal matrix of the nine
// cells is fixed, so each coefficient is a fixed combination of the cells.
inline void fit_quadratic_3x3(const double block[3][3], double res, double* coefficients)
{
  const Block3x3Sums sums = block_3x3_sums(block);
  const double* row_sum = sums.row_sum;
  const double* col_sum = sums.col_sum;
  // The corners, about the centre, for the twist term.
  const double z0 = sums.z0;
  const double w00 = block[0][0] - z0, w02 = block[0][2] - z0, w20 = block[2][0] - z0, w22 = block[2][2] - z0;
  const double total = row_sum[0] + row_sum[1] + row_sum[2];
  // Sums of z i^2 and z j^2; with the count 9, the sums of i^4, i^2 j^2 and
  // i^2 over the block (6, 4 and 6) these are the normal equations of a, b, f.
  const double outer_rows = row_sum[0] + row_sum[2];
  const double outer_cols = col_sum[0] + col_sum[2];
  const double a_plus_b = 0.5 * (outer_rows + outer_cols) - total * (2.0 / 3.0);
  const double a_minus_b = 0.5 * (outer_rows - outer_cols);
  const double res2 = res * res;
  coefficients[0] = 0.5 * (a_plus_b + a_minus_b) / res2;
  coefficients[1] = 0.5 * (a_plus_b - a_minus_b) / res2;
  coefficients[2] = 0.25 * ((w22 - w20) - (w02 - w00)) / res2;
  gradient_3x3(sums, res, coefficients);
  coefficients[5] = (5.0 * total - 3.0 * (outer_rows + outer_cols)) / 9.0 + z0;
}

// Only the gradient terms of fit_quadratic_3x3 (coefficients[3] and [4]), by
// the same sums and expressions, so with the same bits; the other entries are
// left as they are.
inline void fit_gradient_3x3(const double block[3][3], double res, double* coefficients)
{
  gradient_3x3(block_3x3_sums(block), res, coefficients);
}

// The closed-form fits of centre row r0 (k <= r0 < z.dim1() - k, rows in
// increasing order through one counter): visit(c0, coefficients) for every
// column whose (2k + 1)^2 square lies in the grid and holds no nodata, the
// cells for_each_window_fit visits with a 3 x 3 window of half-width k.
// `fit(block, res, coefficients)` fits one cell. Inline, so that a caller's
// per-cell work needs no call through a pointer.
template <typename Fit, typename Visit>
void fit_3x3_row(const TNT::Array2D<float>& z, double res, int k, SquareNodataCounter& nodata, int r0, Fit fit,
                 Visit&& visit)
{
  const int ncols = z.dim2();
  const std::vector<int>& nodata_in_square = nodata.counts_for_row(r0);
  const float* rows[3] = {z[r0 - 1], z[r0], z[r0 + 1]};
  double block[3][3];
  double coefficients[6] = {};
  for (int c0 = k; c0 < ncols - k; ++c0)
  {
    if (nodata_in_square[c0] > 0)
      continue;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        block[i][j] = rows[i][c0 - 1 + j];
    fit(block, res, coefficients);
    visit(c0, static_cast<const double*>(coefficients));
  }
}

// The whole quadratic of every cell of the row, as above.
template <typename Visit>
void fit_3x3_quadratic_row(const TNT::Array2D<float>& z, double res, int k, SquareNodataCounter& nodata, int r0,
                           Visit&& visit)
{
  fit_3x3_row(
      z, res, k, nodata, r0,
      [](const double block[3][3], double res_, double* coefficients) { fit_quadratic_3x3(block, res_, coefficients); },
      visit);
}

// Sums of several per-cell fields over a window whose square lies in the grid,
// for every centre of a row. `fill_field_row(row, field, values)` writes field
// `field` of grid row `row` (missing cells as 0) into values[0 .. NCols).
class WindowFieldSums
{
  public:
    WindowFieldSums(const WindowShape& window, int nrows, int ncols, int nfields);
    // sums[field][c0] for centre row r0 and k <= c0 < NCols - k.
    const std::vector<std::vector<double>>& sums_for_row(
        int r0, const std::function<void(int, int, double*)>& fill_field_row);

  private:
    WindowShape Window;
    int NRows, NCols, NFields;
    RowWindowSums RowSums;
    std::vector<double> Values, RowSum;
    std::vector<std::vector<double>> Sums;
};

// Eigenvalues of a symmetric 3 x 3 matrix in ascending order (cyclic Jacobi
// rotations on the stack; no allocation). `matrix` is overwritten.
void symmetric_eigenvalues_3x3(double matrix[3][3], double eigenvalues[3]);

// "<integer part>p<first decimal>" of a radius, both truncated (2.5 gives
// 2p5, 6 gives 6p0), for file names.
std::string radius_text(float radius);
// The banner and the per-row progress line of the fitting passes.
void print_fit_banner(const char* title, int nrows, int ncols);
void print_row_progress(int row, int nrows);

// Running extreme along a row: for each centre c0 in [0, n), the largest (or
// smallest) of y[c0 + lo .. c0 + hi] clipped to the row, missing cells
// skipped (`missing` true), and the first column where it lies; -1 when
// none counts.
class RowWindowExtreme
{
  public:
    void run(const float* y, const std::vector<char>& missing, int n, int lo, int hi, bool find_maximum,
             float* extreme, int* where);

  private:
    std::vector<int> Deque;
};
}  // namespace qel_surface

#endif
