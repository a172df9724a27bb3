// Channel trees on the network_order3 valley (two order-2 trees joining at Z
// and draining south to O) and on basins of the example DEM: the two
// organizations, pruning, the raster of channel numbers, chi across
// confluences and over links, the channel file read back by both of its
// readers, its converted tables, and the m/n searches.
#include "chi/QelChiNetwork.hpp"
#include "network/QelIndexChannelTree.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelTableWriter.hpp"
#include "NetworkValleys.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{
using qeltest::route_no_flux;

using Order3Valley = qeltest::NetworkOrder3Valley;


// A confluence node is counted once for every channel that holds it. The channel files and tables
// have one line per such entry, so this sum, not the number of distinct cells, is their expected
// length.
std::size_t total_nodes(const QelIndexChannelTree& tree)
{
  std::size_t n = 0;
  for (const QelIndexChannel& channel : tree.get_IndexChannelVector())
    n += channel.get_NodeSequence().size();
  return n;
}
}  // namespace

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

TEST(QelIndexChannelTreeBuild, LinkTreeHoldsEveryLinkOfTheBasin)
{
  Order3Valley v;
  const int outlet = v.junction(v.Z);
  const QelIndexChannelTree tree(v.flow, v.network, outlet);
  // With no switch given, the tree takes organization 0, one channel per link.
  EXPECT_EQ(tree.get_OrganizationSwitch(), 0);
  EXPECT_EQ(tree.get_UpslopeJunctions(), v.network.get_upslope_junctions(outlet));
  // Seven junctions lie at or above Z: the sources A, B, C and D, the confluences X1 and X2, and Z
  // itself. Each owns the link that leaves it.
  ASSERT_EQ(tree.get_IndexChannelVector().size(), 7u);
  for (std::size_t i = 0; i < tree.get_UpslopeJunctions().size(); ++i)
  {
    // Channel i belongs to upslope junction i. The two lists share their order, and the chi tests
    // below rely on that to find the link downstream of another.
    const int junction = tree.get_UpslopeJunctions()[i];
    const QelIndexChannel& link = tree.get_IndexChannelVector()[i];
    EXPECT_EQ(link.get_StartNode(), v.network.get_Node_of_Junction(junction));
    EXPECT_EQ(link.get_EndNode(), v.network.get_Node_of_Junction(v.network.get_Receiver_of_Junction(junction)));
  }
  // The outlet node is the junction the tree was asked for, even though that junction's own link
  // runs on to O.
  EXPECT_EQ(tree.get_OutletNode(), v.Z);
  // Link trees keep no receiver list; the link downstream is found through the junction network
  // instead.
  EXPECT_TRUE(tree.get_ReceiverChannel().empty());
  // A junction with nothing upslope: its own link only.
  EXPECT_EQ(QelIndexChannelTree(v.flow, v.network, v.junction(v.A)).get_IndexChannelVector().size(), 1u);
}

TEST(QelIndexChannelTreeBuild, MainStemTreeAndItsRasterOfChannelNumbers)
{
  Order3Valley v;
  // Organization 1 also takes the flow distance raster.
  const QelIndexChannelTree tree(v.flow, v.network, v.junction(v.Z), 1, v.distance);
  const std::vector<QelIndexChannel>& channels = tree.get_IndexChannelVector();
  ASSERT_EQ(channels.size(), 3u);  // the main stem, the other first-order source at its X, the other order-2 tree
  const QelIndexChannel& main_stem = channels[0];
  // From a source of the basin down to the node just above O.
  EXPECT_EQ(main_stem.get_EndNode(), v.node(7, 4));
  // Both tributaries join the main stem directly, and the main stem names itself as its own
  // receiver.
  EXPECT_EQ(tree.get_ReceiverChannel(), (std::vector<int>{0, 0, 0}));
  // Having nothing to flow into, the main stem points at its own last node.
  EXPECT_EQ(tree.get_NodeOnReceiverChannel()[0], main_stem.get_n_nodes_in_channel() - 1);
  // A tributary includes the confluence node as its last one, so that node is in both channels.
  // The stored value is a position in the main stem's node list, not a node index.
  for (std::size_t i = 1; i < channels.size(); ++i)
    EXPECT_EQ(main_stem.get_NodeSequence()[tree.get_NodeOnReceiverChannel()[i]], channels[i].get_EndNode());
  EXPECT_EQ(channels[2].get_EndNode(), v.Z);

  const QelIndexRaster numbers = tree.TributaryArray_to_QelIndexRaster();
  std::size_t numbered = 0;
  for (std::size_t i = 0; i < channels.size(); ++i)
    for (int k = 0; k < channels[i].get_n_nodes_in_channel(); ++k)
    {
      // A tributary's last cell belongs to the main stem, so it must carry the receiver's number,
      // 0, and not the tributary's. For the main stem both numbers are 0 anyway.
      const bool last = k == channels[i].get_n_nodes_in_channel() - 1;
      EXPECT_EQ(numbers.get_data_element(channels[i].get_RowSequence()[k], channels[i].get_ColSequence()[k]),
                last ? 0 : static_cast<int>(i));
      numbered += 1;
    }
  // Counting the filled cells as well shows that nothing outside the channels was given a number.
  std::size_t cells = 0;
  for (int row = 0; row < numbers.get_NRows(); ++row)
    for (int col = 0; col < numbers.get_NCols(); ++col)
      cells += numbers.is_nodata(row, col) ? 0 : 1;
  // Each tributary's confluence cell is also a main-stem cell.
  EXPECT_EQ(cells, numbered - (channels.size() - 1));
}

