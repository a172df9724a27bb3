// Particles and cosmogenic particles: construction, copying, printing,
// motion, unit conversions and depth bookkeeping.
#include "cosmo/QelParticle.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <sstream>


namespace
{
// Every member of a cosmogenic particle, for comparisons.
std::vector<double> members_of(const QelCRNParticle& p)
{
  // Integer members are cast because a braced list of doubles rejects narrowing. AuxType comes
  // last here although the full create() takes it second, so expected lists must follow this
  // order.
  return {double(p.Type), double(p.CellIndex), p.Age, p.OSLage, p.xLoc, p.yLoc, p.dLoc, p.effective_dLoc,
          p.zetaLoc, p.Conc_10Be, p.Conc_26Al, p.Conc_36Cl, p.Conc_14C, p.Conc_21Ne, p.Conc_3He, p.Conc_spare1,
          p.Conc_f10Be, p.Conc_spare2, p.Conc_spare3, p.AuxValue, p.AuxValueStart, p.AuxValue2, double(p.AuxType)};
}
}  // namespace

TEST(QelParticle, DefaultsAndCreateOverloads)
{
  const QelParticle plain;
  EXPECT_EQ(plain.Type, 0);
  EXPECT_EQ(plain.CellIndex, -1);
  EXPECT_EQ(plain.Age, 0);
  // A negative OSL age stands for a grain that has not been exposed.
  EXPECT_EQ(plain.OSLage, -9999);
  EXPECT_EQ(plain.xLoc, 0);
  EXPECT_EQ(plain.yLoc, 0);
  EXPECT_EQ(plain.dLoc, 0);

  QelParticle p(3, 7, 100, 50, 1.5, 2.5, 0.75);
  EXPECT_EQ(p.CellIndex, 7);
  EXPECT_EQ(p.yLoc, 2.5);
  // The six-argument overload leaves yLoc as it was.
  p.create(4, 8, 10, 5, 9.5, 0.25);
  EXPECT_EQ(p.Type, 4);
  EXPECT_EQ(p.xLoc, 9.5);
  EXPECT_EQ(p.yLoc, 2.5);
  EXPECT_EQ(p.dLoc, 0.25);
  // create(type, age) keeps the OSL age and positions.
  p.create(5, 33.0);
  // This overload drops the cell index from 8 back to -1.
  EXPECT_EQ(p.CellIndex, -1);
  EXPECT_EQ(p.Age, 33);
  EXPECT_EQ(p.OSLage, 5);
  EXPECT_EQ(p.xLoc, 9.5);
  p.create(6, 1.0, 2.0);
  // With three arguments the last two are x and depth. Both ages return to their defaults, and
  // yLoc still holds the 2.5 given at construction.
  EXPECT_EQ(p.Age, 0);
  EXPECT_EQ(p.OSLage, -9999);
  EXPECT_EQ(p.xLoc, 1);
  EXPECT_EQ(p.dLoc, 2);
  EXPECT_EQ(p.yLoc, 2.5);
}

TEST(QelParticle, PrintingWritesSevenFieldsWithoutALineEnd)
{
  const QelParticle p(2, 11, 1500.5, -9999, 3, 4, 0.125);
  std::ostringstream out;
  out << p;
  EXPECT_EQ(out.str(), "2 11 1500.5 -9999 3 4 0.125");
}

TEST(QelParticle, AgesGrowAndTheOSLClockStartsAtExposure)
{
  QelParticle p;
  p.Age = -5;
  p.incrementAge(10);
  // A negative age counts as 0 before the step is added, so -5 plus 10 gives 10 and not 5.
  EXPECT_EQ(p.Age, 10);
  EXPECT_EQ(p.OSLage, -9999);
  p.Age = 3;
  p.incrementAge(10);
  EXPECT_EQ(p.Age, 13);
  p.OSLexpose();
  for (int i = 0; i < 3; ++i)
    p.incrementAge(10);
  // An OSL age of 0 stays 0 through increments, while a positive one grows, as 2 does to 12 below.
  EXPECT_EQ(p.OSLage, 0);
  p.OSLage = 2;
  p.incrementAge(10);
  EXPECT_EQ(p.OSLage, 12);
  p.SoilAgeExpose();
  EXPECT_EQ(p.Age, 0);
}

