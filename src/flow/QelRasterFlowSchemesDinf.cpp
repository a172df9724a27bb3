// D-infinity flow of QelRaster: one continuous direction per cell over the
// eight triangular facets around it, contributing area split between the
// two neighbours that bracket that direction, and the D-infinity watershed.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <vector>
#include <utility>

#include "toolbox/QelLargeArrays.hpp"
#include "toolbox/QelReport.hpp"
#include "toolbox/QelRounding.hpp"

namespace
{
// Facet k is the triangle of the centre, a cardinal neighbour e1 and a
// diagonal neighbour e2 (row -1 is north). Its direction in radians,
// counter-clockwise from east, is FacetSign[k] x r + FacetQuarter[k] x pi/2,
// with r the angle within the facet from e1 towards e2.
struct Facet
{
    int E1Row, E1Col, E2Row, E2Col;
    int FacetQuarter;
    int FacetSign;
};
constexpr Facet Facets[8] = {
    {0, 1, -1, 1, 0, 1},   {-1, 0, -1, 1, 1, -1}, {-1, 0, -1, -1, 1, 1}, {0, -1, -1, -1, 2, -1},
    {0, -1, 1, -1, 2, 1},  {1, 0, 1, -1, 3, -1},  {1, 0, 1, 1, 3, 1},    {0, 1, 1, 1, 4, -1},
};

constexpr double Sqrt2 = 1.4142135623730951;
constexpr double HalfPi = 1.5707963267948966;
constexpr double QuarterPi = 0.7853981633974483;
constexpr float QuarterPiFloat = 0.7853982f;
constexpr double DegreesPerRadian = 57.29577951308232;

// The 45-degree sectors of the azimuth, from north clockwise: sector s runs
// from 45 s up to 45 (s + 1) (the last up to, not including, 361) and sends
// (45 (s + 1) - b) / 45 of the area to its first receiver and (b - 45 s) / 45
// to its second (45 (s + 1) is 360 for the last sector).
struct Sector
{
    int FirstRow, FirstCol, SecondRow, SecondCol;
};
constexpr Sector Sectors[8] = {
    {-1, 0, -1, 1}, {-1, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, 0},
    {1, 0, 1, -1},  {1, -1, 0, -1}, {0, -1, -1, -1}, {-1, -1, -1, 0},
};

// For 0 <= d <= 361, the s with 45 s <= d < 45 (s + 1). The product can
// round across a multiple of 45; the comparisons with the exact multiples
// put s back.
int whole_sectors(float d)
{
  int s = static_cast<int>(d * (1.0f / 45.0f));
  if (45.0f * s > d)
    --s;
  else if (45.0f * (s + 1) <= d)
    ++s;
  return s;
}

// The sector of azimuth b, or -1 when no sector holds it (b negative, of
// 361 or more, or NaN).
int sector_of(float b)
{
  if (!(b >= 0.0f && b < 361.0f))
    return -1;
  return std::min(whole_sectors(b), 7);
}

// Whether a neighbour at offset (dr, dc) from a cell, with azimuth d, sends
// part of its area into that cell. The open ranges match the sectors whose
// shares towards the cell are above zero; -1 and negative nodata fail the
// 0 <= d <= 360 test.
bool drains_into(int dr, int dc, float d)
{
  if (!(d >= 0.0f && d <= 360.0f))
    return false;
  // The neighbour lies at (dr, dc), so it must point back along (-dr, -dc).
  if (dr == -1 && dc == 1)
    return d > 180.0f && d < 270.0f;  // north-east neighbour
  if (dr == 0 && dc == 1)
    return d > 225.0f && d < 315.0f;  // east
  if (dr == 1 && dc == 1)
    return d > 270.0f && d < 360.0f;  // south-east
  if (dr == 1 && dc == 0)
    return d > 315.0f || d < 45.0f;   // south
  if (dr == 1 && dc == -1)
    return d > 0.0f && d < 90.0f;     // south-west
  if (dr == 0 && dc == -1)
    return d > 45.0f && d < 135.0f;   // west
  if (dr == -1 && dc == -1)
    return d > 90.0f && d < 180.0f;   // north-west
  return d > 135.0f && d < 225.0f;    // north
}

// The neighbours of a cell from north clockwise.
constexpr int CompassRow[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int CompassCol[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// The neighbours that a cell of azimuth d sends a share to, as compass
// positions, the same pairs that drains_into tells from the receiving side:
// neighbour j takes a share when 45 (j - 1) < d < 45 (j + 1) (north when d <
// 45 or d > 315), for 0 <= d <= 360. Returns how many (0, 1 or 2).
int receivers_of(float d, int receivers[2])
{
  if (!(d >= 0.0f && d <= 360.0f))
    return 0;
  const int s = whole_sectors(d);
  receivers[0] = s & 7;
  if (45.0f * s == d)
    return 1;
  receivers[1] = (s + 1) & 7;
  return 2;
}

// Neighbour order of the watershed search: north-east, east, south-east,
// south, south-west, west, north-west, north.
constexpr int WatershedRow[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int WatershedCol[8] = {1, 1, 1, 0, -1, -1, -1, 0};

// Slope towards a diagonal neighbour lying `drop` lower: the division is in
// double precision.
float diagonal_slope(float drop, float cellsize)
{
  return static_cast<float>(static_cast<double>(drop) / (static_cast<double>(cellsize) * Sqrt2));
}

// The azimuth in degrees of the direction at angle r within facet k, or -1
// when the steepest slope found does not descend.
float facet_azimuth(float best_slope, int k, float r)
{
  if (best_slope <= 0.0f)
    return -1.0f;
  const Facet& facet = Facets[k];
  const float direction =
      static_cast<float>(static_cast<double>(static_cast<float>(facet.FacetSign) * r) + facet.FacetQuarter * HalfPi);
  // Radians counter-clockwise from east to a compass azimuth, to the
  // nearest 0.1 degree (halves away from zero), in (0, 360].
  const float angle = static_cast<float>(qel_round_half_away(direction * DegreesPerRadian * 10.0) / 10.0);
  float azimuth = 360.0f - angle + 90.0f;
  if (azimuth > 360.0f)
    azimuth -= 360.0f;
  return azimuth;
}

// The angle within a facet whose slopes away from e1 and across it are both
// positive, atan(ratio), clamped to the diagonal beyond a quarter turn, and
// the slope it gives.
void steep_facet_angle(float ratio, float across_facet, float along_diagonal, float& r, float& s)
{
  r = std::atan(ratio);
  if (static_cast<double>(r) > QuarterPi)
  {
    r = QuarterPiFloat;
    s = along_diagonal;
  }
  else
    s = across_facet;
}

// The steepest facet of an interior data cell as an azimuth in degrees, or
// -1 when no facet descends. A facet with a nodata corner is ignored; a later
// facet wins a tie.
float steepest_facet_azimuth(const TNT::Array2D<float>& z, int row, int col, float cellsize, float ndv)
{
  const float e0 = z[row][col];
  float best_slope = -9999999.0f;
  int best_facet = 0;
  float best_r = 0.0f;
  for (int k = 0; k < 8; ++k)
  {
    const Facet& facet = Facets[k];
    const float z1 = z[row + facet.E1Row][col + facet.E1Col];
    const float z2 = z[row + facet.E2Row][col + facet.E2Col];
    if (z1 == ndv || z2 == ndv)
      continue;
    float r = 0.0f;
    float s = 0.0f;
    if (e0 <= z1 && e0 <= z2)
      continue;
    if (e0 <= z1)
    {
      r = QuarterPiFloat;
      s = diagonal_slope(e0 - z2, cellsize);
    }
    else if (e0 <= z2)
    {
      r = 0.0f;
      s = (e0 - z1) / cellsize;
    }
    else
    {
      float s1 = (e0 - z1) / cellsize;
      const float s2 = (z1 - z2) / cellsize;
      if (s1 == 0.0f)
        s1 = 0.00001f;
      // The angle within the facet is atan(s2 / s1), negative exactly when
      // the ratio is, and clamped to the diagonal beyond a quarter turn. Its
      // arc tangent is taken only when the facet can still be the steepest.
      const float ratio = s2 / s1;
      if (ratio < 0.0f)
      {
        r = 0.0f;
        s = s1;
      }
      else
      {
        const float across_facet = std::sqrt(s1 * s1 + s2 * s2);
        const float along_diagonal = diagonal_slope(e0 - z2, cellsize);
        if (across_facet < best_slope && along_diagonal < best_slope)
          continue;
        steep_facet_angle(ratio, across_facet, along_diagonal, r, s);
      }
    }
    if (s >= best_slope)
    {
      best_slope = s;
      best_facet = k;
      best_r = r;
    }
  }
  return facet_azimuth(best_slope, best_facet, best_r);
}

// Facet k's e1 among the cardinal neighbours east, north, west, south, and
// its e2 among the diagonal ones north-east, north-west, south-west,
// south-east.
constexpr int FacetCardinal[8] = {0, 1, 1, 2, 2, 3, 3, 0};
constexpr int FacetDiagonal[8] = {0, 0, 1, 1, 2, 2, 3, 3};

// SSE2 helpers: the lanes of `mask` from a, the others from b.
inline __m128 blend(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// diagonal_slope in four lanes: each lane is widened to double, divided and
// narrowed again, as the scalar form does.
inline __m128 diagonal_slopes(__m128 drop, __m128d diagonal_length)
{
  const __m128d low = _mm_div_pd(_mm_cvtps_pd(drop), diagonal_length);
  const __m128d high = _mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(drop, drop)), diagonal_length);
  return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// facet_azimuth in four lanes, each with the scalar form's operations: the
// signed angle widened and added to the facet's quarter turns in double,
// narrowed, widened again and scaled to tenths of a degree. The tenths are
// rounded as qel_round_half_away does, through a 32-bit truncation where
// they are below 2^30 in size (every azimuth is); other lanes, NaN
// included, take qel_round_half_away itself.
void facet_azimuths4(__m128 best_slope, __m128 best_facet, __m128 best_r, float out[4])
{
  alignas(16) float lane_facet[4];
  _mm_store_ps(lane_facet, best_facet);
  alignas(16) float sign[4];
  alignas(16) double quarters[4];
  for (int i = 0; i < 4; ++i)
  {
    const Facet& facet = Facets[static_cast<int>(lane_facet[i])];
    sign[i] = static_cast<float>(facet.FacetSign);
    quarters[i] = facet.FacetQuarter * HalfPi;
  }
  const __m128 signed_r = _mm_mul_ps(_mm_load_ps(sign), best_r);
  const __m128d sign_bit = _mm_set1_pd(-0.0);
  const __m128d below_half = _mm_set1_pd(0.49999999999999994);
  const __m128d truncation_limit = _mm_set1_pd(1073741824.0);  // 2^30
  __m128d angle[2];
  for (int half = 0; half < 2; ++half)
  {
    const __m128 r_pair = half == 0 ? signed_r : _mm_movehl_ps(signed_r, signed_r);
    const __m128d direction = _mm_cvtps_pd(
        _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(r_pair), _mm_load_pd(quarters + 2 * half))));
    const __m128d tenths = _mm_mul_pd(_mm_mul_pd(direction, _mm_set1_pd(DegreesPerRadian)), _mm_set1_pd(10.0));
    const __m128d sign_of = _mm_and_pd(tenths, sign_bit);
    const __m128d whole =
        _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_add_pd(tenths, _mm_or_pd(below_half, sign_of))));
    __m128d rounded = _mm_or_pd(whole, sign_of);
    const int truncated = _mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign_bit, tenths), truncation_limit));
    if (truncated != 3)
    {
      alignas(16) double lane_tenths[2], lane_rounded[2];
      _mm_store_pd(lane_tenths, tenths);
      _mm_store_pd(lane_rounded, rounded);
      for (int i = 0; i < 2; ++i)
        if (!(truncated & (1 << i)))
          lane_rounded[i] = qel_round_half_away(lane_tenths[i]);
      rounded = _mm_load_pd(lane_rounded);
    }
    angle[half] = _mm_div_pd(rounded, _mm_set1_pd(10.0));
  }
  const __m128 angles = _mm_movelh_ps(_mm_cvtpd_ps(angle[0]), _mm_cvtpd_ps(angle[1]));
  __m128 azimuth = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(360.0f), angles), _mm_set1_ps(90.0f));
  const __m128 past_north = _mm_cmpgt_ps(azimuth, _mm_set1_ps(360.0f));
  azimuth = blend(past_north, _mm_sub_ps(azimuth, _mm_set1_ps(360.0f)), azimuth);
  _mm_storeu_ps(out, blend(_mm_cmple_ps(best_slope, _mm_setzero_ps()), _mm_set1_ps(-1.0f), azimuth));
}

