// Production scaling of a site (the Lal/Stone latitude and pressure scheme)
// and the fold of a shielding factor into the production fractions.
#include "cosmo/QelCRNParameters.hpp"
#include "toolbox/QelReport.hpp"

#include <cmath>
#include <limits>

namespace
{
// Lal/Stone coefficients at the index latitudes 0, 10, ..., 60 degrees:
// spallation a + b exp(-P/150) + c P + d P^2 + e P^3, muons
// m exp((1013.25 - P)/242), P in hPa.
struct StoneRow
{
    double a, b, c, d, e, m;
};

constexpr int kIndexLatitudes = 7;
constexpr double kIndexLatitudeStep = 10;
constexpr StoneRow kStoneTable[kIndexLatitudes] = {
    {31.8518, 250.3193, -0.083393, 7.426e-5, -2.2397e-8, 0.587},
    {34.3699, 258.4759, -0.089807, 7.9457e-5, -2.3697e-8, 0.600},
    {40.3153, 308.9894, -0.106248, 9.4508e-5, -2.8234e-8, 0.678},
    {42.0983, 512.6857, -0.120551, 1.1752e-4, -3.8809e-8, 0.833},
    {56.7733, 649.1343, -0.160859, 1.5463e-4, -5.033e-8, 0.933},
    {69.072, 832.4566, -0.199252, 1.9391e-4, -6.3653e-8, 1.000},
    {71.8733, 863.1927, -0.207069, 2.0127e-4, -6.6043e-8, 1.000}};

double stone_spallation(const StoneRow& row, double P)
{
  return row.a + row.b * std::exp(-P / 150.0) + row.c * P + row.d * P * P + row.e * P * P * P;
}

double stone_muons(const StoneRow& row, double P) { return row.m * std::exp((1013.25 - P) / 242.0); }

// The linear interpolation between the index latitudes j - 1 and j, written
// as the ordered interpolation of the toolbox writes it.
double between_latitudes(double latitude, int j, double value_below, double value_above)
{
  const double below = (j - 1) * kIndexLatitudeStep, above = j * kIndexLatitudeStep;
  return value_below + (latitude - below) / (above - below) * (value_above - value_below);
}

// Unshielded production of one nuclide at mass depth d, relative to the
// surface: the sum of its four pathway terms.
double pathway_sum(const std::array<double, 4>& F, const std::array<double, 4>& Gamma, double d)
{
  return F[0] * std::exp(-d / Gamma[0]) + F[1] * std::exp(-d / Gamma[1]) + F[2] * std::exp(-d / Gamma[2]) +
         F[3] * std::exp(-d / Gamma[3]);
}

void move_fractions_to_depth(std::array<double, 4>& F, const std::array<double, 4>& Gamma, double d)
{
  for (int i = 0; i < 4; ++i)
    F[i] *= std::exp(-d / Gamma[i]);
}

// A fold that cannot be done leaves the nuclide's fractions not-a-number, so
// that its concentrations come out as nodata instead of wrong numbers.
void invalidate_fractions(std::array<double, 4>& F)
{
  F.fill(std::numeric_limits<double>::quiet_NaN());
}

constexpr int kMaxNewtonIterations = 1000;
constexpr long kMaxStepSearchIterations = 1000000;

// S < 0, NaN or infinity: there is no depth at which production falls to S.
bool refuse_factor(double S, std::array<double, 4>& F, const char* nuclide)
{
  if (std::isfinite(S) && S >= 0)
    return false;
  qel_warning_stream() << "Warning: QelCRNParameters::scale_F_values refuses the factor " << S << " for " << nuclide
                       << "; a shielding or scaling factor must be a number of at least 0." << std::endl
                       << "The production fractions of " << nuclide << " are set to nodata (not a number)."
                       << std::endl;
  invalidate_fractions(F);
  return true;
}

void report_no_convergence(double S, std::array<double, 4>& F, const char* nuclide, const char* method)
{
  qel_warning_stream() << "Warning: QelCRNParameters::scale_F_values (" << method << ") found no shielding depth of "
                       << nuclide << " for the factor " << S << "." << std::endl
                       << "The production fractions of " << nuclide << " are set to nodata (not a number)."
                       << std::endl;
  invalidate_fractions(F);
}
}  // namespace

