// Interpolation: linear on ordered or unordered x, bilinear on grids, and
// cubic splines with the band matrix that solves for them; also linspace.
#include "toolbox/QelStatsTools.hpp"

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsToolsInternal.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

using qel_stats::kNoData;

namespace
{
// The bracket search of linear interpolation: the first j >= 1 with
// q <= x[j], scanning from the start (also correct for unsorted x). The scan
// never passes the last point.
template <typename T>
std::size_t scan_bracket(const std::vector<T>& x, T q)
{
  // Starts at 1 so that j - 1 is a valid left neighbour. There must be at least two points, which
  // interpolate_linear has established before calling.
  std::size_t j = 1;
  while (j < x.size() - 1 && !(q <= x[j]))
    ++j;
  return j;
}

template <typename T>
T interpolate_linear(const std::vector<T>& x, const std::vector<T>& y, T q, bool x_is_ascending)
{
  const std::size_t n = x.size();
  // The tests run in this order so that each later one may rely on the earlier: sizes agree, then
  // data exist and q is a number, then there are two points, then q lies between x[0] and x[n -
  // 1]. Queries beyond an end take that end's y instead of being extrapolated.
  if (n != y.size())
  {
    qel_warning_stream() << "Trying to interpolate but the vectors are not the same size!" << std::endl
                         << "Defaulting to y[0]" << std::endl;
    return y.empty() ? static_cast<T>(kNoData) : y[0];
  }
  if (n == 0 || std::isnan(q))
    return static_cast<T>(kNoData);
  if (n == 1)
  {
    qel_warning_stream() << "Trying to interpolate you have only given me a single datapoint" << std::endl
                         << "Defaulting to y[0]" << std::endl;
    return y[0];
  }
  if (q < x[0])
  {
    qel_warning_stream() << "Interpolation point is outside bounds (too small) of x vector!" << std::endl
                         << "Defaulting to y[0]" << std::endl;
    return y[0];
  }
  if (q > x[n - 1])
  {
    qel_warning_stream() << "Interpolation point is outside bounds (too big) of x vector!" << std::endl
                         << "Defaulting to y[n_nodes-1]" << std::endl;
    return y[n - 1];
  }
  // On ascending x the first j with q <= x[j] is found by bisection.
  const std::size_t j = x_is_ascending
                            ? static_cast<std::size_t>(std::lower_bound(x.begin() + 1, x.end() - 1, q) - x.begin())
                            : scan_bracket(x, q);
  // Both searches leave j in 1 to n - 1: the bisection omits the last point and returns its
  // position when nothing before it qualifies. With x = {0, 10, 20}, y = {0, 100, 400} and q = 15,
  // j is 2 and the result is 100 + 5/10 * 300 = 250.
  return y[j - 1] + (q - x[j - 1]) / (x[j] - x[j - 1]) * (y[j] - y[j - 1]);
}

template <typename T>
std::vector<T> interpolate_linear_many(const std::vector<T>& x, const std::vector<T>& y, const std::vector<T>& queries)
{
  // The order is tested once for the whole batch: sorted x lets every query bisect, and unsorted x
  // falls back to the scan with the same bracket rule.
  const bool ascending = std::is_sorted(x.begin(), x.end());
  std::vector<T> values;
  values.reserve(queries.size());
  for (T q : queries)
    values.push_back(interpolate_linear(x, y, q, ascending));
  return values;
}

template <typename T>
void sort_pairs_by_x(std::vector<T>& x, std::vector<T>& y)
{
  if (x.size() != y.size())
    return;  // the interpolation reports the mismatch
  // Filled by the sort and then used to carry y into the same order, so each y stays with its x
  // and the sort has to come first.
  std::vector<std::size_t> index_map;
  // The helpers exist per type, so the choice is made at compile time; the branch for the other
  // type is not instantiated.
  if constexpr (std::is_same<T, float>::value)
  {
    matlab_float_sort(x, x, index_map);
    matlab_float_reorder(y, index_map, y);
  }
  else
  {
    matlab_double_sort(x, x, index_map);
    matlab_double_reorder(y, index_map, y);
  }
}

// Grid indices bracketing a query along one axis of a location vector that
// may be descending; false when the query lies outside.
template <typename T>
struct AxisBracket
{
  // Stays false for a query outside the axis; then only smallest and largest are filled, for the
  // warnings.
  bool inside = false;
  // Positions in the original vector and grid. On a descending axis index0 is the larger of the
  // two.
  int index0 = 0, index1 = 0;
  // location0 belongs to index0 and is the lower location whichever way the axis runs.
  T location0 = 0, location1 = 0, smallest = 0, largest = 0;
};

// Views the axis as ascending through two small mappings, so one search serves both directions.
// For {30, 20, 10} and query 12 the bracket is locations 10 and 20 at grid indices 2 and 1.
template <typename T>
AxisBracket<T> bracket_on_axis(const std::vector<T>& locations, T query)
{
  AxisBracket<T> bracket;
  const int n = static_cast<int>(locations.size());
  // The first two entries decide the direction, so at least two locations are required and the
  // rest must follow the same order.
  const bool descending = locations[0] > locations[1];
  auto ascending_at = [&](int a) { return locations[static_cast<std::size_t>(descending ? n - 1 - a : a)]; };
  auto grid_index = [&](int a) { return descending ? n - 1 - a : a; };
  bracket.smallest = ascending_at(0);
  bracket.largest = ascending_at(n - 1);
  // Written as a negated range test so that a NaN query also counts as outside.
  if (!(query >= bracket.smallest && query <= bracket.largest))
    return bracket;
  int a1 = 1;
  while (a1 < n - 1 && !(query <= ascending_at(a1)))
    ++a1;
  bracket.inside = true;
  bracket.index0 = grid_index(a1 - 1);
  bracket.index1 = grid_index(a1);
  bracket.location0 = ascending_at(a1 - 1);
  bracket.location1 = ascending_at(a1);
  return bracket;
}

// Weights of the two bracketing locations; coincident locations give all
// weight to the first.
template <typename T>
std::pair<T, T> bracket_weights(const AxisBracket<T>& bracket, T query)
{
  const T width = bracket.location1 - bracket.location0;
  if (width == 0)
    return {1, 0};
  // The weights sum to 1, and the nearer location gets the larger: query 12 between 10 and 20
  // gives 0.8 and 0.2.
  return {(bracket.location1 - query) / width, (query - bracket.location0) / width};
}

template <typename T>
T interpolate_bilinear(const std::vector<T>& x_locs, const std::vector<T>& y_locs, const TNT::Array2D<T>& data,
                       T x_interp, T y_interp, bool detailed_messages)
{
  // x locations go with the rows of data and y locations with its columns.
  if (static_cast<int>(x_locs.size()) != data.dim1() || static_cast<int>(y_locs.size()) != data.dim2())
  {
    qel_warning_stream() << "Trying to do bilinear interpolation but data is not the same size" << std::endl
                         << "as the x and y location vectors" << std::endl
                         << "returning ndv = -9999" << std::endl;
    return static_cast<T>(kNoData);
  }
  if (x_locs.size() < 2 || y_locs.size() < 2)
  {
    qel_warning_stream() << "Trying to do bilinear interpolation with fewer than two locations, returning ndv = -9999"
                         << std::endl;
    return static_cast<T>(kNoData);
  }
  // Both axes are searched before either is reported, so a query outside on both produces both
  // warnings.
  const AxisBracket<T> xb = bracket_on_axis(x_locs, x_interp);
  const AxisBracket<T> yb = bracket_on_axis(y_locs, y_interp);
  if (!xb.inside)
  {
    QelReportStream warning(QelReportChannel::Warning);
    // A NaN query is not below the smallest location, so it is reported through the "too big"
    // branch.
    if (x_interp < xb.smallest)
    {
      warning << "x is too small for 2D interpolation, defaulting to ndv";
      if (detailed_messages)
        warning << std::endl << "x_locs[0]" << xb.smallest << " x interp: " << x_interp << std::endl;
    }
    else
      warning << "x is too big for 2D interpolation, defaulting to ndv";
  }
  if (!yb.inside)
  {
    QelReportStream warning(QelReportChannel::Warning);
    if (y_interp < yb.smallest)
    {
      warning << "y is too small for 2D interpolation, defaulting to ndv";
      if (detailed_messages)
        warning << std::endl << "y_locs[0]" << yb.smallest << " y interp: " << y_interp << std::endl;
    }
    else
      warning << "y is too big for 2D interpolation, defaulting to ndv"
              << "y[0]: " << yb.smallest << " y_locs[n_ylocs-1]: " << yb.largest << std::endl;
  }
  if (!xb.inside || !yb.inside)
    return static_cast<T>(kNoData);

  const auto wx = bracket_weights(xb, x_interp);
  const auto wy = bracket_weights(yb, y_interp);
  const int r0 = xb.index0, r1 = xb.index1, c0 = yb.index0, c1 = yb.index1;
  // Interpolates along x in each of the two columns, then between the columns along y. With 0 and
  // 10 in column c0, 20 and 30 in column c1 and all weights 0.5, the columns give 5 and 25 and the
  // result is 15.
  return (data[r0][c0] * wx.first + data[r1][c0] * wx.second) * wy.first +
         (data[r1][c1] * wx.second + data[r0][c1] * wx.first) * wy.second;
}

// A failed precondition of the spline classes ends the program; nothing
// goes on past it.
inline void spline_require(bool condition, const char* operation, const char* condition_text)
{
  if (!condition)
    qel_fatal(std::string("\nFATAL ERROR: ") + operation + ": precondition " + condition_text +
              " failed (src/QelStatsTools)");
}
}  // namespace

