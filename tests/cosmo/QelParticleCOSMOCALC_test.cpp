// COSMOCALC-style apparent erosion rates: round trips through the depth
// averaged steady state for every nuclide and scheme, what the inversion
// leaves on the particle and the parameters, and a comparison with the
// CRONUS-style inversion of the same sample.
#include "cosmo/QelParticle.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using qeltest::contains;
using qeltest::lines_of;

namespace
{
using qeltest::relative_difference;

struct Nuclide
{
    const char* name;
    double QelCRNParticle::*conc;
    void (QelCRNParticle::*forward)(double, const QelCRNParameters&, double, double);
    std::vector<double> (QelCRNParticle::*invert)(double, QelCRNParameters&, double, std::string, double, double);
    std::vector<double> (QelCRNParticle::*invert_prescaled)(double, QelCRNParameters&, double, double);
    std::vector<bool> flags;
};

const Nuclide kNuclides[] = {
    {"10Be", &QelCRNParticle::Conc_10Be, &QelCRNParticle::update_10Be_SSfull_depth_integrated,
     &QelCRNParticle::apparent_erosion_10Be_COSMOCALC, &QelCRNParticle::apparent_erosion_10Be_COSMOCALC_prescaled,
     {true, false, false, false}},
    {"26Al", &QelCRNParticle::Conc_26Al, &QelCRNParticle::update_26Al_SSfull_depth_integrated,
     &QelCRNParticle::apparent_erosion_26Al_COSMOCALC, &QelCRNParticle::apparent_erosion_26Al_COSMOCALC_prescaled,
     {false, true, false, false}},
    {"14C", &QelCRNParticle::Conc_14C, &QelCRNParticle::update_14C_SSfull_depth_integrated,
     &QelCRNParticle::apparent_erosion_14C_COSMOCALC, &QelCRNParticle::apparent_erosion_14C_COSMOCALC_prescaled,
     {false, false, false, true}}};

// The concentration of `n` at steady erosion E with the scheme and the
// site's scaling folded in, averaged between the two depths.
double forward_concentration(const Nuclide& n, const std::string& scheme, double scaling, double E, double top,
                             double bottom)
{
  QelCRNParameters p;
  p.reset_scaling(scheme);
  p.scale_F_values(scaling, n.flags);
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  (particle.*n.forward)(E, p, top, bottom);
  return particle.*n.conc;
}
}  // namespace

TEST(QelParticleCOSMOCALC, InversionsReturnTheRateOfTheForwardConcentration)
{
  for (const Nuclide& n : kNuclides)
    for (const char* scheme : {"Braucher", "Schaller", "Granger", "newCRONUS", "BraucherBorchers"})
      for (const auto& c : {std::vector<double>{1.0, 0.003, 0, 0}, {2.7, 0.05, 0, 0}, {0.6, 0.0004, 10, 45}})
      {
        const double scaling = c[0], E = c[1], top = c[2], bottom = c[3];
        QelCRNParticle particle(0, 0.0, 0.0, 0.0, 0.0, 0.0);
        particle.*n.conc = forward_concentration(n, scheme, scaling, E, top, bottom);
        const double measured = particle.*n.conc;
        QelCRNParameters params;
        const std::vector<double> result = (particle.*n.invert)(2650, params, scaling, scheme, top, bottom);
        ASSERT_EQ(result.size(), 2u);
        EXPECT_LT(relative_difference(result[0], E), 1e-8) << n.name << " " << scheme << " E " << E;
        EXPECT_EQ(result[1], 10 * result[0] / 2650);
        EXPECT_EQ(particle.*n.conc, measured);
        EXPECT_EQ(particle.effective_dLoc, top);

        // The prescaled form with the parameters the first call left.
        const std::vector<double> again = (particle.*n.invert_prescaled)(2650, params, top, bottom);
        EXPECT_LT(relative_difference(again[0], E), 1e-8) << n.name << " " << scheme;
      }
}

