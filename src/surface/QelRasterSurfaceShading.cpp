// Illumination of QelRaster: shaded relief, self-shadowing, cast shadows and
// the topographic shielding of cosmic radiation.
//
// Angles: the sun's azimuth is a compass bearing (clockwise from north); the
// shading formulas work with mathematical angles, counter-clockwise from east.
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "raster/QelD8.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelReport.hpp"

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

// The shaded relief of one interior cell, 0 to 255; nodata on a nodata cell.
float shade_cell(const TNT::Array2D<float>& z, float ndv, int row, int col, const SunPosition& sun, float cell_size,
                 float z_factor)
{
  if (z[row][col] == ndv)
    return ndv;
  float block[3][3];
  read_block_3x3(z, ndv, row, col, block);
  const float value = 255.0f * illumination(sun, horn_gradient(block, cell_size), z_factor);
  return value < 0.0f ? 0.0f : value;
}

#if defined(__SSE2__)
// shade_cell for the four cells col .. col + 3 of the middle row of `rows`
// (above, the row, below) at once, the same operations in the same order, when
// none of their blocks holds nodata; false, with nothing written, otherwise.
bool shade_four_complete_cells(const float* const rows[3], int col, float ndv, const SunPosition& sun,
                               float cell_size, float z_factor, float* out)
{
  __m128 cell[3][3];
  const __m128 missing = _mm_set1_ps(ndv);
  __m128 any_missing = _mm_setzero_ps();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
    {
      cell[i][j] = _mm_loadu_ps(rows[i] + col - 1 + j);
      any_missing = _mm_or_ps(any_missing, _mm_cmpeq_ps(cell[i][j], missing));
    }
  if (_mm_movemask_ps(any_missing) != 0)
    return false;
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 divisor = _mm_set1_ps(8.0f * cell_size);
  const __m128 east = _mm_div_ps(
      _mm_sub_ps(_mm_add_ps(_mm_add_ps(cell[0][2], _mm_mul_ps(two, cell[1][2])), cell[2][2]),
                 _mm_add_ps(_mm_add_ps(cell[0][0], _mm_mul_ps(two, cell[1][0])), cell[2][0])),
      divisor);
  const __m128 south = _mm_div_ps(
      _mm_sub_ps(_mm_add_ps(_mm_add_ps(cell[2][0], _mm_mul_ps(two, cell[2][1])), cell[2][2]),
                 _mm_add_ps(_mm_add_ps(cell[0][0], _mm_mul_ps(two, cell[0][1])), cell[0][2])),
      divisor);
  const __m128 steepness2 = _mm_mul_ps(_mm_set1_ps(z_factor * z_factor),
                                       _mm_add_ps(_mm_mul_ps(east, east), _mm_mul_ps(south, south)));
  const __m128 towards_sun = _mm_sub_ps(_mm_mul_ps(south, _mm_set1_ps(sun.sin_direction)),
                                        _mm_mul_ps(east, _mm_set1_ps(sun.cos_direction)));
  const __m128 numerator = _mm_add_ps(_mm_set1_ps(sun.cos_zenith),
                                      _mm_mul_ps(_mm_set1_ps(sun.sin_zenith * z_factor), towards_sun));
  const __m128 lit = _mm_div_ps(numerator, _mm_sqrt_ps(_mm_add_ps(_mm_set1_ps(1.0f), steepness2)));
  const __m128 value = _mm_mul_ps(_mm_set1_ps(255.0f), lit);
  // value < 0 ? 0 : value, keeping -0 and NaN as they are.
  _mm_storeu_ps(out, _mm_andnot_ps(_mm_cmplt_ps(value, _mm_setzero_ps()), value));
  return true;
}
#endif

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
  qel_notice_stream() << "Hillshading with altitude: " << altitude << ", azimuth: " << azimuth
                      << " and z-factor: " << z_factor << std::endl;

  const float ndv = static_cast<float>(NoDataValue);
  // Every cell is written below: the edges and nodata cells as nodata.
  TNT::Array2D<float> shade = qel_large_grid<float>(NRows, NCols);

  const float zenith = static_cast<float>((90.0f - altitude) * Pi / 180.0);
  float sun_degrees = (360.0f - azimuth) + 90.0f;
  if (sun_degrees >= 360.0f)
    sun_degrees -= 360.0f;
  const float sun_direction = static_cast<float>(sun_degrees * Pi / 180.0);
  const SunPosition sun{std::cos(zenith), std::sin(zenith), std::cos(sun_direction), std::sin(sun_direction)};

  for (int row = 0; row < NRows; ++row)
  {
    float* out = shade[row];
    if (row == 0 || row == NRows - 1)
    {
      std::fill(out, out + NCols, ndv);
      continue;
    }
    const float* rows[3] = {RasterData[row - 1], RasterData[row], RasterData[row + 1]};
    out[0] = ndv;
    int col = 1;
#if defined(__SSE2__)
    for (; col + 4 < NCols; col += 4)
      if (!shade_four_complete_cells(rows, col, ndv, sun, DataResolution, z_factor, out + col))
        for (int c = col; c < col + 4; ++c)
          out[c] = shade_cell(RasterData, ndv, row, c, sun, DataResolution, z_factor);
#endif
    for (; col < NCols - 1; ++col)
      out[col] = shade_cell(RasterData, ndv, row, col, sun, DataResolution, z_factor);
    if (NCols > 1)
      out[NCols - 1] = ndv;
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

// ---- cast shadows of one sun azimuth at several elevations ----

namespace
{
// The progress text one shadow pass over an nrows x ncols grid reports, the
// same whether the pass runs alone or shares its march with other elevations.
void report_shadow_pass_progress(int nrows, int ncols)
{
  std::string text = "QelRaster::Shadows:   0 % Complete\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
  const long long ncells = static_cast<long long>(nrows) * ncols;
  const long long progress_step = static_cast<long long>(ncols) * (nrows / 100);
  // A percentage on the first cell and then every progress_step cells (every
  // cell when the grid has fewer than 100 rows), each written over the last
  // by backspaces; sent in pieces of a few kilobytes, since a grid of few
  // rows gives one percentage per cell.
  const long long stride = progress_step > 0 ? progress_step : 1;
  const std::size_t piece = 4096;
  char percentage[16];
  for (long long visited = 1; visited <= ncells; visited += stride)
  {
    std::snprintf(percentage, sizeof percentage, "%3.0f\b\b\b",
                  static_cast<double>(visited) * 100.0 / static_cast<double>(ncells));
    text += percentage;
    if (text.size() >= piece)
    {
      qel_progress(text);
      text.clear();
    }
  }
  text += "100 % Complete\r";
  qel_progress(std::move(text));
}

const ShadowSector* shadow_sector_of(int azimuth)
{
  for (const ShadowSector& candidate : ShadowSectors)
    if (azimuth >= 0 && azimuth <= candidate.last_azimuth)
      return &candidate;
  return nullptr;
}

// Up to 32 sun elevations at once: bit k of a cell's mask is set when the
// cell lies in a cast shadow with the sun at elevation_degrees[k].
constexpr int MaxElevationsPerMarch = 32;
constexpr int LanesPerGroup = 4;
// A march stops for an elevation once it has passed this many lit cells.
constexpr int LitCellsToStop = 11;
typedef float Lanes __attribute__((vector_size(LanesPerGroup * sizeof(float))));
typedef std::int32_t IntLanes __attribute__((vector_size(LanesPerGroup * sizeof(std::int32_t))));

// Bit l set where lane l of a comparison result (-1 or 0) is set.
inline unsigned lane_bits(IntLanes lanes)
{
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(reinterpret_cast<__m128i>(lanes))));
#else
  unsigned bits = 0;
  for (int lane = 0; lane < LanesPerGroup; ++lane)
    bits |= static_cast<unsigned>(lanes[lane] & 1) << lane;
  return bits;
#endif
}

