// QelRasterSpectral: construction, the transform constants, the forward and
// inverse 2D DFTs through FFTW3, the centring shift, plane removal and the
// 2D and radial power spectra that every frequency-domain operation of the
// class is assembled from.
#include "spectral/QelRasterSpectral.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <fftw3.h>
#include <jama_lu.h>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
// The smallest power of two not below n (1 for n <= 1).
int power_of_two_not_below(int n)
{
  // The 64-bit counter lets the doubling pass 2^30 without signed overflow, so the loop ends for
  // every int n. For n = 5 it goes 1, 2, 4, 8 and stops at 8; for n = 8 it also stops at 8, so a
  // side that is already a power of two is not enlarged.
  std::int64_t size = 1;
  while (size < n)
    size *= 2;
  return static_cast<int>(size);
}

// One FFTW plan with its two buffers. The plan is made first, since
// FFTW_MEASURE overwrites both buffers while it measures; plan and buffers
// are released when the object goes, and before any fatal stop.
class FftwTransform
{
  public:
    // The product is formed in std::size_t, because rows * cols in int could overflow on a large
    // grid before it reached the allocation size.
    FftwTransform(int rows, int cols, int sign) : Cells(static_cast<std::size_t>(rows) * cols)
    {
      // fftw_malloc returns memory aligned for FFTW's vector code, and it must be paired with
      // fftw_free, as release() does. Two separate buffers make this an out-of-place transform.
      Input = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * Cells));
      Output = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * Cells));
      if (Input == nullptr || Output == nullptr)
        stop("\nFATAL ERROR: not enough memory for a Fourier transform of " + std::to_string(rows) + " x " +
             std::to_string(cols) + " cells");
      // FFTW's own sign convention is -1 for forward and +1 for backward, so the callers' checked
      // `direction` goes in unchanged. The data are row-major with rows as the slow dimension,
      // which is why the sides are passed as rows, then cols.
      Plan = fftw_plan_dft_2d(rows, cols, Input, Output, sign, FFTW_MEASURE);
      if (Plan == nullptr)
        stop("\nFATAL ERROR: FFTW could not plan a transform of " + std::to_string(rows) + " x " +
             std::to_string(cols) + " cells");
    }
    ~FftwTransform() { release(); }
    // Copying is forbidden because two objects holding the same raw plan and buffers would both
    // destroy them.
    FftwTransform(const FftwTransform&) = delete;
    FftwTransform& operator=(const FftwTransform&) = delete;

    // The caller fills cell (i, j) at index i * cols + j, then calls execute(), then reads
    // output() with the same indexing. The pointers are valid only while this object lives.
    fftw_complex* input() { return Input; }
    const fftw_complex* output() const { return Output; }
    void execute() { fftw_execute(Plan); }

  private:
    // A constructor that does not finish never runs its destructor, so whatever was acquired so
    // far has to be released here before the fatal call.
    [[noreturn]] void stop(const std::string& message)
    {
      release();
      qel_fatal(message);
    }
    // Works on a half-built object too: the members start as null and each one is tested, so a
    // failed second allocation frees just the first buffer. Setting them back to null makes a
    // second call do nothing.
    void release()
    {
      if (Plan != nullptr)
        fftw_destroy_plan(Plan);
      if (Input != nullptr)
        fftw_free(Input);
      if (Output != nullptr)
        fftw_free(Output);
      Plan = nullptr;
      Input = Output = nullptr;
    }

    std::size_t Cells;
    fftw_complex* Input = nullptr;
    fftw_complex* Output = nullptr;
    fftw_plan Plan = nullptr;
};

// The two direction checks come first in every transform, so a caller that mixes up forward and
// inverse is stopped before any buffer is allocated or planned.
void require_forward(int direction)
{
  if (direction != -1)
    qel_fatal("\nFATAL ERROR: for the tranform direction\n\t -1 = FORWARD \n\t");
}

void require_inverse(int direction)
{
  if (direction != 1)
    qel_fatal("\nFATAL ERROR: for the tranform direction\n\t 1 = INVERSE \n\t");
}

