// QelRaster shading: hillshade, self-shadowing, cast shadows and topographic
// shielding, checked on planes and spikes whose illumination is known.
#include "raster/QelRaster.hpp"
#include "TestRasters.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using qeltest::silently;
using qeltest::surface_raster;

namespace
{
constexpr float Ndv = -9999.0f;
constexpr double Pi = 3.141592653589793;

// A plane that descends toward the compass bearing `bearing` with gradient `gradient`.
QelRaster plane_descending_toward(int rows, int cols, float res, double bearing, double gradient)
{
  const double b = bearing * Pi / 180.0;
  return surface_raster(rows, cols, res, [=](double x, double y) {
    return 500.0 - gradient * (x * std::sin(b) + y * std::cos(b));
  });
}

template <typename Grid>
void expect_outer_ring_is_nodata(const Grid& grid, int rows, int cols)
{
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
    {
      if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1)
      {
        EXPECT_EQ(grid[r][c], Ndv) << r << "," << c;
      }
    }
}
}  // namespace

TEST(QelRasterHillshade, FlatGroundIsLitByTheCosineOfTheZenith)
{
  QelRaster flat = surface_raster(10, 10, 10, [](double, double) { return 100.0; });
  QelRaster shade;
  EXPECT_EQ(qeltest::noticed([&] { shade = flat.hillshade(); }),
            "Hillshading with altitude: 45, azimuth: 315 and z-factor: 1\n");
  const TNT::Array2D<float> s = shade.get_RasterData();
  expect_outer_ring_is_nodata(s, 10, 10);
  for (int r = 1; r < 9; ++r)
    for (int c = 1; c < 9; ++c)
      EXPECT_FLOAT_EQ(s[r][c], 180.31223f);
  EXPECT_EQ(shade.get_NRows(), 10);
  EXPECT_EQ(shade.get_DataResolution(), 10.0f);
}

// A plane facing the sun with a slope angle equal to the sun's zenith angle is
// lit head-on (255); turned by 90 degrees it gets 255 cos^2 45; facing away
// from the sun with a slope steeper than the altitude it is in shadow (0).
TEST(QelRasterHillshade, PlanesAreLitAccordingToTheirFacingAndTheSunAzimuth)
{
  struct Case
  {
    double sun_azimuth;
    double plane_bearing;
    double gradient;
    float expected;
  };
  const Case cases[] = {
      {315, 315, 1.0, 255.0f},  {0, 0, 1.0, 255.0f},     {90, 90, 1.0, 255.0f},  {200, 200, 1.0, 255.0f},
      {315, 45, 1.0, 127.5f},   {90, 180, 1.0, 127.5f},  {315, 135, 2.0, 0.0f},  {30, 210, 3.0, 0.0f},
  };
  for (const Case& t : cases)
  {
    QelRaster plane = plane_descending_toward(7, 8, 30, t.plane_bearing, t.gradient);
    QelRaster shade;
    silently([&] { shade = plane.hillshade(45, static_cast<float>(t.sun_azimuth), 1); });
    for (int r = 1; r < 6; ++r)
      for (int c = 1; c < 7; ++c)
        EXPECT_NEAR(shade.get_data_element(r, c), t.expected, 2e-3)
            << "sun " << t.sun_azimuth << " plane " << t.plane_bearing << " at " << r << "," << c;
  }
}

