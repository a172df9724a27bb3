// QelRasterSpectral spectral analyses: the elliptical Hann and Hamming
// windows, the windowed analysis and its files, the radial and log-binned
// spectrum tables, and the rollover search on spectra of known shape.
#include "spectral/QelRasterSpectral.hpp"
#include "TestSpectral.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using qeltest::ScratchDir;
using qeltest::silently;
using qeltest::file_lines;
using qeltest::numbers_of;
using qeltest::spectral_of;

namespace
{
// The no-data value the tables print for a quantity that cannot be computed, such as the
// wavelength of a zero frequency or an exponent before any fit.
constexpr float Ndv = -9999.0f;
constexpr double TwoPi = 6.283185307179586;
// Fill for grids passed to the window functions. Hann weights stay within 0 to 1 and Hamming
// weights within 0.08 to 1, and the test data are positive, so a cell still at -1 was skipped
// rather than given a small or zero weight.
constexpr float Untouched = -1.0f;

// A raster whose radial spectrum a test sets directly.
class RadialSpectrumStub : public QelRasterSpectral
{
  public:
    // The 8 x 8 raster of ones only satisfies the base constructor. The tests using the stub
    // depend on the two vectors set below, not on these cells.
    RadialSpectrumStub() : QelRasterSpectral(8, 8, 0.0f, 0.0f, 1.0f, Ndv, TNT::Array2D<float>(8, 8, 1.0f)) {}
    // Replaces the radial spectrum without running a transform. The lengths are not checked, so
    // callers must pass vectors of equal length whose entries pair up by position.
    void set_radial_spectrum(const std::vector<float>& frequency, const std::vector<float>& psd)
    {
      RadialFrequency = frequency;
      RadialPSD = psd;
    }
};

// A spectrum flat below f_rollover, falling as f^-3 above it, on a white
// floor 1e-4 of its level: 400 entries spaced evenly in log10 f over 1e-3 to 1.
void rolled_over_spectrum(float f_rollover, std::vector<float>& frequency, std::vector<float>& psd)
{
  // Appends to both vectors without clearing them, so callers pass empty ones.
  for (int k = 0; k < 400; ++k)
  {
    // Dividing by 399 rather than 400 makes the last entry exactly 10^0 = 1. The step is 3 / 399,
    // about 0.0075 in log10, so a bin 0.1 wide gets about 13 entries and none is left empty.
    const double f = std::pow(10.0, -3.0 + 3.0 * k / 399.0);
    // Both branches give 1 at f_rollover, so the level does not jump at the bend. With a bend at
    // 0.05, f = 0.5 gives 10^-3 = 0.001.
    const double signal = f < f_rollover ? 1.0 : std::pow(f / f_rollover, -3.0);
    frequency.push_back(static_cast<float>(f));
    psd.push_back(static_cast<float>(signal + 1e-4));
  }
}
}  // namespace

// ===========================================================================
// Windows
// ===========================================================================

