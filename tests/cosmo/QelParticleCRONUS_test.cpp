// CRONUS-style forward model, uncertainty propagation and erosion rates of
// a surface sample: round trips through the system's own forward model,
// the layout of the result, the production multipliers and the report.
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

// A site and what the forward model needs there, built the way the
// erosion operation builds it.
struct Site
{
    // Pressure in hPa and latitude in degrees, negative in the south.
    double pressure, latitude;
    QelCRNParticle particle;
    QelCRNParameters params;
    // Parallel tables: entry i of both production vectors belongs to depth z_mu[i] in g/cm^2, and
    // entry 0 is the production the results report.
    std::vector<double> z_mu, P_mu_10Be, P_mu_26Al;
    // The spallation rates are reference rate times Stone factor, without the thickness factor,
    // which the forward model takes as an argument of its own.
    double thickSF = 1, P_sp_10Be = 0, P_sp_26Al = 0;

    // Order matters: the data maps are loaded before the muon tables are asked for, and the
    // particle's effective depth is set before the thickness factor, since that call is given no
    // depth.
    Site(double P, double lat, double effective_depth) : pressure(P), latitude(lat)
    {
      QelRecordedReport quiet;
      particle.effective_dLoc = effective_depth;
      params.set_CRONUS_data_maps();
      params.get_CRONUS_P_mu_vectors(P, effective_depth, z_mu, P_mu_10Be, P_mu_26Al);
      thickSF = particle.thickness_scaling_factor(params, true);
      const std::vector<double> P_ref = params.get_Stone_Pref();
      const double stone = particle.stone2000sp(lat, P, 1);
      P_sp_10Be = P_ref[0] * stone;
      P_sp_26Al = P_ref[1] * stone;
    }
    // Total, muon and spallation concentrations {10Be, 26Al} at E.
    std::vector<double> forward(double E)
    {
      // Even entries of the returned vector are 10Be and odd ones 26Al: totals in 0 and 1, muons
      // in 2 and 3, spallation in 4 and 5.
      double N10 = 0, N26 = 0, mu10 = 0, mu26 = 0, sp10 = 0, sp26 = 0;
      particle.CRONUS_calculate_N_forward(E, params, z_mu, P_mu_10Be, P_mu_26Al, thickSF, P_sp_10Be, P_sp_26Al, N10,
                                          N26, mu10, mu26, sp10, sp26);
      return {N10, N26, mu10, mu26, sp10, sp26};
    }
    // Inverts both concentrations with uncertainties of 3 % for 10Be and 4 % for 26Al, and both
    // site factors at 1.
    std::vector<double> erosion(double N10, double N26)
    {
      QelRecordedReport quiet;
      return particle.CRONUS_get_Al_Be_erosion(params, pressure, latitude, 2650, N10, N26, 0.03 * N10, 0.04 * N26,
                                               1, 1);
    }
};
}  // namespace

