// Roughness of QelRaster: the rock exposure index from fitted planes, and the
// spread of the fitted surface normals (eigenvalues of their orientation
// matrix) in a second window.
//
// A normal is given by its direction cosines (l, m, n) in the (u, v, up)
// frame: l = cos(phi) sin(theta), m = sin(phi) sin(theta), n = cos(theta),
// with theta the slope angle and phi the direction of the gradient (d, e).
#include "raster/QelRaster.hpp"

#include <cmath>

#include "surface/QelRasterSurfaceWindow.hpp"
#include "toolbox/QelReport.hpp"

using qel_surface::WindowRule;

namespace
{
constexpr double Sqrt2 = 1.4142135623730951;

// A window radius below the diagonal of a cell holds no neighbour on the
// diagonals, so it is raised to the diagonal, with a line that says so.
float raised_to_cell_diagonal(float radius, double diagonal)
{
  if (static_cast<double>(radius) >= diagonal)
    return radius;
  qel_warning_stream() << "Supplied window radius: " << radius
                       << " is less than sqrt(2) * data resolution: " << diagonal
                       << ".\nWindow radius has been set to sqrt(2) * data resolution, the diagonal of a cell."
                       << std::endl;
  return static_cast<float>(diagonal);
}

// Direction cosines of the normal of a surface with gradient (d, e). The
// azimuth keeps its quadrant, so opposite-facing slopes stay apart; a flat
// cell has the vertical normal (0, 0, 1).
void direction_cosines(float d, float e, float& l, float& m, float& n)
{
  const float theta = static_cast<float>(std::atan(std::sqrt(static_cast<double>(d) * d + static_cast<double>(e) * e)));
  const float phi = std::atan2(e, d);
  const float sin_theta = std::sin(theta);
  l = std::cos(phi) * sin_theta;
  m = std::sin(phi) * sin_theta;
  n = std::cos(theta);
}

// The six distinct entries of the orientation matrix and the number of
// normals, as summed fields.
enum OrientationField
{
  LL,
  LM,
  LN,
  MM,
  MN,
  NN,
  NormalCount,
  OrientationFieldCount
};

// Eigenvalues (ascending) of the orientation matrix of the normals that are
// not nodata in the window about each cell whose window lies in the grid and
// for which centre_ok holds; visit(row, col, count, eigenvalues).
void for_each_orientation_matrix(const TNT::Array2D<float>& l, const TNT::Array2D<float>& m,
                                 const TNT::Array2D<float>& n, float ndv, const qel_surface::WindowShape& window,
                                 const std::function<void(int)>& on_row,
                                 const std::function<bool(int, int)>& centre_ok,
                                 const std::function<void(int, int, double, const double*)>& visit)
{
  const int nrows = l.dim1(), ncols = l.dim2(), k = window.k;
  qel_surface::WindowFieldSums field_sums(window, nrows, ncols, OrientationFieldCount);
  const auto fill_field_row = [&](int row, int field, double* values) {
    for (int col = 0; col < ncols; ++col)
    {
      const float lv = l[row][col];
      if (lv == ndv)
      {
        values[col] = 0.0;
        continue;
      }
      const double x = lv, y = m[row][col], z = n[row][col];
      switch (field)
      {
        case LL: values[col] = x * x; break;
        case LM: values[col] = x * y; break;
        case LN: values[col] = x * z; break;
        case MM: values[col] = y * y; break;
        case MN: values[col] = y * z; break;
        case NN: values[col] = z * z; break;
        default: values[col] = 1.0; break;
      }
    }
  };

  for (int r0 = 0; r0 < nrows; ++r0)
  {
    if (on_row)
      on_row(r0);
    if (r0 < k || r0 >= nrows - k || ncols <= 2 * k)
      continue;
    const std::vector<std::vector<double>>& sums = field_sums.sums_for_row(r0, fill_field_row);
    for (int c0 = k; c0 < ncols - k; ++c0)
    {
      if (!centre_ok(r0, c0))
        continue;
      double matrix[3][3] = {{sums[LL][c0], sums[LM][c0], sums[LN][c0]},
                             {sums[LM][c0], sums[MM][c0], sums[MN][c0]},
                             {sums[LN][c0], sums[MN][c0], sums[NN][c0]}};
      double eigenvalues[3];
      qel_surface::symmetric_eigenvalues_3x3(matrix, eigenvalues);
      visit(r0, c0, sums[NormalCount][c0], eigenvalues);
    }
  }
}

bool is_selected(const std::vector<int>& selection, std::size_t index)
{
  return index < selection.size() && selection[index] == 1;
}
}  // namespace

// ---------------------------------------------------------------------------
// Rock exposure index
// ---------------------------------------------------------------------------

QelRaster QelRaster::calculate_REI(float window_radius, float critical_slope) const
{
  TNT::Array2D<float> A, B, C;
  calculate_plane_coefficient_matrices(window_radius, A, B, C);
  return calculate_REI(A, B, critical_slope);
}

