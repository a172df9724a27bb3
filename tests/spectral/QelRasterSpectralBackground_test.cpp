// QelRasterSpectral fractal surfaces and background spectra: the unshifted
// frequencies, frequency scaling, the spectral slope and relief of fractal
// surfaces, and the normalised spectrum of a full analysis with its fixed
// confidence levels.
#include "spectral/QelRasterSpectral.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using qeltest::ScratchDir;
using qeltest::silently;
using qeltest::file_lines;
using qeltest::numbers_of;

namespace
{
constexpr float Ndv = -9999.0f;

// A square raster of 2^order cells holding a fractal surface whose amplitudes
// fall as f^-exponent, spanning 0 to `relief`.
QelRasterSpectral fractal_raster(int order, float cell_size, float exponent, float relief)
{
  // The surfaces seed ran3 from the clock, which only takes effect at its
  // first use in a process: a negative seed first makes every draw repeatable.
  long seed = -12345;
  ran3(&seed);
  QelRasterSpectral raster;
  silently([&] {
    raster.create(order, cell_size, Ndv);
    raster.generate_fractal_surface_spectral_method(exponent, relief);
    return 0;
  });
  return raster;
}

// Slope of log10 PSD against log10 f of the periodogram of the raster's own
// grid (the surfaces are periodic, so no window is needed) between f_low and f_high.
float spectral_slope(QelRasterSpectral& raster, float f_low, float f_high)
{
  TNT::Array2D<float> grid = raster.get_RasterData();
  const int Ly = raster.get_Ly(), Lx = raster.get_Lx();
  TNT::Array2D<float> real(Ly, Lx), imaginary(Ly, Lx);
  raster.dfftw2D_fwd(grid, real, imaginary, -1);
  raster.shift_spectrum(real, imaginary);
  raster.calculate_2D_PSD(real, imaginary);
  raster.calculate_radial_PSD();
  std::vector<float> log_f, log_psd, residuals;
  for (std::size_t k = 0; k < raster.get_RadialFrequency().size(); ++k)
  {
    const float f = raster.get_RadialFrequency()[k];
    if (f >= f_low && f <= f_high && raster.get_RadialPSD()[k] > 0.0f)
    {
      log_f.push_back(std::log10(f));
      log_psd.push_back(std::log10(raster.get_RadialPSD()[k]));
    }
  }
  return simple_linear_regression(log_f, log_psd, residuals)[0];
}
}  // namespace

// ===========================================================================
// Frequencies and scaling
// ===========================================================================

TEST(QelRasterSpectralScaling, UnshiftedFrequenciesOfFourAndFiveCells)
{
  const QelRasterSpectral raster(4, 5, 0.0f, 0.0f, 10.0f, Ndv, TNT::Array2D<float>(4, 5, 1.0f));
  const std::vector<float> rows = raster.get_row_direction_frequencies_unshifted();
  const std::vector<float> cols = raster.get_col_direction_frequencies_unshifted();
  const std::vector<float> expected_rows = {0.0f, 0.025f, -0.05f, -0.025f};
  const std::vector<float> expected_cols = {0.0f, 0.02f, 0.04f, -0.04f, -0.02f};
  ASSERT_EQ(rows.size(), expected_rows.size());
  ASSERT_EQ(cols.size(), expected_cols.size());
  for (std::size_t k = 0; k < rows.size(); ++k)
    EXPECT_FLOAT_EQ(rows[k], expected_rows[k]);
  for (std::size_t k = 0; k < cols.size(); ++k)
    EXPECT_FLOAT_EQ(cols[k], expected_cols[k]);

  // 1 / f^e of those frequencies, 0 at the zero frequency.
  const TNT::Array2D<float> scaling = raster.get_frequency_scaling_array(1.5f);
  EXPECT_EQ(scaling[0][0], 0.0f);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j)
    {
      if (i == 0 && j == 0)
        continue;
      const double f = std::hypot(expected_rows[i], expected_cols[j]);
      EXPECT_NEAR(scaling[i][j], std::pow(f, -1.5), 1e-4 * std::pow(f, -1.5)) << i << "," << j;
    }
}