TEST(QelIndexChannelTreeBuild, PruningIsStrictAndLeavesNoGaps)
{
  Order3Valley v;
  const int outlet = v.junction(v.Z);
  const QelIndexChannelTree full(v.flow, v.network, outlet, 1, v.distance);
  // Cells are 10 m wide, so a pixel count times 100 gives square metres.
  const float cell_area = 100.0f;
  const std::vector<QelIndexChannel>& tributaries = full.get_IndexChannelVector();
  // The area is taken one node above the end because the last node lies on the main stem and would
  // bring in the main stem's area too.
  const float smaller = std::min(tributaries[1].get_contributing_pixels_at_penultimate_node(v.flow),
                                 tributaries[2].get_contributing_pixels_at_penultimate_node(v.flow)) *
                        cell_area;
  // Pruning switch 0 compares the drainage area itself with the threshold. A channel must exceed
  // it to stay, so one that equals it goes.
  const QelIndexChannelTree at_threshold(v.flow, v.network, outlet, 1, v.distance, 0, smaller);
  // The tributary of exactly the threshold area is dropped; the other keeps number 1.
  ASSERT_EQ(at_threshold.get_IndexChannelVector().size(), 2u);
  // The receiver lists must shrink together with the channels, since all three are read by the
  // same channel number.
  EXPECT_EQ(at_threshold.get_ReceiverChannel().size(), 2u);
  EXPECT_EQ(at_threshold.get_NodeOnReceiverChannel().size(), 2u);
  // One square metre less and the smaller tributary is above the threshold again, which shows that
  // equality alone removed it.
  const QelIndexChannelTree below_threshold(v.flow, v.network, outlet, 1, v.distance, 0, smaller - 1);
  EXPECT_EQ(below_threshold.get_IndexChannelVector().size(), 3u);
  // Fractions of the basin: everything above half the basin is kept only
  // for the main stem.
  EXPECT_EQ(QelIndexChannelTree(v.flow, v.network, outlet, 1, v.distance, 1, 0.5f).get_IndexChannelVector().size(), 1u);
  // Any other switch prunes nothing.
  const QelIndexChannelTree unpruned(v.flow, v.network, outlet, 1, v.distance, 3, 1e9f);
  // The whole 9 x 9 grid covers only 8100 square metres, so a threshold of 1e9 would have removed
  // the tributaries had switch 3 been acted on.
  EXPECT_EQ(unpruned.get_NodeOnReceiverChannel(), full.get_NodeOnReceiverChannel());
}

TEST(QelIndexChannelTreeBuild, WrongOrganizationsAreFatal)
{
  Order3Valley v;
  const int outlet = v.junction(v.Z);
  struct Case
  {
      // The call is stored rather than made here because it ends the process.
      std::function<void()> call;
      // Looked for as a part of the child's standard output, so it has to match letter for letter,
      // spelling and line breaks included.
      const char* message;
  };
  const QelIndexChannelTree links(v.flow, v.network, outlet);
  // Each organization has calls of its own: the raster of channel numbers and the channel profiles
  // need a main-stem tree, chi over links needs a link tree. The cases below give each call the
  // wrong one.
  const QelIndexChannelTree main_stem(v.flow, v.network, outlet, 1, v.distance);
  const Case cases[] = {
      {[&] { QelIndexChannelTree(v.flow, v.network, outlet, 2, v.distance); },
       "LINE 1xx QelIndexChannelTree Invalid ortganization switch!"},
      {[&] { links.TributaryArray_to_QelIndexRaster(); },
       "QelIndexChannelTree you can't run QelIndexChannelTree::create_tributary_array with this channel "
       "organization\norganization_switch: 0"},
      {[&] { links.retrieve_QelChannels_from_tree(0.5f, 1.0f, v.flow, v.dem); },
       "QelIndexChannelTree you can't run QelIndexChannelTree::retrieve_QelChannels_from_tree\nwith this channel "
       "organization, organization switch: 0"},
      {[&] { main_stem.calculate_chi_from_channel_tree(v.flow, v.network, 0.5f, 1.0f); },
       "QelIndexChannelTree you can't run QelIndexChannelTree::calculate_chi_from_channel_tree with this channel "
       "organization"},
  };
  for (const Case& c : cases)
  {
    // Run in a child process so that the exit with status 1 does not take the test program with
    // it.
    const qeltest::CommandResult result = qeltest::run_in_child(c.call);
    EXPECT_EQ(result.exit_status, 1) << c.message;
    EXPECT_NE(result.standard_output.find(c.message), std::string::npos) << result.standard_output;
  }
}