double interp1D_ordered(const std::vector<double>& x, const std::vector<double>& y, double x_interp_loc)
{
  // The scan is used for a single query because testing whether x is sorted would itself take a
  // pass over it.
  return interpolate_linear(x, y, x_interp_loc, false);
}

float interp1D_ordered(const std::vector<float>& x, const std::vector<float>& y, float x_interp_loc)
{
  return interpolate_linear(x, y, x_interp_loc, false);
}

std::vector<double> interp1D_ordered(const std::vector<double>& x, const std::vector<double>& y,
                                     std::vector<double> x_interp_locs)
{
  return interpolate_linear_many(x, y, x_interp_locs);
}

std::vector<float> interp1D_ordered(const std::vector<float>& x, const std::vector<float>& y,
                                    std::vector<float> x_interp_locs)
{
  return interpolate_linear_many(x, y, x_interp_locs);
}

double interp1D_unordered(std::vector<double> x, std::vector<double> y, double x_interp_loc)
{
  // x and y are the function's own copies, so the caller's vectors keep their order.
  sort_pairs_by_x(x, y);
  // Vectors of unequal size were left unsorted, so only equal sizes may claim ascending x.
  return interpolate_linear(x, y, x_interp_loc, x.size() == y.size());
}

float interp1D_unordered(std::vector<float> x, std::vector<float> y, float x_interp_loc)
{
  sort_pairs_by_x(x, y);
  return interpolate_linear(x, y, x_interp_loc, x.size() == y.size());
}

