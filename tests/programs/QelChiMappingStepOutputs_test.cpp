// qelmo-chi-mapping's basin selection and chi rasters held to their outputs
// at the settings where each shows: outlets whose basins nest or coincide,
// the largest complete basins of a size window that keeps fewer junctions
// than the DEM's base levels, and the basin-masked chi at a chi threshold
// above 0.
#include "ProgramTables.hpp"
#include "TestPrograms.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using qeltest::CsvTable;
using qeltest::ScratchDir;
using qeltest::TreeCell;
using qeltest::analysed_basins;
using qeltest::bil_cells;
using qeltest::kTreeCols;
using qeltest::kTreeRows;
using qeltest::read_csv;

namespace
{
const char* const kProgram = "qelmo-chi-mapping";
const float kNoData = -9999.0f;

// Channels of the branching tree from 50 cells, with its junction table.
const char* const kTreeNetwork = "threshold_contributing_pixels: 50\nminimum_basin_size_pixels: 100\n";

// The tree's junction table, from a run that analyses every basin.
CsvTable tree_junctions(const ScratchDir& dir)
{
  const auto result = qeltest::run_program_with_driver(
      kProgram, dir, std::string(kTreeNetwork) + "force_all_basins: true\nprint_junctions_to_csv: true\n");
  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
  return read_csv(dir.file("run_JN.csv"));
}

std::string outlet_rows(const std::vector<TreeCell>& points)
{
  std::string rows = "latitude,longitude\n";
  for (const TreeCell& point : points)
    rows += qeltest::lat_long_of_cell(point.row, point.col, kTreeRows) + "\n";
  return rows;
}
}  // namespace

