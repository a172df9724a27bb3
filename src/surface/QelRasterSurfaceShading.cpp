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
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "raster/QelD8.hpp"
#include "surface/QelRasterSurfaceShadowPath.hpp"
#include "toolbox/QelFatal.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelProcessor.hpp"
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
#define QEL_AVX2 __attribute__((target("avx2")))

// Lanes of four or eight floats, whose arithmetic is one IEEE operation a
// lane, as a float's is.
typedef float FourLanes __attribute__((vector_size(16)));
typedef float EightLanes __attribute__((vector_size(32)));
// The results of comparing lanes: -1 where true, 0 where false.
typedef std::int32_t FourFlags __attribute__((vector_size(16)));
typedef std::int32_t EightFlags __attribute__((vector_size(32)));

// Lanes from and to memory, the square root of each lane, and whether any
// lane of the flags is set. The lanes go by reference: the eight-lane forms
// are AVX2 functions, called only from AVX2 code, into which they are inlined.
inline void load_lanes(const float* from, FourLanes& lanes)
{
  lanes = reinterpret_cast<FourLanes>(_mm_loadu_ps(from));
}

inline void store_lanes(const FourLanes& lanes, float* to)
{
  _mm_storeu_ps(to, reinterpret_cast<__m128>(lanes));
}

inline void lanes_sqrt(const FourLanes& x, FourLanes& root)
{
  root = reinterpret_cast<FourLanes>(_mm_sqrt_ps(reinterpret_cast<__m128>(x)));
}

inline bool any_lane(const FourFlags& mask)
{
  return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) != 0;
}

QEL_AVX2 inline void load_lanes(const float* from, EightLanes& lanes)
{
  lanes = reinterpret_cast<EightLanes>(_mm256_loadu_ps(from));
}

QEL_AVX2 inline void store_lanes(const EightLanes& lanes, float* to)
{
  _mm256_storeu_ps(to, reinterpret_cast<__m256>(lanes));
}

QEL_AVX2 inline void lanes_sqrt(const EightLanes& x, EightLanes& root)
{
  root = reinterpret_cast<EightLanes>(_mm256_sqrt_ps(reinterpret_cast<__m256>(x)));
}

QEL_AVX2 inline bool any_lane(const EightFlags& mask)
{
  return _mm256_movemask_ps(reinterpret_cast<__m256>(mask)) != 0;
}

// shade_cell for the cells col, col + 1, ... of the middle row of `rows`
// (above, the row, below), a lane each, the same operations in the same
// order, when none of their blocks holds nodata; false, with nothing
// written, otherwise.
template <typename Lanes>
__attribute__((always_inline)) inline bool shade_complete_cells(const float* const rows[3], int col, float ndv,
                                                                const SunPosition& sun, float cell_size,
                                                                float z_factor, float* out)
{
  typedef decltype(Lanes{} < Lanes{}) Mask;
  Lanes cell[3][3];
  Mask any_missing = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
    {
      load_lanes(rows[i] + col - 1 + j, cell[i][j]);
      any_missing |= cell[i][j] == ndv;
    }
  if (any_lane(any_missing))
    return false;
  // A float beside lanes stands for that float in every lane.
  const float divisor = 8.0f * cell_size;
  const Lanes east =
      (((cell[0][2] + 2.0f * cell[1][2]) + cell[2][2]) - ((cell[0][0] + 2.0f * cell[1][0]) + cell[2][0])) / divisor;
  const Lanes south =
      (((cell[2][0] + 2.0f * cell[2][1]) + cell[2][2]) - ((cell[0][0] + 2.0f * cell[0][1]) + cell[0][2])) / divisor;
  const Lanes steepness2 = (z_factor * z_factor) * (east * east + south * south);
  const Lanes towards_sun = south * sun.sin_direction - east * sun.cos_direction;
  const Lanes numerator = sun.cos_zenith + (sun.sin_zenith * z_factor) * towards_sun;
  Lanes root;
  lanes_sqrt(1.0f + steepness2, root);
  const Lanes value = 255.0f * (numerator / root);
  // value < 0 ? 0 : value, keeping -0 and NaN as they are.
  const Lanes shade = value < 0.0f ? Lanes{} : value;
  store_lanes(shade, out);
  return true;
}

