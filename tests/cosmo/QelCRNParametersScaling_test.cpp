// The Lal/Stone production scaling of a site and the fold of a shielding
// factor into the production fractions.
#include "cosmo/QelCRNParameters.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace
{
// An independent evaluation of the published scheme: the polynomial and the
// muon exponential at all seven index latitudes, interpolated in latitude by
// the toolbox's ordered interpolation.
double reference_stone(double latitude, double P, double Fsp)
{
  // Each row belongs to one index latitude, from 0 to 60 degrees in steps of 10. The first five
  // numbers are the spallation terms in pressure, the sixth is the muon factor at 1013.25 hPa.
  const double coefficients[7][6] = {{31.8518, 250.3193, -0.083393, 7.426e-5, -2.2397e-8, 0.587},
                                     {34.3699, 258.4759, -0.089807, 7.9457e-5, -2.3697e-8, 0.600},
                                     {40.3153, 308.9894, -0.106248, 9.4508e-5, -2.8234e-8, 0.678},
                                     {42.0983, 512.6857, -0.120551, 1.1752e-4, -3.8809e-8, 0.833},
                                     {56.7733, 649.1343, -0.160859, 1.5463e-4, -5.033e-8, 0.933},
                                     {69.072, 832.4566, -0.199252, 1.9391e-4, -6.3653e-8, 1.000},
                                     {71.8733, 863.1927, -0.207069, 2.0127e-4, -6.6043e-8, 1.000}};
  std::vector<double> index_latitudes, spallation, muons;
  for (int i = 0; i < 7; ++i)
  {
    const double* c = coefficients[i];
    index_latitudes.push_back(10.0 * i);
    // At the equator and 1013.25 hPa the terms are 31.8518 + 0.2917 - 84.4980 + 76.2409 - 23.2991
    // = 0.5873. Large terms nearly cancel, so a small slip in one coefficient shows clearly in the
    // sum.
    spallation.push_back(c[0] + c[1] * std::exp(-P / 150) + c[2] * P + c[3] * std::pow(P, 2) + c[4] * std::pow(P, 3));
    muons.push_back(c[5] * std::exp((1013.25 - P) / 242));
  }
  // Hemispheres are treated alike and the table ends at 60 degrees, so -75 is looked up as 60.
  // Without the cap the interpolation would be asked for a point outside its table.
  const double lat = std::min(std::fabs(latitude), 60.0);
  return Fsp * interp1D_ordered(index_latitudes, spallation, lat) +
         (1 - Fsp) * interp1D_ordered(index_latitudes, muons, lat);
}

double sum_of(const std::array<double, 4>& F) { return std::accumulate(F.begin(), F.end(), 0.0); }

using qeltest::relative_difference;
}  // namespace

TEST(QelCRNParametersScaling, StoneFactorEqualsAnIndependentEvaluationOverLatitudesAndPressures)
{
  QelCRNParameters p;
  // The latitudes include index points, points between them and values beyond 60. With both signs,
  // seven pressures and four spallation shares this makes 1008 comparisons.
  const double latitudes[] = {0, 3, 10, 12.5, 20, 27.25, 30, 33.3, 40, 45, 50, 55, 59.9, 60, 61, 75, 89.99, 90};
  const double pressures[] = {450, 600, 700, 800, 898.7, 1013.25, 1040};
  for (double lat : latitudes)
    for (double sign : {1.0, -1.0})
      for (double P : pressures)
        for (double Fsp : {1.0, 0.978, 0.5, 0.0})
        {
          const double expected = reference_stone(sign * lat, P, Fsp);
          EXPECT_LE(relative_difference(p.stone2000sp(sign * lat, P, Fsp), expected), 1e-9)
              << "latitude " << sign * lat << " pressure " << P << " Fsp " << Fsp;
        }
}

TEST(QelCRNParametersScaling, StoneFactorReproducesTheQuotedValues)
{
  QelCRNParameters p;
  // These fixed numbers guard against an error made alike in the code and in the reference above,
  // and they are held to a much tighter tolerance.
  EXPECT_LE(relative_difference(p.stone2000sp(0, 1013.25, 1), 0.5872729071401004), 1e-13);
  EXPECT_LE(relative_difference(p.stone2000sp(60, 1013.25, 1), 1.0021331925734103), 1e-13);
  EXPECT_LE(relative_difference(p.stone2000sp(50, 1013.25, 1), 1.0155343644722308), 1e-13);
  for (double lat : {-75.0, 61.0, 90.0, -90.0})
    EXPECT_EQ(p.stone2000sp(lat, 1013.25, 1), p.stone2000sp(60, 1013.25, 1)) << lat;
  // A spallation share above 1 is taken as 0.978.
  EXPECT_EQ(p.stone2000sp(35, 850, 1.5), p.stone2000sp(35, 850, 0.978));
}

