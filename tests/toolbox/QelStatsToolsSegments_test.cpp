/*
 * Tests the search for the most likely division of a series into straight segments, from integer
 * partitions to the final reports. Segment matrices hold one fit per pair of first and last point,
 * both inclusive; the dynamic programme multiplies their likelihoods into the best list of lengths
 * for each number of segments, and AIC and AICc then weigh fit against number of segments. The
 * search is compared with a brute-force enumeration, the matrices with separate regressions. A
 * likelihood of -9999 marks a segment that cannot occur in any admissible division.
 */
#include "toolbox/QelStatsTools.hpp"
#include "IndependentLeastSquares.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace
{
using Table = std::vector<std::vector<std::vector<int>>>;

// What `body` says, every message of it a notice.
std::string notices_of(const std::function<void()>& body)
{
  // The recorder has to exist before body runs, and it is read before it goes out of scope. The
  // comparison makes a stray warning fail the calling test, although only the text is returned.
  QelRecordedReport report;
  body();
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  return report.text(QelReportChannel::Notice);
}

// Every segmentation in the order of the full enumeration (partitions by
// number of parts, each with all its orderings in previous-permutation
// order); the first list reaching the largest left-to-right float product
// wins. An independent check of the dynamic programme.
void enumerate_best(const TNT::Array2D<float>& like, int minimum_length, std::vector<float>& best_like,
                    std::vector<std::vector<int>>& best_lengths)
{
  const int n = like.dim1();
  // Row k of the table holds the partitions into k + 1 parts, so the index of every result is one
  // less than its number of segments.
  const Table table = partition_driver_to_vecvecvec(n, minimum_length);
  // Starting from 0 and replacing only on a strictly larger product means that ties keep the first
  // ordering found. If every product underflows to 0, the list of lengths stays empty.
  best_like.assign(table.size(), 0.0f);
  best_lengths.assign(table.size(), {});
  for (std::size_t k = 0; k < table.size(); ++k)
    for (std::vector<int> ordering : table[k])
      do
      {
        float product = 1.0f;
        int start = 0;
        for (int length : ordering)
        {
          // Both indices are inclusive: the lengths 4, 2, 2 read [0][3], [4][5] and [6][7]. The
          // multiplication runs from left to right because the tests compare the float product
          // exactly, and another grouping could round differently.
          product *= like[start][start + length - 1];
          start += length;
        }
        if (product > best_like[k])
        {
          // prev_permutation visits every distinct ordering only when it starts from the
          // descending one, which is how the partitions are listed. For 2 1 1 it goes on to 1 2 1
          // and 1 1 2.
          best_like[k] = product;
          best_lengths[k] = ordering;
        }
      } while (std::prev_permutation(ordering.begin(), ordering.end()));
}

// Outputs of one calculate_segment_matrices call, all indexed [first point][last point]. They
// start empty and are sized by that call. Copies of a TNT array share storage, so returning this
// struct is cheap, but a copy is no independent snapshot.
struct Matrices
{
  TNT::Array2D<float> like, m, b, r2, dw;
};

Matrices segment_matrices(const std::vector<float>& x, const std::vector<float>& y, int minimum_length, float sigma)
{
  Matrices matrices;
  calculate_segment_matrices(x, y, minimum_length, sigma, matrices.like, matrices.m, matrices.b, matrices.r2,
                             matrices.dw);
  return matrices;
}

// Two straight lines of four points each with a step between points 3 and
// 4: no line through points of both holds more than two of them.
void kinked_series(std::vector<float>& x, std::vector<float>& y)
{
  // Points 0 to 3 lie on y = x and points 4 to 7 on y = 18 - 2x, so the division into 4 and 4 fits
  // without error.
  x = {0, 1, 2, 3, 4, 5, 6, 7};
  y = {0, 1, 2, 3, 10, 8, 6, 4};
}

// The numbers of each line of `text`, one vector per line.
std::vector<std::vector<float>> numbers_per_line(const std::string& text)
{
  // Blank lines and headings keep their row, so a test can address a report line by its position.
  std::vector<std::vector<float>> lines;
  for (const std::string& line : qeltest::lines_of(text))
    lines.push_back(qeltest::numbers_of(line));
  return lines;
}
}  // namespace