std::vector<double> interp1D_unordered(std::vector<double> x, std::vector<double> y,
                                       const std::vector<double>& x_interp_locs)
{
  sort_pairs_by_x(x, y);
  return interpolate_linear_many(x, y, x_interp_locs);
}

std::vector<float> interp1D_unordered(std::vector<float> x, std::vector<float> y,
                                      const std::vector<float>& x_interp_locs)
{
  sort_pairs_by_x(x, y);
  return interpolate_linear_many(x, y, x_interp_locs);
}

std::vector<double> interp1D_spline_ordered(const std::vector<double>& x, const std::vector<double>& y,
                                            const std::vector<double>& x_interp_locs)
{
  // A spline needs two knots and a y for every x.
  if (x.size() < 2 || x.size() != y.size())
    return std::vector<double>(x_interp_locs.size(), kNoData);
  // set_points ends the program unless x increases strictly, so repeated x values are not allowed
  // here.
  spline curve;
  curve.set_points(x, y, true);
  std::vector<double> values;
  values.reserve(x_interp_locs.size());
  for (double q : x_interp_locs)
    values.push_back(curve(q));
  return values;
}

std::vector<double> interp1D_spline_unordered(std::vector<double> x, std::vector<double> y,
                                              const std::vector<double>& x_interp_locs)
{
  // Sorting places equal x values side by side, where set_points rejects them. Vectors of unequal
  // size pass through unsorted and yield nodata values.
  sort_pairs_by_x(x, y);
  return interp1D_spline_ordered(x, y, x_interp_locs);
}

