// Depression filling: the priority flood against an independent flood and
// the spill-elevation surface without a minimum slope, the drainage of every
// cell by exact increments with one, nodata handling, large and deep inputs,
// and the older pit-raising fill against a plain recursive rendering.
#include "raster/QelRaster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "flow/QelFlowInfo.hpp"
#include "TestOrderKeys.hpp"
#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::cells;
using qeltest::raster_from_rows;

namespace
{
const float NDV = -9999;

QelRaster example_dem() { return QelRaster(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading()); }

using qeltest::float_of_key;
using qeltest::key_of;

// An independent rendering of the flood on plain vectors, with the standard
// heap on (elevation key, order queued): equal elevations are taken in the
// order they were queued, as the fill takes them (the order shapes the
// result when there is a minimum slope). A key below the last one taken
// (only a NaN with its sign bit set gives one) is queued at that key.
struct ReferenceEntry
{
  std::uint32_t key;
  std::uint64_t queued;
  int row, col;
  bool operator>(const ReferenceEntry& other) const
  {
    return key > other.key || (key == other.key && queued > other.queued);
  }
};

std::vector<float> reference_flood(const QelRaster& raster, float min_slope)
{
  const int nrows = raster.get_NRows(), ncols = raster.get_NCols();
  const float ndv = static_cast<float>(raster.get_NoDataValue());
  std::vector<std::vector<float>> z(nrows, std::vector<float>(ncols));
  std::vector<std::vector<char>> seen(nrows, std::vector<char>(ncols, 0));
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      z[r][c] = raster.get_data_element(r, c);
  const int dr[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, dc[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  auto inside = [&](int r, int c) { return r >= 0 && r < nrows && c >= 0 && c < ncols; };
  std::priority_queue<ReferenceEntry, std::vector<ReferenceEntry>, std::greater<ReferenceEntry>> open;
  std::uint64_t queued = 0;
  std::uint32_t last_taken = 0;
  auto queue = [&](int r, int c) {
    open.push({std::max(key_of(z[r][c]), last_taken), queued++, r, c});
    seen[r][c] = 1;
  };
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      if (z[r][c] == ndv)
        continue;
      bool seed = false;
      for (int k = 0; k < 8; ++k)
        if (!inside(r + dr[k], c + dc[k]) || z[r + dr[k]][c + dc[k]] == ndv)
          seed = true;
      if (seed)
        queue(r, c);
    }
  while (!open.empty())
  {
    const ReferenceEntry top = open.top();
    open.pop();
    last_taken = top.key;
    const float spill = float_of_key(top.key);
    for (int k = 0; k < 8; ++k)
    {
      const int r = top.row + dr[k], c = top.col + dc[k];
      if (!inside(r, c) || seen[r][c] || z[r][c] == ndv)
        continue;
      if (spill >= z[r][c])
      {
        const float increment = (k % 2 == 1) ? min_slope * raster.get_DataResolution() * 0.70710677f
                                             : min_slope * raster.get_DataResolution();
        z[r][c] = min_slope > 0 ? increment + spill : spill;
      }
      queue(r, c);
    }
  }
  std::vector<float> flat;
  for (const auto& row : z)
    flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

// Whether two grids hold the same bits in every cell; names the first that
// differs.
::testing::AssertionResult same_bits(const std::vector<float>& actual, const std::vector<float>& expected)
{
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << actual.size() << " cells, not " << expected.size();
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (std::memcmp(&actual[i], &expected[i], sizeof(float)) != 0)
      return ::testing::AssertionFailure() << "cell " << i << " is " << actual[i] << ", not " << expected[i];
  return ::testing::AssertionSuccess();
}

// The spill-elevation surface by relaxation: the lowest level from which
// water at each cell can leave the grid (or reach nodata), found by sweeping
// W = max(z, lowest neighbouring W) until nothing changes.
std::vector<float> spill_surface_by_relaxation(const QelRaster& raster)
{
  const int nrows = raster.get_NRows(), ncols = raster.get_NCols();
  const float ndv = static_cast<float>(raster.get_NoDataValue());
  const float unset = std::numeric_limits<float>::infinity();
  std::vector<float> z = cells(raster), w(z.size(), unset);
  auto at = [&](int r, int c) { return static_cast<std::size_t>(r) * ncols + c; };
  auto outlet = [&](int r, int c) {
    if (r == 0 || c == 0 || r == nrows - 1 || c == ncols - 1)
      return true;
    for (int k = 0; k < 8; ++k)
      if (z[at(r + QelD8::RowOffset[k], c + QelD8::ColOffset[k])] == ndv)
        return true;
    return false;
  };
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      if (z[at(r, c)] == ndv)
        w[at(r, c)] = ndv;
      else if (outlet(r, c))
        w[at(r, c)] = z[at(r, c)];
  bool changed = true;
  for (int sweep = 0; changed; ++sweep)
  {
    changed = false;
    const bool forward = sweep % 2 == 0;
    for (int i = 0; i < nrows * ncols; ++i)
    {
      const int cell = forward ? i : nrows * ncols - 1 - i;
      const int r = cell / ncols, c = cell % ncols;
      if (z[cell] == ndv || outlet(r, c))
        continue;
      float lowest = unset;
      for (int k = 0; k < 8; ++k)
        lowest = std::min(lowest, w[at(r + QelD8::RowOffset[k], c + QelD8::ColOffset[k])]);
      const float level = std::max(z[cell], lowest);
      if (level < w[cell])
      {
        w[cell] = level;
        changed = true;
      }
    }
  }
  return w;
}

// With a minimum slope: the filled surface keeps nodata and every unraised
// cell as they were, and each raised cell lies exactly one step increment
// (computed as the fill does, in single precision) above a neighbour at or
// above its former elevation, the one that reached it. Every data cell that
// is not an outlet (edge or beside nodata) has a strictly lower neighbour, so
// that every cell drains. Gives the number of raised cells.
std::size_t expect_drains_by_increments(const QelRaster& dem, const QelRaster& filled, float min_slope,
                                        const std::string& label)
{
  const int nrows = dem.get_NRows(), ncols = dem.get_NCols();
  const float ndv = static_cast<float>(dem.get_NoDataValue());
  const float cardinal = min_slope * dem.get_DataResolution(), diagonal = cardinal * 0.70710677f;
  auto inside = [&](int r, int c) { return r >= 0 && r < nrows && c >= 0 && c < ncols; };
  std::size_t raised = 0;
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      const float before = dem.get_data_element(r, c), after = filled.get_data_element(r, c);
      if (before == ndv)
      {
        EXPECT_EQ(after, ndv) << label << ": nodata stays nodata at " << r << "," << c;
        continue;
      }
      bool outlet = r == 0 || c == 0 || r == nrows - 1 || c == ncols - 1;
      bool reached = false, lower = false;
      for (int k = 0; k < 8; ++k)
      {
        const int rr = r + QelD8::RowOffset[k], cc = c + QelD8::ColOffset[k];
        if (!inside(rr, cc))
          continue;
        const float neighbour = filled.get_data_element(rr, cc);
        if (neighbour == ndv)
        {
          outlet = true;
          continue;
        }
        lower = lower || neighbour < after;
        reached = reached || (neighbour >= before && after == (k % 2 == 1 ? diagonal : cardinal) + neighbour);
      }
      if (!(after == before))
      {
        ++raised;
        EXPECT_TRUE(reached) << label << ": raised cell " << r << "," << c << " from " << before << " to " << after
                             << " is not one increment above a neighbour that could reach it";
      }
      if (!outlet)
      {
        EXPECT_TRUE(lower) << label << ": cell " << r << "," << c << " at " << after << " does not drain";
      }
      if (::testing::Test::HasFailure())
        return raised;
    }
  return raised;
}

// The older fill in its plain recursive form, for small grids.
void recursive_fill_iterator(std::vector<std::vector<float>>& g, int i, int j, float ndv)
{
  const int nrows = static_cast<int>(g.size()), ncols = static_cast<int>(g[0].size());
  if (i == 0 || j == 0 || i == nrows - 1 || j == ncols - 1 || g[i][j] == ndv)
    return;
  const int di[8] = {-1, -1, -1, 0, 1, 1, 1, 0}, dj[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  float lowest = g[i][j] + 10;
  for (int k = 0; k < 8; ++k)
  {
    if (g[i + di[k]][j + dj[k]] == ndv)
      return;
    lowest = std::min(lowest, g[i + di[k]][j + dj[k]]);
  }
  if (lowest < g[i][j])
    return;
  g[i][j] = g[i][j] + (lowest - g[i][j]) + 0.001f;
  for (int k = 0; k < 8; ++k)
    recursive_fill_iterator(g, i + di[k], j + dj[k], ndv);
}
}  // namespace

// ===========================================================================
// Priority flood
// ===========================================================================

TEST(QelRasterFill, PitRaisedToItsSpillLevel)
{
  std::vector<std::vector<float>> rows(5, std::vector<float>(5, 10));
  rows[2][2] = 5;
  const QelRaster dem = raster_from_rows(rows);
  float flat = 0;
  std::vector<float> expected(25, 10);
  EXPECT_EQ(cells(dem.fill(flat)), expected);

  float min_slope = 0.0001f;
  const QelRaster filled = dem.fill(min_slope);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
    {
      const float z = filled.get_data_element(r, c);
      if (r == 0 || c == 0 || r == 4 || c == 4)
        EXPECT_EQ(z, 10) << r << "," << c;
      else
        EXPECT_TRUE(z > 10 && z < 10.01f) << r << "," << c << ": " << z;
    }
  QelRaster filled_copy = filled;
  const QelFlowInfo flow(filled_copy);
  EXPECT_EQ(flow.get_BaseLevelNodes().size(), 16u);
  for (int base_level : flow.get_BaseLevelNodes())
  {
    const int r = flow.row_of_node(base_level), c = flow.col_of_node(base_level);
    EXPECT_TRUE(r == 0 || c == 0 || r == 4 || c == 4);
  }
  EXPECT_EQ(cells(dem)[12], 5) << "the caller's raster is unchanged";
  EXPECT_EQ(filled.get_NoDataValue(), -9999);
  EXPECT_EQ(filled.get_DataResolution(), 10);
}

TEST(QelRasterFill, IncrementsOfCardinalAndDiagonalSteps)
{
  // A low interior reached through the corner at 2: each step adds 0.001
  // (cardinal) or 0.001 x 0.70710677 (diagonal) at cell size 10.
  const QelRaster dem = raster_from_rows({{2, 5, 5, 5}, {5, 1, 1, 5}, {5, 1, 1, 5}, {5, 5, 5, 5}});
  float min_slope = 0.0001f;
  const QelRaster filled = dem.fill(min_slope);
  const float diagonal = 0.0001f * 10 * 0.70710677f, cardinal = 0.0001f * 10;
  EXPECT_EQ(filled.get_data_element(1, 1), diagonal + 2.0f);
  EXPECT_EQ(filled.get_data_element(2, 2), diagonal + filled.get_data_element(1, 1));
  EXPECT_EQ(filled.get_data_element(1, 2), cardinal + filled.get_data_element(1, 1));
  EXPECT_EQ(filled.get_data_element(2, 1), cardinal + filled.get_data_element(1, 1));
  EXPECT_EQ(cells(filled), reference_flood(dem, min_slope));
}

TEST(QelRasterFill, OfTwoEqualOutletsTheOneQueuedFirstRaisesTheCellTheyShare)
{
  // The pit in the middle of a 3 x 3 grid touches two outlets at 2 m, one
  // diagonally and one across a side; every other cell stands at 9 m. Seeds
  // are queued in row-major order and equal elevations leave in the order
  // they were queued, so the outlet in the upper row raises the pit: by the
  // diagonal step (0.001 x 10 m x 0.70710677) when it is the diagonal one,
  // by the cardinal step (0.001 x 10 m) when it is the side one.
  const float diagonal = 0.001f * 10 * 0.70710677f, cardinal = 0.001f * 10;
  const struct
  {
      const char* name;
      std::vector<std::vector<float>> rows;
      float pit;
  } cases[] = {
      {"diagonal outlet first", {{2, 9, 9}, {9, 0, 9}, {9, 2, 9}}, diagonal + 2.0f},
      {"side outlet first", {{9, 2, 9}, {9, 0, 9}, {2, 9, 9}}, cardinal + 2.0f},
  };
  for (const auto& c : cases)
  {
    float min_slope = 0.001f;
    const QelRaster filled = raster_from_rows(c.rows).fill(min_slope);
    EXPECT_EQ(filled.get_data_element(1, 1), c.pit) << c.name;
  }
}

TEST(QelRasterFill, LargeFlatsFillInQueueOrderAndDropTheCellsTaken)
{
  // Flats at 3000 m, where a float step is 2.4e-4 m, with a minimum slope of
  // 1e-4 and a few pits and knolls. At 1 m cells both raises round away and
  // each flat is one level of the queue; at 1.5 m only the diagonal one does,
  // so which neighbour reaches a cell first shows in the result.
  for (const float cellsize : {1.0f, 1.5f})
  {
    SCOPED_TRACE(cellsize);
    const int n = 600;
    std::vector<float> heights(static_cast<std::size_t>(n) * n, 3000);
    for (int row = 7; row < n - 7; row += 41)
      for (int col = 11; col < n - 11; col += 43)
        heights[static_cast<std::size_t>(row) * n + col] = (row + col) % 2 ? 2990 : 3010;
    const QelRaster dem = qeltest::raster_of(n, n, heights, NDV, 0, 0, cellsize);
    float min_slope = 0.0001f;
    const std::vector<float> filled = cells(dem.fill(min_slope));
    ASSERT_EQ(filled, reference_flood(dem, min_slope));
    if (cellsize == 1.0f)
    {
      for (std::size_t i = 0; i < filled.size(); ++i)
        ASSERT_EQ(filled[i], heights[i] == 3010 ? 3010 : 3000) << i;
    }
  }

  // A flat of 4e6 cells fills in fresh address space of three times its grid
  // (working and filled copies, the queue and a bit a cell), not that and 8
  // bytes more for every cell the flat's level has taken.
  if (!qeltest::address_space_limits_testable())
    return;
  const int n = 2000;
  const QelRaster dem = qeltest::raster_of(n, n, std::vector<float>(static_cast<std::size_t>(n) * n, 3000), NDV, 0, 0, 1);
  const std::uint64_t grid_bytes = static_cast<std::uint64_t>(n) * n * sizeof(float);
  const auto result = qeltest::run_in_child([&] {
    qeltest::limit_resource(RLIMIT_AS, qeltest::address_space_in_use() + 3 * grid_bytes);
    float min_slope = 0.0001f;
    const QelRaster filled = dem.fill(min_slope);
    for (int row = 0; row < n; ++row)
      for (int col = 0; col < n; ++col)
        if (filled.get_data_element(row, col) != 3000)
          qel_fatal("\nFATAL ERROR: cell " + std::to_string(row) + "," + std::to_string(col) + " changed");
  });
  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
}

TEST(QelRasterFill, OnTheExampleDEMFlatFillMatchesAnIndependentFloodAndSlopedFillDrains)
{
  const QelRaster dem = example_dem();
  float flat = 0;
  EXPECT_EQ(cells(dem.fill(flat)), reference_flood(dem, 0)) << "bit for bit without a minimum slope";
  for (float min_slope : {0.0001f, 0.01f})
  {
    float slope = min_slope;
    const QelRaster filled = dem.fill(slope);
    const std::string label = "slope " + std::to_string(min_slope);
    EXPECT_GT(expect_drains_by_increments(dem, filled, min_slope, label), 1000u) << label;
    float again = min_slope;
    EXPECT_EQ(cells(dem.fill(again)), cells(filled)) << label << ": the same DEM fills the same again";
    // Which neighbour reaches a cell first decides its increment, so equal
    // elevations must leave the queue in the order they came in.
    EXPECT_EQ(cells(filled), reference_flood(dem, min_slope)) << label << ": equal elevations in queue order";
  }
}

TEST(QelRasterFill, EqualElevationsOnTerracedAndSignedTerrain)
{
  // Few distinct elevations make many equal keys in the queue; the values
  // also cross zero (with -0 beside +0), sit far below it or span many
  // orders of magnitude, as the queue's keys must order all floats. Which of
  // -0 and +0 a cell raised to zero keeps depends on the order (-0 first).
  struct Case
  {
    const char* name;
    std::function<float(std::uint32_t)> height;
  };
  const Case cases[] = {
      {"terraces", [](std::uint32_t v) { return static_cast<float>(v % 4); }},
      {"around zero", [](std::uint32_t v) { return v % 5 == 0 ? -0.0f : static_cast<float>(v % 7) - 3.0f; }},
      {"below sea level", [](std::uint32_t v) { return -400.0f - static_cast<float>(v % 9) * 0.25f; }},
      {"many magnitudes", [](std::uint32_t v) { return static_cast<float>(v % 3) * std::ldexp(1.0f, static_cast<int>(v % 41) - 30); }},
  };
  for (const Case& c : cases)
  {
    std::uint32_t state = 12345;
    std::vector<std::vector<float>> rows(40, std::vector<float>(37));
    for (auto& row : rows)
      for (float& z : row)
      {
        state = state * 1664525u + 1013904223u;
        z = c.height(state >> 8);
      }
    rows[10][10] = NDV;
    rows[11][10] = NDV;
    const QelRaster dem = raster_from_rows(rows, 30);
    float flat = 0;
    const std::vector<float> filled_flat = cells(dem.fill(flat)), reference = reference_flood(dem, 0);
    ASSERT_TRUE(same_bits(filled_flat, reference)) << c.name << ": bit for bit without a minimum slope";
    EXPECT_EQ(filled_flat, spill_surface_by_relaxation(dem)) << c.name;
    float min_slope = 0.001f;
    const QelRaster sloped = dem.fill(min_slope);
    EXPECT_GT(expect_drains_by_increments(dem, sloped, 0.001f, c.name), 0u) << c.name;
    EXPECT_TRUE(same_bits(cells(sloped), reference_flood(dem, 0.001f))) << c.name << ": equal elevations in queue order";
  }
}

TEST(QelRasterFill, NaNCellsKeepTheirBitsAndAreTakenByTheirSign)
{
  // A row between outlets at 5 m inside a rim at 9 m, cells of size 10 and
  // a minimum slope of 0.01 (steps of 0.1 m). A NaN with its sign bit set
  // orders below every elevation: it is taken at the level that reached it,
  // 5 m, and raises its neighbour from there. One without orders above them
  // all: it is taken last, and its neighbour is raised along the row from
  // the far outlet.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float step = 0.01f * 10;
  const struct
  {
    const char* name;
    float cell;
    std::vector<float> raised;
  } cases[] = {
      {"sign bit set", -nan, {step + 5.0f, step + (step + 5.0f), step + 5.0f}},
      {"sign bit clear", nan, {step + (step + (step + 5.0f)), step + (step + 5.0f), step + 5.0f}},
  };
  for (const auto& c : cases)
  {
    const QelRaster dem = raster_from_rows({{9, 9, 9, 9, 9, 9}, {5, c.cell, 1, 1, 1, 5}, {9, 9, 9, 9, 9, 9}});
    float min_slope = 0.01f;
    std::vector<float> expected(18, 9);
    const float middle[6] = {5, c.cell, c.raised[0], c.raised[1], c.raised[2], 5};
    std::copy(middle, middle + 6, expected.begin() + 6);
    const std::vector<float> filled = cells(dem.fill(min_slope));
    EXPECT_TRUE(same_bits(filled, expected)) << c.name;
    EXPECT_TRUE(same_bits(filled, reference_flood(dem, 0.01f))) << c.name;
  }
}

TEST(QelRasterFill, MatchesAReferenceQueueBitForBitOnGeneratedTerrain)
{
  // Terrains made to stress the queue: many equal keys (integer heights,
  // flats, depressions nested in depressions), keys packed around the
  // boundaries of the queue's digits (every byte of the key, and the sign),
  // holes of nodata whose value is negative, zero or within the terrain's
  // range, NaN cells of either sign, and grids of one row, one column and
  // two. Each is filled without and with a minimum slope (with one, the
  // cell a raise comes from shows in its value) and compared with the
  // reference cell by cell, bit for bit.
  std::uint32_t state = 2024;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  // Keys on both sides of the boundary above a key whose lowest `bits` bits
  // are all set: half of them within a few hundred of it, half spread over
  // twice the span of those bits (a byte's both halves, below and above).
  auto near_boundary = [&](std::uint32_t high, int bits) {
    return [&next, high, bits](int, int) {
      const std::uint32_t boundary = (high | ((std::uint32_t(1) << bits) - 1)) + 1;
      const std::uint32_t span = std::uint32_t(1) << std::max(bits, 12);
      const std::uint32_t wide = next() << 8 ^ next();
      return float_of_key(next() % 2 ? boundary - 300 + next() % 600 : boundary - span + wide % (2 * span));
    };
  };
  struct Terrain
  {
    const char* name;
    std::function<float(int, int)> height;
  };
  const Terrain terrains[] = {
      {"integer heights", [&](int, int) { return static_cast<float>(next() % 6); }},
      {"nested depressions",
       [&](int r, int c) {
         // A bowl around (12, 12) with a ring at 9 m holding an inner bowl,
         // on a plain that rises to the east, and flats in steps of 2 m.
         const int d = std::max(std::abs(r - 12), std::abs(c - 12));
         const float plain = static_cast<float>(2 * (c / 5));
         if (d == 8)
           return 9.0f;
         if (d == 4)
           return 7.0f;
         if (d < 8)
           return d < 4 ? 1.0f + static_cast<float>(next() % 2) : 4.0f;
         return plain;
       }},
      {"across the lowest byte", near_boundary(key_of(300.0f), 8)},
      {"across the second byte", near_boundary(key_of(300.0f), 16)},
      {"across the third byte", near_boundary(key_of(300.0f), 24)},
      {"across the sign", near_boundary(0x7FFFFFFFu, 0)},
      {"negative and positive",
       [&](int, int) {
         const float z = static_cast<float>(static_cast<int>(next() % 9) - 4) * 0.5f;
         return z == 0 && next() % 2 ? -0.0f : z;
       }},
      {"tiny and huge",
       [&](int, int) {
         const float magnitude = std::ldexp(1.0f, static_cast<int>(next() % 240) - 140);
         return next() % 2 ? magnitude : -magnitude;
       }},
  };
  const struct
  {
    int nrows, ncols;
  } shapes[] = {{1, 1}, {1, 61}, {57, 1}, {2, 9}, {24, 31}, {40, 33}};
  const float nodata_values[] = {-9999.0f, 0.0f, 2.0f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Terrain& terrain : terrains)
    for (const auto& shape : shapes)
      for (const float ndv : nodata_values)
      {
        std::vector<float> heights;
        for (int r = 0; r < shape.nrows; ++r)
          for (int c = 0; c < shape.ncols; ++c)
          {
            float z = terrain.height(r, c);
            if (z == ndv || next() % 40 == 0)
              z = ndv;
            heights.push_back(z);
          }
        if (heights.size() > 8)
        {
          heights[heights.size() / 3] = nan;
          heights[heights.size() / 2] = -nan;
        }
        const QelRaster dem = qeltest::raster_of(shape.nrows, shape.ncols, heights, ndv, 0, 0, 10);
        for (const float min_slope : {0.0f, 0.001f})
        {
          float slope = min_slope;
          const std::vector<float> filled = cells(dem.fill(slope));
          EXPECT_TRUE(same_bits(filled, reference_flood(dem, min_slope)))
              << terrain.name << ", " << shape.nrows << " x " << shape.ncols << ", nodata " << ndv << ", slope "
              << min_slope;
        }
      }
}

TEST(QelRasterFill, SlopesFollowedUpFromTheFloodMatchTheReferenceWhereEqualElevationsMeet)
{
  // Without NaN cells the fill follows slopes up from the cells it takes and
  // queues only raised cells and the rims they may spill over. Terrains whose
  // equal elevations meet those queued cells in one level (quantised
  // heights, lakes at one level with several outlets, pits in a tilted
  // plane, values packed within a few units of the key) must still come out
  // in the plain flood's order; grids of integers, which give the order up,
  // fill by the plain flood. Each is filled without and with a minimum
  // slope, and with increments that round away at 3000 m.
  std::uint32_t state = 77;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  struct Terrain
  {
    const char* name;
    float base;
    std::function<float(int, int)> height;
  };
  const Terrain terrains[] = {
      {"quantised hills", 100,
       [&](int r, int c) {
         const float hill = std::sin(0.37f * static_cast<float>(r)) * 3 + std::cos(0.29f * static_cast<float>(c)) * 3;
         return std::round((hill + static_cast<float>(next() % 100) * 0.02f) * 4) / 4;
       }},
      {"lakes at one level with several outlets", 50,
       [&](int r, int c) {
         // Square lakes at 5 m inside rims at 8 m with gaps at 5 m on two or
         // three sides; the land between falls to the west.
         const int lr = r % 12, lc = c % 12;
         if (lr == 0 || lc == 0 || lr == 11 || lc == 11)
           return (lr == 6 || lc == 6) && (r / 12 + c / 12) % 2 == 0 ? 5.0f : 8.0f;
         if (lr == 1 || lc == 1 || lr == 10 || lc == 10)
           return 5.0f;
         return 5.0f - static_cast<float>(next() % 3);
       }},
      {"pits in a tilted plane", 200,
       [&](int r, int c) {
         const float plane = 0.5f * static_cast<float>(c) + 0.25f * static_cast<float>(r);
         return next() % 7 == 0 ? plane - 3 : plane + static_cast<float>(next() % 1000) * 1e-3f;
       }},
      {"keys within a few units", 300,
       [&](int, int) { return float_of_key(key_of(300.0f) + next() % 48) - 300; }},
      {"integer heights", 0, [&](int, int) { return static_cast<float>(next() % 5); }},
  };
  const struct
  {
    int nrows, ncols;
  } shapes[] = {{1, 40}, {37, 1}, {3, 3}, {36, 36}, {61, 47}};
  std::size_t compared = 0;
  for (const Terrain& terrain : terrains)
    for (const auto& shape : shapes)
      for (const float base : {terrain.base, 3000.0f})
      {
        std::vector<float> heights;
        for (int r = 0; r < shape.nrows; ++r)
          for (int c = 0; c < shape.ncols; ++c)
            heights.push_back(next() % 50 == 0 ? NDV : base + terrain.height(r, c));
        for (const float cellsize : {10.0f, 1.0f})
        {
          const QelRaster dem = qeltest::raster_of(shape.nrows, shape.ncols, heights, NDV, 0, 0, cellsize);
          for (const float min_slope : {0.0f, 0.001f, 0.00001f})
          {
            const std::string label = std::string(terrain.name) + ", " + std::to_string(shape.nrows) + " x " +
                                      std::to_string(shape.ncols) + " from " + std::to_string(base) + " m, cells " +
                                      std::to_string(cellsize) + ", slope " + std::to_string(min_slope);
            float slope = min_slope;
            const QelRaster filled = dem.fill(slope);
            ASSERT_TRUE(same_bits(cells(filled), reference_flood(dem, min_slope))) << label;
            // Increments of 1e-5 round away at these heights.
            if (min_slope == 0.001f)
              expect_drains_by_increments(dem, filled, min_slope, label);
            ++compared;
          }
        }
      }
  EXPECT_EQ(compared, 5u * 5u * 2u * 2u * 3u);

  // A plane tilted to one corner, with pits: the trace up it runs as one
  // front wider than the fill keeps for a grid of this size, and the cells
  // beyond are queued instead.
  const int side = 180;
  std::vector<float> plane;
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c)
      plane.push_back(next() % 997 == 0 ? 5.0f : 10.0f + 0.37f * static_cast<float>(r) + 0.11f * static_cast<float>(c));
  const QelRaster dem = qeltest::raster_of(side, side, plane, NDV, 0, 0, 10);
  for (const float min_slope : {0.0f, 0.001f})
  {
    float slope = min_slope;
    EXPECT_TRUE(same_bits(cells(dem.fill(slope)), reference_flood(dem, min_slope))) << "plane, slope " << min_slope;
  }
}

TEST(QelRasterFill, FlatFillIsTheUniqueSpillSurfaceOfTheExampleDEM)
{
  const QelRaster dem = example_dem();
  float flat = 0;
  const std::vector<float> filled = cells(dem.fill(flat)), original = cells(dem);
  EXPECT_EQ(filled, spill_surface_by_relaxation(dem));
  std::size_t raised = 0;
  for (std::size_t i = 0; i < filled.size(); ++i)
    raised += filled[i] != original[i];
  EXPECT_GT(raised, 1000u) << "the DEM has depressions to fill";
}

TEST(QelRasterFill, EveryFilledCellDrainsOnTheExampleDEM)
{
  const QelRaster dem = example_dem();
  float min_slope = 0.0001f;
  QelRaster filled = dem.fill(min_slope);
  const float ndv = static_cast<float>(dem.get_NoDataValue());
  int data_cells = 0;
  for (int r = 0; r < dem.get_NRows(); ++r)
    for (int c = 0; c < dem.get_NCols(); ++c)
    {
      const float z = filled.get_data_element(r, c);
      ASSERT_EQ(z == ndv, dem.get_data_element(r, c) == ndv) << "nodata cells stay nodata";
      if (z == ndv)
        continue;
      ++data_cells;
      ASSERT_GE(z, dem.get_data_element(r, c)) << "filling only raises";
    }
  const QelFlowInfo flow(filled);
  EXPECT_EQ(flow.get_NDataNodes(), data_cells);
  long drained = 0;
  for (int base_level : flow.get_BaseLevelNodes())
  {
    const int r = flow.row_of_node(base_level), c = flow.col_of_node(base_level);
    bool outlet = r == 0 || c == 0 || r == dem.get_NRows() - 1 || c == dem.get_NCols() - 1;
    for (int k = 0; k < 8 && !outlet; ++k)
      outlet = filled.get_data_element(r + QelD8::RowOffset[k], c + QelD8::ColOffset[k]) == ndv;
    ASSERT_TRUE(outlet) << "a cell without a lower receiver inside the data at " << r << "," << c;
    drained += flow.get_NContributingNodes()[base_level];
  }
  EXPECT_EQ(drained, data_cells);
}

TEST(QelRasterFill, AnyNodataValueWorks)
{
  // The same terrain (pits around a one-cell hole) with nodata values that
  // are also state codes, row indices or elevations of the terrain's range.
  const std::vector<std::vector<float>> terrain = {{19, 19, 19, 19, 19, 19}, {19, 14, 15, 18, 13, 19},
                                                   {19, 16, -1, 17, 12, 19}, {19, 18, 17, 11, 15, 19},
                                                   {19, 11, 16, 13, 18, 19}, {19, 19, 19, 19, 19, 19}};
  for (float min_slope : {0.0f, 0.0001f})
  {
    std::vector<float> reference;
    for (float ndv : {-9999.0f, 0.0f, 1.0f, 2.0f, 3.0f, 100.0f})
    {
      std::vector<std::vector<float>> rows = terrain;
      rows[2][2] = ndv;
      const QelRaster dem = raster_from_rows(rows, 10, ndv);
      float slope = min_slope;
      std::vector<float> filled = cells(dem.fill(slope));
      EXPECT_EQ(filled[2 * 6 + 2], ndv);
      filled[2 * 6 + 2] = -1;
      if (reference.empty())
        reference = filled;
      EXPECT_EQ(filled, reference) << "nodata " << ndv << ", slope " << min_slope;
    }
    // Cells beside the hole are outlets and keep their values; the pits at
    // 11 drain over them.
    EXPECT_EQ(reference[1 * 6 + 1], 14);
    EXPECT_EQ(reference[3 * 6 + 3], 11);
    EXPECT_GE(reference[4 * 6 + 1], 16) << "the pit at (4,1) fills to its rim";
  }
}

TEST(QelRasterFill, IslandsAndEmptyRasters)
{
  // An island of data inside nodata is flooded from its rim.
  const QelRaster island = raster_from_rows(
      {{NDV, NDV, NDV, NDV, NDV}, {NDV, 5, 5, 5, NDV}, {NDV, 5, 5, 5, NDV}, {NDV, 5, 5, 5, NDV}, {NDV, NDV, NDV, NDV, NDV}});
  float min_slope = 0.0001f;
  std::vector<float> expected = cells(island);
  // The rim keeps its values; the first seed popped reaches the centre diagonally.
  expected[2 * 5 + 2] = 0.0001f * 10 * 0.70710677f + 5;
  EXPECT_EQ(cells(island.fill(min_slope)), expected);

  const QelRaster empty = raster_from_rows({{NDV, NDV}, {NDV, NDV}});
  EXPECT_EQ(cells(empty.fill(min_slope)), cells(empty));

  const QelRaster no_cells;
  EXPECT_EQ(no_cells.fill(min_slope).get_NRows(), 0);
}

TEST(QelRasterFill, LongRampAndSpiralBuildAndFillWithoutRecursion)
{
  // A 1 x 10^6 ramp: the flow path holds every cell.
  const int length = 1000000;
  TNT::Array2D<float> ramp(1, length);
  for (int c = 0; c < length; ++c)
    ramp[0][c] = static_cast<float>(length - c);
  QelRaster ramp_dem(1, length, 0, 0, 1, NDV, ramp, {});
  float min_slope = 0.0001f;
  QelRaster filled_ramp = ramp_dem.fill(min_slope);
  const QelFlowInfo ramp_flow(filled_ramp);
  EXPECT_EQ(ramp_flow.get_NContributingNodes()[length - 1], length);

  // A 10^7-cell square spiral: a one-cell corridor between one-cell walls,
  // falling along its whole length to an exit on the northern edge.
  const int n = 3163;
  const float wall = 2e7f;
  std::vector<std::int8_t> corridor(static_cast<std::size_t>(n) * n, 0);
  auto at = [&](int r, int c) { return static_cast<std::size_t>(r) * n + c; };
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      corridor[at(r, c)] = std::min(std::min(r, c), std::min(n - 1 - r, n - 1 - c)) % 2;
  corridor[at(0, 1)] = 1;
  for (int d = 1; d + 2 < n / 2; d += 2)
  {
    corridor[at(d, d + 1)] = 0;      // the ring is closed beside its entry ...
    corridor[at(d + 1, d + 2)] = 1;  // ... and opens into the next ring at its end
  }
  // Elevation: distance along the corridor from the exit (breadth first).
  TNT::Array2D<float> spiral(n, n, wall);
  std::vector<std::size_t> frontier = {at(0, 1)}, next_frontier;
  spiral[0][1] = 0;
  std::size_t corridor_cells = 1, deepest = at(0, 1);
  for (float distance = 1; !frontier.empty(); ++distance)
  {
    next_frontier.clear();
    for (std::size_t cell : frontier)
    {
      const int r = static_cast<int>(cell / n), c = static_cast<int>(cell % n);
      const int dr[4] = {-1, 0, 1, 0}, dc[4] = {0, 1, 0, -1};
      for (int k = 0; k < 4; ++k)
      {
        const int rr = r + dr[k], cc = c + dc[k];
        if (rr < 0 || cc < 0 || rr >= n || cc >= n || !corridor[at(rr, cc)] || spiral[rr][cc] != wall)
          continue;
        spiral[rr][cc] = distance;
        next_frontier.push_back(at(rr, cc));
        deepest = at(rr, cc);
        ++corridor_cells;
      }
    }
    frontier.swap(next_frontier);
  }
  ASSERT_GT(corridor_cells, 4000000u);
  QelRaster spiral_dem(n, n, 0, 0, 1, NDV, spiral, {});
  QelRaster filled_spiral = spiral_dem.fill(min_slope);
  EXPECT_EQ(filled_spiral.get_data_element(static_cast<int>(deepest / n), static_cast<int>(deepest % n)),
            spiral[deepest / n][deepest % n]) << "a falling corridor needs no filling";
  const QelFlowInfo spiral_flow(filled_spiral);
  // Diagonal steps cut the corridor's corners, so the path is a little shorter.
  const std::vector<int> path = spiral_flow.get_flow_path(spiral_flow.get_NodeIndex()[deepest / n][deepest % n]);
  EXPECT_GT(path.size(), corridor_cells * 9 / 10);
  EXPECT_EQ(path.back(), spiral_flow.get_NodeIndex()[0][1]);
}

// ===========================================================================
// Older filling
// ===========================================================================

TEST(QelRasterFill, OlderFillRaisesPitsAndFlats)
{
  struct Case
  {
    const char* name;
    std::vector<std::vector<float>> rows;
    float expected_centre;
  };
  const Case cases[] = {
      {"deep pit rises by at most 10.001", {{20, 20, 20}, {20, 0, 20}, {20, 20, 20}}, 0 + 10.0f + 0.001f},
      {"shallow pit rises 0.001 above its lowest neighbour", {{9, 9, 9}, {9, 5, 7}, {9, 9, 9}}, 5 + 2.0f + 0.001f},
      {"flat cell rises by 0.001", {{9, 9, 9}, {9, 5, 5}, {9, 9, 9}}, 5 + 0.0f + 0.001f},
      {"cell with a lower neighbour stays", {{9, 9, 9}, {9, 5, 4}, {9, 9, 9}}, 5},
      {"cell beside nodata stays", {{9, 9, NDV}, {9, 5, 9}, {9, 9, 9}}, 5},
  };
  for (const Case& c : cases)
  {
    const QelRaster dem = raster_from_rows(c.rows);
    QelRecordedReport report;
    const QelRaster filled = dem.fill();
    EXPECT_EQ(filled.get_data_element(1, 1), c.expected_centre) << c.name;
    EXPECT_EQ(report.text(), "N_rows is: 3 3\nData rows: 3 cols: 3\n\rRow = 2 / 3    \n") << c.name;
    EXPECT_EQ(report.text(QelReportChannel::Notice), "N_rows is: 3 3\nData rows: 3 cols: 3\n") << c.name;
    EXPECT_EQ(report.text(QelReportChannel::Progress), "\rRow = 2 / 3    \n") << c.name;
    EXPECT_EQ(dem.get_data_element(1, 1), c.rows[1][1]) << "the caller's raster is unchanged";
  }
}

TEST(QelRasterFill, OlderFillVisitsInTheRecursiveOrder)
{
  std::uint32_t state = 99;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
  };
  for (int trial = 0; trial < 20; ++trial)
  {
    std::vector<std::vector<float>> rows(9, std::vector<float>(8));
    for (auto& row : rows)
      for (float& z : row)
        z = static_cast<float>(next() % 5) * 0.5f;
    if (trial % 3 == 0)
      rows[4][4] = NDV;
    std::vector<std::vector<float>> expected = rows;
    for (int i = 1; i < 8; ++i)
      for (int j = 1; j < 7; ++j)
      {
        bool all_data = true;
        for (int di = -1; di <= 1; ++di)
          for (int dj = -1; dj <= 1; ++dj)
            all_data = all_data && expected[i + di][j + dj] != NDV;
        if (all_data)
          recursive_fill_iterator(expected, i, j, NDV);
      }
    const QelRecordedReport quiet;
    const QelRaster filled = raster_from_rows(rows).fill();
    EXPECT_EQ(cells(filled), cells(raster_from_rows(expected))) << "trial " << trial;
  }
}

TEST(QelRasterFill, OlderFillOnALargeFlatRunsWithoutRecursion)
{
  const QelRaster flat = raster_from_rows(std::vector<std::vector<float>>(300, std::vector<float>(300, 50)));
  const QelRecordedReport quiet;
  const QelRaster filled = flat.fill();
  // Afterwards every interior cell has a strictly lower neighbour.
  for (int r = 1; r < 299; ++r)
    for (int c = 1; c < 299; ++c)
    {
      float lowest = filled.get_data_element(r, c);
      for (int k = 0; k < 8; ++k)
        lowest = std::min(lowest, filled.get_data_element(r + QelD8::RowOffset[k], c + QelD8::ColOffset[k]));
      ASSERT_LT(lowest, filled.get_data_element(r, c)) << r << "," << c;
    }
}