// steepest_facet_azimuth for the four interior cells (row, col) to (row,
// col + 3), given the rows above, at and below them; out[i] is the azimuth
// of column col + i (whatever its centre holds: the caller keeps nodata).
// Each lane makes the scalar form's float and double operations in the same
// order: SSE2's division, square root, widening and narrowing are the same
// IEEE operations, its ordered comparisons are false on NaN as C++'s are, and
// each branch of the scalar form becomes a mask that picks the value that
// branch gives. The slopes of the four cardinal and four diagonal
// neighbours are each shared by two facets, and the lanes that need an arc
// tangent take it from the scalar form's own call.
void steepest_facet_azimuths4(const float* const rows[3], int col, float cellsize, float ndv, float out[4])
{
  const __m128 e0 = _mm_loadu_ps(rows[1] + col);
  const __m128 size = _mm_set1_ps(cellsize);
  const __m128 nodata = _mm_set1_ps(ndv);
  const __m128d diagonal_length = _mm_set1_pd(static_cast<double>(cellsize) * Sqrt2);
  const __m128 zero = _mm_setzero_ps();
  const __m128 no_slope = _mm_set1_ps(0.00001f);
  const __m128 quarter_pi = _mm_set1_ps(QuarterPiFloat);
  // The four cardinal neighbours (e1 of two facets each, with the slope
  // towards them) and the four diagonal ones (e2 of two facets each, with
  // the slope along the diagonal), each read and divided once; NotLower
  // holds e0 <= z.
  struct Corner
  {
      __m128 Z, NotLower, Missing, Slope;
  };
  Corner cardinal[4], diagonal[4];
  const auto corner = [&](int dr, int dc) {
    const __m128 z = _mm_loadu_ps(rows[1 + dr] + col + dc);
    return Corner{z, _mm_cmple_ps(e0, z), _mm_cmpeq_ps(z, nodata), _mm_sub_ps(e0, z)};
  };
  constexpr int FirstFacetOfCardinal[4] = {0, 1, 3, 5};
  for (int i = 0; i < 4; ++i)
  {
    const Facet& towards_e1 = Facets[FirstFacetOfCardinal[i]];
    cardinal[i] = corner(towards_e1.E1Row, towards_e1.E1Col);
    cardinal[i].Slope = _mm_div_ps(cardinal[i].Slope, size);
    const Facet& towards_e2 = Facets[2 * i];
    diagonal[i] = corner(towards_e2.E2Row, towards_e2.E2Col);
    diagonal[i].Slope = diagonal_slopes(diagonal[i].Slope, diagonal_length);
  }

  __m128 best_slope = _mm_set1_ps(-9999999.0f);
  __m128 best_facet = zero;
  __m128 best_r = zero;
  for (int k = 0; k < 8; ++k)
  {
    const Corner& e1 = cardinal[FacetCardinal[k]];
    const Corner& e2 = diagonal[FacetDiagonal[k]];
    const __m128 z1 = e1.Z;
    const __m128 z2 = e2.Z;
    const __m128 z1_not_lower = e1.NotLower;
    const __m128 z2_not_lower = e2.NotLower;
    const __m128 skipped = _mm_or_ps(_mm_or_ps(e1.Missing, e2.Missing), _mm_and_ps(z1_not_lower, z2_not_lower));
    // Case by case as in the scalar form: e0 <= z1 (along the diagonal),
    // e0 <= z2 (towards e1), or both lower (within the facet).
    const __m128 s1_raw = e1.Slope;
    const __m128 along_diagonal = e2.Slope;
    const __m128 s1 = blend(_mm_cmpeq_ps(s1_raw, zero), no_slope, s1_raw);
    const __m128 s2 = _mm_div_ps(_mm_sub_ps(z1, z2), size);
    const __m128 ratio = _mm_div_ps(s2, s1);
    const __m128 across_facet = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(s1, s1), _mm_mul_ps(s2, s2)));
    const __m128 within = _mm_andnot_ps(_mm_or_ps(z1_not_lower, z2_not_lower), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    const __m128 turning = _mm_andnot_ps(_mm_cmplt_ps(ratio, zero), within);
    const __m128 hopeless = _mm_and_ps(turning, _mm_and_ps(_mm_cmplt_ps(across_facet, best_slope),
                                                           _mm_cmplt_ps(along_diagonal, best_slope)));
    const __m128 taken = _mm_andnot_ps(_mm_or_ps(skipped, hopeless), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    __m128 r = _mm_and_ps(z1_not_lower, quarter_pi);
    __m128 s = blend(z1_not_lower, along_diagonal, blend(z2_not_lower, s1_raw, s1));
    const int needs_atan = _mm_movemask_ps(_mm_and_ps(taken, turning));
    if (needs_atan != 0)
    {
      alignas(16) float lane_r[4], lane_s[4], lane_ratio[4], lane_across[4], lane_along[4];
      _mm_store_ps(lane_r, r);
      _mm_store_ps(lane_s, s);
      _mm_store_ps(lane_ratio, ratio);
      _mm_store_ps(lane_across, across_facet);
      _mm_store_ps(lane_along, along_diagonal);
      for (int lanes = needs_atan; lanes != 0; lanes &= lanes - 1)
      {
        const int i = __builtin_ctz(static_cast<unsigned>(lanes));
        steep_facet_angle(lane_ratio[i], lane_across[i], lane_along[i], lane_r[i], lane_s[i]);
      }
      r = _mm_load_ps(lane_r);
      s = _mm_load_ps(lane_s);
    }
    const __m128 steeper = _mm_and_ps(taken, _mm_cmpge_ps(s, best_slope));
    best_slope = blend(steeper, s, best_slope);
    best_r = blend(steeper, r, best_r);
    best_facet = blend(steeper, _mm_set1_ps(static_cast<float>(k)), best_facet);
  }
  facet_azimuths4(best_slope, best_facet, best_r, out);
}

