// The cosmogenic run: its parameter file and checks, the sample, raster-list
// and soil files, the report and the copies under a new prefix.
#include "CosmoDataFixtures.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using cosmodatafix::CosmoRun;
using cosmodatafix::Sample;

namespace
{
// A 12 x 12 DEM is enough for the file tests (no basin is analysed).
QelRaster small_dem()
{
  return cosmodatafix::utm_dem(12, 12, [](int row, int col) { return 100.0f + row + col; });
}

// What loading the run prints when it stops; empty when it does not stop
// with status 1.
std::string load_stop(const CosmoRun& run)
{
  // A fatal stop ends the process, so the load runs in a child whose status and output can be
  // examined without ending the test program.
  const qeltest::CommandResult result =
      qeltest::run_in_child([&] { QelCosmoData data(run.path(), "run", QelRasterReading()); });
  // A load that succeeds or ends in another way yields an empty string, and a caller looking for a
  // message in it then fails.
  return result.exit_status == 1 ? result.standard_output : std::string();
}

// The keys named by the one warning that holds `fragment`.
std::vector<std::string> keys_of_warning(const QelRecordingSink& report, const std::string& fragment)
{
  // With no match the keys stay empty, and with several the last match wins. Either way the count
  // check below fails and prints the whole report, so a wrong number of warnings cannot pass
  // unnoticed.
  std::vector<std::string> keys;
  std::size_t found = 0;
  for (const QelReportMessage& warning : report.warnings())
    if (warning.Text.find(fragment) != std::string::npos)
    {
      keys = warning.Keys;
      ++found;
    }
  EXPECT_EQ(found, 1u) << fragment << "\n" << report.text();
  return keys;
}

// Writes all the sample, raster and parameter input of a run with four samples, two for each
// nuclide and each with its own standardisation. Calling it again restores a run whose files a
// test has changed.
CosmoRun& standard_run(CosmoRun& run, const std::string& parameters)
{
  run.write_samples({{"my_sample", 3, 4, "Be10", 100000, 1000, "KNSTD"},
                     {"S2", 5, 5, "Al26", 200000, 3000, "ZAL94"},
                     {"S3", 6, 6, "Be10", 50000, 500, "LLNL300"},
                     {"S4", 7, 7, "Al26", 60000, 600, "SMAL11"}});
  run.write_rasters(run.dem_name() + "\n");
  run.write_parameters(parameters);
  return run;
}
}  // namespace

