// Profile collinearity: the projection of one chi-elevation profile onto
// another on hand-made profiles, and the channel profiles, pair tests and
// basin tests of the store on the tiny network of ChiTinyNetwork.hpp.
#include "ChiTinyNetwork.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using chitest::TinyNetwork;
using qeltest::run_in_child;

namespace
{
// A reference channel, chi falling downstream:
//   chi        10   8   6   4
//   elevation 100  80  60  40
struct ReferenceChannel
{
    // Index i of both vectors is one node. Elevation is ten times chi at each node, so a tributary
    // residual can be checked by hand as its elevation minus ten times its chi.
    std::vector<float> chi{10, 8, 6, 4};
    std::vector<float> elevation{100, 80, 60, 40};
};

// The store is default-constructed, so the projection has no flow network behind it and works from
// the four vectors alone. The result holds one residual for each tributary node that could be
// projected, which can be fewer than the nodes passed in.
std::vector<float> project(std::vector<float> trib_chi, std::vector<float> trib_elevation)
{
  ReferenceChannel reference;
  QelChiTools store;
  return store.project_data_onto_reference_channel(reference.chi, reference.elevation, trib_chi, trib_elevation);
}

std::vector<float> project_points(std::vector<float> trib_chi, std::vector<float> trib_elevation,
                                  std::vector<float> distances)
{
  ReferenceChannel reference;
  QelChiTools store;
  return store.project_points_onto_reference_channel(reference.chi, reference.elevation, trib_chi, trib_elevation,
                                                     distances);
}

// The member order matters: tiny must be declared before store, because the store is constructed
// from tiny.flow and members are initialised in declaration order.
struct TinyStore
{
    TinyNetwork tiny;
    QelChiTools store;
    TinyStore() : store(tiny.flow)
    {
      // The recorder lives only until the constructor returns, so messages from filling the store
      // do not reach the recorders that the tests open later.
      QelRecordedReport quiet;
      tiny.fill_chi_only(store);
    }
};
}  // namespace

TEST(QelChiToolsCollinearity, ProjectionInterpolatesTheReferenceAtEachTributaryNode)
{
  struct Case
  {
      const char* what;
      std::vector<float> chi, elevation, residuals;
  };
  // Worked from the reference: chi 7 projects to 70, so elevation 75 leaves 5, and chi 5 projects
  // to 50, so elevation 45 leaves -5. In the tie case 81, 62 and 47 are set against 80, 60 and 50.
  const std::vector<Case> cases = {
      // 7 lies in the pair (8, 6), 5 in the last pair (6, 4).
      {"one node in an inner pair, one in the last", {7, 5}, {75, 45}, {5, -5}},
      // Nodes above the reference's top (12, 11) are skipped.
      {"a tributary starting above the reference", {12, 11, 7}, {0, 0, 71}, {1}},
      // Chi equal to reference nodes: each tie is projected onto that node
      // and the projection goes on below it.
      {"ties with reference nodes", {8, 6, 5}, {81, 62, 47}, {1, 2, -3}},
      {"a tie with the reference's top", {10, 9}, {99, 91}, {-1, 1}},
      // Once the last pair is reached no later node is considered.
      {"nodes after the last pair", {5, 4.5f, 4.2f}, {50, 45, 42}, {0}},
      {"a tributary below the reference's bottom", {9, 3}, {90, 30}, {0}},
  };
  for (const Case& c : cases)
  {
    std::vector<float> residuals;
    {
      QelRecordedReport quiet;
      residuals = project(c.chi, c.elevation);
    }
    // The sizes must match before the loop indexes both vectors; a mismatch ends the test here.
    // The size also shows that skipped nodes leave no entry, not even a zero.
    ASSERT_EQ(residuals.size(), c.residuals.size()) << c.what;
    for (std::size_t i = 0; i < residuals.size(); ++i)
      EXPECT_NEAR(residuals[i], c.residuals[i], 1e-4) << c.what << ", residual " << i;
  }
}

