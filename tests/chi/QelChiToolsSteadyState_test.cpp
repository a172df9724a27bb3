// The chi store on a steady-state stream-power landscape (U, K, m/n 0.45,
// n = 1), where elevation is (U / K) chi at m/n 0.45 and A_0 = 1: channel
// steepness, segment fitting, the scatter of elevation against chi at other
// concavities, and the slope-area regression.
#include "ChiTestLandscape.hpp"
#include "TestSupport.hpp"
#include "chi/QelChiTools.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

using chitest::RoutedLandscape;
using chitest::SteadyMChi;

namespace
{
RoutedLandscape& landscape()
{
  static RoutedLandscape routed(48, 40);
  return routed;
}

// Root mean square residual of elevation about the best straight line in
// chi, basin by basin, over all channel nodes.
double elevation_chi_scatter(float m_over_n)
{
  QelChiTools store(landscape().flow);
  {
    QelRecordedReport quiet;
    landscape().fill_chi_only(store, m_over_n);
  }
  std::map<std::string, std::vector<float>> values = store.get_float_vecdata_for_m_chi(landscape().flow);
  std::map<std::string, std::vector<int>> keys = store.get_integer_vecdata_for_m_chi(landscape().flow);
  std::map<int, std::pair<std::vector<float>, std::vector<float>>> by_basin;
  for (std::size_t i = 0; i < values["chi"].size(); ++i)
  {
    by_basin[keys["basin_key"][i]].first.push_back(values["chi"][i]);
    by_basin[keys["basin_key"][i]].second.push_back(values["elevation"][i]);
  }
  double sum_squares = 0;
  std::size_t count = 0;
  for (auto& basin : by_basin)
  {
    std::vector<float> residuals;
    if (basin.second.first.size() < 3)
      continue;
    simple_linear_regression(basin.second.first, basin.second.second, residuals);
    for (float r : residuals)
      sum_squares += static_cast<double>(r) * r;
    count += residuals.size();
  }
  return std::sqrt(sum_squares / static_cast<double>(count));
}
}  // namespace

TEST(QelChiToolsSteadyState, TheLibraryRoutesTheSolversLandscapeAsTheSolverDid)
{
  const RoutedLandscape& routed = landscape();
  ASSERT_EQ(routed.flow.get_NDataNodes(), 48 * 40);
  EXPECT_EQ(routed.flow.get_Receivers(), routed.landscape.receivers);
  EXPECT_GE(routed.sources.size(), 4u);
}

TEST(QelChiToolsSteadyState, SegmentFittingGivesUOverKOnEveryChannelNodeInOneSegmentPerChannel)
{
  QelChiTools store(landscape().flow);
  {
    QelRecordedReport quiet;
    landscape().fill_segments(store, 0.45f);
  }
  const std::vector<int>& nodes = store.get_NodeSequence();
  ASSERT_GT(nodes.size(), 100u);
  std::map<int, std::pair<float, float>> m_chi_range_of_channel;
  for (int node : nodes)
  {
    const float m_chi = store.get_MChiMap().get(node);
    EXPECT_NEAR(m_chi, SteadyMChi, 0.02 * SteadyMChi) << "node " << node;
    const int key = store.get_SourceKeysMap().get(node, -1);
    auto range = m_chi_range_of_channel.emplace(key, std::make_pair(m_chi, m_chi)).first;
    range->second.first = std::min(range->second.first, m_chi);
    range->second.second = std::max(range->second.second, m_chi);
    // The segmented elevation lies on the fitted line through the profile.
    EXPECT_NEAR(store.get_SegmentedElevationMap().get(node), store.get_ElevationMap().get(node),
                0.01 * store.get_ElevationMap().get(node) + 0.05);
  }
  // One segment per channel: no break in m_chi along any channel.
  for (const auto& channel : m_chi_range_of_channel)
    EXPECT_LT(channel.second.second - channel.second.first, 1e-3 * SteadyMChi) << "channel " << channel.first;
}

