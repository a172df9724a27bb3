// Latitude/longitude <-> UTM, British National Grid and datum shifts.
#include "geodesy/QelShapeTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>
#include <limits>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

// Silences the "Zone is" and warning lines while many points are converted.

namespace
{
// Checks a coordinate converter against three kinds of evidence: positions computed beforehand
// with PROJ, a numerical integral of the meridian arc, and its own inverse. Plane coordinates go
// in and out northing first, while the reference tables below list easting first, so the order
// swaps at the calls. Conversions that print zone or warning lines mostly run with a
// QelRecordedReport in scope, which captures the text so that a test can ignore it or compare it.
// Ellipsoids and datums are passed as bare table positions, and one test near the end pins those
// positions down. Latitudes and longitudes are in degrees, plane coordinates and heights in
// metres.
const int kWGS84 = 22;

// Reference positions converted once with PROJ 9.1 (cs2cs +proj=utm +zone=Z
// [+south] +datum=WGS84): latitude, longitude, zone, easting, northing. They
// cover both hemispheres, 13 zones and offsets of up to 2.95 degrees from the
// central meridian.
struct UTMReference
{
    // The rows are filled by position, so the field order must stay latitude, longitude, zone,
    // easting, northing. The converter takes northing before easting; swapping the last two here
    // would compile without a complaint.
    double latitude, longitude;
    int zone;
    double easting, northing;
};
// Each latitude has 13 rows that cycle through the offsets -2.9, -1.3, 0, 0.8 and 2.95 degrees
// from the zone's meridian, 6 * zone - 183. Rows with equal latitude and offset therefore share
// their plane coordinates, as zones 1 and 31 do. Southern northings include the 10,000,000 m false
// northing: 0.5 S on a meridian is 9944734.96, which is 55265.04 m south of the equator. The
// equator rows have northing 0 and so count as northern.
const UTMReference kProjReferences[] = {
    {-79.5000, -179.9000, 1, 441025.357375, 1172753.137238},
    {-79.5000, -142.3000, 7, 473554.668002, 1173925.964512},
    {-79.5000, -105.0000, 13, 500000.000000, 1174220.967043},
    {-79.5000, -74.2000, 18, 516274.860424, 1174109.247724},
    {-79.5000, -30.0500, 25, 559990.614860, 1172702.095116},
    {-79.5000, 0.1000, 31, 441025.357375, 1172753.137238},
    {-79.5000, 7.7000, 32, 473554.668002, 1173925.964512},
    {-79.5000, 15.0000, 33, 500000.000000, 1174220.967043},
    {-79.5000, 39.8000, 37, 516274.860424, 1174109.247724},
    {-79.5000, 83.9500, 44, 559990.614860, 1172702.095116},
    {-79.5000, 114.1000, 50, 441025.357375, 1172753.137238},
    {-79.5000, 151.7000, 56, 473554.668002, 1173925.964512},
    {-79.5000, 177.0000, 60, 500000.000000, 1174220.967043},
    {-61.2500, -176.2000, 1, 542927.445824, 3209103.243771},
    {-61.2500, -138.0500, 7, 658260.143279, 3205792.891246},
    {-61.2500, -107.9000, 13, 344420.989802, 3205912.996997},
    {-61.2500, -76.3000, 18, 430244.897550, 3208672.158068},
    {-61.2500, -33.0000, 25, 500000.000000, 3209365.996362},
    {-61.2500, 3.8000, 31, 542927.445824, 3209103.243771},
    {-61.2500, 11.9500, 32, 658260.143279, 3205792.891246},
    {-61.2500, 12.1000, 33, 344420.989802, 3205912.996997},
    {-61.2500, 37.7000, 37, 430244.897550, 3208672.158068},
    {-61.2500, 81.0000, 44, 500000.000000, 3209365.996362},
    {-61.2500, 117.8000, 50, 542927.445824, 3209103.243771},
    {-61.2500, 155.9500, 56, 658260.143279, 3205792.891246},
    {-61.2500, 174.1000, 60, 344420.989802, 3205912.996997},
    {-45.0000, -178.3000, 1, 397540.100608, 5016227.608634},
    {-45.0000, -141.0000, 7, 500000.000000, 5017049.599773},
    {-45.0000, -104.2000, 13, 563052.240479, 5016738.329907},
    {-45.0000, -72.0500, 18, 732505.255961, 5012815.313449},
    {-45.0000, -35.9000, 25, 271435.514118, 5012957.693385},
    {-45.0000, 1.7000, 31, 397540.100608, 5016227.608634},
    {-45.0000, 9.0000, 32, 500000.000000, 5017049.599773},
    {-45.0000, 15.8000, 33, 563052.240479, 5016738.329907},
    {-45.0000, 41.9500, 37, 732505.255961, 5012815.313449},
    {-45.0000, 78.1000, 44, 271435.514118, 5012957.693385},
    {-45.0000, 115.7000, 50, 397540.100608, 5016227.608634},
    {-45.0000, 153.0000, 56, 500000.000000, 5017049.599773},
    {-45.0000, 177.8000, 60, 563052.240479, 5016738.329907},
    {-33.8000, -174.0500, 1, 773109.245074, 6256105.974351},
    {-33.8000, -143.9000, 7, 231521.255595, 6256237.593183},
    {-33.8000, -106.3000, 13, 379663.227034, 6259259.744543},
    {-33.8000, -75.0000, 18, 500000.000000, 6260019.265057},
    {-33.8000, -32.2000, 25, 574051.881978, 6259731.660306},
    {-33.8000, 5.9500, 31, 773109.245074, 6256105.974351},
    {-33.8000, 6.1000, 32, 231521.255595, 6256237.593183},
    {-33.8000, 13.7000, 33, 379663.227034, 6259259.744543},
    {-33.8000, 39.0000, 37, 500000.000000, 6260019.265057},
    {-33.8000, 81.8000, 44, 574051.881978, 6259731.660306},
    {-33.8000, 119.9500, 50, 773109.245074, 6256105.974351},
    {-33.8000, 150.1000, 56, 231521.255595, 6256237.593183},
    {-33.8000, 175.7000, 60, 379663.227034, 6259259.744543},
    {-12.4000, -177.0000, 1, 500000.000000, 8629214.510337},
    {-12.4000, -140.2000, 7, 586959.341828, 8629084.140260},
    {-12.4000, -102.0500, 13, 820782.597705, 8627440.047325},
    {-12.4000, -77.9000, 18, 184658.678180, 8627499.749759},
    {-12.4000, -34.3000, 25, 358684.184316, 8628870.207995},
    {-12.4000, 3.0000, 31, 500000.000000, 8629214.510337},
    {-12.4000, 9.8000, 32, 586959.341828, 8629084.140260},
    {-12.4000, 17.9500, 33, 820782.597705, 8627440.047325},
    {-12.4000, 36.1000, 37, 184658.678180, 8627499.749759},
    {-12.4000, 79.7000, 44, 358684.184316, 8628870.207995},
    {-12.4000, 117.0000, 50, 500000.000000, 8629214.510337},
    {-12.4000, 153.8000, 56, 586959.341828, 8629084.140260},
    {-12.4000, 179.9500, 60, 820782.597705, 8627440.047325},
    {-0.5000, -179.9000, 1, 177176.037447, 9944663.622434},
    {-0.5000, -142.3000, 7, 355335.524753, 9944720.639288},
    {-0.5000, -105.0000, 13, 500000.000000, 9944734.962857},
    {-0.5000, -74.2000, 18, 589019.515047, 9944729.539279},
    {-0.5000, -30.0500, 25, 828394.806050, 9944661.138436},
    {-0.5000, 0.1000, 31, 177176.037447, 9944663.622434},
    {-0.5000, 7.7000, 32, 355335.524753, 9944720.639288},
    {-0.5000, 15.0000, 33, 500000.000000, 9944734.962857},
    {-0.5000, 39.8000, 37, 589019.515047, 9944729.539279},
    {-0.5000, 83.9500, 44, 828394.806050, 9944661.138436},
    {-0.5000, 114.1000, 50, 177176.037447, 9944663.622434},
    {-0.5000, 151.7000, 56, 355335.524753, 9944720.639288},
    {-0.5000, 177.0000, 60, 500000.000000, 9944734.962857},
    {0.0000, -176.2000, 1, 589022.882519, 0.000000},
    {0.0000, -138.0500, 7, 828407.249365, 0.000000},
    {0.0000, -107.9000, 13, 177163.805956, 0.000000},
    {0.0000, -76.3000, 18, 355330.051135, 0.000000},
    {0.0000, -33.0000, 25, 500000.000000, 0.000000},
    {0.0000, 3.8000, 31, 589022.882519, 0.000000},
    {0.0000, 11.9500, 32, 828407.249365, 0.000000},
    {0.0000, 12.1000, 33, 177163.805956, 0.000000},
    {0.0000, 37.7000, 37, 355330.051135, 0.000000},
    {0.0000, 81.0000, 44, 500000.000000, 0.000000},
    {0.0000, 117.8000, 50, 589022.882519, 0.000000},
    {0.0000, 155.9500, 56, 828407.249365, 0.000000},
    {0.0000, 174.1000, 60, 177163.805956, 0.000000},
    {0.7000, -178.3000, 1, 355340.779364, 77391.122957},
    {0.7000, -141.0000, 7, 500000.000000, 77371.070932},
    {0.7000, -104.2000, 13, 589016.282313, 77378.663574},
    {0.7000, -72.0500, 18, 828382.860611, 77474.420100},
    {0.7000, -35.9000, 25, 177187.779538, 77470.942671},
    {0.7000, 1.7000, 31, 355340.779364, 77391.122957},
    {0.7000, 9.0000, 32, 500000.000000, 77371.070932},
    {0.7000, 15.8000, 33, 589016.282313, 77378.663574},
    {0.7000, 41.9500, 37, 828382.860611, 77474.420100},
    {0.7000, 78.1000, 44, 177187.779538, 77470.942671},
    {0.7000, 115.7000, 50, 355340.779364, 77391.122957},
    {0.7000, 153.0000, 56, 500000.000000, 77371.070932},
    {0.7000, 177.8000, 60, 589016.282313, 77378.663574},
    {17.3000, -174.0500, 1, 813618.520782, 1915145.449735},
    {17.3000, -143.9000, 7, 191700.843494, 1915064.623717},
    {17.3000, -106.3000, 13, 361836.011710, 1913209.191904},
    {17.3000, -75.0000, 18, 500000.000000, 1912743.023114},
    {17.3000, -32.2000, 25, 585020.236400, 1912919.539138},
    {17.3000, 5.9500, 31, 813618.520782, 1915145.449735},
    {17.3000, 6.1000, 32, 191700.843494, 1915064.623717},
    {17.3000, 13.7000, 33, 361836.011710, 1913209.191904},
    {17.3000, 39.0000, 37, 500000.000000, 1912743.023114},
    {17.3000, 81.8000, 44, 585020.236400, 1912919.539138},
    {17.3000, 119.9500, 50, 813618.520782, 1915145.449735},
    {17.3000, 150.1000, 56, 191700.843494, 1915064.623717},
    {17.3000, 175.7000, 60, 361836.011710, 1913209.191904},
    {38.9000, -177.0000, 1, 500000.000000, 4305679.571066},
    {38.9000, -140.2000, 7, 569371.288521, 4305983.706444},
    {38.9000, -102.0500, 13, 755828.977811, 4309817.348243},
    {38.9000, -77.9000, 18, 248507.902664, 4309678.194420},
    {38.9000, -34.3000, 25, 387270.371886, 4306482.735409},
    {38.9000, 3.0000, 31, 500000.000000, 4305679.571066},
    {38.9000, 9.8000, 32, 569371.288521, 4305983.706444},
    {38.9000, 17.9500, 33, 755828.977811, 4309817.348243},
    {38.9000, 36.1000, 37, 248507.902664, 4309678.194420},
    {38.9000, 79.7000, 44, 387270.371886, 4306482.735409},
    {38.9000, 117.0000, 50, 500000.000000, 4305679.571066},
    {38.9000, 153.8000, 56, 569371.288521, 4305983.706444},
    {38.9000, 179.9500, 60, 755828.977811, 4309817.348243},
    {51.5000, -179.9000, 1, 298722.334873, 5709417.124848},
    {51.5000, -142.3000, 7, 409765.171884, 5706230.369637},
    {51.5000, -105.0000, 13, 500000.000000, 5705429.166770},
    {51.5000, -74.2000, 18, 555529.788234, 5705732.570084},
    {51.5000, -30.0500, 25, 704747.286221, 5709555.866972},
    {51.5000, 0.1000, 31, 298722.334873, 5709417.124848},
    {51.5000, 7.7000, 32, 409765.171884, 5706230.369637},
    {51.5000, 15.0000, 33, 500000.000000, 5705429.166770},
    {51.5000, 39.8000, 37, 555529.788234, 5705732.570084},
    {51.5000, 83.9500, 44, 704747.286221, 5709555.866972},
    {51.5000, 114.1000, 50, 298722.334873, 5709417.124848},
    {51.5000, 151.7000, 56, 409765.171884, 5706230.369637},
    {51.5000, 177.0000, 60, 500000.000000, 5705429.166770},
    {60.0000, -176.2000, 1, 544621.420890, 6651680.977966},
    {60.0000, -138.0500, 7, 664507.817378, 6655080.047238},
    {60.0000, -107.9000, 13, 338279.249108, 6654956.719944},
    {60.0000, -76.3000, 18, 427492.122481, 6652123.607817},
    {60.0000, -33.0000, 25, 500000.000000, 6651411.190363},
    {60.0000, 3.8000, 31, 544621.420890, 6651680.977966},
    {60.0000, 11.9500, 32, 664507.817378, 6655080.047238},
    {60.0000, 12.1000, 33, 338279.249108, 6654956.719944},
    {60.0000, 37.7000, 37, 427492.122481, 6652123.607817},
    {60.0000, 81.0000, 44, 500000.000000, 6651411.190363},
    {60.0000, 117.8000, 50, 544621.420890, 6651680.977966},
    {60.0000, 155.9500, 56, 664507.817378, 6655080.047238},
    {60.0000, 174.1000, 60, 338279.249108, 6654956.719944},
    {71.9000, -178.3000, 1, 454924.931667, 7978264.481240},
    {71.9000, -141.0000, 7, 500000.000000, 7977778.400219},
    {71.9000, -104.2000, 13, 527739.696857, 7977962.480302},
    {71.9000, -72.0500, 18, 602256.341938, 7980281.242396},
    {71.9000, -35.9000, 25, 399475.611175, 7980197.126850},
    {71.9000, 1.7000, 31, 454924.931667, 7978264.481240},
    {71.9000, 9.0000, 32, 500000.000000, 7977778.400219},
    {71.9000, 15.8000, 33, 527739.696857, 7977962.480302},
    {71.9000, 41.9500, 37, 602256.341938, 7980281.242396},
    {71.9000, 78.1000, 44, 399475.611175, 7980197.126850},
    {71.9000, 115.7000, 50, 454924.931667, 7978264.481240},
    {71.9000, 153.0000, 56, 500000.000000, 7977778.400219},
    {71.9000, 177.8000, 60, 527739.696857, 7977962.480302},
    {83.5000, -174.0500, 1, 537267.567528, 9273229.321475},
    {83.5000, -143.9000, 7, 463363.555934, 9273197.281338},
    {83.5000, -106.3000, 13, 483571.305301, 9272461.058735},
    {83.5000, -75.0000, 18, 500000.000000, 9272275.871019},
    {83.5000, -32.2000, 25, 510110.491127, 9272346.003004},
    {83.5000, 5.9500, 31, 537267.567528, 9273229.321475},
    {83.5000, 6.1000, 32, 463363.555934, 9273197.281338},
    {83.5000, 13.7000, 33, 483571.305301, 9272461.058735},
    {83.5000, 39.0000, 37, 500000.000000, 9272275.871019},
    {83.5000, 81.8000, 44, 510110.491127, 9272346.003004},
    {83.5000, 119.9500, 50, 537267.567528, 9273229.321475},
    {83.5000, 150.1000, 56, 463363.555934, 9273197.281338},
    {83.5000, 175.7000, 60, 483571.305301, 9272461.058735},
};

// Meridian arc length from the equator, by Simpson's rule on the integrand
// a(1 - e^2)/(1 - e^2 sin^2 phi)^1.5: independent of the series under test.
double meridian_arc_by_quadrature(double latitude_degrees)
{
    // The ellipsoid's semi-major axis in metres, and below it the squared eccentricity from a
    // rounded e. The rounding moves an arc of several thousand kilometres by far less than the
    // millimetre to which the result is compared.
    const double a = 6378137.0;
    const double e2 = 0.0818191908 * 0.0818191908;
    const double phi = latitude_degrees * M_PI / 180.0;
    // Simpson's rule needs an even number of steps, because it works on pairs of intervals. An odd
    // count would give the last point before the end the wrong weight.
    const int steps = 20000;
    const double h = phi / steps;
    auto integrand = [&](double p) { return a * (1.0 - e2) / std::pow(1.0 - e2 * std::sin(p) * std::sin(p), 1.5); };
    // The two end points have weight 1; the loop adds the inner points with weight 4 at odd and 2
    // at even positions.
    double sum = integrand(0.0) + integrand(phi);
    for (int i = 1; i < steps; ++i)
        sum += integrand(i * h) * (i % 2 == 1 ? 4.0 : 2.0);
    // Latitude 0 makes h zero and so returns exactly 0; a southern latitude makes h negative and
    // returns a negative arc.
    return sum * h / 3.0;
}
}  // namespace

