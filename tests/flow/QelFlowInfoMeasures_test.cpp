// Measures between nodes (flow length, straight-line distance, slope,
// concavity index) and over upslope areas (hypsometric integral, elevation
// histogram).
#include "flow/QelFlowInfo.hpp"

#include <gtest/gtest.h>

#include "QelFlowInfoFixtures.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

using qeltest::raster_from_rows;

namespace
{
// Two rows: nodes 0 -> 1 -> 2 step east along row 0, then 2 -> 7 steps
// south-east into the base level 7 at the eastern end of row 1.
//   row 0: 5 4 3 9      nodes 0 1 2 3
//   row 1: 9 9 9 1      nodes 4 5 6 7
QelRaster two_rows() { return raster_from_rows({{5, 4, 3, 9}, {9, 9, 9, 1}}); }

// One row falling east through the given elevations.
QelRaster one_row(const std::vector<float>& elevations, float cellsize = 10)
{
  return raster_from_rows({elevations}, cellsize);
}

const char* const NotUpstream = "FlowInfo 7430: FATAL ERROR: The selected node is not upstream\n";
const char* const NotDownslope = "Warning! Your downslope node is not downslope of the upslope one. Returning NDV.\n";
}  // namespace

TEST(QelFlowInfoMeasures, FlowLengthCountsEveryStep)
{
  QelRaster topography = two_rows();
  const QelFlowInfo flow(topography);
  ASSERT_EQ(flow.get_Receivers(), (std::vector<int>{1, 2, 7, 7, 0, 1, 7, 7}));

  struct Case
  {
    int up, down;
    float length;
  };
  const std::vector<Case> cases = {
      {0, 0, 0},
      {0, 1, 10},  // a node and its receiver: one cardinal step
      {0, 2, 20},
      {2, 7, 10 * 1.4142135f},
      {0, 7, 10.0f + 10.0f + 10.0f * 1.4142135f},
      {4, 7, 10.0f + 10.0f + 10.0f + 10.0f * 1.4142135f},
  };
  for (const Case& c : cases)
  {
    float length = 0;
    EXPECT_EQ(qeltest::warned([&] { length = flow.get_flow_length_between_nodes(c.up, c.down); }), "");
    EXPECT_FLOAT_EQ(length, c.length) << c.up << " -> " << c.down;
  }

  // Not on one flow path, also between neighbours: a message and nodata, and the run goes on.
  for (const std::pair<int, int>& pair : std::vector<std::pair<int, int>>{{7, 0}, {1, 0}, {3, 2}})
  {
    float length = 0;
    EXPECT_EQ(qeltest::warned([&] { length = flow.get_flow_length_between_nodes(pair.first, pair.second); }),
              NotUpstream);
    EXPECT_EQ(length, flowfix::NDV);
  }

  const qeltest::CommandResult beyond = qeltest::run_in_child([&] { flow.get_flow_length_between_nodes(8, 7); });
  EXPECT_EQ(beyond.exit_status, 1);
  EXPECT_EQ(beyond.standard_output, "Fatal error, you are looking for a flowinfo node that doesn't exist\n");
}

TEST(QelFlowInfoMeasures, StraightLineDistanceAndSlope)
{
  QelRaster grid = raster_from_rows({{9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}}, 1);
  const QelFlowInfo flat(grid);
  EXPECT_FLOAT_EQ(flat.get_Euclidian_distance(0, 19), 5);  // three rows and four columns apart
  EXPECT_FLOAT_EQ(flat.get_Euclidian_distance(19, 0), 5);
  EXPECT_EQ(flat.get_Euclidian_distance(7, 7), 0);

  QelRaster topography = two_rows();
  const QelFlowInfo flow(topography);
  float slope = 0;
  EXPECT_EQ(qeltest::warned([&] { slope = flow.get_slope_between_nodes(0, 1, topography); }), "");
  EXPECT_FLOAT_EQ(slope, 0.1f) << "a node and its receiver have a finite slope";
  EXPECT_FLOAT_EQ(flow.get_slope_between_nodes(0, 7, topography), 4 / (20 + 10 * 1.4142135f));
  EXPECT_EQ(flow.get_slope_between_nodes(2, 2, topography), flowfix::NDV) << "no length, no slope";
  EXPECT_EQ(qeltest::warned([&] { slope = flow.get_slope_between_nodes(7, 0, topography); }), NotDownslope);
  EXPECT_EQ(slope, flowfix::NDV);
}

