// Erosion histories of a transient column: reading and checking the
// "time,rate,removal" file, the depth a history removes, and the
// concentrations it leaves at given depths below today's surface.
#include "cosmo/QelParticleColumn.hpp"
#include "AtmosphereFixture.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using qeltest::ScratchDir;

namespace
{
using qeltest::relative_difference;

// A history rate (m/yr, stored as a float) in g/cm^2/yr in rock of 2650 kg/m^3.
double effective_rate(float rate) { return static_cast<double>(rate) * 2650 * 0.1; }

const char* const kHistory = "time,rate,removal\n0,0.0001,0\n100000,0.00002,0\n-9999,0.0001,0\n";

QelParticleColumn column_from(const ScratchDir& dir, const std::string& text)
{
  qeltest::write_file(dir.file("history.csv"), text);
  QelParticleColumn column;
  column.read_erosion_time_series(dir.file("history.csv"));
  return column;
}

// What reading `text` prints and the status it ends with.
qeltest::CommandResult read_in_child(const ScratchDir& dir, const std::string& text)
{
  return qeltest::run_in_child([&] { column_from(dir, text); });
}

// The parameters of the transient calculation at a site of the standard
// atmosphere: the scheme and the Lal/Stone spallation factor folded in.
QelCRNParameters site_parameters(const std::string& atmosphere, double latitude, double elevation)
{
  QelRecordedReport quiet;
  QelCRNParameters p;
  p.load_parameters_for_atmospheric_scaling(atmosphere);
  const double S = p.stone2000sp(latitude, p.NCEPatm_2(latitude, 10, elevation), 1);
  p.reset_scaling("Braucher");
  p.scale_F_values(S, {true, true, false, true});
  return p;
}

std::vector<QelCRNParticle> transient(QelParticleColumn& column, const std::vector<float>& depths,
                                      const std::string& atmosphere, double latitude, double elevation)
{
  QelRecordedReport quiet;
  column.calculate_CRN_conc_from_erosion_timeseries(depths, column.calculate_increase_in_depth_from_erosion_timeseries(),
                                                    latitude, 10, elevation, "Braucher", atmosphere);
  return {column.CRNParticleList.begin(), column.CRNParticleList.end()};
}
}  // namespace

TEST(QelParticleColumnHistory, ReadsTheHistoryAndTheDepthItRemoves)
{
  ScratchDir dir;
  QelParticleColumn column = column_from(dir, kHistory);
  EXPECT_EQ(column.ErosionTimes, (std::vector<float>{0, 100000, -9999}));
  EXPECT_EQ(column.ErosionRates, (std::vector<float>{0.0001f, 0.00002f, 0.0001f}));
  EXPECT_FLOAT_EQ(column.calculate_increase_in_depth_from_erosion_timeseries(), 2);

  // A removal at the end of the second period adds its thickness. (Each
  // history is read into a column of its own: assignment keeps the target's
  // history.)
  const QelParticleColumn removal =
      column_from(dir, "time,rate,removal\n0,0.0001,0\n100000,0.00002,0\n100000,0,1.5\n-9999,0.0001,0\n");
  EXPECT_FLOAT_EQ(removal.calculate_increase_in_depth_from_erosion_timeseries(), 3.5);

  // Blanks and carriage returns around the numbers; a header of any text.
  const QelParticleColumn blanks = column_from(dir, "anything\r\n0 , 1e-4 ,0\r\n -9999,0.0002,0\r\n");
  EXPECT_EQ(blanks.ErosionRates, (std::vector<float>{0.0001f, 0.0002f}));

  // A first removal at time 0 is neither added nor applied.
  const QelParticleColumn first_removal =
      column_from(dir, "time,rate,removal\n0,0,2\n5000,0.001,0\n-9999,0.0001,0\n");
  EXPECT_FLOAT_EQ(first_removal.calculate_increase_in_depth_from_erosion_timeseries(), 5);

  // Reading again replaces the history.
  column.read_erosion_time_series(dir.file("history.csv"));
  EXPECT_EQ(column.ErosionRates, (std::vector<float>{0, 0.001f, 0.0001f}));
  const QelParticleColumn background = column_from(dir, "time,rate,removal\n-9999,0.0003,0\n");
  EXPECT_EQ(background.calculate_increase_in_depth_from_erosion_timeseries(), 0);
}

