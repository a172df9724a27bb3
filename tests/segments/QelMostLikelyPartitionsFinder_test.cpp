#include "segments/QelMostLikelyPartitionsFinder.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

namespace
{
using Lengths = std::vector<int>;

// A profile of straight pieces of the given lengths with the given slopes,
// stepping by `jump` between pieces (continuous by default, when the first
// point of a piece also lies on the line of the piece before), plus uniform
// noise of the given half-width.
struct Profile
{
  std::vector<float> x, y;
};

Profile piecewise_profile(const std::vector<int>& lengths, const std::vector<float>& slopes, float noise,
                          unsigned seed, float dx = 1.0f, float start_y = 100.0f, float jump = 0.0f)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-noise, noise);
  Profile profile;
  float x = 0.0f, y = start_y;
  for (std::size_t piece = 0; piece < lengths.size(); ++piece)
  {
    if (piece > 0)
      y += jump;
    for (int i = 0; i < lengths[piece]; ++i)
    {
      profile.x.push_back(x);
      profile.y.push_back(y + (noise > 0.0f ? uniform(generator) : 0.0f));
      x += dx;
      y += slopes[piece] * dx;
    }
  }
  return profile;
}

struct BestFit
{
  std::vector<float> intercepts, slopes, r2, dw, fitted;
  std::vector<int> lengths;
  float like = 0, AIC = 0, AICc = 0;
  int n_segments = 0, n_points = 0;
};

BestFit fit(QelMostLikelyPartitionsFinder& finder, float sigma)
{
  BestFit result;
  const std::vector<float> sigmas{sigma};
  finder.best_fit_driver_AIC_for_linear_segments(sigmas);
  finder.get_data_from_best_fit_lines(0, sigmas, result.intercepts, result.slopes, result.r2, result.dw, result.fitted,
                                      result.lengths, result.like, result.n_segments, result.n_points, result.AIC,
                                      result.AICc);
  return result;
}

// The brute-force reference for the log-domain search: every cut of every k
// visited in the enumeration order, scored by the sum of its segments'
// log-likelihoods taken straight from the residuals.
void enumerate_log_likelihood_cuts(const std::vector<float>& x, const std::vector<float>& y, int m, float sigma,
                                   std::vector<Lengths>& best_cuts, std::vector<double>& best_logs)
{
  const int n = static_cast<int>(x.size());
  auto segment_log = [&](int s, int e) {
    std::vector<float> sx(x.begin() + s, x.begin() + e + 1), sy(y.begin() + s, y.begin() + e + 1), residuals;
    if (simple_linear_regression(sx, sy, residuals).size() < 4)
      return -std::numeric_limits<double>::infinity();
    double sum = 0;
    for (float r : residuals)
      sum -= 0.5 * double(r) * double(r) / (double(sigma) * double(sigma));
    return sum;
  };
  QelMostLikelyPartitionsFinder lister(m, x, y);
  lister.partition_driver_to_vecvecvec(n);
  const auto& partitions = lister.get_partitions();
  best_cuts.assign(partitions.size(), {});
  best_logs.assign(partitions.size(), -std::numeric_limits<double>::infinity());
  for (std::size_t k = 0; k < partitions.size(); ++k)
    for (Lengths ordering : partitions[k])
      do
      {
        double sum = 0;
        int start = 0;
        for (int length : ordering)
        {
          sum += segment_log(start, start + length - 1);
          start += length;
        }
        if (best_cuts[k].empty() || sum > best_logs[k])
        {
          best_logs[k] = sum;
          best_cuts[k] = ordering;
        }
      } while (std::prev_permutation(ordering.begin(), ordering.end()));
}
}  // namespace

// ---------------------------------------------------------------------------
// Partitions and the search order
// ---------------------------------------------------------------------------

TEST(QelMostLikelyPartitionsFinder, PartitionsOfSixIntoLengthsOfAtLeastTwo)
{
  QelMostLikelyPartitionsFinder finder(2, std::vector<float>(6, 0.0f), std::vector<float>(6, 0.0f));
  finder.partition_driver_to_vecvecvec(6);
  const std::vector<std::vector<Lengths>> expected{{{6}}, {{4, 2}, {3, 3}}, {{2, 2, 2}}};
  EXPECT_EQ(finder.get_partitions(), expected);
  EXPECT_EQ(finder.Qelpartitions_min(3, 5), 3);
  EXPECT_EQ(finder.Qelpartitions_min(5, 3), 3);
}

