// QelRasterSpectral spectral analyses: elliptical data windows, the windowed
// analysis with its 2D PSD raster and radial tables, the radial and
// log-binned spectrum tables, and the search for the rollover frequency.
//
// Tables are blank-separated text in the stream's default number format (six
// significant digits), every data line ending with a blank. A wavelength of
// the zero frequency has no value and is written as the nodata value.
#include "spectral/QelRasterSpectral.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "toolbox/QelOutputFile.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The single-precision pi and cos(pi / 2) of the window geometry.
constexpr float WindowPi = 3.1415927f;
// Single-precision pi / 2 rounds to just above a right angle, so its cosine is this tiny negative
// number and not 0. Squared it is about 1.9e-15, too small to matter for ordinary shapes, yet it
// keeps the denominator of R above 0 in a raster one column wide, where a is 0.
constexpr float CosineOfRightAngle = -4.371139e-8f;

// The empty-bin marker of the log binning of the tables.
constexpr float EmptyBin = -9999.0f;

// The exact comparison with 0 is enough: the unfilled leading entries of RadialFrequency hold
// exactly 0, and they would otherwise print as infinity.
float wavelength_of(float frequency, float nodata)
{
  return frequency != 0.0f ? 1.0f / frequency : nodata;
}

void write_row(std::ostream& out, std::initializer_list<float> values)
{
  for (float value : values)
    out << value << " ";
  out << "\n";
}

// Lets table columns of different lengths share one loop: past the end of a shorter vector the row
// gets the fallback, where a plain index would read out of range.
float value_or(const std::vector<float>& values, std::size_t index, float fallback)
{
  return index < values.size() ? values[index] : fallback;
}

// A least-squares power law over the points whose logarithms exist.
struct PowerLawFit
{
  // Stays false with fewer than two usable points or when the regression gives a gradient of
  // -9999; the other results are then not to be used, except points.
  bool valid = false;
  // Slope in log-log space, negative for a spectrum that falls with frequency; callers negate it
  // to get beta.
  float gradient = 0;
  float R_squared = 0;
  std::size_t points = 0;
};

// Fits log_psd = gradient * log_frequency + intercept over positions first to last, both included,
// with `last` clipped to the vector's end. For example, a PSD falling from 100 to 1 while the
// frequency rises from 0.01 to 0.1 gives the points (-2, 2) and (-1, 0), so the gradient is -2 and
// beta is 2.
PowerLawFit fit_power_law(const std::vector<float>& log_frequency, const std::vector<float>& log_psd,
                          const std::vector<bool>& has_logarithm, std::size_t first, std::size_t last)
{
  PowerLawFit fit;
  std::vector<float> x, y;
  for (std::size_t k = first; k <= last && k < log_frequency.size(); ++k)
    if (has_logarithm[k])
    {
      x.push_back(log_frequency[k]);
      y.push_back(log_psd[k]);
    }
  // Set before the early return, so that the progress line of the rollover search can report the
  // count for a failed fit too.
  fit.points = x.size();
  if (x.size() < 2)
    return fit;
  float intercept = 0;
  least_squares_linear_regression(x, y, intercept, fit.gradient, fit.R_squared);
  fit.valid = (fit.gradient != -9999.0f);
  return fit;
}
}  // namespace

// ===========================================================================
// Windows
// ===========================================================================