TEST(QelChiToolsCollinearity, ShortOrSeparateChannelsGiveNoResidualsAndSayWhy)
{
  QelRecordedReport report;
  EXPECT_TRUE(project({7}, {70}).empty());
  // One warning, of two lines.
  ASSERT_EQ(report.warnings().size(), 1u) << report.text();
  EXPECT_EQ(report.warnings()[0].Text, "QelChiTools::project_data_onto_reference_channel WARNING\n"
                                       "The reference channel has 1 or zero nodes.\n");
  // The first profile lies wholly above the reference's top chi of 10, the second wholly below its
  // bottom chi of 4.
  for (const std::vector<float>& chi : {std::vector<float>{20, 15}, std::vector<float>{3, 1}})
  {
    // One recorder serves the whole test, so it is emptied before each call; otherwise the text
    // compared below would include the warnings of earlier calls.
    report.clear();
    EXPECT_TRUE(project(chi, {0, 0}).empty());
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "QelChiTools::project_data_onto_reference_channel These channels do not overlap.\n");
    // The full text equals the warning text, so nothing was reported on another channel.
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }
  // The projection at distances is silent.
  report.clear();
  EXPECT_TRUE(project_points({20, 15}, {0, 0}, {1}).empty());
  EXPECT_TRUE(report.messages().empty()) << report.text();
}

TEST(QelChiToolsCollinearity, PointProjectionTakesTheNodeJustBelowEachDistance)
{
  // Tributary chi 9, 7, 5 (heights 4, 2, 0 above its lowest node) with
  // elevations 92, 75, 45: residuals 2 (at chi 9), 5 (at 7), -5 (at 5).
  const std::vector<float> chi{9, 7, 5}, elevation{92, 75, 45};
  struct Case
  {
      // Distances are heights in chi above the tributary's lowest node, not chi values themselves.
      std::vector<float> distances, residuals;
  };
  // Distance 3 passes over height 4 and takes height 2, which is chi 7: 75 - 70 = 5. In the fourth
  // case 5 exceeds the extent of 4 and adds nothing, while 0.5 reaches chi 5. In the last case
  // distance 1 already lands in the pair (6, 4), so distance 3 never adds its 5.
  const std::vector<Case> cases = {
      {{3}, {5}},        // the first node below height 3 is chi 7
      {{4.5f}, {}},      // beyond the tributary's extent
      {{0}, {}},         // no node lies below height 0
      {{5, 3, 0.5f}, {5, -5}},
      // A residual from the reference's last pair ends the list.
      {{1, 3}, {-5}},
  };
  for (const Case& c : cases)
  {
    const std::vector<float> residuals = project_points(chi, elevation, c.distances);
    ASSERT_EQ(residuals.size(), c.residuals.size()) << "first distance " << c.distances[0];
    for (std::size_t i = 0; i < residuals.size(); ++i)
      EXPECT_NEAR(residuals[i], c.residuals[i], 1e-4);
  }
}

TEST(QelChiToolsCollinearity, AChannelProfileHoldsTheNodesItOwnsFromItsSource)
{
  TinyStore s;
  // Channel A owns 8 15 23 30 37, B owns 10 17 (it joins A at 23), D's
  // source 15 lies on A: its profile is that node alone.
  const std::vector<std::vector<int>> owned = {{8, 15, 23, 30, 37}, {10, 17}, {15}, {12, 19, 26, 33, 40}};
  // The position of a row in owned is the source key. Key 3 is the separate channel that ends at
  // node 40.
  for (int key = 0; key < 4; ++key)
  {
    // Chi starts with a stale value so that the size check fails if the call appends to the vector
    // instead of replacing its contents.
    std::vector<float> chi{-1}, elevation;
    s.store.get_chi_elevation_data_of_channel(s.tiny.flow, key, chi, elevation);
    const std::vector<int>& nodes = owned[static_cast<std::size_t>(key)];
    ASSERT_EQ(chi.size(), nodes.size()) << "key " << key;
    ASSERT_EQ(elevation.size(), nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
      // The comparison is exact because the profile should carry the raster values unchanged, with
      // no interpolation or rounding.
      EXPECT_EQ(chi[i], s.tiny.raster_at(s.tiny.chi, nodes[i])) << "key " << key << " node " << nodes[i];
      EXPECT_EQ(elevation[i], s.tiny.raster_at(s.tiny.dem, nodes[i]));
    }
  }
  // An unknown key ends the process, so the call runs in a child whose exit status and output can
  // be examined. Key 4 is the first one past the four sources.
  const qeltest::CommandResult missing = run_in_child([&] {
    std::vector<float> chi, elevation;
    s.store.get_chi_elevation_data_of_channel(s.tiny.flow, 4, chi, elevation);
  });
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.standard_output, "QelChiTools::get_chi_elevation_data_of_channel FATAL ERROR\n"
                                     "This source key is not in channel network\n");
}

