// Fallout (meteoric) 10Be: atoms arriving at the surface are spread over the
// top five e-folding depths of an exponential profile, in layers of a given
// thickness, and decay.
#include "cosmo/QelParticle.hpp"

#include <cmath>

namespace
{
// 1 - exp(-5): the share of an exponential profile within five e-folding
// depths, so that those depths receive the whole flux.
constexpr double kFiveEFoldings = 0.9932620530009145;

// Atoms per gram that one step deposits in the layer between top and base
// (cm) of a profile with attenuation coefficient k (cm^2/g), density
// rho_g (g/cm^3) and layer thickness in cm.
double layer_deposit(double dt, double flux, double k, double rho_g, double top_cm, double base_cm,
                     double layer_cm)
{
  return dt * flux * (std::exp(-k * rho_g * top_cm) - std::exp(-k * rho_g * base_cm)) /
         (rho_g * layer_cm * kFiveEFoldings);
}

struct LayerBounds
{
    double top_cm, base_cm, thickness_cm;
};

// The layer of thickness deltad (m) that holds the depth d (m).
LayerBounds layer_of(double d, double deltad)
{
  const double n = std::trunc(d / deltad);
  return {n * deltad * 100, (n + 1) * deltad * 100, deltad * 100};
}
}  // namespace

void QelCRNParticle::update_fallout10Be_simple_density(double dt, double M_supply_surface, double rho_s,
                                                       double k_f10Be, double deltad, const QelCRNParameters& params)
{
  const double rho_g = rho_s / 1000;
  const double depth_cm = dLoc * 100;
  // Decay over the whole step.
  const double survived = Conc_f10Be * std::exp(-params.lambda_10Be * dt);
  if (depth_cm > 5 / (rho_g * k_f10Be))
  {
    Conc_f10Be = survived;
    return;
  }
  const LayerBounds layer = layer_of(dLoc, deltad);
  Conc_f10Be = survived + layer_deposit(dt, M_supply_surface, k_f10Be, rho_g, layer.top_cm, layer.base_cm,
                                        layer.thickness_cm);
}

void QelCRNParticle::update_fallout10Be_simple_density_2exp(double dt, double M_supply_surface, double rho_skg,
                                                            double k1_f10Be, double k2_f10Be, double chi_f10Be,
                                                            double deltad_m, const QelCRNParameters& params)
{
  const double rho_g = rho_skg / 1000;
  const double depth_cm = dLoc * 100;
  const double cutoff1 = 5 / (rho_g * k1_f10Be);
  const double cutoff2 = 5 / (rho_g * k2_f10Be);
  const double survived = Conc_f10Be * std::exp(-params.lambda_10Be * dt);
  if (depth_cm > cutoff2)
  {
    Conc_f10Be = survived;
    return;
  }
  const LayerBounds layer = layer_of(dLoc, deltad_m);
  const double second = (1 - chi_f10Be) * layer_deposit(dt, M_supply_surface, k2_f10Be, rho_g, layer.top_cm,
                                                        layer.base_cm, layer.thickness_cm);
  if (depth_cm < cutoff2 && depth_cm > cutoff1)
  {
    Conc_f10Be = survived + second;
    return;
  }
  const double first =
      chi_f10Be * layer_deposit(dt, M_supply_surface, k1_f10Be, rho_g, layer.top_cm, layer.base_cm,
                                layer.thickness_cm);
  Conc_f10Be = survived + first + second;
}
