// Production of 10Be and 26Al by cosmic-ray muons at a mass depth and an
// atmospheric pressure, in the manner of the CRONUS-style calculators: the
// sea-level stopping rate and flux of vertical muons, their propagation
// through the atmosphere above the site, fast-muon and negative-capture
// production, depth tables of it and their integration along the path of a
// steadily eroding sample.
//
// Depths z in g/cm^2, pressures in hPa, atmospheric depth H in g/cm^2; rates
// per second are turned into rates per year by 60 x 60 x 24 x 365.
#include "cosmo/QelCRNParameters.hpp"

#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <cmath>

namespace
{
// A year of 365 days, that is 31536000 seconds.
constexpr double kSecondsPerYear = 60.0 * 60.0 * 24.0 * 365.0;
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
// The upper end of the flux integral (g/cm^2).
constexpr double kFluxIntegralEnd = 200001;

// The muon range table of LZ as natural logarithms: momentum against range
// (g/cm^2), both increasing. The momentum of row 11 (range 211.5) is the
// log-log interpolation between rows 10 and 12.
struct RangeTable
{
    // The two vectors are parallel: element i of one belongs to element i of the other.
    std::vector<double> log_range;
    std::vector<double> log_momentum;
};

const RangeTable& muon_range_table()
{
  static const RangeTable table = [] {
    // The 0.0 only holds the place of row 11. It is replaced before the logarithms are taken,
    // since log(0) would put minus infinity into the table.
    std::vector<double> momentum = {47.04,  56.16,  68.02,  85.09,  100.3,  152.7,  176.4,  221.8,  286.8,  391.7,
                                    0.0,    899.5,  1101,   1502,   2103,   3104,   4104,   8105,   10110,  14110,
                                    20110,  30110,  40110,  80110,  100100, 140100, 200100, 300100, 400100, 800100};
    const std::vector<double> range = {0.8516, 1.542, 2.866, 5.698, 9.145, 26.76, 36.96, 58.79, 93.32, 152.4,
                                       211.5,  441.8, 553.4, 771.2, 1088,  1599,  2095,  3998,  4920,  6724,
                                       9360,   13620, 17760, 33430, 40840, 54950, 74590, 104000, 130200, 212900};
    // The share of the way from row 10 to row 12 on a log scale: ln(211.5 / 152.4) / ln(441.8 /
    // 152.4) is about 0.308, which gives a momentum of about 506 for row 11.
    const double fraction = (std::log(range[10]) - std::log(range[9])) / (std::log(range[11]) - std::log(range[9]));
    momentum[10] = std::exp(std::log(momentum[9]) + fraction * (std::log(momentum[11]) - std::log(momentum[9])));
    RangeTable logs;
    for (std::size_t i = 0; i < range.size(); ++i)
    {
      logs.log_range.push_back(std::log(range[i]));
      logs.log_momentum.push_back(std::log(momentum[i]));
    }
    return logs;
  }();
  return table;
}

// Simpson's rule on `panels` equal panels of [a, b].
template <typename F>
double simpson(F f, double a, double b, long panels)
{
  // Also keeps the width below from being divided by zero.
  if (panels <= 0)
    return 0;
  const double width = (b - a) / static_cast<double>(panels);
  double total = 0;
  // The right edge of a panel is the left edge of the next, so its value is carried over: 2 x
  // panels + 1 evaluations instead of 3 x panels.
  double f_left = f(a);
  for (long k = 0; k < panels; ++k)
  {
    // Edges are computed from k rather than by adding the width again and again, so rounding
    // errors don't build up over many panels.
    const double left = a + static_cast<double>(k) * width;
    const double right = a + static_cast<double>(k + 1) * width;
    const double f_right = f(right);
    total += (f_left + 4 * f((left + right) / 2) + f_right) * (right - left) / 6;
    f_left = f_right;
  }
  return total;
}

// These two limits bound the work of integrate_muon_flux when its tolerance can't be met.
constexpr int kMaxRefinements = 50;
constexpr double kMaxPanels = 5e7;
}  // namespace

// The stopping rate is minus the depth derivative of the vertical muon flux at sea level. The
// quotient rule is applied to e / (a x D); its numerator is negative for depths from 0 on, so the
// result is positive. The constants are rounded forms of those in the flux formula of P_mu_total.
double QelCRNParameters::Rv0(double z) const
{
  const double e = std::exp(-5.5e-6 * z);
  const double D = std::pow(z + 1000, 1.66) + 156700;
  const double a = z + 21000;
  const double derivative_numerator = -5.5e-6 * e * a * D - e * (1.66 * std::pow(z + 1000, 0.66) * a + D);
  return -5.401e7 * derivative_numerator / (a * a * D * D);
}

