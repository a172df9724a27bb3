// Channel heads from chi profiles and from curvature, and valley stretches:
// hand-worked cases on the network_y and network_order3 valleys and on a
// code-built plane, the elevation-order sweep of the curvature method
// checked against the search that replaces it, and on the example DEM the
// heads of both methods checked against the drainage they sit in.
#include "network/QelChannel.hpp"
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelReport.hpp"
#include "NetworkValleys.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>
#include <unistd.h>

namespace
{
using qeltest::route_no_flux;

using YValley = qeltest::NetworkYValley;
using Order3Valley = qeltest::NetworkOrder3Valley;

// The example DEM filled and routed, with the longest flow path upslope of
// every node in cells: on a planar hillslope a cell's contributing area
// equals that length, so a cell drains more only where flow converges.
struct Example
{
    QelRaster filled;
    QelFlowInfo flow;
    std::vector<int> longest_path;
    Example()
    {
      QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
      float min_slope = 0.0001f;
      filled = dem.fill(min_slope);
      flow = route_no_flux(filled);
      const int n_nodes = flow.get_NDataNodes();
      longest_path.assign(n_nodes, 1);
      for (int p = n_nodes - 1; p >= 0; --p)
      {
        const int node = flow.get_SVector()[p];
        const int receiver = flow.get_Receivers()[node];
        if (receiver != node)
          longest_path[receiver] = std::max(longest_path[receiver], longest_path[node] + 1);
      }
    }
    bool on_data_edge(int node) const
    {
      const int row = flow.row_of_node(node), col = flow.col_of_node(node);
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          if (!flow.is_node_cell(row + dr, col + dc))
            return true;
      return false;
    }
    // On or beside a cell that drains more than a planar hillslope would.
    bool beside_convergent_cell(int node) const
    {
      const int row = flow.row_of_node(node), col = flow.col_of_node(node);
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
        {
          if (!flow.is_node_cell(row + dr, col + dc))
            continue;
          const int neighbour = flow.retrieve_node_from_row_and_column(row + dr, col + dc);
          if (flow.get_NContributingNodes()[neighbour] > longest_path[neighbour])
            return true;
        }
      return false;
    }
    int median_contributing_cells(std::vector<int> heads) const
    {
      std::vector<int> cells;
      for (const int head : heads)
        cells.push_back(flow.get_NContributingNodes()[head]);
      std::nth_element(cells.begin(), cells.begin() + cells.size() / 2, cells.end());
      return cells[cells.size() / 2];
    }
};

const Example& example()
{
  static const Example instance;
  return instance;
}

QelRaster tangential_curvature(const QelRaster& surface, float radius)
{
  return surface.calculate_polyfit_surface_metrics(radius, {0, 0, 0, 0, 0, 0, 1, 0})[6];
}

// The heads kept by the rule "no other candidate in the upslope area", by
// comparing every pair.
std::vector<int> uppermost_by_pairs(const std::vector<int>& candidates, const QelFlowInfo& flow)
{
  std::vector<int> kept;
  for (const int h : candidates)
  {
    if (h < 0)
      continue;
    bool dominated = false;
    for (const int g : candidates)
      dominated = dominated || (g >= 0 && g != h && flow.is_node_upstream(h, g) == 1);
    if (!dominated)
      kept.push_back(h);
  }
  return kept;
}

std::vector<int> profile_nodes(const QelIndexRaster& raster)
{
  std::vector<int> nodes;
  for (int row = 0; row < raster.get_NRows(); ++row)
    for (int col = 0; col < raster.get_NCols(); ++col)
      if (!raster.is_nodata(row, col))
        nodes.push_back(raster.get_data_element(row, col));
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

std::vector<int> sorted(std::vector<int> values)
{
  std::sort(values.begin(), values.end());
  return values;
}

std::vector<std::string> sorted_names(std::vector<std::string> names)
{
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

// ---------------------------------------------------------------------------
// Chi-profile heads: which profile each candidate gets
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkChiHeads, ProfilesRunFromTheFarthestUpslopeCellToTheJunctionsBelow)
{
  YValley v;
  // The plateau cell (0,0) drains into A and lies farthest up its area.
  const int top = v.node(0, 0);
  ASSERT_EQ(v.flow.get_Receivers()[top], v.A);
  const int through_A[] = {top, v.A, v.node(1, 1)};
  struct Case
  {
      int junctions_below;
      std::vector<int> below_A;  // profile nodes below A's own link top
  };
  const Case cases[] = {
      {0, {}},
      {1, {v.X}},
      {2, {v.X, v.node(3, 2), v.Y}},
      // Past the base level the walk stays on it.
      {6, {v.X, v.node(3, 2), v.Y, v.O}},
  };
  for (const Case& c : cases)
  {
    std::vector<int> expected(std::begin(through_A), std::end(through_A));
    if (c.junctions_below == 0)
      expected.pop_back();  // the profile ends at the source itself
    expected.insert(expected.end(), c.below_A.begin(), c.below_A.end());
    const QelIndexRaster raster =
        v.network.GetChannelfromDreich(v.A, 0, 1.0f, 0.5f, v.flow, v.distance, v.dem, "", c.junctions_below);
    EXPECT_EQ(profile_nodes(raster), sorted(expected)) << c.junctions_below;
  }
  // A negative count gives no profile.
  EXPECT_TRUE(profile_nodes(v.network.GetChannelfromDreich(v.A, 0, 1, 0.5, v.flow, v.distance, v.dem, "", -1)).empty());

  // All sources in one raster: the three profiles to the next junction.
  const QelIndexRaster all = v.network.GetChannelsDreich({v.A, v.B, v.C}, 0, 1, 0.5, v.flow, v.distance, v.dem, "", 1);
  std::vector<int> expected_all;
  for (const int source : {v.A, v.B, v.C})
  {
    const std::vector<int> one =
        profile_nodes(v.network.GetChannelfromDreich(source, 0, 1, 0.5, v.flow, v.distance, v.dem, "", 1));
    expected_all.insert(expected_all.end(), one.begin(), one.end());
  }
  std::sort(expected_all.begin(), expected_all.end());
  expected_all.erase(std::unique(expected_all.begin(), expected_all.end()), expected_all.end());
  EXPECT_EQ(profile_nodes(all), expected_all);
}

TEST(QelJunctionNetworkChiHeads, CandidatesWithoutAHeadAreLeftOut)
{
  YValley v;
  // Profiles of a few cells have no split of two ten-node pieces.
  QelRecordedReport report;
  EXPECT_TRUE(
      v.network.GetChannelHeadsChiMethodFromSources({v.A, v.B}, 10, 1.0f, 0.5f, v.flow, v.distance, v.dem, 1).empty());
  EXPECT_EQ(v.network.GetChannelHeadsChiMethodFromSourceNode(v.A, 10, 1, 0.5, v.flow, v.distance, v.dem, -1),
            v.network.get_NoDataValue());
  // A node off the network has no junction to end its profile at.
  EXPECT_EQ(v.network.GetChannelHeadsChiMethodFromSourceNode(v.node(0, 0), 2, 1, 0.5, v.flow, v.distance, v.dem, 1),
            v.network.get_NoDataValue());
  EXPECT_TRUE(v.network.GetChannelHeadsChiMethodFromSources({}, 10, 1, 0.5, v.flow, v.distance, v.dem, 1).empty());
  EXPECT_TRUE(
      report.has(QelReportChannel::Warning, "Something has gone wrong, you have a negative number of Junctions."));
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "No of source nodes: 0\n"));
}

