// Knickpoint detection on denoised channel steepness: a steady landscape with
// a step in uplift (k_sn 40 below a chi value, 20 above it) and one without,
// and straight channels whose m_chi is chosen node by node.
#include "ChiDesignedChannels.hpp"
#include "ChiTestLandscape.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using chitest::DesignedChannels;
using Designs = std::vector<chitest::DesignedChannel>;
using chitest::RoutedLandscape;

namespace
{
// ---------------------------------------------------------------------------
// The stepped landscape
// ---------------------------------------------------------------------------

const float StepChi = 2.5f;
const float KsnAbove = 20.0f, KsnBelow = 40.0f;
const float Lambda = 10.0f;            // the chi-mapping program's lambda at m/n 0.45
const int MinimumSegmentLength = 10;   // nodes
const float NoiseThreshold = 2.0f;     // 10 % of the step

RoutedLandscape& landscape()
{
  static RoutedLandscape routed(120, 100);
  return routed;
}

// The chain on the landscape's channels with elevation a function of chi
// (+-0.5 m of noise), after segment fitting of every node (skip 0) at
// sigma 1 m.
QelChiTools knickpoint_store(float k_above, float k_below)
{
  RoutedLandscape& routed = landscape();
  QelRaster chi = routed.chi(0.45f);
  QelRaster elevation = chitest::profile_elevation(chi, StepChi, k_above, k_below, 0.5f);
  QelChiTools store(routed.flow);
  QelRecordedReport quiet;
  long seed = -7;
  ran3(&seed);
  store.chi_map_automator(routed.flow, routed.sources, routed.outlets, routed.baselevels, elevation,
                          routed.flow_distance, routed.drainage_area, chi, 80, 20, 0, MinimumSegmentLength, 1.0f);
  store.ksn_knickpoint_automator_no_file(routed.flow, 0.5f, Lambda, 10, 100, 4.0f, 10);
  return store;
}

// Composite knickpoints of one channel (by source key) with |Delta k_sn|
// above the noise threshold.
std::vector<int> knickpoints_of_channel(const QelChiTools& store, int source_key)
{
  std::vector<int> found;
  for (const auto& entry : store.get_FinalKsnKnickpointMap())
    if (store.get_SourceKeysMap().get(entry.first) == source_key && std::fabs(entry.second) > NoiseThreshold)
      found.push_back(entry.first);
  return found;
}

std::size_t position_in(const std::vector<int>& list, int node)
{
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), node) - list.begin());
}

// ---------------------------------------------------------------------------
// Designed channels
// ---------------------------------------------------------------------------

// Runs the detection steps up to the composites on a store filled from the
// designs: lambda 0 leaves m_chi as it is, so raw knickpoints fall where
// the design changes.
void detect(QelChiTools& store, DesignedChannels& designed, int window, float lambda = 0.0f)
{
  designed.fill(store);
  QelRecordedReport quiet;
  store.set_map_of_source_and_node(designed.flow, 5);
  store.TVD_on_my_ksn(lambda);
  store.ksn_knickpoint_detection_new(designed.flow);
  store.ksn_knickpoints_combining(designed.flow, window);
}

// A store filled from the designs with its segmented-elevation drops.
void fill_with_drops(QelChiTools& store, DesignedChannels& designed)
{
  designed.fill(store);
  QelRecordedReport quiet;
  store.calculate_segmented_elevation(designed.flow);
  store.set_map_of_source_and_node(designed.flow, 5);
  store.derive_the_segmented_elevation();
}

std::vector<int> at_positions(const std::vector<int>& nodes, const std::vector<std::size_t>& positions)
{
  std::vector<int> picked;
  for (std::size_t p : positions)
    picked.push_back(nodes[p]);
  return picked;
}

}  // namespace

// ===========================================================================
// The stepped landscape
// ===========================================================================

