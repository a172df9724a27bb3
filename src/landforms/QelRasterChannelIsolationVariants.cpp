// Published channel-isolation recipes built on the q-q threshold: smoothing
// (Gaussian or Perona-Malik), a curvature or aspect-gradient surface, and in
// two of them the removal of cells with a small D-infinity area.
#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <cmath>
#include <vector>
#include <utility>

namespace
{
// Switches of calculate_polyfit_surface_metrics selecting one metric.
const std::vector<int> AspectOnly = {0, 0, 1, 0, 0, 0, 0, 0};
const std::vector<int> CurvatureOnly = {0, 0, 0, 1, 0, 0, 0, 0};
constexpr int AspectElement = 2;
constexpr int CurvatureElement = 3;

// The Perona-Malik settings of the GeoNet recipe.
constexpr float DiffusionPercentile = 90;
constexpr float DiffusionTimeStep = 0.1f;

// In place: every mask cell that is data and whose D-infinity area (cells)
// is not above the threshold becomes 0. A nodata area is not above it.
void remove_small_area_cells(QelIndexRaster& mask, const QelRaster& dinf_area, float area_threshold)
{
  TNT::Array2D<int> cells = mask.get_RasterData_shared();
  const TNT::Array2D<float> area = dinf_area.get_RasterData_shared();
  const float area_ndv = static_cast<float>(dinf_area.get_NoDataValue());
  for (int row = 0; row < mask.get_NRows(); ++row)
    for (int col = 0; col < mask.get_NCols(); ++col)
    {
      if (cells[row][col] == mask.get_NoDataValue())
        continue;
      const float a = area[row][col];
      if (a == area_ndv || !(a > area_threshold))
        cells[row][col] = 0;
    }
}

// The smaller of the gradient magnitudes of an angle grid and of its
// reversed copy, by central differences over the four cardinal neighbours.
float aspect_gradient(const TNT::Array2D<float>& aspect, const TNT::Array2D<float>& reversed, int row, int col,
                      float spacing)
{
  auto magnitude = [&](const TNT::Array2D<float>& a) {
    const float north_south = (a[row + 1][col] - a[row - 1][col]) / spacing;
    const float east_west = (a[row][col + 1] - a[row][col - 1]) / spacing;
    return std::sqrt(north_south * north_south + east_west * east_west);
  };
  return std::min(magnitude(aspect), magnitude(reversed));
}

// The first steps of the curvature recipes: the Gaussian-smoothed surface,
// then the channel cells by the q-q threshold of its curvature.
QelRaster smoothed_for_curvature(const QelRaster& dem, float sigma)
{
  qel_notice_stream() << "\t Isolation of channelised pixels using curvature" << std::endl;
  qel_notice_stream() << "\t\t Gaussian filter" << std::endl;
  return dem.GaussianFilter(sigma, 0);
}

QelIndexRaster curvature_channels(const QelRaster& smoothed, const std::string& q_q_filename)
{
  qel_notice_stream() << "\t\t Calculate curvature" << std::endl;
  const QelRaster curvature = std::move(smoothed.calculate_polyfit_surface_metrics(1, CurvatureOnly)[CurvatureElement]);
  qel_notice_stream() << "\t\t Finding threshold using q-q plot" << std::endl;
  return curvature.IsolateChannelsQuantileQuantile(q_q_filename);
}
}  // namespace

QelIndexRaster QelRaster::IsolateChannelsLashermesCurvature(float sigma, std::string q_q_filename) const
{
  const QelRaster smoothed = smoothed_for_curvature(*this, sigma);
  return curvature_channels(smoothed, q_q_filename);
}

