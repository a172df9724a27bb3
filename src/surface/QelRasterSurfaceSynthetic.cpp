// Synthetic surfaces of QelRaster: the diamond-square fractal on a grid
// padded to powers of two, and random, Gaussian and constant fills.
//
// Random numbers come from ran3; the forms without a seed argument seed a
// local long from the wall clock, which only takes effect at ran3's first use
// in the process.
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cmath>

#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// (u - 0.5) s for a uniform draw u.
float random_offset(float scale, long* seed)
{
  // A draw of 0.75 with scale 10 gives 2.5; with ran3's draws between 0 and 1, offsets stay within
  // half of scale on either side of zero.
  return static_cast<float>((static_cast<double>(ran3(seed)) - 0.5) * scale);
}

int wrapped(int index, int size)
{
  // The % operator keeps the sign of the dividend, so a negative index needs size added back:
  // wrapped(-1, 8) has remainder -1 and returns 7, while wrapped(8, 8) returns 0. The size must be
  // positive.
  const int remainder = index % size;
  return remainder < 0 ? remainder + size : remainder;
}

}  // namespace

// 2^ceil(log2 n), formed as the system has always formed it.
long long QelRaster::diamond_square_side(long long n)
{
  // A count of 100 has a base-2 logarithm of about 6.64, which is raised to 7 and gives 128; a
  // count of 1 gives 1. The count must be positive for the logarithm to be finite.
  return static_cast<long long>(std::pow(2.0, std::ceil(std::log(static_cast<double>(n)) / 0.6931471805599453)));
}

namespace
{
int padded_size(int n)
{
  return static_cast<int>(QelRaster::diamond_square_side(n));
}
}  // namespace

// Builds the surface on a new padded grid: random corners at the feature spacing come first, then
// passes at halved spacing and halved scale fill the cells between them. The result keeps the
// padded size, so it can have more rows and columns than this raster.
QelRaster QelRaster::DiamondSquare(int feature_order, float scale, long* seed) const
{
  // Without rows or columns the logarithm behind the padded size has no finite value and there is
  // no size to wrap by, so the call ends before any random draw.
  if (NRows <= 0 || NCols <= 0)
  {
    qel_warning_stream() << "Warning: DiamondSquare needs a raster with rows and columns; returning it unchanged."
                         << std::endl;
    return *this;
  }
  // A raster of 100 rows and 300 columns becomes 128 by 512, with a largest feature of 128. Both
  // sides and the feature size are powers of two, and the feature is capped at the smaller side,
  // so the spacing divides both sides and wrapped neighbours land on cells of the same lattice.
  const int padded_rows = padded_size(NRows), padded_cols = padded_size(NCols);
  const int max_feature_size = std::min(padded_rows, padded_cols);
  qel_notice_stream() << "NRows: " << NRows << " and PaddedRows: " << padded_rows << std::endl
                      << "NCols: " << NCols << " and PaddedCols: " << padded_cols << std::endl
                      << "max_feature_size: " << max_feature_size << std::endl;

  // Cells start as nodata until the corner pass or a later step writes them. When NoDataValue is
  // -9999, the sampling methods can therefore report a neighbour that is read too early.
  TNT::Array2D<float> grid(padded_rows, padded_cols, static_cast<float>(NoDataValue));
  QelRaster surface(grid_header().with_cells(padded_rows, padded_cols, DataResolution), grid);

  int feature_size = static_cast<int>(std::pow(2.0, feature_order));
  if (feature_size > max_feature_size)
  {
    qel_warning_stream() << "Your featuresize is too big for the DEM. Changing to max feature size" << std::endl;
    feature_size = max_feature_size;
  }
  // An order of -1 gives 0.5, which is truncated to 0. With the replacement size of 1 each cell is
  // a corner and the refinement loop does not run, so the surface is plain random offsets.
  if (feature_size < 1)
  {
    // A negative order would never advance the corner loops.
    qel_warning_stream() << "Warning: the feature order " << feature_order
                         << " gives no feature; using a feature size of 1" << std::endl;
    feature_size = 1;
  }
  qel_notice_stream() << "feature size is: " << feature_size << std::endl;

  // The corners must be set before the first step, which averages them.
  surface.DSSetFeatureCorners(feature_size, scale, seed);
  qel_notice_stream() << "Starting diamond square algorithm, samplesize is: " << feature_size << std::endl;
  // With a feature size of 8 and a scale of 10, the corners get offsets within 5 of zero; the
  // steps of size 8, 4 and 2 then use scales of 5, 2.5 and 1.25.
  float step_scale = 0.5f * scale;
  // The step of size 2 fills the last gaps, because its half step is a single cell; a step of size
  // 1 would have no midpoints left to fill.
  for (int sample_size = feature_size; sample_size > 1; sample_size /= 2, step_scale *= 0.5f)
  {
    qel_notice_stream() << "Running Diamond square, samplesize: " << sample_size << std::endl;
    // Each step leaves the lattice at half its spacing filled, which is what the next, smaller
    // step reads.
    surface.DiamondSquare_SampleStep(sample_size, step_scale, seed);
  }
  return surface;
}

