// Muon production of 10Be and 26Al and the erosion integrals built on it.
#include "cosmo/QelCRNParameters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Sea-level vertical muon flux, whose negative derivative is Rv0.
double sea_level_flux(double z)
{
  return 5.401e7 * std::exp(-5.5e-6 * z) / ((z + 21000) * (std::pow(z + 1000, 1.66) + 156700));
}
}  // namespace

TEST(QelCRNParametersMuons, StoppingRateIsMinusTheDerivativeOfTheSeaLevelFlux)
{
  QelCRNParameters p;
  EXPECT_NEAR(p.Rv0(0), 6.951958933451468e-6, 1e-19);
  for (double z : {0.0, 10.0, 500.0, 5000.0, 80000.0})
  {
    const double h = 1e-4 * (z + 1000);
    const double derivative = (sea_level_flux(z + h) - sea_level_flux(z - h)) / (2 * h);
    EXPECT_NEAR(p.Rv0(z), -derivative, 1e-7 * std::fabs(derivative)) << z;
  }
}

TEST(QelCRNParametersMuons, AttenuationLengthFollowsTheRangeTable)
{
  QelCRNParameters p;
  EXPECT_NEAR(p.LZ(0), 270.40, 0.005);
  EXPECT_EQ(p.LZ(0), p.LZ(1));
  EXPECT_NEAR(p.LZ(1000), 553.47, 0.5);
  // Row 10 (range 152.4) is an exact table point: momentum 391.7.
  EXPECT_NEAR(p.LZ(152.4), 263 + 150 * 391.7 / 1000, 1e-9);
  // Row 11 lies on the log-log line between rows 10 and 12, so the
  // attenuation length rises steadily through ranges 152.4 ... 441.8.
  double previous = p.LZ(150);
  for (double z = 160; z <= 440; z += 10)
  {
    const double current = p.LZ(z);
    EXPECT_GT(current, previous) << z;
    previous = current;
  }
  const double log_fraction = std::log(211.5 / 152.4) / std::log(441.8 / 152.4);
  const double row11_momentum = std::exp(std::log(391.7) + log_fraction * std::log(899.5 / 391.7));
  EXPECT_NEAR(p.LZ(211.5), 263 + 150 * row11_momentum / 1000, 1e-9);
}

TEST(QelCRNParametersMuons, MuonProductionAtTheSurface)
{
  QelCRNParameters p;
  QelRecordedReport report;
  double P10 = 0, P26 = 0;
  p.P_mu_total_return_nuclides(0, 1013.25, P10, P26);
  EXPECT_NEAR(P10, 0.1808, 0.0005);
  EXPECT_NEAR(P26, 1.510, 0.005);
  EXPECT_EQ(p.CRONUS_muon_data.size(), 14u);
  EXPECT_EQ(p.CRONUS_muon_data.at("H"), 0);
  EXPECT_EQ(p.CRONUS_muon_data.at("Beta"), 0.846);
  EXPECT_EQ(p.CRONUS_muon_data.at("Ebar"), 7.6);
  EXPECT_NEAR(p.CRONUS_muon_data.at("LZ"), 270.40, 0.005);
  EXPECT_EQ(p.CRONUS_muon_data.at("R_vert_site"), p.CRONUS_muon_data.at("R_vert_slhl"));
  EXPECT_NEAR(p.CRONUS_muon_data.at("phi_vert_site"), p.CRONUS_muon_data.at("phi_vert_slhl"),
              2e-4 * p.CRONUS_muon_data.at("phi_vert_slhl"));
  // The named results are the same numbers.
  EXPECT_EQ(p.CRONUS_muon_data, p.MuonProduction.by_name());
  EXPECT_EQ(p.MuonProduction.P_fast_10Be + p.MuonProduction.P_neg_10Be, P10);
  EXPECT_EQ(p.MuonProduction.P_fast_26Al + p.MuonProduction.P_neg_26Al, P26);

  // At 800 hPa the flux integral passes through ranges 152 ... 442 g/cm^2,
  // where the range table's row 11 lies on the log-log line of its
  // neighbours; with a momentum of 94.5 there the muon production would be
  // about 0.348 and 2.914 instead.
  p.P_mu_total_return_nuclides(0, 800, P10, P26);
  EXPECT_NEAR(p.CRONUS_muon_data.at("H"), 217.454, 0.001);
  EXPECT_NEAR(P10, 0.3458, 0.0001);
  EXPECT_NEAR(P26, 2.8947, 0.0005);

  const std::vector<double> parts = p.calculate_muon_production_CRONUS(0, 800);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_NEAR(parts[0] + parts[2], P10, 1e-15);
  EXPECT_NEAR(parts[1] + parts[3], P26, 1e-14);
}

TEST(QelCRNParametersMuons, FirstMuonCalculationFillsTheDataMapWithAMessage)
{
  QelCRNParameters p;
  QelRecordedReport report;
  p.P_mu_total(100, 900);
  EXPECT_EQ(report.text(), "You haven't set the CRONUS data map. I'm doing that for you now!\n");
  EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  report.clear();
  p.P_mu_total(100, 900);
  EXPECT_EQ(report.text(), "");
}

