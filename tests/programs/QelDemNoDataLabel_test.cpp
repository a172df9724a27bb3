// The DEM's nodata label changes no result. The example DEM is written three
// times, with only its nodata cells and the label of its header changed (-9999,
// 0, 32767, as gdal_translate keeps them from a source raster), and the
// example runs of the coupling, chi mapping and basic metrics, with the clock
// pinned, write the same files and print the same console from each; every
// raster they write carries -9999, and a label other than -9999 is named in
// one line at start. The same holds for the other rasters a run reads beside
// its DEM (a raster burned into a table, the rasters of a cosmogenic raster
// list), each named once by its header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

namespace
{
using qeltest::ScratchDir;

const std::string kNoDataLine = "data ignore value = -9999";

// `text` with its line `from` replaced by `to`; a failure of the test when
// the line is not there.
std::string with_line_replaced(std::string text, const std::string& from, const std::string& to)
{
  const std::size_t at = text.find("\n" + from + "\n");
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at + 1, from.size(), to);
  return text;
}

std::vector<float> example_cells()
{
  const std::string bytes = qeltest::read_file(qeltest::examples_path("jacksboro_60m.bil"));
  std::vector<float> cells(bytes.size() / sizeof(float));
  std::memcpy(cells.data(), bytes.data(), cells.size() * sizeof(float));
  return cells;
}

// The labels a DEM or another raster is written with, and what its nodata
// cells then hold.
const struct
{
    const char* label;
    float cell;
} kLabels[] = {{"-9999", -9999.0f}, {"0", 0.0f}, {"32767", 32767.0f}};

// dir/`name` (.bil and .hdr): `cells` on the example's grid, its header
// labelled `label`.
void write_on_example_grid(const ScratchDir& dir, const std::string& name, const std::vector<float>& cells,
                           const std::string& label)
{
  std::string bytes(cells.size() * sizeof(float), '\0');
  std::memcpy(&bytes[0], cells.data(), bytes.size());
  qeltest::write_file(dir.file(name + ".bil"), bytes);
  qeltest::write_file(dir.file(name + ".hdr"),
                      with_line_replaced(qeltest::read_file(qeltest::examples_path("jacksboro_60m.hdr")), kNoDataLine,
                                         "data ignore value = " + label));
}

// The example DEM as dir/jacksboro_60m with `label` in its header and in
// every one of its nodata cells, beside the example's parameter file.
void write_example_labelled(const ScratchDir& dir, const std::string& label, float label_cell,
                            const std::string& driver, const std::string& extra_lines)
{
  std::vector<float> cells = example_cells();
  for (float& cell : cells)
    if (cell == -9999.0f)
      cell = label_cell;
  write_on_example_grid(dir, "jacksboro_60m", cells, label);
  qeltest::write_file(dir.file("run.driver"), qeltest::read_file(qeltest::examples_path(driver)) + extra_lines);
  std::filesystem::create_directory(dir.file("output"));
}

// Every file under dir/output by name, with its bytes.
std::map<std::string, std::string> outputs_of(const ScratchDir& dir)
{
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("output")))
    files[entry.path().filename().string()] = qeltest::read_file(entry.path().string());
  return files;
}

// A run's console without `lines` and with its run times blanked, as the
// output digests compare consoles.
std::vector<std::string> console_without(const std::string& console, const std::set<std::string>& lines)
{
  static const std::regex time_taken("(Time taken[^:]*: ?)[0-9.e+-]+");
  static const std::regex duration("[0-9.]+ ?(s|ms|secs|seconds)\\.? *$");
  std::vector<std::string> kept;
  for (const std::string& printed : qeltest::lines_of(console))
    if (lines.count(printed) == 0)
      kept.push_back(std::regex_replace(std::regex_replace(printed, time_taken, "$1T"), duration, "T"));
  return kept;
}