// Outlet points on channels of order 2 or more stay where they are and take
// the junction heading their link. The basins analysed are those of the
// junctions found, in the order of the points, without a basin that lies
// inside another one listed and without listing one junction twice.
TEST(QelChiMappingStepOutputs, OutletsWhoseBasinsNestOrCoincideListTheOuterBasinOnce)
{
  ScratchDir dir;
  qeltest::write_utm_bil(dir.file("dem"), kTreeRows, kTreeCols, qeltest::branching_tree_cells());
  const CsvTable junctions = tree_junctions(dir);
  // The west second-order channel runs east along row 30 from its
  // confluence, the east one west from (30, 42); the trunk's link runs down
  // column 28 from its head to the lower confluence.
  const int west = qeltest::tree_junction_at(junctions, qeltest::kTreeWestConfluence);
  const int east = qeltest::tree_junction_at(junctions, {30, 42});
  const int trunk = qeltest::tree_junction_at(junctions, qeltest::kTreeTrunkHead);
  auto basins_of = [&dir](const std::vector<TreeCell>& points) {
    qeltest::write_file(dir.file("outlets.csv"), outlet_rows(points));
    const auto result = qeltest::run_program_with_driver(
        kProgram, dir,
        std::string(kTreeNetwork) + "get_basins_from_outlets: true\nbasin_outlet_csv: outlets.csv\n"
                                    "search_radius_nodes: 1\ntest_drainage_boundaries: false\n");
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    return analysed_basins(result.standard_output);
  };
  // Each point alone gives the junction of its link.
  const struct
  {
      TreeCell point;
      int junction;
  } points[] = {{{30, 20}, west}, {{30, 23}, west}, {{50, 28}, trunk}, {{30, 36}, east}};
  for (const auto& p : points)
    ASSERT_EQ(basins_of({p.point}), std::vector<int>{p.junction}) << p.point.row << "," << p.point.col;

  const struct
  {
      const char* label;
      std::vector<TreeCell> points;
      std::vector<int> expected;
  } cases[] = {
      {"two points of one link", {{30, 20}, {30, 23}}, {west}},
      {"a tributary's basin inside the trunk's", {{30, 20}, {50, 28}}, {trunk}},
      {"the trunk's basin first", {{50, 28}, {30, 20}}, {trunk}},
      {"three points, two of one link inside the third", {{30, 20}, {50, 28}, {30, 23}}, {trunk}},
      {"side by side", {{30, 20}, {30, 36}}, {west, east}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(basins_of(c.points), c.expected);
  }
}

namespace
{
// A junction of the example DEM's network: the cells draining through its
// node and the base level its channels end at.
struct ExampleJunction
{
    double cells = 0;
    int base_level = -1;
};

// The junctions of a run's junction table, their cells read from the D8
// area raster of the same run (3600 m^2 a cell) at each junction's cell,
// their base levels found by following the receivers down to a junction
// that is its own receiver.
std::map<int, ExampleJunction> example_junctions(const ScratchDir& dir)
{
  const std::vector<float> area = bil_cells(dir.file("run_d8_area"));
  const CsvTable table = read_csv(dir.file("run_JN.csv"));
  const std::vector<int> numbers = table.int_column("junction");
  const std::vector<int> receivers = table.int_column(" receiver_junction");
  const std::vector<double> xs = table.double_column("x"), ys = table.double_column("y");
  std::map<int, int> receiver;
  std::map<int, ExampleJunction> junctions;
  for (std::size_t i = 0; i < numbers.size(); ++i)
  {
    const int col = static_cast<int>(std::floor((xs[i] - 730920.0) / qeltest::kExampleCellSize));
    const int row = static_cast<int>(std::floor((4069260.0 - ys[i]) / qeltest::kExampleCellSize));
    junctions[numbers[i]].cells = area[static_cast<std::size_t>(row * qeltest::kExampleCols + col)] / 3600.0;
    receiver[numbers[i]] = receivers[i];
  }
  for (auto& entry : junctions)
  {
    int down = entry.first;
    for (std::size_t steps = 0; receiver.at(down) != down && steps <= junctions.size(); ++steps)
      down = receiver.at(down);
    entry.second.base_level = down;
  }
  return junctions;
}
}  // namespace

// Without the window search, the basins are chosen among the base levels
// of at least minimum_basin_size_pixels cells; find_largest_complete_basins
// then takes, inside each of them, the largest basin that no edge or nodata
// reaches. On the example DEM with channels from 500 cells, 2000 cells keep
// fewer base levels than the DEM has: every basin analysed drains to one of
// those kept, and no two to the same one.
TEST(QelChiMappingStepOutputs, LargestCompleteBasinsLieInTheBaseLevelsTheSizeWindowKept)
{
  ScratchDir dir;
  for (const char* extension : {".bil", ".hdr"})
    std::filesystem::copy_file(qeltest::examples_path(std::string("jacksboro_60m") + extension),
                               dir.file(std::string("dem") + extension));
  const auto result = qeltest::run_program_with_driver(
      kProgram, dir,
      "threshold_contributing_pixels: 500\nminimum_basin_size_pixels: 2000\nprint_junctions_to_csv: true\n"
      "print_d8_drainage_area_raster: true\nfind_complete_basins_in_window: false\n"
      "find_largest_complete_basins: true\n");
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  const std::map<int, ExampleJunction> junctions = example_junctions(dir);
  std::set<int> base_levels, kept_base_levels;
  for (const auto& entry : junctions)
    if (entry.second.base_level == entry.first)
    {
      base_levels.insert(entry.first);
      if (entry.second.cells >= 2000)
        kept_base_levels.insert(entry.first);
    }
  ASSERT_GE(kept_base_levels.size(), 3u);
  ASSERT_LT(kept_base_levels.size(), base_levels.size());

  const std::vector<int> basins = analysed_basins(result.standard_output);
  ASSERT_GE(basins.size(), 3u);
  EXPECT_LE(basins.size(), kept_base_levels.size());
  std::map<int, int> basins_per_base_level;
  for (int basin : basins)
  {
    const int base_level = junctions.at(basin).base_level;
    EXPECT_EQ(kept_base_levels.count(base_level), 1u) << "basin " << basin << " drains to " << base_level;
    ++basins_per_base_level[base_level];
  }
  for (const auto& entry : basins_per_base_level)
    EXPECT_EQ(entry.second, 1) << "base level " << entry.first;
}

namespace
{
// The cells whose drainage reaches `cell` (itself included), by steepest
// descent over the tree.
std::set<int> tree_basin(const std::vector<float>& dem, TreeCell cell)
{
  return qeltest::cells_draining_through(dem, kTreeRows, kTreeCols, cell);
}
}  // namespace

// The chi raster masked with the basins is chi measured from each basin's
// first node, on the cells of its basin only: the run's own chi less the chi
// of that node. Both take the chi threshold: a cell that drains fewer cells
// than threshold_pixels_for_chi has no chi in either, in the basin as
// outside it. The same holds for chi from discharge (uniform precipitation
// of 1 here, so that the discharge is the drainage area); the chi from
// drainage area that such a run writes beside it takes the chi threshold
// too, and is the same chi.
TEST(QelChiMappingStepOutputs, BasinMaskedChiIsTheRunsChiFromTheBasinsFirstNodeAtTheChiThreshold)
{
  ScratchDir dir;
  const std::vector<float> dem = qeltest::branching_tree_cells();
  qeltest::write_utm_bil(dir.file("dem"), kTreeRows, kTreeCols, dem);
  qeltest::write_utm_bil(dir.file("rain"), kTreeRows, kTreeCols, std::vector<float>(dem.size(), 1.0f));
  const int junction = qeltest::tree_junction_at(tree_junctions(dir), qeltest::kTreeWestConfluence);
  qeltest::write_file(dir.file("basin.txt"), std::to_string(junction) + "\n");
  // The basin of the west confluence's junction begins, as by default, at
  // the node just above its receiver junction, the trunk's head.
  const TreeCell first{30, 27};
  const std::set<int> basin = tree_basin(dem, first);
  const int first_node = first.row * kTreeCols + first.col;

  const struct
  {
      const char* label;
      const char* switches;
      const char* chi;
      const char* masked;
  } cases[] = {
      {"drainage area", "", "run_chi_coord", "run_Maskedchi"},
      {"discharge",
       "use_precipitation_raster_for_chi: true\nprecipitation_fname: rain\nprint_chi_no_discharge: true\n",
       "run_chi_coordQ", "run_Maskedchi_coordQ"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir.file("run_chi_coord.bil"));
    const auto result = qeltest::run_program_with_driver(
        kProgram, dir,
        std::string(kTreeNetwork) + "BaselevelJunctions_file: basin.txt\ntest_drainage_boundaries: false\n"
                                    "threshold_pixels_for_chi: 20\nprint_chi_coordinate_raster: true\n"
                                    "mask_chi_coordinate_raster_with_basins: true\n" + c.switches);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    const std::vector<float> chi = bil_cells(dir.file(c.chi));
    const std::vector<float> masked = bil_cells(dir.file(c.masked));
    ASSERT_EQ(masked.size(), chi.size());
    const float chi_at_first = chi[static_cast<std::size_t>(first_node)];
    ASSERT_NE(chi_at_first, kNoData);
    int with_chi = 0, below_threshold = 0;
    for (std::size_t cell = 0; cell < chi.size(); ++cell)
    {
      const bool inside = basin.count(static_cast<int>(cell)) > 0;
      if (!inside || chi[cell] == kNoData)
      {
        EXPECT_EQ(masked[cell], kNoData) << cell;
        below_threshold += inside ? 1 : 0;
        continue;
      }
      ++with_chi;
      EXPECT_NEAR(masked[cell], chi[cell] - chi_at_first, 1e-4f * chi[cell] + 1e-4f) << cell;
    }
    // The threshold must part the basin: its channels have chi, the
    // hillsides beside them none.
    EXPECT_GE(with_chi, 40);
    EXPECT_GE(below_threshold, 100);
    const std::vector<float> chi_from_area = bil_cells(dir.file("run_chi_coord"));
    ASSERT_EQ(chi_from_area.size(), chi.size());
    for (std::size_t cell = 0; cell < chi.size(); ++cell)
      EXPECT_NEAR(chi_from_area[cell], chi[cell], 1e-4f * std::fabs(chi[cell]) + 1e-4f) << cell;
    // And it must be the chi threshold: a cell has chi where its drainage
    // area exceeds 20 cells, and none where it drains 20 or fewer.
    for (int cell : basin)
    {
      const std::size_t drained = tree_basin(dem, {cell / kTreeCols, cell % kTreeCols}).size();
      EXPECT_EQ(chi[static_cast<std::size_t>(cell)] != kNoData, drained > 20) << cell << " drains " << drained;
    }
  }
}
namespace
{
// The channel sources of the tree at a threshold of `threshold` cells: the
// cells that drain that many cells (themselves included) while no other
// cell of their drainage does, by steepest descent over the tree.
std::set<int> tree_sources(const std::vector<float>& dem, int threshold)
{
  std::vector<std::size_t> drained(dem.size());
  for (int cell = 0; cell < static_cast<int>(dem.size()); ++cell)
    drained[static_cast<std::size_t>(cell)] = tree_basin(dem, {cell / kTreeCols, cell % kTreeCols}).size();
  const std::size_t least = static_cast<std::size_t>(threshold);
  std::set<int> sources;
  for (int cell = 0; cell < static_cast<int>(dem.size()); ++cell)
  {
    if (drained[static_cast<std::size_t>(cell)] < least)
      continue;
    bool channel_above = false;
    for (int above : tree_basin(dem, {cell / kTreeCols, cell % kTreeCols}))
      channel_above = channel_above || (above != cell && drained[static_cast<std::size_t>(above)] >= least);
    if (!channel_above)
      sources.insert(cell);
  }
  return sources;
}

std::multiset<std::string> column_values(const std::string& file, const std::string& column)
{
  const qeltest::Table table = qeltest::read_table(file);
  std::multiset<std::string> values;
  for (const std::vector<std::string>& row : table.rows)
    values.insert(row.at(table.at(column)));
  return values;
}
}  // namespace

// The chi analyses read the channel lists of the basins: every channel from
// its source down to the basin's outlet. The lists are extracted when one
// of the analyses that need them is switched on; the collinearity test on
// points, like the check maps, does not ask for them, and alone runs on
// empty lists. Each analysis runs alone here on the tree, every basin
// analysed: one basin, that of the trunk's outlet junction at (79, 28),
// whose channels start at the five sources of the tree's tributaries. Every
// table of an analysis that got the lists names that basin, and the tables
// of channels hold the five.
TEST(QelChiMappingStepOutputs, EachAnalysisThatReadsTheChannelListsGetsThemWhenSwitchedOnAlone)
{
  ScratchDir dir;
  const std::vector<float> dem = qeltest::branching_tree_cells();
  qeltest::write_utm_bil(dir.file("dem"), kTreeRows, kTreeCols, dem);
  const CsvTable junctions = tree_junctions(dir);
  const std::string outlet = std::to_string(qeltest::tree_junction_at(junctions, {kTreeRows - 1, 28}));
  const std::set<int> sources = tree_sources(dem, 50);
  ASSERT_EQ(sources.size(), 5u);
  std::multiset<std::string> source_nodes;
  for (int source : sources)
    source_nodes.insert(std::to_string(source));
  const std::multiset<std::string> one_basin = {outlet};
  std::multiset<std::string> chain_links;
  for (int link = 0; link < 40; ++link)
    chain_links.insert(std::to_string(link));
  const struct
  {
      const char* switch_line;
      const char* file;
      const char* column;
      std::multiset<std::string> expected;
  } cases[] = {
      {"print_source_keys: true\n", "run_SourceKeys.csv", "source_node", source_nodes},
      {"print_baselevel_keys: true\n", "run_BaselevelKeys.csv", "baselevel_junction", one_basin},
      {"print_basin_raster: true\n", "run_AllBasinsInfo.csv", "outlet_junction", one_basin},
      {"movern_residuals_test: true\n", "run_residual_movernstats_movern_residuals_median.csv", "outlet_jn",
       one_basin},
      {"movern_disorder_test: true\n", "run_disorder_basinstats.csv", "outlet_jn", one_basin},
      {"calculate_MLE_collinearity: true\n", "run_movernstats_basinstats.csv", "outlet_jn", one_basin},
      // Each of the four tributaries against the main stem, the channel of
      // key 0.
      {"calculate_MLE_collinearity: true\n", "run_movernstats_0.5_fullstats.csv", "test_source_key",
       {"1", "2", "3", "4"}},
      {"calculate_MLE_collinearity_with_points_MC: true\n", "run_MCpoint_points_MC_basinstats.csv", "outlet_jn",
       one_basin},
      {"calculate_MLE_collinearity_with_points: true\n", "run_point_movernstats_basinstats.csv", "outlet_jn", {}},
      {"calculate_MLE_collinearity_with_points: true\nprint_source_keys: true\n",
       "run_point_movernstats_basinstats.csv", "outlet_jn", one_basin},
      // The chain of the one basin, MCMC_chain_links long.
      {"MCMC_movern_analysis: true\nMCMC_chain_links: 40\n", "run_Basin0_chain.csv", "i", chain_links},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.switch_line);
    const auto result = qeltest::run_program_with_driver(
        kProgram, dir, std::string(kTreeNetwork) + "force_all_basins: true\n" + c.switch_line);
    ASSERT_EQ(result.exit_status, 0) << result.standard_output;
    EXPECT_EQ(column_values(dir.file(c.file), c.column), c.expected);
    std::filesystem::remove(dir.file(c.file));
  }
}