TEST(QelChiToolsKnickpoints, EachChannelCrossingAStepInUpliftGetsOneKnickpointAtTheStep)
{
  QelChiTools store = knickpoint_store(KsnAbove, KsnBelow);
  int crossing_channels = 0, one_sided_channels = 0;
  for (const auto& entry : store.get_SourceNodesMap())
  {
    const std::vector<int>& nodes = entry.second;
    // The step: the first node of the channel at or below the step's chi.
    std::size_t step = nodes.size();
    int above = 0, below = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
      const bool is_above = store.get_ChiMap().get(nodes[i]) > StepChi;
      (is_above ? above : below)++;
      if (!is_above && step == nodes.size())
        step = i;
    }
    const std::vector<int> knickpoints = knickpoints_of_channel(store, entry.first);
    if (nodes.size() >= 21 && (above == 0 || below == 0))
    {
      ++one_sided_channels;
      EXPECT_TRUE(knickpoints.empty()) << "channel " << entry.first << " lies on one side of the step";
    }
    // A channel with a fitted segment on each side of the step.
    if (nodes.size() < 21 || above < MinimumSegmentLength || below < MinimumSegmentLength)
      continue;
    ++crossing_channels;
    ASSERT_EQ(knickpoints.size(), 1u) << "channel " << entry.first;
    const int knickpoint = knickpoints[0];
    const float delta = store.get_FinalKsnKnickpointMap().get(knickpoint);
    EXPECT_LT(delta, 0.0f) << "steeper below the step: upstream minus downstream is negative";
    EXPECT_NEAR(std::fabs(delta), KsnBelow - KsnAbove, 0.1 * (KsnBelow - KsnAbove)) << "channel " << entry.first;
    // Denoising pulls each plateau of n nodes towards the other by lambda / n.
    const float denoised_step = (KsnBelow - KsnAbove) - Lambda * (1.0f / above + 1.0f / below);
    EXPECT_NEAR(std::fabs(delta), denoised_step, 0.5f) << "channel " << entry.first;
    const int centroid = store.get_KnickpointCentroidNodeMap().get(knickpoint);
    const long offset = static_cast<long>(position_in(nodes, centroid)) - static_cast<long>(step);
    EXPECT_LE(std::labs(offset), 2) << "channel " << entry.first << ": centroid " << offset << " nodes from the step";
  }
  EXPECT_GE(crossing_channels, 4);
  EXPECT_GE(one_sided_channels, 1);
}

TEST(QelChiToolsKnickpoints, ALandscapeWithoutAStepHasNoKnickpointAboveTheNoise)
{
  QelChiTools store = knickpoint_store(KsnAbove, KsnAbove);
  ASSERT_GT(store.get_TVDKsnMap().size(), 100u);
  for (const auto& entry : store.get_FinalKsnKnickpointMap())
    EXPECT_LE(std::fabs(entry.second), NoiseThreshold) << "knickpoint at node " << entry.first;
}

// ===========================================================================
// Channel lists, denoising and raw knickpoints
// ===========================================================================

TEST(QelChiToolsKnickpoints, ChannelListsAndTheirExtensionDownTheReceivers)
{
  DesignedChannels designed(Designs{{0, {5}}, {8, {5}}});
  QelChiTools store(designed.flow);
  designed.fill(store);
  store.set_map_of_source_and_node(designed.flow, 5);
  for (int key = 0; key < 2; ++key)
  {
    EXPECT_EQ(*store.get_SourceNodesMap().find(key), designed.nodes[key]);
    // Below the last kept node (row NRows - 4): three rows to the outlet,
    // which is its own receiver and repeats.
    const int last = designed.nodes[key].back();
    const int col = designed.flow.col_of_node(last);
    auto node_at = [&](int row) { return designed.flow.retrieve_node_from_row_and_column(row, col); };
    const int N = designed.NRows;
    EXPECT_EQ(*store.get_SourceExtensionNodesMap().find(key),
              (std::vector<int>{node_at(N - 3), node_at(N - 2), node_at(N - 1), node_at(N - 1), node_at(N - 1)}));
  }
  // Lengths: 10 m and 1 unit of chi per node.
  store.compute_basic_matrics_per_source_keys(designed.flow);
  EXPECT_FLOAT_EQ(store.get_SourceLengthMap().get(0), 10.0f * (designed.nodes[0].size() - 1));
  EXPECT_FLOAT_EQ(store.get_SourceChiLengthMap().get(1), 1.0f * (designed.nodes[1].size() - 1));
}

