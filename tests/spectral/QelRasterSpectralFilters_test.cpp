// QelRasterSpectral frequency filters: the Gaussian-edged weights against
// their formulas, filters of surfaces with known spectra (planes, sinusoids),
// and the Wiener filter of a smooth surface with white noise and of a real DEM.
#include "spectral/QelRasterSpectral.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using qeltest::silently;

namespace
{
constexpr float Ndv = -9999.0f;
constexpr double TwoPi = 6.283185307179586;

using SurfaceFunction = std::function<double(double, double)>;

// Cell (r, c) of a surface at x = c res, y = r res.
QelRasterSpectral surface(int rows, int cols, float res, const SurfaceFunction& height,
                          const std::map<std::string, std::string>& map = {})
{
  TNT::Array2D<float> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = static_cast<float>(height(c * res, r * res));
  QelRasterSpectral raster;
  silently([&] { raster.create(rows, cols, 1000.0f, 2000.0f, res, Ndv, grid, map); });
  return raster;
}

// Root mean square of a - b over the cells where a is data.
double rms_difference(const QelRaster& a, const QelRaster& b)
{
  double sum = 0;
  long count = 0;
  for (int r = 0; r < a.get_NRows(); ++r)
    for (int c = 0; c < a.get_NCols(); ++c)
      if (!a.is_nodata(r, c))
      {
        const double d = a.get_data_element(r, c) - b.get_data_element(r, c);
        sum += d * d;
        ++count;
      }
  return std::sqrt(sum / count);
}

// A smooth landscape on n x n cells of `res`: white noise smoothed by a
// periodic Gaussian of `sigma` cells (a spectrum that falls steeply with
// frequency and wraps continuously across the grid edges), scaled to a
// standard deviation of `relief`, on a tilted plane.
TNT::Array2D<float> smooth_landscape(int n, float res, double sigma, double relief, unsigned seed)
{
  std::mt19937 generator(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> field(static_cast<std::size_t>(n) * n), smoothed(field.size());
  for (double& value : field)
    value = white(generator);
  const int radius = static_cast<int>(4 * sigma);
  std::vector<double> kernel(2 * radius + 1);
  for (int k = -radius; k <= radius; ++k)
    kernel[k + radius] = std::exp(-0.5 * k * k / (sigma * sigma));
  auto wrap = [n](int i) { return ((i % n) + n) % n; };
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
    {
      double sum = 0;
      for (int k = -radius; k <= radius; ++k)
        sum += kernel[k + radius] * field[r * n + wrap(c + k)];
      smoothed[r * n + c] = sum;
    }
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
    {
      double sum = 0;
      for (int k = -radius; k <= radius; ++k)
        sum += kernel[k + radius] * smoothed[wrap(r + k) * n + c];
      field[r * n + c] = sum;
    }
  double mean = 0, variance = 0;
  for (double value : field)
    mean += value;
  mean /= field.size();
  for (double value : field)
    variance += (value - mean) * (value - mean);
  const double scale = relief / std::sqrt(variance / field.size());
  TNT::Array2D<float> grid(n, n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      grid[r][c] = static_cast<float>(400.0 + 0.02 * c * res + 0.01 * r * res + scale * (field[r * n + c] - mean));
  return grid;
}

// A unit spectrum of Ly x Lx on which each weighting writes its weights.
struct WeightProbe
{
  QelRasterSpectral raster;
  TNT::Array2D<float> real, imaginary, real_filt, imaginary_filt;

  explicit WeightProbe(QelRasterSpectral spectral)
      : raster(spectral),
        real(spectral.get_Ly(), spectral.get_Lx(), 1.0f),
        imaginary(spectral.get_Ly(), spectral.get_Lx(), 2.0f),
        real_filt(spectral.get_Ly(), spectral.get_Lx(), 0.0f),
        imaginary_filt(spectral.get_Ly(), spectral.get_Lx(), 0.0f)
  {
  }
  float frequency(int i, int j) const
  {
    const float x = (j - raster.get_Lx() / 2) * raster.get_dfx();
    const float y = (i - raster.get_Ly() / 2) * raster.get_dfy();
    return std::sqrt(x * x + y * y);
  }
};
}  // namespace

// ===========================================================================
// Gaussian-edged weights
// ===========================================================================

TEST(QelRasterSpectralWeights, EachFilterWeighsByItsRadialFormula)
{
  // 64 x 64 cells of 1 m: dfx = dfy = 1/64; f1 = 0.1, f2 = 0.3.
  const float f1 = 0.1f, f2 = 0.3f;
  using Filter = void (QelRasterSpectral::*)(TNT::Array2D<float>&, TNT::Array2D<float>&, TNT::Array2D<float>&,
                                              TNT::Array2D<float>&, float, float) const;
  struct Case
  {
    Filter filter;
    std::string message;
    std::function<double(double)> weight;
  };
  const double sigma_band = (f2 - f1) / 6.0, sigma_edge = (f2 - f1) / 3.0;
  auto gauss = [](double offset, double sigma) { return std::exp(-offset * offset / (2 * sigma * sigma)); };
  const std::vector<Case> cases = {
      {&QelRasterSpectral::bandpass_filter, "  Gaussian bandpass filter between f1 = 0.1 and f2 = 0.3\n",
       [&](double f) { return gauss(f - 0.2, sigma_band); }},
      {&QelRasterSpectral::lowpass_filter,
       "  Lowpass filter with edges controlled by radial Gaussian function between f1 = 0.1 and f2 = 0.3\n",
       [&](double f) { return f < f1 ? 1.0 : gauss(f - f1, sigma_edge); }},
      {&QelRasterSpectral::lowpass_filter_remainder,
       "  Lowpass filter with edges controlled by radial Gaussian function between f1 = 0.1 and f2 = 0.3\n",
       [&](double f) { return f < f1 ? 0.0 : 1.0 - gauss(f - f1, sigma_edge); }},
      {&QelRasterSpectral::highpass_filter,
       "    Highpass filter with edges controlled by radial Gaussian function between f1 = 0.1 and f2 = 0.3\n",
       [&](double f) { return f > f2 ? 1.0 : gauss(f - f2, sigma_edge); }},
      {&QelRasterSpectral::highpass_filter_remainder,
       "    Lowpass filter version 2, this gives residual topography to that produced from a highpass filter "
       "with edges controlled by radial Gaussian function between f1 = 0.1 and f2 = 0.3\n",
       [&](double f) { return f > f2 ? 0.0 : 1.0 - gauss(f - f2, sigma_edge); }},
  };
  for (const Case& c : cases)
  {
    WeightProbe probe(surface(64, 64, 1.0f, [](double, double) { return 0.0; }));
    EXPECT_EQ(qeltest::noticed([&] {
                (probe.raster.*c.filter)(probe.real, probe.imaginary, probe.real_filt, probe.imaginary_filt, f1, f2);
              }),
              c.message);
    for (int i = 0; i < 64; i += 3)
      for (int j = 0; j < 64; j += 5)
      {
        const double expected = c.weight(probe.frequency(i, j));
        EXPECT_NEAR(probe.real_filt[i][j], expected, 2e-5) << c.message << i << "," << j;
        EXPECT_NEAR(probe.imaginary_filt[i][j], 2.0 * expected, 4e-5);
      }
  }
}

TEST(QelRasterSpectralWeights, LowPassEdgeValuesAndSharpCutOffs)
{
  // 100 x 100 cells of 1 m, transform 128 x 128: the cell 16 columns right of
  // the centre is at f = 0.125, the one 2 columns right at 0.015625.
  WeightProbe probe(surface(100, 100, 1.0f, [](double, double) { return 0.0; }));
  const int centre = 64;
  silently([&] {
    probe.raster.lowpass_filter(probe.real, probe.imaginary, probe.real_filt, probe.imaginary_filt, 0.1f, 0.125f);
  });
  // At f2 the half-Gaussian is three standard deviations down: exp(-4.5).
  EXPECT_NEAR(probe.real_filt[centre][centre + 16], std::exp(-4.5), 1e-6);
  EXPECT_EQ(probe.real_filt[centre][centre + 2], 1.0f);
  silently([&] {
    probe.raster.lowpass_filter_remainder(probe.real, probe.imaginary, probe.real_filt, probe.imaginary_filt, 0.1f,
                                          0.125f);
  });
  EXPECT_NEAR(probe.real_filt[centre][centre + 16], 1.0 - std::exp(-4.5), 1e-6);
  EXPECT_EQ(probe.real_filt[centre][centre + 2], 0.0f);

  // With f1 >= f2 the edges are sharp.
  silently([&] {
    probe.raster.lowpass_filter(probe.real, probe.imaginary, probe.real_filt, probe.imaginary_filt, 0.1f, 0.05f);
  });
  EXPECT_EQ(probe.real_filt[centre][centre + 6], 1.0f);   // 0.047
  EXPECT_EQ(probe.real_filt[centre][centre + 16], 0.0f);  // 0.125
  silently([&] {
    probe.raster.highpass_filter(probe.real, probe.imaginary, probe.real_filt, probe.imaginary_filt, 0.2f, 0.1f);
  });
  EXPECT_EQ(probe.real_filt[centre][centre + 16], 1.0f);
  EXPECT_EQ(probe.real_filt[centre][centre + 6], 0.0f);

  // A band-pass without width passes only its own frequency.
  silently([&] {
    probe.raster.bandpass_filter(probe.real, probe.imaginary, probe.real_filt, probe.imaginary_filt, 0.125f, 0.125f);
  });
  EXPECT_EQ(probe.real_filt[centre][centre + 16], 1.0f);
  EXPECT_EQ(probe.real_filt[centre][centre + 15], 0.0f);
}

// ===========================================================================
// Filter pipeline
// ===========================================================================

TEST(QelRasterSpectralFilter, APlaneComesBackUnchangedAndUnknownTypesKeepThePlane)
{
  QelRasterSpectral plane = surface(50, 70, 10.0f, [](double x, double y) { return 200.0 + 0.1 * x - 0.05 * y; });
  for (int type = 0; type <= 6; ++type)
  {
    const QelRaster filtered = silently([&] { return plane.fftw2D_filter(type, 0.001f, 0.01f); });
    EXPECT_LE(rms_difference(filtered, plane), 1e-3) << "type " << type;
  }
  // Types outside 1 to 5 weight nothing: what comes back is the fitted plane.
  QelRasterSpectral hills = surface(64, 64, 10.0f, [](double x, double y) {
    return 300.0 + 0.2 * x + 0.1 * y + 5.0 * std::sin(TwoPi * x / 160.0);
  });
  for (int type : {0, 6})
  {
    const QelRaster filtered = silently([&] { return hills.fftw2D_filter(type, 0.001f, 0.01f); });
    TNT::Array2D<float> elevation = hills.get_RasterData();
    TNT::Array2D<float> detrended(64, 64), trend(64, 64);
    silently([&] {
      hills.detrend2D(elevation, detrended, trend);
      return 0;
    });
    for (int r = 0; r < 64; r += 7)
      for (int c = 0; c < 64; c += 9)
        EXPECT_NEAR(filtered.get_data_element(r, c), trend[r][c], 1e-3);
  }
}

TEST(QelRasterSpectralFilter, LowAndHighPassSeparateTwoWaves)
{
  // 128 x 128 cells of 2 m: a long wave of 64 m (0.0156 / m) and a short one
  // of 8 m (0.125 / m), both whole numbers of cycles across the grid and
  // symmetric about its centre, so that the fitted plane is flat at 100.
  const double centre = 127.0;
  const auto long_wave = [&](double x, double) { return 10.0 * std::cos(TwoPi * (x - centre) / 64.0); };
  const auto short_wave = [&](double, double y) { return 2.0 * std::cos(TwoPi * (y - centre) / 8.0); };
  QelRasterSpectral both = surface(128, 128, 2.0f, [&](double x, double y) {
    return 100.0 + long_wave(x, y) + short_wave(x, y);
  });
  const QelRasterSpectral long_only = surface(128, 128, 2.0f, [&](double x, double y) { return 100.0 + long_wave(x, y); });
  const QelRasterSpectral short_only = surface(128, 128, 2.0f, [&](double x, double y) { return short_wave(x, y); });

  const QelRaster low = silently([&] { return both.fftw2D_filter(2, 0.03f, 0.06f); });
  EXPECT_LT(rms_difference(low, long_only), 0.05);
  const QelRaster high_remainder = silently([&] { return both.fftw2D_filter(5, 0.03f, 0.06f); });
  EXPECT_LT(rms_difference(high_remainder, long_only), 0.05);
  const QelRaster band = silently([&] { return both.fftw2D_filter(1, 0.1f, 0.15f); });
  // The band keeps the short wave about its centre 0.125 and drops the plane's level.
  const QelRaster short_band = band.MapAlgebra_subtract(100.0f);
  EXPECT_LT(rms_difference(short_band, short_only), 0.05);
}

// ===========================================================================
// Wiener filter
// ===========================================================================

TEST(QelRasterSpectralWiener, NoisySmoothSurfaceComesBackCloserToTheSmoothOne)
{
  // 256 x 256 cells of 10 m: the landscape's spectrum falls steeply across
  // the fitting band 0.001 - 0.01 / m (it is smoothed over 50 m); the noise is
  // white with a standard deviation of 2 m.
  const std::map<std::string, std::string> map = {{"ENVI_map_info", "{UTM, 1, 1, 1000, 4560, 10, 10, 16, North}"}};
  const int n = 256;
  const TNT::Array2D<float> smooth_grid = smooth_landscape(n, 10.0f, 5.0, 30.0, 7u);
  const QelRaster smooth(n, n, 1000.0f, 2000.0f, 10.0f, Ndv, smooth_grid, map);
  std::mt19937 generator(2024u);
  std::normal_distribution<double> noise(0.0, 2.0);
  TNT::Array2D<float> noisy_grid = smooth_grid.copy();
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      noisy_grid[r][c] += static_cast<float>(noise(generator));
  // A nodata hole and a nodata corner stay nodata.
  for (int r = 100; r < 110; ++r)
    for (int c = 40; c < 52; ++c)
      noisy_grid[r][c] = Ndv;
  noisy_grid[0][0] = Ndv;
  QelRasterSpectral noisy;
  silently([&] {
    noisy.create(n, n, 1000.0f, 2000.0f, 10.0f, Ndv, noisy_grid, map);
    return 0;
  });

  QelRaster filtered;
  {
    QelRecordedReport report;
    filtered = noisy.fftw2D_wiener();
    for (const char* line : {"QRS Line 2012\n", "QRS Line 2036\n", "QRS Line 2044\n", "QRS Line 2051\n",
                             "  Fitting power law to data...\n", "  Estimating noise distribution as white noise... \n",
                             "QRS Line 2064\n", "QRS Line 2072\n", "  Scaling output filtered topography...\n"})
      EXPECT_TRUE(report.has(QelReportChannel::Notice, line)) << line;
  }

  EXPECT_EQ(filtered.get_NRows(), n);
  EXPECT_EQ(filtered.get_XMinimum(), 1000.0f);
  EXPECT_EQ(filtered.get_YMinimum(), 2000.0f);
  EXPECT_EQ(filtered.get_GeoReferencingStrings(), map);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      ASSERT_EQ(filtered.is_nodata(r, c), noisy.is_nodata(r, c)) << r << "," << c;

  const double error_before = rms_difference(noisy, smooth);
  const double error_after = rms_difference(filtered, smooth);
  std::cout << "Wiener filter RMS error against the smooth surface: " << error_before << " -> " << error_after
            << " (ratio " << error_after / error_before << ")" << std::endl;
  EXPECT_LT(error_after, 0.5 * error_before);

  // The pipeline leaves an unwindowed periodogram of the padded DEM.
  EXPECT_EQ(noisy.get_WSS(), 1.0f);
  EXPECT_EQ(noisy.get_RadialPSD().size(), static_cast<std::size_t>(n * (n / 2 + 1)));
}

TEST(QelRasterSpectralWiener, ADemTooSmallForTheFittingBandComesBackUnfiltered)
{
  // 16 x 16 cells of 1 m: the lowest non-zero frequency 1/16 lies above 0.01.
  QelRasterSpectral small = surface(16, 16, 1.0f, [](double x, double y) { return 50.0 + std::sin(x) * std::cos(y); });
  QelRaster filtered;
  {
    QelRecordedReport report;
    filtered = small.fftw2D_wiener();
    EXPECT_TRUE(report.has(QelReportChannel::Notice, "0 0 \n")) << report.text();
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "Warning: the Wiener filter found no power law"))
        << report.text();
  }
  EXPECT_LT(rms_difference(filtered, small), 1e-4);
}