// The full concavity switch sets the analyses of the concavity paper in
// motion: the basins of the complete-basin window (whatever force_all_basins
// says), their raster and the hillshade, the chi data maps, the profiles of
// the m/n sweep, the disorder test with its uncertainty, segmented
// slope-area data, and both collinearity tests, the one on Monte Carlo
// points among them; nothing else.
TEST(QelChiMappingStepOutputs, TheFullConcavitySwitchRunsTheConcavityTestsOnTheWindowsBasins)
{
  ScratchDir dir;
  const std::string basins = "threshold_contributing_pixels: 500\nminimum_basin_size_pixels: 1000\n"
                             "maximum_basin_size_pixels: 100000\n";
  const auto window = qeltest::run_program_on_driver(kProgram, dir, qeltest::example_dem_driver_text(dir, basins));
  ASSERT_EQ(window.exit_status, 0) << window.standard_output;
  const std::vector<int> window_basins = analysed_basins(window.standard_output);
  ASSERT_GE(window_basins.size(), 2u);

  const auto before = qeltest::directory_names(dir.path());
  const auto result = qeltest::run_program_on_driver(
      kProgram, dir,
      qeltest::example_dem_driver_text(dir, basins + "force_all_basins: true\nestimate_best_fit_movern: true\n"
                                                     "n_movern: 2\nMC_point_iterations: 5\n"));
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_EQ(analysed_basins(result.standard_output), window_basins);
  EXPECT_EQ(qeltest::names_added(before, qeltest::directory_names(dir.path())),
            (std::set<std::string>{"defaults_hs.bil", "defaults_hs.hdr", "defaults_AllBasins.bil",
                                   "defaults_AllBasins.hdr", "defaults_AllBasinsInfo.csv",
                                   "defaults_chi_data_map.csv", "defaults_movern.csv",
                                   "defaults_disorder_basinstats.csv", "defaults_fullstats_disorder_uncert.csv",
                                   "defaults_SAvertical.csv", "defaults_SAbinned.csv", "defaults_SAsegmented.csv",
                                   "defaults_movernstats_0.1_fullstats.csv", "defaults_movernstats_0.2_fullstats.csv",
                                   "defaults_movernstats_basinstats.csv", "defaults_MCpoint_0.1_pointsMC.csv",
                                   "defaults_MCpoint_0.2_pointsMC.csv", "defaults_MCpoint_points_MC_basinstats.csv"}));
  // Every test names every basin.
  for (const char* table : {"defaults_disorder_basinstats.csv", "defaults_movernstats_basinstats.csv",
                            "defaults_MCpoint_points_MC_basinstats.csv"})
    EXPECT_EQ(qeltest::read_table(dir.file(table)).rows.size(), window_basins.size()) << table;
}

