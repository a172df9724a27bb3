// Building the junction network, its topology queries and its rasters, on
// small hand-drawn valleys whose junctions, orders and stacks were worked out
// by hand, and on a comb of a million chained junctions.
#include "flow/QelFlowInfo.hpp"
#include "network/QelJunctionNetwork.hpp"
#include "toolbox/QelReport.hpp"
#include "NetworkValleys.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <utility>

namespace
{
// A hand-drawn DEM of tests/data (ESRI ASCII, 10 m cells) routed with no-flux edges.
QelFlowInfo route_fixture(const std::string& name)
{
  QelRaster dem(qeltest::test_data_path(name), "asc", QelRasterReading());
  return qeltest::route_no_flux(dem);
}

// Grid positions are given as row and column throughout, with (0,0) at the top left. Node indices
// are looked up here, so no test has to work them out by hand.
int node_at(const QelFlowInfo& flow, int row, int col)
{
  return flow.retrieve_node_from_row_and_column(row, col);
}

// The result is a node index, not a junction index. A base-level node is its own receiver, so for
// it this returns the node passed in.
int receiver_of(const QelFlowInfo& flow, int row, int col)
{
  return flow.get_Receivers()[node_at(flow, row, col)];
}

// network_y: sources A (0,1) and B (0,3) meet at X (2,2); X runs down to Y
// (4,2), where the first-order C from (4,0) joins; Y drains to the outlet O (5,2).
struct YValley
{
    // The flow routing has to stay the first member: default member initialisers run in
    // declaration order, and the node lookups below read it.
    QelFlowInfo flow = route_fixture("network_y");
    int A = node_at(flow, 0, 1);
    int B = node_at(flow, 0, 3);
    int C = node_at(flow, 4, 0);
    int X = node_at(flow, 2, 2);
    int Y = node_at(flow, 4, 2);
    int O = node_at(flow, 5, 2);
};

// network_order3: two order-2 trees, (A, B) meeting at X1 (2,2) and (C, D)
// meeting at X2 (2,6), join at Z (4,4), which drains south to O (8,4).
struct Order3Valley
{
    // Declaration order matters here too. The nodes are looked up in this routing, and the network
    // at the end is built from both the nodes and the routing.
    QelFlowInfo flow = route_fixture("network_order3");
    int A = node_at(flow, 0, 2);
    int B = node_at(flow, 2, 0);
    int C = node_at(flow, 0, 6);
    int D = node_at(flow, 2, 8);
    int X1 = node_at(flow, 2, 2);
    int X2 = node_at(flow, 2, 6);
    int Z = node_at(flow, 4, 4);
    int O = node_at(flow, 8, 4);
    // The source order A, B, C, D fixes the junction numbers that the tests below use as plain
    // integers: A 0, X1 1, Z 2, O 3, B 4, C 5, X2 6, D 7.
    QelJunctionNetwork network{std::vector<int>{A, B, C, D}, flow};
};

// Reads a network grid at a node's row and column, and gives -9999 where the grid holds nothing.
// The node must be a valid one, since the row and column go straight into the array.
int cell(const TNT::Array2D<int>& grid, const QelFlowInfo& flow, int node)
{
  return grid[flow.row_of_node(node)][flow.col_of_node(node)];
}
}  // namespace

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkBuild, YOfTwoSourcesThenAThirdMatchesTheHandComputedNetwork)
{
  YValley v;
  // The fixture routes as drawn.
  ASSERT_EQ(receiver_of(v.flow, 0, 1), node_at(v.flow, 1, 1));
  // These checks are ASSERTs so that a wrongly routed fixture stops the test here, before the
  // expectations on the network fail for a reason that is not the network's.
  ASSERT_EQ(receiver_of(v.flow, 1, 1), v.X);
  ASSERT_EQ(receiver_of(v.flow, 1, 3), v.X);
  ASSERT_EQ(receiver_of(v.flow, 2, 2), node_at(v.flow, 3, 2));
  ASSERT_EQ(receiver_of(v.flow, 3, 2), v.Y);
  ASSERT_EQ(receiver_of(v.flow, 4, 0), node_at(v.flow, 4, 1));
  ASSERT_EQ(receiver_of(v.flow, 4, 1), v.Y);
  ASSERT_EQ(receiver_of(v.flow, 4, 2), v.O);
  // With O as the only base level, the whole network forms a single tree, which the stack and
  // basin expectations below depend on.
  ASSERT_EQ(v.flow.get_BaseLevelNodes(), std::vector<int>{v.O});

  QelJunctionNetwork network({v.A, v.B, v.C}, v.flow);
  // Junctions in order of creation: A, X, Y, O from A's walk, then B, then C.
  EXPECT_EQ(network.get_NJunctions(), 6);
  EXPECT_EQ(network.get_JunctionNodes(), (std::vector<int>{v.A, v.X, v.Y, v.O, v.B, v.C}));
  EXPECT_EQ(network.get_JunctionOrders(), (std::vector<int>{1, 2, 2, 2, 1, 1}));
  // Entries are junction indices, not nodes. The outlet, junction 3, receives itself, and that
  // self-link marks the root of the tree.
  EXPECT_EQ(network.get_Receivers(), (std::vector<int>{1, 2, 3, 3, 1, 2}));
  EXPECT_EQ(network.get_BaseLevelJunctions(), std::vector<int>{3});
  // The outlet counts itself as a donor, so its 2 stands for itself and Y. The counts therefore
  // add up to 6, the number of junctions.
  EXPECT_EQ(network.get_DonorCounts(), (std::vector<int>{0, 2, 2, 2, 0, 0}));
  // Running sums of the donor counts, with one entry more than there are junctions. Junction j's
  // donors fill the donor stack from delta[j] up to but not including delta[j + 1]: junction 1 has
  // 0 and 2, so its donors are stack entries 0 and 1, which are junctions 0 and 4 (A and B).
  EXPECT_EQ(network.get_DonorDelta(), (std::vector<int>{0, 0, 2, 4, 6, 6, 6}));
  // The outlet's group (2, 3) is stored with the outlet first.
  EXPECT_EQ(network.get_DonorStack(), (std::vector<int>{0, 4, 1, 5, 3, 2}));
  // Depth first from the outlet: 3, then its donor 2, then 2's first donor 1 with 1's donors 0 and
  // 4, and last 2's other donor 5. Each junction comes before everything upstream of it, and each
  // subtree is one unbroken run.
  EXPECT_EQ(network.get_SVector(), (std::vector<int>{3, 2, 1, 0, 4, 5}));
  // This is the inverse of the stack, the position of each junction in it. The two lists look
  // alike here only because the stack swaps 0 with 3 and 1 with 2 and leaves 4 and 5 in place.
  EXPECT_EQ(network.get_SVectorIndex(), (std::vector<int>{3, 2, 1, 0, 4, 5}));
  // Each count includes the junction itself: X has 3 (X, A, B) and Y has 5 by adding itself and C.
  // Together with the stack position it bounds the upslope run: Y is at position 1 with count 5,
  // so its run is 2, 1, 0, 4, 5.
  EXPECT_EQ(network.get_NContributingJunctions(), (std::vector<int>{1, 3, 5, 6, 1, 1}));
  // The basin is named by the junction index of its outlet, 3, and not by the outlet's place in
  // the base-level list, which would be 0.
  EXPECT_EQ(network.get_BaseLevelBasin(), std::vector<int>(6, 3));

  // Orders: 1 above X, 2 from X down; C's order-1 tributary changes nothing.
  const TNT::Array2D<int>& orders = network.get_StreamOrderArray();
  // The cells between junctions are listed as well, because the order has to be written along the
  // whole link and not just at its ends.
  for (const int node : {v.A, node_at(v.flow, 1, 1), v.B, node_at(v.flow, 1, 3), v.C, node_at(v.flow, 4, 1)})
    EXPECT_EQ(cell(orders, v.flow, node), 1) << "node " << node;
  for (const int node : {v.X, node_at(v.flow, 3, 2), v.Y, v.O})
    EXPECT_EQ(cell(orders, v.flow, node), 2) << "node " << node;
  // Confluence marks: 1 from the order pass plus one per later arrival.
  EXPECT_EQ(cell(network.get_JunctionArray(), v.flow, v.X), 3);
  // Y gets the same mark as X although C does not raise the order there: the mark follows the
  // streams that meet, not the order.
  EXPECT_EQ(cell(network.get_JunctionArray(), v.flow, v.Y), 3);
  // O is a junction because the walk ends there, but no second stream joins at it, so the
  // confluence grid keeps nodata.
  EXPECT_EQ(cell(network.get_JunctionArray(), v.flow, v.O), -9999);
  for (int j = 0; j < network.get_NJunctions(); ++j)
    EXPECT_EQ(cell(network.get_JunctionIndexArray(), v.flow, network.get_JunctionNodes()[j]), j);
}

