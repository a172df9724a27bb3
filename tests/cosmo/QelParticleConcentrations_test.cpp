// Nuclide concentrations of a cosmogenic particle against closed forms,
// numerical integration of the production history and the identities that
// tie the steady state, the time step and the step change together.
#include "cosmo/QelParticle.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>


namespace
{
using qeltest::relative_difference;

// Simpson's rule with n (even) intervals.
double simpson(const std::function<double(double)>& f, double a, double b, int n)
{
  // The interior weights start at 4 for i = 1 and alternate, so they close correctly against f(b)
  // when n is even. With n = 2 the result is h / 3 (f(a) + 4 f(middle) + f(b)). Nothing checks n,
  // so callers must pass an even count.
  const double h = (b - a) / n;
  double sum = f(a) + f(b);
  for (int i = 1; i < n; ++i)
    sum += (i % 2 ? 4 : 2) * f(a + i * h);
  return sum * h / 3;
}

// The four radionuclides, by their members and operations.
struct Radionuclide
{
    const char* name;
    // Pointers to members let one loop run the same check on each nuclide: `particle.*n.conc`
    // reads the concentration that `(particle.*n.steady)` or `(particle.*n.step)` has just
    // written.
    double QelCRNParticle::*conc;
    // Takes the erosion rate in g/cm^2/yr; the step below takes the time step in years first, then
    // the rate.
    void (QelCRNParticle::*steady)(double, const QelCRNParameters&);
    void (QelCRNParticle::*step)(double, double, const QelCRNParameters&);
    // Looked up in the parameters rather than stored, so the closed forms use the decay constant
    // of the object under test. A name other than the first three falls through to 36Cl.
    double lambda(const QelCRNParameters& p) const
    {
      return std::string(name) == "10Be" ? p.lambda_10Be
             : std::string(name) == "26Al" ? p.lambda_26Al
             : std::string(name) == "14C"  ? p.lambda_14C
                                           : p.lambda_36Cl;
    }
};

// The order matters. The step-change and depth-average tests pair entries 0 to 2 with their own
// arrays of 10Be, 26Al and 14C methods, and the erosion history test takes entry 0 as 10Be. New
// nuclides belong at the end.
const Radionuclide kRadionuclides[] = {
    {"10Be", &QelCRNParticle::Conc_10Be, &QelCRNParticle::update_10Be_SSfull, &QelCRNParticle::update_10Be_conc},
    {"26Al", &QelCRNParticle::Conc_26Al, &QelCRNParticle::update_26Al_SSfull, &QelCRNParticle::update_26Al_conc},
    {"14C", &QelCRNParticle::Conc_14C, &QelCRNParticle::update_14C_SSfull, &QelCRNParticle::update_14C_conc},
    {"36Cl", &QelCRNParticle::Conc_36Cl, &QelCRNParticle::update_36Cl_SSfull, &QelCRNParticle::update_36Cl_conc}};

// Steady-state concentration at effective depth d (g/cm^2) under erosion rate E, read from a fresh
// particle so that no earlier state enters. The depth in metres is left at 0 because the
// calculation works from the effective depth.
double steady_state_at(const Radionuclide& n, const QelCRNParameters& p, double E, double d)
{
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, d, 0.0);
  (particle.*n.steady)(E, p);
  return particle.*n.conc;
}

// Parameters whose total production is multiplied by S. The expected values in the tests below
// carry the same number as a plain factor on P0, so the S passed here and the factor written there
// must be changed together.
QelCRNParameters braucher_scaled(double S)
{
  QelCRNParameters p;
  p.reset_scaling("Braucher");
  p.set_scaling(S, 1, 1);
  return p;
}
}  // namespace