TEST(QelStatsToolsSegments, PartitionEnumeration)
{
  Table table;
  EXPECT_EQ(notices_of([&] { table = partition_driver_to_vecvecvec(6, 2); }),
            "partition_driver_to_vecvecvec, doing partitions\npartition_driver_to_vecvecvec, finished partitions\n");
  // With at least 2 per part, 6 splits into at most three parts. Rows run by number of parts, and
  // each partition is listed in descending order.
  EXPECT_EQ(table, (Table{{{6}}, {{4, 2}, {3, 3}}, {{2, 2, 2}}}));

  EXPECT_EQ(notices_of([] { partition_driver_to_screen(6, 2); }), "6 \n4 2 \n3 3 \n2 2 2 \n");
  // No part of at least 4 fits into 3, so there is nothing to print.
  EXPECT_EQ(notices_of([] { partition_driver_to_screen(3, 4); }), "");
  // The second argument is the largest part, which must occur: 1 1 1 1 is not listed. The work
  // vector has one element more than the number being split.
  EXPECT_EQ(notices_of([] { integer_partition(4, 2, 1, std::vector<int>(5, 0)); }), "2 2 \n2 1 1 \n");
  EXPECT_EQ(notices_of([] { permute_partitioned_integer_vector({2, 1, 1}); }), "2 1 1 \n1 2 1 \n1 1 2 \n");
  EXPECT_EQ(notices_of([] { partition_vecvecvec_print({{{3}}, {{2, 1}}}); }), "n_possible_segments: 2\n3 \n2 1 \n");
  EXPECT_EQ(notices_of([] { partition_vecvecvec_print_with_permutation({{{3}}, {{2, 1}}}); }),
            "n_possible_segments: 2\nn_segments: 1 and number of partitions of this n segments: 1\n3 \n\n"
            "n_segments: 2 and number of partitions of this n segments: 1\n2 1 \n1 2 \n\n");
}

TEST(QelStatsToolsSegments, PartitionCountsAndDeepPartitionsWithoutRecursion)
{
  // Partitions of n into exactly k parts: p(n, k) = p(n - 1, k - 1) + p(n - k, k).
  const int n = 40;
  // The recurrence separates partitions with a part of 1, which is removed, from those without,
  // where every part is reduced by 1. For example p(4, 2) = p(3, 1) + p(2, 2) = 1 + 1, namely 3 1
  // and 2 2.
  std::vector<std::vector<long>> count(n + 1, std::vector<long>(n + 1, 0));
  // The empty partition of 0 seeds the whole table. Since parts never exceeds total, the index
  // total - parts stays at or above 0.
  count[0][0] = 1;
  for (int total = 1; total <= n; ++total)
    for (int parts = 1; parts <= total; ++parts)
      count[total][parts] = count[total - 1][parts - 1] + count[total - parts][parts];
  Table table;
  {
    QelRecordedReport quiet;
    table = partition_driver_to_vecvecvec(n, 1);
  }
  ASSERT_EQ(table.size(), 40u);
  for (int parts = 1; parts <= n; ++parts)
    EXPECT_EQ(static_cast<long>(table[static_cast<std::size_t>(parts - 1)].size()), count[n][parts]) << parts;

  // A partition into 300000 ones would overflow the stack of a recursion.
  Table ones;
  // Largest and smallest part are both 1, which leaves a single partition, in the last of 300000
  // rows. The table is passed empty, so the function must create the rows itself.
  partitions_with_minimum_length(300000, 1, 1, 1, std::vector<int>(300001, 0), ones);
  ASSERT_EQ(ones.size(), 300000u);
  EXPECT_EQ(ones.back().size(), 1u);
  EXPECT_EQ(ones.back()[0].size(), 300000u);
}

