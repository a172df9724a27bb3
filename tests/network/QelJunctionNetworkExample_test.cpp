// Invariants of the channel network of the example DEM (Jacksboro, 60 m),
// grown from every channel head of 100 contributing cells.
#include "flow/QelFlowInfo.hpp"
#include "flow/QelFlowPathValues.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace
{
struct Example
{
    Example()
    {
      QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
      float min_slope = 0.0001f;
      filled = dem.fill(min_slope);
      std::vector<std::string> boundaries(4, "n");
      flow = QelFlowInfo(boundaries, filled);
      QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
      sources = flow.get_sources_index_threshold(contributing, 100);
      network = QelJunctionNetwork(sources, flow);
    }
    QelRaster filled;
    QelFlowInfo flow;
    std::vector<int> sources;
    QelJunctionNetwork network;
};

// Built once for the suite: filling and routing the DEM is the slow part.
const Example& example()
{
  static const std::unique_ptr<Example> built = [] {
    QelRecordedReport report;
    auto e = std::make_unique<Example>();
    return e;
  }();
  return *built;
}

int order_of(const Example& e, int node)
{
  return e.network.get_StreamOrderArray()[e.flow.row_of_node(node)][e.flow.col_of_node(node)];
}

// The Strahler order a cell must have from the orders of the channel cells
// draining into it.
int strahler_from_donors(const Example& e, int node)
{
  int highest = 0, count_highest = 0;
  for (const int donor : e.flow.get_donor_nodes(node))
  {
    if (donor == node || order_of(e, donor) == -9999)
      continue;
    const int order = order_of(e, donor);
    if (order > highest)
    {
      highest = order;
      count_highest = 1;
    }
    else if (order == highest)
    {
      ++count_highest;
    }
  }
  if (highest == 0)
    return 1;
  return count_highest >= 2 ? highest + 1 : highest;
}
}  // namespace

TEST(QelJunctionNetworkExample, EverySourceIsAChannelHeadWithNoChannelAboveIt)
{
  const Example& e = example();
  ASSERT_GT(e.sources.size(), 50u);
  EXPECT_EQ(e.network.get_Junctions_of_Sources(e.flow).size(), e.sources.size());
  for (const int source : e.sources)
  {
    const int junction = e.network.get_Junction_of_Node(source, e.flow);
    ASSERT_GE(junction, 0);
    EXPECT_EQ(e.network.get_JunctionNodes()[junction], source);
    // No junction drains into a source; a source at a base level is only its own donor.
    const bool base_level = e.network.get_Receivers()[junction] == junction;
    EXPECT_EQ(e.network.get_DonorCounts()[junction], base_level ? 1 : 0);
    EXPECT_EQ(order_of(e, source), 1);
    for (const int donor : e.flow.get_donor_nodes(source))
      if (donor != source)
      {
        EXPECT_EQ(order_of(e, donor), -9999) << "a channel drains into source " << source;
      }
  }
}

TEST(QelJunctionNetworkExample, OrdersRiseByOneOnlyWhereTwoEqualOrdersMeet)
{
  const Example& e = example();
  int channel_cells = 0, mismatches = 0;
  for (int node = 0; node < e.flow.get_NDataNodes(); ++node)
  {
    if (order_of(e, node) == -9999)
      continue;
    ++channel_cells;
    mismatches += order_of(e, node) != strahler_from_donors(e, node);
    // Channels run to a base level.
    EXPECT_NE(order_of(e, e.flow.get_Receivers()[node]), -9999);
  }
  EXPECT_GT(channel_cells, 1000);
  EXPECT_EQ(mismatches, 0);
  EXPECT_GE(e.network.get_maximum_stream_order(), 3);

  // Junctions: numbered at their cells, orders never fall downstream, and
  // the stack holds every junction once with its upslope run behind it.
  const QelJunctionNetwork& n = e.network;
  for (int j = 0; j < n.get_NJunctions(); ++j)
  {
    EXPECT_EQ(n.get_Junction_of_Node(n.get_JunctionNodes()[j], e.flow), j);
    EXPECT_GE(n.get_JunctionOrders()[n.get_Receivers()[j]], n.get_JunctionOrders()[j]);
    EXPECT_EQ(n.get_SVector()[n.get_SVectorIndex()[j]], j);
  }
  int total = 0;
  for (const int base_level : n.get_BaseLevelJunctions())
    total += n.get_NContributingJunctions()[base_level];
  EXPECT_EQ(total, n.get_NJunctions());
}

