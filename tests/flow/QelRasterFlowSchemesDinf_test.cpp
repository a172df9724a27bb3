// D-infinity: directions and areas on planes of known aspect, facet ties and
// nodata facets, the accumulation order against a recursive rendering, unit
// conversions, watersheds, area conservation on the example DEM, and long
// flow paths.
#include "raster/QelRaster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "TestRasters.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

using qeltest::on_ring;
using qeltest::raster_from_rows;

namespace
{
const float NDV = -9999;

// z = east_rise x easting + north_rise x northing at the cell centres.
QelRaster plane(int nrows, int ncols, float cellsize, float east_rise, float north_rise)
{
  TNT::Array2D<float> z(nrows, ncols);
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      const float easting = (c + 0.5f) * cellsize;
      const float northing = (nrows - r - 0.5f) * cellsize;
      z[r][c] = 1000 + east_rise * easting + north_rise * northing;
    }
  return QelRaster(nrows, ncols, 0, 0, cellsize, NDV, z, {});
}

bool drains_into(int dr, int dc, float d)
{
  if (!(d >= 0 && d <= 360))
    return false;
  const float lo[3][3] = {{90, 135, 180}, {45, 0, 225}, {0, 315, 270}};
  const float hi[3][3] = {{180, 225, 270}, {135, 0, 315}, {90, 45, 360}};
  if (dr == 1 && dc == 0)
    return d > 315 || d < 45;
  return d > lo[dr + 1][dc + 1] && d < hi[dr + 1][dc + 1];
}