// The cells of a row from `col` on, eight at a time (AVX2), while eight fit
// before the last column; each block that holds nodata is shaded cell by
// cell. Returns the first column not shaded.
QEL_AVX2 int shade_row_in_eights(const TNT::Array2D<float>& z, float ndv, int row, int col,
                                                        const SunPosition& sun, float cell_size, float z_factor,
                                                        float* out)
{
  const int ncols = z.dim2();
  const float* rows[3] = {z[row - 1], z[row], z[row + 1]};
  for (; col + 8 < ncols; col += 8)
    if (!shade_complete_cells<EightLanes>(rows, col, ndv, sun, cell_size, z_factor, out + col))
      for (int c = col; c < col + 8; ++c)
        out[c] = shade_cell(z, ndv, row, c, sun, cell_size, z_factor);
  return col;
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

namespace
{
// The sun of a hillshade, with the line that says so.
SunPosition hillshade_sun(float altitude, float azimuth, float z_factor)
{
  qel_notice_stream() << "Hillshading with altitude: " << altitude << ", azimuth: " << azimuth
                      << " and z-factor: " << z_factor << std::endl;
  const float zenith = static_cast<float>((90.0f - altitude) * Pi / 180.0);
  float sun_degrees = (360.0f - azimuth) + 90.0f;
  if (sun_degrees >= 360.0f)
    sun_degrees -= 360.0f;
  const float sun_direction = static_cast<float>(sun_degrees * Pi / 180.0);
  return SunPosition{std::cos(zenith), std::sin(zenith), std::cos(sun_direction), std::sin(sun_direction)};
}

// Every cell of one row of the hillshade of z: the edges and nodata cells as
// nodata.
void shade_row(const TNT::Array2D<float>& z, float ndv, float res, float z_factor, const SunPosition& sun, int row,
               float* out)
{
  const int nrows = z.dim1(), ncols = z.dim2();
  if (row == 0 || row == nrows - 1)
  {
    std::fill(out, out + ncols, ndv);
    return;
  }
  const float* rows[3] = {z[row - 1], z[row], z[row + 1]};
  out[0] = ndv;
  int col = 1;
#if defined(__SSE2__)
  if (qel_processor_has_avx2())
    col = shade_row_in_eights(z, ndv, row, col, sun, res, z_factor, out);
  for (; col + 4 < ncols; col += 4)
    if (!shade_complete_cells<FourLanes>(rows, col, ndv, sun, res, z_factor, out + col))
      for (int c = col; c < col + 4; ++c)
        out[c] = shade_cell(z, ndv, row, c, sun, res, z_factor);
#endif
  for (; col < ncols - 1; ++col)
    out[col] = shade_cell(z, ndv, row, col, sun, res, z_factor);
  if (ncols > 1)
    out[ncols - 1] = ndv;
}
}  // namespace

QelRaster QelRaster::hillshade(float altitude, float azimuth, float z_factor) const
{
  const SunPosition sun = hillshade_sun(altitude, azimuth, z_factor);
  const float ndv = static_cast<float>(NoDataValue);
  // Every cell is written by its row.
  TNT::Array2D<float> shade = qel_large_grid<float>(NRows, NCols);
  for (int row = 0; row < NRows; ++row)
    shade_row(RasterData, ndv, DataResolution, z_factor, sun, row, shade[row]);
  return raster_with_grid(shade);
}

void QelRaster::hillshade_rows(float altitude, float azimuth, float z_factor,
                               const std::function<void(int row, const float* cells)>& visit) const
{
  const SunPosition sun = hillshade_sun(altitude, azimuth, z_factor);
  std::vector<float> cells(static_cast<std::size_t>(std::max(NCols, 0)));
  for (int row = 0; row < NRows; ++row)
  {
    shade_row(RasterData, static_cast<float>(NoDataValue), DataResolution, z_factor, sun, row, cells.data());
    visit(row, cells.data());
  }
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

// The DEM as the march reads it: its cells row-major in one block (the
// grid's own block, or a copy where the grid is a window of a larger one),
// kept for every azimuth of a run.
struct ShadowGrid
{
  const float* z;
  int nrows, ncols;
  float ndv, cell_size;
  bool has_nodata;  // a march can meet nodata only where the grid holds some
  std::vector<float> copy;

  ShadowGrid(const ShadowGrid&) = delete;
  ShadowGrid& operator=(const ShadowGrid&) = delete;

  ShadowGrid(const TNT::Array2D<float>& dem, float ndv_, float cell_size_)
      : z(nullptr), nrows(dem.dim1()), ncols(dem.dim2()), ndv(ndv_), cell_size(cell_size_), has_nodata(false)
  {
    const std::size_t ncells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
    if (ncells == 0)
      return;
    bool one_block = true;
    for (int row = 1; row < nrows && one_block; ++row)
      one_block = dem[row] == dem[0] + static_cast<std::size_t>(row) * ncols;
    if (one_block)
      z = dem[0];
    else
    {
      copy.resize(ncells);
      for (int row = 0; row < nrows; ++row)
        std::copy(dem[row], dem[row] + ncols, copy.begin() + static_cast<std::ptrdiff_t>(row) * ncols);
      z = copy.data();
    }
    has_nodata = std::find(z, z + ncells, ndv) != z + ncells;
  }
};

// What every march of one azimuth shares: the rays' frame and path over the
// grid, the candidate steps, and the sines and cosines of the elevations.
struct RayDirection
{
  float sin_a, cos_a;
};

RayDirection ray_direction(int azimuth)
{
  float sun_direction = static_cast<float>((180 - (azimuth + 90)) * RadiansPerDegree);
  if (sun_direction < 0.0f)
    sun_direction = static_cast<float>(sun_direction + 2.0 * Pi);
  return RayDirection{std::sin(sun_direction), std::cos(sun_direction)};
}

struct AzimuthRays
{
  AzimuthRays(const ShadowGrid& grid, const ShadowSector& sector_, int azimuth, const int* elevation_degrees,
              int n_elevations_)
      : sector(sector_), direction(ray_direction(azimuth)),
        frame(grid.nrows, grid.ncols, grid.cell_size, direction.sin_a, direction.cos_a),
        path(grid.nrows, grid.ncols, grid.cell_size, direction.sin_a, direction.cos_a,
             {sector.first_row_step, sector.first_col_step}, {sector.second_row_step, sector.second_col_step}),
        band(2.0f * grid.cell_size),
        first_step(static_cast<std::ptrdiff_t>(sector.first_row_step) * grid.ncols + sector.first_col_step),
        second_step(static_cast<std::ptrdiff_t>(sector.second_row_step) * grid.ncols + sector.second_col_step),
        n_elevations(n_elevations_)
  {
    for (int k = 0; k < n_elevations; ++k)
    {
      const float sun_elevation = static_cast<float>(elevation_degrees[k] * RadiansPerDegree);
      sin_t[k] = std::sin(sun_elevation);
      cos_t[k] = std::cos(sun_elevation);
    }
  }

  // The march's choice of step from the cell at (row, col), for a start
  // whose L is start_across.
  qel_surface::QelShadowChoice choice_from(int row, int col, float start_across) const
  {
    return qel_surface::qel_shadow_choice(
        std::fabs(frame.across(row + sector.first_row_step, col + sector.first_col_step) - start_across),
        std::fabs(frame.across(row + sector.second_row_step, col + sector.second_col_step) - start_across), band);
  }

  // Moves (row, col) and its cell index one step on as that choice says;
  // false, moving nothing, where the march ends there.
  bool step_on(int& row, int& col, std::size_t& cell, float start_across) const
  {
    const qel_surface::QelShadowChoice choice = choice_from(row, col, start_across);
    if (choice == qel_surface::QelShadowChoice::End)
      return false;
    const bool first = choice == qel_surface::QelShadowChoice::First;
    row += first ? sector.first_row_step : sector.second_row_step;
    col += first ? sector.first_col_step : sector.second_col_step;
    cell += first ? first_step : second_step;
    return true;
  }

  const ShadowSector& sector;
  RayDirection direction;
  qel_surface::QelShadowFrame frame;
  qel_surface::QelShadowPath path;
  float band;
  std::ptrdiff_t first_step, second_step;
  int n_elevations;
  float sin_t[MaxElevationsPerMarch] = {}, cos_t[MaxElevationsPerMarch] = {};
};

// One start's march: each elevation's height of the start above the plane
// normal to its rays and how many more lit cells it passes, in lanes of four.
struct MarchLanes
{
  Lanes height0[MaxElevationsPerMarch / LanesPerGroup];
  IntLanes lit_cells_left[MaxElevationsPerMarch / LanesPerGroup];
  int groups;  // the groups up to the last one with a lane still marching
};

// For one sun azimuth, marks the cast shadows at each of the given sun
// elevations. Each start cell marches away from the sun while the ray stays
// within two cells of the line through it, marking every cell below its ray
// and stopping, for each elevation, after the eleventh lit cell. The path of
// the march depends on the azimuth alone, so all the elevations share one
// march; each keeps its own count of lit cells and leaves it when that count
// is reached, which gives each elevation exactly the marks of a march of its
// own. A cell's height above the plane normal to the rays at elevation k is
// z cos_t[k] - along sin_t[k]. `mask` has one entry per cell, row-major.
//
// Every start follows the azimuth's QelShadowPath: the same cells, in the
// same order, as choosing each step from the floats of L would give, since
// the steps where rounding could tip the choice are checked with those
// floats, and a start whose floats choose otherwise there goes on choosing
// step by step from them.
//
// FixedGroups, when above zero, is the number of lane groups known at
// compile time (the common cases, so that the lanes stay in registers).
template <int FixedGroups, bool WithNodata, typename MaskWord>
void mark_cast_shadows_in_groups(const ShadowGrid& grid, const AzimuthRays& rays,
                                 const std::uint8_t* steps_onto_nodata, MaskWord* marks)
{
  const int nrows = grid.nrows, ncols = grid.ncols;
  const float* const z = grid.z;
  const float ndv = grid.ndv;
  const int n_elevations = rays.n_elevations;
  // The elevations go in lanes of four; lanes past the last elevation start
  // with their lit cells used up, so they never mark.
  const int n_groups = FixedGroups > 0 ? FixedGroups : (n_elevations + LanesPerGroup - 1) / LanesPerGroup;
  Lanes sin_t[MaxElevationsPerMarch / LanesPerGroup] = {};
  Lanes cos_t[MaxElevationsPerMarch / LanesPerGroup] = {};
  IntLanes lit_cells_to_pass[MaxElevationsPerMarch / LanesPerGroup] = {};
  for (int k = 0; k < n_elevations; ++k)
  {
    sin_t[k / LanesPerGroup][k % LanesPerGroup] = rays.sin_t[k];
    cos_t[k / LanesPerGroup][k % LanesPerGroup] = rays.cos_t[k];
    lit_cells_to_pass[k / LanesPerGroup][k % LanesPerGroup] = LitCellsToStop;
  }

  const qel_surface::QelShadowFrame& frame = rays.frame;
  const qel_surface::QelShadowPath& path = rays.path;
  const qel_surface::QelShadowPath::Cell* const steps = path.cells().data();
  const std::vector<qel_surface::QelShadowPath::CheckedStep>& checked = path.checked_steps();
  // The grids the march reads are held here: a store of a byte mark could
  // otherwise be taken to change where they are.
  const float* const x_cos = frame.x_cos();
  const float* const y_sin = frame.y_sin();
  // Marks a cell of the given elevation and distance along the rays for the
  // elevations whose ray passes above it and counts it lit for the others;
  // false once every elevation has passed its eleventh lit cell. An
  // elevation that has passed it neither marks nor counts, so the groups
  // above the last one with a lane still marching are left out.
  auto visit = [&](MarchLanes& lanes, float height, float distance, MaskWord& mark) {
    std::uint32_t below = 0;
    int groups = 0;
    for (int g = 0; g < n_groups && g < lanes.groups; ++g)
    {
      const IntLanes under = (height * cos_t[g] - distance * sin_t[g]) < lanes.height0[g];  // -1 or 0
      const IntLanes active = lanes.lit_cells_left[g] > 0;
      lanes.lit_cells_left[g] += active & ~under;  // one lit cell fewer to pass
      below |= lane_bits(active & under) << (g * LanesPerGroup);
      if (lane_bits(lanes.lit_cells_left[g] == 0) != (1u << LanesPerGroup) - 1u)
        groups = g + 1;
    }
    mark = static_cast<MaskWord>(mark | below);
    lanes.groups = groups;
    return groups > 0;
  };
  // Whether a candidate step from the cell lands on nodata, which ends the
  // march there.
  auto blocked = [&](std::size_t cell) { return WithNodata && steps_onto_nodata[cell] != 0u; };
  // The march from the cell on, each step chosen from the floats of L. It
  // takes its own copy of the lanes, so that the march along the path can
  // keep its lanes in registers.
  auto march_step_by_step = [&](MarchLanes lanes, std::size_t cell, int row, int col, float start_across) {
    for (;;)
    {
      if (blocked(cell) || !rays.step_on(row, col, cell, start_across))
        return;
      if (is_on_edge(row, col, nrows, ncols) || !visit(lanes, z[cell], x_cos[col] + y_sin[row], marks[cell]))
        return;
    }
  };
  // The march from a start along the path, up to the edge of the grid.
  auto march_along_path = [&](MarchLanes lanes, std::size_t cell0, int row0, int col0) {
    const int edge = path.steps_to_edge(row0, col0);
    // The grids seen from the start, indexed by the path's displacements.
    const float* const z_from_start = z + cell0;
    MaskWord* const marks_from_start = marks + cell0;
    const float* const x_cos_from_start = x_cos + col0;
    const float* const y_sin_from_start = y_sin + row0;
    std::size_t next_check = 0;
    int k = 1;
    for (;;)
    {
      for (const int stop = std::min(edge, checked[next_check].Step); k < stop; ++k)
      {
        const qel_surface::QelShadowPath::Cell& step = steps[k];
        if (blocked(cell0 + steps[k - 1].Offset) ||
            !visit(lanes, z_from_start[step.Offset], x_cos_from_start[step.Col] + y_sin_from_start[step.Row],
                   marks_from_start[step.Offset]))
          return;
      }
      if (k != checked[next_check].Step)
        return;  // the edge
      const std::size_t cell = cell0 + steps[k - 1].Offset;
      const int row = row0 + steps[k - 1].Row, col = col0 + steps[k - 1].Col;
      if (blocked(cell))
        return;
      const float start_across = frame.across(row0, col0);
      if (rays.choice_from(row, col, start_across) != checked[next_check].Exact)
      {
        march_step_by_step(lanes, cell, row, col, start_across);
        return;
      }
      ++next_check;
    }
  };

  for (int row0 = 1; row0 < nrows - 1; ++row0)
    for (int col0 = 1; col0 < ncols - 1; ++col0)
    {
      const std::size_t cell0 = static_cast<std::size_t>(row0) * ncols + col0;
      const float z0 = z[cell0];
      if (z0 == ndv)
        continue;
      const float along0 = frame.along(row0, col0);
      MarchLanes lanes;
      lanes.groups = n_groups;
      for (int g = 0; g < n_groups; ++g)
      {
        lanes.height0[g] = z0 * cos_t[g] - along0 * sin_t[g];
        lanes.lit_cells_left[g] = lit_cells_to_pass[g];
      }
      march_along_path(lanes, cell0, row0, col0);
    }
}

template <int FixedGroups, typename MaskWord>
void mark_cast_shadows_in_groups(const ShadowGrid& grid, const AzimuthRays& rays,
                                 const std::uint8_t* steps_onto_nodata, MaskWord* marks)
{
  if (grid.has_nodata)
    mark_cast_shadows_in_groups<FixedGroups, true>(grid, rays, steps_onto_nodata, marks);
  else
    mark_cast_shadows_in_groups<FixedGroups, false>(grid, rays, steps_onto_nodata, marks);
}

// For each interior cell, 1 where one of the sector's two candidate steps
// from it lands on nodata, else 0.
void find_steps_onto_nodata(const ShadowGrid& grid, const ShadowSector& sector, std::vector<std::uint8_t>& onto_nodata)
{
  const int nrows = grid.nrows, ncols = grid.ncols;
  onto_nodata.assign(static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols), 0u);
  const std::ptrdiff_t first_step = static_cast<std::ptrdiff_t>(sector.first_row_step) * ncols + sector.first_col_step;
  const std::ptrdiff_t second_step =
      static_cast<std::ptrdiff_t>(sector.second_row_step) * ncols + sector.second_col_step;
  for (int row = 1; row < nrows - 1; ++row)
    for (int col = 1; col < ncols - 1; ++col)
    {
      const std::size_t cell = static_cast<std::size_t>(row) * ncols + col;
      onto_nodata[cell] = grid.z[cell + first_step] == grid.ndv || grid.z[cell + second_step] == grid.ndv;
    }
}

// One start's march from the cell at (row, col) on, each step chosen from
// the floats of L, as the elevation lanes' march_step_by_step: for a start
// that has left a group of starts marching together. height0[t] and
// lit_cells_left[t] are its elevations' heights and lit cells to pass.
template <bool WithNodata, typename MaskWord>
void march_alone_step_by_step(const ShadowGrid& grid, const AzimuthRays& rays, const std::uint8_t* steps_onto_nodata,
                              const float* height0, std::int32_t* lit_cells_left, std::size_t cell, int row, int col,
                              float start_across, MaskWord* marks)
{
  for (;;)
  {
    if ((WithNodata && steps_onto_nodata[cell] != 0u) || !rays.step_on(row, col, cell, start_across) ||
        is_on_edge(row, col, grid.nrows, grid.ncols))
      return;
    const float height = grid.z[cell];
    const float distance = rays.frame.x_cos()[col] + rays.frame.y_sin()[row];
    std::uint32_t below = 0;
    bool marching = false;
    for (int t = 0; t < rays.n_elevations; ++t)
    {
      if (lit_cells_left[t] <= 0)
        continue;
      if (height * rays.cos_t[t] - distance * rays.sin_t[t] < height0[t])
        below |= 1u << t;
      else
        --lit_cells_left[t];
      marching = marching || lit_cells_left[t] > 0;
    }
    marks[cell] = static_cast<MaskWord>(marks[cell] | below);
    if (!marching)
      return;
  }
}

#if defined(__SSE2__)
// ---- eight starts at once ----
//
// Where the processor has AVX2, the starts of a row march eight at a time:
// eight neighbouring start cells take the azimuth's path from each of them
// step by step together, so that a step reads eight neighbouring cells and
// marks eight neighbouring cells, every elevation in turn. Each start's
// march is the march of mark_cast_shadows_in_groups, cell for cell and
// float for float: a start leaves its group where its own march would end
// (its edge, nodata, the eleventh lit cell of its last elevation), and at a
// checked step whose floats choose otherwise than the path it goes on
// alone, step by step. Marks are or-ed, so their order does not matter; the
// last group of a row is moved back to end at the row's last interior
// column, and the starts it shares with the group before mark again what
// they have marked.
constexpr int StartsPerGroup = 8;

// Or-s the low byte of each lane into the marks of eight neighbouring cells.
QEL_AVX2 inline void or_marks(std::uint8_t* marks, __m256i bits)
{
  const __m256i low_bytes = _mm256_shuffle_epi8(
      bits, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1, -1, -1, -1,
                             -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i packed = _mm256_permutevar8x32_epi32(low_bytes, _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
  std::uint64_t eight = 0;
  std::memcpy(&eight, marks, sizeof eight);
  eight |= static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(packed)));
  std::memcpy(marks, &eight, sizeof eight);
}

QEL_AVX2 inline void or_marks(std::uint32_t* marks, __m256i bits)
{
  __m256i* const eight = reinterpret_cast<__m256i*>(marks);
  _mm256_storeu_si256(eight, _mm256_or_si256(_mm256_loadu_si256(eight), bits));
}

// The lanes of a group whose bit is set in `lanes`, as a mask of all ones.
QEL_AVX2 inline __m256i lane_mask(unsigned lanes)
{
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(lanes)), bit), bit);
}

