// Reference ellipsoids, projection settings and the conic and transverse
// Mercator conversions.
#include "geodesy/QelShapeTools.hpp"
#include "TestSupport.hpp"
#include "toolbox/QelReport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

// The conversions report every step on standard output; keep test logs short.

namespace
{
using LatLong = std::pair<double, double>;
using EastNorth = std::pair<double, double>;

// Builds a converter whose cone is given by its own angles, in degrees, instead of by a known
// code. The ellipsoid goes to both the projection and the converter, so the two can't disagree.
// The parameter names must stay spelled as here, since they are the keys of the parameter map.
QelCoordinateConverter custom_converter(const std::string& type, const std::string& ellipsoid_name, double phi_0,
                                        double lambda_0, double phi_1, double phi_2)
{
    const QelReferenceEllipsoid ellipsoid(ellipsoid_name);
    // The code 0 carries no choice here: the same 0 goes with the Lambert and the Albers type, and
    // the type string decides which formulas the Convert functions run.
    const QelProjectionInfo projection(
        0, type, {}, {{"phi_0", phi_0}, {"lambda_0", lambda_0}, {"phi_1", phi_1}, {"phi_2", phi_2}}, ellipsoid);
    return QelCoordinateConverter(ellipsoid, projection);
}

// A point in degrees and its projected place in metres. The tables below fill it by position, so
// the order of the four fields must not change.
struct ProjectedReference
{
    double latitude, longitude, easting, northing;
};
}  // namespace

TEST(QelReferenceEllipsoid, NamedEllipsoidsGiveTheirConstants)
{
    // Building an ellipsoid reports a message each time, so the recorder has to exist before the
    // first one is built to keep them out of the test log.
    QelRecordedReport quiet;
    struct Case
    {
        const char* name;
        double a, inverse_flattening;
    };
    // The table mixes terrestrial ellipsoids with one for Mars, whose flattening is nearly twice
    // as large (1/169.9 against about 1/298), so a constant fixed to the Earth's shape would show.
    const Case cases[] = {
        {"Airy1830", 6377563.396, 299.3249646},     {"Clarke1866", 6378206.4, 294.9786982},
        {"GRS80", 6378137.0, 298.257222101},        {"WGS72", 6378135.0, 298.26},
        {"WGS84", 6378137.0, 298.257223563},        {"GRS_1967_Truncated", 6378160.0, 298.25},
        {"Mars_2000_IAU_IAG", 3396190.0, 169.8944472236118},
    };
    for (const Case& c : cases)
    {
        const QelReferenceEllipsoid ellipsoid(c.name);
        // Only the radius and the inverse flattening are given; the rest follows from them. For
        // WGS84 f = 1 / 298.257223563 = 0.00335281, and the eccentricity squared is 2f - f * f =
        // 0.00670562 - 0.00001124 = 0.00669438.
        const double f = 1.0 / c.inverse_flattening;
        // The radius is a stored literal and must come back exactly. The values below may come out
        // of a division or a square root, so they are compared within a few units in the last
        // place.
        EXPECT_EQ(ellipsoid.get_EquatorialRadius(), c.a) << c.name;
        EXPECT_DOUBLE_EQ(ellipsoid.get_InverseFlattening(), c.inverse_flattening) << c.name;
        EXPECT_DOUBLE_EQ(ellipsoid.get_Flattening(), f) << c.name;
        EXPECT_DOUBLE_EQ(ellipsoid.get_EccentricitySquared(), 2.0 * f - f * f) << c.name;
        EXPECT_DOUBLE_EQ(ellipsoid.get_Eccentricity(), std::sqrt(2.0 * f - f * f)) << c.name;
        EXPECT_EQ(ellipsoid.get_Name(), "");
        EXPECT_TRUE(ellipsoid.check_ellipsoid());
    }
    // WGS 84 eccentricity squared, to the digits published for the ellipsoid.
    EXPECT_NEAR(QelReferenceEllipsoid("WGS84").get_EccentricitySquared(), 0.00669437999014, 1e-14);
}

