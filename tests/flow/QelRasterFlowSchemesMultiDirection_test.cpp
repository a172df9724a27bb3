// Multiple-direction accumulation: hand-computed splits, planes, single
// sources and channel heads, the wrapped frame, cells without a lower
// neighbour, and conservation of area on the example DEM.
#include "raster/QelRaster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <cstdint>
#include <cstring>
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
  const QelRaster raw(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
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

namespace
{
// The cells sorted by a comparison sort from the highest down: NaN last,
// +0 above -0, ties in row-major order.
std::vector<int> plain_descending_order(const TNT::Array2D<float>& z)
{
  const int cols = z.dim2();
  std::vector<int> order(static_cast<std::size_t>(z.dim1()) * cols);
  std::iota(order.begin(), order.end(), 0);
  const auto value = [&](int cell) { return z[cell / cols][cell % cols]; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const float va = value(a), vb = value(b);
    if (std::isnan(va) || std::isnan(vb))
      return !std::isnan(va) && std::isnan(vb);
    if (va == vb)
      return !std::signbit(va) && std::signbit(vb);
    return va > vb;
  });
  return order;
}

const int PlainRow[8] = {-1, -1, -1, 0, 1, 1, 1, 0}, PlainCol[8] = {-1, 0, 1, 1, 1, 0, -1, -1};

// The weight of each lower data neighbour of an interior cell, 0 for the
// others, and their total summed in neighbour order. Freeman: w = (drop x
// diagonal weight)^1.1 or drop^1.1; Quinn: w = drop x diagonal weight x
// 0.354 cell or drop x half a cell.
float plain_weights(const TNT::Array2D<float>& z, int r, int c, float ndv, float cellsize, bool quinn, float w[8])
{
  float total = 0;
  for (int k = 0; k < 8; ++k)
  {
    const float n = z[r + PlainRow[k]][c + PlainCol[k]];
    const float drop = z[r][c] - n;
    w[k] = 0;
    if (n != ndv && n < z[r][c])
    {
      if (quinn)
        w[k] = k % 2 == 0 ? drop * 0.70710677f * static_cast<float>(cellsize * 0.354) : drop * (0.5f * cellsize);
      else
        w[k] = k % 2 == 0 ? std::pow(drop * 0.70710677f, 1.1f) : std::pow(drop, 1.1f);
    }
    total += w[k];
  }
  return total;
}

// The Freeman or Quinn accumulation written out plainly: each interior data
// cell, in plain_descending_order, passes (w / total) x area to each lower
// data neighbour.
TNT::Array2D<float> plain_weighted(const TNT::Array2D<float>& z, float ndv, float cellsize, bool quinn)
{
  const int rows = z.dim1(), cols = z.dim2();
  TNT::Array2D<float> area(rows, cols, ndv);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (z[r][c] != ndv)
        area[r][c] = cellsize * cellsize;
  for (const int cell : plain_descending_order(z))
  {
    const int r = cell / cols, c = cell % cols;
    float w[8];
    if (z[r][c] == ndv || on_ring(r, c, rows, cols))
      continue;
    const float total = plain_weights(z, r, c, ndv, cellsize, quinn, w);
    if (!(total > 0))
      continue;
    const float a = area[r][c];
    for (int k = 0; k < 8; ++k)
      if (w[k] > 0)
        area[r + PlainRow[k]][c + PlainCol[k]] += (w[k] / total) * a;
  }
  return area;
}

// The Freeman channels below channel heads written out plainly: only the
// heads start with area, each interior data cell passes (w x area) / total
// and, if a head drains through it, adds one to its receivers' head counts;
// a cell reached by heads is a channel where its area per head reaches the
// threshold.
TNT::Array2D<float> plain_channels_from_heads(const TNT::Array2D<float>& z, float ndv, float cellsize,
                                              const std::vector<int>& head_rows, const std::vector<int>& head_cols,
                                              float threshold)
{
  const int rows = z.dim1(), cols = z.dim2();
  TNT::Array2D<float> area(rows, cols, ndv), heads(rows, cols, 0.0f), channels(rows, cols, ndv);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (z[r][c] != ndv)
        area[r][c] = 0;
  for (std::size_t h = 0; h < head_rows.size(); ++h)
  {
    heads[head_rows[h]][head_cols[h]] = 1;
    area[head_rows[h]][head_cols[h]] = cellsize * cellsize;
  }
  for (const int cell : plain_descending_order(z))
  {
    const int r = cell / cols, c = cell % cols;
    float w[8];
    if (z[r][c] == ndv || on_ring(r, c, rows, cols))
      continue;
    const float total = plain_weights(z, r, c, ndv, cellsize, false, w);
    if (total > 0)
      for (int k = 0; k < 8; ++k)
        if (w[k] > 0)
          area[r + PlainRow[k]][c + PlainCol[k]] += (w[k] * area[r][c]) / total;
    if (heads[r][c] > 0)
      for (int k = 0; k < 8; ++k)
        if (w[k] > 0)
          heads[r + PlainRow[k]][c + PlainCol[k]] += 1;
  }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (heads[r][c] > 0 && z[r][c] != ndv && threshold <= area[r][c] / heads[r][c])
        channels[r][c] = area[r][c];
  return channels;
}
}  // namespace

