// Production scaling schemes of a particle against the values the schemes
// give at their reference points, independent evaluations of their
// formulas and their clamps.
#include "cosmo/QelParticle.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using qeltest::contains;
using qeltest::lines_of;

namespace
{
const QelCRNParticle kParticle;

double rcsp(double P, double Rc)
{
  QelRecordedReport quiet;
  return kParticle.stone2000Rcsp(P, Rc);
}

// The Lal/Stone spallation polynomial at the equator, evaluated here.
double equatorial_spallation(double P)
{
  return 31.8518 + 250.3193 * std::exp(-P / 150) - 0.083393 * P + 7.426e-5 * P * P - 2.2397e-8 * P * P * P;
}
}  // namespace

TEST(QelParticleScaling, LatitudeFormEqualsTheParameterObjectsAndFoldsHemispheres)
{
  const QelCRNParameters params;
  for (double latitude : {0.0, 12.5, 35.0, 59.9, 60.0, 75.0})
    for (double pressure : {500.0, 800.0, 1013.25})
      for (double Fsp : {1.0, 0.978, 0.5})
      {
        EXPECT_EQ(kParticle.stone2000sp(latitude, pressure, Fsp), params.stone2000sp(latitude, pressure, Fsp));
        EXPECT_EQ(kParticle.stone2000sp(-latitude, pressure, Fsp), kParticle.stone2000sp(latitude, pressure, Fsp));
      }
  EXPECT_NEAR(kParticle.stone2000sp(0, 1013.25, 1), 0.5872729071401004, 1e-15);
  EXPECT_EQ(kParticle.stone2000sp(90, 900, 1), kParticle.stone2000sp(60, 900, 1));
  // A spallation fraction above 1 is taken as 0.978.
  EXPECT_EQ(kParticle.stone2000sp(30, 900, 1.2), kParticle.stone2000sp(30, 900, 0.978));
  QelRecordedReport report;
  EXPECT_EQ(kParticle.stone2000sp(95, 900, 1), kParticle.stone2000sp(45, 900, 1));
  EXPECT_EQ(report.text(), "Your latitude is > 90! Defaulting to 45 degrees\n");
  EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
}

TEST(QelParticleScaling, RigidityFormTracesItsTableAndInterpolatesIt)
{
  const double P = 900;
  // Rigidity 14.9 GV is the equator, 0 and cos^4(60) 14.9 the 60-degree node.
  EXPECT_NEAR(rcsp(P, 14.9), equatorial_spallation(P), 1e-12);
  EXPECT_NEAR(rcsp(P, 0), kParticle.stone2000sp(60, P, 1), 1e-12);
  EXPECT_NEAR(rcsp(P, 14.9 * 0.0625), kParticle.stone2000sp(60, P, 1), 1e-12);
  // Between two index rigidities the factor is linear in rigidity.
  const double R10 = 14.9 * std::pow(std::cos(10 * M_PI / 180), 4), R20 = 14.9 * std::pow(std::cos(20 * M_PI / 180), 4);
  EXPECT_NEAR(rcsp(P, 0.5 * (R10 + R20)), 0.5 * (kParticle.stone2000sp(10, P, 1) + kParticle.stone2000sp(20, P, 1)),
              1e-12);

  // Above the equator the power law through the three lowest latitudes,
  // fitted here in double precision (the operation fits in float).
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int i = 0; i < 3; ++i)
  {
    const double x = std::log(14.9 * std::pow(std::cos(10 * i * M_PI / 180), 4));
    const double y = std::log(kParticle.stone2000sp(10 * i, P, 1));
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  const double slope = (3 * sxy - sx * sy) / (3 * sxx - sx * sx);
  for (double R : {16.0, 18.0, 21.0})
    EXPECT_NEAR(rcsp(P, R), equatorial_spallation(P) * std::pow(R / 14.9, slope), 1e-5 * equatorial_spallation(P))
        << R << " GV";

  QelRecordedReport report;
  EXPECT_EQ(kParticle.stone2000Rcsp(P, 30), rcsp(P, 21));
  const std::vector<std::string> lines = lines_of(report.text());
  ASSERT_EQ(lines.size(), 2u + 7u + 2u + 14u + 1u + 1u);
  EXPECT_TRUE(
      report.has(QelReportChannel::Warning, "Your cutoff rigidity is greater than 21GV. \nDefaulting to 21 GV\n"));
  EXPECT_EQ(lines[0], "Your cutoff rigidity is greater than 21GV. ");
  EXPECT_EQ(lines[1], "Defaulting to 21 GV");
  EXPECT_EQ(lines[2].rfind("Ilats rad[1]: 0 and iRcs: 14.9", 0), 0u);
  EXPECT_EQ(lines[8].rfind("Ilats rad[7]: ", 0), 0u);
  EXPECT_EQ(lines[9].rfind("Linfit m: ", 0), 0u);
  EXPECT_EQ(lines[10].rfind("Linfit b: ", 0), 0u);
  EXPECT_EQ(lines[11].rfind("i: 0 iRcs: 21 sf: ", 0), 0u);
  EXPECT_EQ(lines[24].rfind("i: 13 iRcs: 0 sf: ", 0), 0u);
  EXPECT_EQ(lines[25], "Entering interp1D");
  EXPECT_EQ(lines[26].rfind("Scaling is: ", 0), 0u);
}