QelRaster QelRaster::DiamondSquare(int feature_order, float scale) const
{
  // One local seed is passed by pointer through the corner pass and the steps, so they share a
  // single sequence of draws.
  long seed = clock_seed();
  return DiamondSquare(feature_order, scale, &seed);
}

void QelRaster::DSSetFeatureCorners(int feature_size, float scale, long* seed)
{
  // A step of zero would never move the loops forward, and a negative one would move them back.
  if (feature_size < 1)
    return;
  // Draws are taken along each row in turn, so changing the loop order gives a different surface
  // for the same seed.
  for (int y = 0; y < NRows; y += feature_size)
    for (int x = 0; x < NCols; x += feature_size)
      SetWrapSample(y, x, random_offset(scale, seed));
}

void QelRaster::DSSetFeatureCorners(int feature_size, float scale)
{
  long seed = clock_seed();
  DSSetFeatureCorners(feature_size, scale, &seed);
}

// The square pass must finish over the whole grid before the diamond pass starts, because each
// diamond averages two lattice corners and two of the square centres just written.
void QelRaster::DiamondSquare_SampleStep(int step_size, float scale, long* seed)
{
  if (step_size < 1 || NRows <= 0 || NCols <= 0)
    return;
  // With 8 rows and a step of 8, y takes the values -4 and 4, and both wrap to row 4. Repeating a
  // centre is harmless to its inputs, since this pass reads the lattice corners and writes only
  // centres.
  const int half = step_size / 2;
  // The loops start before the grid and wrap, so some cells are visited
  // twice; each visit draws its own offset and the later one stays.
  for (int y = -half; y < NRows + half; y += step_size)
    for (int x = -half; x < NCols + half; x += step_size)
      DSSampleSquare(y, x, step_size, random_offset(scale, seed));
  for (int y = -step_size; y < NRows; y += step_size)
    for (int x = -step_size; x < NCols; x += step_size)
    {
      // These two calls fill the midpoints of the left and top edges of the square at (y, x); the
      // right and bottom edges belong to the neighbouring squares, reached by wrapping at the
      // border.
      DSSampleDiamond(y + half, x, step_size, random_offset(scale, seed));
      DSSampleDiamond(y, x + half, step_size, random_offset(scale, seed));
    }
}

void QelRaster::DiamondSquare_SampleStep(int step_size, float scale)
{
  long seed = clock_seed();
  DiamondSquare_SampleStep(step_size, scale, &seed);
}