template <typename WeightOfRelativeRadius>
void QelRasterSpectral::apply_elliptical_window(const TNT::Array2D<float>& data, TNT::Array2D<float>& windowed,
                                                TNT::Array2D<float>& window,
                                                WeightOfRelativeRadius weight_of_relative_radius)
{
  require_grid_size("window", data.dim1(), data.dim2(), NRows, NCols);
  require_grid_size("window", windowed.dim1(), windowed.dim2(), NRows, NCols);
  require_grid_size("window", window.dim1(), window.dim2(), NRows, NCols);
  // a and b are the ellipse's half axes and also the coordinates of its centre. Five columns give
  // a = 2, the middle column; four give 1.5, between two columns, so dx is then never 0.
  const float a = static_cast<float>(NCols - 1) * 0.5f;
  const float b = static_cast<float>(NRows - 1) * 0.5f;
  // Summed in double, since adding many small squares to a large single-precision total would lose
  // them.
  double sum_of_squared_weights = 0.0;
  for (int i = 0; i < NRows; ++i)
  {
    const float dy = static_cast<float>(i) - b;
    for (int j = 0; j < NCols; ++j)
    {
      const float dx = static_cast<float>(j) - a;
      const float r = std::sqrt(dx * dx + dy * dy);
      // In the column through the centre the direction is a right angle.
      float sine = 1.0f, cosine = CosineOfRightAngle;
      if (dx != 0.0f)
      {
        const float theta = std::atan2(dy, dx);
        sine = std::sin(theta);
        cosine = std::cos(theta);
      }
      // The ellipse's radius in the direction of this cell, from its polar form. With a = 2 and b
      // = 1 it is sqrt(4 / 1) = 2 along the row and sqrt(4 / 4) = 1 along the column.
      const float R = std::sqrt((a * a * b * b) / (b * b * cosine * cosine + a * a * sine * sine));
      // Strict, so a cell on the ellipse itself is left unwritten, as are the corners; the caller
      // must hand in grids that already hold what those cells should keep. In a 5 x 5 raster, cell
      // (2, 3) has r = 1 and R = 2 and gets the Hann weight 0.5, while cell (2, 4) has r = R = 2
      // and is skipped.
      if (R > r)
      {
        const float weight = weight_of_relative_radius(r / R);
        window[i][j] = weight;
        windowed[i][j] = weight * data[i][j];
        sum_of_squared_weights += static_cast<double>(weight) * weight;
      }
    }
  }
  // Overwrites the normalisation that calculate_2D_PSD divides by, so a spectrum must be turned
  // into a PSD before another grid is windowed.
  WSS = static_cast<float>(sum_of_squared_weights);
}

// The weight falls from 1 at the centre to 0 at the ellipse, so the windowed data run out smoothly
// into the zeros outside.
void QelRasterSpectral::window_data_Hann2D(TNT::Array2D<float>& data, TNT::Array2D<float>& windowed,
                                           TNT::Array2D<float>& window)
{
  apply_elliptical_window(data, windowed, window,
                          [](float relative) { return 0.5f * (1.0f + std::cos(WindowPi * relative)); });
}

// The weight falls from 0.54 + 0.46 = 1 at the centre to 0.54 - 0.46 = 0.08 at the ellipse, so a
// small step to the zeros outside remains.
void QelRasterSpectral::window_data_Hamming2D(TNT::Array2D<float>& data, TNT::Array2D<float>& windowed,
                                              TNT::Array2D<float>& window)
{
  apply_elliptical_window(data, windowed, window,
                          [](float relative) { return 0.54f + 0.46f * std::cos(WindowPi * relative); });
}

void QelRasterSpectral::window_data(TNT::Array2D<float>& data, TNT::Array2D<float>& windowed,
                                    TNT::Array2D<float>& window, int window_option)
{
  require_grid_size("window_data", data.dim1(), data.dim2(), NRows, NCols);
  // Only warns; the option then falls through to the last branch below, which it shares with
  // option 0.
  if (window_option > 2)
    qel_warning_stream() << "window_option not available, default is a unity window" << std::endl;

  // The results are built in new zero-filled grids, because the elliptical windows do not write
  // the cells outside the ellipse.
  TNT::Array2D<float> new_windowed(NRows, NCols, 0.0f);
  TNT::Array2D<float> new_window(NRows, NCols, 0.0f);
  if (window_option == 1)
    window_data_Hann2D(data, new_windowed, new_window);
  else if (window_option == 2)
    window_data_Hamming2D(data, new_windowed, new_window);
  else if (window_option < 0)
    WSS = 0.0f;
  else
  {
    // A deep copy: plain assignment of a TNT array shares its cells, and later changes to the
    // windowed grid would reach the caller's data.
    new_windowed = data.copy();
    new_window = TNT::Array2D<float>(NRows, NCols, 1.0f);
    // With unit weights the sum of squares is the number of cells. It is multiplied in 64 bits
    // because 50000 x 50000 = 2.5e9 would overflow an int.
    WSS = static_cast<float>(static_cast<std::int64_t>(NRows) * NCols);
  }
  // Rebinds the caller's handles to the new grids and leaves the old cells untouched, so other
  // handles to those still see the former values.
  windowed = new_windowed;
  window = new_window;
}

