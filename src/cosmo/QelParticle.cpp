// Construction, motion and depth bookkeeping of particles.
#include "cosmo/QelParticle.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Densities below this are taken to be in g/cm^3 rather than kg/m^3.
constexpr double kSmallestLikelyDensity = 500;

// Only reports: the caller goes on with the density as given, so 2.65 is warned about and still
// used as 2.65 kg/m^3. Zero and negative densities are warned about too.
void warn_if_density_in_wrong_unit(double density)
{
  if (density < kSmallestLikelyDensity)
    qel_warning_stream() << "Density should be in kg/m^3, your density is: " << density << std::endl
                         << "Are you sure you have the correct units?" << std::endl;
}

void warn_if_above_surface(double depth)
{
  // A depth of exactly 0 is at the surface and gives no warning.
  if (depth < 0)
    qel_warning_stream() << "Warning, you have removed mass so that the particle depth is now" << std::endl
                         << "above the surface. " << std::endl;
}
}  // namespace

// ---- QelParticle ----

void QelParticle::create()
{
  create(0);
}

void QelParticle::create(int type)
{
  // Location and depth are left as they were; the forms that take x and d set them afterwards.
  Type = type;
  CellIndex = -1;
  Age = 0;
  OSLage = -9999;
}

void QelParticle::create(int type, double age)
{
  Type = type;
  CellIndex = -1;
  // OSLage is not touched here, unlike in the form without an age.
  Age = age;
}

void QelParticle::create(int type, int cell, double age, double osl_age, double x, double d)
{
  Type = type;
  CellIndex = cell;
  Age = age;
  OSLage = osl_age;
  xLoc = x;
  dLoc = d;
}

void QelParticle::create(int type, int cell, double age, double osl_age, double x, double y, double d)
{
  create(type, cell, age, osl_age, x, d);
  yLoc = y;
}

void QelParticle::create(int type, double x, double d)
{
  create(type);
  xLoc = x;
  dLoc = d;
}

void QelParticle::incrementAge(double dt)
{
  // A negative age means the clock has not started, so the first step replaces it: -99 with dt =
  // 10 gives 10, not -89.
  if (Age < 0)
    Age = dt;
  else
    Age += dt;
  // The -9999 placeholder must not be advanced towards a plausible age.
  if (OSLage > 0)
    OSLage += dt;
}

void QelParticle::displaceReflect(double dx, double dz, double bottom, double dt)
{
  xLoc += dx;
  const double new_depth = dLoc + dz;
  if (new_depth > bottom)
  {
    // Mirrored once at the base: with bottom = 2, a new depth of 2.3 becomes 1.7. The step must be
    // small enough for one reflection to bring the particle back into the layer.
    dLoc = bottom - (new_depth - bottom);
  }
  else if (new_depth <= 0)
  {
    // Reflected at the surface: the OSL clock restarts when it crossed.
    // (A particle that stays exactly at the surface has just been exposed.)
    dLoc = -new_depth;
    // The part of the step left after the crossing: from depth 0.2 with dz = -0.5 and dt = 10,
    // new_depth is -0.3 and the age is 6. Testing for 0 first avoids 0/0 when a particle at the
    // surface does not move.
    OSLage = new_depth == 0 ? 0 : new_depth * dt / dz;
  }
  else
  {
    dLoc = new_depth;
  }
}

int QelParticle::test_domain(double length)
{
  // Both ends count as inside. A particle outside has its ages, x and depth overwritten, so its
  // position cannot be recovered after a return of -1.
  if (xLoc >= 0 && xLoc <= length)
    return 1;
  Age = -9999;
  OSLage = -9999;
  xLoc = -9999;
  dLoc = -9999;
  return -1;
}

std::ostream& operator<<(std::ostream& out, const QelParticle& particle)
{
  return out << particle.Type << " " << particle.CellIndex << " " << particle.Age << " " << particle.OSLage << " "
             << particle.xLoc << " " << particle.yLoc << " " << particle.dLoc;
}

// ---- QelCRNParticle ----

void QelCRNParticle::zero_concentrations()
{
  Conc_10Be = Conc_26Al = Conc_36Cl = Conc_14C = Conc_21Ne = Conc_3He = 0;
  Conc_spare1 = Conc_f10Be = Conc_spare2 = Conc_spare3 = 0;
}

void QelCRNParticle::create()
{
  Type = 0;
  CellIndex = -1;
  Age = 0;
  OSLage = 0;
  xLoc = 0;
  yLoc = 0;
  dLoc = 5;
  // Agrees with dLoc = 5 at a density of 2650 kg/m^3: 5 * 2650 * 0.1 = 1325.
  effective_dLoc = 1325;
  zetaLoc = 100;
  zero_concentrations();
}

void QelCRNParticle::create(int type, double x, double zeta)
{
  Type = type;
  CellIndex = -1;
  Age = 0;
  OSLage = 0;
  xLoc = x;
  yLoc = 0;
  dLoc = 0;
  effective_dLoc = 0;
  zetaLoc = zeta;
  zero_concentrations();
}

