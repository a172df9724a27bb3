// Local polynomial surface fitting of QelRaster and the surface metrics read
// off the fitted quadratic: elevation, slope, aspect, curvatures, point
// classification and the directional gradients, as rasters or written files.
//
// Offsets: u down the rows (toward the south), v along the columns (toward
// the east), in map units. Slopes are rise over run, not angles.
#include "surface/QelRasterSurfaceFit.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "raster/QelIndexRaster.hpp"
#include "toolbox/QelLargeArrays.hpp"
#include "surface/QelRasterSurfaceFitRows.hpp"
#include "surface/QelRasterSurfaceWindow.hpp"
#include "toolbox/QelReport.hpp"

using qel_surface::WindowRule;

namespace
{
// Kept in double so the shortest accepted radius, the diagonal of one cell, is compared before any
// rounding to float. For a resolution of 2 it is about 2.828.
constexpr double Sqrt2 = 1.4142135623730951;

using namespace qel_surface;
using Metric = SurfaceMetric;

// Narrows one solved fit to float. x must hold six values in the order a, b, c, d, e, f, the same
// order in which calculate_polyfit_coefficient_matrices stores its grids.
Quadratic quadratic_from(const double* x)
{
  return Quadratic{static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2]),
                   static_cast<float>(x[3]), static_cast<float>(x[4]), static_cast<float>(x[5])};
}

// Just the value 1 switches an entry on; 0, 2 or -1 leave it off. The size test comes first, so an
// index past the end reads as off instead of reading outside the vector.
bool is_selected(const std::vector<int>& selection, std::size_t index)
{
  return index < selection.size() && selection[index] == 1;
}

// Warns and changes nothing: a short vector is used as it is, because is_selected treats the
// entries past its end as off. A vector longer than expected passes without a message.
void warn_if_short(const std::vector<int>& selection, std::size_t expected)
{
  if (selection.size() < expected)
    qel_warning_stream() << "Warning: the surface-metric selection has " << selection.size() << " entries instead of "
                         << expected << "; the missing ones are off." << std::endl;
}

// Every per-metric grid reads its value from the coefficient grids at the
// cells where the tested grid holds data, and is nodata elsewhere. Every
// cell of `grid` (of the tested grid's size) is written.
template <typename Compute>
void fill_from_coefficients(TNT::Array2D<float>& grid, const TNT::Array2D<float>& tested, float ndv, Compute compute)
{
  // The size comes from the tested grid, so grid and the coefficient grids that compute reads must
  // be at least that large.
  const int nrows = tested.dim1(), ncols = tested.dim2();
  // One grid decides for all the coefficients of a cell. That holds for grids from a single fit,
  // where the coefficients of a cell are written together or not at all; with grids from different
  // fits, compute could take a nodata value as a coefficient.
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
      grid[row][col] = tested[row][col] != ndv ? compute(row, col) : ndv;
}

// Gives the result in a grid of its own, created without a starting value because the fill writes
// each cell, data or nodata.
template <typename Compute>
TNT::Array2D<float> grid_from_coefficients(const TNT::Array2D<float>& tested, float ndv, Compute compute)
{
  TNT::Array2D<float> grid(tested.dim1(), tested.dim2());
  fill_from_coefficients(grid, tested, ndv, compute);
  return grid;
}

// Gathers one cell's coefficients for the curvature and classification formulas. The constant term
// is set to 0 because f is not passed in, so the result must not be used to read a fitted
// elevation.
Quadratic quadratic_at(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b, const TNT::Array2D<float>& c,
                       const TNT::Array2D<float>& d, const TNT::Array2D<float>& e, int row, int col)
{
  return Quadratic{a[row][col], b[row][col], c[row][col], d[row][col], e[row][col], 0.0f};
}

// The coefficient grids of a fit (each may be empty where not needed).
struct CoefficientGrids
{
  // TNT arrays share their cells when copied, so putting a caller's grids in here costs no copy of
  // the data. A default-constructed member has zero rows and must not be indexed.
  TNT::Array2D<float> a, b, c, d, e, f;
};

// The metrics read off coefficient grids, by the writer's switch: slope,
// aspect, curvature, planform, profile and tangential curvature.
enum CoefficientMetric
{
  // The numbers matter: write_polyfit_metric_files uses them as positions in the file switches and
  // in its table of name parts, and coefficient_metric_grid relies on slope and aspect coming
  // first. A new metric inserted in between would shift both.
  CoefficientSlope = 0,
  CoefficientAspect,
  CoefficientCurvature,
  CoefficientPlanform,
  CoefficientProfile,
  CoefficientTangential
};

