// Channel profiles: elevation, drainage area and chi along traced channels,
// slopes, the channel head of a chi-elevation profile, segment fits and the
// "_chan.csv" table.
#include "network/QelChannel.hpp"
#include "flow/QelFlowInfo.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using qeltest::route_no_flux;

namespace
{
// A single row draining west to its base level at column 0, with the
// elevations given from west to east; 10 m cells.
struct Row
{
    explicit Row(const std::vector<float>& elevations)
        : dem(qeltest::raster_of(1, static_cast<int>(elevations.size()), elevations)), flow(route_no_flux(dem))
    {
    }
    int node(int col) const { return flow.retrieve_node_from_row_and_column(0, col); }
    int east_end() const { return node(dem.get_NCols() - 1); }
    QelRaster dem;
    QelFlowInfo flow;
};
}  // namespace

TEST(QelChannelProfile, PropertiesAlongATracedChannel)
{
  QelRaster dem(qeltest::test_data_path("network_y"), "asc", QelRasterReading());
  const QelFlowInfo flow = route_no_flux(dem);
  const int above_x = flow.retrieve_node_from_row_and_column(1, 1);
  const int x = flow.retrieve_node_from_row_and_column(2, 2);

  // One diagonal step: chi of the upper node adds 1.4142135 x r x (A0/A)^(m/n).
  const QelChannel diagonal(above_x, x, 3.0f, 0.45f, 1000.0f, flow, dem);
  ASSERT_EQ(diagonal.get_n_nodes_in_channel(), 2);
  const float area = static_cast<float>(flow.get_NContributingNodes()[above_x]) * 100.0f;
  EXPECT_FLOAT_EQ(diagonal.get_Chi()[0], 1.4142135f * 10.0f * std::pow(1000.0f / area, 0.45f) + 3.0f);
  EXPECT_FLOAT_EQ(diagonal.get_Chi()[1], 3.0f);
  EXPECT_EQ(diagonal.get_Elevation(), (std::vector<float>{4, 3}));
  EXPECT_FLOAT_EQ(diagonal.get_DrainageArea()[0], area);
  EXPECT_FLOAT_EQ(diagonal.get_DrainageArea()[1], static_cast<float>(flow.get_NContributingNodes()[x]) * 100.0f);

  // A start equal to the end: one node, the downstream chi, and no message.
  QelRecordedReport report;
  const QelChannel single(x, x, 2.0f, 0.45f, 1000.0f, flow, dem);
  EXPECT_TRUE(report.messages().empty());
  EXPECT_EQ(single.get_Chi(), std::vector<float>{2.0f});
  EXPECT_EQ(single.get_Elevation(), std::vector<float>{3.0f});
}

TEST(QelChannelProfile, ChiWithoutConcavityIsTheFlowDistanceToTheEnd)
{
  const Row row({0, 1, 2, 3, 4, 5, 6});
  QelChannel channel(row.east_end(), row.node(0), 5.0f, 0.0f, 1.0f, row.flow, row.dem);
  EXPECT_EQ(channel.get_Chi(), (std::vector<float>{65, 55, 45, 35, 25, 15, 5}));

  // Recomputing chi with another downstream value shifts every chi alike
  // and leaves elevation and area as they were.
  const std::vector<float> elevation = channel.get_Elevation();
  const std::vector<float> area = channel.get_DrainageArea();
  channel.calculate_chi(-5.0f, 0.0f, 1.0f, row.flow);
  EXPECT_EQ(channel.get_Chi(), (std::vector<float>{55, 45, 35, 25, 15, 5, -5}));
  EXPECT_EQ(channel.get_Elevation(), elevation);
  EXPECT_EQ(channel.get_DrainageArea(), area);

  // Taking an index channel empties the properties.
  const QelIndexChannel index(row.east_end(), row.node(0), row.flow);
  channel.create_QelC(index);
  EXPECT_TRUE(channel.get_Chi().empty());
  EXPECT_TRUE(channel.get_Elevation().empty());
  EXPECT_EQ(channel.get_NodeSequence(), index.get_NodeSequence());
  channel.create_QelC(0.0f, 0.0f, 1.0f, index, row.flow, row.dem);
  EXPECT_EQ(channel.get_Chi().size(), 7u);
}

TEST(QelChannelProfile, AreasFromARasterAndCellsWithoutArea)
{
  const Row row({0, 1, 2, 3, 4});
  TNT::Array2D<float> areas(1, 5, 100.0f);
  const QelRaster area_raster(1, 5, 0, 0, 10, -9999, areas, {});
  QelChannel channel(row.east_end(), row.node(0), 0.0f, 0.5f, 100.0f, row.flow, row.dem);
  channel.calculate_chi(0.0f, 0.5f, 100.0f, area_raster, row.flow);
  EXPECT_EQ(channel.get_Chi(), (std::vector<float>{40, 30, 20, 10, 0}));

  // A cell without drainage area would give an infinite chi; it and
  // everything above it get the nodata value instead.
  areas[0][2] = 0;
  const QelRaster holed(1, 5, 0, 0, 10, -9999, areas, {});
  channel.calculate_chi(0.0f, 0.5f, 100.0f, holed, row.flow);
  EXPECT_EQ(channel.get_Chi(), (std::vector<float>{-9999, -9999, -9999, 10, 0}));
}

