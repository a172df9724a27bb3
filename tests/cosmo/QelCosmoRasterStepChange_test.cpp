// Step change of uplift: the channel rasters by chi and the hillslopes of
// constant gradient built on the channel profile.
#include "cosmo/QelCosmoRaster.hpp"
#include "CosmoRasterFixtures.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using cosmofix::constant_like;

TEST(QelCosmoRasterStepChange, ChannelRastersFollowChiAroundTheKnickpoint)
{
  // Chi along a row of five nodes: 0, 1, 2 (the knickpoint), 3 and 4.
  QelRaster dem = qeltest::raster_from_rows({{5, 4, 3, 2, 1}});
  QelFlowInfo flow = qeltest::route_no_flux(dem);
  QelRaster chi = qeltest::raster_from_rows({{4, 3, 2, 1, 0}});
  std::vector<int> nodes;
  for (int col = 0; col < 4; ++col)
    nodes.push_back(flow.get_NodeIndex()[0][col]);
  QelRaster rate, elevation, timing;
  QelCosmoRaster cosmo;
  const float age = 10000, old_rate = 0.0001f, new_rate = 0.001f, knick_chi = 2, knick_z = 50, above = 20,
              below = 15, outlet_z = 10, K = 0.001f;
  cosmo.calculate_step_change_rasters(flow, nodes, chi, rate, elevation, timing, age, old_rate, new_rate, knick_chi,
                                      knick_z, 1, above, below, outlet_z, K);
  qeltest::expect_same_header(rate, chi);
  // Columns 0 and 1 lie above the knickpoint, column 2 at it, column 3
  // below it; column 4 (chi 0) is not listed and keeps its chi.
  EXPECT_EQ(qeltest::cells(rate), (std::vector<float>{old_rate, old_rate, old_rate, new_rate, 0}));
  EXPECT_EQ(qeltest::cells(elevation), (std::vector<float>{(4 - 2) * above + knick_z, (3 - 2) * above + knick_z,
                                                           knick_z, below * 1 + outlet_z, 0}));
  EXPECT_EQ(qeltest::cells(timing), (std::vector<float>{0, 0, 0, age - 1 / K, 0}));

  // The node at chi 0: outlet elevation and the full age.
  nodes = {flow.get_NodeIndex()[0][4]};
  cosmo.calculate_step_change_rasters(flow, nodes, chi, rate, elevation, timing, age, old_rate, new_rate, knick_chi,
                                      knick_z, 1, above, below, outlet_z, K);
  EXPECT_EQ(elevation.get_data_element(0, 4), outlet_z);
  EXPECT_EQ(timing.get_data_element(0, 4), age);
  EXPECT_EQ(rate.get_data_element(0, 0), 4);
  // K = 0 gives no travel time: nodata rather than infinity.
  cosmo.calculate_step_change_rasters(flow, nodes, chi, rate, elevation, timing, age, old_rate, new_rate, knick_chi,
                                      knick_z, 1, above, below, outlet_z, 0);
  EXPECT_EQ(timing.get_data_element(0, 4), -9999);
}

TEST(QelCosmoRasterStepChange, OtherSlopeExponentsTimeTheArrivalFromTheKnickpointCelerity)
{
  // Chi along a row of six nodes, 5 ... 0; the knickpoint at chi 4 after
  // 10000 years. With n other than 1 it climbed 4 / 10000 per year, so the
  // node at chi c was reached c / 4 of the age after the change. K is the
  // erodibility then and plays no part in the timing.
  QelRaster dem = qeltest::raster_from_rows({{6, 5, 4, 3, 2, 1}});
  QelFlowInfo flow = qeltest::route_no_flux(dem);
  QelRaster chi = qeltest::raster_from_rows({{5, 4, 3, 2, 1, 0}});
  std::vector<int> nodes;
  for (int col = 0; col < 6; ++col)
    nodes.push_back(flow.get_NodeIndex()[0][col]);
  QelCosmoRaster cosmo;
  const float age = 10000, knick_chi = 4;
  for (float n : {2.0f, 10.0f, 0.5f})
  {
    SCOPED_TRACE(n);
    QelRaster rate, elevation, timing;
    cosmo.calculate_step_change_rasters(flow, nodes, chi, rate, elevation, timing, age, 0.0001f, 0.001f, knick_chi,
                                        50, n, 20, 15, 10, 1e-9f);
    // Above and at the knickpoint 0; below it 2500, 5000, 7500 and the age.
    EXPECT_EQ(qeltest::cells(timing), (std::vector<float>{0, 0, 2500, 5000, 7500, age}));
  }

  // A node just below the knickpoint, whatever the rounding of chi / chi_kp,
  // is never reached before the change began.
  const float just_below = std::nextafter(knick_chi, 0.0f);
  QelRaster close = qeltest::raster_from_rows({{5, knick_chi, just_below, 2, 1, 0}});
  QelRaster rate, elevation, timing;
  cosmo.calculate_step_change_rasters(flow, nodes, close, rate, elevation, timing, 3.0e7f, 0.0001f, 0.001f,
                                      knick_chi, 50, 2, 20, 15, 10, 1e-9f);
  EXPECT_EQ(timing.get_data_element(0, 1), 0);
  EXPECT_GE(timing.get_data_element(0, 2), 0);
  EXPECT_LT(timing.get_data_element(0, 2), 3.0e7f * 1e-6f);
}