double interp2D_bilinear(const std::vector<double>& x_locs, const std::vector<double>& y_locs,
                         TNT::Array2D<double> data, double x_interp, double y_interp)
{
  return interpolate_bilinear(x_locs, y_locs, data, x_interp, y_interp, true);
}

float interp2D_bilinear(const std::vector<float>& x_locs, const std::vector<float>& y_locs,
                        TNT::Array2D<float> data, float x_interp, float y_interp)
{
  return interpolate_bilinear(x_locs, y_locs, data, x_interp, y_interp, false);
}

band_matrix::band_matrix(int dim, int n_u, int n_l)
{
  resize(dim, n_u, n_l);
}

// Stores only the diagonals of a dim x dim matrix, each in a vector of full length dim. A
// tridiagonal matrix has n_u = n_l = 1 and so two vectors on each side.
void band_matrix::resize(int dim, int n_u, int n_l)
{
  spline_require(dim > 0, "band_matrix::resize", "dim>0");
  spline_require(n_u >= 0, "band_matrix::resize", "n_u>=0");
  spline_require(n_l >= 0, "band_matrix::resize", "n_l>=0");
  // The extra upper vector, at index 0, is the main diagonal.
  m_upper.resize(static_cast<std::size_t>(n_u) + 1);
  // The extra lower vector, at index 0, is not part of the matrix: it keeps the reciprocals that
  // lu_decompose saves through saved_diag.
  m_lower.resize(static_cast<std::size_t>(n_l) + 1);
  for (auto& band : m_upper)
    band.resize(static_cast<std::size_t>(dim));
  for (auto& band : m_lower)
    band.resize(static_cast<std::size_t>(dim));
}

int band_matrix::dim() const
{
  return m_upper.empty() ? 0 : static_cast<int>(m_upper[0].size());
}

double& band_matrix::operator()(int i, int j)
{
  spline_require((i >= 0) && (i < dim()) && (j >= 0) && (j < dim()), "band_matrix::operator()",
                 "(i>=0) && (i<dim()) && (j>=0) && (j<dim())");
  const int k = j - i;
  // An element outside the stored bands ends the program even when only read, so the loops of the
  // solver limit their indices to the band.
  spline_require((-num_lower() <= k) && (k <= num_upper()), "band_matrix::operator()",
                 "(-num_lower()<=k) && (k<=num_upper())");
  // Superdiagonal k holds (i, i+k) at position i, subdiagonal k holds (i, i-k).
  return k >= 0 ? m_upper[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)]
                : m_lower[static_cast<std::size_t>(-k)][static_cast<std::size_t>(i)];
}

double band_matrix::operator()(int i, int j) const
{
  // Borrows the checks and index mapping of the non-const form; the element is only read and
  // returned by value.
  return const_cast<band_matrix&>(*this)(i, j);
}

double& band_matrix::saved_diag(int i)
{
  spline_require((i >= 0) && (i < dim()), "band_matrix::saved_diag", "(i>=0) && (i<dim())");
  return m_lower[0][static_cast<std::size_t>(i)];
}

double band_matrix::saved_diag(int i) const
{
  return const_cast<band_matrix&>(*this).saved_diag(i);
}

// Factors the matrix in place: afterwards the elements hold L and U of the row-scaled matrix, and
// the original values are gone. For rows (2, 1) and (1, 3), scaling gives (1, 1/2) and (1/3, 1);
// elimination keeps the multiplier 1/3 and leaves 5/6 as the second pivot.
void band_matrix::lu_decompose()
{
  const int n = dim();
  // Normalise every row by its diagonal, keeping the reciprocal for l_solve.
  for (int i = 0; i < n; ++i)
  {
    spline_require(this->operator()(i, i) != 0.0, "band_matrix::lu_decompose", "this->operator()(i,i)!=0.0");
    // Saved before the scaling loop, which overwrites the diagonal it is computed from.
    saved_diag(i) = 1.0 / this->operator()(i, i);
    const int j_min = std::max(0, i - num_lower());
    const int j_max = std::min(n - 1, i + num_upper());
    for (int j = j_min; j <= j_max; ++j)
      this->operator()(i, j) *= saved_diag(i);
    // Set outright because the scaled diagonal may miss 1 by rounding.
    this->operator()(i, i) = 1.0;
  }
  // Gaussian elimination without pivoting; L's multipliers are stored below
  // the diagonal.
  for (int k = 0; k < n; ++k)
  {
    // Rows further down have nothing in column k, so they need no elimination.
    const int i_max = std::min(n - 1, k + num_lower());
    for (int i = k + 1; i <= i_max; ++i)
    {
      spline_require(this->operator()(k, k) != 0.0, "band_matrix::lu_decompose", "this->operator()(k,k)!=0.0");
      const double multiplier = -this->operator()(i, k) / this->operator()(k, k);
      // The entry eliminated to zero needs no storage of its own, so its place holds L's factor;
      // L's unit diagonal is implied.
      this->operator()(i, k) = -multiplier;
      // Without row exchanges no element appears outside the band, which is what lets the factors
      // fit in the matrix's own storage.
      const int j_max = std::min(n - 1, k + num_upper());
      for (int j = k + 1; j <= j_max; ++j)
        this->operator()(i, j) += multiplier * this->operator()(k, j);
    }
  }
}

