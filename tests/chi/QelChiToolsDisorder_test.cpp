// The disorder statistic on the tiny network of ChiTinyNetwork.hpp with chi
// values set by hand, and its split and earlier forms on the steady-state
// landscape of ChiTestLandscape.hpp.
#include "ChiTestLandscape.hpp"
#include "ChiTinyNetwork.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

using chitest::TinyNetwork;

namespace
{
// Basin 0 of the tiny network holds channel A (nodes 8 15 23 30 37,
// elevations 5 4 3 2 1) and channel B (10 17, elevations 6 5); channel D
// owns no node. In order of elevation: 37 30 23 15 {8 17} 10.
const std::vector<int> BasinZeroNodes{37, 30, 23, 15, 8, 17, 10};

// Entry i of the argument belongs to BasinZeroNodes[i], so seven values are needed. The grid has 7
// columns: node 37 is row 5, column 2. The values must be in the raster before fill_chi_only
// passes chi on to the store.
float disorder_with_chi(const std::vector<float>& chi_in_elevation_order)
{
  TinyNetwork tiny;
  for (std::size_t i = 0; i < BasinZeroNodes.size(); ++i)
    tiny.chi.set_data_element(BasinZeroNodes[i] / 7, BasinZeroNodes[i] % 7, chi_in_elevation_order[i]);
  QelChiTools store(tiny.flow);
  QelRecordedReport quiet;
  tiny.fill_chi_only(store);
  return store.test_collinearity_by_basin_disorder(tiny.flow, 0);
}
}  // namespace

// The disorder is the sum of absolute chi steps, less the chi range, over that range. Chi 0 1 2 3
// 4 4 5 gives (5 - 5) / 5 = 0. In the second case, leaving the top node's -1 out of the range
// would give (9 - 4) / 4 = 1.25 instead of 0.8. Swapping the tied nodes 8 and 17 there still sums
// to 9. Constant chi gives 0 / 0, and as NaN equals nothing, it needs isnan.
TEST(QelChiToolsDisorder, DisorderMeasuresHowFarChiFallsBackAsElevationRises)
{
  // Chi never falling with elevation (8 and 17 share elevation 5 and chi 4).
  EXPECT_EQ(disorder_with_chi({0, 1, 2, 3, 4, 4, 5}), 0.0f);
  // Steps 1 1 1 1 0.5 4.5 sum to 9; the range of all values, the highest
  // node's included, is 4 - (-1) = 5: (9 - 5) / 5.
  EXPECT_FLOAT_EQ(disorder_with_chi({0, 1, 2, 3, 4, 3.5f, -1}), 0.8f);
  // One chi for every node: no range.
  EXPECT_TRUE(std::isnan(disorder_with_chi({1, 1, 1, 1, 1, 1, 1})));
}

