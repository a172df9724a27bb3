// Positions of the zones beside the antimeridian that lie across it: west of
// zone 1's western edge (east longitudes near 180) and east of zone 60's
// eastern edge. Transverse Mercator is symmetric about the zone's meridian,
// so a place d degrees west of it has the easting 1 000 000 m less that of
// the place d degrees east, and the same northing; and the inverse brings
// every such position back to its longitude. The offsets stay within 500 km
// of the meridian, the eastings of 0 to 1 000 000 m that UTM positions have.
#include "geodesy/QelShapeTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

namespace
{
const int kWGS84 = 22;
}  // namespace

TEST(QelShapeToolsAntimeridian, PlacesAcrossTheLineMirrorPlacesInsideTheirZone)
{
  const QelCoordinateConverterLLandUTM converter;
  QelRecordedReport quiet;
  // Zone 1 has its meridian at 177 W, zone 60 at 177 E.
  const struct
  {
      int zone;
      double meridian;
      double offset;  // degrees from the meridian, across the line
  } cases[] = {{1, -177, -3.05}, {1, -177, -4.0}, {60, 177, 3.05}, {60, 177, 4.0}};
  for (const auto& c : cases)
    for (double latitude : {-62.0, -15.5, 0.5, 36.72, 58.0})
    {
      SCOPED_TRACE("zone " + std::to_string(c.zone) + " offset " + std::to_string(c.offset) + " latitude " +
                   std::to_string(latitude));
      // The longitude across the line, written between -180 and 180.
      double across = c.meridian + c.offset;
      across += across > 180 ? -360 : across < -180 ? 360 : 0;
      double northing = 0, easting = 0, mirror_northing = 0, mirror_easting = 0;
      converter.LLtoUTM_ForceZone(kWGS84, latitude, across, northing, easting, c.zone);
      converter.LLtoUTM_ForceZone(kWGS84, latitude, c.meridian - c.offset, mirror_northing, mirror_easting, c.zone);
      EXPECT_NEAR(easting + mirror_easting, 1000000, 1e-6);
      EXPECT_NEAR(northing, mirror_northing, 1e-6);
      EXPECT_EQ(easting < 500000, c.offset < 0);

      double back_latitude = 0, back_longitude = 0;
      converter.UTMtoLL(kWGS84, northing, easting, c.zone, latitude >= 0, back_latitude, back_longitude);
      EXPECT_NEAR(back_latitude, latitude, 1e-6);
      EXPECT_NEAR(back_longitude, across, 1e-6);
    }
}
