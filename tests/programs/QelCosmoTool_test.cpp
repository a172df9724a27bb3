// End-to-end runs of the qelmo-cosmo-tool program on DEMs and point tables
// written by the tests, with synthetic atmosphere grids in the working
// directory.
#include "cosmo/QelCRNParameters.hpp"
#include "cosmo/QelCosmoRaster.hpp"
#include "cosmo/QelParticle.hpp"
#include "flow/QelFlowInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "landforms/QelRasterMaker.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "AtmosphereFixture.hpp"
#include "ProgramTables.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using qeltest::ScratchDir;
using qeltest::Table;
using qeltest::has_line;
using qeltest::read_table;
using qeltest::bil_cells;
using qeltest::write_utm_bil;

namespace
{
const char* const kProgram = "qelmo-cosmo-tool";
const float kNoData = -9999.0f;

// The shelf: a 3 x 6 grid of 10 m cells whose elevations are chosen for the
// snow curves and the sea removal.
//
//   row 0:   500   1000   1500   2000   3000   642.857
//   row 1:     0  30000  nodata  1200   1250   1300
//   row 2:   100    200    300    400    500    600
const int kShelfRows = 3, kShelfCols = 6;
const std::vector<float> kShelf = {500,  1000,  1500,    2000, 3000, 642.857f,  //
                                   0,    30000, kNoData, 1200, 1250, 1300,      //
                                   100,  200,   300,     400,  500,  600};

qeltest::CommandResult run_with(const ScratchDir& dir, const std::string& switches)
{
  return qeltest::run_program_on_driver(kProgram, dir, qeltest::scratch_driver_lines(dir, switches), " </dev/null");
}

// "latitude,longitude" of a cell centre of `dem`, to 12 digits.
std::string latlong_of_cell(const QelRaster& dem, int row, int col)
{
  QelCoordinateConverterLLandUTM converter;
  double latitude = 0, longitude = 0;
  dem.get_lat_and_long_locations(row, col, latitude, longitude, converter);
  return qel_format_general(latitude, 12) + "," + qel_format_general(longitude, 12);
}

// The files a run added to the directory, without its parameter file.
std::set<std::string> outputs_of_run(const ScratchDir& dir, const std::set<std::string>& before)
{
  std::set<std::string> added = qeltest::names_added(before, qeltest::directory_names(dir.path()));
  added.erase("run.driver");
  return added;
}
}  // namespace

// ---------------------------------------------------------------------------
// Help, citation and version
// ---------------------------------------------------------------------------

TEST(QelCosmoToolAnswers, VersionAndCitationNeedNoParameterFile)
{
  const struct
  {
      const char* word;
      const char* file;
      const char* contents;
      const char* line;
  } cases[] = {{"-v", "qelmo-cosmo-tool-version.txt", "0.9\n", "This is qelmo-cosmo-tool version number 0.9"},
               {"citation", "qelmo-cosmo-tool-citation.txt", "https://qelmoterrain.example.org/releases/0.9\n",
                "To cite this code, please use this citation: "}};
  for (const auto& c : cases)
  {
    const auto result = qeltest::expect_answer_file(kProgram, c.word, c.file, c.contents);
    EXPECT_TRUE(has_line(result.standard_output, "|| Welcome to the QelmoTerrain cosmogenic tool!        ||"));
    EXPECT_TRUE(has_line(result.standard_output, c.line)) << result.standard_output;
  }
}

TEST(QelCosmoToolAnswers, HelpListsTheHundredAndSevenKeysOnceEach)
{
  ScratchDir dir;
  const auto result = qeltest::run_program(kProgram, dir.path(), "--help");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "./qelmo-cosmo-tool-README.csv"));
  const qeltest::HelpTable help = qeltest::read_help_table(dir.file("qelmo-cosmo-tool-README.csv"));
  std::map<std::string, std::vector<std::string>> by_key = help.ByKey;
  const std::map<std::string, int>& per_type = help.PerType;
  EXPECT_EQ(by_key.size(), 107u);
  EXPECT_EQ(per_type, (std::map<std::string, int>{{"bool", 39}, {"float", 35}, {"int", 8}, {"string", 25}}));

  const struct
  {
      const char* key;
      const char* type;
      const char* default_text;
  } rows[] = {{"remove_seas", "bool", "true"},
              {"calculate_using_muons_and_errors", "bool", "true"},
              {"snow_SlopeDescend", "float", "-0.03"},
              {"min_slope_for_fill", "float", "0.0001"},
              {"rock_density_kg_m3", "float", "2650"},
              {"step_change_contributing_pixels", "int", "500"},
              {"CRN_adjustment_data_file", "string", "CRN_adjustment_data_out.csv"},
              {"muon_scheme_for_prediction", "string", "BraucherBorchers"},
              // Keys no block reads are listed all the same.
              {"quartz_content_raster_prefix", "string", "NULL"},
              {"threshold_stream_order_for_snapping", "int", "2"},
              // NULL names the table under the output prefix.
              {"cosmo_accumulated_concentration_points_fname", "string", "NULL"}};
  for (const auto& r : rows)
  {
    ASSERT_EQ(by_key.count(r.key), 1u) << r.key;
    EXPECT_EQ(by_key[r.key][1], r.type) << r.key;
    EXPECT_EQ(by_key[r.key][2], r.default_text) << r.key;
    EXPECT_FALSE(by_key[r.key][3].empty()) << r.key;
  }
  // The uplift rates of the step change are read in m/yr, and say so.
  for (const char* key : {"step_change_uplift_old", "step_change_uplift_new"})
    EXPECT_TRUE(qeltest::contains(by_key[key][3], "m/yr")) << by_key[key][3];
}

// ---------------------------------------------------------------------------
// Inputs that stop the run, and runs that do nothing
// ---------------------------------------------------------------------------

TEST(QelCosmoToolFailures, BadInputsStopWithStatusOneAndWriteNothing)
{
  enum class Dem { Valid, Missing, Truncated };
  const struct
  {
      const char* label;
      Dem dem;
      std::string switches;
      std::string driver;
      std::string message;
  } cases[] = {
      {"missing parameter file", Dem::Valid, "", "nothere.driver",
       "\nFATAL ERROR: The parameter file \"DIR/nothere.driver\" doesn't exist\n"},
      {"missing DEM", Dem::Missing, "", "run.driver", "FATAL ERROR: the header file \"DIR/dem.hdr\" doesn't exist"},
      {"truncated DEM", Dem::Truncated, "", "run.driver", "DIR/dem.bil"},
      {"bool given a word", Dem::Valid, "write_hillshade: yes\n", "run.driver",
       "the parameter \"write_hillshade\" has the value \"yes\""},
      {"thinning by nothing", Dem::Valid, "thinning_factor_for_sampling: 0\n", "run.driver",
       "the parameter \"thinning_factor_for_sampling\" is 0; it must be at least 1."},
      {"negative spawn padding", Dem::Valid, "spawn_padding_pixels: -1\n", "run.driver",
       "the parameter \"spawn_padding_pixels\" is -1; it must be at least 0."},
      {"m/n at which chi underflows", Dem::Valid, "m_over_n: 100\n", "run.driver",
       "the parameter \"m_over_n\" is 100; it must be at most"},
      {"test site without production", Dem::Valid, "CRN_adjustment_timeseries: true\ntotal_shielding_test: 0\n",
       "run.driver", "the parameter \"total_shielding_test\" is 0; it must be greater than 0 and at most 200."},
      {"test site of negative production", Dem::Valid, "total_shielding_test: -0.5\n", "run.driver",
       "the parameter \"total_shielding_test\" is -0.5; it must be greater than 0 and at most 200."},
      {"unset burn table", Dem::Valid, "burn_raster_to_csv: true\nburn_raster_prefix: dem\n", "run.driver",
       "FATAL ERROR: in the parameter file \"DIR/run.driver\" the parameter \"csv_to_burn_name\" names no table (it "
       "is NULL), but qelmo-cosmo-tool needs one for burn_raster_to_csv: true"},
      {"missing burn table", Dem::Valid,
       "burn_raster_to_csv: true\nburn_raster_prefix: dem\ncsv_to_burn_name: gone.csv\n", "run.driver",
       "FATAL ERROR: Trying to load csv data file, but the file"},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    if (c.dem != Dem::Missing)
      write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
    if (c.dem == Dem::Truncated)
      std::filesystem::resize_file(dir.file("dem.bil"), kShelfRows * kShelfCols * 4 - 8);
    qeltest::write_file(dir.file("run.driver"), qeltest::scratch_driver_lines(dir, c.switches));
    const std::string message = qeltest::with_scratch_path(c.message, dir);
    const auto before = qeltest::directory_names(dir.path());
    const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' " + c.driver);
    EXPECT_EQ(result.exit_status, 1) << c.label << "\n" << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, message)) << c.label << "\n" << result.standard_output;
    EXPECT_EQ(qeltest::directory_names(dir.path()), before) << c.label;
  }
}

TEST(QelCosmoToolStartup, NoSwitchReadsTheDemAndWritesNothing)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
  const auto before = qeltest::directory_names(dir.path());
  // Keys the table does not hold are ignored; min_slope_for_fill is one key.
  const auto result = run_with(dir, "no_such_key: 3\nmin_slope_for_fill: 0.001\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "Read filename is: " + dir.path() + "/dem"));
  EXPECT_TRUE(has_line(result.standard_output, "Got the dem: " + dir.path() + "/dem"));
  EXPECT_TRUE(has_line(result.standard_output, std::string(31, '=')));
  // The program's last line, then the ignored key repeated.
  const std::vector<std::string> lines = qeltest::lines_of(result.standard_output);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "I'm all finished! Have a nice day.");
  EXPECT_EQ(lines.back(), "Warning: the parameter file " + dir.path() +
                              "/run.driver gave 1 key that this program does not use, ignored in this run: \"no_such_key\".");
  EXPECT_TRUE(outputs_of_run(dir, before).empty());
}

TEST(QelCosmoToolStartup, OnlyCheckingParametersStopsAfterTheCleanedDem)
{
  for (bool print_cleaned : {false, true})
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
    std::filesystem::create_directory(dir.file("out"));
    const std::string switches = std::string("only_check_parameters: true\nwrite_hillshade: true\n") +
                                 "calculate_snow_shielding: true\nwrite fname: clean\n" +
                                 (print_cleaned ? "print_raster_without_seas: true\n" : "");
    qeltest::write_file(dir.file("run.driver"), "read path: " + dir.path() + "/\nread fname: dem\nwrite path: " +
                                                    dir.path() + "/out/\n" + switches);
    const auto result = qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' run.driver");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<std::string> lines = qeltest::lines_of(result.standard_output);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "You set the only_check_parameters flag to true; I have only printed");
    EXPECT_EQ(lines.back(), "the parameters to file and am now exiting.");
    const std::set<std::string> expected =
        print_cleaned ? std::set<std::string>{"clean.bil", "clean.hdr"} : std::set<std::string>{};
    EXPECT_EQ(qeltest::directory_names(dir.file("out")), expected);
  }
}

// ---------------------------------------------------------------------------
// DEM cleaning, snow shielding, burning and hillshade
// ---------------------------------------------------------------------------