TEST(QelParticleCRONUS, ForwardModelIsSpallationPlusTheMuonIntegral)
{
  // With zero sample thickness the thickness factor is 1, which is why it does not appear in the
  // spallation formula below.
  Site site(950, 40, 0);
  const double E = 0.004;
  const std::vector<double> N = site.forward(E);
  EXPECT_DOUBLE_EQ(N[0], N[2] + N[4]);
  EXPECT_DOUBLE_EQ(N[1], N[3] + N[5]);
  const std::vector<double> lambda = site.params.get_decay_coefficients(true);
  // Steady state of production that falls off as exp(-z / 160): atoms are lost to decay at lambda
  // and to erosion at E / 160 per year.
  EXPECT_NEAR(N[4], site.P_sp_10Be / (lambda[0] + E / 160), 1e-9 * N[4]);
  EXPECT_NEAR(N[5], site.P_sp_26Al / (lambda[1] + E / 160), 1e-9 * N[5]);
  // The muon part is the production along the exhumation path integrated
  // in time, here by the trapezoid rule over the same table.
  double mu10 = 0;
  for (std::size_t i = 1; i < site.z_mu.size(); ++i)
  {
    // Rock now at the surface was at depth z a time z / E ago: at 0.004 g/cm^2/yr, 400 g/cm^2 lies
    // 100 000 years back. What was made there has decayed by exp(-lambda t) since.
    const double t0 = site.z_mu[i - 1] / E, t1 = site.z_mu[i] / E;
    mu10 += 0.5 * (site.P_mu_10Be[i - 1] * std::exp(-lambda[0] * t0) + site.P_mu_10Be[i] * std::exp(-lambda[0] * t1)) *
            (t1 - t0);
  }
  EXPECT_NEAR(N[2], mu10, 1e-9 * mu10);
  // Keeps the muon check meaningful: the part compared has to be more than half a percent of the
  // total.
  EXPECT_GT(N[2], 0.005 * N[0]);
  double short_10 = 0, short_26 = 0;
  // The overload that returns only totals must agree to the last bit with the one that also splits
  // them.
  site.particle.CRONUS_calculate_N_forward(E, site.params, site.z_mu, site.P_mu_10Be, site.P_mu_26Al, site.thickSF,
                                           site.P_sp_10Be, site.P_sp_26Al, short_10, short_26);
  EXPECT_EQ(short_10, N[0]);
  EXPECT_EQ(short_26, N[1]);
}

TEST(QelParticleCRONUS, ErosionRatesRecoverTheRateOfTheForwardConcentrations)
{
  const struct
  {
      // The two nuclides get different rates so that a result stored under the wrong one cannot
      // pass. The last case adds a southern latitude and a sample with thickness.
      double pressure, latitude, effective_depth, E10, E26;
  } cases[] = {{1013.25, 65, 0, 0.002, 0.003}, {780, 28, 0, 0.02, 0.015}, {880, -42, 12, 0.0008, 0.05}};
  for (const auto& c : cases)
  {
    Site site(c.pressure, c.latitude, c.effective_depth);
    const double N10 = site.forward(c.E10)[0], N26 = site.forward(c.E26)[1];
    const std::vector<double> result = site.erosion(N10, N26);
    // Six values per nuclide, 10Be first: rate in g/cm^2/yr, rate in m/Myr, internal and external
    // uncertainty, then muon and spallation production.
    ASSERT_EQ(result.size(), 12u);
    EXPECT_LT(relative_difference(result[0], c.E10), 1e-6) << c.pressure << " hPa";
    EXPECT_LT(relative_difference(result[6], c.E26), 1e-6) << c.pressure << " hPa";
    // 1 g/cm^2 is 10 kg/m^2, so dividing by the density and multiplying by 1e6 years gives m/Myr:
    // 0.002 becomes 0.002 x 1e7 / 2650 = 7.5.
    EXPECT_EQ(result[1], result[0] * 1e7 / 2650);
    EXPECT_EQ(result[7], result[6] * 1e7 / 2650);
    EXPECT_EQ(result[4], site.P_mu_10Be[0]);
    EXPECT_EQ(result[10], site.P_mu_26Al[0]);
    // The reported spallation production leaves out the thickness factor; the case with 12 g/cm^2
    // would show it if it were folded in.
    EXPECT_NEAR(result[5], site.P_sp_10Be, 1e-12 * site.P_sp_10Be);
    EXPECT_NEAR(result[11], site.P_sp_26Al, 1e-12 * site.P_sp_26Al);
    // External uncertainty includes the internal one.
    EXPECT_GT(result[2], 0);
    EXPECT_GT(result[3], result[2]);
    EXPECT_GT(result[8], 0);
    EXPECT_GT(result[9], result[8]);
  }
}

