// Basin rasters and lithology of the chi analysis on the tiny network of
// ChiTinyNetwork.hpp, with a junction network grown from the heads of A, B
// and C: nested basins stay visible whatever the list order, basin keys come
// from the store, lithology counts are keyed by basin key.
#include "ChiTinyNetwork.hpp"
#include "TestSupport.hpp"
#include "TestReports.hpp"
#include "chi/QelChiTools.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using chitest::TinyNetwork;
using qeltest::fields_of;
using qeltest::file_lines;
using qeltest::ScratchDir;

namespace
{
struct TinyBasins
{
    TinyNetwork tiny;
    QelJunctionNetwork network{std::vector<int>{8, 10, 12}, tiny.flow};
    // The junctions at the head of A (basin: the nodes upslope of 15), at
    // the confluence 23 (upslope of 30) and at the base level 37.
    int head_of_A = network.get_Junction_of_Node(8, tiny.flow);
    int confluence = network.get_Junction_of_Node(23, tiny.flow);
    int base_of_A = network.get_Junction_of_Node(37, tiny.flow);

    bool upslope_of(int node, int outlet) const { return tiny.flow.is_node_upstream(outlet, node) == 1; }
};
}  // namespace

TEST(QelChiToolsBasins, NestedBasinsShowTheSmallestBasinWhateverTheOrder)
{
  TinyBasins fix;
  ASSERT_NE(fix.head_of_A, -9999);
  ASSERT_NE(fix.confluence, -9999);
  QelChiTools store(fix.tiny.flow);
  QelIndexRaster outer_first, inner_first;
  {
    QelRecordedReport quiet;
    outer_first = store.get_basin_raster(fix.tiny.flow, fix.network, {fix.confluence, fix.head_of_A});
    inner_first = store.get_basin_raster(fix.tiny.flow, fix.network, {fix.head_of_A, fix.confluence});
  }
  for (int node = 0; node < fix.tiny.flow.get_NDataNodes(); ++node)
  {
    const int row = fix.tiny.flow.row_of_node(node), col = fix.tiny.flow.col_of_node(node);
    const int expected = fix.upslope_of(node, 15)   ? fix.head_of_A
                         : fix.upslope_of(node, 30) ? fix.confluence
                                                    : outer_first.get_NoDataValue();
    EXPECT_EQ(outer_first.get_data_element(row, col), expected) << "node " << node;
    EXPECT_EQ(inner_first.get_data_element(row, col), expected) << "node " << node;
  }
}

TEST(QelChiToolsBasins, BasinTableKeysComeFromTheStore)
{
  TinyBasins fix;
  ScratchDir dir;
  const std::vector<int> junctions = {fix.base_of_A, fix.confluence};
  {
    // No automator run: the keys count up in list order.
    QelChiTools store(fix.tiny.flow);
    QelRecordedReport quiet;
    store.print_basins(fix.tiny.flow, fix.network, junctions, dir.file("fresh"));
    EXPECT_EQ(quiet.count(QelReportChannel::Notice, "Finished with exporting basins!\n"), 1u) << quiet.text();
  }
  const std::vector<std::string> fresh = file_lines(dir.file("fresh_AllBasinsInfo.csv"));
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh[0], "latitude,longitude,outlet_latitude,outlet_longitude,outlet_junction,basin_key");
  EXPECT_EQ(fields_of(fresh[1])[5], "0");
  EXPECT_EQ(fields_of(fresh[2])[5], "1");
  EXPECT_TRUE(qeltest::file_exists(dir.file("fresh_AllBasins.bil")));
  EXPECT_TRUE(qeltest::file_exists(dir.file("fresh_AllBasins.hdr")));

  {
    // After the chi-only automator: 37 is baselevel key 0, 23 is no baselevel node.
    QelChiTools store(fix.tiny.flow);
    QelRecordedReport quiet;
    fix.tiny.fill_chi_only(store);
    store.print_basins(fix.tiny.flow, fix.network, junctions, dir.file("keyed"));
  }
  const std::vector<std::string> keyed = file_lines(dir.file("keyed_AllBasinsInfo.csv"));
  ASSERT_EQ(keyed.size(), 3u);
  EXPECT_EQ(fields_of(keyed[1])[4], std::to_string(fix.base_of_A));
  EXPECT_EQ(fields_of(keyed[1])[5], "0");
  EXPECT_EQ(fields_of(keyed[2])[5], "-9999");
  // The outlet of the base-level basin is node 37's cell: row 5, column 2.
  QelChiTools store(fix.tiny.flow);
  double latitude = 0, longitude = 0;
  store.get_lat_and_long_locations(5, 2, latitude, longitude, QelCoordinateConverterLLandUTM());
  EXPECT_NEAR(std::stod(fields_of(keyed[1])[2]), latitude, 1e-7);
  EXPECT_NEAR(std::stod(fields_of(keyed[1])[3]), longitude, 1e-7);
}