TEST(QelParticleConcentrations, SpallationSteadyStateAndItsInversionMatchTheClosedForm)
{
  // N = P / (lambda + rho eps / Lambda), P the spallation production at the
  // particle's depth; eps in cm/yr and rho in g/cm^3.
  QelCRNParameters p;
  // Spallation has to be the sole pathway here, since the closed form has a single attenuation
  // length.
  p.set_Neutron_only_parameters();
  const double S = 0.83;
  p.set_scaling(S, 1, 1);
  // The forward calculation takes the production scaling and the inversion takes the neutron
  // scaling. Both must be S, or the erosion rate would not come back from the concentration.
  p.set_neutron_scaling(S, 1, 1);
  const double rho = 2.65, Lambda = 160;
  // The closed form below uses literal constants, so these exact comparisons stop the test early
  // if the parameter set no longer agrees with them, instead of letting it fail later with
  // puzzling differences.
  ASSERT_EQ(p.Gamma[0], Lambda);
  const struct
  {
      const char* name;
      double P0, lambda;
  } nuclides[] = {{"10Be", 4.3, 5e-7}, {"26Al", 31.1, 9.8e-7}};
  ASSERT_EQ(p.P0_10Be, nuclides[0].P0);
  ASSERT_EQ(p.lambda_26Al, nuclides[1].lambda);
  for (const auto& nuclide : nuclides)
    for (double depth : {0.0, 40.0, 250.0})
      for (double eps_m_per_yr : {1e-7, 1e-6, 2.5e-5, 1e-4, 1e-3, 1e-2})
      {
        const double eps_cm_per_yr = eps_m_per_yr * 100;
        const double P = S * nuclide.P0 * std::exp(-depth / Lambda);
        // For 10Be at the surface and 1e-4 m/yr: P = 0.83 * 4.3 = 3.569, rho eps / Lambda = 2.65 *
        // 0.01 / 160 = 1.65625e-4, so N is about 21 484.
        const double N = P / (nuclide.lambda + rho * eps_cm_per_yr / Lambda);

        // The depth in metres is kept consistent with the effective depth: 40 g/cm^2 at 2.65
        // g/cm^3 is 40 / 265, about 0.151 m.
        QelCRNParticle particle(0, 0.0, 0.0, depth / (rho * 100), depth, 0.0);
        const double E = rho * eps_cm_per_yr;  // g/cm^2/yr
        std::pair<double, double> inverted;
        if (std::string(nuclide.name) == "10Be")
        {
          particle.update_10Be_SSfull(E, p);
          EXPECT_LE(relative_difference(particle.Conc_10Be, N), 1e-9) << depth << " " << eps_m_per_yr;
          // The closed-form value replaces the computed one, so the inversion is tested by itself
          // and cannot hide an error that the forward step shares.
          particle.Conc_10Be = N;
          // The inversion wants the density in kg/m^3 and returns m/yr, unlike the forward call,
          // which takes a mass rate in g/cm^2/yr.
          inverted = particle.apparent_erosion_10Be_neutron_only(rho * 1000, p);
        }
        else
        {
          particle.update_26Al_SSfull(E, p);
          EXPECT_LE(relative_difference(particle.Conc_26Al, N), 1e-9) << depth << " " << eps_m_per_yr;
          particle.Conc_26Al = N;
          inverted = particle.apparent_erosion_26Al_neutron_only(rho * 1000, p);
        }
        // The slowest rate is the hardest case. At 1e-7 m/yr erosion removes 1.66e-7 per year
        // against a 10Be decay constant of 5e-7, so the rate is a small difference P / N - lambda
        // and relative errors grow about fourfold.
        EXPECT_LE(relative_difference(inverted.first, eps_m_per_yr), 1e-9)
            << nuclide.name << " " << depth << " " << eps_m_per_yr;
        EXPECT_EQ(inverted.second, Lambda);
      }
}