TEST(QelChiToolsDisorder, BasinsOfFewerThanFourChannelsHaveNoSubsets)
{
  TinyNetwork tiny;
  QelChiTools store(tiny.flow);
  {
    QelRecordedReport quiet;
    tiny.fill_chi_only(store);
  }
  std::vector<float> subsets, old_subsets;
  std::map<std::vector<int>, std::vector<float>> keyed;
  {
    QelRecordedReport report;
    subsets = store.test_collinearity_by_basin_disorder_with_uncert(tiny.flow, 0);
    keyed = store.test_collinearity_by_basin_disorder_with_uncert_retain_key(tiny.flow, 1);
    old_subsets = store.TEST_FUNCTION_OLD_DISORDER_DO_NOT_USE(tiny.flow, 0);
    // The full text equals the warnings' text, so the three calls report nothing on another
    // channel.
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
    EXPECT_EQ(qeltest::lines_of(report.text(QelReportChannel::Warning)),
              std::vector<std::string>(3, "Not enough channels in this basin! I am returning a nodata vector."));
  }
  EXPECT_EQ(subsets, std::vector<float>{-9999.0f});
  EXPECT_EQ(old_subsets, std::vector<float>{-9999.0f});
  // The keyed form marks nodata in both places: a single key {-9999} holding the single value
  // -9999.
  const std::map<std::vector<int>, std::vector<float>> nodata{{{-9999}, {-9999.0f}}};
  EXPECT_EQ(keyed, nodata);
  // A single channel is always in order.
  float single = 1;
  {
    QelRecordedReport quiet;
    single = store.test_collinearity_by_basin_disorder(tiny.flow, 1);
  }
  EXPECT_EQ(single, 0.0f);

  // The network's basins are 0 and 1, so these are the nearest invalid numbers on either side. The
  // calls run in a child process because the fatal error ends the process with status 1.
  for (int basin : {2, -1})
  {
    const qeltest::CommandResult result =
        qeltest::run_in_child([&] { store.test_collinearity_by_basin_disorder(tiny.flow, basin); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "Fatal error QelChiTools::test_all_segment_collinearity_by_basin_disorder\n"
                                      "You have selected a basin that doesn't exist!\n");
  }
}

// Runs the split form step by step (combine the sources, fetch elevation and chi, sort, then
// compute) and expects the values the one-call form gives for the same basin.
TEST(QelChiToolsDisorder, SplitSubsetTestGivesTheSubsetDisordersFromPreparedValues)
{
  chitest::RoutedLandscape routed(80, 64);
  QelChiTools store(routed.flow);
  std::vector<int> n_channels, first_key;
  {
    QelRecordedReport quiet;
    routed.fill_chi_only(store, 0.45f);
    // Replaces the chi computed with 0.45. It has to come before both forms are run, so that they
    // read the same chi values.
    store.update_chi_data_map(routed.flow, 1.0f, 0.35f);
    store.baselevel_and_source_splitter(n_channels, first_key);
  }
  // The basin with the most channels, since a basin needs at least four to have subsets.
  const int basin =
      static_cast<int>(std::max_element(n_channels.begin(), n_channels.end()) - n_channels.begin());

  std::map<int, int> index_of_key, key_of_index;
  std::vector<std::vector<int>> combination_list;
  std::vector<int> basin_nodes, all_keys;
  std::vector<float> expected;
  {
    QelRecordedReport quiet;
    store.precombine_sources_for_disorder_with_uncert_opti(routed.flow, basin, index_of_key, key_of_index,
                                                           combination_list, basin_nodes, all_keys, 3);
    // Taken from the same store state as the split run, with no chi update in between.
    expected = store.test_collinearity_by_basin_disorder_with_uncert(routed.flow, basin);
  }
  const int n = n_channels[static_cast<std::size_t>(basin)];
  ASSERT_EQ(static_cast<int>(key_of_index.size()), n);
  EXPECT_EQ(all_keys.size(), store.get_NodeSequence().size());
  ASSERT_EQ(combination_list.size(), expected.size());
  // Combinations hold channel indices, not source keys. They start at 1 because index 0, the
  // trunk, belongs to every subset and is not listed.
  EXPECT_EQ(combination_list[0], (std::vector<int>{1, 2, 3}));

  // The basin's chi and source keys in ascending order of elevation.
  std::vector<float> elevation, chi, sorted_elevation, chi_by_elevation;
  // Both vectors follow basin_nodes: entry i of each belongs to basin_nodes[i], which lets one
  // permutation serve for all of them.
  elevation.resize(basin_nodes.size());
  chi.resize(basin_nodes.size());
  store.update_elevation_vector_for_opti_disorder_with_uncert(basin_nodes, elevation);
  store.update_chi_vector_for_opti_disorder_with_uncert(basin_nodes, chi);
  std::vector<std::size_t> order;
  // order[i] is the position in basin_nodes of the i-th lowest node. Chi and source keys are
  // rearranged with this same permutation; sorting them separately could pair tied nodes with the
  // wrong values.
  matlab_float_sort(elevation, sorted_elevation, order);
  matlab_float_reorder(chi, order, chi_by_elevation);
  std::vector<int> keys_by_elevation;
  for (std::size_t i : order)
    keys_by_elevation.push_back(store.get_SourceKeysMap().get(basin_nodes[i]));

  std::vector<int> node_counts;
  const std::vector<float> disorders = store.opti_collinearity_by_basin_disorder_with_uncert_retain_key(
      routed.flow, basin, index_of_key, key_of_index, chi_by_elevation, sorted_elevation, keys_by_elevation,
      basin_nodes, combination_list, node_counts);
  ASSERT_EQ(disorders.size(), expected.size());
  ASSERT_EQ(node_counts.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); ++j)
  {
    // The absolute 1e-6 leaves some room when the expected disorder is 0. For a disorder of 2 the
    // allowance is 2.1e-5.
    EXPECT_NEAR(disorders[j], expected[j], 1e-5 * std::fabs(expected[j]) + 1e-6) << "combination " << j;
    int nodes_of_subset = 0;
    for (int key : keys_by_elevation)
      if (key == key_of_index[0] || key == key_of_index[combination_list[j][0]] ||
          key == key_of_index[combination_list[j][1]] || key == key_of_index[combination_list[j][2]])
        ++nodes_of_subset;
    EXPECT_EQ(node_counts[j], nodes_of_subset);
  }

  // The earlier form: its own range, and a notice before every value.
  QelRecordedReport report;
  // Only the number of values is compared, because this form's different range gives no reason for
  // them to equal expected.
  const std::vector<float> old_disorders = store.TEST_FUNCTION_OLD_DISORDER_DO_NOT_USE(routed.flow, basin);
  ASSERT_EQ(old_disorders.size(), expected.size());
  const std::string text = report.text(QelReportChannel::Warning);
  EXPECT_EQ(report.text(), text);
  EXPECT_EQ(qeltest::lines_of(text).size(), expected.size());
  // The minimum printed between the two fragments varies, so each side of it is matched
  // separately, once per subset.
  EXPECT_EQ(report.count(QelReportChannel::Warning, "BUGDETECTED:: CHI MIN="), expected.size()) << text;
  EXPECT_EQ(report.count(QelReportChannel::Warning, " BUT CHI_MIN_USED=10000\n"), expected.size()) << text;
}