// If a cell's index were formed with the 5 rows as stride, (2,0) and (1,5) would both become 10.
// With the 9 columns as stride they are 18 and 14.
TEST(QelJunctionNetworkBuild, OnAGridWiderThanItIsTallEveryCellKeepsItsOwnJunction)
{
  // Five rows, nine columns: a channel from A (2,0) falls 2 m a cell east
  // along row 2 to its outlet O (2,8); B (0,4) falls to (1,4) and from there
  // diagonally onto the channel at X (2,5). A cell's junction must be found
  // from its row and column without one cell standing in for another, which
  // a grid of more columns than rows tells apart.
  const float P = 100;
  // From (1,4) at 13 m the diagonal to (2,5) falls 3 m over 1.41 cells, about 2.1 m a cell, which
  // beats the 1 m a cell straight down to (2,4). That is why the confluence lies one column east
  // of B.
  const QelRaster dem = qeltest::raster_from_rows({{P, P, P, P, 15, P, P, P, P},
                                                   {P, P, P, P, 13, P, P, P, P},
                                                   {20, 18, 16, 14, 12, 10, 8, 6, 4},
                                                   {P, P, P, P, P, P, P, P, P},
                                                   {P, P, P, P, P, P, P, P, P}});
  QelRaster routed = dem;
  const QelFlowInfo flow = qeltest::route_no_flux(routed);
  ASSERT_EQ(receiver_of(flow, 1, 4), node_at(flow, 2, 5));
  const QelJunctionNetwork network({node_at(flow, 2, 0), node_at(flow, 0, 4)}, flow);
  // Junctions in order of creation: A, X and O from A's walk, then B.
  const std::map<std::pair<int, int>, int> junction_cells = {{{2, 0}, 0}, {{2, 5}, 1}, {{2, 8}, 2}, {{0, 4}, 3}};
  ASSERT_EQ(network.get_NJunctions(), 4);
  const TNT::Array2D<int>& index = network.get_JunctionIndexArray();
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 9; ++col)
    {
      const auto found = junction_cells.find({row, col});
      const int expected = found == junction_cells.end() ? -9999 : found->second;
      EXPECT_EQ(index[row][col], expected) << row << "," << col;
      // The lookup by node has to agree with the grid at all 45 cells, including those that are no
      // junction.
      EXPECT_EQ(network.get_Junction_of_Node(node_at(flow, row, col), flow), expected) << row << "," << col;
    }
}