TEST(QelParticleConcentrations, ApparentErosionUsesTheNeutronScalingFor10BeAnd26Al)
{
  QelCRNParameters p;
  p.set_Braucher_parameters();
  // The factors multiply to 0.6 * 0.9 * 1 = 0.54, the number in the 10Be concentration below. It
  // differs clearly from the production scaling of 5, so using the wrong one cannot pass
  // unnoticed.
  p.set_neutron_scaling(0.6, 0.9, 1);
  p.set_scaling(5, 1, 1);  // must not be used by the 10Be and 26Al forms
  const double d = 30, E = 0.004, rho = 2650;
  QelCRNParticle particle(0, 0.0, 0.0, d / 265, d, 0.0);
  const double G = 160;
  // The same steady state as P / (lambda + E / G), with numerator and denominator multiplied by G.
  particle.Conc_10Be = 0.54 * 4.3 * G * std::exp(-d / G) / (G * 5e-7 + E);
  // E * 10 turns g/cm^2/yr into kg/m^2/yr, and dividing by the density gives m/yr: 0.004 * 10 /
  // 2650 is about 1.51e-5.
  EXPECT_LE(relative_difference(particle.apparent_erosion_10Be_neutron_only(rho, p).first, E * 10 / rho), 1e-9);

  // 14C and 36Cl use the production scaling; 21Ne and 3He are stable.
  particle.Conc_14C = 5 * 15.21 * G * std::exp(-d / G) / (G * 1.21e-4 + E);
  EXPECT_LE(relative_difference(particle.apparent_erosion_14C_neutron_only(rho, p), E * 10 / rho), 1e-9);
  particle.Conc_36Cl = 5 * 58.95 * G * std::exp(-d / G) / (G * 2.3e-6 + E);
  EXPECT_LE(relative_difference(particle.apparent_erosion_36Cl_neutron_only(rho, p), E * 10 / rho), 1e-9);
  // Without decay the concentration is proportional to 1 / E, so these two are checked as a round
  // trip through the steady state, to a tighter tolerance than the radioactive nuclides.
  particle.update_21Ne_SSfull(E, p);
  particle.update_3He_SSfull(E, p);
  EXPECT_LE(relative_difference(particle.apparent_erosion_21Ne(rho, p), E * 10 / rho), 1e-12);
  EXPECT_LE(relative_difference(particle.apparent_erosion_3He(rho, p), E * 10 / rho), 1e-12);
}

TEST(QelParticleConcentrations, SteadyStateSumsTheFourPathways)
{
  const QelCRNParameters p = braucher_scaled(0.7);
  for (const Radionuclide& n : kRadionuclides)
    for (double E : {0.0, 0.001, 0.05})
    {
      const double d = 120;
      const std::array<double, 4>& F = std::string(n.name) == "10Be"   ? p.F_10Be
                                       : std::string(n.name) == "26Al" ? p.F_26Al
                                       : std::string(n.name) == "14C"  ? p.F_14C
                                                                       : p.F_36Cl;
      const double P0 = std::string(n.name) == "10Be"   ? p.P0_10Be
                        : std::string(n.name) == "26Al" ? p.P0_26Al
                        : std::string(n.name) == "14C"  ? p.P0_14C
                                                        : p.P0_36Cl;
      // Numerically: the production met on the way up, decayed.
      const double lambda = n.lambda(p);
      // Here t runs backwards from the present: t years ago the particle lay E t deeper, and what
      // was produced then has decayed for t years. With E = 0 the depth never changes and the
      // integral reduces to production over lambda.
      const double numeric =
          E == 0 ? 0.7 * P0 *
                       (F[0] * std::exp(-d / p.Gamma[0]) + F[1] * std::exp(-d / p.Gamma[1]) +
                        F[2] * std::exp(-d / p.Gamma[2]) + F[3] * std::exp(-d / p.Gamma[3])) /
                       lambda
                 : simpson(
                       [&](double t) {
                         double production = 0;
                         for (int i = 0; i < 4; ++i)
                           production += F[i] * std::exp(-(d + E * t) / p.Gamma[i]);
                         return 0.7 * P0 * production * std::exp(-lambda * t);
                       },
                       0, 40 / (lambda + E / 4320), 200000);
      EXPECT_LE(relative_difference(steady_state_at(n, p, E, d), numeric), 1e-8) << n.name << " " << E;
    }
}

TEST(QelParticleConcentrations, TimeStepFromSteadyStateGivesTheSteadyStateHigherUp)
{
  const QelCRNParameters p = braucher_scaled(0.7);
  // The particle rises E dt = 10 g/cm^2, from 500 to 490. The step itself leaves the depth to the
  // caller, which is why the expected value is taken at d - E * dt.
  const double d = 500, E = 0.01, dt = 1000;
  for (const Radionuclide& n : kRadionuclides)
  {
    QelCRNParticle particle(0, 0.0, 0.0, 0.0, d, 0.0);
    (particle.*n.steady)(E, p);
    (particle.*n.step)(dt, E, p);
    EXPECT_LE(relative_difference(particle.*n.conc, steady_state_at(n, p, E, d - E * dt)), 1e-9) << n.name;
  }
  // Stable nuclides likewise.
  QelCRNParticle stable(0, 0.0, 0.0, 0.0, d, 0.0);
  stable.update_21Ne_SSfull(E, p);
  stable.update_3He_SSfull(E, p);
  stable.update_21Ne_conc(dt, E, p);
  stable.update_3He_conc(dt, E, p);
  QelCRNParticle higher(0, 0.0, 0.0, 0.0, d - E * dt, 0.0);
  higher.update_21Ne_SSfull(E, p);
  higher.update_3He_SSfull(E, p);
  EXPECT_LE(relative_difference(stable.Conc_21Ne, higher.Conc_21Ne), 1e-12);
  EXPECT_LE(relative_difference(stable.Conc_3He, higher.Conc_3He), 1e-12);
}