TEST(QelStatsToolsSegments, SegmentMatricesHoldOnlyAdmissibleSegments)
{
  const Matrices matrices = segment_matrices({0, 1, 2, 3}, {0, 1, 3, 2}, 2, 1.0f);
  for (int first = 0; first < 4; ++first)
    for (int last = 0; last < 4; ++last)
    {
      // The points before and after a segment must be none or at least the minimum length. With
      // four points and a minimum of 2, the segment 0 to 2 would strand point 3, and 1 to 2 would
      // strand a point on each side.
      const bool admissible = (first == 0 && last == 3) || (first == 0 && last == 1) || (first == 2 && last == 3);
      EXPECT_EQ(matrices.like[first][last] != -9999.0f, admissible) << first << "," << last;
    }
  // Two points always lie on their line.
  EXPECT_FLOAT_EQ(matrices.like[0][1], 1.0f);
  // The points (2, 3) and (3, 2) give slope -1 and intercept 3 + 2 = 5.
  EXPECT_NEAR(matrices.m[2][3], -1.0f, 1e-5);
  EXPECT_NEAR(matrices.b[2][3], 5.0f, 1e-4);
  std::vector<float> residuals;
  const std::vector<float> whole = simple_linear_regression({0, 1, 2, 3}, {0, 1, 3, 2}, residuals);
  // The entries for the whole series must equal the general regression exactly, in its order of
  // slope, intercept, R^2 and Durbin-Watson value.
  EXPECT_EQ(matrices.m[0][3], whole[0]);
  EXPECT_EQ(matrices.r2[0][3], whole[2]);
  EXPECT_EQ(matrices.dw[0][3], whole[3]);
  EXPECT_EQ(matrices.like[0][3], calculate_MLE_from_residuals(residuals, 1.0f));
}