// A group's lanes whose start would step onto nodata from its cell.
QEL_AVX2 inline unsigned lanes_onto_nodata(const std::uint8_t* steps_onto_nodata)
{
  const __m128i flags = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(steps_onto_nodata));
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(flags, _mm_setzero_si128()))) & 0xffu;
}

// The marches of a row's starts, eight at a time. Each elevation t keeps,
// for the eight starts of a group, their heights above the plane normal to
// its rays and the lit cells they have still to pass: a start marks while
// its count is above 0, and the count goes on falling below 0 once it has
// reached it. With Slots above 0 there are at most that many elevations,
// known when compiled, so that the loops over them unroll and their counts
// can stay in registers; with 0, up to MaxElevationsPerMarch.
template <int Slots, bool WithNodata, typename MaskWord>
class EightStartMarch
{
 public:
  static constexpr int Capacity = Slots > 0 ? Slots : MaxElevationsPerMarch;

  QEL_AVX2 EightStartMarch(const ShadowGrid& grid, const AzimuthRays& rays, const std::uint8_t* steps_onto_nodata,
                           MaskWord* marks)
      : Grid(grid), Rays(rays), StepsOntoNodata(steps_onto_nodata), Marks(marks),
        Steps(rays.path.cells().data()), Checked(rays.path.checked_steps()),
        XCosPadded(static_cast<std::size_t>(grid.ncols) + 2 * StartsPerGroup, 0.0f)
  {
    // x cos a by column, with room on both sides for the columns a group's
    // lanes reach past the grid once their starts have left the group.
    std::copy(rays.frame.x_cos(), rays.frame.x_cos() + grid.ncols, XCosPadded.begin() + StartsPerGroup);
    XCos = XCosPadded.data() + StartsPerGroup;
    for (int t = 0; t < rays.n_elevations; ++t)
    {
      CosT[t] = _mm256_set1_ps(rays.cos_t[t]);
      SinT[t] = _mm256_set1_ps(rays.sin_t[t]);
      BitT[t] = _mm256_set1_epi32(static_cast<int>(1u << t));
    }
  }

