// Effective erosion rates of basins: the spallation-only guess, the
// inversion of a stream sample's concentration (round trips through the
// basin forward model of the concentration rasters) and the two
// erosion-rate rasters.
#include "cosmo/QelCosmoRaster.hpp"
#include "cosmo/QelParticle.hpp"
#include "CosmoRasterFixtures.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using cosmofix::constant_like;
using cosmofix::with_cell;
using qeltest::contains;

namespace
{
using qeltest::relative_difference;

struct Basin
{
    QelRaster dem = cosmofix::valley_dem();
    QelFlowInfo flow = qeltest::route_no_flux(dem);
    QelCosmoRaster cosmo{dem};
    QelRaster production = constant_like(dem, 1.4f), topographic = constant_like(dem, 0.95f),
              self = constant_like(dem, 3), snow = constant_like(dem, 1);
    int outlet = cosmofix::outlet_node(flow);

    // The stream sample of the basin eroding everywhere at e, from the
    // concentration raster of the basin and its mix by erosion flux.
    float sample(const std::string& nuclide, const std::string& scheme, float e)
    {
      QelRecordedReport quiet;
      QelRaster rate = constant_like(dem, e);
      QelRaster C = cosmo.calculate_CRN_concentration_raster(nuclide, scheme, rate, production, topographic, self,
                                                            snow, flow, outlet, false, false);
      return cosmo.calculate_accumulated_CRN_concentration(C, rate, flow, outlet);
    }
    // `report`, when given, receives what the inversion said.
    float invert(const std::string& nuclide, const std::string& scheme, float concentration, float& predicted,
                 QelRecordingSink* report = nullptr)
    {
      QelRecordedReport recorded;
      const float rate = cosmo.calculate_eff_erate_from_conc(concentration, nuclide, scheme, dem, production,
                                                             topographic, self, snow, dem, flow, outlet, predicted);
      if (report)
        *report = recorded;
      return rate;
    }
};
}  // namespace

TEST(QelCosmoRasterErosion, GuessIsTheSpallationRateAtTheBasinsMeanScaling)
{
  Basin b;
  b.production = constant_like(b.dem, 1);
  b.topographic = constant_like(b.dem, 1);
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  particle.Conc_10Be = 2e5;
  QelCRNParameters params;
  params.reset_scaling("Braucher");
  const float expected = static_cast<float>(
      particle.convert_m_to_gpercm2(static_cast<float>(particle.apparent_erosion_10Be_neutron_only(2650, params).first),
                                    2650));
  EXPECT_EQ(b.cosmo.get_erate_guess(2e5, "Be10", "Braucher", b.production, b.topographic, b.self, b.snow, b.flow,
                                    b.outlet),
            expected);

  // Nodata production is left out of the mean: one cell of scaling 3 among
  // cells of 1 and a nodata cell.
  b.production = with_cell(b.production, 0, 0, -9999);
  b.production = with_cell(b.production, 0, 1, 3);
  const int n = cosmofix::kRows * cosmofix::kCols - 1;
  const float S = static_cast<float>((n - 1 + 3.0) / n);
  params.scale_F_values(S, {true, false, false, false});
  params.set_neutron_scaling(S, 1, 1);
  EXPECT_EQ(b.cosmo.get_erate_guess(2e5, "Be10", "Braucher", b.production, b.topographic, b.self, b.snow, b.flow,
                                    b.outlet),
            static_cast<float>(particle.convert_m_to_gpercm2(
                static_cast<float>(particle.apparent_erosion_10Be_neutron_only(2650, params).first), 2650)));
}

TEST(QelCosmoRasterErosion, UniformBasinGivesBackItsErosionRate)
{
  Basin b;
  for (const char* nuclide : {"Be10", "Al26"})
    for (const char* scheme : {"Braucher", "newCRONUS"})
      for (float e : {0.0008f, 0.01f, 0.12f})
      {
        const float measured = b.sample(nuclide, scheme, e);
        float predicted = 0;
        const float rate = b.invert(nuclide, scheme, measured, predicted);
        EXPECT_LT(relative_difference(rate, e), 1e-5) << nuclide << " " << scheme << " " << e;
        EXPECT_LT(relative_difference(predicted, measured), 1e-5);
      }
}