// The real parts of a finished inverse transform, row by row.
void copy_real_parts(const FftwTransform& transform, TNT::Array2D<float>& output, int rows, int cols)
{
  // Only element 0 of each pair, the real part, is kept. The imaginary part is dropped, which
  // loses nothing but rounding noise when the spectrum has the symmetry of a real surface.
  const fftw_complex* result = transform.output();
  for (int i = 0; i < rows; ++i)
  {
    float* out = output[i];
    const fftw_complex* row = result + static_cast<std::size_t>(i) * cols;
    for (int j = 0; j < cols; ++j)
      out[j] = static_cast<float>(row[j][0]);
  }
}

// out[r(i)][c(j)] = in[i][j] with r(i) = (i + row_offset) mod rows and
// c(j) = (j + col_offset) mod cols: each row moves as two contiguous runs.
void circular_shift(const TNT::Array2D<float>& in, TNT::Array2D<float>& out, int row_offset, int col_offset)
{
  // The two arrays must be distinct, since a row written early may still be needed as a source
  // later, and col_offset must lie in 0 ... cols. With cols = 8 and col_offset = 4, source columns
  // 0-3 land in 4-7 and columns 4-7 land in 0-3.
  const int rows = in.dim1();
  const int cols = in.dim2();
  for (int i = 0; i < rows; ++i)
  {
    const float* source = in[i];
    float* target = out[(i + row_offset) % rows];
    std::copy(source, source + (cols - col_offset), target + col_offset);
    std::copy(source + (cols - col_offset), source + cols, target);
  }
}
}  // namespace

// ===========================================================================
// Construction
// ===========================================================================

void QelRasterSpectral::set_transform_sizes()
{
  // Rows determine Ly and columns Lx, each on its own, so the padded grid need not be square: 300
  // x 700 cells become Ly = 512 and Lx = 1024.
  Ly = power_of_two_not_below(NRows);
  Lx = power_of_two_not_below(NCols);
}

// Has to run after the base class has stored NRows, NCols and DataResolution, which is why each
// `create` that loads a grid calls it last.
void QelRasterSpectral::set_transform_constants()
{
  set_transform_sizes();
  // The frequency step comes from the padded side, not the data side. With Lx = 512 and a cell
  // size of 2, dfx = 1/1024 and the Nyquist frequency is 1/4, which is exactly Lx / 2 = 256 steps
  // from zero.
  dfx = 1.0f / (static_cast<float>(Lx) * DataResolution);
  dfy = 1.0f / (static_cast<float>(Ly) * DataResolution);
  NyquistFrequency = 1.0f / (2.0f * DataResolution);
  // This is the sum of squared weights when every data cell has weight 1, so it counts the
  // unpadded cells. The product is taken in 64 bits because NRows * NCols can exceed an int.
  WSS = static_cast<float>(static_cast<std::int64_t>(NRows) * NCols);
}

QelRasterSpectral& QelRasterSpectral::operator=(const QelRasterSpectral& other)
{
  // Assignment goes through `create`, so the transform sizes and constants are worked out again
  // for the new grid. Self-assignment is skipped.
  if (&other != this)
    create(grid_header(other), other.RasterData);
  return *this;
}

// Sets neither a grid nor transform constants; another `create` has to run before any transform
// can be used.
void QelRasterSpectral::create()
{
  qel_warning_stream() << "QelRasterSpectral line 63 You need to initialize with a filename!" << std::endl;
}

void QelRasterSpectral::create(std::string base_name, std::string extension, const QelRasterReading& reading)
{
  QelRaster::read_raster(base_name, extension, reading);
  set_transform_constants();
}

void QelRasterSpectral::create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                               TNT::Array2D<float> data)
{
  // The stated size is compared with the array before the base class takes it, because NRows and
  // NCols later drive loops that index the data through raw row pointers.
  if (data.dim1() != nrows || data.dim2() != ncols)
    qel_fatal("dimension of data is not the same as stated in NRows!");
  QelRaster::create(nrows, ncols, xmin, ymin, cellsize, ndv, data);
  set_transform_constants();
}

