// Tags spread along the network, edge and nodata influence, basins clipped
// out of rasters and values written into basins.
#include "flow/QelFlowInfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "QelFlowInfoFixtures.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

using qeltest::cells;
using qeltest::raster_from_rows;

namespace
{
// Checks how QelFlowInfo spreads tags, finds cells influenced by edges or nodata, and cuts out or
// fills basins. Small grids are compared with results worked out by hand. Larger terrain is
// compared with plain walks written here from the network's own receivers, stack and upslope
// lists, so a fast method and its slow definition must agree cell for cell. Each test builds its
// terrain first and then the network from it, and node numbers below refer to that network. Calls
// that end the run are made in a child process, where the exit status and the printed text can be
// checked.
const int N = flowfix::INDV;

// A 3 x 3 valley: the middle column (nodes 1, 4, 7) is the channel and the
// side cells drain into it.
//   row 0: 25 20 25      nodes 0 1 2
//   row 1: 15 10 15      nodes 3 4 5
//   row 2:  5  0  5      nodes 6 7 8
QelRaster valley() { return raster_from_rows({{25, 20, 25}, {15, 10, 15}, {5, 0, 5}}); }

// Tags at the listed cells of a tag raster with the network's header.
QelIndexRaster tags_at(const QelFlowInfo& flow, const std::vector<std::vector<int>>& row_col_tag)
{
  // Cells not listed keep the nodata value, which the tag walks read as untagged.
  QelIndexRaster tags = flowfix::index_raster_like(flow, flow.get_NoDataValue());
  for (const std::vector<int>& entry : row_col_tag)
    tags.set_data_element(entry[0], entry[1], entry[2]);
  return tags;
}

// Some nodes of the network tagged 1 to 5, picked by a fixed sequence.
QelIndexRaster scattered_tags(const QelFlowInfo& flow)
{
  QelIndexRaster tags = flowfix::index_raster_like(flow, flow.get_NoDataValue());
  // The fixed start value gives the same tags on each run, so a mismatch can be reproduced.
  unsigned state = 12345;
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    // Unsigned arithmetic wraps on overflow, which this sequence relies on; a signed state would
    // overflow with undefined behaviour.
    state = state * 1103515245u + 12345u;
    // The low bits of such a sequence repeat after short periods, so the choice and the tag are
    // taken from higher ones. About one node in 50 is tagged. Shifting by 8 before the cast keeps
    // the number non-negative, so the remainder is 0 to 4 and the tag 1 to 5.
    if ((state >> 16) % 50 == 0)
      tags.set_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node], 1 + static_cast<int>(state >> 8) % 5);
  }
  return tags;
}

// The tag copies written the plain way: every tagged node in stack order
// over its whole upslope area, or down its whole flow path.
std::vector<int> tags_copied_upslope_by_walks(const QelFlowInfo& flow, const QelIndexRaster& tags, float max_distance)
{
  const QelRaster distance = flow.distance_from_outlet();
  auto at = [&](const auto& raster, int node) {
    return raster.get_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node]);
  };
  QelIndexRaster result = flowfix::index_raster_like(flow, tags.get_NoDataValue());
  // In stack order a receiver stands before its donors, so a tag further upslope is written later
  // and replaces the one from below. Another order would change the result where tagged areas
  // nest.
  for (int tagged : flow.get_SVector())
  {
    if (at(tags, tagged) == tags.get_NoDataValue())
      continue;
    // The upslope list includes the tagged node itself, at a difference of 0. The comparison is
    // strict, so a limit of 0 writes nothing, not even the tagged cell. The list is not sorted by
    // distance, hence a test per node instead of a stop at the first one too far.
    for (int upslope : flow.get_upslope_nodes(tagged))
      if (max_distance > at(distance, upslope) - at(distance, tagged))
        result.set_data_element(flow.get_NodeRow()[upslope], flow.get_NodeCol()[upslope], at(tags, tagged));
  }
  return cells(result);
}