TEST(QelParticleColumnHistory, HistoriesItCannotFollowEndTheRun)
{
  ScratchDir dir;
  // A line without three fields names itself and the header that was read.
  const auto wrong_columns = [&dir](int fields) {
    const std::string file = dir.file("history.csv");
    return "I am trying to read an erosion/deposition history but you have the wrong number of columns.\n"
           "There should be three columns: time,rate,removal\nLine 2 of " + file + " has " + std::to_string(fields) +
           " fields; the header of \"" + file + "\" (line 1) holds the columns \"time\", \"rate\" and \"removal\".\n";
  };
  const struct
  {
      std::string text, message;
  } cases[] = {
      {"time,rate,removal\n", "There does not seem to be any time series information. Exiting. \n"},
      {"time,rate,removal\n0,0.0001\n-9999,0.0001,0\n", wrong_columns(2)},
      {"time,rate,removal\n0,0.0001,0,1\n-9999,0.0001,0\n", wrong_columns(4)},
      {"time,rate,removal\n0,0.0001,0,\n-9999,0.0001,0\n", wrong_columns(4)},
      {"time,rate,removal\n0,0.0001,0\n-9999,0,0\n",
       "The final row must contain an erosion rate greater than zero which is the background erosion rate.\n"
       "This is not the case here so exiting.\n"},
      {"time,rate,removal\n0,0.0001,0\n100000,0.00002,0\n0,0.0001,0\n",
       "Error, the last time must be -9999\nThis indicates the long-term erosion rate.\n"
       "Check your time series and ensure you have a long term erosion rate.\n"},
      {"time,rate,removal\n10,0,0\n-9999,0.0001,0\n", "You cannot have the first removal at a nonzero time, exiting.\n"},
      {"time,rate,removal\n0,0.001,1\n-9999,0.0001,0\n",
       "You cannot have a nonzero removal and a nonzero erosion at the same time, exiting.\n"},
      {"time,rate,removal\n0,0.0001,0\n100000,0.00002,0\n100000,0.001,1.5\n-9999,0.0001,0\n",
       "You cannot have a nonzero removal and a nonzero erosion at the same time, exiting.\n"},
      {"time,rate,removal\n0,0.0001,0\n100000,0.00002,0\n90000,0,1.5\n-9999,0.0001,0\n",
       "I have a removal but it must be at the same time the previous step ended. Exiting.\n"},
  };
  for (const auto& c : cases)
  {
    const qeltest::CommandResult result = read_in_child(dir, c.text);
    EXPECT_EQ(result.exit_status, 1) << c.text;
    EXPECT_EQ(result.standard_output, c.message) << c.text;
  }

  // Times that decrease, or fall before the present, would make periods of
  // negative length: each is refused naming its line.
  const struct
  {
      std::string text, message;
  } out_of_order[] = {
      {"time,rate,removal\n5000,0.0001,0\n1000,0.0002,0\n-9999,0.0001,0\n",
       "\nFATAL ERROR: line 3 of the erosion history has the time 1000, before the time 5000 of line 2; the times "
       "must increase down the file (years before present, the youngest period first).\n"},
      {"time,rate,removal\n0,0.0001,0\n100000,0.00002,0\n200000,0.0001,0\n150000,0.0003,0\n-9999,0.0001,0\n",
       "\nFATAL ERROR: line 5 of the erosion history has the time 150000, before the time 200000 of line 4; the times "
       "must increase down the file (years before present, the youngest period first).\n"},
      {"time,rate,removal\n-5000,0.0001,0\n-9999,0.0001,0\n",
       "\nFATAL ERROR: line 2 of the erosion history has the time -5000; a time is years before present, 0 or more "
       "(only the last line, the background, has -9999).\n"},
  };
  for (const auto& c : out_of_order)
  {
    const qeltest::CommandResult result = read_in_child(dir, c.text);
    EXPECT_EQ(result.exit_status, 1) << c.text;
    EXPECT_EQ(result.standard_output, c.message) << c.text;
  }
  // Equal times are a removal at the end of a period, and pass.
  EXPECT_FLOAT_EQ(column_from(dir, "time,rate,removal\n0,0.0001,0\n5000,0.0001,0\n5000,0,1\n-9999,0.0001,0\n")
                      .calculate_increase_in_depth_from_erosion_timeseries(),
                  1.5f);

  const qeltest::CommandResult not_a_number = read_in_child(dir, "time,rate,removal\n0,fast,0\n-9999,0.0001,0\n");
  EXPECT_EQ(not_a_number.exit_status, 1);
  EXPECT_EQ(not_a_number.standard_output, "\nFATAL ERROR: the erosion history " + dir.file("history.csv") +
                                              " has \"fast\" as the rate on line 2, which is not a number\n");

  // A value that is no finite number is refused naming its line and column,
  // as the point tables refuse one: it would turn every particle of the
  // column into not-a-number.
  const struct
  {
      const char* line;
      const char* shown;
      const char* column;
  } non_finite[] = {
      {"5000,nan,0", "nan", "rate"},   {"5000,NaN,0", "NaN", "rate"},     {"5000,inf,0", "inf", "rate"},
      {"-inf,0.0001,0", "-inf", "time"}, {"5000,0,1e39", "1e39", "removal"}, {"5000, -nan ,0", "-nan", "rate"},
  };
  for (const auto& c : non_finite)
  {
    const qeltest::CommandResult result =
        read_in_child(dir, std::string("time,rate,removal\n1000,0.0001,0\n") + c.line + "\n-9999,0.0001,0\n");
    EXPECT_EQ(result.exit_status, 1) << c.line;
    EXPECT_EQ(result.standard_output, "\nFATAL ERROR: the erosion history " + dir.file("history.csv") + " has \"" +
                                          c.shown + "\" as the " + c.column +
                                          " on line 3, which is not a finite number\n")
        << c.line;
  }

  // The checks name the lines of the file, blank lines and all.
  const qeltest::CommandResult spaced =
      read_in_child(dir, "time,rate,removal\n\n5000,0.0001,0\r\n\r\n1000,0.0002,0\n-9999,0.0001,0\n");
  EXPECT_EQ(spaced.exit_status, 1);
  EXPECT_EQ(spaced.standard_output,
            "\nFATAL ERROR: line 5 of the erosion history has the time 1000, before the time 5000 of line 3; the "
            "times must increase down the file (years before present, the youngest period first).\n");

  const qeltest::CommandResult missing = qeltest::run_in_child([&] {
    QelParticleColumn column;
    column.read_erosion_time_series(dir.file("nothere.csv"));
  });
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.standard_output, "\nFATAL ERROR: Trying to load csv data file, but the file" +
                                         dir.file("nothere.csv") + " doesn't exist;  QelSpatialCSVReader::load_csv_data\n");
}