TEST(QelRasterSpectralWindows, HannOnFiveByFiveCells)
{
  // The centre is cell (2, 2) and both semi-axes are 2 cells. A direct neighbour lies at r / R = 1
  // / 2, where Hann gives 0.5 * (1 + cos(pi / 2)) = 0.5, and the constant 2 becomes 1.
  QelRasterSpectral raster = spectral_of(5, 5, 1.0f, [](int, int) { return 2.0f; });
  TNT::Array2D<float> data = raster.get_RasterData();
  TNT::Array2D<float> windowed(5, 5, Untouched), window(5, 5, Untouched);
  raster.window_data_Hann2D(data, windowed, window);
  EXPECT_FLOAT_EQ(window[2][2], 1.0f);
  for (const auto& cell : std::vector<std::pair<int, int>>{{1, 2}, {3, 2}, {2, 1}, {2, 3}})
  {
    EXPECT_NEAR(window[cell.first][cell.second], 0.5f, 1e-6);
    EXPECT_NEAR(windowed[cell.first][cell.second], 1.0f, 2e-6);
  }
  // Corners lie at r / R = sqrt 2, outside the ellipse, and must be left unwritten in both grids.
  for (const auto& corner : std::vector<std::pair<int, int>>{{0, 0}, {0, 4}, {4, 0}, {4, 4}})
  {
    EXPECT_EQ(window[corner.first][corner.second], Untouched);
    EXPECT_EQ(windowed[corner.first][corner.second], Untouched);
  }
  // The diagonal neighbours lie at r / R = 1 / sqrt 2.
  EXPECT_NEAR(window[1][1], 0.5 * (1.0 + std::cos(3.14159265 / std::sqrt(2.0))), 1e-6);
  // WSS is the sum of the squared weights actually applied: 1 for the centre, 4 * 0.25 for the
  // direct neighbours and 4 * 0.0389 for the diagonal ones, about 2.155. Skipped cells are left
  // out, since each -1 would add 1 to the sum.
  double sum_of_squares = 0;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
      if (window[r][c] != Untouched)
        sum_of_squares += window[r][c] * window[r][c];
  EXPECT_NEAR(raster.get_WSS(), sum_of_squares, 1e-6);
}

// Uses unequal sides so that exchanging the two semi-axes would change the expected weights.
TEST(QelRasterSpectralWindows, HammingTapersFromOneToTheEdgeOfTheEllipse)
{
  // 101 x 61 cells: semi-axes 50 along the rows' direction, 30 across.
  QelRasterSpectral raster = spectral_of(61, 101, 1.0f, [](int, int) { return 1.0f; });
  TNT::Array2D<float> data = raster.get_RasterData();
  TNT::Array2D<float> windowed(61, 101, Untouched), window(61, 101, Untouched);
  raster.window_data_Hamming2D(data, windowed, window);
  EXPECT_FLOAT_EQ(window[30][50], 1.0f);
  // One cell inside the edge in each direction: 49 of 50 columns gives about 0.081, and 29 of 30
  // rows about 0.083.
  EXPECT_NEAR(window[30][99], 0.54 + 0.46 * std::cos(3.14159265 * 49.0 / 50.0), 1e-5);
  EXPECT_NEAR(window[1][50], 0.54 + 0.46 * std::cos(3.14159265 * 29.0 / 30.0), 1e-5);
  // Unlike Hann, the Hamming taper ends at 0.54 - 0.46 = 0.08 and not at zero, so the weight just
  // inside the edge is small but positive.
  EXPECT_LT(window[30][99], 0.09f);
  EXPECT_EQ(window[0][0], Untouched);
}

// With one row the semi-axis across the rows is (1 - 1) / 2 = 0, so the ellipse has no area and
// even the middle cell gets no weight.
TEST(QelRasterSpectralWindows, ASingleRowLiesOutsideTheWindow)
{
  QelRasterSpectral raster = spectral_of(1, 9, 1.0f, [](int, int) { return 3.0f; });
  TNT::Array2D<float> data = raster.get_RasterData();
  TNT::Array2D<float> windowed(1, 9, Untouched), window(1, 9, Untouched);
  raster.window_data_Hann2D(data, windowed, window);
  for (int c = 0; c < 9; ++c)
    EXPECT_EQ(window[0][c], Untouched);
  // No weights are applied, so their sum of squares is exactly zero.
  EXPECT_EQ(raster.get_WSS(), 0.0f);
}

