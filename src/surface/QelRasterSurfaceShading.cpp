// Illumination of QelRaster: shaded relief, self-shadowing, cast shadows and
// the topographic shielding of cosmic radiation.
//
// Angles: the sun's azimuth is a compass bearing (clockwise from north); the
// shading formulas work with mathematical angles, counter-clockwise from east.
#include "raster/QelRaster.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "raster/QelD8.hpp"
#include "toolbox/QelOutputFile.hpp"

namespace
{
constexpr double Pi = 3.141592653589793;
constexpr double RadiansPerDegree = 0.017453292519943295;

// The 3 x 3 block around an interior cell, [row offset + 1][column offset + 1].
// A nodata neighbour is missing, not an elevation: it is estimated by
// reflecting the opposite neighbour through the centre (exact on a plane), or
// by the centre itself when the opposite one is missing too, so shading along
// coasts and trimmed edges shows the terrain rather than a cliff to -9999.
void read_block_3x3(const TNT::Array2D<float>& z, float ndv, int row, int col, float block[3][3])
{
  const float centre = z[row][col];
  block[1][1] = centre;
  for (int k = 0; k < 8; ++k)
  {
    const int dr = QelD8::RowOffset[k];
    const int dc = QelD8::ColOffset[k];
    float value = z[row + dr][col + dc];
    if (value == ndv)
    {
      const float opposite = z[row - dr][col - dc];
      value = (opposite == ndv) ? centre : 2.0f * centre - opposite;
    }
    block[dr + 1][dc + 1] = value;
  }
}

// Horn's weighted differences of a 3 x 3 block, in rise per map unit.
struct HornGradient
{
  float east;   // Gx: east minus west
  float south;  // Gy: south minus north
};

HornGradient horn_gradient(const float block[3][3], float cell_size)
{
  const float divisor = 8.0f * cell_size;
  HornGradient g;
  g.east = ((block[0][2] + 2.0f * block[1][2] + block[2][2]) - (block[0][0] + 2.0f * block[1][0] + block[2][0])) /
           divisor;
  g.south = ((block[2][0] + 2.0f * block[2][1] + block[2][2]) - (block[0][0] + 2.0f * block[0][1] + block[0][2])) /
            divisor;
  return g;
}

// Direction the surface faces (its downslope direction) as a mathematical
// angle, counter-clockwise from east, in [0, 2 pi): the rise toward the east is
// Gx and toward the north -Gy, so the surface faces (-Gx, Gy).
float facing_angle(const HornGradient& g)
{
  if (g.east != 0.0f)
  {
    float angle = std::atan2(g.south, -g.east);
    if (angle < 0.0f)
      angle = static_cast<float>(angle + 2.0 * Pi);
    return angle;
  }
  if (g.south > 0.0f)
    return static_cast<float>(Pi / 2.0);
  if (g.south < 0.0f)
    return static_cast<float>(3.0 * Pi / 2.0);
  return 0.0f;
}

// Cosine of the angle between the sun and the surface normal.
float illumination(float zenith, float sun_direction, float slope, float facing)
{
  return std::cos(zenith) * std::cos(slope) + std::sin(zenith) * std::sin(slope) * std::cos(sun_direction - facing);
}

// The sun's position as the cosines and sines the shading needs.
struct SunPosition
{
  float cos_zenith, sin_zenith, cos_direction, sin_direction;
};

// illumination(zenith, sun_direction, atan(z |G|), facing_angle(G)) without
// the trigonometric calls: cos(atan p) = 1 / sqrt(1 + p^2), and the facing
// direction is the unit vector (-Gx, Gy) / |G|, so
//   cos Z cos S + sin Z sin S cos(sun - facing)
//     = (cos Z + sin Z z (Gy sin(sun) - Gx cos(sun))) / sqrt(1 + z^2 |G|^2).
float illumination(const SunPosition& sun, const HornGradient& g, float z_factor)
{
  const float steepness2 = z_factor * z_factor * (g.east * g.east + g.south * g.south);
  const float towards_sun = g.south * sun.sin_direction - g.east * sun.cos_direction;
  return (sun.cos_zenith + sun.sin_zenith * z_factor * towards_sun) / std::sqrt(1.0f + steepness2);
}

// One sector of sun azimuths for the cast-shadow march: the two candidate
// steps away from the sun and the order in which cells are visited.
struct ShadowSector
{
  int last_azimuth;
  int first_row_step, first_col_step;
  int second_row_step, second_col_step;
  bool rows_forward, cols_forward;
};

constexpr ShadowSector ShadowSectors[8] = {
    {45, 1, 0, 1, -1, true, false},   {90, 1, -1, 0, -1, true, false},   {135, 0, -1, -1, -1, false, false},
    {180, -1, -1, -1, 0, false, false}, {225, -1, 0, -1, 1, false, true}, {270, -1, 1, 0, 1, false, true},
    {315, 0, 1, 1, 1, true, true},    {360, 1, 1, 1, 0, true, true}};

bool is_on_edge(int row, int col, int nrows, int ncols)
{
  return row == 0 || col == 0 || row == nrows - 1 || col == ncols - 1;
}
}  // namespace