TEST(QelParticle, DisplaceReflectAtTheSurfaceAndTheBase)
{
  const struct
  {
      // Depth is positive downwards, so a negative dz lifts the particle. The new depth is d0 +
      // dz, mirrored at 0 and at bottom: 0.2 - 0.5 = -0.3 becomes 0.3, and 1.8 + 0.5 = 2.3 becomes
      // 2 * 2 - 2.3 = 1.7. After a crossing the OSL age is the share of dt spent past the surface,
      // 0.3 / 0.5 * 2 = 1.2. The motionless case must give 0 although that ratio would be 0 / 0.
      double d0, dx, dz, bottom, dt;
      double d_expected, osl_expected;
  } cases[] = {
      {0.2, 1, -0.5, 2, 2, 0.3, 1.2},       // crosses the surface: 0.3 of 0.5 spent since
      {1.8, 0, 0.5, 2, 2, 1.7, -9999},      // reflected at the base
      {0.5, 0, -0.5, 2, 2, 0, 0},           // ends exactly at the surface
      {0.5, 0, 0.25, 2, 2, 0.75, -9999},    // inside the layer
      {0.0, 0, 0.0, 2, 2, 0, 0},            // at the surface and not moving
  };
  for (const auto& c : cases)
  {
    QelParticle p(0, 0, 0, -9999, 10, c.d0);
    p.displaceReflect(c.dx, c.dz, c.bottom, c.dt);
    EXPECT_NEAR(p.dLoc, c.d_expected, 1e-12) << c.d0 << " " << c.dz;
    EXPECT_NEAR(p.OSLage, c.osl_expected, 1e-12) << c.d0 << " " << c.dz;
    EXPECT_EQ(p.xLoc, 10 + c.dx);
  }
}

TEST(QelParticle, TestDomainMarksParticlesThatLeft)
{
  for (double x : {0.0, 50.0, 100.0})
  {
    // Both edges, 0 and 100, belong to the domain.
    QelParticle p(0, 0, 5, 3, x, 1);
    EXPECT_EQ(p.test_domain(100), 1) << x;
    EXPECT_EQ(p.xLoc, x);
  }
  QelParticle gone(0, 0, 5, 3, -0.1, 7, 1);
  EXPECT_EQ(gone.test_domain(100), -1);
  EXPECT_EQ(gone.Age, -9999);
  EXPECT_EQ(gone.OSLage, -9999);
  EXPECT_EQ(gone.xLoc, -9999);
  EXPECT_EQ(gone.dLoc, -9999);
  // yLoc survives the marking, so it cannot tell whether a particle has left.
  EXPECT_EQ(gone.yLoc, 7);
}

TEST(QelCRNParticle, DefaultParticleIsFiveMetresOfRockDeep)
{
  const QelCRNParticle p;
  EXPECT_EQ(p.dLoc, 5);
  // 5 m at 2650 kg/m^3 is 13250 kg/m^2, and a tenth of that is 1325 g/cm^2.
  EXPECT_EQ(p.effective_dLoc, 1325);
  EXPECT_EQ(p.zetaLoc, 100);
  EXPECT_EQ(p.Age, 0);
  // Unlike the plain particle, whose default is -9999, this one starts with an OSL age of 0.
  EXPECT_EQ(p.OSLage, 0);
  EXPECT_EQ(p.CellIndex, -1);
  for (double c : {p.Conc_10Be, p.Conc_26Al, p.Conc_36Cl, p.Conc_14C, p.Conc_21Ne, p.Conc_3He, p.Conc_spare1,
                   p.Conc_f10Be, p.Conc_spare2, p.Conc_spare3})
    EXPECT_EQ(c, 0);
  // Every member is defined on a new particle.
  EXPECT_EQ(p.AuxValue, 0);
  EXPECT_EQ(p.AuxType, 0);
}