TEST(QelJunctionNetworkChiHeads, ProfileTablesAreNamedAfterTheJunctionTheyEndAt)
{
  YValley v;
  qeltest::ScratchDir dir;
  v.network.write_valley_hilltop_chi_profiles_to_csv({v.A, v.B, v.C}, 1.0f, 0.5f, v.flow, v.distance, v.dem, 1,
                                                     dir.path() + "/", "y");
  const int X = v.network.get_Junction_of_Node(v.X, v.flow);
  const int Y = v.network.get_Junction_of_Node(v.Y, v.flow);
  // A and B both end at X: one file, B's table replacing A's.
  EXPECT_EQ(sorted_names(qeltest::list_directory(dir.path())),
            sorted_names({"y_chan_profile_" + std::to_string(X) + "_chan.csv",
                          "y_chan_profile_" + std::to_string(Y) + "_chan.csv"}));
  std::istringstream table(qeltest::read_file(dir.file("y_chan_profile_" + std::to_string(X) + "_chan.csv")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(table, line);)
    lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "id,x,y,row,column,distance_from_outlet,elevation,drainge_area,chi");
  // B's profile: its farthest upslope cell, B, (1,3) and X.
  EXPECT_EQ(lines.size(), 1u + profile_nodes(v.network.GetChannelfromDreich(v.B, 0, 1, 0.5, v.flow, v.distance, v.dem, "", 1)).size());
}