// The matrices grow each row's regression sums point by point and fit every
// segment in one pass; every entry must be, to the last bit, what the
// general regression and likelihood give for that segment alone.
TEST(QelStatsToolsSegments, SegmentMatricesEqualTheRegressionOfEachSegmentBitForBit)
{
  struct Series
  {
    const char* name;
    std::vector<float> x, y;
    float sigma;
  };
  // One generator feeds several cases in turn, so adding or moving a draw in the loop below
  // changes the data of the cases after it.
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Series> cases;
  // x below 1 (the system pivots on its second row) and above 1 (on its
  // first); a noisy profile at a sigma small enough for likelihoods to
  // underflow; runs of equal x; exact lines (residuals below 1e-12) and a
  // constant y.
  Series small_x{"x in [0, 1)", {}, {}, 0.05f}, large_x{"x up to 40", {}, {}, 100.0f};
  Series underflow{"underflowing likelihoods", {}, {}, 0.01f}, repeated{"repeated x", {}, {}, 1.0f};
  Series exact{"exact line", {}, {}, 1.0f}, flat{"constant y", {}, {}, 1.0f};
  // Chi at a high concavity: x from 2^-70 to 2^-50.5, whose squares leave
  // the normal floats below 2^-63; segments with such a point are fitted in
  // double, the others in float, by the same rule in both.
  Series far_below_one{"x from 2^-70 to 2^-50.5", {}, {}, 20.0f};
  for (int i = 0; i < 40; ++i)
  {
    const float f = static_cast<float>(i);
    small_x.x.push_back(0.025f * f);
    small_x.y.push_back(0.3f * f / 40.0f + 0.02f * unit(generator));
    large_x.x.push_back(f + 0.5f * unit(generator));
    // The trend has slope 2 up to point 20 and slope 5 beyond it; both branches meet at 40.
    large_x.y.push_back((i < 20 ? 2.0f * f : 40.0f + 5.0f * (f - 20.0f)) + unit(generator));
    underflow.x.push_back(0.1f * f);
    underflow.y.push_back(3.0f * unit(generator));
    // Integer division gives runs of four equal x. Segments inside one run have no line and
    // exercise the failed fit.
    repeated.x.push_back(static_cast<float>(i / 4));
    repeated.y.push_back(static_cast<float>(i % 4) + unit(generator));
    exact.x.push_back(f);
    exact.y.push_back(2.0f * f + 1.0f);
    flat.x.push_back(0.5f * f);
    flat.y.push_back(7.0f);
    // Each step multiplies x by about the square root of 2. The last exponent is -70 + 19 = -51,
    // and the odd factor brings it to about 2^-50.5.
    far_below_one.x.push_back(std::ldexp(1.0f, -70 + i / 2) * (i % 2 ? 1.41421356f : 1.0f));
    far_below_one.y.push_back(250.0f + 3.0f * static_cast<float>(i) + unit(generator));
  }
  // The list takes copies, so it can only be built once the loop has filled every series.
  cases = {small_x, large_x, underflow, repeated, exact, flat, far_below_one};
  // Comparing bit patterns is stricter than comparing floats: it separates 0 from -0 and lets
  // equal NaN patterns match.
  auto bits = [](float value) {
    std::uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
  };
  for (const Series& series : cases)
    for (int minimum_length : {1, 3})
    {
      SCOPED_TRACE(std::string(series.name) + ", minimum length " + std::to_string(minimum_length));
      Matrices matrices;
      {
        QelRecordedReport quiet;
        matrices = segment_matrices(series.x, series.y, minimum_length, series.sigma);
      }
      int compared = 0;
      for (int s = 0; s < matrices.like.dim1(); ++s)
        for (int e = s; e < matrices.like.dim2(); ++e)
        {
          if (matrices.like[s][e] == -9999.0f)
            continue;
          // The last point belongs to the segment, while an iterator range excludes its end, hence
          // the + 1.
          const std::vector<float> x(series.x.begin() + s, series.x.begin() + e + 1);
          const std::vector<float> y(series.y.begin() + s, series.y.begin() + e + 1);
          std::vector<float> residuals;
          std::vector<float> fit;
          {
            QelRecordedReport quiet;
            fit = simple_linear_regression(x, y, residuals);
          }
          // An admissible segment without a line has likelihood 0, which excludes it from any
          // product, and -9999 in the other four matrices. This differs from an inadmissible
          // segment, whose likelihood itself is -9999.
          const float like = fit.size() < 4 ? 0.0f : calculate_MLE_from_residuals(residuals, series.sigma);
          if (fit.size() < 4)
            fit = {-9999.0f, -9999.0f, -9999.0f, -9999.0f};
          ASSERT_EQ(bits(matrices.like[s][e]), bits(like)) << s << " " << e;
          ASSERT_EQ(bits(matrices.m[s][e]), bits(fit[0])) << s << " " << e;
          ASSERT_EQ(bits(matrices.b[s][e]), bits(fit[1])) << s << " " << e;
          ASSERT_EQ(bits(matrices.r2[s][e]), bits(fit[2])) << s << " " << e;
          ASSERT_EQ(bits(matrices.dw[s][e]), bits(fit[3])) << s << " " << e;
          ++compared;
        }
      // Guards against a loop that skips everything. With minimum length 1 all 40 * 41 / 2 = 820
      // segments are compared.
      EXPECT_GT(compared, 40);
    }
}

TEST(QelStatsToolsSegments, MostLikelySegmentationOfAKink)
{
  std::vector<float> x, y;
  kinked_series(x, y);
  const Matrices matrices = segment_matrices(x, y, 2, 1.0f);
  std::vector<float> max_like;
  std::vector<std::vector<int>> best;
  find_max_like_of_segments(2, matrices.like, max_like, best);
  // Eight points with at least 2 per segment allow one to four segments.
  ASSERT_EQ(max_like.size(), 4u);
  EXPECT_EQ(best[1], (std::vector<int>{4, 4}));
  EXPECT_FLOAT_EQ(max_like[1], 1.0f);
  // The lengths 2, 2, 4 also keep every piece on one line. Of such ties, the one met first in
  // previous-permutation order is expected.
  EXPECT_EQ(best[2], (std::vector<int>{4, 2, 2}));
  EXPECT_EQ(best[3], (std::vector<int>{2, 2, 2, 2}));
  EXPECT_LT(max_like[0], 1.0f);

  std::vector<float> enumerated_like;
  std::vector<std::vector<int>> enumerated_best;
  {
    QelRecordedReport quiet;
    enumerate_best(matrices.like, 2, enumerated_like, enumerated_best);
  }
  // Float equality is deliberate here: the dynamic programme has to multiply in the same order as
  // the enumeration and break ties the same way.
  EXPECT_EQ(max_like, enumerated_like);
  EXPECT_EQ(best, enumerated_best);
}