// Writes metric `metric` of the coefficient grids into every cell of grid.
void fill_coefficient_metric(TNT::Array2D<float>& grid, CoefficientMetric metric, const CoefficientGrids& g, float ndv)
{
  // Slope and aspect test d and the others test a, since callers fill in just the grids their
  // metric needs. Testing an empty grid would leave the output untouched.
  switch (metric)
  {
    case CoefficientSlope:
      // Length of the gradient, as rise over run: d = 0.3 and e = 0.4 give 0.5.
      fill_from_coefficients(grid, g.d, ndv, [&](int row, int col) {
        return std::sqrt(g.d[row][col] * g.d[row][col] + g.e[row][col] * g.e[row][col]);
      });
      break;
    case CoefficientAspect:
      fill_from_coefficients(grid, g.d, ndv,
                             [&](int row, int col) { return downslope_aspect(g.d[row][col], g.e[row][col], ndv); });
      break;
    case CoefficientCurvature:
      // Sum of the two second derivatives of the quadratic, in which the cross term c has no part.
      // It is positive where the surface is bowl-shaped: a = b = 0.01 gives 0.04, and a = 0.01
      // with b = -0.01, a saddle, gives 0.
      fill_from_coefficients(grid, g.a, ndv,
                             [&](int row, int col) { return 2.0f * g.a[row][col] + 2.0f * g.b[row][col]; });
      break;
    case CoefficientPlanform:
      fill_from_coefficients(grid, g.a, ndv, [&](int row, int col) {
        return planform_curvature_of(quadratic_at(g.a, g.b, g.c, g.d, g.e, row, col), ndv);
      });
      break;
    case CoefficientProfile:
      fill_from_coefficients(grid, g.a, ndv, [&](int row, int col) {
        return profile_curvature_of(quadratic_at(g.a, g.b, g.c, g.d, g.e, row, col), ndv);
      });
      break;
    case CoefficientTangential:
      fill_from_coefficients(grid, g.a, ndv, [&](int row, int col) {
        return tangential_curvature_of(quadratic_at(g.a, g.b, g.c, g.d, g.e, row, col), ndv);
      });
      break;
  }
}

// The metric in a new grid of the size of the tested coefficient grid.
TNT::Array2D<float> coefficient_metric_grid(CoefficientMetric metric, const CoefficientGrids& g, float ndv)
{
  // The comparison works on the enumerator order: slope and aspect callers leave a empty, and the
  // curvature caller leaves d empty. The tested grid also sets the output size, so picking the
  // empty one would return a grid with no cells.
  const TNT::Array2D<float>& tested = metric <= CoefficientAspect ? g.d : g.a;
  TNT::Array2D<float> grid(tested.dim1(), tested.dim2());
  fill_coefficient_metric(grid, metric, g, ndv);
  return grid;
}
}  // namespace

// ---------------------------------------------------------------------------
// Coefficient grids
// ---------------------------------------------------------------------------

void QelRaster::calculate_polyfit_coefficient_matrices(float window_radius, TNT::Array2D<float>& a,
                                                       TNT::Array2D<float>& b, TNT::Array2D<float>& c,
                                                       TNT::Array2D<float>& d, TNT::Array2D<float>& e,
                                                       TNT::Array2D<float>& f) const
{
  // The radius is raised to at least one cell, so 4 on a 10 unit grid becomes 10. The parameter is
  // a copy, so callers keep the radius they asked for, and the writers below put that one in their
  // file names.
  if (window_radius < DataResolution)
  {
    qel_warning_stream() << "Supplied window radius: " << window_radius
                         << " is less than the data resolution: " << DataResolution
                         << ".\nWindow radius has been set to data resolution." << std::endl;
    window_radius = DataResolution;
  }
  const float ndv = static_cast<float>(NoDataValue);
  // The window rule differs from those of the plane fit and the direct metrics. The same radius
  // can therefore take in different cells, and metrics from these coefficients need not equal
  // those of calculate_polyfit_surface_metrics.
  const qel_surface::WindowShape window =
      qel_surface::make_window(window_radius, DataResolution, WindowRule::FlooredDistance, std::max(NRows, NCols));

  // The caller's six arrays are replaced by new nodata grids of the raster's size, whatever size
  // they had before. Cells for which the fit reports nothing keep that nodata in all six, which is
  // what lets later code test a single grid.
  TNT::Array2D<float>* grids[6] = {&a, &b, &c, &d, &e, &f};
  for (TNT::Array2D<float>* grid : grids)
    *grid = TNT::Array2D<float>(NRows, NCols, ndv);

  qel_surface::print_fit_banner("Running 2nd order polynomial fitting", NRows, NCols);
  const int nrows = NRows;
  qel_surface::for_each_window_fit(
      RasterData, ndv, DataResolution, window, qel_surface::QuadraticSurface,
      [nrows](int row) { qel_surface::print_row_progress(row, nrows); },
      [&grids](int row, int col, const double* x) {
        // The position in grids must match the position of the term in x; swapping two entries
        // would silently exchange two coefficients.
        for (int t = 0; t < 6; ++t)
          (*grids[t])[row][col] = static_cast<float>(x[t]);
      });
}

