// QelRasterSpectral frequency filters: the Wiener filter of a DEM (a
// power-law signal over white noise, both read off the DEM's own radial
// spectrum) and the Gaussian-edged band-, low- and high-pass weightings.
//
// Every filter removes the best-fit plane, transforms the zero-padded
// residual, weights the centred spectrum by a function of radial frequency
// alone, transforms back and restores the plane.
#include "spectral/QelRasterSpectral.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The band over which the signal's power law is fitted, in cycles per map unit.
constexpr float WienerFitLowestFrequency = 0.001f;
constexpr float WienerFitHighestFrequency = 0.01f;

// 10^0.7 and 10^-0.7: the noise is read at the Nyquist frequency for cells
// coarser than about 2.5 map units, and at wavelengths of about 5 map units
// or less for finer cells.
constexpr float NoiseCellSizeLimit = 5.0118723f;
constexpr float FineGridNoiseFrequency = 0.19952624f;

// S / (S + N); a signal or noise level that leaves no finite ratio keeps the
// frequency, so no NaN reaches the filtered surface.
float wiener_weight(float signal, float noise)
{
  const float total = noise + signal;
  if (!std::isfinite(signal) || !(total > 0.0f))
    return 1.0f;
  return signal / total;
}

// sqrt((f2 - f1)^2): the band width whichever way round the edges are given.
float band_width(float f1, float f2)
{
  return std::sqrt((f2 - f1) * (f2 - f1));
}
}  // namespace

// ===========================================================================
// Pipelines
// ===========================================================================

void QelRasterSpectral::shifted_spectrum_of(TNT::Array2D<float>& detrended, TNT::Array2D<float>& real_shifted,
                                            TNT::Array2D<float>& imaginary_shifted, bool report_lines) const
{
  // Nodata cells already hold 0 in the detrended grid, so they enter the
  // transform as zeros like the padding. A grid that fills the transform grid
  // needs no padded copy; either way the detrended grid is released here, so
  // that it is not held through the transform.
  TNT::Array2D<float> padded =
      (detrended.dim1() == Ly && detrended.dim2() == Lx) ? detrended : zero_padded(detrended);
  detrended = TNT::Array2D<float>();
  TNT::Array2D<float> real(Ly, Lx);
  TNT::Array2D<float> imaginary(Ly, Lx);
  if (report_lines)
    qel_notice_stream() << "QRS Line 2036" << std::endl;
  dfftw2D_fwd(padded, real, imaginary, -1);
  padded = TNT::Array2D<float>();

  if (report_lines)
    qel_notice_stream() << "QRS Line 2044" << std::endl;
  real_shifted = TNT::Array2D<float>(Ly, Lx);
  imaginary_shifted = TNT::Array2D<float>(Ly, Lx);
  shift_spectrum(real, imaginary, real_shifted, imaginary_shifted);
}

QelRaster QelRasterSpectral::filtered_raster_from(TNT::Array2D<float>& real_filt,
                                                  TNT::Array2D<float>& imaginary_filt,
                                                  const TNT::Array2D<float>& trend, bool report_lines) const
{
  if (report_lines)
    qel_notice_stream() << "QRS Line 2064" << std::endl;
  TNT::Array2D<float> real(Ly, Lx);
  TNT::Array2D<float> imaginary(Ly, Lx);
  shift_spectrum_inv(real_filt, imaginary_filt, real, imaginary);
  real_filt = TNT::Array2D<float>();
  imaginary_filt = TNT::Array2D<float>();

  if (report_lines)
    qel_notice_stream() << "QRS Line 2072" << std::endl;
  TNT::Array2D<float> inverse(Ly, Lx);
  dfftw2D_inv(real, imaginary, inverse, 1);
  real = TNT::Array2D<float>();
  imaginary = TNT::Array2D<float>();

  qel_notice_stream() << "  Scaling output filtered topography..." << std::endl;
  const float nodata = static_cast<float>(NoDataValue);
  const float transform_cells = static_cast<float>(static_cast<std::int64_t>(Lx) * Ly);
  TNT::Array2D<float> result(NRows, NCols, nodata);
  for (int i = 0; i < NRows; ++i)
  {
    const float* elevation = RasterData[i];
    const float* filtered = inverse[i];
    const float* plane = trend[i];
    float* out = result[i];
    for (int j = 0; j < NCols; ++j)
      if (elevation[j] != nodata)
        out[j] = filtered[j] / transform_cells + plane[j];
  }
  return QelRaster(grid_header(), result);
}