TEST(QelChiToolsKnickpoints, RawKnickpointsFallWhereTheDenoisedSteepnessChanges)
{
  // Channel 0: 24 nodes, 5 -> 7 at position 5 and 7 -> 3 at position 9.
  // Channel 1: 10 nodes (not denoised); channel 2: 5 nodes (not scanned).
  std::vector<float> design = {5, 5, 5, 5, 5, 7, 7, 7, 7};
  design.resize(24, 3.0f);
  DesignedChannels designed(Designs{{0, design}, {14, {4}}, {19, {4}}});
  ASSERT_EQ(designed.NRows, 28);
  QelChiTools store(designed.flow);
  std::string printed;
  {
    designed.fill(store);
    QelRecordedReport report;
    store.set_map_of_source_and_node(designed.flow, 5);
    store.TVD_on_my_ksn(0.0f);
    store.ksn_knickpoint_detection_new(designed.flow);
    EXPECT_EQ(report.count(QelReportChannel::Progress, "Denoising river #0with size 24\r"), 1u) << report.text();
    printed = report.text();
  }
  // Lambda 0: the denoiser says so once per denoised channel and returns m_chi.
  EXPECT_EQ(printed.find("Lambda = 0"), printed.rfind("Lambda = 0")) << printed;
  const std::vector<int>& channel = designed.nodes[0];
  for (int node : channel)
    EXPECT_EQ(store.get_TVDKsnMap().get(node), store.get_MChiMap().get(node));
  EXPECT_FALSE(store.get_TVDKsnMap().contains(designed.nodes[1][0]));

  EXPECT_EQ(*store.get_RawKnickpointNodesMap().find(0), at_positions(channel, {5, 9}));
  EXPECT_TRUE(store.get_RawKnickpointNodesMap().find(1)->empty()) << "6-20 nodes: an empty entry";
  EXPECT_FALSE(store.get_RawKnickpointNodesMap().contains(2)) << "fewer than 6 nodes: no entry";
  // Jumps above minus below; chi falls by 1 per node, so Cx = jump / -1 and
  // dksn/dchi, the derivative of the denoised m_chi along chi, is -Cx.
  EXPECT_FLOAT_EQ(store.get_RawKsnKnickpointMap().get(channel[5]), -2.0f);
  EXPECT_FLOAT_EQ(store.get_RawKsnKnickpointMap().get(channel[9]), 4.0f);
  EXPECT_DOUBLE_EQ(store.get_CxMap().get(channel[5]), 2.0);
  EXPECT_DOUBLE_EQ(store.get_CxMap().get(channel[9]), -4.0);
  EXPECT_FLOAT_EQ(store.get_DksnDchiMap().get(channel[5]), -2.0f);
  EXPECT_FLOAT_EQ(store.get_DksnDchiMap().get(channel[9]), 4.0f);
}

TEST(QelChiToolsKnickpoints, DenoisedValuesStayWithTheirNodesPastANodeAtChiZero)
{
  DesignedChannels designed(Designs{{0, {5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}}});
  const std::vector<int>& channel = designed.nodes[0];
  designed.set_chi(channel[10], 0.0f);
  QelChiTools store(designed.flow);
  detect(store, designed, 10);
  for (std::size_t i = 0; i < channel.size(); ++i)
  {
    if (i == 10)
      EXPECT_EQ(store.get_TVDKsnMap().get(channel[i]), -9999.0f) << "no denoised value at chi 0";
    else
      EXPECT_EQ(store.get_TVDKsnMap().get(channel[i]), store.get_MChiMap().get(channel[i])) << "position " << i;
  }
  // The pairs with the node at chi 0 are skipped.
  for (int raw : *store.get_RawKnickpointNodesMap().find(0))
    EXPECT_TRUE(raw != channel[10] && raw != channel[11]);
  EXPECT_TRUE(store.get_RawKsnKnickpointMap().contains(channel[14]));
}

// ===========================================================================
// Composite knickpoints
// ===========================================================================

