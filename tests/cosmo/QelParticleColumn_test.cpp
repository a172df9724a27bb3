// The particle column: its construction and assignment, the steady-state
// column, stepping a rock-only column under uplift (against the analytic
// transient of a step change of erosion rate), gathering and printing.
#include "cosmo/QelParticleColumn.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>


#include <cmath>

using qeltest::contains;
using qeltest::file_lines;
using qeltest::ScratchDir;

namespace
{
using qeltest::relative_difference;

std::vector<double> depths_of(const QelParticleColumn& column)
{
  std::vector<double> depths;
  for (const QelCRNParticle& p : column.CRNParticleList)
    depths.push_back(p.dLoc);
  return depths;
}

// A steady-state column at the old erosion rate, uplifted at the new rate
// under a fixed surface for `steps` steps of dt years; returns the particles
// in the order they reached the surface, with each one's arrival time
// (its starting depth over the new rate).
struct StepChangeRun
{
    std::vector<QelCRNParticle> arrivals;
    std::vector<double> arrival_times;
};

StepChangeRun run_step_change(QelCRNParameters& params, double depth, double spacing, double old_rate,
                              double new_rate, double dt, int steps)
{
  QelParticleColumn column;
  const double surface = 100;
  column.initiate_SS_cosmo_column_3CRN(0, 0, 0, depth, spacing, surface, 0.1 * 2650 * old_rate, params);
  const std::size_t original = column.CRNParticleList.size();
  const double shallowest = column.CRNParticleList.front().dLoc;
  StepChangeRun run;
  for (int step = 0; step < steps; ++step)
  {
    QelParticleColumn left = column.update_CRN_list_rock_only_eros_limit_3CRN(dt, new_rate, 0, depth, 0, 0, surface,
                                                                              surface, spacing, params);
    for (const QelCRNParticle& p : left.CRNParticleList)
      if (run.arrivals.size() < original)
      {
        run.arrival_times.push_back((shallowest + run.arrivals.size() * spacing) / new_rate);
        run.arrivals.push_back(p);
      }
  }
  return run;
}
}  // namespace

TEST(QelParticleColumn, SteadyStateColumnSpansTheDepthFromNearTheSurface)
{
  QelCRNParameters params;
  params.reset_scaling("Braucher");
  const struct
  {
      double depth;
      std::vector<double> expected;
  } cases[] = {{10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
               {10.5, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5}},
               {0.5, {0.5}}};
  for (const auto& c : cases)
  {
    QelParticleColumn column;
    column.initiate_SS_cosmo_column_3CRN(1, 3, 4, c.depth, 1, 200, 0.05, params);
    const std::vector<double> depths = depths_of(column);
    ASSERT_EQ(depths.size(), c.expected.size()) << c.depth;
    for (std::size_t i = 0; i < depths.size(); ++i)
      EXPECT_NEAR(depths[i], c.expected[i], 1e-12);
    for (const QelCRNParticle& p : column.CRNParticleList)
    {
      EXPECT_EQ(p.getType(), 1);
      EXPECT_EQ(p.get_xLoc(), 3);
      EXPECT_EQ(p.get_yLoc(), 4);
      EXPECT_DOUBLE_EQ(p.zetaLoc, 200 - p.dLoc);
      EXPECT_DOUBLE_EQ(p.effective_dLoc, 265 * p.dLoc);
      QelCRNParticle reference(0, 0.0, 0.0, 0.0, p.effective_dLoc, 0.0);
      reference.update_10Be_SSfull(0.05, params);
      reference.update_14C_SSfull(0.05, params);
      reference.update_21Ne_SSfull(0.05, params);
      EXPECT_EQ(p.Conc_10Be, reference.Conc_10Be);
      EXPECT_EQ(p.Conc_14C, reference.Conc_14C);
      EXPECT_EQ(p.Conc_21Ne, reference.Conc_21Ne);
      EXPECT_EQ(p.Conc_26Al, 0);
    }
  }
}

