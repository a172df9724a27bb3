// In-situ nuclide concentrations of a cosmogenic particle: steady states,
// time steps, step changes of erosion rate, depth averages and the
// spallation-only apparent erosion rates.
//
// Production of a nuclide at effective depth z (g/cm^2) is
//   P(z) = S P0 sum_i F_i exp(-z / Gamma_i)
// over spallation (i = 0) and three muon pathways. A particle rising at the
// effective erosion rate E (g/cm^2/yr) through that profile while decaying at
// rate lambda gathers, at steady state,
//   C = S P0 sum_i F_i Gamma_i exp(-d / Gamma_i) / (Gamma_i lambda + E).
#include "cosmo/QelParticle.hpp"

#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <cmath>
#include <limits>

namespace
{
// What the formulas need of one radionuclide.
struct Radionuclide
{
    // Refers to the array inside the parameters rather than copying it, so a Radionuclide must not
    // outlive the QelCRNParameters it was made from; the helpers below use it within a single
    // call.
    const std::array<double, 4>& F;
    double lambda;
    // Production rate before scaling: each formula multiplies it by S_t and by the pathway weights
    // in F.
    double P0;
};

// These four pick one nuclide's weights, decay rate and production rate from the parameters, so
// that one set of formulas serves all the radionuclides.
Radionuclide beryllium10(const QelCRNParameters& p) { return {p.F_10Be, p.lambda_10Be, p.P0_10Be}; }
Radionuclide aluminium26(const QelCRNParameters& p) { return {p.F_26Al, p.lambda_26Al, p.P0_26Al}; }
Radionuclide carbon14(const QelCRNParameters& p) { return {p.F_14C, p.lambda_14C, p.P0_14C}; }
Radionuclide chlorine36(const QelCRNParameters& p) { return {p.F_36Cl, p.lambda_36Cl, p.P0_36Cl}; }

// Spallation alone: weight 1 on the first pathway.
const std::array<double, 4> kSpallationOnly = {1, 0, 0, 0};

// With E = 0 each term reduces to F_i exp(-d / Gamma_i) / lambda, the balance of production and
// decay, so a particle at rest needs no special case. For example, spallation alone with S P0 = 4,
// Gamma = 160, lambda = 5e-7 and d = 0 gives 8e6 atoms/g at E = 0, and 640 / 0.01008, about
// 63,500, at E = 0.01.
double steady_state(const Radionuclide& n, const QelCRNParameters& p, double E, double d)
{
  double sum = 0;
  for (int i = 0; i < 4; ++i)
    sum += n.F[i] * p.Gamma[i] * std::exp(-d / p.Gamma[i]) / (p.Gamma[i] * n.lambda + E);
  return p.S_t * n.P0 * sum;
}

// The exact solution of dC/dt = -lambda C + P(d - E t) over one step.
double after_time_step(const Radionuclide& n, const QelCRNParameters& p, double C, double dt, double E, double d)
{
  // Here d is the depth at the start of the step, so callers update the concentration first and
  // raise the particle afterwards, as the transient column does. Raising it first would count
  // production from a depth E dt too shallow.
  const double decay = std::exp(-n.lambda * dt);
  double sum = 0;
  // The growing exponential is the gain in production as the particle rises, and subtracting the
  // decay removes what was lost on the way. At E = 0 the bracket is 1 - decay. The formula
  // describes a particle that stays at or below the surface, so E dt should not exceed d.
  for (int i = 0; i < 4; ++i)
    sum += n.F[i] * p.Gamma[i] * std::exp(-d / p.Gamma[i]) * (std::exp(E * dt / p.Gamma[i]) - decay) /
           (p.Gamma[i] * n.lambda + E);
  // A particle that starts in the steady state of E at depth d ends in the steady state of E at
  // depth d - E dt, because the two terms with the decay factor cancel. This is a useful check
  // after any change here.
  return decay * C + p.S_t * n.P0 * sum;
}

// The steady state of E_old at the depth the particle had at the change,
// decayed over t, plus what E_new has produced since.
double after_step_change(const Radionuclide& n, const QelCRNParameters& p, double E_old, double E_new, double t,
                         double d)
{
  // Unlike in the time step, d is the depth at the end, t years after the change, so the eroded
  // thickness is added to d to find where the particle was.
  const double eroded = t * E_new;
  const double decay = std::exp(-n.lambda * t);
  double inherited = 0, produced = 0;
  for (int i = 0; i < 4; ++i)
  {
    const double G = p.Gamma[i];
    // The particle lay eroded + d below the surface at the change; the
    // production since then is written without exp(eroded / G), which
    // overflows long after the change.
    const double attenuation_at_change = std::exp(-(eroded + d) / G);
    // The steady state of the old rate at the deeper position; its decay over t is applied once,
    // after the loop.
    inherited += n.F[i] * G * attenuation_at_change / (G * n.lambda + E_old);
    // At t = 0 this term is zero and the old steady state is left. At large t the attenuation at
    // the change vanishes and the steady state of E_new remains.
    produced += n.F[i] * G * (std::exp(-d / G) - attenuation_at_change * decay) / (G * n.lambda + E_new);
  }
  return p.S_t * n.P0 * (decay * inherited + produced);
}

// The form above with d = 0, its two exponentials merged. With G = 160, E_new = 0.016 and t =
// 1000, 16 g/cm^2 have been removed, so the inherited part starts at exp(-0.1), about 0.905, of
// the old surface value before decay.
double after_step_change_at_surface(const Radionuclide& n, const QelCRNParameters& p, double E_old, double E_new,
                                    double t)
{
  const double decay = std::exp(-n.lambda * t);
  double inherited = 0, produced = 0;
  for (int i = 0; i < 4; ++i)
  {
    const double G = p.Gamma[i];
    inherited += n.F[i] * G * std::exp(-t * E_new / G) / (G * n.lambda + E_old);
    produced += n.F[i] * G * (1 - std::exp(-(E_new + G * n.lambda) * t / G)) / (G * n.lambda + E_new);
  }
  return p.S_t * n.P0 * (decay * inherited + produced);
}

// Mean of the steady state over the effective depths top < bottom.
double mean_steady_state(const Radionuclide& n, const QelCRNParameters& p, double E, double top, double bottom)
{
  double sum = 0;
  for (int i = 0; i < 4; ++i)
  {
    const double G = p.Gamma[i];
    // One factor G belongs to the steady state and the other comes from integrating exp(-z / G)
    // over depth. The division by bottom - top below makes the integral a mean, so equal depths
    // must be handled by the caller.
    sum += n.F[i] * G * G * (std::exp(-top / G) - std::exp(-bottom / G)) / (G * n.lambda + E);
  }
  return p.S_t * n.P0 / (bottom - top) * sum;
}

// The depth average of after_step_change, with its terms regrouped; top and bottom are depths at
// the end of the t years, as d is there.
double mean_step_change(const Radionuclide& n, const QelCRNParameters& p, double E_old, double E_new, double t,
                        double top, double bottom)
{
  double sum = 0;
  for (int i = 0; i < 4; ++i)
  {
    const double G = p.Gamma[i];
    const double lG = G * n.lambda;
    // Despite the name, this is the full steady state of E_new, not just the production since the
    // change.
    const double produced = (std::exp(-top / G) - std::exp(-bottom / G)) / (E_new + lG);
    // The correction for the time before the change: it is zero when the rates are equal, positive
    // when erosion has sped up (slower erosion left more behind), and fades as t grows. Both
    // differences in the product are reversed, so their signs cancel.
    const double inherited =
        (E_old - E_new) *
        (std::exp(-(t * lG + t * E_new + bottom) / G) - std::exp(-(t * lG + t * E_new + top) / G)) /
        ((lG + E_old) * (E_new + lG));
    sum += n.F[i] * G * G * (produced + inherited);
  }
  return p.S_t * n.P0 / (bottom - top) * sum;
}

// Reports and swaps reversed integration depths.
void order_depths(double& top, double& bottom, const char* line)
{
  // Equal depths pass through unchanged, since the callers treat them as a single point.
  if (top <= bottom)
    return;
  qel_warning_stream() << "QelParticle line " << line << ", your effective depths for integration are reversed"
                       << std::endl
                       << "Reversing the two depths. Check your inputs!" << std::endl;
  // The references lead to the averaging functions' own copies, so the values held by whoever
  // called the particle stay as they were.
  std::swap(top, bottom);
}

// The depth-averaged forms: reversed depths are reported and swapped; equal
// depths move the particle there and give the point value; otherwise the
// mean over top ... bottom, the particle staying where it is.
void depth_averaged_steady_state(const Radionuclide& n, const QelCRNParameters& p, double E, double top,
                                 double bottom, double& C, double& effective_depth)
{
  order_depths(top, bottom, "753");
  if (top == bottom)
  {
    // C and effective_depth refer to the particle's own members, so this assignment moves the
    // particle.
    effective_depth = top;
    // The mean would divide zero by zero here; the point value is its limit as the layer thins.
    C = steady_state(n, p, E, top);
  }
  else
    C = mean_steady_state(n, p, E, top, bottom);
}

void depth_averaged_step_change(const Radionuclide& n, const QelCRNParameters& p, double E_old, double E_new,
                                double t, double top, double bottom, double& C, double& effective_depth)
{
  order_depths(top, bottom, "917");
  if (top == bottom)
  {
    effective_depth = top;
    C = after_step_change(n, p, E_old, E_new, t, top);
  }
  else
    C = mean_step_change(n, p, E_old, E_new, t, top, bottom);
}

// Stable nuclides, produced by spallation alone.
double stable_steady_state(double P0, const QelCRNParameters& p, double E, double d)
{
  // Without decay, the concentration grows without bound as erosion stops, so there is no steady
  // state to return. The test on the square catches rates of either sign below 1e-5 g/cm^2/yr in
  // magnitude: 5e-6 gives 0, while 2e-5 goes on to the formula.
  if (E * E < 1e-10)
    return 0;
  // The radionuclide formula with lambda = 0 and only the first pathway.
  return p.S_t * P0 * p.Gamma[0] * std::exp(-d / p.Gamma[0]) / E;
}

// Like after_time_step, this takes d at the start of the step, but nothing already held is lost.
double stable_after_time_step(double P0, const QelCRNParameters& p, double C, double dt, double E, double d)
{
  const double G = p.Gamma[0];
  // The general form would be 0 / 0 at rest; its limit is constant production at depth d over dt.
  if (E == 0)
    return C + p.S_t * P0 * std::exp(-d / G) * dt;
  return C + p.S_t * P0 * G * std::exp(-d / G) * (std::exp(E * dt / G) - 1) / E;
}

// The erosion rate (m/yr) whose spallation-only steady state at depth d is C.
double spallation_apparent_erosion(double S, double P0, double lambda, double C, double d, double rho,
                                   const QelCRNParameters& p)
{
  const double G = p.Gamma[0];
  // Solves the steady state for E, then converts g/cm^2/yr to m/yr with 10 / rho, rho in kg/m^3.
  // With S P0 = 4, lambda = 5e-7, G = 160, d = 0 and C = 63,500, E is about 0.01, which at rho =
  // 2650 is about 3.8e-5 m/yr. A concentration above S P0 exp(-d / G) / lambda gives a negative
  // rate, and C must not be 0.
  return (S * P0 * std::exp(-d / G) / C - lambda) * G * 10 / rho;
}

// The same inversion without the decay term, so any positive concentration gives a positive rate.
double stable_apparent_erosion(double P0, double C, double d, double rho, const QelCRNParameters& p)
{
  const double G = p.Gamma[0];
  return p.S_t * P0 * std::exp(-d / G) / C * G * 10 / rho;
}
}  // namespace