// ===========================================================================
// Windowed analysis
// ===========================================================================

void QelRasterSpectral::fftw2D_spectral_analysis(std::string file_identifier, float log_bin_width)
{
  // The steps down to the radial PSD depend on their order: the window sets WSS, the shift centres
  // the spectrum, calculate_2D_PSD needs both and fills P_DFT, and calculate_radial_PSD reads
  // P_DFT. All these members stay set after the call.
  TNT::Array2D<float> detrended(NRows, NCols);
  TNT::Array2D<float> trend(NRows, NCols);
  detrend2D(RasterData, detrended, trend);

  TNT::Array2D<float> windowed(NRows, NCols, 0.0f);
  TNT::Array2D<float> window(NRows, NCols, 0.0f);
  WSS = 0.0f;
  window_data_Hann2D(detrended, windowed, window);

  TNT::Array2D<float> padded = zero_padded(windowed);
  TNT::Array2D<float> real(Ly, Lx);
  TNT::Array2D<float> imaginary(Ly, Lx);
  dfftw2D_fwd(padded, real, imaginary, -1);
  // This overload swaps the two handles to centred grids, the layout calculate_2D_PSD expects.
  shift_spectrum(real, imaginary);

  calculate_2D_PSD(real, imaginary);
  calculate_radial_PSD();

  qel_notice_stream() << "  Binning radial PSD into logarithmically spaced bins..." << std::endl;
  std::vector<float> mean_frequency, mean_psd, mid_points, sd_frequency, sd_psd;
  // This overload takes the frequencies first and also returns standard deviations for the Sigma
  // column; the one used for the other tables takes the values first and the frequencies second.
  log_bin_data(RadialFrequency, RadialPSD, log_bin_width, mean_frequency, mean_psd, mid_points, sd_frequency,
               sd_psd, NoDataValue);

  qel_notice_stream() << "  Writing output files..." << std::endl;
  // The 2D PSD raster is indexed by frequency cell, with no map.
  const float half_columns = static_cast<float>(Lx / 2);
  QelRaster psd_raster;
  psd_raster.create(Ly, Lx, -half_columns, half_columns - 1.0f, DataResolution, static_cast<float>(NoDataValue),
                    P_DFT);
  psd_raster.write_raster(file_identifier + "_P_DFT", "flt");

  const float nodata = static_cast<float>(NoDataValue);
  QelOutputFile radial_file(file_identifier + "_RadialPSD.txt");
  std::ostream& radial = radial_file.stream();
  radial << "Freq Wavelength PSD Model_PSD Model_noise\n";
  for (std::size_t k = 0; k < RadialFrequency.size(); ++k)
    write_row(radial, {RadialFrequency[k], wavelength_of(RadialFrequency[k], nodata), RadialPSD[k]});
  radial_file.commit();

  QelOutputFile binned_file(file_identifier + "_RadialPSD_binned.txt");
  std::ostream& binned = binned_file.stream();
  binned << "Freq Wavelength PSD Sigma Model Noise\n";
  // Bins are not tested for validity here, so an empty one gets a row holding its markers, whereas
  // print_binned_spectrum leaves such bins out.
  for (std::size_t bin = 0; bin < mean_frequency.size(); ++bin)
    write_row(binned,
              {mean_frequency[bin], wavelength_of(mean_frequency[bin], nodata), mean_psd[bin], sd_psd[bin]});
  binned_file.commit();

  qel_notice_stream() << "  DONE!" << std::endl;
}