TEST(QelCRNParametersMuons, ProductionTableHasOneHundredAndOneDepths)
{
  QelCRNParameters p;
  QelRecordedReport report;
  std::vector<double> z, P10, P26;
  p.get_CRONUS_P_mu_vectors(1013.25, 0, z, P10, P26);
  ASSERT_EQ(z.size(), 101u);
  ASSERT_EQ(P10.size(), 101u);
  ASSERT_EQ(P26.size(), 101u);
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(z[1], 1);
  EXPECT_NEAR(z[2], std::pow(10, 0.05353535353535353), 1e-12);
  EXPECT_NEAR(z[100], std::pow(10, 5.3), 1e-6 * std::pow(10, 5.3));
  for (std::size_t i = 1; i < z.size(); ++i)
  {
    EXPECT_LT(P10[i], P10[i - 1]) << i;
    EXPECT_GT(P26[i] / P10[i], 5) << i;
  }

  // A sample thickness shifts every evaluation by half of it.
  std::vector<double> z_thick, P10_thick, P26_thick;
  p.get_CRONUS_P_mu_vectors(1013.25, 20, z_thick, P10_thick, P26_thick);
  EXPECT_EQ(z_thick, z);
  double at_ten = 0, P26_at_ten = 0;
  p.P_mu_total_return_nuclides(10, 1013.25, at_ten, P26_at_ten);
  EXPECT_EQ(P10_thick[0], at_ten);
}

TEST(QelCRNParametersMuons, UncertaintiesAreRootSumSquares)
{
  QelCRNParameters p;
  QelRecordedReport report;
  const std::vector<double> u = p.CRONUS_get_muon_uncertainty_params(1013.25);
  EXPECT_EQ(report.text(), "You haven't set the CRONUS data map. I'm doing that for you now!\n");
  EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  ASSERT_EQ(u.size(), 6u);
  const std::vector<double> parts = p.calculate_muon_production_CRONUS(0, 1013.25);
  EXPECT_NEAR(u[0], 1.1861313868613139e-29 / 8.576642335766422e-29 * parts[0], 1e-18);
  EXPECT_NEAR(u[4], std::hypot(u[0], u[2]), 1e-18);
  EXPECT_NEAR(u[5], std::hypot(u[1], u[3]), 1e-18);
}

TEST(QelCRNParametersMuons, ErosionIntegralOfAnExponentialProfile)
{
  // A table of an exponential production profile: the concentration of a
  // sample brought up at rate E is P0 / (lambda + E / L).
  QelCRNParameters p;
  const double P0 = 2, L = 1500, E = 0.01;
  std::vector<double> z, P10, P26;
  for (int i = 0; i <= 20000; ++i)
  {
    z.push_back(i * 2.0);
    P10.push_back(P0 * std::exp(-z.back() / L));
    P26.push_back(7 * P0 * std::exp(-z.back() / L));
  }
  double N10 = 0, N26 = 0;
  p.integrate_muon_flux_for_erosion(E, z, P10, P26, N10, N26);
  const double l10 = 4.997456240518711e-7, l26 = 9.83e-7;
  EXPECT_NEAR(N10, P0 / (l10 + E / L), 1e-4 * P0 / (l10 + E / L));
  EXPECT_NEAR(N26, 7 * P0 / (l26 + E / L), 1e-4 * 7 * P0 / (l26 + E / L));

  // One row: nothing to integrate.
  p.integrate_muon_flux_for_erosion(E, {0}, {1}, {1}, N10, N26);
  EXPECT_EQ(N10, 0);
  EXPECT_EQ(N26, 0);

  // A zero rate is warned about.
  QelRecordedReport report;
  p.integrate_muon_flux_for_erosion(0, z, P10, P26, N10, N26);
  EXPECT_EQ(report.text(), "Warning, you are about to divide by zero in\n"
                           "QelCRNParameters::integrate_muon_flux_for_erosion\n");
  EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());

  // Tables of different lengths give nodata, with a warning.
  report.clear();
  p.integrate_muon_flux_for_erosion(E, {0, 1, 2}, {1, 1}, {1, 1, 1}, N10, N26);
  EXPECT_EQ(N10, -9999);
  EXPECT_EQ(N26, -9999);
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "was given tables of 3 depths, 2 10Be and 3 26Al productions"))
      << report.text();
}

TEST(QelCRNParametersMuons, SpallationErosionIntegralIsTheSteadyState)
{
  QelCRNParameters p;
  double N10 = 0, N26 = 0;
  p.integrate_nonTD_spallation_flux_for_erosion(0, 0.9, 4, 27, N10, N26);
  EXPECT_NEAR(N10, 4 * 0.9 / 4.997456240518711e-7, 1e-6);
  EXPECT_NEAR(N26, 0.9 * 27 / 9.83e-7, 1e-6);
  p.integrate_nonTD_spallation_flux_for_erosion(0.005, 1, 4, 27, N10, N26);
  EXPECT_NEAR(N10, 4 / (4.997456240518711e-7 + 0.005 / 160), 1e-9);
}