TEST(QelCosmoToolDem, SeasAndPeaksBecomeNodataInTheCleanedDem)
{
  const struct
  {
      const char* switches;
      bool written;
      std::vector<int> nodata_cells;  // row-major indices of the shelf
  } cases[] = {
      // Exactly 0 and exactly 30000 go, as does the nodata cell.
      {"print_raster_without_seas: true\n", true, {6, 7, 8}},
      {"print_raster_without_seas: true\nminimum_elevation: 500\nmaximum_elevation: 2000\n", true,
       {0, 3, 4, 6, 7, 8, 12, 13, 14, 15, 16}},
      // Without sea removal nothing is written.
      {"print_raster_without_seas: true\nremove_seas: false\n", false, {}},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
    const auto result = run_with(dir, c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    ASSERT_EQ(qeltest::file_exists(dir.file("run.bil")), c.written) << c.switches;
    if (!c.written)
      continue;
    const std::vector<float> cleaned = bil_cells(dir.file("run"));
    for (std::size_t i = 0; i < kShelf.size(); ++i)
    {
      const bool nodata = std::find(c.nodata_cells.begin(), c.nodata_cells.end(), static_cast<int>(i)) !=
                          c.nodata_cells.end();
      EXPECT_EQ(cleaned[i], nodata ? kNoData : kShelf[i]) << c.switches << " cell " << i;
    }
  }
  // A minimum above the maximum leaves no data: the run stops before writing.
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
  const auto emptied =
      run_with(dir, "print_raster_without_seas: true\nminimum_elevation: 2000\nmaximum_elevation: 100\n");
  EXPECT_EQ(emptied.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(emptied.standard_output, "has no data cells after conditioning"))
      << emptied.standard_output;
  EXPECT_FALSE(qeltest::file_exists(dir.file("run.bil")));
}

TEST(QelCosmoToolSnow, BilinearAndRichardsCurvesOverTheCleanedDem)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
  auto result = run_with(dir, "calculate_snow_shielding: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  std::vector<float> snow = bil_cells(dir.file("run_SnowBL"));
  // Rising 0.035 g/cm^2 per m to 30 at 1500 m, falling 0.03 per m above:
  // 0 at 642.857 m and below, and at 2500 m and above.
  const std::vector<float> expected_top = {0, 12.5f, 30, 15, 0, 0};
  for (int col = 0; col < kShelfCols; ++col)
    EXPECT_NEAR(snow[static_cast<std::size_t>(col)], expected_top[static_cast<std::size_t>(col)], 1e-3) << col;
  // The sea cells and the nodata cell stay nodata.
  for (int cell : {6, 7, 8})
    EXPECT_EQ(snow[static_cast<std::size_t>(cell)], kNoData) << cell;
  EXPECT_NEAR(snow[9], (1200 - 1500) * 0.035 + 30, 1e-3);

  // The Richards curve A (1 + v e^(K (lambda - z)))^(-1/v) with
  // K = (mu / A) (1 + v)^(1/v + 1), under the same name.
  result = run_with(dir, "calculate_snow_shielding: true\nsnowpack_method: Richards\nsnow_lambda: 1000\n"
                         "snow_MaximumSlope: 0.02\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  snow = bil_cells(dir.file("run_SnowBL"));
  const double A = 30, mu = 0.02, v = 0.5, lambda = 1000;
  const double K = (mu / A) * std::pow(1 + v, 1 / v + 1);
  for (int col = 0; col < kShelfCols; ++col)
  {
    const double z = kShelf[static_cast<std::size_t>(col)];
    EXPECT_NEAR(snow[static_cast<std::size_t>(col)], A * std::pow(1 + v * std::exp(K * (lambda - z)), -1 / v), 1e-3)
        << col;
  }
  EXPECT_EQ(snow[6], kNoData);
}

TEST(QelCosmoToolSnow, MethodNamesAreCaseSensitive)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
  const auto before = qeltest::directory_names(dir.path());
  const auto result = run_with(dir, "calculate_snow_shielding: true\nsnowpack_method: bilinear\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "You did not give me a valid snow shielding method. "));
  EXPECT_TRUE(has_line(result.standard_output, "Options are Richards or Bilinear"));
  EXPECT_TRUE(outputs_of_run(dir, before).empty());
}

TEST(QelCosmoToolBurning, DemElevationsBurnedIntoAPointTableAndItsGeoJson)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
  // Two points at cell centres of row 0 (UTM zone 16 N, corner 500000,
  // 4000000, 10 m cells) given as latitude and longitude, and one far away.
  const QelRaster dem(dir.file("dem"), "bil", QelRasterReading());
  const std::string table = "latitude,longitude,name\n" + latlong_of_cell(dem, 0, 1) + ",p1\n" +
                            latlong_of_cell(dem, 0, 3) + ",p3\n10,10,far\n";
  qeltest::write_file(dir.file("points.csv"), table);
  const auto result = run_with(dir, "burn_raster_to_csv: true\nburn_raster_prefix: dem\ncsv_to_burn_name: points.csv\n"
                                    "convert_csv_to_geojson: true\nburn_data_csv_column_header: height\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table burned = read_table(dir.file("run_burned.csv"));
  ASSERT_EQ(burned.rows.size(), 3u);
  EXPECT_EQ(burned.number(0, "height"), 1000);
  EXPECT_EQ(burned.number(1, "height"), 2000);
  // Off the raster: its nodata value, as a number.
  EXPECT_EQ(burned.number(2, "height"), -9999);
  EXPECT_TRUE(qeltest::is_valid_json(dir.file("run_csv_burned.geojson")));
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_burned.geojson")));
}

TEST(QelCosmoToolBurning, NullRasterBurnsNothing)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
  const auto before = qeltest::directory_names(dir.path());
  const auto result = run_with(dir, "burn_raster_to_csv: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "Burn raster doesn't exist so I didn't do anything."));
  EXPECT_TRUE(outputs_of_run(dir, before).empty());
}

TEST(QelCosmoToolHillshade, HillshadeOfTheCleanedDemHasNodataWhereTheSeasWere)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
  const auto result = run_with(dir, "write_hillshade: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> shade = bil_cells(dir.file("run_hs"));
  ASSERT_EQ(shade.size(), kShelf.size());
  for (int cell : {6, 7, 8})
    EXPECT_EQ(shade[static_cast<std::size_t>(cell)], kNoData) << cell;
  // The same as the library's hillshade of the cleaned DEM.
  QelRaster cleaned = qeltest::raster_of(kShelfRows, kShelfCols, kShelf);
  cleaned = cleaned.mask_to_nodata_using_threshold(0, true).mask_to_nodata_using_threshold(30000, false);
  EXPECT_EQ(shade, qeltest::cells(cleaned.hillshade(45, 315, 1)));
}

// ---------------------------------------------------------------------------
// Forward models over a valley
// ---------------------------------------------------------------------------

namespace
{
// The valley: a V-shaped valley along the centre column draining south off
// the grid's last row, 10 m cells. Hillsides rise 5 m per cell from the
// valley floor, which falls 1 m per cell downstream to 1000 m. The corner
// cell (0, 0) is nodata.
const int kRows = 30, kCols = 21, kCentre = 10;

std::vector<float> valley_cells()
{
  std::vector<float> values;
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col)
      values.push_back(row == 0 && col == 0 ? kNoData
                                            : 1000.0f + 5.0f * static_cast<float>(std::abs(col - kCentre)) +
                                                  static_cast<float>(kRows - 1 - row));
  return values;
}

// A scratch directory holding the valley DEM and the synthetic atmosphere
// (uniform 1013.25 hPa and 15 deg C) that the program reads from "./".
struct ValleyRun
{
    ScratchDir dir;
    ValleyRun()
    {
      write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
      qeltest::write_standard_atmosphere(dir.path() + "/");
    }
    qeltest::CommandResult run(const std::string& switches) const { return run_with(dir, switches); }
    std::vector<float> raster(const std::string& name) const { return bil_cells(dir.file(name)); }
    QelRaster dem() const { return QelRaster(dir.file("dem"), "bil", QelRasterReading()); }
};

// The steady-state surface 10Be concentration at erosion rate E (g/cm^2/yr)
// of a site whose production scaling is S, with BraucherBorchers muons.
double steady_10Be(double E, double S)
{
  QelCRNParameters params;
  params.set_BraucherBorchers_parameters();
  params.scale_F_values(S, {true, false, false, false});
  QelCRNParticle particle;
  particle.create(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  particle.update_10Be_SSfull(E, params);
  return particle.Conc_10Be;
}
}  // namespace

TEST(QelCosmoToolRasters, ProductionAndPressureRastersNeedNoCosmogenicRun)
{
  ValleyRun valley;
  const auto result = valley.run("print_production_raster: true\nprint_pressure_raster: true\n"
                                 "cosmo_parameter_prefix: missing_run\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  QelRaster dem = valley.dem();
  QelCosmoRaster cosmo(dem);
  EXPECT_EQ(valley.raster("run_PROD"), qeltest::cells(cosmo.calculate_production_raster(dem, valley.dir.path() + "/")));
  const std::vector<float> pressure = valley.raster("run_ATMPRESSURE");
  EXPECT_EQ(pressure, qeltest::cells(cosmo.calculate_atm_pressure_raster(dem, valley.dir.path() + "/")));
  EXPECT_EQ(pressure[0], kNoData);
  // The standard atmosphere: lower pressure higher up.
  EXPECT_LT(pressure[1], pressure[kRows * kCols - 1]);
  EXPECT_GT(pressure[kRows * kCols - 1], 850);
  EXPECT_LT(pressure[kRows * kCols - 1], 950);
}

TEST(QelCosmoToolRasters, MissingAtmosphereGridsStopNamingTheFile)
{
  ScratchDir dir;
  write_utm_bil(dir.file("dem"), kRows, kCols, valley_cells());
  // Checked before the first output: the hillshade block comes earlier.
  for (const char* switches : {"print_pressure_raster: true\n", "calculate_CRN_concentration_raster: true\n",
                               "calculate_erosion_rates_new: true\n",
                               "transient_column_calculator: true\ncolumn_mode: full_transient\n"})
  {
    const auto before = qeltest::directory_names(dir.path());
    const auto result = run_with(dir, std::string("write_hillshade: true\n") + switches);
    EXPECT_EQ(result.exit_status, 1) << switches;
    EXPECT_TRUE(has_line(result.standard_output,
                         "FATAL ERROR: the data file \"./NCEP2.bin\" doesn't exist. The atmosphere grids NCEP2.bin "
                         "and NCEP_hgt.bin are read from the directory the program is started in (no key sets it "
                         "for the production, pressure, concentration and column blocks); python3 "
                         "scripts/make-standard-atmosphere.py <folder> writes a uniform standard atmosphere there."))
        << result.standard_output;
    EXPECT_TRUE(outputs_of_run(dir, before).empty()) << switches;
  }
  // A run with no block that reads the grids needs none.
  EXPECT_EQ(run_with(dir, "write_hillshade: true\n").exit_status, 0);
}

TEST(QelCosmoToolConcentration, SteadyStateOfEveryCellAtItsProductionScaling)
{
  ValleyRun valley;
  const auto result = valley.run("calculate_CRN_concentration_raster: true\nprint_production_raster: true\n"
                                 "effective_erosion_rate: 0.002\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> production = valley.raster("run_PROD");
  const std::vector<float> concentration = valley.raster("run_CONC");
  const std::vector<float> dem = valley_cells();
  for (std::size_t i = 0; i < dem.size(); ++i)
  {
    ASSERT_EQ(concentration[i] == kNoData, dem[i] == kNoData) << i;
    if (dem[i] != kNoData && i % 37 == 1)
    {
      EXPECT_NEAR(concentration[i], steady_10Be(0.002, production[i]), 1e-5 * concentration[i]) << i;
    }
  }
  // Named rasters are read from the read path: a snow pack of 20 g/cm^2
  // over every cell lowers every concentration.
  QelRaster snow = valley.dem();
  QelRasterMaker maker(snow);
  maker.set_to_constant_value(20);
  maker.return_as_raster().write_raster(valley.dir.file("snow"), "bil");
  ASSERT_EQ(valley.run("calculate_CRN_concentration_raster: true\neffective_erosion_rate: 0.002\n"
                       "snow_shielding_raster_prefix: snow\ncosmo_concentration_raster_prefix: snowy\n")
                .exit_status,
            0);
  const std::vector<float> snowy = valley.raster("snowy");
  for (std::size_t i = 1; i < dem.size(); ++i)
    EXPECT_LT(snowy[i], concentration[i]) << i;
}

// A DEM whose nodata value is 0: a shielding depth of 0 (the default) is a
// depth, not nodata, so every data cell has its concentration, the same as
// on the DEM with nodata -9999, and the outputs carry a nodata value no
// result can have.
TEST(QelCosmoToolConcentration, DemWithNodataZeroKeepsResultsOfZeroShielding)
{
  ValleyRun reference;
  ASSERT_EQ(reference.run("calculate_CRN_concentration_raster: true\n").exit_status, 0);
  const std::vector<float> expected = reference.raster("run_CONC");

  ValleyRun valley;
  std::vector<float> cells = valley_cells();
  for (float& cell : cells)
    if (cell == kNoData)
      cell = 0;
  write_utm_bil(valley.dir.file("dem"), kRows, kCols, cells);
  std::string header = qeltest::read_file(valley.dir.file("dem.hdr"));
  const std::size_t at = header.find("data ignore value = -9999");
  ASSERT_NE(at, std::string::npos) << header;
  header.replace(at, std::string("data ignore value = -9999").size(), "data ignore value = 0");
  qeltest::write_file(valley.dir.file("dem.hdr"), header);

  const auto result = valley.run("calculate_CRN_concentration_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(valley.raster("run_CONC"), expected);
  EXPECT_TRUE(qeltest::contains(qeltest::read_file(valley.dir.file("run_CONC.hdr")), "data ignore value = -9999"));
}

// A nuclide the models do not know would be computed as 10Be: the run
// stops before any output.
TEST(QelCosmoToolConcentration, UnknownNuclideForPredictionStopsBeforeAnyOutput)
{
  ValleyRun valley;
  for (const char* block : {"calculate_CRN_concentration_raster: true\n", "calculate_erosion_rates_new: true\n",
                            "transient_column_calculator: true\ncolumn_mode: steady_state\n"})
    for (const char* nuclide : {"U235", "be10"})
    {
      const auto before = qeltest::directory_names(valley.dir.path());
      const auto result =
          valley.run(std::string("write_hillshade: true\n") + block + "nuclide_for_prediction: " + nuclide + "\n");
      EXPECT_EQ(result.exit_status, 1) << block << nuclide;
      EXPECT_TRUE(has_line(result.standard_output,
                           std::string("FATAL ERROR: nuclide_for_prediction is \"") + nuclide + "\", which is not "
                           "known; the known nuclides are Be10, Al26 and C14 (names are case-sensitive). No "
                           "concentration or rate is computed for another nuclide in its place."))
          << result.standard_output;
      EXPECT_TRUE(outputs_of_run(valley.dir, before).empty()) << block << nuclide;
    }
  EXPECT_EQ(valley.run("calculate_CRN_concentration_raster: true\nnuclide_for_prediction: C14\n").exit_status, 0);
}

TEST(QelCosmoToolConcentration, LoadedProductionRasterIsReadFromTheReadPrefix)
{
  ValleyRun valley;
  // read path + read fname + production_raster_suffix: dem_SCALING.
  QelRaster dem = valley.dem();
  QelRasterMaker maker(dem);
  maker.set_to_constant_value(2.5f);
  maker.return_as_raster().write_raster(valley.dir.file("dem_SCALING"), "bil");
  const std::string switches = "calculate_CRN_concentration_raster: true\nload_production_raster: true\n"
                               "production_raster_suffix: _SCALING\n";
  const auto result = valley.run(switches);
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "The production raster filename is: " + valley.dir.file("dem_SCALING")));
  const std::vector<float> concentration = valley.raster("run_CONC");
  for (std::size_t i : {std::size_t(1), std::size_t(300), std::size_t(kRows * kCols - 1)})
    EXPECT_NEAR(concentration[i], steady_10Be(0.01, 2.5), 1e-5 * concentration[i]) << i;

  // No such raster: the run stops.
  const auto missing = valley.run(switches + "production_raster_suffix: _NONE\n");
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(missing.standard_output, valley.dir.file("dem_NONE"))) << missing.standard_output;
}

TEST(QelCosmoToolAccumulation, CatchmentMeansOfAConstantErosionRate)
{
  ValleyRun valley;
  ASSERT_EQ(valley.run("calculate_CRN_concentration_raster: true\n").exit_status, 0);
  const auto result = valley.run("calculate_accumulated_CRN_concentration: true\n"
                                 "cosmo_concentration_raster_prefix: run_CONC\n"
                                 "calculate_average_erosion_from_erosion_raster: true\n"
                                 "print_outlet_accumulated_concentration: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> concentration = valley.raster("run_CONC");
  const std::vector<float> accumulated = valley.raster("run_ACCCONC");
  const std::vector<float> average = valley.raster("run_AVGEROS");

  // With one erosion rate everywhere, a node's accumulated concentration is
  // the plain mean over its catchment.
  QelRaster filled = valley.dem();
  float min_slope = 0.0001f;
  filled = filled.fill(min_slope);
  const QelFlowInfo flow = qeltest::route_no_flux(filled);
  for (int node = 0; node < flow.get_NDataNodes(); node += 7)
  {
    double sum = 0;
    const std::vector<int> upslope = flow.get_upslope_nodes(node);
    for (int member : upslope)
    {
      int row = 0, col = 0;
      flow.retrieve_current_row_and_col(member, row, col);
      sum += concentration[static_cast<std::size_t>(row * kCols + col)];
    }
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    const std::size_t cell = static_cast<std::size_t>(row * kCols + col);
    EXPECT_NEAR(accumulated[cell], sum / static_cast<double>(upslope.size()), 1e-4 * accumulated[cell]) << node;
    EXPECT_NEAR(average[cell], 0.01, 1e-7) << node;
  }
  // The outlet table: one row for the outlet of every basin of the DEM.
  const Table outlets = read_table(valley.dir.file("run_ACCCONC_pts.csv"));
  EXPECT_EQ(outlets.header, (std::vector<std::string>{"id", "x", "y", "latitude", "longitude", "Be10_CONC"}));
  ASSERT_EQ(outlets.rows.size(), flow.get_BaseLevelNodes().size());
  for (std::size_t i = 0; i < outlets.rows.size(); ++i)
  {
    const int node = static_cast<int>(outlets.number(i, "id"));
    EXPECT_EQ(flow.get_BaseLevelNodes()[i], node);
    int row = 0, col = 0;
    flow.retrieve_current_row_and_col(node, row, col);
    EXPECT_NEAR(outlets.number(i, "Be10_CONC"), accumulated[static_cast<std::size_t>(row * kCols + col)],
                1e-6 * outlets.number(i, "Be10_CONC"));
  }
}

TEST(QelCosmoToolAccumulation, AccumulationWithoutAConcentrationRasterStops)
{
  ValleyRun valley;
  // The check comes before the first output of the run.
  const auto result = valley.run("calculate_accumulated_CRN_concentration: true\nwrite_hillshade: true\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(has_line(result.standard_output,
                       "You have asked me to accumulate cosmo but you didn't give me a concentration raster"));
  EXPECT_TRUE(has_line(result.standard_output,
                       "FATAL ERROR: in the parameter file \"" + valley.dir.file("run.driver") +
                           "\" the parameter \"cosmo_concentration_raster_prefix\" names no raster (it is NULL), but "
                           "qelmo-cosmo-tool needs one for calculate_accumulated_CRN_concentration: true (the "
                           "concentration raster it accumulates, such as the _CONC raster of "
                           "calculate_CRN_concentration_raster); set it to the name of a raster in the read path \"" +
                           valley.dir.path() + "/\", without extension"))
      << result.standard_output;
  EXPECT_FALSE(qeltest::file_exists(valley.dir.file("run_ACCCONC.bil")));
  EXPECT_FALSE(qeltest::file_exists(valley.dir.file("run_hs.bil")));
}

// The accumulated outputs are names in the write path: a ".." component
// would put them above it.
TEST(QelCosmoToolAccumulation, OutputNamesWithADotDotComponentStopBeforeAnyOutput)
{
  const struct
  {
      const char* key;
      const char* value;
  } cases[] = {{"cosmo_accumulated_concentration_raster_prefix", "../up"},
               {"cosmo_accumulated_concentration_raster_prefix", "sub/../../up"},
               {"cosmo_accumulated_concentration_points_fname", "../pts.csv"},
               {"cosmo_accumulated_concentration_points_fname", ".."}};
  for (const auto& c : cases)
  {
    ValleyRun valley;
    const auto before = qeltest::directory_names(valley.dir.path());
    // The DEM without its seas is the first file a run writes: the stop
    // comes before it.
    const auto result = valley.run(std::string("write_hillshade: true\nprint_raster_without_seas: true\n") + c.key +
                                   ": " + c.value + "\n");
    EXPECT_EQ(result.exit_status, 1) << c.value;
    EXPECT_TRUE(has_line(result.standard_output, std::string("FATAL ERROR: ") + c.key + " is \"" + c.value +
                                                     "\", which has a \"..\" component; it is a name in the "
                                                     "write path, not a path: give a name without \"..\"."))
        << result.standard_output;
    EXPECT_TRUE(outputs_of_run(valley.dir, before).empty()) << c.value;
  }
  // Dots inside a name are no component.
  ValleyRun valley;
  EXPECT_EQ(valley.run("cosmo_accumulated_concentration_raster_prefix: a..b\n").exit_status, 0);
}

TEST(QelCosmoToolAccumulation, MetresPerYearConvertedToEffectiveRates)
{
  ValleyRun valley;
  QelRaster dem = valley.dem();
  QelRasterMaker maker(dem);
  maker.set_to_constant_value(0.001f);
  maker.return_as_raster().write_raster(valley.dir.file("erosion"), "bil");
  const auto result = valley.run("calculate_average_erosion_from_erosion_raster: true\n"
                                 "background_erosion_rate_raster_prefix: erosion\n"
                                 "convert_units_when_input_erosion_in_m_yr: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> average = valley.raster("run_AVGEROS");
  EXPECT_EQ(average[0], kNoData);
  for (std::size_t i = 1; i < average.size(); ++i)
    EXPECT_NEAR(average[i], 0.265, 1e-6) << i;
}

// ---------------------------------------------------------------------------
// Erosion rates from concentrations
// ---------------------------------------------------------------------------

TEST(QelCosmoToolErosionRates, ForwardConcentrationsInvertToTheirErosionRates)
{
  ValleyRun valley;
  // The forward model at 0.01 g/cm^2/yr, accumulated and sampled at every
  // channel node.
  ASSERT_EQ(valley.run("calculate_CRN_concentration_raster: true\n").exit_status, 0);
  auto result = valley.run("calculate_accumulated_CRN_concentration: true\n"
                           "cosmo_concentration_raster_prefix: run_CONC\n"
                           "sample_accumulated_conc_in_channels: true\nthinning_factor_for_sampling: 1\n"
                           "threshold_pixels_for_sampling: 20\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table sampled = read_table(valley.dir.file("run_SAMPLED_CN.csv"));
  ASSERT_EQ(sampled.header, (std::vector<std::string>{"latitude", "longitude", "Be10_CONC"}));
  ASSERT_GE(sampled.rows.size(), 3u);

  // Samples: the forward concentration of the last (lowest) sampled node,
  // the same point with two thirds of it, and a point far off the DEM.
  const std::vector<std::string>& low = sampled.rows.back();
  const double forward = std::stod(low[2]);
  qeltest::write_file(valley.dir.file("samples.csv"),
                      "latitude,longitude,Be10_CONC\n" + low[0] + "," + low[1] + "," + low[2] + "\n" + low[0] + "," +
                          low[1] + "," + qel_format_general(forward * 2 / 3, 9) + "\n10,10,50000\n");
  result = valley.run("calculate_erosion_rates_new: true\npoints_filename: samples.csv\n"
                      "threshold_contributing_pixels: 20\nprint_channels_to_csv: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "The number of snapped points is: 2"));
  const Table rates = read_table(valley.dir.file("run_CN_ERATE.csv"));
  ASSERT_EQ(rates.header, (std::vector<std::string>{"latitude", "longitude", "concentration", "predicted_conc",
                                                    "apparent_eff_e", "apparent_e_mm_yr"}));
  ASSERT_EQ(rates.rows.size(), 2u);
  EXPECT_NEAR(rates.number(0, "apparent_eff_e"), 0.01, 1e-6 * 0.01);
  // Less nuclide: faster erosion, whose prediction meets the measurement.
  EXPECT_GT(rates.number(1, "apparent_eff_e"), 0.013);
  for (std::size_t i = 0; i < 2; ++i)
  {
    EXPECT_NEAR(rates.number(i, "predicted_conc"), rates.number(i, "concentration"),
                1e-5 * rates.number(i, "concentration"));
    EXPECT_NEAR(rates.number(i, "apparent_e_mm_yr"), rates.number(i, "apparent_eff_e") * 10000 / 2650,
                1e-6 * rates.number(i, "apparent_e_mm_yr"));
  }
  EXPECT_FALSE(read_table(valley.dir.file("run_CN.csv")).rows.empty());

  // The sampled table itself, read back, gives the rate at every node.
  result = valley.run("calculate_erosion_rates_new: true\nerate_use_accumulated_points: true\n"
                      "threshold_contributing_pixels: 20\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table round_trip = read_table(valley.dir.file("run_CN_ERATE.csv"));
  ASSERT_EQ(round_trip.rows.size(), sampled.rows.size());
  for (std::size_t i = 0; i < round_trip.rows.size(); ++i)
    EXPECT_NEAR(round_trip.number(i, "apparent_eff_e"), 0.01, 1e-6 * 0.01) << i;
}

TEST(QelCosmoToolErosionRates, PointTableWithoutTheConcentrationColumnStops)
{
  ValleyRun valley;
  qeltest::write_file(valley.dir.file("CRN_points.csv"), "latitude,longitude,conc\n36.1,-87.0,1000\n");
  const auto result = valley.run("calculate_erosion_rates_new: true\nthreshold_contributing_pixels: 20\n");
  EXPECT_EQ(result.exit_status, 1);
  const std::string file = valley.dir.file("CRN_points.csv");
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "FATAL ERROR: the sample file \"" + file + "\" has no column \"Be10_CONC\" "
                                "(concentration_column_name); the header of \"" + file + "\" (line 1) holds the "
                                "columns \"latitude\", \"longitude\" and \"conc\""))
      << result.standard_output;
  EXPECT_FALSE(qeltest::file_exists(valley.dir.file("run_CN_ERATE.csv")));
}

// A sample table that gives no point would give a table with no row: the
// run stops with the cause before any output.
TEST(QelCosmoToolErosionRates, SampleTableWithoutPointsStopsBeforeAnyOutput)
{
  const struct
  {
      const char* contents;
      const char* cause;
  } cases[] = {{"sample,Be10_CONC\nA,50000\n",
                 "has no latitude column (one named latitude, Latitude, lat or Lat); the header of \"DIR/samples.csv\" "
                 "(line 1) holds the columns \"sample\" and \"Be10_CONC\""},
               {"latitude,Be10_CONC\n10,50000\n",
                "has no longitude column (one named longitude, Longitude, long or Lon); the header of "
                "\"DIR/samples.csv\" (line 1) holds the columns \"latitude\" and \"Be10_CONC\""},
               {"latitude,longitude,Be10_CONC\n", "holds no point with a usable latitude and longitude"}};
  for (const auto& c : cases)
  {
    ValleyRun valley;
    qeltest::write_file(valley.dir.file("samples.csv"), c.contents);
    const auto before = qeltest::directory_names(valley.dir.path());
    const auto result = valley.run("write_hillshade: true\ncalculate_erosion_rates_new: true\n"
                                   "points_filename: samples.csv\nthreshold_contributing_pixels: 20\n");
    EXPECT_EQ(result.exit_status, 1) << c.contents;
    const std::string cause = qeltest::with_scratch_path(c.cause, valley.dir);
    EXPECT_TRUE(has_line(result.standard_output,
                         "FATAL ERROR: the sample file \"" + valley.dir.path() + "/samples.csv\" " + cause))
        << result.standard_output;
    EXPECT_TRUE(outputs_of_run(valley.dir, before).empty()) << c.contents;
  }
}

TEST(QelCosmoToolErosionRates, ConcentrationsWithoutAnErosionRateStopNamingTheRow)
{
  // The rule of the cosmogenic run: a concentration is a finite number above
  // 0. The second data row breaks it; the first is good.
  ValleyRun valley;
  const struct
  {
      const char* value;
      const char* fault;
  } cases[] = {{"0", "a concentration must be above 0"},
               {"-5000", "a concentration must be above 0"},
               {"", "a concentration must be a number"},
               // Not-a-number, in either spelling, and infinity in the same words.
               {"NaN", "a concentration must be a finite number"},
               {"nan", "a concentration must be a finite number"},
               {"1e308", "a concentration must be a finite number"},
               {"inf", "a concentration must be a finite number"},
               {"-inf", "a concentration must be a finite number"},
               {"1e-300", "a concentration must be above 0, and 1e-300 underflows to 0 in a 32-bit float (the "
                          "smallest positive one is about 1.2e-38 atoms/g)"}};
  for (const auto& c : cases)
  {
    qeltest::write_file(valley.dir.file("samples.csv"),
                        std::string("latitude,longitude,Be10_CONC\n10,10,50000\n10,10,") + c.value + "\n");
    const auto result = valley.run("calculate_erosion_rates_new: true\npoints_filename: samples.csv\n"
                                   "threshold_contributing_pixels: 20\n");
    EXPECT_EQ(result.exit_status, 1) << c.value;
    EXPECT_TRUE(qeltest::contains(result.standard_output,
                                  "\nFATAL ERROR: the concentration \"" + std::string(c.value) +
                                      "\" in data row 2 of the column \"Be10_CONC\" of \"" +
                                      valley.dir.file("samples.csv") + "\" has no erosion rate; " + c.fault + "."))
        << result.standard_output;
    EXPECT_FALSE(qeltest::file_exists(valley.dir.file("run_CN_ERATE.csv"))) << c.value;
  }
}

// A sample the snapping leaves out (off the DEM, or on one of its nodata
// cells) is named in a warning with its data row, its line and, when the
// table has a name column, its name; the others keep their rows.
TEST(QelCosmoToolErosionRates, SamplesOffTheDemAreNamedWithTheirRowAndLine)
{
  ValleyRun valley;
  const QelRaster dem = valley.dem();
  const std::string on_floor = latlong_of_cell(dem, 20, kCols / 2), on_nodata = latlong_of_cell(dem, 0, 0);
  const std::string file = valley.dir.file("samples.csv");
  const std::string table = valley.dir.path() + "/run_CN_ERATE.csv";
  const struct
  {
      std::string contents;
      std::vector<std::string> warnings;
  } cases[] = {
      {"sample,latitude,longitude,Be10_CONC\nfloor," + on_floor + ",50000\n\naway,10,10,50000\ncorner," + on_nodata +
           ",60000\n",
       {"Warning: sample away (data row 2, line 4 of \"" + file + "\"), at latitude 10 and longitude 10 (UTM easting ",
        "Warning: sample corner (data row 3, line 5 of \"" + file + "\"), at latitude "}},
      {"latitude,longitude,Be10_CONC\n10,10,50000\n" + on_floor + ",50000\n",
       {"Warning: the sample of data row 1 (line 2 of \"" + file + "\"), at latitude 10 and longitude 10 (UTM "
        "easting "}}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.contents);
    qeltest::write_file(file, c.contents);
    const auto result = valley.run("calculate_erosion_rates_new: true\npoints_filename: samples.csv\n"
                                   "threshold_contributing_pixels: 20\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    for (const std::string& warning : c.warnings)
    {
      const std::size_t at = result.standard_output.find(warning);
      ASSERT_NE(at, std::string::npos) << warning << "\n" << result.standard_output;
      const std::string line = result.standard_output.substr(at, result.standard_output.find('\n', at) - at);
      EXPECT_NE(line.find("), lies outside the DEM or on a nodata cell of it; it has no row in " + table +
                          " and no erosion rate."),
                std::string::npos)
          << line;
    }
    // The sample on the floor has its row.
    EXPECT_EQ(read_table(table).rows.size(), 1u);
  }
}

TEST(QelCosmoToolErosionRates, SamplesWithoutProductionHaveNodataInEveryRateColumn)
{
  // The sampled channel nodes of a forward run, inverted over a production
  // raster of nodata only: no rate, in no unit, and one warning.
  ValleyRun valley;
  ASSERT_EQ(valley.run("calculate_CRN_concentration_raster: true\n").exit_status, 0);
  ASSERT_EQ(valley.run("calculate_accumulated_CRN_concentration: true\ncosmo_concentration_raster_prefix: run_CONC\n"
                       "sample_accumulated_conc_in_channels: true\nthinning_factor_for_sampling: 1\n"
                       "threshold_pixels_for_sampling: 20\n")
                .exit_status,
            0);
  QelRaster dem = valley.dem();
  QelRasterMaker maker(dem);
  maker.set_to_constant_value(kNoData);
  maker.return_as_raster().write_raster(valley.dir.file("dem_SCALING"), "bil");
  const auto result = valley.run("calculate_erosion_rates_new: true\nerate_use_accumulated_points: true\n"
                                 "threshold_contributing_pixels: 20\nload_production_raster: true\n"
                                 "production_raster_suffix: _SCALING\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table rates = read_table(valley.dir.file("run_CN_ERATE.csv"));
  ASSERT_FALSE(rates.rows.empty());
  for (std::size_t i = 0; i < rates.rows.size(); ++i)
    for (const char* column : {"predicted_conc", "apparent_eff_e", "apparent_e_mm_yr"})
      EXPECT_EQ(rates.number(i, column), kNoData) << i << " " << column;
  EXPECT_TRUE(qeltest::contains(result.standard_output,
                                "Warning: " + std::to_string(rates.rows.size()) + " of the " +
                                    std::to_string(rates.rows.size()) + " snapped samples have no erosion rate"))
      << result.standard_output;
}

// Where no uniform rate above 0 predicts a sample's concentration the row
// holds nodata, never the end of the search, with one warning giving the
// count and the cause.
TEST(QelCosmoToolErosionRates, SamplesThatNoUniformRateFitsHaveNodataRows)
{
  ValleyRun valley;
  QelRaster dem = valley.dem();
  const std::string on_channel = latlong_of_cell(dem, 25, kCentre);
  const struct
  {
      const char* concentration;
      const char* keys;
  } cases[] = {{"50000", "snow_shield_eff_thickness: 1000000\n"},
               {"50000", "self_shield_eff_thickness: 1000000\n"},
               {"1e12", ""},
               {"1e15", ""}};
  for (const auto& c : cases)
  {
    qeltest::write_file(valley.dir.file("samples.csv"),
                        "latitude,longitude,Be10_CONC\n" + on_channel + "," + c.concentration + "\n" + on_channel +
                            ",50000\n");
    const auto result = valley.run(std::string("calculate_erosion_rates_new: true\npoints_filename: samples.csv\n"
                                               "threshold_contributing_pixels: 20\n") + c.keys);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table rates = read_table(valley.dir.file("run_CN_ERATE.csv"));
    ASSERT_EQ(rates.rows.size(), 2u) << c.concentration << " " << c.keys;
    for (const char* column : {"predicted_conc", "apparent_eff_e", "apparent_e_mm_yr"})
      EXPECT_EQ(rates.number(0, column), kNoData) << c.concentration << " " << c.keys << column;
    // The second sample has a rate unless the shielding stops all production.
    const bool shielded = std::string(c.keys).find("1000000") != std::string::npos;
    if (!shielded)
    {
      EXPECT_GT(rates.number(1, "apparent_eff_e"), 0) << c.concentration;
      EXPECT_NEAR(rates.number(1, "predicted_conc"), 50000, 0.02 * 50000) << c.concentration;
    }
    const std::string count = shielded ? "2 of the 2" : "1 of the 2";
    EXPECT_TRUE(has_line(result.standard_output,
                         "Warning: " + count + " snapped samples have no erosion rate (no uniform erosion rate above "
                         "0 predicts their measured concentration: check the snow and self shielding, the shielding "
                         "rasters and the concentrations); their rates and predicted concentrations are nodata "
                         "(-9999)."))
        << c.concentration << " " << c.keys << "\n" << result.standard_output;
  }
}

// Each sample says how far it moved down its flow path to the channel: a
// hillside sample three cells east of the valley floor moves three cells
// (30 m) west; a sample on the floor does not move.
TEST(QelCosmoToolErosionRates, EachSampleSaysHowFarItMovedToItsChannel)
{
  ValleyRun valley;
  QelRaster dem = valley.dem();
  qeltest::write_file(valley.dir.file("samples.csv"), "latitude,longitude,Be10_CONC\n" +
                                                          latlong_of_cell(dem, 15, kCentre + 3) + ",50000\n" +
                                                          latlong_of_cell(dem, 20, kCentre) + ",50000\n");
  const auto result = valley.run("calculate_erosion_rates_new: true\npoints_filename: samples.csv\n"
                                 "threshold_contributing_pixels: 20\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::string file = valley.dir.path() + "/samples.csv";
  EXPECT_TRUE(has_line(result.standard_output, "The sample of data row 1 of " + file +
                                                   " moved 3 cells (30 m) down its flow path to its channel node."))
      << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "The sample of data row 2 of " + file +
                                                   " moved 0 cells (0 m) down its flow path to its channel node."));
}

// ---------------------------------------------------------------------------
// A basin after a step change of uplift
// ---------------------------------------------------------------------------

namespace
{
// The step-change run on the valley: channels from 20 cells, and an old
// relief of 8 m so that the knickpoint of a 20000-year-old step lies a
// quarter of the way up the chi profile (chi_kp / chi_max = U_old t / relief),
// giving times since the step from 0 to 20000 years.
const char* const kStepChange = "make_step_change_rasters: true\nthreshold_contributing_pixels: 20\n"
                                "step_change_contributing_pixels: 20\nstep_change_old_relief: 8\n"
                                "step_change_uplift_age: 20000\n";

// The printed number after `label` on its line.
double printed_number(const std::string& output, const std::string& label)
{
  const std::size_t at = output.find(label);
  EXPECT_NE(at, std::string::npos) << label;
  return at == std::string::npos ? 0 : std::stod(output.substr(at + label.size()));
}
}  // namespace

TEST(QelCosmoToolStepChange, RastersOfTheLargestBasinAfterTheStep)
{
  ValleyRun valley;
  const auto result = valley.run("make_step_change_rasters: true\nthreshold_contributing_pixels: 20\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  // With the defaults (n = 1, 0.1 then 1 mm/yr for 100000 years) the
  // knickpoint stands 100 m above the outlet.
  const double outlet = printed_number(result.standard_output, "The outlet elevation is: ");
  EXPECT_NEAR(printed_number(result.standard_output, " and its elevation is: "), outlet + 100, 1e-3);
  for (const char* name : {"run_SC_CHI", "run_SC_ERATE", "run_SC_DEM", "run_SC_STEPTIME", "run_SC_TAG",
                           "run_SC_DEM_hs"})
    EXPECT_TRUE(qeltest::file_exists(valley.dir.file(std::string(name) + ".bil"))) << name;
  const std::vector<float> type = valley.raster("run_SC_TAG");
  const std::vector<float> erosion = valley.raster("run_SC_ERATE");
  int channels = 0;
  for (std::size_t i = 0; i < type.size(); ++i)
  {
    if (type[i] == kNoData)
      continue;
    EXPECT_TRUE(type[i] == 0 || type[i] == 1 || type[i] == 2 || type[i] == 3 || type[i] == 4) << i;
    channels += type[i] == 1 || type[i] == 3;
    if (type[i] != 0)
    {
      EXPECT_TRUE(erosion[i] == 0.0001f || erosion[i] == 0.001f) << i << " " << erosion[i];
    }
  }
  EXPECT_GT(channels, 0);
}

TEST(QelCosmoToolStepChange, TimesSinceTheStepFollowTheKnickpointUpTheChiProfile)
{
  ValleyRun valley;
  const auto result = valley.run(kStepChange);
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const double K = printed_number(result.standard_output, "The calculated K value is: ");
  const double chi_kp = printed_number(result.standard_output, "The chi of the knickpoint is: ");
  EXPECT_NEAR(chi_kp, K * 20000, 1e-5 * chi_kp);
  const std::vector<float> chi = valley.raster("run_SC_CHI");
  const std::vector<float> type = valley.raster("run_SC_TAG");
  const std::vector<float> time = valley.raster("run_SC_STEPTIME");
  const std::vector<float> erosion = valley.raster("run_SC_ERATE");
  int below = 0, above = 0;
  for (std::size_t i = 0; i < chi.size(); ++i)
  {
    if (type[i] != 1 && type[i] != 3)
      continue;
    // A channel node below the knickpoint has felt the new rate since the
    // knickpoint passed it, chi / K years after the step.
    if (chi[i] < chi_kp)
    {
      ++below;
      EXPECT_EQ(erosion[i], 0.001f) << i;
      EXPECT_NEAR(time[i], 20000 - chi[i] / K, 1e-2) << i;
    }
    else
    {
      ++above;
      EXPECT_EQ(erosion[i], 0.0001f) << i;
      EXPECT_EQ(time[i], 0) << i;
    }
  }
  EXPECT_GT(below, 2);
  EXPECT_GT(above, 2);
}

TEST(QelCosmoToolStepChange, SpallationConcentrationsApproachTheNewSteadyStateWithTheAnalyticTime)
{
  ValleyRun valley;
  ASSERT_EQ(valley.run(kStepChange).exit_status, 0);
  const std::vector<float> time = valley.raster("run_SC_STEPTIME");
  const std::vector<float> erosion = valley.raster("run_SC_ERATE");

  // Spallation alone: each cell's distance from the new steady state falls
  // as exp(-t / tau), tau = 1 / (lambda + E_new / Lambda), for the effective
  // rates 0.1 and 1 mm/yr x 2650 kg/m^3.
  QelCRNParameters params;
  params.set_Neutron_only_parameters();
  const double E_old = 0.0001 * 2650 * 0.1, E_new = 0.001 * 2650 * 0.1;
  const double tau = 1 / (params.lambda_10Be + E_new / params.Gamma[0]);
  auto surface = [&](double t) {
    QelCRNParticle particle;
    particle.create(0, 0.0, 0.0, 0.0, 0.0, 0.0);
    particle.update_10Be_step_change(E_old, E_new, t, params);
    return particle.Conc_10Be;
  };
  QelCRNParticle steady;
  steady.create(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  steady.update_10Be_SSfull(E_new, params);
  const double C_old = surface(0), C_new = steady.Conc_10Be;
  int moved = 0;
  for (std::size_t i = 0; i < time.size(); ++i)
  {
    if (time[i] <= 0 || time[i] == kNoData)
      continue;
    ++moved;
    ASSERT_EQ(erosion[i], 0.001f) << i;
    EXPECT_NEAR((surface(time[i]) - C_new) / (C_old - C_new), std::exp(-time[i] / tau), 1e-6) << time[i];
  }
  EXPECT_GT(moved, 10);
}

TEST(QelCosmoToolStepChange, ConcentrationsWithMuonsConvergeOnTheNewSteadyState)
{
  ValleyRun valley;
  // The step-change rasters are read back from where this run wrote them.
  const std::string rasters = std::string(kStepChange) + "background_erosion_rate_raster_prefix: sc_erosion\n"
                              "time_since_change_raster_prefix: sc_time\n";
  auto result = valley.run(rasters + "calculate_step_change_CRN_concentration_raster: true\n"
                                     "cosmo_concentration_raster_prefix: sc_conc\nprint_production_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> time = valley.raster("sc_time");
  const std::vector<float> concentration = valley.raster("sc_conc");
  const std::vector<float> production = valley.raster("run_PROD");

  // Each pathway i relaxes with its own rate lambda + E_new / Gamma_i, so the
  // normalised distance from the new steady state lies between the slowest
  // and the fastest exponential.
  QelCRNParameters params;
  params.set_BraucherBorchers_parameters();
  const double E_old = 0.0001 * 2650 * 0.1, E_new = 0.001 * 2650 * 0.1;
  const double slowest = params.lambda_10Be + E_new / *std::max_element(params.Gamma.begin(), params.Gamma.end());
  const double fastest = params.lambda_10Be + E_new / *std::min_element(params.Gamma.begin(), params.Gamma.end());
  int moved = 0;
  double largest_time = 0, distance_at_largest = 1;
  for (std::size_t i = 0; i < time.size(); ++i)
  {
    if (time[i] == kNoData || concentration[i] == kNoData)
      continue;
    const double C_old = steady_10Be(E_old, production[i]), C_new = steady_10Be(E_new, production[i]);
    if (time[i] <= 0)
    {
      // Above the knickpoint: still the old steady state.
      EXPECT_NEAR(concentration[i], C_old, 1e-5 * C_old) << i;
      continue;
    }
    ++moved;
    const double distance = (concentration[i] - C_new) / (C_old - C_new);
    EXPECT_LE(distance, std::exp(-slowest * time[i]) + 1e-4) << time[i];
    EXPECT_GE(distance, std::exp(-fastest * time[i]) - 1e-4) << time[i];
    if (time[i] > largest_time)
    {
      largest_time = time[i];
      distance_at_largest = distance;
    }
  }
  EXPECT_GT(moved, 10);
  EXPECT_GT(largest_time, 15000);
  EXPECT_LT(distance_at_largest, 0.5);
  EXPECT_GE(distance_at_largest, 0);
}

TEST(QelCosmoToolStepChange, ErosionAndTimeRastersOfDifferentRunsDoNotMix)
{
  ValleyRun valley;
  ASSERT_EQ(valley.run(kStepChange).exit_status, 0);
  // The time raster of the step change with a constant erosion rate of the
  // old regime: a cell that felt the step must carry the new rate.
  const auto result = valley.run("calculate_step_change_CRN_concentration_raster: true\n"
                                 "time_since_change_raster_prefix: run_SC_STEPTIME\n"
                                 "effective_erosion_rate: 0.0001\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "Something is fishy, you have a step change but this erate "))
      << result.standard_output;
}

TEST(QelCosmoToolStepChange, OutletTableThatSnapsToNoJunctionStops)
{
  ValleyRun valley;
  qeltest::write_file(valley.dir.file("outlets.csv"), "latitude,longitude\n10,10\n");
  const auto result = valley.run(std::string(kStepChange) + "get_basins_from_outlets: true\n"
                                                            "basin_outlet_csv: outlets.csv\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: no outlet of " + valley.dir.file("outlets.csv")))
      << result.standard_output;
  EXPECT_FALSE(qeltest::file_exists(valley.dir.file("run_SC_CHI.bil")));
}

TEST(QelCosmoToolStepChange, AnOutletAboveTheThirdOrderTrunkTakesTheBasinOfTheTrunksHead)
{
  // The outlet lies on the first-order channel down column 14 of the
  // branching tree. It snaps down its flow path to the first channel of
  // order 3, whatever the search radius: the step change runs on the basin
  // of the junction at the trunk's head, its chi measured from that cell
  // (148.394 m: 48 steps above the outlet's 100 m, and the tilt), over the
  // cells that drain through it and no other.
  using qeltest::kTreeRows;
  using qeltest::kTreeCols;
  ScratchDir dir;
  const std::vector<float> dem = qeltest::write_branching_tree_with_outlet(dir);
  const qeltest::TreeCell head = qeltest::kTreeTrunkHead;
  const int head_cell = head.row * kTreeCols + head.col;
  const std::set<int> expected = qeltest::cells_draining_through(dem, kTreeRows, kTreeCols, head);
  ASSERT_TRUE(expected.count(10 * kTreeCols + qeltest::kTreeWestTributary.col));
  ASSERT_FALSE(expected.count(head_cell + kTreeCols));
  ASSERT_NEAR(dem[static_cast<std::size_t>(head_cell)], 148.394f, 1e-4);

  for (const char* radius : {"", "search_radius_nodes: 2\n"})
  {
    SCOPED_TRACE(radius);
    const auto result =
        run_with(dir, std::string(radius) +
                          "make_step_change_rasters: true\nthreshold_contributing_pixels: 50\n"
                          "step_change_contributing_pixels: 50\nget_basins_from_outlets: true\n"
                          "basin_outlet_csv: outlets.csv\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(has_line(result.standard_output, "The outlet elevation is: 148.394")) << result.standard_output;
    const std::vector<float> chi = bil_cells(dir.file("run_SC_CHI"));
    EXPECT_EQ(chi[static_cast<std::size_t>(head_cell)], 0.0f);
    std::set<int> basin;
    for (std::size_t cell = 0; cell < chi.size(); ++cell)
      if (chi[cell] != kNoData)
        basin.insert(static_cast<int>(cell));
    EXPECT_TRUE(basin == expected) << "chi covers " << basin.size() << " cells, the trunk head's basin "
                                   << expected.size();
  }
}

TEST(QelCosmoToolStepChange, SlopeExponentWithoutAFiniteSteepnessStopsBeforeAnyRaster)
{
  // (U / K)^(1/n) with n near 0 overflows for the faster uplift; n = 0.2
  // still gives finite rasters.
  ValleyRun valley;
  for (const char* n : {"1e-10", "0.01"})
  {
    const auto result = valley.run(std::string(kStepChange) + "n: " + n + "\n");
    EXPECT_EQ(result.exit_status, 1) << n;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\nFATAL ERROR: with n = "))
        << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "after the step); choose n nearer 1.\n"))
        << result.standard_output;
    EXPECT_EQ(qeltest::directory_names(valley.dir.path()), (std::set<std::string>{"NCEP2.bin", "NCEP_hgt.bin",
                                                                                 "dem.bil", "dem.hdr", "run.driver"}))
        << n;
  }
  ASSERT_EQ(valley.run(std::string(kStepChange) + "n: 0.2\n").exit_status, 0);
  for (const char* name : {"run_SC_DEM", "run_SC_DEM_hs", "run_SC_STEPTIME", "run_SC_ERATE", "run_SC_CHI"})
    for (float cell : valley.raster(name))
      ASSERT_TRUE(std::isfinite(cell)) << name;
}

// ---------------------------------------------------------------------------
// The nuclide test benches
// ---------------------------------------------------------------------------

TEST(QelCosmoToolTestBenches, AdjustmentTimeSeriesFromTheOldToTheNewSteadyState)
{
  ValleyRun valley;
  std::filesystem::create_directory(valley.dir.file("tables"));
  const auto result = valley.run("CRN_adjustment_timeseries: true\neffective_erosion_rate_new: 0.02\n"
                                 "CRN_adjustment_data_file: tables/adjust.csv\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table table = read_table(valley.dir.file("tables/adjust.csv"));
  ASSERT_EQ(table.header.size(), 12u);
  EXPECT_EQ(table.header[0], "time");
  EXPECT_EQ(table.header[11], "app_eros_ratio_14C_26Al");
  ASSERT_EQ(table.rows.size(), 501u);
  // The first row: the old steady state, whose apparent rates are the old rate.
  for (const char* column : {"normalised_conc_10Be", "normalised_conc_26Al", "normalised_conc_14C"})
    EXPECT_NEAR(table.number(0, column), 0, 1e-6) << column;
  for (const char* column : {"app_eros_10Be", "app_eros_26Al", "app_eros_14C"})
    EXPECT_NEAR(table.number(0, column), 0.01, 1e-6) << column;
  EXPECT_NEAR(table.number(0, "app_eros_ratio_14C_10Be"), 1, 1e-5);
  EXPECT_NEAR(table.number(500, "time"), 200000, 1e-3);
  EXPECT_NEAR(table.number(1, "time"), 400, 1e-6);
  // 14C, short-lived, follows the step fastest; every nuclide moves steadily
  // toward the new steady state (the deep muons keep the last few per cent
  // for longer), its apparent rate toward the new rate.
  for (std::size_t row : {std::size_t(5), std::size_t(50)})
    EXPECT_GT(table.number(row, "normalised_conc_14C"), table.number(row, "normalised_conc_10Be")) << row;
  for (const char* column : {"normalised_conc_10Be", "normalised_conc_26Al", "normalised_conc_14C"})
  {
    for (std::size_t row = 1; row < 501; ++row)
      ASSERT_GE(table.number(row, column), table.number(row - 1, column)) << column << " " << row;
    EXPECT_GT(table.number(500, column), 0.9) << column;
    EXPECT_LE(table.number(500, column), 1) << column;
  }
  EXPECT_GT(table.number(500, "app_eros_10Be"), 0.018);
  EXPECT_LE(table.number(500, "app_eros_10Be"), 0.02);
}

// A surface that stops eroding: its apparent rates fall towards 0 and reach
// it once no double tells the concentration from saturation, never dipping
// below 0 by a rounding.
TEST(QelCosmoToolTestBenches, AnUnknownMuonSchemeIsSaidOnceAndTheBraucherSchemeTakesItsPlace)
{
  const struct
  {
      const char* switches;
      const char* output;
  } cases[] = {{"CRN_adjustment_timeseries: true\n", "CRN_adjustment_data_out.csv"},
               {"calculate_CRN_concentration_raster: true\n", "run_CONC.bil"}};
  for (const auto& c : cases)
  {
    ValleyRun valley;
    const auto named = valley.run(std::string(c.switches) + "muon_scheme_for_prediction: Braucher\n");
    ASSERT_EQ(named.exit_status, 0) << named.standard_output;
    const std::string by_braucher = qeltest::read_file(valley.dir.file(c.output));
    const auto unknown = valley.run(std::string(c.switches) + "muon_scheme_for_prediction: braucher\n");
    ASSERT_EQ(unknown.exit_status, 0) << unknown.standard_output;
    std::size_t said = 0;
    for (const std::string& line : qeltest::lines_of(unknown.standard_output))
      said += qeltest::contains(line, "muon_scheme_for_prediction is \"braucher\", which is not known");
    EXPECT_EQ(said, 1u) << c.switches << unknown.standard_output;
    EXPECT_FALSE(qeltest::contains(unknown.standard_output, "You didn't set the muon scaling")) << c.switches;
    EXPECT_EQ(qeltest::read_file(valley.dir.file(c.output)), by_braucher) << c.switches;
  }
}

TEST(QelCosmoToolTestBenches, AStopOfErosionGivesApparentRatesFallingToZero)
{
  ValleyRun valley;
  auto result = valley.run("CRN_adjustment_timeseries: true\neffective_erosion_rate_new: 0\n"
                           "transient_CRN_response_end_time: 1e8\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table table = read_table(valley.dir.file("CRN_adjustment_data_out.csv"));
  ASSERT_EQ(table.rows.size(), 501u);
  for (const char* column : {"app_eros_10Be", "app_eros_26Al", "app_eros_14C"})
  {
    EXPECT_NEAR(table.number(0, column), 0.01, 1e-6) << column;
    for (std::size_t row = 1; row < 501; ++row)
    {
      ASSERT_GE(table.number(row, column), 0) << column << " " << row;
      ASSERT_LE(table.number(row, column), table.number(row - 1, column)) << column << " " << row;
    }
    EXPECT_EQ(table.number(500, column), 0) << column;
  }
  // 10Be is still slowing down after 20 million years (lambda t = 10).
  EXPECT_GT(table.number(100, "app_eros_10Be"), 0);

  // The column calculator at the same saturation prints a rate of 0.
  for (const char* nuclide : {"Be10", "Al26", "C14"})
  {
    result = valley.run(std::string("transient_column_calculator: true\ncolumn_mode: step_change\n"
                                    "effective_erosion_rate_new: 0\ntime_since_step: 1e10\n"
                                    "muon_scheme_for_prediction: Schaller\nnuclide_for_prediction: ") + nuclide + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "Apparent erosion rates are:\n0 g/cm^2/yr\n0 m/yr\n"))
        << nuclide << "\n" << result.standard_output;
  }
}

// The keys of the test benches at the ends of their ranges give tables of
// numbers: a cell the formulas cannot give (a concentration of 0 a
// kilometre down has no apparent rate) is nodata, counted in one warning.
TEST(QelCosmoToolTestBenches, AdjustmentTablesAtTheEndsOfTheKeyRangesHoldOnlyNumbers)
{
  const char* const extremes[] = {
      "effective_erosion_rate: 0\neffective_erosion_rate_new: 1000\ntransient_effective_depth_test: 1000000\n"
      "total_shielding_test: 200\ntransient_CRN_response_end_time: 1e10\n",
      "effective_erosion_rate: 1000\neffective_erosion_rate_new: 0\ntotal_shielding_test: 200\n"
      "transient_CRN_response_end_time: 1e10\n",
      "effective_erosion_rate: 1000\neffective_erosion_rate_new: 0.001\ntransient_effective_depth_test: 1000000\n"
      "total_shielding_test: 1e-30\nmuon_scheme_for_prediction: newCRONUS\n"};
  for (const char* keys : extremes)
  {
    ValleyRun valley;
    const auto result = valley.run(std::string("CRN_adjustment_timeseries: true\n") + keys);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const Table table = read_table(valley.dir.file("CRN_adjustment_data_out.csv"));
    ASSERT_EQ(table.rows.size(), 501u);
    long long nodata = 0, not_finite = 0;
    for (std::size_t row = 0; row < table.rows.size(); ++row)
      for (const std::string& column : table.header)
      {
        const double value = table.number(row, column);
        not_finite += !std::isfinite(value);
        nodata += value == -9999;
      }
    EXPECT_EQ(not_finite, 0) << keys;
    // Nodata comes from the normalisations of unchanged concentrations (0/0)
    // and from cells beyond a float, which the warning counts.
    const std::size_t warning = result.standard_output.find("Warning: ");
    if (warning != std::string::npos)
    {
      EXPECT_LE(std::stoll(result.standard_output.substr(warning + 9)), nodata) << keys;
    }
  }

  // A test particle above the surface is refused before any table is written.
  ValleyRun valley;
  const auto before = qeltest::directory_names(valley.dir.path());
  const auto result = valley.run("CRN_adjustment_timeseries: true\ntransient_effective_depth_test: -100000\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "the parameter \"transient_effective_depth_test\" is -100000; "
                                                        "it must be at least 0 and at most 1000000."))
      << result.standard_output;
  EXPECT_TRUE(outputs_of_run(valley.dir, before).empty());
}

TEST(QelCosmoToolTestBenches, AdjustmentRowsStayAtTheTestDepthAndUnchangedRatesHaveNoNormalisation)
{
  ValleyRun valley;
  const auto result = valley.run("CRN_adjustment_timeseries: true\ntransient_effective_depth_test: 100\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table table = read_table(valley.dir.file("CRN_adjustment_data_out.csv"));
  ASSERT_EQ(table.rows.size(), 501u);
  // Old and new rates are both 0.01: every row holds the steady state at the
  // test depth, and the normalised columns, 0/0, hold the nodata value.
  QelCRNParameters params;
  params.set_BraucherBorchers_parameters();
  params.scale_F_values(1.0, {true, true, false, true});
  QelCRNParticle particle;
  particle.create(0, 0.0, 0.0, 0.0, 100.0, 0.0);
  particle.update_10Be_SSfull(0.01, params);
  for (std::size_t row : {std::size_t(0), std::size_t(1), std::size_t(500)})
  {
    EXPECT_NEAR(table.number(row, "conc_10Be"), particle.Conc_10Be, 1e-5 * particle.Conc_10Be) << row;
    EXPECT_EQ(table.number(row, "normalised_conc_10Be"), -9999) << row;
  }
}

TEST(QelCosmoToolTestBenches, ColumnCalculatorModes)
{
  ValleyRun valley;
  QelCRNParameters params;
  params.set_BraucherBorchers_parameters();
  params.scale_F_values(0.8, {true, false, false, false});
  QelCRNParticle particle;
  particle.create(0, 0.0, 0.0, 0.0, 0.0, 0.0);
  particle.update_10Be_SSfull(0.003, params);

  // The steady state at the surface, whatever the test depth, and the
  // apparent rate of a calculator of the COSMOCALC kind: the same rate.
  auto result = valley.run("transient_column_calculator: true\ncolumn_mode: steady_state\n"
                           "effective_erosion_rate: 0.003\ntotal_shielding_test: 0.8\n"
                           "transient_effective_depth_test: 50\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NEAR(printed_number(result.standard_output, " and the concentration is: "), particle.Conc_10Be,
              1e-5 * particle.Conc_10Be);
  // The rate in g/cm^2/yr, then in m/yr at 2650 kg/m^3 (10 E / rho).
  const std::vector<std::string> lines = qeltest::lines_of(result.standard_output);
  const auto rates = std::find(lines.begin(), lines.end(), "Apparent erosion rates are:");
  ASSERT_TRUE(rates + 2 < lines.end()) << result.standard_output;
  const std::string effective = *(rates + 1), metres = *(rates + 2);
  ASSERT_GT(effective.size(), 10u);
  EXPECT_EQ(effective.substr(effective.size() - 10), " g/cm^2/yr") << effective;
  EXPECT_NEAR(std::stod(effective), 0.003, 1e-7);
  ASSERT_GT(metres.size(), 5u);
  EXPECT_EQ(metres.substr(metres.size() - 5), " m/yr") << metres;
  EXPECT_NEAR(std::stod(metres), 0.003 * 10 / 2650, 1e-10);
  EXPECT_FALSE(qeltest::contains(result.standard_output, "g/cm^3/yr"));
  EXPECT_EQ(lines.back(), "I'm all finished! Have a nice day.");

  // A step change with t = 0 is the old steady state.
  result = valley.run("transient_column_calculator: true\ncolumn_mode: step_change\neffective_erosion_rate: 0.003\n"
                      "effective_erosion_rate_new: 0.03\ntotal_shielding_test: 0.8\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_NEAR(printed_number(result.standard_output, " The concentration is: "), particle.Conc_10Be,
              1e-5 * particle.Conc_10Be);

  // A mode it does not know (the default, a name in the wrong case, a
  // hyphen for the underscore) is refused before any block writes, naming
  // the modes it knows.
  for (const char* mode : {"void", "Step_change", "full-transient"})
  {
    const auto before = qeltest::directory_names(valley.dir.path());
    result = valley.run(std::string("transient_column_calculator: true\ncolumn_mode: ") + mode +
                        "\nCRN_adjustment_timeseries: true\ncalculate_CRN_concentration_raster: true\n");
    EXPECT_EQ(result.exit_status, 1) << mode;
    // One message: the stop, without the old lines that named three modes.
    EXPECT_FALSE(qeltest::contains(result.standard_output, "You chose: ")) << result.standard_output;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "Currently the functioning modes")) << mode;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "I am exiting the program.")) << mode;
    EXPECT_TRUE(has_line(result.standard_output,
                         std::string("FATAL ERROR: column_mode is \"") + mode + "\", which is not a mode of the "
                         "column calculator (transient_column_calculator is on); the modes are step_change, "
                         "step_change_depth_integrated, full_transient and steady_state (names are "
                         "case-sensitive)."))
        << result.standard_output;
    EXPECT_TRUE(outputs_of_run(valley.dir, before).empty()) << mode;
  }
  // Without the calculator the mode is not read.
  EXPECT_EQ(valley.run("column_mode: full-transient\n").exit_status, 0);
}

TEST(QelCosmoToolTestBenches, TransientColumnUnderASteadyHistoryIsAtSteadyState)
{
  ValleyRun valley;
  // A constant 0.1 mm/yr with nothing removed.
  qeltest::write_file(valley.dir.file("history.csv"), "time,rate,removal\n1000,0.0001,0\n-9999,0.0001,0\n");
  const auto result = valley.run("transient_column_calculator: true\ncolumn_mode: full_transient\n"
                                 "transient_history_file: history.csv\ntransient_particle_data_file: column\n"
                                 "transient_column_n_samples: 3\ncalculate_CRN_concentration_raster: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(qeltest::lines_of(result.standard_output).back(), "Okay, folks, I am quitting now, I'm exhausted.");
  EXPECT_FALSE(qeltest::file_exists(valley.dir.file("run_CONC.bil")));
  const std::vector<std::string> lines = qeltest::file_lines(valley.dir.file("column.csv"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "depth,effective_depth, C_10Be, C_26Al, C_14C");
  // Deeper samples hold less of every nuclide.
  std::vector<float> previous;
  for (std::size_t i = 1; i < lines.size(); ++i)
  {
    std::vector<float> row;
    for (const std::string& field : qeltest::fields_of(lines[i]))
      row.push_back(std::stof(field));
    ASSERT_EQ(row.size(), 5u);
    EXPECT_NEAR(row[0], 0.5f * static_cast<float>(i - 1), 1e-6);
    EXPECT_NEAR(row[1], row[0] * 2650 * 0.1, 1e-3);
    for (std::size_t k = 2; k < 5 && !previous.empty(); ++k)
      EXPECT_LT(row[k], previous[k]) << i;
    previous = row;
  }
}

// A history whose removals do not sum to the same float in both orders
// still leaves the surface sample at depth 0 and effective depth 0.
TEST(QelCosmoToolTestBenches, TransientColumnSurfaceSampleLiesAtTheSurface)
{
  ValleyRun valley;
  qeltest::write_file(valley.dir.file("history.csv"), "time,rate,removal\n1000,0.0001,0\n5000,0.00003,0\n"
                                                      "5000,0,0.3\n20000,0.0002,0\n-9999,0.0001,0\n");
  const auto result = valley.run("transient_column_calculator: true\ncolumn_mode: full_transient\n"
                                 "transient_history_file: history.csv\ntransient_particle_data_file: column\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_FALSE(qeltest::contains(result.standard_output, "above the surface")) << result.standard_output;
  const std::vector<std::string> lines = qeltest::file_lines(valley.dir.file("column.csv"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 4), "0,0,") << lines[1];
  EXPECT_EQ(lines[2].substr(0, 10), "0.5,132.5,") << lines[2];
}

// Every fault of the erosion history names the key that named the file.
TEST(QelCosmoToolTestBenches, HistoryFaultsNameTheHistoryKey)
{
  ValleyRun valley;
  const struct
  {
      const char* contents;  // nullptr: no file
      const char* fault;
  } cases[] = {{nullptr, "doesn't exist"},
               {"time,rate\n1000,0.0001\n", "the wrong number of columns"},
               {"time,rate,removal\n1000,0.0001,0\n", "Error, the last time must be -9999"},
               {"time,rate,removal\n", "There does not seem to be any time series information."},
               {"time,rate,removal\n5000,0.0001,0\n1000,0.0001,0\n-9999,0.0001,0\n",
                "line 3 of the erosion history has the time 1000, before the time 5000 of line 2"}};
  for (const auto& c : cases)
  {
    std::remove(valley.dir.file("history.csv").c_str());
    if (c.contents)
      qeltest::write_file(valley.dir.file("history.csv"), c.contents);
    const auto result = valley.run("transient_column_calculator: true\ncolumn_mode: full_transient\n"
                                   "transient_history_file: history.csv\ntransient_particle_data_file: column\n");
    EXPECT_EQ(result.exit_status, 1) << c.fault;
    EXPECT_TRUE(qeltest::contains(result.standard_output, c.fault)) << result.standard_output;
    EXPECT_TRUE(has_line(result.standard_output, "The erosion history is transient_history_file (\"" +
                                                     valley.dir.path() + "/history.csv\", read path + the key's "
                                                     "value); fix that file or the key."))
        << result.standard_output;
    EXPECT_FALSE(qeltest::file_exists(valley.dir.file("column"))) << c.fault;
  }
}

// An elevation beyond any land is refused at start, naming the key, rather
// than reported as a position outside the atmosphere grids or written as NaN.
TEST(QelCosmoToolTestBenches, ColumnElevationBeyondAnyLandStopsNamingTheKey)
{
  ValleyRun valley;
  qeltest::write_file(valley.dir.file("history.csv"), "time,rate,removal\n1000,0.0001,0\n-9999,0.0001,0\n");
  for (const char* value : {"1e30", "-1e30", "10001", "-1001"})
  {
    const auto result = valley.run(std::string("transient_column_calculator: true\ncolumn_mode: full_transient\n"
                                               "transient_history_file: history.csv\n"
                                               "transient_particle_data_file: column\n"
                                               "transient_column_elevation: ") + value + "\n");
    EXPECT_EQ(result.exit_status, 1) << value;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "the parameter \"transient_column_elevation\" is "))
        << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "; it must be at least -1000 and at most 10000.\n"))
        << result.standard_output;
    EXPECT_FALSE(qeltest::contains(result.standard_output, "lies outside the atmosphere grids")) << value;
    EXPECT_FALSE(qeltest::file_exists(valley.dir.file("column.csv"))) << value;
  }
  for (const char* elevation : {"-1000", "-400", "8800", "10000"})
    EXPECT_EQ(valley.run(std::string("transient_column_calculator: true\ncolumn_mode: full_transient\n"
                                     "transient_history_file: history.csv\ntransient_particle_data_file: column\n"
                                     "transient_column_elevation: ") + elevation + "\n")
                  .exit_status,
              0)
        << elevation;
}

// ---------------------------------------------------------------------------
// Keys outside the range of their quantity
// ---------------------------------------------------------------------------

// Each value is refused, with status 1, before any block writes, naming the
// key and what it must be; the switches turn on a block that reads it.
TEST(QelCosmoToolKeys, ValuesOutsideTheirRangeAreRefusedBeforeAnyOutput)
{
  const char* const full_transient = "transient_column_calculator: true\ncolumn_mode: full_transient\n"
                                     "transient_history_file: history.csv\ntransient_particle_data_file: column\n";
  const struct
  {
      std::string keys;
      std::string key;
      std::string requirement;  // the end of the message
  } cases[] = {
      {"calculate_CRN_concentration_raster: true\neffective_erosion_rate: -0.005\n", "effective_erosion_rate",
       "; it must be at least 0 and at most 1000."},
      {std::string(full_transient) + "transient_column_sample_spacing: 3e38\n", "transient_column_sample_spacing",
       "; it must be at least 0.001 and at most 1000."},
      {std::string(full_transient) + "transient_column_sample_spacing: -1\n", "transient_column_sample_spacing",
       "; it must be at least 0.001 and at most 1000."},
      {"calculate_CRN_concentration_raster: true\nrock_density_kg_m3: 1e-45\n", "rock_density_kg_m3",
       "; it must be at least 100 and at most 10000."},
      {"calculate_CRN_concentration_raster: true\nself_shield_eff_thickness: -1\n", "self_shield_eff_thickness",
       "; it must be at least 0 and at most 1000000."},
      {"calculate_CRN_concentration_raster: true\nsnow_shield_eff_thickness: -1\n", "snow_shield_eff_thickness",
       "; it must be at least 0 and at most 1000000."},
      {"calculate_snow_shielding: true\nsnowpack_method: Richards\nsnow_v: 0\n", "snow_v",
       "; it must be greater than 0 and at most 100."},
      {"make_step_change_rasters: true\nstep_change_uplift_new: 0\n", "step_change_uplift_new",
       "; it must be greater than 0 and at most 1."},
      {std::string(full_transient) + "transient_column_n_samples: -5\n", "transient_column_n_samples",
       " is -5; it must be at least 1."},
      {std::string(full_transient) + "transient_column_n_samples: 0\n", "transient_column_n_samples",
       " is 0; it must be at least 1."},
      // The column reaches no deeper than production: 2001 samples 0.5 m apart.
      {std::string(full_transient) + "transient_column_n_samples: 100000000\n", "transient_column_n_samples",
       " is 100000000; it must be at most 2001 (with transient_column_sample_spacing 0.5 m the deepest sample, "
       "(n - 1) x the spacing, must lie at most 1000 m down, below which no nuclide is produced at a measurable "
       "rate)."},
      {std::string(full_transient) + "transient_column_n_samples: 101\ntransient_column_sample_spacing: 20\n",
       "transient_column_n_samples",
       " is 101; it must be at most 51 (with transient_column_sample_spacing 20 m the deepest sample"},
  };
  for (const auto& c : cases)
  {
    ValleyRun valley;
    qeltest::write_file(valley.dir.file("history.csv"), "time,rate,removal\n1000,0.0001,0\n-9999,0.0001,0\n");
    const auto before = qeltest::directory_names(valley.dir.path());
    const auto result = valley.run(c.keys);
    EXPECT_EQ(result.exit_status, 1) << c.keys;
    const std::string start = "FATAL ERROR: in the parameter file \"" + valley.dir.file("run.driver") +
                              "\" the parameter \"" + c.key + "\"";
    EXPECT_TRUE(qeltest::contains(result.standard_output, start)) << c.keys << "\n" << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, c.requirement)) << c.keys << "\n" << result.standard_output;
    EXPECT_TRUE(outputs_of_run(valley.dir, before).empty()) << c.keys;
  }

  // A count is a whole number: 2.5 is refused, not run as 2.
  ValleyRun valley;
  const auto result = valley.run("transient_column_n_samples: 2.5\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "the parameter \"transient_column_n_samples\" has the value "
                                                        "\"2.5\", which is not a whole number"))
      << result.standard_output;
}

