// Multiple-direction accumulation: hand-computed splits, planes, single
// sources and channel heads, the wrapped frame, cells without a lower
// neighbour, and conservation of area on the example DEM.
#include "raster/QelRaster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::on_ring;
using qeltest::raster_from_rows;

namespace
{
const float NDV = -9999;

// Falling `drop` per cell to the east.
QelRaster east_plane(int nrows, int ncols, float drop = 1)
{
  std::vector<std::vector<float>> rows(nrows, std::vector<float>(ncols));
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      rows[r][c] = 100 - drop * c;
  return raster_from_rows(rows);
}

// The area held by cells that pass nothing on: the outer ring and the
// interior cells without a lower data neighbour.
double area_in_sinks(const QelRaster& dem, const QelRaster& area)
{
  double held = 0;
  for (int r = 0; r < dem.get_NRows(); ++r)
    for (int c = 0; c < dem.get_NCols(); ++c)
    {
      if (dem.is_nodata(r, c))
        continue;
      bool passes = !on_ring(r, c, dem.get_NRows(), dem.get_NCols());
      if (passes)
      {
        passes = false;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc)
            passes = passes || (!dem.is_nodata(r + dr, c + dc) &&
                                dem.get_data_element(r + dr, c + dc) < dem.get_data_element(r, c));
      }
      if (!passes)
        held += area.get_data_element(r, c);
    }
  return held;
}

long long data_cells(const QelRaster& dem)
{
  long long n = 0;
  for (int r = 0; r < dem.get_NRows(); ++r)
    for (int c = 0; c < dem.get_NCols(); ++c)
      n += dem.is_nodata(r, c) ? 0 : 1;
  return n;
}
}  // namespace

TEST(QelRasterMultiDirection, TwoDirectionSplitByHand)
{
  // Slopes from the centre: south-east 3 x 0.70710677, east 2, north-east
  // 0.70710677, south 0.5. The south-east is steepest; of its two sides
  // east is steeper, so it takes the second share.
  const QelRaster dem = raster_from_rows({{11, 11, 9}, {11, 10, 8}, {11, 9.5f, 7}});
  const QelRaster area = dem.M2DFlow();
  const float south_east = 3 * 0.70710677f;
  const float sum = south_east + 2.0f;
  EXPECT_FLOAT_EQ(area.get_data_element(2, 2), 100 + (south_east / sum) * 100);
  EXPECT_FLOAT_EQ(area.get_data_element(1, 2), 100 + (2.0f / sum) * 100);
  EXPECT_EQ(area.get_data_element(0, 2), 100.0f);
  EXPECT_EQ(area.get_data_element(2, 1), 100.0f);
}

TEST(QelRasterMultiDirection, PlaneFallingEast)
{
  const QelRaster dem = east_plane(5, 6);
  // Two-direction: the north-east and south-east sides are equally steep,
  // so everything goes east: 100 c in column c, the east ring collecting.
  const QelRaster two = dem.M2DFlow();
  for (int r = 1; r < 4; ++r)
  {
    for (int c = 1; c < 5; ++c)
      EXPECT_EQ(two.get_data_element(r, c), 100.0f * c) << r << "," << c;
    EXPECT_EQ(two.get_data_element(r, 5), 500.0f);
  }
  EXPECT_EQ(two.get_data_element(0, 3), 100.0f);
  // Freeman and Quinn also send area north-east and south-east: the ring
  // rows north and south gain, and all area ends on the ring.
  for (const QelRaster& spread : {dem.FreemanMDFlow(), dem.QuinnMDFlow()})
  {
    EXPECT_GT(spread.get_data_element(0, 3), 100.0f);
    EXPECT_GT(spread.get_data_element(4, 3), 100.0f);
    EXPECT_NEAR(area_in_sinks(dem, spread), 30 * 100.0, 1e-2);
    // Symmetric about the middle row.
    for (int c = 0; c < 6; ++c)
      EXPECT_FLOAT_EQ(spread.get_data_element(1, c), spread.get_data_element(3, c));
  }
  // Freeman's weights on a unit drop: east 1, the diagonals 0.70710677^1.1.
  const float diagonal = std::pow(0.70710677f, 1.1f);
  const float total = 1 + 2 * diagonal;
  const QelRaster freeman = dem.FreemanMDFlow();
  EXPECT_FLOAT_EQ(freeman.get_data_element(0, 2), 100 + (diagonal / total) * 100);
  // Quinn's: east 1 x 5, the diagonals 0.70710677 x 3.54.
  const float quinn_diagonal = 0.70710677f * static_cast<float>(10 * 0.354);
  const QelRaster quinn = dem.QuinnMDFlow();
  EXPECT_FLOAT_EQ(quinn.get_data_element(0, 2), 100 + (quinn_diagonal / (5 + 2 * quinn_diagonal)) * 100);
}