TEST(QelChannelProfile, IndexRasterHoldsNodeIndices)
{
  const Row row({0, 1, 2, 3, 4});
  QelChannel channel;
  // The start lies below the end: the trace stops at the base level.
  {
    QelRecordedReport report;
    channel.create_QelC(row.node(2), row.node(4), row.flow);
  }
  EXPECT_EQ(channel.get_NodeSequence(), (std::vector<int>{row.node(2), row.node(1), row.node(0), row.node(0)}));
  const QelIndexRaster raster = channel.print_channel_to_IndexRaster(row.flow);
  EXPECT_EQ(raster.get_data_element(0, 0), row.node(0));
  EXPECT_EQ(raster.get_data_element(0, 2), row.node(2));
  EXPECT_EQ(raster.get_data_element(0, 3), -9999);
}

TEST(QelChannelAnalyses, SlopesOverWindowsCutAtTheEnds)
{
  // Elevation rises as the square of the distance, so every window gives its own slope.
  std::vector<float> elevations;
  for (int c = 0; c < 10; ++c)
    elevations.push_back(static_cast<float>(c * c));
  const Row row(elevations);
  const QelChannel channel(row.east_end(), row.node(0), 0.0f, 0.5f, 1.0f, row.flow, row.dem);
  const QelRaster distance = row.flow.distance_from_outlet();
  const std::vector<float> slopes = channel.calculate_channel_slopes(5, distance);
  ASSERT_EQ(slopes.size(), 10u);

  auto window_slope = [&](int first, int last) {
    std::vector<float> x, y, residuals;
    for (int i = first; i <= last; ++i)
    {
      const int col = 9 - i;  // the channel runs from east to west
      x.push_back(distance.get_data_element(0, col));
      y.push_back(row.dem.get_data_element(0, col));
    }
    return std::fabs(simple_linear_regression(x, y, residuals)[0]);
  };
  EXPECT_FLOAT_EQ(slopes[0], window_slope(0, 2));
  EXPECT_FLOAT_EQ(slopes[5], window_slope(3, 7));
  EXPECT_FLOAT_EQ(slopes[9], window_slope(7, 9));
  EXPECT_NE(slopes[0], slopes[5]);

  // A fall of 1 m per 10 m gives 0.1 everywhere, both ends included.
  const Row even({0, 1, 2, 3, 4, 5});
  const QelChannel straight(even.east_end(), even.node(0), 0.0f, 0.5f, 1.0f, even.flow, even.dem);
  for (const float slope : straight.calculate_channel_slopes(3, even.flow.distance_from_outlet()))
    EXPECT_NEAR(slope, 0.1f, 1e-6f);
  // A window of one node cannot be fitted: the singular fit's -9999, as a magnitude.
  for (const float slope : straight.calculate_channel_slopes(1, even.flow.distance_from_outlet()))
    EXPECT_EQ(slope, 9999.0f);
}

TEST(QelChannelAnalyses, ChannelHeadAtTheBestSplitOfTheProfile)
{
  // Six nodes and segments of at least three: the one split is at position
  // 3. Elevations (upstream first) 6, 4, 3 | 1, 1, 0 against chi 50 ... 0:
  // the upper fit's residuals follow (1, -2, 1), so its Durbin-Watson
  // statistic is 3; the lower fit has R^2 0.75; the score 0.75 - (3 - 2) / 2
  // is above 0. The head is the last node at the split's elevation, here the
  // node below the split, which lies on the same 1 m flat.
  const Row row({0, 1, 2, 3, 4, 5});
  TNT::Array2D<float> profile(1, 6);
  const float by_column[6] = {0, 1, 1, 3, 4, 6};
  for (int c = 0; c < 6; ++c)
    profile[0][c] = by_column[c];
  const QelRaster elevation(1, 6, 0, 0, 10, -9999, profile, {});
  QelChannel channel(row.east_end(), row.node(0), 0.0f, 0.0f, 1.0f, row.flow, elevation);
  EXPECT_EQ(channel.calculate_channel_heads(3, 1.0f, 0.0f, row.flow), row.node(1));
  // Fewer nodes than two segments: no split, no head (not node 0).
  EXPECT_EQ(channel.calculate_channel_heads(4, 1.0f, 0.0f, row.flow), -9999);
}

