// The polynomial surface metrics of QelRaster, for a caller that fits one
// surface more than once, a few metrics at a time, so that it need not hold
// every metric grid at once.
#ifndef QelRasterSurfaceFit_HPP
#define QelRasterSurfaceFit_HPP

#include <functional>
#include <vector>

#include "raster/QelRaster.hpp"

// QelRaster::calculate_polyfit_surface_metrics of `surface`. With
// `report_window` unset, a window radius below the diagonal of a cell is
// raised to it without the note saying so: the note of the caller's first fit
// of the surface said it already. The metrics are the same either way.
std::vector<QelRaster> qel_polyfit_surface_metrics(const QelRaster& surface, float window_radius,
                                                   const std::vector<int>& selection, bool report_window);

// A row of fitted metrics: values[m] holds the row's cells of the metric of
// switch m, null for the metrics not asked for; values[8] and values[9] are
// the east and north gradients where the call fits them.
using QelMetricRowVisit = std::function<void(int row, const float* const* values)>;

// As above for the metrics of `grid_selection`; those of `row_selection`
// (and not of `grid_selection`) are held in no grid but handed to
// visit(row, values) a row at a time, every row in increasing order, with the
// rows of the grids' metrics. One fit serves both, for a caller that reads
// some metrics at a few cells only.
std::vector<QelRaster> qel_polyfit_surface_metrics(const QelRaster& surface, float window_radius,
                                                   const std::vector<int>& grid_selection,
                                                   const std::vector<int>& row_selection, bool report_window,
                                                   const QelMetricRowVisit& visit);

// QelRaster::calculate_polyfit_surface_metrics_directional_gradients of
// `surface` (ten results, the selection's entry 8 the two gradients) for the
// metrics of `grid_selection`; those of `row_selection` only are handed to
// visit(row, values) a row at a time as above, for a caller that writes them
// straight to their files and needs no grid of them.
std::vector<QelRaster> qel_polyfit_surface_metrics_by_rows(const QelRaster& surface, float window_radius,
                                                           const std::vector<int>& grid_selection,
                                                           const std::vector<int>& row_selection,
                                                           const QelMetricRowVisit& visit);

#endif