TEST(QelJunctionNetworkChiHeads, ValleyNodesUseTheJunctionBelowTheirReceiver)
{
  const Example& e = example();
  QelIndexRaster contributing = e.flow.write_NContributingNodes_to_QelIndexRaster();
  const QelJunctionNetwork network(e.flow.get_sources_index_threshold(contributing, 100), e.flow);
  const QelRaster distance = e.flow.distance_from_outlet();
  // Valley nodes: hillslope cells that drain straight into a junction cell.
  std::vector<int> valleys;
  for (int node = 0; node < e.flow.get_NDataNodes() && valleys.size() < 400; node += 3)
  {
    const int receiver = e.flow.get_Receivers()[node];
    if (receiver != node && network.get_Junction_of_Node(node, e.flow) == network.get_NoDataValue() &&
        network.get_Junction_of_Node(receiver, e.flow) != network.get_NoDataValue() &&
        e.flow.get_NContributingNodes()[node] > 20)
      valleys.push_back(node);
  }
  ASSERT_GT(valleys.size(), 20u);
  std::vector<int> candidates;
  for (const int node : valleys)
    candidates.push_back(network.GetChannelHeadsChiMethodFromNode(node, 10, 1.0f, 0.5f, e.flow, distance, e.filled));
  const std::vector<int> heads =
      network.GetChannelHeadsChiMethodFromValleys(valleys, 10, 1.0f, 0.5f, e.flow, distance, e.filled);
  EXPECT_EQ(heads, uppermost_by_pairs(candidates, e.flow));
  EXPECT_FALSE(heads.empty());
  // A node whose receiver is no junction gives no head.
  int off_network = -1;
  for (int node = 0; node < e.flow.get_NDataNodes() && off_network < 0; ++node)
    if (network.get_Junction_of_Node(e.flow.get_Receivers()[node], e.flow) == network.get_NoDataValue())
      off_network = node;
  EXPECT_EQ(network.GetChannelHeadsChiMethodFromNode(off_network, 10, 1.0f, 0.5f, e.flow, distance, e.filled),
            network.get_NoDataValue());
}

TEST(QelJunctionNetworkChiHeads, UppermostRuleOnTheExampleMatchesPairwiseComparison)
{
  const Example& e = example();
  QelIndexRaster contributing = e.flow.write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources = e.flow.get_sources_index_threshold(contributing, 100);
  const QelJunctionNetwork network(sources, e.flow);
  const QelRaster distance = e.flow.distance_from_outlet();
  std::vector<int> candidates;
  for (const int source : sources)
    candidates.push_back(
        network.GetChannelHeadsChiMethodFromSourceNode(source, 10, 1.0f, 0.5f, e.flow, distance, e.filled, 1));
  // A source given twice yields its head twice.
  std::vector<int> doubled = sources;
  doubled.push_back(sources.front());
  candidates.push_back(candidates.front());
  const std::vector<int> heads =
      network.GetChannelHeadsChiMethodFromSources(doubled, 10, 1.0f, 0.5f, e.flow, distance, e.filled, 1);
  EXPECT_EQ(heads, uppermost_by_pairs(candidates, e.flow));
  EXPECT_GT(heads.size(), sources.size() / 2);
}

