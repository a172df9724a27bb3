/*
 * Checks one- and two-dimensional interpolation, cubic splines, the banded solver beneath them and
 * total-variation denoising. Small inputs are compared with values worked out by hand, while
 * seeded random inputs are checked against a second solver or against the mathematical conditions
 * a solution must meet. Out-of-range or mismatched input is expected to yield a fallback value
 * with a warning in the interpolators, but a fatal error in the spline and band matrix classes.
 * Recorder objects are scoped in blocks so that message counts cover just the calls made while
 * they exist.
 */
#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <jama_lu.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
template <typename T>
TNT::Array2D<T> grid_2x2(T a, T b, T c, T d)
{
  // Arguments fill the grid row by row; in the bilinear tests the row index follows x and the
  // column index follows y.
  TNT::Array2D<T> grid(2, 2);
  grid[0][0] = a;
  grid[0][1] = b;
  grid[1][0] = c;
  grid[1][1] = d;
  return grid;
}

// The optimality conditions of the total-variation problem for x as the
// minimiser of 1/2 sum (x - y)^2 + lambda sum |x[i+1] - x[i]|.
void expect_tv_optimal(const std::vector<double>& y, const std::vector<double>& x, double lambda, double tolerance)
{
  // A failed ASSERT leaves just this function, so the caller goes on to its next series.
  ASSERT_EQ(x.size(), y.size());
  const std::size_t n = y.size();
  // Running sum of x - y. Optimality ties it to the steps of x: it equals lambda where x rises,
  // -lambda where x falls, and may lie anywhere between on a flat stretch. For y = {0, 10}, lambda
  // = 1 and x = {1, 9}, it is 1 at the rise.
  double u = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i)
  {
    u += x[i] - y[i];
    ASSERT_LE(std::fabs(u), lambda + tolerance) << i;
    if (x[i + 1] > x[i] + tolerance)
    {
      ASSERT_NEAR(u, lambda, tolerance) << i;
    }
    else if (x[i + 1] < x[i] - tolerance)
    {
      ASSERT_NEAR(u, -lambda, tolerance) << i;
    }
  }
  // The whole sum of x - y must be zero, so the last sample absorbs what is left in u: 9 = 10 - 1
  // in that example. The index needs a series that is not empty.
  ASSERT_NEAR(x[n - 1], y[n - 1] - u, tolerance);
}
}  // namespace

TEST(QelStatsToolsInterpolation, LinearInterpolation)
{
  const std::vector<double> x{0, 1, 2}, y{0, 10, 20};
  EXPECT_DOUBLE_EQ(interp1D_ordered(x, y, 1.5), 15.0);
  EXPECT_DOUBLE_EQ(interp1D_ordered(x, y, 1.0), 10.0);
  EXPECT_EQ(interp1D_ordered(std::vector<float>{0, 1, 2}, std::vector<float>{0, 10, 20}, 0.25f), 2.5f);

  // Queries outside the knots are clamped to the nearer end value, with exactly one warning per
  // call.
  const struct { double q; double value; const char* message; } outside[] = {
      {-1, 0, "Interpolation point is outside bounds (too small) of x vector!\nDefaulting to y[0]\n"},
      {3, 20, "Interpolation point is outside bounds (too big) of x vector!\nDefaulting to y[n_nodes-1]\n"},
  };
  for (const auto& c : outside)
  {
    QelRecordedReport report;
    EXPECT_EQ(interp1D_ordered(x, y, c.q), c.value);
    ASSERT_EQ(report.messages().size(), 1u);
    EXPECT_EQ(report.warnings()[0].Text, c.message);
  }
  {
    QelRecordedReport report;
    // Both degenerate inputs fall back to the first y value: a lone point gives 7, and three x
    // values against two y values give 5.
    EXPECT_EQ(interp1D_ordered(std::vector<double>{4}, std::vector<double>{7}, 1.0), 7);
    EXPECT_EQ(interp1D_ordered(std::vector<double>{1, 2, 3}, std::vector<double>{5, 6}, 1.5), 5);
    ASSERT_EQ(report.messages().size(), 2u);
    EXPECT_EQ(report.warnings()[0].Text,
              "Trying to interpolate you have only given me a single datapoint\nDefaulting to y[0]\n");
    EXPECT_EQ(report.warnings()[1].Text,
              "Trying to interpolate but the vectors are not the same size!\nDefaulting to y[0]\n");
  }
  // Without any data there is no y[0] to fall back on, so the result is -9999.
  EXPECT_EQ(interp1D_ordered(std::vector<double>{}, std::vector<double>{}, 1.0), -9999.0);

  // The vector form with bisection agrees with the single form, and a query
  // on a knot is taken from the interval that ends there.
  const std::vector<float> fx{0, 1, 1, 3}, fy{0, 5, 7, 9};
  const std::vector<float> queries{0, 0.5f, 1, 2, 3};
  const std::vector<float> values = interp1D_ordered(fx, fy, queries);
  for (std::size_t i = 0; i < queries.size(); ++i)
    EXPECT_EQ(values[i], interp1D_ordered(fx, fy, queries[i])) << queries[i];
  EXPECT_EQ(values[2], 5.0f);
  EXPECT_EQ(values[3], 8.0f);

  // The points must be sorted as pairs: sorting x alone would detach each y from its knot. Between
  // (0,0) and (1,10) the query 0.5 gives 5.
  EXPECT_DOUBLE_EQ(interp1D_unordered(std::vector<double>{2, 0, 1}, std::vector<double>{20, 0, 10}, 0.5), 5.0);
  EXPECT_EQ(interp1D_unordered(std::vector<float>{2, 0, 1}, std::vector<float>{20, 0, 10}, std::vector<float>{0.5f, 1.5f}),
            (std::vector<float>{5, 15}));
}

