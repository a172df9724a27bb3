// Basin-averaged erosion rates of a synthetic run: three valleys at high
// latitude with samples on their channels, the full-shielding analysis, its
// results files, reruns from the "_Shield" and "_Spawned" file sets, nested
// basins and the basins printed for checking.
#include "CosmoDataFixtures.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cosmo/QelCosmoBasin.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "raster/QelIndexRaster.hpp"

using cosmodatafix::CosmoRun;
using cosmodatafix::Sample;

namespace
{
// These repeat the size of the dendritic DEM. The spawning test compares a cut DEM with their
// product of 2400 cells, and the nesting test shapes an array of nodata with them, so they must
// change whenever that DEM changes size.
constexpr int kRows = 40, kCols = 60;

QelRaster valleys() { return cosmodatafix::dendritic_dem(); }

// Samples at channel junctions of the dendritic landscape: "up" (row 17,
// column 21) lies inside the basin of "low" (33, 27), "west" (33, 8) and
// "east" (32, 43) drain other trunks, "away" lies off the DEM.
std::vector<Sample> valley_samples()
{
  // The order matters, because the tests address samples by index: low 0, west 1, away 2, up 3,
  // east 4. With "away" in the middle, an index that wrongly counts only the snapped samples shows
  // up, since "up" would then be 2 instead of 3. "up" alone uses Al26 and names a standardisation,
  // which the CRONUS line check relies on.
  return {{"low", 33, 27, "Be10", 150000, 4000},
          {"west", 33, 8, "Be10", 120000, 3000},
          {"away", -1000, 0, "Be10", 90000, 2000},
          {"up", 17, 21, "Al26", 700000, 20000, "KNSTD"},
          {"east", 32, 43, "Be10", 110000, 3000}};
}

// A complete set of input files for the valley samples, ready for run.load(). The directory and
// its files belong to the run member, so data loaded from it should be used while this object is
// alive.
struct ValleyRun
{
    // Optional text for the parameter file; when it is empty the run uses what write_parameters
    // does with an empty string.
    explicit ValleyRun(const std::string& parameters = "")
    {
      run.write_samples(valley_samples());
      // The row holds the DEM name alone, with no shielding raster, so an analysis of this run has
      // to compute topographic shielding itself. The checks of get_ShieldingComputations depend on
      // that.
      run.write_rasters(run.dem_name() + "\n");
      run.write_parameters(parameters);
    }
    // Declared after the constructor but initialised before its body runs, so the writes in the
    // body already have a directory and a DEM to refer to.
    CosmoRun run{valleys()};
};

// Takes the first entry of each sample's results, the rate itself. A sample with no results gives
// -1, which keeps positions aligned with sample indices and stays distinct from -9999, the rate of
// a sample that was analysed without success.
std::vector<double> rates_of(const QelCosmoData& data)
{
  std::vector<double> rates;
  for (const std::vector<double>& results : data.get_ErosionRateResults())
    rates.push_back(results.empty() ? -1 : results[0]);
  return rates;
}

// The point inversion of sample s's concentration at the given production
// scaling, unshielded and at the surface.
std::vector<double> quietly_point(QelCosmoData& data, int s, double scaling)
{
  QelRecordedReport guard;
  return data.full_CRN_erosion_analysis_point(data.get_StandardisedConc()[s], data.get_Nuclide()[s],
                                              data.get_StandardisedConcUncert()[s], 1, "Braucher", 0, 0, 1, scaling);
}

// Runs the body while a recorder takes its report messages, then drops them with the recorder.
// Tests that check messages declare a recorder of their own instead, since nothing recorded here
// can be read afterwards.
template <typename Body>
void quiet(Body body)
{
  QelRecordedReport guard;
  body();
}
}  // namespace