// ---------------------------------------------------------------------------
// Chi
// ---------------------------------------------------------------------------

TEST(QelIndexChannelTreeChi, LinkChiIsContinuousAndIsFlowDistanceWithoutConcavity)
{
  Order3Valley v;
  const QelIndexChannelTree tree(v.flow, v.network, v.junction(v.Z));
  // With m/n of 0 the factor (A_0 / A)^0 is 1 whatever the areas are, so the A_0 of 7 must leave
  // no trace and chi is the plain flow distance.
  const std::vector<std::vector<float>> flat = tree.calculate_chi_from_channel_tree(v.flow, v.network, 0.0f, 7.0f);
  ASSERT_EQ(flat.size(), tree.get_IndexChannelVector().size());
  for (std::size_t k = 0; k < flat.size(); ++k)
  {
    const QelIndexChannel& link = tree.get_IndexChannelVector()[k];
    for (int i = 0; i < link.get_n_nodes_in_channel(); ++i)
      EXPECT_NEAR(flat[k][i], v.distance.get_data_element(link.get_RowSequence()[i], link.get_ColSequence()[i]), 1e-3);
  }
  // Link 0 is the one from Z to O, and chi is counted from its lower end.
  EXPECT_EQ(flat[0].back(), 0.0f);

  // With concavity 0.5 and A_0 = 1 m^2 each step adds dx / sqrt(A).
  const std::vector<std::vector<float>> chi = tree.calculate_chi_from_channel_tree(v.flow, v.network, 0.5f, 1.0f);
  const QelIndexChannel& outlet_link = tree.get_IndexChannelVector()[0];
  // The node next to the outlet is a single step away, so its chi is one term of the sum and can
  // be checked without adding up others.
  const int above_outlet = outlet_link.get_NodeSequence()[outlet_link.get_n_nodes_in_channel() - 2];
  const float area = v.flow.get_NContributingNodes()[above_outlet] * 100.0f;
  EXPECT_NEAR(chi[0][outlet_link.get_n_nodes_in_channel() - 2], 10.0f / std::sqrt(area), 1e-6);
  const std::vector<int>& upslope = tree.get_UpslopeJunctions();
  // Starts at 1 because the receiver of link 0 is O, which is not among the upslope junctions.
  for (std::size_t k = 1; k < chi.size(); ++k)
  {
    const int receiver = v.network.get_Receiver_of_Junction(upslope[k]);
    const std::size_t l = static_cast<std::size_t>(
        std::find(upslope.begin(), upslope.end(), receiver) - upslope.begin());
    // A link's receiver comes earlier in the list, so walking the list in order meets the
    // downstream chi before the links that build on it.
    ASSERT_LT(l, k);
    // The last node of one link is the first node of the next. Equal chi there means that no jump
    // arises at a junction.
    EXPECT_EQ(chi[k].back(), chi[l].front());
  }
}

TEST(QelIndexChannelTreeChi, TributaryProfilesStartFromTheMainStemChi)
{
  Order3Valley v;
  const QelIndexChannelTree tree(v.flow, v.network, v.junction(v.Z), 1, v.distance);
  const std::vector<QelChannel> profiles = tree.retrieve_QelChannels_from_tree(0.5f, 1.0f, v.flow, v.dem);
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].get_Chi().back(), 0.0f);
  // A tributary's end is a main-stem node, so it takes the main stem's chi at that position rather
  // than starting again from 0.
  for (std::size_t i = 1; i < profiles.size(); ++i)
    EXPECT_EQ(profiles[i].get_Chi().back(), profiles[0].get_Chi()[tree.get_NodeOnReceiverChannel()[i]]);
}