TEST(QelChiToolsKnickpoints, GroupingJoinsSameSignNeighboursWithinTheWindow)
{
  DesignedChannels designed(Designs{{0, chitest::GroupingDesign}});
  const std::vector<int>& L = designed.nodes[0];
  QelChiTools store(designed.flow);
  detect(store, designed, 3);
  const std::vector<int> raw = *store.get_RawKnickpointNodesMap().find(0);
  ASSERT_EQ(raw, at_positions(L, {5, 8, 12, 16, 17, 20, 23}));

  // Window 3: 5-8 are 3 apart (one group), 8-12 four apart, 16 and 17 of
  // opposite sign, and 23 sits at the channel's last position.
  const std::vector<std::vector<int>> groups = store.group_local_kp(raw, L, designed.flow, 3);
  EXPECT_EQ(groups, (std::vector<std::vector<int>>{at_positions(L, {5, 8}), at_positions(L, {12}),
                                                   at_positions(L, {16}), at_positions(L, {17, 20}),
                                                   at_positions(L, {23})}));
  // Window 4 takes 12 into the first group.
  EXPECT_EQ(store.group_local_kp(raw, L, designed.flow, 4)[0], at_positions(L, {5, 8, 12}));

  // Composites, keyed by their first member, with IDs in order of formation.
  const std::vector<int> keys = at_positions(L, {5, 12, 16, 17, 23});
  const std::vector<float> sums = {2, 1, -2, 2, 1};
  ASSERT_EQ(store.get_FinalKsnKnickpointMap().size(), keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k)
  {
    EXPECT_FLOAT_EQ(store.get_FinalKsnKnickpointMap().get(keys[k]), sums[k]);
    EXPECT_EQ(store.get_KnickpointIdMap().get(keys[k]), static_cast<int>(k));
  }
  // A single member: sharpness 0, extent (k, k), its own centroid.
  EXPECT_EQ(store.get_KnickpointSharpnessMap().get(L[12]), 0.0f);
  EXPECT_EQ(store.get_KnickpointExtentMap().get(L[12]), std::make_pair(L[12], L[12]));
  EXPECT_EQ(store.get_KnickpointCentroidNodeMap().get(L[12]), L[12]);
  // Members at positions 5 and 8 (30 m apart), jumps 1 and 1: mean chi
  // halfway, between positions 6 and 7; the tie goes downstream, to 7.
  EXPECT_FLOAT_EQ(store.get_KnickpointSharpnessMap().get(L[5]), 30.0f);
  EXPECT_EQ(store.get_KnickpointExtentMap().get(L[5]), std::make_pair(L[5], L[8]));
  EXPECT_EQ(store.get_KnickpointCentroidNodeMap().get(L[5]), L[7]);
  EXPECT_EQ(store.get_KnickpointCentroidNodeMap().get(L[17]), L[19]);
}

TEST(QelChiToolsKnickpoints, SharpnessAndCentroidOfThreeMembers)
{
  DesignedChannels designed(Designs{{0, chitest::SharpnessDesign}});
  const std::vector<int>& L = designed.nodes[0];
  QelChiTools store(designed.flow);
  detect(store, designed, 3);
  ASSERT_EQ(*store.get_RawKnickpointNodesMap().find(0), at_positions(L, {13, 15, 16}));
  // Flow distances 130, 110 and 100 m: 0 + 20 + 30.
  EXPECT_FLOAT_EQ(store.get_FlowDistanceMap().get(L[13]), 130.0f);
  EXPECT_FLOAT_EQ(store.get_KnickpointSharpnessMap().get(L[13]), 50.0f);
  EXPECT_FLOAT_EQ(store.get_kp_sharpness_length(at_positions(L, {13, 15, 16}), designed.flow), 50.0f);
  EXPECT_FLOAT_EQ(store.get_dksn_from_composite_kp(at_positions(L, {13, 15, 16})), 3.0f);
  // Chi 13, 11 and 10, equal weights: mean 11.33; position 15 (chi 11) is
  // nearer than position 14 (chi 12).
  EXPECT_EQ(store.get_KnickpointCentroidNodeMap().get(L[13]), L[15]);
  EXPECT_EQ(store.get_ksn_centroid_coordinates(designed.flow, at_positions(L, {13, 15, 16}), L, 3.0f), L[15]);
  EXPECT_EQ(store.get_FlowDistanceMap().get(L[15]), 110.0f);
  // Re-running the combination restarts the IDs.
  store.ksn_knickpoints_combining(designed.flow, 3);
  EXPECT_EQ(store.get_KnickpointIdMap().get(L[13]), 0);
}

// ===========================================================================
// Stepped knickpoints, outliers and the chain
// ===========================================================================