TEST(QelCosmoDataBasins, FullAnalysisGivesEverySnappedSampleAResultsRow)
{
  ValleyRun valley;
  QelCosmoData data = valley.run.load();
  // print_results writes what the analysis stored, so it has to follow calculate_erosion_rates on
  // the same object.
  quiet([&] {
    data.calculate_erosion_rates(1);
    data.print_results();
  });
  const auto& results = data.get_ErosionRateResults();
  // Index 2 is left out because "away" lies off the DEM and gets no results; it is checked
  // separately below.
  for (int s : {0, 1, 3, 4})
  {
    // The five entries are the rate, then the AMS, muon and production uncertainties, then the
    // total. The assertion stops the test before a shorter vector is indexed.
    ASSERT_EQ(results[s].size(), 5u) << s;
    EXPECT_GT(results[s][0], 0) << s;
    // The total is the root of the summed squares of the three parts: parts of 3, 4 and 12 would
    // give 13, not 19.
    EXPECT_NEAR(results[s][4], std::sqrt(results[s][1] * results[s][1] + results[s][2] * results[s][2] +
                                         results[s][3] * results[s][3]),
                1e-12);
  }
  EXPECT_TRUE(results[2].empty());
  // The inner basin lies inside the outer one.
  const cosmodatafix::Network network(valley.run.dem);
  // -1 marks a junction not found. The assertions after the loop stop the test before such a value
  // reaches is_upstream.
  int low = -1, up = -1;
  for (int j = 0; j < network.network.get_NJunctions(); ++j)
  {
    int row = 0, col = 0;
    network.cell_of_junction(j, row, col);
    if (row == 33 && col == 27)
      low = j;
    if (row == 17 && col == 21)
      up = j;
  }
  ASSERT_GE(low, 0);
  ASSERT_GE(up, 0);
  EXPECT_TRUE(network.is_upstream(low, up));

  const std::vector<std::string> lines = qeltest::file_lines(valley.run.path() + "run_CRNResults.csv");
  // Four heading lines come first, the last of them (index 3) holding the column names, followed
  // by one line for each of the four analysed samples.
  ASSERT_EQ(lines.size(), 4u + 4u);
  EXPECT_EQ(qeltest::fields_of(lines[3]).size(), 32u);
  std::vector<std::string> ids;
  for (std::size_t i = 4; i < lines.size(); ++i)
  {
    const std::vector<std::string> fields = qeltest::fields_of(lines[i]);
    ASSERT_EQ(fields.size(), 32u);
    // The first field is the sample's index in the sample file, not a running number of the
    // output, so the list checked below jumps from 1 to 3.
    ids.push_back(fields[0]);
    // The calculator rates exist for an analysed basin; rates in mm/kyr at
    // 2650 kg/m^3 are 1e7 / 2650 times those in g/cm^2/yr.
    EXPECT_GT(std::stod(fields[25]), 0);
    // 1 g/cm^2/yr is 10 kg/m^2/yr; divided by 2650 kg/m^3 that is 10/2650 m/yr, or 1e7/2650 =
    // 3773.6 mm/kyr. A rate of 0.001 thus becomes about 3.77 mm/kyr. The tolerance scales with the
    // value, so it is a relative one.
    EXPECT_NEAR(std::stod(fields[26]), std::stod(fields[25]) * 1e7 / 2650, 1e-6 * std::stod(fields[26]));
    EXPECT_NEAR(std::stod(fields[29]), std::stod(fields[7]) * 1e7 / 2650, 1e-6 * std::stod(fields[29]));
    EXPECT_NEAR(std::stod(fields[17]), std::stod(fields[16]) * std::stod(fields[12]), 1e-6);
    EXPECT_GT(std::stod(fields[31]), 0);  // basin relief
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"0", "1", "3", "4"}));
  const std::vector<std::string> cronus = qeltest::file_lines(valley.run.path() + "run_CRONUSInput.txt");
  ASSERT_EQ(cronus.size(), 11u + 4u);
  // Eleven heading lines precede the samples, and "away" has no line, so offset 2 is the third
  // analysed sample, "up", although its index is 3.
  EXPECT_TRUE(qeltest::contains(cronus[11 + 2], " 0 0 07KNSTD 700000 20000 KNSTD"));
  // The basin index raster keeps the inner basin's number inside it.
  const QelIndexRaster basins(valley.run.dem_name() + "_BASINS", "bil", QelRasterReading());
  // The raster stores sample indices. This cell belongs to the basins of both "low" (0) and "up"
  // (3), so reading 3 shows that the larger basin did not paint over the nested one.
  EXPECT_EQ(basins.get_data_element(17, 21), 3);
  EXPECT_EQ(basins.get_data_element(33, 27), 0);
  EXPECT_EQ(basins.get_data_element(33, 8), 1);
  // Shielding was computed once for the DEM and written beside it.
  EXPECT_EQ(data.get_ShieldingComputations(), 1);
  EXPECT_TRUE(qeltest::file_exists(valley.run.dem_name() + "_SH.bil"));
}