// The shading of a rough surface equals the spherical form of the
// illumination, 255 (cos Z cos S + sin Z sin S cos(sun - facing)), with the
// slope S = atan(z |G|) and the facing direction of Horn's gradient G taken
// through the trigonometric functions, for several suns and z factors.
TEST(QelRasterHillshade, EqualsTheSphericalFormOfTheIllumination)
{
  const float res = 10;
  const int rows = 30, cols = 34;
  QelRaster dem = surface_raster(rows, cols, res, [](double x, double y) {
    return 300 + 25 * std::sin(x / 41.0) * std::cos(y / 29.0) + 6 * std::sin((x + 3 * y) / 13.0);
  });
  const TNT::Array2D<float> z = dem.get_RasterData();
  for (const auto& sun : {std::vector<float>{45, 315, 1}, std::vector<float>{20, 90, 2.5f},
                          std::vector<float>{70, 200, 0.5f}})
  {
    const QelRaster shade = qeltest::silently([&] { return dem.hillshade(sun[0], sun[1], sun[2]); });
    const double zenith = (90 - sun[0]) * Pi / 180, direction = std::fmod(360 - sun[1] + 90, 360) * Pi / 180;
    for (int r = 1; r + 1 < rows; ++r)
      for (int c = 1; c + 1 < cols; ++c)
      {
        const double east = ((z[r - 1][c + 1] + 2.0 * z[r][c + 1] + z[r + 1][c + 1]) -
                             (z[r - 1][c - 1] + 2.0 * z[r][c - 1] + z[r + 1][c - 1])) / (8 * res);
        const double south = ((z[r + 1][c - 1] + 2.0 * z[r + 1][c] + z[r + 1][c + 1]) -
                              (z[r - 1][c - 1] + 2.0 * z[r - 1][c] + z[r - 1][c + 1])) / (8 * res);
        const double slope = std::atan(sun[2] * std::hypot(east, south));
        const double facing = std::atan2(south, -east);
        const double value = 255 * (std::cos(zenith) * std::cos(slope) +
                                    std::sin(zenith) * std::sin(slope) * std::cos(direction - facing));
        EXPECT_NEAR(shade.get_data_element(r, c), std::max(0.0, value), 1e-3) << r << "," << c;
      }
  }
}

// Eight or four cells at a time where no block holds nodata, one at a time
// elsewhere: either way every cell is, bit for bit, the single-precision
// formula taken cell by cell, on rugged ground with holes, at widths of
// every remainder by eight and four.
TEST(QelRasterHillshade, EveryCellEqualsThePlainSinglePrecisionFormula)
{
  const float res = 10, altitude = 30, azimuth = 120, z_factor = 1.5f;
  const float zenith = static_cast<float>((90.0f - altitude) * Pi / 180.0);
  const float direction = static_cast<float>(((360.0f - azimuth) + 90.0f) * Pi / 180.0);
  const float cos_zenith = std::cos(zenith), sin_zenith = std::sin(zenith);
  const float cos_direction = std::cos(direction), sin_direction = std::sin(direction);
  for (int cols = 3; cols <= 29; ++cols)
  {
    const int rows = 9;
    QelRaster dem = surface_raster(rows, cols, res, [](double x, double y) {
      return 300 + 40 * std::sin(x / 9.0) * std::cos(y / 7.0) + 9 * std::sin((x - 2 * y) / 5.0);
    });
    dem.set_data_element(4, cols / 2, Ndv);
    dem.set_data_element(1, cols - 1, Ndv);
    dem.set_data_element(7, 1, Ndv);
    QelRaster shade;
    const std::string said = qeltest::noticed([&] { shade = dem.hillshade(altitude, azimuth, z_factor); });
    // The same cells handed out a row at a time, every row once and in order.
    std::vector<std::vector<float>> by_rows;
    const std::string said_by_rows = qeltest::noticed([&] {
      dem.hillshade_rows(altitude, azimuth, z_factor, [&](int row, const float* cells) {
        EXPECT_EQ(row, static_cast<int>(by_rows.size()));
        by_rows.emplace_back(cells, cells + cols);
      });
    });
    EXPECT_EQ(said_by_rows, said);
    ASSERT_EQ(by_rows.size(), static_cast<std::size_t>(rows));
    const TNT::Array2D<float> z = dem.get_RasterData();
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
      {
        const float got = shade.get_data_element(r, c);
        EXPECT_EQ(std::memcmp(&by_rows[r][c], &got, sizeof got), 0) << cols << " columns, cell " << r << "," << c;
        if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1 || z[r][c] == Ndv)
        {
          EXPECT_EQ(got, Ndv) << cols << " columns, cell " << r << "," << c;
          continue;
        }
        // A missing neighbour is the centre reflected through the opposite one.
        const auto at = [&](int i, int j) {
          if (z[r + i][c + j] != Ndv)
            return z[r + i][c + j];
          return z[r - i][c - j] == Ndv ? z[r][c] : 2.0f * z[r][c] - z[r - i][c - j];
        };
        const float east = ((at(-1, 1) + 2.0f * at(0, 1) + at(1, 1)) - (at(-1, -1) + 2.0f * at(0, -1) + at(1, -1))) /
                           (8.0f * res);
        const float south = ((at(1, -1) + 2.0f * at(1, 0) + at(1, 1)) - (at(-1, -1) + 2.0f * at(-1, 0) + at(-1, 1))) /
                            (8.0f * res);
        const float steepness2 = z_factor * z_factor * (east * east + south * south);
        const float towards_sun = south * sin_direction - east * cos_direction;
        const float value =
            255.0f * ((cos_zenith + sin_zenith * z_factor * towards_sun) / std::sqrt(1.0f + steepness2));
        EXPECT_EQ(got, value < 0.0f ? 0.0f : value) << cols << " columns, cell " << r << "," << c;
      }
  }
}