TEST(QelParticleConcentrations, ConstantErosionHistoryConvergesToTheSteadyState)
{
  // A particle starting without nuclides deep below the surface, brought up
  // at a constant rate: its deficit against the steady state decays as
  // exp(-lambda t), and it arrives at the steady state.
  const QelCRNParameters p = braucher_scaled(1.3);
  // Each step removes 5 g/cm^2, so 13000 steps lift the particle from 65020 to 20 g/cm^2 over 13
  // million years.
  const double E = 0.005, dt = 1000, final_depth = 20;
  const int steps = 13000;
  const double start_depth = final_depth + E * dt * steps;
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, start_depth, 0.0);
  double previous_gap_10Be = INFINITY;
  for (int step = 1; step <= steps; ++step)
  {
    particle.update_all_CRN(dt, E, p);
    // The depth must change after the concentrations: the step takes the depth at the start of its
    // interval and follows the rise itself. Eroding first would place the whole step 5 g/cm^2 too
    // shallow.
    particle.erode_mass_only(dt, E);
    if (step % 1000 == 0)
    {
      // The exact deficit: minus the starting steady state, decayed.
      for (const Radionuclide& n : kRadionuclides)
      {
        // The production and decay equation is linear, so a particle that starts empty equals the
        // steady-state particle minus the nuclides that one held at the start, which have since
        // decayed for step * dt years.
        const double expected = steady_state_at(n, p, E, particle.effective_dLoc) -
                                std::exp(-n.lambda(p) * step * dt) * steady_state_at(n, p, E, start_depth);
        EXPECT_NEAR(particle.*n.conc, expected, 1e-9 * steady_state_at(n, p, E, particle.effective_dLoc))
            << n.name << " after " << step << " steps";
      }
      const double gap = std::fabs(particle.Conc_10Be - steady_state_at(kRadionuclides[0], p, E, particle.effective_dLoc));
      EXPECT_LT(gap, previous_gap_10Be);
      previous_gap_10Be = gap;
    }
  }
  // The depth is the outcome of 13000 subtractions, so it is compared with a tolerance before the
  // steady state at the exact final depth is used as the reference.
  ASSERT_NEAR(particle.effective_dLoc, final_depth, 1e-6);
  for (const Radionuclide& n : kRadionuclides)
    EXPECT_LE(relative_difference(particle.*n.conc, steady_state_at(n, p, E, final_depth)), 1e-6) << n.name;
  QelCRNParticle surface(0, 0.0, 0.0, 0.0, final_depth, 0.0);
  surface.update_all_CRN_SSfull(E, p);
  // A stable nuclide's deficit does not decay; it stays at the starting steady state. This still
  // vanishes here because spallation at 65020 g/cm^2 is smaller by exp(-65000 / 160), roughly
  // exp(-406).
  EXPECT_LE(relative_difference(particle.Conc_21Ne, surface.Conc_21Ne), 1e-9);
  EXPECT_LE(relative_difference(particle.Conc_3He, surface.Conc_3He), 1e-9);
}

TEST(QelParticleConcentrations, StableNuclidesAtSmallRates)
{
  QelCRNParameters p;
  p.set_Braucher_parameters();
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, 80, 0.0);
  particle.update_21Ne_SSfull(1e-6, p);
  // A stable nuclide has no finite steady state without erosion, and at 1e-6 g/cm^2/yr the method
  // gives 0 instead of a huge quotient. At 1e-4 the formula P G / E applies and yields about
  // 1.77e7.
  EXPECT_EQ(particle.Conc_21Ne, 0);
  particle.update_21Ne_SSfull(1e-4, p);
  EXPECT_LE(relative_difference(particle.Conc_21Ne, 18.23 * 160 * std::exp(-80.0 / 160) / 1e-4), 1e-12);
  // Without erosion the stable nuclides grow by their production.
  particle.Conc_3He = 10;
  particle.update_3He_conc(500, 0, p);
  // The starting 10 atoms must survive: the step adds 121.59 * exp(-0.5) * 500, about 36 874, to
  // what is already there.
  EXPECT_LE(relative_difference(particle.Conc_3He, 10 + 121.59 * std::exp(-80.0 / 160) * 500), 1e-12);
}