QelIndexRaster QelRaster::IsolateChannelsLashermesAspect(float sigma, std::string q_q_filename) const
{
  const QelRaster smoothed = GaussianFilter(sigma, 0);
  const QelRaster aspect_raster = std::move(smoothed.calculate_polyfit_surface_metrics(1, AspectOnly)[AspectElement]);
  const TNT::Array2D<float> aspect = aspect_raster.get_RasterData_shared();
  const float aspect_ndv = static_cast<float>(aspect_raster.get_NoDataValue());

  // The aspect turned half a revolution: its jump between 360 and 0 lies
  // where the original has none, so one of the two is smooth at every cell.
  TNT::Array2D<float> reversed = aspect.copy();
  for (int row = 0; row < reversed.dim1(); ++row)
    for (int col = 0; col < reversed.dim2(); ++col)
      if (reversed[row][col] != aspect_ndv)
        reversed[row][col] = reversed[row][col] < 180 ? reversed[row][col] + 180 : reversed[row][col] - 180;

  const float ndv = static_cast<float>(NoDataValue);
  const float spacing = 2 * DataResolution;
  TNT::Array2D<float> gradient(NRows, NCols, ndv);
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
    {
      const bool all_data = aspect[row][col] != aspect_ndv && aspect[row - 1][col] != aspect_ndv &&
                            aspect[row + 1][col] != aspect_ndv && aspect[row][col - 1] != aspect_ndv &&
                            aspect[row][col + 1] != aspect_ndv;
      if (all_data)
        gradient[row][col] = aspect_gradient(aspect, reversed, row, col, spacing);
    }

  QelRaster gradient_raster(grid_header().without_georeferencing(), gradient);
  return gradient_raster.IsolateChannelsQuantileQuantile(q_q_filename);
}

QelIndexRaster QelRaster::IsolateChannelsLashermesFull(float sigma, std::string q_q_prefix) const
{
  const QelIndexRaster aspect_mask = IsolateChannelsLashermesAspect(sigma, q_q_prefix + "_aspect.txt");
  const QelIndexRaster curvature_mask = IsolateChannelsLashermesCurvature(sigma, q_q_prefix + "_curvature.txt");
  TNT::Array2D<int> both(NRows, NCols, NoDataValue);
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
    {
      const int a = aspect_mask.get_data_element(row, col);
      const int c = curvature_mask.get_data_element(row, col);
      if (a == 1 && c == 1)
        both[row][col] = 1;
      else if (a == 0 || c == 0)
        both[row][col] = 0;
    }
  return QelIndexRaster(grid_header(), both);
}

QelIndexRaster QelRaster::IsolateChannelsLashermesCurvatureArea(float sigma, float area_threshold,
                                                                std::string q_q_filename) const
{
  const QelRaster smoothed = smoothed_for_curvature(*this, sigma);
  QelIndexRaster mask = curvature_channels(smoothed, q_q_filename);
  qel_notice_stream() << "\t\t D_inf flow routing" << std::endl;
  remove_small_area_cells(mask, smoothed.D_inf(), area_threshold);
  return mask;
}

QelIndexRaster QelRaster::IsolateChannelsGeonet(float n_diffusion_steps, float area_threshold, float window_radius,
                                                std::string q_q_filename) const
{
  qel_notice_stream() << "\t Isolation of channelised pixels using curvature" << std::endl;
  qel_notice_stream() << "\t\t Perona Malik filter" << std::endl;
  const QelRaster diffused =
      PeronaMalikFilter(static_cast<int>(n_diffusion_steps), DiffusionPercentile, DiffusionTimeStep);
  qel_notice_stream() << "\t\t Calculate curvature" << std::endl;
  const QelRaster curvature =
      std::move(diffused.calculate_polyfit_surface_metrics(window_radius, CurvatureOnly)[CurvatureElement]);
  qel_notice_stream() << "\t\t Finding threshold using q-q plot" << std::endl;
  QelIndexRaster mask = curvature.IsolateChannelsQuantileQuantile(q_q_filename);
  qel_notice_stream() << "\t\t D_inf flow routing" << std::endl;
  remove_small_area_cells(mask, diffused.D_inf(), area_threshold);
  return mask;
}