TEST(QelRasterHillshade, ZFactorSteepensTheSlope)
{
  // Gradient 0.5 exaggerated twice is gradient 1: head-on light at altitude 45.
  QelRaster plane = plane_descending_toward(6, 6, 10, 315, 0.5);
  QelRaster shade;
  silently([&] { shade = plane.hillshade(45, 315, 2); });
  EXPECT_NEAR(shade.get_data_element(2, 3), 255.0f, 2e-3);
}

// Nodata next to a data cell is a missing neighbour: on a plane the shading
// beside a hole or a nodata margin equals the shading anywhere else.
TEST(QelRasterHillshade, NodataNeighboursLeaveNoArtefacts)
{
  QelRaster plane = plane_descending_toward(12, 12, 10, 250, 0.3);
  QelRaster reference;
  silently([&] { reference = plane.hillshade(); });
  const float expected = reference.get_data_element(6, 6);

  QelRaster holed;
  holed = plane;  // assignment copies the cells
  for (int r = 0; r < 12; ++r)
    holed.set_data_element(r, 0, Ndv);          // a nodata margin on the west
  holed.set_data_element(5, 5, Ndv);            // a one-cell hole
  holed.set_data_element(8, 7, Ndv);            // and two touching cells
  holed.set_data_element(8, 8, Ndv);
  QelRaster shade;
  silently([&] { shade = holed.hillshade(); });
  for (int r = 1; r < 11; ++r)
    for (int c = 1; c < 11; ++c)
    {
      if (holed.is_nodata(r, c))
        EXPECT_EQ(shade.get_data_element(r, c), Ndv);
      else
        EXPECT_NEAR(shade.get_data_element(r, c), expected, 1e-2) << r << "," << c;
    }

  // A data cell surrounded by nodata has no gradient: it is shaded as flat.
  TNT::Array2D<float> island(5, 5, Ndv);
  island[2][2] = 50;
  QelRaster lonely(5, 5, 0, 0, 10, Ndv, island, {});
  silently([&] { shade = lonely.hillshade(); });
  EXPECT_FLOAT_EQ(shade.get_data_element(2, 2), 180.31223f);
  EXPECT_EQ(shade.get_data_element(2, 1), Ndv);
}

TEST(QelRasterHillshade, TinyRastersAreAllNodata)
{
  QelRaster strip = surface_raster(2, 5, 10, [](double x, double) { return x; });
  QelRaster shade;
  silently([&] { shade = strip.hillshade(); });
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 5; ++c)
      EXPECT_EQ(shade.get_data_element(r, c), Ndv);
}

TEST(QelRasterShadow, SlopesFacingAwayFromALowSunAreSelfShadowed)
{
  // Sun 10 degrees above the western horizon; slopes of 45 degrees.
  QelRaster facing_east = plane_descending_toward(6, 6, 10, 90, 1.0);
  QelRaster facing_west = plane_descending_toward(6, 6, 10, 270, 1.0);
  const TNT::Array2D<float> away = facing_east.Shadow(10, 270);
  const TNT::Array2D<float> toward = facing_west.Shadow(10, 270);
  expect_outer_ring_is_nodata(away, 6, 6);
  for (int r = 1; r < 5; ++r)
    for (int c = 1; c < 5; ++c)
    {
      EXPECT_EQ(away[r][c], 1.0f);
      EXPECT_EQ(toward[r][c], 0.0f);
    }
  // A gentle slope away from a high sun is still lit.
  QelRaster gentle = plane_descending_toward(6, 6, 10, 90, 0.1);
  EXPECT_EQ(gentle.Shadow(60, 270)[2][2], 0.0f);
}