TEST(QelParticleConcentrations, NeutronOnlyStepKeepsTheSpallationSteadyState)
{
  // Whatever the fractions, the spallation-only step moves a spallation-only
  // steady state up the profile, like the all-pathway step.
  const QelCRNParameters p = braucher_scaled(0.9);
  const double d = 300, E = 0.02, dt = 2000, G = 160;
  const double lambdas[] = {p.lambda_10Be, p.lambda_26Al, p.lambda_14C, p.lambda_36Cl};
  const double P0s[] = {p.P0_10Be, p.P0_26Al, p.P0_14C, p.P0_36Cl};
  // Index i follows the two arrays above: 10Be, 26Al, 14C, 36Cl. The production is not multiplied
  // by a spallation fraction, because the spallation-only step assigns all of P0 to this one
  // pathway.
  auto spallation_steady = [&](int i, double depth) {
    return 0.9 * P0s[i] * G * std::exp(-depth / G) / (G * lambdas[i] + E);
  };
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, d, 0.0);
  // The setter takes 36Cl before 14C, so indices 3 and 2 are deliberately out of order here.
  // Passing them in array order would start both nuclides from the wrong concentration.
  particle.update_cosmo_conc_const(spallation_steady(0, d), spallation_steady(1, d), spallation_steady(3, d),
                                   spallation_steady(2, d), 0, 0);
  particle.update_all_CRN_neutron_only(dt, E, p);
  EXPECT_LE(relative_difference(particle.Conc_10Be, spallation_steady(0, d - E * dt)), 1e-9);
  EXPECT_LE(relative_difference(particle.Conc_26Al, spallation_steady(1, d - E * dt)), 1e-9);
  EXPECT_LE(relative_difference(particle.Conc_14C, spallation_steady(2, d - E * dt)), 1e-9);
  EXPECT_LE(relative_difference(particle.Conc_36Cl, spallation_steady(3, d - E * dt)), 1e-9);
  EXPECT_GT(particle.Conc_21Ne, 0);
}

TEST(QelParticleConcentrations, LinearlyRisingErosionMatchesTheProductionIntegral)
{
  const QelCRNParameters p = braucher_scaled(1.1);
  // The erosion rate climbs from 0.01 to 0.011 over the step, removing 10 + 0.5 g/cm^2, so the
  // particle ends at 289.5.
  const double d = 300, E0 = 0.01, alpha = 1e-6, dt = 1000, C0 = 2e4;
  QelCRNParticle particle(0, 0.0, 0.0, 0.0, d, 0.0);
  particle.Conc_10Be = C0;
  particle.update_10Be_conc_linear_increase(dt, E0, alpha, p);
  // Two parts add up: the inherited atoms decay for the whole step, while atoms made at time tau
  // decay for the remaining dt - tau. Unlike the steady-state integral, tau runs forwards.
  const double numeric =
      std::exp(-p.lambda_10Be * dt) * C0 +
      simpson(
          [&](double tau) {
            const double depth = d - E0 * tau - alpha * tau * tau / 2;
            double production = 0;
            for (int i = 0; i < 4; ++i)
              production += p.F_10Be[i] * std::exp(-depth / p.Gamma[i]);
            return 1.1 * p.P0_10Be * production * std::exp(-p.lambda_10Be * (dt - tau));
          },
          0, dt, 2000);
  EXPECT_LE(relative_difference(particle.Conc_10Be, numeric), 1e-9);

  // No increase: the constant-rate step.
  QelCRNParticle constant(0, 0.0, 0.0, 0.0, d, 0.0), linear(0, 0.0, 0.0, 0.0, d, 0.0);
  constant.update_10Be_conc(dt, E0, p);
  linear.update_10Be_conc_linear_increase(dt, E0, 0, p);
  // Compared exactly, so a zero increase has to give bit for bit the result of the constant-rate
  // step.
  EXPECT_EQ(linear.Conc_10Be, constant.Conc_10Be);

  QelRecordedReport report;
  linear.update_10Be_conc_linear_increase(dt, E0, -1e-6, p);
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "needs a rising erosion rate")) << report.text();
  // The particle held a valid concentration from the call before; a falling rate overwrites it
  // with not-a-number, so the failure cannot pass for a result.
  EXPECT_TRUE(std::isnan(linear.Conc_10Be));
}