TEST(QelParticleColumn, EffectiveDepthWeighsSoilAndRock)
{
  QelParticleColumn column;
  column.insert_particle_into_column(0, 0, 0, 2, 50);
  column.SoilThickness = 0.5;
  column.insert_particle_into_column(0, 0, 0, 2, 50);
  column.insert_particle_into_column(0, 0, 0, 0.3, 50);
  const std::vector<double> expected = {530, 462.5, 39};
  std::size_t i = 0;
  for (const QelCRNParticle& p : column.CRNParticleList)
    EXPECT_NEAR(p.effective_dLoc, expected[i++], 1e-9);

  column.UseDensityProfile = true;
  const qeltest::CommandResult result = qeltest::run_in_child([&] { column.insert_particle_into_column(0, 0, 0, 1, 50); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "QelParticleColumn::insert_part_into_column, you asked to use density\n"
                                    "profile but this is not implemented yet. Fatal error\n");
}

// With spallation alone the surface concentration after a change of erosion
// rate relaxes as C_new + (C_old - C_new) exp(-t / tau), tau = 1 / (lambda +
// rho eps / Lambda); the particles reaching the surface of the stepped
// column carry exactly that.
TEST(QelParticleColumn, SpallationColumnRelaxesWithTheEFoldingTimeOfTheNewRate)
{
  QelCRNParameters params;
  params.set_Neutron_only_parameters();
  const double old_rate = 1e-4, new_rate = 1e-3;  // m/yr
  QelRecordedReport quiet;
  const StepChangeRun run = run_step_change(params, 30, 0.25, old_rate, new_rate, 100, 320);
  ASSERT_GE(run.arrivals.size(), 120u);

  const double lambda = 5e-7, Lambda = 160, P = 4.3;
  const double tau = 1 / (lambda + 0.1 * 2650 * new_rate / Lambda);
  const double C_old = P / (lambda + 0.1 * 2650 * old_rate / Lambda);
  const double C_new = P / (lambda + 0.1 * 2650 * new_rate / Lambda);
  for (std::size_t k = 0; k < run.arrivals.size(); ++k)
  {
    const double t = run.arrival_times[k];
    EXPECT_LT(relative_difference(run.arrivals[k].Conc_10Be, C_new + (C_old - C_new) * std::exp(-t / tau)), 1e-7)
        << "arrival " << k << " at " << t << " yr";
  }
  // One e-folding time apart, the departure from the new steady state
  // shrinks by e.
  const std::size_t first = 20, second = first + static_cast<std::size_t>(std::lround(tau * new_rate / 0.25));
  ASSERT_LT(second, run.arrivals.size());
  const double decay = (run.arrivals[second].Conc_10Be - C_new) / (run.arrivals[first].Conc_10Be - C_new);
  EXPECT_NEAR(decay, std::exp(-(run.arrival_times[second] - run.arrival_times[first]) / tau), 1e-6);
  EXPECT_NEAR(run.arrival_times[second] - run.arrival_times[first], tau, 0.125 / new_rate);
}

TEST(QelParticleColumn, ColumnWithMuonsConvergesToTheNewSteadyState)
{
  QelCRNParameters params;
  params.reset_scaling("Braucher");
  const double old_rate = 5e-5, new_rate = 1e-3;
  QelRecordedReport quiet;
  const StepChangeRun run = run_step_change(params, 160, 1, old_rate, new_rate, 500, 330);
  ASSERT_GE(run.arrivals.size(), 160u);

  QelCRNParticle steady(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  steady.update_10Be_SSfull(0.1 * 2650 * new_rate, params);
  double previous_gap = 1e30;
  for (std::size_t k = 0; k < run.arrivals.size(); ++k)
  {
    QelCRNParticle analytic(0, 0.0, 0.0, 0.0, 0.0, 0.0);
    analytic.update_10Be_step_change_surface(0.1 * 2650 * old_rate, 0.1 * 2650 * new_rate, run.arrival_times[k],
                                             params);
    EXPECT_LT(relative_difference(run.arrivals[k].Conc_10Be, analytic.Conc_10Be), 1e-7) << k;
    const double gap = run.arrivals[k].Conc_10Be - steady.Conc_10Be;
    EXPECT_GT(gap, 0);
    EXPECT_LT(gap, previous_gap);
    previous_gap = gap;
  }
  // 150 000 years on, about nine e-folding times of the deepest pathway,
  // less than 0.1 % of departure is left of a concentration 20 times the
  // new one at the start.
  EXPECT_GT(run.arrivals[0].Conc_10Be, 15 * steady.Conc_10Be);
  EXPECT_LT(relative_difference(run.arrivals[150].Conc_10Be, steady.Conc_10Be), 1e-3);
}

TEST(QelParticleColumn, StepMovesParticlesThatReachTheSurfaceOut)
{
  QelCRNParameters params;
  params.reset_scaling("Braucher");
  QelParticleColumn column;
  column.Row = 3;
  column.Col = 4;
  column.insert_particle_into_column(0, 0, 0, 0.5, 10);
  column.insert_particle_into_column(0, 0, 0, 1, 10);
  column.insert_particle_into_column(0, 0, 0, 3, 10);
  column.ErosionRates = {1};
  // The rock rises 1 m while the surface stays: 1 m of erosion.
  const QelParticleColumn left =
      column.update_CRN_list_rock_only_eros_limit_3CRN(1, 1, 7, 4.2, 0, 0, 10, 10, 3, params);
  ASSERT_EQ(left.CRNParticleList.size(), 1u);
  EXPECT_EQ(left.Row, 3);
  EXPECT_EQ(left.Col, 4);
  EXPECT_TRUE(left.ErosionRates.empty());
  EXPECT_DOUBLE_EQ(left.CRNParticleList.front().zetaLoc, 10.5);
  EXPECT_EQ(left.CRNParticleList.front().dLoc, 0);
  // The particle that ends exactly at the surface stays, at depth 0; the
  // deepest, now at 2 m, lies less than a spacing (3 m) above the insertion
  // depth of 4.2 m, so nothing enters.
  ASSERT_EQ(depths_of(column), (std::vector<double>{0, 2}));
  EXPECT_EQ(column.CRNParticleList.front().zetaLoc, 10);
  // One more metre: the surface particle leaves and the gap reaches 3.2 m.
  column.update_CRN_list_rock_only_eros_limit_3CRN(1, 1, 7, 4.2, 0, 0, 10, 10, 3, params);
  ASSERT_EQ(depths_of(column), (std::vector<double>{1, 4.2}));
  EXPECT_EQ(column.CRNParticleList.back().getType(), 7);
  EXPECT_EQ(column.CRNParticleList.back().zetaLoc, 10 - 4.2);

  // The particle that rose to the surface gathered nuclides for the half of
  // the step it was buried, rising from 0.5 m.
  QelCRNParticle reference(0, 0.0, 0.0, 0.5, 132.5, 9.5);
  reference.update_10Be_conc(0.5, 265, params);
  EXPECT_DOUBLE_EQ(left.CRNParticleList.front().Conc_10Be, reference.Conc_10Be);

  // An emptied column takes a new particle whatever the spacing.
  QelParticleColumn empty;
  empty.update_CRN_list_rock_only_eros_limit_3CRN(1, 1, 2, 5, 0, 0, 10, 10, 100, params);
  ASSERT_EQ(empty.CRNParticleList.size(), 1u);
  EXPECT_EQ(empty.CRNParticleList.front().dLoc, 5);

  // Without erosion a particle at the surface stays there the whole step.
  QelParticleColumn still;
  still.insert_particle_into_column(0, 0, 0, 0, 10);
  still.update_CRN_list_rock_only_eros_limit_3CRN(10, 0, 0, 50, 0, 0, 10, 10, 1, params);
  QelCRNParticle exposed(0, 0.0, 0.0, 0.0, 0.0, 10.0);
  exposed.update_10Be_conc(10, 0, params);
  EXPECT_DOUBLE_EQ(still.CRNParticleList.front().Conc_10Be, exposed.Conc_10Be);
}

TEST(QelParticleColumn, AssignmentGatheringAndApparentErosion)
{
  QelCRNParameters params;
  params.reset_scaling("Braucher");
  QelParticleColumn source;
  source.Row = 5;
  source.RockDensity = 2500;
  source.initiate_SS_cosmo_column_3CRN(0, 0, 0, 2, 1, 10, 0.01, params);
  source.ErosionTimes = {1, 2};
  QelParticleColumn target;
  target.ErosionTimes = {7};
  target = source;
  EXPECT_EQ(target.Row, 5);
  EXPECT_EQ(target.RockDensity, 2500);
  EXPECT_EQ(target.CRNParticleList.size(), 3u);
  EXPECT_EQ(target.ErosionTimes, std::vector<float>{7});

  std::vector<QelParticleColumn> columns = {source, target};
  target.collect_particles(columns);
  EXPECT_EQ(target.CRNParticleList.size(), 9u);
  EXPECT_EQ(columns[0].CRNParticleList.size(), 3u);
  // A column among those it gathers from gets its own particles twice.
  columns[0].collect_particles(columns);
  EXPECT_EQ(columns[0].CRNParticleList.size(), 3u + 3u + 3u);

  const std::vector<double> rates = source.calculate_app_erosion_3CRN_neutron_rock_only(params);
  const QelCRNParticle& top = source.CRNParticleList.front();
  EXPECT_EQ(rates, (std::vector<double>{top.apparent_erosion_10Be_neutron_only(2500, params).first,
                                        top.apparent_erosion_14C_neutron_only(2500, params),
                                        top.apparent_erosion_21Ne(2500, params)}));

  QelParticleColumn empty;
  QelRecordedReport report;
  const std::vector<double> none = empty.calculate_app_erosion_3CRN_neutron_rock_only(params);
  EXPECT_EQ(none, (std::vector<double>{-9999, -9999, -9999}));
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "holds no particles")) << report.text();
}