TEST(QelRasterShadows, AzimuthOutsideTheCircleIsFatal)
{
  QelRaster flat = surface_raster(5, 5, 10, [](double, double) { return 1.0; });
  for (int azimuth : {-1, 361})
  {
    const qeltest::CommandResult result = qeltest::run_in_child([&] { flat.Shadows(azimuth, 30); });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_output.find(
                  "QelRaster:FATAL ERROR: Encountered Azimuth out of range. In Shadows at line 3792\n"),
              std::string::npos);
  }
  for (int azimuth : {0, 360})
  {
    TNT::Array2D<float> none;
    silently([&] { none = flat.Shadows(azimuth, 30); });
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c)
        EXPECT_EQ(none[r][c], 0.0f);
  }
}

// A spike in flat ground under a low sun from the north casts a shadow down
// the column south of it, that ends after eleven lit cells or at the edge.
TEST(QelRasterShadows, ASpikeShadowsTheCellsDownSun)
{
  TNT::Array2D<float> grid(40, 9, 0.0f);
  grid[3][4] = 50.0f;
  QelRaster spike(40, 9, 0, 0, 10, Ndv, grid, {});
  TNT::Array2D<float> shadow;
  EXPECT_EQ(qeltest::reported_on(QelReportChannel::Progress, [&] { shadow = spike.Shadows(0, 20); })
                .rfind("QelRaster::Shadows: ", 0),
            0u);

  // tan 20 degrees = 0.364: 50 m casts a shadow of 137 m, the next 13 cells.
  int shadowed = 0;
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 9; ++c)
      if (shadow[r][c] == 1.0f)
      {
        ++shadowed;
        EXPECT_EQ(c, 4);
        EXPECT_GT(r, 3);
        EXPECT_LE(r, 3 + 13);
      }
  EXPECT_EQ(shadowed, 13);
  EXPECT_EQ(shadow[3][4], 0.0f);
  EXPECT_EQ(shadow[2][4], 0.0f);  // up-sun of the spike

  // With the sun in the east the shadow falls west, and stops at the edge.
  TNT::Array2D<float> westward;
  silently([&] { westward = spike.Shadows(90, 20); });
  for (int c = 1; c < 4; ++c)
    EXPECT_EQ(westward[3][c], 1.0f) << c;
  EXPECT_EQ(westward[3][0], 0.0f);  // edge cells are never marked
  EXPECT_EQ(westward[3][5], 0.0f);
}

// The progress line of a pass counts the cells in whole percentages, each
// written over the last by three backspaces: every cell on a grid of fewer
// than 100 rows (here enough of them to take several pieces), one row in a
// hundred otherwise.
TEST(QelRasterShadows, ProgressCountsTheCellsInPercentages)
{
  struct Case
  {
    int rows, cols;
    long long stride;
  };
  for (const Case& c : {Case{99, 10, 1}, Case{3, 2, 1}, Case{250, 3, 6}})
  {
    QelRaster flat = surface_raster(c.rows, c.cols, 10, [](double, double) { return 1.0; });
    const long long cells = static_cast<long long>(c.rows) * c.cols;
    std::string expected = "QelRaster::Shadows:   0 % Complete" + std::string(14, '\b');
    for (long long visited = 1; visited <= cells; visited += c.stride)
    {
      // Rounded to the nearest whole percentage; no case lands on a half.
      ASSERT_NE((200 * visited) % (2 * cells), cells);
      const long long percent = (200 * visited + cells) / (2 * cells);
      const std::string digits = std::to_string(percent);
      expected += std::string(3 - digits.size(), ' ') + digits + "\b\b\b";
    }
    expected += "100 % Complete\r";
    EXPECT_EQ(qeltest::reported_on(QelReportChannel::Progress, [&] { flat.Shadows(0, 20); }), expected)
        << c.rows << " x " << c.cols;
  }
}