TEST(QelParticleConcentrations, StepChangeAgreesWithTimeStepsThroughTheChange)
{
  const QelCRNParameters p = braucher_scaled(0.8);
  const double d = 60, E_old = 0.002, E_new = 0.02, t = 30000;
  using StepChange = void (QelCRNParticle::*)(double, double, double, const QelCRNParameters&);
  const StepChange step_changes[] = {&QelCRNParticle::update_10Be_step_change,
                                     &QelCRNParticle::update_26Al_step_change,
                                     &QelCRNParticle::update_14C_step_change};
  for (int k = 0; k < 3; ++k)
  {
    const Radionuclide& n = kRadionuclides[k];
    // At the change the particle lay E_new t deeper, at the old steady state.
    QelCRNParticle stepped(0, 0.0, 0.0, 0.0, d + E_new * t, 0.0);
    (stepped.*n.steady)(E_old, p);
    // The 30000 years are cut into steps of 100, each lifting the particle 2 g/cm^2, from 660 to
    // the final depth of 60 that the closed form is given directly.
    const int steps = 300;
    for (int i = 0; i < steps; ++i)
    {
      (stepped.*n.step)(t / steps, E_new, p);
      stepped.erode_mass_only(t / steps, E_new);
    }
    QelCRNParticle particle(0, 0.0, 0.0, 0.0, d, 0.0);
    (particle.*step_changes[k])(E_old, E_new, t, p);
    EXPECT_LE(relative_difference(particle.*n.conc, stepped.*n.conc), 1e-9) << n.name;

    // Unchanged rates give the steady state; t = 0 the old steady state.
    for (double time : {0.0, 1e3, 1e6})
    {
      (particle.*step_changes[k])(E_new, E_new, time, p);
      EXPECT_LE(relative_difference(particle.*n.conc, steady_state_at(n, p, E_new, d)), 1e-9) << n.name;
    }
    (particle.*step_changes[k])(E_old, E_new, 0, p);
    EXPECT_LE(relative_difference(particle.*n.conc, steady_state_at(n, p, E_old, d)), 1e-12) << n.name;

    // Long after the change (E_new t / Gamma far beyond the range of exp)
    // the particle is at the new steady state, not at not-a-number.
    (particle.*step_changes[k])(E_old, E_new, 1e8, p);
    // E_new t is 2e6 g/cm^2, which is 12500 attenuation lengths of 160, while exp overflows a
    // double beyond about 709. A form that multiplies a growing exponential by a vanishing one
    // would end as infinity times zero.
    EXPECT_LE(relative_difference(particle.*n.conc, steady_state_at(n, p, E_new, d)), 1e-9) << n.name;
  }
}

TEST(QelParticleConcentrations, StepChangeAtTheSurfaceMovesTheParticleThere)
{
  const QelCRNParameters p = braucher_scaled(1.0);
  using StepChange = void (QelCRNParticle::*)(double, double, double, const QelCRNParameters&);
  const StepChange at_depth[] = {&QelCRNParticle::update_10Be_step_change, &QelCRNParticle::update_26Al_step_change,
                                 &QelCRNParticle::update_14C_step_change};
  const StepChange at_surface[] = {&QelCRNParticle::update_10Be_step_change_surface,
                                   &QelCRNParticle::update_26Al_step_change_surface,
                                   &QelCRNParticle::update_14C_step_change_surface};
  for (int k = 0; k < 3; ++k)
  {
    const Radionuclide& n = kRadionuclides[k];
    // The particle starts 2 m down, at 530 g/cm^2, to show that the surface form ignores and
    // resets its depth. The general form works at the depth it finds, so its reference has to be
    // placed at 0.
    QelCRNParticle surface(0, 0.0, 0.0, 2.0, 530.0, 0.0), reference(0, 0.0, 0.0, 0.0, 0.0, 0.0);
    (surface.*at_surface[k])(0.001, 0.01, 50000, p);
    (reference.*at_depth[k])(0.001, 0.01, 50000, p);
    EXPECT_EQ(surface.dLoc, 0);
    EXPECT_EQ(surface.effective_dLoc, 0);
    EXPECT_LE(relative_difference(surface.*n.conc, reference.*n.conc), 1e-12) << n.name;
    (surface.*at_surface[k])(0.001, 0.01, 0, p);
    EXPECT_LE(relative_difference(surface.*n.conc, steady_state_at(n, p, 0.001, 0)), 1e-12) << n.name;
  }
}