TEST(QelRasterSpectralWindows, WindowOptions)
{
  // Values run from 1 to 42, all different and none zero, so a misplaced or skipped cell shows up
  // in the comparisons.
  QelRasterSpectral raster = spectral_of(6, 7, 1.0f, [](int r, int c) { return static_cast<float>(r * 7 + c + 1); });
  TNT::Array2D<float> data = raster.get_RasterData();
  struct Case
  {
    int option;
    std::string message;
  };
  // Option 0 asks for the unity window and is silent; option 3 falls back to the same window but
  // warns. The results must be identical apart from the message.
  for (const Case& unity : {Case{0, ""}, Case{3, "window_option not available, default is a unity window\n"}})
  {
    // The grids start empty, so window_data has to give them their size.
    TNT::Array2D<float> windowed, window;
    EXPECT_EQ(qeltest::warned([&] { raster.window_data(data, windowed, window, unity.option); }), unity.message);
    // Each of the 6 x 7 = 42 cells has weight 1, so the sum of squares equals the cell count.
    EXPECT_EQ(raster.get_WSS(), 42.0f);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 7; ++c)
      {
        EXPECT_EQ(windowed[r][c], data[r][c]);
        EXPECT_EQ(window[r][c], 1.0f);
      }
    // Assigning a TNT array shares its storage instead of copying the elements. If the unity
    // window were made by plain assignment, this write would also change data[0][0].
    windowed[0][0] = -5.0f;
    EXPECT_EQ(data[0][0], 1.0f) << "the windowed grid is a copy";
  }

  TNT::Array2D<float> windowed, window;
  // Option -1 does not fall back to the unity window: the grids come out as zeros and WSS is 0.
  raster.window_data(data, windowed, window, -1);
  EXPECT_EQ(raster.get_WSS(), 0.0f);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 7; ++c)
      EXPECT_EQ(windowed[r][c] + window[r][c], 0.0f);

  // Options 1 and 2 are the Hann and Hamming windows on zero grids.
  raster.window_data(data, windowed, window, 1);
  // Saved now because the direct Hann call below sets WSS again on the same raster.
  const float hann_WSS = raster.get_WSS();
  // These must start at zero, not at Untouched: the Hann function leaves cells outside the ellipse
  // as they were, and window_data starts from zeros, so another fill would break the equality at
  // the corners.
  TNT::Array2D<float> hann_windowed(6, 7, 0.0f), hann(6, 7, 0.0f);
  raster.window_data_Hann2D(data, hann_windowed, hann);
  EXPECT_EQ(raster.get_WSS(), hann_WSS);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 7; ++c)
      EXPECT_EQ(windowed[r][c], hann_windowed[r][c]);
}

// ===========================================================================
// Windowed analysis and tables
// ===========================================================================

