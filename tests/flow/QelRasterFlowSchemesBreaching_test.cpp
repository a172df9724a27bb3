// Depression breaching: hand-known pits and dams, agreement with a plain
// rendering of the flood and its breach walks (no shortcuts), and the
// breached-then-filled example DEM draining everywhere.
#include "raster/QelRaster.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <queue>
#include <random>
#include <vector>

#include "TestRasters.hpp"
#include "TestSupport.hpp"

using qeltest::raster_from_rows;
using qeltest::rows_of;

namespace
{
const float NDV = -9999;

QelRaster example_dem() { return QelRaster(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading()); }

long long count_changed(const QelRaster& a, const QelRaster& b)
{
  long long changed = 0;
  for (int r = 0; r < a.get_NRows(); ++r)
    for (int c = 0; c < a.get_NCols(); ++c)
      if (a.get_data_element(r, c) != b.get_data_element(r, c))
        ++changed;
  return changed;
}

// The breaching as written, without shortcuts: back-links are cell numbers
// and every breach walk runs until a lower cell or the seed.
QelRaster plain_breaching(const QelRaster& dem)
{
  const int nrows = dem.get_NRows(), ncols = dem.get_NCols();
  const float ndv = static_cast<float>(dem.get_NoDataValue());
  TNT::Array2D<float> z = dem.get_RasterData();
  const TNT::Array2D<int> border = dem.find_cells_bordered_by_nodata().get_RasterData();
  std::vector<std::int64_t> link(static_cast<std::size_t>(nrows) * ncols, -1);
  std::vector<int> visited(link.size(), 0), pit(link.size(), 0);
  std::priority_queue<QelRaster::FillNode, std::vector<QelRaster::FillNode>, std::greater<QelRaster::FillNode>> open;
  long pits = 0;
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      if (z[r][c] == ndv)
        continue;
      if (border[r][c] == 1)
      {
        open.push({z[r][c], r, c});
        visited[r * ncols + c] = 1;
        continue;
      }
      float m = z[r - 1][c - 1];
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          if (dr || dc)
            m = std::min(m, z[r + dr][c + dc]);
      if (z[r][c] <= m)
      {
        z[r][c] = m;
        pit[r * ncols + c] = 1;
        ++pits;
      }
    }
  while (!open.empty())
  {
    const QelRaster::FillNode top = open.top();
    open.pop();
    const std::int64_t cell = static_cast<std::int64_t>(top.RowIndex) * ncols + top.ColIndex;
    if (pit[cell])
    {
      const float level = z[top.RowIndex][top.ColIndex];
      for (std::int64_t at = link[cell]; at >= 0; at = link[at])
      {
        float& v = z[static_cast<int>(at / ncols)][static_cast<int>(at % ncols)];
        if (v < level)
          break;
        v = level;
      }
      if (--pits == 0)
        break;
    }
    for (int dc = -1; dc <= 1; ++dc)
      for (int dr = -1; dr <= 1; ++dr)
      {
        const int r = top.RowIndex + dr, c = top.ColIndex + dc;
        if ((!dr && !dc) || r < 0 || r >= nrows || c < 0 || c >= ncols || z[r][c] == ndv || visited[r * ncols + c])
          continue;
        open.push({z[r][c], r, c});
        visited[r * ncols + c] = 2;
        link[r * ncols + c] = cell;
      }
  }
  return dem.QelRasterTemplate(z);
}

// A bumpy surface with terraces (many equal values, so flats and ties) and
// a nodata hole.
QelRaster terraced_surface(int nrows, int ncols, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> bump(0.0f, 8.0f);
  TNT::Array2D<float> z(nrows, ncols);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
      z[r][c] = std::floor(0.2f * r + bump(random));
  for (int r = nrows / 3; r < nrows / 3 + 3; ++r)
    for (int c = ncols / 2; c < ncols / 2 + 4; ++c)
      z[r][c] = NDV;
  return QelRaster(nrows, ncols, 0, 0, 10, NDV, z, {});
}

// Every data cell off the border grid has a strictly lower neighbour.
long long cells_without_lower_neighbour(const QelRaster& dem)
{
  const TNT::Array2D<int> border = dem.find_cells_bordered_by_nodata().get_RasterData();
  long long stuck = 0;
  for (int r = 1; r < dem.get_NRows() - 1; ++r)
    for (int c = 1; c < dem.get_NCols() - 1; ++c)
    {
      if (border[r][c] == 1 || dem.is_nodata(r, c))
        continue;
      bool lower = false;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          lower = lower || dem.get_data_element(r + dr, c + dc) < dem.get_data_element(r, c);
      stuck += lower ? 0 : 1;
    }
  return stuck;
}
}  // namespace