TEST(QelParticleConcentrations, DepthAveragesAreMeansOfThePointValues)
{
  const QelCRNParameters p = braucher_scaled(0.95);
  const double top = 20, bottom = 260, E = 0.003, E_old = 0.001, t = 2e4;
  using Average = void (QelCRNParticle::*)(double, const QelCRNParameters&, double, double);
  using StepAverage = void (QelCRNParticle::*)(double, double, double, const QelCRNParameters&, double, double);
  using StepChange = void (QelCRNParticle::*)(double, double, double, const QelCRNParameters&);
  const Average averages[] = {&QelCRNParticle::update_10Be_SSfull_depth_integrated,
                              &QelCRNParticle::update_26Al_SSfull_depth_integrated,
                              &QelCRNParticle::update_14C_SSfull_depth_integrated};
  const StepAverage step_averages[] = {&QelCRNParticle::update_10Be_step_change_depth_integrated,
                                       &QelCRNParticle::update_26Al_step_change_depth_integrated,
                                       &QelCRNParticle::update_14C_step_change_depth_integrated};
  const StepChange step_changes[] = {&QelCRNParticle::update_10Be_step_change,
                                     &QelCRNParticle::update_26Al_step_change,
                                     &QelCRNParticle::update_14C_step_change};
  for (int k = 0; k < 3; ++k)
  {
    const Radionuclide& n = kRadionuclides[k];
    // A new particle for each depth keeps the integration points independent of each other.
    auto step_change_at = [&](double depth) {
      QelCRNParticle point(0, 0.0, 0.0, 0.0, depth, 0.0);
      (point.*step_changes[k])(E_old, E, t, p);
      return point.*n.conc;
    };
    const double mean_steady = simpson([&](double z) { return steady_state_at(n, p, E, z); }, top, bottom, 2000) /
                               (bottom - top);
    const double mean_step = simpson(step_change_at, top, bottom, 2000) / (bottom - top);

    // 265 lies outside the averaged range of 20 to 260, so a method that used the particle's own
    // depth would miss the mean. The depth must also come back unchanged after averaging.
    QelCRNParticle particle(0, 0.0, 0.0, 1.0, 265.0, 0.0);
    (particle.*averages[k])(E, p, top, bottom);
    EXPECT_LE(relative_difference(particle.*n.conc, mean_steady), 1e-9) << n.name;
    EXPECT_EQ(particle.effective_dLoc, 265);
    (particle.*step_averages[k])(E_old, E, t, p, top, bottom);
    EXPECT_LE(relative_difference(particle.*n.conc, mean_step), 1e-9) << n.name;
    EXPECT_EQ(particle.effective_dLoc, 265);

    // Reversed depths are reported and swapped.
    QelRecordedReport report;
    (particle.*averages[k])(E, p, bottom, top);
    // The whole text is matched, including the number written in it, and the same text is expected
    // for all three nuclides. Rewording the message means changing it here as well.
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "QelParticle line 753, your effective depths for integration are reversed\n"
              "Reversing the two depths. Check your inputs!\n");
    EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
    EXPECT_LE(relative_difference(particle.*n.conc, mean_steady), 1e-9) << n.name;
    // Without clearing, the first warning would still be in the record and the exact comparison
    // below would fail.
    report.clear();
    (particle.*step_averages[k])(E_old, E, t, p, bottom, top);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "QelParticle line 917, your effective depths for integration are reversed\n"
              "Reversing the two depths. Check your inputs!\n");
    EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
    EXPECT_LE(relative_difference(particle.*n.conc, mean_step), 1e-9) << n.name;
    EXPECT_EQ(particle.effective_dLoc, 265);

    // Equal depths move the particle there and give the point value.
    (particle.*averages[k])(E, p, 40, 40);
    EXPECT_EQ(particle.effective_dLoc, 40);
    EXPECT_EQ(particle.*n.conc, steady_state_at(n, p, E, 40));
    // The previous call left the particle at 40. Moving it away again makes the next check show
    // that the step-change average sets the depth itself.
    particle.effective_dLoc = 265;
    (particle.*step_averages[k])(E_old, E, t, p, 40, 40);
    EXPECT_EQ(particle.effective_dLoc, 40);
    // A zero-thickness interval cannot be averaged by dividing by its width, so the result must be
    // exactly that of the point calculation.
    EXPECT_EQ(particle.*n.conc, step_change_at(40));
  }
}

