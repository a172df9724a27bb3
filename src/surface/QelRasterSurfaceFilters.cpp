// Smoothing filters of QelRaster (Gaussian, Perona-Malik diffusion,
// non-local means), the Gaussian kernel and the window masks.
//
// Nodata cells are missing data throughout: they are never averaged in, and
// a nodata cell stays nodata.
#include "raster/QelRaster.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Unnormalised Gaussian weights g(i) = exp(-(i res)^2 / (2 sigma^2)) for
// i = -radius .. radius; a sigma of zero or less gives the unit impulse.
std::vector<double> gaussian_weights(float sigma, float res, int radius)
{
  std::vector<double> weights(2 * radius + 1, 0.0);
  const float two_sigma_squared = (sigma + sigma) * sigma;
  for (int i = -radius; i <= radius; ++i)
  {
    const float offset = i * res;
    weights[i + radius] = two_sigma_squared > 0.0f ? std::exp(-(offset * offset) / two_sigma_squared)
                                                   : (i == 0 ? 1.0 : 0.0);
  }
  return weights;
}

// Separable, nodata-aware Gaussian mean: the weighted mean over the window
// cells that lie in the grid and hold data. The 2-D weight of a cell is the
// product of its row and column weights, so two passes of length 2 kr + 1
// replace one of (2 kr + 1)^2.
TNT::Array2D<float> gaussian_mean(const TNT::Array2D<float>& z, float ndv, const std::vector<double>& weights)
{
  const int nrows = z.dim1(), ncols = z.dim2();
  const int kr = static_cast<int>(weights.size() / 2);
  TNT::Array2D<float> smoothed(nrows, ncols, ndv);
  if (nrows == 0 || ncols == 0)
    return smoothed;

  // Row-pass sums of weight x value and of weight, for the 2 kr + 1 rows
  // around the output row, in a ring.
  const int ring = 2 * kr + 1;
  std::vector<double> row_value(static_cast<std::size_t>(ring) * ncols), row_weight(row_value.size());
  const auto row_pass = [&](int row) {
    double* value = &row_value[static_cast<std::size_t>(row % ring) * ncols];
    double* weight = &row_weight[static_cast<std::size_t>(row % ring) * ncols];
    const float* cells = z[row];
    for (int col = 0; col < ncols; ++col)
    {
      double v = 0.0, w = 0.0;
      const int first = std::max(0, col - kr), last = std::min(ncols - 1, col + kr);
      for (int other = first; other <= last; ++other)
        if (cells[other] != ndv)
        {
          const double g = weights[other - col + kr];
          v += g * cells[other];
          w += g;
        }
      value[col] = v;
      weight[col] = w;
    }
  };

  for (int row = 0; row < std::min(kr, nrows); ++row)
    row_pass(row);
  for (int row = 0; row < nrows; ++row)
  {
    if (row + kr < nrows)
      row_pass(row + kr);
    const int first = std::max(0, row - kr), last = std::min(nrows - 1, row + kr);
    for (int col = 0; col < ncols; ++col)
    {
      if (z[row][col] == ndv)
        continue;
      double v = 0.0, w = 0.0;
      for (int other = first; other <= last; ++other)
      {
        const double g = weights[other - row + kr];
        const std::size_t at = static_cast<std::size_t>(other % ring) * ncols + col;
        v += g * row_value[at];
        w += g * row_weight[at];
      }
      smoothed[row][col] = static_cast<float>(v / w);  // w > 0: the cell itself holds data
    }
  }
  return smoothed;
}

// Diffusive flux of a difference d under the edge-stopping function
// g(d) = 1 / ((d / lambda)^2 + 1); as lambda goes to 0 the flux of every
// difference goes to 0, which is what a lambda of 0 gives.
float perona_malik_flux(float difference, float lambda)
{
  if (!(lambda > 0.0f))
    return 0.0f;
  const float ratio = difference / lambda;
  return difference / (ratio * ratio + 1.0f);
}

// Reflection of an index about the grid's first and last rows (or columns)
// without repeating them, as often as needed for very small grids.
int mirrored(int index, int size)
{
  if (size == 1)
    return 0;
  while (index < 0 || index >= size)
    index = index < 0 ? -index : 2 * size - 2 - index;
  return index;
}
}  // namespace

QelRaster QelRaster::GaussianFilter(float sigma, int kernel_radius) const
{
  if (kernel_radius <= 0)
  {
    const float cells = std::ceil(3.0f * sigma / DataResolution);
    kernel_radius = cells > 0.0f ? static_cast<int>(std::min(cells, 1e9f)) : 0;
  }
  qel_notice_stream() << "Smoothing, kernal size is: " << kernel_radius << std::endl;
  // Weights beyond the grid are never used.
  kernel_radius = std::min(kernel_radius, std::max(NRows, NCols));
  TNT::Array2D<float> smoothed =
      gaussian_mean(RasterData, static_cast<float>(NoDataValue), gaussian_weights(sigma, DataResolution, kernel_radius));
  return raster_with_grid(smoothed);
}