// Uses the forced-zone call because the table names the zone to project into. Two rows differ from
// the natural choice: 60 N 3.8 E is forced into 31 although the Norway exception gives 32, and
// 83.5 N 6.1 E into 32 although the Svalbard exception gives 31. LLtoUTM would project both about
// another meridian and miss the reference eastings.
TEST(QelCoordinateConverterLLandUTM, ForwardAgreesWithProjOverManyZones)
{
    QelCoordinateConverterLLandUTM converter;
    // Needed for the rows forced out of their natural zone, since each of them issues a warning.
    QelRecordedReport quiet;
    for (const UTMReference& reference : kProjReferences)
    {
        double northing = 0, easting = 0;
        converter.LLtoUTM_ForceZone(kWGS84, reference.latitude, reference.longitude, northing, easting,
                                    reference.zone);
        SCOPED_TRACE(testing::Message() << reference.latitude << ", " << reference.longitude);
        // 5 mm: the rounded e^2 of the converter and the truncated series
        // together stay well inside this.
        EXPECT_NEAR(easting, reference.easting, 0.005);
        EXPECT_NEAR(northing, reference.northing, 0.005);
    }
}

// Feeds PROJ's plane coordinates to the inverse instead of the converter's own output, so an error
// shared by both directions cannot cancel out. One microdegree of latitude is about 11 cm on the
// ground.
TEST(QelCoordinateConverterLLandUTM, InverseAgreesWithProjToAMicrodegree)
{
    QelCoordinateConverterLLandUTM converter;
    for (const UTMReference& reference : kProjReferences)
    {
        double latitude = 0, longitude = 0;
        // The hemisphere has to be passed separately because a northing alone is ambiguous:
        // 6651411 on a central meridian is 60 N, but read as southern it lies 3348589 m below the
        // equator. Latitude 0 goes in as northern, matching the zero northing in the table.
        converter.UTMtoLL(kWGS84, reference.northing, reference.easting, reference.zone, reference.latitude >= 0,
                          latitude, longitude);
        SCOPED_TRACE(testing::Message() << reference.latitude << ", " << reference.longitude);
        EXPECT_NEAR(latitude, reference.latitude, 1e-6);
        EXPECT_NEAR(longitude, reference.longitude, 1e-6);
    }
}