TEST(QelJunctionNetworkBuild, TwoSecondOrderChannelsMeetingGiveOrderThreeDownToTheOutlet)
{
  Order3Valley v;
  // Z must be entered from both sides by the two second-order channels; otherwise no order 3 could
  // arise.
  ASSERT_EQ(receiver_of(v.flow, 4, 3), v.Z);
  ASSERT_EQ(receiver_of(v.flow, 4, 5), v.Z);
  ASSERT_EQ(receiver_of(v.flow, 4, 4), node_at(v.flow, 5, 4));
  ASSERT_EQ(receiver_of(v.flow, 2, 1), v.X1);
  ASSERT_EQ(receiver_of(v.flow, 2, 7), v.X2);

  const QelJunctionNetwork& n = v.network;
  // A's walk runs down to the outlet and creates X1, Z and O on its way. B then adds only itself,
  // C adds itself and X2, and D adds only itself.
  EXPECT_EQ(n.get_JunctionNodes(), (std::vector<int>{v.A, v.X1, v.Z, v.O, v.B, v.C, v.X2, v.D}));
  EXPECT_EQ(n.get_JunctionOrders(), (std::vector<int>{1, 2, 3, 3, 1, 1, 2, 1}));
  EXPECT_EQ(n.get_Receivers(), (std::vector<int>{1, 2, 3, 3, 1, 6, 2, 6}));
  // The X1 branch (1, 0, 4) is finished before the X2 branch (6, 5, 7) starts, as X1 has the lower
  // junction number among Z's donors.
  EXPECT_EQ(n.get_SVector(), (std::vector<int>{3, 2, 1, 0, 4, 6, 5, 7}));
  // Z's 7 is 3 from X1, 3 from X2 and Z itself; the outlet adds one more.
  EXPECT_EQ(n.get_NContributingJunctions(), (std::vector<int>{1, 3, 7, 8, 1, 1, 3, 1}));
  for (int row = 5; row <= 8; ++row)
    EXPECT_EQ(n.get_StreamOrderArray()[row][4], 3) << "row " << row;
  // The cells next to Z on either side still have order 2, so the rise to 3 happens at the
  // confluence cell and not before it.
  EXPECT_EQ(n.get_StreamOrderArray()[4][3], 2);
  EXPECT_EQ(n.get_StreamOrderArray()[4][5], 2);
  EXPECT_EQ(cell(n.get_JunctionArray(), v.flow, v.Z), 3);
}

// Two streams of order 1 already raise the order to 2. The third is then of lower order than the
// channel it joins, so the order must not rise again.
TEST(QelJunctionNetworkBuild, ThreeFirstOrderStreamsAtOneCellGiveOrderTwo)
{
  const QelFlowInfo flow = route_fixture("network_three_way");
  const int X = node_at(flow, 2, 2);
  ASSERT_EQ(receiver_of(flow, 2, 1), X);
  ASSERT_EQ(receiver_of(flow, 2, 3), X);
  ASSERT_EQ(receiver_of(flow, 1, 2), X);

  QelJunctionNetwork network({node_at(flow, 0, 2), node_at(flow, 2, 0), node_at(flow, 2, 4)}, flow);
  EXPECT_EQ(network.get_JunctionNodes(),
            (std::vector<int>{node_at(flow, 0, 2), X, node_at(flow, 4, 2), node_at(flow, 2, 0), node_at(flow, 2, 4)}));
  EXPECT_EQ(network.get_JunctionOrders(), (std::vector<int>{1, 2, 2, 1, 1}));
  EXPECT_EQ(network.get_Receivers(), (std::vector<int>{1, 2, 2, 1, 1}));
  // X's group is (0, 3, 4), its three sources in order of creation, followed by the outlet's group
  // (2, 1) with the outlet itself in front.
  EXPECT_EQ(network.get_DonorStack(), (std::vector<int>{0, 3, 4, 2, 1}));
  EXPECT_EQ(network.get_SVector(), (std::vector<int>{2, 1, 0, 3, 4}));
  EXPECT_EQ(network.get_NContributingJunctions(), (std::vector<int>{1, 4, 5, 1, 1}));
  // Three streams meeting give the mark 4, where the two at X in the Y valley give 3.
  EXPECT_EQ(cell(network.get_JunctionArray(), flow, X), 4);
}

// The grid has 6 rows and 5 columns, so its nodes are 0 to 29 and 30 is the first index past the
// end. Together with the two negative values this covers both sides of the valid range.
TEST(QelJunctionNetworkBuild, SourcesThatAreNoNodesAreSkippedWithoutAGapInTheNumbering)
{
  YValley v;
  const QelJunctionNetwork clean({v.A, v.B, v.C}, v.flow);
  // The recorder has to exist before the mixed network is built, because the warning is raised
  // while the constructor runs.
  QelRecordedReport report;
  const QelJunctionNetwork mixed({-5, v.A, 30, v.B, -9999, v.C}, v.flow);
  EXPECT_EQ(mixed.get_JunctionNodes(), clean.get_JunctionNodes());
  EXPECT_EQ(mixed.get_Receivers(), clean.get_Receivers());
  EXPECT_EQ(mixed.get_SVector(), clean.get_SVector());
  // The source list is kept as it was passed in, unusable entries included. Only the junctions
  // leave them out, so positions in the two lists do not correspond.
  EXPECT_EQ(mixed.get_SourceNodes(), (std::vector<int>{-5, v.A, 30, v.B, -9999, v.C}));
  EXPECT_TRUE(report.has(QelReportChannel::Warning,
                         "Warning, the source node 30 is not a node of the flow routing; skipping it."));
}

TEST(QelJunctionNetworkBuild, FirstLastAndBaseLevelNodesAreSourcesLikeAnyOther)
{
  YValley v;
  // Node indices start at 0, so this is the largest valid one and catches a range check that is
  // off by one.
  const int last = v.flow.get_NDataNodes() - 1;
  struct Case
  {
      // The expected nodes stand in order of creation: the source first, then the outlet, unless
      // the source is itself the outlet.
      int source;
      std::vector<int> junction_nodes;
  };
  // Node 0 (0,0) drains into A's valley, the last node (5,4) along the
  // bottom row to O; O itself is a base-level source.
  const std::vector<Case> cases = {
      {0, {0, v.O}},
      {last, {last, v.O}},
      {v.O, {v.O}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.source);
    const QelJunctionNetwork network({c.source}, v.flow);
    EXPECT_EQ(network.get_JunctionNodes(), c.junction_nodes);
    EXPECT_EQ(network.get_JunctionOrders()[0], 1);
    // With a single source the outlet is the last junction created: index 1 in the first two cases
    // and 0 for the base-level source.
    const int outlet = static_cast<int>(c.junction_nodes.size()) - 1;
    EXPECT_EQ(network.get_BaseLevelJunctions(), std::vector<int>{outlet});
    EXPECT_EQ(network.get_Receivers()[outlet], outlet);
    // All junctions drain to the one outlet, so its count, which includes itself, must equal the
    // size of the network.
    EXPECT_EQ(network.get_NContributingJunctions()[outlet], network.get_NJunctions());
  }
  // A base-level source is its own receiver and its own only donor.
  const QelJunctionNetwork outlet_only({v.O}, v.flow);
  // The self-link must give one entry and not a second one for the source, and the stack must list
  // the junction once without looping on it.
  EXPECT_EQ(outlet_only.get_DonorStack(), std::vector<int>{0});
  EXPECT_EQ(outlet_only.get_SVector(), std::vector<int>{0});
}