// Names are matched by case: "wgs84" is not "WGS84" and takes the fallback. The constants are then
// the same, so only the message tells the two apart.
TEST(QelReferenceEllipsoid, UnknownNamesFallBackToWGS84WithAMessage)
{
    {
        QelRecordedReport report;
        const QelReferenceEllipsoid ellipsoid("wgs84");
        EXPECT_EQ(ellipsoid.get_EquatorialRadius(), 6378137.0);
        EXPECT_EQ(ellipsoid.get_InverseFlattening(), 298.257223563);
        // Without a channel, text() gives the messages of all channels in the order they came;
        // with one, it gives that channel's alone. The notice "Setting your ellipsoid" therefore
        // appears here and not in the warnings.
        EXPECT_EQ(report.text(), "Setting your ellipsoid\nI did not find the ellipsoid wgs84. I am defaulting to WGS84.\n");
        EXPECT_EQ(report.text(QelReportChannel::Warning),
                  "I did not find the ellipsoid wgs84. I am defaulting to WGS84.\n");
    }

    // create() without a name is WGS 84, silently.
    QelRecordedReport report;
    // Bessel1841 is a known name, so this constructor gives the single notice expected below and
    // no warning. Starting from another ellipsoid also proves that create() replaces the
    // constants, which would go unseen if it started from WGS84.
    QelReferenceEllipsoid ellipsoid("Bessel1841");
    ellipsoid.create();
    EXPECT_EQ(ellipsoid.get_EquatorialRadius(), 6378137.0);
    EXPECT_EQ(report.text(), "Setting your ellipsoid\n");
    EXPECT_EQ(report.text(QelReportChannel::Notice), "Setting your ellipsoid\n");
}

TEST(QelProjectionInfo, KnownCodesAndTheDefaultFallback)
{
    QelRecordedReport quiet;
    QelProjectionInfo albers(1);
    EXPECT_EQ(albers.get_EPSGCode(), 1);
    EXPECT_EQ(albers.get_ProjectionType(), "Albers_Conic_Equal_Area");
    EXPECT_EQ(albers.get_DoubleParameters(),
              (std::map<std::string, double>{{"phi_0", 23}, {"lambda_0", -96}, {"phi_1", 29.5}, {"phi_2", 45.5}}));
    EXPECT_TRUE(albers.get_IntParameters().empty());

    // The last two digits of a 326xx code are the UTM zone and the 326 stands for the northern
    // hemisphere, so 32618 gives zone 18 and is_north 1. These are integer parameters; the scale
    // factor is held apart, among the doubles.
    QelProjectionInfo utm(32618);
    EXPECT_EQ(utm.get_ProjectionType(), "Transverse_Mercator");
    EXPECT_EQ(utm.get_DoubleParameters(), (std::map<std::string, double>{{"k_0", 0.9996}}));
    EXPECT_EQ(utm.get_IntParameters(), (std::map<std::string, int>{{"zone", 18}, {"is_north", 1}}));

    // An unknown code becomes the Lambert default with code 0 and keeps the
    // integer parameters it had.
    utm.set_projection(4326);
    // The rejected 4326 is not kept. A caller can tell that it was not taken by reading the code
    // back.
    EXPECT_EQ(utm.get_EPSGCode(), 0);
    EXPECT_EQ(utm.get_ProjectionType(), "Lambert_Conformal_Conic_2SP");
    EXPECT_EQ(utm.get_DoubleParameters(),
              (std::map<std::string, double>{{"phi_0", 23}, {"lambda_0", -96}, {"phi_1", 33}, {"phi_2", 45}}));
    EXPECT_EQ(utm.get_IntParameters(), (std::map<std::string, int>{{"zone", 18}, {"is_north", 1}}));
    // The default projection passes this check as well, so a true result does not mean that the
    // requested code was found.
    EXPECT_TRUE(utm.check_projection());
}