// For one sun azimuth, marks the cast shadows at each of the given sun
// elevations. Each start cell marches away from the sun while the ray stays
// within two cells of the line through it, marking every cell below its ray
// and stopping, for each elevation, after the eleventh lit cell. The path of
// the march depends on the azimuth alone, so all the elevations share one
// march; each keeps its own count of lit cells and leaves it when that count
// is reached, which gives each elevation exactly the marks of a march of its
// own. `mask` has one entry per cell, row-major.
// A cell's elevation, L (its position across the rays) and its distance
// along them, side by side since a march reads all three; its height above
// the plane normal to the rays at elevation k is z cos_t[k] - along sin_t[k].
struct RayCell
{
  float z, across, along;
};

// FixedGroups, when above zero, is the number of lane groups known at
// compile time (the common cases, so that the lanes stay in registers).
template <int FixedGroups>
void mark_cast_shadows_in_groups(const TNT::Array2D<float>& dem, float ndv, float cell_size,
                                 const ShadowSector& sector, int azimuth, const int* elevation_degrees,
                                 int n_elevations, std::vector<RayCell>& cells, std::vector<std::uint32_t>& mask)
{
  const int nrows = dem.dim1(), ncols = dem.dim2();
  const std::size_t ncells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
  mask.assign(ncells, 0u);

  float sun_direction = static_cast<float>((180 - (azimuth + 90)) * RadiansPerDegree);
  if (sun_direction < 0.0f)
    sun_direction = static_cast<float>(sun_direction + 2.0 * Pi);
  const float sin_a = std::sin(sun_direction), cos_a = std::cos(sun_direction);
  // The elevations go in lanes of four; lanes past the last elevation start
  // with their lit cells used up, so they never mark.
  const int n_groups = FixedGroups > 0 ? FixedGroups : (n_elevations + LanesPerGroup - 1) / LanesPerGroup;
  Lanes sin_t[MaxElevationsPerMarch / LanesPerGroup] = {};
  Lanes cos_t[MaxElevationsPerMarch / LanesPerGroup] = {};
  IntLanes unused[MaxElevationsPerMarch / LanesPerGroup] = {};
  for (int k = 0; k < n_groups * LanesPerGroup; ++k)
  {
    if (k < n_elevations)
    {
      const float sun_elevation = static_cast<float>(elevation_degrees[k] * RadiansPerDegree);
      sin_t[k / LanesPerGroup][k % LanesPerGroup] = std::sin(sun_elevation);
      cos_t[k / LanesPerGroup][k % LanesPerGroup] = std::cos(sun_elevation);
    }
    else
      unused[k / LanesPerGroup][k % LanesPerGroup] = LitCellsToStop;
  }

  cells.resize(ncells);
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
    {
      const std::size_t cell = static_cast<std::size_t>(row) * ncols + col;
      const float x = col * cell_size;
      const float y = (nrows - row) * cell_size;
      cells[cell] = RayCell{dem[row][col], x * sin_a - y * cos_a, x * cos_a + y * sin_a};
    }

  const float band = 2.0f * cell_size;
  const std::ptrdiff_t first_step = static_cast<std::ptrdiff_t>(sector.first_row_step) * ncols + sector.first_col_step;
  const std::ptrdiff_t second_step =
      static_cast<std::ptrdiff_t>(sector.second_row_step) * ncols + sector.second_col_step;
  Lanes height0[MaxElevationsPerMarch / LanesPerGroup];
  IntLanes lit_cells[MaxElevationsPerMarch / LanesPerGroup];

  for (int row0 = 1; row0 < nrows - 1; ++row0)
    for (int col0 = 1; col0 < ncols - 1; ++col0)
    {
      const std::size_t cell0 = static_cast<std::size_t>(row0) * ncols + col0;
      const RayCell start = cells[cell0];
      if (start.z == ndv)
        continue;
      for (int g = 0; g < n_groups; ++g)
      {
        height0[g] = start.z * cos_t[g] - start.along * sin_t[g];
        lit_cells[g] = unused[g];
      }
      int row = row0, col = col0;
      std::size_t cell = cell0;
      for (;;)
      {
        const std::size_t cell1 = cell + first_step;
        const std::size_t cell2 = cell + second_step;
        const RayCell& one = cells[cell1];
        const RayCell& two = cells[cell2];
        if (one.z == ndv || two.z == ndv)
          break;
        const float offset1 = std::fabs(one.across - start.across);
        const float offset2 = std::fabs(two.across - start.across);

        const float limit = offset1 < band ? offset1 : band;
        if (offset2 < limit)
        {
          row += sector.second_row_step;
          col += sector.second_col_step;
          cell = cell2;
        }
        else if (offset1 < band)
        {
          row += sector.first_row_step;
          col += sector.first_col_step;
          cell = cell1;
        }
        else
          break;
        if (is_on_edge(row, col, nrows, ncols))
          break;
        // An elevation whose eleventh lit cell has passed neither marks nor
        // counts; the march ends when every elevation has passed it.
        const float z = cells[cell].z, distance = cells[cell].along;
        std::uint32_t below = 0;
        IntLanes marching = {};
        for (int g = 0; g < n_groups; ++g)
        {
          const IntLanes under = (z * cos_t[g] - distance * sin_t[g]) < height0[g];  // -1 or 0
          const IntLanes active = lit_cells[g] < LitCellsToStop;
          lit_cells[g] -= active & ~under;
          below |= lane_bits(active & under) << (g * LanesPerGroup);
          marching |= lit_cells[g] < LitCellsToStop;
        }
        mask[cell] |= below;
        if (lane_bits(marching) == 0u)
          break;
      }
    }
}
// `cells` and `mask` are the caller's, so that their pages serve every azimuth.
void mark_cast_shadows(const TNT::Array2D<float>& dem, float ndv, float cell_size, const ShadowSector& sector,
                       int azimuth, const int* elevation_degrees, int n_elevations, std::vector<RayCell>& cells,
                       std::vector<std::uint32_t>& mask)
{
  switch ((n_elevations + LanesPerGroup - 1) / LanesPerGroup)
  {
    case 1:
      mark_cast_shadows_in_groups<1>(dem, ndv, cell_size, sector, azimuth, elevation_degrees, n_elevations, cells,
                                     mask);
      break;
    case 2:
      mark_cast_shadows_in_groups<2>(dem, ndv, cell_size, sector, azimuth, elevation_degrees, n_elevations, cells,
                                     mask);
      break;
    default:
      mark_cast_shadows_in_groups<0>(dem, ndv, cell_size, sector, azimuth, elevation_degrees, n_elevations, cells,
                                     mask);
  }
}

