// A raster read from a file, brought onto the grid of a flow routing whose
// surface may be the DEM cut smaller (the spiral trimmer cuts it to its
// rectangle of data).
#ifndef QelRasterOnFlowGrid_HPP
#define QelRasterOnFlowGrid_HPP

#include <string>

#include "raster/QelGridHeader.hpp"
#include "raster/QelRaster.hpp"
#include "raster/QelRasterInfo.hpp"
#include "toolbox/QelFatal.hpp"

// `raster` as it is when it has the grid of `flow_grid`; cut to the flow
// grid's extent when it has the grid of the DEM (`dem_header`) and the flow
// grid lies inside it. Any other raster is fatal, naming it (`name`), so that
// no cell is read by another grid's row and column. Taken by value: callers
// hand over the raster they have just read.
template <typename Raster>
Raster qel_raster_on_flow_grid(Raster raster, const std::string& name, const QelRaster& flow_grid,
                               const QelRasterInfo& dem_header)
{
  if (raster.does_raster_have_same_dimensions(flow_grid))
    return raster;
  const bool dem_grid = raster.get_NRows() == dem_header.get_NRows() && raster.get_NCols() == dem_header.get_NCols();
  if (dem_grid)
  {
    Raster clipped = raster.clip_to_smaller_raster(flow_grid);
    if (clipped.does_raster_have_same_dimensions(flow_grid))
      return clipped;
  }
  if (raster.get_NRows() == flow_grid.get_NRows() && raster.get_NCols() == flow_grid.get_NCols())
    qel_fatal("\nFATAL ERROR: the raster " + name + " has the " + std::to_string(raster.get_NRows()) + " rows and " +
              std::to_string(raster.get_NCols()) + " columns of the flow routing but lies on another grid: " +
              qel_grid_numbers(raster).grid_differences(qel_grid_numbers(flow_grid), "the flow routing") +
              "; give a raster of the DEM's grid.");
  qel_fatal("\nFATAL ERROR: the raster " + name + " has " + std::to_string(raster.get_NRows()) + " rows and " +
            std::to_string(raster.get_NCols()) + " columns, but the flow routing has " +
            std::to_string(flow_grid.get_NRows()) + " rows and " + std::to_string(flow_grid.get_NCols()) +
            " columns (the DEM " + std::to_string(dem_header.get_NRows()) + " and " +
            std::to_string(dem_header.get_NCols()) + "); give a raster of the DEM's grid.");
}

#endif