TEST(QelCosmoData, ParameterFileIsCheckedAndCorrected)
{
  CosmoRun run(small_dem());
  // Keys in any case, a DOS line end, a comment glued to a value, and a last
  // line without its newline.
  standard_run(run, "THETA_STEP: 7\nsource_threshold: 0\nmuon_scaling: schaller\nphi_step: 45\r\n"
                    "min_slope: 0.001#x\nwrite_basin_index_raster: yes\nunknown_key: 3\nsearch_radius_nodes: 4");
  // The run is constructed here directly, with the recorder already in place, because the test
  // needs the text and keys of the warnings given during loading.
  QelRecordedReport quiet;
  const QelCosmoData data(run.path(), "run", QelRasterReading());
  const std::string out = quiet.text();
  // 7 does not divide 360, so the step goes down to 6, the nearest divisor below it; 45 divides
  // 360 and is kept.
  EXPECT_EQ(data.get_ThetaStep(), 6);
  EXPECT_EQ(data.get_PhiStep(), 45);
  EXPECT_EQ(data.get_SourceThreshold(), 10);
  EXPECT_EQ(data.get_MuonScaling(), "Schaller");
  EXPECT_FLOAT_EQ(data.get_MinSlope(), 0.0001f);
  EXPECT_TRUE(data.get_WriteBasinIndexRaster());
  EXPECT_EQ(data.get_SearchRadiusNodes(), 4);
  EXPECT_EQ(data.get_PathToAtmosphericData(), run.path());
  EXPECT_TRUE(qeltest::contains(out, "Theta was not a factor of 360, changing from: \n7\n to: \n6"));
  EXPECT_TRUE(qeltest::contains(out, "Your source threshold is too small! Changing to default 10"));
  EXPECT_TRUE(qeltest::contains(out, "Your minimum slope is negative! Changing to default 0.0001"));
  EXPECT_TRUE(qeltest::contains(out, "You have not selected a valid write_basin_index_raster (\"yes\" on line 7 of \"" +
                                         run.path() + "run.CRNParam\" is neither true nor false). Defaulting to "
                                         "true."))
      << out;
  EXPECT_TRUE(qeltest::contains(out, "Line 775: No parameter 'unknown_key' expected.\n\t> Check spelling."));
  // Each correction is a warning naming the key it corrects.
  typedef std::vector<std::string> Keys;
  // The file spells this key THETA_STEP, but the warning carries it in lower case, so keys can be
  // compared whatever their spelling in the file.
  EXPECT_EQ(keys_of_warning(quiet, "Theta was not a factor of 360, changing from: \n7\n to: \n6"), Keys{"theta_step"});
  EXPECT_EQ(keys_of_warning(quiet, "Your source threshold is too small! Changing to default 10"),
            Keys{"source_threshold"});
  EXPECT_EQ(keys_of_warning(quiet, "Your minimum slope is negative! Changing to default 0.0001"), Keys{"min_slope"});
  EXPECT_EQ(keys_of_warning(quiet, "You have not selected a valid write_basin_index_raster"),
            Keys{"write_basin_index_raster"});
  EXPECT_EQ(keys_of_warning(quiet, "Line 775: No parameter 'unknown_key' expected.\n\t> Check spelling."),
            Keys{"unknown_key"});

  const std::string report = qeltest::read_file(run.path() + "run.CRNParamReport");
  // The samples first, without a header, as a stream's default format writes
  // them, the concentrations as read.
  std::ostringstream second;
  // The second sample has the factor 0.9134, but the report must show 200000 as in the sample file
  // and not the standardised 182680.
  second << "S2," << data.get_Latitude()[1] << "," << data.get_Longitude()[1] << ",Al26,200000,3000,ZAL94";
  const std::vector<std::string> report_lines = qeltest::lines_of(report);
  // Stops the test here if the report is too short, since the indexing below would otherwise read
  // past the end.
  ASSERT_GT(report_lines.size(), 5u);
  EXPECT_EQ(report_lines[1], second.str());
  // The four samples take up indices 0 to 3, so the dashed rule that closes them is at index 4.
  EXPECT_EQ(report_lines[4], std::string(46, '-'));
  // The report states the values the run uses after correction, 6 and 10, not the 7 and 0 of the
  // parameter file.
  EXPECT_TRUE(qeltest::contains(report, "theta_step: 6\n"));
  EXPECT_TRUE(qeltest::contains(report, "source_threshold: 10\n"));
  EXPECT_TRUE(qeltest::contains(report, "Muon_scaling: Schaller\n"));
  EXPECT_TRUE(qeltest::contains(report, "sample0\nDEM: " + run.dem_name() + "\n"));
}

