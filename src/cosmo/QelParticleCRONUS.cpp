// CRONUS-style steady erosion rates of a surface sample from its 10Be and
// 26Al concentrations: non-time-dependent Lal/Stone scaling of spallation,
// muon production from the CRONUS muon model, the sample's thickness
// correction, the forward model, a Newton inversion, and internal and
// external uncertainties propagated through a two-exponential model.
//
// Erosion rates in g/cm^2/yr (uncertainties in m/Myr: E x 1e7 / rho),
// concentrations in atoms/g, production in atoms/g/yr.
#include "cosmo/QelParticle.hpp"
#include "cosmo/QelParticleInternal.hpp"
#include "toolbox/QelReport.hpp"

#include <cmath>

using qel_particle_detail::newton_forward_difference;
using qel_particle_detail::start_below_root;

namespace
{
// Forward-difference steps and the step tolerance of the Newton iterations.
constexpr double kForwardStep = 1e-4;
// Step for the two-exponential model in CRONUS_simple_N_findroots; the full forward model in
// solve_Al_Be_erosion uses kForwardStep instead.
constexpr double kSimpleModelStep = 1e-5;
// Shared by both Newton solves, so the perturbed roots of the error propagation are converged to
// the same tolerance as the erosion rates they are started from.
constexpr double kStepTolerance = 1e-10;
// g/cm^2/yr to m/Myr is x 1e7 / rho.
constexpr double kToMetresPerMyr = 1e7;

// One nuclide's inputs to the error propagation, so that a single loop can treat 10Be and 26Al
// alike.
struct Nuclide
{
    // Measured concentration and its uncertainty, surface spallation production before the
    // thickness correction, and the erosion rate already solved for in g/cm^2/yr.
    double N, delN, P_sp, E;
    // Points at the caller's muon profile without owning it; the vector must outlive this struct.
    // Element 0 is read as the muon production at the top of the profile.
    const std::vector<double>* P_mu;
};

// The shared body of the two erosion operations: spallation production
// multiplied by `spallation_multiplier`, the muon profile by `muon_multiplier`.
std::vector<double> solve_Al_Be_erosion(const QelCRNParticle& particle, QelCRNParameters& params, double pressure,
                                        double latitude, double rho, double N_Be10, double N_Al26,
                                        double delN_Be10, double delN_Al26, double prod_factor_1,
                                        double prod_factor_2, double spallation_multiplier, double muon_multiplier)
{
  // The thickness factor is kept apart from P_sp below and handed to the forward model as its own
  // argument. Multiplying it into P_sp as well would apply it twice.
  const double thickSF = particle.thickness_scaling_factor(params, true);
  qel_notice_stream() << "thickSF is: " << thickSF << std::endl;

  // The guesses use unmodified production even when the multipliers differ from 1. They only give
  // the Newton iteration a place to start; the misfit it drives to zero uses the modified rates.
  const std::vector<double> guesses =
      particle.CRONUS_initial_guess(params, pressure, latitude, N_Be10, N_Al26, prod_factor_1, prod_factor_2);
  const std::vector<double> P_ref = params.get_Stone_Pref();
  const double stone = particle.stone2000sp(latitude, pressure, 1);

  // The profile is built once, from the particle's effective depth, and then reused for each trial
  // erosion rate and again for the uncertainties.
  std::vector<double> z_mu, P_mu_10Be, P_mu_26Al;
  params.get_CRONUS_P_mu_vectors(pressure, particle.effective_dLoc, z_mu, P_mu_10Be, P_mu_26Al);
  // Both profiles are scaled in place, so the solver and the error propagation see the same
  // modified muon production. A multiplier of 1 skips the loop and leaves the values untouched.
  if (muon_multiplier != 1)
    for (std::size_t i = 0; i < P_mu_10Be.size(); ++i)
    {
      // The index runs over the 10Be profile, so the 26Al profile must have at least as many
      // entries.
      P_mu_10Be[i] *= muon_multiplier;
      P_mu_26Al[i] *= muon_multiplier;
    }

  // Reference production times the site scaling and the two caller factors, e.g. 4 x 1 x 2 x 0.9 x
  // 1 = 7.2 atoms/g/yr. This value is also returned to the caller, still without the thickness
  // factor.
  const double P_sp_10Be = P_ref[0] * spallation_multiplier * stone * prod_factor_1 * prod_factor_2;
  const double P_sp_26Al = P_ref[1] * spallation_multiplier * stone * prod_factor_1 * prod_factor_2;

  // F(E) = forward total minus the measurement, for one nuclide.
  auto solve = [&](double N, double guess, bool beryllium) {
    // A nuclide that was not measured (zero, negative or NaN) gets an erosion rate of 0.
    // CRONUS_error_propagation skips such a rate, so its uncertainties stay 0 too.
    if (!(N > 0))
      return 0.0;
    // Positive while the trial rate leaves more atoms than were measured, which means that erosion
    // must be faster; the root is the steady erosion rate.
    auto misfit = [&](double E) {
      // The forward model computes both nuclides at once; the flag then picks the one being solved
      // for, and the other total is discarded.
      double N10 = 0, N26 = 0;
      particle.CRONUS_calculate_N_forward(E, params, z_mu, P_mu_10Be, P_mu_26Al, thickSF, P_sp_10Be, P_sp_26Al,
                                          N10, N26);
      return (beryllium ? N10 : N26) - N;
    };
    // The guess is first passed through start_below_root with the same misfit, and Newton starts
    // from what that returns.
    return newton_forward_difference(misfit, start_below_root(misfit, guess), kForwardStep, kStepTolerance,
                                     "QelCRNParticle::CRONUS_get_Al_Be_erosion");
  };
  // The two nuclides are solved independently, so one may be absent without affecting the other's
  // rate.
  const double E_Be10 = solve(N_Be10, guesses[0], true);
  const double E_Al26 = solve(N_Al26, guesses[1], false);

  // This must follow both solves, because the uncertainties are taken around the solved rates. It
  // gets the scaled muon profiles and spallation rates, not the reference ones.
  const std::vector<double> uncertainties =
      particle.CRONUS_error_propagation(pressure, params, thickSF, rho, N_Be10, N_Al26, delN_Be10, delN_Al26, z_mu,
                                        P_mu_10Be, P_mu_26Al, P_sp_10Be, P_sp_26Al, E_Be10, E_Al26);
  qel_notice_stream() << "10Be atoms from spallation: " << uncertainties[8] << " and muons: " << uncertainties[9]
                      << std::endl
                      << "26Al atoms from spallation: " << uncertainties[10] << " and muons: " << uncertainties[11]
                      << std::endl;

  // Six values for 10Be, then the same six for 26Al: rate in g/cm^2/yr, rate in m/Myr, internal
  // and external uncertainty, muon and spallation production. A rate of 0.00265 at rho 2650 gives
  // 0.00265 x 1e7 / 2650 = 10 m/Myr. The uncertainty vector holds external before internal, hence
  // the swapped indices. CRONUS_screen_report depends on this order.
  return {E_Be10,
          E_Be10 * kToMetresPerMyr / rho,
          uncertainties[1],
          uncertainties[0],
          uncertainties[3],
          P_sp_10Be,
          E_Al26,
          E_Al26 * kToMetresPerMyr / rho,
          uncertainties[5],
          uncertainties[4],
          uncertainties[7],
          P_sp_26Al};
}
}  // namespace