TEST(QelProjectionInfo, MessagesOfSetAndPrint)
{
    QelRecordedReport report;
    QelProjectionInfo projection(32634);
    projection.set_projection(4326);
    projection.print_projection_parameters();
    // Both lines of the fallback message belong to the Warning channel; the success message and
    // the printed parameters do not.
    EXPECT_EQ(report.text(QelReportChannel::Warning),
              "I did not find this EPSG code. \nI am going to set to a default LCC projection\n");
    // The parameters print in alphabetical order because they sit in a std::map, so lambda_0 comes
    // before phi_0. Only the doubles are printed: the text ends at phi_2, without the zone and
    // hemisphere left from code 32634.
    EXPECT_EQ(report.text(),
              "I found this code!! Hooray!\n"
              "I did not find this EPSG code. \n"
              "I am going to set to a default LCC projection\n"
              "Your projection has the EPSG code: 0\n"
              "The type is: Lambert_Conformal_Conic_2SP\n"
              "The parameters are: \n"
              "lambda_0: -96\nphi_0: 23\nphi_1: 33\nphi_2: 45\n");
}

TEST(QelCoordinateConverter, SnyderWorkedExamplesOnClarke1866)
{
    QelRecordedReport quiet;
    // Snyder, Map Projections: A Working Manual: phi 35 N, lambda 75 W with the
    // standard settings of codes 0 and 1; and the transverse Mercator example
    // of 40 30' N, 73 30' W about 75 W (zone 18), x 127 106.5 m, y 4 484 124.4 m.
    const QelCoordinateConverter lambert(0, "Clarke1866");
    // The argument is latitude first, the result easting first. LatLong and EastNorth are the same
    // pair type, so the compiler does not notice a swapped pair.
    const EastNorth lambert_en = lambert.LCC_forward({35.0, -75.0});
    // The book prints its results to 0.1 m, so half a unit of its last digit is the closest
    // agreement that can be asked for. The tighter millimetre check needs the PROJ values.
    EXPECT_NEAR(lambert_en.first, 1894410.9, 0.05);
    EXPECT_NEAR(lambert_en.second, 1564649.5, 0.05);
    // PROJ 9.1 gives 1894410.8984, 1564649.4785 for the same settings.
    EXPECT_NEAR(lambert_en.first, 1894410.8984, 1e-3);
    EXPECT_NEAR(lambert_en.second, 1564649.4785, 1e-3);

    const QelCoordinateConverter albers(1, "Clarke1866");
    const EastNorth albers_en = albers.AEAC_forward({35.0, -75.0});
    EXPECT_NEAR(albers_en.first, 1885472.7, 0.05);
    EXPECT_NEAR(albers_en.second, 1535925.0, 0.05);
    EXPECT_NEAR(albers_en.first, 1885472.7258, 1e-3);
    EXPECT_NEAR(albers_en.second, 1535925.0050, 1e-3);

    // The ellipsoid name is separate from the code, so a UTM code can be computed on Clarke1866,
    // as the book's example does.
    const QelCoordinateConverter mercator(32618, "Clarke1866");
    const EastNorth mercator_en = mercator.UTM_forward({40.5, -73.5});
    // The book measures x from the central meridian, while the converter adds the false easting of
    // 500 000 m: the expected easting is 627 106.5 m. The northing has no offset in the north.
    EXPECT_NEAR(mercator_en.first, 500000.0 + 127106.5, 0.05);
    EXPECT_NEAR(mercator_en.second, 4484124.4, 0.05);

    // The forward results above came from direct calls; this round trip goes through the Convert
    // functions and so also checks that each type is sent to its own pair of formulas.
    for (const QelCoordinateConverter* converter : {&lambert, &albers})
    {
        const LatLong back = converter->Convert_EN_to_LL(converter->Convert_LL_to_EN({35.0, -75.0}));
        EXPECT_NEAR(back.first, 35.0, 1e-9);
        EXPECT_NEAR(back.second, -75.0, 1e-9);
    }
    // The tolerance is wider than for the cones because the inverse is a truncated series: 2e-8
    // degrees of latitude is about 2 mm on the ground, 1e-9 about 0.1 mm.
    const LatLong mercator_back = mercator.UTM_inverse(mercator_en);
    EXPECT_NEAR(mercator_back.first, 40.5, 2e-8);
    EXPECT_NEAR(mercator_back.second, -73.5, 2e-8);
}