// Sets the centre of a square to the mean of its four diagonal corners plus the given offset.
// Corners beyond the border are taken from the opposite side.
void QelRaster::DSSampleSquare(int row, int col, int size, float value)
{
  const int half = size / 2;
  const float a = WrapSample(row - half, col - half);
  const float b = WrapSample(row - half, col + half);
  const float d = WrapSample(row + half, col - half);
  const float e = WrapSample(row + half, col + half);
  // The test only reports. The mean is still formed from the values read, and the cell is written.
  if (a == -9999 || b == -9999 || d == -9999 || e == -9999)
  {
    qel_warning_stream() << "got a nodata; row: " << row << " and col: " << col << std::endl;
    if (a == -9999)
      qel_warning_stream() << "col - hs: " << col - half << " and row - hs: " << row - half << std::endl;
    if (b == -9999)
      qel_warning_stream() << "col + hs: " << col + half << " and row - hs: " << row - half << std::endl;
    if (d == -9999)
      qel_warning_stream() << "col - hs: " << col - half << " and row + hs: " << row + half << std::endl;
    if (e == -9999)
      qel_warning_stream() << "col + hs: " << col + half << " and row + hs: " << row + half << std::endl;
  }
  const float corner_sum = a + b + d + e;
  SetWrapSample(row, col, static_cast<float>(corner_sum * 0.25 + value));
}

// Sets an edge midpoint from its neighbours straight up, down, left and right at half the step, in
// contrast to the diagonal ones used by DSSampleSquare.
void QelRaster::DSSampleDiamond(int row, int col, int size, float value)
{
  const int half = size / 2;
  const float a = WrapSample(row, col - half);
  const float b = WrapSample(row, col + half);
  const float d = WrapSample(row - half, col);
  const float e = WrapSample(row + half, col);
  if (a == -9999 || b == -9999 || d == -9999 || e == -9999)
  {
    qel_warning_stream() << "got a nodata DSSampleDiamond; row: " << row << " and col: " << col << std::endl;
    if (a == -9999)
      qel_warning_stream() << "col - hs: " << col - half << " and row: " << row << std::endl;
    if (b == -9999)
      qel_warning_stream() << "col + hs: " << col + half << " and row: " << row << std::endl;
    if (d == -9999)
      qel_warning_stream() << "col: " << col << " and row - hs: " << row - half << std::endl;
    if (e == -9999)
      qel_warning_stream() << "col: " << col << " and row + hs: " << row + half << std::endl;
  }
  // Casting the first term makes the whole sum double, whereas DSSampleSquare keeps its sum in a
  // float. Making the two alike could change the last bits of the surface.
  const double point_sum = static_cast<double>(a) + b + d + e;
  SetWrapSample(row, col, static_cast<float>(point_sum * 0.25 + value));
}

float QelRaster::WrapSample(int row, int col) const
{
  // Rows and columns wrap independently, so the grid behaves like a torus: row -1 is the last row,
  // and opposite edges of the fractal join up.
  return RasterData[wrapped(row, NRows)][wrapped(col, NCols)];
}

void QelRaster::SetWrapSample(int row, int col, float value)
{
  RasterData[wrapped(row, NRows)][wrapped(col, NCols)] = value;
}

void QelRaster::rewrite_with_random_values(float range)
{
  rewrite_with_random_values(range, clock_seed());
}

// The seed is a by-value copy that ran3 advances here, so the caller's variable does not move.
// Nodata cells are overwritten too; with a range of 10 the values lie between 0 and 10.
void QelRaster::rewrite_with_random_values(float range, long seed)
{
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      RasterData[row][col] = ran3(&seed) * range;
}

QelRaster QelRaster::PopulateRasterGaussian(float minimum, float mean) const
{
  const float ndv = static_cast<float>(NoDataValue);
  // Assigning a TNT array shares its storage, so the explicit copy keeps this raster unchanged
  // while the new grid is filled. Nodata cells are skipped and keep their place in the result.
  TNT::Array2D<float> grid = RasterData.copy();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (grid[row][col] != ndv)
        grid[row][col] = getGaussianRandom(minimum, mean, false);
  return raster_with_grid(grid);
}

// Keeps the nodata pattern and replaces the remaining cells, working on a copy as
// PopulateRasterGaussian does.
QelRaster QelRaster::PopulateRasterSingleValue(float value) const
{
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> grid = RasterData.copy();
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (grid[row][col] != ndv)
        grid[row][col] = value;
  return raster_with_grid(grid);
}