TEST(QelFlowInfoMeasures, HypsometricIntegralOfTruncatedElevations)
{
  struct Case
  {
    std::vector<float> elevations;
    float expected;
  };
  // The upslope area of the eastern node holds all three; values are
  // truncated toward zero before the mean, minimum and maximum.
  const std::vector<Case> cases = {
      {{103.9f, 101.2f, 100.7f}, (304.0f / 3 - 100) / 3},
      {{10103.9f, 10101.2f, 10100.7f}, (30304.0f / 3 - 10100) / 3},
      {{-100.7f, -101.2f, -103.9f}, (-304.0f / 3 + 103) / 3},
  };
  for (const Case& c : cases)
  {
    QelRaster topography = one_row(c.elevations);
    const QelFlowInfo flow(topography);
    ASSERT_EQ(flow.get_NContributingNodes()[2], 3);
    EXPECT_NEAR(flow.calculate_upstream_HI(2, topography), c.expected, 1e-6) << c.elevations[0];
  }

  // A single node, or an area of one whole-number elevation, has no relief.
  QelRaster topography = one_row({103.9f, 103.2f, 103.1f});
  const QelFlowInfo flow(topography);
  EXPECT_EQ(flow.calculate_upstream_HI(0, topography), flowfix::NDV);
  EXPECT_EQ(flow.calculate_upstream_HI(2, topography), flowfix::NDV);
}

TEST(QelFlowInfoMeasures, HistogramOfUpslopeElevations)
{
  QelRaster topography = one_row({103.9f, 101.2f, 100.7f});
  const QelFlowInfo flow(topography);
  std::vector<float> mid_points = {1}, probabilities = {1};
  flow.calculate_upstream_elevations(2, topography, 2, 100, 104, mid_points, probabilities);
  // 100, 101 and 103 in the bins [100, 102), [102, 104), [104, 106).
  EXPECT_EQ(mid_points, (std::vector<float>{101, 103, 105}));
  ASSERT_EQ(probabilities.size(), 3u);
  EXPECT_FLOAT_EQ(probabilities[0], 2.0f / 3);
  EXPECT_FLOAT_EQ(probabilities[1], 1.0f / 3);
  EXPECT_EQ(probabilities[2], 0);
}

TEST(QelFlowInfoMeasures, ConcavityIndexOfAProfile)
{
  struct Case
  {
    std::vector<float> elevations;
    float expected;
  };
  const std::vector<Case> cases = {
      {{5, 4, 3, 2, 1}, 0},                      // straight
      {{10, 5, 3, 2, 1}, (2 - 3.25f) / 9.0f},    // sagging below the line between its ends
  };
  for (const Case& c : cases)
  {
    QelRaster topography = one_row(c.elevations);
    const QelFlowInfo flow(topography);
    const QelRaster distance = flow.distance_from_outlet();
    EXPECT_NEAR(flow.calculate_nci(0, 4, topography, distance), c.expected, 1e-6) << c.elevations[1];
    // An end node that is never met: the profile runs on to the base level.
    EXPECT_NEAR(flow.calculate_nci(0, 0, topography, distance), c.expected, 1e-6);
  }

  // A base level alone is a profile without relief.
  QelRaster topography = one_row({5, 4, 3, 2, 1});
  const QelFlowInfo flow(topography);
  const QelRaster distance = flow.distance_from_outlet();
  EXPECT_EQ(flow.calculate_nci(4, 4, topography, distance), flowfix::NDV);
}