void QelCRNParticle::CRONUS_calculate_N_forward(double E, QelCRNParameters& params, std::vector<double>& z_mu,
                                                std::vector<double>& P_mu_z_10Be, std::vector<double>& P_mu_z_26Al,
                                                double thickSF, double P_sp_10Be, double P_sp_26Al, double& N_Be10,
                                                double& N_Al26) const
{
  // Gives callers that need just the totals a shorter call; the four separate parts are computed
  // and dropped.
  double mu10 = 0, mu26 = 0, sp10 = 0, sp26 = 0;
  CRONUS_calculate_N_forward(E, params, z_mu, P_mu_z_10Be, P_mu_z_26Al, thickSF, P_sp_10Be, P_sp_26Al, N_Be10,
                             N_Al26, mu10, mu26, sp10, sp26);
}

void QelCRNParticle::CRONUS_calculate_N_forward(double E, QelCRNParameters& params, std::vector<double>& z_mu,
                                                std::vector<double>& P_mu_z_10Be, std::vector<double>& P_mu_z_26Al,
                                                double thickSF, double P_sp_10Be, double P_sp_26Al, double& N_Be10,
                                                double& N_Al26, double& N_Be10_mu, double& N_Al26_mu,
                                                double& N_Be10_sp, double& N_Al26_sp) const
{
  // Muons are integrated numerically over the supplied depth profile, while spallation takes a
  // surface rate and the thickness factor. That factor is not passed to the muon part.
  params.integrate_muon_flux_for_erosion(E, z_mu, P_mu_z_10Be, P_mu_z_26Al, N_Be10_mu, N_Al26_mu);
  params.integrate_nonTD_spallation_flux_for_erosion(E, thickSF, P_sp_10Be, P_sp_26Al, N_Be10_sp, N_Al26_sp);
  N_Be10 = N_Be10_sp + N_Be10_mu;
  N_Al26 = N_Al26_sp + N_Al26_mu;
}