TEST(QelStatsToolsSegments, DynamicProgrammeMatchesTheFullEnumeration)
{
  std::mt19937 engine(99);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  // Without noise many divisions fit equally well, so the fourth case tests the tie rule. The
  // lengths stay small because the enumeration grows fast: 13 points with minimum length 1 already
  // have 2^12 = 4096 orderings.
  const struct { int n; int minimum_length; float noise_scale; } cases[] = {
      {14, 2, 1.0f}, {15, 3, 1.0f}, {13, 1, 1.0f}, {12, 2, 0.0f}, {16, 4, 0.2f}};
  for (const auto& c : cases)
  {
    std::vector<float> x(static_cast<std::size_t>(c.n)), y(static_cast<std::size_t>(c.n));
    for (int i = 0; i < c.n; ++i)
    {
      x[static_cast<std::size_t>(i)] = static_cast<float>(i);
      // The trend rises by 0.3 per point and falls by 0.5 after the middle, without a jump: for 14
      // points both branches give 2.1 at point 7.
      const float trend = i < c.n / 2 ? 0.3f * i : 0.3f * (c.n / 2) - 0.5f * (i - c.n / 2);
      y[static_cast<std::size_t>(i)] = trend + c.noise_scale * noise(engine);
    }
    const Matrices matrices = segment_matrices(x, y, c.minimum_length, 0.1f);
    std::vector<float> max_like, enumerated_like;
    std::vector<std::vector<int>> best, enumerated_best;
    find_max_like_of_segments(c.minimum_length, matrices.like, max_like, best);
    {
      QelRecordedReport quiet;
      enumerate_best(matrices.like, c.minimum_length, enumerated_like, enumerated_best);
    }
    EXPECT_EQ(max_like, enumerated_like) << c.n << " " << c.minimum_length;
    EXPECT_EQ(best, enumerated_best) << c.n << " " << c.minimum_length;
  }
}