// One pending cell of the downstream pass: its area and shares are fixed
// when it is first taken, since all its donors have then passed theirs.
struct AccumulationFrame
{
    int Row, Col;
    bool FirstDone;
    float Area;
    float SecondShare;
    int SecondRow, SecondCol;
};

AccumulationFrame frame_for(int row, int col) { return AccumulationFrame{row, col, false, 0.0f, 0.0f, 0, 0}; }

// The pending frames of the downstream pass. Its storage only grows, so a
// push is one store once the longest path so far has been met.
class FrameStack
{
  public:
    void clear() { Depth = 0; }
    bool empty() const { return Depth == 0; }
    AccumulationFrame& back() { return Frames[Depth - 1]; }
    void pop_back() { --Depth; }
    void push_back(const AccumulationFrame& frame)
    {
      if (Depth == Frames.size())
        Frames.resize(2 * Depth + 64);
      Frames[Depth++] = frame;
    }

  private:
    std::vector<AccumulationFrame> Frames;
    std::size_t Depth = 0;
};

bool in_grid(const TNT::Array2D<float>& grid, int row, int col)
{
  return row >= 0 && row < grid.dim1() && col >= 0 && col < grid.dim2();
}

// Adds share x area to a receiver and tells whether that was its last donor.
// Receivers outside the grid or holding the nodata area take nothing. The
// donors still to come are counted in `check` (float, or one byte per cell:
// the counts are small whole numbers, -1 once the cell has been taken).
template <typename Count>
bool pass_share(TNT::Array2D<Count>& check, TNT::Array2D<float>& area, int row, int col, float share,
                float source_area, float ndv)
{
  if (!(share > 0.0f) || !in_grid(area, row, col) || area[row][col] == ndv)
    return false;
  area[row][col] += share * source_area;
  check[row][col] -= 1;
  return check[row][col] == 0;
}

