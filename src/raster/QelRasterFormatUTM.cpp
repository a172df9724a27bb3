// The UTM zone of a grid and the latitude and longitude of its cells.
#include "raster/QelRasterFormat.hpp"

// ===========================================================================
// UTM zone and latitude/longitude
// ===========================================================================

namespace
{
// WGS 84 in the converter's table of ellipsoids.
constexpr int WGS84Ellipsoid = 22;
}  // namespace

// Zone and IsNorth are assigned here only when the georeferencing yields a zone, so the other
// methods test HasZone before they use either.
QelGridUTMZone::QelGridUTMZone(const QelGeoReferencing& georeferencing, int ndv) : NoDataValue(ndv)
{
  int zone = 0;
  bool is_north = false;
  HasZone = qel_read_UTM_zone(georeferencing, zone, is_north);
  if (HasZone)
  {
    Zone = zone;
    IsNorth = is_north;
  }
}

// Without a zone the caller gets the nodata value as zone number and false for the hemisphere, so
// false alone does not mean south.
void QelGridUTMZone::information(int& zone, bool& is_north) const
{
  zone = HasZone ? Zone : NoDataValue;
  is_north = HasZone && IsNorth;
}

// Takes easting before northing, while the converter wants northing first. Without a zone the
// converter is not called, and the test of HasZone comes first in the condition below so that an
// unset lat is not read.
void QelGridUTMZone::lat_long(double easting, double northing, const QelCoordinateConverterLLandUTM& converter,
                              double& lat, double& longitude) const
{
  if (HasZone)
    converter.UTMtoLL(WGS84Ellipsoid, northing, easting, Zone, IsNorth, lat, longitude);
  // Outside the zone's domain, as without a zone, there is no position.
  if (!HasZone || lat == QelCoordinateConverterLLandUTM::NoPosition)
    lat = longitude = NoDataValue;
}

// The grid's own zone is passed to the converter, so the result can be compared with the grid's
// coordinates. Here northing is the first output, the reverse of the argument order in lat_long.
void QelGridUTMZone::UTM(double lat, double longitude, const QelCoordinateConverterLLandUTM& converter,
                         double& northing, double& easting) const
{
  if (HasZone)
    converter.LLtoUTM_ForceZone(WGS84Ellipsoid, lat, longitude, northing, easting, Zone);
  else
    northing = easting = NoDataValue;
}

// The cells of a row share one northing, so the terms that depend on it are worked out once per
// row here, and cell() has just the easting left to add.
QelGridLatLong::QelGridLatLong(int nrows, float xmin, float ymin, float cellsize, int ndv,
                               const QelGeoReferencing& georeferencing)
    : NRows(nrows), XMinimum(xmin), YMinimum(ymin), DataResolution(cellsize), Zone(georeferencing, ndv)
{
  // Leaves RowTerms empty, which sends each later cell() call to point(). It also keeps a negative
  // row count from turning into a huge size in reserve.
  if (!Zone.has_zone() || nrows <= 0)
    return;
  int zone = 0;
  bool is_north = false;
  Zone.information(zone, is_north);
  RowTerms.reserve(static_cast<std::size_t>(nrows));
  for (int row = 0; row < nrows; ++row)
  {
    double x = 0, y = 0;
    // Column 0 serves for the whole row, since just y is used.
    centre(row, 0, x, y);
    RowTerms.push_back(Converter.northing_terms(y, zone, is_north));
  }
}

void QelGridLatLong::cell(int row, int col, double& lat, double& longitude) const
{
  double x = 0, y = 0;
  centre(row, col, x, y);
  // The sign is tested before the cast, as a negative row would become a large unsigned index.
  // Rows outside the table are still answered, through point().
  if (row >= 0 && static_cast<std::size_t>(row) < RowTerms.size())
  {
    RowTerms[static_cast<std::size_t>(row)].lat_long(x, lat, longitude);
    // Turns the converter's marker into the nodata value, as QelGridUTMZone::lat_long does, so
    // both routes report a missing position alike.
    if (lat == QelCoordinateConverterLLandUTM::NoPosition)
      lat = longitude = Zone.nodata_value();
  }
  else
    point(x, y, lat, longitude);
}

// These free functions read the zone from the georeferencing strings anew on every call; for many
// cells of one grid, QelGridLatLong does that once.
void qel_UTM_information(const QelGeoReferencing& georeferencing, int ndv, int& zone, bool& is_north)
{
  QelGridUTMZone(georeferencing, ndv).information(zone, is_north);
}

void qel_UTM_to_lat_long(const QelGeoReferencing& georeferencing, int ndv, double easting, double northing,
                         const QelCoordinateConverterLLandUTM& converter, double& lat, double& longitude)
{
  QelGridUTMZone(georeferencing, ndv).lat_long(easting, northing, converter, lat, longitude);
}

void qel_cell_lat_long(int nrows, float xmin, float ymin, float cellsize, const QelGeoReferencing& georeferencing,
                       int ndv, int row, int col, const QelCoordinateConverterLLandUTM& converter, double& lat,
                       double& longitude)
{
  double x = 0, y = 0;
  qel_cell_centre(nrows, xmin, ymin, cellsize, row, col, x, y);
  qel_UTM_to_lat_long(georeferencing, ndv, x, y, converter, lat, longitude);
}