TEST(QelChiToolsCollinearity, BasinTestScoresEveryPairWithResidualsAndLeavesOutThoseWithout)
{
  TinyStore s;
  std::vector<float> a_chi, a_elevation, b_chi, b_elevation;
  s.store.get_chi_elevation_data_of_channel(s.tiny.flow, 0, a_chi, a_elevation);
  s.store.get_chi_elevation_data_of_channel(s.tiny.flow, 1, b_chi, b_elevation);
  // B's source (node 10) lies above A's top in chi; its second node 17
  // falls between A's first two nodes (8 and 15).
  ASSERT_GT(b_chi[0], a_chi[0]);
  ASSERT_TRUE(a_chi[0] > b_chi[1] && b_chi[1] > a_chi[1]);
  // A's elevation is interpolated linearly at the chi of node 17, between node 15 (index 1) and
  // node 8 (index 0). B's source lies above A's top and is skipped, so this is the pair's only
  // residual.
  const float expected_residual =
      b_elevation[1] - (a_elevation[1] + (b_chi[1] - a_chi[1]) / (a_chi[0] - a_chi[1]) * (a_elevation[0] - a_elevation[1]));
  const float sigma = 0.5f;
  // With a single residual the likelihood is a single factor. For sigma 0.5 the divisor is 0.5, so
  // a residual of 1 would give exp(-2), about 0.135.
  const double expected_MLE = std::exp(-double(expected_residual) * expected_residual / (2.0 * sigma * sigma));

  for (bool trunk_only : {true, false})
  {
    // The 99 is a leftover that must be gone after the call, since the list is compared whole with
    // the expected pairs.
    std::vector<int> references{99}, tests;
    std::vector<float> MLEs, RMSEs;
    float basin_MLE = 0;
    {
      QelRecordedReport quiet;
      basin_MLE = s.store.test_all_segment_collinearity_by_basin(s.tiny.flow, trunk_only, 0, references, tests, MLEs,
                                                                 RMSEs, sigma);
    }
    // Pairs (0,1), (0,2) and, with all pairs, (1,2); channel D (key 2) has
    // one node, so its pairs have no residuals and no score.
    const std::vector<int> expected_references = trunk_only ? std::vector<int>{0, 0} : std::vector<int>{0, 0, 1};
    const std::vector<int> expected_tests = trunk_only ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 2};
    EXPECT_EQ(references, expected_references);
    EXPECT_EQ(tests, expected_tests);
    ASSERT_EQ(MLEs.size(), expected_tests.size());
    EXPECT_NEAR(MLEs[0], expected_MLE, 1e-6);
    // The root mean square of one residual is its absolute value.
    EXPECT_NEAR(RMSEs[0], std::fabs(expected_residual), 1e-6);
    for (std::size_t p = 1; p < MLEs.size(); ++p)
    {
      EXPECT_EQ(MLEs[p], -9999.0f);
      EXPECT_EQ(RMSEs[p], -9999.0f);
    }
    // The basin score equals that of the one scored pair, so the -9999 entries are left out of the
    // combination and not multiplied in.
    EXPECT_NEAR(basin_MLE, expected_MLE, 1e-6);

    std::vector<float> residuals;
    {
      QelRecordedReport quiet;
      residuals = s.store.retrieve_all_residuals_by_basin(s.tiny.flow, trunk_only, 0);
    }
    ASSERT_EQ(residuals.size(), 1u);
    EXPECT_FLOAT_EQ(residuals[0], expected_residual);
  }

  float pair_MLE = 0, no_pair = 0;
  {
    QelRecordedReport quiet;
    pair_MLE = s.store.test_segment_collinearity(s.tiny.flow, 0, 1, sigma);
    no_pair = s.store.test_segment_collinearity(s.tiny.flow, 0, 2, sigma);
  }
  EXPECT_NEAR(pair_MLE, expected_MLE, 1e-6);
  EXPECT_EQ(no_pair, -9999.0f);
}