// The area of a direction grid counted the plain way: each cell with a
// direction tests its eight neighbours with drains_into for its donor count,
// then the recursion runs from every cell without donors, in row-major order,
// each call finishing its first receiver before its second. It keeps every
// read inside the grid, so the grid may hold directions on its outer ring,
// and it takes any nodata value.
struct PlainDinf
{
  TNT::Array2D<float> check, area, dir;
  float ndv;
  bool inside(int r, int c) const { return r >= 0 && r < dir.dim1() && c >= 0 && c < dir.dim2(); }
  void pass(int r, int c, float share, float a)
  {
    if (!(share > 0) || !inside(r, c) || area[r][c] == ndv)
      return;
    area[r][c] += share * a;
    check[r][c] -= 1;
    if (check[r][c] == 0)
      accumulate(r, c);
  }
  void accumulate(int row, int col)
  {
    const float a = area[row][col];
    const float b = dir[row][col];
    check[row][col] = -1;
    if (b < 0)
      return;
    const int first[8][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};
    const int second[8][2] = {{-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};
    int s = -1;
    for (int k = 0; k < 8 && s < 0; ++k)
      if (b >= 45.0f * k && b < (k == 7 ? 361.0f : 45.0f * (k + 1)))
        s = k;
    if (s < 0)
      return;
    const float high = s == 7 ? 360.0f : 45.0f * (s + 1);
    const float p2 = (b - 45.0f * s) / 45.0f;
    pass(row + first[s][0], col + first[s][1], (high - b) / 45.0f, a);
    pass(row + second[s][0], col + second[s][1], p2, a);
  }
};

TNT::Array2D<float> plain_area(const TNT::Array2D<float>& dir, float ndv)
{
  const int rows = dir.dim1(), cols = dir.dim2();
  // A cell without a direction can never reach a zero count, except where
  // the nodata value is 0 itself.
  PlainDinf plain{TNT::Array2D<float>(rows, cols, ndv == 0 ? 0.0f : -128.0f), TNT::Array2D<float>(rows, cols, 1.0f),
                  dir, ndv};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
    {
      if (dir[r][c] == ndv)
      {
        plain.area[r][c] = ndv;
        continue;
      }
      int donors = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          if ((dr || dc) && plain.inside(r + dr, c + dc) && drains_into(dr, dc, dir[r + dr][c + dc]))
            ++donors;
      plain.check[r][c] = static_cast<float>(donors);
    }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (plain.check[r][c] == 0)
        plain.accumulate(r, c);
  return plain.area;
}

// The area that leaves the grid (shares sent to nodata or the outer ring)
// plus the area held by cells without a descending facet.
double area_at_outlets(const TNT::Array2D<float>& dir, const TNT::Array2D<float>& area, float ndv)
{
  const int first[8][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};
  const int second[8][2] = {{-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};
  double out = 0;
  for (int r = 0; r < dir.dim1(); ++r)
    for (int c = 0; c < dir.dim2(); ++c)
    {
      const float b = dir[r][c];
      if (b == ndv)
        continue;
      if (b < 0)
      {
        out += area[r][c];
        continue;
      }
      const int s = std::min(static_cast<int>(b / 45.0f), 7);
      const float high = s == 7 ? 360.0f : 45.0f * (s + 1);
      const double p1 = (high - b) / 45.0f, p2 = (b - 45.0f * s) / 45.0f;
      if (area[r + first[s][0]][c + first[s][1]] == ndv)
        out += p1 * area[r][c];
      if (area[r + second[s][0]][c + second[s][1]] == ndv)
        out += p2 * area[r][c];
    }
  return out;
}

long long cells_with_area(const TNT::Array2D<float>& area, float ndv)
{
  long long n = 0;
  for (int r = 0; r < area.dim1(); ++r)
    for (int c = 0; c < area.dim2(); ++c)
      n += area[r][c] != ndv ? 1 : 0;
  return n;
}
}  // namespace

TEST(QelRasterDinf, PlanesOfKnownAspectGiveExactDirections)
{
  struct Case
  {
    const char* name;
    float east_rise, north_rise, azimuth;
  };
  // Flow runs down the plane: a plane rising to the west falls to the east.
  const std::vector<Case> cases = {
      {"falling east", -0.1f, 0, 90},     {"falling north", 0, -0.1f, 360},   {"falling west", 0.1f, 0, 270},
      {"falling south", 0, 0.1f, 180},    {"falling north-east", -0.1f, -0.1f, 45},
      {"falling south-east", -0.1f, 0.1f, 135}, {"falling south-west", 0.1f, 0.1f, 225},
      {"falling north-west", 0.1f, -0.1f, 315},
      // Descent towards (east 1, north tan 30): 60 degrees from north.
      {"falling 60 degrees", -0.1f, -0.1f * std::tan(30 * 3.14159265f / 180), 60},
  };
  for (const Case& c : cases)
  {
    const QelRaster dem = plane(6, 7, 10, c.east_rise, c.north_rise);
    const TNT::Array2D<float> dir = dem.D_inf_FlowDir();
    for (int r = 0; r < 6; ++r)
      for (int col = 0; col < 7; ++col)
      {
        if (on_ring(r, col, 6, 7))
          EXPECT_EQ(dir[r][col], NDV) << c.name;
        else
          EXPECT_NEAR(dir[r][col], c.azimuth, 0.05f) << c.name << " at " << r << "," << col;
      }
  }
  // The cardinal and diagonal directions are exact, north being 360, never 0.
  EXPECT_EQ(plane(5, 5, 10, -1, 0).D_inf_FlowDir()[2][2], 90.0f);
  EXPECT_EQ(plane(5, 5, 10, 0, -1).D_inf_FlowDir()[2][2], 360.0f);
  EXPECT_EQ(plane(5, 5, 10, -1, -1).D_inf_FlowDir()[2][2], 45.0f);
}

TEST(QelRasterDinf, PlanesOfKnownAspectGiveExactAreas)
{
  // Falling east: 1, 2, 3, ... cells from the first interior column.
  const QelRaster east = plane(5, 6, 10, -0.1f, 0).D_inf();
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c)
    {
      if (on_ring(r, c, 5, 6))
        EXPECT_EQ(east.get_data_element(r, c), NDV);
      else
        EXPECT_EQ(east.get_data_element(r, c), static_cast<float>(c)) << r << "," << c;
    }
  // Falling north: counted from the southern interior row.
  const QelRaster north = plane(6, 5, 10, 0, -0.1f).D_inf();
  for (int r = 1; r < 5; ++r)
    EXPECT_EQ(north.get_data_element(r, 2), static_cast<float>(5 - r));
  // Falling north-east: each cell gathers its south-west diagonal within the interior.
  const QelRaster north_east = plane(7, 8, 10, -0.1f, -0.1f).D_inf();
  for (int r = 1; r < 6; ++r)
    for (int c = 1; c < 7; ++c)
      EXPECT_EQ(north_east.get_data_element(r, c), static_cast<float>(std::min(6 - r, c))) << r << "," << c;
  // At 60 degrees two thirds go north-east and one third east; the area
  // that leaves the interior is its number of cells.
  const QelRaster oblique = plane(9, 9, 10, -0.1f, -0.1f * std::tan(30 * 3.14159265f / 180));
  const TNT::Array2D<float> dir = oblique.D_inf_FlowDir();
  const QelRaster area = oblique.D_inf_FlowArea(dir);
  EXPECT_NEAR(area_at_outlets(dir, area.get_RasterData(), NDV), 49.0, 1e-3);
  EXPECT_NEAR(area.get_data_element(7, 1), 1.0f, 1e-6);
  EXPECT_NEAR(area.get_data_element(7, 2), 1.0f + 1.0f / 3, 1e-3);
}