TEST(QelJunctionNetworkExample, ChannelNetworkTableAreasGrowDownstream)
{
  const Example& e = example();
  qeltest::ScratchDir dir;
  QelRecordedReport report;
  e.network.PrintChannelNetworkToCSV(e.flow, dir.file("P_AT_CN"));
  std::ifstream table(dir.file("P_AT_CN.csv"));
  std::string line;
  std::getline(table, line);
  EXPECT_EQ(line, "latitude,longitude,Junction Index,Stream Order,NI,receiver_NI,receiver_JI");

  struct Row
  {
      int junction, order, receiver_node, receiver_junction;
  };
  std::map<int, Row> rows;
  while (std::getline(table, line))
  {
    const std::vector<std::string> fields = qel_split_csv_fields(line);
    ASSERT_EQ(fields.size(), 7u) << line;
    const int node = std::stoi(fields[4]);
    EXPECT_TRUE(rows.emplace(node, Row{std::stoi(fields[2]), std::stoi(fields[3]), std::stoi(fields[5]),
                                       std::stoi(fields[6])})
                    .second)
        << "node " << node << " listed twice";
    EXPECT_NEAR(std::stod(fields[0]), 36.4, 0.5);
    EXPECT_NEAR(std::stod(fields[1]), -84.2, 0.5);
  }
  int channel_cells = 0;
  for (int node = 0; node < e.flow.get_NDataNodes(); ++node)
    channel_cells += order_of(e, node) != -9999;
  EXPECT_EQ(static_cast<int>(rows.size()), channel_cells);

  // Along each channel the drainage area (contributing cells of NI) grows
  // to the receiver, which is itself a row of the table, down to an outlet
  // that is its own receiver.
  const std::vector<int>& contributing = e.flow.get_NContributingNodes();
  int outlets = 0;
  for (const auto& [node, row] : rows)
  {
    if (row.receiver_node == node)
    {
      ++outlets;
      EXPECT_EQ(row.receiver_junction, row.junction);
      continue;
    }
    ASSERT_EQ(rows.count(row.receiver_node), 1u) << "receiver of " << node << " is no channel node";
    EXPECT_GT(contributing[row.receiver_node], contributing[node]);
    EXPECT_GE(rows.at(row.receiver_node).order, row.order);
    const Row& below = rows.at(row.receiver_node);
    EXPECT_TRUE(below.junction == row.junction || below.junction == row.receiver_junction);
  }
  EXPECT_EQ(outlets, static_cast<int>(e.network.get_BaseLevelJunctions().size()));
}

TEST(QelJunctionNetworkExample, LineVectorIsValidGeoJSONJoiningHeadsToOutlets)
{
  const Example& e = example();
  qeltest::ScratchDir dir;
  const QelRaster area = e.flow.write_DrainageArea_to_QelRaster();
  const QelRaster distance = e.flow.distance_from_outlet();
  QelRecordedReport report;
  e.network.PrintChannelNetworkToLineVector(e.flow, dir.file("P_AT_CN_line"), e.filled, area, distance);
  std::vector<int> nodes, junctions, orders;
  e.network.GetChannelNodesAndJunctions(e.flow, nodes, junctions, orders);
  const std::string file = dir.file("P_AT_CN_line.geojson");

  // Strict JSON; every line ends where its receiver's line starts, with a
  // larger drainage area there; following the lines from any feature ends
  // at an outlet line that starts and ends on one point.
  const char* const script = R"(
import json, sys
features = json.load(open(sys.argv[1]), parse_constant=lambda c: sys.exit(2))["features"]
start = {tuple(f["geometry"]["coordinates"][0]): f for f in features}
if len(start) != len(features):
    sys.exit("two lines start on one point")
for f in features:
    g, steps = f, 0
    while g["geometry"]["coordinates"][0] != g["geometry"]["coordinates"][1]:
        below = start.get(tuple(g["geometry"]["coordinates"][1]))
        if below is None:
            sys.exit("a line ends nowhere")
        if not below["properties"]["drainage_area"] > g["properties"]["drainage_area"]:
            sys.exit("drainage area does not grow downstream")
        g, steps = below, steps + 1
        if steps > len(features):
            sys.exit("a line never reaches an outlet")
print(len(features))
)";
  const auto check = qeltest::run_command("python3 -c '" + std::string(script) + "' '" + file + "'");
  EXPECT_EQ(check.exit_status, 0) << check.standard_output << check.standard_error;
  EXPECT_EQ(check.standard_output, std::to_string(nodes.size()) + "\n");
}

// The line GeoJSON from grids, with the flow distance summed along the
// network's links, and with the elevations kept on the channel nodes alone:
// one file to the byte. The distance grid is an independent calculation (a
// pass down the whole node stack).
TEST(QelJunctionNetworkExample, LineVectorWithoutGridsMatchesTheOneFromGrids)
{
  const Example& e = example();
  qeltest::ScratchDir dir;
  const QelRaster distance = e.flow.distance_from_outlet();
  const QelFlowPathValues channel_elevations(e.flow, e.sources, e.filled);
  QelRecordedReport report;
  e.network.PrintChannelNetworkToLineVector(e.flow, dir.file("grids"), e.filled, distance);
  e.network.PrintChannelNetworkToLineVector(e.flow, dir.file("summed"), e.filled);
  e.network.PrintChannelNetworkToLineVector(e.flow, dir.file("kept"), channel_elevations);
  std::vector<int> nodes, junctions, orders;
  e.network.GetChannelNodesAndJunctions(e.flow, nodes, junctions, orders);
  const std::string from_grids = qeltest::read_file(dir.file("grids.geojson"));
  ASSERT_GT(from_grids.size(), 1000u);
  EXPECT_EQ(qeltest::read_file(dir.file("summed.geojson")), from_grids);
  EXPECT_EQ(qeltest::read_file(dir.file("kept.geojson")), from_grids);
  // The kept values are exactly the channel nodes: the flow paths below the
  // sources are the network.
  EXPECT_EQ(channel_elevations.size(), nodes.size());
}

