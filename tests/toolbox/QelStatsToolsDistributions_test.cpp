/*
 * Checks random draws, sampling, combinations, error functions, rank and distribution tests, and
 * the disjoint-set forest. Expected values come from hand calculation or from slower direct
 * formulas in the helpers below, so the functions are not compared only with themselves. The
 * random generator keeps its state between calls, so a test that needs a known sequence restarts
 * it first. Calls that print are watched through a QelRecordedReport, and fatal ones are expected
 * to end the process with a given message.
 */
#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace
{
// erfi by the trapezoidal rule with 100000 steps: the definition the fast
// series must match to float precision.
double erfi_by_trapezoids(double x)
{
  // A negative x makes h negative and thereby the sum, so the odd symmetry of erfi needs no
  // special case. The divisor at the end is sqrt(pi).
  const int steps = 100000;
  const double h = x / steps;
  double sum = 0.0;
  for (int k = 1; k <= steps; ++k)
    sum += (h * 0.5) * (std::exp(((k - 1) * h) * ((k - 1) * h)) + std::exp((k * h) * (k * h)));
  return (sum + sum) / 1.7724538509055159;
}

// The Kolmogorov-Smirnov significance 2 sum (-1)^(j-1) exp(-2 j^2 l^2).
double ks_significance(double lambda)
{
  // The terms shrink fast enough for the arguments used here: at 0.4, the smallest, the tenth is
  // already about 2 exp(-32).
  double sum = 0.0;
  for (int j = 1; j <= 100; ++j)
    sum += ((j % 2 == 1) ? 2.0 : -2.0) * std::exp(-2.0 * j * j * lambda * lambda);
  return sum;
}

// Taking erfc of -z keeps precision in the lower tail, where the Mann-Whitney cases lie.
double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
}  // namespace

TEST(QelStatsToolsDistributions, GaussianDraws)
{
  // A minimum equal to the mean leaves no spread, so the draw is the mean exactly.
  EXPECT_EQ(getGaussianRandom(10, 10, true), 10.0f);
  // Minimum 4 below the mean: sigma 4/3. Moments of many draws.
  const int n = 20000;
  double sum = 0.0, sum_squares = 0.0;
  for (int i = 0; i < n; ++i)
  {
    const double value = getGaussianRandom(-3, 1, true);
    sum += value;
    sum_squares += value * value;
  }
  const double mean = sum / n;
  // The standard error of this mean is (4 / 3) / sqrt(20000), about 0.009, so a tolerance of 0.05
  // is wider than five of them.
  EXPECT_NEAR(mean, 1.0, 0.05);
  EXPECT_NEAR(std::sqrt(sum_squares / n - mean * mean), 4.0 / 3.0, 0.05);

  // Sigma is 3.5 / 3 here, so about a third of plain draws would be negative; 2000 rounds make the
  // redraw certain to be exercised in practice.
  for (int i = 0; i < 2000; ++i)
    ASSERT_GE(getGaussianRandom(-3, 0.5f, false), 0.0f);

  // A mean far below zero with a tiny spread never gives a non-negative
  // value: the redraws stop at their cap with a warning.
  QelRecordedReport report;
  // Sigma is 0.5 / 3, which puts zero 6000 sigmas above the mean.
  EXPECT_EQ(getGaussianRandom(-1000.5f, -1000, false), 0.0f);
  EXPECT_EQ(report.text(), "WARNING: getGaussianRandom found no non-negative value in 1000000 draws; returning 0\n");
  ASSERT_EQ(report.warnings().size(), 1u);
}