TEST(QelCosmoRasterErosion, VaryingProductionAndShieldingStillInvertTheUniformRate)
{
  Basin b;
  for (int row = 0; row < cosmofix::kRows; ++row)
    for (int col = 0; col < cosmofix::kCols; ++col)
    {
      b.production.set_data_element(row, col, 1 + 0.1f * row);
      b.topographic.set_data_element(row, col, 0.8f + 0.02f * col);
      b.snow.set_data_element(row, col, 2.0f * row);
    }
  b.self = with_cell(b.self, 3, 3, -9999);
  const float e = 0.004f;
  const float measured = b.sample("Be10", "Braucher", e);
  float predicted = 0;
  QelRecordingSink out;
  const float rate = b.invert("Be10", "Braucher", measured, predicted, &out);
  EXPECT_LT(relative_difference(rate, e), 1e-5);
  EXPECT_TRUE(out.has(QelReportChannel::Notice, "I got an erosion rate after "));
  EXPECT_TRUE(out.has(QelReportChannel::Notice, " and predicted conc is: "));
  // The prediction handed back is the basin forward model at the rate returned.
  const float forward = b.sample("Be10", "Braucher", rate);
  EXPECT_LT(relative_difference(predicted, forward), 1e-5);
}

TEST(QelCosmoRasterErosion, BasinWithoutProductionGivesNodata)
{
  Basin b;
  b.production = constant_like(b.dem, -9999);
  float predicted = 0;
  QelRecordingSink out;
  const float rate = b.invert("Be10", "Braucher", 1e5, predicted, &out);
  EXPECT_EQ(rate, -9999);
  EXPECT_EQ(predicted, -9999);
  EXPECT_TRUE(out.has(QelReportChannel::Warning, "erosion rate is nodata")) << out.text();
}

TEST(QelCosmoRasterErosion, KnownRatesInsideTheBasinAndTheUniformRateOutside)
{
  Basin b;
  const int node = b.flow.get_NodeIndex()[4][3];
  QelRaster known = constant_like(b.dem, 0.3f);
  known.set_data_element(1, 3, -9999);
  known.set_data_element(0, 0, -9999);
  const QelRaster rates = b.cosmo.make_eff_erate_raster_from_known_erate_and_float_erate(0.01f, known, node, b.flow);
  qeltest::expect_same_header(rates, known);
  for (int row = 0; row < cosmofix::kRows; ++row)
    for (int col = 0; col < cosmofix::kCols; ++col)
    {
      const bool inside = b.flow.is_node_upstream(node, b.flow.get_NodeIndex()[row][col]) == 1;
      const bool known_nodata = (row == 1 && col == 3) || (row == 0 && col == 0);
      const float expected = inside && !known_nodata ? 0.3f : 0.01f;
      EXPECT_EQ(rates.get_data_element(row, col), expected) << row << " " << col;
    }
}

TEST(QelCosmoRasterErosion, LandslideRatesKeepTheLargerWhereBothAreData)
{
  QelCosmoRaster cosmo;
  QelRaster background = qeltest::raster_of(1, 4, {0.1f, 0.1f, -9999, 0.1f});
  QelRaster landslide = qeltest::raster_of(1, 4, {0.5f, 0.05f, 0.7f, -9999});
  const QelRaster dump = cosmo.calculate_landslide_dump_erate(background, landslide);
  EXPECT_EQ(qeltest::cells(dump), (std::vector<float>{0.5f, 0.1f, -9999, 0.1f}));
  qeltest::expect_same_header(dump, background);
}

// Under a thick snow cover the spallation guess, which sees no snow, is far
// too fast: the Newton updates do not settle and the bisection between the
// closest rates found above and below the measurement finds the rate to its
// tolerance of 1e-7 g/cm^2/yr.
TEST(QelCosmoRasterErosion, BisectionFindsTheRateWhenNewtonDoesNotSettle)
{
  for (float e : {0.0005f, 0.005f, 0.05f})
    for (const char* nuclide : {"Be10", "C14"})
    {
      Basin b;
      b.snow = constant_like(b.dem, 300);
      const float measured = b.sample(nuclide, "Braucher", e);
      float predicted = 0;
      QelRecordingSink out;
      const float rate = b.invert(nuclide, "Braucher", measured, predicted, &out);
      EXPECT_TRUE(out.has(QelReportChannel::Notice, "erate brackets: ")) << nuclide << " " << e;
      EXPECT_NEAR(rate, e, 2e-7) << nuclide << " " << e;
      EXPECT_FALSE(contains(out.text(), "misses"));
    }

}