TEST(QelCRNParticle, CreateOverloadsSetWhatTheyName)
{
  // The third argument is zeta here, whereas the plain particle's three-argument create() reads it
  // as depth.
  QelCRNParticle p(1, 10.0, 250.0);
  EXPECT_EQ(p.dLoc, 0);
  EXPECT_EQ(p.effective_dLoc, 0);
  EXPECT_EQ(p.zetaLoc, 250);
  EXPECT_EQ(p.Age, 0);

  const QelCRNParticle site(2, 500.0, 600.0, 0.5, 132.5, 1200.0);
  EXPECT_EQ(site.xLoc, 500);
  EXPECT_EQ(site.yLoc, 600);
  EXPECT_EQ(site.dLoc, 0.5);
  EXPECT_EQ(site.effective_dLoc, 132.5);
  EXPECT_EQ(site.zetaLoc, 1200);
  // This overload marks both ages with -99, where the three-argument one sets Age to 0.
  EXPECT_EQ(site.Age, -99);
  EXPECT_EQ(site.OSLage, -99);

  QelCRNParticle q(0, 1.0, 2.0, 3.0, 4.0);
  EXPECT_EQ(q.xLoc, 1);
  EXPECT_EQ(q.yLoc, 0);
  EXPECT_EQ(q.dLoc, 2);
  EXPECT_EQ(q.effective_dLoc, 3);
  EXPECT_EQ(q.zetaLoc, 4);

  // (type, x, zeta, d, eff_d, c10, c14, c21) keeps yLoc.
  q.yLoc = 8;
  q.Conc_26Al = 99;
  // Zeta precedes the depths in this overload but follows them in the five-argument form above.
  // All are doubles, so the compiler cannot catch a swap.
  q.create(3, 5.0, 700.0, 1.0, 265.0, 1e5, 2e4, 3e6);
  EXPECT_EQ(q.yLoc, 8);
  EXPECT_EQ(q.zetaLoc, 700);
  EXPECT_EQ(q.dLoc, 1);
  EXPECT_EQ(q.Conc_10Be, 1e5);
  EXPECT_EQ(q.Conc_14C, 2e4);
  EXPECT_EQ(q.Conc_21Ne, 3e6);
  // Concentrations that are not passed are zeroed, so the 99 does not survive.
  EXPECT_EQ(q.Conc_26Al, 0);

  // The two ignored trailing arguments.
  q.create(3, 5.0, 700.0, 1.0, 265.0, 11.0, 12.0);
  EXPECT_EQ(q.Conc_10Be, 0);
  EXPECT_EQ(q.effective_dLoc, 265);

  // The auxiliary overloads.
  QelCRNParticle aux(4, 9, 1.0, 2.0, 0.5, 132.5, 300.0, 0.25, 0.75);
  EXPECT_EQ(aux.AuxType, 9);
  EXPECT_EQ(aux.AuxValue, 0.25);
  // The one value 0.25 fills both the current and the starting auxiliary value.
  EXPECT_EQ(aux.AuxValueStart, 0.25);
  EXPECT_EQ(aux.AuxValue2, 0.75);
  EXPECT_EQ(aux.yLoc, 2);
  EXPECT_EQ(aux.zetaLoc, 300);
}

TEST(QelCRNParticle, AllMemberOverloadAndAssignmentReproduceEveryMember)
{
  QelCRNParticle source;
  // Nearly every argument is a different number, so two swapped members would show up in the
  // comparison.
  source.create(7, 3, 42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20);
  const std::vector<double> expected = {7, 42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 3};
  EXPECT_EQ(members_of(source), expected);

  QelCRNParticle copy;
  copy.create(source.Type, source.AuxType, source.CellIndex, source.Age, source.OSLage, source.xLoc, source.yLoc,
              source.dLoc, source.effective_dLoc, source.zetaLoc, source.Conc_10Be, source.Conc_26Al,
              source.Conc_36Cl, source.Conc_14C, source.Conc_21Ne, source.Conc_3He, source.Conc_spare1,
              source.Conc_f10Be, source.Conc_spare2, source.Conc_spare3, source.AuxValue, source.AuxValueStart,
              source.AuxValue2);
  EXPECT_EQ(members_of(copy), expected);

  QelCRNParticle assigned;
  assigned = copy;
  EXPECT_EQ(members_of(assigned), expected);
  // Assigning through this reference is self-assignment, which must leave every member intact.
  const QelCRNParticle& same = assigned;
  assigned = same;
  EXPECT_EQ(members_of(assigned), expected);
}

