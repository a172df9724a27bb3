// Pieces shared by the topic files of QelChiTools: latitude and longitude of
// cell centres with the UTM zone read once per table, and the number texts
// of the chi tables.
#ifndef QelChiToolsInternal_HPP
#define QelChiToolsInternal_HPP

#include <cmath>
#include <map>
#include <string>

#include "flow/QelFlowInfo.hpp"
#include "geodesy/QelShapeTools.hpp"
#include "raster/QelRasterFormat.hpp"
#include "toolbox/QelNumberText.hpp"

namespace qelchi
{
// A value with `digits` significant digits (the shorter of fixed and
// exponent notation); NaN or infinity is written as the nodata value.
inline std::string number(double value, int digits, int ndv)
{
  if (!std::isfinite(value))
    return std::to_string(ndv);
  return qel_format_general(value, digits);
}

// WGS 84 latitude and longitude of the cell centres of one grid (the UTM
// zone read once); without a usable zone both are the nodata value.
class CellLatLong
{
  public:
    CellLatLong(const std::map<std::string, std::string>& georeferencing, int nrows, float xmin, float ymin,
                float cellsize, int ndv)
        : Grid(nrows, xmin, ymin, cellsize, ndv, georeferencing), NoDataValue(ndv)
    {
    }

    void of_point(double easting, double northing, double& latitude, double& longitude) const
    {
      Grid.point(easting, northing, latitude, longitude);
    }

    void of_cell(int row, int col, double& latitude, double& longitude) const
    {
      Grid.cell(row, col, latitude, longitude);
    }

    // "latitude,longitude" of the node's cell centre with 9 significant digits.
    std::string fields_of_node(const QelFlowInfo& flow, int node) const
    {
      int row = 0, col = 0;
      flow.retrieve_current_row_and_col(node, row, col);
      double latitude = 0, longitude = 0;
      of_cell(row, col, latitude, longitude);
      return number(latitude, 9, NoDataValue) + "," + number(longitude, 9, NoDataValue);
    }

  private:
    QelGridLatLong Grid;
    int NoDataValue;
};

}  // namespace qelchi

#endif