// ---- Steady state ----

void QelCRNParticle::update_10Be_SSfull(double E, const QelCRNParameters& p)
{
  // Replaces whatever concentration was held, which makes the steady-state updates suited to
  // setting a starting state, before any time steps. The depth read is the effective one in
  // g/cm^2, not metres.
  Conc_10Be = steady_state(beryllium10(p), p, E, effective_dLoc);
}
void QelCRNParticle::update_26Al_SSfull(double E, const QelCRNParameters& p)
{
  Conc_26Al = steady_state(aluminium26(p), p, E, effective_dLoc);
}
void QelCRNParticle::update_14C_SSfull(double E, const QelCRNParameters& p)
{
  Conc_14C = steady_state(carbon14(p), p, E, effective_dLoc);
}
void QelCRNParticle::update_36Cl_SSfull(double E, const QelCRNParameters& p)
{
  Conc_36Cl = steady_state(chlorine36(p), p, E, effective_dLoc);
}
void QelCRNParticle::update_21Ne_SSfull(double E, const QelCRNParameters& p)
{
  Conc_21Ne = stable_steady_state(p.P0_21Ne, p, E, effective_dLoc);
}
void QelCRNParticle::update_3He_SSfull(double E, const QelCRNParameters& p)
{
  Conc_3He = stable_steady_state(p.P0_3He, p, E, effective_dLoc);
}