double QelCRNParameters::LZ(double z) const
{
  const RangeTable& table = muon_range_table();
  // Depths below 1 are treated as 1, so x is at least 0 and stays above the table's first entry,
  // ln 0.8516. At the other end the flux integral stops at 200001, inside the last range of
  // 212900.
  const double x = std::log(z > 1 ? z : 1.0);
  const double p = std::exp(interp1D_ordered(table.log_range, table.log_momentum, x));
  return 263 + 150 * p / 1000;
}

// Integrates the stopping rate at the site from depth z down to kFluxIntegralEnd. It repeats
// Simpson's rule with more points until two successive estimates differ by no more than
// `tolerance`, which is an absolute value and must be positive.
double QelCRNParameters::integrate_muon_flux(double z, double H, double tolerance) const
{
  const auto f = [this, H](double x) { return Rv0(x) * std::exp(H / LZ(x)); };
  double previous = simpson(f, z, kFluxIntegralEnd, 100);
  double points = 101;
  double growth = 0.5;
  for (int refinement = 0; refinement < kMaxRefinements; ++refinement)
  {
    // The first pass goes from 101 to floor(1.5 x 101) = 151 points, that is 150 panels.
    points = std::floor((1 + growth) * points);
    if (points > kMaxPanels)
      break;
    const double estimate = points <= 1 ? 0 : simpson(f, z, kFluxIntegralEnd, static_cast<long>(points) - 1);
    const double difference = std::fabs(previous - estimate);
    previous = estimate;
    // Written as a negation so that a NaN difference also ends the loop, returning the NaN,
    // instead of refining without end in sight.
    if (!(difference > tolerance))
      return estimate;
    // The further off the estimate, the more points are added: a difference of ten times the
    // tolerance gives 2.303, so 151 points become 498. The ratio is above 1 here, so the growth is
    // positive.
    growth = std::log(difference / tolerance);
  }
  qel_warning_stream() << "Warning: QelCRNParameters::integrate_muon_flux did not reach the tolerance " << tolerance
                       << " at depth " << z << "; returning the last estimate." << std::endl;
  return previous;
}

// Computes production at depth z under pressure P and leaves it in MuonProduction and
// CRONUS_muon_data. Each call overwrites both, so results must be taken before the next one.
void QelCRNParameters::P_mu_total(double z, double P)
{
  fill_data_map_announced();
  // The mass of air missing above the site compared with sea level: at 800 hPa, 213.25 x 1.019716
  // = 217.5 g/cm^2. It is 0 at 1013.25 hPa and negative at higher pressures.
  const double H = (1013.25 - P) * 1.019716;

  // 54008304.98... = 258.5 x 100^2.66 and 156697.2... = 75 x 100^1.66.
  const double phi_vert_slhl =
      54008304.98257696 * std::exp(-5.5e-6 * z) / ((z + 21000) * (std::pow(z + 1000, 1.66) + 156697.2098140529));
  const double R_vert_slhl = Rv0(z);
  const double LZ_z = LZ(z);
  const double R_vert_site = R_vert_slhl * std::exp(H / LZ_z);
  // The tolerance is one ten-thousandth of the sea-level flux at this depth. The added constant is
  // what the flux formula above gives at 200001 g/cm^2, so it stands for the muons that stop below
  // the end of the integral.
  const double phi_vert_site = integrate_muon_flux(z, H, 1e-4 * phi_vert_slhl) + 1.2791805961705733e-7;

  const double X = z + H;
  const double n = 3.21 - 0.297 * std::log(X / 100 + 42) + 1.21e-5 * X;
  // The derivative of n with respect to X, so its numbers follow from the line above (0.297 / 100
  // = 0.00297) and the two must be changed together.
  const double dndz = -0.00297 / (X / 100 + 42) + 1.21e-5;
  // Integrating a flux that falls as cos^n of the angle over the upper hemisphere gives the factor
  // 2 pi / (n + 1).
  const double phi = kTwoPi * phi_vert_site / (n + 1) * kSecondsPerYear;
  // Minus the depth derivative of the total flux. As n itself changes with depth, the quotient
  // rule adds the second term with dndz.
  const double R = (kTwoPi * R_vert_site / (n + 1) + dndz * kTwoPi * phi_vert_site / ((n + 1) * (n + 1))) * 0.44 *
                   kSecondsPerYear;

  // At the surface L is 0, so Beta starts at 0.846 and Ebar at 7.6.
  const double L = std::log(z / 100 + 1);
  const double Beta = 0.846 - 0.015 * L + 0.003139 * L * L;
  const double Ebar = 7.6 + 321.7 * (1 - std::exp(-8.059e-6 * z)) + 50.7 * (1 - std::exp(-5.05e-7 * z));

  // Fast muons: cross-sections at 190 GeV scaled to the mean energy Ebar.
  const QelCRONUSConstants& constants = qel_CRONUS_constants();
  // The cross-section grows as (Ebar / 190)^0.75, at the surface (7.6 / 190)^0.75 = 0.089. The
  // Ebar part is common to both nuclides and computed once; the 190 part is divided out in each
  // line below.
  const double energy_term = phi * Beta * std::pow(Ebar, 0.75);
  QelMuonProduction& m = MuonProduction;
  m.P_fast_10Be = energy_term * (constants.sigma190_10 / std::pow(190.0, 0.75)) * constants.Natoms10;
  m.P_fast_26Al = energy_term * (constants.sigma190_26 / std::pow(190.0, 0.75)) * constants.Natoms26;
  m.P_neg_10Be = R * constants.k_neg10;
  m.P_neg_26Al = R * constants.k_neg26;
  m.phi_vert_slhl = phi_vert_slhl;
  m.R_vert_slhl = R_vert_slhl;
  m.phi_vert_site = phi_vert_site;
  m.R_vert_site = R_vert_site;
  m.phi = phi;
  m.R = R;
  m.Beta = Beta;
  m.Ebar = Ebar;
  m.H = H;
  m.LZ = LZ_z;
  // The map is a copy by name, so it has to be made after the last field is set.
  CRONUS_muon_data = m.by_name();
}

