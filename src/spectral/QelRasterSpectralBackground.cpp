// QelRasterSpectral fractal surfaces and the background spectrum: random
// surfaces whose power falls as a power of frequency, synthesised in the
// frequency domain, and the average spectrum of such surfaces with the DEM's
// variance and sub-rollover exponent, against which the DEM's radial
// spectrum is normalised.
//
// Scaling amplitudes by f^-e makes the power fall as f^-2e.
#include "spectral/QelRasterSpectral.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// Fixed confidence levels of the normalised spectrum.
constexpr float ConfidenceLevel95 = 2.9955f;
// The two levels are close to -ln(0.05) and -ln(0.01), the values that an exponential variable of
// mean 1 exceeds with probability 0.05 and 0.01. They only make sense against a spectrum already
// divided by its background.
constexpr float ConfidenceLevel99 = 4.605f;

// The mean is taken first with the same nodata value, so both steps leave out the same cells.
float variance_ignoring_nodata(const TNT::Array2D<float>& grid, float nodata)
{
  return get_variance_ignore_ndv(grid, nodata, get_mean_ignore_ndv(grid, nodata));
}

// Frequencies of the rows (or columns) of an unshifted transform of n cells
// of size d: 0, 1, ..., floor((n - 1) / 2), then -floor(n / 2), ..., -1, over n d.
std::vector<float> unshifted_frequencies(int n, float cell_size)
{
  std::vector<float> frequencies;
  // A negative n would turn into a huge size_t, so the reservation is held at 0 or more.
  frequencies.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
  const float extent = static_cast<float>(n) * cell_size;
  // Integer division splits odd and even sizes correctly: n = 5 gives 0, 1, 2 here and -2, -1
  // below, while n = 4 gives 0, 1 and then -2, -1.
  for (int k = 0; k <= (n - 1) / 2; ++k)
    frequencies.push_back(static_cast<float>(k) / extent);
  // For even n the highest frequency appears once, with a negative sign. With n = 4 and cells of
  // 10 the whole list is 0, 0.025, -0.05, -0.025.
  for (int k = n / 2; k >= 1; --k)
    frequencies.push_back(-static_cast<float>(k) / extent);
  return frequencies;
}
}  // namespace

// ===========================================================================
// Frequency scaling
// ===========================================================================

void QelRasterSpectral::scale_spectrum(TNT::Array2D<float> real, TNT::Array2D<float> imaginary, float beta) const
{
  // The arrays arrive by value, but a TNT array copy shares its cells, so the weights written here
  // reach the caller's arrays. The spectrum must already be shifted.
  weight_shifted_spectrum(real, imaginary, real, imaginary, [=](float f) {
    // The zero frequency would divide by zero; weight 0 removes it instead, and with it the mean
    // of the surface.
    return f != 0.0f ? 1.0f / std::pow(f, beta) : 0.0f;
  });
}

std::vector<float> QelRasterSpectral::get_row_direction_frequencies_unshifted() const
{
  return unshifted_frequencies(NRows, DataResolution);
}

std::vector<float> QelRasterSpectral::get_col_direction_frequencies_unshifted() const
{
  return unshifted_frequencies(NCols, DataResolution);
}

// Weights in the order of the raw transform, so they multiply its output cell by cell without any
// shifting, unlike scale_spectrum. The array is NRows by NCols and therefore fits only a transform
// grid of that same size.
TNT::Array2D<float> QelRasterSpectral::get_frequency_scaling_array(float beta) const
{
  const std::vector<float> row_frequencies = get_row_direction_frequencies_unshifted();
  const std::vector<float> col_frequencies = get_col_direction_frequencies_unshifted();
  TNT::Array2D<float> scaling(NRows, NCols, 0.0f);
  for (int i = 0; i < NRows; ++i)
    for (int j = 0; j < NCols; ++j)
    {
      const float u = row_frequencies[i];
      const float v = col_frequencies[j];
      // Only cell (0, 0) has both frequencies zero, and it keeps the initial 0. Elsewhere the
      // signs drop out in the squares: u = 0.03, v = -0.04 and beta = 2 give a radial frequency of
      // 0.05 and a weight of 400.
      if (u != 0.0f || v != 0.0f)
        scaling[i][j] = 1.0f / std::pow(std::sqrt(u * u + v * v), beta);
    }
  return scaling;
}

// ===========================================================================
// Fractal surfaces
// ===========================================================================