// Same path as the quadratic fit but with three terms per cell, stored in the order A, B, C. The
// radius goes to make_window as given, without the minimum of one cell applied above.
void QelRaster::calculate_plane_coefficient_matrices(float window_radius, TNT::Array2D<float>& A,
                                                     TNT::Array2D<float>& B, TNT::Array2D<float>& C) const
{
  const float ndv = static_cast<float>(NoDataValue);
  const qel_surface::WindowShape window =
      qel_surface::make_window(window_radius, DataResolution, WindowRule::WholeSquare, std::max(NRows, NCols));

  // New nodata grids replace the caller's arrays, so a cell without a fit is nodata in all three.
  TNT::Array2D<float>* grids[3] = {&A, &B, &C};
  for (TNT::Array2D<float>* grid : grids)
    *grid = TNT::Array2D<float>(NRows, NCols, ndv);

  qel_surface::print_fit_banner("Running planar surface fitting", NRows, NCols);
  const int nrows = NRows;
  qel_surface::for_each_window_fit(
      RasterData, ndv, DataResolution, window, qel_surface::PlaneSurface,
      [nrows](int row) { qel_surface::print_row_progress(row, nrows); },
      [&grids](int row, int col, const double* x) {
        for (int t = 0; t < 3; ++t)
          (*grids[t])[row][col] = static_cast<float>(x[t]);
      });
}

// ---------------------------------------------------------------------------
// Metric drivers
// ---------------------------------------------------------------------------

namespace
{
// The grids of one driver call: one per selected metric, the east and north
// gradients included when asked for. Metrics handed out by rows have a row
// buffer instead of a grid; `row_written` hands a row of every metric out.
struct SurfaceMetricGrids
{
  // Indexed by the metric's slot number. A grid with zero rows marks a metric that was not asked
  // for as a grid, and both row_of and the functions that build the result rasters test for this.
  std::vector<TNT::Array2D<float>> metric = std::vector<TNT::Array2D<float>>(SlotCount);
  // Filled in just for metrics that are handed out by rows and have no grid. One buffer serves
  // every row, so its contents last until the next row begins.
  std::vector<std::vector<float>> row_buffer = std::vector<std::vector<float>>(SlotCount);
  // Every metric written, to a grid or a row buffer.
  std::vector<Metric> selected;
  // An empty function means that no rows are handed out.
  QelMetricRowVisit row_visit;