TEST(QelChannelAnalyses, ChannelHeadFollowsTheScoreOverEverySplit)
{
  // A straight, slightly rough channel below a steep curved hillslope; the
  // expected head is the best split by the score R^2(lower) - (DW(upper) - 2) / 2,
  // worked out here over every admissible split.
  std::vector<float> elevations;
  for (int c = 0; c < 12; ++c)
    elevations.push_back(0.1f * static_cast<float>(c) + (c % 2 == 0 ? 0.02f : -0.02f));
  for (int c = 12; c < 20; ++c)
  {
    const float above = static_cast<float>(c - 11);
    elevations.push_back(1.1f + 2.0f * above + 0.5f * above * above);
  }
  const Row row(elevations);
  QelChannel channel(row.east_end(), row.node(0), 0.0f, 0.0f, 1.0f, row.flow, row.dem);
  const int s = 5;
  const int head = channel.calculate_channel_heads(s, 1.0f, 0.0f, row.flow);

  const std::vector<float>& chi = channel.get_Chi();
  const std::vector<float>& z = channel.get_Elevation();
  const int n = static_cast<int>(z.size());
  float best = 0;
  int best_split = -1;
  std::vector<float> residuals;
  for (int j = s; j <= n - s; ++j)
  {
    const std::vector<float> lower = simple_linear_regression(std::vector<float>(chi.begin() + j, chi.end()),
                                                              std::vector<float>(z.begin() + j, z.end()), residuals);
    const std::vector<float> upper = simple_linear_regression(std::vector<float>(chi.begin(), chi.begin() + j),
                                                              std::vector<float>(z.begin(), z.begin() + j), residuals);
    const float score = lower[2] - (upper[3] - 2) * 0.5f;
    if (score > best)
    {
      best = score;
      best_split = j;
    }
  }
  ASSERT_GE(best_split, s);
  // Elevations fall strictly downstream, so the head is the split's own node.
  EXPECT_EQ(head, channel.get_NodeSequence()[best_split]);
  EXPECT_EQ(chi.front(), 190.0f);
}

TEST(QelChannelAnalyses, MostLikelySegmentsOfAThinnedProfile)
{
  // Chi spans 0 to 50 m over six nodes; a target of 10 nodes spaces them 5 apart.
  const Row row({0, 1, 2, 3, 6, 9});
  QelChannel channel(row.east_end(), row.node(0), 0.0f, 0.0f, 1.0f, row.flow, row.dem);
  std::vector<float> b, m, r2, dw, chi, elevation, fitted;
  std::vector<int> nodes, lengths;
  float likelihood = 0, aic = 0, aicc = 0;
  int n_segments = 0, n_points = 0;
  QelRecordedReport report;
  channel.find_most_likeley_segments(2, 1.0f, 10, b, m, r2, dw, chi, elevation, fitted, nodes, lengths, likelihood,
                                     n_segments, n_points, aic, aicc);
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "QelChannel 533, dchi is: 5\n"));
  // The thinned points run from the outlet up, with their nodes.
  EXPECT_EQ(chi, (std::vector<float>{0, 10, 20, 30, 40, 50}));
  EXPECT_EQ(elevation, (std::vector<float>{0, 1, 2, 3, 6, 9}));
  EXPECT_EQ(nodes, (std::vector<int>{row.node(0), row.node(1), row.node(2), row.node(3), row.node(4), row.node(5)}));
  EXPECT_EQ(n_points, 6);
  EXPECT_EQ(static_cast<int>(fitted.size()), n_points);
  int covered = 0;
  for (const int length : lengths)
    covered += length;
  EXPECT_EQ(covered, n_points);
  EXPECT_EQ(static_cast<int>(b.size()), n_segments);

  // No m/n values: nothing is fitted and chi stays as it was.
  const std::vector<float> before = channel.get_Chi();
  EXPECT_EQ(channel.find_best_fit_m_over_n_with_segments(0, 0.1f, 0.1f, 0.0f, 1.0f, row.flow, 2, 1.0f, 10.0f),
            -9999.0f);
  EXPECT_EQ(channel.get_Chi(), before);
}

TEST(QelChannelOutput, ChanTable)
{
  const Row row({0, 1, 2});
  qeltest::ScratchDir dir;
  QelChannel channel(row.east_end(), row.node(0), 0.0f, 0.0f, 1.0f, row.flow, row.dem);
  channel.write_channel_to_csv(dir.path() + "/", "profile", row.flow.distance_from_outlet());
  EXPECT_EQ(qeltest::read_file(dir.file("profile_chan.csv")),
            "id,x,y,row,column,distance_from_outlet,elevation,drainge_area,chi\n"
            "1,25,5,0,2,20,2,100,20\n"
            "2,15,5,0,1,10,1,200,10\n"
            "3,5,5,0,0,0,0,300,0\n");

  // A channel without properties writes zeros for them.
  QelChannel bare;
  bare.create_QelC(row.node(1), row.node(0), row.flow);
  bare.write_channel_to_csv(dir.path() + "/", "bare", row.flow.distance_from_outlet());
  EXPECT_EQ(qeltest::read_file(dir.file("bare_chan.csv")),
            "id,x,y,row,column,distance_from_outlet,elevation,drainge_area,chi\n"
            "1,15,5,0,1,10,0,0,0\n"
            "2,5,5,0,0,0,0,0,0\n");
  EXPECT_EQ(bare.get_Chi(), (std::vector<float>{0, 0}));
}