TEST(QelJunctionNetworkChiHeads, ExampleHeadsSitInConvergentGroundAwayFromTheDataEdge)
{
  const Example& e = example();
  QelIndexRaster contributing = e.flow.write_NContributingNodes_to_QelIndexRaster();
  const std::vector<int> sources = e.flow.get_sources_index_threshold(contributing, 100);
  const QelJunctionNetwork network(sources, e.flow);
  const QelRaster distance = e.flow.distance_from_outlet();
  const std::vector<int> heads =
      network.GetChannelHeadsChiMethodFromSources(sources, 10, 1.0f, 0.5f, e.flow, distance, e.filled, 1);
  ASSERT_GT(heads.size(), 400u);
  std::size_t convergent = 0;
  for (const int head : heads)
  {
    EXPECT_FALSE(e.on_data_edge(head)) << head;
    convergent += e.beside_convergent_cell(head) ? 1 : 0;
  }
  // A few profiles run down single-thread paths across filled flats, where
  // the routing shows no convergence at all.
  EXPECT_GE(convergent, heads.size() * 99 / 100);
  const int median = e.median_contributing_cells(heads);
  EXPECT_GT(median, 20);
  std::cout << "chi heads: " << heads.size() << ", median contributing area " << median << " cells" << std::endl;
}

TEST(QelJunctionNetworkChiHeads, BinnedProfileClassifiesEveryUpslopeNode)
{
  const Example& e = example();
  QelIndexRaster contributing = e.flow.write_NContributingNodes_to_QelIndexRaster();
  const QelJunctionNetwork network(e.flow.get_sources_index_threshold(contributing, 500), e.flow);
  // The junction with the largest basin that is not a base level.
  int junction = 0;
  for (int j = 0; j < network.get_NJunctions(); ++j)
    if (network.get_Receivers()[j] != j &&
        e.flow.get_NContributingNodes()[network.get_JunctionNodes()[j]] >
            e.flow.get_NContributingNodes()[network.get_JunctionNodes()[junction]])
      junction = j;
  const int outlet = network.get_JunctionNodes()[junction];

  qeltest::ScratchDir dir;
  const qeltest::CommandResult result = qeltest::run_in_child([&] {
    if (chdir(dir.path().c_str()) != 0)
      std::exit(2);
    const TNT::Array2D<int> grid = network.GetChannelHeadsChiMethodAllPixels(junction, 1.0f, 0.5f, 2.0f, e.flow, e.filled);
    const std::vector<int> sources = network.GetSourceNodesChiMethodAllPixels(junction, 1.0f, 0.5f, 2.0f, e.flow, e.filled);
    std::ofstream out(dir.file("summary.txt"));
    std::vector<int> channel_nodes;
    long outside = 0, inside = 0;
    for (int row = 0; row < grid.dim1(); ++row)
      for (int col = 0; col < grid.dim2(); ++col)
      {
        if (grid[row][col] == network.get_NoDataValue())
          ++outside;
        else
          ++inside;
        if (grid[row][col] == 1)
          channel_nodes.push_back(e.flow.retrieve_node_from_row_and_column(row, col));
      }
    out << inside << ' ' << uppermost_by_pairs(channel_nodes, e.flow).size() << ' ' << sources.size() << ' '
        << channel_nodes.size() << '\n';
  });
  ASSERT_EQ(result.exit_status, 0) << result.standard_output;
  std::istringstream summary(qeltest::read_file(dir.file("summary.txt")));
  long inside = 0;
  std::size_t uppermost = 0, sources = 0, channel_nodes = 0;
  summary >> inside >> uppermost >> sources >> channel_nodes;
  EXPECT_EQ(inside, e.flow.get_NContributingNodes()[outlet]);
  EXPECT_GT(channel_nodes, 0u);
  EXPECT_LT(channel_nodes, static_cast<std::size_t>(inside));
  EXPECT_EQ(sources, uppermost);
  EXPECT_NE(result.standard_output.find("No of channel nodes: " + std::to_string(channel_nodes)), std::string::npos);

  // One "chi elevation" line per upslope node; one line of five values per bin.
  std::istringstream all(qeltest::read_file(dir.file("chi_profile_all_" + std::to_string(junction) + ".txt")));
  long lines = 0;
  for (std::string line; std::getline(all, line);)
    ++lines;
  EXPECT_EQ(lines, inside);
  std::istringstream bins(qeltest::read_file(dir.file("chi_profile_" + std::to_string(junction) + ".txt")));
  std::string first_bin;
  ASSERT_TRUE(static_cast<bool>(std::getline(bins, first_bin)));
  std::istringstream fields(first_bin);
  int n_fields = 0;
  for (std::string field; fields >> field;)
    ++n_fields;
  EXPECT_EQ(n_fields, 5);
}