TEST(QelRasterDinf, FacetTiesNodataFacetsAndPits)
{
  // North and west neighbours equally lower, the diagonals higher: facets 1
  // and 2 point north, facets 3 and 4 west; the later facet wins.
  const QelRaster tie = raster_from_rows({{9, 9, 9, 9, 9}, {9, 9, 4, 9, 9}, {9, 4, 5, 9, 9}, {9, 9, 9, 9, 9},
                                          {9, 9, 9, 9, 9}});
  EXPECT_EQ(tie.D_inf_FlowDir()[2][2], 270.0f);
  // With the west neighbour nodata, the west facets are ignored: north wins.
  const QelRaster beside_nodata = raster_from_rows({{9, 9, 9, 9, 9}, {9, 9, 4, 9, 9}, {9, NDV, 5, 9, 9},
                                                    {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}});
  EXPECT_EQ(beside_nodata.D_inf_FlowDir()[2][2], 360.0f);
  EXPECT_EQ(beside_nodata.D_inf_FlowDir()[2][1], NDV);
  // A cell with no lower neighbour gets -1 and keeps what drains to it:
  // itself and its three interior neighbours.
  const QelRaster pit = raster_from_rows({{9, 9, 9, 9}, {9, 1, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}});
  EXPECT_EQ(pit.D_inf_FlowDir()[1][1], -1.0f);
  EXPECT_EQ(pit.D_inf().get_data_element(1, 1), 4.0f);
  // A direction of exactly 45 sends everything north-east, 360 everything north.
  TNT::Array2D<float> dir(4, 4, NDV);
  dir[2][1] = 45;
  dir[1][2] = -1;
  dir[2][2] = 360;
  dir[1][1] = -1;
  const QelRaster area = pit.D_inf_FlowArea(dir);
  EXPECT_EQ(area.get_data_element(1, 2), 3.0f);
  EXPECT_EQ(area.get_data_element(1, 1), 1.0f);
}

TEST(QelRasterDinf, AccumulationAddsInTheOrderOfTheRecursion)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(0, 3);
  for (int trial = 0; trial < 3; ++trial)
  {
    TNT::Array2D<float> z(40, 50);
    for (int r = 0; r < 40; ++r)
      for (int c = 0; c < 50; ++c)
        z[r][c] = 0.7f * r + 0.3f * c + noise(random);
    z[10][10] = NDV;
    float min_slope = 0.0001f;
    const QelRaster dem = QelRaster(40, 50, 0, 0, 10, NDV, z, {}).fill(min_slope);
    const TNT::Array2D<float> dir = dem.D_inf_FlowDir();
    const TNT::Array2D<float> expected = plain_area(dir, NDV);
    const QelRaster area = dem.D_inf_FlowArea(dir);
    for (int r = 0; r < 40; ++r)
      for (int c = 0; c < 50; ++c)
        ASSERT_EQ(area.get_data_element(r, c), expected[r][c]) << r << "," << c;
    // D_infAccum itself, called on one source, changes the caller's grids.
    TNT::Array2D<float> check(40, 50, NDV), cells(40, 50, 1.0f);
    check[5][5] = 0;
    dem.D_infAccum(5, 5, check, cells, dir);
    EXPECT_EQ(check[5][5], -1.0f);
  }
}

