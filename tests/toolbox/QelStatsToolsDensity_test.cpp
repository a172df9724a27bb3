#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// Probabilists' Hermite polynomial He_r(u): the r-th derivative of
// exp(-u^2/2) is (-1)^r He_r(u) exp(-u^2/2).
double hermite(int r, double u)
{
  double previous = 1.0, current = u;
  if (r == 0)
    return previous;
  for (int k = 1; k < r; ++k)
  {
    const double next = u * current - k * previous;
    previous = current;
    current = next;
  }
  return current;
}

// The r-th derivative of the Gaussian kernel density, summed directly:
// (-1)^r / (N h^(r+1) sqrt(2 pi)) sum He_r(u) exp(-u^2/2), u = (y - x) / h.
double direct_density_derivative(const std::vector<double>& sources, double y, double h, int r)
{
  double sum = 0.0;
  for (double x : sources)
  {
    const double u = (y - x) / h;
    sum += hermite(r, u) * std::exp(-u * u / 2.0);
  }
  return std::pow(-1.0, r) * sum / (std::pow(h, r + 1) * sources.size() * std::sqrt(2.0 * M_PI));
}
}  // namespace

TEST(QelStatsToolsDensity, GaussianKernelEstimates)
{
  EXPECT_FLOAT_EQ(gaussian_KDE({3.5f}, 1.0f)[0], 0.39894244f);
  const std::vector<float> pair = gaussian_KDE({0, 1}, 1.0f);
  EXPECT_FLOAT_EQ(pair[0], 0.5f * 0.39894244f * (1.0f + std::exp(-0.5f)));
  EXPECT_EQ(pair[0], pair[1]);
  EXPECT_TRUE(gaussian_KDE({}, 1.0f).empty());

  const auto automatic = auto_KDE({1, 2, 3, 4});
  EXPECT_NEAR(automatic.first, std::sqrt(1.25) * 1.144 * std::pow(4.0, -0.2), 1e-6);
  EXPECT_NEAR(automatic.first, 0.96932, 1e-5);
  EXPECT_EQ(automatic.second, gaussian_KDE({1, 2, 3, 4}, automatic.first));

  // A constant sample has no bandwidth: densities are the nodata value.
  EXPECT_EQ(auto_KDE({2, 2, 2}).second, (std::vector<float>{-9999, -9999, -9999}));
  EXPECT_QEL_FATAL(auto_KDE({}), "\nFATAL ERROR QelStatstools::autoKDE empty vector");
}

TEST(QelStatsToolsDensity, DensityDerivativeParameters)
{
  double sources[] = {0.1, 0.6};
  double targets[] = {0.5};
  double result[1];
  UnivariateDensityDerivative estimate(2, 1, sources, targets, 0.5, 0, 1e-6, result);
  EXPECT_EQ(estimate.interval_count(), 4);
  EXPECT_EQ(estimate.interval_centres(), (std::vector<double>{0.125, 0.375, 0.625, 0.875}));
  EXPECT_DOUBLE_EQ(estimate.factorial(0), 1.0);
  EXPECT_DOUBLE_EQ(estimate.factorial(-3), 1.0);
  EXPECT_DOUBLE_EQ(estimate.factorial(20), 2432902008176640000.0);
  EXPECT_NEAR(estimate.factorial(25) / 1.5511210043330986e25, 1.0, 1e-15);

  // epsilon = sqrt(r!) puts the cutoff at 0 and needs one Taylor term.
  UnivariateDensityDerivative loose(2, 1, sources, targets, 0.5, 2, std::sqrt(2.0), result);
  EXPECT_EQ(loose.cutoff_radius(), 0.0);
  EXPECT_EQ(loose.truncation(), 1);
  // A larger epsilon leaves no cutoff radius at all and every result is 0.
  UnivariateDensityDerivative looser(2, 1, sources, targets, 0.5, 2, 2.0, result);
  EXPECT_EQ(looser.truncation(), 1);
  looser.Evaluate();
  EXPECT_EQ(result[0], 0.0);
}