TEST(QelChiToolsDisorder, SubsetDisordersMatchEachSubsetSummedOnItsOwnBitForBit)
{
  // Each subset's disorder gathered and summed from scratch: the trunk and
  // three channels' nodes in order of elevation (ties in NodeSequence
  // order), the chi steps summed one after another in single precision,
  // over the range of their chi.
  chitest::RoutedLandscape routed(80, 64);
  QelChiTools store(routed.flow);
  std::vector<int> n_channels, first_key;
  {
    QelRecordedReport quiet;
    routed.fill_chi_only(store, 0.45f);
    store.baselevel_and_source_splitter(n_channels, first_key);
  }
  const int basin =
      static_cast<int>(std::max_element(n_channels.begin(), n_channels.end()) - n_channels.begin());
  std::map<int, int> index_of_key, key_of_index;
  std::vector<std::vector<int>> combination_list;
  std::vector<int> basin_nodes, all_keys;
  {
    QelRecordedReport quiet;
    store.precombine_sources_for_disorder_with_uncert_opti(routed.flow, basin, index_of_key, key_of_index,
                                                           combination_list, basin_nodes, all_keys, 3);
  }
  // With seven channels, the trunk and indices 1 and 2 are common to {1, 2, 3}, {1, 2, 4}, {1, 2,
  // 5} and {1, 2, 6}.
  ASSERT_GE(key_of_index.size(), 7u) << "several subsets share their first three channels";

  // Only chi changes from round to round. The combinations and basin nodes rest on the channels,
  // so they are built once and reused.
  for (float m_over_n : {0.2f, 0.35f, 0.6f})
  {
    std::vector<float> disorders;
    {
      QelRecordedReport quiet;
      store.update_chi_data_map(routed.flow, 1.0f, m_over_n);
      disorders = store.test_collinearity_by_basin_disorder_with_uncert(routed.flow, basin);
    }
    ASSERT_EQ(disorders.size(), combination_list.size());
    for (std::size_t j = 0; j < combination_list.size(); ++j)
    {
      std::vector<int> keys{key_of_index[0]};
      for (int index : combination_list[j])
        keys.push_back(key_of_index[index]);
      std::vector<int> nodes;
      for (int node : basin_nodes)
        if (std::find(keys.begin(), keys.end(), store.get_SourceKeysMap().get(node)) != keys.end())
          nodes.push_back(node);
      // The sort must be stable: tied nodes keep their order from basin_nodes. Swapping them would
      // change the sequence of float additions and could change the last bits of the sum.
      std::stable_sort(nodes.begin(), nodes.end(), [&](int a, int b) {
        return store.get_ElevationMap().get(a) < store.get_ElevationMap().get(b);
      });
      // Kept in float on purpose: a double accumulator would round differently and break the
      // bitwise match.
      float steps = 0.0f, lowest = store.get_ChiMap().get(nodes[0]), highest = lowest;
      for (std::size_t i = 1; i < nodes.size(); ++i)
      {
        const float chi = store.get_ChiMap().get(nodes[i]);
        steps += std::fabs(chi - store.get_ChiMap().get(nodes[i - 1]));
        lowest = std::min(lowest, chi);
        highest = std::max(highest, chi);
      }
      // Rewriting this as steps / range - 1 is equal on paper but rounds differently.
      const float expected = (steps - (highest - lowest)) / (highest - lowest);
      // Comparing bytes is stricter than ==, which would accept -0 for 0.
      ASSERT_EQ(std::memcmp(&disorders[j], &expected, sizeof(float)), 0)
          << "m/n " << m_over_n << ", subset " << j << ": " << disorders[j] << " instead of " << expected;
    }
  }
}