  // The marches from the starts (row0, col0) ... (row0, col0 + 7).
  QEL_AVX2 void march_group(int row0, int col0)
  {
    if (!start_group(row0, col0))
      return;
    int k = 1;
    std::size_t next_check = 0;
    while (Top >= 0)
    {
      // Up to the next step at which a start may leave: a checked step or
      // the edge of a start still in the group.
      int next_event = Checked[next_check].Step;
      for (int lane = 0; lane < StartsPerGroup; ++lane)
        if (InGroup >> lane & 1u)
          next_event = std::min(next_event, Edge[lane]);
      for (; k < next_event && Top >= 0; ++k)
      {
        if (WithNodata)
          leave_onto_nodata(k);
        if (Top >= 0)
          visit(k);
      }
      if (Top < 0)
        return;
      // At step k, a checked step comes before the edges.
      if (k == Checked[next_check].Step)
      {
        if (WithNodata)
          leave_onto_nodata(k);
        leave_where_floats_choose_otherwise(k, Checked[next_check].Exact);
        ++next_check;
      }
      unsigned at_edge = 0;
      for (int lane = 0; lane < StartsPerGroup; ++lane)
        if ((InGroup >> lane & 1u) && Edge[lane] == k)
          at_edge |= 1u << lane;
      leave(at_edge);
    }
  }