// Covers 60 latitudes by 277 longitudes, letting the converter choose the zone and passing that
// zone back to the inverse. This shows that the two directions agree with each other; agreement
// with outside values is the task of the PROJ tests.
TEST(QelCoordinateConverterLLandUTM, RoundTripOnALatticeInBothHemispheres)
{
    QelCoordinateConverterLLandUTM converter;
    QelRecordedReport quiet;
    int points_in_widened_zones = 0;
    // Both the start and the step are exact in binary, so the latitudes do not drift. The last one
    // reached is 82.25, and the equator itself is stepped over, from -0.25 to 2.5.
    for (double latitude = -80.0; latitude <= 84.0; latitude += 2.75)
    {
        for (double longitude = -179.5; longitude < 180.0; longitude += 1.3)
        {
            double northing = 0, easting = 0, back_latitude = 0, back_longitude = 0;
            int zone = 0;
            converter.LLtoUTM(kWGS84, latitude, longitude, northing, easting, zone);
            converter.UTMtoLL(kWGS84, northing, easting, zone, latitude >= 0, back_latitude, back_longitude);
            // The Norway and Svalbard zones reach up to 6 degrees from their
            // central meridian, where the inverse series loses a little.
            const bool widened = std::fabs(longitude - (6.0 * zone - 183.0)) > 3.0;
            // The flag adds 0 or 1, giving a count of the points that used the looser tolerance.
            points_in_widened_zones += widened;
            // The looser bound applies only to widened zones. At 60 N 3.5 E, for example, zone 32
            // has its meridian at 9 E, so the offset is 5.5 degrees. An ordinary zone never
            // exceeds 3 degrees and is held to 1e-7, about a centimetre of latitude.
            const double tolerance = widened ? 2e-6 : 1e-7;
            // ASSERT ends the test at the first bad point; with more than sixteen thousand points,
            // EXPECT could flood the output.
            ASSERT_NEAR(back_latitude, latitude, tolerance) << latitude << ", " << longitude;
            ASSERT_NEAR(back_longitude, longitude, tolerance) << latitude << ", " << longitude;
        }
    }
    // Guards the test itself: if the lattice or the zone rules changed so that no point fell in a
    // widened zone, the looser branch would go unused without notice.
    EXPECT_GT(points_in_widened_zones, 0);
}

