// Index channels traced on the hand-drawn valley of network_order3: sources
// A (0,2), B (2,0), C (0,6), D (2,8), confluences X1 (2,2), X2 (2,6) and Z
// (4,4), outlet O (8,4); every channel step is cardinal, 10 m cells.
#include "flow/QelFlowInfo.hpp"
#include "network/QelIndexChannel.hpp"
#include "toolbox/QelReport.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Members initialise in declaration order, and that order matters: flow is routed from dem, and
// the node indices A to O are looked up through flow by at(). Moving an index above flow would
// read a flow object that is not yet constructed.
struct Valley
{
    QelRaster dem{qeltest::test_data_path("network_order3"), "asc", QelRasterReading()};
    QelFlowInfo flow = qeltest::route_no_flux(dem);
    int A = at(0, 2);
    int B = at(2, 0);
    int X1 = at(2, 2);
    int Z = at(4, 4);
    int O = at(8, 4);

    // Turns a zero-based row and column into the node index that the channel sequences hold, so
    // expected paths can be written as grid positions.
    int at(int row, int col) const { return flow.retrieve_node_from_row_and_column(row, col); }
    // Cell centre of the fixture grid (9 rows of 10 m from 500000, 4000000).
    static float x_of(int col) { return 500000.0f + 10.0f * col + 5.0f; }
    // Rows count down from the top while y grows upwards, hence 9 - row: row 0 gives 4000000 + 90
    // - 5 = 4000085 and row 8 gives 4000005. Both are exact in a float.
    static float y_of(int row) { return 4000000.0f + 10.0f * (9 - row) - 5.0f; }
    // Drainage area in square metres: the node's contributing node count times the 10 m x 10 m
    // cell. The cases below use it as a threshold that one chosen node meets exactly.
    float area(int node) const { return static_cast<float>(flow.get_NContributingNodes()[node]) * 100.0f; }
};
}  // namespace

TEST(QelIndexChannelTrace, FollowsTheReceiversFromStartToEnd)
{
  Valley v;
  const QelIndexChannel channel(v.A, v.O, v.flow);
  // Both ends belong to the sequence: ten steps of 10 m from A to O give eleven nodes, and the row
  // and column sequences run parallel to it.
  EXPECT_EQ(channel.get_NodeSequence(), (std::vector<int>{v.A, v.at(1, 2), v.X1, v.at(3, 2), v.at(4, 2),
                                                          v.at(4, 3), v.Z, v.at(5, 4), v.at(6, 4), v.at(7, 4), v.O}));
  EXPECT_EQ(channel.get_RowSequence(), (std::vector<int>{0, 1, 2, 3, 4, 4, 4, 5, 6, 7, 8}));
  EXPECT_EQ(channel.get_ColSequence(), (std::vector<int>{2, 2, 2, 2, 2, 3, 4, 4, 4, 4, 4}));
  // The constructor without junction arguments leaves both junctions at -1, whereas the
  // five-argument form further down stores the ones it is given.
  EXPECT_EQ(channel.get_StartJunction(), -1);
  EXPECT_EQ(channel.get_EndJunction(), -1);
  EXPECT_EQ(channel.get_EndNode(), v.O);
  // The penultimate node is (7, 4), the last one above the outlet, so the count leaves out the
  // outlet cell itself.
  EXPECT_EQ(channel.get_contributing_pixels_at_penultimate_node(v.flow),
            v.flow.get_NContributingNodes()[v.at(7, 4)]);
  int row = 0, col = 0;
  channel.get_row_column_of_end_node(v.flow, row, col);
  EXPECT_EQ(row, 8);
  EXPECT_EQ(col, 4);

  const QelIndexChannel junctions(3, v.X1, 7, v.Z, v.flow);
  EXPECT_EQ(junctions.get_StartJunction(), 3);
  EXPECT_EQ(junctions.get_EndJunction(), 7);
  // From X1 to Z inclusive: (2, 2), (3, 2), (4, 2), (4, 3) and (4, 4).
  EXPECT_EQ(junctions.get_n_nodes_in_channel(), 5);
}

