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

__attribute__((target("avx2"))) inline void load_lanes(const float* from, EightLanes& lanes)
{
  lanes = reinterpret_cast<EightLanes>(_mm256_loadu_ps(from));
}

__attribute__((target("avx2"))) inline void store_lanes(const EightLanes& lanes, float* to)
{
  _mm256_storeu_ps(to, reinterpret_cast<__m256>(lanes));
}

__attribute__((target("avx2"))) inline void lanes_sqrt(const EightLanes& x, EightLanes& root)
{
  root = reinterpret_cast<EightLanes>(_mm256_sqrt_ps(reinterpret_cast<__m256>(x)));
}

__attribute__((target("avx2"))) inline bool any_lane(const EightFlags& mask)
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
__attribute__((target("avx2"))) int shade_row_in_eights(const TNT::Array2D<float>& z, float ndv, int row, int col,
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

bool machine_has_avx2()
{
  __builtin_cpu_init();
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  return has_avx2;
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
  if (machine_has_avx2())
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
void mark_cast_shadows_in_groups(const ShadowGrid& grid, const ShadowSector& sector, int azimuth,
                                 const int* elevation_degrees, int n_elevations, const std::uint8_t* steps_onto_nodata,
                                 std::vector<MaskWord>& mask)
{
  const int nrows = grid.nrows, ncols = grid.ncols;
  const float* const z = grid.z;
  const float ndv = grid.ndv;
  const std::size_t ncells = static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols);
  mask.assign(ncells, MaskWord{0});

  float sun_direction = static_cast<float>((180 - (azimuth + 90)) * RadiansPerDegree);
  if (sun_direction < 0.0f)
    sun_direction = static_cast<float>(sun_direction + 2.0 * Pi);
  const float sin_a = std::sin(sun_direction), cos_a = std::cos(sun_direction);
  // The elevations go in lanes of four; lanes past the last elevation start
  // with their lit cells used up, so they never mark.
  const int n_groups = FixedGroups > 0 ? FixedGroups : (n_elevations + LanesPerGroup - 1) / LanesPerGroup;
  Lanes sin_t[MaxElevationsPerMarch / LanesPerGroup] = {};
  Lanes cos_t[MaxElevationsPerMarch / LanesPerGroup] = {};
  IntLanes lit_cells_to_pass[MaxElevationsPerMarch / LanesPerGroup] = {};
  for (int k = 0; k < n_groups * LanesPerGroup; ++k)
  {
    if (k < n_elevations)
    {
      const float sun_elevation = static_cast<float>(elevation_degrees[k] * RadiansPerDegree);
      sin_t[k / LanesPerGroup][k % LanesPerGroup] = std::sin(sun_elevation);
      cos_t[k / LanesPerGroup][k % LanesPerGroup] = std::cos(sun_elevation);
      lit_cells_to_pass[k / LanesPerGroup][k % LanesPerGroup] = LitCellsToStop;
    }
  }

  const qel_surface::QelShadowFrame frame(nrows, ncols, grid.cell_size, sin_a, cos_a);
  const qel_surface::QelShadowPath path(nrows, ncols, grid.cell_size, sin_a, cos_a,
                                        {sector.first_row_step, sector.first_col_step},
                                        {sector.second_row_step, sector.second_col_step});
  const qel_surface::QelShadowPath::Cell* const steps = path.cells().data();
  const std::vector<qel_surface::QelShadowPath::CheckedStep>& checked = path.checked_steps();
  const float band = 2.0f * grid.cell_size;
  const std::ptrdiff_t first_step = static_cast<std::ptrdiff_t>(sector.first_row_step) * ncols + sector.first_col_step;
  const std::ptrdiff_t second_step =
      static_cast<std::ptrdiff_t>(sector.second_row_step) * ncols + sector.second_col_step;
  // The grids the march reads and writes, held here: a store of a byte mark
  // could otherwise be taken to change where they are.
  MaskWord* const marks = mask.data();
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
      if (blocked(cell))
        return;
      const int row1 = row + sector.first_row_step, col1 = col + sector.first_col_step;
      const int row2 = row + sector.second_row_step, col2 = col + sector.second_col_step;
      const qel_surface::QelShadowChoice choice =
          qel_surface::qel_shadow_choice(std::fabs(frame.across(row1, col1) - start_across),
                                         std::fabs(frame.across(row2, col2) - start_across), band);
      if (choice == qel_surface::QelShadowChoice::End)
        return;
      const bool first = choice == qel_surface::QelShadowChoice::First;
      row = first ? row1 : row2;
      col = first ? col1 : col2;
      cell += first ? first_step : second_step;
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
      const qel_surface::QelShadowChoice choice = qel_surface::qel_shadow_choice(
          std::fabs(frame.across(row + sector.first_row_step, col + sector.first_col_step) - start_across),
          std::fabs(frame.across(row + sector.second_row_step, col + sector.second_col_step) - start_across), band);
      if (choice != checked[next_check].Exact)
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
void mark_cast_shadows_in_groups(const ShadowGrid& grid, const ShadowSector& sector, int azimuth,
                                 const int* elevation_degrees, int n_elevations, const std::uint8_t* steps_onto_nodata,
                                 std::vector<MaskWord>& mask)
{
  if (grid.has_nodata)
    mark_cast_shadows_in_groups<FixedGroups, true>(grid, sector, azimuth, elevation_degrees, n_elevations,
                                                   steps_onto_nodata, mask);
  else
    mark_cast_shadows_in_groups<FixedGroups, false>(grid, sector, azimuth, elevation_degrees, n_elevations,
                                                    steps_onto_nodata, mask);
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
  if (grid.has_nodata)
    find_steps_onto_nodata(grid, sector, masks.steps_onto_nodata);
  const std::uint8_t* const onto_nodata = masks.steps_onto_nodata.data();
  switch (n_groups)
  {
    case 1:
      mark_cast_shadows_in_groups<1>(grid, sector, azimuth, elevation_degrees, n_elevations, onto_nodata, masks.bytes);
      break;
    case 2:
      mark_cast_shadows_in_groups<2>(grid, sector, azimuth, elevation_degrees, n_elevations, onto_nodata, masks.bytes);
      break;
    default:
      mark_cast_shadows_in_groups<0>(grid, sector, azimuth, elevation_degrees, n_elevations, onto_nodata, masks.words);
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