// The four points sit 6 or 5.99 degrees from their meridians, close to the widest offset these
// zones allow, and several lie just inside an edge of the exception, such as 63.9 N below the
// limit of 64. The zone is chosen by LLtoUTM, so the exception rules are tested along with the
// series.
TEST(QelCoordinateConverterLLandUTM, WidenedZonesAgreeWithProj)
{
    // Norway and Svalbard points far from their zone's central meridian,
    // converted with PROJ like the table above.
    const UTMReference references[] = {
        {57.5, 3.0, 32, 140693.271893, 6388935.715742},
        {63.9, 3.0, 32, 205808.993217, 7099721.582203},
        {80.0, 9.0, 33, 383885.348663, 8887579.007720},
        {72.1, 20.99, 33, 705184.631973, 8010304.149488},
    };
    QelCoordinateConverterLLandUTM converter;
    QelRecordedReport quiet;
    for (const UTMReference& reference : references)
    {
        double northing = 0, easting = 0, latitude = 0, longitude = 0;
        int zone = 0;
        converter.LLtoUTM(kWGS84, reference.latitude, reference.longitude, northing, easting, zone);
        SCOPED_TRACE(testing::Message() << reference.latitude << ", " << reference.longitude);
        EXPECT_EQ(zone, reference.zone);
        EXPECT_NEAR(easting, reference.easting, 0.005);
        EXPECT_NEAR(northing, reference.northing, 0.005);
        // Starts from the reference coordinates, not from the values just computed, so that the
        // inverse is judged on its own. All four points are northern, hence the fixed true.
        converter.UTMtoLL(kWGS84, reference.northing, reference.easting, zone, true, latitude, longitude);
        EXPECT_NEAR(latitude, reference.latitude, 1e-7);
        // Longitude gets a wider bound than latitude because the inverse series loses more of it
        // this far from the meridian.
        EXPECT_NEAR(longitude, reference.longitude, 1.5e-6);
    }
}