// ---------------------------------------------------------------------------
// The channel file
// ---------------------------------------------------------------------------

TEST(QelIndexChannelTreeFile, ChannelFileReadsBackWithBothReaders)
{
  Order3Valley v;
  const QelIndexChannelTree tree(v.flow, v.network, v.junction(v.Z), 1, v.distance);
  qeltest::ScratchDir dir;
  const std::string name = dir.file("basin.chan");
  tree.print_QelChannels_for_chi_network_ingestion(v.flow, v.dem, v.distance, name);

  const std::vector<std::string> lines = qeltest::file_lines(name);
  // Six header lines come before the nodes: rows, columns, the two corner coordinates, cell size
  // and nodata value.
  ASSERT_EQ(lines.size(), 6 + total_nodes(tree));
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"9", "9", "500000", "4000000", "10", "-9999"}));
  const QelIndexChannel& main_stem = tree.get_IndexChannelVector()[0];
  // Channel, receiver, node on receiver, node, row, column, flow distance,
  // two blanks, elevation, drainage area.
  std::ostringstream first;
  // The main stem's receiver is itself and its node on receiver is its last position. The
  // elevation 8.2 appears as 8.199999809 because it is a float written with ten digits.
  first << "0 0 " << main_stem.get_n_nodes_in_channel() - 1 << ' ' << main_stem.get_NodeSequence()[0] << ' '
        << main_stem.get_RowSequence()[0] << ' ' << main_stem.get_ColSequence()[0] << ' '
        << qel_format_general(v.distance.get_data_element(main_stem.get_RowSequence()[0], main_stem.get_ColSequence()[0]), 10)
        << "  8.199999809 " << qel_format_general(v.flow.get_NContributingNodes()[main_stem.get_NodeSequence()[0]] * 100.0, 10);
  EXPECT_EQ(lines[6], first.str());
  for (std::size_t i = 6; i < lines.size(); ++i)
  {
    // Nine fields have eight gaps between them, and the one before the elevation is two blanks
    // wide, which makes nine blanks.
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ' '), 9) << lines[i];
    EXPECT_NE(lines[i].find("  "), std::string::npos);
  }

  // The shapefile loader: cell centres of every node, and of channel 0 alone.
  const PointData all = LoadChannelTree(name, 1, 0);
  // Confluence nodes appear once per channel, so the points are as many as the node lines and not
  // as the distinct cells.
  EXPECT_EQ(all.X.size(), total_nodes(tree));
  const PointData stem = LoadChannelTree(name, 0, 0);
  ASSERT_EQ(stem.X.size(), main_stem.get_NodeSequence().size());
  double x = 0, y = 0;
  v.flow.get_x_and_y_locations(main_stem.get_RowSequence()[0], main_stem.get_ColSequence()[0], x, y);
  EXPECT_NEAR(stem.X[0], x, 1e-3);
  EXPECT_NEAR(stem.Y[0], y, 1e-3);

  // The chi network: the same channels with the same nodes, rows and columns.
  const QelChiNetwork chi_network(name);
  ASSERT_EQ(chi_network.get_node_indices().size(), tree.get_IndexChannelVector().size());
  for (std::size_t c = 0; c < tree.get_IndexChannelVector().size(); ++c)
  {
    const QelIndexChannel& channel = tree.get_IndexChannelVector()[c];
    // The order of the nodes matters as much as their values, because the node on the receiver
    // channel is a position in these lists.
    EXPECT_EQ(chi_network.get_node_indices()[c], channel.get_NodeSequence());
    EXPECT_EQ(chi_network.get_row_indices()[c], channel.get_RowSequence());
    EXPECT_EQ(chi_network.get_col_indices()[c], channel.get_ColSequence());
  }
  EXPECT_EQ(chi_network.get_receiver_channel(), tree.get_ReceiverChannel());
  EXPECT_EQ(chi_network.get_node_on_receiver_channel(), tree.get_NodeOnReceiverChannel());
  EXPECT_EQ(chi_network.get_NRows(), 9);
  EXPECT_EQ(chi_network.get_DataResolution(), 10.0f);
}