QelRaster QelRaster::PeronaMalikFilter(int timesteps, float percentile_for_lambda, float dt) const
{
  const float ndv = static_cast<float>(NoDataValue);
  const auto has_four_data_neighbours = [ndv](const TNT::Array2D<float>& z, int row, int col) {
    return z[row][col] != ndv && z[row - 1][col] != ndv && z[row + 1][col] != ndv && z[row][col - 1] != ndv &&
           z[row][col + 1] != ndv;
  };

  // The edge threshold: a percentile of the gradient magnitudes.
  std::vector<float> magnitudes;
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
      if (has_four_data_neighbours(RasterData, row, col))
      {
        const float gx = (RasterData[row][col + 1] - RasterData[row][col - 1]) / (2 * DataResolution);
        const float gy = (RasterData[row + 1][col] - RasterData[row - 1][col]) / (2 * DataResolution);
        magnitudes.push_back(std::sqrt(gx * gx + gy * gy));
      }
  float lambda = 1.0f;
  if (!magnitudes.empty())
  {
    std::sort(magnitudes.begin(), magnitudes.end());
    lambda = get_percentile(magnitudes, percentile_for_lambda);
  }
  qel_notice_stream() << "lambda " << lambda << std::endl;

  // Each step writes the grid the step before it read from, so two grids
  // serve every step.
  TNT::Array2D<float> surface = RasterData.copy();
  TNT::Array2D<float> next(NRows, NCols);
  for (int step = 1; step <= timesteps; ++step)
  {
    qel_progress_stream() << "\t\t\t Perona-Malik Filter; timestep " << step << " of " << timesteps << "\r";
    const QelRaster smoothed = raster_with_grid(surface).GaussianFilter(0.2236068f, 2);
    const TNT::Array2D<float> s = smoothed.get_RasterData_shared();

    next = ndv;
    for (int row = 1; row < NRows - 1; ++row)
      for (int col = 1; col < NCols - 1; ++col)
      {
        if (!has_four_data_neighbours(surface, row, col))
          continue;
        const float centre = s[row][col];
        const float south = (s[row + 1][col] - centre) / DataResolution;
        const float north = (s[row - 1][col] - centre) / DataResolution;
        const float east = (s[row][col + 1] - centre) / DataResolution;
        const float west = (s[row][col - 1] - centre) / DataResolution;
        next[row][col] = surface[row][col] + dt * (perona_malik_flux(south, lambda) + perona_malik_flux(north, lambda) +
                                                   perona_malik_flux(east, lambda) + perona_malik_flux(west, lambda));
      }
    std::swap(surface, next);
  }
  qel_progress_stream() << std::endl;
  return raster_with_grid(surface);
}