TEST(QelRasterDinf, UnitsConversionsAndDirectionRasters)
{
  TNT::Array2D<float> z = plane(5, 6, 10, -0.1f, 0).get_RasterData();
  z[2][3] = NDV;
  std::map<std::string, std::string> georef = {{"ENVI_map_info", "{UTM, 1, 1, 0, 50, 10, 10, 16, North, WGS-84}"}};
  const QelRaster dem(5, 6, 0, 0, 10, NDV, z, georef);
  const QelRaster cells = dem.D_inf();
  const QelRaster units = dem.D_inf_units();
  const std::vector<QelRaster> both = dem.D_inf_flowacc_DA();
  ASSERT_EQ(both.size(), 2u);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c)
    {
      const float n = cells.get_data_element(r, c);
      EXPECT_EQ(both[0].get_data_element(r, c), n);
      const float expected = n == NDV ? NDV : n * 100;
      EXPECT_EQ(units.get_data_element(r, c), expected);
      EXPECT_EQ(both[1].get_data_element(r, c), expected);
    }
  EXPECT_EQ(units.get_GeoReferencingStrings(), georef);
  // The conversion works in place: the raster called on holds square metres too.
  QelRaster converted = cells;
  const QelRaster in_metres = converted.D_inf_ConvertFlowToArea();
  EXPECT_EQ(converted.get_data_element(2, 2), 200.0f);
  EXPECT_EQ(in_metres.get_data_element(2, 2), 200.0f);
  EXPECT_EQ(converted.get_data_element(2, 3), NDV);
  // A direction grid becomes a raster sharing it.
  TNT::Array2D<float> dir = dem.D_inf_FlowDir();
  const QelRaster dir_raster = dem.write_dinf_flowdir_to_QelRaster(dir);
  dir[1][1] = 12;
  EXPECT_EQ(dir_raster.get_data_element(1, 1), 12.0f);
  EXPECT_EQ(dir_raster.get_GeoReferencingStrings(), georef);
}

TEST(QelRasterDinf, WatershedsTakeEveryCellDrainingInPart)
{
  const QelRaster dem = plane(5, 6, 10, -0.1f, 0);
  const QelRaster dir = dem.write_dinf_flowdir_to_QelRaster(dem.D_inf_FlowDir());
  const QelIndexRaster shed = dem.D_inf_watershed(dir, 2, 4);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c)
      EXPECT_EQ(shed.get_data_element(r, c), (r == 2 && c >= 1 && c <= 3) ? 1 : shed.get_NoDataValue())
          << r << "," << c;
  // Nothing drains into a cell of the first interior column.
  const QelIndexRaster none = dem.D_inf_watershed(dir, 2, 1);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c)
      EXPECT_EQ(none.get_data_element(r, c), none.get_NoDataValue());
  // At 60 degrees cells upslope on both sides send a part.
  const QelRaster oblique = plane(9, 9, 10, -0.1f, -0.1f * std::tan(30 * 3.14159265f / 180));
  const QelIndexRaster oblique_shed =
      oblique.D_inf_watershed(oblique.write_dinf_flowdir_to_QelRaster(oblique.D_inf_FlowDir()), 4, 4);
  EXPECT_EQ(oblique_shed.get_data_element(4, 3), 1);  // west, sends a third east
  EXPECT_EQ(oblique_shed.get_data_element(5, 3), 1);  // south-west, sends two thirds north-east
  EXPECT_EQ(oblique_shed.get_data_element(5, 4), oblique_shed.get_NoDataValue());
  EXPECT_EQ(oblique_shed.get_data_element(4, 4), oblique_shed.get_NoDataValue());
  // An outlet outside the raster is a warning and an empty watershed.
  QelRecordedReport report;
  const QelIndexRaster outside = dem.D_inf_watershed(dir, 9, 1);
  EXPECT_EQ(outside.get_data_element(2, 2), outside.get_NoDataValue());
  EXPECT_TRUE(report.has(QelReportChannel::Warning, "outside the raster")) << report.text();
}