TEST(QelChiToolsKnickpoints, SteppedKnickpointsAgainstWindowedStatisticsOfTheDrops)
{
  // A straight profile: every drop of the segmented elevation is 5, but the
  // first of the channel's 24, which is 0.
  DesignedChannels long_channel(Designs{{0, std::vector<float>(24, 5.0f)}});
  const std::vector<int>& L = long_channel.nodes[0];
  QelChiTools store(long_channel.flow);
  fill_with_drops(store, long_channel);
  EXPECT_EQ(store.get_SegDiffMap().get(L[0]), 0.0f);
  EXPECT_FLOAT_EQ(store.get_SegDiffMap().get(L[1]), 5.0f);

  // Window 10 (half 5): the windows of positions 0-5 hold the 0 (mean 4.5,
  // deviation 1.5, 4 x 1.5 > 5); the others only 5s (deviation 0).
  store.stepped_knickpoints_detection_v2(long_channel.flow, 10, 4.0f);
  for (std::size_t i = 0; i < L.size(); ++i)
  {
    const bool first_window = i <= 5;
    EXPECT_FLOAT_EQ(store.get_MeanSegDiffMap().get(L[i]), first_window ? 4.5f : 5.0f) << i;
    EXPECT_NEAR(store.get_StdSegDiffMap().get(L[i]), first_window ? 1.5f : 0.0f, 1e-5) << i;
    EXPECT_EQ(store.get_FinalSegelevKnickpointMap().contains(L[i]), !first_window) << i;
  }

  // A window of 1 node is empty: no statistics, no stepped knickpoint.
  QelChiTools fresh(long_channel.flow);
  fill_with_drops(fresh, long_channel);
  fresh.stepped_knickpoints_detection_v2(long_channel.flow, 1, 4.0f);
  EXPECT_TRUE(fresh.get_FinalSegelevKnickpointMap().empty());
  EXPECT_TRUE(std::isnan(fresh.get_MeanSegDiffMap().get(L[3])));
}

TEST(QelChiToolsKnickpoints, WindowsStayWithinTheDropsOfNodesAboveChiZero)
{
  DesignedChannels designed(Designs{{0, std::vector<float>(12, 5.0f)}});
  const std::vector<int>& L = designed.nodes[0];
  // The last two nodes at chi 0: V holds 10 drops for 12 nodes.
  designed.set_chi(L[10], 0.0f);
  designed.set_chi(L[11], 0.0f);
  QelChiTools store(designed.flow);
  fill_with_drops(store, designed);
  std::map<std::string, std::vector<float>> stats = store.get_windowed_stats_for_knickpoints(L, 4);
  ASSERT_EQ(stats["mean"].size(), L.size());
  // Every window holds 8 drops of V; the last windows are V[2, 10).
  std::vector<float> V;
  for (std::size_t i = 0; i < 10; ++i)
    V.push_back(store.get_SegDiffMap().get(L[i]));
  auto mean_of = [&](std::size_t first) {
    double sum = 0;
    for (std::size_t i = first; i < first + 8; ++i)
      sum += V[i];
    return sum / 8;
  };
  EXPECT_NEAR(stats["mean"][0], mean_of(0), 1e-4);
  EXPECT_NEAR(stats["mean"][5], mean_of(1), 1e-4);
  EXPECT_NEAR(stats["mean"][9], mean_of(2), 1e-4);
  EXPECT_NEAR(stats["mean"][11], mean_of(2), 1e-4);
}

TEST(QelChiToolsKnickpoints, OutlierMarksNeedAScoreStrictlyBeyondTheThreshold)
{
  DesignedChannels designed(Designs{{0, chitest::GroupingDesign}});
  const std::vector<int>& L = designed.nodes[0];
  QelChiTools store(designed.flow);
  detect(store, designed, 3);
  // Composite sums 2, 1, -2, 2, 1: median 1, deviation 1, scores 0.6745 x
  // (value - 1).
  store.ksn_knickpoint_outlier_automator(designed.flow, 0.6745f);
  for (const auto& entry : store.get_FinalKnickpointOutlierMap())
    EXPECT_EQ(entry.second, entry.first == L[16] ? 1 : 0);
  store.ksn_knickpoint_outlier_automator(designed.flow, 0.5f);
  EXPECT_EQ(store.get_FinalKnickpointOutlierMap().get(L[5]), 1);
  EXPECT_EQ(store.get_FinalKnickpointOutlierMap().get(L[12]), 0);
  // Per channel on dksn/dchi (1 at every raw knickpoint but -2 at 16): the
  // deviation is 0, so only the one value off the median is marked.
  for (int raw : *store.get_RawKnickpointNodesMap().find(0))
    EXPECT_EQ(store.get_OutlierMZSMap().get(raw), raw == L[16] ? 1 : 0);
}