bool ends_with(const std::string& text, const std::string& end)
{
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct LabelRun
{
    const char* program;
    const char* driver;
    // Lines added to the example's parameter file.
    const char* extra_lines;
    const char* name;
};

// Named in the test's listing by its name rather than its bytes.
void PrintTo(const LabelRun& run, std::ostream* out) { *out << run.name; }

class QelDemNoDataLabel : public testing::TestWithParam<LabelRun>
{
};

// The coupling's README: every hilltop of the ridge table lies in a selected
// basin (a cell of the basin raster) and its basin_id is that basin's outlet
// junction.
void expect_hilltops_in_their_selected_basins(const ScratchDir& dir, const std::string& label)
{
  const std::string prefix = dir.file("output/jacksboro_60m_coupling");
  const qeltest::CsvTable basins = qeltest::read_csv(prefix + "_AllBasinsInfo.csv");
  const std::vector<int> junctions = basins.int_column("outlet_junction");
  const std::set<int> selected(junctions.begin(), junctions.end());
  ASSERT_FALSE(selected.empty());
  const std::vector<float> basin_cells = qeltest::bil_cells(prefix + "_AllBasins");
  ASSERT_EQ(basin_cells.size(), static_cast<std::size_t>(qeltest::kExampleRows) * qeltest::kExampleCols);

  const qeltest::CsvTable ridges = qeltest::read_csv(prefix + "_RidgeData.csv");
  const std::vector<int> basin_ids = ridges.int_column("basin_id");
  const std::vector<int> rows = ridges.int_column("row"), cols = ridges.int_column("col");
  ASSERT_FALSE(basin_ids.empty());
  std::size_t outside = 0, other_junction = 0;
  for (std::size_t i = 0; i < basin_ids.size(); ++i)
  {
    outside += selected.count(basin_ids[i]) == 0;
    const float painted = basin_cells[static_cast<std::size_t>(rows[i]) * qeltest::kExampleCols +
                                      static_cast<std::size_t>(cols[i])];
    other_junction += painted != static_cast<float>(basin_ids[i]);
  }
  EXPECT_EQ(outside, 0u) << "hilltops whose basin_id is no selected basin's outlet junction, label " << label;
  EXPECT_EQ(other_junction, 0u) << "hilltops whose cell the basin raster gives to another basin, label " << label;
}
}  // namespace

TEST(QelDemNoDataLabelFixture, TheExampleHasNodataCellsAndNoDataCellOfTheOtherLabels)
{
  // Otherwise relabelling would change data cells, or nothing at all.
  std::size_t nodata = 0, at_other_label = 0;
  for (const float cell : example_cells())
  {
    nodata += cell == -9999.0f;
    at_other_label += cell == 0.0f || cell == 32767.0f;
  }
  EXPECT_GT(nodata, 1000u);
  EXPECT_EQ(at_other_label, 0u);
  EXPECT_TRUE(qeltest::contains(qeltest::read_file(qeltest::examples_path("jacksboro_60m.hdr")),
                                "\n" + kNoDataLine + "\n"));
}

