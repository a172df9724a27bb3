// Parameter reports on screen and in files, and the 10Be production table.
#include "cosmo/QelCRNParameters.hpp"
#include "AtmosphereFixture.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using qeltest::ScratchDir;

TEST(QelCRNParametersReports, ScreenReportShowsOnlyTheFlaggedNuclides)
{
  QelCRNParameters p;
  p.set_Braucher_parameters();
  QelRecordedReport report;
  // The flags stand for 10Be, 26Al, 36Cl and 14C in that order, so only the second nuclide's rates
  // and fractions may appear. The attenuation lengths are printed regardless, as they are shared
  // by the nuclides.
  p.print_parameters_to_screen({false, true, false, false});
  EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  EXPECT_EQ(report.text(), std::string(55, '=') +
                               "\nCosmogenic parameters\nGammas: \t160\t1500\t1500\t4320\n+++++++++++\n"
                               "P0 26Al: 31.1 lambda 26Al: 9.8e-07\n26Al F\t0.9699\t0.0275\t0\t0.0026\n" +
                               std::string(59, '=') + "\n");

  // Without clearing, the text of the first report would precede the fraction lines in the
  // comparison below.
  report.clear();
  p.print_F_values_to_screen({true, false, true, true});
  EXPECT_EQ(report.text(QelReportChannel::Notice), report.text());
  EXPECT_EQ(report.text(), "10Be F\t0.9887\t0.0027\t0\t0.0086\n36Cl F\t0.9456\t0.0324\t0\t0.022\n"
                           "14C F\t0.83\t0.15\t0\t0.02\n");
}

TEST(QelCRNParametersReports, ParameterFileOfAnUnknownSchemeIsBraucher)
{
  ScratchDir dir;
  QelCRNParameters p;
  // This name is not among those the file writer knows, although scale tests elsewhere use it with
  // reset_scaling. The writer falls back to the Braucher set and says so in the scaling line
  // instead of failing.
  p.print_parameters_to_file(dir.file("params.txt"), "newCRONUS");
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("params.txt"));
  const std::vector<std::string> expected = {"CRNParameters version: 1.0",
                                             "Muon scaling: Braucher_as_default",
                                             "lambda_10Be: 5e-07 yr^-1",
                                             "lambda_26Al: 9.8e-07 yr^-1",
                                             "lambda_14C: 0.000121 yr^-1",
                                             "lambda_36Cl: 2.3e-06 yr^-1",
                                             "P0_10Be: 4.3 a/g/yr, delP0_10Be: 0.39",
                                             "P0_26Al: 31.1 a/g/yr, delP0_26Al: 2.63117",
                                             "P0_14C: 15.21 a/g/yr, delP0_14C: -9999",
                                             "P0_36Cl: 58.95 a/g/yr, delP0_36Cl: -9999",
                                             "P0_21Ne: 18.23 a/g/yr, delP0_21Ne: -9999",
                                             "P0_3He: 121.59 a/g/yr, delP0_3He: -9999",
                                             "Gamma[0]: 160 g/cm^2",
                                             "Gamma[1]: 1500 g/cm^2",
                                             "Gamma[2]: 1500 g/cm^2",
                                             "Gamma[3]: 4320 g/cm^2",
                                             "10Be F\t0.9887\t0.0027\t0\t0.0086",
                                             "26Al F\t0.9699\t0.0275\t0\t0.0026",
                                             "36Cl F\t0.9456\t0.0324\t0\t0.022",
                                             "14C F\t0.83\t0.15\t0\t0.02"};
  // Comparing the complete list catches a missing, added or reordered line as well as a changed
  // number. The value -9999 stands where a production rate has no uncertainty.
  EXPECT_EQ(lines, expected);
  // The object keeps the set and a full data map of its 69 constants.
  EXPECT_EQ(p.P0_10Be, 4.3);
  EXPECT_EQ(p.CRONUS_data_map.size(), 69u);
}