TEST(QelChiToolsKnickpoints, TheChainReportsItsStepsAndRunsWithoutAnyKnickpoint)
{
  DesignedChannels designed(Designs{{0, std::vector<float>(24, 5.0f)}});
  QelChiTools store(designed.flow);
  designed.fill(store);
  std::string printed;
  {
    QelRecordedReport quiet;
    store.calculate_segmented_elevation(designed.flow);
    store.ksn_knickpoint_automator_no_file(designed.flow, 0.5f, 10.0f, 10, 100, 4.0f, 10);
    printed = quiet.text(QelReportChannel::Notice);
    EXPECT_TRUE(quiet.warnings().empty()) << quiet.text();
  }
  const std::vector<std::string> steps = {
      "Getting ready for the knickpoint detection algorithm ... OK\n",
      " Denoising the ksn or mchi and the differential segmenting elevation (Total Variation Denoising adapted from "
      "Brisolle, 2013) ...\n",
      " Extracting general metrics for rivers ... OK\n",
      "Detecting raw ksn knickpoints and stepped knickpoints for each source ...\n OK\n",
      "Combining ksn knickpoints ...\n OK\n",
      "Getting the stepped_knickpoints ...\n OK\n",
      "Generating some stats ... OK\n"};
  std::size_t at = 0;
  for (const std::string& step : steps)
  {
    const std::size_t found = printed.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << "\nin\n" << printed;
    at = found + step.size();
  }
  EXPECT_TRUE(store.get_RawKnickpointNodesMap().find(0)->empty());
  EXPECT_TRUE(store.get_FinalKsnKnickpointMap().empty());
  EXPECT_TRUE(store.get_FinalKnickpointOutlierMap().empty());
}

TEST(QelChiToolsKnickpoints, TheChainFindsSteppedKnickpointsWithItsDetectionWindow)
{
  // The straight profile again: drops 0 at position 0, 5 below it. The
  // chain's stepped knickpoints are the nodes whose detection window holds
  // no 0 (deviation 0, 5 >= 0); a window holding it has a deviation of at
  // least 1.5, which 4 x 1.5 > 5 keeps out, and the 0 itself is below any
  // positive threshold. A window of 10 (half 5) reaches the 0 from
  // positions 0-5, as above; a window of 4 (half 2) from positions 0-2 only
  // (positions 0-2 all take [0, 4), position 3 [1, 5)). The combining
  // window plays no part.
  const struct
  {
      int combining_window;
      int detection_window;
      std::size_t first_stepped;
  } cases[] = {{4, 10, 6}, {10, 4, 3}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.detection_window);
    DesignedChannels designed(Designs{{0, std::vector<float>(24, 5.0f)}});
    const std::vector<int>& L = designed.nodes[0];
    QelChiTools store(designed.flow);
    designed.fill(store);
    {
      QelRecordedReport quiet;
      store.calculate_segmented_elevation(designed.flow);
      store.ksn_knickpoint_automator_no_file(designed.flow, 0.5f, 0.0f, c.combining_window, c.detection_window,
                                             4.0f, 3);
    }
    ASSERT_EQ(store.get_SegDiffMap().get(L[0]), 0.0f);
    for (std::size_t i = 0; i < L.size(); ++i)
      EXPECT_EQ(store.get_FinalSegelevKnickpointMap().contains(L[i]), i >= c.first_stepped) << i;
  }
}

TEST(QelChiToolsKnickpoints, AnEmptyStoreEndsTheRun)
{
  DesignedChannels designed(Designs{{0, {5}}});
  for (const auto& run : std::vector<std::function<void(QelChiTools&)>>{
           [&](QelChiTools& s) { s.ksn_knickpoint_automator_no_file(designed.flow, 0.5f, 10, 10, 100, 4, 10); },
           [&](QelChiTools& s) { s.ksn_knickpoint_detection(designed.flow); },
           [&](QelChiTools& s) { s.get_previous_mchi_for_all_sources(designed.flow); },
           [&](QelChiTools& s) { s.prefilter_river_topography(designed.elevation, designed.flow, 1.0); }})
  {
    const qeltest::CommandResult result = qeltest::run_in_child([&] {
      QelChiTools store(designed.flow);
      run(store);
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "Cannot calculate segments since you have not calculated channel properties yet."))
        << result.standard_output;
  }
}