// A sample that no basin of a DEM can hold, off the DEM or on one of its
// nodata cells, is named with its line of the sample file, in the basic and
// in the full analysis.
TEST(QelCosmoDataBasins, SamplesOffTheDEMOrOnItsNodataAreNamed)
{
  QelRaster dem = valleys();
  // Makes a hole within the DEM's extent, so that the nodata case is tested apart from the
  // position outside the grid.
  dem.set_data_element(20, 30, -9999);
  CosmoRun run(dem);
  run.write_samples({{"low", 33, 27, "Be10", 150000, 4000},
                     {"away", -1000, 0, "Be10", 90000, 2000},
                     {"hole", 20, 30, "Be10", 90000, 2000}});
  run.write_rasters(run.dem_name() + "\n");
  run.write_parameters();
  const std::string samples = run.path() + "run_CRNData.csv";
  // Each method gets a freshly loaded object and its own recorder, so results and warnings of the
  // basic analysis cannot satisfy the checks of the full one.
  for (int method : {0, 1})
  {
    QelCosmoData data = run.load();
    QelRecordedReport guard;
    data.calculate_erosion_rates(method);
    const std::string out = guard.text(QelReportChannel::Warning);
    for (const auto& sample : {std::make_pair("away", 3), std::make_pair("hole", 4)})
    {
      EXPECT_TRUE(qeltest::contains(out, std::string("Warning: sample ") + sample.first + " (line " +
                                             std::to_string(sample.second) + " of \"" + samples + "\"), at latitude "))
          << method << " " << sample.first << "\n" << out;
    }
    const std::string off = "), lies outside the DEM " + run.dem_name() +
                            " or on a nodata cell of it; it has no basin and no erosion rate from this DEM.\n";
    // Counts the occurrences of the shared ending of the warning. Exactly two means that neither
    // sample is reported twice and that "low" is not reported at all.
    std::size_t named = 0;
    for (std::size_t at = out.find(off); at != std::string::npos; at = out.find(off, at + 1))
      ++named;
    EXPECT_EQ(named, 2u) << method << "\n" << out;
    EXPECT_TRUE(qeltest::contains(out, "Warning: sample away (line 3 of \"" + samples + "\"), at latitude 40 and "
                                       "longitude 10 (UTM easting "))
        << out;
    EXPECT_GT(data.get_ErosionRateResults()[0].size(), 0u) << method;
    EXPECT_TRUE(data.get_ErosionRateResults()[1].empty()) << method;
    EXPECT_TRUE(data.get_ErosionRateResults()[2].empty()) << method;
  }

  // On the DEM but with no channel of the order asked for: named too.
  run.write_parameters("threshold_stream_order: 9\n");
  QelCosmoData data = run.load();
  QelRecordedReport guard;
  data.calculate_erosion_rates(1);
  EXPECT_TRUE(guard.has(QelReportChannel::Warning, "Warning: sample low (line 2 of \"" + samples +
                                                      "\") lies on the DEM " + run.dem_name() +
                                                      " but no channel was found near it; it has no basin and no "
                                                      "erosion rate from this DEM.\n"))
      << guard.text();
  EXPECT_TRUE(data.get_ErosionRateResults()[0].empty());
}