TEST(QelRasterMultiDirection, CellsWithoutALowerNeighbourKeepTheirArea)
{
  // A pit: nothing lower around it. In the two-direction split it keeps its
  // area rather than sending it uphill to its north-west neighbour.
  const QelRaster pit = raster_from_rows({{5, 5, 5}, {5, 1, 5}, {5, 5, 5}});
  for (const QelRaster& area : {pit.M2DFlow(), pit.FreemanMDFlow(), pit.QuinnMDFlow()})
  {
    EXPECT_EQ(area.get_data_element(1, 1), 100.0f);
    EXPECT_EQ(area.get_data_element(0, 0), 100.0f);
  }
  // Lower only towards nodata: the weighted schemes pass nothing on. The
  // cell keeps its own area and what its two higher interior neighbours
  // send it; the ring around it gains nothing from it.
  const QelRaster beside_nodata = raster_from_rows({{5, 5, 5, 5}, {5, 4, NDV, 5}, {5, 5, 5, 5}, {5, 5, 5, 5}});
  const QelRaster freeman = beside_nodata.FreemanMDFlow();
  EXPECT_EQ(freeman.get_data_element(1, 1), 300.0f);
  EXPECT_EQ(freeman.get_data_element(1, 2), NDV);
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(freeman.get_data_element(0, c), 100.0f);
  EXPECT_EQ(freeman.get_data_element(1, 0), 100.0f);
}

TEST(QelRasterMultiDirection, SingleSourceAndChannelHeads)
{
  const QelRaster dem = east_plane(6, 7);
  // A single interior source: its 100 spread downslope, all of it reaching
  // the ring; cells upslope of it stay 0.
  const QelRaster single = dem.FreemanMDFlow_SingleSource(2, 2);
  EXPECT_EQ(single.get_data_element(2, 2), 100.0f);
  EXPECT_EQ(single.get_data_element(2, 1), 0.0f);
  EXPECT_EQ(single.get_data_element(3, 1), 0.0f);
  EXPECT_GT(single.get_data_element(2, 3), 0.0f);
  EXPECT_NEAR(area_in_sinks(dem, single), 100.0, 1e-3);
  // A source on the ring passes nothing: the initial grid comes back.
  const QelRaster on_edge = dem.FreemanMDFlow_SingleSource(0, 3);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 7; ++c)
      EXPECT_EQ(on_edge.get_data_element(r, c), (r == 0 && c == 3) ? 100.0f : 0.0f);

  // Channel heads: without heads every cell is nodata.
  std::vector<int> no_rows, no_cols;
  const QelRaster none = dem.FMDChannelsFromChannelHeads(no_rows, no_cols, 0);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 7; ++c)
      EXPECT_EQ(none.get_data_element(r, c), NDV);
  // One head: the cells it reaches hold its Freeman area, per head, where
  // that reaches the threshold.
  std::vector<int> rows = {2}, cols = {1};
  const QelRaster reached = dem.FMDChannelsFromChannelHeads(rows, cols, 0);
  const QelRaster from_head = dem.FreemanMDFlow_SingleSource(2, 1);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 7; ++c)
    {
      // The same spread, with (w x A) / T rounded apart from (w / T) x A.
      const bool downslope = c >= 1 && std::abs(r - 2) <= c - 1;
      if (downslope)
        EXPECT_NEAR(reached.get_data_element(r, c), from_head.get_data_element(r, c),
                    1e-5f * from_head.get_data_element(r, c))
            << r << "," << c;
      else
        EXPECT_EQ(reached.get_data_element(r, c), NDV) << r << "," << c;
    }
  const QelRaster thresholded = dem.FMDChannelsFromChannelHeads(rows, cols, 40);
  EXPECT_EQ(thresholded.get_data_element(2, 1), 100.0f);
  EXPECT_EQ(thresholded.get_data_element(1, 2), NDV);  // about 29 from the head
  EXPECT_GT(thresholded.get_data_element(2, 2), 40.0f);
  // Heads outside the raster are skipped with a warning; short column lists are fatal.
  {
    QelRecordedReport report;
    std::vector<int> bad_rows = {-1, 2}, bad_cols = {1, 1};
    const QelRaster result = dem.FMDChannelsFromChannelHeads(bad_rows, bad_cols, 0);
    EXPECT_EQ(result.get_data_element(2, 1), 100.0f);
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "WARNING")) << report.text();
  }
  const auto short_cols = qeltest::run_in_child([&] {
    std::vector<int> two_rows = {1, 2}, one_col = {1};
    dem.FMDChannelsFromChannelHeads(two_rows, one_col, 0);
  });
  EXPECT_EQ(short_cols.exit_status, 1);
}

