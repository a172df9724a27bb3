// D-infinity flow of QelRaster: one continuous direction per cell over the
// eight triangular facets around it, contributing area split between the
// two neighbours that bracket that direction, and the D-infinity watershed.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

#include "toolbox/QelReport.hpp"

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

// The sector of azimuth b, or -1 when no sector holds it (b of 361 or more).
int sector_of(float b)
{
  for (int s = 0; s < 7; ++s)
    if (b >= 45.0f * s && b < 45.0f * (s + 1))
      return s;
  return (b >= 315.0f && b < 361.0f) ? 7 : -1;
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

// The steepest facet of an interior data cell as an azimuth in degrees, or
// -1 when no facet descends. A facet with a nodata corner is ignored; a later
// facet wins a tie.
float steepest_facet_azimuth(const TNT::Array2D<float>& z, int row, int col, float cellsize, float ndv)
{
  const float e0 = z[row][col];
  float best_slope = -9999999.0f;
  float best_direction = 0.0f;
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
        r = std::atan(ratio);
        if (static_cast<double>(r) > QuarterPi)
        {
          r = QuarterPiFloat;
          s = along_diagonal;
        }
        else
          s = across_facet;
      }
    }
    if (s >= best_slope)
    {
      best_slope = s;
      best_direction = static_cast<float>(static_cast<double>(static_cast<float>(facet.FacetSign) * r) +
                                          facet.FacetQuarter * HalfPi);
    }
  }
  if (best_slope <= 0.0f)
    return -1.0f;
  // Radians counter-clockwise from east to a compass azimuth, to the
  // nearest 0.1 degree (halves away from zero), in (0, 360].
  const float angle = static_cast<float>(std::round(best_direction * DegreesPerRadian * 10.0) / 10.0);
  float azimuth = 360.0f - angle + 90.0f;
  if (azimuth > 360.0f)
    azimuth -= 360.0f;
  return azimuth;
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
                           const TNT::Array2D<float>& dir, float ndv, std::vector<AccumulationFrame>& stack)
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
  TNT::Array2D<float> directions(NRows, NCols, ndv);
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
      if (RasterData[row][col] != ndv)
        directions[row][col] = steepest_facet_azimuth(RasterData, row, col, DataResolution, ndv);
  return directions;
}

void QelRaster::D_infAccum(int row, int col, TNT::Array2D<float> check, TNT::Array2D<float> area,
                           TNT::Array2D<float> dir) const
{
  std::vector<AccumulationFrame> stack;
  accumulate_downstream(row, col, check, area, dir, static_cast<float>(NoDataValue), stack);
}

QelRaster QelRaster::D_inf_FlowArea(TNT::Array2D<float> dir) const
{
  const float ndv = static_cast<float>(NoDataValue);
  const int nrows = dir.dim1();
  const int ncols = dir.dim2();
  TNT::Array2D<float> area(nrows, ncols, 1.0f);
  // The donor counts take one byte per cell. A cell without a direction
  // keeps a count that is 0 exactly when the nodata value is.
  const std::int8_t no_count = ndv == 0.0f ? 0 : std::numeric_limits<std::int8_t>::min();
  TNT::Array2D<std::int8_t> check(nrows, ncols, no_count);

  // Donor counts. Neighbours beyond the grid are never donors, so a grid
  // that does not hold nodata on its outer ring is still read safely.
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
    {
      if (dir[row][col] == ndv)
      {
        area[row][col] = ndv;
        continue;
      }
      int donors = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          if ((dr != 0 || dc != 0) && in_grid(dir, row + dr, col + dc) &&
              drains_into(dr, dc, dir[row + dr][col + dc]))
            ++donors;
      check[row][col] = static_cast<std::int8_t>(donors);
    }

  std::vector<AccumulationFrame> stack;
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

QelRaster QelRaster::D_inf_units() const { return D_inf_flowacc_DA()[1]; }

std::vector<QelRaster> QelRaster::D_inf_flowacc_DA() const
{
  const QelRaster cells = D_inf();
  const float ndv = static_cast<float>(NoDataValue);
  const float cell_area = DataResolution * DataResolution;
  TNT::Array2D<float> area = cells.get_RasterData();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (area[row][col] != ndv)
        area[row][col] *= cell_area;
  return {cells, cells.QelRasterTemplate(area)};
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
  const float cell_area = DataResolution * DataResolution;
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (RasterData[row][col] != ndv)
        RasterData[row][col] = cell_area * RasterData[row][col];
  return *this;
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
