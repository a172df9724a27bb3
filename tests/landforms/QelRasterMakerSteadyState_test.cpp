// QelRasterMaker filling and steady-state landscapes: the converged
// landscape obeys the stream-power slope-area law on every channel cell and
// the threshold gradient on every hillslope cell, its chi-elevation plot is
// one straight line at the true m/n, and the single pass, the tuning of K
// and the raster form are checked on small grids.
#include "landforms/QelRasterMaker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "LandformsTestSupport.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

using qeltest::raster_from_rows;
using qeltest::route_no_flux;

namespace
{
constexpr float MinSlope = 0.0001f;

// The flow step of a node from the network's length-code grid (0 at a base level).
float step_of(const QelFlowInfo& flow, const TNT::Array2D<int>& length_codes, int node)
{
  const int code = length_codes[flow.get_NodeRow()[node]][flow.get_NodeCol()[node]];
  return code == 1 ? flow.get_DataResolution() : code == 2 ? 1.4142135f * flow.get_DataResolution() : 0.0f;
}

float area_of(const QelFlowInfo& flow, int node)
{
  const float res = flow.get_DataResolution();
  return static_cast<float>(flow.get_NContributingNodes()[node]) * res * res;
}

// A rough surface tilted to the south with a flat southern row at 0: every
// cell of that row is a base level of the closed (no-flux) grid.
QelRasterMaker rough_tilted_surface(int nrows, int ncols, long seed)
{
  QelRasterMaker maker(nrows, ncols);
  long restart = -seed;
  maker.random_values(0, 2, &restart);
  maker.tilted_block(std::atan(0.5f), "S");
  maker.add_strip(nrows - 1, nrows - 1, true, 0);
  return maker;
}

struct StreamPowerCase
{
  float K, U, S_c, m, n, A_t;
};

// The network a pass of the generator routes: the surface filled with the
// pass's minimum slope, D8 with no flux on any side.
QelFlowInfo generator_network(const QelRasterMaker& maker)
{
  float min_slope = MinSlope;
  QelRaster filled = maker.return_as_raster().fill(min_slope);
  return route_no_flux(filled);
}

class SteadyStateLandscape : public testing::TestWithParam<StreamPowerCase>
{
};

// Several passes from a rough surface, as the landscape generator runs them;
// the last pass is checked on the network it was made on.
TEST_P(SteadyStateLandscape, ChannelsFollowTheSlopeAreaLawAndHillslopesTheirThreshold)
{
  const StreamPowerCase p = GetParam();
  QelRecordedReport quiet;
  QelRasterMaker maker = rough_tilted_surface(48, 40, 11);
  for (int pass = 0; pass < 4; ++pass)
    maker.snap_to_steady(p.K, p.U, p.S_c, p.m, p.n, false, MinSlope, p.A_t);
  const QelFlowInfo flow = generator_network(maker);
  maker.snap_to_steady(p.K, p.U, p.S_c, p.m, p.n, false, MinSlope, p.A_t);
  const QelRaster surface = maker.return_as_raster();

  // Every node lies above its receiver by the steady-state drop of its class.
  const TNT::Array2D<int> length_codes = flow.get_FlowLengthCode();
  int channel_nodes = 0, hillslope_nodes = 0;
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    const int receiver = flow.get_Receivers()[node];
    if (receiver == node)
    {
      EXPECT_EQ(surface.get_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node]), 0.0f);
      continue;
    }
    const float drop = surface.get_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node]) -
                       surface.get_data_element(flow.get_NodeRow()[receiver], flow.get_NodeCol()[receiver]);
    const double A = area_of(flow, node);
    const double dx = step_of(flow, length_codes, node);
    double expected = dx * p.S_c;
    if (A >= p.A_t)
    {
      expected = dx * std::pow(p.U / (p.K * std::pow(A, p.m)), 1.0 / p.n);
      ++channel_nodes;
    }
    else
      ++hillslope_nodes;
    ASSERT_NEAR(drop, expected, 0.01 * expected) << "node " << node << " with area " << A;
  }
  EXPECT_GT(channel_nodes, 100);
  EXPECT_GT(hillslope_nodes, 100);

  // Chi (A_0 = 1) at the true m/n: every channel cell lies on the one line
  // z = (U / K)^(1/n) chi through the base levels at 0.
  const double steepness = std::pow(p.U / p.K, 1.0 / p.n);
  const float just_below_threshold = p.A_t - 1.0f;
  auto chi_plot = [&](float m_over_n, std::vector<float>& chis, std::vector<float>& elevations) {
    const QelRaster chi = flow.get_upslope_chi_from_all_baselevel_nodes(m_over_n, 1.0f, just_below_threshold);
    for (int r = 0; r < chi.get_NRows(); ++r)
      for (int c = 0; c < chi.get_NCols(); ++c)
        if (!chi.is_nodata(r, c))
        {
          chis.push_back(chi.get_data_element(r, c));
          elevations.push_back(surface.get_data_element(r, c));
        }
  };
  std::vector<float> chis, elevations;
  chi_plot(p.m / p.n, chis, elevations);
  int channel_base_levels = 0;
  for (int node : flow.get_BaseLevelNodes())
    channel_base_levels += area_of(flow, node) >= p.A_t ? 1 : 0;
  ASSERT_EQ(static_cast<int>(chis.size()), channel_nodes + channel_base_levels);
  for (std::size_t i = 0; i < chis.size(); ++i)
    ASSERT_NEAR(elevations[i], steepness * chis[i], 0.01 * steepness * chis[i] + 1e-4) << "channel cell " << i;
  float intercept = 0, gradient = 0, r_squared = 0;
  least_squares_linear_regression(chis, elevations, intercept, gradient, r_squared);
  EXPECT_NEAR(gradient, steepness, 0.01 * steepness);
  EXPECT_GT(r_squared, 0.9999f);

  // At a wrong m/n the same channels scatter about any line.
  std::vector<float> wrong_chis, same_elevations;
  chi_plot(0.2f * p.m / p.n, wrong_chis, same_elevations);
  float wrong_r_squared = 0;
  least_squares_linear_regression(wrong_chis, same_elevations, intercept, gradient, wrong_r_squared);
  EXPECT_LT(wrong_r_squared, 0.995f);
}

