// QelRasterSpectral channel isolation: a 0/1 mask of channelised cells from
// the tangential curvature of a smoothed DEM (Wiener or Perona-Malik), a
// quantile-quantile curvature threshold and a D-infinity area threshold.
#include "spectral/QelRasterSpectral.hpp"
#include "toolbox/QelReport.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include <utility>

namespace
{
// Surface-fit switches: only the seventh metric, tangential curvature.
const std::vector<int> TangentialCurvatureOnly{0, 0, 0, 0, 0, 0, 1, 0};
constexpr int TangentialCurvaturePosition = 6;

// The Perona-Malik smoothing of the channel isolation: 20 diffusion steps,
// the edge threshold at the 90th percentile of the gradients, time step 0.1.
constexpr int PeronaMalikTimeSteps = 20;
constexpr float PeronaMalikPercentile = 90.0f;
constexpr float PeronaMalikTimeStep = 0.1f;

// The moving window of the adaptive q-q threshold, in cells.
constexpr int AdaptiveQQWindow = 100;

void announce_isolation(const char* filter_line)
{
  qel_notice_stream() << "\t Isolation of channelised pixels using curvature" << std::endl
                      << filter_line << std::endl;
}

// Tangential curvature of the smoothed surface, thresholded by `q_q_threshold`;
// selected cells draining at most `area_threshold` cells (D-infinity over the
// smoothed surface itself, not a filled one) are then no channel. `counts`,
// when given, counts both.
QelIndexRaster curvature_channel_mask(const QelRaster& smoothed, float window_radius, float area_threshold,
                                      const std::function<QelIndexRaster(const QelRaster&)>& q_q_threshold,
                                      QelChannelIsolationCounts* counts = nullptr)
{
  qel_notice_stream() << "\t\t Calculate tangential curvature" << std::endl;
  const QelRaster curvature =
      std::move(smoothed.calculate_polyfit_surface_metrics(window_radius, TangentialCurvatureOnly)[TangentialCurvaturePosition]);

  qel_notice_stream() << "\t\t Finding threshold using q-q plot" << std::endl;
  QelIndexRaster mask = q_q_threshold(curvature);

  qel_notice_stream() << "\t\t D_inf flow routing" << std::endl;
  const QelRaster contributing_cells = smoothed.D_inf();
  const TNT::Array2D<float> area = contributing_cells.get_RasterData_shared();
  TNT::Array2D<int> cells = mask.get_RasterData_shared();
  const int nodata = mask.get_NoDataValue();
  QelChannelIsolationCounts counted;
  for (int i = 0; i < mask.get_NRows(); ++i)
    for (int j = 0; j < mask.get_NCols(); ++j)
    {
      if (cells[i][j] == 1)
      {
        ++counted.CurvatureCells;
        counted.MostContributingCells = std::max(counted.MostContributingCells, area[i][j]);
      }
      if (cells[i][j] != nodata && area[i][j] <= area_threshold)
        cells[i][j] = 0;
      if (cells[i][j] == 1)
        ++counted.ChannelCells;
    }
  if (counts)
    *counts = counted;
  return mask;
}
}  // namespace

QelIndexRaster QelRasterSpectral::IsolateChannelsWienerQQ(float area_threshold, float window_radius,
                                                          std::string q_q_filename, QelChannelIsolationCounts* counts)
{
  announce_isolation("\t\t Wiener filter");
  const QelIndexRaster mask = curvature_channel_mask(
      fftw2D_wiener(), window_radius, area_threshold,
      [&](const QelRaster& curvature) { return curvature.IsolateChannelsQuantileQuantile(q_q_filename); }, counts);
  return QelIndexRaster(grid_header(), mask.get_RasterData_shared());
}

QelIndexRaster QelRasterSpectral::IsolateChannelsPeronaMalikQQ(float area_threshold, float window_radius,
                                                               std::string q_q_filename,
                                                               QelChannelIsolationCounts* counts)
{
  announce_isolation("\t\t Perona-Malik filter");
  const QelRaster smoothed = PeronaMalikFilter(PeronaMalikTimeSteps, PeronaMalikPercentile, PeronaMalikTimeStep);
  const QelIndexRaster mask = curvature_channel_mask(
      smoothed, window_radius, area_threshold,
      [&](const QelRaster& curvature) { return curvature.IsolateChannelsQuantileQuantile(q_q_filename); }, counts);
  return QelIndexRaster(grid_header(), mask.get_RasterData_shared());
}

QelIndexRaster QelRasterSpectral::IsolateChannelsWienerQQAdaptive(float area_threshold, float window_radius,
                                                                  std::string)
{
  announce_isolation("\t\t Wiener filter");
  const QelIndexRaster mask =
      curvature_channel_mask(fftw2D_wiener(), window_radius, area_threshold, [](const QelRaster& curvature) {
        return curvature.IsolateChannelsQuantileQuantileAdaptive(AdaptiveQQWindow);
      });
  return QelIndexRaster(grid_header(), mask.get_RasterData_shared());
}