TEST(QelRasterBreaching, HandKnownPitsAndDams)
{
  struct Case
  {
    const char* name;
    std::vector<std::vector<float>> dem;
    std::vector<std::vector<float>> breached;
  };
  const std::vector<Case> cases = {
      {"no pit: unchanged",
       {{9, 8, 7, 6}, {9, 8, 7, 5}, {9, 8, 6, 4}, {9, 8, 7, 5}},
       {{9, 8, 7, 6}, {9, 8, 7, 5}, {9, 8, 6, 4}, {9, 8, 7, 5}}},
      // The pit ends at its lowest neighbour's level, which drains west.
      {"single-cell pit",
       {{5, 6, 7, 8, 9}, {4, 5, 6, 7, 8}, {3, 4, 1, 6, 7}, {4, 5, 6, 7, 8}, {5, 6, 7, 8, 9}},
       {{5, 6, 7, 8, 9}, {4, 5, 6, 7, 8}, {3, 4, 4, 6, 7}, {4, 5, 6, 7, 8}, {5, 6, 7, 8, 9}}},
      // Two bottom cells at one level behind a dam of 8: the pit rises to 4
      // and the dam is cut to 4; the cut stops at the first cell below 4.
      {"depression behind a dam",
       {{20, 20, 20, 20, 20, 20, 20},
        {20, 20, 20, 20, 20, 20, 20},
        {1, 2, 8, 4, 3, 4, 20},
        {20, 20, 20, 20, 20, 20, 20},
        {20, 20, 20, 20, 20, 20, 20}},
       {{20, 20, 20, 20, 20, 20, 20},
        {20, 20, 20, 20, 20, 20, 20},
        {1, 2, 4, 4, 4, 4, 20},
        {20, 20, 20, 20, 20, 20, 20},
        {20, 20, 20, 20, 20, 20, 20}}},
      // A pit beside nodata is a seed and is never raised; nodata stays.
      {"nodata makes seeds",
       {{5, 5, 5, 5, 5}, {5, 1, NDV, 5, 5}, {5, 5, 5, 5, 5}, {5, 5, 5, 5, 5}},
       {{5, 5, 5, 5, 5}, {5, 1, NDV, 5, 5}, {5, 5, 5, 5, 5}, {5, 5, 5, 5, 5}}},
  };
  for (const Case& c : cases)
  {
    const QelRaster dem = raster_from_rows(c.dem);
    const std::vector<std::vector<float>> before = rows_of(dem);
    EXPECT_EQ(rows_of(dem.Breaching_Lindsay2016()), c.breached) << c.name;
    EXPECT_EQ(rows_of(dem), before) << c.name << ": the raster called on changed";
  }
}

TEST(QelRasterBreaching, CutPathIsFlatToTheFirstLowerCellAndReachesTheSeed)
{
  // A long trench from a deep pit to the east edge over a ridge: every cell
  // on the flood's path up to the edge seed is cut to the pit's level.
  std::vector<std::vector<float>> rows(5, std::vector<float>(9, 30));
  rows[2] = {30, 30, 2, 6, 9, 12, 9, 7, 5};
  const QelRaster breached = raster_from_rows(rows).Breaching_Lindsay2016();
  // The pit rises to its lowest neighbour (6); the path east is cut to 6,
  // the edge seed 5 keeps its value.
  const std::vector<float> expected = {30, 30, 6, 6, 6, 6, 6, 6, 5};
  for (int c = 0; c < 9; ++c)
    EXPECT_EQ(breached.get_data_element(2, c), expected[c]) << "column " << c;
}

TEST(QelRasterBreaching, HeaderAndGeoreferencingAreKept)
{
  TNT::Array2D<float> z(4, 5, 3.0f);
  std::map<std::string, std::string> georef = {{"ENVI_map_info", "{UTM, 1, 1, 100, 200, 5, 5, 16, North, WGS-84}"}};
  const QelRaster dem(4, 5, 100, 180, 5, -99, z, georef);
  const QelRaster breached = dem.Breaching_Lindsay2016();
  EXPECT_EQ(breached.get_NRows(), 4);
  EXPECT_EQ(breached.get_NCols(), 5);
  EXPECT_EQ(breached.get_XMinimum(), 100);
  EXPECT_EQ(breached.get_YMinimum(), 180);
  EXPECT_EQ(breached.get_DataResolution(), 5);
  EXPECT_EQ(breached.get_NoDataValue(), -99);
  EXPECT_EQ(breached.get_GeoReferencingStrings(), georef);
  // An all-nodata raster and an empty one come back as they were.
  const QelRaster empty_data(3, 3, 0, 0, 1, NDV, TNT::Array2D<float>(3, 3, NDV), {});
  EXPECT_EQ(rows_of(empty_data.Breaching_Lindsay2016()), rows_of(empty_data));
}

