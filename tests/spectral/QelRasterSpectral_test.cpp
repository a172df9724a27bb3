// QelRasterSpectral: the transform constants, construction, the forward and
// inverse DFTs (identities, pure sinusoids, a direct DFT on a tiny grid), the
// centring shift, plane removal and the 2D and radial power spectra.
#include "spectral/QelRasterSpectral.hpp"
#include "TestSpectral.hpp"
#include "TestReports.hpp"
#include "TestSupport.hpp"

#include <cmath>
#include <complex>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using qeltest::silently;
using qeltest::spectral_of;

namespace
{
// Marks cells without data. It must lie well outside the elevations and noise used below, since
// the detrending tests tell holes from data by this exact value.
constexpr float Ndv = -9999.0f;
constexpr double TwoPi = 6.283185307179586;

using CellFunction = std::function<float(int, int)>;

// Calls `value` once per cell, row by row from the top left. The order matters when the function
// carries state: a random generator then gives the same grid for the same seed and shape.
TNT::Array2D<float> grid_from(int rows, int cols, const CellFunction& value)
{
  TNT::Array2D<float> grid(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      grid[r][c] = value(r, c);
  return grid;
}

// Draws from -1 up to but not including 1, with a generator local to the call, so no test depends
// on which tests ran before it. The seed fixes the engine's output, while the distribution may
// differ between standard libraries; the tests therefore check identities rather than stored
// values.
TNT::Array2D<float> random_grid(int rows, int cols, unsigned seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  return grid_from(rows, cols, [&](int, int) { return uniform(generator); });
}

// Position of the largest value of a grid.
void argmax(const TNT::Array2D<float>& grid, int& row, int& col)
{
  // Starting at (0, 0) requires a grid with at least one cell. The strict comparison keeps the
  // first of equal maxima in row order, so for a real signal with two mirrored peaks either one
  // may be reported, depending on rounding.
  row = col = 0;
  for (int r = 0; r < grid.dim1(); ++r)
    for (int c = 0; c < grid.dim2(); ++c)
      if (grid[r][c] > grid[row][col])
      {
        row = r;
        col = c;
      }
}
}  // namespace

// ===========================================================================
// Transform constants and construction
// ===========================================================================

TEST(QelRasterSpectralConstants, TransformGridIsThePowerOfTwoNotBelowEachSide)
{
  // The side lengths and cell size that go in, and the transform sides expected for them.
  struct Case
  {
    int rows, cols;
    float res;
    int Ly, Lx;
  };
  // The sides round up independently: 1000 becomes 1024 while 1500 becomes 2048. An exact power
  // stays as it is (1024), one cell more doubles it (1025 becomes 2048), and a single row or
  // column stays 1, which is two to the power zero.
  const std::vector<Case> cases = {
      {1000, 1500, 10.0f, 1024, 2048}, {1024, 1024, 2.0f, 1024, 1024}, {1, 7, 1.0f, 1, 8},
      {1025, 3, 1.0f, 2048, 4},        {2, 1, 1.0f, 2, 1},
  };
  for (const Case& c : cases)
  {
    const QelRasterSpectral raster = spectral_of(c.rows, c.cols, c.res, [](int, int) { return 1.0f; });
    EXPECT_EQ(raster.get_Ly(), c.Ly) << c.rows;
    EXPECT_EQ(raster.get_Lx(), c.Lx) << c.cols;
    // The frequency step follows from the padded side, not from the data side: 1500 columns of 10
    // m give 1 / (2048 * 10), not 1 / 15000.
    EXPECT_FLOAT_EQ(raster.get_dfx(), 1.0f / (c.Lx * c.res));
    EXPECT_FLOAT_EQ(raster.get_dfy(), 1.0f / (c.Ly * c.res));
    EXPECT_FLOAT_EQ(raster.get_NyquistFrequency(), 1.0f / (2.0f * c.res));
    // Without a window the sum of squared weights is the number of data cells, padding excluded.
    // For 1000 x 1500 that is 1500000, which single precision still holds exactly.
    EXPECT_EQ(raster.get_WSS(), static_cast<float>(c.rows * c.cols));
  }
  const QelRasterSpectral ten_metres = spectral_of(1000, 1500, 10.0f, [](int, int) { return 1.0f; });
  // Literal values for the first case, so that a mistake shared by the formulas above and the
  // class would still show: 2048 * 10 = 20480 and 1024 * 10 = 10240, with Nyquist at 1 / 20.
  EXPECT_FLOAT_EQ(ten_metres.get_dfx(), 1.0f / 20480.0f);
  EXPECT_FLOAT_EQ(ten_metres.get_dfy(), 1.0f / 10240.0f);
  EXPECT_FLOAT_EQ(ten_metres.get_NyquistFrequency(), 0.05f);
}

TEST(QelRasterSpectralConstruction, FromARasterCopiesHeaderMapAndAnIndependentGrid)
{
  const std::map<std::string, std::string> map = {{"ENVI_map_info", "{UTM, 1, 1, 500, 1000, 10, 10, 16, North}"},
                                                  {"ENVI_coordinate_system", "PROJCS[]"}};
  // Each cell holds ten times its row plus its column, so a transposed or shifted copy would show:
  // cell (2, 4) is 24.
  QelRaster source(3, 5, 500.0f, 970.0f, 10.0f, -9999.0f, grid_from(3, 5, [](int r, int c) {
                     return static_cast<float>(10 * r + c);
                   }),
                   map);
  QelRasterSpectral spectral;
  const std::string out = qeltest::noticed([&] { spectral.create(source); });
  // Position 0 means that the report has to begin with this sentence, while the header lines
  // checked next may stand anywhere after it.
  EXPECT_EQ(out.find("Loaded a spectralreaster from another raster."), 0u);
  // The 3 x 5 raster pads to 4 x 8, yet WSS is 15, the count of its own cells. The uneven spacing
  // around the equals signs is part of the expected text.
  for (const char* line : {"NRows = 3\n", "NCols = 5\n", "XMinimum = 500\n", "YMinimum = 970\n",
                           "DataResolution =10\n", "NoDataValue = -9999\n", "Ly = 4\n", "Lx = 8\n", "WSS= 15\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;

  EXPECT_EQ(spectral.get_GeoReferencingStrings(), map);
  EXPECT_EQ(spectral.get_XMinimum(), 500.0f);
  EXPECT_EQ(spectral.get_data_element(2, 4), 24.0f);
  // TNT arrays share their storage when assigned, so a plain assignment of the grid would let this
  // write reach the spectral raster. The unchanged 24 shows that the cells were duplicated.
  source.set_data_element(2, 4, -1.0f);
  EXPECT_EQ(spectral.get_data_element(2, 4), 24.0f);
}

TEST(QelRasterSpectralConstruction, MessagesOfTheEmptyAndSquareCreates)
{
  QelRasterSpectral empty;
  // Creating without arguments only warns; it does not end the process, and the raster is left
  // with no rows.
  EXPECT_EQ(qeltest::warned([&] { empty.create(); }),
            "QelRasterSpectral line 63 You need to initialize with a filename!\n");
  EXPECT_EQ(empty.get_NRows(), 0);

  QelRasterSpectral square;
  // The first argument is an exponent: 3 gives a side of 2^3 = 8. As the side is already a power
  // of two, the transform grid has the same size.
  const std::string out = qeltest::noticed([&] { square.create(3, 2.0f, -9999.5f); });
  EXPECT_EQ(out, "You are making an QelSpectralRaster with an size of: 8Created square raster with NRows = 8 and "
                 "Ly: 8\nNCols: 8 and Lx: 8\n");
  // The header returns the whole number -9999, while the cells keep the fractional fill value they
  // were given.
  EXPECT_EQ(square.get_NoDataValue(), -9999);
  EXPECT_EQ(square.get_data_element(7, 7), -9999.5f);
  EXPECT_TRUE(square.get_GeoReferencingStrings().empty());
}

TEST(QelRasterSpectralConstruction, AGridOfTheWrongSizeIsFatal)
{
  struct Case
  {
    int rows, cols;
    bool with_map;
    std::string message;
  };
  // The grid is 3 x 3, so one case of each pair disagrees in rows and the other in columns. All of
  // them name NRows; only the form that takes a map has a different text for each dimension.
  const std::vector<Case> cases = {
      {4, 3, false, "dimension of data is not the same as stated in NRows!\n"},
      {3, 4, false, "dimension of data is not the same as stated in NRows!\n"},
      {4, 3, true, "QelRaster line 89 dimension of data is not the same as stated in NRows!\n"},
      {3, 4, true, "QelRaster line 94 dimension of data is not the same as stated in NRows!\n"},
  };
  for (const Case& c : cases)
  {
    // The failing constructor ends the process, so it has to run in a child, whose exit status and
    // output can then be examined without stopping the test program.
    const auto result = qeltest::run_in_child([&] {
      QelRasterSpectral raster;
      const TNT::Array2D<float> grid(3, 3, 1.0f);
      // The empty braces still select the overload with a map, which has its own size checks and
      // messages.
      if (c.with_map)
        raster.create(c.rows, c.cols, 0, 0, 1, Ndv, grid, {});
      else
        raster.create(c.rows, c.cols, 0, 0, 1, Ndv, grid);
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_output.find(c.message), std::string::npos) << result.standard_output;
  }
}

TEST(QelRasterSpectralConstruction, AssignmentRecomputesConstantsAndKeepsTheTargetsSpectra)
{
  // The target gets a spectrum of its own first, so that the assignment has something it could
  // overwrite. Its 4 x 4 grid gives 4 * (4 / 2 + 1) = 12 radial entries.
  QelRasterSpectral target = spectral_of(4, 4, 1.0f, [](int r, int c) { return static_cast<float>(r + c); });
  TNT::Array2D<float> real(4, 4, 1.0f), imaginary(4, 4, 0.0f);
  target.calculate_2D_PSD(real, imaginary);
  target.calculate_radial_PSD();
  // Held by value, because a reference into the target would follow any change made by the
  // assignment and the comparison would prove nothing.
  const std::vector<float> old_radial = target.get_RadialPSD();

  QelRasterSpectral source = spectral_of(5, 9, 2.0f, [](int, int) { return 3.0f; });
  // Sides 5 and 9 pad to 8 and 16, and with cells of 2 m dfx becomes 1 / 32.
  target = source;
  EXPECT_EQ(target.get_NRows(), 5);
  EXPECT_EQ(target.get_Lx(), 16);
  EXPECT_EQ(target.get_Ly(), 8);
  EXPECT_FLOAT_EQ(target.get_dfx(), 1.0f / 32.0f);
  // After an assignment the radial vectors still describe the former grid, here 12 entries against
  // the 72 that an 8 x 16 transform would have. Spectra must be calculated again before they are
  // read together with the new constants.
  EXPECT_EQ(target.get_RadialPSD(), old_radial);
  source.set_data_element(0, 0, 7.0f);
  EXPECT_EQ(target.get_data_element(0, 0), 3.0f);
}

// ===========================================================================
// Transforms
// ===========================================================================

TEST(QelRasterSpectralTransforms, ForwardThenInverseReturnsTheGridTimesTheCellCount)
{
  // Each side is a power of two, so the transform grid equals the data grid and needs no padding.
  // The shapes cover wide, square, single-row and very narrow grids.
  for (const auto& size : std::vector<std::pair<int, int>>{{16, 32}, {64, 64}, {1, 8}, {128, 2}})
  {
    const int rows = size.first, cols = size.second;
    QelRasterSpectral raster(rows, cols, 0, 0, 1, Ndv, random_grid(rows, cols, 7u));
    TNT::Array2D<float> input = raster.get_RasterData();
    TNT::Array2D<float> real(rows, cols), imaginary(rows, cols), output(rows, cols);
    // FFTW's signs: -1 is forward, 1 is inverse. Neither direction normalises, so the round trip
    // multiplies by the number of cells, 512 for 16 x 32, and the check divides by it.
    raster.dfftw2D_fwd(input, real, imaginary, -1);
    raster.dfftw2D_inv(real, imaginary, output, 1);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        ASSERT_NEAR(output[r][c] / static_cast<float>(rows * cols), input[r][c], 1e-6) << rows << "x" << cols;
  }
}

TEST(QelRasterSpectralTransforms, ConstantGridHasOnlyTheZeroFrequency)
{
  QelRasterSpectral raster = spectral_of(8, 16, 1.0f, [](int, int) { return 2.5f; });
  TNT::Array2D<float> input = raster.get_RasterData();
  TNT::Array2D<float> real(8, 16), imaginary(8, 16);
  raster.dfftw2D_fwd(input, real, imaginary, -1);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 16; ++c)
    {
      // The zero frequency collects the plain sum of the grid, 2.5 * 128 = 320. It sits at (0, 0)
      // because the spectrum has not been shifted to the centre.
      EXPECT_NEAR(real[r][c], (r == 0 && c == 0) ? 2.5f * 8 * 16 : 0.0f, 1e-4);
      EXPECT_NEAR(imaginary[r][c], 0.0f, 1e-4);
    }
}

// The FFTW sign convention: forward F(u, v) = sum f(y, x) exp(-2 pi i (u y / Ly + v x / Lx)).
TEST(QelRasterSpectralTransforms, ForwardMatchesADirectDFTOnATinyGrid)
{
  // Unequal sides reveal swapped axes, and the small size keeps the direct sum cheap: 32 outputs
  // of 32 terms each.
  const int rows = 4, cols = 8;
  QelRasterSpectral raster(rows, cols, 0, 0, 1, Ndv, random_grid(rows, cols, 11u));
  TNT::Array2D<float> input = raster.get_RasterData();
  TNT::Array2D<float> real(rows, cols), imaginary(rows, cols);
  raster.dfftw2D_fwd(input, real, imaginary, -1);
  for (int u = 0; u < rows; ++u)
    for (int v = 0; v < cols; ++v)
    {
      // Summed in double precision, so the tolerance of 1e-5 is left for the single-precision
      // transform.
      std::complex<double> sum = 0.0;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
          sum += static_cast<double>(input[y][x]) *
                 std::exp(std::complex<double>(0.0, -TwoPi * (static_cast<double>(u * y) / rows +
                                                              static_cast<double>(v * x) / cols)));
      EXPECT_NEAR(real[u][v], sum.real(), 1e-5) << u << "," << v;
      EXPECT_NEAR(imaginary[u][v], sum.imag(), 1e-5) << u << "," << v;
    }
}

// cos(2 pi (kx x / Lx + ky y / Ly)) puts Lx Ly / 2 at (ky, kx) and its mirror.
TEST(QelRasterSpectralTransforms, PureCosineTransformsToItsTwoFrequencyCells)
{
  // Whole numbers of cycles in both directions, and different ones, keep the power from leaking
  // into neighbouring cells and make an exchange of rows and columns visible.
  const int rows = 16, cols = 32, ky = 3, kx = 5;
  QelRasterSpectral raster = spectral_of(rows, cols, 1.0f, [&](int r, int c) {
    return static_cast<float>(std::cos(TwoPi * (static_cast<double>(kx * c) / cols + static_cast<double>(ky * r) / rows)));
  });
  TNT::Array2D<float> input = raster.get_RasterData();
  TNT::Array2D<float> real(rows, cols), imaginary(rows, cols);
  raster.dfftw2D_fwd(input, real, imaginary, -1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
    {
      // A cosine is half the sum of two opposite complex waves, so each gets half of the 512
      // cells: 256 at (3, 5) and 256 at its mirror (13, 27).
      const bool peak = (r == ky && c == kx) || (r == rows - ky && c == cols - kx);
      EXPECT_NEAR(real[r][c], peak ? rows * cols / 2.0f : 0.0f, 1e-3) << r << "," << c;
    }
}

TEST(QelRasterSpectralTransforms, ComplexInverseEqualsTheTwoGridInverse)
{
  const int rows = 8, cols = 8;
  // The raster's own cells play no part here; it supplies the transform size.
  QelRasterSpectral raster(rows, cols, 0, 0, 1, Ndv, random_grid(rows, cols, 3u));
  const TNT::Array2D<float> real_in = random_grid(rows, cols, 4u);
  const TNT::Array2D<float> imaginary_in = random_grid(rows, cols, 5u);
  // Deep copies leave the source spectra intact for building the complex grid below, whatever the
  // first inverse does to its arguments. The random spectrum lacks the symmetry of a real signal's
  // transform, so both forms must also agree on how they reduce a complex result to a real grid.
  TNT::Array2D<float> real = real_in.copy(), imaginary = imaginary_in.copy(), output(rows, cols);
  raster.dfftw2D_inv(real, imaginary, output, 1);

  TNT::Array2D<std::complex<float>> complex_input(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      complex_input[r][c] = std::complex<float>(real_in[r][c], imaginary_in[r][c]);
  TNT::Array2D<float> complex_output(rows, cols);
  const std::string out = qeltest::noticed([&] { raster.dfftw2D_inv_complex(complex_input, complex_output, 1); });
  EXPECT_EQ(out, "  Running 2D discrete INVERSE fast fourier transform...\n");
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      EXPECT_FLOAT_EQ(complex_output[r][c], output[r][c]);
}

TEST(QelRasterSpectralTransforms, WrongDirectionsAndGridSizesAreFatal)
{
  // Both texts are matched character by character, so they have to change together with the
  // messages in the class.
  const std::string forward = "\nFATAL ERROR: for the tranform direction\n\t -1 = FORWARD \n\t\n";
  const std::string inverse = "\nFATAL ERROR: for the tranform direction\n\t 1 = INVERSE \n\t\n";
  QelRasterSpectral raster = spectral_of(4, 4, 1.0f, [](int, int) { return 1.0f; });
  TNT::Array2D<float> a(4, 4, 0.0f), b(4, 4, 0.0f), c(4, 4, 0.0f), small(2, 4, 0.0f);
  TNT::Array2D<std::complex<float>> complex_grid(4, 4);
  struct Case
  {
    std::function<void()> call;
    std::string message;
  };
  // Each inverse form gets a direction other than 1, one of them 0, so a mere sign test would not
  // be enough. The undersized grid is passed once as an input and once as an output, which shows
  // that outputs are checked too.
  const std::vector<Case> cases = {
      {[&] { raster.dfftw2D_fwd(a, b, c, 1); }, forward},
      {[&] { raster.dfftw2D_inv(a, b, c, -1); }, inverse},
      {[&] { raster.dfftw2D_inv_complex(complex_grid, c, 0); }, inverse},
      {[&] { raster.dfftw2D_fwd(small, b, c, -1); }, "needs a grid of 4 x 4 cells, not 2 x 4"},
      {[&] { raster.shift_spectrum(a, b, small, c); }, "needs a grid of 4 x 4 cells, not 2 x 4"},
  };
  for (const Case& fatal : cases)
  {
    const auto result = qeltest::run_in_child(fatal.call);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_output.find(fatal.message), std::string::npos) << result.standard_output;
  }
}

// ===========================================================================
// Centring shift
// ===========================================================================

TEST(QelRasterSpectralShift, MovesTheZeroFrequencyToTheCentreAndBack)
{
  for (const auto& size : std::vector<std::pair<int, int>>{{8, 8}, {4, 16}})
  {
    const int rows = size.first, cols = size.second;
    QelRasterSpectral raster = spectral_of(rows, cols, 1.0f, [](int, int) { return 0.0f; });
    // Every cell has its own number, so any misplaced cell is noticed. The imaginary part is its
    // negative, which exposes an exchange of the two grids.
    const TNT::Array2D<float> real = grid_from(rows, cols, [&](int r, int c) { return static_cast<float>(r * cols + c); });
    const TNT::Array2D<float> imaginary = grid_from(rows, cols, [&](int r, int c) { return -real[r][c]; });
    TNT::Array2D<float> real_in = real.copy(), imaginary_in = imaginary.copy();
    TNT::Array2D<float> real_out(rows, cols), imaginary_out(rows, cols);
    raster.shift_spectrum(real_in, imaginary_in, real_out, imaginary_out);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
      {
        // A cell moves by half a side in each direction and wraps around: on 8 x 8, (5, 2) goes to
        // (5 + 4) mod 8 = 1 and 2 + 4 = 6. The zero frequency thus lands at (rows / 2, cols / 2).
        EXPECT_EQ(real_out[(r + rows / 2) % rows][(c + cols / 2) % cols], real[r][c]);
        EXPECT_EQ(imaginary_out[(r + rows / 2) % rows][(c + cols / 2) % cols], imaginary[r][c]);
      }

    // The two-grid forms replace the caller's grids.
    TNT::Array2D<float> real_back = real_out, imaginary_back = imaginary_out;
    // At this point real_back and real_out are two handles on the same TNT storage, as are the
    // imaginary pair. The call has to give the caller's handles new contents without writing into
    // the shared cells.
    raster.shift_spectrum_inv(real_back, imaginary_back);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
      {
        EXPECT_EQ(real_back[r][c], real[r][c]);
        EXPECT_EQ(imaginary_back[r][c], imaginary[r][c]);
      }
    // Had the inverse written in place, this cell would now hold the unshifted number, 4 * 8 + 4 =
    // 36 on the 8 x 8 grid, instead of the 0 that was moved to the centre.
    EXPECT_EQ(real_out[rows / 2][cols / 2], 0.0f) << "the shifted input is left as it was";
  }
  QelRasterSpectral eight = spectral_of(8, 8, 1.0f, [](int, int) { return 0.0f; });
  TNT::Array2D<float> real(8, 8, 0.0f), imaginary(8, 8, 0.0f);
  real[0][0] = 1.0f;
  real[5][2] = 2.0f;
  eight.shift_spectrum(real, imaginary);
  EXPECT_EQ(real[4][4], 1.0f);
  EXPECT_EQ(real[1][6], 2.0f);
}

// ===========================================================================
// Plane removal
// ===========================================================================

TEST(QelRasterSpectralDetrend, AnExactPlaneIsAllTrend)
{
  const int rows = 6, cols = 9;
  // The lowest value of this plane is 90, in the first column of the last row. As negative cells
  // are left out of the fit, the plane must stay positive for the remaining cells to count.
  const CellFunction plane = [](int r, int c) { return 100.0f + 0.5f * c - 2.0f * r; };
  TNT::Array2D<float> elevation = grid_from(rows, cols, plane);
  // A hole inside the plane: it must not pull the fit, must still receive a trend value, and must
  // come out as 0 in the detrended grid.
  elevation[2][3] = Ndv;
  elevation[4][7] = -50.0f;  // negative cells stay out of the fit
  QelRasterSpectral raster(rows, cols, 0, 0, 1, Ndv, elevation);
  TNT::Array2D<float> detrended(rows, cols), trend(rows, cols);
  const std::string out = qeltest::noticed([&] { raster.detrend2D(elevation, detrended, trend); });
  EXPECT_EQ(out, "QRS Line 736\nQRS Line 764\nQRS Line 770\nQRS Line 773\n");
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
    {
      EXPECT_NEAR(trend[r][c], plane(r, c), 1e-4) << r << "," << c;
      // The excluded cell still has the trend subtracted: the plane is 100 + 3.5 - 8 = 95.5 there,
      // so its residual is -145.5.
      const float expected = (r == 4 && c == 7) ? -50.0f - plane(r, c) : 0.0f;
      EXPECT_NEAR(detrended[r][c], expected, 1e-4) << r << "," << c;
    }
}

TEST(QelRasterSpectralDetrend, ResidualsOfANoisyPlaneHaveNoTilt)
{
  const int rows = 40, cols = 30;
  const TNT::Array2D<float> noise = random_grid(rows, cols, 21u);
  // The base of 500 keeps the noisy cells positive, so none is dropped from the fit. The
  // orthogonality checked below holds only over the cells that were fitted.
  TNT::Array2D<float> elevation =
      grid_from(rows, cols, [&](int r, int c) { return 500.0f + 1.5f * c + 0.25f * r + noise[r][c]; });
  QelRasterSpectral raster(rows, cols, 0, 0, 1, Ndv, elevation);
  TNT::Array2D<float> detrended(rows, cols), trend(rows, cols);
  silently([&] { raster.detrend2D(elevation, detrended, trend); });
  // Least-squares residuals are orthogonal to 1, x and y.
  double sum = 0, sum_x = 0, sum_y = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
    {
      sum += detrended[r][c];
      sum_x += c * detrended[r][c];
      // The row index can replace y whichever way y runs: y is linear in the row, and the
      // residuals already sum to zero.
      sum_y += r * detrended[r][c];
    }
  EXPECT_NEAR(sum, 0.0, 1e-2);
  // The weights reach 29 for columns and 39 for rows, which enlarges the rounding error of the
  // 1200 terms; hence a wider tolerance than for the plain sum.
  EXPECT_NEAR(sum_x, 0.0, 0.5);
  EXPECT_NEAR(sum_y, 0.0, 0.5);
}

TEST(QelRasterSpectralDetrend, TooFewCellsGiveAZeroTrend)
{
  // A plane has three coefficients and two data cells cannot determine them. The fallback is a
  // zero trend with a warning: data cells keep their elevation and empty cells become 0.
  TNT::Array2D<float> elevation(3, 3, Ndv);
  elevation[0][0] = 5.0f;
  elevation[1][1] = 7.0f;
  QelRasterSpectral raster(3, 3, 0, 0, 1, Ndv, elevation);
  TNT::Array2D<float> detrended(3, 3), trend(3, 3);
  {
    QelRecordedReport report;
    raster.detrend2D(elevation, detrended, trend);
    EXPECT_TRUE(report.has(QelReportChannel::Warning, "Warning: detrend2D found no plane")) << report.text();
  }
  EXPECT_EQ(trend[1][2], 0.0f);
  EXPECT_EQ(detrended[0][0], 5.0f);
  EXPECT_EQ(detrended[1][1], 7.0f);
  EXPECT_EQ(detrended[2][2], 0.0f);
}

// ===========================================================================
// Power spectra
// ===========================================================================

TEST(QelRasterSpectralPSD, PeriodogramSumsToTheMeanSquareOfTheGrid)
{
  const int rows = 16, cols = 32;
  QelRasterSpectral raster(rows, cols, 0, 0, 1, Ndv, random_grid(rows, cols, 9u));
  TNT::Array2D<float> input = raster.get_RasterData();
  TNT::Array2D<float> real(rows, cols), imaginary(rows, cols);
  raster.dfftw2D_fwd(input, real, imaginary, -1);
  // Shifting only moves cells, so it does not affect the total, but it puts the spectrum in the
  // centred layout that the radial spectrum test also passes on.
  raster.shift_spectrum(real, imaginary);
  raster.calculate_2D_PSD(real, imaginary);
  const TNT::Array2D<float> psd = raster.get_P_DFT();
  double power = 0, mean_square = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
    {
      power += psd[r][c];
      mean_square += input[r][c] * input[r][c];
    }
  mean_square /= rows * cols;
  // Parseval's theorem: the squared magnitudes of an unnormalised transform sum to N times the sum
  // of squares. Dividing by WSS and by Lx * Ly, both 512 here, leaves the mean square.
  EXPECT_NEAR(power, mean_square, 1e-5);
}

TEST(QelRasterSpectralPSD, RadialSpectrumOfASinusoidPeaksAtItsFrequency)
{
  // 64 x 64 cells of 2 m: dfx = 1 / 128 per metre; a wave of 16 cycles across
  // the grid has the frequency 0.125 per metre.
  const int n = 64;
  const float res = 2.0f;
  QelRasterSpectral raster = spectral_of(n, n, res, [&](int r, int c) {
    // The wave has 12 cycles across and 10 down, so its radial frequency is sqrt(244) = 15.62
    // cycles over 128 m, about 0.122 per metre.
    return static_cast<float>(std::sin(TwoPi * (12.0 * c + 10.0 * r) / n));
  });
  TNT::Array2D<float> input = raster.get_RasterData();
  TNT::Array2D<float> real(n, n), imaginary(n, n);
  raster.dfftw2D_fwd(input, real, imaginary, -1);
  raster.shift_spectrum(real, imaginary);
  raster.calculate_2D_PSD(real, imaginary);

  int peak_row = 0, peak_col = 0;
  argmax(raster.get_P_DFT(), peak_row, peak_col);
  // The spectrum of a real grid has two equal peaks on opposite sides of the centre, here (42, 44)
  // and (22, 20). Absolute offsets accept whichever one argmax returns.
  EXPECT_EQ(std::abs(peak_row - n / 2), 10);
  EXPECT_EQ(std::abs(peak_col - n / 2), 12);

  raster.calculate_radial_PSD();
  const std::vector<float>& frequency = raster.get_RadialFrequency();
  const std::vector<float>& psd = raster.get_RadialPSD();
  // Half of the columns plus the centre one are kept for every row: 64 * 33 = 2112 entries.
  ASSERT_EQ(frequency.size(), static_cast<std::size_t>(n * (n / 2 + 1)));
  EXPECT_TRUE(std::is_sorted(frequency.begin(), frequency.end()));
  // Only one of the mirrored peaks is kept, so the maximum is unique. Doubled, it carries the
  // whole mean square of the sine: 2 * 2048^2 / 4096^2 = 0.5.
  std::size_t peak = 0;
  for (std::size_t k = 0; k < psd.size(); ++k)
    if (psd[k] > psd[peak])
      peak = k;
  const float expected = std::sqrt(12.0f * 12.0f + 10.0f * 10.0f) / (n * res);
  EXPECT_NEAR(frequency[peak], expected, 1e-6);
  // The one-sided spectrum doubles the half it keeps: twice |F|^2 / (N Lx Ly)
  // of one of the two mirrored cells.
  EXPECT_NEAR(psd[peak], 2.0f * (n * n / 2.0f) * (n * n / 2.0f) / (n * n * static_cast<float>(n * n)), 1e-4);
}

TEST(QelRasterSpectralPSD, RadialVectorsKeepTheirFullLengthWithLeadingZeros)
{
  // 4 x 4 cells of 1 m: 4 x 3 entries, of which those beyond the Nyquist
  // frequency stay at frequency 0 and PSD 0.
  QelRasterSpectral raster = spectral_of(4, 4, 1.0f, [](int, int) { return 0.0f; });
  // A flat spectrum is written directly, without a transform. Each periodogram cell is then 1 /
  // (16 * 16), so any zero in the radial PSD marks an unfilled entry and not a cell without power.
  TNT::Array2D<float> real(4, 4, 1.0f), imaginary(4, 4, 0.0f);
  raster.calculate_2D_PSD(real, imaginary);
  raster.calculate_radial_PSD();
  const std::vector<float>& frequency = raster.get_RadialFrequency();
  const std::vector<float>& psd = raster.get_RadialPSD();
  ASSERT_EQ(frequency.size(), 12u);
  ASSERT_EQ(psd.size(), 12u);
  int zero_entries = 0, zero_power = 0;
  for (std::size_t k = 0; k < frequency.size(); ++k)
  {
    // The limit is inclusive: the two entries at exactly 0.5 are kept.
    EXPECT_LE(frequency[k], raster.get_NyquistFrequency());
    zero_entries += (frequency[k] == 0.0f);
    zero_power += (psd[k] == 0.0f);
  }
  // Within Nyquist: the centre, three cells at 0.25, two at sqrt(0.125) and
  // two at 0.5: 8 entries, so 4 stay unfilled beside the true zero frequency.
  EXPECT_EQ(zero_entries, 5);
  // One fewer than the zero frequencies, because the true zero frequency has power here. A zero
  // frequency alone therefore does not identify padding.
  EXPECT_EQ(zero_power, 4);
  // In ascending order, entries 0 to 3 are unfilled, 4 is the zero frequency, 5 to 7 are at 0.25,
  // 8 and 9 at about 0.354, and 10 and 11 at 0.5.
  EXPECT_EQ(frequency[5], 0.25f);
  EXPECT_EQ(frequency[11], 0.5f);
  EXPECT_FLOAT_EQ(psd[11], 2.0f / (16.0f * 16.0f));
}
