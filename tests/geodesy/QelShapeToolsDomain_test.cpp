// The domain of a UTM zone: positions past a pole or far off the zone's
// meridian have no latitude and longitude, and no latitude beyond 90 degrees
// comes out of the inverse projection.
#include "geodesy/QelShapeTools.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const int kWGS84 = 22;
const double kNone = QelCoordinateConverterLLandUTM::NoPosition;

// The northing of the pole: the scale factor 0.9996 times the quarter
// meridian of WGS 84, 10 001 965.729 m.
const double kPoleNorthing = 0.9996 * 10001965.729;
}  // namespace

TEST(QelShapeToolsDomain, NorthingsPastThePoleHaveNoPosition)
{
  const QelCoordinateConverterLLandUTM converter;
  double latitude = 0, longitude = 0;
  // The grid of the report: a map info northing of 10 400 000 m gave
  // latitudes of 93.3 to 93.6 degrees.
  for (double northing : {10400000.0, kPoleNorthing + 1.0, 2e7})
  {
    converter.UTMtoLL(kWGS84, northing, 750000, 16, true, latitude, longitude);
    EXPECT_EQ(latitude, kNone) << northing;
    EXPECT_EQ(longitude, kNone) << northing;
    EXPECT_FALSE(converter.in_zone_domain(northing, 750000, true)) << northing;
  }
  // Just short of the pole on the meridian: all but 90 degrees.
  converter.UTMtoLL(kWGS84, kPoleNorthing - 1.0, 500000, 16, true, latitude, longitude);
  EXPECT_NEAR(latitude, 90.0, 1e-4);
  EXPECT_LE(latitude, 90.0);
  EXPECT_TRUE(converter.in_zone_domain(kPoleNorthing - 1.0, 500000, true));
  // The southern hemisphere's northings carry the false northing.
  converter.UTMtoLL(kWGS84, 10000000.0 - kPoleNorthing - 1.0, 500000, 16, false, latitude, longitude);
  EXPECT_EQ(latitude, kNone);
  converter.UTMtoLL(kWGS84, 10000000.0 - kPoleNorthing + 1.0, 500000, 16, false, latitude, longitude);
  EXPECT_NEAR(latitude, -90.0, 1e-4);
}

TEST(QelShapeToolsDomain, EastingsFarOffTheMeridianHaveNoPosition)
{
  const QelCoordinateConverterLLandUTM converter;
  double latitude = 0, longitude = 0;
  // Easting 5 000 000 in zone 16 converted without a word before.
  for (double easting : {5000000.0, 1000000.5, -0.5, -4000000.0})
  {
    converter.UTMtoLL(kWGS84, 4069260, easting, 16, true, latitude, longitude);
    EXPECT_EQ(latitude, kNone) << easting;
    EXPECT_EQ(longitude, kNone) << easting;
    EXPECT_FALSE(converter.in_zone_domain(4069260, easting, true)) << easting;
  }
  // The domain's edges, 500 km either side of the false easting, convert.
  for (double easting : {0.0, 1000000.0})
  {
    converter.UTMtoLL(kWGS84, 4069260, easting, 16, true, latitude, longitude);
    EXPECT_TRUE(converter.in_zone_domain(4069260, easting, true));
    EXPECT_GT(latitude, 30.0) << easting;
    EXPECT_LT(latitude, 40.0) << easting;
    // About 5.6 degrees off the central meridian, -87.
    EXPECT_NEAR(std::fabs(longitude + 87.0), 5.6, 0.2) << easting;
  }
}

TEST(QelShapeToolsDomain, NoLatitudeBeyondNinetyAnywhereInOrOutOfTheDomain)
{
  // A sweep of the plane around the domain, both hemispheres: every position
  // converts to a latitude within 90 degrees, or to no position exactly where
  // it lies outside the domain (or where the series would leave the globe).
  const QelCoordinateConverterLLandUTM converter;
  for (bool north : {true, false})
    for (double northing = -2e6; northing <= 1.2e7; northing += 250000.0)
      for (double easting = -1e6; easting <= 2e6; easting += 125000.0)
      {
        double latitude = 0, longitude = 0;
        converter.UTMtoLL(kWGS84, northing, easting, 31, north, latitude, longitude);
        const bool inside = converter.in_zone_domain(northing, easting, north);
        if (!inside)
        {
          EXPECT_EQ(latitude, kNone) << northing << " " << easting << " " << north;
        }
        if (latitude != kNone)
        {
          EXPECT_TRUE(inside);
          EXPECT_LE(std::fabs(latitude), 90.0) << northing << " " << easting << " " << north;
          EXPECT_GE(longitude, -180.0);
          EXPECT_LT(longitude, 180.0);
        }
        else
          EXPECT_EQ(longitude, kNone);
      }
}

TEST(QelShapeToolsDomain, TheTermsOfANorthingGiveTheSameAnswer)
{
  const QelCoordinateConverterLLandUTM converter;
  for (double northing : {4069260.0, 10400000.0})
    for (double easting : {750000.0, 5000000.0})
    {
      double a_lat = 0, a_long = 0, b_lat = 0, b_long = 0;
      converter.UTMtoLL(kWGS84, northing, easting, 16, true, a_lat, a_long);
      const QelUTMNorthingTerms terms = converter.northing_terms(northing, 16, true);
      terms.lat_long(easting, b_lat, b_long);
      EXPECT_EQ(a_lat, b_lat);
      EXPECT_EQ(a_long, b_long);
      EXPECT_EQ(terms.in_domain(easting), converter.in_zone_domain(northing, easting, true));
    }
}