TEST(QelParticleCRONUS, ZeroConcentrationsGiveZeroRatesWithoutIteration)
{
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  // No data maps are loaded here, unlike in Site, so the call runs on freshly built parameters.
  QelCRNParameters params;
  QelRecordedReport report;
  const std::vector<double> result = particle.CRONUS_get_Al_Be_erosion(params, 900, 30, 2650, 0, 0, 1e3, 1e3, 1, 1);
  ASSERT_EQ(result.size(), 12u);
  // Entries 5 and 11 are left out because spallation production is still reported for a zero
  // concentration, while rates, uncertainties and muon production stay 0 even though the
  // uncertainties passed in are not.
  for (int i : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10})
    EXPECT_EQ(result[i], 0) << i;
  const std::vector<double> P_ref = params.get_Stone_Pref();
  EXPECT_NEAR(result[5], P_ref[0] * particle.stone2000sp(30, 900, 1), 1e-12);
  EXPECT_NEAR(result[11], P_ref[1] * particle.stone2000sp(30, 900, 1), 1e-11);
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "thickSF is: 1\n"));
  EXPECT_TRUE(report.has(QelReportChannel::Notice,
                         "10Be atoms from spallation: 0 and muons: 0\n26Al atoms from spallation: 0 and muons: 0\n"));
}

TEST(QelParticleCRONUS, ProductionMultipliersScaleSpallationAndMuons)
{
  Site site(900, 50, 0);
  const double N10 = site.forward(0.003)[0], N26 = site.forward(0.003)[1];
  QelRecordedReport quiet;
  const std::vector<double> plain =
      site.particle.CRONUS_get_Al_Be_erosion(site.params, 900, 50, 2650, N10, N26, 1e4, 1e4, 1, 1);
  const std::vector<double> same = site.particle.CRONUS_get_Al_Be_erosion_modified_production(
      site.params, 900, 50, 2650, N10, N26, 1e4, 1e4, 1, 1, 1, 1);
  // Exact equality: multipliers of 1 must not change a single bit of the plain result.
  EXPECT_EQ(plain, same);

  // Twice the spallation: twice the production entry and a faster rate; the
  // same concentrations come from that rate under doubled production.
  const std::vector<double> doubled = site.particle.CRONUS_get_Al_Be_erosion_modified_production(
      site.params, 900, 50, 2650, N10, N26, 1e4, 1e4, 1, 1, 2, 1.5);
  EXPECT_NEAR(doubled[5], 2 * plain[5], 1e-12 * plain[5]);
  EXPECT_NEAR(doubled[4], 1.5 * plain[4], 1e-12 * plain[4]);
  // Scales the muon tables by hand, so that the rate found under the multipliers can be put back
  // through the forward model and must return the original concentration.
  std::vector<double> mu10 = site.P_mu_10Be, mu26 = site.P_mu_26Al;
  for (std::size_t i = 0; i < mu10.size(); ++i)
    mu10[i] *= 1.5, mu26[i] *= 1.5;
  double check10 = 0, check26 = 0;
  site.particle.CRONUS_calculate_N_forward(doubled[0], site.params, site.z_mu, mu10, mu26, 1, 2 * site.P_sp_10Be,
                                           2 * site.P_sp_26Al, check10, check26);
  EXPECT_LT(relative_difference(check10, N10), 1e-8);
  // E is about 160 (P / N - lambda), so doubling P slightly more than doubles E; the bound of 1.9
  // leaves room for the muons, which grow only 1.5 times.
  EXPECT_GT(doubled[0], 1.9 * plain[0]);
}

TEST(QelParticleCRONUS, InitialGuessTreatsAllProductionAsSpallation)
{
  Site site(900, 50, 20);
  QelRecordedReport quiet;
  const std::vector<double> muons = site.params.calculate_muon_production_CRONUS(0, 900);
  const std::vector<double> lambda = site.params.get_decay_coefficients(true);
  // For 20 g/cm^2 this is 8 (1 - exp(-0.125)) = 0.94.
  const double thick = (1 - std::exp(-20.0 / 160)) * 160 / 20;
  const std::vector<double> guess = site.particle.CRONUS_initial_guess(site.params, 900, 50, 2e5, 0, 1.1, 0.9);
  // N = P / (lambda + E / 160) solved for E. The thickness factor and the two site factors apply
  // to spallation only; the muon production is added unscaled.
  EXPECT_NEAR(guess[0], 160 * ((thick * site.P_sp_10Be * 1.1 * 0.9 + muons[0] + muons[2]) / 2e5 - lambda[0]), 1e-12);
  // A zero concentration gives the guess 0 instead of a division by zero.
  EXPECT_EQ(guess[1], 0);
}