TEST(QelParticleColumnHistory, ParticlesEndAtTheirDepthsAfterAStepChange)
{
  ScratchDir dir;
  qeltest::write_standard_atmosphere(dir.path() + "/");
  const std::string atmosphere = dir.path() + "/";
  // 30 000 years at 0.5 mm/yr after a long time at 0.05 mm/yr.
  QelParticleColumn column = column_from(dir, "time,rate,removal\n30000,0.0005,0\n-9999,0.00005,0\n");
  const std::vector<float> depths = {0, 0.5, 2};
  const std::vector<QelCRNParticle> particles = transient(column, depths, atmosphere, 45, 1000);
  ASSERT_EQ(particles.size(), 3u);
  const QelCRNParameters params = site_parameters(atmosphere, 45, 1000);
  const double E_old = effective_rate(0.00005f), E_new = effective_rate(0.0005f);
  for (std::size_t k = 0; k < depths.size(); ++k)
  {
    EXPECT_NEAR(particles[k].dLoc, depths[k], 1e-4);
    EXPECT_NEAR(particles[k].effective_dLoc, 265 * depths[k], 265e-4);
    EXPECT_EQ(particles[k].zetaLoc, 1000);
    // The closed form of a step change, at the particle's depth.
    QelCRNParticle analytic(0, 0.0, 0.0, 0.0, 265 * depths[k], 0.0);
    analytic.update_10Be_step_change(E_old, E_new, 30000, params);
    analytic.update_26Al_step_change(E_old, E_new, 30000, params);
    analytic.update_14C_step_change(E_old, E_new, 30000, params);
    EXPECT_LT(relative_difference(particles[k].Conc_10Be, analytic.Conc_10Be), 1e-5) << depths[k];
    EXPECT_LT(relative_difference(particles[k].Conc_26Al, analytic.Conc_26Al), 1e-5) << depths[k];
    EXPECT_LT(relative_difference(particles[k].Conc_14C, analytic.Conc_14C), 1e-5) << depths[k];
  }
  {
    QelRecordedReport report;
    column.calculate_CRN_conc_from_erosion_timeseries({1}, 15, 45, 10, 1000, "Braucher", atmosphere);
    EXPECT_TRUE(report.has(QelReportChannel::Notice, "I've finished your transient history.\n")) << report.text();
  }
  // A second calculation appends its particles.
  EXPECT_EQ(column.CRNParticleList.size(), 4u);
}