TEST(QelRasterDinf, ExampleDEMAreaAtTheOutletsSumsToTheDataArea)
{
  const QelRaster raw(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
  float min_slope = 0.0001f;
  const QelRaster dem = raw.fill(min_slope);
  const TNT::Array2D<float> dir = dem.D_inf_FlowDir();
  const QelRaster area = dem.D_inf_FlowArea(dir);
  const TNT::Array2D<float> cells = area.get_RasterData();
  const long long n_cells = cells_with_area(cells, NDV);
  ASSERT_GT(n_cells, 100000);
  // Every cell counted once at the outlets (float sums: a relative 1e-4).
  EXPECT_NEAR(area_at_outlets(dir, cells, NDV) / n_cells, 1.0, 1e-4);
  // And in square metres.
  QelRaster in_metres = area;
  in_metres.D_inf_ConvertFlowToArea();
  const TNT::Array2D<float> metres = in_metres.get_RasterData();
  EXPECT_NEAR(area_at_outlets(dir, metres, NDV) / (n_cells * 3600.0), 1.0, 1e-4);
  long long below_one = 0;
  for (int r = 0; r < dem.get_NRows(); ++r)
    for (int c = 0; c < dem.get_NCols(); ++c)
      below_one += (cells[r][c] != NDV && cells[r][c] < 1.0f) ? 1 : 0;
  EXPECT_EQ(below_one, 0);
}

TEST(QelRasterDinf, LargePlaneAndLongPathsAccumulateWithoutRecursion)
{
  // A 3000 x 3000 plane tilted off the grid axes.
  const QelRaster tilted = plane(3000, 3000, 1, -0.3f, -0.1f);
  const TNT::Array2D<float> dir = tilted.D_inf_FlowDir();
  const QelRaster area = tilted.D_inf_FlowArea(dir);
  const long long n_cells = cells_with_area(area.get_RasterData(), NDV);
  EXPECT_EQ(n_cells, 2998LL * 2998LL);
  EXPECT_NEAR(area_at_outlets(dir, area.get_RasterData(), NDV) / n_cells, 1.0, 1e-3);

  // A single row falling east: one flow path of 10^7 - 2 cells.
  const int n = 10000000;
  TNT::Array2D<float> line(3, n, 0.0f);
  for (int c = 0; c < n; ++c)
  {
    line[0][c] = line[2][c] = 2e7f;
    line[1][c] = static_cast<float>(n - c);
  }
  const QelRaster ramp(3, n, 0, 0, 1, NDV, line, {});
  const QelRaster ramp_area = ramp.D_inf();
  EXPECT_EQ(ramp_area.get_data_element(1, n - 2), static_cast<float>(n - 2));
}

namespace
{
// The steepest-facet azimuth written out plainly: every descending facet's
// angle and slope, the angle clamped to the facet's two edges, the last of
// the steepest facets winning.
float reference_facet_azimuth(const TNT::Array2D<float>& z, int row, int col, float cellsize)
{
  struct Corner
  {
    int e1r, e1c, e2r, e2c, quarter, sign;
  };
  const Corner facets[8] = {{0, 1, -1, 1, 0, 1},  {-1, 0, -1, 1, 1, -1}, {-1, 0, -1, -1, 1, 1}, {0, -1, -1, -1, 2, -1},
                            {0, -1, 1, -1, 2, 1}, {1, 0, 1, -1, 3, -1},  {1, 0, 1, 1, 3, 1},    {0, 1, 1, 1, 4, -1}};
  const double quarter_pi = 0.7853981633974483;
  const float e0 = z[row][col];
  float best_slope = -9999999.0f, best_direction = 0.0f;
  for (const Corner& f : facets)
  {
    const float z1 = z[row + f.e1r][col + f.e1c], z2 = z[row + f.e2r][col + f.e2c];
    if (z1 == NDV || z2 == NDV || (e0 <= z1 && e0 <= z2))
      continue;
    const float diagonal = static_cast<float>(static_cast<double>(e0 - z2) / (cellsize * 1.4142135623730951));
    float r = 0.0f, s = 0.0f;
    if (e0 <= z1)
      r = 0.7853982f, s = diagonal;
    else if (e0 <= z2)
      r = 0.0f, s = (e0 - z1) / cellsize;
    else
    {
      float s1 = (e0 - z1) / cellsize;
      const float s2 = (z1 - z2) / cellsize;
      if (s1 == 0.0f)
        s1 = 0.00001f;
      r = std::atan(s2 / s1);
      s = std::sqrt(s1 * s1 + s2 * s2);
      if (r < 0.0f)
        r = 0.0f, s = s1;
      else if (static_cast<double>(r) > quarter_pi)
        r = 0.7853982f, s = diagonal;
    }
    if (s >= best_slope)
    {
      best_slope = s;
      best_direction =
          static_cast<float>(static_cast<double>(static_cast<float>(f.sign) * r) + f.quarter * 1.5707963267948966);
    }
  }
  if (best_slope <= 0.0f)
    return -1.0f;
  const float angle = static_cast<float>(std::round(best_direction * 57.29577951308232 * 10.0) / 10.0);
  float azimuth = 360.0f - angle + 90.0f;
  return azimuth > 360.0f ? azimuth - 360.0f : azimuth;
}
}  // namespace

// Rough ground of whole-metre and of fractional heights (ties, clamped and
// unclamped facets, nodata corners): every direction is the plain rule's.
TEST(QelRasterDinf, DirectionsOnRoughGroundFollowThePlainFacetRule)
{
  std::mt19937 generator(7);
  for (bool whole_metres : {true, false})
  {
    const int rows = 60, cols = 70;
    TNT::Array2D<float> z(rows, cols);
    std::uniform_real_distribution<float> height(0.0f, 12.0f);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
      {
        const float h = 0.3f * r + height(generator);
        z[r][c] = whole_metres ? std::floor(h) : h;
        if (generator() % 41 == 0)
          z[r][c] = NDV;
      }
    const QelRaster dem(rows, cols, 0, 0, 10, NDV, z, {});
    const TNT::Array2D<float> dir = dem.D_inf_FlowDir();
    int differing = 0, flowing = 0;
    for (int r = 1; r < rows - 1; ++r)
      for (int c = 1; c < cols - 1; ++c)
      {
        if (z[r][c] == NDV)
          continue;
        const float expected = reference_facet_azimuth(z, r, c, 10.0f);
        differing += dir[r][c] != expected;
        flowing += expected > 0.0f;
      }
    EXPECT_EQ(differing, 0) << (whole_metres ? "whole metres" : "fractional");
    EXPECT_GT(flowing, rows * cols / 2);
  }
}

namespace
{
// A direction drawn from the values whose donor counts are easy to get
// wrong: every multiple of 45 and its float neighbours, the ends of the
// valid range and beyond them, -1, NaN and the nodata value; otherwise an
// azimuth anywhere in [0, 360].
float awkward_direction(std::mt19937& random, float ndv)
{
  const float quiet_nan = std::numeric_limits<float>::quiet_NaN();
  switch (random() % 8)
  {
    case 0:
    {
      const float multiple = 45.0f * static_cast<float>(random() % 9);
      const int step = static_cast<int>(random() % 3) - 1;
      return step == 0 ? multiple : std::nextafter(multiple, step * 1000.0f);
    }
    case 1:
    {
      const float odd[] = {-1.0f, quiet_nan, -quiet_nan, 360.5f, 361.0f, 400.0f, -0.0f, 1e-30f, -1e-30f, ndv};
      return odd[random() % 10];
    }
    default:
      return std::uniform_real_distribution<float>(0.0f, 360.0f)(random);
  }
}
}  // namespace

// Any direction grid, ring included, against the plain neighbour-by-neighbour
// donor count: grids of one row, one column and odd shapes, three nodata
// values (0 counts as a direction where it is not the nodata value), and
// directions from filled and unfilled rough ground with nodata.
TEST(QelRasterDinf, AreasOfAnyDirectionGridMatchThePlainDonorCount)
{
  std::mt19937 random(59);
  const int shapes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 3}, {4, 7}, {13, 11}, {40, 50}};
  for (const float ndv : {-9999.0f, 0.0f, 1.0f})
    for (const auto& shape : shapes)
      for (int trial = 0; trial < 4; ++trial)
      {
        const int rows = shape[0], cols = shape[1];
        TNT::Array2D<float> dir(rows, cols);
        for (int r = 0; r < rows; ++r)
          for (int c = 0; c < cols; ++c)
            dir[r][c] = awkward_direction(random, ndv);
        const QelRaster frame(rows, cols, 0, 0, 10, ndv, TNT::Array2D<float>(rows, cols, 0.0f), {});
        const QelRaster area = frame.D_inf_FlowArea(dir);
        const TNT::Array2D<float> expected = plain_area(dir, ndv);
        for (int r = 0; r < rows; ++r)
          for (int c = 0; c < cols; ++c)
          {
            const float got = area.get_data_element(r, c);
            ASSERT_TRUE(got == expected[r][c] || (std::isnan(got) && std::isnan(expected[r][c])))
                << "nodata " << ndv << ", " << rows << " x " << cols << ", trial " << trial << ", cell " << r << ","
                << c << ": " << got << " instead of " << expected[r][c];
          }
      }

  for (const auto& shape : shapes)
  {
    const int rows = shape[0] + 2, cols = shape[1] + 2;
    TNT::Array2D<float> z(rows, cols);
    std::uniform_real_distribution<float> height(0.0f, 6.0f);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        z[r][c] = random() % 17 == 0 ? NDV : std::floor(0.4f * r + 0.2f * c + height(random));
    const QelRaster dem(rows, cols, 0, 0, 10, NDV, z, {});
    float min_slope = 0.0f;
    for (const QelRaster& ground : {dem, dem.fill(min_slope)})
    {
      const TNT::Array2D<float> dir = ground.D_inf_FlowDir();
      const QelRaster area = ground.D_inf();
      const TNT::Array2D<float> expected = plain_area(dir, NDV);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
          ASSERT_EQ(area.get_data_element(r, c), expected[r][c]) << rows << " x " << cols << ", cell " << r << "," << c;
    }
  }
}

