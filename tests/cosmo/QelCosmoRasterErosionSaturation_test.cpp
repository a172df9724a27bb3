// The inversion of a stream sample near the concentration of a basin that
// does not erode: just below it a small rate above 0 gives the measurement,
// above it only a rate below 0 would, and that is no erosion rate.
#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelCosmoRaster.hpp"
#include "CosmoRasterFixtures.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using cosmofix::constant_like;

TEST(QelCosmoRasterErosionSaturation, ConcentrationsAboveTheNonErodingBasinHaveNoRate)
{
  // Every node of the valley has a scaling of 1.4 x 0.95, 1 g/cm^2 of snow
  // and 3 of self shielding. Without erosion a node holds the mean over 1 to
  // 4 g/cm^2 of S_t P0 sum_i F_i exp(-z / Gamma_i) / lambda.
  QelRaster dem = cosmofix::valley_dem();
  QelFlowInfo flow = qeltest::route_no_flux(dem);
  QelCosmoRaster cosmo(dem);
  QelRaster production = constant_like(dem, 1.4f), topographic = constant_like(dem, 0.95f),
            self = constant_like(dem, 3), snow = constant_like(dem, 1);
  QelRecordedReport quiet;
  QelCRNParameters p;
  p.reset_scaling("Braucher");
  p.scale_F_values(static_cast<double>(0.95f * 1.4f), {true, false, false, false});
  double saturation = 0;
  for (int i = 0; i < 4; ++i)
  {
    const double G = p.Gamma[i];
    saturation += p.F_10Be[i] * G * (std::exp(-1 / G) - std::exp(-4 / G)) / 3 / p.lambda_10Be;
  }
  saturation *= p.S_t * p.P0_10Be;

  const int outlet = cosmofix::outlet_node(flow);
  for (double factor : {0.98, 1.02, 1.3, 3.0})
  {
    SCOPED_TRACE(factor);
    const float measured = static_cast<float>(factor * saturation);
    float predicted = 0;
    QelErateSearch outcome = QelErateSearch::Found;
    const float rate = cosmo.calculate_eff_erate_from_conc(measured, "Be10", "Braucher", dem, production, topographic,
                                                           self, snow, dem, flow, outlet, predicted, &outcome);
    if (factor < 1)
    {
      // Near the slowest rates the concentration falls by the factor
      // Gamma lambda / (Gamma lambda + E) of spallation.
      EXPECT_EQ(outcome, QelErateSearch::Found);
      EXPECT_GT(rate, 0);
      EXPECT_LT(rate, 0.05 * p.Gamma[0] * p.lambda_10Be);
      EXPECT_NEAR(predicted, measured, 1e-3 * measured);
    }
    else
    {
      // No uniform rate (whatever the search tried), and the basin has
      // production.
      EXPECT_NE(outcome, QelErateSearch::Found);
      EXPECT_NE(outcome, QelErateSearch::NoProduction);
      EXPECT_EQ(rate, -9999);
      EXPECT_EQ(predicted, -9999);
    }
  }
}
