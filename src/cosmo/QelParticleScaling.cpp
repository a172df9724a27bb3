// Production scaling schemes of a site, as pure functions of a cosmogenic
// particle: Lal/Stone by latitude and by cutoff rigidity, Dunai, Desilets and
// Lifton, and the correction of production for a sample's thickness.
#include "cosmo/QelParticle.hpp"

#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

#include <cmath>

namespace
{
// Atmospheric depth (g/cm^2) of a pressure in hPa.
constexpr double kGramsPerSquareCmPerHPa = 1.019716;
constexpr double kSeaLevelPressure = 1013.25;
constexpr double kPi = 3.14159265358979323846;
constexpr int kIndexLatitudes = 7;
// Cutoff rigidity (GV) at the equator in the rigidity form of Lal/Stone.
constexpr double kEquatorialRigidity = 14.9;
constexpr double kHighestRigidity = 21;
}  // namespace

double QelCRNParticle::stone2000sp(double latitude, double pressure, double Fsp) const
{
  return qel_stone2000sp(latitude, pressure, Fsp);
}

double QelCRNParticle::stone2000Rcsp(double pressure, double Rc) const
{
  if (Rc > kHighestRigidity)
  {
    qel_warning_stream() << "Your cutoff rigidity is greater than 21GV. " << std::endl
                         << "Defaulting to 21 GV" << std::endl;
    Rc = kHighestRigidity;
  }

  // The index latitudes as rigidities, 14.9 cos^4(latitude), and their
  // spallation factors; an eighth point at rigidity 0 carries the factor of
  // 60 degrees.
  std::vector<double> index_rigidities, index_factors;
  for (int i = 0; i < kIndexLatitudes; ++i)
  {
    const double radians = 10.0 * i * kPi / 180.0;
    const double cosine = std::cos(radians);
    index_rigidities.push_back(kEquatorialRigidity * cosine * cosine * cosine * cosine);
    index_factors.push_back(qel_stone2000_spallation_at_index_latitude(i, pressure));
    qel_notice_stream() << "Ilats rad[" << i + 1 << "]: " << radians << " and iRcs: " << index_rigidities.back()
                        << std::endl;
  }
  index_rigidities.push_back(0);
  index_factors.push_back(index_factors.back());

  // A power law through the three lowest latitudes extends the table from
  // the equator to 21 GV.
  std::vector<float> log_rigidities, log_factors;
  for (int i = 0; i < 3; ++i)
  {
    log_rigidities.push_back(static_cast<float>(std::log(index_rigidities[i])));
    log_factors.push_back(static_cast<float>(std::log(index_factors[i])));
  }
  float intercept = 0, slope = 0, R_squared = 0;
  least_squares_linear_regression(log_rigidities, log_factors, intercept, slope, R_squared);
  qel_notice_stream() << "Linfit m: " << slope << std::endl << "Linfit b: " << intercept << std::endl;

  std::vector<double> rigidities, factors;
  for (double R = kHighestRigidity; R >= 16; R -= 1)
  {
    rigidities.push_back(R);
    factors.push_back(index_factors[0] * std::exp(slope * (std::log(R) - std::log(kEquatorialRigidity))));
  }
  rigidities.insert(rigidities.end(), index_rigidities.begin(), index_rigidities.end());
  factors.insert(factors.end(), index_factors.begin(), index_factors.end());
  for (std::size_t j = 0; j < rigidities.size(); ++j)
    qel_notice_stream() << "i: " << j << " iRcs: " << rigidities[j] << " sf: " << factors[j] << std::endl;
  qel_notice_stream() << "Entering interp1D" << std::endl;

  const double scaling = interp1D_unordered(rigidities, factors, Rc);
  qel_notice_stream() << "Scaling is: " << scaling << std::endl;
  return scaling;
}

double QelCRNParticle::dunai2001sp(double pressure, double Rc) const
{
  const double sea_level_factor = 0.4952 + 0.5221 / std::pow(1 + std::exp((Rc - 4.2822) / 1.7211), 0.3345);
  const double attenuation_length = 130.11 + 17.183 / std::pow(1 + std::exp(-(Rc - 2.2964) / 2.06), 5.9164);
  return sea_level_factor *
         std::exp((kSeaLevelPressure - pressure) * kGramsPerSquareCmPerHPa / attenuation_length);
}

double QelCRNParticle::intOfBeta(double x, double Rc) const
{
  const double n = 0.010177 / (1 + std::exp(-0.10207 * std::pow(Rc, 0.39527)));
  const double A = 8.5236e-6 - 6.367e-7 * Rc - 7.0814e-9 * Rc * Rc;
  const double B = -9.9182e-9 + 9.925e-10 * Rc + 2.4925e-11 * Rc * Rc;
  const double C = 3.8615e-12 - 4.8194e-13 * Rc - 1.5371e-14 * Rc * Rc;
  return n * x + A / 2 * x * x + B / 3 * x * x * x + C / 4 * x * x * x * x;
}

double QelCRNParticle::desilets2006sp(double pressure, double Rc) const
{
  if (Rc < 2)
    Rc = 2;
  const double x = kGramsPerSquareCmPerHPa * pressure;
  // The altitude factor exp((1033 - x) / L) with the effective attenuation
  // length L = (1033 - x) / (I(1033) - I(x)) is exp(I(1033) - I(x)); written
  // so, it is also defined (1) at x = 1033, where L itself is 0 / 0.
  const double altitude_factor = std::exp(intOfBeta(1033, Rc) - intOfBeta(x, Rc));
  const double rigidity_factor = 1 - std::exp(-10.275 * std::pow(Rc, -0.9615));
  return altitude_factor * rigidity_factor;
}

double QelCRNParticle::lifton2006sp(double pressure, double Rc, double S) const
{
  const double x = kGramsPerSquareCmPerHPa * pressure;
  if (Rc < 1.907)
    Rc = 1.907;
  const double c0 = 1.8399, c1 = -118.54, c2 = -0.04942, c3 = 0.80139, c4 = 1.2708e-4, c5 = 0.94647,
               c6 = -0.032208, c7 = 1.2688;
  return std::exp(c0 * std::log(x * S) - S * std::exp(c1 * S / std::pow(Rc + 5 * S, 2 * S)) +
                  c2 * std::pow(x, c3) + c4 * std::pow(x * (Rc + 4 * S), c5) + c6 * std::pow(Rc + 4 * S, c7));
}

double QelCRNParticle::thickness_scaling_factor(QelCRNParameters& params, bool use_CRONUS) const
{
  const double z = effective_dLoc;
  if (!(z > 0))
    return 1;
  const double L = params.get_spallation_attenuation_length(use_CRONUS);
  return (1 - std::exp(-z / L)) * L / z;
}