QelRaster QelRaster::hillshade(float altitude, float azimuth, float z_factor) const
{
  std::cout << "Hillshading with altitude: " << altitude << ", azimuth: " << azimuth
            << " and z-factor: " << z_factor << std::endl;

  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> shade(NRows, NCols, ndv);

  const float zenith = static_cast<float>((90.0f - altitude) * Pi / 180.0);
  float sun_degrees = (360.0f - azimuth) + 90.0f;
  if (sun_degrees >= 360.0f)
    sun_degrees -= 360.0f;
  const float sun_direction = static_cast<float>(sun_degrees * Pi / 180.0);
  const SunPosition sun{std::cos(zenith), std::sin(zenith), std::cos(sun_direction), std::sin(sun_direction)};

  float block[3][3];
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
    {
      if (RasterData[row][col] == ndv)
        continue;
      read_block_3x3(RasterData, ndv, row, col, block);
      const float value = 255.0f * illumination(sun, horn_gradient(block, DataResolution), z_factor);
      shade[row][col] = value < 0.0f ? 0.0f : value;
    }
  return raster_with_grid(shade);
}

QelRaster QelRaster::hillshade() const
{
  return hillshade(45, 315, 1);
}

TNT::Array2D<float> QelRaster::Shadow(int altitude, int azimuth) const
{
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> shadow(NRows, NCols, ndv);

  const float zenith = static_cast<float>((90 - altitude) * Pi / 180.0);
  float sun_degrees = static_cast<float>(450 - azimuth);
  if (sun_degrees >= 360.0f)
    sun_degrees -= 360.0f;
  const float sun_direction = static_cast<float>(sun_degrees * Pi / 180.0);

  float block[3][3];
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
    {
      if (RasterData[row][col] == ndv)
        continue;
      read_block_3x3(RasterData, ndv, row, col, block);
      const HornGradient g = horn_gradient(block, DataResolution);
      const float slope = std::atan(std::sqrt(g.east * g.east + g.south * g.south));
      float cosine = illumination(zenith, sun_direction, slope, facing_angle(g));
      cosine = std::fmax(-1.0f, std::fmin(1.0f, cosine));
      const float incidence_degrees = static_cast<float>(std::acos(cosine) * 180.0 / Pi);
      shadow[row][col] = incidence_degrees > 90.0f ? 1.0f : 0.0f;
    }
  return shadow;
}