// On the central meridian the projection reduces to the arc length from the equator times the
// scale factor 0.9996, with no easting offset. That allows a check by plain integration, without
// PROJ and without the converter's own series.
TEST(QelCoordinateConverterLLandUTM, CentralMeridianNorthingIsScaledMeridianArc)
{
    QelCoordinateConverterLLandUTM converter;
    QelRecordedReport quiet;
    for (double latitude : {0.0, 10.0, 45.0, 67.5, 80.0})
    {
        double northing = 0, easting = 0;
        int zone = 0;
        // 15 E is the central meridian of zone 33, also in the Svalbard band.
        converter.LLtoUTM(kWGS84, latitude, 15.0, northing, easting, zone);
        EXPECT_EQ(zone, 33);
        EXPECT_DOUBLE_EQ(easting, 500000.0);
        EXPECT_NEAR(northing, 0.9996 * meridian_arc_by_quadrature(latitude), 1e-3) << latitude;
    }
    double northing = 0, easting = 0;
    int zone = 0;
    converter.LLtoUTM(kWGS84, 45.0, 9.0, northing, easting, zone);
    // A fixed figure that does not pass through the quadrature helper, so a mistake in the helper
    // cannot hide one in the converter. It also agrees with the table: 10000000 - 4982950.4 is the
    // 5017049.6 listed for 45 S.
    EXPECT_NEAR(northing, 4982950.4, 0.05);
}

// Exact comparison is intended here: at the origin the series terms vanish, so no rounding is left
// to tolerate. The outputs start at 1, which makes a result of 0 proof that the call wrote it.
TEST(QelCoordinateConverterLLandUTM, EquatorOnCentralMeridianIsTheOriginAndPrintsTheZone)
{
    QelCoordinateConverterLLandUTM converter;
    {
        QelRecordedReport report;
        double northing = 1, easting = 1;
        int zone = 0;
        converter.LLtoUTM(kWGS84, 0.0, 3.0, northing, easting, zone);
        EXPECT_EQ(northing, 0.0);
        EXPECT_EQ(easting, 500000.0);
        EXPECT_EQ(zone, 31);
        // The Notice text and the text asked for without a channel must both be exactly this one
        // line, so the wording, the two spaces and the newline are all part of what is fixed.
        EXPECT_EQ(report.text(QelReportChannel::Notice), "Zone is  31\n");
        EXPECT_EQ(report.text(), "Zone is  31\n");
    }

    double latitude = 1, longitude = 1;
    // The same point backwards; zone 31 has its meridian at 6 * 31 - 183 = 3 degrees east.
    converter.UTMtoLL(kWGS84, 0.0, 500000.0, 31, true, latitude, longitude);
    EXPECT_EQ(latitude, 0.0);
    EXPECT_EQ(longitude, 3.0);
}