TEST(QelRasterMakerFilling, FillReplacesOnlyTheGridAndRaiseShiftsTheDataFirst)
{
  // A pit (row 1, col 1) in a slope; nodata in the corner.
  QelRasterMaker maker(3, 3);
  QelRaster dem = raster_from_rows({{300, 301, 302}, {299, 250, 301}, {-9999, 298, 299}}, 10);
  dem.impose_georeferencing_UTM(16, "N");
  maker.resize_and_reset(dem);
  float min_slope = MinSlope;
  const QelRaster expected = dem.fill(min_slope);
  {
    QelRecordedReport quiet;
    maker.fill_raster(MinSlope);
  }
  qeltest::expect_same_header(maker, dem);
  EXPECT_EQ(maker.get_GeoReferencingStrings(), dem.get_GeoReferencingStrings());
  EXPECT_EQ(qeltest::rows_of(maker), qeltest::rows_of(expected));

  QelRasterMaker raised(dem);
  {
    QelRecordedReport report;
    raised.raise_and_fill_raster(MinSlope);
    const std::string out = report.text(QelReportChannel::Notice);
    EXPECT_EQ(out.rfind("Raising raster. Found the mininum elevation, it is: 250\nNow I am filling the data\n", 0), 0u)
        << out;
    EXPECT_TRUE(report.warnings().empty()) << report.text();
  }
  QelRaster lowered = raster_from_rows({{50, 51, 52}, {49, 0, 51}, {-9999, 48, 49}}, 10);
  EXPECT_EQ(qeltest::rows_of(raised), qeltest::rows_of(lowered.fill(min_slope)));
}

// A 1 x 5 valley draining west to a base level at column 0 (10 m cells):
//   col:  0    1    2    3    4
//   A:    5    4    3    2    1   cells (x 100 m^2)
QelRasterMaker west_draining_row()
{
  QelRasterMaker maker(1, 5);
  maker.tilted_block(std::atan(0.1f), "W");
  return maker;
}

TEST(QelRasterMakerSteadyState, OnePassSetsHillslopesAtTheThresholdAndChannelsByTheLaw)
{
  QelRecordedReport quiet;
  struct Case
  {
    float U, A_t, m, n;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      // A_t above the whole area: every cell S_c x dx = 2 above its receiver.
      {0.001f, 1e6f, 0.5f, 1, {0, 2, 4, 6, 8}},
      // No uplift: channels (A >= A_t = 200 m^2, cols 0 ... 3) are flat,
      // the one-cell head (A = 100) is a hillslope.
      {0.0f, 200.0f, 0.5f, 1, {0, 0, 0, 0, 2}},
      // m = 0, n = 1: a channel step is (U / K) dx = 0.5 x 10.
      {0.05f, 100.0f, 0.0f, 1, {0, 5, 10, 15, 20}},
  };
  for (const Case& c : cases)
  {
    QelRasterMaker maker = west_draining_row();
    maker.snap_to_steady(0.1f, c.U, 0.2f, c.m, c.n, false, MinSlope, c.A_t);
    EXPECT_EQ(qeltest::rows_of(maker), (std::vector<std::vector<float>>{c.expected})) << "U " << c.U << " A_t " << c.A_t;
  }
}