 private:
  // The elevations a loop goes over: all of the slots where they are known
  // when compiled (the loop then unrolls, and leaves out those above the
  // top one by one), else those up to the top one.
  int slots() const { return Slots > 0 ? Slots : Top + 1; }

  // The group's heights, counts and edges; false when no start of the group
  // has data.
  QEL_AVX2 bool start_group(int row0, int col0)
  {
    Row0 = row0;
    Col0 = col0;
    Cell0 = static_cast<std::size_t>(row0) * Grid.ncols + col0;
    const __m256 z0 = _mm256_loadu_ps(Grid.z + Cell0);
    const __m256 along0 = _mm256_add_ps(_mm256_loadu_ps(XCos + col0), _mm256_set1_ps(Rays.frame.y_sin()[row0]));
    const __m256i with_data = _mm256_castps_si256(_mm256_cmp_ps(z0, _mm256_set1_ps(Grid.ndv), _CMP_NEQ_UQ));
    InGroup = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(with_data)));
    if (InGroup == 0u)
      return false;
    Top = Rays.n_elevations - 1;
    for (int t = 0; t < slots(); ++t)
      if (t <= Top)
      {
        Height0[t] = _mm256_sub_ps(_mm256_mul_ps(z0, CosT[t]), _mm256_mul_ps(along0, SinT[t]));
        LitCellsLeft[t] = _mm256_and_si256(with_data, _mm256_set1_epi32(LitCellsToStop));
      }
    for (int lane = 0; lane < StartsPerGroup; ++lane)
      Edge[lane] = Rays.path.steps_to_edge(row0, col0 + lane);
    return true;
  }

  // Step k of the path from each start: the eight cells it reaches marked
  // for the elevations whose rays pass above them, counted lit for the others.
  QEL_AVX2 void visit(int k)
  {
    const qel_surface::QelShadowPath::Cell& step = Steps[k];
    const std::size_t at = Cell0 + step.Offset;
    const __m256 height = _mm256_loadu_ps(Grid.z + at);
    const __m256 distance = _mm256_add_ps(_mm256_loadu_ps(XCos + Col0 + step.Col),
                                          _mm256_set1_ps(Rays.frame.y_sin()[Row0 + step.Row]));
    const __m256i zero = _mm256_setzero_si256();
    __m256i below = zero;
    for (int t = 0; t < slots(); ++t)
      if (t <= Top)
      {
        const __m256 above_plane = _mm256_sub_ps(_mm256_mul_ps(height, CosT[t]), _mm256_mul_ps(distance, SinT[t]));
        const __m256i lit = _mm256_castps_si256(_mm256_cmp_ps(above_plane, Height0[t], _CMP_NLT_UQ));
        const __m256i marking = _mm256_cmpgt_epi32(LitCellsLeft[t], zero);
        below = _mm256_or_si256(below, _mm256_and_si256(_mm256_andnot_si256(lit, marking), BitT[t]));
        LitCellsLeft[t] = _mm256_add_epi32(LitCellsLeft[t], lit);
      }
    or_marks(Marks + at, below);
    lower_top();
  }

  QEL_AVX2 bool any_marching(int t) const
  {
    return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(LitCellsLeft[t], _mm256_setzero_si256()))) != 0;
  }

  QEL_AVX2 void lower_top()
  {
    while (Top >= 0 && !any_marching(Top))
      --Top;
  }

  // The starts of `lanes` leave the group.
  QEL_AVX2 void leave(unsigned lanes)
  {
    if (lanes == 0u)
      return;
    InGroup &= ~lanes;
    const __m256i leaving = lane_mask(lanes);
    for (int t = 0; t < slots(); ++t)
      if (t <= Top)
        LitCellsLeft[t] = _mm256_andnot_si256(leaving, LitCellsLeft[t]);
    lower_top();
  }

  // The starts that would step onto nodata from their cells of step k - 1.
  QEL_AVX2 void leave_onto_nodata(int k)
  {
    leave(lanes_onto_nodata(StepsOntoNodata + Cell0 + Steps[k - 1].Offset) & InGroup);
  }

  // At checked step k: each start still marching whose own floats choose
  // otherwise than the path goes on alone, step by step, and leaves.
  QEL_AVX2 void leave_where_floats_choose_otherwise(int k, qel_surface::QelShadowChoice exact)
  {
    __m256i any = _mm256_setzero_si256();
    for (int t = 0; t < slots(); ++t)
      if (t <= Top)
        any = _mm256_or_si256(any, _mm256_cmpgt_epi32(LitCellsLeft[t], _mm256_setzero_si256()));
    const unsigned marching = InGroup & static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(any)));
    const qel_surface::QelShadowPath::Cell& here = Steps[k - 1];
    unsigned leaving = 0;
    for (int lane = 0; lane < StartsPerGroup; ++lane)
    {
      if (!(marching >> lane & 1u))
        continue;
      const int row = Row0 + here.Row, col = Col0 + lane + here.Col;
      const float start_across = Rays.frame.across(Row0, Col0 + lane);
      if (Rays.choice_from(row, col, start_across) == exact)
        continue;
      float height0[MaxElevationsPerMarch];
      std::int32_t lit_cells_left[MaxElevationsPerMarch] = {};
      alignas(32) float heights[StartsPerGroup];
      alignas(32) std::int32_t counts[StartsPerGroup];
      for (int t = 0; t < Capacity && t < Rays.n_elevations; ++t)
      {
        _mm256_store_ps(heights, Height0[t]);
        height0[t] = heights[lane];
        if (t <= Top)
        {
          _mm256_store_si256(reinterpret_cast<__m256i*>(counts), LitCellsLeft[t]);
          lit_cells_left[t] = counts[lane];
        }
      }
      march_alone_step_by_step<WithNodata>(Grid, Rays, StepsOntoNodata, height0, lit_cells_left,
                                           Cell0 + lane + here.Offset, row, col, start_across, Marks);
      leaving |= 1u << lane;
    }
    leave(leaving);
  }

  const ShadowGrid& Grid;
  const AzimuthRays& Rays;
  const std::uint8_t* const StepsOntoNodata;
  MaskWord* const Marks;
  const qel_surface::QelShadowPath::Cell* const Steps;
  const std::vector<qel_surface::QelShadowPath::CheckedStep>& Checked;
  std::vector<float> XCosPadded;
  const float* XCos = nullptr;
  __m256 CosT[Capacity] = {}, SinT[Capacity] = {};
  __m256i BitT[Capacity] = {};
  // The group: its first start, the starts whose marches go on in it, the
  // highest elevation with a start still marching (-1 once none is), each
  // start's edge, and the elevations' heights and counts.
  int Row0 = 0, Col0 = 0;
  std::size_t Cell0 = 0;
  unsigned InGroup = 0;
  int Top = -1;
  int Edge[StartsPerGroup] = {};
  __m256 Height0[Capacity] = {};
  __m256i LitCellsLeft[Capacity] = {};
};