std::vector<double> band_matrix::l_solve(const std::vector<double>& b) const
{
  spline_require(this->dim() == static_cast<int>(b.size()), "band_matrix::l_solve", "this->dim()==(int)b.size()");
  const int n = dim();
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
  {
    double sum = 0.0;
    for (int j = std::max(0, i - num_lower()); j < i; ++j)
      sum += this->operator()(i, j) * x[static_cast<std::size_t>(j)];
    // b takes the same row scaling as the matrix did in lu_decompose. No division follows because
    // L has a unit diagonal. In the two-row example, b = (3, 4) gives 1.5 and 4/3 - 1/3 * 1.5 =
    // 5/6.
    x[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)] * saved_diag(i) - sum;
  }
  return x;
}

std::vector<double> band_matrix::r_solve(const std::vector<double>& b) const
{
  spline_require(this->dim() == static_cast<int>(b.size()), "band_matrix::r_solve", "this->dim()==(int)b.size()");
  const int n = dim();
  std::vector<double> x(static_cast<std::size_t>(n));
  // Runs upward because each unknown needs those after it. Continuing the example, the last
  // unknown is (5/6)/(5/6) = 1 and the first is 1.5 - 1/2 * 1 = 1.
  for (int i = n - 1; i >= 0; --i)
  {
    double sum = 0.0;
    for (int j = i + 1; j <= std::min(n - 1, i + num_upper()); ++j)
      sum += this->operator()(i, j) * x[static_cast<std::size_t>(j)];
    x[static_cast<std::size_t>(i)] = (b[static_cast<std::size_t>(i)] - sum) / this->operator()(i, i);
  }
  return x;
}

std::vector<double> band_matrix::lu_solve(const std::vector<double>& b, bool is_lu_decomposed)
{
  spline_require(this->dim() == static_cast<int>(b.size()), "band_matrix::lu_solve", "this->dim()==(int)b.size()");
  // Pass true when solving again with the same matrix: a second decomposition would treat the
  // stored factors as a new matrix.
  if (!is_lu_decomposed)
    lu_decompose();
  return r_solve(l_solve(b));
}