// Each of the three switches of the parameter file, given a value that is
// not a boolean, is named by its warning with the value and its line, and
// is set to true.
TEST(QelCosmoData, SwitchWithoutABooleanIsNamedAndSetToTrue)
{
  for (const char* key : {"write_toposhield_raster", "write_basin_index_raster", "write_full_scaling_rasters"})
  {
    SCOPED_TRACE(key);
    CosmoRun run(small_dem());
    // A valid line comes first, so the reported line number has to be counted from the file and
    // cannot be right by chance. The value 1 is a number and does not count as a boolean.
    standard_run(run, std::string("min_slope: 0.001\n") + key + ": 1\n");
    QelRecordedReport quiet;
    const QelCosmoData data(run.path(), "run", QelRasterReading());
    // Line 3: the fixture's parameter file starts with the atmosphere path.
    const std::string line = std::string("You have not selected a valid ") + key + " (\"1\" on line 3 of \"" +
                             run.path() + "run.CRNParam\" is neither true nor false). Defaulting to true.";
    // Counting exactly one match rules out the same switch being reported twice.
    EXPECT_EQ(quiet.count(QelReportChannel::Warning, line), 1u) << quiet.text();
    EXPECT_EQ(keys_of_warning(quiet, line), std::vector<std::string>{key});
    EXPECT_FALSE(qeltest::contains(quiet.text(), "toposhield write")) << quiet.text();
    // The first two switches are true even in the rounds that do not set them. Full scaling
    // rasters are off unless asked for, so only the third switch shows the bad value turning
    // something on.
    EXPECT_TRUE(data.get_WriteTopoShieldRaster());
    EXPECT_TRUE(data.get_WriteBasinIndexRaster());
    EXPECT_EQ(data.get_WriteFullScalingRasters(), std::string(key) == "write_full_scaling_rasters");
  }
}

// Each value prints one line, and it names the scheme the run then uses.
TEST(QelCosmoData, MuonSchemeSelection)
{
  // Each row gives the value in the file, the scheme the run must then hold and the one line it
  // must print. Lower-case forms are accepted for Braucher and BraucherBorchers, but "newcronus"
  // is not and falls back to Braucher.
  const struct { const char* value; const char* scheme; const char* line; } cases[] = {
      {"Braucher", "Braucher", "You have selected Braucher scaling"},
      {"braucher", "Braucher", "You have selected Braucher scaling"},
      {"BraucherBorchers", "BraucherBorchers", "You have selected Braucher/Borchers scaling"},
      {"braucherborchers", "BraucherBorchers", "You have selected Braucher/Borchers scaling"},
      {"schaller", "Schaller", "You have selected Schaller scaling"},
      {"Granger", "Granger", "You have selected Granger scaling"},
      {"newCRONUS", "newCRONUS", "You have selected the new CRONUS scaling"},
      {"newcronus", "Braucher", "You have not selected a valid scaling, defaulting to Braucher"},
  };
  for (const auto& c : cases)
  {
    CosmoRun run(small_dem());
    standard_run(run, std::string("muon_scaling: ") + c.value + "\n");
    QelRecordedReport quiet;
    const QelCosmoData data(run.path(), "run", QelRasterReading());
    EXPECT_EQ(data.get_MuonScaling(), c.scheme) << c.value;
    std::vector<std::string> scheme_lines;
    // rfind with position 0 tests for a prefix. Collecting the selection lines and comparing the
    // whole list fails both when no line is printed and when a second one contradicts the first.
    for (const std::string& line : qeltest::lines_of(quiet.text()))
      if (line.rfind("You have selected", 0) == 0 || line.rfind("You have not selected a valid scaling", 0) == 0)
        scheme_lines.push_back(line);
    EXPECT_EQ(scheme_lines, std::vector<std::string>{c.line}) << c.value;
  }
}

TEST(QelCosmoData, StepsThatDoNotDivideTheSkyAreChanged)
{
  // Steps go down to the nearest divisor of 360, and phi ends at 90 at most: 7 becomes 6, a theta
  // of 400 becomes 360 and a phi of 100 becomes 90. Zero and negative steps have no such divisor
  // and become 30.
  const struct { int theta, phi, theta_out, phi_out; } cases[] = {
      {7, 7, 6, 6}, {45, 45, 45, 45}, {400, 100, 360, 90}, {30, 30, 30, 30}, {0, -5, 30, 30}};
  for (const auto& c : cases)
  {
    CosmoRun run(small_dem());
    standard_run(run, "theta_step: " + std::to_string(c.theta) + "\nphi_step: " + std::to_string(c.phi) + "\n");
    const QelCosmoData data = run.load();
    EXPECT_EQ(data.get_ThetaStep(), c.theta_out) << c.theta;
    EXPECT_EQ(data.get_PhiStep(), c.phi_out) << c.phi;
  }
}