// ===========================================================================
// Radial and binned spectrum tables
// ===========================================================================

void QelRasterSpectral::log_binned_radial_spectrum(float log_bin_width, std::vector<float>& mean_frequency,
                                                   std::vector<float>& mean_psd) const
{
  std::vector<float> mid_points;
  std::vector<std::vector<float>> psd_per_bin;
  // Marks empty bins with EmptyBin whatever the raster's nodata value is, which is why
  // is_valid_bin tests for both.
  log_bin_data(RadialPSD, RadialFrequency, log_bin_width, mid_points, mean_psd, mean_frequency, psd_per_bin,
               EmptyBin);
}

std::vector<float> QelRasterSpectral::binned_means_of(const std::vector<float>& values, float log_bin_width) const
{
  // Bins by the same RadialFrequency and width as the PSD, so index `bin` means the same bin in
  // every column of the table. `values` is paired with RadialFrequency entry by entry.
  std::vector<float> mid_points, means, mean_frequency;
  std::vector<std::vector<float>> values_per_bin;
  log_bin_data(values, RadialFrequency, log_bin_width, mid_points, means, mean_frequency, values_per_bin,
               EmptyBin);
  return means;
}

namespace
{
// A bin takes part in the tables and in the rollover search when it holds
// values: neither mean is the empty-bin marker nor the raster's nodata.
bool is_valid_bin(float mean_psd, float mean_frequency, float nodata)
{
  // Exact comparison works because markers are copied, not computed. In a raster whose nodata
  // value is 0, a bin with a zero mean also counts as invalid.
  return mean_psd != nodata && mean_frequency != nodata && mean_psd != EmptyBin && mean_frequency != EmptyBin;
}
}  // namespace

void QelRasterSpectral::print_radial_spectrum(std::string file_name)
{
  const float nodata = static_cast<float>(NoDataValue);
  // The filler goes into the member itself, so get_PSDnorm returns it afterwards and later calls
  // no longer find the vector empty.
  if (PSDnorm.empty())
    PSDnorm.assign(RadialFrequency.size(), nodata);

  qel_notice_stream() << "\n\t Writing radial spectrum to file" << std::endl;
  QelOutputFile file(file_name + "_radialPSD" + ".txt");
  std::ostream& out = file.stream();
  out << "Freq Wavelength PSD PSDnorm\n";
  for (std::size_t k = 0; k < RadialFrequency.size(); ++k)
    write_row(out, {RadialFrequency[k], wavelength_of(RadialFrequency[k], nodata), value_or(RadialPSD, k, nodata),
                    value_or(PSDnorm, k, nodata)});
  file.commit();
}