TEST(QelRasterSpectralScaling, ScaleSpectrumDividesTheCallersGridsByAPowerOfFrequency)
{
  QelRasterSpectral raster(8, 8, 0.0f, 0.0f, 1.0f, Ndv, TNT::Array2D<float>(8, 8, 0.0f));
  TNT::Array2D<float> real(8, 8, 3.0f), imaginary(8, 8, -1.0f);
  raster.scale_spectrum(real, imaginary, 2.0f);
  EXPECT_EQ(real[4][4], 0.0f);
  EXPECT_EQ(imaginary[4][4], 0.0f);
  // (5, 6): offsets 1 and 2 of 1/8 cycle per metre, f^2 = 5/64.
  EXPECT_NEAR(real[5][6], 3.0f * 64.0f / 5.0f, 1e-4);
  EXPECT_NEAR(imaginary[5][6], -64.0f / 5.0f, 1e-4);
  EXPECT_NEAR(real[0][0], 3.0f * 64.0f / 32.0f, 1e-5);
}

// ===========================================================================
// Fractal surfaces
// ===========================================================================

TEST(QelRasterSpectralFractal, SurfaceWithAReliefSpansExactlyZeroToIt)
{
  QelRasterSpectral raster = fractal_raster(6, 5.0f, 1.2f, 100.0f);
  float minimum = 1e9f, maximum = -1e9f;
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c)
    {
      minimum = std::min(minimum, raster.get_data_element(r, c));
      maximum = std::max(maximum, raster.get_data_element(r, c));
    }
  EXPECT_EQ(minimum, 0.0f);
  EXPECT_NEAR(maximum, 100.0f, 1e-4);
}

TEST(QelRasterSpectralFractal, PowerFallsAsTwiceTheAmplitudeExponent)
{
  for (float exponent : {0.75f, 1.0f, 1.5f})
  {
    QelRasterSpectral raster = fractal_raster(7, 1.0f, exponent, 50.0f);
    const float slope = silently([&] { return spectral_slope(raster, 0.02f, 0.45f); });
    EXPECT_NEAR(slope, -2.0f * exponent, 0.3f) << exponent;
  }
  // Without a relief the surface is the unnormalised inverse, still of that slope.
  QelRasterSpectral raw;
  silently([&] {
    raw.create(7, 1.0f, Ndv);
    raw.generate_fractal_surface_spectral_method(1.0f);
    return 0;
  });
  EXPECT_NEAR(silently([&] { return spectral_slope(raw, 0.02f, 0.45f); }), -2.0f, 0.3f);
}