TEST(QelCoordinateConverter, ConicsAgreeWithProjInEveryQuadrant)
{
    QelRecordedReport quiet;
    // PROJ 9.1 on WGS 84 with the settings of codes 0 and 1. The points at
    // 60 E and 170 E lie more than 90 degrees of cone angle from the central
    // meridian, where only the full-circle arc tangent finds them again.
    const ProjectedReference lambert_references[] = {
        {23.0, -96.0, 0.0, 0.0},
        {35.0, -75.0, 1894366.823645, 1564695.562861},
        {49.5, -120.0, -1739096.747533, 3184680.674063},
        {10.0, -60.0, 4305180.261707, -677125.255054},
        {50.0, 60.0, 6535646.217905, 10575954.034837},
        {-30.0, 170.0, -15101969.203025, 637029.270709},
        {-45.0, -100.0, -952326.868391, -12005670.436671},
        {70.0, -179.9, -3338617.823830, 7090714.911477},
    };
    // The cone constant is about 0.60 here and 0.63 for Lambert. The point at 60 E is 156 degrees
    // east of 96 W, giving cone angles of about 94 and 98 degrees, both past 90. For 170 E the
    // difference of 266 degrees has to be reduced to -94, which is why its eastings are negative.
    const ProjectedReference albers_references[] = {
        {23.0, -96.0, 0.0, 0.0},
        {35.0, -75.0, 1885428.390532, 1535969.285828},
        {49.5, -120.0, -1745537.840959, 3164671.616847},
        {10.0, -60.0, 4179379.166168, -570978.706283},
        {50.0, 60.0, 6913788.844115, 10418802.953103},
        {-30.0, 170.0, -12339343.293928, 1815133.996136},
        {-45.0, -100.0, -659959.228153, -5741311.904346},
        {70.0, -179.9, -3826621.667019, 6783873.316155},
    };
    const QelCoordinateConverter lambert(0);
    const QelCoordinateConverter albers(1);
    for (const ProjectedReference& r : lambert_references)
    {
        const EastNorth en = lambert.LCC_forward({r.latitude, r.longitude});
        EXPECT_NEAR(en.first, r.easting, 1e-3) << r.latitude << ", " << r.longitude;
        EXPECT_NEAR(en.second, r.northing, 1e-3) << r.latitude << ", " << r.longitude;
        // The inverse starts from the reference values and not from the forward result above, so
        // matching errors in the two directions can't cancel out.
        const LatLong ll = lambert.LCC_inverse({r.easting, r.northing});
        EXPECT_NEAR(ll.first, r.latitude, 1e-9) << r.latitude << ", " << r.longitude;
        EXPECT_NEAR(ll.second, r.longitude, 1e-9) << r.latitude << ", " << r.longitude;
    }
    for (const ProjectedReference& r : albers_references)
    {
        const EastNorth en = albers.AEAC_forward({r.latitude, r.longitude});
        EXPECT_NEAR(en.first, r.easting, 1e-3) << r.latitude << ", " << r.longitude;
        EXPECT_NEAR(en.second, r.northing, 1e-3) << r.latitude << ", " << r.longitude;
        const LatLong ll = albers.AEAC_inverse({r.easting, r.northing});
        EXPECT_NEAR(ll.first, r.latitude, 1e-9) << r.latitude << ", " << r.longitude;
        EXPECT_NEAR(ll.second, r.longitude, 1e-9) << r.latitude << ", " << r.longitude;
    }
}