void QelRasterSpectral::print_binned_spectrum(std::string file_name, float log_bin_width)
{
  const float nodata = static_cast<float>(NoDataValue);
  qel_notice_stream() << "\n\t binning the spectrum data into logarithmically spaced bins" << std::endl;
  std::vector<float> mean_frequency, mean_psd;
  log_binned_radial_spectrum(log_bin_width, mean_frequency, mean_psd);

  // These three hold one value per radial frequency and must have that length before they are
  // binned below; R_sq and Beta are per bin already. The fillers stay in the members after the
  // call.
  for (std::vector<float>* per_entry : {&BackgroundPSD, &CI95, &CI99})
    if (per_entry->empty())
      per_entry->assign(RadialFrequency.size(), nodata);
  for (std::vector<float>* per_bin : {&R_sq, &Beta})
    if (per_bin->empty())
      per_bin->assign(mean_frequency.size(), nodata);

  const std::vector<float> binned_background = binned_means_of(BackgroundPSD, log_bin_width);
  const std::vector<float> binned_CI95 = binned_means_of(CI95, log_bin_width);
  const std::vector<float> binned_CI99 = binned_means_of(CI99, log_bin_width);

  qel_notice_stream() << "\t\t\t\t\t Writing log-binned spectrum file" << std::endl;
  QelOutputFile file(file_name + "_binned_radialPSD.txt");
  std::ostream& out = file.stream();
  out << "Freq Wavelength PSD R_sq Beta BackgroundPSD CI95 CI99 \n";
  // R_sq and Beta are indexed by valid-bin position, as the rollover search fills them.
  std::size_t valid = 0;
  for (std::size_t bin = 0; bin < mean_frequency.size(); ++bin)
  {
    if (!is_valid_bin(mean_psd[bin], mean_frequency[bin], nodata))
      continue;
    // Two indices are in play: with bin 1 empty, bin 2 is the second valid one and takes R_sq[1]
    // and Beta[1], but binned_background[2].
    write_row(out, {mean_frequency[bin], wavelength_of(mean_frequency[bin], nodata), mean_psd[bin],
                    value_or(R_sq, valid, nodata), value_or(Beta, valid, nodata),
                    value_or(binned_background, bin, nodata), value_or(binned_CI95, bin, nodata),
                    value_or(binned_CI99, bin, nodata)});
    ++valid;
  }
  file.commit();
}

// ===========================================================================
// Rollover frequency
// ===========================================================================