// The walk starts at the receiver, so a tagged node's own cell is written only when a walk from
// another tagged node passes through it. Where paths join, the tagged node later in the stack
// wins.
std::vector<int> tags_copied_downstream_by_walks(const QelFlowInfo& flow, const QelIndexRaster& tags,
                                                 float max_distance)
{
  const QelRaster distance = flow.distance_from_outlet();
  auto at = [&](const auto& raster, int node) {
    return raster.get_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node]);
  };
  const std::vector<int>& receivers = flow.get_Receivers();
  QelIndexRaster result = flowfix::index_raster_like(flow, tags.get_NoDataValue());
  for (int tagged : flow.get_SVector())
  {
    if (at(tags, tagged) == tags.get_NoDataValue())
      continue;
    // A tagged base level is its own receiver, so the condition fails at once and nothing is
    // written for it.
    for (int node = receivers[tagged]; node != tagged; node = receivers[node])
    {
      // The difference grows with each step downstream, so once one node is too far the rest of
      // the path is too.
      if (!(max_distance > at(distance, tagged) - at(distance, node)))
        break;
      result.set_data_element(flow.get_NodeRow()[node], flow.get_NodeCol()[node], at(tags, tagged));
      // A base level leads back to itself. Without this stop, a limit longer than the path would
      // keep the loop going for ever. The test follows the write so that the base level also gets
      // the tag.
      if (receivers[node] == node)
        break;
    }
  }
  return cells(result);
}

// The slow reference for border influence. It looks only at the outer ring of the grid, not at
// nodata cells, so it fits only a raster without nodata. A border node counts as well, since its
// upslope area includes itself.
bool upslope_area_holds_a_border_node(const QelFlowInfo& flow, int node)
{
  for (int upslope : flow.get_upslope_nodes(node))
  {
    const int row = flow.get_NodeRow()[upslope];
    const int col = flow.get_NodeCol()[upslope];
    if (row == 0 || col == 0 || row == flow.get_NRows() - 1 || col == flow.get_NCols() - 1)
      return true;
  }
  return false;
}
}  // namespace

// ===========================================================================
// Tags
// ===========================================================================

TEST(QelFlowInfoTagging, TagsCopiedUpAndDownAColumn)
{
  QelRaster topography = flowfix::falling_south();
  const QelFlowInfo flow(topography);
  // Column 0 holds nodes 0, 3, 6 from north to south; 6 is its base level.
  const QelIndexRaster tags = tags_at(flow, {{2, 0, 1}, {1, 0, 2}, {0, 2, 8}});

  EXPECT_EQ(cells(flow.tag_upstream_nodes(tags, 0)), std::vector<int>(9, N)) << "no distance tags nothing";
  EXPECT_EQ(cells(flow.tag_upstream_nodes(tags, 1e12f)), (std::vector<int>{2, N, 8, 2, N, N, 1, N, N}))
      << "upslope tags override downstream ones";
  // Node 0 is two steps above tag 1 at node 6 but one step above tag 2 at node 3, so it still gets
  // 2.
  EXPECT_EQ(cells(flow.tag_upstream_nodes(tags, 10.5f)), (std::vector<int>{2, N, 8, 2, N, N, 1, N, N}));
  // A limit shorter than one step leaves each tag on its own cell, so node 0 stays untagged.
  EXPECT_EQ(cells(flow.tag_upstream_nodes(tags, 5)), (std::vector<int>{N, N, 8, 2, N, N, 1, N, N}));

  EXPECT_EQ(cells(flow.tag_downstream_nodes(tags, 1e12f)), (std::vector<int>{N, N, N, N, N, 8, 2, N, 8}))
      << "a tagged node is written only by walks from above it";
  // The limit covers one step but not two: tag 8 from node 2 reaches node 5 and no longer node 8.
  EXPECT_EQ(cells(flow.tag_downstream_nodes(tags, 10.5f)), (std::vector<int>{N, N, N, N, N, 8, 2, N, N}));
  EXPECT_EQ(cells(flow.tag_downstream_nodes(tags, 0)), std::vector<int>(9, N));

  QelIndexRaster basins;
  const QelIndexRaster outlet_tags = tags_at(flow, {{2, 0, 4}, {2, 2, 9}});
  // The lines count the base levels from 0 rather than naming their nodes, and the middle one is
  // counted although it has no tag. Its column stays nodata in the result.
  EXPECT_EQ(qeltest::noticed([&] { basins = flow.tag_nodes_upstream_of_baselevel(outlet_tags); }),
            "baselevel: 0\nbaselevel: 1\nbaselevel: 2\n");
  EXPECT_EQ(cells(basins), (std::vector<int>{4, N, 9, 4, N, 9, 4, N, 9}));
}