double qel_stone2000sp(double latitude, double pressure, double Fsp)
{
  if (Fsp > 1)
    Fsp = 0.978;
  double lat = std::fabs(latitude);
  if (lat > 90)
  {
    qel_warning_stream() << "Your latitude is > 90! Defaulting to 45 degrees" << std::endl;
    lat = 45;
  }
  const double effective_latitude = lat > 60 ? 60 : lat;
  // The first index latitude at or above the effective latitude (from 10 on).
  int j = 1;
  while (j < kIndexLatitudes - 1 && !(effective_latitude <= j * kIndexLatitudeStep))
    ++j;
  const StoneRow& below = kStoneTable[j - 1];
  const StoneRow& above = kStoneTable[j];
  const double spallation = between_latitudes(effective_latitude, j, stone_spallation(below, pressure),
                                              stone_spallation(above, pressure));
  const double muons =
      between_latitudes(effective_latitude, j, stone_muons(below, pressure), stone_muons(above, pressure));
  return Fsp * spallation + (1 - Fsp) * muons;
}

double qel_stone2000_spallation_at_index_latitude(int index, double pressure)
{
  return stone_spallation(kStoneTable[index], pressure);
}

double QelCRNParameters::stone2000sp(double latitude, double pressure, double Fsp) const
{
  return qel_stone2000sp(latitude, pressure, Fsp);
}

void QelCRNParameters::fold_shielding_into_fractions(double S, std::array<double, 4>& F, const char* nuclide)
{
  if (refuse_factor(S, F, nuclide))
    return;
  if (S == 0)
  {
    // Production vanishes only at infinite depth.
    F.fill(0.0);
    return;
  }
  // Newton iteration on g(d) = sum_i F_i exp(-d/Gamma_i) - S from the
  // surface, with a forward-difference slope.
  const double h = 1e-6;
  double d = 0;
  for (int iteration = 0; iteration < kMaxNewtonIterations; ++iteration)
  {
    const double g = pathway_sum(F, Gamma, d) - S;
    const double slope = (pathway_sum(F, Gamma, d + h) - S - g) / h;
    if (slope == 0)
    {
      move_fractions_to_depth(F, Gamma, d);
      return;
    }
    const double step = g / slope;
    d -= step;
    if (std::isnan(d))
      break;
    if (std::fabs(step) <= 1e-7)
    {
      move_fractions_to_depth(F, Gamma, d);
      return;
    }
  }
  report_no_convergence(S, F, nuclide, "Newton iteration");
}

void QelCRNParameters::scale_F_values(double S, const std::vector<bool>& nuclides_for_scaling)
{
  if (nuclides_for_scaling.size() != 4)
  {
    qel_warning_stream() << "nulides for scaling vector is the wrong size! Defaulting to a " << std::endl
                         << "vector that calculates all nuclides" << std::endl;
    scale_F_values(S, std::vector<bool>(4, true));
    return;
  }
  if (nuclides_for_scaling[0])
    fold_shielding_into_fractions(S, F_10Be, "10Be");
  if (nuclides_for_scaling[1])
    fold_shielding_into_fractions(S, F_26Al, "26Al");
  if (nuclides_for_scaling[2])
    fold_shielding_into_fractions(S, F_36Cl, "36Cl");
  if (nuclides_for_scaling[3])
    fold_shielding_into_fractions(S, F_14C, "14C");
}

void QelCRNParameters::scale_F_values(double S)
{
  qel_notice_stream() << "Line 1411 QelCRNParameters THIS scaling is very slow! I suggest "
                      << "using the Newton-Raphson version!" << std::endl;
  std::array<double, 4>* fractions[4] = {&F_10Be, &F_26Al, &F_36Cl, &F_14C};
  const char* names[4] = {"10Be", "26Al", "36Cl", "14C"};
  for (int n = 0; n < 4; ++n)
  {
    std::array<double, 4>& F = *fractions[n];
    if (refuse_factor(S, F, names[n]))
      continue;
    double d = 0;
    bool found = (S == 1);
    if (!found)
    {
      // Walk down (S < 1) or up (S > 1) in steps that halve whenever the
      // trial depth passes the target.
      double step = S < 1 ? 10 : -10;
      for (long iteration = 0; iteration < kMaxStepSearchIterations && !found; ++iteration)
      {
        const double trial = pathway_sum(F, Gamma, d + step);
        const bool passed = S < 1 ? trial < S : trial > S;
        if (passed)
          step *= 0.5;
        else
          d += step;
        found = std::fabs(trial - S) <= 1e-7;
        if (std::isnan(trial))
          break;
      }
    }
    if (found)
      move_fractions_to_depth(F, Gamma, d);
    else
      report_no_convergence(S, F, names[n], "step search");
  }
}
