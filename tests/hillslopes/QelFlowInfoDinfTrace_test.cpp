// The D-infinity trace to a channel: its stop on the first channel cell
// entered (the first half-step's cell included), starts without elevation or
// on the outer ring, paths that leave at the edge, and the revisit re-route.
#include "flow/QelFlowInfo.hpp"
#include "hillslopes/QelHillslopeTracer.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include "TestSupport.hpp"

namespace
{
const float NDV = -9999;

struct Plane
{
    // 12 x 12, 5 m cells, falling to the east; channel cells in column 9.
    TNT::Array2D<float> z{12, 12, 0.0f}, aspect{12, 12, 90.0f};
    TNT::Array2D<int> channels{12, 12, -9999};
    Plane()
    {
      for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c)
          z[r][c] = 100.0f - c;
      for (int r = 0; r < 12; ++r)
        channels[r][9] = 1;
    }
    QelRaster raster(const TNT::Array2D<float>& g) const { return QelRaster(12, 12, 0, 0, 5, NDV, g, {}); }
    QelIndexRaster channel_raster() const { return QelIndexRaster(12, 12, 0, 0, 5, -9999, channels, {}); }
};

struct TraceResult
{
    std::vector<std::vector<float>> coordinates;
    std::vector<float> metrics;
    int channel_node = 0;
    bool failed = false;
};

// The flow routing comes from the plane; the elevation handed to the trace
// may differ from it.
TraceResult trace(const Plane& p, int row, int col, bool failed_before = false,
                  const TNT::Array2D<float>* elevation = nullptr)
{
  QelRaster dem = p.raster(p.z);
  const QelFlowInfo flow(dem);
  TraceResult t;
  t.failed = failed_before;
  QelRecordedReport report;
  flow.D_Inf_single_trace_to_channel(p.raster(elevation ? *elevation : p.z),
                                     flow.retrieve_node_from_row_and_column(row, col),
                                     p.channel_raster(), p.raster(p.aspect), t.coordinates, t.metrics,
                                     t.channel_node, t.failed);
  return t;
}
}  // namespace

TEST(QelFlowInfoDinfTrace, StopsOnTheFirstChannelCellEnteredAndReportsIt)
{
  Plane p;
  QelRaster dem = p.raster(p.z);
  const QelFlowInfo flow(dem);
  struct Case
  {
      int col;
      float length;  // metres
  } cases[] = {{3, 27.5f}, {7, 7.5f}, {8, 2.5f}};  // the last: the first half-step enters the channel
  for (const Case& c : cases)
  {
    const TraceResult t = trace(p, 5, c.col);
    ASSERT_FALSE(t.failed) << c.col;
    EXPECT_EQ(t.channel_node, flow.retrieve_node_from_row_and_column(5, 9));
    ASSERT_EQ(t.metrics.size(), 7u);
    EXPECT_FLOAT_EQ(t.metrics[5], c.length);
    EXPECT_FLOAT_EQ(t.metrics[4], static_cast<float>(9 - c.col));
    EXPECT_FLOAT_EQ(t.metrics[3], t.metrics[4] / t.metrics[5]);
    EXPECT_FLOAT_EQ(t.metrics[2], static_cast<float>(flow.retrieve_node_from_row_and_column(5, c.col)));
    EXPECT_FLOAT_EQ(t.metrics[0], 60.0f);  // the south-east corner
    EXPECT_FLOAT_EQ(t.metrics[1], 0.0f);
    // One crossing per cell face passed, the last the west face of the channel cell.
    ASSERT_EQ(t.coordinates[0].size(), static_cast<std::size_t>(9 - c.col));
    EXPECT_FLOAT_EQ(t.coordinates[0].back(), 45.0f);
    EXPECT_FLOAT_EQ(t.coordinates[1].back(), 32.5f);
  }
}

TEST(QelFlowInfoDinfTrace, StartsWithoutElevationOrOnTheRingAndPathsToTheEdgeReachNoChannel)
{
  Plane p;
  TNT::Array2D<float> elevation = p.z.copy();
  elevation[4][2] = NDV;
  TraceResult t = trace(p, 4, 2, true, &elevation);
  EXPECT_TRUE(t.failed);  // left as the caller had it
  t = trace(p, 4, 2, false, &elevation);
  EXPECT_FALSE(t.failed);
  EXPECT_TRUE(t.metrics.empty());
  EXPECT_EQ(t.channel_node, -9999);
  EXPECT_TRUE(t.coordinates[0].empty());

  t = trace(p, 0, 3);  // on the outer ring
  EXPECT_TRUE(t.failed);
  EXPECT_EQ(t.channel_node, -9999);

  Plane north;
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c)
      north.aspect[r][c] = 0;  // away from the channel, to the northern edge
  t = trace(north, 6, 3);
  EXPECT_TRUE(t.failed);
  EXPECT_TRUE(t.metrics.empty());
  EXPECT_EQ(t.coordinates[0].size(), 6u);
}

TEST(QelFlowInfoDinfTrace, APathThatCirclesBackIntoCellsItVisitedFails)
{
  // A whirl of four cells on a flat: east, south, west, north. Each return
  // to a visited cell goes on from its centre, round the whirl, until a cell
  // is entered a third time.
  Plane p;
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c)
      p.z[r][c] = 100;
  p.aspect[5][4] = 90;
  p.aspect[5][5] = 180;
  p.aspect[6][5] = 270;
  p.aspect[6][4] = 0;
  const TraceResult t = trace(p, 5, 4);
  EXPECT_TRUE(t.failed);
  EXPECT_EQ(t.channel_node, -9999);
  EXPECT_GT(t.coordinates[0].size(), 4u);
}