TEST(QelParticleCOSMOCALC, ASurfaceAtRestHasTheRateZeroAndOneNearlyAtRestASmallPositiveRate)
{
  // What a surface that stopped eroding holds: exactly the steady state of
  // rate 0, or a step change to rate 0 long enough ago that the deficit is
  // gone (the same concentration by another formula, to rounding). Both have
  // the apparent rate 0, not a rounding of either sign. Closer in time, the
  // rate shrinks towards 0 and stays above it.
  void (QelCRNParticle::*const step_changes[])(double, double, double, const QelCRNParameters&) = {
      &QelCRNParticle::update_10Be_step_change, &QelCRNParticle::update_26Al_step_change,
      &QelCRNParticle::update_14C_step_change};
  for (std::size_t k = 0; k < 3; ++k)
    for (const char* scheme : {"Braucher", "Schaller", "Granger", "BraucherBorchers"})
    {
      const Nuclide& n = kNuclides[k];
      SCOPED_TRACE(std::string(n.name) + " " + scheme);
      QelRecordedReport quiet;
      QelCRNParameters params;
      QelCRNParticle particle(0, 0.0, 0.0, 0.0, 0.0, 0.0);
      particle.*n.conc = forward_concentration(n, scheme, 1.3, 0, 0, 0);
      EXPECT_EQ((particle.*n.invert)(2650, params, 1.3, scheme, 0, 0), (std::vector<double>{0, 0}));

      QelCRNParameters folded;
      folded.reset_scaling(scheme);
      folded.scale_F_values(1.3, n.flags);
      double previous = 0.01;
      for (double t : {1e4, 1e5, 1e6, 1e7, 2e7, 3e7, 4e7, 5e7, 6e7, 7e7, 8e7, 1e8, 1e9, 1e10, 1e12})
      {
        QelCRNParticle after(0, 0.0, 0.0, 0.0, 0.0, 0.0);
        (after.*step_changes[k])(0.01, 0, t, folded);
        const double E = (after.*n.invert)(2650, params, 1.3, scheme, 0, 0)[0];
        EXPECT_GE(E, 0) << t;
        if (previous == 0)
          EXPECT_EQ(E, 0) << t;
        else
          EXPECT_LT(E, previous) << t;
        previous = E;
      }
      EXPECT_EQ(previous, 0);
      EXPECT_FALSE(qeltest::contains(quiet.text(), "did not converge")) << quiet.text();
    }
}

TEST(QelParticleCOSMOCALC, ShieldingIsASecondFactorOnTheSitesScaling)
{
  const Nuclide& be = kNuclides[0];
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  particle.Conc_10Be = forward_concentration(be, "Braucher", 1.8 * 0.7, 0.01, 0, 0);
  QelCRNParameters a, b;
  const std::vector<double> combined = particle.apparent_erosion_10Be_COSMOCALC(2650, a, 1.8 * 0.7, "Braucher", 0, 0);
  const std::vector<double> separate = particle.apparent_erosion_10Be_COSMOCALC(2650, b, 1.8, 0.7, "Braucher", 0, 0);
  EXPECT_NEAR(separate[0], combined[0], 1e-12 * combined[0]);
  EXPECT_LT(relative_difference(separate[0], 0.01), 1e-8);

  // Each call reloads the scheme before folding, so two calls leave the
  // fractions folded with the second factor only; other nuclides untouched.
  QelCRNParameters once, twice;
  once.reset_scaling("Braucher");
  once.scale_F_values(0.5, be.flags);
  twice.reset_scaling("Schaller");
  particle.apparent_erosion_10Be_COSMOCALC(2650, twice, 0.9, "Braucher", 0, 0);
  particle.apparent_erosion_10Be_COSMOCALC(2650, twice, 0.5, "Braucher", 0, 0);
  EXPECT_EQ(twice.F_10Be, once.F_10Be);
  EXPECT_EQ(twice.F_26Al, once.F_26Al);
}

TEST(QelParticleCOSMOCALC, DensityAndSchemeNamesAreWarnedAbout)
{
  const Nuclide& al = kNuclides[1];
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  particle.Conc_26Al = forward_concentration(al, "Braucher", 1, 0.002, 0, 0);
  QelCRNParameters params;
  QelRecordedReport report;
  const std::vector<double> light = particle.apparent_erosion_26Al_COSMOCALC(400, params, 1, "Braucher", 0, 0);
  EXPECT_EQ(report.text(),
            "Density should be in kg/m^3, your density is: 400\nAre you sure you have the correct units?\n");
  EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  EXPECT_LT(relative_difference(light[0], 0.002), 1e-8);
  EXPECT_EQ(light[1], 10 * light[0] / 400);

  report.clear();
  const std::vector<double> lower_case = particle.apparent_erosion_26Al_COSMOCALC(2650, params, 1, "braucher", 0, 0);
  EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  const std::vector<std::string> lines = lines_of(report.text());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "You didn't set the muon scaling.");
  EXPECT_EQ(lines[2], "You chose: braucher");
  EXPECT_LT(relative_difference(lower_case[0], 0.002), 1e-8);
}

