// QelRasterMaker: synthetic surfaces. Random values and noise come from the
// library's ran3 generator, through the caller's seed or a seed taken from
// the clock. Every operation writes data cells only: a nodata cell stays
// nodata whatever surface is made around it.
#include "landforms/QelRasterMaker.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
constexpr double Pi = 3.14159265358979323846;

// The wave factor pi / (count - 1) of a sum of sine waves, 0 for a single
// row or column (each wave is 0 on the first and last row or column).
float wave_factor(int count)
{
  // A count of 1 would otherwise divide by zero.
  if (count < 2)
    return 0.0f;
  // Five columns give pi / 4, so the wave k = 1 is 0 at columns 0 and 4 and peaks at column 2.
  return static_cast<float>(Pi / static_cast<double>(static_cast<float>(count - 1)));
}

// The sum over k = 1 ... of amplitudes[k - 1] sin(k factor index), in float.
float wave_sum(const std::vector<float>& amplitudes, float factor, int index)
{
  float sum = 0.0f;
  // k starts at 1, so the first amplitude belongs to the half wave that spans the whole grid. An
  // empty list gives 0.
  for (std::size_t k = 1; k <= amplitudes.size(); ++k)
    sum += amplitudes[k - 1] * std::sin(static_cast<float>(k) * factor * static_cast<float>(index));
  return sum;
}

// The noise value (ran3 - 0.5) x amplitude, in double, rounded to a float.
float noise_value(float amplitude, long* seed)
{
  // ran3 yields values between 0 and 1, so an amplitude of 2 gives noise between -1 and 1.
  return static_cast<float>((static_cast<double>(ran3(seed)) - 0.5) * amplitude);
}
}  // namespace

void QelRasterMaker::random_values(float minimum, float maximum)
{
  long seed = clock_seed();
  random_values(minimum, maximum, &seed);
}

void QelRasterMaker::random_values(float minimum, float maximum, long* seed)
{
  // Raw draws are stored first and mapped to the requested range by the scaling call after the
  // loop. Nodata cells consume no draw, so the same seed gives a different sequence of cells under
  // a different mask.
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col))
        RasterData[row][col] = ran3(seed);
  scale_to_new_minimum_and_maximum_value(minimum, maximum);
}

void QelRasterMaker::add_random_moise(float amplitude, long* seed)
{
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col))
        RasterData[row][col] += noise_value(amplitude, seed);
}

void QelRasterMaker::random_square_blobs(int minimum_size, int maximum_size, float minimum_value,
                                         float maximum_value, int n_blobs)
{
  long seed = clock_seed();
  const int size_range = maximum_size - minimum_size;
  const float value_range = maximum_value - minimum_value;
  for (int blob = 0; blob < n_blobs; ++blob)
  {
    const float r1 = ran3(&seed);
    const float r2 = ran3(&seed);
    // With 100 rows a draw of 0.256 gives row 25. A draw of 1 would give row 100, one past the
    // end, which the clamp brings back to 99.
    const int centre_row = std::clamp(static_cast<int>(std::floor(static_cast<float>(NRows) * r1)), 0, NRows - 1);
    const int centre_col = std::clamp(static_cast<int>(std::floor(static_cast<float>(NCols) * r2)), 0, NCols - 1);

    float size = static_cast<float>(minimum_size);
    // A zero range takes no draw from the generator, so it also shifts the random numbers used by
    // everything that follows.
    if (size_range == 0)
      qel_warning_stream() << "Check you prarameters, the size range is zero." << std::endl;
    else
      size = ran3(&seed) * static_cast<float>(size_range) + static_cast<float>(minimum_size);
    // The size is truncated and halved, so a block is 2 x half + 1 cells wide: 7.8 gives half = 3
    // and a width of 7, and so does a size of 6.
    const int half = static_cast<int>(size) / 2;

    float value = minimum_value;
    if (value_range != 0.0f)
      value = ran3(&seed) * value_range + minimum_value;
    else
      qel_warning_stream() << "Check you prarameters, the value range is zero." << std::endl;

    // Blocks are clipped at the grid's edges, and where blocks overlap the later one overwrites
    // the earlier.
    const int first_row = std::max(centre_row - half, 0), last_row = std::min(centre_row + half, NRows - 1);
    const int first_col = std::max(centre_col - half, 0), last_col = std::min(centre_col + half, NCols - 1);
    for (int row = first_row; row <= last_row; ++row)
      for (int col = first_col; col <= last_col; ++col)
        if (!is_nodata(row, col))
          RasterData[row][col] = value;
  }
}

void QelRasterMaker::sine_waves(std::vector<float> x_amplitudes, std::vector<float> y_amplitudes)
{
  const float fx = wave_factor(NCols);
  const float fy = wave_factor(NRows);
  // The east-west sum depends on the column only.
  std::vector<float> x_sums(static_cast<std::size_t>(NCols));
  // Computing these sums once spares repeating them for every row. The surface replaces the old
  // cell values; it is not added to them.
  for (int col = 0; col < NCols; ++col)
    x_sums[static_cast<std::size_t>(col)] = wave_sum(x_amplitudes, fx, col);
  for (int row = 0; row < NRows; ++row)
  {
    const float y_sum = wave_sum(y_amplitudes, fy, row);
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col))
        RasterData[row][col] = x_sums[static_cast<std::size_t>(col)] + y_sum;
  }
}