void spline::set_points(const std::vector<double>& x, const std::vector<double>& y, bool cubic_spline)
{
  spline_require(x.size() == y.size(), "spline::set_points", "x.size()==y.size()");
  spline_require(x.size() >= 2, "spline::set_points", "x.size()>=2");
  m_x = x;
  m_y = y;
  const int n = static_cast<int>(x.size());
  // Strictly increasing knots keep every interval width positive; the widths are divisors
  // throughout the rest of the method.
  for (int i = 0; i < n - 1; ++i)
    spline_require(m_x[static_cast<std::size_t>(i)] < m_x[static_cast<std::size_t>(i) + 1], "spline::set_points",
                   "m_x[i]<m_x[i+1]");
  auto X = [this](int i) { return m_x[static_cast<std::size_t>(i)]; };
  auto Y = [this](int i) { return m_y[static_cast<std::size_t>(i)]; };

  // Between knot i and the next, the curve is ((a * h + b) * h + c) * h + y with h = x - x[i]. The
  // last entry serves only beyond the final knot.
  m_a.assign(static_cast<std::size_t>(n), 0.0);
  m_b.assign(static_cast<std::size_t>(n), 0.0);
  m_c.assign(static_cast<std::size_t>(n), 0.0);
  if (cubic_spline)
  {
    // Tridiagonal system for the second-order coefficients, zero second
    // derivative at both ends (a natural spline).
    band_matrix A(n, 1, 1);
    std::vector<double> rhs(static_cast<std::size_t>(n), 0.0);
    for (int i = 1; i < n - 1; ++i)
    {
      A(i, i - 1) = (X(i) - X(i - 1)) / 3.0;
      A(i, i) = 2.0 * (X(i + 1) - X(i - 1)) / 3.0;
      A(i, i + 1) = (X(i + 1) - X(i)) / 3.0;
      // The change of slope across knot i. Each interior row requires the pieces on both sides to
      // have equal first derivatives there.
      rhs[static_cast<std::size_t>(i)] = (Y(i + 1) - Y(i)) / (X(i + 1) - X(i)) - (Y(i) - Y(i - 1)) / (X(i) - X(i - 1));
    }
    // The end rows read 2b = 0, which fixes b at 0 and gives the decomposition a nonzero diagonal.
    // With two knots they are the only rows, and the spline becomes a straight line.
    A(0, 0) = 2.0;
    A(0, 1) = 0.0;
    rhs[0] = 0.0;
    A(n - 1, n - 1) = 2.0;
    A(n - 1, n - 2) = 0.0;
    rhs[static_cast<std::size_t>(n - 1)] = 0.0;
    m_b = A.lu_solve(rhs);
    for (int i = 0; i < n - 1; ++i)
    {
      const std::size_t u = static_cast<std::size_t>(i);
      const double h = X(i + 1) - X(i);
      // a lets the second derivative run linearly from one knot to the next, and c makes the piece
      // meet the next y. For x = {0, 1, 2} and y = {0, 1, 0}, b[1] is -1.5, so the first piece has
      // a = -0.5 and c = 1.5, and at h = 1 it reaches 1.
      m_a[u] = (m_b[u + 1] - m_b[u]) / (3.0 * h);
      m_c[u] = (Y(i + 1) - Y(i)) / h - (2.0 * m_b[u] + m_b[u + 1]) * h / 3.0;
    }
  }
  else
  {
    // With a and b left at 0, each piece is the straight line between its knots.
    for (int i = 0; i < n - 1; ++i)
      m_c[static_cast<std::size_t>(i)] = (Y(i + 1) - Y(i)) / (X(i + 1) - X(i));
  }
  // The slope at the last knot carries the spline on beyond it.
  const std::size_t last = static_cast<std::size_t>(n - 1);
  const double h = X(n - 1) - X(n - 2);
  m_a[last] = 0.0;
  // The derivative 3ah^2 + 2bh + c of the last piece at its right end. b is 0 there, so the curve
  // leaves the last knot as a straight line with this slope.
  m_c[last] = 3.0 * m_a[last - 1] * h * h + 2.0 * m_b[last - 1] * h + m_c[last - 1];
}

// Needs a prior set_points, since the knots are read without a test for an empty curve.
double spline::operator()(double x) const
{
  const std::size_t n = m_x.size();
  const std::size_t bound = static_cast<std::size_t>(std::lower_bound(m_x.begin(), m_x.end(), x) - m_x.begin());
  // lower_bound finds the first knot not below x, so the piece starts one earlier. An x exactly on
  // an inner knot uses the end of the piece to its left, where both pieces have the same value; an
  // x at or before the first knot stays on piece 0.
  const std::size_t idx = bound > 0 ? bound - 1 : 0;
  const double h = x - m_x[idx];
  if (x < m_x[0])
    return (m_b[0] * h + m_c[0]) * h + m_y[0];
  if (x > m_x[n - 1])
    return (m_b[n - 1] * h + m_c[n - 1]) * h + m_y[n - 1];
  return ((m_a[idx] * h + m_b[idx]) * h + m_c[idx]) * h + m_y[idx];
}