TEST(QelRasterMakerSteadyState, TheRasterFormWithConstantRastersIsTheScalarForm)
{
  QelRasterMaker scalar = rough_tilted_surface(20, 16, 5);
  QelRasterMaker per_cell = scalar;
  per_cell.resize_and_reset(scalar);  // its own grid
  QelRaster K = QelRaster(scalar).MapAlgebra_multiply(0.0f).MapAlgebra_add(5e-5f);
  QelRaster U = QelRaster(scalar).MapAlgebra_multiply(0.0f).MapAlgebra_add(0.001f);
  QelRaster S_c = QelRaster(scalar).MapAlgebra_multiply(0.0f).MapAlgebra_add(0.6f);
  {
    QelRecordedReport quiet;
    scalar.snap_to_steady(5e-5f, 0.001f, 0.6f, 0.5f, 1.0f, true, MinSlope, 1000.0f);
    per_cell.snap_to_steady(K, U, S_c, 0.5f, 1.0f, true, MinSlope, 1000.0f);
  }
  EXPECT_EQ(qeltest::rows_of(per_cell), qeltest::rows_of(scalar));

  QelRaster small = qeltest::raster_of(2, 2, {1, 1, 1, 1});
  const auto result = qeltest::run_in_child([&] { per_cell.snap_to_steady(K, small, S_c, 0.5f, 1, false, MinSlope, 1000); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: snap_to_steady (U raster): the rasters differ in size"))
      << result.standard_output;
}

TEST(QelRasterMakerSteadyState, TuningKReachesTheReliefAtTheLargestChi)
{
  QelRasterMaker maker = rough_tilted_surface(30, 24, 3);
  const QelFlowInfo flow = generator_network(maker);
  const QelRaster chi = flow.get_upslope_chi_from_all_baselevel_nodes(0.45f, 1.0f, 1000.0f);
  float chi_max = 0;
  int top_row = 0, top_col = 0;
  for (int r = 0; r < chi.get_NRows(); ++r)
    for (int c = 0; c < chi.get_NCols(); ++c)
      if (!chi.is_nodata(r, c) && chi.get_data_element(r, c) > chi_max)
      {
        chi_max = chi.get_data_element(r, c);
        top_row = r;
        top_col = c;
      }
  {
    QelRecordedReport report;
    const float K = maker.tune_K_for_relief(0.0001f, 200, 0.45f, 1, false, MinSlope, 1000.0f);
    EXPECT_NEAR(K, 0.0001f * chi_max / 200, 1e-6f * K);
    std::ostringstream updated;
    updated.copyfmt(qel_report_format());
    updated << "I am updating K to " << K << " to get your desired relief.\n";
    EXPECT_EQ(report.count(QelReportChannel::Notice, updated.str()), 1u) << report.text();

    // One pass with that K (n = 1) lifts the channel cell of largest chi,
    // above a base level at 0, to the target relief.
    maker.snap_to_steady(K, 0.0001f, 0.6f, 0.45f, 1, false, MinSlope, 1000.0f);
  }
  EXPECT_NEAR(maker.get_data_element(top_row, top_col), 200.0f, 0.01f);

  const auto result =
      qeltest::run_in_child([&] { maker.tune_K_for_relief(0.0001f, 200, 0.45f, 1, false, MinSlope, 1e9f); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: tune_K_for_relief: no node drains more than"))
      << result.standard_output;
}

TEST(QelRasterMakerSteadyState, AZeroErodibilityIsFatalNotInfinite)
{
  QelRasterMaker maker = west_draining_row();
  const auto result = qeltest::run_in_child([&] { maker.snap_to_steady(0.0f, 0.001f, 0.2f, 0.5f, 1, false, MinSlope, 100.0f); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: snap_to_steady: the steady-state elevation at row 0"))
      << result.standard_output;
}

std::string case_name(const testing::TestParamInfo<StreamPowerCase>& info)
{
  return "n" + std::to_string(static_cast<int>(info.param.n));
}

INSTANTIATE_TEST_SUITE_P(StreamPowerLaws, SteadyStateLandscape,
                         testing::Values(StreamPowerCase{5e-5f, 0.001f, 0.6f, 0.5f, 1.0f, 1000.0f},
                                         StreamPowerCase{2e-6f, 0.0005f, 0.4f, 0.9f, 2.0f, 2000.0f}),
                         case_name);
}  // namespace