TEST(QelRasterBreaching, MatchesThePlainFloodCellForCell)
{
  for (unsigned seed : {1u, 2u, 3u})
  {
    const QelRaster dem = terraced_surface(60, 75, seed);
    EXPECT_EQ(rows_of(dem.Breaching_Lindsay2016()), rows_of(plain_breaching(dem))) << "seed " << seed;
  }
  const QelRaster example = example_dem();
  EXPECT_EQ(count_changed(example.Breaching_Lindsay2016(), plain_breaching(example)), 0);
}

TEST(QelRasterBreaching, BreachedThenFilledExampleDrainsAndChangesFewerCellsThanFilling)
{
  const QelRaster dem = example_dem();
  float min_slope = 0.0001f;
  float no_slope = 0.0f;
  const QelRaster breached = dem.Breaching_Lindsay2016();
  const QelRaster breached_filled = breached.fill(min_slope);
  const QelRaster filled = dem.fill(min_slope);
  EXPECT_EQ(cells_without_lower_neighbour(breached_filled), 0);

  const long long by_breaching = count_changed(dem, breached);
  const long long by_filling = count_changed(dem, filled);
  const long long by_breaching_and_filling = count_changed(dem, breached_filled);
  const long long by_flat_filling = count_changed(dem, dem.fill(no_slope));
  const long long by_breaching_and_flat_filling = count_changed(dem, breached.fill(no_slope));
  std::cout << "example DEM cells changed: breaching " << by_breaching << ", breaching then filling "
            << by_breaching_and_filling << ", filling " << by_filling << "; with a flat fill: breaching then filling "
            << by_breaching_and_flat_filling << ", filling " << by_flat_filling << std::endl;
  EXPECT_GT(by_breaching, 0);
  EXPECT_LT(by_breaching, by_filling);
  EXPECT_LT(by_breaching, by_flat_filling);
  // Nodata cells are never changed, and no data cell becomes nodata.
  for (int r = 0; r < dem.get_NRows(); ++r)
    for (int c = 0; c < dem.get_NCols(); ++c)
      ASSERT_EQ(dem.is_nodata(r, c), breached.is_nodata(r, c));
}

TEST(QelRasterBreaching, LongSpiralTrenchBreachesWithoutRecursion)
{
  // A spiral trench of millions of cells behind walls.
  const int n = 2001;
  TNT::Array2D<float> z(n, n, 3e6f);
  std::vector<std::pair<int, int>> path;
  std::vector<std::uint8_t> on_path(static_cast<std::size_t>(n) * n, 0);
  const int dr[4] = {0, 1, 0, -1}, dc[4] = {1, 0, -1, 0};
  auto inside = [n](int r, int c) { return r >= 1 && r <= n - 2 && c >= 1 && c <= n - 2; };
  auto visited = [&](int r, int c) { return on_path[static_cast<std::size_t>(r) * n + c] != 0; };
  int r = 1, c = 1, d = 0;
  path.push_back({r, c});
  on_path[static_cast<std::size_t>(r) * n + c] = 1;
  for (;;)
  {
    bool moved = false;
    for (int turn = 0; turn < 2 && !moved; ++turn)
    {
      const int nd = (d + turn) % 4;
      const int r1 = r + dr[nd], c1 = c + dc[nd], r2 = r + 2 * dr[nd], c2 = c + 2 * dc[nd];
      if (inside(r1, c1) && !visited(r1, c1) && (!inside(r2, c2) || !visited(r2, c2)))
      {
        r = r1;
        c = c1;
        d = nd;
        path.push_back({r, c});
        on_path[static_cast<std::size_t>(r) * n + c] = 1;
        moved = true;
      }
    }
    if (!moved)
      break;
  }
  ASSERT_GT(path.size(), 1000000u);
  // Falling from the west edge into the spiral, with a pit at its inner
  // end: the only way out is back along the whole spiral.
  const float top = static_cast<float>(path.size() + 10);
  z[1][0] = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    z[path[i].first][path[i].second] = top - static_cast<float>(i);
  z[path.back().first][path.back().second] = -5;
  const QelRaster dem(n, n, 0, 0, 1, NDV, z, {});
  const QelRaster breached = dem.Breaching_Lindsay2016();
  // The pit rises to the cell before it, and everything from there back to
  // the edge is cut to that level.
  const float level = top - static_cast<float>(path.size() - 2);
  for (std::size_t i : {std::size_t(0), path.size() / 3, path.size() / 2, path.size() - 2, path.size() - 1})
    EXPECT_EQ(breached.get_data_element(path[i].first, path[i].second), level) << "path cell " << i;
  EXPECT_EQ(breached.get_data_element(1, 0), 0);
}