void QelCRNParticle::create(int type, double x, double d, double eff_d, double zeta)
{
  create(type, x, 0.0, d, eff_d, zeta);
}

void QelCRNParticle::create(int type, double x, double y, double d, double eff_d, double zeta)
{
  Type = type;
  CellIndex = -1;
  Age = -99;
  OSLage = -99;
  xLoc = x;
  yLoc = y;
  dLoc = d;
  effective_dLoc = eff_d;
  zetaLoc = zeta;
  zero_concentrations();
}

void QelCRNParticle::create(int type, double x, double zeta, double d, double eff_d, double, double)
{
  // This form takes no y, so the current yLoc is passed back in and survives the reset. The last
  // two arguments are ignored.
  const double y = yLoc;
  create(type, x, y, d, eff_d, zeta);
}

void QelCRNParticle::create(int type, double x, double zeta, double d, double eff_d, double c10, double c14,
                            double c21)
{
  const double y = yLoc;
  create(type, x, y, d, eff_d, zeta);
  // Set after create, which zeroes every concentration.
  Conc_10Be = c10;
  Conc_14C = c14;
  Conc_21Ne = c21;
}

void QelCRNParticle::create(int type, int aux_type, double x, double d, double eff_d, double zeta, double a,
                            double b)
{
  const double y = yLoc;
  create(type, aux_type, x, y, d, eff_d, zeta, a, b);
}

void QelCRNParticle::create(int type, int aux_type, double x, double y, double d, double eff_d, double zeta,
                            double a, double b)
{
  create(type, x, y, d, eff_d, zeta);
  AuxType = aux_type;
  AuxValue = a;
  // The starting value is kept beside the current one; both begin as a.
  AuxValueStart = a;
  AuxValue2 = b;
}

void QelCRNParticle::create(int type, int aux_type, int cell, double age, double osl_age, double x, double y,
                            double d, double eff_d, double zeta, double c10Be, double c26Al, double c36Cl,
                            double c14C, double c21Ne, double c3He, double c_spare1, double c_f10Be,
                            double c_spare2, double c_spare3, double aux_value, double aux_value_start,
                            double aux_value2)
{
  Type = type;
  AuxType = aux_type;
  CellIndex = cell;
  Age = age;
  OSLage = osl_age;
  xLoc = x;
  yLoc = y;
  dLoc = d;
  // Stored as given, not derived from d, so the caller must supply depths that agree.
  effective_dLoc = eff_d;
  zetaLoc = zeta;
  Conc_10Be = c10Be;
  Conc_26Al = c26Al;
  Conc_36Cl = c36Cl;
  Conc_14C = c14C;
  Conc_21Ne = c21Ne;
  Conc_3He = c3He;
  Conc_spare1 = c_spare1;
  Conc_f10Be = c_f10Be;
  Conc_spare2 = c_spare2;
  Conc_spare3 = c_spare3;
  AuxValue = aux_value;
  AuxValueStart = aux_value_start;
  AuxValue2 = aux_value2;
}

double QelCRNParticle::convert_m_to_gpercm2(double depth_m, double density) const
{
  warn_if_density_in_wrong_unit(density);
  // The 0.1 turns kg/m^2 into g/cm^2: 1 m at 2650 kg/m^3 is 265 g/cm^2.
  return density * depth_m * 0.1;
}

double QelCRNParticle::convert_gpercm2_to_m(double eff_depth, double density) const
{
  warn_if_density_in_wrong_unit(density);
  // Inverse of convert_m_to_gpercm2; density must not be 0.
  return eff_depth * 10 / density;
}

void QelCRNParticle::remove_mass_one_layer(double dz, double density)
{
  // Both depths fall together, and neither is clamped at the surface.
  dLoc -= dz;
  effective_dLoc -= dz * density * 0.1;
  warn_if_above_surface(dLoc);
}

void QelCRNParticle::rise_to_depth_one_layer(double d, double density)
{
  // Sets an absolute depth, recomputing the effective depth from it and discarding its earlier
  // value.
  calculate_effective_depth_one_layer(d, density);
  warn_if_above_surface(dLoc);
}

void QelCRNParticle::calculate_effective_depth_one_layer(double d, double density)
{
  dLoc = d;
  effective_dLoc = density * 0.1 * d;
}

// Only the effective depth changes; dLoc keeps its value, so the two no longer correspond.
void QelCRNParticle::erode_mass_only(double dt, double mass_rate) { effective_dLoc -= dt * mass_rate; }

void QelCRNParticle::erode_mass_only_linear_increase(double dt, double mass_rate, double rate_increase)
{
  // Integral of a rate growing linearly from mass_rate: with dt = 10, mass_rate = 2 and
  // rate_increase = 0.1, it removes (1 + 4) * 10 * 0.5 = 25, which is 20 from the initial rate and
  // 5 from its growth.
  effective_dLoc -= (rate_increase * dt + 2 * mass_rate) * dt * 0.5;
}
