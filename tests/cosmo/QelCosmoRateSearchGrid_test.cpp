// The searches for an erosion rate, the cosmogenic run's for a basin
// (QelCosmoBasin::predict_CRN_erosion) and for a point sample
// (QelCosmoData::predict_CRN_erosion_point) and the erosion-rate
// calculator's (QelCosmoRaster::calculate_eff_erate_from_conc), over a log
// grid of concentrations from 1e-2 to 1e12 atoms/g of 10Be and 26Al at a low
// and a high site: below what the basin or point holds when it does not
// erode each finds a rate that gives the concentration back, above it each
// says that it is more than that.
#include "cosmo/QelCosmoBasin.hpp"
#include "cosmo/QelCosmoData.hpp"
#include "cosmo/QelCosmoRaster.hpp"
#include "CosmoBasinFixtures.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using cosmofix::Atmosphere;
using cosmofix::relative_difference;
using cosmofix::site_concentration;
using cosmofix::Valley;

namespace
{
// 1e-2, 10^(-1.9), ... 1e12 atoms/g: ten concentrations a decade.
std::vector<double> concentration_grid()
{
  std::vector<double> grid;
  for (int k = -20; k <= 120; ++k)
    grid.push_back(std::pow(10.0, k / 10.0));
  return grid;
}

// The mean over `scalings` of the surface steady state at rate E: the
// basin's concentration when every node erodes at E.
double basin_mean(bool beryllium, double E, const std::vector<double>& scalings)
{
  const QelCRNParameters set = cosmofix::scheme("Braucher");
  double sum = 0;
  for (double scaling : scalings)
    sum += site_concentration(beryllium, E, set, scaling);
  return sum / static_cast<double>(scalings.size());
}

// The grid through a search of the cosmogenic run (`search`: the rate of N,
// -9999 for none, with its warning): below what `forward` gives at rest a
// rate that it turns back into N, without a message; at and above it
// nodata, with the warning that N is more than `holder` holds.
void expect_rates_below_saturation(const std::function<double(double)>& search,
                                   const std::function<double(double)>& forward, const std::string& holder)
{
  const double at_rest = forward(0);
  int found = 0, saturated = 0;
  for (double N : concentration_grid())
  {
    SCOPED_TRACE(N);
    QelRecordedReport report;
    const double E = search(N);
    if (N < at_rest)
    {
      ++found;
      ASSERT_GT(E, 0) << report.text();
      EXPECT_LT(relative_difference(forward(E), N), 1e-8) << E;
      EXPECT_EQ(report.text(), "");
    }
    else
    {
      ++saturated;
      EXPECT_EQ(E, -9999);
      EXPECT_TRUE(report.has(QelReportChannel::Warning,
                             "(it is more than the " + qel_format_general(at_rest, 6) + " atoms/g " + holder +
                                 " holds when it does not erode, so no erosion rate above 0 gives it); the rate is "
                                 "nodata (-9999)."))
          << report.text();
    }
  }
  // Both sides of saturation are on the grid.
  EXPECT_GT(found, 20);
  EXPECT_GT(saturated, 5);
}

// A valley of 7 x 7 nodes above its outlet, its floor at `base` m, with
// topographic shielding from 0.7 to 0.97.
struct Site
{
    explicit Site(float base) : v(9, base, 20)
    {
      topographic = v.raster([](int row, int col) { return 0.7f + 0.03f * static_cast<float>((row + 3 * col) % 10); });
    }
    Atmosphere atmosphere;
    Valley v;
    QelRaster topographic;
};
}  // namespace

TEST(QelCosmoRateSearchGrid, TheCosmogenicRunsSearchFindsEveryRateBelowSaturation)
{
  for (float base : {10.0f, 4500.0f})
    for (bool beryllium : {true, false})
    {
      const char* nuclide = beryllium ? "Be10" : "Al26";
      SCOPED_TRACE(std::string(nuclide) + " at " + qel_format_general(base, 6) + " m");
      Site site(base);
      QelCosmoBasin basin = site.v.outlet_basin();
      {
        QelRecordedReport quiet;
        basin.populate_scaling_vectors(site.v.flow, site.v.dem, site.topographic, site.atmosphere.path());
      }
      std::vector<double> scalings;
      for (std::size_t i = 0; i < basin.get_BasinNodes().size(); ++i)
        scalings.push_back(basin.get_topographic_shielding()[i] * basin.get_production_scaling()[i] *
                           basin.get_snow_shielding()[i]);
      expect_rates_below_saturation(
          [&](double N) {
            double u = 0, a = 0;
            return basin.predict_CRN_erosion(N, nuclide, 1, "Braucher", u, a, false, false);
          },
          [&](double E) { return basin_mean(beryllium, E, scalings); }, "the basin");
    }
}