void QelRasterMaker::tilted_plane(std::vector<double> plane_coefficients)
{
  // The size is tested first so that element 2 is read only if it exists. With c = 0 the plane is
  // vertical and has no single height at a point.
  if (plane_coefficients.size() < 4 || plane_coefficients[2] == 0.0)
    qel_fatal("\nFATAL ERROR: tilted_plane needs four plane coefficients a, b, c, d with c not 0");
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (is_nodata(row, col))
        continue;
      float x = 0, y = 0;
      get_x_and_y_locations(row, col, x, y);
      RasterData[row][col] = static_cast<float>(get_z_coord_of_point_on_plane(x, y, plane_coefficients));
    }
}

void QelRasterMaker::superimpose_parabolic_surface(float peak_height)
{
  const float length = static_cast<float>(NRows - 1) * DataResolution;
  const float length_squared = length * length;
  // The parabola is 0 on the first and last rows, so they are left out. Grids of one or two rows
  // skip the loop altogether, so a zero length is not divided by.
  for (int row = 1; row < NRows - 1; ++row)
  {
    const float y = static_cast<float>(row) * DataResolution;
    // The shape is negative between the two edges and reaches -length_squared / 4 halfway. With a
    // length of 1000, y = 500 gives -250000, and the factor -4 / 1000000 turns that into exactly
    // peak_height.
    const float shape = y * y - y * length;
    const float addition = static_cast<float>(-4.0 * peak_height * shape / length_squared);
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col))
        RasterData[row][col] += addition;
  }
}

void QelRasterMaker::tilted_block(float angle, std::string fixed_edge)
{
  if (fixed_edge != "N" && fixed_edge != "S" && fixed_edge != "E" && fixed_edge != "W")
  {
    qel_warning_stream() << "Warning - you haven't set your boundary to N, W, E, or S. Returning the original raster"
                         << std::endl;
    return;
  }
  // std::tan takes radians, so `angle` must be given in radians.
  const float tilt = std::tan(angle);
  // Cells rise with their distance in cells from the fixed edge plus one;
  // the fixed edge itself gets no offset.
  auto multiplier = [&](int row, int col) -> int {
    // For five rows, N gives 0, 2, 3, 4, 5 from top to bottom, and S gives the same numbers from
    // bottom to top.
    if (fixed_edge == "N")
      return row == 0 ? 0 : row + 1;
    if (fixed_edge == "S")
      return row == NRows - 1 ? 0 : NRows - row;
    if (fixed_edge == "E")
      return col == NCols - 1 ? 0 : NCols - col;
    return col == 0 ? 0 : col + 1;
  };
  TNT::Array2D<float> tilted(NRows, NCols, static_cast<float>(NoDataValue));
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (is_nodata(row, col))
        continue;
      const int cells = multiplier(row, col);
      // With a resolution of 10 and a tilt of 0.1, the row next to the fixed edge rises by 10 x 2
      // x 0.1 = 2.
      tilted[row][col] = cells == 0 ? RasterData[row][col]
                                    : DataResolution * static_cast<float>(cells) * tilt + RasterData[row][col];
    }
  install_grid(tilted);
}

// The unnamed float is ignored. The same seed pointer serves the fractal and then the noise, so
// their order affects the result.
void QelRasterMaker::create_diamond_square_surface(int feature_order, float relief, float noise_amplitude, float,
                                                   float min_slope, long* seed)
{
  qel_notice_stream() << "\n\n\n=<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]<>[]===" << std::endl;
  qel_notice_stream() << "Hello, I am going to make a fractal raster using the diamond square algorithm,"
                      << std::endl;
  qel_notice_stream() << "then dissect the landscape for you." << std::endl;

  // The largest power of two that fits the shorter side limits the order: for 300 by 500 cells
  // log2(300) is about 8.2, giving 8, and a larger feature_order is cut to that.
  const int largest_order = static_cast<int>(std::floor(std::log2(static_cast<float>(std::min(NRows, NCols)))));
  const int order = std::min(largest_order, feature_order);

  const QelRaster start(grid_header().without_georeferencing(), RasterData);
  const QelRaster fractal = start.DiamondSquare(order, relief, seed);
  const TNT::Array2D<float> fractal_cells = fractal.get_RasterData_shared();
  // Only data cells are copied back, so the mask of the original grid survives the fractal step.
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col))
        RasterData[row][col] = fractal_cells[row][col];

  superimpose_parabolic_surface(2.0f * relief);
  add_random_moise(noise_amplitude, seed);

  // Breaching and filling come last because the noise can create new pits; adding noise afterwards
  // would disturb the drainage again.
  QelRaster drained = return_as_raster().Breaching_Lindsay2016().fill(min_slope);
  resize_and_reset(drained);
}