TEST(QelChiToolsCollinearity, BasinTestAtChiFractionsScalesThemByTheTrunksExtent)
{
  TinyStore s;
  std::vector<float> a_chi, a_elevation, b_chi, b_elevation;
  s.store.get_chi_elevation_data_of_channel(s.tiny.flow, 0, a_chi, a_elevation);
  s.store.get_chi_elevation_data_of_channel(s.tiny.flow, 1, b_chi, b_elevation);
  const float trunk_extent = a_chi.front() - a_chi.back();
  const float b_extent = b_chi[0] - b_chi[1];
  // A fraction whose distance lies inside B's extent samples B's lowest
  // node; one beyond it samples nothing.
  const float inside = 0.5f * b_extent / trunk_extent, beyond = 1.5f * b_extent / trunk_extent;
  const float sigma = 0.5f;
  const float expected_residual =
      b_elevation[1] - (a_elevation[1] + (b_chi[1] - a_chi[1]) / (a_chi[0] - a_chi[1]) * (a_elevation[0] - a_elevation[1]));
  std::vector<int> references, tests;
  std::vector<float> MLEs, RMSEs;
  float inside_MLE = 0, beyond_MLE = 0;
  {
    QelRecordedReport quiet;
    inside_MLE = s.store.test_all_segment_collinearity_by_basin_using_points(s.tiny.flow, true, 0, references, tests,
                                                                             MLEs, RMSEs, sigma, {inside});
    // This check must come before the next call, which refills the same vectors.
    EXPECT_NEAR(MLEs[0], std::exp(-expected_residual * expected_residual / (2 * sigma * sigma)), 1e-6);
    beyond_MLE = s.store.test_all_segment_collinearity_by_basin_using_points(s.tiny.flow, true, 0, references, tests,
                                                                             MLEs, RMSEs, sigma, {beyond});
  }
  EXPECT_NEAR(inside_MLE, std::exp(-expected_residual * expected_residual / (2 * sigma * sigma)), 1e-6);
  EXPECT_EQ(MLEs[0], -9999.0f);
  // When no pair has a score the basin keeps the neutral value 1, while the entries of its pairs
  // hold -9999.
  EXPECT_EQ(beyond_MLE, 1.0f);
}

TEST(QelChiToolsCollinearity, AOneChannelBasinScoresOneWithoutPairs)
{
  TinyStore s;
  // The output vectors start filled so that finding them empty afterwards proves that the early
  // return for a single channel clears them too.
  std::vector<int> references{7}, tests{7};
  std::vector<float> MLEs{7}, RMSEs{7};
  float basin_MLE = 0;
  {
    QelRecordedReport report;
    basin_MLE =
        s.store.test_all_segment_collinearity_by_basin(s.tiny.flow, false, 1, references, tests, MLEs, RMSEs, 1.0f);
    EXPECT_EQ(report.text(QelReportChannel::Warning), "This basin only has one channel.\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }
  EXPECT_EQ(basin_MLE, 1.0f);
  EXPECT_TRUE(references.empty() && tests.empty() && MLEs.empty() && RMSEs.empty());
  std::vector<float> residuals;
  {
    QelRecordedReport quiet;
    residuals = s.store.retrieve_all_residuals_by_basin(s.tiny.flow, false, 1);
  }
  // Without pairs the list is not empty but holds one zero residual.
  EXPECT_EQ(residuals, std::vector<float>{0.0f});
}

TEST(QelChiToolsCollinearity, KeysOutsideTheStoreAreRefused)
{
  TinyStore s;
  // The store has basin keys 0 and 1, so these values sit just outside the range on either side.
  for (int basin : {2, -1})
  {
    const qeltest::CommandResult result = run_in_child([&] {
      std::vector<int> references, tests;
      std::vector<float> MLEs, RMSEs;
      s.store.test_all_segment_collinearity_by_basin(s.tiny.flow, true, basin, references, tests, MLEs, RMSEs, 1.0f);
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "Fatal error QelChiTools::test_all_segment_collinearity_by_basin\n"
                                      "You have selected a basin that doesn't exist!\n");
  }
  const qeltest::CommandResult residuals =
      run_in_child([&] { s.store.retrieve_all_residuals_by_basin(s.tiny.flow, true, 5); });
  EXPECT_EQ(residuals.exit_status, 1);

  QelRecordedReport report;
  // Unlike an unknown basin, an unknown source is not fatal: the call warns and returns 1. That
  // differs from the -9999 returned for two known channels without residuals.
  EXPECT_EQ(s.store.test_segment_collinearity(s.tiny.flow, 0, 9, 1.0f), 1.0f);
  EXPECT_EQ(report.text(QelReportChannel::Warning),
            "QelChiTools::test_segment_collinearity One of the sources is not in the channel network. Source is: 0\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
}