TEST(QelStatsToolsSegments, InformationCriteria)
{
  const std::vector<float> ten_points(10, 0.0f);
  std::vector<float> AIC, AICc;
  calculate_AIC_of_segments_with_normalized_sigma(1.0f, {0.5f, 0.9f}, ten_points, AIC, AICc);
  // Index i counts p = i + 1 parameters: AIC = 2p - 2 ln L, and AICc adds 2p(p + 1) / (n - p - 1).
  // With n = 10 the additions are 4/8 and 12/7.
  EXPECT_NEAR(AIC[0], 2.0 - 2.0 * std::log(0.5), 1e-5);
  EXPECT_NEAR(AIC[1], 4.0 - 2.0 * std::log(0.9), 1e-5);
  EXPECT_NEAR(AICc[0], AIC[0] + 4.0 / 8.0, 1e-5);
  EXPECT_NEAR(AICc[1], AIC[1] + 12.0 / 7.0, 1e-5);

  std::vector<int> best_AIC, best_AICc;
  std::vector<std::vector<float>> AIC_table, AICc_table;
  get_n_segments_for_various_sigma({1.0f, 2.0f}, {0.5f, 0.9f}, ten_points, best_AIC, best_AICc, AIC_table, AICc_table);
  // The best choices are zero-based indices, so 0 means one segment. At sigma 1 the AIC values are
  // about 3.39 and 4.21. Each table has one row per sigma.
  EXPECT_EQ(best_AIC, (std::vector<int>{0, 0}));
  EXPECT_EQ(best_AICc, (std::vector<int>{0, 0}));
  EXPECT_EQ(AIC_table[0], AIC);

  // Underflowed likelihoods and a correction without denominator give 9999.
  calculate_AIC_of_segments_with_normalized_sigma(1.0f, {0.0f, 0.2f, 0.1f}, std::vector<float>(3, 0.0f), AIC, AICc);
  // ln 0 has no finite value, so 9999 takes the place of the score and loses against any ordinary
  // one. For the second entry n - p - 1 = 3 - 2 - 1 = 0, which affects only AICc.
  EXPECT_EQ(AIC[0], 9999.0f);
  EXPECT_EQ(AICc[0], 9999.0f);
  EXPECT_NEAR(AIC[1], 4.0 - 2.0 * std::log(0.2), 1e-5);
  EXPECT_EQ(AICc[1], 9999.0f);
  get_n_segments_for_various_sigma({1.0f}, {0.0f, 0.0f}, ten_points, best_AIC, best_AICc, AIC_table, AICc_table);
  // When every score is 9999, the first index wins.
  EXPECT_EQ(best_AIC, (std::vector<int>{0}));

  // The likelihood is exp(-S / (2 sigma^2)), so raising it to sigma^2 removes sigma: 0.5^4 =
  // 0.0625. The reverse takes the power 1 / sigma^2.
  EXPECT_EQ(normalize_like_vector_to_sigma_one(2.0f, {0.5f}), (std::vector<float>{0.0625f}));
  EXPECT_EQ(change_normalized_like_vector_to_new_sigma(2.0f, {0.0625f}), (std::vector<float>{0.5f}));
  TNT::Array2D<float> matrix(1, 2);
  matrix[0][0] = 0.5f;
  matrix[0][1] = -9999.0f;
  const TNT::Array2D<float> normalised = normalize_like_matrix_to_sigma_one(2.0f, matrix);
  EXPECT_EQ(normalised[0][0], 0.0625f);
  // The marker has to pass through unchanged; a power of it would look like a likelihood.
  EXPECT_EQ(normalised[0][1], -9999.0f);
  // TNT arrays share storage when copied, so a conversion working on a plain copy would overwrite
  // its input. This check rules that out.
  EXPECT_EQ(matrix[0][0], 0.5f);
  EXPECT_EQ(change_normalized_like_matrix_to_new_sigma(2.0f, normalised)[0][0], 0.5f);
  EXPECT_EQ(change_normalized_like_matrix_to_new_sigma(2.0f, normalised)[0][1], -9999.0f);
}

TEST(QelStatsToolsSegments, ReportsOfTheSearch)
{
  std::vector<float> x, y;
  kinked_series(x, y);
  const Matrices matrices = segment_matrices(x, y, 4, 1.0f);
  const std::string search = notices_of([&] {
    std::vector<float> max_like, AIC, AICc;
    std::vector<std::vector<int>> best;
    find_max_AIC_of_segments(4, x, y, matrices.like, max_like, AIC, AICc, best);
  });
  // Both pieces fit exactly, so ln L is 0 and AIC is 2 * 2 = 4. AICc adds 12 / (8 - 2 - 1) = 2.4.
  EXPECT_NE(search.find("n elements: 1 and MLE: 1\nsegment lengths: 2\n4 4 \nMLE: 1 log: 0 2nd term: -0\n"
                        "AIC: 4 and AICc: 6.4\n\n"),
            std::string::npos)
      << search;

  std::vector<float> slopes, intercepts, r2, dw;
  const std::string properties = notices_of([&] {
    // The 1 selects the second entry, the division into 4 and 4, so each output gets one value per
    // segment.
    get_properties_of_best_fit_segments(1, {{8}, {4, 4}}, slopes, matrices.m, intercepts, matrices.b, r2, matrices.r2,
                                        dw, matrices.dw);
  });
  ASSERT_EQ(slopes.size(), 2u);
  EXPECT_NEAR(slopes[1], -2.0f, 1e-5f);
  EXPECT_NEAR(intercepts[1], 18.0f, 1e-4f);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(properties.rfind("start node: 0  end node: 3 m: 1 b: ", 0), 0u) << properties;

  {
    // One set of lengths of the wrong size is warned about in its place.
    QelRecordedReport report;
    // Entry 1 should hold two lengths but has one. The warning interrupts the text and the
    // printing continues, so the full report shows its position and the warning list its channel.
    print_to_screen_most_likeley_segment_lengths({{8}, {4}}, {0.5f, 0.25f});
    EXPECT_EQ(report.text(),
              "\nprinting most likeley segment lenghts: \nn elements: 0 and MLE: 0.5\nsegment lengths: 1\n8 "
              "n elements: 1 and MLE: 0.25\nsegment lengths: 1\nLINE 707 statstools something is wrong n partitions "
              "is incorrect\n4 \nfinished printing most likeley segment lengths\n");
    ASSERT_EQ(report.warnings().size(), 1u);
    EXPECT_EQ(report.warnings()[0].Text, "LINE 707 statstools something is wrong n partitions is incorrect\n");
  }

  std::vector<float> max_like;
  const std::string driver = notices_of([&] { best_fit_driver_AIC_for_linear_segments(2, 0.5f, x, y, max_like); });
  EXPECT_EQ(max_like.size(), 4u);
  EXPECT_NE(driver.find("best_fit_driver_AIC_for_linear_segments, got like data\n"), std::string::npos);
  EXPECT_NE(driver.find("sigma is: 0.03 one_sig MLE: "), std::string::npos);
}

