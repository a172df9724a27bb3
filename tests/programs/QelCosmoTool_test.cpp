// End-to-end runs of the qelmo-cosmo-tool program on DEMs and point tables
// written by the tests, with synthetic atmosphere grids in the working
// directory.
#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelNumberText.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "AtmosphereFixture.hpp"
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

std::string driver_text(const ScratchDir& dir, const std::string& switches)
{
  return "read path: " + dir.path() + "/\nread fname: dem\nwrite path: " + dir.path() + "/\nwrite fname: run\n" +
         switches;
}

qeltest::CommandResult run_with(const ScratchDir& dir, const std::string& switches)
{
  qeltest::write_file(dir.file("run.driver"), driver_text(dir, switches));
  return qeltest::run_program(kProgram, dir.path(), "'" + dir.path() + "/' run.driver </dev/null");
}

bool has_line(const std::string& text, const std::string& line)
{
  const std::vector<std::string> lines = qeltest::lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A CSV file as its header fields and rows of fields.
struct Table
{
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::size_t at(const std::string& name) const
    {
      const auto found = std::find(header.begin(), header.end(), name);
      EXPECT_NE(found, header.end()) << name;
      return static_cast<std::size_t>(found - header.begin());
    }
    double number(std::size_t row, const std::string& name) const { return std::stod(rows.at(row).at(at(name))); }
};

Table read_table(const std::string& path)
{
  const std::vector<std::string> lines = qeltest::file_lines(path);
  Table table;
  if (lines.empty())
    return table;
  table.header = qel_split_csv_fields(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty())
      table.rows.push_back(qel_split_csv_fields(lines[i]));
  return table;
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
    ScratchDir dir;
    const auto result = qeltest::run_program(kProgram, dir.path(), c.word);
    EXPECT_EQ(result.exit_status, 0) << c.word;
    EXPECT_EQ(qeltest::read_file(dir.file(c.file)), c.contents) << c.word;
    EXPECT_EQ(qeltest::directory_names(dir.path()).size(), 2u) << c.word;  // the marker and the answer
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
  const Table help = read_table(dir.file("qelmo-cosmo-tool-README.csv"));
  ASSERT_EQ(help.header, (std::vector<std::string>{"name", "type", "default", "description", "guidance"}));
  ASSERT_FALSE(help.rows.empty());
  EXPECT_EQ(help.rows[0].at(0), "version");

  std::map<std::string, std::vector<std::string>> by_key;
  std::map<std::string, int> per_type;
  for (std::size_t i = 1; i < help.rows.size(); ++i)
  {
    const std::vector<std::string>& row = help.rows[i];
    ASSERT_EQ(row.size(), 5u) << row.at(0);
    EXPECT_EQ(by_key.count(row[0]), 0u) << row[0];
    by_key[row[0]] = row;
    ++per_type[row[1]];
  }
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
              // The help names the usual table; the stored default is NULL.
              {"cosmo_accumulated_concentration_points_fname", "string", "accumulated_conc.csv"}};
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
      {"missing burn table", Dem::Valid, "burn_raster_to_csv: true\nburn_raster_prefix: dem\n", "run.driver",
       "FATAL ERROR: Trying to load csv data file, but the file"},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    if (c.dem != Dem::Missing)
      write_utm_bil(dir.file("dem"), kShelfRows, kShelfCols, kShelf);
    if (c.dem == Dem::Truncated)
      std::filesystem::resize_file(dir.file("dem.bil"), kShelfRows * kShelfCols * 4 - 8);
    qeltest::write_file(dir.file("run.driver"), driver_text(dir, c.switches));
    std::string message = c.message;
    if (message.find("DIR") != std::string::npos)
      message.replace(message.find("DIR"), 3, dir.path());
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
  EXPECT_EQ(qeltest::lines_of(result.standard_output).back(), "I'm all finished! Have a nice day.");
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
      // A minimum above the maximum leaves no data.
      {"print_raster_without_seas: true\nminimum_elevation: 2000\nmaximum_elevation: 100\n", true,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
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
  const QelRaster dem(dir.file("dem"), "bil");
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