TEST(QelRasterSpectralWiener, RealDemIsSmoothedWithinItsNodataMargin)
{
  QelRasterSpectral dem;
  silently([&] {
    dem.create(qeltest::examples_path("jacksboro_60m"), "bil", QelRasterReading());
    return 0;
  });
  const QelRaster filtered = silently([&] { return dem.fftw2D_wiener(); });
  ASSERT_EQ(filtered.get_NRows(), dem.get_NRows());
  ASSERT_EQ(filtered.get_NCols(), dem.get_NCols());
  EXPECT_EQ(filtered.get_GeoReferencingStrings(), dem.get_GeoReferencingStrings());

  // Roughness: the mean squared Laplacian over interior cells whose
  // neighbours are all data.
  auto roughness = [&](const QelRaster& raster) {
    double sum = 0;
    long count = 0;
    for (int r = 1; r + 1 < raster.get_NRows(); ++r)
      for (int c = 1; c + 1 < raster.get_NCols(); ++c)
      {
        if (dem.is_nodata(r, c) || dem.is_nodata(r - 1, c) || dem.is_nodata(r + 1, c) || dem.is_nodata(r, c - 1) ||
            dem.is_nodata(r, c + 1))
          continue;
        const double laplacian = raster.get_data_element(r - 1, c) + raster.get_data_element(r + 1, c) +
                                 raster.get_data_element(r, c - 1) + raster.get_data_element(r, c + 1) -
                                 4.0 * raster.get_data_element(r, c);
        sum += laplacian * laplacian;
        ++count;
      }
    return sum / count;
  };
  long data_cells = 0;
  for (int r = 0; r < dem.get_NRows(); ++r)
    for (int c = 0; c < dem.get_NCols(); ++c)
    {
      ASSERT_EQ(filtered.is_nodata(r, c), dem.is_nodata(r, c));
      if (!dem.is_nodata(r, c))
      {
        ASSERT_TRUE(std::isfinite(filtered.get_data_element(r, c)));
        ++data_cells;
      }
    }
  ASSERT_GT(data_cells, 100000);
  EXPECT_LT(roughness(filtered), 0.8 * roughness(dem));
  // Smoothing moves elevations by metres, not by the relief.
  EXPECT_LT(rms_difference(filtered, dem), 10.0);
}