// The downstream pass from one cell on an explicit stack, in the order of a
// depth-first recursion: a cell's first receiver and everything it releases
// are done before its second receiver gets its share. A cell with nothing
// left to do once it hands on its last share is replaced on the stack by
// the receiver it releases, so a long single flow path keeps the stack short.
template <typename Count>
void accumulate_downstream(int start_row, int start_col, TNT::Array2D<Count>& check, TNT::Array2D<float>& area,
                           const TNT::Array2D<float>& dir, float ndv, FrameStack& stack)
{
  stack.clear();
  stack.push_back(frame_for(start_row, start_col));
  while (!stack.empty())
  {
    AccumulationFrame& frame = stack.back();
    if (frame.FirstDone)
    {
      const int row = frame.SecondRow, col = frame.SecondCol;
      if (pass_share(check, area, row, col, frame.SecondShare, frame.Area, ndv))
        frame = frame_for(row, col);
      else
        stack.pop_back();
      continue;
    }
    frame.Area = area[frame.Row][frame.Col];
    const float b = dir[frame.Row][frame.Col];
    check[frame.Row][frame.Col] = -1;
    const int s = b < 0.0f ? -1 : sector_of(b);
    if (s < 0)
    {
      stack.pop_back();
      continue;
    }
    const float lower = 45.0f * s;
    const float upper = (s == 7) ? 360.0f : 45.0f * (s + 1);
    const float first_share = (upper - b) / 45.0f;
    const int first_row = frame.Row + Sectors[s].FirstRow;
    const int first_col = frame.Col + Sectors[s].FirstCol;
    frame.SecondShare = (b - lower) / 45.0f;
    frame.SecondRow = frame.Row + Sectors[s].SecondRow;
    frame.SecondCol = frame.Col + Sectors[s].SecondCol;
    frame.FirstDone = true;
    const bool second_follows = frame.SecondShare > 0.0f;
    if (!pass_share(check, area, first_row, first_col, first_share, frame.Area, ndv))
      continue;
    if (second_follows)
      stack.push_back(frame_for(first_row, first_col));
    else
      frame = frame_for(first_row, first_col);
  }
}
}  // namespace