void QelRasterSpectral::create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                               TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing)
{
  QelRaster::create(nrows, ncols, xmin, ymin, cellsize, ndv, data, georeferencing);
  set_transform_constants();
}

void QelRasterSpectral::create(const QelGridHeader& header, TNT::Array2D<float> data)
{
  QelRaster::create(header, data);
  set_transform_constants();
}

void QelRasterSpectral::create(int order, float cellsize, float ndv)
{
  // Order 10 gives a 1024 x 1024 grid. As the side is already a power of two, Ly = NRows and Lx =
  // NCols and no padding is added. The order must not exceed 30, or the side no longer fits an
  // int.
  const int n = static_cast<int>(std::pow(2.0, order));
  qel_notice_stream() << "You are making an QelSpectralRaster with an size of: " << n;
  TNT::Array2D<float> nodata_grid(n, n, ndv);
  QelRaster::create(n, n, 0.0f, 0.0f, cellsize, ndv, nodata_grid, false);
  set_transform_constants();
  qel_notice_stream() << "Created square raster with NRows = " << NRows << " and Ly: " << Ly << std::endl
                      << "NCols: " << NCols << " and Lx: " << Lx << std::endl;
}

void QelRasterSpectral::create(const QelRaster& raster)
{
  QelRaster::create(raster.grid_header(), raster.get_RasterData_shared());
  set_transform_constants();
  qel_notice_stream() << "Loaded a spectralreaster from another raster. The values are: " << std::endl
                      << "NRows = " << NRows << std::endl
                      << "NCols = " << NCols << std::endl
                      << "XMinimum = " << XMinimum << std::endl
                      << "YMinimum = " << YMinimum << std::endl
                      << "DataResolution =" << DataResolution << std::endl
                      << "NoDataValue = " << NoDataValue << std::endl
                      << "Ly = " << Ly << std::endl
                      << "Lx = " << Lx << std::endl
                      << "dfx = " << dfx << std::endl
                      << "dfy = " << dfy << std::endl
                      << "WSS= " << WSS << std::endl;
}

// ===========================================================================
// Grid helpers
// ===========================================================================

void QelRasterSpectral::require_grid_size(const char* what, int grid_rows, int grid_cols, int rows, int cols)
{
  // Stops on a mismatch before any cell is touched: the loops that follow use raw row pointers,
  // which carry no bounds check of their own.
  if (grid_rows != rows || grid_cols != cols)
    qel_fatal(std::string("\nFATAL ERROR: QelRasterSpectral ") + what + " needs a grid of " +
              std::to_string(rows) + " x " + std::to_string(cols) + " cells, not " + std::to_string(grid_rows) +
              " x " + std::to_string(grid_cols));
}

void QelRasterSpectral::require_spectrum_grids(const char* what, const TNT::Array2D<float>& real,
                                               const TNT::Array2D<float>& imaginary,
                                               const TNT::Array2D<float>& real_out,
                                               const TNT::Array2D<float>& imaginary_out) const
{
  // Iterating over pointers checks the four grids in one loop without making array handles for
  // them.
  for (const TNT::Array2D<float>* grid : {&real, &imaginary, &real_out, &imaginary_out})
    require_grid_size(what, grid->dim1(), grid->dim2(), Ly, Lx);
}

TNT::Array2D<float> QelRasterSpectral::zero_padded(const TNT::Array2D<float>& grid) const
{
  require_grid_size("zero padding", grid.dim1(), grid.dim2(), NRows, NCols);
  // The data keep their indices in the top left corner and the zeros fill the rows below and the
  // columns to the right. A 3 x 5 grid becomes 4 x 8, with row 3 and columns 5-7 zero.
  TNT::Array2D<float> padded(Ly, Lx, 0.0f);
  for (int i = 0; i < NRows; ++i)
    std::copy(grid[i], grid[i] + NCols, padded[i]);
  return padded;
}