  // Call it for selected metrics: one that is not selected has neither a grid nor a filled buffer
  // behind the pointer. For a buffered metric the row number has no effect, since the same memory
  // is returned each time.
  float* row_of(Metric m, int row) { return metric[m].dim1() > 0 ? metric[m][row] : row_buffer[m].data(); }
  // Tells whether a visitor is set, not whether a buffer exists. The rows of metrics held in grids
  // are handed out too, so the row hook is needed even when no buffer was made.
  bool has_row_buffers() const { return static_cast<bool>(row_visit); }
  // Call it once a row is complete in each selected metric. The visitor must use or copy the
  // values before it returns, because buffered rows are overwritten afterwards.
  void row_written(int row)
  {
    if (!row_visit)
      return;
    // Starts as null pointers, so the visitor finds null in the slot of a metric that was not
    // selected.
    const float* values[SlotCount] = {};
    for (Metric m : selected)
      values[m] = row_of(m, row);
    row_visit(row, values);
  }
};

// True when every selected metric reads the fit's gradient (d, e) only.
bool reads_gradient_only(const std::vector<Metric>& selected)
{
  // One metric outside these four is enough to need the second-order terms. An empty selection
  // would give true, but fit_surface_metrics returns before asking in that case.
  for (Metric metric : selected)
    if (metric != Slope && metric != Aspect && metric != EastGradient && metric != NorthGradient)
      return false;
  return true;
}

// Picks the smallest set of terms that covers the selection, cheapest case first. Slope with
// aspect needs the gradient; slope with a curvature needs the quadratic; slope with the fitted
// elevation fails the first test and takes the quadratic with elevation.
FitTerms terms_read_by(const std::vector<Metric>& selected)
{
  if (reads_gradient_only(selected))
    return FitTerms::Gradient;
  if (std::find(selected.begin(), selected.end(), FittedElevation) != selected.end())
    return FitTerms::QuadraticAndElevation;
  return FitTerms::Quadratic;
}

// The selected metrics of the 3 x 3 closed-form fit with a square of
// half-width k: each row is fitted once, then every selected grid's row is
// written whole from it (every cell of every grid is written). A selection
// that reads only the gradient fits d and e alone, by the same expressions.
void fit_3x3_surface_metrics(const TNT::Array2D<float>& z, float ndv, float res, int k, SurfaceMetricGrids& grids)
{
  const int nrows = z.dim1(), ncols = z.dim2();
  // Chosen once per call, so the fit and the metrics of all rows use the same kernel form.
  const RowKernelForm form = fastest_row_kernel_form();
  const FitTerms terms = terms_read_by(grids.selected);
  // One row of coefficients, reused for each row, so its metrics must be written out before the
  // next row is fitted.
  QuadraticRow fits(ncols);
  // Which cells of a row have a fit: none in the first and last k rows and
  // columns, whose squares reach past the grid.
  const std::vector<std::int32_t> none_fitted(static_cast<std::size_t>(ncols), 0);
  // Just columns k to ncols - k - 1 are updated below, so the k cells at either end keep their 0
  // in every row.
  std::vector<std::int32_t> fitted = none_fitted;
  qel_surface::SquareNodataCounter nodata(z, ndv, k);
  for (int r0 = 0; r0 < nrows; ++r0)
  {
    // With 10 rows and k = 1, rows 1 to 8 are inside. The test also guards the reads of the rows
    // above and below, which need k to be at least 1.
    const bool inside = r0 >= k && r0 < nrows - k;
    if (inside)
    {
      // Every centre whose square lies in the grid is fitted; those whose
      // square holds nodata are left out of the metrics.
      const float* rows[3] = {z[r0 - 1], z[r0], z[r0 + 1]};
      // The column range is half open, k up to but not including ncols - k, and must agree with
      // the loop that sets the flags; a flagged column outside it would show coefficients left
      // from another row.
      fit_3x3_row_cells(rows, k, ncols - k, res, terms, fits, form);
      // The count covers the whole square of half-width k, so when k is above 1 a nodata cell
      // outside the 3 x 3 block still removes the cell from the metrics.
      const std::vector<int>& nodata_in_square = nodata.counts_for_row(r0);
      for (int c0 = k; c0 < ncols - k; ++c0)
        fitted[c0] = nodata_in_square[c0] == 0;
    }
    // In the last k rows both fits and fitted still describe the last inside row. Using the
    // all-zero flags there makes metric_row write nodata instead of repeating that row.
    const std::int32_t* row_fitted = inside ? fitted.data() : none_fitted.data();
    for (Metric metric : grids.selected)
      metric_row(metric, fits, row_fitted, ncols, ndv, grids.row_of(metric, r0), form);
    // Comes after the metric loop, so the visitor sees the row finished in every selected metric.
    grids.row_written(r0);
  }
}

// The metrics of `selection` in grids, those of `row_selection` only (and
// not in `selection`) in row buffers handed to `row_visit` row by row.
SurfaceMetricGrids fit_surface_metrics(const TNT::Array2D<float>& z, float ndv, float res, float window_radius,
                                       const std::vector<int>& selection, bool gradients_allowed, bool report_window,
                                       const std::vector<int>& row_selection = {},
                                       const QelMetricRowVisit& row_visit = QelMetricRowVisit())
{
  const int nrows = z.dim1(), ncols = z.dim2();
  // A quadratic has six coefficients, while a cell and its four edge neighbours give five values,
  // so the diagonal neighbours must be in reach. On a grid of resolution 2, a radius of 2.5 is
  // raised to about 2.828. The raise happens whether or not report_window asks for the message.
  if (static_cast<double>(window_radius) < res * Sqrt2)
  {
    if (report_window)
      qel_warning_stream() << "Supplied window radius: " << window_radius
                           << " is less than the data resolution * sqrt(2), i.e. the diagonal of a single grid cell: "
                           << res * Sqrt2 << ".\nWindow radius has been set to sqrt(2) * data resolution." << std::endl;
    window_radius = static_cast<float>(res * Sqrt2);
  }
  const qel_surface::WindowShape window =
      qel_surface::make_window(window_radius, res, WindowRule::ExactDistance, std::max(nrows, ncols));

  // The closed-form path writes every cell itself, row by row.
  const bool closed_form = qel_surface::is_3x3_window(window) && nrows > 2 * window.k && ncols > 2 * window.k;
  // Starting values are skipped when the closed form will write each cell. The general path visits
  // just the cells that get a fit, so its grids must start as nodata. Grids with no more than 2 k
  // rows or columns have no complete square and also take the general path.
  const auto new_grid = [&]() {
    return closed_form ? qel_large_grid<float>(nrows, ncols) : qel_large_grid<float>(nrows, ncols, ndv);
  };
  SurfaceMetricGrids grids;
  grids.row_visit = row_visit;
  // Slots are visited in ascending order, so the selected list is in slot order too.
  for (int metric = 0; metric < SlotCount; ++metric)
  {
    // Both gradients answer to the one entry after the metrics.
    const std::size_t entry = static_cast<std::size_t>(std::min<int>(metric, MetricCount));
    // Gradient slots come after the metrics, so leaving the loop here drops them all, even if the
    // selection has an entry for them.
    if (metric >= MetricCount && !gradients_allowed)
      break;
    // A grid takes precedence: a metric named in both selections gets a grid and no buffer, and
    // its rows still reach the visitor from that grid. Without a visitor, row_selection has no
    // effect.
    if (is_selected(selection, entry))
    {
      grids.metric[metric] = new_grid();
      grids.selected.push_back(static_cast<Metric>(metric));
    }
    else if (row_visit && is_selected(row_selection, entry))
    {
      grids.row_buffer[metric].assign(static_cast<std::size_t>(ncols), ndv);
      grids.selected.push_back(static_cast<Metric>(metric));
    }
  }
  // Nothing is fitted when nothing is selected, and the visitor is not called for any row.
  if (grids.selected.empty())
    return grids;
  if (closed_form)
  {
    fit_3x3_surface_metrics(z, ndv, res, window.k, grids);
    return grids;
  }

  // Cells without a fit keep the nodata their grid or row buffer starts a
  // row with; a row is handed out when the next one starts, the last at the end.
  const auto start_row = [&grids, ndv](int row) {
    // The finished row has to be handed out before the buffers are reset below, since they still
    // hold its values. This relies on the hook running once for each row, in order, before that
    // row's cells are reported.
    if (row > 0)
      grids.row_written(row - 1);
    // Without this reset, a cell with no fit would show the value of the same column in the row
    // above. Buffers of metrics without one are empty and are passed over.
    for (std::vector<float>& buffer : grids.row_buffer)
      std::fill(buffer.begin(), buffer.end(), ndv);
  };
  // Without a visitor there is nothing to do between rows, so no hook is given; the grids already
  // hold nodata where no fit is reported.
  qel_surface::for_each_window_fit(z, ndv, res, window, qel_surface::QuadraticSurface,
                                   grids.has_row_buffers() ? std::function<void(int)>(start_row) : nullptr,
                                   [&grids, ndv](int row, int col, const double* x) {
                                     const Quadratic q = quadratic_from(x);
                                     // One fit serves all the selected metrics of the cell, so
                                     // adding a metric adds no further fit.
                                     for (Metric metric : grids.selected)
                                       grids.row_of(metric, row)[col] = metric_value(metric, q, ndv);
                                   });
  // No later row starts after the last one, so it is handed out here. The test keeps a grid
  // without rows from handing out row -1.
  if (nrows > 0)
    grids.row_written(nrows - 1);
  return grids;
}
}  // namespace