// ---- Time steps ----

void QelCRNParticle::update_10Be_conc(double dt, double E, const QelCRNParameters& p)
{
  // Continues from the concentration already held and leaves the depth alone, so successive steps
  // need the particle moved between them.
  Conc_10Be = after_time_step(beryllium10(p), p, Conc_10Be, dt, E, effective_dLoc);
}
void QelCRNParticle::update_26Al_conc(double dt, double E, const QelCRNParameters& p)
{
  Conc_26Al = after_time_step(aluminium26(p), p, Conc_26Al, dt, E, effective_dLoc);
}
void QelCRNParticle::update_14C_conc(double dt, double E, const QelCRNParameters& p)
{
  Conc_14C = after_time_step(carbon14(p), p, Conc_14C, dt, E, effective_dLoc);
}
void QelCRNParticle::update_36Cl_conc(double dt, double E, const QelCRNParameters& p)
{
  Conc_36Cl = after_time_step(chlorine36(p), p, Conc_36Cl, dt, E, effective_dLoc);
}
void QelCRNParticle::update_21Ne_conc(double dt, double E, const QelCRNParameters& p)
{
  Conc_21Ne = stable_after_time_step(p.P0_21Ne, p, Conc_21Ne, dt, E, effective_dLoc);
}
void QelCRNParticle::update_3He_conc(double dt, double E, const QelCRNParameters& p)
{
  Conc_3He = stable_after_time_step(p.P0_3He, p, Conc_3He, dt, E, effective_dLoc);
}