QelRaster QelRasterSpectral::fftw2D_wiener()
{
  TNT::Array2D<float> detrended(NRows, NCols);
  TNT::Array2D<float> trend(NRows, NCols);
  detrend2D(RasterData, detrended, trend);

  // The Wiener spectrum is an unwindowed periodogram: |F|^2 / (Lx Ly).
  WSS = 1.0f;
  qel_notice_stream() << "QRS Line 2012" << std::endl;
  set_transform_sizes();

  TNT::Array2D<float> real_shifted, imaginary_shifted;
  shifted_spectrum_of(detrended, real_shifted, imaginary_shifted, true);

  // The weights are applied in place: each cell is read before it is written.
  qel_notice_stream() << "QRS Line 2051" << std::endl;
  wiener_filter(real_shifted, imaginary_shifted, real_shifted, imaginary_shifted);
  return filtered_raster_from(real_shifted, imaginary_shifted, trend, true);
}

QelRaster QelRasterSpectral::fftw2D_filter(int filter_type, float f1, float f2)
{
  qel_notice_stream() << "\n***fftw_2Dfilt_v1.1: spectral filtering of array***" << std::endl;
  TNT::Array2D<float> detrended(NRows, NCols);
  TNT::Array2D<float> trend(NRows, NCols);
  detrend2D(RasterData, detrended, trend);

  TNT::Array2D<float> real_shifted, imaginary_shifted;
  shifted_spectrum_of(detrended, real_shifted, imaginary_shifted, false);

  // An unknown type weights nothing: the spectrum stays zero and only the
  // plane comes back.
  TNT::Array2D<float> real_filt(Ly, Lx, 0.0f);
  TNT::Array2D<float> imaginary_filt(Ly, Lx, 0.0f);
  switch (filter_type)
  {
    case 1:
      bandpass_filter(real_shifted, imaginary_shifted, real_filt, imaginary_filt, f1, f2);
      break;
    case 2:
      lowpass_filter(real_shifted, imaginary_shifted, real_filt, imaginary_filt, f1, f2);
      break;
    case 3:
      highpass_filter(real_shifted, imaginary_shifted, real_filt, imaginary_filt, f1, f2);
      break;
    case 4:
      lowpass_filter_remainder(real_shifted, imaginary_shifted, real_filt, imaginary_filt, f1, f2);
      break;
    case 5:
      highpass_filter_remainder(real_shifted, imaginary_shifted, real_filt, imaginary_filt, f1, f2);
      break;
    default:
      break;
  }
  real_shifted = TNT::Array2D<float>();
  imaginary_shifted = TNT::Array2D<float>();
  return filtered_raster_from(real_filt, imaginary_filt, trend, false);
}

// ===========================================================================
// Wiener weights
// ===========================================================================

void QelRasterSpectral::wiener_filter(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                      TNT::Array2D<float>& real_filt, TNT::Array2D<float>& imaginary_filt)
{
  calculate_2D_PSD(real, imaginary);
  calculate_radial_PSD();

  qel_notice_stream() << "  Fitting power law to data..." << std::endl;
  // A zero power has no logarithm: such entries stay out of the fit.
  std::vector<float> log_frequency, log_psd;
  for (std::size_t k = 0; k < RadialFrequency.size(); ++k)
  {
    const float f = RadialFrequency[k];
    if (f >= WienerFitLowestFrequency && f <= WienerFitHighestFrequency && RadialPSD[k] > 0.0f)
    {
      log_frequency.push_back(std::log10(f));
      log_psd.push_back(std::log10(RadialPSD[k]));
    }
  }
  qel_notice_stream() << log_frequency.size() << " " << log_psd.size() << " " << std::endl;

  std::vector<float> residuals;
  std::vector<float> fit;
  if (log_frequency.size() >= 2)
    fit = simple_linear_regression(log_frequency, log_psd, residuals);
  const bool fitted = fit.size() >= 2 && !(fit[0] == -9999.0f && fit[1] == -9999.0f);
  qel_notice_stream() << "done" << std::endl;

  qel_notice_stream() << "  Estimating noise distribution as white noise... " << std::endl;
  const float noise_frequency = (2.0f * DataResolution > NoiseCellSizeLimit)
                                    ? 1.0f / static_cast<float>(2.0 * DataResolution + 0.00001)
                                    : FineGridNoiseFrequency;
  float noise_sum = 0.0f;
  float noise_count = 0.0f;
  for (std::size_t k = 0; k < RadialFrequency.size(); ++k)
    if (RadialFrequency[k] >= noise_frequency)
    {
      noise_sum += RadialPSD[k];
      noise_count += 1.0f;
    }

  if (!fitted || noise_count == 0.0f)
  {
    // A DEM too small for the fitting band (or without entries at the noise
    // frequencies) has no model to filter by: it passes unchanged.
    qel_warning_stream() << "Warning: the Wiener filter found no power law between the frequencies 0.001 and 0.01,"
                         << " or no spectrum at the noise frequencies (the DEM is too small);"
                         << " the surface is returned unfiltered." << std::endl;
    weight_shifted_spectrum(real, imaginary, real_filt, imaginary_filt, [](float) { return 1.0f; });
    return;
  }

  const float slope = fit[0];
  const float signal_scale = static_cast<float>(std::pow(10.0, static_cast<double>(fit[1])));
  const float noise = noise_sum / noise_count;
  weight_shifted_spectrum(real, imaginary, real_filt, imaginary_filt, [=](float f) {
    if (f == 0.0f)
      return 1.0f;
    return wiener_weight(std::pow(f, slope) * signal_scale, noise);
  });
}