TEST(QelCRNParametersScaling, LatitudeBeyondNinetyIsReportedAndTakenAsFortyFive)
{
  QelCRNParameters p;
  QelRecordedReport report;
  // The replacement is 45 degrees, not the cap at 60 that applies to valid high latitudes, so 95
  // and 90 give different factors. The message is checked before the valid call that follows.
  const double factor = p.stone2000sp(95, 800, 0.978);
  EXPECT_EQ(report.text(), "Your latitude is > 90! Defaulting to 45 degrees\n");
  EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  EXPECT_EQ(factor, p.stone2000sp(45, 800, 0.978));
}

TEST(QelCRNParametersScaling, NeutronOnlyFoldMovesTheSpallationFractionToTheFactor)
{
  for (double S : {0.9, 0.5, 0.01})
  {
    QelCRNParameters p;
    p.set_Neutron_only_parameters();
    // With a single term the shielding depth d satisfies exp(-d / Gamma[0]) = S, so the folded
    // fraction is S itself. The unflagged nuclides must keep their fraction of 1.
    p.scale_F_values(S, {true, false, false, false});
    EXPECT_LE(relative_difference(p.F_10Be[0], S), 1e-9) << S;
    EXPECT_EQ(p.F_10Be[1], 0);
    EXPECT_EQ(p.F_10Be[3], 0);
    EXPECT_EQ(p.F_26Al[0], 1);
    EXPECT_EQ(p.F_14C[0], 1);
  }
}

TEST(QelCRNParametersScaling, FoldedFractionsAddUpToTheFactorAndKeepTheProfileShape)
{
  for (const char* scheme : {"Braucher", "Schaller", "newCRONUS"})
    for (double S : {1e-6, 0.3, 0.9, 1.0, 1.2})
    {
      QelCRNParameters unfolded, folded;
      unfolded.reset_scaling(scheme);
      folded.reset_scaling(scheme);
      folded.scale_F_values(S, {true, true, true, true});
      EXPECT_LE(relative_difference(sum_of(folded.F_10Be), S), 1e-7) << scheme << " " << S;
      EXPECT_LE(relative_difference(sum_of(folded.F_26Al), S), 1e-7) << scheme << " " << S;
      EXPECT_LE(relative_difference(sum_of(folded.F_36Cl), S), 1e-7) << scheme << " " << S;
      EXPECT_LE(relative_difference(sum_of(folded.F_14C), S), 1e-7) << scheme << " " << S;

      // The shielding depth of 10Be by bisection: unshielded production at
      // z + d equals folded production at z.
      auto production = [&](const std::array<double, 4>& F, double z) {
        double sum = 0;
        // The unfolded lengths serve for both sets because a fold multiplies each fraction by
        // exp(-d / Gamma[i]) and leaves the lengths alone.
        for (int i = 0; i < 4; ++i)
          sum += F[i] * std::exp(-z / unfolded.Gamma[i]);
        return sum;
      };
      // The bracket reaches below zero for factors above 1. Production falls with depth, so a
      // value above S moves the lower end deeper; 200 halvings shrink the interval to the limit of
      // double precision.
      double low = -20000, high = 200000;
      for (int i = 0; i < 200; ++i)
      {
        const double mid = 0.5 * (low + high);
        (production(unfolded.F_10Be, mid) > S ? low : high) = mid;
      }
      const double d = 0.5 * (low + high);
      // A matching sum at the surface alone could come from scaling all fractions equally.
      // Agreement at greater depths shows that the profile was shifted by d instead.
      for (double z : {0.0, 100.0, 1000.0})
        EXPECT_LE(relative_difference(production(folded.F_10Be, z), production(unfolded.F_10Be, z + d)), 1e-6)
            << scheme << " " << S << " z " << z;
    }
}

TEST(QelCRNParametersScaling, FoldActsOnFlaggedNuclidesOnly)
{
  QelCRNParameters reference, p;
  reference.set_Braucher_parameters();
  p.set_Braucher_parameters();
  p.scale_F_values(0.5, {false, false, false, true});
  EXPECT_LE(relative_difference(sum_of(p.F_14C), 0.5), 1e-7);
  EXPECT_EQ(p.F_10Be, reference.F_10Be);
  EXPECT_EQ(p.F_26Al, reference.F_26Al);
  EXPECT_EQ(p.F_36Cl, reference.F_36Cl);
  // The attenuation lengths are shared by all nuclides, so changing them during a fold would alter
  // the unflagged ones too.
  EXPECT_EQ(p.Gamma, reference.Gamma);

  p.scale_F_values(0.5, {false, true, false, false});
  EXPECT_LE(relative_difference(sum_of(p.F_26Al), 0.5), 1e-7);
  EXPECT_EQ(p.F_10Be, reference.F_10Be);

  // A second fold works on the folded fractions: the same factor finds
  // depth 0, a smaller one goes deeper.
  const std::array<double, 4> once = p.F_26Al;
  p.scale_F_values(0.5, {false, true, false, false});
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(p.F_26Al[i], once[i], 1e-7 * std::fabs(once[i]));
  // The factor is the sum to reach, not a multiplier: after folding to 0.5, a fold with 0.25 ends
  // at 0.25 and not at 0.125.
  p.scale_F_values(0.25, {false, true, false, false});
  EXPECT_LE(relative_difference(sum_of(p.F_26Al), 0.25), 1e-7);
}