TEST(QelCosmoDataBasins, RerunsFromShieldAndSpawnedFilesGiveTheSameRates)
{
  ValleyRun valley;
  QelCosmoData direct = valley.run.load();
  quiet([&] { direct.calculate_erosion_rates(1); });
  const std::vector<double> expected = rates_of(direct);

  QelCosmoData shielding = valley.run.load();
  quiet([&] { shielding.RunShielding(valley.run.path(), "run"); });
  // The row lists the DEM, the two constant shielding depths (both 0) and then the topographic
  // shielding raster that RunShielding produced.
  EXPECT_EQ(qeltest::file_lines(valley.run.path() + "run_Shield_CRNRasters.csv"),
            std::vector<std::string>{valley.run.dem_name() + ",0,0," + valley.run.dem_name() + "_SH"});
  QelCosmoData from_shield = valley.run.load("run_Shield");
  EXPECT_EQ(from_shield.get_RasterFilenames()[0][3], valley.run.dem_name() + "_SH");
  quiet([&] { from_shield.calculate_erosion_rates(1); });
  // The comparison is exact and covers the -1 of "away" too: a rerun that reads the stored
  // shielding must reproduce the direct run bit for bit, and the next check confirms that it
  // computed none.
  EXPECT_EQ(rates_of(from_shield), expected);
  EXPECT_EQ(from_shield.get_ShieldingComputations(), 0);

  // Spawned DEMs that take in the whole valley see the same horizon.
  QelCosmoData spawner = valley.run.load();
  // A padding of 100 cells exceeds both sides of the 40 by 60 DEM, so each box is clamped to the
  // full grid. With a small padding the ridges outside the box would be lost and shielding could
  // differ.
  quiet([&] { spawner.BasinSpawnerMaster(valley.run.path(), "run", 100); });
  const std::vector<std::string> spawned = qeltest::file_lines(valley.run.path() + "run_Spawned_CRNRasters.csv");
  // One row for each snapped sample; "away" has no basin to cut out and so no row.
  ASSERT_EQ(spawned.size(), 4u);
  EXPECT_EQ(spawned[0], valley.run.dem_name() + "/SpawnedBasin_low,0,0");
  QelCosmoData from_spawned = valley.run.load("run_Spawned");
  // Method 2 is the analysis of spawned basins, which matches each DEM to its sample through the
  // file name.
  quiet([&] { from_spawned.calculate_erosion_rates(2); });
  const std::vector<double> spawned_rates = rates_of(from_spawned);
  for (int s : {0, 1, 3, 4})
    EXPECT_DOUBLE_EQ(spawned_rates[s], expected[s]) << s;
  EXPECT_EQ(spawned_rates[2], -1);
}

TEST(QelCosmoDataBasins, SpawnedDEMsAreCutAroundTheirBasins)
{
  ValleyRun valley;
  QelCosmoData data = valley.run.load();
  quiet([&] { data.BasinSpawnerMaster(valley.run.path(), "run", 2); });
  // The western basin's box with two cells more on each side, clamped to
  // the DEM, cut from the filled DEM.
  const cosmodatafix::Network network(valley.run.dem);
  const int west_node = network.flow.get_NodeIndex_from_row_col(33, 8);
  int junction = -1;
  // Finds the junction sitting on the western sample's node. The basin constructor takes a
  // junction number, not a node index, so the two must not be mixed up.
  for (int j = 0; j < network.network.get_NJunctions(); ++j)
    if (network.network.get_Node_of_Junction(j) == west_node)
      junction = j;
  ASSERT_GE(junction, 0);
  const QelCosmoBasin basin(junction, network.flow, network.network, 1, 0, 1, 0);
  const QelRaster expected = basin.TrimPaddedRasterToBasin(2, network.flow, network.filled);
  const QelRaster west(valley.run.dem_name() + "/SpawnedBasin_west", "bil", QelRasterReading());
  EXPECT_EQ(west.get_NCols(), expected.get_NCols());
  EXPECT_EQ(west.get_NRows(), expected.get_NRows());
  // Guards against a cut that returns the whole DEM: the western box, even with its padding, must
  // hold fewer than 40 x 60 = 2400 cells.
  EXPECT_LT(west.get_NCols() * west.get_NRows(), kRows * kCols);
  EXPECT_EQ(qeltest::cells(west), qeltest::cells(expected));
  // The spawned analysis finds each DEM's sample by its name.
  QelCosmoData from_spawned = valley.run.load("run_Spawned");
  quiet([&] { from_spawned.calculate_erosion_rates(2); });
  for (int s : {0, 1, 3, 4})
    EXPECT_EQ(from_spawned.get_ErosionRateResults()[s].size(), 5u) << s;
}