// Returns one raster per metric in slot order, with a 1 x 1 nodata raster in place of each one not
// selected, so positions in the result match positions in the selection.
std::vector<QelRaster> QelRaster::calculate_polyfit_surface_metrics(float window_radius,
                                                                    std::vector<int> raster_selection) const
{
  return qel_polyfit_surface_metrics(*this, window_radius, raster_selection, true);
}

// Variant without row output: the row selection is empty and no visitor is set.
std::vector<QelRaster> qel_polyfit_surface_metrics(const QelRaster& surface, float window_radius,
                                                   const std::vector<int>& selection, bool report_window)
{
  return qel_polyfit_surface_metrics(surface, window_radius, selection, {}, report_window, QelMetricRowVisit());
}

// The result has MetricCount entries. A metric asked for by rows alone comes back as the
// placeholder, because its values went to the visitor and no grid was kept.
std::vector<QelRaster> qel_polyfit_surface_metrics(const QelRaster& surface, float window_radius,
                                                   const std::vector<int>& grid_selection,
                                                   const std::vector<int>& row_selection, bool report_window,
                                                   const QelMetricRowVisit& visit)
{
  warn_if_short(grid_selection, MetricCount);
  const float ndv = static_cast<float>(surface.get_NoDataValue());
  // The gradients are switched off here, so an additional entry at the end of either selection is
  // ignored.
  SurfaceMetricGrids grids = fit_surface_metrics(surface.get_RasterData_shared(), ndv, surface.get_DataResolution(),
                                                 window_radius, grid_selection, false, report_window, row_selection,
                                                 visit);
  // One placeholder, shared by every metric not asked for.
  TNT::Array2D<float> placeholder_grid(1, 1, ndv);
  const QelRaster placeholder(1, 1, ndv, ndv, ndv, ndv, placeholder_grid, surface.get_GeoReferencingStrings());
  std::vector<QelRaster> metrics;
  metrics.reserve(MetricCount);
  for (int metric = 0; metric < MetricCount; ++metric)
  {
    // Zero rows means that no grid was made for this slot. A surface that itself has no rows
    // therefore returns placeholders throughout.
    if (grids.metric[metric].dim1() == 0)
    {
      metrics.push_back(QelRaster::sharing(placeholder));
      continue;
    }
    metrics.emplace_back();
    // The new raster takes the georeferencing of the input surface along with the metric's grid.
    metrics.back().create_sharing(surface.grid_header(), grids.metric[metric]);
  }
  return metrics;
}