// Where no uniform rate above 0 gives the measurement, the end of the
// search is a bracket, not a rate: rate and prediction are nodata and the
// outcome says why.
TEST(QelCosmoRasterErosion, NoUniformRateGivesNodataNotTheBracket)
{
  const struct
  {
      const char* what;
      float snow, self, topographic, concentration_factor, concentration;
      const char* reason;
  } cases[] = {
      {"snow that stops all production", 1e30f, 3, 0.95f, 0, 1e5f, "is more than the 0 atoms/g the basin holds"},
      {"self shielding that stops all production", 1, 1e30f, 0.95f, 0, 1e5f,
       " atoms/g the basin holds when it does not erode"},
      {"negative topographic shielding", 1, 3, -0.5f, 0, 1e5f, "the forward model of the basin predicts no "
       "concentration"},
      {"more atoms than the slowest rate gives", 1, 3, 0.95f, 10, 0, " atoms/g the basin holds when it does not erode"},
      {"a concentration of 1e15", 1, 3, 0.95f, 0, 1e15f, " atoms/g the basin holds when it does not erode"},
      {"a concentration of 1e12", 1, 3, 0.95f, 0, 1e12f, " atoms/g the basin holds when it does not erode"},
      {"fewer atoms than the fastest rate searched gives", 1, 3, 0.95f, 0, 1e-35f,
       " g/cm^2/yr, the fastest rate searched"},
  };
  for (const auto& c : cases)
  {
    Basin b;
    const float measured = c.concentration_factor > 0 ? c.concentration_factor * b.sample("Be10", "Braucher", 1e-6f)
                                                      : c.concentration;
    b.snow = constant_like(b.dem, c.snow);
    b.self = constant_like(b.dem, c.self);
    b.topographic = constant_like(b.dem, c.topographic);
    float predicted = 0;
    QelErateSearch outcome = QelErateSearch::Found;
    QelRecordedReport report;
    const float rate =
        b.cosmo.calculate_eff_erate_from_conc(measured, "Be10", "Braucher", b.dem, b.production, b.topographic, b.self,
                                              b.snow, b.dem, b.flow, b.outlet, predicted, &outcome);
    EXPECT_EQ(rate, -9999) << c.what;
    EXPECT_EQ(predicted, -9999) << c.what;
    EXPECT_EQ(outcome, QelErateSearch::NoUniformRate) << c.what;
    // One warning says it all.
    const std::string out = report.text(QelReportChannel::Warning);
    EXPECT_EQ(report.count(QelReportChannel::Warning,
                           "no uniform erosion rate of the basin gives it; its erosion rate is nodata (-9999)."),
              1u)
        << c.what << "\n" << report.text();
    EXPECT_TRUE(contains(out, c.reason)) << c.what << "\n" << report.text();
  }

  // A basin without production has its own outcome; a good sample is found.
  Basin b;
  float predicted = 0;
  QelErateSearch outcome = QelErateSearch::NoUniformRate;
  const float measured = b.sample("Be10", "Braucher", 0.005f);
  QelRecordedReport quiet;
  b.cosmo.calculate_eff_erate_from_conc(measured, "Be10", "Braucher", b.dem, b.production, b.topographic, b.self,
                                        b.snow, b.dem, b.flow, b.outlet, predicted, &outcome);
  EXPECT_EQ(outcome, QelErateSearch::Found);
  b.production = constant_like(b.dem, -9999);
  b.cosmo.calculate_eff_erate_from_conc(measured, "Be10", "Braucher", b.dem, b.production, b.topographic, b.self,
                                        b.snow, b.dem, b.flow, b.outlet, predicted, &outcome);
  EXPECT_EQ(outcome, QelErateSearch::NoProduction);
}

// Slowly eroding basins, with and without a snow cover that leaves the
// guess far off (the search then steps out from the rates Newton's method
// tried until it brackets the measurement), are solved to the relative
// precision of a rate of 0.001 g/cm^2/yr, 1e-4.
TEST(QelCosmoRasterErosion, SlowBasinsAreSolvedToRelativePrecision)
{
  for (float snow : {0.0f, 300.0f, 2000.0f})
    for (float e : {0.00001f, 0.0001f, 1.5f})
    {
      Basin b;
      b.snow = constant_like(b.dem, snow);
      const float measured = b.sample("Be10", "Braucher", e);
      float predicted = 0;
      const float rate = b.invert("Be10", "Braucher", measured, predicted);
      EXPECT_LT(relative_difference(rate, e), 1e-4) << "snow " << snow << " rate " << e;
      EXPECT_LT(relative_difference(predicted, measured), 1e-4) << "snow " << snow << " rate " << e;
    }
}