TEST(QelCosmoDataBasins, SampleNamesStayInsideTheirDirectory)
{
  CosmoRun run(valleys());
  // The names try path separators, parent directories and a clash: "d up" loses its space and
  // would then share a file with "dup", so it receives the suffix -3, matching its index.
  run.write_samples({{"../../escape", 33, 27, "Be10", 150000, 4000},
                     {"a/b", 33, 8, "Be10", 120000, 3000},
                     {"dup", 32, 43, "Be10", 110000, 3000},
                     {"d up", 17, 21, "Be10", 110000, 3000}});
  run.write_rasters(run.dem_name() + "\n");
  run.write_parameters();
  QelCosmoData data = run.load();
  quiet([&] { data.BasinSpawnerMaster(run.path(), "run", 3); });
  std::vector<std::string> names = qeltest::list_directory(run.dem_name());
  // A directory listing has no guaranteed order. Sorting is by character code, which is why the
  // underscore names come first and "dup-3" stands before "dup.".
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected{"SpawnedBasin_____escape.bil", "SpawnedBasin_____escape.hdr",
                                          "SpawnedBasin_a_b.bil",        "SpawnedBasin_a_b.hdr",
                                          "SpawnedBasin_dup-3.bil",      "SpawnedBasin_dup-3.hdr",
                                          "SpawnedBasin_dup.bil",        "SpawnedBasin_dup.hdr"};
  EXPECT_EQ(names, expected);
  // Nothing was written above the run's directory.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(run.path()).parent_path().parent_path() / "escape.bil"));
  // The cleaned names must still lead back to their samples, including the two that differ only by
  // the suffix.
  QelCosmoData from_spawned = run.load("run_Spawned");
  quiet([&] { from_spawned.calculate_erosion_rates(2); });
  for (int s = 0; s < 4; ++s)
    EXPECT_EQ(from_spawned.get_ErosionRateResults()[s].size(), 5u) << s;
}

TEST(QelCosmoDataBasins, FlatLowlandBasinRateIsThePointRate)
{
  // A plane rising 1 m per cell from 1 m, at 63 degrees north, without
  // topographic shielding.
  CosmoRun run(cosmodatafix::utm_dem(30, 30, [](int row, int col) {
    // Elevations run from 1 m at row 29, column 0, to 1 + 0.01 x (29 x 30 + 2) = 9.72 m in row 0.
    // The term col % 3 makes every third column slightly lower than its neighbours, which gives
    // the flow distinct lines to follow.
    return 1.0f + 0.01f * static_cast<float>((29 - row) * 30 + col % 3);
  }));
  QelRasterMaker ones(run.dem);
  ones.set_to_constant_value(1);
  quiet([&] { ones.return_as_raster().write_raster(run.path() + "ones", "bil"); });
  run.write_samples({{"a", 20, 5, "Be10", 200000, 5000}, {"b", 25, 14, "Be10", 400000, 5000}});
  // Supplying a shielding raster of ones replaces the computed horizon, so the average shielding
  // is exactly 1.
  run.write_rasters(run.dem_name() + ",0,0," + run.path() + "ones\n");
  run.write_parameters();
  QelCosmoData data = run.load();
  quiet([&] { data.calculate_erosion_rates(1); });
  // Counts the samples that were compared. Since the loop skips samples without results, the check
  // after it keeps the test from passing with nothing compared.
  int analysed = 0;
  for (int s = 0; s < 2; ++s)
  {
    if (data.get_ErosionRateResults()[s].empty())
      continue;
    ++analysed;
    const double scaling = data.get_BasinQuantities().at(s).AverageProdScaling;
    const double shielding = data.get_BasinQuantities().at(s).AverageShielding;
    EXPECT_DOUBLE_EQ(shielding, 1);
    EXPECT_NEAR(scaling, 1, 0.02);
    // Feeds the basin's own average scaling to the point inversion. With nearly uniform production
    // and no shielding, averaging over the basin should change the rate by less than one part in a
    // million.
    const std::vector<double> point = quietly_point(data, s, scaling);
    EXPECT_LT(cosmodatafix::relative_difference(data.get_ErosionRateResults()[s][0], point[0]), 1e-6) << s;
  }
  EXPECT_EQ(analysed, 2);
}

