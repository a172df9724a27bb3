/*
 * Pins down the line-fitting functions by several routes: small inputs worked by hand, normal
 * equations solved with JAMA, second moments taken in double, and a separate least-squares
 * reference. simple_linear_regression returns slope, intercept, R^2 and Durbin-Watson value in
 * that order and fills a residual vector, which the Durbin-Watson and likelihood functions accept
 * in turn. Where messages matter, a QelRecordedReport is constructed before the call and read
 * afterwards in the same scope.
 */
#include "toolbox/QelStatsTools.hpp"
#include "IndependentLeastSquares.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <jama_lu.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
// The normal equations built literally with TNT matrix products.
std::vector<float> regression_by_matrix_products(const std::vector<float>& x, const std::vector<float>& y)
{
  const int n = static_cast<int>(x.size());
  // The rows of A are (x, 1), so the solution holds the slope in c[0][0] and the intercept in
  // c[1][0]. All arithmetic stays in float because the caller compares the result for exact
  // equality.
  TNT::Array2D<float> A(n, 2), At(2, n), b(n, 1);
  for (int i = 0; i < n; ++i)
  {
    A[i][0] = At[0][i] = x[static_cast<std::size_t>(i)];
    A[i][1] = At[1][i] = 1.0f;
    b[i][0] = y[static_cast<std::size_t>(i)];
  }
  JAMA::LU<float> lu(TNT::matmult(At, A));
  const TNT::Array2D<float> c = lu.solve(TNT::matmult(At, b));
  return {c[0][0], c[1][0]};
}

std::vector<float> noisy_line(std::size_t n, float slope, float intercept, unsigned seed)
{
  // The seed fixes the engine's sequence, but the standard leaves the algorithm of
  // normal_distribution to the library, so the values may differ between platforms. Tests must
  // therefore compare with computed references or tolerances, not with literal outputs.
  std::mt19937 engine(seed);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> y(n);
  for (std::size_t i = 0; i < n; ++i)
    y[i] = slope * static_cast<float>(i) + intercept + noise(engine);
  return y;
}

std::vector<float> positions(std::size_t n)
{
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(i);
  return x;
}
}  // namespace

TEST(QelStatsToolsRegression, DurbinWatson)
{
  // The statistic is the sum of squared steps over the sum of squares: (-1 - 1)^2 / (1 + 1) = 2.
  EXPECT_EQ(get_durbin_watson_statistic({1, -1}), 2.0f);
  // Zero residuals and an empty vector would both give 0/0; the agreed result is 0.
  EXPECT_EQ(get_durbin_watson_statistic({0, 0}), 0.0f);
  EXPECT_EQ(get_durbin_watson_statistic({}), 0.0f);
  EXPECT_EQ(get_durbin_watson_statistic({3}), 0.0f);
  EXPECT_FLOAT_EQ(get_durbin_watson_statistic({1, 2, 4}), (1.0f + 4.0f) / 21.0f);
}

TEST(QelStatsToolsRegression, SimpleRegressionExactAndAgainstMatrixProducts)
{
  // The stale 9 shows that a successful fit replaces the old contents and size of the residual
  // vector.
  std::vector<float> residuals{9};
  EXPECT_EQ(simple_linear_regression({-1, 0, 1}, {-1, 1, 3}, residuals), (std::vector<float>{2, 1, 1, 0}));
  EXPECT_EQ(residuals, (std::vector<float>{0, 0, 0}));

  const std::vector<float> x = positions(500);
  const std::vector<float> y = noisy_line(500, 0.25f, 12.0f, 3);
  const std::vector<float> fit = simple_linear_regression(x, y, residuals);
  ASSERT_EQ(fit.size(), 4u);
  const std::vector<float> literal = regression_by_matrix_products(x, y);
  // Exact equality is intended: a change in the order or precision of the float sums can alter the
  // last bits and fail here.
  EXPECT_EQ(fit[0], literal[0]);
  EXPECT_EQ(fit[1], literal[1]);
  // The slope's standard error is about 0.3 / sqrt(500 * 249999 / 12), or 1e-4, so this tolerance
  // leaves room for any ordinary noise draw.
  EXPECT_NEAR(fit[0], 0.25, 0.005);
  // Residuals are fitted minus observed; R^2 and DW follow from them.
  double sum_squares = 0.0, total = 0.0, mean_y = 0.0;
  for (float v : y)
    mean_y += v / 500.0;
  for (std::size_t i = 0; i < 500; ++i)
  {
    EXPECT_FLOAT_EQ(residuals[i], x[i] * fit[0] + fit[1] - y[i]);
    sum_squares += residuals[i] * residuals[i];
    total += (y[i] - mean_y) * (y[i] - mean_y);
  }
  EXPECT_NEAR(fit[2], 1.0 - sum_squares / total, 1e-4);
  EXPECT_EQ(fit[3], get_durbin_watson_statistic(residuals));
}