TEST(QelIndexChannelTrace, SingleNodeEarlyBaseLevelAndBaseLevelStart)
{
  Valley v;
  QelIndexChannel single;
  {
    QelRecordedReport report;
    single.create(v.Z, v.Z, v.flow);
    EXPECT_EQ(report.text(QelReportChannel::Warning), "This appears to be a channel made up of a single pixel!\n");
    // The text of all channels together equals the warning text alone, which shows that nothing
    // was reported on another channel. The same pair of checks recurs in later tests.
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }
  EXPECT_EQ(single.get_NodeSequence(), std::vector<int>{v.Z});
  EXPECT_EQ(single.get_RowSequence(), std::vector<int>{4});
  // With one node there is no penultimate one, and the count falls back to that single node.
  EXPECT_EQ(single.get_contributing_pixels_at_penultimate_node(v.flow), v.flow.get_NContributingNodes()[v.Z]);

  // B does not lie below A: the channel runs on to the base level, which
  // then stands twice at its end.
  QelIndexChannel astray;
  {
    QelRecordedReport report;
    astray.create(v.A, v.B, v.flow);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "Warning, the channel has come to a baselevel node before it has\nreached the end node\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }
  const std::vector<int>& nodes = astray.get_NodeSequence();
  // Eleven nodes lead from A to the outlet, and the repeated base level makes twelve. The size is
  // asserted because indices 10 and 11 are read next.
  ASSERT_EQ(nodes.size(), 12u);
  EXPECT_EQ(nodes[10], v.O);
  EXPECT_EQ(nodes[11], v.O);
  EXPECT_EQ(astray.get_EndNode(), v.O);

  QelRecordedReport report;
  const QelIndexChannel from_outlet(v.O, v.A, v.flow);
  // O is its own receiver, so a trace that starts there stops at once, yet the base level is still
  // appended a second time. The end node becomes O, not the requested A.
  EXPECT_EQ(from_outlet.get_NodeSequence(), (std::vector<int>{v.O, v.O}));
  EXPECT_EQ(from_outlet.get_EndNode(), v.O);
}

TEST(QelIndexChannelTrace, BetweenTwoMapPoints)
{
  Valley v;
  // One trace between two map points: it moves down from the upstream point until a node drains
  // threshold_area, then collects nodes until one lies nearer to the downstream point than
  // threshold_distance. An empty nodes list means that no channel could be started.
  struct Case
  {
      std::string name;
      int upstream_row, upstream_col, downstream_row, downstream_col;
      float threshold_area;
      float threshold_distance;
      std::vector<int> nodes;
      std::string last_message;
      QelReportChannel last_channel;
  };
  // The area thresholds equal the exact area of the node where the channel should begin, so these
  // cases also pin down that an equal area is enough. In the second case (5, 4) is 30 m from the
  // outlet and is passed, while (6, 4) is 20 m away and ends the trace.
  const std::vector<Case> cases = {
      // The upstream point already drains enough: the channel is that node.
      {"at the channel", 4, 4, 8, 4, v.area(v.Z), 25, {v.Z}, "At the channel!\n", QelReportChannel::Notice},
      // Down from A to X1, the first node with the area, then on until the
      // outlet is nearer than 25 m.
      {"down to the end point", 0, 2, 8, 4, v.area(v.X1), 25,
       {v.X1, v.at(3, 2), v.at(4, 2), v.at(4, 3), v.Z, v.at(5, 4), v.at(6, 4)},
       "You are within the threshold distance of the end point!\n", QelReportChannel::Notice},
      // A distance larger than the first receiver's: the start and one receiver.
      {"one receiver", 1, 2, 8, 4, v.area(v.X1), 1000, {v.X1, v.at(3, 2)},
       "You are within the threshold distance of the end point!\n", QelReportChannel::Notice},
      // An end point beside the path is never within 5 m: the trace ends at
      // the base level instead of running on.
      {"never within the distance", 0, 2, 0, 0, v.area(v.X1), 5,
       {v.X1, v.at(3, 2), v.at(4, 2), v.at(4, 3), v.Z, v.at(5, 4), v.at(6, 4), v.at(7, 4), v.O},
       "WARNING: reached a base level before coming within the threshold distance of the end point.\n",
       QelReportChannel::Warning},
      // A flat corner cell is its own base level and never reaches the area.
      {"base level first", 0, 0, 8, 4, v.area(v.X1), 25, {},
       "WARNING: at base level. Can't get an index channel.\n", QelReportChannel::Warning},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Index 0 holds the upstream point and index 1 the downstream point, in x and y alike.
    // Swapping them would start the search at the lower end.
    std::vector<float> x{Valley::x_of(c.upstream_col), Valley::x_of(c.downstream_col)};
    std::vector<float> y{Valley::y_of(c.upstream_row), Valley::y_of(c.downstream_row)};
    QelIndexChannel channel;
    QelRecordedReport report;
    channel.create(x, y, v.flow, c.threshold_area, c.threshold_distance);
    EXPECT_EQ(channel.get_NodeSequence(), c.nodes);
    ASSERT_FALSE(report.messages().empty());
    // Only the last message is compared, so a trace may report other things before it reaches its
    // outcome.
    EXPECT_EQ(report.messages().back().Text, c.last_message);
    EXPECT_EQ(report.messages().back().Channel, c.last_channel);
    // The case without a channel has no first or last node, and front() and back() on an empty
    // vector are undefined.
    if (!c.nodes.empty())
    {
      EXPECT_EQ(channel.get_StartNode(), c.nodes.front());
      EXPECT_EQ(channel.get_EndNode(), c.nodes.back());
    }
  }
}

TEST(QelIndexChannelQueries, PositionsOutsideTheChannel)
{
  Valley v;
  const QelIndexChannel channel(v.A, v.X1, v.flow);
  {
    QelRecordedReport report;
    // The channel has three nodes, at positions 0 to 2. A negative position in this getter is
    // tolerated with a warning and answered with the first node; the fatal cases below show that a
    // position past the end is not.
    EXPECT_EQ(channel.get_node_in_channel(-1), v.A);
    EXPECT_EQ(report.text(QelReportChannel::Warning), "LINE 330 QelIndexChannel Not in channel!\nUsing the 0 node\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }
  int node = 0, row = 0, col = 0;
  channel.get_node_row_col_in_channel(2, node, row, col);
  EXPECT_EQ(node, v.X1);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 2);
  EXPECT_EQ(channel.get_contributing_pixels_at_node(0, v.flow), v.flow.get_NContributingNodes()[v.A]);

  const QelIndexChannel empty;
  struct FatalCase
  {
      std::function<void()> call;
      std::string output;
  };
  // Position 3 is one past the last node. On the empty channel, -1 is first replaced by 0, which
  // is itself past the end, so both messages appear. The row and column getter and the
  // contributing pixel getter have no such fallback: for them -1 is fatal as well.
  const std::vector<FatalCase> cases = {
      {[&] { channel.get_node_in_channel(3); }, "LINE 335 QelIndexChannel Not in channel!\n"},
      {[&] { empty.get_node_in_channel(-1); },
       "LINE 330 QelIndexChannel Not in channel!\nUsing the 0 node\nLINE 335 QelIndexChannel Not in channel!\n"},
      {[&] { channel.get_node_row_col_in_channel(-1, node, row, col); }, "LINE 355 QelIndexChannel Not in channel!\n"},
      {[&] { channel.get_node_row_col_in_channel(3, node, row, col); }, "LINE 360 QelIndexChannel Not in channel!\n"},
      {[&] { channel.get_contributing_pixels_at_node(-1, v.flow); }, "LINE 307 QelIndexChannel Not in channel!\n"},
      {[&] { channel.get_contributing_pixels_at_node(3, v.flow); }, "LINE 312 QelIndexChannel Not in channel!\n"},
  };
  for (const FatalCase& c : cases)
  {
    // These calls end the process with status 1, so each runs in a child; called directly, the
    // first would stop the whole test program.
    const auto result = qeltest::run_in_child(c.call);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, c.output);
  }
}

TEST(QelIndexChannelQueries, TruncatingTheFinalNode)
{
  Valley v;
  QelIndexChannel channel(4, v.A, 9, v.X1, v.flow);
  channel.truncate_final_node();
  EXPECT_EQ(channel.get_NodeSequence(), (std::vector<int>{v.A, v.at(1, 2)}));
  EXPECT_EQ(channel.get_RowSequence(), (std::vector<int>{0, 1}));
  EXPECT_EQ(channel.get_EndNode(), v.at(1, 2));
  // The new end (1, 2) is no longer the junction given to the constructor, so the end junction is
  // reset to -9999. The row sequence shrinks together with the nodes.
  EXPECT_EQ(channel.get_EndJunction(), -9999);

  // A single node has nothing above its end to keep.
  QelRecordedReport report;
  QelIndexChannel single(v.Z, v.Z, v.flow);
  // Building a one-node channel already reports a warning. Clearing it leaves only what the
  // truncation itself reports.
  report.clear();
  single.truncate_final_node();
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "needs at least two nodes"));
  EXPECT_EQ(single.get_NodeSequence(), std::vector<int>{v.Z});
}