TNT::Array2D<float> QelRaster::D_inf_FlowDir() const
{
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> directions = qel_large_grid<float>(NRows, NCols);
  for (int row = 0; row < NRows; ++row)
  {
    float* const out = directions[row];
    if (row == 0 || row == NRows - 1 || NCols < 3)
    {
      std::fill(out, out + NCols, ndv);
      continue;
    }
    const float* const rows[3] = {RasterData[row - 1], RasterData[row], RasterData[row + 1]};
    out[0] = ndv;
    int col = 1;
    for (; col + 4 <= NCols - 1; col += 4)
    {
      float azimuths[4];
      steepest_facet_azimuths4(rows, col, DataResolution, ndv, azimuths);
      for (int i = 0; i < 4; ++i)
        out[col + i] = rows[1][col + i] != ndv ? azimuths[i] : ndv;
    }
    for (; col < NCols - 1; ++col)
      out[col] = RasterData[row][col] != ndv ? steepest_facet_azimuth(RasterData, row, col, DataResolution, ndv) : ndv;
    out[NCols - 1] = ndv;
  }
  return directions;
}

void QelRaster::D_infAccum(int row, int col, TNT::Array2D<float> check, TNT::Array2D<float> area,
                           TNT::Array2D<float> dir) const
{
  FrameStack stack;
  accumulate_downstream(row, col, check, area, dir, static_cast<float>(NoDataValue), stack);
}