TEST(QelCRNParametersScaling, FlagVectorOfTheWrongSizeFoldsAllNuclides)
{
  QelCRNParameters p;
  p.set_Braucher_parameters();
  QelRecordedReport report;
  // Three flags cannot be matched to four nuclides, so the given values are ignored, including the
  // false ones, and all four are folded.
  p.scale_F_values(0.7, {true, false, false});
  EXPECT_EQ(report.text(), "nulides for scaling vector is the wrong size! Defaulting to a \n"
                           "vector that calculates all nuclides\n");
  EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  for (const auto* F : {&p.F_10Be, &p.F_26Al, &p.F_36Cl, &p.F_14C})
    EXPECT_LE(relative_difference(sum_of(*F), 0.7), 1e-7);
}

TEST(QelCRNParametersScaling, UnitFactorLeavesBraucherFractionsUnchanged)
{
  QelCRNParameters reference, p;
  reference.set_Braucher_parameters();
  p.set_Braucher_parameters();
  // The Braucher fractions already add up to 1, for 10Be 0.9887 + 0.0027 + 0 + 0.0086, so the
  // depth found must be 0 and every exponential 1.
  p.scale_F_values(1, {true, true, true, true});
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_NEAR(p.F_10Be[i], reference.F_10Be[i], 1e-7 * std::fabs(reference.F_10Be[i]));
    EXPECT_NEAR(p.F_36Cl[i], reference.F_36Cl[i], 1e-7 * std::fabs(reference.F_36Cl[i]));
  }
}

TEST(QelCRNParametersScaling, ZeroFactorZeroesAndImpossibleFactorsAreRefused)
{
  QelCRNParameters p;
  p.set_Braucher_parameters();
  // No finite depth brings an exponential to zero, so a factor of 0 cannot come from the depth
  // search; the result must be exact zeros.
  p.scale_F_values(0, {true, false, false, false});
  EXPECT_EQ(p.F_10Be, (std::array<double, 4>{0, 0, 0, 0}));

  for (double S : {-0.5, std::nan(""), HUGE_VAL})
  {
    QelCRNParameters q;
    q.set_Braucher_parameters();
    QelRecordedReport report;
    q.scale_F_values(S, {false, true, false, false});
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "refuses the factor")) << report.text();
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "26Al")) << report.text();
    // A refused factor leaves NaN in the flagged nuclide, which carries through later arithmetic
    // instead of passing for a usable fraction. The unflagged 10Be keeps its values.
    for (double F : q.F_26Al)
      EXPECT_TRUE(std::isnan(F)) << S;
    EXPECT_EQ(q.F_10Be[0], 0.9887);
  }
}

TEST(QelCRNParametersScaling, StepSearchFormAgreesWithTheNewtonForm)
{
  for (double S : {0.4, 1.0, 1.3})
  {
    QelCRNParameters newton, steps;
    newton.set_Braucher_parameters();
    steps.set_Braucher_parameters();
    newton.scale_F_values(S, {true, true, true, true});
    QelRecordedReport report;
    // The form without flags folds every nuclide, so it is compared with the flagged form given
    // four true values. The factors 0.4 and 1.3 make the steps go to positive and to negative
    // depths.
    steps.scale_F_values(S);
    EXPECT_EQ(report.text(QelReportChannel::Notice),
              "Line 1411 QelCRNParameters THIS scaling is very slow! I suggest using the Newton-Raphson version!\n");
    EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
    for (int i = 0; i < 4; ++i)
    {
      EXPECT_NEAR(steps.F_10Be[i], newton.F_10Be[i], 1e-6) << S;
      EXPECT_NEAR(steps.F_14C[i], newton.F_14C[i], 1e-6) << S;
    }
  }
}

TEST(QelCRNParametersScaling, StepSearchThatCannotReachTheFactorStopsAndReports)
{
  // All-zero fractions never reach 0.5: the search is capped.
  QelCRNParameters p;
  p.set_Braucher_parameters();
  // The zeros must come after the parameter set, which would overwrite them.
  p.F_36Cl = {0, 0, 0, 0};
  QelRecordedReport report;
  p.scale_F_values(0.5);
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "found no shielding depth of 36Cl")) << report.text();
  EXPECT_TRUE(std::isnan(p.F_36Cl[0]));
  // A failed search for one nuclide must not stop the others from being folded.
  EXPECT_LE(relative_difference(sum_of(p.F_10Be), 0.5), 1e-6);
}
