// The hilltop test of ridge cells (thresholds, nodata slope or curvature) and
// the join of hilltop rows to the channel rows of the nodes their paths reach:
// the last row of a node wins, channel cells off the grid, on nodata or
// without a channel row join nothing, and the joined table's columns.
#include "hillslopes/QelHilltopChannelJoin.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "flow/QelFlowInfo.hpp"
#include "raster/QelRaster.hpp"

namespace
{
const float NDV = -9999;

// 3 x 4, 10 m cells, falling to the east; the cell (1, 1) is nodata.
QelRaster small_dem()
{
  TNT::Array2D<float> z(3, 4);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      z[r][c] = 100.0f - 2.0f * static_cast<float>(c) - 0.5f * static_cast<float>(r);
  z[1][1] = NDV;
  return QelRaster(3, 4, 0, 0, 10, NDV, z, {});
}

QelHilltopTextRow hilltop_reaching(int channel_row, int channel_col, int row)
{
  QelHilltopTextRow h;
  h.Row = row;
  h.ChannelRow = channel_row;
  h.ChannelCol = channel_col;
  return h;
}

QelChannelJoinRow channel_row(int node, float chi)
{
  return QelChannelJoinRow{node, 7, 9, chi, 50.0f, 120.0f, 3600.0f, 0.25f, 80.0f};
}
}  // namespace

TEST(QelHilltopThresholds, KeepsGentleConvexUnchannelledCellsInsideABasinAndNoNodata)
{
  const QelHilltopThresholds thresholds{0.4f, 0.0f, 1};
  // `may_pass`, the tests without slope and curvature, fails only where
  // the cell's pixels or basin fail it.
  struct Case
  {
      float slope, curvature;
      int pixels, basin;
      bool hilltop, may_be_hilltop;
  } cases[] = {
      {0.1f, -0.01f, 1, 0, true, true},       // every test passed
      {0.4f, -0.01f, 1, 0, false, true},      // slope not below the threshold
      {0.1f, 0.0f, 1, 0, false, true},        // curvature not below the threshold
      {0.1f, -0.01f, 2, 0, false, false},     // receives flow
      {0.1f, -0.01f, 1, -9999, false, false}, // outside every basin
      {0.1f, -0.01f, 1, -1, false, false},    // a negative basin number is no basin
      {NDV, -0.01f, 1, 0, false, true},       // nodata slope passes the gradient test
      {0.1f, NDV, 1, 0, false, true},         // nodata curvature passes the convexity test
      {0.1f, -0.01f, 0, 7, true, true},       // no upslope cell at all, in basin 7
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(thresholds.passes(c.slope, c.curvature, c.pixels, c.basin, NDV, NDV), c.hilltop)
        << "slope " << c.slope << " curvature " << c.curvature << " pixels " << c.pixels << " basin " << c.basin;
    EXPECT_EQ(thresholds.may_pass(c.pixels, c.basin), c.may_be_hilltop) << "pixels " << c.pixels << " basin " << c.basin;
  }
}

TEST(QelChannelRowIndex, FindsTheLastRowOfANodeAndNothingForOtherNodes)
{
  const std::vector<QelChannelJoinRow> rows = {channel_row(5, 1), channel_row(2, 2), channel_row(5, 3),
                                               channel_row(8, 4), channel_row(5, 5)};
  const QelChannelRowIndex index(rows);
  ASSERT_NE(index.find(5), nullptr);
  EXPECT_EQ(*index.find(5), 4u);
  ASSERT_NE(index.find(2), nullptr);
  EXPECT_EQ(*index.find(2), 1u);
  ASSERT_NE(index.find(8), nullptr);
  EXPECT_EQ(*index.find(8), 3u);
  for (int node : {-1, 0, 3, 6, 9})
    EXPECT_EQ(index.find(node), nullptr) << node;
  EXPECT_EQ(QelChannelRowIndex({}).find(0), nullptr);
}

TEST(QelHilltopChannelJoin, JoinsHilltopsInOrderToTheChannelRowOfTheNodeTheyReach)
{
  QelRaster dem = small_dem();
  const QelFlowInfo flow(dem);
  const int node_0_3 = flow.retrieve_node_from_row_and_column(0, 3);
  const int node_2_3 = flow.retrieve_node_from_row_and_column(2, 3);
  const int node_1_2 = flow.retrieve_node_from_row_and_column(1, 2);
  ASSERT_GE(node_0_3, 0);
  ASSERT_GE(node_2_3, 0);
  ASSERT_GE(node_1_2, 0);

  const std::vector<QelChannelJoinRow> channels = {channel_row(node_0_3, 1.0f), channel_row(node_2_3, 2.0f),
                                                   channel_row(node_0_3, 3.0f)};
  const std::vector<QelHilltopTextRow> hilltops = {
      hilltop_reaching(2, 3, 0),   // node with one row
      hilltop_reaching(-1, 0, 1),  // off the grid
      hilltop_reaching(3, 0, 2),   // off the grid
      hilltop_reaching(1, 1, 3),   // nodata cell
      hilltop_reaching(1, 2, 4),   // node without a channel row
      hilltop_reaching(0, 3, 5),   // node with two rows: the last one
  };
  std::vector<std::pair<int, float>> joined;
  const std::size_t linked = qel_join_hilltops_to_channels(
      flow, hilltops, channels, [&](const QelHilltopChannelRow& r) { joined.emplace_back(r.h.Row, r.c.Chi); });
  EXPECT_EQ(linked, 2u);
  const std::vector<std::pair<int, float>> expected = {{0, 2.0f}, {5, 3.0f}};
  EXPECT_EQ(joined, expected);
}

TEST(QelHilltopChannelJoin, WritesTheHilltopColumnsThenTheChannelColumns)
{
  QelHilltopTextRow h = hilltop_reaching(4, 5, 2);
  h.Latitude = 37.123456789;
  h.Longitude = -3.5;
  h.Easting = 500010.5;
  h.Northing = 4100020.25;
  h.Col = 3;
  h.Cht = -0.0125f;
  h.S = 0.5f;
  h.R = 12.5f;
  h.Lh = 40.0f;
  h.BasinID = 6;
  h.StreamID = 11;
  h.HilltopSlope = 0.125f;
  h.DivergentCount = 2;
  h.PlanarCountFlag = 1;
  h.EStar = 1.5f;
  h.RStar = 0.75f;
  h.EucDist = 38.5f;
  const QelChannelJoinRow c = channel_row(42, 1.234567f);

  std::ostringstream out;
  {
    const auto schema = qel_hilltop_channel_schema();
    QelBufferedText text(out);
    schema.write_header(text);
    schema.write_row(text, QelHilltopChannelRow{h, c});
  }
  EXPECT_EQ(out.str(),
            "latitude,longitude,easting,northing,row,col,Cht,S,R,Lh,BasinID,channel_row,channel_col,StreamID,"
            "HilltopSlope,DivergentCount,PlanarCountFlag,E_Star,R_Star,EucDist,chan_node,chi,chan_elev,"
            "flow_distance,drainage_area,m_chi,b_chi,basin_key,source_key\n"
            "37.1234568,-3.5,500010.5,4100020.25,2,3,-0.0125,0.5,12.5,40,6,4,5,11,0.125,2,1,1.5,0.75,38.5,"
            "42,1.23457,50,120,3600,0.25,80,7,9\n");
}