// Splits the squared radial frequency into a row part and a column part, so that f^2 at cell (i,
// j) is row_terms[i] + col_terms[j]. The terms fit a spectrum in the layout made by
// `shift_spectrum`, with zero frequency at row Ly / 2 and column Lx / 2.
void QelRasterSpectral::shifted_frequency_terms(std::vector<float>& row_terms, std::vector<float>& col_terms) const
{
  row_terms.resize(static_cast<std::size_t>(Ly));
  col_terms.resize(static_cast<std::size_t>(Lx));
  for (int i = 0; i < Ly; ++i)
  {
    // 64 bits are needed for the square: with Ly = 131072 the first offset is -65536, whose square
    // is 2^32. For Ly = 8 the offsets run from -4 to 3.
    const std::int64_t offset = i - Ly / 2;
    row_terms[i] = static_cast<float>(offset * offset) * dfy * dfy;
  }
  for (int j = 0; j < Lx; ++j)
  {
    const std::int64_t offset = j - Lx / 2;
    col_terms[j] = static_cast<float>(offset * offset) * dfx * dfx;
  }
}

// ===========================================================================
// Transforms
// ===========================================================================

void QelRasterSpectral::dfftw2D_fwd(TNT::Array2D<float>& input, TNT::Array2D<float>& real,
                                    TNT::Array2D<float>& imaginary, int direction) const
{
  // The result is unshifted, with zero frequency at [0][0], and unscaled, so that cell holds the
  // plain sum of the input. The input is fully copied into the buffer before any output is
  // written.
  require_forward(direction);
  require_grid_size("forward transform", input.dim1(), input.dim2(), Ly, Lx);
  require_grid_size("forward transform", real.dim1(), real.dim2(), Ly, Lx);
  require_grid_size("forward transform", imaginary.dim1(), imaginary.dim2(), Ly, Lx);

  FftwTransform transform(Ly, Lx, direction);
  fftw_complex* buffer = transform.input();
  for (int i = 0; i < Ly; ++i)
  {
    const float* in = input[i];
    fftw_complex* row = buffer + static_cast<std::size_t>(i) * Lx;
    for (int j = 0; j < Lx; ++j)
    {
      row[j][0] = in[j];
      row[j][1] = 0.0;
    }
  }
  transform.execute();
  const fftw_complex* result = transform.output();
  for (int i = 0; i < Ly; ++i)
  {
    float* re = real[i];
    float* im = imaginary[i];
    const fftw_complex* row = result + static_cast<std::size_t>(i) * Lx;
    for (int j = 0; j < Lx; ++j)
    {
      re[j] = static_cast<float>(row[j][0]);
      im[j] = static_cast<float>(row[j][1]);
    }
  }
}

// Expects zero frequency at [0][0], so a centred spectrum must first go through
// `shift_spectrum_inv`. FFTW does not normalise: a forward and an inverse transform in a row
// return the surface multiplied by Lx * Ly, for example by 32 on a 4 x 8 grid, and the caller has
// to divide.
void QelRasterSpectral::dfftw2D_inv(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                    TNT::Array2D<float>& output, int direction) const
{
  require_inverse(direction);
  require_grid_size("inverse transform", real.dim1(), real.dim2(), Ly, Lx);
  require_grid_size("inverse transform", imaginary.dim1(), imaginary.dim2(), Ly, Lx);
  require_grid_size("inverse transform", output.dim1(), output.dim2(), Ly, Lx);

  FftwTransform transform(Ly, Lx, direction);
  fftw_complex* buffer = transform.input();
  for (int i = 0; i < Ly; ++i)
  {
    const float* re = real[i];
    const float* im = imaginary[i];
    fftw_complex* row = buffer + static_cast<std::size_t>(i) * Lx;
    for (int j = 0; j < Lx; ++j)
    {
      row[j][0] = re[j];
      row[j][1] = im[j];
    }
  }
  transform.execute();
  copy_real_parts(transform, output, Ly, Lx);
}