// Building such a network ends the process with status 1, so each attempt runs in a child process
// and the test itself survives to check the result.
TEST(QelJunctionNetworkBuild, AListWithoutUsableSourcesIsFatal)
{
  YValley v;
  // The second list is not empty, but not one of its entries is a valid node. It has to end the
  // same way as the empty list, once the entries have been skipped.
  for (const std::vector<int>& sources : {std::vector<int>{}, std::vector<int>{-9999, 30, -1}})
  {
    const auto result = qeltest::run_in_child([&] { QelJunctionNetwork network(sources, v.flow); });
    EXPECT_EQ(result.exit_status, 1);
    // The message is searched for within the output instead of compared as a whole, so other text
    // printed before the exit does no harm.
    EXPECT_NE(result.standard_output.find("FATAL ERROR: there are no sources."), std::string::npos);
  }
}

// A copy, by construction or by assignment, has lists and grids of its own;
// a move hands over the very lists and grids and leaves the empty network.
TEST(QelJunctionNetworkBuild, CopiesCopyTheGridsAndAMoveHandsThemOver)
{
  Order3Valley v;
  // The integer form first, so that copies are made of the grid as it is
  // read (a shared grid would show one address).
  const int* orders = &v.network.get_StreamOrderArray()[0][0];
  // Buffer addresses tell a copy from a handover, which equal contents cannot do.
  const int* stack = v.network.get_SVector().data();
  QelJunctionNetwork constructed(v.network);
  // This one starts as the empty network, so the assignment also covers filling grids that had no
  // size.
  QelJunctionNetwork assigned;
  assigned = v.network;
  for (const QelJunctionNetwork* copy : {&constructed, &assigned})
  {
    EXPECT_EQ(copy->get_SVector(), v.network.get_SVector());
    EXPECT_EQ(copy->get_StreamOrderArray()[8][4], 3);
    // Copying a TNT array copies only a reference to its data. A network copied member by member
    // would share its grids with the original, and a change to one would show in the other.
    EXPECT_NE(&copy->get_StreamOrderArray()[0][0], orders);
    EXPECT_NE(copy->get_SVector().data(), stack);
  }

  // From here on the original network is empty, so later comparisons use the copy made above.
  QelJunctionNetwork moved(std::move(v.network));
  EXPECT_EQ(&moved.get_StreamOrderArray()[0][0], orders);
  EXPECT_EQ(moved.get_SVector().data(), stack);
  EXPECT_EQ(moved.get_StreamOrderArray()[8][4], 3);
  EXPECT_EQ(moved.get_NJunctions(), constructed.get_NJunctions());
  // The junction count, the lists and the grids must all be reset together: a count left at 8
  // beside empty lists would lead loops past their end.
  EXPECT_EQ(v.network.get_NJunctions(), 0);
  EXPECT_TRUE(v.network.get_SVector().empty());
  EXPECT_EQ(v.network.get_StreamOrderArray().dim1(), 0);

  // The target already holds lists and grids of its own here. They must be replaced by the moved
  // ones, so the addresses are again those of the first network.
  assigned = std::move(moved);
  EXPECT_EQ(&assigned.get_StreamOrderArray()[0][0], orders);
  EXPECT_EQ(assigned.get_SVector().data(), stack);
  EXPECT_EQ(moved.get_StreamOrderArray().dim1(), 0);
}

// The depth is the point of this test: a walk that called itself once per link would need about
// half a million nested calls, which can exhaust the stack.
TEST(QelJunctionNetworkBuild, AMillionJunctionsInOneChainBuildWithoutRecursion)
{
  // A comb: a main stem along row 1 draining west to the base level at
  // (1,0), fed at every column by a one-cell source in row 0. Each source
  // adds a junction and a confluence, chained along the stem.
  const int width = 500000;
  TNT::Array2D<float> elevation(3, width);
  for (int col = 0; col < width; ++col)
  {
    // The 3 m step sends each source straight down: 3 m over one cell is steeper than the 4 m fall
    // to the southwest, which over 1.41 cells gives about 2.8. All these heights are whole numbers
    // that a float holds exactly, so no slope is lost to rounding.
    elevation[0][col] = static_cast<float>(col) + 3;
    elevation[1][col] = static_cast<float>(col);
    elevation[2][col] = static_cast<float>(col) + 10;
  }
  QelRaster dem(3, width, 0, 0, 10, -9999, elevation, {});
  std::vector<std::string> boundaries(4, "n");
  const QelFlowInfo flow(boundaries, dem);
  std::vector<int> sources(width);
  for (int col = 0; col < width; ++col)
    sources[col] = flow.retrieve_node_from_row_and_column(0, col);

  const QelJunctionNetwork network(sources, flow);
  const int n = network.get_NJunctions();
  // There are 500000 sources, and confluences or the outlet at columns 0 to width - 2 of the stem.
  // The last column's stem cell is fed by its own source alone and is no junction, which makes the
  // total 999999.
  EXPECT_EQ(n, 2 * width - 1);
  ASSERT_EQ(network.get_BaseLevelJunctions().size(), 1u);
  EXPECT_EQ(network.get_NContributingJunctions()[network.get_BaseLevelJunctions()[0]], n);
  const std::vector<int>& svector = network.get_SVector();
  const std::vector<int>& index = network.get_SVectorIndex();
  // Mismatches are counted and checked once, which avoids a million separate expectations. If all
  // entries match, no two junctions can share a position in the stack.
  int misplaced = 0;
  for (int j = 0; j < n; ++j)
    misplaced += svector[index[j]] != j;
  EXPECT_EQ(misplaced, 0);
  // The easternmost confluence lies at the bottom of a chain of width - 1 links.
  const int far_junction = network.get_Junction_of_Node(flow.retrieve_node_from_row_and_column(1, width - 2), flow);
  int depth = 0;
  // The walk ends at the junction that is its own receiver. It starts at column width - 2 and
  // reaches the outlet at column 0, one column per link, hence width - 2 steps.
  for (int j = far_junction; network.get_Receivers()[j] != j; j = network.get_Receivers()[j])
    ++depth;
  EXPECT_EQ(depth, width - 2);
}