double QelCRNParticle::CRONUS_simple_N_forward(double E, double Psp, double Pmu, double Lsp, double Lmu,
                                               double lambda) const
{
  // Each term is production divided by the total loss rate, erosion through the attenuation length
  // plus decay. At E = 0 it reduces to P / lambda, the saturation concentration. E / L + lambda
  // must not be zero for either pathway.
  return Psp / (E / Lsp + lambda) + Pmu / (E / Lmu + lambda);
}

double QelCRNParticle::CRONUS_simple_N_findroots(double E0, double N, double Psp, double Pmu, double Lsp,
                                                 double Lmu, double lambda) const
{
  // E0 goes straight to Newton without start_below_root, so it should lie near the root. The error
  // propagation passes the solved rate, which its small perturbations move little.
  auto misfit = [&](double E) { return CRONUS_simple_N_forward(E, Psp, Pmu, Lsp, Lmu, lambda) - N; };
  return newton_forward_difference(misfit, E0, kSimpleModelStep, kStepTolerance,
                                   "QelCRNParticle::CRONUS_simple_N_findroots");
}

std::vector<double> QelCRNParticle::CRONUS_error_propagation(
    double pressure, QelCRNParameters& params, double thickSF, double rho, double N_Be10, double N_Al26,
    double delN_Be10, double delN_Al26, std::vector<double>& z_mu, std::vector<double>& P_mu_z_10Be,
    std::vector<double>& P_mu_z_26Al, double P_sp_10Be, double P_sp_26Al, double E_Be10, double E_Al26) const
{
  // Slots 0-3 hold 10Be and 4-7 26Al: external uncertainty, internal uncertainty, effective
  // spallation production, surface muon production. Slots 8-9 and 10-11 hold the spallation and
  // muon atoms of the two nuclides.
  std::vector<double> result(12, 0.0);
  const std::vector<double> lambda = params.get_decay_coefficients(true);
  const double Lsp = params.get_spallation_attenuation_length(true);
  const std::vector<double> muon_uncertainty = params.CRONUS_get_muon_uncertainty_params(pressure);
  const std::vector<double> production_ratio = params.CRONUS_get_uncert_production_ratios("St");

  const Nuclide nuclides[2] = {{N_Be10, delN_Be10, P_sp_10Be, E_Be10, &P_mu_z_10Be},
                               {N_Al26, delN_Al26, P_sp_26Al, E_Al26, &P_mu_z_26Al}};
  for (int k = 0; k < 2; ++k)
  {
    const Nuclide& n = nuclides[k];
    // Leaves this nuclide's slots at 0. A rate of 0 would also give a muon length of 0 below and a
    // division of zero by zero in the simple model.
    if (!(n.E > 0))
      continue;
    double N10 = 0, N26 = 0, mu10 = 0, mu26 = 0, sp10 = 0, sp26 = 0;
    CRONUS_calculate_N_forward(n.E, params, z_mu, P_mu_z_10Be, P_mu_z_26Al, thickSF, P_sp_10Be, P_sp_26Al, N10,
                               N26, mu10, mu26, sp10, sp26);
    const double N_sp = k == 0 ? sp10 : sp26;
    const double N_mu = k == 0 ? mu10 : mu26;
    result[8 + 2 * k] = N_sp;
    result[9 + 2 * k] = N_mu;

    // The two-exponential model that reproduces both parts at E.
    const double l = lambda[k];
    // Inverts N = P / (E / L + lambda) for P. Since N_sp comes from the full forward model, the
    // thickness correction is already contained in this effective rate.
    const double P_sp_effective = (n.E / Lsp + l) * N_sp;
    // The spallation uncertainty is a fraction of production, whereas the muon uncertainty below
    // is used directly as an amount added to P_mu0.
    const double delP_sp = production_ratio[k] * P_sp_effective;
    const double P_mu0 = (*n.P_mu)[0];
    const double delP_mu = muon_uncertainty[4 + k];
    // Solves P_mu0 / (E / L_mu + lambda) = N_mu for the length. With P_mu0 0.1, N_mu 1000, lambda
    // 5e-7 and E 0.0199 it is 0.0199 / (1e-4 - 5e-7) = 200 g/cm^2. It is positive only while P_mu0
    // / N_mu exceeds lambda.
    const double L_mu = n.E / (P_mu0 / N_mu - l);

    // One quantity is shifted at a time while both attenuation lengths and the decay constant stay
    // fixed.
    auto root = [&](double N, double P_sp, double P_mu) {
      return CRONUS_simple_N_findroots(n.E, N, P_sp, P_mu, Lsp, L_mu, l);
    };
    // delta x dE/d(quantity) by centred differences; written as the half
    // difference of the two solutions, the delta cancels, so a zero
    // uncertainty contributes 0 rather than 0 / 0.
    const double to_m_per_Myr = kToMetresPerMyr / (2 * rho);
    // More atoms mean slower erosion, so this term is normally negative. Roots of 0.00255 and
    // 0.00275 at rho 2650 give 1e7 / 5300 x -0.0002, about -0.38 m/Myr.
    const double term_N =
        to_m_per_Myr * (root(n.N + n.delN, P_sp_effective, P_mu0) - root(n.N - n.delN, P_sp_effective, P_mu0));
    const double term_sp = to_m_per_Myr * (root(n.N, P_sp_effective + delP_sp, P_mu0) -
                                           root(n.N, P_sp_effective - delP_sp, P_mu0));
    const double term_mu = to_m_per_Myr * (root(n.N, P_sp_effective, P_mu0 + delP_mu) -
                                           root(n.N, P_sp_effective, P_mu0 - delP_mu));

    // External uncertainty adds measurement, spallation and muon terms in quadrature, treating
    // them as independent: terms of 3, 4 and 12 give 13.
    result[4 * k] = std::sqrt(term_N * term_N + term_sp * term_sp + term_mu * term_mu);
    // Internal uncertainty is the measurement term alone, made positive because its sign only
    // shows the direction of change.
    result[4 * k + 1] = std::fabs(term_N);
    result[4 * k + 2] = P_sp_effective;
    result[4 * k + 3] = P_mu0;
  }
  return result;
}