TEST(QelRasterShadows, NodataStopsTheRay)
{
  TNT::Array2D<float> grid(30, 7, 0.0f);
  grid[2][3] = 100.0f;
  grid[6][3] = Ndv;
  grid[6][2] = Ndv;
  grid[6][4] = Ndv;
  QelRaster raster(30, 7, 0, 0, 10, Ndv, grid, {});
  TNT::Array2D<float> shadow;
  silently([&] { shadow = raster.Shadows(0, 20); });
  for (int r = 3; r < 6; ++r)
    EXPECT_EQ(shadow[r][3], 1.0f) << r;
  for (int r = 6; r < 30; ++r)
    EXPECT_EQ(shadow[r][3], 0.0f) << r;
}

TEST(QelRasterTopographicShielding, OpenGroundIsUnshieldedAndNodataStays)
{
  TNT::Array2D<float> grid(8, 8, 20.0f);
  grid[4][4] = Ndv;
  QelRaster flat(8, 8, 0, 0, 10, Ndv, grid, {});
  QelRaster shielding;
  {
    QelRecordedReport report;
    shielding = flat.TopographicShielding(30, 30);
    ASSERT_FALSE(report.messages().empty());
    EXPECT_EQ(report.messages()[0].Channel, QelReportChannel::Notice);
    EXPECT_EQ(report.messages()[0].Text, "\nQelRaster::TopographicShielding: AzimuthStep: 30, ZenithStep: 30\n");
    EXPECT_EQ(report.text(QelReportChannel::Notice), report.messages()[0].Text);
    EXPECT_EQ(report.count(QelReportChannel::Progress, "\nAzimuth: "), 36u);  // 12 azimuths x 3 zeniths
    EXPECT_TRUE(report.has(QelReportChannel::Progress, "\nAzimuth: 360, Zenith: 90 - "));
  }
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      EXPECT_FLOAT_EQ(shielding.get_data_element(r, c), (r == 4 && c == 4) ? Ndv : 1.0f);
}

// A cell at the foot of a wall loses the part of the sky the wall hides; with
// one sky direction per step its factor follows from the weights by hand.
TEST(QelRasterTopographicShielding, AWallShieldsTheCellsBelowIt)
{
  TNT::Array2D<float> grid(12, 12, 0.0f);
  for (int c = 0; c < 12; ++c)
    grid[2][c] = 1000.0f;  // a wall along row 2, north of the cells below
  QelRaster walled(12, 12, 0, 0, 10, Ndv, grid, {});
  QelRaster shielding;
  silently([&] { shielding = walled.TopographicShielding(90, 30); });
  // Directions (azimuth, elevation) for 30 and 60 degrees; only azimuth 360
  // (the sun in the north) puts row 5, 30 m below the wall, in its shadow.
  const double w30 = std::cos(Pi / 6) * std::pow(std::sin(Pi / 6), 2.3);
  const double w60 = std::cos(Pi / 3) * std::pow(std::sin(Pi / 3), 2.3);
  const double total = 4 * (w30 + w60);  // 90 degrees weighs nothing
  const double expected = 1.0 - (w30 + w60) / total;
  EXPECT_NEAR(shielding.get_data_element(5, 6), expected, 1e-5);
  EXPECT_NEAR(expected, 0.75, 1e-12);
  EXPECT_FLOAT_EQ(shielding.get_data_element(11, 6), 1.0f);  // edge cells are never shadowed
  EXPECT_LT(shielding.get_data_element(5, 6), 1.0f);
}

TEST(QelRasterTopographicShielding, StepsThatNeverCoverTheSkyGiveNodata)
{
  QelRaster flat = surface_raster(5, 5, 10, [](double, double) { return 1.0; });
  QelRaster shielding;
  {
    QelRecordedReport report;
    shielding = flat.TopographicShielding(0, 5);
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "Warning")) << report.text();
  }
  EXPECT_EQ(shielding.get_data_element(2, 2), Ndv);
  silently([&] { shielding = flat.TopographicShielding(30, 120); });  // no zenith below 90
  EXPECT_EQ(shielding.get_data_element(2, 2), Ndv);
}