TEST(QelFlowInfoTagging, TagCopiesMatchPlainWalksOnTheExampleDEM)
{
  QelRaster filled = flowfix::filled_example_dem();
  const QelFlowInfo flow(filled);
  const QelIndexRaster tags = scattered_tags(flow);
  // A limit of 0 must tag nothing, and 1e12 lies far beyond the path lengths, so there only the
  // overwriting order decides. The values between cut the walks part way.
  for (float max_distance : {0.0f, 60.0f, 500.0f, 3000.0f, 1e12f})
  {
    EXPECT_EQ(cells(flow.tag_upstream_nodes(tags, max_distance)),
              tags_copied_upslope_by_walks(flow, tags, max_distance))
        << "upstream, " << max_distance;
    EXPECT_EQ(cells(flow.tag_downstream_nodes(tags, max_distance)),
              tags_copied_downstream_by_walks(flow, tags, max_distance))
        << "downstream, " << max_distance;
  }
}

TEST(QelFlowInfoTagging, DonorAreasOutsideANodeList)
{
  QelRaster topography = valley();
  const QelFlowInfo flow(topography);
  // The side cells drain diagonally: node 0 falls 15 to node 4, weighted by 0.7071 to 10.6,
  // against 10 to the south and 5 to the east. The tags expected below depend on this.
  ASSERT_EQ(flow.get_Receivers(), (std::vector<int>{4, 4, 4, 7, 7, 7, 7, 7, 7}));
  // A donor outside the list takes the tag of the listed node it drains into: 0 and 2 get 11 from
  // node 4, and 3, 5, 6 and 8 get 12 from node 7. Node 1 has no donors, so 10 appears nowhere, and
  // the listed nodes themselves stay nodata.
  const QelIndexRaster tagged = flow.tag_donor_pixels_exclude_nodelist({1, 4, 7}, {10, 11, 12});
  EXPECT_EQ(cells(tagged), (std::vector<int>{11, N, 11, 12, N, 12, 12, N, 12}));
  EXPECT_FALSE(qeltest::file_exists("temp_tagged.bil")) << "no side file in the working directory";

  // Entries that are no node (a point off the grid comes as the nodata
  // value) are skipped and counted; the others tag as before.
  {
    QelRecordedReport report;
    // Nodes run from 0 to 8, so N, 9 and -1 are skipped together with their tags 5, 6 and 7. The
    // remaining nodes must keep their own tags by position.
    EXPECT_EQ(cells(flow.tag_donor_pixels_exclude_nodelist({N, 1, 4, 9, 7, -1}, {5, 10, 11, 6, 12, 7})),
              cells(tagged));
    EXPECT_EQ(report.text(), "WARNING: 3 of the 6 listed nodes are not on the flow routing (points off the grid or "
                             "on nodata); they are skipped.\n");
    ASSERT_EQ(report.warnings().size(), 1u);
    EXPECT_EQ(report.warnings()[0].Count, 3);
    EXPECT_TRUE(report.warnings()[0].Keys.empty());
  }

  const qeltest::CommandResult unequal =
      qeltest::run_in_child([&] { flow.tag_donor_pixels_exclude_nodelist({1, 4, 7}, {10}); });
  EXPECT_EQ(unequal.exit_status, 1);
}