TEST(QelIndexChannelQueries, CellCentreCoordinates)
{
  Valley v;
  const QelIndexChannel channel(v.A, v.X1, v.flow);
  std::vector<float> x{1, 2, 3, 4}, y;
  // This overload replaces what the vectors held: the four old x values give way to three
  // coordinates. Column 2 gives 500000 + 20 + 5 = 500025.
  channel.get_coordinates_of_channel_nodes(x, y);
  EXPECT_EQ(x, (std::vector<float>{500025, 500025, 500025}));
  EXPECT_EQ(y, (std::vector<float>{4000085, 4000075, 4000065}));

  std::vector<double> xd{7}, yd{8};
  // The overload that takes the flow info appends instead, so the 7 and the 8 stay in front. A
  // caller reusing vectors must clear them first.
  channel.get_coordinates_of_channel_nodes(xd, yd, v.flow);
  EXPECT_EQ(xd, (std::vector<double>{7, 500025, 500025, 500025}));
  EXPECT_EQ(yd, (std::vector<double>{8, 4000085, 4000075, 4000065}));

  const QelIndexChannel empty;
  empty.get_coordinates_of_channel_nodes(x, y);
  EXPECT_TRUE(x.empty());
  {
    QelRecordedReport report;
    empty.get_coordinates_of_channel_nodes(xd, yd, v.flow);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "Cannot print since you have not calculated channel properties yet.\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }
  // The empty channel adds nothing and clears nothing: the one old value and the three coordinates
  // from the earlier call remain.
  EXPECT_EQ(xd.size(), 4u);
}

TEST(QelIndexChannelOutput, ShortAndLongTables)
{
  Valley v;
  qeltest::ScratchDir dir;
  const QelIndexChannel channel(v.A, v.X1, v.flow);
  channel.write_channel_to_csv(dir.path() + "/", "short");
  // Ids count from 1, and y has six significant digits. All three values are ties rounded to the
  // even digit: 4000085 and 4000075 both become 4.00008e+06, and 4000065 becomes 4.00006e+06, so
  // neighbouring rows can print the same y.
  EXPECT_EQ(qeltest::read_file(dir.file("short_index_chan.csv")),
            "id,x,y,row,column\n"
            "1,500025,4.00008e+06,0,2\n"
            "2,500025,4.00008e+06,1,2\n"
            "3,500025,4.00006e+06,2,2\n");

  // The first row carries six significant digits in its flow distance and
  // elevation, every later row nine.
  TNT::Array2D<float> constant(9, 9, 1234.56789f);
  const QelRaster elevation(9, 9, 500000, 4000000, 10, -9999, constant, {});
  const QelRaster distance = v.flow.distance_from_outlet();
  channel.write_channel_to_csv(dir.path() + "/", "long", v.flow, distance, elevation);
  const std::string table = qeltest::read_file(dir.file("long_index_chan.csv"));
  EXPECT_EQ(table.substr(0, table.find('\n') + 1), "id,row,column,flow_distance,elevation,latitude,longitude,x,y\n");
  // Here the id matches row * 9 + column, giving 2 and then 11, unlike the running number of the
  // short table. A is ten steps from the outlet, hence 100 m. The leading newline in the pattern
  // ties the match to the start of a row.
  EXPECT_NE(table.find("\n2,0,2,100,1234.57,-9999,-9999,500025,4000085\n"), std::string::npos);
  // 1234.56789 is not representable as a float; the nearest value prints as 1234.56787 with nine
  // digits.
  EXPECT_NE(table.find("\n11,1,2,90,1234.56787,-9999,-9999,500025,4000075\n"), std::string::npos);

  const QelIndexChannel empty;
  {
    QelRecordedReport report;
    empty.write_channel_to_csv(dir.path() + "/", "empty", v.flow, distance, elevation);
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "Cannot print since you have not calculated channel properties yet.\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Warning));
  }
  // The header is written even when there are no nodes, so a file with no data rows is left
  // behind.
  EXPECT_EQ(qeltest::read_file(dir.file("empty_index_chan.csv")),
            "id,row,column,flow_distance,elevation,latitude,longitude,x,y\n");
}

TEST(QelIndexChannelOutput, ChannelsMarkedInRasters)
{
  Valley v;
  const QelIndexChannel first(v.A, v.Z, v.flow);
  const QelIndexChannel second(v.B, v.O, v.flow);
  // The fill value 7 differs from both the mark 1 and the no-data value, so a cell that appending
  // left alone can be told from one it wrote.
  QelIndexRaster raster(9, 9, 500000, 4000000, 10, -9999, {}, 7);
  QelIndexRaster alone;
  {
    QelRecordedReport report;
    first.append_index_channel_to_index_raster(raster);
    second.append_index_channel_to_index_raster(raster);
    // Printing builds a new raster on the channel's grid, with no data outside the channel, where
    // appending keeps the values already in the given raster. Since first ends at Z (4, 4), the
    // cell below it holds -9999.
    alone = first.print_index_channel_to_index_raster();
    EXPECT_EQ(report.text(QelReportChannel::Notice), "NRows: 9 NCols: 9\nNRows: 9 NCols: 9\nNRows: 9 NCols: 9\n");
    EXPECT_EQ(report.text(), report.text(QelReportChannel::Notice));
  }
  EXPECT_EQ(raster.get_data_element(2, 2), 1);  // shared by both channels
  EXPECT_EQ(raster.get_data_element(0, 2), 1);  // first only
  EXPECT_EQ(raster.get_data_element(8, 4), 1);  // second only
  EXPECT_EQ(raster.get_data_element(0, 0), 7);
  EXPECT_EQ(alone.get_data_element(4, 4), 1);
  EXPECT_EQ(alone.get_data_element(5, 4), -9999);

  QelIndexRaster wrong_grid(3, 3, 0, 0, 10, -9999, {}, 0);
  // A raster of other dimensions is refused by ending the process, so this call also needs a
  // child.
  const auto result = qeltest::run_in_child([&] { first.append_index_channel_to_index_raster(wrong_grid); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("needs a raster of the channel's grid"), std::string::npos);
}