// ===========================================================================
// Gaussian-edged weights
// ===========================================================================

void QelRasterSpectral::bandpass_filter(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                        TNT::Array2D<float>& real_filt, TNT::Array2D<float>& imaginary_filt,
                                        float f1, float f2) const
{
  qel_notice_stream() << "  Gaussian bandpass filter between f1 = " << f1 << " and f2 = " << f2 << std::endl;
  const float sigma = band_width(f1, f2) / 6.0f;
  const double centre = (static_cast<double>(f1) + f2) * 0.5;
  const double two_sigma_squared = 2.0 * static_cast<double>(sigma) * sigma;
  // A band without width passes its one frequency and nothing else.
  weight_shifted_spectrum(real, imaginary, real_filt, imaginary_filt, [=](float f) {
    const double offset = f - centre;
    if (two_sigma_squared == 0.0)
      return offset == 0.0 ? 1.0f : 0.0f;
    return static_cast<float>(std::exp(-(offset * offset) / two_sigma_squared));
  });
}

void QelRasterSpectral::lowpass_filter(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                       TNT::Array2D<float>& real_filt, TNT::Array2D<float>& imaginary_filt, float f1,
                                       float f2) const
{
  qel_notice_stream() << "  Lowpass filter with edges controlled by radial Gaussian function between f1 = " << f1
                      << " and f2 = " << f2 << std::endl;
  const float sigma = band_width(f1, f2) / 3.0f;
  weight_shifted_spectrum(real, imaginary, real_filt, imaginary_filt, [=](float f) {
    if (f < f1)
      return 1.0f;
    if (f1 < f2)
      return std::exp(-((f - f1) * (f - f1)) / (2.0f * sigma * sigma));
    return 0.0f;
  });
}

void QelRasterSpectral::lowpass_filter_remainder(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                                 TNT::Array2D<float>& real_filt, TNT::Array2D<float>& imaginary_filt,
                                                 float f1, float f2) const
{
  qel_notice_stream() << "  Lowpass filter with edges controlled by radial Gaussian function between f1 = " << f1
                      << " and f2 = " << f2 << std::endl;
  const float sigma = band_width(f1, f2) / 3.0f;
  weight_shifted_spectrum(real, imaginary, real_filt, imaginary_filt, [=](float f) {
    if (f < f1)
      return 0.0f;
    if (f1 < f2)
      return 1.0f - std::exp(-((f - f1) * (f - f1)) / (2.0f * sigma * sigma));
    return 1.0f;
  });
}

void QelRasterSpectral::highpass_filter(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                        TNT::Array2D<float>& real_filt, TNT::Array2D<float>& imaginary_filt,
                                        float f1, float f2) const
{
  qel_notice_stream() << "    Highpass filter with edges controlled by radial Gaussian function between f1 = " << f1
                      << " and f2 = " << f2 << std::endl;
  const float sigma = band_width(f1, f2) / 3.0f;
  weight_shifted_spectrum(real, imaginary, real_filt, imaginary_filt, [=](float f) {
    if (f > f2)
      return 1.0f;
    if (f1 < f2)
      return std::exp(-((f - f2) * (f - f2)) / (2.0f * sigma * sigma));
    return 0.0f;
  });
}

void QelRasterSpectral::highpass_filter_remainder(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                                  TNT::Array2D<float>& real_filt,
                                                  TNT::Array2D<float>& imaginary_filt, float f1, float f2) const
{
  qel_notice_stream() << "    Lowpass filter version 2, this gives residual topography to that produced from a "
                         "highpass filter with edges controlled by radial Gaussian function between f1 = "
                      << f1 << " and f2 = " << f2 << std::endl;
  const float sigma = band_width(f1, f2) / 3.0f;
  weight_shifted_spectrum(real, imaginary, real_filt, imaginary_filt, [=](float f) {
    if (f > f2)
      return 0.0f;
    if (f1 < f2)
      return 1.0f - std::exp(-((f - f2) * (f - f2)) / (2.0f * sigma * sigma));
    return 1.0f;
  });
}