TEST(QelCosmoData, SamplesAreStandardised)
{
  CosmoRun run(small_dem());
  standard_run(run, "");
  const QelCosmoData data = run.load();
  // The checks below index up to 3, so a wrong number of samples has to end the test here.
  ASSERT_EQ(data.get_NSamples(), 4);
  // Underscores in sample names become hyphens on reading, so later look-ups by name meet
  // "my-sample".
  EXPECT_EQ(data.get_SampleNames()[0], "my-sample");
  // Concentration and uncertainty are multiplied by the same factor, giving 90420 and 904.2, so
  // the relative uncertainty stays at 1 percent.
  EXPECT_DOUBLE_EQ(data.get_StandardisedConc()[0], 100000 * 0.9042);
  EXPECT_DOUBLE_EQ(data.get_StandardisedConcUncert()[0], 1000 * 0.9042);
  EXPECT_DOUBLE_EQ(data.get_StandardisedConc()[1], 200000 * 0.9134);
  EXPECT_EQ(data.get_Nuclide()[2], "Be10");
  EXPECT_EQ(data.get_Standardisation()[2], "LLNL300");
  EXPECT_DOUBLE_EQ(data.get_StandardisedConc()[2], 50000 * 0.8562);
  EXPECT_EQ(data.get_Standardisation()[3], "SMAL11");
  EXPECT_DOUBLE_EQ(data.get_StandardisedConc()[3], 60000 * 1.021);
  // Loading computes nothing: the results of each sample stay empty until erosion rates are
  // calculated.
  for (const std::vector<double>& results : data.get_ErosionRateResults())
    EXPECT_TRUE(results.empty());
  EXPECT_TRUE(data.get_SoilSamples().empty());
  // Without a soil file each of the four samples has the index -1, meaning no soil data.
  EXPECT_EQ(data.get_SoilSampleIndex(), std::vector<int>(4, -1));
}

// A sample of a nuclide or standard the run does not know would be computed
// as another one: the run stops naming the sample, its line and the file.
TEST(QelCosmoData, UnknownNuclidesAndStandardsStopNamingTheSampleAndLine)
{
  // Standardisations are looked up within the nuclide: 07KNSTD is valid for Be10 and unknown for
  // Al26. Nuclide names are case sensitive, so "be10" is refused.
  const struct
  {
      const char* nuclide;
      const char* standard;
      const char* message;
  } cases[] = {
      {"U235", "07KNSTD", "has the nuclide \"U235\", which is not known; the known nuclides are Be10 and Al26"},
      {"C14", "07KNSTD", "has the nuclide \"C14\", which is not known; the known nuclides are Be10 and Al26"},
      {"be10", "07KNSTD", "has the nuclide \"be10\", which is not known"},
      {"Be10", "XYZ", "has the 10Be standardisation \"XYZ\", which is not known; the known ones are 07KNSTD, "
                      "BEST433"},
      {"Al26", "07KNSTD", "has the 26Al standardisation \"07KNSTD\", which is not known; the known ones are 0, "
                          "ASTER, KNSTD, SMAL11, Z92-0222, ZAL94, ZAL94N."},
  };
  for (const auto& c : cases)
  {
    CosmoRun run(small_dem());
    standard_run(run, "");
    run.write_samples({{"A1", 3, 4, "Be10", 100000, 1000, "KNSTD"}, {"B2", 5, 5, c.nuclide, 200000, 3000, c.standard}});
    const std::string stop = load_stop(run);
    EXPECT_TRUE(qeltest::contains(stop, std::string("FATAL ERROR: sample B2 (line 3 of \"") + run.path() +
                                            "run_CRNData.csv\") " + c.message))
        << stop;
    // The stop is the one message: nothing before it says the run goes on
    // with another nuclide or standard.
    for (const char* untrue : {"defaulting to", "assuming", "You haven't selected a valid nuclide"})
      EXPECT_FALSE(qeltest::contains(stop, untrue)) << untrue << "\n" << stop;
  }
}