// ---------------------------------------------------------------------------
// Topology queries
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkTopology, UpslopeRunsFollowTheJunctionStack)
{
  Order3Valley v;
  const QelJunctionNetwork& n = v.network;
  EXPECT_EQ(n.get_upslope_junctions(3), (std::vector<int>{3, 2, 1, 0, 4, 6, 5, 7}));
  // The run starts at the junction itself: X1 is at stack position 2 with count 3, which gives 1,
  // 0, 4.
  EXPECT_EQ(n.get_upslope_junctions(1), (std::vector<int>{1, 0, 4}));
  EXPECT_EQ(n.get_upslope_junctions(0), std::vector<int>{0});
  // Filtering by order keeps the order of the stack, so the sources appear branch by branch.
  EXPECT_EQ(n.get_upslope_junctions_by_order(3, 1), (std::vector<int>{0, 4, 5, 7}));
  // The result is a position in the list and not a junction: the list above Z is 2, 1, 0, 4, 6, 5,
  // 7, where junction 6 stands at index 4.
  EXPECT_EQ(n.map_junction_to_upslope_junction_list(n.get_upslope_junctions(2), 6), 4);
  EXPECT_TRUE(n.is_junction_upstream(3, 0));
  // The first argument is the downstream junction and the second the one that may lie above it. A
  // junction counts as upstream of itself, while X1 and X2, on separate branches, are not upstream
  // of each other.
  EXPECT_TRUE(n.is_junction_upstream(1, 1));
  EXPECT_FALSE(n.is_junction_upstream(0, 3));
  EXPECT_FALSE(n.is_junction_upstream(1, 6));
  // The values are junction indices. The outlet appears among its own donors because of its
  // self-link, so a caller climbing the tree has to stop at it.
  EXPECT_EQ(n.get_donor_nodes(3), (std::vector<int>{3, 2}));
  EXPECT_EQ(n.get_donor_nodes(2), (std::vector<int>{1, 6}));
  // The outlet's self-link is passed over here, leaving Z, the first true donor.
  EXPECT_EQ(n.get_BaseLevel_DonorJunctions(), std::vector<int>{2});
  EXPECT_EQ(n.get_all_source_junctions_of_an_outlet_junction(3), (std::vector<int>{0, 4, 5, 7}));
  // Unlike the query above, this one returns flow nodes, not junction indices.
  EXPECT_EQ(n.get_all_source_nodes_of_an_outlet_junction(2), (std::vector<int>{v.A, v.B, v.C, v.D}));
  EXPECT_EQ(n.get_all_source_nodes_of_an_outlet_junction(6), (std::vector<int>{v.C, v.D}));

  // A tree of a single junction has no first donor.
  const QelJunctionNetwork outlet_only({v.O}, v.flow);
  EXPECT_TRUE(outlet_only.get_BaseLevel_DonorJunctions().empty());
}

TEST(QelJunctionNetworkTopology, DownstreamWalks)
{
  Order3Valley v;
  const QelJunctionNetwork& n = v.network;
  EXPECT_EQ(n.get_Next_StreamOrder_Junction(0), 1);
  EXPECT_EQ(n.get_Next_StreamOrder_Junction(1), 2);
  // Z has order 3 and so has everything below it. The walk reaches the outlet without finding a
  // higher order and returns nodata, as it does when started at the outlet.
  EXPECT_EQ(n.get_Next_StreamOrder_Junction(2), -9999);
  EXPECT_EQ(n.get_Next_StreamOrder_Junction(3), -9999);
  EXPECT_EQ(n.get_downstream_junction(0, v.flow), 1);
  EXPECT_EQ(n.get_downstream_junction(6, v.flow), 2);
  // The outlet returns itself and not nodata, so a loop that follows this call must test for a
  // repeated junction.
  EXPECT_EQ(n.get_downstream_junction(3, v.flow), 3);
  // The answer is the outlet's junction index, 3, and not its flow node.
  EXPECT_EQ(n.find_base_level_node_of_junction(7), 3);
  EXPECT_EQ(n.is_Junction_BaseLevel(3), 1);
  EXPECT_EQ(n.is_Junction_BaseLevel(2), 0);

  // From a node: its own junction, the next junction down, or nodata for a
  // hillslope cell that leaves the grid without meeting the network.
  EXPECT_EQ(n.get_junction_downstream_of_node(v.X1, v.flow), 1);
  EXPECT_EQ(n.get_junction_downstream_of_node(node_at(v.flow, 1, 2), v.flow), 1);
  // A hillslope cell off the channels: its flow path meets the network, and the first junction on
  // the way down is Z.
  EXPECT_EQ(n.get_junction_downstream_of_node(node_at(v.flow, 3, 3), v.flow), 2);
  // The corner is a base level itself, so the walk from it ends at once and has no junction to
  // return.
  ASSERT_EQ(v.flow.is_node_base_level(node_at(v.flow, 0, 0)), 1);
  EXPECT_EQ(n.get_junction_downstream_of_node(node_at(v.flow, 0, 0), v.flow), -9999);
}