// Covers two special forms of the cones. With equal standard parallels the general formula for the
// cone constant becomes 0 / 0, and the sine of the parallel has to take its place. With both
// parallels in the south the constant is negative, and the inverse must mind the sign of the
// radius and of the arc tangent's arguments.
TEST(QelCoordinateConverter, TangentAndSouthernConesAgreeWithProj)
{
    QelRecordedReport quiet;
    struct Case
    {
        QelCoordinateConverter converter;
        ProjectedReference reference;
    };
    const QelCoordinateConverter lambert_tangent =
        custom_converter("Lambert_Conformal_Conic_2SP", "WGS84", 35.0, 10.0, 40.0, 40.0);
    const QelCoordinateConverter albers_tangent =
        custom_converter("Albers_Conic_Equal_Area", "WGS84", 35.0, 10.0, 40.0, 40.0);
    const QelCoordinateConverter lambert_south =
        custom_converter("Lambert_Conformal_Conic_2SP", "GRS80", -32.0, 135.0, -18.0, -36.0);
    // The central meridian is 132 here but 135 for the southern Lambert cone. The point at 32 S,
    // 135 E is thus that cone's origin, while on this one it lies 3 degrees east, at an easting of
    // about 281 km.
    const QelCoordinateConverter albers_south =
        custom_converter("Albers_Conic_Equal_Area", "GRS80", -32.0, 132.0, -18.0, -36.0);
    // PROJ 9.1: +proj=lcc / +proj=aea with the same parallels, origin and ellipsoid.
    const Case cases[] = {
        {lambert_tangent, {35.0, 10.0, 0.0, 0.0}},
        {lambert_tangent, {50.0, 0.0, -727073.153719, 1713671.461266}},
        {lambert_tangent, {20.0, 25.0, 1653446.083356, -1565231.365505}},
        {albers_tangent, {50.0, 0.0, -728442.905842, 1700157.835132}},
        {albers_tangent, {20.0, 25.0, 1640016.602557, -1487537.802585}},
        {lambert_south, {-32.0, 135.0, 0.0, 0.0}},
        {lambert_south, {-20.0, 115.0, -2074173.407102, 1150418.089444}},
        {lambert_south, {-40.0, 150.0, 1296028.414905, -965941.431169}},
        {lambert_south, {10.0, -60.0, 16102781.855295, -7525979.161916}},
        {albers_south, {-32.0, 135.0, 280935.913998, -3298.663042}},
        {albers_south, {-20.0, 115.0, -1765634.360180, 1225586.470645}},
        {albers_south, {-40.0, 150.0, 1555673.915977, -996523.903743}},
        {albers_south, {10.0, -60.0, 15898979.462723, -7806995.404336}},
    };
    for (const Case& c : cases)
    {
        const ProjectedReference& r = c.reference;
        SCOPED_TRACE(testing::Message() << c.converter.get_Projection().get_ProjectionType() << " at " << r.latitude
                                        << ", " << r.longitude);
        // The type string given to custom_converter picks the formulas. The rows at 60 W also need
        // the longitude difference wrapped: from 135 E it is -195 degrees, which becomes 165, so
        // the easting is positive.
        const EastNorth en = c.converter.Convert_LL_to_EN({r.latitude, r.longitude});
        EXPECT_NEAR(en.first, r.easting, 1e-3);
        EXPECT_NEAR(en.second, r.northing, 1e-3);
        const LatLong ll = c.converter.Convert_EN_to_LL({r.easting, r.northing});
        EXPECT_NEAR(ll.first, r.latitude, 1e-9);
        EXPECT_NEAR(ll.second, r.longitude, 1e-9);
    }
}

TEST(QelCoordinateConverter, RoundTripsOnALattice)
{
    QelRecordedReport quiet;
    const QelCoordinateConverter lambert(0);
    const QelCoordinateConverter albers(1);
    const QelCoordinateConverter southern_lambert =
        custom_converter("Lambert_Conformal_Conic_2SP", "GRS80", -32.0, 135.0, -18.0, -36.0);
    for (const QelCoordinateConverter* converter : {&lambert, &albers, &southern_lambert})
    {
        // The poles are left out because a Lambert cone has no round trip there: one pole is the
        // apex, where every longitude meets, and the other lies at infinity.
        for (double latitude = -80.0; latitude <= 85.0; latitude += 2.5)
        {
            // The last longitude is 177.5. Steps of 3.5 and 2.5 are exact in binary, so the loop
            // variables gather no rounding error that the 1e-9 tolerance would have to absorb.
            for (double longitude = -179.5; longitude < 180.0; longitude += 3.5)
            {
                const LatLong back = converter->Convert_EN_to_LL(converter->Convert_LL_to_EN({latitude, longitude}));
                // ASSERT ends the test at the first bad point; with 67 latitudes by 103 longitudes
                // for each converter, EXPECT could bury the log in failures.
                ASSERT_NEAR(back.first, latitude, 1e-9) << latitude << ", " << longitude;
                ASSERT_NEAR(back.second, longitude, 1e-9) << latitude << ", " << longitude;
            }
        }
    }

    // Transverse Mercator uses the UTM series, whose footpoint and arc series
    // close a round trip to about 1e-8 degrees (1 mm) within the zone.
    const QelCoordinateConverter north_zone(32634);
    // Zone 34 has its central meridian at 34 * 6 - 183 = 21 E, and offsets of 3 degrees either way
    // span its full width. The latitudes run from the equator to 84 N, the northern limit of UTM.
    for (double latitude = 0.0; latitude <= 84.0; latitude += 1.5)
    {
        for (double offset = -3.0; offset <= 3.0; offset += 0.75)
        {
            const LatLong back = north_zone.UTM_inverse(north_zone.UTM_forward({latitude, 21.0 + offset}));
            ASSERT_NEAR(back.first, latitude, 2e-8) << latitude << ", " << offset;
            ASSERT_NEAR(back.second, 21.0 + offset, 2e-8) << latitude << ", " << offset;
        }
    }
}