// The chi threshold is a count of cells: a cell has chi when it drains more
// than threshold_pixels_for_chi cells, at any cell size. At 1.1 m cells the
// threshold's area and a node's area part in their last bit when they are
// rounded in different orders, which gave chi to cells that drain exactly
// the threshold.
TEST(QelChiMappingStepOutputs, TheChiThresholdCountsCellsAtEveryCellSize)
{
  ScratchDir dir;
  const std::vector<float> dem = qeltest::branching_tree_cells();
  const float cell_sizes[] = {10.0f, 1.1f, 0.7f};
  const int thresholds[] = {15, 20, 28};
  for (float cell_size : cell_sizes)
  {
    qeltest::write_utm_bil(dir.file("dem"), kTreeRows, kTreeCols, dem, cell_size);
    for (int threshold : thresholds)
    {
      SCOPED_TRACE("cells of " + std::to_string(cell_size) + " m, threshold " + std::to_string(threshold));
      std::filesystem::remove(dir.file("run_chi_coord.bil"));
      const auto result = qeltest::run_program_with_driver(
          kProgram, dir,
          std::string(kTreeNetwork) + "force_all_basins: true\ntest_drainage_boundaries: false\n"
                                      "threshold_pixels_for_chi: " + std::to_string(threshold) +
              "\nprint_chi_coordinate_raster: true\n");
      ASSERT_EQ(result.exit_status, 0) << result.standard_output;
      const std::vector<float> chi = bil_cells(dir.file("run_chi_coord"));
      ASSERT_EQ(chi.size(), dem.size());
      int at_threshold = 0;
      for (int cell = 0; cell < static_cast<int>(dem.size()); ++cell)
      {
        const std::size_t drained = tree_basin(dem, {cell / kTreeCols, cell % kTreeCols}).size();
        at_threshold += drained == static_cast<std::size_t>(threshold) ? 1 : 0;
        EXPECT_EQ(chi[static_cast<std::size_t>(cell)] != kNoData, drained > static_cast<std::size_t>(threshold))
            << cell << " drains " << drained;
      }
      // The case that shows the rule: cells that drain exactly the threshold.
      EXPECT_GT(at_threshold, 0);
    }
  }
}
