// The two strips along opposite edges of a grid from which the divide between
// those edges is found (each node takes the tag of the strip it drains to).
#ifndef QelEdgeStrips_HPP
#define QelEdgeStrips_HPP

#include "raster/QelIndexRaster.hpp"
#include "raster/QelRaster.hpp"

// On the grid of `surface`: its data cells in rows (along_rows) or columns
// 0 to `width` tagged 0, those in the last `width` + 1 tagged 1 (the second
// strip wins where the two overlap), every other cell nodata. `surface` is
// left as it is.
QelIndexRaster qel_opposite_edge_strips(const QelRaster& surface, int width, bool along_rows);

#endif