TEST(QelIndexChannelTreeFile, DischargeVariantChangesOnlyTheLastField)
{
  Order3Valley v;
  const QelIndexChannelTree tree(v.flow, v.network, v.junction(v.Z), 1, v.distance);
  // The grid matches the valley in size, corner and cell size, and its single value makes the
  // replaced field easy to recognise on each line.
  TNT::Array2D<float> discharge_grid(9, 9, 2.5f);
  const QelRaster discharge(9, 9, 500000, 4000000, 10, -9999, discharge_grid, {});
  qeltest::ScratchDir dir;
  tree.print_QelChannels_for_chi_network_ingestion(v.flow, v.dem, v.distance, dir.file("area.chan"));
  tree.print_QelChannels_for_chi_network_ingestion(v.flow, v.dem, v.distance, dir.file("q.chan"), discharge);
  const std::vector<std::string> area = qeltest::file_lines(dir.file("area.chan"));
  const std::vector<std::string> q = qeltest::file_lines(dir.file("q.chan"));
  ASSERT_EQ(area.size(), q.size());
  for (std::size_t i = 6; i < q.size(); ++i)
  {
    // Cutting at the last blank leaves everything but the final field, which has to be the same in
    // both files.
    EXPECT_EQ(q[i].substr(0, q[i].rfind(' ')), area[i].substr(0, area[i].rfind(' ')));
    EXPECT_EQ(q[i].substr(q[i].rfind(' ') + 1), "2.5");
  }
}

TEST(QelIndexChannelTreeFile, ConvertedTables)
{
  Order3Valley v;
  const QelIndexChannelTree tree(v.flow, v.network, v.junction(v.Z), 1, v.distance);
  qeltest::ScratchDir dir;
  ASSERT_EQ(qeltest::run_command("mkdir run.1", dir.path()).exit_status, 0);
  // The directory name has a dot and the file name has none. Cutting the extension at the last dot
  // of the whole path would put the table at run_for_Arc.csv, one level too high.
  const std::string dotted = dir.file("run.1/basin");
  tree.print_QelChannels_for_chi_network_ingestion(v.flow, v.dem, v.distance, dotted);
  tree.convert_chan_file_for_ArcMap_ingestion(dotted);
  // The table stays beside the channel file: the dot is in the directory.
  const std::vector<std::string> table = qeltest::file_lines(dir.file("run.1/basin_for_Arc.csv"));
  EXPECT_FALSE(qeltest::file_exists(dir.file("run_for_Arc.csv")));
  // One heading line, then one line per node entry.
  ASSERT_EQ(table.size(), 1 + total_nodes(tree));
  EXPECT_EQ(table[0], "id,x,y,channel,reciever_channel,node_on_reciever_channel,node,row,col,flow_distance,elevation,"
                      "drainage_area");
  const std::vector<std::string> first = qel_split_csv_fields(table[1]);
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(first[0], "1");
  double x = 0, y = 0;
  // Fields 7 and 8 are the row and column, from which the expected cell centre is worked out and
  // compared with fields 1 and 2.
  v.flow.get_x_and_y_locations(std::stoi(first[7]), std::stoi(first[8]), x, y);
  EXPECT_EQ(std::stod(first[1]), x);
  EXPECT_EQ(std::stod(first[2]), y);
  // The ids count from 1 without gaps, so the last one equals the number of node entries.
  EXPECT_EQ(qel_split_csv_fields(table.back())[0], std::to_string(total_nodes(tree)));

  // A channel file whose last line lacks its final value: that line is left out.
  const std::string chan = qeltest::read_file(dotted);
  // The search starts at size - 2 to step over the closing line break, and so finds the blank
  // before the last value. What remains is a final line without its drainage area.
  const std::string cut = chan.substr(0, chan.rfind(' ', chan.size() - 2));
  qeltest::write_file(dir.file("cut.chan"), cut);
  TNT::Array2D<float> values(9, 9, 3.0f);
  const QelRaster raster(9, 9, 500000, 4000000, 10, -9999, values, {});
  tree.convert_chan_file_for_ArcMap_ingestion(dir.file("cut.chan"), raster, raster);
  const std::vector<std::string> with_rasters = qeltest::file_lines(dir.file("cut_for_Arc.csv"));
  // The heading adds one line and the incomplete last node takes one away, so the length equals
  // the number of node entries.
  ASSERT_EQ(with_rasters.size(), total_nodes(tree));
  EXPECT_EQ(qel_split_csv_fields(with_rasters[0]).size(), 13u);
  // Both rasters hold 3 in every cell, so the last field is 3 whichever node the line describes.
  EXPECT_EQ(qel_split_csv_fields(with_rasters[1]).back(), "3");
}