TEST(QelParticleCRONUS, UncertaintiesFollowTheSlopeOfTheTwoExponentialModel)
{
  Site site(900, 45, 0);
  const double E = 0.005;
  const std::vector<double> N = site.forward(E);
  QelRecordedReport quiet;
  // With both rates 0 there is no slope to propagate along, and all 12 entries come back as 0.
  EXPECT_EQ(site.particle.CRONUS_error_propagation(900, site.params, 1, 2650, N[0], N[1], 100, 100, site.z_mu,
                                                   site.P_mu_10Be, site.P_mu_26Al, site.P_sp_10Be, site.P_sp_26Al,
                                                   0, 0),
            std::vector<double>(12, 0.0));

  // A tenth of a percent is small enough for the first-order estimate below to hold.
  const double delN = 1e-3 * N[0];
  const std::vector<double> u =
      site.particle.CRONUS_error_propagation(900, site.params, 1, 2650, N[0], N[1], delN, 100, site.z_mu,
                                             site.P_mu_10Be, site.P_mu_26Al, site.P_sp_10Be, site.P_sp_26Al, E, 0);
  // The 26Al entries stay 0 because its rate is passed as 0. The layout differs from that of the
  // erosion result: 0 to 3 hold external, internal, spallation and muon production for 10Be, 4 to
  // 7 belong to 26Al, 8 and 9 are 10Be atoms from spallation and muons, and 10 and 11 those of
  // 26Al.
  for (int i : {4, 5, 6, 7, 10, 11})
    EXPECT_EQ(u[i], 0) << i;
  EXPECT_EQ(u[8], N[4]);
  EXPECT_EQ(u[9], N[2]);
  EXPECT_EQ(u[3], site.P_mu_10Be[0]);
  const double lambda = site.params.get_decay_coefficients(true)[0];
  // Spallation production recovered from its atoms by inverting the steady state, so that the
  // simple model gives back N[4] at E.
  const double Psp = (E / 160 + lambda) * N[4];
  EXPECT_NEAR(u[2], Psp, 1e-12 * Psp);
  // The simple model reproduces the muon part at E, and its slope there
  // gives the internal uncertainty to first order.
  const double Pmu = site.P_mu_10Be[0];
  // The single attenuation length that makes Pmu / (lambda + E / Lmu) equal the muon atoms at this
  // E; it holds for this rate only.
  const double Lmu = E / (Pmu / N[2] - lambda);
  EXPECT_NEAR(site.particle.CRONUS_simple_N_forward(E, Psp, Pmu, 160, Lmu, lambda), N[0], 1e-9 * N[0]);
  // Size of dN/dE, the sum of P / L / (E / L + lambda)^2 over both pathways. Dividing delN by it
  // gives the uncertainty of the rate, and 1e7 / 2650 turns that into m/Myr.
  const double slope = Psp / 160 / std::pow(E / 160 + lambda, 2) + Pmu / Lmu / std::pow(E / Lmu + lambda, 2);
  EXPECT_NEAR(u[1], delN / slope * 1e7 / 2650, 1e-5 * u[1]);
  EXPECT_GT(u[0], u[1]);

  // A zero concentration uncertainty adds nothing rather than 0 / 0.
  const std::vector<double> exact =
      site.particle.CRONUS_error_propagation(900, site.params, 1, 2650, N[0], N[1], 0, 0, site.z_mu, site.P_mu_10Be,
                                             site.P_mu_26Al, site.P_sp_10Be, site.P_sp_26Al, E, E);
  EXPECT_EQ(exact[1], 0);
  EXPECT_TRUE(std::isfinite(exact[0]));
  // The external uncertainty stays above 0, since it also carries contributions that do not come
  // from the measurement.
  EXPECT_GT(exact[0], 0);
}