std::vector<double> QelCRNParticle::CRONUS_initial_guess(QelCRNParameters& params, double pressure,
                                                         double latitude, double N_Be10, double N_Al26,
                                                         double prod_factor_1, double prod_factor_2) const
{
  // Surface muon production at depth 0; the four values alternate by nuclide, so entries 0 and 2
  // sum to 10Be and 1 and 3 to 26Al.
  const std::vector<double> muons = params.calculate_muon_production_CRONUS(0, pressure);
  const double P_mu[2] = {muons[0] + muons[2], muons[1] + muons[3]};
  const std::vector<double> P_ref = params.get_Stone_Pref();
  const double stone = stone2000sp(latitude, pressure, 1);
  const double thickSF = thickness_scaling_factor(params, true);
  const double L = params.get_spallation_attenuation_length(true);
  const std::vector<double> lambda = params.get_decay_coefficients(true);

  const double N[2] = {N_Be10, N_Al26};
  // A nuclide without a positive concentration keeps a guess of 0, which avoids dividing by zero.
  std::vector<double> guesses(2, 0.0);
  // Treats all production as if it attenuated like spallation, which gives a closed form: E = L (P
  // / N - lambda). For P 5, N 50000, L 160 and lambda 5e-7 that is 0.01592 g/cm^2/yr. The guess
  // turns negative when N exceeds P / lambda.
  for (int k = 0; k < 2; ++k)
    if (N[k] > 0)
      guesses[k] =
          L * ((thickSF * P_ref[k] * stone * prod_factor_1 * prod_factor_2 + P_mu[k]) / N[k] - lambda[k]);
  return guesses;
}