// A bound that depends on another key and the mode applies only where the
// column is built: the same count runs when no full_transient column reads
// it, and the deepest sample the bound allows is written.
TEST(QelCosmoToolKeys, ColumnBoundAppliesOnlyToTheColumnThatReadsIt)
{
  ValleyRun valley;
  EXPECT_EQ(valley.run("transient_column_calculator: true\ncolumn_mode: steady_state\n"
                       "transient_column_n_samples: 100000000\n")
                .exit_status,
            0);
  EXPECT_EQ(valley.run("transient_column_n_samples: 100000000\n").exit_status, 0);

  qeltest::write_file(valley.dir.file("history.csv"), "time,rate,removal\n1000,0.0001,0\n-9999,0.0001,0\n");
  const auto result = valley.run("transient_column_calculator: true\ncolumn_mode: full_transient\n"
                                 "transient_history_file: history.csv\ntransient_particle_data_file: column\n"
                                 "transient_column_n_samples: 51\ntransient_column_sample_spacing: 20\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<std::string> lines = qeltest::file_lines(valley.dir.file("column.csv"));
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(std::stod(qeltest::fields_of(lines.back()).at(0)), 1000);
}

// The names of files this run writes are names in the write path: a ".."
// is refused before any output, as for the other output names; a raster
// that is only read may lie anywhere the read path leads. The run's folder
// lies two levels down a scratch folder, so that a name that escaped would
// land in the scratch folder.
TEST(QelCosmoToolKeys, OutputNamesWithADotDotComponentAreRefused)
{
  const struct
  {
      const char* keys;
      const char* key;
  } cases[] = {
      {"CRN_adjustment_timeseries: true\nCRN_adjustment_data_file: ../../x\n", "CRN_adjustment_data_file"},
      {"transient_column_calculator: true\ncolumn_mode: full_transient\ntransient_history_file: history.csv\n"
       "transient_particle_data_file: ../../x\n",
       "transient_particle_data_file"},
      {"calculate_CRN_concentration_raster: true\ncosmo_concentration_raster_prefix: ../../x\n",
       "cosmo_concentration_raster_prefix"},
      {"make_step_change_rasters: true\nbackground_erosion_rate_raster_prefix: ../../x\n",
       "background_erosion_rate_raster_prefix"},
      {"make_step_change_rasters: true\ntime_since_change_raster_prefix: sub/../../../x\n",
       "time_since_change_raster_prefix"},
  };
  for (const auto& c : cases)
  {
    ScratchDir scratch;
    const std::string folder = scratch.file("a/b");
    std::filesystem::create_directories(folder);
    write_utm_bil(folder + "/dem", kRows, kCols, valley_cells());
    qeltest::write_standard_atmosphere(folder + "/");
    qeltest::write_file(folder + "/history.csv", "time,rate,removal\n1000,0.0001,0\n-9999,0.0001,0\n");
    qeltest::write_file(folder + "/run.driver", "read path: " + folder + "/\nread fname: dem\nwrite path: " + folder +
                                                    "/\nwrite fname: run\n" + c.keys);
    const auto before = qeltest::directory_names(folder);
    const auto result = qeltest::run_program(kProgram, folder, "'" + folder + "/' run.driver </dev/null");
    EXPECT_EQ(result.exit_status, 1) << c.keys;
    EXPECT_TRUE(qeltest::contains(result.standard_output, std::string("FATAL ERROR: ") + c.key + " is \""))
        << result.standard_output;
    EXPECT_TRUE(qeltest::contains(result.standard_output, "\", which has a \"..\" component; it is a name in the "
                                                          "write path, not a path: give a name without \"..\"."))
        << result.standard_output;
    EXPECT_EQ(qeltest::directory_names(folder), before) << c.keys;
    EXPECT_EQ(qeltest::directory_names(scratch.path()), (std::set<std::string>{"a"})) << c.keys;
    EXPECT_EQ(qeltest::directory_names(scratch.file("a")), (std::set<std::string>{"b"})) << c.keys;
  }
  // Read only: the accumulation reads the concentration raster from the
  // read path, wherever the name leads.
  ValleyRun valley;
  EXPECT_EQ(valley.run("cosmo_concentration_raster_prefix: ../x\n").exit_status, 0);
}

// ---------------------------------------------------------------------------
// Cosmogenic basin runs
// ---------------------------------------------------------------------------

namespace
{
// A cosmogenic run "crn" in the valley's directory: one 10Be sample on the
// valley floor, the valley DEM as its only raster, the atmosphere grids of
// the directory.
void write_cosmogenic_run(const ValleyRun& valley)
{
  const QelRaster dem = valley.dem();
  qeltest::write_file(valley.dir.file("crn_CRNData.csv"),
                      "Sample_name,Latitude,Longitude,Nuclide,Concentration,Uncertainty,Standardisation\n"
                      "V1," + latlong_of_cell(dem, 25, kCentre) + ",Be10,100000,3000,07KNSTD\n");
  qeltest::write_file(valley.dir.file("crn_CRNRasters.csv"), valley.dir.file("dem") + ",0,0\n");
  qeltest::write_file(valley.dir.file("crn.CRNParam"), "path_to_atmospheric_data: " + valley.dir.path() + "/\n");
}
}  // namespace

TEST(QelCosmoToolBasinRuns, NoCosmogenicRunNamedTurnsTheBasinAnalysesOff)
{
  ValleyRun valley;
  const auto before = qeltest::directory_names(valley.dir.path());
  const auto result = valley.run("calculate_erosion_rates: true\ncheck_cosmo_basins: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "You have asked for an analysis that requires cosmogenic data input."));
  EXPECT_TRUE(has_line(result.standard_output, "I am switching off the other analyses."));
  EXPECT_FALSE(qeltest::contains(result.standard_output, "Got the CosmoData"));
  EXPECT_TRUE(outputs_of_run(valley.dir, before).empty());
}

// The grids of a cosmogenic run are checked where its parameter file puts
// them, before the hillshade that comes earlier in the run is written.
TEST(QelCosmoToolBasinRuns, MissingAtmosphereOfTheRunStopsBeforeAnyOutput)
{
  ValleyRun valley;
  write_cosmogenic_run(valley);
  qeltest::write_file(valley.dir.file("crn.CRNParam"), "path_to_atmospheric_data: " + valley.dir.path() + "/air\n");
  const auto before = qeltest::directory_names(valley.dir.path());
  const auto result = valley.run("write_hillshade: true\ncosmo_parameter_prefix: crn\ncalculate_erosion_rates: true\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(has_line(result.standard_output,
                       "FATAL ERROR: the data file \"" + valley.dir.path() + "/air/NCEP2.bin\" doesn't exist. The "
                       "atmosphere grids NCEP2.bin and NCEP_hgt.bin are read from the folder path_to_atmospheric_data "
                       "of \"" + valley.dir.path() + "/crn.CRNParam\" (default ./, the directory the program is "
                       "started in); python3 scripts/make-standard-atmosphere.py <folder> writes a uniform standard "
                       "atmosphere there."))
      << result.standard_output;
  EXPECT_TRUE(outputs_of_run(valley.dir, before).empty());
}

// A switch of the run's parameter file without a boolean is named once, in
// the run's reading of the file (the check of its atmosphere path before
// any output reads it quietly), and a fault there still stops the run.
TEST(QelCosmoToolBasinRuns, ParameterFileWarningsAreGivenOnce)
{
  ValleyRun valley;
  write_cosmogenic_run(valley);
  const std::string parameters = valley.dir.file("crn.CRNParam");
  qeltest::write_file(parameters, "path_to_atmospheric_data: " + valley.dir.path() + "/\nwrite_toposhield_raster: on\n");
  auto result = valley.run("cosmo_parameter_prefix: crn\ncalculate_erosion_rates: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::string warning = "You have not selected a valid write_toposhield_raster (\"on\" on line 2 of \"" +
                              parameters + "\" is neither true nor false). Defaulting to true.";
  std::size_t count = 0;
  for (const std::string& line : qeltest::lines_of(result.standard_output))
    count += line == warning;
  EXPECT_EQ(count, 1u) << result.standard_output;

  qeltest::write_file(parameters, "path_to_atmospheric_data: " + valley.dir.path() + "/\nmin_slope: inf\n");
  result = valley.run("cosmo_parameter_prefix: crn\ncalculate_erosion_rates: true\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(qeltest::contains(result.standard_output, "FATAL ERROR: the value \"inf\" of min_slope on line 2 of \"" +
                                                            parameters + "\" is not a finite number."))
      << result.standard_output;
}

TEST(QelCosmoToolBasinRuns, ProductionRasterAloneNeedsNoRunFiles)
{
  ValleyRun valley;
  // The run's files do not exist: only the raster is asked for.
  const auto result = valley.run("print_production_raster: true\ncosmo_parameter_prefix: crn\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_FALSE(qeltest::contains(result.standard_output, "requires cosmogenic data input"));
  EXPECT_TRUE(qeltest::file_exists(valley.dir.file("run_PROD.bil")));
}

TEST(QelCosmoToolBasinRuns, BasicAndFullAnalysesWriteTheResultsInTheReadPath)
{
  for (bool full : {false, true})
  {
    ValleyRun valley;
    write_cosmogenic_run(valley);
    const auto result = valley.run(std::string("cosmo_parameter_prefix: crn\ncalculate_erosion_rates: true\n") +
                                   "calculate_using_muons_and_errors: " + (full ? "true" : "false") + "\n");
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_TRUE(has_line(result.standard_output,
                         "Got the CosmoData, I am going to write the basin data and stream order rasters now."));
    EXPECT_EQ(has_line(result.standard_output, "I am going to calculate basic erosion rates without"), !full);
    EXPECT_EQ(has_line(result.standard_output, "I am calculating erosion rates without spawning. "), full);
    EXPECT_TRUE(qeltest::file_exists(valley.dir.file("crn_CRONUSInput.txt"))) << full;
    // Three lines of text, the header, then the sample with its rate.
    const std::vector<std::string> lines = qeltest::file_lines(valley.dir.file("crn_CRNResults.csv"));
    ASSERT_GE(lines.size(), 5u) << full;
    const std::vector<std::string> header = qel_split_csv_fields(lines[3]);
    const std::vector<std::string> sample = qel_split_csv_fields(lines[4]);
    const auto column = std::find(header.begin(), header.end(), "erate_g_percm2_peryr");
    ASSERT_NE(column, header.end());
    EXPECT_EQ(sample.at(1), "V1");
    EXPECT_GT(std::stod(sample.at(static_cast<std::size_t>(column - header.begin()))), 0) << full;
  }
}

TEST(QelCosmoToolBasinRuns, UnitShieldingRastersAreNamedForTheAnalysesThatFollow)
{
  ValleyRun valley;
  write_cosmogenic_run(valley);
  const auto result = valley.run("cosmo_parameter_prefix: crn\nmake_shielding_rasters: true\n"
                                 "calculate_erosion_rates: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output, "I am going to set all topographic shielding to 1."));
  const std::vector<float> shielding = valley.raster("dem_SH");
  EXPECT_EQ(shielding[0], kNoData);
  for (std::size_t i = 1; i < shielding.size(); ++i)
    EXPECT_EQ(shielding[i], 1.0f) << i;
  EXPECT_TRUE(qeltest::contains(qeltest::read_file(valley.dir.file("crn_Shield_CRNRasters.csv")),
                                valley.dir.file("dem_SH")));
  EXPECT_TRUE(qeltest::file_exists(valley.dir.file("crn_CRNResults.csv")));
}

// ---------------------------------------------------------------------------
// The example
// ---------------------------------------------------------------------------

TEST(QelCosmoToolExample, ExampleDriverRunsOnSyntheticAtmosphereGrids)
{
  // The example as a user runs it: from a directory holding the driver, the
  // DEM, the sample file and the atmosphere grids.
  ScratchDir dir;
  for (const char* name : {"cosmo_tool.driver", "cosmo_tool_samples.csv", "jacksboro_60m.bil", "jacksboro_60m.hdr"})
    std::filesystem::copy_file(qeltest::examples_path(name), dir.file(name));
  qeltest::write_standard_atmosphere(dir.path() + "/");
  std::filesystem::create_directory(dir.file("output"));
  const auto result = qeltest::run_program(kProgram, dir.path(), ". cosmo_tool.driver </dev/null");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(qeltest::lines_of(result.standard_output).back(), "I'm all finished! Have a nice day.");
  for (const char* raster : {"SnowBL", "hs", "PROD", "ATMPRESSURE", "CONC"})
    EXPECT_TRUE(qeltest::file_exists(dir.file(std::string("output/jacksboro_60m_cosmo_") + raster + ".bil"))) << raster;

  // Every sample snaps to a channel; the rates reproduce the measurements,
  // and less 10Be means faster erosion.
  const Table rates = read_table(dir.file("output/jacksboro_60m_cosmo_CN_ERATE.csv"));
  ASSERT_EQ(rates.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
  {
    EXPECT_NEAR(rates.number(i, "predicted_conc"), rates.number(i, "concentration"),
                1e-5 * rates.number(i, "concentration"));
    EXPECT_GT(rates.number(i, "apparent_eff_e"), 0);
  }
  const Table samples = read_table(qeltest::examples_path("cosmo_tool_samples.csv"));
  ASSERT_EQ(samples.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(rates.number(i, "concentration"), samples.number(i, "Be10_CONC")) << i;
  EXPECT_GT(rates.number(2, "apparent_eff_e"), rates.number(0, "apparent_eff_e"));
  EXPECT_GT(rates.number(0, "apparent_eff_e"), rates.number(1, "apparent_eff_e"));
}

// The example's cosmogenic run names Braucher muons in its .CRNParam: the
// console says so once for each reading of the file, and nothing else about
// the scheme.
TEST(QelCosmoToolExample, CosmogenicRunSaysWhichMuonSchemeItUses)
{
  ScratchDir dir;
  for (const char* name : {"cosmo_basins.driver", "jacksboro_crn.CRNParam", "jacksboro_crn_CRNData.csv",
                           "jacksboro_crn_CRNRasters.csv", "jacksboro_60m.bil", "jacksboro_60m.hdr"})
    std::filesystem::copy_file(qeltest::examples_path(name), dir.file(name));
  qeltest::write_standard_atmosphere(dir.path() + "/");
  std::filesystem::create_directory(dir.file("output"));
  const auto result = qeltest::run_program(kProgram, dir.path(), ". cosmo_basins.driver </dev/null");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  std::vector<std::string> scheme_lines;
  for (const std::string& line : qeltest::lines_of(result.standard_output))
    if (qeltest::contains(line, "selected") && qeltest::contains(line, "scaling"))
      scheme_lines.push_back(line);
  ASSERT_FALSE(scheme_lines.empty());
  for (const std::string& line : scheme_lines)
    EXPECT_EQ(line, "You have selected Braucher scaling");
  EXPECT_TRUE(qeltest::contains(result.standard_output, "I am getting the erosion rate for a basin and the muon "
                                                        "scaling is: Braucher"));
}

// The example DEM's first sample (JB-1) at concentrations from 0.5 to
// 30 000 000 atoms/g: every one below what the basin holds without erosion
// gets a rate, the faster the fewer atoms, whose prediction is the
// measurement; the one above it has none, and says why.
TEST(QelCosmoToolExample, EveryConcentrationOfASampleTheModelPredictsGetsItsRate)
{
  ScratchDir dir;
  for (const char* name : {"jacksboro_60m.bil", "jacksboro_60m.hdr"})
    std::filesystem::copy_file(qeltest::examples_path(name), dir.file(name));
  qeltest::write_standard_atmosphere(dir.path() + "/");
  const std::vector<double> concentrations = {0.5, 1,   3,   4,   5,   56,  60,    64,      104,     296,
                                              388, 492, 536, 540, 544, 9e4, 1e6,   3e7};
  std::string table = "sample,latitude,longitude,Be10_CONC\n";
  for (double C : concentrations)
    table += "JB-1,36.697264,-84.236213," + qel_format_general(C, 9) + "\n";
  qeltest::write_file(dir.file("samples.csv"), table);
  qeltest::write_file(dir.file("run.driver"), "read path: ./\nread fname: jacksboro_60m\nwrite path: ./\n"
                                              "write fname: jb\ncalculate_erosion_rates_new: true\n"
                                              "points_filename: samples.csv\nthreshold_contributing_pixels: 1000\n");
  const auto result = qeltest::run_program(kProgram, dir.path(), ". run.driver </dev/null");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const Table rates = read_table(dir.file("jb_CN_ERATE.csv"));
  ASSERT_EQ(rates.rows.size(), concentrations.size());
  for (std::size_t i = 0; i + 1 < concentrations.size(); ++i)
  {
    const double rate = rates.number(i, "apparent_eff_e");
    EXPECT_GT(rate, 0) << concentrations[i];
    EXPECT_NEAR(rates.number(i, "predicted_conc"), concentrations[i], 1e-4 * concentrations[i]);
    EXPECT_NEAR(rates.number(i, "apparent_e_mm_yr"), rate * 10000 / 2650, 1e-6 * rate * 10000 / 2650);
    if (i > 0)
    {
      EXPECT_LT(rate, rates.number(i - 1, "apparent_eff_e")) << concentrations[i];
    }
  }
  // Above 2 g/cm^2/yr (540 atoms/g is about 2.2).
  EXPECT_GT(rates.number(13, "apparent_eff_e"), 2);
  const std::size_t last = concentrations.size() - 1;
  for (const char* column : {"predicted_conc", "apparent_eff_e", "apparent_e_mm_yr"})
    EXPECT_EQ(rates.number(last, column), kNoData) << column;
  EXPECT_TRUE(qeltest::contains(result.standard_output, "the measured concentration 30000000 is more than the "))
      << result.standard_output;
  EXPECT_TRUE(has_line(result.standard_output,
                       "Warning: 1 of the 18 snapped samples have no erosion rate (no uniform erosion rate above 0 "
                       "predicts their measured concentration: check the snow and self shielding, the shielding "
                       "rasters and the concentrations); their rates and predicted concentrations are nodata "
                       "(-9999)."));
}

// ---------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------

TEST(QelCosmoToolDefaults, SnowOfTheExampleDemFollowsTheDefaultBilinearCurve)
{
  // Only the snow switch: the bilinear curve with its defaults rises
  // 0.035 g/cm^2 per m to 30 g/cm^2 at 1500 m, so on the example DEM (below
  // 1100 m) the snowpack is 30 + 0.035 (z - 1500), and 0 below 642.86 m.
  ScratchDir dir;
  const auto result = qeltest::run_program_on_driver(
      kProgram, dir, qeltest::example_dem_driver_text(dir, "calculate_snow_shielding: true\n"));
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::vector<float> dem = bil_cells(qeltest::examples_path("jacksboro_60m"));
  const std::vector<float> snow = bil_cells(dir.file("defaults_SnowBL"));
  ASSERT_EQ(snow.size(), dem.size());
  int covered = 0;
  for (std::size_t i = 0; i < dem.size(); ++i)
  {
    if (dem[i] == kNoData)
    {
      ASSERT_EQ(snow[i], kNoData) << i;
      continue;
    }
    const double expected = std::max(0.0, 30.0 + 0.035 * (dem[i] - 1500.0));
    ASSERT_NEAR(snow[i], expected, 1e-3) << "cell " << i << " at " << dem[i] << " m";
    covered += expected > 0;
  }
  EXPECT_GT(covered, 10000);
}