// ---------------------------------------------------------------------------
// Curvature heads
// ---------------------------------------------------------------------------

namespace
{
// A 7 x 7 plane falling 10 m per row to the south: every cell's downslope
// neighbours are the three cells of the row below. Column 3 is convergent.
struct Plane
{
    QelRaster dem;
    QelFlowInfo flow;
    TNT::Array2D<float> convergence{7, 7, -1.0f};
    Plane()
    {
      TNT::Array2D<float> z(7, 7);
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 7; ++col)
          z[row][col] = 100.0f - 10.0f * row;
      dem = QelRaster(7, 7, 0, 0, 10, -9999, z, {});
      flow = route_no_flux(dem);
      for (int row = 0; row < 7; ++row)
        convergence[row][3] = 1.0f;
    }
    int node(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
};

// Channel status passed from the highest cell down, as the curvature method
// describes it: every cell in elevation order hands 1 to each strictly lower,
// convergent neighbour once its own count is positive.
std::vector<int> upstream_limits_by_elevation_sweep(const QelFlowInfo& flow, const TNT::Array2D<float>& z,
                                                    const std::vector<int>& rows, const std::vector<int>& cols,
                                                    const TNT::Array2D<float>& convergence)
{
  const int nrows = z.dim1(), ncols = z.dim2();
  const float nodata = -9999.0f;
  TNT::Array2D<int> count(nrows, ncols, 0);
  for (std::size_t s = 0; s < rows.size(); ++s)
    count[rows[s]][cols[s]] = 1;
  std::vector<int> order(static_cast<std::size_t>(nrows) * ncols);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return z[a / ncols][a % ncols] > z[b / ncols][b % ncols]; });
  for (const int cell : order)
  {
    const int row = cell / ncols, col = cell % ncols;
    if (z[row][col] == nodata || row == 0 || col == 0 || row == nrows - 1 || col == ncols - 1 || count[row][col] <= 0)
      continue;
    for (int d = 0; d < 8; ++d)
    {
      const int r = row + QelD8::RowOffset[d], c = col + QelD8::ColOffset[d];
      if (z[r][c] != nodata && z[r][c] < z[row][col] && convergence[r][c] > 0)
        ++count[r][c];
    }
  }
  std::vector<int> heads;
  for (std::size_t s = 0; s < rows.size(); ++s)
    if (count[rows[s]][cols[s]] == 1 && flow.is_node_cell(rows[s], cols[s]))
      heads.push_back(flow.retrieve_node_from_row_and_column(rows[s], cols[s]));
  return heads;
}
}  // namespace

TEST(QelJunctionNetworkCurvatureHeads, UpstreamLimitsOnAPlane)
{
  struct Case
  {
      const char* name;
      std::vector<std::pair<int, int>> seeds;
      std::vector<std::pair<int, int>> divergent;  // cells made divergent for this case
      std::vector<std::pair<int, int>> heads;
  };
  const Case cases[] = {
      {"single seed", {{2, 3}}, {}, {{2, 3}}},
      {"the lower seed of one hollow is fed", {{1, 3}, {4, 3}}, {}, {{1, 3}}},
      {"fed only through divergent ground", {{1, 3}, {4, 3}}, {{3, 3}}, {{1, 3}, {4, 3}}},
      {"a seed on the outer ring passes nothing on", {{0, 3}, {2, 3}}, {}, {{0, 3}, {2, 3}}},
      {"a repeated seed is returned twice", {{2, 3}, {2, 3}}, {}, {{2, 3}, {2, 3}}},
      {"divergent seeds feed the convergent cell below", {{1, 2}, {1, 4}, {3, 3}}, {}, {{1, 2}, {1, 4}}},
  };
  for (const Case& c : cases)
  {
    Plane p;
    for (const auto& cell : c.divergent)
      p.convergence[cell.first][cell.second] = -1.0f;
    std::vector<int> rows, cols, expected;
    for (const auto& seed : c.seeds)
    {
      rows.push_back(seed.first);
      cols.push_back(seed.second);
    }
    for (const auto& head : c.heads)
      expected.push_back(p.node(head.first, head.second));
    const QelJunctionNetwork network({p.node(0, 3)}, p.flow);
    const TNT::Array2D<float> z = p.dem.get_RasterData_shared();
    EXPECT_EQ(network.identify_upstream_limits(p.flow, z, rows, cols, p.convergence), expected) << c.name;
    EXPECT_EQ(upstream_limits_by_elevation_sweep(p.flow, z, rows, cols, p.convergence), expected) << c.name;
  }
}