std::vector<double> QelCRNParticle::CRONUS_get_Al_Be_erosion(QelCRNParameters& params, double pressure,
                                                             double latitude, double rho, double N_Be10,
                                                             double N_Al26, double delN_Be10, double delN_Al26,
                                                             double prod_factor_1, double prod_factor_2) const
{
  // Multipliers of 1 leave both production pathways as the scaling and the muon model give them.
  return solve_Al_Be_erosion(*this, params, pressure, latitude, rho, N_Be10, N_Al26, delN_Be10, delN_Al26,
                             prod_factor_1, prod_factor_2, 1, 1);
}

std::vector<double> QelCRNParticle::CRONUS_get_Al_Be_erosion_modified_production(
    QelCRNParameters& params, double pressure, double latitude, double rho, double N_Be10, double N_Al26,
    double delN_Be10, double delN_Al26, double prod_factor_1, double prod_factor_2, double spallation_multiplier,
    double muon_multiplier) const
{
  return solve_Al_Be_erosion(*this, params, pressure, latitude, rho, N_Be10, N_Al26, delN_Be10, delN_Al26,
                             prod_factor_1, prod_factor_2, spallation_multiplier, muon_multiplier);
}

void QelCRNParticle::CRONUS_screen_report(std::vector<double> v) const
{
  // Indices up to 11 are read below, so a shorter vector is refused with a warning; extra values
  // are ignored.
  if (v.size() < 12)
  {
    qel_warning_stream()
        << "Warning: QelCRNParticle::CRONUS_screen_report needs the 12 values of an erosion-rate result; it "
        << "was given " << v.size() << ", so there is nothing to report." << std::endl;
    return;
  }
  const char* const equals =
      "||==============================================================================================||";
  const char* const underscores =
      "||______________________________________________________________________________________________||";
  const char* const units = "|| atoms/g/yr\t|| m/Myr   \t||         \t||         \t|| m/Myr   \t|| atoms/g/yr \t||";
  const char* const dashes = "||-----------\t||---------\t||---------\t||---------\t||---------\t||------------\t||";
  QelReportStream out = qel_notice_stream();
  out << "\n\n\n";
  out << equals << '\n'
      << "|| Reporting 10Be results for non-time dependent Stone scaling.                                 ||\n"
      << underscores << '\n'
      << "|| Muon Prod \t|| Internal\t||Erate    \t||Erate    \t|| External\t|| Spallation\t||\n"
      << "|| rate      \t|| Uncert. \t||g/cm^2/yr\t||m/Myr    \t|| Uncert. \t|| prod rate \t||\n"
      << units << '\n'
      << dashes << '\n';
  // The columns are not in vector order: muon production, internal uncertainty, the two rates,
  // external uncertainty, spallation production.
  out << "|| " << v[4] << "\t|| " << v[2] << "\t|| " << v[0] << " || " << v[1] << "\t|| " << v[3] << "\t|| "
      << v[5] << "\t||\n"
      << equals << '\n';
  out << equals << '\n'
      << "|| Reporting 26Al results for non-time dependent Stone scaling.                                 ||\n"
      << underscores << '\n'
      << "|| Muon Prod \t|| Internal\t||Erate    \t||Erate    \t|| External\t|| Spallation \t||\n"
      << "|| rate      \t|| Uncert. \t||g/cm^2/yr\t||m/Myr    \t|| Uncert. \t|| prod rate  \t||\n"
      << units << '\n'
      << dashes << '\n';
  // The same columns for 26Al, whose values sit six places after those of 10Be.
  out << "|| " << v[10] << "\t|| " << v[8] << "\t|| " << v[6] << "\t|| " << v[7] << "\t|| " << v[9] << "\t|| "
      << v[11] << "\t||\n"
      << equals << '\n';
  out << "\n\n";
}