TEST(QelJunctionNetworkTopology, LinksAndTheirEnds)
{
  Order3Valley v;
  const QelJunctionNetwork& n = v.network;
  struct Case
  {
      int junction;
      // The last node of the link that starts at the junction, one step above the next junction
      // down.
      int penultimate;
  };
  const std::vector<Case> cases = {
      {0, node_at(v.flow, 1, 2)},
      {1, node_at(v.flow, 4, 3)},
      {2, node_at(v.flow, 7, 4)},
      {3, v.O},  // a base-level junction: its own node
  };
  for (const Case& c : cases)
    EXPECT_EQ(n.get_penultimate_node_from_stream_link(c.junction, v.flow), c.penultimate) << c.junction;
  // Junction numbers outside the network, -1 and 99, are dropped without leaving a placeholder, so
  // the result can be shorter than the list passed in.
  EXPECT_EQ(n.get_node_list_of_penultimate_node_from_junction_list({3, -1, 99, 0}, v.flow),
            (std::vector<int>{v.O, node_at(v.flow, 1, 2)}));
  // There are 8 junctions, so 8 is the first number past the end. The remaining nodes keep the
  // order of the request.
  EXPECT_EQ(n.get_node_list_from_junction_list({7, -1, 8, 0}), (std::vector<int>{v.D, v.A}));

  // The upstream end of a channel node's link.
  EXPECT_EQ(n.find_upstream_junction_from_channel_nodeindex(node_at(v.flow, 4, 2), v.flow), 1);
  EXPECT_EQ(n.find_upstream_junction_from_channel_nodeindex(node_at(v.flow, 6, 4), v.flow), 2);
  // A node that is itself a junction is the upstream end of its own link, so X2 gives 6. The cell
  // (3,3) carries no channel and gives nodata.
  EXPECT_EQ(n.find_upstream_junction_from_channel_nodeindex(v.X2, v.flow), 6);
  EXPECT_EQ(n.find_upstream_junction_from_channel_nodeindex(node_at(v.flow, 3, 3), v.flow), -9999);
  // A nodata node has no row or column to start from, and the call ends the process instead of
  // returning nodata; hence the child process.
  const auto off_grid = qeltest::run_in_child([&] { n.find_upstream_junction_from_channel_nodeindex(-9999, v.flow); });
  EXPECT_EQ(off_grid.exit_status, 1);
  EXPECT_EQ(off_grid.standard_output,
            "QelJunctionNetwork::find_upstream_junction_from_channel_nodeindex::FATALERROR\nCannot find node on raster\n");
}

TEST(QelJunctionNetworkTopology, OrdersAndStreamCounts)
{
  Order3Valley v;
  const QelJunctionNetwork& n = v.network;
  EXPECT_EQ(n.get_maximum_stream_order(), 3);
  EXPECT_EQ(n.get_number_of_streams(v.flow, 1), 4);
  EXPECT_EQ(n.get_number_of_streams(v.flow, 2), 2);
  EXPECT_EQ(n.get_number_of_streams(v.flow, 3), 0);
  EXPECT_EQ(n.get_StreamOrder_of_Node(v.flow, node_at(v.flow, 6, 4)), 3);
  // The order can be asked for by junction alone or with the flow routing passed as well; both
  // forms take a junction index.
  EXPECT_EQ(n.get_StreamOrder_of_Junction(6), 2);
  EXPECT_EQ(n.get_StreamOrder_of_Junction(v.flow, 2), 3);
  EXPECT_EQ(n.get_Junction_of_Node(v.Z, v.flow), 2);
  // This cell lies on the channel below Z but is not a junction, so it gives nodata although it
  // has a stream order.
  EXPECT_EQ(n.get_Junction_of_Node(node_at(v.flow, 5, 4), v.flow), -9999);
  EXPECT_EQ(n.get_Junctions_of_Sources(v.flow), (std::vector<int>{0, 4, 5, 7}));
  // A head that is no junction gives -9999 in its own place, so the results stay aligned with the
  // heads passed in.
  EXPECT_EQ(n.Get_Channel_Head_Junctions({v.C, node_at(v.flow, 1, 2)}, v.flow), (std::vector<int>{5, -9999}));

  // Z's donors (3,4), (4,3) and (4,5): the first of the two order-2 cells wins.
  EXPECT_EQ(n.get_upstream_node_max_stream_order(v.Z, v.flow), node_at(v.flow, 4, 3));
  {
    QelRecordedReport report;
    EXPECT_EQ(n.get_upstream_node_max_stream_order(v.A, v.flow), -9999);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "Couldn't find a donor node with a valid stream order, returning NoDataValue\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }
  // For Z the result is 0, as its channel donors have order 2 against its own 3. For the outlet it
  // is 1, as the cell above it, (7,4), already has order 3.
  EXPECT_EQ(n.check_stream_order_of_upstream_nodes(2, v.flow), 0);
  EXPECT_EQ(n.check_stream_order_of_upstream_nodes(3, v.flow), 1);
  // 21 channel cells, every step cardinal (10 m) but the outlet's.
  EXPECT_FLOAT_EQ(n.GetTotalChannelLengthUpstream(v.O, v.flow), 200.0f);
}

TEST(QelJunctionNetworkTopology, ChannelNodesAreListedOnceLinkByLink)
{
  Order3Valley v;
  // The three lists run in parallel: entry i of each describes the same channel cell.
  std::vector<int> nodes, junctions, orders;
  QelRecordedReport report;
  v.network.GetChannelNodesAndJunctions(v.flow, nodes, junctions, orders);
  const std::string notices = report.text(QelReportChannel::Notice);
  auto at = [&](int row, int col) { return node_at(v.flow, row, col); };
  // Each link starts with its junction's node and stops one cell above the next junction, so Z is
  // listed under junction 2 and not again at the end of the links from X1 and X2. The outlet's
  // link is the outlet alone.
  EXPECT_EQ(nodes, (std::vector<int>{v.A, at(1, 2), v.X1, at(3, 2), at(4, 2), at(4, 3), v.Z, at(5, 4), at(6, 4),
                                     at(7, 4), v.O, v.B, at(2, 1), v.C, at(1, 6), v.X2, at(3, 6), at(4, 6), at(4, 5),
                                     v.D, at(2, 7)}));
  EXPECT_EQ(junctions, (std::vector<int>{0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 4, 4, 5, 5, 6, 6, 6, 6, 7, 7}));
  EXPECT_EQ(orders, (std::vector<int>{1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1}));
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // text begins with the notice.
  EXPECT_EQ(report.text().rfind("I am getting the channel nodes and junctions.\n", 0), 0u);
  EXPECT_EQ(notices.rfind("I am getting the channel nodes and junctions.\n", 0), 0u);
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "Finished getting the nodes and junctions.\n"));
  // A map holds each key once, so equal sizes mean that no node was listed twice.
  EXPECT_EQ(v.network.GetMapOfChannelNodes(v.flow).size(), nodes.size());
}