TEST(QelStatsToolsInterpolation, BilinearInterpolation)
{
  const std::vector<double> ascending{0, 1};
  // The grid samples z = 2x + y, which bilinear interpolation reproduces exactly, for example 0.5
  // + 0.75 = 1.25 at (0.25, 0.75).
  const TNT::Array2D<double> z = grid_2x2<double>(0, 1, 2, 3);
  const struct { double x, y, value; } cases[] = {{0.5, 0.5, 1.5}, {1, 0, 2}, {0, 1, 1}, {0.25, 0.75, 1.25}};
  for (const auto& c : cases)
  {
    EXPECT_DOUBLE_EQ(interp2D_bilinear(ascending, ascending, z, c.x, c.y), c.value);
    // Descending x locations with the rows swapped describe the same surface.
    EXPECT_DOUBLE_EQ(interp2D_bilinear(std::vector<double>{1, 0}, ascending, grid_2x2<double>(2, 3, 0, 1), c.x, c.y),
                     c.value);
    // The float form is tried with descending y locations, so here the columns are swapped instead
    // of the rows.
    EXPECT_FLOAT_EQ(interp2D_bilinear(std::vector<float>{0, 1}, std::vector<float>{1, 0},
                                      grid_2x2<float>(1, 0, 3, 2), static_cast<float>(c.x), static_cast<float>(c.y)),
                    static_cast<float>(c.value));
  }

  {
    QelRecordedReport report;
    EXPECT_EQ(interp2D_bilinear(ascending, ascending, z, 2.0, 0.5), -9999.0);
    EXPECT_EQ(interp2D_bilinear(ascending, ascending, z, -1.0, 3.0), -9999.0);
    EXPECT_EQ(interp2D_bilinear(std::vector<float>{0, 1}, std::vector<float>{0, 1}, grid_2x2<float>(0, 1, 2, 3), -1.0f,
                                -1.0f),
              -9999.0f);
    // One warning for each axis the point lies beyond.
    const std::vector<QelReportMessage> warnings = report.warnings();
    // The first call is beyond x alone and adds one warning; the other two are beyond both axes
    // and add two each, x before y.
    ASSERT_EQ(report.messages().size(), 5u);
    ASSERT_EQ(warnings.size(), 5u);
    EXPECT_EQ(warnings[0].Text, "x is too big for 2D interpolation, defaulting to ndv");
    EXPECT_EQ(warnings[1].Text, "x is too small for 2D interpolation, defaulting to ndv\nx_locs[0]0 x interp: -1\n");
    EXPECT_EQ(warnings[2].Text, "y is too big for 2D interpolation, defaulting to ndvy[0]: 0 y_locs[n_ylocs-1]: 1\n");
    // The float form words this warning without the coordinates that the double form appends, so
    // the two texts are checked separately.
    EXPECT_EQ(warnings[3].Text, "x is too small for 2D interpolation, defaulting to ndv");
    EXPECT_EQ(warnings[4].Text, "y is too small for 2D interpolation, defaulting to ndv");
  }

  QelRecordedReport report;
  // Three x locations do not match the two grid rows. The point itself is in range, so the size
  // check alone causes the fallback.
  EXPECT_EQ(interp2D_bilinear(std::vector<double>{0, 1, 2}, ascending, z, 0.5, 0.5), -9999.0);
  EXPECT_EQ(report.text(QelReportChannel::Warning), "Trying to do bilinear interpolation but data is not the same size\n"
                                                    "as the x and y location vectors\nreturning ndv = -9999\n");
  EXPECT_EQ(report.messages().size(), 1u);
}