TEST(QelCRNParticle, UnitConversionsWarnAboutDensitiesInTheWrongUnit)
{
  const QelCRNParticle p;
  QelRecordedReport report;
  EXPECT_DOUBLE_EQ(p.convert_m_to_gpercm2(2, 2650), 530);
  EXPECT_DOUBLE_EQ(p.convert_gpercm2_to_m(530, 2650), 2);
  EXPECT_EQ(report.text(), "");
  const std::string warning = "Density should be in kg/m^3, your density is: 2.65\nAre you sure you have the correct units?\n";
  // The warning does not stop the conversion: the density is used as given, 2 * 2.65 / 10 = 0.53.
  EXPECT_DOUBLE_EQ(p.convert_m_to_gpercm2(2, 2.65), 0.53);
  EXPECT_EQ(report.text(QelReportChannel::Warning), warning);
  EXPECT_EQ(report.text(), warning);
  // Cleared so that the second conversion's warning is compared on its own.
  report.clear();
  EXPECT_DOUBLE_EQ(p.convert_gpercm2_to_m(0.53, 2.65), 2);
  EXPECT_EQ(report.text(QelReportChannel::Warning), warning);
  EXPECT_EQ(report.text(), warning);
}

TEST(QelCRNParticle, RemovingMassKeepsTheTwoDepthsTied)
{
  QelCRNParticle p(0, 0.0, 0.0, 0.5, 132.5, 100.0);
  QelRecordedReport report;
  p.remove_mass_one_layer(1, 2650);
  EXPECT_EQ(report.text(), "Warning, you have removed mass so that the particle depth is now\nabove the surface. \n");
  EXPECT_EQ(report.text(QelReportChannel::Warning), report.text());
  // The depth is not clamped at the surface: 0.5 - 1 = -0.5 m, and 132.5 - 265 = -132.5 g/cm^2.
  EXPECT_DOUBLE_EQ(p.dLoc, -0.5);
  EXPECT_DOUBLE_EQ(p.effective_dLoc, -132.5);

  QelCRNParticle exact(0, 0.0, 0.0, 0.5, 132.5, 100.0);
  report.clear();
  exact.remove_mass_one_layer(0.5, 2650);
  // Landing exactly on the surface raises no warning; only a negative depth does.
  EXPECT_EQ(report.text(), "");
  EXPECT_EQ(exact.dLoc, 0);
  EXPECT_NEAR(exact.effective_dLoc, 0, 1e-12);

  p.calculate_effective_depth_one_layer(3, 2000);
  EXPECT_EQ(p.dLoc, 3);
  EXPECT_DOUBLE_EQ(p.effective_dLoc, 600);
  p.update_zetaLoc_with_new_surface(1000);
  // Zeta is the surface elevation minus the current dLoc, 1000 - 3, so the depth has to be set
  // before this call.
  EXPECT_EQ(p.zetaLoc, 997);
}

TEST(QelCRNParticle, MassOnlyErosionMovesOnlyTheEffectiveDepth)
{
  QelCRNParticle p(0, 0.0, 0.0, 2.0, 530.0, 100.0);
  p.erode_mass_only(100, 0.5);
  // The loss is 100 * 0.5 = 50, taken from 530.
  EXPECT_DOUBLE_EQ(p.effective_dLoc, 480);
  EXPECT_EQ(p.dLoc, 2);
  p.erode_mass_only_linear_increase(10, 2, 0.1);
  // The rate starts at 2 and grows by 0.1 per unit of time, so over 10 units the loss is 2 * 10 +
  // 0.1 * 10^2 / 2 = 25, taken from the 480 left above.
  EXPECT_DOUBLE_EQ(p.effective_dLoc, 455);
  EXPECT_EQ(p.dLoc, 2);
}