TEST(QelStatsToolsRegression, SimpleRegressionWithoutALine)
{
  // A failed fit returns two elements instead of four, so callers can tell it by the size before
  // they read R^2 or the Durbin-Watson value.
  const std::vector<float> no_fit{-9999, -9999};
  const struct { std::vector<float> x, y; const char* message; } cases[] = {
      {{}, {}, "WARNING simple_linear_regression I haven't got x data! Prepare for segmentation!\n"},
      {{0}, {5}, ""},
      {{3}, {5}, ""},
      {{2, 2, 2}, {1, 2, 3}, ""},
      {{1, 2, 3}, {1, 2},
       "WARNING simple_linear_regression x and y vecs no the same size. Prepare for segmentation!\n"},
  };
  for (const auto& c : cases)
  {
    QelRecordedReport report;
    // The two sevens must survive, since a failed fit leaves the caller's residuals untouched.
    std::vector<float> residuals{7, 7};
    EXPECT_EQ(simple_linear_regression(c.x, c.y, residuals), no_fit) << c.x.size();
    EXPECT_EQ(residuals, (std::vector<float>{7, 7})) << c.x.size();
    // The first check reads one channel and the second the whole report; together they show that
    // nothing was said on another channel. Equal x values and single points fail silently, with an
    // empty message.
    EXPECT_EQ(report.text(QelReportChannel::Warning), c.message) << c.x.size();
    EXPECT_EQ(report.text(), c.message) << c.x.size();
  }

  // A longer y is used whole for its mean and total sum of squares.
  std::vector<float> residuals;
  {
    QelRecordedReport report;
    // The slope and intercept come from the first two points, which lie on y = x. All of y gives a
    // mean of 2 and a total of 4 + 1 + 9 = 14, so R^2 is 1 - 0/14 = 1.
    EXPECT_EQ(simple_linear_regression({0, 1}, {0, 1, 5}, residuals), (std::vector<float>{1, 0, 1, 0}));
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "WARNING simple_linear_regression x and y vecs no the same size. Prepare for segmentation!\n");
  }
  // A constant y is fitted exactly by its horizontal line.
  EXPECT_EQ(simple_linear_regression({1, 2, 3}, {4, 4, 4}, residuals), (std::vector<float>{0, 4, 1, 0}));
}