TEST(QelChiToolsBasins, AnEmptyJunctionListIsFatal)
{
  TinyBasins fix;
  ScratchDir dir;
  QelChiTools store(fix.tiny.flow);
  const qeltest::CommandResult result =
      qeltest::run_in_child([&] { store.print_basins(fix.tiny.flow, fix.network, {}, dir.file("none")); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "FATAL ERROR: no basin junctions were given, so there is no basin raster to make.\n");
  EXPECT_FALSE(qeltest::file_exists(dir.file("none_AllBasinsInfo.csv")));
}

TEST(QelChiToolsBasins, LithologyCountsByBasinKeyWithPercentages)
{
  TinyBasins fix;
  ScratchDir dir;
  QelChiTools store(fix.tiny.flow);
  // Lithology 1 in the western three columns, 2 elsewhere.
  std::vector<int> classes;
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 7; ++col)
      classes.push_back(col < 3 ? 1 : 2);
  QelIndexRaster litho = qeltest::index_of(6, 7, classes, -9999, 500000, 4000540, 10);
  const int base_of_C = fix.network.get_Junction_of_Node(40, fix.tiny.flow);
  std::map<int, std::map<int, int>> counts;
  {
    QelRecordedReport quiet;
    fix.tiny.fill_chi_only(store);
    // Listed C first: the counts are keyed by basin key (37 -> 0, 40 -> 1), not by position.
    counts = store.get_basin_lithocount(fix.tiny.flow, fix.network, litho, {base_of_C, fix.base_of_A});
    store.extended_litho_basin_to_csv(fix.tiny.flow, dir.file("p_SBASLITH.csv"), counts);
  }
  ASSERT_EQ(counts.size(), 2u);
  int expected_west = 0, expected_east = 0;
  for (int node = 0; node < fix.tiny.flow.get_NDataNodes(); ++node)
    if (fix.upslope_of(node, 37))
      (fix.tiny.flow.col_of_node(node) < 3 ? expected_west : expected_east) += 1;
  EXPECT_EQ(counts[0][1], expected_west);
  EXPECT_EQ(counts[0][2], expected_east);

  const std::vector<std::string> lines = file_lines(dir.file("p_SBASLITH.csv"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "method,basin_id,1,2,total");
  EXPECT_EQ(lines[1], "count,0," + std::to_string(expected_west) + "," + std::to_string(expected_east) + "," +
                          std::to_string(expected_west + expected_east));
  const std::vector<std::string> percentages = fields_of(lines[2]);
  ASSERT_EQ(percentages.size(), 5u);
  EXPECT_EQ(percentages[0], "percentage");
  EXPECT_NEAR(std::stof(percentages[2]) + std::stof(percentages[3]), 100.0f, 1e-3);
  EXPECT_NEAR(std::stof(percentages[4]), 100.0f, 1e-3);
  EXPECT_EQ(fields_of(lines[3])[1], "1");
}

// The written basin raster paints each cell with the smallest listed basin
// that holds it, the earliest listed of equal basins, whatever the order and
// length of the list (a list of more than 255 entries takes wider slots).
TEST(QelChiToolsBasins, WrittenBasinRasterShowsTheSmallestBasin)
{
  TinyBasins fix;
  ScratchDir dir;
  std::vector<int> long_list(299, fix.confluence);
  long_list.push_back(fix.head_of_A);
  const struct
  {
      const char* name;
      std::vector<int> junctions;
  } cases[] = {{"outer_first", {fix.confluence, fix.head_of_A}},
               {"inner_first", {fix.head_of_A, fix.confluence}},
               {"repeated", {fix.confluence, fix.confluence, fix.head_of_A, fix.head_of_A}},
               {"long", long_list}};
  for (const auto& c : cases)
  {
    QelChiTools store(fix.tiny.flow);
    {
      QelRecordedReport quiet;
      store.print_basins(fix.tiny.flow, fix.network, c.junctions, dir.file(c.name));
    }
    const QelIndexRaster written(dir.file(std::string(c.name) + "_AllBasins"), "bil", QelRasterReading());
    ASSERT_EQ(written.get_NRows(), fix.tiny.flow.get_NRows()) << c.name;
    ASSERT_EQ(written.get_NCols(), fix.tiny.flow.get_NCols()) << c.name;
    std::vector<bool> is_node(static_cast<std::size_t>(written.get_NRows() * written.get_NCols()), false);
    for (int node = 0; node < fix.tiny.flow.get_NDataNodes(); ++node)
    {
      const int row = fix.tiny.flow.row_of_node(node), col = fix.tiny.flow.col_of_node(node);
      is_node[static_cast<std::size_t>(row * written.get_NCols() + col)] = true;
      const int expected = fix.upslope_of(node, 15)   ? fix.head_of_A
                           : fix.upslope_of(node, 30) ? fix.confluence
                                                      : written.get_NoDataValue();
      EXPECT_EQ(written.get_data_element(row, col), expected) << c.name << " node " << node;
    }
    for (int row = 0; row < written.get_NRows(); ++row)
      for (int col = 0; col < written.get_NCols(); ++col)
      {
        if (!is_node[static_cast<std::size_t>(row * written.get_NCols() + col)])
        {
          EXPECT_EQ(written.get_data_element(row, col), written.get_NoDataValue()) << c.name;
        }
      }
  }
}

// A basin whose outlet link is a single cell (a base-level junction drains
// into itself) says so each time the basin is built. The basins are built
// for their sizes, their table rows and their painting, never once more for
// the raster's header, which is the network's: the notes do not depend on
// where in the list that basin stands.
TEST(QelChiToolsBasins, TheBasinTableAndRasterBuildNoBasinForTheHeader)
{
  TinyBasins fix;
  ASSERT_NE(fix.base_of_A, -9999);
  ScratchDir dir;
  const char* const notes[] = {"This appears to be a channel made up of a single pixel!",
                               "LINE 330 QelIndexChannel Not in channel!", "Using the 0 node"};
  const auto count_notes = [&](const std::vector<int>& junctions, const std::string& name) {
    QelChiTools store(fix.tiny.flow);
    const std::vector<std::string> lines = qeltest::lines_of(
        qeltest::reported([&] { store.print_basins(fix.tiny.flow, fix.network, junctions, dir.file(name)); }));
    std::vector<long> counts;
    for (const char* note : notes)
      counts.push_back(std::count(lines.begin(), lines.end(), std::string(note)));
    return counts;
  };
  const std::vector<long> first = count_notes({fix.base_of_A, fix.head_of_A}, "first");
  const std::vector<long> last = count_notes({fix.head_of_A, fix.base_of_A}, "last");
  const std::vector<long> without = count_notes({fix.head_of_A}, "without");
  EXPECT_EQ(first, last);
  EXPECT_GT(first[0], 0);
  EXPECT_GT(first[1], 0);
  EXPECT_EQ(without, (std::vector<long>{0, 0, 0}));
  const QelIndexRaster written(dir.file("first_AllBasins"), "bil", QelRasterReading());
  EXPECT_EQ(qel_grid_numbers(written), qel_grid_numbers(fix.network));
}