TEST(QelMostLikelyPartitionsFinder, EqualLikelihoodsKeepTheFirstCutVisited)
{
  // A straight line fits every segment exactly, so every cut of a k has
  // likelihood 1: the cut kept is the first the enumeration meets, the
  // longest segment first.
  const Profile line = piecewise_profile({12}, {2.0f}, 0.0f, 1);
  QelMostLikelyPartitionsFinder finder(3, line.x, line.y);
  finder.calculate_segment_matrices(finder.get_base_sigma());
  finder.find_max_like_of_segments();
  const std::vector<Lengths> expected{{12}, {9, 3}, {6, 3, 3}, {3, 3, 3, 3}};
  EXPECT_EQ(finder.get_most_likely_segments(), expected);
  for (float like : finder.get_MLE_of_segments())
    EXPECT_EQ(like, 1.0f);
  EXPECT_TRUE(finder.get_partitions().empty());
}

TEST(QelMostLikelyPartitionsFinder, DynamicProgrammeMatchesTheEnumerationOnRandomProfiles)
{
  // Noisy profiles (distinct likelihoods), exact integer profiles (every
  // segment inside a piece ties at 1) and near-exact ones (likelihoods a few
  // float steps below 1, where float products tie often).
  struct Case
  {
    int n, m;
    float noise;
    bool round_to_integers;
  };
  const Case cases[] = {{14, 2, 3.0f, false}, {20, 3, 1.0f, false}, {24, 4, 0.5f, false}, {9, 3, 2.0f, false},
                        {18, 2, 0.0f, true},  {22, 3, 0.0f, true},  {20, 2, 0.02f, false}, {24, 3, 0.01f, false},
                        {5, 3, 1.0f, false},  {16, 1, 2.0f, false}};
  std::mt19937 generator(20240611);
  int compared = 0;
  for (const Case& c : cases)
    for (int repeat = 0; repeat < 6; ++repeat)
    {
      // Two to four pieces of random length and slope.
      std::uniform_int_distribution<int> pieces_count(1, 4);
      std::uniform_real_distribution<float> slope(-3.0f, 3.0f);
      const int pieces = pieces_count(generator);
      std::vector<int> lengths(static_cast<std::size_t>(pieces), c.n / pieces);
      lengths.back() += c.n - pieces * (c.n / pieces);
      std::vector<float> slopes;
      for (int i = 0; i < pieces; ++i)
        slopes.push_back(c.round_to_integers ? std::round(slope(generator)) : slope(generator));
      Profile profile = piecewise_profile(lengths, slopes, c.noise, generator());
      if (c.round_to_integers)
        for (float& value : profile.y)
          value = std::round(value);

      QelMostLikelyPartitionsFinder fast(c.m, profile.x, profile.y);
      fast.calculate_segment_matrices(fast.get_base_sigma());
      QelMostLikelyPartitionsFinder reference = fast;
      fast.find_max_like_of_segments();
      reference.find_max_like_of_segments_by_enumeration();
      SCOPED_TRACE("n " + std::to_string(c.n) + " m " + std::to_string(c.m) + " repeat " + std::to_string(repeat));
      ASSERT_EQ(fast.get_most_likely_segments(), reference.get_most_likely_segments());
      ASSERT_EQ(fast.get_MLE_of_segments(), reference.get_MLE_of_segments());
      ++compared;
    }
  EXPECT_EQ(compared, 60);
}