TEST(QelParticleCRONUS, SimpleModelAndItsRoot)
{
  const QelCRNParticle particle;
  const double Psp = 5, Pmu = 0.2, L = 160, lambda = 5e-7;
  // With equal lengths the two terms share a denominator: 5.2 / (6.25e-5 + 5e-7), about 82 540
  // atoms.
  EXPECT_DOUBLE_EQ(particle.CRONUS_simple_N_forward(0.01, Psp, Pmu, L, L, lambda), (Psp + Pmu) / (0.01 / L + lambda));
  const double N = particle.CRONUS_simple_N_forward(0.003, Psp, Pmu, L, 1500, lambda);
  EXPECT_NEAR(particle.CRONUS_simple_N_findroots(0.0025, N, Psp, Pmu, L, 1500, lambda), 0.003, 1e-12);
  // Starting on the root itself must stay there, although the misfit is already zero at the first
  // step.
  EXPECT_NEAR(particle.CRONUS_simple_N_findroots(0.003, N, Psp, Pmu, L, 1500, lambda), 0.003, 1e-12);
}

TEST(QelParticleCRONUS, ScreenReportFramesBothNuclides)
{
  const QelCRNParticle particle;
  std::vector<double> v;
  // Value i + 0.5 reveals its own index in the printed text, so a swapped column shows at once.
  for (int i = 0; i < 12; ++i)
    v.push_back(i + 0.5);
  QelRecordedReport report;
  particle.CRONUS_screen_report(v);
  // One notice holds the whole report.
  ASSERT_EQ(report.messages().size(), 1u);
  EXPECT_EQ(report.messages()[0].Channel, QelReportChannel::Notice);
  const std::vector<std::string> lines = lines_of(report.text());
  // Three lines come before the tables, nine belong to each nuclide (3 to 11 and 12 to 20) and two
  // follow.
  ASSERT_EQ(lines.size(), 3u + 9u + 9u + 2u);
  const std::string equals = "||" + std::string(94, '=') + "||";
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[3], equals);
  EXPECT_EQ(lines[4], "|| Reporting 10Be results for non-time dependent Stone scaling.                                 ||");
  EXPECT_EQ(lines[6], "|| Muon Prod \t|| Internal\t||Erate    \t||Erate    \t|| External\t|| Spallation\t||");
  // The columns are not in index order: the table prints entries 4, 2, 0, 1, 3 and 5, and the 26Al
  // row follows the same pattern shifted by 6.
  EXPECT_EQ(lines[10], "|| 4.5\t|| 2.5\t|| 0.5 || 1.5\t|| 3.5\t|| 5.5\t||");
  EXPECT_EQ(lines[11], equals);
  EXPECT_EQ(lines[12], equals);
  EXPECT_EQ(lines[15], "|| Muon Prod \t|| Internal\t||Erate    \t||Erate    \t|| External\t|| Spallation \t||");
  EXPECT_EQ(lines[16], "|| rate      \t|| Uncert. \t||g/cm^2/yr\t||m/Myr    \t|| Uncert. \t|| prod rate  \t||");
  EXPECT_EQ(lines[19], "|| 10.5\t|| 8.5\t|| 6.5\t|| 7.5\t|| 9.5\t|| 11.5\t||");
  EXPECT_EQ(lines[20], equals);
  EXPECT_EQ(lines[22], "");
  for (const std::string& line : lines)
  {
    // Only framed lines without tabs have a fixed length, 2 + 94 + 2 = 98 characters; the width of
    // a tabbed line depends on the display.
    if (line.rfind("||", 0) == 0 && line.find('\t') == std::string::npos)
    {
      EXPECT_EQ(line.size(), 98u) << line;
    }
  }

  report.clear();
  // A vector that does not hold 12 values has to end in a warning.
  particle.CRONUS_screen_report({1, 2, 3});
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "needs the 12 values"));
}