TEST(QelFlowInfoTagging, RastersOfAnotherSizeEndTheRun)
{
  QelRaster topography = flowfix::falling_south();
  const QelFlowInfo flow(topography);
  // Only the row count differs from the 3 x 3 network, which must be enough to refuse the raster.
  const QelIndexRaster small(2, 3, 0, 0, 10, N, {}, 1);
  QelRaster small_raster = raster_from_rows({{1, 1, 1}, {1, 1, 1}});
  const std::string second_line = "but the raster and the flow info object do not have the same rows and columns.\n";
  struct Case
  {
    // The method name as the message prints it, which can differ from the name of the method
    // called.
    std::string name;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"tag_nodes_upstream_of_baselevel", [&] { flow.tag_nodes_upstream_of_baselevel(small); }},
      {"tag_upslope_nodes", [&] { flow.tag_upstream_nodes(small, 10); }},
      {"tag_downstream_nodes", [&] { flow.tag_downstream_nodes(small, 10); }},
      {"tag_upslope_nodes", [&] { flow.replace_upstream_pixels_with_value(small_raster, 0, 1, true); }},
  };
  for (const Case& c : cases)
  {
    const qeltest::CommandResult result = qeltest::run_in_child(c.call);
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_EQ(result.standard_output,
              "Fatal error. You are trying to make a tagged raster using QelFlowInfo::" + c.name + "\n" + second_line);
  }
}

// ===========================================================================
// Edge and nodata influence
// ===========================================================================

TEST(QelFlowInfoEdgeInfluence, CellsDownstreamOfFlaggedCells)
{
  QelRaster topography = raster_from_rows({{3, 3, 3}, {2, 2, flowfix::NDV}, {1, 1, 1}});
  const QelFlowInfo flow(topography);
  QelIndexRaster flags = flowfix::index_raster_like(flow, 0);
  // The flag runs down the flow path through the middle column. Cell (0, 2) drains diagonally into
  // that path but stays 0, because influence passes downstream only.
  flags.set_data_element(0, 1, 1);
  EXPECT_EQ(cells(flow.find_cells_influenced_by_nodata(flags, topography)),
            (std::vector<int>{0, 1, 0, 0, 1, N, 0, 1, 0}));
}

TEST(QelFlowInfoEdgeInfluence, UpslopeAreasReachingTheBorderOrNodata)
{
  // A peak in the middle of a 5 x 5 grid: its upslope area is itself.
  std::vector<std::vector<float>> rows;
  for (int r = 0; r < 5; ++r)
  {
    rows.emplace_back();
    for (int c = 0; c < 5; ++c)
      rows.back().push_back(10.0f - static_cast<float>(std::abs(r - 2) + std::abs(c - 2)));
  }
  QelRaster peak = raster_from_rows(rows);
  const QelFlowInfo flow(peak);
  const int top = flow.retrieve_node_from_row_and_column(2, 2);
  // The peak at 10 falls 2 to its diagonal neighbours, a weighted 1.41 against 1 to the sides. Of
  // the four equal diagonals the north-east one comes first, so this node is (1, 3), inside the
  // border.
  const int below = flow.get_Receivers()[top];
  ASSERT_EQ(flow.get_NContributingNodes()[top], 1);
  EXPECT_FALSE(flow.is_upstream_influenced_by_nodata(top, peak));
  EXPECT_TRUE(flow.is_upstream_influenced_by_nodata(flow.retrieve_node_from_row_and_column(0, 2), peak));
  EXPECT_FALSE(flow.is_upstream_influenced_by_nodata(below, peak));

  // Nodata beside the peak (in the topography given, not in the network).
  QelRaster holed = raster_from_rows(rows);
  // This cell touches the peak but not the node at (1, 3), so that node can be influenced only
  // through its upslope area.
  holed.set_data_element(1, 1, flowfix::NDV);
  EXPECT_TRUE(flow.is_upstream_influenced_by_nodata(top, holed));
  EXPECT_TRUE(flow.is_upstream_influenced_by_nodata(below, holed)) << "its upslope area holds the peak";

  // The same influence removes nodes: the peak's area and everything below it.
  const QelRaster removed = flow.remove_nodes_influneced_by_edge(holed);
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    const int row = flow.get_NodeRow()[node];
    const int col = flow.get_NodeCol()[node];
    // This cell is a node of the network but nodata in the topography given, so there is no kept
    // height to compare.
    if (row == 1 && col == 1)
      continue;
    const bool influenced = flow.is_upstream_influenced_by_nodata(node, holed);
    EXPECT_EQ(removed.get_data_element(row, col), influenced ? flowfix::NDV : peak.get_data_element(row, col))
        << row << "," << col;
  }
}