TEST(QelStatsToolsDistributions, SamplingWithoutReplacement)
{
  std::vector<float> sample = sample_without_replacement(std::vector<float>{1, 2, 3}, 3);
  // Drawing the whole population gives it back in random order, so it is sorted before the
  // comparison.
  std::sort(sample.begin(), sample.end());
  EXPECT_EQ(sample, (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(sample_without_replacement(std::vector<int>{1, 2, 3}, 0).empty());

  EXPECT_QEL_FATAL(sample_without_replacement(std::vector<int>{1, 2, 3}, 4), "N>Population size, try again");

  // The picks equal those of erasing each drawn element from a vector, draw
  // by draw, on the same stretch of the generator's sequence.
  std::vector<int> population(5000);
  std::iota(population.begin(), population.end(), 0);
  // A negative seed restarts the sequence of ran3. The same restart before the reference loop lets
  // both sides consume the same numbers.
  long seed = -21;
  ran3(&seed);
  const std::vector<int> drawn = sample_without_replacement(population, 1200);
  seed = -21;
  ran3(&seed);
  std::vector<int> remaining = population;
  std::vector<int> expected;
  for (int i = 0; i < 1200; ++i)
  {
    // A positive argument continues the sequence instead of restarting it.
    long clock = 1;
    const float u = ran3(&clock);
    std::size_t pick = static_cast<std::size_t>(std::floor(u * static_cast<float>(remaining.size())));
    // In float arithmetic a u just below 1 times the size can round up to the size itself, one
    // past the last element.
    pick = std::min(pick, remaining.size() - 1);
    expected.push_back(remaining[pick]);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  EXPECT_EQ(drawn, expected);
}

TEST(QelStatsToolsDistributions, Combinations)
{
  const std::vector<std::vector<int>> pairs{{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  EXPECT_EQ(combinations(4, 2, false), pairs);
  // The flag starts the numbering at 0, so each pair is the one above less 1.
  EXPECT_EQ(combinations(4, 2, true),
            (std::vector<std::vector<int>>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
  // Choosing nothing has one outcome, the empty subset, and not zero outcomes.
  EXPECT_EQ(combinations(3, 0, false), (std::vector<std::vector<int>>{{}}));
  EXPECT_EQ(combinations(5, 5, false), (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}));

  // Every k-subset exactly once, in lexicographic order.
  const auto subsets = combinations(9, 4, false);
  EXPECT_EQ(subsets.size(), 126u);
  EXPECT_TRUE(std::is_sorted(subsets.begin(), subsets.end()));
  // In sorted order equal subsets stand side by side, so looking at neighbours finds a repeat. The
  // count is 9 * 8 * 7 * 6 / 24 = 126.
  EXPECT_TRUE(std::adjacent_find(subsets.begin(), subsets.end()) == subsets.end());

  {
    QelRecordedReport report;
    // Asking for more elements than exist returns a single vector of zeros with the requested
    // length.
    EXPECT_EQ(combinations(2, 3, false), (std::vector<std::vector<int>>{{0, 0, 0}}));
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "WARNING your vector is too small for combinations (QelStatsTools), returning the vector itself\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }
  {
    QelRecordedReport report;
    combinations(std::vector<int>(4, 0), 1, 3, 1, 2);
    EXPECT_EQ(report.text(QelReportChannel::Notice), "1 2 \n1 3 \n2 3 \n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  }

  // Same request as above, but the work vector has 2 places instead of 4, which is fatal; the exit
  // is therefore taken in a child.
  const auto fatal = qeltest::run_in_child([] { combinations(std::vector<int>(2, 0), 1, 3, 1, 2); });
  EXPECT_EQ(fatal.exit_status, 1);
  EXPECT_EQ(fatal.standard_output.rfind("FATAL ERROR your vector is too small for combinations (QelStatsTools)\n", 0),
            0u);
  EXPECT_NE(fatal.standard_output.find("\nI am now exiting, sorry.\n"), std::string::npos);
}

TEST(QelStatsToolsDistributions, ErrorFunctionInverses)
{
  EXPECT_EQ(erfi(0.0), 0.0);
  // The ratio is compared because erfi grows to tens of thousands at 3.5, where an absolute
  // tolerance would say little.
  for (double x : {0.1, 0.5, 1.0, 2.0, 3.5, -1.5})
    EXPECT_NEAR(erfi(x) / erfi_by_trapezoids(x), 1.0, 1e-7) << x;
  EXPECT_EQ(erfi(-0.7), -erfi(0.7));

  EXPECT_NEAR(inverfc(1.0f), 0.0f, 2e-8);
  EXPECT_NEAR(inverfc(0.5f), 0.47694f, 1e-5);
  EXPECT_NEAR(inverfc(1.5f), -0.47694f, 1e-5);
  EXPECT_NEAR(std::erfc(inverfc(0.01f)), 0.01f, 1e-6);
  // Exact equality holds because inverf(x) amounts to inverfc(1 - x), including its small error
  // near zero.
  EXPECT_EQ(inverf(0.0f), inverfc(1.0f));
  EXPECT_NEAR(inverf(0.5f), 0.47694f, 1e-5);

  QelRecordedReport report;
  // The ends of the range have no finite inverse, so a fixed value comes back with one warning per
  // call. inverf(1) arrives at the same end as inverfc(0).
  EXPECT_EQ(inverfc(0.0f), -100.0f);
  EXPECT_EQ(inverf(1.0f), -100.0f);
  EXPECT_EQ(inverfc(2.0f), 100.0f);
  EXPECT_EQ(report.text(QelReportChannel::Warning),
            "ERROR - arguement outside permitted range - returning arbitrary value = -100\n"
            "ERROR - arguement outside permitted range - returning arbitrary value = -100\n"
            "ERROR - arguement outside permitted range - returning arbitrary value = 100\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
}

TEST(QelStatsToolsDistributions, NormalDistribution)
{
  EXPECT_FLOAT_EQ(NormalDistributionAtX(0, 1, 0), 0.39894228f);
  // x lies two deviations above the mean, giving exp(-2 * 2 / 2), and dividing by the deviation
  // 0.5 doubles the height.
  EXPECT_FLOAT_EQ(NormalDistributionAtX(2, 0.5f, 3), 0.39894228f * 2.0f * std::exp(-2.0f));
  const struct { float z; double p; } cases[] = {{0, 0.5}, {1.96f, 0.9750021}, {-1, 0.15865525}, {3, 0.99865010}};
  for (const auto& c : cases)
    EXPECT_NEAR(pValueNormalDistribution(c.z), c.p, 1e-6) << c.z;
}

TEST(QelStatsToolsDistributions, KolmogorovSmirnov)
{
  EXPECT_EQ(PKS(0), 0.0f);
  // Both series meet at 1.18.
  EXPECT_NEAR(PKS(1.17999f), 0.87655f, 1e-4);
  EXPECT_NEAR(PKS(1.18f), 0.87655f, 1e-4);
  // PKS is the cumulative probability, the complement of the significance sum.
  for (float z : {0.4f, 0.8f, 1.5f, 2.0f})
    EXPECT_NEAR(PKS(z), 1.0 - ks_significance(z), 2e-6) << z;
  EXPECT_QEL_FATAL(PKS(-0.1f), "Bad z value.");

  // Starting from -1 shows that both outputs are written even when the distance is 0.
  float d = -1;
  double p = -1;
  KStwo({1, 2, 3, 4}, {1, 2, 3, 4}, d, p);
  EXPECT_EQ(d, 0.0f);
  EXPECT_NEAR(p, 1.0, 1e-12);

  KStwo({1, 2, 3}, {4, 5, 6}, d, p);
  EXPECT_EQ(d, 1.0f);
  // The effective size is 3 * 3 / (3 + 3) = 1.5. Its root 1.2247 gives 0.12 + 1.2247 + 0.0898,
  // about 1.4346, as the argument of the significance.
  const double effective_n = std::sqrt(9.0 / 6.0);
  EXPECT_NEAR(p, ks_significance((0.12 + effective_n + 0.11 / effective_n) * 1.0), 1e-6);

  // Ties across the samples advance both together.
  KStwo({1, 2, 2, 3}, {2, 2, 4, 5}, d, p);
  // After value 3 the fractions are 1 and 0.5. Passing the 2s of one sample before those of the
  // other would give a false gap of 0.75.
  EXPECT_FLOAT_EQ(d, 0.5f);

  KStwo({}, {1}, d, p);
  EXPECT_EQ(d, 0.0f);
  EXPECT_EQ(p, -9999.0);
}

TEST(QelStatsToolsDistributions, MannWhitneyU)
{
  // R1 = 6, U = 0, mu = 4.5, sigma = sqrt(63 / 12).
  const double z_separated = (0.0 - 4.5) / std::sqrt(63.0 / 12.0);
  EXPECT_NEAR(MannWhitneyUTest({1, 2, 3}, {4, 5, 6}), normal_cdf(z_separated), 1e-6);
  EXPECT_NEAR(MannWhitneyUTest({1, 2, 3}, {4, 5, 6}), 0.02477, 1e-4);
  // Swapping the samples turns U into 9, but the smaller of 0 and 9 is used, so the order does not
  // matter.
  EXPECT_EQ(MannWhitneyUTest({4, 5, 6}, {1, 2, 3}), MannWhitneyUTest({1, 2, 3}, {4, 5, 6}));

  // Ties: ranks 1, 3, 3, 3, 5, 6; U = 1, T = 2, sigma^2 = 9 / 30 * (17.5 - 2).
  const double z_tied = (1.0 - 4.5) / std::sqrt(9.0 / 30.0 * (210.0 / 12.0 - 2.0));
  EXPECT_NEAR(MannWhitneyUTest({1, 2, 2}, {2, 3, 4}), normal_cdf(z_tied), 1e-6);

  // With every value tied the variance is zero and U equals its mean; the result has to be 0.5 and
  // not 0 / 0.
  EXPECT_FLOAT_EQ(MannWhitneyUTest({2, 2}, {2, 2}), 0.5f);
  EXPECT_EQ(MannWhitneyUTest({}, {1}), -9999.0f);
}

TEST(QelStatsToolsDistributions, FastExponentialAndLibraryRand)
{
  EXPECT_EQ(FastExp(0), 1.0017247f);
  EXPECT_NEAR(FastExp(1), 2.71788f, 1e-4);
  for (float x : {-5.0f, -0.3f, 2.5f, 10.0f})
    EXPECT_NEAR(FastExp(x) / std::exp(x), 1.0, 2e-3) << x;

  // With no draws the sum is empty and only the subtracted offset remains.
  EXPECT_EQ(Gauss_rand(0, 2.5, 3.0), -2.5);
  std::srand(7);
  // The cast makes the additions run in double, where the sum cannot overflow an int and is exact,
  // so the order in which rand is called does not matter.
  const double expected = (static_cast<double>(std::rand()) + std::rand() + std::rand()) * 0.5 - 1.0;
  std::srand(7);
  EXPECT_EQ(Gauss_rand(3, 1.0, 0.5), expected);
}

TEST(QelStatsToolsDisjointSet, UnionFindScenario)
{
  DisjointSet sets;
  for (int label = 0; label < 5; ++label)
    sets.DSMakeSet(label);
  EXPECT_EQ(sets.ElementCount(), 5);
  EXPECT_EQ(sets.SetCount(), 5);

  // Between roots of equal rank the first goes under the second, whose rank rises by one.
  sets.Union(sets.get_DSnode(0), sets.get_DSnode(1));
  EXPECT_EQ(sets.get_DSnode(0)->parent, sets.get_DSnode(1));
  EXPECT_EQ(sets.get_DSnode(1)->rank, 1);
  sets.Union(sets.get_DSnode(3), sets.get_DSnode(4));
  EXPECT_EQ(sets.SetCount(), 3);
  EXPECT_EQ(sets.get_parent(0), 1);
  // Both nodes already share a root, so the set count must not drop again.
  sets.Union(sets.get_DSnode(0), sets.get_DSnode(1));
  EXPECT_EQ(sets.SetCount(), 3);

  EXPECT_EQ(sets.Union_return_label(sets.get_DSnode(2), sets.get_DSnode(2)), 2);
  EXPECT_EQ(sets.Union_return_label(sets.get_DSnode(0), sets.get_DSnode(0)), 1);
  // Reduce returns the number of sets and renumbers them from 0, so get_parent now gives set
  // numbers instead of root labels.
  EXPECT_EQ(sets.Reduce(), 3);
  const int expected[] = {0, 0, 1, 2, 2};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(sets.get_parent(i), expected[i]) << i;
}

TEST(QelStatsToolsDisjointSet, UnionReturnLabelAndReset)
{
  DisjointSet sets;
  // Labels differ from positions here: get_DSnode takes the position 0 to 2, while the returned
  // value is the label.
  for (int label = 10; label < 13; ++label)
    sets.DSMakeSet(label);
  sets.Union(sets.get_DSnode(0), sets.get_DSnode(1));
  // Root 1 has rank 1, node 2 rank 0: node 2 hangs under node 1.
  EXPECT_EQ(sets.Union_return_label(sets.get_DSnode(0), sets.get_DSnode(2)), 11);
  EXPECT_EQ(sets.get_DSnode(2)->parent, sets.get_DSnode(1));
  EXPECT_EQ(sets.SetCount(), 1);
  EXPECT_EQ(sets.Union_return_label(sets.get_DSnode(2), sets.get_DSnode(0)), 11);

  DSnode* first = sets.get_DSnode(0);
  sets.Reset();
  EXPECT_EQ(sets.ElementCount(), 0);
  EXPECT_EQ(sets.SetCount(), 0);
  sets.DSMakeSet(42);
  // Reset keeps the storage, so the next element reuses the first address; a pointer held across
  // Reset then refers to the new element.
  EXPECT_EQ(sets.get_DSnode(0), first);
  EXPECT_EQ(sets.get_parent(0), 42);
}

TEST(QelStatsToolsDisjointSet, LongChainsStayShallowAndNodesKeepTheirAddresses)
{
  DisjointSet sets;
  const int n = 200000;
  sets.DSMakeSet(0);
  DSnode* first = sets.get_DSnode(0);
  for (int i = 1; i < n; ++i)
  {
    sets.DSMakeSet(i);
    // After the first union node 1 is a root of rank 1, and each later node, of rank 0, hangs
    // directly beneath it.
    sets.Union(sets.get_DSnode(i - 1), sets.get_DSnode(i));
  }
  // Parents are raw pointers, so nodes must not move as the set grows, or the links would dangle.
  EXPECT_EQ(sets.get_DSnode(0), first);
  EXPECT_EQ(sets.SetCount(), 1);
  EXPECT_EQ(sets.Reduce(), 1);
  for (int i = 0; i < n; i += 9973)
    EXPECT_EQ(sets.get_parent(i), 0);
}