TEST_P(QelDemNoDataLabel, EveryLabelGivesTheSameFilesAndRastersCarryMinus9999)
{
  const LabelRun& run = GetParam();
  std::map<std::string, std::string> reference;
  std::vector<std::string> reference_console;
  for (const auto& l : kLabels)
  {
    ScratchDir dir;
    write_example_labelled(dir, l.label, l.cell, run.driver, run.extra_lines);
    const auto result = qeltest::run_program_with_pinned_clock(run.program, dir.path(), ". run.driver");
    ASSERT_EQ(result.exit_status, 0) << l.label << "\n" << qeltest::last_line(result.standard_output);

    const std::string line = std::string("the DEM's nodata value ") + l.label + " is read as -9999";
    const std::vector<std::string> console = qeltest::lines_of(result.standard_output);
    const auto named = std::count(console.begin(), console.end(), line);
    EXPECT_EQ(named, l.cell == -9999.0f ? 0 : 1) << l.label;
    EXPECT_FALSE(l.cell == -9999.0f && qeltest::contains(result.standard_output, "is read as -9999"));

    const std::map<std::string, std::string> files = outputs_of(dir);
    std::size_t rasters = 0;
    for (const auto& file : files)
      if (ends_with(file.first, ".hdr"))
      {
        ++rasters;
        EXPECT_TRUE(qeltest::contains(file.second, "\n" + kNoDataLine + "\n")) << l.label << " " << file.first;
      }
    EXPECT_GT(rasters, 0u);

    if (std::string(run.program) == "qelmo-hillslope-channel-coupling")
      expect_hilltops_in_their_selected_basins(dir, l.label);
    // The console says no more and no less than under -9999.
    const std::vector<std::string> other_lines = console_without(result.standard_output, {line});
    if (l.cell == -9999.0f)
    {
      reference = files;
      reference_console = other_lines;
      continue;
    }
    EXPECT_EQ(other_lines, reference_console) << l.label;
    std::set<std::string> names, reference_names;
    for (const auto& file : files)
      names.insert(file.first);
    for (const auto& file : reference)
      reference_names.insert(file.first);
    EXPECT_EQ(names, reference_names) << l.label;
    for (const auto& file : files)
    {
      const auto same = reference.find(file.first);
      if (same != reference.end())
      {
        EXPECT_TRUE(file.second == same->second) << file.first << " differs under the label " << l.label;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ExampleRuns, QelDemNoDataLabel,
    testing::Values(
        LabelRun{"qelmo-hillslope-channel-coupling", "hillslope_channel_coupling.driver", "", "Coupling"},
        LabelRun{"qelmo-hillslope-channel-coupling", "hillslope_channel_coupling.driver", "\nremove_seas: false\n",
                 "CouplingWithoutSeaMasking"},
        LabelRun{"qelmo-chi-mapping", "chi_mapping.driver", "", "ChiMapping"},
        LabelRun{"qelmo-chi-mapping", "chi_mapping.driver", "\nremove_seas: false\n", "ChiMappingWithoutSeaMasking"},
        LabelRun{"qelmo-basic-metrics", "basic_metrics.driver", "", "BasicMetrics"},
        LabelRun{"qelmo-basic-metrics", "basic_metrics.driver", "\nremove_seas: false\n",
                 "BasicMetricsWithoutSeaMasking"}),
    [](const testing::TestParamInfo<LabelRun>& info) { return std::string(info.param.name); });

namespace
{
// What a secondary raster holds where the example DEM has data.
enum class Cells
{
  Elevations,
  Ones
};

struct SecondaryRun
{
    const char* name;
    const char* program;
    const char* driver;
    const char* extra_lines;
    // The rasters read beside the DEM, written from the example's cells
    // under the label of the run.
    std::vector<std::pair<const char*, Cells>> rasters;
    // A raster list for a cosmogenic run ("" for none).
    const char* raster_list;
};

void PrintTo(const SecondaryRun& run, std::ostream* out) { *out << run.name; }

class QelSecondaryRasterLabel : public testing::TestWithParam<SecondaryRun>
{
};

// dir/`name`: the example grid under `label`, its nodata cells `label_cell`
// and its data cells what `cells` says.
void write_secondary(const ScratchDir& dir, const std::string& name, Cells cells, const std::string& label,
                     float label_cell)
{
  std::vector<float> values = example_cells();
  for (float& value : values)
    value = value == -9999.0f ? label_cell : cells == Cells::Ones ? 1.0f : value;
  write_on_example_grid(dir, name, values, label);
}
}  // namespace

TEST_P(QelSecondaryRasterLabel, EveryLabelOfARasterBesideTheDemGivesTheSameFilesAndIsNamedOnce)
{
  const SecondaryRun& run = GetParam();
  std::map<std::string, std::string> reference;
  std::vector<std::string> reference_console;
  for (const auto& l : kLabels)
  {
    SCOPED_TRACE(l.label);
    ScratchDir dir;
    write_example_labelled(dir, "-9999", -9999.0f, run.driver, run.extra_lines);
    for (const auto& raster : run.rasters)
      write_secondary(dir, raster.first, raster.second, l.label, l.cell);
    for (const char* input : {"jacksboro_crn.CRNParam", "jacksboro_crn_CRNData.csv", "cosmo_tool_samples.csv"})
      std::filesystem::copy_file(qeltest::examples_path(input), dir.file(input));
    if (*run.raster_list)
      qeltest::write_file(dir.file("jacksboro_crn_CRNRasters.csv"), run.raster_list);
    const auto atmosphere = qeltest::run_command(
        "python3 '" + qeltest::examples_path("../scripts/make-standard-atmosphere.py") + "' .", dir.path());
    ASSERT_EQ(atmosphere.exit_status, 0) << atmosphere.standard_error;
    std::set<std::string> inputs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      inputs.insert(entry.path().string());
    const auto result = qeltest::run_program_with_pinned_clock(run.program, dir.path(), ". run.driver");
    ASSERT_EQ(result.exit_status, 0) << qeltest::last_line(result.standard_output);

    // One line for each raster, none for the DEM, and no other; the header
    // as the run names it, after the read path.
    std::vector<std::string> named;
    for (const std::string& line : qeltest::lines_of(result.standard_output))
      if (qeltest::contains(line, " is read as -9999"))
        named.push_back(line);
    std::multiset<std::string> named_rasters;
    const std::string start = std::string("the nodata value ") + l.label + " of ";
    for (const std::string& line : named)
      for (const auto& raster : run.rasters)
        if (line.compare(0, start.size(), start) == 0 &&
            (line == start + raster.first + ".hdr is read as -9999" ||
             ends_with(line, std::string("/") + raster.first + ".hdr is read as -9999")))
          named_rasters.insert(raster.first);
    std::multiset<std::string> expected;
    if (l.cell != -9999.0f)
      for (const auto& raster : run.rasters)
        expected.insert(raster.first);
    EXPECT_EQ(named.size(), expected.size()) << result.standard_output;
    EXPECT_EQ(named_rasters, expected);

    // The cosmogenic run writes its results beside its inputs.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file() && inputs.count(entry.path().string()) == 0)
        files[std::filesystem::relative(entry.path(), dir.path()).string()] = qeltest::read_file(entry.path().string());
    EXPECT_FALSE(files.empty());
    const std::vector<std::string> console =
        console_without(result.standard_output, std::set<std::string>(named.begin(), named.end()));
    if (l.cell == -9999.0f)
    {
      reference = files;
      reference_console = console;
      continue;
    }
    EXPECT_EQ(console, reference_console);
    EXPECT_EQ(files.size(), reference.size());
    for (const auto& file : files)
    {
      const auto same = reference.find(file.first);
      EXPECT_TRUE(same != reference.end() && file.second == same->second) << file.first << " differs";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    ExampleRuns, QelSecondaryRasterLabel,
    testing::Values(
        SecondaryRun{"ChiMappingBurn", "qelmo-chi-mapping", "chi_mapping.driver",
                     "\nburn_raster_to_csv: true\nburn_raster_prefix: burn\nprint_segmented_M_chi_map_to_csv: true\n",
                     {{"burn", Cells::Elevations}}, ""},
        SecondaryRun{"CouplingBurn", "qelmo-hillslope-channel-coupling", "hillslope_channel_coupling.driver",
                     "\nburn_raster_to_csv: true\nburn_raster_prefix: burn\nprint_segmented_M_chi_map_to_csv: true\n",
                     {{"burn", Cells::Elevations}}, ""},
        SecondaryRun{"BasicMetricsBurn", "qelmo-basic-metrics", "basic_metrics.driver",
                     "\nburn_raster_to_csv: true\nburn_raster_prefix: burn\ncsv_to_burn_name: cosmo_tool_samples.csv\n",
                     {{"burn", Cells::Elevations}}, ""},
        // The DEM of the raster list beside the run's own, and its
        // topographic shielding, the list's DEM read once by the checks at
        // start and again by the run.
        SecondaryRun{"CosmoRasterList", "qelmo-cosmo-tool", "cosmo_basins.driver", "",
                     {{"listed", Cells::Elevations}, {"topo", Cells::Ones}}, "listed,0,0,topo\n"}),
    [](const testing::TestParamInfo<SecondaryRun>& info) { return std::string(info.param.name); });

