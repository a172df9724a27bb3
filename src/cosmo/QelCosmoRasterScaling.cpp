// QelCosmoRaster: the atmospheric pressure and the Lal/Stone spallation
// scaling factor of every DEM cell, from the cell's latitude, longitude and
// elevation and the global atmosphere grids.
#include "cosmo/QelCosmoRaster.hpp"

#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelFatal.hpp"

namespace
{
// One pass over the DEM (rows from the north, each from the west): every
// data cell gets value_of(latitude, pressure); nodata cells, and cells that
// get no pressure, stay nodata.
template <typename ValueOf>
QelRaster per_cell_of_atmosphere(const QelRaster& dem, const std::string& path, const char* operation,
                                 ValueOf value_of)
{
  const int nrows = dem.get_NRows(), ncols = dem.get_NCols();
  const float nodata = static_cast<float>(dem.get_NoDataValue());
  // The zone is read from the map info once, not per cell.
  const QelGridUTMZone zone(dem.get_GeoReferencingStrings(), dem.get_NoDataValue());
  if (!zone.has_zone())
    qel_fatal(std::string("\nFATAL ERROR: QelCosmoRaster::") + operation +
              ": the DEM's georeferencing names no UTM zone, so its cells have no latitude and longitude");

  QelCRNParameters params;
  params.load_parameters_for_atmospheric_scaling(path);
  params.set_CRONUS_data_maps();
  QelCoordinateConverterLLandUTM converter;
  converter.create();

  const TNT::Array2D<float> elevation = dem.get_RasterData_shared();
  TNT::Array2D<float> grid(nrows, ncols, nodata);
  long long without_pressure = 0;
  const float xmin = dem.get_XMinimum(), ymin = dem.get_YMinimum(), cellsize = dem.get_DataResolution();
  for (int row = 0; row < nrows; ++row)
    for (int col = 0; col < ncols; ++col)
    {
      const float z = elevation[row][col];
      if (z == nodata)
        continue;
      double x = 0, y = 0, latitude = 0, longitude = 0;
      qel_cell_centre(nrows, xmin, ymin, cellsize, row, col, x, y);
      zone.lat_long(x, y, converter, latitude, longitude);
      const double pressure = params.NCEPatm_2(latitude, longitude, static_cast<double>(z));
      if (pressure == QelCRNParameters::NoPressure)
      {
        ++without_pressure;
        continue;
      }
      grid[row][col] = static_cast<float>(value_of(params, latitude, pressure));
    }
  QelCRNParameters::report_sites_without_pressure(std::string("QelCosmoRaster::") + operation, without_pressure);
  return QelRaster(dem.grid_header(), grid);
}
}  // namespace

QelRaster QelCosmoRaster::calculate_atm_pressure_raster(const QelRaster& dem, std::string path_to_atmospheric_data)
{
  return per_cell_of_atmosphere(dem, path_to_atmospheric_data, "calculate_atm_pressure_raster",
                                [](QelCRNParameters&, double, double pressure) { return pressure; });
}

QelRaster QelCosmoRaster::calculate_production_raster(const QelRaster& dem, std::string path_to_atmospheric_data)
{
  return per_cell_of_atmosphere(dem, path_to_atmospheric_data, "calculate_production_raster",
                                [](QelCRNParameters& params, double latitude, double pressure) {
                                  return params.stone2000sp(latitude, pressure, 1.0);
                                });
}