TNT::Array2D<float> QelRasterSpectral::fractal_surface_grid(float beta)
{
  // The transform reads RasterData directly, so it must fill the transform grid.
  if (NRows != Ly || NCols != Lx)
    qel_fatal("\nFATAL ERROR: generate_fractal_surface_spectral_method needs a raster whose sides are powers of "
              "two; this one is " +
              std::to_string(NRows) + " x " + std::to_string(NCols));
  rewrite_with_random_values(1.0f);
  const TNT::Array2D<float> scaling = get_frequency_scaling_array(beta);

  // A deep copy is needed because plain assignment would make the transform input share its cells
  // with RasterData.
  TNT::Array2D<float> input = RasterData.copy();
  TNT::Array2D<float> real(Ly, Lx);
  TNT::Array2D<float> imaginary(Ly, Lx);
  dfftw2D_fwd(input, real, imaginary, -1);
  qel_notice_stream() << "Performed DFT! " << std::endl;

  for (int i = 0; i < Ly; ++i)
    for (int j = 0; j < Lx; ++j)
    {
      // Both parts take the same factor, so the random phases survive and only the amplitudes
      // change. The factor is also equal at opposite frequencies, which keeps the inverse
      // transform real.
      real[i][j] *= scaling[i][j];
      imaginary[i][j] *= scaling[i][j];
    }
  TNT::Array2D<float> surface(Ly, Lx);
  // The result is not divided by Lx Ly as it is in filtered_raster_from, so its heights have no
  // set scale until a caller stretches them.
  dfftw2D_inv(real, imaginary, surface, 1);
  return surface;
}

// Here beta is the exponent of the amplitudes and is not halved first, as
// calculate_background_spectrum does with its fitted exponent: beta = 1 gives power falling as
// f^-2. The raster's previous values are replaced.
void QelRasterSpectral::generate_fractal_surface_spectral_method(float beta)
{
  RasterData = fractal_surface_grid(beta).copy();
}

// Stretches the same kind of surface linearly so that its lowest cell becomes 0 and its highest
// desired_relief. With heights from -3 to 5 and a relief of 100, a cell at 1 becomes (1 + 3) / 8 *
// 100 = 50.
void QelRasterSpectral::generate_fractal_surface_spectral_method(float beta, float desired_relief)
{
  TNT::Array2D<float> surface = fractal_surface_grid(beta);
  float minimum = 1e9f;
  float maximum = -1e9f;
  for (int i = 0; i < Ly; ++i)
    for (int j = 0; j < Lx; ++j)
    {
      minimum = std::min(minimum, surface[i][j]);
      maximum = std::max(maximum, surface[i][j]);
    }
  // A flat surface has no relief to stretch: it becomes 0 everywhere.
  const float range = maximum - minimum;
  for (int i = 0; i < Ly; ++i)
    for (int j = 0; j < Lx; ++j)
      surface[i][j] = (range > 0.0f) ? (surface[i][j] - minimum) / range * desired_relief : 0.0f;
  RasterData = surface.copy();
}

// ===========================================================================
// Background spectrum
// ===========================================================================

TNT::Array2D<float> QelRasterSpectral::random_fractal_surface(float amplitude_exponent, float target_variance) const
{
  // The noise lives in a separate raster of the full transform size, so it needs no padding and
  // the DEM in this object stays untouched.
  TNT::Array2D<float> zeros(Ly, Lx, 0.0f);
  QelRasterSpectral random_surface(Ly, Lx, XMinimum, YMinimum, DataResolution, static_cast<float>(NoDataValue),
                                   zeros);
  random_surface.rewrite_with_random_values(1.0f);

  TNT::Array2D<float> real(Ly, Lx);
  TNT::Array2D<float> imaginary(Ly, Lx);
  random_surface.dfftw2D_fwd(random_surface.RasterData, real, imaginary, -1);
  // scale_spectrum expects the zero frequency at the centre, so the shift must come before it and
  // be undone before the inverse transform.
  random_surface.shift_spectrum(real, imaginary);
  random_surface.scale_spectrum(real, imaginary, amplitude_exponent);
  random_surface.shift_spectrum_inv(real, imaginary);
  TNT::Array2D<float> inverse(Ly, Lx);
  random_surface.dfftw2D_inv(real, imaginary, inverse, 1);

  const float nodata = static_cast<float>(NoDataValue);
  // The surface is cut to the DEM's extent before its variance is measured, so the match holds
  // over the cells that are analysed later, not over the larger transform grid.
  TNT::Array2D<float> surface(NRows, NCols);
  for (int i = 0; i < NRows; ++i)
    for (int j = 0; j < NCols; ++j)
      surface[i][j] = inverse[i][j];
  // Variance grows with the square of the heights, hence the root in the factor: a variance of 4
  // with a target of 25 gives 2.5, and 4 * 2.5^2 = 25.
  const float surface_variance = variance_ignoring_nodata(surface, nodata);
  // A surface without variance cannot take the DEM's: it stays as it is.
  const float factor = surface_variance > 0.0f ? std::sqrt(target_variance / surface_variance) : 1.0f;
  // Starting at 0 keeps the lift at 1 or more even if no cell is negative. A lowest cell of -7
  // gives a lift of 8 and ends at 1.
  float minimum = 0.0f;
  for (int i = 0; i < NRows; ++i)
    for (int j = 0; j < NCols; ++j)
    {
      surface[i][j] *= factor;
      minimum = std::min(minimum, surface[i][j]);
    }
  // The surface has zero mean, but the plane removal before its spectrum
  // fits only cells above 0: raised above 0 everywhere, all of it enters the
  // fit and the constant goes with the plane, as it does for a DEM.
  const float lift = 1.0f - minimum;
  for (int i = 0; i < NRows; ++i)
    for (int j = 0; j < NCols; ++j)
      surface[i][j] += lift;
  return surface;
}