// A run without samples or DEMs has nothing to compute.
TEST(QelCosmoData, EmptySampleOrRasterFilesStop)
{
  CosmoRun run(small_dem());
  standard_run(run, "");
  run.write_samples({});
  EXPECT_TRUE(qeltest::contains(load_stop(run),
                                "FATAL ERROR: the sample file \"" + run.path() + "run_CRNData.csv\" holds no sample"));
  // Puts the samples back, so that the second stop can only be due to the empty raster file.
  standard_run(run, "");
  run.write_rasters("");
  EXPECT_TRUE(qeltest::contains(load_stop(run),
                                "FATAL ERROR: the raster file \"" + run.path() + "run_CRNRasters.csv\" names no DEM"));
}

// A negative number in a shielding column is a depth that cannot be, not
// the name of a raster.
TEST(QelCosmoData, NegativeShieldingDepthStopsNamingTheLineAndColumn)
{
  CosmoRun run(small_dem());
  standard_run(run, "");
  run.write_rasters(run.dem_name() + ",0,-50\n");
  EXPECT_TRUE(qeltest::contains(load_stop(run),
                                "FATAL ERROR: the value \"-50\" of the column self shielding (column 3) on line 1 "
                                "of \"" + run.path() + "run_CRNRasters.csv\" is not a shielding depth: it must be "
                                "an effective depth of 0 or more (g/cm^2) or the name of a shielding raster."));
  // The second case has a negative fraction in the snow column and a valid self depth, so the
  // column named in the message has to change with the fault.
  run.write_rasters(run.dem_name() + ",-0.5,2\n");
  EXPECT_TRUE(qeltest::contains(load_stop(run), "the column snow shielding (column 2)"));
}

TEST(QelCosmoData, RasterListRows)
{
  CosmoRun run(small_dem());
  standard_run(run, "");
  // A self-shielding raster of the DEM's header is kept; a snow raster of
  // another cell size is dropped.
  QelRaster self = run.dem;
  // The last argument is the cell size. The number of rows and columns matches the DEM, so the
  // raster can be refused for its cell size alone.
  QelRaster coarse = cosmodatafix::utm_dem(12, 12, [](int, int) { return 1.0f; }, 60);
  {
    QelRecordedReport quiet;
    self.write_raster(run.path() + "self", "bil");
    coarse.write_raster(run.path() + "coarse", "bil");
  }
  const std::string D = run.dem_name();
  // The first row mixes a snow depth with a self-shielding raster whose name follows a blank, and
  // the second has them the other way round. The third has six fields, more than a row can hold,
  // and the empty lines at the end must add no rows.
  run.write_rasters(D + ",12.5, " + run.path() + "self\n" + D + "," + run.path() + "coarse,5\n" + D +
                    ",1,2,topo,extra\n\n\n");
  QelRecordedReport quiet;
  const QelCosmoData data(run.path(), "run", QelRasterReading());
  const auto& rows = data.get_RasterFilenames();
  ASSERT_EQ(rows.size(), 3u);
  // A row holds the DEM, snow, self and topographic names in that order. A field given as a depth
  // becomes "NULL" here, and its number goes to the depth constants, which are ordered snow, self.
  EXPECT_EQ(rows[0], (std::vector<std::string>{D, "NULL", run.path() + "self", "NULL"}));
  EXPECT_EQ(data.get_ShieldingDepthConstants()[0], (std::vector<double>{12.5, 0}));
  // Dropping the coarse snow raster leaves "NULL" and a depth of 0, so that row has no snow
  // shielding; its constant self depth of 5 is unaffected.
  EXPECT_EQ(rows[1], (std::vector<std::string>{D, "NULL", "NULL", "NULL"}));
  EXPECT_EQ(data.get_ShieldingDepthConstants()[1], (std::vector<double>{0, 5}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{D, "NULL", "NULL", "NULL"}));
  EXPECT_TRUE(quiet.has(QelReportChannel::Warning, "Snow shielding raster not the same shape and size as the DEM!\n"
                                                     "Setting snow shielding to NULL"));
  EXPECT_TRUE(quiet.has(QelReportChannel::Warning, "I am only going to keep the DEM name"));
  // The name list has one entry for each row, with "NULL" where no raster is used, so it can be
  // indexed together with the DEMs.
  EXPECT_EQ(data.get_Snow_fnames(), (std::vector<std::string>{"NULL", "NULL", "NULL"}));
  const std::string report = qeltest::read_file(run.path() + "run.CRNParamReport");
  EXPECT_TRUE(qeltest::contains(report, "Snow shielding constant depth (g/cm^2): 12.5\nSelf shield raster: " +
                                            run.path() + "self\n"));
}