std::map<std::string, double> QelMuonProduction::by_name() const
{
  return {{"phi_vert_slhl", phi_vert_slhl},
          {"R_vert_slhl", R_vert_slhl},
          {"phi_vert_site", phi_vert_site},
          {"R_vert_site", R_vert_site},
          {"phi", phi},
          {"R", R},
          {"Beta", Beta},
          {"Ebar", Ebar},
          {"P_fast_10Be", P_fast_10Be},
          {"P_fast_26Al", P_fast_26Al},
          {"P_neg_10Be", P_neg_10Be},
          {"P_neg_26Al", P_neg_26Al},
          {"H", H},
          {"LZ", LZ}};
}

// The order is fast 10Be, fast 26Al, negative-capture 10Be, negative-capture 26Al;
// CRONUS_get_muon_uncertainty_params depends on these positions.
std::vector<double> QelCRNParameters::calculate_muon_production_CRONUS(double z, double P)
{
  P_mu_total(z, P);
  const QelMuonProduction& m = MuonProduction;
  return {m.P_fast_10Be, m.P_fast_26Al, m.P_neg_10Be, m.P_neg_26Al};
}

void QelCRNParameters::P_mu_total_return_nuclides(double z, double P, double& P10, double& P26)
{
  P_mu_total(z, P);
  P10 = MuonProduction.P_fast_10Be + MuonProduction.P_neg_10Be;
  P26 = MuonProduction.P_fast_26Al + MuonProduction.P_neg_26Al;
}

// Tabulates total muon production over depth, in the form integrate_muon_flux_for_erosion takes.
// The three vectors get 101 entries each and lose what they held before.
void QelCRNParameters::get_CRONUS_P_mu_vectors(double pressure, double sample_thickness, std::vector<double>& z_mu,
                                               std::vector<double>& P_mu_z_10Be, std::vector<double>& P_mu_z_26Al)
{
  const double half_thickness = sample_thickness / 2;
  const double exponent_step = 5.3 / 99;
  std::vector<double> depths, P10s, P26s;
  // The surface is added by hand because a logarithmic series can't reach 0. The other depths run
  // from 1 to 10^5.3, about 199526 g/cm^2, each about 1.13 times the one before.
  depths.push_back(0);
  for (int i = 0; i < 100; ++i)
    depths.push_back(std::pow(10.0, i * exponent_step));
  for (double depth : depths)
  {
    double P10 = 0, P26 = 0;
    // Production is taken at the middle of the sample while z_mu keeps the depth of its top. The
    // deepest point stays within the flux integral as long as half the thickness is below about
    // 474 g/cm^2.
    P_mu_total_return_nuclides(depth + half_thickness, pressure, P10, P26);
    P10s.push_back(P10);
    P26s.push_back(P26);
  }
  z_mu = std::move(depths);
  P_mu_z_10Be = std::move(P10s);
  P_mu_z_26Al = std::move(P26s);
}

