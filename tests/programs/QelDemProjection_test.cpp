// The georeferencing changes only the latitudes and longitudes. The example
// DEM's header is written again over the same grid: in the Albers projection
// of the conterminous United States (as gdal_translate -a_srs EPSG:5070
// writes it), without any map info (a grid the reader places at 0, 0 with
// cells of 1, beside the same grid in UTM), and in UTM on NAD27. Each example
// run, and runs that burn rasters into their own tables, write with the clock
// pinned the files of the UTM run: on a grid without a UTM zone every
// latitude and longitude column holds -9999 and the GeoJSON files are left
// out; on NAD27 every file is the same. A run that needs latitudes (points
// given by latitude and longitude, the production scaling) stops at start
// with status 1, naming what needs them, and writes nothing. Point tables
// with x and y columns, such as the sources table of the channel extraction
// read as a channel-heads file, place their points by those where the grid
// has no UTM zone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestPrograms.hpp"
#include "TestSupport.hpp"

namespace
{
using qeltest::ScratchDir;
namespace fs = std::filesystem;

const std::vector<std::string> kGeoreferencingKeys = {"map info", "projection info", "coordinate system string"};

bool is_georeferencing_line(const std::string& line)
{
  for (const std::string& key : kGeoreferencingKeys)
    if (line.compare(0, key.size(), key) == 0)
      return true;
  return false;
}

// The example header without its georeferencing lines, then `lines`.
std::string example_header_with(const std::string& lines)
{
  std::string header;
  for (const std::string& line : qeltest::lines_of(qeltest::read_file(qeltest::examples_path("jacksboro_60m.hdr"))))
    if (!is_georeferencing_line(line))
      header += line + "\n";
  return header + lines;
}

const std::string kUtmHeader = qeltest::read_file(qeltest::examples_path("jacksboro_60m.hdr"));
// What gdal_translate -of ENVI -a_srs EPSG:5070 writes for the example grid.
const std::string kAlbersHeader = example_header_with(
    "map info = {Albers Conical Equal Area, 1, 1, 730920, 4069260, 60, 60,North America 1983}\n"
    "projection info = {9, 6378137, 6356752.314140356, 23, -96, 0, 0, 29.5, 45.5,North America 1983, Albers "
    "Conical Equal Area}\n"
    "coordinate system string = {PROJCS[\"NAD_1983_Contiguous_USA_Albers\",GEOGCS[\"GCS_North_American_1983\","
    "DATUM[\"D_North_American_1983\",SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Albers\"],PARAMETER[\"False_Easting\",0.0],"
    "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",-96.0],PARAMETER[\"Standard_Parallel_1\",29.5],"
    "PARAMETER[\"Standard_Parallel_2\",45.5],PARAMETER[\"Latitude_Of_Origin\",23.0],UNIT[\"Meter\",1.0]]}\n");
const std::string kNoMapInfoHeader = example_header_with("");
// The grid a header without map info gives (corner 0, 0, cells of 1), in UTM.
const std::string kUnitUtmHeader =
    example_header_with("map info = {UTM, 1, 1, 0, 545, 1, 1, 16, North,WGS-84}\n");
// What gdal_translate -of ENVI -a_srs EPSG:26716 writes.
const std::string kNad27Header = example_header_with(
    "map info = {UTM, 1, 1, 730920, 4069260, 60, 60, 16, North,North America 1927}\n"
    "coordinate system string = {PROJCS[\"NAD_1927_UTM_Zone_16N\",GEOGCS[\"GCS_North_American_1927\","
    "DATUM[\"D_North_American_1927\",SPHEROID[\"Clarke_1866\",6378206.4,294.978698213898]],PRIMEM[\"Greenwich\","
    "0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\","
    "500000.0],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",-87.0],PARAMETER[\"Scale_Factor\","
    "0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]}\n");

// What a run left: its status, its console and every file it wrote (under
// output/ and beside the parameter file), by name.
struct RunFiles
{
    int status = -1;
    std::string console;
    std::map<std::string, std::string> files;
};

// The driver `driver` of examples/ (with `extra_lines` at its end) run in a
// copy of examples/ whose DEM has the header `header`, with the files
// `inputs` (name and bytes) beside it. "burn" is a copy of the DEM, for the
// runs that burn a raster into their tables.
RunFiles run_example(const std::string& program, const std::string& driver, const std::string& header,
                     const std::string& extra_lines = "", const std::map<std::string, std::string>& inputs = {})
{
  ScratchDir dir;
  for (const char* input : {"jacksboro_60m.bil", "jacksboro_crn.CRNParam", "jacksboro_crn_CRNData.csv",
                            "jacksboro_crn_CRNRasters.csv", "cosmo_tool_samples.csv"})
    fs::copy_file(qeltest::examples_path(input), dir.file(input));
  fs::create_directory(dir.file("output"));
  qeltest::write_file(dir.file("jacksboro_60m.hdr"), header);
  fs::copy_file(dir.file("jacksboro_60m.bil"), dir.file("burn.bil"));
  qeltest::write_file(dir.file("burn.hdr"), header);
  qeltest::write_file(dir.file("run.driver"), qeltest::read_file(qeltest::examples_path(driver)) + extra_lines);
  for (const auto& input : inputs)
    qeltest::write_file(dir.file(input.first), input.second);
  const auto script = qeltest::run_command(
      "python3 '" + qeltest::examples_path("../scripts/make-standard-atmosphere.py") + "' .", dir.path());
  EXPECT_EQ(script.exit_status, 0) << script.standard_error;

  std::set<std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    before.insert(fs::relative(entry.path(), dir.path()).string());
  const auto result = qeltest::run_program_with_pinned_clock(program, dir.path(), ". run.driver </dev/null");
  RunFiles run;
  run.status = result.exit_status;
  run.console = result.standard_output;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
  {
    const std::string name = fs::relative(entry.path(), dir.path()).string();
    if (entry.is_regular_file() && before.count(name) == 0)
      run.files[name] = qeltest::read_file(entry.path().string());
  }
  return run;
}

bool ends_with(const std::string& text, const std::string& end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> fields_of(const std::string& line)
{
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
    fields.push_back(line.substr(start, comma - start));
  fields.push_back(line.substr(start));
  return fields;
}

// `text` without its georeferencing lines.
std::string without_georeferencing(const std::string& text)
{
  std::string kept;
  for (const std::string& line : qeltest::lines_of(text))
    if (!is_georeferencing_line(line))
      kept += line + "\n";
  return kept;
}

// A table of `reference` and the same table of a run whose grid has no UTM
// zone: every row and column alike, but the latitude and longitude columns,
// which hold -9999 in every row.
void expect_same_table_but_latitudes(const std::string& name, const std::string& reference, const std::string& other)
{
  const std::vector<std::string> reference_lines = qeltest::lines_of(reference);
  const std::vector<std::string> other_lines = qeltest::lines_of(other);
  ASSERT_EQ(reference_lines.size(), other_lines.size()) << name;
  ASSERT_FALSE(reference_lines.empty()) << name;
  ASSERT_EQ(reference_lines[0], other_lines[0]) << name;
  static const std::regex latitude_column("(^|.*_)(lat|latitude|long|longitude|lon)", std::regex::icase);
  const std::vector<std::string> header = fields_of(reference_lines[0]);
  std::vector<bool> is_latitude;
  for (const std::string& column : header)
    is_latitude.push_back(std::regex_match(column, latitude_column));
  std::size_t differing = 0, placed = 0;
  for (std::size_t i = 1; i < reference_lines.size(); ++i)
  {
    const std::vector<std::string> a = fields_of(reference_lines[i]), b = fields_of(other_lines[i]);
    if (a.size() != b.size())
    {
      ++differing;
      continue;
    }
    for (std::size_t k = 0; k < a.size(); ++k)
      if (k < is_latitude.size() && is_latitude[k])
        placed += std::strtod(b[k].c_str(), nullptr) != -9999.0;
      else
        differing += a[k] != b[k];
  }
  EXPECT_EQ(differing, 0u) << name;
  EXPECT_EQ(placed, 0u) << name << ": latitudes or longitudes other than -9999";
}

// Every file of `reference` in `other`, the same but for the latitudes and
// longitudes where `no_zone` (and the GeoJSON files, then left out), and the
// georeferencing lines of the raster headers.
void expect_same_files(const RunFiles& reference, const RunFiles& other, bool no_zone)
{
  // A run that stops for a reason of its own (the channel heads of 1 m cells)
  // stops alike.
  ASSERT_EQ(other.status, reference.status) << qeltest::last_line(other.console);
  if (reference.status != 0)
  {
    EXPECT_EQ(qeltest::last_line(other.console), qeltest::last_line(reference.console));
  }
  std::set<std::string> expected, written;
  for (const auto& file : reference.files)
    if (!(no_zone && ends_with(file.first, ".geojson")))
      expected.insert(file.first);
  for (const auto& file : other.files)
    written.insert(file.first);
  EXPECT_EQ(written, expected);
  for (const auto& file : other.files)
  {
    const auto in_reference = reference.files.find(file.first);
    if (in_reference == reference.files.end())
      continue;
    const std::string& name = file.first;
    if (ends_with(name, ".hdr"))
      EXPECT_EQ(without_georeferencing(file.second), without_georeferencing(in_reference->second)) << name;
    else if (no_zone && ends_with(name, ".csv"))
      expect_same_table_but_latitudes(name, in_reference->second, file.second);
    else
      EXPECT_TRUE(file.second == in_reference->second) << name << " differs";
  }
}

// The names of the files a run wrote.
std::set<std::string> outputs_of(const RunFiles& run)
{
  std::set<std::string> names;
  for (const auto& file : run.files)
    names.insert(file.first);
  return names;
}

// The stop of a run that needs latitudes on the example DEM in Albers.
std::string no_zone_stop(const std::string& needs)
{
  return "\nFATAL ERROR: the map info of the DEM ./jacksboro_60m.bil gives no UTM zone (its projection is \"Albers "
         "Conical Equal Area\"), so no point can be placed on its grid by latitude and longitude and no cell of it "
         "has a latitude; this run needs them for " + needs + ". Give the DEM UTM map info (e.g. gdalwarp -of ENVI "
         "-t_srs EPSG:<a UTM zone in metres> <raster> <name>.bil), or leave out what needs them.\n";
}

struct ExampleRun
{
    const char* name;
    const char* program;
    const char* driver;
    // Lines added to the driver.
    const char* extra_lines;
};

void PrintTo(const ExampleRun& run, std::ostream* out) { *out << run.name; }

const char* const kBurnLines = "burn_raster_to_csv: true\nburn_raster_prefix: burn\nsecondary_burn_raster_to_csv: "
                               "true\nsecondary_burn_raster_prefix: burn\nsecondary_burn_data_csv_column_header: "
                               "again\nprint_segmented_M_chi_map_to_csv: true\n";

class QelDemProjection : public ::testing::TestWithParam<ExampleRun>
{
};

TEST_P(QelDemProjection, AnotherProjectionOrNoneChangesOnlyTheLatitudesAndTheGeoJsonFiles)
{
  const ExampleRun& example = GetParam();
  const RunFiles utm = run_example(example.program, example.driver, kUtmHeader, example.extra_lines);
  {
    SCOPED_TRACE("Albers");
    expect_same_files(utm, run_example(example.program, example.driver, kAlbersHeader, example.extra_lines), true);
  }
  {
    SCOPED_TRACE("no map info");
    expect_same_files(run_example(example.program, example.driver, kUnitUtmHeader, example.extra_lines),
                      run_example(example.program, example.driver, kNoMapInfoHeader, example.extra_lines), true);
  }
  {
    SCOPED_TRACE("NAD27");
    expect_same_files(utm, run_example(example.program, example.driver, kNad27Header, example.extra_lines), false);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, QelDemProjection,
    ::testing::Values(
        ExampleRun{"ChannelExtraction", "qelmo-channel-extraction", "channel_extraction.driver", ""},
        ExampleRun{"ChannelHeadMethods", "qelmo-channel-extraction", "channel_head_methods.driver", ""},
        ExampleRun{"ChiMapping", "qelmo-chi-mapping", "chi_mapping.driver", ""},
        ExampleRun{"Coupling", "qelmo-hillslope-channel-coupling", "hillslope_channel_coupling.driver", ""},
        ExampleRun{"BasicMetrics", "qelmo-basic-metrics", "basic_metrics.driver", ""},
        // Rasters burned into the tables the runs have just written, read back without latitudes.
        ExampleRun{"ChiMappingBurned", "qelmo-chi-mapping", "chi_mapping.driver", kBurnLines},
        ExampleRun{"CouplingBurned", "qelmo-hillslope-channel-coupling", "hillslope_channel_coupling.driver",
                   kBurnLines}),
    [](const ::testing::TestParamInfo<ExampleRun>& info) { return std::string(info.param.name); });

TEST(QelDemProjectionStops, RunsThatNeedLatitudesStopAtStartNamingWhatNeedsThemAndRunOnNad27)
{
  const std::string sample_need = "the sample file \"./cosmo_tool_samples.csv\" (points_filename), which gives its "
                                  "points by latitude and longitude";
  const auto every_cell = [](const std::string& what, const std::string& key) {
    return what + " (" + key + "), which needs the latitude of every cell";
  };
  const struct
  {
      const char* program;
      const char* driver;
      std::string extra_lines;
      std::string stop;
  } cases[] = {
      {"qelmo-cosmo-tool", "cosmo_tool.driver", "",
       no_zone_stop(every_cell("the production scaling", "print_production_raster") + "; " +
                    every_cell("the air pressure", "print_pressure_raster") + "; " +
                    every_cell("the production scaling", "calculate_CRN_concentration_raster") + "; " +
                    every_cell("the production scaling", "calculate_erosion_rates_new") + "; " + sample_need)},
      // The cosmogenic run's DEMs are those of its raster list.
      {"qelmo-cosmo-tool", "cosmo_basins.driver", "",
       "\nFATAL ERROR: the map info of the DEM jacksboro_60m.bil listed in \"./jacksboro_crn_CRNRasters.csv\" for "
       "the cosmogenic run jacksboro_crn (cosmo_parameter_prefix) gives no UTM zone, so the samples of "
       "\"./jacksboro_crn_CRNData.csv\", given by latitude and longitude, cannot be placed on it and no cell of it "
       "has the latitude its production scaling needs. Give the DEM UTM map info (e.g. gdalwarp -of ENVI -t_srs "
       "EPSG:<a UTM zone in metres> <raster> <name>.bil).\n"},
      {"qelmo-channel-extraction", "channel_extraction.driver", "channel heads fname: cosmo_tool_samples\n",
       no_zone_stop("the channel heads file \"./cosmo_tool_samples.csv\" (channel heads fname), which gives its "
                    "points by latitude and longitude")},
      {"qelmo-chi-mapping", "chi_mapping.driver",
       "get_basins_from_outlets: true\nbasin_outlet_csv: cosmo_tool_samples.csv\n",
       no_zone_stop("the outlet points file \"./cosmo_tool_samples.csv\" (basin_outlet_csv, read as "
                    "get_basins_from_outlets asks), which gives its points by latitude and longitude")},
      {"qelmo-basic-metrics", "basic_metrics.driver",
       "calculate_swath_along_line: true\nswath_points_csv: cosmo_tool_samples.csv\n",
       no_zone_stop("the swath points file \"cosmo_tool_samples.csv\" (swath_points_csv), which gives its points by "
                    "latitude and longitude")},
      {"qelmo-basic-metrics", "basic_metrics.driver",
       "burn_raster_to_csv: true\nburn_raster_prefix: burn\ncsv_to_burn_name: cosmo_tool_samples.csv\n",
       no_zone_stop("the points to burn into file \"./cosmo_tool_samples.csv\" (csv_to_burn_name), which gives its "
                    "points by latitude and longitude")},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.driver) + " " + c.extra_lines);
    // On UTM the same runs go through, and on NAD27 they write the same files.
    const RunFiles utm = run_example(c.program, c.driver, kUtmHeader, c.extra_lines);
    EXPECT_EQ(utm.status, 0);
    expect_same_files(utm, run_example(c.program, c.driver, kNad27Header, c.extra_lines), false);
    const RunFiles albers = run_example(c.program, c.driver, kAlbersHeader, c.extra_lines);
    EXPECT_EQ(albers.status, 1);
    EXPECT_EQ(outputs_of(albers), std::set<std::string>());
    EXPECT_TRUE(ends_with(albers.console, c.stop)) << qeltest::last_line(albers.console);
    // Without map info the stop says the same of a DEM that has none.
    const RunFiles none = run_example(c.program, c.driver, kNoMapInfoHeader, c.extra_lines);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(outputs_of(none), std::set<std::string>());
    EXPECT_TRUE(qeltest::contains(qeltest::last_line(none.console), "gives no UTM zone"))
        << qeltest::last_line(none.console);
  }
}

TEST(QelDemProjectionPoints, TablesWithXAndYPlaceTheirPointsOnAGridWithoutAUtmZone)
{
  // The heads: the sources table of the example's area-threshold channels,
  // "id,x,y,latitude,longitude", written by a UTM run and by a run in Albers
  // (every latitude -9999).
  const std::string sources = "output/jacksboro_60m_ATsources.csv";
  const RunFiles utm_extraction = run_example("qelmo-channel-extraction", "channel_extraction.driver", kUtmHeader);
  const RunFiles albers_extraction =
      run_example("qelmo-channel-extraction", "channel_extraction.driver", kAlbersHeader);
  ASSERT_EQ(utm_extraction.files.count(sources), 1u);
  ASSERT_EQ(albers_extraction.files.count(sources), 1u);
  const std::string utm_heads = utm_extraction.files.at(sources);
  const std::string albers_heads = albers_extraction.files.at(sources);
  ASSERT_TRUE(qeltest::contains(albers_heads, ",-9999,-9999\n"));
  ASSERT_FALSE(qeltest::contains(utm_heads, ",-9999,-9999\n"));

  const char* const heads_file = "channel heads fname: heads\n";
  const struct
  {
      const char* program;
      const char* driver;
      std::string extra_lines;
      // A line of the UTM run's console that says the table was read.
      const char* read_line;
  } cases[] = {
      {"qelmo-channel-extraction", "channel_extraction.driver", heads_file, "\t Got sources!"},
      {"qelmo-hillslope-channel-coupling", "hillslope_channel_coupling.driver", heads_file, "\t\tGot sources!"},
      {"qelmo-basic-metrics", "basic_metrics.driver", heads_file, "\t Got sources!"},
      {"qelmo-chi-mapping", "chi_mapping.driver", heads_file, "\t Got sources!"},
      // Other point tables: points to burn a raster at, basin outlets.
      {"qelmo-basic-metrics", "basic_metrics.driver",
       "burn_raster_to_csv: true\nburn_raster_prefix: burn\ncsv_to_burn_name: heads.csv\n",
       "Now let me burn that raster for you."},
      {"qelmo-chi-mapping", "chi_mapping.driver", "get_basins_from_outlets: true\nbasin_outlet_csv: heads.csv\n",
       "I am getting your basins from a list of nodes. "},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.program) + " " + c.extra_lines);
    const RunFiles utm = run_example(c.program, c.driver, kUtmHeader, c.extra_lines, {{"heads.csv", utm_heads}});
    ASSERT_EQ(utm.status, 0) << qeltest::last_line(utm.console);
    const std::vector<std::string> utm_console = qeltest::lines_of(utm.console);
    EXPECT_EQ(std::count(utm_console.begin(), utm_console.end(), c.read_line), 1);
    EXPECT_FALSE(qeltest::contains(utm.console, "are placed by its columns"));
    // The table of the run in Albers, and the UTM run's own, whose latitudes
    // do not place a point on a grid in Albers.
    for (const std::string& heads : {albers_heads, utm_heads})
    {
      const RunFiles albers = run_example(c.program, c.driver, kAlbersHeader, c.extra_lines, {{"heads.csv", heads}});
      expect_same_files(utm, albers, true);
      // The chi mapping reads its heads by x and y on any grid.
      if (std::string(c.program) != "qelmo-chi-mapping" || c.extra_lines != heads_file)
      {
        EXPECT_TRUE(qeltest::contains(albers.console, "The points of ./heads.csv are placed by its columns x and y: "
                                                      "the map info of the grid gives no UTM zone to place a latitude "
                                                      "and longitude in.\n"))
            << qeltest::last_line(albers.console);
      }
    }
  }
}
}  // namespace