TEST(QelStatsToolsRegression, ClosedFormAndOrthogonalRegression)
{
  float intercept, gradient, r2;
  least_squares_linear_regression({0, 1, 2, 3}, {1, 3, 5, 7}, intercept, gradient, r2);
  EXPECT_FLOAT_EQ(gradient, 2.0f);
  EXPECT_FLOAT_EQ(intercept, 1.0f);
  EXPECT_FLOAT_EQ(r2, 1.0f);
  // Both means are 1, with sxy = 1 and sxx = syy = 2, so the gradient is 1/2, the intercept 1 -
  // 0.5 and R^2 is 1 / (2 * 2).
  least_squares_linear_regression({0, 1, 2}, {0, 2, 1}, intercept, gradient, r2);
  EXPECT_FLOAT_EQ(gradient, 0.5f);
  EXPECT_FLOAT_EQ(intercept, 0.5f);
  EXPECT_FLOAT_EQ(r2, 0.25f);
  // Equal x values leave no spread to divide by, which is reported through -9999 in the gradient
  // and R^2.
  least_squares_linear_regression({4, 4}, {1, 2}, intercept, gradient, r2);
  EXPECT_EQ(gradient, -9999.0f);
  EXPECT_EQ(r2, -9999.0f);

  {
    QelRecordedReport report;
    float b, m, r;
    const std::vector<float> centroid = orthogonal_linear_regression({2, 2, 2}, {0, 1, 5}, b, m, r);
    EXPECT_EQ(m, 1e8f);
    EXPECT_EQ(r, 1.0f);
    // The line still passes through the centroid (2, 2), with 1e8 standing in for an infinite
    // gradient. Floats near 2e8 are 16 apart, so the expectation has to be computed in float as
    // well.
    EXPECT_EQ(b, 2.0f - 1e8f * 2.0f);
    EXPECT_EQ(centroid, (std::vector<float>{2, 2}));
    EXPECT_EQ(report.text(QelReportChannel::Notice), "This is vertical\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  }
  {
    QelRecordedReport report;
    float b, m, r;
    orthogonal_linear_regression({0, 1, 5}, {3, 3, 3}, b, m, r);
    EXPECT_EQ(m, 0.0f);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(b, 3.0f);
    EXPECT_EQ(report.text(QelReportChannel::Notice), "This is horizontal\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  }

  // The total-least-squares line follows the principal axis of the cloud.
  const std::vector<float> x = positions(200);
  const std::vector<float> y = noisy_line(200, -0.7f, 3.0f, 11);
  const std::vector<float> centroid = orthogonal_linear_regression(x, y, intercept, gradient, r2);
  double mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < 200; ++i)
  {
    mx += x[i] / 200.0;
    my += y[i] / 200.0;
  }
  for (std::size_t i = 0; i < 200; ++i)
  {
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  // The principal axis makes half the angle atan2(2 sxy, sxx - syy) with the x axis. Errors are
  // measured at right angles to the line, so this gradient differs from the ordinary regression of
  // y on x.
  EXPECT_NEAR(gradient, std::tan(0.5 * std::atan2(2 * sxy, sxx - syy)), 1e-4);
  EXPECT_NEAR(centroid[0], mx, 1e-3);
  EXPECT_NEAR(intercept, my - gradient * mx, 1e-3);

  // Uncorrelated spreads give the line along the larger spread, never NaN.
  orthogonal_linear_regression({-1, 1, 0, 0}, {0, 0, -2, 2}, intercept, gradient, r2);
  // Here sxx = 2, syy = 8 and sxy = 0, so the axis is vertical and gets the same 1e8 as equal x
  // values do. The next case swaps the spreads and gives 0.
  EXPECT_EQ(gradient, 1e8f);
  orthogonal_linear_regression({-2, 2, 0, 0}, {0, 0, -1, 1}, intercept, gradient, r2);
  EXPECT_EQ(gradient, 0.0f);
}

TEST(QelStatsToolsRegression, Bootstrap)
{
  const std::vector<float> x = positions(30);
  const std::vector<float> y = noisy_line(30, 1.5f, 0.0f, 5);
  std::vector<float> residuals;
  const float full_slope = simple_linear_regression(x, y, residuals)[0];
  // The last argument is the chance of leaving a point out. At 0 every iteration fits the full
  // series, so the entries of the spread collapse onto one slope.
  const std::vector<float> all_kept = bootstrap_linear_regression(x, y, 20, 0.0f);
  EXPECT_EQ(all_kept[0], full_slope);
  EXPECT_EQ(all_kept[4], full_slope);

  const std::vector<float> some_left_out = bootstrap_linear_regression(x, y, 200, 0.3f);
  EXPECT_LT(some_left_out[0], some_left_out[4]);
  EXPECT_NEAR(some_left_out[2], 1.5f, 0.1f);

  QelRecordedReport report;
  // At 1 every iteration has an empty series, hence one warning for each of the three iterations
  // and -9999 in the slots taken from the slopes.
  EXPECT_EQ(bootstrap_linear_regression(x, y, 3, 1.0f),
            (std::vector<float>{-9999, -9999, -9999, -9999, -9999, -9999, 0, 0, 0}));
  const std::string warning = "WARNING simple_linear_regression I haven't got x data! Prepare for segmentation!\n";
  EXPECT_EQ(report.text(QelReportChannel::Warning), warning + warning + warning);
  EXPECT_EQ(report.text(), warning + warning + warning);
}

TEST(QelStatsToolsRegression, LikelihoodsAndMeanResidual)
{
  EXPECT_EQ(calculate_MLE_from_residuals({}, 2), 1.0f);
  // Each residual contributes exp(-r^2 / (2 sigma^2)); here 4 / 8 = 0.5. An empty product is 1.
  EXPECT_FLOAT_EQ(calculate_MLE_from_residuals({2}, 2), std::exp(-0.5f));
  EXPECT_FLOAT_EQ(calculate_MLE_from_residuals({1, -2}, 1), std::exp(-0.5f) * std::exp(-2.0f));
  EXPECT_FLOAT_EQ(calculate_MLE({3, 5}, {1, 5}, 2.0f), std::exp(-0.5f));
  // With one sigma per point, the differences 2 and 1 are divided by 2 and 1, so each contributes
  // exp(-0.5).
  EXPECT_FLOAT_EQ(calculate_MLE({3, 5}, {1, 4}, std::vector<float>{2, 1}), std::exp(-0.5f) * std::exp(-0.5f));
  EXPECT_EQ(calculate_MLE({}, {}, 1.0f), 1.0f);
  // The result is the mean absolute residual, (3 + 4) / 2 = 3.5; a root mean square would be about
  // 3.54. An empty vector gives NaN, not -9999.
  EXPECT_FLOAT_EQ(calculate_RMSE_from_residuals({3, -4}), 3.5f);
  EXPECT_TRUE(std::isnan(calculate_RMSE_from_residuals({})));
}

TEST(QelStatsToolsRegression, LinesThroughChiFarFromOneMatchAnIndependentLeastSquares)
{
  // Chi at a high concavity lies far below 1 (at a low one with a large A_0,
  // far above): the float squares of chi fall below the normal floats, to 0,
  // or overflow. Both regressions must still give the least-squares line,
  // its R^2 and, for the simple one, its residuals and Durbin-Watson value.
  for (float scale : {1.0f, 1e-20f, 1e-30f, 2e-35f, 1e25f, 1e36f})
  {
    // In float, 1e-20 squared is subnormal, 1e-30 squared is 0 and 1e25 squared exceeds the
    // largest value, about 3.4e38.
    SCOPED_TRACE(scale);
    std::vector<float> chi, elevation;
    toolboxtest::scaled_chi_profile(scale, chi, elevation);
    const toolboxtest::IndependentLine line =
        toolboxtest::independent_least_squares(chi, elevation, 0, chi.size() - 1);
    // The slope is a divisor below, so a zero reference must stop the test here.
    ASSERT_GT(line.slope, 0);

    std::vector<float> residuals;
    const std::vector<float> fit = simple_linear_regression(chi, elevation, residuals);
    ASSERT_EQ(fit.size(), 4u);
    // The slope varies with the scale of chi by many orders of magnitude, so only a relative check
    // is meaningful. The intercept is in units of elevation and can be checked absolutely.
    EXPECT_NEAR(fit[0] / line.slope, 1.0, 1e-5);
    EXPECT_NEAR(fit[1], line.intercept, 1e-3);
    EXPECT_NEAR(fit[2], line.R_squared, 1e-5);
    ASSERT_EQ(residuals.size(), chi.size());
    // The Durbin-Watson reference is built from the independent residuals in long double, so it
    // shares no rounding with the tested fit.
    long double steps = 0, squares = 0;
    for (std::size_t i = 0; i < chi.size(); ++i)
    {
      EXPECT_NEAR(residuals[i], line.residuals[i], 1e-3) << i;
      squares += line.residuals[i] * line.residuals[i];
      if (i > 0)
        steps += (line.residuals[i] - line.residuals[i - 1]) * (line.residuals[i] - line.residuals[i - 1]);
    }
    EXPECT_NEAR(fit[3], steps / squares, 1e-4);

    float intercept = 0, gradient = 0, R_squared = 0;
    least_squares_linear_regression(chi, elevation, intercept, gradient, R_squared);
    EXPECT_NEAR(gradient / line.slope, 1.0, 1e-5);
    EXPECT_NEAR(intercept, line.intercept, 1e-3);
    // The closed form's R^2 is the squared correlation.
    EXPECT_NEAR(R_squared, line.R_squared, 1e-5);
  }
}