TEST(QelJunctionNetworkTopology, OutletNodesFromSources)
{
  Order3Valley v;
  auto at = [&](int row, int col) { return node_at(v.flow, row, col); };
  // A's walk gives the ends of four links down to the outlet. The later walks add only links not
  // yet listed: B adds (2,1), C adds (1,6) and (4,5), and D adds (2,7).
  EXPECT_EQ(v.network.get_outlet_nodes_from_sources(v.flow, {v.A, v.B, v.C, v.D}),
            (std::vector<int>{at(1, 2), at(4, 3), at(7, 4), v.O, at(2, 1), at(1, 6), at(4, 5), at(2, 7)}));
}

TEST(QelJunctionNetworkTopology, JunctionsThatDoNotExist)
{
  Order3Valley v;
  {
    QelRecordedReport report;
    EXPECT_EQ(v.network.get_Node_of_Junction(99), v.A);
    // Junction 0 stands in for a number out of range, on either side: 99 gives A's node, and -1
    // gives A's receiver, junction 1.
    EXPECT_EQ(v.network.get_Receiver_of_Junction(-1), 1);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "Warning, you have selected a junction that doesn't exist!\nDefaulting to Junction 0\n"
              "Warning, you have selected a junction that doesn't exist!\nDefaulting to Junction 0\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
    // Cleared so that the next comparison sees the one new message; this query has a wording of
    // its own.
    report.clear();
    EXPECT_EQ(v.network.get_StreamOrder_of_Junction(8), 1);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "You have selected a junction that is not in the junction list.\ndefaulting to junction 0!\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }

  struct FatalCase
  {
      // Wrapping each call in a function lets queries with different arguments share one table and
      // be run later, in a child process, where their exit cannot end the test.
      std::function<void()> call;
      std::string message;
  };
  const std::vector<FatalCase> cases = {
      {[&] { v.network.get_upslope_junctions(8); },
       "Tried QelJunctionNetwork::get_upslope_junctions but the  junction number does not exist\n"},
      {[&] { v.network.get_upslope_junctions_by_order(-1, 1); },
       "Tried QelJunctionNetwork::get_upslope_junctions but the  junction number does not exist\n"},
      {[&] { v.network.map_junction_to_upslope_junction_list(v.network.get_upslope_junctions(1), 6); },
       "Tried QelJunctionNetwork::map_junction_to_upslope_junction_list  junction number is not within the list "
       "of upslope junctions\n"},
      {[&] { v.network.map_junction_to_upslope_junction_list({}, 6); },
       "Tried QelJunctionNetwork::map_junction_to_upslope_junction_list  junction number is not within the list "
       "of upslope junctions\n"},
  };
  for (const FatalCase& c : cases)
  {
    const auto result = qeltest::run_in_child(c.call);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, c.message);
  }
}

// ---------------------------------------------------------------------------
// Rasters and georeferencing
// ---------------------------------------------------------------------------

TEST(QelJunctionNetworkRasters, OrderRastersKeepTheirCells)
{
  Order3Valley v;
  const QelIndexRaster binary = v.network.StreamOrderArray_to_BinaryNetwork_QelIndexRaster();
  const QelIndexRaster first_order = v.network.GetStreams(1);
  const QelIndexRaster higher = v.network.GetStreams(2, 3);
  // The first-order cells and those of orders 2 and 3 must split the channel without overlap: 8 +
  // 13 = 21.
  int n_channel = 0, n_first = 0, n_higher = 0;
  for (int row = 0; row < 9; ++row)
    for (int col = 0; col < 9; ++col)
    {
      const int order = v.network.get_StreamOrderArray()[row][col];
      const int b = binary.get_data_element(row, col);
      EXPECT_TRUE(b == 1 || b == -9999);
      // Checked in both directions, so a channel cell left out fails as well as a hillslope cell
      // marked by mistake.
      EXPECT_EQ(b == 1, order != -9999);
      n_channel += b == 1;
      n_first += first_order.get_data_element(row, col) == 1;
      n_higher += higher.get_data_element(row, col) != -9999;
      if (higher.get_data_element(row, col) != -9999)
      {
        // A range of orders keeps each cell's own order, so 2 and 3 can still be told apart in the
        // raster.
        EXPECT_EQ(higher.get_data_element(row, col), order);
      }
    }
  EXPECT_EQ(n_channel, 21);
  EXPECT_EQ(n_first, 8);
  EXPECT_EQ(n_higher, 13);
  EXPECT_EQ(v.network.StreamOrderArray_to_QelIndexRaster().get_data_element(8, 4), 3);
  EXPECT_EQ(v.network.JunctionIndexArray_to_QelIndexRaster().get_data_element(4, 4), 2);
  EXPECT_EQ(v.network.JunctionArray_to_QelIndexRaster().get_data_element(2, 6), 3);
}

TEST(QelJunctionNetworkRasters, ChannelIndexerLabelsEveryLinkWithItsJunction)
{
  Order3Valley v;
  QelRecordedReport report;
  const QelIndexRaster index = v.network.ChannelIndexer(v.flow);
  std::vector<int> nodes, junctions, orders;
  // The labels are compared with the lists of the other method, so the two must agree on which
  // link owns a cell, above all at the junctions, where links touch.
  v.network.GetChannelNodesAndJunctions(v.flow, nodes, junctions, orders);
  for (std::size_t i = 0; i < nodes.size(); ++i)
  {
    const int row = v.flow.row_of_node(nodes[i]);
    const int col = v.flow.col_of_node(nodes[i]);
    EXPECT_EQ(index.get_data_element(row, col), junctions[i]) << "node " << nodes[i];
  }
  // Junction 0's link (A and the cell below it) is labelled too.
  EXPECT_EQ(index.get_data_element(0, 2), 0);
  EXPECT_EQ(index.get_data_element(0, 0), -9999);
}