// Same transform, layout and missing scale factor as `dfftw2D_inv`, for a spectrum held as one
// complex array instead of two real ones.
void QelRasterSpectral::dfftw2D_inv_complex(TNT::Array2D<std::complex<float>>& input, TNT::Array2D<float>& output,
                                            int direction) const
{
  require_inverse(direction);
  qel_notice_stream() << "  Running 2D discrete INVERSE fast fourier transform..." << std::endl;
  require_grid_size("inverse transform", input.dim1(), input.dim2(), Ly, Lx);
  require_grid_size("inverse transform", output.dim1(), output.dim2(), Ly, Lx);

  FftwTransform transform(Ly, Lx, direction);
  fftw_complex* buffer = transform.input();
  for (int i = 0; i < Ly; ++i)
  {
    const std::complex<float>* in = input[i];
    fftw_complex* row = buffer + static_cast<std::size_t>(i) * Lx;
    for (int j = 0; j < Lx; ++j)
    {
      row[j][0] = in[j].real();
      row[j][1] = in[j].imag();
    }
  }
  transform.execute();
  copy_real_parts(transform, output, Ly, Lx);
}

// ===========================================================================
// Centring shift
// ===========================================================================

// The forward shift moves by ceil(n / 2), the inverse by floor(n / 2); on the
// even sides of a power-of-two grid both are the same permutation.
void QelRasterSpectral::shift_spectrum(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                       TNT::Array2D<float>& real_out, TNT::Array2D<float>& imaginary_out) const
{
  require_spectrum_grids("shift", real, imaginary, real_out, imaginary_out);
  // With Ly = 8 the offset is 4, so zero frequency moves from row 0 to row 4, which is Ly / 2, the
  // centre that `shifted_frequency_terms` and `calculate_radial_PSD` count from.
  const int row_offset = (Ly + 1) / 2;
  const int col_offset = (Lx + 1) / 2;
  circular_shift(real, real_out, row_offset, col_offset);
  circular_shift(imaginary, imaginary_out, row_offset, col_offset);
}

void QelRasterSpectral::shift_spectrum_inv(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary,
                                           TNT::Array2D<float>& real_out, TNT::Array2D<float>& imaginary_out) const
{
  require_spectrum_grids("inverse shift", real, imaginary, real_out, imaginary_out);
  // Forward and inverse offsets add up to the full side, so applying both moves each row and
  // column by a multiple of the side and restores the original order.
  const int row_offset = Ly - (Ly + 1) / 2;
  const int col_offset = Lx - (Lx + 1) / 2;
  circular_shift(real, real_out, row_offset, col_offset);
  circular_shift(imaginary, imaginary_out, row_offset, col_offset);
}

void QelRasterSpectral::shift_spectrum(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary) const
{
  // `circular_shift` cannot work in place, so the result is built in temporaries and handed to the
  // caller's arrays only once both parts are done.
  TNT::Array2D<float> real_out(Ly, Lx, 0.0f);
  TNT::Array2D<float> imaginary_out(Ly, Lx, 0.0f);
  shift_spectrum(real, imaginary, real_out, imaginary_out);
  real = real_out;
  imaginary = imaginary_out;
}

void QelRasterSpectral::shift_spectrum_inv(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary) const
{
  TNT::Array2D<float> real_out(Ly, Lx, 0.0f);
  TNT::Array2D<float> imaginary_out(Ly, Lx, 0.0f);
  shift_spectrum_inv(real, imaginary, real_out, imaginary_out);
  real = real_out;
  imaginary = imaginary_out;
}

// ===========================================================================
// Plane removal
// ===========================================================================