// Solves the natural spline in float with a forward and a backward sweep, and returns one row per
// interval: y, b, c, d and the starting x, for y + b * h + c * h^2 + d * h^3. x must increase
// strictly, since every h is a divisor below.
TNT::Array2D<float> CalculateCubicSplines(std::vector<float> x, std::vector<float> y)
{
  const std::size_t points = std::min(x.size(), y.size());
  if (points < 2)
    return TNT::Array2D<float>();
  const std::size_t m = points - 1;
  std::vector<float> h(m), alpha(m + 1, 0.0f), l(m + 1), mu(m + 1), z(m + 1), b(m), c(m + 1), d(m);
  for (std::size_t i = 0; i < m; ++i)
    h[i] = x[i + 1] - x[i];
  for (std::size_t i = 1; i < m; ++i)
    alpha[i] = (y[i + 1] - y[i]) * (3.0f / h[i]) - (y[i] - y[i - 1]) * (3.0f / h[i - 1]);
  // These starting values and c[m] = 0 further down express zero second derivatives at both ends.
  l[0] = 1.0f;
  mu[0] = 0.0f;
  z[0] = 0.0f;
  for (std::size_t i = 1; i < m; ++i)
  {
    // Each step removes the previous unknown from the row. For x = {0, 1, 2} and y = {0, 1, 0},
    // alpha[1] is -6 and l[1] is 4, so z[1] is -1.5.
    l[i] = 2.0f * (x[i + 1] - x[i - 1]) - h[i - 1] * mu[i - 1];
    mu[i] = h[i] / l[i];
    z[i] = (alpha[i] - h[i - 1] * z[i - 1]) / l[i];
  }
  l[m] = 1.0f;
  z[m] = 0.0f;
  c[m] = 0.0f;
  for (std::size_t step = 0; step < m; ++step)
  {
    // Counts up in step and derives j from it, because an unsigned j counting down to 0 could not
    // end the loop by going negative. The order matters, as c[j] needs c[j + 1]. In the example
    // c[1] = -1.5, and then b[0] = 1.5 and d[0] = -0.5.
    const std::size_t j = m - 1 - step;
    c[j] = z[j] - mu[j] * c[j + 1];
    b[j] = (y[j + 1] - y[j]) / h[j] - h[j] * (c[j + 1] + 2.0f * c[j]) / 3.0f;
    d[j] = (c[j + 1] - c[j]) / (3.0f * h[j]);
  }
  TNT::Array2D<float> table(static_cast<int>(m), 5);
  for (std::size_t j = 0; j < m; ++j)
  {
    const int row = static_cast<int>(j);
    table[row][0] = y[j];
    table[row][1] = b[j];
    table[row][2] = c[j];
    table[row][3] = d[j];
    table[row][4] = x[j];
  }
  return table;
}

// Appends the sampled curve to x_out and y_out without clearing them; with fewer than two points
// nothing is added.
void PlotCubicSplines(std::vector<float> x, std::vector<float> y, int n_points, std::vector<float>& x_out,
                      std::vector<float>& y_out)
{
  const TNT::Array2D<float> table = CalculateCubicSplines(x, y);
  const int m = table.dim1();
  if (m < 1)
    return;
  // n_points is a target, not an exact total: 100 over 4 intervals gives 25 each, but 10 over 4 is
  // raised to the minimum of 3 each, 12 in all.
  const int per_interval = std::max(3, n_points / m);
  auto sample = [&](int row, float from, float to) {
    // linspace includes both ends, so every inner knot is output twice, once by each neighbouring
    // interval.
    for (float v : linspace(from, to, per_interval))
    {
      const float h = v - table[row][4];
      x_out.push_back(v);
      y_out.push_back(table[row][1] * h + table[row][0] + table[row][2] * h * h + table[row][3] * h * h * h);
    }
  };
  for (int j = 0; j < m - 1; ++j)
    sample(j, table[j][4], table[j + 1][4]);
  // The table stores only where intervals start, so the end of the last one comes from x itself.
  sample(m - 1, table[m - 1][4], x[static_cast<std::size_t>(m)]);
}

std::vector<float> linspace(float start, float end, int count)
{
  std::vector<float> values;
  // A count below 2 skips the spacing, whose divisor would be 0 for a count of 1, and returns just
  // the end value.
  if (count >= 2)
  {
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count - 1; ++i)
      values.push_back(start + ((end - start) * static_cast<float>(i)) / static_cast<float>(count - 1));
  }
  // The end is appended as given instead of computed, so rounding cannot shift it. linspace(0, 1,
  // 5) gives 0, 0.25, 0.5, 0.75 and 1.
  values.push_back(end);
  return values;
}