QelRaster QelRaster::NonLocalMeansFilter(int search_radius, int patch_radius, int degree_of_filtering,
                                         float patch_sigma) const
{
  const float ndv = static_cast<float>(NoDataValue);
  search_radius = std::max(0, search_radius);
  patch_radius = std::max(0, patch_radius);
  const int nrows = NRows, ncols = NCols, p = patch_radius;

  // Normalised patch kernel in cell units; it factors into row and column
  // weights, so each patch distance is two passes of length 2p + 1.
  std::vector<double> kernel = gaussian_weights(patch_sigma, 1.0f, p);
  double kernel_sum = 0.0;
  for (double w : kernel)
    kernel_sum += w;
  for (double& w : kernel)
    w /= kernel_sum;

  // Padded views of the grid: mirrored about the edges.
  const int padded_rows = nrows + 2 * p, padded_cols = ncols + 2 * p;
  const auto padded = [&](int row, int col) { return RasterData[mirrored(row, nrows)][mirrored(col, ncols)]; };
  const double h_squared = static_cast<double>(degree_of_filtering * degree_of_filtering);

  TNT::Array2D<double> weight_sum(nrows, ncols, 0.0), weighted_values(nrows, ncols, 0.0),
      largest_weight(nrows, ncols, 0.0);
  std::vector<double> squared_difference(static_cast<std::size_t>(padded_rows) * padded_cols);
  std::vector<double> both_data(squared_difference.size());
  std::vector<double> row_difference(static_cast<std::size_t>(padded_rows) * ncols), row_data(row_difference.size());

  for (int dr = -search_radius; dr <= search_radius; ++dr)
    for (int dc = -search_radius; dc <= search_radius; ++dc)
    {
      if (dr == 0 && dc == 0)
        continue;
      // Squared differences between each patch position and the same
      // position of the patch displaced by (dr, dc); pairs with nodata are
      // left out of the distance.
      for (int i = 0; i < padded_rows; ++i)
        for (int j = 0; j < padded_cols; ++j)
        {
          const float here = padded(i - p, j - p), there = padded(i - p + dr, j - p + dc);
          const std::size_t at = static_cast<std::size_t>(i) * padded_cols + j;
          const bool usable = here != ndv && there != ndv;
          squared_difference[at] = usable ? (static_cast<double>(here) - there) * (static_cast<double>(here) - there) : 0.0;
          both_data[at] = usable ? 1.0 : 0.0;
        }
      for (int i = 0; i < padded_rows; ++i)
        for (int c = 0; c < ncols; ++c)
        {
          double difference = 0.0, data = 0.0;
          for (int b = -p; b <= p; ++b)
          {
            const std::size_t at = static_cast<std::size_t>(i) * padded_cols + (c + p + b);
            difference += kernel[b + p] * squared_difference[at];
            data += kernel[b + p] * both_data[at];
          }
          row_difference[static_cast<std::size_t>(i) * ncols + c] = difference;
          row_data[static_cast<std::size_t>(i) * ncols + c] = data;
        }
      for (int r = 0; r < nrows; ++r)
      {
        const int r2 = r + dr;
        if (r2 < 0 || r2 >= nrows)
          continue;
        for (int c = 0; c < ncols; ++c)
        {
          const int c2 = c + dc;
          if (c2 < 0 || c2 >= ncols || RasterData[r][c] == ndv || RasterData[r2][c2] == ndv)
            continue;
          double difference = 0.0, data = 0.0;
          for (int a = -p; a <= p; ++a)
          {
            const std::size_t at = static_cast<std::size_t>(r + p + a) * ncols + c;
            difference += kernel[a + p] * row_difference[at];
            data += kernel[a + p] * row_data[at];
          }
          if (!(data > 0.0))
            continue;
          const double distance = difference / data;
          // exp(-d / h^2); with h = 0 only identical patches count.
          const double weight = h_squared > 0.0 ? std::exp(-distance / h_squared) : (distance == 0.0 ? 1.0 : 0.0);
          weight_sum[r][c] += weight;
          weighted_values[r][c] += weight * RasterData[r2][c2];
          largest_weight[r][c] = std::max(largest_weight[r][c], weight);
        }
      }
    }

  TNT::Array2D<float> denoised = RasterData.copy();
  for (int r = 0; r < nrows; ++r)
    for (int c = 0; c < ncols; ++c)
    {
      const double total = weight_sum[r][c] + largest_weight[r][c];
      // The cell itself counts with the largest weight found.
      if (RasterData[r][c] != ndv && total > 0.0)
        denoised[r][c] =
            static_cast<float>((weighted_values[r][c] + largest_weight[r][c] * RasterData[r][c]) / total);
    }
  return raster_with_grid(denoised);
}

void QelRaster::MakeGaussianKernel(TNT::Array2D<float>& kernel, float sigma, int kernel_radius) const
{
  kernel_radius = std::max(0, kernel_radius);
  const int size = 2 * kernel_radius + 1;
  if (kernel.dim1() != size || kernel.dim2() != size)
    kernel = TNT::Array2D<float>(size, size);
  const double two_sigma_squared = 2.0 * static_cast<double>(sigma) * sigma;
  const float factor = static_cast<float>(1.0 / (3.141592653589793 * two_sigma_squared));
  double sum = 0.0;
  for (int i = -kernel_radius; i <= kernel_radius; ++i)
    for (int j = -kernel_radius; j <= kernel_radius; ++j)
    {
      const float value = two_sigma_squared > 0.0
                              ? std::exp(-static_cast<float>(i * i + j * j) / static_cast<float>(two_sigma_squared)) *
                                    factor
                              : (i == 0 && j == 0 ? 1.0f : 0.0f);
      kernel[i + kernel_radius][j + kernel_radius] = value;
      sum += value;
    }
  for (int a = 0; a < size; ++a)
    for (int b = 0; b < size; ++b)
      kernel[a][b] = static_cast<float>(kernel[a][b] / sum);
}

TNT::Array2D<int> QelRaster::create_mask(float window_radius, int neighbourhood_switch) const
{
  if (neighbourhood_switch != 0 && neighbourhood_switch != 1)
  {
    qel_warning_stream() << "\t\t incorrect specification of neighbourhood type, so set to square (default).\n"
                         << " Note that correct neighbourhood_switch values are: 0 = square, 1 = circular" << std::endl;
    neighbourhood_switch = 0;
  }
  const float cells = std::ceil(window_radius / DataResolution);
  const int kr = cells > 0.0f ? static_cast<int>(std::min(cells, static_cast<float>(std::max(NRows, NCols)))) : 0;
  TNT::Array2D<int> mask(2 * kr + 1, 2 * kr + 1, 0);
  for (int a = 0; a <= 2 * kr; ++a)
    for (int b = 0; b <= 2 * kr; ++b)
    {
      if (neighbourhood_switch == 0)
      {
        mask[a][b] = 1;
        continue;
      }
      const float u = (a - kr) * DataResolution, v = (b - kr) * DataResolution;
      // The distance counts in whole map units, truncated.
      const float distance = std::trunc(std::sqrt(u * u + v * v));
      mask[a][b] = window_radius >= distance ? 1 : 0;
    }
  return mask;
}