// Scales each surface production by the relative uncertainty of its constant. The last two entries
// combine the fast and capture parts in quadrature, first for 10Be (u1, u3), then for 26Al (u2,
// u4).
std::vector<double> QelCRNParameters::CRONUS_get_muon_uncertainty_params(double pressure)
{
  fill_data_map_announced();
  const std::vector<double> production = calculate_muon_production_CRONUS(0, pressure);
  const QelCRONUSConstants& c = qel_CRONUS_constants();
  const double u1 = c.delsigma190_10 / c.sigma190_10 * production[0];
  const double u2 = c.delsigma190_26 / c.sigma190_26 * production[1];
  const double u3 = c.delk_neg10 / c.k_neg10 * production[2];
  const double u4 = c.delk_neg26 / c.k_neg26 * production[3];
  return {u1, u2, u3, u4, std::sqrt(u1 * u1 + u3 * u3), std::sqrt(u2 * u2 + u4 * u4)};
}

void QelCRNParameters::integrate_muon_flux_for_erosion(double E, std::vector<double> z_mu,
                                                       std::vector<double> P_mu_z_10Be,
                                                       std::vector<double> P_mu_z_26Al, double& N_Be10,
                                                       double& N_Al26)
{
  if (E == 0)
    qel_warning_stream() << "Warning, you are about to divide by zero in" << std::endl
                         << "QelCRNParameters::integrate_muon_flux_for_erosion" << std::endl;
  // Tested before the loop because it indexes all three tables with one counter. Both outputs are
  // set to -9999, so the caller doesn't go on with old values.
  if (P_mu_z_10Be.size() != z_mu.size() || P_mu_z_26Al.size() != z_mu.size())
  {
    qel_warning_stream() << "Warning: QelCRNParameters::integrate_muon_flux_for_erosion was given tables of "
                         << z_mu.size() << " depths, " << P_mu_z_10Be.size() << " 10Be and " << P_mu_z_26Al.size()
                         << " 26Al productions; the concentrations are nodata." << std::endl;
    N_Be10 = N_Al26 = -9999;
    return;
  }
  const std::vector<double> decay = get_decay_coefficients(true);
  N_Be10 = 0;
  N_Al26 = 0;
  // Trapezoid rule in the time t = depth / E the sample took to rise.
  for (std::size_t i = 1; i < z_mu.size(); ++i)
  {
    // Depth divided by the erosion rate is the time until that depth reaches the surface: 1 g/cm^2
    // at 0.001 g/cm^2 per year takes 1000 years. Production at each depth is reduced by the decay
    // over that time. Depths must increase, or an interval would count as negative.
    const double t_before = z_mu[i - 1] / E, t = z_mu[i] / E;
    N_Be10 += (P_mu_z_10Be[i - 1] * std::exp(-decay[0] * t_before) + P_mu_z_10Be[i] * std::exp(-decay[0] * t)) *
              (t - t_before) / 2;
    N_Al26 += (P_mu_z_26Al[i - 1] * std::exp(-decay[1] * t_before) + P_mu_z_26Al[i] * std::exp(-decay[1] * t)) *
              (t - t_before) / 2;
  }
}

// Closed form of the integral for production that falls as exp(-depth / Lsp): rising at rate E and
// decaying together act like one decay constant. With E = 0.001, 4.49 for 10Be and a thickness
// factor of 1, this is 4.49 / (4.997e-7 + 6.25e-6), about 665000. At E = 0 it becomes production
// divided by decay.
void QelCRNParameters::integrate_nonTD_spallation_flux_for_erosion(double E, double thick_sf, double P_sp_10Be,
                                                                   double P_sp_26Al, double& N_Be10, double& N_Al26)
{
  const std::vector<double> decay = get_decay_coefficients(true);
  const double Lsp = get_spallation_attenuation_length(true);
  N_Be10 = P_sp_10Be * thick_sf / (decay[0] + E / Lsp);
  N_Al26 = thick_sf * P_sp_26Al / (decay[1] + E / Lsp);
}