TEST(QelStatsToolsInterpolation, NaturalCubicSpline)
{
  spline curve;
  // The second derivative is 0 at both ends and -3 at the middle knot, so the first piece is 1.5x
  // - 0.5x^3, or 0.75 - 0.0625 = 0.6875 at 0.5.
  curve.set_points({0, 1, 2}, {0, 1, 0});
  EXPECT_DOUBLE_EQ(curve(0.5), 0.6875);
  EXPECT_DOUBLE_EQ(curve(1.0), 1.0);
  EXPECT_DOUBLE_EQ(curve(1.5), 0.6875);
  // Outside the knots the curve continues as a straight line with its end slope, 1.5 on the left
  // and -1.5 on the right.
  EXPECT_DOUBLE_EQ(curve(-2.0), 1.5 * -2.0);
  EXPECT_DOUBLE_EQ(curve(3.0), -1.5 * (3.0 - 2.0));

  spline line;
  // Two points leave no curvature to solve for, so the result is the line y = 2x, inside and
  // outside the knots.
  line.set_points({1, 3}, {2, 6});
  for (double q : {-1.0, 1.0, 2.5, 7.0})
    EXPECT_DOUBLE_EQ(line(q), 2.0 * q);
  spline piecewise;
  // Passing false selects straight pieces instead of cubics. The last slope, 0.5, also carries on
  // past the end: 3 + 0.5 * 2 = 4 at x = 5.
  piecewise.set_points({0, 1, 3}, {0, 2, 3}, false);
  EXPECT_DOUBLE_EQ(piecewise(0.5), 1.0);
  EXPECT_DOUBLE_EQ(piecewise(2.0), 2.5);
  EXPECT_DOUBLE_EQ(piecewise(5.0), 4.0);

  EXPECT_EQ(interp1D_spline_ordered({0, 1, 2}, {0, 1, 0}, {0.5, 1.5}), (std::vector<double>{0.6875, 0.6875}));
  EXPECT_EQ(interp1D_spline_unordered({2, 0, 1}, {0, 0, 1}, {0.5}), (std::vector<double>{0.6875}));
  // One point cannot define a spline, so the query is answered with -9999.
  EXPECT_EQ(interp1D_spline_ordered({1}, {1}, {0.5}), (std::vector<double>{-9999}));

  // The banded solver and the coefficient table are two independent natural
  // splines: on random knots they agree.
  std::mt19937 engine(4);
  // Steps of at least 0.2 keep the knots strictly increasing, which set_points demands.
  std::uniform_real_distribution<double> step(0.2, 2.0), height(-5.0, 5.0);
  std::vector<double> knots_x{0.0}, knots_y{height(engine)};
  for (int i = 0; i < 12; ++i)
  {
    knots_x.push_back(knots_x.back() + step(engine));
    knots_y.push_back(height(engine));
  }
  spline random_curve;
  random_curve.set_points(knots_x, knots_y);
  // The table is built from floats, which is why the comparison below allows 1e-3 rather than
  // double-precision error.
  const std::vector<float> fx(knots_x.begin(), knots_x.end()), fy(knots_y.begin(), knots_y.end());
  const TNT::Array2D<float> table = CalculateCubicSplines(fx, fy);
  for (int row = 0; row < table.dim1(); ++row)
    for (double t : {0.0, 0.3, 0.8})
    {
      // Blends the two knots of the interval: t = 0 is the left knot and 0.8 lies near the right
      // one.
      const double q = knots_x[static_cast<std::size_t>(row)] * (1 - t) + knots_x[static_cast<std::size_t>(row) + 1] * t;
      // Column 4 holds the interval's left knot, and columns 0 to 3 hold the coefficients of
      // rising powers of the offset from it.
      const double h = q - table[row][4];
      const double from_table = table[row][0] + table[row][1] * h + table[row][2] * h * h + table[row][3] * h * h * h;
      EXPECT_NEAR(random_curve(q), from_table, 1e-3) << row << " " << t;
    }
}