TEST(QelCosmoDataBasins, NestingLevelsAndKnownRates)
{
  ValleyRun valley;
  QelCosmoData data = valley.run.load();
  std::map<int, std::list<int>> levels;
  quiet([&] { levels = data.calculate_nesting_map(); });
  // Snapped positions: low 0, west 1, up 2, east 3.
  ASSERT_EQ(levels.size(), 2u);
  // The lists hold positions among the snapped samples, not sample indices: position 2 is "up"
  // (index 3) and position 3 is "east" (index 4). Level 0 holds basins with no other sampled basin
  // inside; "low" contains "up" and so waits for level 1.
  EXPECT_EQ(levels[0], (std::list<int>{1, 2, 3}));
  EXPECT_EQ(levels[1], (std::list<int>{0}));
  // The report names the samples of the positions ("away" does not snap).
  QelRecordedReport guard;
  data.print_nesting_map_to_screen(levels);
  EXPECT_EQ(guard.text(QelReportChannel::Notice), guard.text());
  EXPECT_TRUE(qeltest::contains(guard.text(), "nesting level is: 0\nSamples in this level are: \nwest, up, east, \n"));
  EXPECT_TRUE(qeltest::contains(guard.text(), "nesting level is: 1\nSamples in this level are: \nlow, \n"));
  // Level 0 is solved first and its rates are carried into the next level's raster, where "low"
  // then fills the rest of its basin. The rasters take the prefix "out", while the result tables
  // keep the run's name "run".
  quiet([&] { data.cosmogenic_analysis_nested_build_erosion_rasters(levels, valley.run.path(), "out"); });
  const QelRaster level0(valley.run.path() + "out_LEVEL_0_KnownER", "bil", QelRasterReading());
  const QelRaster level1(valley.run.path() + "out_LEVEL_1_KnownER", "bil", QelRasterReading());
  // These are sample indices again, 3 for "up" and 0 for "low". The cast matches the float cells
  // of the raster.
  const float up_rate = static_cast<float>(data.get_ErosionRateResults()[3][0]);
  const float low_rate = static_cast<float>(data.get_ErosionRateResults()[0][0]);
  EXPECT_FLOAT_EQ(level0.get_data_element(17, 21), up_rate);
  // The outlet of "low" lies outside the level 0 basins, so it has no known rate yet.
  EXPECT_TRUE(level0.is_nodata(33, 27));
  EXPECT_FLOAT_EQ(level1.get_data_element(17, 21), up_rate);
  EXPECT_FLOAT_EQ(level1.get_data_element(33, 27), low_rate);
  EXPECT_TRUE(qeltest::file_exists(valley.run.path() + "run_LEVEL_0_CRNResults.csv"));
  EXPECT_TRUE(qeltest::file_exists(valley.run.path() + "run_LEVEL_1_CRNResults.csv"));
  // Shielding was computed once for the map's levels.
  EXPECT_EQ(data.get_ShieldingComputations(), 1);

  // Every basin over a known raster that holds nodata everywhere gives the
  // rates of the plain full analysis.
  QelCosmoData full = valley.run.load();
  quiet([&] { full.calculate_erosion_rates(1); });
  QelCosmoData over_known = valley.run.load();
  TNT::Array2D<float> nothing(kRows, kCols, -9999.0f);
  // The template carries the DEM's georeferencing over to the nodata array, so the known raster
  // lines up with the DEM cell by cell.
  QelRaster unknown = valley.run.dem.QelRasterTemplate(nothing);
  quiet([&] { over_known.full_shielding_CRN_concentration_predictor(over_known.get_RasterFilenames()[0],
                                                                     over_known.get_ShieldingDepthConstants()[0], unknown); });
  for (int s : {0, 1, 3, 4})
    EXPECT_LT(cosmodatafix::relative_difference(over_known.get_ErosionRateResults()[s][0],
                                                full.get_ErosionRateResults()[s][0]),
              1e-9)
        << s;
}

