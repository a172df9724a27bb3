#include "landforms/QelEdgeStrips.hpp"

#include "landforms/QelRasterMaker.hpp"

QelIndexRaster qel_opposite_edge_strips(const QelRaster& surface, int width, bool along_rows)
{
  // The maker edits data cells only, so the strips are laid on the data cells
  // of the surface, marked first with a value no strip takes, and the marked
  // cells are turned into nodata after. The maker assigns the surface to
  // itself, which copies the grid: the surface is left as it is.
  QelRasterMaker maker(surface);
  const float outside_strips = 2.0f;
  maker.set_to_constant_value(outside_strips);
  const int last = along_rows ? surface.get_NRows() - 1 : surface.get_NCols() - 1;
  maker.add_strip(0, width, along_rows, 0.0f);
  maker.add_strip(last - width, last, along_rows, 1.0f);
  // The marked cells, at or above the mark, become nodata.
  const bool below = false;
  return QelIndexRaster(maker.return_as_raster().mask_to_nodata_using_threshold(outside_strips, below));
}