TEST(QelCoordinateConverter, OriginsWrappingAndTheUTMCentralMeridian)
{
    QelRecordedReport quiet;
    const QelCoordinateConverter lambert(0);
    const QelCoordinateConverter albers(1);
    // The point (phi_0, lambda_0) has to land on zero in both axes, which shows that codes 0 and 1
    // add no false easting or northing.
    const EastNorth lambert_origin = lambert.LCC_forward({23.0, -96.0});
    const EastNorth albers_origin = albers.AEAC_forward({23.0, -96.0});
    EXPECT_NEAR(lambert_origin.first, 0.0, 1e-6);
    EXPECT_NEAR(lambert_origin.second, 0.0, 1e-6);
    EXPECT_NEAR(albers_origin.first, 0.0, 1e-6);
    EXPECT_NEAR(albers_origin.second, 0.0, 1e-6);

    // 180 is treated as -180.
    EXPECT_EQ(lambert.LCC_forward({40.0, 180.0}), lambert.LCC_forward({40.0, -180.0}));
    // Measured from 96 W the two spellings differ by 276 and -84 degrees. Multiplied by a cone
    // constant below 1 these are different cone angles, so exact equality holds only if both
    // become one longitude before that step.
    EXPECT_EQ(albers.AEAC_forward({40.0, 180.0}), albers.AEAC_forward({40.0, -180.0}));

    const QelCoordinateConverter utm(32634);
    const EastNorth centre = utm.UTM_forward({0.0, 21.0});
    // On the central meridian only the false easting is left, and on the equator the meridian arc
    // is zero.
    EXPECT_DOUBLE_EQ(centre.first, 500000.0);
    EXPECT_DOUBLE_EQ(centre.second, 0.0);

    // It agrees with the UTM converter's series on the same ellipsoid to well
    // under a millimetre (only the converter's rounded e^2 differs).
    QelCoordinateConverterLLandUTM reference;
    double northing = 0, easting = 0;
    // This converter writes the northing before the easting, the reverse of UTM_forward's pair.
    // The 22 is its number for WGS84, and 19.2 E is 1.8 degrees west of the meridian of zone 34,
    // inside that zone.
    reference.LLtoUTM_ForceZone(22, 47.3, 19.2, northing, easting, 34);
    const EastNorth en = utm.UTM_forward({47.3, 19.2});
    EXPECT_NEAR(en.first, easting, 1e-3);
    EXPECT_NEAR(en.second, northing, 1e-3);
}