QelRaster QelRaster::D_inf_FlowArea(TNT::Array2D<float> dir) const
{
  const float ndv = static_cast<float>(NoDataValue);
  const int nrows = dir.dim1();
  const int ncols = dir.dim2();
  TNT::Array2D<float> area = qel_large_grid<float>(nrows, ncols);
  // The donor counts take one byte per cell. A cell without a direction
  // keeps a count that is 0 exactly when the nodata value is.
  const std::int8_t no_count = ndv == 0.0f ? 0 : std::numeric_limits<std::int8_t>::min();
  TNT::Array2D<std::int8_t> check = qel_large_grid<std::int8_t>(nrows, ncols);

  // A row's first areas and zero counts are set before the row above sends
  // its shares into it.
  const auto start_row = [&](int row) {
    for (int col = 0; col < ncols; ++col)
    {
      const bool has_direction = dir[row][col] != ndv;
      area[row][col] = has_direction ? 1.0f : ndv;
      check[row][col] = has_direction ? 0 : no_count;
    }
  };
  // Donor counts: every cell adds one to each receiver it sends a share to.
  // Receivers beyond the grid or without a direction are not counted, so a
  // grid that does not hold nodata on its outer ring is still read safely.
  if (nrows > 0)
    start_row(0);
  for (int row = 0; row < nrows; ++row)
  {
    if (row + 1 < nrows)
      start_row(row + 1);
    for (int col = 0; col < ncols; ++col)
    {
      int receivers[2];
      const int n = receivers_of(dir[row][col], receivers);
      for (int k = 0; k < n; ++k)
      {
        const int r = row + CompassRow[receivers[k]];
        const int c = col + CompassCol[receivers[k]];
        if (in_grid(dir, r, c) && dir[r][c] != ndv)
          ++check[r][c];
      }
    }
  }

  FrameStack stack;
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
      if (check[row][col] == 0)
        accumulate_downstream(row, col, check, area, dir, ndv, stack);
  check = TNT::Array2D<std::int8_t>();

  // The raster takes the grid over rather than copying it.
  QelRaster result;
  result.create_sharing(grid_header(), area);
  return result;
}