TEST(QelParticleScaling, DunaiDesiletsAndLiftonAtTheirReferencePoints)
{
  EXPECT_NEAR(kParticle.dunai2001sp(1013.25, 0), 1.00355, 5e-6);
  EXPECT_NEAR(kParticle.desilets2006sp(1013.25, 0), 0.99316, 5e-6);
  EXPECT_NEAR(kParticle.lifton2006sp(1013.25, 0, 0.8), 0.71083, 5e-6);

  // Dunai at altitude: N exp(delta x / L), evaluated here at Rc = 5, 700 hPa.
  const double N = 0.4952 + 0.5221 / std::pow(1 + std::exp((5 - 4.2822) / 1.7211), 0.3345);
  const double L = 130.11 + 17.183 / std::pow(1 + std::exp(-(5 - 2.2964) / 2.06), 5.9164);
  EXPECT_NEAR(kParticle.dunai2001sp(700, 5), N * std::exp((1013.25 - 700) * 1.019716 / L), 1e-12);

  // The rigidity clamps: Desilets below 2 GV, Lifton below 1.907 GV.
  for (double Rc : {0.0, 1.0})
    EXPECT_EQ(kParticle.desilets2006sp(850, Rc), kParticle.desilets2006sp(850, 2));
  EXPECT_EQ(kParticle.lifton2006sp(850, 0, 0.6), kParticle.lifton2006sp(850, 1.907, 0.6));

  // Desilets: exp of the integral of beta from x to 1033 g/cm^2 times the
  // rigidity factor, here integrated by Simpson's rule.
  const double Rc = 6, x = 1.019716 * 600;
  auto beta = [&](double d) {
    const double n = 0.010177 / (1 + std::exp(-0.10207 * std::pow(Rc, 0.39527)));
    return n + (8.5236e-6 - 6.367e-7 * Rc - 7.0814e-9 * Rc * Rc) * d +
           (-9.9182e-9 + 9.925e-10 * Rc + 2.4925e-11 * Rc * Rc) * d * d +
           (3.8615e-12 - 4.8194e-13 * Rc - 1.5371e-14 * Rc * Rc) * d * d * d;
  };
  const int steps = 1000;
  const double h = (1033 - x) / steps;
  double integral = beta(x) + beta(1033);
  for (int i = 1; i < steps; ++i)
    integral += (i % 2 ? 4 : 2) * beta(x + i * h);
  integral *= h / 3;
  EXPECT_NEAR(kParticle.intOfBeta(1033, Rc) - kParticle.intOfBeta(x, Rc), integral, 1e-10);
  const double rigidity_factor = 1 - std::exp(-10.275 * std::pow(Rc, -0.9615));
  EXPECT_NEAR(kParticle.desilets2006sp(600, Rc), std::exp(integral) * rigidity_factor, 1e-9);
  // At exactly 1033 g/cm^2 the altitude factor is 1.
  EXPECT_NEAR(kParticle.desilets2006sp(1033 / 1.019716, Rc), rigidity_factor, 1e-12);
}

TEST(QelParticleScaling, ThicknessFactorIsTheSlabMeanOfTheSpallationProfile)
{
  QelCRNParameters params;
  params.Gamma[0] = 150;
  QelCRNParticle particle;
  for (double depth : {0.0, -5.0})
  {
    particle.effective_dLoc = depth;
    EXPECT_EQ(particle.thickness_scaling_factor(params, true), 1);
  }
  double previous = 1;
  for (double z : {1.0, 10.0, 50.0, 200.0, 1000.0})
  {
    particle.effective_dLoc = z;
    const double cronus = particle.thickness_scaling_factor(params, true);
    EXPECT_NEAR(cronus, (1 - std::exp(-z / 160)) * 160 / z, 1e-15);
    EXPECT_NEAR(particle.thickness_scaling_factor(params, false), (1 - std::exp(-z / 150)) * 150 / z, 1e-15);
    EXPECT_LT(cronus, previous);
    EXPECT_GT(cronus, 0);
    previous = cronus;
  }
  particle.effective_dLoc = 1e5;
  EXPECT_NEAR(particle.thickness_scaling_factor(params, true), 160 / 1e5, 1e-12);
}
