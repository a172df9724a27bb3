// A raster that can be taken into the frequency domain: the whole QelRaster
// (header, georeferencing texts, elevation grid) plus the size of the
// power-of-two transform grid, its frequency spacings and the spectra the
// analyses compute. The transforms are FFTW3's double-precision complex 2D
// DFT; every grid of the class stays in single precision.
//
// Conventions of the frequency domain:
// - Frequencies are in cycles per map unit; wavelengths are 1 / frequency.
// - Transform grids are Ly rows x Lx columns, each side the raster's rounded
//   up to a power of two; the raster sits in the top-left corner and the rest
//   is zero padding.
// - A centred (shifted) spectrum holds the zero frequency at row Ly / 2 and
//   column Lx / 2; cell (i, j) stands for the frequency components
//   x = (j - Lx / 2) dfx and y = (i - Ly / 2) dfy, its radial frequency is
//   sqrt(x^2 + y^2).
// - The inverse transform is unnormalised: it returns Lx * Ly times the
//   mean-preserving inverse, so callers divide by Lx * Ly.
#ifndef QelRasterSpectral_HPP
#define QelRasterSpectral_HPP

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

// What a channel isolation selected, for a method left without channels to
// say which test removed them.
struct QelChannelIsolationCounts
{
    // Cells whose curvature passes the quantile-quantile threshold.
    long long CurvatureCells = 0;
    // The most D-infinity contributing cells (the cell counting itself) that
    // any of them drains.
    float MostContributingCells = 0;
    // Those of them that drain more than the area threshold: the channel
    // cells of the mask.
    long long ChannelCells = 0;
};

class QelRasterSpectral : public QelRaster
{
  public:
    // ---- Construction, copying and assignment ----

    // Prints that a raster is needed; the object stays empty.
    QelRasterSpectral() { create(); }
    explicit QelRasterSpectral(const QelRaster& raster) { create(raster); }
    QelRasterSpectral(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                      TNT::Array2D<float> data)
    {
      create(nrows, ncols, xmin, ymin, cellsize, ndv, data);
    }
    // A copy of `data` on `header`, georeferencing included.
    QelRasterSpectral(const QelGridHeader& header, TNT::Array2D<float> data) { create(header, data); }
    // Reads base_name + "." + extension ("asc", "flt" or "bil"), its nodata
    // label taken as `reading` takes it.
    QelRasterSpectral(std::string base_name, std::string extension, const QelRasterReading& reading)
    {
      create(base_name, extension, reading);
    }
    // Copies the grid and the spectra.
    QelRasterSpectral(const QelRasterSpectral& other) = default;
    ~QelRasterSpectral() = default;

    // Rebuilds the raster part from the other's header, map and an
    // independent copy of its grid (the transform constants follow); this
    // object's spectra are neither copied nor cleared.
    QelRasterSpectral& operator=(const QelRasterSpectral& other);