// Expects one entry more than the plain version; that last entry switches the east and north
// gradients together, and each has its own raster in the result.
std::vector<QelRaster> QelRaster::calculate_polyfit_surface_metrics_directional_gradients(
    float window_radius, std::vector<int> raster_selection) const
{
  return qel_polyfit_surface_metrics_by_rows(*this, window_radius, raster_selection, {}, QelMetricRowVisit());
}

std::vector<QelRaster> qel_polyfit_surface_metrics_by_rows(const QelRaster& surface, float window_radius,
                                                           const std::vector<int>& grid_selection,
                                                           const std::vector<int>& row_selection,
                                                           const QelMetricRowVisit& visit)
{
  // The additional entry is the shared gradient switch, hence one above MetricCount.
  warn_if_short(grid_selection, MetricCount + 1);
  const float ndv = static_cast<float>(surface.get_NoDataValue());
  SurfaceMetricGrids grids = fit_surface_metrics(surface.get_RasterData_shared(), ndv, surface.get_DataResolution(),
                                                 window_radius, grid_selection, true, true, row_selection, visit);
  TNT::Array2D<float> placeholder_grid(1, 1, ndv);
  const QelRaster placeholder(1, 1, ndv, ndv, ndv, ndv, placeholder_grid, surface.get_GeoReferencingStrings());
  std::vector<QelRaster> metrics;
  metrics.reserve(SlotCount);
  // Runs over all slots, not just the metrics, so the gradients follow the metrics in the returned
  // vector and appear as placeholders when off.
  for (int metric = 0; metric < SlotCount; ++metric)
  {
    if (grids.metric[metric].dim1() == 0)
    {
      metrics.push_back(QelRaster::sharing(placeholder));
      continue;
    }
    metrics.emplace_back();
    metrics.back().create_sharing(surface.grid_header(), grids.metric[metric]);
  }
  return metrics;
}

// ---------------------------------------------------------------------------
// Metrics from coefficient grids
// ---------------------------------------------------------------------------

QelRaster QelRaster::calculate_polyfit_elevation(const TNT::Array2D<float>& f) const
{
  // The fitted elevation is the constant term, the height of the quadratic at zero offset, so the
  // values are taken over unchanged into a separate grid.
  TNT::Array2D<float> grid = grid_from_coefficients(f, static_cast<float>(NoDataValue),
                                                    [&](int row, int col) { return f[row][col]; });
  return raster_with_grid(grid);
}