namespace
{
// The valley, its channel the floor column (more than `threshold`
// contributing nodes), the lower half of the channel at the new rate.
struct SteppedValley
{
    QelRaster dem = cosmofix::valley_dem();
    QelRaster rate = constant_like(dem, 0.0001f), timing = constant_like(dem, 0);
    QelRaster status, relief;
    float old_rate = 0.0001f, new_rate = 0.002f, old_gradient = 0.2f, new_gradient = 0.6f;

    void build(int threshold)
    {
      for (int row = 5; row < cosmofix::kRows; ++row)
      {
        rate.set_data_element(row, 3, new_rate);
        timing.set_data_element(row, 3, 100.0f * row);
      }
      QelCosmoRaster cosmo(dem);
      QelRecordedReport quiet;
      cosmo.calculate_step_change_hillslopes(dem, status, relief, rate, timing, {"n", "n", "n", "n"}, threshold,
                                             old_rate, old_gradient, new_gradient);
    }
};
}  // namespace

TEST(QelCosmoRasterStepChange, HillslopesRiseFromTheirChannelWithItsRegime)
{
  SteppedValley v;
  const float floor_z[cosmofix::kRows] = {140, 135, 130, 125, 120, 115, 110, 105, 100};
  v.build(7);
  QelFlowInfo flow = qeltest::route_no_flux(v.dem);
  const TNT::Array2D<int> length_codes = flow.get_FlowLengthCode();
  std::set<float> states;
  for (int row = 0; row < cosmofix::kRows; ++row)
    for (int col = 0; col < cosmofix::kCols; ++col)
    {
      const int node = flow.get_NodeIndex()[row][col];
      const int contributing = flow.get_NContributingNodes()[node];
      const float status = v.status.get_data_element(row, col);
      states.insert(status);
      int receiver = 0, receiver_row = 0, receiver_col = 0;
      flow.retrieve_receiver_information(node, receiver, receiver_row, receiver_col);
      if (contributing > 7)
      {
        // Channel cells keep their elevation, rate and timing.
        EXPECT_EQ(status, row >= 5 ? 3 : 1) << row << " " << col;
        EXPECT_EQ(v.relief.get_data_element(row, col), floor_z[row]);
        continue;
      }
      if (receiver == node)
      {
        EXPECT_EQ(status, 0);
        continue;
      }
      // A hillslope cell: its regime, rate and timing are those of the
      // channel cell its hillslope drains to, and it rises above its
      // receiver by the flow step times that regime's gradient.
      EXPECT_TRUE(status == 2 || status == 4) << row << " " << col;
      const bool new_regime = status == 4;
      EXPECT_EQ(v.rate.get_data_element(row, col), new_regime ? v.new_rate : v.old_rate);
      const float step = length_codes[row][col] == 2 ? 1.4142135f * 30 : 30.0f;
      EXPECT_FLOAT_EQ(v.relief.get_data_element(row, col),
                      step * (new_regime ? v.new_gradient : v.old_gradient) +
                          v.relief.get_data_element(receiver_row, receiver_col));
    }
  EXPECT_EQ(states, (std::set<float>{1, 2, 3, 4}));
  // Cells beside the lower channel belong to the new regime and take the
  // timing of the channel cell they drain to.
  EXPECT_EQ(v.status.get_data_element(7, 2), 4);
  EXPECT_EQ(v.status.get_data_element(1, 4), 2);
  int receiver = 0, receiver_row = 0, receiver_col = 0;
  flow.retrieve_receiver_information(flow.get_NodeIndex()[7][2], receiver, receiver_row, receiver_col);
  EXPECT_EQ(v.timing.get_data_element(7, 2), v.timing.get_data_element(receiver_row, receiver_col));
  qeltest::expect_same_header(v.relief, v.dem);
  qeltest::expect_same_header(v.status, v.dem);
}

TEST(QelCosmoRasterStepChange, WithoutChannelsHillslopesDrainToTheBaseLevel)
{
  SteppedValley v;
  // The outlet carries the new rate; no node has more than 100 contributors.
  v.build(100);
  for (int row = 0; row < cosmofix::kRows; ++row)
    for (int col = 0; col < cosmofix::kCols; ++col)
    {
      if (row == cosmofix::kRows - 1 && col == 3)
      {
        EXPECT_EQ(v.status.get_data_element(row, col), 0);
        EXPECT_EQ(v.relief.get_data_element(row, col), 100);
        continue;
      }
      EXPECT_EQ(v.status.get_data_element(row, col), 4) << row << " " << col;
      EXPECT_EQ(v.rate.get_data_element(row, col), v.new_rate);
      EXPECT_EQ(v.timing.get_data_element(row, col), 800);
      EXPECT_GT(v.relief.get_data_element(row, col), 100);
    }
}