TEST(QelRasterSpectralFractal, SidesThatAreNotPowersOfTwoAreFatal)
{
  const auto result = qeltest::run_in_child([] {
    QelRasterSpectral raster(10, 16, 0.0f, 0.0f, 1.0f, Ndv, TNT::Array2D<float>(10, 16, 0.0f));
    raster.generate_fractal_surface_spectral_method(1.0f);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("needs a raster whose sides are powers of two"), std::string::npos);
}

// ===========================================================================
// Background spectrum
// ===========================================================================

TEST(QelRasterSpectralBackground, FullAnalysisNormalisesByAFractalBackground)
{
  ScratchDir dir;
  // A fractal DEM of 128 x 128 cells of 2 m on a plane, with a nodata patch.
  QelRasterSpectral raster = fractal_raster(7, 2.0f, 1.25f, 80.0f);
  TNT::Array2D<float> grid = raster.get_RasterData();
  for (int r = 0; r < 128; ++r)
    for (int c = 0; c < 128; ++c)
      grid[r][c] += 200.0f + 0.1f * c;
  for (int r = 10; r < 14; ++r)
    for (int c = 100; c < 106; ++c)
      grid[r][c] = Ndv;
  QelRasterSpectral dem(128, 128, 0.0f, 0.0f, 2.0f, Ndv, grid);

  {
    QelRecordedReport report;
    dem.full_spectral_analysis(0.1f, 8, 1);
    const struct
    {
        QelReportChannel channel;
        const char* line;
    } lines[] = {{QelReportChannel::Notice, "\t calculate background frequency...\n"},
                 {QelReportChannel::Warning, "LINE 2224. I am going to calculate rollover"},
                 {QelReportChannel::Notice, "\t Estimating background spectrum using fractal surfaces...\n"},
                 {QelReportChannel::Progress, " Iteration 8 of 8\r"}};
    for (const auto& expected : lines)
      EXPECT_TRUE(report.has(expected.channel, expected.line)) << expected.line;
  }
  EXPECT_EQ(dem.get_data_element(20, 20), grid[20][20]) << "the DEM itself is not changed";

  const std::size_t n = dem.get_RadialPSD().size();
  ASSERT_EQ(n, 128u * 65u);
  ASSERT_EQ(dem.get_BackgroundPSD().size(), n);
  ASSERT_EQ(dem.get_PSDnorm().size(), n);
  double dem_power = 0, background_power = 0;
  for (std::size_t k = 0; k < n; ++k)
  {
    EXPECT_EQ(dem.get_CI95()[k], 2.9955f);
    EXPECT_EQ(dem.get_CI99()[k], 4.605f);
    const float value = dem.get_PSDnorm()[k];
    ASSERT_TRUE(value == Ndv || std::isfinite(value)) << k;
    if (dem.get_BackgroundPSD()[k] == 0.0f)
      EXPECT_EQ(value, Ndv) << "no background, no normalised value";
    else
      EXPECT_NEAR(value, dem.get_RadialPSD()[k] / dem.get_BackgroundPSD()[k], 1e-6f * std::fabs(value));
    if (dem.get_RadialFrequency()[k] > 0.0f)
    {
      dem_power += dem.get_RadialPSD()[k];
      background_power += dem.get_BackgroundPSD()[k];
    }
  }
  // The background surfaces take the DEM's detrended variance and the same
  // window, so their spectra carry about the DEM's power (one realisation of
  // a steep spectrum against the mean of eight).
  EXPECT_NEAR(background_power / dem_power, 1.0, 0.6);

  // The binned table then carries the bin means of the constant levels.
  silently([&] {
    dem.print_binned_spectrum(dir.file("fractal"), 0.1f);
    return 0;
  });
  const std::vector<std::string> binned = file_lines(dir.file("fractal_binned_radialPSD.txt"));
  ASSERT_GT(binned.size(), 5u);
  for (std::size_t k = 1; k < binned.size(); ++k)
  {
    const std::vector<float> row = numbers_of(binned[k]);
    ASSERT_EQ(row.size(), 8u);
    // Bin means of a constant, summed in single precision and written to six digits.
    EXPECT_NEAR(row[6], 2.9955f, 1e-3);
    EXPECT_NEAR(row[7], 4.605f, 1e-3);
    EXPECT_GT(row[5], 0.0f);
  }
}

TEST(QelRasterSpectralBackground, WithoutIterationsOrRadialSpectrumNothingIsDividedByZero)
{
  QelRasterSpectral fresh = fractal_raster(6, 1.0f, 1.0f, 10.0f);
  {
    QelRecordedReport report;
    fresh.calculate_background_spectrum(0.1f, 0.1f, 0.1f, 3, 0);
    EXPECT_TRUE(
        report.has(QelReportChannel::Warning, "Warning: calculate_background_spectrum needs the radial spectrum"))
        << report.text();
  }
  EXPECT_TRUE(fresh.get_BackgroundPSD().empty());

  QelRasterSpectral dem = fractal_raster(6, 1.0f, 1.0f, 10.0f);
  silently([&] {
    dem.full_spectral_analysis(0.1f, 0, 0);
    return 0;
  });
  ASSERT_EQ(dem.get_PSDnorm().size(), dem.get_RadialPSD().size());
  for (float value : dem.get_PSDnorm())
    EXPECT_EQ(value, Ndv);
}