void QelRasterSpectral::find_rollover_frequency(float& rollover_frequency, float& rollover_beta,
                                                float& sub_rollover_beta, float log_bin_width)
{
  const float nodata = static_cast<float>(NoDataValue);
  qel_notice_stream() << "\t find rollover frequency\t 1) bin data" << std::endl;
  std::vector<float> mean_frequency, mean_psd;
  log_binned_radial_spectrum(log_bin_width, mean_frequency, mean_psd);

  qel_notice_stream() << "\t\t\t\t\t 2) repeated linear regressions" << std::endl;
  // A bin whose mean is zero has no logarithm: it keeps its position (so
  // that the positions match the binned table) but enters no fit.
  std::vector<float> log_psd, log_frequency, bin_frequency;
  std::vector<bool> has_logarithm;
  for (std::size_t bin = 0; bin < mean_frequency.size(); ++bin)
  {
    if (!is_valid_bin(mean_psd[bin], mean_frequency[bin], nodata))
      continue;
    const bool zero = (mean_psd[bin] == 0.0f || mean_frequency[bin] == 0.0f);
    if (zero)
      qel_warning_stream() << "Ahhh I am about to take the log of zero! Segmentation fault imminent!!!" << std::endl;
    // The nodata here is only a placeholder that keeps the vectors aligned; has_logarithm keeps it
    // out of the regressions.
    log_psd.push_back(zero ? nodata : std::log10(mean_psd[bin]));
    log_frequency.push_back(zero ? nodata : std::log10(mean_frequency[bin]));
    bin_frequency.push_back(mean_frequency[bin]);
    has_logarithm.push_back(!zero);
  }
  const std::size_t n = log_psd.size();

  // The last fifth of the bins never starts a fit.
  const std::size_t n_starts = n - n / 5;
  // Positions that never start a fit keep nodata. With n = 12, 12 / 5 = 2, so the starts are 0 to
  // 9 and entries 10 and 11 stay nodata.
  std::vector<float> betas(n, nodata), R_squareds(n, nodata);
  std::size_t rollover_position = 0;
  // Starting from 0 means that only a falling spectrum, with beta above 0, can set a rollover; if
  // there is none, the frequency and beta returned stay 0 and the position stays 0.
  float best_beta = 0.0f;
  std::size_t best_R_squared_position = 0;
  float best_R_squared = 0.0f;
  rollover_frequency = 0.0f;
  rollover_beta = 0.0f;

  qel_notice_stream() << "\t\t\t\t\t 3) Now I am working on the cutoff....";
  for (std::size_t i = 0; i < n_starts; ++i)
  {
    // Each fit runs from bin i to the last one. Where the spectrum is flatter at low frequencies,
    // dropping those bins steepens the fit, so the start with the largest beta marks the rollover.
    const PowerLawFit fit = fit_power_law(log_frequency, log_psd, has_logarithm, i, n - 1);
    const float beta = fit.valid ? -fit.gradient : nodata;
    const float R_squared = fit.valid ? fit.R_squared : nodata;
    betas[i] = beta;
    R_squareds[i] = R_squared;
    qel_notice_stream() << "log Freq: " << log_frequency[i] << " beta: " << beta << " R_sq: " << R_squared << " "
                        << fit.points << "/" << n << std::endl;
    if (!fit.valid)
      continue;
    // Strict, so among equal betas the lowest-frequency start wins.
    if (beta > best_beta)
    {
      best_beta = beta;
      rollover_position = i;
      rollover_frequency = bin_frequency[i];
      rollover_beta = beta;
    }
    if (R_squared > best_R_squared)
    {
      best_R_squared = R_squared;
      best_R_squared_position = i;
    }
  }
  qel_notice_stream() << "done." << std::endl
                      << "Rollover index is: " << rollover_position << std::endl
                      << "rollover frequency is: " << rollover_frequency << std::endl
                      << "beta_max is: " << rollover_beta << std::endl;

  // Position 0 has no bins below it to fit. Only the position is replaced here; rollover_frequency
  // and rollover_beta keep the values of the steepest fit.
  if (rollover_position == 0 || rollover_position + 1 == n)
  {
    qel_warning_stream() << "I don't like that index since it will crash the program. " << std::endl
                         << "Using R^2 to fit the rollover instead." << std::endl
                         << "The max r2 is: " << best_R_squared << " and index: " << best_R_squared_position
                         << std::endl;
    // A best R^2 at position 0 moves the limit to the last bin, so the fit below runs from
    // position 2 to the end. The test of n keeps n - 1 from wrapping round when there are no valid
    // bins.
    rollover_position = (best_R_squared_position == 0 && n > 0) ? n - 1 : best_R_squared_position;
  }

  // Below the rollover: the positions 2 to the rollover, both included.
  qel_notice_stream() << "\t\t\t\t\t 4) Slicing the vectors....";
  // The two lowest valid bins stay out of this fit: a rollover at position 6 uses positions 2 to
  // 6, five points at most.
  const std::size_t first_below = 2;
  qel_notice_stream() << "done." << std::endl;
  qel_notice_stream() << "\t\t\t\t\t 5) Doing least squares regression....";
  PowerLawFit below;
  // A rollover at position 2 passes this test but offers a single point, so the fit comes back
  // invalid and the fallback below applies, as it does for position 1.
  if (rollover_position >= first_below)
    below = fit_power_law(log_frequency, log_psd, has_logarithm, first_below, rollover_position);
  qel_notice_stream() << "done." << std::endl;
  sub_rollover_beta = below.valid ? -below.gradient : nodata;
  // Fewer than two bins below the rollover: the spectrum shows no rollover
  // to speak of, and the power law below it is that of the whole spectrum.
  if (!below.valid && n > 0 && betas[0] != nodata)
  {
    qel_warning_stream() << "Warning: no bins below the rollover to fit; taking the exponent of the fit over all bins."
                         << std::endl;
    // betas[0] comes from the fit that starts at the first valid bin, hence over all of them. If
    // that one failed too, sub_rollover_beta stays nodata.
    sub_rollover_beta = betas[0];
  }

  // One entry per valid bin, the order in which print_binned_spectrum reads them; its rows match
  // only if it is called with the same bin width and an unchanged radial spectrum.
  Beta = betas;
  R_sq = R_squareds;
}