QelRaster QelRaster::D_inf() const { return D_inf_FlowArea(D_inf_FlowDir()); }

QelRaster QelRaster::D_inf_units() const { return std::move(D_inf_flowacc_DA()[1]); }

std::vector<QelRaster> QelRaster::D_inf_flowacc_DA() const
{
  QelRaster cells = D_inf();
  const float ndv = static_cast<float>(NoDataValue);
  const float cell_area = this->cell_area();
  TNT::Array2D<float> area = cells.get_RasterData();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (area[row][col] != ndv)
        area[row][col] *= cell_area;
  QelRaster units = cells.QelRasterTemplate(area);
  return qel_raster_vector(std::move(cells), std::move(units));
}

QelRaster QelRaster::write_dinf_flowdir_to_QelRaster(TNT::Array2D<float> dir) const
{
  QelRaster directions;
  directions.create_sharing(grid_header(), dir);
  return directions;
}

QelRaster QelRaster::D_inf_ConvertFlowToArea()
{
  const float ndv = static_cast<float>(NoDataValue);
  const float cell_area = this->cell_area();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        RasterData[row][col] = cell_area * RasterData[row][col];
  return sharing(*this);
}

QelIndexRaster QelRaster::D_inf_watershed(QelRaster dir, int row, int col) const
{
  TNT::Array2D<int> marks(NRows, NCols, NoDataValue);
  if (row < 0 || row >= NRows || col < 0 || col >= NCols)
  {
    qel_warning_stream() << "WARNING: D_inf_watershed outlet (" << row << ", " << col << ") is outside the raster"
                         << std::endl;
    return QelIndexRaster(grid_header(), marks);
  }
  const TNT::Array2D<float> directions = dir.get_RasterData_shared();
  using WatershedQueue =
      std::priority_queue<FillNode, std::vector<FillNode>, std::greater<FillNode>>;
  WatershedQueue open;
  open.push(FillNode{RasterData[row][col], row, col});
  while (!open.empty())
  {
    const FillNode top = open.top();
    open.pop();
    for (int k = 0; k < 8; ++k)
    {
      const int r = top.RowIndex + WatershedRow[k];
      const int c = top.ColIndex + WatershedCol[k];
      if (r < 0 || r >= NRows || c < 0 || c >= NCols || marks[r][c] == 1)
        continue;
      if (!drains_into(WatershedRow[k], WatershedCol[k], directions[r][c]))
        continue;
      open.push(FillNode{RasterData[r][c], r, c});
      marks[r][c] = 1;
    }
  }
  return QelIndexRaster(grid_header(), marks);
}