// The same surface sample inverted both ways. With the spallation of the two
// styles made the same (reference rate x Lal/Stone factor, CRONUS decay
// constant and attenuation length) and no muons, they agree to the Newton
// tolerance. With muons each style keeps its own muon production: the
// CRONUS muon model against the exponential pathways of a muon scheme, and
// the two rates then differ by what that difference in muon concentration
// implies through the slope of the steady state.
TEST(QelParticleCOSMOCALC, AgreesWithTheCRONUSStyleUpToTheirMuonSchemes)
{
  const double pressure = 900, latitude = 45, E_true = 0.006;
  QelCRNParameters cronus;
  QelCRNParticle sample(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  QelRecordedReport quiet;
  cronus.set_CRONUS_data_maps();
  std::vector<double> z_mu, P10, P26;
  cronus.get_CRONUS_P_mu_vectors(pressure, 0, z_mu, P10, P26);
  const double stone = sample.stone2000sp(latitude, pressure, 1);
  const std::vector<double> P_ref = cronus.get_Stone_Pref();
  const std::vector<double> lambda = cronus.get_decay_coefficients(true);
  double N10 = 0, N26 = 0;
  sample.CRONUS_calculate_N_forward(E_true, cronus, z_mu, P10, P26, 1, P_ref[0] * stone, P_ref[1] * stone, N10, N26);

  // COSMOCALC parameters whose spallation is CRONUS's at this site.
  auto matched = [&](const std::string& scheme) {
    QelCRNParameters p;
    p.reset_scaling(scheme);
    p.lambda_10Be = lambda[0];
    p.scale_F_values(stone, {true, false, false, false});
    p.P0_10Be = P_ref[0] * stone / p.F_10Be[0];
    return p;
  };

  // Without muons.
  const std::vector<double> cronus_no_muons = sample.CRONUS_get_Al_Be_erosion_modified_production(
      cronus, pressure, latitude, 2650, N10, N26, 0.03 * N10, 0.03 * N26, 1, 1, 1, 0);
  QelCRNParameters spallation_only = matched("Braucher");
  spallation_only.F_10Be = {spallation_only.F_10Be[0], 0, 0, 0};
  sample.Conc_10Be = N10;
  const std::vector<double> cosmocalc_no_muons = sample.apparent_erosion_10Be_COSMOCALC_prescaled(2650, spallation_only, 0, 0);
  EXPECT_LT(relative_difference(cosmocalc_no_muons[0], cronus_no_muons[0]), 1e-6);

  // With each style's muons.
  const std::vector<double> cronus_rate =
      sample.CRONUS_get_Al_Be_erosion(cronus, pressure, latitude, 2650, N10, N26, 0.03 * N10, 0.03 * N26, 1, 1);
  EXPECT_LT(relative_difference(cronus_rate[0], E_true), 1e-6);
  double N10_mu = 0, N26_mu = 0, N10_sp = 0, N26_sp = 0;
  sample.CRONUS_calculate_N_forward(E_true, cronus, z_mu, P10, P26, 1, P_ref[0] * stone, P_ref[1] * stone, N10, N26,
                                    N10_mu, N26_mu, N10_sp, N26_sp);
  auto spallation = [&](double E) { return P_ref[0] * stone / (lambda[0] + E / 160); };
  ASSERT_NEAR(N10_sp, spallation(E_true), 1e-9 * N10_sp);
  for (const char* scheme : {"newCRONUS", "Braucher"})
  {
    QelCRNParameters p = matched(scheme);
    const double rate = sample.apparent_erosion_10Be_COSMOCALC_prescaled(2650, p, 0, 0)[0];
    // The muon concentration of the scheme at that rate.
    QelCRNParameters muons_only = p;
    muons_only.F_10Be[0] = 0;
    QelCRNParticle probe(0, 0.0, 0.0, 0.0, 0.0, 0.0);
    probe.update_10Be_SSfull(rate, muons_only);
    // Both styles explain the same concentration with the same spallation,
    // so what the spallation gains between the two rates is exactly what
    // the muon schemes differ by.
    EXPECT_NEAR(spallation(rate) - spallation(E_true), N10_mu - probe.Conc_10Be, 1e-7 * N10) << scheme;
    EXPECT_LT(rate, E_true);
    std::cerr << "10Be at " << pressure << " hPa, " << latitude << " deg, E " << E_true
              << " g/cm^2/yr: CRONUS style " << cronus_rate[0] << " (muons " << 100 * N10_mu / N10
              << " % of the atoms), COSMOCALC style with " << scheme << " muons " << rate << " (muons "
              << 100 * probe.Conc_10Be / N10 << " %), " << 100 * (rate - E_true) / E_true << " %" << std::endl;
  }
}