// Takes a synthetic surface through the same detrending, windowing, padding and transform as
// full_spectral_analysis applies to the DEM, so that the two spectra can be compared. A separate
// object does the work, which leaves this raster's own P_DFT and WSS alone.
TNT::Array2D<float> QelRasterSpectral::background_surface_PSD(const TNT::Array2D<float>& surface,
                                                              int window_option) const
{
  QelRasterSpectral analysed(grid_header().without_georeferencing(), surface);
  TNT::Array2D<float> detrended(NRows, NCols);
  TNT::Array2D<float> trend(NRows, NCols);
  analysed.detrend2D(analysed.RasterData, detrended, trend);
  TNT::Array2D<float> windowed, window;
  analysed.window_data(detrended, windowed, window, window_option);

  TNT::Array2D<float> padded = analysed.zero_padded(windowed);
  TNT::Array2D<float> real(Ly, Lx);
  TNT::Array2D<float> imaginary(Ly, Lx);
  analysed.dfftw2D_fwd(padded, real, imaginary, -1);
  analysed.shift_spectrum(real, imaginary);
  // Normalised by that surface's own window.
  analysed.calculate_2D_PSD(real, imaginary);
  // The returned array shares its cells with the member, and TNT's reference count keeps them
  // alive after the local raster is destroyed.
  return analysed.P_DFT;
}

void QelRasterSpectral::calculate_background_spectrum(float, float, float log_bin_width, int N_iterations,
                                                      int window_option)
{
  // Both early returns leave PSDnorm, CI95, CI99 and BackgroundPSD as they were, so results of an
  // earlier call stay in place.
  if (RadialPSD.empty() || RadialFrequency.empty())
  {
    qel_warning_stream() << "Warning: calculate_background_spectrum needs the radial spectrum of the DEM"
                         << " (calculate_radial_PSD) first; no background was computed." << std::endl;
    return;
  }
  qel_warning_stream()
      << "LINE 2224. I am going to calculate rollover frequency, so I am ignoring the one you gave to me." << std::endl;
  float rollover_frequency = 0, rollover_beta = 0, sub_rollover_beta = 0;
  find_rollover_frequency(rollover_frequency, rollover_beta, sub_rollover_beta, log_bin_width);
  qel_notice_stream() << "\t rollover frequency = " << rollover_frequency << "; beta = " << rollover_beta
                      << "; sub_rollover_beta = " << sub_rollover_beta << std::endl;
  const float nodata = static_cast<float>(NoDataValue);
  // A sub-rollover exponent equal to nodata marks a failed fit; used as an exponent it would give
  // meaningless surfaces.
  if (sub_rollover_beta == nodata)
  {
    qel_warning_stream() << "Warning: no spectral exponent below the rollover could be fitted;"
                         << " no background was computed." << std::endl;
    return;
  }

  // Nodata cells of the DEM hold 0 in the detrended grid and count as zeros.
  TNT::Array2D<float> detrended(NRows, NCols);
  TNT::Array2D<float> trend(NRows, NCols);
  detrend2D(RasterData, detrended, trend);
  // Measured after detrending but before any window, the same stage at which
  // random_fractal_surface matches it. Each surface is then windowed in its turn.
  const float dem_variance = variance_ignoring_nodata(detrended, nodata);
  // Assigning empty arrays releases both grids before the loop, which allocates several more on
  // every pass.
  detrended = TNT::Array2D<float>();
  trend = TNT::Array2D<float>();

  qel_notice_stream() << "\t Estimating background spectrum using fractal surfaces..." << std::endl;
  TNT::Array2D<float> accumulated(Ly, Lx, 0.0f);
  // Amplitudes scaled by f^-(beta / 2) give a power falling as f^-beta.
  const float amplitude_exponent = 0.5f * sub_rollover_beta;
  // One random surface has a very scattered spectrum, so several are averaged. With N_iterations
  // of 0 or less the loop is skipped, the sum stays 0 and no division by zero occurs.
  for (int iteration = 1; iteration <= N_iterations; ++iteration)
  {
    qel_progress_stream() << "\t\t\t\t\t\t\t Iteration " << iteration << " of " << N_iterations << "\r";
    const TNT::Array2D<float> surface = random_fractal_surface(amplitude_exponent, dem_variance);
    const TNT::Array2D<float> psd = background_surface_PSD(surface, window_option);
    // Each spectrum adds its share of the mean directly: four passes with 8, 4, 6 and 2 in a cell
    // add 2, 1, 1.5 and 0.5, giving 5.
    for (int i = 0; i < Ly; ++i)
      for (int j = 0; j < Lx; ++j)
        accumulated[i][j] += psd[i][j] / static_cast<float>(N_iterations);
  }

  std::vector<float> background;
  std::vector<float> background_frequency;
  // The centre is the cell of the zero frequency after shifting: for Lx = 8 four negative
  // frequencies come first, so it lies at index 4.
  radial_spectrum_of(accumulated, static_cast<float>(Lx / 2), static_cast<float>(Ly / 2), background_frequency,
                     background);

  // Entries where the background is zero (the zero-frequency block, or no
  // iterations at all) have no normalised value.
  const std::size_t n_entries = RadialPSD.size();
  // Filling with nodata first also covers entries beyond the end of a shorter background.
  PSDnorm.assign(n_entries, nodata);
  // Entries are paired by index, not by frequency, so RadialPSD must come from the same transform
  // grid and binning. A DEM power of 12 over a background of 4 gives 3, just above the 95 % level
  // and below the 99 % one.
  for (std::size_t k = 0; k < n_entries && k < background.size(); ++k)
    if (background[k] != 0.0f)
      PSDnorm[k] = RadialPSD[k] / background[k];
  // The constant levels are repeated for each entry so that they run parallel to PSDnorm.
  CI95.assign(n_entries, ConfidenceLevel95);
  CI99.assign(n_entries, ConfidenceLevel99);
  BackgroundPSD = background;
}