TEST(QelFlowInfoEdgeInfluence, RemovesExactlyTheNodesWhoseUpslopeAreaTouchesTheBorder)
{
  QelRaster block = flowfix::filled_example_block();
  const std::vector<float> before = cells(block);
  // With nodata present, nodes could also be removed for lying beside it, which the border-only
  // reference would not expect.
  for (float value : before)
    ASSERT_NE(value, flowfix::NDV);
  const QelFlowInfo flow(block);
  const QelRaster removed = flow.remove_nodes_influneced_by_edge(block);
  int n_removed = 0, n_kept = 0;
  for (int node = 0; node < flow.get_NDataNodes(); ++node)
  {
    const int row = flow.get_NodeRow()[node];
    const int col = flow.get_NodeCol()[node];
    if (upslope_area_holds_a_border_node(flow, node))
    {
      ASSERT_EQ(removed.get_data_element(row, col), flowfix::NDV) << node;
      ++n_removed;
    }
    else
    {
      ASSERT_EQ(removed.get_data_element(row, col), block.get_data_element(row, col)) << node;
      ++n_kept;
    }
  }
  // Both counts must be above zero, or one branch of the comparison would pass without having been
  // tried.
  EXPECT_GT(n_removed, 0);
  EXPECT_GT(n_kept, 0);
  EXPECT_EQ(cells(block), before) << "the topography itself is not changed";
}