TEST(QelRasterSpectralTables, WindowedAnalysisWritesTheRasterAndTwoTables)
{
  ScratchDir dir;
  // A gentle slope along the columns plus a wave of amplitude 3, repeating every 8 columns and
  // every 6 rows, so the surface has both a trend and a periodic part.
  QelRasterSpectral raster = spectral_of(24, 40, 5.0f, [](int r, int c) {
    return static_cast<float>(100.0 + 0.5 * c + 3.0 * std::sin(TwoPi * (c / 8.0 + r / 6.0)));
  });
  const std::string id = dir.file("hills");
  silently([&] { raster.fftw2D_spectral_analysis(id, 0.1f); });

  // The 2D PSD raster is Ly x Lx, indexed by frequency cell.
  const QelRaster psd(id + "_P_DFT", "flt", QelRasterReading());
  // The 24 x 40 raster is padded to the next powers of two, 32 x 64.
  EXPECT_EQ(psd.get_NRows(), 32);
  EXPECT_EQ(psd.get_NCols(), 64);
  EXPECT_EQ(psd.get_XMinimum(), -32.0f);
  EXPECT_EQ(psd.get_YMinimum(), 31.0f);
  EXPECT_NEAR(psd.get_data_element(5, 7), raster.get_P_DFT()[5][7], 1e-6f * std::fabs(raster.get_P_DFT()[5][7]));

  const std::vector<std::string> radial = file_lines(id + "_RadialPSD.txt");
  // A header plus one row per frequency cell of a half plane. The transform of real data is
  // symmetric, so 64 / 2 + 1 = 33 of the 64 columns are enough, giving 32 * 33 = 1056 entries.
  ASSERT_EQ(radial.size(), 1u + 32u * 33u);
  EXPECT_EQ(radial[0], "Freq Wavelength PSD Model_PSD Model_noise");
  // The leading entries have the zero frequency, whose wavelength has no value.
  const std::vector<float> first = numbers_of(radial[1]);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], 0.0f);
  EXPECT_EQ(first[1], Ndv);
  const std::vector<float> last = numbers_of(radial.back());
  ASSERT_EQ(last.size(), 3u);
  // The tolerance grows with the wavelength, because both numbers are read back from rounded text
  // and the error is relative.
  EXPECT_NEAR(last[1], 1.0f / last[0], 1e-3f / last[0]);
  for (std::size_t k = 1; k < radial.size(); ++k)
    ASSERT_EQ(radial[k].back(), ' ') << k;

  const std::vector<std::string> binned = file_lines(id + "_RadialPSD_binned.txt");
  EXPECT_EQ(binned[0], "Freq Wavelength PSD Sigma Model Noise");
  ASSERT_GT(binned.size(), 5u);
  for (std::size_t k = 1; k < binned.size(); ++k)
  {
    const std::vector<float> row = numbers_of(binned[k]);
    ASSERT_EQ(row.size(), 4u);
    // Empty bins are written with frequency 0, so the product test applies only to filled bins.
    if (row[0] != 0.0f)
      EXPECT_NEAR(row[1] * row[0], 1.0f, 1e-5f);
    else
      EXPECT_EQ(row[1], Ndv) << "an empty bin has no wavelength";
  }
}

// Before a fit or a background exists, both tables must still be written in full, with the no-data
// value in the columns that depend on them.
TEST(QelRasterSpectralTables, RadialAndBinnedTablesBeforeAnyBackground)
{
  ScratchDir dir;
  RadialSpectrumStub raster;
  std::vector<float> frequency, psd;
  rolled_over_spectrum(0.02f, frequency, psd);
  // Two zero-frequency entries go in front, as in a real radial spectrum. They appear in the
  // radial table, but zero has no logarithm, so they must not add a bin to the binned one.
  frequency.insert(frequency.begin(), {0.0f, 0.0f});
  psd.insert(psd.begin(), {0.0f, 5.0f});
  raster.set_radial_spectrum(frequency, psd);

  EXPECT_EQ(qeltest::noticed([&] { raster.print_radial_spectrum(dir.file("dem")); }),
            "\n\t Writing radial spectrum to file\n");
  const std::vector<std::string> radial = file_lines(dir.file("dem_radialPSD.txt"));
  ASSERT_EQ(radial.size(), frequency.size() + 1);
  EXPECT_EQ(radial[0], "Freq Wavelength PSD PSDnorm");
  // The second zero-frequency entry: its PSD of 5 is kept, while the wavelength and the normalised
  // PSD have no value.
  EXPECT_EQ(radial[2], "0 -9999 5 -9999 ");
  EXPECT_EQ(numbers_of(radial[3])[3], Ndv);

  silently([&] { raster.print_binned_spectrum(dir.file("dem"), 0.1f); });
  const std::vector<std::string> binned = file_lines(dir.file("dem_binned_radialPSD.txt"));
  EXPECT_EQ(binned[0], "Freq Wavelength PSD R_sq Beta BackgroundPSD CI95 CI99 ");
  // 1e-3 to 1 in bins of 0.1 in log10: 30 bins and a last one holding f = 1,
  // each holding entries.
  ASSERT_EQ(binned.size(), 32u);
  for (std::size_t k = 1; k < binned.size(); ++k)
  {
    const std::vector<float> row = numbers_of(binned[k]);
    ASSERT_EQ(row.size(), 8u);
    EXPECT_GT(row[0], 0.0f);
    EXPECT_NEAR(row[0] * row[1], 1.0f, 1e-5f);
    // Columns 3 to 7 run from R_sq to CI99, none of which has been computed here.
    for (int column = 3; column < 8; ++column)
      EXPECT_EQ(row[column], Ndv) << k;
  }
}