TEST(QelStatsToolsInterpolation, BandMatrixSolvesLikeDenseElimination)
{
  const int n = 9;
  // The arguments are the size, then the number of diagonals above and below the main one. The
  // loop bounds from i - 1 to i + 2 must match them, since access outside the band is fatal.
  band_matrix band(n, 2, 1);
  TNT::Array2D<double> dense(n, n, 0.0);
  std::mt19937 engine(8);
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  for (int i = 0; i < n; ++i)
    for (int j = std::max(0, i - 1); j <= std::min(n - 1, i + 2); ++j)
    {
      // The diagonal is at least 5 while the up to three other entries in a row are at most 1 in
      // size. Such dominance keeps the pivots away from zero without row exchanges.
      const double value = (i == j) ? 6.0 + entry(engine) : entry(engine);
      band(i, j) = dense[i][j] = value;
    }
  std::vector<double> rhs(n);
  TNT::Array1D<double> dense_rhs(n);
  for (int i = 0; i < n; ++i)
    rhs[static_cast<std::size_t>(i)] = dense_rhs[i] = entry(engine);
  const std::vector<double> solution = band.lu_solve(rhs);
  // JAMA factors the full matrix with pivoting, giving an answer that does not depend on the
  // banded storage.
  JAMA::LU<double> lu(dense);
  const TNT::Array1D<double> expected = lu.solve(dense_rhs);
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(solution[static_cast<std::size_t>(i)], expected[i], 1e-12) << i;
  EXPECT_EQ(band.dim(), n);
  EXPECT_EQ(band.num_upper(), 2);
  EXPECT_EQ(band.num_lower(), 1);
}

TEST(QelStatsToolsInterpolation, SplinePreconditionsAreFatal)
{
  // Each body breaks the one rule named in its message. Cell (0, 2) lies two above the diagonal
  // where one is allowed. The last case passes the size check with two values for size 2, and then
  // fails on the zero diagonal of a matrix that was never filled.
  const struct { std::function<void()> body; const char* message; } cases[] = {
      {[] { spline().set_points({0, 2, 1}, {0, 1, 2}); },
       "\nFATAL ERROR: spline::set_points: precondition m_x[i]<m_x[i+1] failed (src/QelStatsTools)"},
      {[] { spline().set_points({0, 1}, {0}); },
       "\nFATAL ERROR: spline::set_points: precondition x.size()==y.size() failed (src/QelStatsTools)"},
      {[] { band_matrix(0, 1, 1); },
       "\nFATAL ERROR: band_matrix::resize: precondition dim>0 failed (src/QelStatsTools)"},
      {[] { band_matrix(3, 1, 1)(0, 2) = 1.0; },
       "\nFATAL ERROR: band_matrix::operator(): precondition (-num_lower()<=k) && (k<=num_upper()) failed "
       "(src/QelStatsTools)"},
      {[] { band_matrix(3, 1, 1).lu_solve({1, 2}); },
       "\nFATAL ERROR: band_matrix::lu_solve: precondition this->dim()==(int)b.size() failed (src/QelStatsTools)"},
      {[] { band_matrix(2, 1, 1).lu_solve({1, 2}); },
       "\nFATAL ERROR: band_matrix::lu_decompose: precondition this->operator()(i,i)!=0.0 failed "
       "(src/QelStatsTools)"},
  };
  for (const auto& c : cases)
    EXPECT_QEL_FATAL(c.body(), c.message);
}

TEST(QelStatsToolsInterpolation, CoefficientTableSamplingAndLinspace)
{
  const TNT::Array2D<float> table = CalculateCubicSplines({0, 1, 2}, {0, 1, 0});
  ASSERT_EQ(table.dim1(), 2);
  // One row per interval: value, slope, quadratic and cubic coefficients, then the left knot. Half
  // way along the second interval this gives 1 - 0.375 + 0.0625 = 0.6875.
  const float expected[2][5] = {{0, 1.5f, 0, -0.5f, 0}, {1, 0, -1.5f, 0.5f, 1}};
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 5; ++col)
      EXPECT_FLOAT_EQ(table[row][col], expected[row][col]) << row << "," << col;
  // A single point spans no interval, so the table has no rows.
  EXPECT_EQ(CalculateCubicSplines({1}, {1}).dim1(), 0);

  // The starting -1 shows that samples are appended to what the vectors already hold, so callers
  // must clear them for fresh output.
  std::vector<float> x_out{-1}, y_out{-1};
  PlotCubicSplines({0, 1, 2}, {0, 1, 0}, 4, x_out, y_out);
  // Each interval is sampled at both of its ends, so the inner knot 1 appears twice.
  EXPECT_EQ(x_out, (std::vector<float>{-1, 0, 0.5f, 1, 1, 1.5f, 2}));
  ASSERT_EQ(y_out.size(), 7u);
  EXPECT_FLOAT_EQ(y_out[2], 0.6875f);
  EXPECT_FLOAT_EQ(y_out[5], 0.6875f);
  EXPECT_FLOAT_EQ(y_out[6], 0.0f);

  EXPECT_EQ(linspace(0, 1, 5), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1}));
  // Counts of 1 and 0 both return just the end value, so the result is not empty even when no
  // points are requested.
  EXPECT_EQ(linspace(0, 1, 1), (std::vector<float>{1}));
  EXPECT_EQ(linspace(0, 1, 0), (std::vector<float>{1}));
  // Compared exactly: the last element must be the given end itself, not a sum of steps with
  // rounding error.
  EXPECT_EQ(linspace(0.1f, 0.7f, 3).back(), 0.7f);
}