// For each cell and elevation, the number of azimuths (step ... 360) whose
// cast shadows cover the cell, elevation-minor.
template <typename Count>
std::vector<Count> count_shadowing_azimuths(const TNT::Array2D<float>& dem, float ndv, float cell_size,
                                            int azimuth_step, const std::vector<int>& elevations)
{
  const std::size_t ncells = static_cast<std::size_t>(dem.dim1()) * static_cast<std::size_t>(dem.dim2());
  const std::size_t n_elevations = elevations.size();
  std::vector<Count> shadowed_azimuths(ncells * n_elevations, 0);
  std::vector<RayCell> cells;
  std::vector<std::uint32_t> mask;
  for (int phi = azimuth_step; phi <= 360; phi += azimuth_step)
    for (std::size_t first = 0; first < n_elevations; first += MaxElevationsPerMarch)
    {
      const int count = static_cast<int>(std::min<std::size_t>(MaxElevationsPerMarch, n_elevations - first));
      mark_cast_shadows(dem, ndv, cell_size, *shadow_sector_of(phi), phi, &elevations[first], count, cells, mask);
      for (std::size_t cell = 0; cell < ncells; ++cell)
      {
        const std::uint32_t bits = mask[cell];
        if (bits == 0u)
          continue;
        Count* counts = &shadowed_azimuths[cell * n_elevations + first];
        for (int k = 0; k < count; ++k)
          counts[k] = static_cast<Count>(counts[k] + (bits >> k & 1u));
      }
    }
  return shadowed_azimuths;
}
}  // namespace

