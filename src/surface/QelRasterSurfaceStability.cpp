// Hillslope hydrology and infinite-slope stability rasters of QelRaster:
// slope angles, the topographic wetness index, the water supply rate that
// saturates the soil, and the factor of safety at saturation.
//
// Angles are in radians, densities in kg/m^3; g = 9.8 m/s^2 and the density
// of water is 1000 kg/m^3. The called raster supplies the nodata mask, and a
// value that would be undefined (a division by zero, a logarithm of zero or
// of a negative ratio) is written as nodata.
#include "raster/QelRaster.hpp"

#include <cmath>
#include <string>

#include "toolbox/QelFatal.hpp"
#include "toolbox/QelReport.hpp"

namespace
{
constexpr float Gravity = 9.8f;
constexpr float WaterDensity = 1000.0f;

void require_same_grid(const QelRaster& raster, const QelRaster& other, const char* operation)
{
  if (other.get_NRows() != raster.get_NRows() || other.get_NCols() != raster.get_NCols())
    qel_fatal(std::string("QelRaster::") + operation + ": the rasters are " + std::to_string(raster.get_NRows()) +
              " x " + std::to_string(raster.get_NCols()) + " and " + std::to_string(other.get_NRows()) + " x " +
              std::to_string(other.get_NCols()));
}
}  // namespace

QelRaster QelRaster::calculate_slope_angles() const
{
  qel_notice_stream() << "I am calculating the slope angles; make sure you are using a slope raster!" << std::endl;
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> angles(NRows, NCols, ndv);
  for (int row = 1; row < NRows - 1; ++row)
    for (int col = 1; col < NCols - 1; ++col)
      if (RasterData[row][col] != ndv)
        angles[row][col] = std::atan(RasterData[row][col]);
  return raster_with_grid(angles);
}

QelRaster QelRaster::calculate_topographic_index(const QelRaster& A, const QelRaster& B) const
{
  require_same_grid(*this, A, "calculate_topographic_index");
  require_same_grid(*this, B, "calculate_topographic_index");
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> index(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (RasterData[row][col] == ndv || A.is_nodata(row, col) || B.is_nodata(row, col))
        continue;
      const float ratio = A.get_data_element(row, col) / B.get_data_element(row, col);
      if (ratio > 0.0f && std::isfinite(ratio))
        index[row][col] = std::log(ratio);
    }
  return raster_with_grid(index);
}

QelRaster QelRaster::calculate_water_supply_rate_for_saturation(float k1, float k2, const QelRaster& A,
                                                                const QelRaster& slope_angle) const
{
  require_same_grid(*this, A, "calculate_water_supply_rate_for_saturation");
  require_same_grid(*this, slope_angle, "calculate_water_supply_rate_for_saturation");
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> rate(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (RasterData[row][col] == ndv || A.is_nodata(row, col) || slope_angle.is_nodata(row, col))
        continue;
      const float area = A.get_data_element(row, col);
      const float theta = slope_angle.get_data_element(row, col);
      if (area != 0.0f)
        rate[row][col] = k1 * k2 * std::sin(theta) * std::cos(theta) * DataResolution / area;
    }
  return raster_with_grid(rate);
}

QelRaster QelRaster::calculate_factor_of_safety_at_saturation(float cohesion, float soil_density, float soil_depth,
                                                              float friction_coefficient,
                                                              const QelRaster& slope_angle) const
{
  require_same_grid(*this, slope_angle, "calculate_factor_of_safety_at_saturation");
  if (soil_density < 700)
  {
    qel_warning_stream() << "Calculating factor of Safety. You soil density is really low" << std::endl
                         << "Perhaps you entered it in g/cm^3? It should be in kg/m^3" << std::endl;
    if (soil_density < 5)
    {
      qel_warning_stream() << "Assuming density was given in g/cm^3 so muliplying by 1000" << std::endl;
      soil_density = soil_density * 1000;
    }
  }
  const float ndv = static_cast<float>(NoDataValue);
  TNT::Array2D<float> safety(NRows, NCols, ndv);
  for (int row = 0; row < NRows; ++row)
    for (int col = 0; col < NCols; ++col)
    {
      if (RasterData[row][col] == ndv || slope_angle.is_nodata(row, col))
        continue;
      const float s = std::sin(slope_angle.get_data_element(row, col));
      const float c = std::cos(slope_angle.get_data_element(row, col));
      // Flat ground (s = 0) never fails: its factor of safety is unbounded,
      // which no number in the raster can stand for.
      if (s == 0.0f || c == 0.0f || soil_density == 0.0f || soil_depth == 0.0f)
        continue;
      const float value = c * (soil_density - WaterDensity) * friction_coefficient / (s * soil_density) +
                          cohesion / (Gravity * soil_density * soil_depth * c * s);
      if (std::isfinite(value))
        safety[row][col] = value;
    }
  return raster_with_grid(safety);
}