// Every concentration between what the basin holds without erosion and what
// it holds at the fastest rate searched has its rate, however fast: rates
// round-trip through the forward model, and the concentrations of a real
// sample that once lost their rates (those above 2 g/cm^2/yr) get rates that
// the forward model turns back into them.
TEST(QelCosmoRasterErosion, EveryConcentrationTheModelPredictsGetsItsRate)
{
  for (const char* scheme : {"BraucherBorchers", "Braucher"})
  {
    Basin b;
    for (float e : {1e-6f, 1e-4f, 0.01f, 1.5f, 2.5f, 30.0f, 2400.0f, 1e5f, 1e7f})
    {
      const float measured = b.sample("Be10", scheme, e);
      float predicted = 0;
      QelRecordingSink out;
      const float rate = b.invert("Be10", scheme, measured, predicted, &out);
      EXPECT_LT(relative_difference(rate, e), 1e-4) << scheme << " rate " << e << "\n" << out.text();
      EXPECT_LT(relative_difference(predicted, measured), 1e-4) << scheme << " rate " << e;
    }

    const float concentrations[] = {0.5f, 1, 3, 4, 5, 56, 60, 64, 104, 296, 388, 492, 536, 540, 544};
    float previous_rate = 0;
    for (std::size_t k = 0; k < sizeof(concentrations) / sizeof(concentrations[0]); ++k)
    {
      const float C = concentrations[k];
      float predicted = 0;
      QelErateSearch outcome = QelErateSearch::NoUniformRate;
      float rate = 0;
      std::string out;
      {
        QelRecordedReport report;
        rate = b.cosmo.calculate_eff_erate_from_conc(C, "Be10", scheme, b.dem, b.production, b.topographic, b.self,
                                                     b.snow, b.dem, b.flow, b.outlet, predicted, &outcome);
        out = report.text();
      }
      ASSERT_EQ(outcome, QelErateSearch::Found) << scheme << " " << C << "\n" << out;
      EXPECT_FALSE(contains(out, "misses")) << C;
      // The forward model at the rate found, evaluated on its own.
      EXPECT_LT(relative_difference(b.sample("Be10", scheme, rate), C), 1e-4) << scheme << " " << C;
      // More atoms, slower erosion.
      if (k > 0)
      {
        EXPECT_LT(rate, previous_rate) << scheme << " " << C;
      }
      previous_rate = rate;
    }
  }
}

// "No rate" only where none exists: just below the concentration of a basin
// that does not erode there is a rate (very slow), just above it none.
TEST(QelCosmoRasterErosion, NoRateOnlyAboveWhatTheBasinHoldsWithoutErosion)
{
  Basin b;
  // At 1e-12 g/cm^2/yr the basin holds its concentration without erosion to
  // within 1e-7 relative (the decay rate times the attenuation is 8e-5).
  const float at_rest = b.sample("Be10", "Braucher", 1e-12f);
  float predicted = 0;
  QelErateSearch outcome = QelErateSearch::NoUniformRate;
  QelRecordedReport report;
  float rate = b.cosmo.calculate_eff_erate_from_conc(0.999f * at_rest, "Be10", "Braucher", b.dem, b.production,
                                                     b.topographic, b.self, b.snow, b.dem, b.flow, b.outlet, predicted,
                                                     &outcome);
  ASSERT_EQ(outcome, QelErateSearch::Found) << report.text();
  EXPECT_GT(rate, 0);
  EXPECT_LT(relative_difference(b.sample("Be10", "Braucher", rate), 0.999f * at_rest), 1e-4);

  report.clear();
  rate = b.cosmo.calculate_eff_erate_from_conc(1.001f * at_rest, "Be10", "Braucher", b.dem, b.production,
                                               b.topographic, b.self, b.snow, b.dem, b.flow, b.outlet, predicted,
                                               &outcome);
  EXPECT_EQ(outcome, QelErateSearch::NoUniformRate);
  EXPECT_EQ(rate, -9999);
  EXPECT_TRUE(report.has(QelReportChannel::Warning,
                         " atoms/g the basin holds when it does not erode; no uniform erosion rate of the basin "
                         "gives it; its erosion rate is nodata (-9999)."))
      << report.text();
}