QelRaster QelRaster::calculate_REI(const TNT::Array2D<float>& A, const TNT::Array2D<float>& B,
                                   float critical_slope) const
{
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> exposed(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (A[row][col] != ndv)
      {
        const float gradient = std::sqrt(A[row][col] * A[row][col] + B[row][col] * B[row][col]);
        exposed[row][col] = gradient > critical_slope ? 1.0f : 0.0f;
      }
  return raster_with_grid(exposed);
}

// ---------------------------------------------------------------------------
// Roughness from the fitted normals
// ---------------------------------------------------------------------------

std::vector<QelRaster> QelRaster::calculate_polyfit_roughness_metrics(float window_radius, float roughness_radius,
                                                                      std::vector<int> raster_selection) const
{
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> placeholder_grid(1, 1, ndv);
  const QelRaster placeholder(1, 1, ndv, ndv, ndv, ndv, placeholder_grid, GeoReferencingStrings);

  const double diagonal = DataResolution * Sqrt2;
  window_radius = raised_to_cell_diagonal(window_radius, diagonal);
  roughness_radius = raised_to_cell_diagonal(roughness_radius, diagonal);

  // Fitting pass: the normal of the quadratic fitted about every cell.
  const int max_k = std::max(NRows, NCols);
  const qel_surface::WindowShape fit_window =
      qel_surface::make_window(window_radius, DataResolution, WindowRule::ExactDistance, max_k);
  TNT::Array2D<float> l(NRows, NCols, ndv), m(NRows, NCols, ndv), n(NRows, NCols, ndv);
  qel_surface::print_fit_banner("Running 2nd order polynomial fitting", NRows, NCols);
  const int nrows = NRows;
  const auto progress = [nrows](int row) { qel_surface::print_row_progress(row, nrows); };
  qel_surface::for_each_window_fit(RasterData, ndv, DataResolution, fit_window, qel_surface::QuadraticSurface,
                                   progress, [&](int row, int col, const double* x) {
                                     direction_cosines(static_cast<float>(x[3]), static_cast<float>(x[4]),
                                                       l[row][col], m[row][col], n[row][col]);
                                   });

  // Eigenvalue pass over the roughness window.
  const qel_surface::WindowShape roughness_window =
      qel_surface::make_window(roughness_radius, DataResolution, WindowRule::ExactDistance, max_k);
  qel_notice_stream() << "Finding eigenvalues for local surface. Search radius = " << roughness_window.k << "m"
                      << std::endl;
  TNT::Array2D<float> eigen_grids[3];
  for (int s = 0; s < 3; ++s)
    if (is_selected(raster_selection, s))
      eigen_grids[s] = TNT::Array2D<float>(NRows, NCols, ndv);
  for_each_orientation_matrix(
      l, m, n, ndv, roughness_window, progress,
      [this, ndv](int row, int col) { return RasterData[row][col] != ndv; },
      [&](int row, int col, double count, const double* eigenvalues) {
        if (count == 0.0)
          return;  // no normal in the window: nodata rather than 0 / 0
        // s1 is the largest normalised eigenvalue, s3 the smallest.
        for (int s = 0; s < 3; ++s)
          if (eigen_grids[s].dim1() > 0)
            eigen_grids[s][row][col] = static_cast<float>(eigenvalues[2 - s] / count);
      });

  std::vector<QelRaster> roughness;
  for (int s = 0; s < 3; ++s)
    roughness.push_back(eigen_grids[s].dim1() > 0 ? raster_with_grid(eigen_grids[s]) : sharing(placeholder));
  return roughness;
}

void QelRaster::calculate_roughness_rasters(float window_radius, float roughness_radius, std::string file_prefix,
                                            std::vector<int> file_code) const
{
  if (file_code.size() != 3)
  {
    qel_warning_stream() << std::endl
                         << "QelRaster.calcualte_and_print_polyfit_rasters error" << std::endl
                         << "You have the wrong number of entries in the file code vector; taking no action!!!"
                         << std::endl
                         << std::endl;
    return;
  }
  const std::string tail =
      "ply" + qel_surface::radius_text(window_radius) + "_rgh" + qel_surface::radius_text(roughness_radius);
  std::vector<QelRaster> roughness = calculate_polyfit_roughness_metrics(window_radius, roughness_radius, file_code);
  static const char* const Infix[3] = {"_s1_", "_s2_", "_s3_"};
  for (int s = 0; s < 3; ++s)
    if (file_code[s] == 1)
      roughness[s].write_raster(file_prefix + Infix[s] + tail, "bil");
}

void QelRaster::calculate_polyfit_directional_cosines(const TNT::Array2D<float>& d, const TNT::Array2D<float>& e,
                                                      TNT::Array2D<float>& l, TNT::Array2D<float>& m,
                                                      TNT::Array2D<float>& n) const
{
  const float ndv = static_cast<float>(NoDataValue);
  l = TNT::Array2D<float>(NRows, NCols, ndv);
  m = TNT::Array2D<float>(NRows, NCols, ndv);
  n = TNT::Array2D<float>(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (d[row][col] != ndv)
        direction_cosines(d[row][col], e[row][col], l[row][col], m[row][col], n[row][col]);
}

void QelRaster::calculate_orientation_matrix_eigenvalues(float window_radius, const TNT::Array2D<float>& l,
                                                         const TNT::Array2D<float>& m, const TNT::Array2D<float>& n,
                                                         TNT::Array2D<float>& s1, TNT::Array2D<float>& s2,
                                                         TNT::Array2D<float>& s3) const
{
  const float ndv = static_cast<float>(NoDataValue);
  s1 = TNT::Array2D<float>(NRows, NCols, ndv);
  s2 = TNT::Array2D<float>(NRows, NCols, ndv);
  s3 = TNT::Array2D<float>(NRows, NCols, ndv);
  const qel_surface::WindowShape window =
      qel_surface::make_window(window_radius, DataResolution, WindowRule::FlooredDistance, std::max(NRows, NCols));
  for_each_orientation_matrix(
      l, m, n, ndv, window, nullptr, [&l, ndv](int row, int col) { return l[row][col] != ndv; },
      [&](int row, int col, double count, const double* eigenvalues) {
        if (count == 0.0)
          return;
        // Here s1 is the smallest normalised eigenvalue and s3 the largest.
        s1[row][col] = static_cast<float>(eigenvalues[0] / count);
        s2[row][col] = static_cast<float>(eigenvalues[1] / count);
        s3[row][col] = static_cast<float>(eigenvalues[2] / count);
      });
}