// The spallation-only step is the ordinary step with the whole production
// on the first pathway; the surviving inheritance decays once over dt.
void QelCRNParticle::update_10Be_conc_neutron_only(double dt, double E, const QelCRNParameters& p)
{
  // The temporary refers to kSpallationOnly, which lasts for the whole program, so the reference
  // in it stays valid.
  Conc_10Be = after_time_step({kSpallationOnly, p.lambda_10Be, p.P0_10Be}, p, Conc_10Be, dt, E, effective_dLoc);
}
void QelCRNParticle::update_26Al_conc_neutron_only(double dt, double E, const QelCRNParameters& p)
{
  Conc_26Al = after_time_step({kSpallationOnly, p.lambda_26Al, p.P0_26Al}, p, Conc_26Al, dt, E, effective_dLoc);
}
void QelCRNParticle::update_14C_conc_neutron_only(double dt, double E, const QelCRNParameters& p)
{
  Conc_14C = after_time_step({kSpallationOnly, p.lambda_14C, p.P0_14C}, p, Conc_14C, dt, E, effective_dLoc);
}
void QelCRNParticle::update_36Cl_conc_neutron_only(double dt, double E, const QelCRNParameters& p)
{
  Conc_36Cl = after_time_step({kSpallationOnly, p.lambda_36Cl, p.P0_36Cl}, p, Conc_36Cl, dt, E, effective_dLoc);
}