TEST(QelStatsToolsDensity, DensityDerivativeMeetsItsAccuracy)
{
  std::mt19937 engine(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> sources(300), targets(50);
  for (auto& s : sources)
    s = unit(engine);
  for (auto& t : targets)
    t = unit(engine);
  // A wide kernel with a tight accuracy needs the full truncation bound: with
  // the squared distance multiplied by 2h^2 instead of divided it stops
  // after 3 or 4 terms and misses 1e-9.
  const struct { double h, epsilon; } settings[] = {{0.05, 1e-6}, {0.2, 1e-6}, {0.6, 1e-6}, {4.0, 1e-9}};
  for (const auto& setting : settings)
    for (int r : {0, 1, 2, 4})
    {
      const double h = setting.h, epsilon = setting.epsilon;
      std::vector<double> result(targets.size());
      UnivariateDensityDerivative estimate(static_cast<int>(sources.size()), static_cast<int>(targets.size()),
                                           sources.data(), targets.data(), h, r, epsilon, result.data());
      estimate.Evaluate();
      // The bound holds relative to Q, the sum of the absolute weights of
      // the sources: 1 / (sqrt(2 pi) h^(r+1)).
      const double Q = 1.0 / (std::sqrt(2.0 * M_PI) * std::pow(h, r + 1));
      for (std::size_t i = 0; i < targets.size(); ++i)
        ASSERT_NEAR(result[i], direct_density_derivative(sources, targets[i], h, r), Q * epsilon)
            << "h " << h << " r " << r << " target " << i;
    }
}

TEST(QelStatsToolsStability, ProbabilityFunctions)
{
  EXPECT_FLOAT_EQ(f2s(0, 1, 0, 1, 1), 0.5f);
  EXPECT_FLOAT_EQ(f2s(0, 1, 0, 1, 0.5f), 0.125f);
  EXPECT_FLOAT_EQ(f2s(0, 1, 0, 2, 1.5f), 0.5f);
  EXPECT_EQ(f2s(0, 1, 0, 1, -1), 0.0f);
  EXPECT_EQ(f2s(0, 1, 0, 1, 3), 1.0f);
  EXPECT_FLOAT_EQ(f2s(0, 1, 0, 1, 1.5f), 1.0f - 0.125f);
  EXPECT_NEAR(fa(1, 2, 1, 2, 2), 2.0 * std::log(2.0) - 1.0, 1e-6);
  EXPECT_EQ(f3s(1, 0, 0, 1, 0, 1, 1), 1000.0f);
  EXPECT_EQ(f3s(0, 1, -1, 1, 0, 1, 1), 1000.0f);
  EXPECT_EQ(fai5(1, 2, 3, 4, 9), 9.0f);

  // Against sampling: X + Y Z with X, Y, Z uniform.
  std::mt19937 engine(5);
  std::uniform_real_distribution<float> X(0.1f, 0.5f), Y(0.5f, 1.5f), Z(0.4f, 0.9f);
  const int n = 400000;
  int sum_below = 0, product_below = 0, both_below = 0;
  for (int i = 0; i < n; ++i)
  {
    const float x = X(engine), y = Y(engine), z = Z(engine);
    sum_below += (x + y <= 1.2f) ? 1 : 0;
    product_below += (y * z <= 0.6f) ? 1 : 0;
    both_below += (x + y * z <= 1.0f) ? 1 : 0;
  }
  EXPECT_NEAR(f2s(0.1f, 0.5f, 0.5f, 1.5f, 1.2f), sum_below / double(n), 0.004);
  EXPECT_NEAR(fa(0.5f, 1.5f, 0.4f, 0.9f, 0.6f), product_below / double(n), 0.004);
  EXPECT_NEAR(f3s(0.1f, 0.5f, 0.5f, 1.5f, 0.4f, 0.9f, 1.0f), both_below / double(n), 0.004);

  // fai integrates fa: compare with the trapezoidal integral.
  for (float v : {0.3f, 0.6f, 1.0f, 1.6f})
  {
    const int steps = 20000;
    double integral = 0.0;
    for (int k = 0; k < steps; ++k)
    {
      const float a = v * k / steps, b = v * (k + 1) / steps;
      integral += 0.5 * (fa(0.5f, 1.5f, 0.4f, 0.9f, a) + fa(0.5f, 1.5f, 0.4f, 0.9f, b)) * (b - a);
    }
    EXPECT_NEAR(fai(0.5f, 1.5f, 0.4f, 0.9f, v), integral, 1e-4) << v;
  }
}

TEST(QelStatsToolsStability, StabilityIndex)
{
  EXPECT_EQ(StabilityIndex(0, 100, 0, 0.25f, 0.5f, 0.8f, 1e-3f, 2e-3f, 0.5f, 0.5f, 0.5f, 2), 10.0f);
  EXPECT_EQ(StabilityIndex(0.5f, 100, 0, 0.25f, 0.5f, 0.8f, 1e-3f, 2e-3f, 0.5f, 0.5f, 0.5f, 0.8f), 0.0f);
  EXPECT_EQ(StabilityIndex(0.5f, 100, 0, 0.25f, 0.5f, 0.8f, 1e-3f, 2e-3f, 0.5f, 0.5f, 12, 20), 10.0f);
  EXPECT_EQ(StabilityIndex(0.5f, 100, 0, 0.25f, 0.5f, 0.8f, 1e-3f, 2e-3f, 0.5f, 0.5f, 1.5f, 2), 1.5f);

  // Never saturated: the index is the probability that FS exceeds 1, with
  // cohesion, wetness and tan(phi) uniform.
  const float slope = 0.9f, area = 100, c1 = 0.0f, c2 = 0.2f, phi1 = 0.45f, phi2 = 0.75f;
  const float x_low = 0.0005f, x_high = 0.004f, r = 0.5f;
  const float theta = std::atan(slope);
  std::mt19937 engine(9);
  std::uniform_real_distribution<float> C(c1, c2), W(x_low * area / std::sin(theta), x_high * area / std::sin(theta)),
      T(std::tan(phi1), std::tan(phi2));
  const int n = 400000;
  int stable = 0;
  for (int i = 0; i < n; ++i)
  {
    const float fs = (C(engine) + std::cos(theta) * (1 - W(engine) * r) * T(engine)) / std::sin(theta);
    stable += fs > 1.0f ? 1 : 0;
  }
  EXPECT_NEAR(StabilityIndex(slope, area, c1, c2, phi1, phi2, x_high, x_low, r, r, 0.5f, 2), stable / double(n), 0.004);

  // Saturated throughout: the wet terms alone.
  const float saturated = StabilityIndex(slope, 1e4f, c1, c2, phi1, phi2, x_low, x_high, r, r, 0.5f, 2);
  const float k = std::cos(theta) / std::sin(theta);
  EXPECT_FLOAT_EQ(saturated, 1.0f - f2s(c1 / std::sin(theta), c2 / std::sin(theta), (1 - r) * k * std::tan(phi1),
                                        (1 - r) * k * std::tan(phi2), 1));
  // Partly saturated: between the two.
  const float partial = StabilityIndex(slope, 300, c1, c2, phi1, phi2, x_low, x_high, r, r, 0.5f, 2);
  EXPECT_GT(partial, saturated);
  EXPECT_LT(partial, StabilityIndex(slope, 100, c1, c2, phi1, phi2, x_low, x_high, r, r, 0.5f, 2));
}
