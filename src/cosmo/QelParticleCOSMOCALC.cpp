// COSMOCALC-style apparent erosion rates: the steady erosion rate whose
// full production model (spallation and three muon pathways), averaged
// between two effective depths, gives the particle's measured concentration
// of 10Be, 26Al or 14C, found by Newton iteration from the spallation-only
// estimate.
#include "cosmo/QelParticle.hpp"
#include "cosmo/QelParticleInternal.hpp"

#include <cmath>
#include <limits>

using qel_particle_detail::newton_forward_difference;
using qel_particle_detail::start_below_root;

namespace
{
constexpr double kForwardStep = 1e-6;
constexpr double kStepTolerance = 1e-10;
// Units in the last place of a concentration within which it is taken to
// be the concentration of a surface that does not erode.
constexpr double kSaturationUlps = 64;

// What the inversion needs of one nuclide.
struct CosmocalcNuclide
{
    double QelCRNParticle::*concentration;
    void (QelCRNParticle::*depth_averaged_steady_state)(double, const QelCRNParameters&, double, double);
    // The spallation-only apparent erosion rate (m/yr).
    double (*first_estimate)(const QelCRNParticle&, double, const QelCRNParameters&);
    // Flags in the order 10Be, 26Al, 36Cl, 14C.
    std::vector<bool> flags;
    const char* operation;
};

const CosmocalcNuclide kBeryllium10{
    &QelCRNParticle::Conc_10Be, &QelCRNParticle::update_10Be_SSfull_depth_integrated,
    [](const QelCRNParticle& p, double rho, const QelCRNParameters& params) {
      return p.apparent_erosion_10Be_neutron_only(rho, params).first;
    },
    {true, false, false, false}, "QelCRNParticle::apparent_erosion_10Be_COSMOCALC"};
const CosmocalcNuclide kAluminium26{
    &QelCRNParticle::Conc_26Al, &QelCRNParticle::update_26Al_SSfull_depth_integrated,
    [](const QelCRNParticle& p, double rho, const QelCRNParameters& params) {
      return p.apparent_erosion_26Al_neutron_only(rho, params).first;
    },
    {false, true, false, false}, "QelCRNParticle::apparent_erosion_26Al_COSMOCALC"};
const CosmocalcNuclide kCarbon14{
    &QelCRNParticle::Conc_14C, &QelCRNParticle::update_14C_SSfull_depth_integrated,
    [](const QelCRNParticle& p, double rho, const QelCRNParameters& params) {
      return p.apparent_erosion_14C_neutron_only(rho, params);
    },
    {false, false, false, true}, "QelCRNParticle::apparent_erosion_14C_COSMOCALC"};

// The muon scheme and the fold of the site's scaling: nullptr for the
// prescaled forms, which take the parameters as they are.
struct SiteScaling
{
    double factor;
    const std::string& muon_scaling;
};

std::vector<double> invert(QelCRNParticle& particle, const CosmocalcNuclide& nuclide, double rho,
                           QelCRNParameters& params, const SiteScaling* site, double top, double bottom)
{
  particle.effective_dLoc = top;
  const double target = particle.*nuclide.concentration;
  const double first_estimate = nuclide.first_estimate(particle, rho, params);
  // Prints the density warning when rho looks like g/cm^3.
  particle.convert_m_to_gpercm2(0, rho);

  if (site)
  {
    params.reset_scaling(site->muon_scaling);
    params.scale_F_values(site->factor, nuclide.flags);
  }

  auto misfit = [&](double E) {
    (particle.*nuclide.depth_averaged_steady_state)(E, params, top, bottom);
    return particle.*nuclide.concentration - target;
  };
  // A concentration that equals what a surface at rest holds, to within the
  // rounding of the difference of the two, has the rate 0: Newton's method
  // would return a rate of that rounding, of either sign.
  double E = 0;
  if (!(std::fabs(misfit(0)) <= kSaturationUlps * std::numeric_limits<double>::epsilon() * std::fabs(target)))
  {
    const double start = start_below_root(misfit, first_estimate * 0.1 * rho);
    E = newton_forward_difference(misfit, start, kForwardStep, kStepTolerance, nuclide.operation);
  }
  particle.*nuclide.concentration = target;
  return {E, 10 * E / rho};
}
}  // namespace

std::vector<double> QelCRNParticle::apparent_erosion_10Be_COSMOCALC(double rho, QelCRNParameters& params,
                                                                    double production_scaling,
                                                                    std::string muon_scaling, double top,
                                                                    double bottom)
{
  return apparent_erosion_10Be_COSMOCALC(rho, params, production_scaling, 1, muon_scaling, top, bottom);
}

std::vector<double> QelCRNParticle::apparent_erosion_10Be_COSMOCALC(double rho, QelCRNParameters& params,
                                                                    double production_scaling, double shielding,
                                                                    std::string muon_scaling, double top,
                                                                    double bottom)
{
  const SiteScaling site{production_scaling * shielding, muon_scaling};
  return invert(*this, kBeryllium10, rho, params, &site, top, bottom);
}

std::vector<double> QelCRNParticle::apparent_erosion_26Al_COSMOCALC(double rho, QelCRNParameters& params,
                                                                    double production_scaling,
                                                                    std::string muon_scaling, double top,
                                                                    double bottom)
{
  return apparent_erosion_26Al_COSMOCALC(rho, params, production_scaling, 1, muon_scaling, top, bottom);
}

std::vector<double> QelCRNParticle::apparent_erosion_26Al_COSMOCALC(double rho, QelCRNParameters& params,
                                                                    double production_scaling, double shielding,
                                                                    std::string muon_scaling, double top,
                                                                    double bottom)
{
  const SiteScaling site{production_scaling * shielding, muon_scaling};
  return invert(*this, kAluminium26, rho, params, &site, top, bottom);
}

std::vector<double> QelCRNParticle::apparent_erosion_14C_COSMOCALC(double rho, QelCRNParameters& params,
                                                                   double production_scaling,
                                                                   std::string muon_scaling, double top,
                                                                   double bottom)
{
  return apparent_erosion_14C_COSMOCALC(rho, params, production_scaling, 1, muon_scaling, top, bottom);
}

std::vector<double> QelCRNParticle::apparent_erosion_14C_COSMOCALC(double rho, QelCRNParameters& params,
                                                                   double production_scaling, double shielding,
                                                                   std::string muon_scaling, double top,
                                                                   double bottom)
{
  const SiteScaling site{production_scaling * shielding, muon_scaling};
  return invert(*this, kCarbon14, rho, params, &site, top, bottom);
}

std::vector<double> QelCRNParticle::apparent_erosion_10Be_COSMOCALC_prescaled(double rho, QelCRNParameters& params,
                                                                              double top, double bottom)
{
  return invert(*this, kBeryllium10, rho, params, nullptr, top, bottom);
}

std::vector<double> QelCRNParticle::apparent_erosion_26Al_COSMOCALC_prescaled(double rho, QelCRNParameters& params,
                                                                              double top, double bottom)
{
  return invert(*this, kAluminium26, rho, params, nullptr, top, bottom);
}

std::vector<double> QelCRNParticle::apparent_erosion_14C_COSMOCALC_prescaled(double rho, QelCRNParameters& params,
                                                                             double top, double bottom)
{
  return invert(*this, kCarbon14, rho, params, nullptr, top, bottom);
}
