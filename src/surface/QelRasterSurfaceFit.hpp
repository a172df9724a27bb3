// The polynomial surface metrics of QelRaster, for a caller that fits one
// surface more than once, a few metrics at a time, so that it need not hold
// every metric grid at once.
#ifndef QelRasterSurfaceFit_HPP
#define QelRasterSurfaceFit_HPP

#include <vector>

#include "raster/QelRaster.hpp"

// QelRaster::calculate_polyfit_surface_metrics of `surface`. With
// `report_window` unset, a window radius below the diagonal of a cell is
// raised to it without the note saying so: the note of the caller's first fit
// of the surface said it already. The metrics are the same either way.
std::vector<QelRaster> qel_polyfit_surface_metrics(const QelRaster& surface, float window_radius,
                                                   const std::vector<int>& selection, bool report_window);

#endif