TNT::Array2D<float> QelRaster::Shadows(int azimuth, int theta) const
{
  const ShadowSector* sector = shadow_sector_of(azimuth);
  if (sector == nullptr)
  {
    qel_progress("QelRaster::Shadows: ");
    qel_fatal("QelRaster:FATAL ERROR: Encountered Azimuth out of range. In Shadows at line 3792");
  }
  std::vector<RayCell> cells;
  std::vector<std::uint32_t> mask;
  mark_cast_shadows(RasterData, static_cast<float>(NoDataValue), DataResolution, *sector, azimuth, &theta, 1, cells,
                    mask);
  report_shadow_pass_progress(NRows, NCols);

  TNT::Array2D<float> shadow(NRows, NCols, 0.0f);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (mask[static_cast<std::size_t>(row) * NCols + col] != 0u)
        shadow[row][col] = 1.0f;
  return shadow;
}

QelRaster QelRaster::CastShadows(int azimuth, int theta) const
{
  TNT::Array2D<float> shadow = Shadows(azimuth, theta);
  return raster_with_grid(shadow);
}

QelRaster QelRaster::TopographicShielding(int AzimuthStep, int ZenithStep) const
{
  qel_notice_stream() << "\nQelRaster::TopographicShielding: AzimuthStep: " << AzimuthStep
                      << ", ZenithStep: " << ZenithStep << "\n";

  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> shielding(NRows, NCols, ndv);
  if (AzimuthStep <= 0 || ZenithStep <= 0)
  {
    // The sky grid would never be exhausted.
    qel_warning_stream() << "Warning: TopographicShielding needs positive azimuth and zenith steps; "
                         << "the shielding raster holds only nodata." << std::endl;
    return raster_with_grid(shielding);
  }

  // Cosmic-ray intensity falls off as sin^2.3 of the elevation angle.
  const double step_solid_angle = (AzimuthStep * RadiansPerDegree) * (ZenithStep * RadiansPerDegree);
  std::vector<int> elevations;  // below 90 degrees: the sun overhead shadows nothing
  std::vector<float> weights;
  for (int theta = ZenithStep; theta < 90; theta += ZenithStep)
  {
    const double theta_radians = theta * RadiansPerDegree;
    elevations.push_back(theta);
    weights.push_back(static_cast<float>(step_solid_angle * std::cos(theta_radians) *
                                         std::pow(std::sin(theta_radians), 2.299999952316284)));
  }
  float total_weight = 0.0f;
  for (int theta = ZenithStep; theta <= 90; theta += ZenithStep)
  {
    const double theta_radians = theta * RadiansPerDegree;
    const float weight = static_cast<float>(step_solid_angle * std::cos(theta_radians) *
                                            std::pow(std::sin(theta_radians), 2.299999952316284));
    for (int phi = AzimuthStep; phi <= 360; phi += AzimuthStep)
      total_weight += weight;
  }

  for (int theta = ZenithStep; theta <= 90; theta += ZenithStep)
    for (int phi = AzimuthStep; phi <= 360; phi += AzimuthStep)
    {
      qel_progress_stream() << "\nAzimuth: " << phi << ", Zenith: " << theta << " - ";
      if (theta != 90)
        report_shadow_pass_progress(NRows, NCols);
    }

  // How many azimuths shadow each cell at each elevation (one byte each while
  // there are fewer than 256 azimuths). The weights are summed in
  // elevation-major order, as one pass per direction would add them, so the
  // factor does not depend on the order of the passes.
  const std::size_t n_elevations = elevations.size();
  auto fill_shielding = [&](const auto& shadowed_azimuths) {
    for (int row = 0; row < NRows; ++row)
      for (int col = 0; col < NCols; ++col)
        if (RasterData[row][col] != ndv && total_weight > 0.0f)
        {
          const std::size_t cell = static_cast<std::size_t>(row) * NCols + col;
          float shadowed_weight = 0.0f;
          for (std::size_t k = 0; k < n_elevations; ++k)
            for (int n = shadowed_azimuths[cell * n_elevations + k]; n > 0; --n)
              shadowed_weight += weights[k];
          shielding[row][col] = 1.0f - shadowed_weight / total_weight;
        }
  };
  const float cell_size = DataResolution;
  if (360 / AzimuthStep <= 255)
    fill_shielding(count_shadowing_azimuths<std::uint8_t>(RasterData, ndv, cell_size, AzimuthStep, elevations));
  else
    fill_shielding(count_shadowing_azimuths<std::uint16_t>(RasterData, ndv, cell_size, AzimuthStep, elevations));
  return raster_with_grid(shielding);
}

QelRaster QelRaster::TopographicShielding() const
{
  qel_notice("QelRaster::TopographicShielding: No input argumments provided, defaulting to Azimuth/Zenith stepsize "
             "of 5 degrees\n");
  return TopographicShielding(5, 5);
}