TNT::Array2D<float> QelRaster::Shadows(int azimuth, int theta) const
{
  std::printf("QelRaster::%s: ", "Shadows");

  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> across(NRows, NCols, ndv);  // L: position across the rays
  TNT::Array2D<float> height(NRows, NCols, ndv);  // H: height above a plane normal to the rays
  TNT::Array2D<float> shadow(NRows, NCols, 0.0f);

  const float sun_elevation = static_cast<float>(theta * RadiansPerDegree);
  float sun_direction = static_cast<float>((180 - (azimuth + 90)) * RadiansPerDegree);
  if (sun_direction < 0.0f)
    sun_direction = static_cast<float>(sun_direction + 2.0 * Pi);
  const float sin_a = std::sin(sun_direction), cos_a = std::cos(sun_direction);
  const float sin_t = std::sin(sun_elevation), cos_t = std::cos(sun_elevation);

  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      const float z = RasterData[row][col];
      if (z == ndv)
        continue;
      const float x = col * DataResolution;
      const float y = (NRows - row) * DataResolution;
      across[row][col] = x * sin_a - y * cos_a;
      height[row][col] = z * cos_t - (x * cos_a + y * sin_a) * sin_t;
    }

  const ShadowSector* sector = nullptr;
  for (const ShadowSector& candidate : ShadowSectors)
    if (azimuth >= 0 && azimuth <= candidate.last_azimuth)
    {
      sector = &candidate;
      break;
    }
  if (sector == nullptr)
  {
    std::fflush(stdout);
    qel_fatal("QelRaster:FATAL ERROR: Encountered Azimuth out of range. In Shadows at line 3792");
  }

  std::fflush(stdout);
  std::printf("%3.0f %% Complete\b\b\b\b\b\b\b\b\b\b\b\b\b\b", 0.0);

  const long long ncells = static_cast<long long>(NRows) * NCols;
  const long long progress_step = static_cast<long long>(NCols) * (NRows / 100);
  long long progress_threshold = 0;
  long long visited = 0;
  const float band = 2.0f * DataResolution;

  for (int i = 0; i < NRows; ++i)
  {
    const int row0 = sector->rows_forward ? i : NRows - 1 - i;
    for (int j = 0; j < NCols; ++j)
    {
      const int col0 = sector->cols_forward ? j : NCols - 1 - j;
      ++visited;
      if (visited > progress_threshold)
      {
        std::fflush(stdout);
        std::printf("%3.0f\b\b\b", static_cast<double>(visited) * 100.0 / static_cast<double>(ncells));
        progress_threshold += progress_step;
      }
      if (is_on_edge(row0, col0, NRows, NCols) || RasterData[row0][col0] == ndv)
        continue;

      // March away from the sun while the ray stays within two cells of the
      // line through the start cell, stopping after the eleventh lit cell.
      const float across0 = across[row0][col0];
      const float height0 = height[row0][col0];
      int row = row0, col = col0, lit_cells = 0;
      for (;;)
      {
        const int row1 = row + sector->first_row_step, col1 = col + sector->first_col_step;
        if (RasterData[row1][col1] == ndv)
          break;
        const float offset1 = std::fabs(across[row1][col1] - across0);
        const int row2 = row + sector->second_row_step, col2 = col + sector->second_col_step;
        if (RasterData[row2][col2] == ndv)
          break;
        const float offset2 = std::fabs(across[row2][col2] - across0);

        const float limit = offset1 < band ? offset1 : band;
        if (offset2 < limit)
        {
          row = row2;
          col = col2;
        }
        else if (offset1 < band)
        {
          row = row1;
          col = col1;
        }
        else
          break;
        if (lit_cells > 10 || is_on_edge(row, col, NRows, NCols))
          break;
        if (height[row][col] < height0)
          shadow[row][col] = 1.0f;
        else
          ++lit_cells;
      }
    }
  }
  std::fflush(stdout);
  std::printf("100 %% Complete\r");
  std::fflush(stdout);
  return shadow;
}

QelRaster QelRaster::CastShadows(int azimuth, int theta) const
{
  TNT::Array2D<float> shadow = Shadows(azimuth, theta);
  return raster_with_grid(shadow);
}

QelRaster QelRaster::TopographicShielding(int AzimuthStep, int ZenithStep) const
{
  std::printf("\nQelRaster::%s: AzimuthStep: %d, ZenithStep: %d\n", "TopographicShielding", AzimuthStep,
              ZenithStep);
  std::fflush(stdout);

  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> shielding(NRows, NCols, ndv);
  if (AzimuthStep <= 0 || ZenithStep <= 0)
  {
    // The sky grid would never be exhausted.
    std::cout << "Warning: TopographicShielding needs positive azimuth and zenith steps; "
              << "the shielding raster holds only nodata." << std::endl;
    return raster_with_grid(shielding);
  }

  TNT::Array2D<float> shadowed_weight(NRows, NCols, 0.0f);
  float total_weight = 0.0f;
  const double step_solid_angle = (AzimuthStep * RadiansPerDegree) * (ZenithStep * RadiansPerDegree);
  for (int theta = ZenithStep; theta <= 90; theta += ZenithStep)
    for (int phi = AzimuthStep; phi <= 360; phi += AzimuthStep)
    {
      std::fflush(stdout);
      std::printf("\nAzimuth: %d, Zenith: %d - ", phi, theta);
      // Cosmic-ray intensity falls off as sin^2.3 of the elevation angle.
      const double theta_radians = theta * RadiansPerDegree;
      const float weight = static_cast<float>(step_solid_angle * std::cos(theta_radians) *
                                              std::pow(std::sin(theta_radians), 2.299999952316284));
      total_weight += weight;
      if (theta == 90)
        continue;  // the sun overhead shadows nothing
      const TNT::Array2D<float> shadow = Shadows(phi, theta);
      for (int row = 0; row < NRows; ++row)
        for (int col = 0; col < NCols; ++col)
          shadowed_weight[row][col] += weight * shadow[row][col];
    }
  std::fflush(stdout);

  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv && total_weight > 0.0f)
        shielding[row][col] = 1.0f - shadowed_weight[row][col] / total_weight;
  return raster_with_grid(shielding);
}

QelRaster QelRaster::TopographicShielding() const
{
  std::printf("QelRaster::%s: No input argumments provided, defaulting to Azimuth/Zenith stepsize of 5 degrees\n",
              "TopographicShielding");
  return TopographicShielding(5, 5);
}