TEST(QelJunctionNetworkCurvatureHeads, ExampleSearchMatchesTheElevationSweepAndFindsConvergentHeads)
{
  const Example& e = example();
  const QelRaster threshold_curvature = tangential_curvature(e.filled, 90.0f);
  const QelRaster convergence = tangential_curvature(e.filled, 180.0f);
  const TNT::Array2D<float> z = e.filled.get_RasterData_shared();
  const TNT::Array2D<float> thresholds = threshold_curvature.get_RasterData_shared();
  const TNT::Array2D<float> converging = convergence.get_RasterData_shared();
  QelIndexRaster contributing = e.flow.write_NContributingNodes_to_QelIndexRaster();
  const QelJunctionNetwork network(e.flow.get_sources_index_threshold(contributing, 250), e.flow);

  // About the top 1% of tangential curvatures of this 60 m DEM.
  const float threshold = 0.004f;
  const std::vector<int> heads = network.calculate_pelletier_channel_heads_HRV(e.flow, z, threshold, thresholds, converging);
  ASSERT_GT(heads.size(), 300u);

  // The same seeds, highest first as the method orders them, through the
  // literal sweep.
  std::vector<std::pair<float, std::pair<int, int>>> seeds;
  for (int row = 0; row < z.dim1(); ++row)
    for (int col = 0; col < z.dim2(); ++col)
      if (thresholds[row][col] > threshold && converging[row][col] > 0)
        seeds.push_back({z[row][col], {row, col}});
  std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<int> rows, cols;
  for (const auto& seed : seeds)
  {
    rows.push_back(seed.second.first);
    cols.push_back(seed.second.second);
  }
  EXPECT_EQ(sorted(heads), sorted(upstream_limits_by_elevation_sweep(e.flow, z, rows, cols, converging)));

  for (const int head : heads)
  {
    EXPECT_FALSE(e.on_data_edge(head)) << head;
    EXPECT_TRUE(e.beside_convergent_cell(head)) << head;
  }
  const int median = e.median_contributing_cells(heads);
  EXPECT_GT(median, 10);
  std::cout << "curvature heads: " << heads.size() << ", median contributing area " << median << " cells"
            << std::endl;
}

TEST(QelJunctionNetworkCurvatureHeads, SeedsOnCellsWithoutAFlowNodeAreLeftOutAndCountedInOneWarning)
{
  // network_y with its two upper corners nodata before routing: the flow
  // routing has no node there, though the elevations searched still do.
  QelRaster dem(qeltest::test_data_path("network_y"), "asc", QelRasterReading());
  dem.set_data_element(0, 0, -9999);
  dem.set_data_element(0, 4, -9999);
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, dem);
  const QelJunctionNetwork network({flow.retrieve_node_from_row_and_column(0, 1)}, flow);
  ASSERT_FALSE(flow.is_node_cell(0, 0));
  ASSERT_FALSE(flow.is_node_cell(0, 4));
  // Nothing converges, so every seed stays a head of its own.
  const TNT::Array2D<float> elevation(dem.get_NRows(), dem.get_NCols(), 50.0f);
  const TNT::Array2D<float> flat(dem.get_NRows(), dem.get_NCols(), 0.0f);
  QelRecordedReport report;
  EXPECT_EQ(network.identify_upstream_limits(flow, elevation, {0, 2, 0}, {0, 2, 4}, flat),
            std::vector<int>{flow.retrieve_node_from_row_and_column(2, 2)});
  ASSERT_EQ(report.warnings().size(), 1u);
  EXPECT_EQ(report.warnings()[0].Text,
            "Warning, 2 channel heads lie on cells without a node of the flow routing; they are left out.\n");
  EXPECT_EQ(report.warnings()[0].Count, 2);
}