QelRaster QelRaster::calculate_polyfit_slope(const TNT::Array2D<float>& d, const TNT::Array2D<float>& e) const
{
  // The other members stay empty, which is allowed because the slope case tests and reads d and e
  // alone.
  CoefficientGrids g;
  g.d = d;
  g.e = e;
  TNT::Array2D<float> grid = coefficient_metric_grid(CoefficientSlope, g, static_cast<float>(NoDataValue));
  return raster_with_grid(grid);
}

QelRaster QelRaster::calculate_polyfit_aspect(const TNT::Array2D<float>& d, const TNT::Array2D<float>& e) const
{
  CoefficientGrids g;
  g.d = d;
  g.e = e;
  TNT::Array2D<float> grid = coefficient_metric_grid(CoefficientAspect, g, static_cast<float>(NoDataValue));
  return raster_with_grid(grid);
}

QelRaster QelRaster::calculate_polyfit_curvature(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b) const
{
  // Just a and b are set, the two grids the curvature case tests and reads.
  CoefficientGrids g;
  g.a = a;
  g.b = b;
  TNT::Array2D<float> grid = coefficient_metric_grid(CoefficientCurvature, g, static_cast<float>(NoDataValue));
  return raster_with_grid(grid);
}

namespace
{
CoefficientGrids quadratic_grids(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b,
                                 const TNT::Array2D<float>& c, const TNT::Array2D<float>& d,
                                 const TNT::Array2D<float>& e)
{
  CoefficientGrids g;
  g.a = a;
  g.b = b;
  g.c = c;
  g.d = d;
  g.e = e;
  return g;
}
}  // namespace

// Nodata is decided by a alone, so the five grids must have the same size and come from the same
// fit. This holds for the profile and tangential versions as well.
QelRaster QelRaster::calculate_polyfit_planform_curvature(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b,
                                                          const TNT::Array2D<float>& c, const TNT::Array2D<float>& d,
                                                          const TNT::Array2D<float>& e) const
{
  TNT::Array2D<float> grid =
      coefficient_metric_grid(CoefficientPlanform, quadratic_grids(a, b, c, d, e), static_cast<float>(NoDataValue));
  return raster_with_grid(grid);
}

QelRaster QelRaster::calculate_polyfit_profile_curvature(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b,
                                                         const TNT::Array2D<float>& c, const TNT::Array2D<float>& d,
                                                         const TNT::Array2D<float>& e) const
{
  TNT::Array2D<float> grid =
      coefficient_metric_grid(CoefficientProfile, quadratic_grids(a, b, c, d, e), static_cast<float>(NoDataValue));
  return raster_with_grid(grid);
}

QelRaster QelRaster::calculate_polyfit_tangential_curvature(const TNT::Array2D<float>& a,
                                                            const TNT::Array2D<float>& b,
                                                            const TNT::Array2D<float>& c,
                                                            const TNT::Array2D<float>& d,
                                                            const TNT::Array2D<float>& e) const
{
  TNT::Array2D<float> grid =
      coefficient_metric_grid(CoefficientTangential, quadratic_grids(a, b, c, d, e), static_cast<float>(NoDataValue));
  return raster_with_grid(grid);
}