TEST(QelCosmoRateSearchGrid, TheErosionRateCalculatorsSearchFindsEveryRateBelowSaturation)
{
  for (float base : {10.0f, 4500.0f})
    for (bool beryllium : {true, false})
    {
      const char* nuclide = beryllium ? "Be10" : "Al26";
      SCOPED_TRACE(std::string(nuclide) + " at " + qel_format_general(base, 6) + " m");
      Site site(base);
      QelRaster dem = site.v.dem;
      QelCosmoRaster cosmo(dem);
      QelRaster production, no_depth = site.v.constant(0);
      {
        QelRecordedReport quiet;
        production = cosmo.calculate_production_raster(dem, site.atmosphere.path());
      }
      const int outlet = site.v.node(site.v.size - 1, site.v.centre);
      std::vector<double> scalings;
      for (int node : site.v.flow.get_upslope_nodes_include_outlet(outlet))
      {
        const int row = site.v.flow.row_of_node(node), col = site.v.flow.col_of_node(node);
        // The calculator folds each node's scaling in as a float.
        scalings.push_back(static_cast<double>(site.topographic.get_data_element(row, col) *
                                               production.get_data_element(row, col)));
      }
      const double at_rest = basin_mean(beryllium, 0, scalings);
      int found = 0, saturated = 0;
      for (double N : concentration_grid())
      {
        // A float away from saturation, on either side.
        if (std::fabs(N / at_rest - 1) < 1e-4)
          continue;
        SCOPED_TRACE(N);
        const float measured = static_cast<float>(N);
        QelRecordedReport report;
        float predicted = 0;
        QelErateSearch outcome = QelErateSearch::Found;
        const float E = cosmo.calculate_eff_erate_from_conc(measured, nuclide, "Braucher", dem, production,
                                                            site.topographic, no_depth, no_depth, dem, site.v.flow,
                                                            outlet, predicted, &outcome);
        if (N < at_rest)
        {
          ++found;
          ASSERT_EQ(outcome, QelErateSearch::Found) << report.text();
          ASSERT_GT(E, 0);
          EXPECT_LT(relative_difference(basin_mean(beryllium, E, scalings), measured), 1e-4) << E;
        }
        else
        {
          ++saturated;
          EXPECT_EQ(outcome, QelErateSearch::NoUniformRate);
          EXPECT_EQ(E, -9999);
          EXPECT_TRUE(report.has(QelReportChannel::Warning, " atoms/g the basin holds when it does not erode"))
              << report.text();
        }
      }
      EXPECT_GT(found, 20);
      EXPECT_GT(saturated, 5);
    }
}

TEST(QelCosmoRateSearchGrid, ThePointSampleSearchFindsEveryRateBelowSaturation)
{
  // A point of production scaling 1.3 (low) or 9 (high) under shielding
  // 0.9, at the surface or averaged over 5 ... 15 g/cm^2.
  const QelCRNParameters braucher = cosmofix::scheme("Braucher");
  for (double scaling : {1.3, 9.0})
    for (double top : {0.0, 5.0})
      for (bool beryllium : {true, false})
      {
        const char* nuclide = beryllium ? "Be10" : "Al26";
        const double thickness = top == 0 ? 0 : 10;
        SCOPED_TRACE(std::string(nuclide) + " scaling " + qel_format_general(scaling, 3) + " top " +
                     qel_format_general(top, 3));
        const auto forward = [&](double E) {
          return site_concentration(beryllium, E, braucher, 0.9 * scaling, top, top + thickness);
        };
        QelCosmoData data;
        expect_rates_below_saturation(
            [&](double N) {
              double zeroed = 0, unused = 0;
              return data.predict_CRN_erosion_point(N, nuclide, 1, "Braucher", zeroed, unused, false, false, top,
                                                    thickness, 0.9, scaling);
            },
            forward, "a point");
      }
}