TEST(QelCosmoDataBasins, BasinsForChecking)
{
  ValleyRun valley;
  QelCosmoData data = valley.run.load();
  quiet([&] { data.print_basins_to_for_checking(); });
  const std::vector<std::string> key = qeltest::file_lines(valley.run.dem_name() + "_BasinKey.csv");
  ASSERT_EQ(key.size(), 5u);
  EXPECT_EQ(key[0], "basin_ID,sample_name,basin_area");
  EXPECT_EQ(qeltest::fields_of(key[1])[1], "low");
  const std::vector<std::string> info = qeltest::file_lines(valley.run.dem_name() + "_AllBasinsInfo.csv");
  ASSERT_EQ(info.size(), 5u);
  EXPECT_EQ(info[0], "latitude,longitude,outlet_latitude,outlet_longitude,outlet_junction,basin_key,sample_name");
  const QelIndexRaster basins(valley.run.dem_name() + "_AllBasins", "bil", QelRasterReading());
  // The value is the sample index 3, not the position 2 that "up" has among the snapped samples.
  EXPECT_EQ(basins.get_data_element(17, 21), 3);
  EXPECT_EQ(basins.get_data_element(33, 27), 0);
}

TEST(QelCosmoDataBasins, InvalidMethodRunsTheSpawnedAnalysis)
{
  ValleyRun valley;
  QelCosmoData data = valley.run.load();
  // The analysis ends the process with status 1 here, so it runs in a child whose exit status and
  // output can be examined without ending the test program.
  const qeltest::CommandResult result = qeltest::run_in_child([&] { data.calculate_erosion_rates(-1); });
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "Warning, you did not give a valid method flag. Assuming you've used spawned basins"));
  // "dem" names no sample.
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "LINE 2287 FATAL ERROR: Could not find sample!"));
}

TEST(QelCosmoDataBasins, ResultsWithoutAnalysisAndOfTheBasicAnalysis)
{
  ValleyRun valley;
  QelCosmoData data = valley.run.load();
  quiet([&] { data.print_results(); });
  // Without an analysis both files still appear but contain just their headings, 4 and 11 lines.
  EXPECT_EQ(qeltest::line_count(valley.run.path() + "run_CRNResults.csv"), 4u);
  EXPECT_EQ(qeltest::line_count(valley.run.path() + "run_CRONUSInput.txt"), 11u);
  // The basic analysis stores no basin averages: its calculator columns are
  // nodata rather than a rate of zero production.
  QelRecordedReport guard;
  data.calculate_erosion_rates(0);
  // The suffix goes into the file name, so this table does not replace the one printed before the
  // analysis.
  data.print_results("_basic");
  EXPECT_TRUE(guard.has(QelReportChannel::Warning, "has no basin-averaged scaling")) << guard.text();
  const std::vector<std::string> lines = qeltest::file_lines(valley.run.path() + "run_basic_CRNResults.csv");
  ASSERT_EQ(lines.size(), 8u);
  const std::vector<std::string> fields = qeltest::fields_of(lines[4]);
  EXPECT_EQ(fields[25], "-9999");
  EXPECT_EQ(fields[26], "-9999");
  // The rate itself is present, which shows that the nodata above comes from the missing basin
  // averages and not from a failed inversion.
  EXPECT_GT(std::stod(fields[7]), 0);
}