// Every width from 1 to 13 (so that rows end in every position of a group
// of four cells), with flats, whole-metre ties, NaN and nodata heights and
// three cell sizes: each interior data cell has the plain rule's azimuth and
// every other cell the nodata value. Heights scaled down to a few of the
// smallest floats give drops whose slopes round to 0; scaled up to the
// largest, infinite drops and NaN angles.
TEST(QelRasterDinf, DirectionsOfEveryRowWidthFollowThePlainFacetRule)
{
  std::mt19937 generator(59);
  std::uniform_real_distribution<float> height(0.0f, 4.0f);
  for (const float scale : {1.0f, 1e-44f, 1e38f})
    for (const float cellsize : {10.0f, 0.5f, 30.0f})
      for (int cols = 1; cols <= 13; ++cols)
        for (const int rows : {1, 2, 3, 6})
        {
          TNT::Array2D<float> z(rows, cols);
          for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
            {
              const unsigned pick = generator() % 23;
              const float h = 0.2f * r - 0.1f * c + height(generator);
              z[r][c] = pick == 0 ? NDV : pick == 1 ? std::numeric_limits<float>::quiet_NaN()
                                      : pick < 8    ? 5.0f * scale
                                      : pick < 14   ? std::floor(h) * scale
                                                    : h * scale;
            }
          const QelRaster dem(rows, cols, 0, 0, cellsize, NDV, z, {});
          const TNT::Array2D<float> dir = dem.D_inf_FlowDir();
          for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
            {
              const bool interior = !on_ring(r, c, rows, cols) && z[r][c] != NDV;
              const float expected = interior ? reference_facet_azimuth(z, r, c, cellsize) : NDV;
              ASSERT_TRUE(dir[r][c] == expected || (std::isnan(dir[r][c]) && std::isnan(expected)))
                  << rows << " x " << cols << " at " << cellsize << " m, heights x " << scale << ", cell " << r << ","
                  << c << ": " << dir[r][c] << " instead of " << expected;
            }
        }
}