// ===========================================================================
// Tools no program calls
// ===========================================================================

TEST(QelChiToolsKnickpoints, LumpingAveragesSteepnessOverItsWindows)
{
  DesignedChannels designed(Designs{{0, {1, 2, 3, 4, 5, 6}}});
  const std::vector<int>& L = designed.nodes[0];
  QelChiTools store(designed.flow);
  designed.fill(store);
  store.set_map_of_source_and_node(designed.flow, 5);
  // Half window 2 over 1 ... 6: [0, i + 2) for i < 2, [i, i + 2) in the
  // middle, [i, 6) in the last two.
  store.lump_this_vec(L, 2);
  const std::vector<float> expected = {1.5f, 2.0f, 3.5f, 4.5f, 5.5f, 6.0f};
  for (std::size_t i = 0; i < L.size(); ++i)
    EXPECT_FLOAT_EQ(store.get_LumpedKsnMap().get(L[i]), expected[i]) << i;
  QelRecordedReport report;
  store.lump_my_ksn(3);
  EXPECT_EQ(report.text(QelReportChannel::Warning), "ignoring lumping on source 0: not enough nodes.\n");
  EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
}

TEST(QelChiToolsKnickpoints, KernelDensityOfTheRawKnickpointsSteepnessChange)
{
  // Raw knickpoints at positions 5 (dksn/dchi 1) and 8 (dksn/dchi 3).
  DesignedChannels designed(Designs{{0, {10, 10, 10, 10, 10, 9, 9, 9, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}}});
  const std::vector<int>& L = designed.nodes[0];
  QelChiTools store(designed.flow);
  detect(store, designed, 3);
  store.ksn_kp_KDE();
  // sigma 1, bandwidth 1.144 x 2^-0.2; density (phi(0) + phi(2 / h)) / (2 h).
  const double h = 1.144 * std::pow(2.0, -0.2);
  const double phi0 = 1 / std::sqrt(2 * std::acos(-1.0)), phi = phi0 * std::exp(-0.5 * (2 / h) * (2 / h));
  EXPECT_NEAR(store.get_KDEBandwidthMap().get(0), h, 1e-6);
  EXPECT_NEAR(store.get_KDEMap().get(L[5]), (phi0 + phi) / (2 * h), 1e-6);
  EXPECT_NEAR(store.get_KDEMap().get(L[8]), (phi0 + phi) / (2 * h), 1e-6);
}

TEST(QelChiToolsKnickpoints, PartialDenoisingAndSpikeRemoval)
{
  DesignedChannels designed(Designs{{0, std::vector<float>(10, 5.0f)}});
  const std::vector<int>& L = designed.nodes[0];
  QelChiTools store(designed.flow);
  designed.fill(store);
  // "begin" with count 10: the first 6 nodes; "middle": 2 ... 7; otherwise
  // from position 4 to the end.
  store.TVD_this_vec_v2(L, 1.0f, 10, "begin");
  for (std::size_t i = 0; i < L.size(); ++i)
    EXPECT_EQ(store.get_TVDKsnMap().contains(L[i]), i < 6) << i;
  QelChiTools middle(designed.flow);
  designed.fill(middle);
  middle.TVD_this_vec_v2(L, 1.0f, 10, "middle");
  for (std::size_t i = 0; i < L.size(); ++i)
    EXPECT_EQ(middle.get_TVDKsnMap().contains(L[i]), i >= 2 && i < 8) << i;
  EXPECT_FLOAT_EQ(middle.get_TVDKsnMap().get(L[4]), 5.0f);

  EXPECT_EQ(store.correct_TVD_vec({1, 2, 1, 3, 3}), (std::vector<double>{1, 1, 1, 3, 3}));
  EXPECT_EQ(store.correct_TVD_vec({4}), (std::vector<double>{4, 4}));
}