TEST(QelRasterSpectralTables, UnwritableTableIsFatal)
{
  RadialSpectrumStub raster;
  raster.set_radial_spectrum({0.1f, 0.2f}, {1.0f, 2.0f});
  // The failure ends the process with status 1, so the call runs in a child; made directly, it
  // would end the whole test program.
  const auto result = qeltest::run_in_child([&] { raster.print_radial_spectrum("/nonexistent-dir/dem"); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.standard_output.find("\nFATAL ERROR: unable to write to /nonexistent-dir/dem_radialPSD.txt"),
            std::string::npos);
}

// ===========================================================================
// Rollover frequency
// ===========================================================================

TEST(QelRasterSpectralRollover, FindsTheBendOfASpectrumAndTheSlopeBelowIt)
{
  ScratchDir dir;
  RadialSpectrumStub raster;
  std::vector<float> frequency, psd;
  const float bend = 0.05f;
  rolled_over_spectrum(bend, frequency, psd);
  raster.set_radial_spectrum(frequency, psd);

  float rollover_frequency = 0, rollover_beta = 0, sub_rollover_beta = 0;
  {
    // The recorder lives only in this block, so it covers just the search and not the later calls.
    QelRecordedReport report;
    raster.find_rollover_frequency(rollover_frequency, rollover_beta, sub_rollover_beta, 0.1f);
    EXPECT_TRUE(report.has(QelReportChannel::Notice, "Rollover index is: ")) << report.text();
  }

  // The steepest fit starts within a bin of the bend.
  EXPECT_NEAR(std::log10(rollover_frequency), std::log10(bend), 0.1);
  // The exponent is positive for a falling spectrum. It stays below the ideal 3 because the floor
  // flattens the tail: at f = 1 the signal is (1 / 0.05)^-3 = 1.25e-4, hardly more than the floor
  // of 1e-4.
  EXPECT_GT(rollover_beta, 2.0f);
  EXPECT_LE(rollover_beta, 3.0f);
  // Below the bend the spectrum is flat.
  EXPECT_NEAR(sub_rollover_beta, 0.0f, 0.3f);

  // One entry per valid bin (31); the last fifth (6) never starts a fit.
  const std::vector<float>& beta = raster.get_Beta();
  const std::vector<float>& R_sq = raster.get_R_sq();
  ASSERT_EQ(beta.size(), 31u);
  ASSERT_EQ(R_sq.size(), 31u);
  for (std::size_t i = 0; i < 31; ++i)
  {
    // A fifth of 31 rounded down is 6, so positions 0 to 24 start a fit and 25 to 30 keep the
    // no-data value.
    if (i < 25)
    {
      EXPECT_NE(beta[i], Ndv) << i;
      EXPECT_GE(R_sq[i], 0.0f);
      EXPECT_LE(R_sq[i], 1.0f);
    }
    else
      EXPECT_EQ(beta[i], Ndv) << i;
  }

  // The binned table then carries the fits by valid-bin position.
  silently([&] { raster.print_binned_spectrum(dir.file("dem"), 0.1f); });
  const std::vector<std::string> binned = file_lines(dir.file("dem_binned_radialPSD.txt"));
  ASSERT_EQ(binned.size(), 32u);
  for (std::size_t i = 0; i < 31; ++i)
  {
    // Row 0 is the header, hence i + 1. Rows and fits line up one to one because no bin is empty
    // here. The fixed part of the tolerance covers values near zero, where the relative part
    // vanishes.
    const std::vector<float> row = numbers_of(binned[i + 1]);
    EXPECT_NEAR(row[3], R_sq[i], 1e-5f * std::fabs(R_sq[i]) + 1e-6f);
    EXPECT_NEAR(row[4], beta[i], 1e-5f * std::fabs(beta[i]) + 1e-6f);
  }
}

// The same slope holds at every scale, so the result must not depend on where a fit starts, and
// the exponent below the rollover must match too.
TEST(QelRasterSpectralRollover, PurePowerLawGivesItsExponentEverywhere)
{
  RadialSpectrumStub raster;
  std::vector<float> frequency, psd;
  for (int k = 0; k < 300; ++k)
  {
    // Two decades, 1e-3 to 0.1, in bins of 0.2 give 10 bins plus one for the upper end. Of these
    // 11, the last 11 / 5 = 2 start no fit.
    const double f = std::pow(10.0, -3.0 + 2.0 * k / 299.0);
    frequency.push_back(static_cast<float>(f));
    psd.push_back(static_cast<float>(0.01 * std::pow(f, -2.5)));
  }
  raster.set_radial_spectrum(frequency, psd);
  float rollover_frequency = 0, rollover_beta = 0, sub_rollover_beta = 0;
  silently([&] { raster.find_rollover_frequency(rollover_frequency, rollover_beta, sub_rollover_beta, 0.2f); });
  // Bin means of a power law follow it closely over many bins; fits over the
  // last few bins feel the partly filled last bin.
  const std::vector<float>& beta = raster.get_Beta();
  ASSERT_EQ(beta.size(), 11u);
  EXPECT_NEAR(beta[0], 2.5f, 0.01f);
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_NEAR(beta[i], 2.5f, 0.15f) << i;
  EXPECT_EQ(beta[9], Ndv);
  EXPECT_EQ(beta[10], Ndv);
  EXPECT_NEAR(sub_rollover_beta, 2.5f, 0.02f);
}

// Covers spectra too short for a separate fit below the rollover: the exponent then falls back to
// the fit starting at the first bin, or to the no-data value when there is none.
TEST(QelRasterSpectralRollover, WithoutBinsBelowTheRolloverTheWholeSpectrumGivesTheExponent)
{
  struct Case
  {
    std::vector<float> frequency, psd;
    bool fitted;
  };
  // Four entries in bins of 0.5: three valid bins, so no fit from position 2
  // to the rollover has two points; a single entry leaves no fit at all.
  const std::vector<Case> cases = {
      {{0.01f, 0.011f, 0.1f, 0.11f, 1.0f}, {100.0f, 90.0f, 1.0f, 0.9f, 0.001f}, true},
      {{0.1f}, {2.0f}, false},
  };
  for (const Case& c : cases)
  {
    RadialSpectrumStub raster;
    // In the first case 0.01 and 0.011 share a bin, as do 0.1 and 0.11. The bin means are about
    // (0.0105, 95), (0.105, 0.95) and (1, 0.001), with slopes of 2 and then about 3, so the
    // spectrum steepens after the second point.
    raster.set_radial_spectrum(c.frequency, c.psd);
    float rollover_frequency = 0, rollover_beta = 0, sub_rollover_beta = 0;
    QelRecordedReport report;
    raster.find_rollover_frequency(rollover_frequency, rollover_beta, sub_rollover_beta, 0.5f);
    const std::vector<float>& beta = raster.get_Beta();
    // A fit over too few points must give the no-data value and not a NaN or infinity from
    // dividing by zero.
    for (float value : beta)
      EXPECT_TRUE(value == Ndv || std::isfinite(value));
    if (c.fitted)
    {
      // Stops the test before beta[0] is read from an empty vector.
      ASSERT_FALSE(beta.empty());
      EXPECT_NE(beta[0], Ndv);
      EXPECT_EQ(sub_rollover_beta, beta[0]);
      EXPECT_TRUE(report.has(QelReportChannel::Warning, "Warning: no bins below the rollover to fit")) << report.text();
    }
    else
      EXPECT_EQ(sub_rollover_beta, Ndv);
  }
}