TEST(QelJunctionNetworkExample, LineVectorReadsInOgrinfo)
{
  if (qeltest::run_command("command -v ogrinfo").exit_status != 0)
    GTEST_SKIP() << "ogrinfo is not installed";
  const Example& e = example();
  qeltest::ScratchDir dir;
  QelRecordedReport report;
  e.network.PrintChannelNetworkToLineVector(e.flow, dir.file("lines"), e.filled, e.filled, e.filled);
  const auto info = qeltest::run_command("ogrinfo -ro -al -so '" + dir.file("lines.geojson") + "'");
  EXPECT_EQ(info.exit_status, 0) << info.standard_output << info.standard_error;
  EXPECT_NE(info.standard_output.find("Line String"), std::string::npos) << info.standard_output;
}

TEST(QelJunctionNetworkExample, JunctionTableHasARowPerJunction)
{
  const Example& e = example();
  qeltest::ScratchDir dir;
  e.network.print_junctions_to_csv(e.flow, dir.file("P_AT_JN.csv"));
  std::ifstream table(dir.file("P_AT_JN.csv"));
  std::string line;
  int rows = -1;
  while (std::getline(table, line))
    ++rows;
  EXPECT_EQ(rows, e.network.get_NJunctions());
}

// The nodata pruning tests every junction in one pass over the stack; it
// must agree with the flow routing's test of one node at a time, here with
// nodata holes punched into a copy of the topography besides the border.
TEST(QelJunctionNetworkExample, NodataPruningAgreesWithTheFlowRoutingTest)
{
  const Example& e = example();
  const QelJunctionNetwork& n = e.network;
  // A copy of the grid, so that the suite's topography keeps no holes.
  TNT::Array2D<float> holes = e.filled.get_RasterData();
  for (int row = 40; row < e.filled.get_NRows(); row += 97)
    for (int col = 30; col < e.filled.get_NCols(); col += 89)
      holes[row][col] = static_cast<float>(e.filled.get_NoDataValue());
  const QelRaster holed(e.filled.get_NRows(), e.filled.get_NCols(), e.filled.get_XMinimum(), e.filled.get_YMinimum(),
                        e.filled.get_DataResolution(), static_cast<float>(e.filled.get_NoDataValue()), holes,
                        e.filled.get_GeoReferencingStrings());

  for (const QelRaster* topography : std::vector<const QelRaster*>{&e.filled, &holed})
  {
    auto influenced = [&](int junction) {
      return e.flow.is_upstream_influenced_by_nodata(n.get_JunctionNodes()[junction], *topography);
    };
    std::vector<int> all(n.get_NJunctions());
    std::vector<int> expected;
    int clean_junctions = 0;
    for (int j = 0; j < n.get_NJunctions(); ++j)
    {
      all[j] = j;
      clean_junctions += !influenced(j);
      const int first = n.get_DonorDelta()[j];
      const int n_donors = n.get_DonorDelta()[j + 1] - first;
      bool keep = n_donors == 0;
      if (n_donors > 1)
      {
        keep = true;
        for (int d = first; d < first + n_donors; ++d)
          keep = keep && (n.get_DonorStack()[d] == j || !influenced(n.get_DonorStack()[d]));
      }
      if (keep)
        expected.push_back(j);
    }
    // Both outcomes occur, so the comparison means something.
    ASSERT_GT(clean_junctions, 0);
    ASSERT_LT(clean_junctions, n.get_NJunctions());
    EXPECT_EQ(n.Prune_Junctions_Edge_Ignore_Outlet_Reach(all, e.flow, *topography), expected);

    const QelIndexRaster contributing = e.flow.write_NContributingNodes_to_QelIndexRaster();
    std::vector<int> window;
    for (int j = 0; j < n.get_NJunctions(); ++j)
    {
      const int node = n.get_JunctionNodes()[j];
      const int pixels = e.flow.get_NContributingNodes()[node];
      if (pixels >= 200 && pixels < 5000 && !influenced(j))
        window.push_back(j);
    }
    QelRecordedReport report;
    const std::vector<int> pruned =
        n.Prune_Junctions_By_Contributing_Pixel_Window_Remove_Nested_And_Nodata(e.flow, *topography, contributing,
                                                                                200, 5000);
    const std::vector<int> unnested = n.Prune_Junctions_If_Nested(window, e.flow, contributing);
    EXPECT_FALSE(pruned.empty());
    EXPECT_EQ(pruned, unnested);
  }
}