    void create();
    void create(std::string base_name, std::string extension, const QelRasterReading& reading);
    // The map is left as it was. A nodata argument is stored truncated toward zero.
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                TNT::Array2D<float> data);
    void create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing);
    // The header whole (georeferencing included) and a copy of the grid.
    void create(const QelGridHeader& header, TNT::Array2D<float> data);
    // A square raster of 2^order cells a side at the origin, every cell nodata;
    // no georeferencing.
    void create(int order, float cellsize, float ndv);
    // Copies the header, the map (replacing this object's) and the grid.
    void create(const QelRaster& raster);

    // ---- Accessors ----

    int get_Lx() const { return Lx; }
    int get_Ly() const { return Ly; }
    float get_dfx() const { return dfx; }
    float get_dfy() const { return dfy; }
    float get_NyquistFrequency() const { return NyquistFrequency; }
    float get_WSS() const { return WSS; }
    // An independent copy of the last 2D PSD (Ly x Lx, zero frequency centred).
    TNT::Array2D<float> get_P_DFT() const { return P_DFT.copy(); }
    const std::vector<float>& get_RadialFrequency() const { return RadialFrequency; }
    const std::vector<float>& get_RadialPSD() const { return RadialPSD; }
    const std::vector<float>& get_BackgroundPSD() const { return BackgroundPSD; }
    const std::vector<float>& get_PSDnorm() const { return PSDnorm; }
    const std::vector<float>& get_CI95() const { return CI95; }
    const std::vector<float>& get_CI99() const { return CI99; }
    const std::vector<float>& get_R_sq() const { return R_sq; }
    const std::vector<float>& get_Beta() const { return Beta; }

    // ---- Transforms and spectra ----
    //
    // Grids of the transforms and shifts are Ly x Lx and allocated by the
    // caller; a grid of another size is fatal.

    // Forward DFT of a real grid; `direction` must be -1.
    void dfftw2D_fwd(TNT::Array2D<float>& input, TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                     int direction) const;
    // Inverse DFT keeping the real part; `direction` must be 1.
    void dfftw2D_inv(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary, TNT::Array2D<float>& output,
                     int direction) const;
    void dfftw2D_inv_complex(TNT::Array2D<std::complex<float>>& input, TNT::Array2D<float>& output,
                             int direction) const;

    // Moves the zero frequency to the centre, and back.
    void shift_spectrum(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary, TNT::Array2D<float>& real_out,
                        TNT::Array2D<float>& imaginary_out) const;
    void shift_spectrum_inv(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                            TNT::Array2D<float>& real_out, TNT::Array2D<float>& imaginary_out) const;
    // The same, making the two given grids refer to new shifted grids.
    void shift_spectrum(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary) const;
    void shift_spectrum_inv(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary) const;

    // Removes the least-squares plane z = a col + b row + c fitted through the
    // data cells above 0. All three grids are NRows x NCols; nodata cells get
    // 0 in `detrended` and the plane in `trend`.
    void detrend2D(TNT::Array2D<float>& elevation, TNT::Array2D<float>& detrended, TNT::Array2D<float>& trend) const;

    // |F|^2 / (WSS Lx Ly) of a shifted spectrum into P_DFT.
    void calculate_2D_PSD(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary);
    // The one-sided radial PSD of P_DFT, sorted by frequency, into
    // RadialFrequency and RadialPSD. The vectors keep Ly (Lx / 2 + 1) entries:
    // the unfilled ones lead with frequency 0 and PSD 0.
    void calculate_radial_PSD();

    // ---- Frequency filters (shifted spectra in, weighted spectra out) ----

    // The DEM filtered by a power-law signal over white noise, both fitted to
    // its own radial spectrum; header and map of this raster.
    QelRaster fftw2D_wiener();
    // type 1 band-pass, 2 low-pass, 3 high-pass, 4 low-pass remainder,
    // 5 high-pass remainder; any other type keeps only the fitted plane.
    QelRaster fftw2D_filter(int filter_type, float f1, float f2);

    void wiener_filter(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary, TNT::Array2D<float>& real_filt,
                       TNT::Array2D<float>& imaginary_filt);
    void bandpass_filter(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary, TNT::Array2D<float>& real_filt,
                         TNT::Array2D<float>& imaginary_filt, float f1, float f2) const;
    void lowpass_filter(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary, TNT::Array2D<float>& real_filt,
                        TNT::Array2D<float>& imaginary_filt, float f1, float f2) const;
    void lowpass_filter_remainder(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                  TNT::Array2D<float>& real_filt, TNT::Array2D<float>& imaginary_filt, float f1,
                                  float f2) const;
    void highpass_filter(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary, TNT::Array2D<float>& real_filt,
                         TNT::Array2D<float>& imaginary_filt, float f1, float f2) const;
    void highpass_filter_remainder(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                   TNT::Array2D<float>& real_filt, TNT::Array2D<float>& imaginary_filt, float f1,
                                   float f2) const;

    // ---- Channel isolation from filtered tangential curvature ----
    //
    // 1 channel, 0 not, NoDataValue where there is no curvature; selected
    // cells whose D-infinity contributing area (in cells) is at most
    // `area_threshold` become 0. The q-q file name is used as given. With
    // `counts`, what was selected before and after the area test is counted
    // into it.

    QelIndexRaster IsolateChannelsWienerQQ(float area_threshold, float window_radius, std::string q_q_filename,
                                           QelChannelIsolationCounts* counts = nullptr);
    QelIndexRaster IsolateChannelsPeronaMalikQQ(float area_threshold, float window_radius, std::string q_q_filename,
                                                QelChannelIsolationCounts* counts = nullptr);
    // The threshold from a moving q-q window; no file is written.
    QelIndexRaster IsolateChannelsWienerQQAdaptive(float area_threshold, float window_radius, std::string unused);

    // ---- Windows, spectra tables and the rollover frequency ----

    // Elliptical radial windows over NRows x NCols grids: cells inside the
    // ellipse get the weight in `window` and weight * data in `windowed`;
    // cells outside are left as they were. WSS becomes the sum of squared weights.
    void window_data_Hann2D(TNT::Array2D<float>& data, TNT::Array2D<float>& windowed, TNT::Array2D<float>& window);
    void window_data_Hamming2D(TNT::Array2D<float>& data, TNT::Array2D<float>& windowed,
                               TNT::Array2D<float>& window);
    // option 0 unity, 1 Hann, 2 Hamming (above 2: unity with a message;
    // negative: zero grids and WSS 0); replaces `windowed` and `window`.
    void window_data(TNT::Array2D<float>& data, TNT::Array2D<float>& windowed, TNT::Array2D<float>& window,
                     int window_option);

    // Hann-windowed analysis; writes file_identifier + "_P_DFT" (".flt"),
    // + "_RadialPSD.txt" and + "_RadialPSD_binned.txt". The bin width is in
    // log10 units of frequency.
    void fftw2D_spectral_analysis(std::string file_identifier, float log_bin_width);
    // file_name + "_radialPSD.txt": "Freq Wavelength PSD PSDnorm".
    void print_radial_spectrum(std::string file_name);
    // file_name + "_binned_radialPSD.txt", one line per valid log bin.
    void print_binned_spectrum(std::string file_name, float log_bin_width);
    // Repeated power-law fits over the log-binned spectrum; replaces R_sq and Beta.
    void find_rollover_frequency(float& rollover_frequency, float& rollover_beta, float& sub_rollover_beta,
                                 float log_bin_width);

    // ---- Background spectrum and fractal surfaces ----

    // Detrend, window, transform, radial PSD and background of the DEM.
    void full_spectral_analysis(float log_bin_width, int N_iterations, int window_option);
    // The first two arguments are not used: the rollover is searched anew.
    // Needs RadialFrequency and RadialPSD of the DEM.
    void calculate_background_spectrum(float rollover_frequency, float beta, float log_bin_width, int N_iterations,
                                       int window_option);
    // Divides a shifted spectrum by f^exponent (0 at the zero frequency), in
    // place: the grids are handles to the caller's cells.
    void scale_spectrum(TNT::Array2D<float> real, TNT::Array2D<float> imaginary, float beta) const;
    std::vector<float> get_row_direction_frequencies_unshifted() const;
    std::vector<float> get_col_direction_frequencies_unshifted() const;
    // NRows x NCols of 1 / f^exponent in the unshifted layout; 0 at (0, 0).
    TNT::Array2D<float> get_frequency_scaling_array(float beta) const;
    // Replace RasterData by a spectrally synthesised fractal surface; the
    // raster's sides must be powers of two. With a relief the surface spans
    // exactly 0 to the relief.
    void generate_fractal_surface_spectral_method(float beta);
    void generate_fractal_surface_spectral_method(float beta, float desired_relief);

  protected:
    int Lx = 0;
    int Ly = 0;
    float dfx = 0;
    float dfy = 0;
    float NyquistFrequency = 0;
    float WSS = 0;
    TNT::Array2D<float> P_DFT;
    std::vector<float> RadialFrequency;
    std::vector<float> RadialPSD;
    std::vector<float> BackgroundPSD;
    std::vector<float> PSDnorm;
    std::vector<float> CI95;
    std::vector<float> CI99;
    std::vector<float> R_sq;
    std::vector<float> Beta;

  private:
    // Lx, Ly, dfx, dfy, NyquistFrequency and WSS from the raster part.
    void set_transform_constants();
    // Lx and Ly only (the Wiener pipeline leaves the spacings as they are).
    void set_transform_sizes();

    // Ends the run when `grid` is not rows x cols; `what` names the caller.
    static void require_grid_size(const char* what, int grid_rows, int grid_cols, int rows, int cols);
    // The same for the four Ly x Lx grids of a spectrum step, in order.
    void require_spectrum_grids(const char* what, const TNT::Array2D<float>& real,
                                const TNT::Array2D<float>& imaginary, const TNT::Array2D<float>& real_out,
                                const TNT::Array2D<float>& imaginary_out) const;
    // A new Ly x Lx grid holding `grid` in its top-left NRows x NCols corner,
    // zeros elsewhere.
    TNT::Array2D<float> zero_padded(const TNT::Array2D<float>& grid) const;

    // Squared frequency terms of the rows and columns of a shifted grid,
    // formed as (i - Ly/2)^2 dfy dfy and (j - Lx/2)^2 dfx dfx in single
    // precision, so that f(i, j) = sqrt(row_terms[i] + col_terms[j]).
    void shifted_frequency_terms(std::vector<float>& row_terms, std::vector<float>& col_terms) const;
    // out = in * weight(f) for every cell of a shifted spectrum, rows outer;
    // `in` and `out` may be the same grids.
    template <typename WeightOfFrequency>
    void weight_shifted_spectrum(const TNT::Array2D<float>& real, const TNT::Array2D<float>& imaginary,
                                 TNT::Array2D<float>& real_out, TNT::Array2D<float>& imaginary_out,
                                 WeightOfFrequency weight_of_frequency) const;

    // The one-sided radial spectrum of a centred 2D PSD: entries of the left
    // half and middle column up to the Nyquist frequency, twice the PSD,
    // sorted by frequency. Column and row offsets are taken about the given centres.
    void radial_spectrum_of(const TNT::Array2D<float>& psd_2d, float col_centre, float row_centre,
                            std::vector<float>& frequencies, std::vector<float>& psd) const;

    // The shifted spectrum of a detrended NRows x NCols grid, zero-padded to
    // Ly x Lx, shared by the Wiener and frequency-filter pipelines; the
    // caller's handle to the detrended grid is released.
    void shifted_spectrum_of(TNT::Array2D<float>& detrended, TNT::Array2D<float>& real_shifted,
                             TNT::Array2D<float>& imaginary_shifted, bool report_lines) const;
    // Back from a weighted shifted spectrum to a raster: unshift, inverse,
    // divide by Lx Ly, add the plane; nodata cells of the DEM stay nodata.
    // The caller's handles to the weighted grids are released.
    QelRaster filtered_raster_from(TNT::Array2D<float>& real_filt, TNT::Array2D<float>& imaginary_filt,
                                   const TNT::Array2D<float>& trend, bool report_lines) const;

    // Applies an elliptical radial window of the given weight function of r / R.
    template <typename WeightOfRelativeRadius>
    void apply_elliptical_window(const TNT::Array2D<float>& data, TNT::Array2D<float>& windowed,
                                 TNT::Array2D<float>& window, WeightOfRelativeRadius weight_of_relative_radius);

    // Mean PSD and frequency per log bin of the radial spectrum (nodata -9999
    // for empty bins); the same bins for another vector through binned_means_of.
    void log_binned_radial_spectrum(float log_bin_width, std::vector<float>& mean_frequency,
                                    std::vector<float>& mean_psd) const;
    std::vector<float> binned_means_of(const std::vector<float>& values, float log_bin_width) const;

    // The random fractal surface of one background iteration, NRows x NCols,
    // scaled to the variance `target_variance` and raised above 0.
    TNT::Array2D<float> random_fractal_surface(float amplitude_exponent, float target_variance) const;
    // The 2D PSD of one background surface as the DEM's own analysis sees it:
    // detrended, windowed, zero-padded, transformed and centred.
    TNT::Array2D<float> background_surface_PSD(const TNT::Array2D<float>& surface, int window_option) const;
    // The unnormalised inverse of the scaled spectrum of random values that
    // replaces RasterData in the fractal-surface methods.
    TNT::Array2D<float> fractal_surface_grid(float beta);
};

template <typename WeightOfFrequency>
void QelRasterSpectral::weight_shifted_spectrum(const TNT::Array2D<float>& real, const TNT::Array2D<float>& imaginary,
                                                TNT::Array2D<float>& real_out, TNT::Array2D<float>& imaginary_out,
                                                WeightOfFrequency weight_of_frequency) const
{
  require_spectrum_grids("weighting of a spectrum", real, imaginary, real_out, imaginary_out);
  std::vector<float> row_terms, col_terms;
  shifted_frequency_terms(row_terms, col_terms);
  for (int i = 0; i < Ly; ++i)
  {
    const float* re = real[i];
    const float* im = imaginary[i];
    float* re_out = real_out[i];
    float* im_out = imaginary_out[i];
    for (int j = 0; j < Lx; ++j)
    {
      const float weight = weight_of_frequency(std::sqrt(row_terms[i] + col_terms[j]));
      re_out[j] = re[j] * weight;
      im_out[j] = im[j] * weight;
    }
  }
}

#endif