TEST(QelIndexChannelTreeFile, LinkTreesWriteNoChannelFile)
{
  Order3Valley v;
  const QelIndexChannelTree links(v.flow, v.network, v.junction(v.Z));
  qeltest::ScratchDir dir;
  const std::function<void()> writers[] = {
      [&] { links.print_QelChannels_for_chi_network_ingestion(v.flow, v.dem, v.distance, dir.file("out")); },
      [&] { links.print_QelChannels_from_tree(0.5f, 1.0f, v.flow, v.dem, v.distance, dir.file("out")); },
  };
  for (const auto& writer : writers)
  {
    const qeltest::CommandResult result = qeltest::run_in_child(writer);
    EXPECT_EQ(result.exit_status, 1);
    // Not even an empty file may be left behind, so the organization has to be refused before any
    // output is opened.
    EXPECT_FALSE(qeltest::file_exists(dir.file("out")));
    // The listing also catches a file written under a name derived from the given one.
    EXPECT_TRUE(qeltest::list_directory(dir.path()).empty());
  }
}

TEST(QelIndexChannelTreeFile, ProfileTableHasEightFieldsPerNode)
{
  Order3Valley v;
  const QelIndexChannelTree tree(v.flow, v.network, v.junction(v.Z), 1, v.distance);
  qeltest::ScratchDir dir;
  tree.print_QelChannels_from_tree(0.5f, 1.0f, v.flow, v.dem, v.distance, dir.file("profiles.txt"));
  const std::vector<std::string> lines = qeltest::file_lines(dir.file("profiles.txt"));
  ASSERT_EQ(lines.size(), total_nodes(tree));
  for (const std::string& line : lines)
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 7) << line;
  // The outlet end of the main stem: chi 0.
  const std::string& last_main = lines[tree.get_IndexChannelVector()[0].get_n_nodes_in_channel() - 1];
  std::istringstream fields(last_main);
  std::string channel, node, row, col, distance, chi;
  fields >> channel >> node >> row >> col >> distance >> chi;
  EXPECT_EQ(channel, "0");
  EXPECT_EQ(chi, "0");
}

// ---------------------------------------------------------------------------
// m/n searches
// ---------------------------------------------------------------------------