// The normal equations are accumulated in double precision: single-precision
// sums over millions of cells lose the elevations they add and tilt the plane.
void QelRasterSpectral::detrend2D(TNT::Array2D<float>& elevation, TNT::Array2D<float>& detrended,
                                  TNT::Array2D<float>& trend) const
{
  // Fits z = a * x + b * y + c by least squares, with x the column index and y the row index in
  // cells rather than map units, then writes the plane to `trend` and the residual to `detrended`.
  require_grid_size("detrend2D", elevation.dim1(), elevation.dim2(), NRows, NCols);
  require_grid_size("detrend2D", detrended.dim1(), detrended.dim2(), NRows, NCols);
  require_grid_size("detrend2D", trend.dim1(), trend.dim2(), NRows, NCols);
  const float nodata = static_cast<float>(NoDataValue);

  qel_notice_stream() << "QRS Line 736" << std::endl;
  double sum_xx = 0, sum_xy = 0, sum_x = 0, sum_yy = 0, sum_y = 0, count = 0;
  double sum_xz = 0, sum_yz = 0, sum_z = 0;
  for (int i = 0; i < NRows; ++i)
  {
    const float* row = elevation[i];
    const double y = i;
    for (int j = 0; j < NCols; ++j)
    {
      const float z = row[j];
      // The negated test also rejects NaN, which a plain z <= 0 would let through into the sums.
      // Cells at or below zero take no part in the fit, though the plane is still subtracted from
      // them below.
      if (z == nodata || !(z > 0.0f))
        continue;
      const double x = j;
      sum_xx += x * x;
      sum_xy += x * y;
      sum_x += x;
      sum_yy += y * y;
      sum_y += y;
      count += 1;
      sum_xz += x * z;
      sum_yz += y * z;
      sum_z += z;
    }
  }

  qel_notice_stream() << "QRS Line 764" << std::endl;
  TNT::Array2D<double> normal(3, 3);
  // Each matrix row is one normal equation, for a, b and c in turn, so the unknowns come out of
  // the solver in that order. The matrix is symmetric, and its last entry is the number of cells
  // used.
  normal[0][0] = sum_xx;
  normal[0][1] = sum_xy;
  normal[0][2] = sum_x;
  normal[1][0] = sum_xy;
  normal[1][1] = sum_yy;
  normal[1][2] = sum_y;
  normal[2][0] = sum_x;
  normal[2][1] = sum_y;
  normal[2][2] = count;
  TNT::Array1D<double> right_side(3);
  right_side[0] = sum_xz;
  right_side[1] = sum_yz;
  right_side[2] = sum_z;
  JAMA::LU<double> lu(normal);
  qel_notice_stream() << "QRS Line 770" << std::endl;

  // Fewer than three cells, or all of them on one line, fix no plane: the
  // surface is then left as it is (a zero trend).
  double a = 0, b = 0, c = 0;
  bool solved = false;
  // This test must precede the solve, since JAMA returns an empty array for a singular matrix and
  // indexing it would read outside it. With no usable cell the matrix is all zeros and the branch
  // is skipped.
  if (lu.isNonsingular())
  {
    const TNT::Array1D<double> plane = lu.solve(right_side);
    // The singularity test looks for a pivot of exactly zero, so a nearly singular system can pass
    // it and still overflow. The coefficients are taken over only when all three are finite,
    // otherwise they stay zero.
    solved = std::isfinite(plane[0]) && std::isfinite(plane[1]) && std::isfinite(plane[2]);
    if (solved)
    {
      a = plane[0];
      b = plane[1];
      c = plane[2];
    }
  }
  if (!solved)
    qel_warning_stream() << "Warning: detrend2D found no plane (fewer than three cells above 0, or all on one line);"
                         << " the trend is taken as zero." << std::endl;

  qel_notice_stream() << "QRS Line 773" << std::endl;
  for (int i = 0; i < NRows; ++i)
  {
    const float* z = elevation[i];
    float* plane_row = trend[i];
    float* residual = detrended[i];
    for (int j = 0; j < NCols; ++j)
    {
      plane_row[j] = static_cast<float>(a * j + b * i + c);
      // No-data cells get a residual of 0, so the no-data value does not enter a later transform
      // as a huge spike. `trend` is filled there as well, with the plane's value.
      residual[j] = (z[j] != nodata) ? z[j] - plane_row[j] : 0.0f;
    }
  }
}

// ===========================================================================
// Power spectra
// ===========================================================================

