// QelSoilHydroRaster: construction from grids and rasters, uniform values and
// the two snow effective-depth models (a bilinear tent about a peak elevation
// and the logistic-type curve of the Richards form).
#include "landforms/QelSoilHydroRaster.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelStatsTools.hpp"

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

void QelSoilHydroRaster::set_grid(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                                  const TNT::Array2D<float>& data)
{
  NRows = nrows;
  NCols = ncols;
  // The integer nodata value drops any fraction: an ndv of -9999.9 is kept as -9999, while the
  // cells themselves stay as given.
  NoDataValue = static_cast<int>(ndv);
  XMinimum = xmin;
  YMinimum = ymin;
  DataResolution = cellsize;
  // Assigning a TNT array only shares its cells; copy() gives this raster its own, so later writes
  // here cannot reach the caller's grid.
  RasterData = data.copy();
  // Other methods take NRows and NCols as loop bounds on RasterData, so a disagreement with the
  // array must end the run here.
  if (data.dim1() != NRows)
    qel_fatal("QelSoilHydroRaster dimension of data is not the same as stated in NRows!");
  if (data.dim2() != NCols)
    qel_fatal("QelSoilHydroRaster dimension of data is not the same as stated in NCols!");
}

void QelSoilHydroRaster::create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                                TNT::Array2D<float> data)
{
  set_grid(nrows, ncols, xmin, ymin, cellsize, ndv, data);
}

void QelSoilHydroRaster::create(int nrows, int ncols, float xmin, float ymin, float cellsize, float ndv,
                                TNT::Array2D<float> data, std::map<std::string, std::string> georeferencing)
{
  GeoReferencingStrings = georeferencing;
  set_grid(nrows, ncols, xmin, ymin, cellsize, ndv, data);
}

// The assignment is named explicitly because this class's own operator= hides the base one, and
// the constructor from a QelRaster is explicit.
void QelSoilHydroRaster::create(const QelRaster& source) { QelRaster::operator=(source); }

void QelSoilHydroRaster::create(const QelRaster& source, float value)
{
  // This must come first: it sets the size and nodata value that the loop relies on.
  QelRaster::operator=(source);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!source.is_nodata(row, col))
        RasterData[row][col] = value;
      else
        RasterData[row][col] = static_cast<float>(NoDataValue);
}

void QelSoilHydroRaster::create(const QelRaster& mask, const QelRaster& values, int fill_mode)
{
  // Both grids are read below with the same row and column. Only the sizes are compared, not the
  // corners or cell sizes.
  QelRaster::check_same_size("QelSoilHydroRaster (mask and value rasters)", values.get_NRows(), values.get_NCols(),
                             mask.get_NRows(), mask.get_NCols());
  NRows = values.get_NRows();
  NCols = values.get_NCols();
  XMinimum = values.get_XMinimum();
  YMinimum = values.get_YMinimum();
  DataResolution = values.get_DataResolution();
  NoDataValue = values.get_NoDataValue();
  GeoReferencingStrings = values.get_GeoReferencingStrings();

  // This nodata value comes from `values` and also judges the mask: with -9999 here, a mask cell
  // of -1 counts as data.
  const float ndv = static_cast<float>(NoDataValue);
  const TNT::Array2D<float> value_cells = values.get_RasterData_shared();
  float fill = ndv;
  // The fill is taken over the whole value grid, including cells the mask leaves out. With an
  // all-data mask and values 3, 5, nodata, mode 0 gives 3, 5, 3 and mode 1 gives 3, 5, 5.
  if (fill_mode == 0)
    fill = Get_Minimum(value_cells, NoDataValue);
  else if (fill_mode == 1)
    fill = Get_Maximum(value_cells, ndv);

  const TNT::Array2D<float> mask_cells = mask.get_RasterData_shared();
  TNT::Array2D<float> grid(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (mask_cells[row][col] != ndv)
        grid[row][col] = value_cells[row][col] != ndv ? value_cells[row][col] : fill;
  RasterData = grid;
}

// ---------------------------------------------------------------------------
// Property grids
// ---------------------------------------------------------------------------

void QelSoilHydroRaster::require_same_size(const std::string& operation, const QelRaster& other) const
{
  check_same_size(operation, NRows, NCols, other.get_NRows(), other.get_NCols());
}

void QelSoilHydroRaster::SetHomogenousValues(float value)
{
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
      if (!is_nodata(row, col))
        RasterData[row][col] = value;
}

template <typename Depth>
void QelSoilHydroRaster::set_from_elevation(const std::string& operation, const QelRaster& elevation, Depth depth)
{
  require_same_size(operation, elevation);
  const float ndv = static_cast<float>(NoDataValue);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      // The old values serve only as a mask, so a depth model can be run again over an earlier
      // result.
      if (is_nodata(row, col))
        continue;
      if (elevation.is_nodata(row, col))
      {
        // The gap is written with this raster's own nodata value, which may differ from the
        // elevation's. Later calls then skip the cell too.
        RasterData[row][col] = ndv;
        continue;
      }
      RasterData[row][col] = std::max(depth(elevation.get_data_element(row, col)), 0.0f);
    }
}

void QelSoilHydroRaster::SetSnowEffDepthBilinear(float ascending_slope, float descending_slope, float peak_elevation,
                                                 float peak_depth, const QelRaster& elevation)
{
  set_from_elevation("SetSnowEffDepthBilinear", elevation, [&](float z) {
    const float above_peak = z - peak_elevation;
    // Both lines pass through the peak, and the lower one wins on each side if the slopes have
    // opposite signs. With slopes 0.001 and -0.002, peak elevation 2000 and depth 1, z = 1500
    // gives 0.5, 2300 gives 0.4, and 2600 gives -0.2, which the caller raises to 0.
    return std::min(ascending_slope * above_peak + peak_depth, descending_slope * above_peak + peak_depth);
  });
}

void QelSoilHydroRaster::SetSnowEffDepthRichards(float maximum_depth, float maximum_slope, float shape_exponent,
                                                 float lambda, const QelRaster& elevation)
{
  // The exponent 1 / v needs a nonzero v.
  const float v = shape_exponent <= 0.0f ? 0.001f : shape_exponent;
  // This K makes the curve steepest at z = lambda, with slope maximum_slope there. For v = 1,
  // depth 2 and slope 0.01, K is 0.005 * 4 = 0.02 and the depth at lambda is 1. maximum_depth must
  // not be 0.
  const float K = (maximum_slope / maximum_depth) * std::pow(1.0f + v, 1.0f / v + 1.0f);
  set_from_elevation("SetSnowEffDepthRichards", elevation, [&](float z) {
    // With positive K the depth climbs towards maximum_depth as z rises. Far below lambda the
    // exponential may overflow to infinity, and the negative power then gives 0.
    return maximum_depth * std::pow(1.0f + v * std::exp(K * (lambda - z)), -1.0f / v);
  });
}