TEST(QelParticleColumn, ParticleFileAndScreenReport)
{
  ScratchDir dir;
  QelCRNParameters params;
  params.reset_scaling("Braucher");
  QelParticleColumn column;
  column.initiate_SS_cosmo_column_3CRN(0, 0, 0, 1, 1, 10, 0.01, params);
  column.CRNParticleList.back().Conc_26Al = 12345.678;
  column.print_particle_properties_3CRN(dir.file("particles"));
  const std::vector<std::string> lines = file_lines(dir.file("particles.csv"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "depth,effective_depth, C_10Be, C_26Al, C_14C");
  std::ostringstream expected;
  const QelCRNParticle& p = column.CRNParticleList.back();
  expected << p.dLoc << ',' << p.effective_dLoc << ',' << p.Conc_10Be << ',' << p.Conc_26Al << ',' << p.Conc_14C;
  EXPECT_EQ(lines[2], expected.str());
  EXPECT_TRUE(contains(lines[2], ",12345.7,"));

  // A name holding ".csv" anywhere is used as it is.
  column.print_particle_properties_3CRN(dir.file("a.csv.txt"));
  EXPECT_TRUE(qeltest::file_exists(dir.file("a.csv.txt")));
  EXPECT_FALSE(qeltest::file_exists(dir.file("a.csv.txt.csv")));

  const qeltest::CommandResult unwritable =
      qeltest::run_in_child([&] { column.print_particle_properties_3CRN(dir.file("nothere/particles")); });
  EXPECT_EQ(unwritable.exit_status, 1);
  EXPECT_TRUE(contains(unwritable.standard_output, "FATAL ERROR: unable to write to " + dir.file("nothere/particles.csv")));

  column.Row = 2;
  column.Col = 9;
  QelRecordedReport report;
  column.print_particle_properties_to_screen(params);
  EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  const std::vector<std::string> screen = qeltest::lines_of(report.text());
  ASSERT_EQ(screen.size(), 5u);
  EXPECT_EQ(screen[2], "Column at [2][9]; density is: 2650");
  // In the report's number format: six significant digits.
  std::ostringstream first;
  const QelCRNParticle& top = column.CRNParticleList.front();
  first << top.zetaLoc << "\t " << top.dLoc << "\t" << top.effective_dLoc << "\t" << top.Conc_10Be << "\t"
        << top.apparent_erosion_10Be_neutron_only(2650, params).first;
  EXPECT_EQ(screen[3], first.str());
}