TEST(QelCosmoDataBasins, ASampleBetweenJunctionsDrainsItsOwnCatchment)
{
  // Three nodes below the junction at (33, 27), on the link to the next
  // junction: the basin is the catchment of that node, not the junction's.
  CosmoRun run(valleys());
  const cosmodatafix::Network network(run.dem);
  const std::vector<int> path = network.flow.get_flow_path(network.flow.get_NodeIndex_from_row_col(33, 27));
  // The path starts at the junction's own node, so index 3 is three steps downstream. The length
  // check makes that index valid and keeps it off the end of the path.
  ASSERT_GT(path.size(), 4u);
  int row = 0, col = 0;
  network.flow.retrieve_current_row_and_col(path[3], row, col);
  // Confirms the premise of the test: were this node a junction, the basin of the junction and
  // that of the node would be the same and nothing would be tested.
  for (int j = 0; j < network.network.get_NJunctions(); ++j)
    ASSERT_NE(network.network.get_Node_of_Junction(j), path[3]);
  run.write_samples({{"mid", row, col, "Be10", 150000, 4000}});
  run.write_rasters(run.dem_name() + "\n");
  run.write_parameters();
  QelCosmoData data = run.load();
  quiet([&] { data.print_basins_to_for_checking(); });
  const std::vector<std::string> key = qeltest::file_lines(run.dem_name() + "_BasinKey.csv");
  ASSERT_EQ(key.size(), 2u);
  const int catchment = network.flow.get_NContributingNodes()[path[3]];
  // A cell is 30 m by 30 m, or 900 m^2, so a catchment of 100 nodes would be listed as 90000.
  EXPECT_FLOAT_EQ(std::stof(qeltest::fields_of(key[1])[2]), catchment * 900.0f);
  const std::vector<int> painted =
      qeltest::cells(QelIndexRaster(run.dem_name() + "_AllBasins", "bil", QelRasterReading()));
  // The single sample has index 0, so the number of cells holding 0 must equal the number of nodes
  // draining through the chosen one.
  EXPECT_EQ(std::count(painted.begin(), painted.end(), 0), catchment);
}

// A sample whose basin rate is nodata has no rate in any column derived from
// it: not its uncertainties, not the single-point calculator rates or their
// mm/kyr forms. The basin means, which do not depend on the rate, stay.
TEST(QelCosmoDataBasins, SampleWithoutARateHasNodataInEveryDerivedColumn)
{
  ValleyRun valley;
  // Replaces the sample file that the constructor wrote, so it has to come before the load. The
  // second concentration is far too high for any erosion rate to explain.
  valley.run.write_samples({{"good", 33, 27, "Be10", 150000, 4000}, {"saturated", 33, 8, "Be10", 1e12, 3000}});
  QelCosmoData data = valley.run.load();
  quiet([&] {
    data.calculate_erosion_rates(1);
    data.print_results();
  });
  const auto& results = data.get_ErosionRateResults();
  // A row of five with a rate of -9999 differs from the empty row of an unsnapped sample: this one
  // was analysed and still gets a line in the table.
  ASSERT_EQ(results[1].size(), 5u);
  ASSERT_EQ(results[1][0], -9999);

  const std::vector<std::string> lines = qeltest::file_lines(valley.run.path() + "run_CRNResults.csv");
  ASSERT_EQ(lines.size(), 4u + 2u);
  const std::vector<std::string> header = qeltest::fields_of(lines[3]);
  const std::vector<std::string> good = qeltest::fields_of(lines[4]), saturated = qeltest::fields_of(lines[5]);
  ASSERT_EQ(saturated.size(), header.size());
  // Looks columns up by heading, so the test does not depend on their order. An unknown name gives
  // header.size(), which the loop rejects before it is used as an index.
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  for (const char* name : {"erate_g_percm2_peryr", "AMS_uncert", "muon_uncert", "production_uncert", "total_uncert",
                           "eff_erate_COSMOCALC", "erate_COSMOCALC_mmperkyr_rho2650",
                           "eff_erate_COSMOCALC_emulating_CRONUS", "erate_COSMOCALC_emulating_CRONUS_mmperkyr_rho2650",
                           "erate_mmperkyr_rho2650", "erate_totalerror_mmperkyr_rho2650"})
  {
    ASSERT_LT(column(name), header.size()) << name;
    EXPECT_EQ(saturated[column(name)], "-9999") << name;
    // The ordinary sample must have values in the same columns; otherwise a column that is nodata
    // for everyone would pass.
    EXPECT_NE(good[column(name)], "-9999") << name;
  }
  EXPECT_GT(std::stod(saturated[column("AvgProdScaling")]), 0);
  EXPECT_EQ(saturated[column("concentration")], "1e+12");
}