namespace
{
// A basin of the example DEM of a few thousand cells, as a main-stem tree.
struct ExampleBasin
{
    QelRaster filled;
    QelFlowInfo flow;
    QelRaster distance;
    QelJunctionNetwork network;
    // Stays -1 when no basin has a fitting size; the tests check for that before they use it as a
    // junction.
    int outlet = -1;
    ExampleBasin()
    {
      QelRaster dem(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
      float min_slope = 0.0001f;
      // The flow is routed over the filled surface, and the tests pass this same raster on as the
      // elevations.
      filled = dem.fill(min_slope);
      flow = route_no_flux(filled);
      distance = flow.distance_from_outlet();
      QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
      // Sources are set by a threshold of 300 on the number of contributing cells.
      network.create(flow.get_sources_index_threshold(contributing, 300), flow);
      const std::vector<int> order_3 = network.extract_basins_order_outlet_junctions(3, flow);
      for (const int junction : order_3)
      {
        // Contributing counts are indexed by node, so the junction number has to be turned into
        // its node first.
        const int size = flow.get_NContributingNodes()[network.get_JunctionNodes()[junction]];
        // Takes the first third-order basin of more than 2000 and fewer than 8000 cells; both
        // limits are themselves excluded.
        if (size > 2000 && size < 8000)
        {
          outlet = junction;
          break;
        }
      }
    }
};
}  // namespace

TEST(QelIndexChannelTreeMOverN, MainStemFitTriesEveryValue)
{
  const ExampleBasin basin;
  ASSERT_GE(basin.outlet, 0);
  const QelIndexChannelTree tree(basin.flow, basin.network, basin.outlet, 1, basin.distance);
  // The old entries show that the search clears its output lists before it fills them, even when
  // it has nothing to try.
  std::vector<float> tested = {9}, r_squared = {9};
  // With a count of 0 the result is 0 and both lists come back empty.
  EXPECT_EQ(tree.fit_m_over_n_mainstem(tested, r_squared, 1.0f, basin.flow, basin.filled, 0.1f, 0.1f, 0), 0.0f);
  EXPECT_TRUE(tested.empty() && r_squared.empty());
  const float best = tree.fit_m_over_n_mainstem(tested, r_squared, 1.0f, basin.flow, basin.filled, 0.1f, 0.1f, 8);
  ASSERT_EQ(tested.size(), 8u);
  // The winner is the value whose fit has the highest R^2; on a tie this finds the first.
  const std::size_t winner = static_cast<std::size_t>(std::max_element(r_squared.begin(), r_squared.end()) - r_squared.begin());
  EXPECT_EQ(best, tested[winner]);
  // Values are start plus index times step, so index 3 stands for 0.4.
  EXPECT_FLOAT_EQ(tested[3], 3 * 0.1f + 0.1f);
}

TEST(QelIndexChannelTreeMOverN, CumulativeAICcSumsTheChannelFits)
{
  const ExampleBasin basin;
  ASSERT_GE(basin.outlet, 0);
  const QelIndexChannelTree tree(basin.flow, basin.network, basin.outlet, 1, basin.distance);
  ASSERT_GE(tree.get_IndexChannelVector().size(), 2u);
  const float sigma = 20.0f, movern = 0.45f;
  const int minimum_segment_length = 5, target_nodes = 60;
  qeltest::ScratchDir dir;
  // With a single value to try the search must return it, which leaves the cumulative AICc in the
  // report as the real subject of the test.
  const float best = tree.search_for_best_fit_m_over_n(1.0f, 1, 0.1f, movern, minimum_segment_length, sigma,
                                                       target_nodes, basin.flow, basin.filled, dir.file("report.txt"));
  EXPECT_EQ(best, movern);

  // 4K - 2 ln L + 2K(K+1)/(N-K-1) from the channels' own fits.
  std::vector<QelChannel> profiles = tree.retrieve_QelChannels_from_tree(movern, 1.0f, basin.flow, basin.filled);
  // K adds up the fitted segments and N the thinned points over all channels. Both are summed
  // first and put into the formula once, which differs from adding the AICc of each channel.
  int K = 0, N = 0;
  double log_likelihood = 0;
  for (QelChannel& profile : profiles)
  {
    std::vector<float> b, m, r2, dw, chi, elevation, fitted;
    std::vector<int> nodes, lengths;
    float mle = 0, aic = 0, aicc = 0;
    int segments = 0, points = 0;
    // Uses the same segment length, sigma and target nodes as the search above; other settings
    // would give other segments and another sum.
    profile.find_most_likeley_segments(minimum_segment_length, sigma, target_nodes, b, m, r2, dw, chi, elevation,
                                       fitted, nodes, lengths, mle, segments, points, aic, aicc);
    // A likelihood that had shrunk to 0 in a float would make the logarithm below minus infinity.
    ASSERT_GT(mle, 0.0f) << "the likelihood stays representable at this sigma";
    K += segments;
    N += points;
    // Adding logarithms replaces multiplying the channels' likelihoods, a product that could
    // become too small to hold.
    log_likelihood += std::log(static_cast<double>(mle));
  }
  // For example, K = 10, N = 100 and a log-likelihood of -5 give 40 + 10 + 220 / 89, about 52.47.
  const double expected = 4.0 * K - 2.0 * log_likelihood + 2.0 * K * (K + 1.0) / (N - K - 1.0);

  const std::vector<std::string> report = qeltest::file_lines(dir.file("report.txt"));
  ASSERT_GE(report.size(), 4u);
  EXPECT_EQ(report[0], "N_channels: " + std::to_string(profiles.size()));
  EXPECT_EQ(report[1].substr(0, 24), "m_over_n_for_channels   ");
  EXPECT_EQ(report[2], "m_over_n_values  0.45");
  ASSERT_EQ(report[3].substr(0, 18), "cumulative_AICc:  ");
  // The tolerance is relative with a small fixed part: for an expected value of 500 it is 0.05 +
  // 0.01 = 0.06.
  EXPECT_NEAR(std::stod(report[3].substr(18)), expected, std::fabs(expected) * 1e-4 + 1e-2);
  // Five segment lines per channel, then the points of the best fits.
  EXPECT_EQ(report[4].substr(0, 24), "Channel 0 segment_length");
  // Strictly more lines than the segment blocks need, so at least one line of points follows them.
  EXPECT_GT(report.size(), 4 + 5 * profiles.size());
}

TEST(QelIndexChannelTreeMOverN, NoValuesToTryGivesTheFirstValue)
{
  Order3Valley v;
  const QelIndexChannelTree tree(v.flow, v.network, v.junction(v.Z), 1, v.distance);
  qeltest::ScratchDir dir;
  const float best =
      tree.search_for_best_fit_m_over_n(1.0f, 0, 0.1f, 0.35f, 2, 10.0f, 10, v.flow, v.dem, dir.file("report.txt"));
  EXPECT_EQ(best, 0.35f);
  const std::vector<std::string> report = qeltest::file_lines(dir.file("report.txt"));
  // Four summary lines and five segment lines for each of the three channels make 19; without a
  // fit no points follow.
  ASSERT_EQ(report.size(), 4 + 5 * tree.get_IndexChannelVector().size());
  EXPECT_EQ(report[0], "N_channels: 3");
  // No fit was made, so each channel's entry is 0, while the function itself returns the first
  // value it was given.
  EXPECT_EQ(report[1], "m_over_n_for_channels   0  0  0");
  // The label and its blank are written even though no values come after them.
  EXPECT_EQ(report[2], "m_over_n_values ");
  EXPECT_EQ(report[3], "cumulative_AICc: ");
}

// ---------------------------------------------------------------------------
// Diagonal steps
// ---------------------------------------------------------------------------

using DiagonalValley = qeltest::NetworkDiagonalValley;

TEST(QelIndexChannelTreeDiagonal, FlowDistanceAndChiCountDiagonalStepsAsRootTwoCells)
{
  DiagonalValley v;
  // Confirms that both arms really are routed diagonally; otherwise the lengths expected below
  // would not apply.
  ASSERT_EQ(v.flow.get_Receivers()[v.node(1, 1)], v.node(2, 2));
  ASSERT_EQ(v.flow.get_Receivers()[v.node(2, 4)], v.node(3, 3));
  // Three diagonal and three straight steps, 42.43 + 30 = 72.43 m; from (1,5) it is one diagonal
  // step less, 58.28 m.
  EXPECT_NEAR(v.distance.get_data_element(0, 0), 30.0 + 30.0 * std::sqrt(2.0), 1e-3);
  EXPECT_NEAR(v.distance.get_data_element(1, 5), 30.0 + 20.0 * std::sqrt(2.0), 1e-3);

  // Links: J to O, then each arm from its source to J. Without concavity chi
  // is the distance along the channel.
  const QelIndexChannelTree links(v.flow, v.network, v.junction(v.J));
  QelRecordedReport report;
  const std::vector<std::vector<float>> flat = links.calculate_chi_from_channel_tree(v.flow, v.network, 0.0f, 1.0f);
  ASSERT_EQ(flat.size(), 3u);
  for (std::size_t k = 0; k < flat.size(); ++k)
  {
    const QelIndexChannel& link = links.get_IndexChannelVector()[k];
    // The arms mirror each other, so the distance depends on the row alone and the same function
    // serves all three links.
    for (int i = 0; i < link.get_n_nodes_in_channel(); ++i)
      EXPECT_NEAR(flat[k][i], DiagonalValley::channel_distance(link.get_RowSequence()[i]), 1e-3)
          << "link " << k << " node " << i;
  }
  // With m/n 0.5 one diagonal step adds 10 sqrt(2) / sqrt(A) of its own node.
  const std::vector<std::vector<float>> chi = links.calculate_chi_from_channel_tree(v.flow, v.network, 0.5f, 1.0f);
  const QelIndexChannel& arm = links.get_IndexChannelVector()[1];
  const int n = arm.get_n_nodes_in_channel();
  // The node before the arm's end lies in row 2, so the last step down to J in row 3 is a diagonal
  // one.
  ASSERT_EQ(arm.get_RowSequence()[n - 2], 2);
  const double area = v.flow.get_NContributingNodes()[arm.get_NodeSequence()[n - 2]] * 100.0;
  // The step is weighted by the area of its upper node, not that of J, which also collects the
  // other arm.
  EXPECT_NEAR(chi[1][n - 2] - chi[1][n - 1], 10.0 * std::sqrt(2.0) / std::sqrt(area), 1e-5);

  // The main-stem tree's profiles: the main stem ends on the cell above O
  // (5,3), where chi is 0; distances from there.
  const QelIndexChannelTree stems(v.flow, v.network, v.junction(v.J), 1, v.distance);
  const std::vector<QelChannel> profiles = stems.retrieve_QelChannels_from_tree(0.0f, 1.0f, v.flow, v.dem);
  ASSERT_EQ(profiles.size(), 2u);
  // The main-stem tree stops one cell short of O, unlike the link tree, so its zero of chi lies 10
  // m further up.
  ASSERT_EQ(stems.get_IndexChannelVector()[0].get_RowSequence().back(), 5);
  for (std::size_t k = 0; k < profiles.size(); ++k)
  {
    const QelIndexChannel& channel = stems.get_IndexChannelVector()[k];
    // Subtracting the 10 m from row 5 to O moves the zero: J gets 30 - 10 = 20 and a source 72.43
    // - 10 = 62.43. The second channel has to continue from the 20 at J for its nodes to match.
    for (int i = 0; i < channel.get_n_nodes_in_channel(); ++i)
      EXPECT_NEAR(profiles[k].get_Chi()[i],
                  DiagonalValley::channel_distance(channel.get_RowSequence()[i]) - DiagonalValley::channel_distance(5),
                  1e-3)
          << "channel " << k << " node " << i;
  }
}
