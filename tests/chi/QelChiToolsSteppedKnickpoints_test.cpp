// Stepped knickpoint candidates and their composites, the older grouping of
// adjacent knickpoints, receiving channels and the knickpoint columns.
#include "ChiDesignedChannels.hpp"
#include "ChiTinyNetwork.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

using chitest::DesignedChannels;
using Designs = std::vector<chitest::DesignedChannel>;

namespace
{
std::vector<int> at_positions(const std::vector<int>& nodes, const std::vector<std::size_t>& positions)
{
  std::vector<int> picked;
  for (std::size_t p : positions)
    picked.push_back(nodes[p]);
  return picked;
}

// The grouping design (raw knickpoints at 5, 8, 12, 16, 17, 20, 23) and a
// straight channel, through the chain at lambda 0 with a stepped window of
// 10 and a grouping window of 3.
struct SteppedRun
{
    DesignedChannels designed{Designs{{0, chitest::GroupingDesign}, {0, std::vector<float>(24, 5.0f)}}};
    QelChiTools store{designed.flow};

    SteppedRun()
    {
      designed.fill(store);
      QelRecordedReport quiet;
      store.calculate_segmented_elevation(designed.flow);
      store.ksn_knickpoint_automator_no_file(designed.flow, 0.5f, 0.0f, 10, 10, 4.0f, 3);
    }
};
}  // namespace

TEST(QelChiToolsSteppedKnickpoints, OldGroupingKeepsAGroupOpenWhileKnickpointsAreAdjacent)
{
  DesignedChannels designed(Designs{{0, std::vector<float>(12, 5.0f)}});
  QelChiTools store(designed.flow);
  const std::vector<int>& L = designed.nodes[0];
  // 3 follows 2, so the group stays open; 7 is adjacent to neither 3 nor 9
  // and closes it; 9 is the last.
  EXPECT_EQ(store.old_group_local_kp(at_positions(L, {2, 3, 7, 9}), L, designed.flow),
            (std::vector<std::vector<int>>{at_positions(L, {2, 3, 7}), at_positions(L, {9})}));
  // The first knickpoint alone when the second does not follow it; 6
  // follows 5, which keeps the group open for 9.
  EXPECT_EQ(store.old_group_local_kp(at_positions(L, {2, 5, 6, 9}), L, designed.flow),
            (std::vector<std::vector<int>>{at_positions(L, {2}), at_positions(L, {5, 6, 9})}));
  EXPECT_EQ(store.old_group_local_kp(at_positions(L, {4}), L, designed.flow),
            (std::vector<std::vector<int>>{at_positions(L, {4})}));
  EXPECT_TRUE(store.old_group_local_kp({}, L, designed.flow).empty());
}

TEST(QelChiToolsSteppedKnickpoints, CandidatesAreChangesOfTheDenoisedSteepness)
{
  SteppedRun run;
  const std::vector<int>& L = run.designed.nodes[0];
  // A channel whose denoised m_chi is constant has no candidate.
  run.store.raw_stepped_knickpoint_detection(1, run.designed.nodes[1]);
  EXPECT_TRUE(run.store.get_RawSteppedKnickpointNodesMap().find(1)->empty());
  run.store.raw_stepped_knickpoint_detection(0, L);
  const std::vector<int> candidates = at_positions(L, {5, 8, 12, 16, 17, 20, 23});
  EXPECT_EQ(*run.store.get_RawSteppedKnickpointNodesMap().find(0), candidates);
  for (int node : candidates)
    EXPECT_EQ(run.store.get_SegelevDropMap().get(node), run.store.get_SegDiffMap().get(node));

  // Composites as for the ksn knickpoints, summing the drops.
  run.store.stepped_knickpoints_combining(run.designed.flow, 3);
  const float first_pair = run.store.get_SegDiffMap().get(L[5]) + run.store.get_SegDiffMap().get(L[8]);
  EXPECT_FLOAT_EQ(run.store.get_FinalSegelevKnickpointMap().get(L[5]), first_pair);
  EXPECT_FLOAT_EQ(run.store.get_SteppedKnickpointSharpnessMap().get(L[5]), 30.0f);
  EXPECT_EQ(run.store.get_SteppedKnickpointCentroidNodeMap().get(L[12]), L[12]);
  EXPECT_FLOAT_EQ(run.store.get_dseg_drop_from_composite_kp(at_positions(L, {5, 8})), first_pair);
  // No IDs are given to stepped composites.
  EXPECT_EQ(run.store.get_KnickpointIdMap().size(), 5u);
}

TEST(QelChiToolsSteppedKnickpoints, KnickpointColumnsHaveCompositeRowsFirst)
{
  SteppedRun run;
  const QelChiTools& store = run.store;
  std::map<std::string, std::vector<int>> integers = run.store.get_integer_vecdata_for_knickpoint_analysis(run.designed.flow);
  std::map<std::string, std::vector<float>> floats = run.store.get_float_vecdata_for_knickpoint_analysis(run.designed.flow);
  for (const char* name : {"nodeID", "row", "col", "source_key", "basin_key", "sign"})
    ASSERT_EQ(integers[name].size(), integers["nodeID"].size()) << name;
  for (const char* name : {"delta_ksn", "x", "y", "elevation", "flow_distance", "drainage_area", "chi", "delta_zseg"})
    ASSERT_EQ(floats[name].size(), integers["nodeID"].size()) << name;

  const std::size_t n_composites = store.get_FinalKsnKnickpointMap().size();
  ASSERT_EQ(n_composites, 5u);
  ASSERT_GT(integers["nodeID"].size(), n_composites) << "the straight channel gives stepped rows";
  std::size_t i = 0;
  for (const auto& entry : store.get_FinalKsnKnickpointMap())
  {
    const int centroid = store.get_KnickpointCentroidNodeMap().get(entry.first);
    EXPECT_EQ(integers["nodeID"][i], centroid);
    EXPECT_EQ(floats["delta_ksn"][i], entry.second);
    EXPECT_EQ(integers["sign"][i], entry.second > 0 ? 1 : -1);
    EXPECT_EQ(floats["delta_zseg"][i], store.get_FinalSegelevKnickpointMap().get(centroid));
    ++i;
  }
  for (; i < integers["nodeID"].size(); ++i)
  {
    const int node = integers["nodeID"][i];
    EXPECT_EQ(floats["delta_ksn"][i], 0.0f);
    EXPECT_EQ(integers["sign"][i], 1);
    EXPECT_EQ(floats["delta_zseg"][i], store.get_FinalSegelevKnickpointMap().get(node));
    EXPECT_EQ(integers["row"][i], run.designed.flow.get_NodeRow()[node]);
    EXPECT_EQ(floats["x"][i], 500000.0f + run.designed.flow.get_NodeCol()[node] * 10.0f + 5.0f);
  }
}

TEST(QelChiToolsSteppedKnickpoints, EachChannelIsRelatedToTheChannelBelowItsEnd)
{
  chitest::TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
  }
  store.get_previous_mchi_for_all_sources(tiny.flow);
  // A (key 0) and C (key 3) end at their own base levels; B (key 1) ends at
  // 23 on A, whose receiver 30 is A's; D (key 2) owns no node.
  std::vector<std::pair<int, int>> relations;
  for (const auto& entry : store.get_ReceivingSourceKeyMap())
    relations.emplace_back(entry.first, entry.second);
  EXPECT_EQ(relations, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {3, 3}}));
  EXPECT_EQ(store.get_ReceivingMChiMap().size(), 3u);
}