// Odd shapes with nodata, NaN, flats, signed zeros and edges, on rough and
// on gentle ground: every cell's Freeman and Quinn area, and the Freeman
// channels below four heads, are the plain rendering's, bit for bit.
TEST(QelRasterMultiDirection, FreemanAndQuinnAreasMatchAPlainSortAndPass)
{
  std::mt19937 random(59);
  std::uniform_real_distribution<float> height(-3.0f, 3.0f);
  const int shapes[][2] = {{1, 1}, {1, 6}, {6, 1}, {2, 3}, {3, 3}, {5, 9}, {17, 13}, {64, 48}};
  for (const auto& shape : shapes)
    for (int trial = 0; trial < 3; ++trial)
    {
      const int rows = shape[0], cols = shape[1];
      TNT::Array2D<float> z(rows, cols);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
        {
          const unsigned pick = random() % 20;
          // Rough ground, or a gentle slope whose neighbours are a few
          // thousandths apart.
          const float h = trial == 0 ? 100.0f + 0.013f * r + 0.007f * c + 0.001f * height(random)
                                     : 0.1f * r - 0.05f * c + height(random);
          z[r][c] = pick == 0   ? NDV
                    : pick == 1 ? std::numeric_limits<float>::quiet_NaN()
                    : pick == 2 ? (random() % 2 ? 0.0f : -0.0f)
                    : pick < 7  ? 1.0f
                    : pick < 11 ? std::round(h)
                                : h;
        }
      const QelRaster dem(rows, cols, 0, 0, 10, NDV, z, {});
      std::vector<int> head_rows, head_cols;
      for (int h = 0; h < 4; ++h)
      {
        head_rows.push_back(static_cast<int>(random() % rows));
        head_cols.push_back(static_cast<int>(random() % cols));
      }
      const QelRaster channels = dem.FMDChannelsFromChannelHeads(head_rows, head_cols, 5.0f);
      const TNT::Array2D<float> expected_channels =
          plain_channels_from_heads(z, NDV, 10, head_rows, head_cols, 5.0f);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
          ASSERT_EQ(channels.get_data_element(r, c), expected_channels[r][c])
              << "channels below heads, " << rows << " x " << cols << ", trial " << trial << ", cell " << r << "," << c;
      for (const bool quinn : {false, true})
      {
        const QelRaster area = quinn ? dem.QuinnMDFlow() : dem.FreemanMDFlow();
        const TNT::Array2D<float> expected = plain_weighted(z, NDV, 10, quinn);
        for (int r = 0; r < rows; ++r)
          for (int c = 0; c < cols; ++c)
          {
            const float got = area.get_data_element(r, c);
            ASSERT_TRUE(got == expected[r][c] || (std::isnan(got) && std::isnan(expected[r][c])))
                << (quinn ? "Quinn " : "Freeman ") << rows << " x " << cols << ", trial " << trial << ", cell " << r
                << "," << c << ": " << got << " instead of " << expected[r][c];
          }
      }
    }
}

// The area of every cell, bit for bit, is that of the plain accumulation: on
// rugged ground with holes and flats, grids of odd shapes, and drops so
// small or so large that their powers leave the normal floats.
TEST(QelRasterMultiDirection, FreemanAreasEqualThePlainAccumulationBitForBit)
{
  struct Case
  {
      int rows, cols;
      float scale;  // of the relief
  };
  for (const Case& grid : {Case{3, 3, 1.0f}, Case{7, 5, 1.0f}, Case{13, 29, 1.0f}, Case{24, 17, 1.0f},
                           Case{9, 11, 1e-38f}, Case{9, 11, 1e35f}})
  {
    SCOPED_TRACE(std::to_string(grid.rows) + " x " + std::to_string(grid.cols) + ", relief " +
                 std::to_string(grid.scale));
    std::vector<std::vector<float>> rows(grid.rows, std::vector<float>(grid.cols));
    for (int r = 0; r < grid.rows; ++r)
      for (int c = 0; c < grid.cols; ++c)
      {
        const double rugged = 40 + 25 * std::sin(c / 2.3) * std::cos(r / 1.7) + 9 * std::sin((c + 3.0 * r) / 3.1);
        rows[r][c] = grid.scale * static_cast<float>(c < grid.cols / 3 && r < grid.rows / 2 ? 30.0 : rugged);
      }
    if (grid.rows > 5)
    {
      rows[grid.rows / 2][grid.cols / 2] = NDV;
      rows[1][grid.cols - 2] = NDV;
    }
    const QelRaster dem = raster_from_rows(rows);
    const TNT::Array2D<float> expected = plain_weighted(dem.get_RasterData(), NDV, 10, false);
    const QelRaster area = dem.FreemanMDFlow();
    int differing = 0;
    for (int r = 0; r < grid.rows; ++r)
      for (int c = 0; c < grid.cols; ++c)
      {
        const float got = area.get_data_element(r, c);
        const float want = expected[r][c];
        std::uint32_t got_bits = 0, want_bits = 0;
        std::memcpy(&got_bits, &got, sizeof got);
        std::memcpy(&want_bits, &want, sizeof want);
        if (got_bits != want_bits && ++differing <= 5)
          ADD_FAILURE() << "cell " << r << "," << c << ": " << got << " against " << want;
      }
    EXPECT_EQ(differing, 0);
  }
}