template <int Slots, bool WithNodata, typename MaskWord>
QEL_AVX2 void march_starts_in_eights(const ShadowGrid& grid, const AzimuthRays& rays,
                                     const std::uint8_t* steps_onto_nodata, MaskWord* marks)
{
  EightStartMarch<Slots, WithNodata, MaskWord> march(grid, rays, steps_onto_nodata, marks);
  const int ncols = grid.ncols;
  for (int row0 = 1; row0 < grid.nrows - 1; ++row0)
    for (int first = 1; first < ncols - 1; first += StartsPerGroup)
      march.march_group(row0, std::min(first, ncols - 1 - StartsPerGroup));
}

template <int Slots, typename MaskWord>
void march_starts_in_eights(const ShadowGrid& grid, const AzimuthRays& rays, const std::uint8_t* steps_onto_nodata,
                            MaskWord* marks)
{
  if (grid.has_nodata)
    march_starts_in_eights<Slots, true>(grid, rays, steps_onto_nodata, marks);
  else
    march_starts_in_eights<Slots, false>(grid, rays, steps_onto_nodata, marks);
}
#endif

// The marks of one march, one word per cell, row-major: a byte while the
// march has at most eight elevations, 32 bits otherwise, so that the cells a
// march passes take as few cache lines as they can. The caller keeps them,
// so that their pages serve every azimuth.
struct ShadowMasks
{
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> words;
  bool in_bytes = true;
  // On a grid with nodata, the march's cells from which a step meets it
  // (find_steps_onto_nodata), one byte each.
  std::vector<std::uint8_t> steps_onto_nodata;