TEST(QelRasterMultiDirection, WrappedFrameWithLinearWeights)
{
  // A one-cell peak: linear weights, cardinal drop 5, diagonal 5 x 0.70710677;
  // each cardinal neighbour gets at least the peak's share.
  std::vector<std::vector<float>> rows(5, std::vector<float>(5, 5));
  rows[2][2] = 10;
  const QelRaster peak = raster_from_rows(rows);
  const QelRaster area = peak.MDFlow({"n", "n", "n", "n"});
  const float diagonal = 5 * 0.70710677f;
  const float total = 4 * 5.0f + 4 * diagonal;
  EXPECT_EQ(area.get_data_element(2, 2), 100.0f);
  EXPECT_GE(area.get_data_element(1, 2), 100 + (5.0f / total) * 100 - 1e-3f);

  // The boundary strings are not consulted.
  const QelRaster other = peak.MDFlow({"b", "p", "b", "p"});
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(area.get_data_element(r, c), other.get_data_element(r, c));
  const QelRaster dem = east_plane(6, 7);
  const QelRaster plane_n = dem.MDFlow({"n", "n", "n", "n"});
  const QelRaster plane_b = dem.MDFlow({"b", "b", "b", "b"});
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 7; ++c)
      EXPECT_EQ(plane_n.get_data_element(r, c), plane_b.get_data_element(r, c));

  // On the plane the frame's west side repeats the lowest column, 6 below
  // the west column: that column sends most of its area west, out of the
  // grid, and shares of it east. Weights in neighbour order NW, N, NE, E,
  // SE, S, SW, W.
  const float d = 0.70710677f;
  const float w[8] = {6 * d, 0, 1 * d, 1, 1 * d, 0, 6 * d, 6};
  float t = 0;
  for (float weight : w)
    t += weight;
  // Cell (2, 1) gets from (1, 0) its south-east share, from (2, 0) its east
  // share and from (3, 0) its north-east share, in that order.
  const float expected = ((100 + (w[4] / t) * 100) + (w[3] / t) * 100) + (w[2] / t) * 100;
  EXPECT_EQ(plane_n.get_data_element(2, 1), expected);
  EXPECT_EQ(plane_n.get_data_element(2, 0), 100.0f);
}

TEST(QelRasterMultiDirection, ExampleDEMKeepsItsArea)
{
  const QelRaster raw(qeltest::examples_path("jacksboro_60m"), "bil");
  float min_slope = 0.0001f;
  const QelRaster dem = raw.fill(min_slope);
  const double data_area = data_cells(dem) * 3600.0;
  for (const QelRaster& area : {dem.FreemanMDFlow(), dem.QuinnMDFlow(), dem.M2DFlow()})
  {
    EXPECT_NEAR(area_in_sinks(dem, area) / data_area, 1.0, 1e-4);
    long long below_own = 0;
    for (int r = 0; r < dem.get_NRows(); ++r)
      for (int c = 0; c < dem.get_NCols(); ++c)
        below_own += (!dem.is_nodata(r, c) && area.get_data_element(r, c) < 3600.0f * 0.9999f) ? 1 : 0;
    EXPECT_EQ(below_own, 0);
  }
}