TEST(QelStatsToolsDenoising, HandCases)
{
  // A step pulls its two sides together by lambda in total each. In {0, 4, 0} the middle has a
  // step on both sides and drops by 2 while the ends rise by 1; in {0, 0, 10, 10} two equal
  // samples share the pull and move 0.5 each. On a steady climb the pulls on inner samples cancel,
  // so only the ends move.
  const struct { std::vector<double> y; double lambda; std::vector<double> x; } cases[] = {
      {{0, 10}, 1, {1, 9}},
      {{0, 10}, 5, {5, 5}},
      {{0, 10}, 10, {5, 5}},
      {{0, 1}, 1, {0.5, 0.5}},
      {{3, 3, 3}, 1, {3, 3, 3}},
      {{0, 0, 10, 10}, 1, {0.5, 0.5, 9.5, 9.5}},
      {{0, 4, 0}, 1, {1, 2, 1}},
      {{5, 1, 5, 1}, 1, {4, 3, 3, 2}},
      {{1, 2, 3, 4, 5}, 0.5, {1.5, 2, 3, 4, 4.5}},
      {{7.5}, 2, {7.5}},
      {{}, 1, {}},
      // At or beyond the largest partial sum of deviations from the mean
      // (here 4) the series is its mean, however large the weight.
      {{1, 9, 2}, 4, {4, 4, 4}},
      {{100.5, 3, 7}, 1e30, {36.833333333333333, 36.833333333333333, 36.833333333333333}},
      {{-250, 1e4, 3, 0.125, 42}, 1e300, {1959.025, 1959.025, 1959.025, 1959.025, 1959.025}},
  };
  for (const auto& c : cases)
  {
    const std::vector<double> x = TV1D_denoise_v2(c.y, c.lambda);
    // Stops before the loop indexes c.x with positions that may not exist.
    ASSERT_EQ(x.size(), c.x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      EXPECT_NEAR(x[i], c.x[i], 1e-12) << c.y.size() << " " << c.lambda << " " << i;
  }
  QelRecordedReport report;
  // With no penalty the closest series is the input itself, so it comes back unchanged, with a
  // notice.
  EXPECT_EQ(TV1D_denoise_v2({1, 5, 2}, 0.0), (std::vector<double>{1, 5, 2}));
  EXPECT_EQ(report.text(QelReportChannel::Notice), "Lambda = 0, TVD will only be a minimization by the sum of squares\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
}

TEST(QelStatsToolsDenoising, RandomSeriesSatisfyTheOptimalityConditions)
{
  std::mt19937 engine(2013);
  // At least two samples, because the optimality check reads the last element without testing for
  // an empty series.
  std::uniform_int_distribution<int> length(2, 300);
  std::uniform_real_distribution<double> lambda_of(0.01, 5.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int series = 0; series < 200; ++series)
  {
    const int n = length(engine);
    std::vector<double> y(static_cast<std::size_t>(n));
    double level = 0.0;
    for (auto& value : y)
    {
      // On average one sample in 17 shifts the level, and the shift persists. The series thus
      // mixes real jumps with noise, exercising both the flat and the stepping branches of the
      // check.
      if (engine() % 17 == 0)
        level += 4.0 * noise(engine);
      value = level + noise(engine);
    }
    const double lambda = lambda_of(engine);
    expect_tv_optimal(y, TV1D_denoise_v2(y, lambda), lambda, 1e-9);
  }
}