void QelRasterSpectral::calculate_2D_PSD(TNT::Array2D<float>& real, TNT::Array2D<float>& imaginary)
{
  require_grid_size("calculate_2D_PSD", real.dim1(), real.dim2(), Ly, Lx);
  require_grid_size("calculate_2D_PSD", imaginary.dim1(), imaginary.dim2(), Ly, Lx);
  // Dividing by WSS * Lx * Ly makes the cells of the spectrum add up to the sum of squared heights
  // over WSS. For a 4 x 4 surface of ones the zero-frequency term is 16, its power 256 and the
  // divisor 16 * 16, giving 1, the mean square. The sides are multiplied as floats to avoid int
  // overflow.
  const float divisor = WSS * (static_cast<float>(Lx) * static_cast<float>(Ly));
  // Without window weights (WSS 0) the periodogram has no normaliser.
  const bool normalisable = (divisor != 0.0f);
  TNT::Array2D<float> psd(Ly, Lx);
  for (int i = 0; i < Ly; ++i)
  {
    const float* re = real[i];
    const float* im = imaginary[i];
    float* out = psd[i];
    for (int j = 0; j < Lx; ++j)
    {
      // Squaring in double keeps large amplitudes, such as the zero-frequency term, from
      // overflowing or losing digits before the division.
      const double power = static_cast<double>(re[j]) * re[j] + static_cast<double>(im[j]) * im[j];
      out[j] = normalisable ? static_cast<float>(power / divisor) : static_cast<float>(NoDataValue);
    }
  }
  // P_DFT has the same layout as the spectra passed in: it is centred only if they were shifted
  // first.
  P_DFT = psd;
}

void QelRasterSpectral::radial_spectrum_of(const TNT::Array2D<float>& psd_2d, float col_centre, float row_centre,
                                           std::vector<float>& frequencies, std::vector<float>& psd) const
{
  require_grid_size("radial spectrum", psd_2d.dim1(), psd_2d.dim2(), Ly, Lx);
  const int last_col = Lx / 2;
  const std::size_t n_entries = static_cast<std::size_t>(Ly) * (last_col + 1);
  std::vector<float> unsorted_frequencies(n_entries, 0.0f);
  std::vector<float> unsorted_psd(n_entries, 0.0f);

  // The column part of f^2 is the same in every row, so it is computed once and the inner loop
  // only adds the row part.
  std::vector<float> col_terms(static_cast<std::size_t>(last_col) + 1);
  for (int k = 0; k <= last_col; ++k)
  {
    const float x = (static_cast<float>(k) - col_centre) * dfx;
    col_terms[k] = x * x;
  }
  std::size_t next = 0;
  for (int j = 0; j < Ly; ++j)
  {
    const float y = (static_cast<float>(j) - row_centre) * dfy;
    const float y_term = y * y;
    const float* row = psd_2d[j];
    for (int k = 0; k <= last_col; ++k)
    {
      const float f = std::sqrt(col_terms[k] + y_term);
      // Keeps the cells inside the circle of radius NyquistFrequency. With Lx = Ly = 8, equal
      // steps and the centre at (4, 4), the cell (4, 0) lies 4 steps out, right on the limit,
      // while the corner (0, 0) at about 5.66 steps is left out.
      if (f <= NyquistFrequency)
      {
        unsorted_frequencies[next] = f;
        unsorted_psd[next] = 2.0f * row[k];
        ++next;
      }
    }
  }

  std::vector<std::size_t> permutation;
  // The permutation found while sorting the frequencies is applied to the power values, so entry i
  // of both outputs still describes the same cell.
  matlab_float_sort(unsorted_frequencies, frequencies, permutation);
  matlab_float_reorder(unsorted_psd, permutation, psd);
}

void QelRasterSpectral::calculate_radial_PSD()
{
  // Needs P_DFT filled by `calculate_2D_PSD` from shifted spectra, because distances are measured
  // from (Lx / 2, Ly / 2), where `shift_spectrum` puts zero frequency.
  radial_spectrum_of(P_DFT, static_cast<float>(Lx) * 0.5f, static_cast<float>(Ly) * 0.5f, RadialFrequency,
                     RadialPSD);
}