// Runs the whole chain on the DEM and leaves the results in the members. The order is fixed, since
// each step reads what the one before it produced, and window_option is passed on so that the
// random surfaces get the same window as the DEM.
void QelRasterSpectral::full_spectral_analysis(float log_bin_width, int N_iterations, int window_option)
{
  const float nodata = static_cast<float>(NoDataValue);
  qel_notice_stream() << "Detrending the data...";
  TNT::Array2D<float> detrended(NRows, NCols);
  TNT::Array2D<float> trend(NRows, NCols);
  detrend2D(RasterData, detrended, trend);
  qel_notice_stream() << "finished!" << std::endl;

  qel_notice_stream() << "Windowing the data...";
  TNT::Array2D<float> windowed, window;
  window_data(detrended, windowed, window, window_option);
  qel_notice_stream() << "finished!" << std::endl;

  // Padding follows windowing so that the window spans the data alone and not the added zeros.
  TNT::Array2D<float> padded = zero_padded(windowed);
  qel_notice_stream() << "\t Forward transform" << std::endl;
  TNT::Array2D<float> real(Ly, Lx);
  TNT::Array2D<float> imaginary(Ly, Lx);
  dfftw2D_fwd(padded, real, imaginary, -1);

  qel_notice_stream() << "\t Shifting spectrum..." << std::endl;
  shift_spectrum(real, imaginary);

  qel_notice_stream() << "\t Calculating 2D periodogram..." << std::endl;
  const float windowed_variance = variance_ignoring_nodata(windowed, nodata);
  calculate_2D_PSD(real, imaginary);

  double spectral_power = 0.0;
  for (int i = 0; i < NRows; ++i)
    for (int j = 0; j < NCols; ++j)
      if (P_DFT[i][j] != nodata)
        spectral_power += P_DFT[i][j];
  // These variances go only into the report; no later step reads them.
  const float detrended_variance = variance_ignoring_nodata(detrended, nodata);
  const float padded_variance = variance_ignoring_nodata(padded, nodata);
  qel_notice_stream() << "variance detrend = " << detrended_variance << "; window = " << windowed_variance
                      << "; padded " << padded_variance << "; spectral power = " << static_cast<float>(spectral_power)
                      << "; variance_window/WSS = "
                      << static_cast<float>(NRows) * windowed_variance * static_cast<float>(NCols) / WSS << std::endl
                      << std::endl
                      << std::endl;

  qel_notice_stream() << "\t Converting to radial PSD..." << std::endl;
  // This must run before the background step, which returns early if RadialPSD or RadialFrequency
  // is empty.
  calculate_radial_PSD();

  qel_notice_stream() << "\t calculate background frequency..." << std::endl;
  calculate_background_spectrum(0.1f, 0.1f, log_bin_width, N_iterations, window_option);
}