TEST(QelCosmoData, SoilFileMarksSamples)
{
  CosmoRun run(small_dem());
  standard_run(run, "");
  // Only the first row counts: "S2" has two of the four fields and "none" is not a sample of the
  // run. "my_sample" must still match although the sample itself is now held as "my-sample".
  qeltest::write_file(run.path() + "run_CRNSoilInfo.csv",
                      "sample_top_or_bottom,top_depth,thickness,density\nmy_sample,10,20,1500\nS2,0\nnone,1,1,1\n");
  const QelCosmoData data = run.load();
  ASSERT_EQ(data.get_SoilSamples(), std::vector<int>{0});
  // The two lists are inverses: the first gives the sample for a soil row, the second the soil row
  // for a sample, or -1 if it has none.
  EXPECT_EQ(data.get_SoilSampleIndex(), (std::vector<int>{0, -1, -1, -1}));
  // 10 cm at 1500 kg/m^3 is 10 * 1500 * 0.001 = 15 g/cm^2, and the thickness of 20 cm likewise
  // becomes 30 g/cm^2.
  EXPECT_DOUBLE_EQ(data.get_SoilEffectiveDepth()[0], 10 * 1500 * 0.001);
  EXPECT_DOUBLE_EQ(data.get_SoilEffectiveThickness()[0], 20 * 1500 * 0.001);
}

TEST(QelCosmoData, CopiesUnderANewPrefixReadBackTheSame)
{
  CosmoRun run(small_dem());
  // None of these three settings is what a run falls back to, so a setting lost in copying shows
  // up as a difference.
  standard_run(run, "theta_step: 45\nmuon_scaling: Granger\nwrite_toposhield_raster: false\n");
  QelCosmoData data = run.load();
  {
    QelRecordedReport quiet;
    data.print_renamed_cosmo_data(run.path(), "copy");
    data.print_renamed_parameter_data(run.path(), "copy");
  }
  // The two print calls write the samples and the parameters. The raster list is written here, as
  // loading the copy would stop without it.
  run.write_rasters(run.dem_name() + "\n", "copy");
  const QelCosmoData copy = run.load("copy");
  EXPECT_EQ(copy.get_SampleNames(), data.get_SampleNames());
  EXPECT_EQ(copy.get_Nuclide(), data.get_Nuclide());
  for (int i = 0; i < data.get_NSamples(); ++i)
  {
    // The copies pass through text, so coordinates and concentrations are compared with a
    // tolerance.
    EXPECT_NEAR(copy.get_Latitude()[i], data.get_Latitude()[i], 1e-7);
    // This would also catch a copy that wrote standardised concentrations beside the old standard
    // name: the first sample would be scaled twice, to about 81758 instead of 90420.
    EXPECT_NEAR(copy.get_StandardisedConc()[i], data.get_StandardisedConc()[i], 1e-3);
  }
  EXPECT_EQ(copy.get_ThetaStep(), 45);
  EXPECT_EQ(copy.get_MuonScaling(), "Granger");
  EXPECT_FALSE(copy.get_WriteTopoShieldRaster());
  // The copy finds the atmosphere grids of the run it came from.
  EXPECT_EQ(copy.get_PathToAtmosphericData(), data.get_PathToAtmosphericData());
  // Loading a run writes its report, so both reports exist by now. They must be identical as text,
  // down to the printed digits.
  EXPECT_EQ(qeltest::read_file(run.path() + "copy.CRNParamReport"), qeltest::read_file(run.path() + "run.CRNParamReport"));
}