namespace
{
// One cast-shadow pass written out plainly, one sun position at a time: from
// every interior data cell, march away from the sun along the cell's own
// line, moving to whichever of the sector's two candidate neighbours stays
// closer to it (within two cells), and mark every cell whose height above
// the plane normal to the rays is below the start cell's, until the eleventh
// lit cell, nodata or the edge.
std::vector<std::vector<int>> reference_cast_shadows(const TNT::Array2D<float>& z, float res, int azimuth,
                                                     int elevation)
{
  const int rows = z.dim1(), cols = z.dim2();
  const double degree = 0.017453292519943295;
  float direction = static_cast<float>((90 - azimuth) * degree);
  if (direction < 0.0f)
    direction = static_cast<float>(direction + 2.0 * Pi);
  const float sin_a = std::sin(direction), cos_a = std::cos(direction);
  const float sin_t = std::sin(static_cast<float>(elevation * degree));
  const float cos_t = std::cos(static_cast<float>(elevation * degree));
  auto across = [&](int r, int c) {
    const float x = c * res, y = (rows - r) * res;
    return x * sin_a - y * cos_a;
  };
  auto height = [&](int r, int c) {
    const float x = c * res, y = (rows - r) * res;
    return z[r][c] * cos_t - (x * cos_a + y * sin_a) * sin_t;
  };
  // Candidate steps away from the sun for each 45-degree sector of azimuths.
  const int sector = std::min(7, std::max(0, (azimuth - 1) / 45));
  const int steps[8][4] = {{1, 0, 1, -1},  {1, -1, 0, -1}, {0, -1, -1, -1}, {-1, -1, -1, 0},
                           {-1, 0, -1, 1}, {-1, 1, 0, 1},  {0, 1, 1, 1},    {1, 1, 1, 0}};
  const int* step = steps[sector];
  auto inside = [&](int r, int c) { return r > 0 && c > 0 && r < rows - 1 && c < cols - 1; };
  std::vector<std::vector<int>> shadow(rows, std::vector<int>(cols, 0));
  for (int r0 = 1; r0 < rows - 1; ++r0)
    for (int c0 = 1; c0 < cols - 1; ++c0)
    {
      if (z[r0][c0] == Ndv)
        continue;
      int r = r0, c = c0, lit = 0;
      while (lit <= 10)
      {
        const int r1 = r + step[0], c1 = c + step[1], r2 = r + step[2], c2 = c + step[3];
        if (z[r1][c1] == Ndv || z[r2][c2] == Ndv)
          break;
        const float off1 = std::fabs(across(r1, c1) - across(r0, c0));
        const float off2 = std::fabs(across(r2, c2) - across(r0, c0));
        if (off2 < std::min(off1, 2.0f * res))
          r = r2, c = c2;
        else if (off1 < 2.0f * res)
          r = r1, c = c1;
        else
          break;
        if (!inside(r, c))
          break;
        if (height(r, c) < height(r0, c0))
          shadow[r][c] = 1;
        else
          ++lit;
      }
    }
  return shadow;
}

// Rough ground with cliffs, spikes and (unless told otherwise) a few nodata
// holes, on a grid that is not square.
QelRaster rugged_terrain(int rows, int cols, float res, unsigned seed, bool holes = true)
{
  TNT::Array2D<float> grid(rows, cols, 0.0f);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
    {
      unsigned h = (static_cast<unsigned>(r) * 73856093u) ^ (static_cast<unsigned>(c) * 19349663u) ^ (seed * 83492791u);
      h = (h ^ (h >> 13)) * 1274126177u;
      const float noise = static_cast<float>(h % 1000u) / 1000.0f;
      float value = 300.0f + 40.0f * std::sin(r * 0.31f + seed) * std::cos(c * 0.23f) + 15.0f * noise +
                    (c > cols / 2 ? 25.0f : 0.0f);
      if (h % 53u == 0u)
        value += 60.0f;  // a spike
      if (holes && h % 97u == 0u)
        value = Ndv;
      grid[r][c] = value;
    }
  return QelRaster(rows, cols, 0, 0, res, Ndv, grid, {});
}
}  // namespace