// The erosion rate is E0 at the start of the step and grows by alpha per year, so the particle
// rises by E0 dt + alpha dt^2 / 2; effective_dLoc is its depth at the start.
void QelCRNParticle::update_10Be_conc_linear_increase(double dt, double E0, double alpha, const QelCRNParameters& p)
{
  // The closed form below divides by alpha, so a constant rate goes to the ordinary step.
  if (alpha == 0)
  {
    update_10Be_conc(dt, E0, p);
    return;
  }
  // Written as a negation so that an alpha that is not a number is caught too. A falling rate
  // would put a negative number under the square roots.
  if (!(alpha > 0))
  {
    qel_warning_stream() << "Warning: QelCRNParticle::update_10Be_conc_linear_increase needs a rising erosion rate; "
                         << "the rate increase " << alpha << " gives a nodata (not a number) 10Be concentration."
                         << std::endl;
    // The value persists: later time steps build on the held concentration and stay NaN until a
    // steady state, a step change or a direct assignment replaces it.
    Conc_10Be = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  // Completing the square in the exponent of the production integral turns
  // it into a difference of imaginary error functions.
  const double lambda = p.lambda_10Be;
  const double d = effective_dLoc;
  double sum = 0;
  for (int i = 0; i < 4; ++i)
  {
    const double G = p.Gamma[i];
    const double a = std::sqrt(G / (2 * alpha));
    // The offset left by completing the square, equal to shift / sqrt(2 alpha G); its square is
    // the last part of the exponent below.
    const double g = lambda * a + E0 / std::sqrt(2 * alpha * G);
    const double shift = lambda * G + E0;
    // The exponent combines decay over dt, attenuation at the starting depth and the square of g.
    // The erfi difference covers the step from its start, argument g, to its end.
    sum += a * p.F_10Be[i] * std::exp(-(2 * alpha * (lambda * G * dt + d) + shift * shift) / (2 * alpha * G)) *
           (erfi(std::sqrt(alpha / (2 * G)) * dt + g) - erfi(g));
  }
  // The constant is the square root of pi, which comes from the definition of erfi.
  Conc_10Be = std::exp(-lambda * dt) * Conc_10Be + 1.7724538509055159 * p.S_t * p.P0_10Be * sum;
}

// ---- Step changes of erosion rate ----

void QelCRNParticle::update_10Be_step_change(double E_old, double E_new, double t, const QelCRNParameters& p)
{
  // Unlike a time step, this ignores the concentration held before: the whole history is rebuilt
  // from the two rates and t.
  Conc_10Be = after_step_change(beryllium10(p), p, E_old, E_new, t, effective_dLoc);
}
void QelCRNParticle::update_26Al_step_change(double E_old, double E_new, double t, const QelCRNParameters& p)
{
  Conc_26Al = after_step_change(aluminium26(p), p, E_old, E_new, t, effective_dLoc);
}
void QelCRNParticle::update_14C_step_change(double E_old, double E_new, double t, const QelCRNParameters& p)
{
  Conc_14C = after_step_change(carbon14(p), p, E_old, E_new, t, effective_dLoc);
}

void QelCRNParticle::update_10Be_step_change_surface(double E_old, double E_new, double t, const QelCRNParameters& p)
{
  // The surface formula takes no depth, so the particle is set to depth 0 to match the
  // concentration it is about to receive.
  update_depths(0, 0);
  Conc_10Be = after_step_change_at_surface(beryllium10(p), p, E_old, E_new, t);
}
void QelCRNParticle::update_26Al_step_change_surface(double E_old, double E_new, double t, const QelCRNParameters& p)
{
  update_depths(0, 0);
  Conc_26Al = after_step_change_at_surface(aluminium26(p), p, E_old, E_new, t);
}
void QelCRNParticle::update_14C_step_change_surface(double E_old, double E_new, double t, const QelCRNParameters& p)
{
  update_depths(0, 0);
  Conc_14C = after_step_change_at_surface(carbon14(p), p, E_old, E_new, t);
}

// ---- Depth averages ----

void QelCRNParticle::update_10Be_SSfull_depth_integrated(double E, const QelCRNParameters& p, double top,
                                                         double bottom)
{
  // The concentration and the effective depth are passed by reference, and the depth changes only
  // if top equals bottom.
  depth_averaged_steady_state(beryllium10(p), p, E, top, bottom, Conc_10Be, effective_dLoc);
}
void QelCRNParticle::update_26Al_SSfull_depth_integrated(double E, const QelCRNParameters& p, double top,
                                                         double bottom)
{
  depth_averaged_steady_state(aluminium26(p), p, E, top, bottom, Conc_26Al, effective_dLoc);
}
void QelCRNParticle::update_14C_SSfull_depth_integrated(double E, const QelCRNParameters& p, double top,
                                                        double bottom)
{
  depth_averaged_steady_state(carbon14(p), p, E, top, bottom, Conc_14C, effective_dLoc);
}

void QelCRNParticle::update_10Be_step_change_depth_integrated(double E_old, double E_new, double t,
                                                              const QelCRNParameters& p, double top, double bottom)
{
  depth_averaged_step_change(beryllium10(p), p, E_old, E_new, t, top, bottom, Conc_10Be, effective_dLoc);
}
void QelCRNParticle::update_26Al_step_change_depth_integrated(double E_old, double E_new, double t,
                                                              const QelCRNParameters& p, double top, double bottom)
{
  depth_averaged_step_change(aluminium26(p), p, E_old, E_new, t, top, bottom, Conc_26Al, effective_dLoc);
}
void QelCRNParticle::update_14C_step_change_depth_integrated(double E_old, double E_new, double t,
                                                             const QelCRNParameters& p, double top, double bottom)
{
  depth_averaged_step_change(carbon14(p), p, E_old, E_new, t, top, bottom, Conc_14C, effective_dLoc);
}

// ---- Apparent erosion rates ----

std::pair<double, double> QelCRNParticle::apparent_erosion_10Be_neutron_only(double rho,
                                                                             const QelCRNParameters& p) const
{
  // The second value is the spallation attenuation length used for the rate. The scaling read here
  // is neutron_S_t, while the concentration updates use S_t, so a spallation-only steady state
  // computed with S_t gives back its rate only when the two are equal.
  return {spallation_apparent_erosion(p.neutron_S_t, p.P0_10Be, p.lambda_10Be, Conc_10Be, effective_dLoc, rho, p),
          p.Gamma[0]};
}
std::pair<double, double> QelCRNParticle::apparent_erosion_26Al_neutron_only(double rho,
                                                                             const QelCRNParameters& p) const
{
  return {spallation_apparent_erosion(p.neutron_S_t, p.P0_26Al, p.lambda_26Al, Conc_26Al, effective_dLoc, rho, p),
          p.Gamma[0]};
}
// Returns the rate alone and scales by S_t, unlike the 10Be and 26Al versions.
double QelCRNParticle::apparent_erosion_14C_neutron_only(double rho, const QelCRNParameters& p) const
{
  return spallation_apparent_erosion(p.S_t, p.P0_14C, p.lambda_14C, Conc_14C, effective_dLoc, rho, p);
}
double QelCRNParticle::apparent_erosion_36Cl_neutron_only(double rho, const QelCRNParameters& p) const
{
  return spallation_apparent_erosion(p.S_t, p.P0_36Cl, p.lambda_36Cl, Conc_36Cl, effective_dLoc, rho, p);
}
double QelCRNParticle::apparent_erosion_21Ne(double rho, const QelCRNParameters& p) const
{
  // Conc_21Ne is a divisor, so it must be nonzero; the steady-state update leaves it at 0 for very
  // small rates.
  return stable_apparent_erosion(p.P0_21Ne, Conc_21Ne, effective_dLoc, rho, p);
}
double QelCRNParticle::apparent_erosion_3He(double rho, const QelCRNParameters& p) const
{
  return stable_apparent_erosion(p.P0_3He, Conc_3He, effective_dLoc, rho, p);
}

// ---- All nuclides ----

void QelCRNParticle::update_all_CRN(double dt, double E, const QelCRNParameters& p)
{
  // Each call changes only its own concentration and reads the same unchanged depth, so their
  // order does not matter; the particle must be moved after all of them.
  update_10Be_conc(dt, E, p);
  update_26Al_conc(dt, E, p);
  update_36Cl_conc(dt, E, p);
  update_14C_conc(dt, E, p);
  update_21Ne_conc(dt, E, p);
  update_3He_conc(dt, E, p);
}

void QelCRNParticle::update_all_CRN_neutron_only(double dt, double E, const QelCRNParameters& p)
{
  update_10Be_conc_neutron_only(dt, E, p);
  update_26Al_conc_neutron_only(dt, E, p);
  update_36Cl_conc_neutron_only(dt, E, p);
  update_14C_conc_neutron_only(dt, E, p);
  // The stable nuclides have no separate spallation-only form because their ordinary step already
  // uses just the first pathway.
  update_21Ne_conc(dt, E, p);
  update_3He_conc(dt, E, p);
}

void QelCRNParticle::update_all_CRN_SSfull(double E, const QelCRNParameters& p)
{
  update_10Be_SSfull(E, p);
  update_26Al_SSfull(E, p);
  update_36Cl_SSfull(E, p);
  update_14C_SSfull(E, p);
  // For rates below 1e-5 g/cm^2/yr in magnitude these two become 0, while the radionuclides above
  // still get their finite steady state.
  update_21Ne_SSfull(E, p);
  update_3He_SSfull(E, p);
}

// All six arguments are doubles, so the compiler cannot catch a swapped pair; note that 36Cl comes
// before 14C. The fallout concentration Conc_f10Be is not set here.
void QelCRNParticle::update_cosmo_conc_const(double C_10Be, double C_26Al, double C_36Cl, double C_14C,
                                             double C_21Ne, double C_3He)
{
  Conc_10Be = C_10Be;
  Conc_26Al = C_26Al;
  Conc_36Cl = C_36Cl;
  Conc_14C = C_14C;
  Conc_21Ne = C_21Ne;
  Conc_3He = C_3He;
}