TEST(QelParticleConcentrations, FalloutIsDepositedInTheTopFiveEFoldingDepths)
{
  QelCRNParameters p;
  p.set_Braucher_parameters();
  // k 0.5 cm^2/g at 2000 kg/m^3: five e-folding depths are 5 cm, five layers
  // of 1 cm; a whole column receives the whole flux.
  const double dt = 10, flux = 1e6, rho = 2000, k = 0.5, layer = 0.01;
  double column_atoms = 0;
  for (int i = 0; i < 5; ++i)
  {
    QelCRNParticle particle(0, 0.0, 0.0, (i + 0.5) * layer, 0.0, 0.0);
    particle.update_fallout10Be_simple_density(dt, flux, rho, k, layer, p);
    // Atoms per gram times 2 g/cm^3 times 1 cm gives the atoms per cm^2 held by one layer.
    column_atoms += particle.Conc_f10Be * (rho / 1000) * layer * 100;
  }
  // The five layers must add up to the full 1e7 atoms, so the tail cut off below five e-folding
  // depths is made up for within the profile. At this tolerance new fallout also cannot have
  // decayed during its own step, which would take off about 5e-6.
  EXPECT_LE(relative_difference(column_atoms, dt * flux), 1e-12);

  // Below the profile there is only decay, over the whole step.
  QelCRNParticle deep(0, 0.0, 0.0, 0.06, 0.0, 0.0);
  deep.Conc_f10Be = 1e6;
  deep.update_fallout10Be_simple_density(1000, flux, rho, k, layer, p);
  EXPECT_LE(relative_difference(deep.Conc_f10Be, 1e6 * std::exp(-5e-7 * 1000)), 1e-12);

  // Exactly at the cut-off the particle still receives its layer's share.
  QelCRNParticle edge(0, 0.0, 0.0, 0.05, 0.0, 0.0);
  edge.update_fallout10Be_simple_density(dt, flux, rho, k, layer, p);
  // The cut-off is inclusive: 0.05 m counts as inside the profile, whereas the particle at 0.06 m
  // above received nothing.
  EXPECT_GT(edge.Conc_f10Be, 0);
}

TEST(QelParticleConcentrations, TwoProfileFalloutSplitsTheFlux)
{
  QelCRNParameters p;
  p.set_Braucher_parameters();
  const double dt = 10, flux = 1e6, rho = 2000, k1 = 1.0, k2 = 0.25, chi = 0.3, layer = 0.01;
  // Cut-offs: 2.5 cm for k1, 10 cm for k2.
  auto one_profile = [&](double depth, double k) {
    QelCRNParticle particle(0, 0.0, 0.0, depth, 0.0, 0.0);
    particle.update_fallout10Be_simple_density(dt, flux, rho, k, layer, p);
    return particle.Conc_f10Be;
  };
  auto two_profiles = [&](double depth) {
    QelCRNParticle particle(0, 0.0, 0.0, depth, 0.0, 0.0);
    particle.update_fallout10Be_simple_density_2exp(dt, flux, rho, k1, k2, chi, layer, p);
    return particle.Conc_f10Be;
  };
  // At 1.5 cm both profiles are active, so chi weights the k1 share and 1 - chi the k2 share.
  EXPECT_LE(relative_difference(two_profiles(0.015), chi * one_profile(0.015, k1) + (1 - chi) * one_profile(0.015, k2)),
            1e-12);
  // 5.5 cm is past the k1 cut-off but within that of k2. The k1 share is dropped here and not
  // handed to the other profile.
  EXPECT_LE(relative_difference(two_profiles(0.055), (1 - chi) * one_profile(0.055, k2)), 1e-12);
  // Below both cut-offs nothing is deposited, and decay of an empty particle leaves exactly 0.
  EXPECT_EQ(two_profiles(0.12), 0);
}