  std::uint32_t bits(std::size_t cell) const { return in_bytes ? bytes[cell] : words[cell]; }
};

void mark_cast_shadows(const ShadowGrid& grid, const ShadowSector& sector, int azimuth, const int* elevation_degrees,
                       int n_elevations, ShadowMasks& masks)
{
  const int n_groups = (n_elevations + LanesPerGroup - 1) / LanesPerGroup;
  masks.in_bytes = n_groups <= 2;
  const std::size_t ncells = static_cast<std::size_t>(grid.nrows) * static_cast<std::size_t>(grid.ncols);
  if (masks.in_bytes)
    masks.bytes.assign(ncells, 0u);
  else
    masks.words.assign(ncells, 0u);
  if (grid.has_nodata)
    find_steps_onto_nodata(grid, sector, masks.steps_onto_nodata);
  const std::uint8_t* const onto_nodata = masks.steps_onto_nodata.data();
  const AzimuthRays rays(grid, sector, azimuth, elevation_degrees, n_elevations);
#if defined(__SSE2__)
  if (qel_processor_has_avx2() && grid.ncols - 2 >= StartsPerGroup)
  {
    if (masks.in_bytes)
      march_starts_in_eights<8>(grid, rays, onto_nodata, masks.bytes.data());
    else
      march_starts_in_eights<0>(grid, rays, onto_nodata, masks.words.data());
    return;
  }
#endif
  switch (n_groups)
  {
    case 1:
      mark_cast_shadows_in_groups<1>(grid, rays, onto_nodata, masks.bytes.data());
      break;
    case 2:
      mark_cast_shadows_in_groups<2>(grid, rays, onto_nodata, masks.bytes.data());
      break;
    default:
      mark_cast_shadows_in_groups<0>(grid, rays, onto_nodata, masks.words.data());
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
  const ShadowGrid grid(dem, ndv, cell_size);
  ShadowMasks masks;
  // Bit k of a byte moved to the lowest bit of byte k of a word, which is
  // count k where eight byte counts are read as one little-endian word.
  constexpr bool little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  std::uint64_t spread_bits[256];
  for (std::uint32_t bits = 0; bits < 256u; ++bits)
  {
    spread_bits[bits] = 0u;
    for (int k = 0; k < 8; ++k)
      spread_bits[bits] |= static_cast<std::uint64_t>(bits >> k & 1u) << (8 * k);
  }
  for (int phi = azimuth_step; phi <= 360; phi += azimuth_step)
    for (std::size_t first = 0; first < n_elevations; first += MaxElevationsPerMarch)
    {
      const int count = static_cast<int>(std::min<std::size_t>(MaxElevationsPerMarch, n_elevations - first));
      mark_cast_shadows(grid, *shadow_sector_of(phi), phi, &elevations[first], count, masks);
      if (sizeof(Count) == 1 && count == 8 && little_endian)
      {
        // Eight byte counts at once: no count passes 255, so no addition
        // carries into the next.
        for (std::size_t cell = 0; cell < ncells; ++cell)
        {
          const std::uint32_t bits = masks.bits(cell);
          if (bits == 0u)
            continue;
          Count* counts = &shadowed_azimuths[cell * n_elevations + first];
          std::uint64_t eight;
          std::memcpy(&eight, counts, sizeof eight);
          eight += spread_bits[bits];
          std::memcpy(counts, &eight, sizeof eight);
        }
        continue;
      }
      for (std::size_t cell = 0; cell < ncells; ++cell)
      {
        const std::uint32_t bits = masks.bits(cell);
        if (bits == 0u)
          continue;
        Count* counts = &shadowed_azimuths[cell * n_elevations + first];
        for (int k = 0; k < count; ++k)
          counts[k] = static_cast<Count>(counts[k] + (bits >> k & 1u));
      }
    }
  return shadowed_azimuths;
}
// The sky weight of the shadowed directions of the cells first ...
// first + n - 1, each summed as one pass per direction would add it:
// elevation by elevation, the elevation's weight once for every azimuth
// whose shadow covers the cell. `counts` holds those azimuths by cell and
// elevation, elevation-minor.
template <typename Count>
void shadowed_weights_one_by_one(const Count* counts, std::size_t n_elevations, const float* weights,
                                 std::size_t first, int n, float* sums)
{
  for (int i = 0; i < n; ++i)
  {
    const Count* cell_counts = counts + (first + static_cast<std::size_t>(i)) * n_elevations;
    float sum = 0.0f;
    for (std::size_t k = 0; k < n_elevations; ++k)
      for (int azimuths = cell_counts[k]; azimuths > 0; --azimuths)
        sum += weights[k];
    sums[i] = sum;
  }
}

#if defined(__SSE2__)
// The same sums eight cells at a time (AVX2): each lane adds its weight as
// many times as its own cell has azimuths, and 0 while the other lanes add
// theirs, which leaves its sum (never negative) as it is.
template <typename Count>
QEL_AVX2 void shadowed_weights_in_eights(const Count* counts, std::size_t n_elevations, const float* weights,
                                         std::size_t first, int n, float* sums)
{
  int i = 0;
  for (; i + 8 <= n; i += 8)
  {
    __m256 sum = _mm256_setzero_ps();
    for (std::size_t k = 0; k < n_elevations; ++k)
    {
      alignas(32) std::int32_t azimuths[8];
      std::int32_t most = 0;
      for (int lane = 0; lane < 8; ++lane)
      {
        azimuths[lane] = counts[(first + static_cast<std::size_t>(i + lane)) * n_elevations + k];
        most = std::max(most, azimuths[lane]);
      }
      const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(azimuths));
      const __m256 weight = _mm256_set1_ps(weights[k]);
      for (std::int32_t added = 0; added < most; ++added)
        sum = _mm256_add_ps(
            sum, _mm256_and_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(added))), weight));
    }
    _mm256_storeu_ps(sums + i, sum);
  }
  shadowed_weights_one_by_one(counts, n_elevations, weights, first + static_cast<std::size_t>(i), n - i, sums + i);
}
#endif