// Chi with the channel threshold as its area threshold leaves every channel
// head whose drainage area equals the threshold without chi. The fitters
// leave such nodes out: no node of the store has nodata chi, and the fitted
// steepness is still the landscape's.
TEST(QelChiToolsSteadyState, HeadsAtTheChiThresholdAreLeftOutOfTheFits)
{
  RoutedLandscape& routed = landscape();
  QelFlowInfo& flow = routed.flow;
  const float cell_area = flow.get_DataResolution() * flow.get_DataResolution();
  QelRaster chi = flow.get_upslope_chi_from_all_baselevel_nodes(0.45f, 1.0f, chitest::ChannelThreshold * cell_area);
  const float ndv = static_cast<float>(flow.get_NoDataValue());
  auto chi_of = [&](int node) { return chi.get_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node]); };
  std::set<int> without_chi;
  for (int source : routed.sources)
    for (int node = source; chi_of(node) == ndv; node = flow.get_Receivers()[node])
      without_chi.insert(node);
  std::size_t heads_at_threshold = 0;
  for (int source : routed.sources)
    heads_at_threshold += flow.get_NContributingNodes()[source] == chitest::ChannelThreshold;
  ASSERT_GT(heads_at_threshold, 0u);
  ASSERT_GE(without_chi.size(), heads_at_threshold);

  QelChiTools fitted(flow), rudimentary(flow), chi_only(flow);
  QelRecordedReport output;
  fitted.chi_map_automator(routed.flow, routed.sources, routed.outlets, routed.baselevels, routed.landscape.dem,
                           routed.flow_distance, routed.drainage_area, chi, 80, 20, 2, 10, 10.0f);
  rudimentary.chi_map_automator_rudimentary(routed.flow, routed.sources, routed.outlets, routed.baselevels,
                                            routed.landscape.dem, routed.flow_distance, routed.drainage_area, chi,
                                            5);
  chi_only.chi_map_automator_chi_only(routed.flow, routed.sources, routed.outlets, routed.baselevels,
                                      routed.landscape.dem, routed.flow_distance, routed.drainage_area, chi);
  const std::string warning = "WARNING: " + std::to_string(without_chi.size()) +
                              " channel nodes have no chi value (their drainage area is not above the chi area "
                              "threshold); they are left out of the segment fits and of the channel data.\n";
  // The segment fitter says so once, counting them.
  ASSERT_EQ(output.count(QelReportChannel::Warning, warning), 1u) << output.text();
  for (const QelReportMessage& message : output.warnings())
    if (message.Text == warning)
    {
      EXPECT_EQ(message.Count, static_cast<long long>(without_chi.size()));
    }

  // The segment fitter's store: every channel node with chi, none without.
  std::set<int> fitted_nodes(fitted.get_NodeSequence().begin(), fitted.get_NodeSequence().end());
  EXPECT_EQ(fitted_nodes.size() + without_chi.size(), chi_only.get_NodeSequence().size());
  for (int node : chi_only.get_NodeSequence())
    EXPECT_NE(fitted_nodes.count(node) == 1, without_chi.count(node) == 1) << "node " << node;
  for (int node : fitted.get_NodeSequence())
  {
    EXPECT_NE(fitted.get_ChiMap().get(node), ndv) << "node " << node;
    EXPECT_NEAR(fitted.get_MChiMap().get(node), SteadyMChi, 0.02 * SteadyMChi) << "node " << node;
  }
  // The moving-window regression: no window takes a node without chi.
  ASSERT_FALSE(rudimentary.get_NodeSequence().empty());
  for (int node : rudimentary.get_NodeSequence())
  {
    EXPECT_EQ(without_chi.count(node), 0u) << "node " << node;
    const float m_chi = rudimentary.get_MChiMap().get(node);
    if (m_chi != ndv)
    {
      EXPECT_NEAR(m_chi, SteadyMChi, 0.02 * SteadyMChi) << "node " << node;
    }
  }
  // The chi-only store keeps the nodes as the chi raster gives them.
  for (int node : without_chi)
    EXPECT_EQ(chi_only.get_ChiMap().get(node), ndv) << "node " << node;
}

TEST(QelChiToolsSteadyState, ElevationScattersMoreAboutChiAwayFromTheTrueConcavity)
{
  const double at_true = elevation_chi_scatter(0.45f);
  const double at_low = elevation_chi_scatter(0.3f);
  const double at_high = elevation_chi_scatter(0.6f);
  EXPECT_LT(at_true, 0.01);
  EXPECT_GT(at_low, 10 * at_true + 0.1);
  EXPECT_GT(at_high, 10 * at_true + 0.1);
}

TEST(QelChiToolsSteadyState, BootstrapSlopeAreaRegressionHasTheConcavityAsSlope)
{
  QelChiTools store(landscape().flow);
  qeltest::ScratchDir dir;
  std::vector<int> midpoints;
  std::vector<float> slopes;
  {
    QelRecordedReport quiet;
    landscape().fill_chi_only(store, 0.45f);
    store.get_slope_area_data(landscape().flow, 1.0f, midpoints, slopes);
    long seed = -11;  // fixes the generator; the regression's clock seed then only continues it
    ran3(&seed);
    store.bootstrap_slope_area_data(landscape().flow, midpoints, slopes, 200, 0.8f, dir.file("sa_boot.csv"));
  }
  ASSERT_FALSE(slopes.empty());
  // Points per main stem: a head channel of a few nodes spans too little
  // drainage area to pin a regression slope, so its basin is not judged.
  std::map<int, int> main_stem_points;
  for (int midpoint : midpoints)
    ++main_stem_points[store.get_SourceKeysMap().get(midpoint)];
  for (float slope : slopes)
    EXPECT_GT(slope, 0.0f);
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("sa_boot.csv"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "basin_key,MS_minimum,MS_first_quartile,MS_median,MS_third_quartile,MS_maximum,MS_MAD,"
                      "All_minimum,All_first_quartile,All_median,All_third_quartile,All_maximum,All_MAD");
  int basins_judged = 0;
  for (std::size_t i = 1; i < lines.size(); ++i)
  {
    std::vector<float> row;
    for (const std::string& field : qeltest::fields_of(lines[i]))
      row.push_back(std::stof(field));
    ASSERT_EQ(row.size(), 13u) << lines[i];
    const int main_stem_key = store.get_SourceKeysMap().get(store.get_BasinFirstSourceNodeMap().get(int(row[0])));
    if (main_stem_points[main_stem_key] < 15)
      continue;
    ++basins_judged;
    EXPECT_NEAR(row[3], -0.45, 0.05) << "main-stem median, " << lines[i];
    EXPECT_NEAR(row[9], -0.45, 0.05) << "basin median, " << lines[i];
  }
  EXPECT_GE(basins_judged, 3);
}
