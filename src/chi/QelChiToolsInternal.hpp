// Pieces shared by the topic files of QelChiTools: latitude and longitude of
// cell centres with the UTM zone read once per table, and the number texts
// of the chi tables.
#ifndef QelChiToolsInternal_HPP
#define QelChiToolsInternal_HPP

#include <cmath>
#include <map>
#include <string>

#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelNumberText.hpp"

namespace qelchi
{
// WGS 84 latitude and longitude of cell centres of one grid; without a
// usable UTM zone in the map info both are the nodata value.
class CellLatLong
{
  public:
    CellLatLong(const std::map<std::string, std::string>& georeferencing, int nrows, float xmin, float ymin,
                float cellsize, int ndv)
        : NRows(nrows), XMinimum(xmin), YMinimum(ymin), DataResolution(cellsize), NoDataValue(ndv)
    {
      HasZone = qel_read_UTM_zone(georeferencing, Zone, IsNorth);
    }

    void of_point(double easting, double northing, double& latitude, double& longitude) const
    {
      if (!HasZone)
      {
        latitude = NoDataValue;
        longitude = NoDataValue;
        return;
      }
      // Ellipsoid 22 is WGS 84.
      Converter.UTMtoLL(22, northing, easting, Zone, IsNorth, latitude, longitude);
    }

    void of_cell(int row, int col, double& latitude, double& longitude) const
    {
      double x = 0, y = 0;
      qel_cell_centre(NRows, XMinimum, YMinimum, DataResolution, row, col, x, y);
      of_point(x, y, latitude, longitude);
    }

  private:
    int NRows;
    float XMinimum, YMinimum, DataResolution;
    int NoDataValue;
    bool HasZone = false;
    int Zone = 0;
    bool IsNorth = false;
    QelCoordinateConverterLLandUTM Converter;
};

// A value with `digits` significant digits (the shorter of fixed and
// exponent notation); NaN or infinity is written as the nodata value.
inline std::string number(double value, int digits, int ndv)
{
  if (!std::isfinite(value))
    return std::to_string(ndv);
  return qel_format_general(value, digits);
}
}  // namespace qelchi

#endif