TEST(QelFlowInfoEdgeInfluence, UninfluencedAreasDrainingToAChannel)
{
  QelRaster filled = flowfix::filled_example_dem();
  const QelFlowInfo flow(filled);
  // The channel: the flow path below the first channel head of 100 cells
  // whose path is long.
  QelIndexRaster contributing = flow.write_NContributingNodes_to_QelIndexRaster();
  std::vector<int> channel;
  for (int head : flow.get_sources_index_threshold(contributing, 100))
  {
    channel = flow.get_flow_path(head);
    if (channel.size() > 100)
      break;
  }
  // If no head has a long enough path, the loop leaves the last path tried, or none, and the test
  // stops here.
  ASSERT_GT(channel.size(), 100u);

  // Plain form: every donor off the channel checked over its upslope area.
  TNT::Array2D<float> expected(flow.get_NRows(), flow.get_NCols(), flowfix::NDV);
  auto keep = [&](int node) {
    const int row = flow.get_NodeRow()[node];
    const int col = flow.get_NodeCol()[node];
    expected[row][col] = filled.get_data_element(row, col);
  };
  for (int node : channel)
  {
    // Channel nodes are kept without an influence test; only the areas draining into them are
    // judged.
    keep(node);
    // A base level lists itself among its donors, and the search in the channel drops it along
    // with the next channel node upstream. Each remaining donor's area is kept or left out as a
    // whole.
    for (int donor : flow.get_donor_nodes(node))
      if (std::find(channel.begin(), channel.end(), donor) == channel.end() &&
          !flow.is_upstream_influenced_by_nodata(donor, filled))
        for (int upslope : flow.get_upslope_nodes(donor))
          keep(upslope);
  }

  int n_expected = 0;
  for (int r = 0; r < flow.get_NRows(); ++r)
    for (int c = 0; c < flow.get_NCols(); ++c)
      n_expected += expected[r][c] != flowfix::NDV;
  ASSERT_GT(n_expected, static_cast<int>(channel.size())) << "some tributary areas are kept";

  std::vector<int> listed = channel;
  // The nodata entry must cause one warning and leave the result unchanged. It still counts in the
  // reported number of nodes, which is why the messages use the size of this list and not of the
  // channel.
  listed.insert(listed.begin() + 1, flow.get_NoDataValue());
  QelRaster kept;
  {
    QelRecordedReport report;
    kept = flow.find_nodes_not_influenced_by_edge_draining_to_nodelist(listed, filled);
    // The plan first, then the lines that follow the nodes.
    ASSERT_GE(report.messages().size(), 2u);
    EXPECT_EQ(report.messages()[0].Channel, QelReportChannel::Notice);
    EXPECT_EQ(report.messages()[0].Text,
              "I am trying to isolate nodes draining to a fixed channel that are not influenced by nodata.\n"
              "I am programmed in a rather rudimentary, brute force way. It may take some time. \n"
              "I need to process " +
                  std::to_string(listed.size()) + " nodes.\n");
    EXPECT_EQ(report.messages()[1].Channel, QelReportChannel::Progress);
    EXPECT_EQ(report.messages()[1].Text, "Node 0 of " + std::to_string(listed.size()) + "\n");
    EXPECT_EQ(report.text(QelReportChannel::Warning), "This nodeindex has a nodata value\n");
  }
  TNT::Array2D<float> kept_grid = kept.get_RasterData();
  // Only cell values are compared, so the origin and cell size given to this raster do not matter.
  EXPECT_EQ(cells(kept), cells(QelRaster(flow.get_NRows(), flow.get_NCols(), 0, 0, 1, flowfix::NDV, expected, {})));

  // Rows, columns and cell size agree and only the western edge is moved by 1, so the origin alone
  // must make the call end the run.
  const QelRaster shifted(flow.get_NRows(), flow.get_NCols(), flow.get_XMinimum() + 1, flow.get_YMinimum(),
                          flow.get_DataResolution(), flowfix::NDV, kept_grid, {});
  const qeltest::CommandResult result = qeltest::run_in_child(
      [&] { flow.find_nodes_not_influenced_by_edge_draining_to_nodelist(channel, shifted); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output,
            "Warning!!, QelFlowInfo::find_nodes_not_influenced_by_edge_draining_to_nodelist\n"
            "Accumulation raster does not match dimensions of original raster\n"
            "The resampling need to be done before that step! I will now crash... \n"
            "I have heard that qelmokit does that for you automatically now!\n");
}

// ===========================================================================
// Basins of rasters
// ===========================================================================

TEST(QelFlowInfoBasinRasters, ClipsTheBasinOutOfARaster)
{
  QelRaster topography = raster_from_rows({{25, 20, 25}, {15, 10, 15}, {5, 0, 5}}, 10, flowfix::NDV, 100, 200);
  const QelFlowInfo flow(topography);

  // Node 4's basin: itself and the three nodes of row 0.
  const QelRaster clipped = flow.get_raster_draining_to_node(4, topography);
  EXPECT_EQ(clipped.get_NRows(), 2);
  EXPECT_EQ(clipped.get_NCols(), 3);
  EXPECT_EQ(clipped.get_XMinimum(), 100);
  // The basin covers rows 0 and 1 of three, so its lower edge lies one 10 m row above 200. Nodes 3
  // and 5 fall inside this rectangle but drain to node 7, hence their nodata values.
  EXPECT_EQ(clipped.get_YMinimum(), 210);
  EXPECT_EQ(cells(clipped), (std::vector<float>{25, 20, 25, flowfix::NDV, 10, flowfix::NDV}));

  // A one-cell basin: the cell's lower-left corner.
  const QelRaster single = flow.get_raster_draining_to_node(5, topography);
  EXPECT_EQ(single.get_NRows(), 1);
  EXPECT_EQ(single.get_NCols(), 1);
  // Node 5 is at row 1, column 2: 100 + 2 x 10 = 120, and one row above the bottom gives 200 + 10
  // = 210.
  EXPECT_EQ(single.get_XMinimum(), 120);
  EXPECT_EQ(single.get_YMinimum(), 210);
  EXPECT_EQ(single.get_data_element(0, 0), 15);
}

TEST(QelFlowInfoBasinRasters, WritesAValueIntoABasin)
{
  QelRaster topography = valley();
  const QelFlowInfo flow(topography);
  QelRaster raster = raster_from_rows({{1, flowfix::NDV, 3}, {4, 5, 6}, {7, 8, 9}});
  flow.replace_upstream_pixels_with_value(raster, 4, 0.5f, false);
  EXPECT_EQ(cells(raster), (std::vector<float>{1, 0.5f, 3, 4, 5, 6, 7, 8, 9}))
      << "only nodata cells of the basin are written";
  // With true, existing values are replaced too, in nodes 0, 1, 2 and 4. Nodes 3 and 5 drain past
  // node 4 and keep their 4 and 6.
  flow.replace_upstream_pixels_with_value(raster, 4, 2, true);
  EXPECT_EQ(cells(raster), (std::vector<float>{2, 2, 2, 4, 2, 6, 7, 8, 9}));
}
