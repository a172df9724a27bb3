// QelCosmoRaster: construction, resizing and housekeeping, which are the
// raster maker's own, and the choice of a muon scheme by name.
#include "cosmo/QelCosmoRaster.hpp"

#include "landforms/QelRasterMaker.hpp"

void QelCosmoRaster::create()
{
  QelRaster::operator=(QelRasterMaker().return_as_raster());
}

void QelCosmoRaster::create(int nrows, int ncols)
{
  QelRaster::operator=(QelRasterMaker(nrows, ncols).return_as_raster());
}

void QelCosmoRaster::create(std::string base_name, std::string extension, const QelRasterReading& reading)
{
  read_raster(base_name, extension, reading);
}

void QelCosmoRaster::create(const QelRaster& raster) { QelRaster::operator=(raster); }

void QelCosmoRaster::resize_and_reset(int nrows, int ncols, float cellsize, float value)
{
  QelRasterMaker maker(1, 1);
  // Only the corner and the nodata value carry over.
  maker.QelRaster::create(1, 1, XMinimum, YMinimum, DataResolution, static_cast<float>(NoDataValue),
                          TNT::Array2D<float>(1, 1, 0.0f));
  maker.resize_and_reset(nrows, ncols, cellsize, value);
  QelRaster::operator=(maker.return_as_raster());
}

std::vector<float> QelCosmoRaster::minimum_and_maximum_value() const
{
  // The maker's body over this raster's grid, shared rather than copied.
  TNT::Array2D<float> grid = RasterData;
  QelRasterMaker maker(1, 1);
  maker.QelRaster::create_sharing(grid_header(), grid);
  return maker.minimum_and_maximum_value();
}

QelRaster QelCosmoRaster::return_as_raster() const
{
  return QelRaster(grid_header(), RasterData);
}

void QelCosmoRaster::reset_scaling(QelCRNParameters& params, std::string muon_scaling)
{
  params.reset_scaling(muon_scaling);
}