TEST(QelStatsToolsSegments, ShortSeriesAndMemoryLimit)
{
  {
    QelRecordedReport report;
    const Matrices matrices = segment_matrices({0, 1, 2}, {0, 1, 2}, 5, 1.0f);
    EXPECT_EQ(matrices.like.dim1(), 3);
    // The minimum of 5 is cut to what three points allow, and the whole series is still fitted as
    // one segment.
    EXPECT_EQ(matrices.like[0][2], 1.0f);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "QelStatsTools find_linear_segments: your segment length is greater than half the number of data points\n"
              "This means that there can only be overlapping segments. Changing segment length to maximum segment "
              "length \n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }

  // The memory limit ends the process, so the call needs a child of its own. Five float matrices
  // of 8000 x 8000 take 8000 * 8000 * 4 * 5 = 1.28e9 bytes.
  const auto too_long = qeltest::run_in_child([] {
    std::vector<float> x(8000, 0.0f);
    segment_matrices(x, x, 1, 1.0f);
  });
  EXPECT_EQ(too_long.exit_status, 1);
  EXPECT_EQ(too_long.standard_output,
            "\nFATAL ERROR: segment fitting of 8000 points with a minimum segment length of 1 needs more than 1 GB of "
            "segment matrices; fit a shorter series or use a longer minimum segment length\n");
}

TEST(QelStatsToolsSegments, MovingWindowSegmentsAndSyntheticData)
{
  // Every window of a straight line has slope 1 and intercept 1, so the
  // windows form one segment.
  const std::string windows = notices_of([] { find_linear_segments({0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, 3); });
  const std::vector<std::vector<float>> lines = numbers_per_line(windows);
  // Six points have four windows of three. A blank line, a heading and one merged segment bring
  // the count to seven.
  ASSERT_EQ(lines.size(), 7u) << windows;
  // Rows 4 and 5 are the blank line and the heading. The numbering in the first column restarts at
  // 0 for the merged segment in row 6.
  for (std::size_t line : {0u, 1u, 2u, 3u, 6u})
  {
    ASSERT_EQ(lines[line].size(), 5u);
    EXPECT_EQ(lines[line][0], line == 6 ? 0.0f : static_cast<float>(line));
    EXPECT_NEAR(lines[line][1], 1.0f, 1e-4);
    EXPECT_NEAR(lines[line][2], 1.0f, 1e-4);
    EXPECT_NEAR(lines[line][3], 1.0f, 1e-4);
  }
  EXPECT_NE(windows.find("\n\nand now for the claibrated segments\n0 "), std::string::npos);

  QelRecordedReport report;
  std::vector<float> x, y, slopes, intercepts;
  std::vector<int> lengths;
  // A range of 12 around 5 would reach down to 5 - 6 = -1. After the cut the lengths must stay
  // between 1 and 9, that is 5 plus or minus 4.
  generate_random_segments(0.1f, 50, 5, 12, 1.0f, 2.0f, 0.5f, x, y, lengths, slopes, intercepts);
  int total = 0;
  for (int length : lengths)
  {
    EXPECT_GE(length, 1);
    EXPECT_LE(length, 9);
    total += length;
  }
  // Whole segments are kept, so the series may run past the 50 points asked for. The sizes of x
  // and y must follow the real total.
  EXPECT_GE(total, 50);
  EXPECT_EQ(static_cast<int>(x.size()), total);
  EXPECT_EQ(y.size(), x.size());
  EXPECT_EQ(slopes.size(), lengths.size());
  for (float slope : slopes)
  {
    EXPECT_GE(slope, 0.0f);
    EXPECT_LE(slope, 0.5f);
  }
  // The range is cut first, in one warning before the segments are drawn.
  EXPECT_EQ(report.text().rfind(
                "generate_random_segments QelStatstools, segment range will result in negative segment lengths\n"
                " changing to maximum segment length allowed\n",
                0),
            0u);
  ASSERT_EQ(report.warnings().size(), 1u);
  EXPECT_EQ(report.messages()[0].Channel, QelReportChannel::Warning);
}

TEST(QelStatsToolsSegments, SegmentFitsOfChiFarFromOneMatchAnIndependentLeastSquares)
{
  // Every segment of a chi profile whose float squares of chi underflow (to
  // subnormals or to 0) or overflow: its slope, intercept, R^2 and
  // likelihood are those of its least-squares line.
  const float sigma = 20.0f;
  for (float scale : {1e-20f, 1e-30f, 2e-35f, 1e36f})
  {
    SCOPED_TRACE(scale);
    std::vector<float> chi, elevation;
    toolboxtest::scaled_chi_profile(scale, chi, elevation);
    const Matrices matrices = segment_matrices(chi, elevation, 3, sigma);
    int compared = 0;
    for (int s = 0; s < matrices.like.dim1(); ++s)
      for (int e = s + 1; e < matrices.like.dim2(); ++e)
      {
        if (matrices.like[s][e] == -9999.0f)
          continue;
        // The reference is fitted anew for each segment, with both end points included and the
        // same sigma, so it shares no running sums with the matrices.
        const toolboxtest::IndependentLine line = toolboxtest::independent_least_squares(
            chi, elevation, static_cast<std::size_t>(s), static_cast<std::size_t>(e), sigma);
        // The slope is compared as a ratio because its size depends on the scale of chi;
        // intercepts stay in units of elevation.
        ASSERT_NEAR(matrices.m[s][e] / line.slope, 1.0, 1e-4) << s << " " << e;
        ASSERT_NEAR(matrices.b[s][e], line.intercept, 1e-2) << s << " " << e;
        ASSERT_NEAR(matrices.r2[s][e], line.R_squared, 1e-4) << s << " " << e;
        // Beside the line of a kinked stretch a product of many factors
        // leaves the normal floats.
        const long double like = std::exp(line.log_likelihood);
        // The reference comes from a sum of logarithms and does not underflow factor by factor.
        // The limit of 1e-30 keeps the relative check well above the smallest normal float, about
        // 1.2e-38; below it only smallness is required.
        if (like > 1e-30L)
          ASSERT_NEAR(matrices.like[s][e] / like, 1.0, 1e-4) << s << " " << e;
        else
          ASSERT_LT(matrices.like[s][e], 1e-29f) << s << " " << e;
        ++compared;
      }
    // Without this count the test would pass even if every entry were marked inadmissible.
    EXPECT_GT(compared, 100);
    // The whole profile rises: its line has a positive slope.
    EXPECT_GT(matrices.m[0][static_cast<int>(chi.size()) - 1], 0.0f);
  }
}