TEST(QelCoordinateConverter, DispatchMessagesAndUnknownTypes)
{
    {
        QelRecordedReport report;
        QelCoordinateConverter converter(1);
        // The order of the lines shows the order of construction: the ellipsoid is settled first,
        // then the code is looked up.
        EXPECT_EQ(report.text(), "You did not give me an ellipsoid. I will use WGS84.\n"
                                 "You are creating an empty coordinate converter. \n"
                                 "I am going to assume you want WGS84 Ellipse and WGS84 datum.\n"
                                 "Setting your ellipsoid\n"
                                 "I found this code!! Hooray!\n");
        // Clearing drops the constructor's messages, so that the next check sees those of the
        // conversion alone. The converted values are not looked at here.
        report.clear();
        converter.Convert_LL_to_EN({23.0, -96.0});
        EXPECT_EQ(report.text(), "You want Albers Equal Area Conic, super! I've coded that up.\n");
        EXPECT_TRUE(report.warnings().empty());
    }
    {
        QelRecordedReport report;
        QelCoordinateConverter converter(32634, "WGS84");
        EXPECT_EQ(report.text(), "I am going to create an ellipsoid using WGS84\n"
                                 "Setting your ellipsoid\n"
                                 "I found this code!! Hooray!\n");
        report.clear();
        converter.Convert_LL_to_EN({0.0, 21.0});
        // The first line comes from choosing the type, the block after it from the UTM conversion
        // itself.
        EXPECT_EQ(report.text(), "You want transverse mercator, super! I've coded that up.\n"
                                 "=======================\nUTM conversion\nlatitude is: 0\nlongitude is: 21\n"
                                 "Easting is: 500000\nNorthing is: 0\n=======================\n\n\n\n");
        EXPECT_TRUE(report.warnings().empty());
    }

    QelRecordedReport quiet;
    const QelReferenceEllipsoid wgs84;
    // The type string matches neither the cones nor transverse Mercator. Each conversion then
    // warns and returns a pair of -9999 instead of stopping the program, so a caller has to look
    // for that pair.
    const QelCoordinateConverter mercator_proper(
        wgs84, QelProjectionInfo(3395, "Mercator_1SP", {}, {}, wgs84));
    EXPECT_EQ(mercator_proper.Convert_LL_to_EN({10.0, 10.0}), EastNorth(-9999.0, -9999.0));
    EXPECT_EQ(mercator_proper.Convert_EN_to_LL({10.0, 10.0}), LatLong(-9999.0, -9999.0));
    // One warning from each direction: the forward and the inverse conversion check the type
    // separately.
    EXPECT_EQ(quiet.count(QelReportChannel::Warning, "I didn't find a valid type. Can you double check?\n"), 2u);
}

TEST(QelCoordinateConverter, AlbersInverseReportsItsIterations)
{
    QelRecordedReport quiet;
    const QelCoordinateConverter albers(1);
    albers.AEAC_inverse({1000000.0, 500000.0});
    const std::string text = quiet.text();
    // Only the fixed parts of the report are searched for. The guesses and differences between
    // them depend on the arithmetic and are not pinned to digits.
    EXPECT_NE(text.find("\n\n--------------------------\nFirst guess is: "), std::string::npos);
    EXPECT_NE(text.find("Diff is: "), std::string::npos);
    // Here phi_0 comes before lambda_0, unlike the alphabetical list of
    // print_projection_parameters(), so the two texts can't share one expected string.
    EXPECT_NE(text.find("==================================\nThe parameters are: \nphi_0: 23\nlambda_0: -96\n"
                        "phi_1: 29.5\nphi_2: 45.5\nEquatorial radius 6378137\n"),
              std::string::npos);
    EXPECT_NE(text.find("The location of the point is: \nEasting: 1000000\nNorthing: 500000\n"
                        "And the converted point is: \nlatitude: "),
              std::string::npos);
    // 36 characters are the closing rule of 34 equals signs and two line ends, so nothing may be
    // reported after it.
    EXPECT_EQ(text.substr(text.size() - 36), "==================================\n\n");
}

TEST(QelCoordinateConverter, LatitudeIterationsStopAtTheirCap)
{
    // With no parameters at all the cone constants are undefined and the
    // iterations never settle; they must stop with a warning instead of hanging.
    QelRecordedReport quiet;
    const QelReferenceEllipsoid wgs84;
    const QelCoordinateConverter lambert(wgs84, QelProjectionInfo(0, "Lambert_Conformal_Conic_2SP", {}, {}, wgs84));
    // The result is ignored, since no meaningful position exists without a cone. What counts is
    // that the call returns and leaves the warning, whose text includes the cap of 100: changing
    // the cap means changing the expected message too.
    lambert.LCC_inverse({1000.0, 1000.0});
    EXPECT_TRUE(quiet.has(QelReportChannel::Warning,
                          "WARNING: the Lambert conformal conic latitude iteration did not converge in 100 steps"));
}