TEST(QelJunctionNetworkCurvatureHeads, StatisticalThresholdIsThreeStandardDeviations)
{
  Order3Valley v;
  const QelRaster& dem = v.dem;
  // Curvature 1 on A, (1,2), B, C and D, 0 elsewhere: only those cells pass
  // 3 sigma, and (1,2) has A upslope.
  TNT::Array2D<float> curvature(dem.get_NRows(), dem.get_NCols(), 0.0f);
  for (const auto& cell : std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 0}, {0, 6}, {2, 8}})
    curvature[cell.first][cell.second] = 1.0f;
  EXPECT_EQ(v.network.calculate_pelletier_channel_heads(0, v.flow, curvature),
            (std::vector<int>{v.A, v.C, v.B, v.D}));

  // Adding 10 everywhere keeps sigma: every cell now passes 3 sigma (it would
  // not pass the mean plus 3 sigma), and the uppermost are the cells that
  // nothing drains into.
  for (int row = 0; row < curvature.dim1(); ++row)
    for (int col = 0; col < curvature.dim2(); ++col)
      curvature[row][col] += 10.0f;
  std::vector<int> tops;
  for (int node = 0; node < v.flow.get_NDataNodes(); ++node)
    if (v.flow.get_NContributingNodes()[node] == 1)
      tops.push_back(node);
  EXPECT_EQ(v.network.calculate_pelletier_channel_heads(0, v.flow, curvature), tops);

  // Without any curvature there is no channel.
  const TNT::Array2D<float> empty(dem.get_NRows(), dem.get_NCols(), -9999.0f);
  EXPECT_TRUE(v.network.calculate_pelletier_channel_heads(0, v.flow, empty).empty());
}

// ---------------------------------------------------------------------------
// Valleys
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkValleys, StretchesEndAtTheJunctionOfTheirLink)
{
  YValley v;
  const int nrows = v.dem.get_NRows(), ncols = v.dem.get_NCols();
  // The drawn channel cells are valley cells (1), the rest hillslope (0).
  TNT::Array2D<float> curvature(nrows, ncols, 0.0f);
  TNT::Array2D<float> thresholds(nrows, ncols, 0.5f);
  TNT::Array2D<int> mask(nrows, ncols, 0);
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
      if (v.dem.get_data_element(row, col) < 100)
      {
        curvature[row][col] = 1.0f;
        mask[row][col] = 1;
      }
  const int nodata = v.network.get_NoDataValue();
  auto marked_cells = [&](const TNT::Array2D<int>& result) {
    std::map<std::pair<int, int>, int> cells;
    for (int row = 0; row < nrows; ++row)
      for (int col = 0; col < ncols; ++col)
        if (result[row][col] != nodata)
          cells[{row, col}] = result[row][col];
    return cells;
  };
  const int junction_A = v.network.get_Junction_of_Node(v.A, v.flow);
  const int junction_B = v.network.get_Junction_of_Node(v.B, v.flow);
  const int junction_C = v.network.get_Junction_of_Node(v.C, v.flow);
  // Two valley cells (A and the cell below) exceed a run of 1: the walk from
  // there marks the cell above X, the end of A's link, with A's junction.
  // B's and C's stretches end the same way, above X and above Y.
  const std::map<std::pair<int, int>, int> expected = {
      {{1, 1}, junction_A}, {{1, 3}, junction_B}, {{4, 1}, junction_C}};
  const std::vector<int> sources = {v.A, v.B, v.C};
  EXPECT_EQ(marked_cells(v.network.find_valleys(v.flow, curvature, sources, 1, 0.5f)), expected);
  EXPECT_EQ(marked_cells(v.network.find_valleys_adaptive_threshold(v.flow, curvature, sources, 1, thresholds)),
            expected);
  EXPECT_EQ(marked_cells(v.network.find_valleys_using_channel_mask(v.flow, mask, sources, 1)), expected);

  // A search that starts on missing curvature ends at once.
  TNT::Array2D<float> missing = curvature.copy();
  missing[0][1] = -9999.0f;
  EXPECT_EQ(marked_cells(v.network.find_valleys(v.flow, missing, {v.A}, 1, 0.5f)).size(), 0u);
}