TEST(QelMostLikelyPartitionsFinder, UnderflowedProductsAreCutByTheirLogLikelihoods)
{
  // At sigma 0.01 the float product of every cut of this noisy profile
  // underflows to 0, so the float rule alone would keep the first cut it
  // visits; the search then compares sums of log-likelihoods.
  const Profile profile = piecewise_profile({8, 9}, {1.0f, -2.0f}, 2.0f, 7);
  QelMostLikelyPartitionsFinder finder(3, profile.x, profile.y);
  finder.calculate_segment_matrices(0.01f);
  QelMostLikelyPartitionsFinder float_rule = finder;
  float_rule.find_max_like_of_segments_by_enumeration();
  for (float like : float_rule.get_MLE_of_segments())
    ASSERT_EQ(like, 0.0f);
  EXPECT_EQ(float_rule.get_most_likely_segments()[1], (Lengths{14, 3}));

  finder.find_max_like_of_segments();
  std::vector<Lengths> expected_cuts;
  std::vector<double> expected_logs;
  enumerate_log_likelihood_cuts(profile.x, profile.y, 3, 0.01f, expected_cuts, expected_logs);
  EXPECT_EQ(finder.get_most_likely_segments(), expected_cuts);
  ASSERT_EQ(finder.get_log_MLE_of_segments().size(), expected_logs.size());
  for (std::size_t k = 0; k < expected_logs.size(); ++k)
  {
    EXPECT_NEAR(finder.get_log_MLE_of_segments()[k], expected_logs[k], 1e-9 * std::fabs(expected_logs[k]));
    EXPECT_EQ(finder.get_MLE_of_segments()[k], 0.0f);
  }
  // The kink point lies on both lines, so either side may take it.
  EXPECT_NEAR(finder.get_most_likely_segments()[1][0], 8, 1);
}

// ---------------------------------------------------------------------------
// Scores
// ---------------------------------------------------------------------------