// Every sun position's shadow is one march per start cell; sharing the march
// between the elevations of an azimuth must not move a single mark.
TEST(QelRasterShadows, MatchThePlainPassOnRuggedTerrain)
{
  for (unsigned seed : {1u, 2u, 3u})
  {
    const QelRaster terrain = rugged_terrain(41, 57, 10.0f, seed, seed != 3u);
    const TNT::Array2D<float> z = terrain.get_RasterData();
    for (int azimuth : {0, 17, 25, 45, 90, 100, 115, 135, 155, 180, 200, 205, 225, 270, 300, 315, 335, 359, 360})
      for (int elevation : {2, 5, 10, 20, 60})
      {
        TNT::Array2D<float> shadow;
        silently([&] { shadow = terrain.Shadows(azimuth, elevation); });
        const std::vector<std::vector<int>> expected = reference_cast_shadows(z, 10.0f, azimuth, elevation);
        int marked = 0, differing = 0;
        for (int r = 0; r < 41; ++r)
          for (int c = 0; c < 57; ++c)
          {
            marked += expected[r][c];
            differing += (shadow[r][c] == 1.0f) != (expected[r][c] == 1);
          }
        EXPECT_EQ(differing, 0) << "seed " << seed << " azimuth " << azimuth << " elevation " << elevation;
        if (elevation == 5)
        {
          EXPECT_GT(marked, 0);
        }
      }
  }
}

// A raster may share a window of a larger grid, whose rows lie apart in
// memory: the march must read it as it reads a grid of its own.
TEST(QelRasterShadows, MatchThePlainPassOnAWindowOfALargerGrid)
{
  const QelRaster larger = rugged_terrain(52, 71, 10.0f, 4);
  TNT::Array2D<float> whole = larger.get_RasterData();
  TNT::Array2D<float> window = whole.subarray(5, 45, 6, 62);  // 41 x 57
  ASSERT_NE(window[1], window[0] + 57);
  QelRaster raster;
  raster.create(41, 57, 0, 0, 10.0f, Ndv, window, false);
  ASSERT_EQ(raster.get_RasterData_shared()[1], window[1]);
  const TNT::Array2D<float> own = window.copy();
  for (int azimuth : {25, 135, 200, 315})
  {
    TNT::Array2D<float> shadow;
    silently([&] { shadow = raster.Shadows(azimuth, 10); });
    const std::vector<std::vector<int>> expected = reference_cast_shadows(own, 10.0f, azimuth, 10);
    int marked = 0, differing = 0;
    for (int r = 0; r < 41; ++r)
      for (int c = 0; c < 57; ++c)
      {
        marked += expected[r][c];
        differing += (shadow[r][c] == 1.0f) != (expected[r][c] == 1);
      }
    EXPECT_EQ(differing, 0) << "azimuth " << azimuth;
    EXPECT_GT(marked, 0) << "azimuth " << azimuth;
  }
}

// Far out on a long grid the floats of L, rounded at coordinates thousands of
// cells out, can choose another step than the exact line through the start
// would: with the sun at azimuth 183 the march from (364, 1) of this
// 1500 x 40 grid leaves that line at its 353rd step. A pillar there shadows
// its march up to the edge, and every mark must lie where the plain march
// puts it.
TEST(QelRasterShadows, MatchThePlainPassWhereRoundingTipsTheMarchOffItsLine)
{
  const int rows = 1500, cols = 40;
  TNT::Array2D<float> grid(rows, cols, 100.0f);
  grid[364][1] = 3000.0f;
  const QelRaster raster(rows, cols, 0, 0, 30.0f, Ndv, grid, {});
  for (int elevation : {5, 30})
  {
    TNT::Array2D<float> shadow;
    silently([&] { shadow = raster.Shadows(183, elevation); });
    const std::vector<std::vector<int>> expected = reference_cast_shadows(grid, 30.0f, 183, elevation);
    int marked = 0, differing = 0;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
      {
        marked += expected[r][c];
        differing += (shadow[r][c] == 1.0f) != (expected[r][c] == 1);
      }
    EXPECT_EQ(differing, 0) << "elevation " << elevation;
    if (elevation == 5)
    {
      EXPECT_GT(marked, 353);
    }
  }
}

