// The example runs as a new user makes them: every parameter file of
// examples/ run with the README's command from one copy of the directory,
// each leaving its own outputs beside the others', every output named in its
// program's section of the README; the start-up's check of the write path;
// the keys named where a run finds no basins, and the threshold and the
// largest contributing area where it finds no channel head; the
// standard-atmosphere script.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "AtmosphereFixture.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

namespace
{
using qeltest::ScratchDir;

std::string repository_path(const std::string& name) { return qeltest::examples_path("../" + name); }

struct ExampleRun
{
    const char* driver;
    const char* program;
    // The README heading of the section that documents its outputs.
    const char* section;
    // The output names start with this prefix, which the README leaves out.
    const char* prefix;
    std::vector<std::string> outputs;
};

std::vector<std::string> raster(const std::string& name) { return {name + ".bil", name + ".hdr"}; }

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> method_outputs(const std::string& token, bool has_qq_table)
{
  const std::string p = "output/jacksboro_60m_methods_" + token;
  std::vector<std::string> names = {p + "_CN.csv", p + "_CN_line.geojson", p + "sources.csv"};
  if (has_qq_table)
    names.push_back(p + "_qq.txt");
  return names;
}

// What each example writes: the table a new user checks the README against.
const std::vector<ExampleRun>& example_runs()
{
  static const std::vector<ExampleRun> runs = {
      {"channel_extraction.driver", "qelmo-channel-extraction", "### Outputs of the channel-extraction example",
       "jacksboro_60m",
       joined({raster("output/jacksboro_60m_Fill"), raster("output/jacksboro_60m_hs"),
               raster("output/jacksboro_60m_AT_SO"),
               {"output/jacksboro_60m_ATsources.csv", "output/jacksboro_60m_AT_CN.csv",
                "output/jacksboro_60m_AT_CN_line.geojson", "output/jacksboro_60m_AT_JN.csv"}})},
      {"channel_head_methods.driver", "qelmo-channel-extraction", "### Outputs of the channel-extraction example",
       "jacksboro_60m_methods",
       joined({method_outputs("AT", false), method_outputs("D", true), method_outputs("P", false),
               method_outputs("W", true), method_outputs("PM", true)})},
      {"chi_mapping.driver", "qelmo-chi-mapping", "### Outputs of the chi-mapping example", "jacksboro_60m_chi",
       joined({raster("output/jacksboro_60m_chi_hs"), raster("output/jacksboro_60m_chi_AllBasins"),
               raster("output/jacksboro_60m_chi_chi_coord"),
               {"output/jacksboro_60m_chi_ATsources.csv",
                "output/jacksboro_60m_chi_ATsources_rowcol_nodeindices_for_Arc.csv",
                "output/jacksboro_60m_chi_AllBasinsInfo.csv", "output/jacksboro_60m_chi_ChiMap.csv",
                "output/jacksboro_60m_chi_JN.csv", "output/jacksboro_60m_chi_MChiSegmented.csv",
                "output/jacksboro_60m_chi_SAbinned.csv", "output/jacksboro_60m_chi_SAvertical.csv",
                "output/jacksboro_60m_chi_chi_data_map.csv", "output/jacksboro_60m_chi_nci.csv"}})},
      {"hillslope_channel_coupling.driver", "qelmo-hillslope-channel-coupling",
       "### The hillslope-channel coupling program", "jacksboro_60m_coupling",
       joined({raster("output/jacksboro_60m_coupling_AllBasins"), raster("output/jacksboro_60m_coupling_Curvature"),
               raster("output/jacksboro_60m_coupling_HS"), raster("output/jacksboro_60m_coupling_MaskedStreamNetwork"),
               raster("output/jacksboro_60m_coupling_SO"),
               {"output/jacksboro_60m_coupling_AllBasinsInfo.csv", "output/jacksboro_60m_coupling_HilltopData_TN.csv",
                "output/jacksboro_60m_coupling_MChiSegmented.csv", "output/jacksboro_60m_coupling_RidgeData.csv",
                "output/jacksboro_60m_coupling_combined_HT_chan.csv",
                "output/jacksboro_60m_coupling_hillslope_traces.csv"}})},
      {"basic_metrics.driver", "qelmo-basic-metrics", "### The basic-metrics program", "jacksboro_60m_metrics",
       joined({raster("output/jacksboro_60m_metrics_SLOPE"), raster("output/jacksboro_60m_metrics_CURV"),
               raster("output/jacksboro_60m_metrics_hs"), raster("output/jacksboro_60m_metrics_d8_area"),
               raster("output/jacksboro_60m_metrics_AllBasins"),
               {"output/jacksboro_60m_metrics_AllBasinsInfo.csv", "output/jacksboro_60m_metrics_basin_details.csv",
                "output/jacksboro_60m_metrics_ingestedParam.param"}})},
      {"cosmo_tool.driver", "qelmo-cosmo-tool", "### The cosmogenic program", "jacksboro_60m_cosmo",
       joined({raster("output/jacksboro_60m_cosmo_SnowBL"), raster("output/jacksboro_60m_cosmo_hs"),
               raster("output/jacksboro_60m_cosmo_PROD"), raster("output/jacksboro_60m_cosmo_ATMPRESSURE"),
               raster("output/jacksboro_60m_cosmo_CONC"),
               {"output/jacksboro_60m_cosmo_CN.csv", "output/jacksboro_60m_cosmo_CN_ERATE.csv"}})},
      {"cosmo_basins.driver", "qelmo-cosmo-tool", "### The cosmogenic program", "jacksboro_crn",
       {"jacksboro_crn_CRNResults.csv", "jacksboro_crn_CRONUSInput.txt", "jacksboro_crn.CRNParamReport"}},
  };
  return runs;
}

// The README's text from `heading` to the next heading of its level or above.
std::string readme_section(const std::string& readme, const std::string& heading)
{
  const auto start = readme.find("\n" + heading + "\n");
  EXPECT_NE(start, std::string::npos) << heading;
  if (start == std::string::npos)
    return "";
  auto end = std::min(readme.find("\n### ", start + 1), readme.find("\n## ", start + 1));
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// How the README names an output: without the run's prefix and, for a
// raster's header, by its .bil.
std::string documented_name(const std::string& output, const std::string& prefix)
{
  std::string name = std::filesystem::path(output).filename().string();
  EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
  name = name.substr(prefix.size());
  const std::string header = ".hdr";
  if (name.size() > header.size() && name.compare(name.size() - header.size(), header.size(), header) == 0)
    name = name.substr(0, name.size() - header.size()) + ".bil";
  return name;
}

// Every file under `root`, as paths relative to it.
std::set<std::string> files_under(const std::string& root)
{
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      names.insert(std::filesystem::relative(entry.path(), root).string());
  return names;
}

// A copy of examples/ (without what earlier runs of the examples left there)
// with the standard-atmosphere grids the README's cosmogenic commands write.
void prepare_examples_copy(const ScratchDir& dir)
{
  std::set<std::string> left_by_runs = {"NCEP2.bin", "NCEP_hgt.bin"};
  for (const ExampleRun& run : example_runs())
    left_by_runs.insert(run.outputs.begin(), run.outputs.end());
  for (const auto& entry : std::filesystem::directory_iterator(qeltest::examples_path("")))
    if (entry.is_regular_file() && left_by_runs.count(entry.path().filename().string()) == 0)
      std::filesystem::copy_file(entry.path(), dir.file(entry.path().filename().string()));
  std::filesystem::create_directory(dir.file("output"));
  const auto script = qeltest::run_command("python3 '" + repository_path("scripts/make-standard-atmosphere.py") + "' .",
                                           dir.path());
  ASSERT_EQ(script.exit_status, 0) << script.standard_error;
}
}  // namespace

// The run's own list of the files it committed (QELMO_OUTPUTS_LIST), named
// relative to the directory it ran in, as the examples name their outputs.
std::vector<std::string> recorded_outputs(const std::string& list_file)
{
  std::vector<std::string> names;
  if (!qeltest::file_exists(list_file))
    return names;
  for (const std::string& line : qeltest::lines_of(qeltest::read_file(list_file)))
    if (!line.empty())
      names.push_back(std::filesystem::path(line).lexically_normal().string());
  return names;
}

TEST(QelExamples, EveryExampleLeavesItsOwnOutputsAndTheReadmeNamesEachOne)
{
  ScratchDir dir, lists;
  prepare_examples_copy(dir);
  const std::string readme = qeltest::read_file(repository_path("README.md"));
  std::set<std::string> expected_everything = files_under(dir.path());
  for (const ExampleRun& run : example_runs())
  {
    const std::set<std::string> before = files_under(dir.path());
    const std::string list_file = lists.file(std::string(run.driver) + ".outputs");
    const auto result =
        qeltest::run_command("QELMO_OUTPUTS_LIST='" + list_file + "' '" + qeltest::program_path(run.program) + "' . " +
                                 run.driver + " </dev/null",
                             dir.path());
    ASSERT_EQ(result.exit_status, 0) << run.driver << "\n" << qeltest::last_line(result.standard_output);

    // Only new names: an example that replaced another's file would show
    // fewer; one that wrote an undocumented file, more.
    const std::set<std::string> added = qeltest::names_added(before, files_under(dir.path()));
    EXPECT_EQ(added, std::set<std::string>(run.outputs.begin(), run.outputs.end())) << run.driver;

    // The run's list of what it wrote is exactly what it left, each file once.
    const std::vector<std::string> recorded = recorded_outputs(list_file);
    const std::set<std::string> recorded_set(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded_set.size(), recorded.size()) << run.driver;
    EXPECT_EQ(recorded_set, added) << run.driver;

    const std::string section = readme_section(readme, run.section);
    for (const std::string& output : recorded)
    {
      EXPECT_TRUE(qeltest::contains(section, "`" + documented_name(output, run.prefix)) ||
                  qeltest::contains(section, "`" + std::string(run.prefix) + documented_name(output, run.prefix)))
          << output << " is not named in " << run.section;
      expected_everything.insert(output);
    }
    // The README gives the command that was just run.
    EXPECT_TRUE(qeltest::contains(readme, std::string(run.program) + " . " + run.driver)) << run.driver;
  }
  // Running them all leaves every output of each.
  EXPECT_EQ(files_under(dir.path()), expected_everything);
}

TEST(QelExamples, EveryParameterFileOfTheExamplesIsRunByTheTable)
{
  std::set<std::string> drivers, tabled;
  for (const auto& entry : std::filesystem::directory_iterator(qeltest::examples_path("")))
    if (entry.path().extension() == ".driver")
      drivers.insert(entry.path().filename().string());
  for (const ExampleRun& run : example_runs())
    tabled.insert(run.driver);
  EXPECT_EQ(drivers, tabled);
}

TEST(QelExamples, WritePathThatCannotTakeOutputsStopsBeforeTheDem)
{
  // No DEM exists: a run that got as far as reading it would say so instead.
  // Run without the super-user's rights, which no permission binds, in a
  // directory the unprivileged user can reach wherever the suite runs.
  ScratchDir dir(qeltest::ScratchAccess::EveryUser);
  qeltest::write_file(dir.file("not_a_directory"), "");
  std::filesystem::create_directory(dir.file("read_only"));
  using std::filesystem::perms;
  std::filesystem::permissions(dir.file("read_only"),
                               perms::owner_read | perms::owner_exec | perms::others_read | perms::others_exec);
  const struct
  {
      const char* write_path;
      const char* message;
  } cases[] = {
      {"./missing/", "FATAL ERROR: the write path \"./missing/\" is not an existing directory"},
      {"./not_a_directory", "FATAL ERROR: the write path \"./not_a_directory/\" is not an existing directory"},
      {"./read_only/", "FATAL ERROR: the write path \"./read_only/\" is a directory this run cannot write to."},
  };
  for (const char* program : {"qelmo-channel-extraction", "qelmo-chi-mapping", "qelmo-hillslope-channel-coupling",
                              "qelmo-basic-metrics", "qelmo-cosmo-tool"})
    for (const auto& c : cases)
    {
      qeltest::write_file(dir.file("run.driver"),
                          std::string("read path: ./\nread fname: no_dem\nwrite path: ") + c.write_path + "\n");
      const auto result = qeltest::run_program_without_superuser(program, dir.path(), ". run.driver");
      EXPECT_EQ(result.exit_status, 1) << program << " " << c.write_path;
      EXPECT_TRUE(qeltest::contains(result.standard_output + result.standard_error, c.message))
          << program << " " << c.write_path << "\n" << result.standard_output;
      EXPECT_FALSE(qeltest::contains(result.standard_output, "Got the dem")) << program;
    }
  std::filesystem::permissions(dir.file("read_only"), std::filesystem::perms::owner_all);
}

TEST(QelExamples, NoBasinsInTheSizeWindowNamesTheKeysAndTheirValues)
{
  const struct
  {
      const char* program;
      const char* switches;
      const char* keys_line;
  } cases[] = {
      {"qelmo-basic-metrics",
       "calculate_basin_statistics: true\nthreshold_contributing_pixels: 20\nminimum_basin_size_pixels: 5000000\n"
       "maximum_basin_size_pixels: 9000000\n",
       "The keys that decide this, with their values in this run: minimum_basin_size_pixels: 5000000, "
       "maximum_basin_size_pixels: 9000000, threshold_contributing_pixels: 20, prune_edge_draining_basins: true."},
      {"qelmo-chi-mapping",
       "print_chi_data_maps: true\nthreshold_contributing_pixels: 20\nminimum_basin_size_pixels: 5000000\n"
       "maximum_basin_size_pixels: 9000000\n",
       "The keys that decide this, with their values in this run: find_complete_basins_in_window: true, "
       "minimum_basin_size_pixels: 5000000, maximum_basin_size_pixels: 9000000, threshold_contributing_pixels: 20."},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    const auto result = qeltest::run_program_with_driver(c.program, dir, c.switches);
    EXPECT_EQ(result.exit_status, 1) << c.program;
    const std::vector<std::string> lines = qeltest::lines_of(result.standard_output + result.standard_error);
    const auto stop = std::find(lines.begin(), lines.end(), "I am stopping here since I don't have any basins to analyse.");
    ASSERT_NE(stop, lines.end()) << c.program << "\n" << result.standard_output;
    ASSERT_NE(stop + 1, lines.end()) << c.program;
    EXPECT_EQ(*(stop + 1), c.keys_line) << c.program;
  }
}

TEST(QelExamples, NoChannelHeadsNamesTheThresholdAndTheLargestContributingArea)
{
  // The valley's outlet cell, row 29 of the centre column, drains all 30 x 21
  // cells of 10 m: 630 cells, 63000 m^2, the most any cell drains. A
  // threshold of 631 gives no channel head in any program that grows its
  // network from it; 630 gives one.
  const std::string stop =
      "No cell of the DEM drains threshold_contributing_pixels: 631 cells: the most any cell drains is 630 cells "
      "(63000 m^2, each cell counting itself). Set threshold_contributing_pixels to at most 630 to get a channel.";
  const struct
  {
      const char* program;
      const char* switches;
      void (*prepare)(const ScratchDir&);
  } cases[] = {
      {"qelmo-channel-extraction", "", nullptr},
      {"qelmo-chi-mapping", "", nullptr},
      {"qelmo-hillslope-channel-coupling", "", nullptr},
      {"qelmo-basic-metrics", "print_channels_to_csv: true\n", nullptr},
      // The erosion-rate calculator snaps its samples to a threshold network.
      {"qelmo-cosmo-tool", "calculate_erosion_rates_new: true\npoints_filename: samples.csv\n",
       [](const ScratchDir& dir) {
         qeltest::write_standard_atmosphere(dir.path() + "/");
         qeltest::write_file(dir.file("samples.csv"),
                             "latitude,longitude,Be10_CONC\n" +
                                 qeltest::lat_long_of_cell(20, qeltest::kValleyCentre, qeltest::kValleyRows) +
                                 ",100000\n");
       }},
  };
  for (const auto& c : cases)
  {
    ScratchDir dir;
    qeltest::write_valley_dem(dir.file("dem"));
    if (c.prepare)
      c.prepare(dir);
    const auto result = qeltest::run_program_with_driver(
        c.program, dir, std::string(c.switches) + "threshold_contributing_pixels: 631\n");
    EXPECT_EQ(result.exit_status, 1) << c.program;
    const std::vector<std::string> lines = qeltest::lines_of(result.standard_output);
    ASSERT_GE(lines.size(), 2u) << c.program;
    EXPECT_EQ(lines[lines.size() - 2], "FATAL ERROR: there are no sources. ") << c.program;
    EXPECT_EQ(lines.back(), stop) << c.program << "\n" << result.standard_output;
  }

  ScratchDir dir;
  qeltest::write_valley_dem(dir.file("dem"));
  const auto one_head = qeltest::run_program_with_driver(
      "qelmo-channel-extraction", dir, "threshold_contributing_pixels: 630\nprint_sources_to_csv: true\n");
  ASSERT_EQ(one_head.exit_status, 0) << one_head.standard_output;
  EXPECT_EQ(qeltest::line_count(dir.file("run_ATsources.csv")), 2u);
}

TEST(QelExamples, StandardAtmosphereScriptWritesTheLayoutTheReaderTakes)
{
  ScratchDir dir;
  const auto script = qeltest::run_command(
      "python3 '" + repository_path("scripts/make-standard-atmosphere.py") + "' '" + dir.path() + "'", ".");
  ASSERT_EQ(script.exit_status, 0) << script.standard_error;
  const std::size_t grid = 73 * 145;
  auto doubles = [](const std::string& path) {
    const std::string bytes = qeltest::read_file(path);
    std::vector<double> values(bytes.size() / 8);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
      std::uint64_t bits = 0;
      for (int b = 7; b >= 0; --b)
        bits = (bits << 8) | static_cast<unsigned char>(bytes[8 * i + static_cast<std::size_t>(b)]);
      std::memcpy(&values[i], &bits, sizeof bits);
    }
    return std::make_pair(bytes.size(), values);
  };
  const auto surface = doubles(dir.file("NCEP2.bin"));
  ASSERT_EQ(surface.first, 8 * (2 * grid + 73 + 145));
  EXPECT_EQ(surface.second[0], 1013.25);
  EXPECT_EQ(surface.second[grid - 1], 1013.25);
  EXPECT_EQ(surface.second[grid], 15.0);
  EXPECT_EQ(surface.second[2 * grid], 90.0);            // row 0: the north pole
  EXPECT_EQ(surface.second[2 * grid + 72], -90.0);
  EXPECT_EQ(surface.second[2 * grid + 73], 0.0);        // column 0: the meridian
  EXPECT_EQ(surface.second[2 * grid + 73 + 144], 360.0);

  const auto heights = doubles(dir.file("NCEP_hgt.bin"));
  ASSERT_EQ(heights.first, 8 * 16 * grid);
  // 500 hPa lies near 5574 m in the standard atmosphere; both blocks alike.
  EXPECT_NEAR(heights.second[5 * grid], 5574.4, 0.1);
  EXPECT_EQ(heights.second[5 * grid], heights.second[13 * grid]);
  EXPECT_NEAR(heights.second[0], 110.9, 0.1);

  const auto missing = qeltest::run_command(
      "python3 '" + repository_path("scripts/make-standard-atmosphere.py") + "' '" + dir.file("nowhere") + "'", ".");
  EXPECT_EQ(missing.exit_status, 1);
}