TEST(QelParticleColumnHistory, EveryParticleEndsExactlyAtItsDepth)
{
  // Histories whose removals, summed in single precision from the youngest
  // row and subtracted one by one from the oldest, leave a rounding: the
  // surface sample must still end at depth 0, not a hair above it, and every
  // other sample at its depth, without a warning that it rose above the
  // surface.
  ScratchDir dir;
  qeltest::write_standard_atmosphere(dir.path() + "/");
  const std::string atmosphere = dir.path() + "/";
  const char* const histories[] = {
      "time,rate,removal\n1000,0.0001,0\n5000,0.00003,0\n5000,0,0.3\n20000,0.0002,0\n-9999,0.0001,0\n",
      "time,rate,removal\n333,0.00017,0\n7777,0.000031,0\n7777,0,0.123\n91234,0.0000123,0\n-9999,0.00007,0\n",
      "time,rate,removal\n0,0,0\n0,0,0.7\n12345,0.00011,0\n-9999,0.00002,0\n"};
  const std::vector<float> depths = {0, 0.5f, 1.7f, 12.3f};
  for (const char* history : histories)
  {
    SCOPED_TRACE(history);
    QelParticleColumn column = column_from(dir, history);
    QelRecordedReport report;
    const std::vector<QelCRNParticle> particles = transient(column, depths, atmosphere, 45, 300);
    ASSERT_EQ(particles.size(), depths.size());
    for (std::size_t k = 0; k < depths.size(); ++k)
    {
      EXPECT_EQ(particles[k].dLoc, static_cast<double>(depths[k])) << k;
      EXPECT_EQ(particles[k].effective_dLoc, 2650 * 0.1 * static_cast<double>(depths[k])) << k;
    }
    EXPECT_FALSE(qeltest::contains(report.text(), "above the surface")) << report.text();
  }
  // Started deeper than the history removes, a sample ends that much deeper.
  QelParticleColumn column = column_from(dir, histories[0]);
  const float increase = column.calculate_increase_in_depth_from_erosion_timeseries();
  QelRecordedReport quiet;
  column.calculate_CRN_conc_from_erosion_timeseries({0}, increase + 2, 45, 10, 300, "Braucher", atmosphere);
  EXPECT_NEAR(column.CRNParticleList.back().dLoc, 2, 1e-6);
}