TEST(QelMostLikelyPartitionsFinder, ScoresOfAnExactLineFollowTheHandValues)
{
  // Likelihood 1 for every k: AIC = 4k, AICc = 4k + 2k(k + 1) / (n - k - 1).
  const Profile line = piecewise_profile({20}, {0.5f}, 0.0f, 1);
  QelMostLikelyPartitionsFinder finder(5, line.x, line.y);
  finder.best_fit_driver_AIC_for_linear_segments(20.0f);
  std::vector<float> AIC, AICc;
  finder.calculate_AIC_of_segments_with_variable_sigma(20.0f, AIC, AICc);
  const std::vector<float> expected_AIC{4, 8, 12, 16};
  const std::vector<float> expected_AICc{4 + 4.0f / 18, 8 + 12.0f / 17, 12 + 24.0f / 16, 16 + 40.0f / 15};
  ASSERT_EQ(AIC.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
  {
    EXPECT_FLOAT_EQ(AIC[i], expected_AIC[i]);
    EXPECT_FLOAT_EQ(AICc[i], expected_AICc[i]);
  }
  EXPECT_NEAR(AICc[1], 8.70588f, 1e-5f);
  EXPECT_EQ(finder.get_best_fit_AIC(), (std::vector<int>{0}));
  EXPECT_EQ(finder.get_best_fit_AICc(), (std::vector<int>{0}));
}

TEST(QelMostLikelyPartitionsFinder, CutsWithoutALineOrWithoutDegreesOfFreedomAreNotCandidates)
{
  // Three points and segments of one point: every cut of k = 2 or 3 holds a
  // one-point segment, through which no line is fitted (likelihood 0), and
  // leaves n - k - 1 at 0 or -1. Neither is a candidate; both score 9999.
  const Profile line = piecewise_profile({3}, {1.0f}, 0.0f, 1);
  QelMostLikelyPartitionsFinder finder(1, line.x, line.y);
  finder.best_fit_driver_AIC_for_linear_segments(std::vector<float>{1.0f, 5.0f});
  ASSERT_EQ(finder.get_AICc_for_each_sigma().size(), 2u);
  const std::vector<float>& AIC = finder.get_AIC_for_each_sigma()[0];
  const std::vector<float>& AICc = finder.get_AICc_for_each_sigma()[0];
  EXPECT_EQ(AIC, (std::vector<float>{4.0f, 9999.0f, 9999.0f}));
  EXPECT_EQ(AICc, (std::vector<float>{8.0f, 9999.0f, 9999.0f}));
  EXPECT_EQ(finder.get_best_fit_AICc(), (std::vector<int>{0, 0}));
  EXPECT_EQ(finder.get_best_fit_AIC(), (std::vector<int>{0, 0}));
}

TEST(QelMostLikelyPartitionsFinder, RescalingToASmallSigmaKeepsTheScoresFinite)
{
  // Two pieces of 120 points with a zigzag of +-1 on them, which no extra
  // segment can follow, scored at sigma 1: the stored likelihoods raised to
  // the power 100^2 underflow for every k (the float scores would all be
  // 9999 and the first k chosen); the scores from the logarithms pick the
  // two true segments.
  Profile profile = piecewise_profile({120, 120}, {3.0f, -3.0f}, 0.0f, 1);
  for (std::size_t i = 0; i < profile.y.size(); ++i)
    profile.y[i] += (i % 2 == 0) ? 1.0f : -1.0f;
  QelMostLikelyPartitionsFinder finder(10, profile.x, profile.y);
  const BestFit best = fit(finder, 1.0f);
  const std::vector<float>& AIC = finder.get_AIC_for_each_sigma()[0];
  for (std::size_t k = 0; k < AIC.size(); ++k)
  {
    EXPECT_LT(std::pow(finder.get_MLE_of_segments()[k], 1.0e4f), FLT_MIN);
    EXPECT_NEAR(AIC[k], 4.0 * (k + 1) - 2.0e4 * finder.get_log_MLE_of_segments()[k], 1e-6 * AIC[k]);
  }
  ASSERT_EQ(best.n_segments, 2);
  EXPECT_NEAR(best.lengths[0], 120, 1);
  EXPECT_LT(best.like, FLT_MIN);
  EXPECT_NEAR(finder.get_log_likelihood_of_best_fit(0, {1.0f}), 1.0e4 * finder.get_log_MLE_of_segments()[1],
              1e-9 * std::fabs(finder.get_log_likelihood_of_best_fit(0, {1.0f})));
}

// ---------------------------------------------------------------------------
// The fit of known profiles
// ---------------------------------------------------------------------------

TEST(QelMostLikelyPartitionsFinder, KnownProfilesAreSplitAtTheirBreaks)
{
  struct Case
  {
    std::vector<int> lengths;
    std::vector<float> slopes;
    float noise;
    int tolerance;
  };
  const Case cases[] = {
      {{40, 60}, {3.0f, 0.5f}, 0.0f, 0},      // noiseless: the exact break
      {{70, 50}, {-1.0f, 2.0f}, 0.0f, 0},
      {{45, 55}, {4.0f, 1.0f}, 2.0f, 1},      // noisy: within one node
      {{60, 40}, {0.2f, 2.5f}, 1.0f, 1},
  };
  for (const Case& c : cases)
  {
    // Without noise a step of 5 between the pieces makes the break unique.
    const Profile profile = piecewise_profile(c.lengths, c.slopes, c.noise, 3, 1.0f, 100.0f, c.noise > 0 ? 0.0f : 5.0f);
    QelMostLikelyPartitionsFinder finder(10, profile.x, profile.y);
    const BestFit best = fit(finder, c.noise > 0 ? c.noise : 1.0f);
    SCOPED_TRACE("first piece " + std::to_string(c.lengths[0]));
    ASSERT_EQ(best.n_segments, 2);
    EXPECT_NEAR(best.lengths[0], c.lengths[0], c.tolerance);
    EXPECT_EQ(best.lengths[0] + best.lengths[1], static_cast<int>(profile.x.size()));
    EXPECT_NEAR(best.slopes[0], c.slopes[0], c.noise > 0 ? 0.1f : 1e-4f);
    EXPECT_NEAR(best.slopes[1], c.slopes[1], c.noise > 0 ? 0.1f : 1e-4f);
    // The fitted values are the segments' lines at the points' x.
    for (std::size_t j = 0; j < profile.x.size(); ++j)
    {
      const std::size_t segment = static_cast<int>(j) < best.lengths[0] ? 0 : 1;
      EXPECT_FLOAT_EQ(best.fitted[j], profile.x[j] * best.slopes[segment] + best.intercepts[segment]);
    }
  }
}

TEST(QelMostLikelyPartitionsFinder, AStraightLineIsOneSegment)
{
  // A chi-elevation-like piece of the length the chi analysis fits: chi
  // from 0 to 10, elevation from 35 up. (The segment regression works in
  // float, which limits its accuracy to about 1e-5 of the values.)
  const Profile line = piecewise_profile({80}, {12.0f}, 0.0f, 1, 0.125f, 35.0f);
  QelMostLikelyPartitionsFinder finder(10, line.x, line.y);
  const BestFit best = fit(finder, 20.0f);
  ASSERT_EQ(best.n_segments, 1);
  EXPECT_EQ(best.lengths, (Lengths{80}));
  EXPECT_NEAR(best.slopes[0], 12.0f, 1e-4f);
  EXPECT_NEAR(best.intercepts[0], 35.0f, 1e-4f);
  EXPECT_NEAR(best.r2[0], 1.0f, 1e-4f);
  EXPECT_EQ(best.n_points, 80);
  EXPECT_FLOAT_EQ(best.like, 1.0f);
  EXPECT_FLOAT_EQ(best.AIC, 4.0f);
}

TEST(QelMostLikelyPartitionsFinder, ShortSeriesHaveOneCandidate)
{
  // Fewer than twice the minimum length: one k only; fewer than the minimum
  // length: the length is lowered to the number of points.
  for (int n : {3, 15})
  {
    const Profile profile = piecewise_profile({n}, {1.0f}, 0.3f, 5);
    QelMostLikelyPartitionsFinder finder(10, profile.x, profile.y);
    const BestFit best = fit(finder, 1.0f);
    EXPECT_EQ(finder.get_MLE_of_segments().size(), 1u);
    EXPECT_EQ(finder.get_most_likely_segments(), (std::vector<Lengths>{{n}}));
    EXPECT_EQ(best.n_segments, 1);
    EXPECT_EQ(finder.get_minimum_segment_length(), std::min(n, 10));
  }
}

TEST(QelMostLikelyPartitionsFinder, DataOfUnequalLengthsKeepThePointsTheyShare)
{
  QelRecordedReport report;
  const QelMostLikelyPartitionsFinder finder(2, {0, 1, 2, 3, 4}, {5, 6, 7});
  EXPECT_EQ(finder.get_x_data(), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(finder.get_y_data(), (std::vector<float>{5, 6, 7}));
  ASSERT_EQ(report.messages().size(), 1u);
  ASSERT_EQ(report.warnings().size(), 1u);
  EXPECT_EQ(report.warnings()[0].Text,
            "Warning: QelMostLikelyPartitionsFinder: the x and y data differ in length; using their first 3 points\n");
  EXPECT_EQ(report.warnings()[0].Count, 3);
  EXPECT_TRUE(report.warnings()[0].Keys.empty());
}

TEST(QelMostLikelyPartitionsFinder, ReadingAFitThatWasNotScoredPrintsTheMessage)
{
  QelMostLikelyPartitionsFinder empty(5, {}, {});
  QelRecordedReport report;
  BestFit best = fit(empty, 1.0f);
  EXPECT_TRUE(best.lengths.empty());
  EXPECT_EQ(best.n_segments, 0);
  EXPECT_EQ(best.AICc, 9999.0f);
  QelMostLikelyPartitionsFinder finder(2, {0, 1, 2, 3}, {0, 1, 2, 3});
  finder.best_fit_driver_AIC_for_linear_segments(1.0f);
  finder.get_data_from_best_fit_lines(1, {1.0f}, best.intercepts, best.slopes, best.r2, best.dw, best.fitted,
                                      best.lengths, best.like, best.n_segments, best.n_points, best.AIC, best.AICc);
  const std::string message =
      "QelMostLikelyPartitionsFinder::get_data_from_best_fit_lines \nyou have not calculated AIC with this many nodes\n";
  EXPECT_EQ(report.text(), message + message);
  EXPECT_EQ(report.text(QelReportChannel::Warning), message + message);
}

TEST(QelMostLikelyPartitionsFinder, StartAndEndXOfSegments)
{
  QelMostLikelyPartitionsFinder finder(1, {0, 10, 20, 30, 40, 50}, {0, 0, 0, 0, 0, 0});
  std::vector<float> start_x, end_x;
  finder.get_start_and_end_x_for_segments(start_x, end_x, {2, 5, 6});
  EXPECT_EQ(start_x, (std::vector<float>{0, 20, 50}));
  EXPECT_EQ(end_x, (std::vector<float>{10, 40, 50}));
}

TEST(QelMostLikelyPartitionsFinder, PrintersListTheCutsAndScores)
{
  const Profile line = piecewise_profile({6}, {1.0f}, 0.0f, 1);
  QelMostLikelyPartitionsFinder finder(3, line.x, line.y);
  finder.best_fit_driver_AIC_for_linear_segments(1.0f);
  QelRecordedReport report;
  finder.print_to_screen_most_likeley_segment_lengths();
  EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  EXPECT_EQ(report.text(),
            "\nprinting most likeley segment lenghts: \nn elements: 0 and MLE: 1\nsegment lengths: 1\n6 n elements: 1 "
            "and MLE: 1\nsegment lengths: 2\n3 3 \nfinished printing most likeley segment lengths\n");
  report.clear();
  finder.print_AIC_and_AICc_to_screen({1.0f});
  EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  EXPECT_EQ(report.text(),
            "\nQelMostLikelyPartitionsFinder::print_AIC_and_AICc_to_screen\n\n\nsigma is: 1\nMin AIC node is: 0 "
            "and AIC values: 4 8 \nthe segments lengths are: 6 \nMin AICc node is: 0 and AICc values: 5 12 \nthe "
            "segments lengths are: 6 \n");
}

// ---------------------------------------------------------------------------
// Thinning
// ---------------------------------------------------------------------------

namespace
{
std::vector<float> iota_floats(int n)
{
  std::vector<float> values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    values[static_cast<std::size_t>(i)] = static_cast<float>(i);
  return values;
}

void seed_ran3()
{
  long seed = -7;
  ran3(&seed);
}
}  // namespace

TEST(QelMostLikelyPartitionsFinder, FixedSkipKeepsTheStatedPoints)
{
  struct Case
  {
    int n, skip;
    std::vector<int> kept;
  };
  const Case cases[] = {{10, 2, {0, 3, 6, 9}},
                        {10, 3, {0, 4, 8, 9}},
                        {10, -2, {0, 1, 3, 4, 6, 7, 9}},
                        {10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                        {1, 2, {0}},
                        {1, -3, {0}},
                        // A skip at the int range steps past the end at once.
                        {10, 2147483647, {0, 9}},
                        {0, 2, {}}};
  for (const Case& c : cases)
  {
    QelMostLikelyPartitionsFinder finder(2, iota_floats(c.n), iota_floats(c.n));
    finder.best_fit_driver_AIC_for_linear_segments(1.0f);
    std::vector<int> kept{42};
    finder.thin_data_skip(c.skip, kept);
    EXPECT_EQ(kept, c.kept) << "n " << c.n << " skip " << c.skip;
    std::vector<float> expected_x(c.kept.begin(), c.kept.end());
    EXPECT_EQ(finder.get_x_data(), expected_x);
    EXPECT_EQ(finder.get_y_data(), expected_x);
    EXPECT_TRUE(finder.get_MLE_of_segments().empty());
    EXPECT_EQ(finder.get_like_matrix().dim1(), 0);
    EXPECT_TRUE(finder.get_best_fit_AICc().empty());
  }
}

TEST(QelMostLikelyPartitionsFinder, MonteCarloSkipsStayInRangeAndRepeatFromANegativeSeed)
{
  struct Case
  {
    int mean_skip, range, lowest_gap, highest_gap;
  };
  // Gaps between kept points: skip + 1 for skips of 0 or more; a negative
  // skip drops one point after |skip| kept ones, so gaps of 1 or 2.
  // The chi analyses' skip 0 thins with mean 0 and range 2.
  const Case cases[] = {{1, 2, 1, 3}, {3, 2, 3, 5}, {0, 4, 1, 3}, {2, 0, 3, 3}, {0, 2, 1, 2}};
  for (const Case& c : cases)
  {
    std::vector<int> first, second;
    seed_ran3();
    QelMostLikelyPartitionsFinder a(2, iota_floats(500), iota_floats(500));
    a.thin_data_monte_carlo_skip(c.mean_skip, c.range, first);
    seed_ran3();
    QelMostLikelyPartitionsFinder b(2, iota_floats(500), iota_floats(500));
    b.thin_data_monte_carlo_skip(c.mean_skip, c.range, second);
    EXPECT_EQ(first, second);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first.front(), 0);
    EXPECT_EQ(first.back(), 499);
    std::vector<int> gap_counts(8, 0);
    for (std::size_t i = 1; i + 1 < first.size(); ++i)
    {
      const int gap = first[i] - first[i - 1];
      EXPECT_GE(gap, c.lowest_gap);
      EXPECT_LE(gap, c.highest_gap);
      ++gap_counts[static_cast<std::size_t>(std::min(gap, 7))];
    }
    EXPECT_EQ(a.get_x_data().size(), first.size());
    if (c.mean_skip == 1 && c.range == 2)
    {
      // Skips 0, 1, 2 drawn with probabilities 1/4, 1/2, 1/4.
      const double total = gap_counts[1] + gap_counts[2] + gap_counts[3];
      EXPECT_NEAR(gap_counts[2] / total, 0.5, 0.1);
      EXPECT_NEAR(gap_counts[1] / total, 0.25, 0.1);
    }
    if (c.mean_skip == 0 && c.range == 2)
    {
      // Draws -1, 0, 1 with probabilities 1/4, 1/2, 1/4; -1 drops the one
      // point after a kept one, as 1 does: the next point is dropped half of
      // the time, so not every point is fitted.
      const double total = gap_counts[1] + gap_counts[2];
      EXPECT_NEAR(gap_counts[2] / total, 0.5, 0.1);
      EXPECT_LT(first.size(), 400u);
    }
  }
}

TEST(QelMostLikelyPartitionsFinder, MonteCarloSkipsAtTheIntRangeStepPastTheEnd)
{
  const int most = 2147483647;
  const struct
  {
      int mean_skip, range;
  } cases[] = {{most, most}, {most, 2}, {0, most}};
  for (const auto& c : cases)
  {
    seed_ran3();
    QelMostLikelyPartitionsFinder finder(2, iota_floats(500), iota_floats(500));
    std::vector<int> kept;
    finder.thin_data_monte_carlo_skip(c.mean_skip, c.range, kept);
    // Every point kept lies on the profile, in order, the last one included.
    ASSERT_GE(kept.size(), 2u) << c.mean_skip << " " << c.range;
    EXPECT_EQ(kept.front(), 0);
    EXPECT_EQ(kept.back(), 499);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    if (c.mean_skip == most)
    {
      EXPECT_EQ(kept, (std::vector<int>{0, 499}));
    }
  }
}

TEST(QelMostLikelyPartitionsFinder, TargetSpacingThinnings)
{
  QelMostLikelyPartitionsFinder preserve(2, {0, 1, 5, 6, 7}, {10, 11, 15, 16, 17});
  std::vector<int> kept;
  preserve.thin_data_target_dx_preserve_data(2.0f, kept);
  EXPECT_EQ(kept, (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(preserve.get_x_data(), (std::vector<float>{0, 5, 6, 7}));
  EXPECT_EQ(preserve.get_y_data(), (std::vector<float>{10, 15, 16, 17}));

  struct Case
  {
    float dx;
    std::vector<float> x, y;
  };
  const Case cases[] = {{1.5f, {0, 1.5f, 3}, {0, 3, 6}}, {0.5f, {0, 0.5f, 1.0f, 1.5f}, {0, 1, 2, 3}}};
  for (const Case& c : cases)
  {
    QelMostLikelyPartitionsFinder finder(2, {0, 1, 2, 3}, {0, 2, 4, 6});
    const QelMostLikelyPartitionsFinder spawned = finder.spawn_thinned_data_target_dx_linear_interpolation(c.dx);
    EXPECT_EQ(finder.get_x_data().size(), 4u);
    finder.thin_data_target_dx_linear_interpolation(c.dx);
    EXPECT_EQ(finder.get_x_data(), c.x);
    EXPECT_EQ(finder.get_y_data(), c.y);
    EXPECT_EQ(spawned.get_x_data(), c.x);
    EXPECT_EQ(spawned.get_base_sigma(), 100.0f);
  }
  // Repeated x values give the later point's y, never a division by zero.
  QelMostLikelyPartitionsFinder repeated(2, {0, 0.2f, 0.2f, 3}, {0, 1, 2, 3});
  repeated.thin_data_target_dx_linear_interpolation(0.1f);
  EXPECT_EQ(repeated.get_y_data().size(), 4u);
  for (float value : repeated.get_y_data())
    EXPECT_TRUE(std::isfinite(value));
  EXPECT_FLOAT_EQ(repeated.get_y_data()[2], 2.0f);

  QelMostLikelyPartitionsFinder spawn_source(4, {0, 1, 5, 6, 7}, {0, 1, 5, 6, 7});
  const QelMostLikelyPartitionsFinder spawned = spawn_source.spawn_thinned_data_target_dx_preserve_data(2.0f);
  EXPECT_EQ(spawned.get_x_data(), (std::vector<float>{0, 5, 6, 7}));
  EXPECT_EQ(spawned.get_minimum_segment_length(), 4);
  EXPECT_EQ(spawn_source.get_x_data().size(), 5u);
}

TEST(QelMostLikelyPartitionsFinder, MonteCarloChiSpacing)
{
  // Without variation the steps are the mean: the same as the fixed spacing.
  const std::vector<float> x = iota_floats(60);
  QelMostLikelyPartitionsFinder fixed(2, x, x), random(2, x, x);
  std::vector<int> fixed_kept, random_kept;
  fixed.thin_data_target_dx_preserve_data(3.5f, fixed_kept);
  random.thin_data_monte_carlo_dchi(3.5f, 0.0f, random_kept);
  EXPECT_EQ(random_kept, fixed_kept);

  // A variation above the mean is cut to the mean: steps from 0 to 2 x mean,
  // so at most one point is skipped between kept ones at a mean of 1.
  seed_ran3();
  QelMostLikelyPartitionsFinder wide(2, x, x);
  std::vector<int> kept;
  wide.thin_data_monte_carlo_dchi(1.0f, 5.0f, kept);
  EXPECT_EQ(kept.front(), 0);
  EXPECT_EQ(kept.back(), 59);
  for (std::size_t i = 1; i < kept.size(); ++i)
  {
    EXPECT_GE(kept[i] - kept[i - 1], 1);
    EXPECT_LE(kept[i] - kept[i - 1], 2);
  }
  EXPECT_LT(kept.size(), 60u);
}

TEST(QelMostLikelyPartitionsFinder, SigmaRescaling)
{
  QelMostLikelyPartitionsFinder finder(2, iota_floats(6), {0, 1, 0, 1, 0, 1});
  EXPECT_EQ(finder.transform_like_from_sigma1_to_sigma2(100.0f, {0.5f}, 10.0f),
            (std::vector<float>{std::pow(0.5f, 100.0f)}));
  EXPECT_FLOAT_EQ(finder.normalize_like_vector_to_sigma_one(2.0f, {0.5f})[0], 0.0625f);
  EXPECT_FLOAT_EQ(finder.change_normalized_like_vector_to_new_sigma(2.0f, {0.0625f})[0], 0.5f);

  finder.calculate_segment_matrices(1.0f);
  const TNT::Array2D<float> original = finder.get_like_matrix().copy();
  TNT::Array2D<float> normalized = finder.normalize_like_matrix_to_sigma_one(2.0f);
  finder.change_normalized_like_matrix_to_new_sigma(2.0f, normalized);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
    {
      if (original[i][j] == -9999.0f)
      {
        EXPECT_EQ(normalized[i][j], -9999.0f);
        EXPECT_EQ(finder.get_like_matrix()[i][j], -9999.0f);
      }
      else
        EXPECT_NEAR(finder.get_like_matrix()[i][j], original[i][j], 1e-5f);
    }
}