TEST(QelJunctionNetworkRasters, SplitChannelCutsSegmentsAndBreaksAtOrderIncreases)
{
  Order3Valley v;
  // With A as the only source the whole path has order 1, so the segment length alone decides
  // where the cuts fall.
  const QelJunctionNetwork single({v.A}, v.flow);
  const QelIndexRaster split = single.SplitChannel(v.flow, {v.A}, 3);
  // A single first-order path of 11 nodes, 3 per segment.
  std::vector<int> labels;
  // The label is stored before the test for a base level, so the outlet is included. It is the
  // eleventh node, and the last segment has just two.
  for (int node = v.A;; node = v.flow.get_Receivers()[node])
  {
    labels.push_back(split.get_data_element(v.flow.row_of_node(node), v.flow.col_of_node(node)));
    if (v.flow.get_Receivers()[node] == node)
      break;
  }
  EXPECT_EQ(labels, (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3}));

  // The second source of a list is walked as well: its cells form their own
  // segment after the order break at X.
  YValley y;
  const QelJunctionNetwork two({y.A, y.B}, y.flow);
  // The path from A has 6 nodes, fewer than the 10 of a full segment, so only the rise to order 2
  // at X cuts it: A and (1,1) form segment 0, and X down to O segment 1.
  const QelIndexRaster segments = two.SplitChannel(y.flow, {y.A, y.B}, 10);
  EXPECT_EQ(segments.get_data_element(0, 1), 0);
  EXPECT_EQ(segments.get_data_element(1, 1), 0);
  EXPECT_EQ(segments.get_data_element(2, 2), 1);
  EXPECT_EQ(segments.get_data_element(5, 2), 1);
  EXPECT_EQ(segments.get_data_element(0, 3), 2);
  EXPECT_EQ(segments.get_data_element(1, 3), 2);
}

TEST(QelJunctionNetworkRasters, UTMZoneFromTheMapInfo)
{
  struct Case
  {
      std::string map_info;
      int zone;
      bool north;
  };
  // The zone is the eighth field and the hemisphere the ninth. The third case drops the spaces and
  // uses a single lowercase letter, and the last stops before either field.
  const std::vector<Case> cases = {
      {"{UTM, 1, 1, 500000, 4000060, 10, 10, 30, North, WGS-84, units=Meters}", 30, true},
      {"{UTM, 1, 1, 500000, 4000060, 10, 10, 30, South, WGS-84, units=Meters}", 30, false},
      {"{UTM, 1, 1, 500000, 4000060, 10, 10,16,n}", 16, true},
      {"{UTM, 1, 1, 500000}", -9999, false},
  };
  TNT::Array2D<float> elevation(2, 2, 1.0f);
  // One lower corner gives the four cells somewhere to drain, which is all the terrain this test
  // needs.
  elevation[1][1] = 0;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.map_info);
    QelRaster dem(2, 2, 500000, 4000000, 10, -9999, elevation, {{"ENVI_map_info", c.map_info}});
    std::vector<std::string> boundaries(4, "n");
    const QelFlowInfo flow(boundaries, dem);
    const QelJunctionNetwork network({0}, flow);
    // Both start at values other than the results for a missing zone, -9999 and false, so the last
    // case shows that they are written even then.
    int zone = 0;
    bool north = true;
    network.get_UTM_information(zone, north);
    EXPECT_EQ(zone, c.zone);
    EXPECT_EQ(north, c.north);
    double lat = 0, longitude = 0;
    network.get_lat_and_long_locations(0, 0, lat, longitude, QelCoordinateConverterLLandUTM());
    if (c.zone == -9999)
    {
      // Without a zone there is no conversion to attempt, so both coordinates are nodata and not
      // the zeros they started with.
      EXPECT_EQ(lat, -9999);
      EXPECT_EQ(longitude, -9999);
    }
    else if (c.north)
    {
      EXPECT_NEAR(lat, 36.1, 0.1);
    }
    else
    {
      // Southern UTM northings count from 10,000,000 m at the equator, so about 4,000,000 lies
      // some 6,000 km south of it, near 54 degrees south. The same northing in the north is about
      // 36 degrees.
      EXPECT_LT(lat, -50);
    }
  }
}

TEST(QelJunctionNetworkRasters, CellCentresAndPointsToUTM)
{
  YValley v;
  const QelJunctionNetwork network({v.A}, v.flow);
  double x = 0, y = 0;
  network.get_x_and_y_locations(0, 1, x, y);
  // Locations are cell centres: column 1 lies one and a half cells of 10 m east of 500000. Rows
  // count from the top, so row 0 is half a cell below the upper edge at 4000060.
  EXPECT_DOUBLE_EQ(x, 500015.0);
  EXPECT_DOUBLE_EQ(y, 4000055.0);
  // Without a map info there is no zone to convert into.
  std::vector<float> eastings, northings;
  QelRecordedReport report;
  // Latitudes come first, then longitudes. The output lists start empty and get one nodata entry
  // for each point, so they stay aligned with the input.
  network.get_x_and_y_from_latlong({36.1f, 36.2f}, {-87.0f, -87.0f}, eastings, northings);
  EXPECT_EQ(eastings, (std::vector<float>{-9999, -9999}));
  EXPECT_TRUE(report.has(QelReportChannel::Notice, "Converting point 1 to UTM."));
}

TEST(QelJunctionNetworkTopology, ChannelLengthUpstreamCountsDiagonalStepsAsRootTwoCells)
{
  // Above O: six diagonal steps on the two arms and the three cardinal steps
  // of the stem; O itself is a base level and adds nothing. Above J: the arms.
  const qeltest::NetworkDiagonalValley v;
  const float diagonal = 10.0f * std::sqrt(2.0f);
  EXPECT_NEAR(v.network.GetTotalChannelLengthUpstream(v.O, v.flow), 6 * diagonal + 30.0f, 1e-3f);
  // A node's own step down to its receiver belongs to its total, which is where the 10 m beyond
  // the arms come from: about 84.9 + 10 = 94.9 m.
  EXPECT_NEAR(v.network.GetTotalChannelLengthUpstream(v.J, v.flow), 6 * diagonal + 10.0f, 1e-3f);
  // Partway down an arm the total has two diagonal steps, the node's own among them, about 28.3 m.
  EXPECT_NEAR(v.network.GetTotalChannelLengthUpstream(v.node(1, 1), v.flow), 2 * diagonal, 1e-3f);
}