TEST(QelParticleColumnHistory, PeriodsAndRemovalsCarryParticlesUpThroughTheHistory)
{
  ScratchDir dir;
  qeltest::write_standard_atmosphere(dir.path() + "/");
  const std::string atmosphere = dir.path() + "/";
  const QelCRNParameters params = site_parameters(atmosphere, -30, 200);

  // Periods at the background rate, with no removal, leave the steady state.
  QelParticleColumn steady =
      column_from(dir, "time,rate,removal\n1000,0.0002,0\n20000,0.0002,0\n-9999,0.0002,0\n");
  const std::vector<QelCRNParticle> at_steady_state = transient(steady, {0.3, 4}, atmosphere, -30, 200);
  for (const QelCRNParticle& p : at_steady_state)
  {
    QelCRNParticle reference(0, 0.0, 0.0, 0.0, p.effective_dLoc, 0.0);
    reference.update_10Be_SSfull(effective_rate(0.0002f), params);
    reference.update_26Al_SSfull(effective_rate(0.0002f), params);
    EXPECT_LT(relative_difference(p.Conc_10Be, reference.Conc_10Be), 1e-6);
    EXPECT_LT(relative_difference(p.Conc_26Al, reference.Conc_26Al), 1e-6);
  }

  // A removal of 1.5 m at 10 000 years: the sample at the surface was 1.5 m
  // deeper before it, then rose at 0.1 mm/yr for 10 000 years.
  QelParticleColumn removal =
      column_from(dir, "time,rate,removal\n10000,0.0001,0\n10000,0,1.5\n-9999,0.00003,0\n");
  EXPECT_FLOAT_EQ(removal.calculate_increase_in_depth_from_erosion_timeseries(), 1 + 1.5f);
  const QelCRNParticle surface = transient(removal, {0}, atmosphere, -30, 200).front();
  EXPECT_NEAR(surface.dLoc, 0, 1e-5);
  QelCRNParticle expected(0, 0.0, 0.0, 2.5, 2.5 * 265, 0.0);
  expected.update_10Be_SSfull(effective_rate(0.00003f), params);
  expected.remove_mass_one_layer(1.5, 2650);
  expected.update_10Be_conc(10000, effective_rate(0.0001f), params);
  EXPECT_LT(relative_difference(surface.Conc_10Be, expected.Conc_10Be), 1e-6);

  // A rate-0 row over a span of time is a period without erosion: the
  // particle gathers nuclides where it lies.
  QelParticleColumn pause = column_from(dir, "time,rate,removal\n5000,0.0001,0\n25000,0,0\n-9999,0.0001,0\n");
  EXPECT_FLOAT_EQ(pause.calculate_increase_in_depth_from_erosion_timeseries(), 0.5);
  const QelCRNParticle paused = transient(pause, {0}, atmosphere, -30, 200).front();
  QelCRNParticle still(0, 0.0, 0.0, 0.5, 0.5 * 265, 0.0);
  still.update_10Be_SSfull(effective_rate(0.0001f), params);
  still.update_10Be_conc(20000, 0, params);
  still.update_10Be_conc(5000, effective_rate(0.0001f), params);
  EXPECT_LT(relative_difference(paused.Conc_10Be, still.Conc_10Be), 1e-6);

  // The background row alone: the steady state at the requested depth.
  QelParticleColumn background = column_from(dir, "time,rate,removal\n-9999,0.0001,0\n");
  const QelCRNParticle deep = transient(background, {3}, atmosphere, -30, 200).front();
  EXPECT_FLOAT_EQ(deep.dLoc, 3);
  QelCRNParticle reference(0, 0.0, 0.0, 3, 3 * 265, 0.0);
  reference.update_10Be_SSfull(effective_rate(0.0001f), params);
  EXPECT_LT(relative_difference(deep.Conc_10Be, reference.Conc_10Be), 1e-9);
}