namespace
{
// The shielding factor as the plain passes give it: the sky weight of the
// unshadowed directions, summed direction by direction, elevation by
// elevation.
std::vector<std::vector<float>> shielding_of_plain_passes(const TNT::Array2D<float>& z, float res,
                                                          int azimuth_step, int zenith_step)
{
  const int rows = z.dim1(), cols = z.dim2();
  const double degree = 0.017453292519943295;
  const double solid_angle = (azimuth_step * degree) * (zenith_step * degree);
  std::vector<std::vector<float>> shadowed(rows, std::vector<float>(cols, 0.0f));
  float total = 0.0f;
  for (int theta = zenith_step; theta <= 90; theta += zenith_step)
    for (int phi = azimuth_step; phi <= 360; phi += azimuth_step)
    {
      const float weight = static_cast<float>(solid_angle * std::cos(theta * degree) *
                                              std::pow(std::sin(theta * degree), 2.299999952316284));
      total += weight;
      if (theta == 90)
        continue;
      const std::vector<std::vector<int>> shadow = reference_cast_shadows(z, res, phi, theta);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
          shadowed[r][c] += weight * static_cast<float>(shadow[r][c]);
    }
  std::vector<std::vector<float>> shielding(rows, std::vector<float>(cols, Ndv));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (z[r][c] != Ndv)
        shielding[r][c] = 1.0f - shadowed[r][c] / total;
  return shielding;
}
}  // namespace

// The shielding factor is the sky weight of the unshadowed directions; it
// must come out bit for bit as summing the plain passes direction by
// direction, elevation by elevation, would give it.
TEST(QelRasterTopographicShielding, MatchesTheSumOfPlainPassesBitForBit)
{
  struct Steps
  {
    int azimuth, zenith;
  };
  for (Steps steps : {Steps{30, 30}, Steps{10, 10}, Steps{45, 20}, Steps{40, 7}})
  {
    const QelRaster terrain = rugged_terrain(33, 46, 10.0f, 3);
    const TNT::Array2D<float> z = terrain.get_RasterData();
    const std::vector<std::vector<float>> expected = shielding_of_plain_passes(z, 10.0f, steps.azimuth, steps.zenith);
    QelRaster shielding;
    silently([&] { shielding = terrain.TopographicShielding(steps.azimuth, steps.zenith); });
    int differing = 0, shielded = 0;
    for (int r = 0; r < 33; ++r)
      for (int c = 0; c < 46; ++c)
      {
        differing += shielding.get_data_element(r, c) != expected[r][c];
        shielded += expected[r][c] < 1.0f && expected[r][c] != Ndv;
      }
    EXPECT_EQ(differing, 0) << steps.azimuth << "/" << steps.zenith;
    EXPECT_GT(shielded, 0);
  }
}

// Neighbouring starts march together, a row's last group moved back over the
// one before: at every width, narrower and wider than a group, with holes and
// without, with a mark of a byte (eight elevations) and of a word (twelve),
// every factor is that of the plain passes.
TEST(QelRasterTopographicShielding, MatchesThePlainPassesAtEveryWidth)
{
  struct Steps
  {
    int azimuth, zenith;
  };
  for (int cols = 3; cols <= 27; ++cols)
    for (Steps steps : {Steps{20, 10}, Steps{40, 7}})
    {
      const QelRaster terrain = rugged_terrain(19, cols, 10.0f, static_cast<unsigned>(cols), cols % 2 == 0);
      const TNT::Array2D<float> z = terrain.get_RasterData();
      const std::vector<std::vector<float>> expected =
          shielding_of_plain_passes(z, 10.0f, steps.azimuth, steps.zenith);
      QelRaster shielding;
      silently([&] { shielding = terrain.TopographicShielding(steps.azimuth, steps.zenith); });
      int differing = 0, shielded = 0;
      for (int r = 0; r < 19; ++r)
        for (int c = 0; c < cols; ++c)
        {
          differing += shielding.get_data_element(r, c) != expected[r][c];
          shielded += expected[r][c] < 1.0f && expected[r][c] != Ndv;
        }
      EXPECT_EQ(differing, 0) << cols << " columns, steps " << steps.azimuth << "/" << steps.zenith;
      if (cols >= 5)
      {
        EXPECT_GT(shielded, 0) << cols << " columns";
      }
    }
}