template <typename Count>
void shadowed_weights(const Count* counts, std::size_t n_elevations, const float* weights, std::size_t first, int n,
                      float* sums)
{
#if defined(__SSE2__)
  if (qel_processor_has_avx2())
  {
    shadowed_weights_in_eights(counts, n_elevations, weights, first, n, sums);
    return;
  }
#endif
  shadowed_weights_one_by_one(counts, n_elevations, weights, first, n, sums);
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
  const ShadowGrid grid(RasterData, static_cast<float>(NoDataValue), DataResolution);
  ShadowMasks masks;
  mark_cast_shadows(grid, *sector, azimuth, &theta, 1, masks);
  report_shadow_pass_progress(NRows, NCols);

  TNT::Array2D<float> shadow(NRows, NCols, 0.0f);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (masks.bits(static_cast<std::size_t>(row) * NCols + col) != 0u)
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
    std::vector<float> shadowed_weight(static_cast<std::size_t>(NCols));
    for (int row = 0; row < NRows; ++row)
    {
      shadowed_weights(shadowed_azimuths.data(), n_elevations, weights.data(), static_cast<std::size_t>(row) * NCols,
                       NCols, shadowed_weight.data());
      for (int col = 0; col < NCols; ++col)
        if (RasterData[row][col] != ndv && total_weight > 0.0f)
          shielding[row][col] = 1.0f - shadowed_weight[col] / total_weight;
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