// Loops over the raster's own size, not that of the coefficient grids, so all five must be at
// least NRows by NCols.
QelIndexRaster QelRaster::calculate_polyfit_classification(const TNT::Array2D<float>& a, const TNT::Array2D<float>& b,
                                                           const TNT::Array2D<float>& c, const TNT::Array2D<float>& d,
                                                           const TNT::Array2D<float>& e) const
{
  const float ndv = static_cast<float>(NoDataValue);
  // Starts as nodata, so cells that are skipped or get no class need no write of their own.
  TNT::Array2D<int> codes(NRows, NCols, NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (d[row][col] == ndv)
        continue;
      const Quadratic q = quadratic_at(a, b, c, d, e, row, col);
      // The squares and their sum are formed in double and rounded to float once, at the end.
      const double dd = q.d, ee = q.e;
      const int code = classification_of(q, static_cast<float>(std::sqrt(dd * dd + ee * ee)));
      // A negative code means that no class applies, and the cell stays nodata.
      if (code >= 0)
        codes[row][col] = code;
    }
  return QelIndexRaster(grid_header(), codes);
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

namespace
{
// Used by both writers, which need exactly 7 and 10 switches. It just prints; the caller has to
// return by itself.
void print_file_code_error()
{
  qel_warning_stream() << std::endl
                       << "QelRaster.calcualte_and_print_polyfit_rasters error" << std::endl
                       << "You have the wrong number of entries in the file code vector; taking no action!!!"
                       << std::endl
                       << std::endl;
}

// Writes the selected metric files (switches 0 to 6) from one set of
// coefficient grids. Each metric is written before the next is made, so all
// are made in one grid.
void write_polyfit_metric_files(const QelRaster& dem, const CoefficientGrids& g, const std::string& prefix,
                                const std::string& tail, const std::vector<int>& file_code)
{
  // In the order of CoefficientMetric and of switches 0 to 5, so one index picks the switch, the
  // metric and the name. Classification, switch 6, is handled apart because it gives integer
  // codes.
  static const char* const Infix[6] = {"_pslope_", "_paspect_", "_pcurv_", "_pplcurv_", "_pprcurv_", "_ptacurv_"};
  const float ndv = static_cast<float>(dem.get_NoDataValue());
  TNT::Array2D<float> grid;
  for (int k = 0; k < 6; ++k)
  {
    if (file_code[k] != 1)
      continue;
    // Made at the first selected metric, so a call that asks for the classification alone
    // allocates no grid here.
    if (grid.dim1() == 0)
      grid = TNT::Array2D<float>(dem.get_NRows(), dem.get_NCols());
    fill_coefficient_metric(grid, static_cast<CoefficientMetric>(k), g, ndv);
    QelRaster metric;
    // The raster uses the working grid itself, so it must be written before the next pass fills
    // that grid with another metric.
    metric.create_sharing(dem.grid_header(), grid);
    metric.write_raster(prefix + Infix[k] + tail, "flt");
  }
  if (file_code[6] == 1)
    dem.calculate_polyfit_classification(g.a, g.b, g.c, g.d, g.e).write_raster(prefix + "_pclass_" + tail, "flt");
}
}  // namespace

void QelRaster::calculate_and_print_polyfit_rasters(float window_radius, std::string file_prefix,
                                                    std::vector<int> file_code) const
{
  // Checked before the fit, so a wrong count costs no computation and writes no file.
  if (file_code.size() != 7)
  {
    print_file_code_error();
    return;
  }
  CoefficientGrids g;
  calculate_polyfit_coefficient_matrices(window_radius, g.a, g.b, g.c, g.d, g.e, g.f);
  // The name carries the radius as requested; a raise to the resolution inside the fit does not
  // show in it.
  write_polyfit_metric_files(*this, g, file_prefix, qel_surface::radius_text(window_radius), file_code);
}

void QelRaster::calculate_and_print_polyfit_and_roughness_rasters(float window_radius, float roughness_radius,
                                                                  std::string file_prefix,
                                                                  std::vector<int> file_code) const
{
  // Seven metric switches as in the function above, then one for each of the three eigenvalue
  // grids.
  if (file_code.size() != 10)
  {
    print_file_code_error();
    return;
  }
  CoefficientGrids g;
  calculate_polyfit_coefficient_matrices(window_radius, g.a, g.b, g.c, g.d, g.e, g.f);
  write_polyfit_metric_files(*this, g, file_prefix, qel_surface::radius_text(window_radius), file_code);
  // Without an eigenvalue file to write, the direction cosines and the second window pass are
  // skipped.
  if (file_code[7] != 1 && file_code[8] != 1 && file_code[9] != 1)
    return;

  TNT::Array2D<float> l, m, n, s1, s2, s3;
  // The order is fixed: the direction cosines come from the fitted gradient, and the eigenvalues
  // are then computed from those cosines over the roughness radius.
  calculate_polyfit_directional_cosines(g.d, g.e, l, m, n);
  calculate_orientation_matrix_eigenvalues(roughness_radius, l, m, n, s1, s2, s3);
  TNT::Array2D<float>* eigen_grids[3] = {&s1, &s2, &s3};
  static const char* const Infix[3] = {"_s1_", "_s2_", "_s3_"};
  // Both radii go into the name, since the result depends on the fit window and on the roughness
  // window.
  const std::string tail = "ply" + qel_surface::radius_text(window_radius) + "_rgh" + qel_surface::radius_text(roughness_radius);
  // Switches 7, 8 and 9 belong to s1, s2 and s3: k = 2 reads switch 9 and writes the file with
  // _s3_ in its name.
  for (int k = 0; k < 3; ++k)
    if (file_code[7 + k] == 1)
      raster_with_grid(*eigen_grids[k]).write_raster(file_prefix + Infix[k] + tail, "flt");
}