TEST(QelCosmoData, MissingInputsAreFatal)
{
  const struct { const char* missing; const char* message; } cases[] = {
      {"run_CRNData.csv", "FATAL ERROR: The crn file: "},
      {"run_CRNRasters.csv", "FATAL ERROR: The rasters file: "},
      {"run.CRNParam", "FATAL ERROR: The parameter file: "},
  };
  for (const auto& c : cases)
  {
    // Each case starts from a fresh run, because the file it removes would otherwise still be
    // missing in the next one.
    CosmoRun run(small_dem());
    standard_run(run, "");
    std::remove((run.path() + c.missing).c_str());
    const qeltest::CommandResult result =
        qeltest::run_in_child([&] { QelCosmoData data(run.path(), "run", QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1) << c.missing;
    EXPECT_TRUE(qeltest::contains(result.standard_output, c.message + run.path() + c.missing + "doesn't exist"))
        << result.standard_output;
  }
  // Atmosphere grids that are not where the parameter file says.
  CosmoRun run(small_dem());
  standard_run(run, "");
  // Written directly and not through write_parameters, which would put the valid atmosphere path
  // on the first line.
  qeltest::write_file(run.path() + "run.CRNParam", "path_to_atmospheric_data: " + run.path() + "nowhere\n");
  const qeltest::CommandResult result =
      qeltest::run_in_child([&] { QelCosmoData data(run.path(), "run", QelRasterReading()); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "FATAL ERROR: the data file \"" + run.path() + "nowhere/NCEP2.bin\" doesn't exist."));
  EXPECT_TRUE(qeltest::contains(result.standard_output, "are read from the folder path_to_atmospheric_data of \"" +
                                                            run.path() + "run.CRNParam\""));

  // A grid that is there but is no file says what it is.
  std::filesystem::create_directories(run.path() + "air/NCEP2.bin");
  qeltest::write_file(run.path() + "run.CRNParam", "path_to_atmospheric_data: " + run.path() + "air\n");
  const std::string stop = load_stop(run);
  EXPECT_TRUE(qeltest::contains(stop, "FATAL ERROR: the data file \"" + run.path() +
                                          "air/NCEP2.bin\" is a directory, not a file: the atmosphere grids"))
      << stop;
  // The path does exist, so the message for an absent grid must not be given here.
  EXPECT_FALSE(qeltest::contains(stop, "NCEP2.bin\" doesn't exist"));
}

TEST(QelCosmoData, NumbersThatAreNotFiniteAreFatalNamingTheFileLineAndKey)
{
  // Each case replaces one file of a good run; the parameter file's first
  // line is always the atmosphere path, so its own lines start at 2.
  const std::string samples_header = "Sample_name,Latitude,Longitude,Nuclide,Concentration,Uncertainty,Standardisation\n";
  const std::string soil_header = "sample_top_depth_cm,thickness,density\n";
  // Each row has the file to replace, its text and part of the expected message, with {} standing
  // for the run's path. Besides nan and inf there are values that overflow: 1e999 exceeds a double
  // and 99999999999 exceeds the largest 32-bit integer, 2147483647. The soil rows name S1, which
  // the standard run does not have, so a bad number stops the run even when its sample is unknown.
  const struct
  {
      const char* file;
      std::string text;
      std::string message;
  } cases[] = {
      {"run.CRNParam", "min_slope: nan\n", "the value \"nan\" of min_slope on line 2 of \"{}run.CRNParam\""},
      {"run.CRNParam", "theta_step: 30\nMIN_SLOPE: -inf\n", "the value \"-inf\" of MIN_SLOPE on line 3 of"},
      // Finite as a double, but beyond a 32-bit float.
      {"run.CRNParam", "min_slope: 1e39\n", "the value \"1e39\" of min_slope on line 2"},
      {"run.CRNParam", "source_threshold: inf\n", "the value \"inf\" of source_threshold on line 2"},
      {"run.CRNParam", "phi_step: 1e999\n", "the value \"1e999\" of phi_step on line 2"},
      {"run.CRNParam", "theta_step: 99999999999\n",
       "the value \"99999999999\" of theta_step on line 2 of \"{}run.CRNParam\" is not a number within the range "
       "of a 32-bit integer."},
      {"run_CRNData.csv", samples_header + "S1,63.1,15.0,Be10,1e5,1e3,07KNSTD\nS2,nan,15.0,Be10,1e5,1e3,07KNSTD\n",
       "the value \"nan\" of the column latitude on line 3 of \"{}run_CRNData.csv\" is not a finite number."},
      {"run_CRNData.csv", samples_header + "S1,63.1,inf,Be10,1e5,1e3,07KNSTD\n",
       "the value \"inf\" of the column longitude on line 2"},
      {"run_CRNData.csv", samples_header + "S1,63.1,15.0,Be10,1e999,1e3,07KNSTD\n",
       "the value \"1e999\" of the column concentration on line 2"},
      {"run_CRNData.csv", samples_header + "S1,63.1,15.0,Be10,1e5,-nan,07KNSTD\n",
       "the value \"-nan\" of the column uncertainty on line 2"},
      {"run_CRNRasters.csv", "{}dem,1e999,0\n",
       "the value \"1e999\" of the column snow shielding on line 1 of \"{}run_CRNRasters.csv\""},
      {"run_CRNRasters.csv", "{}dem\n{}dem,0,9e9999\n", "the value \"9e9999\" of the column self shielding on line 2"},
      {"run_CRNSoilInfo.csv", soil_header + "S1,inf,10,2.5\n",
       "the value \"inf\" of the column top depth on line 2 of \"{}run_CRNSoilInfo.csv\""},
      {"run_CRNSoilInfo.csv", soil_header + "S1,5,10,nan\n", "the value \"nan\" of the column density on line 2"},
  };
  const auto with_path = [](std::string text, const std::string& path) {
    // The search resumes after the inserted path, so a path that itself contained {} would not be
    // expanded again and the loop ends.
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + path.size()))
      text.replace(at, 2, path);
    return text;
  };
  for (const auto& c : cases)
  {
    CosmoRun run(small_dem());
    standard_run(run, "");
    const std::string text = with_path(c.text, run.path());
    if (std::string(c.file) == "run.CRNParam")
      run.write_parameters(text);
    else
      qeltest::write_file(run.path() + c.file, text);
    const qeltest::CommandResult result =
        qeltest::run_in_child([&] { QelCosmoData data(run.path(), "run", QelRasterReading()); });
    EXPECT_EQ(result.exit_status, 1) << c.text;
    // The leading line break requires the message to start a line of its own and not to follow
    // other text.
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\nFATAL ERROR: " + with_path(c.message, run.path())))
        << result.standard_output;
  }
  // Numbers as before: trailing text ignored, a value without a number 0.
  CosmoRun run(small_dem());
  // Numbers are read up to the first character that does not belong to them, giving 0.002 and 25.
  // Both values are acceptable, so neither is replaced by a default.
  standard_run(run, "min_slope: 0.002abc\nsource_threshold: 25x\n");
  qeltest::write_file(run.path() + "run_CRNSoilInfo.csv", soil_header + "S2,5cm,10,2500\n");
  const QelCosmoData data = run.load();
  EXPECT_FLOAT_EQ(data.get_MinSlope(), 0.002f);
  EXPECT_EQ(data.get_SourceThreshold(), 25);
  // S2 is a sample of the standard run, so its soil row is kept. "5cm" reads as 5, which gives 5 *
  // 2500 * 0.001 = 12.5 g/cm^2.
  ASSERT_EQ(data.get_SoilEffectiveDepth().size(), 1u);
  EXPECT_DOUBLE_EQ(data.get_SoilEffectiveDepth()[0], 5 * 2500 * 0.001);
}