TEST(QelCRNParametersReports, ParameterFileOfSchallerHasItsNegativeFractions)
{
  ScratchDir dir;
  QelCRNParameters p;
  p.print_parameters_to_file(dir.file("schaller.txt"), "Schaller");
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("schaller.txt"));
  // This has to be an assertion, since a shorter file would make the fixed indices below read past
  // the end.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[1], "Muon scaling: Schaller");
  // The third fraction is negative, yet the set still adds up to one: 0.964 + 0.0266 - 0.0074 +
  // 0.0168 = 1. Code that handles the fractions must not assume they are all positive.
  EXPECT_EQ(lines[16], "10Be F\t0.964\t0.0266\t-0.0074\t0.0168");
  EXPECT_EQ(lines[17], "26Al F\t0.9575\t0.0315\t-0.009\t0.02");
}

TEST(QelCRNParametersReports, UnwritableReportIsFatal)
{
  // The write failure ends the process, so it is provoked in a child. The message has to carry the
  // system's reason along with the path.
  const auto result = qeltest::run_in_child([] {
    QelCRNParameters p;
    p.print_parameters_to_file("/nonexistent-dir/params.txt", "Braucher");
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "\nFATAL ERROR: unable to write to /nonexistent-dir/params.txt (No such file or directory)\n");
}

TEST(QelCRNParametersReports, ProductionTableCoversEverySchemeAtEveryDepth)
{
  ScratchDir dir;
  qeltest::write_standard_atmosphere(dir.path() + "/");
  QelCRNParameters p;
  {
    QelRecordedReport report;
    // The folder is passed without a trailing separator, so this also relies on the loader adding
    // one. The recording is confined to this block and keeps the progress messages off the test's
    // own output.
    p.Print_10Beproduction_csv(dir.file("production.csv"), dir.path());
    EXPECT_TRUE(report.has(QelReportChannel::Notice, "The pressure is: 1013.25\n")) << report.text();
  }

  const std::vector<std::string> lines = qeltest::file_lines(dir.file("production.csv"));
  // Three heading lines and 101 depths make 104 lines.
  ASSERT_EQ(lines.size(), 104u);
  EXPECT_EQ(lines[0], "Production rates from muons, at 70N, 0W, 0 elevation.");
  EXPECT_EQ(lines[1], "All prduction rates in atoms/g/yr");
  EXPECT_EQ(qeltest::fields_of(lines[2]).size(), 13u);
  EXPECT_EQ(lines[2].substr(0, 33), "eff_depth(g/cm^2),mu_CRONUS_prod,");

  // Columns: z, muons of CRONUS, Schaller, Granger, Braucher, newCRONUS,
  // BraucherBorchers, then the totals in the same order.
  QelCRNParameters check;
  // Latitude 70 lies beyond the last index latitude, so this is the factor for 60 degrees, about
  // 1.0021 at this pressure. A separate object is used because the table run has left p with
  // changed parameters.
  const double S = check.stone2000sp(70, 1013.25, 1);
  std::vector<double> row;
  for (const std::string& field : qeltest::fields_of(lines[3]))
    row.push_back(std::stod(field));
  ASSERT_EQ(row.size(), 13u);
  EXPECT_EQ(row[0], 0);
  // Column scheme + 6 holds the total for the muon column scheme, for example 7 for 1. The total
  // includes spallation, so it must be larger at the surface.
  for (int scheme = 1; scheme <= 6; ++scheme)
    EXPECT_LT(row[scheme], row[scheme + 6]) << scheme;
  // The CRONUS total adds the Stone spallation term at the surface.
  EXPECT_NEAR(row[7] - row[1], 4.49 * S * 0.978, 1e-4);
  // The Braucher total at the surface is its P0 times the folded fractions,
  // which add up to S.
  EXPECT_NEAR(row[10], 4.3 * S, 1e-4);
  // The last scheme is checked in the same way with its own surface rate, 4.061 instead of 4.3.
  EXPECT_NEAR(row[12], 4.061 * S, 1e-4);
  for (std::size_t i = 3; i < lines.size(); ++i)
    EXPECT_EQ(qeltest::fields_of(lines[i]).size(), 13u) << i;

  // The object is left with the folded BraucherBorchers set.
  EXPECT_EQ(p.P0_10Be, 4.061);
  // The fractions now add up to S and no longer to one. Anyone using the object after writing the
  // table must set a scheme again to get unfolded fractions.
  EXPECT_NEAR(p.F_10Be[0] + p.F_10Be[1] + p.F_10Be[2] + p.F_10Be[3], S, 1e-7);
}