TEST(QelCoordinateConverterLLandUTM, ZonesOfHugeOrNonFiniteLongitudesAreDefined)
{
  // Huge longitudes wrap exactly; those that are not numbers have no zone.
  EXPECT_EQ(QelCoordinateConverterLLandUTM::natural_zone(10, 3.0 + 360.0 * 1e6), 31);
  // Neighbouring doubles of this size lie far more than 360 apart, so no particular zone can be
  // expected. Only the range 1 to 60 matters, and these two lines check one end each.
  EXPECT_GE(QelCoordinateConverterLLandUTM::natural_zone(10, 1e300), 1);
  EXPECT_LE(QelCoordinateConverterLLandUTM::natural_zone(10, -1e300), 60);
  // Zero lies outside 1 to 60 and serves as the answer for no zone, so a caller has to test for it
  // before using the result.
  EXPECT_EQ(QelCoordinateConverterLLandUTM::natural_zone(10, std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(QelCoordinateConverterLLandUTM::natural_zone(10, std::numeric_limits<double>::quiet_NaN()), 0);
}

// Without an exception the zone is floor((longitude + 180) / 6) + 1, so -70.5 gives 19. The other
// rows probe the borders, where an inclusive and an exclusive comparison give different answers.
TEST(QelCoordinateConverterLLandUTM, NaturalZonesWithNorwayAndSvalbardExceptions)
{
    struct Case
    {
        double latitude, longitude;
        int zone;
    };
    // Lower edges belong to a zone and upper edges do not: 56 N 3 E is already 32, while 64 N 5 E
    // is 31 again and 60 N 12 E is 33. In the Svalbard band, 75 N 10 E goes to 33 where the plain
    // formula gives 32, and at 84 N the plain formula returns. Longitudes wrap first, so 180 and
    // 540 both become -180 and give zone 1, and -183 becomes 177 and gives zone 60.
    const Case cases[] = {
        {0.0, 3.0, 31},     {0.0, -180.0, 1},  {0.0, 180.0, 1},    {0.0, 179.99, 60},
        {-33.0, -70.5, 19}, {60.0, 5.0, 32},   {56.0, 3.0, 32},    {64.0, 5.0, 31},
        {55.99, 5.0, 31},   {60.0, 12.0, 33},  {75.0, 10.0, 33},   {75.0, 42.0, 38},
        {75.0, 5.0, 31},    {75.0, 25.0, 35},  {75.0, 35.0, 37},   {75.0, -5.0, 30},
        {84.0, 10.0, 32},   {72.0, 8.99, 31},  {0.0, 540.0, 1},    {0.0, -183.0, 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QelCoordinateConverterLLandUTM::natural_zone(c.latitude, c.longitude), c.zone)
            << c.latitude << ", " << c.longitude;

    // LLtoUTM reports the same zone, and a Norway point is projected about 9 E.
    QelCoordinateConverterLLandUTM converter;
    QelRecordedReport quiet;
    double northing = 0, easting = 0;
    int zone = 0;
    converter.LLtoUTM(kWGS84, 60.0, 9.0, northing, easting, zone);
    EXPECT_EQ(zone, 32);
    EXPECT_DOUBLE_EQ(easting, 500000.0);
}

// Converts the same longitude at 30 N and 30 S. Both calls write the shared zone variable, which
// is harmless because the two points lie in the same zone, 33.
TEST(QelCoordinateConverterLLandUTM, SouthernHemisphereCarriesTheFalseNorthing)
{
    QelCoordinateConverterLLandUTM converter;
    QelRecordedReport quiet;
    double north_n = 0, north_e = 0, south_n = 0, south_e = 0;
    int zone = 0;
    converter.LLtoUTM(kWGS84, 30.0, 14.0, north_n, north_e, zone);
    converter.LLtoUTM(kWGS84, -30.0, 14.0, south_n, south_e, zone);
    // Mirror images about the equator.
    EXPECT_NEAR(south_n, 10000000.0 - north_n, 1e-6);
    // The easting depends on the size of the latitude and not on its sign, so only the northing
    // carries the hemisphere.
    EXPECT_NEAR(south_e, north_e, 1e-6);

    double latitude = 0, longitude = 0;
    // Passing false makes the inverse take the 10,000,000 m off again; with true, this northing
    // would come out as a northern latitude.
    converter.UTMtoLL(kWGS84, south_n, south_e, zone, false, latitude, longitude);
    EXPECT_NEAR(latitude, -30.0, 1e-9);
    EXPECT_NEAR(longitude, 14.0, 1e-9);
}

// The UTM functions accept an ellipsoid index but must give bit-for-bit the same answer for 22, 0
// and 5, although these positions hold different ellipsoids. A caller therefore cannot select
// another ellipsoid through this argument. Making the index take effect would change results for
// existing callers and break this test.
TEST(QelCoordinateConverterLLandUTM, EllipsoidIndexDoesNotChangeTheResult)
{
    QelCoordinateConverterLLandUTM converter;
    QelRecordedReport quiet;
    double n22 = 0, e22 = 0, n0 = 0, e0 = 0, lat22 = 0, lon22 = 0, lat5 = 0, lon5 = 0;
    int z22 = 0, z0 = 0;
    converter.LLtoUTM(22, 51.3, -1.7, n22, e22, z22);
    converter.LLtoUTM(0, 51.3, -1.7, n0, e0, z0);
    EXPECT_EQ(n22, n0);
    EXPECT_EQ(e22, e0);
    EXPECT_EQ(z22, z0);
    converter.UTMtoLL(22, n22, e22, z22, true, lat22, lon22);
    converter.UTMtoLL(5, n22, e22, z22, true, lat5, lon5);
    EXPECT_EQ(lat22, lat5);
    EXPECT_EQ(lon22, lon5);
}

// The warning depends on comparing the forced zone with the natural one: 52 N 1 W belongs to zone
// 30, so forcing 31 warns and forcing 30 stays silent.
TEST(QelCoordinateConverterLLandUTM, ForceZoneWarnsOnlyOutsideTheZone)
{
    {
        QelRecordedReport report;
        QelCoordinateConverterLLandUTM converter;
        double northing = 0, easting = 0;
        // About 274 km west of 3 E puts the easting near 226000. In its natural zone 30 the point
        // lies east of the meridian at 3 W and would exceed 500000, so the bound below tells the
        // two projections apart.
        converter.LLtoUTM_ForceZone(kWGS84, 52.0, -1.0, northing, easting, 31);
        // Forced into zone 31 (central meridian 3 E) the point lies 4 degrees west.
        EXPECT_LT(easting, 300000.0);
        // One message in total means that the forced conversion issues the warning but not the
        // "Zone is" line as well.
        ASSERT_EQ(report.messages().size(), 1u);
        EXPECT_EQ(report.warnings()[0].Text,
                  "WARNING: the point is located in zone 30\nbut you are forcing the points into Zone 31\n");

        // Empties the recorder, so that the next check sees only what the second call reports.
        report.clear();
        converter.LLtoUTM_ForceZone(kWGS84, 52.0, -1.0, northing, easting, 30);
        EXPECT_TRUE(report.messages().empty());
    }

    // Forcing the natural zone gives exactly what LLtoUTM gives.
    QelCoordinateConverterLLandUTM converter;
    QelRecordedReport quiet;
    double forced_n = 0, forced_e = 0, natural_n = 0, natural_e = 0;
    int zone = 0;
    converter.LLtoUTM_ForceZone(kWGS84, -12.0, 130.0, forced_n, forced_e, 52);
    converter.LLtoUTM(kWGS84, -12.0, 130.0, natural_n, natural_e, zone);
    EXPECT_EQ(zone, 52);
    // Exact equality holds only if both entry points run the same arithmetic once the zone is
    // settled.
    EXPECT_EQ(forced_n, natural_n);
    EXPECT_EQ(forced_e, natural_e);
}

// BNGtoLL also takes the northing first, and its result stays on the Airy ellipsoid. Using it
// together with WGS84 positions needs a separate datum shift.
TEST(QelCoordinateConverterLLandUTM, BritishNationalGridAgreesWithOrdnanceSurveyAndProj)
{
    QelCoordinateConverterLLandUTM converter;
    double latitude = 0, longitude = 0;

    // The true origin.
    converter.BNGtoLL(-100000.0, 400000.0, latitude, longitude);
    EXPECT_DOUBLE_EQ(latitude, 49.0);
    EXPECT_DOUBLE_EQ(longitude, -2.0);

    // The Ordnance Survey's worked example: E 651409.903, N 313177.270 is
    // 52 39' 27.2531" N, 1 43' 4.5177" E on Airy 1830.
    converter.BNGtoLL(313177.270, 651409.903, latitude, longitude);
    // The seconds are written out as fractions to stay comparable with the published figures: 52 +
    // 0.65 + 0.0075703 = 52.6575703. The tolerance of 2e-8 degrees is about 2 mm, in keeping with
    // input given to the millimetre.
    EXPECT_NEAR(latitude, 52.0 + 39.0 / 60.0 + 27.2531 / 3600.0, 2e-8);
    EXPECT_NEAR(longitude, 1.0 + 43.0 / 60.0 + 4.5177 / 3600.0, 2e-8);

    // Further points converted with PROJ (+proj=tmerc on +ellps=airy with the
    // grid's origin, scale and false origin), including one south of 49 N.
    struct Case
    {
        double easting, northing, latitude, longitude;
    };
    // The second row lies on easting 400000, so its longitude must be exactly the grid's meridian,
    // 2 W. A negative northing is valid input: -50000 at easting 600000 is still 49.4 N, because
    // the true origin has northing -100000.
    const Case cases[] = {
        {170000.0, 20000.0, 50.0349963099, -5.2122164518},
        {400000.0, 1200000.0, 60.6838235030, -2.0},
        {30000.0, 900000.0, 57.8361418062, -8.2371173665},
        {600000.0, -50000.0, 49.4169047543, 0.7579017247},
    };
    for (const Case& c : cases)
    {
        converter.BNGtoLL(c.northing, c.easting, latitude, longitude);
        EXPECT_NEAR(latitude, c.latitude, 1e-7) << c.easting << ", " << c.northing;
        EXPECT_NEAR(longitude, c.longitude, 1e-7) << c.easting << ", " << c.northing;
    }
}

TEST(QelCoordinateConverterLLandUTM, DatumShiftAgreesWithAGeocentricTranslation)
{
    QelCoordinateConverterLLandUTM converter;
    // Reference values from PROJ: cart on the source ellipsoid, helmert with the
    // translation difference, inverse cart on the target ellipsoid.
    struct Case
    {
        int from, to;
        double latitude, longitude, height;
        double latitude_out, longitude_out, height_out;
    };
    const Case cases[] = {
        {16, 27, 40.0, -100.0, 0.0, 40.0000094828, -100.0004176222, -35.2157865185},
        {16, 27, 38.2, -75.5, 250.0, 38.2000385959, -75.4996310846, 214.1381994225},
        {16, 27, 47.1, -120.7, 1500.0, 47.0998224961, -120.7011663844, 1479.9879595712},
        {16, 27, 25.0, -90.0, -20.0, 25.0004086942, -90.0000792481, -63.6035001418},
        {24, 26, 21.3, -157.8, 100.0, 21.2999946070, -157.8000052816, 100.3950045947},
        {24, 26, -60.0, 10.0, 0.0, -59.9999938800, 10.0000145369, 3.2909744494},
    };
    for (const Case& c : cases)
    {
        double latitude = 0, longitude = 0, height = 0;
        converter.DatumConvert(c.from, c.latitude, c.longitude, c.height, c.to, latitude, longitude, height);
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " at " << c.latitude << ", " << c.longitude);
        // 1e-9 degrees is about a tenth of a millimetre, so any approximation in the shift beyond
        // rounding would show.
        EXPECT_NEAR(latitude, c.latitude_out, 1e-9);
        EXPECT_NEAR(longitude, c.longitude_out, 1e-9);
        EXPECT_NEAR(height, c.height_out, 1e-3);
    }

    // A datum to itself returns the position.
    for (int datum : {0, 16, 24, 27})
    {
        double latitude = 0, longitude = 0, height = 0;
        converter.DatumConvert(datum, -33.9, 151.2, 42.0, datum, latitude, longitude, height);
        EXPECT_NEAR(latitude, -33.9, 1e-9);
        EXPECT_NEAR(longitude, 151.2, 1e-9);
        EXPECT_NEAR(height, 42.0, 1e-6);
    }
}

TEST(QelCoordinateConverterLLandUTM, DatumIndexOutOfRangeIsFatal)
{
    // The bad call ends the process with status 1, so it runs in a child whose exit status and
    // output can be examined while the remaining tests go on. Index 28 is the first one past the
    // end of the 28-entry table.
    const auto result = qeltest::run_in_child([] {
        QelCoordinateConverterLLandUTM converter;
        double latitude = 0, longitude = 0, height = 0;
        converter.DatumConvert(16, 40.0, -100.0, 0.0, 28, latitude, longitude, height);
    });
    EXPECT_EQ(result.exit_status, 1);
    // The text names both indices although only the second is out of range, and it is expected on
    // standard output with a leading newline.
    EXPECT_EQ(result.standard_output, "\nFATAL ERROR: DatumConvert needs datum indices from 0 to 27, got 16 and 28\n");
}

// Callers refer to ellipsoids and datums by number, so the order of the tables is part of the
// interface. Inserting or moving an entry would silently change the meaning of 22, 16 or 27 in
// existing calls.
TEST(QelCoordinateConverterLLandUTM, TablesHoldTheEllipsoidsAndDatumsInOrder)
{
    QelCoordinateConverterLLandUTM converter;
    const auto& ellipsoids = converter.get_ellipsoids();
    const auto& datums = converter.get_datums();
    // The sizes are asserted before the indexing below, which would otherwise read past the end of
    // a table that is too short.
    ASSERT_EQ(ellipsoids.size(), 23u);
    ASSERT_EQ(datums.size(), 28u);
    EXPECT_EQ(ellipsoids[0].Name, "Airy1830");
    EXPECT_EQ(ellipsoids[22].Name, "WGS84");
    EXPECT_DOUBLE_EQ(ellipsoids[22].EccentricitySquared, 0.0066943799901413165);
    // The reference has ten decimals, and 5e-11 is half a unit in the last of them, so the table
    // value must round to it.
    EXPECT_NEAR(ellipsoids[5].EccentricitySquared, 0.0067686580, 5e-11);
    EXPECT_NEAR(ellipsoids[21].EccentricitySquared, 0.0066943178, 5e-11);
    EXPECT_EQ(datums[16].Name, "NAD27_ConUS");
    // EllipsoidIndex is a position in the ellipsoid table, which ties the two tables together:
    // entry 27 points to 22, the WGS84 entry checked above.
    EXPECT_EQ(datums[16].EllipsoidIndex, 5);
    EXPECT_EQ(datums[16].DeltaY, 160.0);
    EXPECT_EQ(datums[27].EllipsoidIndex, 22);

    // A copy is independent and equal; create() again gives the same tables.
    QelCoordinateConverterLLandUTM copy(converter);
    // Called on tables that are already filled, so create() has to replace their contents;
    // appending would double the sizes to 46 and 56.
    copy.create();
    ASSERT_EQ(copy.get_ellipsoids().size(), 23u);
    ASSERT_EQ(copy.get_datums().size(), 28u);
    EXPECT_EQ(copy.get_datums()[21].DeltaZ, 4.0);
}

// A zone next to the antimeridian reaches across it. Eastings depend only on
// the offset from the zone's meridian, so each case is checked against the
// same offset taken in zone 31 (meridian 3 E), far from the line.
TEST(QelCoordinateConverterLLandUTM, PointsAcrossTheAntimeridianConvertIntoTheNeighbouringZone)
{
  const struct
  {
      double latitude, longitude;
      int zone;
      double offset_from_meridian;  // degrees east of the zone's meridian
  } cases[] = {
      {36.72, -179.9, 60, 3.1},   // east of the line, in zone 60 (meridian 177 E)
      {36.72, 180.1, 60, 3.1},    // the same place written past 180
      {-41.3, -178.0, 60, 5.0},
      {52.0, 179.9, 1, -3.1},     // west of the line, in zone 1 (meridian 177 W)
      {-15.0, 178.5, 1, -4.5},
  };
  const QelCoordinateConverterLLandUTM converter;
  // Each forced call below, the reference ones included, puts a point outside its natural zone and
  // so warns; 3 + 3.1 = 6.1 E, for instance, belongs to zone 32 and not to 31.
  QelRecordedReport quiet;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.longitude) + " into zone " + std::to_string(c.zone));
    double northing = 0, easting = 0, reference_northing = 0, reference_easting = 0;
    // The difference from the meridian has to be wrapped before use: -179.9 minus 177 is -356.9,
    // which must become 3.1. Unwrapped, the series would be evaluated far outside the range where
    // it holds.
    converter.LLtoUTM_ForceZone(kWGS84, c.latitude, c.longitude, northing, easting, c.zone);
    converter.LLtoUTM_ForceZone(kWGS84, c.latitude, 3.0 + c.offset_from_meridian, reference_northing,
                                reference_easting, 31);
    EXPECT_NEAR(easting, reference_easting, 1e-6);
    EXPECT_NEAR(northing, reference_northing, 1e-6);

    // Back to latitude and longitude: the longitude lies in -180 ... 180.
    double latitude = 0, longitude = 0;
    converter.UTMtoLL(kWGS84, northing, easting, c.zone, c.latitude >= 0, latitude, longitude);
    // Only the row written as 180.1 changes, to -179.9, because the inverse returns one normal
    // form whichever way the input was written.
    const double expected = c.longitude > 180.0 ? c.longitude - 360.0 : c.longitude;
    // The series hold to a microdegree this far from the meridian.
    EXPECT_NEAR(latitude, c.latitude, 1e-6);
    EXPECT_NEAR(longitude, expected, 1e-6);
    EXPECT_GE(longitude, -180.0);
    // The upper end is excluded, so the antimeridian itself has a single representation, -180.
    EXPECT_LT(longitude, 180.0);
  }
}
